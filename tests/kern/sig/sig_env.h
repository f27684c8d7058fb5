// Processes with signal state for the signal, exit and LWP tests: the
// process environment, the signal code started, and a test emulation that
// records handler deliveries instead of building frames.
#ifndef _TESTS_KERN_SIG_SIG_ENV_H_
#define _TESTS_KERN_SIG_SIG_ENV_H_

#include "sys/types.h"
#include "sys/signal.h"
#include "sys/siginfo.h"

struct proc;
struct sysent;

// What the test emulation starts new LWPs with, and its call table.
void sig_emul_set(void (*startlwp)(void *), struct sysent *table);

void sig_boot(void);

// A new process (child of parent, own action table and pending sets).
struct proc *sig_spawn(struct proc *parent, uid_t uid);

// The test body (lwp0) becomes p's only LWP.
void sig_become(struct proc *p);

// What the test emulation's signal sender saw.
struct sent_signal {
	int count;
	int signo;
	int code;
	pid_t pid;
	sigset_t mask;
};
extern struct sent_signal sent;

#endif
