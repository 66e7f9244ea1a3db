#!/usr/bin/env python3
"""Locks every book of a corpus with vellstream-cli and checks the result with independent readers.

usage: check-corpus.py BUILD_DIR CORPUS_DIR [K] [--strict] [--jobs N] [--only TEXT] [--keep DIR]

For each book: inspect --json; lock with K free chapters (default 2; --allow-all-free when K is at
least the chapter count); then
  zip        python's zipfile opens the locked book, CRCs hold, mimetype first and stored,
             non-ASCII names carry flag bit 0x800
  manifest   ebooks.xml decrypts under MD5(SHA1(ContentId)) and holds a 32-digit ContentKey
  rights     META-INF/rights.xml lists every XHTML page of the spine, names only files in the book
  decrypt    every ciphertext="1" file decrypts (openssl or python cryptography) to the original
             entry's bytes; a page without an original (a split page) decrypts to well-formed XML,
             and its free half is well-formed too; nothing before chapter K+1 is encrypted
  meta       calibre's ebook-meta reads the same title and author as inspect, in the original and
             in the locked book
  text       calibre's text conversion of the locked book (encrypted pages emptied) holds the last
             paragraph of chapter K and not the first paragraph of the first chapter past K that
             the lock did not report readable
  cover      the book's own cover image (from its package) is byte for byte in the locked book, and
             inspect's "cover" names it
  coverSrc   inspect's "coverSource" is "added" or "none" exactly when the book has no cover of its own
  fonts      obfuscated fonts (IDPF, Adobe) are unchanged and still de-obfuscate to a font
  epubcheck  no error in the locked book that the original did not have, apart from errors in
             the encrypted pages and links into them
  files      every entry of the original is still in the locked book, and none but the pages and
             the package documents (OPF, NCX, nav, container) changed
  fields     inspect's newer fields (toc, coverSource, chapterList) are consistent with the book
Fields an older build does not print are reported as n/a.
The table shows each book with its failures; the exit status is 0 unless the script itself broke,
or 1 with --strict when any check failed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
import traceback
import xml.etree.ElementTree as ET
import zipfile

# The helper modules sit beside this script; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_book import (CHECKS, EPUBCHECK_JAR, HAVE_CRYPTOGRAPHY, IDPF_FONT, NA, Chapters,  # noqa: E402
                         Package, aes_decrypt, have, local, readable_chapters, run, short, well_formed)
from corpus_readers import ReaderChecks  # noqa: E402


# ---------------------------------------------------------------- the checker


class Result:
    def __init__(self, name, origin, expect):
        self.name = name
        self.origin = origin
        self.expect = expect
        self.status = {c: NA for c in CHECKS}
        self.why = {}
        self.info = {}

    def ok(self, check, note=""):
        if self.status[check] != "FAIL":
            self.status[check] = "ok"
        if note:
            self.why.setdefault(check, note)

    def fail(self, check, why):
        prev = self.why.get(check) if self.status[check] == "FAIL" else None
        self.status[check] = "FAIL"
        self.why[check] = prev + "; " + why if prev and prev != why else why

    def na(self, check, why):
        if self.status[check] == NA:
            self.why[check] = why

    def failed(self):
        return [c for c in CHECKS if self.status[c] == "FAIL"]


class Checker(ReaderChecks):
    def __init__(self, build, corpus, k, keep):
        self.cli = os.path.join(build, "bin", "vellstream-cli")
        if not os.access(self.cli, os.X_OK):
            self.cli = os.path.join(build, "vellstream-cli")
        self.corpus = corpus
        self.k = k
        self.keep = keep
        self.has_calibre = have("ebook-convert") and have("ebook-meta")
        self.has_epubcheck = os.path.exists(EPUBCHECK_JAR) and have("java")
        self.has_openssl = have("openssl")
        code, out, err = run([self.cli, "help", "lock"], timeout=60)
        self.allow_all_free = "--allow-all-free" in (out + err)

    def env(self, home):
        e = dict(os.environ)
        e["XDG_DATA_HOME"] = os.path.join(home, "data")
        e["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        e["QT_QPA_PLATFORM"] = "offscreen"
        e.pop("DISPLAY", None)
        return e

    def check(self, name, origin, expect):
        r = Result(name, origin, expect)
        home = tempfile.mkdtemp(prefix="vell-corpus-")
        try:
            self._check(r, os.path.join(self.corpus, name), home)
        except Exception:
            r.fail("inspect" if r.status["inspect"] == NA else "lock", "checker broke: " +
                   traceback.format_exc().strip().splitlines()[-1])
            r.info["traceback"] = traceback.format_exc()
        finally:
            if self.keep:
                dest = os.path.join(self.keep, name)
                shutil.rmtree(dest, ignore_errors=True)
                shutil.copytree(home, dest, symlinks=True)
            shutil.rmtree(home, ignore_errors=True)
        return r

    # -------------------------------------------------------- one book

    def _check(self, r, book, home):
        env = self.env(home)
        code, out, err = run([self.cli, "inspect", "--json", book], env=env, timeout=600)
        try:
            record = json.loads(out)[0]
        except (ValueError, IndexError, KeyError):
            r.fail("inspect", f"exit {code}, no JSON record: {short(err, 80)}")
            return
        if r.expect == "refuse":
            self._check_refused(r, book, record, env)
            return
        if not record.get("ok"):
            r.fail("inspect", short(record.get("error", f"exit {code}"), 90))
            return
        r.ok("inspect")
        titles = record.get("chapters") or []
        n = len(titles)
        r.info.update(chapters=n, toc=record.get("toc", NA), coverSource=record.get("coverSource", NA))
        orig = Package(book)
        if orig.error:
            r.fail("inspect", f"the original cannot be read independently: {orig.error}")
            return
        self._check_fields(r, record, orig)

        # Lock.
        k = self.k
        cmd = [self.cli, "lock", "--user-id", "7", "--name", "Corpus", "--price", "1",
               "--presentations", "0", "--book", book, "--free", str(k), "--json"]
        all_free = k >= n
        if all_free:
            if self.allow_all_free:
                self._check_all_free_refused(r, cmd, env)
                cmd.append("--allow-all-free")
        code, out, err = run(cmd, env=env, timeout=1200)
        try:
            lock = json.loads(out.strip().splitlines()[-1]) if out.strip() else {}
        except ValueError:
            lock = {}
        if code != 0 or "folder" not in lock:
            why = lock.get("error") or short(err, 90) or f"exit {code}"
            r.fail("lock", f"exit {code}: {short(why, 100)}")
            return
        entry = (lock.get("books") or [{}])[0]
        for key in ("readable", "readableUnchosen", "unseparable", "encrypted"):
            r.info[key] = entry.get(key, NA)
        folder = lock["folder"]
        locked_path = os.path.join(folder, entry.get("file", ""))
        if not entry.get("file") or not os.path.isfile(locked_path):
            r.fail("lock", f"no locked book in {folder}")
            return
        r.ok("lock")

        key = self._check_manifest(r, folder, lock.get("contentId", ""))
        orig_mimetype = orig.read("mimetype") if "mimetype" in orig.names else None
        if not self._check_zip(r, locked_path, orig_mimetype):
            return
        locked = Package(locked_path)
        if locked.error:
            r.fail("zip", f"the locked package cannot be read: {locked.error}")
            return
        rights = self._check_rights(r, locked)
        encrypted = {p for p, c in rights.items() if c == "1"}
        chapters = Chapters(orig, record)
        r.info["chapterSource"] = chapters.source
        self._check_decrypt(r, orig, locked, rights, key, chapters, k, entry)
        self._check_files(r, orig, locked, rights)
        self._check_cover(r, orig, locked, record)
        self._check_fonts(r, orig, locked)
        self._check_meta(r, book, locked_path, record, env)
        self._check_text(r, locked, locked_path, encrypted, chapters, k, n, entry, home, env)
        self._check_epubcheck(r, book, locked_path, encrypted, home)

    def _check_refused(self, r, book, record, env):
        if record.get("ok"):
            r.fail("inspect", "a book that must be refused was read")
        else:
            r.ok("inspect", "refused: " + short(record.get("error", ""), 60))
        cmd = [self.cli, "lock", "--user-id", "7", "--name", "Refused", "--price", "1", "--presentations", "0",
               "--book", book, "--free", str(self.k), "--json"]
        code, out, err = run(cmd, env=env, timeout=600)
        books = os.path.join(env["XDG_DATA_HOME"], "vellstream", "books")
        left = os.listdir(books) if os.path.isdir(books) else []
        if code == 0:
            r.fail("lock", "lock went through for a book that must be refused")
        elif left:
            r.fail("lock", f"refused, but left {left[0]} in the data folder")
        else:
            r.ok("lock", "refused, nothing left behind")

    def _check_all_free_refused(self, r, cmd, env):
        code, out, err = run(cmd, env=env, timeout=600)
        if code != 0:
            r.why.setdefault("lock", "every chapter free: refused without --allow-all-free, locked with it")
        if code == 0:
            r.fail("lock", "with every chapter free the lock went through without --allow-all-free")
            books = os.path.join(env["XDG_DATA_HOME"], "vellstream", "books")
            shutil.rmtree(books, ignore_errors=True)

    def _check_fields(self, r, record, orig):
        missing = [f for f in ("toc", "coverSource", "chapterList") if f not in record]
        if missing:
            r.na("fields", "inspect has no " + ", ".join(missing))
            return
        problems = []
        cl = record.get("chapterList") or []
        titles = record.get("chapters") or []
        if len(cl) != len(titles):
            problems.append(f"chapterList has {len(cl)} entries, chapters {len(titles)}")
        elif any(c.get("title") != t for c, t in zip(cl, titles)):
            problems.append("chapterList titles differ from chapters")
        for c in cl:
            if c.get("page") not in orig.names:
                problems.append(f"chapterList page '{short(str(c.get('page')), 40)}' is not in the book")
                break
        toc = record.get("toc")
        if toc == "ncx" and not orig.ncx:
            problems.append("toc says ncx but the book has none")
        if toc == "nav" and not orig.nav:
            problems.append("toc says nav but the book has none")
        if toc not in ("ncx", "nav", "spine"):
            problems.append(f"toc '{toc}' is none of ncx, nav, spine")
        if record.get("coverSource") not in ("cover-image", "meta", "properties", "added", "none"):
            problems.append(f"coverSource '{record.get('coverSource')}' unknown")
        if problems:
            r.fail("fields", "; ".join(problems))
        else:
            r.ok("fields")

    def _check_manifest(self, r, folder, content_id):
        path = os.path.join(folder, "ebooks.xml")
        if not os.path.isfile(path):
            r.fail("manifest", "no ebooks.xml")
            return None
        data = open(path, "rb").read()
        cid = content_id or os.path.basename(folder.rstrip("/"))
        key = hashlib.md5(hashlib.sha1(cid.encode()).digest()).hexdigest()
        try:
            plain = aes_decrypt(key, data)
        except ValueError as e:
            r.fail("manifest", f"does not decrypt under MD5(SHA1(ContentId)): {e}")
            return None
        ok, why = well_formed(plain)
        if not ok:
            r.fail("manifest", f"decrypted manifest is not XML: {why}")
            return None
        root = ET.fromstring(plain)
        ck = (root.findtext(".//ContentKey") or "").strip()
        if not re.fullmatch(r"[0-9A-Fa-f]{32}", ck):
            r.fail("manifest", f"ContentKey '{short(ck, 40)}' is not 32 hex digits")
            return None
        if (root.findtext(".//ContentId") or "").strip() != cid:
            r.fail("manifest", "ContentId in the manifest differs from the folder's")
        r.ok("manifest")
        return ck

    def _check_zip(self, r, path, orig_mimetype):
        try:
            z = zipfile.ZipFile(path)
        except (zipfile.BadZipFile, OSError) as e:
            r.fail("zip", f"zipfile cannot open it: {e}")
            return False
        problems = []
        infos = z.infolist()
        if not infos or infos[0].filename != "mimetype":
            problems.append("mimetype is not the first entry")
        elif infos[0].compress_type != zipfile.ZIP_STORED:
            problems.append("mimetype is compressed")
        elif z.read("mimetype") != b"application/epub+zip":
            held = z.read("mimetype")
            if orig_mimetype is not None and held == orig_mimetype:
                r.why.setdefault("zip", f"mimetype holds {held[:30]!r} as in the original")
            else:
                problems.append("mimetype holds " + repr(held[:30]))
        elif infos[0].extra:
            problems.append("mimetype has an extra field")
        bad = z.testzip()
        if bad:
            problems.append(f"CRC error in {bad}")
        names = [i.filename for i in infos]
        if len(names) != len(set(names)):
            problems.append("duplicate entry names")
        unflagged = [i.filename for i in infos if not i.filename.isascii() and not i.flag_bits & 0x800]
        if unflagged:
            problems.append(f"{len(unflagged)} non-ASCII names without flag 0x800 (e.g. {short(unflagged[0], 30)})")
        if problems:
            r.fail("zip", "; ".join(problems))
        else:
            r.ok("zip")
        return True

    def _check_rights(self, r, locked):
        if "META-INF/rights.xml" not in locked.names:
            r.fail("rights", "no META-INF/rights.xml")
            return {}
        try:
            root = ET.fromstring(locked.read("META-INF/rights.xml"))
        except ET.ParseError as e:
            r.fail("rights", f"rights.xml is not XML: {e}")
            return {}
        rights = {}
        problems = []
        for el in root.iter():
            if local(el.tag) != "file":
                continue
            path = (el.text or "").strip()
            flag = el.get("ciphertext")
            if flag not in ("0", "1"):
                problems.append(f"ciphertext='{flag}' for {short(path, 30)}")
            if path not in locked.names:
                problems.append(f"lists {short(path, 40)}, not in the book")
            rights[path] = flag
        pages = [p for p in dict.fromkeys(locked.spine) if locked.media.get(p, "").endswith("xhtml+xml")
                 or p.endswith((".xhtml", ".html", ".htm"))]
        unlisted = [p for p in pages if p not in rights]
        if unlisted:
            problems.append(f"{len(unlisted)} spine pages not listed (e.g. {short(unlisted[0], 40)})")
        r.info["encryptedFiles"] = sum(1 for v in rights.values() if v == "1")
        if problems:
            r.fail("rights", "; ".join(problems[:3]))
        else:
            r.ok("rights")
        return rights

    def _check_decrypt(self, r, orig, locked, rights, key, chapters, k, entry):
        enc = [p for p, c in rights.items() if c == "1" and p in locked.names]
        if key is None:
            r.na("decrypt", "no content key")
            return
        if not HAVE_CRYPTOGRAPHY and not self.has_openssl:
            r.na("decrypt", "neither openssl nor python cryptography")
            return
        problems = []
        split_pages = 0
        for path in enc:
            try:
                plain = aes_decrypt(key, locked.read(path))
            except ValueError as e:
                problems.append(f"{short(path, 40)}: {e}")
                continue
            if path in orig.names:
                if plain != orig.read(path):
                    problems.append(f"{short(path, 40)} decrypts to other bytes than the original's")
            else:
                split_pages += 1
                ok, why = well_formed(plain)
                if not ok:
                    problems.append(f"split page {short(path, 40)} is not well-formed: {why}")
        # The free half of a split page, and any free page the lock rewrote, must still be XML.
        for path, flag in rights.items():
            if flag == "0" and path in locked.names and path in orig.names:
                data = locked.read(path)
                if data != orig.read(path):
                    ok, why = well_formed(data)
                    if not ok:
                        problems.append(f"rewritten free page {short(path, 40)} is not well-formed: {why}")
        # Pages before chapter K+1 belong to free chapters and stay readable.
        if chapters.starts and k < len(chapters.starts):
            first_locked = chapters.starts[k][0]
            early = [p for p in dict.fromkeys(orig.spine[:first_locked]) if rights.get(p) == "1"]
            if early:
                problems.append(f"{short(early[0], 40)} comes before chapter {k + 1} but is encrypted")
            # A page that only chapters past K cover, none of them reported readable, is encrypted.
            readable = readable_chapters(entry, k, len(chapters.starts))
            clear = []
            for i in range(first_locked + 1, len(orig.spine)):
                covering = [c for c in range(1, len(chapters.starts) + 1)
                            if chapters.starts[c - 1][0] <= i and chapters.end_of(c) > (i, 0)]
                page = orig.spine[i]
                if page in orig.spine[:first_locked]:
                    continue  # a free page listed again later in the spine
                if covering and not set(covering) & readable and rights.get(page) == "0":
                    clear.append((page, covering[0]))
            if clear:
                problems.append(f"{len(clear)} pages of locked chapters left in clear (e.g. {short(clear[0][0], 40)}, "
                                f"chapter {clear[0][1]})")
        if isinstance(entry.get("encrypted"), int) and entry["encrypted"] != len(enc):
            problems.append(f"lock reports {entry['encrypted']} encrypted files, rights.xml {len(enc)}")
        if split_pages:
            r.info["splitPages"] = split_pages
        if problems:
            r.fail("decrypt", "; ".join(problems[:3]) + (f" (+{len(problems) - 3} more)" if len(problems) > 3 else ""))
        else:
            r.ok("decrypt", f"{len(enc)} files")

    def _check_files(self, r, orig, locked, rights):
        lost = sorted(n for n in orig.names - locked.names if not n.endswith("/"))
        rewritable = set(rights) | {"META-INF/container.xml", orig.opf_path, orig.ncx, orig.nav,
                                    locked.opf_path, locked.ncx, locked.nav}
        # A split page moves ids to a new file, and every page that links to them is rewritten.
        split = any(name not in orig.names for name in rights)
        pages = (".xhtml", ".html", ".htm")
        changed = sorted(n for n in orig.names & locked.names
                         if n not in rewritable and not (split and n.lower().endswith(pages))
                         and not n.endswith("/") and orig.read(n) != locked.read(n))
        problems = []
        if lost:
            problems.append(f"{len(lost)} entries of the original are missing (e.g. {short(lost[0], 40)})")
        if changed:
            problems.append(f"{len(changed)} files other than pages changed (e.g. {short(changed[0], 40)})")
        if problems:
            r.fail("files", "; ".join(problems))
        else:
            r.ok("files")

    def _check_cover(self, r, orig, locked, record):
        source = record.get("coverSource")
        if not orig.cover:
            r.na("cover", "the book has no cover of its own")
            if source is None:
                r.na("coverSrc", "inspect has no coverSource")
            elif source not in ("none", "added"):
                r.fail("coverSrc", f"the book has no cover of its own, inspect says coverSource '{source}' "
                                   f"(cover '{short(record.get('cover', ''), 30)}')")
            else:
                r.ok("coverSrc")
            return
        if orig.cover not in orig.names:
            r.na("cover", f"the book names {short(orig.cover, 40)} as its cover, which is not in it")
            if source is not None:
                r.ok("coverSrc", f"coverSource '{source}' for a cover missing from the book")
            return
        problems = []
        if orig.cover not in locked.names:
            problems.append(f"{short(orig.cover, 40)} is gone from the locked book")
        elif locked.read(orig.cover) != orig.read(orig.cover):
            problems.append(f"{short(orig.cover, 40)} changed in the locked book")
        if source is not None and record.get("cover") != orig.cover:
            problems.append(f"inspect's cover '{short(record.get('cover', ''), 30)}' is not the book's "
                            f"'{short(orig.cover, 30)}'")
        if problems:
            r.fail("cover", "; ".join(problems))
        else:
            r.ok("cover")
        if source is None:
            r.na("coverSrc", "inspect has no coverSource")
        elif source == "none":
            r.fail("coverSrc", f"inspect says coverSource none, the book has {short(orig.cover, 40)}")
        else:
            r.ok("coverSrc")

    def _check_fonts(self, r, orig, locked):
        if not orig.obfuscated:
            r.na("fonts", "no obfuscated fonts")
            return
        problems = []
        if "META-INF/encryption.xml" not in locked.names:
            problems.append("META-INF/encryption.xml is gone")
        for path, alg in orig.obfuscated.items():
            if path not in orig.names:
                continue
            if path not in locked.names:
                problems.append(f"{short(path, 40)} is gone")
                continue
            data = locked.read(path)
            if data != orig.read(path):
                problems.append(f"{short(path, 40)} changed")
            if locked.obfuscated.get(path) != alg:
                problems.append(f"encryption.xml no longer names {short(path, 40)}")
            if alg == IDPF_FONT:
                key = hashlib.sha1("".join(locked.ident.split()).encode()).digest()
                n, head = 1040, 20
            else:
                try:
                    key = bytes.fromhex(re.sub(r"^urn:uuid:", "", locked.ident).replace("-", ""))
                except ValueError:
                    key = b""
                n, head = 1024, 16
            if len(key) != head:
                problems.append("the locked identifier yields no font key")
                continue
            clear = bytes(b ^ key[i % head] for i, b in enumerate(data[:n]))
            if clear[:4] not in (b"\x00\x01\x00\x00", b"OTTO", b"true", b"wOFF", b"wOF2", b"ttcf"):
                problems.append(f"{short(path, 40)} no longer de-obfuscates to a font (identifier changed?)")
        if problems:
            r.fail("fonts", "; ".join(problems[:3]))
        else:
            r.ok("fonts", f"{len(orig.obfuscated)} fonts")


# ---------------------------------------------------------------- the report


def corpus_list(corpus):
    tsv = os.path.join(corpus, "corpus.tsv")
    books = []
    if os.path.exists(tsv):
        for line in open(tsv, encoding="utf-8"):
            parts = line.rstrip("\n").split("\t")
            if parts and parts[0] and os.path.exists(os.path.join(corpus, parts[0])):
                books.append((parts[0], parts[1] if len(parts) > 1 else "", parts[2] if len(parts) > 2 else "ok"))
    listed = {b[0] for b in books}
    for name in sorted(os.listdir(corpus)):
        if name.endswith(".epub") and name not in listed:
            books.append((name, "unlisted", "refuse" if "refuse" in name else "ok"))
    return books


def fmt(v):
    if isinstance(v, list):
        return ",".join(str(x) for x in v) if v else "-"
    return str(v)


def report(results, k, verbose=False):
    head = ["book", "ch", "toc", "cover", "readable", "unchosen", "unsep", "enc", "result"]
    rows = []
    for r in results:
        failed = r.failed()
        rows.append([r.name[:38], fmt(r.info.get("chapters", "-")), fmt(r.info.get("toc", NA)),
                     fmt(r.info.get("coverSource", NA)), fmt(r.info.get("readable", NA)),
                     fmt(r.info.get("readableUnchosen", NA))[:12], fmt(r.info.get("unseparable", NA)),
                     fmt(r.info.get("encrypted", r.info.get("encryptedFiles", "-"))),
                     "ok" if not failed else "FAIL: " + ",".join(failed)])
    widths = [max(len(head[i]), *(len(row[i]) for row in rows)) if rows else len(head[i]) for i in range(len(head))]
    line = lambda cells: "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
    print(f"Corpus check, K={k} free chapters: {len(results)} books")
    print(line(head))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))
    print()
    print("Failures:")
    any_failure = False
    for r in results:
        for c in r.failed():
            any_failure = True
            print(f"  {r.name}: {c}: {r.why.get(c, '')}")
    if not any_failure:
        print("  none")
    if verbose:
        print()
        print("Notes:")
        for r in results:
            for c in CHECKS:
                if r.status[c] != "FAIL" and r.why.get(c):
                    print(f"  {r.name}: {c} {r.status[c]}: {r.why[c]}")
            if r.info.get("splitPages"):
                print(f"  {r.name}: {r.info['splitPages']} split pages checked for well-formedness")
            if r.info.get("chapterSource") and r.info["chapterSource"] != "chapterList":
                print(f"  {r.name}: chapter starts from the book's {r.info['chapterSource']}")
    print()
    print("Checks (ok / FAIL / n/a):")
    for c in CHECKS:
        counts = [sum(1 for r in results if r.status[c] == s) for s in ("ok", "FAIL", NA)]
        reasons = sorted({r.why.get(c, "") for r in results if r.status[c] == NA} - {""})
        extra = f"   n/a: {short('; '.join(reasons), 90)}" if reasons else ""
        print(f"  {c:10s} {counts[0]:3d} / {counts[1]:3d} / {counts[2]:3d}{extra}")
    bad = sum(1 for r in results if r.failed())
    print()
    print(f"Totals: {len(results)} books, {len(results) - bad} passed, {bad} failed")
    return bad


def main(argv):
    ap = argparse.ArgumentParser(description="Locks a corpus of EPUBs and checks the results.")
    ap.add_argument("build", metavar="BUILD_DIR")
    ap.add_argument("corpus", metavar="CORPUS_DIR")
    ap.add_argument("k", metavar="K", nargs="?", type=int, default=2, help="free chapters (default 2)")
    ap.add_argument("--strict", action="store_true", help="exit 1 when any check fails")
    ap.add_argument("--jobs", type=int, default=4, help="books checked at once (default 4)")
    ap.add_argument("--only", help="check only the books whose file name holds this text")
    ap.add_argument("--verbose", action="store_true", help="also list the notes of the checks that passed")
    ap.add_argument("--keep", help="keep each book's app folder and work files below this folder")
    a = ap.parse_args(argv)
    keep = os.path.abspath(a.keep) if a.keep else None
    if keep:
        os.makedirs(keep, exist_ok=True)
    checker = Checker(a.build, a.corpus, a.k, keep)
    if not os.access(checker.cli, os.X_OK):
        print(f"no vellstream-cli in {a.build}", file=sys.stderr)
        return 2
    books = [b for b in corpus_list(a.corpus) if not a.only or a.only in b[0]]
    if not books:
        print(f"no books in {a.corpus}", file=sys.stderr)
        return 2
    tools = [f"calibre {'yes' if checker.has_calibre else 'no'}", f"epubcheck {'yes' if checker.has_epubcheck else 'no'}",
             "decrypt with " + ("python cryptography" if HAVE_CRYPTOGRAPHY else "openssl" if checker.has_openssl else "nothing"),
             f"--allow-all-free {'yes' if checker.allow_all_free else 'no'}"]
    print(f"Build: {checker.cli}")
    print("Tools: " + ", ".join(tools), flush=True)
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = [pool.submit(checker.check, *b) for b in books]
        for b, f in zip(books, futures):
            res = f.result()
            print(f"  checked {b[0]}: {'ok' if not res.failed() else 'FAIL ' + ','.join(res.failed())}",
                  file=sys.stderr, flush=True)
            results.append(res)
    print()
    bad = report(results, a.k, a.verbose)
    return 1 if a.strict and bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
