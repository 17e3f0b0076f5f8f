'use strict';
// What the browser tests share: the check tally, the proxy started with a configuration
// of the test's own, sites on this machine whose pages the test serves, and headless
// Chromium with the proxy as its HTTP proxy, driven over its debugging pipe (file
// descriptors 3 and 4, messages ended by a zero byte). It needs nothing but node itself.
//
// A test of the HTML filters calls test(filters, serve, body), which does it all with a
// filters file of the test's own (see test). Other tests put the pieces together
// themselves inside runTest(body): startSite, startProxy and startBrowser. The arguments
// of the script are those that run_browser_test.sh passes: the proxy program, the HTTP
// root, the screenshot folder, the Chromium program, and "--no-sandbox" or an empty
// string.

const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const os = require('os');
const path = require('path');

const [proxyProgram, httpRoot, shotDir, chromiumProgram, sandboxFlag] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-browser-'));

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

  // The next event of the method (in the session) that the predicate accepts.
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

// One browser tab.
class Tab {
  constructor(devtools, sessionId) {
    this.devtools = devtools;
    this.sessionId = sessionId;
    // Every redirect the tab followed: the answer's URL, status and Location.
    this.redirects = [];
    // Every answer by URL: the last status seen, and the last answer itself.
    this.statuses = new Map();
    this.responses = new Map();
    devtools.listeners.add((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Network.requestWillBeSent' && message.params.redirectResponse) {
        const answer = message.params.redirectResponse;
        this.redirects.push({
          url: answer.url,
          status: answer.status,
          location: answer.headers.Location || answer.headers.location,
        });
      }
      if (message.method === 'Network.responseReceived') {
        this.statuses.set(message.params.response.url, message.params.response.status);
        this.responses.set(message.params.response.url, message.params.response);
      }
    });
  }

  send(method, params = {}) {
    return this.devtools.send(method, params, this.sessionId);
  }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', {
      expression,
      returnByValue: true,
      awaitPromise: true,
    });
    if (result.exceptionDetails) {
      throw new Error('page script failed: ' + JSON.stringify(result.exceptionDetails));
    }
    return result.result.value;
  }

  // Runs the script (a click that submits or follows a link) or opens the URL, and waits
  // until the page that comes of it has loaded. Gives back what Page.navigate answered
  // (its errorText says why a page could not be opened), or undefined for a script.
  async load(action) {
    const loaded = this.devtools.event('Page.loadEventFired', this.sessionId);
    let navigation;
    if (/^https?:/.test(action)) {
      navigation = await this.send('Page.navigate', { url: action });
    } else {
      await this.evaluate(action);
    }
    await loaded;
    return navigation;
  }

  location() {
    return this.evaluate('location.pathname + location.search + location.hash');
  }

  async screenshot(name) {
    const shot = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(shotDir, name), Buffer.from(shot.data, 'base64'));
  }

  lastRedirect() {
    return this.redirects[this.redirects.length - 1] || {};
  }
}

// Run in order when the test ends; each returns a promise.
const cleanups = [];

// Runs the test's body, then the cleanups and the tally; exits 1 when a check failed or the
// body threw.
async function runTest(body) {
  try {
    await body();
  } catch (error) {
    failed++;
    console.log('FAILED ' + error.stack);
  } finally {
    for (const cleanup of cleanups) await cleanup();
    if (failed > 0) {
      const log = readFile('logs/zelk.log');
      console.log('--- the end of the proxy log\n' + log.split('\n').slice(-40).join('\n'));
    }
    console.log(passed + ' passed, ' + failed + ' failed');
    try {
      fs.rmSync(work, { recursive: true, force: true });
    } catch (error) {
      console.log('note   could not remove ' + work + ': ' + error.message);
    }
    process.exit(failed > 0 ? 1 : 0);
  }
}

// A site on this machine that answers with serve(request, response); every path asked for
// is kept in paths. With tls (the key and certificate) it is an HTTPS site, named by
// "localhost".
async function startSite(serve, tls = undefined) {
  const paths = [];
  const handler = (request, response) => {
    paths.push(request.url);
    serve(request, response);
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  // Chromium keeps its connections to the proxy open; closeAllConnections lets close end.
  cleanups.push(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  const url = (tls ? 'https://localhost:' : 'http://127.0.0.1:') + port;
  return { port, url, paths };
}

// The proxy with the settings lines beside those every test needs, and filters.cfg with
// the filters unless they are undefined; checks that it listens.
async function startProxy(settings, filters = undefined) {
  const port = await freePort();
  fs.mkdirSync(path.join(work, 'logs'));
  fs.mkdirSync(path.join(work, 'data'));
  fs.writeFileSync(
    path.join(work, 'zelk.cfg'),
    [
      'bind_to = 127.0.0.1:' + port,
      'config_dir = ' + work,
      // The defaults of these stay beside the program; named after config_dir, they are
      // taken from there.
      'filter_file = filters.cfg',
      'proxy_file = proxies.cfg',
      'whitelist_file = whitelist.cfg',
      'log_dir = ' + path.join(work, 'logs'),
      'data_dir = ' + path.join(work, 'data'),
      'http_root_dir = ' + httpRoot,
      ...settings,
      '',
    ].join('\r\n'),
  );
  if (filters !== undefined) fs.writeFileSync(path.join(work, 'filters.cfg'), filters);
  const proxy = spawn(proxyProgram, ['-d', '-c', path.join(work, 'zelk.cfg')], {
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'console.log'), 'w')],
  });
  cleanups.push(() => stop(proxy, 'SIGTERM', 15000));
  check(await waitFor(() => accepts(port), 10000), 'the proxy listens on 127.0.0.1:' + port);
  return { port, url: 'http://127.0.0.1:' + port };
}

// Chromium with the proxy of the port as its proxy, a window of the size ("900,600"), the
// extra flags and the environment; gives back its tab, attached, with its page, runtime
// and network events on.
async function startBrowser(proxyPort, { windowSize = '900,600', flags = [], env } = {}) {
  const browser = spawn(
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
      '--proxy-server=' + '127.0.0.1:' + proxyPort,
      '--proxy-bypass-list=<-loopback>',
      '--window-size=' + windowSize,
      '--remote-debugging-pipe',
      ...flags,
      ...(sandboxFlag ? [sandboxFlag] : []),
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env: env || process.env },
  );
  let browserErrors = '';
  browser.stdio[2].on('data', (chunk) => (browserErrors += chunk.toString()));
  // The browser goes first, so that no connection of its keeps the others waiting.
  cleanups.unshift(() => stop(browser, 'SIGKILL', 5000));
  const devtools = new Devtools(browser);
  await devtools.send('Target.setDiscoverTargets', { discover: true });

  const { targetInfos } = await devtools.send('Target.getTargets');
  const page = targetInfos.find((target) => target.type === 'page');
  if (!page) throw new Error('the browser has no page: ' + browserErrors);
  const { sessionId } = await devtools.send('Target.attachToTarget', {
    targetId: page.targetId,
    flatten: true,
  });
  const tab = new Tab(devtools, sessionId);
  await tab.send('Page.enable');
  await tab.send('Runtime.enable');
  await tab.send('Network.enable');
  return tab;
}

// Runs one test of the HTML filters: the proxy with the filters, the site, the browser
// (with extra flags), then body({ tab, devtools, siteUrl, sitePaths, readFile, check,
// waitFor }), and at the end the tally; exits 1 when a check failed.
function test(filters, serve, body, browserFlags = []) {
  return runTest(async () => {
    const proxy = await startProxy(
      ['admin_ip_allow = 127.0.0.1', 'admin_ip_deny = *', 'crunch_log = true'],
      filters,
    );
    const site = await startSite(serve);
    const tab = await startBrowser(proxy.port, { flags: browserFlags });
    await body({
      tab,
      devtools: tab.devtools,
      siteUrl: site.url,
      sitePaths: site.paths,
      readFile,
      check,
      waitFor,
    });
  });
}

// A real click of the mouse in the middle of the element with the id.
async function click(tab, id) {
  const box = await tab.evaluate(
    '(() => { const r = document.getElementById("' + id + '").getBoundingClientRect();' +
      ' return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()',
  );
  for (const type of ['mousePressed', 'mouseReleased']) {
    await tab.send('Input.dispatchMouseEvent', {
      type,
      x: box.x,
      y: box.y,
      button: 'left',
      clickCount: 1,
    });
  }
}

module.exports = {
  test,
  click,
  runTest,
  startSite,
  startProxy,
  startBrowser,
  check,
  waitFor,
  sleep,
  readFile,
  work,
  shotDir,
};
