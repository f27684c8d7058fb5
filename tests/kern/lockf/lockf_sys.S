@ The calls of the record-lock program (and of its attribute lines); a Linux number of 0 marks a call
@ only the board's build makes.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	lk_open, 5, 5
	CALL	lk_close, 6, 6
	CALL	lk_fork, 2, 2
	CALL	lk_wait4, 449, 114
	CALL	lk_kill, 37, 37
	CALL	lk_fcntl, 92, 221
	CALL	lk_flock, 131, 143
	CALL	lk_mkdir, 136, 39
	CALL	lk_mount, 410, 21
	CALL	lk_reboot, 208, 88
	CALL	lk_ioctl, 54, 54
	CALL	lk_dup2, 90, 63
	CALL	lk_setuid, 23, 213
	CALL	lk_nanosleep, 430, 162
	CALL	lk_clock_gettime, 427, 263
	CALL	lk_sigaction, 340, 0
	CALL	lk_getcontext, 307, 0
	CALL	lk_lwp_create, 309, 0
	CALL	lk_lwp_park, 434, 0
	CALL	lk_setcontext, 308, 0
	CALL	xa_extattr_get_file, 362, 0
	CALL	xa_setxattr, 375, 0
	CALL	xa_getxattr, 378, 0
	CALL	xa_listxattr, 381, 0
	CALL	xa_removexattr, 384, 0

@ A handler returns here: the kernel left the context's address in r5.
	.global	lk_tramp
	.type	lk_tramp, %function
lk_tramp:
	mov	r0, r5
	swi	0xa00000 + 308
	swi	0xa00000 + 1

	.ltorg

	.section .note.GNU-stack, "", %progbits
