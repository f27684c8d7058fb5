#ifndef _SYS_SIGNALVAR_H_
#define _SYS_SIGNALVAR_H_

// What the machine code uses of the signal code: posting a trap's signal,
// the one-shot resets of a delivery, the death of a process whose frame
// cannot be written, and one delivery's facts about the handler.

#include "sys/types.h"
#include "sys/signal.h"
#include "sys/siginfo.h"

struct lwp;
struct proc;

void	trapsignal(struct lwp *l, ksiginfo_t *ksi);
void	psignal(struct proc *p, int sig);
void	sendsig_reset(struct lwp *l, int sig);
[[noreturn]] void sigexit(struct lwp *l, int sig);

// For one signal about to be delivered to an LWP (process lock held): the
// handler and its trampoline, the action's flags (SA_*), the LWP's
// alternate stack (which the delivery may mark in use) and its context link.
struct sigdelivery {
	vaddr_t	 sd_handler;
	vaddr_t	 sd_tramp;
	int	 sd_flags;
	stack_t	*sd_sigstk;
	uint32_t sd_ctxlink;
};
void	sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd);

#endif
