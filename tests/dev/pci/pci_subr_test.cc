// Descriptions from the class tables and the name module, and the
// configuration dump of model functions.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pci_verbose.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

// The vendor goes in the low half and the product in the high half, the layout of the first
// configuration dword, so ID(0x1191, 0x0006) is 0x00061191. Nothing is masked: a vendor wider than
// 16 bits would spill into the product.
constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

const char *
no_name(pcireg_t)
{
	// Null is a lookup hook's way of saying it has no name, and pci_devinfo then falls back to
	// printing the numbers.
	return nullptr;
}

// The dump's lines from the first one holding `from` up to, not including,
// the first later one holding `to`.
const char *
section(const char *from, const char *to)
{
	// The buffer is static, so a result is good only until the next call. Callers compare it at
	// once and must not hold two sections together.
	static char out[4096];
	const char *s = strstr(pci_env_console(), from);
	out[0] = '\0';
	// A missing start yields the empty string, so a test that wants text fails with a readable
	// difference instead of following a null pointer.
	if (s == nullptr)
		return out;
	// The search for the end starts past the whole of `from`, so an end text that also occurs
	// inside the opening line can't cut the section to nothing. With no end given, or none found,
	// the section runs to the end of the console.
	const char *e = to != nullptr ? strstr(s + strlen(from), to) : nullptr;
	size_t n = e != nullptr ? (size_t)(e - s) : strlen(s);
	// A longer section is cut to 4095 bytes, which leaves room for the terminator written below.
	if (n >= sizeof(out))
		n = sizeof(out) - 1;
	memcpy(out, s, n);
	out[n] = '\0';
	return out;
}

} // namespace

// These cases need neither the model nor a console, since pci_devinfo only formats numbers into
// the caller's buffer. They cover a product with a name, a vendor with a name but no such product,
// an unknown vendor, and class codes whose class or subclass is missing from the tables.
KTEST(pci_subr, devinfo_names_vendor_product_and_class)
{
	static const struct {
		// The class dword holds class, subclass, interface and revision from the top byte down:
		// 0x01018502 is class 0x01, subclass 0x01, interface 0x85, revision 0x02. An interface or
		// revision of zero is left out of the text, so 0x06010002 shows a revision only and
		// 0x0c030000 shows neither.
		pcireg_t id, class_;
		// With zero here the parenthesised class text is dropped altogether, as the third case
		// shows.
		int showclass;
		const char *want;
	} cases[] = {
	    {ID(0x1191, 0x0006), 0x01018502, 1,
		"Acard ATP860 UDMA IDE Controller (mass storage IDE, interface 0x85, revision 0x02)"},
	    {ID(0x8086, 0x122e), 0x06010002, 1,
		"Intel 82371FB (PIIX) PCI-ISA Bridge (bridge ISA, revision 0x02)"},
	    {ID(0x8086, 0x1234), 0x06010000, 0, "Intel product 0x1234"},
	    {ID(0x001c, 0x0001), 0x0c030000, 1,
		"Peak System Technik product 0x0001 (serial bus USB)"},
	    {ID(0xabcd, 0x0001), 0x12050000, 1,
		"unmatched vendor 0xabcd product 0x0001 (class 0x12, subclass 0x05)"},
	    {ID(0xabcd, 0x0001), 0x06550000, 1,
		"unmatched vendor 0xabcd product 0x0001 (bridge, subclass 0x55)"},
	    {ID(0xabcd, 0x0001), 0xff000000, 1,
		"unmatched vendor 0xabcd product 0x0001 (undefined, subclass 0x00)"},
	    {ID(0xabcd, 0x0001), 0x00010000, 1,
		"unmatched vendor 0xabcd product 0x0001 (prehistoric VGA)"},
	};
	for (const auto &c : cases) {
		char buf[256];
		pci_devinfo(c.id, c.class_, c.showclass, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.want);
	}
	// Nothing above starts the name module explicitly, so the flag shows that the lookups
	// themselves brought it in.
	KT_EXPECT_EQ(pciverbose_loaded, 1);
	// A short buffer holds what fits, ended.
	char small[12];
	// Twelve bytes hold eleven characters and the terminator, so the text breaks off inside
	// "ATP860".
	pci_devinfo(ID(0x1191, 0x0006), 0x01018502, 1, small, sizeof(small));
	KT_EXPECT_STREQ(small, "Acard ATP86");
}

KTEST(pci_subr, an_unknown_vendor_reads_unmatched_only_with_the_name_module)
{
	// The module's start and end swap the hooks and the prefix.
	KT_EXPECT_EQ(pciverbose_loaded, 0);
	// Command 0 starts the module and 1 stops it. The flag must read 0 on entry, whereas the test
	// above leaves it at 1, so this test can't follow that one in the same kernel state.
	KT_EXPECT_EQ(pciverbose_modcmd(0, nullptr), 0);
	char buf[256];
	pci_devinfo(ID(0xabcd, 0x0001), 0, 0, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "unmatched vendor 0xabcd product 0x0001");
	KT_EXPECT_EQ(pciverbose_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(pciverbose_loaded, 0);
	// A command that is neither start nor stop is refused with ENOTTY.
	KT_EXPECT_EQ(pciverbose_modcmd(7, nullptr), ENOTTY);
	// No module to be had: no names, no prefix.
	pci_findvendor = no_name;
	// Both hooks are replaced because vendor and product are looked up separately, and a default
	// hook left in place could bring the names back.
	pci_findproduct = no_name;
	pci_devinfo(ID(0xabcd, 0x0001), 0, 0, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "vendor 0xabcd product 0x0001");
	// This id reads "Intel 82371FB (PIIX) PCI-ISA Bridge" when the names are loaded. Bare numbers
	// here show that the names come through the hooks alone.
	pci_devinfo(ID(0x8086, 0x122e), 0, 0, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "vendor 0x8086 product 0x122e");
}

// The bus and the name module as module records: the name module needs the
// bus, and neither takes a command other than start and stop.
KTEST(pci_subr, the_bus_and_the_name_module_are_module_records)
{
	static const struct {
		const char *name;
		int class_;
		const char *required;
	} cases[] = {
	    {"pci", MODULE_CLASS_DRIVER, nullptr},
	    {"pciverbose", MODULE_CLASS_MISC, "pci"},
	};
	for (const auto &c : cases) {
		// Starting from null lets the assertion after the walk tell a module that was never
		// registered from one with wrong fields.
		const modinfo_t *found = nullptr;
		const modinfo_t *const *mip;
		__link_set_foreach(mip, modules) {
			// An entry or its name may be null, so both are checked before strcmp. The walk
			// doesn't stop at a match, so with duplicate names the last record would be the one
			// examined.
			if (*mip != nullptr && (*mip)->mi_name != nullptr &&
			    strcmp((*mip)->mi_name, c.name) == 0)
				found = *mip;
		}
		KT_ASSERT(found != nullptr);
		KT_EXPECT_EQ(found->mi_class, c.class_);
		// A record carries the version of the kernel it was built for, which has to equal the
		// running one.
		KT_EXPECT_EQ(found->mi_version, (int)__zorvex_version);
		if (c.required == nullptr)
			KT_EXPECT(found->mi_required == nullptr);
		else
			KT_EXPECT_STREQ(found->mi_required, c.required);
		KT_EXPECT_EQ(found->mi_modcmd(2, nullptr), ENOTTY);
		KT_EXPECT_EQ(found->mi_modcmd(MODULE_CMD_INIT, nullptr), 0);
		// The stop undoes the start just above it, and the flag check after the loop relies on
		// that pairing to read 0.
		KT_EXPECT_EQ(found->mi_modcmd(MODULE_CMD_FINI, nullptr), 0);
	}
	KT_EXPECT_EQ(pciverbose_loaded, 0);
}

KTEST(pci_subr, attach_lines_and_the_bus_print)
{
	pci_env_boot();
	struct pci_attach_record pa;
	// Only the id and class are filled in after the clearing, as the printing below needs no tag
	// or chipset.
	memset(&pa, 0, sizeof(pa));
	pa.id = ID(0x1191, 0x0006);
	pa.class_ = 0x01018502;
	// Without a given name the description is looked up and the revision is printed even though
	// the last argument is 0. With a name, as in the next two calls, that name replaces the lookup
	// and the last argument decides whether the revision follows.
	pci_aprint_devinfo_fancy(&pa, nullptr, nullptr, 0);
	pci_aprint_devinfo_fancy(&pa, nullptr, "ATP860", 1);
	pci_aprint_devinfo_fancy(&pa, nullptr, "ATP860", 0);
	struct pcibus_attach_record pba;
	memset(&pba, 0, sizeof(pba));
	pba.bus = 3;
	// Given a parent name, the function prints "pci at ppb0" before the bus number. With null it
	// prints just " bus 3". Neither call ends the line, so the two outputs run together in the
	// expected text.
	KT_EXPECT_EQ(pcibusprint(&pba, "ppb0"), UNCONF);
	KT_EXPECT_EQ(pcibusprint(&pba, nullptr), UNCONF);
	// The console isn't reset after the boot in this test, so the comparison also requires that
	// booting printed nothing.
	KT_EXPECT_STREQ(pci_env_console(),
	    ": Acard ATP860 UDMA IDE Controller (rev. 0x02)\n"
	    ": ATP860 (rev. 0x02)\n"
	    ": ATP860\n"
	    "pci at ppb0 bus 3 bus 3");
}

KTEST(pci_subr, dump_of_a_host_bridge_and_its_capabilities)
{
	pci_env_boot();
	// Class 0x06, subclass 0x00 makes this a host bridge, whose registers the dump reports without
	// probing their size. That is why the 1 MB register made below is expected as "not sized".
	const int h = tpci_dev(0, 0, 0, ID(0x8086, 0x122e), 0x06000001);
	tpci_bar(h, 0x10, TPCI_BAR_MEM32, 20);
	tpci_poke(h, 0x10, 0x80000000);
	// The last argument lands in the upper half of the capability's first dword. In 0x0622 the low
	// three bits are 2 for revision 1.1, bit 5 is device specific initialization, and bits 9 and
	// 10 are D1 and D2 support. Two dwords at 0x40 put the next capability at 0x48.
	const int pm = tpci_cap(h, PCI_CAP_PWRMGMT, 2, 0x0622);
	// In 0x0086 bit 0 is clear, so the capability is disabled; bits 1 to 3 hold 3, which is 2^3 =
	// 8 vectors; bits 4 to 6 hold 0, one vector enabled; and bit 7 announces 64-bit addresses.
	const int msi = tpci_cap(h, PCI_CAP_MSI, 4, 0x0086);
	(void)pm;
	(void)msi;
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 0, 0), nullptr);
	KT_EXPECT_STREQ(section("    Base address register at 0x10", "    Base address register at 0x14"),
	    "    Base address register at 0x10\n"
	    "      type: 32-bit nonprefetchable memory\n"
	    "      base: 0x80000000, not sized\n");
	// The end text starts with a newline, so it matches the blank line before the next heading and
	// the section keeps the newline of its own last line.
	KT_EXPECT_STREQ(section("  Capability register at 0x40", "\n  PCI Message"),
	    "  Capability register at 0x40\n"
	    "    type: 0x01 (Power Management, rev. 1.1)\n"
	    "  Capability register at 0x48\n"
	    "    type: 0x05 (MSI)\n");
	KT_EXPECT_STREQ(section("  PCI Message Signaled Interrupt", "\n  PCI Power"),
	    "  PCI Message Signaled Interrupt\n"
	    "    Message Control register: 0x0086\n"
	    "      MSI Enabled: no\n"
	    "      Multiple Message Capable: yes (8 vectors)\n"
	    "      Multiple Message Enabled: off (1 vector)\n"
	    "      64 Bit Address Capable: yes\n"
	    "      Per-Vector Masking Capable: no\n"
	    "    Message Address (lower) register: 0x00000000\n"
	    "    Message Address (upper) register: 0x00000000\n"
	    "    Message Data register: 0x00000000\n");
	// The section stops before the control and status lines, so this comparison says nothing about
	// them.
	KT_EXPECT_STREQ(section("  PCI Power Management Capabilities Register", "    Control/status"),
	    "  PCI Power Management Capabilities Register\n"
	    "    Capabilities register: 0x0622\n"
	    "      Version: 1.1\n"
	    "      PME# clock: off\n"
	    "      Device specific initialization: on\n"
	    "      3.3V auxiliary current: self-powered\n"
	    "      D1 power management state support: on\n"
	    "      D2 power management state support: on\n"
	    "      PME# support: 0x00\n");
	KT_EXPECT(pci_env_console_has("    Vendor Name: Intel (0x8086)\n"));
	KT_EXPECT(pci_env_console_has("    Class Name: bridge (0x06)\n    Subclass Name: host (0x00)\n"));
	KT_EXPECT(pci_env_console_has("  Type 0 (\"normal\" device) header:\n"));
	KT_EXPECT(pci_env_console_has(
	    "    Don't know how to pretty-print device-dependent header.\n\n"));
}

KTEST(pci_subr, dump_sizes_the_bars_of_other_functions)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0xabcd, 0x0001), 0x01018502);
	// Five address bits make 2^5 = 0x20 bytes. In the value 0xc001 bit 0 only marks I/O space, so
	// the base is printed as 0xc000.
	tpci_bar(h, 0x10, TPCI_BAR_IO, 5);
	tpci_poke(h, 0x10, 0x0000c001);
	// A 64-bit register takes two dwords, 0x14 and 0x18, which is why the next one is placed at
	// 0x1c and the dump must skip 0x18. The low digit 0xc of its value combines the 64-bit type
	// with the prefetchable bit.
	tpci_bar(h, 0x14, TPCI_BAR_MEM64, 20, true);
	tpci_poke(h, 0x14, 0x8010000c);
	// An I/O register decoding only 16 address bits.
	tpci_bar(h, 0x1c, TPCI_BAR_IO, 8);
	// With this mask the upper sixteen bits read back as zero after ones are written. From that
	// the dump concludes "16-bit i/o", and the lowest bit set, 0x100, gives the size.
	tpci_masks(h, 0x1c, 0x0000ff00);
	tpci_poke(h, 0x1c, 0x00001001);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT_STREQ(section("    Base address register at 0x10", "    Base address register at 0x20"),
	    "    Base address register at 0x10\n"
	    "      type: 32-bit i/o\n"
	    "      base: 0x0000c000, size: 0x00000020\n"
	    "    Base address register at 0x14\n"
	    "      type: 64-bit prefetchable memory\n"
	    "      base: 0x0000000080100000, size: 0x0000000000100000\n"
	    "    Base address register at 0x1c\n"
	    "      type: 16-bit i/o\n"
	    "      base: 0x00001000, size: 0x00000100\n");
	KT_EXPECT(pci_env_console_has("    Base address register at 0x20\n      not implemented(?)\n"));
	// Sizing overwrites a register with ones, so the old values must be back afterwards. Otherwise
	// a dump would move the windows of a working device.
	KT_EXPECT_EQ(tpci_peek(h, 0x10), 0x0000c001u);
	KT_EXPECT_EQ(tpci_peek(h, 0x14), 0x8010000cu);
}

KTEST(pci_subr, raw_dump_lines)
{
	pci_env_boot();
	pcireg_t regs[64];
	// The repeated digit tells which dword was printed: offset 0x10 is index 4 and shows
	// 0x44444444. The digits start over after sixteen dwords, so 0x40 would look like 0x00.
	for (int i = 0; i < 64; i++)
		regs[i] = 0x11111111u * (pcireg_t)(i % 16);
	static const struct {
		// The end offset is exclusive. Lines break at multiples of 0x10 and not after every fourth
		// dword, so a dump from 0x18 to 0x24 has two dwords on its first line and one on its
		// second. Equal offsets print nothing.
		int first, end;
		const char *want;
	} cases[] = {
	    {0x10, 0x40,
		"    0x10: 0x44444444 0x55555555 0x66666666 0x77777777\n"
		"    0x20: 0x88888888 0x99999999 0xaaaaaaaa 0xbbbbbbbb\n"
		"    0x30: 0xcccccccc 0xdddddddd 0xeeeeeeee 0xffffffff\n"},
	    {0x18, 0x24,
		"    0x18: 0x66666666 0x77777777\n"
		"    0x20: 0x88888888\n"},
	    {0x40, 0x40, ""},
	};
	for (const auto &c : cases) {
		pci_env_console_reset();
		pci_conf_print_regs(regs, c.first, c.end);
		KT_EXPECT_STREQ(pci_env_console(), c.want);
	}
}

// A list that loops ends the dump's walk with the broken-header line.
KTEST(pci_subr, dump_walk_ends_on_a_looping_list)
{
	pci_env_boot();
	const int h = tpci_dev(0, 2, 0, ID(0xabcd, 0x0001), 0xff000000);
	const int a = tpci_cap(h, 0x09, 1, 0);
	const int b = tpci_cap(h, 0x09, 1, 0);
	// Bits 8 to 15 of a capability's first dword point to the next one. The second capability ends
	// the list, so its pointer is still zero and can be set by OR; the list then runs a, b, a and
	// so on.
	tpci_poke(h, b, tpci_peek(h, b) | (uint32_t)a << 8);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 2, 0), nullptr);
	KT_EXPECT(pci_env_console_has("Skipping broken PCI header on 0:2:0\n"));
	// The walk gives up on the list only; the dump still goes on to the part after the header.
	KT_EXPECT(pci_env_console_has("  Device-dependent header:\n"));
}

// The MSI capability's registers by its form: the data register after a
// one- or two-dword address, the mask and pending registers after the
// data only with per-vector masking; enabled counts and the enable bit.
KTEST(pci_subr, msi_registers_follow_the_address_width_and_masking)
{
	static const struct {
		// Bit 0 enables, bits 1 to 3 and 4 to 6 are powers of two for the vectors capable and
		// enabled, bit 7 means 64-bit addresses and bit 8 per-vector masking. The value 0x01a0 has
		// 0 and 2 in the count fields and reads as one vector capable but four enabled: the dump
		// reports the fields as they stand and doesn't reconcile them.
		uint32_t control;
		const char *want;
	} cases[] = {
	    {0x0011,
		"    Message Control register: 0x0011\n"
		"      MSI Enabled: yes\n"
		"      Multiple Message Capable: no (1 vector)\n"
		"      Multiple Message Enabled: on (2 vectors)\n"
		"      64 Bit Address Capable: no\n"
		"      Per-Vector Masking Capable: no\n"
		"    Message Address register: 0x11111104\n"
		"    Message Data register: 0x22222208\n"},
	    {0x0104,
		"    Message Control register: 0x0104\n"
		"      MSI Enabled: no\n"
		"      Multiple Message Capable: yes (4 vectors)\n"
		"      Multiple Message Enabled: off (1 vector)\n"
		"      64 Bit Address Capable: no\n"
		"      Per-Vector Masking Capable: yes\n"
		"    Message Address register: 0x11111104\n"
		"    Message Data register: 0x22222208\n"
		"    Vector Mask register: 0x3333330c\n"
		"    Vector Pending register: 0x44444410\n"},
	    {0x01a0,
		"    Message Control register: 0x01a0\n"
		"      MSI Enabled: no\n"
		"      Multiple Message Capable: no (1 vector)\n"
		"      Multiple Message Enabled: on (4 vectors)\n"
		"      64 Bit Address Capable: yes\n"
		"      Per-Vector Masking Capable: yes\n"
		"    Message Address (lower) register: 0x11111104\n"
		"    Message Address (upper) register: 0x22222208\n"
		"    Message Data register: 0x3333330c\n"
		"    Vector Mask register: 0x44444410\n"
		"    Vector Pending register: 0x55555514\n"},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		// The function is made again after the reset for every form, because a capability left
		// from the previous case would add a second MSI entry to the list.
		const int h = tpci_dev(0, 0, 0, ID(0x8086, 0x122e), 0x06000001);
		const int msi = tpci_cap(h, PCI_CAP_MSI, 6, c.control);
		// The dword after the control word up to the fifth get values that name their place, such
		// as 0x3333330c for the third. The expected text thus shows which one was read: the third
		// is the mask register after a 32-bit address but the data register after a 64-bit one.
		// The longest form uses all five.
		for (int i = 1; i < 6; i++)
			tpci_poke(h, msi + 4 * i, 0x11111100u * (uint32_t)i + 4 * (uint32_t)i);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 0, 0), nullptr);
		char want[1024];
		snprintf(want, sizeof(want), "  PCI Message Signaled Interrupt\n%s", c.want);
		KT_EXPECT_STREQ(section("  PCI Message Signaled Interrupt", "  Device-dependent header"), want);
	}
}

// A bridge's secondary status, bit by bit, and its DEVSEL timing.
KTEST(pci_subr, secondary_status_bits_each_said_on_alone)
{
	static const struct {
		// Numbered as in the 16-bit status register. The value 0x600 fills the two-bit DEVSEL
		// field, which has a timing line of its own and never an "on" item.
		uint32_t bit;
		const char *item;
	} bits[] = {
		{0x20, "66 MHz capable"}, {0x40, "User Definable Features (UDF) support"},
		{0x80, "Fast back-to-back capable"}, {0x100, "Data parity error detected"},
		{0x800, "Signalled target abort"}, {0x1000, "Received target abort"},
		{0x2000, "Received master abort"}, {0x4000, "Received system error"},
		{0x8000, "Detected parity error"},
		// Bits of no item: nothing said on.
		{0x1, nullptr}, {0x2, nullptr}, {0x4, nullptr}, {0x8, nullptr}, {0x10, nullptr},
		{0x600, nullptr},
	};
	pci_env_boot();
	for (const auto &b : bits) {
		(void)hw_test_hook("pci.reset", 0);
		const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
		// The secondary status is the upper half of the dword at 0x1c. The lower half holds the
		// bridge's I/O base and limit and is kept as the model set it.
		tpci_poke(br, 0x1c, (tpci_peek(br, 0x1c) & 0xffff) | b.bit << 16);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[128];
		snprintf(want, sizeof(want), "    Secondary status register: 0x%04x\n", b.bit);
		KT_EXPECT(pci_env_console_has(want));
		if (b.item != nullptr) {
			snprintf(want, sizeof(want), "      %s: on\n", b.item);
			KT_EXPECT(pci_env_console_has(want));
		}
		// Its lines: up to the next one indented less.
		const char *s = strstr(pci_env_console(), "    Secondary status register");
		KT_ASSERT(s != nullptr);
		const char *e = s + 1;
		// A match at the newline with a fifth space after it is a deeper line of the same block,
		// so the search moves on by one character. Only a line indented by exactly four spaces
		// ends the block; if none follows, e becomes null and the block runs to the end of the
		// console.
		while ((e = strstr(e, "\n    ")) != nullptr && e[5] == ' ')
			e++;
		int ons = 0;
		for (const char *p = s; (p = strstr(p, ": on\n")) != nullptr && (e == nullptr || p < e);
		     p++)
			ons++;
		// Counting catches what the text check can't: a neighbouring item that was wrongly said to
		// be on as well.
		KT_EXPECT_EQ(ons, b.item != nullptr ? 1 : 0);
	}
	static const char *const devsel[] = {"fast", "medium", "slow", "unknown/reserved"};
	for (uint32_t t = 0; t < 4; t++) {
		(void)hw_test_hook("pci.reset", 0);
		const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
		// The timing field starts at bit 9 of the status, and the status starts at bit 16 of the
		// dword, hence the shift by 25. A value of 1 gives status 0x0200, "medium".
		tpci_poke(br, 0x1c, (tpci_peek(br, 0x1c) & 0xffff) | t << 25);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[128];
		// The start of the following line is part of the expected text, so the timing must also
		// appear in its place directly before the signalled target abort.
		snprintf(want, sizeof(want), "      DEVSEL timing: %s (0x%x)\n      Signalled", devsel[t],
		    t);
		KT_EXPECT(pci_env_console_has(want));
	}
}

namespace {

// The ": on" lines of the block a header line opens, up to the next line
// indented less.
int
ons_in_block(const char *head)
{
	const char *s = strstr(pci_env_console(), head);
	// A missing header gives -1, which equals neither 0 nor 1, so a dump without the block can't
	// pass for a block with nothing on.
	if (s == nullptr)
		return -1;
	const char *e = s + 1;
	// A fifth space marks a line that still belongs to the block; a line indented by exactly four
	// ends it, and without one the count runs to the end of the console.
	while ((e = strstr(e, "\n    ")) != nullptr && e[5] == ' ')
		e++;
	int ons = 0;
	for (const char *p = s; (p = strstr(p, ": on\n")) != nullptr && (e == nullptr || p < e); p++)
		ons++;
	return ons;
}

} // namespace

// A function's own status register, bit by bit.
KTEST(pci_subr, status_bits_each_said_on_alone)
{
	static const struct {
		// Bit 0x8 isn't in the table because the dump says "active" or "inactive" for it, not
		// "on". It is tried separately after the loop.
		uint32_t bit;
		const char *item;
	} bits[] = {
		{0x10, "Capability List support"}, {0x20, "66 MHz capable"},
		{0x40, "User Definable Features (UDF) support"}, {0x80, "Fast back-to-back capable"},
		{0x100, "Data parity error detected"}, {0x800, "Slave signaled Target Abort"},
		{0x1000, "Master received Target Abort"}, {0x2000, "Master received Master Abort"},
		{0x4000, "Asserted System Error (SERR)"}, {0x8000, "Parity error detected"},
		{0x1, nullptr}, {0x2, nullptr}, {0x4, nullptr}, {0x600, nullptr},
	};
	pci_env_boot();
	for (const auto &b : bits) {
		(void)hw_test_hook("pci.reset", 0);
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		// Status is the upper half of the register, and the command half is left zero.
		tpci_poke(h, PCI_COMMAND_STATUS_REG, b.bit << 16);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[128];
		snprintf(want, sizeof(want), "    Status register: 0x%04x\n"
		    "      Interrupt status: inactive\n", b.bit);
		KT_EXPECT(pci_env_console_has(want));
		if (b.item != nullptr) {
			snprintf(want, sizeof(want), "      %s: on\n", b.item);
			KT_EXPECT(pci_env_console_has(want));
		}
		KT_EXPECT_EQ(ons_in_block("    Status register"), b.item != nullptr ? 1 : 0);
	}
	(void)hw_test_hook("pci.reset", 0);
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	// Status bit 3 is the interrupt status, the one line that reads "inactive" in every case
	// above.
	tpci_poke(h, PCI_COMMAND_STATUS_REG, 0x8u << 16);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT(pci_env_console_has("      Interrupt status: active\n"));
}

// A CardBus bridge's header, each register from its own offset.
KTEST(pci_subr, a_cardbus_bridge_header_field_by_field)
{
	pci_env_boot();
	// The last argument is the header type; 2 selects the CardBus layout.
	const int h = tpci_dev(0, 1, 0, ID(0x104c, 0xac50), 0x06070000, 2);
	// The lower half is printed as reserved as long as no capability list is announced, and the
	// upper half is the secondary status. The low byte 0x80 serves again at the end of the test as
	// the list pointer.
	tpci_poke(h, 0x14, 0x02000080);
	// One byte each from the lowest up: PCI bus 1, CardBus bus 2, subordinate bus 3, latency timer
	// 0x40.
	tpci_poke(h, 0x18, 0x40030201);
	// The eight registers are base and limit pairs, two for memory and then two for I/O. Each
	// value carries its own index, for example 0x33330002 at 0x24, so a register read from a wrong
	// offset or swapped with its partner shows in the text.
	for (int i = 0; i < 8; i++)
		tpci_poke(h, 0x1c + 4 * i, 0x11110000u * (uint32_t)(i + 1) + (uint32_t)i);
	tpci_poke(h, PCI_INTERRUPT_REG, 0x0021010b);
	tpci_poke(h, 0x40, 0xbeef1234);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT(pci_env_console_has("    Reserved @ 0x14: 0x0080\n"
	    "    Secondary status register: 0x0200\n"));
	KT_EXPECT(pci_env_console_has(
	    "    PCI bus number: 0x01\n"
	    "    CardBus bus number: 0x02\n"
	    "    Subordinate bus number: 0x03\n"
	    "    CardBus latency timer: 0x40\n"
	    "    CardBus memory region 0:\n"
	    "      base register:  0x11110000\n"
	    "      limit register: 0x22220001\n"
	    "    CardBus memory region 1:\n"
	    "      base register:  0x33330002\n"
	    "      limit register: 0x44440003\n"
	    "    CardBus I/O region 0:\n"
	    "      base register:  0x55550004\n"
	    "      limit register: 0x66660005\n"
	    "    CardBus I/O region 1:\n"
	    "      base register:  0x77770006\n"
	    "      limit register: 0x88880007\n"
	    "    Interrupt line: 0x0b\n"));
	KT_EXPECT(pci_env_console_has("    Subsystem vendor ID: 0x1234\n"
	    "    Subsystem ID: 0xbeef\n"));
	KT_EXPECT(pci_env_console_has("      Parity error response: on\n"));
	KT_EXPECT(pci_env_console_has("      Master abort mode: on\n"));
	KT_EXPECT_EQ(ons_in_block("    Bridge control register"), 2);
	// With a capability list the pointer is said instead.
	tpci_poke(h, PCI_COMMAND_STATUS_REG, PCI_STATUS_CAPLIST_SUPPORT);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT(pci_env_console_has("    Capability list pointer: 0x80\n"));
}

// Every capability the dump names, by its id.
KTEST(pci_subr, capability_names_by_id)
{
	// The index is the capability id. The last entry lies one past the highest id with a name and
	// shows that a larger id reads "unknown"; id 13 is a gap inside the range.
	static const char *const names[] = {"reserved", nullptr, "AGP, rev. 3.0", "VPD", "SlotID",
		"MSI", "CompactPCI Hot-swapping", "PCI-X", "LDT", "Vendor-specific", "Debug Port",
		"CompactPCI Resource Control", "Hot-Plug", "unknown", "AGP 8x", "Secure Device",
		"PCI Express", "MSI-X", "SATA", "Advanced Features", "unknown"};
	pci_env_boot();
	for (int id = 0; id < (int)__arraycount(names); id++) {
		if (names[id] == nullptr)
			continue;	// power management: its own test
		(void)hw_test_hook("pci.reset", 0);
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		// AGP 3.0 in the upper half of the first dword; nothing else there.
		const int at = tpci_cap(h, id, 1, id == 2 ? 0x0030 : 0);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[96];
		// The offset comes from tpci_cap, so the test doesn't depend on where the model places its
		// first capability.
		snprintf(want, sizeof(want), "  Capability register at 0x%02x\n    type: 0x%02x (%s)\n",
		    at, id, names[id]);
		KT_EXPECT(pci_env_console_has(want));
	}
}

// The command register bit by bit, after the common header's raw dwords.
KTEST(pci_subr, command_bits_each_said_on_alone)
{
	// The index is the bit number in the command register, so the order must not change.
	static const char *const items[] = {"I/O space accesses", "Memory space accesses",
		"Bus mastering", "Special cycles", "MWI transactions", "Palette snooping",
		"Parity error checking", "Address/data stepping", "System error (SERR)",
		"Fast back-to-back transactions", "Interrupt disable"};
	pci_env_boot();
	// The loop goes one bit past the table: bit 11 has no item, and for it the block must show
	// nothing on.
	for (int i = 0; i < 12; i++) {
		(void)hw_test_hook("pci.reset", 0);
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_poke(h, PCI_COMMAND_STATUS_REG, 1u << i);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[160];
		// The four raw dwords are taken from the model after the poke, so the check compares the
		// dump with the registers themselves and not with constants that would need upkeep.
		snprintf(want, sizeof(want), "  Common header:\n    0x00: 0x%08x 0x%08x 0x%08x 0x%08x\n\n",
		    tpci_peek(h, 0), tpci_peek(h, 4), tpci_peek(h, 8), tpci_peek(h, 12));
		KT_EXPECT(pci_env_console_has(want));
		if (i < (int)__arraycount(items)) {
			snprintf(want, sizeof(want), "      %s: on\n", items[i]);
			KT_EXPECT(pci_env_console_has(want));
		}
		KT_EXPECT_EQ(ons_in_block("    Command register"), i < (int)__arraycount(items) ? 1 : 0);
	}
}

// The PCI Express capability in the dump: the device type by its number,
// the slot only on the two kinds of port that have one, the message
// number, link speed and width, and the slot control block only when one
// of its eleven bits is set, each enable bit and indicator on its own.
KTEST(pci_subr, the_pci_express_capability_by_type_link_and_slot)
{
	static const struct {
		// For example, 0x0741 is version 1, type 4, slot bit set and message number 0x0741 >> 9 =
		// 3. The message number is printed in hex without a prefix, so 0x3e11 gives "1f".
		uint32_t upper;		// version 1 | type << 4 | slot << 8 | message << 9
		// In the link dwords bits 0 to 3 are the speed and bits 4 to 9 the width, so 0x3f2 reads
		// as speed 2 and 63 lanes. The top byte of lcap is the port number. The link status sits
		// in the upper half of lst.
		uint32_t lcap, lst, slc;
		const char *want;
	} cases[] = {
	    {0x0001, 0x02000041, 0x00410000, 0,
		"    Capability version: 1\n"
		"    Device type: PCI Express Endpoint device\n"
		"    Interrupt Message Number: 0\n"
		"    Link Capabilities Register: 0x02000041\n"
		"      Maximum Link Speed: 2.5Gb/s\n"
		"      Maximum Link Width: x4 lanes\n"
		"      Port Number: 2\n"
		"    Link Status Register: 0x0041\n"
		"      Negotiated Link Speed: 2.5Gb/s\n"
		"      Negotiated Link Width: x4 lanes\n"},
	    {0x0741, 0xff0003f2, 0x03f20000, 0x0125,
		"    Capability version: 1\n"
		"    Device type: Root Port of PCI Express Root Complex\n"
		"    Slot implemented\n"
		"    Interrupt Message Number: 3\n"
		"    Link Capabilities Register: 0xff0003f2\n"
		"      Maximum Link Speed: unknown 2 value\n"
		"      Maximum Link Width: x63 lanes\n"
		"      Port Number: 255\n"
		"    Link Status Register: 0x03f2\n"
		"      Negotiated Link Speed: unknown 2 value\n"
		"      Negotiated Link Width: x63 lanes\n"
		"    Slot Control Register:\n"
		"      Attention Button Pressed Enabled\n"
		"      MRL Sensor Changed Enabled\n"
		"      Hot-Plug Interrupt Enabled\n"
		"      Attention Indicator Control: reserved\n"
		"      Power Indicator Control: on\n"
		"      Power Controller Control: on\n"},
	    {0x0162, 0x00000011, 0x00110000, 0x065a,
		"    Capability version: 2\n"
		"    Device type: Downstream Port of PCI Express Switch\n"
		"    Slot implemented\n"
		"    Interrupt Message Number: 0\n"
		"    Link Capabilities Register: 0x00000011\n"
		"      Maximum Link Speed: 2.5Gb/s\n"
		"      Maximum Link Width: x1 lanes\n"
		"      Port Number: 0\n"
		"    Link Status Register: 0x0011\n"
		"      Negotiated Link Speed: 2.5Gb/s\n"
		"      Negotiated Link Width: x1 lanes\n"
		"    Slot Control Register:\n"
		"      Power Fault Detected Enabled\n"
		"      Presense Detected Changed Enabled\n"
		"      Command Completed Interrupt Enabled\n"
		"      Attention Indicator Control: on\n"
		"      Power Indicator Control: blink\n"
		"      Power Controller Control: off\n"},
	    // Bit 0 alone opens the slot control block.
	    {0x0041, 0, 0, 0x0001,
		"    Capability version: 1\n"
		"    Device type: Root Port of PCI Express Root Complex\n"
		"    Interrupt Message Number: 0\n"
		"    Link Capabilities Register: 0x00000000\n"
		"      Maximum Link Speed: unknown 0 value\n"
		"      Maximum Link Width: x0 lanes\n"
		"      Port Number: 0\n"
		"    Link Status Register: 0x0000\n"
		"      Negotiated Link Speed: unknown 0 value\n"
		"      Negotiated Link Width: x0 lanes\n"
		"    Slot Control Register:\n"
		"      Attention Button Pressed Enabled\n"
		"      Attention Indicator Control: reserved\n"
		"      Power Indicator Control: reserved\n"
		"      Power Controller Control: on\n"},
	    // A slot bit on an upstream port says nothing; bit 11 of the slot
	    // control is none of its eleven.
	    {0x0151, 0x00000000, 0x00000000, 0x0800,
		"    Capability version: 1\n"
		"    Device type: Upstream Port of PCI Express Switch\n"
		"    Interrupt Message Number: 0\n"
		"    Link Capabilities Register: 0x00000000\n"
		"      Maximum Link Speed: unknown 0 value\n"
		"      Maximum Link Width: x0 lanes\n"
		"      Port Number: 0\n"
		"    Link Status Register: 0x0000\n"
		"      Negotiated Link Speed: unknown 0 value\n"
		"      Negotiated Link Width: x0 lanes\n"},
	    {0x3e11, 0, 0, 0x00c0,
		"    Capability version: 1\n"
		"    Device type: Legacy PCI Express Endpoint device\n"
		"    Interrupt Message Number: 1f\n"
		"    Link Capabilities Register: 0x00000000\n"
		"      Maximum Link Speed: unknown 0 value\n"
		"      Maximum Link Width: x0 lanes\n"
		"      Port Number: 0\n"
		"    Link Status Register: 0x0000\n"
		"      Negotiated Link Speed: unknown 0 value\n"
		"      Negotiated Link Width: x0 lanes\n"
		"    Slot Control Register:\n"
		"      Attention Indicator Control: off\n"
		"      Power Indicator Control: reserved\n"
		"      Power Controller Control: on\n"},
	};
	// Type numbers the cases above don't reach: the two kinds of bridge and two numbers without a
	// name.
	static const struct {
		uint32_t type;
		const char *name;
	} types[] = {
		{7, "PCI Express to PCI/PCI-X Bridge\n"}, {8, "PCI/PCI-X to PCI Express Bridge\n"},
		{9, "unknown\n"}, {2, "unknown\n"},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		// Eight dwords reach past offset 0x18, the last register filled in below, so the pokes
		// stay inside the capability.
		const int at = tpci_cap(h, PCI_CAP_PCIEXPRESS, 8, c.upper);
		tpci_poke(h, at + 0x0c, c.lcap);
		tpci_poke(h, at + 0x10, c.lst);
		// Bits 0 to 5 are enables, bits 6 and 7 the attention indicator, bits 8 and 9 the power
		// indicator, and bit 10 turns the power controller off. So 0x065a has enables 1, 3 and 4,
		// attention "on", power "blink" and the controller "off". The block depends on these bits
		// and not on the slot bit, as the case 0x0041 shows.
		tpci_poke(h, at + 0x18, c.slc);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[2048];
		snprintf(want, sizeof(want), "  PCI Express Capabilities Register\n%s", c.want);
		KT_EXPECT_STREQ(section("  PCI Express Capabilities Register", "  Device-dependent header"),
		    want);
	}
	for (const auto &t : types) {
		(void)hw_test_hook("pci.reset", 0);
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		(void)tpci_cap(h, PCI_CAP_PCIEXPRESS, 8, 0x0101 | t.type << 4);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[128];
		// The slot bit is set in 0x0101, yet the message number must follow the device type
		// directly, so for these types no "Slot implemented" line may come between.
		snprintf(want, sizeof(want), "    Device type: %s    Interrupt Message Number: 0\n", t.name);
		KT_EXPECT(pci_env_console_has(want));
	}
}

// A PCI-PCI bridge's header, each register from its own offset: bus
// numbers, I/O window with its upper halves, both memory windows with the
// prefetchable one's upper halves, the reserved dword without a
// capability list, the ROM at 0x38, the interrupt and bridge control.
KTEST(pci_subr, a_bridge_header_field_by_field)
{
	pci_env_boot();
	const int h = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	// Clearing the status takes away the capability list bit, and the dword at 0x34 is then
	// printed as reserved instead of as a pointer.
	tpci_poke(h, PCI_COMMAND_STATUS_REG, 0);
	tpci_poke(h, 0x18, 0x40030201);
	// The two low bytes are the I/O base 0xe0 and limit 0xf0. The upper half is the secondary
	// status, zero here so that its line is predictable.
	tpci_poke(h, 0x1c, 0x0000f0e0);
	tpci_poke(h, 0x20, 0x80208010);
	tpci_poke(h, 0x24, 0x90219011);
	tpci_poke(h, 0x28, 0x00000007);
	tpci_poke(h, 0x2c, 0x00000008);
	// The upper halves of the I/O window share one dword, base 0x1234 in the low half and limit
	// 0x5678 in the high half.
	tpci_poke(h, 0x30, 0x56781234);
	tpci_poke(h, 0x34, 0x11223344);
	tpci_poke(h, 0x38, 0xabcd0001);
	// Bridge control is the upper half, 0x0009: bit 0 is the parity error response and bit 3 the
	// VGA enable, the two items expected on.
	tpci_poke(h, PCI_INTERRUPT_REG, 0x0009010b);
	tpci_poke(h, PCI_BHLC_REG, 0x00810000);	// a bridge among functions
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT(pci_env_console_has("    Header Type: 0x01+multifunction (0x81)\n"));
	KT_EXPECT(pci_env_console_has(
	    "    Primary bus number: 0x01\n"
	    "    Secondary bus number: 0x02\n"
	    "    Subordinate bus number: 0x03\n"
	    "    Secondary bus latency timer: 0x40\n"
	    "    Secondary status register: 0x0000\n"));
	// The section ends at the first blank line, so the last expected line has no newline.
	// Comparing the block whole also fixes the order of the registers.
	KT_EXPECT_STREQ(section("    I/O region:", "\n\n"),
	    "    I/O region:\n"
	    "      base register:  0xe0\n"
	    "      limit register: 0xf0\n"
	    "      base upper 16 bits register:  0x1234\n"
	    "      limit upper 16 bits register: 0x5678\n"
	    "    Memory region:\n"
	    "      base register:  0x8010\n"
	    "      limit register: 0x8020\n"
	    "    Prefetchable memory region:\n"
	    "      base register:  0x9011\n"
	    "      limit register: 0x9021\n"
	    "      base upper 32 bits register:  0x00000007\n"
	    "      limit upper 32 bits register: 0x00000008\n"
	    "    Reserved @ 0x34: 0x11223344\n"
	    "    Expansion ROM Base Address: 0xabcd0001\n"
	    "    Interrupt line: 0x0b\n"
	    "    Interrupt pin: 0x01 (pin A)\n"
	    "    Bridge control register: 0x0009\n"
	    "      Parity error response: on\n"
	    "      Secondary SERR forwarding: off\n"
	    "      ISA enable: off\n"
	    "      VGA enable: on\n"
	    "      Master abort reporting: off\n"
	    "      Secondary bus reset: off\n"
	    "      Fast back-to-back capable: off");
	// The raw header of a bridge ends at 0x40, as a device's does.
	KT_EXPECT(pci_env_console_has("  Type 1 (PCI-PCI bridge) header:\n    0x10:"));
	KT_EXPECT(pci_env_console_has("    0x30: 0x56781234 0x11223344 0xabcd0001 0x0009010b\n\n"
	    "    Base address register at 0x10\n"));
	// Its capability list starts at 0x34.
	tpci_poke(h, PCI_COMMAND_STATUS_REG, PCI_STATUS_CAPLIST_SUPPORT);
	// Until now this dword was printed as it stood; with the list bit set, its low byte leads the
	// walk to 0x44.
	tpci_poke(h, 0x34, 0x00000044);
	// Id 9 with a next pointer of zero makes a list of one entry.
	tpci_poke(h, 0x44, 0x00000009);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
	KT_EXPECT(pci_env_console_has("    Capability list pointer: 0x44\n"));
	KT_EXPECT(pci_env_console_has("  Capability register at 0x44\n    type: 0x09 (Vendor-specific)\n"));
}

// A device's header after its registers: the CardBus CIS pointer, the
// subsystem ids, the ROM at 0x30, the two dwords after it, the latency
// and grant, the pin by its name (or none, or not one of the four) and
// the line; the raw dump of a CardBus header goes on to 0x44.
KTEST(pci_subr, a_device_header_after_its_registers)
{
	static const struct {
		uint32_t intr;
		const char *pin;
	} pins[] = {
		{0x20100405, "0x04 (pin D)"}, {0x00000003, "0x00 (none)"}, {0x0000050c, "0x05 (? ? ?)"},
		{0x00000209, "0x02 (pin B)"},
	};
	pci_env_boot();
	for (const auto &p : pins) {
		(void)hw_test_hook("pci.reset", 0);
		// Header type 0x80 is the plain device layout with the multifunction bit, which must be
		// shown without changing the layout chosen.
		const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000, 0x80);
		tpci_poke(h, 0x28, 0x00000111);
		tpci_poke(h, 0x2c, 0xbeef1234);
		tpci_poke(h, 0x30, 0xc0000000);
		tpci_poke(h, 0x34, 0x00000050);
		tpci_poke(h, 0x38, 0x00000038);
		tpci_poke(h, PCI_INTERRUPT_REG, p.intr);
		pci_env_console_reset();
		pci_conf_print(&tpci_chipset, tpci_tag(0, 1, 0), nullptr);
		char want[512];
		snprintf(want, sizeof(want),
		    "    Cardbus CIS Pointer: 0x00000111\n"
		    "    Subsystem vendor ID: 0x1234\n"
		    "    Subsystem ID: 0xbeef\n"
		    "    Expansion ROM Base Address: 0xc0000000\n"
		    "    Reserved @ 0x34: 0x00000050\n"
		    "    Reserved @ 0x38: 0x00000038\n"
		    "    Maximum Latency: 0x%02x\n"
		    "    Minimum Grant: 0x%02x\n"
		    "    Interrupt pin: %s\n"
		    "    Interrupt line: 0x%02x\n",
		    p.intr >> 24, p.intr >> 16 & 0xff, p.pin, p.intr & 0xff);
		KT_EXPECT(pci_env_console_has(want));
		KT_EXPECT(pci_env_console_has("    Header Type: 0x00+multifunction (0x80)\n"));
	}
	// CardBus: 0x40 and 0x44 in the raw header, the legacy register at 0x44.
	(void)hw_test_hook("pci.reset", 0);
	const int cb = tpci_dev(0, 2, 0, ID(0x104c, 0xac50), 0x06070000, 2);
	tpci_poke(cb, 0x40, 0x11111111);
	// Bit 0 marks I/O space, so the base is 0x3e0. The expected text below stops after the base
	// and leaves the size open.
	tpci_poke(cb, 0x44, 0x000003e1);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 2, 0), nullptr);
	KT_EXPECT(pci_env_console_has("    0x40: 0x11111111 0x000003e1\n\n"));
	KT_EXPECT(pci_env_console_has("    Base address register at 0x44 (legacy-mode registers)\n"
	    "      type: 16-bit i/o\n"
	    "      base: 0x000003e0, "));
	// A header type of none of the three: said so, raw to 0x40.
	(void)hw_test_hook("pci.reset", 0);
	// Type 3 has no layout of its own in the dump, so just the raw dwords can be expected.
	const int odd = tpci_dev(0, 3, 0, ID(0x1234, 0x0003), 0xff000000, 3);
	// Distinct values on both sides of 0x40 show where the raw header stops: this dword must be
	// its last, and the next one must open the device-dependent part.
	tpci_poke(odd, 0x3c, 0x3c3c3c3c);
	tpci_poke(odd, 0x40, 0x40404040);
	pci_env_console_reset();
	pci_conf_print(&tpci_chipset, tpci_tag(0, 3, 0), nullptr);
	KT_EXPECT(pci_env_console_has("  Type 3 header:\n"));
	KT_EXPECT(pci_env_console_has(" 0x3c3c3c3c\n\n    Don't know how to pretty-print type 3 "
	    "header.\n\n  Device-dependent header:\n    0x40: 0x40404040"));
}
