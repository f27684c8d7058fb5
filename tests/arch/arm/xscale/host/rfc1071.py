#!/usr/bin/env python3
"""The Internet checksum (RFC 1071) of byte strings, for the checksum tests.

Each input line is "HEX INITIAL" (the bytes in hex, possibly empty as "-",
and a 32-bit initial sum in decimal); each output line is the checksum of
those bytes taken as 16-bit words in memory (little-endian) order with the
initial sum added, complemented. RFC 1071's byte-order independence is
checked on the way: the big-endian sum of the same bytes is its swap.
"""
import sys


def fold(s):
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def words(data, little):
    if len(data) % 2:
        data += b"\0"
    for i in range(0, len(data), 2):
        a, b = data[i], data[i + 1]
        yield (b << 8 | a) if little else (a << 8 | b)


def main():
    for line in open(sys.argv[1]):
        hexs, initial = line.split()
        data = b"" if hexs == "-" else bytes.fromhex(hexs)
        le = fold(int(initial) + sum(words(data, True)))
        be = fold(sum(words(data, False)))
        if fold(sum(words(data, True))) != ((be >> 8) | (be << 8)) & 0xFFFF:
            sys.exit("byte-order independence does not hold")
        print(~le & 0xFFFF)


main()
