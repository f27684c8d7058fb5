@ The old-release rows and their current counterparts.
#include "call_stub.h"
	.syntax unified
	.text
	.arm
	CALL	c_stat50, 439, 0
	CALL	c_lstat50, 441, 0
	CALL	c_gettimeofday50, 418, 0
	CALL	c_stat30, 387, 0
	CALL	c_fstat30, 388, 0
	CALL	c_lstat30, 389, 0
	CALL	c_stat13, 278, 0
	CALL	c_fstat13, 279, 0
	CALL	c_lstat13, 280, 0
	CALL	c_gettimeofday, 116, 0

	.section .note.GNU-stack, "", %progbits
