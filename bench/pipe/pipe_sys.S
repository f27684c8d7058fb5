@ The calls of the pipe and poll benchmark program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	pp_fork, 2, 2
	CALL	pp_read, 3, 3
	CALL	pp_write, 4, 4
	CALL	pp_open, 5, 5
	CALL	pp_ioctl, 54, 54
	CALL	pp_dup2, 90, 63
	CALL	pp_setrlimit, 195, 75
	CALL	pp_sysctl, 202, 149
	CALL	pp_reboot, 208, 88
	CALL	pp_poll, 209, 168
	CALL	pp_clock_gettime, 427, 263
	CALL	pp_wait4, 449, 114
	CALL	pp_pipe2, 453, 359

	.ltorg

	.section .note.GNU-stack, "", %progbits
