#!/usr/bin/python3
"""SFTP server for the upload tests, on 127.0.0.1 only (paramiko).

Usage: sftp_peer.py DIR USER PASSWORD
Serves DIR/root as "/" to USER with PASSWORD, with its own host key
(DIR/host_key, made on the first start and kept, so that a restart shows the
same key; delete it for a new one). Writes "READY <port>" on standard output
once it listens, and the operations it served to DIR/commands. Ends when its
standard input closes.
"""
import os
import sys

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface, SFTP_OK
from paramiko.sftp import SFTP_NO_SUCH_FILE, SFTP_FAILURE

from loopback import serve_connections

directory, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
root = os.path.join(directory, "root")
os.makedirs(root, exist_ok=True)
key_path = os.path.join(directory, "host_key")
if not os.path.exists(key_path):
    paramiko.RSAKey.generate(2048).write_private_key_file(key_path)
host_key = paramiko.RSAKey(filename=key_path)


def note(text):
    with open(os.path.join(directory, "commands"), "a") as f:
        f.write(text + "\n")


def local(path):
    path = os.path.normpath("/" + path).lstrip("/")
    return os.path.join(root, path)


def errno_reply(e):
    return SFTPServer.convert_errno(e.errno)


class Handle(SFTPHandle):
    def stat(self):
        try:
            return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return errno_reply(e)


class Sftp(SFTPServerInterface):
    def canonicalize(self, path):
        return os.path.normpath("/" + path)

    def list_folder(self, path):
        try:
            out = []
            for name in os.listdir(local(path)):
                a = SFTPAttributes.from_stat(os.lstat(os.path.join(local(path), name)))
                a.filename = name
                out.append(a)
            return out
        except OSError as e:
            return errno_reply(e)

    def stat(self, path):
        try:
            return SFTPAttributes.from_stat(os.stat(local(path)))
        except OSError as e:
            return errno_reply(e)

    lstat = stat

    def open(self, path, flags, attr):
        note("open %s %d" % (path, flags))
        try:
            fd = os.open(local(path), flags, 0o644)
            mode = "r+b" if flags & (os.O_WRONLY | os.O_RDWR) else "rb"
            if flags & os.O_APPEND:
                mode = "ab"
            f = os.fdopen(fd, mode)
        except OSError as e:
            return errno_reply(e)
        h = Handle(flags)
        h.readfile = f
        h.writefile = f
        return h

    def remove(self, path):
        note("remove %s" % path)
        try:
            os.remove(local(path))
        except OSError as e:
            return errno_reply(e)
        return SFTP_OK

    def rename(self, old, new):
        note("rename %s %s" % (old, new))
        try:
            os.rename(local(old), local(new))
        except OSError as e:
            return errno_reply(e)
        return SFTP_OK

    def mkdir(self, path, attr):
        note("mkdir %s" % path)
        try:
            os.mkdir(local(path))
        except OSError as e:
            return errno_reply(e)
        return SFTP_OK

    def rmdir(self, path):
        try:
            os.rmdir(local(path))
        except OSError as e:
            return errno_reply(e)
        return SFTP_OK

    def chattr(self, path, attr):
        note("setstat %s" % path)
        try:
            if attr.st_atime is not None and attr.st_mtime is not None:
                os.utime(local(path), (attr.st_atime, attr.st_mtime))
        except OSError as e:
            return errno_reply(e)
        return SFTP_OK


class Auth(paramiko.ServerInterface):
    def check_auth_password(self, username, pw):
        ok = username == user and pw == password
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(conn):
    t = paramiko.Transport(conn)
    t.add_server_key(host_key)
    t.set_subsystem_handler("sftp", SFTPServer, Sftp)
    try:
        t.start_server(server=Auth())
    except Exception:
        return
    while t.is_active():
        t.join(1)


serve_connections(serve, int(os.environ.get("SFTP_PEER_PORT", "0")))
