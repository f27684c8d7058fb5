// The MINI2440's DM9000 on the external interrupts' bus: its index port
// at the locator's address, the data port 4 bytes above, its interrupt an
// external one at high level. The address is the boot loader's, handed on
// as the "mac-address" property; without it there is no interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "common/lib/libprop/proplib.h"
#include "dev/ic/dm9000reg.h"
#include "dev/ic/dm9000var.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

constexpr bus_size_t DME_SSEXTIO_SIZE = 4;
constexpr bus_size_t DME_DATA_PORT = 4;
// Type 5: high level.
constexpr int DME_SSEXTIO_IST = 5;

int
dme_ssextio_match(device_t, cfdata_t, void *aux)
{
	struct s3c2xx0_attach_args *sa = (struct s3c2xx0_attach_args *)aux;
	bus_space_handle_t ioh;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, DME_SSEXTIO_SIZE, 0, &ioh) != 0)
		return 0;
	static const uint8_t want[4] = {0x46, 0x0A, 0x00, 0x90};
	int match = 1;
	for (int i = 0; i < 4 && match; i++) {
		bus_space_write_2(sa->sa_iot, ioh, 0, (uint16_t)(DM9000_VID0 + i));
		match = (uint8_t)bus_space_read_2(sa->sa_iot, ioh, DME_DATA_PORT) == want[i];
	}
	bus_space_unmap(sa->sa_iot, ioh, DME_SSEXTIO_SIZE);
	return match;
}

void
dme_ssextio_attach(device_t, device_t self, void *aux)
{
	struct dme_softc *sc = (struct dme_softc *)device_private(self);
	struct s3c2xx0_attach_args *sa = (struct s3c2xx0_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	if (bus_space_map(sc->sc_iot, sa->sa_addr, DME_SSEXTIO_SIZE, 0, &sc->sc_ioh) != 0) {
		printf(": unable to map i/o space\n");
		return;
	}
	if (s3c2410_extint_establish(sa->sa_intr, IPL_NET, DME_SSEXTIO_IST, dme_intr, sc) ==
	    nullptr) {
		printf(": unable to establish interrupt\n");
		return;
	}
	sc->dme_io = 0;
	sc->dme_data = DME_DATA_PORT;
	printf("\n");
	prop_object_t o = prop_dictionary_get(device_properties(self), "mac-address");
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA ||
	    prop_data_size((prop_data_t)o) != ETHER_ADDR_LEN) {
		printf("Unable to get mac-address property\n");
		return;
	}
	(void)dme_attach(sc, (const uint8_t *)prop_data_data_nocopy((prop_data_t)o));
}

} // namespace

struct cfattach dme_ssextio_ca = {
	"dme_ssextio", {nullptr, nullptr}, sizeof(struct dme_softc), DEV_PRIV_SEPARATE,
	dme_ssextio_match, dme_ssextio_attach, nullptr, nullptr, nullptr, nullptr,
};
