#!/usr/bin/env python3
"""An independent model of the binary output editor's assembly.

Reads a JSON list of form states (check boxes, lists with their index and the selected
item's value, whether the device is a KtaNor unit, and the array the editor assembled)
and builds the array from the sixteen assembly steps. Prints each mismatch; exits 1 when
any state disagrees."""
import json
import sys

NO_RATE = 0xFFFF


def assemble(state):
    box = state["boxes"]
    lists = state["lists"]

    def index(name):
        return lists[name]["index"]

    def rate(name):
        v = lists[name]["value"]
        return (0 if v is None else v) & 0xFFFF

    out = []
    for name, ident in [("timestampPacketCounterCheckBox", 0x1020), ("timestampSampleTimeFineCheckBox", 0x1060),
                        ("timestampSampleTimeCoarseCheckBox", 0x1070), ("timestampUtcTimeCheckBox", 0x1010),
                        ("timestampUtcTimeOfWeekCheckBox", 0x1030), ("timestampFrameRangeCheckBox", 0x1080)]:
        if box[name]:
            out.append((ident, NO_RATE))
    if index("oriFormatComboBox") > 0:
        out.append((lists["oriFormatComboBox"]["value"] | index("oriSubFormatComboBox"), rate("oriFreqComboBox")))
    fmt = index("inertialSubFormatComboBox")
    for name, ident in [("inertialAccCheckBox", 0x4020), ("inertialDeltaVCheckBox", 0x4010),
                        ("freeAccCheckBox", 0x4030)]:
        if box[name]:
            out.append((ident | fmt, rate("inertialFreqComboBox")))
    for name, ident in [("inertialGyrCheckBox", 0x8020), ("inertialDeltaQCheckBox", 0x8030)]:
        if box[name]:
            out.append((ident | fmt, rate("inertialFreqComboBox")))
    if box["magFieldCheckBox"]:
        out.append((0xC020 | index("magSubFormatComboBox"), rate("magFreqComboBox")))
    if box["tempThermometerCheckBox"]:
        out.append((0x0810 | index("tempSubFormatComboBox"), rate("tempFreqComboBox")))
    if box["pressureDataCheckBox"]:
        out.append((0x3010 | index("pressureSubFormatComboBox"), rate("pressureFreqComboBox")))
    if box["hrdAccCheckBox"]:
        out.append((0x4040, rate("hrdAccFreqComboBox")))
    if box["hrdGyrCheckBox"]:
        out.append((0x8040, rate("hrdGyrFreqComboBox" if state["ktaNor"] else "hrdAccFreqComboBox")))
    for name, ident in [("statusLegacyByteCheckBox", 0xE010), ("statusRssiCheckBox", 0xE040),
                        ("statusWordCheckBox", 0xE020)]:
        if box[name]:
            out.append((ident, NO_RATE))
    pos = index("gpsPosVelSubFormatComboBox")
    added = False
    if box["gpsPosVelLatLonCheckBox"]:
        out.append((0x5040 | pos, rate("gpsFreqComboBox")))
        added = True
    # Step 12; an altitude list without a selection (index -1) adds nothing.
    if index("gpsPosVelAltitudeFormatComboBox") > 0:
        out.append((lists["gpsPosVelAltitudeFormatComboBox"]["value"] | pos, rate("gpsFreqComboBox")))
        added = True
    if box["gpsPosVelVelocityCheckBox"]:
        out.append((0xD010 | pos, rate("gpsFreqComboBox")))
        added = True
    if box["gpsAgeCheckBox"] and added:
        out.append((0x1040, NO_RATE))
    for name, ident in [("gpsPvtDataCheckBox", 0x7010), ("gpsSatInfoCheckBox", 0x7020)]:
        if box[name]:
            out.append((ident, rate("gpsRawFreqComboBox")))
    if box["analogIn1CheckBox"]:
        out.append((0xB010, rate("analogIn1FreqComboBox")))
    if box["analogIn2CheckBox"]:
        out.append((0xB020, rate("analogIn2FreqComboBox")))
    return out


def main():
    states = json.load(open(sys.argv[1]))
    bad = 0
    for n, state in enumerate(states):
        want = assemble(state)
        got = [tuple(e) for e in state["assembled"]]
        if want != got:
            bad += 1
            print("state %d: model %s, editor %s" % (n, [(hex(i), f) for i, f in want],
                                                     [(hex(i), f) for i, f in got]))
    print("%d states, %d mismatches" % (len(states), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
