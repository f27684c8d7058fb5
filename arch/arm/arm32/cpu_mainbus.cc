// The cpu device on mainbus.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/cpu_identify.h"

// SWI-bug events of the ARM700; never counted on this core.
static struct evcnt arm700bugcount;

// Works on the one static CPU record and the one static event counter, so it suits a single cpu
// instance.
void
cpu_attach(device_t dv)
{
	struct cpu_info *ci = &cpu_info_store;

	ci->ci_dev = dv;
	evcnt_attach_dynamic(&arm700bugcount, EVCNT_TYPE_MISC, nullptr, device_xname(dv),
	    "arm700swibug");
	cpu_identify(device_xname(dv), ci);
}

static int
cpu_mainbus_match(device_t parent, cfdata_t cf, void *aux)
{
	// Accepts unconditionally: parent, cf and aux are not examined.
	return 1;
}

static void
cpu_mainbus_attach(device_t parent, device_t self, void *aux)
{
	cpu_attach(self);
}

// The instance size is a bare struct device because the driver keeps no private state; its data
// goes into cpu_info_store.
struct cfattach cpu_mainbus_ca = {
	"cpu_mainbus", {nullptr, nullptr}, sizeof(struct device), 0, cpu_mainbus_match,
	cpu_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
