@ The process calls of the process-switch benchmark program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sw_fork, 2, 2
	CALL	sw_open, 5, 5
	CALL	sw_kill, 37, 37
	CALL	sw_ioctl, 54, 54
	CALL	sw_dup2, 90, 63
	CALL	sw_reboot, 208, 88
	CALL	sw_yield, 350, 158
	CALL	sw_nanosleep, 430, 162
	CALL	sw_wait4, 449, 114
	CALL	sw_clock_gettime, 427, 263

	.ltorg

	.section .note.GNU-stack, "", %progbits
