@ A stand-in for the Linux run-time linker: says which copy it is (TAG),
@ then starts the program at the entry the auxiliary vector names, with
@ the stack the kernel gave it.
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	r4, sp
	ldr	r0, [r4]
	add	r1, r4, #4
	add	r1, r1, r0, lsl #2
	add	r1, r1, #4		@ the environment
1:	ldr	r2, [r1], #4
	cmp	r2, #0
	bne	1b
2:	ldr	r2, [r1], #8		@ the auxiliary vector, to AT_ENTRY
	cmp	r2, #9
	beq	3f
	cmp	r2, #0
	bne	2b
	mov	r0, #99
	swi	0x900000 + 248
3:	ldr	r5, [r1, #-4]
	mov	r0, #1
	adr	r1, msg
	mov	r2, #(msgend - msg)
	swi	0x900000 + 4
	mov	sp, r4
	bx	r5
msg:	.ascii	"board interpreter: ", TAG, "\n"
msgend:
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
