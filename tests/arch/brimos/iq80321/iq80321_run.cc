// The IQ80321-built boards' runs in the image's own kernel: the whole boot
// up to the root question, the way out caught back into the test body,
// and the console's text.

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "tests/arch/brimos/board_escape.h"

void	iq80321_test_escape(uint32_t how);
bool	iq80321_until_escape(void (*fn)(void), uint32_t *how);
bool	iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

board_escape escape;
char console[8192];

} // namespace

void
iq80321_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

// Runs fn until the board powers off or resets (or waits for a key that
// will not come: 0xFF); false if fn returned.
bool
iq80321_until_escape(void (*fn)(void), uint32_t *how)
{
	if (BOARD_ESCAPE_ARM(escape)) {
		*how = escape.how;
		return true;
	}
	fn();
	board_escape_disarm(escape);
	return false;
}

// The whole boot, from the loader's entry to the root device question
// (no disk answers), where the wait for a key ends it back here; true if
// it got there.
bool
iq80321_boot(void)
{
	hw_test_hook("iq80321_load", IQ80321_IMAGE_PA);
	if (BOARD_ESCAPE_ARM(escape)) {
		// A byte waiting on the line: the console's idle polls start
		// counting afresh, and the test's own output goes out.
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	hw_kernel_start(0, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

// What the console sent since the last call, less the carriage returns.
const char *
iq80321_console_text(void)
{
	hw_delay_ns(20000000);
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	uint32_t k = 0;
	for (uint32_t i = 0; i < n; i++)
		if (console[i] != '\r')
			console[k++] = console[i];
	console[k] = '\0';
	return console;
}

