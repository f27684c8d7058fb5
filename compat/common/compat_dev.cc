// Release-5.0 device commands: the entropy device's source records with
// their 32-bit time fields, and the clock-control records of 32-bit times.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/rnd.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/clockctl.h"
#include "compat/common/compat_old.h"

namespace {

// Translates old ioctl commands for two devices into what the kernel takes now. The entropy side
// builds a native record from the old one, runs the native command through the file's own ioctl
// and converts the answer back into the same buffer. The clock side reads two 32-bit words, mostly
// user addresses, widens the times found there and calls the kernel's time routines directly; one
// command goes on to the driver under its native number.
struct rndsource50 {
	char	 name[16];
	uint32_t last_time, last_delta, last_delta2;
	uint32_t total, type, flags, state;
};
static_assert(sizeof(struct rndsource50) == 44);

struct rndstat50 {
	uint32_t start, count;
	struct rndsource50 source[RND_MAXSTATCOUNT];
};
// 8 bytes of header and 10 records of 44. A different RND_MAXSTATCOUNT would change the record old
// programs pass, and this assert would stop the build.
static_assert(sizeof(struct rndstat50) == 448);

struct rndstat_name50 {
	char	 name[16];
	struct rndsource50 source;
};
static_assert(sizeof(struct rndstat_name50) == 60);

constexpr u_long RNDGETSRCNUM50 = 0xc1c05266, RNDGETSRCNAME50 = 0xc03c5267;

// The time, delta and state words stay 0; the name, total, type and flags are carried over.
void
rndsource_to_50(const rndsource_t *r, struct rndsource50 *o)
{
	memset(o, 0, sizeof(*o));
	memcpy(o->name, r->name, sizeof(o->name));
	o->total = r->total;
	o->type = r->type;
	o->flags = r->flags;
}

} // namespace

// addr is read and written in place, so it must be kernel memory. ENOTTY answers both a file
// without an ioctl and a command not listed here.
int
compat_50_rnd_ioctl(struct file *fp, u_long cmd, void *addr)
{
	if (fp == nullptr || fp->f_ops == nullptr || fp->f_ops->fo_ioctl == nullptr)
		return ENOTTY;
	switch (cmd) {
	case RNDGETSRCNUM50: {
		struct rndstat50 *o = (struct rndstat50 *)addr;
		// Checked before the native call, because count refers to arrays of fixed size: 10 passes
		// and 11 is refused.
		if (o->count > RND_MAXSTATCOUNT)
			return EINVAL;
		rndstat_t rst;
		memset(&rst, 0, sizeof(rst));
		rst.start = o->start;
		rst.count = o->count;
		int error = (*fp->f_ops->fo_ioctl)(fp, RNDGETSRCNUM, &rst);
		if (error != 0)
			return error;
		for (uint32_t i = 0; i < rst.count; i++)
			rndsource_to_50(&rst.source[i], &o->source[i]);
		o->count = rst.count;
		return 0;
	}
	case RNDGETSRCNAME50: {
		struct rndstat_name50 *o = (struct rndstat_name50 *)addr;
		rndstat_name_t rstnm;
		memset(&rstnm, 0, sizeof(rstnm));
		memcpy(rstnm.name, o->name, sizeof(rstnm.name));
		int error = (*fp->f_ops->fo_ioctl)(fp, RNDGETSRCNAME, &rstnm);
		if (error != 0)
			return error;
		rndsource_to_50(&rstnm.source, &o->source);
		return 0;
	}
	}
	return ENOTTY;
}

int
compat50_clockctlioctl(dev_t dev, u_long cmd, void *data, int flags, struct lwp *l)
{
	const struct cdevsw *cd = cdevsw_lookup(dev);
	if (cd == nullptr || cd->d_ioctl == nullptr)
		return ENXIO;
	const uint32_t *args = (const uint32_t *)data;
	int error;
	switch (cmd) {
	case 0x80084301: {
		struct timeval50 o;
		struct timeval tv;
		if ((error = copyin((const void *)(uintptr_t)args[0], &o, sizeof(o))) != 0)
			return error;
		memset(&tv, 0, sizeof(tv));
		timeval50_to_timeval(&o, &tv);
		return settimeofday1(&tv, false, args[1] != 0 ? (const void *)(uintptr_t)args[1] :
		    nullptr, l, SETTIME_CHECK_DEVICE);
	}
	case 0x80084303: {
		struct timespec50 o;
		if ((error = copyin((const void *)(uintptr_t)args[1], &o, sizeof(o))) != 0)
			return error;
		struct timespec ts;
		memset(&ts, 0, sizeof(ts));
		ts.tv_sec = o.tv_sec;
		ts.tv_nsec = o.tv_nsec;
		// 999999999 passes and 1000000000 is refused. In this command the first word is the clock
		// id and the second the address.
		if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
			return EINVAL;
		return clock_settime1(l->l_proc, (int32_t)args[0], &ts, SETTIME_CHECK_DEVICE);
	}
	case 0xc0084302: {
		struct timeval delta, olddelta;
		memset(&delta, 0, sizeof(delta));
		memset(&olddelta, 0, sizeof(olddelta));
		if (args[0] != 0) {
			struct timeval50 o;
			if ((error = copyin((const void *)(uintptr_t)args[0], &o, sizeof(o))) != 0)
				return error;
			timeval50_to_timeval(&o, &delta);
		}
		// A null delta asks for the adjustment still pending without starting a new one; the old
		// value is copied out only if the caller gave an address for it.
		error = adjtime1(args[0] != 0 ? &delta : nullptr,
		    args[1] != 0 ? &olddelta : nullptr, l->l_proc);
		if (error == 0 && args[1] != 0) {
			struct timeval50 o;
			timeval_to_timeval50(&olddelta, &o);
			error = copyout(&o, (void *)(uintptr_t)args[1], sizeof(o));
		}
		return error;
	}
	// The record goes on untouched and just the command number changes. This is the one case that
	// uses the driver's ioctl, though the lookup above is required for all.
	case 0xc0084304:
		return (*cd->d_ioctl)(dev, CLOCKCTL_NTP_ADJTIME, data, flags, l);
	}
	return EINVAL;
}
