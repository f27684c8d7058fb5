// Bus configuration over model trees: bus numbers, placement order, bridge
// windows, latency, the limits of one bus record, and the model's own check
// that every placed window lies inside the windows above it, none
// overlapping.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

int
configure(void)
{
	int r = -99;
	(void)pci_env_attach(PCI_ATTACH_IO | PCI_ATTACH_MEM, true, &r);
	if (r < 0)
		hw_test_note(pci_env_console());
	return r;
}

} // namespace

KTEST(pciconf, an_empty_bridge_gets_closed_windows_and_bus_numbers)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(br, 0x18) & 0xffffff, 0x010100u);
	KT_EXPECT_EQ(tpci_peek(br, 0x1c) & 0xf0f0, 0x0010u);	// base 0x1000, limit 0
	KT_EXPECT_EQ(tpci_peek(br, 0x20), 0x10u);
	KT_EXPECT_EQ(tpci_peek(br, 0x24), 0x10u);
	KT_EXPECT_EQ(tpci_peek(br, PCI_COMMAND_STATUS_REG) & 3, 0u);
	KT_EXPECT(tpci_peek(br, PCI_COMMAND_STATUS_REG) & PCI_COMMAND_MASTER_ENABLE);
	// Nothing configured behind it: no parity or SERR# forwarding turned on.
	KT_EXPECT_EQ(tpci_peek(br, 0x3c) >> 16, 0u);
}

KTEST(pciconf, windows_are_placed_largest_first_in_discovery_order)
{
	pci_env_boot();
	const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(a, 0x10, TPCI_BAR_MEM32, 20);
	tpci_bar(a, 0x14, TPCI_BAR_MEM32, 12);
	const int b = tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(b, 0x10, TPCI_BAR_MEM32, 20);
	tpci_bar(b, 0x14, TPCI_BAR_IO, 8);
	tpci_bar(b, 0x30, TPCI_BAR_ROM, 11);
	KT_EXPECT_EQ(configure(), 0);
	static const struct {
		int h, reg;
		uint32_t want;
	} placed[] = {
	    {0, 0x10, TPCI_MEM_PCI},		// 1 MB, found first
	    {1, 0x10, TPCI_MEM_PCI + 0x100000},	// 1 MB, found third
	    {0, 0x14, TPCI_MEM_PCI + 0x200000},	// 4 KB
	    {1, 0x14, 0x1001},			// I/O from the bottom of "pciio"
	};
	const int hs[] = {a, b};
	for (const auto &p : placed)
		KT_EXPECT_EQ(tpci_peek(hs[p.h], p.reg), p.want);
	// The ROM gets an address but its decoder stays off.
	KT_EXPECT_EQ(tpci_peek(b, 0x30), TPCI_MEM_PCI + 0x201000);
	KT_EXPECT_EQ(tpci_peek(a, PCI_COMMAND_STATUS_REG) & 7, 7u);
	KT_EXPECT_EQ(tpci_peek(a, PCI_BHLC_REG) & 0xff, 8u);	// 32 bytes in dwords
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
}

KTEST(pciconf, bandwidth_above_the_bus_total_warns_and_drops_the_default_latency)
{
	pci_env_boot();
	for (int d = 1; d <= 2; d++) {
		const int h = tpci_dev(0, d, 0, ID(0x1234, (pcireg_t)d), 0xff000000);
		tpci_poke(h, PCI_INTERRUPT_REG, 0x00ff0000);	// min grant 255, max latency 0
		tpci_bar(h, 0x10, TPCI_BAR_MEM32, 12);
	}
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT(pci_env_console_has("PCI bus 0: Warning: Total bandwidth exceeded!? (8000000)\n"));
	KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(1, PCI_BHLC_REG)), 255u);

	// Within the total: the default latency from the bus's share.
	(void)hw_test_hook("pci.reset", 0);
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(h, PCI_INTERRUPT_REG, 0x08010000);	// min grant 1, max latency 8
	tpci_bar(h, 0x10, TPCI_BAR_MEM32, 12);
	pci_env_console_reset();
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT(!pci_env_console_has("Warning"));
	// t = min((4000000 - 444444) / 1, 8) = 8; (33 * 8 / 4 + 7) & ~7 = 72.
	KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(h, PCI_BHLC_REG)), 72u);
}

KTEST(pciconf, a_32nd_function_on_one_bus_is_left_alone)
{
	pci_env_boot();
	int last = 0;
	for (int d = 0; d < 4; d++) {
		for (int f = 0; f < 8; f++) {
			last = tpci_dev(0, d, f, ID(0x1234, (pcireg_t)(d * 8 + f)), 0xff000000,
			    f == 0 ? 0x80 : 0);
			tpci_bar(last, 0x10, TPCI_BAR_MEM32, 12);
		}
	}
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT(tpci_peek(last - 1, 0x10) != 0);
	KT_EXPECT_EQ(tpci_peek(last, 0x10), 0u);
	KT_EXPECT_EQ(tpci_peek(last - 1, PCI_COMMAND_STATUS_REG) & 7, 7u);
	KT_EXPECT_EQ(tpci_peek(last, PCI_COMMAND_STATUS_REG) & 7, 0u);
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
}

KTEST(pciconf, an_unknown_header_type_fails_the_pass)
{
	pci_env_boot();
	(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000, 3);
	KT_EXPECT_EQ(configure(), -1);
	// An empty bus is no error, only nothing to do.
	(void)hw_test_hook("pci.reset", 0);
	KT_EXPECT_EQ(configure(), 1);
}

// Two levels of bridges with functions on every bus: bus numbers in
// depth-first order, and every window inside its bridges' windows.
KTEST(pciconf, a_tree_of_bridges_is_numbered_and_nested)
{
	pci_env_boot();
	const int top = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	const int a = tpci_dev(top, 0, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(a, 0x10, TPCI_BAR_MEM32, 20);
	tpci_bar(a, 0x14, TPCI_BAR_IO, 6);
	const int inner = (int)tpci_fn(top, TPCI_BRIDGE, 2, 0);
	const int b = tpci_dev(inner, 3, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(b, 0x10, TPCI_BAR_MEM32, 16, true);
	tpci_bar(b, 0x14, TPCI_BAR_MEM32, 13);
	const int side = (int)tpci_fn(0, TPCI_BRIDGE_IO16, 2, 0);
	const int c = tpci_dev(side, 0, 0, ID(0x1234, 0x0003), 0xff000000);
	tpci_bar(c, 0x10, TPCI_BAR_IO, 8);
	const int d = tpci_dev(0, 3, 0, ID(0x1234, 0x0004), 0xff000000);
	tpci_bar(d, 0x10, TPCI_BAR_MEM32, 12);

	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(top, 0x18) & 0xffffff, 0x020100u);
	KT_EXPECT_EQ(tpci_peek(inner, 0x18) & 0xffffff, 0x020201u);
	KT_EXPECT_EQ(tpci_peek(side, 0x18) & 0xffffff, 0x030300u);
	const int bridges[] = {top, inner, side}, fns[] = {a, b, c, d};
	for (int h : bridges)
		KT_EXPECT_EQ(tpci_peek(h, PCI_COMMAND_STATUS_REG) & 7, 7u);
	for (int h : fns)
		KT_EXPECT(tpci_peek(h, 0x10) != 0);
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
	// Configuration cycles reach the functions behind both bridges.
	KT_EXPECT_EQ(tpci_read(tpci_tag(2, 3, 0), PCI_ID_REG), ID(0x1234, 0x0002));
	KT_EXPECT_EQ(tpci_read(tpci_tag(3, 0, 0), PCI_ID_REG), ID(0x1234, 0x0003));
	KT_EXPECT_EQ(tpci_read(tpci_tag(4, 0, 0), PCI_ID_REG), 0xffffffffu);
}

// What the pass places after a bridge window, whose size is a multiple of
// the window's grain less one, starts on the next boundary its own size
// asks for: two bridges' I/O windows on 4 KiB boundaries, a function's
// I/O and memory registers on multiples of their sizes.
KTEST(pciconf, windows_after_a_bridge_window_start_on_their_own_boundaries)
{
	pci_env_boot();
	const int b1 = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	const int d1 = tpci_dev(b1, 0, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(d1, 0x10, TPCI_BAR_IO, 8);
	tpci_bar(d1, 0x14, TPCI_BAR_MEM32, 21);
	const int b2 = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	const int d2 = tpci_dev(b2, 0, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(d2, 0x10, TPCI_BAR_IO, 5);
	tpci_bar(d2, 0x14, TPCI_BAR_MEM32, 12);
	const int r = tpci_dev(0, 3, 0, ID(0x1234, 0x0003), 0xff000000);
	tpci_bar(r, 0x10, TPCI_BAR_IO, 12);
	tpci_bar(r, 0x14, TPCI_BAR_MEM32, 21);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
	static const struct {
		const char *what;
		int h, reg;
		uint32_t want, mask;
	} placed[] = {
	    {"the root function's 4 KiB of I/O", 2, 0x10, 0x1001, 0xffffffff},
	    {"bridge 1's I/O base and limit", 0, 0x1c, 0x2020, 0xf0f0},
	    {"bridge 2's I/O base and limit", 1, 0x1c, 0x3030, 0xf0f0},
	    {"behind bridge 1, 256 bytes of I/O", 3, 0x10, 0x2001, 0xffffffff},
	    {"behind bridge 2, 32 bytes of I/O", 4, 0x10, 0x3001, 0xffffffff},
	};
	const int hs[] = {b1, b2, r, d1, d2};
	for (const auto &p : placed) {
		hw_test_note(p.what);
		KT_EXPECT_EQ(tpci_peek(hs[p.h], p.reg) & p.mask, p.want);
	}
	// Memory: the root function's 2 MiB come after bridge 1's window of
	// 3 MiB less a byte, so on the next 2 MiB, clear of both windows.
	const int mems[][2] = {{d1, 0x14}, {d2, 0x14}, {r, 0x14}};
	const uint32_t sizes[] = {1u << 21, 1u << 12, 1u << 21};
	for (int i = 0; i < 3; i++) {
		const uint32_t at = tpci_peek(mems[i][0], mems[i][1]) & ~0xfu;
		KT_EXPECT(at != 0);
		KT_EXPECT_EQ(at % sizes[i], 0u);
	}
	const uint32_t root_at = tpci_peek(r, 0x14) & ~0xfu;
	const int bridges[] = {b1, b2};
	for (int b : bridges) {
		const uint32_t w = tpci_peek(b, 0x20);
		const uint32_t lo = (w & 0xfff0) << 16, hi = (w & 0xfff00000) | 0xfffff;
		KT_EXPECT(root_at + sizes[2] - 1 < lo || root_at > hi);
	}
	// Bridge 2's window of 1 MiB less a byte fills the gap before it.
	KT_EXPECT_EQ(tpci_peek(b1, 0x20), 0x80208000u);
	KT_EXPECT_EQ(root_at, 0x80400000u);
	KT_EXPECT_EQ(tpci_peek(b2, 0x20), 0x80308030u);
}

// The command and latency registers from what the bus's functions say
// they support: parity and SERR# always, fast back-to-back only when all
// can, 66 MHz only when all can; each function's latency its grant at the
// bus's clock, held between the bus's default and its maximum.
KTEST(pciconf, command_and_latency_registers_by_what_the_functions_support)
{
	static const struct {
		const char *name;
		bool b2b, mhz66;	// of the second function
		uint32_t cmd;
		unsigned lat_a, lat_b, lat_default;
	} cases[] = {
		// 33 MHz: bandwidth 800000 + 2666666, t = min(266667, 4) = 4,
		// default (33 * 4 / 4 + 7) & ~7 = 40, max (33 * 16 / 4 + 7) & ~7 = 136;
		// grants 16 and 8: 132 and 66.
		{"neither", false, false, 0x147, 132, 66, 40},
		{"b2b", true, false, 0x347, 132, 66, 40},
		// 66 MHz: default 72, max 255 (264 held); 264 -> 255, 132.
		{"both", true, true, 0x347, 255, 132, 72},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		hw_test_note(c.name);
		(void)hw_test_hook("pci.reset", 0);
		const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_poke(a, PCI_INTERRUPT_REG, 0x40100000);	// grant 16, latency 64
		tpci_poke(a, PCI_COMMAND_STATUS_REG, 0x00a00000);
		tpci_bar(a, 0x10, TPCI_BAR_MEM32, 12);
		const int b = tpci_dev(0, 2, 0, ID(0x1234, 0x0002), 0xff000000);
		tpci_poke(b, PCI_INTERRUPT_REG, 0x04080000);	// grant 8, latency 4
		tpci_poke(b, PCI_COMMAND_STATUS_REG, (c.b2b ? 0x00800000u : 0) |
		    (c.mhz66 ? 0x00200000u : 0));
		tpci_bar(b, 0x10, TPCI_BAR_IO, 4);
		// No grant, no latency: the bus's default, and no share of the bus.
		const int d = tpci_dev(0, 3, 0, ID(0x1234, 0x0003), 0xff000000);
		tpci_poke(d, PCI_COMMAND_STATUS_REG, 0x00a00000);
		tpci_bar(d, 0x10, TPCI_BAR_MEM32, 12);
		KT_EXPECT_EQ(configure(), 0);
		KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(d, PCI_BHLC_REG)), c.lat_default);
		KT_EXPECT_EQ(tpci_peek(a, PCI_COMMAND_STATUS_REG) & 0x3ff, c.cmd);
		KT_EXPECT_EQ(tpci_peek(b, PCI_COMMAND_STATUS_REG) & 0x3ff, c.cmd);
		KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(a, PCI_BHLC_REG)), c.lat_a);
		KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(b, PCI_BHLC_REG)), c.lat_b);
	}
}

// Interrupt lines as the platform routes them, by bus, the swizzle the
// bridges above add, device and pin; a function with no pin and no line
// is not routed.
KTEST(pciconf, interrupt_lines_carry_the_bus_swizzle_device_and_pin)
{
	pci_env_boot();
	tpci_route = 1;
	const int a = tpci_dev(0, 3, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(a, PCI_INTERRUPT_REG, 0x00000200);	// pin B
	const int none = tpci_dev(0, 4, 0, ID(0x1234, 0x0002), 0xff000000);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 5, 0);
	const int b = tpci_dev(br, 2, 0, ID(0x1234, 0x0003), 0xff000000);
	tpci_poke(b, PCI_INTERRUPT_REG, 0x12340100);	// pin A, grant and latency kept
	const int inner = (int)tpci_fn(br, TPCI_BRIDGE, 1, 0);
	const int d = tpci_dev(inner, 1, 0, ID(0x1234, 0x0004), 0xff000000);
	tpci_poke(d, PCI_INTERRUPT_REG, 0x00000400);	// pin D
	KT_EXPECT_EQ(configure(), 0);
	tpci_route = 0;
	KT_EXPECT_EQ(tpci_peek(a, PCI_INTERRUPT_REG), 0x00000200u | (2 * 3 + 2));
	KT_EXPECT_EQ(tpci_peek(none, PCI_INTERRUPT_REG), 0u);
	KT_EXPECT_EQ(tpci_peek(b, PCI_INTERRUPT_REG), 0x12340100u | (0x40 + 8 * 5 + 2 * 2 + 1));
	KT_EXPECT_EQ(tpci_peek(d, PCI_INTERRUPT_REG),
	    0x00000400u | ((0x80 + 8 * 6 + 2 * 1 + 4) & 0xff));
}

// A bridge with functions behind it turns on its parity and SERR#
// forwarding, and fast back-to-back when all behind it can.
KTEST(pciconf, a_busy_bridge_forwards_parity_and_serr)
{
	static const struct {
		bool b2b;
		uint32_t ctl;
	} cases[] = {{false, 0x3}, {true, 0x83}};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
		const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_bar(f, 0x10, TPCI_BAR_MEM32, 12);
		tpci_poke(f, PCI_COMMAND_STATUS_REG, c.b2b ? 0x00800000u : 0);
		KT_EXPECT_EQ(configure(), 0);
		KT_EXPECT_EQ(tpci_peek(br, 0x3c) >> 16, c.ctl);
		KT_EXPECT_EQ(tpci_peek(br, PCI_COMMAND_STATUS_REG) & 7, 7u);
	}
}

// Prefetchable memory behind a bridge: the bridge's prefetchable window
// register starts where its function's register was placed and spans the
// function's size with the window's last megabyte less a byte added.
KTEST(pciconf, a_prefetchable_window_covers_what_lies_behind_the_bridge)
{
	static const struct {
		int log2;
		uint32_t megabytes;	// of the window
	} cases[] = {{20, 2}, {21, 3}, {16, 1}};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
		const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0001), 0xff000000);
		tpci_bar(f, 0x10, TPCI_BAR_MEM32, c.log2, true);
		KT_EXPECT_EQ(configure(), 0);
		const uint32_t at = tpci_peek(f, 0x10) & ~0xfu;
		KT_EXPECT(at != 0);
		const uint32_t w = tpci_peek(br, 0x24);
		const uint32_t lo = (w & 0xfff0) << 16, hi = (w & 0xfff00000) | 0xfffff;
		KT_EXPECT_EQ(lo, at);
		KT_EXPECT_EQ(hi - lo + 1, c.megabytes << 20);
		// No plain memory behind it: that window stays shut.
		KT_EXPECT_EQ(tpci_peek(br, 0x20), 0x10u);
		KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
	}
	// An expansion ROM is prefetchable memory too.
	(void)hw_test_hook("pci.reset", 0);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(f, 0x30, TPCI_BAR_ROM, 16);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(br, 0x20), 0x10u);
	const uint32_t w = tpci_peek(br, 0x24);
	KT_EXPECT_EQ((w & 0xfff0) << 16, tpci_peek(f, 0x30) & ~0x7ffu);
	KT_EXPECT_EQ((w & 0xfff00000) | 0xfffff, ((w & 0xfff0) << 16) + 0xfffff);
	// Two bridges' windows: the second on the next megabyte after the
	// first, whose size is a megabyte less a byte.
	(void)hw_test_hook("pci.reset", 0);
	const int b1 = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	tpci_bar(tpci_dev(b1, 0, 0, ID(0x1234, 0x0001), 0xff000000), 0x10, TPCI_BAR_MEM32, 20,
	    true);
	const int b2 = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	tpci_bar(tpci_dev(b2, 0, 0, ID(0x1234, 0x0002), 0xff000000), 0x10, TPCI_BAR_MEM32, 16,
	    true);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(b1, 0x24), 0x80108000u);
	KT_EXPECT_EQ(tpci_peek(b2, 0x24), 0x80208020u);
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
}

// I/O placed above 64 KiB (registers on the root bus fill what lies
// below): a bridge that decodes 32-bit I/O opens its window there, its
// upper halves in 0x30, and the function behind it gets the address; one
// that decodes 16 bits shuts its window, and the function behind it keeps
// no address and no I/O decoding.
KTEST(pciconf, io_above_64_kib_passes_only_a_32_bit_bridge)
{
	static const struct {
		unsigned kind;
		uint32_t window, upper, behind, behind_io;
		bool refused;
	} cases[] = {
		{TPCI_BRIDGE, 0x0000, 0x00010001, 0x00010001, 1, false},
		{TPCI_BRIDGE_IO16, 0x0010, 0, 0x00000001, 0, true},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		pci_env_console_reset();
		// 60 KiB from the range's start at 0x1000 up to 64 KiB: the
		// bridge's window then starts at 0x10000 exactly.
		const int r = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
		static const int sizes[] = {15, 14, 13, 12};
		static const uint32_t at[] = {0x8001, 0x4001, 0x2001, 0x1001};
		for (int i = 0; i < 4; i++)
			tpci_bar(r, 0x10 + 4 * i, TPCI_BAR_IO, sizes[i]);
		const int br = (int)tpci_fn(0, c.kind, 2, 0);
		// A 16-bit bridge's upper halves latch what is written, as
		// some do: the pass writes them 0.
		tpci_masks(br, 0x30, 0xffffffff);
		tpci_poke(br, 0x30, 0x00120034);
		const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0002), 0xff000000);
		tpci_bar(f, 0x10, TPCI_BAR_IO, 8);
		KT_EXPECT_EQ(configure(), 0);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(tpci_peek(r, 0x10 + 4 * i), at[i]);
		KT_EXPECT_EQ(tpci_peek(br, 0x1c) & 0xf0f0, c.window);
		KT_EXPECT_EQ(tpci_peek(br, 0x30), c.upper);
		KT_EXPECT_EQ(tpci_peek(f, 0x10), c.behind);
		KT_EXPECT_EQ(tpci_peek(f, PCI_COMMAND_STATUS_REG) & PCI_COMMAND_IO_ENABLE, c.behind_io);
		KT_EXPECT_EQ(pci_env_console_has("Bus 1 bridge does not support 32-bit I/O.  "
		    "Disabling I/O accesses\n"), c.refused);
		KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
	}
}

// A 64-bit register takes the dword after it for its upper half, written
// 0 over what it held, and the next register is probed after both; each
// memory register keeps its type bits (64-bit, below 1 MiB) and
// prefetchable memory shares the memory range on the root bus.
KTEST(pciconf, a_64_bit_register_takes_two_dwords_and_each_keeps_its_type)
{
	pci_env_boot();
	const int f = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(f, 0x10, TPCI_BAR_MEM64, 20);
	tpci_poke(f, 0x14, 0x00000001);
	tpci_bar(f, 0x18, TPCI_BAR_MEM1M, 12);
	tpci_bar(f, 0x1c, TPCI_BAR_MEM32, 16, true);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(f, 0x10), TPCI_MEM_PCI | 0x4u);
	KT_EXPECT_EQ(tpci_peek(f, 0x14), 0u);
	KT_EXPECT_EQ(tpci_peek(f, 0x18), (TPCI_MEM_PCI + 0x110000) | 0x2u);
	KT_EXPECT_EQ(tpci_peek(f, 0x1c), (TPCI_MEM_PCI + 0x100000) | 0x8u);
	KT_EXPECT_EQ(tpci_peek(f, PCI_COMMAND_STATUS_REG) & 7, 7u);
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
}

namespace {

// n registers of the kind over functions of six each, two devices of eight
// functions on the root bus (then a third).
void
many_bars(int n, unsigned kind)
{
	for (int i = 0; i < n; i += 6) {
		const int fn = i / 6;
		const int h = tpci_dev(0, fn / 8, fn % 8, ID(0x1234, (pcireg_t)fn), 0xff000000,
		    fn % 8 == 0 ? 0x80 : 0);
		for (int b = 0; b < 6 && i + b < n; b++)
			tpci_bar(h, 0x10 + 4 * b, kind, kind == TPCI_BAR_IO ? 4 : 12);
	}
}

} // namespace

// One bus record holds 96 I/O and 96 memory windows: the 96th of either
// kind is placed, one more (a register, a ROM, a bridge's window found
// last) fails the pass.
KTEST(pciconf, a_bus_holds_96_windows_of_each_kind)
{
	static const struct {
		const char *name;
		int bars;
		unsigned kind;
		int rom;	// 1: the last function has a ROM too
		int bridge;	// 0 none; 1 with I/O behind it; 2 memory; 3 prefetchable
		int want;
		const char *says;
	} cases[] = {
		{"96 I/O", 96, TPCI_BAR_IO, 0, 0, 0, nullptr},
		{"97 I/O", 97, TPCI_BAR_IO, 0, 0, -1, "pciconf: too many I/O windows\n"},
		{"96 memory", 96, TPCI_BAR_MEM32, 0, 0, 0, nullptr},
		{"97 memory", 97, TPCI_BAR_MEM32, 0, 0, -1, "pciconf: too many memory windows\n"},
		{"95 memory and a ROM", 95, TPCI_BAR_MEM32, 1, 0, 0, nullptr},
		{"96 memory and a ROM", 96, TPCI_BAR_MEM32, 1, 0, -1,
		    "pciconf: too many memory windows\n"},
		{"95 I/O and a bridge's", 95, TPCI_BAR_IO, 0, 1, 0, nullptr},
		{"96 I/O and a bridge's", 96, TPCI_BAR_IO, 0, 1, -1, "pciconf: too many I/O windows\n"},
		{"95 memory and a bridge's", 95, TPCI_BAR_MEM32, 0, 2, 0, nullptr},
		{"96 memory and a bridge's", 96, TPCI_BAR_MEM32, 0, 2, -1,
		    "pciconf: too many MEM windows\n"},
		{"96 memory and a bridge's prefetchable", 96, TPCI_BAR_MEM32, 0, 3, -1,
		    "pciconf: too many MEM windows\n"},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		hw_test_note(c.name);
		(void)hw_test_hook("pci.reset", 0);
		pci_env_console_reset();
		many_bars(c.bars, c.kind);
		if (c.rom) {
			const int h = tpci_dev(0, 3, 0, ID(0x1234, 0x00ff), 0xff000000);
			tpci_bar(h, 0x30, TPCI_BAR_ROM, 12);
		}
		if (c.bridge) {
			const int br = (int)tpci_fn(0, TPCI_BRIDGE, 5, 0);
			const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0100), 0xff000000);
			tpci_bar(f, 0x10, c.bridge == 1 ? TPCI_BAR_IO : TPCI_BAR_MEM32, 12,
			    c.bridge == 3);
		}
		int r = -99;
		(void)pci_env_attach(PCI_ATTACH_IO | PCI_ATTACH_MEM, true, &r);
		KT_EXPECT_EQ(r, c.want);
		if (c.says != nullptr)
			KT_EXPECT(pci_env_console_has(c.says));
		else
			KT_EXPECT(!pci_env_console_has("too many"));
	}
}

// A CardBus bridge takes the next bus number as both its secondary and
// subordinate bus, keeps its latency byte, and has only its socket
// register at 0x10 placed; a PCI bridge after it numbers from the bus
// after that.
KTEST(pciconf, a_cardbus_bridge_takes_one_bus_number_and_one_register)
{
	pci_env_boot();
	const int cb = tpci_dev(0, 1, 0, ID(0x104c, 0xac50), 0x06070000, 2);
	tpci_masks(cb, 0x18, 0xffffffff);
	tpci_poke(cb, 0x18, 0x40ffffff);	// stale bus numbers under the latency
	tpci_bar(cb, 0x10, TPCI_BAR_MEM32, 12);
	tpci_bar(cb, 0x14, TPCI_BAR_MEM32, 12);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	const int f = tpci_dev(br, 0, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(f, 0x10, TPCI_BAR_MEM32, 12);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT_EQ(tpci_peek(cb, 0x18), 0x40010100u);
	KT_EXPECT_EQ(tpci_peek(br, 0x18) & 0xffffff, 0x020200u);
	KT_EXPECT(tpci_peek(cb, 0x10) != 0);
	KT_EXPECT_EQ(tpci_peek(cb, 0x14), 0u);
	KT_EXPECT_EQ(tpci_read(tpci_tag(2, 0, 0), PCI_ID_REG), ID(0x1234, 0x0002));
}

// A register of the reserved memory type is named and skipped, given back
// what it held; the register after it is still placed.
KTEST(pciconf, a_reserved_memory_type_is_skipped)
{
	pci_env_boot();
	const int f = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_masks(f, 0x10, 0xfffff000);
	tpci_poke(f, 0x10, 0x00000006);
	tpci_bar(f, 0x14, TPCI_BAR_MEM32, 12);
	KT_EXPECT_EQ(configure(), 0);
	KT_EXPECT(pci_env_console_has(
	    "PCI: bus 0, device 1, function 0: reserved mapping type 0x6\n"));
	KT_EXPECT_EQ(tpci_peek(f, 0x10), 0x00000006u);
	KT_EXPECT_EQ(tpci_peek(f, 0x14), TPCI_MEM_PCI);
}

// More than the ranges hold fails the pass and says which space ran out:
// 128 MiB of memory in a 64 MiB window, sixteen 64 KiB I/O registers in
// the fifteen the I/O range has above its first 4 KiB; fifteen fit.
KTEST(pciconf, what_the_ranges_cannot_hold_fails_the_pass)
{
	static const struct {
		unsigned kind;
		int log2, count, want;
		const char *says;
	} cases[] = {
		{TPCI_BAR_MEM32, 27, 1, -1, "Failed to allocate PCI memory space (134217728 req)\n"},
		{TPCI_BAR_MEM32, 26, 1, 0, nullptr},
		{TPCI_BAR_IO, 16, 16, -1, "Failed to allocate PCI I/O space (65536 req)\n"},
		{TPCI_BAR_IO, 16, 15, 0, nullptr},
	};
	pci_env_boot();
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		pci_env_console_reset();
		for (int i = 0; i < c.count; i += 6) {
			const int h = tpci_dev(0, 1 + i / 6, 0, ID(0x1234, (pcireg_t)i), 0xff000000);
			for (int b = 0; b < 6 && i + b < c.count; b++)
				tpci_bar(h, 0x10 + 4 * b, c.kind, c.log2);
		}
		int r = -99;
		(void)pci_env_attach(PCI_ATTACH_IO | PCI_ATTACH_MEM, true, &r);
		KT_EXPECT_EQ(r, c.want);
		if (c.says != nullptr) {
			KT_EXPECT(pci_env_console_has(c.says));
			KT_EXPECT(pci_env_console_has("PCI bus configuration failed: unable to assign "
			    "all I/O and memory ranges."));
		} else {
			KT_EXPECT(!pci_env_console_has("Failed"));
			KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
		}
	}
}

// A function the pass cannot take behind a bridge fails the bus below and
// so the whole pass.
KTEST(pciconf, an_unknown_header_behind_a_bridge_fails_the_pass)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 1, 0);
	(void)tpci_dev(br, 0, 0, ID(0x1234, 0x0001), 0xff000000, 3);
	KT_EXPECT_EQ(configure(), -1);
	KT_EXPECT(pci_env_console_has("Failed to probe bus 1\n"));
}

// A PCI bridge's latency timer is the smaller of the bus's default and its
// maximum, not a grant of its own: with a function of grant 16 and latency
// 4 the default is 40 and the maximum 136.
KTEST(pciconf, a_bridge_takes_the_bus_default_latency)
{
	pci_env_boot();
	const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(a, PCI_INTERRUPT_REG, 0x04100000);	// grant 16, latency 4
	tpci_bar(a, 0x10, TPCI_BAR_MEM32, 12);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	KT_EXPECT_EQ(configure(), 0);
	// bandwidth 16 * 4000000 / 20 = 3200000; t = min(800000 / 2, 4) = 4.
	KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(br, PCI_BHLC_REG)), 40u);
	KT_EXPECT_EQ(PCI_LATTIMER(tpci_peek(a, PCI_BHLC_REG)), 132u);
}
