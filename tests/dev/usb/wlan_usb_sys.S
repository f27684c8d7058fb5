@ The file calls the USB 802.11 board program adds to the IPv4 ones.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_write, 4, 0
	CALL	sk_mkdir, 136, 0
	CALL	sk_read, 3, 3
	CALL	sk_mknod, 450, 14

	.ltorg

	.section .note.GNU-stack, "", %progbits
