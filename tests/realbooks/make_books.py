#!/usr/bin/env python3
"""Makes the corpus's source documents and its hand-made EPUBs.

  make_books.py sources DIR    text sources for calibre and pandoc (Markdown, HTML, TXT, a CBZ comic)
  make_books.py handmade DIR   small EPUBs made by hand with zipfile, one per odd layout

Only the standard library is used, so that the books do not depend on the tools they test.
"""
import hashlib
import os
import posixpath
import struct
import sys
import urllib.parse
import uuid
import zipfile
import zlib

WORDS = ("harbour lantern river meadow copper window orchard signal winter ladder marble "
         "thunder compass velvet garden engine silver candle forest bridge mirror cinder "
         "island violet anchor falcon pebble saddle thistle basket quarry ember").split()


def sentence(chapter, para, n=14):
    """A paragraph whose words are fixed by its chapter and place, so a check can find it again."""
    seed = chapter * 7919 + para * 104729
    out = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(WORDS[seed % len(WORDS)])
    return f"Chapter {chapter} paragraph {para}: " + " ".join(out) + "."


def chapter_title(n):
    return f"Chapter {n}: The {WORDS[n % len(WORDS)].title()} {WORDS[(n * 3) % len(WORDS)].title()}"


# ---------------------------------------------------------------- sources


def png(width, height, rgb):
    """A plain one-colour PNG with a darker band, written by hand."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        band = (y // 40) % 2 == 0
        r, g, b = rgb if band else tuple(c // 2 for c in rgb)
        rows.extend(bytes((r, g, b)) * width)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_sources(out):
    chapters = 6
    md = ["---", "title: The Lantern Atlas", "author: Mira Castellan", "lang: en-GB", "---", ""]
    for c in range(1, chapters + 1):
        md.append(f"# {chapter_title(c)}\n")
        for p in range(1, 5):
            md.append(sentence(c, p) + "\n")
    write(os.path.join(out, "book.md"), "\n".join(md))
    # Plain Markdown without the YAML block, for calibre's Markdown input.
    write(os.path.join(out, "book-calibre.md"), "\n".join(md[6:]))

    html = ["<!DOCTYPE html>", "<html><head><meta charset='utf-8'/><title>The Lantern Atlas</title>",
            "<meta name='author' content='Mira Castellan'/></head><body>"]
    for c in range(1, chapters + 1):
        html.append(f"<h1 class='chapter'>{chapter_title(c)}</h1>")
        for p in range(1, 5):
            html.append(f"<p>{sentence(c, p)}</p>")
    html.append("</body></html>")
    write(os.path.join(out, "book.html"), "\n".join(html))

    txt = []
    for c in range(1, chapters + 1):
        txt.append(chapter_title(c) + "\n")
        for p in range(1, 5):
            txt.append(sentence(c, p) + "\n")
    write(os.path.join(out, "book.txt"), "\n".join(txt))

    # Chinese text: headings and paragraphs in Han characters with an ASCII marker for the checks.
    han = "春夏秋冬山水风云日月星辰江河湖海花草树木鸟兽虫鱼天地人和书画琴棋诗酒茶"
    zh = ["---", "title: 山河书简", "author: 林晓云", "lang: zh-CN", "---", ""]
    for c in range(1, 6):
        zh.append(f"# 第{c}章 {han[c % len(han)]}{han[(c * 5) % len(han)]}\n")
        for p in range(1, 4):
            body = "".join(han[(c * 13 + p * 7 + i * 3) % len(han)] for i in range(40))
            zh.append(f"第{c}章第{p}段：{body}。\n")
    write(os.path.join(out, "zh.md"), "\n".join(zh))

    nested = ["---", "title: Nested Sections Handbook", "author: Oren Vale", "---", ""]
    for part in range(1, 4):
        nested.append(f"# Part {part}: {WORDS[part].title()}\n")
        nested.append(sentence(part * 100, 1) + "\n")
        for ch in range(1, 4):
            n = part * 10 + ch
            nested.append(f"## {chapter_title(n)}\n")
            nested.append(sentence(n, 1) + "\n")
            for sec in range(1, 3):
                nested.append(f"### Section {part}.{ch}.{sec}\n")
                nested.append(sentence(n, sec + 1) + "\n")
    write(os.path.join(out, "nested.md"), "\n".join(nested))

    many = ["---", "title: Eight Hundred Letters", "author: Ilse Marrow", "---", ""]
    for c in range(1, 801):
        many.append(f"# Letter {c}\n")
        many.append(sentence(c, 1, 8) + "\n")
        many.append(sentence(c, 2, 8) + "\n")
    write(os.path.join(out, "many.md"), "\n".join(many))

    # Level-2 chapters only: with --epub-chapter-level=1 they all land in one file.
    shared = ["---", "title: One File Stories", "author: Tamsin Reed", "---", ""]
    for c in range(1, 7):
        shared.append(f"## {chapter_title(c)}\n")
        for p in range(1, 4):
            shared.append(sentence(c, p) + "\n")
    write(os.path.join(out, "shared.md"), "\n".join(shared))

    # Parts holding chapters: split per part, the chapters share their part's file.
    parts = ["---", "title: Parts and Chapters", "author: Tamsin Reed", "---", ""]
    n = 0
    for part in range(1, 4):
        parts.append(f"# Part {part}\n")
        for ch in range(1, 4):
            n += 1
            parts.append(f"## {chapter_title(n)}\n")
            for p in range(1, 3):
                parts.append(sentence(n, p) + "\n")
    write(os.path.join(out, "parts.md"), "\n".join(parts))

    with open(os.path.join(out, "cover.png"), "wb") as f:
        f.write(png(300, 450, (40, 90, 160)))

    with zipfile.ZipFile(os.path.join(out, "comic.cbz"), "w", zipfile.ZIP_STORED) as z:
        for i, rgb in enumerate([(200, 60, 60), (60, 160, 60), (60, 60, 200), (180, 160, 40)], 1):
            z.writestr(f"page{i:02d}.png", png(400, 600, rgb))


# ---------------------------------------------------------------- hand-made EPUBs

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="{opf}" media-type="application/oebps-package+xml"/></rootfiles>
</container>
"""


def xhtml(title, body, lang="en", head=""):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="{lang}" lang="{lang}">
<head><title>{title}</title>{head}</head>
<body>
{body}
</body>
</html>
"""


def chapter_page(n, title=None, paras=3, head=""):
    title = title or chapter_title(n)
    body = f"<h1>{esc(title)}</h1>\n" + "\n".join(f"<p>{sentence(n, p)}</p>" for p in range(1, paras + 1))
    return xhtml(esc(title), body, head=head)


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


class Book:
    """An EPUB put together entry by entry; files keep their order in the archive."""

    def __init__(self, opf_path="OEBPS/content.opf", version="3.0", title="Untitled", author="Anon",
                 lang="en", ident=None):
        self.opf_path = opf_path
        self.version = version
        self.title = title
        self.author = author
        self.lang = lang
        self.ident = ident or f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, title)}"
        self.files = []          # (archive name, bytes)
        self.manifest = []       # (id, href, media type, properties)
        self.spine = []          # idrefs
        self.toc = []            # (title, href relative to the package folder)
        self.extra_meta = ""
        self.spine_attrs = ""
        self.nav = version.startswith("3")
        self.ncx = True
        self.container = True
        self.container_at = "META-INF/container.xml"

    def base(self):
        return os.path.dirname(self.opf_path)

    def add(self, href, data, media, ident=None, props="", spine=False, toc=None):
        """Adds a file by its href relative to the package folder (already percent-encoded if need be)."""
        name = posix_join(self.base(), urllib.parse.unquote(href.split("#")[0]))
        if isinstance(data, str):
            data = data.encode("utf-8")
        if not any(n == name for n, _ in self.files):
            self.files.append((name, data))
        ident = ident or f"item{len(self.manifest) + 1}"
        if not any(m[1] == href.split("#")[0] for m in self.manifest):
            self.manifest.append((ident, href.split("#")[0], media, props))
        if spine:
            self.spine.append(ident)
        if toc:
            self.toc.append((toc, href))
        return ident

    def nav_page(self):
        items = "\n".join(f'<li><a href="{h}">{esc(t)}</a></li>' for t, h in self.toc)
        return xhtml("Contents", f'<nav epub:type="toc" id="toc"><h1>Contents</h1><ol>\n{items}\n</ol></nav>')

    def ncx_doc(self):
        points = "\n".join(
            f'<navPoint id="np{i}" playOrder="{i}"><navLabel><text>{esc(t)}</text></navLabel>'
            f'<content src="{h}"/></navPoint>' for i, (t, h) in enumerate(self.toc, 1))
        return f"""<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<head><meta name="dtb:uid" content="{self.ident}"/><meta name="dtb:depth" content="1"/>
<meta name="dtb:totalPageCount" content="0"/><meta name="dtb:maxPageNumber" content="0"/></head>
<docTitle><text>{esc(self.title)}</text></docTitle>
<navMap>
{points}
</navMap>
</ncx>
"""

    def write(self, path):
        manifest = list(self.manifest)
        files = list(self.files)
        if self.nav:
            files.append((posix_join(self.base(), "nav.xhtml"), self.nav_page().encode()))
            manifest.append(("nav", "nav.xhtml", "application/xhtml+xml", "nav"))
        if self.ncx:
            files.append((posix_join(self.base(), "toc.ncx"), self.ncx_doc().encode()))
            manifest.append(("ncx", "toc.ncx", "application/x-dtbncx+xml", ""))
        items = "\n".join(
            f'<item id="{i}" href="{h}" media-type="{m}"' + (f' properties="{p}"' if p else "") + "/>"
            for i, h, m, p in manifest)
        spine = "\n".join(f'<itemref idref="{i}"/>' for i in self.spine)
        toc_attr = ' toc="ncx"' if self.ncx else ""
        modified = ('<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>'
                    if self.version.startswith("3") else "")
        opf = f"""<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="{self.version}" unique-identifier="bookid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
<dc:identifier id="bookid">{self.ident}</dc:identifier>
<dc:title>{esc(self.title)}</dc:title>
<dc:creator>{esc(self.author)}</dc:creator>
<dc:language>{self.lang}</dc:language>
{modified}
{self.extra_meta}
</metadata>
<manifest>
{items}
</manifest>
<spine{toc_attr}{self.spine_attrs}>
{spine}
</spine>
</package>
"""
        files.append((self.opf_path, opf.encode()))
        if self.container:
            files.insert(0, (self.container_at, CONTAINER.format(opf=self.opf_path).encode()))
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("mimetype"), b"application/epub+zip", compress_type=zipfile.ZIP_STORED)
            for name, data in files:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)


def posix_join(a, b):
    return posixpath.normpath(f"{a}/{b}") if a else posixpath.normpath(b)


def standard_chapters(book, count, prefix="text/ch", first=1):
    for n in range(first, first + count):
        book.add(f"{prefix}{n}.xhtml", chapter_page(n), "application/xhtml+xml", spine=True, toc=chapter_title(n))


def font_bytes():
    for p in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"):
        if os.path.exists(p):
            with open(p, "rb") as f:
                return f.read()
    # A stand-in with a TrueType signature when no font is installed.
    return b"\x00\x01\x00\x00" + bytes(range(256)) * 16


def idpf_obfuscate(data, ident):
    key = hashlib.sha1("".join(ident.split()).encode()).digest()
    head = bytes(b ^ key[i % 20] for i, b in enumerate(data[:1040]))
    return head + data[1040:]


def adobe_obfuscate(data, ident):
    key = bytes.fromhex(ident.replace("urn:uuid:", "").replace("-", ""))
    head = bytes(b ^ key[i % 16] for i, b in enumerate(data[:1024]))
    return head + data[1024:]


ENCRYPTION = """<?xml version="1.0" encoding="UTF-8"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:EncryptionMethod Algorithm="{alg}"/>
<enc:CipherData><enc:CipherReference URI="{uri}"/></enc:CipherData></enc:EncryptedData>
</encryption>
"""


def handmade(out):
    os.makedirs(out, exist_ok=True)
    made = []

    def done(book, name, note, expect="ok"):
        book.write(os.path.join(out, name))
        made.append((name, note, expect))

    # Fixed layout: pre-paginated pages of one image each, a viewport per page.
    b = Book(title="Fixed Layout Picture Book", author="Ada Quill", ident="urn:uuid:4b1c9a52-7d1e-4f0a-9e1b-0c3d5e7f9a11")
    b.extra_meta = ('<meta property="rendition:layout">pre-paginated</meta>\n'
                    '<meta property="rendition:spread">none</meta>\n<meta name="cover" content="cover"/>')
    b.add("images/cover.png", png(600, 800, (120, 30, 30)), "image/png", ident="cover", props="cover-image")
    for n in range(1, 6):
        b.add(f"images/p{n}.png", png(600, 800, (30 * n, 100, 200 - 20 * n)), "image/png")
        head = '<meta name="viewport" content="width=600, height=800"/>'
        body = (f'<div><img src="../images/p{n}.png" alt="page {n}" style="width:600px;height:800px"/></div>\n'
                f"<p>{sentence(n, 1)}</p>")
        b.add(f"pages/p{n}.xhtml", xhtml(f"Page {n}", body, head=head), "application/xhtml+xml",
              spine=True, toc=f"Page {n}")
    done(b, "hand-fixed-layout.epub", "EPUB 3 fixed layout (rendition:layout pre-paginated)")

    # IDPF font obfuscation: the key is the SHA-1 of the unique identifier.
    ident = "urn:uuid:8e2f4c1a-3b5d-4e6f-8a9b-1c2d3e4f5a6b"
    b = Book(title="Obfuscated Font Sampler", author="Felix Brand", ident=ident)
    b.files.insert(0, ("META-INF/encryption.xml",
                       ENCRYPTION.format(alg="http://www.idpf.org/2008/embedding", uri="OEBPS/fonts/Body.ttf").encode()))
    b.add("fonts/Body.ttf", idpf_obfuscate(font_bytes(), ident), "application/vnd.ms-opentype")
    css = "@font-face { font-family: Body; src: url(../fonts/Body.ttf); }\nbody { font-family: Body, serif; }\n"
    b.add("styles/book.css", css, "text/css")
    for n in range(1, 6):
        b.add(f"text/ch{n}.xhtml", chapter_page(n, head='<link rel="stylesheet" href="../styles/book.css"/>'),
              "application/xhtml+xml", spine=True, toc=chapter_title(n))
    done(b, "hand-font-idpf.epub", "IDPF-obfuscated font with META-INF/encryption.xml")

    # Adobe font obfuscation: the key is the UUID's 16 bytes.
    ident = "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
    b = Book(version="2.0", title="Adobe Font Sampler", author="Felix Brand", ident=ident)
    b.nav = False
    b.files.insert(0, ("META-INF/encryption.xml",
                       ENCRYPTION.format(alg="http://ns.adobe.com/pdf/enc#RC", uri="OEBPS/fonts/Body.ttf").encode()))
    b.add("fonts/Body.ttf", adobe_obfuscate(font_bytes(), ident), "application/vnd.ms-opentype")
    b.add("styles/book.css", css, "text/css")
    for n in range(1, 6):
        b.add(f"text/ch{n}.xhtml", chapter_page(n, head='<link rel="stylesheet" type="text/css" href="../styles/book.css"/>'),
              "application/xhtml+xml", spine=True, toc=chapter_title(n))
    done(b, "hand-font-adobe.epub", "Adobe-obfuscated font (EPUB 2)")

    # Unicode file names with spaces, percent-encoded in the package and the tables of contents.
    b = Book(title="Über Räume – 空间", author="Jörg Ångström", lang="de")
    names = ["Kapitel 1 – Anfang.xhtml", "Kapitel 2 – Über Brücken.xhtml", "第三章 山水.xhtml",
             "Kapitel 4 – Ende.xhtml", "Kapitel 5 – Nachwort.xhtml"]
    b.add("Bilder/Umschlag%20vorn.png", png(300, 450, (10, 120, 90)), "image/png", ident="cover", props="cover-image")
    b.extra_meta = '<meta name="cover" content="cover"/>'
    for n, fname in enumerate(names, 1):
        href = "Texte/" + urllib.parse.quote(fname)
        b.add(href, chapter_page(n, title=f"{fname[:-6]}"), "application/xhtml+xml", spine=True, toc=fname[:-6])
    done(b, "hand-unicode-names.epub", "non-ASCII file names with spaces, percent-encoded hrefs")

    # A deep package folder whose pages sit beside it, reached with "../".
    b = Book(opf_path="OPS/content/package/book.opf", version="2.0", title="Deep Folders", author="Wren Hollis")
    b.nav = False
    b.add("../../images/cover.png", png(300, 450, (90, 90, 20)), "image/png", ident="cover-img")
    b.extra_meta = '<meta name="cover" content="cover-img"/>'
    for n in range(1, 6):
        b.add(f"../../text/part/ch{n}.xhtml", chapter_page(n), "application/xhtml+xml", spine=True, toc=chapter_title(n))
    done(b, "hand-deep-folders.epub", "package in OPS/content/package/, pages reached with ../../")

    # EPUB 3 with a navigation document only: no NCX.
    b = Book(title="Navigation Only", author="Pim Okafor")
    b.ncx = False
    standard_chapters(b, 5)
    done(b, "hand-nav-only.epub", "EPUB 3, nav document only, no NCX")

    # One page twice in the spine.
    b = Book(version="2.0", title="Twice Told", author="Hale Dunmore")
    b.nav = False
    standard_chapters(b, 5)
    b.spine.insert(3, b.spine[1])
    done(b, "hand-spine-twice.epub", "one page listed twice in the spine")

    # Several chapters in one page, the table of contents pointing at fragments.
    b = Book(title="Fragments in One Page", author="Nell Arden")
    body = []
    for n in range(1, 7):
        body.append(f'<h2 id="c{n}">{esc(chapter_title(n))}</h2>')
        body += [f"<p>{sentence(n, p)}</p>" for p in range(1, 4)]
    b.add("text/all.xhtml", xhtml("All chapters", "\n".join(body)), "application/xhtml+xml", spine=True)
    b.toc = [(chapter_title(n), f"text/all.xhtml#c{n}") for n in range(1, 7)]
    done(b, "hand-fragments-one-page.epub", "six chapters in one page, TOC with #fragments")

    # Pages in a prefixed XHTML namespace, an entity-free CDATA style and a BOM.
    b = Book(version="2.0", title="Prefixed Markup", author="Ivo Strand")
    b.nav = False
    for n in range(1, 6):
        paras = "\n".join(f"<h:p>{sentence(n, p)}</h:p>" for p in range(1, 4))
        page = ("\ufeff<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                f'<h:html xmlns:h="http://www.w3.org/1999/xhtml"><h:head><h:title>{chapter_title(n)}</h:title>'
                f"<h:style type=\"text/css\"><![CDATA[ p > b {{ color: red; }} ]]></h:style></h:head>\n"
                f"<h:body><h:h1>{chapter_title(n)}</h:h1>\n{paras}\n</h:body></h:html>\n")
        b.add(f"text/ch{n}.xhtml", page, "application/xhtml+xml", spine=True, toc=chapter_title(n))
    done(b, "hand-prefixed-xhtml.epub", "XHTML in a prefixed namespace, BOM, CDATA")

    # Two chapters only: with two free chapters nothing is left to lock.
    b = Book(title="Two Short Pieces", author="Cora Linde")
    standard_chapters(b, 2)
    done(b, "hand-two-chapters.epub", "two chapters: all free with K=2")

    # No cover at all, EPUB 2, guide entries only.
    b = Book(version="2.0", title="Plain Without Cover", author="Bram Osei")
    b.nav = False
    standard_chapters(b, 6)
    done(b, "hand-no-cover.epub", "EPUB 2 without any cover")

    # The container sits in a sub-folder, not at the root: a reader must refuse the book.
    b = Book(opf_path="book/OEBPS/content.opf", title="Misplaced Container", author="Nobody")
    b.container_at = "book/META-INF/container.xml"
    standard_chapters(b, 4)
    done(b, "hand-no-root-container.epub", "container.xml only in book/META-INF/", expect="refuse")

    with open(os.path.join(out, "handmade.tsv"), "w", encoding="utf-8") as f:
        for name, note, expect in made:
            f.write(f"{name}\thand-made\t{expect}\t{note}\n")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("sources", "handmade"):
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(sys.argv[2], exist_ok=True)
    if sys.argv[1] == "sources":
        make_sources(sys.argv[2])
    else:
        handmade(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
