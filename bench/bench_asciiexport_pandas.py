#!/usr/bin/python3
"""Rows and fields per second of pandas' DataFrame.to_csv(float_format="%.6f") writing
the numbers of bench_asciiexport.cpp's anchor (5, 88 and 363 columns) to tmpfs, as an
outside reference for the text exporter."""
import os
import sys
import tempfile
import time

import numpy
import pandas

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
folder = '/dev/shm' if os.path.isdir('/dev/shm') else None
for fields in (5, 88, 363):
    rows = max(1000, ROWS * 5 // fields)
    values = 1.5 + 0.25 * numpy.arange(fields, dtype=float)
    frame = pandas.DataFrame(numpy.tile(values, (rows, 1)))
    frame[0] += numpy.arange(rows)
    with tempfile.NamedTemporaryFile(dir=folder, suffix='.txt') as out:
        start = time.perf_counter()
        frame.to_csv(out.name, sep='\t', float_format='%.6f', index=False, header=False)
        took = time.perf_counter() - start
    print('pandas_to_csv/%d rows/s %.0f fields/s %.0f' % (fields, rows / took, rows * fields / took))
