#!/usr/bin/python3
"""Drives tqm540-server's VXI-11 channel (TCPIP::host::INSTR) through the clients its users run:
`lxi scpi` (VXI-11 is its default), PyVISA with the pyvisa-py back end, `lxi discover`; and a
client of our own for what they would never send.

    vxi11_clients.py SERVER GROUP

Runs in a network namespace of its own (unshare --net --mount, as root) with a private /run, the
loopback up and its own `rpcbind -w`, so nothing touches this machine's network or its rpcbind.
Where the namespace cannot be made it says why and exits with 77, which CTest counts as skipped.
"""
import os
import re
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

INSIDE = "TQM540_VXI11_NAMESPACE"
SKIP = 77


def enter_namespace():
    """Runs this script again inside a new network and mount namespace; returns its exit code."""
    if os.geteuid() != 0:
        print("SKIP: a network namespace needs root (CI runs the tests as root)")
        return SKIP
    probe = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"SKIP: cannot make a network namespace here: {probe.stderr.strip()}")
        return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "--net", "--mount", sys.executable] + sys.argv, env=env).returncode


def set_up_namespace(broadcast):
    """A private /run, the loopback up, and rpcbind; with broadcast, a veth pair whose two ends
    are both here, so a broadcast sent on one arrives at the other."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if broadcast:
        for command in (
            "link add vx0 type veth peer name vx1",
            "addr add 10.99.0.1/24 broadcast 10.99.0.255 dev vx0",
            "addr add 10.99.0.2/24 broadcast 10.99.0.255 dev vx1",
            "link set vx0 up",
            "link set vx1 up",
        ):
            subprocess.run(["ip"] + command.split(), check=True)
    rpcbind = subprocess.Popen(["rpcbind", "-w", "-f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists("/run/rpcbind.sock"):
        if time.monotonic() > deadline:
            raise AssertionError("rpcbind did not start")
        time.sleep(0.05)
    return rpcbind


# --- a small ONC RPC client, for what the real clients would never send ------------------------

CORE, ABORT = 0x0607AF, 0x0607B0


class Rpc:
    def __init__(self, port, host="127.0.0.1", program=CORE, source=None):
        """source: the local address to connect from ("127.0.0.2": another host, to the server)."""
        self.sock = socket.create_connection((host, port), timeout=10,
                                             source_address=(source, 0) if source else None)
        self.program = program
        self.xid = 0

    def send_call(self, proc, args=b"", version=1, rpc_version=2):
        self.xid += 1
        body = struct.pack(">IIIIII", self.xid, 0, rpc_version, self.program, version, proc) + b"\0" * 16 + args
        self.sock.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)

    def receive_record(self):
        record = b""
        while True:
            mark = struct.unpack(">I", self.read_exactly(4))[0]
            record += self.read_exactly(mark & 0x7FFFFFFF)
            if mark & 0x80000000:
                return record

    def receive(self):
        record = self.receive_record()
        xid, direction, reply_stat, _flavor, verf_len = struct.unpack(">IIIII", record[:20])
        assert direction == 1 and reply_stat == 0, record[:24]
        accept_stat = struct.unpack(">I", record[20 + verf_len : 24 + verf_len])[0]
        return accept_stat, record[24 + verf_len :]

    def call(self, proc, args=b""):
        self.send_call(proc, args)
        accept_stat, results = self.receive()
        assert accept_stat == 0, f"proc {proc}: accept_stat {accept_stat}"
        return results

    def error(self, proc, args=b""):
        """The Device_ErrorCode a call answers (the first field of every VXI-11 result)."""
        return struct.unpack(">i", self.call(proc, args)[:4])[0]

    def read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed by the server")
            data += chunk
        return data

    def create_link(self):
        device = b"inst0"
        args = struct.pack(">iiII", 7, 0, 0, len(device)) + device + b"\0" * (-len(device) % 4)
        error, link, self.abort_port, max_recv = struct.unpack(">iiII", self.call(10, args)[:16])
        return error, link, max_recv

    def write(self, link, data, end=True):
        args = struct.pack(">iIIiI", link, 1000, 0, 8 if end else 0, len(data)) + data + b"\0" * (-len(data) % 4)
        return struct.unpack(">iI", self.call(11, args)[:8])

    def read(self, link, size=65536, io_timeout=5000):
        results = self.call(12, struct.pack(">iIIIii", link, size, io_timeout, 0, 0, 0))
        error, reason, length = struct.unpack(">iiI", results[:12])
        return error, reason, results[12 : 12 + length]

    def query(self, link, text):
        assert self.write(link, text.encode() + b"\n")[0] == 0
        error, _reason, data = self.read(link)
        assert error == 0, f"read error {error}"
        return data.decode().strip()

    def close(self):
        self.sock.close()


def rpcbind_port(program=CORE):
    """The port rpcbind gives for the program (PMAPPROC_GETPORT over UDP), 0 for none."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    call = struct.pack(">IIIIII", 99, 0, 2, 100000, 2, 3) + b"\0" * 16 + struct.pack(">IIII", program, 1, 6, 0)
    s.sendto(call, ("127.0.0.1", 111))
    reply = s.recv(1024)
    s.close()
    return struct.unpack(">I", reply[-4:])[0]


# --- the groups ---------------------------------------------------------------------------------

def expect(got, wanted, what):
    if got != wanted:
        raise AssertionError(f"{what}: got {got!r}, wanted {wanted!r}")


def lxi(address, command):
    result = subprocess.run(
        ["lxi", "scpi", "--address", address, "--timeout", "5", command],
        capture_output=True,
        text=True,
        timeout=20,
    )
    assert result.returncode == 0, f"lxi {command!r}: {result.returncode} {result.stdout} {result.stderr}"
    return result.stdout.strip()


def lxi_group(server):
    # VXI-11 listens where --listen says, as the raw socket does.
    server.wait_for(r"VXI-11 listens on 127\.0\.0\.1:\d+ ")
    idn = lxi(server.address, "*IDN?")
    assert idn.startswith("Orvane,TQM540,0,"), idn
    expect(lxi(server.address, "ROUT:CLOS (@102)"), "", "lxi close")
    expect(lxi(server.address, "ROUT:CLOS:STAT?"), "(@102,201,301,401,501)", "lxi closed inputs")
    # Seen by the raw socket too: one instrument behind both.
    expect(server.open().query("ROUT:CLOS? (@102)"), "1", "raw socket sees the close")
    # A long answer (lxi sends at most about 500 bytes of command).
    long = lxi(server.address, ";".join(["*IDN?"] * 80))
    expect(long, ";".join([idn] * 80), "a long answer")
    # lxi opens a link per command: an error waits for the next link from its host.
    expect(lxi(server.address, "ROUT:CLOS (@998)"), "", "lxi error")
    expect(lxi(server.address, "SYST:ERR?"), '-224,"Illegal parameter value;channel 998"', "lxi's error")


def pyvisa_group(server):
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    resource = f"TCPIP::{server.address}::INSTR"
    a = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
    b = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
    assert a.query("*IDN?").startswith("Orvane,TQM540,0,")
    a.write("ROUT:CLOS (@203)")
    expect(a.query("ROUT:CLOS? (@203)"), "1", "close over VXI-11")

    # An answer read in many device_reads of 16 bytes: the last one carries END.
    a.chunk_size = 16
    expect(a.query("ROUT:CLOS? (@201,202,203,204)"), "0,0,1,0", "an answer in chunks")
    a.chunk_size = 20 * 1024

    # Each link has its own error queue and status byte.
    a.write("ROUT:CLOS (@999)")
    expect(a.read_stb() & 4, 4, "status byte with an error queued")
    expect(b.read_stb(), 0, "the other link's status byte")
    expect(a.query("SYST:ERR?").split(",")[0], "-224", "the error")
    expect(a.read_stb(), 0, "status byte once read")

    # A device clear drops the answer not yet read.
    a.write("*IDN?")
    a.clear()
    a.timeout = 300
    try:
        stale = a.read()
        raise AssertionError(f"an answer survived the clear: {stale!r}")
    except pyvisa.errors.VisaIOError as e:
        expect(e.error_code, pyvisa.constants.StatusCode.error_timeout, "read after clear")
    a.timeout = 5000
    assert a.query("*IDN?").startswith("Orvane,TQM540,0,"), "a query after the clear"

    # An exclusive lock: the other session's write is refused until it is released; a raw
    # socket's line waits for it.
    a.lock_excl()
    try:
        b.write("ROUT:CLOS (@204)")
        raise AssertionError("a write past another session's lock")
    except pyvisa.errors.VisaIOError as e:
        # pyvisa-py 0.5 reports every refused write as an I/O error; the code the server sends
        # (11, locked by another link) is checked in the hostile group.
        assert e.error_code in (pyvisa.constants.StatusCode.error_resource_locked,
                                pyvisa.constants.StatusCode.error_io), e
    raw = server.open()
    raw.write("ROUT:CLOS (@201)")
    expect(a.query("ROUT:CLOS? (@201,203)"), "0,1", "the raw socket's close waits for the lock")
    a.unlock()
    b.write("ROUT:CLOS (@204)")
    expect(b.query("ROUT:CLOS? (@201,203,204)"), "0,0,1", "after the unlock")
    expect(raw.query("*OPC?"), "1", "the raw socket's close ran after the unlock")

    a.close()
    b.close()
    rm.close()


def discover_group(server):
    server.wait_for(r"VXI-11 listens on 0\.0\.0\.0:\d+ ")
    result = subprocess.run(["lxi", "discover", "--timeout", "1"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert "Orvane,TQM540" in result.stdout, f"lxi discover found:\n{result.stdout}{result.stderr}"


def link_when_room(port, seconds=5):
    """A connection with a new link, once the server has noticed that links it held are gone."""
    deadline = time.monotonic() + seconds
    while True:
        rpc = Rpc(port)
        error, link, _ = rpc.create_link()
        if error == 0:
            return rpc, link
        rpc.close()
        assert error == 9 and time.monotonic() < deadline, f"create_link: error {error}"
        time.sleep(0.02)


def hostile_group(server):
    port = rpcbind_port()
    assert port > 0, "no VXI-11 registration in rpcbind"
    good = Rpc(port)
    error, link, max_recv = good.create_link()
    expect(error, 0, "create_link")

    def still_good(what):
        assert good.query(link, "*IDN?").startswith("Orvane,TQM540"), what

    # A record that says it is 1 GiB long, a record shorter than it says followed by garbage,
    # and bytes that are no RPC at all: each closes its connection only.
    for name, payload in (
        ("1 GiB record", struct.pack(">I", 0x80000000 | (1 << 30)) + b"x" * 1000),
        ("lying length", struct.pack(">I", 0x80000000 | 8) + b"\0" * 4 + b"\xff" * 200),
        ("no RPC", b"GET / HTTP/1.0\r\n\r\n"),
    ):
        bad = socket.create_connection(("127.0.0.1", port), timeout=5)
        bad.sendall(payload)
        assert bad.recv(100) == b"", f"{name}: the connection stays open"
        bad.close()
        still_good(name)

    # Half a record, and the client goes: nothing else notices.
    half = socket.create_connection(("127.0.0.1", port), timeout=5)
    half.sendall(struct.pack(">I", 0x80000000 | 100) + b"\0" * 10)
    still_good("half a record waiting")
    half.close()

    # 100 MiB written in pieces the size the server takes: one line over 4 KiB, so -363, and the
    # link goes on.
    big = Rpc(port)
    _, big_link, _ = big.create_link()
    piece = b"A" * max_recv
    for i in range(100 * 1024 * 1024 // max_recv):
        expect(big.write(big_link, piece, end=False)[0], 0, "a piece of 100 MiB")
    big.write(big_link, b"\n")
    expect(big.query(big_link, "SYST:ERR?").split(",")[0], "-363", "100 MiB line")
    # A record over maxRecvSize and the call's other fields closes its connection.
    try:
        big.write(big_link, b"B" * (max_recv + 4096))
        raise AssertionError("a write over maxRecvSize was taken")
    except (ConnectionError, OSError):
        pass
    big.close()
    still_good("after 100 MiB")

    # Thousands of create_link without destroy_link: the links stop at the limit, the server
    # says so, and they are gone with their connection.
    greedy = Rpc(port)
    errors = [greedy.create_link()[0] for _ in range(3000)]
    expect(errors.count(0), 15, "links taken beside the good one")
    expect(set(errors[15:]), {9}, "out of resources past the limit")
    greedy.close()
    link_when_room(port)[0].close()

    # A client that asks for a long answer and vanishes before reading it, with a reset.
    # Twenty of them, more than the links there are: each one's link goes with it.
    for _ in range(20):
        gone, gone_link = link_when_room(port)
        gone.write(gone_link, (";".join(["*IDN?"] * 150) + "\n").encode())
        gone.send_call(12, struct.pack(">iIIIii", gone_link, 65536, 5000, 0, 0, 0))
        gone.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        gone.close()
    still_good("after clients that vanished mid-reply")

    # A lock refuses another link's write with 11 and no waiting; device_unlock of a lock not
    # held is 12.
    other = Rpc(port)
    _, other_link, _ = other.create_link()
    expect(struct.unpack(">i", good.call(18, struct.pack(">iiI", link, 0, 0))[:4])[0], 0, "device_lock")
    expect(other.write(other_link, b"ROUT:CLOS (@104)\n")[0], 11, "write past another link's lock")
    expect(struct.unpack(">i", other.call(19, struct.pack(">i", other_link))[:4])[0], 12, "unlock not held")
    # With waitlock, a lock waits up to its lock time-out: past it 11, and it is taken when the
    # holder unlocks meanwhile.
    expect(struct.unpack(">i", other.call(18, struct.pack(">iiI", other_link, 1, 100))[:4])[0], 11, "lock time-out")
    other.send_call(18, struct.pack(">iiI", other_link, 1, 10000))
    expect(struct.unpack(">i", good.call(19, struct.pack(">i", link))[:4])[0], 0, "device_unlock")
    accept_stat, results = other.receive()
    expect((accept_stat, struct.unpack(">i", results[:4])[0]), (0, 0), "the waiting lock taken")
    expect(struct.unpack(">i", other.call(19, struct.pack(">i", other_link))[:4])[0], 0, "its unlock")
    expect(other.query(other_link, "ROUT:CLOS? (@104)"), "0", "the refused write did not run")
    other.close()

    # REMOTE and LOCAL, as SYST:REM and SYST:LOC set them.
    expect(struct.unpack(">i", good.call(16, struct.pack(">iiII", link, 0, 0, 0))[:4])[0], 0, "device_remote")
    server.wait_for(r"Remote control; the window still takes clicks$")
    expect(struct.unpack(">i", good.call(17, struct.pack(">iiII", link, 0, 0, 0))[:4])[0], 0, "device_local")
    server.wait_for(r"Local control$")

    # Calls the unit does not support answer "operation not supported" (8); the abort channel
    # answers device_abort.
    generic = struct.pack(">iiII", link, 0, 0, 0)
    expect(struct.unpack(">i", good.call(14, generic)[:4])[0], 8, "device_trigger")
    expect(struct.unpack(">i", good.call(20, struct.pack(">ii", link, 0) + struct.pack(">I", 0))[:4])[0], 8, "srq")
    abort_port = struct.unpack(">iiII", good.call(10, struct.pack(">iiII", 7, 0, 0, 5) + b"inst0\0\0\0")[:16])[2]
    abort = Rpc(abort_port, program=ABORT)
    # A read waiting for an answer that will not come ends with "abort" (23) on device_abort.
    # The two channels are two connections: should the abort overtake the read, the read ends
    # by its time-out (15) and the pair is tried again.
    for _ in range(5):
        good.send_call(12, struct.pack(">iIIIii", link, 1024, 1000, 0, 0, 0))
        expect(struct.unpack(">i", abort.call(1, struct.pack(">i", link))[:4])[0], 0, "device_abort")
        accept_stat, results = good.receive()
        read_error = struct.unpack(">i", results[:4])[0]
        if read_error != 15:
            break
    expect((accept_stat, read_error), (0, 23), "the aborted read")
    expect(struct.unpack(">i", abort.call(1, struct.pack(">i", 12345))[:4])[0], 4, "abort of no link")
    abort.close()
    # Another device name than inst0 is refused.
    expect(struct.unpack(">i", good.call(10, struct.pack(">iiII", 7, 0, 0, 5) + b"gpib0\0\0\0")[:4])[0],
           3, "create_link of gpib0")
    still_good("at the end")
    good.close()


def link_owners_group(server):
    """A link belongs to the connection that made it: on any other, its id names no link (error
    4), whatever the call, and the owner's link stays as it was: its lock, its unread answer."""
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    owner = rm.open_resource(f"TCPIP::{server.address}::INSTR", read_termination="\n",
                             write_termination="\n", timeout=5000)
    link = owner.visalib.sessions[owner.session].link
    owner.lock_excl()
    owner.write("ROUT:CLOS? (@101)")
    other = Rpc(rpcbind_port())
    generic = struct.pack(">iiII", link, 0, 0, 0)
    command = b"ROUT:CLOS (@104)\n"
    for name, proc, args in (
        ("device_write", 11, struct.pack(">iIIiI", link, 1000, 0, 8, len(command)) + command + b"\0" * 3),
        ("device_read", 12, struct.pack(">iIIIii", link, 1024, 0, 0, 0, 0)),
        ("device_readstb", 13, generic),
        ("device_clear", 15, generic),
        ("device_remote", 16, generic),
        ("device_local", 17, generic),
        ("device_lock", 18, struct.pack(">iiI", link, 0, 0)),
        ("device_unlock", 19, struct.pack(">i", link)),
        ("destroy_link", 23, struct.pack(">i", link)),
    ):
        expect(other.error(proc, args), 4, f"{name} on another connection's link")
    # The abort channel is a connection of its own, so it knows the links of its host's
    # connections, and no other host's.
    _, own, _ = other.create_link()
    for source, wanted in (("127.0.0.2", 4), ("127.0.0.1", 0)):
        abort = Rpc(other.abort_port, program=ABORT, source=source)
        expect(abort.error(1, struct.pack(">i", link)), wanted, f"device_abort from {source}")
        abort.close()
    expect(other.write(own, command)[0], 11, "the owner's lock still holds")
    expect(owner.read(), "1", "the owner's answer, still there")
    owner.unlock()
    expect(other.query(own, "ROUT:CLOS? (@104)"), "0", "nothing of the refused calls ran")
    other.close()
    owner.close()
    rm.close()


def dead_lock_holder_group(server):
    """A lock holder that dies while its device_read waits for an answer, with a close or with a
    reset (as the kernel ends the sockets of a killed client), loses its links and their lock at
    once, not when its read's time-out of ten minutes ends: a call waiting for the lock gets it,
    and a raw socket's line waiting behind it runs."""
    port = rpcbind_port()
    raw = server.open()
    for how, switch in (("close", 2), ("reset", 3)):
        holder = Rpc(port)
        _, link, _ = holder.create_link()
        expect(holder.error(18, struct.pack(">iiI", link, 0, 0)), 0, f"{how}: device_lock")
        raw.write(f"ROUT:CLOS (@{switch}04)")
        waiter = Rpc(port)
        _, waiter_link, _ = waiter.create_link()
        waiter.send_call(18, struct.pack(">iiI", waiter_link, 1, 5000))  # waitlock, 5 s
        holder.send_call(12, struct.pack(">iIIIii", link, 1024, 600000, 0, 0, 0))
        if how == "reset":
            holder.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        holder.close()
        accept_stat, results = waiter.receive()
        expect((accept_stat, struct.unpack(">i", results[:4])[0]), (0, 0), f"{how}: the lock of the dead holder")
        expect(waiter.error(19, struct.pack(">i", waiter_link)), 0, f"{how}: device_unlock")
        waiter.close()
        expect(raw.query(f"*OPC?;ROUT:CLOS? (@{switch}04)"), "1;1", f"{how}: the raw socket's close")


def lock_waits_group(server):
    """Calls that wait for another link's lock (waitlock) go on when the holder unlocks, and a
    read then waits for its answer up to its own I/O time-out."""
    port = rpcbind_port()
    holder = Rpc(port)
    _, held, _ = holder.create_link()
    waiter = Rpc(port)
    _, link, _ = waiter.create_link()

    def unlock_while_waiting():
        # The waiting call reaches the server before the unlock: the holder's NULL call, sent
        # after it, is answered in the same turn of the server's event loop or a later one.
        holder.call(0)
        expect(holder.error(19, struct.pack(">i", held)), 0, "device_unlock")

    # A write: its line runs once, and its one answer is read.
    expect(holder.error(18, struct.pack(">iiI", held, 0, 0)), 0, "device_lock")
    waiter.send_call(11, struct.pack(">iIIiI", link, 1000, 3600000, 9, 6) + b"*IDN?\n\0\0")
    unlock_while_waiting()
    accept_stat, results = waiter.receive()
    expect((accept_stat,) + struct.unpack(">iI", results[:8]), (0, 0, 6), "the write that waited")
    error, _, answer = waiter.read(link)
    expect((error, answer.startswith(b"Orvane,TQM540")), (0, True), "its answer")
    expect(waiter.read(link, io_timeout=0)[0], 15, "no second answer")

    # A read waits for the lock up to its lock time-out (then 11), and from the lock on up to
    # its own I/O time-out for its answer (then 15).
    hour = 3600 * 1000
    for name, query, lock_timeout, io_timeout, released, wanted in (
        ("released, no answer comes", None, hour, 100, True, (15, b"")),
        ("released, its answer waits", b"ROUT:CLOS? (@101)\n", hour, hour, True, (0, b"1\n")),
        ("never released", None, 100, hour, False, (11, b"")),
    ):
        if query:
            expect(waiter.write(link, query)[0], 0, f"{name}: the query")
        expect(holder.error(18, struct.pack(">iiI", held, 0, 0)), 0, f"{name}: device_lock")
        waiter.send_call(12, struct.pack(">iIIIii", link, 1024, io_timeout, lock_timeout, 1, 0))
        if released:
            unlock_while_waiting()
        try:
            accept_stat, results = waiter.receive()
        except TimeoutError:
            raise AssertionError(f"{name}: the read did not end") from None
        error, _reason, length = struct.unpack(">iiI", results[:12])
        expect((accept_stat, error, results[12 : 12 + length]), (0,) + wanted, name)
        if not released:
            expect(holder.error(19, struct.pack(">i", held)), 0, f"{name}: device_unlock")


def stale_answers_group(server):
    """An answer is read by the reads after its own write, never by a later query's: once a read
    ended without it (refused by another link's lock, out of time waiting for the lock or for
    the line), the link's next query reads its own answer."""
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    resource = f"TCPIP::{server.address}::INSTR"
    holder = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
    asker = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
    rpc = Rpc(rpcbind_port())
    _, link, _ = rpc.create_link()

    def refused_by_lock():
        holder.lock_excl()
        try:
            raise AssertionError(f"a read past another session's lock: {asker.read()!r}")
        except pyvisa.errors.VisaIOError:
            pass

    def lock_timed_out():
        holder.lock_excl()
        results = rpc.call(12, struct.pack(">iIIIii", link, 1024, 5000, 100, 1, 0))  # waitlock
        expect(struct.unpack(">i", results[:4])[0], 11, "the read waiting for the lock")

    def line_still_waiting():
        # The query waits behind the link's own close, which takes half a second; the read asks
        # for what is there now (an I/O time-out of 0).
        asker.timeout = 0
        try:
            raise AssertionError(f"the answer before the line ran: {asker.read()!r}")
        except pyvisa.errors.VisaIOError as e:
            expect(e.error_code, pyvisa.constants.StatusCode.error_timeout, "the read of no answer yet")
        asker.timeout = 5000

    for name, write, query, fail, before, move in (
        ("refused by another's lock", asker.write, asker.query, refused_by_lock, "", 104),
        ("out of time waiting for the lock", lambda text: rpc.write(link, text.encode() + b"\n"),
         lambda text: rpc.query(link, text), lock_timed_out, "", 103),
        ("out of time before its line ran", asker.write, asker.query, line_still_waiting,
         "SIM:TIME:SWIT 500;ROUT:CLOS (@102)", None),
    ):
        holder.write("SIM:TIME:SWIT 0;ROUT:CLOS (@101)")
        expect(holder.query("*OPC?"), "1", f"{name}: switch 1 at input 1")
        if before:
            write(before)
        write("ROUT:CLOS? (@101)")
        fail()
        if move:
            holder.write(f"ROUT:CLOS (@{move})")
            expect(holder.query("*OPC?"), "1", f"{name}: the holder's close")
            holder.unlock()
        at = move or 102
        expect(query(f"ROUT:CLOS? (@101,{at})"), "0,1", f"{name}: the next query's answer")
    holder.write("SIM:TIME:SWIT 0")
    # The answers of one message's lines are all read, one by one, also when the message came in
    # several writes (as a client splits a long one, END on its last).
    expect(rpc.write(link, b"ROUT:CLOS? (@102)\n*OPC?\n", end=False)[0], 0, "a message's first write")
    expect(rpc.write(link, b"ROUT:CLOS? (@101)\n")[0], 0, "its last write")
    expect([rpc.read(link)[2] for _ in range(3)], [b"1\n", b"1\n", b"0\n"], "its three answers")
    rpc.close()
    holder.close()
    asker.close()
    rm.close()


def status_byte_group(server):
    """device_readstb sets MAV (16) while an answer waits to be read, which a client that polls
    the status byte before it reads waits for; with *SRE 16 it asks for service (64) then too."""
    import pyvisa

    rm = pyvisa.ResourceManager("@py")
    unit = rm.open_resource(f"TCPIP::{server.address}::INSTR", read_termination="\n",
                            write_termination="\n", timeout=5000)
    for sre, wanted in ((0, 0x10), (16, 0x50)):
        unit.write(f"*SRE {sre}")
        expect(unit.read_stb() & 0x50, 0, f"*SRE {sre}: nothing to read")
        unit.write("*IDN?")
        deadline = time.monotonic() + 5
        while not unit.read_stb() & 0x10:
            assert time.monotonic() < deadline, f"*SRE {sre}: no MAV while the answer waits"
        expect(unit.read_stb() & 0x50, wanted, f"*SRE {sre}: the status byte while the answer waits")
        assert unit.read().startswith("Orvane,TQM540"), "the answer"
        expect(unit.read_stb() & 0x50, 0, f"*SRE {sre}: once it is read")
    unit.close()
    rm.close()


def rpc_mismatch_group(server):
    """A call of a version not served is answered as ONC RPC (RFC 5531) says, and the connection
    goes on: another program version with PROG_MISMATCH naming the versions served (1 to 1),
    another RPC version with MSG_DENIED, RPC_MISMATCH naming 2 to 2."""
    rpc = Rpc(rpcbind_port())
    _, link, _ = rpc.create_link()
    abort = Rpc(rpc.abort_port, program=ABORT)
    accepted, denied = 0, 1
    prog_mismatch, rpc_mismatch = 2, 0
    for channel, name, version, rpc_version, wanted in (
        (rpc, "core channel, version 2", 2, 2, (accepted, prog_mismatch, 1, 1)),
        (rpc, "core channel, RPC version 3", 1, 3, (denied, rpc_mismatch, 2, 2)),
        (abort, "abort channel, version 0", 0, 2, (accepted, prog_mismatch, 1, 1)),
        (abort, "abort channel, RPC version 1", 1, 1, (denied, rpc_mismatch, 2, 2)),
    ):
        channel.send_call(0, version=version, rpc_version=rpc_version)
        try:
            record = channel.receive_record()
        except (ConnectionError, OSError) as e:
            raise AssertionError(f"{name}: no reply ({e})") from None
        xid, direction, reply_stat = struct.unpack(">III", record[:12])
        at = 12
        if reply_stat == accepted:  # the verifier (flavor, length, body) before accept_stat
            at = 20 + struct.unpack(">I", record[16:20])[0]
        got = (xid, direction, reply_stat) + struct.unpack(">III", record[at : at + 12])
        expect(got, (channel.xid, 1) + wanted, name)
    assert rpc.query(link, "*IDN?").startswith("Orvane,TQM540"), "the core channel goes on"
    expect(abort.error(1, struct.pack(">i", link)), 0, "the abort channel goes on")
    abort.close()
    rpc.close()


def write_size_group(server):
    """A device_write of up to the maxRecvSize that create_link announced is taken; one byte more
    is refused with error 5 (parameter error), and nothing of it runs."""
    rpc = Rpc(rpcbind_port())
    _, link, max_recv = rpc.create_link()
    for name, size, switch, wanted in (
        ("maxRecvSize bytes", max_recv, 102, ((0, max_recv), "1;1")),
        ("one byte more", max_recv + 1, 103, ((5, 0), "1;0")),
    ):
        command = f"ROUT:CLOS (@{switch})\n".encode()
        written = rpc.write(link, b"\n" * (size - len(command)) + command)
        expect((written, rpc.query(link, f"*OPC?;ROUT:CLOS? (@{switch})")), wanted, name)
    expect(rpc.query(link, "SYST:ERR?"), '0,"No error"', "no error queued")
    rpc.close()


def refusals_group(server):
    """Connections and links refused for want of room, asked for in a loop: the first of the
    address is logged, the others counted and told in one line when the 10 s end."""
    port = rpcbind_port()
    held = [Rpc(port) for _ in range(32)]
    for rpc in held:
        rpc.call(0)  # taken: the NULL procedure answers
    loop = 500
    for _ in range(loop):
        refused = Rpc(port)
        try:
            refused.call(0)
            raise AssertionError("a 33rd connection was taken")
        except (ConnectionError, OSError):
            pass
        refused.close()
    links = [held[0].create_link()[0] for _ in range(16 + loop)]
    expect((links.count(0), set(links[16:])), (16, {9}), "links past the 16")

    def logged(pattern):
        return [line for line in server.output if re.search(pattern, line)]

    for what, reason in (("connection", "already 32 connections"), ("link", "already 16 links")):
        summary = rf"VXI-11 refused (\d+) more {what}s from 127\.0\.0\.1 in the last 10 s: {reason}$"
        server.wait_for(summary, 30)
        counted = sum(int(re.search(summary, line).group(1)) for line in logged(summary))
        expect(counted, loop - 1, f"{what}s counted")
    expect(len(logged(r"VXI-11: connection from 127\.0\.0\.1:\d+ closed: already 32 connections$")), 1,
           "connection refusals logged")
    expect(len(logged(r"VXI-11: link from 127\.0\.0\.1:\d+ refused: already 16 links$")), 1, "link refusals logged")
    for rpc in held:
        rpc.call(0)
        rpc.close()


def idle_group(server):
    """Started with --idle-timeout 1: connections that say nothing lose their links, as a client
    that vanished without TCP noticing (its end pulled out) must."""
    port = int(server.wait_for(r"VXI-11 listens on 127\.0\.0\.1:(\d+) ").group(1))
    silent = []
    for _ in range(16):
        rpc = Rpc(port)
        expect(rpc.create_link()[0], 0, "create_link")
        silent.append(rpc)
    # Every link is held by a silent connection until the server closes them.
    rpc, link = link_when_room(port, seconds=20)
    server.wait_for(r"VXI-11: connection from 127\.0\.0\.1:\d+ closed: idle for 1 s")
    for s in silent:
        try:
            assert s.sock.recv(1) == b"", "a silent connection still open"
        except ConnectionResetError:
            pass
        s.close()
    # A read that waits longer than the time-out for its answer is no silence: it ends by its own
    # time-out, and the connection goes on.
    expect(rpc.read(link, io_timeout=2500)[0], 15, "a read waiting past the idle time-out")
    assert rpc.query(link, "*IDN?").startswith("Orvane,TQM540"), "after the long read"
    rpc.close()


def rpcbind_group(server):
    """Registered while it runs, unregistered when it ends; without rpcbind one line, and the
    raw socket works."""
    port = rpcbind_port()
    assert port > 0, "not registered"
    server.process.terminate()
    server.process.wait(timeout=10)
    expect(rpcbind_port(), 0, "registration after the end")


def second_server_group(server):
    """A second server on the same host (a script's --simulate run beside the service) leaves the
    first one's registration alone, while it runs and when it ends: it once replaced it, and
    removed it on its way out."""
    from remote_clients import Server

    first = rpcbind_port()
    assert first > 0, "the first server is not registered"
    other = Server(server.program, None, ["--simulate"], "127.0.0.1:0")
    try:
        other.wait_for(r"VXI-11: another server holds the registration with rpcbind")
        expect(rpcbind_port(), first, "the registration while a second server runs")
        other.process.terminate()  # a clean end, which unregisters what it holds
        other.process.wait(timeout=10)
    finally:
        other.stop()
    expect(rpcbind_port(), first, "the registration after the second server ended")
    expect(lxi(server.address, "*IDN?").startswith("Orvane,TQM540"), True, "lxi reaches the first server")


def no_rpcbind_group(server):
    server.wait_for(r"VXI-11: no rpcbind runs on this computer")
    assert server.open().query("*IDN?").startswith("Orvane,TQM540"), "raw socket without rpcbind"


GROUPS = {
    "lxi": lxi_group,
    "pyvisa": pyvisa_group,
    "discover": discover_group,
    "hostile": hostile_group,
    "refusals": refusals_group,
    "rpcbind": rpcbind_group,
    "no_rpcbind": no_rpcbind_group,
    "second_server": second_server_group,
    "idle": idle_group,
    "link_owners": link_owners_group,
    "dead_lock_holder": dead_lock_holder_group,
    "lock_waits": lock_waits_group,
    "stale_answers": stale_answers_group,
    "status_byte": status_byte_group,
    "rpc_mismatch": rpc_mismatch_group,
    "write_size": write_size_group,
}


def main():
    program, group = sys.argv[1], sys.argv[2]
    if os.environ.get(INSIDE) != "1":
        sys.exit(enter_namespace())
    rpcbind = None if group == "no_rpcbind" else set_up_namespace(group == "discover")
    if rpcbind is None:
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    from remote_clients import Server

    # Discovery answers on the veth pair's addresses: the server listens beyond loopback there.
    args = ["--simulate", "--idle-timeout", "1"] if group == "idle" else ["--simulate"]
    server = Server(program, None, args, "0.0.0.0:0" if group == "discover" else "127.0.0.1:0")
    try:
        GROUPS[group](server)
    finally:
        server.stop()
        if rpcbind:
            rpcbind.kill()
            rpcbind.wait()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
