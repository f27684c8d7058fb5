@ The calls of the generic USB device program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	us_read, 3, 0
	CALL	us_write, 4, 0
	CALL	us_open, 5, 0
	CALL	us_close, 6, 0
	CALL	us_ioctl, 54, 0
	CALL	us_mknod, 450, 0
	CALL	us_reboot, 208, 0
	CALL	us_dup2, 90, 0
	CALL	us_mount, 410, 0
	CALL	us_poll, 209, 0
	CALL	us_nanosleep, 430, 0
	CALL	us_kqueue, 344, 0
	CALL	us_kevent, 435, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
