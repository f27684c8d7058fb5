// The clock device. Its commands set the clock through the authorisation
// check with the device context set: the device's listener allows the
// step, and a model that refuses it (the security level) still wins.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "sys/conf.h"
#include "dev/clockctl.h"
#include "sys/device.h"

#pragma weak compat50_clockctlioctl

// Lets a process that can open the clock device set the time by ioctl. The open itself does no
// checking; setting the time passes SETTIME_CHECK_DEVICE down, and the listener registered at
// attach answers the resulting authorisation request. Arguments hold user addresses as integers,
// which most commands copy in, act on and copy out. Reading, writing and mapping are refused.
struct kauth_listener *clockctl_listener;

int
clockctl_listener_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *,
    void *arg3)
{
	// Allows only a request to set the system time whose last argument says it came through this
	// device. Everything else is deferred, which leaves the decision to other listeners.
	if (action == KAUTH_SYSTEM_TIME &&
	    (intptr_t)arg0 == KAUTH_REQ_SYSTEM_TIME_SYSTEM && (bool)(uintptr_t)arg3)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

void
clockctlattach(int)
{
	clockctl_listener = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, clockctl_listener_cb, nullptr);
}

int
clockctlopen(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
clockctlclose(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
clockctlioctl(dev_t dev, u_long cmd, void *data, int flags, struct lwp *l)
{
	int error;

	switch (cmd) {
	case CLOCKCTL_SETTIMEOFDAY: {
		const struct clockctl_settimeofday *args = (const struct clockctl_settimeofday *)data;
		// An address of 0 becomes null, meaning that part is not to be set. The user addresses are
		// passed on as they are, with no copyin here.
		return settimeofday1(args->tv != 0 ? (const struct timeval *)(uintptr_t)args->tv :
		    nullptr, true, args->tzp != 0 ? (const void *)(uintptr_t)args->tzp : nullptr,
		    l, SETTIME_CHECK_DEVICE);
	}
	case CLOCKCTL_ADJTIME: {
		const struct clockctl_adjtime *args = (const struct clockctl_adjtime *)data;
		struct timeval delta, olddelta;
		if (args->delta != 0) {
			error = copyin((const void *)(uintptr_t)args->delta, &delta, sizeof(delta));
			if (error != 0)
				return error;
		}
		// A null delta asks for no new adjustment, so olddelta can be fetched alone.
		error = adjtime1(args->delta != 0 ? &delta : nullptr,
		    args->olddelta != 0 ? &olddelta : nullptr, l->l_proc);
		if (error == 0 && args->olddelta != 0)
			return copyout(&olddelta, (void *)(uintptr_t)args->olddelta, sizeof(olddelta));
		return 0;
	}
	case CLOCKCTL_CLOCK_SETTIME: {
		const struct clockctl_clock_settime *args = (const struct clockctl_clock_settime *)data;
		struct timespec ts;
		error = copyin((const void *)(uintptr_t)args->tp, &ts, sizeof(ts));
		if (error != 0)
			return error;
		// The nanoseconds must lie in 0 to 999999999 before the time is handed on.
		if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
			return EINVAL;
		return clock_settime1(l->l_proc, args->clock_id, &ts, SETTIME_CHECK_DEVICE);
	}
	case CLOCKCTL_NTP_ADJTIME: {
		struct clockctl_ntp_adjtime *args = (struct clockctl_ntp_adjtime *)data;
		struct timex ntv;
		error = copyin((const void *)(uintptr_t)args->tp, &ntv, sizeof(ntv));
		if (error != 0)
			return error;
		// ntv is both input and output: the updated values go back to the same user address.
		ntp_adjtime1(&ntv);
		error = copyout(&ntv, (void *)(uintptr_t)args->tp, sizeof(ntv));
		// The clock status travels in the argument record, apart from the ioctl's own error, and
		// is filled in even if the copyout failed.
		args->retval = ntp_timestatus();
		return error;
	}
	default:
		// The symbol is weak, so its address is null when the compatibility code is not linked in,
		// and unknown commands then get ENOTTY.
		if (compat50_clockctlioctl != nullptr)
			return compat50_clockctlioctl(dev, cmd, data, flags, l);
		return ENOTTY;
	}
}

namespace {

int
clockctl_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
clockctl_stop(struct tty *, int)
{
}

struct tty *
clockctl_tty(dev_t)
{
	return nullptr;
}

// Always ready: the readable and writable events asked for.
int
clockctl_poll(dev_t, int events, struct lwp *)
{
	// Bits outside this mask are dropped: a request of 0x000d returns 0x0005.
	return events & (0x0001 | 0x0004 | 0x0040);
}

paddr_t
clockctl_mmap(dev_t, off_t, int)
{
	// Minus one is the answer for an offset that cannot be mapped, so every mapping fails.
	return (paddr_t)-1;
}

// Always ready: there is nothing to wait for.
int
clockctl_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

} // namespace

const struct cdevsw clockctl_cdevsw = {
	clockctlopen, clockctlclose, clockctl_rw, clockctl_rw, clockctlioctl, clockctl_stop,
	clockctl_tty, clockctl_poll, clockctl_mmap, clockctl_kqfilter, D_OTHER,
};
DEVSW_RECORD(clockctl, nullptr, &clockctl_cdevsw);

// Its record among the pseudo-devices.
PSEUDO_DEVICE(clockctl);
