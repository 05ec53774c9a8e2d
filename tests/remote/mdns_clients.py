#!/usr/bin/python3
"""Finds tqm540-server on the network by mDNS/DNS-SD with the clients its users run:
`avahi-browse`, `lxi discover --mdns` and python3-zeroconf.

    mdns_clients.py SERVER GROUP

The server runs in a network namespace of its own (unshare --net --mount, as root, with a private
/run), the clients in a second one; a veth pair joins the two. Each namespace has its own system
bus (dbus-daemon --system on its private /run) and its own avahi-daemon, so nothing reaches this
machine's network, bus or Avahi. Where the namespaces cannot be made it says why and exits with
77, which CTest counts as skipped.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vxi11_clients import enter_namespace, expect, set_up_namespace  # noqa: E402

NAME = "Orvane TQM540 unit-a"
TYPES = ("_lxi._tcp", "_scpi-raw._tcp", "_vxi-11._tcp", "_http._tcp")


def wait_until(condition, what, seconds=15):
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Avahi:
    """A system bus and an avahi-daemon on the namespace that prefix enters (empty: this one),
    announcing as host on interface only."""

    def __init__(self, prefix, host, interface, folder):
        self.prefix = prefix
        self.config = os.path.join(folder, f"{host}.conf")
        with open(self.config, "w") as f:
            f.write(
                f"[server]\nhost-name={host}\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces={interface}\n"
                "[wide-area]\nenable-wide-area=no\n"
                "[publish]\npublish-workstation=no\npublish-hinfo=no\n"
            )
        subprocess.run(prefix + ["mkdir", "-p", "/run/dbus"], check=True)
        self.bus = subprocess.Popen(
            prefix + ["dbus-daemon", "--system", "--nofork", "--nopidfile"], stderr=subprocess.DEVNULL
        )
        wait_until(lambda: self.run(["test", "-S", "/run/dbus/system_bus_socket"]).returncode == 0, "the bus")
        self.daemon = None
        self.start()

    def run(self, args, **kwargs):
        return subprocess.run(self.prefix + args, capture_output=True, text=True, timeout=30, **kwargs)

    def start(self):
        self.daemon = subprocess.Popen(
            self.prefix + ["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", self.config],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(lambda: self.run(["avahi-daemon", "--check"]).returncode == 0, "avahi-daemon")

    def stop_daemon(self):
        self.daemon.terminate()
        self.daemon.wait(timeout=10)

    def stop(self):
        for p in (self.daemon, self.bus):
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=10)

    def browse(self, service_type):
        """avahi-browse's resolved entries for the type: {name: (port, [txt])}."""
        out = self.run(["avahi-browse", "-prt", service_type]).stdout
        found = {}
        for line in out.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 10:
                name = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), fields[3])  # \032: a space
                found[name] = (int(fields[8]), fields[9])
        return found


def set_up():
    """This namespace (the unit's: rpcbind, md0 at 10.98.0.1) and the peer's (md1 at 10.98.0.2),
    each with its bus and avahi-daemon. Returns (unit's Avahi, peer's Avahi, cleanup)."""
    rpcbind = set_up_namespace(False)
    folder = tempfile.mkdtemp(prefix="tqm540-mdns-")
    peer = subprocess.Popen(["unshare", "--net", "--mount", "sleep", "600"])
    # -r and -w keep the peer's root and folder: entering a mount namespace alone would leave a
    # chroot (as the fresh-machine check runs the tests in) for the namespace's own root.
    enter = ["nsenter", "-t", str(peer.pid), "-n", "-m", "-r", "-w"]
    wait_until(lambda: os.readlink(f"/proc/{peer.pid}/ns/net") != os.readlink("/proc/self/ns/net"), "the peer")
    for command in (
        ["ip", "link", "add", "md0", "type", "veth", "peer", "name", "md1"],
        ["ip", "link", "set", "md1", "netns", str(peer.pid)],
        ["ip", "addr", "add", "10.98.0.1/24", "dev", "md0"],
        ["ip", "link", "set", "md0", "up"],
        enter + ["mount", "-t", "tmpfs", "tmpfs", "/run"],
        enter + ["ip", "link", "set", "lo", "up"],
        enter + ["ip", "addr", "add", "10.98.0.2/24", "dev", "md1"],
        enter + ["ip", "link", "set", "md1", "up"],
    ):
        subprocess.run(command, check=True)
    unit = Avahi([], "unit-a", "md0", folder)
    client = Avahi(enter, "client-b", "md1", folder)

    def clean_up():
        client.stop()
        unit.stop()
        peer.kill()
        peer.wait()
        rpcbind.kill()
        rpcbind.wait()

    return unit, client, clean_up


def zeroconf_finds(client, name):
    """python3-zeroconf, on the peer's side: the _lxi._tcp instance's port and TXT record."""
    script = f"""
import sys, time
from zeroconf import Zeroconf, ServiceBrowser
found = []
class Listener:
    def add_service(self, zc, type_, name): found.append(name)
    def update_service(self, *a): pass
    def remove_service(self, *a): pass
zc = Zeroconf(interfaces=["10.98.0.2"])
ServiceBrowser(zc, "_lxi._tcp.local.", Listener())
deadline = time.monotonic() + 10
while {name!r} + "._lxi._tcp.local." not in found and time.monotonic() < deadline:
    time.sleep(0.1)
info = zc.get_service_info("_lxi._tcp.local.", {name!r} + "._lxi._tcp.local.", timeout=5000)
zc.close()
if not info:
    sys.exit("not found: " + repr(found))
print(info.port)
for k, v in sorted(info.properties.items()):
    print(k.decode() + "=" + (v or b"").decode())
"""
    result = client.run(["/usr/bin/python3", "-c", script])
    assert result.returncode == 0, f"zeroconf: {result.stdout}{result.stderr}"
    return result.stdout.split()


def wait_for_new(server, pattern, seconds=20):
    """The first output line matching pattern among those not read yet."""
    earlier, server.output = server.output, []
    try:
        return server.wait_for(pattern, seconds)
    finally:
        server.output = earlier + server.output


def announce_group(server, unit, client):
    """Each service type on the peer, with the TXT record; found by lxi and zeroconf too; again
    after the daemon restarts."""
    server.wait_for(r"mDNS: announced on the network as \"Orvane TQM540 unit-a\"", 20)
    found = {t: wait_until(lambda t=t: client.browse(t).get(NAME), f"{t} on the peer") for t in TYPES}
    expect(found["_lxi._tcp"][0], server.port, "_lxi._tcp port")
    expect(found["_scpi-raw._tcp"][0], server.port, "_scpi-raw._tcp port")
    expect(found["_vxi-11._tcp"][0], 111, "_vxi-11._tcp port")
    expect(found["_http._tcp"][0], server.web_port, "_http._tcp port")
    txt = found["_lxi._tcp"][1]
    for entry in ('"txtvers=1"', '"Manufacturer=Orvane"', '"Model=TQM540"', '"SerialNumber=0"', '"FirmwareVersion='):
        assert entry in txt, f"{entry} not in the TXT record {txt}"

    lines = zeroconf_finds(client, NAME)
    expect(lines[0], str(server.port), "zeroconf's port")
    assert "Manufacturer=Orvane" in lines and "Model=TQM540" in lines and "txtvers=1" in lines, lines

    lxi = client.run(["lxi", "discover", "--mdns", "--timeout", "3"])
    assert "10.98.0.1" in lxi.stdout and "Orvane" in lxi.stdout, f"lxi discover --mdns:\n{lxi.stdout}{lxi.stderr}"

    # The daemon restarts: announced again, under the same name.
    unit.stop_daemon()
    wait_for_new(server, r"mDNS: no longer announced")
    unit.start()
    wait_for_new(server, r"mDNS: announced on the network as \"Orvane TQM540 unit-a\"")
    wait_until(lambda: client.browse("_lxi._tcp").get(NAME), "_lxi._tcp on the peer after the restart")
    assert server.open().query("*IDN?").startswith("Orvane,TQM540"), "raw socket after the restart"


def collision_group(server, unit, client):
    """Another device has the name already: the unit takes Avahi's alternative."""
    server.wait_for(r"mDNS: announced on the network as \"Orvane TQM540 unit-a #2\"", 20)
    wait_until(lambda: client.browse("_lxi._tcp").get(NAME + " #2"), "the renamed unit on the peer")


def no_discovery_group(server, unit, client):
    """--no-discovery: nothing announced, nothing said; the raw socket works."""
    assert server.open().query("*IDN?").startswith("Orvane,TQM540")
    # A marker announced on the unit's side after the server listens: once the peer sees it, it
    # would have seen the unit's announcement too.
    marker = subprocess.Popen(
        unit.prefix + ["avahi-publish", "-s", "marker", "_lxi._tcp", "1"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        found = wait_until(lambda: client.browse("_lxi._tcp").get("marker") and client.browse("_lxi._tcp"), "marker")
    finally:
        marker.kill()
        marker.wait()
    expect(sorted(found), ["marker"], "_lxi._tcp instances on the peer")
    assert not any("mDNS" in line for line in server.output), server.output


def no_daemon_group(server):
    """Neither a system bus nor an Avahi daemon: one line, and the raw socket works."""
    server.wait_for(r"mDNS: cannot reach the Avahi daemon")
    assert server.open().query("*IDN?").startswith("Orvane,TQM540"), "raw socket without Avahi"
    expect(sum("mDNS" in line for line in server.output), 1, "lines about mDNS")


def main():
    program, group = sys.argv[1], sys.argv[2]
    if os.environ.get("TQM540_VXI11_NAMESPACE") != "1":
        sys.exit(enter_namespace())
    from remote_clients import Server

    if group == "no_daemon":
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        server = Server(program, None, ["--simulate"], "0.0.0.0:0")
        try:
            no_daemon_group(server)
        finally:
            server.stop()
        print(f"{group}: passed")
        return

    unit, client, clean_up = set_up()
    args = ["--simulate"]
    collider = None
    try:
        if group == "no_discovery":
            args.append("--no-discovery")
        elif group == "collision":
            collider = subprocess.Popen(
                client.prefix + ["avahi-publish", "-s", NAME, "_lxi._tcp", "5025"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            wait_until(lambda: unit.browse("_lxi._tcp").get(NAME), "the other device's name")
        else:
            args += ["--http", "0.0.0.0:0", "--http-insecure"]
        server = Server(program, None, args, "0.0.0.0:0")
        try:
            if group == "announce":
                match = server.wait_for(r"Web page on http://[^:]+:(\d+)/")
                server.web_port = int(match.group(1))
            {"announce": announce_group, "collision": collision_group, "no_discovery": no_discovery_group}[group](
                server, unit, client
            )
        finally:
            server.stop()
    finally:
        if collider:
            collider.kill()
            collider.wait()
        clean_up()
    print(f"{group}: passed")


if __name__ == "__main__":
    main()
