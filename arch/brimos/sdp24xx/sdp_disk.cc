// The TISDP2420 board model's stand-in disk until the SMC91C9x carries
// the root: the test boards' task-file controller behind a chip select of
// the memory controller, its interrupt a GPIO pin cascaded from the
// interrupt controller.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/arm/omap/omap2var.h"

namespace {

int
wdc_sdp_match(device_t, cfdata_t, void *aux)
{
	const struct gpmc_attach_args *ga = (const struct gpmc_attach_args *)aux;
	return ga->gpmc_addr != (bus_addr_t)-1 && ga->gpmc_intr != -1;
}

void
wdc_sdp_attach(device_t, device_t self, void *aux)
{
	const struct gpmc_attach_args *ga = (const struct gpmc_attach_args *)aux;
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self), ga->gpmc_iot,
	    ga->gpmc_addr, ga->gpmc_intr, "stand-in task-file controller");
}

} // namespace

struct cfattach wdc_sdp_ca = {
	"wdc_sdp", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	wdc_sdp_match, wdc_sdp_attach, nullptr, nullptr, nullptr, nullptr,
};
