#!/usr/bin/python3
"""FTP and FTPS server for the upload tests, on 127.0.0.1 only (pyftpdlib).

Usage: ftp_peer.py DIR USER PASSWORD [--tls | --implicit]
Serves DIR/root (on the port FTP_PEER_PORT names, else a free one),
writes every command it receives to DIR/commands (one a line, as received) and "READY <port>" on standard output once it listens.
With --tls it is an explicit FTPS server with a self-signed certificate in
DIR/peer.crt, which also clears the command channel on CCC; with --implicit
an implicit FTPS server (TLS from the first byte) with that certificate. Ends
when its standard input, a pipe, closes, and on a signal.

DIR/faults steers failures, one "COMMAND ACTION" a line, each used once:
ACTION "425" (or any reply code) refuses the command with that reply,
"drop" closes the connection when the command arrives, "cut N" (on STOR or
APPE) stores the first N bytes of the upload and then closes the connection,
as a link that breaks off mid-transfer, "full N" stores the first N bytes, reads
the rest and refuses the upload with 452 (a full disk), "stall N" stores the first N
bytes, writes DIR/held and reads no more until DIR/release exists, which it
then removes (a server that stops answering mid-transfer), "hold" writes DIR/held when the
command arrives and answers it only once DIR/release exists (at most 20 s), so
a test can act while the client waits for that reply.
"""
import os
import socket
import subprocess
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

from loopback import exit_when_stdin_closes

directory, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
implicit = "--implicit" in sys.argv[4:]
tls = implicit or "--tls" in sys.argv[4:]
root = os.path.join(directory, "root")
os.makedirs(root, exist_ok=True)


def take_fault(command):
    path = os.path.join(directory, "faults")
    try:
        with open(path) as f:
            lines = [l.strip() for l in f if l.strip()]
    except FileNotFoundError:
        return None
    for i, line in enumerate(lines):
        cmd, action = line.split(None, 1)
        if cmd.upper() == command.upper():
            del lines[i]
            with open(path, "w") as f:
                f.write("".join(l + "\n" for l in lines))
            return action
    return None


base = TLS_FTPHandler if tls else FTPHandler


class CuttingDTP(TLS_DTPHandler if tls else DTPHandler):
    """Stores at most the control channel's cut_after bytes, then breaks off
    as its cut_how says: "cut", "full" or "stall"."""

    def handle_read(self):
        limit = getattr(self.cmd_channel, "cut_after", None)
        if limit is None:
            return super().handle_read()
        chunk = self.recv(self.ac_in_buffer_size)
        keep = chunk[:max(0, limit - self.tot_bytes_received)]
        self.tot_bytes_received += len(chunk)
        if keep:
            self.file_obj.write(keep)
        how = self.cmd_channel.cut_how
        if how == "full":
            # The rest is read and dropped, and refused once it is all in
            # (handle_close).
            return
        if self.tot_bytes_received >= limit or not chunk:
            self.file_obj.flush()
            self.cmd_channel.cut_after = None
            if how == "stall":
                self.stall()
            else:
                self.cmd_channel.close()

    def handle_close(self):
        if getattr(self.cmd_channel, "cut_after", None) is not None and \
                self.cmd_channel.cut_how == "full" and not self._closed:
            self.cmd_channel.cut_after = None
            self._resp = ("452 Insufficient storage space.", lambda *a, **k: None)
            self.close()
            return
        super().handle_close()

    def stall(self):
        self.del_channel()
        open(os.path.join(directory, "held"), "w").close()
        deadline = time.monotonic() + 20

        def look():
            release = os.path.join(directory, "release")
            if os.path.exists(release) or time.monotonic() > deadline:
                os.remove(os.path.join(directory, "held"))
                if os.path.exists(release):
                    os.remove(release)
                # The client may have gone meanwhile.
                if not self._closed:
                    self.add_channel(events=self.ioloop.READ)
            else:
                self.ioloop.call_later(0.05, look, _errback=self.handle_error)

        self.ioloop.call_later(0.05, look, _errback=self.handle_error)

    handle_read_event = handle_read

    def readable(self):
        # libcurl shakes hands on a protected data connection before it sends
        # the transfer command; the handshake must not count as a hang-up.
        if getattr(self, "_ssl_accepting", False):
            return True
        return super().readable()


class Handler(base):
    dtp_handler = CuttingDTP
    if tls:
        proto_cmds = dict(base.proto_cmds)
        proto_cmds["CCC"] = dict(perm=None, auth=True, arg=False,
                                 help="Syntax: CCC (clear command channel).")

    def handle(self):
        if implicit:
            self.secure_connection(self.ssl_context)
        super().handle()

    def ftp_CCC(self, line):
        from OpenSSL import SSL
        conn = self.socket
        if not isinstance(conn, SSL.Connection):
            self.respond("533 Command channel is not protected.")
            return
        self.respond("200 Command channel cleared.")
        # Ours first (a passive client only waits for it), then the client's
        # close_notify when one comes (a TLS record, not a command); the same
        # socket goes on in the clear.
        raw = conn._socket
        try:
            conn.shutdown()
            raw.settimeout(1)
            first = raw.recv(1, socket.MSG_PEEK)
            if first and first[0] in (0x15, 0x16, 0x17):
                try:
                    conn.recv(4096)
                except SSL.ZeroReturnError:
                    pass
        except (SSL.Error, OSError):
            pass
        raw.setblocking(False)
        self.socket = raw
        self._ssl_requested = False
        self._ssl_established = False

    def pre_process_command(self, line, cmd, arg):
        with open(os.path.join(directory, "commands"), "a") as f:
            f.write(line + "\n")
        action = take_fault(cmd)
        if action == "drop":
            self.close()
            return
        if action == "hold":
            held = os.path.join(directory, "held")
            release = os.path.join(directory, "release")
            open(held, "w").close()
            deadline = time.monotonic() + 20
            while not os.path.exists(release) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.remove(held)
            return super().pre_process_command(line, cmd, arg)
        if action and action.split()[0] in ("cut", "full", "stall"):
            self.cut_how, count = action.split()
            self.cut_after = int(count)
            return super().pre_process_command(line, cmd, arg)
        if action:
            self.respond(action + " injected failure.")
            return
        return super().pre_process_command(line, cmd, arg)


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.banner = "test peer ready."
if tls:
    key = os.path.join(directory, "peer.key")
    cert = os.path.join(directory, "peer.crt")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    Handler.certfile = cert
    Handler.keyfile = key
    Handler.tls_control_required = False
    Handler.tls_data_required = False

server = FTPServer(("127.0.0.1", int(os.environ.get("FTP_PEER_PORT", "0"))), Handler)
port = server.socket.getsockname()[1]
print("READY %d" % port, flush=True)

exit_when_stdin_closes(server.close_all)
server.serve_forever()
