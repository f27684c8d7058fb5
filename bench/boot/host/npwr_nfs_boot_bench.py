#!/usr/bin/env python3
"""Power-on to the first program with the root over NFS on the
TEAMASA_NPWR (zorvex-TEAMASA_NPWR-wm0, its i82541GI) against the DE2120
(zorvex-DE2120-mvgbe0), both from the build's root directory through the
peers tools/netboot.py starts in a namespace of its own, in wall seconds
and in the boards' own virtual seconds, the medians of three boots each
in this run. Needs root; skipped otherwise.

    npwr_nfs_boot_bench.py SOURCE ROOT NPWR_IMAGE DE2120_IMAGE
"""

import importlib.util
import os
import sys
import tempfile

SRC, ROOT, NPWR, DE2120 = sys.argv[1:5]
loader = importlib.util.spec_from_file_location("netboot", os.path.join(SRC, "tools", "netboot.py"))
nb = importlib.util.module_from_spec(loader)
loader.loader.exec_module(nb)
sys.path.insert(0, os.path.join(SRC, "bench"))
import benchlib  # noqa: E402


def boot(image):
    return benchlib.to_first_program([image, "--tap", nb.link.tap_for_board(nb.TAP),
                                      "--realtime"])


def inside():
    tmp = tempfile.mkdtemp(prefix="npwrbootbench.")
    procs = []
    try:
        nb.link_up()
        procs = nb.start_nfs(os.path.abspath(ROOT), tmp)
        procs.append(nb.start_dhcp(tmp, os.path.abspath(ROOT)))
        npwr = benchlib.repeated(3, boot(NPWR), "teamasa_npwr nfs boot")
        de2120 = benchlib.repeated(3, boot(DE2120), "de2120 nfs boot")
    finally:
        nb.stop(procs)
        nb.link_down()
        nb.remove_scratch(tmp)
    for i, clock in enumerate(("wall", "virtual")):
        benchlib.line("TEAMASA_NPWR power-on to the first program over NFS on wm0 (%s)" % clock,
                      npwr[i], "zorvex-DE2120-mvgbe0", de2120[i], "s", lower=True,
                      unlike="another board's devices and probes on the same root",
                      phases=[("ours " + clock, npwr[i]),
                              ("zorvex-DE2120-mvgbe0 " + clock, de2120[i])])
    return 0


def main():
    if os.environ.get("NPWR_BOOT_BENCH_INSIDE") == "1":
        sys.exit(inside())
    if os.geteuid() != 0 or nb.missing_tool() is not None or not os.path.exists("/dev/net/tun"):
        benchlib.skipped("boot_teamasa_npwr", "needs root, /dev/net/tun and the peers of tools/deps.sh")
        return
    nb.prepare_root(os.path.abspath(ROOT))
    sys.exit(nb.enter_namespace(__file__, sys.argv[1:], "NPWR_BOOT_BENCH_INSIDE"))


if __name__ == "__main__":
    main()
