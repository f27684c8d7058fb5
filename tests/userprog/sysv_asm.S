@ The System V interprocess calls of the test programs.
	.syntax unified
	.text
	.arm

	.macro	CALL name, num
	.global \name
	.type \name, %function
\name:
	swi	0xa00000 + \num
	rsbcs	r0, r0, #0
	bx	lr
	.size \name, . - \name
	.endm

	CALL	sv_setgid, 181
	CALL	sv_semget, 221
	CALL	sv_semop, 222
	CALL	sv_msgget, 225
	CALL	sv_msgsnd, 226
	CALL	sv_msgrcv, 227
	CALL	sv_shmat, 228
	CALL	sv_shmdt, 230
	CALL	sv_shmget, 231
	CALL	sv_semctl, 442
	CALL	sv_shmctl, 443
	CALL	sv_msgctl, 444

	.section .note.GNU-stack, "", %progbits
