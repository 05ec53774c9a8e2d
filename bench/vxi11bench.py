#!/usr/bin/python3
"""Queries per second through VXI-11 against the raw socket, with a bare ONC RPC NULL call for
the cost of the RPC round trip alone, all in one run of tqm540-server on the simulated card:

    bench/vxi11bench.py build/src/server/tqm540-server [SECONDS per case, default 3]

A VXI-11 query is two calls (device_write, then device_read), so two round trips to the raw
socket's one: the NULL call's rate over two is what the RPC alone allows. Beside each rate, the
server's own CPU time per query or call (from /proc over all rounds), which is what the server
can make cheaper; the rest of a round trip is the client's and the kernel's.

One client at a time, each query waited for before the next (as a script does). The same small
client for all three, so the figures differ by what the server does. Loopback only; no rpcbind
needed (the VXI-11 port is read from the log).
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

QUERY = b"ROUT:CLOS? (@101)"


def start(program, folder):
    env = dict(os.environ, TQM540_SHARED_DOCUMENTS=folder, HOME=folder, TQM540_LOCK_DIR=folder,
               XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, XDG_STATE_HOME=folder)
    process = subprocess.Popen([program, "--simulate", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, text=True)
    raw = vxi = None
    for line in process.stdout:
        m = re.search(r"^Listening on [0-9.]+:(\d+)$", line.strip())
        raw = int(m.group(1)) if m else raw
        m = re.search(r"VXI-11 listens on [0-9.]+:(\d+)", line)
        vxi = int(m.group(1)) if m else vxi
        if raw and vxi:
            return process, raw, vxi
    raise SystemExit("the server did not say where it listens")


class Rpc:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.sock.makefile("rb")  # buffered, as the raw socket's readline is
        self.xid = 0

    def call(self, proc, args=b""):
        self.xid += 1
        body = struct.pack(">IIIIII", self.xid, 0, 2, 0x0607AF, 1, proc) + b"\0" * 16 + args
        self.sock.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)
        mark = struct.unpack(">I", self.exactly(4))[0]
        return self.exactly(mark & 0x7FFFFFFF)[24:]

    def exactly(self, n):
        data = self.reader.read(n)
        if len(data) != n:
            raise ConnectionError("closed")
        return data


def run(seconds, one):
    """How many in about seconds, and the time they took."""
    count, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        one()
        count += 1
    return count, time.perf_counter() - start


def cpu_seconds(pid):
    """The process's user and system time so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    with tempfile.TemporaryDirectory(prefix="tqm540-vxi11bench-") as folder:
        process, raw_port, vxi_port = start(program, folder)
        try:
            raw = socket.create_connection(("127.0.0.1", raw_port))
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            reader = raw.makefile("rb")

            def raw_query():
                raw.sendall(QUERY + b"\n")
                assert reader.readline() in (b"0\n", b"1\n")

            rpc = Rpc(vxi_port)
            _, link = struct.unpack(">ii", rpc.call(10, struct.pack(">iiII", 1, 0, 0, 5) + b"inst0\0\0\0")[:8])
            write_args = struct.pack(">iIIiI", link, 5000, 0, 8, len(QUERY) + 1) + QUERY + b"\n" + b"\0" * (
                -(len(QUERY) + 1) % 4)
            read_args = struct.pack(">iIIIii", link, 65536, 5000, 0, 0, 0)

            def vxi_query():
                rpc.call(11, write_args)
                error = struct.unpack(">i", rpc.call(12, read_args)[:4])[0]
                assert error == 0, error

            # The three in turn, in short rounds, each case's best round: on a shared machine the
            # load changes under a long run, and this way it falls on all three alike.
            cases = (raw_query, vxi_query, lambda: rpc.call(0))
            for one in cases:
                run(0.3, one)  # warm up
            rounds = max(1, int(seconds / 0.5))
            best, cpu, done = [0.0] * 3, [0.0] * 3, [0] * 3
            for _ in range(rounds):
                for i, one in enumerate(cases):
                    before = cpu_seconds(process.pid)
                    count, elapsed = run(0.5, one)
                    cpu[i] += cpu_seconds(process.pid) - before
                    done[i] += count
                    best[i] = max(best[i], count / elapsed)
            raw_rate, vxi_rate, null_rate = best
            raw_cpu, vxi_cpu, null_cpu = (1e6 * cpu[i] / done[i] for i in range(3))
            print(f"raw socket query   {raw_rate:9.0f} /s  server CPU {raw_cpu:5.1f} us each")
            print(f"VXI-11 query       {vxi_rate:9.0f} /s  server CPU {vxi_cpu:5.1f} us each "
                  f"({raw_rate / vxi_rate:.2f}x the raw socket's time; target 2x)")
            print(f"VXI-11 NULL call   {null_rate:9.0f} /s  server CPU {null_cpu:5.1f} us each "
                  "(the RPC round trip alone)")
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
