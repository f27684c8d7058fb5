@ The calls of earlier releases by number, beside the current ones the
@ old-release program compares them with.
#include "call_stub.h"
	.syntax unified
	.text
	.arm
	CALL	o_semsys, 169, 0
	CALL	o_msgsys, 170, 0
	CALL	o_shmsys, 171, 0
	CALL	o_semctl14, 220, 0
	CALL	o_msgctl14, 224, 0
	CALL	o_shmctl14, 229, 0
	CALL	o_semctl50, 301, 0
	CALL	o_msgctl50, 302, 0
	CALL	o_shmctl50, 303, 0
	CALL	o_msgget, 225, 0
	CALL	o_semget, 221, 0
	CALL	o_shmget, 231, 0
	CALL	o_msgctl, 444, 0
	CALL	o_semctl, 442, 0
	CALL	o_shmctl, 443, 0
	CALL	o_sigaction13, 46, 0
	CALL	o_sigprocmask13, 48, 0
	CALL	o_sigpending13, 52, 0
	CALL	o_sigaltstack13, 53, 0
	CALL	o_sigreturn13, 103, 0
	CALL	o_sigvec, 108, 0
	CALL	o_sigblock, 109, 0
	CALL	o_sigsetmask, 110, 0
	CALL	o_sigstack, 112, 0
	CALL	o_killpg, 146, 0
	CALL	o_getpgrp, 81, 0
	CALL	o_setsid, 147, 0
	CALL	o_sigaction14, 291, 0
	CALL	o_stat12, 188, 0
	CALL	o_fstat12, 189, 0
	CALL	o_lstat12, 190, 0
	CALL	o_getdirentries12, 196, 0
	CALL	o_getpagesize, 64, 0
	CALL	o_mmap43, 71, 0
	CALL	o_getrlimit43, 144, 0
	CALL	o_setrlimit43, 145, 0
	CALL	o_getdomainname, 162, 0
	CALL	o_setdomainname, 163, 0
	CALL	o_uname09, 164, 0
	CALL	o_msync12, 65, 0
	CALL	o_stat50, 439, 0
	CALL	o_getrlimit, 194, 0
	CALL	o_setrlimit, 195, 0
	CALL	o_mount, 410, 0
	CALL	o_unlink, 10, 0
	CALL	o_accept43, 99, 0
	CALL	o_send43, 101, 0
	CALL	o_recv43, 102, 0
	CALL	o_recvfrom43, 125, 0
	CALL	o_getpeername43, 141, 0
	CALL	o_getsockname43, 150, 0
	CALL	o_socket, 394, 0
	CALL	o_bind, 104, 0
	CALL	o_connect, 98, 0
	CALL	o_listen, 106, 0
	CALL	o_getsockname, 32, 0
	CALL	o_recvmsg43, 113, 0
	CALL	o_sendmsg43, 114, 0
	CALL	o_socketpair, 135, 0
	CALL	o_fstat, 440, 0

@ o_wait43(status): the process id, the status (second result word)
@ stored at status.
	.global	o_wait43
	.type	o_wait43, %function
o_wait43:
	mov	r12, r0
	swi	0xa00000 + 84
	rsbcs	r0, r0, #0
	strcc	r1, [r12]
	bx	lr
	.size	o_wait43, . - o_wait43

	.section .note.GNU-stack, "", %progbits
