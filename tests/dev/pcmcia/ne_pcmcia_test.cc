// NE2000 cards attached over a socket of the test's own: the CIS in
// attribute memory, the NE2000 model behind the claimed window, and the
// attribute-memory map of the row's address refused where a case says
// so. The station address the interface got tells which row took it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

extern struct cfattach ne_pcmcia_ca;

namespace {

constexpr size_t SPACE = 4096;
uint8_t attr[SPACE];

uint8_t
attr_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return *(volatile uint8_t *)(h + o);
}

void
attr_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	*(volatile uint8_t *)(h + o) = v;
}

struct bus_space attr_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = attr_r_1;
	t.bs_w_1 = attr_w_1;
	return t;
}();

// The card's window, the handle the offset in it (the NIC at 0, the
// ASIC at 0x10), each access a hook call to the model.
uint8_t
card_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint8_t)hw_test_hook("ne_rd", (int64_t)(h + o) | 1 << 8);
}

uint16_t
card_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)hw_test_hook("ne_rd", (int64_t)(h + o) | 2 << 8);
}

void
card_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	(void)hw_test_hook("ne_wr", (int64_t)(h + o) | 1 << 8 | (int64_t)v << 16);
}

void
card_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	(void)hw_test_hook("ne_wr", (int64_t)(h + o) | 2 << 8 | (int64_t)v << 16);
}

void
card_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

int
card_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o;
	return 0;
}

struct bus_space card_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = card_r_1;
	t.bs_r_2 = card_r_2;
	t.bs_w_1 = card_w_1;
	t.bs_w_2 = card_w_2;
	t.bs_barrier = card_barrier;
	t.bs_subregion = card_subregion;
	return t;
}();

// Attribute-memory maps at refused_at (0: none) fail; the card
// addresses asked.
struct {
	bus_addr_t refused_at;
	int maps;
	bus_addr_t asked[8];
} mem;

int
t_mem_alloc(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *h)
{
	memset(h, 0, sizeof(*h));
	h->memt = &attr_tag;
	return 0;
}

void
t_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *)
{
}

int
t_mem_map(pcmcia_chipset_handle_t, int, bus_addr_t addr, bus_size_t size,
    struct pcmcia_mem_handle *h, bus_size_t *off, int *win)
{
	if (mem.maps < 8)
		mem.asked[mem.maps] = addr;
	mem.maps++;
	if (mem.refused_at != 0 && addr == mem.refused_at)
		return EBUSY;
	*off = addr % 1024;
	h->memh = (bus_space_handle_t)(attr + (addr - *off));
	h->realsize = (uint32_t)(size + *off);
	*win = 1;
	return 0;
}

void t_mem_unmap(pcmcia_chipset_handle_t, int) {}

int
t_io_alloc(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size, bus_size_t,
    struct pcmcia_io_handle *h)
{
	memset(h, 0, sizeof(*h));
	h->iot = &card_tag;
	h->ioh = 0;
	h->addr = (uint32_t)start;
	h->size = (uint32_t)size;
	return 0;
}

void t_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *) {}

int
t_io_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t, struct pcmcia_io_handle *,
    int *w)
{
	*w = 1;
	return 0;
}

void t_io_unmap(pcmcia_chipset_handle_t, int) {}
int intr_cookie;
void *t_intr_establish(pcmcia_chipset_handle_t, struct pcmcia_function *, int, int (*)(void *),
    void *) { return &intr_cookie; }
void t_intr_disestablish(pcmcia_chipset_handle_t, void *) {}
void t_enable(pcmcia_chipset_handle_t) {}
void t_disable(pcmcia_chipset_handle_t) {}
void t_settype(pcmcia_chipset_handle_t, int) {}

struct pcmcia_chip_functions test_functions = {
	t_mem_alloc, t_mem_free, t_mem_map, t_mem_unmap, t_io_alloc, t_io_free, t_io_map,
	t_io_unmap, t_intr_establish, t_intr_disestablish, t_enable, t_disable, t_settype,
	nullptr,
};

struct pcmcia_softc bus;
struct device busdev;

// A network function: the version strings or the codes, CONFIG (its
// registers at 0x200, those of mask present), one entry of 32 bytes of
// I/O at 0x300.
void
insert(const char *s1, const char *s2, uint16_t vendor, uint16_t product, uint8_t mask = 0x0F)
{
	uint8_t b[128];
	size_t n = 0;
	if (s1 != nullptr) {
		b[n++] = PCMCIA_CISTPL_VERS_1;
		const size_t len_at = n++;
		b[n++] = 4, b[n++] = 1;
		memcpy(b + n, s1, strlen(s1) + 1);
		n += strlen(s1) + 1;
		memcpy(b + n, s2, strlen(s2) + 1);
		n += strlen(s2) + 1;
		b[n++] = 0xFF;
		b[len_at] = (uint8_t)(n - len_at - 1);
	} else {
		const uint8_t manfid[] = {PCMCIA_CISTPL_MANFID, 4, (uint8_t)vendor,
		    (uint8_t)(vendor >> 8), (uint8_t)product, (uint8_t)(product >> 8)};
		memcpy(b + n, manfid, sizeof(manfid));
		n += sizeof(manfid);
	}
	const uint8_t rest[] = {PCMCIA_CISTPL_FUNCID, 2, 6, 0,
	    PCMCIA_CISTPL_CONFIG, 5, 0x01, 0x02, 0x00, 0x02, mask,
	    PCMCIA_CISTPL_CFTABLE_ENTRY, 8, 0xC1, 0x01, 0x08, 0x85, 0x60, 0x00, 0x03, 31,
	    0xFF};
	memcpy(b + n, rest, sizeof(rest));
	n += sizeof(rest);
	memset(attr, 0xFF, sizeof(attr));
	for (size_t i = 0; i < n; i++)
		attr[2 * i] = b[i];
	pcmcia_free_pf(&bus.card.pf_head);
	memset(&bus, 0, sizeof(bus));
	memset(&busdev, 0, sizeof(busdev));
	strlcpy(busdev.dv_xname, "pcmcia0", sizeof(busdev.dv_xname));
	busdev.dv_private = &bus;
	bus.dev = &busdev;
	bus.pct = &test_functions;
	SIMPLEQ_INIT(&bus.card.pf_head);
	pcmcia_read_cis(&bus);
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &bus.card.pf_head, pf_list)
		pf->sc = &bus;
}

// The model's address ROM, and the one a PE-200 keeps at 0x7F0.
const uint8_t rom_addr[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x09};
const uint8_t attr_addr[6] = {0x00, 0x20, 0xE0, 0x12, 0x34, 0x56};

} // namespace

// The board's busy wait, on the machine's clock; the board under the
// core: its levels; no IPv4: an address is never given.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}
int intr_mask_splraise(int) { return 0; }
int intr_mask_spllower(int) { return 0; }
void intr_mask_splx(int) {}
void arp_ifinit(struct ifnet *, struct ifaddr *) {}

KTEST(ne_pcmcia, rows_fall_through_to_the_next_that_can_take_the_card)
{
	struct Case {
		const char *name;
		const char *s1, *s2;
		uint16_t vendor, product;
		bus_addr_t refused_at;	// 0: every map succeeds
		const uint8_t *addr;
	};
	const Case cases[] = {
		{"PE-200, attribute memory mapped: the first row's address there", "PMX   ",
		    "PE-200", 0, 0, 0, attr_addr},
		{"PE-200, attribute memory that cannot be mapped: the next row, the ROM's",
		    "PMX   ", "PE-200", 0, 0, 0x7F0, rom_addr},
		{"codes 0x0149/0x0265: no address source, so no vendor prefix compared", nullptr,
		    nullptr, 0x0149, 0x0265, 0, rom_addr},
	};
	net_boot();
	for (const Case &c : cases) {
		printf("case: %s\n", c.name);
		hw_test_hook("ne_new", 0);
		insert(c.s1, c.s2, c.vendor, c.product);
		for (int i = 0; i < 6; i++)
			attr[0x7F0 + 2 * i] = attr_addr[i];
		memset(&mem, 0, sizeof(mem));
		mem.refused_at = c.refused_at;
		struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
		KT_ASSERT(pf != nullptr);
		struct pcmcia_attach_args pa = {c.vendor, c.product, &bus.card, pf};
		KT_ASSERT_EQ(ne_pcmcia_ca.ca_match(&busdev, nullptr, &pa), 1);

		static int unit;
		struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
		snprintf(self->dv_xname, sizeof self->dv_xname, "ne%d", 10 + unit++);
		self->dv_flags |= DVF_ACTIVE;
		self->dv_parent = &busdev;
		self->dv_private = kmem_zalloc(ne_pcmcia_ca.ca_devsize, KM_SLEEP);
		pf->child = self;
		ne_pcmcia_ca.ca_attach(&busdev, self, &pa);

		bool asked = false;
		for (int i = 0; i < mem.maps && i < 8; i++)
			asked |= mem.asked[i] == 0x7F0;
		KT_EXPECT_EQ(asked, c.s1 != nullptr);
		struct dp8390_softc *sc = (struct dp8390_softc *)self->dv_private;
		KT_ASSERT(sc->ec.ec_if.if_sadl != nullptr);
		const uint8_t *la = (const uint8_t *)CLLADDR(sc->ec.ec_if.if_sadl);
		KT_EXPECT_EQ(memcmp(la, c.addr, 6), 0);
		KT_EXPECT(pf->cfe != nullptr);
		KT_EXPECT_EQ(ne_pcmcia_ca.ca_detach(self, 0), 0);
		// Detached, the function is given back, and only once.
		KT_EXPECT(pf->cfe == nullptr);
		KT_EXPECT_EQ(ne_pcmcia_ca.ca_detach(self, 0), 0);
	}
}

// An ASIX card by the table's first ASIX codes, its I/O base registers
// present: the chip's page-0 register 5 tells an AX88790 (nonzero) from
// an AX88190, and either takes its address from 0x400.
KTEST(ne_pcmcia, asix_cards_are_told_apart_by_register_5)
{
	struct Case {
		int64_t chip;	// the model's, as "ne_chip" numbers them
		int type;
	};
	const Case cases[] = {{2, NE2000_TYPE_AX88190}, {5, NE2000_TYPE_AX88790}};
	net_boot();
	for (const Case &c : cases) {
		printf("case: model chip %d\n", (int)c.chip);
		KT_ASSERT_EQ(hw_test_hook("ne_chip", c.chip | 1 << 8), 0);
		insert(nullptr, nullptr, 0x890F, 0x1090, 0x2F);
		memset(&mem, 0, sizeof(mem));
		struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
		KT_ASSERT(pf != nullptr);
		struct pcmcia_attach_args pa = {0x890F, 0x1090, &bus.card, pf};
		KT_ASSERT_EQ(ne_pcmcia_ca.ca_match(&busdev, nullptr, &pa), 1);

		static int unit;
		struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
		snprintf(self->dv_xname, sizeof self->dv_xname, "ne%d", 20 + unit++);
		self->dv_flags |= DVF_ACTIVE;
		self->dv_parent = &busdev;
		self->dv_private = kmem_zalloc(ne_pcmcia_ca.ca_devsize, KM_SLEEP);
		pf->child = self;
		ne_pcmcia_ca.ca_attach(&busdev, self, &pa);

		struct ne2000_softc *nsc = (struct ne2000_softc *)self->dv_private;
		KT_EXPECT_EQ(nsc->chip_type, c.type);
		struct dp8390_softc *sc = &nsc->sc_dp8390;
		KT_ASSERT(sc->ec.ec_if.if_sadl != nullptr);
		KT_EXPECT_EQ(memcmp(CLLADDR(sc->ec.ec_if.if_sadl), rom_addr, 6), 0);
		KT_EXPECT_EQ(ne_pcmcia_ca.ca_detach(self, 0), 0);
	}
}

// D-Link cards: the address from the ASIC when its eight bytes sum to
// 0xff, the chip told by its ID byte; a sum off by one leaves the row, and
// a card no other row takes is refused.
KTEST(ne_pcmcia, dlink_cards_take_the_asic_address_when_its_bytes_sum_to_0xff)
{
	static const uint8_t dl_addr[6] = {0x00, 0x80, 0xc8, 0x11, 0x22, 0x33};
	struct Case {
		int64_t chip;
		int good;
		int type;	// -1: refused
	};
	const Case cases[] = {
		{3, 1, NE2000_TYPE_DL10019}, {4, 1, NE2000_TYPE_DL10022}, {3, 0, -1},
	};
	net_boot();
	for (const Case &c : cases) {
		printf("case: model chip %d, sum %s\n", (int)c.chip, c.good ? "good" : "off");
		KT_ASSERT_EQ(hw_test_hook("ne_chip", c.chip | 1 << 8), 0);
		KT_ASSERT_EQ(hw_test_hook("ne_dl", c.good), 0);
		insert(nullptr, nullptr, 0x0149, 0x0230);
		memset(&mem, 0, sizeof(mem));
		struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
		KT_ASSERT(pf != nullptr);
		struct pcmcia_attach_args pa = {0x0149, 0x0230, &bus.card, pf};
		KT_ASSERT_EQ(ne_pcmcia_ca.ca_match(&busdev, nullptr, &pa), 1);

		static int unit;
		struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
		snprintf(self->dv_xname, sizeof self->dv_xname, "ne%d", 30 + unit++);
		self->dv_flags |= DVF_ACTIVE;
		self->dv_parent = &busdev;
		self->dv_private = kmem_zalloc(ne_pcmcia_ca.ca_devsize, KM_SLEEP);
		pf->child = self;
		ne_pcmcia_ca.ca_attach(&busdev, self, &pa);

		struct ne2000_softc *nsc = (struct ne2000_softc *)self->dv_private;
		struct dp8390_softc *sc = &nsc->sc_dp8390;
		if (c.type < 0) {
			KT_EXPECT(sc->ec.ec_if.if_sadl == nullptr);
			KT_EXPECT(pf->cfe == nullptr);
			KT_EXPECT_EQ(bus.sc_enabled_count, 0);
			continue;
		}
		KT_EXPECT_EQ(nsc->chip_type, c.type);
		KT_ASSERT(sc->ec.ec_if.if_sadl != nullptr);
		KT_EXPECT_EQ(memcmp(CLLADDR(sc->ec.ec_if.if_sadl), dl_addr, 6), 0);
		KT_EXPECT(sc->mediachange != nullptr && sc->init_card != nullptr);
		KT_EXPECT_EQ(ne_pcmcia_ca.ca_detach(self, 0), 0);
	}
}
