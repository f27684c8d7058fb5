#!/usr/bin/env python3
"""The HDL-G image with another card or PHY at device 2 (the nic board
option): each gigabit, 10 and 10/100 and 3Com PHY driver attaches under its MAC, prints
its attach and media lines, and the boot goes on to the root question.

    hdlg_phy_test.py IMAGE
"""

import subprocess
import sys
import unittest

IMAGE = sys.argv[1]

CASES = [
    ("wm,lxt1000", [
        "glxtphy0 at wm0 phy 1: LXT1000 1000BASE-T media interface, rev. 1",
        "glxtphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, 1000baseT, "
        "1000baseT-FDX, auto"]),
    ("wm,dp83861", [
        "gphyter0 at wm0 phy 1: DP83861 1000BASE-T media interface, rev. 3",
        "gphyter0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, 1000baseT, "
        "1000baseT-FDX, auto",
        "gphyter0: strapped to slave mode"]),
    ("wm,dp83865", [
        "gphyter0 at wm0 phy 1: DP83865 1000BASE-T media interface, rev. 1"]),
    ("wm,dp83891", [
        "gphyter0 at wm0 phy 1: DP83891 1000BASE-T media interface, rev. 1"]),
    # No controller ports published: the PHY's own 10BASE-T port alone.
    ("wm,tlan", [
        "tlphy0 at wm0 phy 1: ThunderLAN 10BASE-T media interface, rev. 1",
        "tlphy0: 10baseT, 10baseT-FDX, auto"]),
    ("wm,dp83840", [
        "nsphy0 at wm0 phy 1: DP83840 10/100 media interface, rev. 1",
        "nsphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto"]),
    ("wm,lxt970", [
        "lxtphy0 at wm0 phy 1: LXT970 10/100 media interface, rev. 2",
        "lxtphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto"]),
    ("wm,lxt971", [
        "lxtphy0 at wm0 phy 1: LXT971/2 10/100 media interface, rev. 1"]),
    # No 10/100 media and only 1000BASE-X: the generic transceiver driver.
    ("wm,tbi", [
        "gentbi0 at wm0 phy 1: Generic ten-bit interface, rev. 1",
        "gentbi0: 1000baseSX-FDX, auto"]),
    ("ex", [
        "ex0 at pci0 dev 2 function 0: 3Com 3c905C-TX 10/100 Ethernet with mngmt (rev. 0x78)",
        "exphy0 at ex0 phy 24: 3Com internal media interface",
        "exphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto"]),
]


class Phy(unittest.TestCase):
    def test_phy_attaches_under_its_mac(self):
        for nic, want in CASES:
            with self.subTest(nic=nic):
                r = subprocess.run([IMAGE, "--quiet-end", "1", "--board-opt", "nic=" + nic],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                out = r.stdout.decode(errors="replace").replace("\r", "")
                lines = out.split("\n")
                at = 0
                for w in want:
                    self.assertIn(w, lines[at:], "console:\n" + out)
                    at = lines.index(w, at) + 1
                # Each PHY attaches once, and nothing else takes the bus.
                self.assertEqual(sum(" at wm0 phy " in l or " at ex0 phy " in l
                                     for l in lines), 1, out)
                self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
