#!/usr/bin/python3
"""Pictures for the gallery tests, and checks of the pages written from them.

  gallery_pages.py pictures DIR NAME...
      writes a small PNG picture of its own colour under each NAME in DIR.
  gallery_pages.py check CHROMIUM SCREENSHOT PAGE...
      parses each page with html.parser (tags must nest and close), checks
      that every relative link and picture it names exists beside it, then
      opens the first page in headless Chromium: the DOM it builds must hold
      the same links and pictures as the page, and its screenshot goes to
      SCREENSHOT. Prints one line per fault; exit status 1 when there was one.
"""
import html.parser
import os
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


def png(width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.faults = []
        self.links = []     # (tag, attribute value)

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if (tag, name) in (("a", "href"), ("img", "src")):
                self.links.append((tag, value))
        if tag not in VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.open or self.open[-1] != tag:
            self.faults.append("</%s> closes %s" % (tag, self.open[-1] if self.open else "nothing"))
            return
        self.open.pop()


def parse(text):
    page = Page()
    page.feed(text)
    page.close()
    if page.open:
        page.faults.append("left open: " + " ".join(page.open))
    return page


def check(chromium, screenshot, pages):
    faults = []
    first = None
    for path in pages:
        # As a browser reads a UTF-8 page: a byte of no character is U+FFFD,
        # and a link holding one asks for its UTF-8 bytes.
        text = open(path, "rb").read().decode("utf-8", errors="replace")
        page = parse(text)
        faults += ["%s: %s" % (path, f) for f in page.faults]
        for tag, link in page.links:
            target = urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(link).path)
            if not os.path.exists(os.path.join(os.fsencode(os.path.dirname(path)), target)):
                faults.append("%s: <%s> names %s, which is not there" % (path, tag, link))
        if first is None:
            first = (path, page)
    if first is None:
        return faults
    path, page = first
    with tempfile.TemporaryDirectory() as profile:
        base = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--user-data-dir=" + profile, "--allow-file-access-from-files"]
        url = "file://" + urllib.parse.quote(os.path.abspath(path))
        dom = subprocess.run(base + ["--dump-dom", url], capture_output=True, text=True,
                             timeout=120)
        if dom.returncode != 0 or "<html" not in dom.stdout:
            return faults + ["chromium did not open %s: %s" % (path, dom.stderr[-2000:])]
        shown = parse(dom.stdout)
        want = [(t, urllib.parse.unquote(l)) for t, l in page.links]
        got = [(t, urllib.parse.unquote(l)) for t, l in shown.links]
        if got != want:
            faults.append("chromium read other links from %s: %s, not %s" % (path, got, want))
        shot = subprocess.run(base + ["--hide-scrollbars", "--window-size=900,700",
                                      "--screenshot=" + screenshot, url],
                              capture_output=True, text=True, timeout=120)
        if shot.returncode != 0 or not os.path.getsize(screenshot):
            faults.append("no screenshot of %s: %s" % (path, shot.stderr[-2000:]))
    return faults


def main(argv):
    if len(argv) >= 2 and argv[0] == "pictures":
        for i, name in enumerate(argv[2:]):
            colour = ((70 * i) % 256, (150 + 40 * i) % 256, (220 - 30 * i) % 256)
            with open(os.path.join(argv[1], name), "wb") as f:
                f.write(png(160, 120, colour))
        return 0
    if len(argv) >= 4 and argv[0] == "check":
        faults = check(argv[1], argv[2], argv[3:])
        for f in faults:
            print(f)
        return 1 if faults else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
