#!/usr/bin/python3
"""Writes message_decoding.txt: random message data decoded by an independent
decoder (python3-construct), for layouts also written in the definition language.

Lines:
  def <definition line>            definitions every layout may use
  layout <n> <data format>         layout n in the definition language
  case <n> <data hex> <numbers...> data of layout n and the numbers construct reads
                                   from it, in the order the decoded text shows them
"""
import random
import struct

from construct import (Bytes, Float32b, Float64b, GreedyRange, Int8sb, Int8ub, Int16sb, Int16ub,
                       Int32sb, Int32ub, Struct, this)

random.seed(4711)

DEFINITIONS = [
    'zdi_format,Single,0000,<4,float32,,>',
    'zdi_format,FixedA,0001,<4,fp1220,,>',
    'zdi_format,FixedB,0002,<6,fp1632,,>',
    'zdi_format,Double,0003,<8,float64,,>',
    'zdi_coord,ENU,0000,',
    'zdi_coord,NED,0004,',
    'zdi_coord,NWU,0008,',
    'zdi,Euler,2030,(<1,zdireal,,a>,<1,zdireal,,b>,<1,zdireal,,c>)',
    'zdi,Acc,4020,(<1,zdireal,,x>,<1,zdireal,,y>,<1,zdireal,,z>)',
    'zdi,Counter,1020,<2,uint16,,>',
    'zdi,Status,E020,<4,uint32,,>',
]

LAYOUTS = [
    '(<1,uint8,,a>,<2,int16,,b>,<4,uint32,,c>,<4,int32,,d>,<1,int8,,e>,<2,uint16,,f>)',
    '(<4,float32,,a>,<8,float64,,b>,<4,fp1220,,c>,<6,fp1632,,d>)',
    '(<1,uint8,n,>,<n,ascii,,s>,{<2,int16,,v>})',
    '{(<2,zdi,,>,<1,size,len,>,<len,zdidata,,>)}',
]

# The independent decoders of the same layouts.
Integers = Struct('a' / Int8ub, 'b' / Int16sb, 'c' / Int32ub, 'd' / Int32sb, 'e' / Int8sb, 'f' / Int16ub)
Fixed1632 = Struct('fraction' / Int32ub, 'integer' / Int16sb)
Reals = Struct('a' / Float32b, 'b' / Float64b, 'c' / Int32sb, 'd' / Fixed1632)
Named = Struct('n' / Int8ub, 's' / Bytes(this.n), 'v' / GreedyRange(Int16sb))
Item = Struct('id' / Int16ub, 'len' / Int8ub, 'data' / Bytes(this.len))
Items = GreedyRange(Item)
REAL = {0: Float32b, 1: Int32sb, 2: Fixed1632, 3: Float64b}
REAL_SIZE = {0: 4, 1: 4, 2: 6, 3: 8}


def real_value(fmt, parsed):
    if fmt == 1:
        return parsed / 2.0**20
    if fmt == 2:
        return parsed.integer + parsed.fraction / 2.0**32
    return parsed


def fixed1632_bytes(v):
    a = int(v * 2**32) & 0xFFFFFFFFFFFF
    return struct.pack('>IH', a & 0xFFFFFFFF, a >> 32)


def real_bytes(fmt, v):
    if fmt == 0:
        return struct.pack('>f', v)
    if fmt == 1:
        return struct.pack('>i', int(v * 2**20))
    if fmt == 2:
        return fixed1632_bytes(v)
    return struct.pack('>d', v)


def layout0():
    data = bytes(random.getrandbits(8) for _ in range(14))
    p = Integers.parse(data)
    return data, [p.a, p.b, p.c, p.d, p.e, p.f]


def layout1():
    data = (struct.pack('>f', random.uniform(-1e4, 1e4)) + struct.pack('>d', random.uniform(-1e6, 1e6)) +
            struct.pack('>i', random.randint(-2**31, 2**31 - 1)) + fixed1632_bytes(random.uniform(-32000, 32000)))
    p = Reals.parse(data)
    return data, [p.a, p.b, p.c / 2.0**20, p.d.integer + p.d.fraction / 2.0**32]


def layout2():
    n = random.randint(1, 20)
    text = bytes(random.choice(b'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(n))
    values = b''.join(struct.pack('>h', random.randint(-32768, 32767)) for _ in range(random.randint(0, 12)))
    data = bytes([n]) + text + values
    p = Named.parse(data)
    return data, [p.n] + list(p.v)


def layout3():
    data = b''
    for _ in range(random.randint(1, 6)):
        kind = random.choice([0x2030, 0x4020, 0x1020, 0xE020])
        if kind in (0x1020, 0xE020):
            payload = struct.pack('>H' if kind == 0x1020 else '>I', random.getrandbits(16 if kind == 0x1020 else 32))
            ident = kind
        else:
            fmt = random.randint(0, 3)
            ident = kind | fmt | random.choice([0, 4, 8])
            payload = b''.join(real_bytes(fmt, random.uniform(-1000, 1000)) for _ in range(3))
        data += struct.pack('>HB', ident, len(payload)) + payload
    numbers = []
    for item in Items.parse(data):
        numbers.append(item.len)
        kind = item.id & 0xFFF0
        if kind == 0x1020:
            numbers.append(Int16ub.parse(item.data))
        elif kind == 0xE020:
            numbers.append(Int32ub.parse(item.data))
        else:
            fmt = item.id & 3
            size = REAL_SIZE[fmt]
            for i in range(3):
                numbers.append(real_value(fmt, REAL[fmt].parse(item.data[i * size:(i + 1) * size])))
    return data, numbers


with open('message_decoding.txt', 'w') as out:
    for d in DEFINITIONS:
        out.write('def %s\n' % d)
    for i, layout in enumerate(LAYOUTS):
        out.write('layout %d %s\n' % (i, layout))
    for i, make in enumerate([layout0, layout1, layout2, layout3]):
        for _ in range(40):
            data, numbers = make()
            out.write('case %d %s %s\n' % (i, data.hex().upper(), ' '.join(repr(float(v)) if isinstance(v, float)
                                                                             else str(v) for v in numbers)))
