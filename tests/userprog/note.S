@ The system's identification note: owner "Zorvex", type 1, a 4-byte
@ descriptor holding the release the program was built for.
	.section .note.zorvex.ident, "a", %note
	.balign 4
	.long	7		@ name size, with the terminating NUL
	.long	4		@ descriptor size
	.long	1		@ type
	.asciz	"Zorvex"
	.balign 4
	.long	601050000	@ 6.1.5

	.section .note.GNU-stack, "", %progbits
