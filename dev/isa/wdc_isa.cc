// An IDE controller on the ISA bus: the command block at the configured
// port, the control register 0x206 above it, one channel of two drives.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/isa/isavar.h"

namespace {

constexpr bus_size_t WDC_ISA_REG_NPORTS = 8;
constexpr bus_size_t WDC_ISA_AUXREG_OFFSET = 0x206;

struct wdc_isa_softc {
	struct wdc_ctlr		sc_wdc;
	struct wdc_regset	sc_regs;
	struct ata_channel	sc_chan;
	struct ata_channel	*sc_chans[1];
	struct ata_xferq	sc_queue;
	isa_chipset_tag_t	sc_ic;
	void			*sc_ih;
};

// Maps the command block and the control register and makes the
// registers' subregions; 0, or 1 and 2 for a map or subregion failure.
int
wdc_isa_map(struct wdc_regset *wr, bus_space_tag_t iot, bus_addr_t port)
{
	wr->cmd_iot = wr->ctl_iot = iot;
	if (bus_space_map(iot, port, WDC_ISA_REG_NPORTS, 0, &wr->cmd_baseioh) != 0)
		return 1;
	if (bus_space_map(iot, port + WDC_ISA_AUXREG_OFFSET, 1, 0, &wr->ctl_ioh) != 0) {
		bus_space_unmap(iot, wr->cmd_baseioh, WDC_ISA_REG_NPORTS);
		return 1;
	}
	wr->cmd_ios = WDC_ISA_REG_NPORTS;
	wr->ctl_ios = 1;
	for (int i = 0; i < (int)WDC_ISA_REG_NPORTS; i++)
		if (bus_space_subregion(iot, wr->cmd_baseioh, (bus_size_t)i, i == 0 ? 4 : 1,
		    &wr->cmd_iohs[i]) != 0)
			return 2;
	return 0;
}

void
wdc_isa_unmap(struct wdc_regset *wr)
{
	bus_space_unmap(wr->ctl_iot, wr->ctl_ioh, 1);
	bus_space_unmap(wr->cmd_iot, wr->cmd_baseioh, WDC_ISA_REG_NPORTS);
}

void
wdc_isa_channel(struct wdc_isa_softc *sc, device_t self)
{
	if (sc->sc_wdc.reset == nullptr)
		sc->sc_wdc.reset = wdc_do_reset;
	wdc_one_channel(&sc->sc_wdc, &sc->sc_regs, self, &sc->sc_chan, sc->sc_chans,
	    &sc->sc_queue);
}

int
wdc_isa_probe(device_t, cfdata_t, void *aux)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	if (ia->ia_nio < 1 || ia->ia_nirq < 1 || ia->ia_pnpname != nullptr)
		return 0;
	if (ia->ia_io[0].ir_addr == ISA_UNKNOWN_PORT || ia->ia_irq[0].ir_irq == ISA_UNKNOWN_IRQ)
		return 0;
	if (ia->ia_ndrq > 0 && ia->ia_drq[0].ir_drq == ISA_UNKNOWN_DRQ)
		ia->ia_ndrq = 0;

	// The probe's own controller record, as attach builds it.
	static struct wdc_isa_softc probe_sc;
	memset(&probe_sc, 0, sizeof(probe_sc));
	if (wdc_isa_map(&probe_sc.sc_regs, ia->ia_iot, (bus_addr_t)ia->ia_io[0].ir_addr) != 0)
		return 0;
	wdc_isa_channel(&probe_sc, nullptr);
	const int found = wdcprobe1(&probe_sc.sc_chan, 1);
	wdc_isa_unmap(&probe_sc.sc_regs);
	if (found) {
		ia->ia_nio = 1;
		ia->ia_io[0].ir_size = (int)WDC_ISA_REG_NPORTS;
		ia->ia_nirq = 1;
		ia->ia_niomem = 0;
	}
	return found ? 1 : 0;
}

void
wdc_isa_attach(device_t, device_t self, void *aux)
{
	struct wdc_isa_softc *sc = (struct wdc_isa_softc *)device_private(self);
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;
	const int flags = device_cfdata(self)->cf_flags;

	switch (wdc_isa_map(&sc->sc_regs, ia->ia_iot, (bus_addr_t)ia->ia_io[0].ir_addr)) {
	case 1:
		aprint_error(": couldn't map registers\n");
		return;
	case 2:
		aprint_error(": couldn't subregion registers\n");
		return;
	}
	int caps = AC_DATA16;
	if (flags & 1)
		caps |= AC_DATA16 | AC_DATA32;
	// Drives or adapters that lose data when the controller streams.
	if (flags & 4)
		caps |= AC_ATA_NOSTREAM;
	if (flags & 8)
		caps |= AC_ATAPI_NOSTREAM;
	sc->sc_wdc.sc_atac.ac_caps = caps;
	sc->sc_wdc.cap = WC_LEGACY_DRIVES;
	wdc_isa_channel(sc, self);
	aprint_normal("\n");
	sc->sc_ic = ia->ia_ic;
	sc->sc_ih = isa_intr_establish(ia->ia_ic, ia->ia_irq[0].ir_irq, IST_EDGE, IPL_BIO,
	    wdcintr, &sc->sc_chan);
	wdcattach(&sc->sc_chan);
}

int
wdc_isa_detach(device_t self, int flags)
{
	struct wdc_isa_softc *sc = (struct wdc_isa_softc *)device_private(self);
	const int error = wdcdetach(self, flags);
	if (error != 0)
		return error;
	if (sc->sc_ih != nullptr) {
		isa_intr_disestablish(sc->sc_ic, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	wdc_isa_unmap(&sc->sc_regs);
	return 0;
}

} // namespace

struct cfattach wdc_isa_ca = {
	"wdc_isa", {nullptr, nullptr}, sizeof(struct wdc_isa_softc), DEV_PRIV_SEPARATE,
	wdc_isa_probe, wdc_isa_attach, wdc_isa_detach, nullptr, nullptr, nullptr,
};
