#!/usr/bin/env python3
"""A station on the simulated air joins an access point that a host peer
plays with scapy (hostpeer.wlan): the peer's beacons at TBTT, its probe,
authentication and association answers, and the station's data echoed
back; what the peer heard is checked here.

usage: air_peer_test.py NET80211_AIR_TEST_BINARY
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import hostpeer  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

STA = "02:00:00:00:a1:01"
AP = "02:00:00:00:b0:01"


def main():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "air.sock")
        peer = wlan.AirPeer(path)
        peer.access_point(AP, "hostap", channel=11)
        peer.access_point("02:00:00:00:b0:02", "other", channel=1)
        peer.start()
        try:
            r = subprocess.run(
                [sys.argv[1], "--gtest_also_run_disabled_tests",
                 "--gtest_filter=air_peer.DISABLED_station_joins_the_host_peers_access_point_and_data_comes_back"],
                env=dict(os.environ, ZORVEX_WLAN_PEER=path), capture_output=True, text=True,
                timeout=240)
        finally:
            peer.stop()
    failures = []
    if r.returncode != 0:
        failures.append("the station's test failed:\n" + r.stdout[-3000:] + r.stderr[-2000:])
    if peer.error:
        failures.append("the peer failed: " + peer.error)
    from_sta = [(t, s) for t, s, src, dst, body in peer.heard if src == STA]
    for what, want in (("probe request", (0, 4)), ("authentication", (0, 11)),
                       ("association request", (0, 0)), ("data", (2, 0))):
        if want not in from_sta:
            failures.append("the peer never heard the station's %s" % what)
    data = [body for t, s, src, dst, body in peer.heard if src == STA and t == 2 and dst == AP]
    if not any(b"to the host peer" in b for b in data):
        failures.append("the station's data: %r" % data)
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
