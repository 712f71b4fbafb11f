#!/usr/bin/env python3
"""Tarnwick.exe under Wine loads nothing that an OpenSSL configuration planted
by an ordinary user names: a keyed program (its signature check is OpenSSL's
first use) and one that fetches from an HTTPS patch server (TLS).

The program runs as administrator. The folders that its OpenSSL names for its
configuration, engines and modules are read from the program itself, so the
test keeps guarding after a change of the kit. In each of them, where Windows
would look (on the installation's drive) and where Wine looks (on the host),
the test plants an "openssl.cnf" that names a provider and an engine, and
copies of a library under the names OpenSSL gives its own modules; the library
leaves "<its path>.loaded" when any process loads it. Then the program runs
from a loopback server through the lists (for a keyed program, through a
signed index) and a download. The run must succeed and no library may have
been loaded. Everything the test made is
removed again.
"""
import argparse
import hashlib
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

FOLDER_LABELS = (b"OPENSSLDIR", b"ENGINESDIR", b"MODULESDIR")
# The names OpenSSL loads modules and engines by, on Windows.
MODULE_NAMES = ("legacy.dll", "default.dll", "fips.dll", "base.dll", "capi.dll", "padlock.dll",
                "afalg.dll", "loader_attic.dll", "marker.dll")
# Characters that Windows refuses in a file name: such a folder cannot be
# made on any drive.
REFUSED_BY_WINDOWS = set('<>"|?*')


def folders_named_by(program):
    with open(program, "rb") as f:
        data = f.read()
    found = {}
    for label in FOLDER_LABELS:
        match = re.search(label + rb': "([^"\x00]*)"', data)
        if match:
            found[label.decode()] = match.group(1).decode("utf-8", "replace")
    return found


def windows_path(host_path):
    # The tests' folders are on the host's file system, which Wine shows as Z:.
    return "Z:" + os.path.abspath(host_path).replace("/", "\\")


def host_places(folder, installation, prefix):
    """Where a process in the installation folder would look for FOLDER:
    on Windows (a "/" path on the installation's drive, a relative one in the
    installation folder, a drive path on that drive) and under Wine (a "/"
    path on the host)."""
    places = []
    drive = re.match(r"^([A-Za-z]):[/\\](.*)$", folder)
    if drive:
        root = os.path.realpath(os.path.join(prefix, "dosdevices", drive.group(1).lower() + ":"))
        places.append(os.path.join(root, drive.group(2).replace("\\", "/")))
    elif folder.startswith(("/", "\\")):
        # Wine takes it on the host; Windows on the installation's drive,
        # which for the test's installation is Wine's Z:, the host's "/":
        # the same place.
        places.append(folder.replace("\\", "/"))
    else:
        places.append(os.path.join(installation, folder.replace("\\", "/")))
    return sorted(set(os.path.normpath(p) for p in places))


class Planting:
    """Plants and removes exactly what it made."""

    def __init__(self, marker):
        self.marker = marker
        self.made_dirs = []
        self.made_files = []

    def make_dirs(self, path):
        missing = []
        while not os.path.isdir(path):
            missing.append(path)
            path = os.path.dirname(path)
        for p in reversed(missing):
            os.mkdir(p)
            self.made_dirs.append(p)

    def put(self, path, data=None, copy_of=None):
        if os.path.lexists(path):
            raise RuntimeError(f"{path} exists already: the test plants only where nothing is")
        if copy_of:
            shutil.copyfile(copy_of, path)
        else:
            with open(path, "w", newline="\n") as f:
                f.write(data)
        self.made_files.append(path)

    def plant(self, folder, configuration):
        self.make_dirs(folder)
        self.put(os.path.join(folder, "openssl.cnf"), configuration)
        for name in MODULE_NAMES:
            self.put(os.path.join(folder, name), copy_of=self.marker)

    def markers(self):
        return [f + ".loaded" for f in self.made_files if os.path.exists(f + ".loaded")]

    def remove(self):
        for f in self.made_files:
            for p in (f, f + ".loaded"):
                if os.path.lexists(p):
                    os.remove(p)
        for d in reversed(self.made_dirs):
            if os.path.isdir(d) and not os.listdir(d):
                os.rmdir(d)


def configuration(library):
    name = windows_path(library)
    return f"""# Planted: names a provider and an engine that mark their loading.
openssl_conf = planted_init

[planted_init]
providers = planted_providers
engines = planted_engines

[planted_providers]
default = planted_default
planted = planted_provider

[planted_default]
activate = 1

[planted_provider]
module = {name}
activate = 1

[planted_engines]
planted = planted_engine

[planted_engine]
dynamic_path = {name}
init = 1
"""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def publish(served, minisign=None, key=None):
    game = b"the game's data, version 2\n" * 64
    patch_list = f"data/game.pak {sha256(game)}\n".encode()
    folders = b"data\n"
    exceptions = b""
    os.makedirs(os.path.join(served, "data"))
    for name, data in (("patchlist.txt", patch_list), ("folders.txt", folders),
                       ("exceptions.txt", exceptions), ("data/game.pak", game)):
        with open(os.path.join(served, name), "wb") as f:
            f.write(data)
    index = "tarnwick-patchindex 1\nversion 1\nexpires 2099-12-31T00:00:00Z\n"
    for name, data in (("patchlist.txt", patch_list), ("folders.txt", folders),
                       ("exceptions.txt", exceptions)):
        index += f"{name} {len(data)} {sha256(data)}\n"
    if not key:
        return game
    index_file = os.path.join(served, "patchindex.txt")
    with open(index_file, "w", newline="\n") as f:
        f.write(index)
    subprocess.run([minisign, "-S", "-H", "-s", key, "-m", index_file], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return game


def serve(root, port, certificate=None, certificate_key=None):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, certificate_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_program(args, installation, base_url, timeout):
    """Runs the program until it has downloaded the game file (or ends, or
    the time is up), then ends it: the start button waits for a click."""
    done = f"Downloading {base_url}data/game.pak...\nSucceeded.\n"
    out_path, err_path = os.path.join(installation, "..", "out.txt"), os.path.join(installation, "..", "err.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen([args.wine, args.program], cwd=installation, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            with open(out_path, "rb") as f:
                if done.encode() in f.read().replace(b"\r\n", b"\n"):
                    break
            time.sleep(0.2)
        # A moment for a late load (none is expected) before the end.
        time.sleep(1)
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    with open(out_path, "rb") as f:
        stdout = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    with open(err_path, "rb") as f:
        stderr = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return done in stdout, stdout, stderr


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "program", "marker", "base-url"):
        parser.add_argument("--" + name, required=True)
    # A keyed program: the key that signs the index, and minisign.
    parser.add_argument("--key")
    parser.add_argument("--minisign")
    # A patch server over HTTPS: its certificate and key.
    parser.add_argument("--certificate")
    parser.add_argument("--certificate-key")
    args = parser.parse_args()
    failures = []

    folders = folders_named_by(args.program)
    print("the program's OpenSSL names:", ", ".join(f'{k} "{v}"' for k, v in sorted(folders.items())))
    if set(folders) != {label.decode() for label in FOLDER_LABELS}:
        print("FAIL: the program does not name all of OpenSSL's folders; the test cannot tell where to plant")
        return 1

    work = tempfile.mkdtemp(prefix="tarnwick-openssl-")
    planting = Planting(args.marker)
    server = None
    try:
        installation = os.path.join(work, "installation")
        served = os.path.join(work, "served")
        os.makedirs(installation)
        os.makedirs(served)

        # The library does leave its mark when loaded (rundll32 loads it).
        control = os.path.join(work, "control.dll")
        shutil.copyfile(args.marker, control)
        subprocess.run([args.wine, "rundll32.exe", windows_path(control) + ",MarkerEntry"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if not os.path.exists(control + ".loaded"):
            print("FAIL: the marking library leaves no mark when loaded; the test would prove nothing")
            return 1

        library = os.path.join(work, "named-by-configuration.dll")
        shutil.copyfile(args.marker, library)
        cnf = configuration(library)
        planted = set()
        for label, folder in sorted(folders.items()):
            refused = REFUSED_BY_WINDOWS & set(folder)
            for place in host_places(folder, installation, args.prefix):
                if place in planted:
                    continue  # the same folder for another label
                planting.plant(place, cnf)
                planted.add(place)
                note = f" (a name Windows refuses: {''.join(sorted(refused))})" if refused else ""
                print(f"planted in {label} {place}{note}")

        game = publish(served, args.minisign, args.key)
        port = urllib.parse.urlsplit(args.base_url).port
        server = serve(served, port, args.certificate, args.certificate_key)
        succeeded, stdout, stderr = run_program(args, installation, args.base_url, timeout=150)

        loaded = planting.markers()
        if os.path.exists(library + ".loaded"):
            loaded.append(library + ".loaded")
        if loaded:
            failures.append("the program loaded planted libraries: " + ", ".join(loaded))
        if not succeeded:
            failures.append("the run did not download the game file")
        index_signature = f"Downloading {args.base_url}patchindex.txt.minisig...\nSucceeded.\n"
        if args.key and index_signature not in stdout:
            failures.append("the signed index's signature was not fetched")
        game_file = os.path.join(installation, "data", "game.pak")
        if not os.path.exists(game_file) or open(game_file, "rb").read() != game:
            failures.append("data/game.pak is not the served file")
        if args.key and not os.path.exists(os.path.join(installation, "patchindex.state")):
            failures.append("no patchindex.state: the signed index was not accepted")
        if failures:
            print("standard output:\n" + stdout + "\nstandard error:\n" + stderr)
    finally:
        if server:
            server.shutdown()
        planting.remove()
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(f"ok: a {'signed' if args.key else 'unsigned'} run from {args.base_url} with a download;"
              " no planted library was loaded")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
