// The EHCI host controller: start-up, the periodic frame list with its
// tree of interrupt queue heads, the asynchronous ring, pipe set-up and
// removal, the hardware and soft interrupts, and the emulated root hub.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"

namespace {

// Capability registers sit at their plain offset in the mapping. EOREAD4 and EOWRITE4 add
// sc_op_offset, which ehci_init fills with the first byte it reads through this function, so the
// operational registers cannot be reached before that.
inline uint8_t
EREAD1(struct ehci_controller *sc, bus_size_t a)
{
	return bus_space_read_1(sc->sc_regs_tag, sc->sc_regs_handle, a);
}

inline uint16_t
EREAD2(struct ehci_controller *sc, bus_size_t a)
{
	return bus_space_read_2(sc->sc_regs_tag, sc->sc_regs_handle, a);
}

inline uint32_t
EREAD4(struct ehci_controller *sc, bus_size_t a)
{
	return bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle, a);
}

inline uint32_t
EOREAD4(struct ehci_controller *sc, bus_size_t a)
{
	return bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle, sc->sc_op_offset + a);
}

inline void
EOWRITE4(struct ehci_controller *sc, bus_size_t a, uint32_t v)
{
	bus_space_write_4(sc->sc_regs_tag, sc->sc_regs_handle, sc->sc_op_offset + a, v);
}

// ehci_init sets the back pointer, so going from a bus, pipe or transfer to its controller works
// only from then on.
struct ehci_controller *
bus_sc(struct usb_bus *bus)
{
	return (struct ehci_controller *)bus->hc_softc;
}

// The 7-bit bit reversal: consecutive leaves are served in frames far apart.
constexpr uint8_t revbits[EHCI_MAX_POLLRATE] = {
	0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70, 0x08, 0x48, 0x28, 0x68, 0x18, 0x58, 0x38, 0x78,
	0x04, 0x44, 0x24, 0x64, 0x14, 0x54, 0x34, 0x74, 0x0c, 0x4c, 0x2c, 0x6c, 0x1c, 0x5c, 0x3c, 0x7c,
	0x02, 0x42, 0x22, 0x62, 0x12, 0x52, 0x32, 0x72, 0x0a, 0x4a, 0x2a, 0x6a, 0x1a, 0x5a, 0x3a, 0x7a,
	0x06, 0x46, 0x26, 0x66, 0x16, 0x56, 0x36, 0x76, 0x0e, 0x4e, 0x2e, 0x6e, 0x1e, 0x5e, 0x3e, 0x7e,
	0x01, 0x41, 0x21, 0x61, 0x11, 0x51, 0x31, 0x71, 0x09, 0x49, 0x29, 0x69, 0x19, 0x59, 0x39, 0x79,
	0x05, 0x45, 0x25, 0x65, 0x15, 0x55, 0x35, 0x75, 0x0d, 0x4d, 0x2d, 0x6d, 0x1d, 0x5d, 0x3d, 0x7d,
	0x03, 0x43, 0x23, 0x63, 0x13, 0x53, 0x33, 0x73, 0x0b, 0x4b, 0x2b, 0x6b, 0x1b, 0x5b, 0x3b, 0x7b,
	0x07, 0x47, 0x27, 0x67, 0x17, 0x57, 0x37, 0x77, 0x0f, 0x4f, 0x2f, 0x6f, 0x1f, 0x5f, 0x3f, 0x7f,
};
// Recomputes the table at compile time by moving bit b to bit 6 - b, so a mistyped entry fails the
// build. For j = 3, bits 0 and 1 become bits 6 and 5, which is 0x60, the fourth entry.
constexpr bool
revbits_ok()
{
	for (int j = 0; j < EHCI_MAX_POLLRATE; j++) {
		int r = 0;
		for (int b = 0; b < 7; b++)
			if (j & (1 << b))
				r |= 1 << (6 - b);
		if (revbits[j] != r)
			return false;
	}
	return true;
}
static_assert(revbits_ok());

// Root-hub descriptors.
const struct usb_device_descriptor ehci_devd = {
	USB_DEVICE_DESCRIPTOR_SIZE, UDESC_DEVICE, {0x00, 0x02}, UDCLASS_HUB, 0, 1, 64,
	{0, 0}, {0, 0}, {0x00, 0x01}, 1, 2, 0, 1,
};
const struct usb_device_qualifier ehci_odevd = {
	sizeof(struct usb_device_qualifier), UDESC_DEVICE_QUALIFIER, {0x00, 0x02}, UDCLASS_HUB, 0, 0,
	64, 1, 0,
};
// The total length of 25 covers the three descriptors that ehci_root_ctrl_answer copies out back
// to back, 9 + 9 + 7. Adding a descriptor means changing this number and that copy together.
const struct usb_config_descriptor ehci_confd = {
	USB_CONFIG_DESCRIPTOR_SIZE, UDESC_CONFIG, {25, 0}, 1, 1, 0, 0xc0, 0,
};
const struct usb_interface_descriptor ehci_ifcd = {
	sizeof(struct usb_interface_descriptor), UDESC_INTERFACE, 0, 0, 1, UICLASS_HUB, 0, 0, 0,
};
// Endpoint 1 IN is the address ehci_open matches for the root hub's interrupt pipe, so the two
// must agree.
const struct usb_endpoint_descriptor ehci_endpd = {
	sizeof(struct usb_endpoint_descriptor), UDESC_ENDPOINT, UE_DIR_IN | 1, UE_INTERRUPT,
	{8, 0}, 12,
};
static_assert(9 + 9 + 7 == 25);

usb_status ehci_open(struct usb_pipe *);
void ehci_softintr(void *);
bool ehci_itds_done(struct ehci_xfer_rec *);
void ehci_isoc_idone(struct usb_xfer *);
void ehci_poll(struct usb_bus *);
usb_status ehci_allocm(struct usb_bus *, struct usb_dma *, uint32_t);
void ehci_freem(struct usb_bus *, struct usb_dma *);
struct usb_xfer *ehci_allocx(struct usb_bus *);
void ehci_freex(struct usb_bus *, struct usb_xfer *);

const struct usb_bus_methods ehci_bus_methods = {
	ehci_open, ehci_softintr, ehci_poll, ehci_allocm, ehci_freem, ehci_allocx, ehci_freex,
};

void ehci_noop(struct usb_pipe *) {}

usb_status ehci_root_ctrl_transfer(struct usb_xfer *);
usb_status ehci_root_ctrl_start(struct usb_xfer *);
// A root control request finishes inside ehci_root_ctrl_start, so abort and close have no hardware
// state to undo.
void ehci_root_ctrl_abort(struct usb_xfer *) {}
void ehci_root_ctrl_close(struct usb_pipe *) {}
void ehci_root_ctrl_done(struct usb_xfer *xfer) { xfer->hc_priv = nullptr; }

usb_status ehci_root_intr_transfer(struct usb_xfer *);
usb_status ehci_root_intr_start(struct usb_xfer *);
void ehci_root_intr_abort(struct usb_xfer *);
void ehci_root_intr_close(struct usb_pipe *);
void ehci_root_intr_done(struct usb_xfer *xfer) { xfer->hc_priv = nullptr; }

const struct usb_pipe_methods ehci_root_ctrl_methods = {
	ehci_root_ctrl_transfer, ehci_root_ctrl_start, ehci_root_ctrl_abort, ehci_root_ctrl_close,
	ehci_noop, ehci_root_ctrl_done,
};
const struct usb_pipe_methods ehci_root_intr_methods = {
	ehci_root_intr_transfer, ehci_root_intr_start, ehci_root_intr_abort, ehci_root_intr_close,
	ehci_noop, ehci_root_intr_done,
};

int ehci_intr1(struct ehci_controller *);

usb_status ehci_device_ctrl_transfer(struct usb_xfer *);
usb_status ehci_device_ctrl_start(struct usb_xfer *);
void ehci_device_ctrl_abort(struct usb_xfer *);
void ehci_device_ctrl_done(struct usb_xfer *);
usb_status ehci_device_bulk_transfer(struct usb_xfer *);
usb_status ehci_device_bulk_start(struct usb_xfer *);
void ehci_device_bulk_abort(struct usb_xfer *);
void ehci_device_bulk_done(struct usb_xfer *);
usb_status ehci_device_intr_transfer(struct usb_xfer *);
usb_status ehci_device_intr_start(struct usb_xfer *);
void ehci_device_intr_abort(struct usb_xfer *);
void ehci_device_intr_done(struct usb_xfer *);
void ehci_device_ctrl_close(struct usb_pipe *);
void ehci_device_bulk_close(struct usb_pipe *);
void ehci_device_intr_close(struct usb_pipe *);

// Resets the software copy alone. ehci_alloc_sqtd_chain puts that copy into bit 31 of the next
// chain's tokens, and since ehci_open sets EHCI_QH_DTC the controller takes its toggle from those
// tokens, not from the queue head.
void
ehci_device_clear_toggle(struct usb_pipe *pipe)
{
	((struct ehci_pipe_rec *)pipe)->next_toggle = 0;
}

const struct usb_pipe_methods ehci_device_ctrl_methods = {
	ehci_device_ctrl_transfer, ehci_device_ctrl_start, ehci_device_ctrl_abort,
	ehci_device_ctrl_close, ehci_noop, ehci_device_ctrl_done,
};
const struct usb_pipe_methods ehci_device_bulk_methods = {
	ehci_device_bulk_transfer, ehci_device_bulk_start, ehci_device_bulk_abort,
	ehci_device_bulk_close, ehci_device_clear_toggle, ehci_device_bulk_done,
};
const struct usb_pipe_methods ehci_device_intr_methods = {
	ehci_device_intr_transfer, ehci_device_intr_start, ehci_device_intr_abort,
	ehci_device_intr_close, ehci_device_clear_toggle, ehci_device_intr_done,
};

// Nodes come from 4 KiB chunks of DMA memory and are never given back.
struct ehci_qh_node *
ehci_alloc_sqh(struct ehci_controller *sc)
{
	// An empty free list is refilled by a whole chunk. Each node records its bus address, its DMA
	// block and its offset there, because hardware links and later syncs need them.
	if (sc->sc_free_qh == nullptr) {
		struct usb_dma dma;
		if (usb_allocmem(&sc->sc_usbbus, EHCI_SQH_SIZE * EHCI_SQH_CHUNK, USB_MEM_BLOCK,
		    &dma) != NORMAL_COMPLETION)
			return nullptr;
		for (size_t i = 0; i < EHCI_SQH_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * EHCI_SQH_SIZE);
			struct ehci_qh_node *sqh = (struct ehci_qh_node *)KERNADDR(&dma, offs);
			sqh->phys = DMAADDR(&dma, offs);
			sqh->dma = dma;
			sqh->offset = (int)offs;
			sqh->next = sc->sc_free_qh;
			sc->sc_free_qh = sqh;
		}
	}
	struct ehci_qh_node *sqh = sc->sc_free_qh;
	sc->sc_free_qh = sqh->next;
	// Clearing stops at the hardware part, so phys, dma and offset survive from one use to the
	// next.
	memset(&sqh->qh, 0, sizeof(sqh->qh));
	sqh->next = nullptr;
	return sqh;
}

// The node can be handed out again at once. A queue head that was on a schedule must be unlinked
// and waited for in ehci_sync_hc before it comes here.
void
ehci_free_sqh(struct ehci_controller *sc, struct ehci_qh_node *sqh)
{
	sqh->next = sc->sc_free_qh;
	sc->sc_free_qh = sqh;
}

void
sync_qh(struct ehci_qh_node *sqh, int ops)
{
	usb_syncmem(&sqh->dma, (bus_addr_t)sqh->offset, sizeof(sqh->qh), ops);
}

// Inserts right behind head, in the software list and the hardware chain alike. The new node's
// link is written and synced before head points at it, so a controller walking the list meanwhile
// finds either the old chain or the complete new one.
void
ehci_add_qh(struct ehci_qh_node *sqh, struct ehci_qh_node *head)
{
	sqh->next = head->next;
	sqh->qh.qh_link = head->qh.qh_link;
	usb_syncmem(&sqh->dma, (bus_addr_t)sqh->offset, sizeof(uint32_t), BUS_DMASYNC_PREWRITE);
	head->next = sqh;
	head->qh.qh_link = (uint32_t)sqh->phys | EHCI_LINK_QH;
	usb_syncmem(&head->dma, (bus_addr_t)head->offset, sizeof(uint32_t), BUS_DMASYNC_PREWRITE);
}

// A dummy queue head: nothing to do, halted.
void
ehci_dummy_qh(struct ehci_qh_node *sqh, uint32_t endp)
{
	// With its qTD pointers ended and the halted bit set, the controller passes over this node and
	// follows its link. That makes it a fixed anchor for ehci_add_qh to insert behind.
	sqh->qh.qh_endp = endp;
	sqh->qh.qh_curqtd = EHCI_NULL;
	sqh->qh.qh_qtd.qtd_next = EHCI_NULL;
	sqh->qh.qh_qtd.qtd_altnext = EHCI_NULL;
	sqh->qh.qh_qtd.qtd_status = EHCI_QTD_HALTED;
}

// Waits for the controller to pass the asynchronous list once, so it
// holds no pointer to a queue head just unlinked.
void
ehci_sync_hc(struct ehci_controller *sc)
{
	// A deactivated controller would not answer the doorbell, so waiting could end only in the
	// timeout.
	if (sc->sc_deactivated)
		return;
	// One doorbell at a time: a second caller waits here until the first has had its answer.
	mutex_enter(&sc->sc_doorbell_mutex);
	// Raised before the doorbell rings, so that ehci_intr1 cannot issue its wakeup on sc_async_qh
	// between the register write and the sleep. A wakeup lost there would cost the whole
	// one-second timeout.
	int s = splvm();
	EOWRITE4(sc, EHCI_USBCMD, EOREAD4(sc, EHCI_USBCMD) | EHCI_CMD_IAAD);
	const int error = tsleep(sc->sc_async_qh, 22, "ehcidi", hz);
#ifdef DIAGNOSTIC
	if (error != 0)
		printf("ehci_sync_hc: tsleep() = %d\n", error);
#else
	(void)error;
#endif
	splx(s);
	mutex_exit(&sc->sc_doorbell_mutex);
}

// Finds the predecessor from the fixed head along the software links. These end in null even where
// the hardware chain is a ring, so a missing node ends in the panic and not in an endless loop.
// The order is unlink, wait in ehci_sync_hc, then free, since the controller may still hold the
// old pointer. The wait sleeps, so this needs process context.
void
ehci_close_pipe(struct ehci_pipe_rec *epipe, struct ehci_qh_node *head)
{
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	struct ehci_qh_node *sqh = epipe->qh;
	int s = splsoftnet();
	struct ehci_qh_node *p;
	for (p = head; p != nullptr && p->next != sqh; p = p->next)
		;
	if (p == nullptr)
		panic("ehci_rem_qh: ED not found");
	p->next = sqh->next;
	p->qh.qh_link = sqh->qh.qh_link;
	usb_syncmem(&p->dma, (bus_addr_t)p->offset, sizeof(uint32_t), BUS_DMASYNC_PREWRITE);
	splx(s);
	ehci_sync_hc(sc);
	ehci_free_sqh(sc, sqh);
}

void
ehci_device_ctrl_close(struct usb_pipe *pipe)
{
	struct ehci_controller *sc = bus_sc(pipe->device->bus);
	ehci_close_pipe((struct ehci_pipe_rec *)pipe, sc->sc_async_qh);
}

void
ehci_device_bulk_close(struct usb_pipe *pipe)
{
	struct ehci_controller *sc = bus_sc(pipe->device->bus);
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)pipe;
	// Kept in the endpoint so that ehci_open can load next_toggle from it, and a reopened pipe
	// goes on with the same DATA0/DATA1 sequence.
	pipe->endpoint->toggle = epipe->next_toggle;
	ehci_close_pipe(epipe, sc->sc_async_qh);
}

// The slot stored by ehci_open names the tree node this queue head was inserted behind. The search
// has to start there, because a walk from a node on another branch may not pass it.
void
ehci_device_intr_close(struct usb_pipe *pipe)
{
	struct ehci_controller *sc = bus_sc(pipe->device->bus);
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)pipe;
	ehci_close_pipe(epipe, sc->sc_intr_qh[epipe->qh->slot]);
}

// Relies on usb_xfer being the first member of ehci_xfer_rec, and on ehci_allocx allocating the
// full record for each transfer.
struct ehci_xfer_rec *
exfer(struct usb_xfer *xfer)
{
	return (struct ehci_xfer_rec *)xfer;
}

void
sync_qtd(struct ehci_qtd_node *sqtd, int ops)
{
	usb_syncmem(&sqtd->dma, (bus_addr_t)sqtd->offset, sizeof(sqtd->qtd), ops);
}

// Syncs one 32-bit word, found field bytes into a node, so polling a status or changing a link
// leaves the rest of the node alone. The iTD callers pass 0 for the link word.
void
sync_token(struct usb_dma *dma, int offset, size_t field, int ops)
{
	usb_syncmem(dma, (bus_addr_t)(offset + (int)field), sizeof(uint32_t), ops);
}

constexpr size_t QTD_STATUS = offsetof(struct ehci_qtd, qtd_status);
// A queue head contains an overlay shaped like a qTD, so its token lies at the overlay's own
// offset plus the offset within a plain qTD.
constexpr size_t QH_STATUS = offsetof(struct ehci_qh, qh_qtd) + QTD_STATUS;

// qTD token fields.
constexpr uint32_t EHCI_QTD_PID_OUT = 0x000, EHCI_QTD_PID_IN = 0x100, EHCI_QTD_PID_SETUP = 0x200,
	EHCI_QTD_CERR_3 = 0xc00, EHCI_QTD_ERRS = 0x3c, EHCI_QTD_SPLITXSTATE = 0x01;
// Bytes still to be moved, not bytes moved: an IN of 512 that received 100 leaves 412 here, and
// ehci_idone subtracts.
inline uint32_t qtd_bytes(uint32_t t) { return (t >> 16) & 0x7fff; }
inline uint32_t qtd_pid(uint32_t t) { return (t >> 8) & 3; }

// A queued record has a non-null tqe_prev. ehci_allocx starts it at null, and the paths that
// remove a transfer set it back to null by hand, because TAILQ_REMOVE is not bound to do so. A new
// removal path must do the same.
inline bool
on_active_list(struct ehci_xfer_rec *ex)
{
	return ex->active_link.tqe_prev != nullptr;
}

// Below 131072 ms the multiplication comes first, which keeps fractions of a second and fits 32
// bits for hz up to 32768. Longer times divide first and drop the odd milliseconds: at hz 100,
// 131999 ms becomes 131 * 100 = 13100 ticks.
int
ehci_ticks(uint32_t ms)
{
	return ms < 131072 ? (int)(ms * (uint32_t)hz / 1000) : (int)(ms / 1000 * (uint32_t)hz);
}

// qTDs come from chunks like queue heads, at the soft-network level.
struct ehci_qtd_node *
ehci_alloc_sqtd(struct ehci_controller *sc)
{
	// Completions in the soft interrupt put qTDs back on this same list, so the level stays raised
	// from the test to the removal, and each way out must restore it.
	int s = splsoftnet();
	if (sc->sc_free_qtd == nullptr) {
		struct usb_dma dma;
		if (usb_allocmem(&sc->sc_usbbus, EHCI_SQTD_SIZE * EHCI_SQTD_CHUNK, USB_MEM_BLOCK,
		    &dma) != NORMAL_COMPLETION) {
			splx(s);
			return nullptr;
		}
		for (size_t i = 0; i < EHCI_SQTD_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * EHCI_SQTD_SIZE);
			struct ehci_qtd_node *sqtd = (struct ehci_qtd_node *)KERNADDR(&dma, offs);
			sqtd->phys = DMAADDR(&dma, offs);
			sqtd->dma = dma;
			sqtd->offset = (int)offs;
			sqtd->next = sc->sc_free_qtd;
			sc->sc_free_qtd = sqtd;
		}
	}
	struct ehci_qtd_node *sqtd = sc->sc_free_qtd;
	sc->sc_free_qtd = sqtd->next;
	memset(&sqtd->qtd, 0, sizeof(sqtd->qtd));
	sqtd->next = nullptr;
	sqtd->xfer = nullptr;
	splx(s);
	return sqtd;
}

void
ehci_free_sqtd(struct ehci_controller *sc, struct ehci_qtd_node *sqtd)
{
	int s = splsoftnet();
	sqtd->next = sc->sc_free_qtd;
	sc->sc_free_qtd = sqtd;
	splx(s);
}

// The successor is read before the free, because ehci_free_sqtd reuses next for the free list. A
// null chain does nothing.
void
ehci_free_sqtd_chain(struct ehci_controller *sc, struct ehci_qtd_node *sqtd)
{
	while (sqtd != nullptr) {
		struct ehci_qtd_node *next = sqtd->next;
		ehci_free_sqtd(sc, sqtd);
		sqtd = next;
	}
}

// Builds the qTDs for alen bytes and hands back the first and last through sp and ep. If qTDs run
// out, the ones built so far are freed, *sp is null and next_toggle keeps its old value. A zero
// alen still gives one qTD of length zero. The transfer's buffer is treated as one contiguous
// range of bus addresses.
usb_status
ehci_alloc_sqtd_chain(struct ehci_pipe_rec *epipe, struct ehci_controller *sc, uint32_t alen,
    bool rd, struct usb_xfer *xfer, struct ehci_qtd_node **sp, struct ehci_qtd_node **ep)
{
	const uint32_t mps = UGETW(epipe->pipe.endpoint->desc->wMaxPacketSize) & 0x7ff;
	// The packet size is a divisor below, so zero has to be refused here.
	if (mps == 0)
		return INVAL;
	int tog = epipe->next_toggle;
	const bus_addr_t start = alen != 0 ? DMAADDR(&xfer->dma, 0) : 0;
	const bus_addr_t lastpage = alen != 0 ? (start + alen - 1) & ~(bus_addr_t)0xfff : 0;
	struct ehci_qtd_node *cur = ehci_alloc_sqtd(sc);
	*sp = cur;
	if (cur == nullptr)
		return NOMEM;
	if (alen != 0)
		usb_syncmem(&xfer->dma, 0, alen, rd ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	uint32_t base = EHCI_QTD_ACTIVE | EHCI_QTD_CERR_3 | (rd ? EHCI_QTD_PID_IN : EHCI_QTD_PID_OUT) |
	    (uint32_t)tog << 31;
	uint32_t left = alen;
	bus_addr_t a = start;
	for (;;) {
		uint32_t c;
		// A qTD has five page pointers. When the rest spans more than five pages, this piece is
		// cut to what five pages hold and then down to whole packets, since a short packet in the
		// middle would end the transfer. From page offset 256 with 512-byte packets: 20480 - 256 =
		// 20224, cut to 19968, or 39 packets.
		if (alen != 0 && lastpage - (a & ~(bus_addr_t)0xfff) >= 5 * 4096) {
			c = 20480 - (uint32_t)(a & 0xfff);
			c -= c % mps;
		} else {
			c = left;
		}
		left -= c;
		struct ehci_qtd_node *next = nullptr;
		// Another qTD is needed while data remains, and also for an OUT with XFER_FORCE_SHORT that
		// ends exactly on a packet boundary, where an empty packet marks the end. In that extra
		// pass left is 0, so c is 0 and the loop stops.
		if (left > 0 || (!rd && c != 0 && c % mps == 0 && (xfer->flags & XFER_FORCE_SHORT))) {
			next = ehci_alloc_sqtd(sc);
			if (next == nullptr) {
				ehci_free_sqtd_chain(sc, *sp);
				*sp = nullptr;
				return NOMEM;
			}
		}
		cur->qtd.qtd_buffer[0] = (uint32_t)a;
		// The first pointer keeps its offset within the page; the others are page-aligned. At
		// offset 0xe00 with 1024 bytes, span is 3584 + 1024 = 4608, so just one more pointer is
		// filled.
		const uint32_t span = (uint32_t)(a & 0xfff) + c;
		for (uint32_t i = 1; i < 5 && i * 4096 < span; i++)
			cur->qtd.qtd_buffer[i] = (uint32_t)((a & ~(bus_addr_t)0xfff) + i * 4096);
		const uint32_t link = next != nullptr ? (uint32_t)next->phys : EHCI_NULL;
		cur->qtd.qtd_next = link;
		cur->qtd.qtd_altnext = link;
		cur->qtd.qtd_status = base | c << 16;
		cur->xfer = xfer;
		cur->len = c;
		// An odd number of packets makes the next qTD start on the other toggle: 39 packets flip
		// it, 40 do not. tog and the toggle bit in base must change together.
		if (c != 0 && ((c + mps - 1) / mps) % 2 == 1) {
			tog ^= 1;
			base ^= EHCI_QTD_TOGGLE_MASK;
		}
		if (next == nullptr) {
			// The last qTD alone asks for an interrupt. ehci_device_ctrl_start takes the request
			// off again when a status stage follows.
			cur->qtd.qtd_status |= EHCI_QTD_IOC;
			sync_qtd(cur, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
			*ep = cur;
			break;
		}
		sync_qtd(cur, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
		cur->next = next;
		if (left > 0)
			a += c;
		cur = next;
	}
	// Stored only once the whole chain exists, so a failed build does not disturb the sequence.
	epipe->next_toggle = tog;
	return NORMAL_COMPLETION;
}

// Points the queue head's overlay at a new chain; the overlay keeps only
// its toggle and ping state, so the controller fetches the chain.
void
ehci_set_qh_qtd(struct ehci_qh_node *sqh, struct ehci_qtd_node *sqtd)
{
	sync_qh(sqh, BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	const uint32_t status = sqh->qh.qh_qtd.qtd_status;
	// Halting the overlay and syncing that first keeps the controller from acting on a
	// half-written queue head. The final store of the status, after the rest has been synced,
	// lifts the halt and makes the chain live. The toggle and ping bits come from the value read
	// before the halt.
	sqh->qh.qh_qtd.qtd_status = EHCI_QTD_HALTED;
	sync_token(&sqh->dma, sqh->offset, QH_STATUS, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	sqh->qh.qh_curqtd = 0;
	sqh->qh.qh_qtd.qtd_next = (uint32_t)sqtd->phys;
	sqh->qh.qh_qtd.qtd_altnext = EHCI_NULL;
	for (int i = 0; i < 5; i++)
		sqh->qh.qh_qtd.qtd_buffer[i] = 0;
	sqh->cur_qtd = sqtd;
	sync_qh(sqh, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	sqh->qh.qh_qtd.qtd_status = status & (EHCI_QTD_TOGGLE_MASK | EHCI_QTD_PINGSTATE);
	sync_token(&sqh->dma, sqh->offset, QH_STATUS, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
}

void ehci_timeout(void *);
void ehci_waitintr(struct ehci_controller *, struct usb_xfer *);

// Hangs a built chain on the pipe's queue head and the active list.
usb_status
ehci_activate_chain(struct ehci_controller *sc, struct ehci_pipe_rec *epipe, struct usb_xfer *xfer)
{
	struct ehci_xfer_rec *ex = exfer(xfer);
	// Holds off ehci_softintr until the transfer is both on the active list and marked
	// IN_PROGRESS, even when the hardware finishes it at once.
	int s = splsoftnet();
	ehci_set_qh_qtd(epipe->qh, ex->first_qtd);
	// No callout is armed while polling, because ehci_waitintr counts the time itself.
	if (xfer->timeout != 0 && sc->sc_usbbus.poll_depth == 0)
		callout_reset(&xfer->timeout_callout, ehci_ticks(xfer->timeout), ehci_timeout, xfer);
	mutex_enter(&sc->sc_active_lock);
	TAILQ_INSERT_TAIL(&sc->sc_active_xfers, ex, active_link);
	mutex_exit(&sc->sc_active_lock);
	xfer->status = IN_PROGRESS;
	splx(s);
	// In polled mode the transfer has been completed or timed out when this returns, yet the
	// return value is still IN_PROGRESS; the outcome is in xfer->status.
	if (sc->sc_usbbus.poll_depth != 0)
		ehci_waitintr(sc, xfer);
	return IN_PROGRESS;
}

// A transfer the controller never took goes back off the pipe's queue,
// to be submitted again.
usb_status
ehci_unstarted(struct usb_xfer *xfer, usb_status err)
{
	usb_unqueue_transfer(xfer);
	return err;
}

// For failures while the chain is being built. Unlike ehci_unstarted, it runs the normal
// completion with err as the status. The done methods then find the transfer off the active list
// and leave its qTD pointers alone.
usb_status
ehci_fail_start(struct usb_xfer *xfer, usb_status err)
{
	xfer->status = err;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
	return err;
}

// Starts the transfer at the head of the pipe's queue, which need not be the one just inserted. An
// insert result other than NORMAL_COMPLETION goes back to the caller without a start. The bulk,
// interrupt and root-hub entry points work the same way.
usb_status
ehci_device_ctrl_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ehci_device_ctrl_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

// Builds a chain of a setup qTD, the data qTDs if wLength is not zero, and a status qTD. All qTDs
// are in hand before the queue head's overlay is touched, so a failure has only to free nodes and
// complete the transfer.
usb_status
ehci_device_ctrl_start(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct usb_device *dev = epipe->pipe.device;
	struct ehci_controller *sc = bus_sc(dev->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);

	if (sc->sc_deactivated)
		return ehci_unstarted(xfer, IOERROR);
#ifdef DIAGNOSTIC
	if (!(xfer->rq_flags & RQ_REQUEST)) {
		printf("ehci_device_ctrl_transfer: not a request\n");
		return ehci_unstarted(xfer, INVAL);
	}
#endif
	struct ehci_qtd_node *setup = ehci_alloc_sqtd(sc);
	struct ehci_qtd_node *stat = setup != nullptr ? ehci_alloc_sqtd(sc) : nullptr;
	if (stat == nullptr) {
		if (setup != nullptr)
			ehci_free_sqtd(sc, setup);
		return ehci_fail_start(xfer, NOMEM);
	}
	const struct usb_device_request *req = &xfer->request;
	const uint32_t len = UGETW(req->wLength);
	const bool rd = (req->bmRequestType & UT_READ) != 0;
	epipe->request_len = len;

	// Address and packet size change during enumeration.
	struct ehci_qh_node *sqh = epipe->qh;
	const uint32_t mps = UGETW(epipe->pipe.endpoint->desc->wMaxPacketSize) & 0x7ff;
	// Only bits 0 to 6 and 16 to 26 are replaced; the endpoint number, speed and control bits stay
	// as ehci_open wrote them.
	sqh->qh.qh_endp = (sqh->qh.qh_endp & ~(0x7fu | 0x7ffu << 16)) | dev->address | mps << 16;
	usb_syncmem(&sqh->dma, (bus_addr_t)sqh->offset + offsetof(struct ehci_qh, qh_endp),
	    sizeof(uint32_t), BUS_DMASYNC_PREWRITE);

	struct ehci_qtd_node *next = stat;
	if (len != 0) {
		// The setup packet is DATA0, so the data stage starts with DATA1 whatever the pipe did
		// before.
		epipe->next_toggle = 1;
		struct ehci_qtd_node *first, *last;
		usb_status err = ehci_alloc_sqtd_chain(epipe, sc, len, rd, xfer, &first, &last);
		if (err != NORMAL_COMPLETION) {
			ehci_free_sqtd(sc, setup);
			ehci_free_sqtd(sc, stat);
			return ehci_fail_start(xfer, err);
		}
		// The status qTD now ends the chain, so it alone should interrupt. Both links lead to it,
		// so a short read in this qTD still goes on to the status stage.
		last->qtd.qtd_status &= ~EHCI_QTD_IOC;
		last->qtd.qtd_next = (uint32_t)stat->phys;
		last->qtd.qtd_altnext = (uint32_t)stat->phys;
		last->next = stat;
		sync_qtd(last, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
		next = first;
	}

	memcpy(KERNADDR(&epipe->request_dma, 0), req, sizeof(*req));
	usb_syncmem(&epipe->request_dma, 0, sizeof(*req), BUS_DMASYNC_PREWRITE);

	// Read with the helpers above, 0x00080e80 gives qtd_bytes 8 and qtd_pid 2, a setup packet. Bit
	// 31 is clear, so it goes out as DATA0.
	setup->qtd.qtd_status = 0x00080e80;
	setup->qtd.qtd_buffer[0] = (uint32_t)DMAADDR(&epipe->request_dma, 0);
	setup->qtd.qtd_next = (uint32_t)next->phys;
	setup->qtd.qtd_altnext = (uint32_t)next->phys;
	setup->next = next;
	setup->xfer = xfer;
	setup->len = 8;
	sync_qtd(setup, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);

	// The status stage runs against the direction of the data: OUT (PID 0) after a read, IN (PID
	// 1) after a write or when there was no data. Both values have bit 31 set for DATA1 and a byte
	// count of 0.
	stat->qtd.qtd_status = len != 0 && rd ? 0x80008c80u : 0x80008d80u;
	stat->qtd.qtd_buffer[0] = 0;
	stat->qtd.qtd_next = EHCI_NULL;
	stat->qtd.qtd_altnext = EHCI_NULL;
	stat->next = nullptr;
	stat->xfer = xfer;
	stat->len = 0;
	sync_qtd(stat, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);

	ex->first_qtd = setup;
	ex->last_qtd = stat;
	return ehci_activate_chain(sc, epipe, xfer);
}

usb_status
ehci_device_bulk_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ehci_device_bulk_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

// Serves interrupt pipes too, through ehci_device_intr_start. The length saved in the pipe is what
// ehci_device_intr_done puts back when it re-arms a repeating transfer.
usb_status
ehci_device_bulk_start(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);

	if (sc->sc_deactivated)
		return ehci_unstarted(xfer, IOERROR);
#ifdef DIAGNOSTIC
	if (xfer->rq_flags & RQ_REQUEST)
		panic("ehci_device_bulk_start: a request");
#endif
	epipe->length = xfer->length;
	const bool rd = (epipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	struct ehci_qtd_node *first, *last;
	usb_status err = ehci_alloc_sqtd_chain(epipe, sc, xfer->length, rd, xfer, &first, &last);
	if (err != NORMAL_COMPLETION)
		return ehci_fail_start(xfer, err);
	ex->first_qtd = first;
	ex->last_qtd = last;
	return ehci_activate_chain(sc, epipe, xfer);
}

usb_status
ehci_device_intr_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ehci_device_intr_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
ehci_device_intr_start(struct usb_xfer *xfer)
{
#ifdef DIAGNOSTIC
	if (xfer->rq_flags & RQ_REQUEST)
		panic("ehci_device_intr_start: a request");
#endif
	return ehci_device_bulk_start(xfer);
}

// Turns a finished chain into actlen and a status. A transfer already marked CANCELLED or TIMEOUT
// is skipped, because whoever marked it also completes it, and it must not be completed twice.
void
ehci_idone(struct usb_xfer *xfer)
{
	struct ehci_xfer_rec *ex = exfer(xfer);
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);

	if (xfer->status == CANCELLED || xfer->status == TIMEOUT)
		return;
	uint32_t actlen = 0, s = 0, l = 0;
	bool early = false;
	// s ends as the token of the last inactive qTD, l as the last token read, which is still
	// active if the walk stopped early. Each qTD adds its length less what remains: 512 asked with
	// 412 left adds 100. PID 2 is passed over so that the 8 setup bytes do not count as data.
	for (struct ehci_qtd_node *sqtd = ex->first_qtd; sqtd != nullptr; sqtd = sqtd->next) {
		sync_token(&sqtd->dma, sqtd->offset, QTD_STATUS, BUS_DMASYNC_POSTWRITE |
		    BUS_DMASYNC_POSTREAD);
		const uint32_t t = sqtd->qtd.qtd_status;
		l = t;
		if (t & EHCI_QTD_ACTIVE) {
			early = true;
			break;
		}
		s = t;
		if (qtd_pid(t) != 2)
			actlen += sqtd->len - qtd_bytes(t);
		if (sqtd == ex->last_qtd)
			break;
	}
	// The chain builder advanced next_toggle as if the full length would move. After an early or
	// short end that no longer holds, so bit 31 of the last token read replaces it. The default
	// pipe is left out, since its data stages start from DATA1 each time.
	if ((early || qtd_bytes(s) != 0) && &epipe->pipe != epipe->pipe.device->default_pipe)
		epipe->next_toggle = (int)(l >> 31);
	xfer->actlen = actlen;
	// Halted without an error bit means the device answered with a stall; with one it is an I/O
	// error. Bit 0 counts as an error for low and full speed only, where it is the split state; at
	// high speed the same bit is the ping state.
	if (s & EHCI_QTD_HALTED) {
		const bool hs = ((epipe->qh->qh.qh_endp >> 12) & 3) == EHCI_QH_SPEED_HIGH;
		const uint32_t errs = s & (hs ? EHCI_QTD_ERRS : EHCI_QTD_ERRS | EHCI_QTD_SPLITXSTATE);
		if (errs & EHCI_QTD_MISSEDMICRO)
			printf("%s: missed microframe, TT reset not implemented, hub might be "
			    "inoperational\n", device_xname(sc->sc_device));
		xfer->status = errs == 0 ? STALLED : IOERROR;
	} else {
		xfer->status = NORMAL_COMPLETION;
	}
	usb_transfer_complete(xfer);
}

// Takes a finished transfer off the active list and gives back its qTDs.
bool
ehci_unlink_xfer(struct ehci_controller *sc, struct ehci_xfer_rec *ex)
{
	// The caller holds sc_active_lock. A transfer that is not on the list, as after a failed
	// start, returns false with nothing touched, so a second call cannot free the qTDs again.
	if (!on_active_list(ex))
		return false;
	TAILQ_REMOVE(&sc->sc_active_xfers, ex, active_link);
	ex->active_link.tqe_prev = nullptr;
	ehci_free_sqtd_chain(sc, ex->first_qtd);
	ex->first_qtd = ex->last_qtd = nullptr;
	return true;
}

void
ehci_device_ctrl_done(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	mutex_enter(&sc->sc_active_lock);
	// The request and data buffers are synced back only if the transfer was really on the active
	// list, that is, if the controller could have used them.
	if (xfer->status != NOMEM && ehci_unlink_xfer(sc, exfer(xfer))) {
		usb_syncmem(&epipe->request_dma, 0, sizeof(xfer->request), BUS_DMASYNC_POSTWRITE);
		const uint32_t len = UGETW(xfer->request.wLength);
		if (len != 0)
			usb_syncmem(&xfer->dma, 0, len, (xfer->request.bmRequestType & UT_READ) ?
			    BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	}
	mutex_exit(&sc->sc_active_lock);
}

void
ehci_device_bulk_done(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	const bool rd = (epipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	mutex_enter(&sc->sc_active_lock);
	if (xfer->status != NOMEM && ehci_unlink_xfer(sc, exfer(xfer)) && xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length, rd ? BUS_DMASYNC_POSTREAD :
		    BUS_DMASYNC_POSTWRITE);
	mutex_exit(&sc->sc_active_lock);
}

// On a repeating pipe the transfer stays on the active list: its old chain is freed, the saved
// length restored, a new chain built over the same buffer, and that chain hung on the queue head
// with a fresh timeout. A one-shot transfer takes the bulk path, which unlinks it.
void
ehci_device_intr_done(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);
	if (!epipe->pipe.repeat) {
		ehci_device_bulk_done(xfer);
		return;
	}
	const bool rd = (epipe->pipe.endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
	mutex_enter(&sc->sc_active_lock);
	ehci_free_sqtd_chain(sc, ex->first_qtd);
	ex->first_qtd = ex->last_qtd = nullptr;
	xfer->length = epipe->length;
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length, rd ? BUS_DMASYNC_POSTREAD :
		    BUS_DMASYNC_POSTWRITE);
	struct ehci_qtd_node *first, *last;
	usb_status err = ehci_alloc_sqtd_chain(epipe, sc, xfer->length, rd, xfer, &first, &last);
	if (err != NORMAL_COMPLETION) {
		xfer->status = err;
		mutex_exit(&sc->sc_active_lock);
		return;
	}
	ex->first_qtd = first;
	ex->last_qtd = last;
	int s = splsoftnet();
	ehci_set_qh_qtd(epipe->qh, first);
	if (xfer->timeout != 0 && sc->sc_usbbus.poll_depth == 0)
		callout_reset(&xfer->timeout_callout, ehci_ticks(xfer->timeout), ehci_timeout, xfer);
	splx(s);
	xfer->status = IN_PROGRESS;
	mutex_exit(&sc->sc_active_lock);
}

// Takes a transfer back from the controller in a fixed order: mark it, halt the queue head and the
// qTDs, wait in ehci_sync_hc, let one soft-interrupt pass go by, then complete it. It sleeps, so
// it needs process context. On a deactivated controller it goes straight to the completion without
// sleeping.
void
ehci_abort_xfer(struct usb_xfer *xfer, usb_status status)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);
	struct ehci_qh_node *sqh = epipe->qh;

	if (sc->sc_deactivated) {
		int s = splsoftnet();
		xfer->status = status;
		callout_stop(&xfer->timeout_callout);
		usb_transfer_complete(xfer);
		splx(s);
		return;
	}
	if (sc->sc_usbbus.hc_intr_depth != 0)
		panic("ehci_abort_xfer: not in process context");
	// A second abort waits for the first and leaves the completion to it.
	if (xfer->hc_flags & HCX_ABORTING) {
		xfer->status = status;
		xfer->hc_flags |= HCX_ABORT_WAITER;
		while (xfer->hc_flags & HCX_ABORTING)
			tsleep(&xfer->hc_flags, 22, "ehciaw", 0);
		return;
	}
	xfer->hc_flags |= HCX_ABORTING;

	int s = splsoftnet();
	// Set before anything else, so that ehci_idone skips this transfer if its chain finishes
	// during the waits below.
	xfer->status = status;
	callout_stop(&xfer->timeout_callout);
	sync_qh(sqh, BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	const uint32_t qhstatus = sqh->qh.qh_qtd.qtd_status;
	sqh->qh.qh_qtd.qtd_status = qhstatus | EHCI_QTD_HALTED;
	sync_token(&sqh->dma, sqh->offset, QH_STATUS, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	for (struct ehci_qtd_node *sqtd = ex->first_qtd; sqtd != nullptr; sqtd = sqtd->next) {
		sqtd->qtd.qtd_status |= EHCI_QTD_HALTED;
		sync_token(&sqtd->dma, sqtd->offset, QTD_STATUS, BUS_DMASYNC_PREWRITE |
		    BUS_DMASYNC_PREREAD);
		if (sqtd == ex->last_qtd)
			break;
	}
	splx(s);

	ehci_sync_hc(sc);
	s = splsoftnet();
	// ehci_softintr clears this at the end of a full pass. Once it reads zero, no earlier scan can
	// still be looking at the qTDs that the completion is about to free.
	sc->sc_abort_wait = 1;
	// Nothing can sleep while cold: the pass runs here.
	if (cold)
		ehci_softintr(&sc->sc_usbbus);
	else
		usb_schedsoftintr(&sc->sc_usbbus);
	while (sc->sc_abort_wait)
		tsleep(&sc->sc_abort_wait, 22, "ehciab", 0);
	splx(s);

	s = splsoftnet();
	sync_qh(sqh, BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	const uint32_t cur = sqh->qh.qh_curqtd & ~0x1fu;
	bool ours = false;
	for (struct ehci_qtd_node *sqtd = ex->first_qtd; sqtd != nullptr; sqtd = sqtd->next) {
		if ((uint32_t)sqtd->phys == cur)
			ours = true;
		if (sqtd == ex->last_qtd)
			break;
	}
	if (ours && ex->last_qtd != nullptr && ex->last_qtd->next != nullptr) {
		sqh->qh.qh_curqtd = (uint32_t)ex->last_qtd->next->phys;
		sqh->qh.qh_qtd.qtd_status = qhstatus;
		sync_qh(sqh, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	}
	// HCX_ABORTING has to be clear before the wakeup, since a second aborter loops on it. The
	// waiter flag is saved first because the same store clears both.
	const bool wake = (xfer->hc_flags & HCX_ABORT_WAITER) != 0;
	xfer->hc_flags &= (uint8_t)~(HCX_ABORTING | HCX_ABORT_WAITER);
	usb_transfer_complete(xfer);
	if (wake)
		wakeup(&xfer->hc_flags);
	splx(s);
}

void
ehci_device_ctrl_abort(struct usb_xfer *xfer)
{
	ehci_abort_xfer(xfer, CANCELLED);
}

void
ehci_device_bulk_abort(struct usb_xfer *xfer)
{
	ehci_abort_xfer(xfer, CANCELLED);
}

void
ehci_device_intr_abort(struct usb_xfer *xfer)
{
	// Dropped before the abort, so the transfer is no longer the pipe's repeating one by the time
	// it completes.
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	ehci_abort_xfer(xfer, CANCELLED);
}

void
ehci_timeout_task(void *addr)
{
	int s = splsoftnet();
	ehci_abort_xfer((struct usb_xfer *)addr, TIMEOUT);
	splx(s);
}

// The callout cannot sleep: the abort goes to the host-controller task.
void
ehci_timeout(void *addr)
{
	struct usb_xfer *xfer = (struct usb_xfer *)addr;
	struct ehci_controller *sc = bus_sc(xfer->pipe->device->bus);
	// The direct call is possible here because the abort does not sleep on a deactivated
	// controller.
	if (sc->sc_deactivated) {
		ehci_abort_xfer(xfer, TIMEOUT);
		return;
	}
	usb_init_task(&exfer(xfer)->abort_task, ehci_timeout_task, xfer);
	usb_add_task(xfer->pipe->device, &exfer(xfer)->abort_task, USB_TASKQ_HC);
}

// The wait for polled transfers. It makes timeout + 1 passes of one millisecond, so a timeout of
// 1000 gives up after 1001 passes. The sum is taken in 64 bits, so the largest timeout cannot wrap
// round to no passes at all. A controller that is deactivated meanwhile also ends the transfer as
// TIMEOUT.
void
ehci_waitintr(struct ehci_controller *sc, struct usb_xfer *xfer)
{
	xfer->status = IN_PROGRESS;
	for (uint64_t n = 0; n < (uint64_t)xfer->timeout + 1; n++) {
		usb_delay_ms(&sc->sc_usbbus, 1);
		if (sc->sc_deactivated)
			break;
		if (EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_INTRS_M & sc->sc_intr_enable) {
			(void)ehci_intr1(sc);
			if (xfer->status != IN_PROGRESS)
				return;
		}
	}
	xfer->status = TIMEOUT;
	usb_transfer_complete(xfer);
}

// Whether a queued chain has finished: its last qTD is inactive, or an
// earlier one halted or ended short.
bool
ehci_chain_done(struct ehci_xfer_rec *ex)
{
	struct ehci_qtd_node *last = ex->last_qtd;
	sync_token(&last->dma, last->offset, QTD_STATUS, BUS_DMASYNC_POSTWRITE |
	    BUS_DMASYNC_POSTREAD);
	const uint32_t t = last->qtd.qtd_status;
	// Gives the word back to the device after the look, so that the next poll sees fresh memory
	// and not an old copy.
	sync_token(&last->dma, last->offset, QTD_STATUS, BUS_DMASYNC_PREREAD);
	if (!(t & EHCI_QTD_ACTIVE))
		return true;
	// The last qTD is still active, so look for an early end from the front. Meeting an active qTD
	// first means work is still going on. A halted qTD, or one with bytes left, means the rest
	// will not run: with 0 left in the first qTD and 412 in the second, the chain is done at the
	// second.
	for (struct ehci_qtd_node *sqtd = ex->first_qtd; sqtd != last && sqtd != nullptr;
	    sqtd = sqtd->next) {
		sync_token(&sqtd->dma, sqtd->offset, QTD_STATUS, BUS_DMASYNC_POSTWRITE |
		    BUS_DMASYNC_POSTREAD);
		const uint32_t st = sqtd->qtd.qtd_status;
		sync_token(&sqtd->dma, sqtd->offset, QTD_STATUS, BUS_DMASYNC_PREREAD);
		if (st & EHCI_QTD_ACTIVE)
			return false;
		if ((st & EHCI_QTD_HALTED) || qtd_bytes(st) != 0)
			return true;
	}
	return false;
}

// A once-a-second rescan for controllers flagged EHCIF_RESCAN_ACTIVE. ehci_softintr arms it again
// as long as transfers remain, so a completion that brought no interrupt is still noticed.
void
ehci_intrlist_timeout(void *arg)
{
	struct ehci_controller *sc = (struct ehci_controller *)arg;
	int s = splsoftnet();
	usb_schedsoftintr(&sc->sc_usbbus);
	splx(s);
}

// Makes one pass over the active transfers and completes the finished ones. It runs as the
// scheduled soft interrupt, or directly from an abort while cold. hc_intr_depth is raised for the
// whole pass, so a completion that calls ehci_abort_xfer on a live controller panics there and
// does not go to sleep.
void
ehci_softintr(void *v)
{
	struct usb_bus *bus = (struct usb_bus *)v;
	struct ehci_controller *sc = bus_sc(bus);
	bus->hc_intr_depth++;
	// A done transfer leaves the list, so its successor is taken first.
	struct ehci_xfer_rec *ex, *nex;
	for (ex = TAILQ_FIRST(&sc->sc_active_xfers); ex != nullptr; ex = nex) {
		nex = TAILQ_NEXT(ex, active_link);
		struct usb_xfer *xfer = &ex->xfer;
		const struct usb_endpoint_descriptor *ed = xfer->pipe->endpoint->desc;
		if ((ed->bmAttributes & UE_XFERTYPE) == UE_ISOCHRONOUS) {
			// Only the oldest transfer of a pipe can be done.
			if (SIMPLEQ_FIRST(&xfer->pipe->queue) != xfer)
				continue;
			if (ex->first_itd == nullptr) {
				printf("ehci_check_itd_intr: not valid itd\n");
				continue;
			}
			if (!ehci_itds_done(ex))
				continue;
			callout_stop(&xfer->timeout_callout);
			ehci_isoc_idone(xfer);
			continue;
		}
		if (ex->first_qtd == nullptr) {
			printf("ehci_check_qh_intr: not valid sqtd\n");
			continue;
		}
		if (!ehci_chain_done(ex))
			continue;
		// Stopped before the completion, after which the transfer no longer belongs to this
		// driver.
		callout_stop(&xfer->timeout_callout);
		ehci_idone(xfer);
	}
	if ((sc->sc_flags & EHCIF_RESCAN_ACTIVE) && !TAILQ_EMPTY(&sc->sc_active_xfers))
		callout_reset(&sc->sc_rescan_callout, hz, ehci_intrlist_timeout, sc);
	// Comes after the scan, because an aborter takes the cleared flag as proof that a whole pass
	// has gone by.
	if (sc->sc_abort_wait) {
		sc->sc_abort_wait = 0;
		wakeup(&sc->sc_abort_wait);
	}
	bus->hc_intr_depth--;
}

void
ehci_poll(struct usb_bus *bus)
{
	struct ehci_controller *sc = bus_sc(bus);
	if (EOREAD4(sc, EHCI_USBSTS) & sc->sc_intr_enable)
		(void)ehci_intr1(sc);
}

usb_status
ehci_allocm(struct usb_bus *bus, struct usb_dma *dma, uint32_t size)
{
	return usb_allocm_reserved(bus, &bus_sc(bus)->sc_reserve, dma, size);
}

void
ehci_freem(struct usb_bus *bus, struct usb_dma *dma)
{
	usb_freem_reserved(bus, &bus_sc(bus)->sc_reserve, dma);
}

// Takes a cached record if there is one, else allocates without sleeping, and may return null. The
// record is zeroed in both cases: on_active_list, the abort flags and the first_itd test in
// ehci_device_isoc_start count on a zero start.
struct usb_xfer *
ehci_allocx(struct usb_bus *bus)
{
	struct ehci_controller *sc = bus_sc(bus);
	struct usb_xfer *xfer = SIMPLEQ_FIRST(&sc->sc_xfer_cache);
	if (xfer != nullptr)
		SIMPLEQ_REMOVE_HEAD(&sc->sc_xfer_cache, next);
	else
		xfer = (struct usb_xfer *)kmem_alloc(sizeof(struct ehci_xfer_rec), KM_NOSLEEP);
	if (xfer != nullptr) {
		memset(xfer, 0, sizeof(struct ehci_xfer_rec));
		xfer->qstate = USB_XFER_BUSY;
	}
	return xfer;
}

// The record goes back to the cache that ehci_allocx tries first, not to the kernel allocator.
void
ehci_freex(struct usb_bus *bus, struct usb_xfer *xfer)
{
	struct ehci_controller *sc = bus_sc(bus);
	SIMPLEQ_INSERT_HEAD(&sc->sc_xfer_cache, xfer, next);
}

// Isochronous transfers: iTDs linked straight into frame-list slots, ahead
// of the interrupt tree. A slot's chain is mirrored in sc_frame_itds.

void
sync_itd(struct ehci_itd_node *itd, int ops)
{
	usb_syncmem(&itd->dma, (bus_addr_t)itd->offset, sizeof(itd->itd), ops);
}

// The controller may still read an iTD freed from the current or the
// previous frame's slot: those are passed over.
struct ehci_itd_node *
ehci_alloc_itd(struct ehci_controller *sc)
{
	int s = splsoftnet();
	const uint32_t frindex = EOREAD4(sc, EHCI_FRINDEX);
	// FRINDEX counts microframes, eight to a frame, and adding 1 makes the last microframe count
	// as the next frame. At 15, f is 16 >> 3 = 2 and prev is 1, so iTDs last used in slots 1 and 2
	// are skipped. For f = 0 the previous slot is the last one in the table.
	const int f = (int)((frindex + 1) >> 3) & (int)(sc->sc_framelist_size - 1);
	const int prev = f == 0 ? (int)sc->sc_framelist_size - 1 : f - 1;
	struct ehci_itd_node *itd = sc->sc_free_itd;
	while (itd != nullptr && (itd->slot == f || itd->slot == prev))
		itd = itd->frame_next;
	if (itd == nullptr) {
		struct usb_dma dma;
		if (usb_allocmem(&sc->sc_usbbus, EHCI_ITD_SIZE * EHCI_ITD_CHUNK, USB_MEM_BLOCK,
		    &dma) != NORMAL_COMPLETION) {
			splx(s);
			return nullptr;
		}
		for (size_t i = 0; i < EHCI_ITD_CHUNK; i++) {
			const uint32_t offs = (uint32_t)(i * EHCI_ITD_SIZE);
			struct ehci_itd_node *n = (struct ehci_itd_node *)KERNADDR(&dma, offs);
			n->phys = DMAADDR(&dma, offs);
			n->dma = dma;
			n->offset = (int)offs;
			n->slot = 0;
			n->frame_prev = nullptr;
			n->frame_next = sc->sc_free_itd;
			if (n->frame_next != nullptr)
				n->frame_next->frame_prev = n;
			sc->sc_free_itd = n;
		}
		// A fresh chunk has not been on the schedule yet, so its first node is taken without the
		// slot test.
		itd = sc->sc_free_itd;
	}
	// A usable iTD may lie in the middle of the free list, which is why that list is linked both
	// ways through the frame pointers.
	if (itd->frame_prev != nullptr)
		itd->frame_prev->frame_next = itd->frame_next;
	else
		sc->sc_free_itd = itd->frame_next;
	if (itd->frame_next != nullptr)
		itd->frame_next->frame_prev = itd->frame_prev;
	memset(&itd->itd, 0, sizeof(itd->itd));
	sync_token(&itd->dma, itd->offset, 0, BUS_DMASYNC_PREWRITE);
	itd->frame_next = itd->frame_prev = itd->xfer_next = nullptr;
	itd->slot = 0;
	splx(s);
	return itd;
}

// slot keeps its old value while the iTD is free, since ehci_alloc_itd reads it to tell whether
// the controller could still be in that frame.
void
ehci_free_itd(struct ehci_controller *sc, struct ehci_itd_node *itd)
{
	int s = splsoftnet();
	itd->frame_prev = nullptr;
	itd->frame_next = sc->sc_free_itd;
	if (itd->frame_next != nullptr)
		itd->frame_next->frame_prev = itd;
	sc->sc_free_itd = itd;
	splx(s);
}

// Follows xfer_next, which ehci_free_itd leaves alone. The frame links are reused for the free
// list, so iTDs that were scheduled must be out of their slots before they come here.
void
ehci_free_itd_chain(struct ehci_controller *sc, struct ehci_itd_node *itd)
{
	while (itd != nullptr) {
		struct ehci_itd_node *next = itd->xfer_next;
		ehci_free_itd(sc, itd);
		itd = next;
	}
}

usb_status ehci_device_isoc_start(struct usb_xfer *);

usb_status
ehci_device_isoc_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return err;
	// Isochronous transfers run side by side, each from its own start.
	return ehci_device_isoc_start(xfer);
}

usb_status
ehci_device_isoc_start(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct usb_device *dev = epipe->pipe.device;
	struct ehci_controller *sc = bus_sc(dev->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);
	const struct usb_endpoint_descriptor *ed = epipe->pipe.endpoint->desc;

	// Transfers are started as they are submitted, so a later start of the same one, on reaching
	// the head of the queue, finds it scheduled and does nothing.
	if (ex->first_itd != nullptr)
		return IN_PROGRESS;
	if (sc->sc_deactivated)
		return ehci_unstarted(xfer, IOERROR);
	const int b = ed->bInterval;
	if (b == 0 || b > 16)
		return ehci_unstarted(xfer, INVAL);
	// Keeps a transfer from running round the frame list into itself. The left side is twice the
	// microframes covered, since the period is 1 << (b - 1). With 1024 slots the limit is 1020 * 8
	// = 8160, so b = 4 allows 509 frames and refuses 510, as 510 * 16 = 8160.
	if (((uint64_t)xfer->nframes << b) >= (uint64_t)(sc->sc_framelist_size - 4) * 8) {
		printf("ehci: isoc descriptor requested that spans the entire frametable, too many "
		    "frames\n");
		return ehci_unstarted(xfer, INVAL);
	}
	// Works out the transactions per iTD and the gap between them. b = 1 gives 8 with step 1. b =
	// 3 gives 8 >> 2 = 2 with step 4, so five frames need (5 + 1) / 2 = 3 iTDs. From b = 4 up
	// there is one per iTD, and longer periods skip slots instead.
	int uframes = 8 >> (b - 1);
	if (uframes < 1)
		uframes = 1;
	const int step = 8 / uframes;
	const int n = (xfer->nframes + uframes - 1) / uframes;
	if (n == 0)
		return ehci_unstarted(xfer, INVAL);

	const uint32_t mps = UGETW(ed->wMaxPacketSize);
	const bool rd = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
	struct ehci_itd_node *first = nullptr, *prev = nullptr;
	uint32_t froffs = 0, offs = 0;
	int k = 0;
	for (int i = 0; i < n; i++) {
		struct ehci_itd_node *itd = ehci_alloc_itd(sc);
		if (itd == nullptr) {
			// Nothing is linked yet: the schedule stays as it was.
			ehci_free_itd_chain(sc, first);
			return ehci_unstarted(xfer, NOMEM);
		}
		if (first == nullptr)
			first = itd;
		if (prev != nullptr) {
			prev->itd.itd_next = (uint32_t)itd->phys;
			sync_token(&prev->dma, prev->offset, 0, BUS_DMASYNC_PREWRITE);
			prev->xfer_next = itd;
		}
		const bus_addr_t base = DMAADDR(&xfer->dma, 0);
		// froffs is where this iTD's data starts in the buffer and offs where the current frame
		// starts; the page number is relative to the iTD's first page. If the iTD starts at page
		// offset 0xf00 and its second frame lies 1024 bytes on, (3840 + 1024) / 4096 gives page 1,
		// and the offset there is 0x300.
		for (int j = 0; j <= 7 && k < xfer->nframes; j += step) {
			const uint32_t pageoff = (uint32_t)((base + froffs) & 0xfff);
			const uint32_t page = ((pageoff + offs - froffs) / 4096) & 7;
			uint32_t w = EHCI_ITD_ACTIVE | (uint32_t)(xfer->frame_lengths[k] & 0xfff) << 16 |
			    page << 12 | (uint32_t)((base + offs) & 0xfff);
			offs += xfer->frame_lengths[k];
			k++;
			if (k == xfer->nframes)
				w |= EHCI_ITD_IOC;
			itd->itd.itd_ctl[j] = w;
		}
		for (int p = 0; p < 7; p++) {
			// For p = 0 and a base that is not page-aligned, at is below zero and wraps to a huge
			// value, which is why the first pointer is exempt from the limit. From p = 1 it is a
			// true buffer offset: 0xe00 for froffs 0 and a base ending in 0x200.
			const bus_addr_t at = ((base + froffs) & ~(bus_addr_t)0xfff) - base + 4096u * p;
			if (at >= xfer->dma.block->size - xfer->dma.offset && p > 0)
				break;
			itd->itd.itd_bufr[p] = (uint32_t)((base + at) & ~(bus_addr_t)0xfff);
			itd->itd.itd_bufr_hi[p] = 0;
		}
		// The low 12 bits of the page pointers describe the endpoint: address and number in the
		// first, direction and packet size in the second, transactions per microframe in the
		// third. A wMaxPacketSize of 0x1400 gives 0x400 = 1024 bytes and 2 + 1 = 3 transactions.
		itd->itd.itd_bufr[0] |= dev->address | (uint32_t)UE_GET_ADDR(ed->bEndpointAddress) << 8;
		itd->itd.itd_bufr[1] |= (rd ? 1u : 0u) << 11 | (mps & 0x7ff);
		itd->itd.itd_bufr[2] |= ((mps >> 11) + 1) & 3;
		sync_itd(itd, BUS_DMASYNC_PREWRITE);
		froffs = offs;
		prev = itd;
	}
	prev->xfer_next = nullptr;
	ex->isoc_len = offs;
	if (offs != 0)
		usb_syncmem(&xfer->dma, 0, offs, rd ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);

	int s = splsoftnet();
	// With a transfer in flight the new one follows directly on its last slot, so the stream has
	// no gap. Otherwise it starts two frames ahead of the controller, which leaves time to link it
	// in. The table size is a power of two, so the mask wraps the slot.
	uint32_t slot = epipe->xfers_in_flight > 0 ? epipe->next_frame :
	    (EOREAD4(sc, EHCI_FRINDEX) >> 3) + 2;
	if (slot >= sc->sc_framelist_size)
		slot &= sc->sc_framelist_size - 1;
	const uint32_t ival = 1u << (b - 1);
	// b = 5 means every 16 microframes, so the iTDs go two slots apart; up to b = 4 they take
	// consecutive slots.
	const uint32_t advance = ival < 8 ? 1 : ival / 8;
	for (struct ehci_itd_node *itd = first; itd != nullptr; itd = itd->xfer_next) {
		// The iTD first points at whatever the slot held, be it earlier iTDs or the interrupt
		// tree, and is synced. Only then does the slot point at the iTD, so a controller reading
		// the slot in between still finds an unbroken chain.
		const uint32_t old = sc->sc_framelist[slot];
		itd->itd.itd_next = old == 0 ? EHCI_NULL : old;
		sync_token(&itd->dma, itd->offset, 0, BUS_DMASYNC_PREWRITE);
		sc->sc_framelist[slot] = (uint32_t)itd->phys | EHCI_LINK_ITD;
		usb_syncmem(&sc->sc_framelist_dma, slot * sizeof(uint32_t), sizeof(uint32_t),
		    BUS_DMASYNC_PREWRITE);
		// The software mirror takes the same order as the hardware chain. ehci_device_isoc_done
		// needs it to find the iTD ahead of the one it removes.
		itd->frame_next = sc->sc_frame_itds[slot];
		if (itd->frame_next != nullptr)
			itd->frame_next->frame_prev = itd;
		itd->frame_prev = nullptr;
		sc->sc_frame_itds[slot] = itd;
		itd->slot = (int)slot;
		slot = (slot + advance) % sc->sc_framelist_size;
	}
	epipe->xfers_in_flight++;
	epipe->next_frame = slot;
	ex->first_itd = first;
	ex->last_itd = prev;
	ex->first_qtd = nullptr;
	mutex_enter(&sc->sc_active_lock);
	TAILQ_INSERT_TAIL(&sc->sc_active_xfers, ex, active_link);
	mutex_exit(&sc->sc_active_lock);
	xfer->done = 0;
	xfer->status = IN_PROGRESS;
	splx(s);
	if (sc->sc_usbbus.poll_depth != 0) {
		printf("Starting ehci isoc xfer with polling. Bad idea?\n");
		ehci_waitintr(sc, xfer);
	}
	return IN_PROGRESS;
}

// Done when no transaction of the last iTD is still active.
bool
ehci_itds_done(struct ehci_xfer_rec *ex)
{
	struct ehci_itd_node *last = ex->last_itd;
	sync_itd(last, BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	// ehci_alloc_itd zeroed the words, so microframes that the start did not fill do not count as
	// active.
	for (int j = 0; j < 8; j++)
		if (last->itd.itd_ctl[j] & EHCI_ITD_ACTIVE)
			return false;
	return true;
}

void
ehci_isoc_idone(struct usb_xfer *xfer)
{
	// An abort clears the active bits itself and completes the transfer
	// as cancelled; the scan must not complete it again as done.
	if (xfer->status == CANCELLED || xfer->status == TIMEOUT)
		return;
	struct ehci_xfer_rec *ex = exfer(xfer);
	const struct usb_endpoint_descriptor *ed = xfer->pipe->endpoint->desc;
	// Must equal the step the start used: b = 3 gives 4, and b = 4 or more gives 8. With another
	// step the words read here would not be the ones written there.
	int step = 1 << (ed->bInterval - 1);
	if (step > 8)
		step = 8;
	uint32_t actlen = 0;
	int k = 0;
	for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr; itd = itd->xfer_next) {
		sync_itd(itd, BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
		for (int j = 0; j <= 7 && k < xfer->nframes; j += step) {
			const uint32_t w = itd->itd.itd_ctl[j];
			// A transaction with a status bit set counts as zero bytes. The transfer as a whole
			// still ends in NORMAL_COMPLETION, so a lost frame shows only in its frame length.
			const uint32_t len = (w & EHCI_ITD_STATUS) ? 0 : EHCI_ITD_GET_LEN(w);
			xfer->frame_lengths[k++] = (uint16_t)len;
			actlen += len;
		}
		if (itd == ex->last_itd)
			break;
	}
	xfer->actlen = actlen;
	xfer->status = NORMAL_COMPLETION;
	usb_transfer_complete(xfer);
}

void
ehci_device_isoc_done(struct usb_xfer *xfer)
{
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)xfer->pipe;
	struct ehci_controller *sc = bus_sc(epipe->pipe.device->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);
	int s = splsoftnet();
	mutex_enter(&sc->sc_active_lock);
	// When this reaches zero, the next start takes its slot from FRINDEX again and ignores
	// next_frame.
	if (epipe->xfers_in_flight > 0)
		epipe->xfers_in_flight--;
	if (xfer->status != NOMEM && on_active_list(ex)) {
		TAILQ_REMOVE(&sc->sc_active_xfers, ex, active_link);
		ex->active_link.tqe_prev = nullptr;
		if (ex->first_itd == nullptr || ex->last_itd == nullptr)
			panic("ehci isoc xfer being freed, but with no itd chain\n");
		for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr;
		    itd = itd->xfer_next) {
			// An iTD with another ahead of it is bypassed through that one; the first in a slot is
			// bypassed through the frame list and sc_frame_itds. The hardware link and its mirror
			// change together. The whole chain is unlinked before any of it is freed, because
			// freeing reuses the frame links.
			if (itd->frame_prev != nullptr) {
				itd->frame_prev->itd.itd_next = itd->itd.itd_next;
				sync_token(&itd->frame_prev->dma, itd->frame_prev->offset, 0,
				    BUS_DMASYNC_PREWRITE);
				itd->frame_prev->frame_next = itd->frame_next;
			} else {
				sc->sc_frame_itds[itd->slot] = itd->frame_next;
				sc->sc_framelist[itd->slot] = itd->itd.itd_next;
				usb_syncmem(&sc->sc_framelist_dma, (bus_addr_t)itd->slot * 4, 4,
				    BUS_DMASYNC_PREWRITE);
			}
			if (itd->frame_next != nullptr)
				itd->frame_next->frame_prev = itd->frame_prev;
			if (itd == ex->last_itd)
				break;
		}
		ehci_free_itd_chain(sc, ex->first_itd);
		ex->first_itd = ex->last_itd = nullptr;
	}
	mutex_exit(&sc->sc_active_lock);
	splx(s);
	if (xfer->length != 0)
		usb_syncmem(&xfer->dma, 0, xfer->length, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
}

// Follows the outline of ehci_abort_xfer, but there is no queue head to halt: clearing the active
// bits in the iTDs stops them, and ehci_sync_hc is not called. A soft-interrupt pass is still
// waited for before the completion unlinks and frees the iTDs.
void
ehci_device_isoc_abort(struct usb_xfer *xfer)
{
	struct ehci_controller *sc = bus_sc(xfer->pipe->device->bus);
	struct ehci_xfer_rec *ex = exfer(xfer);
	if (sc->sc_deactivated) {
		int s = splsoftnet();
		xfer->status = CANCELLED;
		callout_stop(&xfer->timeout_callout);
		usb_transfer_complete(xfer);
		splx(s);
		return;
	}
	if (xfer->hc_flags & HCX_ABORTING) {
		xfer->status = CANCELLED;
		xfer->hc_flags |= HCX_ABORT_WAITER;
		while (xfer->hc_flags & HCX_ABORTING)
			tsleep(&xfer->hc_flags, 22, "ehciiaw", 0);
		return;
	}
	xfer->hc_flags |= HCX_ABORTING;
	xfer->status = CANCELLED;
	callout_stop(&xfer->timeout_callout);
	int s = splsoftnet();
	for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr; itd = itd->xfer_next) {
		for (int j = 0; j < 8; j++)
			itd->itd.itd_ctl[j] &= ~EHCI_ITD_ACTIVE;
		sync_itd(itd, BUS_DMASYNC_PREWRITE);
		if (itd == ex->last_itd)
			break;
	}
	splx(s);
	s = splsoftnet();
	sc->sc_abort_wait = 1;
	if (cold)
		ehci_softintr(&sc->sc_usbbus);
	else
		usb_schedsoftintr(&sc->sc_usbbus);
	while (sc->sc_abort_wait)
		tsleep(&sc->sc_abort_wait, 22, "ehciab", 0);
	splx(s);
	s = splsoftnet();
	const bool wake = (xfer->hc_flags & HCX_ABORT_WAITER) != 0;
	xfer->hc_flags &= (uint8_t)~(HCX_ABORTING | HCX_ABORT_WAITER);
	usb_transfer_complete(xfer);
	if (wake)
		wakeup(&xfer->hc_flags);
	splx(s);
}

// These pipes have no queue head, and their iTDs leave the frame list transfer by transfer in
// ehci_device_isoc_done.
void ehci_device_isoc_close(struct usb_pipe *) {}

const struct usb_pipe_methods ehci_device_isoc_methods = {
	ehci_device_isoc_transfer, ehci_device_isoc_start, ehci_device_isoc_abort,
	ehci_device_isoc_close, ehci_noop, ehci_device_isoc_done,
};

// Chooses the pipe's methods. For control, bulk and interrupt pipes of real devices it also builds
// a queue head and links it in, behind the asynchronous head or behind a node of the interrupt
// tree. Linking is the last step, so an error return leaves the schedules as they were.
usb_status
ehci_open(struct usb_pipe *pipe)
{
	struct usb_device *dev = pipe->device;
	struct ehci_controller *sc = bus_sc(dev->bus);
	struct ehci_pipe_rec *epipe = (struct ehci_pipe_rec *)pipe;
	const struct usb_endpoint_descriptor *ed = pipe->endpoint->desc;

	if (sc->sc_deactivated)
		return IOERROR;
	epipe->next_toggle = pipe->endpoint->toggle;
	// The root hub has no hardware address. Its pipes are recognised by sc_root_addr, which a
	// set-address request to the root hub changes.
	if (dev->address == sc->sc_root_addr) {
		switch (ed->bEndpointAddress) {
		case 0:
			pipe->methods = &ehci_root_ctrl_methods;
			return NORMAL_COMPLETION;
		case UE_DIR_IN | 1:
			pipe->methods = &ehci_root_intr_methods;
			return NORMAL_COMPLETION;
		default:
			return INVAL;
		}
	}

	uint32_t speed;
	switch (dev->speed) {
	case USB_SPEED_LOW: speed = EHCI_QH_SPEED_LOW; break;
	case USB_SPEED_FULL: speed = EHCI_QH_SPEED_FULL; break;
	case USB_SPEED_HIGH: speed = EHCI_QH_SPEED_HIGH; break;
	default: panic("ehci_open: bad device speed %d", dev->speed);
	}
	int hshubaddr = 0, hshubport = 0;
	// A slower device behind a high-speed hub is reached by split transactions, which name that
	// hub's address and port. When the controller has its own translator, a device on the root hub
	// uses hub address 0.
	if (dev->speed != USB_SPEED_HIGH && dev->hs_port != nullptr) {
		struct usb_device *hub = dev->hs_port->parent;
		hshubport = dev->hs_port->number;
		hshubaddr = hub->address;
		if ((sc->sc_flags & EHCIF_ETTF) && hub->depth == 0)
			hshubaddr = 0;
	}
	const int xfertype = ed->bmAttributes & UE_XFERTYPE;
	if (xfertype == UE_ISOCHRONOUS) {
		if (dev->speed != USB_SPEED_HIGH) {
			device_t d = sc->sc_device;
			aprint_error_dev(d, "error opening low/full speed isoc endpoint.\n");
			aprint_normal_dev(d, "a low/full speed device is attached to a USB2 "
			    "hub, and transaction translations are not yet supported.\n");
			aprint_normal_dev(d, "reattach the device to the root hub instead.\n");
			return INVAL;
		}
		pipe->methods = &ehci_device_isoc_methods;
		// The interval is an exponent of the microframe count; the
		// start's frame arithmetic holds only for 1..16.
		if (ed->bInterval == 0 || ed->bInterval > 16) {
			printf("ehci: opening pipe with invalid bInterval\n");
			return INVAL;
		}
		if (UGETW(ed->wMaxPacketSize) == 0) {
			printf("ehci: zero length endpoint open request\n");
			return INVAL;
		}
		epipe->xfers_in_flight = 0;
		epipe->next_frame = 0;
		return NORMAL_COMPLETION;
	}

	struct ehci_qh_node *sqh = ehci_alloc_sqh(sc);
	if (sqh == nullptr)
		return NOMEM;
	const bool hs = dev->speed == USB_SPEED_HIGH;
	const uint32_t naks = hs && (xfertype == UE_CONTROL || xfertype == UE_BULK) ? 4 : 0;
	// EHCI_QH_DTC makes the controller take the toggle from each qTD, which is why the chain
	// builder has to work out bit 31. The control flag is set just for control endpoints below
	// high speed.
	sqh->qh.qh_endp = dev->address | UE_GET_ADDR(ed->bEndpointAddress) << 8 | speed << 12 |
	    EHCI_QH_DTC | (UGETW(ed->wMaxPacketSize) & 0x7ffu) << 16 |
	    (xfertype == UE_CONTROL && !hs ? (uint32_t)EHCI_QH_CTL : 0u) | naks << 28;
	// 0x02 starts an interrupt endpoint in microframe 1. A slower device adds 0x0800, which puts
	// the completing half of the split in microframe 3, with the hub's address from bit 16 and its
	// port from bit 23.
	sqh->qh.qh_endphub = EHCI_QH_MULT_1 | (xfertype == UE_INTERRUPT ? 0x02 : 0);
	if (!hs)
		sqh->qh.qh_endphub |= 0x0800 | (uint32_t)hshubaddr << 16 | (uint32_t)hshubport << 23;
	sqh->qh.qh_curqtd = EHCI_NULL;
	sqh->qh.qh_qtd.qtd_next = EHCI_NULL;
	sqh->qh.qh_qtd.qtd_altnext = EHCI_NULL;
	// With no active bit and null pointers the queue head is idle once linked; ehci_set_qh_qtd
	// gives it its first work.
	sqh->qh.qh_qtd.qtd_status = 0;
	sync_qh(sqh, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	epipe->qh = sqh;

	int s;
	switch (xfertype) {
	case UE_CONTROL: {
		usb_status err = usb_allocmem(&sc->sc_usbbus, sizeof(struct usb_device_request), 0,
		    &epipe->request_dma);
		// The queue head is not on any schedule yet, so it can go straight back to the free list
		// without ehci_sync_hc.
		if (err != NORMAL_COMPLETION) {
			ehci_free_sqh(sc, sqh);
			return err;
		}
		pipe->methods = &ehci_device_ctrl_methods;
		s = splsoftnet();
		ehci_add_qh(sqh, sc->sc_async_qh);
		splx(s);
		break;
	}
	case UE_BULK:
		pipe->methods = &ehci_device_bulk_methods;
		s = splsoftnet();
		ehci_add_qh(sqh, sc->sc_async_qh);
		splx(s);
		break;
	default: {
		pipe->methods = &ehci_device_intr_methods;
		int ival = pipe->interval;
		if (ival == USB_INTERVAL_DEFAULT) {
			// A high-speed bInterval of 0 is outside the endpoint's
			// range; it polls every frame like 1.
			if (hs)
				ival = ed->bInterval > 16 ? 256 :
				    ed->bInterval == 0 ? 0 : (1 << (ed->bInterval - 1)) / 8;
			else
				ival = ed->bInterval;
		}
		const int lev = ehci_interval_level(ival);
		// 191 is odd and the table size a power of two, so the rotor passes through all values
		// before it repeats, which spreads pipes of the same level over that level's nodes.
		sc->sc_intr_rotor = (sc->sc_intr_rotor + 191) % sc->sc_framelist_size;
		// Level lev occupies nodes (1 << lev) - 1 to (2 << lev) - 2. A bInterval of 7 at high
		// speed is 64 / 8 = 8 frames, level 3, nodes 7 to 14. The first rotor value, 96 + 191 =
		// 287, has low bits 7, so the slot is (8 | 7) - 1 = 14.
		const int slot = ((1 << lev) | (int)(sc->sc_intr_rotor & ((1u << lev) - 1))) - 1;
		sqh->slot = slot;
		s = splsoftnet();
		ehci_add_qh(sqh, sc->sc_intr_qh[slot]);
		splx(s);
		break;
	}
	}
	return NORMAL_COMPLETION;
}

// Reads, acknowledges and sorts the pending causes: the doorbell wakes ehci_sync_hc, transfer
// events go to ehci_softintr, and a port change completes the parked root-hub transfer. Returns 0
// when no enabled cause is set and 1 otherwise. ehci_poll and ehci_waitintr call it too, without a
// hardware interrupt.
int
ehci_intr1(struct ehci_controller *sc)
{
	uint32_t intrs = EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_INTRS_M;
	if (intrs == 0)
		return 0;
	uint32_t eintrs = intrs & sc->sc_intr_enable;
	if (eintrs == 0)
		return 0;

	// Writing the bits as ones clears them. This comes before the handling, so that an event
	// arriving meanwhile sets its bit again and is not lost.
	EOWRITE4(sc, EHCI_USBSTS, intrs);
	sc->sc_usbbus.hc_intr_depth++;
	sc->sc_usbbus.hc_intr_count++;
	if (eintrs & EHCI_STS_IAA) {
		wakeup(sc->sc_async_qh);
		eintrs &= ~EHCI_STS_IAA;
	}
	if (eintrs & (EHCI_STS_INT | EHCI_STS_ERRINT)) {
		usb_schedsoftintr(&sc->sc_usbbus);
		eintrs &= ~(EHCI_STS_INT | EHCI_STS_ERRINT);
	}
	if (eintrs & EHCI_STS_HSE)
		printf("%s: unrecoverable error, controller halted\n", device_xname(sc->sc_device));
	if (eintrs & EHCI_STS_PCD) {
		struct usb_xfer *xfer = sc->sc_root_intr_xfer;
		if (xfer != nullptr) {
			uint8_t *p = (uint8_t *)KERNADDR(&xfer->dma, 0);
			memset(p, 0, xfer->length);
			// Bit i stands for port i and bit 0 for the hub itself, so one byte covers ports 1 to
			// 7. Port 9 becomes bit 1 of p[1]. A zero length gives m = -1 and nothing is written.
			int m = (int)(xfer->length * 8) - 1;
			if (sc->sc_port_count < m)
				m = sc->sc_port_count;
			for (int i = 1; i <= m; i++)
				if (EOREAD4(sc, EHCI_PORTSC(i)) & EHCI_PS_CLEAR)
					p[i / 8] |= (uint8_t)(1 << (i % 8));
			xfer->actlen = xfer->length;
			xfer->status = NORMAL_COMPLETION;
			usb_transfer_complete(xfer);
		}
		eintrs &= ~EHCI_STS_PCD;
	}
	sc->sc_usbbus.hc_intr_depth--;
	// Whatever is left here had no handler to clear its cause, a host error included, and could
	// interrupt without end. The bits also leave sc_intr_enable, so ehci_resume does not switch
	// them on again.
	if (eintrs != 0) {
		sc->sc_intr_enable &= ~eintrs;
		EOWRITE4(sc, EHCI_USBINTR, sc->sc_intr_enable);
		printf("%s: blocking intrs 0x%x\n", device_xname(sc->sc_device), eintrs);
	}
	return 1;
}

usb_status
ehci_root_ctrl_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ehci_root_ctrl_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

} // namespace

// Hands a port to its companion controller by setting the owner bit. Companions take ports in
// blocks: with two ports each, port 3 belongs to companion (3 - 1) / 2 = 1. That sum serves only
// the message, as the hardware does its own routing.
void
ehci_disown(struct ehci_controller *sc, int index, int lowspeed)
{
#ifdef DIAGNOSTIC
	const char *name = device_xname(sc->sc_device);
	if (sc->sc_ports_per_companion == 0) {
		printf("%s: npcomp == 0\n", name);
	} else {
		const uint32_t i = (uint32_t)(index - 1) / sc->sc_ports_per_companion;
		if (index < 1 || i >= (uint32_t)sc->sc_companions) {
			printf("%s: strange port\n", name);
		} else {
			const device_t comp = sc->sc_companion_dev[i];
			printf("%s: handing over %s speed device on port %d to %s\n", name,
			    lowspeed ? "low" : "full", index,
			    comp != nullptr ? device_xname(comp) : "?");
		}
	}
#else
	(void)lowspeed;
#endif
	const bus_size_t port = EHCI_PORTSC(index);
	// The change bits clear when written as ones. They are masked out of the value read, or
	// writing it back would wipe out changes nobody has seen. The port writes elsewhere follow the
	// same rule.
	const uint32_t v = EOREAD4(sc, port) & ~EHCI_PS_CLEAR;
	EOWRITE4(sc, port, v | EHCI_PS_PO);
}

namespace {

// The answer to one request; a refused request ends in IOERROR with
// actlen left alone.
usb_status
ehci_root_ctrl_answer(struct ehci_controller *sc, struct usb_xfer *xfer, int *totlen)
{
	const struct usb_device_request *req = &xfer->request;
	const int len = UGETW(req->wLength);
	const uint16_t value = UGETW(req->wValue), index = UGETW(req->wIndex);
	uint8_t *buf = len != 0 ? (uint8_t *)KERNADDR(&xfer->dma, 0) : nullptr;
	// Request type and request code together select the case: 0x80 and 0x06 make 0x8006, a
	// descriptor read.
	const int key = req->bmRequestType << 8 | req->bRequest;

	switch (key) {
	// Accepted without any effect.
	case 0x0001: case 0x0007: case 0x0101: case 0x010b: case 0x0201: case 0x020c:
	case 0x2001: case 0x2003: case 0x2308: case 0x2309: case 0x230b: case 0xa30a:
		return NORMAL_COMPLETION;
	case 0x0005:
		// A device address has 7 bits, so 127 is the largest. ehci_open compares against this
		// value from now on.
		if (value > 127)
			return IOERROR;
		sc->sc_root_addr = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x0009:
		if (value > 1)
			return IOERROR;
		sc->sc_root_config = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x8000:
		// A buffer too small for the whole answer gets success with no bytes, not half a word.
		if (len > 1) {
			buf[0] = 0x01;
			buf[1] = 0x00;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x8008:
		if (len > 0) {
			buf[0] = sc->sc_root_config;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x810a:
		if (len > 0) {
			buf[0] = 0;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x8100: case 0x8200:
		if (len > 1) {
			buf[0] = buf[1] = 0;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x8006: {
		if (len == 0)
			return NORMAL_COMPLETION;
		const int type = value >> 8, di = value & 0xff;
		int l;
		switch (type) {
		case UDESC_DEVICE: {
			if (di != 0)
				return IOERROR;
			// A copy on the stack takes this controller's vendor ID, so the shared descriptor can
			// stay constant.
			struct usb_device_descriptor d = ehci_devd;
			USETW(d.idVendor, sc->sc_vendor_id);
			l = len < (int)sizeof(d) ? len : (int)sizeof(d);
			memcpy(buf, &d, (size_t)l);
			*totlen = l;
			return NORMAL_COMPLETION;
		}
		case UDESC_DEVICE_QUALIFIER:
			if (di != 0)
				return IOERROR;
			l = len < (int)sizeof(ehci_odevd) ? len : (int)sizeof(ehci_odevd);
			memcpy(buf, &ehci_odevd, (size_t)l);
			*totlen = l;
			return NORMAL_COMPLETION;
		case UDESC_CONFIG:
		case UDESC_OTHER_SPEED_CONFIGURATION: {
			if (di != 0)
				return IOERROR;
			// Copies the three descriptors in turn, each cut to the room left: a request for 9
			// bytes gets the first alone, one for 20 gets 9 + 9 + 2. The type byte is overwritten
			// so that an other-speed request is answered with its own type.
			int rest = len, n = 0;
			l = rest < (int)sizeof(ehci_confd) ? rest : (int)sizeof(ehci_confd);
			memcpy(buf, &ehci_confd, (size_t)l);
			if (l > 1)
				buf[1] = (uint8_t)type;
			n += l;
			rest -= l;
			l = rest < (int)sizeof(ehci_ifcd) ? rest : (int)sizeof(ehci_ifcd);
			memcpy(buf + n, &ehci_ifcd, (size_t)l);
			n += l;
			rest -= l;
			l = rest < (int)sizeof(ehci_endpd) ? rest : (int)sizeof(ehci_endpd);
			memcpy(buf + n, &ehci_endpd, (size_t)l);
			n += l;
			*totlen = n;
			return NORMAL_COMPLETION;
		}
		case UDESC_STRING: {
			struct usb_string_descriptor *sd = (struct usb_string_descriptor *)buf;
			if (di == 0)
				*totlen = usb_makelangtbl(sd, len);
			else if (di == 1)
				*totlen = usb_makestrdesc(sd, len, sc->sc_vendor_name);
			else if (di == 2)
				*totlen = usb_makestrdesc(sd, len, "EHCI root hub");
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
		struct usb_hub_descriptor hd;
		memset(&hd, 0, sizeof(hd));
		const int n = sc->sc_port_count;
		hd.bDescLength = (uint8_t)(USB_HUB_DESCRIPTOR_SIZE + 2 * ((n + 7) / 8));
		hd.bDescriptorType = UDESC_HUB;
		hd.bNbrPorts = (uint8_t)n;
		USETW(hd.wHubCharacteristics, sc->sc_port_power ? UHD_PWR_INDIVIDUAL : UHD_PORT_IND);
		hd.bPwrOn2PwrGood = 200;
		const int l = len < hd.bDescLength ? len : hd.bDescLength;
		memcpy(buf, &hd, (size_t)l);
		*totlen = l;
		return NORMAL_COMPLETION;
	}
	case 0xa300: {
		if (index < 1 || index > sc->sc_port_count || len != 4)
			return IOERROR;
		const uint32_t v = EOREAD4(sc, EHCI_PORTSC(index));
		int i = UPS_HIGH_SPEED;
		if (v & EHCI_PS_CS)
			i |= UPS_CURRENT_CONNECT_STATUS;
		if (v & EHCI_PS_PE)
			i |= UPS_PORT_ENABLED;
		if (v & EHCI_PS_SUSP)
			i |= UPS_SUSPEND;
		if (v & EHCI_PS_OCA)
			i |= UPS_OVERCURRENT_INDICATOR;
		if (v & EHCI_PS_PR)
			i |= UPS_RESET;
		if (v & EHCI_PS_PP)
			i |= UPS_PORT_POWER;
		// A hook for one kind of controller may change the status worked out so far; it is given
		// the raw register as well.
		if (sc->sc_port_status_hook != nullptr)
			i = sc->sc_port_status_hook(sc, v, i);
		int c = 0;
		if (v & EHCI_PS_CSC)
			c |= UPS_C_CONNECT_STATUS;
		if (v & EHCI_PS_PEC)
			c |= UPS_C_PORT_ENABLED;
		if (v & EHCI_PS_OCC)
			c |= UPS_C_OVERCURRENT_INDICATOR;
		// The port register has no change bit for a finished reset. The reset request below sets
		// this mark, and it stays until UHF_C_PORT_RESET clears it.
		if (sc->sc_port_reset_done[index])
			c |= UPS_C_PORT_RESET;
		struct usb_port_status ps;
		USETW(ps.wPortStatus, (uint16_t)i);
		USETW(ps.wPortChange, (uint16_t)c);
		memcpy(buf, &ps, sizeof(ps));
		*totlen = 4;
		return NORMAL_COMPLETION;
	}
	case 0x2301: {
		if (index < 1 || index > sc->sc_port_count)
			return IOERROR;
		const bus_size_t port = EHCI_PORTSC(index);
		const uint32_t v = EOREAD4(sc, port) & ~EHCI_PS_CLEAR;
		switch (value) {
		case UHF_PORT_ENABLE:
			EOWRITE4(sc, port, v & ~EHCI_PS_PE);
			break;
		case UHF_PORT_SUSPEND:
			// Resume is signalled for 20 ms, then both bits are dropped and the port has 2 ms to
			// settle. A port that is not suspended is left alone.
			if (v & EHCI_PS_SUSP) {
				EOWRITE4(sc, port, (v & ~EHCI_PS_SUSP) | EHCI_PS_FPR);
				usb_delay_ms(&sc->sc_usbbus, 20);
				EOWRITE4(sc, port, v & ~(EHCI_PS_SUSP | EHCI_PS_FPR));
				usb_delay_ms(&sc->sc_usbbus, 2);
			}
			break;
		case UHF_PORT_POWER:
			if (sc->sc_port_power)
				EOWRITE4(sc, port, v & ~EHCI_PS_PP);
			break;
		case UHF_C_PORT_CONNECTION:
			// Writing the one bit as a one clears that change; the others are masked out of v and
			// survive.
			EOWRITE4(sc, port, v | EHCI_PS_CSC);
			break;
		case UHF_C_PORT_ENABLE:
			EOWRITE4(sc, port, v | EHCI_PS_PEC);
			break;
		case UHF_C_PORT_SUSPEND:
		case UHF_PORT_TEST:
			break;
		case UHF_C_PORT_OVER_CURRENT:
			EOWRITE4(sc, port, v | EHCI_PS_OCC);
			break;
		case UHF_C_PORT_RESET:
			sc->sc_port_reset_done[index] = 0;
			break;
		case UHF_PORT_INDICATOR:
			EOWRITE4(sc, port, v & ~EHCI_PS_PIC_M);
			break;
		default:
			return IOERROR;
		}
		return NORMAL_COMPLETION;
	}
	case 0x2303: {
		if (index < 1 || index > sc->sc_port_count)
			return IOERROR;
		const bus_size_t port = EHCI_PORTSC(index);
		uint32_t v = EOREAD4(sc, port) & ~EHCI_PS_CLEAR;
		switch (value) {
		case UHF_PORT_ENABLE:
			EOWRITE4(sc, port, v | EHCI_PS_PE);
			break;
		case UHF_PORT_SUSPEND:
			EOWRITE4(sc, port, v | EHCI_PS_SUSP);
			break;
		case UHF_PORT_RESET:
			// A low-speed device shows the K line state even before a reset, so its port can go to
			// a companion straight away. This needs a companion to exist and a controller without
			// its own translators.
			if (EHCI_PS_LS(v) == EHCI_PS_LS_K && sc->sc_companions > 0 &&
			    !(sc->sc_flags & EHCIF_ETTF)) {
				ehci_disown(sc, index, 1);
				break;
			}
			// Enable is cleared in the same write that asserts reset. After 250 ms the reset bit
			// is taken off, unless the controller has done so itself, and a port still in reset 2
			// ms later counts as a timeout.
			EOWRITE4(sc, port, (v & ~EHCI_PS_PE) | EHCI_PS_PR);
			usb_delay_ms(&sc->sc_usbbus, 250);
			// The controller may be deactivated during a delay this long, so the flag is tested
			// again before the registers are touched.
			if (sc->sc_deactivated)
				return IOERROR;
			v = EOREAD4(sc, port);
			if (v & EHCI_PS_PR) {
				EOWRITE4(sc, port, v & ~(EHCI_PS_PR | EHCI_PS_CLEAR));
				usb_delay_ms(&sc->sc_usbbus, 2);
				if (sc->sc_deactivated)
					return IOERROR;
			}
			v = EOREAD4(sc, port);
			if (v & EHCI_PS_PR) {
				printf("%s: port reset timeout\n", device_xname(sc->sc_device));
				return TIMEOUT;
			}
			// The controller enables the port at the end of a reset only for a high-speed device.
			// A port left disabled holds a slower one, which a companion has to serve.
			if (v & EHCI_PS_PE) {
				sc->sc_port_reset_done[index] = 1;
			} else if (sc->sc_companions > 0) {
				ehci_disown(sc, index, 0);
			} else {
				// With no companion to take it the device would be lost;
				// the port stays disabled instead.
				printf("%s: port %d, device not enable\n",
				    device_xname(sc->sc_device), index);
			}
			break;
		case UHF_PORT_POWER:
			if (sc->sc_port_power)
				EOWRITE4(sc, port, v | EHCI_PS_PP);
			break;
		case UHF_PORT_TEST:
			break;
		case UHF_PORT_INDICATOR:
			EOWRITE4(sc, port, v | EHCI_PS_PIC_M);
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

// The request is finished before this returns, yet it returns IN_PROGRESS; the outcome is in
// xfer->status, and actlen is set on success alone. ehci_root_ctrl_answer waits out port delays in
// here, so a reset takes 250 ms or more.
usb_status
ehci_root_ctrl_start(struct usb_xfer *xfer)
{
	struct ehci_controller *sc = bus_sc(xfer->pipe->device->bus);
	if (sc->sc_deactivated)
		return ehci_unstarted(xfer, IOERROR);
	int totlen = 0;
	usb_status err = ehci_root_ctrl_answer(sc, xfer, &totlen);
	if (err == NORMAL_COMPLETION)
		xfer->actlen = (uint32_t)totlen;
	xfer->status = err;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
	return IN_PROGRESS;
}

usb_status
ehci_root_intr_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return ehci_root_intr_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

// Nothing is sent: the transfer is parked until ehci_intr1 sees a port change and completes it.
usb_status
ehci_root_intr_start(struct usb_xfer *xfer)
{
	struct ehci_controller *sc = bus_sc(xfer->pipe->device->bus);
	if (sc->sc_deactivated)
		return ehci_unstarted(xfer, IOERROR);
	sc->sc_root_intr_xfer = xfer;
	return IN_PROGRESS;
}

void
ehci_root_intr_abort(struct usb_xfer *xfer)
{
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	xfer->status = CANCELLED;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
}

// A pointer left behind would make ehci_intr1 complete a transfer of a closed pipe at the next
// port change.
void
ehci_root_intr_close(struct usb_pipe *pipe)
{
	bus_sc(pipe->device->bus)->sc_root_intr_xfer = nullptr;
}

} // namespace

// Finds the largest k up to 7 with 1 << k no greater than ival, so a pipe is polled at least as
// often as it asked. 10 gives 3, every 8 frames; 0 and 1 give 0; 256 stops at 7, every 128 frames,
// the bottom level of the tree.
int
ehci_interval_level(int ival)
{
	int k = 0;
	while (k < 7 && (1 << (k + 1)) <= ival)
		k++;
	return k;
}

// Brings the controller up: read its capabilities, reset it, build the frame list, the interrupt
// tree and the asynchronous ring, then start it and enable interrupts. The list addresses are
// written after the reset, which would wipe them. The register mapping, DMA tag, flags and
// companion list must be filled in beforehand.
int
ehci_init(struct ehci_controller *sc)
{
	const char *name = device_xname(sc->sc_device);

	sc->sc_op_offset = EREAD1(sc, EHCI_CAPLENGTH);
	const uint16_t vers = EREAD2(sc, EHCI_HCIVERSION);
	aprint_verbose("%s: EHCI version %x.%x\n", name, vers >> 8, vers & 0xff);

	const uint32_t sparams = EREAD4(sc, EHCI_HCSPARAMS);
	sc->sc_ports_per_companion = EHCI_HCS_N_PCC(sparams);
	const int ncomp = (int)EHCI_HCS_N_CC(sparams);
	if (ncomp != sc->sc_companions) {
		aprint_verbose("%s: wrong number of companions (%d != %d)\n", name, ncomp,
		    sc->sc_companions);
		aprint_error("%s: ohci or uhci probably not configured\n", name);
		// The count is only ever lowered, so no port is handed to a companion the hardware does
		// not report.
		if (ncomp < sc->sc_companions)
			sc->sc_companions = ncomp;
	}
	if (sc->sc_companions > 0) {
		// A controller with its own transaction translators hands no
		// port to a companion.
		KASSERT(!(sc->sc_flags & EHCIF_ETTF));
		const uint32_t n = sc->sc_ports_per_companion;
		aprint_normal("%s: companion controller%s, %d port%s each:", name,
		    sc->sc_companions != 1 ? "s" : "", n, n != 1 ? "s" : "");
		for (int i = 0; i < sc->sc_companions; i++)
			aprint_normal(" %s", sc->sc_companion_dev[i] != nullptr ?
			    device_xname(sc->sc_companion_dev[i]) : "?");
		aprint_normal("\n");
	}
	sc->sc_port_count = (int)EHCI_HCS_N_PORTS(sparams);
	const uint32_t cparams = EREAD4(sc, EHCI_HCCPARAMS);
	sc->sc_port_power = (uint8_t)EHCI_HCS_PPC(sparams);
	// List addresses are written as 32-bit values; a 64-bit controller takes the upper half from
	// this register, so it must be 0.
	if (cparams & EHCI_HCC_64BIT)
		EOWRITE4(sc, EHCI_CTRLDSSEGMENT, 0);

	sc->sc_usbbus.hc_softc = sc;
	sc->sc_usbbus.dma_tag = sc->sc_dmatag;
	sc->sc_usbbus.revision = USBREV_2_0;
	(void)usb_setup_reserve(sc->sc_device, &sc->sc_reserve, sc->sc_dmatag, USB_MEM_RESERVE);

	EOWRITE4(sc, EHCI_USBCMD, 0);
	usb_delay_ms(&sc->sc_usbbus, 1);
	EOWRITE4(sc, EHCI_USBCMD, EHCI_CMD_HCRESET);
	int i;
	// The controller clears the reset bit itself when it is ready, and gets about 100 ms to do so.
	for (i = 0; i < 100; i++) {
		usb_delay_ms(&sc->sc_usbbus, 1);
		if (!(EOREAD4(sc, EHCI_USBCMD) & EHCI_CMD_HCRESET))
			break;
	}
	if (i == 100) {
		aprint_error("%s: reset timeout\n", name);
		return IOERROR;
	}
	// Runs after the reset, which would undo register settings made earlier.
	if (sc->sc_init_hook != nullptr)
		sc->sc_init_hook(sc);
	if (sc->sc_flags & EHCIF_ETTF)
		bus_space_write_4(sc->sc_regs_tag, sc->sc_regs_handle, EHCI_MODE,
		    bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle, EHCI_MODE) | 3);

	sc->sc_intr_rotor = 96;
	// Each of the three sizes is a power of two and a multiple of the 128 tree leaves; the slot
	// masks and the filling loop below depend on both.
	switch (EHCI_CMD_FLS(EOREAD4(sc, EHCI_USBCMD))) {
	case 0: sc->sc_framelist_size = 1024; break;
	case 1: sc->sc_framelist_size = 512; break;
	case 2: sc->sc_framelist_size = 256; break;
	default: return IOERROR;
	}
	usb_status err = usb_allocmem(&sc->sc_usbbus, sc->sc_framelist_size * sizeof(uint32_t),
	    USB_MEM_BLOCK, &sc->sc_framelist_dma);
	if (err != NORMAL_COMPLETION)
		return err;
	sc->sc_framelist = (uint32_t *)KERNADDR(&sc->sc_framelist_dma, 0);
	for (uint32_t j = 0; j < sc->sc_framelist_size; j++)
		sc->sc_framelist[j] = EHCI_NULL;
	EOWRITE4(sc, EHCI_PERIODICLISTBASE, (uint32_t)DMAADDR(&sc->sc_framelist_dma, 0));

	sc->sc_frame_itds = (struct ehci_itd_node **)kmem_zalloc(sc->sc_framelist_size *
	    sizeof(struct ehci_itd_node *),
	    KM_NOSLEEP);
	if (sc->sc_frame_itds == nullptr) {
		usb_freemem(&sc->sc_usbbus, &sc->sc_framelist_dma);
		return NOMEM;
	}

	TAILQ_INIT(&sc->sc_active_xfers);
	SIMPLEQ_INIT(&sc->sc_xfer_cache);
	mutex_init(&sc->sc_active_lock, MUTEX_SPIN, IPL_VM);
	sc->sc_usbbus.methods = &ehci_bus_methods;
	// The bus layer needs this size to allocate pipes, since the methods here cast a usb_pipe to
	// the larger ehci_pipe_rec.
	sc->sc_usbbus.pipe_rec_size = sizeof(struct ehci_pipe_rec);
	sc->sc_intr_enable = EHCI_NORMAL_INTRS;

	for (int n = 0; n < EHCI_INTRQHS; n++) {
		struct ehci_qh_node *sqh = ehci_alloc_sqh(sc);
		if (sqh == nullptr) {
			usb_freemem(&sc->sc_usbbus, &sc->sc_framelist_dma);
			return NOMEM;
		}
		sc->sc_intr_qh[n] = sqh;
		if (n == 0) {
			sqh->qh.qh_link = EHCI_NULL;
			sqh->next = nullptr;
		} else {
			// Node n leads to node (n + 1) / 2 - 1: 1 and 2 lead to 0, and leaves 127 and 128 both
			// lead to 63. The parent has the lower index, so it already exists. A walk from a leaf
			// passes one node per level and ends at node 0, which is therefore visited every
			// frame.
			struct ehci_qh_node *up = sc->sc_intr_qh[(n + 1) / 2 - 1];
			sqh->next = up;
			sqh->qh.qh_link = (uint32_t)up->phys | EHCI_LINK_QH;
		}
		ehci_dummy_qh(sqh, EHCI_QH_SPEED_HIGH << 12);
		sqh->slot = n;
		sync_qh(sqh, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	}
	for (uint32_t j = 0; j < sc->sc_framelist_size; j++) {
		const struct ehci_qh_node *leaf =
		    sc->sc_intr_qh[EHCI_MAX_POLLRATE - 1 + (j % EHCI_MAX_POLLRATE)];
		// Leaf 127 + j serves frame revbits[j]. Leaves 127 and 128 get frames 0 and 64, so their
		// shared node 63 comes up every 64 frames at even distance; in plain order it would come
		// up in frames 0 and 1 and then not for 126 frames. The pattern repeats every 128 slots.
		sc->sc_framelist[revbits[j % EHCI_MAX_POLLRATE] +
		    EHCI_MAX_POLLRATE * (j / EHCI_MAX_POLLRATE)] = (uint32_t)leaf->phys | EHCI_LINK_QH;
	}
	usb_syncmem(&sc->sc_framelist_dma, 0, sc->sc_framelist_size * sizeof(uint32_t),
	    BUS_DMASYNC_PREWRITE);

	struct ehci_qh_node *sqh = ehci_alloc_sqh(sc);
	if (sqh == nullptr) {
		usb_freemem(&sc->sc_usbbus, &sc->sc_framelist_dma);
		return NOMEM;
	}
	// The asynchronous list starts as one queue head linked to itself, and ehci_add_qh keeps the
	// ring closed by copying that link. EHCI_QH_HRECL marks the head by which the controller
	// recognises an empty ring. The software next is null, so walks along it come to an end.
	ehci_dummy_qh(sqh, EHCI_QH_SPEED_HIGH << 12 | EHCI_QH_HRECL);
	sqh->qh.qh_link = (uint32_t)sqh->phys | EHCI_LINK_QH;
	sqh->next = nullptr;
	sync_qh(sqh, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	sc->sc_async_qh = sqh;
	EOWRITE4(sc, EHCI_ASYNCLISTADDR, (uint32_t)sqh->phys | EHCI_LINK_QH);

	callout_init(&sc->sc_rescan_callout, 0);
	mutex_init(&sc->sc_doorbell_mutex, MUTEX_DEFAULT, IPL_NONE);

	// The frame-list size bits are carried over, because the list was allocated to match them.
	EOWRITE4(sc, EHCI_USBCMD, (EOREAD4(sc, EHCI_USBCMD) & EHCI_CMD_FLS_M) | EHCI_CMD_ITC_2 |
	    EHCI_CMD_ASE | EHCI_CMD_PSE | EHCI_CMD_RS);
	// Routes the ports to this controller; ehci_disown later gives single ports away.
	EOWRITE4(sc, EHCI_CONFIGFLAG, 1);
	for (i = 0; i < 100; i++) {
		usb_delay_ms(&sc->sc_usbbus, 1);
		// Interrupts are enabled only after the controller has left the halted state, so a failed
		// start leaves them off.
		if (!(EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_HCH)) {
			EOWRITE4(sc, EHCI_USBINTR, sc->sc_intr_enable);
			return NORMAL_COMPLETION;
		}
	}
	aprint_error("%s: run timeout\n", name);
	return IOERROR;
}

// Returns 0 for a null, deactivated or unpowered controller before any register is read. While the
// bus is in polled mode the causes are acknowledged here but not acted on.
int
ehci_intr(void *v)
{
	struct ehci_controller *sc = (struct ehci_controller *)v;
	if (sc == nullptr || sc->sc_deactivated || !device_has_power(sc->sc_device))
		return 0;
	if (sc->sc_usbbus.poll_depth != 0) {
		const uint32_t intrs = EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_INTRS_M;
		if (intrs != 0)
			EOWRITE4(sc, EHCI_USBSTS, intrs);
		return 0;
	}
	return ehci_intr1(sc);
}

// Sets a flag and leaves the registers alone. Transfer starts, aborts, polled waits and the
// interrupt handler test it and stay off the hardware from then on. Other actions are refused.
int
ehci_activate(device_t self, devact_t act)
{
	struct ehci_controller *sc = (struct ehci_controller *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_deactivated = 1;
	return 0;
}

void
ehci_childdet(device_t self, device_t child)
{
	struct ehci_controller *sc = (struct ehci_controller *)device_private(self);
	// The bus device is the controller's only child.
	KASSERT(child == sc->sc_child);
	sc->sc_child = nullptr;
}

// The child bus goes first: if it refuses, its error is returned with the controller still fully
// set up. The callout is stopped and 300 ms pass before the locks are destroyed. Clearing the
// configure flag at the end routes the ports back to the companions.
int
ehci_detach(struct ehci_controller *sc, int flags)
{
	if (sc->sc_child != nullptr) {
		int rv = config_detach(sc->sc_child, flags);
		if (rv != 0)
			return rv;
	}
	callout_stop(&sc->sc_rescan_callout);
	usb_delay_ms(&sc->sc_usbbus, 300);
	mutex_destroy(&sc->sc_doorbell_mutex);
	mutex_destroy(&sc->sc_active_lock);
	EOWRITE4(sc, EHCI_CONFIGFLAG, 0);
	return 0;
}

// Suspends the ports, then stops the schedules, then the controller itself, allowing about 100 ms
// for each of the two stops. A stop that takes longer is reported, but the result is true all the
// same. With poll_depth raised, ehci_intr does not act on interrupts meanwhile.
bool
ehci_suspend(device_t dv, const pmf_qual_t *)
{
	struct ehci_controller *sc = (struct ehci_controller *)device_private(dv);
	int s = splvm();
	sc->sc_usbbus.poll_depth++;
	for (int i = 1; i <= sc->sc_port_count; i++) {
		const uint32_t v = EOREAD4(sc, EHCI_PORTSC(i)) & ~EHCI_PS_CLEAR;
		// Skips ports that are disabled or owned by a companion.
		if ((v & (EHCI_PS_PO | EHCI_PS_PE)) == EHCI_PS_PE)
			EOWRITE4(sc, EHCI_PORTSC(i), v | EHCI_PS_SUSP);
	}
	// Saved while the schedule and run bits are still set, because ehci_resume writes this value
	// back to start everything again.
	sc->sc_saved_cmd = EOREAD4(sc, EHCI_USBCMD);
	uint32_t cmd = sc->sc_saved_cmd & ~(EHCI_CMD_ASE | EHCI_CMD_PSE);
	EOWRITE4(sc, EHCI_USBCMD, cmd);
	int i;
	for (i = 0; i < 100; i++) {
		if (!(EOREAD4(sc, EHCI_USBSTS) & (EHCI_STS_ASS | EHCI_STS_PSS)))
			break;
		usb_delay_ms(&sc->sc_usbbus, 1);
	}
	if (i == 100)
		printf("%s: reset timeout\n", device_xname(dv));
	cmd &= ~EHCI_CMD_RS;
	EOWRITE4(sc, EHCI_USBCMD, cmd);
	for (i = 0; i < 100; i++) {
		if (EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_HCH)
			break;
		usb_delay_ms(&sc->sc_usbbus, 1);
	}
	if (i == 100)
		printf("%s: config timeout\n", device_xname(dv));
	sc->sc_usbbus.poll_depth--;
	splx(s);
	return true;
}

// The frame list and the queue heads are still in memory, so it is enough to write their
// addresses, the interrupt mask and the command again. The addresses go in before the command,
// since that write sets the controller running.
bool
ehci_resume(device_t dv, const pmf_qual_t *)
{
	struct ehci_controller *sc = (struct ehci_controller *)device_private(dv);
	EOWRITE4(sc, EHCI_CTRLDSSEGMENT, 0);
	EOWRITE4(sc, EHCI_PERIODICLISTBASE, (uint32_t)DMAADDR(&sc->sc_framelist_dma, 0));
	EOWRITE4(sc, EHCI_ASYNCLISTADDR, (uint32_t)sc->sc_async_qh->phys | EHCI_LINK_QH);
	// Port changes stay masked until the ports have been woken, so that the root hub does not
	// report the wake-up itself as a change.
	EOWRITE4(sc, EHCI_USBINTR, sc->sc_intr_enable & ~EHCI_STS_PCD);
	EOWRITE4(sc, EHCI_USBCMD, sc->sc_saved_cmd);
	int hcr = 0;
	for (int i = 1; i <= sc->sc_port_count; i++) {
		const uint32_t v = EOREAD4(sc, EHCI_PORTSC(i)) & ~EHCI_PS_CLEAR;
		// Only ports still suspended and not owned by a companion are woken. Resume is started on
		// all of them first, so they share a single 50 ms wait, which is left out if there were
		// none.
		if ((v & (EHCI_PS_PO | EHCI_PS_SUSP)) == EHCI_PS_SUSP) {
			EOWRITE4(sc, EHCI_PORTSC(i), v | EHCI_PS_FPR);
			hcr = 1;
		}
	}
	if (hcr) {
		usb_delay_ms(&sc->sc_usbbus, 50);
		for (int i = 1; i <= sc->sc_port_count; i++) {
			const uint32_t v = EOREAD4(sc, EHCI_PORTSC(i)) & ~EHCI_PS_CLEAR;
			if ((v & (EHCI_PS_PO | EHCI_PS_SUSP)) == EHCI_PS_SUSP)
				EOWRITE4(sc, EHCI_PORTSC(i), v & ~EHCI_PS_FPR);
		}
	}
	EOWRITE4(sc, EHCI_USBCMD, sc->sc_saved_cmd);
	EOWRITE4(sc, EHCI_USBINTR, sc->sc_intr_enable);
	int i;
	for (i = 0; i < 100; i++) {
		if (!(EOREAD4(sc, EHCI_USBSTS) & EHCI_STS_HCH))
			break;
		usb_delay_ms(&sc->sc_usbbus, 1);
	}
	if (i == 100)
		printf("%s: config timeout\n", device_xname(dv));
	return true;
}

// Stops the controller and then requests a reset, without waiting for either to finish.
bool
ehci_shutdown(device_t dv, int)
{
	struct ehci_controller *sc = (struct ehci_controller *)device_private(dv);
	EOWRITE4(sc, EHCI_USBCMD, 0);
	EOWRITE4(sc, EHCI_USBCMD, EHCI_CMD_HCRESET);
	return true;
}
