@ The calls of the bridged-frames benchmark program (board only).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	bp_open, 5, 0
	CALL	bp_read, 3, 0
	CALL	bp_write, 4, 0
	CALL	bp_dup2, 90, 0
	CALL	bp_ioctl, 54, 0
	CALL	bp_socket, 394, 0
	CALL	bp_mount, 410, 0
	CALL	bp_mknod, 450, 0
	CALL	bp_reboot, 208, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
