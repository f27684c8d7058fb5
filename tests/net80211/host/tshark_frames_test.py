#!/usr/bin/env python3
"""The frames of ieee80211_capture.frames_for_an_independent_decoder, read
back by tshark: none malformed, and each field as the layer meant it.

usage: tshark_frames_test.py NET80211_TEST_BINARY
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from hostpeer import capture  # noqa: E402

LINKTYPE_IEEE802_11 = 105


def frames_of(binary):
    r = subprocess.run([binary, "--gtest_filter=ieee80211_capture.frames_for_an_independent_decoder"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        sys.exit("the frames' test failed:\n" + r.stdout[-2000:] + r.stderr[-2000:])
    frames = {}
    for line in r.stderr.splitlines():
        if line.startswith("wlan-frame "):
            _, n, data = line.split()
            frames[int(n)] = frames.get(int(n), b"") + bytes.fromhex(data)
    return [frames[i] for i in sorted(frames)]


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, LINKTYPE_IEEE802_11))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", 1000 + i, 0, len(fr), len(fr)))
            f.write(fr)


def main():
    frames = frames_of(sys.argv[1])
    if len(frames) != 10:
        sys.exit("expected 10 frames, got %d" % len(frames))
    failures = []
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "frames.pcap")
        write_pcap(pcap, frames)
        malformed = capture.read(pcap, "_ws.malformed || _ws.expert.severity == error")
        if malformed:
            failures.append("malformed or erroneous frames:\n" + malformed)
        # (frame, field, expected value, or a test of the value)
        checks = [
            (0, "wlan.fc.type_subtype", "0x0008"),
            (0, "wlan.ssid", b"zorvex".hex()),
            (0, "wlan.ds.current_channel", "3"),
            (0, "wlan.tim.dtim_period", "3"),
            (0, "wlan.rsn.version", "1"),
            (0, "wlan.rsn.gcs.type", "4"),
            (0, "wlan.rsn.pcs.type", "4"),
            (0, "wlan.rsn.akms.type", "2"),
            (0, "wlan.wfa.ie.type", "0x02"),
            (0, "wlan.wfa.ie.wme.subtype", "1"),
            (1, "wlan.fc.type_subtype", "0x0005"),
            (1, "wlan.rsn.pcs.type", "2"),
            (1, "wlan.wfa.ie.wpa.ucs.type", "2"),
            (2, "wlan.fc.type_subtype", "0x0001"),
            (2, "wlan.fixed.status_code", "0x0000"),
            (2, "wlan.fixed.aid", lambda v: int(v, 0) & 0x3fff == 9),
            (2, "wlan.wfa.ie.wme.subtype", "1"),
            (3, "wlan.fixed.auth.alg", "1"),
            (3, "wlan.fixed.auth_seq", "0x0002"),
            (3, "wlan.tag.number", lambda v: "16" in v.split(",")),
            (4, "wlan.fixed.reason_code", "0x0007"),
            (5, "wlan.fixed.reason_code", "0x0008"),
            (6, "wlan.fc.type_subtype", "0x0004"),
            (6, "wlan.ssid", b"zorvex".hex()),
            (7, "wlan.ccmp.extiv", lambda v: v != ""),
            (8, "wlan.wep.key", "2"),
            (9, "wlan.fc.type_subtype", "0x0028"),
            (9, "wlan.qos.tid", str(frames[9][24] & 0x0f)),
            (9, "ip.dst", "10.0.0.2"),
        ]
        # Never empty, first and last: the output is stripped at both ends.
        names = ["frame.number"] + sorted({name for _, name, _ in checks}) + ["frame.len"]
        table = capture.rows(pcap, "frame", names)
        if len(table) != len(frames):
            sys.exit("tshark read %d frames of %d" % (len(table), len(frames)))
        for n, name, want in checks:
            got = table[n][names.index(name)]
            ok = want(got) if callable(want) else got == want
            if not ok:
                failures.append("frame %d: %s is %r, not %r" % (n, name, got, want))
    if failures:
        sys.exit("\n".join(failures))
    print("10 frames read by tshark as built")


if __name__ == "__main__":
    main()
