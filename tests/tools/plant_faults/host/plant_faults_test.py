#!/usr/bin/env python3
"""The draw of tools/plant_faults.py on small sources of known shape."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                              "../../../..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import plant_faults as pf  # noqa: E402


def body(*lines):
    return "int\nf(struct r *a, int b)\n{\n" + "\n".join(lines) + "\n}\n"


def faults(src):
    """(kind, what, new line) of every fault on line 4, the body's first."""
    return sorted((k, w, n) for ln, k, w, n in pf.sites(src) if ln == 4)


class Faults(unittest.TestCase):
    def test_each_kind_changes_one_token(self):
        cases = [
            ("\tif (b < 3)", [("const", "3 -> 2", "\tif (b < 2)"),
                              ("rel", "< -> <=", "\tif (b <= 3)")]),
            ("\tif (b >= a->n)", [("rel", ">= -> >", "\tif (b > a->n)")]),
            ("\tb = b == a->n;", [("eq", "== -> !=", "\tb = b != a->n;")]),
            ("\tb = b && a->n;", [("and", "&& -> ||", "\tb = b || a->n;")]),
            ("\tb = a->n + 1;", [("const", "1 -> 2", "\tb = a->n + 2;"),
                                 ("drop1", "+ 1 dropped", "\tb = a->n;")]),
            ("\tb = 0x10U;", [("const", "0x10U -> 0x0fU", "\tb = 0x0fU;")]),
            ("\tb = a->uid + a->gid;", [("member", "a->gid -> a->uid", "\tb = a->uid + a->uid;")]),
            ("\tb = a->p.lo - a->p.hi + a->q;",
             [("member", "a->p.hi -> a->p.lo", "\tb = a->p.lo - a->p.lo + a->q;")]),
            ("\tif (b) return b;", [("guard", "return dropped", "\tif (b) {}")]),
            ("\tif (b) goto out;", [("guard", "goto dropped", "\tif (b) {}")]),
            ("\tb = b - 1;", [("const", "1 -> 0", "\tb = b - 0;"),
                              ("drop1", "- 1 dropped", "\tb = b;")]),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(faults(body(line)), sorted(want))

    def test_guard_on_its_own_line(self):
        got = [(ln, k, n) for ln, k, w, n in pf.sites(body("\tif (b)", "\t\treturn 7;"))
               if k == "guard"]
        self.assertEqual(got, [(5, "guard", "\t\t{}")])

    def test_lines_that_say_nothing_about_tests_are_left_alone(self):
        cases = [
            "\t// b < 3 && b == 4",
            "\t/* b < 3 */",
            "\tf2(\"b < 3 == 4\");",
            "\tKASSERT(b < 3);",
            "\tKASSERTMSG(b < 3, \"%d\", b == 4);",
            "\tprintf(\"%d\\n\", b == 4);",
            "\taprint_error_dev(a->dev, \"%d\\n\", b + 1);",
            "\tDPRINTF((\"%d\\n\", b < 3));",
            "#define X(b) (b < 3)",
            "\tchar buf[16];",
            "\ttemplate_call<int>(b);",
        ]
        for line in cases:
            with self.subTest(line=line):
                self.assertEqual(faults(body(line)), [])

    def test_continuations_of_skipped_lines_are_left_alone(self):
        src = body("\tKASSERTMSG(b < 3,", "\t    \"%d\", b == 4);",
                   "#define Y(b) \\", "\t(b < 3)", "\t/* b < 3", "\t   b == 4 */")
        self.assertEqual(pf.sites(src), [])

    def test_file_scope_is_not_executable(self):
        src = "static const int tab[] = { 1, 2 };\nstruct s { int a[4]; };\n" \
              "static int g = 3 + 1;\nnamespace {\nint h(int x) { return x < 3; }\n}\n" \
              "static const struct s t[] = { g(1), { 2 } };\n"
        self.assertEqual(sorted(k for ln, k, w, n in pf.sites(src)), ["const", "rel"])
        self.assertTrue(all(ln == 5 for ln, k, w, n in pf.sites(src)))


class Draw(unittest.TestCase):
    SITES = [("f%d.cc" % i, i, "const", "", "") for i in range(40)]

    def test_a_seed_repeats_and_shards_split_one_draw(self):
        whole = pf.draw(self.SITES, 5, 0, 1)
        self.assertEqual(whole, pf.draw(self.SITES, 5, 0, 1))
        self.assertNotEqual(whole, pf.draw(self.SITES, 6, 0, 1))
        parts = [pf.draw(self.SITES, 5, i, 3) for i in range(3)]
        self.assertEqual(sorted(sum(parts, [])), sorted(whole))
        self.assertEqual(sum(pf.shard_count(10, i, 3) for i in range(3)), 10)

    def test_a_run_without_a_seed_prints_the_one_it_drew_which_repeats_it(self):
        tool = os.path.join(ROOT, "tools", "plant_faults.py")
        cmd = [sys.executable, tool, "--list", "--round", "last", "--count", "4",
               "--within", "kern/sys_pipe.cc"]
        runs = [subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
                for _ in range(2)]
        seeds = [r.split("\n")[0] for r in runs]
        for line in seeds:
            self.assertRegex(line, r"^seed \d+$")
        self.assertNotEqual(seeds[0], seeds[1])
        again = subprocess.run(cmd + ["--seed", seeds[0].split()[1]], capture_output=True,
                               text=True, check=True).stdout
        self.assertEqual(again, runs[0])

    def test_the_narrowest_pattern_owns_a_file(self):
        cases = [
            ("ufs/ffs/ffs_alloc.cc", "before", "ufs/ffs"),
            ("ufs/ffs/ffs_wapbl.cc", "last", "wapbl and snapshots"),
            ("kern/vfs_bio.cc", "before", "kern buffers"),
            ("kern/vfs_lookup.cc", "before", "kern vfs"),
            ("kern/vfs_lockf.cc", "last", "kern lockf"),
            ("uvm/uvm_swap.cc", "last", "uvm pdaemon and swap"),
            ("uvm/uvm_map.cc", "before", "uvm"),
            ("net/if_bridge.cc", "newest", "bridge"),
            ("net/if_ethersubr.cc", "last", "net"),
            ("dev/ic/rt2560.cc", "newest", "dev/ic chips"),
        ]
        for path, rnd, folder in cases:
            with self.subTest(path=path):
                self.assertEqual(pf.folder_of(path)[:2], (rnd, folder))

    def test_a_newest_folder_runs_the_tests_its_mirror_declares(self):
        self.assertIsNone(pf.folder_of("dev/ic/com.cc"))
        regex = pf.folder_of("kern/sysv_msg.cc")[2]
        for name in ("sysv_board.x", "sysv_fuzz.x", "sysv_host.x"):
            self.assertRegex(name, regex)
        self.assertNotRegex("sysv.x", regex)
        self.assertNotRegex("sysv_host_prog.x", regex)

    def test_within_draws_only_from_the_named_files(self):
        src = "int f(int a)\n{\n\tif (a < 3)\n\t\treturn 1;\n\treturn 0;\n}\n"
        with tempfile.TemporaryDirectory() as root:
            for path in ("nfs/nfs_a.cc", "nfs/nfs_b.cc", "kern/sys_pipe.cc"):
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(src)
            every = {s[0] for s in pf.round_sites(root, "last")}
            self.assertEqual(every, {"nfs/nfs_a.cc", "nfs/nfs_b.cc", "kern/sys_pipe.cc"})
            for within, files in ((["nfs/nfs_b.cc"], {"nfs/nfs_b.cc"}),
                                  (["kern/sys_pipe.cc", "nfs/nfs_a*"],
                                   {"kern/sys_pipe.cc", "nfs/nfs_a.cc"}),
                                  (["nfs/"], {"nfs/nfs_a.cc", "nfs/nfs_b.cc"})):
                with self.subTest(within=within):
                    self.assertEqual({s[0] for s in pf.round_sites(root, "last", within)}, files)

    def test_a_child_past_the_limit_is_overdue(self):
        child = subprocess.Popen(["sleep", "30"])
        try:
            time.sleep(1.2)
            self.assertIn(child.pid, pf.overdue(os.getpid(), 1))
            self.assertNotIn(child.pid, pf.overdue(os.getpid(), 60))
        finally:
            child.kill()
            child.wait()

    def test_a_stop_while_a_fault_is_planted_waits_and_ends_the_tests(self):
        saved = pf.subprocess.Popen
        try:
            pf.STOP.update(critical=True, pending=False)
            pf.on_stop(15, None)
            self.assertTrue(pf.STOP["pending"])
            started = []

            def sleeper(_argv, **kw):
                p = saved(["sh", "-c", "sleep 30 & wait"], **kw)
                started.append(p)
                return p
            pf.subprocess.Popen = sleeper
            t0 = time.time()
            self.assertEqual(pf.ctest(".", "x", limit=600), (True, "(stopped)"))
            self.assertLess(time.time() - t0, 10)
            self.assertIsNotNone(started[0].poll())
            pf.STOP.update(critical=False, pending=False)
            with self.assertRaises(KeyboardInterrupt):
                pf.on_stop(15, None)
        finally:
            pf.subprocess.Popen = saved
            pf.STOP.update(critical=False, pending=False)

    def test_a_disabled_test_is_not_a_failure(self):
        # Lines as ctest 3 prints them under -j.
        out = "\n".join([
            "    Start 1950: route.a_route_without_its_destination_stops",
            "1/5 Test #1950: route.a_route_without_its_destination_stops ...***Not Run "
            "(Disabled)   0.00 sec",
            "2/5 Test #3471: route.a_route_without_its_destination_stops ...   Passed    0.08 sec",
            "3/5 Test  #395: ddb_examine.formats_and_repeat ...............***Failed    0.05 sec",
            "4/5 Test #2041: gre.an_address_brings_a_down_unit_up ..........***Timeout 300.01 sec",
            "5/5 Test #12: aio_board.asynchronous_io_from_a_program ...***Exception: SegFault  "
            "0.10 sec",
            "The following tests did not run:",
            "\t1950 - route.a_route_without_its_destination_stops (Disabled)",
        ])
        self.assertEqual(pf.failed_tests(out), [
            "ddb_examine.formats_and_repeat", "gre.an_address_brings_a_down_unit_up",
            "aio_board.asynchronous_io_from_a_program"])

    def test_a_narrowed_run_builds_and_runs_only_what_it_names(self):
        calls = []

        class Done:
            returncode, stdout, pid = 0, "", 0

            def poll(self):
                return 0

        class Out:
            def read(self):
                return ""

        def record(argv, **_kw):
            calls.append(argv)
            done = Done()
            if argv[0] == "ctest":
                done.stdout = Out()
            return done
        saved = (pf.subprocess.run, dict(pf.JOBS), list(pf.TARGETS), pf.TESTS,
                 pf.subprocess.Popen)
        pf.subprocess.run = pf.subprocess.Popen = record
        try:
            pf.ninja("b")
            pf.ctest("b", "^(udp)\\.")
            pf.JOBS.update(ninja=3, ctest=2)
            pf.TARGETS[:] = ["inet_arp_test"]
            pf.TESTS = "^(arp)\\."
            pf.ninja("b")
            pf.ninja("b", ["x.o"])
            pf.ctest("b", "^(udp)\\.")
        finally:
            pf.subprocess.run, pf.subprocess.Popen = saved[0], saved[4]
            pf.JOBS.clear()
            pf.JOBS.update(saved[1])
            pf.TARGETS[:] = saved[2]
            pf.TESTS = saved[3]
        self.assertEqual(calls[0], ["ninja", "-C", "b", "-j5"])
        self.assertEqual(calls[1][:4], ["ctest", "-R", "^(udp)\\.", "-j5"])
        self.assertEqual(calls[2], ["ninja", "-C", "b", "-j3", "inet_arp_test"])
        self.assertEqual(calls[3], ["ninja", "-C", "b", "-j3", "x.o"])
        self.assertEqual(calls[4][:4], ["ctest", "-R", "^(arp)\\.", "-j2"])

    def test_every_pattern_names_files_of_the_tree(self):
        files = pf.source_files(os.path.abspath(ROOT))
        for rnd, folders in pf.ROUNDS.items():
            for name, patterns, _regex in folders:
                for p in patterns:
                    with self.subTest(folder=name, pattern=p):
                        self.assertTrue(any(pf.pattern_match(p, f) for f in files))

    def test_a_folder_runs_every_suite_its_tests_declare(self):
        # A suite missing from its folder's entry makes every fault it
        # catches count as survived. Narrower entries inside the folder own
        # their suites.
        def names(regex):
            return set(re.match(r"\^\((.*)\)\\\.", regex).group(1).split("|"))
        entries = [e for folders in pf.ROUNDS.values() for e in folders]
        for name, patterns, regex in entries:
            if not all(p.endswith("/") for p in patterns):
                continue
            dirs = [p.rstrip("/") for p in patterns
                    if os.path.isdir(os.path.join(pf.ROOT, "tests", p.rstrip("/")))]
            if not dirs:
                continue
            owned = set()
            for other, inner, other_regex in entries:
                if other != name and any(q.startswith(p) and q != p
                                         for q in inner for p in patterns):
                    owned |= names(other_regex)
            missing = names(pf.mirror(*dirs)) - names(regex) - owned - pf.LEFT_OUT.get(name, set())
            with self.subTest(folder=name):
                self.assertEqual(missing, set())


if __name__ == "__main__":
    unittest.main()
