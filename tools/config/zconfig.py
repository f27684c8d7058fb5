#!/usr/bin/env python3
"""The kernel configuration generator.

Reads a kernel configuration (conf/DE2120 and the files it includes, among
them the device definitions conf/files) and the majors table, and writes
the tables the kernel reads: the candidate table cfdata, cfroots, the
driver records and cfdriver_list_initial, cfattachinit, pdevinit, the
interface attributes with their locators, the static device switches and
the name-to-major table, one root choice per kernel image, and the
embedded configuration text. It also decides which kernel libraries the
configuration links, and reports every attachment and pseudo-device the
configuration names that has no code yet ("not built").

    zconfig.py --root TREE --majors MAJORS --outdir DIR CONFIG
    zconfig.py --extract IMAGE    prints the embedded configuration text
"""

import argparse
import os
import re
import sys

CLASSES = {"disk": "DV_DISK", "tty": "DV_TTY", "ifnet": "DV_IFNET",
           "tape": "DV_TAPE", "audio": "DV_AUDIODEV"}


class ConfigError(Exception):
    pass


# The first program's instruction set: the build's root (ARMv4T code, which
# the ARMv5 cores run too) or its ARMv4 twin for the cores without Thumb.
USERLANDS = ("armv4t", "armv4")
# How an image finds its root on the simulated board: a partition (a, a
# labelled disk; e-h, an MBR partition) of the first disk, of the SCSI
# card's disk at target 0 or of the SD card; the memory disk built into the
# image; over NFS with DHCP or with reverse ARP and bootparams; or none the
# run command can serve.
ROOT_FORMS = ("disk", "scsi", "sd", "md", "nfs", "bootparams", "none")


class BootFacts:
    """boot IMAGE FORM [PART] [default] [ask ANSWER] [options WORD...]
    boot IMAGE none REASON...
    default: the image the run command boots when none is named."""

    def __init__(self, image, form, part, answer, options, reason, default=False):
        self.image = image
        self.form = form
        self.part = part
        self.answer = answer
        self.options = options
        self.reason = reason
        self.default = default

    @classmethod
    def parse(cls, words):
        if len(words) < 2 or words[1] not in ROOT_FORMS:
            raise ConfigError("boot needs an image and one of %s" % ", ".join(ROOT_FORMS))
        image, form, rest = words[0], words[1], words[2:]
        if form == "none":
            if not rest:
                raise ConfigError("boot %s none needs a reason" % image)
            return cls(image, form, None, None, [], " ".join(rest))
        part = None
        if form in ("disk", "scsi", "sd"):
            if not rest or not re.match(r"[ae-h]$", rest[0]):
                raise ConfigError("boot %s %s needs its partition (a, e-h)" % (image, form))
            part, rest = rest[0], rest[1:]
        answer, options, default = None, [], False
        while rest:
            if rest[0] == "default":
                default, rest = True, rest[1:]
            elif rest[0] == "ask" and len(rest) > 1:
                answer, rest = rest[1], rest[2:]
            elif rest[0] == "options" and len(rest) > 1:
                options, rest = rest[1:], []
            else:
                raise ConfigError("boot %s: unknown %r" % (image, rest[0]))
        return cls(image, form, part, answer, options, None, default)

    def root(self):
        return "%s %s" % (self.form, self.part) if self.part else self.form

    def text(self):
        """What the run command's list says of it."""
        if self.form == "none":
            return "not served: %s" % self.reason
        what = {"disk": "the first disk's", "scsi": "the SCSI disk's",
                "sd": "the SD card's"}.get(self.form)
        out = ("root on %s partition %s" % (what, self.part) if what else
               "root in its memory disk" if self.form == "md" else
               "root over NFS (DHCP)" if self.form == "nfs" else
               "root over NFS (reverse ARP, bootparams)")
        if self.answer:
            out += ", asks (answer %s)" % self.answer
        return out


class Attr:
    def __init__(self, name, locs):
        self.name = name
        self.locs = locs  # [(name, default or None)]


class Device:
    def __init__(self, name, index, attrs, pseudo=False):
        self.name = name
        self.index = index
        self.attrs = attrs      # offered attribute names (classes included)
        self.attaches = []      # [Attachment]
        self.pseudo = pseudo    # a pseudo-device with a driver record
        self.library = None


class Attachment:
    def __init__(self, dev, atname, at, library):
        self.dev = dev
        self.name = atname
        self.at = at            # attribute names, or ["root"]
        self.library = library


class Instance:
    def __init__(self, order, dev, unit, starred, parent, punit, locs, flags, where):
        self.order = order
        self.dev = dev
        self.unit = unit
        self.starred = starred
        self.parent = parent    # device or attribute name, "root"
        self.punit = punit      # -1: any
        self.locs = locs        # {name: value or None for "?"}
        self.flags = flags
        self.where = where
        self.attachment = None
        self.iattr = None
        self.pdev = None        # parent driver name or None


class Config:
    def __init__(self, root):
        self.root = root
        # A board's configuration lives in <board>/conf/ and names its files
        # as "conf/...": its board folder is searched before the tree's.
        self.base = None
        self.reading = None     # the file being read, for its includes
        self.attrs = {}
        self.devices = {}
        self.pseudos = {}       # defpseudo name -> library or None
        self.libraries = []     # [(library, [items])]
        self.unwritten = set()  # majors whose driver has no switch yet
        self.instances = []
        self.pseudo_instances = []  # [(name, count)]
        self.options = []
        self.filesystems = []
        self.configs = []       # [(image, rootspec, fstype)]
        self.userland = None    # the first program's instruction set
        self.boots = {}         # image -> BootFacts
        self.maxusers = None
        self.machine = None     # (machine, machine_arch)
        self.ident = None       # kernel_ident; the configuration's name by default
        self.board = None       # (simulated board, [board libraries])
        self.texts = []         # [(name, [lines])] the main file first
        self.include_order = []

    # Reading.

    def find(self, path, including):
        """An included file: in the board folder of the configuration, then
        in that of the file naming it, then in the tree."""
        if os.path.isabs(path):
            return path
        for base in (self.base, os.path.dirname(os.path.dirname(including))):
            full = os.path.join(base, path) if base else None
            if full and os.path.exists(full):
                return full
        return os.path.join(self.root, path)

    def read(self, path, top=True, including=None):
        if top:
            full = os.path.join(self.root, path) if not os.path.isabs(path) else path
            self.base = os.path.dirname(os.path.dirname(os.path.abspath(full)))
        else:
            full = self.find(path, including)
        with open(full) as f:
            lines = f.read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        name = os.path.basename(path)
        outer, self.reading = self.reading, full
        if top:
            self.texts.append((name, lines))
        else:
            self.include_order.append((name, lines))
        for lineno, raw in enumerate(lines, 1):
            line = self.strip_comment(raw)
            if not line:
                continue
            try:
                self.statement(line, "%s:%d" % (path, lineno))
            except ConfigError as e:
                raise ConfigError("%s:%d: %s" % (path, lineno, e))
        self.reading = outer

    @staticmethod
    def strip_comment(raw):
        # A '#' inside a quoted value is not a comment.
        out, quoted = [], False
        for c in raw:
            if c == '"':
                quoted = not quoted
            if c == "#" and not quoted:
                break
            out.append(c)
        return "".join(out).strip()

    def statement(self, line, where):
        words = line.split()
        kw = words[0]
        if kw == "include":
            self.read(words[1].strip('"'), top=False, including=self.reading)
        elif kw == "define":
            self.define(line)
        elif kw == "device":
            self.device(line)
        elif kw == "attach":
            self.attach(line)
        elif kw == "defpseudo":
            name, lib = self.name_lib(line[len("defpseudo"):])
            # A second line would silently drop the first one's library.
            if name in self.pseudos:
                raise ConfigError("pseudo-device %s defined twice" % name)
            self.pseudos[name] = lib
        elif kw == "defpseudodev":
            rest, lib = self.split_lib(line[len("defpseudodev"):])
            parts = rest.split()
            d = Device(parts[0], len(self.devices), parts[1:], pseudo=True)
            d.library = lib
            self.devices[d.name] = d
        elif kw == "library":
            self.libraries.append((words[1], words[2:]))
        elif kw == "unwritten-switch":
            self.unwritten |= set(words[1:])
        elif kw == "machine":
            if len(words) != 3:
                raise ConfigError("machine needs a name and an architecture")
            self.machine = (words[1], words[2])
        elif kw == "board":
            name, lib = self.split_lib(line[len("board"):])
            if not name or lib is None:
                raise ConfigError("board needs a name and its libraries")
            self.board = (name, lib.split())
        elif kw == "ident":
            self.ident = words[1].strip('"')
        elif kw in ("options", "makeoptions"):
            self.options.append(" ".join(words[1:]))
        elif kw == "file-system":
            self.filesystems.extend(words[1:])
        elif kw == "maxusers":
            self.maxusers = int(words[1])
        elif kw == "config":
            m = re.match(r"config\s+(\S+)\s+root\s+on\s+(\S+)\s+type\s+(\S+)$", line)
            if not m:
                raise ConfigError("bad config line")
            self.configs.append(m.groups())
        elif kw == "userland":
            if len(words) != 2 or words[1] not in USERLANDS:
                raise ConfigError("userland needs one of %s" % ", ".join(USERLANDS))
            self.userland = words[1]
        elif kw == "boot":
            facts = BootFacts.parse(words[1:])
            if facts.image in self.boots:
                raise ConfigError("boot of %s declared twice" % facts.image)
            self.boots[facts.image] = facts
        elif kw == "pseudo-device":
            self.pseudo_instances.append((words[1], int(words[2]) if len(words) > 2 else 1))
        else:
            self.instance(words, where)

    @staticmethod
    def split_lib(text):
        if ":" in text:
            a, b = text.split(":", 1)
            return a.strip(), b.strip()
        return text.strip(), None

    def name_lib(self, text):
        a, lib = self.split_lib(text)
        return a, lib

    def define(self, line):
        m = re.match(r"define\s+(\w+)\s*(\{(.*)\})?\s*$", line)
        if not m:
            raise ConfigError("bad define")
        locs = []
        if m.group(3):
            for item in m.group(3).split(","):
                item = item.strip()
                md = re.match(r"\[\s*(\w+)\s*=\s*(-?\w+)\s*\]$", item)
                if md:
                    locs.append((md.group(1), md.group(2)))
                elif re.match(r"\w+$", item):
                    locs.append((item, None))
                else:
                    raise ConfigError("bad locator %r" % item)
        self.attrs[m.group(1)] = Attr(m.group(1), locs)

    def device(self, line):
        rest = line[len("device"):].strip()
        if ":" in rest:
            name, attrs = rest.split(":", 1)
            attrs = [a.strip() for a in attrs.split(",") if a.strip()]
        else:
            name, attrs = rest, []
        name = name.strip()
        for a in attrs:
            if a not in self.attrs and a not in CLASSES:
                raise ConfigError("%s: unknown attribute %s" % (name, a))
        self.devices[name] = Device(name, len(self.devices), attrs)

    def attach(self, line):
        text, lib = self.split_lib(line[len("attach"):])
        m = re.match(r"(\w+)\s+at\s+([\w,\s]+?)(\s+with\s+(\w+))?$", text.strip())
        if not m:
            raise ConfigError("bad attach")
        dev = self.devices.get(m.group(1))
        if dev is None:
            raise ConfigError("attach of unknown device %s" % m.group(1))
        at = [a.strip() for a in m.group(2).split(",")]
        for a in at:
            if a != "root" and a not in self.attrs:
                raise ConfigError("%s attaches at unknown attribute %s" % (dev.name, a))
        dev.attaches.append(Attachment(dev, m.group(4) or dev.name, at, lib))

    def instance(self, words, where):
        m = re.match(r"([a-z][a-z0-9]*?)(\d+|\*)$", words[0])
        if not m or len(words) < 3 or words[1] != "at":
            raise ConfigError("unknown statement %r" % " ".join(words))
        dev, u = m.groups()
        pm = re.match(r"([a-z][a-z0-9_]*?)(\d+|\?)?$", words[2])
        if not pm:
            raise ConfigError("bad parent %s" % words[2])
        parent, pu = pm.groups()
        if parent == "root":
            punit = -1
        elif pu is None or pu == "?":
            punit = -1
        else:
            punit = int(pu)
        locs, flags = {}, 0
        rest = words[3:]
        if len(rest) % 2:
            raise ConfigError("locator without value")
        for i in range(0, len(rest), 2):
            k, v = rest[i], rest[i + 1]
            val = None if v == "?" else int(v, 0)
            if k == "flags":
                flags = val or 0
            else:
                locs[k] = val
        self.instances.append(Instance(len(self.instances), dev, 0 if u == "*" else int(u),
                                       u == "*", parent, punit, locs, flags, where))

    # Resolving.

    def resolve(self):
        for inst in self.instances:
            dev = self.devices.get(inst.dev)
            if dev is None:
                raise ConfigError("%s: unknown device %s" % (inst.where, inst.dev))
            if inst.parent == "root":
                cands = [a for a in dev.attaches if a.at == ["root"]]
                if not cands:
                    raise ConfigError("%s: %s cannot be a root" % (inst.where, inst.dev))
                inst.attachment = cands[0]
                continue
            if inst.parent in self.devices:
                offered = [a for a in self.devices[inst.parent].attrs if a in self.attrs]
                inst.pdev = inst.parent
            elif inst.parent in self.attrs:
                offered = [inst.parent]
                inst.pdev = None
                inst.punit = -1
            else:
                raise ConfigError("%s: unknown parent %s" % (inst.where, inst.parent))
            choices = []
            for att in dev.attaches:
                for a in att.at:
                    if a in offered:
                        choices.append((att, a))
            if not choices:
                raise ConfigError("%s: %s cannot attach at %s" % (inst.where, inst.dev,
                                                                  inst.parent))
            pick = choices[0]
            for att, a in choices:
                names = {n for n, _ in self.attrs[a].locs}
                if set(inst.locs) <= names:
                    pick = (att, a)
                    break
            inst.attachment, inst.iattr = pick
            names = [n for n, _ in self.attrs[inst.iattr].locs]
            for k in inst.locs:
                if k not in names:
                    raise ConfigError("%s: %s has no locator %s" % (inst.where, inst.iattr, k))

    def ordered_instances(self):
        return sorted(self.instances, key=lambda i: (self.devices[i.dev].index, i.order))

    def selected_drivers(self):
        names = {i.dev for i in self.instances}
        names |= {n for n, _ in self.pseudo_instances if n in self.devices}
        return sorted((self.devices[n] for n in names), key=lambda d: d.index)

    def selected_items(self):
        items = {"always"}
        items |= {i.dev for i in self.instances}
        items |= {n for n, _ in self.pseudo_instances}
        items |= {o.split("=")[0] for o in self.options}
        items |= set(self.filesystems)
        return items


def cstr(s):
    out = ['"']
    for c in s:
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 32 or ord(c) > 126:
            out.append("\\%03o" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def loc_value(attr, inst, name, default):
    v = inst.locs.get(name)
    if v is not None:
        return v
    if default is None:
        raise ConfigError("%s: locator %s needs a value" % (inst.where, name))
    return int(default, 0)


def loc_text(v):
    # Addresses above 2 GiB keep their bits in the int slot, as the
    # drivers read them back unsigned.
    if v > 0x7fffffff:
        return "(int)0x%xu" % v
    return str(v)


HEADER = "// Generated by tools/config/zconfig.py from %s; do not edit.\n\n"


def write_ioconf(cfg, out, confname):
    insts = cfg.ordered_instances()
    drivers = cfg.selected_drivers()
    used_attrs = []
    for d in drivers:
        for a in d.attrs:
            if a in cfg.attrs and a not in used_attrs:
                used_attrs.append(a)
    for i in insts:
        if i.iattr and i.iattr not in used_attrs:
            used_attrs.append(i.iattr)

    w = out.write
    w(HEADER % confname)
    w('#include "sys/types.h"\n#include "sys/device.h"\n\n')

    # Interface attributes.
    for a in used_attrs:
        at = cfg.attrs[a]
        if at.locs:
            w("static const struct cflocdesc %s_cl[] = {\n" % a)
            for n, dflt in at.locs:
                if dflt is None:
                    w("\t{%s, nullptr, 0},\n" % cstr(n))
                else:
                    w("\t{%s, %s, %d},\n" % (cstr(n), cstr(dflt), int(dflt, 0)))
            w("};\n")
        w("static const struct cfiattrdata %scf_iattrdata = {%s, %d, %s};\n" % (
            a, cstr(a), len(at.locs), "%s_cl" % a if at.locs else "nullptr"))
    w("\n")

    # Driver records.
    for d in drivers:
        ia = [a for a in d.attrs if a in cfg.attrs]
        if ia:
            w("static const struct cfiattrdata *const %s_attrs[] = {%s, nullptr};\n" % (
                d.name, ", ".join("&%scf_iattrdata" % a for a in ia)))
        cls = "DV_DULL"
        for a in d.attrs:
            if a in CLASSES:
                cls = CLASSES[a]
        w("struct cfdriver %s_cd = {{nullptr, nullptr}, {nullptr}, nullptr, %s, %s, 0, %s};\n"
          % (d.name, cstr(d.name), cls, "%s_attrs" % d.name if ia else "nullptr"))
    w("\nstruct cfdriver *const cfdriver_list_initial[] = {\n")
    for d in drivers:
        w("\t&%s_cd,\n" % d.name)
    w("\tnullptr,\n};\n\n")

    # Attachments: the built ones only.
    notbuilt = []
    pairs = []
    for d in drivers:
        if d.pseudo:
            continue
        built = []
        for att in d.attaches:
            if att.library:
                built.append(att)
            else:
                notbuilt.append("attachment %s of %s not built" % (att.name, d.name))
        if built:
            for att in built:
                w("extern struct cfattach %s_ca;\n" % att.name)
            w("static struct cfattach *const %s_cfattachinit[] = {%s, nullptr};\n" % (
                d.name, ", ".join("&%s_ca" % a.name for a in built)))
            pairs.append(d.name)
    w("\nconst struct cfattachinit cfattachinit[] = {\n")
    for n in pairs:
        w("\t{%s, %s_cfattachinit},\n" % (cstr(n), n))
    w("\t{nullptr, nullptr},\n};\n\n")

    # Parent records and locators.
    pspecs = {}
    for i in insts:
        if i.parent == "root":
            continue
        key = (i.iattr, i.pdev, i.punit)
        if key not in pspecs:
            pspecs[key] = "pspec%d" % len(pspecs)
            w("static const struct cfparent %s = {%s, %s, %d};\n" % (
                pspecs[key], cstr(i.iattr), cstr(i.pdev) if i.pdev else "nullptr", i.punit))
    w("\n")
    for n, i in enumerate(insts):
        if i.parent == "root" or not cfg.attrs[i.iattr].locs:
            continue
        vals = [loc_value(cfg.attrs[i.iattr], i, ln, dflt) for ln, dflt in cfg.attrs[i.iattr].locs]
        w("static int loc%d[] = {%s};\n" % (n, ", ".join(loc_text(v) for v in vals)))
    w("\nstruct cfdata cfdata[] = {\n")
    roots = []
    for n, i in enumerate(insts):
        if i.parent == "root":
            roots.append(n)
        state = "FSTATE_STARRED" if i.starred else "FSTATE_NOTFOUND"
        loc = "loc%d" % n if i.parent != "root" and cfg.attrs[i.iattr].locs else "nullptr"
        ps = "&" + pspecs[(i.iattr, i.pdev, i.punit)] if i.parent != "root" else "nullptr"
        w("\t{%s, %s, %d, %s, %s, %d, %s},\n" % (cstr(i.dev), cstr(i.attachment.name), i.unit,
                                              state, loc, i.flags, ps))
    w("\t{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},\n};\n\n")
    w("const short cfroots[] = {%s -1};\n\n" % "".join("%d, " % r for r in roots))

    # Pseudo-devices: the built ones only.
    built_pseudo = []
    for name, count in cfg.pseudo_instances:
        lib = cfg.pseudos.get(name)
        if lib is None and name in cfg.devices:
            lib = cfg.devices[name].library
        if lib:
            built_pseudo.append((name, count))
        else:
            notbuilt.append("pseudo-device %s not built" % name)
    # By name: each device's attach record is in its own code, so a test
    # that leaves the library out has none to call.
    w("\nconst struct pdevinit pdevinit[] = {\n")
    for name, count in built_pseudo:
        w("\t{\"%s\", %d},\n" % (name, count))
    w("\t{nullptr, 0},\n};\n")
    return notbuilt, len(insts), len(drivers), len(pairs)


def read_majors(path):
    majors = []
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            if line[0] != "device-major":
                raise ConfigError("%s: bad line %r" % (path, raw))
            name, rest = line[1], line[2:]
            cmaj = bmaj = -1
            item = name
            i = 0
            while i < len(rest):
                if rest[i] == "char":
                    cmaj = int(rest[i + 1])
                    i += 2
                elif rest[i] == "block":
                    bmaj = int(rest[i + 1])
                    i += 2
                else:
                    item = rest[i]
                    i += 1
            majors.append((name, cmaj, bmaj, item))
    return majors


def item_built(cfg, item):
    """Whether the image holds the driver behind a major's item: a device
    with a built attachment, a pseudo-device with a library; options, file
    systems and "always" come with the libraries their lines select."""
    lib = cfg.pseudos.get(item)
    if lib:
        return True
    d = cfg.devices.get(item)
    if d is None:
        return item not in cfg.pseudos
    if d.library:
        return True
    return any(att.library for att in d.attaches)


def switched(cfg, majors):
    items = cfg.selected_items()
    return [(n, c, b) for n, c, b, it in majors
            if it in items and item_built(cfg, it) and n not in cfg.unwritten]


def write_devsw(cfg, out, majors, confname):
    w = out.write
    w(HEADER % confname)
    w('#include "sys/types.h"\n#include "sys/conf.h"\n\n')
    w("// The switches of the drivers this configuration builds; a slot of a\n")
    w("// device it leaves out stays empty while its majors stay in the table.\n")
    sel = switched(cfg, majors)
    for n, c, b in sel:
        if b >= 0:
            w("extern const struct bdevsw %s_bdevsw;\n" % n)
        if c >= 0:
            w("extern const struct cdevsw %s_cdevsw;\n" % n)
    nb, nc = 200, 206
    bslots = {b: n for n, c, b in sel if b >= 0}
    cslots = {c: n for n, c, b in sel if c >= 0}
    w("\nconst int sys_bdevsws = %d;\nconst int sys_cdevsws = %d;\n\n" % (nb, nc))
    w("const struct bdevsw *bdevsw0[%d] = {\n" % nb)
    for k in range(nb):
        w("\t&%s_bdevsw,\t// %d\n" % (bslots[k], k) if k in bslots else "\tnullptr,\n")
    w("};\n\nconst struct cdevsw *cdevsw0[%d] = {\n" % nc)
    for k in range(nc):
        w("\t&%s_cdevsw,\t// %d\n" % (cslots[k], k) if k in cslots else "\tnullptr,\n")
    w("};\n\nstruct devsw_conv devsw_conv0[] = {\n")
    for n, c, b, _ in majors:
        w("\t{%s, %d, %d, DEVNODE_DONTBOTHER, 0, 0, 0},\n" % (cstr(n), b, c))
    w("};\nint max_devsw_convs = %d;\n" % len(majors))


def write_devsw_stubs(cfg, out, majors, confname):
    """For a test that takes the configuration's table without all of its
    drivers: each switch the table names, answering as a device that is not
    there; a driver the test links replaces its stub."""
    w = out.write
    w(HEADER % confname)
    w('#include "sys/types.h"\n#include "sys/conf.h"\n#include "sys/errno.h"\n\n')
    w("namespace {\n")
    w("int absent_open(dev_t, int, int, struct lwp *) { return ENXIO; }\n")
    w("int absent_close(dev_t, int, int, struct lwp *) { return ENXIO; }\n")
    w("void absent_strategy(struct buf *) {}\n")
    w("int absent_ioctl(dev_t, u_long, void *, int, struct lwp *) { return ENXIO; }\n")
    w("int absent_dump(dev_t, daddr_t, void *, size_t) { return ENXIO; }\n")
    w("int absent_psize(dev_t) { return -1; }\n")
    w("int absent_rw(dev_t, struct uio *, int) { return ENXIO; }\n")
    w("void absent_stop(struct tty *, int) {}\n")
    w("struct tty *absent_tty(dev_t) { return nullptr; }\n")
    w("int absent_poll(dev_t, int, struct lwp *) { return 0; }\n")
    w("paddr_t absent_mmap(dev_t, off_t, int) { return (paddr_t)-1; }\n")
    w("int absent_kqfilter(dev_t, struct knote *) { return ENXIO; }\n")
    w("}  // namespace\n\n")
    for n, c, b in switched(cfg, majors):
        if b >= 0:
            w("__attribute__((weak)) extern const struct bdevsw %s_bdevsw = {absent_open, absent_close, "
              "absent_strategy, absent_ioctl, absent_dump, absent_psize, 0};\n" % n)
        if c >= 0:
            w("__attribute__((weak)) extern const struct cdevsw %s_cdevsw = {absent_open, absent_close, "
              "absent_rw, absent_rw, absent_ioctl, absent_stop, absent_tty, absent_poll, "
              "absent_mmap, absent_kqfilter, 0};\n" % n)


def config_text(cfg):
    name, lines = cfg.texts[0]
    out = ['### START CONFIG FILE "%s"' % name]
    out += lines
    out.append('### END CONFIG FILE "%s"' % name)
    for iname, ilines in cfg.include_order:
        out.append('### (included from "%s")' % iname)
        out += ["###> " + l for l in ilines]
        out.append('### (end include "%s")' % iname)
    text = "".join("_CFG_" + l.replace("\t", "\\011") + "\n" for l in out)
    return text


def write_config_text(cfg, out, confname):
    w = out.write
    w(HEADER % confname)
    w("// The configuration text, found in the image by its line prefix.\n")
    w("extern const char config_file_text[];\n")
    w("__attribute__((used)) const char config_file_text[] =\n")
    for line in config_text(cfg).split("\n")[:-1]:
        w("    %s\n" % cstr(line + "\n"))
    w("    ;\n")


def write_ident(cfg, out, confname):
    """The board's identity, for every reader in the kernel."""
    if cfg.machine is None:
        raise ConfigError("no machine line")
    machine, arch = cfg.machine
    ident = cfg.ident or confname
    w = out.write
    w(HEADER % confname)
    w('#include "kern/init_main.h"\n#include "kern/init_sysctl_base.h"\n\n')
    w("// The board's identity: the magic tokens, sysctl, the module path and the\n")
    w("// DHCP vendor class read these.\n")
    w("const char machine[] = %s;\n" % cstr(machine))
    w("const char machine_arch[] = %s;\n" % cstr(arch))
    w("const char kernel_ident[] = %s;\n" % cstr(ident))
    w('const char version[] = "Zorvex " ZORVEX_RELEASE " (" %s ")\\n";\n' % cstr(ident))


def write_root(cfg, out, image, spec, fstype, majors, confname):
    w = out.write
    w(HEADER % confname)
    w('#include "sys/types.h"\n\n')
    rootdev = "NODEV"
    if spec != "?":
        m = re.match(r"([a-z]+)(\d+)([a-p]?)$", spec)
        blk = {n: b for n, _, b, _ in majors}
        if m and blk.get(m.group(1), -1) >= 0:
            part = ord(m.group(3)) - ord("a") if m.group(3) else 0
            rootdev = "makedev(%d, %d)" % (blk[m.group(1)], int(m.group(2)) * 8 + part)
    w("// The root and dump devices of %s.\n" % image)
    w("const char *rootspec = %s;\n" % ("nullptr" if spec == "?" else cstr(spec)))
    w("dev_t rootdev = %s;\n" % rootdev)
    w("const char *rootfstype = %s;\n" % cstr(fstype))
    w("const char *dumpspec = nullptr;\n")
    w("dev_t dumpdev = NODEV;\n")


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


class Buf:
    def __init__(self):
        self.parts = []

    def write(self, s):
        self.parts.append(s)

    def text(self):
        return "".join(self.parts)


def condition_met(word, items):
    """A word of a library line: an item selected, or with "!" one not."""
    if word.startswith("!"):
        return word[1:] not in items
    return word in items


def generate(args):
    cfg = Config(args.root)
    cfg.read(args.config)
    cfg.resolve()
    majors = read_majors(args.majors)
    confname = os.path.basename(args.config)
    os.makedirs(args.outdir, exist_ok=True)

    b = Buf()
    notbuilt, ninst, ndrv, npairs = write_ioconf(cfg, b, confname)
    write_if_changed(os.path.join(args.outdir, "ioconf.cc"), b.text())
    b = Buf()
    write_devsw(cfg, b, majors, confname)
    write_if_changed(os.path.join(args.outdir, "devsw.cc"), b.text())
    b = Buf()
    write_ident(cfg, b, confname)
    write_if_changed(os.path.join(args.outdir, "ident.cc"), b.text())
    b = Buf()
    write_devsw_stubs(cfg, b, majors, confname)
    write_if_changed(os.path.join(args.outdir, "devsw_stubs.cc"), b.text())
    b = Buf()
    write_config_text(cfg, b, confname)
    write_if_changed(os.path.join(args.outdir, "config_file.cc"), b.text())
    images = []
    lines = []
    declared = {image for image, _, _ in cfg.configs}
    for image in cfg.boots:
        if image not in declared:
            raise ConfigError("boot of %s, which no config line declares" % image)
    for image, spec, fstype in cfg.configs:
        # The run command's columns: the image, what it is, then the
        # declared facts (userland, root form, answer, machine options,
        # "default"), "-" for none.
        line = "%s\t%s: root on %s type %s" % (image, confname, spec, fstype)
        facts = cfg.boots.get(image)
        if facts:
            line += "; %s\t%s\t%s\t%s\t%s\t%s" % (
                facts.text(), cfg.userland or "-", facts.root(), facts.answer or "-",
                " ".join(facts.options) or "-", "default" if facts.default else "-")
        lines.append(line)
        b = Buf()
        write_root(cfg, b, image, spec, fstype, majors, confname)
        write_if_changed(os.path.join(args.outdir, "root_%s.cc" % image), b.text())
        images.append(image)

    write_if_changed(os.path.join(args.outdir, "images.txt"), "".join(l + "\n" for l in lines))

    items = cfg.selected_items()
    devices = {i.dev for i in cfg.instances}
    libs = []
    pair_libs = []
    for lib, conds in cfg.libraries:
        met = [c.split("&") for c in conds if all(condition_met(x, items) for x in c.split("&"))]
        if met and lib not in libs:
            libs.append(lib)
        # Selected by one device on another (com&mvsoc): the pair's code,
        # as an attachment's is (the board's console on its SoC).
        if any(len(c) > 1 and all(x in devices for x in c) for c in met) and \
                lib not in pair_libs:
            pair_libs.append(lib)
    attach_libs = []
    for d in cfg.selected_drivers():
        for att in d.attaches:
            if att.library and att.library not in attach_libs:
                attach_libs.append(att.library)
            if att.library and att.library not in libs:
                libs.append(att.library)
    for name, _ in cfg.pseudo_instances:
        lib = cfg.pseudos.get(name)
        if lib and lib not in libs:
            libs.append(lib)

    if cfg.board is None:
        raise ConfigError("no board line")
    cm = ["# Generated by tools/config/zconfig.py from %s; do not edit." % confname,
          "set(ZCONFIG_BOARD %s)" % cfg.board[0],
          "set(ZCONFIG_BOARD_LIBS %s)" % " ".join(cfg.board[1]),
          "set(ZCONFIG_IMAGES %s)" % " ".join(images),
          "set(ZCONFIG_LIBS %s)" % " ".join(libs),
          "# The interrupt-level model its libraries are built with.",
          "set(ZCONFIG_INTR_MODEL %s)" % ("mask" if "ARM_INTR_MASK" in items else "pic"),
          "# The attachments' libraries, which the tables name.",
          "set(ZCONFIG_ATTACH_LIBS %s)" % " ".join(attach_libs),
          "# The libraries a pair of its devices selects, which go with the tables.",
          "set(ZCONFIG_PAIR_LIBS %s)" % " ".join(pair_libs)]
    write_if_changed(os.path.join(args.outdir, "config.cmake"), "\n".join(cm) + "\n")
    report = ["%s: %d candidate entries, %d drivers, %d attachment pairs built" % (
        confname, ninst, ndrv, npairs)] + notbuilt
    write_if_changed(os.path.join(args.outdir, "report.txt"), "\n".join(report) + "\n")
    if not args.quiet:
        for line in notbuilt:
            print("zconfig: %s" % line)


def extract(path):
    with open(path, "rb") as f:
        data = f.read()
    start = data.find(b"_CFG_### START CONFIG FILE")
    if start < 0:
        raise ConfigError("%s: no configuration text" % path)
    end = data.find(b"\0", start)
    return data[start:end].decode()


def read_back(text):
    """The configuration file as the embedded text holds it."""
    lines = []
    inside = False
    for line in text.split("\n"):
        if not line.startswith("_CFG_"):
            continue
        line = line[5:].replace("\\011", "\t")
        if line.startswith("### START CONFIG FILE"):
            inside = True
            continue
        if line.startswith("### END CONFIG FILE"):
            break
        if inside:
            lines.append(line)
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=".")
    ap.add_argument("--majors")
    ap.add_argument("--outdir")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--extract", metavar="IMAGE")
    ap.add_argument("--read-back", action="store_true",
                    help="with --extract: print the configuration file itself")
    ap.add_argument("config", nargs="?")
    args = ap.parse_args()
    try:
        if args.extract:
            text = extract(args.extract)
            sys.stdout.write(read_back(text) if args.read_back else text)
            return 0
        if not (args.config and args.majors and args.outdir):
            ap.error("CONFIG, --majors and --outdir are needed")
        generate(args)
    except (ConfigError, OSError) as e:
        print("zconfig: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
