// The CS8900 on the SMDK24x0's external-interrupt bus: its I/O window
// 0x01000300 above its memory window on bank 3, on an external interrupt
// at high level. The board has no EEPROM behind the chip: the address is
// the board's fixed one, the medium twisted pair.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/mii/miivar.h"
#include "dev/ic/cs89x0reg.h"
#include "dev/ic/cs89x0var.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

constexpr int CS_SSEXTIO_INTR = 9;
constexpr bus_addr_t CS_SSEXTIO_ADDR = 0x18000000;
constexpr bus_addr_t CS_SSEXTIO_IO_OFFSET = 0x01000300;
// Type 5: high level.
constexpr int CS_SSEXTIO_IST = 5;

const uint8_t cs_ssextio_enaddr[ETHER_ADDR_LEN] = {0x00, 0x0a, 0xb1, 0x00, 0x01, 0xff};

void
defaults(struct s3c2xx0_attach_args *sa)
{
	if (sa->sa_intr == -1)
		sa->sa_intr = CS_SSEXTIO_INTR;
	if (sa->sa_addr == 0)
		sa->sa_addr = CS_SSEXTIO_ADDR;
}

int
cs_ssextio_probe(device_t, cfdata_t, void *aux)
{
	struct s3c2xx0_attach_args *sa = (struct s3c2xx0_attach_args *)aux;
	defaults(sa);
	bus_space_handle_t ioh;
	if (bus_space_map(sa->sa_iot, sa->sa_addr + CS_SSEXTIO_IO_OFFSET, CS8900_IOSIZE, 0,
	    &ioh) != 0)
		return 0;
	int match = 0;
	bus_space_write_2(sa->sa_iot, ioh, PORT_PKTPG_PTR, PKTPG_EISA_NUM);
	if (bus_space_read_2(sa->sa_iot, ioh, PORT_PKTPG_DATA) == EISA_NUM_CRYSTAL) {
		bus_space_write_2(sa->sa_iot, ioh, PORT_PKTPG_PTR, PKTPG_PRODUCT_ID);
		// A CS8900: the revision register's high byte below 32.
		match = (bus_space_read_2(sa->sa_iot, ioh, PORT_PKTPG_DATA) >> 8) < 32;
	}
	bus_space_unmap(sa->sa_iot, ioh, CS8900_IOSIZE);
	return match;
}

void
cs_ssextio_attach(device_t, device_t self, void *aux)
{
	struct cs_softc *sc = (struct cs_softc *)device_private(self);
	struct s3c2xx0_attach_args *sa = (struct s3c2xx0_attach_args *)aux;
	defaults(sa);
	sc->sc_dev = self;
	sc->sc_irq = 10;
	sc->sc_iot = sc->sc_memt = sa->sa_iot;
	if (bus_space_map(sc->sc_iot, sa->sa_addr + CS_SSEXTIO_IO_OFFSET, CS8900_IOSIZE, 0,
	    &sc->sc_ioh) != 0) {
		printf(": unable to map i/o space\n");
		return;
	}
	if (bus_space_map(sc->sc_memt, sa->sa_addr, CS8900_MEMSIZE, 0, &sc->sc_memh) != 0) {
		printf(": unable to map memory space");
	} else {
		sc->sc_cfgflags |= CFGFLG_MEM_MODE;
		sc->sc_pktpgaddr = sa->sa_addr;
	}
	sc->sc_cfgflags |= CFGFLG_IOCHRDY;
	sc->sc_ih = s3c2410_extint_establish(sa->sa_intr, IPL_NET, CS_SSEXTIO_IST, cs_intr, sc);
	if (sc->sc_ih == nullptr) {
		printf(": unable to establish interrupt\n");
		return;
	}
	printf("\n");
	sc->sc_cfgflags |= CFGFLG_NOT_EEPROM;
	static const int media[] = {IFM_ETHER | IFM_10_T};
	(void)cs_attach(sc, cs_ssextio_enaddr, media, 1, IFM_ETHER | IFM_10_T);
}

} // namespace

struct cfattach cs_ssextio_ca = {
	"cs_ssextio", {nullptr, nullptr}, sizeof(struct cs_softc), DEV_PRIV_SEPARATE,
	cs_ssextio_probe, cs_ssextio_attach, nullptr, cs_activate, nullptr, nullptr,
};
