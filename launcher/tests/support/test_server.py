#!/usr/bin/env python3
"""Loopback HTTP and HTTPS servers for the launcher's Wine tests: files from a
root folder plus routes that misbehave on purpose (status codes, redirects,
missing lengths, chunking, early close, stalls, bodies that trickle or never
end).

Usage: test_server.py --root DIR --state DIR [--cert PEM --key PEM]
                      [--untrusted-cert PEM --untrusted-key PEM]
Writes http.port (and https.port, untrusted.port) into the state folder once
each server listens, and runs until SIGTERM/SIGINT or --max-seconds.
"""

import argparse
import errno
import http.server
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

STOP = threading.Event()
MAX_STALL_SECONDS = 600
MAX_GENERATED_BYTES = 1 << 30
IDLE_TIMEOUT_SECONDS = 15


def pattern_bytes(count):
    """The body of the generated routes: byte i is i % 251, so a test can tell
    a shifted or truncated body from the right one."""
    block = bytes(i % 251 for i in range(251 * 256))
    whole, rest = divmod(count, len(block))
    return block * whole + block[:rest]


def iter_pattern(count, chunk=65536):
    # chunk is a multiple of 251 so every piece continues the pattern.
    chunk -= chunk % 251
    piece = pattern_bytes(chunk)
    while count > 0:
        size = min(count, chunk)
        yield piece[:size]
        count -= size


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvaneTestServer/1.0"
    timeout = IDLE_TIMEOUT_SECONDS

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.server.label, fmt % args))

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        query = urllib.parse.parse_qs(url.query)
        route = parts[0] if parts else ""
        handler = ROUTES.get(route)
        try:
            if route in PREFIX_ROUTES:
                # Whatever follows the route's own parts is ignored, so a
                # client that appends a fixed path (".../launcher/manifest.json")
                # to an origin can be pointed at one.
                PREFIX_ROUTES[route](self, parts[1:], query)
            elif handler is not None and len(parts) <= 2:
                handler(self, parts[1] if len(parts) == 2 else None, query)
            else:
                self.serve_file(url.path)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    # --- helpers -----------------------------------------------------------

    def number(self, text, limit):
        try:
            value = int(text)
        except (TypeError, ValueError):
            return None
        return value if 0 <= value <= limit else None

    def simple(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status >= 200 and status not in (204, 304):
            self.wfile.write(body)

    def bad_request(self):
        self.simple(400, b"bad request\n")

    def send_body(self, count):
        if self.command == "HEAD":
            return
        for piece in iter_pattern(count):
            self.wfile.write(piece)

    # --- routes ------------------------------------------------------------

    def serve_file(self, path):
        relative = urllib.parse.unquote(path).lstrip("/")
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not relative or os.path.commonpath([root, full]) != root or not os.path.isfile(full):
            self.simple(404, b"not found\n")
            return
        with open(full, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command == "HEAD":
                return
            while True:
                piece = f.read(65536)
                if not piece:
                    break
                self.wfile.write(piece)

    def route_status(self, arg, query):
        code = self.number(arg, 599)
        if code is None or code < 200:
            self.bad_request()
            return
        self.simple(code, b"status %d\n" % code)

    def route_redirect(self, arg, query):
        code = self.number(arg, 399)
        if code is None or code < 300:
            self.bad_request()
            return
        target = query.get("to", [None])[0]
        headers = [("Location", target)] if target else []
        self.simple(code, b"moved\n", headers)

    def route_nolength(self, arg, query):
        count = self.number(arg, MAX_GENERATED_BYTES)
        if count is None:
            self.bad_request()
            return
        # Without a length or chunking the end of the body is the close.
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.send_body(count)

    def route_chunked(self, arg, query):
        count = self.number(arg, MAX_GENERATED_BYTES)
        if count is None:
            self.bad_request()
            return
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            return
        # Many small chunks, so that the client meets chunk edges inside reads.
        for piece in iter_pattern(count, chunk=251 * 16):
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def route_empty(self, arg, query):
        self.simple(200)

    def route_drop(self, arg, query):
        count = self.number(arg, MAX_GENERATED_BYTES)
        if count is None:
            self.bad_request()
            return
        # Announces more than it sends, then closes: a transfer cut short.
        self.send_response(200)
        self.send_header("Content-Length", str(count + 100000))
        self.end_headers()
        self.send_body(count)
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def route_endless(self, arg, query):
        # No length and no end: bytes until the client goes away.
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        piece = pattern_bytes(251 * 256)
        while not STOP.is_set():
            self.wfile.write(piece)

    def route_stall(self, arg, query):
        # Accepts the request and answers nothing until told how long to wait
        # has passed or the server stops.
        seconds = self.number(query.get("seconds", ["60"])[0], MAX_STALL_SECONDS)
        STOP.wait(60 if seconds is None else seconds)
        self.close_connection = True

    def route_stallbody(self, args, query):
        # Headers announcing 1000 bytes, then nothing for <seconds>.
        seconds = self.number(args[0] if args else None, MAX_STALL_SECONDS)
        if seconds is None:
            self.bad_request()
            return
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.flush()
        STOP.wait(seconds)
        self.close_connection = True

    def route_trickle(self, args, query):
        # <count> bytes with their length, one every <ms> milliseconds.
        interval = self.number(args[0] if args else None, 60000)
        count = self.number(args[1] if len(args) > 1 else None, 100000)
        if interval is None or count is None:
            self.bad_request()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        self.wfile.flush()
        body = pattern_bytes(count)
        for i in range(count):
            if STOP.wait(interval / 1000.0):
                break
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
        self.close_connection = True

    def route_pauseend(self, args, query):
        # A file of the root (the path after <ms>), chunked, with a pause of
        # <ms> between its last byte and the chunk that ends the body: the
        # client holds the whole file for that long before it knows so.
        interval = self.number(args[0] if args else None, 60000)
        relative = "/".join(args[1:])
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if interval is None or not relative or os.path.commonpath([root, full]) != root \
                or not os.path.isfile(full):
            self.simple(404, b"not found\n")
            return
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if body:
            self.wfile.write(b"%x\r\n" % len(body) + body + b"\r\n")
        self.wfile.flush()
        if STOP.wait(interval / 1000.0):
            return
        self.wfile.write(b"0\r\n\r\n")


ROUTES = {
    "status": Handler.route_status,
    "redirect": Handler.route_redirect,
    "nolength": Handler.route_nolength,
    "chunked": Handler.route_chunked,
    "empty": Handler.route_empty,
    "drop": Handler.route_drop,
    "stall": Handler.route_stall,
    "endless": Handler.route_endless,
}

PREFIX_ROUTES = {
    "stallbody": Handler.route_stallbody,
    "trickle": Handler.route_trickle,
    "pauseend": Handler.route_pauseend,
}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64
    max_clients = 64

    def __init__(self, address, family, label, root, tls=None, handler=None):
        self.address_family = family
        self.label = label
        self.root = root
        self.tls = tls
        self.slots = threading.BoundedSemaphore(self.max_clients)
        super().__init__(address, handler or Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls is not None:
            sock.settimeout(IDLE_TIMEOUT_SECONDS)
            # The handshake runs in the connection's thread (see finish_request),
            # so a client that never sends its hello blocks only itself.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def process_request(self, request, client_address):
        # Bounded: at most max_clients connections are served at once; the
        # accept loop waits for a free slot instead of starting more threads.
        while not self.slots.acquire(timeout=0.5):
            if STOP.is_set():
                self.shutdown_request(request)
                return
        try:
            super().process_request(request, client_address)
        except Exception:
            self.slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, socket.timeout, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def start(label, root, tls, state_dir, port_file, port=0, handler=None):
    """One listener on 127.0.0.1 and, when the port is free there too, on
    ::1, so that 'localhost' works whichever address the client picks.
    port 0 lets the system choose; handler defaults to Handler."""
    servers = [Server(("127.0.0.1", port), socket.AF_INET, label, root, tls, handler)]
    port = servers[0].server_port
    try:
        servers.append(Server(("::1", port), socket.AF_INET6, label, root, tls, handler))
    except OSError as error:
        if error.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            raise
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
    temp = os.path.join(state_dir, port_file + ".tmp")
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, os.path.join(state_dir, port_file))
    return servers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--untrusted-key")
    # A safety net for a run whose clean-up never came.
    parser.add_argument("--max-seconds", type=float, default=4 * 3600)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())
    os.makedirs(args.root, exist_ok=True)

    servers = start("http", args.root, None, args.state, "http.port")
    if args.cert and args.key:
        servers += start("https", args.root, tls_context(args.cert, args.key),
                         args.state, "https.port")
    if args.untrusted_cert and args.untrusted_key:
        servers += start("untrusted", args.root,
                         tls_context(args.untrusted_cert, args.untrusted_key),
                         args.state, "untrusted.port")

    serve_until_stopped(servers, args.max_seconds)


def serve_until_stopped(servers, max_seconds):
    """Returns once STOP is set (or after max_seconds) and the servers are
    closed."""
    STOP.wait(max_seconds)
    STOP.set()
    # Connection threads are daemons: once the accept loops have ended the
    # process exits, stalled requests included.
    stoppers = [threading.Thread(target=server.shutdown) for server in servers]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()
    for server in servers:
        server.server_close()


if __name__ == "__main__":
    main()
