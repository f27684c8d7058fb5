// The release of a request-cache entry: the lock bit cleared, the other
// bits kept, a waiter woken; and the two checks of its caller's state.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "nfs/nfs_srvcache.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

// Builds a request-cache entry by hand and calls nfsrv_unlockcache on it with a waiter asleep,
// without nfsrv_reqcache_lock held, and with no lock bit set. The entry and the flags are
// file-scope because the waiter thread gets a null argument. Test and waiter hand over under
// nfsrv_reqcache_lock: ready_cv announces the waiter, rc_cv wakes it.
void	nfsrv_initcache(void);

namespace {

struct nfsrvcache *entry;
kcondvar_t ready_cv;
bool waiting, woke;

struct nfsrvcache *
boot_entry(int gflags)
{
	tmpfs_env_boot(0);
	nfsrv_initcache();
	entry = (struct nfsrvcache *)kmem_zalloc(sizeof(*entry), KM_SLEEP);
	cv_init(&entry->rc_cv, "nfsdrc");
	entry->rc_gflags = gflags;
	entry->rc_flags = RC_REPSTATUS;
	return entry;
}

void
waiter(void *)
{
	mutex_enter(&nfsrv_reqcache_lock);
	waiting = true;
	cv_signal(&ready_cv);
	while (entry->rc_gflags & RC_G_LOCKED)
		cv_wait(&entry->rc_cv, &nfsrv_reqcache_lock);
	woke = true;
	mutex_exit(&nfsrv_reqcache_lock);
	kthread_exit(0);
}

} // namespace

KTEST(nfs_srvcache, unlocking_clears_the_lock_bit_and_wakes_a_waiter)
{
	// RC_G_WANTED is set here because waiter() sleeps without setting it.
	struct nfsrvcache *rp = boot_entry(RC_G_LOCKED | RC_G_WANTED);
	cv_init(&ready_cv, "ready");
	struct lwp *wl;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, waiter,
	                            nullptr, &wl, "waiter"), 0);
	mutex_enter(&nfsrv_reqcache_lock);
	// The waiter sets the flag under the lock and gives the lock up only inside cv_wait, so once
	// this loop ends it is already asleep on rc_cv.
	while (!waiting)
		cv_wait(&ready_cv, &nfsrv_reqcache_lock);
	KT_EXPECT(!woke);
	nfsrv_unlockcache(rp);
	KT_EXPECT_EQ(rp->rc_gflags, RC_G_WANTED);
	KT_EXPECT_EQ(rp->rc_flags, RC_REPSTATUS);
	mutex_exit(&nfsrv_reqcache_lock);
	// Join only after dropping the lock: the waiter must retake it to leave cv_wait, so joining
	// earlier would deadlock.
	KT_EXPECT_EQ(kthread_join(wl), 0);
	KT_EXPECT(woke);
}

// Run on their own: each must stop on its check.
KTEST(nfs_srvcache, DISABLED_unlocking_without_the_cache_lock)
{
	struct nfsrvcache *rp = boot_entry(RC_G_LOCKED);
	ktest_console_to_host();
	nfsrv_unlockcache(rp);
}

KTEST(nfs_srvcache, DISABLED_unlocking_an_entry_nobody_locked)
{
	struct nfsrvcache *rp = boot_entry(0);
	ktest_console_to_host();
	// With the lock held, the clear RC_G_LOCKED bit is what remains to be caught.
	mutex_enter(&nfsrv_reqcache_lock);
	nfsrv_unlockcache(rp);
	mutex_exit(&nfsrv_reqcache_lock);
}
