// The Integrator's system FPGA as the bus ifpga at mainbus: the board's
// identity, its register windows, the interrupt controller's start and
// the search for the units configured on it; and the board's reset.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"
#include "arch/arm/ifpga/ifpga_pci.h"

// Attachment builds the bus-space tags, maps the system controller, prints the board's identity
// from its registers, and then brings up the interrupt controller before any child can attach.
// Children found by the search receive the system tag and the system controller's handle in their
// attach arguments. PCI is set up before that search and attached after it. The global softc
// pointer is null until attachment, and the reset routine uses that to choose how it reaches the
// control register.
struct ifpga_softc *ifpga_sc;
device_t ifpga_dev;

namespace {

// Set by the first attachment, after which ifpga_match refuses a second bus.
bool ifpga_found;
// The system bus at its physical base; the tags of the PCI windows.
struct bus_space ifpga_sys_tag;
struct bus_space ifpga_pci_io_tag;
struct bus_space ifpga_pci_mem_tag;
constexpr uintptr_t IFPGA_PCI_IO_VBASE = 0xFE000000;

int
ifpga_match(device_t, cfdata_t, void *)
{
	return ifpga_found ? 0 : 1;
}

int
ifpga_print(void *aux, const char *)
{
	const struct ifpga_attach_args *ifa = (const struct ifpga_attach_args *)aux;
	// An unset offset has two forms: ifpga_search casts the locator through u_int, so where
	// bus_addr_t is wider than 32 bits it arrives as 0xffffffff rather than as all ones.
	if (ifa->ifa_addr != (bus_addr_t)-1 && ifa->ifa_addr != (bus_addr_t)(u_int)-1)
		aprint_normal(" addr 0x%lx", (u_long)ifa->ifa_addr);
	if (ifa->ifa_irq != -1)
		aprint_normal(" irq %d", ifa->ifa_irq);
	return UNCONF;
}

int
ifpga_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct ifpga_softc *sc = (struct ifpga_softc *)device_private(parent);
	struct ifpga_attach_args ifa;
	const int *loc = cf->cf_loc;

	// A starred unit may attach more than once.
	for (;;) {
		ifa.ifa_iot = sc->sc_iot;
		ifa.ifa_sc_ioh = sc->sc_sc_ioh;
		// The cast through u_int keeps an offset with its top bit set from being sign-extended.
		ifa.ifa_addr = (bus_addr_t)(u_int)loc[IFPGACF_OFFSET];
		ifa.ifa_irq = loc[IFPGACF_IRQ];
		// For a starred unit this is the only way out of the loop, so its driver must stop
		// matching once its devices are taken.
		if (config_match(parent, cf, &ifa) <= 0)
			break;
		config_attach(parent, cf, &ifa, ifpga_print);
		if (cf->cf_fstate != FSTATE_STARRED)
			break;
	}
	// The attaching is already done here, so zero leaves config_search_ia with no unit to choose.
	return 0;
}

// Failure panics, so callers use the handle unchecked. sc_dev and sc_iot must be set before the
// first call.
void
ifpga_map(struct ifpga_softc *sc, bus_addr_t off, bus_size_t size, int flags,
    bus_space_handle_t *h, const char *what)
{
	if (bus_space_map(sc->sc_iot, off, size, flags, h) != 0)
		panic("%s: Cannot map %s registers", device_xname(sc->sc_dev), what);
}

void
ifpga_attach(device_t, device_t self, void *)
{
	struct ifpga_softc *sc = (struct ifpga_softc *)device_private(self);

	ifpga_found = true;
	// Offsets under this tag count from IFPGA_BASE, so it has to exist before the first ifpga_map.
	ifpga_create_mem_bs_tag(&ifpga_sys_tag, (void *)(uintptr_t)IFPGA_BASE);
	ifpga_create_io_bs_tag(&ifpga_pci_io_tag, (void *)IFPGA_PCI_IO_VBASE);
	ifpga_create_mem_bs_tag(&ifpga_pci_mem_tag, nullptr);
	sc->sc_dev = self;
	sc->sc_iot = &ifpga_sys_tag;
	ifpga_sc = sc;
	ifpga_dev = self;

	ifpga_map(sc, IFPGA_SC_OFF, IFPGA_SC_SIZE, 0, &sc->sc_sc_ioh, "system controller");
	const uint32_t id = bus_space_read_4(sc->sc_iot, sc->sc_sc_ioh, IFPGA_SC_ID);
	aprint_normal(": Build %d, ", (id & IFPGA_SC_ID_BUILD_MASK) >> IFPGA_SC_ID_BUILD_SHIFT);
	// Any other revision prints nothing.
	switch (id & IFPGA_SC_ID_REV_MASK) {
	case 0:
		aprint_normal("Rev A, ");
		break;
	case 1:
		aprint_normal("Rev B, ");
		break;
	}
	aprint_normal("Manufacturer ");
	if (((id & IFPGA_SC_ID_MAN_MASK) >> IFPGA_SC_ID_MAN_SHIFT) == IFPGA_SC_ID_MAN_ARM)
		aprint_normal("ARM Ltd,");
	else
		aprint_normal("Unknown,");
	switch ((id & IFPGA_SC_ID_BUS_MASK) >> IFPGA_SC_ID_BUS_SHIFT) {
	case IFPGA_SC_ID_BUS_ASB:
		aprint_normal(" ASB, Little-endian,");
		break;
	case IFPGA_SC_ID_BUS_AHB:
		aprint_normal(" AHB, Little-endian,");
		break;
	default:
		panic(" Unsupported bus");
	}
	aprint_normal("\n%s: FPGA ", device_xname(self));
	switch ((id & IFPGA_SC_ID_FPGA_MASK) >> IFPGA_SC_ID_FPGA_SHIFT) {
	case IFPGA_SC_ID_FPGA_XC4062:
		aprint_normal("XC4062");
		break;
	case IFPGA_SC_ID_FPGA_XC4085:
		aprint_normal("XC4085");
		break;
	default:
		aprint_normal("unknown");
		break;
	}
	const uint32_t osc = bus_space_read_4(sc->sc_iot, sc->sc_sc_ioh, IFPGA_SC_OSC);
	// The low seven bits plus 8 count quarter megahertz. A field of 93 gives 101 / 4 = 25 and a
	// remainder of 1, printed as 25.25. Adding 8 leaves the low two bits unchanged, so the
	// fraction can be taken from the raw value.
	aprint_normal(", SYSCLK %d.%02dMHz", (int)(((osc & 0x7f) + 8) / 4),
	    (int)((osc & 0x3) * 25));

	ifpga_map(sc, IFPGA_IRQ_OFF, IFPGA_IRQ_SIZE, 2, &sc->sc_irq_ioh, "irq controller");
	// Runs only once the interrupt controller's registers are mapped.
	ifpga_intr_postinit();
	ifpga_map(sc, IFPGA_CM_OFF, IFPGA_CM_SIZE, 0, &sc->sc_cm_ioh, "core module");
	ifpga_map(sc, IFPGA_TMR_OFF, IFPGA_TMR_SIZE, 0, &sc->sc_tmr_ioh, "timer");
	aprint_normal("\n");

	ifpga_pci_setup(self, &ifpga_pci_io_tag, &ifpga_pci_mem_tag);
	config_search_ia(ifpga_search, self, "ifpga", nullptr);
	ifpga_pci_attach(self, &ifpga_pci_io_tag, &ifpga_pci_mem_tag);
}

} // namespace

// Both paths write 1 to the same control-set register, so a reset works early in boot as well as
// after attachment.
void
ifpga_reset(void)
{
	// Before the bus attaches, by the register's bus address.
	if (ifpga_sc == nullptr) {
		(void)hw_reg_write(IFPGA_BASE + IFPGA_SC_OFF + IFPGA_SC_CTRLS, 4, 1);
		return;
	}
	bus_space_write_4(ifpga_sc->sc_iot, ifpga_sc->sc_sc_ioh, IFPGA_SC_CTRLS, 1);
}

struct cfattach ifpga_ca = {
	"ifpga", {nullptr, nullptr}, sizeof(struct ifpga_softc), DEV_PRIV_SEPARATE,
	ifpga_match, ifpga_attach, nullptr, nullptr, nullptr, nullptr,
};
