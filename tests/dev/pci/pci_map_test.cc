// Register windows: the write-ones probe against the model's masks, the
// finders' refusals, mapping through the record's tags, and the ROM search.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/dev/pci/pci_env.h"

namespace {

// A memory tag that records its one map and hands out the bus address.
struct map_call {
	bus_addr_t base;
	bus_size_t size;
	int flags;
	int calls;
} mapped;

int
rec_map(void *, bus_addr_t a, bus_size_t s, int f, bus_space_handle_t *h)
{
	mapped = {a, s, f, mapped.calls + 1};
	*h = a;
	return 0;
}

int
rec_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o;
	return 0;
}

// A ROM held in memory, read by offset.
uint8_t rom[4096];

uint8_t
rom_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return rom[h + o];
}

uint16_t
rom_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)(rom[h + o] | rom[h + o + 1] << 8);
}

uint32_t
rom_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint32_t)rom_r_2(nullptr, h, o) | (uint32_t)rom_r_2(nullptr, h, o + 2) << 16;
}

struct bus_space rec_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_map = rec_map;
	t.bs_subregion = rec_subregion;
	t.bs_r_1 = rom_r_1;
	t.bs_r_2 = rom_r_2;
	t.bs_r_4 = rom_r_4;
	return t;
}();

constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

// One image of the ROM: its header at off, its data structure after it.
void
rom_image(int off, pcireg_t id, pcireg_t class_, int code, bool last, int blocks)
{
	rom[off] = 0x55;
	rom[off + 1] = 0xaa;
	rom[off + 0x18] = 0x1c;
	rom[off + 0x19] = 0;
	const int dp = off + 0x1c;
	memcpy(&rom[dp], "PCIR", 4);
	rom[dp + 4] = (uint8_t)id;
	rom[dp + 5] = (uint8_t)(id >> 8);
	rom[dp + 6] = (uint8_t)(id >> 16);
	rom[dp + 7] = (uint8_t)(id >> 24);
	rom[dp + 0x0d] = (uint8_t)(class_ >> 8);
	rom[dp + 0x0e] = (uint8_t)(class_ >> 16);
	rom[dp + 0x0f] = (uint8_t)(class_ >> 24);
	rom[dp + 0x10] = (uint8_t)blocks;
	rom[dp + 0x11] = 0;
	rom[dp + 0x14] = (uint8_t)code;
	rom[dp + 0x15] = last ? 0x80 : 0;
}

} // namespace

// Every kind of register against the finders and the probe.
KTEST(pci_map, bars_are_sized_by_the_write_ones_probe)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(h, 0x10, TPCI_BAR_IO, 5);			// 0x20 bytes of I/O
	tpci_bar(h, 0x14, TPCI_BAR_MEM32, 20, true);		// 1 MB prefetchable
	tpci_bar(h, 0x18, TPCI_BAR_MEM64, 12);			// 4 KB, 64-bit (0x18, 0x1c)
	tpci_bar(h, 0x20, TPCI_BAR_MEM1M, 16);			// below 1 MB
	// 0x24 is not implemented: the model reads it as 0 whatever is written.
	const pci_tag tag = tpci_tag(0, 1, 0);
	tpci_poke(h, 0x10, 0x0000c001);
	tpci_poke(h, 0x14, 0x80100008);

	static const struct {
		int reg;
		pcireg_t type;
		int implemented;
		int found;
		bus_addr_t base;
		bus_size_t size;
		int flags;
	} cases[] = {
	    {0x10, PCI_MAPREG_TYPE_IO, 1, 0, 0xc000, 0x20, 0},
	    {0x14, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, 1, 0, 0x80100000, 0x100000,
		BUS_SPACE_MAP_PREFETCHABLE},
	    {0x18, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT, 1, 0, 0, 0x1000, 0},
	    {0x20, PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT_1M, 1, 0, 0, 0x10000, 0},
	    {0x24, PCI_MAPREG_TYPE_MEM, 0, 1, 0, 0, 0},
	};
	for (const auto &c : cases) {
		pcireg_t type = 0xdead;
		KT_EXPECT_EQ(pci_mapreg_probe(&tpci_chipset, tag, c.reg, &type), c.implemented);
		if (!c.implemented) {
			KT_EXPECT_EQ(type, 0xdeadu);
			KT_EXPECT_EQ(pci_mem_find(&tpci_chipset, tag, c.reg, c.type, nullptr, nullptr,
					 nullptr), 1);
			continue;
		}
		KT_EXPECT_EQ(type, c.type);
		KT_EXPECT_EQ(pci_mapreg_type(&tpci_chipset, tag, c.reg), (int)c.type);
		bus_addr_t base = 1;
		bus_size_t size = 1;
		int flags = -1;
		KT_EXPECT_EQ(pci_mapreg_info(&tpci_chipset, tag, c.reg, c.type, &base, &size, &flags),
		    c.found);
		KT_EXPECT_EQ(base, c.base);
		KT_EXPECT_EQ(size, c.size);
		KT_EXPECT_EQ(flags, c.flags);
	}
	// The probe leaves every register as it found it.
	KT_EXPECT_EQ(tpci_peek(h, 0x10), 0x0000c001u);
	KT_EXPECT_EQ(tpci_peek(h, 0x14), 0x80100008u);
	// A 64-bit register may be asked for as a 32-bit one.
	bus_size_t size = 0;
	KT_EXPECT_EQ(pci_mem_find(&tpci_chipset, tag, 0x18, PCI_MAPREG_MEM_TYPE_32BIT, nullptr,
			 &size, nullptr), 0);
	KT_EXPECT_EQ(size, 0x1000u);
}

KTEST(pci_map, finders_refuse_what_a_32_bit_platform_cannot_use)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(h, 0x10, TPCI_BAR_IO, 4);
	tpci_bar(h, 0x14, TPCI_BAR_MEM32, 12);
	tpci_bar(h, 0x18, TPCI_BAR_MEM64, 20);
	tpci_poke(h, 0x1c, 0x00000001);	// placed above 4 GB
	tpci_bar(h, 0x20, TPCI_BAR_MEM32, 12);
	tpci_poke(h, 0x20, 0x00000006);	// the reserved type
	tpci_masks(h, 0x20, 0xfffff000);
	const pci_tag tag = tpci_tag(0, 1, 0);
	static const struct {
		int reg;
		pcireg_t type;
		const char *said;
	} cases[] = {
	    {0x10, PCI_MAPREG_TYPE_MEM, "pci_mem_find: expected type mem, found i/o\n"},
	    {0x14, PCI_MAPREG_TYPE_IO, ""},	// debug level: "expected type i/o"
	    {0x14, PCI_MAPREG_MEM_TYPE_32BIT_1M, "pci_mem_find: expected mem type 00000002, found 00000000\n"},
	    {0x18, PCI_MAPREG_MEM_TYPE_64BIT,
		"pci_mem_find: 64-bit memory map which is inaccessible on a 32-bit platform\n"},
	    {0x20, PCI_MAPREG_MEM_TYPE_RESERVED, "pci_mem_find: reserved mapping register type\n"},
	};
	for (const auto &c : cases) {
		pci_env_console_reset();
		KT_EXPECT_EQ(pci_mapreg_info(&tpci_chipset, tag, c.reg, c.type, nullptr, nullptr,
				 nullptr), 1);
		KT_EXPECT_STREQ(pci_env_console(), c.said);
	}
}

// The edges of the masks: an I/O decoder of 16 bits, a 64-bit register
// whose upper half is read-only, and 64-bit prefetchable windows on
// either side of 4 GB.
KTEST(pci_map, masks_at_their_edges)
{
	pci_env_boot();
	const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(a, 0x10, TPCI_BAR_IO, 5);
	tpci_masks(a, 0x10, 0x0000ffe0);	// no upper bits decoded
	tpci_poke(a, 0x10, 0x0000e001);
	tpci_bar(a, 0x14, TPCI_BAR_MEM64, 12);
	tpci_masks(a, 0x18, 0);			// the upper half reads 0 after ones
	tpci_bar(a, 0x1c, TPCI_BAR_MEM64, 16, true);
	tpci_poke(a, 0x1c, 0x8001000c);
	tpci_poke(a, 0x20, 0x00000002);	// placed above 4 GB
	const int b = tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(b, 0x10, TPCI_BAR_MEM64, 16, true);
	tpci_poke(b, 0x10, 0x8002000c);
	static const struct {
		int dev, reg;
		pcireg_t type;
		int found;
		bus_addr_t base;
		bus_size_t size;
		int flags;
		const char *said;
	} cases[] = {
	    {1, 0x10, PCI_MAPREG_TYPE_IO, 0, 0xe000, 0x20, 0, ""},
	    {1, 0x14, PCI_MAPREG_MEM_TYPE_64BIT, 1, 0, 0, -1,
		"pci_mem_find: 64-bit memory map which is inaccessible on a 32-bit platform\n"},
	    {1, 0x1c, PCI_MAPREG_MEM_TYPE_64BIT, 1, 0, 0, -1,
		"pci_mem_find: 64-bit memory map which is inaccessible on a 32-bit platform\n"},
	    {2, 0x10, PCI_MAPREG_MEM_TYPE_64BIT, 0, 0x80020000, 0x10000,
		BUS_SPACE_MAP_PREFETCHABLE, ""},
	};
	for (const auto &c : cases) {
		pci_env_console_reset();
		bus_addr_t base = 0;
		bus_size_t size = 0;
		int flags = -1;
		KT_EXPECT_EQ(pci_mapreg_info(&tpci_chipset, tpci_tag(0, c.dev, 0), c.reg, c.type,
				 &base, &size, &flags), c.found);
		KT_EXPECT_EQ(base, c.base);
		KT_EXPECT_EQ(size, c.size);
		KT_EXPECT_EQ(flags, c.flags);
		KT_EXPECT_STREQ(pci_env_console(), c.said);
	}
}

KTEST(pci_map, a_64_bit_request_at_0x20_probes_both_halves)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(h, 0x20, TPCI_BAR_MEM64, 16);
	tpci_poke(h, 0x20, 0x80010004);
	const int64_t w20 = tpci_writes(h);
	bus_addr_t base = 0;
	bus_size_t size = 0;
	KT_EXPECT_EQ(pci_mem_find(&tpci_chipset, tpci_tag(0, 1, 0), 0x20, PCI_MAPREG_MEM_TYPE_64BIT,
			 &base, &size, nullptr), 0);
	KT_EXPECT_EQ(base, 0x80010000u);
	KT_EXPECT_EQ(size, 0x10000u);
	// Ones and the saved value into each of the two dwords.
	KT_EXPECT_EQ(tpci_writes(h) - w20, 4);
	KT_EXPECT_EQ(tpci_peek(h, 0x24), 0u);
}

KTEST(pci_map, DISABLED_a_64_bit_request_at_0x24_panics)
{
	pci_env_boot();
	ktest_console_to_host();
	(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	(void)pci_mem_find(&tpci_chipset, tpci_tag(0, 1, 0), 0x24, PCI_MAPREG_MEM_TYPE_64BIT,
	    nullptr, nullptr, nullptr);
}

KTEST(pci_map, map_needs_the_space_enabled_on_the_bus)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(h, 0x10, TPCI_BAR_MEM32, 12);
	tpci_poke(h, 0x10, 0x80002000);
	tpci_bar(h, 0x14, TPCI_BAR_IO, 4);
	tpci_poke(h, 0x14, 0x00001001);
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	pa.pc = &tpci_chipset;
	pa.tag = tpci_tag(0, 1, 0);
	pa.memt = &rec_tag;
	pa.iot = &rec_tag;
	static const struct {
		int flags, reg;
		pcireg_t type;
		int result;
		bus_addr_t base;
		bus_size_t size;
	} cases[] = {
	    {PCI_ATTACH_IO, 0x10, PCI_MAPREG_TYPE_MEM, 1, 0, 0},
	    {PCI_ATTACH_MEM, 0x14, PCI_MAPREG_TYPE_IO, 1, 0, 0},
	    {PCI_ATTACH_MEM, 0x10, PCI_MAPREG_TYPE_MEM, 0, 0x80002000, 0x1000},
	    {PCI_ATTACH_IO, 0x14, PCI_MAPREG_TYPE_IO, 0, 0x1000, 0x10},
	};
	for (const auto &c : cases) {
		pa.flags = c.flags;
		mapped = {0, 0, 0, 0};
		const int64_t writes = tpci_writes(h);
		bus_space_tag_t t = nullptr;
		bus_space_handle_t bh = 0;
		bus_addr_t base = 0;
		bus_size_t size = 0;
		KT_EXPECT_EQ(pci_mapreg_map(&pa, c.reg, c.type, BUS_SPACE_MAP_LINEAR, &t, &bh, &base,
				 &size), c.result);
		if (c.result != 0) {
			// Refused before any configuration cycle touched it.
			KT_EXPECT_EQ(tpci_writes(h), writes);
			KT_EXPECT_EQ(mapped.calls, 0);
			continue;
		}
		KT_EXPECT_EQ(mapped.calls, 1);
		KT_EXPECT_EQ(mapped.base, c.base);
		KT_EXPECT_EQ(mapped.size, c.size);
		KT_EXPECT_EQ(mapped.flags, BUS_SPACE_MAP_LINEAR);
		KT_EXPECT(t == &rec_tag);
		KT_EXPECT_EQ(base, c.base);
		KT_EXPECT_EQ(size, c.size);
	}
}

KTEST(pci_map, rom_search_walks_images_to_the_last)
{
	pci_env_boot();
	const pcireg_t id = ID(0x1191, 0x0006), class_ = 0x01018502;
	const int h = tpci_dev(0, 1, 0, id, class_);
	tpci_bar(h, 0x30, TPCI_BAR_ROM, 12);
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	pa.pc = &tpci_chipset;
	pa.tag = tpci_tag(0, 1, 0);
	pa.id = id;
	pa.class_ = class_;
	static const struct {
		int second_code;	// -1: one image only, marked last
		int want_code;
		int result;
		bus_size_t at;
	} cases[] = {
	    {-1, 3, 1, 0},	// the only image is of another type
	    {-1, 0, 0, 0},
	    {3, 3, 0, 1024},	// the second image has the type
	    {3, 1, 1, 0},
	};
	for (const auto &c : cases) {
		memset(rom, 0xff, sizeof(rom));
		rom_image(0, id, class_, 0, c.second_code < 0, 2);
		if (c.second_code >= 0)
			rom_image(1024, id, class_, c.second_code, true, 2);
		bus_space_handle_t img = 0xdead;
		bus_size_t sz = 0;
		KT_EXPECT_EQ(pci_find_rom(&pa, &rec_tag, 0, c.want_code, &img, &sz), c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(img, c.at);
			KT_EXPECT_EQ(sz, 1024u);
		}
	}
	// A bad data signature ends the search with its message.
	rom_image(0, id, class_, 0, true, 2);
	rom[0x1c] = 'X';
	pci_env_console_reset();
	bus_space_handle_t img;
	bus_size_t sz;
	KT_EXPECT_EQ(pci_find_rom(&pa, &rec_tag, 0, 0, &img, &sz), 1);
	KT_EXPECT_STREQ(pci_env_console(), "pci_find_rom: bad rom data signature\n");
}

// An image is the function's only when every identity field matches; the
// last-image flag is bit 7 of the indicator alone; the data structure must
// end inside the ROM.
KTEST(pci_map, rom_images_by_identity_indicator_and_bounds)
{
	pci_env_boot();
	const pcireg_t id = ID(0x1191, 0x0006), class_ = 0x01018502;
	const int h = tpci_dev(0, 1, 0, id, class_);
	tpci_bar(h, 0x30, TPCI_BAR_ROM, 12);
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	pa.pc = &tpci_chipset;
	pa.tag = tpci_tag(0, 1, 0);
	pa.id = id;
	pa.class_ = class_;
	static const struct {
		const char *name;
		int byte;		// of the first image's data structure, changed
		uint8_t value;
		int result;		// the second image, of the right identity, after
	} cases[] = {
		{"vendor", 0x1c + 4, 0x92, 0}, {"vendor_high", 0x1c + 5, 0x12, 0},
		{"product", 0x1c + 6, 0x07, 0}, {"product_high", 0x1c + 7, 0x01, 0},
		{"interface", 0x1c + 0x0d, 0x84, 0}, {"subclass", 0x1c + 0x0e, 0x02, 0},
		{"class", 0x1c + 0x0f, 0x02, 0},
		// Identity matched but marked last by other indicator bits: not last.
		{"indicator_low_bits", 0x1c + 0x15, 0x7f, -1},
	};
	for (const auto &c : cases) {
		hw_test_note(c.name);
		memset(rom, 0xff, sizeof(rom));
		rom_image(0, id, class_, 0, false, 2);
		rom_image(1024, id, class_, 0, true, 2);
		rom[c.byte] = c.value;
		bus_space_handle_t img = 0xdead;
		bus_size_t sz = 0;
		KT_ASSERT_EQ(pci_find_rom(&pa, &rec_tag, 0, 0, &img, &sz), 0);
		KT_EXPECT_EQ(img, c.result < 0 ? 0u : 1024u);
	}
	// The data structure's 0x18 bytes end at the ROM's end, and one past.
	static const struct {
		uint16_t ptr;
		int result;
		bool said;
	} ptrs[] = {{4096 - 0x18, 1, false}, {4096 - 0x17, 1, true}};
	for (const auto &p : ptrs) {
		memset(rom, 0xff, sizeof(rom));
		rom_image(0, id, class_, 0, true, 2);
		rom[0x18] = (uint8_t)p.ptr;
		rom[0x19] = (uint8_t)(p.ptr >> 8);
		pci_env_console_reset();
		bus_space_handle_t img;
		bus_size_t sz;
		KT_EXPECT_EQ(pci_find_rom(&pa, &rec_tag, 0, 0, &img, &sz), p.result);
		KT_EXPECT_EQ(pci_env_console_has("pci_find_rom: rom data ptr out of range\n"), p.said);
		KT_EXPECT_EQ(pci_env_console_has("pci_find_rom: bad rom data signature\n"), !p.said);
	}
}
