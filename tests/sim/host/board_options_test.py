#!/usr/bin/env python3
"""A board's named options: --help lists those of the image's board (and
the image's own defaults) after a generic text that names no board; a name
the board does not declare, or one without a value, ends the image before
boot with one line and status 2; an image built for one card boots with it
without any option, and the command line wins over the image's default.

usage: board_options_test.py GEMINI_IMAGE GEMINI_RE0_IMAGE DE2120_IMAGE
"""
import subprocess
import sys

BOARDS = ["ADI_BRH", "CP3100", "DE2120", "GEMINI", "HDL_G", "INTEGRATOR", "IQ80310",
          "IQ80321", "IXM1200", "MINI2440", "RPI", "SHEEVAPLUG", "SMDK2410", "SMDK2800",
          "SDP2420", "TEAMASA_NPWR", "TS7200", "TWINTAIL", "VOZAVEZ", "ZT100"]


def run(*args, stdin=b""):
    r = subprocess.run(list(args), input=stdin, capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def main():
    gemini, re0, de2120 = sys.argv[1:4]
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
    _, out, _ = run(de2120, "--help")
    if "options of the DE2120 board: none" not in out:
        failures.append("DE2120 --help does not say it has no options")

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

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
