@ The file calls of the file benchmark program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	fio_read, 3, 3
	CALL	fio_write, 4, 4
	CALL	fio_open, 5, 5
	CALL	fio_close, 6, 6
	CALL	fio_fsync, 95, 118
	CALL	fio_ioctl, 54, 54
	CALL	fio_dup2, 90, 63
	CALL	fio_reboot, 208, 88
	CALL	fio_mount, 410, 21
	CALL	fio_clock_gettime, 427, 263

	.ltorg

	.section .note.GNU-stack, "", %progbits
