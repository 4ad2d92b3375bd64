#!/usr/bin/python3
"""Time per sentence of pynmea2 parsing the sentences of bench_nmea.cpp that it
knows, for comparison with the string-output parser."""
import timeit

import pynmea2


def sentence(body):
    c = 0
    for ch in body:
        c ^= ord(ch)
    return '$%s*%02X' % (body, c)


SENTENCES = {
    'HCHDM': sentence('HCHDM,238.5,M'),
    'HCHDG': sentence('HCHDG,101.1,2.5,E,3.5,W'),
    'HEHDT': sentence('HEHDT,123.4,T'),
    'HEROT': sentence('HEROT,-60.5,A'),
    'GPGGA': sentence('GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,'),
    'GPZDA': sentence('GPZDA,201530.25,04,07,2002,00,00'),
    'GPRMC': sentence('GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A'),
}

for name, text in SENTENCES.items():
    def run(text=text):
        msg = pynmea2.parse(text, check=True)
        # Read the values as the packet does.
        for field in msg.fields:
            getattr(msg, field[1], None)
        if hasattr(msg, 'latitude'):
            msg.latitude, msg.longitude
    n = 20000
    seconds = min(timeit.repeat(run, number=n, repeat=3))
    print('%-6s %8.0f ns per sentence' % (name, seconds / n * 1e9))


# A heading sentence behind 2 KiB of noise of plain letters and of noise packed with
# start bytes, through pynmea2's stream reader (bench_nmea.cpp: BM_StartByteNoise).
# pynmea2 reads lines and finds no sentence behind noise on the same line, so here the
# noise ends its own line.
def noise(pattern):
    return (pattern * 2048)[:2048]


NOISE = {
    'letters': noise('abcdefghijklmnopqrstuvwxyz'),
    'dollars': noise('$'),
    'dollarGP': noise('$GP'),
    'nul': noise('\0'),
}
for name, text in NOISE.items():
    block = text + '\r\n' + sentence('HEHDT,123.4,T') + '\r\n'
    assert [float(m.heading) for m in pynmea2.NMEAStreamReader(errors='ignore').next(block)] == [123.4]

    def run(block=block):
        reader = pynmea2.NMEAStreamReader(errors='ignore')
        for msg in reader.next(block):
            msg.heading
    n = 2000
    seconds = min(timeit.repeat(run, number=n, repeat=3))
    print('noise %-8s %8.0f ns per block' % (name, seconds / n * 1e9))
