// The IXP12x0's internal peripheral bus: the interval timer and the UART
// attach here, each with its configured address, size and interrupt.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

namespace {

// Attaching the bus runs one search over the children configured at it. The search copies a
// child's locators into fresh attach arguments, offers them to its match routine and attaches it
// on a positive answer, with the print routine adding address and interrupt to the message.
int
ixpsip_print(void *aux, const char *)
{
	struct ixpsip_attach_args *sa = (struct ixpsip_attach_args *)aux;
	if (sa->sa_size != 0) {
		aprint_normal(" addr 0x%lx", (unsigned long)sa->sa_addr);
		// The end is inclusive: address 0x1000 with size 0x100 prints 0x1000-0x10ff, and size 1
		// prints the address alone.
		if (sa->sa_size > 1)
			aprint_normal("-0x%lx", (unsigned long)(sa->sa_addr + sa->sa_size - 1));
	}
	if (sa->sa_intr > 1)
		aprint_normal(" intr %d", sa->sa_intr);
	return UNCONF;
}

int
ixpsip_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct ixpsip_attach_args sa = {};
	sa.sa_iot = &ixp12x0_bs_tag;
	sa.sa_addr = (bus_addr_t)(u_int)cf->cf_loc[IXPSIPCF_ADDR];
	sa.sa_size = (bus_size_t)(u_int)cf->cf_loc[IXPSIPCF_SIZE];
	sa.sa_intr = cf->cf_loc[IXPSIPCF_INTR];
	if (config_match(parent, cf, &sa) > 0)
		config_attach(parent, cf, &sa, ixpsip_print);
	// Zero selects no winner, so the search goes on to the next entry.
	return 0;
}

int
ixpsip_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
ixpsip_attach(device_t, device_t self, void *)
{
	printf("\n");
	config_search_ia(ixpsip_search, self, "ixpsip", nullptr);
}

} // namespace

struct cfattach ixpsip_ca = {
	"ixpsip", {nullptr, nullptr}, 0, DEV_PRIV_SEPARATE, ixpsip_match, ixpsip_attach,
	nullptr, nullptr, nullptr, nullptr,
};
