@ CALL name, znum, lnum: a system-call stub in the system's convention (SWI
@ with the number, carry set on error, the error negated) or, built with
@ USERPROG_LINUX for the reference run under qemu-arm, Linux's.
#ifdef USERPROG_LINUX
	.macro	CALL name, znum, lnum
	.global \name
	.type \name, %function
\name:
	push	{r7, lr}
	ldr	r7, =\lnum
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
