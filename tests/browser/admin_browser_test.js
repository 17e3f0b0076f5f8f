'use strict';
// The administration pages as a person uses them, in headless Chromium with the proxy as
// its HTTP proxy: open the filter list, create a Blacklist through the new-filter form,
// edit its include list and block mode in the form view and apply (a 302, then the new
// state), see a listed page of a site on this machine replaced by the proxy's "blocked"
// page while another page of the same site loads, switch to the raw view, switch
// filtering off and on again, and see a form that another site's page submits refused.
// Screenshots of the filter list, the editor, the blocked page and the toggle page go to
// the screenshot folder, to be looked at by eye.
//
// Runs inside a network namespace that has only its loopback interface (see
// run_browser_test.sh); talks to Chromium over its debugging pipe (file descriptors 3
// and 4, messages ended by a zero byte), so it needs nothing but node itself.
//
// Arguments: the proxy program (zelk itself), the HTTP root, the screenshot folder, the Chromium
// program, and "--no-sandbox" or an empty string.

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

async function main() {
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
      'admin_ip_allow = 127.0.0.1',
      'admin_ip_deny = *',
      '',
    ].join('\r\n'),
  );
  const proxy = spawn(proxyProgram, ['-d', '-c', path.join(work, 'zelk.cfg')], {
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'console.log'), 'w')],
  });
  // Run in order at the end; each returns a promise.
  const cleanups = [() => stop(proxy, 'SIGTERM', 15000)];
  const self = 'http://127.0.0.1:' + port;

  // A site elsewhere on this machine whose page submits the toggle form of the proxy.
  const foreignPort = await freePort();
  const foreign = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(
      '<html><body><form id="f" method="post" action="' + self + '/toggle-update">' +
        '<input type="hidden" name="cmd" value="Apply"></form>' +
        '<script>document.getElementById("f").submit()</script></body></html>',
    );
  });
  await new Promise((resolve) => foreign.listen(foreignPort, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => foreign.close(resolve)));

  // The site whose pages the Blacklist is to block: every page names its own path, and
  // every path asked for is kept, to show which requests got past the proxy.
  const sitePort = await freePort();
  const siteUrl = 'http://127.0.0.1:' + sitePort;
  const sitePaths = [];
  const site = http.createServer((request, response) => {
    sitePaths.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<html><body><h1 id="path">' + request.url + '</h1></body></html>');
  });
  // Chromium keeps its connections to the proxy open; closeAllConnections lets close end.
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
        '--window-size=1100,820',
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

    // The filter list, empty.
    await tab.load(self + '/filters');
    check(
      (await tab.evaluate('document.querySelector("h3").textContent')) === 'Filter Editor',
      'the filter list opens',
    );
    check(
      (await tab.evaluate('[...document.querySelectorAll("a font font[color=red]")].map(e => e.textContent).join()')) === 'filters',
      'the menu highlights "filters"',
    );
    check(
      await tab.evaluate(
        '[...document.images].every(image => image.complete && image.naturalWidth > 0)',
      ),
      'the logo and the bullets of the legend load',
    );
    check(
      await tab.evaluate(
        'getComputedStyle(document.querySelector("input[type=submit]")).borderRadius !== "0px"',
      ),
      'the stylesheet applies',
    );

    // Before any filter exists, the site's page to be blocked loads through the proxy.
    await tab.load(siteUrl + '/ads/page');
    check(
      (await tab.evaluate('document.getElementById("path") && document.getElementById("path").textContent')) === '/ads/page',
      'the page to be blocked loads while no filter exists',
    );
    await tab.load(self + '/filters');

    // A Blacklist through the new-filter form. Until its list is edited it includes
    // everything, and ends the connection of every request.
    await tab.load('document.querySelector("form[action=\\"/new-filter\\"] input[type=submit]").click()');
    check((await tab.location()) === '/new-filter', 'Add filter opens the new-filter form');
    const classes = await tab.evaluate(
      '[...document.querySelectorAll("input[name=type]")].map(e => e.value)',
    );
    check(classes.includes('Blacklist'), 'the form offers the Blacklist', classes);
    await tab.evaluate(
      'document.querySelector("input[name=type][value=Blacklist]").checked = true;' +
        'document.querySelector("input[name=name]").value = "Ad servers"',
    );
    await tab.load('document.querySelector("input[name=cmd][value=Add]").click()');
    check(
      tab.lastRedirect().status === 302 && tab.lastRedirect().location === '/filters?no=*',
      'Add answers with a 302 to the new filter',
      tab.lastRedirect(),
    );
    check(
      (await tab.evaluate('document.querySelector("input[name=new_name]").value')) === 'Ad servers',
      'the new filter opens in the editor',
    );
    check(
      await tab.evaluate('document.querySelector("input[name=action][value=disconnect]").checked'),
      'a new Blacklist disconnects what it blocks',
    );
    await tab.screenshot('filter-list.png');

    // Edit its include list in the form view: the site's "/ads/" folder (the template's
    // host is the origin's address; a host template names no port) and a second line;
    // send blocked pages to the proxy's replacement instead of ending the connection.
    await tab.evaluate(
      'document.querySelector("textarea[name=include_list]").value = ' +
        '"127.0.0.1/ads/\\nbanners.example.org/img/";' +
        'document.querySelector("input[name=action][value=redirect]").checked = true;' +
        'document.querySelector("input[name=logging]").checked = false',
    );
    await tab.load('document.querySelector("input[name=cmd][value=Apply]").click()');
    check(
      tab.lastRedirect().status === 302 &&
        tab.lastRedirect().location === '/filters?no=0&raw=0#submit',
      'Apply answers with a 302 back to the editor',
      tab.lastRedirect(),
    );
    check(
      (await tab.evaluate('document.querySelector("textarea[name=include_list]").value')) ===
        '127.0.0.1/ads/\r\nbanners.example.org/img/\r\n' ||
        (await tab.evaluate('document.querySelector("textarea[name=include_list]").value')) ===
          '127.0.0.1/ads/\nbanners.example.org/img/\n',
      'the editor shows the new include list',
      await tab.evaluate('document.querySelector("textarea[name=include_list]").value'),
    );
    check(
      !(await tab.evaluate('document.querySelector("input[name=logging]").checked')),
      'the editor shows logging switched off',
    );
    check(
      await tab.evaluate('document.querySelector("input[name=action][value=redirect]").checked'),
      'the editor shows the block mode "Redirect to"',
    );
    check(
      await waitFor(
        () =>
          readFile('filters.cfg').includes('include = 127.0.0.1/ads/\r\n') &&
          readFile('filters.cfg').includes('include = banners.example.org/img/\r\n') &&
          readFile('filters.cfg').includes('action = redirect\r\n'),
        5000,
      ),
      'the filters file is saved with the new list and block mode',
      readFile('filters.cfg'),
    );
    await tab.screenshot('filter-editor.png');

    // A listed page of the site: with no target of its own, the Blacklist sends a page to
    // the proxy's "blocked.html", and the site never sees the request.
    // (The browser asks for the site's icon on its own.)
    const pagesAsked = () => sitePaths.filter((asked) => asked !== '/favicon.ico');
    const seenBefore = pagesAsked().length;
    tab.redirects.length = 0;
    await tab.load(siteUrl + '/ads/banner-page');
    check(
      tab.lastRedirect().url === siteUrl + '/ads/banner-page' &&
        tab.lastRedirect().status === 302 &&
        tab.lastRedirect().location === self + '/blocked.html',
      'a listed page is redirected to the proxy\'s blocked page',
      tab.lastRedirect(),
    );
    check(
      (await tab.evaluate('location.href')) === self + '/blocked.html' &&
        (await tab.evaluate('document.querySelector("h1").textContent')) === 'Blocked',
      'the browser shows the blocked page',
      await tab.evaluate('location.href'),
    );
    await tab.screenshot('blocked.png');
    // The page that loaded before the list named it is blocked now too.
    await tab.load(siteUrl + '/ads/page');
    check((await tab.evaluate('location.href')) === self + '/blocked.html',
      'a listed page that loaded before is blocked after the change');
    // Another page of the same site still loads.
    await tab.load(siteUrl + '/news/page');
    check(
      (await tab.evaluate('location.href')) === siteUrl + '/news/page' &&
        (await tab.evaluate('document.getElementById("path").textContent')) === '/news/page',
      'another page of the same site still loads',
      await tab.evaluate('location.href'),
    );
    check(
      JSON.stringify(pagesAsked().slice(seenBefore)) === JSON.stringify(['/news/page']),
      'the site was asked only for the page that is not listed',
      pagesAsked().slice(seenBefore),
    );
    await tab.load(self + '/filters?no=0');

    // The raw view of the same filter.
    await tab.load('document.querySelector("input[name=cmd][value=Raw]").click()');
    check(
      tab.lastRedirect().location === '/filters?no=0&raw=1#submit',
      'Raw answers with a 302 to the raw view',
      tab.lastRedirect(),
    );
    const raw = await tab.evaluate('document.querySelector("textarea[name=raw_text]").value');
    check(
      raw.includes('name = Ad servers') && raw.includes('include = 127.0.0.1/ads/') &&
        raw.includes('action = redirect'),
      'the raw view shows the settings lines',
      raw,
    );
    await tab.screenshot('filter-editor-raw.png');

    // The same editor on a phone.
    await tab.send('Emulation.setDeviceMetricsOverride', {
      width: 390,
      height: 844,
      deviceScaleFactor: 2,
      mobile: true,
    });
    await tab.load(self + '/filters?no=0');
    await tab.screenshot('filter-editor-phone.png');
    await tab.send('Emulation.clearDeviceMetricsOverride');

    // Filtering off and on again.
    await tab.load(self + '/toggle');
    check(await tab.evaluate('document.querySelector("input[name=filtering]").checked'),
      'the toggle page shows filtering on');
    await tab.screenshot('toggle.png');
    await tab.evaluate('document.querySelector("input[name=filtering]").checked = false');
    await tab.load('document.querySelector("input[name=cmd][value=Apply]").click()');
    check(
      tab.lastRedirect().status === 302 && tab.lastRedirect().location === '/',
      'Apply on the toggle page answers with a 302 to the main page',
      tab.lastRedirect(),
    );
    check(
      (await tab.evaluate('document.querySelector("h3").textContent')) === 'Main Page',
      'the main page follows',
    );
    check(
      await waitFor(() => readFile('toggle.cfg').startsWith('filtering = 0\r\n'), 5000),
      'the toggle file says filtering = 0',
      readFile('toggle.cfg'),
    );
    // With filtering off the listed page comes from the site.
    await tab.load(siteUrl + '/ads/page');
    check(
      (await tab.evaluate('location.href')) === siteUrl + '/ads/page' &&
        (await tab.evaluate('document.getElementById("path") && document.getElementById("path").textContent')) === '/ads/page',
      'with filtering off the listed page loads',
      await tab.evaluate('location.href'),
    );
    await tab.load(self + '/toggle');
    check(!(await tab.evaluate('document.querySelector("input[name=filtering]").checked')),
      'the toggle page shows filtering off');
    await tab.evaluate('document.querySelector("input[name=filtering]").checked = true');
    await tab.load('document.querySelector("input[name=cmd][value=Apply]").click()');
    check(
      await waitFor(() => readFile('toggle.cfg').startsWith('filtering = 1\r\n'), 5000),
      'the toggle file says filtering = 1 again',
      readFile('toggle.cfg'),
    );
    await tab.load(siteUrl + '/ads/page');
    check((await tab.evaluate('location.href')) === self + '/blocked.html',
      'with filtering on again the listed page is blocked');

    // Another site's page submits the toggle form: refused, nothing changes.
    const before = readFile('toggle.cfg');
    await tab.load('http://127.0.0.1:' + foreignPort + '/');
    await waitFor(() => tab.statuses.has(self + '/toggle-update'), 5000);
    check(
      tab.statuses.get(self + '/toggle-update') === 403,
      "a form submitted by another site's page is refused with 403",
      [...tab.statuses],
    );
    await tab.load(self + '/toggle');
    check(await tab.evaluate('document.querySelector("input[name=filtering]").checked'),
      'filtering is still on after the forged submission');
    await sleep(1200);
    check(readFile('toggle.cfg') === before, 'the toggle file is unchanged');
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
