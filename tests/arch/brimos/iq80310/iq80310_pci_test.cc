// The IQ80310 family's PCI interrupt routing over a stand-in bridge and
// configuration space: the TEAMASA_NPWR's three devices on the secondary
// bus by device number, the IQ80310's slots by pin behind the bridge at
// device 7 (the device right behind it on line 1), and every case with
// no line refused; the chipset's hooks and the line's name.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pcireg.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/brimos/iq80310/iq80310var.h"
#include "tests/runner/ktest.h"

namespace {

// The bridge's bus numbers: primary 0, secondary 1; the bridge at 1/7/0
// leads to bus 2.
uint32_t busno = 0x00020100;
pcireg_t ppb_id = 0x05308086, ppb_class = 0x06040000, ppb_bus = 0x00020201;

uint32_t
t_r4(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, 0x7000u);
	KT_EXPECT_EQ(o, (bus_size_t)PPB_REG_BUSNO);
	return busno;
}

struct bus_space tag;
struct i80312_softc sc;
struct pci_chipset_tag pc;

pci_tag
tag_of(int b, int d, int f)
{
	return (pci_tag)(b << 16 | d << 11 | f << 8);
}

} // namespace

pci_tag
i80312_pci_make_tag(void *v, int b, int d, int f)
{
	KT_EXPECT(v == &sc);
	return tag_of(b, d, f);
}

void
i80312_pci_decompose_tag(void *v, pci_tag t, int *b, int *d, int *f)
{
	KT_EXPECT(v == &sc);
	*b = (int)(t >> 16) & 0xff;
	*d = (int)(t >> 11) & 0x1f;
	*f = (int)(t >> 8) & 0x7;
}

pcireg_t
i80312_pci_conf_read(void *v, pci_tag t, int reg)
{
	KT_EXPECT(v == &sc);
	KT_EXPECT_EQ(t, tag_of(1, 7, 0));
	switch (reg) {
	case PCI_ID_REG: return ppb_id;
	case PCI_CLASS_REG: return ppb_class;
	case PCI_BRIDGE_BUS_REG: return ppb_bus;
	default:
		KT_EXPECT_EQ(reg, -1);
		return 0;
	}
}

namespace {

void *est_cookie;
int est_irq, est_ipl, disest;

} // namespace

void *
iq80310_intr_establish(int irq, int ipl, int (*)(void *), void *arg)
{
	est_irq = irq;
	est_ipl = ipl;
	return est_cookie = arg;
}

void
iq80310_intr_disestablish(void *cookie)
{
	KT_EXPECT(cookie == est_cookie);
	disest++;
}

namespace {

void
fresh(void)
{
	tag = {};
	tag.bs_r_4 = t_r4;
	sc = {};
	sc.sc_st = &tag;
	sc.sc_ppb_sh = 0x7000;
	pc = {};
	iq80310_pci_init(&pc, &sc);
	busno = 0x00020100;
	ppb_id = 0x05308086;
	ppb_class = 0x06040000;
	ppb_bus = 0x00020201;
}

// The line a device's pin gets, or -1 when refused.
int
map(int (*fn)(const struct pci_attach_record *, int *), int b, int d, int f, int pin)
{
	struct pci_attach_record pa = {};
	pa.pc = &pc;
	pa.intrtag = tag_of(b, d, f);
	pa.intrpin = (uint8_t)pin;
	int ih = -77;
	if (fn(&pa, &ih) != 0) {
		KT_EXPECT_EQ(ih, -77);
		return -1;
	}
	return ih;
}

} // namespace

KTEST(iq80310_pci, the_npwr_devices_on_the_secondary_bus_have_their_lines)
{
	static const struct {
		int b, d, f, irq;
	} cases[] = {
		{1, 5, 0, 2}, {1, 6, 0, 1}, {1, 7, 0, 4}, {1, 6, 3, 1},
		{1, 4, 0, -1}, {1, 8, 0, -1}, {1, 0, 0, -1},
		{0, 5, 0, -1}, {2, 6, 0, -1},
	};
	for (const auto &c : cases) {
		fresh();
		KT_EXPECT_EQ(c.b * 10000 + c.d * 100 + map(iq80310_pci_intr_map_npwr, c.b, c.d, c.f, 1),
		    c.b * 10000 + c.d * 100 + c.irq);
	}
	// The secondary bus is the bridge's, whatever its number.
	fresh();
	busno = 0x00050400;
	KT_EXPECT_EQ(map(iq80310_pci_intr_map_npwr, 4, 5, 0, 1), 2);
	KT_EXPECT_EQ(map(iq80310_pci_intr_map_npwr, 1, 5, 0, 1), -1);
}

KTEST(iq80310_pci, the_iq80310_slots_take_their_line_by_pin)
{
	static const struct {
		int b, d, f, pin, irq;
	} cases[] = {
		{2, 1, 0, 1, 5}, {2, 1, 0, 2, 6}, {2, 1, 0, 3, 7}, {2, 1, 0, 4, 4},
		{2, 1, 0, 0, -1}, {2, 1, 0, 5, -1},
		// Right behind the bridge: line 1 whatever the pin.
		{2, 0, 0, 2, 1}, {2, 0, 0, 0, 1},
		// Not the first function or device there: by pin.
		{2, 0, 1, 2, 6}, {3, 0, 0, 3, 7},
		// The primary bus has no lines.
		{0, 1, 0, 1, -1},
		// The secondary bus itself: by pin.
		{1, 2, 0, 1, 5},
	};
	for (const auto &c : cases) {
		fresh();
		const int key = c.b * 100000 + c.d * 1000 + c.f * 100 + c.pin * 10;
		KT_EXPECT_EQ(key + map(iq80310_pci_intr_map_iq, c.b, c.d, c.f, c.pin), key + c.irq);
	}
}

// Without a PCI-PCI bridge at device 7 there are no slots' lines.
KTEST(iq80310_pci, the_slots_need_a_pci_bridge_at_device_7)
{
	static const struct {
		pcireg_t id, cls;
		int irq;
	} cases[] = {
		{0x05308086, 0x06040000, 5},
		{0x0530ffff, 0x06040000, -1},
		{0x05300000, 0x06040000, -1},
		{0x00000001, 0x06040000, 5},
		{0x05308086, 0x06000000, -1},
		{0x05308086, 0x05040000, -1},
		{0x05308086, 0x060400ff, 5},
		{0x05308086, 0x06050000, -1},
	};
	for (const auto &c : cases) {
		fresh();
		ppb_id = c.id;
		ppb_class = c.cls;
		KT_EXPECT_EQ(map(iq80310_pci_intr_map_iq, 2, 1, 0, 1), c.irq);
	}
	// The bus behind the bridge is its secondary number.
	fresh();
	ppb_bus = 0x00090901;
	KT_EXPECT_EQ(map(iq80310_pci_intr_map_iq, 9, 0, 0, 3), 1);
	KT_EXPECT_EQ(map(iq80310_pci_intr_map_iq, 2, 0, 0, 3), 7);
}

KTEST(iq80310_pci, the_chipset_maps_through_the_board_and_names_the_line)
{
	fresh();
	KT_EXPECT(pc.intr_cookie == &sc);
	KT_ASSERT(pc.intr_map != nullptr);
	// The board's own map (the IQ80310's by pin).
	struct pci_attach_record pa = {};
	pa.pc = &pc;
	pa.intrtag = tag_of(2, 1, 0);
	pa.intrpin = 3;
	pci_intr_handle ih = 0;
	KT_EXPECT_EQ(pc.intr_map(&pa, &ih), 0);
	KT_EXPECT_EQ(ih, 7);
	KT_EXPECT_STREQ(pc.intr_string(&sc, 7), "iq80310 irq 7");
	KT_EXPECT_STREQ(pc.intr_string(&sc, 12), "iq80310 irq 12");
	KT_EXPECT(pc.intr_evcnt(&sc, 7) == nullptr);
	static int arg;
	void *cookie = pc.intr_establish(&sc, 6, IPL_NET, nullptr, &arg);
	KT_EXPECT(cookie == &arg);
	KT_EXPECT_EQ(est_irq, 6);
	KT_EXPECT_EQ(est_ipl, IPL_NET);
	pc.intr_disestablish(&sc, cookie);
	KT_EXPECT_EQ(disest, 1);
}
