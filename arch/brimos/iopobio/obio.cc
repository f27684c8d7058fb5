// The I/O-processor boards' on-board bus: its children come from the
// configuration's locators, with the bus's tag and the interrupt their
// external input comes in on (the board's obio_xint).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "arch/brimos/iopobio/obiovar.h"

namespace {

// Attaches the on-board bus and its children. obio_attach marks the bus as found, which makes
// later matches fail, and starts a search that calls obio_search with the configured children;
// that builds the attach arguments from the locators, and obio_print shows them.
bool obio_found;

int
obio_match(device_t, cfdata_t, void *)
{
	return !obio_found;
}

int
obio_search(device_t parent, cfdata_t cf, const int *, void *)
{
	// The arguments live on this call's stack, so a child must copy what it needs after its attach
	// returns.
	struct obio_attach_args oba;
	const int *loc = cf->cf_loc;

	oba.oba_st = &obio_bs_tag;
	oba.oba_addr = (bus_addr_t)(u_int)loc[OBIOCF_ADDR];
	oba.oba_size = (bus_size_t)loc[OBIOCF_SIZE];
	oba.oba_width = loc[OBIOCF_WIDTH];
	// With a base of 27, xint 1 becomes interrupt 28; -1 stays -1 and is not offset.
	oba.oba_irq = loc[OBIOCF_XINT] == -1 ? -1 : loc[OBIOCF_XINT] + obio_xint.ox_base;
	if (config_match(parent, cf, &oba) > 0)
		config_attach(parent, cf, &oba, obio_print);
	// The child is attached already, so 0 leaves the search with no winner to report.
	return 0;
}

void
obio_attach(device_t, device_t self, void *)
{
	obio_found = true;
	aprint_naive("\n");
	aprint_normal("\n");
	config_search_ia(obio_search, self, "obio", nullptr);
}

} // namespace

int
obio_print(void *aux, const char *)
{
	const struct obio_attach_args *oba = (const struct obio_attach_args *)aux;

	aprint_normal(" addr 0x%08lx", (u_long)oba->oba_addr);
	// The end printed is inclusive: address 0xfe800000 with size 8 ends at 0xfe800007.
	if (oba->oba_size != 0)
		aprint_normal("-0x%08lx", (u_long)(oba->oba_addr + oba->oba_size - 1));
	if (oba->oba_width != 0)
		aprint_normal(" width %d", oba->oba_width);
	if (oba->oba_irq != -1)
		aprint_normal(" %s %d", obio_xint.ox_name, oba->oba_irq - obio_xint.ox_base);
	return UNCONF;
}

struct cfattach obio_ca = {
	"obio", {nullptr, nullptr}, sizeof(struct device), 0, obio_match, obio_attach,
	nullptr, nullptr, nullptr, nullptr,
};
