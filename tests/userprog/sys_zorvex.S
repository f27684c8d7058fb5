@ System calls of the Zorvex convention: SWI with the operating-system
@ field 0xA and the call number in the low nine bits; the carry flag marks
@ an error, whose number is in r0 (returned negated here).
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

	SYSCALL	sys_exit, 1
	SYSCALL	sys_write, 4
	SYSCALL	sys_getpid, 20

#ifdef __ARM_ARCH_ISA_THUMB
@ The same write from Thumb state: the 8-bit immediate is the number.
	.thumb
	.global sys_write_thumb
	.type sys_write_thumb, %function
	.thumb_func
sys_write_thumb:
	swi	4
	bcc	1f
	negs	r0, r0
1:	bx	lr
	.size sys_write_thumb, . - sys_write_thumb

@ Thumb SWI 0: the number comes from r12.
	.global sys_write_thumb_r12
	.type sys_write_thumb_r12, %function
	.thumb_func
sys_write_thumb_r12:
	push	{r4}
	movs	r4, #4
	mov	r12, r4
	pop	{r4}
	swi	0
	bcc	1f
	negs	r0, r0
1:	bx	lr
	.size sys_write_thumb_r12, . - sys_write_thumb_r12

#endif

	.section .note.GNU-stack, "", %progbits
