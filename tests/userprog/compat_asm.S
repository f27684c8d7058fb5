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
	CALL	c_getitimer50, 426, 0
	CALL	c_clock_getres50, 429, 0
	CALL	c_setitimer, 83, 0
	CALL	c_getitimer, 86, 0
	CALL	c_socket, 97, 0
	CALL	c_clock_gettime, 232, 0
	CALL	c_clock_getres, 234, 0
	CALL	c_wait4, 7, 0
	CALL	c_getrusage, 117, 0
	CALL	c_utimes, 138, 0
	CALL	c_utimes50, 420, 0
	CALL	c_lutimes, 276, 0
	CALL	c_clock_settime, 233, 0
	CALL	c_nanosleep, 240, 0
	CALL	c_sigtimedwait, 244, 0

	CALL	c_statvfs1, 357, 0
	CALL	c_statfs, 157, 0
	CALL	c_fstatfs, 158, 0
	CALL	c_getfsstat, 18, 0
	CALL	c_select50, 93, 0
	CALL	c_pollts50, 374, 0
	CALL	c_timer_create, 235, 0
	CALL	c_timer_settime50, 237, 0
	CALL	c_timer_gettime50, 238, 0
	CALL	c_timer_gettime, 447, 0
	CALL	c_adjtime50, 140, 0
	CALL	c_ntp_gettime30, 393, 0
	CALL	c_getfh30, 161, 0
	CALL	c_fhstat30, 392, 0
	CALL	c_mknod50, 14, 0
	CALL	c_sigaction_tramp, 340, 0
	CALL	c_sigaction14, 291, 0
	CALL	c_sigreturn14, 295, 0
	CALL	c_sigaltstack, 281, 0
	CALL	c_socket_cur, 394, 0
	CALL	c_mount_cur, 410, 0
	CALL	c_quotactl50, 148, 0
	CALL	c_ftruncate, 201, 0
	CALL	c_kevent50, 345, 0
	CALL	c_kqueue, 344, 0
	CALL	c_aio_suspend50, 404, 0
	CALL	c_mq_timedsend50, 265, 0
	CALL	c_mq_timedreceive50, 266, 0
	CALL	c_lwp_self, 311, 0
	CALL	c_lwp_park50, 320, 0
	CALL	c_getdents_cur, 390, 0
	CALL	c_getdents30, 272, 0
	CALL	c_lseek, 199, 0

@ The old trampoline: the handler returned with sp at its sigcontext.
	.global	c_oldtramp
	.type	c_oldtramp, %function
c_oldtramp:
	mov	r0, sp
	swi	0xa00000 + 295
	add	r0, r0, #100
	swi	0xa00000 + 1
	.size	c_oldtramp, . - c_oldtramp

@ A handler in Thumb state: it counts its runs.
	.thumb
	.global	c_thumb_handler
	.type	c_thumb_handler, %function
	.thumb_func
c_thumb_handler:
	ldr	r3, 1f
	ldr	r0, [r3]
	adds	r0, r0, #1
	str	r0, [r3]
	bx	lr
	.align	2
1:	.word	thumb_hits
	.size	c_thumb_handler, . - c_thumb_handler
	.arm
	.section .note.GNU-stack, "", %progbits
