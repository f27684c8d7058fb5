@ The file calls of the file benchmark program, in the system's convention
@ or, for the reference run under qemu-arm, Linux's.
	.syntax unified
	.text
	.arm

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

	CALL	fio_read, 3, 3
	CALL	fio_write, 4, 4
	CALL	fio_open, 5, 5
	CALL	fio_close, 6, 6
	CALL	fio_fsync, 95, 118
	CALL	fio_ioctl, 54, 54
	CALL	fio_dup2, 90, 63
	CALL	fio_reboot, 208, 88
	CALL	fio_mount, 410, 21
	CALL	fio_clock_gettime, 427, 263

	.ltorg

	.section .note.GNU-stack, "", %progbits
