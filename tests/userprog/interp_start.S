@ Entry of the test interpreter: it runs where the kernel placed it, finds
@ its own load address from a link-time difference, reports, and then
@ starts the program at the entry it returns, with the stack and r0 that
@ the kernel gave it.
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	r4, sp
	mov	r5, r0
	adr	r1, 1f
	ldr	r2, 1f
	add	r1, r1, r2
	bic	sp, sp, #7
	bl	interp_main
	mov	sp, r4
	mov	r1, r0
	mov	r0, r5
	bx	r1
1:	.word	__ehdr_start - 1b
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
