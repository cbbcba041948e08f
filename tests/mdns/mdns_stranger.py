#!/usr/bin/python3
"""Another host on the private LAN, heard at the multicast DNS level: it multicasts the datagrams it
is given to 224.0.0.251 from its own address, like any responder would, on PORT (5353 unless given:
a test running beside others gives its own).

usage: mdns_stranger.py ADDRESS [PORT]      (in the peer namespace)

ADDRESS is added to this namespace's LAN interface (the one already holding an address in the same
/24) unless it is there. Prints "ready" once it can send. On stdin: one datagram per line, as hex;
an empty line makes it print "sent N" (the datagrams sent so far). End of input ends it.
"""
import ipaddress
import socket
import subprocess
import sys


def lan_interface(address):
    """The interface with an address in ADDRESS's /24, and whether ADDRESS itself is already there."""
    net = ipaddress.ip_network(address + "/24", strict=False)
    held = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=True)
    found = None
    for line in held.stdout.splitlines():
        words = line.split()
        iface, ip = words[1], words[3].split("/")[0]
        if ip == address:
            return iface, True
        if ipaddress.ip_address(ip) in net:
            found = iface
    if found is None:
        sys.exit("no interface on the LAN of " + address)
    return found, False


def main():
    address = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 5353
    iface, present = lan_interface(address)
    if not present:
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", iface], check=True)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind((address, port))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    print("ready", flush=True)
    sent = 0
    for line in sys.stdin:
        line = line.strip()
        if not line:
            print("sent", sent, flush=True)
            continue
        sock.sendto(bytes.fromhex(line), ("224.0.0.251", port))
        sent += 1


if __name__ == "__main__":
    main()
