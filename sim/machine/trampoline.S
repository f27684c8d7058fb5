# Host-side glue of the machine: kernel context switch and the resumption of
# a kernel access after its data abort was resolved.

	.text

# void hw_ctx_switch(void *from, const void *to)
	.globl	hw_ctx_switch
	.type	hw_ctx_switch, @function
hw_ctx_switch:
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	subq	$16, %rsp
	stmxcsr	8(%rsp)
	fnstcw	(%rsp)
	movq	%rsp, (%rdi)
	movq	(%rsi), %rsp
	fldcw	(%rsp)
	ldmxcsr	8(%rsp)
	addq	$16, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
	.size	hw_ctx_switch, .-hw_ctx_switch

# First switch to a new context lands here with entry in r12, arg in r13.
	.globl	sim_ctx_start
	.type	sim_ctx_start, @function
sim_ctx_start:
	movq	%r13, %rdi
	callq	*%r12
	ud2
	.size	sim_ctx_start, .-sim_ctx_start

# Entered from the fault handler with rdi = rsp = the saved fault record.
	.globl	sim_kfault_trampoline
	.type	sim_kfault_trampoline, @function
sim_kfault_trampoline:
	movq	%rdi, %rbx
	callq	sim_kfault_dispatch
	movq	%rbx, %rdi
	fxrstor64 192(%rdi)
	movq	128(%rdi), %rax
	movq	%rax, sim_resume_rip(%rip)
	pushq	136(%rdi)
	popfq
	movq	0(%rdi), %r8
	movq	8(%rdi), %r9
	movq	16(%rdi), %r10
	movq	24(%rdi), %r11
	movq	32(%rdi), %r12
	movq	40(%rdi), %r13
	movq	48(%rdi), %r14
	movq	56(%rdi), %r15
	movq	72(%rdi), %rsi
	movq	80(%rdi), %rbp
	movq	88(%rdi), %rbx
	movq	96(%rdi), %rdx
	movq	104(%rdi), %rax
	movq	112(%rdi), %rcx
	movq	120(%rdi), %rsp
	movq	64(%rdi), %rdi
	jmpq	*sim_resume_rip(%rip)
	.size	sim_kfault_trampoline, .-sim_kfault_trampoline

	.section .note.GNU-stack,"",@progbits
