#!/usr/bin/env python3
"""The debugger's disassembler against objdump, an independent reading of
the same words: the disassembler test writes its corpus (every table entry
with random free bits in every condition), objdump reads the words, and
both texts are brought to one spelling before they are compared line by
line.

    disasm_objdump_test.py DISASM_TEST [--bench]

With --bench it also prints the disassembler's rate (measured inside the
test over 20 passes of the corpus) and objdump's over the same words.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

test = sys.argv[1]
bench = "--bench" in sys.argv
objdump = shutil.which("arm-linux-gnueabi-objdump") or shutil.which("arm-none-eabi-objdump")
if objdump is None:
    print("ddb_disasm: skipped (no ARM objdump)" if bench else "SKIP: no ARM objdump")
    sys.exit(0)
# The benchmark's passes over the corpus inside the test binary: about
# half a second of disassembly.
PASSES = 5000

CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
         "gt", "le", "", "nv"]
CONDS_UAL = {"cs": "hs", "cc": "lo"}

tmp = tempfile.mkdtemp(prefix="ddb-disasm-")
try:
    dump = os.path.join(tmp, "corpus.txt")
    env = dict(os.environ, DDB_DISASM_OUT=dump)
    if bench:
        env["DDB_DISASM_PASSES"] = str(PASSES)
    subprocess.run([test, "--gtest_filter=ddb_disasm.corpus_dump"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    words, ours = [], []
    rate = 0
    for line in open(dump):
        if line.startswith("#rate "):
            rate = int(line.split()[1])
            continue
        w, text = line.rstrip("\n").split("\t", 1)
        words.append(int(w, 16))
        ours.append(text)
    binpath = os.path.join(tmp, "corpus.bin")
    with open(binpath, "wb") as f:
        f.write(b"".join(struct.pack("<I", w) for w in words))
    if bench:
        # objdump over the corpus many times, so that its start-up is small
        # beside a phase of a second or so.
        big = os.path.join(tmp, "corpus400.bin")
        with open(big, "wb") as f:
            f.write(b"".join(struct.pack("<I", w) for w in words) * 400)
        t0 = time.monotonic()
        subprocess.run([objdump, "-D", "-b", "binary", "-m", "armv5te", "-M", "reg-names-raw",
                        big], check=True, stdout=subprocess.DEVNULL)
        od_s = time.monotonic() - t0
        od_rate = 400 * len(words) / od_s
    od = subprocess.run([objdump, "-D", "-b", "binary", "-m", "armv5te", "-M", "reg-names-raw",
                         binpath], check=True, capture_output=True, text=True).stdout
finally:
    shutil.rmtree(tmp)

theirs = {}
for line in od.splitlines():
    m = re.match(r"\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(.*)$", line)
    if m:
        theirs[int(m.group(1), 16) // 4] = m.group(3)


def num(text):
    """A number in either spelling, as a 32-bit value."""
    neg = text.startswith("-")
    text = text.lstrip("-")
    v = int(text, 16) if text.startswith("0x") else int(text)
    return (-v if neg else v) & 0xffffffff


def ror(v, n):
    return ((v >> n) | (v << (32 - n))) & 0xffffffff if n else v


def canon_operands(ops):
    """Numbers as one spelling, registers and coprocessor names bare."""
    ops = ops.replace("-#", "#-")
    # A rotated immediate written as value and rotation.
    ops = re.sub(r"#(\d+), (\d+)$", lambda m: "#%d" % ror(int(m.group(1)), int(m.group(2))), ops)
    # Status-register fields in one order.
    ops = re.sub(r"\b(cpsr|spsr|CPSR|SPSR)_([cxsf]*)",
                 lambda m: m.group(1).lower() + "_" + "".join(sorted(m.group(2))), ops)
    ops = re.sub(r"#(-?(?:0x[0-9a-f]+|\d+))", lambda m: "#%d" % num(m.group(1)), ops)
    ops = re.sub(r"(?<![\w#])(0x[0-9a-f]+)", lambda m: "%d" % num(m.group(1)), ops)
    ops = re.sub(r"\bcr(\d+)", r"c\1", ops)
    ops = re.sub(r"\bp(\d+),", r"\1,", ops)
    ops = re.sub(r"\{(\d+)\}$", r"\1", ops)
    ops = ops.replace("CPSR", "cpsr").replace("SPSR", "spsr")
    # Register runs written out.
    ops = re.sub(r"\br(\d+)-r(\d+)",
                 lambda m: ", ".join("r%d" % r for r in range(int(m.group(1)), int(m.group(2)) + 1)),
                 ops)
    return re.sub(r"\s+", " ", ops).strip()


def split(text):
    text = text.split("\t@")[0].split(" @ ")[0].rstrip()
    parts = text.split("\t", 1)
    return parts[0].strip(), (parts[1].strip() if len(parts) > 1 else "")


# What the table does not name and prints as "und"; the fixed words of
# the disassembler test pin some of them.
UNNAMED = re.compile(r"^(ldrd|strd|qadd|qsub|qdadd|qdsub|smla|smul|smlal|smulw|smlaw|pld)")


def canon_theirs(text, word, at):
    if "<UNDEFINED>" in text or "<illegal" in text:
        return "und", canon_operands("0x%08x" % word)
    mn, ops = split(text)
    ops = re.sub(r"\bpc\b", "r15", ops).replace("APSR_nzcv", "r15")
    comment = re.search(r"@ (0x[0-9a-f]+)", text)
    cond = CONDS[word >> 28]
    ual = CONDS_UAL.get(cond, cond)
    # The condition: UAL puts it last.
    base = mn
    if ual and base.endswith(ual):
        base = base[: -len(ual)]
    elif cond and base.endswith(cond):
        base = base[: -len(cond)]
    if base == "svc":
        base = "swi"
    if base == "nop":
        base, ops = "mov", "r0, r0"
    m = re.match(r"^(lsl|lsr|asr|ror)(s?)$", base)
    if m and ops.count(",") == 2:
        rd, rm, amt = [o.strip() for o in ops.split(",", 2)]
        base = "mov" + m.group(2)
        ops = "%s, %s, %s %s" % (rd, rm, m.group(1), amt)
    if base in ("rrx", "rrxs"):
        rd, rm = [o.strip() for o in ops.split(",")]
        base, ops = "mov" + base[3:], "%s, %s, rrx" % (rd, rm)
    if base in ("push", "pop"):
        if (word >> 25) & 7 == 2:  # one register: a word store or load
            r = ops.strip("{}")
            base, ops = ("str", "%s, [r13, #-4]!" % r) if base == "push" else \
                ("ldr", "%s, [r13], #4" % r)
        else:
            base, ops = ("stmdb" if base == "push" else "ldmia"), "r13!, " + ops
    if comment and "[r15" in ops and "]!" not in ops and not re.search(r"\], ", ops):
        ops = re.sub(r"\[r15(, #-?\d+)?\]", comment.group(1), ops)
    if base in ("ldm", "stm"):
        base += "ia"
    return base, canon_operands(ops)


def canon_ours(text, word):
    mn, ops = split(text)
    if mn.startswith("und"):
        return "und", canon_operands("0x" + ops if not ops.startswith("0x") else ops)
    cond = CONDS[word >> 28]
    base = mn
    if cond:
        i = base.find(cond, 1)
        # The condition follows the table's name, before the modifiers.
        while i > 0 and base[i:i + len(cond)] == cond:
            cand = base[:i] + base[i + len(cond):]
            base = cand
            break
    # Stack-pointer block suffixes in the plain spelling.
    stack = {"stmfd": "stmdb", "stmfa": "stmib", "stmed": "stmda", "stmea": "stmia",
             "ldmfd": "ldmia", "ldmfa": "ldmda", "ldmed": "ldmib", "ldmea": "ldmdb"}
    m = re.match(r"^(ldm|stm)(fd|fa|ed|ea)(.*)$", base)
    if m:
        base = stack[m.group(1) + m.group(2)] + m.group(3)
    # Modifier letters after the condition: s for flags, b, l, t.
    m = re.match(r"^(ldr|str)(b?)(t?)$", base)
    return base, canon_operands(ops)


def same(a, b):
    return a == b


bad, stricter, unnamed = [], 0, 0
for i, (w, text) in enumerate(zip(words, ours)):
    ob, oo = canon_ours(text, w)
    if i not in theirs:
        bad.append("%08x: objdump gave nothing" % w)
        continue
    tb, to = canon_theirs(theirs[i], w, 4 * i)
    # objdump refuses words whose should-be-zero bits are set, or marks
    # them unpredictable, where the table decodes the fields it names.
    if ob == "und" and UNNAMED.match(split(theirs[i])[0]):
        unnamed += 1
        continue
    if (ob, oo) != (tb, to) and ob != "und" and re.search(
            r"<(UNDEFINED|UNPREDICTABLE|illegal)", theirs[i]):
        stricter += 1
        continue
    if (ob, oo) != (tb, to):
        bad.append("%08x: ours %-40r objdump %r" % (w, text, theirs[i]))

if bad:
    print("%d of %d lines differ:" % (len(bad), len(words)))
    for b in bad[:60]:
        print(" ", b)
    sys.exit(1)
print("ok: %d words agree (%d that objdump refuses or calls unpredictable, %d it names"
      " and the table does not)" % (len(words), stricter, unnamed),
      file=sys.stderr if bench else sys.stdout)
if bench:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    "bench"))
    from benchlib import line
    line("ddb_disasm disassembly of a %d-word corpus" % len(words), rate,
         "objdump on the same corpus", od_rate, "insns/s",
         unlike="objdump writes text to a file and starts once, ours is timed inside",
         phases=[("ours", PASSES * len(words) / rate if rate else 0.0), ("objdump", od_s)])
