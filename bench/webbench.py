#!/usr/bin/python3
"""The web page's figures, on one run of tqm540-server on the simulated card:

    bench/webbench.py build/src/server/tqm540-server [latency|idle|both] [SECONDS, default 20]

latency: the time from a change sent on the SCPI port to the pushed state that shows it, read at
  a WebSocket client of /api/live (as an open page gets it), over 1 and over 32 open pages:
  - a label (ROUT:CHAN:LAB): no coil pulse, so this is the path from the unit's change to the
    page alone;
  - a selection (ROUT:CLOS) to the push that shows the selected input, and to the push that
    shows it confirmed by the feedback contacts; both include the 150 ms coil pulse, which is
    subtracted in the last column.
idle: the server's CPU time (utime + stime from /proc/PID/stat) over SECONDS with no page open,
  then with 32 pages open and reading, as a share of one core.

Loopback only; the client is a minimal WebSocket client of this script (what a browser does on
the wire for a page that only listens).
"""
import base64
import json
import os
import re
import select
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

PULSE_MS = 150


def start(program, folder):
    env = dict(os.environ, TQM540_SHARED_DOCUMENTS=folder, HOME=folder, TQM540_LOCK_DIR=folder,
               XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, XDG_STATE_HOME=folder,
               TQM540_WEB_CERT_DIR=os.path.join(folder, "no-certificate"))
    process = subprocess.Popen([program, "--simulate", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=env, text=True)
    scpi, web = ports(process)
    return process, scpi, web


def ports(process):
    """The SCPI and web ports a starting server names on its output (it reads no further)."""
    scpi = web = None
    for line in process.stdout:
        m = re.search(r"^Listening on [0-9.]+:(\d+)$", line.strip())
        scpi = int(m.group(1)) if m else scpi
        m = re.search(r"^Web page on http://[0-9.]+:(\d+)/$", line.strip())
        web = int(m.group(1)) if m else web
        if scpi and web:
            return scpi, web
    raise SystemExit("the server did not say where it listens")


class Page:
    """One open page: a WebSocket on /api/live that reads every pushed state."""

    def __init__(self, port, source="127.0.0.1"):
        # The server takes a few pages from one address only: each page comes from an address
        # of its own, as from a machine of its own.
        self.sock = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Origin: http://127.0.0.1:{port}\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += self.sock.recv(4096)
        head, _, self.buffer = data.partition(b"\r\n\r\n")
        assert head.split()[1] == b"101", head

    def fileno(self):
        return self.sock.fileno()

    def messages(self):
        """The whole messages received so far (reads what is there, waits for nothing more)."""
        while True:
            ready, _, _ = select.select([self.sock], [], [], 0)
            if not ready:
                break
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                break
            self.buffer += chunk
        out = []
        while len(self.buffer) >= 2:
            length, offset = self.buffer[1] & 0x7F, 2
            if length == 126:
                if len(self.buffer) < 4:
                    break
                length, offset = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif length == 127:
                if len(self.buffer) < 10:
                    break
                length, offset = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < offset + length:
                break
            out.append(self.buffer[offset:offset + length])
            self.buffer = self.buffer[offset + length:]
        return out


def wait_for(page, *conditions, seconds=5):
    """The time.perf_counter() at which page first received a state that meets each condition, one
    state possibly meeting several; waits until the last is met."""
    times = [None] * len(conditions)
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        select.select([page], [], [], 0.05)
        for message in page.messages():
            now, state = time.perf_counter(), json.loads(message)
            for i, condition in enumerate(conditions):
                if times[i] is None and condition(state):
                    times[i] = now
            if None not in times:
                return times if len(times) > 1 else times[0]
    raise SystemExit("no pushed state showed the change")


def drain(pages):
    for p in pages:
        p.messages()


def scpi(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def summary(values):
    values = sorted(values)
    return (f"min {values[0]:6.1f}  median {statistics.median(values):6.1f}  "
            f"max {values[-1]:6.1f}  (n={len(values)})")


def latency(scpi_port, web_port, rounds=20):
    for count in (1, 32):
        pages = [Page(web_port, f"127.0.0.{2 + i}") for i in range(count)]
        watched = pages[-1]  # the last to hear of it
        s = scpi(scpi_port)
        time.sleep(0.5)
        drain(pages)
        labels, selected, confirmed = [], [], []
        for i in range(rounds):
            text = f"bench {count} {i}"
            sent = time.perf_counter()
            s.sendall(f'ROUT:CHAN:LAB "{text}",(@101)\n'.encode())
            got = wait_for(watched, lambda st: st["switches"][0]["labels"]["right"] == text)
            labels.append((got - sent) * 1000)
            drain(pages)
            # Switch 2 to the input it is not at: left (203) and top (204) in turn.
            wanted = "left" if i % 2 == 0 else "top"
            channel = 203 if wanted == "left" else 204
            sent = time.perf_counter()
            s.sendall(f"ROUT:CLOS (@{channel})\n".encode())
            shown, done = wait_for(watched, lambda st: st["switches"][1]["selected"] == wanted,
                                   lambda st: st["switches"][1]["selected"] == wanted
                                   and st["switches"][1]["reported"] == wanted and st["switches"][1]["confirmed"])
            selected.append((shown - sent) * 1000)
            confirmed.append((done - sent) * 1000)
            drain(pages)
        print(f"{count:2d} open page(s), ms from the SCPI command sent to the pushed state at the last page:")
        print(f"   label (no pulse)           {summary(labels)}")
        print(f"   selection shown            {summary(selected)}   minus the pulse: median "
              f"{statistics.median(selected) - PULSE_MS:6.1f}")
        print(f"   selection confirmed        {summary(confirmed)}   minus the pulse: median "
              f"{statistics.median(confirmed) - PULSE_MS:6.1f}")
        s.close()
        for p in pages:
            p.sock.close()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def idle(pid, web_port, seconds):
    def measure(pages):
        start_cpu, start = cpu_seconds(pid), time.monotonic()
        while time.monotonic() - start < seconds:
            select.select(pages, [], [], 0.5)
            drain(pages)
        return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start) * 100

    none = measure([])
    pages = [Page(web_port, f"127.0.0.{2 + i}") for i in range(32)]
    time.sleep(1)
    drain(pages)
    open_pages = measure(pages)
    print(f"idle CPU over {seconds} s: {none:.2f} % of a core with no page open, {open_pages:.2f} % with 32 "
          f"open pages ({open_pages - none:+.2f} %; target <= +1 %)")
    for p in pages:
        p.sock.close()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    program = sys.argv[1]
    what = sys.argv[2] if len(sys.argv) > 2 else "both"
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    with tempfile.TemporaryDirectory(prefix="tqm540-webbench-") as folder:
        process, scpi_port, web_port = start(program, folder)
        try:
            time.sleep(1)  # the start-up step
            if what in ("latency", "both"):
                latency(scpi_port, web_port)
            if what in ("idle", "both"):
                idle(process.pid, web_port, seconds)
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
