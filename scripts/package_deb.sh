#!/usr/bin/env bash
# Builds the Debian package zelk_<version>_<arch>.deb from a Release build (in
# build/release) and writes it into the folder given as the first argument, build/ by
# default. The last line of the output is the path of the package.
#
# Layout: the program and what it reads beside itself in /usr/lib/zelk, the configuration
# in /etc/zelk/zelk.cfg (a conffile), logs in /var/log/zelk and everything else the proxy
# writes in /var/lib/zelk, and the systemd unit zelk.service. The maintainer scripts and
# the unit are in packaging/deb/.
#
# Needs dpkg-dev (dpkg-deb, dpkg-shlibdeps, dpkg-buildflags). ZELK_JOBS sets the build's
# parallelism; ZELK_DEB_MAINTAINER the package's Maintainer field.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
source_dir=$PWD
out_dir=${1:-build}
build_dir=$source_dir/build/release
packaging=$source_dir/packaging/deb
jobs=${ZELK_JOBS:-$(nproc)}
maintainer=${ZELK_DEB_MAINTAINER:-"Zelk developers <zelk@example.org>"}

for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags; do
  if ! command -v "$tool" >/dev/null; then
    echo "package_deb: $tool is missing; install it with: apt-get install dpkg-dev" >&2
    exit 1
  fi
done

# Debian's own compiler and linker flags (hardening: fortify, stack protector, relro and
# bind-now); the Release build type's optimisation comes after them and wins.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target zelk

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
if [ -z "$version" ]; then
  echo "package_deb: no project version in $build_dir/CMakeCache.txt" >&2
  exit 1
fi
# Timestamps come from the last commit, so that the same sources give the same package.
if epoch=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  commit=$(git rev-parse --short HEAD)
  first_year=$(git log --reverse --format=%cd --date=format:%Y | sed -n 1p)
else
  epoch=$(date +%s)
  commit=
  first_year=
fi
last_year=$(date -u -d "@$epoch" +%Y)
years=$last_year
if [ -n "$first_year" ] && [ "$first_year" != "$last_year" ]; then years=$first_year-$last_year; fi
export SOURCE_DATE_EPOCH=$epoch

stage=$build_dir/deb/root
rm -rf "$build_dir/deb"
install -d "$stage/DEBIAN" "$stage/usr/lib/zelk" "$stage/etc/zelk" "$stage/var/lib/zelk" \
  "$stage/var/log/zelk" "$stage/lib/systemd/system" "$stage/usr/share/doc/zelk"

# The program finds httproot/ and templates/ beside itself.
install -m 0755 "$build_dir/bin/zelk" "$stage/usr/lib/zelk/zelk"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$stage/usr/lib/zelk/zelk"
for dir in httproot templates; do
  if [ -d "$dir" ]; then
    cp -R "$dir" "$stage/usr/lib/zelk/"
  fi
done
find "$stage/usr/lib/zelk" -mindepth 1 -type d -exec chmod 0755 {} +
find "$stage/usr/lib/zelk" -mindepth 1 -type f ! -name zelk -exec chmod 0644 {} +

# The shipped configuration with the folders of this layout filled in. Each of the three
# keys must be found, commented or not, so that a rewording of zelk.cfg cannot silently
# leave the proxy writing into /usr/lib/zelk.
packaged_cfg=$stage/etc/zelk/zelk.cfg
{
  echo "# Installed by the zelk package. The service (systemctl status zelk) runs the proxy"
  echo "# as the user \"zelk\", which may write only below /var/log/zelk and /var/lib/zelk:"
  echo "# keep log_dir, data_dir and config_dir there. The proxy reads this file as"
  echo "# /var/lib/zelk/zelk.cfg, a link to it, and keeps toggle.cfg beside that link."
  echo "#"
  sed -E -e 's|^#? *log_dir *=.*|log_dir = /var/log/zelk|' \
    -e 's|^#? *data_dir *=.*|data_dir = /var/lib/zelk/data|' \
    -e 's|^#? *config_dir *=.*|config_dir = /var/lib/zelk|' zelk.cfg
} >"$packaged_cfg"
for line in "log_dir = /var/log/zelk" "data_dir = /var/lib/zelk/data" "config_dir = /var/lib/zelk"; do
  if [ "$(grep -cxF "$line" "$packaged_cfg")" != 1 ]; then
    echo "package_deb: zelk.cfg has no single '${line%% *}' line to set to '$line'" >&2
    exit 1
  fi
done
chmod 0644 "$packaged_cfg"
ln -s /etc/zelk/zelk.cfg "$stage/var/lib/zelk/zelk.cfg"

install -m 0644 "$packaging/zelk.service" "$stage/lib/systemd/system/zelk.service"

sed "s|@YEARS@|$years|" "$packaging/copyright.in" >"$stage/usr/share/doc/zelk/copyright"
chmod 0644 "$stage/usr/share/doc/zelk/copyright"
install -m 0644 README.md "$stage/usr/share/doc/zelk/README.md"
# The example filters; postinst puts a copy where the proxy keeps its filters (it
# rewrites that file when the filters are edited on its pages, so it is no conffile).
install -d "$stage/usr/share/doc/zelk/examples"
install -m 0644 filters.cfg "$stage/usr/share/doc/zelk/examples/filters.cfg"
{
  echo "zelk ($version) unstable; urgency=medium"
  echo
  echo "  * Built from the Zelk sources${commit:+ at commit $commit}."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$epoch")"
} | gzip -9n >"$stage/usr/share/doc/zelk/changelog.gz"
chmod 0644 "$stage/usr/share/doc/zelk/changelog.gz"

for script in postinst prerm postrm; do
  install -m 0755 "$packaging/$script" "$stage/DEBIAN/$script"
done
echo /etc/zelk/zelk.cfg >"$stage/DEBIAN/conffiles"

# The runtime libraries become dependencies; adduser creates the zelk user. The tool
# wants a source package around the binary, so it gets a minimal one.
shlib_dir=$build_dir/deb/shlibdeps
install -d "$shlib_dir/debian"
printf 'Source: zelk\n\nPackage: zelk\nArchitecture: any\n' >"$shlib_dir/debian/control"
shlibs=$(cd "$shlib_dir" && dpkg-shlibdeps -O "$stage/usr/lib/zelk/zelk" |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$shlibs" ]; then
  echo "package_deb: dpkg-shlibdeps found no library dependencies" >&2
  exit 1
fi
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
  -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@DEPENDS@|adduser, $shlibs|" \
  "$packaging/control.in" >"$stage/DEBIAN/control"

# Conffiles are checked by dpkg itself and stay out of md5sums.
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
  grep -vxF etc/zelk/zelk.cfg | xargs -d '\n' md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"

mkdir -p "$out_dir"
package=$out_dir/zelk_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
