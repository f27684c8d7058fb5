@ The calls of the bridge program (the board's numbers).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_open, 5, 5
	CALL	sk_close, 6, 6
	CALL	sk_read, 3, 3
	CALL	sk_write, 4, 4
	CALL	sk_reboot, 208, 88
	CALL	sk_fork, 2, 2
	CALL	sk_setuid, 23, 23
	CALL	sk_wait4, 449, 114
	CALL	sk_exit, 1, 1
	CALL	sk_socket, 394, 281
	CALL	sk_bind, 104, 282
	CALL	sk_listen, 106, 284
	CALL	sk_accept, 30, 285
	CALL	sk_sendto, 133, 290
	CALL	sk_recvfrom, 29, 292
	CALL	sk_setsockopt, 105, 294
	CALL	sk_ioctl, 54, 54
	CALL	sk_dup2, 90, 63

	.ltorg

	.section .note.GNU-stack, "", %progbits
