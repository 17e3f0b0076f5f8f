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
// run_browser_test.sh), with the pieces of browser_support.js.

const { runTest, startSite, startProxy, startBrowser, check, waitFor, sleep, readFile } =
  require('./browser_support.js');

runTest(async () => {
  // No filters file yet: the filter list starts empty.
  const proxy = await startProxy(['admin_ip_allow = 127.0.0.1', 'admin_ip_deny = *']);
  const self = proxy.url;

  // A site elsewhere on this machine whose page submits the toggle form of the proxy.
  const foreign = await startSite((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(
      '<html><body><form id="f" method="post" action="' + self + '/toggle-update">' +
        '<input type="hidden" name="cmd" value="Apply"></form>' +
        '<script>document.getElementById("f").submit()</script></body></html>',
    );
  });

  // The site whose pages the Blacklist is to block: every page names its own path, and
  // every path asked for is kept, to show which requests got past the proxy.
  const site = await startSite((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<html><body><h1 id="path">' + request.url + '</h1></body></html>');
  });
  const siteUrl = site.url;
  const sitePaths = site.paths;

  const tab = await startBrowser(proxy.port, { windowSize: '1100,820' });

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
  await tab.load(foreign.url + '/');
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
});
