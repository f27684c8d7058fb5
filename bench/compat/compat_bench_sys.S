@ The calls of the old-row benchmark program (board only).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	cb_open, 5, 0
	CALL	cb_dup2, 90, 0
	CALL	cb_ioctl, 54, 0
	CALL	cb_reboot, 208, 0
	CALL	cb_stat, 439, 0
	CALL	cb_stat30, 387, 0
	CALL	cb_stat12, 188, 0
	CALL	cb_gettimeofday, 418, 0
	CALL	cb_gettimeofday_old, 116, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
