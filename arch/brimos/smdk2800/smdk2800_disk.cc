// The SMDK2800 board model's stand-in disk until the Ethernet card on the
// PCI bus carries the root: the test boards' task-file controller, its
// registers a word apart on the main bus space, on a source no unit of
// the chip uses.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/brimos/smdk2800/smdk2800var.h"

extern struct bus_space mainbus_bs_tag;

namespace {

int
smdk2800wdc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
smdk2800wdc_attach(device_t, device_t self, void *)
{
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self),
	    &mainbus_bs_tag, SMDK2800_STANDIN_DISK, SMDK2800_STANDIN_DISK_IRQ,
	    "stand-in task-file controller");
}

} // namespace

struct cfattach wdc_smdk2800_ca = {
	"wdc_smdk2800", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	smdk2800wdc_match, smdk2800wdc_attach, nullptr, nullptr, nullptr, nullptr,
};
