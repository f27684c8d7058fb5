// A board hook's way back to the test code that armed it (a reset, or a
// wait for a key that will not come): good for one escape. The arming
// frame disarms it when it returns; an escape after that fails the test
// with a message instead of jumping into a finished frame.
#pragma once

#include "sys/types.h"
#include "sys/hw.h"

struct board_escape {
	void *jb[5];
	bool armed;
	uint32_t how;
};

// True when the escape came back here; must be used in the frame that
// stays live while the hook may fire.
#define BOARD_ESCAPE_ARM(e) ((e).armed = true, __builtin_setjmp((e).jb) != 0)

inline void
board_escape_disarm(board_escape &e)
{
	e.armed = false;
}

[[noreturn]] inline void
board_escape_take(board_escape &e, uint32_t how)
{
	if (!e.armed) {
		hw_test_note("board escape: a hook fired after the test code "
		    "that armed it had returned");
		__builtin_trap();
	}
	e.armed = false;
	e.how = how;
	__builtin_longjmp(e.jb, 1);
}

// The whole boot from the loader's entry (with the loader's registers) to
// the root device question, where the wait for a key comes back here with
// a line waiting for what follows; true if it got there, false if the
// board reset or the boot returned.
inline bool
board_boot_to_question(board_escape &e, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
	if (BOARD_ESCAPE_ARM(e)) {
		hw_test_console_inject("\n", 1);
		return e.how == 0xFF;
	}
	hw_kernel_start(r0, r1, r2, r3);
	board_escape_disarm(e);
	return false;
}
