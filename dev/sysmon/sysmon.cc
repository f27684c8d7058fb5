// /dev/sysmon hands each request to the service its minor names. The
// services' requests are refused (ENODEV) until they are built, as an
// unknown minor's are; the sensor and watchdog minors have no data to wait
// for, so poll finds them ready and they take no kqueue filter.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "dev/sysmon/sysmon_dev.h"

int
sysmonopen(dev_t dev, int, int, struct lwp *)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
	case SYSMON_MINOR_WDOG:
		return 0;
	default:
		return ENODEV;
	}
}

int
sysmonclose(dev_t dev, int, int, struct lwp *)
{
	switch (minor(dev)) {
	case SYSMON_MINOR_ENVSYS:
	case SYSMON_MINOR_WDOG:
		return 0;
	default:
		return ENODEV;
	}
}

int
sysmonread(dev_t, struct uio *, int)
{
	return ENODEV;
}

int
sysmonioctl(dev_t, u_long, void *, int, struct lwp *)
{
	return ENODEV;
}

int
sysmonpoll(dev_t, int events, struct lwp *)
{
	return events;
}

int
sysmonkqfilter(dev_t, struct knote *)
{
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
