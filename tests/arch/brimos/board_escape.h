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
