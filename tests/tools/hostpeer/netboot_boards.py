#!/usr/bin/env python3
"""The boards' diskless boots, one case a row: the image, the card it
roots on, the root it takes (the build's root directory, or root_v4 for
the cores without BX; named in the image, or answered at its questions),
the machine's options, and the lines its console must show before the
root (hostpeer/netboot.py checks the rest: DHCP, the NFS root, the first
program's exchanges with the host, the halt).

    netboot_boards.py --list             the cases: NAME IMAGE ROOT, a line each
    netboot_boards.py --check BUILD      the rows against what the build's
                                         images declare (images.txt)
    netboot_boards.py SOURCE BUILD NAME  boots case NAME

Skips (77) without root or without the peers."""
import dataclasses
import os
import re
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer import netboot  # noqa: E402
from hostpeer.netboot import CARD_TIMEOUTS, NET, WM_TIMEOUTS, in_order  # noqa: E402

HALTED = "The operating system has halted."


@dataclasses.dataclass
class Case:
    name: str                   # the test's name
    image: str
    iface: str                  # the card the root comes over
    attach: list                # the console's lines before the root, in order
    root: str = "root"          # the build's root directory to serve
    asks: bool = False          # the image asks for its root
    host: str = ".5"            # the address's start after the net (DHCP picks it by the card)
    args: tuple = ()            # the machine's options
    env: dict = dataclasses.field(default_factory=dict)
    pings: bool = False         # the host's echo requests of every size
    mtu: int = None             # the link's and the board's MTU, when not 1500
    long_frame: tuple = None    # (the board's address, the lines a VLAN-tagged 1522-byte frame makes)
    never: tuple = ()           # what the console must not say
    check: object = None        # check(console, failures): the board's own
    prepare: object = None      # prepare(tmp) -> {"env", "args", "check"} for the run
    end: str = HALTED           # the console's last line
    timeout: int = 240


# --- the boards' own checks ---

def no_banner_before_the_copyright(console, failures):
    if not console.startswith("Copyright (c) 2026 The Zorvex Project.\n"):
        failures.append("a banner before the copyright")


def no_line_before_the_copyright(console, failures):
    head = console[:console.find("Copyright")]
    if head.strip():
        failures.append("lines before the copyright: %r" % head)


def one_ex_phy(console, failures):
    if console.count(" at ex0 phy ") != 1:
        failures.append("ex0: %d PHYs attached, not the one at 24" % console.count(" at ex0 phy "))


def a_scsi_disk(tmp):
    """A 16 MiB disk behind the SCSI card."""
    disk = os.path.join(tmp, "sd0.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    return {"args": ("--scsi", disk)}


# The TWINTAIL's ne0: the card comes up at the first DHCP request; a
# fault's notice comes before the address is taken.
def ne0_fault(notice):
    def check(console, failures):
        in_order("ne0", console, ["nfs_boot: trying DHCP/BOOTP", "ne0: enabled", *notice,
                                  "nfs_boot: my_addr=%s.5" % NET], failures)
    return check


def ne_hash_bit(mac):
    """The filter bit of a group address: the top six bits of the CRC-32
    of its bytes, bits fed low first into a register shifted left, with
    no final inversion (zlib's CRC is the same register mirrored and
    inverted)."""
    crc = zlib.crc32(bytes(int(x, 16) for x in mac.split(":"))) ^ 0xFFFFFFFF
    return int("{:032b}".format(crc)[::-1], 2) >> 26


# Groups the board may join on ne0: the IPv4 all-hosts and all-routers
# groups, and the IPv6 all-nodes, all-routers and solicited-node groups
# of its address.
NE_MAY_JOIN = ["01:00:5e:00:00:01", "01:00:5e:00:00:02", "33:33:00:00:00:01",
               "33:33:00:00:00:02", "33:33:ff:00:00:01"]


def ne_groups():
    """(taken, filtered): the all-hosts group and one more with its bit;
    three groups whose bits none of NE_MAY_JOIN has."""
    joined = {ne_hash_bit(m) for m in NE_MAY_JOIN}
    alias, outside = None, []
    for n in range(1, 4096):
        mac = "01:00:5e:7f:%02x:%02x" % (n >> 8, n & 0xFF)
        bit = ne_hash_bit(mac)
        if alias is None and bit == ne_hash_bit(NE_MAY_JOIN[0]):
            alias = mac
        elif bit not in joined and len(outside) < 3 and \
                all(ne_hash_bit(o) != bit for o in outside):
            outside.append(mac)
    return [NE_MAY_JOIN[0], alias], outside


def ne_multicast(tmp):
    """scapy sends frames at the prompt to the groups of ne_groups(); the
    card's model logs its filter's verdict on each."""
    taken, filtered = ne_groups()
    log = os.path.join(tmp, "ne-mcast.log")

    def verdicts(console, failures):
        seen = {}
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    verdict, mac = line.split()
                    seen[mac] = verdict
        for mac in taken + filtered:
            want = "taken" if mac in taken else "filtered"
            if seen.get(mac) != want:
                failures.append("%s (hash bit %d): %s, not %s" %
                                (mac, ne_hash_bit(mac), seen.get(mac, "never seen"), want))
    return {"env": {"ZORVEX_NETBOOT_MCAST": ",".join(taken + filtered)},
            "args": ("--board-opt", "ne-mcast-log=" + log),
            "check": verdicts}


def _cases():
    c = []
    # ADI BRH: the i8255x card at device 2 of the BECC's bus (source 28).
    c.append(Case("adi_brh_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-ADI_BRH-fxp0", "fxp0", [
                      "Zorvex 6.1.5 (ADI_BRH)",
                      "becc0 at mainbus0: ADI Big Endian Companion Chip, rev. >= 9",
                      "becc0: configuring PCI bus",
                      "beccbut0 at becc0: Reset button",
                      "fxp0 at pci0 dev 2 function 0",
                      "fxp0: interrupting at irq 28",
                      "fxp0: Ethernet address ",
                      "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
                  ], timeout=300, never=CARD_TIMEOUTS))
    # CP3100: the i82541GI as device 3 and the 53c875 as device 2 with a
    # disk, both on interrupt 30, the line the two share.
    c.append(Case("cp3100_image.root_on_wm0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-CP3100-wm0", "wm0", [
                      "Zorvex 6.1.5 (CP3100)",
                      "esiop0 at pci0 dev 2 function 0: Symbios Logic 53c875 (ultra-wide scsi)",
                      "esiop0: interrupting at irq 30",
                      "wm0 at pci0 dev 3 function 0: Intel i82541GI 1000BASE-T Ethernet",
                      "wm0: interrupting at irq 30",
                      "wm0: Ethernet address 02:5a:56:00:00:01",
                      "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
                      "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
                  ], timeout=300, pings=True, never=WM_TIMEOUTS + ("no mapping",),
                  prepare=a_scsi_disk))
    # TWINTAIL: ne0 with the banner and initarm's line before the
    # copyright; with a fault the card's model makes at the second frame
    # (a next-page pointer outside the ring, a ring full) the driver
    # resets and the boot goes on; with group-addressed frames at the
    # prompt, the hash filter takes only the groups whose bits it holds.
    twintail = [
        "\nZorvex/brimos (g42xxeb) booting ...",
        "initarm: Configuring system ...",
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (TWINTAIL)",
        "obio0 at pxaip0 intr 8: board 1 version 2",
        "ne0 at obio0 addr 0xe000200 intr 5",
        "ne0: Ethernet address 02:5a:56:00:00:01",
    ]
    for name, args, notice, prepare in (
            ("root_on_ne0_over_nfs_and_the_first_programs_exchange", (), [], None),
            ("root_on_ne0_over_nfs_after_a_corrupt_ring", ("--board-opt", "ne-fault=corrupt:2"),
             ["ne0: NIC memory corrupt - invalid packet length"], None),
            ("root_on_ne0_over_nfs_after_a_overflow_ring", ("--board-opt", "ne-fault=overflow:2"),
             ["ne0: warning - receiver ring buffer overrun"], None),
            ("root_on_ne0_takes_only_the_groups_its_hash_filter_holds", (), [], ne_multicast)):
        c.append(Case("g42xxeb_image." + name, "zorvex-TWINTAIL-ne0", "ne0", twintail, args=args,
                      pings=True, check=ne0_fault(notice), prepare=prepare))
    # GEMINI: the card in the third PCI slot, the ARMv4 root: the RTL8139,
    # the RTL8169 (at MTU 9000 too), the 8139C+, and the EtherLink XL
    # (a 3c905B, a 3c905C, a 3c905B found in power state D3) with its one
    # PHY at 24.
    gemini = "Zorvex/brimos (gemini) booting ..."
    c.append(Case("gemini_image.root_on_rtk0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-GEMINI-rtk0", "rtk0", [
                      gemini,
                      "rtk0 at pci0 dev 2 function 0: RealTek 8139 10/100BaseTX\n",
                      "rtk0: interrupting at ",
                      "rtk0: Ethernet address 02:5a:56:00:00:01\n",
                      "ukphy0 at rtk0 phy 7: ",
                  ], root="root_v4"))
    for name, card, phy, args, mtu in (
            ("root_on_re0_over_nfs_pings_and_the_first_programs_exchange",
             "RealTek 8169/8110 Gigabit Ethernet (rev. 0x10)", 7, (), None),
            ("root_on_re0_at_mtu_9000_answers_8972_byte_pings",
             "RealTek 8169/8110 Gigabit Ethernet (rev. 0x10)", 7, (), 9000),
            ("root_on_an_8139cplus_re0_over_nfs_pings_and_the_first_programs_exchange",
             "RealTek 8139C+ 10/100BaseTX (rev. 0x20)", 0, ("--board-opt", "nic=re,8139"), None)):
        c.append(Case("gemini_image." + name, "zorvex-GEMINI-re0", "re0", [
            gemini,
            "re0 at pci0 dev 2 function 0: %s\n" % card,
            "re0: interrupting at ",
            "re0: Ethernet address 02:5a:56:00:00:01\n",
            "ukphy0 at re0 phy %d: " % phy,
        ], root="root_v4", pings=True, args=args, mtu=mtu))
    for card, nic, name, d3 in (
            ("905b", "ex", "3c905B-TX 10/100 Ethernet (rev. 0x30)", []),
            ("905c", "ex,905c", "3c905C-TX 10/100 Ethernet with mngmt (rev. 0x78)", []),
            ("d3", "ex,d3", "3c905B-TX 10/100 Ethernet (rev. 0x30)", [
                "ex0: found in power state D3, attempting to recover.\n",
                "ex0: changed power state to D0.\n"])):
        c.append(Case("gemini_image.root_on_ex0_%s_over_nfs_pings_and_the_first_programs_exchange"
                      % card, "zorvex-GEMINI-ex0", "ex0", [
                          gemini,
                          "ex0 at pci0 dev 2 function 0: 3Com %s\n" % name,
                          *d3,
                          "ex0: interrupting at ",
                          "ex0: MAC address 02:5a:56:00:00:01\n",
                          "ukphy0 at ex0 phy 24: ",
                      ], root="root_v4", pings=True, check=one_ex_phy,
                      args=("--board-opt", "nic=" + nic)))
    # HDL-G: its i82541GI at device 2 of its own bus (pin A, source 28);
    # the board powers itself off at the halt.
    c.append(Case("hdlg_image.root_on_wm0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-HDL_G-wm0", "wm0", [
                      "Zorvex 6.1.5 (HDL_G)",
                      "wm0 at pci0 dev 2 function 0: Intel i82541GI 1000BASE-T Ethernet",
                      "wm0: interrupting at irq 28",
                      "wm0: 32-bit 33MHz PCI bus",
                      "wm0: Ethernet address 02:5a:56:00:00:01",
                      "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
                  ], timeout=300, pings=True, never=WM_TIMEOUTS,
                  end="unmounting file systems... done"))
    # Integrator: the i8255x in the slot of device 10 behind the host
    # bridge (pin A on source 14), the system bus's identity, the clock's
    # rates; no banner before the copyright.
    c.append(Case("integrator_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-INTEGRATOR-fxp0", "fxp0", [
                      "Zorvex 6.1.5 (INTEGRATOR)",
                      "ifpga0 at mainbus0: Build 36, Rev B, Manufacturer ARM Ltd, AHB, Little-endian,",
                      "ifpga0: FPGA XC4085, SYSCLK 24.00MHz",
                      "pci_configure_bus done",
                      "pci0 at ifpga0 bus 0",
                      "fxp0 at pci0 dev 10 function 0",
                      "fxp0: interrupting at pciint1",
                      "fxp0: Ethernet address ",
                      "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
                      "clock: hz=100 stathz = 100 profhz = 500",
                  ], timeout=300, never=CARD_TIMEOUTS + ("integrator-v3:",),
                  check=no_banner_before_the_copyright))
    # IQ80310: the i8255x in slot 6 of the i80312's secondary bus (pin A,
    # board source 5); the TEAMASA_NPWR's i82541GI at device 6 of the same
    # bus (board source 1).
    c.append(Case("iq80310_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-IQ80310-fxp0", "fxp0", [
                      "Zorvex 6.1.5 (IQ80310)",
                      "iopxs0 at mainbus0: i80312 Companion I/O, acting as PCI host",
                      "iopxs0: configuring Secondary PCI bus",
                      "m41trtc0 at iic0 addr 0x68: M41T00 Real-time Clock",
                      "fxp0 at pci0 dev 6 function 0",
                      "fxp0: interrupting at iq80310 irq 5",
                      "fxp0: Ethernet address ",
                      "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
                  ], timeout=300, never=CARD_TIMEOUTS))
    c.append(Case("iq80310_image.teamasa_npwr_root_on_wm0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-TEAMASA_NPWR-wm0", "wm0", [
                      "Zorvex 6.1.5 (TEAMASA_NPWR)",
                      "iopxs0 at mainbus0: i80312 Companion I/O, acting as PCI host",
                      "wm0 at pci0 dev 6 function 0: Intel i82541GI 1000BASE-T Ethernet",
                      "wm0: interrupting at iq80310 irq 1",
                      "wm0: Ethernet address 02:5a:56:00:00:01",
                      "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
                  ], timeout=300, pings=True, never=WM_TIMEOUTS))
    # IQ80321: the i8255x card in slot 6 (its class from the revision,
    # the address from its EEPROM, the PHY on its MDI register); the
    # i82541GI in the same slot (the address from its SPI EEPROM, the IGP
    # PHY on the MDIC register).
    c.append(Case("iq80321_image.root_on_fxp0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-IQ80321-fxp0", "fxp0", [
                      "Zorvex 6.1.5 (IQ80321)",
                      "fxp0 at pci0 dev 6 function 0",
                      "i82559 Ethernet",
                      "fxp0: interrupting at ",
                      "fxp0: Ethernet address ",
                      "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
                  ], timeout=300, pings=True, never=CARD_TIMEOUTS))
    c.append(Case("iq80321_image.root_on_wm0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-IQ80321-wm0", "wm0", [
                      "Zorvex 6.1.5 (IQ80321)",
                      "wm0 at pci0 dev 6 function 0: Intel i82541GI 1000BASE-T Ethernet",
                      "wm0: interrupting at ",
                      "wm0: Ethernet address 02:5a:56:00:00:01",
                      "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
                  ], timeout=300, pings=True, never=WM_TIMEOUTS, args=("--net-card", "wm")))
    # IXM1200: the RTL8139 in PCI slot 3, the ARMv4 root; the image rooted
    # on rtk0 and the one that asks for its root.
    ixm = ["rtk0 at pci0 dev 3 function 0: RealTek 8139 10/100BaseTX\n",
           "rtk0: Ethernet address 02:5a:56:00:00:01\n",
           "ukphy0 at rtk0 phy 7: "]
    c.append(Case("ixm1200_image.root_on_rtk0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-IXM1200-rtk0", "rtk0", ixm, root="root_v4"))
    c.append(Case("ixm1200_image.the_root_question_answered_with_rtk0_roots_over_nfs",
                  "zorvex-IXM1200", "rtk0", ixm, root="root_v4", asks=True))
    # MINI2440: the DM9000 on the external interrupts' bus with the
    # address from the boot loader's block; a VLAN-tagged frame of 1522
    # bytes drained, counted and dropped, the pings after it answered.
    c.append(Case("mini2440_image.root_on_dme0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-MINI2440-dme0", "dme0", [
                      "Zorvex 6.1.5 (MINI2440)",
                      "dme0 at ssextio0 addr 0x20000300 intr 7\n",
                      "dme0: Ethernet address 02:5a:56:00:00:01\n",
                  ], pings=True, long_frame=("02:5a:56:00:00:01", [
                      "Got frame of length: 1522\n",
                      "ETHER_MAX_LEN is: 1518\n",
                  ])))
    # TISDP2420: the SMC91C96 behind the memory controller's chip select
    # 1, the station address the chip loaded; the image rooted on sm0 and
    # the one that asks.
    sdp = ["Zorvex 6.1.5 (TISDP2420)",
           "gpmc0: CS#1 valid, addr 0x08000000, size  16MB\n",
           "sm0 at gpmc0 addr 0x08000300 intr 188\n",
           "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n",
           "sm0: MAC address 00:0e:99:24:20:01, default media UTP\n"]
    c.append(Case("sdp24xx_image.root_on_sm0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-TISDP2420-sm0", "sm0", sdp, host=".", pings=True))
    c.append(Case("sdp24xx_image.the_root_question_answered_with_sm0_roots_over_nfs",
                  "zorvex-TISDP2420", "sm0", sdp, host=".", pings=True, asks=True))
    # SheevaPlug: no board line before the copyright; the Kirkwood's
    # identification and clocks (an 88F6281 strapped for 800 and 200 MHz,
    # TCLK 200 MHz), the console UART on main source 33, the Ethernet
    # port on 11, the units the loader powered down, the real-time clock.
    c.append(Case("sheevaplug_image.root_on_mvgbe0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-SHEEVAPLUG", "mvgbe0", [
                      "Copyright (c) 2026 The Zorvex Project.",
                      "Zorvex 6.1.5 (SHEEVAPLUG)",
                      "cpu0 at mainbus0: Sheeva 88SV131",
                      "mvsoc0 at mainbus0: Marvell MV88F6281 Rev. A0  Kirkwood\n",
                      "mvsoc0: CPU Clock 800.000 MHz  SysClock 200.000 MHz  TClock 200.000 MHz\n",
                      "mvsoctmr0 at mvsoc0 unit 0 offset 0x20300-0x203ff: Marvell SoC Timer\n",
                      "com0 at mvsoc0 unit 0 offset 0x12000-0x1201f irq 33",
                      "com0: console",
                      "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: "
                      "Marvell Gigabit Ethernet Controller\n",
                      "mvgbe0 at mvgbec0 port 0 irq 11\n",
                      "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
                      "mvsoc0: mvgbec1 clock disabled\n",
                      "mvsoc0: mvsata0 clock disabled\n",
                      "mvsdio0 at mvsoc0 unit 0 offset 0x90000-0x9ffff irq 28: "
                      "Marvell Secure Digital Input/Output Interface\n",
                      "mvsocrtc0 at mvsoc0 unit 0 offset 0x10300-0x10317 irq 53: "
                      "Marvell SoC Real Time Clock\n",
                  ], check=no_line_before_the_copyright))
    # SMDK2410: the CS8900 on the external interrupts' bus, the model's
    # revision letter and the board's fixed address.
    c.append(Case("smdk2410_image.root_on_cs0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-SMDK2410-cs0", "cs0", [
                      "Zorvex 6.1.5 (SMDK2410)",
                      "ssextio0 at ssio0\n",
                      "cs0 at ssextio0 addr 0x18000000 intr 9\n",
                      "cs0: CS8900 rev. K, address 00:0a:b1:00:01:ff, media UTP\n",
                  ], pings=True))
    # SMDK2800: the bridge's second slot: the SiS 900 (revision 0x91, the
    # one that asks for its EEPROM), the DP83815 (its address a bit stream
    # across four EEPROM words, its PHY inside the chip), and the DP83820
    # on its ten-bit interface at an MTU of 9000.
    for name, args, card, phy in (
            ("root_on_sip0_over_nfs_pings_and_the_first_programs_exchange", (),
             "SiS 900 10/100 Ethernet, rev 0x91", 1),
            ("root_on_a_dp83815_sip0_over_nfs_pings_and_the_first_programs_exchange",
             ("--board-opt", "nic=dp83815"), "NatSemi DP83815 10/100 Ethernet, rev 00", 0)):
        c.append(Case("smdk2800_image." + name, "zorvex-SMDK2800-sip0", "sip0", [
            "sip0 at pci0 dev 2 function 0: %s\n" % card,
            "sip0: interrupting at pciint\n",
            "sip0: Ethernet address 02:5a:56:00:00:01\n",
            "ukphy0 at sip0 phy %d: " % phy,
        ], args=args, pings=True))
    c.append(Case("smdk2800_image.root_on_gsip0_at_mtu_9000_answers_8972_byte_pings",
                  "zorvex-SMDK2800_GSIP-gsip0", "gsip0", [
                      "gsip0 at pci0 dev 2 function 0: NatSemi DP83820 Gigabit Ethernet, rev 00\n",
                      "gsip0: interrupting at pciint\n",
                      "gsip0: Ethernet address 02:5a:56:00:00:01\n",
                      "gsip0: using ten-bit interface\n",
                      "ukphy0 at gsip0 phy 0: ",
                  ], pings=True, mtu=9000))
    # TS7200: the SoC's Ethernet MAC with the boot loader's address from
    # the filter, and its PHY.
    c.append(Case("ts7200_image.root_on_epe0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-TS7200-epe0", "epe0", [
                      "Zorvex 6.1.5 (TS7200)",
                      "epe0 at epsoc0 addr 0x80010000-0x8001ffff intr 39\n",
                      "epe0: MAC address 00:d0:69:00:72:00\n",
                      "ukphy0 at epe0 phy 1: ",
                  ], pings=True))
    # VOZAVEZ on an Ethernet expansion board: the SMSC 91C111 on the
    # expansion bus with its interrupt on GPIO 36 (on a PXA270 module
    # GPIO 99, a pin of the fourth bank), and the LAN9118 on chip select 1
    # of a PXA270 module. The model's serial number 00a1b2c3 d4e5f607
    # makes the station address: byte 0 from bits 15:8 of the high word
    # with the low two cleared, locally administered; the last byte bits
    # 7:6 of the low word, 0x10 and the unit. DHCP picks .60 by it.
    voz = ["\nZorvex/brimos (vozavez) booting ...",
           "system serial: 0x00a1b2c3d4e5f607",
           "Copyright (c) 2026 The Zorvex Project."]
    etherstix = ("--bootargs", "expansion=etherstix")
    for name, cpu in (("root_on_sm0_over_nfs_and_the_first_programs_exchange", "PXA250"),
                      ("root_on_sm0_of_a_pxa270_over_nfs", "PXA270")):
        c.append(Case("vozavez_image." + name, "zorvex-VOZAVEZ-sm0", "sm0", voz + [
            "Zorvex 6.1.5 (VOZAVEZ)",
            "kernel is configured for PXA250 and PXA270, cpu type is " + cpu,
            "gxio0 at pxaip0",
            "sm0 at gxio0 addr 0x4000300 gpirq %d" % (99 if cpu == "PXA270" else 36),
            "sm0: MAC address b2:c3:d4:e5:f6:10",
        ], pings=True, host=".60",
            args=etherstix + (("--board-opt", "cpu=pxa270") if cpu == "PXA270" else ())))
    # A lost edge on pin 99 shows as the transmit watchdog.
    c.append(Case("vozavez_image.root_on_smsh0_over_nfs_and_the_first_programs_exchange",
                  "zorvex-VOZAVEZ-smsh0", "smsh0", voz + [
                      "kernel is configured for PXA250 and PXA270, cpu type is PXA270",
                      "gxio0 at pxaip0",
                      "smsh0 at gxio0 addr 0x4000300 gpirq 99: SMSC LAN9118 Rev 1",
                      "smsh0: MAC address b2:c3:d4:e5:f6:10",
                  ], pings=True, host=".60", args=etherstix, never=("smsh0: watchdog timeout",)))
    return c


CASES = {case.name: case for case in _cases()}


def disagreements(images):
    """Where a row and its image's declared facts differ. IMAGES: the
    lines of the build's images.txt (image, description, userland, root,
    the answer to its root question, machine options, ...). A row may add
    options of its own; it may not leave out the image's."""
    facts = {}
    for line in images:
        f = line.rstrip("\n").split("\t")
        if len(f) >= 6:
            facts[f[0]] = f
    bad = []
    for case in CASES.values():
        f = facts.get(case.image)
        if f is None:
            bad.append("%s: %s is not an image of the build" % (case.name, case.image))
            continue
        userland, root, answer, options = f[2], f[3], f[4], f[5]
        if (case.root == "root_v4") != (userland == "armv4"):
            bad.append("%s: root %s for a %s userland" % (case.name, case.root, userland))
        if case.asks != (answer != "-"):
            bad.append("%s: the image %s its root" % (case.name, "asks for" if answer != "-"
                                                     else "does not ask for"))
        if not case.asks and root != "nfs":
            bad.append("%s: the image roots on %s, not over NFS" % (case.name, root))
        words = [] if options == "-" else options.split()
        env = [w for w in words if re.match(r"[A-Z_][A-Z0-9_]*=", w)]
        for w in env:
            name, value = w.split("=", 1)
            if case.env.get(name) != value:
                bad.append("%s: the image's %s missing" % (case.name, w))
        args = [w for w in words if w not in env]
        if args and not any(tuple(case.args[i:i + len(args)]) == tuple(args)
                            for i in range(len(case.args))):
            bad.append("%s: the image's options %s missing" % (case.name, " ".join(args)))
    return bad


def main():
    if sys.argv[1:] == ["--list"]:
        for case in CASES.values():
            print(case.name, case.image, case.root)
        return
    if sys.argv[1:2] == ["--check"]:
        with open(os.path.join(sys.argv[2], "images.txt")) as f:
            bad = disagreements(f.readlines())
        for b in bad:
            print(b)
        sys.exit(1 if bad else 0)
    src, build, name = sys.argv[1:4]
    netboot.run(src, build, CASES[name])


if __name__ == "__main__":
    main()
