@ The native calls of the board's first program.
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	pi_open, 5, 5
	CALL	pi_dup2, 90, 63
	CALL	pi_mkdir, 136, 39
	CALL	pi_mount, 410, 21
	CALL	pi_execve, 59, 11
	CALL	pi_socket, 394, 281
	CALL	pi_ioctl, 54, 54
	CALL	pi_close, 6, 6
	CALL	pi_ktrace, 45, 0

	.section .note.GNU-stack, "", %progbits
