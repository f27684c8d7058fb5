@ The calls of the sysctl benchmark program (uname stands in for
@ __sysctl under Linux, which has no such call).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sb_sysctl, 202, 122
	CALL	sb_uname, 202, 122
	CALL	sb_getpid, 20, 20
	CALL	sb_open, 5, 5
	CALL	sb_dup2, 90, 63
	CALL	sb_ioctl, 54, 54
	CALL	sb_reboot, 208, 88
	CALL	sb_clock_gettime, 427, 263

	.ltorg

	.section .note.GNU-stack, "", %progbits
