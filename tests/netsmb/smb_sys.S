@ The calls of the SMB board program (the board's numbers).
	.syntax unified
	.text
	.arm

#include "call_stub.h"

	CALL	sk_open, 5, 5
	CALL	sk_close, 6, 6
	CALL	sk_reboot, 208, 88
	CALL	sk_fork, 2, 2
	CALL	sk_setuid, 23, 23
	CALL	sk_wait4, 449, 114
	CALL	sk_exit, 1, 1
	CALL	sk_socket, 394, 281
	CALL	sk_bind, 104, 282
	CALL	sk_connect, 98, 283
	CALL	sk_sendto, 133, 290
	CALL	sk_recvfrom, 29, 292
	CALL	sk_setsockopt, 105, 294
	CALL	sk_getsockopt, 118, 295
	CALL	sk_getsockname, 32, 286
	CALL	sk_ioctl, 54, 54
	CALL	sk_dup2, 90, 63
	CALL	sk_mount, 410, 21
	CALL	sk_sysctl, 202, 0
	CALL	sk_mknod, 450, 0

	CALL	sk_read, 3, 3
	CALL	sk_write, 4, 4
	CALL	sk_mkdir, 136, 39
	CALL	sk_rmdir, 137, 40
	CALL	sk_rename, 128, 38
	CALL	sk_unlink, 10, 10
	CALL	sk_unmount, 22, 0
	CALL	sk_getdents, 390, 0
	CALL	sk_fstat, 440, 0
	CALL	sk_stat, 439, 0
	CALL	sk_ftruncate, 201, 0
	CALL	sk_link, 9, 9
	CALL	sk_symlink, 57, 83
	CALL	sk_fsync, 95, 118
	CALL	sk_fcntl, 92, 221
	CALL	sk_mmap, 197, 192
	CALL	sk_munmap, 73, 91
	CALL	sk_msync, 277, 144
	CALL	sk_kqueue, 344, 0
	CALL	sk_kevent, 435, 0
	CALL	sk_clock_gettime, 427, 263
	CALL	sk_pathconf, 191, 0
	CALL	sk_sync, 36, 36
	CALL	sk_utimes, 420, 269
	CALL	sk_pread, 173, 180
	CALL	sk_pwrite, 174, 181

	.ltorg

	.section .note.GNU-stack, "", %progbits
