@ Start-up of the freestanding test programs: the loader leaves sp at the
@ top of the stack; main's result is the exit status.
	.syntax unified
	.arm
	.text
	.global _start
	.type _start, %function
_start:
	mov	fp, #0
	bic	sp, sp, #7
	bl	main
	bl	sys_exit
1:	b	1b
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits
