@ The calls of the scheduler-activations test program, and the upcall entry.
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

	CALL	s_sa_register, 330
	CALL	s_sa_stacks, 331
	CALL	s_sa_setconcurrency, 333
	CALL	s_sa_yield, 334
	CALL	s_sysctl, 202
	CALL	s_fork, 2
	CALL	s_execve, 59
	CALL	s_kill, 37
	CALL	s_getpid, 20
	CALL	s_open, 5
	CALL	s_dup2, 90
	CALL	s_ioctl, 54
	CALL	s_wait4, 449
	CALL	s_reboot, 208
	CALL	s_nanosleep, 430
	CALL	s_timer_create, 235
	CALL	s_timer_settime, 446
	CALL	s_timer_delete, 236
	CALL	s_ktrace, 45
	CALL	s_read, 3
	CALL	s_close, 6
	CALL	s_mount, 410

@ A store through a null pointer: the data abort's trap signal. The
@ handler resumes 4 bytes on.
	.global sa_fault
	.type sa_fault, %function
sa_fault:
	mov	r1, #0
	str	r0, [r1]
	bx	lr
	.size sa_fault, . - sa_fault

@ The new-process upcall resumes the context saved here, so r0 and the
@ carry flag are set to a plain success before the call.
@ Likewise for the yield, which a preemption upcall may resume.
	.global s_sched_yield
	.type s_sched_yield, %function
s_sched_yield:
	mov	r0, #0
	cmn	r0, #0
	swi	0xa00000 + 350
	rsbcs	r0, r0, #0
	bx	lr
	.size s_sched_yield, . - s_sched_yield

	.global s_sa_enable
	.type s_sa_enable, %function
s_sa_enable:
	mov	r0, #0
	cmn	r0, #0
	swi	0xa00000 + 332
	rsbcs	r0, r0, #0
	bx	lr
	.size s_sa_enable, . - s_sa_enable

@ The kernel enters with r0-r3 = type, activations, events, interrupted and
@ the argument's address at sp; C wants an 8-byte aligned stack.
	.global sa_entry
	.type sa_entry, %function
sa_entry:
	ldr	r12, [sp]		@ the argument's address, the fifth argument
	bic	sp, sp, #7
	sub	sp, sp, #8
	str	r12, [sp]
	bl	upcall_c
1:	b	1b
	.size sa_entry, . - sa_entry

	.section .note.GNU-stack, "", %progbits
