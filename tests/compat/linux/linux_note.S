@ The GNU ABI tag that marks the program as Linux's: OS 0 (Linux),
@ release 2.6.18.
	.section .note.ABI-tag, "a", %note
	.balign 4
	.long	4		@ name size
	.long	16		@ descriptor size
	.long	1		@ type: ABI tag
	.asciz	"GNU"
	.long	0, 2, 6, 18

	.section .note.GNU-stack, "", %progbits
