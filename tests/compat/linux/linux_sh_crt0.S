@ Start-up of the old-convention shell: main (argc, argv) from the stack
@ the kernel built; its result is the exit status.
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	fp, #0
	ldr	r0, [sp]
	add	r1, sp, #4
	bic	sp, sp, #7
	bl	main
	swi	0x900000 + 248
1:	b	1b
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
