// Other SCSI and ATAPI devices: a character device per periph that no
// other driver claims, through which programs reach it with the
// pass-through ioctls. The driver sends no commands of its own.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/vnode.h"
#include "dev/scsipi/scsipiconf.h"

extern struct cfdriver uk_cd;

namespace {

struct uk_private {
	device_t sc_dev;
	struct scsipi_periph *sc_periph;
};

struct uk_private *
uk_lookup(dev_t dev)
{
	return (struct uk_private *)device_lookup_private(&uk_cd, (int)minor(dev));
}

}  // namespace

int
ukmatch(device_t, cfdata_t, void *)
{
	// The lowest priority: any specific driver wins.
	return 1;
}

void
ukattach(device_t, device_t self, void *aux)
{
	auto *uk = (struct uk_private *)device_private(self);
	auto *sa = (struct scsipi_attach_info *)aux;
	uk->sc_dev = self;
	uk->sc_periph = sa->sa_periph;
	uk->sc_periph->periph_dev = self;
	aprint_naive("\n");
	aprint_normal("\n");
}

int
ukdetach(device_t self, int)
{
	extern const struct cdevsw uk_cdevsw;
	int cmaj = cdevsw_lookup_major(&uk_cdevsw);
	vdevgone(cmaj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

int
ukopen(dev_t dev, int, int, struct lwp *)
{
	struct uk_private *uk = uk_lookup(dev);
	if (uk == nullptr)
		return ENXIO;
	struct scsipi_periph *periph = uk->sc_periph;
	if (periph->periph_state & PSTATE_IN_USE) {
		aprint_error_dev(uk->sc_dev, "already open\n");
		return EBUSY;
	}
	int error = scsipi_adapter_addref(periph->periph_bus->chn_hba);
	if (error != 0)
		return error;
	periph->periph_state |= PSTATE_IN_USE;
	return 0;
}

int
ukclose(dev_t dev, int, int, struct lwp *)
{
	struct uk_private *uk = uk_lookup(dev);
	struct scsipi_periph *periph = uk->sc_periph;
	scsipi_wait_drain(periph);
	scsipi_adapter_delref(periph->periph_bus->chn_hba);
	periph->periph_state &= ~PSTATE_IN_USE;
	return 0;
}

int
ukioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct uk_private *uk = uk_lookup(dev);
	return scsipi_do_ioctl(uk->sc_periph, dev, cmd, addr, flag, l);
}

namespace {
int uk_rw(dev_t, struct uio *, int) { return ENODEV; }
int uk_poll(dev_t, int events, struct lwp *) { return events; }
int uk_kqfilter(dev_t, struct knote *) { return 0; }
}  // namespace

struct cfattach uk_ca = {"uk", {}, sizeof(struct uk_private), 0x02, ukmatch, ukattach, ukdetach,
	nullptr, nullptr, nullptr};

const struct cdevsw uk_cdevsw = {ukopen, ukclose, uk_rw, uk_rw, ukioctl, nullptr, nullptr,
	uk_poll, nullptr, uk_kqfilter, 0};
DEVSW_RECORD(uk, nullptr, &uk_cdevsw);
