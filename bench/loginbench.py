#!/usr/bin/python3
"""What a flood of login guesses costs the unit, on one run of tqm540-server on the stand-in card:

    bench/loginbench.py build/src/server/tqm540-server build/tests/hardware/libfakeostrel.so [SECONDS]

Two phases of SECONDS each (default 20), side by side: a quiet one (the reference) and one in
which 8 clients send wrong passwords to /api/login as fast as they are answered, each guess from
a loopback address of its own (so that no per-address delay slows them). In both, one SCPI client
switches switch 1 back and forth (a 100 ms coil pulse each time) and another asks *IDN? every
20 ms. Printed: the coil pulses' lengths, read from the stand-in card's record of its coil lines
with their times (FAKEOSTREL_TIMES), the *IDN? round trips, and how the logins were answered.

Loopback only (127.0.0.0/8).
"""
import json
import os
import pathlib
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from webbench import ports  # noqa: E402  (the bench beside this one reads the same lines)


def start(program, card, folder):
    record = pathlib.Path(folder) / "record"
    env = dict(os.environ, TQM540_SHARED_DOCUMENTS=folder, HOME=folder, TQM540_LOCK_DIR=folder,
               XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, XDG_STATE_HOME=folder,
               TQM540_WEB_CERT_DIR=os.path.join(folder, "no-certificate"),
               FAKEOSTREL_RECORD=str(record), FAKEOSTREL_TIMES="1")
    subprocess.run([program, "--set-web-password"], input="bench secret\n", env=env, text=True, check=True,
                   capture_output=True)
    process = subprocess.Popen([program, "--card-library", card, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=env, text=True)
    scpi, web = ports(process)
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return process, scpi, web, record


def ask(s, line):
    s.sendall(line)
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("the SCPI port closed")
        answer += chunk
    return answer


def switching(port, stop):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    i = 0
    while not stop.is_set():
        # Not waited for: the stand-in card's feedback never confirms, and the next selection
        # overtakes the one waiting for it.
        s.sendall(f"ROUT:CLOS (@{101 + i % 2})\n".encode())
        i += 1
        stop.wait(0.25)
    s.close()


def idn(port, stop, times):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while not stop.is_set():
        started = time.perf_counter()
        ask(s, b"*IDN?\n")
        times.append((time.perf_counter() - started) * 1000)
        stop.wait(0.02)
    s.close()


def guesses(port, stop, first, statuses):
    body = json.dumps({"password": "a guess"}).encode()
    request = (f"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
               ).encode() + body
    n = first
    while not stop.is_set():
        source = f"127.{3 + n // 65536 % 200}.{n // 256 % 256}.{1 + n % 250}"
        n += 8
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
            s.sendall(request)
            head = s.recv(64)
            s.close()
            m = re.match(rb"HTTP/1\.[01] (\d+)", head)
            statuses[m.group(1).decode() if m else "closed"] = statuses.get(m.group(1).decode() if m else "closed",
                                                                           0) + 1
        except OSError:
            statuses["refused"] = statuses.get("refused", 0) + 1


def pulses(record, since, until):
    """The lengths in ms of the coil pulses that rose between the two monotonic times."""
    lengths, rose = [], None
    for line in record.read_text().splitlines():
        m = re.match(r"lines ([0-9a-f]{6}) at (\d+\.\d+)$", line)
        if not m:
            continue
        high, at = int(m.group(1), 16) != 0, float(m.group(2))
        if high and rose is None:
            rose = at
        elif not high and rose is not None:
            if since <= rose <= until:
                lengths.append((at - rose) * 1000)
            rose = None
    return lengths


def phase(name, scpi_port, web_port, record, seconds, flood):
    stop, times, statuses = threading.Event(), [], {}
    threads = [threading.Thread(target=switching, args=(scpi_port, stop)),
               threading.Thread(target=idn, args=(scpi_port, stop, times))]
    if flood:
        threads += [threading.Thread(target=guesses, args=(web_port, stop, i, statuses)) for i in range(8)]
    since = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    until = time.monotonic()
    lengths = pulses(record, since, until)
    times.sort()
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    logins = ", ".join(f"{count} {status}" for status, count in sorted(statuses.items())) or "none"
    print(f"{name:22s} coil pulse ms: min {min(lengths):6.1f} median {statistics.median(lengths):6.1f} "
          f"max {max(lengths):6.1f} (n={len(lengths)});  *IDN? ms: median {statistics.median(times):6.2f} "
          f"p99 {p99:6.2f} max {times[-1]:6.2f} (n={len(times)});  logins answered: {logins}")
    sys.stdout.flush()


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    program, card = sys.argv[1], os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    with tempfile.TemporaryDirectory(prefix="tqm540-loginbench-") as folder:
        process, scpi_port, web_port, record = start(program, card, folder)
        try:
            time.sleep(1)  # the start-up step
            phase("quiet (reference)", scpi_port, web_port, record, seconds, flood=False)
            phase("8 clients guessing", scpi_port, web_port, record, seconds, flood=True)
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
