@ Start-up of the old-convention Linux test programs: main's result is
@ the exit status (exit_group, swi 0x900000 + 248).
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	fp, #0
	bic	sp, sp, #7
	bl	main
	swi	0x900000 + 248
1:	b	1b
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
