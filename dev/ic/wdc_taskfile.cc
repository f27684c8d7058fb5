// A plain task-file controller of one channel, as the test boards carry it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/wdc_taskfile.h"

// Maps nine bytes of register space, fills in a controller record with one channel of two drives,
// hooks wdcintr to the interrupt and hands the channel to wdcattach. The records lie in the
// caller's softc and point at one another, so the softc must stay in place while the channel is in
// use. A failure at any step prevents the call to wdcattach.
void
wdc_taskfile_attach(device_t self, struct wdc_taskfile_softc *sc, bus_space_tag_t iot,
    bus_addr_t addr, int irq, const char *what)
{
	struct wdc_regset *wr = &sc->sc_regs;
	bus_space_handle_t ioh;

	aprint_naive("\n");
	aprint_normal(": %s\n", what);
	if (bus_space_map(iot, addr, 9, 0, &ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	wr->cmd_iot = wr->ctl_iot = iot;
	wr->cmd_baseioh = ioh;
	wr->cmd_ios = 8;
	// Only the data register at offset 0 gets a two-byte window, for 16-bit transfers; the other
	// seven get one byte each.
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
	if (intr_establish(irq, IPL_BIO, IST_LEVEL, wdcintr, chp) == nullptr) {
		aprint_error_dev(self, "can't establish interrupt\n");
		return;
	}
	wdcattach(chp);
}
