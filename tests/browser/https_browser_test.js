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
// run_browser_test.sh); talks to Chromium over its debugging pipe (file descriptors 3
// and 4, messages ended by a zero byte). Needs node, and openssl for the site's
// certificates.
//
// Arguments: the proxy program (zelk itself), the HTTP root, the screenshot folder, the
// Chromium program, and "--no-sandbox" or an empty string.

const { spawn, spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const net = require('net');
const os = require('os');
const path = require('path');
const tls = require('tls');

const [proxyProgram, httpRoot, shotDir, chromiumProgram, sandboxFlag] = process.argv.slice(2);
if (spawnSync('openssl', ['version']).error !== undefined) {
  console.log('browser test skipped: openssl is not installed');
  process.exit(77);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-https-browser-'));

let passed = 0;
let failed = 0;
function check(condition, what, detail) {
  if (condition) {
    passed++;
    console.log('ok     ' + what);
  } else {
    failed++;
    console.log('FAILED ' + what + (detail !== undefined ? ': ' + JSON.stringify(detail) : ''));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, ms) {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

async function stop(child, signal, ms) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await gone;
  clearTimeout(timer);
}

function readFile(name) {
  try {
    return fs.readFileSync(path.join(work, name), 'latin1');
  } catch (e) {
    return '';
  }
}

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

// The DevTools protocol over the pipe.
class Devtools {
  constructor(child) {
    this.out = child.stdio[3];
    this.nextId = 0;
    this.pending = new Map();
    this.listeners = new Set();
    let buffered = Buffer.alloc(0);
    child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end; (end = buffered.indexOf(0)) >= 0;) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) {
        waiting.reject(new Error(waiting.method + ': ' + message.error.message));
      } else {
        waiting.resolve(message.result);
      }
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = ++this.nextId;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.out.write(JSON.stringify(message) + '\0');
    });
  }

  event(method, sessionId, accept = () => true, ms = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error('no ' + method + ' within ' + ms + ' ms'));
      }, ms);
      const listener = (message) => {
        if (message.method !== method || message.sessionId !== sessionId) return;
        if (!accept(message.params)) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(message.params);
      };
      this.listeners.add(listener);
    });
  }
}

async function main() {
  const port = await freePort();
  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(work, 'logs'));
  fs.mkdirSync(path.join(work, 'data'));
  fs.mkdirSync(home);

  // The site: a page with an image it allows and one from its "/ads/" folder, which the
  // proxy's Blacklist names; every path asked for is kept.
  const site = makeSiteCertificates();
  fs.writeFileSync(path.join(work, 'site-trust.pem'), fs.readFileSync(path.join(work, 'site-ca.pem')));
  const sitePort = await freePort();
  const siteUrl = 'https://localhost:' + sitePort;
  const sitePaths = [];
  const picture = (colour, words) =>
    '<svg xmlns="http://www.w3.org/2000/svg" width="220" height="70">' +
    '<rect width="220" height="70" rx="8" fill="' + colour + '"/>' +
    '<text x="110" y="43" font-family="sans-serif" font-size="20" fill="white" ' +
    'text-anchor="middle">' + words + '</text></svg>';
  const siteServer = https.createServer(site, (request, response) => {
    sitePaths.push(request.url);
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
  });
  await new Promise((resolve) => siteServer.listen(sitePort, '127.0.0.1', resolve));

  fs.writeFileSync(
    path.join(work, 'filters.cfg'),
    'type = Blacklist\r\nname = Adverts\r\nenabled = true\r\nlogging = true\r\n' +
      'include = localhost/ads/\r\naction = disconnect\r\n\r\n',
  );
  fs.writeFileSync(
    path.join(work, 'zelk.cfg'),
    [
      'bind_to = 127.0.0.1:' + port,
      'config_dir = ' + work,
      'filter_file = filters.cfg',
      'proxy_file = proxies.cfg',
      'whitelist_file = whitelist.cfg',
      'log_dir = ' + path.join(work, 'logs'),
      'data_dir = ' + path.join(work, 'data'),
      'http_root_dir = ' + httpRoot,
      'crunch_log = true',
      'tunnel_ports = ' + sitePort,
      'https_inspection = true',
      'https_trust_file = site-trust.pem',
      '',
    ].join('\r\n'),
  );
  const proxy = spawn(proxyProgram, ['-d', '-c', path.join(work, 'zelk.cfg')], {
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'console.log'), 'w')],
  });
  const cleanups = [
    () => stop(proxy, 'SIGTERM', 15000),
    () => new Promise((resolve) => {
      siteServer.closeAllConnections();
      siteServer.close(resolve);
    }),
  ];

  let browser;
  try {
    check(await waitFor(() => accepts(port), 10000), 'the proxy listens on 127.0.0.1:' + port);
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
      const keys = [keyHash(authority), await presentedKeyHash(port, 'localhost', sitePort)];
      trustFlags.push('--ignore-certificate-errors-spki-list=' + keys.join(','));
      console.log('note   certutil is missing; the browser accepts the proxy\'s keys instead');
    }

    browser = spawn(
      chromiumProgram,
      [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--user-data-dir=' + path.join(work, 'profile'),
        '--proxy-server=' + '127.0.0.1:' + port,
        '--proxy-bypass-list=<-loopback>',
        '--window-size=900,520',
        '--remote-debugging-pipe',
        ...trustFlags,
        ...(sandboxFlag ? [sandboxFlag] : []),
        'about:blank',
      ],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env: { ...process.env, HOME: home } },
    );
    let browserErrors = '';
    browser.stdio[2].on('data', (chunk) => (browserErrors += chunk.toString()));
    cleanups.unshift(() => stop(browser, 'SIGKILL', 5000));
    const devtools = new Devtools(browser);

    const { targetInfos } = await devtools.send('Target.getTargets');
    const page = targetInfos.find((target) => target.type === 'page');
    if (!page) throw new Error('the browser has no page: ' + browserErrors);
    const { sessionId } = await devtools.send('Target.attachToTarget', {
      targetId: page.targetId,
      flatten: true,
    });
    const send = (method, params = {}) => devtools.send(method, params, sessionId);
    const evaluate = async (expression) => {
      const result = await send('Runtime.evaluate', { expression, returnByValue: true });
      if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails));
      return result.result.value;
    };
    const responses = new Map();
    const failures = new Map();
    devtools.listeners.add((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Network.responseReceived') {
        responses.set(message.params.response.url, message.params.response);
      }
      if (message.method === 'Network.loadingFailed') {
        failures.set(message.params.requestId, message.params.errorText);
      }
    });
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Network.enable');

    const loaded = devtools.event('Page.loadEventFired', sessionId);
    const navigation = await send('Page.navigate', { url: siteUrl + '/' });
    check(!navigation.errorText, 'the https page is opened without an error', navigation.errorText);
    await loaded;

    check(
      (await evaluate('location.href')) === siteUrl + '/' &&
        (await evaluate('document.getElementById("heading").textContent')) === 'A page over HTTPS',
      'the page loads with no certificate warning',
      await evaluate('location.href + " " + document.title'),
    );
    const main = responses.get(siteUrl + '/') || {};
    check(main.securityState === 'secure', 'the browser counts the page as secure', main.securityState);
    const issuer = main.securityDetails && main.securityDetails.issuer;
    check(issuer === 'Zelk local certificate authority',
      'its certificate comes from the proxy\'s authority', issuer);
    check(
      await evaluate('document.getElementById("allowed").complete && ' +
        'document.getElementById("allowed").naturalWidth === 220'),
      'the allowed picture loads',
    );
    check(
      await waitFor(
        () => evaluate('document.getElementById("advert").complete && ' +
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
      readFile('logs/zelk.log').includes('Inspecting the tunnel to localhost:' + sitePort),
      'the proxy looked into the tunnel',
    );
    const shot = await send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(shotDir, 'https-page.png'), Buffer.from(shot.data, 'base64'));
  } finally {
    for (const cleanup of cleanups) await cleanup();
    if (failed > 0) {
      const log = readFile('logs/zelk.log');
      console.log('--- the end of the proxy log\n' + log.split('\n').slice(-40).join('\n'));
    }
  }
}

main()
  .catch((error) => {
    failed++;
    console.log('FAILED ' + error.stack);
  })
  .finally(() => {
    console.log(passed + ' passed, ' + failed + ' failed');
    try {
      fs.rmSync(work, { recursive: true, force: true });
    } catch (error) {
      console.log('note   could not remove ' + work + ': ' + error.message);
    }
    process.exit(failed > 0 ? 1 : 0);
  });
