#!/usr/bin/env python3
"""What the launcher run tests need from the Linux side, in one background
process: the update server at the fixed origin compiled into the test copy of
the launcher (HTTPS on localhost:PORT, files from the test servers' root, with
their certificate), and screenshots of the test display on request.

Usage: ui_services.py start STATE_DIR --port N --root DIR --cert PEM --key PEM
                            --display-file FILE --screens DIR [--wine-prefix DIR]
       ui_services.py stop STATE_DIR
Held requests: see FileHandler. Screenshots: a test writes SCREENS/NAME.request; the service writes NAME.png
(kept as an artifact) and NAME.bmp (24-bit, for the test to read pixels), then
NAME.done, or NAME.failed holding the reason.
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
import zlib

MAX_SECONDS = 4 * 3600


# --- update server ------------------------------------------------------------

# The launcher tests' own server (files and fault routes), here at a fixed port.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402

MAX_HOLD_SECONDS = 30


class HoldingHandler(test_server.Handler):
    """While FILE.hold exists, a request for FILE waits (at most
    MAX_HOLD_SECONDS), after marking its arrival with FILE.held: so a test
    can keep the launcher at a known point of its run."""

    def serve_file(self, path):
        full = os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/"))
        if os.path.exists(full + ".hold"):
            write_atomically(full + ".held", b"")
            deadline = time.monotonic() + MAX_HOLD_SECONDS
            while os.path.exists(full + ".hold") and time.monotonic() < deadline:
                time.sleep(0.01)
        super().serve_file(path)


def start_servers(port, root, cert, key, state):
    return test_server.start("ui-update", root, test_server.tls_context(cert, key), state, "ui-update.port",
                             port=port, handler=HoldingHandler)


# --- screenshots over the X11 protocol (no X library needed) ------------------

def read_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(min(count - len(data), 1 << 20))
        if not chunk:
            raise OSError("X server closed the connection")
        data += chunk
    return bytes(data)


def grab_root(display):
    """The root window of DISPLAY (":N", local) as (width, height, BGRX bytes)."""
    number = display.lstrip(":").split(".")[0]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(20)
    sock.connect("/tmp/.X11-unix/X" + number)
    try:
        sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = read_exact(sock, 8)
        if head[0] != 1:
            raise OSError("X server refused the connection")
        setup = read_exact(sock, struct.unpack_from("<H", head, 6)[0] * 4)
        vendor_length, = struct.unpack_from("<H", setup, 16)
        formats = setup[21]
        screen = 32 + (vendor_length + 3) // 4 * 4 + 8 * formats
        root, = struct.unpack_from("<I", setup, screen)
        width, height = struct.unpack_from("<HH", setup, screen + 20)
        depth = setup[screen + 38]
        bits_per_pixel = next(setup[32 + (vendor_length + 3) // 4 * 4 + 8 * i + 1]
                              for i in range(formats)
                              if setup[32 + (vendor_length + 3) // 4 * 4 + 8 * i] == depth)
        if bits_per_pixel != 32:
            raise OSError("unexpected pixel size %d" % bits_per_pixel)
        # GetImage, ZPixmap, all planes.
        sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, root, 0, 0, width, height, 0xFFFFFFFF))
        reply = read_exact(sock, 32)
        if reply[0] != 1:
            raise OSError("GetImage failed (error %d)" % reply[1])
        pixels = read_exact(sock, struct.unpack_from("<I", reply, 4)[0] * 4)
        return width, height, pixels
    finally:
        sock.close()


def png_bytes(width, height, bgrx):
    rows = bytearray()
    for y in range(height):
        row = bgrx[y * width * 4:(y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = row[2::4]
        rgb[1::3] = row[1::4]
        rgb[2::3] = row[0::4]
        rows += b"\0" + rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def bmp_bytes(width, height, bgrx):
    stride = (width * 3 + 3) // 4 * 4
    body = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bgrx[y * width * 4:(y + 1) * width * 4]
        bgr = bytearray(width * 3)
        bgr[0::3] = row[0::4]
        bgr[1::3] = row[1::4]
        bgr[2::3] = row[2::4]
        body += bgr + bytes(stride - width * 3)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + 40 + len(body), 0, 0, 14 + 40) + header + body


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def serve_screenshots(screens, display_file, stop):
    os.makedirs(screens, exist_ok=True)
    while not stop.wait(0.02):
        for entry in sorted(os.listdir(screens)):
            if not entry.endswith(".request"):
                continue
            name = os.path.join(screens, entry[:-len(".request")])
            try:
                with open(display_file) as f:
                    width, height, pixels = grab_root(":" + f.read().strip())
                write_atomically(name + ".png", png_bytes(width, height, pixels))
                write_atomically(name + ".bmp", bmp_bytes(width, height, pixels))
                write_atomically(name + ".done", b"")
            except Exception as error:  # reported to the test, which fails with it
                write_atomically(name + ".failed", str(error).encode())
            os.remove(os.path.join(screens, entry))


# --- the caption font -----------------------------------------------------------

# Wine draws caption buttons with its Marlett font, which this Wine does not
# find in its own data folder: without it the close box shows the letter "r".
# The copy lives in the prefix while the services run.
WINE_MARLETT = "/usr/share/wine/fonts/marlett.ttf"


def lend_caption_font(prefix, state):
    target = os.path.join(prefix, "drive_c", "windows", "Fonts", "marlett.ttf")
    if prefix and os.path.isfile(WINE_MARLETT) and not os.path.exists(target):
        with open(WINE_MARLETT, "rb") as f:
            write_atomically(target, f.read())
        write_atomically(os.path.join(state, "lent-font"), target.encode())


def return_caption_font(state):
    record = os.path.join(state, "lent-font")
    if os.path.exists(record):
        with open(record) as f:
            target = f.read()
        if os.path.exists(target):
            os.remove(target)
        os.remove(record)


# --- start and stop -------------------------------------------------------------

def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop(state):
    return_caption_font(state)
    pid_file = os.path.join(state, "services.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if not running(pid):
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.remove(pid_file)
    return 0


def start(args):
    os.makedirs(args.state, exist_ok=True)
    stop(args.state)
    ready = os.path.join(args.state, "services.ready")
    log = os.path.join(args.state, "services.log")
    if os.path.exists(ready):
        os.remove(ready)
    lend_caption_font(args.wine_prefix, args.state)
    pid = os.fork()
    if pid == 0:
        # The service: detached from ctest's pipes so the fixture test ends.
        os.setsid()
        fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
        stop_event = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop_event.set())
        try:
            servers = start_servers(args.port, args.root, args.cert, args.key, args.state)
        except OSError as error:
            sys.stderr.write("cannot listen on port %d: %s\n" % (args.port, error))
            os._exit(1)
        threading.Thread(target=serve_screenshots, args=(args.screens, args.display_file, stop_event),
                         daemon=True).start()
        write_atomically(ready, b"")
        stop_event.wait(MAX_SECONDS)
        for server in servers:
            server.shutdown()
        os._exit(0)
    for _ in range(100):
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            break
        if os.path.exists(ready):
            with open(os.path.join(args.state, "services.pid"), "w") as f:
                f.write(str(pid))
            print("ui services: update server on https://localhost:%d, screenshots in %s" % (args.port, args.screens))
            return 0
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    sys.stderr.write("ui services did not start:\n")
    with open(log) as f:
        sys.stderr.write(f.read())
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("state")
    parser.add_argument("--port", type=int)
    parser.add_argument("--root")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--display-file")
    parser.add_argument("--screens")
    parser.add_argument("--wine-prefix")
    args = parser.parse_args()
    return start(args) if args.action == "start" else stop(args.state)


if __name__ == "__main__":
    sys.exit(main())
