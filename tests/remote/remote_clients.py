#!/usr/bin/python3
"""Drives tqm540-server on the simulated card through the clients its users run: PyVISA (with the
pyvisa-py back end) and lxi-tools' `lxi scpi --raw`.

    remote_clients.py SERVER GROUP

starts `SERVER --simulate --listen 127.0.0.1:0` with a shared documents folder of its own, reads
the `Listening on ADDR:PORT` line, runs one group of checks and kills the server. Every client
wait has a timeout, so a fault fails the test instead of hanging it.
"""
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyvisa

TIMEOUT_MS = 5000


class Server:
    def __init__(self, program, env=None, args=None, listen="127.0.0.1:0", preexec=None):
        self.folder = tempfile.mkdtemp(prefix="tqm540-remote-")
        self.docs = pathlib.Path(self.folder) / "documents"
        environment = dict(os.environ)
        environment.update(
            {
                "TQM540_SHARED_DOCUMENTS": str(self.docs),
                "XDG_CONFIG_HOME": str(pathlib.Path(self.folder) / "config"),
                "XDG_DATA_HOME": str(pathlib.Path(self.folder) / "data"),
                "XDG_STATE_HOME": str(pathlib.Path(self.folder) / "state"),
                "HOME": self.folder,
                "TQM540_LOCK_DIR": self.folder,
            }
        )
        environment.update(env or {})
        self.program, self.environment = program, environment
        self.process = subprocess.Popen(
            [program, "--listen", listen] + (args if args is not None else ["--simulate"]),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            env=environment,
            text=True,
            errors="replace",
            preexec_fn=preexec,
        )
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()
        match = self.wait_for(r"^Listening on ([0-9.]+):(\d+)$", 20)
        self.address, self.port = match.group(1), int(match.group(2))
        self.rm = pyvisa.ResourceManager("@py")
        self.sessions = []

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, pattern, seconds=5):
        """The first output line from now on (or already read) that matches pattern."""
        for line in self.output:
            m = re.search(pattern, line)
            if m:
                return m
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.output.append(line)
            m = re.search(pattern, line)
            if m:
                return m
        raise AssertionError(f"no output line matching {pattern!r}; output:\n" + "\n".join(self.output[-40:]))

    def open(self):
        s = self.rm.open_resource(
            f"TCPIP::{self.address}::{self.port}::SOCKET",
            read_termination="\n",
            write_termination="\n",
            timeout=TIMEOUT_MS,
        )
        self.sessions.append(s)
        return s

    def raw(self):
        """A plain TCP connection, for what PyVISA would not send or could not show."""
        s = socket.create_connection((self.address, self.port), timeout=TIMEOUT_MS / 1000)
        self.sessions.append(s)
        return s

    def lxi(self, command):
        result = subprocess.run(
            ["lxi", "scpi", "--address", self.address, "--port", str(self.port), "--raw", "--timeout", "5", command],
            capture_output=True,
            text=True,
            timeout=20,
        )
        assert result.returncode == 0, f"lxi {command!r}: {result.returncode} {result.stderr}"
        return result.stdout.strip()

    def stop(self):
        for s in self.sessions:
            try:
                s.close()
            except Exception:
                pass
        self.process.kill()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def expect(got, wanted, what):
    if got != wanted:
        raise AssertionError(f"{what}: got {got!r}, wanted {wanted!r}")


def expect_closed(session, what):
    """The server closed this connection: a query gets no answer."""
    session.timeout = 1000
    try:
        answer = session.query("*IDN?")
    except Exception:
        return
    raise AssertionError(f"{what}: the connection still answers {answer!r}")


def open_when_room(server, seconds=5):
    """A session the server took, once it has room for one more client."""
    deadline = time.monotonic() + seconds
    while True:
        s = server.open()
        s.timeout = 500
        try:
            # A connection refused for want of room is told so (-300) before its close.
            answer = s.query("*OPC?")
        except Exception:
            answer = None
        if answer == "1":
            s.timeout = TIMEOUT_MS
            return s
        s.close()
        server.sessions.remove(s)
        if time.monotonic() > deadline:
            raise AssertionError(f"no room for another client; the last answer was {answer!r}")
        time.sleep(0.05)


# --- groups -------------------------------------------------------------------------------------


def identification(server):
    unit = server.open()
    idn = unit.query("*IDN?")
    assert re.fullmatch(r"Orvane,TQM540,0,\d+\.\d+\.\d+\.\d+", idn), idn
    expect(server.lxi("*IDN?"), idn, "lxi *IDN?")
    expect(unit.query("SYST:VERS?;:SYST:ERR?"), '1999.0;0,"No error"', "version and empty queue")
    # Nothing moved at start: every switch where the simulated card put it, confirmed.
    expect(unit.query("ROUT:CLOS:STAT?;*TST?"), "(@101,201,301,401,501);0", "start state")


ROUTING = [
    # command, CLOS? of the channels named by the query, SYST:ERR? after it
    ("ROUT:CLOS (@102)", "(@101:104)", "0,1,0,0", '0,"No error"'),
    ("route:close (@203,304,404,501)", "(@203,304,404,501)", "1,1,1,1", '0,"No error"'),
    ("CLOS (@101:101)", "(@101,102)", "1,0", '0,"No error"'),
    ("ROUT:CLOS (@105)", "(@101)", "1", '-224,"Illegal parameter value;channel 105"'),
    ("ROUT:CLOS (@102,201,104)", "(@102,201)", "0,0", '-221,"Settings conflict;channels 102 and 104 are on one switch"'),
    ("ROUT:CLOS (@100)", "(@101)", "1", '-224,"Illegal parameter value;channel 100"'),
    ("ROUT:CLOS", "(@101)", "1", '-109,"Missing parameter"'),
    ("ROUT:CLOSE2 (@102)", "(@101)", "1", '-114,"Header suffix out of range"'),
    ("ROUT:OPEN (@102)", "(@101)", "1", '-113,"Undefined header"'),
]


def routing(server):
    unit = server.open()
    for command, channels, closed, error in ROUTING:
        unit.write(command)
        expect(unit.query(f"*OPC?;ROUT:CLOS? {channels};:SYST:ERR?"), f"1;{closed};{error}", command)
    expect(unit.query("ROUT:OPEN? (@101:104)"), "0,1,1,1", "open state")
    expect(unit.query("ROUT:CLOS:STAT?"), "(@101,203,304,404,501)", "state of all")
    # The window's log names the client of every change.
    server.wait_for(r"Remote 127\.0\.0\.1:\d+: route:close \(@203,304,404,501\)")

    # lxi-tools opens a connection per command: the close of one call shows in the next, and the
    # error queue is the program's, not the connection's.
    expect(server.lxi("ROUT:CLOS (@402)"), "", "lxi close")
    expect(server.lxi("*OPC?"), "1", "lxi *OPC?")
    expect(server.lxi("ROUT:CLOS? (@402)"), "1", "lxi close shows")
    expect(unit.query("ROUT:CLOS? (@402)"), "1", "lxi close shows in PyVISA")
    # Each connection has its own error queue and status registers: another client's *CLS or
    # SYST:ERR? leaves this one's alone.
    unit.write("ROUT:CLOS (@999)")
    other = server.open()
    expect(other.query("*CLS;SYST:ERR?;*ESR?"), '0,"No error";0', "another client's queue")
    # The errors of a client gone wait for the next client from its host: lxi-tools reads its
    # error one connection later.
    expect(server.lxi("ROUT:CLOS (@998)"), "", "lxi error")
    expect(server.lxi("SYST:ERR:COUN?;ALL?"), '1;-224,"Illegal parameter value;channel 998"', "lxi's error")
    expect(unit.query("SYST:ERR:ALL?;COUN?"), '-224,"Illegal parameter value;channel 999";0', "its own queue")

    # The queue holds 20; what does not fit is told by -350 in the last place.
    for _ in range(25):
        unit.write("BAD:HEAD")
    expect(unit.query("SYST:ERR:COUN?"), "20", "a full queue")
    errors = [unit.query("SYST:ERR?") for _ in range(21)]
    expect(errors[18:], ['-113,"Undefined header"', '-350,"Queue overflow"', '0,"No error"'], "overflow")
    # Command (32), execution (16: the -224s above) and device (8: -350) errors; reading clears.
    expect(unit.query("*ESR?;*ESR?"), "56;0", "event status")


def stuck(server):
    unit = server.open()
    started = time.monotonic()
    expect(unit.query("ROUT:CLOS (@203,302);*OPC?"), "1", "close with a stuck switch completes")
    waited = time.monotonic() - started
    assert waited >= 0.9, f"gave up after {waited:.2f} s, before the second of confirmation"
    expect(unit.query("SYST:ERR?"), '-240,"Hardware error;switch 2: expected 203, feedback 201"', "stuck")
    expect(unit.query("SYST:ERR?"), '0,"No error"', "switch 3 moved")
    expect(unit.query("ROUT:CLOS? (@201,203,302);*TST?"), "1,0,1;2", "feedback and self-test")

    # The STATus subsystem: the close latched "switching" (256) in the operation register and "a
    # switch does not confirm its input" (512) in the questionable one, which stays the condition.
    expect(unit.query("STAT:QUES:COND?;EVEN?;EVEN?;:STAT:OPER:COND?;EVEN?"), "512;512;0;0;256", "status")
    # A service request for it: switch 2 confirmed again at 201, then driven off it once more.
    unit.write("STAT:QUES:ENAB 512;*SRE 8")
    expect(unit.query("ROUT:CLOS (@201);*OPC?;:STAT:QUES:COND?;*STB?"), "1;0;0", "confirmed again")
    expect(unit.query("ROUT:CLOS (@202);*OPC?;*STB?;:STAT:QUES?;*STB?"), "1;76;512;4", "service request")


def labels_and_files(server):
    unit = server.open()
    unit.write('ROUT:CHAN:LAB "DUT ""A""",(@101);:ROUT:CHAN:LAB "Analyser",(@100)')
    unit.write("ROUT:BANK:NAME 'Bank A',(@100);SWIT:NAME 'K1',(@100);OUTP:NAME 'RF OUT',(@100)")
    expect(
        unit.query("ROUT:CHAN:LAB? (@100,101);:ROUT:BANK:NAME? (@100);SWIT:NAME? (@100);OUTP:NAME? (@100,200)"),
        '"Analyser","DUT ""A""";"Bank A";"K1";"RF OUT","OUTPUT 2"',
        "labels read back",
    )
    unit.write("ROUT:CLOS (@103)")
    unit.write('MMEM:STOR:STAT "bench 3"')
    expect(unit.query("SYST:ERR?"), '0,"No error"', "store")
    stored = server.docs / "Orvane" / "TQM540" / "bench 3.RFSwitchConfig"
    text = stored.read_bytes()
    for wanted in (b'DUT "A"', b"Analyser", b"Bank A", b"RF OUT"):
        assert wanted in text, f"{wanted!r} not in the stored file:\n{text!r}"

    unit.write('ROUT:CHAN:LAB "changed",(@101);:ROUT:CLOS (@101)')
    unit.write('MMEM:LOAD:STAT "bench 3"')
    expect(unit.query('*OPC?;ROUT:CHAN:LAB? (@101);CLOS? (@103);:SYST:ERR?'), '1;"DUT ""A""";1;0,"No error"', "load")
    catalog = unit.query("MMEM:CAT?")
    assert '"bench 3"' in catalog.split(","), catalog

    # A name that leaves the folder, or names nothing, touches no file.
    for name, error in [
        ("../escape", '-224,"Illegal parameter value;a folder in the name"'),
        ("/tmp/escape", '-224,"Illegal parameter value;a folder in the name"'),
        ("..", "-224,\"Illegal parameter value;a name starting with '.' or holding \"\"..\"\"\""),
        ("", '-224,"Illegal parameter value;an empty name"'),
    ]:
        unit.write(f'MMEM:STOR:STAT "{name}"')
        expect(unit.query("SYST:ERR?"), error, f"store {name!r}")
    assert not (server.docs / "Orvane" / "escape.RFSwitchConfig").exists()
    assert not pathlib.Path("/tmp/escape.RFSwitchConfig").exists()
    unit.write('MMEM:LOAD:STAT "missing"')
    expect(unit.query("SYST:ERR?"), '-256,"File name not found;missing.RFSwitchConfig"', "load missing")

    # A symbolic link in the folder is never followed, dangling or not: the file outside stays as
    # it was, and no file is made where a dangling link points.
    folder = server.docs / "Orvane" / "TQM540"
    outside = pathlib.Path(server.folder) / "outside"
    outside.write_bytes(b"not a configuration")
    (folder / "linked.RFSwitchConfig").symlink_to(outside)
    (folder / "dangling.RFSwitchConfig").symlink_to(pathlib.Path(server.folder) / "made")
    for name in ("linked", "dangling"):
        unit.write(f'MMEM:STOR:STAT "{name}"')
        expect(unit.query("SYST:ERR?"), f'-250,"Mass storage error;{name}.RFSwitchConfig is a symbolic link"', name)
    expect(outside.read_bytes(), b"not a configuration", "the file outside")
    assert not (pathlib.Path(server.folder) / "made").exists(), "a file was made through the dangling link"


def transport(server):
    # A line over 4 KiB is dropped with -363; the connection goes on.
    first = server.open()
    first.write_raw(b"ROUT:CLOS (@102);" + b"X" * 5000 + b"\n")
    expect(first.query("ROUT:CLOS? (@102);:SYST:ERR?"), '0;-363,"Input buffer overrun;a line over 4 KiB"', "over-long")

    # Eight clients at a time; the ninth is closed at once and logged.
    others = [server.open() for _ in range(7)]
    for s in [first] + others:
        expect(s.query("*OPC?"), "1", "one of eight")
    # The ninth is told why, then closed; so is lxi-tools, which would otherwise print nothing.
    ninth = server.raw()
    refused = b'-300,"Device-specific error;8 clients are connected: connection refused"'
    expect(read_line(ninth), refused, "the ninth client")
    expect(read_to_end(ninth), b"", "the ninth client closed")
    server.wait_for(r"Remote: connection from 127\.0\.0\.1:\d+ closed: already 8 clients")
    expect(server.lxi("*IDN?"), refused.decode(), "lxi refused")
    for s in others:
        s.close()
        server.sessions.remove(s)

    # A line that looks like HTTP closes its connection, before anything after it runs. (The
    # server sees the seven closes a moment later: until then a new connection is a ninth.)
    browser = open_when_room(server)
    browser.write_raw(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nROUT:CLOS (@104)\n")
    expect_closed(browser, "HTTP")
    server.wait_for(r"closed: it sent an HTTP request")
    expect(first.query("ROUT:CLOS? (@104)"), "0", "the request body did not run")

    # Two clients: b's line, sent while a's close waits for its switch, runs after it and sees
    # it; each answer goes to its own client.
    a, b = first, server.open()
    a.write("ROUT:CLOS (@202);*OPC?")
    time.sleep(0.05)
    b.write("ROUT:CLOS? (@202);*IDN?")
    expect(a.read(), "1", "a's *OPC?")
    answer = b.read()
    assert answer.startswith("1;Orvane,TQM540"), f"b does not see a's close: {answer!r}"
    # Lines of two connections have no order between them: a's close is done before b asks.
    expect(a.query("ROUT:CLOS (@201);*OPC?"), "1", "a's second close")
    expect(b.query("*OPC?;ROUT:CLOS? (@201,202)"), "1;1,0", "b sees a's second close")
    expect(a.query("SYST:ERR:COUN?"), "0", "no error on the way")


def refused_connections(server):
    # Eight clients hold the places. A ninth that connects in a loop is logged once; its other
    # refusals are counted and told in one line when the interval ends, so a loop cannot flood
    # the log (or the memory its lines take).
    held = [server.open() for _ in range(8)]
    for s in held:
        expect(s.query("*OPC?"), "1", "a holder")
    told = b'-300,"Device-specific error;8 clients are connected: connection refused"'
    loop = 2000
    for _ in range(loop):
        s = socket.create_connection((server.address, server.port), timeout=5)
        expect(read_line(s), told, "a refused connection")
        s.close()
    # Refusals from more addresses than the log keeps apart (127.0.0.2 onwards, loopback too):
    # each one's first is logged until the table is full, the rest are counted together.
    addresses = [f"127.0.0.{i}" for i in range(2, 2 + 70)]
    for address in addresses:
        s = socket.socket()
        s.settimeout(5)
        s.bind((address, 0))
        s.connect((server.address, server.port))
        expect(read_line(s), told, f"refused from {address}")
        s.close()

    def counted(source):
        pattern = rf"Remote control refused (\d+) more connections? from {source} in the last 10 s: already 8 clients$"
        return sum(int(m.group(1)) for m in (re.search(pattern, line) for line in server.output) if m)

    def logged(pattern):
        return sum(1 for line in server.output if re.search(pattern, line))

    server.wait_for(r"Remote control refused \d+ more connections from 127\.0\.0\.1 in the last 10 s: "
                    r"already 8 clients$", 30)
    server.wait_for(r"Remote control refused \d+ more connections from other addresses in the last 10 s", 30)
    expect(logged(r"Remote: connection from 127\.0\.0\.1:\d+ closed: already 8 clients$"), 1, "127.0.0.1 logged")
    expect(counted(r"127\.0\.0\.1"), loop - 1, "127.0.0.1's refusals counted")
    # 127.0.0.1 and 63 more addresses fill the 64 places; the last 7 are the other addresses.
    firsts = logged(r"Remote: connection from 127\.0\.0\.(?!1:)\d+:\d+ closed: already 8 clients$")
    expect((firsts, counted("other addresses")), (63, 7), "the addresses kept apart, and the others")
    # The places are still held: the refusals took none of them.
    for s in held:
        expect(s.query("*OPC?"), "1", "a holder afterwards")


def health(server):
    # Switch 1 starts on input 1: 102, 103 and 102 again are three operations, the fourth close
    # of 102 a re-drive that counts none. Switch 2 is stuck on 201: its close of 203 is an
    # operation whose feedback disagrees, one feedback error however many readbacks see it.
    unit = server.open()
    for channels in ("(@102)", "(@103)", "(@102)", "(@102)", "(@203)"):
        expect(unit.query(f"ROUT:CLOS {channels};*OPC?"), "1", f"close {channels}")
    unit.query("SYST:ERR?")  # the -240 of switch 2
    expect(unit.query("DIAG:REL:CYCL? (@100:104)"), "3,0,2,1,0", "operations of switch 1")
    expect(unit.query("DIAGNOSTIC:RELAY:CYCLES? (@200,203);FERR? (@200:204)"), "1,1;1,0,0,1,0", "switch 2")
    expect(server.lxi("DIAG:REL:CYCL? (@100)"), "3", "lxi operations")

    # Clearing works per switch, like the window's reset, and is logged the same way.
    unit.write("DIAG:REL:CYCL:CLE (@200,200)")
    expect(unit.query("DIAG:REL:CYCL? (@100,200);FERR? (@200);:SYST:ERR?"), '3,0;0;0,"No error"', "cleared")
    server.wait_for(r"Remote 127\.0\.0\.1:\d+: DIAG:REL:CYCL:CLE \(@200,200\)")
    server.wait_for(r"Switch health: the counters of switch 2 were reset \(1 operations before\)")
    unit.write("DIAG:REL:CYCL:CLE (@101)")
    expect(unit.query("DIAG:REL:CYCL? (@100);:SYST:ERR?"), '3;-224,"Illegal parameter value;channel 101"', "per switch")


def read_line(s, seconds=5):
    """One line from a raw socket, without its LF; b"" when the server closed first."""
    s.settimeout(seconds)
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(1)
        if not chunk:
            return data
        data += chunk
    return data[:-1]


def read_to_end(s, seconds=5):
    """Everything the server sends until it closes the connection."""
    s.settimeout(seconds)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


TRUE_ANSWERS = [
    # line, query sent after it, the answer
    # A bad command later in a line: the commands before it ran, then its error is queued.
    ("*CLS;ROUT:CLOS (@101,102)", "SYST:ERR?", '-221,"Settings conflict;channels 101 and 102 are on one switch"'),
    ("ROUT:CLOS (@102);ROUT:BAD", "*OPC?;ROUT:CLOS? (@102);:SYST:ERR?", '1;1;-113,"Undefined header"'),
    # Labels a Windows-1252 file cannot hold are refused by name; blanks are kept.
    ('ROUT:CHAN:LAB "50 \u03a9 load",(@101)', "ROUT:CHAN:LAB? (@101);:SYST:ERR?",
     '"LABEL";-224,"Illegal parameter value;character U+03A9 (\u03a9): a configuration file cannot hold it"'),
    ('ROUT:CHAN:LAB "\u65e5\u672c",(@101)', "SYST:ERR?",
     '-224,"Illegal parameter value;character U+65E5 (\u65e5): a configuration file cannot hold it"'),
    ('ROUT:CHAN:LAB "' + "\U0001F600" * 200 + '",(@101)', "SYST:ERR?",
     '-224,"Illegal parameter value;character U+1F600 (\U0001F600): a configuration file cannot hold it"'),
    ('ROUT:CHAN:LAB "\u20ac 12  \u00e9",(@101)', "ROUT:CHAN:LAB? (@101);:SYST:ERR?", '"\u20ac 12  \u00e9";0,"No error"'),
    # A configuration file trims its values: blanks at a label's ends would not survive a store and
    # a load, so the label is refused, where it was once taken and shown, then trimmed in silence.
    ('ROUT:CHAN:LAB "  DUT 3 ",(@101)', "ROUT:CHAN:LAB? (@101);:SYST:ERR?",
     '"\u20ac 12  \u00e9";-224,"Illegal parameter value;blanks at the start or end: a configuration file does not keep them"'),
    # A UTF-8 sequence cut off by the closing quote.
    (b'ROUT:CHAN:LAB "ab\xe2\x82",(@102)', "ROUT:CHAN:LAB? (@102);:SYST:ERR?", '"LABEL";-151,"Invalid string data;not UTF-8"'),
]


def true_answers(server):
    unit = server.open()
    unit.encoding = "utf-8"
    unit.query("*RST;*OPC?")
    for line, query, wanted in TRUE_ANSWERS:
        if isinstance(line, bytes):
            unit.write_raw(line + b"\n")
        else:
            unit.write(line)
        expect(unit.query(query), wanted, repr(line))

    # A file name with a line feed (made by hand in the shared folder) cannot be loaded by name:
    # the catalogue leaves it out rather than split its answer, and later answers stay in step.
    folder = server.docs / "Orvane" / "TQM540"
    (folder / "two\nlines.RFSwitchConfig").write_bytes(b"")
    (folder / "bench 3.RFSwitchConfig").write_bytes(b"")
    # Nor does it list a link, which a load refuses: a script would pick a name it cannot load.
    (folder / "linked.RFSwitchConfig").symlink_to(folder / "bench 3.RFSwitchConfig")
    expect(unit.query("MMEM:CAT?;*OPC?"), '"Default","bench 3";1', "catalogue")
    expect(unit.query("SYST:VERS?"), "1999.0", "the next answer")

    # The longest name a save can write (248 bytes with the extension), and one byte more.
    for name, error in [("n" * 233, '0,"No error"'), ("n" * 234, '-223,"Too much data;a file name over 248 bytes"')]:
        unit.write(f'MMEM:STOR:STAT "{name}"')
        expect(unit.query("SYST:ERR?"), error, f"a name of {len(name) + 15} bytes")

    # Replacing a shared file and locking the user out are logged with the client's address.
    unit.write('MMEM:STOR:STAT "shared"')
    unit.write("SYST:RWL")
    expect(unit.query("*OPC?"), "1", "sync")
    server.wait_for(r'Remote 127\.0\.0\.1:\d+: MMEM:STOR:STAT "shared"')
    server.wait_for(r"Remote 127\.0\.0\.1:\d+: SYST:RWL")


def half_close(server):
    # The client ends its sending after its lines (`nc -N`, socat): the lines run and their
    # answers still come back, then the server closes.
    s = server.raw()
    s.sendall(b"*IDN?\nROUT:CLOS (@102);*OPC?;ROUT:CLOS? (@102)\n")
    s.shutdown(socket.SHUT_WR)
    answers = read_to_end(s).split(b"\n")
    assert re.fullmatch(rb"Orvane,TQM540,0,[0-9.]+", answers[0]), answers
    expect(answers[1:], [b"1;1", b""], "half-closed")


def one_client_against_the_rest(server):
    unit = server.open()
    # Lines waiting behind a slow one are bounded: past 1024 the client is told -350 and closed.
    flood = server.raw()
    flood.sendall(b"ROUT:CLOS (@102,202,302,402,502)\n" + b"*IDN?\n" * 1100)
    told = read_to_end(flood, 10).split(b"\n")
    expect(told[-2:], [b'-350,"Queue overflow;over 1024 lines (1 MiB) waiting to run: connection closed"', b""],
           "queue of lines")
    server.wait_for(r"Remote: connection from 127\.0\.0\.1:\d+ closed: over 1024 lines waiting to run")

    # A client that never reads its answers: closed with -350 once 1 MiB of them waits. Each of
    # its lines asks for 384 KB (25 labels of 255 two-byte characters, 30 times), so it is the
    # answers, not the lines, that pass their bound.
    unit.encoding = "utf-8"
    unit.write('ROUT:CHAN:LAB "' + "\u00e9" * 255 + '",(@100:504)')
    hog = server.raw()
    hog.settimeout(1)
    try:
        for _ in range(100):
            hog.sendall(b"ROUT:CHAN:LAB? (@100:504);" * 30 + b"\n")
    except OSError:
        pass
    server.wait_for(r"Remote: connection from 127\.0\.0\.1:\d+ closed: over 1 MiB of answers not read", 20)
    expect(unit.query("*IDN?").split(",")[1], "TQM540", "the others still served")

    # Clients take turns: a client's line does not wait behind the batch of another.
    batch = server.raw()
    batch.sendall(b"".join(b"ROUT:CLOS (@10%d)\n" % (1 + i % 2) for i in range(20)) + b"*OPC?\n")
    expect(unit.query("*OPC?"), "1", "a line between the batch's lines")
    batch.settimeout(0.01)
    try:
        early = batch.recv(100)
    except socket.timeout:
        early = None
    expect(early, None, "the batch had not run to its end")
    expect(read_line(batch, 20), b"1", "the batch's *OPC?")

    # A client that is gone (reset) has its waiting lines dropped.
    before = int(unit.query("DIAG:REL:CYCL? (@100)"))
    gone = server.raw()
    gone.sendall(b"".join(b"ROUT:CLOS (@10%d)\n" % (2 + i % 2) for i in range(20)))
    gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    gone.close()
    server.sessions.remove(gone)
    # Each of these lines runs after at most one of the gone client's: once the count stands
    # still, nothing of it is left to run.
    counts = []
    while len(counts) < 2 or counts[-1] != counts[-2]:
        counts.append(int(unit.query("*OPC?;DIAG:REL:CYCL? (@100)").split(";")[1]))
    assert counts[-1] - before < 20, f"operations {before} -> {counts}"


IDLE = b'-300,"Device-specific error;idle for 2 s: connection closed"'
UNENDED = b'-300,"Device-specific error;a line not ended within 2 s: connection closed"'
IDLE_CASES = [
    # what the client sends first, then every 0.1 s (a cycle of pieces), and the last line it is
    # told before its close (None: it stays)
    ("silent", b"", [], IDLE),
    ("a blank now and then", b"", [b" "], IDLE),
    ("empty lines", b"", [b"\n", b"\r\n", b" \n"], IDLE),
    ("a line never ended", b"*OPC", [b" "], UNENDED),
    ("a line over 4 KiB never ended", b"X" * 5000, [b"X"], UNENDED),
    ("a line begun after blanks, never ended", b"   ", [b" ", b" ", b"*", b" "], UNENDED),
    ("a person typing", b"", [bytes([c]) for c in b"*OPC?\n"], None),
    ("*OPC? now and then", b"", [b"*OPC?\n"], None),
]


def idle_client(server, first, pieces, rounds):
    """Sends first, then a piece every 0.1 s; stops when the server has closed the connection, or
    after rounds pieces. Returns everything received and whether the server closed."""
    s = socket.create_connection((server.address, server.port), timeout=5)
    s.setblocking(False)
    received, closed = b"", False
    s.sendall(first)
    for i in range(rounds):
        try:
            while chunk := s.recv(65536):
                received += chunk
            closed = True
        except BlockingIOError:
            pass
        if closed:
            break
        if pieces:
            s.sendall(pieces[i % len(pieces)])
        time.sleep(0.1)
    s.close()
    return received, closed


def idle(server):
    # Started with --idle-timeout 2: a client that sends nothing, or only blanks, is told so and
    # closed; a line must end within the time-out from its first byte past the blanks, however
    # often more of it comes. The clients that send lines stay, a slow typist's among them. All
    # at once, as eight such clients would hold every place.
    results = {}

    def run(name, first, pieces, told):
        # The ones that stay keep on for three time-outs; the others until they are closed, at
        # most for ten.
        results[name] = idle_client(server, first, pieces, 60 if told is None else 100)

    threads = [threading.Thread(target=run, args=case) for case in IDLE_CASES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, _, pieces, told in IDLE_CASES:
        received, closed = results[name]
        if told is None:
            expect(closed, False, f"{name}: closed")
            answers = received.split(b"\n")[:-1]
            assert answers and set(answers) == {b"1"}, f"{name}: answers {received[-200:]!r}"
        else:
            expect((closed, received.split(b"\n")[-2:]), (True, [told, b""]), name)
    server.wait_for(r"Remote: connection from 127\.0\.0\.1:\d+ closed: idle for 2 s$")
    server.wait_for(r"Remote: connection from 127\.0\.0\.1:\d+ closed: a line not ended within 2 s$")


def failed_reads(server):
    # The card's reads fail (1617, "Device removed"): nothing read is claimed, and the error says
    # why; the answers keep one place per channel.
    unit = server.open()
    none = '-240,"Hardware error;switch 1, 2, 3, 4, 5: the card does not answer"'
    for query, wanted in [
        ("ROUT:CLOS? (@101:104)", '9.91E37,9.91E37,9.91E37,9.91E37;-240,"Hardware error;switch 1: the card does not answer"'),
        ("ROUT:OPEN? (@101,203,201)", '9.91E37,9.91E37,9.91E37;-240,"Hardware error;switch 1, 2: the card does not answer"'),
        ("ROUT:CLOS:STAT?", "(@);" + none),
        ("*TST?", "31;" + none),
    ]:
        expect(unit.query(query + ";:SYST:ERR?"), wanted, query)


# --- the simulated card's faults and switching time ---------------------------------------------

NO_ERROR = '0,"No error"'

SWITCH_FAULTS = [
    # fault, switch, the close, the -240 it gives, CLOS? of the switch's inputs 1-4 after it
    ("STUC", 2, 202, '-240,"Hardware error;switch 2: expected 202, feedback 201"', "1,0,0,0"),
    ("WRON", 3, 302, '-240,"Hardware error;switch 3: expected 302, feedback 303"', "0,0,1,0"),
    ("NOCO", 4, 402, '-240,"Hardware error;switch 4: expected 402, feedback none"', "0,0,0,0"),
    ("TWOC", 5, 502, '-240,"Hardware error;switch 5: expected 502, feedback 502,503"', "0,1,1,0"),
]


def simulated_switch_faults(server):
    # Each fault: set, met by a close as a real one would be (the error, the position read, the
    # status, the health counters), then cleared and the close works.
    unit = server.open()
    for fault, s, channel, error, closed in SWITCH_FAULTS:
        unit.write(f"SIM:FAUL {fault},(@{s}00)")
        expect(unit.query("SIM:FAUL?"), f'"SIM:FAUL {fault},(@{s}00)"', f"{fault} listed")
        expect(unit.query(f"ROUT:CLOS (@{channel});*OPC?"), "1", f"{fault}: the close completes")
        expect(unit.query("SYST:ERR?;ERR?"), f"{error};{NO_ERROR}", f"{fault}: its error")
        expect(unit.query(f"ROUT:CLOS? (@{s}01:{s}04)"), closed, f"{fault}: the position read")
        expect(unit.query("*TST?;:STAT:QUES:COND?;:STAT:QUES?"), f"{1 << (s - 1)};512;512", f"{fault}: status")
        # Counted against the input selected (a readback before the close may already have
        # counted one against the input before it).
        expect(unit.query(f"DIAG:REL:FERR? (@{channel})"), "1", f"{fault}: a feedback error counted")
        unit.write(f"SIM:FAUL:CLE (@{s}00)")
        expect(unit.query("SIM:FAUL?"), '""', f"{fault} cleared")
        expect(unit.query(f"ROUT:CLOS (@{channel});*OPC?;:SYST:ERR?"), f"1;{NO_ERROR}", f"{fault}: cleared, closes")
        expect(unit.query(f"ROUT:CLOS? (@{channel});*TST?"), "1;0", f"{fault}: cleared, confirmed")
    server.wait_for(r"Remote 127\.0\.0\.1:\d+: SIM:FAUL STUC,\(@200\)")
    server.wait_for(r"Simulated faults: switch 2 stuck$")

    # lxi-tools, one connection per command: a fault set by one call is met by the next.
    expect(server.lxi("SIM:FAUL WRON,(@100,300);FAUL NOCO,(@300)"), "", "lxi sets faults")
    expect(server.lxi("SIM:FAUL?"), '"SIM:FAUL WRON,(@100,300)","SIM:FAUL NOCO,(@300)"', "lxi lists them")
    expect(server.lxi("ROUT:CLOS (@104);*OPC?"), "1", "lxi close")
    expect(server.lxi("SYST:ERR?"), '-240,"Hardware error;switch 1: expected 104, feedback 101"', "lxi error")
    expect(server.lxi("SIM:FAUL:CLE;:SIM:FAUL?"), '""', "lxi clears all")
    server.wait_for(r"Simulated faults: none$")


def simulated_card_faults(server):
    # The card unplugged, or its reads failing: no position is claimed, the error says why, and
    # the questionable status says the card does not answer, until the fault is cleared.
    unit = server.open()
    unread = '-240,"Hardware error;switch 1: the card does not answer"'
    for fault in ("UNPL", "READ"):
        unit.write(f"SIM:FAUL:CARD {fault}")
        expect(unit.query("SIM:FAUL?"), f'"SIM:FAUL:CARD {fault}"', f"{fault} listed")
        expect(unit.query("ROUT:CLOS? (@101,102);:SYST:ERR?"), f"9.91E37,9.91E37;{unread}", f"{fault}: read")
        wait_until(unit, "STAT:QUES:COND?", "1024", f"{fault}: the card does not answer")
        unit.write("SIM:FAUL:CLE")
        wait_until(unit, "STAT:QUES:COND?", "0", f"{fault} cleared")
        expect(unit.query("ROUT:CLOS (@102);*OPC?;:SYST:ERR?"), f"1;{NO_ERROR}", f"{fault} cleared: close")
        expect(unit.query("ROUT:CLOS (@101);*OPC?;:SYST:ERR?"), f"1;{NO_ERROR}", f"{fault} cleared: back")
    # A close while the card is gone: driven and not confirmed, as on a card pulled out.
    unit.write("SIM:FAUL:CARD UNPL")
    expect(unit.query("ROUT:CLOS (@103);*OPC?;:SYST:ERR?"),
           '1;-240,"Hardware error;switch 1: expected 103, feedback none (the card does not answer)"', "unplugged")
    # One card fault at a time; a bad kind changes nothing.
    unit.write("SIM:FAUL:CARD CONF;CARD BROKEN")
    expect(unit.query("SIM:FAUL?;:SYST:ERR?"),
           '"SIM:FAUL:CARD CONF";-224,"Illegal parameter value;fault BROKEN: one of UNPLugged, READfail, CONFigfail"',
           "one card fault")
    unit.write("SIM:FAUL:CLE")
    expect(unit.query("SIM:FAUL?"), '""', "cleared")


def wait_until(unit, query, wanted, what, seconds=5):
    """Asks until the answer is wanted: the readback runs every 500 ms."""
    deadline = time.monotonic() + seconds
    while True:
        answer = unit.query(query)
        if answer == wanted:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: {query} still answers {answer!r}, wanted {wanted!r}")
        time.sleep(0.05)


def simulated_faults_refused(server):
    # On a card that is not the simulated one (the stand-in library) every SIMulate command is
    # refused with the error that says why, and nothing changes.
    unit = server.open()
    refused = '-200,"Execution error;SIMulate commands need the simulated card (--simulate)"'
    for line in ("SIM:FAUL STUC,(@100)", "SIM:FAUL:CARD UNPL", "SIM:FAUL:CLE", "SIM:TIME:SWIT 100", "SIM:FAUL?"):
        unit.write(line)
        expect(unit.query("SYST:ERR?;*ESR?"), f"{refused};16", line)
    expect(unit.query("SIM:TIME:SWIT?;:SYST:ERR?"), refused, "a refused query answers nothing")
    expect(server.lxi("SIM:FAUL STUC,(@100)"), "", "lxi")
    expect(server.lxi("SYST:ERR?"), refused, "lxi refused")
    server.wait_for(r"Remote 127\.0\.0\.1:\d+: SIM:FAUL STUC,\(@100\)")
    assert not any("Simulated" in line for line in server.output), "\n".join(server.output)

    # --faults needs the simulated card too: the start is refused.
    faults = pathlib.Path(server.folder) / "faults.txt"
    faults.write_text("SIM:FAUL STUC,(@100)\n")
    result = subprocess.run(
        [server.program, "--card-library", os.environ["FAKE_OSTREL"], "--faults", str(faults)],
        capture_output=True, text=True, timeout=20, env=server.environment)
    expect((result.returncode, result.stderr.strip()),
           (2, "--faults: only the simulated card takes faults (--simulate)"), "--faults on a card")


FAULTS_FILE = """# switch 2 sticks; the card cannot be configured
SIM:FAUL STUC,(@200)

SIM:FAUL:CARD CONF;:SIM:TIME:SWIT 0
"""


def simulated_faults_file(server):
    # Started with --faults: the faults hold from the start on. The card's configuration failed
    # at start, so no coil is driven and no switch moves.
    unit = server.open()
    expect(unit.query("SIM:FAUL?"), '"SIM:FAUL STUC,(@200)","SIM:FAUL:CARD CONF"', "loaded at start")
    server.wait_for(r"Simulated faults: switch 2 stuck, card configuration fails$")
    expect(unit.query("ROUT:CLOS (@102);*OPC?;:SYST:ERR?"),
           '1;-240,"Hardware error;switch 1: expected 102, feedback 101"', "no coil driven")

    # A file with a bad line refuses the start and names the line; so does a line that is no
    # SIMulate command, and a file that cannot be read.
    for text, error in [
        ("SIM:FAUL STUC,(@200)\n\nSIM:FAUL STICKY,(@100)\n",
         'line 3: -224,"Illegal parameter value;fault STICKY: one of STUCk, NOCOntact, TWOContacts, WRONg"'),
        ("# a close is no fault\nROUT:CLOS (@102)\n",
         "line 2: not a SIMulate command that sets a fault or the switching time: ROUT:CLOS (@102)"),
        ("SIM:FAUL?\n", "line 1: not a SIMulate command that sets a fault or the switching time: SIM:FAUL?"),
    ]:
        bad = pathlib.Path(server.folder) / "bad.txt"
        bad.write_text(text)
        result = subprocess.run([server.program, "--simulate", "--listen", "127.0.0.1:0", "--faults", str(bad)],
                                capture_output=True, text=True, timeout=20, env=server.environment)
        expect((result.returncode, result.stderr.strip()), (2, f"--faults {bad}: {error}"), "a bad line")
        assert "Listening" not in result.stdout, result.stdout
    missing = pathlib.Path(server.folder) / "missing.txt"
    result = subprocess.run([server.program, "--simulate", "--faults", str(missing)],
                            capture_output=True, text=True, timeout=20, env=server.environment)
    expect(result.returncode, 2, "a missing file")
    assert result.stderr.startswith(f"--faults {missing}: "), result.stderr


def simulated_switching_time(server):
    unit = server.open()
    expect(unit.query("SIM:TIME:SWIT?"), "0", "no switching time at start")

    # A switch slower than the close's second of confirmation: the close gives its -240 while the
    # feedback still reads the old input; the switch is on its way, and arrives once the time is
    # shortened (it applies to a switch under way too).
    unit.write("SIM:TIME:SWIT 5000")
    expect(unit.query("ROUT:CLOS (@102);*OPC?"), "1", "the close completes")
    expect(unit.query("SYST:ERR?;:ROUT:CLOS? (@101,102)"),
           '-240,"Hardware error;switch 1: expected 102, feedback 101";1,0', "still on its way")
    unit.write("SIM:TIME:SWIT 0")
    expect(unit.query("ROUT:CLOS? (@101,102)"), "0,1", "arrived")

    # Within the second: *OPC? answers once the switch has arrived, without an error. The round
    # trips are shown, not judged.
    for ms in (0, 300):
        unit.write(f"SIM:TIME:SWIT {ms}")
        started = time.monotonic()
        expect(unit.query("ROUT:CLOS (@103);*OPC?"), "1", f"{ms} ms: *OPC?")
        print(f"switching time {ms} ms: ROUT:CLOS;*OPC? took {1000 * (time.monotonic() - started):.0f} ms")
        expect(unit.query("SYST:ERR?;:ROUT:CLOS? (@103)"), f"{NO_ERROR};1", f"{ms} ms: confirmed")
        expect(unit.query("ROUT:CLOS (@101);*OPC?;:SYST:ERR?"), f"1;{NO_ERROR}", f"{ms} ms: back")
    expect(server.lxi("SIM:TIME:SWIT?"), "300", "lxi reads the time")
    unit.write("SIM:TIME:SWIT 60001")
    expect(unit.query("SYST:ERR?;:SIM:TIME:SWIT?"), '-222,"Data out of range;0 to 60000";300', "out of range")


def doc_example(server):
    # The example script of docs/remote.md, as a user copies it, against this server.
    docs = pathlib.Path(__file__).resolve().parents[2] / "docs" / "remote.md"
    text = docs.read_text()
    start = text.index("### Example: a script that tests its own handling of a stuck switch")
    block = re.search(r"```python\n(.*?)```", text[start:], re.S).group(1)
    script = pathlib.Path(server.folder) / "stuck_check.py"
    script.write_text(block)
    result = subprocess.run(["/usr/bin/python3", str(script), f"TCPIP::{server.address}::{server.port}::SOCKET"],
                            capture_output=True, text=True, timeout=30)
    expect((result.returncode, result.stdout.splitlines()[-1:]), (0, ["PASSED"]), "the example: " + result.stderr)
    assert 'noticed: channel 202 not closed: -240,"Hardware error;switch 2: expected 202, feedback 201"' in result.stdout, result.stdout


def readiness_recipe(server):
    # The README's recipe for a script that waits until the server listens, run by bash as a
    # user copies it: it finds the port, and the server lives on past its next log lines (a pipe
    # closed after the line, `| grep -m1 Listening`, ended it there).
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    text = readme.read_text()
    start = text.index("A script that starts the server and waits until it listens")
    recipe = re.search(r"```sh\n(.*?)```", text[start:], re.S).group(1)
    folder = pathlib.Path(server.folder) / "recipe"
    folder.mkdir()
    env = dict(server.environment, TQM540_CARD="simulator",
               PATH=os.path.dirname(os.path.abspath(server.program)) + os.pathsep + os.environ["PATH"])
    result = subprocess.run(["/bin/bash", "-c", recipe + 'echo "$port $!"\n'], cwd=folder, env=env,
                            capture_output=True, text=True, timeout=30)
    expect(result.returncode, 0, "the recipe: " + result.stdout + result.stderr)
    port, pid = (int(word) for word in result.stdout.split())
    try:
        unit = server.rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n",
                                       write_termination="\n", timeout=TIMEOUT_MS)
        server.sessions.append(unit)
        for channel in (102, 101, 103):  # each close writes its lines to the log
            expect(unit.query(f"ROUT:CLOS (@{channel});*OPC?"), "1", f"close {channel}")
        expect(unit.query("ROUT:CLOS? (@103)"), "1", "the server still runs")
        log = (folder / "server.log").read_text()
        assert "Switch 1: input 3 confirmed" in log, log
    finally:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
        time.sleep(0.05)
    assert "tqm540-server stopped" in (folder / "server.log").read_text(), "no clean end"


GROUPS = {
    "identification": ({}, identification),
    "routing": ({}, routing),
    "stuck": ({"TQM540_SIM_STUCK": "2"}, stuck),
    "labels_and_files": ({}, labels_and_files),
    "transport": ({}, transport),
    "refused_connections": ({}, refused_connections),
    "health": ({"TQM540_SIM_STUCK": "2"}, health),
    "true_answers": ({}, true_answers),
    "failed_reads": ({"FAKEOSTREL_READ_STATUS": "1617"}, failed_reads),
    "half_close": ({}, half_close),
    "one_client_against_the_rest": ({}, one_client_against_the_rest),
    "idle": ({}, idle),
    "simulated_switch_faults": ({}, simulated_switch_faults),
    "simulated_card_faults": ({}, simulated_card_faults),
    "simulated_faults_refused": ({}, simulated_faults_refused),
    "simulated_faults_file": ({}, simulated_faults_file),
    "simulated_switching_time": ({}, simulated_switching_time),
    "doc_example": ({}, doc_example),
    "readiness_recipe": ({}, readiness_recipe),
}

# Groups on the stand-in card library instead of the simulated card.
CARD_LIBRARY_GROUPS = {"failed_reads", "simulated_faults_refused"}


def main():
    program, group = sys.argv[1], sys.argv[2]
    env, run = GROUPS[group]
    args = ["--card-library", os.environ["FAKE_OSTREL"]] if group in CARD_LIBRARY_GROUPS else None
    if group == "idle":
        args = ["--simulate", "--idle-timeout", "2"]
    faults = None
    if group == "simulated_faults_file":
        faults = tempfile.NamedTemporaryFile("w", prefix="tqm540-faults-", suffix=".txt", delete=False)
        faults.write(FAULTS_FILE)
        faults.close()
        args = ["--simulate", "--faults", faults.name]
    try:
        server = Server(program, env, args)
    finally:
        if faults:
            os.unlink(faults.name)
    try:
        run(server)
    finally:
        server.stop()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
