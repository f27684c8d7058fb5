@ System calls and instructions of the trap tests, in the exact forms the
@ tests name.
	.syntax unified
	.text
	.arm

	.macro	FUNC name
	.global \name
	.type \name, %function
\name:
	.endm

@ getpid with operating-system field 0xA and 0: r0 and r1 as a 64-bit result.
FUNC swi_getpid_a
	swi	0xa00014
	bx	lr
FUNC swi_getpid_0
	swi	0x000014
	bx	lr
@ Bits 9-19 set: still call 4 (write).
FUNC swi_write_204
	swi	0x000204
	rsbcs	r0, r0, #0
	bx	lr
@ Another system's field.
FUNC swi_os9
	swi	0x900014
	bx	lr
@ write, returning r0 and the status register.
FUNC swi_write_flags
	swi	0xa00004
	mrs	r1, cpsr
	bx	lr
@ sendto: six words, the last two from the stack.
FUNC swi_sendto6
	swi	0xa00085
	rsbcs	r0, r0, #0
	bx	lr
@ ovadvise, which the test restarts once; r0-r3 must survive the restart.
FUNC swi_restart
	swi	0xa00048
	rsbcs	r0, r0, #0
	bx	lr
@ An unassigned slot.
FUNC swi_unassigned
	swi	0xa0000b
	rsbcs	r0, r0, #0
	bx	lr
FUNC swi_setcontext
	swi	0xa00134
	rsbcs	r0, r0, #0
	bx	lr
FUNC swi_sigaction
	swi	0xa00154
	rsbcs	r0, r0, #0
	bx	lr

@ The thread registers of later cores.
FUNC read_tp_ro
	mrc	p15, 0, r3, c13, c0, 3
	mov	r0, r3
	bx	lr
FUNC write_tp_rw
	mcr	p15, 0, r0, c13, c0, 2
	bx	lr
FUNC read_tp_rw
	mrc	p15, 0, r0, c13, c0, 2
	bx	lr
FUNC read_tp_ro_sp
	.word	0xee1ddf70		@ mrc p15, 0, sp, c13, c0, 3
	bx	lr

FUNC insn_breakpoint
	.word	0xe7ffdefe
	bx	lr
FUNC insn_undefined
	.word	0xe7f000f0
	bx	lr
FUNC insn_vfp
	.word	0xee000a10		@ fmsr s0, r0
	bx	lr

@ swp r0, r1, [r0]: the old word in r0, r1 stored.
FUNC insn_swp
	swp	r2, r1, [r0]
	mov	r0, r2
	bx	lr

FUNC load_word
	ldr	r0, [r0]
	bx	lr

FUNC get_sp
	mov	r0, sp
	bx	lr

FUNC jump_to
	bx	r0

@ Thumb: the breakpoint halfword.
	.thumb
@ ovadvise from Thumb state, restarted like the ARM form.
	.thumb_func
FUNC thumb_restart
	swi	72
	bx	lr

	.thumb_func
FUNC thumb_breakpoint
	.short	0xdefe
	bx	lr

	.section .note.GNU-stack, "", %progbits
