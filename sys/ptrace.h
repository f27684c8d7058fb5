// The process-tracing layer's transfers that other areas (procfs) use:
// a target's memory and registers through a transfer record.
#ifndef _SYS_PTRACE_H_
#define _SYS_PTRACE_H_

#include "sys/types.h"

struct lwp;
struct uio;

int	process_domem(struct lwp *, struct lwp *, struct uio *);
int	process_doregs(struct lwp *, struct lwp *, struct uio *);
int	process_dofpregs(struct lwp *, struct lwp *, struct uio *);
bool	process_validregs(struct lwp *);
bool	process_validfpregs(struct lwp *);
// The tracer's stop of a traced system call.
void	process_stoptrace(void);

#endif
