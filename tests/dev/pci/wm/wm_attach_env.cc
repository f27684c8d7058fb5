// The wm tests' attachment: the record a PCI bus hands the driver, with
// configuration cycles through the host model's registers, an interrupt
// map whose establishing can fail, and a DMA tag of kernel memory whose
// n-th operation of a kind can fail.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/reboot.h"
#include "sys/mbuf.h"
#include "uvm/uvm_extern.h"
#include "dev/pci/pcivar.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

struct pci_attach_record attach_args;
int dma_fail[4] = {-1, -1, -1, -1};
int dma_count[4];
int dma_live;
bool intr_fails;
int intr_cookie;
int intr_established;

alignas(4096) uint8_t ring_mem[69632];
bool ring_taken;

constexpr int NMAPS = 400;
// A map with room for the transmit maps' segments after it.
struct tmap {
	struct arm32_bus_dmamap m;
	bus_dma_segment_t more[256];
};
struct tmap tmaps[NMAPS];
bool map_used[NMAPS];

bool
dma_op(int op)
{
	return dma_count[op]++ == dma_fail[op];
}

int
t_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t boundary,
    int flags, bus_dmamap_t *mp)
{
	if (dma_op(TWM_DMA_CREATE))
		return ENOMEM;
	for (int i = 0; i < NMAPS; i++)
		if (!map_used[i]) {
			map_used[i] = true;
			memset(&tmaps[i], 0, sizeof(tmaps[i]));
			struct arm32_bus_dmamap *m = &tmaps[i].m;
			m->_dm_size = size;
			m->_dm_segcnt = MIN(nsegs, 257);
			m->_dm_maxmaxsegsz = maxsegsz;
			m->_dm_boundary = boundary;
			m->_dm_flags = flags;
			m->dm_maxsegsz = maxsegsz;
			*mp = m;
			dma_live++;
			return 0;
		}
	return ENOMEM;
}

void
t_destroy(bus_dma_tag_t, bus_dmamap_t m)
{
	map_used[(struct tmap *)m - tmaps] = false;
	dma_live--;
}

int
t_load(bus_dma_tag_t, bus_dmamap_t m, void *buf, bus_size_t len, struct proc *, int)
{
	if (dma_op(TWM_DMA_LOAD))
		return ENOMEM;
	m->dm_nsegs = 1;
	m->dm_mapsize = len;
	m->dm_segs[0].ds_addr = (bus_addr_t)(uintptr_t)buf;
	m->dm_segs[0].ds_len = len;
	dma_live++;
	return 0;
}

// Each mbuf in pieces of at most the map's segment size (ENOMEM when the
// loads are made to fail); EFBIG past its segment count.
int
t_load_mbuf(bus_dma_tag_t, bus_dmamap_t m, struct mbuf *mb, int)
{
	if (dma_op(TWM_DMA_LOAD))
		return ENOMEM;
	int n = 0;
	bus_size_t total = 0;
	for (; mb != nullptr; mb = mb->m_next)
		for (bus_size_t off = 0; off < (bus_size_t)mb->m_len;) {
			const bus_size_t len = MIN((bus_size_t)mb->m_len - off, m->dm_maxsegsz);
			if (n == m->_dm_segcnt) {
				m->dm_nsegs = 0;
				return EFBIG;
			}
			m->dm_segs[n].ds_addr = (bus_addr_t)(uintptr_t)((char *)mb->m_data + off);
			m->dm_segs[n].ds_len = len;
			n++;
			off += len;
			total += len;
		}
	m->dm_nsegs = n;
	m->dm_mapsize = total;
	dma_live++;
	return 0;
}

void
t_unload(bus_dma_tag_t, bus_dmamap_t m)
{
	m->dm_nsegs = 0;
	dma_live--;
}

int
t_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t align, bus_size_t, bus_dma_segment_t *segs,
    int, int *rsegs, int)
{
	if (dma_op(TWM_DMA_ALLOC) || ring_taken || size > sizeof(ring_mem) || align > 4096)
		return ENOMEM;
	ring_taken = true;
	segs[0].ds_addr = (bus_addr_t)(uintptr_t)ring_mem;
	segs[0].ds_len = size;
	*rsegs = 1;
	dma_live++;
	return 0;
}

void
t_free(bus_dma_tag_t, bus_dma_segment_t *, int)
{
	ring_taken = false;
	dma_live--;
}

int
t_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, void **kva, int)
{
	if (dma_op(TWM_DMA_MAP))
		return ENOMEM;
	*kva = (void *)(uintptr_t)segs[0].ds_addr;
	dma_live++;
	return 0;
}

void
t_unmap(bus_dma_tag_t, void *, size_t)
{
	dma_live--;
}

struct arm32_bus_dma_tag dma_tag = [] {
	struct arm32_bus_dma_tag t;
	memset(&t, 0, sizeof(t));
	t._dmamap_create = t_create;
	t._dmamap_destroy = t_destroy;
	t._dmamap_load = t_load;
	t._dmamap_load_mbuf = t_load_mbuf;
	t._dmamap_unload = t_unload;
	t._dmamem_alloc = t_alloc;
	t._dmamem_free = t_free;
	t._dmamem_map = t_map;
	t._dmamem_unmap = t_unmap;
	return t;
}();

// Configuration cycles: type 0 on the root bus, one address line per device.
uint32_t
cycle(pci_tag tag, int reg)
{
	const uint32_t d = tag >> 11 & 0x1f, f = tag >> 8 & 7;
	return 1u << (16 + d) | d << 11 | f << 8 | (uint32_t)reg;
}

pcireg_t
hb_conf_read(void *, pci_tag tag, int reg)
{
	uint32_t v = 0xffffffff;
	(void)hw_reg_write(TWM_HOST + 0xa4, 4, cycle(tag, reg));
	if (hw_reg_read(TWM_HOST + 0xac, 4, &v) != 0)
		v = 0xffffffff;
	return v;
}

void
hb_conf_write(void *, pci_tag tag, int reg, pcireg_t v)
{
	(void)hw_reg_write(TWM_HOST + 0xa4, 4, cycle(tag, reg));
	(void)hw_reg_write(TWM_HOST + 0xac, 4, v);
}

int
hb_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ih)
{
	if (pa->intrpin == 0)
		return 1;
	*ih = 28;
	return 0;
}

const char *
hb_intr_string(void *, pci_intr_handle)
{
	return "irq 28";
}

void *
hb_intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *)
{
	if (intr_fails)
		return nullptr;
	intr_established++;
	return &intr_cookie;
}

void
hb_intr_disestablish(void *, void *ih)
{
	if (ih == &intr_cookie)
		intr_established--;
}

struct pci_chipset_tag chipset = [] {
	struct pci_chipset_tag t;
	memset(&t, 0, sizeof(t));
	t.conf_read = hb_conf_read;
	t.conf_write = hb_conf_write;
	t.intr_map = hb_intr_map;
	t.intr_string = hb_intr_string;
	t.intr_establish = hb_intr_establish;
	t.intr_disestablish = hb_intr_disestablish;
	return t;
}();

// PCI memory from TWM_PCI on is the host's window from TWM_WINDOW on.
int
mem_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *h)
{
	if (a < TWM_PCI || a + s > TWM_PCI + 0x01000000u)
		return 1;
	*h = TWM_WINDOW + (a - TWM_PCI);
	return 0;
}

void
mem_unmap(void *, bus_space_handle_t, bus_size_t)
{
}

struct bus_space memt = [] {
	struct bus_space t = twm_bst;
	t.bs_map = mem_map;
	t.bs_unmap = mem_unmap;
	return t;
}();

} // namespace

struct wm_softc *
twm_attach_make(unsigned product, unsigned kind, int addrbits, uint32_t status)
{
	static bool props_ready;
	if (!props_ready) {
		prop_kern_init();
		// Room for a ring of clusters: the limit follows memory sizes
		// the bare environment leaves at zero.
		if (physmem == 0)
			physmem = 16384;
		if (nkmempages == 0)
			nkmempages = 16384;
		mbinit();
	}
	props_ready = true;
	// A running interface of the last test stops first: its tick would
	// fire into the record made anew.
	if (twm_sc.sc_ethercom.ec_if.if_flags & IFF_RUNNING)
		wm_stop(&twm_sc.sc_ethercom.ec_if, 1);
	struct wm_softc *sc = twm_make(product, kind, addrbits, 0, 0, status);
	device_t dev = sc->sc_dev;
	memset(sc, 0, sizeof(*sc));
	sc->sc_dev = dev;
	if (dev->dv_properties != nullptr)
		prop_object_release(dev->dv_properties);
	dev->dv_properties = prop_dictionary_create();
	boothowto |= AB_VERBOSE;
	twm_console_reset();
	for (int i = 0; i < 4; i++) {
		dma_fail[i] = -1;
		dma_count[i] = 0;
	}
	intr_fails = false;
	// Nothing detaches: a new attachment starts with the tag's memory free.
	ring_taken = false;
	memset(map_used, 0, sizeof(map_used));
	dma_live = 0;
	memset(&attach_args, 0, sizeof(attach_args));
	attach_args.memt = &memt;
	attach_args.dmat = &dma_tag;
	attach_args.dmat64 = &dma_tag;
	attach_args.pc = &chipset;
	attach_args.flags = PCI_ATTACH_MEM;
	attach_args.device = TWM_DEV;
	attach_args.tag = TWM_DEV << 11;
	attach_args.id = hb_conf_read(nullptr, attach_args.tag, 0);
	attach_args.class_ = hb_conf_read(nullptr, attach_args.tag, 0x08);
	attach_args.intrpin = 1;
	return sc;
}

struct pci_attach_record *
twm_attach_args(void)
{
	return &attach_args;
}

int
twm_attach_run(void)
{
	attach_args.class_ = hb_conf_read(nullptr, attach_args.tag, 0x08);
	return wm_attach_chip(&twm_sc, &attach_args);
}

prop_dictionary_t
twm_props(void)
{
	return twm_sc.sc_dev->dv_properties;
}

void
twm_dma_fail(int op, int nth)
{
	dma_fail[op] = nth;
}

int
twm_intr_live(void)
{
	return intr_established;
}

int
twm_dma_live(void)
{
	return dma_live;
}

int
twm_dma_count(int op)
{
	return dma_count[op];
}

void
twm_intr_fail(bool f)
{
	intr_fails = f;
}

void
twm_set_rev(int rev)
{
	(void)hw_test_hook("wm.rev", rev);
}

int
twm_add_pcix(uint32_t command, uint32_t status)
{
	return (int)hw_test_hook("wm.pcix", (int64_t)status << 32 | command);
}

uint32_t
twm_conf(int reg)
{
	return (uint32_t)hw_test_hook("wm.conf", reg);
}

void
twm_stat(unsigned reg, uint32_t v)
{
	(void)hw_test_hook("wm.stat", (int64_t)reg << 32 | v);
}

void
twm_word_summed(unsigned i, uint16_t v)
{
	twm_word(i, v);
	(void)hw_test_hook("wm.resum", 0);
}

// The bus driver's record the configuration's tables would hold.
struct cfdriver pci_cd = {{}, {}, nullptr, "pci", DV_BUS, 0, nullptr};

// The machine's interrupt line hook of bus configuration: no lines here.
void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
