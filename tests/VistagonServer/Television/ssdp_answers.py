#!/usr/bin/env python3
"""A raw SSDP responder for the search tests, run inside the test's private network namespace.

Listens on 239.255.255.250:1900 on the loopback interface, prints "ready", and answers the first M-SEARCH with
the datagrams the test expects to be ignored and with the few it expects to be kept, from 127.0.0.1 and from
127.0.0.2. After the second M-SEARCH (or 10 s) it prints one JSON line: the requests it received, as text.
"""
import json
import socket
import struct
import sys

GROUP = "239.255.255.250"


def answer(location, extra=""):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\nLOCATION: " + location + "\r\n" + extra +
            "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:raw\r\n\r\n").encode()


def padded(location, size):
    head = "HTTP/1.1 200 OK\r\nLOCATION: " + location + "\r\nX-PAD: "
    tail = "\r\n\r\n"
    return (head + "p" * (size - len(head) - len(tail)) + tail).encode()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", 1900))
    membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("127.0.0.1"))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    listener.settimeout(10)
    first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    first.bind(("127.0.0.1", 0))
    second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    second.bind(("127.0.0.2", 0))
    print("ready", flush=True)

    received = []
    while len(received) < 2:
        try:
            data, sender = listener.recvfrom(65535)
        except socket.timeout:
            break
        received.append(data.decode("utf-8", "replace"))
        if len(received) > 1:
            continue
        # In the order the test expects them to be read; only the ones it keeps are marked so in its table.
        first.sendto(answer("http://127.0.0.9:1/foreign.xml"), sender)
        first.sendto(answer("https://127.0.0.1:1/secure.xml"), sender)
        first.sendto(b"HTTP/1.1 200 OK\nLOCATION: http://127.0.0.1:1/lf.xml\nST: ssdp:all\n\n", sender)
        first.sendto(padded("http://127.0.0.1:1/big.xml", 65000), sender)
        first.sendto(padded("http://127.0.0.1:1/over.xml", 8193), sender)
        first.sendto(answer("http://localhost:1/name.xml"), sender)
        first.sendto(answer("http://127.0.0.2:1/other-sender.xml"), sender)
        first.sendto(padded("http://127.0.0.1:1/limit.xml", 8192), sender)
        first.sendto(answer("http://127.0.0.1:1/good.xml"), sender)
        second.sendto(answer("http://127.0.0.2:1/good.xml"), sender)
        first.sendto(answer("http://127.0.0.1:1/good.xml", "X-AGAIN: 1\r\n"), sender)
    print(json.dumps(received), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
