'use strict';
// A news front page full of advertising, as bench/make_news_page.py writes it (ad iframes,
// banners in links, 1x1 web bugs, ad scripts and inline ad calls, a Flash banner, sponsor
// tables and "Advertisement" blocks, the comments that mark ad blocks), rendered by
// headless Chromium through the proxy with the filters of bench/news_filters_browser.cfg:
// an Ad Filter, an Image Filter for the ad servers and a Commented Block Filter. The
// rendered page has no ad element left and not one magenta pixel (every ad the generator
// makes is solid magenta), while every article, with its heading, its paragraphs and its
// photo, is there as the generator wrote it. The same page under "/plain/", which the
// filters leave alone, is the control: there the ads are in the page and on the screen.
// Full-page screenshots of both go to the screenshot folder, to be looked at by eye.
//
// Every URL of the page points to the site on 127.0.0.1; an ad server's name is the first
// segment of the path ("/ads.example/banners/..."). The page is written once with a
// placeholder origin, which the site replaces by its own address as it serves a file.
//
// Runs inside a network namespace that has only its loopback interface (see
// run_browser_test.sh), with the pieces of browser_support.js; needs python3 for
// the generator.

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const kSourceDir = path.resolve(__dirname, '..', '..');
const kFiltersFile = path.join(kSourceDir, 'bench', 'news_filters_browser.cfg');
const kGenerator = path.join(kSourceDir, 'bench', 'make_news_page.py');
// Large enough for every kind of ad block the generator has, small enough for a quick
// full-page screenshot. ZELK_NEWS_PAGE_BYTES asks for another size (the benchmark's page
// is 1048576 bytes).
const kPageBytes = Number(process.env.ZELK_NEWS_PAGE_BYTES) || 131072;
const kPlaceholder = 'http://127.0.0.1:1/';
const shotDir = process.argv[4];

// The sizes of banners and buttons that the generator uses, and the web bug's.
const kAdSizes = ['468x60', '728x90', '120x600', '160x600', '300x250', '234x60', '88x31', '1x1'];

// --- the page and its files --------------------------------------------------------

const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-news-page-'));
process.on('exit', () => fs.rmSync(pageDir, { recursive: true, force: true }));
try {
  execFileSync(
    'python3',
    [kGenerator, '--size', String(kPageBytes), '--origin', '127.0.0.1:1', '--assets', pageDir,
      '-o', path.join(pageDir, 'news.html')],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
} catch (error) {
  if (error.code === 'ENOENT') {
    console.log('browser test skipped: python3 is not installed');
    process.exit(77);
  }
  throw error;
}
const source = fs.readFileSync(path.join(pageDir, 'news.html'), 'utf8');
// Only now: the support makes its working folder as it is loaded.
const { test } = require('./browser_support.js');

// What the generator put into the page, counted in its text.
function count(pattern) {
  return (source.match(pattern) || []).length;
}
const articles = [...source.matchAll(
  /<div class="article" id="(story-\d+)">\n<h2><a [^>]*>([^<]*)<\/a><\/h2>([\s\S]*?)\n<\/div>\n/g,
)].map((match) => ({
  id: match[1],
  heading: match[2],
  paragraphs: (match[3].match(/<p[ >]/g) || []).length,
  photo: match[3].match(/<img src="http:\/\/127\.0\.0\.1:1(\/static\/img\/photo-\d+\.png)"/)[1],
}));
const expected = {
  articles: count(/<div class="article" id=/g),
  adFrames: count(/<iframe src="http:\/\/127\.0\.0\.1:1\/ad\.doubleclick\.example\//g),
  webBugs: count(/<img src="http:\/\/127\.0\.0\.1:1\/pixel\.tracker\.example\//g),
  flashBanners: count(/<object classid=/g),
  writtenScripts: count(/document\.write\('<scr' \+ 'ipt/g),
  labels: count(/>Advertisement</g),
  // Banners in the markup, outside the fallbacks for browsers without scripts.
  banners: count(/<img src="[^"]*\/banners\/[^"]*"/g) - count(/<noscript>/g),
};

const kTypes = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'application/javascript',
  '.gif': 'image/gif',
  '.png': 'image/png',
  '.swf': 'application/x-shockwave-flash',
};

// The page under "/news/" and "/plain/", and the files it refers to from where it says.
function serve(request, response) {
  let file = '';
  try {
    file = decodeURIComponent(request.url.split('?')[0]);
  } catch (error) {
    // Not a path of the page's; answered as missing below.
  }
  if (/^\/(news|plain)\/news\.html$/.test(file)) file = '/news.html';
  const full = path.join(pageDir, file);
  if (!file.startsWith('/') || file.includes('..') || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not here');
    return;
  }
  // The click targets and the ad server's script of "js.ng/..." have no extension.
  const type = kTypes[path.extname(file)] ||
    (file.endsWith('/click') || file.endsWith('.html') ? 'text/html' : 'application/javascript');
  let body = fs.readFileSync(full);
  if (!type.startsWith('image') && !type.includes('flash')) {
    body = Buffer.from(body.toString('utf8').split(kPlaceholder)
      .join('http://' + request.headers.host + '/'));
  }
  // Each load asks again, so that the site sees what the filtered page still wants.
  response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  response.end(body);
}

// The filters of the bench file; for the control they leave "/plain/" alone.
const filters = fs.readFileSync(kFiltersFile, 'latin1')
  .replace(/^(include = .*)$/gm, '$1\r\nexclude = */plain/*');

// --- what the rendered page holds --------------------------------------------------

// Runs in the page: everything the checks look at, as plain data.
const kSurvey = `(() => {
  const site = location.origin;
  // An ad server's name is the first segment of a site URL's path.
  const adHost = (url) => {
    try {
      const u = new URL(url, location.href);
      return u.origin === site &&
        /^\\/[a-z0-9-]+(\\.[a-z0-9-]+)*\\.example(\\/|$)/.test(u.pathname);
    } catch (e) {
      return false;
    }
  };
  const own = (url) => {
    const u = new URL(url, location.href);
    return u.origin !== site && (u.pathname === '/null.gif' || u.pathname === '/link.gif');
  };
  const all = (selector) => [...document.querySelectorAll(selector)];
  const describe = (e) => e.outerHTML.slice(0, 160);
  const images = all('img').map((img) => ({
    src: img.src,
    size: (img.getAttribute('width') || img.naturalWidth) + 'x' +
      (img.getAttribute('height') || img.naturalHeight),
    natural: img.naturalWidth + 'x' + img.naturalHeight,
    own: own(img.src),
    adHost: adHost(img.src),
    html: describe(img),
  }));
  const fromAdHosts = [];
  for (const e of all('iframe, img, script, embed, a, link')) {
    const url = e.getAttribute('src') || e.getAttribute('href');
    if (url && adHost(url)) fromAdHosts.push(describe(e));
  }
  for (const e of all('object')) {
    const urls = [e.getAttribute('data'), ...[...e.querySelectorAll('param')].map((p) => p.value)];
    if (urls.some((url) => url && adHost(url))) fromAdHosts.push(describe(e));
  }
  const labels = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    if (/^\\s*(advertisement|sponsored?)\\s*$/i.test(node.textContent)) {
      labels.push(describe(node.parentElement));
    }
  }
  const story = (id) => {
    const e = document.getElementById(id);
    if (!e) return null;
    const photo = e.querySelector('img.photo');
    return {
      heading: e.querySelector('h2 a') ? e.querySelector('h2 a').textContent : null,
      paragraphs: e.querySelectorAll('p').length,
      photo: photo ? new URL(photo.src).pathname : null,
      photoShown: photo ? photo.complete && photo.naturalWidth + 'x' + photo.naturalHeight : null,
      photoBox: photo ? Math.round(photo.getBoundingClientRect().width) + 'x' +
        Math.round(photo.getBoundingClientRect().height) : null,
    };
  };
  return {
    articles: all('div.article').length,
    stories: Object.fromEntries(
      ${JSON.stringify(articles.map((a) => a.id))}.map((id) => [id, story(id)])),
    images,
    fromAdHosts,
    adFrames: all('iframe').filter((e) => adHost(e.src)).length,
    scriptsFromAdHosts: all('script[src]').filter((e) => adHost(e.src)).length,
    flash: all('object, embed').length,
    injected: all('.ad-injected').length,
    adBlocks: all('div.ad-slot, table.sponsors, div.sidebar-ad, div.oas, div.banner,' +
      ' div.sponsored, #leaderboard, div.ad, .ad-injected, [id^=advert]').map(describe),
    labels,
    noscriptAdImages: all('noscript').filter((e) =>
      [...e.textContent.matchAll(/<img[^>]*src="([^"]*)"/g)].some((m) => adHost(m[1]))).length,
    height: document.documentElement.scrollHeight,
  };
})()`;

// --- pixels ------------------------------------------------------------------------

// The pixels of a PNG as Chromium writes its screenshots (8 bits a sample, RGB or RGBA,
// not interlaced): { width, height, channels, data } with the filters undone.
function decodePng(png) {
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const compressed = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const kind = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, color, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || (color !== 2 && color !== 6) || interlace !== 0) {
        throw new Error('a PNG of a kind not decoded here: ' + [depth, color, interlace]);
      }
      channels = color === 6 ? 4 : 3;
    } else if (kind === 'IDAT') {
      compressed.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(compressed));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? out[row + x - channels] : 0;
      const up = y > 0 ? out[row - stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? out[row - stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      out[row + x] = value & 0xff;
    }
  }
  return { width, height, channels, data: out };
}

// How many pixels are the ads' magenta (#ff00ff, give or take the rendering).
function magentaPixels(image) {
  let found = 0;
  for (let i = 0; i < image.data.length; i += image.channels) {
    if (image.data[i] > 230 && image.data[i + 1] < 30 && image.data[i + 2] > 230) found++;
  }
  return found;
}

// The whole page, not only the window, as a PNG in the screenshot folder; its pixels.
async function screenshotWholePage(tab, name) {
  const { cssContentSize } = await tab.send('Page.getLayoutMetrics');
  const shot = await tab.send('Page.captureScreenshot', {
    format: 'png',
    captureBeyondViewport: true,
    clip: {
      x: 0,
      y: 0,
      width: Math.ceil(cssContentSize.width),
      height: Math.ceil(cssContentSize.height),
      scale: 1,
    },
  });
  const png = Buffer.from(shot.data, 'base64');
  fs.writeFileSync(path.join(shotDir, name), png);
  return decodePng(png);
}

// --- the test ----------------------------------------------------------------------

test(filters, serve, async ({ tab, siteUrl, sitePaths, readFile, check, waitFor }) => {
  check(articles.length === expected.articles && expected.articles >= 20,
    'the generator wrote ' + expected.articles + ' articles', articles.length);
  check(expected.adFrames > 0 && expected.webBugs > 0 && expected.flashBanners > 0 &&
      expected.writtenScripts > 0 && expected.labels > 0 && expected.banners > 0,
  'the page has every kind of ad', expected);

  const isAdPath = (p) => /^\/[a-z0-9-]+(\.[a-z0-9-]+)*\.example(\/|$)/.test(p);
  const photoSize = '320x180';

  // Every article as the generator wrote it: heading, paragraphs, photo shown in full.
  const checkArticles = (survey, which) => {
    check(survey.articles === expected.articles, which + ': all ' + expected.articles +
      ' articles are there', survey.articles);
    const wrong = articles.filter((a) => {
      const s = survey.stories[a.id];
      return !s || s.heading !== a.heading || s.paragraphs !== a.paragraphs ||
        s.photo !== a.photo || s.photoShown !== photoSize || s.photoBox !== photoSize;
    }).map((a) => ({ want: a, got: survey.stories[a.id] }));
    check(wrong.length === 0, which + ': each article has its heading, its paragraphs and its' +
      ' photo, loaded and shown at ' + photoSize, wrong.slice(0, 3));
  };

  // With the filters.
  let before = sitePaths.length;
  await tab.load(siteUrl + '/news/news.html');
  let survey = await tab.evaluate(kSurvey);
  checkArticles(survey, 'filtered');
  check(survey.fromAdHosts.length === 0,
    'no frame, image, script, object, embed or link of an ad server is left', survey.fromAdHosts);
  check(survey.adBlocks.length === 0, 'none of the ad blocks is left', survey.adBlocks);
  check(survey.labels.length === 0, 'no "Advertisement" label is left', survey.labels);
  check(survey.injected === 0, 'no ad script ran to write its ad into the page');
  const sized = survey.images.filter((img) => !img.own && kAdSizes.includes(img.size));
  check(sized.length === 0, 'no banner-sized or 1x1 image is left besides the proxy\'s own' +
    ' empty ones', sized.map((img) => img.html));
  const others = survey.images.filter(
    (img) => !img.own && !/\/static\/img\/photo-\d+\.png$/.test(img.src));
  check(others.length === 0, 'every other image is an article\'s photo',
    others.map((img) => img.html));
  // The fallback after an ad script is not part of its commented block; with scripts on,
  // the browser shows none of it, and the Image Filter has emptied its banner all the same.
  check(survey.noscriptAdImages === 0, 'the fallbacks for browsers without scripts hold no' +
    ' ad server\'s image');
  const asked = sitePaths.slice(before).filter(isAdPath);
  check(asked.length === 0, 'the browser asked no ad server for anything', asked);
  let image = await screenshotWholePage(tab, 'news-filtered.png');
  check(image.height >= survey.height, 'the screenshot shows the whole page',
    [image.width, image.height, survey.height]);
  check(magentaPixels(image) === 0, 'the screenshot has no magenta pixel', magentaPixels(image));
  check(await waitFor(() => {
    const log = readFile('logs/crunch.log');
    return ['Ads', 'Ad servers', 'Ad blocks'].every((name) =>
      log.includes('filter          = ' + name + '\r\n'));
  }, 5000), 'each of the three filters records what it removed');

  // The control: the same page where the filters do not apply.
  before = sitePaths.length;
  await tab.load(siteUrl + '/plain/news.html');
  survey = await tab.evaluate(kSurvey);
  checkArticles(survey, 'unfiltered');
  check(survey.adFrames === expected.adFrames, 'unfiltered: the ' + expected.adFrames +
    ' ad frames are there', survey.adFrames);
  const bugs = survey.images.filter((img) => img.adHost && img.natural === '1x1').length;
  check(bugs === expected.webBugs, 'unfiltered: the ' + expected.webBugs + ' web bugs are there',
    bugs);
  const banners = survey.images.filter((img) => img.adHost && kAdSizes.includes(img.natural) &&
    img.natural !== '1x1').length;
  // The inline ad calls write banners of their own.
  check(banners >= expected.banners, 'unfiltered: at least the ' + expected.banners +
    ' banners of the markup are shown', banners);
  check(survey.scriptsFromAdHosts >= 2 + expected.writtenScripts,
    'unfiltered: the ad servers\' scripts are loaded', survey.scriptsFromAdHosts);
  check(survey.injected === expected.writtenScripts, 'unfiltered: the ' +
    expected.writtenScripts + ' ad scripts write their ads', survey.injected);
  check(survey.flash === 2 * expected.flashBanners, 'unfiltered: the Flash banners are there',
    survey.flash);
  check(survey.labels.length === expected.labels, 'unfiltered: the ' + expected.labels +
    ' "Advertisement" labels are there', survey.labels.length);
  check(sitePaths.slice(before).some(isAdPath), 'unfiltered: the browser asked the ad servers');
  image = await screenshotWholePage(tab, 'news-unfiltered.png');
  check(magentaPixels(image) > 100000, 'unfiltered: the ads are magenta on the screenshot',
    magentaPixels(image));
});
