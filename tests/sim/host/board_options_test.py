#!/usr/bin/env python3
"""A board's named options: --help lists those of the image's board (and
the image's own defaults) after a generic text that names no board; a name
the board does not declare, or one without a value, ends the image before
boot with one line and status 2; an image built for one card boots with it
without any option, and the command line wins over the image's default.
Each board's settings are its declared options: the table's images list
theirs, and their own defaults, and refuse another board's; a value is
taken whole, ";" and all, for the board to read.

usage: board_options_test.py GEMINI_IMAGE GEMINI_RE0_IMAGE DE2120_IMAGE ZT100_IMAGE
                             [IMAGE_NAME=PATH]...
"""
import subprocess
import sys

BOARDS = ["ADI_BRH", "CP3100", "DE2120", "GEMINI", "HDL_G", "INTEGRATOR", "IQ80310",
          "IQ80321", "IXM1200", "MINI2440", "RPI", "SHEEVAPLUG", "SMDK2410", "SMDK2800",
          "SDP2420", "TEAMASA_NPWR", "TS7200", "TWINTAIL", "VOZAVEZ", "ZT100"]


def run(*args, stdin=b""):
    r = subprocess.run(list(args), input=stdin, capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


# (image, what its --help lists, its own defaults or None, another
# board's option it refuses)
TABLE = [
    ("zorvex-RPI", ["firmware=", "fb-dump=", "otg-pad=", "pl011-trace="], None, "nic=re"),
    ("zorvex-INTEGRATOR", ["core=", "sdram=", "pl011-trace="], None, "fb-dump=x"),
    ("zorvex-IXM1200", ["ccf="], None, "core=nommu"),
    ("zorvex-MINI2440", ["rootdev=", "(default ld 0 4)", "pen=", "i2s-wav=", "uart-trace="],
     None, "ccf=0"),
    ("zorvex-SMDK2410", ["keys=", "leds=", "lcd-dump=", "spi-trace="], None, "pen=-,1"),
    ("zorvex-SMDK2800", ["nic=", "tap=", "progress=", "switches="], None, "keys=00"),
    ("zorvex-SMDK2800_GSIP", ["nic="], "nic=dp83820", "leds=x"),
    ("zorvex-TS7200", ["pld=", "rtc=", "eth10="], None, "sd=sdio"),
    ("zorvex-TWINTAIL", ["pccard=", "pccard-events=", "sd-pull=", "ray-tap=", "tropic-log="],
     None, "cpu=pxa270"),
    ("zorvex-VOZAVEZ", ["cpu=", "serial=", "pccard=", "cnw-log=", "acu-wav="], None, "dip=1"),
    ("zorvex-VOZAVEZ-smsh0", ["ether="], "cpu=pxa270;ether=lan9118", "dip=1"),
    ("zorvex-HDL_G-wd0a", ["ehci-bios=", "ehci-ncc=", "ohci-decode="], None, "ide=hpt370"),
    ("zorvex-IQ80321", ["ide=", "siop-trace="], None, "ehci-ncc=0"),
    ("zorvex-SHEEVAPLUG", ["sd=", "sd-trace="], None, "twsi=held-low"),
    ("zorvex-DE2120", ["rtc=", "twsi="], None, "sd=bt"),
]


def table(images, failures):
    for name, listed, defaults, foreign in TABLE:
        image = images.get(name)
        if image is None:
            failures.append("%s: not given" % name)
            continue
        _, out, _ = run(image, "--help")
        board = out.partition("options of the ")[2]
        for want in listed:
            if want not in board:
                failures.append("%s --help lacks %r" % (name, want))
        given = "this image's defaults: %s\n" % defaults if defaults else "this image's defaults"
        if (given in board) != (defaults is not None):
            failures.append("%s --help: defaults not %r:\n%s" % (name, defaults, board))
        status, out, err = run(image, "--board-opt", foreign)
        if status != 2 or 'has no option "%s"' % foreign.split("=")[0] not in err or out:
            failures.append("%s took %s: status %d, %r" % (name, foreign, status, err))
    # The value whole, ";" and all: the board reads the events and stops at
    # the first it cannot take.
    if "zorvex-TWINTAIL" in images:
        status, out, err = run(images["zorvex-TWINTAIL"], "--board-opt",
                               "pccard-events=5:bogus:0;7:remove:1")
        if status == 0 or "pccard-events: 5:bogus:0\n" not in err:
            failures.append("TWINTAIL pccard-events: status %d, %r" % (status, err))


def main():
    gemini, re0, de2120, zt100 = sys.argv[1:5]
    images = dict(a.split("=", 1) for a in sys.argv[5:])
    failures = []

    status, out, _ = run(gemini, "--help")
    generic, _, board = out.partition("options of the GEMINI board")
    if status != 0 or not board:
        failures.append("GEMINI --help: status %d, no board options:\n%s" % (status, out))
    # The usage line shows the image's own path.
    generic = generic.partition("\n")[2]
    for name in BOARDS:
        if name in generic:
            failures.append("--help's generic text names the board %s" % name)
    for want in ["  nic=", "  rmcr=", "(default rtk)"]:
        if want not in board:
            failures.append("GEMINI --help lacks %r" % want)
    if "this image's defaults" in board:
        failures.append("the plain GEMINI image claims defaults")
    _, out, _ = run(re0, "--help")
    if "this image's defaults: nic=re" not in out:
        failures.append("zorvex-GEMINI-re0 --help does not show its nic=re")
    _, out, _ = run(zt100, "--help")
    if "options of the ZT100 board: none" not in out:
        failures.append("ZT100 --help does not say it has no options")

    for bad in (["--board-opt", "bogus=1"], ["--board-opt", "nic"], ["--board-opt", "a=1;b=2"]):
        status, out, err = run(gemini, *bad)
        if status != 2 or len(err.strip().splitlines()) != 1 or out:
            failures.append("%s: status %d, stderr %r" % (" ".join(bad), status, err))
    status, _, err = run(de2120, "--board-opt", "nic=re")
    if status != 2 or 'no option "nic"' not in err:
        failures.append("DE2120 took GEMINI's nic option: status %d, %r" % (status, err))

    cases = [
        ([], "re0 at pci0 dev 2 function 0: RealTek 8169", "ex0 at"),
        (["--board-opt", "nic=ex"], "ex0 at pci0 dev 2 function 0: 3Com", "re0 at"),
    ]
    for args, want, unwanted in cases:
        status, out, err = run(re0, "--quiet-end", "2", *args, stdin=b"\n")
        if want not in out or unwanted in out:
            failures.append("zorvex-GEMINI-re0 %s: want %r, not %r; status %d\n%s\n%s"
                            % (" ".join(args), want, unwanted, status, out[-1500:], err))

    table(images, failures)

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
