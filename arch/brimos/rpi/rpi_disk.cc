// The Raspberry Pi board model's stand-in disk until the SD host has a
// driver: the task-file controller of the test boards, at an address of
// the peripheral window no BCM2835 unit uses, its registers a word apart
// on the main bus space, interrupting on an unused GPU source.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/brimos/rpi/rpivar.h"

extern struct bus_space mainbus_bs_tag;

namespace {

int
rpiwdc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
rpiwdc_attach(device_t, device_t self, void *)
{
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self),
	    &mainbus_bs_tag, RPI_STANDIN_DISK, RPI_STANDIN_DISK_IRQ,
	    "stand-in task-file controller");
}

} // namespace

struct cfattach wdc_rpi_ca = {
	"wdc_rpi", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	rpiwdc_match, rpiwdc_attach, nullptr, nullptr, nullptr, nullptr,
};
