#!/usr/bin/python3
"""Checks that tqm540-server serves its web page over HTTPS when it has a certificate, with curl and
a WebSocket client that check the certificate against one this script makes with openssl.

    web_https.py SERVER GROUP

As root it runs in a network namespace of its own (as web_page.py does), so nothing reaches the
machine's network.
"""
import os
import pathlib
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "remote"))
from remote_clients import Server  # noqa: E402
from web_page import curl, expect, in_own_namespace  # noqa: E402


def make_certificate(folder, name="web"):
    """A self-signed certificate for localhost and 127.0.0.1 and its key, as the package makes one."""
    crt, key = pathlib.Path(folder) / f"{name}.crt", pathlib.Path(folder) / f"{name}.key"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", str(key), "-out", str(crt)],
        check=True, capture_output=True, timeout=30)
    return crt, key


def web_port(server, scheme, host):
    return int(server.wait_for(rf"^Web page on {scheme}://{re.escape(host)}:(\d+)/$", 20).group(1))


def websocket_over_tls(port, cafile):
    """The status of a WebSocket handshake over TLS and the first message's text."""
    context = ssl.create_default_context(cafile=str(cafile))
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(
                (f"GET /api/live HTTP/1.1\r\nHost: localhost:{port}\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 f"Sec-WebSocket-Version: 13\r\nOrigin: https://localhost:{port}\r\n\r\n").encode())
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                assert chunk, f"closed during the handshake: {data!r}"
                data += chunk
            head, _, rest = data.partition(b"\r\n\r\n")
            status = int(head.split()[1])
            if status != 101:
                return status, ""
            # One unmasked text frame from the server: 0x81, then a 7-, 16- or 64-bit length.
            while len(rest) < 4:
                rest += s.recv(4096)
            length, offset = rest[1] & 0x7F, 2
            if length == 126:
                length, offset = int.from_bytes(rest[2:4], "big"), 4
            elif length == 127:
                while len(rest) < 10:
                    rest += s.recv(4096)
                length, offset = int.from_bytes(rest[2:10], "big"), 10
            while len(rest) < offset + length:
                chunk = s.recv(65536)
                assert chunk, "closed in the first message"
                rest += chunk
            return status, rest[offset:offset + length].decode()


def https_with_given_certificate(program, folder):
    crt, key = make_certificate(folder)
    state = {"XDG_STATE_HOME": str(pathlib.Path(folder) / "state")}
    result = subprocess.run([program, "--set-web-password"], input="secret-words\n", capture_output=True, text=True,
                            env=dict(os.environ, **state), timeout=20)
    expect(result.returncode, 0, f"--set-web-password: {result.stderr}")
    server = Server(program, env=state, args=["--simulate", "--http", "127.0.0.1:0", "--http-cert", str(crt),
                                              "--http-key", str(key)])
    try:
        port = web_port(server, "https", "127.0.0.1")
        for host in ["127.0.0.1", "localhost"]:
            status, headers, body = curl("--cacert", str(crt), f"https://{host}:{port}/api/state")
            expect(status, 200, f"GET https://{host}/api/state")
            assert b'"switches"' in body, body
            assert "default-src 'none'" in headers.get("content-security-policy", ""), headers
            expect(headers.get("strict-transport-security"), "max-age=31536000", "HSTS over HTTPS")
        # The certificate is checked: without it curl refuses, and plain HTTP gets no page.
        status, _, error = curl(f"https://127.0.0.1:{port}/")
        assert status is None and "certificate" in error, f"an unknown certificate was accepted: {status} {error}"
        # Plain HTTP on the HTTPS port hears where the page is, and nothing of the unit.
        status, headers, body = curl(f"http://127.0.0.1:{port}/api/state")
        expect((status, body), (400, f"This unit's web page is served over HTTPS only: https://127.0.0.1:{port}/\n"
                                .encode()), "plain HTTP on the HTTPS port")
        assert "strict-transport-security" not in headers, headers
        # The page's live updates come over the same TLS.
        status, message = websocket_over_tls(port, crt)
        expect(status, 101, "WebSocket over TLS")
        assert '"switches"' in message, message
        # A login over HTTPS: the page's own Origin is https://, and its cookie is Secure.
        status, headers, _ = curl("--cacert", str(crt), "-X", "POST", "-H", "Content-Type: application/json",
                                  "-H", f"Origin: https://localhost:{port}", "--data-binary",
                                  '{"password": "secret-words"}', f"https://localhost:{port}/api/login")
        expect(status, 200, "a login over HTTPS")
        cookie = headers.get("set-cookie", "")
        assert "; Secure" in cookie and "HttpOnly" in cookie, f"the session cookie over HTTPS: {cookie!r}"
        # The unit still answers on the raw port.
        s = server.raw()
        s.sendall(b"*IDN?\n")
        assert s.recv(4096).startswith(b"Orvane,TQM540"), "*IDN? after the HTTPS requests"
    finally:
        server.stop()


def https_with_package_certificate(program, folder):
    # The package's certificate serves HTTPS beyond loopback without any option.
    crt, key = make_certificate(folder)
    server = Server(program, env={"TQM540_WEB_CERT_DIR": str(folder)}, args=["--simulate", "--http", "0.0.0.0:0"])
    try:
        port = web_port(server, "https", "0.0.0.0")
        status, _, _ = curl("--cacert", str(crt), f"https://127.0.0.1:{port}/api/state")
        expect(status, 200, "GET /api/state with the package's certificate")
    finally:
        server.stop()
    # Without one, plain HTTP beyond loopback only with --http-insecure.
    crt.unlink()
    server = Server(program, env={"TQM540_WEB_CERT_DIR": str(folder)},
                    args=["--simulate", "--http", "0.0.0.0:0", "--http-insecure"])
    try:
        port = web_port(server, "http", "0.0.0.0")
        status, _, _ = curl(f"http://127.0.0.1:{port}/api/state")
        expect(status, 200, "GET /api/state over plain HTTP with --http-insecure")
    finally:
        server.stop()


def handshake_limits(program, folder):
    # A handshake falls under the page's limits from the first byte: clients that open a
    # connection and never start (or never finish) their handshake fill the 64 connections for
    # no longer than the request deadline, and bytes that are no TLS are dropped.
    crt, key = make_certificate(folder)
    server = Server(program, args=["--simulate", "--http", "127.0.0.1:0", "--http-cert", str(crt),
                                   "--http-key", str(key)])
    try:
        port = web_port(server, "https", "127.0.0.1")
        # From four addresses, 16 each: one address alone may hold no more.
        silent = [socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(f"127.0.0.{2 + i // 16}", 0))
                  for i in range(64)]
        # A half handshake: a record header that promises more than ever comes.
        silent[0].sendall(b"\x16\x03\x01\x02\x00\x01")
        extra = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.6", 0))
        try:
            expect(extra.recv(1), b"", "a 65th connection")
        except ConnectionResetError:
            pass
        extra.close()
        opened = time.monotonic()
        for s in silent:
            s.settimeout(30)
            try:
                expect(s.recv(1), b"", "a silent TLS client")
            except ConnectionResetError:
                pass
            s.close()
        print(f"64 silent TLS clients closed after {time.monotonic() - opened:.1f} s")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
            assert answer.startswith(b"HTTP/1.1 400 ") and answer.endswith(b"https://127.0.0.1:%d/\n" % port) \
                and b"switches" not in answer, f"plain HTTP over the TLS port: {answer!r}"
        status, _, _ = curl("--cacert", str(crt), f"https://127.0.0.1:{port}/api/state")
        expect(status, 200, "GET /api/state after the silent clients")
    finally:
        server.stop()


def refused_certificates(program, folder):
    # A certificate or key the page cannot serve with ends the start with 2 and the reason, before
    # anything listens: a key of another pair (every handshake would fail), files that are no
    # regular files (a FIFO would block the start, /dev/zero never end), a file far too large.
    crt, key = make_certificate(folder)
    other_crt, other_key = make_certificate(folder, "other")
    fifo = pathlib.Path(folder) / "fifo"
    os.mkfifo(fifo)
    large = pathlib.Path(folder) / "large.pem"
    large.write_bytes(crt.read_bytes() * ((3 << 20) // len(crt.read_bytes()) + 1))
    for what, certificate, private_key, reason in [
        ("a key of another pair", crt, other_key, f"{crt} and {other_key} cannot serve HTTPS: the private key is "
                                                  "not the certificate's"),
        ("the other way round", other_crt, key, "the private key is not the certificate's"),
        ("/dev/zero as the certificate", "/dev/zero", key, "/dev/zero: Not a regular file"),
        ("/dev/zero as the key", crt, "/dev/zero", "/dev/zero: Not a regular file"),
        ("a FIFO as the certificate", fifo, key, f"{fifo}: Not a regular file"),
        ("a FIFO as the key", crt, fifo, f"{fifo}: Not a regular file"),
        ("a folder as the key", crt, folder, f"{folder}: Is a directory"),
        ("a certificate of 3 MiB", large, key, f"{large}: larger than 1048576 bytes"),
    ]:
        try:
            result = subprocess.run(
                [program, "--simulate", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--http-cert",
                 str(certificate), "--http-key", str(private_key)],
                capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL,
                env=dict(os.environ, XDG_STATE_HOME=str(pathlib.Path(folder) / "state"), TQM540_LOCK_DIR=folder,
                         TQM540_SHARED_DOCUMENTS=str(pathlib.Path(folder) / "documents")))
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"{what}: the server did not end: {e.stdout!r}") from None
        expect(result.returncode, 2, f"{what}: exit status ({result.stdout} {result.stderr})")
        assert reason in result.stderr and "Web page on" not in result.stdout, (what, result.stdout, result.stderr)
        print(f"{what}: {result.stderr.strip()}")
    # The pair that goes together serves.
    server = Server(program, args=["--simulate", "--http", "127.0.0.1:0", "--http-cert", str(crt),
                                   "--http-key", str(key)])
    try:
        web_port(server, "https", "127.0.0.1")
    finally:
        server.stop()


GROUPS = {"given_certificate": https_with_given_certificate, "package_certificate": https_with_package_certificate,
          "handshake_limits": handshake_limits, "refused_certificates": refused_certificates}


def main():
    program, group = sys.argv[1], sys.argv[2]
    in_own_namespace()
    with tempfile.TemporaryDirectory(prefix="tqm540-https-") as folder:
        GROUPS[group](program, folder)
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
