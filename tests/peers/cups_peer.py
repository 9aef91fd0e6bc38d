"""A private cupsd for the printing tests and the print demo.

usage: cups_peer.py FOLDER

Writes its own configuration below FOLDER (no system CUPS is read or
touched), listens on a free port of 127.0.0.1 and on FOLDER/cups.sock, and
serves two queues of the PPD tests/peers/cups/pdf-file.ppd that keep each
job a PDF and write it to FOLDER/out/<queue>.pdf (each job replaces the
last): "PDF_File" and "Draft_File". Writes cupsd's pid to FOLDER/cupsd.pid
(for tests that stop the server a while), prints "READY <port>" once both
queues accept jobs and stops cupsd once standard input is closed (or on
SIGTERM).
Runs as root or as any other user: every file it needs lies in FOLDER.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import loopback

HERE = os.path.dirname(os.path.abspath(__file__))
QUEUES = ("PDF_File", "Draft_File")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def uri_safe_out(folder):
    """The folder FOLDER/out by a path a file: URI takes as it stands:
    cupsd opens the path of a device URI undecoded, so a folder with a blank
    is reached through a link of a plain name in the temporary folder."""
    out = os.path.join(folder, "out")
    if all(c.isalnum() or c in "/._-" for c in out):
        return out, None
    link = os.path.join(tempfile.mkdtemp(prefix="zt-cups-"), "out")
    os.symlink(out, link)
    return link, os.path.dirname(link)


def configure(folder, port, out_dir):
    for sub in ("root/ppd", "spool", "tmp", "cache", "state", "log", "out"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    with open(os.path.join(HERE, "cups", "pdf-file.ppd")) as f:
        ppd = f.read()
    printers = ""
    for q in QUEUES:
        write(os.path.join(folder, "root/ppd", q + ".ppd"), ppd)
        printers += (
            "<Printer %s>\nInfo %s\nDeviceURI file://%s/%s.pdf\n"
            "State Idle\nAccepting Yes\nShared No\n</Printer>\n"
            % (q, q.replace("_", " "), out_dir, q)
        )
    write(os.path.join(folder, "root/printers.conf"), printers)
    # Browsing off and no device search: the peer never looks at the
    # network. Every operation is allowed to everyone: it listens on loopback
    # and on a socket in the test's own folder only.
    write(
        os.path.join(folder, "cupsd.conf"),
        "Listen 127.0.0.1:%d\nListen %s/cups.sock\nBrowsing No\nBrowseLocalProtocols none\n"
        "LogLevel info\nDefaultAuthType None\nWebInterface No\nMaxJobs 0\n"
        "PreserveJobHistory Yes\nPreserveJobFiles No\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
        % (port, folder),
    )
    write(
        os.path.join(folder, "cups-files.conf"),
        "ServerRoot {0}/root\nRequestRoot {0}/spool\nTempDir {0}/tmp\nCacheDir {0}/cache\n"
        "StateDir {0}/state\nAccessLog {0}/log/access_log\nErrorLog {0}/log/error_log\n"
        "PageLog {0}/log/page_log\nPrintcap {0}/printcap\nFileDevice Yes\n".format(folder),
    )


def answers(folder, port):
    """Whether both queues accept jobs, asked through the socket."""
    env = dict(os.environ, CUPS_SERVER=os.path.join(folder, "cups.sock"))
    r = subprocess.run(["lpstat", "-a"], env=env, capture_output=True, text=True)
    return r.returncode == 0 and all(q + " accepting" in r.stdout for q in QUEUES)


def main():
    folder = os.path.abspath(sys.argv[1])
    os.makedirs(folder, exist_ok=True)
    # Run as root, cupsd runs the filters as the account lp, which must read
    # the PPDs below a test's private folder.
    os.chmod(folder, 0o755)
    out_dir, link_dir = uri_safe_out(folder)
    for attempt in range(5):
        port = free_port()
        configure(folder, port, out_dir)
        cupsd = subprocess.Popen(
            ["cupsd", "-f", "-c", folder + "/cupsd.conf", "-s", folder + "/cups-files.conf"],
            stdin=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 30
        while cupsd.poll() is None and time.monotonic() < deadline:
            if answers(folder, port):
                break
            time.sleep(0.05)
        if cupsd.poll() is None and answers(folder, port):
            break
        # The port was taken meanwhile: another one.
        cupsd.kill()
        cupsd.wait()
    else:
        sys.exit("cupsd did not start; see %s/log/error_log" % folder)

    def stop(*_):
        cupsd.terminate()
        try:
            cupsd.wait(10)
        except subprocess.TimeoutExpired:
            cupsd.kill()
            cupsd.wait()
        if link_dir:
            os.unlink(out_dir)
            os.rmdir(link_dir)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    # For tests that stop the server a while.
    write(os.path.join(folder, "cupsd.pid"), "%d\n" % cupsd.pid)
    print("READY %d" % port, flush=True)
    loopback.exit_when_stdin_closes(before_exit=lambda: stop())
    while cupsd.poll() is None:
        time.sleep(0.5)
    sys.exit("cupsd ended")


if __name__ == "__main__":
    main()
