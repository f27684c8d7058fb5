// The old ARM Linux calling convention: the call number in the SWI
// immediate (0x900000 + n, the ARM-private calls at 0x9F0000 + n), the
// arguments in r0-r5, a failed call answers -errno in r0.
#pragma once
#include <stdint.h>
#include <stddef.h>


#define LSYS(swi, a, b, c, d, e, f)                                                    \
	({                                                                             \
		register uint32_t r0 __asm__("r0") = (uint32_t)(a);                    \
		register uint32_t r1 __asm__("r1") = (uint32_t)(b);                    \
		register uint32_t r2 __asm__("r2") = (uint32_t)(c);                    \
		register uint32_t r3 __asm__("r3") = (uint32_t)(d);                    \
		register uint32_t r4 __asm__("r4") = (uint32_t)(e);                    \
		register uint32_t r5 __asm__("r5") = (uint32_t)(f);                    \
		__asm__ volatile("swi %[n]"                                            \
		    : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "+r"(r4), "+r"(r5)         \
		    : [n] "i"(swi)                                                     \
		    : "r12", "lr", "memory", "cc");                                    \
		(int32_t) r0;                                                          \
	})
#define L6(n, a, b, c, d, e, f) LSYS(0x900000 + (n), a, b, c, d, e, f)
#define L0(n) L6(n, 0, 0, 0, 0, 0, 0)
#define L1(n, a) L6(n, a, 0, 0, 0, 0, 0)
#define L2(n, a, b) L6(n, a, b, 0, 0, 0, 0)
#define L3(n, a, b, c) L6(n, a, b, c, 0, 0, 0)
#define L4(n, a, b, c, d) L6(n, a, b, c, d, 0, 0)

enum {
	NR_exit = 1, NR_fork = 2, NR_read = 3, NR_write = 4, NR_open = 5, NR_close = 6, NR_execve = 11, NR_chdir = 12, NR_statfs = 99,
	NR_unlink = 10, NR_getpid = 20, NR_mkdir = 39, NR_rmdir = 40, NR_brk = 45,
	NR_fcntl = 55, NR_umask = 60, NR_symlink = 83, NR_uname = 122, NR_getdents = 141,
	NR_sysctl = 149, NR_stat64 = 195, NR_lstat64 = 196, NR_getdents64 = 217, NR_gettid = 224,
	NR_exit_group = 248, NR_pipe2 = 359, NR_ioctl = 54, NR_reboot = 88, NR_kill = 37, NR_sigaction = 67,
	NR_rt_sigaction = 174, NR_sigaltstack = 186, NR_wait4 = 114, NR_waitpid = 7,
	NR_old_mmap = 90, NR_mmap2 = 192, NR_munmap = 91,
};

// The board halts when its first program is done: the console drains first.
static inline void
board_halt(void)
{
	(void)L3(NR_ioctl, 1, 0x5409, 1);
	(void)L6(NR_reboot, 0xFEE1DEAD, 0x28121969, 0xCDEF0123, 0, 0, 0);
}
