@ The calls of the fork benchmark programs, in the system's convention or,
@ for the reference run under qemu-arm, Linux's.
	.syntax unified
	.text
	.arm

#ifdef USERPROG_LINUX
	.macro	CALL name, znum, lnum
	.global \name
	.type \name, %function
\name:
	push	{r7, lr}
	mov	r7, #\lnum
	svc	0
	pop	{r7, pc}
	.size \name, . - \name
	.endm
#else
	.macro	CALL name, znum, lnum
	.global \name
	.type \name, %function
\name:
	swi	0xa00000 + \znum
	rsbcs	r0, r0, #0
	bx	lr
	.size \name, . - \name
	.endm
#endif

	CALL	fx_fork, 2, 2
	CALL	fx_execve, 59, 11
	CALL	fx_wait4, 449, 114

	.section .note.GNU-stack, "", %progbits
