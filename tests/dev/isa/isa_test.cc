// The ISA bus's search of the configuration table and its printing of what
// a device claimed, over stand-ins for autoconfiguration and the device
// properties.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/isa/isavar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// port, size, iomem, iosiz, irq, drq, drq2
int cf_locs[][ISACF_NLOCS] = {
	{0x3F8, 0, -1, 0, 6, -1, -1},
	{0x1F0, 0, -1, 0, 2, -1, -1},
	{-1, 0, 0xD0000, 0x1000, -1, 3, -1},
};
struct cfdata cfs[] = {
	{"com", "com_isa", 0, FSTATE_NOTFOUND, cf_locs[0], 0, nullptr},
	{"wdc", "wdc_isa", 0, FSTATE_NOTFOUND, cf_locs[1], 0, nullptr},
	{"tdev", "tdev", 0, FSTATE_STARRED, cf_locs[2], 0, nullptr},
};

struct offer {
	const char *name;
	int port, irq, iomem, drq;
};
struct offer matched[8], attached[8];
int nmatched, nattached;
int star_matches;	// how many more times the wildcard entry matches
bool no_legacy;
bool no_legacy_given;
const char *asked_key;

struct isa_softc softc;
struct device busdev;

} // namespace

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

prop_dictionary_t
device_properties(device_t)
{
	return nullptr;
}

bool
prop_dictionary_get_bool(prop_dictionary_t, const char *key, bool *v)
{
	asked_key = key;
	if (!no_legacy_given)
		return false;
	*v = no_legacy;
	return true;
}

cfdata_t
config_search_loc(cfsubmatch_t fn, device_t parent, const char *, const int *locs, void *aux)
{
	for (struct cfdata &cf : cfs)
		(void)fn(parent, &cf, locs, aux);
	return nullptr;
}

int
config_match(device_t, cfdata_t cf, void *aux)
{
	const struct isa_attach_args *ia = (const struct isa_attach_args *)aux;
	if (nmatched < (int)__arraycount(matched))
		matched[nmatched++] = {cf->cf_name, ia->ia_io[0].ir_addr, ia->ia_irq[0].ir_irq,
		    ia->ia_iomem[0].ir_addr, ia->ia_drq[0].ir_drq};
	if (cf->cf_fstate == FSTATE_STARRED)
		return star_matches-- > 0 ? 1 : 0;
	return 1;
}

device_t
config_attach_loc(device_t, cfdata_t cf, const int *locs, void *, cfprint_t)
{
	if (nattached < (int)__arraycount(attached))
		attached[nattached++] = {cf->cf_name, locs[ISACF_PORT], locs[ISACF_IRQ],
		    locs[ISACF_IOMEM], locs[ISACF_DRQ]};
	return nullptr;
}

// What the bus reaches but these tests never take.
struct malloc_type M_DEVBUF[1];

void
kern_free(void *, struct malloc_type *)
{
}

void
aprint_error_dev(device_t, const char *, ...)
{
}

device_t
config_found_sm_loc(device_t, const char *, const int *, void *, cfprint_t, cfsubmatch_t)
{
	return nullptr;
}

int
config_detach_children(device_t, int)
{
	return 0;
}

bool
pmf_device_register1(device_t, bool (*)(device_t, const pmf_qual_t *),
    bool (*)(device_t, const pmf_qual_t *), bool (*)(device_t, int))
{
	return true;
}

void
pmf_device_deregister(device_t)
{
}

void
isa_attach_hook(device_t, device_t, struct isabus_attach_args *)
{
}

void
isa_detach_hook(isa_chipset_tag_t, device_t)
{
}

namespace {

const int defaults[ISACF_NLOCS] = {-1, 0, -1, 0, -1, -1, -1};

void
fresh_bus(void)
{
	nmatched = nattached = 0;
	star_matches = 0;
	no_legacy = no_legacy_given = false;
	asked_key = nullptr;
	softc = {};
	busdev = {};
	busdev.dv_private = &softc;
	strlcpy(busdev.dv_xname, "isa0", sizeof(busdev.dv_xname));
}

} // namespace

KTEST(isa_search, default_locators_offer_every_entry_with_irq_2_as_9)
{
	fresh_bus();
	star_matches = 1;
	KT_EXPECT_EQ(isarescan(&busdev, "isa", defaults), 0);
	KT_ASSERT_EQ(nattached, 3);
	KT_EXPECT_STREQ(attached[0].name, "com");
	KT_EXPECT_EQ(attached[0].port, 0x3F8);
	KT_EXPECT_EQ(attached[0].irq, 6);
	KT_EXPECT_STREQ(attached[1].name, "wdc");
	KT_EXPECT_EQ(attached[1].irq, 9);
	KT_EXPECT_STREQ(attached[2].name, "tdev");
	KT_EXPECT_EQ(attached[2].iomem, 0xD0000);
	KT_EXPECT_EQ(attached[2].drq, 3);
	// The wildcard is probed again after its success, and refuses.
	KT_EXPECT_EQ(nmatched, 4);
	KT_EXPECT_STREQ(matched[3].name, "tdev");
}

KTEST(isa_search, a_wildcard_entry_attaches_until_its_probe_refuses)
{
	fresh_bus();
	star_matches = 3;
	KT_EXPECT_EQ(isarescan(&busdev, "isa", defaults), 0);
	KT_EXPECT_EQ(nattached, 2 + 3);
	KT_EXPECT_EQ(nmatched, 2 + 4);
}

KTEST(isa_search, search_locators_keep_only_the_entries_that_agree)
{
	fresh_bus();
	int locs[ISACF_NLOCS] = {0x3F8, -1, -1, -1, -1, -1, -1};
	KT_EXPECT_EQ(isarescan(&busdev, "isa", locs), 0);
	KT_ASSERT_EQ(nattached, 1);
	KT_EXPECT_STREQ(attached[0].name, "com");
	// The wildcard gives no port, so a port in the search excludes it
	// before its probe runs.
	KT_EXPECT_EQ(nmatched, 1);
}

KTEST(isa_search, no_legacy_devices_offers_nothing)
{
	fresh_bus();
	star_matches = 1;
	no_legacy_given = no_legacy = true;
	const int saved = boothowto;
	boothowto |= AB_DEBUG;
	ktest_console_capture();
	KT_EXPECT_EQ(isarescan(&busdev, "isa", defaults), 0);
	boothowto = saved;
	KT_EXPECT_STREQ(asked_key, "no-legacy-devices");
	KT_EXPECT_EQ(nmatched, 0);
	KT_EXPECT_EQ(nattached, 0);
	KT_EXPECT_STREQ(ktest_console_captured(), "platform reports no legacy devices\n");

	// Given as false, the table is searched as without it.
	fresh_bus();
	star_matches = 1;
	no_legacy_given = true;
	KT_EXPECT_EQ(isarescan(&busdev, "isa", defaults), 0);
	KT_EXPECT_EQ(nattached, 3);
}

namespace {

struct print_case {
	const char *pnp;		// parent's name, or null when attached
	const char *pnpname;
	const char *compat;		// NUL-separated, double NUL at the end
	int nio;
	struct isa_io io[2];
	int niomem;
	struct isa_iomem iomem[1];
	int nirq;
	struct isa_irq irq[2];
	int ndrq;
	struct isa_drq drq[2];
	const char *want;
};

const struct print_case print_cases[] = {
	{nullptr, nullptr, nullptr, 1, {{0x3F8, 8}}, 0, {}, 1, {{6}}, 0, {},
	    " port 0x3f8-0x3ff irq 6"},
	{nullptr, nullptr, nullptr, 1, {{0x3F8, 1}}, 0, {}, 0, {}, 0, {}, " port 0x3f8"},
	{nullptr, nullptr, nullptr, 2, {{0x300, 0}, {0x310, 16}}, 1, {{0xD0000, 0x1000}}, 2,
	    {{-1}, {7}}, 2, {{-1}, {5}}, " port 0x310-0x31f iomem 0xd0000-0xd0fff irq 7 drq 5"},
	{nullptr, nullptr, nullptr, 2, {{0x1F0, 8}, {0x3F6, 1}}, 0, {}, 0, {}, 0, {},
	    " port 0x1f0-0x1f7,0x3f6"},
	{"isa0", "PNP0501", "PNP0500\0PNP0502\0", 1, {{0x2F8, 8}}, 0, {}, 1, {{5}}, 0, {},
	    "PNP0501 (PNP0500 PNP0502) at isa0 port 0x2f8-0x2ff irq 5"},
	{"isa0", "tdev", nullptr, 0, {}, 0, {}, 0, {}, 0, {}, "tdev at isa0"},
};

} // namespace

KTEST(isa_print, what_a_device_claimed_in_the_bus_s_words)
{
	for (const struct print_case &c : print_cases) {
		struct isa_attach_args ia;
		memset(&ia, 0, sizeof(ia));
		ia.ia_pnpname = c.pnpname;
		ia.ia_pnpcompatnames = c.compat;
		ia.ia_nio = c.nio;
		memcpy(ia.ia_io, c.io, sizeof(c.io));
		ia.ia_niomem = c.niomem;
		memcpy(ia.ia_iomem, c.iomem, sizeof(c.iomem));
		ia.ia_nirq = c.nirq;
		memcpy(ia.ia_irq, c.irq, sizeof(c.irq));
		ia.ia_ndrq = c.ndrq;
		memcpy(ia.ia_drq, c.drq, sizeof(c.drq));
		ktest_console_capture();
		KT_EXPECT_EQ(isaprint(&ia, c.pnp), UNCONF);
		KT_EXPECT_STREQ(ktest_console_captured(), c.want);
	}
}
