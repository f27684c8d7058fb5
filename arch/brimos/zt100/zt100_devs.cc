// The ZT100's devices at mainbus: its 16550 as a com, and its task-file
// disk controller as a generic channel the ATA bus probes. Both sit on the
// main bus space, whose registers are a word apart, at the addresses and
// interrupts the board fixes (the configuration names no locators).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/ic/wdc_taskfile.h"
#include "arch/brimos/zt100/zt100var.h"

namespace {

struct zt100com_softc {
	device_t	 sc_dev;
	struct com_softc sc_com;
};

int
zt100com_match(device_t parent, cfdata_t cf, void *aux)
{
	return 1;
}

void
zt100com_attach(device_t parent, device_t self, void *aux)
{
	struct zt100com_softc *zsc = (struct zt100com_softc *)device_private(self);
	struct com_softc *sc = &zsc->sc_com;
	bus_space_tag_t iot = &mainbus_bs_tag;
	bus_space_handle_t ioh;

	zsc->sc_dev = self;
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_type = COM_TYPE_16650;
	sc->sc_frequency = (int)ZT100_UART_HZ;
	if (!com_is_console(iot, ZT100_UART, &ioh) &&
	    bus_space_map(iot, ZT100_UART, COM_NPORTS, 0, &ioh) != 0) {
		aprint_error(": can't map registers\n");
		return;
	}
	com_init_regs_stride(&sc->sc_regs, iot, ioh, ZT100_UART, 1);
	com_attach_subr(sc);
	intr_establish(ZT100_IRQ_UART, IPL_SERIAL, IST_LEVEL, comintr, sc);
}

// One channel, drive 0 the disk; drive 1 floats.
int
zt100wdc_match(device_t parent, cfdata_t cf, void *aux)
{
	return 1;
}

void
zt100wdc_attach(device_t parent, device_t self, void *aux)
{
	wdc_taskfile_attach(self, (struct wdc_taskfile_softc *)device_private(self),
	    &mainbus_bs_tag, ZT100_DISK, ZT100_IRQ_DISK, "task-file controller");
}

} // namespace

struct cfattach com_zt100_ca = {
	"com_zt100", {nullptr, nullptr}, sizeof(struct zt100com_softc), DEV_PRIV_SEPARATE,
	zt100com_match, zt100com_attach, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach wdc_zt100_ca = {
	"wdc_zt100", {nullptr, nullptr}, sizeof(struct wdc_taskfile_softc), DEV_PRIV_SEPARATE,
	zt100wdc_match, zt100wdc_attach, nullptr, nullptr, nullptr, nullptr,
};
