// The DesignWare OTG core as a USB host in slave mode: core set-up and
// FIFO sizing, the interrupt dispatch, the emulated root hub with its one
// port, the bus and pipe methods, and the life of a transfer; the packet
// engine that drives the host channels one packet at a time, splits for
// full- and low-speed devices behind a high-speed hub, NAK retries paced
// by the 10 ms timer.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/dwc_otgreg.h"
#include "dev/usb/dwc_otgvar.h"

namespace {

// Runs USB transfers on the core's host channels, the CPU moving every packet. A transfer becomes
// a chain of stages built by dwc_otg_build_chain; dwc_otg_xfer_do_fifo calls the current stage's
// handler until it reports busy, and dwc_otg_interrupt_poll calls it again on interrupts and timer
// ticks. chain_done moves a finished transfer to sc_complete, from which dwc_otg_softintr
// completes it outside the lock. sc_intr_lock guards the channels, both queues and the held
// receive status. Requests to the root hub use no channel: dwc_otg_root_answer replies to them
// from the port flags and registers.
constexpr int PZERO_PRI = 22;

uint32_t
DREAD4(struct dwc_otg_controller *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

void
DWRITE4(struct dwc_otg_controller *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, r, v);
}

struct dwc_otg_controller *
bus_sc(struct usb_bus *bus)
{
	return (struct dwc_otg_controller *)bus->hc_softc;
}

// Relies on xfer being the first member of the transfer record: dwc_otg_allocx hands out
// &dx->xfer, and this turns it back with a plain cast.
struct dwc_otg_transfer *
dxfer(struct usb_xfer *xfer)
{
	return (struct dwc_otg_transfer *)xfer;
}

struct dwc_otg_controller *
stage_sc(struct dwc_otg_stage *td)
{
	return bus_sc(td->xfer->xfer.pipe->device->bus);
}

// Root hub templates.
const uint8_t dwc_otg_devd[18] = {
	0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
	0x01, 0x02, 0x00, 0x01,
};
const uint8_t dwc_otg_confd[25] = {
	0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0x40, 0x00,
	0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
	0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0xff,
};
const uint8_t dwc_otg_hubd[9] = {9, UDESC_HUB, 1, 0x0a, 0x00, 50, 0, 0, 0};

void
dotg_lock(struct dwc_otg_controller *sc)
{
	mutex_enter(&sc->sc_intr_lock);
}

void
dotg_unlock(struct dwc_otg_controller *sc)
{
	// The completion pass a finished chain asked for runs now: a polling
	// bus runs it in place, and it takes the lock itself.
	const bool soft = sc->sc_soft_wanted != 0;
	sc->sc_soft_wanted = 0;
	mutex_exit(&sc->sc_intr_lock);
	if (soft)
		usb_schedsoftintr(&sc->sc_bus);
}

// Must be called without sc_intr_lock, since completing a transfer can start the next one, or the
// same one again on a repeating pipe, and starting takes that lock. The length is cut first so
// that no caller sees more bytes than it asked for.
void
dotg_complete(struct usb_xfer *xfer)
{
	if (xfer->actlen > xfer->length)
		xfer->actlen = xfer->length;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
}

// --- Host channels.

void
chan_clear_int(struct dwc_otg_controller *sc, int ch)
{
	// Writing back the bits just read acknowledges them, and the software copy goes with them.
	// Without this the next packet on the channel would be judged by the last one's handshake.
	const uint32_t v = DREAD4(sc, DOTG_HCINT(ch));
	DWRITE4(sc, DOTG_HCINT(ch), v);
	sc->sc_chan[ch].hcint = 0;
}

// Asks for an interrupt at each start of frame. It is what counts down sof_wait on closing
// channels and what brings stages waiting for another microframe back to their handler;
// dwc_otg_interrupt masks it again when no channel is waiting.
void
enable_sof(struct dwc_otg_controller *sc)
{
	if (sc->sc_irq_mask & GINT_SOF)
		return;
	sc->sc_irq_mask |= GINT_SOF;
	DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
}

void
dwc_otg_host_channel_disable(struct dwc_otg_controller *sc, int ch)
{
	// A nonzero count means the channel is already closing, and starting over would only lengthen
	// the wait.
	if (sc->sc_chan[ch].sof_wait != 0)
		return;
	const uint32_t v = DREAD4(sc, DOTG_HCCHAR(ch));
	if (v & (HCCHAR_CHENA | HCCHAR_CHDIS)) {
		// The halt is not immediate, so a channel that was enabled is kept out of use for two
		// start-of-frame interrupts. One that was idle keeps sof_wait at 0 and can be taken again
		// at once.
		DWRITE4(sc, DOTG_HCCHAR(ch), HCCHAR_CHENA | HCCHAR_CHDIS);
		sc->sc_chan[ch].sof_wait = 2;
		enable_sof(sc);
	}
}

// A held receive status of a channel that gives it up is dropped.
void
drop_rx_status(struct dwc_otg_controller *sc)
{
	// dwc_otg_interrupt_poll masks the receive interrupt while a status is held, so whoever drops
	// the status has to unmask it here. Otherwise no further packet would be announced.
	sc->sc_last_rx_status = 0;
	if (!(sc->sc_irq_mask & GINT_RXFLVL)) {
		sc->sc_irq_mask |= GINT_RXFLVL;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
	}
}

bool
held_for(const struct dwc_otg_controller *sc, int ch)
{
	return sc->sc_last_rx_status != 0 &&
	    (int)(sc->sc_last_rx_status & GRXSTS_CHNUM) == ch;
}

} // namespace

// Endpoint 0 may use only channel 0, and the other endpoints share channels 1 and up; with 8
// channels those are 1 to 7. A stage that already has a channel keeps it. On false the stage stays
// busy and asks again at the next poll.
bool
dwc_otg_host_channel_alloc(struct dwc_otg_controller *sc, struct dwc_otg_stage *td)
{
	if (td->channel != DOTG_NO_CHANNEL)
		return true;
	const int lo = td->ep_no == 0 ? 0 : 1;
	const int hi = td->ep_no == 0 ? 1 : sc->sc_host_ch_max;
	for (int x = lo; x < hi; x++) {
		struct dwc_otg_channel_state *c = &sc->sc_chan[x];
		if (c->allocated || c->sof_wait != 0)
			continue;
		c->allocated = 1;
		chan_clear_int(sc, x);
		// The bit tells dwc_otg_interrupt_poll that received data for this channel has an owner;
		// data for a channel without it is thrown away.
		sc->sc_active_rx_ep |= (uint16_t)(1u << x);
		td->channel = (uint8_t)x;
		return true;
	}
	return false;
}

namespace {

bool
dwc_otg_host_channel_wait(struct dwc_otg_controller *sc, struct dwc_otg_stage *td)
{
	const int x = td->channel;
	// After a handshake the channel may still be closing. If it is idle it is cleared for the next
	// packet; if not, the stage moves to a free channel so that it need not sit out the two
	// frames. On false nothing is cleared, so the handshake is still there at the next poll.
	if (sc->sc_chan[x].sof_wait == 0) {
		chan_clear_int(sc, x);
		return true;
	}
	// Channel 0 has no substitute, because endpoint 0 is bound to it.
	if (x == 0)
		return false;
	for (int y = 1; y < sc->sc_host_ch_max; y++) {
		struct dwc_otg_channel_state *c = &sc->sc_chan[y];
		if (y == x || c->allocated || c->sof_wait != 0)
			continue;
		c->allocated = 1;
		c->suspended = sc->sc_chan[x].suspended;
		// The old channel is given up but its sof_wait goes on counting, which keeps others from
		// taking it before it has halted.
		sc->sc_chan[x].allocated = 0;
		sc->sc_chan[x].suspended = 0;
		chan_clear_int(sc, y);
		if (held_for(sc, x))
			drop_rx_status(sc);
		sc->sc_active_rx_ep &= (uint16_t)~(1u << x);
		sc->sc_active_rx_ep |= (uint16_t)(1u << y);
		td->channel = (uint8_t)y;
		return true;
	}
	return false;
}

} // namespace

// May be called twice for one stage, or for one that never had a channel: the second call finds
// DOTG_NO_CHANNEL and returns. The stage loses its channel number first, then the channel is
// halted and any packet held for it is dropped.
void
dwc_otg_host_channel_free(struct dwc_otg_controller *sc, struct dwc_otg_stage *td)
{
	const int x = td->channel;
	if (x == DOTG_NO_CHANNEL)
		return;
	td->channel = DOTG_NO_CHANNEL;
	dwc_otg_host_channel_disable(sc, x);
	sc->sc_chan[x].allocated = 0;
	sc->sc_chan[x].suspended = 0;
	if (held_for(sc, x))
		drop_rx_status(sc);
	sc->sc_active_rx_ep &= (uint16_t)~(1u << x);
}

namespace {

// True while the stage may not send yet.
bool
dwc_otg_host_rate_check(struct dwc_otg_controller *sc, struct dwc_otg_stage *td)
{
	if (sc->sc_chan[td->channel].suspended)
		return true;
	const int type = (int)(td->hcchar >> 18 & 3);
	if (type == UE_INTERRUPT) {
		// The difference is taken modulo 256 and its top bit read as a sign. With due at 5 and the
		// timer at 3 it is 0xfe, so the stage waits; at 5 it is 0 and the stage may go. This holds
		// across the wrap of the counter because intervals are at most 127 ticks.
		if ((uint8_t)(sc->sc_tmr_val - td->due) & 0x80)
			return true;
		td->due = (uint8_t)(sc->sc_tmr_val + td->interval);
	} else if (type == UE_CONTROL || type == UE_BULK) {
		// Set when the device did not take or give the last packet, and cleared by the next 10 ms
		// tick, so a busy device is asked about a hundred times a second and not in a tight loop.
		if (td->flags2 & DSTAGE2_NAK_BACKOFF)
			return true;
	}
	// Applied at the first permitted send, after dwc_otg_xfer_do_fifo has copied the previous
	// stage's toggle in, which is why the flag can override it. It works once.
	if (td->flags & DSTAGE_SET_TOGGLE) {
		td->flags &= (uint8_t)~DSTAGE_SET_TOGGLE;
		td->flags |= DSTAGE_TOGGLE;
	}
	return false;
}

// The low three bits of the frame number give the microframe, 0 to 7, on a high-speed port; the
// split rules below are written in terms of it.
uint32_t
uframe(struct dwc_otg_controller *sc)
{
	return DREAD4(sc, DOTG_HFNUM) & 7;
}

uint32_t
pid_of(const struct dwc_otg_stage *td)
{
	return (td->flags & DSTAGE_TOGGLE) ? (uint32_t)HCTSIZ_DATA1 : 0u;
}

void
arm(struct dwc_otg_controller *sc, struct dwc_otg_stage *td, uint32_t tsiz, bool in)
{
	const int ch = td->channel;
	DWRITE4(sc, DOTG_HCTSIZ(ch), tsiz);
	DWRITE4(sc, DOTG_HCSPLT(ch), td->hcsplt);
	// Written last, because hcchar carries the enable bit and the channel starts on this write
	// with whatever size and split settings it finds. The direction comes from the caller, not
	// from hcchar, since a control transfer changes direction between stages.
	DWRITE4(sc, DOTG_HCCHAR(ch), in ? td->hcchar | HCCHAR_EPDIR_IN :
	    td->hcchar & ~(uint32_t)HCCHAR_EPDIR_IN);
}

void
fifo_write(struct dwc_otg_controller *sc, int ch, const uint32_t *w, uint32_t words)
{
	for (uint32_t i = 0; i < words; i++)
		DWRITE4(sc, DOTG_DFIFO(ch), w[i]);
	bus_space_barrier(sc->sc_iot, sc->sc_ioh, DOTG_DFIFO(ch), words * 4,
	    BUS_SPACE_BARRIER_WRITE);
}

// The step every handler starts with: 1 busy, 2 the stage is complete,
// 0 go on with *hcint.
int
common_step(struct dwc_otg_controller *sc, struct dwc_otg_stage *td, uint32_t *hcint)
{
	if (!dwc_otg_host_channel_alloc(sc, td))
		return 1;
	const uint32_t v = sc->sc_chan[td->channel].hcint;
	*hcint = v;
	// Errors and stalls count only when no retry or success bit came with them.
	if (!(v & (HCINT_RETRY | HCINT_SUCCESS))) {
		if (v & HCINT_STALL) {
			td->flags |= DSTAGE_ERROR | DSTAGE_STALLED;
			return 2;
		}
		if (v & HCINT_ERRORS) {
			td->error_count++;
			// A split gives up at its first error; other stages are tried again until the count
			// reaches 3. A handshake without an error bit puts the count back to 0 below.
			if (td->hcsplt != 0 || td->error_count >= 3) {
				td->flags |= DSTAGE_ERROR;
				return 2;
			}
		}
	}
	if (v & (HCINT_RETRY | HCINT_ERRORS | HCINT_SUCCESS)) {
		// Each handshake ends the channel's use for this packet, so the halt starts here, and the
		// handlers call dwc_otg_host_channel_wait before they send the next one.
		dwc_otg_host_channel_disable(sc, td->channel);
		if (!(v & HCINT_ERRORS))
			td->error_count = 0;
	}
	return 0;
}

// What a handshake asks of a waiting stage, its channel ready again:
// HS_RETRY send again after the back-off, HS_OK go on; HS_WAIT nothing
// yet, or no channel to go on with.
enum { HS_WAIT, HS_RETRY, HS_OK };

// Retry and error bits win over the ok bits, so a packet that reports both is sent again. The ok
// argument differs by step: a start split or a plain packet accepts any success bit, a complete
// split only the ACK.
int
handshake(struct dwc_otg_controller *sc, struct dwc_otg_stage *td, uint32_t hcint, uint32_t ok)
{
	if (hcint & (HCINT_RETRY | HCINT_ERRORS)) {
		if (!dwc_otg_host_channel_wait(sc, td))
			return HS_WAIT;
		td->flags2 |= DSTAGE2_NAK_BACKOFF;
		return HS_RETRY;
	}
	if (hcint & ok)
		return dwc_otg_host_channel_wait(sc, td) ? HS_OK : HS_WAIT;
	return HS_WAIT;
}

void
setup_send(struct dwc_otg_controller *sc, struct dwc_otg_stage *td)
{
	td->hcsplt &= ~(uint32_t)HCSPLT_COMPSPLT;
	arm(sc, td, HCTSIZ_SETUP | HCTSIZ_ONEPKT | 8, false);
	// The request is copied into words of its own because the FIFO takes 32 bits at a time and the
	// buffer need not be aligned for that.
	uint32_t w[2];
	memcpy(w, td->buffer, 8);
	fifo_write(sc, td->channel, w, 2);
	td->in_flight = 8;
}

void
send_csplit(struct dwc_otg_controller *sc, struct dwc_otg_stage *td, uint32_t pid)
{
	td->hcsplt |= HCSPLT_COMPSPLT;
	td->state = DSTATE_WAIT_CSPLIT;
	arm(sc, td, pid, false);
}

int
dwc_otg_host_setup_tx(struct dwc_otg_stage *td)
{
	struct dwc_otg_controller *sc = stage_sc(td);
	uint32_t hcint = 0;
	const int r = common_step(sc, td, &hcint);
	if (r == 1)
		return 1;
	if (r == 2)
		return 0;
	switch (td->state) {
	case DSTATE_START:
		// A setup packet is always 8 bytes, so any other length fails the stage before it touches
		// the bus.
		if (td->remainder != 8) {
			td->flags |= DSTAGE_ERROR;
			return 0;
		}
		goto send;
	case DSTATE_WAIT_ACK:
		switch (handshake(sc, td, hcint, HCINT_SUCCESS)) {
		case HS_RETRY: goto send;
		case HS_OK: goto advance;
		default: return 1;
		}
	case DSTATE_WAIT_SSPLIT:
		switch (handshake(sc, td, hcint, HCINT_SUCCESS)) {
		case HS_RETRY: goto send;
		case HS_OK: send_csplit(sc, td, HCTSIZ_SETUP); return 1;
		default: return 1;
		}
	case DSTATE_WAIT_CSPLIT:
		// NYET means that the hub has not finished with the device yet. The complete split is
		// repeated without a new start split; if the channel is still closing, the latched bit
		// brings the stage back here at the next poll.
		if (hcint & HCINT_NYET) {
			if (dwc_otg_host_channel_wait(sc, td))
				send_csplit(sc, td, HCTSIZ_SETUP);
			return 1;
		}
		switch (handshake(sc, td, hcint, HCINT_ACK)) {
		case HS_RETRY: goto send;
		case HS_OK: goto advance;
		default: return 1;
		}
	case DSTATE_SYNC:
		goto send;
	default:
		return 1;
	}
send:
	if (td->hcsplt != 0) {
		// A split setup goes out only in microframe 0, which leaves the rest of the frame for its
		// complete split. In any other microframe the stage gives its channel back and waits for
		// start-of-frame interrupts.
		if (uframe(sc) != 0) {
			enable_sof(sc);
			td->state = DSTATE_SYNC;
			dwc_otg_host_channel_free(sc, td);
			return 1;
		}
		td->state = DSTATE_WAIT_SSPLIT;
	} else {
		td->state = DSTATE_WAIT_ACK;
	}
	setup_send(sc, td);
	return 1;
advance:
	td->offset += 8;
	td->remainder -= 8;
	// The stage after a setup packet starts with DATA1; dwc_otg_xfer_do_fifo copies this flag into
	// it.
	td->flags |= DSTAGE_TOGGLE;
	return 0;
}

int
dwc_otg_host_data_tx(struct dwc_otg_stage *td)
{
	struct dwc_otg_controller *sc = stage_sc(td);
	uint32_t hcint = 0;
	const int r = common_step(sc, td, &hcint);
	if (r == 1)
		return 1;
	if (r == 2)
		return 0;
	switch (td->state) {
	case DSTATE_START:
	case DSTATE_SEND:
		goto send;
	case DSTATE_SYNC:
		// Skips the rate check, which this packet has already passed. For an interrupt endpoint
		// the check also moved the due time on, and asking again would put the packet off by a
		// whole interval.
		goto send_now;
	case DSTATE_SEND_CSPLIT:
		goto csplit;
	case DSTATE_WAIT_ACK:
	case DSTATE_WAIT_CSPLIT:
		if (td->state == DSTATE_WAIT_CSPLIT && (hcint & HCINT_NYET)) {
			if (!dwc_otg_host_channel_wait(sc, td))
				return 1;
			goto csplit;
		}
		switch (handshake(sc, td, hcint, td->state == DSTATE_WAIT_ACK ?
		    (uint32_t)HCINT_SUCCESS : (uint32_t)HCINT_ACK)) {
		case HS_RETRY:
			goto send;
		case HS_OK:
			// Progress is booked only now that the packet was taken, so a retry sends the same
			// bytes with the same toggle.
			td->offset += td->in_flight;
			td->actual += td->in_flight;
			td->remainder -= td->in_flight;
			td->flags ^= DSTAGE_TOGGLE;
			// Without XFER_FORCE_SHORT the flag is set from the start and the stage ends with its
			// last byte. With it, 128 bytes at 64 per packet go out as 64, 64 and an empty packet,
			// and the flag is set when that empty one is built.
			if (td->remainder == 0 && (td->flags & DSTAGE_SHORT_END))
				return 0;
			goto send;
		default:
			return 1;
		}
	case DSTATE_WAIT_SSPLIT:
		switch (handshake(sc, td, hcint, HCINT_SUCCESS)) {
		case HS_RETRY: goto send;
		case HS_OK: goto csplit;
		default: return 1;
		}
	default:
		return 1;
	}
send:
	if (dwc_otg_host_rate_check(sc, td)) {
		// The stage keeps its place but not its channel, so endpoints that can move use the
		// channel while this one backs off.
		td->state = DSTATE_SEND;
		dwc_otg_host_channel_free(sc, td);
		return 1;
	}
send_now: {
	if (td->hcsplt != 0) {
		const uint32_t uf = uframe(sc);
		// No start split goes out in microframes 0 and 7; the stage waits in DSTATE_SYNC for a
		// microframe from 1 to 6.
		if (uf == 0 || uf == 7) {
			enable_sof(sc);
			td->state = DSTATE_SYNC;
			dwc_otg_host_channel_free(sc, td);
			return 1;
		}
		td->hcsplt &= ~(uint32_t)HCSPLT_COMPSPLT;
		td->state = DSTATE_WAIT_SSPLIT;
	} else {
		td->state = DSTATE_WAIT_ACK;
	}
	uint32_t count = td->max_packet;
	if (td->remainder < count) {
		count = td->remainder;
		td->flags |= DSTAGE_SHORT_END;
	}
	arm(sc, td, count | HCTSIZ_ONEPKT | pid_of(td), false);
	if (count > 0) {
		// The last word is cleared before the copy so that its unused bytes go out as zero: 5
		// bytes fill two words, and word 1 is cleared first. The bounce buffer also spares the
		// FIFO loop any unaligned source.
		sc->sc_tx_bounce[(count - 1) / 4] = 0;
		memcpy(sc->sc_tx_bounce, td->buffer + td->offset, count);
		fifo_write(sc, td->channel, sc->sc_tx_bounce, (count + 3) / 4);
	}
	td->in_flight = count;
	return 1;
}
csplit:
	// Start splits never leave in microframe 0, so finding it here means the frame of the start
	// split is over, and the packet begins again with a new one.
	if (uframe(sc) == 0)
		goto send;
	send_csplit(sc, td, pid_of(td));
	return 1;
}

int
dwc_otg_host_data_rx(struct dwc_otg_stage *td)
{
	struct dwc_otg_controller *sc = stage_sc(td);
	uint32_t hcint = 0;
	const int r = common_step(sc, td, &hcint);
	if (r == 1)
		return 1;
	if (r == 2)
		return 0;
	const int ch = td->channel;
	bool got = false;
	const uint32_t st = sc->sc_last_rx_status;
	const uint32_t pkt = st >> 17 & 0xf;
	// One packet is held for all channels, so the stage takes it only if the status names its own
	// channel. HCINT_SOFTWARE_ONLY marks a handshake whose data was already taken and keeps it
	// from being counted twice.
	if (held_for(sc, ch) && (pkt == GRXSTS_PKTSTS_IN || pkt == GRXSTS_PKTSTS_DEV) &&
	    !(sc->sc_chan[ch].hcint & HCINT_SOFTWARE_ONLY)) {
		td->flags ^= DSTAGE_TOGGLE;
		// Bits 4 to 14 of the status are the byte count. A count below the packet size ends the
		// stage even with room left in the buffer; an empty packet is such a case too.
		const uint32_t count = st >> 4 & 0x7ff;
		if (count != td->max_packet) {
			// Past the packet or past the bounce buffer the poll read:
			// what came is not the device's answer.
			if (count > td->max_packet || count > DOTG_RX_BOUNCE) {
				td->flags |= DSTAGE_ERROR;
				drop_rx_status(sc);
				return 0;
			}
			td->flags |= DSTAGE_SHORT_END;
			td->flags2 |= DSTAGE2_GOT_SHORT;
		}
		// More data than the buffer has left fails the stage before anything is copied. The held
		// status is dropped on this path as well, or reception would stay masked.
		if (count > td->remainder) {
			td->flags |= DSTAGE_ERROR;
			drop_rx_status(sc);
			return 0;
		}
		if (count != 0)
			memcpy(td->buffer + td->offset, sc->sc_rx_bounce, count);
		td->offset += count;
		td->actual += count;
		td->remainder -= count;
		sc->sc_chan[ch].hcint |= HCINT_SOFTWARE_ONLY | HCINT_ACK;
		hcint = sc->sc_chan[ch].hcint;
		drop_rx_status(sc);
		got = true;
	}
	switch (td->state) {
	case DSTATE_START:
		goto receive;
	case DSTATE_WAIT_ACK:
		if (hcint & (HCINT_RETRY | HCINT_ERRORS)) {
			if (!dwc_otg_host_channel_wait(sc, td))
				return 1;
			td->flags2 |= DSTAGE2_NAK_BACKOFF;
			goto receive;
		}
		if (got) {
			if (!(hcint & HCINT_SUCCESS) || !dwc_otg_host_channel_wait(sc, td))
				return 1;
			// A short packet ends the stage, and so does a full buffer when the caller did not ask
			// for a closing short packet. With XFER_FORCE_SHORT the stage goes on after an exact
			// multiple until the empty packet arrives.
			if ((td->flags & DSTAGE_SHORT_END) &&
			    (td->remainder == 0 || (td->flags2 & DSTAGE2_GOT_SHORT)))
				return 0;
			goto receive;
		}
		if (td->hcsplt != 0 && (hcint & HCINT_NYET)) {
			if (!dwc_otg_host_channel_wait(sc, td))
				return 1;
			goto csplit;
		}
		return 1;
	case DSTATE_WAIT_SSPLIT:
		switch (handshake(sc, td, hcint, HCINT_SUCCESS)) {
		case HS_RETRY: goto ssplit;
		case HS_OK: goto after_ssplit;
		default: return 1;
		}
	// Two waits share this state. A stage without splits was held back by the rate check and asks
	// again from the start; a split stage has its start split accepted and is waiting for the
	// microframe to change.
	case DSTATE_RX_WAIT:
		if (td->hcsplt != 0)
			goto after_ssplit;
		goto receive;
	case DSTATE_SSPLIT_WAIT:
		goto ssplit;
	case DSTATE_SYNC:
		// The rate check was passed before the wait for this microframe and must not be repeated.
		goto ssplit_now;
	default:
		return 1;
	}
receive:
	if (td->hcsplt != 0)
		goto ssplit;
	if (dwc_otg_host_rate_check(sc, td)) {
		td->state = DSTATE_RX_WAIT;
		dwc_otg_host_channel_free(sc, td);
		return 1;
	}
	td->state = DSTATE_WAIT_ACK;
	arm(sc, td, td->max_packet | HCTSIZ_ONEPKT | pid_of(td), true);
	return 1;
ssplit:
	if (dwc_otg_host_rate_check(sc, td)) {
		td->state = DSTATE_SSPLIT_WAIT;
		dwc_otg_host_channel_free(sc, td);
		return 1;
	}
ssplit_now: {
	const uint32_t uf = uframe(sc);
	td->uframe = (uint8_t)uf;
	const int type = (int)(td->hcchar >> 18 & 3);
	// An interrupt split starts only in microframe 0. Control and bulk splits may start in 0 to 5,
	// since after 6 or 7 too little of the frame is left to fetch the answer.
	if ((type == UE_INTERRUPT && uf != 0) ||
	    ((type == UE_CONTROL || type == UE_BULK) && (uf == 6 || uf == 7))) {
		enable_sof(sc);
		td->state = DSTATE_SYNC;
		dwc_otg_host_channel_free(sc, td);
		return 1;
	}
	td->hcsplt &= ~(uint32_t)HCSPLT_COMPSPLT;
	td->state = DSTATE_WAIT_SSPLIT;
	arm(sc, td, pid_of(td), true);
	return 1;
}
after_ssplit: {
	const uint32_t uf = uframe(sc);
	// The complete split has to be in a later microframe than the start split. If that went out in
	// 3 and it is still 3, the stage waits for the next start of frame; in 4 it goes on, and in 0
	// the frame has ended and the split starts again.
	if (uf == td->uframe) {
		td->state = DSTATE_RX_WAIT;
		dwc_otg_host_channel_free(sc, td);
		enable_sof(sc);
		return 1;
	}
	if (uf == 0)
		goto ssplit;
	td->uframe = (uint8_t)uf;
}
csplit:
	td->hcsplt |= HCSPLT_COMPSPLT;
	td->state = DSTATE_WAIT_ACK;
	arm(sc, td, td->max_packet | HCTSIZ_ONEPKT | pid_of(td), true);
	return 1;
}

// --- Chains.

void
free_stages(struct dwc_otg_controller *sc, struct dwc_otg_transfer *dx)
{
	// The pool list owns every stage of a transfer, used or not, and first, last and cur only
	// point into it. They are therefore cleared together, and a transfer without stages passes
	// through unharmed.
	struct dwc_otg_stage *td = dx->pool;
	while (td != nullptr) {
		struct dwc_otg_stage *n = td->next;
		pool_cache_put(sc->sc_tdpool, td);
		td = n;
	}
	dx->pool = dx->first = dx->last = dx->cur = nullptr;
}

// Finishes a chain: status, length, toggle, the completion queue.
void
chain_done(struct dwc_otg_controller *sc, struct dwc_otg_transfer *dx)
{
	struct usb_xfer *xfer = &dx->xfer;
	usb_status status = NORMAL_COMPLETION;
	struct dwc_otg_stage *td = dx->first;
	for (;; td = td->next) {
		// Each stage adds its own bytes, so actlen must be 0 when the chain starts. The endpoint
		// ends up with the toggle of the last stage visited, which is what the next transfer on
		// the pipe begins with.
		xfer->actlen += td->actual;
		xfer->pipe->endpoint->toggle = (td->flags & DSTAGE_TOGGLE) ? 1 : 0;
		if (td->flags & DSTAGE_ERROR) {
			status = (td->flags & DSTAGE_STALLED) ? STALLED : IOERROR;
			break;
		}
		if (td->remainder != 0 || td == dx->last)
			break;
	}
	dwc_otg_host_channel_free(sc, td);
	// The stage where the walk stopped and the current one are usually the same; the second call
	// then does nothing.
	dwc_otg_host_channel_free(sc, dx->cur);
	xfer->status = status;
	// A chain that finishes on its very first run, inside dwc_otg_start_standard_chain, was never
	// put on the active queue and must not be removed from it.
	if (dx->on_queue == 1)
		TAILQ_REMOVE(&sc->sc_active, dx, link);
	callout_stop(&xfer->timeout_callout);
	dx->state = DXFER_COMPLETING;
	dx->on_queue = 2;
	TAILQ_INSERT_TAIL(&sc->sc_complete, dx, link);
	// Only a request: dotg_unlock sees it after releasing the lock and schedules the completion
	// pass.
	sc->sc_soft_wanted = 1;
}

// 1 while the transfer still runs.
int
dwc_otg_xfer_do_fifo(struct dwc_otg_controller *sc, struct dwc_otg_transfer *dx)
{
	struct dwc_otg_stage *td = dx->cur;
	for (;;) {
		if (td->handler(td))
			return 1;
		if (td == dx->last || (td->flags & DSTAGE_ERROR) || td->remainder != 0)
			break;
		struct dwc_otg_stage *n = td->next;
		// The next stage inherits the channel, so a control transfer does not have to compete for
		// channel 0 between its stages. Toggle and due time go along; the other flags of the new
		// stage stay its own.
		n->channel = td->channel;
		td->channel = DOTG_NO_CHANNEL;
		n->flags = (uint8_t)((n->flags & ~DSTAGE_TOGGLE) | (td->flags & DSTAGE_TOGGLE));
		n->interval = td->interval;
		n->due = td->due;
		dx->cur = n;
		td = n;
	}
	chain_done(sc, dx);
	return 0;
}

bool
root_port_high(const struct dwc_otg_controller *sc)
{
	return (sc->sc_line_flags & DLINE_HIGH) != 0;
}

void
dwc_otg_setup_standard_chain(struct dwc_otg_transfer *dx)
{
	struct usb_xfer *xfer = &dx->xfer;
	struct usb_pipe *pipe = xfer->pipe;
	struct usb_device *dev = pipe->device;
	struct dwc_otg_controller *sc = bus_sc(dev->bus);
	const struct usb_endpoint_descriptor *ed = pipe->endpoint->desc;
	const int type = ed->bmAttributes & UE_XFERTYPE;
	// Packet size in bits 0 to 10, endpoint from 11, type from 18, address from 22. Address 3,
	// bulk endpoint 2 and 64 bytes give 0x00c81040, before the enable, direction and speed bits
	// are added.
	uint32_t hcchar = (UGETW(ed->wMaxPacketSize) & 0x7ffu) |
	    (uint32_t)(ed->bEndpointAddress & 0xf) << 11 | (uint32_t)type << 18 |
	    (uint32_t)(dev->address & 0x7f) << 22 | HCCHAR_CHENA;
	if (type == UE_CONTROL ? (xfer->request.bmRequestType & UT_READ) != 0 :
	    (ed->bEndpointAddress & UE_DIR_IN) != 0)
		hcchar |= HCCHAR_EPDIR_IN;
	uint32_t split = 0;
	if (dev->speed == USB_SPEED_HIGH) {
		if (type == UE_INTERRUPT)
			hcchar |= HCCHAR_MC1;
	} else {
		if (dev->speed == USB_SPEED_LOW)
			hcchar |= HCCHAR_LSPDDEV;
		// Splits are needed only when the root port runs at high speed and the slower device sits
		// behind a high-speed hub. Port 2 of the hub at address 5 gives 2 | 5 << 7 = 0x282 plus
		// the enable bit.
		if (root_port_high(sc) && dev->hs_port != nullptr && dev->hs_port->parent != nullptr)
			split = HCSPLT_SPLTENA | (dev->hs_port->number & 0x7fu) |
			    (uint32_t)(dev->hs_port->parent->address & 0x7f) << 7;
	}
	uint8_t ival = 0, due = 0;
	if (type == UE_INTERRUPT) {
		ival = dwc_otg_interval_ticks(pipe->interval);
		// The first interrupt packet is due one whole interval from now.
		due = (uint8_t)(sc->sc_tmr_val + ival);
	}
	dx->state = DXFER_INIT;
	// The stages after dx->last are spare ones still linked behind it, so walks along the chain
	// have to stop at last and not at a null pointer.
	for (struct dwc_otg_stage *td = dx->first;; td = td->next) {
		td->hcchar = hcchar;
		td->hcsplt = split;
		td->interval = ival;
		td->due = due;
		if (td == dx->last)
			break;
	}
	if (pipe->endpoint->toggle)
		dx->first->flags |= DSTAGE_TOGGLE;
	dx->cur = dx->first;
}

// The stages a transfer may need; a dry pool fails it.
usb_status
dwc_otg_xfer_setup(struct dwc_otg_controller *sc, struct dwc_otg_transfer *dx)
{
	struct usb_xfer *xfer = &dx->xfer;
	const struct usb_endpoint_descriptor *ed = xfer->pipe->endpoint->desc;
	uint32_t mps = UGETW(ed->wMaxPacketSize) & 0x7ff;
	// A descriptor with a packet size of zero would otherwise divide by zero below.
	if (mps == 0)
		mps = 8;
	const bool ctrl = (ed->bmAttributes & UE_XFERTYPE) == UE_CONTROL;
	const uint32_t len = ctrl ? UGETW(xfer->request.wLength) : xfer->length;
	// An upper bound, not the number used: 512 bytes at 64 per packet allocate 9 stages, while
	// dwc_otg_build_chain takes at most three. The spares go back with the others in free_stages.
	uint32_t n = (len + mps - 1) / mps + 1 + (ctrl ? 4 : 0);
	// Stages from an earlier run of the same transfer are returned first. A repeating interrupt
	// transfer comes through here on every cycle and would leak them otherwise.
	free_stages(sc, dx);
	struct dwc_otg_stage **tail = &dx->pool;
	while (n-- > 0) {
		struct dwc_otg_stage *td =
		    (struct dwc_otg_stage *)pool_cache_get(sc->sc_tdpool, PR_NOWAIT);
		if (td == nullptr) {
			printf("%s: pool empty\n", "dwc_otg_xfer_setup");
			free_stages(sc, dx);
			return NOMEM;
		}
		sc->sc_stage_allocs++;
		memset(td, 0, sizeof(*td));
		td->xfer = dx;
		td->max_packet = (uint16_t)mps;
		td->ep_no = (uint8_t)(ed->bEndpointAddress & 0xf);
		td->channel = DOTG_NO_CHANNEL;
		*tail = td;
		tail = &td->next;
	}
	return NORMAL_COMPLETION;
}

// Takes the next stage from the pool without unlinking it, so the order of the calls is the order
// of the chain.
struct dwc_otg_stage *
take_stage(struct dwc_otg_stage **at, dwc_otg_handler h, uint8_t *buf, uint32_t len,
    uint8_t flags)
{
	struct dwc_otg_stage *td = *at;
	*at = td->next;
	td->handler = h;
	td->buffer = buf;
	td->remainder = len;
	td->flags = flags;
	return td;
}

usb_status
dwc_otg_build_chain(struct dwc_otg_transfer *dx)
{
	struct usb_xfer *xfer = &dx->xfer;
	struct dwc_otg_controller *sc = bus_sc(xfer->pipe->device->bus);
	usb_status err = dwc_otg_xfer_setup(sc, dx);
	if (err != NORMAL_COMPLETION)
		return err;
	const struct usb_endpoint_descriptor *ed = xfer->pipe->endpoint->desc;
	struct dwc_otg_stage *at = dx->pool;
	if ((ed->bmAttributes & UE_XFERTYPE) == UE_CONTROL) {
		const uint32_t len = UGETW(xfer->request.wLength);
		const bool rd = (xfer->request.bmRequestType & UT_READ) != 0;
		dx->first = take_stage(&at, dwc_otg_host_setup_tx, (uint8_t *)&xfer->request, 8, 0);
		dx->last = dx->first;
		if (len != 0) {
			// The kernel's own address of the buffer is what the stages need, because the CPU
			// copies the data to and from the FIFO.
			uint8_t *buf = (uint8_t *)KERNADDR(&xfer->dma, 0);
			KASSERT(buf != nullptr);
			dx->last = take_stage(&at, rd ? dwc_otg_host_data_rx : dwc_otg_host_data_tx,
			    buf, len, (xfer->flags & XFER_FORCE_SHORT) ? 0 : DSTAGE_SHORT_END);
		}
		// The status stage moves nothing, in the other direction, as DATA1.
		dx->last = take_stage(&at, rd ? dwc_otg_host_data_tx : dwc_otg_host_data_rx,
		    nullptr, 0, DSTAGE_SET_TOGGLE);
	} else {
		// Bulk and interrupt transfers are one stage that sends or receives as many packets as the
		// length needs.
		const bool rd = (ed->bEndpointAddress & UE_DIR_IN) != 0;
		uint8_t *buf = xfer->length != 0 ? (uint8_t *)KERNADDR(&xfer->dma, 0) : nullptr;
		dx->first = take_stage(&at, rd ? dwc_otg_host_data_rx : dwc_otg_host_data_tx, buf,
		    xfer->length, (xfer->flags & XFER_FORCE_SHORT) ? 0 : DSTAGE_SHORT_END);
		dx->last = dx->first;
	}
	dwc_otg_setup_standard_chain(dx);
	return NORMAL_COMPLETION;
}

// --- Transfer life cycle.

void dwc_otg_timeout(void *);

void
dwc_otg_start_standard_chain(struct dwc_otg_transfer *dx)
{
	struct dwc_otg_controller *sc = bus_sc(dx->xfer.pipe->device->bus);
	dotg_lock(sc);
	dx->state = DXFER_RUNNING;
	// The first packet is tried at once. If the chain is already over, chain_done has queued it
	// for completion, and neither the active queue nor a timeout is wanted.
	if (dwc_otg_xfer_do_fifo(sc, dx)) {
		dx->state = DXFER_QUEUED;
		dx->on_queue = 1;
		TAILQ_INSERT_TAIL(&sc->sc_active, dx, link);
		const uint32_t t = dx->xfer.timeout;
		// While polling, dwc_otg_waitintr counts the milliseconds itself. Otherwise long timeouts
		// are divided before they are multiplied, so that the product fits in 32 bits: at 100
		// ticks a second 5000 ms is 500 ticks, and 200000 ms is 200 * 100 = 20000.
		if (t != 0 && sc->sc_bus.poll_depth == 0)
			callout_reset(&dx->xfer.timeout_callout,
			    t > 0x1ffff ? (int)(t / 1000 * (uint32_t)hz) : (int)(t * (uint32_t)hz / 1000),
			    dwc_otg_timeout, dx);
	}
	dotg_unlock(sc);
}

void
dwc_otg_xfer_start(struct dwc_otg_transfer *dx)
{
	struct dwc_otg_controller *sc = bus_sc(dx->xfer.pipe->device->bus);
	// Polling cannot wait for a worker thread, and without a work queue there is none, so the
	// chain starts in the caller's context.
	if (sc->sc_bus.poll_depth != 0 || sc->sc_wq == nullptr) {
		dwc_otg_start_standard_chain(dx);
		return;
	}
	// Set before the item is queued, since the worker may pick it up at once.
	dx->state = DXFER_WORKQ;
	dx->work.xfer = dx;
	workqueue_enqueue(sc->sc_wq, &dx->work.wk, nullptr);
}

void
dwc_otg_timer_work(struct dwc_otg_controller *sc)
{
	dotg_lock(sc);
	sc->sc_timer_queued = 0;
	// One tick is the time unit of the interrupt intervals. The back-off flags are cleared before
	// the poll, so the stages that were refused go out again in this same pass.
	sc->sc_tmr_val++;
	struct dwc_otg_transfer *dx;
	TAILQ_FOREACH(dx, &sc->sc_active, link)
		if (dx->cur != nullptr)
			dx->cur->flags2 &= (uint8_t)~DSTAGE2_NAK_BACKOFF;
	dwc_otg_interrupt_poll(sc);
	dotg_unlock(sc);
}

void dwc_otg_timer_tick(void *);

void
dwc_otg_worker(struct work *wk, void *arg)
{
	struct dwc_otg_controller *sc = (struct dwc_otg_controller *)arg;
	struct dwc_otg_work *w = (struct dwc_otg_work *)wk;
	// A work item without a transfer is the timer's. The callout is armed again only after the
	// tick's work is done, so ticks cannot pile up behind a slow pass, and not at all once the
	// timer was stopped.
	if (w->xfer == nullptr) {
		dwc_otg_timer_work(sc);
		if (sc->sc_timer_active)
			callout_reset(&sc->sc_timer, hz * 10 / 1000 > 0 ? hz * 10 / 1000 : 1,
			    dwc_otg_timer_tick, sc);
		return;
	}
	struct dwc_otg_transfer *dx = w->xfer;
	dotg_lock(sc);
	// The transfer was aborted while it waited in the queue. It is marked and not started, and the
	// wakeup releases dwc_otg_abort_xfer, which sleeps on dx until the state changes.
	if (dx->abort_flags & DXFER_ABORTING) {
		dx->state = DXFER_ABORTED;
		dotg_unlock(sc);
		wakeup(dx);
		return;
	}
	dotg_unlock(sc);
	dwc_otg_start_standard_chain(dx);
}

void
dwc_otg_timer_tick(void *v)
{
	struct dwc_otg_controller *sc = (struct dwc_otg_controller *)v;
	// There is a single work item for the timer, and it must not be queued while it is still
	// pending.
	if (sc->sc_wq == nullptr || sc->sc_timer_queued)
		return;
	sc->sc_timer_queued = 1;
	workqueue_enqueue(sc->sc_wq, &sc->sc_timer_work.wk, nullptr);
}

void
dwc_otg_timer_start(struct dwc_otg_controller *sc)
{
	if (sc->sc_timer_active)
		return;
	sc->sc_timer_active = 1;
	callout_reset(&sc->sc_timer, hz * 10 / 1000 > 0 ? hz * 10 / 1000 : 1, dwc_otg_timer_tick,
	    sc);
}

void
dwc_otg_timer_stop(struct dwc_otg_controller *sc)
{
	if (!sc->sc_timer_active)
		return;
	sc->sc_timer_active = 0;
	callout_stop(&sc->sc_timer);
}

void
dwc_otg_abort_xfer(struct usb_xfer *xfer, usb_status status)
{
	struct dwc_otg_transfer *dx = dxfer(xfer);
	struct dwc_otg_controller *sc = bus_sc(xfer->pipe->device->bus);
	// Another abort of the same transfer is under way. This caller only leaves its status and
	// sleeps until the first one has completed the transfer, so that completion happens once.
	if (dx->abort_flags & DXFER_ABORTING) {
		xfer->status = status;
		dx->abort_flags |= DXFER_ABORTWAIT;
		while (dx->abort_flags & DXFER_ABORTING)
			tsleep(&dx->abort_flags, PZERO_PRI, "dotgaw", 0);
		return;
	}
	dotg_lock(sc);
	xfer->status = status;
	dx->abort_flags |= DXFER_ABORTING;
	callout_stop(&xfer->timeout_callout);
	// Taking the transfer off its queue under the lock is what keeps the interrupt path and the
	// completion pass from finishing it as well. DXFER_RUNNING does not show up here, because it
	// is left again before dwc_otg_start_standard_chain releases the lock.
	switch (dx->state) {
	case DXFER_WORKQ:
		break;
	case DXFER_QUEUED:
		TAILQ_REMOVE(&sc->sc_active, dx, link);
		dx->on_queue = 0;
		dx->state = DXFER_ABORTED;
		break;
	case DXFER_INIT:
		dx->state = DXFER_ABORTED;
		break;
	case DXFER_COMPLETING:
		TAILQ_REMOVE(&sc->sc_complete, dx, link);
		dx->on_queue = 0;
		dx->state = DXFER_ABORTED;
		break;
	case DXFER_DONE:
		// A repeating transfer whose restart did not happen stays on
		// its pipe, finished: nothing runs, it only goes back.
		dx->state = DXFER_ABORTED;
		break;
	default:
		panic("dwc_otg_abort_xfer: transfer %p in state %d", xfer, dx->state);
	}
	if (dx->cur != nullptr)
		dwc_otg_host_channel_free(sc, dx->cur);
	dotg_unlock(sc);
	// A transfer still waiting on the work queue is marked by the worker.
	while (dx->state != DXFER_ABORTED) {
		// Nobody may sleep while polling or before the scheduler runs, so the transfer is taken as
		// aborted without waiting for the worker. In the other case the sleep is limited to a
		// second and the state is tested again.
		if (sc->sc_bus.poll_depth != 0 || cold) {
			dx->state = DXFER_ABORTED;
			break;
		}
		tsleep(dx, PZERO_PRI, "dotgxw", hz);
	}
	dx->state = DXFER_DONE;
	const bool wake = (dx->abort_flags & DXFER_ABORTWAIT) != 0;
	dx->abort_flags = 0;
	dotg_complete(xfer);
	if (wake)
		wakeup(&dx->abort_flags);
}

void
dwc_otg_timeout_task(void *v)
{
	dwc_otg_abort_xfer((struct usb_xfer *)v, TIMEOUT);
}

void
dwc_otg_timeout(void *v)
{
	struct dwc_otg_transfer *dx = (struct dwc_otg_transfer *)v;
	// The callout cannot sleep but an abort may have to, so the work is passed to the USB task
	// thread.
	usb_init_task(&dx->abort_task, dwc_otg_timeout_task, &dx->xfer);
	usb_add_task(dx->xfer.pipe->device, &dx->abort_task, USB_TASKQ_HC);
}

void dwc_otg_interrupt(struct dwc_otg_controller *);

void
dwc_otg_waitintr(struct dwc_otg_controller *sc, struct dwc_otg_transfer *dx)
{
	struct usb_xfer *xfer = &dx->xfer;
	// Counted in 64 bits so that adding one to the largest timeout does not wrap to zero.
	for (uint64_t n = 0; n < (uint64_t)xfer->timeout + 1; n++) {
		if (dx->state == DXFER_DONE || xfer->status != IN_PROGRESS)
			return;
		usb_delay_ms(&sc->sc_bus, 1);
		if (DREAD4(sc, DOTG_GINTSTS) != 0) {
			dotg_lock(sc);
			dwc_otg_interrupt(sc);
			dotg_unlock(sc);
		}
		// The 10 ms pace of NAK retries, by the millisecond count.
		if (n % 10 == 9) {
			dotg_lock(sc);
			sc->sc_tmr_val++;
			if (dx->cur != nullptr)
				dx->cur->flags2 &= (uint8_t)~DSTAGE2_NAK_BACKOFF;
			dwc_otg_interrupt_poll(sc);
			dotg_unlock(sc);
		}
	}
	if (dx->state == DXFER_DONE || xfer->status != IN_PROGRESS)
		return;
	dotg_lock(sc);
	// The transfer may sit on the active queue, on the completion queue or on neither, and
	// on_queue says which, so it is taken off the right list before it is completed with TIMEOUT.
	if (dx->on_queue == 1)
		TAILQ_REMOVE(&sc->sc_active, dx, link);
	else if (dx->on_queue == 2)
		TAILQ_REMOVE(&sc->sc_complete, dx, link);
	dx->on_queue = 0;
	if (dx->cur != nullptr)
		dwc_otg_host_channel_free(sc, dx->cur);
	dotg_unlock(sc);
	xfer->status = TIMEOUT;
	dx->state = DXFER_DONE;
	dotg_complete(xfer);
}

// --- Bus methods.

usb_status dwc_otg_open(struct usb_pipe *);
void dwc_otg_poll(struct usb_bus *);
usb_status dwc_otg_allocm(struct usb_bus *, struct usb_dma *, uint32_t);
void dwc_otg_freem(struct usb_bus *, struct usb_dma *);
struct usb_xfer *dwc_otg_allocx(struct usb_bus *);
void dwc_otg_freex(struct usb_bus *, struct usb_xfer *);

usb_status dwc_otg_root_ctrl_transfer(struct usb_xfer *);
usb_status dwc_otg_root_ctrl_start(struct usb_xfer *);
void dwc_otg_noop_x(struct usb_xfer *) {}
void dwc_otg_noop_p(struct usb_pipe *) {}
usb_status dwc_otg_root_intr_transfer(struct usb_xfer *);
usb_status dwc_otg_root_intr_start(struct usb_xfer *);
void dwc_otg_root_intr_abort(struct usb_xfer *);
void dwc_otg_root_intr_close(struct usb_pipe *);
usb_status dwc_otg_device_transfer(struct usb_xfer *);
usb_status dwc_otg_device_start(struct usb_xfer *);
void dwc_otg_device_abort(struct usb_xfer *);
void dwc_otg_device_intr_abort(struct usb_xfer *);
void dwc_otg_device_clear_toggle(struct usb_pipe *);
void dwc_otg_device_done(struct usb_xfer *);
void dwc_otg_device_intr_done(struct usb_xfer *);
usb_status dwc_otg_device_isoc_transfer(struct usb_xfer *) { return IOERROR; }
usb_status dwc_otg_device_isoc_start(struct usb_xfer *) { return IN_PROGRESS; }

// In these tables the order is transfer, start, abort, close, clear toggle, done. The initialisers
// are positional, so an entry that cannot apply needs a function that does nothing.
const struct usb_pipe_methods dwc_otg_root_ctrl_methods = {
	dwc_otg_root_ctrl_transfer, dwc_otg_root_ctrl_start, dwc_otg_noop_x, dwc_otg_noop_p,
	dwc_otg_noop_p, dwc_otg_noop_x,
};
const struct usb_pipe_methods dwc_otg_root_intr_methods = {
	dwc_otg_root_intr_transfer, dwc_otg_root_intr_start, dwc_otg_root_intr_abort,
	dwc_otg_root_intr_close, dwc_otg_noop_p, dwc_otg_noop_x,
};
// The toggle is not cleared for control pipes, as each setup stage sets it anew for the data that
// follows.
const struct usb_pipe_methods dwc_otg_device_ctrl_methods = {
	dwc_otg_device_transfer, dwc_otg_device_start, dwc_otg_device_abort, dwc_otg_noop_p,
	dwc_otg_noop_p, dwc_otg_device_done,
};
const struct usb_pipe_methods dwc_otg_device_bulk_methods = {
	dwc_otg_device_transfer, dwc_otg_device_start, dwc_otg_device_abort, dwc_otg_noop_p,
	dwc_otg_device_clear_toggle, dwc_otg_device_done,
};
const struct usb_pipe_methods dwc_otg_device_intr_methods = {
	dwc_otg_device_transfer, dwc_otg_device_start, dwc_otg_device_intr_abort,
	dwc_otg_noop_p, dwc_otg_device_clear_toggle, dwc_otg_device_intr_done,
};
const struct usb_pipe_methods dwc_otg_device_isoc_methods = {
	dwc_otg_device_isoc_transfer, dwc_otg_device_isoc_start, dwc_otg_noop_x, dwc_otg_noop_p,
	dwc_otg_noop_p, dwc_otg_noop_x,
};

usb_status
dwc_otg_open(struct usb_pipe *pipe)
{
	struct usb_device *dev = pipe->device;
	struct dwc_otg_controller *sc = bus_sc(dev->bus);
	const struct usb_endpoint_descriptor *ed = pipe->endpoint->desc;
	// sc_rt_addr is 0 until the root hub is given its address and changes with it, so the
	// comparison follows the hub. On the hub only the control endpoint and IN endpoint 1 exist.
	if (dev->address == sc->sc_rt_addr) {
		switch (ed->bEndpointAddress) {
		case 0:
			pipe->methods = &dwc_otg_root_ctrl_methods;
			return NORMAL_COMPLETION;
		case UE_DIR_IN | 1:
			pipe->methods = &dwc_otg_root_intr_methods;
			return NORMAL_COMPLETION;
		default:
			return INVAL;
		}
	}
	switch (ed->bmAttributes & UE_XFERTYPE) {
	case UE_CONTROL: pipe->methods = &dwc_otg_device_ctrl_methods; break;
	case UE_BULK: pipe->methods = &dwc_otg_device_bulk_methods; break;
	case UE_INTERRUPT: pipe->methods = &dwc_otg_device_intr_methods; break;
	default: pipe->methods = &dwc_otg_device_isoc_methods; break;
	}
	return NORMAL_COMPLETION;
}

void
dwc_otg_poll(struct usb_bus *bus)
{
	struct dwc_otg_controller *sc = bus_sc(bus);
	dotg_lock(sc);
	dwc_otg_interrupt(sc);
	dotg_unlock(sc);
}

usb_status
dwc_otg_allocm(struct usb_bus *bus, struct usb_dma *dma, uint32_t size)
{
	return usb_allocm_reserved(bus, &bus_sc(bus)->sc_dma_reserve, dma, size);
}

void
dwc_otg_freem(struct usb_bus *bus, struct usb_dma *dma)
{
	usb_freem_reserved(bus, &bus_sc(bus)->sc_dma_reserve, dma);
}

struct usb_xfer *
dwc_otg_allocx(struct usb_bus *bus)
{
	struct dwc_otg_controller *sc = bus_sc(bus);
	struct dwc_otg_transfer *dx =
	    (struct dwc_otg_transfer *)pool_cache_get(sc->sc_xferpool, PR_NOWAIT);
	if (dx == nullptr)
		return nullptr;
	sc->sc_xfer_allocs++;
	// Zeroing also empties the stage pool and the abort flags, which the first dwc_otg_xfer_setup
	// and any abort depend on.
	memset(dx, 0, sizeof(*dx));
	dx->xfer.qstate = USB_XFER_BUSY;
	dx->mark = DXFER_MARK_BUSY;
	return &dx->xfer;
}

void
dwc_otg_freex(struct usb_bus *bus, struct usb_xfer *xfer)
{
	struct dwc_otg_controller *sc = bus_sc(bus);
	struct dwc_otg_transfer *dx = dxfer(xfer);
	free_stages(sc, dx);
	dx->mark = DXFER_MARK_FREE;
	pool_cache_put(sc->sc_xferpool, dx);
}

// --- Device pipes.

usb_status
dwc_otg_device_transfer(struct usb_xfer *xfer)
{
	// The chain is built before the transfer is queued, so running out of stages fails the request
	// without leaving anything on the pipe.
	usb_status err = dwc_otg_build_chain(dxfer(xfer));
	if (err != NORMAL_COMPLETION)
		return err;
	err = usb_insert_transfer(xfer);
	// usb_insert_transfer answers IN_PROGRESS when another transfer is ahead on the pipe; this one
	// is then started later, when its turn comes.
	if (err != NORMAL_COMPLETION)
		return err;
	return xfer->pipe->methods->start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
dwc_otg_device_start(struct usb_xfer *xfer)
{
	struct dwc_otg_controller *sc = bus_sc(xfer->pipe->device->bus);
	struct dwc_otg_transfer *dx = dxfer(xfer);
	// Set before the start, because the transfer may be finished before dwc_otg_xfer_start
	// returns. When polling, the wait below does not return until it has completed or timed out.
	xfer->status = IN_PROGRESS;
	dwc_otg_xfer_start(dx);
	if (sc->sc_bus.poll_depth != 0)
		dwc_otg_waitintr(sc, dx);
	return IN_PROGRESS;
}

void
dwc_otg_device_abort(struct usb_xfer *xfer)
{
	dwc_otg_abort_xfer(xfer, CANCELLED);
}

void
dwc_otg_device_intr_abort(struct usb_xfer *xfer)
{
	// Taken off first, so that the completion made by the abort does not hand the transfer back to
	// the pipe as its repeating one.
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	dwc_otg_abort_xfer(xfer, CANCELLED);
}

void
dwc_otg_device_clear_toggle(struct usb_pipe *pipe)
{
	pipe->endpoint->toggle = 0;
}

void
dwc_otg_device_done(struct usb_xfer *xfer)
{
	free_stages(bus_sc(xfer->pipe->device->bus), dxfer(xfer));
}

// A repeating interrupt pipe keeps its one transfer cycling.
void
dwc_otg_device_intr_done(struct usb_xfer *xfer)
{
	struct dwc_otg_transfer *dx = dxfer(xfer);
	if (xfer->pipe->repeat && xfer->status == NORMAL_COMPLETION) {
		// If the stages cannot be had, the transfer stays on its pipe in DXFER_DONE, a state that
		// dwc_otg_abort_xfer accepts. Otherwise the length is reset, as chain_done adds to it, and
		// the same transfer is started again.
		if (dwc_otg_build_chain(dx) != NORMAL_COMPLETION)
			return;
		xfer->actlen = 0;
		xfer->status = IN_PROGRESS;
		dwc_otg_xfer_start(dx);
		return;
	}
	free_stages(bus_sc(xfer->pipe->device->bus), dx);
}

// --- Root hub.

void
dwc_otg_rhc(void *v)
{
	struct dwc_otg_controller *sc = (struct dwc_otg_controller *)v;
	struct usb_xfer *xfer = sc->sc_intrxfer;
	if (xfer == nullptr)
		return;
	uint8_t *p = (uint8_t *)KERNADDR(&xfer->dma, 0);
	if (p != nullptr && xfer->length != 0) {
		memset(p, 0, xfer->length);
		// In a hub's change bitmap bit 0 is the hub and bit 1 is port 1, the only port here. Which
		// change it was is then read with the port status request.
		p[0] = 0x02;
	}
	xfer->actlen = xfer->length;
	xfer->status = NORMAL_COMPLETION;
	dotg_complete(xfer);
}

void
root_intr(struct dwc_otg_controller *sc)
{
	// Completion cannot run here, since the interrupt path calls this with sc_intr_lock held; the
	// soft interrupt runs dwc_otg_rhc later without it.
	if (sc->sc_rhc_si != nullptr)
		softint_schedule(sc->sc_rhc_si);
}

usb_status
dwc_otg_root_ctrl_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return dwc_otg_root_ctrl_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

int
copy_part(uint8_t *buf, int at, int rest, const uint8_t *src, int n)
{
	// Descriptors are cut to what the caller asked for: a request for 8 bytes of the 18-byte
	// device descriptor copies and returns 8.
	const int l = rest < n ? rest : n;
	if (l > 0)
		memcpy(buf + at, src, (size_t)l);
	return l > 0 ? l : 0;
}

void
dwc_otg_resume_irq(struct dwc_otg_controller *sc)
{
	// Acts only on a real change, so repeated port interrupts do not report the same resume again.
	// As a device, the core then listens for the next suspend and no longer for a wakeup;
	// dwc_otg_suspend_irq does the reverse.
	if (!(sc->sc_port_flags & DPORT_SUSPENDED))
		return;
	sc->sc_port_flags &= (uint8_t)~DPORT_SUSPENDED;
	sc->sc_port_flags |= DPORT_C_SUSPEND;
	if (sc->sc_line_flags & DLINE_DEVICE) {
		sc->sc_irq_mask = (sc->sc_irq_mask & ~GINT_WKUP) | GINT_USBSUSP;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
	}
	root_intr(sc);
}

void
dwc_otg_suspend_irq(struct dwc_otg_controller *sc)
{
	if (sc->sc_port_flags & DPORT_SUSPENDED)
		return;
	sc->sc_port_flags |= DPORT_SUSPENDED | DPORT_C_SUSPEND;
	if (sc->sc_line_flags & DLINE_DEVICE) {
		sc->sc_irq_mask = (sc->sc_irq_mask & ~GINT_USBSUSP) | GINT_WKUP;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
	}
	root_intr(sc);
}

int dwc_otg_init_fifo(struct dwc_otg_controller *, int);

} // namespace

usb_status
dwc_otg_root_answer(struct dwc_otg_controller *sc, struct usb_xfer *xfer, int *totlen)
{
	const struct usb_device_request *req = &xfer->request;
	const int len = UGETW(req->wLength);
	const uint16_t value = UGETW(req->wValue), index = UGETW(req->wIndex);
	uint8_t *buf = len != 0 ? (uint8_t *)KERNADDR(&xfer->dma, 0) : nullptr;
	// Request type and request form one number, so reading a descriptor, type 0x80 and request 6,
	// is case 0x8006. totlen is written only when bytes were stored; the caller sets it to 0
	// beforehand.
	const int key = req->bmRequestType << 8 | req->bRequest;

	switch (key) {
	// Accepted and ignored, as the emulated hub has nothing to change for them.
	case 0x0001: case 0x0007: case 0x0101: case 0x010b: case 0x0201: case 0x020c:
	case 0x2001: case 0x2003: case 0x0203:
		return NORMAL_COMPLETION;
	case 0x0005:
		if (value > 127)
			return IOERROR;
		sc->sc_rt_addr = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x0009:
		if (value > 1)
			return IOERROR;
		sc->sc_conf = (uint8_t)value;
		return NORMAL_COMPLETION;
	case 0x8000:
		if (len >= 2) {
			buf[0] = 1;
			buf[1] = 0;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x8100: case 0x8200:
		if (len >= 2) {
			buf[0] = buf[1] = 0;
			*totlen = 2;
		}
		return NORMAL_COMPLETION;
	case 0x810a:
		if (len >= 1) {
			buf[0] = 0;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x8008:
		if (len >= 1) {
			buf[0] = sc->sc_conf;
			*totlen = 1;
		}
		return NORMAL_COMPLETION;
	case 0x8006: {
		if (len == 0)
			return NORMAL_COMPLETION;
		const int type = value >> 8, di = value & 0xff;
		switch (type) {
		case UDESC_DEVICE:
			*totlen = copy_part(buf, 0, len, dwc_otg_devd, (int)sizeof(dwc_otg_devd));
			return NORMAL_COMPLETION;
		case UDESC_CONFIG:
			*totlen = copy_part(buf, 0, len, dwc_otg_confd, (int)sizeof(dwc_otg_confd));
			return NORMAL_COMPLETION;
		case UDESC_STRING: {
			struct usb_string_descriptor *sd = (struct usb_string_descriptor *)buf;
			if (di == 0)
				*totlen = usb_makelangtbl(sd, len);
			else if (di == 1)
				*totlen = usb_makestrdesc(sd, len, sc->sc_vendor);
			else if (di == 2)
				*totlen = usb_makestrdesc(sd, len, "DWC OTG root hub");
			else
				return IOERROR;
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
	case 0xa006:
		if (len == 0)
			return NORMAL_COMPLETION;
		if ((value & 0xff) != 0)
			return IOERROR;
		*totlen = copy_part(buf, 0, len, dwc_otg_hubd, (int)sizeof(dwc_otg_hubd));
		return NORMAL_COMPLETION;
	case 0xa300: {
		if (index != 1 || len != 4)
			return IOERROR;
		// Reading the port status has side effects. It follows the session in the clock flag and
		// starts the 10 ms timer in host mode, or stops it in device mode. No other code starts
		// that timer, so NAK retries and interrupt polling depend on this request.
		if (sc->sc_port_flags & DPORT_SESSION && sc->sc_line_flags & DLINE_POWERED)
			sc->sc_line_flags &= (uint8_t)~DLINE_CLOCKS_OFF;
		else if (!(sc->sc_port_flags & DPORT_SESSION))
			sc->sc_line_flags |= DLINE_CLOCKS_OFF;
		if (!(sc->sc_line_flags & DLINE_DEVICE))
			dwc_otg_timer_start(sc);
		else
			dwc_otg_timer_stop(sc);
		uint16_t st = 0, ch = 0;
		const uint8_t lf = sc->sc_line_flags, pf = sc->sc_port_flags;
		// Laid out as a hub reports them: a connected, enabled, powered high-speed port reads
		// 0x0400 | 0x0100 | 0x0002 | 0x0001 = 0x0503. Full speed sets neither speed bit. The
		// changes in the second word stay set until they are cleared one by one.
		if (lf & DLINE_HIGH)
			st |= 0x0400;
		else if (lf & DLINE_LOW)
			st |= 0x0200;
		if (lf & DLINE_POWERED)
			st |= 0x0100;
		if (lf & DLINE_ENABLED)
			st |= 0x0002;
		if (lf & DLINE_OVERCURRENT)
			st |= 0x0008;
		if ((pf & DPORT_SESSION) && (pf & DPORT_CONNECTED))
			st |= 0x0001;
		if (pf & DPORT_SUSPENDED)
			st |= 0x0004;
		if (pf & DPORT_C_CONNECT)
			ch |= 0x0001;
		if (pf & DPORT_C_SUSPEND)
			ch |= 0x0004;
		if (pf & DPORT_C_OVERCURRENT)
			ch |= 0x0008;
		if (pf & DPORT_C_RESET)
			ch |= 0x0010;
		USETW(buf, st);
		USETW(buf + 2, ch);
		*totlen = 4;
		return NORMAL_COMPLETION;
	}
	case 0x2301:
		if (index != 1)
			return IOERROR;
		switch (value) {
		case UHF_PORT_ENABLE:
			// Writing a one to HPRT_ENA disables the port. sc_hprt_keep goes along so that the
			// write leaves the power bit on.
			if (!(sc->sc_line_flags & DLINE_DEVICE))
				DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep | HPRT_ENA);
			sc->sc_line_flags &= (uint8_t)~DLINE_ENABLED;
			return NORMAL_COMPLETION;
		case UHF_PORT_SUSPEND:
			if (sc->sc_port_flags & DPORT_SUSPENDED) {
				if (sc->sc_line_flags & DLINE_DEVICE) {
					DWRITE4(sc, DOTG_DCTL, DREAD4(sc, DOTG_DCTL) | 0x1);
					usb_delay_ms(&sc->sc_bus, 8);
					DWRITE4(sc, DOTG_DCTL, DREAD4(sc, DOTG_DCTL) & ~0x1u);
				} else {
					// Resume is driven for 100 ms and then dropped together with the suspend bit,
					// and another 4 ms pass before the port is reported as resumed.
					DWRITE4(sc, DOTG_PCGCCTL, 0);
					usb_delay_ms(&sc->sc_bus, 10);
					DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep | HPRT_RES);
					usb_delay_ms(&sc->sc_bus, 100);
					DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep &
					    ~(uint32_t)(HPRT_RES | HPRT_SUSP));
					usb_delay_ms(&sc->sc_bus, 4);
				}
				dwc_otg_resume_irq(sc);
			}
			return NORMAL_COMPLETION;
		case UHF_PORT_POWER:
			sc->sc_line_flags &= (uint8_t)~DLINE_POWERED;
			if (sc->sc_mode == DOTG_MODE_HOST) {
				// Clearing the kept bits first means that this write, and any that follow, carry
				// no power bit, so the port stays off.
				sc->sc_hprt_keep = 0;
				DWRITE4(sc, DOTG_HPRT, HPRT_ENA);
			}
			if (sc->sc_pullup) {
				sc->sc_pullup = 0;
				DWRITE4(sc, DOTG_DCTL, DREAD4(sc, DOTG_DCTL) | 0x2);
			}
			sc->sc_line_flags |= DLINE_CLOCKS_OFF;
			return NORMAL_COMPLETION;
		case UHF_C_PORT_CONNECTION:
			sc->sc_port_flags &= (uint8_t)~DPORT_C_CONNECT;
			return NORMAL_COMPLETION;
		case UHF_C_PORT_ENABLE:
			sc->sc_port_flags &= (uint8_t)~DPORT_C_ENABLE;
			return NORMAL_COMPLETION;
		case UHF_C_PORT_SUSPEND:
			sc->sc_port_flags &= (uint8_t)~DPORT_C_SUSPEND;
			return NORMAL_COMPLETION;
		case UHF_C_PORT_OVER_CURRENT:
			sc->sc_port_flags &= (uint8_t)~DPORT_C_OVERCURRENT;
			return NORMAL_COMPLETION;
		case UHF_C_PORT_RESET:
			sc->sc_port_flags &= (uint8_t)~DPORT_C_RESET;
			return NORMAL_COMPLETION;
		default:
			return IOERROR;
		}
	case 0x2303:
		if (index != 1)
			return IOERROR;
		switch (value) {
		case UHF_PORT_ENABLE:
			return NORMAL_COMPLETION;
		case UHF_PORT_SUSPEND:
			if (!(sc->sc_line_flags & DLINE_DEVICE)) {
				DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep | HPRT_SUSP);
				dwc_otg_suspend_irq(sc);
			}
			return NORMAL_COMPLETION;
		case UHF_PORT_RESET:
			if (!(sc->sc_line_flags & DLINE_DEVICE)) {
				// 63 ms of reset and 63 ms of recovery. The FIFOs are then laid out and flushed
				// again under the lock, since that also clears the mask of channels that may
				// receive.
				DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep | HPRT_RST);
				usb_delay_ms(&sc->sc_bus, 63);
				DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep);
				usb_delay_ms(&sc->sc_bus, 63);
				mutex_enter(&sc->sc_intr_lock);
				(void)dwc_otg_init_fifo(sc, DOTG_MODE_HOST);
				mutex_exit(&sc->sc_intr_lock);
				sc->sc_port_flags |= DPORT_C_RESET;
			}
			return NORMAL_COMPLETION;
		case UHF_PORT_POWER:
			if (sc->sc_mode == DOTG_MODE_HOST) {
				// Remembered because HPRT is always written whole: the later writes add
				// sc_hprt_keep and so keep the power on.
				sc->sc_hprt_keep |= HPRT_PWR;
				DWRITE4(sc, DOTG_HPRT, sc->sc_hprt_keep);
			}
			sc->sc_line_flags |= DLINE_POWERED;
			return NORMAL_COMPLETION;
		default:
			return IOERROR;
		}
	default:
		return IOERROR;
	}
}

namespace {

usb_status
dwc_otg_root_ctrl_start(struct usb_xfer *xfer)
{
	struct dwc_otg_controller *sc = bus_sc(xfer->pipe->device->bus);
	const int key = xfer->request.bmRequestType << 8 | xfer->request.bRequest;
	int totlen = 0;
	usb_status err = dwc_otg_root_answer(sc, xfer, &totlen);
	if (key != 0x0203 && err == NORMAL_COMPLETION)
		xfer->actlen = (uint32_t)totlen;
	// A refused request is reported through the transfer's status. The return value stays
	// IN_PROGRESS, because the transfer has already been completed here.
	xfer->status = err;
	dotg_complete(xfer);
	return IN_PROGRESS;
}

usb_status
dwc_otg_root_intr_transfer(struct usb_xfer *xfer)
{
	usb_status err = usb_insert_transfer(xfer);
	if (err != NORMAL_COMPLETION)
		return err;
	return dwc_otg_root_intr_start(SIMPLEQ_FIRST(&xfer->pipe->queue));
}

usb_status
dwc_otg_root_intr_start(struct usb_xfer *xfer)
{
	// Only parked: it completes when dwc_otg_rhc finds a port change to report.
	bus_sc(xfer->pipe->device->bus)->sc_intrxfer = xfer;
	return IN_PROGRESS;
}

void
dwc_otg_root_intr_abort(struct usb_xfer *xfer)
{
	if (xfer->pipe->repeat_xfer == xfer)
		xfer->pipe->repeat_xfer = nullptr;
	struct dwc_otg_controller *sc = bus_sc(xfer->pipe->device->bus);
	if (sc->sc_intrxfer == xfer)
		sc->sc_intrxfer = nullptr;
	xfer->status = CANCELLED;
	dotg_complete(xfer);
}

void
dwc_otg_root_intr_close(struct usb_pipe *pipe)
{
	bus_sc(pipe->device->bus)->sc_intrxfer = nullptr;
}

// --- Core.

int
dwc_otg_init_fifo(struct dwc_otg_controller *sc, int mode)
{
	const uint32_t t = sc->sc_fifo_bytes;
	const uint32_t eps = (uint32_t)sc->sc_dev_ep_max + sc->sc_dev_in_ep_max;
	const uint32_t res = 4 * eps;
	// Checked first because the subtraction below is unsigned and would wrap to a huge size.
	if (t < res) {
		DWRITE4(sc, DOTG_GRXFSIZ, 0);
		return EINVAL;
	}
	// After 4 bytes per endpoint are set aside, half goes to reception and a quarter to each
	// transmit FIFO. With 16384 bytes and 16 endpoints that is 2040 words to receive, 1020 from
	// word 2040 for non-periodic and 1020 from word 3060 for periodic output.
	DWRITE4(sc, DOTG_GRXFSIZ, (t - res) / 8);
	const uint32_t h = ((t - res) / 2) & ~3u;
	if (h <= 62)
		return EINVAL;
	if (mode == DOTG_MODE_HOST) {
		sc->sc_active_rx_ep = 0;
		DWRITE4(sc, DOTG_GNPTXFSIZ, (h / 8) << 16 | ((t / 2 - 2 * eps) / 4));
		DWRITE4(sc, DOTG_HPTXFSIZ, (h / 8) << 16 | ((h + h / 2) / 4));
		for (int x = 0; x < sc->sc_host_ch_max; x++)
			DWRITE4(sc, DOTG_HCINTMSK(x), HCINT_DEFAULT_MASK);
		// One bit for each channel the core has; 8 channels give 0xff.
		DWRITE4(sc, DOTG_HAINTMSK, (1u << sc->sc_host_ch_max) - 1);
		DWRITE4(sc, DOTG_GRSTCTL, GRSTCTL_RXFFLSH);
		DWRITE4(sc, DOTG_GRSTCTL, GRSTCTL_TXFFLSH_ALL);
		return 0;
	}
	DWRITE4(sc, DOTG_GRSTCTL, GRSTCTL_RXFFLSH);
	if (mode == DOTG_MODE_INIT) {
		sc->sc_active_rx_ep = 0;
		return 0;
	}
	DWRITE4(sc, DOTG_GRSTCTL, GRSTCTL_TXFFLSH_ALL);
	return 0;
}

void
dwc_otg_vbus_interrupt(struct dwc_otg_controller *sc)
{
	const uint32_t v = DREAD4(sc, DOTG_GOTGCTL);
	// Works on changes of the session only. When the session ends, the device is gone whatever
	// else was recorded, so connection and suspend are cleared and a connection change is raised
	// for the hub driver to see.
	if (v & (GOTGCTL_ASESVLD | GOTGCTL_BSESVLD)) {
		if (!(sc->sc_port_flags & DPORT_SESSION)) {
			sc->sc_port_flags |= DPORT_SESSION;
			root_intr(sc);
		}
	} else if (sc->sc_port_flags & DPORT_SESSION) {
		sc->sc_port_flags &= (uint8_t)~(DPORT_SESSION | DPORT_CONNECTED | DPORT_SUSPENDED |
		    DPORT_C_SUSPEND);
		sc->sc_port_flags |= DPORT_C_CONNECT;
		root_intr(sc);
	}
}

} // namespace

void
dwc_otg_interrupt_poll(struct dwc_otg_controller *sc)
{
	bool popped = false;
restart:
	// The caller holds sc_intr_lock. Handshakes are acknowledged in the hardware and added to the
	// software copy, where they stay until the owning stage has dealt with them.
	for (int x = 0; x < sc->sc_host_ch_max; x++) {
		const uint32_t v = DREAD4(sc, DOTG_HCINT(x));
		if (v != 0) {
			DWRITE4(sc, DOTG_HCINT(x), v);
			sc->sc_chan[x].hcint |= v;
		}
	}
	// There is one bounce buffer, so a new status is popped only after the last was taken or
	// dropped.
	if (sc->sc_last_rx_status == 0 && (DREAD4(sc, DOTG_GINTSTS) & GINT_RXFLVL)) {
		const uint32_t st = DREAD4(sc, DOTG_GRXSTSP);
		const uint32_t pkt = st >> 17 & 0xf;
		if (pkt != GRXSTS_PKTSTS_IN && pkt != GRXSTS_PKTSTS_DEV) {
			drop_rx_status(sc);
			goto restart;
		}
		sc->sc_last_rx_status = st;
		popped = true;
		const uint32_t count = st >> 4 & 0x7ff;
		// The data is drained even when nobody wants it, because it sits in the FIFO ahead of the
		// next status. A count of 5 reads two words.
		if (count != 0) {
			const int ch = (int)(st & GRXSTS_CHNUM);
			const uint32_t words = (count + 3) / 4;
			bus_space_barrier(sc->sc_iot, sc->sc_ioh, DOTG_DFIFO(ch), words * 4,
			    BUS_SPACE_BARRIER_READ);
			// At most the bounce buffer; the rest is drained and lost.
			for (uint32_t i = 0; i < words; i++) {
				const uint32_t w = DREAD4(sc, DOTG_DFIFO(ch));
				if (i < DOTG_RX_BOUNCE / 4)
					sc->sc_rx_bounce[i] = w;
			}
		}
		if (!(sc->sc_active_rx_ep & (1u << (st & GRXSTS_CHNUM)))) {
			drop_rx_status(sc);
			goto restart;
		}
	}
	struct dwc_otg_transfer *dx;
	TAILQ_FOREACH(dx, &sc->sc_active, link) {
		if (dx->abort_flags & DXFER_ABORTING)
			continue;
		// A finished transfer has left the queue, which ends this walk, and its freed channel may
		// let another stage run, so everything is looked at again from the top.
		if (!dwc_otg_xfer_do_fifo(sc, dx))
			goto restart;
	}
	// The packet's owner could not take it yet. The receive interrupt follows the FIFO level and
	// would fire without end, so it stays masked until drop_rx_status turns it on again.
	if (popped && sc->sc_last_rx_status != 0) {
		sc->sc_irq_mask &= ~(uint32_t)GINT_RXFLVL;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
		return;
	}
	if (popped) {
		popped = false;
		goto restart;
	}
}

namespace {

void
dwc_otg_interrupt(struct dwc_otg_controller *sc)
{
	const uint32_t status = DREAD4(sc, DOTG_GINTSTS);
	// Acknowledged before the handling, so an event that arrives meanwhile raises a new interrupt
	// and is not lost.
	DWRITE4(sc, DOTG_GINTSTS, status);
	if (status & GINT_USBRST) {
		sc->sc_line_flags |= DLINE_DEVICE;
		sc->sc_port_flags |= DPORT_C_CONNECT;
		sc->sc_port_flags &= (uint8_t)~(DPORT_C_SUSPEND | DPORT_SUSPENDED | DPORT_CONNECTED);
		root_intr(sc);
	}
	if (status & GINT_ENUMDONE) {
		sc->sc_port_flags |= DPORT_CONNECTED | DPORT_C_CONNECT;
		sc->sc_port_flags &= (uint8_t)~DPORT_C_SUSPEND;
		sc->sc_line_flags |= DLINE_ENABLED | DLINE_DEVICE;
		sc->sc_line_flags &= (uint8_t)~DLINE_LOW;
		(void)dwc_otg_init_fifo(sc, DOTG_MODE_DEVICE);
		DWRITE4(sc, DOTG_DCFG, DREAD4(sc, DOTG_DCFG) & ~0x7f0u);
		if ((DREAD4(sc, DOTG_DSTS) & 0x6) == 0)
			sc->sc_line_flags |= DLINE_HIGH;
		else
			sc->sc_line_flags &= (uint8_t)~DLINE_HIGH;
		sc->sc_irq_mask = (sc->sc_irq_mask & ~GINT_WKUP) | GINT_USBSUSP;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
		root_intr(sc);
	}
	if (status & GINT_PRTINT) {
		delay(62000);
		const uint32_t hprt = DREAD4(sc, DOTG_HPRT);
		// The changes seen clear on a one; the power bit goes back as
		// read, or the write would cut the port's power.
		DWRITE4(sc, DOTG_HPRT, (hprt & HPRT_KEEP_CHANGES) | sc->sc_hprt_keep);
		sc->sc_line_flags &= (uint8_t)~DLINE_DEVICE;
		if (hprt & HPRT_CONN)
			sc->sc_port_flags |= DPORT_CONNECTED;
		else
			sc->sc_port_flags &= (uint8_t)~DPORT_CONNECTED;
		if (hprt & HPRT_ENCHG)
			sc->sc_port_flags |= DPORT_C_ENABLE;
		if (hprt & HPRT_ENA)
			sc->sc_line_flags |= DLINE_ENABLED;
		else
			sc->sc_line_flags &= (uint8_t)~DLINE_ENABLED;
		if (hprt & HPRT_OCCHG)
			sc->sc_port_flags |= DPORT_C_OVERCURRENT;
		if (hprt & HPRT_OC)
			sc->sc_line_flags |= DLINE_OVERCURRENT;
		else
			sc->sc_line_flags &= (uint8_t)~DLINE_OVERCURRENT;
		if (hprt & HPRT_PWR)
			sc->sc_line_flags |= DLINE_POWERED;
		else
			sc->sc_line_flags &= (uint8_t)~DLINE_POWERED;
		sc->sc_line_flags &= (uint8_t)~(DLINE_HIGH | DLINE_LOW);
		// Of this field 2 is low speed and 1 is full speed, which is recorded by leaving both
		// flags clear; anything else counts as high speed.
		switch (hprt >> 17 & 3) {
		case 2: sc->sc_line_flags |= DLINE_LOW; break;
		case 1: break;
		default: sc->sc_line_flags |= DLINE_HIGH; break;
		}
		if (hprt & HPRT_DET)
			sc->sc_port_flags |= DPORT_C_CONNECT;
		if (hprt & HPRT_SUSP)
			dwc_otg_suspend_irq(sc);
		else
			dwc_otg_resume_irq(sc);
		root_intr(sc);
	}
	if (status & GINT_WKUP)
		dwc_otg_resume_irq(sc);
	if (status & GINT_USBSUSP)
		dwc_otg_suspend_irq(sc);
	if (status & (GINT_SESSREQ | GINT_USBSUSP | GINT_USBRST | GINT_OTGINT))
		dwc_otg_vbus_interrupt(sc);
	if (status & GINT_IEPINT)
		for (int i = 0; i < sc->sc_dev_in_ep_max; i++)
			DWRITE4(sc, DOTG_DIEPINT(i), 0x1);
	if ((status & GINT_SOF) && (sc->sc_irq_mask & GINT_SOF)) {
		bool waiting = false;
		for (int x = 0; x < sc->sc_host_ch_max; x++) {
			// Counts down the channels that are closing. While any is left the interrupt stays on,
			// and each pass also polls, so stages waiting for another microframe get their turn.
			if (sc->sc_chan[x].sof_wait != 0 && --sc->sc_chan[x].sof_wait != 0)
				waiting = true;
		}
		if (waiting) {
			dwc_otg_interrupt_poll(sc);
			return;
		}
		// Masked before the poll and not after it, because a stage may ask for the interrupt again
		// during the poll.
		sc->sc_irq_mask &= ~(uint32_t)GINT_SOF;
		DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
	}
	dwc_otg_interrupt_poll(sc);
}

void
core_reset(struct dwc_otg_controller *sc)
{
	int i;
	// Up to 100000 waits of 10 microseconds, about a second, for the bus side to fall idle, and as
	// long again for the reset bit to clear itself. The core cannot be used without this reset, so
	// a failure panics.
	for (i = 0; i < 100000; i++) {
		if (DREAD4(sc, DOTG_GRSTCTL) & GRSTCTL_AHBIDLE)
			break;
		delay(10);
	}
	if (i == 100000) {
		printf("%s: error\n", "dwc_otg_core_reset");
		panic("%s", "dwc_otg_core_reset");
	}
	DWRITE4(sc, DOTG_GRSTCTL, GRSTCTL_CSFTRST);
	uint32_t v = 0;
	for (i = 0; i < 100001; i++) {
		v = DREAD4(sc, DOTG_GRSTCTL);
		if (!(v & GRSTCTL_CSFTRST))
			break;
		delay(10);
	}
	if (i == 100001) {
		printf("%s: soft reset error grstctl %08x\n", "dwc_otg_core_reset", v);
		panic("%s", "dwc_otg_core_reset");
	}
}

} // namespace

const struct usb_bus_methods dwc_otg_bus_methods = {
	dwc_otg_open, dwc_otg_softintr, dwc_otg_poll, dwc_otg_allocm, dwc_otg_freem,
	dwc_otg_allocx, dwc_otg_freex,
};

bool
dwc_otg_snpsid_ok(uint32_t id)
{
	return id >= DOTG_SNPSID_LO && id <= DOTG_SNPSID_HI;
}

uint8_t
dwc_otg_interval_ticks(int ms)
{
	// Milliseconds to 10 ms ticks: 8 gives 1, 255 gives 25. The lower limit keeps an interrupt
	// pipe from being due at all times, and the upper one keeps the signed comparison in
	// dwc_otg_host_rate_check correct.
	int t = ms / 10;
	if (t <= 0)
		t = 1;
	if (t >= 127)
		t = 127;
	return (uint8_t)t;
}

void
dwc_otg_softintr(void *v)
{
	struct usb_bus *bus = (struct usb_bus *)v;
	struct dwc_otg_controller *sc = bus_sc(bus);
	mutex_enter(&sc->sc_intr_lock);
	for (;;) {
		struct dwc_otg_transfer *dx;
		// Transfers under abort are passed over and left to dwc_otg_abort_xfer, which completes
		// them itself.
		TAILQ_FOREACH(dx, &sc->sc_complete, link)
			if (!(dx->abort_flags & DXFER_ABORTING))
				break;
			else
				wakeup(dx);
		if (dx == nullptr)
			break;
		TAILQ_REMOVE(&sc->sc_complete, dx, link);
		dx->on_queue = 0;
		dx->state = DXFER_DONE;
		// The lock is released for the completion, which may queue or remove transfers, so the
		// search starts again at the head each time.
		mutex_exit(&sc->sc_intr_lock);
		dotg_complete(&dx->xfer);
		mutex_enter(&sc->sc_intr_lock);
	}
	mutex_exit(&sc->sc_intr_lock);
}

int
dwc_otg_init(struct dwc_otg_controller *sc)
{
	sc->sc_bus.revision = USBREV_2_0;
	sc->sc_bus.methods = &dwc_otg_bus_methods;
	sc->sc_bus.pipe_rec_size = sizeof(struct usb_pipe);
	sc->sc_bus.hc_softc = sc;
	callout_init(&sc->sc_timer, 0);
	mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_VM);
	TAILQ_INIT(&sc->sc_active);
	TAILQ_INIT(&sc->sc_complete);
	sc->sc_tdpool = pool_cache_init(sizeof(struct dwc_otg_stage), 0, 0, 0, "dotgtd", nullptr,
	    IPL_VM, nullptr, nullptr, nullptr);
	sc->sc_xferpool = pool_cache_init(sizeof(struct dwc_otg_transfer), 0, 0, 0, "dotgxfer",
	    nullptr, IPL_VM, nullptr, nullptr, nullptr);
	sc->sc_rhc_si = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, dwc_otg_rhc, sc);
	// The null transfer is how dwc_otg_worker tells the timer's item from the others.
	sc->sc_timer_work.xfer = nullptr;
	if (workqueue_create(&sc->sc_wq, device_xname(sc->sc_dev), dwc_otg_worker, sc, 123,
	    IPL_VM, WQ_MPSAFE) != 0)
		sc->sc_wq = nullptr;
	(void)usb_setup_reserve(sc->sc_dev, &sc->sc_dma_reserve, sc->sc_bus.dma_tag,
	    DOTG_RESERVE);
	sc->sc_rt_addr = 0;

	uint32_t v = DREAD4(sc, DOTG_GUSBCFG);
	v &= ~((1u << 22) | (0xfu << 10));
	v |= GUSBCFG_FORCEHOSTMODE | 0x2700;
	DWRITE4(sc, DOTG_GUSBCFG, v);
	usb_delay_ms(&sc->sc_bus, 100);
	DWRITE4(sc, DOTG_GUSBCFG, DREAD4(sc, DOTG_GUSBCFG) & ~GUSBCFG_FORCEHOSTMODE);
	usb_delay_ms(&sc->sc_bus, 100);

	if (!dwc_otg_snpsid_ok(DREAD4(sc, DOTG_GSNPSID))) {
		printf("oops\n");
		return 1;
	}
	// Interrupts are off for the whole core while it is reset and set up; GAHBCFG turns them on
	// again near the end, once the masks and queues are ready.
	DWRITE4(sc, DOTG_GAHBCFG, DREAD4(sc, DOTG_GAHBCFG) & ~GAHBCFG_GLBLINTRMSK);
	DWRITE4(sc, DOTG_GUSBCFG, DREAD4(sc, DOTG_GUSBCFG) & ~((1u << 20) | (1u << 22)));
	delay(10);
	core_reset(sc);

	DWRITE4(sc, DOTG_PCGCCTL, 0);
	DWRITE4(sc, DOTG_HCFG, 1);
	DWRITE4(sc, DOTG_HPRT, DREAD4(sc, DOTG_HPRT) | HPRT_RST);
	usb_delay_ms(&sc->sc_bus, 1);
	DWRITE4(sc, DOTG_HPRT, DREAD4(sc, DOTG_HPRT) & ~(uint32_t)HPRT_RST);
	usb_delay_ms(&sc->sc_bus, 1);
	usb_delay_ms(&sc->sc_bus, 8);
	sc->sc_mode = DOTG_MODE_HOST;
	DWRITE4(sc, DOTG_GUSBCFG, 0x20001410);
	DWRITE4(sc, DOTG_GOTGCTL, 0);
	DWRITE4(sc, DOTG_GPWRDN, DREAD4(sc, DOTG_GPWRDN) & ~(1u << 30));
	DWRITE4(sc, DOTG_DCTL, 0x500);
	DWRITE4(sc, DOTG_PCGCCTL, 0xffffffff);
	usb_delay_ms(&sc->sc_bus, 10);
	DWRITE4(sc, DOTG_PCGCCTL, 0);
	usb_delay_ms(&sc->sc_bus, 10);
	if ((sc->sc_line_flags & DLINE_POWERED) && !sc->sc_pullup) {
		sc->sc_pullup = 1;
		DWRITE4(sc, DOTG_DCTL, DREAD4(sc, DOTG_DCTL) & ~0x2u);
	}

	const uint32_t hw2 = DREAD4(sc, DOTG_GHWCFG2);
	// The register counts 32-bit words, so 4080 becomes 16320 bytes. The endpoint and channel
	// fields hold one less than the number: 7 means 8 channels.
	sc->sc_fifo_bytes = (DREAD4(sc, DOTG_GHWCFG3) >> 16) * 4;
	sc->sc_host_ch_max = (uint8_t)((hw2 >> 14 & 0xf) + 1);
	sc->sc_dev_ep_max = (uint8_t)((hw2 >> 10 & 0xf) + 1);
	sc->sc_dev_in_ep_max = (uint8_t)((DREAD4(sc, DOTG_GHWCFG4) >> 26 & 0xf) + 1);
	if (dwc_otg_init_fifo(sc, DOTG_MODE_INIT) != 0)
		return EINVAL;

	sc->sc_irq_mask = 0;
	// Everything is masked, then all latched events are acknowledged, and only then is the default
	// mask set, so nothing from before the reset is taken for news.
	DWRITE4(sc, DOTG_GINTMSK, 0);
	DWRITE4(sc, DOTG_GOTGINT, 0xffffffff);
	DWRITE4(sc, DOTG_GINTSTS, 0xffffffff);
	sc->sc_irq_mask = GINT_MASK_DEFAULT;
	DWRITE4(sc, DOTG_GINTMSK, sc->sc_irq_mask);
	DWRITE4(sc, DOTG_HCFG, (DREAD4(sc, DOTG_HCFG) & ~7u) | 1);
	DWRITE4(sc, DOTG_GAHBCFG, GAHBCFG_GLBLINTRMSK);
	sc->sc_line_flags |= DLINE_CLOCKS_OFF;
	(void)DREAD4(sc, DOTG_GOTGCTL);
	// A session that was there before the interrupts were enabled raises none, so its state is
	// read once by hand.
	dwc_otg_vbus_interrupt(sc);
	dotg_lock(sc);
	dwc_otg_interrupt_poll(sc);
	dotg_unlock(sc);
	return 0;
}

int
dwc_otg_intr(void *v)
{
	struct dwc_otg_controller *sc = (struct dwc_otg_controller *)v;
	// Without power the registers must not be touched, and the interrupt is reported as not ours.
	if (sc == nullptr || !device_has_power(sc->sc_dev))
		return 0;
	// During polling the interrupt is only acknowledged so that the line drops; dwc_otg_waitintr
	// and dwc_otg_poll do the work.
	if (sc->sc_bus.poll_depth != 0) {
		DWRITE4(sc, DOTG_GINTSTS, DREAD4(sc, DOTG_GINTSTS));
		return 0;
	}
	dotg_lock(sc);
	dwc_otg_interrupt(sc);
	dotg_unlock(sc);
	return 1;
}

int
dwc_otg_detach(struct dwc_otg_controller *sc, int flags)
{
	// The outcome is the child's: if it refuses to detach, so does the controller.
	if (sc->sc_child != nullptr)
		return config_detach(sc->sc_child, flags);
	return 0;
}

int
dwc_otg_activate(device_t, devact_t)
{
	return 0;
}

void
dwc_otg_childdet(device_t, device_t)
{
}

bool
dwc_otg_suspend(device_t, const pmf_qual_t *)
{
	return true;
}

bool
dwc_otg_resume(device_t, const pmf_qual_t *)
{
	return true;
}

bool
dwc_otg_shutdown(device_t, int)
{
	return true;
}
