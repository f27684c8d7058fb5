// The board's device hook: "ohci" gets its ports' ganged-power
// properties, true, and no others; any other device is left alone.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "tests/runner/ktest.h"
#include "tests/common/lib/libprop/prop_fixture.h"

// The hook reads the device through these only; the dictionary is real.
prop_dictionary_t
device_properties(device_t dev)
{
	return dev->dv_properties;
}

bool
device_is_a(device_t dev, const char *dname)
{
	return strcmp(dev->dv_cfdriver->cd_name, dname) == 0;
}

const char *
device_xname(device_t dev)
{
	return dev->dv_xname;
}

namespace {

struct cfdriver ohci_cd = {}, ehci_cd = {};
struct device dev;

prop_dictionary_t
registered(struct cfdriver *cd, const char *xname)
{
	prop_fixture_boot();
	prop_fixture_init();
	dev = {};
	dev.dv_cfdriver = cd;
	strlcpy(dev.dv_xname, xname, sizeof(dev.dv_xname));
	dev.dv_properties = prop_dictionary_create();
	vozavez_device_register(&dev, nullptr);
	return dev.dv_properties;
}

} // namespace

KTEST(vozavez_devreg, ohci_gets_the_three_ganged_power_properties)
{
	ohci_cd.cd_name = "ohci";
	prop_dictionary_t d = registered(&ohci_cd, "ohci0");
	static const char *const keys[] = {"Ganged-power-mask-on-port1",
	    "Ganged-power-mask-on-port2", "Ganged-power-mask-on-port3"};
	for (const char *key : keys) {
		bool v = false;
		KT_EXPECT(prop_dictionary_get_bool(d, key, &v));
		KT_EXPECT(v);
	}
	KT_EXPECT_EQ(prop_dictionary_count(d), 3u);
}

KTEST(vozavez_devreg, another_device_gets_none)
{
	ehci_cd.cd_name = "ehci";
	KT_EXPECT_EQ(prop_dictionary_count(registered(&ehci_cd, "ehci0")), 0u);
}
