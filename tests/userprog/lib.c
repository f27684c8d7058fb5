/*
 * Text collects in one static buffer, written to descriptor 1 when a character finds it full or on
 * out_flush, so callers must flush before exiting.
 */
#include "lib.h"

static char buf[4096];
static size_t len;

void
out_flush(void)
{
	if (len)
		sys_write(1, buf, len);
	len = 0;
}

static void
put(char ch)
{
	if (len == sizeof(buf))
		out_flush();
	buf[len++] = ch;
}

void
out_str(const char *s)
{
	while (*s)
		put(*s++);
}

void
out_hex(uint32_t v)
{
	for (int i = 28; i >= 0; i -= 4)
		put("0123456789abcdef"[(v >> i) & 15]);
	put(' ');
}

void
out_nl(void)
{
	put('\n');
}

void *
memcpy(void *d, const void *s, size_t n)
{
	char *dp = d;
	const char *sp = s;
	while (n--)
		*dp++ = *sp++;
	return d;
}

void *
memset(void *d, int c, size_t n)
{
	char *dp = d;
	while (n--)
		*dp++ = (char)c;
	return d;
}

void
out_dec(int v)
{
	char d[12];
	int n = 0;
	unsigned u = v < 0 ? (unsigned)-v : (unsigned)v;
	if (v < 0)
		out_str("-");
	/* Digits emerge lowest first, so 120 is stored as 0, 2, 1 and printed backwards; zero still
	   yields one digit. */
	do
		d[n++] = (char)('0' + u % 10);
	while ((u /= 10) != 0);
	while (n > 0) {
		char s[2] = {d[--n], 0};
		out_str(s);
	}
}
