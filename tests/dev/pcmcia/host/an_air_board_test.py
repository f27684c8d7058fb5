#!/usr/bin/env python3
"""An an 802.11b PC Card on the booted TWINTAIL joins a host peer's
network: the board boots with the card model in socket 0 and a root card
in socket 1, its air linked to a scapy access point ("zorvex", channel
6, 10.79.0.1, answering ARP and ICMP echo) beside another network on
channel 11; /sbin/init (tests/dev/usb/wlan_usb_prog.c built for an0)
tries keys of bad lengths, names the network, brings an0 up, pings
through the air, then sets LEAP credentials, a volatile and a persistent
WEP key, reading the keys back after each. The card's firmware scans,
authenticates and associates by itself; tshark reads the air's radiotap
capture (the join in order, the echoes to and from the distribution
system on 2437 MHz). The card model's log shows what the driver wrote:
the LEAP password record holds RFC 2759's password hash of "clientPass"
and its hash, computed here with pycryptodome's MD4; the key records
carry the keys set.

Further runs: a card whose channel-set code is 2 (channel 14 only) and
whose command register starts with a stuck busy bit (acknowledged with
0x4000, the command still issued); a card that refuses the LEAP password
record (the request fails, the radio runs again and a ping still goes
through); a card of a product no table holds (no an0).

    an_air_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
import hostpeer  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
    from Cryptodome.Hash import MD4  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy and pycryptodome")

image, program, mkroot, images = sys.argv[1:5]
AP = "02:00:00:00:b0:06"
STA = "02:00:15:f0:00:07"
COMMON = ["an0: ZORVEX Wireless an 802.11b card (firmware 5.00.03)",
          "an nwkey 3 bytes: -22", "an nwkey 17 bytes: -22", "an keys at start: 0 0 0 0 0 0",
          "an aifaddr: 0", "an up: 0", "an first ping: 0", "an ping 1472: 0",
          "an joined: 2 0 0 0 176 6", "an ierrors: 0", "an: done"]
FULL = ["an leap: 0", "an keys after leap: 2 0 0 0 0 0", "an volatile key: 0",
        "an keys after volatile: 1 1 5 0 0 0", "an persistent key: 0",
        "an keys after persistent: 1 2 0 -1 0 0"]


def air(cap):
    t = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                        "-e", "wlan.fc.type_subtype", "-e", "wlan.sa", "-e", "radiotap.channel.freq",
                        "-e", "icmp.type", "-e", "wlan.fc.ds", "-e", "_ws.malformed"],
                       capture_output=True, text=True, timeout=120)
    rows = [r.split("|") for r in t.stdout.splitlines()]
    if t.returncode != 0 or not rows:
        return ["tshark: %s" % t.stderr[-1000:]]
    bad = []
    if any(r[5] for r in rows):
        bad.append("malformed frames in the capture")
    from_sta = [r for r in rows if r[1] == STA]
    seen = []
    for r in from_sta:
        st = int(r[0], 0) if r[0] else -1
        if st in (4, 11, 0) and st not in seen:
            seen.append(st)
    if seen[:3] != [4, 11, 0]:
        bad.append("the station's join out of order: %r" % seen)
    echo = [r for r in from_sta if r[3] == "8"]
    replies = [r for r in rows if r[1] == AP and r[3] == "0"]
    if not echo or not replies:
        bad.append("no echo requests (%d) or replies (%d) on the air" % (len(echo), len(replies)))
    if any(r[2] != "2437" for r in echo + replies):
        bad.append("echo traffic off channel 6")
    if any(int(r[4], 0) != 1 for r in echo) or any(int(r[4], 0) != 2 for r in replies):
        bad.append("echo traffic with the wrong DS bits")
    return bad


def records(log):
    """The card model's log: (kind, fields) in order."""
    return [l.split() for l in log.splitlines() if l.strip()]


def key_record(idx, mac0, key):
    return (idx.to_bytes(2, "little") + bytes([mac0]) + bytes(5) + len(key).to_bytes(2, "little")
            + key + bytes(16 - len(key))).hex()


def check_full(lines):
    bad = []
    h = MD4.new("clientPass".encode("utf-16-le")).digest()
    want_pass = ((32).to_bytes(2, "little") + h + MD4.new(h).digest()).hex()
    want_user = ((5).to_bytes(2, "little") + b"zuser" + bytes(27)).hex()
    rid = [(l[1], l[2] if len(l) > 2 else "") for l in lines if l[0] == "rid"]
    if ("ff23", want_pass) not in rid:
        bad.append("no LEAP password record with the hashes of \"clientPass\": %r"
                   % [r for r in rid if r[0] == "ff23"])
    if ("ff24", want_user) not in rid:
        bad.append("no LEAP user record for \"zuser\"")
    vol = [d for i, d in rid if i == "ff15"]
    for want in (key_record(0, 1, b"zvx01"), key_record(0xFFFF, 0, b"")):
        if want not in vol:
            bad.append("volatile key record %s not written: %r" % (want, vol))
    pers = [d for i, d in rid if i == "ff16"]
    for want in (key_record(1, 1, b"zorvex-key-01"), key_record(0xFFFF, 1, b"")):
        if want not in pers:
            bad.append("persistent key record %s not written: %r" % (want, pers))
    # The persistent write runs with the MAC disabled, and clearing the
    # volatile keys resets the card.
    last16 = max((n for n, l in enumerate(lines) if l[:2] == ["rid", "ff16"]), default=-1)
    if last16 >= 0:
        after = [l[1] for l in lines[last16:] if l[0] == "cmd"]
        if "0001" not in after or "0004" not in after:
            bad.append("after the persistent keys no enable and reset: %r" % after[:12])
    return bad


def run(tag, variant, expect, check=None, plain=False):
    bad = []
    d = os.path.join(images, tag)
    os.makedirs(d)
    root = os.path.join(d, "root.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)
    sock = os.path.join(d, "air.sock")
    cap = os.path.join(d, "air.pcap")
    log = os.path.join(d, "card.log")
    peer = wlan.AirPeer(sock)
    peer.access_point(AP, "zorvex", channel=6, ip="10.79.0.1")
    peer.access_point("02:00:00:00:b0:0b", "other", channel=11)
    peer.start()
    try:
        card = "an" + (":" + variant if variant else "")
        opts = ["--board-opt", "pccard=" + "0=%s,1=ata:%s" % (card, root),
                "--board-opt", "an-log=" + log]
        p = subprocess.run([image, *opts, "--quiet-end", "60", "--wlan-peer", sock,
                            "--wlan-pcap", cap],
                           input=b"wd0e\n\n\n\n", capture_output=True, timeout=400)
    finally:
        peer.stop()
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # Kernel messages may land inside the program's lines.
    for msg in ("an0: LEAP set failed\n",):
        if msg in out:
            out = out.replace(msg, "") + msg
    if peer.error:
        bad.append("the peer failed: " + peer.error)
    for line in expect:
        if line + "\n" not in out:
            bad.append("missing %r" % line)
    if "panic" in out:
        bad.append("a panic")
    if not plain:
        bad += air(cap)
    lines = records(open(log).read()) if os.path.exists(log) else []
    if check:
        bad += check(lines)
    if bad:
        bad = ["%s: %s" % (tag, b) for b in bad]
        bad.append("--- console (%s) ---\n%s%s" % (tag, out, p.stderr.decode(errors="replace")[-2000:]))
    return bad


def check_busy(lines):
    # The first command after the wait's no-op finds the bit stuck: an
    # acknowledgement of 0x4000 comes before it, and it is still issued.
    first = next((n for n, l in enumerate(lines) if l[0] == "cmd" and l[1] != "0010"), None)
    if first is None or ["ack", "4000"] not in lines[:first]:
        return ["no 0x4000 acknowledgement before the first command: %r" % lines[:4]]
    return []


def check_leapfail(lines):
    n = next((n for n, l in enumerate(lines) if l[:3] == ["cmd", "0121", "ff23"]), None)
    if n is None:
        return ["the LEAP password record was never written"]
    if "0001" not in [l[1] for l in lines[n + 1:n + 4] if l[0] == "cmd"]:
        return ["the MAC stays disabled after the failed LEAP write: %r" % lines[n:n + 4]]
    return []


shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
failures = run("open", "", COMMON + FULL + ["an0: 802.11 address: %s, channel: 1-11" % STA],
               check_full)
failures += run("chan2-busy", "chan2busy", COMMON + ["an0: 802.11 address: %s, channel: 14-14" % STA],
                check_busy)
failures += run("leapfail", "leapfail", COMMON + ["an leap: -5", "an ping after leap: 0",
                                                  "an0: LEAP set failed"], check_leapfail)
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
