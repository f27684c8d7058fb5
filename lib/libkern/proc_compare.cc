// Which of two processes is the more interesting one to report on the
// terminal status line.

#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/proc_compare.h"

static inline bool
proc_zombie_p(const struct proc *p)
{
	return p->p_stat == SDYING || p->p_stat == SZOMB || p->p_stat == SDEAD;
}

// 1 when p2 (represented by l2) is the more interesting, else 0.
int
proc_compare(const struct proc *p1, const struct lwp *l1,
    const struct proc *p2, const struct lwp *l2)
{
	const bool run1 = p1->p_nrlwps > 0, run2 = p2->p_nrlwps > 0;

	if (run1 != run2)
		return run2 ? 1 : 0;
	if (run1) {
		if (l2->l_pctcpu > l1->l_pctcpu)
			return 1;
	} else {
		const bool z1 = proc_zombie_p(p1), z2 = proc_zombie_p(p2);
		if (z1 != z2)
			return z1 ? 1 : 0;
		if (!z1) {
			if (l1->l_slptime < l2->l_slptime)
				return 0;
			if (l2->l_slptime < l1->l_slptime)
				return 1;
			const bool s1 = (l1->l_flag & LW_SINTR) != 0;
			const bool s2 = (l2->l_flag & LW_SINTR) != 0;
			if (s1 != s2)
				return s2 ? 1 : 0;
		}
	}
	// Less run time, then the higher process id.
	if (p1->p_rtime != p2->p_rtime)
		return p2->p_rtime < p1->p_rtime ? 1 : 0;
	return p2->p_pid > p1->p_pid ? 1 : 0;
}
