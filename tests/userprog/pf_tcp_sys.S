@ The calls of the pf TCP program (the board's numbers).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_open, 5, 5
	CALL	sk_ioctl, 54, 54
	CALL	sk_reboot, 208, 88
	CALL	sk_mknod, 450, 14
	CALL	sk_dup2, 90, 63
	CALL	sk_mount, 410, 21
	CALL	sk_socket, 394, 281
	CALL	sk_bind, 104, 282
	CALL	sk_listen, 106, 284
	CALL	sk_recvfrom, 29, 292
	CALL	sk_sendto, 133, 290
	CALL	sk_setsockopt, 105, 294
	CALL	sk_sysctl, 202, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
