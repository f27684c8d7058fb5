// The S3C2440's DMA controller: a transfer goes to the first free channel
// of its peripheral's list, or waits on the list's first channel's queue;
// each segment ends in an interrupt that programs the next, and the last
// hands the channel to its queue's head before the completion routine
// runs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/intr.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

constexpr uint8_t END = 5;	// ends a channel list
constexpr uint8_t NOSRC = 7;	// the channel cannot serve the peripheral

// One row per peripheral. dp_channel_order lists the channels to try, best first, with one spare
// entry so that all four and END fit; dp_channel_source is indexed by channel number instead and
// holds the request code for DCON.
struct periph {
	uint8_t	dp_id;
	uint8_t	dp_channel_order[DMAC_N_CHANNELS + 1];
	uint8_t	dp_channel_source[DMAC_N_CHANNELS];
};

// Rows are found by index, so each must stand at the position its dp_id names. Row 8 tries channel
// 3 with source 1, then channel 2 with source 2, then channel 1 with source 6.
const struct periph s3c2440_peripherals[DMAC_N_PERIPH] = {
	{0, {0, 1, 2, 3, END}, {0, 0, 0, 0}},
	{1, {0, END}, {0, NOSRC, NOSRC, NOSRC}},
	{2, {1, END}, {NOSRC, 0, NOSRC, NOSRC}},
	{3, {0, END}, {1, NOSRC, NOSRC, NOSRC}},
	{4, {1, END}, {NOSRC, 1, NOSRC, NOSRC}},
	{5, {3, END}, {NOSRC, NOSRC, NOSRC, 0}},
	{6, {0, 2, END}, {5, NOSRC, 0, NOSRC}},
	{7, {1, 2, END}, {NOSRC, 2, 1, NOSRC}},
	{8, {3, 2, 1, END}, {2, 6, 2, 1}},
	{9, {1, END}, {NOSRC, 3, NOSRC, NOSRC}},
	{10, {3, END}, {NOSRC, NOSRC, NOSRC, 2}},
	{11, {0, 2, END}, {6, NOSRC, 5, NOSRC}},
	{12, {1, 3, END}, {NOSRC, 5, NOSRC, 6}},
	{13, {2, 3, END}, {NOSRC, NOSRC, 6, 5}},
	{14, {2, 3, END}, {NOSRC, NOSRC, 6, 5}},
	{15, {0, 2, 3, END}, {3, NOSRC, 3, 3}},
	{16, {0, END}, {4, NOSRC, NOSRC, NOSRC}},
	{17, {1, END}, {NOSRC, 4, NOSRC, NOSRC}},
	{18, {2, END}, {NOSRC, NOSRC, 4, NOSRC}},
	{19, {3, END}, {NOSRC, NOSRC, NOSRC, 4}},
};

// dc_active is the transfer programmed into the hardware; dc_head to dc_tail is a first-in,
// first-out queue linked through dx_next, with both ends null when it is empty.
struct dmac_channel {
	struct dmac_xfer	*dc_active;
	struct dmac_xfer	*dc_head, *dc_tail;
};

// sc_mutex covers the channels and their queues. sc_intr_mutex and sc_intr_cv serve only the
// waiters, and are shared by all channels, so a woken waiter has to check its own transfer again.
struct s3c2440_dmac_softc {
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_dmach;
	bus_dma_tag_t		sc_dmat;
	kmutex_t		sc_mutex;
	struct dmac_channel	sc_channels[DMAC_N_CHANNELS];
	kmutex_t		sc_intr_mutex;
	kcondvar_t		sc_intr_cv;
};

struct s3c2440_dmac_softc s3c2440_dmac_sc;

inline void
ch_write(int c, bus_size_t reg, uint32_t v)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	bus_space_write_4(sc->sc_iot, sc->sc_dmach, (bus_size_t)c * DMAC_CHANNEL_STRIDE + reg, v);
}

inline uint32_t
ch_read(int c, bus_size_t reg)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	return bus_space_read_4(sc->sc_iot, sc->sc_dmach, (bus_size_t)c * DMAC_CHANNEL_STRIDE + reg);
}

inline uint32_t
side_control(const struct dmac_desc *d)
{
	uint32_t v = 0;
	if (d->xd_bus_type == DMAC_BUS_TYPE_PERIPHERAL)
		v |= DISRCC_APB;
	if (!d->xd_increment)
		v |= DISRCC_FIXED;
	return v;
}

// Programs one piece from the transfer's current segments and offsets. With 4096 bytes left at the
// source and 1024 at the destination, the piece is 1024 bytes. A side with a fixed address does
// not limit the length.
void
program_segment(struct dmac_xfer *dx)
{
	const int c = dx->dx_channel;
	const struct dmac_desc *src = &dx->dx_desc[DMAC_DESC_SRC];
	const struct dmac_desc *dst = &dx->dx_desc[DMAC_DESC_DST];
	const bus_addr_t from = dx->dx_cur[DMAC_DESC_SRC]->ds_addr + dx->dx_off[DMAC_DESC_SRC];
	const bus_addr_t to = dx->dx_cur[DMAC_DESC_DST]->ds_addr + dx->dx_off[DMAC_DESC_DST];
	ch_write(c, DMAC_DISRC, (uint32_t)from);
	ch_write(c, DMAC_DISRCC, side_control(src));
	ch_write(c, DMAC_DIDST, (uint32_t)to);
	ch_write(c, DMAC_DIDSTC, side_control(dst));

	const bus_size_t src_len = dx->dx_cur[DMAC_DESC_SRC]->ds_len - dx->dx_off[DMAC_DESC_SRC];
	const bus_size_t dst_len = dx->dx_cur[DMAC_DESC_DST]->ds_len - dx->dx_off[DMAC_DESC_DST];
	bus_size_t len;
	if (src->xd_increment && dst->xd_increment)
		len = MIN(src_len, dst_len);
	else if (src->xd_increment)
		len = src_len;
	else if (dst->xd_increment)
		len = dst_len;
	else
		panic("S3C2440 DMA code does not support both source and destination being "
		    "non-incrementing");
	dx->dx_len = len;
	// The controller counts units, not bytes: 4096 bytes with a dx_unit of 4 are 1024 units.
	const uint32_t units = (uint32_t)((len + dx->dx_unit - 1) / dx->dx_unit);
	ch_write(c, DMAC_DCON, dx->dx_dcon | (units & DCON_TC_MASK));
	// The trigger register is written last, since it lets the channel run with whatever has been
	// programmed. A memory copy has no request line to start it, hence the software trigger.
	uint32_t trig = DMASKTRIG_ON;
	if (dx->dx_peripheral == DMAC_PERIPH_NONE)
		trig |= DMASKTRIG_SWTRIG;
	ch_write(c, DMAC_DMASKTRIG, trig);
}

// Needs sc_mutex held and channel c idle. The control word is built once and kept in dx_dcon, so
// later pieces only add their unit count. An unknown mode, width or sync bus panics.
void
start_on_channel(struct dmac_xfer *dx, int c)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	sc->sc_channels[c].dc_active = dx;
	dx->dx_channel = (uint8_t)c;
	for (int side = 0; side < 2; side++) {
		dx->dx_cur[side] = dx->dx_desc[side].xd_dma_segs;
		dx->dx_left[side] = dx->dx_desc[side].xd_nsegs;
		dx->dx_off[side] = 0;
	}
	const bool memory = dx->dx_peripheral == DMAC_PERIPH_NONE;
	uint32_t dcon = DCON_INT | DCON_NORELOAD;
	if (memory)
		dcon |= DCON_WHOLE;
	switch (dx->dx_xfer_mode) {
	case DMAC_XFER_MODE_DEMAND:
		break;
	case DMAC_XFER_MODE_HANDSHAKE:
		dcon |= DCON_HANDSHAKE;
		break;
	default:
		panic("Unknown dx_xfer_mode");
	}
	switch (dx->dx_xfer_width) {
	case DMAC_XFER_WIDTH_8BIT:
		dx->dx_unit = 1;
		break;
	case DMAC_XFER_WIDTH_16BIT:
		dx->dx_unit = 2;
		dcon |= 1u << DCON_DSZ_SHIFT;
		break;
	case DMAC_XFER_WIDTH_32BIT:
		dx->dx_unit = 4;
		dcon |= 2u << DCON_DSZ_SHIFT;
		break;
	default:
		panic("Unknown transfer width");
	}
	// The source code depends on the channel as well as the peripheral: DMAC_PERIPH_I2SSDO is 5 on
	// channel 0 but 0 on channel 2.
	if (!memory)
		dcon |= ((uint32_t)s3c2440_peripherals[dx->dx_peripheral].dp_channel_source[c]
		    << DCON_HWSRC_SHIFT) | DCON_HWREQ;
	switch (dx->dx_sync_bus) {
	case DMAC_SYNC_BUS_AUTO:
		if (memory)
			dcon |= DCON_SYNC_HCLK;
		break;
	case DMAC_SYNC_BUS_SYSTEM:
		dcon |= DCON_SYNC_HCLK;
		break;
	case DMAC_SYNC_BUS_PERIPHERAL:
		break;
	default:
		panic("No sync bus given");
	}
	dx->dx_dcon = dcon;
	program_segment(dx);
}

// The channel to its queue's head, or idle. Under the controller lock.
void
next_on_channel(int c)
{
	struct dmac_channel *ch = &s3c2440_dmac_sc.sc_channels[c];
	struct dmac_xfer *next = ch->dc_head;
	ch->dc_active = nullptr;
	if (next == nullptr)
		return;
	ch->dc_head = next->dx_next;
	// A tail left behind here would make the next queued transfer link itself to one that has
	// already left the queue.
	if (ch->dc_head == nullptr)
		ch->dc_tail = nullptr;
	next->dx_next = nullptr;
	start_on_channel(next, c);
}

} // namespace

void
s3c2440_dma_init(void)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	sc->sc_iot = s3c2xx0_softc->sc_iot;
	sc->sc_dmach = s3c2xx0_softc->sc_dmac_ioh;
	sc->sc_dmat = s3c2xx0_softc->sc_dmat;
	for (struct dmac_channel &ch : sc->sc_channels)
		ch = {};
	// The locks must exist before the handlers are established below, because the interrupt
	// routine takes both.
	mutex_init(&sc->sc_mutex, MUTEX_DEFAULT, IPL_BIO);
	mutex_init(&sc->sc_intr_mutex, MUTEX_DEFAULT, IPL_BIO);
	cv_init(&sc->sc_intr_cv, "s3c2440_dmaintr");
	// The cookie is the channel plus one because the dispatcher replaces a null cookie with the
	// trap frame; channel 0 would otherwise receive a frame pointer. s3c2440_dma_intr subtracts
	// the one again.
	for (int c = 0; c < DMAC_N_CHANNELS; c++)
		(void)s3c24x0_intr_establish(S3C2440_INT_DMA0 + c, IPL_BIO, IST_EDGE_FALLING,
		    s3c2440_dma_intr, (void *)(intptr_t)(c + 1));
}

struct dmac_xfer *
s3c2440_dmac_allocate_xfer(int flags)
{
	struct dmac_xfer *dx = (struct dmac_xfer *)kmem_zalloc(sizeof(*dx), (km_flag_t)flags);
	if (dx == nullptr)
		return nullptr;
	// The zeroed memory would name channel 0, a real channel, so the idle mark is set explicitly;
	// the abort routine relies on it.
	dx->dx_channel = DMAC_NO_CHANNEL;
	return dx;
}

// The transfer must be neither active nor queued, as the channel would still point to it.
void
s3c2440_dmac_free_xfer(struct dmac_xfer *dx)
{
	kmem_free(dx, sizeof(*dx));
}

// Returns 0 whether the transfer started or was only queued; completion is learned from dx_done or
// s3c2440_dmac_wait_xfer.
int
s3c2440_dmac_start_xfer(struct dmac_xfer *dx)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	if (dx->dx_peripheral < 0 || dx->dx_peripheral >= DMAC_N_PERIPH)
		return EINVAL;
	dx->dx_complete = false;
	const struct periph *p = &s3c2440_peripherals[dx->dx_peripheral];
	mutex_enter(&sc->sc_mutex);
	for (int i = 0; p->dp_channel_order[i] != END; i++) {
		const int c = p->dp_channel_order[i];
		if (sc->sc_channels[c].dc_active == nullptr) {
			start_on_channel(dx, c);
			mutex_exit(&sc->sc_mutex);
			return 0;
		}
	}
	// A queued transfer stays with its first-choice channel: peripheral 8 waits for channel 3 even
	// if channel 2 becomes free sooner.
	const int c = p->dp_channel_order[0];
	struct dmac_channel *ch = &sc->sc_channels[c];
	dx->dx_channel = (uint8_t)c;
	dx->dx_next = nullptr;
	if (ch->dc_tail != nullptr)
		ch->dc_tail->dx_next = dx;
	else
		ch->dc_head = dx;
	ch->dc_tail = dx;
	mutex_exit(&sc->sc_mutex);
	return 0;
}

int
s3c2440_dma_intr(void *arg)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	const int c = (int)(intptr_t)arg - 1;
	struct dmac_xfer *dx = sc->sc_channels[c].dc_active;
	if ((ch_read(c, DMAC_DSTAT) & DSTAT_BUSY) == 0 && dx != nullptr) {
		// A side moves to its next segment once the piece has used up
		// its current one (the pieces follow the shorter side).
		bool complete = false;
		// With one source segment of 4096 bytes and two destination segments of 2048, the first
		// interrupt moves the destination to its second segment and leaves the source at offset
		// 2048. The second finds both sides used up and completes the transfer.
		for (int side = 0; side < 2; side++) {
			if (!dx->dx_desc[side].xd_increment)
				continue;
			dx->dx_off[side] += dx->dx_len;
			if (dx->dx_off[side] < dx->dx_cur[side]->ds_len)
				continue;
			if (dx->dx_left[side] <= 1)
				complete = true;
			else {
				dx->dx_left[side]--;
				dx->dx_cur[side]++;
				dx->dx_off[side] = 0;
			}
		}
		if (complete) {
			dx->dx_channel = DMAC_NO_CHANNEL;
			dx->dx_complete = true;
			mutex_enter(&sc->sc_mutex);
			next_on_channel(c);
			mutex_exit(&sc->sc_mutex);
			// The callback runs after sc_mutex is released, so it can start another transfer,
			// which takes that lock. The channel's next waiter, if there is one, has already been
			// started.
			if (dx->dx_done != nullptr)
				(*dx->dx_done)(dx, dx->dx_cookie);
		} else
			program_segment(dx);
	}
	// Taking the waiters' mutex after dx_complete is set means a waiter either sees the flag or is
	// already asleep when the broadcast comes, so no wakeup is lost.
	mutex_enter(&sc->sc_intr_mutex);
	cv_broadcast(&sc->sc_intr_cv);
	mutex_exit(&sc->sc_intr_mutex);
	return 1;
}

// A timeout of 0 waits without limit. ETIMEDOUT does not stop the transfer, which stays active or
// queued until it finishes or is aborted.
int
s3c2440_dmac_wait_xfer(struct dmac_xfer *dx, int timeout)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	int error = 0;
	mutex_enter(&sc->sc_intr_mutex);
	while (!dx->dx_complete && error == 0) {
		if (timeout == 0)
			cv_wait(&sc->sc_intr_cv, &sc->sc_intr_mutex);
		else if (cv_timedwait(&sc->sc_intr_cv, &sc->sc_intr_mutex, timeout) == EWOULDBLOCK)
			error = ETIMEDOUT;
	}
	mutex_exit(&sc->sc_intr_mutex);
	// The flag is tested once more, so a transfer that completes just as the timeout expires still
	// returns 0.
	return dx->dx_complete ? 0 : error;
}

// A transfer without a channel is left alone, an active one is stopped and a waiting one is
// unlinked. Neither stopping it here nor unlinking it calls dx_done or sets dx_complete.
void
s3c2440_dmac_abort_xfer(struct dmac_xfer *dx)
{
	struct s3c2440_dmac_softc *sc = &s3c2440_dmac_sc;
	mutex_enter(&sc->sc_mutex);
	if (dx->dx_channel == DMAC_NO_CHANNEL) {
		mutex_exit(&sc->sc_mutex);
		return;
	}
	const int c = dx->dx_channel;
	struct dmac_channel *ch = &sc->sc_channels[c];
	if (ch->dc_active == dx) {
		ch_write(c, DMAC_DMASKTRIG, DMASKTRIG_STOP);
		if (ch_read(c, DMAC_DMASKTRIG) & DMASKTRIG_ON) {
			// The lock has to be dropped before sleeping, because the interrupt that completes the
			// transfer needs it to hand the channel on.
			mutex_exit(&sc->sc_mutex);
			(void)s3c2440_dmac_wait_xfer(dx, 0);
			return;
		}
		dx->dx_channel = DMAC_NO_CHANNEL;
		next_on_channel(c);
		mutex_exit(&sc->sc_mutex);
		return;
	}
	struct dmac_xfer *prev = nullptr;
	for (struct dmac_xfer *q = ch->dc_head; q != nullptr; prev = q, q = q->dx_next) {
		if (q != dx)
			continue;
		if (prev == nullptr)
			ch->dc_head = q->dx_next;
		else
			prev->dx_next = q->dx_next;
		// Removing the last waiter moves the tail back to its predecessor, or to null if it was
		// the only one.
		if (ch->dc_tail == q)
			ch->dc_tail = prev;
		q->dx_next = nullptr;
		dx->dx_channel = DMAC_NO_CHANNEL;
		break;
	}
	mutex_exit(&sc->sc_mutex);
}
