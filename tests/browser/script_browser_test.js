'use strict';
// The Script Filter as a person meets it, in headless Chromium with the proxy as its HTTP
// proxy: a page of a site on this machine runs its inline script, its load handler and
// an image's error handler when the filter does not apply to it (so the test sees them
// run at all), and none of them when it does; its JavaScript link and its clickable box
// then lead, as plain navigation, where their scripts would have led, the address with
// its "&amp;" arriving as one "&". A screenshot of the filtered page goes to the
// screenshot folder, to be looked at by eye.
//
// Runs inside a network namespace that has only its loopback interface (see
// run_browser_test.sh), with the pieces of browser_support.js.

const { test, click } = require('./browser_support.js');

// Each piece of script that runs leaves its mark: an attribute of the root element.
const kPage = [
  '<html><head><title>Script test</title>',
  '<script>document.documentElement.setAttribute("data-inline", "ran");</script>',
  '</head>',
  '<body onload="document.documentElement.setAttribute(\'data-onload\', \'ran\')"',
  '  style="font-family: sans-serif; margin: 40px">',
  '<h1>A page with scripts</h1>',
  '<p><a id="link" href="javascript:go(\'/next.html\')" style="font-size: 24px">',
  '  A JavaScript link</a></p>',
  '<div id="box" onclick="go(\'/other.php?x=1&amp;y=2\')"',
  '  style="font-size: 24px; border: 2px solid #446; padding: 12px; width: 300px">',
  '  A clickable box</div>',
  '<p><img id="picture" src="/missing.gif" alt="missing picture"',
  '  onerror="document.documentElement.setAttribute(\'data-onerror\', \'ran\')"></p>',
  '</body></html>',
].join('\n');

// The filter applies to the site's "/scripts/" folder only.
const kFilters = [
  'type = Script Filter',
  'name = No scripts',
  'enabled = true',
  'logging = true',
  'include = 127.0.0.1/scripts/',
  'eat_scripts = true',
  'eat_applets = true',
  'eat_objects = true',
  '',
  '',
].join('\r\n');

function serve(request, response) {
  if (request.url.endsWith('.gif')) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('no picture');
    return;
  }
  response.writeHead(200, { 'Content-Type': 'text/html' });
  if (request.url.endsWith('/page.html')) {
    response.end(kPage);
  } else {
    response.end('<html><body><h1 id="path">' + request.url + '</h1></body></html>');
  }
}

test(kFilters, serve, async ({ tab, siteUrl, readFile, check, waitFor }) => {
  const ran = () =>
    tab.evaluate('[...document.documentElement.attributes].map((a) => a.name).sort().join()');
  // The picture has failed to load (its error handler has had its turn).
  const pictureDone = () =>
    tab.evaluate('document.getElementById("picture").complete');

  // Without the filter every piece of script runs.
  await tab.load(siteUrl + '/plain/page.html');
  check(
    await waitFor(async () => (await ran()) === 'data-inline,data-onerror,data-onload', 5000),
    'without the filter the scripts of the page run',
    await ran(),
  );

  await tab.load(siteUrl + '/scripts/page.html');
  check(await waitFor(pictureDone, 5000), 'the filtered page has tried its picture');
  check((await ran()) === '', 'with the filter no script of the page runs', await ran());
  check(
    (await tab.evaluate('document.getElementsByTagName("script").length')) === 0 &&
      !(await tab.evaluate('document.body.hasAttribute("onload")')) &&
      !(await tab.evaluate('document.getElementById("picture").hasAttribute("onerror")')),
    'the script element and the handlers are gone',
  );
  check(
    (await tab.evaluate('document.getElementById("link").getAttribute("href")')) ===
      '/next.html',
    'the JavaScript link is a plain link',
    await tab.evaluate('document.getElementById("link").getAttribute("href")'),
  );
  await tab.screenshot('script-filtered-page.png');

  await tab.load("document.getElementById('link').click()");
  check(
    (await tab.evaluate('location.pathname')) === '/next.html',
    'the link leads where its script would have',
    await tab.evaluate('location.href'),
  );

  await tab.load(siteUrl + '/scripts/page.html');
  const loaded = tab.devtools.event('Page.loadEventFired', tab.sessionId);
  await click(tab, 'box');
  await loaded;
  check(
    (await tab.evaluate('location.pathname + location.search')) === '/other.php?x=1&y=2',
    "the box's handler of the filter's own goes where the page's would have",
    await tab.evaluate('location.href'),
  );
  check(
    await waitFor(
      () =>
        readFile('logs/crunch.log').includes('deleted         = <script>') &&
        readFile('logs/crunch.log').includes('changed         = <body onload='),
      5000,
    ),
    'the action log records the removed script and the changed body',
  );
});
