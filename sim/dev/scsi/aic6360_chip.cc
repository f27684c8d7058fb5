/*
 * Plays both the chip's registers and the target on the wire. Register writes start selections and
 * feed pump(), which moves bytes between fifo_ and the exchange, while next_phase() picks the bus
 * phase from the flags of the current connection. conn_ is the target now on the bus; parked_
 * holds those that disconnected and wait for a timed reselection. Both read() and write() end in
 * update(), which derives the interrupt level again from the latched status, the phase and the
 * enables.
 */
#include "sim/dev/scsi/aic6360_chip.h"

#include <algorithm>
#include <cstring>

namespace sim::scsi {

namespace {

enum : uint8_t {
	SCSIRSTO = 0x01, ENRESELI = 0x10, ENAUTOATNO = 0x08, ENSELO = 0x40,
	SPIOEN = 0x08, CHEN = 0x20, DMAEN = 0x40, SCSIEN = 0x80,
	BITBUCKET = 0x80, ENSTIMER = 0x04,
	ACKI = 0x01, ATNO = 0x10,
	SELDI = 0x20, SELDO = 0x40,
	REQINIT = 0x01, PHASECHG = 0x02, SCSIPERR = 0x04, BUSFREE = 0x08, SCSIRSTI = 0x20,
	ATNTARG = 0x40, SELTO = 0x80,
	INTEN = 0x04, WRITE = 0x08, ENDMA = 0x80,
	DFIFOEMP = 0x08, DFIFOFULL = 0x10, INTSTAT = 0x20,
	MSG_CMDCOMPLETE = 0x00, MSG_SDP = 0x02, MSG_DISCONNECT = 0x04, MSG_ABORT = 0x06,
	MSG_REJECT = 0x07, MSG_DEV_RESET = 0x0C,
};

constexpr unsigned kFifo = 128;
// The selection timer's time-out, and how long arbitration and selection
// of a present target take.
constexpr uint64_t kSelTimeoutNs = 256'000'000;
constexpr uint64_t kSelectNs = 2'000;
constexpr uint64_t kReselectNs = 20'000;
constexpr char kId[] = "(C)1991 ADAPTEC AIC6360         ";
static_assert(sizeof(kId) == 33);

// The top three bits of the opcode choose the length: 0x28 is group 1, 10 bytes; 0xa5 is group 5,
// 12 bytes.
unsigned
cdb_length(uint8_t op)
{
	static constexpr uint8_t len[8] = {6, 10, 10, 6, 16, 12, 6, 6};
	return len[op >> 5];
}

} // namespace

Aic6360Chip::Aic6360Chip(Machine &m, Bus &bus) : m_(m), bus_(bus)
{
}

Aic6360Chip::~Aic6360Chip()
{
	if (sel_event_)
		m_.clock.cancel(sel_event_);
	if (resel_event_)
		m_.clock.cancel(resel_event_);
}

void
Aic6360Chip::update()
{
	// REQINIT and ATNTARG are derived from the phase and atn_, not latched, so REQINIT stands
	// until the bus is free, whatever is written to register 0x0c.
	const uint8_t s1 = (uint8_t)(sstat1_ | (phase_ != Free ? REQINIT : 0) | (atn_ ? ATNTARG : 0));
	const bool pending = (sstat0_ & simode0_ & (SELDI | SELDO)) != 0 || (s1 & simode1_) != 0;
	const bool level = pending && (dmacntrl0_ & INTEN);
	if (level != irq_level_) {
		irq_level_ = level;
		if (irq)
			irq(level);
	}
}

void
Aic6360Chip::set_phase(Phase p)
{
	// Staying in a phase latches no PHASECHG; the host is told of real changes.
	if (p == phase_)
		return;
	if (p == Free)
		sstat1_ |= BUSFREE;
	else
		sstat1_ |= PHASECHG;
	phase_ = p;
	if (p == Free && !parked_.empty())
		arm_reselect();
}

uint8_t
Aic6360Chip::bus_byte() const
{
	if (!conn_)
		return 0xFF;
	switch (phase_) {
	case Status: return conn_->x.status;
	case MsgIn: return conn_->msgin.empty() ? 0x08 : conn_->msgin.front();
	default: return 0;
	}
}

// Completes the handshake for the byte bus_byte() shows, then moves the bus on. Status is followed
// by a queued COMMAND COMPLETE; the last message byte frees the bus, parks the connection or
// leaves the choice to next_phase().
void
Aic6360Chip::ack()
{
	if (!conn_)
		return;
	Conn &k = *conn_;
	if (phase_ == Status) {
		k.status_done = true;
		k.msgin.push_back(MSG_CMDCOMPLETE);
		set_phase(MsgIn);
		return;
	}
	if (phase_ != MsgIn || k.msgin.empty())
		return;
	const uint8_t b = k.msgin.front();
	k.msgin.pop_front();
	// Further message bytes keep the phase, unless the host raised ATN: then the rest waits while
	// next_phase() turns to message out.
	if (!k.msgin.empty() && !atn_)
		return;
	if (b == MSG_CMDCOMPLETE && k.status_done) {
		bus_free(false);
		return;
	}
	if (b == MSG_DISCONNECT && !atn_) {
		bus_free(true);
		return;
	}
	next_phase();
}

uint32_t
Aic6360Chip::read(unsigned reg, unsigned width)
{
	uint32_t v = 0;
	switch (reg & 31) {
	case 0x00: v = scsiseq_; break;
	case 0x01: v = sxfrctl0_; break;
	case 0x02: v = sxfrctl1_; break;
	case 0x03: v = (phase_ == Free ? 0 : phase_) | (atn_ ? ATNO : 0); break;
	case 0x04: v = rate_reg; break;
	case 0x05: v = selid_in_; break;
	case 0x06:
		// The byte is fetched before ack(), which removes it from the queue. Register 0x07 shows
		// the same byte without acknowledging it.
		v = bus_byte();
		if (sxfrctl0_ & SPIOEN)
			ack();
		break;
	case 0x07: v = bus_byte(); break;
	case 0x0b: v = sstat0_; break;
	case 0x0c:
		v = sstat1_ | (phase_ != Free ? REQINIT : 0) | (atn_ ? ATNTARG : 0);
		break;
	case 0x0d: v = 0x10; break;
	case 0x10: v = simode0_; break;
	case 0x11: v = simode1_; break;
	case 0x12: v = dmacntrl0_; break;
	case 0x14: {
		const uint8_t s1 = (uint8_t)(sstat1_ | (phase_ != Free ? REQINIT : 0));
		const bool pending = (sstat0_ & simode0_ & (SELDI | SELDO)) || (s1 & simode1_);
		v = (pending ? INTSTAT : 0) | (fifo_.size() >= kFifo ? DFIFOFULL : 0) |
		    (fifo_.empty() ? DFIFOEMP : 0);
		break;
	}
	case 0x15: v = (uint32_t)fifo_.size(); break;
	case 0x16:
		// Low byte first; if the FIFO runs dry, the remaining bytes read as zero.
		for (unsigned i = 0; i < width; i++) {
			if (fifo_.empty())
				break;
			v |= (uint32_t)fifo_.front() << (8 * i);
			fifo_.pop_front();
		}
		pump();
		break;
	case 0x1c: v = 0; break;
	case 0x1d: v = stack_[sp_++ & 15]; break;
	// Reads and writes advance the same index, so the host rewinds it by writing 0 to register
	// 0x13 before reading back what it stored.
	case 0x1f: v = (uint8_t)kId[idpos_++ % 32]; break;
	default: v = 0; break;
	}
	update();
	return v;
}

void
Aic6360Chip::write(unsigned reg, uint32_t v, unsigned width)
{
	const uint8_t b = (uint8_t)v;
	switch (reg & 31) {
	case 0x00: {
		const uint8_t was = scsiseq_;
		scsiseq_ = b;
		if (b & SCSIRSTO) {
			bus_reset();
			break;
		}
		if (!(b & ENSELO) && sel_event_) {
			m_.clock.cancel(sel_event_);
			sel_event_ = 0;
		}
		// Selection starts on the rising edge of ENSELO; rewriting the register with the bit still
		// set starts no second one.
		if ((b & ENSELO) && !(was & ENSELO))
			start_selection();
		if ((b & ENRESELI) && !parked_.empty())
			arm_reselect();
		break;
	}
	case 0x01:
		sxfrctl0_ = b;
		if (b & 0x02)
			fifo_.clear();
		pump();
		break;
	case 0x02: sxfrctl1_ = b; pump(); break;
	case 0x03:
		// A write here can raise ATN but not lower it; that takes ATNTARG written to register
		// 0x0c.
		if (b & ATNO)
			atn_ = true;
		break;
	case 0x04: rate_reg = b; break;
	case 0x05: selid_ = b; break;
	case 0x06:
		if (phase_ == MsgOut && conn_) {
			conn_->out.push_back(b);
			// A byte written with ATN already low is the last of the message, so the host must
			// drop ATN before writing it.
			if (!atn_)
				msgout_done();
		}
		break;
	case 0x0b: sstat0_ &= (uint8_t)~b; break;
	case 0x0c:
		sstat1_ &= (uint8_t)~(b & (SELTO | SCSIRSTI | BUSFREE | SCSIPERR | PHASECHG));
		if (b & ATNTARG)
			atn_ = false;
		break;
	case 0x10: simode0_ = b; break;
	case 0x11: simode1_ = b; break;
	case 0x12:
		dmacntrl0_ = b;
		if (b & 0x02)
			fifo_.clear();
		pump();
		break;
	case 0x13:
		if (b == 0)
			sp_ = 0;
		break;
	case 0x16:
		for (unsigned i = 0; i < width; i++)
			if (fifo_.size() < kFifo)
				fifo_.push_back((uint8_t)(v >> (8 * i)));
		pump();
		break;
	case 0x1d: stack_[sp_++ & 15] = b; break;
	default: break;
	}
	update();
}

void
Aic6360Chip::bus_reset()
{
	bus_resets++;
	bus_.reset();
	conn_.reset();
	parked_.clear();
	fifo_.clear();
	atn_ = false;
	if (sel_event_)
		m_.clock.cancel(sel_event_);
	if (resel_event_)
		m_.clock.cancel(resel_event_);
	// The ids must be zeroed after the cancel: arm_reselect() takes a nonzero id for a pending
	// event and would not schedule another.
	sel_event_ = resel_event_ = 0;
	// Set directly, not through set_phase(), so a reset latches SCSIRSTI without BUSFREE.
	phase_ = Free;
	sstat1_ |= SCSIRSTI;
}

void
Aic6360Chip::start_selection()
{
	if (conn_ || phase_ != Free)
		return;
	const unsigned id = selid_ & 7;
	Target *t = bus_.select(id);
	// An absent target costs the full 256 ms time-out, a present one 2 us.
	const uint64_t dt = t == nullptr ? kSelTimeoutNs : kSelectNs;
	sel_event_ = m_.clock.schedule_in(dt, [this, t, id] {
		sel_event_ = 0;
		if (!(scsiseq_ & ENSELO) || conn_)
			return;
		if (t == nullptr) {
			// With the timer disabled the failed selection latches nothing and raises no
			// interrupt.
			if (sxfrctl1_ & ENSTIMER) {
				sel_timeouts++;
				sstat1_ |= SELTO;
			}
			update();
			return;
		}
		conn_ = std::make_unique<Conn>();
		conn_->t = t;
		conn_->id = id;
		sstat0_ |= SELDO;
		// ATN must be up before next_phase(), which otherwise goes straight to the command phase
		// and gets no IDENTIFY.
		if (scsiseq_ & ENAUTOATNO)
			atn_ = true;
		next_phase();
		update();
	});
}

// Needs a connection. The order of the tests is the priority: ATN from the host, queued messages,
// then command, data, status and the final message.
void
Aic6360Chip::next_phase()
{
	Conn &k = *conn_;
	if (atn_) {
		k.out.clear();
		set_phase(MsgOut);
		return;
	}
	if (!k.msgin.empty()) {
		set_phase(MsgIn);
		return;
	}
	if (!k.have_cmd) {
		set_phase(Command);
		return;
	}
	if (!k.data_done) {
		if (k.pos >= k.x.want && !hang_in_data) {
			k.data_done = true;
			// finish() runs before the status phase because it can still change the status that
			// bus_byte() will show.
			k.t->finish(k.x);
		} else {
			set_phase(k.x.dir == Dir::In ? DataIn : DataOut);
			// The transfer may already be enabled with data or room in the FIFO, so it goes on
			// without another register write.
			pump();
			return;
		}
	}
	if (!k.status_done) {
		set_phase(Status);
		return;
	}
	set_phase(MsgIn);
}

void
Aic6360Chip::start_exchange()
{
	Conn &k = *conn_;
	k.x.cdb = k.cdb;
	k.have_cmd = true;
	k.t->start(k.x);
	if (k.x.ended || k.x.dir == Dir::None) {
		k.t->finish(k.x);
		k.data_done = true;
	}
	// A target that disconnects between command and data queues the message here; next_phase()
	// sends it ahead of the data, and ack() then parks the connection.
	if (k.t->disconnect && k.disc_ok && !k.data_done) {
		k.msgin.push_back(MSG_DISCONNECT);
		k.disconnected_once = true;
	}
}

// Moves bytes between the host FIFO and the target while the chip's
// transfer is on.
void
Aic6360Chip::pump()
{
	if (!conn_)
		return;
	Conn &k = *conn_;
	const bool on = (sxfrctl0_ & (SCSIEN | DMAEN)) == (SCSIEN | DMAEN) && (dmacntrl0_ & ENDMA);
	const bool bucket = sxfrctl1_ & BITBUCKET;
	if (phase_ == Command) {
		if (bucket)
			return;
		while (on && (dmacntrl0_ & WRITE) && !fifo_.empty()) {
			k.cdb.push_back(fifo_.front());
			fifo_.pop_front();
			// Stops at the exact command length, known from its first byte; bytes behind it stay
			// in the FIFO for the data phase.
			if (k.cdb.size() == cdb_length(k.cdb[0])) {
				start_exchange();
				next_phase();
				return;
			}
		}
		return;
	}
	if (phase_ != DataIn && phase_ != DataOut)
		return;
	// True at the point of the forced disconnection. With disconnect_at 512 and want 2048 the
	// loops stop at pos 512, and after reselection the data continues from there; with want 512
	// the phase simply ends.
	auto stop_here = [&]() {
		return disconnect_at != 0 && !k.disconnected_once && k.disc_ok &&
		    k.pos >= disconnect_at && k.pos < k.x.want;
	};
	if (hang_in_data)
		return;
	if (bucket) {
		// Padding or dropping to the end of the phase.
		if (phase_ == DataOut)
			while (k.pos < k.x.want) {
				k.x.out.push_back(0);
				k.pos++;
			}
		// Incoming data is skipped without reaching the FIFO, and the phase ends below.
		k.pos = k.x.want;
	} else if (on && phase_ == DataIn && !(dmacntrl0_ & WRITE)) {
		while (fifo_.size() < kFifo && k.pos < k.x.want && !stop_here())
			fifo_.push_back(k.x.in[k.pos++]);
	} else if (on && phase_ == DataOut && (dmacntrl0_ & WRITE)) {
		while (!fifo_.empty() && k.pos < k.x.want && !stop_here()) {
			k.x.out.push_back(fifo_.front());
			fifo_.pop_front();
			k.pos++;
		}
	} else {
		return;
	}
	if (stop_here()) {
		k.disconnected_once = true;
		k.msgin.insert(k.msgin.end(), {MSG_SDP, MSG_DISCONNECT});
		set_phase(MsgIn);
		return;
	}
	// The phase ends when the last byte enters the FIFO, so up to 128 data bytes may still wait
	// for the host when status appears.
	if (k.pos >= k.x.want)
		next_phase();
}

void
Aic6360Chip::msgout_done()
{
	Conn &k = *conn_;
	std::vector<uint8_t> m;
	m.swap(k.out);
	msgout.push_back(m);
	for (size_t i = 0; i < m.size();) {
		const uint8_t b = m[i];
		// Either message drops the connection without finish(): no status or COMMAND COMPLETE
		// follows, just a free bus.
		if (b == MSG_ABORT || b == MSG_DEV_RESET) {
			if (b == MSG_DEV_RESET)
				k.t->reset();
			conn_.reset();
			atn_ = false;
			set_phase(Free);
			return;
		}
		// IDENTIFY: 0xc1 selects LUN 1 and, through bit 6, permits disconnection.
		if ((b & 0x80) && !k.identified) {
			k.identified = true;
			k.x.lun = (uint8_t)(b & 7);
			k.disc_ok = (b & 0x40) != 0;
			k.msgin.insert(k.msgin.end(), extra_msgin.begin(), extra_msgin.end());
			i++;
			continue;
		}
		if (b == 0x01 && i + 1 < m.size()) {
			// No negotiation on this target: every extended message
			// is refused.
			k.msgin.push_back(MSG_REJECT);
			// The length byte counts what follows it, so 01 03 plus three more bytes skips 3 + 2 =
			// 5.
			i += (size_t)m[i + 1] + 2;
			continue;
		}
		i++;
	}
	next_phase();
}

void
Aic6360Chip::bus_free(bool park)
{
	// Parking comes before set_phase(Free), which arms the reselection only if it finds parked_
	// filled.
	if (park && conn_) {
		disconnects++;
		parked_.push_back(std::move(conn_));
	}
	conn_.reset();
	atn_ = false;
	// Data still in the FIFO is dropped, so the host must drain it before acknowledging
	// DISCONNECT.
	fifo_.clear();
	set_phase(Free);
}

void
Aic6360Chip::arm_reselect()
{
	if (resel_event_)
		return;
	resel_event_ = m_.clock.schedule_in(kReselectNs, [this] {
		resel_event_ = 0;
		try_reselect();
		update();
	});
}

void
Aic6360Chip::try_reselect()
{
	if (parked_.empty())
		return;
	// Only on a free bus, into a chip that listens and selects nobody.
	if (conn_ || phase_ != Free || sel_event_ || !(scsiseq_ & ENRESELI) ||
	    (sstat0_ & (SELDI | SELDO)) || (sstat1_ & BUSFREE)) {
		// Tries again 20 us later, until the host has cleared BUSFREE and the selection bits and
		// enabled reselection.
		arm_reselect();
		return;
	}
	conn_ = std::move(parked_.front());
	parked_.erase(parked_.begin());
	Conn &k = *conn_;
	reselections++;
	// The target's bit with bit 7 for the initiator: target 3 gives 0x88, or 0x98 with the extra
	// bit.
	uint8_t ids = (uint8_t)(1u << k.id | 0x80);
	if (resel_two_bits)
		ids |= (uint8_t)(1u << ((k.id + 1) % 7));
	selid_in_ = ids;
	k.msgin.push_front(resel_first_byte != 0 ? resel_first_byte : (uint8_t)(0x80 | k.x.lun));
	sstat0_ |= SELDI;
	set_phase(MsgIn);
}

} // namespace sim::scsi
