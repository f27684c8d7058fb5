#!/usr/bin/env python3
"""A station on the simulated air joins an access point that a host peer
plays with scapy (hostpeer.wlan): the peer's beacons at TBTT, its probe,
authentication and association answers, and the station's data echoed
back; what the peer heard is checked here. In a second run the access
point deauthenticates the station at its fifth beacon after the
association: the station authenticates again with sequence 1 and
associates again. In a third the access point's beacons carry an empty
SSID and only its probe responses name it: the station joins and keeps
the learned name (its test checks). In a fourth the access point falls
silent (no beacons, no answers) after its third beacon since the
association: the station's next frame is a probe request to it, then
it scans (broadcast probe requests); its test reads the "no recent
beacons" line. Last, two access points offer "net": 11g on channel 1 at
-55 dBm and 11b on channel 6, at -52 dBm (near: the station takes the
faster) or at -45 dBm (apart: it takes the stronger). And of four
access points offering "net", those with beacon intervals of 20 and
1001 TU and an ERP element of length 2 are passed over for the weakest,
at 25 TU.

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
    from scapy.layers.dot11 import Dot11Auth, Dot11Deauth, Dot11Elt  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

STA = "02:00:00:00:a1:01"
AP = "02:00:00:00:b0:01"


class DeauthOnce(wlan.AccessPoint):
    """An access point that deauthenticates its first station (reason 3)
    beside its fifth beacon after the association."""
    def __init__(self):
        super().__init__(AP, "hostap", 11, 100, -45)
        self.after = None
        self.sent = None

    def answer(self, f):
        out = super().answer(f)
        if self.after is None and self.stations:
            self.after = 0
        return out

    def beacon(self):
        b = super().beacon()
        if self.after is not None and self.sent is None:
            self.after += 1
            if self.after == 5:
                sta = next(iter(self.stations))
                del self.stations[sta]
                self.sent = len(self.heard_before)
                return [b, self._hdr(12, sta) / Dot11Deauth(reason=3)]
        return b


class Hidden(wlan.AccessPoint):
    """An access point whose beacons carry an empty SSID."""
    def __init__(self):
        super().__init__(AP, "hidden", 11, 100, -45)

    def beacon(self):
        ssid, self.ssid = self.ssid, b""
        b = super().beacon()
        self.ssid = ssid
        return b


class FallsSilent(wlan.AccessPoint):
    """An access point silent from its third beacon after the association."""
    def __init__(self, heard):
        super().__init__(AP, "hostap", 11, 100, -45)
        self.heard = heard
        self.after = None
        self.silent_from = None

    def answer(self, f):
        if self.silent_from is not None:
            return []
        out = super().answer(f)
        if self.after is None and self.stations:
            self.after = 0
        return out

    def beacon(self):
        if self.silent_from is not None:
            return []
        if self.after is not None:
            self.after += 1
            if self.after == 3:
                self.silent_from = len(self.heard)
                return []
        return super().beacon()


class Faster(wlan.AccessPoint):
    """An access point with the 11g rates (the last four extended)."""
    def _elements(self):
        return (Dot11Elt(ID=0, info=self.ssid) /
                Dot11Elt(ID=1, info=bytes([0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24])) /
                Dot11Elt(ID=3, info=bytes([self.channel])) /
                Dot11Elt(ID=50, info=bytes([0x30, 0x48, 0x60, 0x6c])))


class ShortErp(wlan.AccessPoint):
    """An access point whose ERP element holds two bytes."""
    def _elements(self):
        return super()._elements() / Dot11Elt(ID=42, info=b"\0\0")


def run(test, peer):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "air.sock")
        peer = peer(path)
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
    return peer, failures


def main():
    def joined(path):
        peer = wlan.AirPeer(path)
        peer.access_point(AP, "hostap", channel=11)
        peer.access_point("02:00:00:00:b0:02", "other", channel=1)
        return peer
    peer, failures = run("station_joins_the_host_peers_access_point_and_data_comes_back", joined)
    from_sta = [(t, s) for t, s, src, dst, body in peer.heard if src == STA]
    for what, want in (("probe request", (0, 4)), ("authentication", (0, 11)),
                       ("association request", (0, 0)), ("data", (2, 0))):
        if want not in from_sta:
            failures.append("the peer never heard the station's %s" % what)
    data = [body for t, s, src, dst, body in peer.heard if src == STA and t == 2 and dst == AP]
    if not any(b"to the host peer" in b for b in data):
        failures.append("the station's data: %r" % data)

    ap = DeauthOnce()

    def deauthing(path):
        peer = wlan.AirPeer(path)
        ap.heard_before = peer.heard
        peer.aps.append(ap)
        return peer
    peer, more = run("station_deauthenticated_by_the_host_peer_joins_again", deauthing)
    failures += more
    # The station's management requests after the deauthentication.
    if ap.sent is None:
        failures.append("the access point never deauthenticated the station")
    else:
        # No scan between: probe requests count too.
        after = [s for t, s, src, dst, body in peer.heard[ap.sent:]
                 if src == STA and t == 0 and s in (0, 4, 11)]
        seqs = [Dot11Auth(body).seqnum for t, s, src, dst, body in peer.heard[ap.sent:]
                if src == STA and (t, s) == (0, 11)]
        if after[:2] != [11, 0] or seqs[:1] != [1]:
            failures.append("after the deauthentication the station sent %r (sequences %r)"
                            % (after, seqs))

    def hidden(path):
        peer = wlan.AirPeer(path)
        peer.aps.append(Hidden())
        return peer
    peer, more = run("station_joins_a_hidden_ssid_and_keeps_the_learned_name", hidden)
    failures += more

    silent = []

    def falls_silent(path):
        peer = wlan.AirPeer(path)
        silent.append(FallsSilent(peer.heard))
        peer.aps.append(silent[0])
        return peer
    peer, more = run("station_probes_then_rescans_when_the_host_peers_beacons_stop",
                     falls_silent)
    failures += more
    at = silent[0].silent_from
    later = [(t, s, dst) for t, s, src, dst, body in peer.heard[at or 0:] if src == STA]
    if at is None or later[:1] != [(0, 4, AP)] or (0, 4, "ff:ff:ff:ff:ff:ff") not in later[1:]:
        failures.append("once the access point fell silent the station sent %r" % later[:6])

    for test, b_signal in (("station_takes_the_faster_of_two_near_access_points", -52),
                           ("station_takes_the_stronger_of_two_distant_access_points", -45)):
        def two(path, b_signal=b_signal):
            peer = wlan.AirPeer(path)
            peer.aps.append(Faster("02:00:00:00:b0:01", "net", 1, 100, -55))
            peer.access_point("02:00:00:00:b0:06", "net", channel=6, signal=b_signal)
            return peer
        peer, more = run(test, two)
        failures += more

    def four(path):
        peer = wlan.AirPeer(path)
        peer.access_point("02:00:00:00:b0:01", "net", channel=1, interval=20, signal=-40)
        peer.aps.append(ShortErp("02:00:00:00:b0:03", "net", 3, 100, -40))
        peer.access_point("02:00:00:00:b0:06", "net", channel=6, interval=1001, signal=-40)
        peer.access_point("02:00:00:00:b0:0b", "net", channel=11, interval=25, signal=-75)
        return peer
    peer, more = run("station_drops_beacons_with_bad_intervals_or_erp", four)
    failures += more
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
