// The MIDI class: a driver that sends and receives MIDI bytes becomes the
// character device "midi". A transducer cuts each direction's byte stream
// into messages, applies running status and counts what it throws away;
// output is paced by the driver's transmit interrupts; active sensing is
// sent while output idles and, once heard, its loss reads as end of file.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/midivar.h"
#include "dev/sequencervar.h"

// Kernels without the sequencer pseudo-device.
#pragma weak midiseq_in

namespace {

// Parser states, named by what has been seen.
enum : int {
	// Carries MIDI between a hardware driver and the character device. Written bytes pass through
	// midi_fst into the output queue, which drains from the driver's transmit callback or, for a
	// polled driver, within the write itself. Received bytes enter at midi_in, pass through their
	// own parser state and go to the sequencer or the input queue that midiread empties. The
	// driver supplies sc->lock, which guards the queues, both parsers and the flags, and midi_in
	// and midi_out must be called with it held. Two callouts handle active sensing, one per
	// direction.
	READY = 0x00,
	CHN1_STATUS = 0x04,
	CHN1_RUN = 0x08,
	CHN2_STATUS = 0x0c,
	CHN2_DATA1 = 0x10,
	CHN2_RUN = 0x14,
	COM1 = 0x18,
	COM2 = 0x1c,
	COM2_DATA1 = 0x20,
	SYX_0 = 0x24,
	SYX_1 = 0x28,
	SYX_2 = 0x2c,
	CHN1_RUN_STATUS = 0x30,
	CHN2_RUN_STATUS = 0x34,
	CHN2_RUN_DATA1 = 0x38,
	CHN2_RUN_STATUS_DATA1 = 0x3c,
	NOTEOFF_RUN = 0x40,
	NOTE_FLIP = 0x44,
	NOTEOFF_RUN_DATA1 = 0x48,
	NOTE_FLIP_DATA1 = 0x4c,
};

enum cat : int { DATA, STATUS1, STATUS2, SYSTEM };

// Indexed by the high nibble of a byte: 0xc and 0xd take one data byte, 0x8 to 0xb and 0xe take
// two, and 0xf marks the system messages.
constexpr cat midi_cats[16] = {DATA, DATA, DATA, DATA, DATA, DATA, DATA, DATA, STATUS2, STATUS2,
	STATUS2, STATUS2, STATUS1, STATUS1, STATUS2, SYSTEM};

constexpr int MIDI_NOTEOFF = 0x80, MIDI_NOTEON = 0x90;

inline bool
is_noteon(uint8_t s)
{
	return (s & 0xf0) == MIDI_NOTEON;
}

inline bool
is_noteoff(uint8_t s)
{
	return (s & 0xf0) == MIDI_NOTEOFF;
}

// Note On and Note Off of one channel are each other's twin.
inline bool
twins(uint8_t a, uint8_t b)
{
	return (a ^ b) == 0x10 && (is_noteon(a) || is_noteoff(a));
}

inline uint8_t
flip(uint8_t s)
{
	return s ^ 0x10;
}

// Guards hwif_softc, which points at a unit only while midi_attach is inside that unit's getinfo
// call.
kmutex_t hwif_register_lock;
bool hwif_register_lock_made;
struct midi_softc *hwif_softc;

} // namespace

// Feeds one byte to the parser and returns what it completed, with the message between s->pos and
// s->end. FST_MORE means nothing is ready yet. After FST_RESTART or FST_SYSEX_CUT the byte itself
// has not been used, and the caller must present it again to keep it. The form sets how a repeated
// channel status comes out: FST_CANON spells out each message, FST_COMPR omits the status, and
// FST_VCOMP keeps it but returns FST_CHANNEL_RUN.
int
midi_fst(struct midi_state *s, uint8_t c, int form)
{
	auto deliver = [&](int from, int to) {
		s->pos = s->msg + from;
		s->end = s->msg + to;
	};
	// Drops an unfinished message, where n is how many of its bytes had arrived. The state is
	// READY afterwards, so the same byte can't cause a second restart.
	auto restart = [&](int n) {
		s->bytesDiscarded.ev_count += (uint64_t)n;
		s->incompleteMessages.ev_count++;
		s->state = READY;
		deliver(0, 0);
		return FST_RESTART;
	};
	// Under FST_COMPR a three-byte message is delivered from msg[1], so 90 3c 40 sent after
	// another 90 message goes out as 3c 40.
	auto by_form = [&](int len) {
		deliver(form == FST_COMPR ? 1 : 0, len);
		return form == FST_VCOMP ? FST_CHANNEL_RUN : FST_CHANNEL;
	};
	// Real-time bytes may arrive inside another message. They use msg[3] and leave the state
	// alone, so the message around them carries on undisturbed.
	if (c >= 0xf8) {
		if (c == 0xf9 || c == 0xfd) {
			s->bytesDiscarded.ev_count++;
			return FST_DISCARD;
		}
		s->msg[3] = c;
		deliver(3, 4);
		return FST_REALTIME;
	}
	const cat k = midi_cats[c >> 4];
	auto system = [&]() -> int {
		switch (c) {
		case 0xf0:
			s->state = SYX_0;
			s->msg[0] = c;
			return FST_MORE;
		case 0xf1:
		case 0xf3:
			s->state = COM1;
			s->msg[0] = c;
			return FST_MORE;
		case 0xf2:
			s->state = COM2;
			s->msg[0] = c;
			return FST_MORE;
		case 0xf6:
			s->state = READY;
			s->msg[0] = c;
			deliver(0, 1);
			return FST_COMMON;
		// An end of exclusive with no exclusive open yields an empty message, which the callers
		// skip because its length is zero.
		case 0xf7:
			s->state = READY;
			deliver(0, 0);
			return FST_COMMON;
		default:
			s->state = READY;
			s->bytesDiscarded.ev_count++;
			return FST_DISCARD;
		}
	};
	// A two-data status seen after a complete two-data message.
	auto status2_after_run = [&]() -> int {
		// A repeated status continues the run. A twin may also stay in the run, because a Note On
		// with velocity 0 stands for a Note Off with velocity 64. Any other status starts afresh.
		if (c == s->msg[0])
			s->state = CHN2_RUN_STATUS;
		else if (twins(c, s->msg[0])) {
			s->state = NOTE_FLIP;
			s->msg[0] = c;
		} else {
			s->state = CHN2_STATUS;
			s->msg[0] = c;
		}
		return FST_MORE;
	};
	auto status_from_ready = [&]() -> int {
		s->msg[0] = c;
		s->state = k == STATUS1 ? CHN1_STATUS : CHN2_STATUS;
		return FST_MORE;
	};
	// Closes the exclusive with 0xf7 at index n, whatever byte ended it. If that was another
	// status the result is FST_SYSEX_CUT, and the byte still has to be parsed.
	auto syx_end = [&](int n) -> int {
		s->msg[n] = 0xf7;
		deliver(0, n + 1);
		s->state = READY;
		return c == 0xf7 ? FST_SYSEX : FST_SYSEX_CUT;
	};

	switch (s->state) {
	case READY:
		if (k == DATA) {
			s->bytesDiscarded.ev_count++;
			return FST_DISCARD;
		}
		return k == SYSTEM ? system() : status_from_ready();
	case CHN1_STATUS:
		if (k != DATA)
			return restart(1);
		s->state = CHN1_RUN;
		s->msg[1] = c;
		deliver(0, 2);
		return FST_CHANNEL;
	case CHN1_RUN:
		if (k == DATA) {
			s->msg[1] = c;
			return by_form(2);
		}
		if (k == SYSTEM)
			return system();
		if (k == STATUS1 && c == s->msg[0]) {
			s->state = CHN1_RUN_STATUS;
			return FST_MORE;
		}
		return status_from_ready();
	case CHN2_STATUS:
		if (k != DATA)
			return restart(1);
		s->state = CHN2_DATA1;
		s->msg[1] = c;
		return FST_MORE;
	case CHN2_DATA1:
		if (k != DATA)
			return restart(2);
		// In canonical form 90 3c 00 comes out as 80 3c 40: the status is flipped and the velocity
		// set to 64. NOTEOFF_RUN remembers that the sender's running status is still the other
		// twin.
		if (form == FST_CANON && c == 0 && is_noteon(s->msg[0])) {
			s->state = NOTEOFF_RUN;
			s->msg[0] = flip(s->msg[0]);
			s->msg[2] = 64;
		} else {
			s->state = CHN2_RUN;
			s->msg[2] = c;
		}
		deliver(0, 3);
		return FST_CHANNEL;
	case CHN2_RUN:
		if (k == DATA) {
			s->state = CHN2_RUN_DATA1;
			s->msg[1] = c;
			return FST_MORE;
		}
		if (k == SYSTEM)
			return system();
		if (k == STATUS1)
			return status_from_ready();
		return status2_after_run();
	case COM1:
		if (k != DATA)
			return restart(1);
		s->state = READY;
		s->msg[1] = c;
		deliver(0, 2);
		return FST_COMMON;
	case COM2:
		if (k != DATA)
			return restart(1);
		s->state = COM2_DATA1;
		s->msg[1] = c;
		return FST_MORE;
	case COM2_DATA1:
		if (k != DATA)
			return restart(2);
		s->state = READY;
		s->msg[2] = c;
		deliver(0, 3);
		return FST_COMMON;
	case SYX_0:
		if (k != DATA)
			return syx_end(1);
		s->state = SYX_1;
		s->msg[1] = c;
		return FST_MORE;
	case SYX_1:
		// Exclusives are delivered in pieces of up to three bytes: f0 7e 01 02 f7 comes out as f0
		// 7e 01 and then 02 f7.
		if (k != DATA)
			return syx_end(2);
		s->state = SYX_2;
		s->msg[2] = c;
		deliver(0, 3);
		return FST_SYSEX;
	case SYX_2:
		if (k != DATA)
			return syx_end(0);
		// The fourth byte begins a new piece at msg[0], so SYX_0 means one byte is held, not
		// always the opening f0.
		s->state = SYX_0;
		s->msg[0] = c;
		return FST_MORE;
	case CHN1_RUN_STATUS:
		if (k != DATA)
			return restart(1);
		s->state = CHN1_RUN;
		s->msg[1] = c;
		return by_form(2);
	case CHN2_RUN_STATUS:
		if (k != DATA)
			return restart(1);
		s->state = CHN2_RUN_STATUS_DATA1;
		s->msg[1] = c;
		return FST_MORE;
	case CHN2_RUN_DATA1:
	case CHN2_RUN_STATUS_DATA1:
		// Only bytes really received count as discarded: one data byte in a plain run, or two if
		// the status was repeated.
		if (k != DATA)
			return restart(s->state == CHN2_RUN_DATA1 ? 1 : 2);
		if (form == FST_CANON && c == 0 && is_noteon(s->msg[0])) {
			s->state = NOTEOFF_RUN;
			s->msg[0] = flip(s->msg[0]);
			s->msg[2] = 64;
			deliver(0, 3);
			return FST_CHANNEL;
		}
		s->state = CHN2_RUN;
		s->msg[2] = c;
		return by_form(3);
	// Here msg[0] holds the status last delivered, the twin of the one the sender is running on.
	case NOTEOFF_RUN:
		if (k == DATA) {
			s->state = NOTEOFF_RUN_DATA1;
			// Data without a new status belongs to the sender's running status, so the flip is
			// undone before the message is built.
			s->msg[0] = flip(s->msg[0]);
			s->msg[1] = c;
			return FST_MORE;
		}
		if (k == SYSTEM)
			return system();
		if (k == STATUS1)
			return status_from_ready();
		return status2_after_run();
	case NOTE_FLIP:
		if (k != DATA)
			return restart(1);
		s->state = NOTE_FLIP_DATA1;
		s->msg[1] = c;
		return FST_MORE;
	case NOTEOFF_RUN_DATA1:
	case NOTE_FLIP_DATA1:
		if (k != DATA)
			return restart(s->state == NOTEOFF_RUN_DATA1 ? 1 : 2);
		// A Note On with velocity 0 becomes a Note Off with velocity 64, whose status matches the
		// message before it, so the run continues.
		if (c == 0 && is_noteon(s->msg[0])) {
			s->state = NOTEOFF_RUN;
			s->msg[2] = 64;
			s->msg[0] = flip(s->msg[0]);
			return by_form(3);
		}
		// The reverse, for compressed output: after 90 3c 40, the message 80 3c 40 becomes 90 3c
		// 00, and FST_COMPR sends just 3c 00.
		if (c == 64 && is_noteoff(s->msg[0]) && form != FST_CANON) {
			s->state = NOTEOFF_RUN;
			s->msg[2] = 0;
			s->msg[0] = flip(s->msg[0]);
			return by_form(3);
		}
		// No rewriting fits here, so the status really changes and the message is delivered whole
		// in every form.
		s->state = CHN2_RUN;
		s->msg[2] = c;
		deliver(0, 3);
		return FST_CHANNEL;
	default:
		s->state = READY;
		return FST_RESTART;
	}
}

namespace {

// Queue arithmetic: free entries and bytes, one slot of each kept free.
int
idx_free(const struct midi_buffer *b)
{
	int used = (int)(b->idx_producer - b->idx_consumer);
	if (used < 0)
		used += MIDI_IDX_LEN;
	// One entry stays unused, so that equal pointers can only mean an empty queue, never a full
	// one.
	return MIDI_IDX_LEN - 1 - used;
}

int
buf_free(const struct midi_buffer *b)
{
	int used = (int)(b->buf_producer - b->buf_consumer);
	if (used < 0)
		used += MIDI_BUF_LEN;
	return MIDI_BUF_LEN - 1 - used;
}

int
buf_used(const struct midi_buffer *b)
{
	return MIDI_BUF_LEN - 1 - buf_free(b);
}

bool
queue_empty(const struct midi_buffer *b)
{
	return b->idx_producer == b->idx_consumer;
}

// Empties both rings; they have to be reset together, since each index entry describes bytes at
// the matching place in the data ring.
void
queue_reset(struct midi_buffer *b)
{
	b->idx_producer = b->idx_consumer = b->idx;
	b->buf_producer = b->buf_consumer = b->buf;
}

uint8_t *
idx_next(struct midi_buffer *b, uint8_t *p)
{
	return ++p == b->idx + MIDI_IDX_LEN ? b->idx : p;
}

uint8_t *
buf_next(struct midi_buffer *b, uint8_t *p)
{
	return ++p == b->buf + MIDI_BUF_LEN ? b->buf : p;
}

// Appends one message at the given producer pointers (not yet stored).
bool
queue_put(struct midi_buffer *b, uint8_t **ip, uint8_t **bp, int result, const uint8_t *m,
    int n, int idxfree, int buffree)
{
	// Needs room for the whole message, so a message is never stored in part. Only the caller's
	// pointers move, and nothing is visible to the consumer until they are stored back. The index
	// entry holds the class in the high nibble and the length in the low one.
	if (idxfree < 1 || buffree < n)
		return false;
	**ip = (uint8_t)(n | result << 4);
	*ip = idx_next(b, *ip);
	for (int i = 0; i < n; i++) {
		**bp = m[i];
		*bp = buf_next(b, *bp);
	}
	return true;
}

// Sends SIGIO from a soft interrupt, because the paths that schedule it hold sc->lock and may run
// in the driver's interrupt, where proc_lock is out of place. The process is looked up by id each
// time, as it may have exited.
void
midi_softint(void *arg)
{
	struct midi_softc *sc = (struct midi_softc *)arg;
	mutex_enter(proc_lock);
	if (sc->async != 0) {
		struct proc *p = proc_find(sc->async);
		if (p != nullptr)
			psignal(p, SIGIO);
	}
	mutex_exit(proc_lock);
}

// Rounds down but never to zero: with hz at 100, 250 ms is 25 ticks, and 5 ms would be 0 and
// becomes 1.
int
asense_ticks(int ms)
{
	const int t = ms * hz / 1000;
	return t > 0 ? t : 1;
}

void midi_intr_out(struct midi_softc *);

void
midi_rcv_asense(void *arg)
{
	struct midi_softc *sc = (struct midi_softc *)arg;
	mutex_enter(sc->lock);
	if (sc->dying || !sc->isopen || !sc->rcv_expect_asense) {
		mutex_exit(sc->lock);
		return;
	}
	// The first expiry only marks the line quiet, and any message in midi_in clears the mark. A
	// second expiry with the mark still set means at least a full period of silence, which is
	// reported as end of file. Clearing rcv_expect_asense lets a later 0xfe start the watch again.
	if (sc->rcv_quiescent) {
		sc->rcv_eof = true;
		sc->rcv_quiescent = false;
		sc->rcv_expect_asense = false;
		cv_broadcast(&sc->rchan);
		selnotify(&sc->rsel, 0, NOTE_SUBMIT);
		if (sc->async != 0 && sc->sih != nullptr)
			softint_schedule(sc->sih);
		mutex_exit(sc->lock);
		return;
	}
	sc->rcv_quiescent = true;
	callout_schedule(&sc->rcv_asense_co, asense_ticks(MIDI_RCV_ASENSE_MS));
	mutex_exit(sc->lock);
}

void
midi_xmt_asense(void *arg)
{
	struct midi_softc *sc = (struct midi_softc *)arg;
	mutex_enter(sc->lock);
	if (sc->dying || !sc->isopen || sc->xmt_busy) {
		mutex_exit(sc->lock);
		return;
	}
	sc->xmt_busy = true;
	const int error = sc->hw_if->output(sc->hw_hdl, 0xfe);
	// With an interrupt-driven driver the unit stays busy until midi_out is called, and
	// midi_intr_out then finds the queue empty and rearms the timer. A polled driver or a failed
	// send brings no such call, so the timer is rearmed here.
	if (!(sc->props & MIDI_PROP_OUT_INTR) || error != 0) {
		sc->xmt_busy = false;
		callout_schedule(&sc->xmt_asense_co, asense_ticks(MIDI_XMT_ASENSE_MS));
	}
	mutex_exit(sc->lock);
}

// One queued message through the extended table.
int
midi_msg_out(struct midi_softc *sc, int cls, uint8_t *m, int n)
{
	const struct midi_hw_if_ext *x = sc->hw_if_ext;
	switch (cls) {
	case FST_CHANNEL:
		return x->channel(sc->hw_hdl, m[0] & 0xf0, m[0] & 0x0f, m, n);
	case FST_CHANNEL_RUN:
		// The status travels in the separate arguments, so the buffer passed on starts at the
		// first data byte.
		return x->channel(sc->hw_hdl, m[0] & 0xf0, m[0] & 0x0f, m + 1, n - 1);
	case FST_COMMON:
		return x->common(sc->hw_hdl, 0xf0, m, n);
	case FST_SYSEX:
	case FST_SYSEX_CUT:
		return x->sysex(sc->hw_hdl, m, n);
	case FST_REALTIME:
		return sc->hw_if->output(sc->hw_hdl, m[0]);
	default:
		return EIO;
	}
}

// Takes the next message off the output queue into m; its class and length.
int
dequeue(struct midi_softc *sc, uint8_t *m, int *cls)
{
	struct midi_buffer *b = &sc->outbuf;
	const uint8_t e = *b->idx_consumer;
	const int n = e & 0x0f;
	*cls = e >> 4;
	for (int i = 0; i < n; i++) {
		m[i] = *b->buf_consumer;
		b->buf_consumer = buf_next(b, b->buf_consumer);
	}
	b->idx_consumer = idx_next(b, b->idx_consumer);
	return n;
}

void
midi_output_idle(struct midi_softc *sc)
{
	sc->xmt_busy = false;
	callout_schedule(&sc->xmt_asense_co, asense_ticks(MIDI_XMT_ASENSE_MS));
}

void
midi_wake_writers(struct midi_softc *sc)
{
	cv_broadcast(&sc->wchan);
	selnotify(&sc->wsel, 0, NOTE_SUBMIT);
	if (sc->async != 0 && sc->sih != nullptr)
		softint_schedule(sc->sih);
}

// Runs once per transmit interrupt, and once from real_writebytes to start the chain. Each call
// hands over one message through the extended table, or otherwise at least one byte if the queue
// holds any.
void
midi_intr_out(struct midi_softc *sc)
{
	KASSERT(mutex_owned(sc->lock));
	int error = 0;
	bool idle = false;
	if (sc->hw_if_ext != nullptr) {
		if (queue_empty(&sc->outbuf)) {
			idle = true;
		} else {
			// The length is a four-bit field, at most 15, so 16 bytes are enough.
			uint8_t m[16];
			int cls;
			const int n = dequeue(sc, m, &cls);
			error = midi_msg_out(sc, cls, m, n);
			idle = error != 0;
		}
	} else {
		// Byte by byte from the queue itself: the message's index entry
		// shrinks as its bytes go.
		struct midi_buffer *b = &sc->outbuf;
		for (;;) {
			if (queue_empty(b)) {
				idle = true;
				break;
			}
			const uint8_t c = *b->buf_consumer;
			b->buf_consumer = buf_next(b, b->buf_consumer);
			// The entry of a three-byte message counts down 3, 2, 1 and is then passed, so entry
			// and data stay in step between interrupts.
			const int left = (*b->idx_consumer & 0x0f) - 1;
			if (left > 0)
				*b->idx_consumer = (uint8_t)((*b->idx_consumer & 0xf0) | left);
			else
				b->idx_consumer = idx_next(b, b->idx_consumer);
			error = sc->hw_if->output(sc->hw_hdl, c);
			// The driver took the byte and can take another at once, so the loop goes on instead
			// of waiting for an interrupt.
			if (error == EINPROGRESS)
				continue;
			if (error != 0)
				idle = true;
			break;
		}
	}
	if (idle)
		midi_output_idle(sc);
	midi_wake_writers(sc);
}

// Queues bytes of a program or the sequencer (lock held).
int
real_writebytes(struct midi_softc *sc, uint8_t *ibuf, int cc)
{
	KASSERT(mutex_owned(sc->lock));
	if (sc->dying)
		return EIO;
	// Without an extended table the bytes go straight to the wire, so running status is dropped
	// from them. With one, bit 0 of compress asks for runs to be marked; otherwise every message
	// is sent in full.
	const int form = sc->hw_if_ext == nullptr ? FST_COMPR :
	    (sc->hw_if_ext->compress & 1) ? FST_VCOMP : FST_CANON;
	struct midi_buffer *b = &sc->outbuf;
	uint8_t *ip = b->idx_producer, *bp = b->buf_producer;
	int queued_idx = 0, queued_buf = 0;
	for (int i = 0; i < cc; i++) {
		const int r = midi_fst(&sc->xmt, ibuf[i], form);
		if (r == FST_MORE)
			continue;
		// Bad input ends the call before the producer pointers are stored, so no message of this
		// call is queued.
		if (r == FST_DISCARD || r == FST_RESTART)
			return EPROTO;
		const int n = (int)(sc->xmt.end - sc->xmt.pos);
		if (n > 0) {
			// The queue's own pointers have not moved yet, so what this call has already added is
			// subtracted by hand.
			const int fi = idx_free(b) - queued_idx, fb = buf_free(b) - queued_buf;
			if (!queue_put(b, &ip, &bp, r, sc->xmt.pos, n, fi, fb))
				return EWOULDBLOCK;
			queued_idx++;
			queued_buf += n;
		}
		// The byte that cut the exclusive is parsed again. The state is READY by then, so it can't
		// cut twice.
		if (r == FST_SYSEX_CUT)
			i--;
	}
	b->idx_producer = ip;
	b->buf_producer = bp;
	// If output is already running, its interrupts will reach the new messages. Otherwise this
	// call starts it and stops the sensing timer, as real traffic makes sensing needless.
	if (!sc->xmt_busy && !queue_empty(b)) {
		sc->xmt_busy = true;
		callout_stop(&sc->xmt_asense_co);
		if (sc->props & MIDI_PROP_OUT_INTR) {
			midi_intr_out(sc);
			return 0;
		}
		int error = 0;
		// A polled driver gives no interrupts, so the queue is drained here with the lock held.
		// EINPROGRESS counts as success, because the next byte follows anyway.
		while (!queue_empty(b) && error == 0) {
			uint8_t m[16];
			int cls;
			const int n = dequeue(sc, m, &cls);
			if (sc->hw_if_ext != nullptr) {
				error = midi_msg_out(sc, cls, m, n);
			} else {
				for (int k = 0; k < n && error == 0; k++) {
					error = sc->hw_if->output(sc->hw_hdl, m[k]);
					if (error == EINPROGRESS)
						error = 0;
				}
			}
		}
		midi_output_idle(sc);
		return error;
	}
	return 0;
}

struct midi_softc *
midi_unit(dev_t dev)
{
	return (struct midi_softc *)device_lookup_private(&midi_cd, (int)minor(dev));
}

int
midiprobe(device_t, cfdata_t, void *aux)
{
	struct audio_attach_args *sa = (struct audio_attach_args *)aux;
	return sa->type == AUDIODEV_TYPE_MIDI ? 1 : 0;
}

// Everything of an attach after the device, handle and table are known.
void
midi_attach(struct midi_softc *sc)
{
	device_t self = sc->dev;
	const struct midi_hw_if *hwp = sc->hw_if;
	if (!hwif_register_lock_made) {
		mutex_init(&hwif_register_lock, MUTEX_DEFAULT, IPL_NONE);
		hwif_register_lock_made = true;
	}
	kmutex_t *thread_lock = nullptr;
	// The lock belongs to the driver, which is why nothing here initialises or destroys it. It
	// must be known before anything below takes it.
	hwp->get_locks(sc->hw_hdl, &sc->lock, &thread_lock);
	(void)thread_lock;
	callout_init(&sc->xmt_asense_co, CALLOUT_MPSAFE);
	callout_init(&sc->rcv_asense_co, CALLOUT_MPSAFE);
	callout_setfunc(&sc->xmt_asense_co, midi_xmt_asense, sc);
	callout_setfunc(&sc->rcv_asense_co, midi_rcv_asense, sc);
	sc->sih = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, midi_softint, sc);
	cv_init(&sc->rchan, "midird");
	cv_init(&sc->wchan, "midiwr");
	selinit(&sc->rsel);
	selinit(&sc->wsel);
	sc->dying = false;
	sc->isopen = false;
	queue_reset(&sc->outbuf);
	queue_reset(&sc->inbuf);

	struct midi_info mi;
	memset(&mi, 0, sizeof(mi));
	// While hwif_softc is set, the driver's getinfo may call midi_register_hw_if_ext and have its
	// table stored in this unit. The global lock is taken before the unit's and keeps two attaches
	// from sharing the pointer.
	mutex_enter(&hwif_register_lock);
	mutex_enter(sc->lock);
	hwif_softc = sc;
	hwp->getinfo(sc->hw_hdl, &mi);
	hwif_softc = nullptr;
	mutex_exit(sc->lock);
	mutex_exit(&hwif_register_lock);
	sc->props = mi.props;
	// Counters exist only for the directions the driver has, and mididetach tests the same
	// properties before it removes them.
	if (!(sc->props & MIDI_PROP_NO_OUTPUT)) {
		evcnt_attach_dynamic(&sc->xmt.bytesDiscarded, EVCNT_TYPE_MISC, nullptr,
		    device_xname(self), "xmt bytes discarded");
		evcnt_attach_dynamic(&sc->xmt.incompleteMessages, EVCNT_TYPE_MISC, nullptr,
		    device_xname(self), "xmt incomplete msgs");
	}
	if (sc->props & MIDI_PROP_CAN_INPUT) {
		evcnt_attach_dynamic(&sc->rcv.bytesDiscarded, EVCNT_TYPE_MISC, nullptr,
		    device_xname(self), "rcv bytes discarded");
		evcnt_attach_dynamic(&sc->rcv.incompleteMessages, EVCNT_TYPE_MISC, nullptr,
		    device_xname(self), "rcv incomplete msgs");
	}
	aprint_naive("\n");
	aprint_normal(": %s\n", mi.name != nullptr ? mi.name : "");
	if (!device_pmf_is_registered(self) && !pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

void
midiattach(device_t parent, device_t self, void *aux)
{
	struct midi_softc *sc = (struct midi_softc *)device_private(self);
	struct audio_attach_args *sa = (struct audio_attach_args *)aux;
	sc->dev = self;
	sc->hw_hdl = sa->hdl;
	sc->hw_if = (const struct midi_hw_if *)sa->hwif;
	sc->sc_parent = parent;
	midi_attach(sc);
}

int
midiactivate(device_t self, devact_t act)
{
	struct midi_softc *sc = (struct midi_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	mutex_enter(sc->lock);
	sc->dying = true;
	mutex_exit(sc->lock);
	return 0;
}

// Tears down in a fixed order: mark the unit dying and wake the sleepers, revoke the open device,
// then halt the callouts, and only then destroy what they use. Because dying is set first,
// midiclose does not wait for output that may never finish.
int
mididetach(device_t self, int)
{
	struct midi_softc *sc = (struct midi_softc *)device_private(self);
	pmf_device_deregister(self);
	mutex_enter(sc->lock);
	sc->dying = true;
	cv_broadcast(&sc->wchan);
	cv_broadcast(&sc->rchan);
	mutex_exit(sc->lock);
	const int maj = cdevsw_lookup_major(&midi_cdevsw);
	vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	if (!(sc->props & MIDI_PROP_NO_OUTPUT)) {
		evcnt_detach(&sc->xmt.bytesDiscarded);
		evcnt_detach(&sc->xmt.incompleteMessages);
	}
	if (sc->props & MIDI_PROP_CAN_INPUT) {
		evcnt_detach(&sc->rcv.bytesDiscarded);
		evcnt_detach(&sc->rcv.incompleteMessages);
	}
	callout_halt(&sc->xmt_asense_co, nullptr);
	callout_halt(&sc->rcv_asense_co, nullptr);
	callout_destroy(&sc->xmt_asense_co);
	callout_destroy(&sc->rcv_asense_co);
	if (sc->sih != nullptr)
		softint_disestablish(sc->sih);
	cv_destroy(&sc->rchan);
	cv_destroy(&sc->wchan);
	seldestroy(&sc->rsel);
	seldestroy(&sc->wsel);
	return 0;
}

void
midi_reset_state(struct midi_state *s)
{
	s->state = READY;
	s->pos = s->end = s->msg;
}

void
filt_midirdetach(struct knote *kn)
{
	struct midi_softc *sc = (struct midi_softc *)kn->kn_hook;
	mutex_enter(sc->lock);
	SLIST_REMOVE(&sc->rsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(sc->lock);
}

int
filt_midiread(struct knote *kn, long hint)
{
	struct midi_softc *sc = (struct midi_softc *)kn->kn_hook;
	// NOTE_SUBMIT comes from selnotify calls made with the lock already held; taking it again
	// would deadlock.
	if (hint != NOTE_SUBMIT)
		mutex_enter(sc->lock);
	kn->kn_data = buf_used(&sc->inbuf);
	if (hint != NOTE_SUBMIT)
		mutex_exit(sc->lock);
	return kn->kn_data > 0;
}

void
filt_midiwdetach(struct knote *kn)
{
	struct midi_softc *sc = (struct midi_softc *)kn->kn_hook;
	mutex_enter(sc->lock);
	SLIST_REMOVE(&sc->wsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(sc->lock);
}

int
filt_midiwrite(struct knote *kn, long hint)
{
	struct midi_softc *sc = (struct midi_softc *)kn->kn_hook;
	if (hint != NOTE_SUBMIT)
		mutex_enter(sc->lock);
	// Reports the same limit midiwrite uses for one chunk: 101 free bytes allow 50 to be written.
	kn->kn_data = MIN(idx_free(&sc->outbuf), (buf_free(&sc->outbuf) - 1) / 2);
	if (hint != NOTE_SUBMIT)
		mutex_exit(sc->lock);
	return kn->kn_data > 0;
}

const struct filterops midiread_filtops = {1, nullptr, filt_midirdetach, filt_midiread};
const struct filterops midiwrite_filtops = {1, nullptr, filt_midiwdetach, filt_midiwrite};

} // namespace

device_t
midi_attach_mi(const struct midi_hw_if *mhwp, void *hdlp, device_t dev)
{
	if (mhwp == nullptr)
		panic("midi_attach_mi: NULL\n");
	struct audio_attach_args arg;
	arg.type = AUDIODEV_TYPE_MIDI;
	arg.hwif = mhwp;
	arg.hdl = hdlp;
	return config_found_ia(dev, "midibus", &arg, audioprint);
}

void
midi_register_hw_if_ext(const struct midi_hw_if_ext *exthw)
{
	// Has an effect only when called from inside the getinfo call that midi_attach makes; at other
	// times hwif_softc is null and the table is ignored.
	if (hwif_softc != nullptr)
		hwif_softc->hw_if_ext = exthw;
}

// Counts units from 0 up to the first missing one, so a unit beyond a gap is not included.
int
midi_unit_count(void)
{
	int i = 0;
	while (device_lookup_private(&midi_cd, i) != nullptr)
		i++;
	return i;
}

void
midi_getinfo(dev_t dev, struct midi_info *mi)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return;
	mutex_enter(sc->lock);
	sc->hw_if->getinfo(sc->hw_hdl, mi);
	mutex_exit(sc->lock);
}

int
midi_writebytes(int unit, u_char *bf, int cc)
{
	struct midi_softc *sc = (struct midi_softc *)device_lookup_private(&midi_cd, unit);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(sc->lock);
	const int error = real_writebytes(sc, bf, cc);
	mutex_exit(sc->lock);
	return error;
}

// The driver's receive callback, one byte at a time, with the lock held. Input is dropped unless
// the unit is open for reading.
void
midi_in(void *addr, int data)
{
	struct midi_softc *sc = (struct midi_softc *)addr;
	KASSERT(mutex_owned(sc->lock));
	if (!sc->isopen || !(sc->flags & FREAD))
		return;
	const uint8_t c = (uint8_t)data;
	for (;;) {
		const int r = midi_fst(&sc->rcv, c, FST_CANON);
		switch (r) {
		// The byte broke off an unfinished message and has not been used, so it is parsed again
		// from READY.
		case FST_RESTART:
			continue;
		case FST_MORE:
		case FST_DISCARD:
			return;
		case FST_REALTIME:
			// Active sensing is consumed here and never reaches the reader. The first one starts
			// the watch timer; later ones only show that the sender is alive.
			if (c == 0xfe) {
				if (!sc->rcv_expect_asense) {
					sc->rcv_expect_asense = true;
					callout_schedule(&sc->rcv_asense_co,
					    asense_ticks(MIDI_RCV_ASENSE_MS));
				}
				sc->rcv_quiescent = false;
				sc->rcv_eof = false;
				return;
			}
			[[fallthrough]];
		case FST_CHANNEL:
		case FST_COMMON:
		case FST_SYSEX:
		case FST_SYSEX_CUT: {
			sc->rcv_quiescent = false;
			sc->rcv_eof = false;
			const int n = (int)(sc->rcv.end - sc->rcv.pos);
			if (n > 0 && sc->seqopen && midiseq_in != nullptr) {
				// The sequencer owns the unit: whole messages go to it.
				midiseq_in((struct midi_dev *)sc->seq_md, sc->rcv.pos, n);
			} else if (n > 0) {
				struct midi_buffer *b = &sc->inbuf;
				uint8_t *ip = b->idx_producer, *bp = b->buf_producer;
				if (queue_put(b, &ip, &bp, r, sc->rcv.pos, n, idx_free(b),
				    buf_free(b))) {
					b->idx_producer = ip;
					b->buf_producer = bp;
					cv_broadcast(&sc->rchan);
					selnotify(&sc->rsel, 0, NOTE_SUBMIT);
					if (sc->async != 0 && sc->sih != nullptr)
						softint_schedule(sc->sih);
				} else {
					// When the queue is full the whole message is dropped and its bytes counted,
					// so the reader never sees a fragment.
					sc->rcv.bytesDiscarded.ev_count += (uint64_t)n;
				}
			}
			if (r == FST_SYSEX_CUT)
				continue;
			return;
		}
		default:
			printf("midi_in: midi_fst returned %d?!\n", r);
			return;
		}
	}
}

void
midi_out(void *addr)
{
	struct midi_softc *sc = (struct midi_softc *)addr;
	KASSERT(mutex_owned(sc->lock));
	if (sc->isopen)
		midi_intr_out(sc);
}

int
midiopen(dev_t dev, int flags, int ifmt, struct lwp *l)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr || sc->hw_if == nullptr)
		return ENXIO;
	mutex_enter(sc->lock);
	if (sc->dying) {
		mutex_exit(sc->lock);
		return EIO;
	}
	if (sc->isopen) {
		mutex_exit(sc->lock);
		return EBUSY;
	}
	// Nothing of the previous open may remain: a leftover running status would give wrong meaning
	// to the first data bytes.
	midi_reset_state(&sc->rcv);
	midi_reset_state(&sc->xmt);
	queue_reset(&sc->outbuf);
	queue_reset(&sc->inbuf);
	sc->rcv_expect_asense = sc->rcv_quiescent = sc->rcv_eof = false;
	sc->xmt_busy = false;
	sc->async = 0;
	sc->flags = flags;
	// Set before the driver is opened, since midi_in and midi_out ignore a unit that isn't open; a
	// failed open takes it back.
	sc->isopen = true;
	const int error = sc->hw_if->open(sc->hw_hdl, flags, midi_in, midi_out, sc);
	if (error != 0)
		sc->isopen = false;
	mutex_exit(sc->lock);
	return error;
}

int
midiclose(dev_t dev, int flags, int ifmt, struct lwp *l)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(sc->lock);
	// Lets queued output finish first. midi_intr_out wakes wchan on each call, so the condition is
	// tested again every time.
	while (sc->xmt_busy && !sc->dying)
		cv_wait(&sc->wchan, sc->lock);
	sc->isopen = false;
	callout_stop(&sc->xmt_asense_co);
	callout_stop(&sc->rcv_asense_co);
	sc->hw_if->close(sc->hw_hdl);
	sc->seqopen = 0;
	sc->seq_md = nullptr;
	mutex_exit(sc->lock);
	return 0;
}

int
midiread(dev_t dev, struct uio *uio, int ioflag)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(sc->lock);
	if (sc->dying) {
		mutex_exit(sc->lock);
		return EIO;
	}
	if (!(sc->props & MIDI_PROP_CAN_INPUT)) {
		mutex_exit(sc->lock);
		return ENXIO;
	}
	struct midi_buffer *b = &sc->inbuf;
	int error = 0;
	bool copied = false;
	while (uio->uio_resid > 0 && error == 0) {
		if (queue_empty(b)) {
			// Blocks only while nothing has been read yet; once there is some data, or sensing is
			// lost, the call returns.
			if (copied || sc->rcv_eof)
				break;
			if (ioflag & IO_NDELAY) {
				error = EWOULDBLOCK;
				break;
			}
			error = cv_wait_sig(&sc->rchan, sc->lock);
			if (sc->dying)
				error = EIO;
			continue;
		}
		int n = *b->idx_consumer & 0x0f;
		// Messages are kept whole where possible: a read of 4 bytes with two three-byte messages
		// queued returns 3. Only a first message larger than the request is split, and its entry
		// then keeps the remaining count.
		if (n > uio->uio_resid) {
			if (copied)
				break;
			n = uio->uio_resid;
		}
		uint8_t m[16];
		uint8_t *p = b->buf_consumer;
		for (int i = 0; i < n; i++) {
			m[i] = *p;
			p = buf_next(b, p);
		}
		// The lock can't be held across uiomove, which may sleep. The consumer moves only after a
		// successful copy, so a failed one leaves the message queued.
		mutex_exit(sc->lock);
		error = uiomove(m, (size_t)n, uio);
		mutex_enter(sc->lock);
		if (error != 0)
			break;
		b->buf_consumer = p;
		const int left = (*b->idx_consumer & 0x0f) - n;
		if (left > 0)
			*b->idx_consumer = (uint8_t)((*b->idx_consumer & 0xf0) | left);
		else
			b->idx_consumer = idx_next(b, b->idx_consumer);
		copied = true;
	}
	// Lost sensing is reported once.
	if (!copied && error == 0 && sc->rcv_eof)
		sc->rcv_eof = false;
	mutex_exit(sc->lock);
	return error;
}

int
midiwrite(dev_t dev, struct uio *uio, int ioflag)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(sc->lock);
	if (sc->dying) {
		mutex_exit(sc->lock);
		return EIO;
	}
	struct midi_buffer *b = &sc->outbuf;
	const bool polled = !(sc->props & MIDI_PROP_OUT_INTR);
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		// More than 2 free bytes are required so that the chunk size below is at least 1: with 3
		// free, (3 - 1) / 2 is 1.
		while (idx_free(b) < 1 || buf_free(b) <= 2) {
			if (ioflag & IO_NDELAY) {
				error = EWOULDBLOCK;
				break;
			}
			error = cv_wait_sig(&sc->wchan, sc->lock);
			if (sc->dying)
				error = EIO;
			if (error != 0)
				break;
		}
		if (error != 0)
			break;
		int n = MIN(256, (int)uio->uio_resid);
		n = MIN(n, idx_free(b));
		// Half the free space is held back because output can be longer than input: in canonical
		// form two data bytes under running status become a three-byte message.
		n = MIN(n, (buf_free(b) - 1) / 2);
		uint8_t tmp[256];
		mutex_exit(sc->lock);
		error = uiomove(tmp, (size_t)n, uio);
		mutex_enter(sc->lock);
		if (error != 0)
			break;
		error = real_writebytes(sc, tmp, n);
		// A polled driver has already sent the chunk, so the processor is given up before the next
		// one. A non-blocking writer gets a short write instead.
		if (polled && error == 0 && uio->uio_resid > 0) {
			if (ioflag & IO_NDELAY)
				break;
			mutex_exit(sc->lock);
			yield();
			mutex_enter(sc->lock);
		}
	}
	mutex_exit(sc->lock);
	return error;
}

int
midiioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->dying)
		return EIO;
	int error = 0;
	switch (cmd) {
	case FIONBIO:
		break;
	case FIONREAD:
		mutex_enter(sc->lock);
		*(int *)addr = buf_used(&sc->inbuf);
		mutex_exit(sc->lock);
		break;
	case FIOASYNC:
		// midi_softint reads the owner under proc_lock, so it is changed under it too. There is
		// one owner at a time, and a second request gets EBUSY even from the same process.
		mutex_enter(proc_lock);
		if (*(int *)addr) {
			if (sc->async != 0)
				error = EBUSY;
			else
				sc->async = curproc->p_pid;
		} else {
			sc->async = 0;
		}
		mutex_exit(proc_lock);
		break;
	default:
		if (sc->hw_if->ioctl == nullptr)
			return EINVAL;
		mutex_enter(sc->lock);
		error = sc->hw_if->ioctl(sc->hw_hdl, cmd, addr, flag, l);
		mutex_exit(sc->lock);
		break;
	}
	return error;
}

int
midipoll(dev_t dev, int events, struct lwp *l)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return POLLHUP;
	mutex_enter(sc->lock);
	if (sc->dying) {
		mutex_exit(sc->lock);
		return POLLHUP;
	}
	int revents = 0;
	if ((events & (POLLIN | POLLRDNORM)) && !queue_empty(&sc->inbuf))
		revents |= events & (POLLIN | POLLRDNORM);
	// The same test as the wait in midiwrite, so a writer told it can write doesn't block at once.
	if ((events & (POLLOUT | POLLWRNORM)) && idx_free(&sc->outbuf) > 0 &&
	    buf_free(&sc->outbuf) > 2)
		revents |= events & (POLLOUT | POLLWRNORM);
	// Recorded under the same lock as the tests above, so a wakeup can't fall between them.
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(l, &sc->rsel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(l, &sc->wsel);
	}
	mutex_exit(sc->lock);
	return revents;
}

int
midikqfilter(dev_t dev, struct knote *kn)
{
	struct midi_softc *sc = midi_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	struct klist *klist;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		klist = &sc->rsel.sel_klist;
		kn->kn_fop = &midiread_filtops;
		break;
	case EVFILT_WRITE:
		klist = &sc->wsel.sel_klist;
		kn->kn_fop = &midiwrite_filtops;
		break;
	default:
		return EINVAL;
	}
	// The hook is set before the knote joins the list, because the filter may run as soon as it is
	// there and needs the unit.
	kn->kn_hook = sc;
	mutex_enter(sc->lock);
	SLIST_INSERT_HEAD(klist, kn, kn_selnext);
	mutex_exit(sc->lock);
	return 0;
}

namespace {

void
midi_nostop(struct tty *, int)
{
}

struct tty *
midi_notty(dev_t)
{
	return nullptr;
}

paddr_t
midi_nommap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

// D_MPSAFE means these entry points run without the big kernel lock, so they depend on sc->lock
// for their own exclusion.
const struct cdevsw midi_cdevsw = {
	midiopen, midiclose, midiread, midiwrite, midiioctl, midi_nostop, midi_notty, midipoll,
	midi_nommap, midikqfilter, D_MPSAFE,
};
DEVSW_RECORD(midi, nullptr, &midi_cdevsw);

struct cfattach midi_ca = {
	"midi", {nullptr, nullptr}, sizeof(struct midi_softc), DEV_PRIV_SEPARATE, midiprobe,
	midiattach, mididetach, midiactivate, nullptr, nullptr,
};
