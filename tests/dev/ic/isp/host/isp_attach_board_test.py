#!/usr/bin/env python3
"""The ISP chip's attachment, reset and download on the booted IQ80321
(zorvex-IQ80321-sd0), one boot per case: a 12160 downloads its firmware,
takes its NVRAM's settings (offset 10, what sd0 then reports) and roots on
sd0 with a bus per channel; without an NVRAM, or with a bad sum, the
defaults (offset 12) stand; a 1020-product chip (a 1040 by its
configuration register) runs on one bus with its offset capped at 8; a
chip without a memory window runs through its I/O window; a register that
reads back wrong and a download whose checksum fails stop the attach with
their messages, and so does a soft reset that never ends, after a register
dump that fits the chip's kind; a 2100, a 2200 and a 2312 find the disk on their loop and
root on it, and so do a 2300, a 6312, a 2322, a 6322, a 2422, a 2432 and
a 2532; a 24xx whose firmware start leaves 0xdead behind gets no bus; a
command a 2422 holds is aborted by entry and the boot goes on; a 2422
behind a switch finds the disk through the name server, logs into it and
roots on it, and asks the name server again when the chip says its list
changed for a channel the driver has. A loop scan
that asks every handle prints no failure for the handles no port holds.

    isp_attach_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../../tools"))
from rootdisk import wd0a_disk  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
ROOT = ["sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"]


def sync(off):
    return ["sd0 at scsibus0 target 0 lun 0: <",
            "sd0: sync (25.00ns offset %d), 16-bit (80.000MB/s) transfers, tagged queueing" % off,
            "root on sd0a"]


CASES = [
    ("isp", ["isp0 at pci0 dev 6 function 0: QLogic Dual Channel Ultra-3 Wide SCSI HBA",
             "isp0: interrupting at irq ",
             "scsibus0 at isp0 channel 0: 16 targets, 8 luns per target",
             "scsibus1 at isp0 channel 1: 16 targets, 8 luns per target"] + sync(10),
     ["Mode", "NVRAM"]),
    ("isp,nonvram", ["isp0: invalid NVRAM header"] + sync(12), []),
    ("isp,badnvsum", ["isp0: invalid NVRAM checksum"] + sync(12), []),
    ("isp,product=0x1020", ["isp0 at pci0 dev 6 function 0: QLogic 1020 Fast Wide SCSI HBA",
                            "scsibus0 at isp0: 16 targets, 8 luns per target"] + sync(8),
     ["scsibus1"]),
    ("isp,iobar", ["isp0 at pci0 dev 6 function 0: QLogic Dual Channel Ultra-3 Wide SCSI HBA"]
     + ROOT, []),
    ("isp,badecho", ["isp0: Register Test Failed (0xdead 0xbeef 0xfeff 0x1111 0xa5a5)"],
     ["scsibus0 at isp0"]),
    ("isp,badsum", ["isp0: Downloaded RISC Code Checksum Failure"],
     ["scsibus0 at isp0"]),
    # A soft reset that never ends dumps the registers the chip's kind
    # has: a parallel chip its DMA and SXP blocks, a loop chip none.
    ("isp,stuckreset", ["isp0: chip reset timed out", "    biu_conf1=", "    cdma_conf=",
                        "    ddma_conf=", "    sxp_int=", "    mbox regs: ",
                        "    PCI Status Command/Status="], ["scsibus0 at isp0"]),
    ("isp,product=0x2200,stuckreset", ["isp0: chip reset timed out", "    biu_csr=",
                                       "    mbox regs: "],
     ["cdma_conf", "sxp_int", "biu_conf1", "scsibus0 at isp0"]),
    # A 2100's status, semaphore, mailbox 0 and response-in registers read
    # torn once after each change: only reads taken twice find the disk.
    ("isp,product=0x2100", ["isp0 at pci0 dev 6 function 0: QLogic FC-AL HBA",
                            "scsibus0 at isp0: 512 targets, 8 luns per target",
                            "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "isp not at init state", "Unknown Async", "Unstable"]),
] + [
    # Up to revision 2 the 2100 gets a cache-line size of 1 (the model
    # tells it on standard error), later ones 16.
    ("isp,product=0x2100,rev=%d" % rev, ["root on sd0a"], [], "isp: cache line size %d" % size)
    for rev, size in [(2, 1), (3, 16)]
] + [
    # A 2200 on a private loop: the disk is loop id 2, numbered target 0 by
    # the loop scan, and the root file system is read from it.
    ("isp,product=0x2200", ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and Fabric HBA",
                            "isp0: interrupting at irq ",
                            "scsibus0 at isp0: 512 targets, 8 luns per target",
                            "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "isp not at init state"]),
    # A 2312 says why it interrupted in its own status register and keeps
    # its queue indices in the bus interface; the one-port 2300 and 6312
    # are the same chip kind with their own line.
] + [
    ("isp,product=" + product,
     ["isp0 at pci0 dev 6 function 0: QLogic " + line + "FC-AL and 2Gbps Fabric HBA",
      "scsibus0 at isp0: 512 targets, 8 luns per target",
      "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "isp not at init state", "GET PORT DATABASE"])
    for product, line in [("0x2312", "Dual Port "), ("0x2300", ""), ("0x6312", "")]
] + [
    # The 2322 and 6322 start their resident firmware only when told
    # nothing was loaded.
    ("isp,product=" + product,
     ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and 2Gbps Fabric PCI-E HBA",
      "scsibus0 at isp0: 512 targets, 8 luns per target",
      "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "isp not at init state", "GET PORT DATABASE"])
    for product in ["0x2322", "0x6322"]
] + [
    # The 24xx and 25xx: a 32-bit bus interface, their resident firmware
    # started through mailboxes 1-3, their settings from flash.
    ("isp,product=" + product,
     ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and " + line,
      "scsibus0 at isp0: 512 targets, 8 luns per target",
      "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "isp not at init state", "NVRAM", "unknown offset", "bad offset",
      "BLOCK", "unknown interrupt", "didn't *really* start", "GET PORT DATABASE"])
    for product, line in [("0x2422", "4Gbps Fabric PCI-X HBA"), ("0x2432", "4Gbps Fabric PCI-E HBA"),
                          ("0x2532", "8Gbps Fabric PCI-E HBA")]
] + [
    # A start that leaves 0xdead behind never ran: no bus.
    ("isp,product=0x2422,deadstart", ["isp0: f/w didn't *really* start"], ["scsibus0 at isp0"]),
    # Blank flash reads all ones; a bad sum is refused; both tries fail
    # and the built-in names serve.
    ("isp,product=0x2422,nonvram", ["isp0: invalid NVRAM header (ff ff ff)",
                                    "isp0: invalid NVRAM header (ff ff ff)", "root on sd0a"], []),
    # A command the 24xx holds is aborted by an abort entry for its port
    # once its time is up, and the boot goes on.
    ("isp,product=0x2422,hangat=6", ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and 4Gbps",
                                     "isp0: Chan 0 Abort Cmd for N-Port 0x0002 @ Port 0x0000e4",
                                     "root on sd0a"],
     ["abort returned", "trying to aborttarget", "no longer valid"],
     "isp: holding command 6", "isp: held commands aborted 1"),
    # Behind a switch the name server lists the disk and our own port;
    # the disk is logged in at a handle of the driver's and roots the
    # system, with and without firmware that takes several ids.
] + [
    (spec, ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and 4Gbps",
            "scsibus0 at isp0: 512 targets, 8 luns per target",
            "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["sd1 at", "not ready", "GET PORT DATABASE", "changed (", "CT Passthrough returned",
      "cannot log into SNS", "Login", "login"],
     "isp: name server lists 2 ports", "isp: fabric logins 1")
    for spec in ["isp,product=0x2422,fabric", "isp,product=0x2422,fabric,multiid"]
] + [
    # A name-server change sends the driver back to the name server; with
    # several ids only when it names a channel the driver has (mailbox 3),
    # without them whatever it names.
    (spec, ["isp0 at pci0 dev 6 function 0: QLogic FC-AL and 4Gbps"] + want + ["root on sd0a"],
     never, "isp: name server change told to channel %d" % chan, *model)
    for spec, chan, want, never, model in [
        ("isp,product=0x2422,fabric,multiid,nschange=6", 0, [], ["bogus channel"],
         ["isp: name server asked again after the change"]),
        ("isp,product=0x2422,fabric,multiid,nschange=6,nschan=3", 3,
         ["isp0: bogus channel 3 for ASYNC_CHANGE_NOTIFY at line "], [],
         ["!isp: name server asked again"]),
        ("isp,product=0x2422,fabric,nschange=6,nschan=3", 3, [], ["bogus channel"],
         ["isp: name server asked again after the change"])]
] + [
    ("isp,product=0x2432,badnvsum", ["isp0: invalid NVRAM checksum", "isp0: invalid NVRAM checksum",
                                     "root on sd0a"], []),
] + [
    # Without NVRAM it is read twice, and the built-in names serve.
    ("isp,product=0x2200,nonvram", ["isp0: invalid NVRAM header", "isp0: invalid NVRAM header",
                                    "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"], []),
]
failures = []


def expect(out, want, case):
    lines = out.split("\n")
    at = 0
    for w in want:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w) or
               (w.startswith("vendor") and w in lines[i])]
        if not hit:
            failures.append("%s: missing after line %d: %r\n%s" % (case, at, w, out[-3000:]))
            return
        at = hit[0] + 1


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    for spec, want, never, *model in CASES:
        # A held command ends only after its time-out (a minute for a read).
        # A name-server change may wait out the worker's five seconds of
        # settling after the link came up.
        quiet = "90" if "hangat=" in spec else "12" if "nschange=" in spec else "3"
        p = subprocess.run([image, "--quiet-end", quiet, "--scsi-adapter", spec,
                            "--scsi", disk0],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        expect(out, want, spec)
        err = p.stderr.decode(errors="replace")
        for line in model:
            if line.startswith("!"):
                if line[1:] in err:
                    failures.append("%s: model said %r" % (spec, line[1:]))
                continue
            # The last of the model's lines of this kind counts.
            said = [l for l in err.split("\n") if l.startswith(line.rsplit(" ", 1)[0] + " ")]
            if not said or said[-1] != line:
                failures.append("%s: model said %r, not %r" % (spec, said, line))
        for n in never:
            if n in out:
                failures.append("%s: %r printed\n%s" % (spec, n, out[-3000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
