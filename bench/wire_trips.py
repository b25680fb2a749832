#!/usr/bin/env python3
"""Counts the round trips one command makes on the wire: sniffs the loopback device (needs root), runs the
command, and counts the server's flights that the client answered (the SYN-ACK included). The goodbye is
not a request: a client flight made only of TLS 1.3 close_notify records (24 bytes each) answers nothing,
so the race between it and the server's reply to LOGOUT does not add a trip.

Usage: wire_trips.py SERVER_PORT COMMAND...
Prints: "<round trips> <server flights> <client flights>".
"""
import socket
import struct
import subprocess
import sys
import threading

port = int(sys.argv[1])
command = sys.argv[2:]
ETH_P_ALL = 0x0003
sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(ETH_P_ALL))
sniffer.bind(("lo", 0))
sniffer.settimeout(0.2)
events = []  # ("client" | "server", has_payload_or_syn)
stop = threading.Event()


def sniff():
    # After the command ended, whatever is still queued is read until the device stays quiet.
    while True:
        try:
            frame, meta = sniffer.recvfrom(262144)
        except socket.timeout:
            if stop.is_set():
                break
            continue
        if meta[2] == socket.PACKET_OUTGOING:
            continue  # loopback frames are seen twice: keep the incoming copy
        ip = frame[14:]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ihl = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        tcp = ip[ihl:]
        sport, dport = struct.unpack("!HH", tcp[:4])
        offset = (tcp[12] >> 4) * 4
        flags = tcp[13]
        payload = total - ihl - offset
        syn = bool(flags & 0x02)
        if dport == port:
            events.append(("client", syn or (payload > 0 and payload != 24)))
        elif sport == port:
            events.append(("server", payload > 0 or syn))


thread = threading.Thread(target=sniff)
thread.start()
subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
stop.set()
thread.join()

flights = []
for side, speaks in events:
    if speaks and (not flights or flights[-1] != side):
        flights.append(side)
answered = sum(1 for i in range(len(flights) - 1) if flights[i] == "server" and flights[i + 1] == "client")
print(answered, flights.count("server"), flights.count("client"))
