// The G4250's on-board NE2000: its NIC window on the board bus, the ASIC
// at +0x10, the station address from the chip's own page-1 registers, and
// its board interrupt established when the interface first comes up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "arch/brimos/g42xxeb/obiovar.h"

namespace {

// Attaches the NE2000 core to the board bus: it maps the registers, reads the station address and
// leaves the chip's interrupts masked. The board interrupt waits for the enable hook, which finds
// its number in this softc.
struct ne_obio_softc {
	struct ne2000_softc nsc;
	void	*sc_ih;
	int	 intr_no;
};

int
ne_obio_enable(struct dp8390_softc *dsc)
{
	// This cast holds only while nsc is the first member here and the dp8390 softc the first one
	// inside it.
	struct ne_obio_softc *sc = (struct ne_obio_softc *)dsc;
	struct obio_softc *psc = (struct obio_softc *)device_private(device_parent(dsc->dev));
	printf("%s: enabled\n", device_xname(dsc->dev));
	sc->sc_ih = obio_intr_establish(psc, sc->intr_no, IPL_NET, IST_LEVEL, dp8390_intr, dsc);
	return 0;
}

int
ne_obio_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
ne_obio_attach(device_t, device_t self, void *aux)
{
	struct ne_obio_softc *sc = (struct ne_obio_softc *)device_private(self);
	struct ne2000_softc *nsc = &sc->nsc;
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	struct obio_attach_args *oba = (struct obio_attach_args *)aux;
	bus_space_tag_t iot = oba->oba_iot;
	bus_space_handle_t nich, asich;

	aprint_normal("\n");
	dsc->dev = self;
	if (bus_space_map(iot, oba->oba_addr, NE2000_NPORTS, 0, &nich) != 0)
		return;
	if (bus_space_subregion(iot, nich, NE2000_ASIC_OFFSET, NE2000_ASIC_NPORTS, &asich) != 0) {
		// Gives the whole window back, so a failed attach leaves nothing mapped.
		bus_space_unmap(iot, nich, NE2000_NPORTS);
		return;
	}
	dsc->nic_tag = iot;
	dsc->nic_handle = nich;
	nsc->asic_tag = iot;
	nsc->asic_handle = asich;
	nsc->chip_type = NE2000_TYPE_NE2000;
	dsc->flags = DP8390_NO_RDMA_WAIT;

	// The station address the chip holds, not the ROM's.
	uint8_t ea[ETHER_ADDR_LEN];
	// The address registers are in page 1. The command register answers at the same offset in each
	// page, which lets the later write switch back.
	bus_space_write_1(iot, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_1);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea[i] = bus_space_read_1(iot, nich, (bus_size_t)(ED_P1_PAR0 + i));
	bus_space_write_1(iot, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0);
	// Needs page 0 selected: in page 1 the same offset is a multicast filter register.
	bus_space_write_1(iot, nich, ED_P0_IMR, 0);

	dsc->enabled = 0;
	// The hook and the interrupt number are in place before ne2000_attach makes the interface
	// known.
	dsc->enable = ne_obio_enable;
	sc->intr_no = oba->oba_intr;
	if (ne2000_attach(nsc, ea) == 0) {
		bus_space_write_1(iot, nich, ED_P0_DCR, ED_DCR_WTS);
		return;
	}
	// Only a failed attach gets here; the ASIC handle is part of this window and goes with it.
	bus_space_unmap(iot, nich, NE2000_NPORTS);
}

} // namespace

struct cfattach ne_obio_ca = {
	"ne_obio", {nullptr, nullptr}, sizeof(struct ne_obio_softc), DEV_PRIV_SEPARATE,
	ne_obio_match, ne_obio_attach, nullptr, nullptr, nullptr, nullptr,
};
