// The TS-DIO24 digital I/O board on the PC/104 bus, known by the code in
// its first register; its own bus offers the board's tag and handle.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/isa/isavar.h"

namespace {

constexpr bus_size_t TSDIO_NPORTS = 8;
constexpr uint8_t TSDIO_BOARD_CODE = 0x54;

struct tsdio_softc {
	device_t		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
};

struct tsdio_attach_args {
	bus_space_tag_t		ta_iot;
	bus_space_handle_t	ta_ioh;
};

int
tsdio_print(void *, const char *)
{
	return UNCONF;
}

int
tsdio_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct tsdio_softc *sc = (struct tsdio_softc *)device_private(parent);
	struct tsdio_attach_args ta = {sc->sc_iot, sc->sc_ioh};
	if (config_match(parent, cf, &ta) > 0)
		config_attach(parent, cf, &ta, tsdio_print);
	return 0;
}

int
tsdio_probe(device_t, cfdata_t, void *aux)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	if (ia->ia_nio < 1 || ia->ia_nirq < 1 || ia->ia_pnpname != nullptr ||
	    ia->ia_pnpcompatnames != nullptr || ia->ia_io[0].ir_addr == ISA_UNKNOWN_PORT)
		return 0;
	bus_space_handle_t ioh;
	if (bus_space_map(ia->ia_iot, (bus_addr_t)ia->ia_io[0].ir_addr, TSDIO_NPORTS, 0, &ioh) != 0)
		return 0;
	const bool found = bus_space_read_1(ia->ia_iot, ioh, 0) == TSDIO_BOARD_CODE;
	bus_space_unmap(ia->ia_iot, ioh, TSDIO_NPORTS);
	if (!found)
		return 0;
	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = (int)TSDIO_NPORTS;
	ia->ia_niomem = 0;
	ia->ia_nirq = 0;
	ia->ia_ndrq = 0;
	return 1;
}

void
tsdio_attach(device_t, device_t self, void *aux)
{
	struct tsdio_softc *sc = (struct tsdio_softc *)device_private(self);
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = ia->ia_iot;
	aprint_normal(": Technologic Systems TS-DIO24\n");
	if (bus_space_map(sc->sc_iot, (bus_addr_t)ia->ia_io[0].ir_addr, TSDIO_NPORTS, 0,
	    &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map i/o space\n");
		return;
	}
	config_search_ia(tsdio_search, self, "tsdio", nullptr);
}

} // namespace

struct cfattach tsdio_ca = {
	"tsdio", {nullptr, nullptr}, sizeof(struct tsdio_softc), DEV_PRIV_SEPARATE, tsdio_probe,
	tsdio_attach, nullptr, nullptr, nullptr, nullptr,
};
