"""What the crash tests share: the books they lock, the keys and formats of the client's files,
and the checks of a data root and of an app file at the service.

As a command:
  crashlib.py make-inputs FOLDER            books book0..3.epub and picture.png for a lock
  crashlib.py check-root ROOT PASSPHRASE [--app CID]
      checks the data root ROOT (the store opens with the key of PASSPHRASE and passes its
      integrity check, every row has a complete folder, every folder a row, no partial files);
      prints one problem a line and, with --app, whether that app is absent, complete or
      incomplete. Exit status 0 when sound, 1 otherwise.
"""

import collections
import hashlib
import io
import os
import random
import struct
import subprocess
import sys
import urllib.parse
import zipfile
import zlib

STEP_TIMEOUT = 60
_verified = {}  # (path, size, mtime) -> what zip_problem said


# Inputs: books and the app picture.

def make_epub(path, title, seed, chapters=5, chapter_bytes=600_000):
    """An EPUB 2 book whose chapters are text of random hexadecimal words (it packs to about
    half its size, so locking and uploading it take measurable time)."""
    rnd = random.Random(seed)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" '
                   'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                   '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>')
        items, spine, nav = [], [], []
        for i in range(1, chapters + 1):
            paras, n = [], 0
            while n < chapter_bytes:
                p = " ".join("%08x" % rnd.getrandbits(32) for _ in range(40))
                paras.append("<p>%s</p>" % p)
                n += len(p) + 7
            z.writestr("OEBPS/ch%d.xhtml" % i,
                       '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
                       '<head><title>Chapter %d</title></head><body><h1>Chapter %d</h1>%s</body></html>'
                       % (i, i, "".join(paras)))
            items.append('<item id="ch%d" href="ch%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i))
            spine.append('<itemref idref="ch%d"/>' % i)
            nav.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>Chapter %d</text></navLabel>'
                       '<content src="ch%d.xhtml"/></navPoint>' % (i, i, i, i))
        z.writestr("OEBPS/content.opf",
                   '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" '
                   'version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   '<dc:title>%s</dc:title><dc:creator>Crash Harness</dc:creator>'
                   '<dc:identifier id="id">urn:uuid:%08x</dc:identifier><dc:language>en</dc:language></metadata>'
                   '<manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>%s</manifest>'
                   '<spine toc="ncx">%s</spine></package>' % (title, seed, "".join(items), "".join(spine)))
        z.writestr("OEBPS/toc.ncx",
                   '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
                   'version="2005-1"><head><meta name="dtb:uid" content="urn:uuid:%08x"/></head>'
                   '<docTitle><text>%s</text></docTitle><navMap>%s</navMap></ncx>' % (seed, title, "".join(nav)))


def make_png(path, width=72, height=72):
    """A small RGB gradient PNG, written with zlib."""
    rows = b"".join(b"\x00" + b"".join(bytes((x * 3 % 256, y * 3 % 256, 160)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Keys and decoding.

def store_key_hex(passphrase):
    """The local store's key as the client derives it: MD5(SHA-1(pass phrase)) followed by the
    MD5 of that. SQLCipher takes these bytes as its pass phrase (PRAGMA hexkey)."""
    first = hashlib.md5(hashlib.sha1(passphrase.encode()).digest()).digest()
    return (first + hashlib.md5(first).digest()).hex()


def decrypt_manifest(data, content_id):
    """ebooks.xml: a 16-byte IV, then AES-128-CBC under MD5(SHA-1(ContentId)). Returns the
    text, or None when it does not decrypt."""
    if len(data) < 32 or len(data) % 16:
        return None
    key = hashlib.md5(hashlib.sha1(content_id.encode()).digest()).hexdigest()
    r = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key, "-iv", data[:16].hex()],
                       input=data[16:], capture_output=True, timeout=STEP_TIMEOUT)
    if r.returncode != 0:
        return None
    try:
        return r.stdout.decode("utf-8")
    except UnicodeDecodeError:
        return None


def manifest_fields(text):
    """Name, ContentId, ContentKey, Picture and the books (path, picture) of a manifest."""
    import xml.etree.ElementTree as ET
    try:
        root = ET.fromstring(text.encode("utf-8"))
    except ET.ParseError:
        return None
    if root.tag != "Content":
        return None
    books = [(b.findtext("path") or "", b.findtext("picture") or "") for b in root.iter("book")]
    return {"name": root.findtext("Name") or "", "cid": root.findtext("ContentId") or "",
            "key": root.findtext("ContentKey") or "", "picture": root.findtext("Picture") or "",
            "books": books}


def zip_problem(source):
    """Why a ZIP archive (path or bytes) does not open or fails its CRCs; None when sound."""
    try:
        with zipfile.ZipFile(io.BytesIO(source) if isinstance(source, bytes) else source) as z:
            bad = z.testzip()
            return None if bad is None else "CRC fails for entry %s" % bad
    except (zipfile.BadZipFile, OSError, EOFError, ValueError, NotImplementedError) as e:
        return "does not open as ZIP (%s)" % e


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tsv_records(path):
    """The development service's tab-separated records with %-escaped fields."""
    try:
        with open(path, encoding="utf-8") as f:
            return [[urllib.parse.unquote(x) for x in line.rstrip("\n").split("\t")] for line in f if line.strip()]
    except FileNotFoundError:
        return []


# The local store.

def read_store(root, passphrase):
    """(problem, rows): the store's rows as dicts, or the reason it cannot be read."""
    db = os.path.join(root, "data", "temp.db")
    if not os.path.exists(db):
        return None, []
    sql = ("PRAGMA hexkey='%s';\nPRAGMA integrity_check;\nselect 'ROW', id, hex(ContentId), hex(Name), "
           "hex(path), hex(ContentKey), hex(UserId), hex(Picture) from vellstream;\n" % store_key_hex(passphrase))
    try:
        r = subprocess.run(["sqlcipher", "-batch", db], input=sql, capture_output=True, text=True,
                           timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "sqlcipher timed out on the store", []
    lines = r.stdout.splitlines()
    if not lines or lines[0].strip() != "ok":
        return "the store fails its integrity check or does not open with its key: %s" % (
            (r.stdout + r.stderr).strip()[:300] or "no output"), []
    if r.returncode != 0 and "no such table" not in r.stderr:
        return "the store cannot be read: %s" % r.stderr.strip()[:300], []
    rows = []
    for line in lines[1:]:
        parts = line.split("|")
        if len(parts) != 8 or parts[0] != "ROW":
            continue
        dec = [bytes.fromhex(x).decode("utf-8", "replace") for x in parts[2:]]
        rows.append(dict(id=int(parts[1]), cid=dec[0], name=dec[1], path=dec[2], key=dec[3], uid=dec[4],
                         picture=dec[5]))
    return None, rows

def delete_store_row(root, passphrase, row_id):
    """Removes one row (the harness clears a fault it has reported)."""
    db = os.path.join(root, "data", "temp.db")
    sql = "PRAGMA hexkey='%s';\ndelete from vellstream where id=%d;\n" % (store_key_hex(passphrase), row_id)
    subprocess.run(["sqlcipher", "-batch", db], input=sql, capture_output=True, text=True, timeout=STEP_TIMEOUT)


# App folders and app files.

def folder_problems(folder, cid, row=None):
    """Why an app folder is not a complete app; an empty list when it is."""
    problems = []
    manifest = os.path.join(folder, "ebooks.xml")
    if not os.path.isdir(folder):
        return ["folder missing"]
    if not os.path.isfile(manifest):
        return ["no ebooks.xml"]
    text = decrypt_manifest(open(manifest, "rb").read(), cid)
    fields = manifest_fields(text) if text is not None else None
    if fields is None:
        return ["ebooks.xml (%d bytes) does not decrypt or parse" % os.path.getsize(manifest)]
    if fields["cid"] != cid:
        problems.append("ebooks.xml names ContentId %s" % fields["cid"])
    if row is not None and (fields["name"] != row["name"] or fields["key"] != row["key"]):
        problems.append("ebooks.xml name or key differs from the store's row")
    wanted = {"ebooks.xml", fields["picture"]}
    for book, picture in fields["books"]:
        wanted.update((book, picture))
        path = os.path.join(folder, book)
        if not os.path.isfile(path):
            problems.append("book %s missing" % book)
            continue
        bad = cached_zip_problem(path)
        if bad:
            problems.append("book %s %s" % (book, bad))
    books = {b for b, _ in fields["books"]}
    for name in sorted(wanted - {""}):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            if name not in books:  # a missing book is told above
                problems.append("%s missing" % name)
        elif os.path.getsize(path) == 0:
            problems.append("%s is empty" % name)
    for name in sorted(os.listdir(folder)):
        if name in wanted or name == "uploadRequest.xml":
            continue
        path = os.path.join(folder, name)
        if name == cid + ".zip":
            bad = zip_problem(path)
            if bad:
                problems.append("its upload archive %s %s" % (name, bad))
            continue
        problems.append("stray file %s (%d bytes)" % (name, os.path.getsize(path) if os.path.isfile(path) else -1))
    return problems

def cached_zip_problem(path):
    """zip_problem, remembered for a file that has not changed since."""
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if key not in _verified:
        _verified[key] = zip_problem(path)
    return _verified[key]

def archive_problems(path, cid):
    """Why an app file at the service is not exactly the app: ZIP, CRCs, manifest, entries."""
    bad = zip_problem(path)
    if bad:
        return [bad]
    problems = []
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        if "ebooks.xml" not in names:
            return ["no ebooks.xml inside"]
        text = decrypt_manifest(z.read("ebooks.xml"), cid)
        fields = manifest_fields(text) if text is not None else None
        if fields is None or fields["cid"] != cid:
            return ["its ebooks.xml does not decrypt to this app"]
        wanted = {"ebooks.xml", fields["picture"]} | {x for pair in fields["books"] for x in pair}
        for book, _ in fields["books"]:
            if book not in names:
                problems.append("book %s missing" % book)
            else:
                inner = zip_problem(z.read(book))
                if inner:
                    problems.append("book %s %s" % (book, inner))
        extra = [n for n in names if n not in wanted]
        if extra:
            problems.append("entries that are not the app's: %s" % ", ".join(extra[:5]))
        dup = [n for n, c in collections.Counter(names).items() if c > 1]
        if dup:
            problems.append("entries twice: %s" % ", ".join(dup[:5]))
    return problems


def check_root_files(root, rows):
    """Issues (kind, detail) of the files of a data root whose store holds ROWS, and the paths
    a caller clearing them would remove (rows to drop are given as rows)."""
    issues, removals, drops = [], [], []
    books = os.path.join(root, "books")
    for cid, n in collections.Counter(r["cid"] for r in rows).items():
        if n > 1:
            issues.append(("duplicate row", "%s recorded %d times" % (cid, n)))
    for row in rows:
        folder = row["path"].rstrip("/")
        if os.path.dirname(folder) != books or os.path.basename(folder) != row["cid"]:
            issues.append(("row with a foreign folder", "%s -> %s" % (row["cid"], row["path"])))
            continue
        if not os.path.isdir(folder):
            issues.append(("row without folder", row["cid"]))
            drops.append(row)
            continue
        problems = folder_problems(folder, row["cid"], row)
        if problems:
            issues.append(("row with incomplete folder", "%s: %s" % (row["cid"], "; ".join(problems[:4]))))
            drops.append(row)
    recorded = {r["cid"] for r in rows}
    for name in sorted(os.listdir(books)) if os.path.isdir(books) else []:
        path = os.path.join(books, name)
        if os.path.isdir(path) and not os.path.islink(path):
            if name in recorded:
                continue
            complete = not folder_problems(path, name)
            size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)
            issues.append(("folder without row", "books/%s (%s, %.1f MB)"
                           % (name, "a complete app" if complete else "incomplete", size / 1e6)))
        else:
            issues.append(("leftover", "books/%s (%d bytes)" % (name, os.path.getsize(path))))
        removals.append(path)
    for folder, _, files in os.walk(root):
        if any(folder == g or folder.startswith(g + os.sep) for g in removals):
            continue  # told as a whole
        for f in files:
            if f.endswith(".part") or f.endswith(".tmp"):
                path = os.path.join(folder, f)
                if path not in removals:
                    issues.append(("leftover", os.path.relpath(path, root)))
                    removals.append(path)
    tmp = os.path.join(root, "tmp")
    for name in sorted(os.listdir(tmp)) if os.path.isdir(tmp) else []:
        issues.append(("leftover", "tmp/" + name))
        removals.append(os.path.join(tmp, name))
    return issues, removals, drops


def make_inputs(folder, seed=1):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(4):
        path = os.path.join(folder, "book%d.epub" % i)
        make_epub(path, "Crash Book %d" % i, seed=seed * 10 + i)
        paths.append(path)
    make_png(os.path.join(folder, "picture.png"))
    return paths


def main(argv):
    if len(argv) >= 2 and argv[0] == "make-inputs":
        make_inputs(argv[1])
        return 0
    if len(argv) >= 3 and argv[0] == "check-root":
        root, passphrase = argv[1], argv[2]
        app = argv[4] if len(argv) >= 5 and argv[3] == "--app" else None
        problem, rows = read_store(root, passphrase)
        issues = [("store damaged", problem)] if problem else check_root_files(root, rows)[0]
        for kind, detail in issues:
            print("%s: %s" % (kind, detail))
        if app:
            folder = os.path.join(root, "books", app)
            held = any(r["cid"] == app for r in rows)
            if not held and not os.path.exists(folder):
                print("app %s: absent" % app)
            elif held and not folder_problems(folder, app):
                print("app %s: complete" % app)
            else:
                print("app %s: incomplete (%s)" % (app, "; ".join(folder_problems(folder, app)) or "no row"))
        return 1 if issues else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
