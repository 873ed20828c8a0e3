#!/usr/bin/env python3
"""The sensor side of a controller, driven line by line, for the Wine check
of scripts/windows --test: the panel's bars are pictured after frames whose
values the check chose.

Listens on 127.0.0.1 (a free port), prints "listening on port N", then
"connected" once a panel's sensor connection is in. Each line read from
standard input is sent as one frame to the connected panel:
    analog H1 ... H16        16 readings in hundredths of a volt
    temperature H1 ... H5    5 readings in hundredths of a degree
and "sent" is printed; frames leave a gap of 0.1 s between them. The frame: a 45-byte header whose byte 2 is the type
letter ('B' analog, 'C' temperature), then each reading as a little-endian
int16. Written apart from the panel's own encoder, so the check does not
take the panel's word for the format.
"""
import socket
import struct
import sys
import time

HEADER_LENGTH = 45
# The panel decodes what one read brings: two frames glued into one read
# would both be dropped, so frames leave a gap, as the controller's do.
MESSAGE_GAP_SECONDS = 0.1
KINDS = {"analog": (b"B", 16), "temperature": (b"C", 5)}


def frame(kind, values):
    letter, count = KINDS[kind]
    if len(values) != count:
        raise SystemExit(f"windows-frames: {kind} takes {count} readings, not {len(values)}")
    header = bytearray(HEADER_LENGTH)
    header[2:3] = letter
    return bytes(header) + struct.pack(f"<{count}h", *values)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(f"listening on port {server.getsockname()[1]}", flush=True)
    panel, _ = server.accept()
    print("connected", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        panel.sendall(frame(words[0], [int(w) for w in words[1:]]))
        time.sleep(MESSAGE_GAP_SECONDS)
        print("sent", flush=True)


if __name__ == "__main__":
    main()
