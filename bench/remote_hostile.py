#!/usr/bin/python3
"""Hostile clients against tqm540-server on the simulated card, with the server's memory:

    bench/remote_hostile.py build/src/server/tqm540-server

Each case starts from the server as it stands after the one before; the resident set size
(VmRSS) is read from /proc before, at the peak seen while the case runs (sampled every 50 ms) and
after the client has gone. A case also says how long another client's *IDN? took meanwhile.
"""
import os
import re
import socket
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


def case(name, pid, port, run):
    before = rss_kib(pid)
    sampler = Sampler(pid)
    started = time.monotonic()
    note = run(port)
    seconds = time.monotonic() - started
    peak = sampler.stop()
    time.sleep(0.5)
    after = rss_kib(pid)
    ms, answer = idn_ms(port)
    print(f"{name:44s} RSS before {before / 1024:6.1f} MB, peak {peak / 1024:6.1f} MB, after {after / 1024:6.1f} MB;"
          f" {seconds:5.1f} s; then *IDN? {ms:6.1f} ms {answer!r}; {note}")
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


def main():
    program = sys.argv[1]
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
    threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
    try:
        for name, run in [
            ("a client that never reads", never_reads),
            ("a slow close, then 3 MB of empty lines", empty_lines),
            ("a slow close, then lines without end", many_lines),
            ("300 closes, then gone", closes_and_leave),
            ("eight idle clients and a ninth", idle_eight),
            ("a line of 100 MiB", long_line),
        ]:
            case(name, server.pid, port, run)
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
