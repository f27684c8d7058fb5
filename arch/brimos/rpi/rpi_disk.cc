// The Raspberry Pi board model's stand-in disk until the SD host has a
// driver: the task-file controller of the test boards, at an address of
// the peripheral window no BCM2835 unit uses, its registers a word apart
// on the main bus space, interrupting on an unused GPU source.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "arch/brimos/rpi/rpivar.h"

extern struct bus_space mainbus_bs_tag;

namespace {

struct rpiwdc_softc {
	struct wdc_ctlr	 sc_wdc;
	struct wdc_regset sc_regs;
	struct ata_channel sc_chan;
	struct ata_channel *sc_chans[1];
	struct ata_xferq sc_queue;
};

int
rpiwdc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
rpiwdc_attach(device_t, device_t self, void *)
{
	struct rpiwdc_softc *sc = (struct rpiwdc_softc *)device_private(self);
	bus_space_tag_t iot = &mainbus_bs_tag;
	struct wdc_regset *wr = &sc->sc_regs;
	bus_space_handle_t ioh;

	aprint_naive("\n");
	aprint_normal(": stand-in task-file controller\n");
	if (bus_space_map(iot, RPI_STANDIN_DISK, 9, 0, &ioh) != 0) {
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
	if (intr_establish(RPI_STANDIN_DISK_IRQ, IPL_BIO, IST_LEVEL, wdcintr, chp) == nullptr) {
		aprint_error_dev(self, "can't establish interrupt\n");
		return;
	}
	wdcattach(chp);
}

} // namespace

struct cfattach wdc_rpi_ca = {
	"wdc_rpi", {nullptr, nullptr}, sizeof(struct rpiwdc_softc), DEV_PRIV_SEPARATE,
	rpiwdc_match, rpiwdc_attach, nullptr, nullptr, nullptr, nullptr,
};
