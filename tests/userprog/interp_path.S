@ Names the test interpreter as the program's interpreter.
	.section .interp, "a"
	.asciz "/libexec/ld.zorvex"

	.section .note.GNU-stack, "", %progbits
