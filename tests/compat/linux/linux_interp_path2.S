	.section .interp, "a"
	.asciz "/lib/ld-linux.so.2"
	.section .note.GNU-stack, "", %progbits
