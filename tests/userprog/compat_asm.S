@ The old-release rows and their current counterparts.
#include "call_stub.h"
	.syntax unified
	.text
	.arm
	CALL	c_stat50, 439, 0
	CALL	c_lstat50, 441, 0
	CALL	c_gettimeofday50, 418, 0
	CALL	c_stat30, 387, 0
	CALL	c_fstat30, 388, 0
	CALL	c_lstat30, 389, 0
	CALL	c_stat13, 278, 0
	CALL	c_fstat13, 279, 0
	CALL	c_lstat13, 280, 0
	CALL	c_gettimeofday, 116, 0
	CALL	c_getitimer50, 426, 0
	CALL	c_clock_getres50, 429, 0
	CALL	c_setitimer, 83, 0
	CALL	c_getitimer, 86, 0
	CALL	c_socket, 97, 0
	CALL	c_clock_gettime, 232, 0
	CALL	c_clock_getres, 234, 0
	CALL	c_wait4, 7, 0
	CALL	c_getrusage, 117, 0
	CALL	c_utimes, 138, 0
	CALL	c_utimes50, 420, 0
	CALL	c_lutimes, 276, 0
	CALL	c_clock_settime, 233, 0
	CALL	c_nanosleep, 240, 0
	CALL	c_sigtimedwait, 244, 0

	.section .note.GNU-stack, "", %progbits
