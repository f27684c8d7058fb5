// The Integrator board model's stand-in disk until a PCI disk controller
// attaches on the bridge: the task-file controller of the test boards at
// an address no unit uses, its registers a word apart on the main bus
// space, interrupting on the first expansion source.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/brimos/integrator/integratorvar.h"

extern struct bus_space mainbus_bs_tag;

namespace {

int
integratorwdc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
integratorwdc_attach(device_t, device_t self, void *)
{
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self),
	    &mainbus_bs_tag, INTEGRATOR_STANDIN_DISK, INTEGRATOR_STANDIN_DISK_IRQ,
	    "stand-in task-file controller");
}

} // namespace

struct cfattach wdc_integrator_ca = {
	"wdc_integrator", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	integratorwdc_match, integratorwdc_attach, nullptr, nullptr, nullptr, nullptr,
};
