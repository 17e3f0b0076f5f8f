# Cross-builds Zelk for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant,
# which std::thread and std::mutex need) and runs what it built under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw-w64 tree only (zlib from libz-mingw-w64-dev);
# the build machine's programs are still found where they are.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static runtime: zelk.exe and the test programs need no DLL beside them (libgcc,
# libstdc++ and winpthread are linked in), so they run as they are on any Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs are run (and their tests listed) through wine.
find_program(ZELK_WINE NAMES wine)
if(ZELK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELK_WINE})
endif()

# zlib from its static archive rather than through zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# GCC 12 warns about a string concatenation in libstdc++ itself that cannot overlap
# (GCC bug 105329); the warning would hide real ones under -Werror.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
