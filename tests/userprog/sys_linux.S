@ The same calls for the reference run under qemu-arm (Linux EABI).
	.syntax unified
	.text

	.macro	SYSCALL name, num
	.arm
	.global \name
	.type \name, %function
\name:
	push	{r7, lr}
	mov	r7, #\num
	svc	0
	pop	{r7, pc}
	.size \name, . - \name
	.endm

	SYSCALL	sys_exit, 248
	SYSCALL	sys_write, 4
	SYSCALL	sys_getpid, 20

#ifdef __ARM_ARCH_ISA_THUMB
	.thumb
	.global sys_write_thumb
	.type sys_write_thumb, %function
	.thumb_func
sys_write_thumb:
	push	{r7, lr}
	movs	r7, #4
	svc	0
	pop	{r7, pc}
	.size sys_write_thumb, . - sys_write_thumb

	.global sys_write_thumb_r12
	.type sys_write_thumb_r12, %function
	.thumb_func
sys_write_thumb_r12:
	push	{r7, lr}
	movs	r7, #4
	svc	0
	pop	{r7, pc}
	.size sys_write_thumb_r12, . - sys_write_thumb_r12

#endif

	.section .note.GNU-stack, "", %progbits
