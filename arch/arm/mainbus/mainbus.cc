// The mainbus driver: the root of the device tree, whose children are the
// entries configured at it, each handed its locators.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "arch/arm/mainbus/mainbusvar.h"

// Attachment searches the entries configured at the root. Each one's locator array, indexed by
// these constants, becomes attach arguments on the stack, which are offered to its match routine
// and, on a positive answer, used to attach it.
enum : int {
	MAINBUSCF_BASE = 0,
	MAINBUSCF_SIZE = 1,
	MAINBUSCF_DACK = 2,
	MAINBUSCF_IRQ = 3,
};

static int
mainbusmatch(device_t parent, cfdata_t cf, void *aux)
{
	return 1;
}

int
mainbusprint(void *aux, const char *pnp)
{
	struct mainbus_attach_args *mb = (struct mainbus_attach_args *)aux;

	if (mb->ma_iobase != (u_int)-1)
		aprint_normal(" base 0x%x", mb->ma_iobase);
	// The end is inclusive: base 0x1000 and size 0x100 print as 0x1000-0x10ff.
	if (mb->ma_iosize > 1)
		aprint_normal("-0x%x", mb->ma_iobase + (u_int)mb->ma_iosize - 1);
	if (mb->ma_irq != -1)
		aprint_normal(" irq %d", mb->ma_irq);
	if (mb->ma_drq != -1)
		aprint_normal(" drq 0x%08x", mb->ma_drq);
	return UNCONF;
}

static int
mainbussearch(device_t parent, cfdata_t cf, const int *ldesc, void *aux)
{
	struct mainbus_attach_args mb;
	const int *loc = cf->cf_loc;

	// An entry without a base has its other locators ignored: the size becomes 0 and the rest -1,
	// values for which mainbusprint prints nothing.
	if (loc == nullptr || loc[MAINBUSCF_BASE] == -1) {
		mb.ma_iobase = (u_int)-1;
		mb.ma_iosize = 0;
		mb.ma_drq = -1;
		mb.ma_irq = -1;
	} else {
		mb.ma_iobase = (u_int)loc[MAINBUSCF_BASE];
		mb.ma_iosize = loc[MAINBUSCF_SIZE];
		mb.ma_drq = loc[MAINBUSCF_DACK];
		mb.ma_irq = loc[MAINBUSCF_IRQ];
	}
	mb.ma_name = nullptr;
	mb.ma_iot = &mainbus_bs_tag;
	if (config_match(parent, cf, &mb) > 0)
		config_attach(parent, cf, &mb, mainbusprint);
	// Every matching entry gets its turn.
	return 0;
}

static void
mainbusattach(device_t parent, device_t self, void *aux)
{
	aprint_naive("\n");
	aprint_normal("\n");
	config_search_ia(mainbussearch, self, "mainbus", nullptr);
}

struct cfattach mainbus_ca = {
	"mainbus", {nullptr, nullptr}, sizeof(struct device), 0, mainbusmatch, mainbusattach,
	nullptr, nullptr, nullptr, nullptr,
};
