#!/usr/bin/env python3
"""Reads a sensor dictionary with plistlib and checks it against a JSON
text: {device: [element, ...]}, each element a dictionary of keys whose
values must be equal, with null for a key that must be absent. A device's
array must have exactly as many elements, and its last one must hold the
device properties."""
import json
import plistlib
import sys


def main():
    with open(sys.argv[1], 'rb') as f:
        root = plistlib.load(f)
    with open(sys.argv[2]) as f:
        expect = json.load(f)
    bad = []
    if not isinstance(root, dict):
        bad.append('root is not a dictionary')
        expect = {}
    for dev, elems in expect.items():
        arr = root.get(dev)
        if not isinstance(arr, list) or len(arr) != len(elems):
            bad.append(f'{dev}: {arr!r} has not {len(elems)} elements')
            continue
        props = arr[-1].get('device-properties')
        if not isinstance(props, dict) or not isinstance(props.get('refresh-timeout'), int):
            bad.append(f'{dev}: no device properties in {arr[-1]!r}')
        for i, want in enumerate(elems):
            got = arr[i]
            for k, v in want.items():
                if v is None:
                    if k in got:
                        bad.append(f'{dev}[{i}]: {k} present: {got[k]!r}')
                elif k not in got or got[k] != v or type(got[k]) is not type(v):
                    bad.append(f'{dev}[{i}]: {k} is {got.get(k)!r}, not {v!r}')
    for b in bad:
        print(b, file=sys.stderr)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
