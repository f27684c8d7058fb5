"""What a board test needs to know of a kernel image's own layout."""

import subprocess


def image_extent(image):
    """The loader's image: the program's text and data, in bytes."""
    syms = {}
    for line in subprocess.run(["nm", image], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        f = line.split()
        if len(f) == 3 and f[2] in ("__executable_start", "edata"):
            syms[f[2]] = int(f[0], 16)
    return syms["edata"] - syms["__executable_start"]


def clear_placement(image, load, end):
    """A MiB-aligned address past the image at its load address where the
    whole image still lies below end, or None (a sanitizer build's image
    can be too long for the board's memory)."""
    size = image_extent(image)
    at = (load + size + 0x1fffff) & ~0xfffff
    return at if at + size <= end else None
