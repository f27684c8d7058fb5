// A wi card attached over a socket of the test's own: the CIS built after
// the published tuple layouts in attribute memory, the HFA384x model
// behind the claimed I/O window. Attached, the card is off again and
// known to power management as a network interface.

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

// A network function of vendor 0x0156, product 0x0002: CONFIG, then one
// I/O entry of 64 bytes at 0x300.
void
insert(void)
{
	static const uint8_t cis[] = {
		PCMCIA_CISTPL_MANFID, 4, 0x56, 0x01, 0x02, 0x00,
		PCMCIA_CISTPL_FUNCID, 2, 6, 0,
		PCMCIA_CISTPL_CONFIG, 4, 0x00, 0x02, 0x80, 0x0F,
		PCMCIA_CISTPL_CFTABLE_ENTRY, 8, 0xC1, 0x01, 0x08, 0x85, 0x60, 0x00, 0x03, 63,
		0xFF,
	};
	memset(attr, 0xFF, sizeof(attr));
	for (size_t i = 0; i < sizeof(cis); i++)
		attr[2 * i] = cis[i];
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
