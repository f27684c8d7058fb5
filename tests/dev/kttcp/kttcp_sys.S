@ The calls of the kernel TCP device's board programs (the board's numbers).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_open, 5, 5
	CALL	sk_close, 6, 6
	CALL	sk_read, 3, 3
	CALL	sk_reboot, 208, 88
	CALL	sk_socket, 394, 281
	CALL	sk_bind, 104, 282
	CALL	sk_connect, 98, 283
	CALL	sk_listen, 106, 284
	CALL	sk_accept, 30, 285
	CALL	sk_setsockopt, 105, 294
	CALL	sk_ioctl, 54, 54
	CALL	sk_dup2, 90, 63
	CALL	sk_mount, 410, 21
	CALL	sk_mknod, 450, 14
	CALL	sk_sysctl, 202, 0
	CALL	sk_gettimeofday, 418, 78

	.ltorg

	.section .note.GNU-stack, "", %progbits
