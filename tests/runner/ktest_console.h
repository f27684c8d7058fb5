// The kernel console's lines on the host's standard error, for a test run
// that ends in a panic: the test checks the message it printed, so that a
// crash of another kind does not pass for the expected one.
#ifndef _TESTS_RUNNER_KTEST_CONSOLE_H_
#define _TESTS_RUNNER_KTEST_CONSOLE_H_

#include "sys/types.h"
#include "sys/hw.h"
#include "kern/subr_prf.h"

namespace ktest_console {

inline char line[512];
inline size_t len;

inline void
putc(int c)
{
	if (c == '\r')
		return;
	if (c != '\n' && len < sizeof(line) - 1) {
		line[len++] = (char)c;
		return;
	}
	line[len] = '\0';
	hw_test_note(line);
	len = 0;
	if (c != '\n')
		line[len++] = (char)c;
}

} // namespace ktest_console

inline void
ktest_console_to_host(void)
{
	v_putc = ktest_console::putc;
}

#endif
