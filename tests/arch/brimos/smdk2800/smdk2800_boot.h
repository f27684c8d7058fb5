// The boot the SMDK2800 tests share: the image's own kernel from where
// the loader places it to the root question (where the board's wait for
// a key ends it back here), and the console as it stands. One test file
// per program includes it.
#pragma once

#include "sys/types.h"
#include "sys/hw.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;
char console[8192];

} // namespace

void
smdk2800_test_escape(uint32_t how)
{
	board_escape_take(escape, how);
}

namespace {

bool
boot(void)
{
	if (BOARD_ESCAPE_ARM(escape)) {
		hw_test_console_inject("\n", 1);
		return escape.how == 0xFF;
	}
	// Entered where the loader places the image: nothing to move.
	hw_kernel_start(0x08200000, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

[[maybe_unused]] const char *
console_text(void)
{
	const uint32_t n = hw_test_console_read(console, (uint32_t)(sizeof(console) - 1));
	uint32_t k = 0;
	for (uint32_t i = 0; i < n; i++)
		if (console[i] != '\r')
			console[k++] = console[i];
	console[k] = '\0';
	return console;
}

} // namespace
