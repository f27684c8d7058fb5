// The BECC at the BRH's mainbus: the board's windows over its SDRAM and
// device map, then the chip's own attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/becc/beccvar.h"
#include "arch/brimos/adi_brh/brhvar.h"

namespace {

bool becc_mainbus_found;

// A revision byte past the names is printed as its number.
const char *
revision_name(char *buf, size_t len)
{
	if (becc_rev >= 0 && becc_rev <= 2)
		return becc_revisions[becc_rev];
	snprintf(buf, len, "%d", becc_rev);
	return buf;
}

int
becc_mainbus_match(device_t, cfdata_t, void *)
{
	return !becc_mainbus_found;
}

void
becc_mainbus_attach(device_t, device_t self, void *)
{
	struct becc_softc *sc = (struct becc_softc *)device_private(self);
	char rev[12];

	becc_mainbus_found = true;
	sc->sc_dev = self;
	aprint_naive("\n");
	aprint_normal(": ADI Big Endian Companion Chip, rev. %s\n", revision_name(rev, sizeof(rev)));

	sc->sc_pci_io_base = BRH_PCI_IO_VBASE;
	sc->sc_pci_mem_base[0] = BRH_PCI_MEM1_VBASE;
	sc->sc_pci_mem_base[1] = BRH_PCI_MEM2_VBASE;
	sc->sc_pci_cfg_base = BRH_PCI_CONF_VBASE;
	const uint32_t ps = (uint32_t)physical_start;
	sc->sc_iwin[0][0] = ps + 0x8000000;
	sc->sc_iwin[0][1] = ps;
	sc->sc_iwin[1][0] = ps + 0xA000000;
	sc->sc_iwin[1][1] = ps + 0x2000000;
	sc->sc_iwin[2][0] = ps;
	sc->sc_iwin[2][1] = ps;
	sc->sc_owin[0] = sc->sc_owin[1] = sc->sc_owin[2] = 0x2000000;
	sc->sc_ioout_xlate = 0;
	becc_attach(sc);
}

} // namespace

struct cfattach becc_mainbus_ca = {
	"becc_mainbus", {nullptr, nullptr}, sizeof(struct becc_softc), DEV_PRIV_SEPARATE,
	becc_mainbus_match, becc_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
