#!/usr/bin/python3
"""A small POP3 server for the mail tests, on 127.0.0.1 only.

Usage: pop3_peer.py LOG USER PASSWORD
Accepts USER/PASS (or refuses other credentials), answers CAPA, STAT, LIST,
NOOP and QUIT with an empty mailbox, appends "login USER" or "refused USER"
to LOG, prints "READY <port>" once it listens and ends when standard input
closes.
"""
import socket
import socketserver
import sys
import threading

LOG, USER, PASSWORD = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(socketserver.StreamRequestHandler):
    def send(self, line):
        self.wfile.write((line + "\r\n").encode())

    def handle(self):
        self.send("+OK ready")
        user = None
        for raw in self.rfile:
            words = raw.decode(errors="replace").strip().split(" ", 1)
            cmd = words[0].upper()
            arg = words[1] if len(words) > 1 else ""
            if cmd == "CAPA":
                self.send("+OK")
                self.send("USER")
                self.send(".")
            elif cmd == "USER":
                user = arg
                self.send("+OK")
            elif cmd == "PASS":
                ok = user == USER and arg == PASSWORD
                with open(LOG, "a") as f:
                    f.write(("login " if ok else "refused ") + str(user) + "\n")
                self.send("+OK logged in" if ok else "-ERR wrong password")
            elif cmd == "STAT":
                self.send("+OK 0 0")
            elif cmd == "LIST":
                self.send("+OK")
                self.send(".")
            elif cmd == "NOOP":
                self.send("+OK")
            elif cmd == "QUIT":
                self.send("+OK bye")
                return
            else:
                self.send("-ERR unknown")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("READY %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
