@ The calls of the user-mode computation benchmark program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	cb_open, 5, 5
	CALL	cb_ioctl, 54, 54
	CALL	cb_dup2, 90, 63
	CALL	cb_reboot, 208, 88
	CALL	cb_clock_gettime, 427, 263

	.ltorg

	.section .note.GNU-stack, "", %progbits
