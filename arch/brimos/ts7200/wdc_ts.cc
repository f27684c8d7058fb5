// The TS-7200's CompactFlash socket on the board PLD's bus: a task file
// in byte cycles, its control register apart, the data register in 16-bit
// cycles at a window of its own, interrupting on an EP93xx source.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/brimos/ts7200/ts7200var.h"

namespace {

struct wdc_ts_softc {
	struct wdc_ctlr	 sc_wdc;
	struct wdc_regset sc_regs;
	struct ata_channel sc_chan;
	struct ata_channel *sc_chans[1];
	struct ata_xferq sc_queue;
};

int
wdc_ts_probe(device_t, cfdata_t, void *)
{
	return 1;
}

void
wdc_ts_attach(device_t, device_t self, void *aux)
{
	struct wdc_ts_softc *sc = (struct wdc_ts_softc *)device_private(self);
	struct wdc_regset *wr = &sc->sc_regs;
	const bus_space_tag_t iot = *(bus_space_tag_t *)aux;

	wr->cmd_iot = wr->ctl_iot = iot;
	if (bus_space_map(iot, TS7200_CF_CMD, 8, 0, &wr->cmd_baseioh) != 0 ||
	    bus_space_map(iot, TS7200_CF_CTL, 1, 0, &wr->ctl_ioh) != 0) {
		aprint_error(": couldn't map registers\n");
		return;
	}
	wr->cmd_ios = 8;
	wr->ctl_ios = 1;
	for (int i = 0; i < 8; i++)
		if (bus_space_subregion(iot, wr->cmd_baseioh, (bus_size_t)i, 1, &wr->cmd_iohs[i]) != 0) {
			aprint_error(": couldn't subregion registers\n");
			return;
		}
	// The data register in 16-bit cycles.
	if (bus_space_map(iot, TS7200_CF_DATA, 2, 0, &wr->cmd_iohs[0]) != 0) {
		aprint_error(": couldn't map registers\n");
		return;
	}

	sc->sc_wdc.sc_atac.ac_caps = AC_DATA16;
	sc->sc_wdc.cap = WC_LEGACY_DRIVES;
	struct ata_channel *chp = &sc->sc_chan;
	wdc_one_channel(&sc->sc_wdc, wr, self, chp, sc->sc_chans, &sc->sc_queue);
	aprint_normal("\n");
	if (ep93xx_intr_establish(TS7200_CF_IRQ, IPL_BIO, wdcintr, chp) == nullptr) {
		aprint_error_dev(self, "can't establish interrupt\n");
		return;
	}
	wdcattach(chp);
}

} // namespace

struct cfattach wdc_ts_ca = {
	"wdc_ts", {nullptr, nullptr}, sizeof(struct wdc_ts_softc), DEV_PRIV_SEPARATE, wdc_ts_probe,
	wdc_ts_attach, nullptr, nullptr, nullptr, nullptr,
};
