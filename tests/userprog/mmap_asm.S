@ The memory-mapping calls: r0 is the result, the error flag (carry)
@ goes to sys_err.
	.syntax unified
	.text
	.arm

	.macro	CALL name, num
	.global \name
	.type \name, %function
\name:
	swi	0xa00000 + \num
	movcc	r1, #0
	movcs	r1, #1
	ldr	r2, =sys_err
	str	r1, [r2]
	bx	lr
	.endm

	CALL	m_brk, 17
	CALL	m_sbrk, 69
	CALL	m_munmap, 73
	CALL	m_mprotect, 74
	CALL	m_madvise, 75
	CALL	m_mincore, 78
	CALL	m_mmap, 197
	CALL	m_mlock, 203
	CALL	m_munlock, 204
	CALL	m_mlockall, 242
	CALL	m_minherit, 273
	CALL	m_msync, 277
	CALL	m_mremap, 411
	.ltorg

@ The file calls the file-mapping program uses.
	CALL	f_read, 3
	CALL	f_write, 4
	CALL	f_open, 5
	CALL	f_close, 6
	CALL	f_lseek, 199
	CALL	f_mount, 410
	.ltorg
