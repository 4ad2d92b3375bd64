#!/usr/bin/python3
"""Writes nmea_reference.txt: generated GGA, RMC and ZDA sentences with the times,
dates and signed positions (decimal degrees) that pynmea2 reads from them.

Line: sentence, a tab, then year month day hour minute second microsecond latitude
longitude ("-" for no position; GGA carries no date, given as 0 0 0).
Two-digit RMC years 69 and 70 are left out: pynmea2 reads them as 1969 and 1970,
the devices' rule as 2069 and 2070.
"""
import random

import pynmea2

random.seed(1853)


def checksum(body):
    c = 0
    for ch in body:
        c ^= ord(ch)
    return '%02X' % c


def time_field():
    h, m, s = random.randrange(24), random.randrange(60), random.randrange(60)
    digits = random.choice([0, 1, 2, 2, 3])
    frac = '' if digits == 0 else '.' + ''.join(random.choice('0123456789') for _ in range(digits))
    return '%02d%02d%02d%s' % (h, m, s, frac)


def position():
    lat = random.uniform(0, 89.999)
    lon = random.uniform(0, 179.999)
    lat_text = '%02d%07.4f' % (int(lat), (lat - int(lat)) * 60)
    lon_text = '%03d%07.4f' % (int(lon), (lon - int(lon)) * 60)
    return lat_text, random.choice('NS'), lon_text, random.choice('EW')


lines = []
for i in range(150):
    kind = i % 3
    t = time_field()
    if kind == 0:
        lat, ns, lon, ew = position()
        body = 'GPGGA,%s,%s,%s,%s,%s,1,%02d,%.1f,%.1f,M,%.1f,M,,' % (
            t, lat, ns, lon, ew, random.randint(4, 12), random.uniform(0.5, 3), random.uniform(-100, 3000),
            random.uniform(-50, 60))
    elif kind == 1:
        lat, ns, lon, ew = position()
        yy = random.choice(list(range(0, 69)) + list(range(71, 100)))
        date = '%02d%02d%02d' % (random.randint(1, 28), random.randint(1, 12), yy)
        body = 'GPRMC,%s,A,%s,%s,%s,%s,%05.1f,%05.1f,%s,%05.1f,%s,A' % (
            t, lat, ns, lon, ew, random.uniform(0, 100), random.uniform(0, 359), date, random.uniform(0, 20),
            random.choice('EW'))
    else:
        body = 'GPZDA,%s,%02d,%02d,%04d,00,00' % (t, random.randint(1, 28), random.randint(1, 12),
                                                  random.randint(1980, 2079))
    sentence = '$%s*%s' % (body, checksum(body))
    msg = pynmea2.parse(sentence, check=True)
    ts = msg.timestamp
    if kind == 0:
        date = (0, 0, 0)
        pos = '%.10f %.10f' % (msg.latitude, msg.longitude)
    elif kind == 1:
        date = (msg.datestamp.year, msg.datestamp.month, msg.datestamp.day)
        pos = '%.10f %.10f' % (msg.latitude, msg.longitude)
    else:
        date = (int(msg.year), int(msg.month), int(msg.day))
        pos = '- -'
    lines.append('%s\t%d %d %d %d %d %d %d %s' % (sentence, date[0], date[1], date[2], ts.hour, ts.minute, ts.second,
                                                  ts.microsecond, pos))

with open('nmea_reference.txt', 'w') as out:
    out.write('# sentence\tyear month day hour minute second microsecond latitude longitude (pynmea2)\n')
    out.write('\n'.join(lines) + '\n')
