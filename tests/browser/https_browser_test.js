'use strict';
// HTTPS inspection as a browser meets it, in headless Chromium with the proxy as its
// proxy: the proxy's certificate authority is put into the browser's certificate store
// (an NSS database in a home folder of the test's own, made with certutil; where certutil
// is missing the browser is told to accept the keys of the authority and of the
// certificates the proxy presents instead), and a page of an
// HTTPS site on this machine, whose certificate comes from an authority of the test's own
// that only the proxy trusts, loads with no certificate warning. A Blacklist of the proxy
// names one https URL of the page, which never reaches the site. A screenshot of the page
// goes to the screenshot folder, to be looked at by eye.
//
// Runs inside a network namespace that has only its loopback interface (see
// run_browser_test.sh), with the pieces of browser_support.js; needs openssl for the
// site's certificates.

const { spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const tls = require('tls');

// Before the pieces are loaded, which make the test's working folder.
if (spawnSync('openssl', ['version']).error !== undefined) {
  console.log('browser test skipped: openssl is not installed');
  process.exit(77);
}
const { runTest, startSite, startProxy, startBrowser, check, waitFor, readFile, work } =
  require('./browser_support.js');

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'latin1', ...options });
  if (result.status !== 0) {
    throw new Error(program + ' ' + args.join(' ') + ' failed: ' + result.stderr + result.error);
  }
  return result.stdout;
}

// The site's own authority and a certificate of it for localhost and 127.0.0.1.
function makeSiteCertificates() {
  const file = (name) => path.join(work, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', file('site-ca.key'), '-out', file('site-ca.pem'),
    '-subj', '/CN=Site test authority', '-days', '2',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-new', ...ec, '-keyout', file('site.key'), '-out', file('site.csr'),
    '-subj', '/CN=localhost']);
  fs.writeFileSync(file('site.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', file('site.csr'), '-CA', file('site-ca.pem'),
    '-CAkey', file('site-ca.key'), '-CAcreateserial', '-days', '2', '-extfile', file('site.ext'),
    '-out', file('site.pem')]);
  return { key: fs.readFileSync(file('site.key')), cert: fs.readFileSync(file('site.pem')) };
}

// The base64 SHA-256 of a certificate's public key, as Chromium's key list takes it.
function keyHash(pem) {
  const der = new crypto.X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(der).digest('base64');
}

// The key hash of the certificate the proxy presents for host:port, through a tunnel of
// its own: the proxy sends no chain beyond that certificate, so a browser that is to
// accept the authority's key without a store needs this key too.
function presentedKeyHash(proxyPort, host, port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(proxyPort, '127.0.0.1');
    socket.on('error', reject);
    let answer = '';
    const onData = (chunk) => {
      answer += chunk.toString('latin1');
      if (!answer.includes('\r\n\r\n')) return;
      socket.removeListener('data', onData);
      const secure = tls.connect({ socket, servername: host, rejectUnauthorized: false }, () => {
        const hash = keyHash(secure.getPeerCertificate().raw);
        secure.destroy();
        resolve(hash);
      });
      secure.on('error', reject);
    };
    socket.on('data', onData);
    socket.write('CONNECT ' + host + ':' + port + ' HTTP/1.1\r\nHost: ' + host + ':' + port +
      '\r\n\r\n');
  });
}

runTest(async () => {
  const home = path.join(work, 'home');
  fs.mkdirSync(home);

  // The site: a page with an image it allows and one from its "/ads/" folder, which the
  // proxy's Blacklist names; every path asked for is kept.
  const certificates = makeSiteCertificates();
  fs.writeFileSync(path.join(work, 'site-trust.pem'), fs.readFileSync(path.join(work, 'site-ca.pem')));
  const picture = (colour, words) =>
    '<svg xmlns="http://www.w3.org/2000/svg" width="220" height="70">' +
    '<rect width="220" height="70" rx="8" fill="' + colour + '"/>' +
    '<text x="110" y="43" font-family="sans-serif" font-size="20" fill="white" ' +
    'text-anchor="middle">' + words + '</text></svg>';
  const site = await startSite((request, response) => {
    if (request.url.endsWith('.svg')) {
      response.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      const ad = request.url.startsWith('/ads/');
      return response.end(picture(ad ? '#c0392b' : '#27ae60', ad ? 'ADVERT' : 'allowed picture'));
    }
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(
      '<!doctype html><html><head><title>Inspected page</title></head>' +
        '<body style="font-family:sans-serif;margin:30px">' +
        '<h1 id="heading">A page over HTTPS</h1>' +
        '<p>Served by a site on this machine whose certificate only the proxy trusts.</p>' +
        '<p><img id="allowed" src="/img/allowed.svg" alt="allowed"></p>' +
        '<p><img id="advert" src="/ads/banner.svg" alt="[advert blocked]"></p>' +
        '</body></html>',
    );
  }, certificates);
  const siteUrl = site.url;
  const sitePaths = site.paths;

  const proxy = await startProxy(
    [
      'crunch_log = true',
      'tunnel_ports = ' + site.port,
      'https_inspection = true',
      'https_trust_file = site-trust.pem',
    ],
    'type = Blacklist\r\nname = Adverts\r\nenabled = true\r\nlogging = true\r\n' +
      'include = localhost/ads/\r\naction = disconnect\r\n\r\n',
  );
  const authority = readFile('data/zelk-ca.pem');
  check(authority.includes('BEGIN CERTIFICATE'), 'the proxy made its certificate authority');

  // The browser's store trusts the proxy's authority, and nothing of the site's.
  const trustFlags = [];
  if (spawnSync('certutil', ['-H']).error === undefined) {
    const db = 'sql:' + path.join(home, '.pki', 'nssdb');
    fs.mkdirSync(path.join(home, '.pki', 'nssdb'), { recursive: true });
    run('certutil', ['-d', db, '-N', '--empty-password']);
    run('certutil', ['-d', db, '-A', '-t', 'C,,', '-n', 'Zelk local certificate authority',
      '-i', path.join(work, 'data', 'zelk-ca.pem')]);
    console.log('note   the authority is in an NSS database made with certutil');
  } else {
    const keys = [keyHash(authority), await presentedKeyHash(proxy.port, 'localhost', site.port)];
    trustFlags.push('--ignore-certificate-errors-spki-list=' + keys.join(','));
    console.log('note   certutil is missing; the browser accepts the proxy\'s keys instead');
  }

  const tab = await startBrowser(proxy.port, {
    windowSize: '900,520',
    flags: trustFlags,
    env: { ...process.env, HOME: home },
  });

  const navigation = await tab.load(siteUrl + '/');
  check(!navigation.errorText, 'the https page is opened without an error', navigation.errorText);

  check(
    (await tab.evaluate('location.href')) === siteUrl + '/' &&
      (await tab.evaluate('document.getElementById("heading").textContent')) === 'A page over HTTPS',
    'the page loads with no certificate warning',
    await tab.evaluate('location.href + " " + document.title'),
  );
  const main = tab.responses.get(siteUrl + '/') || {};
  check(main.securityState === 'secure', 'the browser counts the page as secure', main.securityState);
  const issuer = main.securityDetails && main.securityDetails.issuer;
  check(issuer === 'Zelk local certificate authority',
    'its certificate comes from the proxy\'s authority', issuer);
  check(
    await tab.evaluate('document.getElementById("allowed").complete && ' +
      'document.getElementById("allowed").naturalWidth === 220'),
    'the allowed picture loads',
  );
  check(
    await waitFor(
      () => tab.evaluate('document.getElementById("advert").complete && ' +
        'document.getElementById("advert").naturalWidth === 0'),
      5000,
    ),
    'the listed picture does not load',
  );
  check(
    !sitePaths.some((asked) => asked.startsWith('/ads/')) && sitePaths.includes('/img/allowed.svg'),
    'the site was never asked for the listed picture',
    sitePaths,
  );
  check(
    await waitFor(() => readFile('logs/crunch.log').includes(siteUrl + '/ads/banner.svg'), 5000),
    'the action log names the https URL the Blacklist blocked',
    readFile('logs/crunch.log'),
  );
  check(
    readFile('logs/zelk.log').includes('Inspecting the tunnel to localhost:' + site.port),
    'the proxy looked into the tunnel',
  );
  await tab.screenshot('https-page.png');
});
