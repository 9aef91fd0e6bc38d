"""What the test peers share: a listener on 127.0.0.1 that says its port, and
an exit once the test closes the peer's standard input."""

import os
import socket
import stat
import sys
import threading


def stdin_is_pipe():
    """Whether standard input is a pipe or socket, as a test gives: a peer
    started from a shell with "&" reads /dev/null (or a terminal, where a
    read would stop it), which says nothing about the test's end."""
    try:
        mode = os.fstat(sys.stdin.fileno()).st_mode
    except (OSError, ValueError):
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


def exit_when_stdin_closes(before_exit=None):
    """Ends the process, after `before_exit`, once standard input, a pipe, is
    closed; a peer with another input runs until a signal."""
    if not stdin_is_pipe():
        return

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
