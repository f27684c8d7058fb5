// The TS-ETH10 on the PC/104 bus: a CS8900 at the configured port, and
// below the card's ports an identification block whose last register
// shows a signature in turn and then the card's interrupt jumpers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/cs89x0reg.h"
#include "dev/ic/cs89x0var.h"
#include "dev/isa/isavar.h"

namespace {

constexpr bus_addr_t TSCS_ID_OFFSET = 0x300;
constexpr bus_size_t TSCS_ID_SIZE = 9;
// The chip's interrupt selection the core programs: its first pin, which
// the card routes to the jumpered ISA line.
constexpr int TSCS_CHIP_IRQ = 5;

struct tscs_isa_softc {
	struct cs_softc		sc_cs;
	isa_chipset_tag_t	sc_ic;
	int			sc_drq;
};

// The ISA line the card's jumpers select, or -1.
int
tscs_irq_from_setting(uint8_t c)
{
	switch ((c & 0xF) >> 1) {
	case 1:
		return 5;
	case 2:
		return 6;
	case 4:
		return 7;
	default:
		return -1;
	}
}

int
tscs_isa_probe(device_t, cfdata_t, void *aux)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	if (ia->ia_nio < 1 || ia->ia_nirq < 1 || ia->ia_pnpname != nullptr)
		return 0;
	const int port = ia->ia_io[0].ir_addr;
	if (port == ISA_UNKNOWN_PORT || (bus_addr_t)port < TSCS_ID_OFFSET)
		return 0;
	const bus_space_tag_t iot = ia->ia_iot;
	bus_space_handle_t idh, ioh;
	if (bus_space_map(iot, (bus_addr_t)port - TSCS_ID_OFFSET, TSCS_ID_SIZE, 0, &idh) != 0)
		return 0;
	int match = 0;
	int irq = ia->ia_irq[0].ir_irq;
	if ((bus_space_read_1(iot, idh, 0) & 0xF) == 0xA &&
	    (bus_space_read_1(iot, idh, 8) & 0xF) == 0x5 &&
	    (bus_space_read_1(iot, idh, 8) & 0xF) == 0xA) {
		(void)bus_space_read_1(iot, idh, 8);
		const uint8_t setting = bus_space_read_1(iot, idh, 8);
		if (bus_space_map(iot, (bus_addr_t)port, CS8900_IOSIZE, 0, &ioh) == 0) {
			bus_space_write_2(iot, ioh, PORT_PKTPG_PTR, PKTPG_EISA_NUM);
			const bool crystal = bus_space_read_2(iot, ioh, PORT_PKTPG_DATA) ==
			    EISA_NUM_CRYSTAL;
			bus_space_write_2(iot, ioh, PORT_PKTPG_PTR, PKTPG_PRODUCT_ID);
			const bool cs8900 = (bus_space_read_2(iot, ioh, PORT_PKTPG_DATA) & 0xE000) == 0;
			bus_space_unmap(iot, ioh, CS8900_IOSIZE);
			if (irq == ISA_UNKNOWN_IRQ)
				irq = tscs_irq_from_setting(setting);
			match = crystal && cs8900 && irq != ISA_UNKNOWN_IRQ;
		}
	}
	bus_space_unmap(iot, idh, TSCS_ID_SIZE);
	if (!match)
		return 0;
	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = CS8900_IOSIZE;
	ia->ia_nirq = 1;
	ia->ia_irq[0].ir_irq = irq;
	ia->ia_niomem = 0;
	ia->ia_ndrq = 0;
	return 1;
}

void
tscs_isa_attach(device_t, device_t self, void *aux)
{
	struct tscs_isa_softc *tsc = (struct tscs_isa_softc *)device_private(self);
	struct cs_softc *sc = &tsc->sc_cs;
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	sc->sc_dev = self;
	tsc->sc_ic = ia->ia_ic;
	tsc->sc_drq = -1;
	sc->sc_iot = ia->ia_iot;
	sc->sc_memt = ia->ia_memt;
	sc->sc_irq = ia->ia_irq[0].ir_irq;
	aprint_normal(": Technologic Systems TS-ETH10\n");
	if (bus_space_map(sc->sc_iot, (bus_addr_t)ia->ia_io[0].ir_addr, CS8900_IOSIZE, 0,
	    &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map i/o space\n");
		return;
	}
	sc->sc_ih = isa_intr_establish(tsc->sc_ic, sc->sc_irq, IST_EDGE, IPL_NET, cs_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "unable to establish interrupt\n");
		return;
	}
	sc->sc_irq = TSCS_CHIP_IRQ;
	(void)cs_attach(sc, nullptr, nullptr, 0, 0);
}

} // namespace

struct cfattach tscs_isa_ca = {
	"tscs_isa", {nullptr, nullptr}, sizeof(struct tscs_isa_softc), DEV_PRIV_SEPARATE,
	tscs_isa_probe, tscs_isa_attach, nullptr, cs_activate, nullptr, nullptr,
};
