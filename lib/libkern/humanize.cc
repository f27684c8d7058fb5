// Byte counts as short strings with a unit prefix.

#include "lib/libkern/libkern.h"

// snprintf's contract: store what fits, always terminate, return the
// length the whole text needs.
static int
put_text(char *buf, size_t len, size_t *pos, const char *s)
{
	size_t n = 0;
	for (; s[n] != '\0'; n++)
		if (*pos + n + 1 < len)
			buf[*pos + n] = s[n];
	*pos += n;
	return (int)n;
}

int
humanize_number(char *buf, size_t len, uint64_t bytes, const char *suffix, int divisor)
{
	if (buf != nullptr && len > 0)
		buf[0] = '\0';
	if (buf == nullptr || suffix == nullptr)
		return -1;
	const size_t suffixlen = strlen(suffix);
	if (len < 4 + suffixlen)
		return -1;

	const char *prefixes = divisor == 1024 ? " KMGTPE" : " kMGTPE";
	uint64_t max = 1;
	for (size_t i = 0; i < len - suffixlen - 3; i++) {
		if (max > UINT64_MAX / 10)
			break;
		max *= 10;
		if (max > bytes)
			break;
	}
	int p = 0;
	while (bytes >= max && prefixes[p + 1] != '\0') {
		bytes /= (uint64_t)divisor;
		p++;
	}

	char digits[24];
	int n = (int)sizeof(digits) - 1;
	digits[n] = '\0';
	do {
		digits[--n] = (char)('0' + bytes % 10);
		bytes /= 10;
	} while (bytes != 0);
	const char prefix[2] = {prefixes[p], '\0'};

	size_t pos = 0;
	put_text(buf, len, &pos, digits + n);
	put_text(buf, len, &pos, p > 0 ? " " : "");
	put_text(buf, len, &pos, prefix);
	put_text(buf, len, &pos, suffix);
	buf[pos < len ? pos : len - 1] = '\0';
	return (int)pos;
}

int
format_bytes(char *buf, size_t len, uint64_t bytes)
{
	int rv = humanize_number(buf, len, bytes, "B", 1024);
	if (rv > 0) {
		size_t n = strlen(buf);
		// No prefix was taken: show the plain count.
		if (n >= 2 && buf[n - 2] == ' ' && buf[n - 1] == 'B')
			buf[n - 2] = '\0';
	}
	return rv;
}
