// Memory and string routines of the kernel library.

#include "lib/libkern/libkern.h"

namespace {

// Provides the C memory and string functions with C linkage. The memory routines move or compare
// whole words where alignment allows and finish byte by byte, while the string routines walk one
// character at a time. Several build on others: memmove passes ascending copies to memcpy, strlcat
// ends in strlcpy, and strspn, strcspn and strsep rest on strchr. The copy order of memcpy and the
// way strchr treats the terminator are therefore part of what those callers depend on.
constexpr size_t kWord = sizeof(unsigned long);
#if defined(__x86_64__)
constexpr size_t kStringMove = 512;
#endif

inline bool
aligned_pair(const void *a, const void *b)
{
	return (((uintptr_t)a | (uintptr_t)b) & (kWord - 1)) == 0;
}

} // namespace

extern "C" void *
memcpy(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;

#if defined(__x86_64__)
	// The host's string move runs whole cache lines at a time: over twice
	// the loop's speed on cached data, and faster on data that is not.
	if (n >= kStringMove) {
		// The instruction advances both pointers and counts n down to zero, so all three are
		// outputs and the result comes from the untouched dst. It copies upwards because the
		// x86-64 calling convention keeps the direction flag clear.
		__asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
		return dst;
	}
#endif
	if (n >= kWord * 4 && aligned_pair(d, s)) {
		unsigned long *dw = (unsigned long *)d;
		const unsigned long *sw = (const unsigned long *)s;
		for (; n >= kWord * 4; n -= kWord * 4) {
			dw[0] = sw[0]; dw[1] = sw[1]; dw[2] = sw[2]; dw[3] = sw[3];
			dw += 4; sw += 4;
		}
		d = (unsigned char *)dw;
		s = (const unsigned char *)sw;
	}
	while (n--)
		*d++ = *s++;
	return dst;
}

extern "C" void *
memmove(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;

	if (d == s || n == 0)
		return dst;
	// A destination below an overlapping source works only because each branch of memcpy copies
	// upwards, reading a source byte before storing over it. Keep that order if memcpy changes.
	if (d < s || d >= s + n)
		return memcpy(dst, src, n);
	// Overlapping with the destination above: copy backwards.
	d += n;
	s += n;
	while (n--)
		*--d = *--s;
	return dst;
}

extern "C" void *
memset(void *dst, int c, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	unsigned char b = (unsigned char)c;

	while (n > 0 && ((uintptr_t)d & (kWord - 1)) != 0) {
		*d++ = b;
		n--;
	}
	if (n >= kWord) {
		unsigned long w = b;
		// Each shift doubles the pattern: 0xab becomes 0xabab, then 0xabababab, then fills all
		// eight bytes.
		w |= w << 8;
		w |= w << 16;
		w |= w << 32;
		unsigned long *dw = (unsigned long *)d;
		for (; n >= kWord; n -= kWord)
			*dw++ = w;
		d = (unsigned char *)dw;
	}
	while (n--)
		*d++ = b;
	return dst;
}

extern "C" int
memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = (const unsigned char *)a;
	const unsigned char *q = (const unsigned char *)b;

	// Whole words while they agree; the bytes decide the order.
	if (aligned_pair(p, q)) {
		for (; n >= kWord; n -= kWord, p += kWord, q += kWord)
			if (*(const unsigned long *)p != *(const unsigned long *)q)
				break;
	}
	// Starts at the first differing word, or at the tail. Comparing words numerically would give
	// the wrong sign on a little-endian machine, where the first byte is the least significant.
	for (; n > 0; n--, p++, q++)
		if (*p != *q)
			return (int)*p - (int)*q;
	return 0;
}

extern "C" void *
memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;

	for (; n > 0; n--, p++)
		if (*p == (unsigned char)c)
			return (void *)p;
	return nullptr;
}

extern "C" size_t
strlen(const char *s)
{
	const char *p = s;

	while (*p)
		p++;
	return (size_t)(p - s);
}

extern "C" size_t
strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}

extern "C" int
strcmp(const char *a, const char *b)
{
	for (; *a == *b; a++, b++)
		if (*a == '\0')
			return 0;
	// Compared as unsigned, so characters from 0x80 up sort after ASCII even where char is signed.
	return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

extern "C" int
strncmp(const char *a, const char *b, size_t n)
{
	for (; n > 0; n--, a++, b++) {
		if (*a != *b)
			return (int)(unsigned char)*a - (int)(unsigned char)*b;
		if (*a == '\0')
			break;
	}
	return 0;
}

extern "C" int
strcasecmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
		if (ca != cb)
			return ca - cb;
		if (ca == '\0')
			return 0;
	}
}

extern "C" int
strncasecmp(const char *a, const char *b, size_t n)
{
	for (; n > 0; n--, a++, b++) {
		int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
		if (ca != cb)
			return ca - cb;
		if (ca == '\0')
			break;
	}
	return 0;
}

extern "C" char *
strcpy(char *d, const char *s)
{
	char *r = d;

	while ((*d++ = *s++) != '\0')
		continue;
	return r;
}

extern "C" char *
strncpy(char *d, const char *s, size_t n)
{
	size_t i = 0;

	for (; i < n && s[i] != '\0'; i++)
		d[i] = s[i];
	// Pads the rest with NULs. When s has n or more characters there is nothing to pad and d ends
	// up without a terminator.
	for (; i < n; i++)
		d[i] = '\0';
	return d;
}

extern "C" char *
strcat(char *d, const char *s)
{
	strcpy(d + strlen(d), s);
	return d;
}

// Returns the full length of s, so a result of size or more means truncation: "hello" with size 4
// stores "hel" and returns 5. A size of 0 writes nothing.
extern "C" size_t
strlcpy(char *d, const char *s, size_t size)
{
	size_t len = strlen(s);

	if (size > 0) {
		size_t n = len < size - 1 ? len : size - 1;
		memcpy(d, s, n);
		d[n] = '\0';
	}
	return len;
}

extern "C" size_t
strlcat(char *d, const char *s, size_t size)
{
	size_t dlen = strnlen(d, size);

	// No terminator within size bytes: d is left unchanged, and the result still signals
	// truncation.
	if (dlen == size)
		return size + strlen(s);
	return dlen + strlcpy(d + dlen, s, size - dlen);
}

extern "C" char *
strchr(const char *s, int c)
{
	for (;; s++) {
		// Tested before the end check so that searching for NUL finds the terminator.
		if (*s == (char)c)
			return (char *)s;
		if (*s == '\0')
			return nullptr;
	}
}

extern "C" char *
strrchr(const char *s, int c)
{
	const char *last = nullptr;

	for (;; s++) {
		if (*s == (char)c)
			last = s;
		if (*s == '\0')
			return (char *)last;
	}
}

extern "C" char *
strstr(const char *s, const char *find)
{
	size_t n = strlen(find);

	if (n == 0)
		return (char *)s;
	for (; *s; s++)
		if (*s == *find && strncmp(s, find, n) == 0)
			return (char *)s;
	return nullptr;
}

extern "C" size_t
strspn(const char *s, const char *accept)
{
	size_t n = 0;

	// The s[n] test must come first, since strchr would match the terminator of accept and the
	// scan would run past the end of s.
	while (s[n] && strchr(accept, s[n]))
		n++;
	return n;
}

extern "C" size_t
strcspn(const char *s, const char *reject)
{
	size_t n = 0;

	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

// Cuts the string in place and moves *sp past the delimiter. Adjacent delimiters yield empty
// tokens: "a,,b" split on "," gives "a", "", "b", then nullptr.
extern "C" char *
strsep(char **sp, const char *delim)
{
	char *s = *sp;

	if (s == nullptr)
		return nullptr;
	char *e = s + strcspn(s, delim);
	if (*e) {
		*e = '\0';
		*sp = e + 1;
	} else {
		*sp = nullptr;
	}
	return s;
}
