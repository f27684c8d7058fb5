@ The calls of the pseudo-terminal program, Zorvex convention.
	.syntax unified
	.text

	.macro	SYSCALL name, num
	.arm
	.global \name
	.type \name, %function
\name:
	swi	0xa00000 + \num
	rsbcs	r0, r0, #0
	bx	lr
	.size \name, . - \name
	.endm

	SYSCALL	pty_read, 3
	SYSCALL	pty_write, 4
	SYSCALL	pty_ioctl, 54

	.section .note.GNU-stack, "", %progbits
