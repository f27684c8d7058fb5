#ifndef _SYS_PROC_H_
#define _SYS_PROC_H_

// A process: an address space, resources and one or more LWPs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/lwp.h"
#include "arch/arm/include/proc.h"

struct ras;

// p_stat
enum : int {
	SIDL = 1,
	SACTIVE = 2,
	SDYING = 3,
	SSTOP = 4,
	SZOMB = 5,
	SDEAD = 6,
};

// p_flag
enum : int {
	PK_SYSTEM = 0x2,
	PK_SA = 0x400,
	PK_MARKER = (int)0x80000000,
};

// p_slflag
enum : int {
	PSL_TRACED = 0x800,
};

LIST_HEAD(proclist, proc);
LIST_HEAD(lwplist, lwp);

struct proc {
	LIST_ENTRY(proc) p_list; // allproc
	kmutex_t p_lock;         // after proc_lock, before LWP locks
	pid_t p_pid;
	int p_stat;
	int p_flag;
	int p_slflag;
	int p_xstat;
	struct lwplist p_lwps;
	int p_nlwps;
	int p_nrlwps; // LWPs that are runnable or running
	kcondvar_t p_lwpcv;
	uint64_t p_rtime; // run time of exited LWPs, nanoseconds
	fixpt_t p_pctcpu;
	u_char p_nice; // nice value plus 20
	fixpt_t p_estcpu_inherited;
	u_int p_forktime;
	char p_comm[MAXCOMLEN + 1];
	struct mdproc p_md;
	kmutex_t p_auxlock;        // adaptive: guards p_raslist
	struct ras *p_raslist;     // restartable atomic sequences, newest first
	struct vmspace *p_vmspace;  // the address space (process 0: vmspace0)
};

enum : int {
	NZERO = 20,
};

extern struct proclist allproc;
extern struct lwplist alllwp;
extern kmutex_t *proc_lock; // adaptive: process tree, first in the lock order
extern struct proc proc0;

#define curproc (curlwp->l_proc)

// The sleep priority word of tsleep and mtsleep: the low byte is ignored.
enum : int {
	SLEEP_CATCH = 0x100,    // interruptible by signals
	SLEEP_NORELOCK = 0x200, // mtsleep leaves the interlock released
	PCATCH = SLEEP_CATCH,
	PNORELOCK = SLEEP_NORELOCK,
};

int tsleep(wchan_t, int, const char *, int);
int mtsleep(wchan_t, int, const char *, int, kmutex_t *);
int kpause(const char *, bool, int, kmutex_t *);
void wakeup(wchan_t);

extern kcondvar_t lbolt;

#endif
