#!/usr/bin/env python3
"""An access point on the simulated air serves stations that a host peer
plays with scapy (hostpeer.wlan), and the answers are read here with
scapy. Open: A authenticates, asks to associate without ESS (status 10,
which forgets it), then authenticates again and asks with it (status 0,
identifier 1); B asks to associate before authenticating (a
deauthentication, reason 9), then joins (identifier 2) and sends data
to A through the access point, which relays it; C sends data unknown (a
deauthentication, reason 6); G asks for shared-key authentication
without privacy (status 13); the beacons' TIM counts the DTIM period
of 3 down (2, 1, 0). Shared key under WEP-40: D answers the
challenge in clear (sequence 4, status 15), E answers it sealed with
the key by our own RC4 and CRC-32 (sequence 4, status 0). With the
peer's access points beaconing on channels 1 and 6, the scanning access
point starts on channel 2 (its test checks) and none of its beacons is
heard on 1 or 6. Of 128 stations joining, 16 a beacon, the first 127
get identifiers 1-127 in turn and the 128th status 5. With WPA asked
for, a request without the element gets reason 11 and one offering
CCMP with a pre-shared key status 0. S goes to sleep (a null frame
with the power-management bit), R sends it three frames through the
access point: the beacons' TIM shows S's identifier while they wait,
and S's PS-Polls get one each, the more-data bit on the first two.
Of 51 frames R sends the sleeper T, which never polls, 50 wait there
(its test checks).

usage: air_host_ap_test.py NET80211_AIR_TEST_BINARY
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import hostpeer  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
    from scapy.layers.dot11 import (Dot11, Dot11AssoReq, Dot11AssoResp, Dot11Auth,  # noqa: E402
                                    Dot11Beacon, Dot11Deauth, Dot11Elt)
    from scapy.packet import Raw  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

AP = "02:00:00:00:a1:00"   # the test radio of unit 0
A, B, C = "02:00:00:00:c1:01", "02:00:00:00:c1:02", "02:00:00:00:c1:03"
D, E, G = "02:00:00:00:c1:04", "02:00:00:00:c1:05", "02:00:00:00:c1:07"
KEY = b"abcde"
RATES = Dot11Elt(ID=0, info=b"zpeer") / Dot11Elt(ID=1, info=bytes([0x82, 0x84, 0x8b, 0x96]))
RELAYED = b"from B to A"


def mgmt(subtype, sta, layer):
    return Dot11(type=0, subtype=subtype, addr1=AP, addr2=sta, addr3=AP) / layer


def auth(sta, algo=0):
    return mgmt(11, sta, Dot11Auth(algo=algo, seqnum=1, status=0))


# WPA version 1: group cipher TKIP, one pairwise (CCMP), one key
# management (pre-shared key).
WPA = Dot11Elt(ID=221, info=bytes([0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0,
                                   0x00, 0x50, 0xf2, 4, 1, 0, 0x00, 0x50, 0xf2, 2]))


def assoc(sta, cap, extra=None):
    body = Dot11AssoReq(cap=cap, listen_interval=10) / RATES
    return mgmt(0, sta, body / extra if extra is not None else body)


def data(sta, da, body):
    return Dot11(type=2, subtype=0, FCfield="to-DS", addr1=AP, addr2=sta, addr3=da) / Raw(
        b"\xaa\xaa\x03\x00\x00\x00\x88\xb5" + body)


def challenge_answer(sealed):
    """Sequence 3 with the challenge the station was sent, in clear or
    sealed with KEY (IV 0x000102, key 0)."""
    def make(st):
        got = st.got[-1]
        text = got[Dot11Elt].info if got.haslayer(Dot11Elt) else b""
        body = bytes(Dot11Auth(algo=1, seqnum=3, status=0) / Dot11Elt(ID=16, info=text))
        hdr = Dot11(type=0, subtype=11, addr1=AP, addr2=st.addr, addr3=AP)
        if not sealed:
            return Dot11(bytes(hdr) + body)
        hdr.FCfield |= 0x40
        iv = b"\x00\x01\x02"
        ct = wlan.rc4(iv + KEY, body + struct.pack("<I", zlib.crc32(body)))
        return Dot11(bytes(hdr) + iv + b"\0" + ct)
    return make


def answers(st):
    """(kind, value) of each frame the access point sent the station."""
    out = []
    for f in st.got:
        if f.haslayer(Dot11Auth):
            a = f[Dot11Auth]
            text = len(f[Dot11Elt].info) if f.haslayer(Dot11Elt) else 0
            out.append(("auth", (a.seqnum, a.status, text)))
        elif f.haslayer(Dot11AssoResp):
            out.append(("assoc", (f[Dot11AssoResp].status, f[Dot11AssoResp].AID)))
        elif f.haslayer(Dot11Deauth):
            out.append(("deauth", f[Dot11Deauth].reason))
        elif f.type == 2:
            out.append(("data", (f.FCfield.value & 3, f.addr3, bytes(f.payload)[8:])))
    return out


def tims(peer):
    """The TIM of each beacon the access point sent: (count, period,
    control, the partial virtual bitmap)."""
    out = []
    for t, s, src, dst, body in peer.heard:
        if (t, s, src) == (0, 8, AP):
            elt = Dot11Beacon(body).getlayer(Dot11Elt)
            while elt is not None and elt.ID != 5:
                elt = elt.payload.getlayer(Dot11Elt)
            out.append((elt.info[0], elt.info[1], elt.info[2], bytes(elt.info[3:]))
                       if elt is not None else None)
    return out


def dtim_counts(peer):
    """(count, period) of the TIM in each beacon the access point sent."""
    out = []
    for t, s, src, dst, body in peer.heard:
        if (t, s, src) == (0, 8, AP):
            elt = Dot11Beacon(body).getlayer(Dot11Elt)
            while elt is not None and elt.ID != 5:
                elt = elt.payload.getlayer(Dot11Elt)
            out.append(tuple(elt.info[:2]) if elt is not None else None)
    return out


def run(test, stations, aps=(), check=None):
    """Runs the access point's test against the stations (name, address,
    script, first beacon, the answers it must get) and the peer's access
    points (address, channel); check(peer) adds failures of its own."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "air.sock")
        peer = wlan.AirPeer(path)
        for addr, chan in aps:
            peer.access_point(addr, "busy", channel=chan, interval=50)
        played = [(name, peer.station(addr, AP, 6, script, start=start), want)
                  for name, addr, script, start, want in stations]
        peer.start()
        try:
            r = subprocess.run(
                [sys.argv[1], "--gtest_also_run_disabled_tests",
                 "--gtest_filter=air_peer.DISABLED_" + test],
                env=dict(os.environ, ZORVEX_WLAN_PEER=path), capture_output=True, text=True,
                timeout=240)
        finally:
            peer.stop()
    failures = []
    if r.returncode != 0:
        failures.append("%s failed:\n%s%s" % (test, r.stdout[-3000:], r.stderr[-2000:]))
    if peer.error:
        failures.append("the peer failed: " + peer.error)
    for name, st, want in played:
        got = answers(st)
        if got != want:
            failures.append("station %s was sent %r, not %r" % (name, got, want))
    if check:
        failures += check(peer)
    return failures


def dtim_cycle(peer):
    counts = dtim_counts(peer)
    if len(counts) < 6 or any(c is None or c[1] != 3 or c[0] != (counts[0][0] - i) % 3
                              for i, c in enumerate(counts)):
        return ["the beacons' DTIM count and period: %r" % counts[:12]]
    return []


def held_for_the_sleeper(sleeper):
    def check(peer):
        bad = []
        st = next(e for e in peer.aps if e.addr == sleeper)
        more = [bool(f.FCfield & 0x20) for f in st.got if f.type == 2]
        if more != [True, True, False]:
            bad.append("the more-data bits of the held frames: %r" % more)
        # Identifier 1: bit 1 of the bitmap's first byte (offset 0).
        marked = [t for t in tims(peer) if t is not None and t[3][:1] and t[3][0] & 2]
        if not marked:
            bad.append("no beacon showed the sleeper's identifier: %r" % tims(peer)[:10])
        last = tims(peer)[-1][3]
        if last[:1] and last[0] & 2:
            bad.append("the last beacon still shows frames held: %r" % (tims(peer)[-1],))
        return bad
    return check


def not_on_busy_channels(peer):
    if any((t, s, src) == (0, 8, AP) for t, s, src, dst, body in peer.heard):
        return ["the access point beaconed on a channel the peer's access points use"]
    return []


def main():
    ok = ("auth", (2, 0, 0))
    failures = run("access_point_serves_the_host_peers_stations", [
        ("A", A, [auth(A), assoc(A, 0), auth(A), assoc(A, "ESS")], 1,
         [ok, ("assoc", (10, 0)), ok, ("assoc", (0, 0xc001)), ("data", (2, B, RELAYED))]),
        # B starts a beacon later, so that A is associated when B sends.
        ("B", B, [assoc(B, "ESS"), auth(B), assoc(B, "ESS"), data(B, A, RELAYED)], 2,
         [("deauth", 9), ok, ("assoc", (0, 0xc002))]),
        ("C", C, [data(C, AP, b"stranger")], 1, [("deauth", 6)]),
        ("G", G, [auth(G, algo=1)], 1, [("auth", (2, 13, 0))]),
    ], check=dtim_cycle)
    challenge = ("auth", (2, 0, 128))
    failures += run("access_point_takes_shared_key_answers_only_under_the_key", [
        ("D", D, [auth(D, algo=1), challenge_answer(False)], 1,
         [challenge, ("auth", (4, 15, 0))]),
        ("E", E, [auth(E, algo=1), challenge_answer(True)], 1,
         [challenge, ("auth", (4, 0, 0))]),
    ])
    failures += run("access_point_starts_on_a_channel_the_peers_leave_free", [],
                    aps=[("02:00:00:00:b0:01", 1), ("02:00:00:00:b0:06", 6)],
                    check=not_on_busy_channels)
    many = ["02:00:00:00:d%x:%02x" % (n >> 8, n & 0xff) for n in range(1, 129)]
    failures += run("access_point_refuses_the_128th_of_the_host_peers_stations", [
        ("#%d" % n, addr, [auth(addr), assoc(addr, "ESS")], 1 + (n - 1) // 16,
         [ok, ("assoc", (0, 0xc000 | n) if n < 128 else (5, 0))])
        for n, addr in zip(range(1, 129), many)])
    failures += run("access_point_with_wpa_needs_the_element", [
        ("H", A, [auth(A), assoc(A, "ESS")], 1, [ok, ("deauth", 11)]),
        ("I", B, [auth(B), assoc(B, "ESS", WPA)], 1, [ok, ("assoc", (0, 0xc001))]),
    ])
    S, R, T = "02:00:00:00:c1:08", "02:00:00:00:c1:09", "02:00:00:00:c1:0a"
    held = [b"held %d" % i for i in range(3)]

    def sleep(sta):
        return Dot11(type=2, subtype=4, FCfield="to-DS+pw-mgt", addr1=AP, addr2=sta, addr3=AP)
    # The identifier goes in the duration field, little-endian (scapy
    # writes the field big-endian).
    poll = Dot11(type=1, subtype=10, ID=0x01c0, addr1=AP, addr2=S)
    failures += run("access_point_holds_frames_for_a_sleeping_peer_station", [
        ("S", S, [auth(S), assoc(S, "ESS"), wlan.AtBeacon(2, sleep(S)), wlan.AtBeacon(6, poll),
                  poll, poll], 1,
         [ok, ("assoc", (0, 0xc001))] + [("data", (2, R, b)) for b in held]),
        ("R", R, [auth(R), assoc(R, "ESS"), [data(R, S, b) for b in held],
                  wlan.AtBeacon(5, [data(R, T, b"deep %d" % i) for i in range(51)])], 3,
         [ok, ("assoc", (0, 0xc003))]),
        ("T", T, [auth(T), assoc(T, "ESS"),
                  wlan.AtBeacon(2, sleep(T))], 1,
         [ok, ("assoc", (0, 0xc002))]),
    ], check=held_for_the_sleeper(S))
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
