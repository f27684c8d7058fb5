"""FNV-1a over 32 bits: the digest the board's test programs print of what
they read, write or send (tests/userprog/fnv.h is the programs' twin)."""

FNV1A_INIT = 2166136261
FNV1A_PRIME = 16777619


def fnv1a_step(h, v):
    """h with the value v folded in (a byte, or a whole word where the
    program hashes words)."""
    return ((h ^ v) * FNV1A_PRIME) & 0xffffffff


def fnv1a(data, h=FNV1A_INIT):
    """h carried on over the bytes of data."""
    for b in data:
        h = fnv1a_step(h, b)
    return h


def fnv1a_hex(data):
    """The digest as the programs print it: eight lower-case hex digits."""
    return "%08x" % fnv1a(data)
