#!/usr/bin/python3
"""Time from exec to a full-screen view on sway, from the compositor's own
window events: the Wayland counterpart of bench/mapwait.c.

Usage: viewwait.py [--timeout S] [--name TITLE] COMMAND [ARG...]
Prints "ms pid" and leaves the program running (the caller ends it), like
mapwait. Exit status 1 when no full-screen view came in time or the
program ended first; the program is then killed.

It subscribes to sway's window events (the IPC socket in SWAYSOCK) before
it starts the program, then waits for a window event whose container
belongs to the program's process (or has the given title) with
fullscreen_mode 1: a "new" event for a view that asked for full screen
before it mapped, or a "fullscreen_mode" event for one that asked after.
sway sends that event when it maps the view or makes it full screen; the
first frame at the output's size follows once the client has drawn it
(sway holds the change for that commit, at most 200 ms).
"""
import argparse
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

MAGIC = b"i3-ipc"
SUBSCRIBE = 2
WINDOW_EVENT = 0x80000003


def ipc_connect():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(os.environ["SWAYSOCK"])
    return sock


def send(sock, kind, payload):
    data = payload.encode()
    sock.sendall(MAGIC + struct.pack("=II", len(data), kind) + data)


def recv_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise SystemExit("viewwait: sway closed the IPC socket")
        buf += chunk
    return buf


def receive(sock):
    head = recv_exact(sock, 14)
    length, kind = struct.unpack("=II", head[6:])
    return kind, json.loads(recv_exact(sock, length))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--name", help="match the view by title, not by process")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command")

    sock = ipc_connect()
    send(sock, SUBSCRIBE, '["window"]')
    kind, reply = receive(sock)
    if not reply.get("success"):
        raise SystemExit(f"viewwait: subscribe refused: {reply}")

    start = time.monotonic()
    # Its output goes nowhere: a caller reading ours must not wait for the
    # program's end.
    child = subprocess.Popen(args.command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    deadline = start + args.timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or child.poll() is not None:
            why = "timeout" if child.poll() is None else f"status {child.returncode}"
            child.kill()
            raise SystemExit(f"viewwait: no full-screen view ({why})")
        ready, _, _ = select.select([sock], [], [], min(left, 0.1))
        if not ready:
            continue
        kind, event = receive(sock)
        if kind != WINDOW_EVENT:
            continue
        con = event.get("container", {})
        ours = con.get("name") == args.name if args.name else con.get("pid") == child.pid
        if ours and con.get("fullscreen_mode") == 1:
            took = (time.monotonic() - start) * 1000
            print(f"{took:.0f} {child.pid}", flush=True)
            return 0


if __name__ == "__main__":
    sys.exit(main())
