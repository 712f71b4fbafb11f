#!/usr/bin/env python3
"""The downloads benchmark's own patch server for the resume row.

Serves the files of a folder on 127.0.0.1 with range support ("Range:
bytes=N-", If-Range against a strong ETag), drops the connection of the
first whole-file answer of one file once a given share of its body has been
sent, and counts the body bytes it has sent: GET /__served answers with that
count.

usage: resume_server.py ROOT PORT DROP_PATH DROP_SHARE
"""
import http.server
import os
import socket
import sys
import threading


class State:
    lock = threading.Lock()
    served = 0
    dropped = False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/__served":
            body = str(State.served).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        relative = self.path.lstrip("/")
        path = os.path.join(ROOT, relative)
        if ".." in relative.split("/") or not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        etag = '"%x-%x"' % (size, int(os.path.getmtime(path)))
        start = 0
        asked = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if asked.startswith("bytes=") and asked.endswith("-") and (if_range is None or if_range == etag):
            start = int(asked[6:-1])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        count = size - start
        self.send_response(206 if start else 200)
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(count))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        self.wfile.flush()
        with State.lock:
            drop = not start and relative == DROP_PATH and not State.dropped
            State.dropped = State.dropped or drop
        if drop:
            count = int(size * DROP_SHARE)
        with open(path, "rb") as f:
            sent = self.connection.sendfile(f, start, count)
        with State.lock:
            State.served += sent
        if drop:
            # Closed short of the announced length: the client sees the
            # connection break mid-body.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


ROOT, PORT, DROP_PATH, DROP_SHARE = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
