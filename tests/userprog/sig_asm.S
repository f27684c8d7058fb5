@ The system calls of the signal test program and its signal trampoline.
	.syntax unified
	.text
	.arm

	.macro	CALL name, num
	.global \name
	.type \name, %function
\name:
	swi	0xa00000 + \num
	rsbcs	r0, r0, #0
	bx	lr
	.endm

	CALL	sig_lwp_self, 311
	CALL	sig_lwp_kill, 318
	CALL	sig_sigaction, 340
	CALL	sig_sigprocmask, 293
	CALL	sig_sigpending, 292
	CALL	sig_sigtimedwait, 431
	CALL	sig_setcontext, 308
	CALL	sig_kill, 37
	CALL	sig_getpid, 20

@ A handler returns here: the kernel left the context's address in r5.
	.global	sig_tramp
	.type	sig_tramp, %function
sig_tramp:
	mov	r0, r5
	swi	0xa00000 + 308
	swi	0xa00000 + 1

	CALL	sig_execve, 59
	CALL	sig_getcontext, 307
	CALL	sig_lwp_create, 309
	CALL	sig_lwp_exit, 310
	CALL	sig_lwp_wait, 312
	CALL	sig_lwp_unpark, 321
	CALL	sig_lwp_park, 434
