// The OMAP2's L3 interconnect: attached once; its target agents'
// registers can be printed and decoded for a look at the bus's state.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/omap/omap2var.h"

// Attaches a single interconnect device and prints a target agent's registers on request.
// L3i_attach stores the device and the plain bus tag in the softc, and L3i_target_agent_check uses
// both later, so a softc must be attached before it is passed there. The check maps the agent's
// block, walks the agent_regs table, prints the raw value of each row's register and hands it to
// that row's decoder, then drops the mapping. It writes nothing to the agent.
struct L3i_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
};

namespace {

// Set by L3i_attach and tested by L3i_match, so a second device is refused. Nothing here clears
// it.
bool L3i_attached;

enum : bus_size_t {
	TA_COMPONENT = 0x00,
	TA_CORE = 0x18,
	TA_AGENT_CONTROL = 0x20,
	TA_AGENT_STATUS = 0x28,
	TA_ERROR_LOG = 0x58,
	TA_ERROR_LOG_ADDR = 0x60,
	TA_SIZE = 1024,
};

// Takes bits lo to lo + bits - 1, shifted down to bit 0: for v = 0x01230005, field(v, 16, 16) is
// 0x123 and field(v, 0, 16) is 5. The mask is built in 64 bits, so a width of 32 works as well.
inline unsigned long long
field(uint32_t v, int lo, int bits)
{
	return (v >> lo) & ((1ull << bits) - 1);
}

inline int
bit(uint32_t v, int n)
{
	return (int)((v >> n) & 1);
}

void
decode_code_rev(uint32_t v)
{
	printf("\tCODE %#llx\n", field(v, 16, 16));
	printf("\tREV  %#llx\n", field(v, 0, 16));
}

void
decode_agent_control(uint32_t v)
{
	// Three bits can hold 0 to 7, but 5, 6 and 7 are printed as -1: v = 0x400 gives 4, v = 0x500
	// gives -1.
	const int tb = (int)field(v, 8, 3);
	printf("\tCORE_REQ_TIMEOUT_REP %d\n", bit(v, 25));
	printf("\tCORE_SERROR_REP %d\n", bit(v, 24));
	printf("\tCORE_TIMEOUT_BASE %d\n", tb <= 4 ? tb : -1);
	printf("\tCORE_REJECT %d\n", bit(v, 4));
	printf("\tCORE_RESET %d\n", bit(v, 0));
}

void
decode_agent_status(uint32_t v)
{
	printf("\tSERROR %d\n", bit(v, 24));
	printf("\tBURST_CLOSE %d\n", bit(v, 16));
	printf("\tTA_AGENT_STATUS_TIMEBASE %lld\n", (long long)field(v, 12, 4));
	printf("\tREQ_TIMEOUT %d\n", bit(v, 8));
	printf("\tREADEX %d\n", bit(v, 7));
	printf("\tBURST %d\n", bit(v, 6));
	printf("\tRESP_ACTIVE %d\n", bit(v, 5));
	printf("\tREQ_WAITING %d\n", bit(v, 4));
	printf("\tCORE_RESET %d\n", bit(v, 0));
}

void
decode_error_log(uint32_t v)
{
	printf("\tCMD %lld\n", (long long)field(v, 0, 3));
	printf("\tINITID %lld\n", (long long)field(v, 8, 8));
	printf("\tCODE %lld\n", (long long)field(v, 24, 4));
	printf("\tMULTI %d\n", bit(v, 31));
}

// Fills the table slot of a register whose raw value says it all. A row must name a function,
// since the loop over agent_regs calls decode without a null test.
void
decode_none(uint32_t)
{
}

const struct {
	const char *name;
	bus_size_t reg;
	void (*decode)(uint32_t);
} agent_regs[] = {
	{"COMPONENT", TA_COMPONENT, decode_code_rev},
	{"CORE", TA_CORE, decode_code_rev},
	{"AGENT_CONTROL", TA_AGENT_CONTROL, decode_agent_control},
	{"AGENT_STATUS", TA_AGENT_STATUS, decode_agent_status},
	{"ERROR_LOG", TA_ERROR_LOG, decode_error_log},
	{"ERROR_LOG_ADDR", TA_ERROR_LOG_ADDR, decode_none},
};

int
L3i_match(device_t, cfdata_t, void *)
{
	return !L3i_attached;
}

void
L3i_attach(device_t, device_t self, void *)
{
	struct L3i_softc *const sc = (struct L3i_softc *)device_private(self);

	aprint_normal(": L3i Interconnect\n");
	sc->sc_dev = self;
	sc->sc_iot = &omap_bs_tag;
	L3i_attached = true;
}

} // namespace

void
L3i_target_agent_check(struct L3i_softc *sc, bus_addr_t base, const char *agent)
{
	bus_space_handle_t ioh;

	if (bus_space_map(sc->sc_iot, base, TA_SIZE, 0, &ioh) != 0) {
		printf("%s: cannot map L3 Target Agent %s at %#lx\n", device_xname(sc->sc_dev),
		    agent, (u_long)base);
		return;
	}
	for (const auto &r : agent_regs) {
		const uint32_t v = bus_space_read_4(sc->sc_iot, ioh, r.reg);
		printf("%s: Agent %s Reg %s: %#x\n", device_xname(sc->sc_dev), agent, r.name, v);
		r.decode(v);
	}
	bus_space_unmap(sc->sc_iot, ioh, TA_SIZE);
}

struct cfattach l3i_ca = {
	"l3i", {nullptr, nullptr}, sizeof(struct L3i_softc), DEV_PRIV_SEPARATE, L3i_match,
	L3i_attach, nullptr, nullptr, nullptr, nullptr,
};
