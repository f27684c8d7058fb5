@ File system calls of the Zorvex convention for the ext2 program.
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

	SYSCALL	e2_read, 3
	SYSCALL	e2_write, 4
	SYSCALL	e2_open, 5
	SYSCALL	e2_close, 6
	SYSCALL	e2_unlink, 10
	SYSCALL	e2_unmount, 22
	SYSCALL	e2_rename, 128
	SYSCALL	e2_mkdir, 136
	SYSCALL	e2_rmdir, 137
	SYSCALL	e2_mount, 410
