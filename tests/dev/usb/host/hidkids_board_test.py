#!/usr/bin/env python3
"""The HID children on the booted board: each HID model of
sim/dev/usb/hid_dev.* on a root port, the root image's first program
(tests/userprog/hidkids_prog.c) reading the node its driver offers; what
the host sent the model comes from the model's "hid: " lines.

    hidkids_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
EINVAL, EAGAIN = 22, 35
UP, DOWN = 1, 2                     # key events
M_UP, M_DOWN, DX, DY, AX, AY, DZ, AZ, DW = 4, 5, 6, 7, 8, 9, 10, 11, 14
failures = []
TEXT = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"


def ev(t, v):
    return "event %d %d" % (t, v)


def head(name):
    return ["uhidev0 at uhub0 port 1 configuration 1 interface 0",
            "uhidev0: Zorvex %s, rev 2.00/1.00, addr 2, iclass 3/0" % name]


CASES = [
    # The roll-over report is ignored; A and B down, A up; left shift
    # first, then B's release and C's press; the volume key only as a
    # power event; all up. Seven LEDs on and off at attach, then Num
    # Lock once for two equal settings.
    ("hid:kbd", head("USB keyboard") + ["ukbd0 at uhidev0", "wskbd0 at ukbd0 mux 1"], [
        "keyboard", "version 0",
        ev(DOWN, 0x04), ev(DOWN, 0x05), ev(UP, 0x04),
        ev(DOWN, 0xe1), ev(UP, 0x05), ev(DOWN, 0x06),
        ev(UP, 0xe1), ev(UP, 0x06), "more -%d" % EAGAIN,
        "kbd type 5", "leds 0", "leds 0", "leds 0", "leds are 2", "getmap 0",
        "map length 57", "hidkids: done",
    ], ["hid: set report 2 07", "hid: set report 2 00", "hid: set report 2 01"]),
    # Button 2 of the device is bit 2, button 3 bit 1; Y upwards; the
    # wheel reversed in Z and the Z axis in W; an all-zero report unsent.
    ("hid:mouse", head("USB mouse") + ["ums0 at uhidev0: 5 buttons, W and Z dirs",
                                       "wsmouse0 at ums0 mux 0"], [
        "pointer", "version 0", "mouse type 3",
        ev(M_DOWN, 2), ev(M_DOWN, 1), ev(M_UP, 2),
        ev(DX, 5), ev(DY, -3), ev(DZ, -1), ev(DW, 2),
        ev(M_UP, 1), "more -%d" % EAGAIN, "hidkids: done",
    ], []),
    # Absolute positions, the in-range bit as Z, the tip as button 0;
    # the all-zero first report sends nothing.
    ("hid:touch", head("USB touch screen") + ["uts0 at uhidev0", "wsmouse0 at uts0 mux 0"], [
        "pointer", "version 0", "mouse type 6",
        ev(AX, 100), ev(AY, 200), ev(AZ, 1), ev(M_DOWN, 0),
        ev(AX, 4095), ev(AY, 7), ev(M_UP, 0), "more -%d" % EAGAIN, "hidkids: done",
    ], []),
    # Resolution 3: 16383 both ways, touched; a report without its top
    # bit refused; resolution 0 masks the high bits to four.
    ("egalax", ["uep0 at uhub0 port 1", "uep0: Zorvex Touch Panel, rev 2.00/1.00, addr 2",
                "wsmouse0 at uep0 mux 0"], [
        "pointer", "version 0", "mouse type 6", "id 0", "id length 19",
        "id text eGalax USB SN000000", "id type 1 -%d" % EINVAL,
        ev(AX, 16383), ev(AY, 16383), ev(M_DOWN, 0),
        ev(AX, 388), ev(AY, 130), ev(M_UP, 0), "more -%d" % EAGAIN, "hidkids: done",
    ], ["uep0: bad input packet format", "hid: vendor request 0x0a 0x0041"]),
    # First open: 9600 8N1 in the feature report; 115200 refused and
    # unsent; DTR brings carrier and "zrv"; DTR twice sends one report;
    # 40 characters go at most 7 to a report.
    ("hid:cycom", head("USB-RS232 Interface") + ["ucycom0 at uhidev0"], [
        "serial", "getattr 0", "ospeed 9600", "115200 -%d" % EINVAL, "ospeed 9600",
        "raw 0", "dtr 0", "read zrv", "more -%d" % EAGAIN, "modem %d" % (0x2 | 0x40),
        "dtr again 0", "sdtr 0", "cdtr 0", "write 40", "drain 0", "hidkids: done",
    ], ["hid: set report 3 80 25 00 00 03",
        "hid: out 20 00 00 00 00 00 00 00",
        "hid: out 00 00 00 00 00 00 00 00"] + [
        "hid: out %02x %s" % (len(c), " ".join(["%02x" % ord(x) for x in c] +
                                               ["00"] * (7 - len(c))))
        for c in (TEXT[i:i + 7] for i in range(0, 40, 7))]),
    # 32-byte reports: a report claiming 31 characters gives the 30 it can
    # hold; 40 characters go as 30 and 10.
    ("hid:cycom32", head("Earthmate GPS") + ["ucycom0 at uhidev0"], [
        "serial", "getattr 0", "ospeed 9600", "115200 -%d" % EINVAL, "raw 0", "dtr 0",
        "read %s" % "".join(chr(ord("A") + i % 26) for i in range(30)), "more -%d" % EAGAIN,
        "modem %d" % (0x2 | 0x40), "write 40", "drain 0", "hidkids: done",
    ], ["hid: set report 3 80 25 00 00 03", "hid: out 20 count 0", "hid: out 00 count 0",
        "hid: out 00 count 30", "hid: out 00 count 10"]),
    # Until a program reads its sensor the thermometer only reads its type.
    ("hid:temper", head("TEMPer") + ["uthum0 at uhidev0"], ["hidkids: done"],
     ["hid: command 0x52"]),
]


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools"))
import gen_ukbdmap  # noqa: E402

# HID keyboard usages (the HID Usage Tables' keyboard page) of the keys
# whose keysyms the US layout gives, by the key names of xkb-data.
USAGE_KEYS = {u: n for u, n in gen_ukbdmap.USAGES.items() if u < 0x39 and u != 0x32}
KEYSYM_CHARS = {
    "exclam": "!", "at": "@", "numbersign": "#", "dollar": "$", "percent": "%",
    "asciicircum": "^", "ampersand": "&", "asterisk": "*", "parenleft": "(", "parenright": ")",
    "minus": "-", "underscore": "_", "equal": "=", "plus": "+", "bracketleft": "[",
    "braceleft": "{", "bracketright": "]", "braceright": "}", "backslash": "\\", "bar": "|",
    "semicolon": ";", "colon": ":", "apostrophe": "'", "quotedbl": '"', "grave": "`",
    "asciitilde": "~", "comma": ",", "less": "<", "period": ".", "greater": ">", "slash": "/",
    "question": "?",
}


def xkb_us():
    """The two levels of each key of xkb-data's US layout (its basic
    section), as characters."""
    path = "/usr/share/X11/xkb/symbols/us"
    if not os.path.exists(path):
        return None
    text = open(path).read()
    start = text.index('xkb_symbols "basic"')
    body = text[start:text.index("\n};", start)]
    keys = {}
    for m in re.finditer(r"key\s*<(\w+)>\s*\{\s*\[\s*([^\]]*)\]", body):
        syms = [s.strip() for s in m.group(2).split(",")][:2]
        keys[m.group(1)] = [KEYSYM_CHARS.get(s, s if len(s) == 1 else None) for s in syms]
    return keys


def check_keymap(lines):
    """The US layout the keyboard gives wskbd against xkb-data's."""
    keys = xkb_us()
    if keys is None:
        failures.append("kbd: xkb-data's US layout is not installed")
        return
    got = {}
    for l in lines:
        f = l.split()
        if len(f) == 4 and f[0] == "key":
            got[int(f[1])] = (int(f[2]), int(f[3]))
    for usage, name in sorted(USAGE_KEYS.items()):
        want = keys.get(name)
        if want is None or None in want:
            failures.append("kbd: xkb-data has no two-level key %s" % name)
            continue
        have = got.get(usage)
        if have is None or [chr(c) for c in have] != want:
            failures.append("kbd: usage 0x%02x (%s) gives %r, xkb-data %r" % (
                usage, name, have and [chr(c) for c in have], want))


# A few characters each national layout must give, plain and shifted, as
# the keycaps of those boards show them: usage, plain, shifted.
KEYCAPS = {
    0x210: [(0x14, "'", '"'), (0x1b, "q", "Q"), (0x2d, "[", "{")],
    0x10200: [(0x09, "t", "T"), (0x33, "o", "O"), (0x07, "s", "S")],
    0x800: [(0x2f, "@", "`"), (0x1f, "2", '"'), (0x89, "\\", "|")],
    0x300: [(0x1c, "z", "Z"), (0x1d, "y", "Y"), (0x33, "\xf6", "\xd6"), (0x2d, "\xdf", "?")],
    0x600: [(0x14, "a", "A"), (0x04, "q", "Q"), (0x1a, "z", "Z"), (0x33, "m", "M"),
            (0x1e, "&", "1")],
    0x400: [(0x34, "\xf8", "\xd8"), (0x33, "\xe6", "\xc6"), (0x2f, "\xe5", "\xc5")],
    0x500: [(0x33, "\xf2", "\xe7"), (0x2f, "\xe8", "\xe9")],
    0x700: [(0x20, "3", "\xa3"), (0x1f, "2", '"'), (0x34, "'", "@")],
    0x900: [(0x34, "\xe4", "\xc4"), (0x33, "\xf6", "\xd6")],
    0xa00: [(0x33, "\xf8", "\xd8"), (0x34, "\xe6", "\xc6")],
    0xb00: [(0x33, "\xf1", "\xd1")],
    0x1100: [(0x33, "\xe7", "\xc7")],
    0xf00: [(0x2f, "\xfc", "\xe8"), (0x1c, "z", "Z")],
    0x1000: [(0x2f, "\xe8", "\xfc"), (0x33, "\xe9", "\xf6")],
    0xc00: [(0x27, "\xf6", "\xd6"), (0x1e, "1", "'")],
}


def check_layouts(lines):
    """Each national layout the keyboard gives wskbd against xkb-data's
    section for it, and against the keycaps."""
    got, cur = {}, None
    for l in lines:
        f = l.split()
        if len(f) == 3 and f[0] == "layout":
            cur = int(f[1], 16)
            got[cur] = {}
            if f[2] != "0":
                failures.append("layout 0x%x: setting it gives %s" % (cur, f[2]))
        elif len(f) == 6 and f[0] == "lkey" and cur is not None:
            got[cur][int(f[1])] = tuple(int(x) for x in f[2:])
    rows = {code: (fname, sect) for _, code, _, fname, sect in gen_ukbdmap.LAYOUTS}
    # The Swiss French layout without dead keys takes the Swiss German one's
    # list; xkb-data has a section of its own for it.
    rows[0x1001] = ("ch", "fr_nodeadkeys")
    rows[0x808] = rows[0x800]
    rows[0x608] = rows[0x600]
    for code, (fname, sect) in sorted(rows.items()):
        have = got.get(code)
        if not have:
            failures.append("layout 0x%x: no map" % code)
            continue
        keys = gen_ukbdmap.resolve(fname, sect)
        for usage, name in sorted(gen_ukbdmap.USAGES.items()):
            if name not in keys:
                continue
            lv = [gen_ukbdmap.keysym(x) if x else None for x in keys[name]]
            want1 = lv[0] if lv[0] is not None else gen_ukbdmap.VOID
            want2 = lv[1] if len(lv) > 1 and lv[1] is not None else gen_ukbdmap.upcase(want1)
            h = have.get(usage)
            if h is None or h[:2] != (want1, want2):
                failures.append("layout 0x%x usage 0x%02x (%s %r): gives %r" % (
                    code, usage, name, keys[name][:2], h))
            elif len(lv) > 2 and lv[2] is not None and h[2] != lv[2]:
                failures.append("layout 0x%x usage 0x%02x (%s) with AltGr: %r, xkb-data %r" % (
                    code, usage, name, h, keys[name][:4]))
    for code, caps in KEYCAPS.items():
        for usage, plain, shifted in caps:
            h = got.get(code, {}).get(usage)
            if h is None or h[:2] != (ord(plain), ord(shifted)):
                failures.append("layout 0x%x usage 0x%02x: %r, the keycap %r %r" % (
                    code, usage, h, plain, shifted))
    if got.get(0x200, {}).get(0x14, (0,))[:2] != (ord("q"), ord("Q")):
        failures.append("the US layout did not come back: %r" % got.get(0x200, {}).get(0x14))


def expect(name, lines, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("%s: missing after line %d: %r" % (name, at, w))
            return False
        at = lines.index(w, at) + 1
    return True


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    for spec, attach, answers, model in CASES:
        p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=" + spec],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        err = p.stderr.decode(errors="replace")
        lines = out.split("\n")
        hid = [l for l in err.split("\n") if l.startswith("hid: ")]
        ok = p.returncode == 0
        if not ok:
            failures.append("%s: status %d %s" % (spec, p.returncode, err[-1500:]))
        ok = expect(spec, lines, attach) and ok
        ok = expect(spec, lines, answers) and ok
        for w in model:
            if w not in hid and w not in lines:
                failures.append("%s: missing %r" % (spec, w))
                ok = False
        if spec == "hid:kbd":
            check_keymap(lines)
            check_layouts(lines)
        if spec == "hid:kbd" and hid.count("hid: set report 2 01") != 1:
            failures.append("kbd: the Num Lock report %d times" % hid.count("hid: set report 2 01"))
            ok = False
        if spec.startswith("hid:cycom"):
            # Nothing but the 9600 setting reached the device as a feature
            # report, and the output reports are exactly the modem changes
            # and the data.
            feats = [l for l in hid if l.startswith("hid: set report 3")]
            if feats != ["hid: set report 3 80 25 00 00 03"]:
                failures.append("%s: feature reports %r" % (spec, feats))
                ok = False
            outs = [l for l in hid if l.startswith("hid: out")]
            if outs != model[1:]:
                failures.append("%s: output reports %r" % (spec, outs))
                ok = False
        if not ok:
            print("---- %s console:\n%s\n---- model:\n%s" % (spec, out[-4000:], "\n".join(hid)))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
