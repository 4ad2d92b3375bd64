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
