// Formatting of a number with the names of its bits and bit fields.

#include "lib/libkern/libkern.h"

namespace {

struct sb_state {
	char	*buf;
	size_t	limit;		// characters stored while pos < limit
	size_t	pos;		// characters needed so far
	size_t	line_start;
	size_t	l_max;		// 0: one line
	int	base;
	uint64_t val;
	bool	bracket;	// "<" written on this line
	bool	fresh;		// nothing of an item on this line yet
	bool	sep_valid;	// a "," written on this line
	size_t	sep_pos;
	const unsigned char *sep_item;	// the item that "," began
	uint64_t sep_field;		// the last field before that item
	// Where to resume after a line was cut back.
	const unsigned char *restart_item;
	uint64_t restart_field;
};

void
sb_put(sb_state *s, char c)
{
	if (s->pos < s->limit)
		s->buf[s->pos] = c;
	s->pos++;
}

void
sb_number(sb_state *s, uint64_t v)
{
	char digits[24];
	int n = 0;
	bool neg = false;

	if (s->base == 10 && (int64_t)v < 0) {
		neg = true;
		v = (uint64_t)0 - v;
	}
	const unsigned radix = (unsigned)s->base;
	do {
		digits[n++] = "0123456789abcdef"[v % radix];
		v /= radix;
	} while (v != 0);

	if (s->base == 8)
		sb_put(s, '0');
	else if (s->base == 16) {
		sb_put(s, '0');
		sb_put(s, 'x');
	} else if (neg)
		sb_put(s, '-');
	while (n > 0)
		sb_put(s, digits[--n]);
}

void
sb_line_begin(sb_state *s)
{
	s->line_start = s->pos;
	s->bracket = false;
	s->sep_valid = false;
	s->fresh = true;
	sb_number(s, s->val);
}

// Ends the current line and opens the next one with the value and "<".
void
sb_line_break(sb_state *s)
{
	if (s->bracket)
		sb_put(s, '>');
	sb_put(s, '\0');
	sb_line_begin(s);
	sb_put(s, '<');
	s->bracket = true;
}

size_t
sb_line_len(const sb_state *s)
{
	return s->pos - s->line_start;
}

// A line is full: either move the items from the last "," on to a new
// line (true: the caller resumes at restart_item), or carry on with the
// current item on the next line (false).
bool
sb_break(sb_state *s)
{
	if (s->sep_valid) {
		s->pos = s->sep_pos;
		s->restart_item = s->sep_item;
		s->restart_field = s->sep_field;
		sb_line_break(s);
		return true;
	}
	sb_line_break(s);
	return false;
}

// The separator before an item. True when the line was cut back.
bool
sb_sep(sb_state *s, const unsigned char *item, uint64_t field)
{
	if (!s->bracket) {
		sb_put(s, '<');
		s->bracket = true;
		s->fresh = false;
		return false;
	}
	if (s->fresh) {
		// The first item on a new line follows its "<".
		s->fresh = false;
		return false;
	}
	if (s->l_max > 0 && sb_line_len(s) >= s->l_max) {
		if (sb_break(s))
			return true;
		s->fresh = false;
		return false;
	}
	if (s->l_max > 0) {
		s->sep_valid = true;
		s->sep_pos = s->pos;
		s->sep_item = item;
		s->sep_field = field;
	}
	sb_put(s, ',');
	return false;
}

// One character of a name or a field value. True when the line was cut back.
bool
sb_char(sb_state *s, char c)
{
	if (s->l_max > 0 && !s->fresh && sb_line_len(s) + 1 >= s->l_max) {
		if (sb_break(s))
			return true;
	}
	s->fresh = false;
	sb_put(s, c);
	return false;
}

bool
sb_text(sb_state *s, const unsigned char *p, const unsigned char *end)
{
	for (; p < end; p++)
		if (sb_char(s, (char)*p))
			return true;
	return false;
}

bool
sb_field_value(sb_state *s, uint64_t v)
{
	char digits[24];
	sb_state tmp = {};
	tmp.buf = digits;
	tmp.limit = sizeof(digits);
	tmp.base = s->base;
	sb_number(&tmp, v);
	return sb_text(s, (const unsigned char *)digits,
	    (const unsigned char *)digits + tmp.pos);
}

const unsigned char *
sb_skip_string(const unsigned char *p)
{
	while (*p != '\0')
		p++;
	return p;
}

uint64_t
sb_extract(uint64_t val, unsigned off, unsigned width)
{
	if (off >= 64)
		return 0;
	uint64_t f = val >> off;
	return width >= 64 ? f : f & (((uint64_t)1 << width) - 1);
}

} // namespace

int
snprintb_m(char *buf, size_t bufsize, const char *bitfmt, uint64_t val, size_t l_max)
{
	if (buf != nullptr && bufsize > 0)
		memset(buf, 0, bufsize);

	const unsigned char *fmt = (const unsigned char *)bitfmt;
	const bool newstyle = fmt[0] == 0x7f;
	const int base = newstyle ? fmt[1] : fmt[0];
	if (base != 8 && base != 10 && base != 16)
		return -1;
	fmt += newstyle ? 2 : 1;

	sb_state s = {};
	s.buf = buf;
	// Keep the last byte (two with lines: one more for the empty line) NUL.
	const size_t reserve = l_max > 0 ? 2 : 1;
	s.limit = buf != nullptr && bufsize > reserve ? bufsize - reserve : 0;
	s.l_max = l_max;
	s.base = base;
	s.val = val;
	sb_line_begin(&s);

	uint64_t field = val;
	const unsigned char *p = fmt;
	if (!newstyle && val == 0)
		p = (const unsigned char *)"";

	while (*p != '\0') {
		const unsigned char *item = p;
		bool cut = false;

		if (!newstyle) {
			unsigned bit = *p++;
			const unsigned char *name = p;
			while (*p > ' ')
				p++;
			if (bit >= 1 && bit <= 64 && ((val >> (bit - 1)) & 1))
				cut = sb_sep(&s, item, field) || sb_text(&s, name, p);
		} else {
			const unsigned char c = *p;
			switch (c) {
			case 'b': {
				unsigned bit = p[1];
				const unsigned char *name = p + 2;
				p = sb_skip_string(name) + 1;
				if (bit < 64 && ((val >> bit) & 1))
					cut = sb_sep(&s, item, field) || sb_text(&s, name, p - 1);
				break;
			}
			case 'f':
			case 'F': {
				uint64_t before = field;
				field = sb_extract(val, p[1], p[2]);
				if (c == 'F') {
					p += 3;
					cut = sb_sep(&s, item, before);
					break;
				}
				const unsigned char *name = p + 3;
				p = sb_skip_string(name) + 1;
				cut = sb_sep(&s, item, before) || sb_text(&s, name, p - 1) ||
				    sb_char(&s, '=') || sb_field_value(&s, field);
				break;
			}
			case '=':
			case ':': {
				unsigned cmp = p[1];
				const unsigned char *name = p + 2;
				p = sb_skip_string(name) + 1;
				if (field == cmp)
					cut = (c == '=' && sb_char(&s, '=')) || sb_text(&s, name, p - 1);
				break;
			}
			default:
				// Unknown directive: one byte, then text.
				p = sb_skip_string(p + 2) + 1;
				break;
			}
		}
		if (cut) {
			p = s.restart_item;
			field = s.restart_field;
		}
	}

	if (s.bracket)
		sb_put(&s, '>');
	if (l_max > 0) {
		sb_put(&s, '\0');	// ends the last line, counted
	}
	return (int)s.pos;
}

int
snprintb(char *buf, size_t bufsize, const char *bitfmt, uint64_t val)
{
	return snprintb_m(buf, bufsize, bitfmt, val, 0);
}

static constexpr const char *fstypenames[] = {
	"unused", "swap", "v6", "v7", "sysv", "v71k", "v8", "ffs", "msdos", "lfs",
	"other", "hpfs", "cd9660", "boot", "ados", "hfs", "filecore", "ext2fs",
	"ntfs", "raidframe", "ccd", "jfs2", "appleufs", "vinum", "udf", "sysvbfs",
	"efs", "nilfs", "cgd", "minixfs3",
};

const char *
getfstypename(int fstype)
{
	if (fstype < 0 || (size_t)fstype >= __arraycount(fstypenames))
		return "";
	return fstypenames[fstype];
}
