#!/usr/bin/env python3
"""The configuration generator's outputs: the embedded configuration text
read back from the built images, the report of what is not built, the root
choices, and its refusals of broken configurations.

    zconfig_test.py TREE GENERATED-DIR IMAGE...
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

TREE, GEN, IMAGES = sys.argv[1], sys.argv[2], sys.argv[3:]
ZCONFIG = os.path.join(TREE, "tools", "config", "zconfig.py")
CONF = os.path.join(TREE, "arch", "brimos", "de2120", "conf")


def run(*args):
    return subprocess.run([sys.executable, ZCONFIG] + list(args), capture_output=True,
                          text=True)


def scan(image):
    """The text after the "_CFG_" prefix, found the way outside tools do."""
    with open(image, "rb") as f:
        data = f.read()
    i = data.find(b"_CFG_")
    assert i >= 0, image
    return data[i:data.index(b"\0", i)].decode()


class EmbeddedText(unittest.TestCase):
    def test_every_image_reads_back_as_the_configuration(self):
        with open(os.path.join(CONF, "DE2120")) as f:
            want = f.read()
        self.assertEqual(len(IMAGES), 6)
        for image in IMAGES:
            text = scan(image)
            lines = text.split("\n")[:-1]
            self.assertTrue(all(l.startswith("_CFG_") for l in lines))
            self.assertNotIn("\t", text)
            self.assertEqual(lines[0], '_CFG_### START CONFIG FILE "DE2120"')
            body = []
            for l in lines[1:]:
                l = l[5:]
                if l == '### END CONFIG FILE "DE2120"':
                    break
                body.append(l.replace("\\011", "\t"))
            self.assertEqual("\n".join(body) + "\n", want)
            out = run("--extract", image, "--read-back").stdout
            self.assertEqual(out, want)

    def test_included_files_follow_with_their_markers(self):
        text = scan(IMAGES[0])
        with open(os.path.join(CONF, "usbdevices.config")) as f:
            usb = f.read().split("\n")[:-1]
        start = text.index('_CFG_### (included from "usbdevices.config")\n')
        end = text.index('_CFG_### (end include "usbdevices.config")\n')
        got = text[start:end].split("\n")[1:-1]
        self.assertEqual(got, ["_CFG_###> " + l.replace("\t", "\\011") for l in usb])


class Report(unittest.TestCase):
    def pairs(self):
        with open(os.path.join(TREE, "tests", "kern", "autoconf", "de2120_tables.h")) as f:
            text = f.read()
        return re.findall(r'\{"(\w+)", \{([^}]*)\}\}', text)

    def test_the_109_pairs_are_built_or_reported_not_built(self):
        with open(os.path.join(GEN, "report.txt")) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[0],
                         "DE2120: 145 candidate entries, 117 drivers, 109 attachment pairs built")
        notbuilt = [l for l in lines if l.startswith("attachment ")]
        pairs = self.pairs()
        self.assertEqual(len(pairs), 109)
        built = {"mainbus", "cpu", "mvsoc", "com", "mvsoctmr", "gttwsi", "iic", "pcf8563rtc",
                 "mvsata", "atabus", "wd", "mvsocgpp", "gpio", "ehci", "usb", "uhub", "atapibus", "uk",
                 "cd", "sd", "st", "mvgbec", "mvgbe", "makphy", "audio", "midi", "wsdisplay", "wskbd",
                 "wsmouse", "ugen", "uipad", "ral", "rum", "umass", "scsibus", "uhidev", "uhid",
                 "ukbd", "ums", "uts", "uep", "ucycom", "uthum", "uscanner", "usscanner",
                 "cdce", "axe", "uaudio", "umidi", "zyd", "atu", "upgt", "otus", "urtwn",
                 "aue", "cue", "kue", "upl", "url", "udav", "usmsc", "urndis", "urlphy",
                 "ucom", "umodem", "uftdi", "uplcom", "uslsa", "uchcom",
                 "ubsa", "moscom", "uark", "umct", "uvscom", "ukyopon", "uvisor", "uipaq",
                 "ugensa", "u3g", "u3ginit",
                 "urio", "uberry", "uyap", "utoppy", "uirda", "stuirda", "ustir", "ulpt", "udsbr",
                 "video", "uvideo", "pseye", "udl", "bthub", "ubt", "aubtfwl", "bthidev",
                 "btkbd", "btms", "btmagic", "btsco", "radio", "irframe", "cir", "irmce",
                 "dtv", "auvitek", "emdtv", "uhso"}
        want = []
        for drv, atts in pairs:
            if drv in built:
                continue
            names = re.findall(r'"(\w+)"', atts)
            # The generator reports a driver's attachments in declaration order.
            if drv == "st":
                names = ["st_scsibus", "st_atapibus"]
            want += ["attachment %s of %s not built" % (a, drv) for a in names]
        self.assertEqual(notbuilt, want)
        self.assertNotIn("pseudo-device wsmux not built", lines)
        self.assertNotIn("pseudo-device wsfont not built", lines)
        self.assertNotIn("pseudo-device raid not built", lines)
        self.assertNotIn("pseudo-device ccd not built", lines)
        self.assertNotIn("pseudo-device drvctl not built", lines)

    def test_each_image_has_its_root_device(self):
        def root(image):
            with open(os.path.join(GEN, "root_%s.cc" % image)) as f:
                return f.read()
        self.assertIn("const char *rootspec = nullptr;", root("zorvex-DE2120"))
        self.assertIn("dev_t rootdev = NODEV;", root("zorvex-DE2120"))
        r = root("zorvex-DE2120-mvgbe0")
        self.assertIn('rootspec = "mvgbe0";', r)
        self.assertIn('rootfstype = "nfs";', r)
        for part, minor in (("e", 4), ("f", 5), ("g", 6), ("h", 7)):
            self.assertIn("dev_t rootdev = makedev(16, %d);" % minor,
                          root("zorvex-DE2120-wd0" + part))


class DeviceSwitches(unittest.TestCase):
    """The table names the switches of the drivers the configuration builds,
    strongly, and leaves the slots of the others empty."""

    def test_only_built_drivers_and_none_weak(self):
        with open(os.path.join(GEN, "devsw.cc")) as f:
            text = f.read()
        self.assertNotIn("weak", text)
        named = set(re.findall(r"&(\w+_[bc]devsw),", text))
        self.assertIn("&wd_bdevsw,", text)
        for present in ("video_cdevsw", "radio_cdevsw", "irframe_cdevsw", "cir_cdevsw",
                        "dtv_cdevsw", "ulpt_cdevsw", "uhso_cdevsw"):
            self.assertIn(present, named)
        for image in IMAGES:
            syms = subprocess.run(["nm", image], capture_output=True, text=True,
                                  check=True).stdout.split("\n")
            defined = {l.split()[-1] for l in syms if len(l.split()) == 3}
            self.assertEqual(named - defined, set(), image)


class Refusals(unittest.TestCase):
    def generate(self, extra):
        with tempfile.TemporaryDirectory() as d:
            conf = os.path.join(d, "BAD")
            with open(conf, "w") as f:
                f.write('include "arch/brimos/de2120/conf/std.de2120"\nmainbus0 at root\n' + extra)
            return run("--root", TREE, "--majors", os.path.join(CONF, "majors.DE2120"),
                       "--outdir", os.path.join(d, "out"), conf)

    def test_broken_configurations_fail_with_the_line(self):
        cases = {
            "frob0 at mainbus?\n": "unknown device frob",
            "cpu0 at nosuch?\n": "unknown parent nosuch",
            "com* at mvsoc? port 3\n": "mvsoc has no locator port",
            "cpu0 at root\n": "cpu cannot be a root",
            "wd* at mvsoc?\n": "wd cannot attach at mvsoc",
            "com* at mvsoc? offset\n": "locator without value",
            "defpseudo swdmover\n": "pseudo-device swdmover defined twice",
            "userland\tarmv7\n": "userland needs one of armv4t, armv4",
            "boot\tzorvex-BAD\tfloppy\n": "boot needs an image and one of disk",
            "boot\tzorvex-BAD\tdisk\n": "boot zorvex-BAD disk needs its partition",
            "boot\tzorvex-BAD\tscsi b\n": "boot zorvex-BAD scsi needs its partition",
            "boot\tzorvex-BAD\tnone\n": "boot zorvex-BAD none needs a reason",
            "boot\tzorvex-BAD\tnfs ask\n": "boot zorvex-BAD: unknown 'ask'",
        }
        for extra, message in cases.items():
            r = self.generate(extra)
            self.assertEqual(r.returncode, 1, extra)
            self.assertIn(message, r.stderr)
            self.assertIn("BAD:3", r.stderr)

    def test_a_boot_line_of_an_undeclared_image_is_refused(self):
        r = self.generate("config\tzorvex-BAD\troot on ? type ?\nboot\tzorvex-OTHER\tmd\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("boot of zorvex-OTHER, which no config line declares", r.stderr)

    def test_the_declared_facts_reach_the_images_list(self):
        with tempfile.TemporaryDirectory() as d:
            conf = os.path.join(d, "GOOD")
            with open(conf, "w") as f:
                f.write('include "arch/brimos/de2120/conf/std.de2120"\nmainbus0 at root\n'
                        "config\tzorvex-GOOD\troot on ? type ?\n"
                        "config\tzorvex-GOOD-wm0\troot on wm0 type nfs\n"
                        "userland\tarmv4\n"
                        "boot\tzorvex-GOOD\tscsi f default ask sd0f options --net-card wm X=1\n"
                        "boot\tzorvex-GOOD-wm0\tbootparams\n")
            r = run("--root", TREE, "--majors", os.path.join(CONF, "majors.DE2120"),
                    "--outdir", os.path.join(d, "out"), conf)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "out", "images.txt")) as f:
                rows = [l.rstrip("\n").split("\t") for l in f]
        self.assertEqual(rows, [
            ["zorvex-GOOD", "GOOD: root on ? type ?; root on the SCSI disk's partition f, "
             "asks (answer sd0f)", "armv4", "scsi f", "sd0f", "--net-card wm X=1", "default"],
            ["zorvex-GOOD-wm0", "GOOD: root on wm0 type nfs; root over NFS (reverse ARP, "
             "bootparams)", "armv4", "bootparams", "-", "-", "-"]])

    def test_a_configuration_that_parses_generates(self):
        r = self.generate("cpu0 at mainbus?\n")
        self.assertEqual(r.returncode, 0, r.stderr)


class Identity(unittest.TestCase):
    """The board identity the kernel's readers take: the machine line and the
    configuration's name, or its ident line."""

    def ident_of(self, extra, output="ident.cc"):
        with tempfile.TemporaryDirectory() as d:
            conf = os.path.join(d, "OTHER")
            with open(conf, "w") as f:
                f.write('include "arch/brimos/de2120/conf/std.de2120"\nmainbus0 at root\n' + extra)
            r = run("--root", TREE, "--majors", os.path.join(CONF, "majors.DE2120"),
                    "--outdir", os.path.join(d, "out"), conf)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "out", output)) as f:
                return f.read()

    def test_the_interrupt_model_follows_the_options(self):
        cases = {"": "pic", "options\tARM_INTR_MASK\n": "mask"}
        for extra, model in cases.items():
            self.assertIn("set(ZCONFIG_INTR_MODEL %s)" % model,
                          self.ident_of(extra, "config.cmake"))
        with open(os.path.join(GEN, "config.cmake")) as f:
            self.assertIn("set(ZCONFIG_INTR_MODEL pic)", f.read())

    def test_a_negated_item_selects_a_library_only_without_it(self):
        # The quota-control entry: the quota code's with QUOTA, the refusal
        # without it, for each file system that names the entry.
        cases = {
            "file-system\tFFS\n": ("ufs_noquota", "ufs_quotactl"),
            "file-system\tEXT2FS\noptions\tQUOTA\n": ("ufs_quotactl", "ufs_noquota"),
            "options\tQUOTA\n": (None, "ufs_quotactl"),
            "": (None, "ufs_noquota"),
        }
        for extra, (has, lacks) in cases.items():
            libs = re.findall(r"[\w]+", self.ident_of(extra, "config.cmake"))
            if has:
                self.assertIn(has, libs, extra)
            self.assertNotIn(lacks, libs, extra)

    def test_the_identity_follows_the_configuration(self):
        cases = {
            "": "OTHER",
            "ident\tSMALL\n": "SMALL",
        }
        for extra, ident in cases.items():
            text = self.ident_of(extra)
            self.assertIn('const char machine[] = "brimos";', text)
            self.assertIn('const char machine_arch[] = "arm";', text)
            self.assertIn('const char kernel_ident[] = "%s";' % ident, text)
            self.assertIn('version[] = "Zorvex " ZORVEX_RELEASE " (" "%s" ")\\n";' % ident, text)

    def test_the_de2120s_identity_is_its_own(self):
        with open(os.path.join(GEN, "ident.cc")) as f:
            text = f.read()
        self.assertIn('const char kernel_ident[] = "DE2120";', text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
