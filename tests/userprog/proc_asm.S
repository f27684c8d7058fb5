@ The process calls of the process test program.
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
	.size \name, . - \name
	.endm

	CALL	pr_fork, 2
	CALL	pr_read, 3
	CALL	pr_open, 5
	CALL	pr_close, 6
	CALL	pr_kill, 37
	CALL	pr_execve, 59
	CALL	pr_getpgrp, 81
	CALL	pr_sigprocmask, 293
	CALL	pr_sigaction, 340
	CALL	pr_wait4, 449
	CALL	pr_spawn, 474
	CALL	pr_lwp_suspend, 313
	CALL	pr_lwp_continue, 314
	CALL	pr_lwp_ctl, 325
	CALL	pr_yield, 350
	CALL	pr_vfork, 282

@ posix_spawn's fifth and sixth arguments are on the caller's stack, where
@ the kernel reads them.
	.section .note.GNU-stack, "", %progbits
