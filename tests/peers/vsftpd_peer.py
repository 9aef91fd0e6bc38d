#!/usr/bin/python3
"""vsftpd as an FTP and FTPS server for the upload tests, on 127.0.0.1 only.

Usage: vsftpd_peer.py DIR [--tls | --implicit]
Runs /usr/sbin/vsftpd on a free port with its own configuration in
DIR/vsftpd.conf: anonymous log-in (any password) into DIR/root, whose folder
"up" takes uploads, new folders, deletions and renames. Stored files hold
the bytes that came over the wire (no ASCII conversion, as Debian sets it).
With --tls it is an explicit FTPS server, with --implicit an implicit one
(TLS from the first byte); both with a self-signed certificate in
DIR/peer.crt for 127.0.0.1 and localhost and with the data connection bound
to reuse the command channel's TLS session (require_ssl_reuse, the default).
Every command vsftpd reads is logged to DIR/vsftpd.log. Prints
"READY <port>" once vsftpd takes connections and ends it, with every session
process, when standard input closes. Runs as root.
"""
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

from loopback import exit_when_stdin_closes

directory = sys.argv[1]
implicit = "--implicit" in sys.argv[2:]
tls = implicit or "--tls" in sys.argv[2:]
root = os.path.join(directory, "root")
empty = os.path.join(directory, "empty")
log = os.path.join(directory, "vsftpd.log")
os.makedirs(os.path.join(root, "up"), exist_ok=True)
os.makedirs(empty, exist_ok=True)
# vsftpd refuses a chroot folder the session's account can write to: the root
# stays root's, "up" is the anonymous account's.
os.chmod(directory, 0o755)
os.chmod(root, 0o755)
os.chmod(empty, 0o755)
ftp_user = pwd.getpwnam("ftp")
os.chown(os.path.join(root, "up"), ftp_user.pw_uid, ftp_user.pw_gid)
open(log, "a").close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            # A greeting (or a TLS server waiting for the client's hello).
            s.settimeout(0.5 if implicit else 5)
            try:
                return implicit or s.recv(3) == b"220"
            except socket.timeout:
                return implicit
    except OSError:
        return False


settings = [
    "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "background=NO",
    "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
    "anon_root=" + root, "write_enable=YES", "anon_upload_enable=YES",
    "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES",
    "anon_world_readable_only=NO", "anon_umask=022",
    "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "connect_from_port_20=NO",
    "pasv_enable=YES", "pasv_min_port=1024", "use_localtime=NO",
    "xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES",
    "vsftpd_log_file=" + log, "syslog_enable=NO",
    "max_per_ip=0", "max_clients=0", "idle_session_timeout=300",
]
if tls:
    key = os.path.join(directory, "peer.key")
    cert = os.path.join(directory, "peer.crt")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    settings += ["ssl_enable=YES", "allow_anon_ssl=YES", "rsa_cert_file=" + cert,
                 "rsa_private_key_file=" + key, "require_ssl_reuse=YES",
                 "force_anon_logins_ssl=NO", "force_anon_data_ssl=NO", "ssl_ciphers=HIGH"]
    if implicit:
        settings.append("implicit_ssl=YES")

child = None
port = 0
for _ in range(20):
    port = free_port()
    conf = os.path.join(directory, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(settings + ["listen_port=%d" % port]) + "\n")
    os.chmod(conf, 0o600)
    # A session group of its own, so that its session processes end with it.
    child = subprocess.Popen(["/usr/sbin/vsftpd", conf], start_new_session=True,
                             stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and child.poll() is None and not listening(port):
        time.sleep(0.02)
    if child.poll() is None:
        break
    child = None
if child is None:
    print("FAILED vsftpd did not start", flush=True)
    sys.exit(1)


def stop():
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    child.wait()


print("READY %d" % port, flush=True)
exit_when_stdin_closes(stop)
child.wait()
# vsftpd ended by itself: say so to the test through a closed output.
sys.exit(1)
