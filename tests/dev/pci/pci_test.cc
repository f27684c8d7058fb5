// The chipset vocabulary, enumeration and register windows on trees of
// model functions behind the test host bridge.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/reboot.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

} // namespace

KTEST(pci, quirk_lookup_matches_vendor_and_product)
{
	const struct pci_quirkdata *q = pci_lookup_quirkdata(0x8086, 0x122e);
	KT_ASSERT(q != nullptr);
	KT_EXPECT_EQ(q->quirks, PCI_QUIRK_MULTIFUNCTION);
	KT_EXPECT(pci_lookup_quirkdata(0x8087, 0x122e) == nullptr);
	KT_EXPECT(pci_lookup_quirkdata(0x1002, 0x122e) == nullptr);
	// Only the low 16 bits of each argument count.
	KT_EXPECT(pci_lookup_quirkdata(0x18086, 0x7122e) == q);
	q = pci_lookup_quirkdata(0x10de, 0x02a5);
	KT_ASSERT(q != nullptr);
	KT_EXPECT_EQ(q->quirks, PCI_QUIRK_SKIP_FUNC(1) | PCI_QUIRK_SKIP_FUNC(2));
}

KTEST(pci, devorder_follows_bus_maxdevs)
{
	static const struct {
		int maxdevs, asked, n;
	} cases[] = {{32, 32, 32}, {4, 32, 4}, {32, 8, 8}};
	for (const auto &c : cases) {
		tpci_maxdevs = c.maxdevs;
		uint8_t devs[32];
		memset(devs, 0xee, sizeof(devs));
		KT_EXPECT_EQ(pci_bus_devorder(&tpci_chipset, 0, devs, c.asked), c.n);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(devs[i], i);
		if (c.n < 32)
			KT_EXPECT_EQ(devs[c.n], 0xee);
	}
	tpci_maxdevs = 32;
	pci_chipset_tag_t out = nullptr;
	KT_EXPECT_EQ(pci_chipset_tag_create(&tpci_chipset, 0, nullptr, nullptr, &out), EOPNOTSUPP);
}

// A function behind bridges gets its pin swizzled by the sum above it.
KTEST(pci, attach_record_swizzles_the_pin_behind_a_bridge)
{
	pci_env_boot();
	static const struct {
		uint8_t pin;
		u_long swiz;
		uint8_t want;
	} cases[] = {{2, 3, 1}, {0, 3, 0}, {1, 0, 1}, {4, 1, 1}, {3, 6, 1}};
	for (const auto &c : cases) {
		static struct pci_softc sc;
		memset(&sc, 0, sizeof(sc));
		static pci_tag bt = 0x1234;
		sc.pc = &tpci_chipset;
		sc.bus = 0;
		sc.bridgetag = &bt;
		sc.intrswiz = c.swiz;
		sc.intrtag = 0x4242;
		const int h = tpci_dev(0, 0, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_poke(h, PCI_INTERRUPT_REG, (pcireg_t)c.pin << 8 | 0x0b);
		struct pci_attach_record pa;
		auto any = [](const struct pci_attach_record *) { return 1; };
		KT_ASSERT_EQ(pci_probe_device(&sc, tpci_tag(0, 0, 0), any, &pa), 1);
		KT_EXPECT_EQ(pa.intrswiz, c.swiz);
		KT_EXPECT_EQ(pa.intrpin, c.want);
		KT_EXPECT_EQ(pa.rawintrpin, c.pin);
		KT_EXPECT_EQ(pa.intrline, 0x0b);
		KT_EXPECT_EQ(pa.intrtag, 0x4242u);
	}
}

namespace {

void
build(int tree)
{
	switch (tree) {
	case 0:	// no spaces: one function that must not be probed
	case 7:	// every flag: one function
		(void)tpci_dev(0, 3, 0, ID(0x1234, 0x0001), 0xff000000);
		break;
	case 1:	// vendor 0 at function 0 hides its other functions
		(void)tpci_dev(0, 1, 0, ID(0x0000, 0x0001), 0xff000000, 0x80);
		(void)tpci_dev(0, 1, 1, ID(0x1234, 0x0002), 0xff000000);
		(void)tpci_dev(0, 3, 0, ID(0x1234, 0x0003), 0xff000000);
		break;
	case 2:	// header type 0x7f is skipped
		(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000, 0x7f);
		(void)tpci_dev(0, 3, 0, ID(0x1234, 0x0003), 0xff000000);
		break;
	case 3:	// 0x80: a multifunction type-0 device
		(void)tpci_dev(0, 2, 0, ID(0x1234, 0x0001), 0xff000000, 0x80);
		(void)tpci_dev(0, 2, 5, ID(0x1234, 0x0002), 0xff000000);
		break;
	case 4:	// without the multifunction bit only function 0 is probed
		(void)tpci_dev(0, 2, 0, ID(0x1234, 0x0001), 0xff000000, 0x00);
		(void)tpci_dev(0, 2, 1, ID(0x1234, 0x0002), 0xff000000);
		break;
	case 5:	// the PIIX: every function although the bit is clear
		(void)tpci_dev(0, 1, 0, ID(0x8086, 0x122e), 0x06010000, 0x00);
		(void)tpci_dev(0, 1, 1, ID(0x8086, 0x1230), 0x01018000);
		break;
	case 6:	// functions 1 and 2 of the nForce bridge are never probed
		(void)tpci_dev(0, 1, 0, ID(0x10de, 0x02a5), 0x06000000, 0x80);
		(void)tpci_dev(0, 1, 1, ID(0x10de, 0x0001), 0xff000000);
		(void)tpci_dev(0, 1, 2, ID(0x10de, 0x0002), 0xff000000);
		(void)tpci_dev(0, 1, 3, ID(0x10de, 0x0003), 0xff000000);
		break;
	}
}

} // namespace

// One table of model trees through the bus's attach: what attached, and
// the console's words.
KTEST(pci, enumeration_over_model_trees)
{
	static const struct {
		int tree;
		int flags;
		const char *attached;
		const char *console;
	} cases[] = {
	    {0, 0, "", "pci0: no spaces enabled!\n"},
	    {1, PCI_ATTACH_MEM, "+0:3:0 ", " dev 3 function 0"},
	    {2, PCI_ATTACH_MEM, "+0:3:0 ", " dev 3 function 0"},
	    {3, PCI_ATTACH_MEM, "+0:2:0 +0:2:5 ", " dev 2 function 5"},
	    {4, PCI_ATTACH_MEM, "+0:2:0 ", " dev 2 function 0"},
	    {5, PCI_ATTACH_MEM, "+0:1:0 +0:1:1 ", " dev 1 function 1"},
	    {6, PCI_ATTACH_MEM, "+0:1:0 +0:1:3 ", " dev 1 function 3"},
	    {7, PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT |
		    PCI_ATTACH_WRINV,
		"+0:3:0 ", ": i/o space, memory space enabled, rd/line, rd/mult, wr/inv ok\n"},
	};
	pci_env_boot(AB_VERBOSE);
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		build(c.tree);
		tfn_log[0] = '\0';
		pci_env_console_reset();
		const int64_t cycles = hw_test_hook("pci.cycles", 0);
		device_t bus = pci_env_attach(c.flags);
		KT_ASSERT(bus != nullptr);
		KT_EXPECT_STREQ(tfn_log, c.attached);
		KT_EXPECT(pci_env_console_has(c.console));
		if (c.flags == 0)
			KT_EXPECT_EQ(hw_test_hook("pci.cycles", 0), cycles);
	}
}

// A function whose last base address register claims to be 64-bit has no
// register for the upper half: the bus records the windows before it and
// attaches the function rather than ask for a pair past the registers.
KTEST(pci, a_64_bit_claim_in_the_last_register_ends_the_window_walk)
{
	pci_env_boot();
	(void)hw_test_hook("pci.reset", 0);
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(h, 0x10, TPCI_BAR_MEM32, 12);
	tpci_bar(h, 0x24, TPCI_BAR_MEM64, 20);
	tpci_poke(h, 0x10, 0x00100000);
	tfn_log[0] = '\0';
	device_t bus = pci_env_attach(PCI_ATTACH_MEM);
	KT_ASSERT(bus != nullptr);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 ");
	const struct pci_softc *sc = (const struct pci_softc *)device_private(bus);
	const struct pci_child *c = &sc->children[1 * 8 + 0];
	KT_EXPECT_EQ(c->c_windows[0].size, 0x1000);
	KT_EXPECT_EQ(c->c_windows[0].offset, 0x00100000);
	KT_EXPECT_EQ(c->c_windows[1].size, 0);
}

// One register earlier the pair fits, and is the second window.
KTEST(pci, a_64_bit_pair_in_the_last_two_registers_is_a_window)
{
	pci_env_boot();
	(void)hw_test_hook("pci.reset", 0);
	const int g = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(g, 0x10, TPCI_BAR_MEM32, 12);
	tpci_bar(g, 0x20, TPCI_BAR_MEM64, 20);
	tpci_poke(g, 0x10, 0x00100000);
	tpci_poke(g, 0x20, 0x00200004);
	device_t bus = pci_env_attach(PCI_ATTACH_MEM);
	KT_ASSERT(bus != nullptr);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 ");
	const struct pci_softc *sc = (const struct pci_softc *)device_private(bus);
	const struct pci_child *c = &sc->children[1 * 8 + 0];
	KT_EXPECT_EQ(c->c_windows[0].size, 0x1000);
	KT_EXPECT_EQ(c->c_windows[1].size, 0x100000);
	KT_EXPECT_EQ(c->c_windows[1].offset, 0x00200000);
	KT_EXPECT_EQ(c->c_windows[2].size, 0);
}

KTEST(pci, rescan_attaches_nothing_new)
{
	pci_env_boot();
	(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000, 0x80);
	(void)tpci_dev(0, 1, 1, ID(0x1234, 0x0002), 0xff000000);
	device_t bus = pci_env_attach(PCI_ATTACH_MEM);
	KT_ASSERT(bus != nullptr);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:1:1 ");
	static const int any[2] = {-1, -1};
	KT_EXPECT_EQ(pcirescan(bus, "pci", any), 0);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:1:1 ");
	// A function that appears later is attached by the next rescan alone.
	(void)tpci_dev(0, 4, 0, ID(0x1234, 0x0003), 0xff000000);
	KT_EXPECT_EQ(pcirescan(bus, "pci", any), 0);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:1:1 +0:4:0 ");
}

KTEST(pci, power_state_changes_wait_and_refuse)
{
	pci_env_boot();
	static const struct {
		bool d1, d2;
		int from, to;
		int error;
		int waited;	// microseconds, -1 for none
		const char *said;
	} cases[] = {
	    {true, true, 3, 0, 0, 10000, nullptr},
	    {true, true, 0, 2, 0, 200, nullptr},
	    {true, true, 0, 3, 0, 10000, nullptr},
	    {true, true, 0, 1, 0, -1, nullptr},
	    {false, true, 0, 1, EOPNOTSUPP, -1, "D1 not supported\n"},
	    {true, false, 0, 2, EOPNOTSUPP, -1, "D2 not supported\n"},
	    {true, true, 2, 1, EINVAL, -1, "invalid transition from 2 to D1\n"},
	    {true, true, 3, 2, EINVAL, -1, "invalid transition from 3 to D2\n"},
	    {true, true, 1, 1, 0, -1, nullptr},
	};
	int dev = 0;
	for (const auto &c : cases) {
		const int h = tpci_dev(0, dev, 0, ID(0x1234, 0x0001), 0xff000000);
		const int off = tpci_pm(h, c.d1, c.d2);
		tpci_poke(h, off + 4, (uint32_t)c.from);
		const pci_tag tag = tpci_tag(0, dev, 0);
		dev++;
		tpci_ndelays = 0;
		pci_env_console_reset();
		const int64_t writes = tpci_writes(h);
		const uint64_t t0 = hw_clock_ns();
		KT_EXPECT_EQ(pci_set_powerstate(&tpci_chipset, tag, c.to), c.error);
		// The settle time passes on the board's clock.
		KT_EXPECT_GE(hw_clock_ns() - t0, (uint64_t)(c.waited < 0 ? 0 : c.waited) * 1000);
		int state = -1;
		KT_EXPECT_EQ(pci_get_powerstate(&tpci_chipset, tag, &state), 0);
		KT_EXPECT_EQ(state, c.error == 0 ? c.to : c.from);
		if (c.waited < 0) {
			KT_EXPECT_EQ(tpci_ndelays, 0);
		} else {
			KT_EXPECT_EQ(tpci_ndelays, 1);
			KT_EXPECT_EQ(tpci_delays[0], (unsigned)c.waited);
		}
		if (c.said != nullptr) {
			KT_EXPECT_STREQ(pci_env_console(), c.said);
			KT_EXPECT_EQ(tpci_writes(h), writes);
		}
	}
	// Without the capability.
	(void)tpci_dev(0, 20 - 5, 0, ID(0x1234, 0x0001), 0xff000000);
	int state;
	KT_EXPECT_EQ(pci_get_powerstate(&tpci_chipset, tpci_tag(0, 15, 0), &state), EOPNOTSUPP);
	pci_env_console_reset();
	KT_EXPECT_EQ(pci_set_powerstate(&tpci_chipset, tpci_tag(0, 15, 0), 0), EOPNOTSUPP);
	KT_EXPECT_STREQ(pci_env_console(), "pci_set_powerstate not supported\n");
	// A capability in the last dword: its control word would lie past
	// the configuration space, so there is none.
	const int h = tpci_dev(0, 14, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(h, PCI_COMMAND_STATUS_REG, tpci_peek(h, PCI_COMMAND_STATUS_REG) |
	    PCI_STATUS_CAPLIST_SUPPORT);
	tpci_poke(h, PCI_CAPLISTPTR_REG, 0xfc);
	tpci_poke(h, 0xfc, PCI_CAP_PWRMGMT);
	tpci_bad_offsets = 0;
	KT_EXPECT(pci_get_capability(&tpci_chipset, tpci_tag(0, 14, 0), PCI_CAP_PWRMGMT, nullptr,
	    nullptr));
	KT_EXPECT_EQ(pci_get_powerstate(&tpci_chipset, tpci_tag(0, 14, 0), &state), EOPNOTSUPP);
	KT_EXPECT_EQ(pci_set_powerstate(&tpci_chipset, tpci_tag(0, 14, 0), 0), EOPNOTSUPP);
	KT_EXPECT_EQ(tpci_bad_offsets, 0);
}

// Lists that point into the header, off the dword grid or back into
// themselves end as broken; found entries give offset and dword.
KTEST(pci, capability_search_ends_on_every_list)
{
	pci_env_boot();
	static const struct {
		int head;		// 0: a list built by the model
		int self_loop;
		int found;
		const char *said;
	} cases[] = {
	    {0x3c, 0, 0, "Skipping broken PCI header on 0:%d:0\n"},
	    {0x41, 0, 0, "Skipping broken PCI header on 0:%d:0\n"},
	    {0, 1, 0, "Skipping broken PCI header on 0:%d:0\n"},
	    {0, 0, 1, ""},
	};
	int dev = 0;
	for (const auto &c : cases) {
		const int h = tpci_dev(0, dev, 0, ID(0x1234, 0x0001), 0xff000000);
		const int vpd = tpci_cap(h, 0x09, 1, 0);
		const int msi = tpci_cap(h, 0x05, 3, 0x0086);
		if (c.head != 0)
			tpci_poke(h, PCI_CAPLISTPTR_REG, (uint32_t)c.head);
		if (c.self_loop)
			tpci_poke(h, msi, tpci_peek(h, msi) | (uint32_t)vpd << 8);
		int off = -1;
		pcireg_t val = 0;
		pci_env_console_reset();
		// Search an id the list lacks so that the whole list is walked.
		const int want = c.found ? PCI_CAP_MSI : PCI_CAP_PCIEXPRESS;
		KT_EXPECT_EQ(pci_get_capability(&tpci_chipset, tpci_tag(0, dev, 0), want, &off, &val),
		    c.found);
		char said[64];
		snprintf(said, sizeof(said), c.said, dev);
		KT_EXPECT_STREQ(pci_env_console(), said);
		if (c.found) {
			KT_EXPECT_EQ(off, msi);
			KT_EXPECT_EQ(val, tpci_peek(h, msi));
		}
		dev++;
	}
	// Without the status bit there is no list at all.
	const int h = tpci_dev(0, 9, 0, ID(0x1234, 0x0001), 0xff000000);
	(void)tpci_cap(h, 0x05, 3, 0);
	tpci_poke(h, PCI_COMMAND_STATUS_REG, 0);
	KT_EXPECT_EQ(pci_get_capability(&tpci_chipset, tpci_tag(0, 9, 0), PCI_CAP_MSI, nullptr,
			 nullptr), 0);
}

// With the dump switch on, each attach line carries the whole header and
// the record's summary.
KTEST(pci, config_dump_follows_each_attach_line)
{
	pci_env_boot();
	(void)tpci_dev(0, 1, 0, ID(0x8086, 0x122e), 0x06010002);
	pci_config_dump = 1;
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	pci_config_dump = 0;
	KT_EXPECT(pci_env_console_has(" dev 1 function 0: PCI configuration registers:\n"));
	KT_EXPECT(pci_env_console_has(
	    "Intel 82371FB (PIIX) PCI-ISA Bridge (bridge ISA, revision 0x02) at ? dev 1 "
	    "function 0 (intrswiz 0, intrpin 0, i/o off, mem on, quirks multifn)"));
}

// Detaching a driver puts the function back as it was found: its power
// state and its header.
KTEST(pci, a_detached_child_gets_its_power_state_and_header_back)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int pm = tpci_pm(h, true, true);
	tpci_poke(h, PCI_INTERRUPT_REG, 0x0000010a);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	device_t child = device_lookup(&tfn_cd, 0);
	KT_ASSERT(child != nullptr);
	KT_EXPECT_EQ(pci_set_powerstate(&tpci_chipset, tpci_tag(0, 1, 0), PCI_PWR_D3), 0);
	tpci_write(tpci_tag(0, 1, 0), PCI_INTERRUPT_REG, 0x0000010c);
	KT_EXPECT_EQ(config_detach(child, 0), 0);
	KT_EXPECT_EQ(tpci_peek(h, pm + 4) & 3, 0u);
	KT_EXPECT_EQ(tpci_peek(h, PCI_INTERRUPT_REG) & 0xff, 0x0au);
	// The function is free again: a rescan attaches it anew.
	static const int any[2] = {-1, -1};
	KT_EXPECT_EQ(pcirescan(device_lookup(&pci_cd, 0), "pci", any), 0);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:1:0 ");
}

// The bus's power hooks: a child with power management goes to D3 with
// its decoders off and comes back with its header; a display stays on.
KTEST(pci, children_suspend_to_d3_and_resume_with_their_header)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int pm = tpci_pm(h, false, false);
	tpci_poke(h, PCI_COMMAND_STATUS_REG,
	    tpci_peek(h, PCI_COMMAND_STATUS_REG) | PCI_COMMAND_MEM_ENABLE | PCI_COMMAND_MASTER_ENABLE);
	const int disp = tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0x03000000);
	const int dpm = tpci_pm(disp, false, false);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	device_t a = device_lookup(&tfn_cd, 0), d = device_lookup(&tfn_cd, 1);
	KT_ASSERT(a != nullptr && d != nullptr);
	KT_EXPECT(pmf_device_suspend(a, PMF_Q_NONE));
	KT_EXPECT_EQ(tpci_peek(h, pm + 4) & 3, 3u);
	KT_EXPECT_EQ(tpci_peek(h, PCI_COMMAND_STATUS_REG) & 7, 0u);
	KT_EXPECT(pmf_device_resume(a, PMF_Q_NONE));
	KT_EXPECT_EQ(tpci_peek(h, pm + 4) & 3, 0u);
	KT_EXPECT_EQ(tpci_peek(h, PCI_COMMAND_STATUS_REG) & 7, 6u);
	KT_EXPECT(pmf_device_suspend(d, PMF_Q_NONE));
	KT_EXPECT_EQ(tpci_peek(disp, dpm + 4) & 3, 0u);
	KT_EXPECT(pmf_device_resume(d, PMF_Q_NONE));
}

KTEST(pci, vital_product_data_through_the_flag_handshake)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	(void)hw_test_hook("pci.vpd", (int64_t)h << 48 | 4);
	const pci_tag tag = tpci_tag(0, 1, 0);
	pcireg_t data[3] = {};
	KT_EXPECT_EQ(pci_vpd_read(&tpci_chipset, tag, 4, 3, data), 0);
	KT_EXPECT_EQ(data[0], 0x02020202u);
	KT_EXPECT_EQ(data[2], 0x04040404u);
	const pcireg_t out[2] = {0xcafe0001, 0xcafe0002};
	KT_EXPECT_EQ(pci_vpd_write(&tpci_chipset, tag, 0, 2, out), 0);
	KT_EXPECT_EQ(hw_test_hook("pci.vpd_word", (int64_t)h << 48 | 1), 0xcafe0002);
	// Without the capability.
	(void)tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0xff000000);
	KT_EXPECT_EQ(pci_vpd_read(&tpci_chipset, tpci_tag(0, 2, 0), 0, 1, data), 1);
}

KTEST(pci, activate_wakes_a_function_or_says_why_not)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int pm = tpci_pm(h, true, true);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	device_t dev = device_lookup(&tfn_cd, 0);
	const pci_tag tag = tpci_tag(0, 1, 0);
	KT_EXPECT_EQ(pci_activate(&tpci_chipset, tag, dev, nullptr), 0);	// D0 already
	tpci_poke(h, pm + 4, 3);
	pci_env_console_reset();
	KT_EXPECT_EQ(pci_activate(&tpci_chipset, tag, dev, nullptr), EOPNOTSUPP);
	KT_EXPECT_STREQ(pci_env_console(), "tfn0: unable to wake up from power state D3\n");
	pci_env_console_reset();
	KT_EXPECT_EQ(pci_activate(&tpci_chipset, tag, dev, pci_activate_null), 0);
	KT_EXPECT_STREQ(pci_env_console(), "tfn0: waking up from power state D3\n");
	KT_EXPECT_EQ(tpci_peek(h, pm + 4) & 3, 0u);
	// No capability: the state cannot be asked.
	(void)tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0xff000000);
	KT_EXPECT_EQ(pci_activate(&tpci_chipset, tpci_tag(0, 2, 0), dev, nullptr), EOPNOTSUPP);
}

namespace {

int
is_second(const struct pci_attach_record *pa)
{
	return pa->id == ID(0x1234, 0x0002);
}

} // namespace

KTEST(pci, find_device_searches_every_attached_bus)
{
	pci_env_boot();
	(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	(void)tpci_dev(br, 5, 0, ID(0x1234, 0x0002), 0xff000000);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true) != nullptr);
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	KT_EXPECT_EQ(pci_find_device(&pa, is_second), 1);
	KT_EXPECT_EQ(pa.bus, 1u);
	KT_EXPECT_EQ(pa.device, 5u);
	auto none = [](const struct pci_attach_record *) { return 0; };
	KT_EXPECT_EQ(pci_find_device(&pa, none), 0);
}

// A VPD request is polled 20 times, reads 4 us apart and writes 1 us:
// answered on the 20th poll it is taken, one later or never it fails the
// call.
KTEST(pci, vital_product_data_waits_twenty_polls_for_its_flag)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	(void)hw_test_hook("pci.vpd", (int64_t)h << 48 | 4);
	const pci_tag tag = tpci_tag(0, 1, 0);
	static const struct {
		int polls, result;
	} cases[] = {{0, 0}, {19, 0}, {20, 1}, {21, 1}, {1000, 1}};
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.vpd_polls", (int64_t)h << 48 | c.polls);
		pcireg_t data[2] = {};
		tpci_ndelays = 0;
		KT_EXPECT_EQ(pci_vpd_read(&tpci_chipset, tag, 8, 1, data), c.result);
		if (c.result == 0)
			KT_EXPECT_EQ(data[0], 0x03030303u);
		KT_EXPECT_EQ(tpci_ndelays, c.polls < 15 ? c.polls + 1 : 16);
		for (int i = 0; i < tpci_ndelays; i++)
			KT_EXPECT_EQ(tpci_delays[i], 4u);
		const pcireg_t out = 0xbeef0000u + (pcireg_t)c.polls;
		tpci_ndelays = 0;
		KT_EXPECT_EQ(pci_vpd_write(&tpci_chipset, tag, 12, 1, &out), c.result);
		KT_EXPECT_EQ(tpci_ndelays, c.polls < 15 ? c.polls + 1 : 16);
		for (int i = 0; i < tpci_ndelays; i++)
			KT_EXPECT_EQ(tpci_delays[i], 1u);
		KT_EXPECT_EQ(hw_test_hook("pci.vpd_word", (int64_t)h << 48 | 3), out);
	}
}

// A bus is matched by its number's locator, and only below 256.
KTEST(pci, a_bus_matches_by_its_locator_and_below_256)
{
	static const struct {
		int loc, bus, want;
	} cases[] = {
		{-1, 0, 1}, {-1, 255, 1}, {-1, 256, 0}, {3, 3, 1}, {3, 4, 0}, {256, 256, 0},
	};
	for (const auto &c : cases) {
		// The bus locator is the first; what follows it is not the bus's.
		int locs[2] = {c.loc, 77};
		struct cfdata cf;
		memset(&cf, 0, sizeof(cf));
		cf.cf_loc = locs;
		struct pcibus_attach_record pba;
		memset(&pba, 0, sizeof(pba));
		pba.bus = c.bus;
		KT_EXPECT_EQ(pci_ca.ca_match(nullptr, &cf, &pba), c.want);
	}
}

// The quirks table at enumeration: the PIIX's ISA bridge has more functions
// than its header says, the Xbox host bridge's functions 1 and 2 are not
// there to probe; the dump's summary names every quirk, or none.
KTEST(pci, quirks_decide_which_functions_are_probed)
{
	pci_env_boot();
	for (int f = 0; f < 4; f++)
		(void)tpci_dev(0, 1, f, ID(0x10de, 0x02a5), 0x06000000, f == 0 ? 0x80 : 0);
	(void)tpci_dev(0, 2, 0, ID(0x8086, 0x122e), 0x06010000);
	(void)tpci_dev(0, 2, 2, ID(0x1234, 0x0022), 0xff000000);
	// Another vendor's single-function header: function 1 is not looked at.
	(void)tpci_dev(0, 3, 0, ID(0x1234, 0x0030), 0xff000000);
	(void)tpci_dev(0, 3, 1, ID(0x1234, 0x0031), 0xff000000);
	// A header type no function has on function 0: the whole device is
	// passed over, its other functions too.
	(void)tpci_dev(0, 5, 0, ID(0x1234, 0x0050), 0xff000000, 0x83);
	(void)tpci_dev(0, 5, 1, ID(0x1234, 0x0051), 0xff000000);
	pci_config_dump = 1;
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	pci_config_dump = 0;
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:1:3 +0:2:0 +0:2:2 +0:3:0 ");
	KT_EXPECT(pci_env_console_has(" dev 1 function 0 (intrswiz 0, intrpin 0, i/o off, mem on, "
	    "quirks skipfunc1,skipfunc2)"));
	KT_EXPECT(pci_env_console_has(" dev 3 function 0 (intrswiz 0, intrpin 0, i/o off, mem on, "
	    "no quirks)"));
	char buf[64];
	pci_quirks_snprint(buf, sizeof(buf), PCI_QUIRK_MULTIFUNCTION | PCI_QUIRK_SKIP_FUNC(0) |
	    PCI_QUIRK_SKIP_FUNC(7));
	KT_EXPECT_STREQ(buf, "multifn,skipfunc0,skipfunc7");
	pci_quirks_snprint(buf, sizeof(buf), 0);
	KT_EXPECT_STREQ(buf, "");
}

// At shutdown a child's bus mastering goes back to what it was when the
// child attached, its other command bits left as the driver set them.
KTEST(pci, shutdown_puts_back_the_bus_mastering_found_at_attach)
{
	static const struct {
		uint32_t at_attach, before_shutdown, after;
	} cases[] = {
		{0, PCI_COMMAND_MASTER_ENABLE | PCI_COMMAND_MEM_ENABLE, PCI_COMMAND_MEM_ENABLE},
		{PCI_COMMAND_MASTER_ENABLE, PCI_COMMAND_IO_ENABLE,
		    PCI_COMMAND_MASTER_ENABLE | PCI_COMMAND_IO_ENABLE},
		{PCI_COMMAND_MASTER_ENABLE, PCI_COMMAND_MASTER_ENABLE, PCI_COMMAND_MASTER_ENABLE},
	};
	pci_env_boot();
	int unit = 0;
	for (const auto &c : cases) {
		const int h = tpci_dev(0, 1 + unit, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_poke(h, PCI_COMMAND_STATUS_REG, c.at_attach);
		KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
		device_t child = device_lookup(&tfn_cd, unit++);
		KT_ASSERT(child != nullptr);
		tpci_poke(h, PCI_COMMAND_STATUS_REG, c.before_shutdown);
		KT_ASSERT(child->dv_bus_shutdown != nullptr);
		KT_EXPECT(child->dv_bus_shutdown(child, 0));
		KT_EXPECT_EQ(tpci_peek(h, PCI_COMMAND_STATUS_REG) & 7, c.after);
		(void)hw_test_hook("pci.reset", 0);
	}
}

// Detaching the bus detaches its children, each given back its header.
KTEST(pci, a_detached_bus_detaches_its_children_and_frees_their_records)
{
	pci_env_boot();
	const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(a, PCI_INTERRUPT_REG, 0x0000010a);
	(void)tpci_pm(a, false, false);
	(void)tpci_dev(0, 4, 0, ID(0x1234, 0x0002), 0xff000000);
	device_t bus = pci_env_attach(PCI_ATTACH_MEM);
	KT_ASSERT(bus != nullptr);
	KT_EXPECT_STREQ(tfn_log, "+0:1:0 +0:4:0 ");
	tpci_write(tpci_tag(0, 1, 0), PCI_INTERRUPT_REG, 0x0000010c);
	KT_EXPECT_EQ(config_detach(bus, 0), 0);
	KT_EXPECT(device_lookup(&tfn_cd, 0) == nullptr);
	KT_EXPECT(device_lookup(&tfn_cd, 1) == nullptr);
	KT_EXPECT_EQ(tpci_peek(a, PCI_INTERRUPT_REG) & 0xff, 0x0au);
}
