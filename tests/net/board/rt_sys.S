@ The calls of the routing-socket program (board only).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	rt_open, 5, 0
	CALL	rt_dup2, 90, 0
	CALL	rt_fork, 2, 0
	CALL	rt_wait4, 449, 0
	CALL	rt_setuid, 23, 0
	CALL	rt_exit, 1, 0
	CALL	rt_close, 6, 0
	CALL	rt_read, 3, 0
	CALL	rt_write, 4, 0
	CALL	rt_reboot, 208, 0
	CALL	rt_poll, 209, 0
	CALL	rt_socket, 394, 0
	CALL	rt_setsockopt, 105, 0
	CALL	rt_ioctl, 54, 0
	CALL	rt_getpid, 20, 0
	CALL	rt_sysctl, 202, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
