@ The calls of earlier releases by number, beside the current ones the
@ old-release program compares them with.
#include "call_stub.h"
	.syntax unified
	.text
	.arm
	CALL	o_semsys, 169, 0
	CALL	o_msgsys, 170, 0
	CALL	o_shmsys, 171, 0
	CALL	o_semctl14, 220, 0
	CALL	o_msgctl14, 224, 0
	CALL	o_shmctl14, 229, 0
	CALL	o_semctl50, 301, 0
	CALL	o_msgctl50, 302, 0
	CALL	o_shmctl50, 303, 0
	CALL	o_msgget, 225, 0
	CALL	o_semget, 221, 0
	CALL	o_shmget, 231, 0
	CALL	o_msgctl, 444, 0
	CALL	o_semctl, 442, 0
	CALL	o_shmctl, 443, 0

	.section .note.GNU-stack, "", %progbits
