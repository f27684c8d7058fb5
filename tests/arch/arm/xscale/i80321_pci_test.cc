// The i80321's PCI host bridge on the model's ATU and PCI tree (device 1,
// a bridge at device 2 with one function behind it): configuration
// cycles of type 0 and 1, master aborts, and the windows' bus-space tags.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"
#include "tests/runner/ktest.h"

namespace {

struct i80321_softc sc;

void
setup(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	iop_env_reset();
	i80321_icu_init();
	i80321_intr_init();
	iop_env_softc(&sc);
	sc.sc_is_host = i80321_is_host(&sc);
	i80321_window_plan(&sc, 0xA0000000u, 64u << 20);
	i80321_setup(&sc);
	i80321_pci_init(&sc.sc_pci_chipset, &sc);
}

pcireg_t
conf_read(int b, int d, int f, int reg)
{
	return i80321_pci_conf_read(&sc, i80321_pci_make_tag(&sc, b, d, f), reg);
}

int64_t
cycles(void)
{
	return hw_test_hook("i80321_pci_cycles", 0);
}

} // namespace

KTEST(i80321_pci, tags_encode_bus_device_and_function)
{
	struct {
		int b, d, f;
		pci_tag tag;
	} const cases[] = {
		{0, 0, 0, 0}, {0, 1, 0, 0x800}, {0, 31, 7, 0xFF00}, {1, 0, 0, 0x10000},
		{255, 31, 7, 0xFFFF00},
	};
	setup();
	for (const auto &c : cases) {
		KT_EXPECT_EQ(i80321_pci_make_tag(&sc, c.b, c.d, c.f), c.tag);
		int b = -1, d = -1, f = -1;
		i80321_pci_decompose_tag(&sc, c.tag, &b, &d, &f);
		KT_EXPECT_EQ(b, c.b);
		KT_EXPECT_EQ(d, c.d);
		KT_EXPECT_EQ(f, c.f);
		i80321_pci_decompose_tag(&sc, c.tag, nullptr, &d, nullptr);
		KT_EXPECT_EQ(d, c.d);
	}
	KT_EXPECT_EQ(sc.sc_pci_chipset.bus_maxdevs(&sc, 0), 32);
	KT_EXPECT(sc.sc_pci_chipset.conf_read == i80321_pci_conf_read);
	KT_EXPECT(sc.sc_pci_chipset.conf_cookie == &sc);
}

KTEST(i80321_pci, a_model_device_answers_type_0_and_an_absent_one_reads_all_ones)
{
	setup();
	KT_EXPECT_EQ(conf_read(0, 1, 0, 0), 0x31141095u);
	KT_EXPECT_EQ(conf_read(0, 1, 0, 8), 0x01800001u);

	// Nothing at device 5: a master abort, flags cleared, no panic.
	const int64_t c0 = cycles();
	KT_EXPECT_EQ(conf_read(0, 5, 0, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(cycles(), c0 + 1);
	KT_EXPECT_EQ(hw_test_hook("i80321_atuisr", 0), 0);
	KT_EXPECT_EQ(conf_read(0, 1, 3, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(hw_test_hook("i80321_atuisr", 0), 0);

	// Device 16 and up have no address line: no cycle at all.
	const int64_t c1 = cycles();
	KT_EXPECT_EQ(conf_read(0, 16, 0, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(conf_read(0, 31, 0, 0), 0xFFFFFFFFu);
	i80321_pci_conf_write(&sc, i80321_pci_make_tag(&sc, 0, 16, 0), 4, 7);
	KT_EXPECT_EQ(cycles(), c1);
}

KTEST(i80321_pci, a_device_behind_the_bridge_answers_type_1)
{
	setup();
	KT_EXPECT_EQ(conf_read(0, 2, 0, 0x0C) >> 16 & 0x7f, 1u);	// a bridge header
	// Bus numbers: primary 0, secondary 1, subordinate 1.
	i80321_pci_conf_write(&sc, i80321_pci_make_tag(&sc, 0, 2, 0), 0x18, 0x00010100);
	KT_EXPECT_EQ(conf_read(0, 2, 0, 0x18) & 0xFFFFFF, 0x010100u);
	KT_EXPECT_EQ(conf_read(1, 0, 0, 0), 0x12298086u);
	// Devices 16 and up exist behind a bridge: type 1 reaches them.
	const int64_t c0 = cycles();
	KT_EXPECT_EQ(conf_read(1, 16, 0, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(cycles(), c0 + 1);
	// A missing device on the secondary bus, and a bus beyond the bridge.
	KT_EXPECT_EQ(conf_read(1, 3, 0, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(conf_read(2, 0, 0, 0), 0xFFFFFFFFu);
	KT_EXPECT_EQ(hw_test_hook("i80321_atuisr", 0), 0);
}

KTEST(i80321_pci, the_own_bus_number_comes_from_the_pci_x_status)
{
	setup();
	// Bus 3 is ours: type 0 there, and bus 0 is another bus.
	hw_test_hook("i80321_pcix_bus", 3);
	KT_EXPECT_EQ(conf_read(3, 1, 0, 0), 0x31141095u);
	KT_EXPECT_EQ(conf_read(0, 1, 0, 0), 0xFFFFFFFFu);
	hw_test_hook("i80321_pcix_bus", 0xff);
	KT_EXPECT_EQ(conf_read(0, 1, 0, 0), 0x31141095u);
}

KTEST(i80321_pci, io_maps_must_end_inside_the_window)
{
	struct {
		bus_addr_t a;
		bus_size_t s;
		int error;
	} const cases[] = {
		{0, 0xFFFF, 0}, {0, 0x10000, EINVAL}, {0x1000, 0x100, 0}, {0xFFF0, 0xF, 0},
		{0xFFF0, 0x10, EINVAL}, {0x10000, 1, EINVAL}, {0xFFFF, 0, 0},
	};
	setup();
	for (const auto &c : cases) {
		bus_space_handle_t h = 0;
		KT_EXPECT_EQ(bus_space_map(&sc.sc_pci_iot, c.a, c.s, 0, &h), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(h, (bus_space_handle_t)(I80321_IOW_VBASE + c.a));
	}
	KT_EXPECT(sc.sc_pci_iot.bs_vaddr(&sc, I80321_IOW_VBASE) == nullptr);
}

// Memory maps: inside the 64 MiB window only, whole pages, uncached.
KTEST(i80321_pci, memory_maps_take_pages_of_the_window_uncached)
{
	constexpr bus_addr_t W = 0x80000000u;
	struct {
		bus_addr_t a;
		bus_size_t s;
		int error;
		int pages;
	} const cases[] = {
		{W, 1, 0, 1}, {W + 0xFFF, 1, 0, 1}, {W + 0xFFF, 2, 0, 2}, {W + 0x10000, 0x2000, 0, 2},
		{W + 0x3FFFFFE, 1, 0, 1}, {W + 0x3FFFFFF, 1, EINVAL, 0}, {W + 0x4000000, 1, EINVAL, 0},
		{W - 1, 1, EINVAL, 0}, {0x90000000u, 4, EINVAL, 0},
	};
	setup();
	for (const auto &c : cases) {
		const int before = iop_env_nmappings();
		bus_space_handle_t h = 0;
		KT_EXPECT_EQ(bus_space_map(&sc.sc_pci_memt, c.a, c.s, 0, &h), c.error);
		KT_EXPECT_EQ(iop_env_nmappings() - before, c.pages);
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(h, iop_env_last_va + (c.a & PAGE_MASK));
		for (int i = before; i < iop_env_nmappings(); i++) {
			const struct iop_env_mapping *m = iop_env_mapping_at(i);
			KT_EXPECT_EQ(m->pa, trunc_page(c.a) + (m->va - iop_env_last_va));
			KT_EXPECT(m->flags & PMAP_NOCACHE);
		}
		bus_space_unmap(&sc.sc_pci_memt, h, c.s);
		KT_EXPECT_EQ(iop_env_nmappings(), before);
	}
	iop_env_va_fails = true;
	bus_space_handle_t h;
	KT_EXPECT_EQ(bus_space_map(&sc.sc_pci_memt, W, 4, 0, &h), ENOMEM);
}

// Through the mapped windows to a model BAR: the I/O and memory windows
// reach the device once it decodes them.
KTEST(i80321_pci, the_windows_reach_the_device_registers)
{
	setup();
	const pci_tag t = i80321_pci_make_tag(&sc, 0, 1, 0);
	i80321_pci_conf_write(&sc, t, 0x10, 0x1000);
	i80321_pci_conf_write(&sc, t, 0x14, 0x80100000u);
	i80321_pci_conf_write(&sc, t, 0x04, 0x3);
	KT_EXPECT_EQ(conf_read(0, 1, 0, 0x10) & ~3u, 0x1000u);
	bus_space_handle_t ioh, memh;
	KT_ASSERT_EQ(bus_space_map(&sc.sc_pci_iot, 0x1000, 0x10, 0, &ioh), 0);
	KT_ASSERT_EQ(bus_space_map(&sc.sc_pci_memt, 0x80100000u, 0x1000, 0, &memh), 0);
	// The model's registers read as its default: what was written.
	bus_space_write_4(&sc.sc_pci_iot, ioh, 4, 0x11223344);
	KT_EXPECT_EQ(bus_space_read_4(&sc.sc_pci_iot, ioh, 4), 0x11223344u);
	bus_space_write_4(&sc.sc_pci_memt, memh, 8, 0x55667788);
	KT_EXPECT_EQ(bus_space_read_4(&sc.sc_pci_memt, memh, 8), 0x55667788u);
}

// Only the first panic of a process keeps its message: the memory space's
// allocation stands for the four.
KTEST(i80321_pci, allocation_from_the_pci_memory_space_panics)
{
	setup();
	struct call {
		static void run(void *)
		{
			bus_addr_t a;
			bus_space_handle_t h;
			(void)sc.sc_pci_memt.bs_alloc(&sc, 0, 0, 4, 4, 0, 0, &a, &h);
		}
	};
	const char *msg = panic_catch(call::run, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "i80321_mem_bs_alloc(): not implemented");
}
