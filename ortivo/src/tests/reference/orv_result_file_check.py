#!/usr/bin/python3
"""Reads a mapping result file with struct and compares it with what the client printed.

    /usr/bin/python3 orv_result_file_check.py CLIENT_OUTPUT RESULT_FILE

CLIENT_OUTPUT holds the client's "D d00 d01 ... d22" (row by row) and "o o0 o1 o2" lines.
The file is 54 bytes; bytes 5 to 52 hold D column by column and then o as big-endian
32-bit floats. Exits 1 when the sizes or any value differ (beyond the float's rounding).
"""
import struct
import sys


def main(output_path, result_path):
    printed = {}
    with open(output_path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("D", "o"):
                printed[parts[0]] = [float(v) for v in parts[1:]]
    if len(printed.get("D", [])) != 9 or len(printed.get("o", [])) != 3:
        print("the client printed no D and o")
        return 1
    data = open(result_path, "rb").read()
    if len(data) != 54:
        print("result file of %d bytes, not 54" % len(data))
        return 1
    values = struct.unpack(">9f3f", data[5:53])
    d = printed["D"]
    decoded_d = [values[3 * c + r] for r in range(3) for c in range(3)]  # back to row by row
    decoded_o = list(values[9:12])
    worst = 0.0
    for ours, read in zip(d + printed["o"], decoded_d + decoded_o):
        worst = max(worst, abs(ours - read) / max(1.0, abs(ours)))
    print("decoded D", " ".join("%.7g" % v for v in decoded_d))
    print("decoded o", " ".join("%.7g" % v for v in decoded_o))
    print("largest relative difference %.3g" % worst)
    return 0 if worst <= 1.2e-7 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
