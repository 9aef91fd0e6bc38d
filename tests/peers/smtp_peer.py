#!/usr/bin/python3
"""SMTP server for the mail tests, on 127.0.0.1 only.

Usage: smtp_peer.py DIR [--tls starttls|implicit] [--auth USER:PASSWORD]
Writes each message to DIR/N.eml and its envelope to DIR/N.env, one line per
connection to DIR/sessions, and "READY <port>" on standard output once it
listens. Ends when its standard input, a pipe, closes, and on a signal;
before that, lines on it change the server for a while: "DOWN" stops
listening (connections are refused), "MUTE" takes connections only to close
them before any greeting, "UP" serves again on the same port; each is
answered "OK <line>".

Recipients steer the replies: "reject..." gets 550 on RCPT, "temp..." 451 on
RCPT the first time each such address is seen, "spam..." gets 554 once the
message's data is in, "slow..." waits 3 s before
answering DATA, "stall..." takes the DATA command and then reads nothing more,
"drop..." takes the whole message and closes the connection without a reply,
"hold..." takes the whole message and never replies (one line per such
message in DIR/held). Neither of the last two is stored. A message to
"quiet..." is taken as any other, and its session's QUIT is never
answered. A message to "large..." is written to its file as it arrives,
never held whole, so that a message of gigabytes costs the peer no memory.
"""
import asyncio
import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from loopback import stdin_is_pipe


def make_certificate(directory):
    key = os.path.join(directory, "peer.key")
    cert = os.path.join(directory, "peer.crt")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


class Handler:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.seen_temp = set()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0].lower()
        if local.startswith("reject"):
            return "550 5.1.1 no such user"
        if local.startswith("temp") and address not in self.seen_temp:
            self.seen_temp.add(address)
            return "451 4.3.0 try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.lower().startswith("spam") for r in envelope.rcpt_tos):
            return "554 5.7.1 message refused"
        if any(r.lower().startswith("drop") for r in envelope.rcpt_tos):
            server.transport.abort()
            return "421 gone"
        if any(r.lower().startswith("hold") for r in envelope.rcpt_tos):
            with open(os.path.join(self.directory, "held"), "a") as f:
                f.write("held\n")
            while server.transport is not None and not server.transport.is_closing():
                await asyncio.sleep(0.2)
            return "421 gone"
        if any(r.lower().startswith("quiet") for r in envelope.rcpt_tos):
            session.quiet_quit = True
        if any(r.lower().startswith("slow") for r in envelope.rcpt_tos):
            await asyncio.sleep(3)
        self.count += 1
        base = os.path.join(self.directory, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write("from " + envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write("rcpt " + r + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK queued"


class CountingSMTP(SMTP):
    def __init__(self, *args, sessions, mode, **kwargs):
        super().__init__(*args, **kwargs)
        self._sessions = sessions
        self._mode = mode

    def connection_made(self, transport):
        with open(self._sessions, "a") as f:
            f.write("connect\n")
        super().connection_made(transport)
        if self._mode["mute"]:
            transport.abort()

    async def smtp_DATA(self, arg):
        if any(r.lower().startswith("large") for r in self.envelope.rcpt_tos):
            return await self.receive_to_file()
        if not any(r.lower().startswith("stall") for r in self.envelope.rcpt_tos):
            return await super().smtp_DATA(arg)
        # The client's upload fills the socket buffers and then stands still.
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        self.transport.pause_reading()
        while self.transport is not None and not self.transport.is_closing():
            await asyncio.sleep(0.2)

    async def smtp_QUIT(self, arg):
        if not getattr(self.session, "quiet_quit", False):
            return await super().smtp_QUIT(arg)
        while self.transport is not None and not self.transport.is_closing():
            await asyncio.sleep(0.2)

    async def receive_to_file(self):
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        handler = self.event_handler
        handler.count += 1
        base = os.path.join(handler.directory, str(handler.count))
        rest = b""  # the start of a line not yet ended
        with open(base + ".eml.part", "wb") as f:
            while True:
                chunk = await self._reader.read(1 << 16)
                if not chunk:
                    return
                rest += chunk
                last = rest.rfind(b"\r\n")
                if last < 0:
                    continue
                # Whole lines, each dot that starts one preceded by a line end.
                lines = b"\r\n" + rest[:last + 2]
                rest = rest[last + 2:]
                end = lines.find(b"\r\n.\r\n")
                if end >= 0:
                    lines = lines[:end + 2]
                f.write(lines.replace(b"\r\n..", b"\r\n.")[2:])
                if end >= 0:
                    break
        with open(base + ".env", "w") as f:
            f.write("from " + self.envelope.mail_from + "\n")
            for r in self.envelope.rcpt_tos:
                f.write("rcpt " + r + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        self._set_post_data_state()
        await self.push("250 OK queued")


def main():
    directory = sys.argv[1]
    args = sys.argv[2:]
    tls = None
    auth = None
    while args:
        flag = args.pop(0)
        if flag == "--tls":
            tls = args.pop(0)
        elif flag == "--auth":
            auth = args.pop(0).split(":", 1)
    os.makedirs(directory, exist_ok=True)
    context = make_certificate(directory) if tls else None
    handler = Handler(directory)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth is not None
              and auth_data.login.decode() == auth[0]
              and auth_data.password.decode() == auth[1])
        return AuthResult(success=ok)

    mode = {"mute": False}

    def factory():
        kwargs = dict(sessions=os.path.join(directory, "sessions"), mode=mode, hostname="peer.test",
                      enable_SMTPUTF8=True, data_size_limit=None)
        if auth:
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_require_tls=False)
        if tls == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        return CountingSMTP(handler, **kwargs)

    def listen(port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        return loop.create_server(factory, sock=sock, ssl=context if tls == "implicit" else None)

    loop = asyncio.new_event_loop()
    servers = [loop.run_until_complete(listen(0))]
    port = servers[0].sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)

    async def change(command):
        mode["mute"] = command == "MUTE"
        if command == "DOWN" and servers:
            servers.pop().close()
        elif command != "DOWN" and not servers:
            servers.append(await listen(port))

    def read_commands():
        for line in sys.stdin:
            command = line.strip()
            if command in ("DOWN", "MUTE", "UP"):
                asyncio.run_coroutine_threadsafe(change(command), loop).result()
            print("OK " + command, flush=True)
        loop.call_soon_threadsafe(loop.stop)

    if stdin_is_pipe():
        threading.Thread(target=read_commands, daemon=True).start()
    loop.run_forever()
    for server in servers:
        server.close()


if __name__ == "__main__":
    main()
