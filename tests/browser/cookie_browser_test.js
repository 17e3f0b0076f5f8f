'use strict';
// The Cookie Filter as a browser meets it, in headless Chromium with the proxy as its HTTP
// proxy. A site on this machine serves the same page under two folders: the page sets a
// cookie in its Set-Cookie header, its inline script writes document.cookie twice (a plain
// string and one built from pieces) and reads it, and a script file that the page loads
// writes document.cookie too. Under /plain/, which no filter names, every one of those
// cookies is kept (the control); under /cookies/, named by a Cookie Filter in delete mode,
// the browser keeps none, and the scripts still run to their end. The cookie jar is read
// through the browser's debugging protocol, not through the page, whose own reads the
// filter rewrites. A screenshot of each page goes to the screenshot folder.
//
// Runs inside a network namespace that has only its loopback interface (see
// run_browser_test.sh); talks to Chromium over its debugging pipe (file descriptors 3
// and 4, messages ended by a zero byte), so it needs nothing but node itself.
//
// Arguments: the proxy program (zelk itself), the HTTP root, the screenshot folder, the
// Chromium program, and "--no-sandbox" or an empty string.

const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

const [proxyProgram, httpRoot, shotDir, chromiumProgram, sandboxFlag] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-cookie-browser-'));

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

// Ends the child with the signal and waits until it has gone (at most ms, then SIGKILL).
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

// The DevTools protocol over the pipe: commands with their answers, and events for the
// one page session this test uses.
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

  event(method, sessionId, ms = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error('no ' + method + ' within ' + ms + ' ms'));
      }, ms);
      const listener = (message) => {
        if (message.method !== method || message.sessionId !== sessionId) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(message.params);
      };
      this.listeners.add(listener);
    });
  }
}

// The page of the site: the same under both folders.
const kPage = `<!DOCTYPE html>
<html><head><title>Cookies</title>
<style>body { font: 16px sans-serif; margin: 24px; } pre { background: #eee; padding: 8px; }</style>
<script src="/lib/app.js"></script>
</head><body>
<h1 id="folder"></h1>
<script>
document.cookie = "inline=1; path=/";
document.cookie = "built=" + encodeURIComponent("a b") + "; path=/";
var seen = document.cookie;
window.inlineRan = true;
</script>
<p>The page's script read document.cookie as: <b id="seen"></b></p>
<p>Scripts that ran to their end: <b id="ran"></b></p>
<p>Cookies the browser keeps for this site:</p>
<pre id="jar">(not read yet)</pre>
<script>
document.getElementById("folder").textContent = "Cookie test under " + location.pathname;
document.getElementById("seen").textContent = "[" + seen + "]";
document.getElementById("ran").textContent =
  (window.fileRan ? "file " : "") + (window.inlineRan ? "inline" : "");
</script>
</body></html>
`;
const kScriptFile = 'document.cookie = "fromfile=1; path=/";\nwindow.fileRan = true;\n';

async function main() {
  const port = await freePort();
  fs.mkdirSync(path.join(work, 'logs'));
  fs.mkdirSync(path.join(work, 'data'));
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
      '',
    ].join('\r\n'),
  );
  fs.writeFileSync(
    path.join(work, 'filters.cfg'),
    [
      'type = Cookie Filter',
      'name = No cookies',
      'enabled = true',
      'logging = true',
      'include = */cookies/*',
      'action = delete',
      '',
      '',
    ].join('\r\n'),
  );
  const proxy = spawn(proxyProgram, ['-d', '-c', path.join(work, 'zelk.cfg')], {
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'console.log'), 'w')],
  });
  const cleanups = [() => stop(proxy, 'SIGTERM', 15000)];

  // The site. Nothing may come from a cache: each load has to pass the proxy again.
  const sitePort = await freePort();
  const siteUrl = 'http://127.0.0.1:' + sitePort;
  const asked = [];
  const site = http.createServer((request, response) => {
    asked.push({ url: request.url, cookie: request.headers.cookie || '' });
    if (request.url === '/lib/app.js') {
      response.writeHead(200, {
        'Content-Type': 'application/javascript',
        'Cache-Control': 'no-store',
      });
      response.end(kScriptFile);
    } else if (request.url.endsWith('/page.html')) {
      response.writeHead(200, {
        'Content-Type': 'text/html',
        'Cache-Control': 'no-store',
        'Set-Cookie': 'fromhead=1; Path=/; Max-Age=3600',
      });
      response.end(kPage);
    } else {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not here');
    }
  });
  await new Promise((resolve) => site.listen(sitePort, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => {
    site.closeAllConnections();
    site.close(resolve);
  }));

  let browser;
  try {
    check(await waitFor(() => accepts(port), 10000), 'the proxy listens on 127.0.0.1:' + port);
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
        '--window-size=900,600',
        '--remote-debugging-pipe',
        ...(sandboxFlag ? [sandboxFlag] : []),
        'about:blank',
      ],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] },
    );
    let browserErrors = '';
    browser.stdio[2].on('data', (chunk) => (browserErrors += chunk.toString()));
    cleanups.unshift(() => stop(browser, 'SIGKILL', 5000));
    const devtools = new Devtools(browser);

    const { targetInfos } = await devtools.send('Target.getTargets');
    const target = targetInfos.find((info) => info.type === 'page');
    if (!target) throw new Error('the browser has no page: ' + browserErrors);
    const { sessionId } = await devtools.send('Target.attachToTarget', {
      targetId: target.targetId,
      flatten: true,
    });
    const send = (method, params = {}) => devtools.send(method, params, sessionId);
    const evaluate = async (expression) => {
      const result = await send('Runtime.evaluate', { expression, returnByValue: true });
      if (result.exceptionDetails) {
        throw new Error('page script failed: ' + JSON.stringify(result.exceptionDetails));
      }
      return result.result.value;
    };
    const errors = [];
    devtools.listeners.add((message) => {
      if (message.sessionId === sessionId && message.method === 'Runtime.exceptionThrown') {
        errors.push(message.params.exceptionDetails);
      }
    });
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Network.enable');

    // Loads the page under the folder and gives the cookies the browser then keeps for
    // the site, shown on the page as well for the screenshot (when shot names one).
    const visit = async (folder, shot) => {
      errors.length = 0;
      const loaded = devtools.event('Page.loadEventFired', sessionId);
      await send('Page.navigate', { url: siteUrl + '/' + folder + '/page.html' });
      await loaded;
      const { cookies } = await send('Network.getCookies', { urls: [siteUrl + '/'] });
      const jar = cookies.map((cookie) => cookie.name + '=' + cookie.value);
      await evaluate(
        'document.getElementById("jar").textContent = ' +
          JSON.stringify(jar.length ? jar.join('\n') : '(none)'),
      );
      if (shot) {
        const { data } = await send('Page.captureScreenshot', { format: 'png' });
        fs.writeFileSync(path.join(shotDir, shot), Buffer.from(data, 'base64'));
      }
      return jar;
    };

    // The control: no filter names /plain/, and every way of setting a cookie works.
    let jar = await visit('plain', 'cookies-kept-without-filter.png');
    check(
      JSON.stringify([...jar].sort()) ===
        JSON.stringify(['built=a%20b', 'fromfile=1', 'fromhead=1', 'inline=1']),
      'without the filter the browser keeps the cookies of the head, the page and the file',
      jar,
    );
    check(
      (await evaluate('document.getElementById("ran").textContent')) === 'file inline',
      'without the filter both scripts run to their end',
    );
    check(errors.length === 0, 'without the filter no script fails', errors);
    // The browser sends them back on its next request.
    const before = asked.length;
    await visit('plain');
    const again = asked.slice(before).find((entry) => entry.url === '/plain/page.html');
    check(
      again !== undefined && again.cookie.includes('fromhead=1') && again.cookie.includes('inline=1'),
      'the kept cookies go back to the site',
      again,
    );

    // With the filter: the jar is emptied first, then the same page under /cookies/.
    await send('Network.clearBrowserCookies');
    const { cookies: none } = await send('Network.getCookies', { urls: [siteUrl + '/'] });
    check(none.length === 0, 'the jar is empty before the filtered page', none);
    jar = await visit('cookies', 'cookies-deleted-by-filter.png');
    check(jar.length === 0, 'with the Cookie Filter in delete mode the browser keeps no cookie', jar);
    check(
      (await evaluate('document.getElementById("ran").textContent')) === 'file inline',
      'with the filter both rewritten scripts still run to their end',
      await evaluate('document.getElementById("ran").textContent'),
    );
    check(errors.length === 0, 'with the filter no script fails', errors);
    check(
      (await evaluate('document.getElementById("seen").textContent')) === '[]',
      "the page's own read of document.cookie gives an empty string",
    );
    // A cookie the browser had is not sent to a listed page either.
    await send('Network.setCookie', { name: 'old', value: '1', url: siteUrl + '/' });
    const beforeOld = asked.length;
    await visit('cookies');
    const sent = asked.slice(beforeOld).find((entry) => entry.url === '/cookies/page.html');
    check(sent !== undefined && sent.cookie === '', 'a listed page gets no Cookie header', sent);

    const log = readFile('logs/crunch.log');
    check(
      log.includes('deleted header  = Set-Cookie: fromhead=1; Path=/; Max-Age=3600\r\n') &&
        log.includes('deleted header  = Cookie: old=1\r\n') &&
        log.includes('to              = document.cookie =1?"":\r\n'),
      'the action log records the deleted headers and the rewritten scripts',
    );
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
