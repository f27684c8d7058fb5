@ The calls of the socket program; a Linux number of 0 marks a call only the
@ board's build makes.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

@ CALL6: a call of five or six arguments; Linux takes the last two in r4
@ and r5, the board from the caller's stack as the C convention leaves them.
#ifdef USERPROG_LINUX
	.macro	CALL6 name, znum, lnum
	.global \name
	.type \name, %function
\name:
	push	{r4, r5, r7, lr}
	ldr	r4, [sp, #16]
	ldr	r5, [sp, #20]
	ldr	r7, =\lnum
	svc	0
	pop	{r4, r5, r7, pc}
	.size \name, . - \name
	.endm
#else
	.macro	CALL6 name, znum, lnum
	CALL	\name, \znum, \lnum
	.endm
#endif

	CALL	sk_open, 5, 5
	CALL	sk_close, 6, 6
	CALL	sk_read, 3, 3
	CALL	sk_write, 4, 4
	CALL	sk_fork, 2, 2
	CALL	sk_wait4, 449, 114
	CALL	sk_mkdir, 136, 39
	CALL6	sk_mount, 410, 21
	CALL	sk_reboot, 208, 88
	CALL	sk_poll, 209, 168
	CALL	sk_socket, 394, 281
	CALL	sk_bind, 104, 282
	CALL	sk_connect, 98, 283
	CALL	sk_listen, 106, 284
	CALL	sk_accept, 30, 285
	CALL	sk_socketpair, 135, 288
	CALL6	sk_sendto, 133, 290
	CALL6	sk_recvfrom, 29, 292
	CALL	sk_shutdown, 134, 293
	CALL6	sk_setsockopt, 105, 294
	CALL6	sk_getsockopt, 118, 295
	CALL	sk_sendmsg, 28, 296
	CALL	sk_recvmsg, 27, 297
	CALL	sk_mknod, 0, 14
	CALL	sk_mkfifo, 132, 0
	CALL	sk_kqueue, 344, 0
	CALL	sk_ioctl, 54, 54
	CALL	sk_dup2, 90, 63
	CALL	sk_clock_gettime, 427, 263
	CALL6	sk_kevent, 435, 0
	CALL6	sk_sysctl, 202, 0
	CALL	sk_chroot, 61, 0
	CALL	sk_getpid, 20, 0
	CALL	sk_ktrace, 45, 0
	CALL6	sk_paccept, 456, 0

	.ltorg

	.section .note.GNU-stack, "", %progbits
