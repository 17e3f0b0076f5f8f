#!/usr/bin/env python3
"""Writes a news front page full of advertising, as real news sites serve them.

The page has articles (headlines, bylines, photos, paragraphs, links) and, between them,
the advertising of such sites: ad iframes, banners of the standard sizes (468x60, 728x90,
120x600, 160x600, 300x250, 234x60, 88x31) in links, 1x1 web bugs, ad scripts loaded from
ad servers and inline ad calls (OAS_AD, printAdvert, document.write of script tags),
Flash banners, sponsor tables labelled "Advertisement", advert divs, and the HTML
comments that mark ad blocks ("<!-- begin ad -->" ... "<!-- end ad -->", "<!-- start of
sponsor links -->"). The ad servers' names (ads.doubleclick.example, oas.adserver.example,
...) are the first part of the path: every URL points to the origin given with --origin,
which must be 127.0.0.1, so that a browser that can reach only the loopback interface
loads everything.

The output is the same for the same arguments. With --assets DIR the files that the page
refers to are written below DIR as the origin has to serve them (images of the sizes the
markup states, frame pages, scripts, the style sheet): ads are solid magenta (#ff00ff)
and web bugs are magenta pixels, so an ad left on a rendered page shows.

    bench/make_news_page.py [--size BYTES] [--origin 127.0.0.1:PORT] [--seed N]
                            [--assets DIR] [-o FILE]

--size is the page size to aim at (default 1048576; the page ends within a few KB of it,
and has at least four articles whatever the size). The committed copy for tests,
tests/support/pages/news_with_ads.html, is written with
    bench/make_news_page.py --size 65536 --origin 127.0.0.1:1 -o tests/support/pages/news_with_ads.html
(tests replace "http://127.0.0.1:1/" by their origin's address).
"""

import argparse
import os
import random
import re
import struct
import sys
import zlib

AD_MAGENTA = (0xFF, 0x00, 0xFF)

SECTIONS = ["world", "politics", "business", "technology", "science", "sport", "culture",
            "travel", "opinion", "weather"]
WORDS = ("the council agreed on a new budget after long talks with unions while markets fell "
         "sharply as investors weighed higher rates and the minister said that schools would "
         "open again next week despite warnings from doctors about the winter season across "
         "northern regions where heavy snow closed roads and rail lines for two days before "
         "crews cleared them officials expect growth to slow in the coming months but hiring "
         "remains strong in services and construction according to figures released today by "
         "the statistics office").split()
NAMES = ["Anna Berg", "Jonas Keller", "Maria Lopez", "Tom Hughes", "Li Wei", "Sara Novak",
         "Paul Meyer", "Ines Costa"]


class Page:
    def __init__(self, origin, seed):
        self.base = "http://" + origin
        self.random = random.Random(seed)
        self.parts = []
        self.size = 0
        self.ad_count = 0

    def add(self, text):
        self.parts.append(text)
        self.size += len(text.encode("utf-8"))

    def url(self, path):
        return self.base + path

    def sentence(self, low, high):
        words = [self.random.choice(WORDS) for _ in range(self.random.randint(low, high))]
        words[0] = words[0].capitalize()
        return " ".join(words) + "."

    def next_ad(self):
        self.ad_count += 1
        return self.ad_count

    def text(self):
        return "".join(self.parts)


# ---- the ad blocks ------------------------------------------------------------------

def banner_link(page, server, size, n):
    w, h = size.split("x")
    return ('<a href="%s" target="_blank"><img src="%s" width="%s" height="%s" border="0" '
            'alt="Advertisement"></a>' % (
                page.url("/%s/click?cr=%d&size=%s" % (server, n, size)),
                page.url("/%s/banners/%s/banner.gif?cb=%d" % (server, size, n)), w, h))


def web_bug(page, n):
    return ('<img src="%s" width="1" height="1" border="0" alt="">' %
            page.url("/pixel.tracker.example/b.gif?r=%d&p=front" % n))


def ad_iframe(page):
    n = page.next_ad()
    size = page.random.choice(["300x250", "728x90", "468x60", "160x600"])
    w, h = size.split("x")
    return ('<!-- begin ad -->\n<div class="ad-slot">\n<iframe src="%s" width="%s" height="%s" '
            'frameborder="0" scrolling="no" marginwidth="0" marginheight="0"></iframe>\n'
            '</div>\n<!-- end ad -->\n' % (
                page.url("/ad.doubleclick.example/adi/frame.html?sz=%s&tile=%d&ord=%d" % (
                    size, n, 7000 + n)), w, h))


def sponsor_table(page):
    n = page.next_ad()
    rows = []
    for i in range(page.random.randint(2, 4)):
        rows.append('<tr><td align="center">%s</td></tr>\n' % banner_link(
            page, "banners.adnet.example", page.random.choice(["468x60", "234x60"]), n * 10 + i))
    return ('<!-- start of sponsor links -->\n<table class="sponsors" width="100%%" border="0" '
            'cellpadding="2" cellspacing="0">\n<tr><td><font size="1" color="#999999">'
            'Advertisement</font></td></tr>\n%s</table>\n<!-- end of sponsor links -->\n' %
            "".join(rows))


def skyscraper(page):
    n = page.next_ad()
    size = page.random.choice(["120x600", "160x600"])
    return ('<div id="advert-sky-%d" class="sidebar-ad">\n%s\n%s\n</div>\n' % (
        n, banner_link(page, "ads.example", size, n), web_bug(page, n)))


def oas_call(page):
    n = page.next_ad()
    return ('<!-- begin ad -->\n<div class="oas">\n<script type="text/javascript">\n'
            "OAS_AD('Position%d');\n</script>\n</div>\n<!-- end ad -->\n" % n)


def print_advert(page):
    n = page.next_ad()
    return ('<table border="0" cellpadding="0" cellspacing="0"><tr><td>\n'
            '<script type="text/javascript">printAdvert("middle%d", 300, 250);</script>\n'
            "</td></tr></table>\n" % n)


def written_script(page):
    n = page.next_ad()
    return ('<!-- begin ad -->\n<script language="JavaScript">\n'
            "document.write('<scr' + 'ipt type=\"text/javascript\" src=\"%s\"></scr' + 'ipt>');\n"
            "</script>\n<noscript>%s</noscript>\n<!-- end ad -->\n" % (
                page.url("/ads.adserver.example/js.ng/site=news&size=728x90?n=%d" % n),
                banner_link(page, "ads.adserver.example", "728x90", n)))


def flash_banner(page):
    n = page.next_ad()
    movie = page.url("/ads.example/flash/banner468x60.swf?clickTAG=%d" % n)
    return ('<!-- begin ad -->\n<object classid="clsid:D27CDB6E-AE6D-11cf-96B8-444553540000" '
            'width="468" height="60">\n<param name="movie" value="%s">\n'
            '<param name="quality" value="high">\n<embed src="%s" width="468" height="60" '
            'type="application/x-shockwave-flash"></embed>\n</object>\n<!-- end ad -->\n' % (
                movie, movie))


def banner_div(page):
    n = page.next_ad()
    return ('<!-- begin ad -->\n<div class="banner">%s</div>\n<!-- end ad -->\n' %
            banner_link(page, "ads.example", "468x60", n))


def text_ads(page):
    n = page.next_ad()
    links = "".join('<li><a href="%s">%s</a></li>\n' % (
        page.url("/ads.example/click?text=%d" % (n * 10 + i)), page.sentence(3, 6))
        for i in range(3))
    return ('<!-- sponsor -->\n<div class="sponsored"><b>Advertisement</b>\n<ul>\n%s</ul>\n'
            "</div>\n" % links)


AD_BLOCKS = [ad_iframe, sponsor_table, skyscraper, oas_call, print_advert, written_script,
             flash_banner, banner_div, text_ads]


# ---- the page -----------------------------------------------------------------------

def head(page):
    page.add('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">\n<html>\n<head>\n'
             '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n'
             "<title>Example Daily - News, sport and weather</title>\n"
             '<link rel="stylesheet" type="text/css" href="%s">\n' % page.url("/static/css/site.css"))
    page.add('<script type="text/javascript" src="%s"></script>\n' %
             page.url("/ads.doubleclick.example/tag/js/gpt.js"))
    page.add('<script type="text/javascript" src="%s"></script>\n' %
             page.url("/oas.adserver.example/om/js/oas_setup.js"))
    page.add('<script type="text/javascript">\n'
             "var OAS_url = '%s';\nvar OAS_sitepage = 'news/front';\n"
             "var OAS_rn = '001234567890', OAS_version = 10;\n"
             "function OAS_AD(pos) {\n"
             "  document.write('<a href=\"' + OAS_url + 'click_nx.ads/' + OAS_sitepage + '/' + "
             "pos + '\"><img src=\"' + OAS_url + 'banners/468x60/banner.gif?pos=' + pos + "
             "'\" width=\"468\" height=\"60\" border=\"0\"></a>');\n}\n"
             "function printAdvert(slot, w, h) {\n"
             "  document.write('<img src=\"%s' + w + 'x' + h + '/banner.gif?slot=' + slot + "
             "'\" width=\"' + w + '\" height=\"' + h + '\">');\n}\n"
             "</script>\n" % (page.url("/oas.adserver.example/RealMedia/ads/"),
                              page.url("/ads.example/banners/")))
    page.add("</head>\n")


def masthead(page):
    page.add('<body bgcolor="#ffffff" text="#000000" link="#003366">\n<div id="page">\n')
    page.add('<!-- begin ad -->\n<div id="leaderboard" class="ad">%s</div>\n<!-- end ad -->\n' %
             banner_link(page, "ads.doubleclick.example", "728x90", page.next_ad()))
    page.add('<div id="masthead"><h1><a href="%s">Example Daily</a></h1>\n'
             '<ul class="nav">\n' % page.url("/"))
    for section in SECTIONS:
        page.add('<li><a href="%s">%s</a></li>\n' % (page.url("/%s/" % section), section.title()))
    page.add("</ul></div>\n<table width=\"100%\" border=\"0\"><tr valign=\"top\">"
             '<td id="main">\n')


def article(page, n):
    section = page.random.choice(SECTIONS)
    link = page.url("/%s/2026/12/21/story-%d.html" % (section, n))
    photo = page.random.randrange(12)
    page.add('<div class="article" id="story-%d">\n<h2><a href="%s">%s</a></h2>\n' % (
        n, link, page.sentence(5, 10).rstrip(".")))
    page.add('<p class="byline">By %s, %d:%02d</p>\n' % (
        page.random.choice(NAMES), page.random.randrange(6, 23), page.random.randrange(60)))
    page.add('<a href="%s"><img src="%s" width="320" height="180" alt="Photo %d" '
             'class="photo"></a>\n' % (link, page.url("/static/img/photo-%d.png" % photo), n))
    for _ in range(page.random.randint(3, 7)):
        sentences = [page.sentence(8, 22) for _ in range(page.random.randint(3, 6))]
        at = page.random.randrange(len(sentences))
        sentences[at] += ' <a href="%s">%s</a>' % (
            page.url("/topic/%d.html" % page.random.randrange(400)), page.random.choice(WORDS))
        page.add("<p>%s</p>\n" % " ".join(sentences))
    page.add('<p class="more"><a href="%s#comments">%d comments</a></p>\n</div>\n' % (
        link, page.random.randrange(900)))


def sidebar_and_footer(page):
    page.add('</td>\n<td id="side" width="180">\n')
    page.add(skyscraper(page))
    page.add(sponsor_table(page))
    page.add("</td></tr></table>\n")
    page.add('<div id="footer">\n<!-- begin ad -->\n<div class="ad">%s</div>\n<!-- end ad -->\n'
             "<p>&copy; 2026 Example Daily. <a href=\"%s\">About us</a> "
             '<a href="%s">Advertise with us</a></p>\n%s\n%s\n</div>\n</div>\n</body>\n</html>\n' % (
                 banner_link(page, "ads.example", "468x60", page.next_ad()),
                 page.url("/about.html"), page.url("/advertise.html"),
                 web_bug(page, page.next_ad()),
                 '<img src="%s" width="88" height="31" alt="counter">' %
                 page.url("/counter.stats.example/count.gif?id=front")))


def make_page(size, origin, seed):
    page = Page(origin, seed)
    head(page)
    masthead(page)
    closing = 3000  # about what sidebar_and_footer adds
    n = 0
    while n < 4 or page.size + closing + 2500 < size:
        n += 1
        article(page, n)
        if n % 2 == 0:
            page.add(page.random.choice(AD_BLOCKS)(page))
        if n % 5 == 0:
            page.add(web_bug(page, page.next_ad()) + "\n")
    sidebar_and_footer(page)
    return page


# ---- the files the page refers to ---------------------------------------------------

def gif(width, height, color):
    """A GIF of one colour, written with uncompressed LZW codes (a clear code every 126
    pixels keeps the code width at 8 bits)."""
    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0)
    palette = bytes(color) + b"\x00\x00\x00"
    descriptor = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    codes = bytearray()
    pixels = width * height
    while pixels > 0:
        run = min(pixels, 126)
        codes.append(0x80)  # clear
        codes.extend(b"\x00" * run)
        pixels -= run
    codes.append(0x81)  # end
    blocks = bytearray([7])
    for at in range(0, len(codes), 255):
        chunk = codes[at:at + 255]
        blocks.append(len(chunk))
        blocks.extend(chunk)
    blocks.append(0)
    return header + palette + descriptor + bytes(blocks) + b"\x3b"


def png(width, height, color):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + bytes(color) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b""))


def write_assets(directory, origin):
    base = "http://" + origin

    def put(path, data):
        full = os.path.join(directory, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(data.encode("utf-8") if isinstance(data, str) else data)

    sizes = ["468x60", "728x90", "120x600", "160x600", "300x250", "234x60"]
    for server in ["ads.example", "ads.doubleclick.example", "banners.adnet.example",
                   "ads.adserver.example", "oas.adserver.example/RealMedia/ads"]:
        for size in sizes:
            w, h = (int(v) for v in size.split("x"))
            put("/%s/banners/%s/banner.gif" % (server, size), gif(w, h, AD_MAGENTA))
        put("/%s/click" % server, "<html><body>Ad click</body></html>\n")
    put("/pixel.tracker.example/b.gif", gif(1, 1, AD_MAGENTA))
    put("/counter.stats.example/count.gif", gif(88, 31, (0x33, 0x66, 0x99)))
    for i in range(12):
        shade = 0x40 + i * 12
        put("/static/img/photo-%d.png" % i, png(320, 180, (shade, 0x80, 0xC0 - i * 8)))
    put("/static/css/site.css",
        "body { font: 14px/1.4 Georgia, serif; margin: 0 auto; max-width: 1100px; }\n"
        "#masthead h1 a { color: #003366; text-decoration: none; }\n"
        ".nav li { display: inline; margin-right: 1em; }\n"
        ".article { border-bottom: 1px solid #ddd; padding: 8px 0; overflow: hidden; }\n"
        ".article .photo { float: left; margin: 0 12px 6px 0; }\n"
        ".byline { color: #666; font-size: 12px; }\n")
    frame = ("<html><head><title>ad</title></head><body style=\"margin:0\">"
             "<a href=\"%s/ad.doubleclick.example/click\" target=\"_top\">"
             "<div id=\"ad\" style=\"width:100%%;height:100vh;background:#ff00ff\"></div></a>"
             "</body></html>\n" % base)
    put("/ad.doubleclick.example/adi/frame.html", frame)
    put("/ad.doubleclick.example/click", "<html><body>Ad click</body></html>\n")
    injected = ("document.write('<div class=\"ad-injected\" style=\"width:300px;height:250px;"
                "background:#ff00ff\"></div>');\n")
    put("/ads.doubleclick.example/tag/js/gpt.js",
        "window.googletag = window.googletag || {cmd: []};\n")
    put("/oas.adserver.example/om/js/oas_setup.js", "window.OAS_loaded = true;\n")
    put("/ads.adserver.example/js.ng/site=news&size=728x90", injected)
    put("/ads.example/flash/banner468x60.swf", b"FWS\x06\x15\x00\x00\x00\x00")
    for name in ["/index.html", "/about.html", "/advertise.html"]:
        put(name, "<html><body><p>Example Daily</p></body></html>\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=1048576, help="bytes to aim at")
    parser.add_argument("--origin", default="127.0.0.1:8080",
                        help="127.0.0.1 or 127.0.0.1:PORT, the host of every URL")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--assets", help="directory to write the referred files into")
    parser.add_argument("-o", "--output", help="the page file (default: standard output)")
    options = parser.parse_args()
    if not re.fullmatch(r"127\.0\.0\.1(:[0-9]{1,5})?", options.origin):
        parser.error("--origin must be 127.0.0.1 or 127.0.0.1:PORT (loopback only)")
    if options.size < 0 or options.size > 1 << 30:
        parser.error("--size must be 0 to 1 GiB")
    page = make_page(options.size, options.origin, options.seed).text()
    if options.assets:
        write_assets(options.assets, options.origin)
    data = page.encode("utf-8")
    if options.output:
        with open(options.output, "wb") as out:
            out.write(data)
    else:
        sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
