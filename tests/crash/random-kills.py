#!/usr/bin/env python3
"""Kills vellstream-cli at random moments and checks that nothing is lost or left behind.

Every round picks an operation (lock, publish through an upload budget that cuts the
connection, download over an existing file, merchant update, deletion of a published app,
register, login), runs it on one data root against a development service of its own and sends
SIGKILL at a moment drawn uniformly over the operation's usual duration (measured by a first run
that is not killed). Then a fresh start (`vellstream-cli paths`, which clears up after earlier
runs) and the checks:

  - the local store opens with its key and passes PRAGMA integrity_check;
  - every row has a complete folder (manifest that decrypts and names the row's app, every book
    and picture it lists present, not empty, books readable ZIPs) and every folder has a row;
  - no leftovers: partial archives, files beside the app folders, the data root's tmp/, the
    programs' folders below TMPDIR, download temporaries;
  - at the service every accepted archive opens, its CRCs hold, it holds exactly the app's files,
    no app is listed twice, no build failed, and no app recorded here was lost;
  - the operation's own outcome: a download is the old or the complete new file, merchant values
    are one whole set, a command that reported success did what it said.

A problem is reported once, in the round it appeared, then cleared away so that later rounds are
judged on their own. At the end every app still held here is published without a kill and each
must then be at the service exactly once. Prints a table of operations, kills and failures;
exit status 1 on any failure, 2 when the harness itself cannot run.

Usage: tests/crash/random-kills.py BUILD_DIR [--rounds N] [--seed S] [--keep] [--verbose]
Needs python3, sqlcipher (the command-line shell, Debian package sqlcipher) and openssl.
"""

import argparse
import collections
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crashlib import (archive_problems, check_root_files, delete_store_row, make_inputs, read_store,  # noqa: E402
                      sha256, tsv_records)

STEP_TIMEOUT = 60  # seconds any one program may take before it counts as hung
PUBLISH_TIMEOUT = 120  # a publish through a cut connection retries every second
PASSPHRASE = "crash-harness-store"
PASSWORD = "kill-2026-pass"
OPERATIONS = ["lock", "publish", "download", "merchant", "delete", "register", "login"]


class HarnessError(Exception):
    """The harness itself cannot go on (a tool missing, the service gone)."""


# ---------------------------------------------------------------------------------------------

class Harness:
    def __init__(self, build, rounds, seed, keep, verbose):
        self.bin = os.path.join(build, "bin")
        self.cli = os.path.join(self.bin, "vellstream-cli")
        self.service_bin = os.path.join(self.bin, "vellstream-devservice")
        self.rounds = rounds
        self.seed = seed
        self.rnd = random.Random(seed)
        self.keep = keep
        self.verbose = verbose
        self.work = tempfile.mkdtemp(prefix="vell-kills.")
        self.service = None
        self.durations = {}                     # operation -> seconds of its unkilled run
        self.stats = collections.OrderedDict((op, collections.Counter()) for op in OPERATIONS + ["final"])
        self.reasons = collections.defaultdict(collections.Counter)
        self.failures = []                      # (round, operation, moment, text)
        self.known = {}                         # ContentId -> app name, every app recorded here
        self.deleted = set()                    # ContentIds deleted at the service on purpose
        self.written_off = set()                # ContentIds a reported fault already lost
        self.verified = {}                      # (path, size, mtime) of service archives checked
        self.log_seen = 0                       # bytes of the service log already read
        self.app_counter = 0
        self.merchant_sets = {}
        self.merchant_now = None
        self.accounts = []                      # (name, user id) registered here
        self.old_download = None

    # --- processes -------------------------------------------------------------------------

    def env(self):
        e = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        e.update(HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_CONFIG_HOME=self.config_home,
                 XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.tmpdir, LC_ALL="C.UTF-8")
        if not os.path.isdir(os.path.join(self.bin, "Resource")):
            e["VELLSTREAM_RESOURCES"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                     "resources")
        return e

    def run(self, args, stdin=None, timeout=STEP_TIMEOUT):
        """Runs vellstream-cli ARGS to its end; a hang is killed and reported as status -9."""
        try:
            r = subprocess.run([self.cli] + args, input=stdin, capture_output=True, text=True,
                               env=self.env(), timeout=timeout)
            return r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired as e:
            return -9, e.stdout or "", "timed out after %d s" % timeout

    def run_killed(self, args, moment, stdin=None, timeout=STEP_TIMEOUT):
        """Starts vellstream-cli ARGS and sends SIGKILL to its process group MOMENT seconds
        later (None: never). Returns (killed, status, seconds, stdout, stderr)."""
        out = open(os.path.join(self.work, "op.out"), "w+")
        err = open(os.path.join(self.work, "op.err"), "w+")
        start = time.monotonic()
        p = subprocess.Popen([self.cli] + args, stdin=subprocess.PIPE, stdout=out, stderr=err, text=True,
                             env=self.env(), start_new_session=True)
        try:
            if stdin is not None:
                p.stdin.write(stdin)
            p.stdin.close()
        except BrokenPipeError:
            pass
        limit = moment if moment is not None else timeout
        killed = False
        try:
            p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            killed = True
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        text_out, text_err = out.read(), err.read()
        out.close()
        err.close()
        if killed and moment is None:
            return False, -9, seconds, text_out, text_err + "\ntimed out after %d s" % timeout
        return killed, p.returncode, seconds, text_out, text_err

    # --- the development service -------------------------------------------------------------

    def start_service(self):
        self.service_out = os.path.join(self.work, "service.out")
        self.service_log = os.path.join(self.work, "service.log")
        self.service = subprocess.Popen(
            [self.service_bin, "--port", "0", "--data", self.service_data, "--build-delay-ms", "200"],
            stdout=open(self.service_out, "w"), stderr=open(self.service_log, "w"), env=self.env(),
            start_new_session=True)
        deadline = time.monotonic() + 10
        text = ""
        while time.monotonic() < deadline:
            text = open(self.service_out).read()
            if "admin token:" in text:
                break
            if self.service.poll() is not None:
                break
            time.sleep(0.05)
        m = re.search(r"^listening on (127\.0\.0\.1:\d+)$", text, re.M)
        t = re.search(r"^admin token: ([0-9a-f]+)$", text, re.M)
        if not m or not t:
            raise HarnessError("the development service did not start:\n" + open(self.service_log).read())
        self.address, self.token = m.group(1), t.group(1)
        os.makedirs(os.path.join(self.config_home, "vellstream"), exist_ok=True)
        with open(os.path.join(self.config_home, "vellstream", "settings.ini"), "w") as f:
            f.write("service_base_url = http://%s/\ndatabase_passphrase = %s\nhttp_timeout_seconds = 15\n"
                    % (self.address, PASSPHRASE))

    def faults(self, **values):
        body = urllib.parse.urlencode(dict(token=self.token, **{k.replace("_", "-"): v for k, v in values.items()}))
        req = urllib.request.Request("http://%s/admin/faults" % self.address, data=body.encode(), method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            r.read()

    def check_service_alive(self):
        if self.service.poll() is not None:
            raise HarnessError("the development service ended (status %s):\n%s"
                               % (self.service.returncode, open(self.service_log).read()[-3000:]))

    def wait_for_builds(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not tsv_records(os.path.join(self.service_data, "pending.tsv")):
                return True
            time.sleep(0.1)
        return False

    def service_apps(self):
        """apps.tsv: id, user id, ContentId, name, picture name, picture file, size, bought."""
        return tsv_records(os.path.join(self.service_data, "apps.tsv"))

    # --- the local store ---------------------------------------------------------------------

    def store_rows(self):
        return read_store(self.root, PASSPHRASE)

    def check_local(self, issues, repairs):
        problem, rows = self.store_rows()
        if problem:
            issues.append(("store damaged", problem))
            repairs.append(("reset store", None))
            return []
        for row in rows:
            self.known.setdefault(row["cid"], row["name"])
        found, removals, drops = check_root_files(self.root, rows)
        issues.extend(found)
        repairs.extend(("remove", path) for path in removals)
        repairs.extend(("drop row", row) for row in drops)
        for name in sorted(os.listdir(self.tmpdir)):
            if name.startswith("vellstream"):
                issues.append(("leftover", "$TMPDIR/" + name))
                repairs.append(("remove", os.path.join(self.tmpdir, name)))
        for name in sorted(os.listdir(self.downloads)):
            if name != "app.apk":
                issues.append(("download leftover", name))
                repairs.append(("remove", os.path.join(self.downloads, name)))
        return rows

    def check_service(self, issues):
        self.check_service_alive()
        if not self.wait_for_builds():
            issues.append(("service builds stuck", "pending.tsv not empty after 20 s"))
        apps = self.service_apps()
        at_service = collections.Counter(a[2] for a in apps if len(a) >= 3)
        for cid, n in at_service.items():
            if n > 1:
                issues.append(("published twice", "%s listed %d times" % (cid, n)))
        for a in apps:
            if len(a) < 7:
                issues.append(("service record damaged", repr(a)))
                continue
            path = os.path.join(self.service_data, "apps", a[0], "app.apk")
            if not os.path.isfile(path):
                issues.append(("service app file missing", "app %s (%s)" % (a[0], a[2])))
                continue
            st = os.stat(path)
            key = (path, st.st_size, st.st_mtime_ns)
            if key in self.verified:
                continue
            problems = archive_problems(path, a[2])
            self.verified[key] = problems
            if problems:
                issues.append(("corrupt app at service", "app %s (%s): %s" % (a[0], a[2], "; ".join(problems))))
        with open(self.service_log, "rb") as f:
            f.seek(self.log_seen)
            new = f.read().decode("utf-8", "replace")
            self.log_seen += len(new.encode("utf-8"))
        for line in new.splitlines():
            if re.search(r"build of \S+ failed", line):
                issues.append(("build failed at service", line.strip()[:300]))
        # Names are unique per app made here, so a name listed twice is an app published twice.
        status, out, err = self.run(["list", "--user-id", self.uid, "--json"])
        if status != 0:
            issues.append(("list fails", "status %d: %s" % (status, err.strip()[-200:])))
        else:
            names = collections.Counter(a["name"] for a in json.loads(out)["apps"])
            for name, n in names.items():
                if n > 1:
                    issues.append(("published twice", "%s in the list %d times" % (name, n)))
        return at_service

    def check_lost(self, issues, local, service):
        """Every app recorded here is still here, at the service, or deleted there on purpose."""
        for cid, name in self.known.items():
            if cid not in local and cid not in service and cid not in self.deleted and cid not in self.written_off:
                issues.append(("app lost", "%s (%s): neither here nor at the service" % (cid, name)))
                self.written_off.add(cid)

    def repair(self, repairs):
        for kind, what in repairs:
            if kind == "remove":
                if os.path.isdir(what) and not os.path.islink(what):
                    shutil.rmtree(what, ignore_errors=True)
                elif os.path.lexists(what):
                    os.unlink(what)
            elif kind == "drop row":
                delete_store_row(self.root, PASSPHRASE, what["id"])
                self.written_off.add(what["cid"])
                shutil.rmtree(what["path"].rstrip("/"), ignore_errors=True)
            elif kind == "reset store":
                data = os.path.join(self.root, "data")
                for name in os.listdir(data):
                    os.replace(os.path.join(data, name), os.path.join(self.work, "damaged-" + name))
                shutil.rmtree(os.path.join(self.root, "books"), ignore_errors=True)
                self.written_off.update(self.known)

    # --- operations --------------------------------------------------------------------------
    # Each prepare_* sets up what the operation needs (without kills) and returns the command,
    # its standard input, a time limit and a function judging the outcome after the fresh start.

    def lock_args(self, name):
        books = self.rnd.sample(self.books, self.rnd.choice([2, 3]))
        args = ["lock", "--user-id", self.uid, "--name", name, "--price", "3", "--presentations", "1",
                "--picture", self.picture]
        for b in books:
            args += ["--book", b, "--free", "1"]
        return args

    def new_app_name(self):
        self.app_counter += 1
        return "crash-app-%04d" % self.app_counter

    def lock_now(self):
        name = self.new_app_name()
        status, out, err = self.run(self.lock_args(name))
        m = re.search(r"^ContentId: (\S+)$", out, re.M)
        if status != 0 or not m:
            raise HarnessError("an unkilled lock failed (status %d): %s" % (status, err.strip()[-500:]))
        self.known[m.group(1)] = name
        return m.group(1)

    def publish_now(self, cid):
        self.faults(upload_budget=0)
        status, _, err = self.run(["publish", "--content-id", cid, "--max-attempts", "20"], timeout=PUBLISH_TIMEOUT)
        if status != 0:
            raise HarnessError("an unkilled publish of %s failed (status %d): %s" % (cid, status, err.strip()[-500:]))
        self.wait_for_builds()

    def local_cids(self):
        problem, rows = self.store_rows()
        return [] if problem else [r["cid"] for r in rows if os.path.isdir(r["path"])]

    def published(self):
        return [a for a in self.service_apps() if len(a) >= 7 and a[1] == self.uid]

    def ensure_published(self):
        apps = self.published()
        if not apps:
            self.publish_now(self.lock_now())
            apps = self.published()
        return apps

    def prepare_lock(self):
        name = self.new_app_name()

        def judge(status, out, issues, local, service):
            m = re.search(r"^ContentId: (\S+)$", out, re.M)
            if status == 0 and m:
                self.known[m.group(1)] = name
                if m.group(1) not in local:
                    issues.append(("reported success, not done", "lock printed %s but it is not held" % m.group(1)))
        return self.lock_args(name), None, STEP_TIMEOUT, judge

    def prepare_publish(self):
        local = self.local_cids()
        cid = self.rnd.choice(local) if local else self.lock_now()
        size = sum(os.path.getsize(os.path.join(self.root, "books", cid, f))
                   for f in os.listdir(os.path.join(self.root, "books", cid)))
        # Cut every upload body after about a third of the app, so it resumes two or three times.
        self.faults(upload_budget=max(256 * 1024, size // 3))

        def judge(status, out, issues, local, service):
            if status == 0 and (cid in local or service.get(cid, 0) != 1):
                issues.append(("reported success, not done",
                               "publish of %s: held here %s, at the service %d times"
                               % (cid, cid in local, service.get(cid, 0))))
            if cid in local and service.get(cid, 0):
                self.stats["publish"]["accepted, still held here"] += 1
        return ["publish", "--content-id", cid, "--max-attempts", "40"], None, PUBLISH_TIMEOUT, judge

    def prepare_download(self):
        app = self.rnd.choice(self.ensure_published())
        source = os.path.join(self.service_data, "apps", app[0], "app.apk")
        new = sha256(source)
        target = os.path.join(self.downloads, "app.apk")
        # The file the download replaces: the last one downloaded, or the publisher's own file.
        if not os.path.isfile(target) or sha256(target) == new:
            with open(target, "wb") as f:
                f.write(os.urandom(self.rnd.randint(1, 2048) * 1024))
        old = sha256(target)
        url = "http://%s/vell/download.do?ver=1.0.0&id=%s" % (self.address, app[0])

        def judge(status, out, issues, local, service):
            if not os.path.isfile(target):
                issues.append(("download lost the old file", "no file at the target"))
                return
            now = sha256(target)
            if now not in (old, new):
                issues.append(("download neither old nor new", "%d bytes, new is %d"
                               % (os.path.getsize(target), os.path.getsize(source))))
            elif status == 0 and now != new:
                issues.append(("reported success, not done", "download exited 0 but the file is the old one"))
        return ["download", "--url", url, "--to", target], None, STEP_TIMEOUT, judge

    def prepare_merchant(self):
        choice = "B" if self.merchant_now == "A" else "A"
        values, files = self.merchant_sets[choice]

        def judge(status, out, issues, local, service):
            s, got, err = self.run(["merchant", "get", "--user-id", self.uid, "--json", "--show-secrets"])
            if s != 0:
                issues.append(("merchant get fails", "status %d: %s" % (s, err.strip()[-200:])))
                return
            v = json.loads(got)["values"]
            stored = tuple(v[3:8]) if len(v) >= 8 else tuple(v)
            matches = [k for k, (vals, _) in self.merchant_sets.items() if stored == vals]
            if not matches:
                issues.append(("merchant values mixed", repr(stored)[:200]))
            else:
                self.merchant_now = matches[0]
                if status == 0 and matches[0] != choice:
                    issues.append(("reported success, not done", "merchant update exited 0, old values stored"))
        args = ["merchant", "update", "--user-id", self.uid, "--agent", values[0], "--partner", values[1],
                "--seller", values[2], "--private-key-file", files[0], "--public-key-file", files[1]]
        return args, None, STEP_TIMEOUT, judge

    def prepare_delete(self):
        apps = self.ensure_published()
        if len(apps) < 2:
            self.publish_now(self.lock_now())
            apps = self.published()
        app = self.rnd.choice(apps)
        url = "http://%s/vell/deleteapp.do?ver=1.0.0&id=%s&vellstreamun=%s" % (self.address, app[0], self.uid)

        def judge(status, out, issues, local, service):
            still = any(a[0] == app[0] for a in self.published())
            if not still:
                self.deleted.add(app[2])
            if status == 0 and still:
                issues.append(("reported success, not done", "delete exited 0, app %s still listed" % app[0]))
        return ["delete", "--url", url], None, STEP_TIMEOUT, judge

    def prepare_register(self):
        name = "crash-%d-%d@example.com" % (self.seed, len(self.accounts) + self.rnd.randint(0, 10 ** 9))

        def judge(status, out, issues, local, service):
            names = collections.Counter(r[1] for r in tsv_records(os.path.join(self.service_data, "accounts.tsv")))
            if names[name] > 1:
                issues.append(("account twice", name))
            s, got, _ = self.run(["login", "--user", name, "--json"], stdin=PASSWORD + "\n")
            signed_in = s == 0 and json.loads(got).get("status") == "0"
            if signed_in:
                self.accounts.append((name, json.loads(got).get("userId")))
            if status == 0 and not signed_in:
                issues.append(("reported success, not done", "register exited 0, login of %s fails" % name))
        return ["register", "--user", name, "--json"], PASSWORD + "\n", STEP_TIMEOUT, judge

    def prepare_login(self):
        def judge(status, out, issues, local, service):
            if status == 0 and json.loads(out or "{}").get("status") != "0":
                issues.append(("login", "exited 0 without status 0: %s" % out.strip()[:200]))
        return ["login", "--user", self.account, "--json"], PASSWORD + "\n", STEP_TIMEOUT, judge

    # --- rounds ------------------------------------------------------------------------------

    def pick_operation(self):
        held = len(self.local_cids())
        weights = {"lock": 3 if held < 4 else 1, "publish": 3 if held else 1, "download": 2, "merchant": 2,
                   "delete": 1 if len(self.published()) > 3 else 0.5, "register": 1, "login": 1}
        ops = list(weights)
        return self.rnd.choices(ops, [weights[o] for o in ops])[0]

    def fresh_start_and_check(self, issues):
        status, _, err = self.run(["paths"])
        if status != 0:
            issues.append(("fresh start fails", "paths: status %d: %s" % (status, err.strip()[-300:])))
        repairs = []
        rows = self.check_local(issues, repairs)
        local = {r["cid"] for r in rows if os.path.isdir(r["path"])}
        service = self.check_service(issues)
        return local, service, repairs

    def round(self, number, op):
        args, stdin, timeout, judge = getattr(self, "prepare_" + op)()
        measuring = op not in self.durations
        moment = None if measuring else self.rnd.uniform(0, self.durations[op])
        killed, status, seconds, out, err = self.run_killed(args, moment, stdin, timeout)
        issues = []
        stat = self.stats[op]
        if measuring:
            stat["unkilled"] += 1
            self.durations[op] = seconds
            if status != 0:
                issues.append(("unkilled run failed", "status %d: %s" % (status, err.strip()[-300:])))
        elif killed:
            stat["killed"] += 1
        else:
            stat["ended before the kill"] += 1
            if status not in (0,):
                issues.append(("failed without a kill", "status %d: %s" % (status, err.strip()[-300:])))
        local, service, repairs = self.fresh_start_and_check(issues)
        judge(status if not killed else None, out, issues, local, service)
        self.check_lost(issues, local, service)
        when = "unkilled (%.2f s)" % seconds if measuring else (
            "killed at %.3f s" % moment if killed else "ended at %.3f s (kill due %.3f s)" % (seconds, moment))
        self.record(number, op, when, issues)
        self.repair(repairs)

    def record(self, number, op, when, issues):
        if issues:
            self.stats[op]["failures"] += 1
            for kind, detail in issues:
                self.reasons[op][kind] += 1
                self.failures.append((number, op, when, "%s: %s" % (kind, detail)))
        if self.verbose or issues:
            print("round %3s %-9s %-34s %s" % (number, op, when, "ok" if not issues else
                                              "FAIL " + "; ".join("%s: %s" % i for i in issues)[:600]),
                  flush=True)

    def final(self):
        """Publishes every app still held here without a kill; then each app recorded here must
        be at the service exactly once (or deleted there on purpose) and nothing held here."""
        issues = []
        self.faults(upload_budget=0)
        for cid in self.local_cids():
            status, _, err = self.run(["publish", "--content-id", cid, "--max-attempts", "20"],
                                      timeout=PUBLISH_TIMEOUT)
            self.stats["final"]["unkilled"] += 1
            if status != 0:
                issues.append(("final publish failed", "%s: status %d: %s" % (cid, status, err.strip()[-300:])))
        local, service, repairs = self.fresh_start_and_check(issues)
        self.check_lost(issues, local, service)
        for cid in local:
            issues.append(("still held after the final publish", cid))
        for cid in self.known:
            if cid in self.deleted or cid in self.written_off:
                continue
            if service.get(cid, 0) != 1:
                issues.append(("not at the service exactly once", "%s: %d times" % (cid, service.get(cid, 0))))
        self.record("end", "final", "unkilled", issues)
        self.repair(repairs)
        self.final_counts = (len(self.known), sum(1 for c in self.known if service.get(c, 0) == 1),
                             len(self.deleted), len(self.written_off))

    # --- set-up and report -------------------------------------------------------------------

    def setup(self):
        for tool in ("sqlcipher", "openssl"):
            if not shutil.which(tool):
                raise HarnessError("%s is missing (apt-get install %s)" % (tool, tool))
        for program in (self.cli, self.service_bin):
            if not os.access(program, os.X_OK):
                raise HarnessError("%s is not built" % program)
        self.home = os.path.join(self.work, "home")
        self.data_home = os.path.join(self.work, "data")
        self.config_home = os.path.join(self.work, "config")
        self.runtime = os.path.join(self.work, "runtime")
        self.tmpdir = os.path.join(self.work, "tmp")
        self.downloads = os.path.join(self.work, "downloads")
        self.inputs = os.path.join(self.work, "inputs")
        self.service_data = os.path.join(self.work, "service")
        for d in (self.home, self.data_home, self.config_home, self.runtime, self.tmpdir, self.downloads,
                  self.inputs):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.root = os.path.join(self.data_home, "vellstream")
        self.books = make_inputs(self.inputs, self.seed)
        self.picture = os.path.join(self.inputs, "picture.png")
        for k in ("A", "B"):
            files = (os.path.join(self.inputs, "private-%s.pem" % k), os.path.join(self.inputs, "public-%s.pem" % k))
            body = {f: "-----BEGIN KEY-----\n%s\n-----END KEY-----" % (k * 64 + f[-6:-4]) for f in files}
            for f in files:
                open(f, "w").write(body[f] + "\n")
            self.merchant_sets[k] = (("0", "2088" + ("1111" if k == "A" else "2222") * 3,
                                      "seller-%s@example.com" % k, body[files[0]], body[files[1]]), files)
        self.start_service()
        self.account = "crash-publisher@example.com"
        status, out, err = self.run(["register", "--user", self.account, "--json"], stdin=PASSWORD + "\n")
        if status != 0:
            raise HarnessError("registering the publisher failed: %s" % err)
        self.uid = json.loads(out)["userId"]
        # The merchant values start as set A, stored without a kill.
        values, files = self.merchant_sets["A"]
        status, _, err = self.run(["merchant", "update", "--user-id", self.uid, "--agent", "0", "--partner",
                                   values[1], "--seller", values[2], "--private-key-file", files[0],
                                   "--public-key-file", files[1]])
        if status != 0:
            raise HarnessError("storing the first merchant values failed: %s" % err)
        self.merchant_now = "A"

    def report(self):
        print()
        print("%-9s %8s %7s %12s %9s  %s" % ("operation", "unkilled", "killed", "ended first", "failures", "reasons"))
        for op, s in self.stats.items():
            if not sum(s.values()) and op != "final":
                continue
            reasons = ", ".join("%s x%d" % (k, n) for k, n in self.reasons[op].most_common())
            extra = " (accepted but still held here after the kill: %d)" % s["accepted, still held here"] \
                if s["accepted, still held here"] else ""
            print("%-9s %8d %7d %12d %9d  %s%s" % (op, s["unkilled"], s["killed"], s["ended before the kill"],
                                                  s["failures"], reasons or "-", extra))
        total_kills = sum(s["killed"] for s in self.stats.values())
        known, once, deleted, lost = getattr(self, "final_counts", (len(self.known), 0, len(self.deleted), 0))
        print("\n%d rounds after the measuring runs, %d kills (seed %d); %d apps recorded here: %d at the service exactly once, "
              "%d deleted there on purpose, %d lost to reported faults"
              % (self.rounds, total_kills, self.seed, known, once, deleted, lost))
        print("unkilled durations: " + ", ".join("%s %.2f s" % kv for kv in self.durations.items()))
        if self.failures:
            print("\nfailures:")
            for number, op, when, text in self.failures:
                print("  round %s %s %s: %s" % (number, op, when, text[:400]))

    def cleanup(self):
        if self.service and self.service.poll() is None:
            os.killpg(self.service.pid, signal.SIGTERM)
            try:
                self.service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.service.pid, signal.SIGKILL)
                self.service.wait()
        if self.keep:
            print("kept " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="the build folder (its bin/ holds vellstream-cli and vellstream-devservice)")
    parser.add_argument("--rounds", type=int, default=12, help="rounds to play (default 12)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--verbose", action="store_true", help="a line for every round")
    a = parser.parse_args()
    seed = a.seed if a.seed is not None else int(time.time()) % 100000
    h = Harness(os.path.abspath(a.build), a.rounds, seed, a.keep, a.verbose)
    print("random-kills: %d rounds, seed %d, in %s" % (a.rounds, seed, h.work), flush=True)
    try:
        h.setup()
        # The first run of each operation measures it and is not killed; it is not counted.
        for op in OPERATIONS:
            h.round("m", op)
        for n in range(1, a.rounds + 1):
            h.round(n, h.pick_operation())
            if not a.verbose and n % 50 == 0:
                print("random-kills: %d rounds, %d failures so far" % (n, len(h.failures)), flush=True)
        h.final()
    except HarnessError as e:
        print("random-kills: %s" % e, file=sys.stderr)
        h.report()
        h.cleanup()
        return 2
    except BaseException:
        h.cleanup()
        raise
    h.report()
    h.cleanup()
    return 1 if h.failures else 0


if __name__ == "__main__":
    sys.exit(main())
