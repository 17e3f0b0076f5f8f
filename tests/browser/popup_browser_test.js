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
// run_browser_test.sh), with the pieces of browser_support.js.

const { test, click } = require('./browser_support.js');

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

// The filter applies to the site's "/popup/" folder only.
const kFilters = [
  'type = Popup Filter',
  'name = Popups',
  'enabled = true',
  'logging = true',
  'include = 127.0.0.1/popup/',
  'fix_popups = true',
  '',
  '',
].join('\r\n');

// The test page under any folder, and the pages that windows open.
function serve(request, response) {
  response.writeHead(200, { 'Content-Type': 'text/html' });
  if (request.url.endsWith('/page.html')) {
    response.end(kPage);
  } else {
    response.end('<html><body><h1>' + request.url + '</h1></body></html>');
  }
}

test(
  kFilters,
  serve,
  async ({ tab, devtools, siteUrl, sitePaths, readFile, check, waitFor }) => {
    // Every page (tab or window) the browser opens from here on.
    const opened = [];
    devtools.listeners.add((message) => {
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        opened.push(message.params.targetInfo);
      }
    });
    const windowsTo = async (suffix) => {
      // A window starts out blank and gets its URL as it navigates.
      const { targetInfos } = await devtools.send('Target.getTargets');
      return targetInfos.filter((target) => target.type === 'page' && target.url.endsWith(suffix));
    };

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
    await click(tab, 'link');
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
  },
  // Only the filter is to stop windows.
  ['--disable-popup-blocking'],
);
