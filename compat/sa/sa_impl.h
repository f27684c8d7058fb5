/*
 * Declares the helpers that build upcalls, hand user stacks out and back, and park or reuse cached
 * LWPs.
 */
#ifndef _COMPAT_SA_SA_IMPL_H_
#define _COMPAT_SA_SA_IMPL_H_

// Shared between the records half and the moving half of activations.

#include "sys/savar.h"

struct sadata_upcall *sadata_upcall_alloc(bool);
void sadata_upcall_free(struct sadata_upcall *);
void sa_upcall_getstate(union sau_state *, struct lwp *, bool);
void sa_upcall0(struct sadata_upcall *, int, struct lwp *, struct lwp *, size_t, void *,
                void (*)(void *));
// Callers hold sa_mutex and copy sast_stack out before releasing it; null means that no stack is
// free just now.
struct sastack *sa_getstack(struct sadata *);
void sa_putstack(struct sadata *, const struct sa_stackrec *);
void sa_sleepq_enqueue(struct sadata_vp *, sleepq_t *, struct lwp *, const char *);
void sa_putcachelwp(struct proc *, struct lwp *);
struct lwp *sa_getcachelwp(struct proc *, struct sadata_vp *);
int sa_newcachelwp(struct lwp *, struct sadata_vp *);
[[noreturn]] void sa_neverrun(void *);

#endif
