@ The calls of the fork benchmark programs.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	fx_fork, 2, 2
	CALL	fx_execve, 59, 11
	CALL	fx_wait4, 449, 114

	.section .note.GNU-stack, "", %progbits
