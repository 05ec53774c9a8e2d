#!/usr/bin/python3
"""Checks tqm540-server's web page on the simulated card with the tools its users and their
browsers bring: curl for the headers and refusals, xmllint for the identification document, and
Debian's chromium driven by Playwright for the live page.

    web_page.py SERVER GROUP [PLAYWRIGHT_FOLDER SCREENSHOT]

starts `SERVER --simulate --listen 127.0.0.1:0 --http 127.0.0.1:0` with folders of its own, runs
one group and kills the server. As root it runs in a network namespace of its own with only the
loopback interface up, so nothing reaches the machine's network; otherwise it says so and stays
on the loopback addresses.
"""
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "remote"))
from remote_clients import Server as ScpiServer  # noqa: E402  (the server's start and its output)

SCHEMA = HERE / "InstrumentIdentification-2.0.xsd"
NAMESPACE_MARK = "TQM540_WEB_NETNS"


def in_own_namespace():
    """Re-runs this script inside `unshare --net` when root; False when it cannot."""
    if os.environ.get(NAMESPACE_MARK):
        return True
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        print("note: not root or no unshare/ip: running on the loopback addresses without a network namespace")
        return False
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True)
    if probe.returncode != 0:
        print("note: unshare --net refused (" + probe.stderr.decode().strip() + "): running on the loopback addresses")
        return False
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    script = 'ip link set lo up && exec "$@"'
    result = subprocess.run(["unshare", "--net", "sh", "-c", script, "sh", sys.executable] + sys.argv, env=env)
    sys.exit(result.returncode)


class Server(ScpiServer):
    """tqm540-server --simulate with its web page, both on free loopback ports."""

    def __init__(self, program):
        super().__init__(program, args=["--simulate", "--http", "127.0.0.1:0"])
        self.scpi_port = self.port
        self.http_port = int(self.wait_for(r"^Web page on http://127\.0\.0\.1:(\d+)/$", 20).group(1))
        self.base = f"http://127.0.0.1:{self.http_port}"

    def scpi(self, command):
        """Sends one command line on a raw socket and, for a query, returns the answer."""
        with socket.create_connection(("127.0.0.1", self.scpi_port), timeout=5) as s:
            s.sendall(command.encode() + b"\n")
            if "?" not in command:
                s.sendall(b"*OPC?\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                assert chunk, f"{command!r}: connection closed"
                answer += chunk
            return answer.decode().strip()


def curl(*args):
    """(status, headers dict with lower-case names, body) of one curl request."""
    result = subprocess.run(
        ["curl", "--silent", "--show-error", "--max-time", "10", "--include", "--noproxy", "*"] + list(args),
        capture_output=True,
        timeout=20,
    )
    if result.returncode != 0:
        return None, {}, result.stderr.decode()
    raw = result.stdout
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def expect(got, wanted, what):
    assert got == wanted, f"{what}: got {got!r}, wanted {wanted!r}"


def headers_and_refusals(server):
    base = server.base
    # Every document, and every refusal, carries the security headers.
    for path in ["/", "/lxi", "/page.js", "/page.css", "/api/state", "/lxi/identification", "/nothing"]:
        status, headers, _ = curl(base + path)
        expect(status, 404 if path == "/nothing" else 200, f"GET {path}")
        csp = headers.get("content-security-policy", "")
        for directive in ["default-src 'none'", "script-src 'self'", "frame-ancestors 'none'", "connect-src 'self'"]:
            assert directive in csp, f"GET {path}: CSP {csp!r} lacks {directive!r}"
        assert "unsafe-inline" not in csp and "unsafe-eval" not in csp, f"GET {path}: CSP {csp!r}"
        expect(headers.get("x-frame-options"), "DENY", f"GET {path}: X-Frame-Options")
        expect(headers.get("x-content-type-options"), "nosniff", f"GET {path}: X-Content-Type-Options")
    status, headers, _ = curl(base + "/api/state")
    expect(headers.get("content-type"), "application/json", "the state's type")

    # A name or address that is not the unit's (DNS rebinding) is refused; its own are answered.
    for host, wanted in [
        ("evil.example", 421),
        ("127.0.0.1.evil.example", 421),
        ("192.0.2.250", 421),
        ("", 421),
        ("localhost", 200),
        (f"localhost:{server.http_port}", 200),
        (socket.gethostname(), 200),
        ("[::1]", 200),
        (f"127.0.0.1:{server.http_port}", 200),
    ]:
        status, headers, body = curl("-H", f"Host: {host}", base + "/api/state")
        expect(status, wanted, f"Host {host!r}")
        if wanted != 200:
            assert b"switches" not in body, f"Host {host!r}: the state leaked"
            expect(headers.get("x-frame-options"), "DENY", f"Host {host!r}: X-Frame-Options")

    # Sizes: a header block over 8 KiB, a body over 16 KiB, a connection that sends over 1 MiB.
    status, _, _ = curl("-H", "X-Padding: " + "a" * 9000, base + "/")
    expect(status, 431, "9000-byte header")
    status, _, _ = curl("-H", "X-Padding: " + "a" * 4000, base + "/")
    expect(status, 200, "4000-byte header")
    body_file = pathlib.Path(server.folder) / "body"
    body_file.write_bytes(b"x" * 20000)
    status, _, _ = curl("-X", "GET", "--data-binary", f"@{body_file}", base + "/api/state")
    expect(status, 413, "20000-byte body")
    body_file.write_bytes(b"x" * (2 << 20))
    status, _, error = curl("-X", "GET", "--data-binary", f"@{body_file}", base + "/api/state")
    assert status is None, f"a 2 MiB body was answered {status}"
    # A client that sends its headers a byte at a time is closed within the 10 s deadline, and
    # the unit answers others meanwhile.
    slow = socket.create_connection(("127.0.0.1", server.http_port), timeout=30)
    slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    opened = time.monotonic()
    status, _, _ = curl(base + "/api/state")
    expect(status, 200, "GET /api/state beside a slow client")
    closed_after = None
    try:
        while time.monotonic() - opened < 25:
            slow.sendall(b"X")
            slow.settimeout(1)
            try:
                if slow.recv(4096) == b"":
                    closed_after = time.monotonic() - opened
                    break
            except socket.timeout:
                pass
    except (ConnectionResetError, BrokenPipeError):
        closed_after = time.monotonic() - opened
    slow.close()
    assert closed_after is not None, "a client sending its headers a byte a second was never closed"
    print(f"slow client closed after {closed_after:.1f} s")

    # The page is read-only: a changing method is refused and moves nothing.
    before = server.scpi("ROUT:CLOS:STAT?")
    for method in ["POST", "PUT", "DELETE"]:
        status, headers, _ = curl("-X", method, "--data", "x", base + "/api/state")
        expect(status, 405, method)
        expect(headers.get("allow"), "GET, HEAD", f"{method}: Allow")
    expect(server.scpi("ROUT:CLOS:STAT?"), before, "switches after the refused requests")
    # And the unit still answers afterwards.
    status, _, _ = curl(base + "/api/state")
    expect(status, 200, "GET /api/state after the refusals")


def handshake(server, origin, path="/api/live", host=None):
    """The status of a WebSocket handshake on a raw socket (what a browser sends)."""
    host = host or f"127.0.0.1:{server.http_port}"
    request = (
        f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + (f"Origin: {origin}\r\n" if origin else "")
        + "\r\n"
    )
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=5) as s:
        s.sendall(request.encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return int(answer.split()[1]) if answer else None


def live_origins(server):
    # Only the unit's own page may follow it live: a page elsewhere would read it through its
    # visitor's browser, which sends that page's Origin.
    own = f"http://127.0.0.1:{server.http_port}"
    for origin, host, wanted in [
        (own, None, 101),
        (f"http://localhost:{server.http_port}", f"localhost:{server.http_port}", 101),
        ("http://evil.example", None, 403),
        ("http://127.0.0.1.evil.example", None, 403),
        ("null", None, 403),
        (None, None, 403),
        (own, "evil.example", 421),
    ]:
        expect(handshake(server, origin, host=host), wanted, f"WebSocket from Origin {origin!r}, Host {host!r}")
    expect(handshake(server, own, path="/elsewhere"), 404, "WebSocket on another path")


def documents(server):
    # The identification document is valid against the schema and names the unit and its port.
    status, _, body = curl(server.base + "/lxi/identification")
    expect(status, 200, "GET /lxi/identification")
    path = pathlib.Path(server.folder) / "identification.xml"
    path.write_bytes(body)
    result = subprocess.run(["xmllint", "--noout", "--schema", str(SCHEMA), str(path)], capture_output=True, text=True)
    assert result.returncode == 0, f"xmllint: {result.stderr}\n{body.decode()}"
    text = body.decode()
    for part in ["<Manufacturer>Orvane</Manufacturer>", "<Model>TQM540</Model>", "<IPAddress>127.0.0.1</IPAddress>",
                 f"TCPIP::127.0.0.1::{server.scpi_port}::SOCKET"]:
        assert part in text, f"identification lacks {part!r}:\n{text}"

    # The state follows the unit: a selection over SCPI and a label.
    server.scpi('ROUT:CLOS (@303);:ROUT:CHAN:LAB "Analyser <b>",(@303)')
    status, _, body = curl(server.base + "/api/state")
    state = json.loads(body)
    expect(len(state["switches"]), 5, "switches")
    third = state["switches"][2]
    expect(third["selected"], "left", "switch 3's selected input")
    expect(third["labels"]["inputBank"], "INPUT BANK 3", "switch 3's bank label")
    expect(third["labels"]["left"], "Analyser <b>", "switch 3's left label")
    expect(state["visaResources"], [f"TCPIP::127.0.0.1::{server.scpi_port}::SOCKET"], "VISA resources")
    for key in ["model", "manufacturer", "serialNumber", "description", "softwareVersion", "hostName", "addresses",
                "remoteControl", "status"]:
        assert key in state, f"the state lacks {key}"
    assert third["health"]["operations"] >= 1, f"switch 3's operations: {third['health']}"


def browser(server, playwright_folder, screenshot):
    node_modules = pathlib.Path(playwright_folder) / "node_modules"
    if not (node_modules / "playwright-core").is_dir():
        raise AssertionError(f"playwright-core is not in {node_modules}: run scripts/test (or tqm540_install_playwright)")
    env = dict(os.environ, NODE_PATH=str(node_modules))
    process = subprocess.Popen(
        ["node", str(HERE / "browser.js"), server.base, screenshot],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        env=env,
        text=True,
    )
    # The browser script asks for SCPI commands on its standard output ("SCPI <command>") and
    # hears "done" once each was sent; the rest of its output is its report.
    report = []
    for line in process.stdout:
        line = line.rstrip("\n")
        if line.startswith("SCPI "):
            with socket.create_connection(("127.0.0.1", server.scpi_port), timeout=5) as s:
                s.sendall(line[5:].encode() + b"\n")
            process.stdin.write("done\n")
            process.stdin.flush()
        else:
            report.append(line)
            print(line)
    expect(process.wait(timeout=60), 0, "the browser script's exit code:\n" + "\n".join(report))


GROUPS = {"headers_and_refusals", "live_origins", "documents", "browser"}


def main():
    program, group = sys.argv[1], sys.argv[2]
    assert group in GROUPS, group
    if group == "browser" and not os.access("/usr/bin/chromium", os.X_OK):
        print("/usr/bin/chromium is missing: install the test packages (scripts/deps.sh)")
        sys.exit(1)
    in_own_namespace()
    server = Server(program)
    try:
        if group == "headers_and_refusals":
            headers_and_refusals(server)
        elif group == "live_origins":
            live_origins(server)
        elif group == "documents":
            documents(server)
        else:
            browser(server, sys.argv[3], sys.argv[4])
    finally:
        server.stop()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
