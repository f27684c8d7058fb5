// The kernel console's lines on the host's standard error, for a test run
// that ends in a panic: the test checks the message it printed, so that a
// crash of another kind does not pass for the expected one. Or kept in
// memory for the test to read.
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

// The kernel console kept in memory from now on (carriage returns
// dropped), for a test that reads what a routine printed.
namespace ktest_console {

inline char captured[16384];
inline size_t captured_len;

inline void
capture_putc(int c)
{
	if (c != '\r' && captured_len < sizeof(captured) - 1)
		captured[captured_len++] = (char)c;
	captured[captured_len] = '\0';
}

} // namespace ktest_console

inline void
ktest_console_capture(void)
{
	ktest_console::captured_len = 0;
	ktest_console::captured[0] = '\0';
	v_putc = ktest_console::capture_putc;
}

inline const char *
ktest_console_captured(void)
{
	return ktest_console::captured;
}

#endif
