@ The calls of the journal program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	jp_write, 4, 4
	CALL	jp_open, 5, 5
	CALL	jp_close, 6, 6
	CALL	jp_unlink, 10, 10
	CALL	jp_sync, 36, 36
	CALL	jp_ioctl, 54, 54
	CALL	jp_dup2, 90, 63
	CALL	jp_rename, 128, 38
	CALL	jp_mkdir, 136, 39
	CALL	jp_reboot, 208, 88
	CALL	jp_mount, 410, 21
	CALL	jp_clock_gettime, 427, 263
	CALL	jp_nanosleep, 430, 162

	.ltorg

	.section .note.GNU-stack, "", %progbits
