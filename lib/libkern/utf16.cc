// UTF-8 (RFC 3629) to and from UTF-16 for the names of disk formats.

#include "lib/libkern/libkern.h"

namespace {

// Converts names one character at a time in either direction, with n counting the units the whole
// result needs, not just those stored. A caller can thus pass a null out to measure and call again
// with a buffer. Malformed input does not stop a conversion: it is left out and counted in errs,
// which goes to *errp when that is non-null. No terminator is added.
bool
is_cont(unsigned char b)
{
	return (b & 0xc0) == 0x80;
}

// Bytes at p .. p+n-1 all exist and are continuation bytes.
bool
conts(const unsigned char *s, size_t p, size_t len, size_t n)
{
	// Index p + n must stay below len; the subtraction cannot wrap because callers have p < len.
	if (len - p <= n)
		return false;
	for (size_t i = 1; i <= n; i++)
		if (!is_cont(s[p + i]))
			return false;
	return true;
}

} // namespace

size_t
utf8_to_utf16(uint16_t *out, size_t room, const char *in, size_t len, int flags, int *errp)
{
	const unsigned char *s = (const unsigned char *)in;
	size_t n = 0, p = 0;
	int errs = 0;
	auto put = [&](uint32_t u) {
		if (out != nullptr && n < room)
			out[n] = (uint16_t)u;
		n++;
	};
	while (p < len) {
		unsigned char b = s[p];
		if (b < 0x80) {
			put(b);
			p++;
		} else if ((flags & UTF8_LATIN1_FALLBACK) != 0 && b >= 0xa0 &&
		    (p + 1 == len || !is_cont(s[p + 1]))) {
			// The byte value is the code point: 0xe9 followed by 'a' becomes U+00E9.
			put(b);
			p++;
		} else if (b <= 0xbf || b > 0xf4) {
			errs++;
			p++;
		} else if (b <= 0xdf) {
			if (!conts(s, p, len, 1)) {
				// Only the lead byte is skipped, so the next byte is examined afresh and may start
				// a good character.
				errs++;
				p++;
				continue;
			}
			uint32_t v = ((uint32_t)(b & 0x1f) << 6) | (s[p + 1] & 0x3f);
			p += 2;
			// An overlong form such as c1 81 (v = 0x41, plain 'A') is refused after both bytes are
			// consumed.
			if (v <= 0x7f)
				errs++;
			else
				put(v);
		} else if (b <= 0xef) {
			if (!conts(s, p, len, 2)) {
				errs++;
				p++;
				continue;
			}
			uint32_t v = ((uint32_t)(b & 0x0f) << 12) | ((uint32_t)(s[p + 1] & 0x3f) << 6) |
			    (s[p + 2] & 0x3f);
			p += 3;
			if (v <= 0x7ff || (v >= 0xd800 && v <= 0xdfff))
				errs++;
			else
				put(v);
		} else {
			if (!conts(s, p, len, 3)) {
				errs++;
				p++;
				continue;
			}
			uint32_t c = ((uint32_t)(b & 0x07) << 18) | ((uint32_t)(s[p + 1] & 0x3f) << 12) |
			    ((uint32_t)(s[p + 2] & 0x3f) << 6) | (s[p + 3] & 0x3f);
			p += 4;
			// Above U+10FFFF there is no surrogate pair.
			if (c <= 0xffff || c > 0x10ffff) {
				errs++;
			} else {
				// U+1F600 leaves 0xf600 after the subtraction, giving d83d and de00.
				put(0xd800 | ((c - 0x10000) >> 10));
				put(0xdc00 | ((c - 0x10000) & 0x3ff));
			}
		}
	}
	if (errp != nullptr)
		*errp = errs;
	return n;
}

size_t
utf16_to_utf8(char *out, size_t room, const uint16_t *in, size_t count, int, int *errp)
{
	size_t n = 0;
	int errs = 0;
	bool storing = out != nullptr;
	for (size_t i = 0; i < count; i++) {
		uint16_t u = in[i];
		unsigned char e[3];
		size_t k;
		if (u < 0x80) {
			e[0] = (unsigned char)u;
			k = 1;
		} else if (u < 0x800) {
			e[0] = (unsigned char)(0xc0 | (u >> 6));
			e[1] = (unsigned char)(0x80 | (u & 0x3f));
			k = 2;
		} else if (u >= 0xd800 && u <= 0xdfff) {
			errs++;
			continue;
		} else {
			e[0] = (unsigned char)(0xe0 | (u >> 12));
			e[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3f));
			e[2] = (unsigned char)(0x80 | (u & 0x3f));
			k = 3;
		}
		// Once a character does not fit, nothing after it is stored.
		if (storing && room - n < k)
			storing = false;
		if (storing && n + k <= room)
			for (size_t j = 0; j < k; j++)
				out[n + j] = (char)e[j];
		n += k;
	}
	if (errp != nullptr)
		*errp = errs;
	return n;
}
