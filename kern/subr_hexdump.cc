// A buffer shown for debugging: lines of bytes per line in groups, an
// offset column and the bytes as characters; runs of full lines equal to
// the one before them are shown as one "*".

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

enum : int {
	HEXDUMP_NOCOLLAPSE = 0x1,
	HEXDUMP_NOOFFSET = 0x2,
	HEXDUMP_NOCHARS = 0x4,
};

int
digits(size_t v, int base)
{
	int n = 1;
	while (v >= (size_t)base) {
		v /= (size_t)base;
		n++;
	}
	return n;
}

void
chars(const uint8_t *p, int n, int per_group)
{
	for (int k = 0; k < n; k++) {
		if (k > 0 && k % per_group == 0)
			printf(" ");
		printf("%c", p[k] >= 0x20 && p[k] <= 0x7F ? p[k] : '.');
	}
}

} // namespace

void
hexdump(const void *buf, size_t len, int per_line, int groups, int flags)
{
	if (len == 0 || per_line <= 0)
		return;
	if (groups <= 0 || groups > per_line)
		groups = 1;
	const uint8_t *b = (const uint8_t *)buf;
	const int per_group = per_line / groups;
	const int width = digits(len, per_line);
	const size_t w = (size_t)per_line;
	if (!(flags & HEXDUMP_NOOFFSET))
		printf("%0*zx: ", width, (size_t)0);
	size_t at = 0;
	for (;;) {
		const int n = len - at < w ? (int)(len - at) : per_line;
		for (int k = 0; k < n; k++) {
			if (k > 0 && k % per_group == 0)
				printf(" ");
			printf("%02x ", b[at + (size_t)k]);
		}
		if (n == per_line && at + w < len) {
			if (!(flags & HEXDUMP_NOCHARS)) {
				printf("   ");
				chars(b + at, n, per_group);
			}
			at += w;
			if (flags & HEXDUMP_NOOFFSET)
				printf("\n");
			else
				printf("\n%0*zx: ", width, at);
			if (flags & HEXDUMP_NOCOLLAPSE)
				continue;
			if (at + w > len || memcmp(b + at, b + at - w, w) != 0)
				continue;
			printf("*");
			while (at + w <= len && memcmp(b + at, b + at - w, w) == 0)
				at += w;
			if (at == len) {
				printf("\n%0*zx", width, len);
				return;
			}
			if (flags & HEXDUMP_NOOFFSET)
				printf("\n");
			else
				printf("\n%0*zx: ", width, at);
			continue;
		}
		// The last line: its missing bytes and group separators padded
		// so that its characters line up with the full lines'.
		if (!(flags & HEXDUMP_NOCHARS)) {
			const int missing_seps = (groups - 1) - (n - 1) / per_group;
			printf("%*s", 3 * (per_line - n) + missing_seps + 3, "");
			chars(b + at, n, per_group);
		}
		printf("\n");
		return;
	}
}
