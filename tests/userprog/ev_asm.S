@ The calls of the events and pipes test program.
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

	CALL	ev_fork, 2
	CALL	ev_exit, 1
	CALL	ev_read, 3
	CALL	ev_write, 4
	CALL	ev_open, 5
	CALL	ev_close, 6
	CALL	ev_setuid, 23
	CALL	ev_getpid, 20
	CALL	ev_ktrace, 45
	CALL	ev_getpgrp, 81
	CALL	ev_setpgid, 82
	CALL	ev_setsid, 147
	CALL	ev_socket, 394
	CALL	ev_kill, 37
	CALL	ev_lwp_exit, 310
	CALL	ev_lwp_self, 311
	CALL	ev_lwp_suspend, 313
	CALL	ev_lwp_kill, 318
	CALL	ev_execve, 59
	CALL	ev_ioctl, 54
	CALL	ev_dup2, 90
	CALL	ev_fcntl, 92
	CALL	ev_sysctl, 202
	CALL	ev_reboot, 208
	CALL	ev_poll, 209
	CALL	ev_sigpending, 292
	CALL	ev_sigprocmask, 293
	CALL	ev_sigaction, 340
	CALL	ev_select, 417
	CALL	ev_setitimer, 425
	CALL	ev_clock_gettime, 427
	CALL	ev_nanosleep, 430
	CALL	ev_pselect, 436
	CALL	ev_pollts, 437
	CALL	ev_fstat, 440
	CALL	ev_wait4, 449
	CALL	ev_pipe2, 453
	CALL	ev_mknod, 450
	CALL	ev_mount, 410
	CALL	ev_ksem_init, 247
	CALL	ev_ksem_open, 248
	CALL	ev_ksem_unlink, 249
	CALL	ev_ksem_close, 250
	CALL	ev_ksem_post, 251
	CALL	ev_ksem_wait, 252
	CALL	ev_ksem_trywait, 253
	CALL	ev_ksem_getvalue, 254
	CALL	ev_ksem_destroy, 255
	CALL	ev_modctl, 246
	CALL	ev_mq_open, 257
	CALL	ev_mq_close, 258
	CALL	ev_mq_unlink, 259
	CALL	ev_mq_getattr, 260
	CALL	ev_mq_setattr, 261
	CALL	ev_mq_notify, 262
	CALL	ev_mq_send, 263
	CALL	ev_mq_receive, 264
	CALL	ev_mq_timedsend, 432
	CALL	ev_mq_timedreceive, 433
	CALL	ev_kqueue, 344
	CALL	ev_kevent, 435
	CALL	ev_kqueue1, 455

	CALL	ev_aio_cancel, 399
	CALL	ev_aio_error, 400
	CALL	ev_aio_fsync, 401
	CALL	ev_aio_read, 402
	CALL	ev_aio_return, 403
	CALL	ev_aio_write, 405
	CALL	ev_lio_listio, 406
	CALL	ev_aio_suspend, 438

	.section .note.GNU-stack, "", %progbits
