// Line-discipline plumbing of the serial Bluetooth transports.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/tty.h"
#include "dev/bluetooth/bt_ldisc.h"

// Registers a line discipline and its driver's attachment as a pair, dropping the first if the
// second fails, and creates or removes one pseudo-device per line, whose heap-allocated config
// entry must outlive the device.
void
bt_ldisc_register(struct ttyldisc *disc, struct cfdriver *cd, struct cfattach *ca)
{
	int error = ttyldisc_attach(disc);
	if (error) {
		aprint_error("%s: unable to register line discipline, error = %d\n", cd->cd_name,
		    error);
		return;
	}
	error = config_cfattach_attach(cd->cd_name, ca);
	if (error) {
		aprint_error("%s: unable to register cfattach, error = %d\n", cd->cd_name, error);
		(void)ttyldisc_detach(disc);
	}
}

int
bt_ldisc_unit(struct cfdriver *cd)
{
	int unit = 0;
	while (device_lookup(cd, unit) != nullptr)
		unit++;
	return unit;
}

device_t
bt_ldisc_attach(struct cfdriver *cd, int unit)
{
	cfdata_t cf = (cfdata_t)kmem_zalloc(sizeof(*cf), KM_SLEEP);
	cf->cf_name = cd->cd_name;
	cf->cf_atname = cd->cd_name;
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	device_t dev = config_attach_pseudo(cf);
	if (dev == nullptr)
		kmem_free(cf, sizeof(*cf));
	return dev;
}

void
bt_ldisc_detach(device_t dev)
{
	// The entry is fetched while the device still exists and freed only after config_detach,
	// because the device refers to it until then.
	cfdata_t cf = device_cfdata(dev);
	(void)config_detach(dev, 0);
	kmem_free(cf, sizeof(*cf));
}
