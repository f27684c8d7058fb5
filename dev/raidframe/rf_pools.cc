// The pools of the records every access makes and frees: requests, access
// descriptors, DAGs and stripe locks come and go by the thousand, so each
// keeps a primed stock instead of asking the allocator each time.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_recon.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"

// Sets up one pool per record type and wraps getting and returning items. rf_ConfigurePools has to
// run before the first allocation; it fills the shared rf_pools, which the wrappers then draw on.
// Most allocations come zeroed through rf_pool_zget and may sleep, and each item must go back to
// the pool it came from. Completion pairs are built here too, with a wakeup that reaches a waiter
// sleeping on the array.
RF_Pools rf_pools;

namespace {

bool rf_pools_made;
// The pools live as long as the kernel: nothing runs this list.
ShutdownEntry *rf_pools_shutdown;

// All items must have been returned before their pool is destroyed.
void
rf_destroy_pool(void *p)
{
	pool_destroy((struct pool *)p);
}

// An item is large enough for either an array of RF_DAGPCACHE_PTRS pointers or one of
// RF_DAGPCACHE_PARAMS parameters, so one pool can serve both uses.
size_t
rf_dagpcache_size(void)
{
	size_t p = RF_DAGPCACHE_PTRS * sizeof(void *);
	size_t q = RF_DAGPCACHE_PARAMS * sizeof(DAGParam);
	return p > q ? p : q;
}

} // namespace

// Stocks min items at once and keeps that many as the low water mark. max limits how much idle
// stock is kept, not how many items can be in use. IPL_VM lets items be returned from interrupt
// handlers up to that level.
void
rf_pool_init(struct pool *p, size_t size, const char *name, int min, int max)
{
	pool_init(p, size, 0, 0, 0, name, nullptr, IPL_VM);
	pool_sethiwat(p, max);
	pool_prime(p, min);
	pool_setlowat(p, min);
}

// Later calls return at once, so each array can call this without making a pool twice. The last
// three steps also record their shutdown functions on the list.
void
rf_ConfigurePools(void)
{
	// Made once, at attach (tests: before their first array), and kept:
	// records of a shut-down array are all back in them by then.
	if (rf_pools_made)
		return;
	rf_pools_made = true;
	rf_pool_init(&rf_pools.dqd, sizeof(DiskQueueData), "rf_dqd_pl", 64, 256);
	rf_pool_init(&rf_pools.rad, sizeof(RaidAccDesc), "rf_rad_pl", 32, 128);
	rf_pool_init(&rf_pools.dagh, sizeof(DAGHeader), "rf_dagh_pl", 32, 128);
	rf_pool_init(&rf_pools.dagnode, sizeof(DAGNode), "rf_dagnode_pl", 128, 512);
	rf_pool_init(&rf_pools.daglist, sizeof(DAGList), "rf_daglist_pl", 32, 128);
	rf_pool_init(&rf_pools.dagpcache, rf_dagpcache_size(), "rf_dagpcache_pl", 8, 128);
	rf_pool_init(&rf_pools.stripelock, rf_stripelock_size(), "rf_stripelock_pl", 32, 128);
	rf_pool_init(&rf_pools.asmhdr, sizeof(AccessStripeMapHeader), "rf_asmhdr_pl", 32, 128);
	rf_pool_init(&rf_pools.asm_, sizeof(AccessStripeMap), "rf_asm_pl", 64, 192);
	rf_pool_init(&rf_pools.pda, sizeof(PhysDiskAddr), "rf_pda_pl", 64, 192);
	rf_pool_init(&rf_pools.vple, sizeof(VPListElem), "rf_vple_pl", 32, 128);
	rf_pool_init(&rf_pools.alloclist, sizeof(AllocList), "rf_alloclist_pl", 64, 256);
	rf_pool_init(&rf_pools.callback, sizeof(CallbackDesc), "rf_callbackpl", 32, 64);
	rf_pool_init(&rf_pools.mcpair, sizeof(MCPair), "rf_mcpair_pl", 24, 128);
	rf_pool_init(&rf_pools.funclist, sizeof(FuncList), "rf_funclist_pl", 32, 128);
	rf_pool_init(&rf_pools.asmhle, sizeof(ASMHeaderListElem), "rf_asmhle_pl", 16, 64);
	rf_pool_init(&rf_pools.fss, sizeof(FailedStripe), "rf_fss_pl", 32, 128);
	rf_pool_init(&rf_pools.vfple, sizeof(VFPListElem), "rf_vfple_pl", 32, 128);
	(void)rf_ConfigureReconEvent(&rf_pools_shutdown);
	(void)rf_ConfigureReconstruction(&rf_pools_shutdown);
	(void)rf_ConfigurePSStatus(&rf_pools_shutdown);
}

void
rf_ShutdownReconEvent(void *)
{
	rf_destroy_pool(&rf_pools.revent);
}

// Makes the pool and puts its destructor on the caller's shutdown list, so that running the list
// undoes the setup.
int
rf_ConfigureReconEvent(ShutdownEntry **list)
{
	rf_pool_init(&rf_pools.revent, sizeof(ReconEvent), "rf_revent_pl", 32, 128);
	_rf_ShutdownCreate(list, rf_ShutdownReconEvent, nullptr);
	return 0;
}

void
rf_ShutdownReconstruction(void *)
{
	rf_destroy_pool(&rf_pools.reconbuffer);
	rf_destroy_pool(&rf_pools.reconrange);
}

// Buffers, and the ranges of the reconstruction maps.
int
rf_ConfigureReconstruction(ShutdownEntry **list)
{
	rf_pool_init(&rf_pools.reconbuffer, sizeof(ReconBuffer), "rf_reconbuffer_pl", 16, 32);
	rf_pool_init(&rf_pools.reconrange, sizeof(ReconMapRange), "raidreconpl", 100, 200);
	_rf_ShutdownCreate(list, rf_ShutdownReconstruction, nullptr);
	return 0;
}

void
rf_ShutdownPSStatus(void *)
{
	rf_destroy_pool(&rf_pools.pss);
}

int
rf_ConfigurePSStatus(ShutdownEntry **list)
{
	rf_pool_init(&rf_pools.pss, sizeof(ParityStripeStatus), "raidpsspl", 8, 32);
	_rf_ShutdownCreate(list, rf_ShutdownPSStatus, nullptr);
	return 0;
}

// Clears the item because a recycled one still holds its last user's data. PR_WAITOK may sleep
// until memory is there, so this is not for interrupt context, and size must not exceed the item
// size of the pool.
void *
rf_pool_zget(struct pool *p, size_t size)
{
	void *v = pool_get(p, PR_WAITOK);
	memset(v, 0, size);
	return v;
}

AccessStripeMapHeader *
rf_AllocAccessStripeMapHeader(void)
{
	return (AccessStripeMapHeader *)rf_pool_zget(&rf_pools.asmhdr,
	    sizeof(AccessStripeMapHeader));
}

void
rf_FreeAccessStripeMapHeader(AccessStripeMapHeader *h)
{
	pool_put(&rf_pools.asmhdr, h);
}

AccessStripeMap *
rf_AllocAccessStripeMapComponent(void)
{
	return (AccessStripeMap *)rf_pool_zget(&rf_pools.asm_, sizeof(AccessStripeMap));
}

void
rf_FreeAccessStripeMapComponent(AccessStripeMap *m)
{
	pool_put(&rf_pools.asm_, m);
}

PhysDiskAddr *
rf_AllocPDA(void)
{
	return (PhysDiskAddr *)rf_pool_zget(&rf_pools.pda, sizeof(PhysDiskAddr));
}

void
rf_FreePDA(PhysDiskAddr *p)
{
	pool_put(&rf_pools.pda, p);
}

VPListElem *
rf_AllocVPListElem(void)
{
	return (VPListElem *)rf_pool_zget(&rf_pools.vple, sizeof(VPListElem));
}

void
rf_FreeVPListElem(VPListElem *e)
{
	pool_put(&rf_pools.vple, e);
}

FuncList *
rf_AllocFuncList(void)
{
	return (FuncList *)rf_pool_zget(&rf_pools.funclist, sizeof(FuncList));
}

void
rf_FreeFuncList(FuncList *f)
{
	pool_put(&rf_pools.funclist, f);
}

ASMHeaderListElem *
rf_AllocASMHeaderListElem(void)
{
	return (ASMHeaderListElem *)rf_pool_zget(&rf_pools.asmhle, sizeof(ASMHeaderListElem));
}

void
rf_FreeASMHeaderListElem(ASMHeaderListElem *e)
{
	pool_put(&rf_pools.asmhle, e);
}

VFPListElem *
rf_AllocVFPListElem(void)
{
	return (VFPListElem *)rf_pool_zget(&rf_pools.vfple, sizeof(VFPListElem));
}

void
rf_FreeVFPListElem(VFPListElem *e)
{
	pool_put(&rf_pools.vfple, e);
}

FailedStripe *
rf_AllocFailedStripeStruct(void)
{
	return (FailedStripe *)rf_pool_zget(&rf_pools.fss, sizeof(FailedStripe));
}

void
rf_FreeFailedStripeStruct(FailedStripe *f)
{
	pool_put(&rf_pools.fss, f);
}

void *
rf_AllocDAGPCache(void)
{
	return rf_pool_zget(&rf_pools.dagpcache, rf_dagpcache_size());
}

void
rf_FreeDAGPCache(void *p)
{
	pool_put(&rf_pools.dagpcache, p);
}

AllocList *
rf_real_MakeAllocList(void)
{
	return (AllocList *)rf_pool_zget(&rf_pools.alloclist, sizeof(AllocList));
}

// Records p, its size and its kind in the last element of the chain, adding an element when that
// one is full. The caller keeps the head, which does not change. May sleep when it has to add an
// element.
void
rf_real_AddToAllocList(AllocList *l, void *p, size_t size, int kind)
{
	// Only the last element can have room, since a new one is linked on just when its predecessor
	// is full.
	while (l->next != nullptr)
		l = l->next;
	if (l->numPointers == RF_POINTERS_PER_ALLOC_LIST_ELEMENT) {
		// The new element comes zeroed, so its count starts at 0 and its next pointer ends the
		// chain.
		l->next = rf_real_MakeAllocList();
		l = l->next;
	}
	l->pointers[l->numPointers] = p;
	l->sizes[l->numPointers] = size;
	l->kinds[l->numPointers] = (int8_t)kind;
	l->numPointers++;
}

CallbackDesc *
rf_AllocCallbackDesc(void)
{
	return (CallbackDesc *)rf_pool_zget(&rf_pools.callback, sizeof(CallbackDesc));
}

void
rf_FreeCallbackDesc(CallbackDesc *c)
{
	pool_put(&rf_pools.callback, c);
}

// A chain through next, as the wait lists hold them.
void
rf_FreeCallbackDescList(CallbackDesc *c)
{
	while (c != nullptr) {
		// The link is read before the element goes back, as the pool may hand it out again at
		// once.
		CallbackDesc *n = c->next;
		rf_FreeCallbackDesc(c);
		c = n;
	}
}

// Taken straight from the pool without clearing, so every field has to be set here; a field added
// to the record needs its own line.
MCPair *
rf_AllocMCPair(RaidArray *r)
{
	auto *m = (MCPair *)pool_get(&rf_pools.mcpair, PR_WAITOK);
	mutex_init(&m->mutex, MUTEX_DEFAULT, IPL_VM);
	cv_init(&m->cond, "mcpair");
	m->flag = 0;
	m->error = 0;
	m->raidPtr = r;
	return m;
}

// Nobody may still wait on the pair or hold its mutex, since both are destroyed before the memory
// goes back.
void
rf_FreeMCPair(MCPair *m)
{
	cv_destroy(&m->cond);
	mutex_destroy(&m->mutex);
	pool_put(&rf_pools.mcpair, m);
}

// Marks the pair done and wakes sleepers on both its own condition and the array's. The flag is
// set before either broadcast, so a woken thread finds it set.
void
rf_MCPairWakeupFunc(MCPair *m)
{
	// Fetched up front because the waiter may free the pair once it sees the flag; after the
	// pair's mutex is released only r is used.
	RaidArray *r = m->raidPtr;
	mutex_enter(&m->mutex);
	m->flag = 1;
	cv_broadcast(&m->cond);
	mutex_exit(&m->mutex);
	// The waiter sleeps on the array's completions, which it may have to
	// run itself: wake it there too.
	mutex_enter(&r->iodone_lock);
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

// Waits through the array rather than on the pair's own condition, which is why the wakeup also
// broadcasts iodone_cv. The outcome is left in the pair for the caller to read before freeing it.
void
rf_MCPairWait(MCPair *m)
{
	rf_WaitForFlag(m->raidPtr, &m->flag);
}
