// EtherLink III cards attached over a socket of the test's own: the CIS
// built after the published tuple layouts in attribute memory, I/O
// claims refused by the rule of each case, the chip the EtherLink III
// model behind the claimed window. Which entries and addresses were
// tried, and the station address the interface got: the card's tuple
// 0x88 where its row reads one and it holds six bytes, else the EEPROM.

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
#include "dev/ic/elink3var.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/dev/ic/elink3_chip_tag.h"

extern struct cfattach ep_pcmcia_ca;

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

// The socket's I/O claims: refused when longer than max_len or below
// free_from; the starts asked for, in order.
struct {
	bus_size_t max_len;
	bus_addr_t free_from;
	int tries;
	bus_addr_t start[16];
	bus_size_t len[16];
	int frees, maps, unmaps;
} io;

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
	*off = addr % 1024;
	h->memh = (bus_space_handle_t)(attr + (addr - *off));
	h->realsize = (uint32_t)(size + *off);
	*win = 1;
	return 0;
}

void
t_mem_unmap(pcmcia_chipset_handle_t, int)
{
}

int
t_io_alloc(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size, bus_size_t,
    struct pcmcia_io_handle *h)
{
	if (io.tries < 16) {
		io.start[io.tries] = start;
		io.len[io.tries] = size;
	}
	io.tries++;
	if (size > io.max_len || start < io.free_from)
		return EBUSY;
	memset(h, 0, sizeof(*h));
	h->iot = &elink3_chip_tag;
	h->ioh = 0;
	h->addr = (uint32_t)start;
	h->size = (uint32_t)size;
	return 0;
}

void
t_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *)
{
	io.frees++;
}

int
t_io_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t, struct pcmcia_io_handle *,
    int *w)
{
	*w = ++io.maps;
	return 0;
}

void
t_io_unmap(pcmcia_chipset_handle_t, int)
{
	io.unmaps++;
}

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

struct cis {
	uint8_t b[256];
	size_t n = 0;
	template <class... B>
	cis &t(uint8_t code, B... data)
	{
		b[n++] = code;
		b[n++] = (uint8_t)sizeof...(data);
		((b[n++] = (uint8_t)data), ...);
		return *this;
	}
};

// A network function of the card's product: CONFIG, then entry 1 (the
// default: I/O, one range at 0x300 of len1 bytes) and, with len2, entry
// 2 of len2 bytes at 0x200; then tuple 0x88 of tuple_len bytes.
cis
card_cis(uint16_t product, uint8_t len1, uint8_t len2, int tuple_len, uint8_t index1 = 1)
{
	cis c;
	c.t(PCMCIA_CISTPL_MANFID, 0x01, 0x01, product & 0xff, product >> 8);
	c.t(PCMCIA_CISTPL_FUNCID, 6, 0);
	c.t(PCMCIA_CISTPL_CONFIG, 0x00, 0x02, 0x80, 0x0F);
	c.t(PCMCIA_CISTPL_CFTABLE_ENTRY, 0xC0 | index1, 0x01, 0x08, 0x85, 0x60, 0x00, 0x03, len1 - 1);
	if (len2 != 0)
		c.t(PCMCIA_CISTPL_CFTABLE_ENTRY, 0x02, 0x08, 0x85, 0x60, 0x00, 0x02, len2 - 1);
	// 02:11:22:33:44:55 as the card keeps it.
	static const uint8_t kept[6] = {0x11, 0x02, 0x33, 0x22, 0x55, 0x44};
	if (tuple_len > 0) {
		c.b[c.n++] = 0x88;
		c.b[c.n++] = (uint8_t)tuple_len;
		for (int i = 0; i < tuple_len; i++)
			c.b[c.n++] = kept[i];
	}
	c.b[c.n++] = 0xFF;
	return c;
}

void
insert(const cis &c)
{
	memset(attr, 0xFF, sizeof(attr));
	for (size_t i = 0; i < c.n; i++)
		attr[2 * i] = c.b[i];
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

const uint8_t eeprom_addr[6] = {0x00, 0x60, 0x08, 0xa1, 0xb2, 0xc3};
const uint8_t tuple_addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(ep_pcmcia, cards_place_their_window_and_take_their_address)
{
	struct Case {
		const char *name;
		uint16_t product;
		uint8_t len1, len2;
		int tuple_len;
		bus_size_t max_len;
		bus_addr_t free_from;
		int tries;
		bus_addr_t last_start;
		int entry;		// the entry used, 0 none
		const uint8_t *addr;
	};
	const Case cases[] = {
		{"3c562 placed at the first free legacy address", 0x0562, 16, 0, 6, 16, 0x320,
		    3, 0x320, 1, tuple_addr},
		{"3c562 entry 1 placed nowhere in 0x300-0x370: entry 2", 0x0562, 32, 16, 6, 16, 0,
		    9, 0x300, 2, tuple_addr},
		{"3c562 placed nowhere at all", 0x0562, 16, 0, 6, 16, 0x380, 8, 0x370, 0, nullptr},
		{"3c562 with a 5-byte tuple: the EEPROM", 0x0562, 16, 0, 5, 16, 0, 1, 0x300, 1,
		    eeprom_addr},
		{"3c562 without the tuple: the EEPROM", 0x0562, 16, 0, 0, 16, 0, 1, 0x300, 1,
		    eeprom_addr},
		{"3c589 at its entry's own start, the EEPROM despite the tuple", 0x0589, 32, 16, 6,
		    16, 0, 2, 0x200, 2, eeprom_addr},
	};
	net_boot();
	for (const Case &c : cases) {
		printf("case: %s\n", c.name);
		hw_test_hook("ep_new", 0);
		insert(card_cis(c.product, c.len1, c.len2, c.tuple_len));
		memset(&io, 0, sizeof(io));
		io.max_len = c.max_len;
		io.free_from = c.free_from;
		struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
		KT_ASSERT(pf != nullptr);
		struct pcmcia_attach_args pa = {0x0101, c.product, &bus.card, pf};
		KT_ASSERT_EQ(ep_pcmcia_ca.ca_match(&busdev, nullptr, &pa), 1);

		static int unit;
		struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
		snprintf(self->dv_xname, sizeof self->dv_xname, "ep%d", unit++);
		self->dv_flags |= DVF_ACTIVE;
		self->dv_parent = &busdev;
		self->dv_private = kmem_zalloc(ep_pcmcia_ca.ca_devsize, KM_SLEEP);
		pf->child = self;
		ep_pcmcia_ca.ca_attach(&busdev, self, &pa);

		KT_EXPECT_EQ(io.tries, c.tries);
		if (io.tries > 0)
			KT_EXPECT_EQ(io.start[io.tries - 1 < 16 ? io.tries - 1 : 15], c.last_start);
		struct ep_softc *sc = (struct ep_softc *)self->dv_private;
		if (c.entry == 0) {
			KT_EXPECT_EQ(sc->sc_state_flags & EP_FLAGS_CONFIGURED, 0u);
			KT_EXPECT_EQ(io.maps, 0);
		} else {
			KT_ASSERT(pf->cfe != nullptr);
			KT_EXPECT_EQ(pf->cfe->number, c.entry);
			KT_EXPECT(sc->sc_state_flags & EP_FLAGS_CONFIGURED);
			const uint8_t *la = (const uint8_t *)CLLADDR(sc->sc_ethercom.ec_if.if_sadl);
			KT_EXPECT_EQ(memcmp(la, c.addr, 6), 0);
			// Configured, then powered down until the interface comes up.
			KT_EXPECT_EQ(sc->sc_enabled, 0);
		}
		KT_EXPECT_EQ(hw_test_hook("ep_bad", 0), 0);
		KT_EXPECT_EQ(ep_pcmcia_ca.ca_detach(self, 0), 0);
		KT_EXPECT_EQ(io.unmaps, c.entry == 0 ? 0 : 1);
		KT_EXPECT_EQ(io.frees, c.entry == 0 ? 0 : 1);
	}
}

KTEST(ep_pcmcia, only_network_functions_of_the_rows_match)
{
	struct Case {
		uint16_t vendor, product;
		int function, match;
	};
	const Case cases[] = {
		{0x0101, 0x0562, PCMCIA_FUNCTION_NETWORK, 1},
		{0x0101, 0x0574, PCMCIA_FUNCTION_NETWORK, 1},
		{0x0101, 0x0CF1, PCMCIA_FUNCTION_NETWORK, 1},
		{0x0101, 0x0562, PCMCIA_FUNCTION_SERIAL, 0},
		{0x0101, 0x0563, PCMCIA_FUNCTION_NETWORK, 0},
		{0x0102, 0x0589, PCMCIA_FUNCTION_NETWORK, 0},
	};
	for (const Case &c : cases) {
		struct pcmcia_function pf;
		memset(&pf, 0, sizeof pf);
		pf.function = c.function;
		struct pcmcia_card card;
		memset(&card, 0, sizeof card);
		struct pcmcia_attach_args pa = {c.vendor, c.product, &card, &pf};
		KT_EXPECT_EQ(ep_pcmcia_ca.ca_match(nullptr, nullptr, &pa), c.match);
	}
}

// The 3C562 and the two later cards keep bit 3 of their option register
// clear once enabled (their entry's number has it set here: 9); the
// 3C589 keeps what the function's enable wrote.
KTEST(ep_pcmcia, the_later_cards_clear_bit_3_of_their_option_register)
{
	static const struct {
		uint16_t product;
		uint8_t cor;	// the option register once enabled, low six bits
	} cases[] = {{0x0562, 0x01}, {0x0035, 0x01}, {0x003D, 0x01}, {0x0589, 0x09}};
	net_boot();
	for (const auto &c : cases) {
		hw_test_hook("ep_new", 0);
		insert(card_cis(c.product, 16, 0, 6, 9));
		memset(&io, 0, sizeof(io));
		io.max_len = 16;
		io.free_from = 0;
		struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
		KT_ASSERT(pf != nullptr);
		struct pcmcia_attach_args pa = {0x0101, c.product, &bus.card, pf};
		struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
		snprintf(self->dv_xname, sizeof self->dv_xname, "ep9");
		self->dv_flags |= DVF_ACTIVE;
		self->dv_parent = &busdev;
		self->dv_private = kmem_zalloc(ep_pcmcia_ca.ca_devsize, KM_SLEEP);
		pf->child = self;
		ep_pcmcia_ca.ca_attach(&busdev, self, &pa);
		struct ep_softc *sc = (struct ep_softc *)self->dv_private;
		KT_ASSERT(pf->cfe != nullptr);
		KT_EXPECT_EQ(pf->cfe->number, 9);
		KT_ASSERT(sc->sc_enable != nullptr);
		KT_EXPECT_EQ(sc->sc_enable(sc), 0);
		// The configuration registers at 0x80, as the CONFIG tuple says.
		KT_EXPECT_EQ(attr[0x80] & 0x3f, c.cor);
		KT_EXPECT_EQ(ep_pcmcia_ca.ca_detach(self, 0), 0);
	}
}
