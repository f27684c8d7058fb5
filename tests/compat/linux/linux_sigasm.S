@ Signal helpers of the old-convention test program.
	.syntax unified
	.arm
	.text

@ A handler entry that hands the C handler the sp it was entered with.
	.global plain_entry
	.type plain_entry, %function
plain_entry:
	mov	r1, sp
	b	plain_handler
	.size plain_entry, . - plain_entry

@ int bad_sigreturn(void *frame): sigreturn with sp at frame; the kernel
@ must refuse it and leave every register as it was.
	.global bad_sigreturn
	.type bad_sigreturn, %function
bad_sigreturn:
	push	{r4, lr}
	mov	r4, sp
	mov	sp, r0
	swi	0x900000 + 119
	mov	sp, r4
	pop	{r4, pc}
	.size bad_sigreturn, . - bad_sigreturn

@ int regs_survive(void): raises SIGUSR2 with r6-r11 holding known values
@ and answers 1 when the handler's sigreturn gave them all back.
	.global regs_survive
	.type regs_survive, %function
regs_survive:
	push	{r4-r11, lr}
	mov	r6, #0x66
	mov	r8, #0x88
	mov	r9, #0x99
	mov	r10, #0xAA
	mov	r11, #0xBB
	swi	0x900000 + 20		@ getpid
	mov	r1, #12			@ SIGUSR2
	swi	0x900000 + 37		@ kill
	mov	r0, #0
	cmp	r6, #0x66
	cmpeq	r8, #0x88
	cmpeq	r9, #0x99
	cmpeq	r10, #0xAA
	cmpeq	r11, #0xBB
	moveq	r0, #1
	pop	{r4-r11, pc}
	.size regs_survive, . - regs_survive

	.section .note.GNU-stack, "", %progbits

@ int32_t call_swi(uint32_t *page, uint32_t swi, const uint32_t regs[6]):
@ writes "swi <swi>; bx lr" into the executable page, flushes it and calls
@ it with r0-r5 from regs (for the entry's fuzz: any row, any registers).
	.text
	.global call_swi
	.type call_swi, %function
call_swi:
	push	{r4-r11, lr}
	mov	r6, r0
	orr	r1, r1, #0xEF000000
	str	r1, [r6]
	ldr	r3, =0xE12FFF1E		@ bx lr
	str	r3, [r6, #4]
	mov	r7, r2
	mov	r0, r6
	add	r1, r6, #8
	mov	r2, #0
	swi	0x9F0002		@ cacheflush
	ldm	r7, {r0-r5}
	blx	r6
	pop	{r4-r11, pc}
	.size call_swi, . - call_swi
	.ltorg

@ int linux_clone(uint32_t flags, void *stack_top, int *ptid, uint32_t tls,
@     int *ctid, int (*fn)(void *), void *arg): a thread-style clone whose
@ child runs fn(arg) on the new stack and ends its LWP (exit) with fn's
@ result; the parent gets the call's result.
	.text
	.global linux_clone
	.type linux_clone, %function
linux_clone:
	push	{r4-r6, lr}
	ldr	r4, [sp, #16]
	ldr	r5, [sp, #20]
	ldr	r6, [sp, #24]
	str	r6, [r1, #-4]
	str	r5, [r1, #-8]!
	swi	0x900000 + 120
	cmp	r0, #0
	popne	{r4-r6, pc}
	pop	{r5, r6}
	mov	r0, r6
	blx	r5
	swi	0x900000 + 1
1:	b	1b
	.size linux_clone, . - linux_clone

@ uint32_t xchg(volatile uint32_t *p, uint32_t v)
	.global xchg
	.type xchg, %function
xchg:
	swp	r2, r1, [r0]
	mov	r0, r2
	bx	lr
	.size xchg, . - xchg

@ uint32_t read_tls(void): the user thread pointer.
	.global read_tls
	.type read_tls, %function
read_tls:
	mrc	p15, 0, r0, c13, c0, 3
	bx	lr
	.size read_tls, . - read_tls

@ int do_breakpoint(void): the ARM-private breakpoint call, its swi at
@ breakpoint_swi; and a handler entry that hands trap_handler its sp.
	.text
	.global do_breakpoint
	.global breakpoint_swi
	.type do_breakpoint, %function
do_breakpoint:
	mov	r0, #0
breakpoint_swi:
	swi	0x9F0001
	bx	lr
	.size do_breakpoint, . - do_breakpoint

	.global trap_entry
	.type trap_entry, %function
trap_entry:
	mov	r1, sp
	b	trap_handler
	.size trap_entry, . - trap_entry
