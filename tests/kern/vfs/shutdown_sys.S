@ The calls of the shutdown program, in the Zorvex convention: the result
@ in r0, an error as its negative. Arguments past the fourth are on the
@ stack, where the C calling convention puts them.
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

	SYSCALL	sd_read, 3
	SYSCALL	sd_write, 4
	SYSCALL	sd_open, 5
	SYSCALL	sd_close, 6
	SYSCALL	sd_unlink, 10
	SYSCALL	sd_ioctl, 54
	SYSCALL	sd_munmap, 73
	SYSCALL	sd_dup2, 90
	SYSCALL	sd_mkdir, 136
	SYSCALL	sd_rmdir, 137
	SYSCALL	sd_pwrite, 174
	SYSCALL	sd_mmap, 197
	SYSCALL	sd_lseek, 199
	SYSCALL	sd_reboot, 208
	SYSCALL	sd_mount, 410
