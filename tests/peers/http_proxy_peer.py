#!/usr/bin/python3
"""HTTP proxy that only tunnels (CONNECT), on 127.0.0.1 only, for the tests of
clients that reach their servers through one.

Usage: http_proxy_peer.py DIR USER PASSWORD
Asks for Basic authentication as USER / PASSWORD (407 otherwise), tunnels to
the host and port the request names, writes each request line it takes to
DIR/requests (one a line) and "READY <port>" on standard output once it
listens. Ends when its standard input closes.
"""
import base64
import os
import socket
import sys
import threading

from loopback import serve_connections

directory, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
expected = "Basic " + base64.b64encode((user + ":" + password).encode()).decode()


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    with open(os.path.join(directory, "requests"), "a") as f:
        f.write(lines[0] + "\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
    if method != "CONNECT":
        client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    if headers.get("proxy-authorization") != expected:
        client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                       b"Proxy-Authenticate: Basic realm=\"peer\"\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    host, _, port = target.rpartition(":")
    try:
        upstream = socket.create_connection((host.strip("[]"), int(port)))
    except (OSError, ValueError):
        client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
    pipe(client, upstream)


serve_connections(serve, 0)
