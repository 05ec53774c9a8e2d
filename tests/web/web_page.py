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
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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
    """tqm540-server --simulate (or card_args) with its web page, both on free loopback ports."""

    def __init__(self, program, card_args=("--simulate",), env=None, http_port=0, preexec=None):
        super().__init__(program, env=env, args=list(card_args) + ["--http", f"127.0.0.1:{http_port}"],
                         preexec=preexec)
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


    def set_password(self, password, check=True, preexec=None):
        """tqm540-server --set-web-password in this server's environment, the password on stdin."""
        result = subprocess.run([self.program, "--set-web-password"], input=password + "\n", env=self.environment,
                                capture_output=True, text=True, timeout=20, preexec_fn=preexec)
        if check:
            assert result.returncode == 0, f"--set-web-password: {result.returncode} {result.stdout} {result.stderr}"
        return result

    def password_file(self):
        return pathlib.Path(self.folder) / "state" / "tqm540" / "web-password"


def disk_full_at(size):
    """For a child process: any file it writes ends at size bytes (RLIMIT_FSIZE), as on a full disk;
    a write past it fails (EFBIG) instead of raising SIGXFSZ."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return limit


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

    # The state and the documents are read-only: a changing method is refused and moves nothing.
    before = server.scpi("ROUT:CLOS:STAT?")
    for method in ["POST", "PUT", "DELETE"]:
        status, headers, _ = curl("-X", method, "--data", "x", base + "/api/state")
        expect(status, 405, method)
        expect(headers.get("allow"), "GET, HEAD", f"{method}: Allow")
    expect(server.scpi("ROUT:CLOS:STAT?"), before, "switches after the refused requests")
    # And the unit still answers afterwards.
    status, _, _ = curl(base + "/api/state")
    expect(status, 200, "GET /api/state after the refusals")


def handshake(server, origin, path="/api/live", host=None, cookie=None):
    """The status of a WebSocket handshake on a raw socket (what a browser sends)."""
    host = host or f"127.0.0.1:{server.http_port}"
    request = (
        f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + (f"Origin: {origin}\r\n" if origin else "")
        + (f"Cookie: {cookie}\r\n" if cookie else "")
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
    # Only the unit's own page may follow it live, its Origin exactly the unit as the request
    # reached it (as for a change): a page elsewhere would read it through its visitor's browser,
    # which sends that page's Origin.
    own = f"http://127.0.0.1:{server.http_port}"
    for origin, host, wanted in [
        (own, None, 101),
        (f"http://localhost:{server.http_port}", f"localhost:{server.http_port}", 101),
        ("http://evil.example", None, 403),
        ("http://127.0.0.1.evil.example", None, 403),
        # The unit's host, but another page's origin: a scheme or port of its own.
        ("http://localhost:3000", None, 403),
        ("http://127.0.0.1", None, 403),
        (f"http://127.0.0.1:{server.http_port + 1}", None, 403),
        (f"https://127.0.0.1:{server.http_port}", None, 403),
        (f"http://localhost:{server.http_port}", None, 403),
        ("null", None, 403),
        (None, None, 403),
        (own, "evil.example", 421),
    ]:
        expect(handshake(server, origin, host=host), wanted, f"WebSocket from Origin {origin!r}, Host {host!r}")
    expect(handshake(server, own, path="/elsewhere"), 404, "WebSocket on another path")
    # Every page load opens a live socket: well past the server's 64 connections over its life,
    # each one closed again, the page still answers.
    for i in range(80):
        expect(handshake(server, own), 101, f"live page {i + 1} of 80, one after the other")
    status, _, _ = curl(own + "/")
    expect(status, 200, "GET / after 80 live pages came and went")


PASSWORD = "bench password ä"


def post(server, path, body=None, cookie=None, csrf=None, origin="own", raw=None, source=None):
    """(status, headers, parsed JSON body or None) of a POST as the page sends it, from the loopback
    address source when given."""
    args = ["-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
            raw if raw is not None else json.dumps(body or {})]
    if source:
        args += ["--interface", source]
    if origin == "own":
        origin = server.base
    if origin:
        args += ["-H", f"Origin: {origin}"]
    if cookie:
        args += ["-H", f"Cookie: {cookie}"]
    if csrf:
        args += ["-H", f"X-CSRF-Token: {csrf}"]
    status, headers, body = curl(*args, server.base + path)
    try:
        answer = json.loads(body)
    except (ValueError, TypeError):
        answer = None
    return status, headers, answer


def state(server):
    return json.loads(curl(server.base + "/api/state")[2])


def closed(server):
    """The channels ROUT:CLOS:STAT? reads as closed: {"101", "404", ...}."""
    return set(server.scpi("ROUT:CLOS:STAT?").strip("(@)").split(","))


def login(server, password=PASSWORD):
    """(cookie "name=value", csrf token, Set-Cookie header) of a login."""
    status, headers, answer = post(server, "/api/login", {"password": password})
    expect(status, 200, f"login: {answer}")
    set_cookie = headers["set-cookie"]
    return set_cookie.split(";")[0], answer["csrf"], set_cookie


def control(server):
    # No password yet: nobody logs in, and the page is told the command that sets one.
    session = json.loads(curl(server.base + "/api/session")[2])
    expect((session["passwordSet"], session["loggedIn"]), (False, False), "session before a password")
    expect(session["setCommand"], "tqm540-server --set-web-password", "the command the page shows")
    status, _, answer = post(server, "/api/login", {"password": ""})
    expect(status, 403, "login without a password set")
    assert "tqm540-server --set-web-password" in answer["error"], answer
    status, _, _ = post(server, "/api/select", {"switch": 1, "input": "top"})
    expect(status, 401, "a change without a login")

    # The password is kept as a yescrypt hash, readable by the owner and the group only.
    server.set_password(PASSWORD)
    stored = pathlib.Path(server.folder) / "state" / "tqm540" / "web-password"
    assert stored.read_text().startswith("$y$"), stored.read_text()
    expect(oct(stored.stat().st_mode & 0o777), "0o640", "the password file's mode")
    assert PASSWORD.encode() not in stored.read_bytes()

    # The cookie: HttpOnly, SameSite=Strict, the whole site, 12 h, not Secure over plain HTTP.
    status, _, answer = post(server, "/api/login", {"password": "wrong"})
    expect(status, 401, "a wrong password")
    cookie, csrf, set_cookie = login(server)
    attributes = [a.strip() for a in set_cookie.split(";")]
    assert attributes[0].startswith("tqm540_session=") and len(attributes[0].split("=")[1]) == 32, set_cookie
    for attribute in ["HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200"]:
        assert attribute in attributes, f"the session cookie lacks {attribute}: {set_cookie}"
    assert "Secure" not in attributes, set_cookie
    assert len(csrf) == 32 and csrf not in set_cookie, csrf
    # A form's login works as well (a page without script).
    status, headers, _ = curl("-H", f"Origin: {server.base}", "--data-urlencode", f"password={PASSWORD}",
                              server.base + "/api/login")
    expect(status, 200, "a form's login")

    # Without the token, with another login's token, from another origin or none: nothing moves.
    before = (server.scpi("ROUT:CLOS:STAT?"), state(server)["switches"][3]["labels"]["top"])
    other_cookie, other_csrf, _ = login(server)
    for what, kwargs, wanted in [
        ("no token", dict(cookie=cookie), 403),
        ("a wrong token", dict(cookie=cookie, csrf="0" * 32), 403),
        ("another login's token", dict(cookie=cookie, csrf=other_csrf), 403),
        ("a foreign Origin", dict(cookie=cookie, csrf=csrf, origin="http://evil.example"), 403),
        ("the unit's name on another port", dict(cookie=cookie, csrf=csrf, origin="http://127.0.0.1:1"), 403),
        ("no Origin", dict(cookie=cookie, csrf=csrf, origin=None), 403),
        ("no cookie", dict(csrf=csrf), 401),
        ("a made-up cookie", dict(cookie="tqm540_session=" + "1" * 32, csrf=csrf), 401),
    ]:
        status, _, _ = post(server, "/api/select", {"switch": 4, "input": "top"}, **kwargs)
        expect(status, wanted, f"a selection with {what}")
        status, _, _ = post(server, "/api/label", {"switch": 4, "label": "top", "text": "moved"}, **kwargs)
        expect(status, wanted, f"a label with {what}")
    expect((server.scpi("ROUT:CLOS:STAT?"), state(server)["switches"][3]["labels"]["top"]), before,
           "the switches and labels after the refused requests")
    # A login from a page elsewhere is refused too (it would log the visitor in as the page's user).
    status, _, _ = post(server, "/api/login", {"password": PASSWORD}, origin="http://evil.example")
    expect(status, 403, "a login from a foreign Origin")

    # With all three the change runs as remote control, logged with the web client's name, and
    # the unit counts as remote.
    status, _, answer = post(server, "/api/select", {"switch": 4, "input": "top"}, cookie=cookie, csrf=csrf)
    expect((status, answer), (200, {"ok": True}), "a selection")
    assert "404" in closed(server), closed(server)
    server.wait_for(r" Remote web client 127\.0\.0\.1 \(login \d+\): switch 4 to input 4$")
    expect(state(server)["remoteControl"], "remote", "remote control after a web change")
    # Labels take SCPI's rules: a control character is refused, with SCPI's error.
    status, _, answer = post(server, "/api/label", {"switch": 4, "label": "top", "text": "a\u0007b"}, cookie=cookie,
                             csrf=csrf)
    expect(status, 422, "a label with a control character")
    assert answer["error"].startswith("-151,"), answer
    for label, text in [("top", 'Analyser "B"'), ("inputBank", "BANK Ä"), ("output", "OUT"), ("outputName", "ANT")]:
        status, _, answer = post(server, "/api/label", {"switch": 4, "label": label, "text": text}, cookie=cookie,
                                 csrf=csrf)
        expect(status, 200, f"label {label}: {answer}")
        expect(state(server)["switches"][3]["labels"][label], text, f"switch 4's {label}")
    # Counters: reset for the one switch.
    assert state(server)["switches"][3]["health"]["operations"] >= 1
    status, _, _ = post(server, "/api/reset-counters", {"switch": 4}, cookie=cookie, csrf=csrf)
    expect(status, 200, "reset counters")
    expect(state(server)["switches"][3]["health"]["operations"], 0, "switch 4's operations after the reset")

    # Configurations: names confined to the folder as for MMEM, a link never followed.
    folder = server.docs / "Orvane" / "TQM540"
    outside = pathlib.Path(server.folder) / "outside"
    outside.write_text("mine\n")
    (folder / "linked.RFSwitchConfig").symlink_to(outside)
    for name, wanted in [("../escape", "-224,"), ("/tmp/escape", "-224,"), ("linked", "-250,")]:
        status, _, answer = post(server, "/api/save", {"name": name}, cookie=cookie, csrf=csrf)
        expect(status, 422, f"save as {name!r}")
        assert answer["error"].startswith(wanted), answer
    expect(outside.read_text(), "mine\n", "the file behind the link")
    assert not (pathlib.Path(server.folder) / "escape.RFSwitchConfig").exists()
    status, _, _ = post(server, "/api/save", {"name": "web bench"}, cookie=cookie, csrf=csrf)
    expect(status, 200, "save")
    assert (folder / "web bench.RFSwitchConfig").is_file()
    names = json.loads(curl("-H", f"Cookie: {cookie}", server.base + "/api/configurations")[2])["names"]
    assert "web bench" in names and "linked" not in names, names
    server.scpi("ROUT:CLOS (@401)")
    status, _, answer = post(server, "/api/load", {"name": "web bench"}, cookie=cookie, csrf=csrf)
    expect((status, answer), (200, {"ok": True}), "load")
    assert "404" in closed(server), "the load drove switch 4 back to its saved input"
    status, _, answer = post(server, "/api/load", {"name": "nothing"}, cookie=cookie, csrf=csrf)
    assert status == 422 and answer["error"].startswith("-256,"), (status, answer)

    # A client that locks local control out (SYST:RWL) shuts the page out too, until it leaves.
    lock = socket.create_connection(("127.0.0.1", server.scpi_port), timeout=5)
    lock.sendall(b"SYST:RWL;*OPC?\n")
    expect(lock.recv(100), b"1\n", "SYST:RWL")
    expect(state(server)["webControl"].startswith("A remote client has locked out local control"), True,
           "the page's refusal line")
    for path, body in [("/api/select", {"switch": 4, "input": "right"}),
                       ("/api/label", {"switch": 4, "label": "top", "text": "locked"}),
                       ("/api/load", {"name": "web bench"}), ("/api/reset-counters", {"switch": 4}),
                       ("/api/description", {"text": "locked"})]:
        status, _, answer = post(server, path, body, cookie=cookie, csrf=csrf)
        expect(status, 409, f"{path} while locked out")
        assert "SYSTem:RWLock" in answer["error"], answer
    assert "404" in closed(server), closed(server)
    expect(state(server)["switches"][3]["labels"]["top"], 'Analyser "B"', "switch 4's label while locked out")
    # Taking local control from the page is the window's "Take local control": it ends the lock.
    status, _, answer = post(server, "/api/local", {}, cookie=cookie, csrf=csrf)
    expect((status, answer["remoteControl"]), (200, "local"), "take local control")
    server.wait_for(r" Local control taken by web client 127\.0\.0\.1 \(login \d+\)$")
    lock.close()
    status, _, _ = post(server, "/api/select", {"switch": 4, "input": "right"}, cookie=cookie, csrf=csrf)
    expect(status, 200, "a selection after local control was taken")

    # The description: on the page, in the identification document (valid), empty brings back
    # the program's own.
    status, _, answer = post(server, "/api/description", {"text": "  Bench 7 <east>  "}, cookie=cookie, csrf=csrf)
    expect((status, answer["description"]), (200, "Bench 7 <east>"), "set the description")
    expect(state(server)["description"], "Bench 7 <east>", "the state's description")
    xml = curl(server.base + "/lxi/identification")[2]
    path = pathlib.Path(server.folder) / "identification.xml"
    path.write_bytes(xml)
    result = subprocess.run(["xmllint", "--noout", "--schema", str(SCHEMA), str(path)], capture_output=True, text=True)
    assert result.returncode == 0, f"xmllint: {result.stderr}\n{xml.decode()}"
    assert b"<UserDescription>Bench 7 &lt;east&gt;</UserDescription>" in xml, xml.decode()
    status, _, answer = post(server, "/api/description", {"text": " "}, cookie=cookie, csrf=csrf)
    expect(answer["description"], "RF switch unit: five switches of four inputs each", "the description reverted")
    assert b"UserDescription" not in curl(server.base + "/lxi/identification")[2]

    # The live page: a session sent must be one.
    own = f"http://127.0.0.1:{server.http_port}"
    expect(handshake(server, own, cookie=cookie), 101, "WebSocket with the session")
    expect(handshake(server, own, cookie="tqm540_session=" + "2" * 32), 403, "WebSocket with a made-up session")

    # The log, filtered as the log window filters it.
    lines = json.loads(curl(server.base + "/api/log?changes=1&switch=4&lines=500")[2])["lines"]
    texts = [line["text"] for line in lines]
    assert any(t.startswith("Switch 4: input 4 selected") for t in texts), texts
    assert all("switch 4" in t.lower() for t in texts), texts
    assert all(line["level"] != "card call" for line in lines), lines

    # Logging out ends the session: its cookie and token change nothing more.
    status, headers, _ = post(server, "/api/logout", {}, cookie=cookie, csrf=csrf)
    expect(status, 200, "log out")
    assert "Max-Age=0" in headers["set-cookie"], headers["set-cookie"]
    status, _, _ = post(server, "/api/select", {"switch": 4, "input": "top"}, cookie=cookie, csrf=csrf)
    expect(status, 401, "a change after logging out")
    expect(handshake(server, own, cookie=cookie), 403, "WebSocket with a session logged out")


def login_delay(server):
    # Failed logins from one address wait longer each time, without holding the unit up: the
    # unit answers meanwhile. The reply says how long the next one waits.
    server.set_password(PASSWORD)
    delays = []
    for _ in range(3):
        status, _, answer = post(server, "/api/login", {"password": "guess"})
        expect(status, 401, "a wrong password")
        delays.append(answer["nextDelayMs"])
    expect(delays, [500, 1000, 2000], "the waits after each failure")
    # A login held back: a second one from the same address meanwhile is refused at once, and
    # the unit answers others.
    held = subprocess.Popen(["curl", "--silent", "--noproxy", "*", "-H", f"Origin: {server.base}", "-H",
                             "Content-Type: application/json", "--data", json.dumps({"password": PASSWORD}),
                             "--write-out", "%{http_code}", "--output", "/dev/null", server.base + "/api/login"],
                            stdout=subprocess.PIPE, text=True)
    for _ in range(200):
        session = json.loads(curl(server.base + "/api/session")[2])
        if session["loginHeld"]:
            break
        time.sleep(0.05)  # until the held login has reached the server
    expect((session["loginHeld"], session["loginDelayMs"]), (True, 2000), "the login held")
    status, _, answer = post(server, "/api/login", {"password": PASSWORD})
    expect(status, 429, "a second login while one is held")
    expect(curl(server.base + "/api/state")[0], 200, "the state while a login is held")
    expect(held.communicate(timeout=30)[0], "200", "the held login with the right password")
    # The right password cleared the failures.
    status, _, _ = post(server, "/api/login", {"password": "guess"})
    _, _, answer = post(server, "/api/login", {"password": "guess"})
    expect(answer["nextDelayMs"], 1000, "the wait after two failures following a success")
    # Pipelined on one connection, a login held back and the requests after it are answered in
    # the order they came.
    body = json.dumps({"password": "guess"}).encode()
    host = f"Host: 127.0.0.1:{server.http_port}\r\n".encode()
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as s:
        s.sendall(b"POST /api/login HTTP/1.1\r\n" + host + f"Origin: {server.base}\r\n".encode()
                  + b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body
                  + b"GET /api/state HTTP/1.1\r\n" + host + b"\r\n"
                  + b"GET /nothing HTTP/1.1\r\n" + host + b"\r\n")
        answers = read_responses(s, 3)
    expect([status for status, _ in answers], [401, 200, 404], "pipelined answers after a held login")
    assert b'"nextDelayMs"' in answers[0][1] and b'"switches"' in answers[1][1], answers


def read_responses(s, count):
    """(status, body) of count HTTP responses read from s, each with its Content-Length."""
    data, answers = b"", []
    while len(answers) < count:
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            head = data[:head_end].decode("latin-1")
            length = int(next((line.split(":", 1)[1] for line in head.split("\r\n")
                               if line.lower().startswith("content-length:")), "0"))
            if len(data) >= head_end + 4 + length:
                answers.append((int(head.split()[1]), data[head_end + 4:head_end + 4 + length]))
                data = data[head_end + 4 + length:]
                continue
        chunk = s.recv(65536)
        assert chunk, f"the connection closed after {len(answers)} answers: {data!r}"
        data += chunk
    return answers


def login_limit(server):
    # Guesses from ever new addresses meet no delay of their own; the unit as a whole takes only
    # a burst of 10 failed logins, then one every 2 s, whatever the address.
    server.set_password(PASSWORD)
    statuses = []
    for i in range(12):
        status, headers, answer = post(server, "/api/login", {"password": "guess"}, source=f"127.0.0.{2 + i}")
        statuses.append(status)
    expect(statuses, [401] * 10 + [429] * 2, "guesses from 12 addresses")
    assert 0 < answer["retryAfterMs"] <= 2000 and headers.get("retry-after") in ("1", "2"), (answer, headers)
    # The right password from yet another address waits its turn too, then logs in.
    status, _, answer = post(server, "/api/login", {"password": PASSWORD}, source="127.0.0.20")
    expect(status, 429, "the right password while the unit takes no more")
    for _ in range(50):
        time.sleep(answer["retryAfterMs"] / 1000)  # as long as the answer said
        status, _, answer = post(server, "/api/login", {"password": PASSWORD}, source="127.0.0.20")
        if status != 429:
            break
    expect(status, 200, "the right password once a login is taken again")
    # It gave its turn back: the next guess is looked at.
    status, _, _ = post(server, "/api/login", {"password": "guess"}, source="127.0.0.21")
    expect(status, 401, "a guess after the right password")


def password_change(server):
    # A password set anew ends every session at once, not after their 12 h: a login with the old
    # password must not outlive it.
    server.set_password(PASSWORD)
    cookie, csrf, _ = login(server)
    other_cookie, other_csrf, _ = login(server)
    status, _, _ = post(server, "/api/label", {"switch": 1, "label": "top", "text": "before"}, cookie=cookie, csrf=csrf)
    expect(status, 200, "a change before the password was changed")
    server.set_password("another password")
    for what, kwargs in [("the first login", dict(cookie=cookie, csrf=csrf)),
                         ("the second login", dict(cookie=other_cookie, csrf=other_csrf))]:
        status, _, _ = post(server, "/api/label", {"switch": 1, "label": "top", "text": "after"}, **kwargs)
        expect(status, 401, f"a change of {what} after the password was changed")
    session = json.loads(curl("-H", f"Cookie: {cookie}", server.base + "/api/session")[2])
    expect(session["loggedIn"], False, "the session after the password was changed")
    server.wait_for(r"Web page: the password was changed; 2 login\(s\) ended$")
    expect(state(server)["switches"][0]["labels"]["top"], "before", "switch 1's label")
    # The new password logs in, and its session holds until the password is set again, to the
    # same password as well.
    cookie, csrf, _ = login(server, "another password")
    status, _, _ = post(server, "/api/label", {"switch": 1, "label": "top", "text": "new"}, cookie=cookie, csrf=csrf)
    expect(status, 200, "a change with the new password")
    server.set_password("another password")
    status, _, _ = post(server, "/api/label", {"switch": 1, "label": "top", "text": "again"}, cookie=cookie, csrf=csrf)
    expect(status, 401, "a change after the same password was set again")


def password_file(server):
    # The password file is read by the state files' rules: anything but a private regular file
    # holding a hash is refused with the reason, said to a login and logged, and the page says no
    # password is set; a FIFO hangs nothing. Setting the password again replaces what stands there.
    server.set_password(PASSWORD)
    good = server.password_file().read_bytes()
    path = server.password_file()
    outside = pathlib.Path(server.folder) / "outside-password"
    outside.write_bytes(good)

    def empty(): path.write_bytes(b"")
    def damaged(): path.write_bytes(b"$y$j9T$cut sh")
    def garbage(): path.write_bytes(b"\x00\xff" * 100 + b"\n")
    def fifo(): os.mkfifo(path)
    def link(): path.symlink_to(outside)
    def world_writable(): path.write_bytes(good); path.chmod(0o666)
    def folder(): path.mkdir()
    def large(): path.write_bytes(good + b"#" * 4096)
    cases = [("empty", empty, "empty"), ("cut short", damaged, "no yescrypt hash in it"),
             ("not text", garbage, "no yescrypt hash in it"), ("a FIFO", fifo, "Not a regular file"),
             ("a link out of the folder", link, "a symbolic link"),
             ("writable by every user", world_writable, "every user may write it"),
             ("a folder", folder, "Is a directory"), ("too large", large, "larger than 1024 bytes")]
    for what, make, reason in cases:
        if path.is_dir() and not path.is_symlink():
            path.rmdir()
        else:
            path.unlink(missing_ok=True)
        make()
        session = json.loads(curl(server.base + "/api/session")[2])
        expect(session["passwordSet"], False, f"a password file {what}: passwordSet")
        status, _, answer = post(server, "/api/login", {"password": PASSWORD})
        expect(status, 403, f"a login with a password file {what}: {answer}")
        assert f"({reason})" in answer["error"] and "--set-web-password" in answer["error"], answer
        server.wait_for(rf"Web page: the password file .*web-password is not used \({re.escape(reason)}\): nobody")
        if what == "a folder":
            continue
        # Set again, it is a new private file in the folder, and nothing is written through a link.
        server.set_password(PASSWORD)
        assert not path.is_symlink() and path.is_file() and path.stat().st_mode & 0o777 == 0o640, what
        expect(outside.read_bytes(), good, f"the link's target after setting over a password file {what}")
        login(server)
    # A set killed before its rename leaves a temporary file beside the password's: the next set
    # takes it away.
    leftover = path.parent / "web-password.AbC123"
    leftover.write_bytes(good)
    server.set_password(PASSWORD)
    expect(sorted(p.name for p in path.parent.iterdir()), ["web-password"], "the password's folder after a set")


def full_disk(program):
    """On a full disk a password or a description set is refused and says why; the one before stays."""
    server = Server(program, preexec=disk_full_at(200))
    try:
        server.set_password(PASSWORD)
        stored = server.password_file().read_bytes()
        result = server.set_password("a new password", check=False, preexec=disk_full_at(16))
        assert result.returncode != 0 and "--set-web-password: File too large" in result.stderr, \
            f"--set-web-password on a full disk: {result.returncode} {result.stdout!r} {result.stderr!r}"
        assert "password set" not in result.stdout, result.stdout
        expect(server.password_file().read_bytes(), stored, "the password file after a set on a full disk")
        expect(sorted(p.name for p in server.password_file().parent.iterdir()), ["web-password"],
               "the password's folder after a set on a full disk")
        cookie, csrf, _ = login(server)  # the old password still holds
        # The server's own files end at 200 bytes: a short description fits, a long one does not.
        status, _, _ = post(server, "/api/description", {"text": "Bench 7"}, cookie=cookie, csrf=csrf)
        expect(status, 200, "a short description")
        description = pathlib.Path(server.folder) / "state" / "tqm540" / "web-description"
        status, _, answer = post(server, "/api/description", {"text": "é" * 255}, cookie=cookie, csrf=csrf)
        expect(status, 500, f"a long description on a full disk: {answer}")
        assert "File too large" in answer["error"], answer
        expect(description.read_bytes(), b"Bench 7\n", "the description file after a write on a full disk")
        expect(state(server)["description"], "Bench 7", "the description after a write on a full disk")
        server.wait_for(r"Web page: Cannot write .*web-description: File too large$")
    finally:
        server.stop()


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
                 f"TCPIP::127.0.0.1::{server.scpi_port}::SOCKET", "TCPIP::127.0.0.1::INSTR"]:
        assert part in text, f"identification lacks {part!r}:\n{text}"
    # Remote control listens on 127.0.0.1 only: no IPv6 interface, where the IPv4 resources and
    # the machine's other addresses once stood.
    assert 'IPType="IPv6"' not in text and "<IPAddress>::1</IPAddress>" not in text, f"identification:\n{text}"
    expect(text.count("<IPAddress>"), 1, "the addresses listed")

    # The state follows the unit: a selection over SCPI and a label.
    server.scpi('ROUT:CLOS (@303);:ROUT:CHAN:LAB "Analyser <b>",(@303)')
    status, _, body = curl(server.base + "/api/state")
    state = json.loads(body)
    expect(len(state["switches"]), 5, "switches")
    third = state["switches"][2]
    expect(third["selected"], "left", "switch 3's selected input")
    expect(third["labels"]["inputBank"], "INPUT BANK 3", "switch 3's bank label")
    expect(third["labels"]["left"], "Analyser <b>", "switch 3's left label")
    # VXI-11 listens beside the raw socket, so both reach the unit.
    expect(state["visaResources"], [f"TCPIP::127.0.0.1::{server.scpi_port}::SOCKET", "TCPIP::127.0.0.1::INSTR"],
           "VISA resources")
    for key in ["model", "manufacturer", "serialNumber", "description", "softwareVersion", "hostName", "addresses",
                "remoteControl", "status"]:
        assert key in state, f"the state lacks {key}"
    assert third["health"]["operations"] >= 1, f"switch 3's operations: {third['health']}"


def node_modules(playwright_folder):
    """The folder that holds playwright-core and axe-core, for NODE_PATH."""
    folder = pathlib.Path(playwright_folder) / "node_modules"
    for package in ["playwright-core", "axe-core"]:
        if not (folder / package).is_dir():
            raise AssertionError(f"{package} is not in {folder}: run scripts/test (or tqm540_install_playwright)")
    return folder


def run_browser_script(script, args, playwright_folder, answer):
    """Runs a browser script, answering each line it asks with answer(line) (a truthy result:
    the line was a request, and the script hears "done"); the rest of its output is its report."""
    process = subprocess.Popen(
        ["node", str(HERE / script)] + args,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        env=dict(os.environ, NODE_PATH=str(node_modules(playwright_folder))), text=True,
    )
    report = []
    try:
        for line in process.stdout:
            line = line.rstrip("\n")
            if answer(line):
                process.stdin.write("done\n")
                process.stdin.flush()
            else:
                report.append(line)
                print(line)
    except BaseException:
        process.kill()
        raise
    expect(process.wait(timeout=60), 0, f"{script}'s exit code:\n" + "\n".join(report))


def browser(program, playwright_folder, screenshot):
    servers = [Server(program)]

    # The browser script asks for SCPI commands ("SCPI <command>"), and for the server to stop
    # ("STOP") and to start again on the same web port ("START").
    def answer(line):
        if line.startswith("SCPI "):
            with socket.create_connection(("127.0.0.1", servers[-1].scpi_port), timeout=5) as s:
                s.sendall(line[5:].encode() + b"\n")
        elif line == "STOP":
            servers[-1].stop()
        elif line == "START":
            servers.append(Server(program, http_port=servers[0].http_port))
        else:
            return False
        return True

    try:
        run_browser_script("browser.js", [servers[0].base, screenshot], playwright_folder, answer)
    finally:
        for server in servers:
            server.stop()


def browser_control(program, playwright_folder):
    """On the stand-in card library, whose record shows the coils each selection drives."""
    record = pathlib.Path(tempfile.mkdtemp(prefix="tqm540-web-card-")) / "record"
    server = Server(program, card_args=["--card-library", os.environ["FAKE_OSTREL"]],
                    env={"FAKEOSTREL_RECORD": str(record)})
    try:
        server.set_password(PASSWORD)
        # The browser script says "MARK" before each selection (the record's length is noted) and
        # "STOP" when the server is to go away.
        marks = []

        def answer(line):
            if line == "MARK":
                marks.append(len(record.read_text().splitlines()))
            elif line == "STOP":
                # What the page changed, as the unit holds it, before it goes.
                expect(state(server)["switches"][1]["selected"], "left", "switch 2's selected input in the state")
                expect(state(server)["remoteControl"], "remote", "remote control after the page's changes")
                server.stop()
            else:
                return False
            return True

        run_browser_script("browser_control.js", [server.base, PASSWORD], playwright_folder, answer)
        # Each selection drove its coil and no other: switch s's input p is coil line 4 (s - 1) + p - 1.
        # A click on switch 2's left input (line 6), Enter on switch 4's bottom one (line 13), Space
        # on switch 3's top one (line 11).
        wanted = [{"lines 000040"}, {"lines 002000"}, {"lines 000800"}]
        expect(len(marks), len(wanted), "the selections the browser script made")
        recorded = record.read_text().splitlines()
        for i, coils in enumerate(wanted):
            stretch = recorded[marks[i]:marks[i + 1] if i + 1 < len(marks) else None]
            driven = {line for line in stretch if line.startswith("lines ") and line != "lines 000000"}
            expect(driven, coils, f"the coils selection {i + 1} drove")
        server.wait_for(r" Remote web client 127\.0\.0\.1 \(login \d+\): switch 2 to input 3$")
    finally:
        server.stop()
        shutil.rmtree(record.parent, ignore_errors=True)


def metrics(server):
    """/metrics in Prometheus' text format, as its own parser (promtool) reads it, with the unit's
    counters after scripted moves, without a login."""

    def scrape():
        status, headers, body = curl(server.base + "/metrics")
        expect(status, 200, "GET /metrics")
        assert headers.get("content-type", "").startswith("text/plain; version=0.0.4"), headers
        checked = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True)
        # promtool also lints names and help texts: it says so on standard error, and exits 1 then.
        assert checked.returncode == 0, f"promtool: {checked.stdout.decode()} {checked.stderr.decode()}"
        samples = {}
        for line in body.decode().splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        return samples

    before = scrape()
    expect(before['tqm540_card_ready'], 1.0, "card ready")
    assert any(k.startswith('tqm540_build_info{') and 'card="simulated"' in k for k in before), before.keys()
    for line in ["ROUT:CLOS (@102)", "ROUT:CLOS (@101)", "ROUT:CLOS (@102)", "ROUT:CLOS (@102)"]:
        server.scpi(line + ";*OPC?")
    after = scrape()
    ops = 'tqm540_switch_operations_total{switch="1",input="2"}'
    redrives = 'tqm540_switch_redrives_total{switch="1",input="2"}'
    expect(after[ops] - before[ops], 2.0, "operations of input 2 of switch 1")
    expect(after[redrives] - before[redrives], 1.0, "re-drives of input 2 of switch 1")
    expect(after['tqm540_switch_selected_input{switch="1"}'], 2.0, "switch 1's selected input")
    expect(after['tqm540_switch_reported_input{switch="1"}'], 2.0, "switch 1's reported input")
    expect(after['tqm540_switch_confirmed{switch="1"}'], 1.0, "switch 1 confirmed")
    health = json.loads(curl(server.base + "/api/state")[2])["switches"][0]["health"]
    total = sum(v for k, v in after.items() if k.startswith('tqm540_switch_operations_total{switch="1",'))
    expect(total, float(health["operations"]), "switch 1's operations, as the state counts them")


# The groups that start a server of their own (with the program and the other arguments), and
# those that run against one started here.
OWN_SERVER = {
    "browser_control": lambda program, args: browser_control(program, args[0]),
    "browser": lambda program, args: browser(program, args[0], args[1]),
    "full_disk": lambda program, args: full_disk(program),
}
ON_A_SERVER = {
    "headers_and_refusals": headers_and_refusals,
    "live_origins": live_origins,
    "documents": documents,
    "metrics": metrics,
    "control": control,
    "login_delay": login_delay,
    "login_limit": login_limit,
    "password_change": password_change,
    "password_file": password_file,
}
GROUPS = set(OWN_SERVER) | set(ON_A_SERVER)


def main():
    program, group = sys.argv[1], sys.argv[2]
    assert group in GROUPS, group
    if group.startswith("browser") and not os.access("/usr/bin/chromium", os.X_OK):
        print("/usr/bin/chromium is missing: install the test packages (scripts/deps.sh)")
        sys.exit(1)
    in_own_namespace()
    if group in OWN_SERVER:
        OWN_SERVER[group](program, sys.argv[3:])
    else:
        server = Server(program)
        try:
            ON_A_SERVER[group](server)
        finally:
            server.stop()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
