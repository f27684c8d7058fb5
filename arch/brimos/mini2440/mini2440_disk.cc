// The MINI2440 board model's stand-in disk until the SD interface carries
// the root: the test boards' task-file controller on memory bank 2, its
// registers a word apart on the main bus space, on a main source no unit
// of the chip uses.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/brimos/mini2440/mini2440var.h"

extern struct bus_space mainbus_bs_tag;

namespace {

int
miniwdc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
miniwdc_attach(device_t, device_t self, void *)
{
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self),
	    &mainbus_bs_tag, MINI2440_STANDIN_DISK, MINI2440_STANDIN_DISK_IRQ,
	    "stand-in task-file controller");
}

} // namespace

struct cfattach wdc_mini2440_ca = {
	"wdc_mini2440", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	miniwdc_match, miniwdc_attach, nullptr, nullptr, nullptr, nullptr,
};
