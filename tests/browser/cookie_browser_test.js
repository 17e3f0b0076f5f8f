'use strict';
// The Cookie Filter as a browser meets it. A site on this machine serves the same page
// under two folders: the page sets a cookie in its Set-Cookie header, its inline script
// writes document.cookie twice (a plain string and one built from pieces) and reads it,
// and a script file that the page loads writes document.cookie too. Under /plain/, which
// no filter names, every one of those cookies is kept and sent back (the control); under
// /cookies/, named by a Cookie Filter in delete mode, the browser keeps none, the scripts
// still run to their end, and a cookie the browser had is not sent. The cookie jar is read
// through the browser's debugging protocol, not through the page, whose own reads the
// filter rewrites. A screenshot of each page shows what the page read and what the jar
// holds. Run by run_browser_test.sh with the pieces of browser_support.js.

const { test } = require('./browser_support.js');

const kFilters = [
  'type = Cookie Filter',
  'name = No cookies',
  'enabled = true',
  'logging = true',
  'include = */cookies/*',
  'action = delete',
  '',
  '',
].join('\r\n');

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

// Every request with the cookies it carried. Nothing may come from a cache: each load has
// to pass the proxy again.
const asked = [];
function serve(request, response) {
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
}

test(kFilters, serve, async ({ tab, siteUrl, readFile, check }) => {
  const errors = [];
  tab.devtools.listeners.add((message) => {
    if (message.sessionId === tab.sessionId && message.method === 'Runtime.exceptionThrown') {
      errors.push(message.params.exceptionDetails);
    }
  });
  const jarNow = async () => {
    const { cookies } = await tab.send('Network.getCookies', { urls: [siteUrl + '/'] });
    return cookies.map((cookie) => cookie.name + '=' + cookie.value);
  };
  // Loads the page under the folder and gives the cookies the browser then keeps for the
  // site, shown on the page as well for the screenshot (when shot names one).
  const visit = async (folder, shot) => {
    errors.length = 0;
    await tab.load(siteUrl + '/' + folder + '/page.html');
    const jar = await jarNow();
    await tab.evaluate(
      'document.getElementById("jar").textContent = ' +
        JSON.stringify(jar.length ? jar.join('\n') : '(none)'),
    );
    if (shot) await tab.screenshot(shot);
    return jar;
  };
  const ran = () => tab.evaluate('document.getElementById("ran").textContent');

  // The control: no filter names /plain/, and every way of setting a cookie works.
  let jar = await visit('plain', 'cookies-kept-without-filter.png');
  check(
    JSON.stringify([...jar].sort()) ===
      JSON.stringify(['built=a%20b', 'fromfile=1', 'fromhead=1', 'inline=1']),
    'without the filter the browser keeps the cookies of the head, the page and the file',
    jar,
  );
  check((await ran()) === 'file inline', 'without the filter both scripts run to their end');
  check(errors.length === 0, 'without the filter no script fails', errors);
  let before = asked.length;
  await visit('plain');
  const again = asked.slice(before).find((entry) => entry.url === '/plain/page.html');
  check(
    again !== undefined && again.cookie.includes('fromhead=1') && again.cookie.includes('inline=1'),
    'the kept cookies go back to the site',
    again,
  );

  // With the filter: the jar is emptied first, then the same page under /cookies/.
  await tab.send('Network.clearBrowserCookies');
  check((await jarNow()).length === 0, 'the jar is empty before the filtered page');
  jar = await visit('cookies', 'cookies-deleted-by-filter.png');
  check(jar.length === 0, 'with the Cookie Filter in delete mode the browser keeps no cookie', jar);
  check(
    (await ran()) === 'file inline',
    'with the filter both rewritten scripts still run to their end',
    await ran(),
  );
  check(errors.length === 0, 'with the filter no script fails', errors);
  check(
    (await tab.evaluate('document.getElementById("seen").textContent')) === '[]',
    "the page's own read of document.cookie gives an empty string",
  );
  // A cookie the browser had is not sent to a listed page either.
  await tab.send('Network.setCookie', { name: 'old', value: '1', url: siteUrl + '/' });
  before = asked.length;
  await visit('cookies');
  const sent = asked.slice(before).find((entry) => entry.url === '/cookies/page.html');
  check(sent !== undefined && sent.cookie === '', 'a listed page gets no Cookie header', sent);

  const log = readFile('logs/crunch.log');
  check(
    log.includes('deleted header  = Set-Cookie: fromhead=1; Path=/; Max-Age=3600\r\n') &&
      log.includes('deleted header  = Cookie: old=1\r\n') &&
      log.includes('to              = document.cookie =1?"":\r\n'),
    'the action log records the deleted headers and the rewritten scripts',
  );
});
