#!/usr/bin/env python3
"""The demo's two loopback servers in one background process: the patch
server (plain HTTP) and the anti-cheat update server (HTTPS, certificate for
localhost from the launcher tests' CA). Both are the launcher tests' own file
server. Each listens on the port asked for when it is free, so that a second
demo run can keep the programs built for the first; else on a new port. The
ports are written to STATE/patch.port and STATE/update.port.

Usage: servers.py --state DIR --patch-root DIR --patch-port N
                  --update-root DIR --update-port N --cert PEM --key PEM
Runs until SIGTERM/SIGINT or --max-seconds.
"""

import argparse
import errno
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "launcher", "tests", "support"))
import test_server  # noqa: E402


def start(label, root, tls, state, port_file, port):
    try:
        return test_server.start(label, root, tls, state, port_file, port=port)
    except OSError as error:
        if port == 0 or error.errno != errno.EADDRINUSE:
            raise
        return test_server.start(label, root, tls, state, port_file, port=0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--patch-root", required=True)
    parser.add_argument("--patch-port", type=int, default=0)
    parser.add_argument("--update-root", required=True)
    parser.add_argument("--update-port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    # A safety net for a demo whose clean-up never came.
    parser.add_argument("--max-seconds", type=float, default=2 * 3600)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: test_server.STOP.set())
    signal.signal(signal.SIGINT, lambda *_: test_server.STOP.set())
    servers = start("patch", args.patch_root, None, args.state, "patch.port", args.patch_port)
    servers += start("update", args.update_root, test_server.tls_context(args.cert, args.key),
                     args.state, "update.port", args.update_port)

    test_server.serve_until_stopped(servers, args.max_seconds)


if __name__ == "__main__":
    main()
