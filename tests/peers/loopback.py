"""What the test peers share: a listener on 127.0.0.1 that says its port, and
an exit once the test closes the peer's standard input."""

import os
import socket
import sys
import threading


def exit_when_stdin_closes(before_exit=None):
    """Ends the process, after `before_exit`, once standard input is closed."""

    def watch():
        sys.stdin.read()
        if before_exit:
            before_exit()
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def serve_connections(serve, port=0):
    """Prints "READY <port>" and runs `serve(conn)` on a thread for each
    connection until standard input is closed."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print("READY %d" % listener.getsockname()[1], flush=True)
    exit_when_stdin_closes()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
