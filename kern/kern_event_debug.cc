// The debugging build's kqueue check: every queued note is active, belongs
// to its queue and is counted, so a lost or doubled enqueue stops here.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/event.h"
#include "sys/eventvar.h"
#include "sys/debug_check.h"

void
kq_check(struct kqueue *kq)
{
	KASSERT(mutex_owned(&kq->kq_lock));
	KASSERT((int)kq->kq_count >= 0);
	const int want = (int)kq->kq_count;
	int count = 0, nmarker = 0;
	struct knote *kn;
	TAILQ_FOREACH(kn, &kq->kq_head, kn_tqe) {
		if ((kn->kn_status & (KN_MARKER | KN_QUEUED)) == 0)
			panic("%s: kq=%p kn=%p inconsist 1", "kq_check", kq, kn);
		if ((kn->kn_status & KN_MARKER) != 0) {
			nmarker++;
			continue;
		}
		if (kn->kn_kq != kq)
			panic("%s: kq=%p kn=%p inconsist 2", "kq_check", kq, kn);
		if ((kn->kn_status & KN_ACTIVE) == 0)
			panic("%s: kq=%p kn=%p: not active", "kq_check", kq, kn);
		count++;
		if (count > want)
			panic("%s: kq=%p inconsist 3: %d != %d, nmarker=%d", "kq_check", kq, want,
			    count, nmarker);
	}
	if (count != want)
		panic("%s: kq=%p inconsist 3: %d != %d, nmarker=%d", "kq_check", kq, want, count,
		    nmarker);
}
