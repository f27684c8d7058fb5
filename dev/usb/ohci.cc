// The OHCI host controller: descriptor pools and their address hashes,
// start-up with the hand-over from a firmware driver, the interrupt tree,
// pipes and their TD chains, the done queue, abort and time-out, and the
// emulated root hub.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

namespace {

// Runs USB transfers by linking endpoint descriptors (EDs) and transfer descriptors (TDs, or ITDs
// for isochronous) in DMA memory that the controller walks by itself. ohci_init builds the lists;
// ohci_open gives a pipe its ED and an empty tail descriptor; a start method fills from that tail
// and then moves the ED's tail pointer, which hands the work over. Retired descriptors return
// through ohci_intr1 and ohci_softintr, which find them by physical address and complete the
// transfer. Aborts and time-outs set the ED's skip bit before TDs are freed. Root hub requests use
// no descriptors.
constexpr int PZERO_PRI = 22;

// The barrier spans the whole register window, so earlier register accesses are ordered before
// this read. OWRITE4 does the same for writes.
uint32_t
OREAD4(struct ohci_controller *sc, bus_size_t r)
{
	bus_space_barrier(sc->iot, sc->ioh, 0, sc->sc_size,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
	return bus_space_read_4(sc->iot, sc->ioh, r);
}

void
OWRITE4(struct ohci_controller *sc, bus_size_t r, uint32_t v)
{
	bus_space_barrier(sc->iot, sc->ioh, 0, sc->sc_size,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
	bus_space_write_4(sc->iot, sc->ioh, r, v);
}

// Descriptor words in the order the controller reads them.
uint32_t
HTOO32(const struct ohci_controller *sc, uint32_t v)
{
	uint32_t r;
	if (sc->sc_endian == 1)
		be32enc(&r, v);
	else
		le32enc(&r, v);
	return r;
}

uint32_t
O32TOH(const struct ohci_controller *sc, uint32_t v)
{
	return sc->sc_endian == 1 ? be32dec(&v) : le32dec(&v);
}

uint16_t
HTOO16(const struct ohci_controller *sc, uint16_t v)
{
	uint16_t r;
	if (sc->sc_endian == 1)
		be16enc(&r, v);
	else
		le16enc(&r, v);
	return r;
}

uint16_t
O16TOH(const struct ohci_controller *sc, uint16_t v)
{
	return sc->sc_endian == 1 ? be16dec(&v) : le16dec(&v);
}

struct ohci_controller *
bus_sc(struct usb_bus *bus)
{
	return (struct ohci_controller *)bus->hc_softc;
}

struct ohci_controller *
xfer_sc(struct usb_xfer *xfer)
{
	return bus_sc(xfer->pipe->device->bus);
}

// Large values divide first, because ms * hz could overflow 32 bits; the price is that fractions
// of a second are lost. With hz at 100, 5000 ms gives 500 ticks, and 200500 ms takes the first
// branch and gives 20000.
int
ohci_ticks(uint32_t ms)
{
	return ms > 0x1ffff ? (int)(ms / 1000 * (uint32_t)hz) : (int)(ms * (uint32_t)hz / 1000);
}

// The 5-bit bit reversal: consecutive frames start at leaves far apart.
constexpr uint8_t revbits[OHCI_NO_INTRS] = {
	0x00, 0x10, 0x08, 0x18, 0x04, 0x14, 0x0c, 0x1c, 0x02, 0x12, 0x0a, 0x1a, 0x06, 0x16, 0x0e,
	0x1e, 0x01, 0x11, 0x09, 0x19, 0x05, 0x15, 0x0d, 0x1d, 0x03, 0x13, 0x0b, 0x1b, 0x07, 0x17,
	0x0f, 0x1f,
};

// Root hub templates.
const uint8_t ohci_devd[18] = {
	18, UDESC_DEVICE, 0x00, 0x01, UDCLASS_HUB, 0, 0, 64,
	0, 0, 0, 0, 0x00, 0x01, 1, 2, 0, 1,
};
// The total length of 25 covers the configuration, interface and endpoint descriptors (9 + 9 + 7),
// which ohci_root_answer sends back to back; the assertion below ties the number to the tables.
const uint8_t ohci_confd[9] = {9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0xc0, 0};
const uint8_t ohci_ifcd[9] = {9, UDESC_INTERFACE, 0, 0, 1, UICLASS_HUB, 0, 0, 0};
const uint8_t ohci_endpd[7] = {7, UDESC_ENDPOINT, UE_DIR_IN | 1, UE_INTERRUPT, 8, 0, 255};
static_assert(sizeof(ohci_confd) + sizeof(ohci_ifcd) + sizeof(ohci_endpd) == 25);

usb_status ohci_open(struct usb_pipe *);
void ohci_poll(struct usb_bus *);
usb_status ohci_allocm(struct usb_bus *, struct usb_dma *, uint32_t);
void ohci_freem(struct usb_bus *, struct usb_dma *);
struct usb_xfer *ohci_allocx(struct usb_bus *);
void ohci_freex(struct usb_bus *, struct usb_xfer *);

const struct usb_bus_methods ohci_bus_methods = {
	ohci_open, ohci_softintr, ohci_poll, ohci_allocm, ohci_freem, ohci_allocx, ohci_freex,
};

// Fills the clear-toggle slot for pipes that have nothing to clear: control transfers set the
// toggle in their TDs, isochronous ones use none, and the root hub is emulated.
void ohci_noop(struct usb_pipe *) {}

usb_status ohci_root_ctrl_transfer(struct usb_xfer *);
usb_status ohci_root_ctrl_start(struct usb_xfer *);
void ohci_root_ctrl_abort(struct usb_xfer *) {}
void ohci_root_ctrl_close(struct usb_pipe *) {}
void ohci_root_ctrl_done(struct usb_xfer *) {}
usb_status ohci_root_intr_transfer(struct usb_xfer *);
usb_status ohci_root_intr_start(struct usb_xfer *);
void ohci_root_intr_abort(struct usb_xfer *);
void ohci_root_intr_close(struct usb_pipe *);
void ohci_root_intr_done(struct usb_xfer *) {}

const struct usb_pipe_methods ohci_root_ctrl_methods = {
	ohci_root_ctrl_transfer, ohci_root_ctrl_start, ohci_root_ctrl_abort,
	ohci_root_ctrl_close, ohci_noop, ohci_root_ctrl_done,
};
const struct usb_pipe_methods ohci_root_intr_methods = {
	ohci_root_intr_transfer, ohci_root_intr_start, ohci_root_intr_abort,
	ohci_root_intr_close, ohci_noop, ohci_root_intr_done,
};

usb_status ohci_device_ctrl_transfer(struct usb_xfer *);
usb_status ohci_device_ctrl_start(struct usb_xfer *);
void ohci_device_ctrl_abort(struct usb_xfer *);
void ohci_device_ctrl_close(struct usb_pipe *);
void ohci_device_ctrl_done(struct usb_xfer *);
usb_status ohci_device_bulk_transfer(struct usb_xfer *);
usb_status ohci_device_bulk_start(struct usb_xfer *);
void ohci_device_bulk_abort(struct usb_xfer *);
void ohci_device_bulk_close(struct usb_pipe *);
void ohci_device_bulk_done(struct usb_xfer *);
usb_status ohci_device_intr_transfer(struct usb_xfer *);
usb_status ohci_device_intr_start(struct usb_xfer *);
void ohci_device_intr_abort(struct usb_xfer *);
void ohci_device_intr_close(struct usb_pipe *);
void ohci_device_intr_done(struct usb_xfer *);
usb_status ohci_device_isoc_transfer(struct usb_xfer *);
usb_status ohci_device_isoc_start(struct usb_xfer *);
void ohci_device_isoc_abort(struct usb_xfer *);
void ohci_device_isoc_close(struct usb_pipe *);
void ohci_device_isoc_done(struct usb_xfer *) {}
void ohci_device_clear_toggle(struct usb_pipe *);

const struct usb_pipe_methods ohci_device_ctrl_methods = {
	ohci_device_ctrl_transfer, ohci_device_ctrl_start, ohci_device_ctrl_abort,
	ohci_device_ctrl_close, ohci_noop, ohci_device_ctrl_done,
};
const struct usb_pipe_methods ohci_device_intr_methods = {
	ohci_device_intr_transfer, ohci_device_intr_start, ohci_device_intr_abort,
	ohci_device_intr_close, ohci_device_clear_toggle, ohci_device_intr_done,
};
const struct usb_pipe_methods ohci_device_isoc_methods = {
	ohci_device_isoc_transfer, ohci_device_isoc_start, ohci_device_isoc_abort,
	ohci_device_isoc_close, ohci_noop, ohci_device_isoc_done,
};
const struct usb_pipe_methods ohci_device_bulk_methods = {
	ohci_device_bulk_transfer, ohci_device_bulk_start, ohci_device_bulk_abort,
	ohci_device_bulk_close, ohci_device_clear_toggle, ohci_device_bulk_done,
};

int ohci_intr1(struct ohci_controller *);
void ohci_rhsc(struct ohci_controller *, struct usb_xfer *);
void ohci_rhsc_enable(void *);
void ohci_timeout(void *);

// The offset counts from the start of the ED, so a caller can sync just the words it touches while
// the controller goes on updating others, such as ed_headp.
void
sync_sed(struct ohci_soft_ed *sed, size_t off, size_t len, int ops)
{
	usb_syncmem(&sed->dma, (bus_addr_t)(sed->offs + off), len, ops);
}

void
sync_std(struct ohci_soft_td *std, int ops)
{
	usb_syncmem(&std->dma, (bus_addr_t)std->offs, sizeof(std->td), ops);
}

void
sync_sitd(struct ohci_soft_itd *sitd, int ops)
{
	usb_syncmem(&sitd->dma, (bus_addr_t)sitd->offs, sizeof(sitd->itd), ops);
}

// SYNC_CPU comes before the CPU reads or edits memory the controller may have written; SYNC_DEV
// comes after an edit, before the controller looks again.
constexpr int SYNC_CPU = BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD;
constexpr int SYNC_DEV = BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD;

} // namespace

// Pools: chunks of DMA memory cut into slots, pushed in address order so
// the highest slot goes out first, never given back.

struct ohci_soft_ed *
ohci_alloc_sed(struct ohci_controller *sc)
{
	// An empty pool grows by a whole chunk. Each slot records its own physical address and its
	// place in the chunk, which the sync helpers need later.
	if (sc->sc_freeeds == nullptr) {
		struct usb_dma dma;
		if (usb_allocmem(&sc->sc_bus, OHCI_SED_SIZE * OHCI_SED_CHUNK, 16, &dma) !=
		    NORMAL_COMPLETION)
			return nullptr;
		for (size_t i = 0; i < OHCI_SED_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * OHCI_SED_SIZE);
			struct ohci_soft_ed *sed = (struct ohci_soft_ed *)KERNADDR(&dma, offs);
			sed->physaddr = DMAADDR(&dma, offs);
			sed->dma = dma;
			sed->offs = (int)offs;
			sed->next = sc->sc_freeeds;
			sc->sc_freeeds = sed;
		}
	}
	struct ohci_soft_ed *sed = sc->sc_freeeds;
	sc->sc_freeeds = sed->next;
	// Just the hardware part is cleared: physaddr, dma and offs belong to the slot for as long as
	// it exists.
	memset(&sed->ed, 0, sizeof(sed->ed));
	sed->next = nullptr;
	return sed;
}

// The slot can be handed out again at once, so the caller must already have unlinked the ED and
// given the controller time to leave it.
void
ohci_free_sed(struct ohci_controller *sc, struct ohci_soft_ed *sed)
{
	sed->next = sc->sc_freeeds;
	sc->sc_freeeds = sed;
}

struct ohci_soft_td *
ohci_alloc_std(struct ohci_controller *sc)
{
	// The soft interrupt frees TDs as well, so the free list and the hash are changed at
	// splsoftnet.
	int s = splsoftnet();
	if (sc->sc_freetds == nullptr) {
		struct usb_dma dma;
		if (usb_allocmem(&sc->sc_bus, OHCI_STD_SIZE * OHCI_STD_CHUNK, 16, &dma) !=
		    NORMAL_COMPLETION) {
			splx(s);
			return nullptr;
		}
		for (size_t i = 0; i < OHCI_STD_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * OHCI_STD_SIZE);
			struct ohci_soft_td *std = (struct ohci_soft_td *)KERNADDR(&dma, offs);
			std->physaddr = DMAADDR(&dma, offs);
			std->dma = dma;
			std->offs = (int)offs;
			std->nexttd = sc->sc_freetds;
			sc->sc_freetds = std;
		}
	}
	struct ohci_soft_td *std = sc->sc_freetds;
	sc->sc_freetds = std->nexttd;
	memset(&std->td, 0, sizeof(std->td));
	std->nexttd = nullptr;
	std->xfer = nullptr;
	std->len = 0;
	std->flags = 0;
	// A TD is in the hash only while it is allocated. ohci_softintr uses the table to turn the
	// physical addresses in the done queue back into TDs.
	LIST_INSERT_HEAD(&sc->sc_hash_tds[OHCI_HASH(std->physaddr)], std, hnext);
	splx(s);
	return std;
}

void
ohci_free_std(struct ohci_controller *sc, struct ohci_soft_td *std)
{
	int s = splsoftnet();
	LIST_REMOVE(std, hnext);
	// A stale done-queue entry finds no owner.
	std->xfer = nullptr;
	std->nexttd = sc->sc_freetds;
	sc->sc_freetds = std;
	splx(s);
}

// Walks the list without raising the interrupt level, so the number holds only while nobody
// allocates or frees a TD.
int
ohci_free_count_std(const struct ohci_controller *sc)
{
	int n = 0;
	for (const struct ohci_soft_td *std = sc->sc_freetds; std != nullptr; std = std->nexttd)
		n++;
	return n;
}

struct ohci_soft_itd *
ohci_alloc_sitd(struct ohci_controller *sc)
{
	int s = splsoftnet();
	if (sc->sc_freeitds == nullptr) {
		struct usb_dma dma;
		// An ITD must sit on a 32-byte boundary, twice what an ED or a general TD needs.
		if (usb_allocmem(&sc->sc_bus, OHCI_SITD_SIZE * OHCI_SITD_CHUNK, 32, &dma) !=
		    NORMAL_COMPLETION) {
			splx(s);
			return nullptr;
		}
		for (size_t i = 0; i < OHCI_SITD_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * OHCI_SITD_SIZE);
			struct ohci_soft_itd *sitd = (struct ohci_soft_itd *)KERNADDR(&dma, offs);
			sitd->physaddr = DMAADDR(&dma, offs);
			sitd->dma = dma;
			sitd->offs = (int)offs;
			sitd->nextitd = sc->sc_freeitds;
			sc->sc_freeitds = sitd;
		}
	}
	struct ohci_soft_itd *sitd = sc->sc_freeitds;
	sc->sc_freeitds = sitd->nextitd;
	memset(&sitd->itd, 0, sizeof(sitd->itd));
	sitd->nextitd = nullptr;
	sitd->xfer = nullptr;
	sitd->flags = 0;
	sitd->isdone = 0;
	LIST_INSERT_HEAD(&sc->sc_hash_itds[OHCI_HASH(sitd->physaddr)], sitd, hnext);
	splx(s);
	return sitd;
}

void
ohci_free_sitd(struct ohci_controller *sc, struct ohci_soft_itd *sitd)
{
#ifdef DIAGNOSTIC
	// isdone is the owner's statement that the controller has finished with the ITD. Every path
	// that frees one sets it first, even for a tail that never ran.
	if (!sitd->isdone)
		panic("ohci_free_sitd: sitd=%p not done", sitd);
	sitd->isdone = 0;
#endif
	int s = splsoftnet();
	LIST_REMOVE(sitd, hnext);
	sitd->xfer = nullptr;
	sitd->nextitd = sc->sc_freeitds;
	sc->sc_freeitds = sitd;
	splx(s);
}

// Rounds the interval down to a power of two no larger than OHCI_NO_INTRS and reports how many of
// the 32 frame slots such a poll uses. An interval of 10 gives 8 with 4 slots; 255 gives 32 with 1
// slot. ival must be at least 1: with 0 the loop would end at npoll 0 and the division would fail.
int
ohci_intr_slots(int ival, int *nslots)
{
	int npoll = OHCI_NO_INTRS;
	while (npoll > ival)
		npoll /= 2;
	*nslots = OHCI_NO_INTRS / npoll;
	return npoll;
}

namespace {

// Returns null when no allocated TD has this address; ohci_softintr then tries the ITD table.
struct ohci_soft_td *
ohci_hash_find_td(struct ohci_controller *sc, bus_addr_t a)
{
	struct ohci_soft_td *std;
	LIST_FOREACH(std, &sc->sc_hash_tds[OHCI_HASH(a)], hnext)
		if (std->physaddr == a)
			return std;
	return nullptr;
}

struct ohci_soft_itd *
ohci_hash_find_itd(struct ohci_controller *sc, bus_addr_t a)
{
	struct ohci_soft_itd *sitd;
	LIST_FOREACH(sitd, &sc->sc_hash_itds[OHCI_HASH(a)], hnext)
		if (sitd->physaddr == a)
			return sitd;
	return nullptr;
}

constexpr size_t ED_FLAGS = offsetof(struct ohci_ed, ed_flags),
	ED_TAILP = offsetof(struct ohci_ed, ed_tailp), ED_HEADP = offsetof(struct ohci_ed, ed_headp),
	ED_NEXTED = offsetof(struct ohci_ed, ed_nexted);

// Inserts the ED right behind head. Its own link is written and synced before head points to it,
// because the controller may be walking the list and must find a complete chain at every moment.
// Callers hold splsoftnet.
void
ohci_add_ed(struct ohci_controller *sc, struct ohci_soft_ed *sed, struct ohci_soft_ed *head)
{
	sync_sed(head, ED_NEXTED, 4, SYNC_CPU);
	sed->next = head->next;
	sed->ed.ed_nexted = head->ed.ed_nexted;
	sync_sed(sed, ED_NEXTED, 4, SYNC_DEV);
	head->next = sed;
	head->ed.ed_nexted = HTOO32(sc, (uint32_t)sed->physaddr);
	sync_sed(head, ED_NEXTED, 4, SYNC_DEV);
}

// The list is singly linked, so the predecessor is searched from head. The removed ED keeps its
// own link: a controller that is on it at this moment still finds the way to the rest of the list.
// The caller has to wait before reusing the ED.
void
ohci_rem_ed(struct ohci_controller *sc, struct ohci_soft_ed *sed, struct ohci_soft_ed *head,
    const char *who)
{
	struct ohci_soft_ed *p = head;
	while (p != nullptr && p->next != sed)
		p = p->next;
	if (p == nullptr)
		panic("%s: ED not found", who);
	sync_sed(sed, ED_NEXTED, 4, SYNC_CPU);
	p->next = sed->next;
	p->ed.ed_nexted = sed->ed.ed_nexted;
	sync_sed(p, ED_NEXTED, 4, SYNC_DEV);
}

void
ohci_complete(struct usb_xfer *xfer)
{
	// Keeps the reported count within the buffer the caller supplied, whatever the TDs added up
	// to.
	if (xfer->actlen > xfer->length)
		xfer->actlen = xfer->length;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
}

// A transfer the controller never took goes back off the pipe's queue.
usb_status
ohci_unstarted(struct usb_xfer *xfer, usb_status err)
{
	usb_unqueue_transfer(xfer);
	return err;
}

// The chain of data TDs from sp on; the last filled one, its successor
// allocated but unfilled, or none with *errp set.
struct ohci_soft_td *
ohci_alloc_std_chain(struct ohci_controller *sc, uint32_t alen, bool rd, struct usb_xfer *xfer,
    struct ohci_soft_td *sp, usb_status *errp)
{
	// alen must not be zero, since the end address is computed from alen - 1; both callers handle
	// the empty case themselves. The buffer must be physically contiguous, because all addresses
	// are counted up from its first byte.
	struct usb_dma *dma = &xfer->dma;
	// The ED's packet size (its 11-bit field); the descriptor word's
	// upper bits would cut a chain into empty pieces.
	const uint32_t mps = UGETW(xfer->pipe->endpoint->desc->wMaxPacketSize) & 0x7ff;
	if (alen != 0)
		usb_syncmem(dma, 0, alen, rd ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	bus_addr_t dataphys = DMAADDR(dma, 0);
	// A TD names its first and last byte, so it can span two 4 KB pages and no more. For 0x3000
	// bytes at 0x10800 the last page is 0x13000: the first TD takes 0x1800 bytes up to 0x12000,
	// and the second takes the remaining 0x1800 because the last page is then the next one.
	const bus_addr_t dataphysend = (dataphys + alen - 1) & ~(bus_addr_t)0xfff;
	const uint32_t tdflags = (rd ? OHCI_TD_IN : OHCI_TD_OUT) |
	    ((xfer->flags & XFER_SHORT_OK) ? (uint32_t)OHCI_TD_R : 0u) | OHCI_TD_NOCC | OHCI_TD_TOGGLE_CARRY |
	    OHCI_TD_NOINTR;
	struct ohci_soft_td *cur = sp, *next = nullptr;
	uint32_t left = alen;
	for (;;) {
		// The successor is allocated before cur is filled, because cur has to carry its physical
		// address.
		next = ohci_alloc_std(sc);
		if (next == nullptr)
			goto nomem;
		uint32_t curlen;
		const bus_addr_t page = dataphys & ~(bus_addr_t)0xfff;
		if (page == dataphysend || page + 0x1000 == dataphysend) {
			curlen = left;
		} else {
			curlen = 0x2000 - (uint32_t)(dataphys & 0xfff);
			// A TD that is not the last must end on a packet boundary, or the device would see a
			// short packet in mid-transfer. Starting at page offset 0x10 with 64-byte packets,
			// 8176 bytes fit and 8128 are used.
			curlen -= curlen % (mps == 0 ? 1 : mps);
#ifdef DIAGNOSTIC
			if (curlen == 0)
				panic("ohci_alloc_std: curlen == 0");
#endif
		}
		cur->td.td_flags = HTOO32(sc, tdflags);
		cur->td.td_cbp = HTOO32(sc, (uint32_t)dataphys);
		cur->td.td_nexttd = HTOO32(sc, (uint32_t)next->physaddr);
		cur->td.td_be = HTOO32(sc, (uint32_t)(dataphys + curlen - 1));
		cur->nexttd = next;
		cur->len = (uint16_t)curlen;
		// Marks a TD whose bytes ohci_softintr adds to the transfer's actlen. Setup, status and
		// empty TDs go without the flag.
		cur->flags = OHCI_ADD_LEN;
		cur->xfer = xfer;
		sync_std(cur, SYNC_DEV);
		left -= curlen;
		if (left == 0)
			break;
		dataphys += curlen;
		cur = next;
	}
	// With 64-byte packets a 128-byte write gets the extra empty TD, while a 100-byte write
	// already ends in a short packet and needs none.
	if (!rd && (xfer->flags & XFER_FORCE_SHORT) && mps != 0 && alen % mps == 0) {
		// A transfer that fills its last packet ends with an empty one.
		cur = next;
		next = ohci_alloc_std(sc);
		if (next == nullptr)
			goto nomem;
		cur->td.td_flags = HTOO32(sc, tdflags);
		cur->td.td_cbp = 0;
		cur->td.td_nexttd = HTOO32(sc, (uint32_t)next->physaddr);
		cur->td.td_be = HTOO32(sc, 0xffffffffu);
		cur->nexttd = next;
		cur->len = 0;
		cur->flags = 0;
		cur->xfer = xfer;
		sync_std(cur, SYNC_DEV);
	}
	return cur;

// cur is the last TD that was linked in and has no successor yet, so the walk ends there. If the
// very first allocation failed, sp has no successor and nothing is freed.
nomem:
	// Everything after the first goes back; the caller owns sp.
	for (struct ohci_soft_td *p = sp->nexttd; p != nullptr;) {
		struct ohci_soft_td *n = p->nexttd;
		ohci_free_std(sc, p);
		if (p == cur)
			break;
		p = n;
	}
	sp->nexttd = nullptr;
	*errp = NOMEM;
	return nullptr;
}

void ohci_drop_tds(struct ohci_controller *, struct ohci_pipe *, struct usb_xfer *);

// Polling completion: for the transfer's time-out in 1 ms rounds. A
// transfer that runs out of time takes its TDs off the ED first, or they
// would swallow the next transfer's data.
void
ohci_waitintr(struct ohci_controller *sc, struct usb_xfer *xfer)
{
	xfer->status = IN_PROGRESS;
	// A time-out of 0 still gets one round. Status bits that are not in sc_eintrs do not trigger a
	// pass.
	for (uint64_t n = 0; n < (uint64_t)xfer->timeout + 1; n++) {
		usb_delay_ms(&sc->sc_bus, 1);
		if (sc->sc_dying)
			break;
		if (OREAD4(sc, OHCI_INTERRUPT_STATUS) & sc->sc_eintrs) {
			(void)ohci_intr1(sc);
			if (xfer->status != IN_PROGRESS)
				return;
		}
	}
	xfer->status = TIMEOUT;
	// hc_priv names the transfer's first TD that is still queued; when it is null there is nothing
	// to take off the ED.
	if (!sc->sc_dying && xfer->hc_priv != nullptr) {
		struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
		struct ohci_soft_ed *sed = opipe->sed;
		sync_sed(sed, ED_FLAGS, 4, SYNC_CPU);
		sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) | OHCI_ED_SKIP);
		sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);
		// The controller leaves a skipped ED within the frame.
		usb_delay_ms(&sc->sc_bus, 1);
		// What retired meanwhile goes first: its TDs are about to go.
		if (sc->sc_bus.poll_depth != 0)
			ohci_softintr(&sc->sc_bus);
		int s = splsoftnet();
		ohci_drop_tds(sc, opipe, xfer);
		splx(s);
	}
	ohci_complete(xfer);
}

void
ohci_start_timeout(struct ohci_controller *sc, struct usb_xfer *xfer)
{
	// A polling bus gets no callout, as ohci_waitintr counts the time itself; a time-out of 0
	// means none is armed.
	if (xfer->timeout != 0 && sc->sc_bus.poll_depth == 0)
		callout_reset(&xfer->timeout_callout, ohci_ticks(xfer->timeout), ohci_timeout, xfer);
}

usb_status
ohci_device_ctrl_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ohci_device_ctrl_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
ohci_device_ctrl_start(struct usb_xfer *xfer)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	// Builds setup, optional data and status stages as one TD chain behind the pipe's tail, then
	// releases it to the controller with a single write to ed_tailp. Each failure before that
	// point leaves the tail in place for the next transfer.
	struct usb_device_request *req = &xfer->request;
	if (sc->sc_dying)
		return ohci_unstarted(xfer, IOERROR);
	if (!(xfer->rq_flags & RQ_REQUEST)) {
		printf("ohci_device_ctrl_transfer: not a request\n");
		return ohci_unstarted(xfer, INVAL);
	}
	const bool isread = (req->bmRequestType & UT_READ) != 0;
	const uint32_t len = UGETW(req->wLength);
	struct ohci_soft_ed *sed = opipe->sed;
	// The tail is an allocated but empty TD, and the controller stops when its head pointer
	// reaches it. It can therefore be filled in place while the ED is live, and a fresh tail takes
	// over its role at the end.
	struct ohci_soft_td *setup = opipe->tail.td;
	struct ohci_soft_td *stat = ohci_alloc_std(sc);
	if (stat == nullptr)
		return ohci_unstarted(xfer, NOMEM);
	struct ohci_soft_td *tail = ohci_alloc_std(sc);
	if (tail == nullptr) {
		ohci_free_std(sc, stat);
		return ohci_unstarted(xfer, NOMEM);
	}

	sync_sed(sed, ED_FLAGS, 4, SYNC_CPU);
	// The mask clears the device address (bits 0-6) and the packet size (bits 16-26). Both can
	// change after the pipe was opened: a new device moves from address 0 to its own, and its real
	// packet size is learned from its descriptor.
	sed->ed.ed_flags = HTOO32(sc, (O32TOH(sc, sed->ed.ed_flags) & 0xf800ff80u) |
	    OHCI_ED_SET_FA(opipe->pipe.device->address) |
	    OHCI_ED_SET_MAXP(UGETW(opipe->pipe.endpoint->desc->wMaxPacketSize)));
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);

	struct ohci_soft_td *next = stat;
	if (len != 0) {
		usb_status err = NORMAL_COMPLETION;
		// With a data stage, the TD allocated as stat becomes the first data TD, and the unfilled
		// successor at the end of the chain becomes the status TD.
		struct ohci_soft_td *data = stat;
		struct ohci_soft_td *end = ohci_alloc_std_chain(sc, len, isread, xfer, data, &err);
		if (end == nullptr) {
			ohci_free_std(sc, tail);
			ohci_free_std(sc, data);
			return ohci_unstarted(xfer, err);
		}
		// The setup packet is DATA0, so the data stage must open with DATA1. The TDs after it
		// carry the toggle on from the ED.
		data->td.td_flags = HTOO32(sc, (O32TOH(sc, data->td.td_flags) &
		    ~OHCI_TD_TOGGLE_MASK) | OHCI_TD_TOGGLE_1);
		sync_std(data, SYNC_DEV);
		stat = end->nexttd;
	}

	// The controller fetches the setup packet by DMA, so the request is copied into the pipe's own
	// DMA buffer, which lives from open to close.
	memcpy(KERNADDR(&opipe->u.ctl.reqdma, 0), req, sizeof(*req));
	usb_syncmem(&opipe->u.ctl.reqdma, 0, sizeof(*req), BUS_DMASYNC_PREWRITE);

	const uint32_t reqphys = (uint32_t)DMAADDR(&opipe->u.ctl.reqdma, 0);
	setup->td.td_flags = HTOO32(sc, OHCI_TD_SETUP | OHCI_TD_NOCC | OHCI_TD_TOGGLE_0 |
	    OHCI_TD_NOINTR);
	setup->td.td_cbp = HTOO32(sc, reqphys);
	setup->td.td_nexttd = HTOO32(sc, (uint32_t)next->physaddr);
	setup->td.td_be = HTOO32(sc, reqphys + sizeof(*req) - 1);
	setup->nexttd = next;
	setup->len = 0;
	setup->flags = 0;
	setup->xfer = xfer;
	xfer->hc_priv = setup;
	sync_std(setup, SYNC_DEV);

	// The status stage runs against the data direction and uses DATA1. It has no buffer, and it is
	// the one TD of the chain that asks for an interrupt and carries OHCI_CALL_DONE.
	stat->td.td_flags = HTOO32(sc, (isread ? OHCI_TD_OUT : OHCI_TD_IN) | OHCI_TD_NOCC |
	    OHCI_TD_TOGGLE_1 | OHCI_TD_SET_DI(1));
	stat->td.td_cbp = 0;
	stat->td.td_nexttd = HTOO32(sc, (uint32_t)tail->physaddr);
	stat->td.td_be = 0;
	stat->nexttd = tail;
	stat->flags = OHCI_CALL_DONE;
	stat->len = 0;
	stat->xfer = xfer;
	sync_std(stat, SYNC_DEV);

	int s = splsoftnet();
	// This write hands the chain over: all TDs must be filled and synced by now, because the
	// controller may run them at once.
	sed->ed.ed_tailp = HTOO32(sc, (uint32_t)tail->physaddr);
	sync_sed(sed, ED_TAILP, 4, SYNC_DEV);
	opipe->tail.td = tail;
	xfer->status = IN_PROGRESS;
	// Tells the controller that the control list has work; it may otherwise leave an idle list
	// alone.
	OWRITE4(sc, OHCI_COMMAND_STATUS, OHCI_CLF);
	ohci_start_timeout(sc, xfer);
	splx(s);

	if (sc->sc_bus.poll_depth != 0)
		ohci_waitintr(sc, xfer);
	return IN_PROGRESS;
}

usb_status
ohci_device_bulk_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ohci_device_bulk_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
ohci_device_bulk_start(struct usb_xfer *xfer)
{
	// Same scheme as a control transfer, but the whole chain moves in one direction and the data
	// toggle carries on from the previous transfer through the ED.
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	if (sc->sc_dying)
		return ohci_unstarted(xfer, IOERROR);
	if (xfer->rq_flags & RQ_REQUEST) {
		printf("ohci_device_bulk_start: a request\n");
		return ohci_unstarted(xfer, INVAL);
	}
	const uint32_t len = xfer->length;
	const bool isread = (opipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	struct ohci_soft_ed *sed = opipe->sed;
	opipe->u.bulk.length = len;
	opipe->u.bulk.isread = isread;

	sync_sed(sed, 0, sizeof(sed->ed), SYNC_CPU);
	// Only the address bits are refreshed here; the packet size stays as ohci_open wrote it.
	sed->ed.ed_flags = HTOO32(sc, (O32TOH(sc, sed->ed.ed_flags) & ~0x7fu) |
	    OHCI_ED_SET_FA(opipe->pipe.device->address));
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);

	struct ohci_soft_td *data = opipe->tail.td;
	usb_status err = NORMAL_COMPLETION;
	struct ohci_soft_td *last;
	if (len == 0) {
		// Nothing to move: one empty packet.
		struct ohci_soft_td *n = ohci_alloc_std(sc);
		if (n == nullptr)
			return ohci_unstarted(xfer, NOMEM);
		data->td.td_flags = HTOO32(sc, (isread ? OHCI_TD_IN : OHCI_TD_OUT) | OHCI_TD_NOCC |
		    OHCI_TD_NOINTR | ((xfer->flags & XFER_SHORT_OK) ? (uint32_t)OHCI_TD_R : 0u));
		data->td.td_cbp = 0;
		data->td.td_nexttd = HTOO32(sc, (uint32_t)n->physaddr);
		data->td.td_be = HTOO32(sc, 0xffffffffu);
		data->nexttd = n;
		data->len = 0;
		data->flags = 0;
		data->xfer = xfer;
		last = data;
	} else {
		last = ohci_alloc_std_chain(sc, len, isread, xfer, data, &err);
		if (last == nullptr)
			return ohci_unstarted(xfer, err);
	}
	// The chain was built without interrupt requests. Only its last TD gets one, so a transfer of
	// many TDs costs one completion interrupt.
	last->td.td_flags = HTOO32(sc, (O32TOH(sc, last->td.td_flags) & ~OHCI_TD_DI_MASK) |
	    OHCI_TD_SET_DI(1));
	last->flags |= OHCI_CALL_DONE;
	sync_std(last, SYNC_DEV);
	struct ohci_soft_td *tail = last->nexttd;
	// The loops that free a transfer's TDs stop at the first TD with another owner, so the empty
	// tail must not belong to anyone.
	tail->xfer = nullptr;
	xfer->hc_priv = data;

	int s = splsoftnet();
	for (struct ohci_soft_td *p = data; p != tail; p = p->nexttd)
		p->xfer = xfer;
	sed->ed.ed_tailp = HTOO32(sc, (uint32_t)tail->physaddr);
	opipe->tail.td = tail;
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) & ~OHCI_ED_SKIP);
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);
	xfer->status = IN_PROGRESS;
	// The bulk list has its own filled flag, separate from the control list's.
	OWRITE4(sc, OHCI_COMMAND_STATUS, OHCI_BLF);
	ohci_start_timeout(sc, xfer);
	splx(s);
	// A polling bus has no soft interrupt to finish it later, and its
	// callers take the transfer as done on return.
	if (sc->sc_bus.poll_depth != 0)
		ohci_waitintr(sc, xfer);
	return IN_PROGRESS;
}

void
ohci_device_bulk_done(struct usb_xfer *xfer)
{
	const bool isread = (xfer->pipe->endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	// Runs on completion: the buffer is handed back to the CPU, so data from the device is visible
	// when the driver reads it.
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length,
		    isread ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
}

void
ohci_device_ctrl_done(struct usb_xfer *xfer)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	const uint32_t len = UGETW(xfer->request.wLength);
	// The setup buffer is always synced, the data buffer only when the request had a data stage.
	if (len != 0)
		usb_syncmem(&xfer->dma, 0, len, (xfer->request.bmRequestType & UT_READ) ?
		    BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	usb_syncmem(&opipe->u.ctl.reqdma, 0, sizeof(xfer->request), BUS_DMASYNC_POSTWRITE);
}

usb_status
ohci_device_intr_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ohci_device_intr_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

// Fills the pipe's tail as the transfer's one data TD and hangs a new
// tail after it; false when no TD is left.
bool
ohci_intr_fill(struct ohci_controller *sc, struct ohci_pipe *opipe, struct usb_xfer *xfer)
{
	const bool isread = (opipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	struct ohci_soft_td *data = opipe->tail.td;
	struct ohci_soft_td *tail = ohci_alloc_std(sc);
	if (tail == nullptr)
		return false;
	// Address, length and end fit one TD, so the transfer must fit the two pages a TD can span. A
	// zero cbp marks an empty packet, and the end address is then not used for data.
	const bus_addr_t phys = DMAADDR(&xfer->dma, 0);
	data->td.td_flags = HTOO32(sc, (isread ? OHCI_TD_IN : OHCI_TD_OUT) | OHCI_TD_NOCC |
	    OHCI_TD_SET_DI(1) | OHCI_TD_TOGGLE_CARRY |
	    ((xfer->flags & XFER_SHORT_OK) ? (uint32_t)OHCI_TD_R : 0u));
	data->td.td_cbp = xfer->length != 0 ? HTOO32(sc, (uint32_t)phys) : 0;
	data->td.td_nexttd = HTOO32(sc, (uint32_t)tail->physaddr);
	data->td.td_be = HTOO32(sc, (uint32_t)(phys + xfer->length - 1));
	data->nexttd = tail;
	data->len = (uint16_t)xfer->length;
	data->flags = OHCI_CALL_DONE | OHCI_ADD_LEN;
	data->xfer = xfer;
	sync_std(data, SYNC_DEV);
	xfer->hc_priv = data;
	// Only the software tail moves here. The controller sees the new TD when the caller writes
	// ed_tailp.
	opipe->tail.td = tail;
	return true;
}

usb_status
ohci_device_intr_start(struct usb_xfer *xfer)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	if (sc->sc_dying)
		return ohci_unstarted(xfer, IOERROR);
	if (xfer->rq_flags & RQ_REQUEST)
		panic("ohci_device_intr_transfer: a request");
	// The buffer goes to the device side before the TD that names it can run.
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length,
		    (opipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) ?
		    BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	if (!ohci_intr_fill(sc, opipe, xfer))
		return ohci_unstarted(xfer, NOMEM);
	struct ohci_soft_ed *sed = opipe->sed;
	int s = splsoftnet();
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_CPU);
	// No list-filled command is needed here, unlike for control and bulk: the controller follows
	// the interrupt lists frame by frame.
	sed->ed.ed_tailp = HTOO32(sc, (uint32_t)opipe->tail.td->physaddr);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) & ~OHCI_ED_SKIP);
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);
	xfer->status = IN_PROGRESS;
	splx(s);
	return IN_PROGRESS;
}

void
ohci_device_intr_done(struct usb_xfer *xfer)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	const bool isread = (opipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length,
		    isread ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	// Rearms a repeating transfer with the same buffer; an aborted or failed one stays down. The
	// new TD goes behind the tail just as in the first start.
	if (!opipe->pipe.repeat || xfer->status != NORMAL_COMPLETION)
		return;
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length,
		    isread ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	if (!ohci_intr_fill(sc, opipe, xfer)) {
		xfer->status = NOMEM;
		return;
	}
	xfer->actlen = 0;
	struct ohci_soft_ed *sed = opipe->sed;
	// The skip bit was cleared when the pipe was started, so moving the tail is enough to keep the
	// polling going.
	sed->ed.ed_tailp = HTOO32(sc, (uint32_t)opipe->tail.td->physaddr);
	sync_sed(sed, ED_TAILP, 4, SYNC_DEV);
}

void
ohci_device_clear_toggle(struct usb_pipe *pipe)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	struct ohci_controller *sc = bus_sc(pipe->device->bus);
	// The data toggle lives in a flag bit of the ED's head pointer. It is cleared here so that the
	// next packet is DATA0, as the device expects after its halt feature has been cleared.
	sync_sed(opipe->sed, ED_HEADP, 4, SYNC_CPU);
	opipe->sed->ed.ed_headp = HTOO32(sc, O32TOH(sc, opipe->sed->ed.ed_headp) &
	    ~OHCI_ED_TOGGLECARRY);
	sync_sed(opipe->sed, ED_HEADP, 4, SYNC_DEV);
}

// Isochronous: every transfer enters the schedule at once, frames packed
// eight to an ITD and at most across one page boundary.
usb_status
ohci_device_isoc_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	// IN_PROGRESS means other transfers are ahead on this pipe. That is no obstacle here, since
	// the frames are scheduled right behind theirs.
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return err;
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	struct ohci_soft_ed *sed = opipe->sed;
	if (!sc->sc_dying) {
		// The value -1 marks a pipe with nothing scheduled yet. It starts five frames ahead of the
		// controller's current frame, which leaves time to build the ITDs. Later transfers
		// continue from where the last one ended, so the stream has no gap.
		if (opipe->u.iso.next == (u_int)-1) {
			usb_syncmem(&sc->sc_hccadma, offsetof(struct ohci_hcca, hcca_frame_number), 4,
			    BUS_DMASYNC_POSTREAD);
			opipe->u.iso.next = (O32TOH(sc, sc->sc_hcca->hcca_frame_number) & 0xffff) + 5;
		}
		struct ohci_soft_itd *sitd = opipe->tail.itd, *nsitd = nullptr;
		const bus_addr_t buf = DMAADDR(&xfer->dma, 0);
		bus_addr_t bp0 = buf & ~(bus_addr_t)0xfff;
		uint32_t offs = (uint32_t)(buf & 0xfff);
		int ncur = 0;
		bool failed = false;
		xfer->hc_priv = sitd;
		if (xfer->length != 0)
			usb_syncmem(&xfer->dma, 0, xfer->length, usbd_xfer_isread(xfer) ?
			    BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
		for (int i = 0; i < xfer->nframes; i++) {
			const uint32_t noffs = offs + xfer->frame_lengths[i];
			// A new ITD starts when the current one has its eight frames or the data would reach
			// past its second page. Ten small frames from frame 1005 give one ITD for 1005-1012
			// and another for 1013-1014, leaving next at 1015.
			if (ncur == OHCI_ITD_NOFFSET ||
			    ((buf + noffs) & ~(bus_addr_t)0xfff) > bp0 + 0x1000) {
				nsitd = ohci_alloc_sitd(sc);
				if (nsitd == nullptr) {
					printf("%s: isoc TD alloc failed\n", device_xname(sc->sc_dev));
					failed = true;
					break;
				}
				// ITDs before the last let their interrupt wait up to six frames; the last one
				// asks for it at once.
				sitd->itd.itd_flags = HTOO32(sc, OHCI_TD_NOCC |
				    OHCI_ITD_SET_SF(opipe->u.iso.next) | OHCI_ITD_SET_DI(6) |
				    OHCI_ITD_SET_FC((uint32_t)ncur));
				sitd->itd.itd_bp0 = HTOO32(sc, (uint32_t)bp0);
				sitd->nextitd = nsitd;
				sitd->itd.itd_nextitd = HTOO32(sc, (uint32_t)nsitd->physaddr);
				sitd->itd.itd_be = HTOO32(sc, (uint32_t)(bp0 + offs - 1));
				sitd->xfer = xfer;
				sitd->flags = 0;
				sync_sitd(sitd, SYNC_DEV);
				sitd = nsitd;
				opipe->u.iso.next += (u_int)ncur;
				bp0 = (buf + offs) & ~(bus_addr_t)0xfff;
				ncur = 0;
			}
			sitd->itd.itd_offset[ncur] = HTOO16(sc, OHCI_ITD_MK_OFFS(offs));
			offs = noffs;
			ncur++;
		}
		if (!failed) {
			nsitd = ohci_alloc_sitd(sc);
			if (nsitd == nullptr) {
				printf("%s: isoc TD alloc failed\n", device_xname(sc->sc_dev));
				failed = true;
			}
		}
		if (!failed) {
			sitd->itd.itd_flags = HTOO32(sc, OHCI_TD_NOCC |
			    OHCI_ITD_SET_SF(opipe->u.iso.next) | OHCI_ITD_SET_DI(0) |
			    OHCI_ITD_SET_FC((uint32_t)ncur));
			sitd->itd.itd_bp0 = HTOO32(sc, (uint32_t)bp0);
			sitd->nextitd = nsitd;
			sitd->itd.itd_nextitd = HTOO32(sc, (uint32_t)nsitd->physaddr);
			sitd->itd.itd_be = HTOO32(sc, (uint32_t)(bp0 + offs - 1));
			sitd->xfer = xfer;
			// Only the transfer's last ITD carries this flag; ohci_softintr completes the whole
			// transfer when it meets it.
			sitd->flags = OHCI_ITD_ACTIVE;
			sync_sitd(sitd, SYNC_DEV);
			opipe->u.iso.next += (u_int)ncur;
			opipe->u.iso.inuse += (u_int)xfer->nframes;
			// The full requested length stands as the result for writes. For a read that ends
			// without error ohci_softintr replaces it with the bytes received.
			xfer->actlen = offs - (uint32_t)(buf & 0xfff);
			xfer->status = IN_PROGRESS;
			int s = splsoftnet();
			sync_sed(sed, 0, sizeof(sed->ed), SYNC_CPU);
			// As with TDs, the tail pointer is written last, after every ITD before it has been
			// filled and synced.
			sed->ed.ed_tailp = HTOO32(sc, (uint32_t)nsitd->physaddr);
			opipe->tail.itd = nsitd;
			sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) & ~OHCI_ED_SKIP);
			sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);
			splx(s);
		}
	}
	if (err == NORMAL_COMPLETION)
		(void)ohci_device_isoc_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
	return err;
}

// The transfer method has already put the frames on the schedule, so there is nothing left to
// start here.
usb_status
ohci_device_isoc_start(struct usb_xfer *xfer)
{
	struct ohci_controller *sc = xfer_sc(xfer);
	if (sc->sc_dying)
		return IOERROR;
#ifdef DIAGNOSTIC
	if (xfer->status != IN_PROGRESS)
		printf("ohci_device_isoc_start: not in progress %p\n", xfer);
#endif
	return IN_PROGRESS;
}

void
ohci_device_isoc_abort(struct usb_xfer *xfer)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	struct ohci_soft_ed *sed = opipe->sed;
	int s = splsoftnet();
	if (xfer->status != NOT_STARTED && xfer->status != IN_PROGRESS) {
		splx(s);
		printf("ohci_device_isoc_abort: early return\n");
		return;
	}
	// Once the status reads CANCELLED, ohci_softintr passes over ITDs of this transfer that retire
	// from now on.
	xfer->status = CANCELLED;
	sync_sed(sed, ED_FLAGS, 4, SYNC_CPU);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) | OHCI_ED_SKIP);
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);
	struct ohci_soft_itd *sitd = (struct ohci_soft_itd *)xfer->hc_priv;
	for (; sitd != nullptr && sitd->xfer == xfer; sitd = sitd->nextitd)
		sitd->isdone = 1;
	splx(s);
	// One ITD can span eight frames of a millisecond each, so the controller gets that long to
	// leave the one it was working on.
	usb_delay_ms(&sc->sc_bus, 8);
	s = splsoftnet();
	usb_transfer_complete(xfer);
	// The head moves past the cancelled ITDs, to the next transfer's first one or else to the
	// empty tail; clearing the skip bit afterwards lets the rest of the queue run.
	sed->ed.ed_headp = HTOO32(sc, sitd != nullptr ? (uint32_t)sitd->physaddr :
	    (uint32_t)opipe->tail.itd->physaddr);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) & ~OHCI_ED_SKIP);
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);
	splx(s);
}

// Unlinks a control, bulk or isochronous ED and keeps its data toggle.
void
ohci_close_pipe(struct ohci_pipe *opipe, struct ohci_soft_ed *head)
{
	struct ohci_controller *sc = bus_sc(opipe->pipe.device->bus);
	struct ohci_soft_ed *sed = opipe->sed;
	int s = splsoftnet();
#ifdef DIAGNOSTIC
	// Whoever closes a pipe aborts its transfers first: a queue left on
	// the ED is a caller's slip, said while the controller skips the ED.
	sync_sed(sed, ED_FLAGS, 4, SYNC_CPU);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) | OHCI_ED_SKIP);
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);
	// Eight bytes from ed_tailp take in ed_headp as well, as the two words are neighbours.
	sync_sed(sed, ED_TAILP, 8, SYNC_CPU);
	// The low bits of the head pointer are the halted and toggle flags, so they are masked off;
	// equal addresses then mean an empty queue.
	uint32_t hd = O32TOH(sc, sed->ed.ed_headp) & OHCI_HEADMASK;
	uint32_t tl = O32TOH(sc, sed->ed.ed_tailp) & OHCI_HEADMASK;
	if (hd != tl) {
		printf("ohci_close_pipe: pipe not empty sed=%p hd=0x%x tl=0x%x pipe=%p, std=%p\n",
		    sed, hd, tl, opipe, ohci_hash_find_td(sc, hd));
		usb_delay_ms(&sc->sc_bus, 2);
		sync_sed(sed, ED_TAILP, 8, SYNC_CPU);
		hd = O32TOH(sc, sed->ed.ed_headp) & OHCI_HEADMASK;
		tl = O32TOH(sc, sed->ed.ed_tailp) & OHCI_HEADMASK;
		if (hd != tl)
			printf("ohci_close_pipe: pipe still not empty\n");
	}
#endif
	ohci_rem_ed(sc, sed, head, "ohci_rem_ed");
	// The controller may still hold the ED for the frame it is in.
	usb_delay_ms(&sc->sc_bus, 1);
	sync_sed(sed, ED_HEADP, 4, SYNC_CPU);
	// The toggle survives in the endpoint, and ohci_open puts it into the next ED. The device
	// keeps its own side across a close, so a reset to DATA0 here would put the two out of step.
	opipe->pipe.endpoint->toggle = (O32TOH(sc, sed->ed.ed_headp) & OHCI_ED_TOGGLECARRY) ? 1 : 0;
	splx(s);
	ohci_free_sed(sc, sed);
}

void
ohci_device_ctrl_close(struct usb_pipe *pipe)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	struct ohci_controller *sc = bus_sc(pipe->device->bus);
	// head must be the list ohci_open used for this type of pipe, since ohci_rem_ed panics when
	// the ED is not on it.
	ohci_close_pipe(opipe, sc->sc_ctrl_head);
	// The empty tail is the one TD a pipe owns while idle, so it goes with the pipe.
	ohci_free_std(sc, opipe->tail.td);
	usb_freemem(&sc->sc_bus, &opipe->u.ctl.reqdma);
}

void
ohci_device_bulk_close(struct usb_pipe *pipe)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	struct ohci_controller *sc = bus_sc(pipe->device->bus);
	ohci_close_pipe(opipe, sc->sc_bulk_head);
	ohci_free_std(sc, opipe->tail.td);
}

void
ohci_device_isoc_close(struct usb_pipe *pipe)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	struct ohci_controller *sc = bus_sc(pipe->device->bus);
	ohci_close_pipe(opipe, sc->sc_isoc_head);
	// The tail never ran, but ohci_free_sitd insists on the mark.
	opipe->tail.itd->isdone = 1;
	ohci_free_sitd(sc, opipe->tail.itd);
}

void
ohci_device_intr_close(struct usb_pipe *pipe)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	struct ohci_controller *sc = bus_sc(pipe->device->bus);
	struct ohci_soft_ed *sed = opipe->sed;
	int s = splsoftnet();
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_CPU);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) | OHCI_ED_SKIP);
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);
	if ((O32TOH(sc, sed->ed.ed_tailp) & OHCI_HEADMASK) !=
	    (O32TOH(sc, sed->ed.ed_headp) & OHCI_HEADMASK))
		usb_delay_ms(&sc->sc_bus, 2);
	// The search begins at the tree ED that ohci_setintr chose, where this ED was hung.
	ohci_rem_ed(sc, sed, sc->sc_eds[opipe->u.intr.pos], "ohci_device_intr_close");
	splx(s);
	const int nslots = opipe->u.intr.nslots, pos = opipe->u.intr.pos;
	// Takes the pipe's load off the same slots that ohci_setintr added it to.
	for (int j = 0; j < nslots; j++)
		sc->sc_bws[(pos * nslots + j) % OHCI_NO_INTRS]--;
	ohci_free_std(sc, opipe->tail.td);
	ohci_free_sed(sc, sed);
}

// Hangs an interrupt ED below the least loaded tree ED of its level.
usb_status
ohci_setintr(struct ohci_controller *sc, struct ohci_pipe *opipe, int ival)
{
	struct ohci_soft_ed *sed = opipe->sed;
	// Refused before ohci_intr_slots, which would divide by zero.
	if (ival == 0) {
		printf("ohci_setintr: 0 interval\n");
		return INVAL;
	}
	int nslots;
	const int npoll = ohci_intr_slots(ival, &nslots);
	int best = npoll - 1;
	u_int bestbw = ~0u;
	// The tree level polled every npoll frames has the indexes npoll - 1 to 2 * npoll - 2. For
	// npoll 8 those are 7 to 14, each covering 4 slots: index 9 covers (36 to 39) % 32, which is 4
	// to 7.
	for (int i = npoll - 1; i < 2 * npoll - 1; i++) {
		u_int bw = 0;
		for (int j = 0; j < nslots; j++)
			bw += sc->sc_bws[(i * nslots + j) % OHCI_NO_INTRS];
		// With equal loads the lowest index wins, as only a smaller sum replaces the choice.
		if (bw < bestbw) {
			best = i;
			bestbw = bw;
		}
	}
	int s = splsoftnet();
	ohci_add_ed(sc, sed, sc->sc_eds[best]);
	splx(s);
	// The load counts pipes per slot, not bytes. Both values are kept in the pipe so that closing
	// can undo exactly this step.
	for (int j = 0; j < nslots; j++)
		sc->sc_bws[(best * nslots + j) % OHCI_NO_INTRS]++;
	opipe->u.intr.nslots = nslots;
	opipe->u.intr.pos = best;
	return NORMAL_COMPLETION;
}

usb_status
ohci_open(struct usb_pipe *pipe)
{
	struct usb_device *dev = pipe->device;
	struct ohci_controller *sc = bus_sc(dev->bus);
	struct ohci_pipe *opipe = (struct ohci_pipe *)pipe;
	const struct usb_endpoint_descriptor *ed = pipe->endpoint->desc;
	// Gives a device pipe its ED, an empty tail descriptor and the method table for its type, then
	// links the ED into the matching list. The ED is complete and synced before it is linked, so
	// the controller sees an idle endpoint from its first visit.
	if (sc->sc_dying)
		return IOERROR;
	// The root hub answers at whatever address SET_ADDRESS last gave it. It has two endpoints,
	// control 0 and interrupt-in 1, and needs no ED.
	if (dev->address == sc->sc_addr) {
		switch (ed->bEndpointAddress) {
		case 0:
			pipe->methods = &ohci_root_ctrl_methods;
			return NORMAL_COMPLETION;
		case UE_DIR_IN | 1:
			pipe->methods = &ohci_root_intr_methods;
			return NORMAL_COMPLETION;
		default:
			return INVAL;
		}
	}
	struct ohci_soft_ed *sed = ohci_alloc_sed(sc);
	if (sed == nullptr)
		return NOMEM;
	opipe->sed = sed;
	const int xfertype = ed->bmAttributes & UE_XFERTYPE;
	uint32_t fmt;
	bus_addr_t tdphys;
	if (xfertype == UE_ISOCHRONOUS) {
		struct ohci_soft_itd *sitd = ohci_alloc_sitd(sc);
		if (sitd == nullptr) {
			ohci_free_sed(sc, sed);
			return NOMEM;
		}
		opipe->tail.itd = sitd;
		tdphys = sitd->physaddr;
		fmt = OHCI_ED_FORMAT_ISO |
		    ((ed->bEndpointAddress & UE_DIR_IN) ? OHCI_ED_DIR_IN : OHCI_ED_DIR_OUT);
	} else {
		struct ohci_soft_td *std = ohci_alloc_std(sc);
		if (std == nullptr) {
			ohci_free_sed(sc, sed);
			return NOMEM;
		}
		opipe->tail.td = std;
		tdphys = std->physaddr;
		// Direction is left to each TD, which a control pipe needs because its stages run in
		// different directions.
		fmt = OHCI_ED_DIR_TD;
	}
	sed->ed.ed_flags = HTOO32(sc, OHCI_ED_SET_FA(dev->address) |
	    OHCI_ED_SET_EN(UE_GET_ADDR(ed->bEndpointAddress)) |
	    (dev->speed == USB_SPEED_LOW ? (uint32_t)OHCI_ED_SPEED : 0u) | fmt |
	    OHCI_ED_SET_MAXP(UGETW(ed->wMaxPacketSize)));
	// Head and tail name the same descriptor, which the controller reads as an empty queue. The
	// saved toggle from an earlier close goes into the head's flag bit.
	sed->ed.ed_headp = HTOO32(sc, (uint32_t)tdphys |
	    (pipe->endpoint->toggle ? (uint32_t)OHCI_ED_TOGGLECARRY : 0u));
	sed->ed.ed_tailp = HTOO32(sc, (uint32_t)tdphys);
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);

	// Gives back the tail and the ED. It may run only before the ED has been linked into a list,
	// as nothing here unlinks it.
	auto undo = [&] {
		if (xfertype == UE_ISOCHRONOUS) {
			opipe->tail.itd->isdone = 1;
			ohci_free_sitd(sc, opipe->tail.itd);
		} else {
			ohci_free_std(sc, opipe->tail.td);
		}
		ohci_free_sed(sc, sed);
	};
	int s;
	switch (xfertype) {
	case UE_CONTROL:
		pipe->methods = &ohci_device_ctrl_methods;
		if (usb_allocmem(&sc->sc_bus, sizeof(struct usb_device_request), 0,
		    &opipe->u.ctl.reqdma) != NORMAL_COMPLETION) {
			undo();
			return NOMEM;
		}
		s = splsoftnet();
		ohci_add_ed(sc, sed, sc->sc_ctrl_head);
		splx(s);
		break;
	case UE_INTERRUPT: {
		pipe->methods = &ohci_device_intr_methods;
		// An interval given by the opener takes precedence over the one in the endpoint
		// descriptor.
		const int ival = pipe->interval == USB_INTERVAL_DEFAULT ? ed->bInterval :
		    pipe->interval;
		if (ohci_setintr(sc, opipe, ival) != NORMAL_COMPLETION) {
			undo();
			return INVAL;
		}
		break;
	}
	case UE_ISOCHRONOUS:
		pipe->methods = &ohci_device_isoc_methods;
		// Makes the first transfer pick its starting frame from the controller's counter.
		opipe->u.iso.next = (u_int)-1;
		opipe->u.iso.inuse = 0;
		s = splsoftnet();
		ohci_add_ed(sc, sed, sc->sc_isoc_head);
		splx(s);
		break;
	// Only bulk remains here, the other three types having their own cases.
	default:
		pipe->methods = &ohci_device_bulk_methods;
		s = splsoftnet();
		ohci_add_ed(sc, sed, sc->sc_bulk_head);
		splx(s);
		break;
	}
	return NORMAL_COMPLETION;
}

// Frees the transfer's TDs and moves the skipped ED's head past them
// when the controller still points into them, then lets it run again.
void
ohci_drop_tds(struct ohci_controller *sc, struct ohci_pipe *opipe, struct usb_xfer *xfer)
{
	struct ohci_soft_ed *sed = opipe->sed;
	sync_sed(sed, 0, sizeof(sed->ed), SYNC_CPU);
	// Call this with the skip bit set and after the controller has had time to leave the ED;
	// otherwise it could still be reading a TD that is freed here.
	const uint32_t headp = O32TOH(sc, sed->ed.ed_headp) & OHCI_HEADMASK;
	struct ohci_soft_td *p = (struct ohci_soft_td *)xfer->hc_priv;
	bool hit = false;
	while (p != nullptr && p->xfer == xfer) {
		// Read before the free, which reuses nexttd for the free list.
		struct ohci_soft_td *n = p->nexttd;
		if ((uint32_t)p->physaddr == headp)
			hit = true;
		ohci_free_std(sc, p);
		p = n;
	}
	// If the head was not among the freed TDs, the controller is already past them and the pointer
	// is right as it stands.
	if (xfer->hc_priv != nullptr && hit && p != nullptr) {
		// Rewriting the head drops the halted flag but keeps the toggle, so the next transfer goes
		// on with the right DATA packet.
		sed->ed.ed_headp = HTOO32(sc, (uint32_t)p->physaddr |
		    (O32TOH(sc, sed->ed.ed_headp) & OHCI_ED_TOGGLECARRY));
		sync_sed(sed, ED_HEADP, 4, SYNC_DEV);
	}
	xfer->hc_priv = nullptr;
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) & ~OHCI_ED_SKIP);
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);
}

// Abort: the controller must drop the transfer's TDs before they go back.
void
ohci_abort_xfer(struct usb_xfer *xfer, usb_status status)
{
	struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
	struct ohci_controller *sc = xfer_sc(xfer);
	struct ohci_soft_ed *sed = opipe->sed;
	// A controller that is going away no longer runs its lists, so the transfer is completed
	// without waiting and without touching the ED. This branch does not sleep.
	if (sc->sc_dying) {
		int s = splsoftnet();
		xfer->status = status;
		callout_stop(&xfer->timeout_callout);
		usb_transfer_complete(xfer);
		splx(s);
		return;
	}
	// The waits below need a process that can sleep. Called from within the soft interrupt, the
	// abort would also wait for a pass that cannot start.
	if (sc->sc_bus.hc_intr_depth != 0 || curlwp == nullptr)
		panic("ohci_abort_xfer: not in process context");
	// Another abort of the same transfer is under way: this one leaves its status, asks to be
	// woken and waits until the first has finished. Freeing the TDs twice would corrupt the pool.
	if (xfer->hc_flags & OHCI_XFER_ABORTING) {
		xfer->status = status;
		xfer->hc_flags |= OHCI_XFER_ABORTWAIT;
		while (xfer->hc_flags & OHCI_XFER_ABORTING)
			tsleep(&xfer->hc_flags, PZERO_PRI, "ohciaw", 0);
		return;
	}
	xfer->hc_flags |= OHCI_XFER_ABORTING;
	int s = splsoftnet();
	// From here ohci_softintr leaves the transfer's TDs alone, so that they are freed once, by
	// ohci_drop_tds below.
	xfer->status = status;
	callout_stop(&xfer->timeout_callout);
	splx(s);
	sync_sed(sed, ED_FLAGS, 4, SYNC_CPU);
	sed->ed.ed_flags = HTOO32(sc, O32TOH(sc, sed->ed.ed_flags) | OHCI_ED_SKIP);
	sync_sed(sed, ED_FLAGS, 4, SYNC_DEV);

	// Gives the controller time to notice the skip bit, and what it retired before that time to
	// reach the done queue.
	usb_delay_ms(&sc->sc_bus, 20);
	s = splsoftnet();
	// A full pass of ohci_softintr must take retired TDs off the done queue before they are freed.
	// Otherwise a later pass could meet their addresses after the slots had been given to another
	// transfer.
	sc->sc_softwake = 1;
	// Nothing can sleep while cold: the pass runs here.
	if (cold) {
		ohci_softintr(&sc->sc_bus);
	} else {
		usb_schedsoftintr(&sc->sc_bus);
		while (sc->sc_softwake)
			tsleep(&sc->sc_softwake, PZERO_PRI, "ohciab", 0);
	}
	splx(s);

	s = splsoftnet();
	ohci_drop_tds(sc, opipe, xfer);
	// Read before the flags are cleared and before completion, after which the transfer belongs to
	// its owner again.
	const bool wake = (xfer->hc_flags & OHCI_XFER_ABORTWAIT) != 0;
	xfer->hc_flags &= (uint8_t)~(OHCI_XFER_ABORTING | OHCI_XFER_ABORTWAIT);
	usb_transfer_complete(xfer);
	if (wake)
		wakeup(&xfer->hc_flags);
	splx(s);
}

void
ohci_device_ctrl_abort(struct usb_xfer *xfer)
{
	ohci_abort_xfer(xfer, CANCELLED);
}

void
ohci_device_bulk_abort(struct usb_xfer *xfer)
{
	ohci_abort_xfer(xfer, CANCELLED);
}

void
ohci_device_intr_abort(struct usb_xfer *xfer)
{
	// A repeating transfer must not be rearmed by the completion that the abort brings.
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	ohci_abort_xfer(xfer, CANCELLED);
}

void
ohci_timeout_task(void *addr)
{
	int s = splsoftnet();
	ohci_abort_xfer((struct usb_xfer *)addr, TIMEOUT);
	splx(s);
}

// The callout cannot sleep: the abort goes to the host-controller task.
void
ohci_timeout(void *addr)
{
	struct usb_xfer *xfer = (struct usb_xfer *)addr;
	struct ohci_controller *sc = xfer_sc(xfer);
	// With the controller dying, ohci_abort_xfer takes its branch that does not sleep, so it may
	// be called from a callout.
	if (sc->sc_dying) {
		ohci_abort_xfer(xfer, TIMEOUT);
		return;
	}
	struct ohci_xfer *ox = (struct ohci_xfer *)xfer;
	// The task record is part of the transfer itself, so queueing the abort needs no allocation.
	usb_init_task(&ox->abort_task, ohci_timeout_task, xfer);
	usb_add_task(xfer->pipe->device, &ox->abort_task, USB_TASKQ_HC);
}

// A linear search over the descriptors collected so far; ohci_softintr calls it for each new one,
// so its cost grows with the length of the done queue.
bool
on_list(const struct ohci_soft_td *list, const struct ohci_soft_td *std)
{
	for (; list != nullptr; list = list->dnext)
		if (list == std)
			return true;
	return false;
}

bool
on_ilist(const struct ohci_soft_itd *list, const struct ohci_soft_itd *sitd)
{
	for (; list != nullptr; list = list->dnext)
		if (list == sitd)
			return true;
	return false;
}

void
ohci_poll(struct usb_bus *bus)
{
	struct ohci_controller *sc = bus_sc(bus);
	// ohci_intr1 takes the done-head bit out of sc_eintrs until the soft interrupt has run; it is
	// put back so that this check can see a finished transfer.
	sc->sc_eintrs |= OHCI_WDH;
	if (OREAD4(sc, OHCI_INTERRUPT_STATUS) & sc->sc_eintrs)
		(void)ohci_intr1(sc);
}

usb_status
ohci_allocm(struct usb_bus *bus, struct usb_dma *dma, uint32_t size)
{
	return usb_allocm_reserved(bus, &bus_sc(bus)->sc_dma_reserve, dma, size);
}

void
ohci_freem(struct usb_bus *bus, struct usb_dma *dma)
{
	usb_freem_reserved(bus, &bus_sc(bus)->sc_dma_reserve, dma);
}

struct usb_xfer *
ohci_allocx(struct usb_bus *bus)
{
	struct ohci_controller *sc = bus_sc(bus);
	// Freed transfers are kept for reuse and return to the kernel allocator in ohci_detach. A new
	// one is allocated without sleeping, so the result can be null.
	struct usb_xfer *xfer = SIMPLEQ_FIRST(&sc->sc_free_xfers);
	if (xfer != nullptr) {
		SIMPLEQ_REMOVE_HEAD(&sc->sc_free_xfers, next);
#ifdef DIAGNOSTIC
		if (((struct ohci_xfer *)xfer)->mark != 'F')
			printf("ohci_allocx: xfer=%p not free, 0x%08x\n", xfer,
			    (unsigned)((struct ohci_xfer *)xfer)->mark);
#endif
	} else {
		xfer = (struct usb_xfer *)kmem_alloc(sizeof(struct ohci_xfer), KM_NOSLEEP);
	}
	if (xfer != nullptr) {
		// Clears the larger ohci_xfer, including its mark, which is why the mark is set
		// afterwards.
		memset(xfer, 0, sizeof(struct ohci_xfer));
		xfer->qstate = USB_XFER_BUSY;
		((struct ohci_xfer *)xfer)->mark = 'U';
	}
	return xfer;
}

void
ohci_freex(struct usb_bus *bus, struct usb_xfer *xfer)
{
	struct ohci_controller *sc = bus_sc(bus);
#ifdef DIAGNOSTIC
	if (((struct ohci_xfer *)xfer)->mark != 'U')
		printf("ohci_freex: xfer=%p not busy, 0x%08x\n", xfer,
		    (unsigned)((struct ohci_xfer *)xfer)->mark);
#endif
	((struct ohci_xfer *)xfer)->mark = 'F';
	// Put at the head, so the most recently freed transfer is the next one handed out.
	SIMPLEQ_INSERT_HEAD(&sc->sc_free_xfers, xfer, next);
}

} // namespace

// Bytes a retired TD moved, within its own length whatever the
// controller left in the current buffer pointer.
uint32_t
ohci_td_moved(const struct ohci_controller *sc, const struct ohci_soft_td *std)
{
	const uint32_t cbp = O32TOH(sc, std->td.td_cbp);
	// The controller clears the buffer pointer when it has used the whole buffer.
	if (cbp == 0)
		return std->len;
	// The pointer otherwise names the next byte to move and td_be the last one. For a 64-byte TD
	// that got 8 bytes they are start + 8 and start + 63, so 56 are left and 8 were moved.
	const int64_t left = (int64_t)O32TOH(sc, std->td.td_be) - (int64_t)cbp + 1;
	const int64_t moved = (int64_t)std->len - left;
	// The 64-bit difference may leave the valid range in either direction; it is cut to 0 and to
	// the TD's length.
	return moved < 0 ? 0 : moved > std->len ? std->len : (uint32_t)moved;
}

// The done queue: retired TDs and ITDs back into their transfers.
void
ohci_softintr(void *v)
{
	struct usb_bus *bus = (struct usb_bus *)v;
	struct ohci_controller *sc = bus_sc(bus);
	// While this count is not zero ohci_abort_xfer refuses to run, since it would wait for the
	// very pass it was called from.
	bus->hc_intr_depth++;

	int s = splvm();
	usb_syncmem(&sc->sc_hccadma, offsetof(struct ohci_hcca, hcca_done_head), 4, SYNC_CPU);
	// The low bits of the done head carry flags, not address bits, and are masked off.
	uint32_t done = O32TOH(sc, sc->sc_hcca->hcca_done_head) & ~OHCI_DONE_INTRS;
	sc->sc_hcca->hcca_done_head = 0;
	usb_syncmem(&sc->sc_hccadma, offsetof(struct ohci_hcca, hcca_done_head), 4, SYNC_DEV);
	// Acknowledged only after the head has been taken and zeroed: the controller writes no new
	// done head while this bit is set, so an earlier acknowledgement could let it overwrite the
	// list being read.
	OWRITE4(sc, OHCI_INTERRUPT_STATUS, OHCI_WDH);
	sc->sc_eintrs |= OHCI_WDH;
	OWRITE4(sc, OHCI_INTERRUPT_ENABLE, OHCI_WDH);
	splx(s);

	// Pushing reverses the controller's newest-first queue; a queue that
	// points back into itself ends at the first descriptor seen twice.
	struct ohci_soft_td *sdone = nullptr;
	struct ohci_soft_itd *sidone = nullptr;
	for (uint32_t a = done; a != 0;) {
		struct ohci_soft_td *std = ohci_hash_find_td(sc, a);
		if (std != nullptr) {
			if (on_list(sdone, std)) {
				device_printf(sc->sc_dev, "WARNING: addr 0x%08lx not found\n", (u_long)a);
				break;
			}
			sync_std(std, SYNC_CPU);
			std->dnext = sdone;
			sdone = std;
			// On retiring a TD the controller reuses td_nexttd as the done-queue link. The order
			// within the transfer survives in the software field nexttd.
			a = O32TOH(sc, std->td.td_nexttd);
			continue;
		}
		struct ohci_soft_itd *sitd = ohci_hash_find_itd(sc, a);
		if (sitd != nullptr) {
			if (on_ilist(sidone, sitd)) {
				device_printf(sc->sc_dev, "WARNING: addr 0x%08lx not found\n", (u_long)a);
				break;
			}
			sync_sitd(sitd, SYNC_CPU);
			sitd->dnext = sidone;
			sidone = sitd;
			a = O32TOH(sc, sitd->itd.itd_nextitd);
			continue;
		}
		device_printf(sc->sc_dev, "WARNING: addr 0x%08lx not found\n", (u_long)a);
		break;
	}

	struct ohci_soft_td *stdnext;
	for (struct ohci_soft_td *std = sdone; std != nullptr; std = stdnext) {
		stdnext = std->dnext;
		struct usb_xfer *xfer = std->xfer;
		// The TD was freed earlier in this pass, for instance with the rest of a failed transfer,
		// or belongs to nobody.
		if (xfer == nullptr)
			continue;
		// The abort or time-out path owns these TDs and frees them itself through ohci_drop_tds.
		if (xfer->status == CANCELLED || xfer->status == TIMEOUT)
			continue;
		callout_stop(&xfer->timeout_callout);
		const uint32_t len = ohci_td_moved(sc, std);
		// Added for failed TDs as well, so a stalled transfer still reports the bytes that came
		// through.
		if (std->flags & OHCI_ADD_LEN)
			xfer->actlen += len;
		const uint32_t cc = OHCI_TD_GET_CC(O32TOH(sc, std->td.td_flags));
		if (cc == OHCI_CC_NO_ERROR) {
			// Only the last TD of a transfer has this flag. hc_priv is cleared before completion,
			// because the completion may start the next transfer or rearm this one.
			if (std->flags & OHCI_CALL_DONE) {
				xfer->status = NORMAL_COMPLETION;
				xfer->hc_priv = nullptr;
				ohci_complete(xfer);
			} else if (xfer->hc_priv == std) {
				// An abort starts from what is still queued.
				xfer->hc_priv = std->nexttd;
			}
			ohci_free_std(sc, std);
			continue;
		}
		// The endpoint halted: drop the rest of the transfer and start the
		// ED at whatever follows it.
		struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
		struct ohci_soft_td *p = std, *n;
		// Every remaining TD up to the next owner is freed. Some may also be on the done list;
		// freeing clears their xfer, so the loop above skips them when it gets there, and dnext
		// stays intact.
		for (; p != nullptr && p->xfer == xfer; p = n) {
			n = p->nexttd;
			ohci_free_std(sc, p);
		}
		struct ohci_soft_ed *sed = opipe->sed;
		// Writing a plain address also clears the halted flag, so the endpoint can run again, and
		// the toggle with it.
		sed->ed.ed_headp = HTOO32(sc, p != nullptr ? (uint32_t)p->physaddr :
		    (uint32_t)opipe->tail.td->physaddr);
		sync_sed(sed, ED_HEADP, 4, SYNC_DEV);
		OWRITE4(sc, OHCI_COMMAND_STATUS, OHCI_CLF);
		// A stall gets its own status, because the device reports it on purpose and a driver can
		// clear it; other condition codes become IOERROR.
		xfer->status = cc == OHCI_CC_STALL ? STALLED : IOERROR;
		xfer->hc_priv = nullptr;
		ohci_complete(xfer);
	}

	struct ohci_soft_itd *sitdnext;
	for (struct ohci_soft_itd *sitd = sidone; sitd != nullptr; sitd = sitdnext) {
		sitdnext = sitd->dnext;
		struct usb_xfer *xfer = sitd->xfer;
		if (xfer == nullptr || xfer->status == CANCELLED || xfer->status == TIMEOUT)
			continue;
		if (sitd->isdone)
			printf("ohci_softintr: sitd=%p is done\n", sitd);
		sitd->isdone = 1;
		// ITDs before the last are only marked. They stay allocated until the last one arrives and
		// the loop below collects the lengths from the whole chain.
		if (!(sitd->flags & OHCI_ITD_ACTIVE))
			continue;
		struct ohci_pipe *opipe = (struct ohci_pipe *)xfer->pipe;
		opipe->u.iso.inuse -= (u_int)xfer->nframes;
		const bool isread = (opipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
		usb_status status = NORMAL_COMPLETION;
		uint32_t actlen = 0;
		int i = 0;
		// Starts from the transfer's first ITD, so the frames are visited in the order they were
		// queued.
		struct ohci_soft_itd *p = (struct ohci_soft_itd *)xfer->hc_priv, *n;
		for (; p != nullptr && p->xfer == xfer; p = n) {
			n = p->nextitd;
			sync_sitd(p, SYNC_CPU);
			// One bad ITD fails the whole transfer, and the frame lengths of that ITD and the ones
			// after it are not read.
			if (OHCI_ITD_GET_CC(O32TOH(sc, p->itd.itd_flags)) != OHCI_CC_NO_ERROR)
				status = IOERROR;
			if (isread && status == NORMAL_COMPLETION) {
				const int nframes = (int)OHCI_ITD_GET_FC(O32TOH(sc, p->itd.itd_flags));
				for (int j = 0; j < nframes && i < xfer->nframes; j++, i++) {
					const uint32_t psw = O16TOH(sc, p->itd.itd_offset[j]);
					// Dropping the low bit treats the two neighbouring not-accessed codes alike:
					// the frame never ran and counts as 0 bytes.
					const uint32_t l = (OHCI_ITD_PSW_GET_CC(psw) & ~1u) ==
					    OHCI_CC_NOT_ACCESSED ? 0 : OHCI_ITD_PSW_LENGTH(psw);
					xfer->frame_lengths[i] = (uint16_t)l;
					actlen += l;
				}
			}
			p->isdone = 1;
			// The chain ends at the ITD that brought the completion, even if its successor should
			// carry the same transfer.
			const bool last = p == sitd;
			ohci_free_sitd(sc, p);
			if (last)
				break;
		}
		if (isread && status == NORMAL_COMPLETION)
			xfer->actlen = actlen;
		if (xfer->length != 0)
			usb_syncmem(&xfer->dma, 0, xfer->length,
			    isread ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		xfer->hc_priv = nullptr;
		xfer->status = status;
		ohci_complete(xfer);
	}

	// Wakes an ohci_abort_xfer that waits for a complete pass over the done queue; it must come
	// after both loops.
	if (sc->sc_softwake) {
		sc->sc_softwake = 0;
		wakeup(&sc->sc_softwake);
	}
	bus->hc_intr_depth--;
}

namespace {

int
ohci_intr1(struct ohci_controller *sc)
{
	// The interrupt can arrive before ohci_init has set up the HCCA, or after a failed start has
	// freed it.
	if (sc->sc_hcca == nullptr) {
#ifdef DIAGNOSTIC
		printf("ohci_intr: sc->sc_hcca == NULL\n");
#endif
		return 0;
	}
	uint32_t intrs = OREAD4(sc, OHCI_INTERRUPT_STATUS);
	if (intrs == 0)
		return 0;
	// The done-head bit is left set here on purpose: ohci_softintr acknowledges it once it has
	// taken the list.
	OWRITE4(sc, OHCI_INTERRUPT_STATUS, intrs & ~(OHCI_MIE | OHCI_WDH));
	uint32_t eintrs = intrs & sc->sc_eintrs;
	if (eintrs == 0)
		return 0;
	sc->sc_bus.hc_intr_count++;
	sc->sc_bus.hc_intr_depth++;
	if (eintrs & OHCI_SO) {
		// Overruns are counted each time but printed at a limited rate, so the message gives the
		// number since the last one. They are also taken out of eintrs, which keeps their
		// interrupt enabled.
		sc->sc_overrun_cnt++;
		if (usbd_ratecheck(&sc->sc_overrun_ntc)) {
			printf("%s: %u scheduling overruns\n", device_xname(sc->sc_dev),
			    sc->sc_overrun_cnt);
			sc->sc_overrun_cnt = 0;
		}
		eintrs &= ~OHCI_SO;
	}
	// Held off until re-enabled: the done head by the soft interrupt
	// (which a polling bus runs right here), a status change by the
	// callout a second later; the others for good.
	if (eintrs != 0) {
		OWRITE4(sc, OHCI_INTERRUPT_DISABLE, eintrs);
		sc->sc_eintrs &= ~eintrs;
	}
	if (eintrs & OHCI_WDH)
		usb_schedsoftintr(&sc->sc_bus);
	if (eintrs & OHCI_RD)
		printf("%s: resume detect\n", device_xname(sc->sc_dev));
	if (eintrs & OHCI_UE) {
		printf("%s: unrecoverable error, controller halted\n", device_xname(sc->sc_dev));
		OWRITE4(sc, OHCI_CONTROL, OHCI_HCFS_RESET);
	}
	if (eintrs & OHCI_RHSC) {
		(void)OREAD4(sc, OHCI_RH_STATUS);
		ohci_rhsc(sc, sc->sc_intrxfer);
		// Root hub changes are held off for a second, so a port with a bouncing connection cannot
		// flood the system with interrupts.
		callout_reset(&sc->sc_tmo_rhsc, hz, ohci_rhsc_enable, sc);
	}
	sc->sc_bus.hc_intr_depth--;
	return 1;
}

// Called by the callout, and directly by ohci_root_answer once a port's change bits are all
// cleared.
void
ohci_rhsc_enable(void *v)
{
	struct ohci_controller *sc = (struct ohci_controller *)v;
	int s = splvm();
	sc->sc_eintrs |= OHCI_RHSC;
	OWRITE4(sc, OHCI_INTERRUPT_ENABLE, OHCI_RHSC);
	splx(s);
}

void
ohci_rhsc(struct ohci_controller *sc, struct usb_xfer *xfer)
{
	// No status transfer is waiting on the root hub; the change stays in the port register until
	// one asks.
	if (xfer == nullptr)
		return;
	uint8_t *p = (uint8_t *)KERNADDR(&xfer->dma, 0);
	memset(p, 0, xfer->length);
	// Bit n of the report stands for port n and bit 0 for the hub itself, so a one-byte buffer has
	// room for seven ports. With two ports and a change on the second, p[0] becomes 0x04.
	int m = (int)(xfer->length * 8) - 1;
	if (sc->sc_noport < m)
		m = sc->sc_noport;
	// The upper 16 bits of a port's status register are its change bits, so any value left after
	// the shift means something changed.
	for (int i = 1; i <= m; i++)
		if (OREAD4(sc, OHCI_RH_PORT_STATUS(i)) >> 16)
			p[i / 8] |= (uint8_t)(1 << (i % 8));
	xfer->actlen = xfer->length;
	xfer->status = NORMAL_COMPLETION;
	usb_transfer_complete(xfer);
}

// Root hub requests.
usb_status
ohci_root_ctrl_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ohci_root_ctrl_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

// Copies what still fits and returns the count, 0 once the room is used up. A 9-byte read of the
// configuration gets the first descriptor, and the two later calls add nothing.
int
copy_part(uint8_t *buf, int at, int rest, const uint8_t *src, int n)
{
	const int l = rest < n ? rest : n;
	if (l > 0)
		memcpy(buf + at, src, (size_t)l);
	return l > 0 ? l : 0;
}

usb_status
ohci_root_answer(struct ohci_controller *sc, struct usb_xfer *xfer, int *totlen)
{
	const struct usb_device_request *req = &xfer->request;
	const int len = UGETW(req->wLength);
	const uint16_t value = UGETW(req->wValue), index = UGETW(req->wIndex);
	uint8_t *buf = len != 0 ? (uint8_t *)KERNADDR(&xfer->dma, 0) : nullptr;
	// Request type and request code make one number: 0x8006 is a standard GET_DESCRIPTOR and
	// 0xa300 a class GET_STATUS for a port.
	const int key = req->bmRequestType << 8 | req->bRequest;
	// Ports count from 1. The port cases check this before they form a register address from the
	// index.
	const bool port_ok = index >= 1 && index <= sc->sc_noport;

	switch (key) {
	// Accepted without any effect, as the emulated hub keeps no state for them.
	case 0x0001: case 0x0007: case 0x0101: case 0x010b: case 0x0201: case 0x020c:
	case 0x2001: case 0x2003:
		return NORMAL_COMPLETION;
	case 0x0005:
		if (value > 127)
			return IOERROR;
		// ohci_open compares against this address, so pipes opened from now on find the root hub
		// at the new one.
		sc->sc_addr = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x0009:
		if (value > 1)
			return IOERROR;
		sc->sc_conf = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x8000:
		if (len >= 2) {
			buf[0] = 0x01;
			buf[1] = 0x00;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x8100: case 0x8200:
		if (len >= 2) {
			buf[0] = buf[1] = 0;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x8008:
		if (len >= 1) {
			buf[0] = sc->sc_conf;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x810a:
		if (len >= 1) {
			buf[0] = 0;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x8006: {
		if (len == 0)
			return NORMAL_COMPLETION;
		// The high byte of wValue selects the descriptor type and the low byte its index.
		const int type = value >> 8, di = value & 0xff;
		switch (type) {
		case UDESC_DEVICE: {
			if (di != 0)
				return IOERROR;
			// The template is shared by all controllers, so this controller's vendor id goes into
			// a copy.
			uint8_t d[sizeof(ohci_devd)];
			memcpy(d, ohci_devd, sizeof(d));
			d[8] = (uint8_t)sc->sc_id_vendor;
			d[9] = (uint8_t)(sc->sc_id_vendor >> 8);
			*totlen = copy_part(buf, 0, len, d, (int)sizeof(d));
			return NORMAL_COMPLETION;
		}
		case UDESC_CONFIG: {
			if (di != 0)
				return IOERROR;
			int n = copy_part(buf, 0, len, ohci_confd, (int)sizeof(ohci_confd));
			n += copy_part(buf, n, len - n, ohci_ifcd, (int)sizeof(ohci_ifcd));
			n += copy_part(buf, n, len - n, ohci_endpd, (int)sizeof(ohci_endpd));
			*totlen = n;
			return NORMAL_COMPLETION;
		}
		case UDESC_STRING: {
			struct usb_string_descriptor *sd = (struct usb_string_descriptor *)buf;
			if (di == 0)
				*totlen = usb_makelangtbl(sd, len);
			else if (di == 1)
				*totlen = usb_makestrdesc(sd, len, sc->sc_vendor);
			else if (di == 2)
				*totlen = usb_makestrdesc(sd, len, "OHCI root hub");
			return NORMAL_COMPLETION;
		}
		default:
			return IOERROR;
		}
	}
	case 0xa000:
		if (len != 4)
			return IOERROR;
		memset(buf, 0, 4);
		*totlen = 4;
		return NORMAL_COMPLETION;
	case 0xa006: {
		if (len == 0)
			return NORMAL_COMPLETION;
		if ((value & 0xff) != 0)
			return IOERROR;
		const uint32_t a = OREAD4(sc, OHCI_RH_DESCRIPTOR_A);
		// Room for the length the port count gives (up to 255 ports),
		// though the register holds only four bytes of the map.
		uint8_t hd[USB_HUB_DESCRIPTOR_SIZE + 2 * ((255 + 7) / 8)];
		memset(hd, 0, sizeof(hd));
		const int k = (sc->sc_noport + 7) / 8;
		hd[0] = (uint8_t)(USB_HUB_DESCRIPTOR_SIZE + 2 * k);
		hd[1] = UDESC_HUB;
		hd[2] = (uint8_t)sc->sc_noport;
		// Power switching as a hub descriptor encodes it: 2 for none, 1 for each port on its own,
		// 0 for all ports together.
		hd[3] = (a & OHCI_NPS) ? 2 : (a & OHCI_PSM) ? 1 : 0;
		hd[5] = (uint8_t)OHCI_GET_POTPGT(a);
		const uint32_t b = OREAD4(sc, OHCI_RH_DESCRIPTOR_B);
		for (int i = 0; i < k && i < 4; i++)
			hd[7 + 2 * i] = (uint8_t)(b >> (8 * i));
		const int l = len < hd[0] ? len : hd[0];
		memcpy(buf, hd, (size_t)l);
		*totlen = l;
		return NORMAL_COMPLETION;
	}
	case 0xa300: {
		if (!port_ok || len != 4)
			return IOERROR;
		// The register already has the layout of a USB port status: the low half is state and the
		// high half is changes. The four bytes go out in little-endian order.
		const uint32_t v = OREAD4(sc, OHCI_RH_PORT_STATUS(index));
		buf[0] = (uint8_t)v;
		buf[1] = (uint8_t)(v >> 8);
		buf[2] = (uint8_t)(v >> 16);
		buf[3] = (uint8_t)(v >> 24);
		*totlen = 4;
		return NORMAL_COMPLETION;
	}
	case 0x2301: {
		if (!port_ok)
			return IOERROR;
		const bus_size_t port = OHCI_RH_PORT_STATUS(index);
		// Writing a 1 to a port register bit is a command and writing 0 does nothing, so no read
		// is needed first. The same register serves for clearing and setting: 0x01 disables a port
		// and 0x02 enables it.
		switch (value) {
		case UHF_PORT_ENABLE: OWRITE4(sc, port, 0x01); break;
		case UHF_PORT_SUSPEND: OWRITE4(sc, port, 0x08); break;
		case UHF_PORT_POWER: OWRITE4(sc, port, 0x200); break;
		case UHF_C_PORT_CONNECTION: OWRITE4(sc, port, 0x10000); break;
		case UHF_C_PORT_ENABLE: OWRITE4(sc, port, 0x20000); break;
		case UHF_C_PORT_SUSPEND: OWRITE4(sc, port, 0x40000); break;
		case UHF_C_PORT_OVER_CURRENT: OWRITE4(sc, port, 0x80000); break;
		case UHF_C_PORT_RESET: OWRITE4(sc, port, 0x100000); break;
		default: return IOERROR;
		}
		// When the port's last change bit is gone, status-change interrupts are allowed again
		// without waiting for the callout.
		if (value >= UHF_C_PORT_CONNECTION && value <= UHF_C_PORT_RESET &&
		    (OREAD4(sc, port) >> 16) == 0)
			ohci_rhsc_enable(sc);
		return NORMAL_COMPLETION;
	}
	case 0x2303: {
		if (!port_ok)
			return IOERROR;
		const bus_size_t port = OHCI_RH_PORT_STATUS(index);
		switch (value) {
		case UHF_PORT_ENABLE: OWRITE4(sc, port, 0x02); break;
		case UHF_PORT_SUSPEND: OWRITE4(sc, port, 0x04); break;
		case UHF_PORT_POWER: OWRITE4(sc, port, 0x100); break;
		case UHF_PORT_RESET:
			OWRITE4(sc, port, 0x10);
			// The controller clears bit 0x10 when the reset signalling is over. The loop looks
			// every 250 ms for at most 1.25 seconds and gives up early when the controller is
			// going away.
			for (int i = 0; i < 5; i++) {
				usb_delay_ms(&sc->sc_bus, 250);
				if (sc->sc_dying)
					return IOERROR;
				if (!(OREAD4(sc, port) & 0x10))
					break;
			}
			break;
		default:
			return IOERROR;
		}
		return NORMAL_COMPLETION;
	}
	default:
		return IOERROR;
	}
}

usb_status
ohci_root_ctrl_start(struct usb_xfer *xfer)
{
	struct ohci_controller *sc = xfer_sc(xfer);
	if (sc->sc_dying)
		return ohci_unstarted(xfer, IOERROR);
	int totlen = 0;
	usb_status err = ohci_root_answer(sc, xfer, &totlen);
	if (err == NORMAL_COMPLETION)
		xfer->actlen = (uint32_t)totlen;
	// The request is answered on the spot, so completion comes before this function returns,
	// though the result is still IN_PROGRESS.
	xfer->status = err;
	ohci_complete(xfer);
	return IN_PROGRESS;
}

usb_status
ohci_root_intr_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ohci_root_intr_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
ohci_root_intr_start(struct usb_xfer *xfer)
{
	struct ohci_controller *sc = xfer_sc(xfer);
	if (sc->sc_dying)
		return ohci_unstarted(xfer, IOERROR);
	// Nothing is sent to the hardware: the transfer stays parked here until ohci_rhsc finds a port
	// change or it is aborted.
	sc->sc_intrxfer = xfer;
	return IN_PROGRESS;
}

void
ohci_root_intr_abort(struct usb_xfer *xfer)
{
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	struct ohci_controller *sc = xfer_sc(xfer);
	// Forgotten before completion, so a status change cannot complete the same transfer a second
	// time.
	if (sc->sc_intrxfer == xfer)
		sc->sc_intrxfer = nullptr;
	xfer->status = CANCELLED;
	ohci_complete(xfer);
}

void
ohci_root_intr_close(struct usb_pipe *pipe)
{
	bus_sc(pipe->device->bus)->sc_intrxfer = nullptr;
}

// Takes the count of EDs built so far, which lets ohci_init undo a tree that was only partly made.
void
ohci_free_tree(struct ohci_controller *sc, int n)
{
	for (int i = 0; i < n; i++)
		ohci_free_sed(sc, sc->sc_eds[i]);
}

void
ohci_free_heads(struct ohci_controller *sc)
{
	// Heads that were not allocated yet are null and skipped, so this serves a failure at any
	// stage of ohci_init after the HCCA allocation.
	if (sc->sc_isoc_head != nullptr)
		ohci_free_sed(sc, sc->sc_isoc_head);
	if (sc->sc_bulk_head != nullptr)
		ohci_free_sed(sc, sc->sc_bulk_head);
	if (sc->sc_ctrl_head != nullptr)
		ohci_free_sed(sc, sc->sc_ctrl_head);
	sc->sc_isoc_head = sc->sc_bulk_head = sc->sc_ctrl_head = nullptr;
	usb_freemem(&sc->sc_bus, &sc->sc_hccadma);
	sc->sc_hcca = nullptr;
}

} // namespace

int
ohci_init(struct ohci_controller *sc)
{
	aprint_normal("%s: ", device_xname(sc->sc_dev));
	// A null HCCA keeps ohci_intr1 from acting on an interrupt until the memory is ready.
	sc->sc_hcca = nullptr;
	callout_init(&sc->sc_tmo_rhsc, 0);
	for (int i = 0; i < OHCI_HASH_SIZE; i++) {
		LIST_INIT(&sc->sc_hash_tds[i]);
		LIST_INIT(&sc->sc_hash_itds[i]);
	}
	SIMPLEQ_INIT(&sc->sc_free_xfers);

	const uint32_t rev = OREAD4(sc, OHCI_REVISION);
	aprint_normal("OHCI version %d.%d%s\n", (int)OHCI_REV_HI(rev), (int)OHCI_REV_LO(rev),
	    OHCI_REV_LEGACY(rev) ? ", legacy support" : "");
	if (OHCI_REV_HI(rev) != 1 || OHCI_REV_LO(rev) != 0) {
		aprint_error_dev(sc->sc_dev, "unsupported OHCI revision\n");
		sc->sc_bus.revision = USBREV_UNKNOWN;
		return INVAL;
	}
	sc->sc_bus.revision = USBREV_1_0;
	sc->sc_bus.hc_softc = sc;
	(void)usb_setup_reserve(sc->sc_dev, &sc->sc_dma_reserve, sc->sc_bus.dma_tag,
	    USB_MEM_RESERVE);

	// Aligned to its own size, as the controller takes only the upper bits of its address.
	usb_status err = usb_allocmem(&sc->sc_bus, OHCI_HCCA_SIZE_BYTES, OHCI_HCCA_SIZE_BYTES,
	    &sc->sc_hccadma);
	if (err != NORMAL_COMPLETION)
		return err;
	sc->sc_hcca = (struct ohci_hcca *)KERNADDR(&sc->sc_hccadma, 0);
	memset(sc->sc_hcca, 0, OHCI_HCCA_SIZE_BYTES);
	sc->sc_eintrs = OHCI_NORMAL_INTRS;

	// Each list starts with a permanent dummy ED that the controller skips. Pipes are linked in
	// behind it, so adding or removing one never changes a head register.
	struct ohci_soft_ed **heads[] = {&sc->sc_ctrl_head, &sc->sc_bulk_head, &sc->sc_isoc_head};
	for (struct ohci_soft_ed **h : heads) {
		*h = ohci_alloc_sed(sc);
		if (*h == nullptr) {
			ohci_free_heads(sc);
			return NOMEM;
		}
		(*h)->ed.ed_flags = HTOO32(sc, OHCI_ED_SKIP);
		sync_sed(*h, 0, sizeof((*h)->ed), SYNC_DEV);
	}
	for (int i = 0; i < OHCI_NO_EDS; i++) {
		struct ohci_soft_ed *sed = ohci_alloc_sed(sc);
		if (sed == nullptr) {
			ohci_free_tree(sc, i);
			ohci_free_heads(sc);
			return NOMEM;
		}
		sc->sc_eds[i] = sed;
		// Every tree ED links to its parent at (i - 1) / 2 and the root to the isochronous head. A
		// walk from any leaf thus passes one ED per level and ends in the isochronous list.
		struct ohci_soft_ed *psed = i == 0 ? sc->sc_isoc_head : sc->sc_eds[(i - 1) / 2];
		sed->next = psed;
		sed->ed.ed_nexted = HTOO32(sc, (uint32_t)psed->physaddr);
		sed->ed.ed_flags = HTOO32(sc, OHCI_ED_SKIP);
		sync_sed(sed, 0, sizeof(sed->ed), SYNC_DEV);
	}
	// Leaves 0 and 1 share a parent and go to frame slots 0 and 16, so the parent is reached every
	// 16 frames. Each level further up halves the distance again, down to every frame at the root.
	for (int i = 0; i < OHCI_NO_INTRS; i++)
		sc->sc_hcca->hcca_interrupt_table[revbits[i]] =
		    HTOO32(sc, (uint32_t)sc->sc_eds[OHCI_NO_EDS - OHCI_NO_INTRS + i]->physaddr);
	usb_syncmem(&sc->sc_hccadma, 0, OHCI_HCCA_SIZE_BYTES, SYNC_DEV);

	uint32_t ctl = OREAD4(sc, OHCI_CONTROL);
	const uint32_t rwc = ctl & OHCI_RWC;
	// Read before the reset below, which puts this register back to its default; the frame length
	// found here is written again afterwards.
	const uint32_t fm = OREAD4(sc, OHCI_FM_INTERVAL);
	const uint32_t desca = OREAD4(sc, OHCI_RH_DESCRIPTOR_A);
	(void)OREAD4(sc, OHCI_RH_DESCRIPTOR_B);

	if (ctl & OHCI_IR) {
		// A firmware (SMM) driver owns the controller: ask for it.
		if ((sc->sc_intre & (OHCI_OC | OHCI_MIE)) == (OHCI_OC | OHCI_MIE))
			OWRITE4(sc, OHCI_INTERRUPT_ENABLE, OHCI_MIE);
		OWRITE4(sc, OHCI_COMMAND_STATUS, OREAD4(sc, OHCI_COMMAND_STATUS) | OHCI_OCR);
		// The firmware gets up to 100 ms to let go of the controller, which it signals by clearing
		// the interrupt-routing bit.
		for (int i = 0; i < 100 && (ctl & OHCI_IR); i++) {
			usb_delay_ms(&sc->sc_bus, 1);
			ctl = OREAD4(sc, OHCI_CONTROL);
		}
		OWRITE4(sc, OHCI_INTERRUPT_DISABLE, OHCI_MIE);
		if (ctl & OHCI_IR) {
			aprint_error_dev(sc->sc_dev, "SMM does not respond, resetting\n");
			OWRITE4(sc, OHCI_CONTROL, OHCI_HCFS_RESET | rwc);
			usb_delay_ms(&sc->sc_bus, 100);
		}
	} else {
		usb_delay_ms(&sc->sc_bus, 100);
	}

	OWRITE4(sc, OHCI_CONTROL, OHCI_HCFS_RESET | rwc);
	usb_delay_ms(&sc->sc_bus, 100);
	OWRITE4(sc, OHCI_COMMAND_STATUS, OHCI_HCR);
	int i;
	// Polls for up to 100 microseconds until the controller clears its own reset bit.
	for (i = 0; i < 10; i++) {
		delay(10);
		if (!(OREAD4(sc, OHCI_COMMAND_STATUS) & OHCI_HCR))
			break;
	}
	if (i == 10) {
		aprint_error_dev(sc->sc_dev, "reset timeout\n");
		ohci_free_tree(sc, OHCI_NO_EDS);
		ohci_free_heads(sc);
		return IOERROR;
	}

	// The reset has cleared the pointer registers, so the HCCA and list heads are loaded before
	// the lists are enabled.
	OWRITE4(sc, OHCI_HCCA, (uint32_t)DMAADDR(&sc->sc_hccadma, 0));
	OWRITE4(sc, OHCI_CONTROL_HEAD_ED, (uint32_t)sc->sc_ctrl_head->physaddr);
	OWRITE4(sc, OHCI_BULK_HEAD_ED, (uint32_t)sc->sc_bulk_head->physaddr);
	OWRITE4(sc, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	ctl = OREAD4(sc, OHCI_CONTROL);
	// The old state and enable bits are cleared first, so the new ones are not mixed with
	// leftovers. The remote-wakeup bit saved before the reset is put back.
	ctl &= ~(OHCI_CBSR_MASK | OHCI_PLE | OHCI_IE | OHCI_CLE | OHCI_BLE | OHCI_HCFS_MASK |
	    OHCI_IR);
	ctl |= OHCI_RATIO_1_4 | OHCI_PLE | OHCI_IE | OHCI_CLE | OHCI_BLE | OHCI_HCFS_OPERATIONAL |
	    rwc;
	OWRITE4(sc, OHCI_CONTROL, ctl);

	const uint32_t ival = OHCI_GET_FI(fm);
	// The toggle bit has to be inverted whenever a new frame interval is written, which is how the
	// controller notices the change.
	const uint32_t fit = (OREAD4(sc, OHCI_FM_INTERVAL) & OHCI_FIT) ^ OHCI_FIT;
	OWRITE4(sc, OHCI_FM_INTERVAL, ival | OHCI_FSMPS(ival) | fit);
	OWRITE4(sc, OHCI_PERIODIC_START, OHCI_PERIODIC(ival));

	// Over-current protection is switched off while all ports are powered up, so that the inrush
	// is not taken for a fault; the saved setting returns 5 ms later.
	OWRITE4(sc, OHCI_RH_DESCRIPTOR_A, desca | OHCI_NOCP);
	OWRITE4(sc, OHCI_RH_STATUS, OHCI_LPSC);
	usb_delay_ms(&sc->sc_bus, 5);
	OWRITE4(sc, OHCI_RH_DESCRIPTOR_A, desca);

	sc->sc_noport = 0;
	// The port count can read as 0 shortly after start-up, so it is read up to ten times, 5 ms
	// apart.
	for (i = 0; i < 10 && sc->sc_noport == 0; i++) {
		usb_delay_ms(&sc->sc_bus, 5);
		sc->sc_noport = OHCI_GET_NDP(OREAD4(sc, OHCI_RH_DESCRIPTOR_A));
	}

	sc->sc_bus.methods = &ohci_bus_methods;
	sc->sc_bus.pipe_rec_size = sizeof(struct ohci_pipe);
	// Zero in both fields means that no suspend state is stored; ohci_suspend and ohci_resume rely
	// on it.
	sc->sc_control = sc->sc_intre = 0;
	// Interrupts come on last, when the methods, lists and port count they depend on are in place.
	OWRITE4(sc, OHCI_INTERRUPT_ENABLE, sc->sc_eintrs | OHCI_MIE);
	return NORMAL_COMPLETION;
}

int
ohci_intr(void *v)
{
	struct ohci_controller *sc = (struct ohci_controller *)v;
	// The registers are not touched when the device is going away or has no power.
	if (sc == nullptr || sc->sc_dying || !device_has_power(sc->sc_dev))
		return 0;
	if (sc->sc_bus.poll_depth != 0) {
		OWRITE4(sc, OHCI_INTERRUPT_STATUS, OREAD4(sc, OHCI_INTERRUPT_STATUS));
		return 0;
	}
	return ohci_intr1(sc);
}

bool
ohci_suspend(device_t dv, const pmf_qual_t *)
{
	struct ohci_controller *sc = (struct ohci_controller *)device_private(dv);
	int s = splvm();
	// Raised while the state changes, so that ohci_intr does not process events through its normal
	// path.
	sc->sc_bus.poll_depth++;
	const uint32_t ctl = OREAD4(sc, OHCI_CONTROL);
	// Saved only when nothing is stored yet, so a second suspend without a resume does not
	// overwrite the good values. The state field is left out.
	if (sc->sc_control == 0) {
		sc->sc_control = ctl & ~OHCI_HCFS_MASK;
		sc->sc_intre = OREAD4(sc, OHCI_INTERRUPT_ENABLE);
	}
	// The suspend state has both bits of the state field set, so or-ing it in works from any
	// state.
	OWRITE4(sc, OHCI_CONTROL, ctl | OHCI_HCFS_SUSPEND);
	usb_delay_ms(&sc->sc_bus, 50);
	sc->sc_bus.poll_depth--;
	splx(s);
	return true;
}

bool
ohci_resume(device_t dv, const pmf_qual_t *)
{
	struct ohci_controller *sc = (struct ohci_controller *)device_private(dv);
	int s = splvm();
	sc->sc_bus.poll_depth++;
	// The controller may have lost its registers while suspended, so the pointers are loaded again
	// from memory, which still holds the lists.
	OWRITE4(sc, OHCI_HCCA, (uint32_t)DMAADDR(&sc->sc_hccadma, 0));
	OWRITE4(sc, OHCI_CONTROL_HEAD_ED, (uint32_t)sc->sc_ctrl_head->physaddr);
	OWRITE4(sc, OHCI_BULK_HEAD_ED, (uint32_t)sc->sc_bulk_head->physaddr);
	if (sc->sc_intre != 0)
		OWRITE4(sc, OHCI_INTERRUPT_ENABLE, sc->sc_intre & (OHCI_ALL_INTRS | OHCI_MIE));
	const uint32_t ctl = sc->sc_control != 0 ? sc->sc_control : OREAD4(sc, OHCI_CONTROL);
	// Resume signalling is held for 250 ms to let the devices wake before the controller goes
	// operational and frames start again.
	OWRITE4(sc, OHCI_CONTROL, ctl | OHCI_HCFS_RESUME);
	usb_delay_ms(&sc->sc_bus, 250);
	OWRITE4(sc, OHCI_CONTROL, (ctl & ~OHCI_HCFS_MASK) | OHCI_HCFS_OPERATIONAL);
	usb_delay_ms(&sc->sc_bus, 50);
	// Marks the stored state as used, so the next suspend saves a fresh one.
	sc->sc_control = sc->sc_intre = 0;
	sc->sc_bus.poll_depth--;
	splx(s);
	return true;
}

bool
ohci_shutdown(device_t dv, int)
{
	struct ohci_controller *sc = (struct ohci_controller *)device_private(dv);
	// Stops all DMA, so the controller does not write into memory that is handed on after
	// shutdown.
	OWRITE4(sc, OHCI_CONTROL, OHCI_HCFS_RESET);
	return true;
}

int
ohci_activate(device_t self, devact_t act)
{
	struct ohci_controller *sc = (struct ohci_controller *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// Checked by the start methods, ohci_open, the interrupt handler and the waiting loops, which
	// then leave the hardware alone.
	sc->sc_dying = 1;
	return 0;
}

void
ohci_childdet(device_t self, device_t child)
{
	struct ohci_controller *sc = (struct ohci_controller *)device_private(self);
	KASSERT(sc->sc_child == child);
	sc->sc_child = nullptr;
}

int
ohci_detach(struct ohci_controller *sc, int flags)
{
	// The bus goes first, and if it refuses, the controller stays as it was.
	if (sc->sc_child != nullptr) {
		int rv = config_detach(sc->sc_child, flags);
		if (rv != 0)
			return rv;
	}
	// The callout is stopped, then a pause lets a handler that is already running finish before
	// the callout is destroyed and the HCCA is freed.
	callout_stop(&sc->sc_tmo_rhsc);
	usb_delay_ms(&sc->sc_bus, 300);
	callout_destroy(&sc->sc_tmo_rhsc);
	if (sc->sc_hcca != nullptr) {
		usb_freemem(&sc->sc_bus, &sc->sc_hccadma);
		sc->sc_hcca = nullptr;
	}
	while (struct usb_xfer *xfer = SIMPLEQ_FIRST(&sc->sc_free_xfers)) {
		SIMPLEQ_REMOVE_HEAD(&sc->sc_free_xfers, next);
		kmem_free(xfer, sizeof(struct ohci_xfer));
	}
	return 0;
}

void *
ohci_attach_soc(struct ohci_controller *sc, device_t self, const struct ohci_soc_args *a)
{
	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_bus.hc_softc = sc;
	sc->sc_bus.dma_tag = a->dmat;
	sc->iot = a->iot;
	if (bus_space_map(sc->iot, a->addr, a->size, 0, &sc->ioh) != 0) {
		aprint_error_dev(self, "can't map mem space\n");
		return nullptr;
	}
	sc->sc_size = a->size;
	// Silences the controller before the handler is established, so that nothing left over from
	// the firmware interrupts before ohci_init has run.
	bus_space_write_4(sc->iot, sc->ioh, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	void *ih = a->establish(a->irq, sc);
	strlcpy(sc->sc_vendor, a->vendor, sizeof(sc->sc_vendor));
	const int r = ohci_init(sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		// The handler is returned even when the start failed, so the caller can take it down; no
		// child bus is attached then. Null is returned when the registers cannot be mapped.
		return ih;
	}
	sc->sc_child = config_found(self, &sc->sc_bus, usbctlprint);
	return ih;
}
