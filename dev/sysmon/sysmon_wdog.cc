// The watchdog service. Drivers register their watchdogs; programs arm
// one at a time through /dev/sysmon's minor 1. The list lock guards the
// list and the references; the spin lock at the callout's level guards
// the armed watchdog and serialises mode changes and tickles. A lookup
// takes its reference under the first and drops it before the second is
// taken, so the two are never held together.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/condvar.h"
#include "sys/fcntl.h"
#include "sys/hook.h"
#include "sys/initstep.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_wdog.h"

namespace {

LIST_HEAD(, sysmon_wdog) sysmon_wdog_list = LIST_HEAD_INITIALIZER(sysmon_wdog_list);
int sysmon_wdog_count;
kmutex_t sysmon_wdog_list_mtx;
kcondvar_t sysmon_wdog_cv;
// The one armed watchdog, or null. While set, it holds a reference, which keeps
// sysmon_wdog_unregister waiting until the watchdog is disarmed.
struct sysmon_wdog *sysmon_armed_wdog;
kmutex_t sysmon_wdog_mtx;
callout_t sysmon_wdog_callout;
void *sysmon_wdog_sdhook;
void *sysmon_wdog_cphook;

// Half the period, so one lost tick still lands in time.
int
ktickle_ticks(const struct sysmon_wdog *smw)
{
	// With a period of 30 seconds and hz at 100, this is 3000 / 2 = 1500 ticks, or 15 seconds.
	return (int)((smw->smw_period * (u_int)hz) / 2);
}

// Rearms itself for as long as a watchdog is armed, even after a failed tickle. If the watchdog
// was disarmed while this waited for the lock, the pointer is null and the chain ends.
void
sysmon_wdog_ktickle(void *)
{
	mutex_enter(&sysmon_wdog_mtx);
	struct sysmon_wdog *smw = sysmon_armed_wdog;
	if (smw != nullptr) {
		if ((*smw->smw_tickle)(smw) != 0)
			printf("WARNING: KERNEL TICKLE OF WATCHDOG %s FAILED!\n", smw->smw_name);
		callout_reset(&sysmon_wdog_callout, ktickle_ticks(smw), sysmon_wdog_ktickle, nullptr);
	}
	mutex_exit(&sysmon_wdog_mtx);
}

// Long polled sections of the kernel keep a kernel-tickled watchdog fed.
void
sysmon_wdog_critpoll(void *)
{
	// Limited to the kernel-tickled mode: feeding a watchdog that a program should tickle would
	// hide that the program has stopped.
	struct sysmon_wdog *smw = sysmon_armed_wdog;
	if (smw != nullptr && (smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_KTICKLE &&
	    (*smw->smw_tickle)(smw) != 0)
		printf("WARNING: KERNEL TICKLE OF WATCHDOG %s FAILED!\n", smw->smw_name);
}

void
sysmon_wdog_shutdown(void *)
{
	struct sysmon_wdog *smw = sysmon_armed_wdog;
	if (smw != nullptr && sysmon_wdog_setmode(smw, SMW_MODE_DISARMED, smw->smw_period) != 0)
		printf("WARNING: FAILED TO SHUTDOWN WATCHDOG %s!\n", smw->smw_name);
}

void
mode_out(struct wdog_mode *wm, const struct sysmon_wdog *smw)
{
	wm->wm_mode = smw->smw_mode;
	wm->wm_period = smw->smw_period;
}

} // namespace

void
sysmon_wdog_init(void)
{
	mutex_init(&sysmon_wdog_list_mtx, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sysmon_wdog_mtx, MUTEX_DEFAULT, IPL_SOFTCLOCK);
	cv_init(&sysmon_wdog_cv, "wdogref");
	sysmon_wdog_sdhook = shutdownhook_establish(sysmon_wdog_shutdown, nullptr);
	// A missing hook is only reported; the service still works without it.
	if (sysmon_wdog_sdhook == nullptr)
		printf("WARNING: unable to register watchdog shutdown hook\n");
	sysmon_wdog_cphook = critpollhook_establish(sysmon_wdog_critpoll, nullptr);
	if (sysmon_wdog_cphook == nullptr)
		printf("WARNING: unable to register watchdog critpoll hook\n");
	callout_init(&sysmon_wdog_callout, CALLOUT_MPSAFE);
}
INIT_STEP(sysmon_wdog_init);

int
sysmon_wdog_register(struct sysmon_wdog *smw)
{
	mutex_enter(&sysmon_wdog_list_mtx);
	struct sysmon_wdog *o;
	// Names must be unique because requests find a watchdog by name alone. A duplicate gets EEXIST
	// with its record untouched.
	LIST_FOREACH(o, &sysmon_wdog_list, smw_link) {
		if (strcmp(o->smw_name, smw->smw_name) == 0) {
			mutex_exit(&sysmon_wdog_list_mtx);
			return EEXIST;
		}
	}
	// Set before the insertion, so that a lookup cannot find the record with a stale count. A
	// tickler of -1 means no process has tickled it.
	smw->smw_mode = SMW_MODE_DISARMED;
	smw->smw_tickler = -1;
	smw->smw_refcnt = 0;
	sysmon_wdog_count++;
	LIST_INSERT_HEAD(&sysmon_wdog_list, smw, smw_link);
	mutex_exit(&sysmon_wdog_list_mtx);
	return 0;
}

// Waits until the last reference is gone. On an error the watchdog is still registered and listed,
// so the caller must keep the record in place.
int
sysmon_wdog_unregister(struct sysmon_wdog *smw)
{
	mutex_enter(&sysmon_wdog_list_mtx);
	while (smw->smw_refcnt > 0) {
		aprint_debug("%s: %d users remain\n", smw->smw_name, (int)smw->smw_refcnt);
		// The wait drops the list lock, letting holders release their references, and a signal can
		// end it.
		int error = cv_wait_sig(&sysmon_wdog_cv, &sysmon_wdog_list_mtx);
		if (error != 0) {
			mutex_exit(&sysmon_wdog_list_mtx);
			return error;
		}
	}
	sysmon_wdog_count--;
	LIST_REMOVE(smw, smw_link);
	mutex_exit(&sysmon_wdog_list_mtx);
	return 0;
}

// Returns the watchdog with a reference that the caller must drop with sysmon_wdog_release, or
// null when the loop runs out without a match.
struct sysmon_wdog *
sysmon_wdog_find(const char *name)
{
	mutex_enter(&sysmon_wdog_list_mtx);
	struct sysmon_wdog *smw;
	LIST_FOREACH(smw, &sysmon_wdog_list, smw_link) {
		if (strcmp(smw->smw_name, name) == 0) {
			smw->smw_refcnt++;
			break;
		}
	}
	mutex_exit(&sysmon_wdog_list_mtx);
	return smw;
}

void
sysmon_wdog_ref(struct sysmon_wdog *smw)
{
	mutex_enter(&sysmon_wdog_list_mtx);
	smw->smw_refcnt++;
	mutex_exit(&sysmon_wdog_list_mtx);
}

void
sysmon_wdog_release(struct sysmon_wdog *smw)
{
	mutex_enter(&sysmon_wdog_list_mtx);
	KASSERT(smw->smw_refcnt != 0);
	smw->smw_refcnt--;
	// Sent on every release, not just the last; the loop in sysmon_wdog_unregister checks the
	// count again.
	cv_signal(&sysmon_wdog_cv);
	mutex_exit(&sysmon_wdog_list_mtx);
}

// With sysmon_wdog_mtx held. A refused change leaves mode and period as
// they were.
int
sysmon_wdog_setmode(struct sysmon_wdog *smw, uint32_t mode, uint32_t period)
{
	const uint32_t omode = smw->smw_mode, operiod = smw->smw_period;
	// Stored before the driver is called, because smw_setmode is passed only the record and has to
	// find the request there.
	smw->smw_mode = mode;
	smw->smw_period = period;
	int error = 0;
	// Arming needs nothing to be armed, not even this same watchdog: going from kernel to user
	// tickling means disarming first, otherwise EBUSY. Disarming a watchdog that is not the armed
	// one gives EINVAL.
	if ((mode & WDOG_MODE_MASK) != SMW_MODE_DISARMED) {
		if (sysmon_armed_wdog != nullptr)
			error = EBUSY;
	} else if (sysmon_armed_wdog != smw) {
		error = EINVAL;
	}
	if (error == 0)
		error = (*smw->smw_setmode)(smw);
	if (error != 0) {
		smw->smw_mode = omode;
		smw->smw_period = operiod;
		return error;
	}
	if ((mode & WDOG_MODE_MASK) != SMW_MODE_DISARMED) {
		sysmon_armed_wdog = smw;
		sysmon_wdog_ref(smw);
		// The first tick is computed after the driver's call, so it uses the period as the driver
		// left it in the record.
		if ((mode & WDOG_MODE_MASK) == SMW_MODE_KTICKLE)
			callout_reset(&sysmon_wdog_callout, ktickle_ticks(smw), sysmon_wdog_ktickle,
			    nullptr);
	} else {
		smw->smw_tickler = -1;
		sysmon_armed_wdog = nullptr;
		sysmon_wdog_release(smw);
		// Tests the old mode, as smw_mode already says disarmed by now.
		if ((omode & WDOG_MODE_MASK) == SMW_MODE_KTICKLE)
			callout_stop(&sysmon_wdog_callout);
	}
	return 0;
}

// Opening takes nothing: a watchdog is armed by its requests.
int
sysmonopen_wdog(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
sysmonclose_wdog(dev_t, int, int, struct lwp *)
{
	int error = 0;
	mutex_enter(&sysmon_wdog_mtx);
	struct sysmon_wdog *smw = sysmon_armed_wdog;
	// Only a user-tickled watchdog is disarmed on close, since its tickles came through this
	// device. One armed in another mode keeps running. The current period is passed so that
	// disarming does not change it.
	if (smw != nullptr && (smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_UTICKLE) {
		error = sysmon_wdog_setmode(smw, SMW_MODE_DISARMED, smw->smw_period);
		if (error != 0)
			printf("WARNING: UNABLE TO DISARM WATCHDOG %s ON CLOSE!\n", smw->smw_name);
	}
	mutex_exit(&sysmon_wdog_mtx);
	return error;
}

int
sysmonioctl_wdog(dev_t, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wdog_mode *wm = (struct wdog_mode *)data;
	struct sysmon_wdog *smw;
	int error = 0;

	switch (cmd) {
	case WDOG_IOC_GETMODE:
		// The name comes from the caller and may lack a terminator, which the strcmp in the lookup
		// relies on.
		wm->wm_name[sizeof(wm->wm_name) - 1] = '\0';
		if ((smw = sysmon_wdog_find(wm->wm_name)) == nullptr)
			return ESRCH;
		mode_out(wm, smw);
		sysmon_wdog_release(smw);
		return 0;
	case WDOG_IOC_SETMODE:
		// Changing the mode and tickling need a descriptor open for writing; the other requests
		// work on a read-only one.
		if ((flag & FWRITE) == 0)
			return EPERM;
		wm->wm_name[sizeof(wm->wm_name) - 1] = '\0';
		if ((smw = sysmon_wdog_find(wm->wm_name)) == nullptr)
			return ESRCH;
		// Bits other than the mode and the alarm feature are refused before the driver sees them.
		// An unknown name is reported first, as ESRCH, even when the mode is bad too.
		if ((wm->wm_mode & ~(WDOG_MODE_MASK | WDOG_FEATURE_ALARM)) != 0) {
			error = EINVAL;
		} else {
			mutex_enter(&sysmon_wdog_mtx);
			error = sysmon_wdog_setmode(smw, wm->wm_mode, wm->wm_period);
			mutex_exit(&sysmon_wdog_mtx);
		}
		sysmon_wdog_release(smw);
		return error;
	case WDOG_IOC_GETARMED:
		mutex_enter(&sysmon_wdog_mtx);
		if ((smw = sysmon_armed_wdog) != nullptr) {
			// Clears the whole field so that no bytes of the caller's earlier name remain after
			// the new one.
			memset(wm->wm_name, 0, sizeof(wm->wm_name));
			strlcpy(wm->wm_name, smw->smw_name, sizeof(wm->wm_name));
			mode_out(wm, smw);
		} else {
			error = ESRCH;
		}
		mutex_exit(&sysmon_wdog_mtx);
		return error;
	case WDOG_IOC_TICKLE:
		if ((flag & FWRITE) == 0)
			return EPERM;
		mutex_enter(&sysmon_wdog_mtx);
		// The request names no watchdog: it tickles whichever is armed, in whatever mode.
		if ((smw = sysmon_armed_wdog) != nullptr) {
			error = (*smw->smw_tickle)(smw);
			// Only a successful tickle records the process, so WDOG_IOC_GETTICKLER reports the
			// last one that worked, or -1 if there was none since arming.
			if (error == 0)
				smw->smw_tickler = l->l_proc->p_pid;
		} else {
			error = ESRCH;
		}
		mutex_exit(&sysmon_wdog_mtx);
		return error;
	case WDOG_IOC_GETTICKLER:
		mutex_enter(&sysmon_wdog_mtx);
		if ((smw = sysmon_armed_wdog) != nullptr)
			*(int32_t *)data = smw->smw_tickler;
		else
			error = ESRCH;
		mutex_exit(&sysmon_wdog_mtx);
		return error;
	case WDOG_IOC_LIST: {
		struct wdog_conf *wc = (struct wdog_conf *)data;
		mutex_enter(&sysmon_wdog_list_mtx);
		// Without a buffer the request just reports how many watchdogs there are, so a caller can
		// size one and ask again.
		if (wc->wc_names == 0) {
			wc->wc_count = sysmon_wdog_count;
			mutex_exit(&sysmon_wdog_list_mtx);
			return 0;
		}
		int n = 0;
		// Registration inserts at the head, so the newest name comes first. With three registered
		// and wc_count at 2, the two newest are copied.
		LIST_FOREACH(smw, &sysmon_wdog_list, smw_link) {
			if (n >= wc->wc_count)
				break;
			char slot[sizeof(wm->wm_name)] = {};
			strlcpy(slot, smw->smw_name, sizeof(slot));
			// Names lie at fixed steps of one slot, but only the name and its terminator are
			// written; the rest of the caller's slot keeps what it held.
			error = copyout(slot, (void *)(uintptr_t)(wc->wc_names + n * sizeof(slot)),
			    strlen(slot) + 1);
			if (error != 0)
				break;
			n++;
		}
		// Counts the names actually copied, even when a failed copy ended the loop early.
		wc->wc_count = n;
		mutex_exit(&sysmon_wdog_list_mtx);
		return error;
	}
	default:
		return ENOTTY;
	}
}
