@ The calls of the GPIO program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	gp_open, 5, 0
	CALL	gp_close, 6, 0
	CALL	gp_ioctl, 54, 0
	CALL	gp_mknod, 450, 0
	CALL	gp_fork, 2, 0
	CALL	gp_wait4, 449, 0
	CALL	gp_setuid, 23, 0
	CALL	gp_reboot, 208, 0
	CALL	gp_dup2, 90, 0
	CALL	gp_mount, 410, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
