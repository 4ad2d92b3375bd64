#!/usr/bin/env python3
"""Writes a small log file from the format description alone, with Python's zlib
CRC-32: the fuzz seed of the log reader and a file the reader test reads back.

Two devices (a master and one unit), three blocks of packets, one event, a record of
an unknown type, a trailer.  Run: python3 make_ktb_seed.py OUT.ktb
"""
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


def main():
    header = b'ZKTB' + struct.pack('<HHHHIqIIII', 1, 0, 64, 0, 0, 1700000000000, 1, 0, 0, 1)
    header = header.ljust(64, b'\0')
    out = header + device(0, 0xFFFF, 0x00C20004, 'KS-TEST', 0xFF) + device(1, 0, 0x00B4000A, 'KTc2-A1G2', 1)
    out += record(ord('E'), struct.pack('<Bq', 1, 1700000000001))
    out += block(0, 6) + record(ord('Z'), b'unknown') + block(6, 6) + block(12, 4)
    out += record(ord('T'), struct.pack('<HHQHQq', 2, 0, 8, 1, 8, 1700000000100))
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
