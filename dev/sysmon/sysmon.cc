// /dev/sysmon hands each request to the service its minor names. The
// sensor and watchdog minors have no data to wait for, so poll finds them
// ready and they take no kqueue filter.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_envsys.h"
#include "dev/sysmon/sysmon_power.h"
#include "dev/sysmon/sysmon_wdog.h"

// Forwards character device calls by minor number to the sensor, watchdog or power code, passing
// arguments and results through unchanged. Open, close and ioctl know the three minors and answer
// ENODEV for others; read, poll and kqfilter have a handler for the power minor alone. The kernel
// reaches these functions through sysmon_cdevsw.
int
sysmonopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
		return sysmonopen_envsys(dev, flag, mode, l);
	case SYSMON_MINOR_WDOG:
		return sysmonopen_wdog(dev, flag, mode, l);
	case SYSMON_MINOR_POWER:
		return sysmonopen_power(dev, flag, mode, l);
	default:
		return ENODEV;
	}
}

int
sysmonclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
		return sysmonclose_envsys(dev, flag, mode, l);
	case SYSMON_MINOR_WDOG:
		return sysmonclose_wdog(dev, flag, mode, l);
	case SYSMON_MINOR_POWER:
		return sysmonclose_power(dev, flag, mode, l);
	default:
		return ENODEV;
	}
}

int
sysmonread(dev_t dev, struct uio *uio, int flags)
{
	if (minor(dev) == SYSMON_MINOR_POWER)
		return sysmonread_power(dev, uio, flags);
	return ENODEV;
}

int
sysmonioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
		return sysmonioctl_envsys(dev, cmd, data, flag, l);
	case SYSMON_MINOR_WDOG:
		return sysmonioctl_wdog(dev, cmd, data, flag, l);
	case SYSMON_MINOR_POWER:
		return sysmonioctl_power(dev, cmd, data, flag, l);
	default:
		return ENODEV;
	}
}

int
sysmonpoll(dev_t dev, int events, struct lwp *l)
{
	if (minor(dev) == SYSMON_MINOR_POWER)
		return sysmonpoll_power(dev, events, l);
	// Hands back the events asked for, so the caller sees them as ready at once.
	return events;
}

int
sysmonkqfilter(dev_t dev, struct knote *kn)
{
	if (minor(dev) == SYSMON_MINOR_POWER)
		return sysmonkqfilter_power(dev, kn);
	// Nonzero tells the caller that no filter was attached.
	return 1;
}

namespace {

int
sysmon_nowrite(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
sysmon_nostop(struct tty *, int)
{
}

struct tty *
sysmon_notty(dev_t)
{
	return nullptr;
}

paddr_t
sysmon_nommap(dev_t, off_t, int)
{
	// An offset of -1 is how a device says the page cannot be mapped.
	return (paddr_t)-1;
}

} // namespace

// The entries are matched by position, so their order must follow struct cdevsw. D_MPSAFE means
// calls arrive without the kernel lock, and the services do their own locking.
const struct cdevsw sysmon_cdevsw = {
	sysmonopen, sysmonclose, sysmonread, sysmon_nowrite, sysmonioctl, sysmon_nostop,
	sysmon_notty, sysmonpoll, sysmon_nommap, sysmonkqfilter, D_MPSAFE,
};
DEVSW_RECORD(sysmon, nullptr, &sysmon_cdevsw);
