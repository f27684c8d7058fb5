/*
 * Plays the register side of a SCSI host adapter and the bus phases behind it. The host writes
 * command bytes; command() moves the current connection on by one step, next_phase() picks the
 * phase that follows, and interrupt() reports the result. A connection holds the exchange with its
 * target, how far the data has got and the message bytes still to send. One that disconnects is
 * parked whole and comes back through a timed reselection, which waits until the host has read the
 * interrupt register and emptied the FIFO.
 */
#include "sim/dev/scsi/ncr53c9x_chip.h"

#include <algorithm>

namespace sim::scsi {

namespace {

enum : uint8_t {
	INTR_RESEL = 0x04, INTR_FC = 0x08, INTR_BS = 0x10, INTR_DIS = 0x20, INTR_ILL = 0x40,
	INTR_SBR = 0x80,
	STAT_TC = 0x10, STAT_INT = 0x80,
	MSG_CMDCOMPLETE = 0x00, MSG_SDP = 0x02, MSG_DISCONNECT = 0x04, MSG_ABORT = 0x06,
	MSG_REJECT = 0x07, MSG_DEV_RESET = 0x0C,
};

// The top three bits of the opcode pick the length: 0x28 is in group 1 and gives 10, 0xA8 in group
// 5 gives 12.
unsigned
cdb_length(uint8_t op)
{
	static constexpr uint8_t len[8] = {6, 10, 10, 6, 16, 12, 6, 6};
	return len[op >> 5];
}

} // namespace

Ncr53c9xChip::Ncr53c9xChip(Machine &m, Bus &bus, unsigned clock_mhz)
    : m_(m), bus_(bus), clock_mhz_(clock_mhz)
{
}

Ncr53c9xChip::~Ncr53c9xChip()
{
	// The timer callbacks capture this, so both must be cancelled before the object goes.
	if (sel_event_)
		m_.clock.cancel(sel_event_);
	if (resel_event_)
		m_.clock.cancel(resel_event_);
}

void
Ncr53c9xChip::interrupt(uint8_t intr, uint8_t step)
{
	// Causes pile up until the host reads register 5, so two events before one read are seen
	// together; the step is that of the latest event.
	intr_ |= intr;
	step_ = step;
	status_ |= STAT_INT;
	if (irq)
		irq(true);
}

void
Ncr53c9xChip::set_phase(Phase p)
{
	phase_ = p;
	// The low three status bits carry the phase. Free is 8 and does not fit, so it shows as 0 like
	// DataOut; code here must ask phase_ to tell them apart.
	status_ = (uint8_t)((status_ & ~7) | (p == Free ? 0 : p));
}

void
Ncr53c9xChip::fifo_push(uint8_t b)
{
	// The FIFO holds 16 bytes; a byte pushed beyond that is dropped without notice.
	if (fifo_.size() < 16)
		fifo_.push_back(b);
}

uint8_t
Ncr53c9xChip::read(unsigned reg)
{
	switch (reg & 15) {
	case 0: return (uint8_t)counter_;
	case 1: return (uint8_t)(counter_ >> 8);
	case 2: {
		if (fifo_.empty())
			return 0;
		const uint8_t b = fifo_.front();
		fifo_.pop_front();
		return b;
	}
	case 3: return commands.empty() ? 0 : commands.back();
	case 4: return status_;
	case 5: {
		// Reading the interrupt register clears it, with the step and
		// the interrupt bit of the status.
		const uint8_t v = intr_;
		intr_ = 0;
		status_ &= (uint8_t)~(STAT_INT | STAT_TC);
		resel_pending_ = false;
		if (irq)
			irq(false);
		if (phase_ == Free && !parked_.empty())
			arm_reselect();
		return v;
	}
	case 6: return (uint8_t)(step_ & 7);
	case 7: return (uint8_t)std::min<size_t>(fifo_.size(), 31);
	case 14: return (uint8_t)(counter_ >> 16);
	default: return cfg_[reg & 15];
	}
}

void
Ncr53c9xChip::write(unsigned reg, uint8_t v)
{
	switch (reg & 15) {
	// The count registers write tc_ but read back counter_, so a new count shows only after a
	// command with bit 7 set has loaded it.
	case 0: tc_ = (tc_ & ~0xFFu) | v; break;
	case 1: tc_ = (tc_ & ~0xFF00u) | (uint32_t)v << 8; break;
	case 2:
		// A chip reselected ignores the host until it has taken the
		// interrupt: the selection the host was starting is redone.
		if (!resel_pending_)
			fifo_push(v);
		break;
	case 3: command(v); break;
	case 4: selid_ = v; break;
	case 5: timeout_ = v; break;
	case 6: period_reg = v; break;
	case 7: offset_reg = v; break;
	case 9: ccf_ = v; break;
	case 14: tc_ = (tc_ & ~0xFF0000u) | (uint32_t)v << 16; break;
	default: cfg_[reg & 15] = v; break;
	}
}

// RST on the bus: every connection and every parked one gone, and the
// reset interrupt unless the configuration masks it.
void
Ncr53c9xChip::bus_reset()
{
	bus_.reset();
	conn_.reset();
	parked_.clear();
	fifo_.clear();
	atn_ = selecting_ = false;
	if (sel_event_)
		m_.clock.cancel(sel_event_);
	sel_event_ = 0;
	set_phase(Free);
	if (!(cfg_[8] & 0x40))
		interrupt(INTR_SBR, 0);
}

void
Ncr53c9xChip::reset_by_other()
{
	bus_reset();
}

void
Ncr53c9xChip::command(uint8_t cmd)
{
	commands.push_back(cmd);
	if (cmd & 0x80) {
		// Zero stands for 65536. Without bit 7 the counter keeps what an earlier command left.
		counter_ = tc_ == 0 ? 0x10000 : tc_;
		status_ &= (uint8_t)~STAT_TC;
	}
	const uint8_t c = cmd & 0x7F;
	switch (c) {
	case 0x00:
		return;
	case 0x01:
		fifo_.clear();
		return;
	case 0x02:	// chip reset: the bus stays as it is
		fifo_.clear();
		intr_ = step_ = 0;
		status_ &= 7;
		atn_ = false;
		if (irq)
			irq(false);
		return;
	case 0x03:
		bus_resets++;
		bus_reset();
		return;
	case 0x1A: atn_ = true; return;
	case 0x1B: atn_ = false; return;
	case 0x44:
		if (!parked_.empty())
			arm_reselect();
		return;
	case 0x41: case 0x42: case 0x43: case 0x46:
		select(c);
		return;
	default:
		break;
	}
	if (!conn_ || phase_ == Free) {
		interrupt(INTR_ILL, 0);
		return;
	}
	Conn &k = *conn_;
	switch (c) {
	case 0x10:	// transfer information, a byte at a time
		switch (phase_) {
		case MsgOut:
			if (fifo_.empty())
				break;
			// ATN falls when the counter runs out, or at once if it was already zero. With a count
			// of 5 and 3 bytes in the FIFO, 2 are left, ATN stays up and k.out keeps the bytes
			// until the next transfer brings the rest.
			while (!fifo_.empty()) {
				k.out.push_back(fifo_.front());
				fifo_.pop_front();
				if (counter_ > 0 && --counter_ == 0) {
					status_ |= STAT_TC;
					atn_ = false;
				}
			}
			if (counter_ == 0)
				atn_ = false;
			// msgout_done() can end the connection, so k must not be used after it.
			if (!atn_)
				msgout_done();
			break;
		case Command: {
			if (fifo_.empty())
				break;
			std::vector<uint8_t> cdb(fifo_.begin(), fifo_.end());
			fifo_.clear();
			start_exchange(std::move(cdb));
			next_phase();
			break;
		}
		case DataIn:
			// One byte per command; after the last one next_phase() finds pos at want and moves on
			// to status.
			if (k.pos < k.x.want) {
				fifo_push(k.x.in[k.pos++]);
				bytes_moved++;
				if (counter_ > 0 && --counter_ == 0)
					status_ |= STAT_TC;
			}
			next_phase();
			break;
		case DataOut:
			if (fifo_.empty())
				break;
			while (!fifo_.empty() && k.pos < k.x.want) {
				k.x.out.push_back(fifo_.front());
				fifo_.pop_front();
				k.pos++;
				bytes_moved++;
				if (counter_ > 0 && --counter_ == 0)
					status_ |= STAT_TC;
			}
			next_phase();
			break;
		case Status:
			fifo_push(k.x.status);
			k.status_done = true;
			k.msgin.push_back(MSG_CMDCOMPLETE);
			next_phase();
			break;
		case MsgIn:
			if (!k.msgin.empty()) {
				k.last_msgin = k.msgin.front();
				fifo_push(k.msgin.front());
				k.msgin.pop_front();
			}
			interrupt(INTR_FC, 0);
			return;
		default:
			break;
		}
		interrupt(INTR_BS, 0);
		return;
	case 0x11:	// initiator command complete: status and message
		if (phase_ != Status) {
			interrupt(INTR_BS, 0);
			return;
		}
		fifo_push(k.x.status);
		k.status_done = true;
		if (status_alone) {
			k.msgin.push_back(MSG_CMDCOMPLETE);
			set_phase(MsgIn);
			interrupt(INTR_BS, 0);
			return;
		}
		// Both bytes are handed over at once; last_msgin is set as if the message had been read
		// singly, so the accept that follows frees the bus.
		fifo_push(MSG_CMDCOMPLETE);
		k.last_msgin = MSG_CMDCOMPLETE;
		set_phase(MsgIn);
		interrupt(INTR_FC, 0);
		return;
	case 0x12:	// message accepted
		if (phase_ != MsgIn) {
			interrupt(INTR_BS, 0);
			return;
		}
		if (k.last_msgin == MSG_CMDCOMPLETE && k.status_done) {
			bus_free(true);
			return;
		}
		if (k.last_msgin == MSG_DISCONNECT && k.msgin.empty()) {
			bus_free(false);
			return;
		}
		// Forget the byte so that a later accept cannot act on it again. ATN gives the host
		// message out even with bytes still queued.
		k.last_msgin = 0xFF;
		if (k.msgin.empty() || atn_)
			next_phase();
		interrupt(INTR_BS, 0);
		return;
	case 0x18:	// transfer pad: the rest of the data phase
		if (phase_ == DataIn)
			k.pos = k.x.want;
		else if (phase_ == DataOut)
			while (k.pos < k.x.want) {
				k.x.out.push_back(0);
				k.pos++;
			}
		next_phase();
		interrupt(INTR_BS, 0);
		return;
	default:
		interrupt(INTR_ILL, 0);
		return;
	}
}

void
Ncr53c9xChip::select(uint8_t c)
{
	if (resel_pending_ || conn_ || selecting_)
		return;
	const unsigned id = selid_ & 7;
	Target *t = bus_.select(id);
	if (t == nullptr) {
		// No answer: the selection timer, in units of 8192 clock
		// periods times the clock factor (0 is 8).
		selecting_ = true;
		fifo_.clear();
		const uint64_t ccf = ccf_ == 0 ? 8 : ccf_;
		// A timeout of 153 with factor 8 at 40 MHz is 153 * 8192 * 8 = 10027008 clocks, about 251
		// ms.
		const uint64_t ns = (uint64_t)timeout_ * 8192 * ccf * 1000 / clock_mhz_;
		sel_event_ = m_.clock.schedule_in(ns, [this] {
			sel_event_ = 0;
			selecting_ = false;
			sel_timeouts++;
			set_phase(Free);
			interrupt(INTR_DIS, 0);
		});
		return;
	}
	conn_ = std::make_unique<Conn>();
	Conn &k = *conn_;
	k.t = t;
	k.id = id;
	std::deque<uint8_t> f;
	// The FIFO holds, in order, the identify byte (not for 0x41), tag type and tag (for 0x46),
	// then the command block. The swap empties it for what the target sends.
	f.swap(fifo_);
	auto take = [&f]() -> int {
		if (f.empty())
			return -1;
		const uint8_t b = f.front();
		f.pop_front();
		return b;
	};
	if (c != 0x41) {
		const int ident = take();
		k.x.lun = (uint8_t)(ident & 7);
		// An empty FIFO gives -1, which has bit 6 set, hence the sign test. 0xC1 means LUN 1 with
		// disconnection allowed.
		k.disc_ok = ident >= 0 && (ident & 0x40);
		msgout.push_back({(uint8_t)ident});
	}
	if (c == 0x46) {
		const int type = take(), tag = take();
		k.x.tagged = true;
		k.x.tag_type = (uint8_t)type;
		k.x.tag = (uint8_t)tag;
		msgout.back().push_back((uint8_t)type);
		msgout.back().push_back((uint8_t)tag);
	}
	if (c == 0x43) {
		// Stopped in message out with ATN still on.
		atn_ = true;
		k.after_msgout_cmd = true;
		set_phase(MsgOut);
		interrupt(INTR_FC | INTR_BS, 1);
		return;
	}
	atn_ = false;
	std::vector<uint8_t> cdb(f.begin(), f.end());
	if (c == 0x41)
		k.x.lun = cdb.size() > 1 ? (uint8_t)(cdb[1] >> 5) : 0;
	start_exchange(std::move(cdb));
	if (target_sdtr_period != 0 && c != 0x41) {
		k.msgin.insert(k.msgin.end(), {0x01, 0x03, 0x01, target_sdtr_period,
		    target_sdtr_offset});
	}
	k.msgin.insert(k.msgin.end(), extra_msgin.begin(), extra_msgin.end());
	next_phase();
	interrupt(INTR_FC | INTR_BS, 4);
}

void
Ncr53c9xChip::start_exchange(std::vector<uint8_t> cdb)
{
	Conn &k = *conn_;
	// Surplus bytes are cut, but a short command is not lengthened; Disk and MustekScanner check
	// for that themselves.
	if (!cdb.empty())
		cdb.resize(std::min<size_t>(cdb.size(), cdb_length(cdb[0])));
	k.x.cdb = std::move(cdb);
	k.have_cmd = true;
	k.t->start(k.x);
	// With no data phase the exchange is finished here, because next_phase() finishes just those
	// whose data is still open.
	if (k.x.ended || k.x.dir == Dir::None) {
		k.t->finish(k.x);
		k.data_done = true;
	}
	// A target allowed to disconnect does so after the command.
	if (k.t->disconnect && k.disc_ok && !k.data_done) {
		k.msgin.push_back(MSG_DISCONNECT);
		k.disconnected_once = true;
	}
}

// The order of the tests is the priority: ATN, queued messages, command, data, status. The
// target's finish() runs after the last data byte and before the status phase, so a failed write
// can still change the status the host reads.
void
Ncr53c9xChip::next_phase()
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
		if (k.pos >= k.x.want) {
			k.data_done = true;
			k.t->finish(k.x);
		} else if (disconnect_at != 0 && !k.disconnected_once && k.disc_ok &&
		    k.pos >= disconnect_at) {
			k.disconnected_once = true;
			k.msgin.insert(k.msgin.end(), {MSG_SDP, MSG_DISCONNECT});
			set_phase(MsgIn);
			return;
		} else {
			set_phase(k.x.dir == Dir::In ? DataIn : DataOut);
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
Ncr53c9xChip::msgout_done()
{
	Conn &k = *conn_;
	std::vector<uint8_t> m;
	m.swap(k.out);
	msgout.push_back(m);
	// Walks the messages sent in one phase: {0xC0, 0x20, 0x05} steps over the identify byte and
	// records tag 5 of type 0x20.
	for (size_t i = 0; i < m.size();) {
		const uint8_t b = m[i];
		if (b == MSG_ABORT || b == MSG_DEV_RESET) {
			if (b == MSG_DEV_RESET)
				k.t->reset();
			bus_free(false);
			conn_.reset();
			return;
		}
		if (b == 0x01 && i + 1 < m.size()) {
			const size_t len = (size_t)m[i + 1] + 2;
			// Of the extended messages only a synchronous request (01 03 01 period offset) is
			// passed to the target; others, a wide request among them, get a reject.
			if (i + 2 < m.size() && m[i + 2] == 0x01 && len == 5 && i + 4 < m.size()) {
				std::vector<uint8_t> r = k.t->sdtr(m[i + 3], m[i + 4]);
				// An answer to our own offer ends the exchange.
				if (target_sdtr_period == 0)
					k.msgin.insert(k.msgin.end(), r.begin(), r.end());
			} else {
				k.msgin.push_back(MSG_REJECT);
			}
			i += len;
			continue;
		}
		if ((b & 0xF0) == 0x20) {
			if (i + 1 < m.size()) {
				k.x.tagged = true;
				k.x.tag_type = b;
				k.x.tag = m[i + 1];
			}
			i += 2;
			continue;
		}
		i++;
	}
	if (k.after_msgout_cmd) {
		k.after_msgout_cmd = false;
		k.have_cmd = false;
	}
	next_phase();
}

// An unfinished connection whose command has started is parked with its position, so data resumes
// where it stopped after reselection; others are dropped.
void
Ncr53c9xChip::bus_free(bool finished)
{
	if (finished) {
		conn_.reset();
	} else if (conn_ && !conn_->status_done && conn_->have_cmd) {
		disconnects++;
		parked_.push_back(std::move(conn_));
	} else {
		conn_.reset();
	}
	atn_ = false;
	set_phase(Free);
	interrupt(INTR_DIS, 0);
}

void
Ncr53c9xChip::arm_reselect()
{
	if (resel_armed_)
		return;
	resel_armed_ = true;
	resel_event_ = m_.clock.schedule_in(20000, [this] {
		resel_event_ = 0;
		resel_armed_ = false;
		try_reselect();
	});
}

void
Ncr53c9xChip::try_reselect()
{
	if (parked_.empty())
		return;
	// Only on a free bus the host is not using.
	if (conn_ || selecting_ || phase_ != Free || (status_ & STAT_INT) || !fifo_.empty()) {
		arm_reselect();
		return;
	}
	conn_ = std::move(parked_.front());
	parked_.erase(parked_.begin());
	Conn &k = *conn_;
	reselections++;
	// The target's own bit together with bit 7: target 3 gives 0x88, or 0x98 with the extra bit.
	uint8_t ids = (uint8_t)(1u << k.id | 0x80);
	if (resel_two_bits)
		ids |= (uint8_t)(1u << ((k.id + 1) % 7));
	fifo_push(ids);
	fifo_push(resel_bad_identify ? 0x08 : (uint8_t)(0x80 | k.x.lun));
	// The tag goes ahead of messages already queued, since the host needs it to find the command
	// being resumed.
	if (k.x.tagged)
		k.msgin.insert(k.msgin.begin(), {k.x.tag_type, k.x.tag});
	k.last_msgin = 0xFF;
	set_phase(MsgIn);
	resel_pending_ = true;
	interrupt(INTR_RESEL | INTR_FC, 0);
}

} // namespace sim::scsi
