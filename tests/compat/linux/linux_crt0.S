@ Start-up of the old-convention Linux test programs: main's result is
@ the exit status (exit_group, swi 0x900000 + 248).
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	r0, sp		@ main's argument: the argument count, then the vector
	mov	fp, #0
	bic	sp, sp, #7
	bl	main
	swi	0x900000 + 248
1:	b	1b
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
