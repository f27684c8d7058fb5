@ Block transfers: each case starts with r1-r12 holding known words and r0
@ pointing into the caller's buffer, runs one instruction and stores r0-r12
@ into the result array (second argument).
	.syntax unified
	.arm
	.text

	.macro	CASE name, insn:vararg
	.global \name
	.type \name, %function
\name:
	push	{r1, r4-r11, lr}
	ldr	r1, =0x11111111
	add	r2, r1, r1
	add	r3, r2, r1
	add	r4, r3, r1
	add	r5, r4, r1
	add	r6, r5, r1
	add	r7, r6, r1
	add	r8, r7, r1
	add	r9, r8, r1
	add	r10, r9, r1
	add	r11, r10, r1
	add	r12, r11, r1
	\insn
	ldr	lr, [sp]
	stmia	lr, {r0-r12}
	pop	{r1, r4-r11, pc}
	.ltorg
	.size \name, . - \name
	.endm

	CASE	ldm_0, ldmia r0, {r1-r4}
	CASE	ldm_1, ldmia r0!, {r1, r3, r5}
	CASE	ldm_2, ldmib r0!, {r1-r2}
	CASE	ldm_3, ldmda r0!, {r1-r2}
	CASE	ldm_4, ldmdb r0!, {r1-r3}
	CASE	ldm_5, ldmia r0, {r0, r1, r2}
	CASE	ldm_6, ldmdb r0, {r0-r3}
	CASE	ldm_7, ldmib r0, {r4, r12}
	CASE	ldm_8, ldmda r0, {r0, r9}
	CASE	ldm_9, stmia r0, {r1-r4}
	CASE	ldm_10, stmia r0!, {r1-r4}
	CASE	ldm_11, stmib r0!, {r2, r4}
	CASE	ldm_12, stmda r0!, {r1-r3}
	CASE	ldm_13, stmdb r0!, {r1-r12}
	CASE	ldm_14, stmia r0!, {r0-r3}
	CASE	ldm_15, stmdb r0, {r0, r5}
	CASE	ldm_16, stmib r0, {r0, r1}
	CASE	ldm_17, stmda r0!, {r0, r7, r8}
	CASE	ldm_18, swp r1, r2, [r0]
	CASE	ldm_19, swpb r1, r2, [r0]
	CASE	ldm_20, ldmia r0!, {r1-r12}
	CASE	ldm_21, ldmdb r0!, {r5}

	.global ldm_cases
	.section .rodata
	.balign 4
ldm_cases:
	.long ldm_0, ldm_1, ldm_2, ldm_3, ldm_4, ldm_5, ldm_6, ldm_7, ldm_8, ldm_9
	.long ldm_10, ldm_11, ldm_12, ldm_13, ldm_14, ldm_15, ldm_16, ldm_17, ldm_18
	.long ldm_19, ldm_20, ldm_21, 0

	.section .note.GNU-stack, "", %progbits
