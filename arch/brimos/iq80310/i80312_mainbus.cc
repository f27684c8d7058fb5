// The i80312 at the IQ80310-family mainbus: the host's window plan over
// SDRAM, the board's interrupt routing in the PCI tag, then the chip's
// own attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/brimos/iq80310/iq80310var.h"

namespace {

// Attaches the i80312 as PCI host, once only, since the flag makes later matches fail. The attach
// builds up one softc in order: bus tag and register handles, then the SDRAM bounds read through
// them, then the windows planned from those bounds, then the board's interrupt routing, and
// finally the chip's own attachment, which is handed the finished plan.
bool i80312_mainbus_found;

constexpr uint32_t SMEM_WINDOW = 0x88000000u;
// 64 MiB is 0x04000000, so the window runs from 0x88000000 to 0x8bffffff.
constexpr uint32_t SMEM_SIZE = 64u << 20;
constexpr uint32_t SIO_SIZE = 0x10000;

int
i80312_mainbus_match(device_t, cfdata_t, void *)
{
	return !i80312_mainbus_found;
}

void
i80312_mainbus_attach(device_t, device_t self, void *)
{
	struct i80312_softc *sc = (struct i80312_softc *)device_private(self);
	paddr_t memstart;
	psize_t memsize;

	sc->sc_dev = self;
	i80312_mainbus_found = true;
	iq80310_intr_evcnt_attach();
	sc->sc_st = &i80312_bs_tag;
	// The tag has to be initialised before the subregion call below goes through it.
	i80312_bs_init(&i80312_bs_tag, sc);
	sc->sc_sh = I80312_PMMR_VBASE;
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, I80312_MEM_BASE, I80312_BLOCK_SIZE,
	    &sc->sc_mem_sh))
		panic("%s: unable to subregion MEM registers", device_xname(self));
	sc->sc_is_host = 1;
	aprint_naive(": i80312 Companion I/O\n");
	aprint_normal(": i80312 Companion I/O, acting as PCI %s\n", "host");

	i80312_sdram_bounds(sc->sc_st, sc->sc_mem_sh, &memstart, &memsize);
	// Base and translation are both the start of SDRAM, so addresses pass through this window
	// unchanged.
	sc->sc_pin_base = sc->sc_pin_xlate = (uint32_t)memstart;
	sc->sc_pin_size = (uint32_t)memsize;
	sc->sc_sin_base = sc->sc_sin_xlate = (uint32_t)memstart;
	sc->sc_sin_size = (uint32_t)memsize;
	// These two windows are left empty, with base and size 0.
	sc->sc_pmemout_base = sc->sc_pmemout_size = 0;
	sc->sc_pioout_base = sc->sc_pioout_size = 0;
	sc->sc_smemout_base = SMEM_WINDOW;
	sc->sc_smemout_size = SMEM_SIZE;
	// The private memory range is the same as the smemout window above, and private I/O likewise
	// matches sioout, so each pair has to change together.
	sc->sc_privmem_base = SMEM_WINDOW;
	sc->sc_privmem_size = SMEM_SIZE;
	sc->sc_sioout_base = 0;
	sc->sc_sioout_size = SIO_SIZE;
	sc->sc_privio_base = 0;
	sc->sc_privio_size = SIO_SIZE;
	sc->sc_sisr = 0x03ff;
	sc->sc_piow_vaddr = I80312_PIOW_VBASE;
	sc->sc_siow_vaddr = I80312_SIOW_VBASE;

	iq80310_pci_init(&sc->sc_pci_chipset, sc);
	i80312_attach(sc);
}

} // namespace

struct cfattach iopxs_mainbus_ca = {
	"iopxs_mainbus", {nullptr, nullptr}, sizeof(struct i80312_softc), DEV_PRIV_SEPARATE,
	i80312_mainbus_match, i80312_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
