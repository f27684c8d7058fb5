#!/usr/bin/env python3
"""The USB keyboard's national layouts from xkb-data's symbol files.

    gen_ukbdmap.py [XKB_SYMBOLS_DIR] > dev/usb/ukbdmap.cc

Each layout is the xkb section named in LAYOUTS, its includes resolved;
its keys (the typing block, the ISO key and the two Japanese keys) become
keysym entries by HID usage, and a layout lists only the keys whose entry
differs from its base layout's. Keysyms: Latin-1 and the other code
points by value, dead accents in the dead group (0x03xx, only those the
compose table knows); a level that cannot be written becomes void, and a
key's third and fourth levels are kept only when one can be written.
AltGr (Right Alt) selects the second group where a layout has one.
"""

import os
import re
import sys
import unicodedata

XKB = "/usr/share/X11/xkb/symbols"

# (name, code, base code, xkb file, section or None for the default)
LAYOUTS = [
    ("us_dvorak", 0x210, 0x200, "us", "dvorak"),
    ("us_colemak", 0x10200, 0x200, "us", "colemak"),
    ("jp", 0x800, 0x200, "jp", None),
    ("de", 0x300, 0x200, "de", "basic"),
    ("de_nodead", 0x301, 0x300, "de", "nodeadkeys"),
    ("fr", 0x600, 0x200, "fr", "basic"),
    ("dk", 0x400, 0x200, "dk", "basic"),
    ("dk_nodead", 0x401, 0x400, "dk", "nodeadkeys"),
    ("it", 0x500, 0x200, "it", "basic"),
    ("uk", 0x700, 0x200, "gb", "basic"),
    ("sv", 0x900, 0x400, "se", "basic"),
    ("sv_nodead", 0x901, 0x900, "se", "nodeadkeys"),
    ("no", 0xA00, 0x400, "no", "basic"),
    ("no_nodead", 0xA01, 0xA00, "no", "nodeadkeys"),
    ("es", 0xB00, 0x200, "es", "basic"),
    ("pt", 0x1100, 0x200, "pt", "basic"),
    ("sg", 0xF00, 0x200, "ch", "basic"),
    ("sg_nodead", 0xF01, 0xF00, "ch", "de_nodeadkeys"),
    ("sf", 0x1000, 0xF00, "ch", "fr"),
    ("hu", 0xC00, 0x200, "hu", "standard"),
]

# HID keyboard usages by xkb key name (0x31 and 0x32 are the same key
# position on US and ISO boards).
USAGES = dict(zip(range(0x04, 0x1e), [
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08",
    "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04",
    "AD02", "AB02", "AD06", "AB01"]))
USAGES.update(zip(range(0x1e, 0x28), ["AE%02d" % i for i in range(1, 11)]))
USAGES.update({0x2d: "AE11", 0x2e: "AE12", 0x2f: "AD11", 0x30: "AD12", 0x31: "BKSL",
               0x32: "BKSL", 0x33: "AC10", 0x34: "AC11", 0x35: "TLDE", 0x36: "AB08",
               0x37: "AB09", 0x38: "AB10", 0x64: "LSGT", 0x87: "AB11", 0x89: "AE13"})

ASCII = {
    "space": " ", "exclam": "!", "quotedbl": '"', "numbersign": "#", "dollar": "$",
    "percent": "%", "ampersand": "&", "apostrophe": "'", "parenleft": "(",
    "parenright": ")", "asterisk": "*", "plus": "+", "comma": ",", "minus": "-",
    "period": ".", "slash": "/", "colon": ":", "semicolon": ";", "less": "<", "equal": "=",
    "greater": ">", "question": "?", "at": "@", "bracketleft": "[", "backslash": "\\",
    "bracketright": "]", "asciicircum": "^", "underscore": "_", "grave": "`",
    "braceleft": "{", "bar": "|", "braceright": "}", "asciitilde": "~",
}
# Latin-1's upper half in code order.
LATIN1 = """nobreakspace exclamdown cent sterling currency yen brokenbar section diaeresis
copyright ordfeminine guillemotleft notsign hyphen registered macron degree plusminus
twosuperior threesuperior acute mu paragraph periodcentered cedilla onesuperior masculine
guillemotright onequarter onehalf threequarters questiondown Agrave Aacute Acircumflex
Atilde Adiaeresis Aring AE Ccedilla Egrave Eacute Ecircumflex Ediaeresis Igrave Iacute
Icircumflex Idiaeresis ETH Ntilde Ograve Oacute Ocircumflex Otilde Odiaeresis multiply
Oslash Ugrave Uacute Ucircumflex Udiaeresis Yacute THORN ssharp agrave aacute acircumflex
atilde adiaeresis aring ae ccedilla egrave eacute ecircumflex ediaeresis igrave iacute
icircumflex idiaeresis eth ntilde ograve oacute ocircumflex otilde odiaeresis division
oslash ugrave uacute ucircumflex udiaeresis yacute thorn ydiaeresis""".split()
NAMED = {n: 0xa0 + i for i, n in enumerate(LATIN1)}
NAMED.update({"Ooblique": 0xd8, "Eth": 0xd0, "Thorn": 0xde, "EuroSign": 0x20ac,
              "masculine": 0xba, "ordmasculine": 0xba, "guillemetleft": 0xab,
              "guillemetright": 0xbb})
DEAD = {"grave": 0x300, "acute": 0x301, "circumflex": 0x302, "tilde": 0x303, "breve": 0x306,
        "abovedot": 0x307, "diaeresis": 0x308, "abovering": 0x30a, "doubleacute": 0x30b,
        "caron": 0x30c, "cedilla": 0x327, "ogonek": 0x328}
# Latin letters with a mark, as the Unicode names say them.
MARKS = {"acute": "ACUTE", "grave": "GRAVE", "circumflex": "CIRCUMFLEX", "tilde": "TILDE",
         "diaeresis": "DIAERESIS", "caron": "CARON", "cedilla": "CEDILLA",
         "ogonek": "OGONEK", "breve": "BREVE", "doubleacute": "DOUBLE ACUTE",
         "abovedot": "DOT ABOVE", "stroke": "STROKE", "macron": "MACRON"}
VOID = 0xf500
# Key names that are other names of the same positions.
ALIASES = {"AC12": "BKSL", "HZTG": "TLDE"}


def keysym(name):
    """The keysym of an xkb keysym name, or None when it has none here."""
    if name in ("NoSymbol", "VoidSymbol"):
        return None
    if len(name) == 1:
        return ord(name)
    if name in ASCII:
        return ord(ASCII[name])
    if name in NAMED:
        return NAMED[name]
    if name.startswith("dead_"):
        return DEAD.get(name[5:])
    m = re.fullmatch(r"U([0-9A-Fa-f]{4,6})", name)
    if m:
        v = int(m.group(1), 16)
        return v if 0x20 <= v < 0x300 or 0x370 <= v < 0xe000 else None
    m = re.fullmatch(r"([A-Za-z])(%s)" % "|".join(MARKS), name)
    if m:
        case = "CAPITAL" if m.group(1).isupper() else "SMALL"
        try:
            return ord(unicodedata.lookup("LATIN %s LETTER %s WITH %s" % (
                case, m.group(1).upper(), MARKS[m.group(2)])))
        except KeyError:
            return None
    return None


def sections(text):
    """Section name -> body; the default section also under None."""
    out = {}
    for m in re.finditer(r'((?:\w+\s+)*)xkb_symbols\s+"([^"]+)"\s*\{', text):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        body = text[m.end():i - 1]
        out[m.group(2)] = body
        if "default" in m.group(1).split() and None not in out:
            out[None] = body
    return out


_files = {}


def section(fname, sect):
    if fname not in _files:
        with open(os.path.join(XKB, fname)) as f:
            text = re.sub(r"//[^\n]*", "", f.read())
        _files[fname] = sections(text)
    s = _files[fname]
    if sect in s:
        return s[sect]
    if sect is None:
        return next(iter(s.values()))
    raise KeyError("%s(%s)" % (fname, sect))


def resolve(fname, sect):
    """Key name -> its group 1 levels (xkb names), includes resolved."""
    keys = {}
    body = section(fname, sect)
    for m in re.finditer(r'(include\s+"([^"]+)")|(key\s*<(\w+)>\s*\{([^}]*)\})', body):
        if m.group(1):
            for part in re.split(r"[+|]", m.group(2)):
                im = re.fullmatch(r"\s*(\w+)(?:\((\w+)\))?(?::\d+)?\s*", part)
                if im is None or im.group(1) in ("level3", "level5", "kpdl", "keypad", "nbsp",
                                                 "eurosign", "rupeesign", "shift", "ctrl",
                                                 "group", "capslock", "compose"):
                    continue
                for k, v in resolve(im.group(1), im.group(2)).items():
                    keys[k] = merge(keys.get(k), v)
            continue
        text = re.sub(r'type(\[\w+\])?\s*=\s*"[^"]*"', "", m.group(5))
        sm = re.search(r"(?:symbols\[Group1\]\s*=\s*)?(?<!\w)\[([^\]]*)\]", text)
        if sm is None:
            continue
        levels = [s.strip() for s in sm.group(1).split(",")]
        name = ALIASES.get(m.group(4), m.group(4))
        keys[name] = merge(keys.get(name), levels)
    return keys


def merge(old, new):
    if old is None:
        return list(new)
    out = list(old) + [None] * max(0, len(new) - len(old))
    for i, s in enumerate(new):
        out[i] = s
    return out


def upcase(ks):
    if ord("a") <= ks <= ord("z"):
        return ks - 0x20
    if 0xe0 <= ks <= 0xfe and ks != 0xf7:
        return ks - 0x20
    return ks


def fill(syms):
    """The four keysyms an entry's list gives (the keymap loader's rule)."""
    n = len(syms)
    if n == 0:
        return (VOID, VOID, VOID, VOID)
    if n == 1:
        return (syms[0], upcase(syms[0]), syms[0], upcase(syms[0]))
    if n == 2:
        return (syms[0], syms[1], syms[0], syms[1])
    if n == 3:
        return (syms[0], syms[1], syms[2], upcase(syms[2]))
    return tuple(syms[:4])


def entry(levels, altgr):
    """The shortest list of keysyms giving these xkb levels."""
    ks = [keysym(s) if s is not None else None for s in levels[:4]]
    ks += [None] * (4 - len(ks))
    if ks[1] is None and ks[0] is not None:
        ks[1] = upcase(ks[0])
    if ks[0] is None:
        ks[0] = VOID
    if ks[1] is None:
        ks[1] = VOID
    if altgr and (ks[2] is not None or ks[3] is not None):
        l3 = ks[2] if ks[2] is not None else VOID
        l4 = ks[3] if ks[3] is not None else upcase(l3)
        return [ks[0], ks[1], l3] if l4 == upcase(l3) else [ks[0], ks[1], l3, l4]
    return [ks[0]] if ks[1] == upcase(ks[0]) and ks[0] != ks[1] or (
        ks[0] == ks[1] and upcase(ks[0]) == ks[0]) else [ks[0], ks[1]]


US_ALT_R = (0xf108, 0xf109, 0xf108, 0xf109)
ALTGR = [0xf10a, 0xf109]


def us_base():
    """The US layout's entries for the keys here, as the kernel has them."""
    keys = resolve("us", "basic")
    m = {u: fill(entry(keys.get(n, []), False)) for u, n in USAGES.items()}
    # The US map has no entries for the ISO and Japanese keys but 0x64.
    for u in (0x87, 0x89):
        m[u] = fill([])
    m[0x64] = fill([0x5c, ord("|")])
    m[0xe6] = US_ALT_R
    return m


def build():
    full = {0x200: us_base()}
    out = []
    for name, code, base, fname, sect in LAYOUTS:
        keys = resolve(fname, sect)
        altgr = any(len(v) > 2 and any(keysym(s) is not None for s in v[2:4])
                    for k, v in keys.items() if k in USAGES.values())
        mine = dict(full[base])
        lists = {}
        for u, n in sorted(USAGES.items()):
            if n not in keys:
                continue
            e = entry(keys[n], altgr)
            mine[u] = fill(e)
            lists[u] = e
        if altgr:
            mine[0xe6] = fill(ALTGR)
            lists[0xe6] = ALTGR
        diff = [(u, lists[u]) for u in sorted(lists) if mine[u] != full[base][u]]
        full[code] = mine
        out.append((name, code, base, diff))
    return out


def c_sym(k):
    if 0x21 <= k <= 0x7e and chr(k) not in "'\\":
        return "'%s'" % chr(k)
    return "0x%04x" % k


def emit(layouts):
    print("// The USB keyboard's national layouts, by HID usage: each lists only the")
    print("// keys that differ from its base. Written by tools/gen_ukbdmap.py from")
    print("// xkb-data's symbol files; do not edit.")
    print()
    print('#include "dev/usb/ukbdvar.h"')
    print()
    print("namespace {")
    print()
    print("#define K(n) KS_KEYCODE(n)")
    sizes = {}
    for name, code, base, diff in layouts:
        print()
        print("const keysym_t ukbd_keydesc_%s[] = {" % name)
        for u, syms in diff:
            print("\tK(0x%02x), %s," % (u, ", ".join(c_sym(k) for k in syms)))
        print("};")
        sizes[name] = sum(1 + len(s) for _, s in diff)
    print("#undef K")
    print()
    print("} // namespace")
    print()
    rows = [(0x200, 0, "us", 274), (0x208, 0x200, "swapctrlcaps", 5)]
    for name, code, base, diff in layouts:
        rows.append((code, base, name, sizes[name]))
        if name in ("jp", "fr"):
            rows.append((code | 8, code, "swapctrlcaps", 5))
        if name == "sf":
            rows.append((code | 1, code, "sg_nodead", sizes["sg_nodead"]))
    print("const struct wscons_keydesc ukbd_keydesctab[] = {")
    for code, base, name, n in rows:
        print("\t{0x%x, 0x%x, %d, ukbd_keydesc_%s}," % (code, base, n, name))
    print("\t{0, 0, 0, nullptr},")
    print("};")
    print("static_assert(sizeof(ukbd_keydesctab) / sizeof(ukbd_keydesctab[0]) == %d);" % (
        len(rows) + 1))
    for name, n in sizes.items():
        print("static_assert(sizeof(ukbd_keydesc_%s) / sizeof(keysym_t) == %d);" % (name, n))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        XKB = sys.argv[1]
    emit(build())
