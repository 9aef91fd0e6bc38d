#!/usr/bin/python3
"""Runs the minimal task of every plug-in page in docs/plugins/ with ztrun and
checks that the plug-in does what the page says, so that the pages stay true.

Each page holds its task as a fenced ini block after a line "Minimal task:"
(and the batch page its script after "Script DIR/TASK/zt.bat:"). Paths below
/data/ are moved into a temporary folder; the peers' ports are put in. The
FTP and S3 pages need their peers (the FTP peer of tests/peers, s3rver of
the build's npm peers): missing, they fail the test under CI=true and are
skipped otherwise.

Usage: MinimalTasks_test.py [PAGE ...]   (environment: ZT_STAGE_DIR,
ZT_SOURCE_DIR, ZT_S3RVER)
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

STAGE = os.environ.get("ZT_STAGE_DIR", "")
SOURCE = os.environ.get("ZT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
S3RVER = os.environ.get("ZT_S3RVER", "")
UNDER_CI = os.environ.get("CI") == "true"
WAIT = 15.0


class Skip(Exception):
    pass


def block_after(text, marker, language):
    m = re.search(r"^" + re.escape(marker) + r"\s*\n+```" + language + r"\n(.*?)^```",
                  text, re.M | re.S)
    return m.group(1) if m else None


def wait_for(what, check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if check():
                return
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def put(path, content=b"one\ntwo\nthree\n"):
    """Writes a file elsewhere and renames it into place: the task sees it
    whole."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    staged = os.path.join(ROOT, ".staging", os.path.basename(path))
    os.makedirs(os.path.dirname(staged), exist_ok=True)
    with open(staged, "wb") as f:
        f.write(content)
    os.rename(staged, path)


class Task:
    """ztrun on one task file, with its output read on a thread."""

    def __init__(self, config_dir, name):
        self.lines = []
        self.proc = subprocess.Popen(
            [os.path.join(STAGE, "ztrun"), "--config-dir", config_dir, name],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, errors="replace", start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for("ztrun to watch", lambda: any(l.startswith("Watching ") for l in self.lines)
                 or self.proc.poll() is not None)
        if self.proc.poll() is not None:
            self.reader.join(5)
            raise AssertionError("ztrun ended at its start:\n" + self.output())

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def output(self):
        return "\n".join(self.lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Peer:
    """A peer process that says where it listens on its standard output."""

    def __init__(self, argv, pattern, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env,
                                     start_new_session=True)
        self.port = None
        deadline = time.monotonic() + 30
        while self.port is None and time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.search(pattern, line)
            if m:
                self.port = int(m.group(1))
        if self.port is None:
            self.stop()
            raise AssertionError("peer did not start: " + " ".join(argv))
        threading.Thread(target=lambda: self.proc.stdout.read(), daemon=True).start()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(5)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def data(*parts):
    return os.path.join(ROOT, "data", *parts)


# What each page's task is checked by: the folders it needs, the peer it
# talks to, and what is dropped in and must come of it.
def prepare_dirs(*names):
    for n in names:
        os.makedirs(data(n), exist_ok=True)


def check_copy(task, env):
    put(data("in", "sub", "a.txt"))
    wait_for("the copy", lambda: os.path.isfile(data("out", "sub", "a.txt")))


def check_sort(task, env):
    put(data("in", "a.txt"))
    put(data("in", "b.jpg"))
    wait_for("the sorted copies", lambda: os.path.isfile(data("out", "text", "a.txt"))
             and os.path.isfile(data("out", "other", "b.jpg")))
    assert not os.path.exists(data("out", "other", "a.txt")), "a final rule let the next run"


def check_rename(task, env):
    put(data("in", "my report.txt"))
    wait_for("the renamed file", lambda: os.path.isfile(data("out", "my_report.txt"))
             and not os.path.exists(data("in", "my report.txt")))


def check_remove_oldest(task, env):
    for i in range(4):
        put(data("in", "f%d.log" % i))
    put(data("in", "other.txt"))
    wait_for("one file archived", lambda: len(glob.glob(data("archive", "*.log"))) == 1
             and len(glob.glob(data("in", "*.log"))) == 3)
    assert os.path.isfile(data("in", "other.txt"))


def check_folder_size(task, env):
    for i in range(8):
        put(data("in", "f%d.log" % i))
    put(data("in", "other.txt"))
    # 9 files, at most 5: the 4 oldest .log files go, the first check
    # about five seconds after the start.
    wait_for("four files moved", lambda: len(glob.glob(data("old", "*.log"))) == 4
             and len(os.listdir(data("in"))) == 5)
    assert os.path.isfile(data("in", "other.txt"))


def check_thumb(task, env):
    # Made by ImageMagick outside the watched folder, then put in whole.
    made_at = os.path.join(ROOT, "p.png")
    made = subprocess.run(["convert", "-size", "400x300", "xc:red", made_at], capture_output=True)
    assert made.returncode == 0, made.stderr
    put(data("in", "photo.png"), open(made_at, "rb").read())
    thumb = data("thumbs", "photo.jpg")
    wait_for("the thumbnail", lambda: os.path.isfile(thumb) and os.path.getsize(thumb) > 0)
    size = subprocess.run(["identify", "-format", "%m %w %h", thumb], capture_output=True, text=True)
    assert size.stdout == "JPEG 200 150", size.stdout + size.stderr


def audit_event(serial, path, exe):
    """The lines the audit daemon writes for one file written by root."""
    now = time.time()
    stamp = "msg=audit(%d.%03d:%d): " % (int(now), int(now * 1000) % 1000, serial)
    comm = os.path.basename(exe)
    item = (" inode=%d dev=08:01 mode=%s ouid=0 ogid=0 rdev=00:00 nametype=%s cap_fp=0 "
            "cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0")
    return "".join(line + "\n" for line in [
        "type=SYSCALL " + stamp + "arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c "
        "a1=7ffd0000 a2=241 a3=1b6 items=2 ppid=1 pid=%d auid=0 uid=0 gid=0 euid=0 suid=0 "
        "fsuid=0 egid=0 sgid=0 fsgid=0 tty=pts0 ses=3 comm=\"%s\" exe=\"%s\" "
        "subj=unconfined key=\"zentorra\"" % (4000 + serial, comm, exe),
        "type=CWD " + stamp + "cwd=\"/\"",
        "type=PATH " + stamp + "item=0 name=\"%s/\"" % os.path.dirname(path)
        + item % (1000, "040755", "PARENT"),
        "type=PATH " + stamp + "item=1 name=\"%s\"" % path + item % (1001, "0100644", "CREATE"),
        "type=PROCTITLE " + stamp + "proctitle=" + (comm + "\0" + path).encode().hex().upper(),
    ])


def check_audit(task, env):
    # The log as the daemon writes it for a watched /data/in; a later event
    # ends the first one's lines.
    with open(data("log", "audit.log"), "a") as f:
        f.write(audit_event(1, data("in", "plan.txt"), "/usr/bin/vim"))
        f.write(audit_event(2, data("other.txt"), "/usr/bin/touch"))
    put(data("in", "plan.txt"))

    def report():
        found = glob.glob(data("out", "event_*_plan.txt"))
        return found and "Program /usr/bin/vim" in open(found[0], encoding="utf-8").read()
    wait_for("the report naming the writer", report)

def check_delete(task, env):
    put(data("in", "keep.txt"))
    put(data("in", "x.tmp"))
    # keep.txt came first: had the filters let it through, it would be gone
    # by the time x.tmp is.
    wait_for("the deletion", lambda: not os.path.exists(data("in", "x.tmp")))
    assert os.path.isfile(data("in", "keep.txt")), "a file of another extension was deleted"


def check_zip(task, env):
    put(data("in", "report.txt"))
    wait_for("the zip", lambda: zipfile.is_zipfile(data("out", "report.zip")))
    with zipfile.ZipFile(data("out", "report.zip")) as z:
        assert z.read("report.txt") == b"one\ntwo\nthree\n", z.namelist()


def check_unzip(task, env):
    staged = os.path.join(ROOT, "t.zip")
    with zipfile.ZipFile(staged, "w") as z:
        z.writestr("inner/x.txt", "x")
    os.makedirs(data("in", "sub"))
    os.rename(staged, data("in", "sub", "t.zip"))
    wait_for("the unpacked file", lambda: os.path.isfile(data("out", "sub", "inner", "x.txt")))


def check_multi(task, env):
    put(data("in", "a.txt"))
    put(data("in", "b.bin"))
    wait_for("the subtasks' copies", lambda: os.path.isfile(data("out", "all", "a.txt"))
             and os.path.isfile(data("out", "all", "b.bin"))
             and os.path.isfile(data("out", "texts", "a.txt")))
    wait_for("the second event", lambda: any("b.bin" in l and " done" in l for l in task.lines))
    assert not os.path.exists(data("out", "texts", "b.bin")), "masks let another file through"


def check_launch(task, env):
    put(data("in", "a b.txt"))
    wait_for("the program's copy", lambda: os.path.isfile(data("out", "a b.txt")))


def check_batch(task, env):
    put(data("in", "a.txt"))
    wait_for("the script's count", lambda: open(data("out", "a.txt.lines")).read().strip() == "3")
    wait_for("its note", lambda: any("a.txt has 3 lines" in l for l in task.lines))


def check_email(task, env):
    put(data("in", "a.txt"))
    out = os.path.join(env["config"], "System.Mail", "Out")
    wait_for("the queued mail", lambda: any(
        "ops@example.org" in open(p, errors="replace").read()
        for p in glob.glob(os.path.join(out, "*.ztmail"))))


def check_ftp(task, env):
    put(data("in", "sub", "A.txt"))
    wait_for("the upload", lambda: os.path.isfile(
        os.path.join(env["peer_dir"], "root", "incoming", "sub", "a.txt")))


def check_s3(task, env):
    put(data("in", "sub", "a.txt"))
    stored = os.path.join(env["peer_dir"], "demo", "in", "sub", "a.txt._S3rver_object")
    wait_for("the object", lambda: os.path.isfile(stored) and os.path.isfile(stored + ".md5"))


def sound_device(env):
    """Not a peer: ALSA's file device in the task's "common.ini", so that
    what is played lands in a file, and the page's sound made by sox."""
    made = subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", data("bell.wav"),
                           "synth", "0.2", "sine", "660"], capture_output=True)
    if made.returncode != 0:
        raise AssertionError("sox (scripts/setup-deps installs it): " + made.stderr.decode())
    env["played"] = os.path.join(ROOT, "played.raw")
    with open(os.path.join(env["config"], "common.ini"), "w") as f:
        f.write("[sound]\ndevice=file:FILE=%s,FORMAT=raw\n" % env["played"])
    return None, {}


def check_sound(task, env):
    whole = subprocess.run(["sox", data("bell.wav"), "-t", "raw", "-"], capture_output=True).stdout
    put(data("in", "a.txt"))
    wait_for("the sound", lambda: open(env["played"], "rb").read() == whole)


def check_gallery(task, env):
    # The page has the shipped snippets copied to /data/snippets.
    shipped = os.path.join(STAGE, "plugins", "ztopAutoHtml")
    for name in os.listdir(shipped):
        shutil.copy(os.path.join(shipped, name), data("snippets", name))
    for name in ("a.jpg", "b b.png"):
        put(data("in", name), b"\x89PNG not really")
    wait_for("the index page", lambda: 'src="./b%20b.png"' in open(data("in", "index.html")).read())
    wait_for("the full-size pages", lambda: os.path.isfile(data("in", "a.html"))
             and os.path.isfile(data("in", "b b.html")))


def check_print(task, env):
    pages = 2
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>"
            % (" ".join("%d 0 R" % (3 + i) for i in range(pages)), pages)]
    objs += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"] * pages
    pdf, offsets = "%PDF-1.4\n", []
    for i, o in enumerate(objs):
        offsets.append(len(pdf))
        pdf += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(pdf)
    pdf += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    pdf += "".join("%010d 00000 n \n" % o for o in offsets)
    pdf += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    put(data("in", "a.pdf"), pdf.encode())
    wait_for("the move", lambda: os.path.isfile(data("printed", "a.pdf")))
    printed = os.path.join(env["peer_dir"], "out", "PDF_File.pdf")
    wait_for("the printed job", lambda: "Pages:           2" in subprocess.run(
        ["pdfinfo", printed], capture_output=True, text=True).stdout)


def cups_peer(env):
    # Run as root, cupsd's filters run as lp, which must reach the queues.
    os.chmod(ROOT, 0o755)
    peer_dir = os.path.join(ROOT, "cups")
    peer = Peer(["/usr/bin/python3", os.path.join(SOURCE, "tests", "peers", "cups_peer.py"),
                 peer_dir], r"READY (\d+)")
    env["peer_dir"] = peer_dir
    # ztrun's CUPS client talks to this server only.
    os.environ["CUPS_SERVER"] = os.path.join(peer_dir, "cups.sock")
    return peer, {}


def ftp_peer(env):
    peer_dir = os.path.join(ROOT, "ftp")
    # The base folder must exist on the server, as the page says.
    os.makedirs(os.path.join(peer_dir, "root", "incoming"))
    script = os.path.join(SOURCE, "tests", "peers", "ftp_peer.py")
    probe = subprocess.run(["/usr/bin/python3", "-c", "import pyftpdlib"], capture_output=True)
    if probe.returncode != 0:
        raise Skip("pyftpdlib is not installed (scripts/setup-deps installs it)")
    peer = Peer(["/usr/bin/python3", script, peer_dir, "demo", "demo"], r"READY (\d+)",
                env={k: v for k, v in os.environ.items() if k != "FTP_PEER_PORT"})
    env["peer_dir"] = peer_dir
    return peer, {"port=2121": "port=%d" % peer.port}


def s3_peer(env):
    if not S3RVER or not os.path.exists(S3RVER):
        raise Skip("s3rver is not installed (scripts/setup-deps installs it)")
    peer_dir = os.path.join(ROOT, "s3")
    peer = Peer([S3RVER, "-d", peer_dir, "-a", "127.0.0.1", "-p", "0",
                 "--configure-bucket", "demo"], r"listening on 127\.0\.0\.1:(\d+)")
    env["peer_dir"] = peer_dir
    return peer, {"awsEndPoint=127.0.0.1:4568": "awsEndPoint=127.0.0.1:%d" % peer.port}


CASES = {
    "ztopAutoCopy": (("in", "out"), None, check_copy),
    "ztopAutoSort": (("in", "out"), None, check_sort),
    "ztopAutoRename": (("in", "out"), None, check_rename),
    "ztopRemoveOldest": (("in", "archive"), None, check_remove_oldest),
    "ztopAutoDelete": (("in",), None, check_delete),
    "ztopFolderSize": (("in", "old"), None, check_folder_size),
    "ztopAutoThumb": (("in", "thumbs"), None, check_thumb),
    "ztopAutoZip": (("in", "out"), None, check_zip),
    "ztopAutoUnzip": (("in", "out"), None, check_unzip),
    "ztopMultiPlugin": (("in", "out/all", "out/texts"), None, check_multi),
    "ztopAutoLaunch": (("in", "out"), None, check_launch),
    "ztopAutoRunBat": (("in", "out"), None, check_batch),
    "ztopAutoEmail": (("in",), None, check_email),
    "ztopAutoFtp": (("in",), ftp_peer, check_ftp),
    "ztopUploadS3": (("in",), s3_peer, check_s3),
    "ztopAutoHtml": (("in", "snippets"), None, check_gallery),
    "ztopAutoWav": (("in",), sound_device, check_sound),
    "ztopPrintPDF": (("in", "printed"), cups_peer, check_print),
    "ztopAuditInfo": (("in", "out", "log"), None, check_audit),
}


def run_page(page):
    global ROOT
    name = os.path.splitext(os.path.basename(page))[0]
    if name not in CASES:
        raise AssertionError("no check for the page " + page + ": add one to CASES")
    dirs, make_peer, check = CASES[name]
    text = open(page, encoding="utf-8").read()
    ini = block_after(text, "Minimal task:", "ini")
    if ini is None:
        raise AssertionError(page + " has no ini block after a line \"Minimal task:\"")
    ROOT = tempfile.mkdtemp(prefix="zt-docs-")
    peer = None
    task = None
    try:
        env = {"config": os.path.join(ROOT, "config")}
        os.makedirs(env["config"])
        prepare_dirs(*dirs)
        replacements = {}
        if make_peer:
            peer, replacements = make_peer(env)
        ini = ini.replace("/data/", data("") if data("").endswith("/") else data("") + "/")
        for old, new in replacements.items():
            if old not in ini:
                raise AssertionError(page + ": the task no longer holds " + old)
            ini = ini.replace(old, new)
        task_name = "task"
        m = re.search(r"^Script DIR/([^/]+)/zt\.bat:", text, re.M)
        if m:
            task_name = m.group(1)
            script = block_after(text, m.group(0), "sh")
            os.makedirs(os.path.join(env["config"], task_name))
            with open(os.path.join(env["config"], task_name, "zt.bat"), "w") as f:
                f.write(script.replace("/data/", data("") + "/"))
        with open(os.path.join(env["config"], task_name + ".config"), "w") as f:
            f.write(ini)
        task = Task(env["config"], task_name)
        try:
            check(task, env)
        except AssertionError as e:
            raise AssertionError(str(e) + "\nztrun said:\n" + task.output())
    finally:
        if task:
            task.stop()
        if peer:
            peer.stop()
        shutil.rmtree(ROOT, ignore_errors=True)


def main():
    if not STAGE or not os.path.exists(os.path.join(STAGE, "ztrun")):
        print("ZT_STAGE_DIR does not name a stage tree with ztrun", file=sys.stderr)
        return 1
    pages = sys.argv[1:] or sorted(glob.glob(os.path.join(SOURCE, "docs", "plugins", "*.md")))
    if not pages:
        print("no pages in docs/plugins/", file=sys.stderr)
        return 1
    failed = 0
    for page in pages:
        name = os.path.basename(page)
        started = time.monotonic()
        try:
            run_page(page)
            print("ok      %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
        except Skip as e:
            if UNDER_CI:
                failed += 1
                print("FAILED  %s: %s" % (name, e), flush=True)
            else:
                print("skipped %s: %s" % (name, e), flush=True)
        except AssertionError as e:
            failed += 1
            print("FAILED  %s: %s" % (name, e), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
