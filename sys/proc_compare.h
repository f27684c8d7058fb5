#ifndef _SYS_PROC_COMPARE_H_
#define _SYS_PROC_COMPARE_H_

struct proc;
struct lwp;

// 1 when the second process (by its LWP) is the more interesting one to
// report, else 0.
int	proc_compare(const struct proc *, const struct lwp *,
	    const struct proc *, const struct lwp *);

#endif
