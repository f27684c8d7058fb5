// The boot the card tests share: the image's own kernel from the loader's
// entry to the root question (where the board's wait for a key ends it
// back here), and the console as it stands. One test file per program
// includes it.
#pragma once

#include "sys/types.h"
#include "sys/hw.h"
#include "tests/arch/brimos/board_escape.h"

namespace {

board_escape escape;
char console[8192];

} // namespace

void
gemini_test_escape(uint32_t how)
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
	hw_kernel_start(0, 0, 0, 0);
	board_escape_disarm(escape);
	return false;
}

const char *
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

// The ones'-complement sum of big-endian words of the last frame the
// card sent, as its board hook (HOOK, "gemini_re_last", ...) gives it.
[[maybe_unused]] uint32_t
card_wire_sum(const char *hook, int from, int n, uint32_t s)
{
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(hw_test_hook(hook, from + i) << 8 | hw_test_hook(hook, from + i + 1));
	if (n & 1)
		s += (uint32_t)hw_test_hook(hook, from + n - 1) << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

} // namespace
