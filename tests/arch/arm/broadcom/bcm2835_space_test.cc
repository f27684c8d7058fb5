// The BCM2835's bus-space tag and its GPIO function select, on the RPI's
// GPIO model: a pin's three bits in its group of ten set with every
// other pin's kept, no write when the function is already set; accesses
// in the peripheral window reaching the register at the handle's bus
// address, the repeated and the region forms stepping as they should;
// and the page a mapping of a bus address gives.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "tests/runner/ktest.h"

namespace {

constexpr bus_space_handle_t FSEL = 0xF2200000;	// GPIO's first register

int64_t
fsel(int reg)
{
	return hw_test_hook("rpi_gpio_fsel", reg);
}

int64_t
fsel_writes(void)
{
	return hw_test_hook("rpi_gpio_fsel_writes", 0);
}

} // namespace

KTEST(bcm2835_space, a_pins_function_is_its_three_bits_in_its_group_of_ten)
{
	static const struct {
		u_int pin, func;
	} cases[] = {
		{0, 1}, {9, 7}, {10, 4}, {14, 4}, {15, 4}, {19, 2}, {20, 3}, {29, 5}, {47, 1}, {53, 6},
	};
	for (const auto &c : cases) {
		// Every pin of the group set to 7 but this one, at 0.
		const int reg = (int)(c.pin / 10);
		const u_int shift = (c.pin % 10) * 3;
		const uint32_t all = 0x3fffffffu & ~(7u << shift);
		bus_space_write_4(&bcm2835_bs_tag, FSEL, reg * 4, all);
		int64_t was[6];
		for (int r = 0; r < 6; r++)
			was[r] = fsel(r);
		bcm2835gpio_function_select(c.pin, c.func);
		KT_EXPECT_EQ(fsel(reg), (int64_t)(all | c.func << shift));
		for (int r = 0; r < 6; r++)
			if (r != reg)
				KT_EXPECT_EQ(r * 0x100000000ll + fsel(r), r * 0x100000000ll + was[r]);
	}
	// Already so: nothing written.
	bcm2835gpio_function_select(14, 4);
	const int64_t n = fsel_writes();
	bcm2835gpio_function_select(14, 4);
	KT_EXPECT_EQ(fsel_writes(), n);
	bcm2835gpio_function_select(14, 0);
	KT_EXPECT_EQ(fsel_writes(), n + 1);
	KT_EXPECT_EQ((fsel(1) >> 12) & 7, 0);
}

KTEST(bcm2835_space, window_handles_reach_the_registers_at_their_bus_address)
{
	// Single words each way.
	for (int r = 0; r < 6; r++)
		bus_space_write_4(&bcm2835_bs_tag, FSEL, r * 4, 0x01000000u + (uint32_t)r);
	for (int r = 0; r < 6; r++) {
		KT_EXPECT_EQ(fsel(r), 0x01000000 + r);
		KT_EXPECT_EQ(bus_space_read_4(&bcm2835_bs_tag, FSEL + 8, r * 4 - 8),
		    0x01000000u + (uint32_t)r);
	}
	// The region forms step a word at a time; the multi forms stay.
	uint32_t w[7] = {0, 0, 0, 0, 0, 0, 0x5a5a5a5a};
	bcm2835_bs_tag.bs_rr_4(nullptr, FSEL, 0, w, 6);
	for (int r = 0; r < 6; r++)
		KT_EXPECT_EQ(w[r], 0x01000000u + (uint32_t)r);
	KT_EXPECT_EQ(w[6], 0x5a5a5a5au);	// no more than asked
	const uint32_t put[3] = {0x111, 0x222, 0x333};
	bcm2835_bs_tag.bs_wr_4(nullptr, FSEL, 4, put, 3);
	KT_EXPECT_EQ(fsel(0), 0x01000000);
	KT_EXPECT_EQ(fsel(1), 0x111);
	KT_EXPECT_EQ(fsel(2), 0x222);
	KT_EXPECT_EQ(fsel(3), 0x333);
	KT_EXPECT_EQ(fsel(4), 0x01000004);
	uint32_t m[4] = {0, 0, 0, 0x5a5a5a5a};
	bcm2835_bs_tag.bs_rm_4(nullptr, FSEL, 8, m, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(m[i], 0x222u);
	KT_EXPECT_EQ(m[3], 0x5a5a5a5au);
	const int64_t before = fsel_writes();
	bcm2835_bs_tag.bs_wm_4(nullptr, FSEL, 20, put, 3);
	KT_EXPECT_EQ(fsel_writes(), before + 3);
	KT_EXPECT_EQ(fsel(5), 0x333);
	KT_EXPECT_EQ(fsel(4), 0x01000004);
	// A subregion is the handle moved; its address the handle itself.
	bus_space_handle_t sub = 0;
	KT_EXPECT_EQ(bus_space_subregion(&bcm2835_bs_tag, FSEL, 0x10, 8, &sub), 0);
	KT_EXPECT_EQ(sub, FSEL + 0x10);
	KT_EXPECT_EQ(bus_space_read_4(&bcm2835_bs_tag, sub, 0), 0x01000004u);
	KT_EXPECT(bcm2835_bs_tag.bs_vaddr(nullptr, FSEL) == (void *)FSEL);
}

// A mapping's page: the bus address's RAM alias bits dropped, the
// offset added, write-combined when prefetchable.
KTEST(bcm2835_space, a_bus_addresss_page_drops_the_alias_and_marks_prefetch)
{
	static const struct {
		bus_addr_t ba;
		off_t off;
		int flags;
		paddr_t page;
	} cases[] = {
		{0x20200000, 0, 0, 0x20200},
		{0x20200000, 0x1000, 0, 0x20201},
		{0x20200000, 0xfff, 0, 0x20200},
		{0xC0001000, 0, 0, 0x00001},
		{0x40002000, 0x3000, 0, 0x00005},
		{0x7fffffff, 0, 0, 0x3ffff},
		{0x80000000, 0, 0, 0x00000},
		{0x00400000, 0, BUS_SPACE_MAP_PREFETCHABLE, 0x40000400},
		{0x00400000, 0, BUS_SPACE_MAP_CACHEABLE, 0x00400},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(bcm2835_bs_tag.bs_mmap(nullptr, c.ba, c.off, 0, c.flags), c.page);
}

// Outside the device map and before the VM system, nothing maps.
KTEST(bcm2835_space, a_bus_address_outside_the_device_map_needs_the_kernel_map)
{
	bus_space_handle_t h = 0x1234;
	KT_EXPECT_EQ(bcm2835_bs_tag.bs_map(nullptr, 0x20200000, 0x100, 0, &h), ENOMEM);
	KT_EXPECT_EQ(bcm2835_bs_tag.bs_map(nullptr, 0xE0200000, 0x100, 0, &h), ENOMEM);
	KT_EXPECT_EQ(h, 0x1234u);
}

// In the device map: the handle is the window's, whatever alias bits the
// bus address carries, and giving it back leaves the window alone.
KTEST(bcm2835_space, a_bus_address_in_the_device_map_is_its_window)
{
	static const struct pmap_devmap devmap[] = {
		{BCM2835_PERIPHERALS_VBASE, BCM2835_PERIPHERALS_BASE, BCM2835_PERIPHERALS_SIZE,
		    VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
		{0, 0, 0, 0, 0},
	};
	pmap_devmap_register(devmap);
	static const struct {
		bus_addr_t ba;
		bus_space_handle_t h;
	} cases[] = {
		{0x20200000, 0xF2200000}, {0xE0200004, 0xF2200004}, {0x60000000 | 0x20215040,
		    0xF2215040}, {0x20000000, 0xF2000000},
	};
	for (const auto &c : cases) {
		bus_space_handle_t h = 0;
		KT_EXPECT_EQ(bcm2835_bs_tag.bs_map(nullptr, c.ba, 4, 0, &h), 0);
		KT_EXPECT_EQ(h, c.h);
	}
	bus_space_handle_t h = 0;
	KT_ASSERT_EQ(bcm2835_bs_tag.bs_map(nullptr, 0x20200000, 0x18, 0, &h), 0);
	bcm2835_bs_tag.bs_unmap(nullptr, h, 0x18);
	// Still reachable.
	bus_space_write_4(&bcm2835_bs_tag, h, 0, 0x00000009);
	KT_EXPECT_EQ(fsel(0), 9);
}
