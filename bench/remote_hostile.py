#!/usr/bin/python3
"""Hostile clients against tqm540-server on the simulated card, with the server's memory and log:

    bench/remote_hostile.py build/src/server/tqm540-server [CASE [SECONDS]]

runs every case, or those whose name holds CASE; SECONDS bounds the connection flood (60 s).
Each case starts from the server as it stands after the one before; the resident set size
(VmRSS) is read from /proc before, at the peak seen while the case runs (sampled every 50 ms) and
after the client has gone, and the log lines the server wrote meanwhile are counted. A case also
says how long another client's *IDN? took meanwhile. Every client connects to 127.0.0.1 only.
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class Sampler:
    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, rss_kib(pid), True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def idn_ms(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    started = time.monotonic()
    s.sendall(b"*IDN?\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return (time.monotonic() - started) * 1000, data.strip()[:40]


class Log:
    """Counts the server's output lines; lines its output dropped (a reader too slow for it) are
    counted from the warning that tells how many."""

    def __init__(self, stream):
        self.lines = 0
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            self.lines += 1
            m = re.search(r"Standard output was not read: (\d+) log line", line)
            if m:
                self.lines += int(m.group(1))


def case(name, pid, port, run, log):
    before = rss_kib(pid)
    lines = log.lines
    sampler = Sampler(pid)
    started = time.monotonic()
    note = run(port)
    seconds = time.monotonic() - started
    peak = sampler.stop()
    time.sleep(0.5)
    after = rss_kib(pid)
    lines = log.lines - lines
    ms, answer = idn_ms(port)
    print(f"{name:44s} RSS before {before / 1024:6.1f} MB, peak {peak / 1024:6.1f} MB, after {after / 1024:6.1f} MB;"
          f" {seconds:5.1f} s; {lines} log lines; then *IDN? {ms:6.1f} ms {answer!r}; {note}")
    sys.stdout.flush()


def never_reads(port):
    """Label queries as fast as the server takes them, never reading an answer (20 s at most)."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(2)
    line = b"ROUT:CHAN:LAB? (@100:504);" * 150 + b"\n"
    sent = 0
    deadline = time.monotonic() + 20
    try:
        while time.monotonic() < deadline:
            s.sendall(line)
            sent += len(line)
    except OSError as e:
        note = f"closed by the server after {sent / 1e6:.1f} MB sent ({type(e).__name__})"
    else:
        note = f"still open after {sent / 1e6:.1f} MB sent"
    s.close()
    return note


def empty_lines(port):
    """A slow close, then 3 MB of empty lines, then leaving."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"ROUT:CLOS (@102,202,302,402,502)\n" + b"\n" * 3_000_000)
    s.close()
    return "3 MB of empty lines"


def many_lines(port):
    """A slow close, then *IDN? lines until the server closes the connection."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(2)
    s.sendall(b"ROUT:CLOS (@102,202,302,402,502)\n")
    sent = 0
    try:
        for _ in range(10_000):
            s.sendall(b"*IDN?\n" * 1000)
            sent += 1000
    except OSError as e:
        return f"closed after {sent} lines sent ({type(e).__name__})"
    # The server drains what still comes for a moment after it closed; what did it say?
    told = b""
    try:
        while chunk := s.recv(65536):
            told += chunk
    except OSError:
        pass
    s.close()
    last = told.strip().split(b"\n")[-1][:90]
    return f"{sent} lines sent; last line received: {last!r}"


def closes_and_leave(port):
    """300 closes in one write, then the client closes at once."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"".join(b"ROUT:CLOS (@10%d)\n" % (1 + i % 2) for i in range(300)))
    s.close()
    ms, _ = idn_ms(port)
    return f"another client's *IDN? right after: {ms:.1f} ms"


def idle_eight(port):
    """Eight connections that send nothing; a ninth is told why."""
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(8)]
    time.sleep(0.2)
    ninth = socket.create_connection(("127.0.0.1", port), timeout=5)
    told = ninth.recv(200).strip()
    ninth.close()
    for s in idle:
        s.close()
    return f"the ninth was told {told!r}"


def long_line(port):
    """One line of 100 MiB."""
    s = socket.create_connection(("127.0.0.1", port))
    block = b"X" * (1 << 20)
    for _ in range(100):
        s.sendall(block)
    s.sendall(b"\n*OPC?\n")
    s.settimeout(10)
    answer = s.recv(100)
    s.close()
    return f"answered {answer!r} after it"


FLOOD_SECONDS = 60


def refused_flood(port):
    """Eight clients hold the places; another connects and leaves (a reset) as fast as loopback
    lets it, for FLOOD_SECONDS and at most 5 million connections."""
    held = []
    for _ in range(8):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"*OPC?\n")
        if s.recv(10) != b"1\n":
            raise RuntimeError("a holder was not taken")
        held.append(s)
    reset = struct.pack("ii", 1, 0)
    count = 0
    started = time.monotonic()
    deadline = started + FLOOD_SECONDS
    while count < 5_000_000 and time.monotonic() < deadline:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            pass
        s.close()
        count += 1
    seconds = time.monotonic() - started
    for s in held:
        s.close()
    return f"{count} connections refused ({count / seconds:.0f} a second)"


def main():
    global FLOOD_SECONDS
    program = sys.argv[1]
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    if len(sys.argv) > 3:
        FLOOD_SECONDS = float(sys.argv[3])
    folder = tempfile.mkdtemp(prefix="tqm540-hostile-")
    env = dict(os.environ, TQM540_SHARED_DOCUMENTS=folder, XDG_STATE_HOME=folder, XDG_CONFIG_HOME=folder,
               TQM540_LOCK_DIR=folder, QT_QPA_PLATFORM="offscreen")
    server = subprocess.Popen([program, "--simulate", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    port = None
    for line in server.stdout:
        m = re.match(r"Listening on [0-9.]+:(\d+)", line)
        if m:
            port = int(m.group(1))
            break
    log = Log(server.stdout)
    try:
        for name, run in [
            ("a client that never reads", never_reads),
            ("a slow close, then 3 MB of empty lines", empty_lines),
            ("a slow close, then lines without end", many_lines),
            ("300 closes, then gone", closes_and_leave),
            ("eight idle clients and a ninth", idle_eight),
            ("a line of 100 MiB", long_line),
            ("8 clients held, a ninth connecting in a loop", refused_flood),
        ]:
            if only in name:
                case(name, server.pid, port, run, log)
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
