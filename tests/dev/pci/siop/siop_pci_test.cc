// The Symbios product table as the drivers see it: which entry a chip's
// id and revision find, which driver's match wins, what the PCI part of
// the chip reset writes for each chip's flags and burst length, and the
// shared attach on a configuration space of the test's own.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "common/lib/libprop/proplib.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/siop_pci_common.h"
#include "kern/subr_prf.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest.h"

namespace {

// Packed as in a function's first configuration dword, product in the upper half: id(0x1000,
// 0x000f) is 0x000f1000.
constexpr pcireg_t
id(uint32_t vendor, uint32_t product)
{
	return product << 16 | vendor;
}

// The chip's registers as bytes.
uint8_t regs[256];

// The cookie and handle are ignored, so each caller shares the one array, and the mask keeps an
// offset within its 256 bytes.
uint8_t
r_1(void *, bus_space_handle_t, bus_size_t o)
{
	return regs[o & 0xff];
}

void
w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	regs[o & 0xff] = v;
}

// One function's configuration space: BARs sized by writing all ones
// (0 in bar_size: none), an interrupt that may not map or be refused.
pcireg_t cfg[64];
// Indexed by BAR number, (reg - PCI_MAPREG_START) / 4, in step with bar_size; holds the type bits
// that a sizing read returns.
pcireg_t bar_type[6];
uint32_t bar_size[6];
bool intr_maps, intr_refused;
int intr_established;
void *intr_arg;

pcireg_t
c_read(void *, pci_tag, int reg)
{
	// Registers are byte offsets and cfg holds dwords, so offset 8, the class and revision, is
	// cfg[2].
	return cfg[reg / 4];
}

void
c_write(void *, pci_tag, int reg, pcireg_t v)
{
	// Negative for registers below the BARs; the reg test on the next line comes first, so
	// bar_type and bar_size are not indexed with it.
	const int bar = (reg - PCI_MAPREG_START) / 4;
	if (reg >= PCI_MAPREG_START && bar < 6 && v == 0xffffffffu) {
		// A 64-bit BAR's upper half reads back as all ones.
		const bool upper = bar > 0 && bar_type[bar - 1] ==
		    (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT);
		// The size must be a power of two for this mask: 1024 bytes of 32-bit memory read back as
		// 0xfffffc00, 256 bytes of I/O as 0xffffff01. An upper half has no size of its own and
		// would otherwise read 0.
		v = upper ? 0xffffffffu : bar_size[bar] == 0 ? 0 : (~(bar_size[bar] - 1) | bar_type[bar]);
	}
	// A sizing write really replaces the address with the mask, and the address returns only when
	// the caller writes it back. Other registers, the command word among them, keep what was
	// written.
	cfg[reg / 4] = v;
}

int
c_intr_map(const struct pci_attach_record *, pci_intr_handle *ih)
{
	*ih = 5;
	// Nonzero means failure; the handle has been filled in either way.
	return intr_maps ? 0 : 1;
}

const char *
c_intr_string(void *, pci_intr_handle)
{
	return "irq 5";
}

void *
c_intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *arg)
{
	// A refusal leaves both the count and intr_arg alone, so intr_arg may still hold an earlier
	// case's pointer.
	if (intr_refused)
		return nullptr;
	intr_established++;
	intr_arg = arg;
	// Just a non-null cookie to stand for the established handler.
	return &intr_established;
}

// The handle is the bus address itself, so a test can tell from a handle which BAR was mapped.
int
c_bs_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

// Something to pass to the attach: c_intr_establish ignores the function pointer and keeps only
// its argument.
int
t_intr(void *)
{
	return 1;
}

} // namespace

// An entry serves from its own revision up to the next entry for the same id: 0x0001 at revision
// 0x0f is still the 53c810, while 0x12 finds the 53c810a.
KTEST(siop_pci, lookup_takes_the_highest_revision_not_above_the_chip_s)
{
	struct Case {
		pcireg_t id;
		u_int revision;
		const char *name;	// null: no entry
		uint32_t features;
		int ram;
	} cases[] = {
		{id(0x1000, 0x000f), 0x00, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 4096},
		{id(0x1000, 0x000f), 0x01, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 4096},
		{id(0x1000, 0x000f), 0x03, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f403, 4096},
		{id(0x1000, 0x0001), 0x0f, "Symbios Logic 53c810 (fast scsi)", 0x01008000, 0},
		{id(0x1000, 0x0001), 0x12, "Symbios Logic 53c810a (fast scsi)", 0x0500a000, 0},
		{id(0x1000, 0x0003), 0x10, "Symbios Logic 53c825a (fast wide scsi)", 0x1b01f001, 4096},
		{id(0x1000, 0x0020), 0x00, "Symbios Logic 53c1010-33 rev 0 (ultra3-wide scsi)",
		    0x1b0bf609, 8192},
		{id(0x1000, 0x0020), 0x05, "Symbios Logic 53c1010-33 (ultra3-wide scsi)", 0x1b0ff609,
		    8192},
		{id(0x1000, 0x0021), 0x00, "Symbios Logic 53c1010-66 (ultra3-wide scsi)", 0x1b17f609,
		    8192},
		{id(0x1000, 0x0030), 0x00, nullptr, 0, 0},	// another maker's part of Symbios
		{id(0x9005, 0x000f), 0x00, nullptr, 0, 0},	// another vendor
	};
	for (auto &c : cases) {
		const struct siop_product_desc *p = siop_lookup_product(c.id, c.revision);
		if (c.name == nullptr) {
			KT_EXPECT_EQ(p, nullptr);
			continue;
		}
		KT_ASSERT_NE(p, nullptr);
		KT_EXPECT_STREQ(p->name, c.name);
		KT_EXPECT_EQ(p->features, c.features);
		KT_EXPECT_EQ((int)p->ram_size, c.ram);
	}
	// The table ends with a null name after its 18 chips.
	KT_EXPECT_EQ(siop_products[18].name, nullptr);
}

KTEST(siop_pci, esiop_takes_the_chips_with_load_store_and_ten_scratch_registers)
{
	struct Case {
		uint32_t product;
		u_int revision;
		// Match priorities: 0 declines and the higher value wins, so where both drivers match,
		// esiop's 2 beats siop's 1.
		int siop, esiop;
	} cases[] = {
		{0x0001, 0x00, 1, 0},
		{0x0001, 0x10, 1, 0},	// 810a: LOAD/STORE, but four scratch registers
		{0x0004, 0x00, 1, 0},
		{0x0002, 0x00, 1, 0},
		{0x0003, 0x00, 1, 0},
		{0x0006, 0x00, 1, 0},
		{0x0003, 0x10, 1, 2},
		{0x000f, 0x02, 1, 2},
		{0x000c, 0x00, 1, 2},
		{0x0021, 0x00, 1, 2},
		{0x0030, 0x00, 0, 0},
	};
	for (auto &c : cases) {
		struct pci_attach_record pa = {};
		pa.id = id(0x1000, c.product);
		// The revision is the low byte of the class register; the top byte 0x01 is mass storage.
		pa.class_ = 0x01000000u | c.revision;
		KT_EXPECT_EQ(siop_pci_match(nullptr, nullptr, &pa), c.siop);
		KT_EXPECT_EQ(esiop_pci_match(nullptr, nullptr, &pa), c.esiop);
	}
}

KTEST(siop_pci, the_reset_sets_the_pci_cycles_and_the_burst)
{
	static struct bus_space bs;
	bs.bs_r_1 = r_1;
	bs.bs_w_1 = w_1;
	struct Case {
		uint32_t flags;
		// The burst code is one less than this: 4 gives code 3, whose low two bits put 0xc0 in
		// DMODE, and 1 gives code 0, which takes 0xff to 0x3f. Zero means no bursts.
		int max_burst;
		uint8_t dmode, ctest5;	// before
		uint8_t want_dmode, want_dcntl, want_ctest3, want_ctest4, want_ctest5;
	} cases[] = {
		// No bursts: CTEST4 disables them, DMODE keeps its burst bits.
		{0, 0, 0xc0, 0x44, 0xc0, 0x00, 0x00, 0x80, 0x44},
		// Burst code 6: DMODE bits 7-6 from its low two bits, CTEST5's
		// 0x40 from its bit 0x40 (clear).
		{SIOPF_PCI_RL | SIOPF_PCI_RM | SIOPF_PCI_BOF, 7, 0x00, 0x44, 0x8e, 0x00, 0x00, 0x00,
		    0x04},
		{SIOPF_PCI_CLS | SIOPF_PCI_WRI, 4, 0xc1, 0x00, 0xc1, 0x80, 0x01, 0x00, 0x00},
		{SIOPF_PCI_RM, 1, 0xff, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00},
	};
	for (auto &c : cases) {
		memset(regs, 0, sizeof(regs));
		regs[SIOP_DMODE] = c.dmode;
		regs[SIOP_CTEST5] = c.ctest5;
		// Preset to the opposite of the wanted value, so the check passes only if the reset really
		// sets or clears the bit.
		regs[SIOP_CTEST4] = c.max_burst == 0 ? 0 : 0x80;
		struct siop_common_adapter sc = {};
		sc.reg_tag = &bs;
		sc.feature_flags = c.flags;
		sc.max_burst = c.max_burst;
		siop_pci_reset(&sc);
		KT_EXPECT_EQ(regs[SIOP_DMODE], c.want_dmode);
		KT_EXPECT_EQ(regs[SIOP_DCNTL], c.want_dcntl);
		KT_EXPECT_EQ(regs[SIOP_CTEST3], c.want_ctest3);
		KT_EXPECT_EQ(regs[SIOP_CTEST4], c.want_ctest4);
		KT_EXPECT_EQ(regs[SIOP_CTEST5], c.want_ctest5);
	}
}

KTEST(siop_pci, the_shared_attach_maps_registers_ram_and_the_interrupt)
{
	mem_fixture_init();
	prop_kern_init();
	constexpr pcireg_t MEM32 = PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT;
	constexpr pcireg_t MEM64 = PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT;
	struct Case {
		uint32_t product;
		u_int revision;
		pcireg_t bar14;		// type of the BAR at 0x14
		bool ram_bar;		// the RAM BAR after it is there
		bool intr, refuse;
		int pciclock;		// -1 no property, else its value
		int result;
		const char *line;	// the console shows it
		// Whether SIOPF_RAM is still set afterwards, not whether RAM was mapped: a BAR that can't
		// be mapped clears it and the attach goes on, but the invalid memory type ends the attach
		// with the flag still set.
		bool regs_in_memory, ram;
	} cases[] = {
		{0x000f, 2, MEM32, true, true, false, -1, 1, "siop0: using on-board RAM\n", true, true},
		{0x000f, 2, MEM32, true, true, false, -1, 1,
		    ": Symbios Logic 53c875 (ultra-wide scsi)\n", true, true},
		{0x000f, 2, MEM32, true, true, false, -1, 1, "siop0: interrupting at irq 5\n", true,
		    true},
		{0x000f, 2, MEM64, true, true, false, 1, 1, "siop0: using on-board RAM\n", true, true},
		{0x000f, 2, MEM32, false, true, false, 0, 1, "siop0: can't map on-board RAM\n", true,
		    false},
		// An I/O BAR at 0x14: registers through 0x10, no place for the RAM.
		{0x000f, 2, PCI_MAPREG_TYPE_IO, false, true, false, -1, 0,
		    "siop0: invalid memory type 1\n", false, true},
		{0x0001, 0, PCI_MAPREG_TYPE_IO, false, true, false, -1, 1,
		    ": Symbios Logic 53c810 (fast scsi)\n", false, false},
		{0x0030, 0, MEM32, false, true, false, -1, 0, "sym: broken match/attach!!\n", false,
		    false},
		{0x000f, 2, MEM32, true, false, false, -1, 0, "siop0: couldn't map interrupt\n", true,
		    true},
		{0x000f, 2, MEM32, true, true, true, -1, 0,
		    "siop0: couldn't establish interrupt at irq 5\n", true, true},
	};
	static struct bus_space iot, memt;
	iot.bs_map = memt.bs_map = c_bs_map;
	for (auto &c : cases) {
		memset(cfg, 0, sizeof(cfg));
		memset(bar_type, 0, sizeof(bar_type));
		memset(bar_size, 0, sizeof(bar_size));
		cfg[0] = id(0x1000, c.product);
		cfg[2] = 0x01000000u | c.revision;
		bar_type[0] = PCI_MAPREG_TYPE_IO;
		bar_size[0] = 256;
		cfg[PCI_MAPREG_START / 4] = 0xe000 | PCI_MAPREG_TYPE_IO;
		bar_type[1] = c.bar14;
		bar_size[1] = c.bar14 == PCI_MAPREG_TYPE_IO ? 256 : 1024;
		// Each BAR has its own address, so reg_handle shows which was chosen: 0xe000 is the BAR at
		// 0x10, 0xe100 an I/O BAR at 0x14.
		cfg[PCI_MAPREG_START / 4 + 1] =
		    (c.bar14 == PCI_MAPREG_TYPE_IO ? 0xe100 : 0x80000000u) | c.bar14;
		// A 64-bit BAR at 0x14 fills slots 1 and 2, which moves the RAM BAR from 0x18 to 0x1c.
		const int ram = c.bar14 == MEM64 ? 3 : 2;
		if (c.ram_bar) {
			bar_type[ram] = c.bar14;
			bar_size[ram] = 4096;
			cfg[PCI_MAPREG_START / 4 + ram] = 0x80010000u | c.bar14;
		}
		intr_maps = c.intr;
		intr_refused = c.refuse;
		intr_established = 0;
		static struct pci_chipset_tag pc;
		pc = {};
		pc.conf_read = c_read;
		pc.conf_write = c_write;
		pc.intr_map = c_intr_map;
		pc.intr_string = c_intr_string;
		pc.intr_establish = c_intr_establish;
		struct pci_attach_record pa = {};
		pa.iot = &iot;
		pa.memt = &memt;
		pa.pc = &pc;
		pa.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
		pa.id = cfg[0];
		pa.class_ = cfg[2];
		static struct device dev;
		dev = {};
		strlcpy(dev.dv_xname, "siop0", sizeof(dev.dv_xname));
		dev.dv_properties = prop_dictionary_create();
		// A missing property and a false one are separate cases; both must leave SIOPF_PCICLK
		// clear.
		if (c.pciclock >= 0)
			prop_dictionary_set_bool(dev.dv_properties, "use_pciclock", c.pciclock != 0);
		struct siop_common_adapter sc = {};
		sc.dev = &dev;
		struct siop_pci_common pci = {};
		// Saved and put back around the attach alone, so the checks below don't print through the
		// capture.
		void (*saved)(int) = v_putc;
		ktest_console_capture();
		const int r = siop_pci_attach_common(&pci, &sc, &pa, t_intr);
		v_putc = saved;
		KT_EXPECT_EQ(r, c.result);
		const char *console = ktest_console_captured();
		// Reached only when the line is absent, so this comparison fails and reports the whole
		// captured text.
		if (strstr(console, c.line) == nullptr)
			KT_EXPECT_STREQ(console, c.line);
		// A chip with no table entry is turned away early, so the fields below have nothing to
		// show.
		if (c.product == 0x0030)
			continue;
		KT_EXPECT_EQ(sc.reg_tag, (c.regs_in_memory ? &memt : &iot));
		KT_EXPECT_EQ(sc.reg_handle, (c.regs_in_memory ? 0x80000000u : 0xe000u));
		KT_EXPECT_EQ((sc.feature_flags & SIOPF_PCICLK) != 0, c.pciclock == 1);
		KT_EXPECT_EQ((sc.feature_flags & SIOPF_RAM) != 0, c.ram);
		// The bare address is expected, without the BAR's type bits, which are nonzero in the
		// 64-bit case.
		if (c.result == 1 && c.ram)
			KT_EXPECT_EQ(sc.script_busaddr, 0x80010000u);
		KT_EXPECT_EQ(sc.chip_reset_hook, siop_pci_reset);
		// The count was zeroed for this case, so a failed attach must leave no handler and a good
		// one exactly one.
		KT_EXPECT_EQ(intr_established, c.result);
		// Bus mastering is turned on only by an attach that succeeds; the bit arrives in cfg
		// through c_write.
		KT_EXPECT_EQ((cfg[PCI_COMMAND_STATUS_REG / 4] & PCI_COMMAND_MASTER_ENABLE) != 0,
		    c.result == 1);
		if (c.result == 1)
			KT_EXPECT_EQ(intr_arg, &sc);
	}
}
