'use strict';
// The Popup Filter as a person meets it, in headless Chromium with the proxy as its HTTP
// proxy: a page of a site on this machine that opens a window as soon as it has loaded
// opens one when the filter does not apply to it (so the test sees windows open at all),
// and opens none when it does, while a click on the page's link that opens a window still
// opens it. The browser's own popup blocker is off, so that only the filter decides. A
// screenshot of the filtered page after the click goes to the screenshot folder, to be
// looked at by eye.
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
    // Every answer by URL: the last status seen.
    this.statuses = new Map();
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
  // until the page that comes of it has loaded.
  async load(action) {
    const loaded = this.devtools.event('Page.loadEventFired', this.sessionId);
    if (action.startsWith('http:')) {
      await this.send('Page.navigate', { url: action });
    } else {
      await this.evaluate(action);
    }
    await loaded;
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

// The page under test: it tries to open a window on load and offers a link that opens
// one, and says on the page what each window.open gave back.
const kPage = [
  '<html><head><title>Popup test</title>',
  '<script>',
  'function describe(w) {',
  '  return w && w.closed === false ? "a window" : "no window (" + typeof w + ")";',
  '}',
  'function openIt(url) {',
  '  var w = window.open(url, "clicked");',
  '  document.getElementById("clicked").textContent = "The click opened " + describe(w);',
  '}',
  'window.onload = function () {',
  '  var w = window.open("/opened-on-load.html", "loaded");',
  '  document.getElementById("loaded").textContent = "Opening on load gave " + describe(w);',
  '};',
  '</script></head>',
  '<body style="font-family: sans-serif; margin: 40px">',
  '<h1>A page that opens windows</h1>',
  '<p id="loaded" style="font-size: 20px">The page has not loaded yet</p>',
  '<p><a id="link" href="#" onclick="openIt(\'/opened-by-click.html\')"',
  '  style="font-size: 24px">Open a window</a></p>',
  '<p id="clicked" style="font-size: 20px">Not clicked yet</p>',
  '</body></html>',
].join('\n');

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
      'admin_ip_allow = 127.0.0.1',
      'admin_ip_deny = *',
      'crunch_log = true',
      '',
    ].join('\r\n'),
  );
  // The filter applies to the site's "/popup/" folder only.
  fs.writeFileSync(
    path.join(work, 'filters.cfg'),
    [
      'type = Popup Filter',
      'name = Popups',
      'enabled = true',
      'logging = true',
      'include = 127.0.0.1/popup/',
      'fix_popups = true',
      '',
      '',
    ].join('\r\n'),
  );
  const proxy = spawn(proxyProgram, ['-d', '-c', path.join(work, 'zelk.cfg')], {
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'console.log'), 'w')],
  });
  const cleanups = [() => stop(proxy, 'SIGTERM', 15000)];

  // The site: the test page under any folder, and the pages that windows open. Every
  // path asked for is kept.
  const sitePort = await freePort();
  const siteUrl = 'http://127.0.0.1:' + sitePort;
  const sitePaths = [];
  const site = http.createServer((request, response) => {
    sitePaths.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html' });
    if (request.url.endsWith('/page.html')) {
      response.end(kPage);
    } else {
      response.end('<html><body><h1>' + request.url + '</h1></body></html>');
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
        // Only the filter is to stop windows.
        '--disable-popup-blocking',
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

    // Every page (tab or window) the browser opens, by URL.
    const opened = [];
    devtools.listeners.add((message) => {
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        opened.push(message.params.targetInfo);
      }
    });
    await devtools.send('Target.setDiscoverTargets', { discover: true });
    const windowsTo = async (suffix) => {
      // A window starts out blank and gets its URL as it navigates.
      const { targetInfos } = await devtools.send('Target.getTargets');
      return targetInfos.filter((target) => target.type === 'page' && target.url.endsWith(suffix));
    };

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
    const text = (id) => tab.evaluate('document.getElementById("' + id + '").textContent');

    // Without the filter: the page opens its window on load.
    await tab.load(siteUrl + '/plain/page.html');
    check(
      await waitFor(async () => (await text('loaded')) !== 'The page has not loaded yet', 5000),
      'the unfiltered page runs its load handler',
    );
    check(
      (await text('loaded')) === 'Opening on load gave a window',
      'without the filter the page opens a window on load',
      await text('loaded'),
    );
    check(
      await waitFor(async () => (await windowsTo('/opened-on-load.html')).length === 1, 5000),
      'the window shows the page it was opened for',
      await windowsTo(''),
    );
    check(
      await tab.evaluate('typeof wo_on === "undefined"'),
      'the unfiltered page carries no guard script',
    );
    for (const target of await windowsTo('/opened-on-load.html')) {
      await devtools.send('Target.closeTarget', { targetId: target.targetId });
    }
    check(
      await waitFor(async () => (await windowsTo('/opened-on-load.html')).length === 0, 5000),
      'the window opened on load is closed again',
    );

    // With the filter: no window on load.
    const pathsBefore = sitePaths.length;
    const openedBefore = opened.length;
    await tab.load(siteUrl + '/popup/page.html');
    check(
      await waitFor(async () => (await text('loaded')) !== 'The page has not loaded yet', 5000),
      'the filtered page runs its load handler',
    );
    check(
      (await text('loaded')) === 'Opening on load gave no window (object)',
      'with the filter the page opens no window on load',
      await text('loaded'),
    );
    check(
      await tab.evaluate('typeof wo_on === "function" && window.open === open_no_popups'),
      'the filtered page carries the guard script',
    );
    check(
      (await tab.evaluate('document.getElementById("link").getAttribute("onclick")')) ===
        "(wo_on(),wo_off(openIt('/opened-by-click.html')))",
      "the link's click handler is wrapped",
      await tab.evaluate('document.getElementById("link").getAttribute("onclick")'),
    );

    // A click on the link still opens its window: a real click of the mouse at the link.
    const box = await tab.evaluate(
      '(() => { const r = document.getElementById("link").getBoundingClientRect();' +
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
    check(
      await waitFor(async () => (await text('clicked')) !== 'Not clicked yet', 5000),
      'the click runs the link\'s handler',
    );
    check(
      (await text('clicked')) === 'The click opened a window',
      'the click opens a window with the filter on',
      await text('clicked'),
    );
    check(
      await waitFor(async () => (await windowsTo('/opened-by-click.html')).length === 1, 5000),
      'the clicked window shows its page',
      await windowsTo(''),
    );
    await tab.screenshot('popup-filtered-page.png');

    // By now the window that the load handler asked for would long have shown up.
    check(
      (await windowsTo('/opened-on-load.html')).length === 0 &&
        !sitePaths.slice(pathsBefore).includes('/opened-on-load.html'),
      'no window was opened on load of the filtered page, and its page was never asked for',
      sitePaths.slice(pathsBefore),
    );
    check(
      opened.length - openedBefore === 1,
      'exactly one window opened on the filtered page',
      opened.slice(openedBefore),
    );
    check(
      await waitFor(() => readFile('logs/crunch.log').includes('Inserted popup fixing code'), 5000),
      'the action log records the inserted script',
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
