// Kernel-world half of the test framework: formats failures without any
// kernel service, so it works before printf exists.

#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Set by ktest_fail and not cleared here; in a one-process run the runner's restore of the kernel
// statics resets it between cases.
bool g_failed;

struct msgbuf {
	char buf[1024];
	size_t len = 0;

	void put(const char *s)
	{
		// Null adds nothing, and text past 1023 characters is dropped, leaving room for the
		// terminator.
		while (s && *s && len < sizeof buf - 1)
			buf[len++] = *s++;
		buf[len] = '\0';
	}
	void put_ll(long long v)
	{
		char tmp[24];
		int n = 0;
		// Negating as unsigned gives the right magnitude even for the smallest long long, whose
		// signed negation would overflow.
		unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
		// Testing after the first digit makes zero print as "0"; digits come out lowest first,
		// hence the reversed copy below.
		do {
			tmp[n++] = (char)('0' + u % 10);
			u /= 10;
		} while (u);
		if (v < 0)
			put("-");
		char out[2] = {0, 0};
		while (n > 0) {
			out[0] = tmp[--n];
			put(out);
		}
		// The hex part shows the two's complement bits, so -1 prints as "-1 (0xffffffffffffffff)".
		unsigned long long x = (unsigned long long)v;
		put(" (0x");
		n = 0;
		do {
			tmp[n++] = "0123456789abcdef"[x & 15];
			x >>= 4;
		} while (x);
		while (n > 0) {
			out[0] = tmp[--n];
			put(out);
		}
		put(")");
	}
};

} // namespace

bool
ktest_failed(void)
{
	return g_failed;
}

bool
ktest_streq(const char *a, const char *b)
{
	// Two nulls count as equal, while null and a string do not.
	if (a == nullptr || b == nullptr)
		return a == b;
	return strcmp(a, b) == 0;
}

void
ktest_fail(const char *file, int line, const char *what)
{
	g_failed = true;
	hw_test_fail(file, (uint32_t)line, what);
}

void
ktest_fail_values(const char *file, int line, const char *what, long long a, long long b)
{
	msgbuf m;
	m.put(what);
	m.put("\n  left:  ");
	m.put_ll(a);
	m.put("\n  right: ");
	m.put_ll(b);
	ktest_fail(file, line, m.buf);
}

void
ktest_fail_strings(const char *file, int line, const char *what, const char *a, const char *b)
{
	msgbuf m;
	m.put(what);
	m.put("\n  left:  \"");
	m.put(a ? a : "(null)");
	m.put("\"\n  right: \"");
	m.put(b ? b : "(null)");
	m.put("\"");
	ktest_fail(file, line, m.buf);
}

uint32_t
ktest_seed(uint32_t dflt)
{
	// A negative answer means no seed was set, which leaves all 32-bit values usable, 0 included.
	const int64_t v = hw_test_hook("ktest.seed", 0);
	const uint32_t seed = v >= 0 ? (uint32_t)v : dflt;
	static const char hex[] = "0123456789abcdef";
	char num[11] = "0x";
	for (int i = 0; i < 8; i++)
		num[2 + i] = hex[seed >> (28 - 4 * i) & 0xf];
	num[10] = '\0';
	msgbuf m;
	m.put("fuzz seed ");
	m.put(num);
	hw_test_note(m.buf);
	return seed;
}
