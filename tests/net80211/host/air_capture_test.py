#!/usr/bin/env python3
"""The simulated air's radiotap capture of the test radios, as tshark and an
independent AES-CCM read it: the join in order on channel 6 with nothing
malformed, the CCMP data frames the kernel sealed opening under
python3-cryptography's AESCCM with an 8-byte tag, and the frames of keys
"in hardware" carrying the cipher's header and trailer room around data
in clear.

usage: air_capture_test.py NET80211_AIR_TEST_BINARY
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from hostpeer import capture  # noqa: E402

AP = "02:00:00:00:a1:00"
STA = "02:00:00:00:a1:01"
TK = bytes(range(0x10, 0x20))


def run_case(binary, case, pcap):
    env = dict(os.environ, ZORVEX_WLAN_PCAP=pcap)
    r = subprocess.run([binary, "--gtest_filter=air." + case], env=env,
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        sys.exit("air.%s failed:\n%s%s" % (case, r.stdout[-2000:], r.stderr[-2000:]))


def frames(pcap):
    """(radiotap length, 802.11 frame) of each record."""
    out = []
    with open(pcap, "rb") as f:
        hdr = f.read(24)
        if struct.unpack("<I", hdr[20:24])[0] != 127:
            sys.exit("link type is not radiotap")
        while True:
            rec = f.read(16)
            if len(rec) < 16:
                break
            n = struct.unpack("<IIII", rec)[2]
            data = f.read(n)
            rtlen = struct.unpack("<H", data[2:4])[0]
            out.append(data[rtlen:])
    return out


def ccmp_open(frame):
    """The plaintext of a CCMP-sealed data frame without QoS or a fourth
    address, or None if it does not open under TK."""
    from cryptography.hazmat.primitives.ciphers.aead import AESCCM
    hdr, body = frame[:24], frame[24:]
    if len(body) < 16 or not body[3] & 0x20:
        return None
    pn = bytes([body[7], body[6], body[5], body[4], body[1], body[0]])
    fc0 = hdr[0] & 0x8f
    fc1 = (hdr[1] & ~0x38 & 0xff) | 0x40
    aad = bytes([fc0, fc1]) + hdr[4:22] + bytes([hdr[22] & 0x0f, 0])
    nonce = bytes([0]) + hdr[10:16] + pn
    try:
        return AESCCM(TK, tag_length=8).decrypt(nonce, body[8:], aad)
    except Exception:
        return None


def main():
    binary = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        join = os.path.join(d, "join.pcap")
        run_case(binary, "station_scans_authenticates_and_associates_through_the_air", join)
        bad = capture.read(join, "_ws.malformed || _ws.expert.severity == error")
        if bad:
            failures.append("malformed frames in the join:\n" + bad)
        fields = ["wlan.fc.type_subtype", "wlan.sa", "wlan.da", "radiotap.channel.freq"]
        rows = capture.rows(join, "wlan.fc.type == 0", fields)
        exchange = [(int(t, 16), sa, da) for t, sa, da, freq in rows
                    if int(t, 16) != 8 and (sa == STA or da == STA)]
        # A probe request, then the answers in the order of the exchange.
        want = [(0x0b, STA, AP), (0x0b, AP, STA), (0x00, STA, AP), (0x01, AP, STA)]
        got = [e for e in exchange if e[0] in (0x0b, 0x00, 0x01)]
        if got != want:
            failures.append("authentication and association: %r" % got)
        if not any(e[0] == 0x04 and e[1] == STA for e in exchange):
            failures.append("no probe request from the station")
        if not any(e[0] == 0x05 and e[1] == AP and e[2] == STA for e in exchange):
            failures.append("no probe response to the station")
        beacons = capture.rows(join, "wlan.fc.type_subtype == 0x0008",
                               ["wlan.ssid", "radiotap.channel.freq", "wlan.ds.current_channel"])
        if len(beacons) < 20 or any(b != ["7a616972", "2437", "6"] and b != ["zair", "2437", "6"]
                                    for b in beacons):
            failures.append("beacons: %r" % beacons[:3])
        aid = capture.rows(join, "wlan.fc.type_subtype == 0x0001",
                           ["wlan.fixed.status_code", "wlan.fixed.aid"])
        if not aid or aid[0][0] not in ("0x0000", "0") or aid[0][1] not in ("0x0001", "1", "0xc001"):
            failures.append("association response: %r" % aid)

        data = os.path.join(d, "data.pcap")
        run_case(binary, "data_crosses_both_ways_under_each_key_and_not_under_a_wrong_one", data)
        bad = capture.read(data, "_ws.malformed || _ws.expert.severity == error")
        if bad:
            failures.append("malformed frames in the data cases:\n" + bad)
        opened = [p for p in (ccmp_open(f) for f in frames(data)
                              if len(f) > 24 and f[0] & 0x0c == 0x08 and f[1] & 0x40)
                  if p is not None]
        llc = bytes([0xaa, 0xaa, 0x03, 0, 0, 0])
        want = [llc + b"\x88\xb5from the station\0", llc + b"\x88\xb6from the access point\0"]
        if opened != want:
            failures.append("CCMP frames opened by AESCCM: %r" % opened)
        # The keys "in hardware": the cipher's header, the data in clear
        # (WEP's 4-byte IV, CCMP's 8-byte header), each way.
        # (header and trailer bytes, offset of the data behind the header)
        clear = sorted((len(f) - 24 - len(w), f.index(w) - 24) for f in frames(data) for w in want
                       if f[0] & 0x0c == 0x08 and f[1] & 0x40 and w in f)
        if clear != [(4 + 4, 4), (4 + 4, 4), (8 + 8, 8), (8 + 8, 8)]:
            failures.append("frames protected in hardware: %r" % clear)
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
