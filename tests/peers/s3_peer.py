#!/usr/bin/python3
"""S3 server that checks every request's signature, on 127.0.0.1 only.

Usage: s3_peer.py DIR ACCESS_KEY SECRET_KEY BUCKET... [--region REGION]
Serves the buckets DIR/BUCKET (made when missing) for the one account given,
on the port S3_PEER_PORT names, else a free one, and writes "READY <port>" on
standard output once it listens. The AWS Signature Version 4 of each request
is computed again with botocore's signer, independently of the client, for
the region given (default us-east-1) and the time the request names; a
request whose signature differs gets 403 SignatureDoesNotMatch, one of
another access key 403 InvalidAccessKeyId.

It takes what an upload client needs: the bucket list (GET /), objects put
whole (PUT, stored as DIR/BUCKET/KEY, the content type beside it in
DIR/.meta/BUCKET/KEY) and read back (GET), and multipart uploads (start,
parts, complete, abort, the list of unfinished ones). A key with an empty,
"." or ".." level is refused with 400. Each answered request is one line
"METHOD TARGET STATUS" in DIR/requests.

DIR/faults steers failures, one "ACTION" a line, each used once by the next
PUT or POST with a body: "stall N" stores nothing, reads the first N bytes of
the body, writes DIR/held and reads no more until DIR/release exists (which
it then removes; at most 60 s), then reads the rest.

Ends when its standard input, a pipe, closes (as the tests start it), and on
SIGINT or SIGTERM.
"""
import datetime
import hashlib
import html
import os
import re
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from loopback import exit_when_stdin_closes

args = [a for a in sys.argv[1:]]
region = "us-east-1"
if "--region" in args:
    i = args.index("--region")
    region = args[i + 1]
    del args[i:i + 2]
directory, access_key, secret_key, buckets = args[0], args[1], args[2], args[3:]
for b in buckets:
    os.makedirs(os.path.join(directory, b), exist_ok=True)
lock = threading.Lock()
uploads = {}  # upload id -> {"bucket", "key", "type", "started", "parts": {n: bytes}}

AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^,]+), *SignedHeaders=([^,]+), *Signature=([0-9a-f]+)$")


def take_fault():
    path = os.path.join(directory, "faults")
    with lock:
        try:
            with open(path) as f:
                lines = [l.strip() for l in f if l.strip()]
        except FileNotFoundError:
            return None
        if not lines:
            return None
        with open(path, "w") as f:
            f.write("".join(l + "\n" for l in lines[1:]))
        return lines[0]


def error_xml(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '</Error>' % (code, html.escape(message))).encode()


class Refused(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        fault = take_fault() if length > 0 else None
        chunks = []
        got = 0
        if fault and fault.split()[0] == "stall":
            first = int(fault.split()[1])
            while got < min(first, length):
                chunk = self.rfile.read(min(65536, min(first, length) - got))
                if not chunk:
                    break
                got += len(chunk)
                chunks.append(chunk)
            open(os.path.join(directory, "held"), "w").close()
            release = os.path.join(directory, "release")
            deadline = time.monotonic() + 60
            while not os.path.exists(release) and time.monotonic() < deadline:
                time.sleep(0.02)
            os.remove(os.path.join(directory, "held"))
            if os.path.exists(release):
                os.remove(release)
        while got < length:
            chunk = self.rfile.read(min(1 << 20, length - got))
            if not chunk:
                raise ConnectionError("the body ended early")
            got += len(chunk)
            chunks.append(chunk)
        return b"".join(chunks)

    def check_signature(self, body):
        """Raises Refused unless the request is signed by the account."""
        match = AUTH.match(self.headers.get("Authorization", ""))
        if not match:
            raise Refused(403, "AccessDenied", "No AWS Signature Version 4 authorization")
        credential, signed, signature = match.groups()
        parts = credential.split("/")
        if len(parts) != 5 or parts[0] != access_key:
            raise Refused(403, "InvalidAccessKeyId", "The access key is not known")
        stamp = self.headers.get("X-Amz-Date", "")
        if parts[1:] != [stamp[:8], region, "s3", "aws4_request"]:
            raise Refused(403, "SignatureDoesNotMatch", "The credential scope is wrong")
        names = signed.split(";")
        for needed in ("host", "x-amz-date", "x-amz-content-sha256"):
            if needed not in names:
                raise Refused(403, "AccessDenied", "%s is not signed" % needed)
        payload = self.headers.get("X-Amz-Content-SHA256", "")
        if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
            raise Refused(400, "XAmzContentSHA256Mismatch", "The body is not what was signed")
        # Only the headers the client says it signed, as they came.
        headers = {}
        for name in names:
            values = self.headers.get_all(name)
            if values is None:
                raise Refused(403, "SignatureDoesNotMatch", "Signed header %s is missing" % name)
            headers[name] = ",".join(values)
        request = AWSRequest(method=self.command, url="http://%s%s" % (headers["host"], self.path),
                             headers=headers, data=body)
        request.context["timestamp"] = stamp
        signer = S3SigV4Auth(Credentials(access_key, secret_key), "s3", region)
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        if expected != signature:
            raise Refused(403, "SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature "
                          "you provided")

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        with lock:
            with open(os.path.join(directory, "requests"), "a") as f:
                f.write("%s %s %d\n" % (self.command, self.path, status))

    def handle_any(self):
        try:
            body = self.read_body()
        except (ConnectionError, ValueError):
            self.close_connection = True
            return
        try:
            self.check_signature(body)
            status, reply, headers = self.serve(body)
        except Refused as r:
            status, reply, headers = r.status, error_xml(r.code, r.message), {}
        if reply and "Content-Type" not in headers:
            headers["Content-Type"] = "application/xml"
        self.answer(status, reply, headers)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any

    def object_path(self, bucket, key, meta=False):
        levels = key.split("/")
        if not key or any(level in ("", ".", "..") for level in levels):
            raise Refused(400, "InvalidArgument", "This server stores no key %r" % key)
        base = os.path.join(directory, ".meta", bucket) if meta else os.path.join(directory, bucket)
        return os.path.join(base, *levels)

    def serve(self, body):
        url = urlsplit(self.path)
        query = dict(p.partition("=")[::2] for p in url.query.split("&") if p)
        path = unquote(url.path)
        bucket, _, key = path.lstrip("/").partition("/")
        if not bucket:
            if self.command != "GET":
                raise Refused(405, "MethodNotAllowed", "Only the bucket list is here")
            names = "".join("<Bucket><Name>%s</Name><CreationDate>2026-01-01T00:00:00.000Z"
                            "</CreationDate></Bucket>" % html.escape(b) for b in buckets)
            return 200, ('<?xml version="1.0" encoding="UTF-8"?>\n<ListAllMyBucketsResult>'
                         '<Owner><ID>peer</ID></Owner><Buckets>%s</Buckets>'
                         '</ListAllMyBucketsResult>' % names).encode(), {}
        if bucket not in buckets:
            raise Refused(404, "NoSuchBucket", "The specified bucket does not exist")
        if not key and self.command == "GET" and "uploads" in query:
            return self.list_uploads(bucket, unquote(query.get("prefix", "")))
        if self.command == "POST" and "uploads" in query:
            self.object_path(bucket, key)
            upload = uuid.uuid4().hex
            with lock:
                uploads[upload] = {"bucket": bucket, "key": key, "parts": {},
                                   "type": self.headers.get("Content-Type", ""),
                                   "started": datetime.datetime.utcnow()}
            return 200, ("<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key>"
                         "<UploadId>%s</UploadId></InitiateMultipartUploadResult>"
                         % (html.escape(bucket), html.escape(key), upload)).encode(), {}
        if "uploadId" in query:
            return self.multipart(bucket, key, unquote(query["uploadId"]), query, body)
        target = self.object_path(bucket, key)
        if self.command == "PUT":
            self.store(bucket, key, body, self.headers.get("Content-Type", ""))
            return 200, b"", {"ETag": '"%s"' % hashlib.md5(body).hexdigest()}
        if self.command in ("GET", "HEAD"):
            try:
                with open(target, "rb") as f:
                    return 200, f.read(), {"Content-Type": "application/octet-stream"}
            except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
                raise Refused(404, "NoSuchKey", "The specified key does not exist")
        raise Refused(405, "MethodNotAllowed", "Not taken here")

    def store(self, bucket, key, content, content_type):
        for path, data in ((self.object_path(bucket, key), content),
                           (self.object_path(bucket, key, True), content_type.encode())):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            # Whole under its name once written, as a server shows an object.
            temporary = os.path.join(os.path.dirname(path), ".%s.%s" % (os.path.basename(path),
                                                                       uuid.uuid4().hex))
            with open(temporary, "wb") as f:
                f.write(data)
            os.replace(temporary, path)

    def multipart(self, bucket, key, upload_id, query, body):
        with lock:
            upload = uploads.get(upload_id)
        if not upload or upload["bucket"] != bucket or upload["key"] != key:
            raise Refused(404, "NoSuchUpload", "The specified upload does not exist")
        if self.command == "PUT" and "partNumber" in query:
            with lock:
                upload["parts"][int(query["partNumber"])] = body
            return 200, b"", {"ETag": '"%s"' % hashlib.md5(body).hexdigest()}
        if self.command == "DELETE":
            with lock:
                uploads.pop(upload_id, None)
            return 204, b"", {}
        if self.command == "POST":
            numbers = [int(n) for n in re.findall(rb"<PartNumber>(\d+)</PartNumber>", body)]
            with lock:
                parts = upload["parts"]
                if not numbers or any(n not in parts for n in numbers):
                    raise Refused(400, "InvalidPart", "A part named was not uploaded")
                content = b"".join(parts[n] for n in numbers)
                uploads.pop(upload_id, None)
            self.store(bucket, key, content, upload["type"])
            return 200, ("<CompleteMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key>"
                         "</CompleteMultipartUploadResult>"
                         % (html.escape(bucket), html.escape(key))).encode(), {}
        raise Refused(405, "MethodNotAllowed", "Not taken here")

    def list_uploads(self, bucket, prefix):
        with lock:
            found = [(i, u) for i, u in uploads.items()
                     if u["bucket"] == bucket and u["key"].startswith(prefix)]
        items = "".join("<Upload><Key>%s</Key><UploadId>%s</UploadId><Initiated>%s</Initiated>"
                        "</Upload>" % (html.escape(u["key"]), i,
                                       u["started"].strftime("%Y-%m-%dT%H:%M:%S.000Z"))
                        for i, u in found)
        return 200, ("<ListMultipartUploadsResult><Bucket>%s</Bucket><Prefix>%s</Prefix>"
                     "<IsTruncated>false</IsTruncated>%s</ListMultipartUploadsResult>"
                     % (html.escape(bucket), html.escape(prefix), items)).encode(), {}


server = ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("S3_PEER_PORT", "0"))), Handler)
server.daemon_threads = True
print("READY %d" % server.server_address[1], flush=True)
exit_when_stdin_closes()
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
