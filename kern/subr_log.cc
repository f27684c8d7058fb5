// The log device: one reader of the message buffer at a time.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "kern/subr_log.h"

int log_open;
kmutex_t log_lock;

// Present in every kernel image; absent from the lower layers' test images,
// which never create the lock (see subr_prf.cc).
__attribute__((weak)) void mutex_init(kmutex_t *, kmutex_type_t, int);
__attribute__((weak)) void mutex_spin_enter(kmutex_t *);
__attribute__((weak)) void mutex_spin_exit(kmutex_t *);

namespace {
bool log_inited;
}

void
log_lock_enter(void)
{
	if (!cold && log_inited)
		mutex_spin_enter(&log_lock);
}

void
log_lock_exit(void)
{
	if (!cold && log_inited)
		mutex_spin_exit(&log_lock);
}

void
loginit(void)
{
	if (mutex_init == nullptr)
		return;
	mutex_init(&log_lock, MUTEX_DEFAULT, IPL_VM);
	log_inited = true;
}

void
logwakeup(void)
{
	if (cold || !log_open)
		return;
	// Readers, pollers and SIGIO are woken here once the device exists.
}
