#!/usr/bin/env python3
"""Writes a small log file from the format description alone, with Python's zlib
CRC-32: the fuzz seed of the log reader and a file the reader test reads back.

Two devices (a master and one unit), three blocks of packets, one event, a record of
an unknown type, a trailer.  Run: python3 make_ktb_seed.py OUT.ktb

With --packets N LISTING: a long file of the same two devices instead, N packets of
varied items in blocks of varied length (one larger than the reader's window), flushed
copies out of sample order, a damaged record and an unknown one; LISTING gets the
packets a loader must hold, per device in sample order (file order among equals) and
without those of the damaged record: "device counter arrival origin items-hex".
"""
import random
import struct
import sys
import zlib


def record(rtype, payload):
    body = struct.pack('<BBI', rtype, 0, len(payload)) + payload
    crc = zlib.crc32(bytes([rtype]) + struct.pack('<I', len(payload)) + payload) & 0xFFFFFFFF
    return struct.pack('<H', 0xA55A) + body + struct.pack('<I', crc)


def tag(t, value):
    return struct.pack('<HI', t, len(value)) + value


def device(index, master, number, code, bus):
    ident = struct.pack('>Q', number) + code.encode().ljust(24, b'\0') + struct.pack('>HHI', 0x0102, 0, 0)
    payload = struct.pack('<HH', index, master)
    payload += tag(1, ident) + tag(2, struct.pack('<I', bus)) + tag(3, b'sim:3')
    payload += tag(10, struct.pack('<HH', 0x8030, 400))
    payload += tag(9, struct.pack('<I', 400))
    payload += tag(999, b'a later tag')
    return record(ord('D'), payload)


def block(first, count):
    payload = struct.pack('<I', count)
    for i in range(first, first + count):
        items = struct.pack('>HBH', 0x1020, 2, i & 0xFFFF) + struct.pack('>HB', 0x8030, 4) + b'\x3f\x80\x00\x00'
        payload += struct.pack('<HBqqH', i % 2, 0, i // 2, 1000 + i, len(items)) + items
    return record(ord('B'), payload)


def header_bytes():
    header = b'ZKTB' + struct.pack('<HHHHIqIIII', 1, 0, 64, 0, 0, 1700000000000, 1, 0, 0, 1)
    return header.ljust(64, b'\0')


def long_file(out_path, count, listing_path):
    rng = random.Random(20261217)
    out = header_bytes() + device(0, 0xFFFF, 0x00C20004, 'KS-TEST', 0xFF) + device(1, 0, 0x00B4000A, 'KTc2-A1G2', 1)
    kept = {0: [], 1: []}
    counters = {0: 0, 1: 0}
    made = 0
    blocks = 0
    while made < count:
        n = min(count - made, 8000 if blocks == 3 else rng.randint(1, 1500))
        packets = []
        for _ in range(n):
            dev = rng.randint(0, 1)
            origin = 0
            counter = counters[dev]
            counters[dev] += 1
            if dev == 1 and counter > 20 and rng.random() < 0.05:
                origin, counter = 1, counter - rng.randint(1, 20)  # a flushed copy of an earlier frame
            items = b''
            for _ in range(rng.randint(0, 5)):
                ident = rng.choice([0x1020, 0x1060, 0x2010, 0x4020, 0x8030, 0x8040, 0xE020])
                data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 40)))
                items += struct.pack('>HB', ident, len(data)) + data
            arrival = 1700000000000 + made
            packets.append((dev, origin, counter, arrival, items))
            made += 1
        payload = struct.pack('<I', len(packets)) + b''.join(
            struct.pack('<HBqqH', d, o, c, a, len(i)) + i for d, o, c, a, i in packets)
        rec = record(ord('B'), payload)
        if blocks == 5:
            rec = rec[:40] + bytes([rec[40] ^ 0x10]) + rec[41:]  # damaged: its packets are lost
        else:
            for d, o, c, a, i in packets:
                kept[d].append((c, a, o, i))
        out += rec
        if blocks == 2:
            out += record(ord('Z'), b'unknown') + record(ord('E'), struct.pack('<Bq', 1, 1700000000001))
        blocks += 1
    out += record(ord('T'), struct.pack('<HHQHQq', 2, 0, len(kept[0]), 1, len(kept[1]), 1700000000100))
    with open(out_path, 'wb') as f:
        f.write(out)
    with open(listing_path, 'w') as f:
        for dev in (0, 1):
            for c, a, o, i in sorted(kept[dev], key=lambda p: p[0]):
                f.write('%d %d %d %d %s\n' % (dev, c, a, o, i.hex()))


def main():
    if len(sys.argv) == 5 and sys.argv[2] == '--packets':
        long_file(sys.argv[1], int(sys.argv[3]), sys.argv[4])
        return
    header = header_bytes()
    out = header + device(0, 0xFFFF, 0x00C20004, 'KS-TEST', 0xFF) + device(1, 0, 0x00B4000A, 'KTc2-A1G2', 1)
    out += record(ord('E'), struct.pack('<Bq', 1, 1700000000001))
    out += block(0, 6) + record(ord('Z'), b'unknown') + block(6, 6) + block(12, 4)
    out += record(ord('T'), struct.pack('<HHQHQq', 2, 0, 8, 1, 8, 1700000000100))
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
