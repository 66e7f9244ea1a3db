"""Reads EPUBs independently of the client: package, spine, cover, fonts, chapters and paragraphs.

Used by check-corpus.py; only the standard library (and python cryptography or openssl for AES).
"""
import html.parser
import posixpath
import re
import shutil
import subprocess
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives import padding as crypto_padding
    HAVE_CRYPTOGRAPHY = True
except Exception:  # an older or missing package: openssl does the work
    HAVE_CRYPTOGRAPHY = False

CHECKS = ["inspect", "lock", "zip", "manifest", "rights", "decrypt", "meta", "text", "cover", "coverSrc",
          "fonts", "epubcheck", "files", "fields"]
NA = "n/a"
EPUBCHECK_JAR = "/usr/share/java/epubcheck.jar"
TIMEOUT = 900

NS = {
    "opf": "http://www.idpf.org/2007/opf",
    "dc": "http://purl.org/dc/elements/1.1/",
    "ncx": "http://www.daisy.org/z3986/2005/ncx/",
    "xhtml": "http://www.w3.org/1999/xhtml",
    "epub": "http://www.idpf.org/2007/ops",
    "container": "urn:oasis:names:tc:opendocument:xmlns:container",
    "enc": "http://www.w3.org/2001/04/xmlenc#",
}
IDPF_FONT = "http://www.idpf.org/2008/embedding"
ADOBE_FONT = "http://ns.adobe.com/pdf/enc#RC"
EMPTY_PAGE = (b'<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
              b"<head><title></title></head><body></body></html>\n")


# ---------------------------------------------------------------- small helpers


def run(cmd, timeout=TIMEOUT, env=None, input_bytes=None):
    """Runs a command; returns (exit code, stdout text, stderr text). A timeout is exit code -9."""
    try:
        p = subprocess.run(cmd, input=input_bytes, stdin=None if input_bytes is not None else subprocess.DEVNULL,
                           capture_output=True, timeout=timeout, env=env)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -9, "", f"timed out after {timeout} s"
    except OSError as e:
        return -1, "", str(e)


def have(tool):
    return shutil.which(tool) is not None


def local(tag):
    return tag.rsplit("}", 1)[-1].split(":")[-1] if isinstance(tag, str) else ""


def words(text):
    """Text reduced to its words, so that line breaks, quotes and markup cannot hide a match."""
    return " ".join(re.findall(r"\w+", text.casefold()))


def short(text, n=60):
    text = " ".join(text.split())
    return text if len(text) <= n else text[: n - 3] + "..."


def decode_markup(data):
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", "replace")
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16", "replace")
    m = re.match(rb"<\?xml[^>]*encoding=[\"']([A-Za-z0-9_.-]+)", data)
    enc = m.group(1).decode() if m else "utf-8"
    try:
        return data.decode(enc, "replace")
    except LookupError:
        return data.decode("utf-8", "replace")


def readable_chapters(entry, k, n):
    """The 1-based chapters a reader can read: the K free ones and those the lock reports readable."""
    readable = set(range(1, min(k, n) + 1))
    unchosen = entry.get("readableUnchosen")
    if isinstance(unchosen, list):
        readable |= {int(c) for c in unchosen if str(c).isdigit()}
    elif isinstance(entry.get("readable"), int):
        readable |= set(range(1, entry["readable"] + 1))
    return readable


def entry_name(info):
    """An entry's name as its writer meant it: UTF-8 bytes without the flag read back as UTF-8."""
    name = info.filename
    if not info.flag_bits & 0x800 and not name.isascii():
        try:
            return name.encode("cp437").decode("utf-8")
        except (UnicodeEncodeError, UnicodeDecodeError):
            pass
    return name


def well_formed(data):
    try:
        ET.fromstring(data)
        return True, ""
    except ET.ParseError as e:
        return False, str(e)


def aes_decrypt(key_hex, data):
    """AES-128-CBC with PKCS#7 padding; the IV is the first 16 bytes. Returns bytes or raises ValueError."""
    if len(data) < 32 or len(data) % 16:
        raise ValueError(f"{len(data)} bytes is no IV plus whole blocks")
    iv, body = data[:16], data[16:]
    if HAVE_CRYPTOGRAPHY:
        d = Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.CBC(iv)).decryptor()
        padded = d.update(body) + d.finalize()
        u = crypto_padding.PKCS7(128).unpadder()
        try:
            return u.update(padded) + u.finalize()
        except ValueError:
            raise ValueError("bad padding (wrong key?)")
    p = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv", iv.hex()],
                       input=body, capture_output=True)
    if p.returncode != 0:
        lines = p.stderr.decode("utf-8", "replace").strip().splitlines()
        raise ValueError("openssl: " + (lines[0] if lines else "bad decrypt (wrong key?)"))
    return p.stdout


# ---------------------------------------------------------------- reading a book independently


class Package:
    """The parts of an EPUB's package that the checks need, read with zipfile and ElementTree."""

    def __init__(self, path):
        self.zip = zipfile.ZipFile(path)
        self.entries = {}
        for info in self.zip.infolist():
            self.entries.setdefault(entry_name(info), info)
        self.names = set(self.entries)
        self.opf_path = None
        self.ident = ""
        self.spine = []       # archive paths of spine pages, in order (repeats kept)
        self.media = {}       # archive path -> media type
        self.cover = None     # archive path of the book's own cover image
        self.ncx = None
        self.nav = None
        self.obfuscated = {}  # archive path -> algorithm
        self.version = ""
        self.error = ""
        try:
            self._read()
        except Exception as e:  # a broken package is reported by the checks that need it
            self.error = f"{type(e).__name__}: {e}"

    def read(self, name):
        return self.zip.read(self.entries[name])

    def _read(self):
        root = ET.fromstring(self.read("META-INF/container.xml"))
        rf = root.find(".//container:rootfile", NS)
        self.opf_path = rf.get("full-path")
        opf = ET.fromstring(self.read(self.opf_path))
        self.version = opf.get("version", "")
        base = posixpath.dirname(self.opf_path)

        def resolve(href, rel_base=base):
            href = urllib.parse.unquote(href.split("#")[0])
            return posixpath.normpath(posixpath.join(rel_base, href)) if rel_base else posixpath.normpath(href)

        uid = opf.get("unique-identifier")
        for el in opf.iter():
            if local(el.tag) == "identifier" and (el.get("id") == uid or not self.ident):
                self.ident = (el.text or "").strip()
                if el.get("id") == uid:
                    break
        items = {}
        cover_id = None
        for el in opf.iter():
            name = local(el.tag)
            if name == "item":
                path = resolve(el.get("href", ""))
                items[el.get("id")] = path
                self.media[path] = el.get("media-type", "")
                props = (el.get("properties") or "").split()
                if "cover-image" in props:
                    self.cover = path
                if "nav" in props:
                    self.nav = path
                if el.get("media-type") == "application/x-dtbncx+xml":
                    self.ncx = path
            elif name == "meta" and el.get("name") == "cover":
                cover_id = el.get("content")
        for el in opf.iter():
            if local(el.tag) == "itemref" and el.get("idref") in items:
                self.spine.append(items[el.get("idref")])
        if not self.cover and cover_id:
            if cover_id in items and self.media.get(items[cover_id], "").startswith("image/"):
                self.cover = items[cover_id]
            else:
                # Some tools name the image's href in the cover meta instead of its id.
                path = resolve(cover_id)
                if path in self.names and self.media.get(path, "").startswith("image/"):
                    self.cover = path
        if not self.cover:
            for el in opf.iter():
                if local(el.tag) == "reference" and el.get("type") == "cover":
                    page = resolve(el.get("href", ""))
                    self.cover = self._first_image(page)
                    break
        if "META-INF/encryption.xml" in self.names:
            enc = ET.fromstring(self.read("META-INF/encryption.xml"))
            for data in enc.iter():
                if local(data.tag) != "EncryptedData":
                    continue
                alg = ref = None
                for el in data.iter():
                    if local(el.tag) == "EncryptionMethod":
                        alg = el.get("Algorithm")
                    elif local(el.tag) == "CipherReference":
                        ref = urllib.parse.unquote(el.get("URI", ""))
                if alg in (IDPF_FONT, ADOBE_FONT) and ref:
                    self.obfuscated[posixpath.normpath(ref)] = alg

    def _first_image(self, page):
        if page not in self.names:
            return None
        text = decode_markup(self.read(page))
        m = re.search(r"<(?:\w+:)?(?:img|image)\b[^>]*?(?:src|xlink:href|href)\s*=\s*[\"']([^\"']+)", text)
        if not m:
            return None
        path = posixpath.normpath(posixpath.join(posixpath.dirname(page), urllib.parse.unquote(m.group(1))))
        return path if path in self.names else None

    def own_toc(self):
        """The book's table of contents, flattened, as (title, archive path, fragment); nav first."""
        out = []
        if self.nav and self.nav in self.names:
            root = ET.fromstring(self.read(self.nav))
            for nav in root.iter():
                if local(nav.tag) == "nav" and nav.get(f"{{{NS['epub']}}}type", "") == "toc":
                    for a in nav.iter():
                        if local(a.tag) == "a" and a.get("href"):
                            out.append(("".join(a.itertext()).strip(),) + self._target(self.nav, a.get("href")))
                    break
        if not out and self.ncx and self.ncx in self.names:
            root = ET.fromstring(self.read(self.ncx))
            for np in root.iter(f"{{{NS['ncx']}}}navPoint"):
                label = np.find("ncx:navLabel/ncx:text", NS)
                content = np.find("ncx:content", NS)
                if content is not None:
                    out.append(((label.text or "").strip() if label is not None else "",)
                               + self._target(self.ncx, content.get("src", "")))
        return out

    def _target(self, doc, href):
        page, _, frag = href.partition("#")
        path = posixpath.normpath(posixpath.join(posixpath.dirname(doc), urllib.parse.unquote(page)))
        return path, urllib.parse.unquote(frag)


BLOCKS = {"p", "div", "li", "dd", "dt", "blockquote", "td", "th", "pre", "figcaption", "aside", "section"}


class PageItems(html.parser.HTMLParser):
    """Element ids and paragraphs of one page, with their character offsets, in document order.

    A paragraph is the text a block holds directly (a <p>, or a <div> or list item with running
    text, as calibre writes FB2 paragraphs); headings are titles, not paragraphs."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.text = text
        self.line_starts = [0]
        for m in re.finditer("\n", text):
            self.line_starts.append(m.end())
        self.items = []   # ("id", value, offset) | ("p", text, offset)
        self.blocks = []  # [tag, text parts, offset]
        self.skip = 0
        try:
            self.feed(text)
            self.close()
        except Exception:
            pass
        while self.blocks:
            self._close_block()
        self.items.sort(key=lambda item: item[2])

    def char_at(self):
        line, col = self.getpos()
        return self.line_starts[line - 1] + col if line - 1 < len(self.line_starts) else len(self.text)

    def _ids(self, attrs):
        for k, v in attrs:
            if k in ("id", "xml:id", "name") and v:
                self.items.append(("id", v, self.char_at()))

    def handle_starttag(self, tag, attrs):
        name = tag.split(":")[-1]
        self._ids(attrs)
        if name in ("script", "style", "head", "title"):
            self.skip += 1
        elif name in BLOCKS:
            if name == "p" and self.blocks and self.blocks[-1][0] == "p":
                self._close_block()  # an unclosed <p> ends where the next begins
            self.blocks.append([name, [], self.char_at()])

    def handle_startendtag(self, tag, attrs):
        self._ids(attrs)

    def handle_endtag(self, tag):
        name = tag.split(":")[-1]
        if name in ("script", "style", "head", "title"):
            self.skip = max(0, self.skip - 1)
        elif name in BLOCKS and any(b[0] == name for b in self.blocks):
            while self.blocks and self.blocks[-1][0] != name:
                self._close_block()
            self._close_block()

    def handle_data(self, data):
        if self.blocks and not self.skip:
            self.blocks[-1][1].append(data)

    def _close_block(self):
        name, parts, at = self.blocks.pop()
        text = " ".join("".join(parts).split())
        if len(re.findall(r"\w", text)) >= 12:
            self.items.append(("p", text, at))


class Chapters:
    """Where chapters start, from inspect's chapterList or, failing that, from the book's own TOC."""

    def __init__(self, pkg, record):
        self.pkg = pkg
        self.source = NA
        self.starts = []  # (spine index, char offset) per chapter
        self.error = ""
        self.pages = {}
        self.spine = pkg.spine
        titles = record.get("chapters") or []
        if isinstance(record.get("chapterList"), list) and record["chapterList"]:
            self.source = "chapterList"
            self._from_list(record["chapterList"])
        else:
            self.source = "own toc"
            self._from_own_toc(titles)

    def page(self, path):
        if path not in self.pages:
            data = self.pkg.read(path) if path in self.pkg.names else b""
            text = decode_markup(data)
            self.pages[path] = (text, PageItems(text).items)
        return self.pages[path]

    def _position(self, path, fragment, byte_offset, after_index):
        if path not in self.spine:
            raise LookupError(f"page {path} is not in the spine")
        index = next((i for i in range(max(after_index, 0), len(self.spine)) if self.spine[i] == path),
                     self.spine.index(path))
        text, items = self.page(path)
        if fragment:
            for kind, value, at in items:
                if kind == "id" and value == fragment:
                    return index, at
            raise LookupError(f"no id '{fragment}' in {path}")
        if byte_offset:
            raw = text.encode("utf-8")
            return index, len(raw[:byte_offset].decode("utf-8", "ignore"))
        return index, 0

    def _from_list(self, entries):
        last = 0
        for e in entries:
            start = e.get("start") or {}
            try:
                pos = self._position(e.get("page", ""), e.get("fragment") or "", int(start.get("offset") or 0), last)
            except (LookupError, ValueError) as err:
                self.error = f"chapter '{short(e.get('title', ''), 30)}': {err}"
                self.starts = []
                return
            self.starts.append(pos)
            last = pos[0]

    def _from_own_toc(self, titles):
        toc = self.pkg.own_toc()
        norm = [words(t) for t in titles]
        picked = []
        j = 0
        for want in norm:
            while j < len(toc) and words(toc[j][0]) != want:
                j += 1
            if j == len(toc):
                self.error = "inspect's chapters do not match the book's own table of contents"
                return
            picked.append(toc[j])
            j += 1
        last = 0
        for title, path, frag in picked:
            try:
                pos = self._position(path, frag, 0, last)
            except LookupError as err:
                self.error = str(err)
                return
            self.starts.append(pos)
            last = pos[0]

    def _walk(self, begin, end):
        """Paragraphs between two (spine index, offset) positions, in order."""
        out = []
        for i in range(begin[0], min(end[0], len(self.spine) - 1) + 1):
            _, items = self.page(self.spine[i])
            lo = begin[1] if i == begin[0] else 0
            hi = end[1] if i == end[0] else float("inf")
            out += [v for k, v, at in items if k == "p" and lo <= at < hi]
        return out

    def end_of(self, k):
        """Where chapter k (1-based) ends: the start of the next chapter or the end of the book."""
        if k < len(self.starts):
            return self.starts[k]
        return (len(self.spine) - 1, float("inf"))

    def paragraphs(self, k):
        """The paragraphs of chapter k (1-based), in order."""
        return self._walk(self.starts[k - 1], self.end_of(k))

    def all_paragraph_words(self):
        out = []
        for path in dict.fromkeys(self.spine):
            out += [words(v) for k, v, _ in self.page(path)[1] if k == "p"]
        return out
