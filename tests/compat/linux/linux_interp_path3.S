	.section .interp, "a"
	.asciz "/lib/ld-linux.so.3"
	.section .note.GNU-stack, "", %progbits
