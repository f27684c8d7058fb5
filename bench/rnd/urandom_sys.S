@ The calls of the /dev/urandom benchmark program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	u_read, 3, 3
	CALL	u_open, 5, 5
	CALL	u_ioctl, 54, 54
	CALL	u_dup2, 90, 63
	CALL	u_reboot, 208, 88
	CALL	u_clock_gettime, 427, 263

	.ltorg
	.section .note.GNU-stack, "", %progbits
