// /dev/sysmon hands each request to the service its minor names. A service
// not in this kernel answers ENODEV, as an unknown minor does; the sensor
// and watchdog minors have no data to wait for, so poll finds them ready
// and they take no kqueue filter.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "dev/sysmon/sysmon_dev.h"

#pragma weak sysmonioctl_envsys
#pragma weak sysmonclose_wdog
#pragma weak sysmonioctl_wdog
#pragma weak sysmonopen_power
#pragma weak sysmonclose_power
#pragma weak sysmonread_power
#pragma weak sysmonioctl_power
#pragma weak sysmonpoll_power
#pragma weak sysmonkqfilter_power

int
sysmonopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
	case SYSMON_MINOR_WDOG:
		return 0;
	case SYSMON_MINOR_POWER:
		return sysmonopen_power != nullptr ? sysmonopen_power(dev, flag, mode, l) : ENODEV;
	default:
		return ENODEV;
	}
}

int
sysmonclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
		return 0;
	case SYSMON_MINOR_WDOG:
		return sysmonclose_wdog != nullptr ? sysmonclose_wdog(dev, flag, mode, l) : 0;
	case SYSMON_MINOR_POWER:
		return sysmonclose_power != nullptr ? sysmonclose_power(dev, flag, mode, l) : ENODEV;
	default:
		return ENODEV;
	}
}

int
sysmonread(dev_t dev, struct uio *uio, int flags)
{
	if (minor(dev) == SYSMON_MINOR_POWER && sysmonread_power != nullptr)
		return sysmonread_power(dev, uio, flags);
	return ENODEV;
}

int
sysmonioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	int (*f)(dev_t, u_long, void *, int, struct lwp *) = nullptr;
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
		f = sysmonioctl_envsys;
		break;
	case SYSMON_MINOR_WDOG:
		f = sysmonioctl_wdog;
		break;
	case SYSMON_MINOR_POWER:
		f = sysmonioctl_power;
		break;
	}
	return f != nullptr ? f(dev, cmd, data, flag, l) : ENODEV;
}

int
sysmonpoll(dev_t dev, int events, struct lwp *l)
{
	if (minor(dev) == SYSMON_MINOR_POWER && sysmonpoll_power != nullptr)
		return sysmonpoll_power(dev, events, l);
	return events;
}

int
sysmonkqfilter(dev_t dev, struct knote *kn)
{
	if (minor(dev) == SYSMON_MINOR_POWER && sysmonkqfilter_power != nullptr)
		return sysmonkqfilter_power(dev, kn);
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
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw sysmon_cdevsw = {
	sysmonopen, sysmonclose, sysmonread, sysmon_nowrite, sysmonioctl, sysmon_nostop,
	sysmon_notty, sysmonpoll, sysmon_nommap, sysmonkqfilter, D_MPSAFE,
};
