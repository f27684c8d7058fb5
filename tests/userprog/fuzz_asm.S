@ The system-call fuzzer's calls: one SWI per slot of the table, reached
@ by number, with ten argument words (r0-r3 and six on the stack, where
@ the kernel reads the rest).
	.syntax unified
	.text
	.arm

@ uint32_t fz_call(uint32_t num, const uint32_t args[10]): r0 of the call;
@ fz_err is then the carry flag (an error) and fz_r1 the second result.
@ A call that made a new process (fork, vfork, clone) leaves that process
@ here: it exits at once, touching no stack, so that only the caller goes
@ on with the run.
	.global	fz_call
	.type	fz_call, %function
fz_call:
	push	{r4-r8, lr}
	sub	sp, sp, #24
	ldr	r12, [r1, #16]
	str	r12, [sp, #0]
	ldr	r12, [r1, #20]
	str	r12, [sp, #4]
	ldr	r12, [r1, #24]
	str	r12, [sp, #8]
	ldr	r12, [r1, #28]
	str	r12, [sp, #12]
	ldr	r12, [r1, #32]
	str	r12, [sp, #16]
	ldr	r12, [r1, #36]
	str	r12, [sp, #20]
	ldr	r12, =0x1ff
	and	r0, r0, r12
	adr	r12, fz_table
	add	r12, r12, r0, lsl #3
	ldm	r1, {r0-r3}
	mov	pc, r12
fz_after:
	movcs	r6, #1
	movcc	r6, #0
	mov	r7, r0
	mov	r8, r1
	swi	0xa00000 + 20		@ getpid
	ldr	r1, =fz_pid
	ldr	r1, [r1]
	cmp	r0, r1
	movne	r0, #0
	swine	0xa00000 + 1		@ exit(0)
	bne	fz_after
	ldr	r1, =fz_err
	str	r6, [r1]
	ldr	r1, =fz_r1
	str	r8, [r1]
	mov	r0, r7
	add	sp, sp, #24
	pop	{r4-r8, pc}
	.ltorg

	.align	3
fz_table:
	.set	fz_n, 0
	.rept	512
	swi	0xa00000 + fz_n
	b	fz_after
	.set	fz_n, fz_n + 1
	.endr
	.size	fz_call, . - fz_call

@ The parent's fork: the child goes on here with r0 = 0.
	.global	fz_fork
	.type	fz_fork, %function
fz_fork:
	swi	0xa00000 + 2
	rsbcs	r0, r0, #0
	bx	lr
	.size	fz_fork, . - fz_fork

@ A caught signal's handler returns here: the kernel left the context's
@ address in r5.
	.global	fz_tramp
	.type	fz_tramp, %function
fz_tramp:
	mov	r0, r5
	swi	0xa00000 + 308		@ setcontext
	swi	0xa00000 + 1
	.size	fz_tramp, . - fz_tramp

	.data
	.align	2
	.global	fz_pid, fz_err, fz_r1
fz_pid:	.word	0
fz_err:	.word	0
fz_r1:	.word	0

	.section .note.GNU-stack, "", %progbits
