#!/usr/bin/env python3
"""Boots an image built with the start-up trace hook from a root disk image
and fails on any start-up step the image holds but never runs: a routine of
the init_steps link set, or a step kernel_main calls by name whose function
the image defines (by nm, whatever its signature), left out of the steps
run; and on steps run out of their places' order.

    start_steps_test.py IMAGE ROOT_DISK INITSTEP_H
    start_steps_test.py --selftest INITSTEP_H
"""

import os
import re
import subprocess
import sys

# Steps that run only when something asks for them.
CONDITIONAL = {
    "userconf_prompt": "only when the boot flags ask for user configuration",
    "module_init_class": "only with the module system, in place of module_start_builtin",
}


def places(header):
    """The start-up places in their order, from the enumeration."""
    text = open(header).read()
    body = text[text.index("enum class init_order"):]
    body = body[:body.index("};")]
    return [m.group(1) for m in re.finditer(r"^\t(\w+),", body, re.M) if m.group(1) != "count_"]


def defined_functions(image):
    out = subprocess.run(["nm", "-C", "--defined-only", image], capture_output=True, text=True,
                         check=True).stdout
    names = set()
    for line in out.splitlines():
        f = line.split(None, 2)
        if len(f) == 3 and f[1] in "TtW":
            names.add(f[2].split("(", 1)[0])
    return names


def step_name(traced):
    return traced.split("(", 1)[0]


def compare(order, ran, held_routines, functions):
    """The faults: steps held and not run, and steps run out of order."""
    bad = []
    run = [step_name(n) for n in ran]
    held = set(held_routines) | {p for p in order if p in functions}
    for name in sorted(held - set(run)):
        if name in CONDITIONAL:
            continue
        bad.append("start-up step %s is in the image but never runs" % name)
    for name in sorted(set(held_routines) - set(order)):
        bad.append("start-up routine %s has no place" % name)
    at = {p: i for i, p in enumerate(order)}
    last = -1
    for name in run:
        if name not in at:
            continue
        if at[name] < last:
            bad.append("start-up step %s runs after a later place" % name)
        last = max(last, at[name])
    return bad


def boot(image, disk):
    """The console up to the trace; the run is stopped there. The root
    dialogue, where the image asks, names wd0e, the default dump device and
    the generic file system (a network root defaults to nfs); the
    answers go once the question is on the console (a network root tries
    its boot server first, and typed-ahead input does not wait that long)."""
    p = subprocess.Popen([image, "--disk", disk], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    text = ""
    answered = False
    try:
        while True:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            text += chunk.decode(errors="replace").replace("\r", "")
            if not answered and ("root device" in text or "start-up routines held:" in text):
                answered = True
                try:
                    p.stdin.write(b"wd0e\n\ngeneric\n\n")
                    p.stdin.close()
                except BrokenPipeError:
                    pass
            if re.search(r"start-up routines held:[^\n]*\n", text):
                break
            # A board with no disk root (its root is the network's only).
            m = re.search(r"use one of: ([^\n]*)\n", text)
            if m and "wd0" not in m.group(1):
                break
    finally:
        p.kill()
        p.wait()
    return text


def selftest(header):
    order = places(header)
    ran = ["consinit", "uvm_init", "fork1(start_init)", "uvm_scheduler"]
    faults = compare(order, ran, ["consinit", "uvm_init", "initclocks"], {"fork1", "yield"})
    want = ["start-up step initclocks is in the image but never runs",
            "start-up step yield is in the image but never runs"]
    if faults != want:
        print("selftest: found %r, wanted %r" % (faults, want))
        return 1
    if not compare(order, ["uvm_init", "consinit"], ["consinit", "uvm_init"], set()):
        print("selftest: steps out of order were not found")
        return 1
    return 0


def main():
    if sys.argv[1] == "--selftest":
        return selftest(sys.argv[2])
    image, disk, header = sys.argv[1:4]
    out = boot(image, disk)
    lines = {}
    for line in out.splitlines():
        for key in ("start-up steps run:", "start-up routines held:"):
            i = line.find(key)
            if i >= 0:
                lines[key] = line[i + len(key):].split()
    m = re.search(r"use one of: ([^\n]*)\n", out)
    if len(lines) != 2 and m and "wd0" not in m.group(1):
        print("skipped: %s has no disk root (%s)" % (image, m.group(1)))
        return 77
    if len(lines) != 2:
        print("%s: no start-up trace on the console\n--- console ---\n%s" % (image, out))
        return 1
    bad = compare(places(header), lines["start-up steps run:"],
                  lines["start-up routines held:"], defined_functions(image))
    for b in bad:
        print("%s: %s" % (image, b))
    if bad:
        print("steps run: %s" % " ".join(lines["start-up steps run:"]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
