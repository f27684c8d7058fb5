@ File system calls of the Zorvex convention for the tmpfs program.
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

	SYSCALL	fs_open, 5
	SYSCALL	fs_close, 6
	SYSCALL	fs_link, 9
	SYSCALL	fs_unlink, 10
	SYSCALL	fs_chdir, 12
	SYSCALL	fs_symlink, 57
	SYSCALL	fs_readlink, 58
	SYSCALL	fs_rename, 128
	SYSCALL	fs_mkdir, 136
	SYSCALL	fs_rmdir, 137
	SYSCALL	fs_getcwd, 296
	SYSCALL	fs_getdents, 390
	SYSCALL	fs_stat, 439
