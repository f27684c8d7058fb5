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
struct zt100wdc_softc {
	struct wdc_ctlr	 sc_wdc;
	struct wdc_regset sc_regs;
	struct ata_channel sc_chan;
	struct ata_channel *sc_chans[1];
	struct ata_xferq sc_queue;
};

int
zt100wdc_match(device_t parent, cfdata_t cf, void *aux)
{
	return 1;
}

void
zt100wdc_attach(device_t parent, device_t self, void *aux)
{
	struct zt100wdc_softc *sc = (struct zt100wdc_softc *)device_private(self);
	bus_space_tag_t iot = &mainbus_bs_tag;
	struct wdc_regset *wr = &sc->sc_regs;
	bus_space_handle_t ioh;

	aprint_naive("\n");
	aprint_normal(": task-file controller\n");
	if (bus_space_map(iot, ZT100_DISK, 9, 0, &ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	wr->cmd_iot = wr->ctl_iot = iot;
	wr->cmd_baseioh = ioh;
	wr->cmd_ios = 8;
	for (int i = 0; i < 8; i++)
		if (bus_space_subregion(iot, ioh, (bus_size_t)i, i == 0 ? 2 : 1,
			&wr->cmd_iohs[i]) != 0)
			return;
	if (bus_space_subregion(iot, ioh, 8, 1, &wr->ctl_ioh) != 0)
		return;
	wr->ctl_ios = 1;

	sc->sc_wdc.regs = wr;
	sc->sc_wdc.sc_atac.ac_dev = self;
	sc->sc_wdc.sc_atac.ac_caps = AC_DATA16;
	sc->sc_wdc.sc_atac.ac_pio_max = 4;
	sc->sc_chans[0] = &sc->sc_chan;
	sc->sc_wdc.sc_atac.ac_channel_list = sc->sc_chans;
	sc->sc_wdc.sc_atac.ac_channel_count = 1;
	struct ata_channel *chp = &sc->sc_chan;
	chp->ch_number = 0;
	chp->ch_ctlr = &sc->sc_wdc.sc_atac;
	chp->ch_ndrive = 2;
	chp->ch_queue = &sc->sc_queue;
	wdc_init_shadow_regs(chp);
	if (intr_establish(ZT100_IRQ_DISK, IPL_BIO, IST_LEVEL, wdcintr, chp) == nullptr) {
		aprint_error_dev(self, "can't establish interrupt\n");
		return;
	}
	wdcattach(chp);
}

} // namespace

struct cfattach com_zt100_ca = {
	"com_zt100", {nullptr, nullptr}, sizeof(struct zt100com_softc), DEV_PRIV_SEPARATE,
	zt100com_match, zt100com_attach, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach wdc_zt100_ca = {
	"wdc_zt100", {nullptr, nullptr}, sizeof(struct zt100wdc_softc), DEV_PRIV_SEPARATE,
	zt100wdc_match, zt100wdc_attach, nullptr, nullptr, nullptr, nullptr,
};
