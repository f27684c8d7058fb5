#!/usr/bin/env python3
"""An access point on the simulated air serves stations that a host peer
plays with scapy (hostpeer.wlan): A authenticates, asks to associate
without ESS (status 10, which forgets it), then authenticates again and
asks with it (status 0, identifier 1); B asks to associate before
authenticating (a deauthentication, reason 9), then joins (identifier
2) and sends data to A through the access point, which relays it; C
sends data unknown (a deauthentication, reason 6). The answers are read
here with scapy.

usage: air_host_ap_test.py NET80211_AIR_TEST_BINARY
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import hostpeer  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
    from scapy.layers.dot11 import (Dot11, Dot11AssoReq, Dot11AssoResp, Dot11Auth,  # noqa: E402
                                    Dot11Deauth, Dot11Elt)
    from scapy.packet import Raw  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

AP = "02:00:00:00:a1:00"   # the test radio of unit 0
A, B, C = "02:00:00:00:c1:01", "02:00:00:00:c1:02", "02:00:00:00:c1:03"
RATES = Dot11Elt(ID=0, info=b"zpeer") / Dot11Elt(ID=1, info=bytes([0x82, 0x84, 0x8b, 0x96]))
RELAYED = b"from B to A"


def mgmt(subtype, sta, layer):
    return Dot11(type=0, subtype=subtype, addr1=AP, addr2=sta, addr3=AP) / layer


def auth(sta):
    return mgmt(11, sta, Dot11Auth(algo=0, seqnum=1, status=0))


def assoc(sta, cap):
    return mgmt(0, sta, Dot11AssoReq(cap=cap, listen_interval=10) / RATES)


def data(sta, da, body):
    return Dot11(type=2, subtype=0, FCfield="to-DS", addr1=AP, addr2=sta, addr3=da) / Raw(
        b"\xaa\xaa\x03\x00\x00\x00\x88\xb5" + body)


def answers(st):
    """(kind, value) of each frame the access point sent the station."""
    out = []
    for f in st.got:
        if f.haslayer(Dot11Auth):
            out.append(("auth", (f[Dot11Auth].seqnum, f[Dot11Auth].status)))
        elif f.haslayer(Dot11AssoResp):
            out.append(("assoc", (f[Dot11AssoResp].status, f[Dot11AssoResp].AID)))
        elif f.haslayer(Dot11Deauth):
            out.append(("deauth", f[Dot11Deauth].reason))
        elif f.type == 2:
            out.append(("data", (f.FCfield.value & 3, f.addr3, bytes(f.payload)[8:])))
    return out


def main():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "air.sock")
        peer = wlan.AirPeer(path)
        sa = peer.station(A, AP, 6, [auth(A), assoc(A, 0), auth(A), assoc(A, "ESS")])
        # B starts a beacon later, so that A is associated when B sends.
        sb = peer.station(B, AP, 6, [assoc(B, "ESS"), auth(B), assoc(B, "ESS"),
                                     data(B, A, RELAYED)], start=2)
        sc = peer.station(C, AP, 6, [data(C, AP, b"stranger")])
        peer.start()
        try:
            r = subprocess.run(
                [sys.argv[1], "--gtest_also_run_disabled_tests",
                 "--gtest_filter=air_peer.DISABLED_access_point_serves_the_host_peers_stations"],
                env=dict(os.environ, ZORVEX_WLAN_PEER=path), capture_output=True, text=True,
                timeout=240)
        finally:
            peer.stop()
    failures = []
    if r.returncode != 0:
        failures.append("the access point's test failed:\n" + r.stdout[-3000:] + r.stderr[-2000:])
    if peer.error:
        failures.append("the peer failed: " + peer.error)
    want = {
        "A": (sa, [("auth", (2, 0)), ("assoc", (10, 0)), ("auth", (2, 0)), ("assoc", (0, 0xc001)),
                   ("data", (2, B, RELAYED))]),
        "B": (sb, [("deauth", 9), ("auth", (2, 0)), ("assoc", (0, 0xc002))]),
        "C": (sc, [("deauth", 6)]),
    }
    for name, (st, expect) in want.items():
        got = answers(st)
        if got != expect:
            failures.append("station %s was sent %r, not %r" % (name, got, expect))
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
