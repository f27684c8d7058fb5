@ The calls the USB Ethernet program adds to the TCP program's.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_mknod, 450, 14
	CALL	sk_mount, 410, 21
