"""The checks that read the locked book with other programs: calibre's ebook-meta and text
conversion, and epubcheck. A mixin of check-corpus.py's Checker, which supplies has_calibre and
has_epubcheck."""
import json
import os
import posixpath
import re
import zipfile

from corpus_book import EMPTY_PAGE, EPUBCHECK_JAR, TIMEOUT, readable_chapters, run, short, words


class ReaderChecks:
    def _ebook_meta(self, path, env):
        code, out, err = run(["ebook-meta", path], env=env, timeout=300)
        if code != 0:
            return None
        title = author = ""
        for line in out.splitlines():
            m = re.match(r"(Title|Author\(s\))\s*:\s*(.*)", line)
            if m and m.group(1) == "Title":
                title = m.group(2).strip()
            elif m:
                author = m.group(2).strip()
        return title, author

    @staticmethod
    def _names(author):
        author = re.sub(r"\[[^\]]*\]", "", author)
        parts = re.split(r"\s*(?:&|;|,|\band\b|、)\s*", author)
        return sorted(words(p) for p in parts if words(p))

    def _check_meta(self, r, book, locked_path, record, env):
        if not self.has_calibre:
            r.na("meta", "calibre is not installed")
            return
        mo = self._ebook_meta(book, env)
        ml = self._ebook_meta(locked_path, env)
        if mo is None or ml is None:
            r.fail("meta", "ebook-meta cannot read the " + ("original" if mo is None else "locked book"))
            return
        problems = []
        title, author = record.get("title", ""), record.get("author", "")
        if words(mo[0]) != words(title):
            problems.append(f"title: calibre '{short(mo[0], 30)}', inspect '{short(title, 30)}'")
        calibre_names = self._names(mo[1])
        first = self._names(re.split(r"\s&\s", mo[1])[0])
        if calibre_names == self._names(author) or (calibre_names == ["unknown"] and not author.strip()):
            pass
        elif first == self._names(author):
            r.why.setdefault("meta", f"inspect names the first of {len(calibre_names)} authors")
        else:
            problems.append(f"author: calibre '{short(mo[1], 30)}', inspect '{short(author, 30)}'")
        if ml != mo:
            problems.append(f"calibre reads the locked book as '{short(ml[0], 25)}' / '{short(ml[1], 25)}'")
        if problems:
            r.fail("meta", "; ".join(problems))
        else:
            r.ok("meta")

    def _check_text(self, r, locked, locked_path, encrypted, chapters, k, n, entry, home, env):
        if not self.has_calibre:
            r.na("text", "calibre is not installed")
            return
        if chapters.error or not chapters.starts:
            r.na("text", f"no chapter starts ({chapters.source}): {chapters.error or 'none'}")
            return
        if k < 1 or n < 1:
            r.na("text", "no free chapter")
            return
        readable = readable_chapters(entry, k, n)
        # Chapter K's last paragraph, or that of the nearest free chapter before it that has one;
        # the first paragraph of the first chapter past K that is not readable and has one.
        present, present_at = None, min(k, n)
        for c in range(min(k, n), 0, -1):
            paras = chapters.paragraphs(c)
            present, present_at = (paras[-1] if paras else None), c
            if present:
                break
        # A paragraph that the book holds twice (a repeated notice, a quote) proves nothing: the
        # chapter's first paragraph that appears once is taken instead.
        everywhere = chapters.all_paragraph_words()
        joined = "\n".join(everywhere)
        target = absent = None
        skipped = 0
        for c in range(k + 1, n + 1):
            if c in readable:
                continue
            target = c
            for i, p in enumerate(chapters.paragraphs(c)):
                if joined.count(words(p)) == 1:
                    absent, skipped = p, i
                    break
            if absent:
                break
        if present is None and absent is None:
            r.na("text", f"no paragraphs found around chapter {k}")
            return
        # The copy a reader without the key sees: every encrypted page emptied.
        copy = os.path.join(home, "emptied.epub")
        with zipfile.ZipFile(locked_path) as src, zipfile.ZipFile(copy, "w") as dst:
            for info in src.infolist():
                data = EMPTY_PAGE if info.filename in encrypted else src.read(info)
                dst.writestr(info, data)
        txt = os.path.join(home, "emptied.txt")
        code, out, err = run(["ebook-convert", copy, txt], env=env, timeout=TIMEOUT)
        if code != 0 or not os.path.exists(txt):
            r.fail("text", f"ebook-convert failed on the emptied locked book: {short(err.strip()[-200:], 90)}")
            return
        text = words(open(txt, encoding="utf-8", errors="replace").read())
        problems = []
        notes = []
        if present is None:
            notes.append(f"chapters 1..{k} have no paragraph")
        elif words(present) not in text:
            problems.append(f"last paragraph of chapter {present_at} missing: '{short(present, 50)}'")
        elif present_at != k:
            notes.append(f"chapter {k} has no paragraph, chapter {present_at}'s checked")
        if target is None:
            notes.append("every chapter past K is readable")
        elif absent is None:
            notes.append(f"no chapter past {k} that is not readable has a paragraph of its own")
        elif words(absent) in text:
            problems.append(f"{'first' if not skipped else f'paragraph {skipped + 1} (the first unique)'} "
                            f"paragraph of chapter {target} readable: '{short(absent, 50)}'")
        elif skipped:
            notes.append(f"chapter {target}'s first {skipped} paragraphs repeat elsewhere; paragraph {skipped + 1} checked")
        past = sorted(c for c in readable if c > k)
        if past:
            notes.append("reported readable past K: " + ",".join(map(str, past)))
        if problems:
            r.fail("text", "; ".join(problems))
        elif present is None and (target is None or absent is None):
            r.na("text", "; ".join(notes))
        else:
            r.ok("text", "; ".join(notes))

    def _epubcheck(self, path):
        code, out, err = run(["java", "-jar", EPUBCHECK_JAR, path, "--json", "-"], timeout=TIMEOUT)
        m = re.search(r"^\{", out, re.M)
        if not m:
            return None
        start = m.start()
        try:
            doc = json.loads(out[start:])
        except ValueError:
            return None
        found = set()
        for m in doc.get("messages", []):
            if m.get("severity") not in ("ERROR", "FATAL"):
                continue
            paths = [loc.get("path") or "" for loc in m.get("locations") or []
                     if not (loc.get("path") or "").startswith("There are ")] or [""]
            for p in paths:
                # A message about the whole book names the file checked, which differs between
                # the original and the locked book.
                found.add((m.get("ID"), "" if p.endswith(".epub") else p, m.get("message", "")))
        return found

    def _check_epubcheck(self, r, book, locked_path, encrypted, home):
        if not self.has_epubcheck:
            r.na("epubcheck", "epubcheck is not installed")
            return
        before = self._epubcheck(book)
        after = self._epubcheck(locked_path)
        if before is None or after is None:
            r.fail("epubcheck", "epubcheck gave no JSON report for the " + ("original" if before is None else "locked book"))
            return
        before_loose = {(i, p) for i, p, _ in before}
        enc_names = set(encrypted) | {posixpath.basename(e) for e in encrypted}
        new = []
        for ident, path, message in sorted(after - before):
            if (ident, path) in before_loose:
                continue
            if path in encrypted:
                continue  # the encrypted page itself
            if any(e in message for e in enc_names):
                continue  # a link into an encrypted page
            if ident in ("RSC-012",) and encrypted:
                continue  # fragment ids that now sit inside encrypted pages
            new.append((ident, path, message))
        if new:
            i, p, m = new[0]
            where = "" if p.endswith(".epub") or not p else f" {short(p, 30)}"
            r.fail("epubcheck", f"{len(new)} new errors, e.g. {i}{where}: {short(m, 80)}")
        else:
            r.ok("epubcheck", f"{len(before)} errors before, none new")
