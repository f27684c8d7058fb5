#ifndef _SYS_WAIT_H_
#define _SYS_WAIT_H_

// wait4's options and the status word it reports.

#include "sys/types.h"

enum : int {
	WNOHANG = 0x1,
	WUNTRACED = 0x2,
	WALTSIG = 0x4,		// only children with an exit signal other than SIGCHLD
	WALLSIG = 0x8,		// children of every exit signal
	WNOWAIT = 0x10000,	// kernel: leave the child waitable
	WNOZOMBIE = 0x20000,	// kernel: ignore zombies
	WOPTSCHECKED = 0x40000,	// kernel: options already checked
	WSTOPPED = 0x7f,
	WCOREFLAG = 0x80,
};

inline int W_EXITCODE(int ret, int sig) { return (ret << 8) | sig; }
inline int W_STOPCODE(int sig) { return (sig << 8) | WSTOPPED; }
inline int WTERMSIG(int st) { return st & 0x7f; }
inline int WEXITSTATUS(int st) { return (st >> 8) & 0xff; }
inline bool WIFEXITED(int st) { return (st & 0x7f) == 0; }
inline bool WIFSTOPPED(int st) { return (st & 0xff) == WSTOPPED; }
inline bool WIFSIGNALED(int st) { return !WIFSTOPPED(st) && !WIFEXITED(st); }

struct rusage;
int do_sys_wait(int *, int *, int, struct rusage *);

// The 80-byte usage record of wait4 (two 16-byte times, 14 counters).
enum : size_t { RUSAGE32_SIZE = 80 };

#endif
