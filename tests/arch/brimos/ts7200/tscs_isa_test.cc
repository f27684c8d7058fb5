// The TS-ETH10 on the PC/104 bus, on a stand-in bus: the probe's
// identification block below the chip (its first register's 0xA, its
// last one's 5 then 0xA, then the jumpers), the CS8900's EISA number and
// product through its packet page, the jumpers' interrupt line, what a
// match writes back, every window given back; and the attachment's
// interrupt and the chip's own pin.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/cs89x0var.h"
#include "dev/isa/isavar.h"
#include "tests/runner/ktest.h"

extern struct cfattach tscs_isa_ca;

namespace {

constexpr bus_addr_t PORT = 0x320, ID = 0x020;
bus_addr_t port = PORT, id = ID;	// where this card is

// The card: the identification block's registers (the last one a
// sequence), the chip's packet page, and the maps made.
uint8_t id0;
uint8_t id8[6];
int nid8, id8_read;
uint16_t eisa, product;
uint16_t pkt_ptr;
int maps, unmaps, map_fail_at;
bus_addr_t mapped[4], unmapped[4];
bus_size_t mapped_size[4], unmapped_size[4];
char trace[256];

int
t_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h)
{
	// Device registers: mapped plain, never cacheable or prefetchable.
	KT_EXPECT_EQ(flags, 0);
	if (maps < 4) {
		mapped[maps] = a;
		mapped_size[maps] = s;
	}
	if (++maps == map_fail_at)
		return 35;
	*h = a;
	return 0;
}

void
t_unmap(void *, bus_space_handle_t h, bus_size_t s)
{
	if (unmaps < 4) {
		unmapped[unmaps] = h;
		unmapped_size[unmaps] = s;
	}
	unmaps++;
}

uint8_t
t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, id);
	if (o == 0)
		return id0;
	KT_EXPECT_EQ(o, 8u);
	return id8_read < nid8 ? id8[id8_read++] : 0xff;
}

uint16_t
t_r2(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, port);
	KT_EXPECT_EQ(o, 0x0cu);
	return pkt_ptr == 0x0000 ? eisa : pkt_ptr == 0x0002 ? product : 0xdead;
}

void
t_w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	KT_EXPECT_EQ(h, port);
	KT_EXPECT_EQ(o, 0x0au);
	pkt_ptr = v;
	char s[16];
	snprintf(s, sizeof(s), "p%x ", v);
	strlcat(trace, s, sizeof(trace));
}

struct bus_space tag;
struct isa_attach_args ia;

// A card that answers as a TS-ETH10 with its jumpers at setting.
void
card(uint8_t setting, int irq = ISA_UNKNOWN_IRQ)
{
	tag = {};
	tag.bs_map = t_map;
	tag.bs_unmap = t_unmap;
	tag.bs_r_1 = t_r1;
	tag.bs_r_2 = t_r2;
	tag.bs_w_2 = t_w2;
	id0 = 0xfa;
	const uint8_t seq[4] = {0xf5, 0xfa, 0x00, setting};
	memcpy(id8, seq, 4);
	nid8 = 4;
	id8_read = 0;
	eisa = 0x630e;
	product = 0x1fff;
	pkt_ptr = 0xffff;
	maps = unmaps = map_fail_at = 0;
	trace[0] = '\0';
	port = PORT;
	id = ID;
	ia = {};
	ia.ia_iot = &tag;
	ia.ia_io[0].ir_addr = (int)PORT;
	ia.ia_nio = 1;
	ia.ia_irq[0].ir_irq = irq;
	ia.ia_nirq = 1;
	ia.ia_niomem = 3;
	ia.ia_ndrq = 2;
}

int
probe(void)
{
	return tscs_isa_ca.ca_match(nullptr, nullptr, &ia);
}

} // namespace

KTEST(tscs_isa, the_jumpers_give_lines_5_6_and_7)
{
	static const struct {
		uint8_t setting;
		int irq;
	} cases[] = {
		{0x02, 5}, {0x03, 5}, {0x04, 6}, {0x05, 6}, {0x08, 7}, {0x09, 7},
		{0xf2, 5}, {0x12, 5}, {0x00, -1}, {0x01, -1}, {0x06, -1}, {0x0a, -1},
		{0x0e, -1}, {0x10, -1},
	};
	for (const auto &c : cases) {
		card(c.setting);
		KT_EXPECT_EQ(probe(), c.irq == -1 ? 0 : 1);
		KT_EXPECT_EQ(ia.ia_irq[0].ir_irq, c.irq);
		// Every window given back: the chip's, then the block's.
		KT_ASSERT_EQ(maps, 2);
		KT_EXPECT_EQ(mapped[0], ID);
		KT_EXPECT_EQ(mapped_size[0], 9u);
		KT_EXPECT_EQ(mapped[1], PORT);
		KT_EXPECT_EQ(mapped_size[1], 16u);
		KT_ASSERT_EQ(unmaps, 2);
		KT_EXPECT_EQ(unmapped[0], PORT);
		KT_EXPECT_EQ(unmapped_size[0], 16u);
		KT_EXPECT_EQ(unmapped[1], ID);
		KT_EXPECT_EQ(unmapped_size[1], 9u);
		KT_EXPECT_STREQ(trace, "p0 p2 ");
		// The jumpers are the fourth read of the last register.
		KT_EXPECT_EQ(id8_read, 4);
	}
}

KTEST(tscs_isa, a_match_takes_one_16_byte_window_and_its_line_and_no_memory_or_dma)
{
	card(0x04);
	KT_ASSERT_EQ(probe(), 1);
	KT_EXPECT_EQ(ia.ia_nio, 1);
	KT_EXPECT_EQ(ia.ia_io[0].ir_size, 16);
	KT_EXPECT_EQ(ia.ia_io[0].ir_addr, (int)PORT);
	KT_EXPECT_EQ(ia.ia_nirq, 1);
	KT_EXPECT_EQ(ia.ia_irq[0].ir_irq, 6);
	KT_EXPECT_EQ(ia.ia_niomem, 0);
	KT_EXPECT_EQ(ia.ia_ndrq, 0);
	// A configured line is kept whatever the jumpers say.
	card(0x00, 9);
	KT_EXPECT_EQ(probe(), 1);
	KT_EXPECT_EQ(ia.ia_irq[0].ir_irq, 9);
	card(0x08, 3);
	KT_EXPECT_EQ(probe(), 1);
	KT_EXPECT_EQ(ia.ia_irq[0].ir_irq, 3);
}

// What is not a TS-ETH10 leaves the attach arguments as they were and
// gives back what it mapped.
KTEST(tscs_isa, anything_short_of_the_card_and_its_chip_is_no_match)
{
	enum { NONE, NO_IO, NO_IRQ, PNP, UNKNOWN_PORT, LOW_PORT, ID_MAP, CHIP_MAP, ID0, SEQ_5,
		SEQ_A, SEQ_SWAPPED, EISA, PRODUCT, PRODUCT_TOP };
	static const struct {
		int what, maps, unmaps;
	} cases[] = {
		{NO_IO, 0, 0}, {NO_IRQ, 0, 0}, {PNP, 0, 0}, {UNKNOWN_PORT, 0, 0}, {LOW_PORT, 0, 0},
		{ID_MAP, 1, 0}, {CHIP_MAP, 2, 1}, {ID0, 1, 1}, {SEQ_5, 1, 1}, {SEQ_A, 1, 1},
		{SEQ_SWAPPED, 1, 1}, {EISA, 2, 2}, {PRODUCT, 2, 2}, {PRODUCT_TOP, 2, 2},
	};
	for (const auto &c : cases) {
		card(0x02);
		switch (c.what) {
		case NO_IO: ia.ia_nio = 0; break;
		case NO_IRQ: ia.ia_nirq = 0; break;
		case PNP: ia.ia_pnpname = "CSC0007"; break;
		case UNKNOWN_PORT: ia.ia_io[0].ir_addr = ISA_UNKNOWN_PORT; break;
		case LOW_PORT: ia.ia_io[0].ir_addr = 0x2ff; break;
		case ID_MAP: map_fail_at = 1; break;
		case CHIP_MAP: map_fail_at = 2; break;
		case ID0: id0 = 0x0b; break;
		case SEQ_5: id8[0] = 0x04; break;
		case SEQ_A: id8[1] = 0x0b; break;
		case SEQ_SWAPPED: id8[0] = 0x0a; id8[1] = 0x05; break;
		case EISA: eisa = 0x630f; break;
		case PRODUCT: product = 0x2000; break;
		case PRODUCT_TOP: product = 0x8000; break;
		}
		const int nio = ia.ia_nio;
		KT_EXPECT_EQ(c.what * 10 + probe(), c.what * 10);
		KT_EXPECT_EQ(maps, c.maps);
		KT_EXPECT_EQ(unmaps, c.unmaps);
		KT_EXPECT_EQ(ia.ia_niomem, 3);
		KT_EXPECT_EQ(ia.ia_ndrq, 2);
		KT_EXPECT_EQ(ia.ia_nio, nio);
		KT_EXPECT_EQ(ia.ia_irq[0].ir_irq, ISA_UNKNOWN_IRQ);
	}
	// The lowest port the block fits below.
	card(0x02);
	port = 0x300;
	id = 0;
	ia.ia_io[0].ir_addr = 0x300;
	KT_EXPECT_EQ(probe(), 1);
	KT_EXPECT_EQ(mapped[0], 0u);
}

namespace {

int established, attached_irq, attach_calls;
int ist, ipl;
void *ih_arg;
bool establish_fails;
struct cs_softc *attached;

} // namespace

void *
isa_intr_establish(isa_chipset_tag_t, int irq, int type, int level, int (*)(void *),
    void *arg)
{
	established = irq;
	ist = type;
	ipl = level;
	ih_arg = arg;
	static int cookie;
	return establish_fails ? nullptr : &cookie;
}

int
cs_attach(struct cs_softc *sc, const uint8_t *, const int *, int, int)
{
	attach_calls++;
	attached = sc;
	attached_irq = sc->sc_irq;
	return 0;
}

int
cs_intr(void *)
{
	return 0;
}

int
cs_activate(device_t, devact_t)
{
	return 0;
}

KTEST(tscs_isa, the_card_attaches_on_its_isa_line_and_the_chip_on_its_first_pin)
{
	static uint64_t softc[512];
	KT_ASSERT(tscs_isa_ca.ca_devsize <= sizeof(softc));
	struct device self = {};
	self.dv_private = softc;
	card(0x08);
	ia.ia_irq[0].ir_irq = 7;
	static uint64_t ic[8];
	ia.ia_ic = (isa_chipset_tag_t)ic;
	tscs_isa_ca.ca_attach(nullptr, &self, &ia);
	KT_EXPECT_EQ(established, 7);
	KT_EXPECT_EQ(ist, IST_EDGE);
	KT_EXPECT_EQ(ipl, IPL_NET);
	KT_EXPECT_EQ(attach_calls, 1);
	KT_ASSERT(attached != nullptr);
	KT_EXPECT(ih_arg == attached);
	KT_EXPECT(attached->sc_dev == &self);
	KT_EXPECT(attached->sc_iot == &tag);
	KT_EXPECT_EQ(attached->sc_ioh, PORT);
	KT_EXPECT_EQ(attached_irq, 5);
	KT_EXPECT_EQ(maps, 1);
	KT_EXPECT_EQ(mapped[0], PORT);
	KT_EXPECT_EQ(mapped_size[0], 16u);

	// No window, or no interrupt: the chip is not attached.
	attach_calls = 0;
	established = -1;
	card(0x08, 7);
	map_fail_at = 1;
	tscs_isa_ca.ca_attach(nullptr, &self, &ia);
	KT_EXPECT_EQ(established, -1);
	KT_EXPECT_EQ(attach_calls, 0);
	card(0x08, 7);
	establish_fails = true;
	tscs_isa_ca.ca_attach(nullptr, &self, &ia);
	KT_EXPECT_EQ(established, 7);
	KT_EXPECT_EQ(attach_calls, 0);
}
