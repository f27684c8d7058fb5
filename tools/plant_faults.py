#!/usr/bin/env python3
"""Plants single-point faults in a round's code, one at a time, and runs the
tests that cover each one: the share of faults the tests catch.

    plant_faults.py --round before|last|newest --count N [--seed S] [--shard i/n]
                    [--results FILE] [--build DIR]
    plant_faults.py --report FILE...
    plant_faults.py --list --round R --count N [--seed S]   (the draw only)
    [--within PATTERN...]  draw only from files the patterns name
    [--limit SECONDS]      each test's time limit (600)
    [--jobs N] [--ctest-jobs N]       ninja's jobs, ctest's parallel tests (5, 5)
    [--targets T...] [--tests REGEX]  build only these, run only these tests

A fault changes one line: a comparison moved by one (< and <=, > and >=),
== made !=, an integer constant moved by one, a "+ 1" or "- 1" dropped, &&
made ||, a guard's return or goto taken out, or a member name on a line
that names two members of one record swapped for the other. Comments,
strings, preprocessor lines, assertions and message lines are never
touched: a fault there says nothing about the tests.

A fault that does not compile, or compiles to the same code, is not
counted; the next draw takes its place. A fault is caught when any test of
its folder fails or runs out of time.

Without --seed the seed is drawn from the system's random source when the
run starts and printed first, so a draw is one nobody has seen while the
tests were written; the same --seed repeats it (and resumes its shard).
"""

import argparse
import fnmatch
import hashlib
import json
import os
import random
import re
import shlex
import signal
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def tests(names):
    """The ctest regex of the test name prefixes (the part before the dot)."""
    return r"^(%s)\." % "|".join(names.split())


SUITE = re.compile(r"^\s*(?:KTEST|TEST|TEST_F|TEST_P)\(\s*([A-Za-z_]\w*)\s*,", re.M)
ADD_TEST = re.compile(r"add_test\(\s*NAME\s+([A-Za-z_]\w*)\.")


def mirror(*dirs):
    """The ctest regex of every test whose code lives under these folders of
    tests/: the suites its test files declare and the names its fragments
    add (the whole-process runs of kernel-test programs aside)."""
    names = set()
    for d in dirs:
        for dirpath, _dirs, files in os.walk(os.path.join(ROOT, "tests", d)):
            for f in files:
                if not f.endswith((".cc", ".cmake")):
                    continue
                with open(os.path.join(dirpath, f), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                names.update((SUITE if f.endswith(".cc") else ADD_TEST).findall(text))
    return tests(" ".join(sorted(names)))


# Each round: (folder, source patterns, its tests). A pattern ending in "/"
# takes every .cc below it; the others are globs on the path from the top of
# the tree. A file belongs to the folder whose matching pattern is the
# longest over both rounds, so a file named outright wins over the folder
# around it. The tests are those of the mirrored folder under tests/.
UVM = "ubc uvm_amap uvm_aobj uvm_boot uvm_device uvm_fault uvm_io uvm_km uvm_loan uvm_map " \
      "uvm_meter uvm_mmap_arm uvm_mmap_file uvm_mmap_prog uvm_page uvm_pager uvm_physseg " \
      "uvm_small uvm_space uvm_sysctl"
ROUNDS = {
    "before": [
        ("uvm", ["uvm/"], tests(UVM)),
        ("uvm ubc", ["uvm/uvm_bio.cc"], tests("ubc genfs_io uvm_mmap_file")),
        ("arch/arm pmap", ["arch/arm/arm32/pmap*.cc"],
         tests("pmap_boot pmap_space vmapbuf arm_uaccess uvm_fault uvm_map")),
        ("arch/arm trap", ["arch/arm/arm32/fault.cc", "arch/arm/arm32/exception.cc",
                           "arch/arm/arm32/ast.cc", "arch/arm/arm32/sig_machdep.cc",
                           "arch/arm/arm32/process_machdep.cc", "arch/arm/arm32/undefined.cc",
                           "arch/arm/arm32/syscall.cc", "arch/arm/arm32/sys_machdep.cc",
                           "arch/arm/arm32/vm_machdep.cc"],
         tests("arm_trap arm_trap_fatal arm_trap_unit arm_trap_vm arm_uaccess sig_arm")),
        ("kern processes", ["kern/kern_proc.cc", "kern/kern_fork.cc", "kern/kern_exit.cc",
                            "kern/kern_lwp.cc", "kern/kern_prot.cc", "kern/kern_resource.cc",
                            "kern/kern_auth.cc", "kern/sys_lwp.cc", "kern/sys_process.cc"],
         tests("fork fork_vm kauth proc prot resource secmodel exit lwp proc_arm")),
        ("kern autoconf", ["kern/subr_autoconf*.cc", "kern/subr_device.cc", "kern/kern_pmf.cc",
                           "kern/kern_drvctl*.cc", "kern/subr_userconf.cc", "kern/kern_hook.cc",
                           "kern/subr_devsw.cc"],
         tests("autoconf autoconf_sysctl de2120_tables defer devsw drvctl drvctl_file hooks "
               "pmf userconf")),
        ("kern time", ["kern/kern_time*.cc", "kern/kern_tc.cc", "kern/kern_clock.cc",
                       "kern/kern_ntptime.cc", "kern/subr_time.cc", "dev/clock_subr.cc",
                       "dev/clockctl.cc"],
         tests("ratecheck time_arm time_calendar time_clockctl time_ntp time_sysctl time_tc "
               "time_timer")),
        ("kern signals", ["kern/kern_sig.cc", "kern/sys_sig.cc"],
         tests("sig sig_arm sig_board proc_arm exit")),
        ("kern exec", ["kern/kern_exec.cc", "kern/exec_*.cc"],
         tests("exec exec_vfs sig_arm")),
        ("kern descriptors", ["kern/kern_descrip.cc", "kern/sys_descrip.cc",
                              "kern/sys_generic.cc"],
         tests("vfs_descrip vfs_io proc_arm")),
        ("kern vfs", ["kern/vfs_*.cc"],
         tests("dirhash vfs_arm vfs_board vfs_descrip vfs_io vfs_lookup vfs_lookup_ident "
               "vfs_mount vfs_revoke vfs_shutdown vfs_vnode")),
        ("kern buffers", ["kern/vfs_bio*.cc", "kern/vfs_subr_buf.cc", "kern/vfs_trans.cc"],
         tests("bio bufvp fstrans")),
        ("fs/tmpfs", ["fs/tmpfs/"],
         tests("pty_arm tmpfs_arm tmpfs_calls tmpfs_dir tmpfs_mem tmpfs_mount tmpfs_node "
               "tmpfs_rename_steps")),
        ("kern tty", ["kern/tty*.cc", "kern/cons*.cc", "kern/subr_log.cc"],
         tests("cons_dev ctty log_dev ptm pty_io pty_modes pty_names pty_table tty_clist "
               "tty_input tty_ioctl tty_job tty_ldisc tty_open tty_output tty_queues tty_read "
               "tty_sysctl")),
        ("kern disk", ["kern/subr_disk*.cc", "kern/subr_bufq.cc", "kern/bufq_*.cc",
                       "kern/subr_iostat.cc", "kern/kern_physio.cc", "dev/dksubr.cc"],
         tests("bufq disk iostat kern_subr optstr physio setroot dksubr")),
        ("dev/ata", ["dev/ata/"], tests("ata wd wd_boot wdc_boot wd_image")),
        ("ufs/ext2fs", ["ufs/ext2fs/"],
         tests("ext2fs_arm ext2fs_attr ext2fs_fuzz ext2fs_mount ext2fs_read ext2fs_write")),
        ("ufs/ufs", ["ufs/ufs/"],
         tests("ffs_namespace ufs_bmap ufs_dir ufs_ffs ufs_noquota ufs_quota ufs_quota_ffs "
               "ufs_quota2 ufs_quota2_arm ufs_quota2_fuzz")),
        ("ufs/ffs", ["ufs/ffs/"],
         tests("ffs_alloc ffs_arm ffs_cg ffs_fuzz ffs_inode ffs_load ffs_mount ffs_mount_call "
               "ffs_pagealloc ffs_sb ffs_snapshot ffs_vfs_fuzz ffs_workload ffs_write "
               "ffs_images_sleuthkit")),
        ("kern init", ["kern/init_*.cc"],
         tests("boot_init init_main start_init start_steps sysctl_base")),
        ("crypto", ["crypto/"],
         tests("aes blowfish camellia cast128 cipher_random ctr_drbg des skipjack")),
        ("opencrypto", ["opencrypto/"],
         tests("crypto_framework cryptodev cryptodev_arm cryptosoft deflate gmac xcbc")),
    ],
    "last": [
        ("kern events and pipes", ["kern/sys_select.cc", "kern/kern_event.cc",
                                   "kern/sys_pipe.cc", "kern/sys_aio.cc", "kern/sys_mqueue.cc"],
         tests("kfilter knote aio_board kqueue_board mqueue_board pipe_board")),
        ("kern rnd", ["kern/kern_rnd*.cc", "kern/subr_cprng.cc", "dev/rndpseudo.cc"],
         tests("rnd_adddata rnd_board rnd_cprng rnd_dev rnd_pool rnd_seed rnd_sinks "
               "rnd_sources")),
        ("kern veriexec", ["kern/kern_veriexec.cc", "dev/verified_exec.cc",
                           "kern/kern_fileassoc.cc", "kern/kern_pax.cc"],
         tests("fileassoc veriexec_board pax_board")),
        ("uvm pdaemon and swap", ["uvm/uvm_pdaemon.cc", "uvm/uvm_pdpolicy*.cc",
                                  "uvm/uvm_swap.cc"],
         tests("uvm_pdaemon uvm_swap")),
        ("wapbl and snapshots", ["kern/vfs_wapbl.cc", "ufs/ffs/ffs_wapbl.cc",
                                 "ufs/ffs/ffs_snapshot.cc", "dev/fss/"],
         tests("wapbl ffs_wapbl ffs_wapbl_boot ffs_snapshot fss")),
        ("kern process services", ["kern/kern_ktrace.cc", "kern/kern_acct.cc",
                                   "kern/kern_proc_sysctl.cc"],
         tests("ktrace acct procsvc")),
        ("kern sysctl and modules", ["kern/kern_sysctl*.cc", "kern/kern_module.cc",
                                     "kern/kern_modctl.cc", "kern/kern_builtin.cc",
                                     "kern/kern_ksyms.cc", "kern/subr_firmload.cc"],
         tests("sysctl sysctl_base builtin cpufreq firmload ksyms module modctl_board")),
        ("dev/scsipi", ["dev/scsipi/"],
         tests("atapi atapi_board atapi_boot atapi_tape cd ch ch_board scsibus scsipi sd ses ss "
               "st uk")),
        ("dev/dm", ["dev/dm/"], tests("dm_core dm_ioctl dm_target dm_targets stackdisk")),
        ("dev cgd ccd vnd", ["dev/cgd/", "dev/ccd/", "dev/vnd/"],
         tests("ccd cgd cgd_crypto stackdisk vnd")),
        ("kern lockf", ["kern/vfs_lockf.cc"], tests("lockf_board")),
        ("kern xattr", ["kern/vfs_xattr.cc"], tests("xattr_arm")),
        ("net", ["net/"],
         tests("bpf bpf_tcpdump bridge bridge_board capture_board ether faith faith_board "
               "gif_board gre gre_board ifaddr ifioctl ifnet ifqueue linkaddr loopback media pfil "
               "gif ppp_board ppp_deflate ppp_if ppp_lzw ppp_tty "
               "pppoe_board radix rawcb route rtsock rtsock_board slcompress sppp stf tap token tun "
               "tunnel6_board vlan vlan_board")),
        ("netinet", ["netinet/"],
         tests("arp encap forward frag fuzz icmp igmp in_cksum inaddr inetpfil inpcb ip_id ipinput "
               "ipopt ipoutput ipsockopt netinet_board rarp reass rip_ctlinput tcp_congctl "
               "tcp_rndiss tcp_ctlinput tcp_input tcp_output tcp_sack tcp_subr tcp_syncache "
               "tcp_timer tcp_usrreq tcp_vtw tso udp ipflow ip_forward ipflow_board inet_sysctl")),
        ("netinet6", ["netinet6/"],
         tests("icmp6 in6_addr in6_cksum in6_control in6_ifaddr in6_ifattach in6_multi "
               "in6_pcb in6_src ip6_dstaddr ip6_forward ip6_id ip6_input ip6_mroute "
               "ip6_output ip6_sockopt ip6_tso_output ip6flow mld nd6 nd6_rtr netinet6_board "
               "raw6 scope6 tcp6 tcp6_segment tcp6_vtw udp6 in6_detach in6_loop in6_selectroute "
               "inet_sysctl inpcb tcp_input udp")),
        ("dev/marvell mvgbe", ["dev/marvell/if_mvgbe.cc"],
         tests("mvgbe_host mvgbe_image mvgbe_port mvgbe_tap mvgbec")),
        # The booted-board NFS tests (netboot, nfs_boot, nfs_root) take minutes a
        # run: the kernel tests cover the same code.
        ("nfs", ["nfs/"],
         tests("bootp krpc nfs_client nfs_commit nfs_dir nfs_dircache nfs_fuzz nfs_lookup "
               "nfs_module nfs_bootparam nfs_mount nfs_nick nfs_node nfs_server nfs_srvcache "
               "nfs_transport nfs_xdr")),
        ("fs/msdosfs", ["fs/msdosfs/"],
         tests("msdosfs msdosfs_bpb msdosfs_conv msdosfs_fat msdosfs_fatio msdosfs_fh "
               "msdosfs_fsync msdosfs_lookup msdosfs_vfsops msdosfs_vnops fs")),
        ("fs/cd9660", ["fs/cd9660/"], tests("cd9660 cd9660_fuzz fs")),
        ("fs/ntfs", ["fs/ntfs/"], tests("ntfs fs")),
        ("fs/hfs", ["fs/hfs/"], tests("hfs Lib fs")),
        ("fs/udf", ["fs/udf/"], tests("udf udf_fuzz udf_names udf_write fs")),
        ("fs/puffs", ["fs/puffs/"],
         tests("puffs_board puffs_msgif puffs_node puffs_proto puffs_vfsops puffs_vnops")),
        ("fs/union", ["fs/union/"], tests("layerfs")),
        ("miscfs", ["miscfs/"],
         tests("fdesc fifofs genfs genfs_io genfs_rename kernfs layerfs procfs specfs syncer "
               "pseudofs")),
        ("netsmb and smbfs", ["netsmb/", "fs/smbfs/"],
         tests("iconv mchain nbtcp netsmb_board netsmb_host smb_crypt smb_dev smb_requester "
               "smb_subr smbfs_server smbfs_subr smbfs_vnops")),
        ("ufs/lfs", ["ufs/lfs/"],
         tests("lfs lfs_alloc lfs_bio lfs_cleaner lfs_dirop lfs_format lfs_inode lfs_mount "
               "lfs_pages lfs_resblk lfs_sb lfs_seglock lfs_vnops lfs_writer lfs_bwrite_log "
               "lfs_check_bpp lfs_dump_dinode lfs_dumplog lfs_log lfs_segment")),
        ("dev/raidframe", ["dev/raidframe/"],
         tests("raidframe raidframe_dag raidframe_label raidframe_layout raidframe_pmap "
               "raidframe_recon")),
        ("compat", ["compat/"],
         tests("compat_43 compat_accrights_fuzz compat_conv compat_dev compat_exec compat_files "
               "compat_if compat_ipc compat_mod compat_records_fuzz compat_sig compat_socket "
               "compat_vfs linux_cred linux_exec linux_file linux_futex linux_ioctl linux_ipc "
               "linux_ipc_row linux_misc linux_sched linux_signal linux_sigset linux_socket "
               "linux_syscall linux_time oss rtsock50 sa_calls sa_debug tty_43 compat_board "
               "linux_emul")),
        ("ddb", ["ddb/"],
         tests("ddb_break ddb_command ddb_disasm ddb_examine ddb_lex ddb_mem ddb_printers "
               "ddb_history ddb_output ddb_readline ddb_run ddb_show ddb_trace ddb_boot")),
    ],
    # The newest round's folders take their tests from their mirrors under
    # tests/ (chips of dev/ic also from the buses they sit on).
    "newest": [
        ("dev/usb", ["dev/usb/"], mirror("dev/usb")),
        ("net80211", ["net80211/"], mirror("net80211", "dev/ic/ralink")),
        ("bluetooth", ["netbt/", "dev/bluetooth/"], mirror("netbt", "dev/bluetooth")),
        ("audio video radio", ["dev/audio*.cc", "dev/auconv.cc", "dev/aurateconv.cc",
                               "dev/mulaw.cc", "dev/midi.cc", "dev/sequencer.cc",
                               "dev/video.cc", "dev/radio.cc", "dev/dtv/"],
         mirror("dev/audio", "dev/video", "dev/radio", "dev/dtv")),
        ("wscons and displays", ["dev/wscons/", "dev/wsfb/", "dev/rasops/", "dev/wsfont/",
                                 "dev/videomode/"],
         mirror("dev/wscons", "dev/wsfb", "dev/rasops", "dev/wsfont", "dev/videomode")),
        ("ipf", ["dist/ipf/"], mirror("dist/ipf")),
        ("pf", ["dist/pf/"], mirror("dist/pf")),
        ("netipsec", ["netipsec/"], mirror("netipsec")),
        ("bridge", ["net/if_bridge.cc", "net/bridgestp.cc", "net/bridge_ipf.cc"],
         tests("bridge bridge_board")),
        ("kern sysv", ["kern/sysv_*.cc"], mirror("kern/sysv")),
        ("dev/pci", ["dev/pci/"], mirror("dev/pci")),
        ("dev/ic chips", ["dev/ic/ac97*.cc", "dev/ic/aic*.cc", "dev/ic/am79c930.cc",
                          "dev/ic/an*.cc", "dev/ic/awi.cc", "dev/ic/cs89x0.cc",
                          "dev/ic/dm9000.cc", "dev/ic/dp8390.cc", "dev/ic/elink*.cc",
                          "dev/ic/esiop*.cc", "dev/ic/i82557*.cc", "dev/ic/isp*.cc",
                          "dev/ic/lan9118.cc", "dev/ic/mb86960.cc", "dev/ic/mpt*.cc",
                          "dev/ic/ncr53c9x.cc", "dev/ic/ne2000*.cc", "dev/ic/ralink_*.cc",
                          "dev/ic/rt2*.cc", "dev/ic/rtl8*.cc", "dev/ic/siop*.cc",
                          "dev/ic/smc9*.cc", "dev/ic/tropic.cc", "dev/ic/uda1341.cc",
                          "dev/ic/wi.cc", "dev/ic/wi_if.cc"],
         mirror("dev/ic", "dev/pci", "dev/pcmcia")),
        ("dev/sdmmc", ["dev/sdmmc/"], mirror("dev/sdmmc")),
        ("dev/pcmcia", ["dev/pcmcia/"], mirror("dev/pcmcia")),
        ("socs", ["arch/arm/%s/" % d for d in (
            "becc", "broadcom", "ep93xx", "gemini", "ifpga", "ixp12x0", "mainbus", "marvell",
            "omap", "pic", "s3c2xx0", "sa11x0", "xscale")],
         mirror("arch/arm")),
        ("boards", ["arch/brimos/"], mirror("arch/brimos")),
    ],
}

# Suites under a folder's tests that its entry leaves out on purpose: booted-
# board runs that take minutes a fault where kernel tests run the same code.
LEFT_OUT = {
    "nfs": {"nfs_boot"},
}

FAULTS = ("rel", "eq", "const", "drop1", "and", "guard", "member")

# Calls whose lines a fault never touches: assertions and messages.
SKIP_CALLS = {
    "KASSERT", "KASSERTMSG", "KDASSERT", "KDASSERTMSG", "CTASSERT", "__CTASSERT",
    "static_assert", "assert", "printf", "vprintf", "uprintf", "tprintf", "log",
    "vlog", "addlog", "panic", "vpanic", "device_printf", "db_printf",
    "printf_nolog", "kern_assert",
}


def skip_call(name):
    return (name in SKIP_CALLS or name.startswith("aprint_")
            or (name.isupper() and "PRINT" in name))


# ---------------------------------------------------------------- lexing

PUNCT = sorted("""<<= >>= <=> ->* ... -> ++ -- << >> <= >= == != && || += -= *= /= %= &=
^= |= :: .* # ## { } [ ] ( ) ; : ? . + - * / % ^ & | ~ ! = < > ,""".split(),
               key=len, reverse=True)
TOKEN = re.compile(
    r"(?P<id>[A-Za-z_]\w*)"
    r"|(?P<num>\.?\d(?:[eEpP][+-]|[\w.'])*)"
    r"|(?P<punct>" + "|".join(re.escape(p) for p in PUNCT) + ")")


class Tok:
    __slots__ = ("kind", "text", "line", "col")

    def __init__(self, kind, text, line, col):
        self.kind, self.text, self.line, self.col = kind, text, line, col

    def __repr__(self):
        return "%s@%d:%d" % (self.text, self.line, self.col)


def tokenize(src):
    """Tokens of the code outside comments, preprocessor lines, strings and
    character literals (a string becomes one token "str")."""
    toks = []
    lines = src.split("\n")
    in_comment = False
    for ln, text in enumerate(lines, 1):
        i, n = 0, len(text)
        if not in_comment and text.lstrip().startswith("#"):
            continue
        while i < n:
            if in_comment:
                j = text.find("*/", i)
                if j < 0:
                    break
                in_comment, i = False, j + 2
                continue
            c = text[i]
            if c.isspace():
                i += 1
            elif text.startswith("//", i):
                break
            elif text.startswith("/*", i):
                in_comment, i = True, i + 2
            elif c in "\"'":
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                toks.append(Tok("str", text[i:j + 1], ln, i))
                i = j + 1
            else:
                m = TOKEN.match(text, i)
                if not m:
                    i += 1
                    continue
                toks.append(Tok(m.lastgroup, m.group(), ln, i))
                i = m.end()
    return toks, lines


def preprocessor_lines(lines):
    """Lines of preprocessor directives, with their continuations."""
    out, cont = set(), False
    for ln, text in enumerate(lines, 1):
        if cont or text.lstrip().startswith("#"):
            out.add(ln)
            cont = text.rstrip().endswith("\\")
        else:
            cont = False
    return out


def code_lines(toks):
    """Lines inside function bodies (the executable ones), and the lines a
    skipped call (assertion, message) spans."""
    inside, skipped = set(), set()
    # Per open brace: "func" (a function body and all inside it), "init" (an
    # initializer and all inside it) or "scope" (namespace, record, extern).
    stack = []
    last = 0  # index after the last ; { } outside any function
    depth_paren = 0
    for i, t in enumerate(toks):
        if t.text == "(":
            depth_paren += 1
        elif t.text == ")":
            depth_paren -= 1
        top = stack[-1] if stack else "scope"
        if t.text == "{":
            if top in ("func", "init"):
                stack.append(top)
            else:
                head = [x.text for x in toks[last:i]]
                if "=" in head or depth_paren > 0:
                    stack.append("init")
                elif ")" in head and "namespace" not in head:
                    stack.append("func")
                else:
                    stack.append("scope")
            last = i + 1
        elif t.text == "}":
            if stack:
                stack.pop()
            last = i + 1
        elif t.text == ";" and top != "func":
            last = i + 1
        if top == "func" and t.text != "{":
            inside.add(t.line)
        if t.kind == "id" and skip_call(t.text) and i + 1 < len(toks) and toks[i + 1].text == "(":
            d, j = 0, i + 1
            while j < len(toks):
                d += {"(": 1, ")": -1}.get(toks[j].text, 0)
                if d == 0:
                    break
                j += 1
            skipped.update(range(t.line, toks[min(j, len(toks) - 1)].line + 1))
    return inside, skipped


# ---------------------------------------------------------------- faults

DECL_BOUND = re.compile(r"\b\w+\s*\[\s*[\w()+*-]*\s*\]\s*(\[|=|;|,)")
OPERAND_END = ("id", "num")


def spaced(line, t):
    """A binary operator as the tree writes one: a space on each side."""
    a, b = t.col, t.col + len(t.text)
    return a > 0 and line[a - 1] == " " and b < len(line) and line[b] == " "


def change(lines, t, new):
    line = lines[t.line - 1]
    return line[:t.col] + new + line[t.col + len(t.text):]


def int_value(text):
    m = re.fullmatch(r"(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9]\d*)([uUlL]*)", text.replace("'", ""))
    if not m:
        return None
    body, suffix = m.groups()
    if body[:2] in ("0x", "0X"):
        return int(body, 16), "hex", suffix
    if len(body) > 1 and body[0] == "0":
        return int(body, 8), "oct", suffix
    return int(body), "dec", suffix


def int_text(v, form, suffix, orig):
    if form == "hex":
        digits = "%x" % v
        if any(c in "ABCDEF" for c in orig[2:]):
            digits = digits.upper()
        return orig[:2] + digits.rjust(len(orig) - 2 - len(suffix), "0") + suffix
    if form == "oct":
        return "0%o" % v + suffix
    return "%d" % v + suffix


def matching(toks, i, open_, close):
    d = 0
    step = 1 if toks[i].text == open_ else -1
    j = i
    while 0 <= j < len(toks):
        d += {open_: 1, close: -1}.get(toks[j].text, 0) * step
        if d == 0:
            return j
        j += step
    return None


def sites(src):
    """Every fault the source allows: (line, kind, description, new line)."""
    toks, lines = tokenize(src)
    pre = preprocessor_lines(lines)
    inside, skipped = code_lines(toks)
    ok = lambda ln: ln in inside and ln not in skipped and ln not in pre
    out = []
    by_line = {}
    for i, t in enumerate(toks):
        by_line.setdefault(t.line, []).append(i)
    for i, t in enumerate(toks):
        if not ok(t.line):
            continue
        line = lines[t.line - 1]
        prev = toks[i - 1] if i else None
        nxt = toks[i + 1] if i + 1 < len(toks) else None
        if t.kind == "punct":
            swap = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}.get(t.text)
            if swap and spaced(line, t):
                out.append((t.line, "rel", "%s -> %s" % (t.text, swap), change(lines, t, swap)))
            elif t.text == "==" and spaced(line, t):
                out.append((t.line, "eq", "== -> !=", change(lines, t, "!=")))
            elif t.text == "&&" and spaced(line, t):
                out.append((t.line, "and", "&& -> ||", change(lines, t, "||")))
            elif (t.text in "+-" and nxt is not None and nxt.text == "1" and nxt.line == t.line
                  and prev is not None and (prev.kind in OPERAND_END or prev.text in ")]")
                  and spaced(line, t)):
                a = t.col - 1
                b = nxt.col + 1
                out.append((t.line, "drop1", "%s 1 dropped" % t.text, line[:a] + line[b:]))
        elif t.kind == "num":
            v = int_value(t.text)
            if v is None:
                continue
            if prev is not None and prev.text == "[" and DECL_BOUND.search(line) \
                    and not re.search(r"[=(]", line[:prev.col]):
                continue  # an array's bound: a larger one says nothing
            value, form, suffix = v
            new = value + 1 if value == 0 or (t.line + t.col) % 2 == 0 else value - 1
            out.append((t.line, "const", "%s -> %s" % (t.text, int_text(new, form, suffix, t.text)),
                        change(lines, t, int_text(new, form, suffix, t.text))))
        elif t.kind == "id" and t.text in ("return", "goto"):
            guard = guard_site(toks, i, lines)
            if guard:
                out.append((t.line, "guard", guard[0], guard[1]))
    for ln, idx in by_line.items():
        if not ok(ln):
            continue
        out.extend(member_sites(toks, idx, lines, ln))
    out.sort(key=lambda s: (s[0], s[1], s[2]))
    return out


def guard_site(toks, i, lines):
    """A return or goto that is the whole body of an if: the body taken out."""
    j = i
    while j < len(toks) and toks[j].text != ";":
        j += 1
    if j >= len(toks) or toks[j].line != toks[i].line:
        return None
    line = lines[toks[i].line - 1]
    a, b = toks[i].col, toks[j].col + 1
    prev = toks[i - 1]
    if prev.text == ")":
        k = matching(toks, i - 1, "(", ")")
        if k is not None and k > 0 and toks[k - 1].text == "if":
            return "%s dropped" % toks[i].text, line[:a] + "{}" + line[b:]
    if prev.text == "{" and toks[j + 1].text == "}" and toks[i - 2].text == ")":
        k = matching(toks, i - 2, "(", ")")
        if k is not None and k > 0 and toks[k - 1].text == "if":
            return "%s dropped" % toks[i].text, line[:a] + line[b:]
    return None


def member_sites(toks, idx, lines, ln):
    """Two members of one record on a line: one read in place of the other."""
    members = []
    for i in idx:
        t = toks[i]
        if t.text not in (".", "->") or i == 0 or i + 2 >= len(toks) or toks[i + 1].kind != "id" \
                or toks[i + 2].text in (".", "->", "(", "["):
            continue
        # The record: the whole chain before the member (a->b.c for a->b.c.d).
        k = i - 1
        while k >= 2 and toks[k].kind == "id" and toks[k - 1].text in (".", "->") \
                and toks[k - 2].kind == "id":
            k -= 2
        if toks[k].kind != "id":
            continue
        members.append(("".join(x.text for x in toks[k:i + 1]), toks[i + 1]))
    out, seen = [], set()
    for a in range(len(members)):
        for b in range(a + 1, len(members)):
            (ra, ta), (rb, tb) = members[a], members[b]
            if ra != rb or ta.text == tb.text or (ta.text, tb.text) in seen:
                continue
            seen.add((ta.text, tb.text))
            out.append((ln, "member", "%s%s -> %s%s" % (rb, tb.text, rb, ta.text),
                        change(lines, tb, ta.text)))
    return out


# ---------------------------------------------------------------- the draw

def source_files(root):
    out = []
    for top in sorted(os.listdir(root)):
        if top in ("build", "tests", "tools", "bench", "sim", "userland", "lib") or top.startswith("."):
            continue
        for dirpath, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build"))
            for f in sorted(files):
                if f.endswith(".cc"):
                    out.append(os.path.relpath(os.path.join(dirpath, f), root))
    return out


def pattern_match(pattern, path):
    if pattern.endswith("/"):
        return len(pattern) if path.startswith(pattern) else 0
    return len(pattern) if fnmatch.fnmatchcase(path, pattern) else 0


def folder_of(path):
    """(round, folder, regex) of a file, or None."""
    best, best_len = None, 0
    for rnd, folders in ROUNDS.items():
        for name, patterns, regex in folders:
            for p in patterns:
                n = pattern_match(p, path)
                if n > best_len:
                    best, best_len = (rnd, name, regex), n
    return best


def round_sites(root, rnd, within=None):
    """Every fault of a round, in a fixed order: (file, line, kind, what, new
    line); with `within`, only those of files one of its patterns names."""
    out = []
    for path in source_files(root):
        f = folder_of(path)
        if not f or f[0] != rnd:
            continue
        if within and not any(pattern_match(p, path) for p in within):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape") as fh:
            src = fh.read()
        for ln, kind, what, new in sites(src):
            out.append((path, ln, kind, what, new))
    return out


def draw(all_sites, seed, shard, nshards):
    """The shard's part of the round's draw: every nshards-th of one shuffle."""
    order = list(range(len(all_sites)))
    random.Random(seed).shuffle(order)
    return [all_sites[k] for k in order[shard::nshards]]


def put_back(full, orig):
    """Writes a file's own text back. A stop signal meanwhile waits: one that
    landed between the truncation and the write left the file empty."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    try:
        tmp = full + ".unplanted"
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(orig)
        os.replace(tmp, full)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def fresh_seed():
    """A seed nobody chose: from the system's random source."""
    return int.from_bytes(os.urandom(4), "little")


def shard_count(count, shard, nshards):
    return count // nshards + (1 if shard < count % nshards else 0)


# ---------------------------------------------------------------- objects

def elf_code_hash(path):
    """Hash of an object's code and data, without its debug sections: a fault
    that moves a column or nothing else changes only those."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return hashlib.sha256(data).hexdigest()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    secs = []
    for i in range(shnum):
        name, typ, _flags, _addr, off, size, link, info, _al, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize)
        secs.append((name, typ, off, size, link, info, entsize))
    stroff = secs[shstrndx][2]

    def sname(n, base=stroff):
        return data[base + n:data.index(b"\0", base + n)].decode()
    names = [sname(s[0]) for s in secs]
    symtab = next((s for s in secs if s[1] == 2), None)

    def symbol(k):
        _n, _t, off, _size, link, _i, entsize = symtab
        st_name, st_info, _o, st_shndx = struct.unpack_from("<IBBH", data, off + k * entsize)
        if st_name:
            return sname(st_name, secs[link][2])
        return "section:" + (names[st_shndx] if st_shndx < len(names) else str(st_shndx))
    h = hashlib.sha256()
    for (n, typ, off, size, _link, info, entsize), name in zip(secs, names):
        if name.startswith((".debug", ".rela.debug", ".rel.debug", ".comment", ".note")) \
                or typ in (2, 3):  # symbol and string tables: their order follows the debug info
            continue
        h.update(name.encode() + b"\0")
        if typ == 4 and symtab:  # relocations, with the symbols named
            for k in range(size // entsize):
                r_off, r_info, r_add = struct.unpack_from("<QQq", data, off + k * entsize)
                h.update(("%d %d %s %d;" % (r_off, r_info & 0xffffffff, symbol(r_info >> 32),
                                             r_add)).encode())
        elif typ != 8:
            h.update(data[off:off + size])
        else:
            h.update(str(size).encode())
    return h.hexdigest()


def objects_of(build, path):
    """The object files the build makes from a source file."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        cmds = json.load(f)
    full = os.path.join(ROOT, path)
    out = []
    for c in cmds:
        if os.path.normpath(c["file"]) != full:
            continue
        args = shlex.split(c["command"])
        if "-o" in args:
            out.append(os.path.relpath(os.path.join(c["directory"], args[args.index("-o") + 1]),
                                       build))
    return out


# ---------------------------------------------------------------- running

# What a run builds and runs: the whole tree and each folder's tests, unless
# --targets and --tests name less (a shared machine).
JOBS = {"ninja": 5, "ctest": 5}
TARGETS = []
TESTS = None


def ninja(build, targets=()):
    r = subprocess.run(["ninja", "-C", build, "-j%d" % JOBS["ninja"]] + list(targets or TARGETS),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode == 0, r.stdout


# A test ctest lists as not run because it is disabled has not failed.
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\*{0,3}\s*(?!Passed|Not Run \(Disabled\))"
                    r"\w", re.M)


def failed_tests(output):
    """The tests a ctest run's output lists as failed, in its order."""
    return RESULT.findall(output)


def overdue(parent, limit):
    """The children of PARENT that have run longer than LIMIT seconds."""
    hz = os.sysconf("SC_CLK_TCK")
    with open("/proc/uptime") as f:
        now = float(f.read().split()[0])
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields after the name: state, ppid, ..., starttime (the 20th).
        if int(fields[1]) == parent and now - int(fields[19]) / hz > limit:
            out.append(int(d))
    return out


# A stop asked for while a fault is planted waits until the file is put back:
# a signal Python takes between two steps of the restore would leave the
# fault in the tree. The running tests are ended meanwhile, so the wait is
# short.
STOP = {"critical": False, "pending": False}


def on_stop(_signum, _frame):
    if STOP["critical"]:
        STOP["pending"] = True
        return
    raise KeyboardInterrupt


def ctest(build, regex, limit=600):
    """(caught, first failing test) for one run of a folder's tests. A test
    that runs past LIMIT is killed (with its process group when it leads
    one), whatever time limit its own properties give it: ctest's
    --timeout only sets the limit of tests that have none."""
    p = subprocess.Popen(["ctest", "-R", TESTS or regex, "-j%d" % JOBS["ctest"], "--timeout",
                          str(limit), "--stop-on-failure"],
                         cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(p.stdout.read()), daemon=True)
    reader.start()
    while p.poll() is None:
        for pid in overdue(p.pid, -1 if STOP["pending"] else limit):
            try:
                if os.getpgid(pid) == pid:
                    os.killpg(pid, signal.SIGKILL)
                else:
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if STOP["pending"]:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(1)
    # A test that left ctest's group may still hold the output open; a
    # stopped run does not wait for it (its result is not kept).
    if STOP["pending"]:
        reader.join(5)
        return True, "(stopped)"
    reader.join()
    out = "".join(chunks)
    failed = failed_tests(out)
    if p.returncode == 0:
        return False, ""
    if failed:
        return True, failed[0]
    if "No tests were found" in out:
        raise SystemExit("no tests match %s" % regex)
    return True, "(ctest exit %d)" % p.returncode


def tree_clean(paths):
    r = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--"] + paths,
                       stdout=subprocess.PIPE, text=True, check=True)
    return r.stdout.strip() == ""


def clean_failures(build, names, limit=600):
    """Which of the tests that caught faults fail on the clean tree too: a
    fault they caught says nothing. One run at the end, not a run of every
    folder before its first fault."""
    if not names:
        return []
    regex = "^(%s)$" % "|".join(re.escape(n) for n in sorted(names))
    r = subprocess.run(["ctest", "-R", regex, "-j%d" % JOBS["ctest"], "--timeout", str(limit)], cwd=build,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return sorted(set(failed_tests(r.stdout)) & set(names))


def earlier(path, rnd, seed, shard):
    """Faults of this draw an earlier, interrupted run already counted."""
    if not os.path.exists(path):
        return set()
    with open(path) as f:
        recs = [json.loads(l) for l in f if l.strip()]
    return {(r["file"], r["line"], r["fault"]) for r in recs
            if "fault" in r and r["round"] == rnd and r["seed"] == seed and r["shard"] == shard}


def run(args):
    build = os.path.abspath(args.build)
    rnd = args.round
    shard, nshards = args.shard
    all_sites = round_sites(ROOT, rnd, args.within)
    todo = draw(all_sites, args.seed, shard, nshards)
    want = shard_count(args.count, shard, nshards)
    if args.list:
        for path, ln, kind, what, new in todo[:want]:
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="surrogateescape") as f:
                old = f.read().split("\n")[ln - 1]
            print("%s:%d %s\n  - %s\n  + %s" % (path, ln, what, old.strip(), new.strip()))
        return
    files = sorted({s[0] for s in all_sites})
    if not tree_clean(files):
        raise SystemExit("the round's sources have changes: commit or revert them first")
    ok, out = ninja(build)
    if not ok:
        raise SystemExit("the tree does not build:\n" + out[-3000:])
    skip = earlier(args.results, rnd, args.seed, "%d/%d" % (shard, nshards))
    results = open(args.results, "a")
    done = len(skip)
    firsts = set()
    interrupted = None

    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)
    try:
        for path, ln, kind, what, new in todo:
            if done >= want:
                break
            if STOP["pending"]:
                raise KeyboardInterrupt
            _rnd, folder, regex = folder_of(path)
            if (path, ln, what) in skip:
                continue
            full = os.path.join(ROOT, path)
            with open(full, encoding="utf-8", errors="surrogateescape") as f:
                orig = f.read()
            objs = objects_of(build, path)
            if not objs:
                continue  # not built in this configuration
            ninja(build, objs)
            before = {o: elf_code_hash(os.path.join(build, o)) for o in objs}
            lines = orig.split("\n")
            lines[ln - 1] = new
            start = time.time()
            STOP["critical"] = True
            try:
                with open(full, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write("\n".join(lines))
                ok, _ = ninja(build, objs)
                if not ok:
                    continue
                if all(elf_code_hash(os.path.join(build, o)) == before[o] for o in objs):
                    continue
                ok, out = ninja(build)
                if not ok:
                    continue
                caught, first = ctest(build, regex, args.limit)
            finally:
                put_back(full, orig)
                STOP["critical"] = False
            if STOP["pending"]:
                raise KeyboardInterrupt
            done += 1
            rec = {"round": rnd, "folder": folder, "file": path, "line": ln, "kind": kind,
                   "fault": what, "caught": caught, "first": first,
                   "seconds": round(time.time() - start, 1), "seed": args.seed,
                   "shard": "%d/%d" % (shard, nshards)}
            results.write(json.dumps(rec) + "\n")
            results.flush()
            if caught and not first.startswith("("):
                firsts.add(first)
            print("%s:%d %s %s %s %.0fs" % (path, ln, what, "caught" if caught else "survived",
                                             first, rec["seconds"]), flush=True)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        ninja(build)
        if not interrupted:
            bad = clean_failures(build, firsts, args.limit)
            if bad:
                print("fail on the clean tree too: %s" % " ".join(bad), flush=True)
                results.write(json.dumps({"clean_fails": bad}) + "\n")
        results.close()
    if interrupted:
        raise SystemExit("interrupted; the tree is restored and rebuilt")
    report([args.results])


# ---------------------------------------------------------------- report

def report(paths):
    recs = []
    for p in paths:
        with open(p) as f:
            recs.extend(json.loads(l) for l in f if l.strip())
    bad = {n for r in recs for n in r.get("clean_fails", [])}
    seen, uniq = set(), []
    for r in recs:
        if "fault" not in r:
            continue
        if r["caught"] and r["first"] in bad:
            print("left out: %s:%d %s (%s fails on the clean tree too)"
                  % (r["file"], r["line"], r["fault"], r["first"]))
            continue
        key = (r["file"], r["line"], r["fault"])
        if key not in seen:
            seen.add(key)
            uniq.append(r)
    for rnd in sorted({r["round"] for r in uniq}):
        rs = [r for r in uniq if r["round"] == rnd]
        c = sum(r["caught"] for r in rs)
        secs = sum(r["seconds"] for r in rs) / len(rs)
        print("round %s: %d of %d caught (%.0f %%), %.0f s a fault"
              % (rnd, c, len(rs), 100.0 * c / len(rs), secs))
        for folder in sorted({r["folder"] for r in rs}):
            fs = [r for r in rs if r["folder"] == folder]
            fc = sum(r["caught"] for r in fs)
            print("  %-28s %3d of %3d caught" % (folder, fc, len(fs)))
        kinds = ["%s %d/%d" % (k, sum(r["caught"] for r in rs if r["kind"] == k),
                               sum(1 for r in rs if r["kind"] == k))
                 for k in FAULTS if any(r["kind"] == k for r in rs)]
        print("  by kind: " + ", ".join(kinds))
        for r in rs:
            if not r["caught"]:
                print("  survived: %s:%d %s" % (r["file"], r["line"], r["fault"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--round", choices=sorted(ROUNDS))
    ap.add_argument("--count", type=int, default=30)
    ap.add_argument("--seed", type=int, default=None,
                    help="the draw's seed (default: a fresh one, printed)")
    ap.add_argument("--shard", default="0/1",
                    type=lambda s: tuple(int(x) for x in s.split("/")))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--results", default=None)
    ap.add_argument("--list", action="store_true", help="print the draw, change nothing")
    ap.add_argument("--report", nargs="+", metavar="FILE")
    ap.add_argument("--within", nargs="+", metavar="PATTERN",
                    help="draw only from the files these patterns name (as the round table's)")
    ap.add_argument("--limit", type=int, default=600, help="each test's time limit, seconds")
    ap.add_argument("--jobs", type=int, default=5, help="ninja's parallel jobs")
    ap.add_argument("--ctest-jobs", type=int, default=5, help="ctest's parallel tests")
    ap.add_argument("--targets", nargs="+", metavar="TARGET", default=[],
                    help="build only these (the test executables of --tests), not the whole tree")
    ap.add_argument("--tests", metavar="REGEX",
                    help="run the tests this ctest regex names, in place of each folder's")
    args = ap.parse_args()
    JOBS["ninja"], JOBS["ctest"] = args.jobs, args.ctest_jobs
    TARGETS[:] = args.targets
    global TESTS
    TESTS = args.tests
    if args.report:
        report(args.report)
        return
    if not args.round:
        ap.error("--round or --report")
    if args.results is None:
        args.results = os.path.join(args.build, "plant_faults.results")
    if not 0 <= args.shard[0] < args.shard[1]:
        ap.error("--shard i/n with 0 <= i < n")
    if args.seed is None:
        args.seed = fresh_seed()
    print("seed %d" % args.seed, flush=True)
    run(args)


if __name__ == "__main__":
    main()
