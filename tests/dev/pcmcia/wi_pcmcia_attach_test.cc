// A wi card attached over a socket of the test's own: the CIS built after
// the published tuple layouts in attribute memory, the HFA384x model
// behind the claimed I/O window. Attached, the card is off again and
// known to power management as a network interface; a six-byte node id
// of the CIS is its address; without an interrupt nothing attaches.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/pmf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/dev/ic/wi_env.h"

extern struct cfattach wi_pcmcia_ca;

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

uint16_t
card_r_2(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)hw_test_hook("wi_rd", (int64_t)o);
}

void
card_w_2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	(void)hw_test_hook("wi_wr", (int64_t)o << 32 | v);
}

struct bus_space card_io = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_2 = card_r_2;
	t.bs_w_2 = card_w_2;
	return t;
}();

int
t_mem_alloc(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *h)
{
	memset(h, 0, sizeof(*h));
	h->memt = &attr_tag;
	return 0;
}

void t_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *) {}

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

void t_mem_unmap(pcmcia_chipset_handle_t, int) {}

int
t_io_alloc(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size, bus_size_t,
    struct pcmcia_io_handle *h)
{
	memset(h, 0, sizeof(*h));
	h->iot = &card_io;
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
bool intr_fails;
void *t_intr_establish(pcmcia_chipset_handle_t, struct pcmcia_function *, int, int (*)(void *),
    void *) { return intr_fails ? nullptr : &intr_cookie; }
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

// A network function of vendor 0x0156, product 0x0002: CONFIG, then one
// I/O entry of 64 bytes at 0x300, and the extra tuples given.
void
insert(const uint8_t *extra = nullptr, size_t nextra = 0)
{
	static const uint8_t cis[] = {
		PCMCIA_CISTPL_MANFID, 4, 0x56, 0x01, 0x02, 0x00,
		PCMCIA_CISTPL_FUNCID, 2, 6, 0,
		PCMCIA_CISTPL_CONFIG, 4, 0x00, 0x02, 0x80, 0x0F,
		PCMCIA_CISTPL_CFTABLE_ENTRY, 8, 0xC1, 0x01, 0x08, 0x85, 0x60, 0x00, 0x03, 63,
	};
	memset(attr, 0xFF, sizeof(attr));
	size_t at = 0;
	for (size_t i = 0; i < sizeof(cis); i++)
		attr[2 * at++] = cis[i];
	for (size_t i = 0; i < nextra; i++)
		attr[2 * at++] = extra[i];
	attr[2 * at] = 0xFF;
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

} // namespace

KTEST(wi_pcmcia, an_attached_card_is_a_network_device_to_power_management)
{
	net_boot();
	hw_test_hook("wi_new", card_desc(1, 0x0001, 3, 9, 0));
	insert();
	struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
	KT_ASSERT(pf != nullptr);
	struct pcmcia_attach_args pa = {0x0156, 0x0002, &bus.card, pf};
	KT_ASSERT_EQ(wi_pcmcia_ca.ca_match(&busdev, nullptr, &pa), 1);
	struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
	snprintf(self->dv_xname, sizeof self->dv_xname, "wi0");
	self->dv_flags |= DVF_ACTIVE;
	self->dv_parent = &busdev;
	self->dv_private = kmem_zalloc(wi_pcmcia_ca.ca_devsize, KM_SLEEP);
	pf->child = self;
	capture_on();
	wi_pcmcia_ca.ca_attach(&busdev, self, &pa);
	capture_off();
	struct wi_softc *sc = (struct wi_softc *)self->dv_private;
	KT_EXPECT(!printed("failed"));
	KT_EXPECT(!printed("couldn't"));
	KT_EXPECT(device_pmf_is_registered(self));
	KT_EXPECT(device_pmf_class_private(self) == &sc->sc_ec.ec_if);
	KT_EXPECT_EQ(wi_pcmcia_ca.ca_detach(self, 0), 0);
}

namespace {

// The card inserted with these extra tuples and attached: its device.
struct device *
attach_card(const uint8_t *extra, size_t nextra, bool no_mac = false)
{
	net_boot();
	hw_test_hook("wi_new", card_desc(1, 0x0001, 3, 9, 0));
	if (no_mac)
		hw_test_hook("wi_rid_empty", 0xFC01);
	insert(extra, nextra);
	struct pcmcia_function *pf = SIMPLEQ_FIRST(&bus.card.pf_head);
	KT_EXPECT(pf != nullptr);
	static struct pcmcia_attach_args pa;
	pa = {0x0156, 0x0002, &bus.card, pf};
	struct device *self = (struct device *)kmem_zalloc(sizeof *self, KM_SLEEP);
	snprintf(self->dv_xname, sizeof self->dv_xname, "wi0");
	self->dv_flags |= DVF_ACTIVE;
	self->dv_parent = &busdev;
	self->dv_private = kmem_zalloc(wi_pcmcia_ca.ca_devsize, KM_SLEEP);
	pf->child = self;
	capture_on();
	wi_pcmcia_ca.ca_attach(&busdev, self, &pa);
	capture_off();
	return self;
}

} // namespace

// A card whose own address record is empty takes the LAN node id of the
// function extension when it is six bytes long; with one of another
// length it has no address, and the attach fails and gives the function
// back.
KTEST(wi_pcmcia, a_six_byte_node_id_of_the_cis_is_the_address)
{
	static const uint8_t nid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const uint8_t funce6[] = {PCMCIA_CISTPL_FUNCE, 8, 0x04, 6, 0x02, 0x11, 0x22, 0x33,
		0x44, 0x55};
	static const uint8_t funce5[] = {PCMCIA_CISTPL_FUNCE, 7, 0x04, 5, 0x02, 0x11, 0x22, 0x33,
		0x44};
	for (int k = 0; k < 2; k++) {
		struct device *self = k == 0 ? attach_card(funce6, sizeof(funce6), true) :
		    attach_card(funce5, sizeof(funce5), true);
		struct wi_softc *sc = (struct wi_softc *)self->dv_private;
		KT_EXPECT_EQ(printed("failed to attach controller"), k == 1);
		if (k == 0) {
			const struct ifnet *ifp = &sc->sc_ec.ec_if;
			KT_ASSERT(ifp->if_sadl != nullptr);
			KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), nid, 6), 0);
			KT_EXPECT_EQ(wi_pcmcia_ca.ca_detach(self, 0), 0);
		} else {
			KT_EXPECT(SIMPLEQ_FIRST(&bus.card.pf_head)->cfe == nullptr);
			KT_EXPECT(!device_pmf_is_registered(self));
		}
	}
}

// An interrupt the socket cannot give fails the enable: nothing attaches
// and the function is given back unconfigured.
KTEST(wi_pcmcia, no_interrupt_no_attach)
{
	intr_fails = true;
	struct device *self = attach_card(nullptr, 0);
	intr_fails = false;
	struct wi_softc *sc = (struct wi_softc *)self->dv_private;
	KT_EXPECT(sc->sc_enable == nullptr);
	KT_EXPECT(SIMPLEQ_FIRST(&bus.card.pf_head)->cfe == nullptr);
	KT_EXPECT(!device_pmf_is_registered(self));
	KT_EXPECT_EQ(wi_pcmcia_ca.ca_detach(self, 0), 0);
}
