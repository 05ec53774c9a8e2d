#!/usr/bin/python3
"""Hostile clients against tqm540-server's web page: oversized headers and bodies, slow clients,
1,000 connections at once, clients that never read, and malformed WebSocket frames. After each
group the unit must still work (`*IDN?` on the raw SCPI port, a page GET), nothing may have moved
(the stand-in card's record shows no coil line driven high), and the server's memory must stay
bounded (its RSS before and after is printed; the bound is generous, to catch growth without
limit, not to measure).

    web_hostile.py SERVER GROUP

runs `SERVER --card-library $FAKE_OSTREL --listen 127.0.0.1:0 --http 127.0.0.1:0` with the card's
record in a folder of its own. As root it runs in a network namespace of its own, as web_page.py
does.
"""
import json
import os
import pathlib
import re
import resource
import socket
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "remote"))
from remote_clients import Server  # noqa: E402
from web_page import curl, expect, in_own_namespace  # noqa: E402

# Growth of the server's resident memory over one group that fails it: far above what a group
# legitimately leaves behind (Qt's and the allocator's caches), far below what holding the
# attackers' bytes would take.
RSS_GROWTH_LIMIT_KIB = 64 * 1024


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Unit:
    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="tqm540-hostile-")
        self.record = pathlib.Path(self.folder) / "card-record"
        env = {"FAKEOSTREL_RECORD": str(self.record)}
        # Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB before it is
        # used again, which the RSS bounds below would count as kept: without the quarantine (in
        # these runs only) RSS stays near what the server holds.
        if os.environ.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0"
        self.server = Server(program, env=env,
                             args=["--card-library", os.environ["FAKE_OSTREL"], "--http", "127.0.0.1:0"])
        self.port = int(self.server.wait_for(r"^Web page on http://127\.0\.0\.1:(\d+)/$", 20).group(1))
        self.base = f"http://127.0.0.1:{self.port}"
        # The start-up step is done once the page answers.
        expect(curl(self.base + "/api/state")[0], 200, "GET /api/state at start")

    def connect(self, timeout=5):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def check_still_working(self, what):
        s = self.server.raw()
        s.sendall(b"*IDN?\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            assert chunk, f"after {what}: the SCPI port closed"
            answer += chunk
        assert answer.startswith(b"Orvane,TQM540"), f"after {what}: *IDN? answered {answer!r}"
        status, _, body = curl(self.base + "/")
        expect(status, 200, f"after {what}: GET /")
        # Nothing moved: every coil line stayed low through the whole run.
        driven = [line for line in self.record.read_text().splitlines()
                  if line.startswith("lines ") and line != "lines 000000"]
        assert not driven, f"after {what}: a coil was driven: {driven[:3]}"

    def stop(self):
        self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def read_status(s):
    """The status of the answer on s, or None when the server closed or reset it unanswered."""
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout, BrokenPipeError):
        pass
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(m.group(1)) if m else None


def send_all(s, data):
    """Sends data; False when the server closed the connection on the way or stopped reading it."""
    try:
        s.sendall(data)
        return True
    except (ConnectionResetError, BrokenPipeError, socket.timeout):
        return False


def oversized(unit):
    host = f"Host: 127.0.0.1:{unit.port}\r\n".encode()
    cases = [
        ("a 64 KiB header", b"GET / HTTP/1.1\r\n" + host + b"X-A: " + b"a" * 65536 + b"\r\n\r\n"),
        ("4,000 small headers", b"GET / HTTP/1.1\r\n" + host + b"".join(b"X-%d: 1\r\n" % i for i in range(4000)) + b"\r\n"),
        ("a 1 MiB request target", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\n" + host + b"\r\n"),
        ("a 2 MiB body", b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 2097152\r\n\r\n" + b"x" * (2 << 20)),
        ("a chunked body without end", b"POST / HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n"
         + b"10000\r\n" + b"y" * 0x10000 + b"\r\n" + b"10000\r\n" + b"y" * 0x10000 * 20),
        ("a 10 GB length claim", b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 10000000000\r\n\r\n" + b"z" * (3 << 20)),
        ("bytes that are no HTTP", bytes(range(256)) * 4096),
    ]
    for what, request in cases:
        with unit.connect(timeout=10) as s:
            send_all(s, request)
            status = read_status(s)
            assert status in (None, 400, 413, 414, 421, 431), f"{what}: answered {status}"
            print(f"{what}: {'closed' if status is None else status}")


def slow(unit):
    # Slowloris: 64 clients (every connection the server takes) send their headers a byte a
    # second. They are closed by the request deadline; meanwhile the SCPI port answers, and
    # once they are gone the page does too.
    # Connects wait past a dropped SYN's one-second retry: on a loaded machine the server may
    # take its backlog's connections later than they come.
    # They come from four addresses, 16 each, as one address alone may hold no more.
    clients = []
    for i in range(64):
        s = connect_from(unit, f"127.0.0.{2 + i // 16}", timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        clients.append(s)
    # A slow body: the headers whole, the body a byte at a time.
    s = connect_from(unit, "127.0.0.6", timeout=10)
    s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n")
    clients.append(s)
    started = time.monotonic()
    open_clients = list(clients)
    while open_clients and time.monotonic() - started < 30:
        still = []
        for s in open_clients:
            if not send_all(s, b"X"):
                continue
            try:
                s.settimeout(0.01)
                if s.recv(4096) == b"":
                    continue
            except socket.timeout:
                pass
            except ConnectionResetError:
                continue
            still.append(s)
        open_clients = still
        time.sleep(1)
    for s in clients:
        s.close()
    assert not open_clients, f"{len(open_clients)} slow clients were still open after 30 s"
    print(f"65 slow clients closed after {time.monotonic() - started:.1f} s")


def many_connections(unit):
    # 1,000 connections at once: the server takes 64 and closes the rest at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    sockets = []
    refused = 0
    # From 100 addresses, so that the limit of all connections is the one met.
    for i in range(1000):
        try:
            sockets.append(connect_from(unit, f"127.0.1.{1 + i % 100}"))
        except OSError:
            refused += 1
    # Each asks for the page; those beyond the limit find their connection closed.
    answered = 0
    for s in sockets:
        send_all(s, b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    for s in sockets:
        s.settimeout(5)
        if read_status(s) == 200:
            answered += 1
        s.close()
    print(f"1,000 connections: {answered} answered, {1000 - answered - refused} closed, {refused} refused at connect")
    assert 0 < answered <= 64, f"{answered} of 1,000 connections were answered"


def never_reading(unit):
    # A client that pipelines requests and never reads the answers: the server stops answering
    # it once a few of them wait unsent, instead of keeping them all.
    request = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    before = rss_kib(unit.server.process.pid)
    with unit.connect(timeout=10) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sent = 0
        while sent < (1 << 20) - len(request) and send_all(s, request * 64):
            sent += len(request) * 64
        peak = rss_kib(unit.server.process.pid)
    print(f"a client that never reads sent {sent} bytes of requests; server RSS {before} -> {peak} KiB")


def connect_from(unit, source, timeout=5, receive_buffer=None):
    """A connection to the page from the loopback address source."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", unit.port))
    except OSError:
        s.close()
        raise
    return s


def open_live(unit, source="127.0.0.1", receive_buffer=None):
    """(status of a WebSocket handshake on /api/live from source, its socket)."""
    s = connect_from(unit, source, receive_buffer=receive_buffer)
    send_all(s,
             (f"GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:{unit.port}\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              f"Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:{unit.port}\r\n\r\n").encode())
    return read_status(s), s


def live_page(unit, source="127.0.0.1", receive_buffer=None):
    """A WebSocket on /api/live from source, its handshake answered 101."""
    status, s = open_live(unit, source, receive_buffer)
    expect(status, 101, f"WebSocket handshake from {source}")
    return s


def websocket_frames(unit):
    def live():
        return live_page(unit)

    def masked(opcode, payload, fin=True):
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = b"\x11\x22\x33\x44"
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

    def closed_by_server(s, seconds=10):
        """True once the server closes the connection (a close frame, then the end)."""
        s.settimeout(seconds)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    before = rss_kib(unit.server.process.pid)
    # What Qt's WebSocket closes the connection on; it takes an unmasked client frame (and the
    # page drops what a client sends), so that one only must not hurt.
    cases = [
        ("a reserved opcode", masked(0x3, b"x"), True),
        ("an unmasked frame", b"\x81\x05hello", None),
        ("a 2^63-byte length claim", b"\x82\xff" + struct.pack(">Q", (1 << 63) - 1) + b"\x00\x00\x00\x00" + b"a" * 65536,
         True),
        # Small fragments, each read whole however small the server's read buffer.
        ("fragments without end", b"".join(masked(0x1 if i == 0 else 0x0, b"f" * 900, fin=False)
                                           for i in range(100000)), True),
        ("a 4 MiB text message", masked(0x1, b"m" * (4 << 20)), True),
        ("a control frame of 126 bytes", masked(0x9, b"p" * 126), True),
        ("reserved bits set", bytes([0xF1]) + masked(0x1, b"x")[1:], True),
    ]
    for what, frames, closes in cases:
        s = live()
        sent = 0
        while sent < len(frames) and send_all(s, frames[sent:sent + 65536]):
            sent += 65536
        peak = rss_kib(unit.server.process.pid)
        closed = closed_by_server(s, 3)
        s.close()
        print(f"{what}: {min(sent, len(frames))} of {len(frames)} bytes taken, then "
              f"{'closed' if closed else 'kept open'}; server RSS {peak} KiB")
        assert peak - before < RSS_GROWTH_LIMIT_KIB, f"{what}: the server's RSS grew to {peak} KiB"
        assert closes is None or closed == closes, f"{what}: the connection was {'closed' if closed else 'kept'}"
    # Pings from a client that never reads the pongs: bounded, then closed or left waiting.
    s = live()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sent = 0
    s.settimeout(5)
    while sent < (8 << 20) and send_all(s, masked(0x9, b"q" * 125) * 256):
        sent += 131 * 256
    s.close()
    print(f"a client sent {sent} bytes of pings without reading the pongs")


def server_frames(data):
    """The whole unmasked frames at the start of data as (opcode, payload), and the bytes left."""
    frames = []
    while len(data) >= 2:
        length, offset = data[1] & 0x7F, 2
        if length == 126:
            length, offset = struct.unpack(">H", data[2:4])[0] if len(data) >= 4 else None, 4
        elif length == 127:
            length, offset = struct.unpack(">Q", data[2:10])[0] if len(data) >= 10 else None, 10
        if length is None or len(data) < offset + length:
            break
        frames.append((data[0] & 0x0F, data[offset:offset + length]))
        data = data[offset + length:]
    return frames, data


def stalled_pages(unit):
    # Open pages that stop reading (laptops asleep, or a client that never reads) while the unit
    # changes thousands of times: the server keeps a bounded backlog for each, not every push,
    # and a page that reads again gets the state as it is then.
    before = rss_kib(unit.server.process.pid)
    pages = [live_page(unit, f"127.0.0.{2 + i}", receive_buffer=4096) for i in range(32)]
    scpi = unit.server.raw()
    changes = 6000
    for i in range(changes):
        scpi.sendall(f'ROUT:CHAN:LAB "stalled {i}",(@101);*OPC?\n'.encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = scpi.recv(64)
            assert chunk, "the SCPI port closed during the label changes"
            answer += chunk
    peak = rss_kib(unit.server.process.pid)
    print(f"{changes} label changes with 32 pages not reading: server RSS {before} -> {peak} KiB")
    assert peak - before < RSS_GROWTH_LIMIT_KIB, f"the server kept the pushes: RSS {before} -> {peak} KiB"
    # One page reads again: whatever waited for it, then the state as it is now.
    reader = pages[0]
    reader.settimeout(10)
    data, received, last = b"", 0, None
    wanted = f"stalled {changes - 1}"
    started = time.monotonic()
    while time.monotonic() - started < 30:
        chunk = reader.recv(1 << 16)
        assert chunk, "the page that read again was closed"
        frames, data = server_frames(data + chunk)
        for opcode, payload in frames:
            if opcode == 0x1:
                received += 1
                last = json.loads(payload)
        if last and last["switches"][0]["labels"]["right"] == wanted:
            break
    print(f"the page that read again got {received} states, the last one current")
    assert last and last["switches"][0]["labels"]["right"] == wanted, "the page never got the current state"
    assert received < changes // 2, f"the page got a backlog of {received} states"
    for s in pages:
        s.close()


def hogs(unit):
    # One client address takes no more than its share: of the live pages, and, with slow
    # requests it opens again as soon as they are closed, of the connections. A user at another
    # address still gets the page and every answer.
    held, refused = [], 0
    for _ in range(32):
        status, s = open_live(unit, "127.0.0.2")
        if status == 101:
            held.append(s)
        else:
            refused += 1
            s.close()
    status, own = open_live(unit, "127.0.0.1")
    print(f"one address asked for 32 live pages: {len(held)} opened, {refused} refused; "
          f"a page from another address: {status}")
    expect(status, 101, "a live page from another address")
    assert len(held) < 32, "one address holds every live page"
    for s in held + [own]:
        s.close()

    stop, first_pass = threading.Event(), threading.Event()

    def slow_clients():
        # 70 clients that send their headers a byte a second, each opened again at once when
        # the server closes it.
        clients = [None] * 70
        last_byte = [0.0] * 70
        while not stop.is_set():
            for i, s in enumerate(clients):
                if s is None:
                    try:
                        s = connect_from(unit, "127.0.0.3", timeout=1)
                        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                        s.setblocking(False)
                        clients[i], last_byte[i] = s, time.monotonic()
                    except OSError:
                        pass
                    continue
                try:
                    if s.recv(4096) == b"":
                        raise ConnectionResetError
                except BlockingIOError:
                    if time.monotonic() - last_byte[i] >= 1:
                        last_byte[i] = time.monotonic()
                        send_all(s, b"X")
                    continue
                except OSError:
                    pass
                s.close()
                clients[i] = None
            first_pass.set()
            stop.wait(0.05)
        for s in clients:
            if s is not None:
                s.close()

    thread = threading.Thread(target=slow_clients)
    thread.start()
    try:
        assert first_pass.wait(30), "the slow clients never got going"
        requests, answered = 40, 0
        for _ in range(requests):
            if curl(unit.base + "/api/state")[0] == 200:
                answered += 1
    finally:
        stop.set()
        thread.join(30)
    print(f"beside 70 slow clients that reconnect: {answered} of {requests} requests from another address "
          "answered")
    expect(answered, requests, "requests answered beside the slow clients")


def set_password(unit, password):
    result = subprocess.run([unit.server.program, "--set-web-password"], input=password + "\n",
                            env=unit.server.environment, capture_output=True, text=True, timeout=20)
    expect(result.returncode, 0, f"--set-web-password: {result.stderr}")


def login_request(unit, password):
    body = json.dumps({"password": password}).encode()
    return (f"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:{unit.port}\r\nOrigin: http://127.0.0.1:{unit.port}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def login_flood(unit):
    # 64 guesses at once, each from an address of its own: the server hashes a few of them (each
    # hash holds a core for some milliseconds) and turns the rest away at once, rather than
    # queueing every one; the unit answers throughout, and the right password logs in afterwards.
    set_password(unit, "flood secret")
    guesses = [connect_from(unit, f"127.0.2.{1 + i}", timeout=30) for i in range(64)]
    for s in guesses:
        s.sendall(login_request(unit, "a guess"))
    statuses = [read_status(s) for s in guesses]
    for s in guesses:
        s.close()
    counts = {status: statuses.count(status) for status in set(statuses)}
    print(f"64 guesses at once: answered {counts}")
    assert set(statuses) <= {401, 429, 503}, f"guesses answered {counts}"
    assert statuses.count(401) < len(guesses), "every guess of the flood was hashed"
    status = None
    for _ in range(100):
        with connect_from(unit, "127.0.0.1", timeout=10) as s:
            s.sendall(login_request(unit, "flood secret"))
            status = read_status(s)
        if status == 200:
            break
        time.sleep(0.5)  # until the server takes logins again
    expect(status, 200, "the right password after the flood")


GROUPS = {
    "oversized": oversized,
    "slow": slow,
    "many_connections": many_connections,
    "never_reading": never_reading,
    "websocket_frames": websocket_frames,
    "stalled_pages": stalled_pages,
    "hogs": hogs,
    "login_flood": login_flood,
}


def main():
    program, group = sys.argv[1], sys.argv[2]
    in_own_namespace()
    unit = Unit(program)
    try:
        before = rss_kib(unit.server.process.pid)
        GROUPS[group](unit)
        unit.check_still_working(group)
        after = rss_kib(unit.server.process.pid)
        print(f"{group}: server RSS {before} KiB before, {after} KiB after ({after - before:+d} KiB)")
        assert after - before < RSS_GROWTH_LIMIT_KIB, f"{group}: the server's RSS grew by {after - before} KiB"
    finally:
        unit.stop()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
