// The registry of PPP packet compressors: methods register their records
// from their module commands; PPP units look them up by CCP option.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "machine/intr.h"
#include "net/ppp-comp.h"

namespace {

LIST_HEAD(, compressor) ppp_compressors;
kmutex_t ppp_compressors_mtx;
bool ppp_compressors_ready;

void
ppp_compressor_init(void)
{
	// Register, unregister and get each call this first, so whichever runs first builds the list;
	// running it again would empty the list of records already in it.
	if (ppp_compressors_ready)
		return;
	ppp_compressors_ready = true;
	LIST_INIT(&ppp_compressors);
	mutex_init(&ppp_compressors_mtx, MUTEX_DEFAULT, IPL_NONE);
}

struct compressor *
lookup(int proto)
{
	struct compressor *cp;
	// The caller holds ppp_compressors_mtx; the list is walked bare here.
	LIST_FOREACH(cp, &ppp_compressors, comp_list)
	{
		if (cp->compress_proto == proto)
			return cp;
	}
	return nullptr;
}

} // namespace

int
ppp_register_compressor(struct compressor *pc, size_t ncomp)
{
	ppp_compressor_init();
	mutex_enter(&ppp_compressors_mtx);
	// Every number is checked before a record is linked, so a clash returns EEXIST with the list
	// unchanged.
	for (size_t i = 0; i < ncomp; i++) {
		if (lookup(pc[i].compress_proto) != nullptr) {
			mutex_exit(&ppp_compressors_mtx);
			return EEXIST;
		}
	}
	for (size_t i = 0; i < ncomp; i++) {
		pc[i].comp_refcnt = 0;
		LIST_INSERT_HEAD(&ppp_compressors, &pc[i], comp_list);
	}
	mutex_exit(&ppp_compressors_mtx);
	return 0;
}

int
ppp_unregister_compressor(struct compressor *pc, size_t ncomp)
{
	int error = 0;

	ppp_compressor_init();
	mutex_enter(&ppp_compressors_mtx);
	for (size_t i = 0; i < ncomp; i++) {
		// The address must match too: another owner's record under the same number gives ENOENT,
		// and one failure keeps the whole array registered.
		if (lookup(pc[i].compress_proto) != &pc[i])
			error = ENOENT;
		else if (pc[i].comp_refcnt != 0)
			error = EBUSY;
	}
	if (error == 0)
		for (size_t i = 0; i < ncomp; i++)
			LIST_REMOVE(&pc[i], comp_list);
	mutex_exit(&ppp_compressors_mtx);
	return error;
}

struct compressor *
ppp_get_compressor(int proto, bool hold)
{
	ppp_compressor_init();
	mutex_enter(&ppp_compressors_mtx);
	struct compressor *cp = lookup(proto);
	// Counted under the mutex that unregister tests the count under, so a held record stays listed
	// until ppp_compressor_rele.
	if (cp != nullptr && hold)
		cp->comp_refcnt++;
	mutex_exit(&ppp_compressors_mtx);
	return cp;
}

void
ppp_compressor_rele(struct compressor *cp)
{
	mutex_enter(&ppp_compressors_mtx);
	cp->comp_refcnt--;
	mutex_exit(&ppp_compressors_mtx);
}
