"""The first program's answer lines, checked in order."""


def missing_in_order(lines, answers):
    """What of answers is not found in lines in that order, one message
    each (the search goes on after the last line found)."""
    missing = []
    at = 0
    for a in answers:
        try:
            at = lines.index(a, at) + 1
        except ValueError:
            missing.append("missing %r after line %d" % (a, at))
    return missing
