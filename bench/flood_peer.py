#!/usr/bin/env python3
"""Hostile hosts for flood_bench: each mode floods once, prints one result line and exits.

    mdns <count> <ttl> <address>   <count> DNS-SD instances of "_quenvar._tcp.local" (PTR, SRV, TXT, A,
                                   one instance per response) with TTL <ttl> s, multicast to
                                   224.0.0.251:5353 from <address>; prints "SENT <count> <seconds>"
    http-idle <count> <seconds>    <count> connections to 127.0.0.1:8090 that never send a byte, held
                                   <seconds>; prints "HTTP <opened> <closed-by-server>"
    http-slow <count> <seconds>    the same, each sending a request head one byte a second
"""
import socket
import struct
import sys
import time


def name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(owner, rtype, ttl, data, flush=False):
    rclass = 1 | (0x8000 if flush else 0)
    return name(owner) + struct.pack("!HHIH", rtype, rclass, ttl, len(data)) + data


def mdns(count, ttl, address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.bind((address, 5353))
    start = time.monotonic()
    service = "_quenvar._tcp.local"
    for n in range(count):
        instance = f"fake-{n}.{service}"
        host = f"fake-{n}.local"
        txt = b"".join(bytes([len(s)]) + s for s in
                       (f"deviceId=fake-{n}".encode(), b"name=Fake", b"status=ready", b"platform=android"))
        answers = [
            record(service, 12, ttl, name(instance)),
            record(instance, 33, ttl, struct.pack("!HHH", 0, 0, 8855) + name(host), True),
            record(instance, 16, ttl, txt, True),
            record(host, 1, ttl, socket.inet_aton(address), True),
        ]
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)
        try:
            sock.sendto(packet, ("224.0.0.251", 5353))
        except BlockingIOError:
            pass
        if n % 200 == 199:
            time.sleep(0.05)  # a few thousand in a few seconds
    print(f"SENT {count} {time.monotonic() - start:.1f}", flush=True)


def http(count, seconds, slow):
    conns = []
    for _ in range(count):
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", 8090))
        except OSError:
            s.close()
            break
        s.setblocking(False)
        conns.append(s)
    head = b"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n"
    closed = set()
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        for i, s in enumerate(conns):
            if i in closed:
                continue
            try:
                if s.recv(4096) == b"":
                    closed.add(i)
                    continue
            except BlockingIOError:
                pass
            except OSError:
                closed.add(i)
                continue
            if slow and step < len(head):
                try:
                    s.send(head[step:step + 1])
                except OSError:
                    closed.add(i)
        step += 1
        time.sleep(1)
    print(f"HTTP {len(conns)} {len(closed)}", flush=True)
    for s in conns:
        s.close()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "mdns":
        mdns(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        http(int(sys.argv[2]), int(sys.argv[3]), mode == "http-slow")
