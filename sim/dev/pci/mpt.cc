/*
 * Models a message-passing SCSI or Fibre Channel adapter as a PCI function, with register writes
 * driving a small state machine. The host first sends messages word by word through the doorbell
 * and reads the answers back in 16-bit halves; function 0x02 moves state from 1 to 2, and post
 * ignores request frames in any other state. From then on a write to 0x40 names a frame in host
 * memory, and its answer goes into a frame the host lent through 0x44, or comes back as a bare
 * context, to be collected by reading 0x44. The work is done inside the register write itself, and
 * reg_write recomputes the interrupt pin as its last step.
 */
#include "sim/dev/pci/mpt.h"

#include <algorithm>
#include <cstring>

namespace sim::pci {

namespace {

uint32_t
le32(const uint8_t *p)
{
	// Copying avoids any alignment demand on p.
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Fields of a frame sized for them; past its end nothing is written.
void
put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
	if (off + 4 <= b.size())
		memcpy(b.data() + off, &v, 4);
}

void
put16(std::vector<uint8_t> &b, size_t off, uint16_t v)
{
	if (off + 2 <= b.size())
		memcpy(b.data() + off, &v, 2);
}

// A reply frame's common header.
std::vector<uint8_t>
reply_frame(size_t len, uint8_t func, uint32_t ctx, uint16_t status)
{
	std::vector<uint8_t> r(len, 0);
	// Byte 2 holds the length in 32-bit words, so a 20-byte frame stores 5.
	r[2] = (uint8_t)(len / 4);
	r[3] = func;
	put32(r, 8, ctx);
	put16(r, 14, status);
	return r;
}

// Entry 0 is never compared: reg_write catches 0xff first and continues the match from index 1.
constexpr uint8_t kKey[] = {0xff, 0x04, 0x0b, 0x02, 0x07, 0x0d};

} // namespace

Mpt::Mpt(Machine &m, PciHost *host, const MptConfig &c)
    : PciFunction(0x1000, c.fc ? 0x0626 : c.product, 0x01000000u | c.revision), cfg(c), m_(m),
      host_(host)
{
	add_bar(0x10, BarKind::Io, 256);
	add_bar(0x14, c.io_bar_at_14 ? BarKind::Io : BarKind::Mem32, 65536);
	set_pin(1);
	set_masks(0x0c, 0x0000ffff);
	set_masks(0x68, 0xffffffff);
	poke(0x68, 0xffffffff);
	// The starting state comes from the configuration, so a driver can meet an adapter that is
	// already in state 2 rather than freshly reset.
	state = c.start_state;
	who = c.start_who;
	init_pages();
}

void
Mpt::init_pages()
{
	port0 = {cfg.capabilities, 0x1};
	// The id sits in the low bits and again as a bit in the upper half: port 7 gives 0x00800007.
	// The test keeps the shift below 32.
	port1 = {cfg.port_id | (cfg.port_id < 16 ? 1u << (cfg.port_id + 16) : 0), 0};
	port2.fill(0);
	for (auto &d : dev0)
		d = {0, 0};
	for (auto &d : dev1)
		d = {0x00ff0800u, 0, 0x1};	// left by a BIOS: sync requested
}

// Returns null when bus mastering is off or the range cannot be reached, so callers must check.
// Without a PCI host, addresses index the machine's RAM directly and must fit in 32 bits.
uint8_t *
Mpt::dma(uint64_t addr, uint32_t len)
{
	if (host_ != nullptr)
		return master_enabled() ? host_->dma_ptr(*this, addr, len) : nullptr;
	if (addr > 0xffffffffu || !m_.ram.contains((uint32_t)addr, len))
		return nullptr;
	return m_.ram.host((uint32_t)addr);
}

// Bit 0x08 follows the reply queue and is recomputed each time, while bit 0x01 is latched by the
// doorbell code. A set mask bit silences its own cause only, so anything that changes replies_,
// intstat_ or mask_ must be followed by a call here.
void
Mpt::update_intr()
{
	if (!replies_.empty())
		intstat_ |= 0x08;
	else
		intstat_ &= ~0x08u;
	if (host_ != nullptr)
		host_->set_pin_level(*this, ((intstat_ & 0x08) && !(mask_ & 0x08)) ||
		    ((intstat_ & 0x01) && !(mask_ & 0x01)));
}

bool
Mpt::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg != 0x14 || width != 4)
		return false;
	return reg_read((uint32_t)off, val);
}

bool
Mpt::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg != 0x14 || width != 4)
		return false;
	return reg_write((uint32_t)off, val);
}

bool
Mpt::reg_read(uint32_t off, uint32_t *v)
{
	switch (off) {
	// State is in the top four bits, who in the three from bit 24, busy in bit 27: state 2 with
	// who 4 and no handshake reads 0x24000000. The low half carries reply data only while a
	// handshake reply is being read.
	case 0x00:
		*v = (uint32_t)state << 28 | (uint32_t)(who & 7) << 24 |
		    ((hs_ != Hs::Idle || wedged) ? 0x08000000u : 0) | (hs_ == Hs::Reply ? cur_half_ : 0);
		return true;
	case 0x08:
		*v = diag_open_ ? 0x80 : 0;
		return true;
	case 0x30:
		*v = intstat_ | (wedged ? 0x80000000u : 0);
		return true;
	case 0x34:
		*v = mask_;
		return true;
	case 0x44:
		// All ones means the queue is empty. Otherwise the read consumes the entry, and taking the
		// last one also drops the reply interrupt.
		if (replies_.empty()) {
			*v = 0xffffffff;
		} else {
			*v = replies_.front();
			replies_.pop_front();
		}
		update_intr();
		return true;
	default:
		*v = 0;
		return true;
	}
}

bool
Mpt::reg_write(uint32_t off, uint32_t v)
{
	switch (off) {
	case 0x00:
		doorbell_write(v);
		break;
	case 0x04:
		// 0xff both closes the register and starts the key.
		if ((v & 0xff) == 0xff) {
			diag_open_ = false;
			key_pos_ = 1;
		} else if (key_pos_ > 0 && key_pos_ < 6 && (v & 0xff) == kKey[key_pos_]) {
			// The 0xff write leaves the position at 1, so five matching bytes bring it to 6. A
			// wrong byte sends it to 0, and only another 0xff can start again; it does not close
			// an open register.
			if (++key_pos_ == 6)
				diag_open_ = true;
		} else {
			key_pos_ = 0;
		}
		break;
	case 0x08:
		// This reset works only with the key open, and unlike the doorbell's it also clears wedged
		// and stuck_reset.
		if (diag_open_ && (v & 0x04)) {
			hard_resets++;
			wedged = false;
			stuck_reset = false;
			reset_ioc(1);
		}
		break;
	case 0x30:
		// Any value written acknowledges the doorbell interrupt and, during a reply, steps to the
		// next half. A 20-byte reply has ten halves: the first is already showing, nine writes
		// bring the rest, the tenth raises the final interrupt and the eleventh returns to idle.
		intstat_ &= ~0x01u;
		if (hs_ == Hs::Reply) {
			hs_pos_++;
			if (hs_pos_ < hs_out_.size()) {
				cur_half_ = hs_out_[hs_pos_];
				intstat_ |= 0x01;
			} else if (hs_pos_ == hs_out_.size()) {
				intstat_ |= 0x01;	// the end of the reply
			} else {
				hs_ = Hs::Idle;
			}
		}
		break;
	case 0x34:
		mask_ = v;
		break;
	case 0x40:
		post(v);
		break;
	case 0x44:
		free_frames.push_back(v);
		frames_lent++;
		lent_addrs.insert(v);
		// A reply that found no frame earlier goes out now, oldest first, one for each frame lent.
		if (!waiting_.empty()) {
			auto r = std::move(waiting_.front());
			waiting_.pop_front();
			address_reply(std::move(r));
		}
		break;
	default:
		break;
	}
	update_intr();
	return true;
}

// Drops any handshake, the queues and the lent frames, and puts the pages back to their defaults,
// so negotiated settings are lost. The interrupt mask, the open key and the counters survive.
void
Mpt::reset_ioc(uint8_t to)
{
	state = to;
	who = 0;
	hs_ = Hs::Idle;
	intstat_ = 0;
	free_frames.clear();
	replies_.clear();
	waiting_.clear();
	events_on_ = false;
	init_pages();
}

void
Mpt::doorbell_write(uint32_t v)
{
	// While words are expected, each write is payload, even one that looks like a reset.
	if (hs_ == Hs::Words) {
		hs_in_.push_back(v);
		if (hs_in_.size() == hs_want_)
			handshake_message();
		return;
	}
	if (hs_ == Hs::Reply || wedged)
		return;
	const uint32_t func = v >> 24;
	if (func == 0x42) {
		handshakes++;
		// The word count is in bits 16 to 23: 0x42030000 announces three words. A count of zero is
		// recorded as an empty message and gets no reply.
		hs_want_ = (v >> 16) & 0xff;
		hs_in_.clear();
		intstat_ |= 0x01;
		hs_ = hs_want_ ? Hs::Words : Hs::Idle;
		if (hs_want_ == 0)
			messages.push_back({});
	} else if (func == 0x40) {
		soft_resets++;
		// State 0 is a dead end for start-up, since function 0x02 advances only from state 1.
		if (stuck_reset)
			reset_ioc(0);
		else
			reset_ioc(1);
	}
}

// Loads a reply for the host to read in halves and shows the first one. The bytes must include at
// least the length at index 2.
void
Mpt::reply_halfwords(const std::vector<uint8_t> &bytes, bool as_is)
{
	std::vector<uint8_t> b = bytes;
	if (as_is) {
		// The host reads 2 x MsgLength half-words whatever the bytes.
		b.resize(std::max<size_t>(4, (size_t)b[2] * 4), 0);
	} else {
		// The padding is counted in the length byte: 20 bytes with two extra words become 28,
		// stored as 7.
		b.resize(b.size() + 4 * pad_reply_words, 0);
		b[2] = (uint8_t)(b.size() / 4);
	}
	hs_out_.assign(b.size() / 2, 0);
	memcpy(hs_out_.data(), b.data(), b.size() & ~(size_t)1);
	hs_pos_ = 0;
	cur_half_ = hs_out_.empty() ? 0 : hs_out_[0];
	hs_ = Hs::Reply;
	intstat_ |= 0x01;
}

void
Mpt::handshake_message()
{
	messages.push_back(hs_in_);
	std::vector<uint8_t> f(hs_in_.size() * 4);
	memcpy(f.data(), hs_in_.data(), f.size());
	hs_ = Hs::Idle;
	// Under 12 bytes there is no context word to echo, so the error reply carries zero.
	if (f.size() < 12) {
		reply_halfwords(reply_frame(20, f.size() > 3 ? f[3] : 0, 0, 0x0007));
		return;
	}
	const uint32_t ctx = le32(f.data() + 8);
	if (!hs_overrides.empty()) {
		auto r = std::move(hs_overrides.front());
		hs_overrides.pop_front();
		// An override replaces only the answer; function 0x02 still changes the state.
		if (f[3] == 0x02 && state == 1) {
			state = 2;
			who = f[0];
		}
		reply_halfwords(r, true);
		return;
	}
	switch (f[3]) {
	case 0x03: {
		auto r = reply_frame(60, 0x03, ctx, 0);
		r[20] = 8;			// MaxChainDepth
		r[21] = who;
		r[22] = (uint8_t)cfg.frame_words;	// BlockSize
		put16(r, 24, 32);		// ReplyQueueDepth
		put16(r, 26, cfg.frame_words);
		put16(r, 30, cfg.fc ? 0x0626 : cfg.product);
		put16(r, 36, cfg.credits);
		r[38] = 1;
		put16(r, 44, 128);
		r[46] = cfg.fc ? 126 : 16;
		r[47] = 1;
		put32(r, 56, 0x01032000);
		reply_halfwords(r);
		break;
	}
	case 0x05: {
		auto r = reply_frame(40, 0x05, ctx, 0);
		r[6] = f[0];
		r[21] = cfg.fc ? 0x10 : 0x01;
		put16(r, 22, cfg.fc ? 126 : 16);
		put16(r, 24, cfg.port_id);
		put16(r, 26, cfg.proto_flags);
		reply_halfwords(r);
		break;
	}
	case 0x02: {
		auto r = reply_frame(20, 0x02, ctx, 0);
		r[0] = f[0];
		r[5] = f[5];
		r[6] = f[6];
		if (state == 1) {
			state = 2;
			who = f[0];
		}
		reply_halfwords(r);
		break;
	}
	default:
		reply_halfwords(reply_frame(20, f[3], ctx, 0x0001));
		break;
	}
}

// Copies a reply into the oldest lent frame and queues its address. With no frame lent the reply
// is parked until the host writes 0x44. The result is true only if it was delivered now.
bool
Mpt::address_reply(std::vector<uint8_t> r)
{
	if (free_frames.empty()) {
		waiting_.push_back(std::move(r));
		return false;
	}
	const uint32_t a = free_frames.front();
	free_frames.pop_front();
	uint8_t *p = dma(a, 128);
	if (p == nullptr)
		return false;
	memset(p, 0, 128);
	memcpy(p, r.data(), std::min<size_t>(r.size(), 128));
	// The address is halved to make room for the top bit, which marks an address reply: a frame at
	// 0x00120000 is queued as 0x80090000. Frames must therefore be at even addresses.
	replies_.push_back(0x80000000u | a >> 1);
	return true;
}

void
Mpt::push_descriptor(uint32_t d)
{
	replies_.push_back(d);
	// This can be called outside a register write, where nothing else would update the pin.
	update_intr();
}

bool
Mpt::push_frame(const std::vector<uint8_t> &bytes)
{
	const bool ok = address_reply(bytes);
	update_intr();
	return ok;
}

void
Mpt::post_event(uint32_t event, bool ack, const std::vector<uint32_t> &data, uint32_t ectx)
{
	if (!events_on_)
		return;
	// Twenty-five data words after the 28 fixed bytes fill exactly the 128 bytes address_reply
	// copies.
	auto r = reply_frame(28 + 4 * std::min<size_t>(data.size(), 25), 0x07, event_ctx_, 0);
	put16(r, 0, (uint16_t)data.size());
	r[6] = ack ? 1 : 0;
	put32(r, 20, event);
	put32(r, 24, ectx);
	for (size_t i = 0; i < data.size() && i < 25; i++)
		put32(r, 28 + 4 * i, data[i]);
	address_reply(std::move(r));
	update_intr();
}

void
Mpt::post(uint32_t addr)
{
	requests++;
	const uint8_t *f = dma(addr, 512);
	if (f == nullptr || state != 2)
		return;
	// The frame is recorded before lose_next is looked at, so a request that is dropped without an
	// answer can still be inspected.
	std::copy(f, f + 64, last_request[f[3]].begin());
	if (lose_next > 0) {
		lose_next--;
		return;
	}
	const uint32_t ctx = le32(f + 8);
	switch (f[3]) {
	case 0x00:
		scsi_io(addr, f);
		break;
	case 0x04:
		config(addr, f);
		break;
	case 0x06:
		address_reply(reply_frame(20, 0x06, ctx, 0));
		break;
	case 0x07:
		events_on_ = f[0] != 0;
		// Nothing is answered here; the context is kept for post_event to put in later events.
		event_ctx_ = ctx;
		break;
	case 0x08:
		acks.push_back({le32(f + 12), le32(f + 16)});
		address_reply(reply_frame(20, 0x08, ctx, 0));
		break;
	case 0x01:
		address_reply(reply_frame(24, 0x01, ctx, 0));
		break;
	default:
		address_reply(reply_frame(20, f[3], ctx, 0x0001));
		break;
	}
}

// Finds a page's storage, or null if there is none. The word count includes the one-word header,
// which is not stored, so three words mean two in the array. An attribute of 0 makes config refuse
// writes.
uint32_t *
Mpt::page(uint8_t type, uint8_t num, uint32_t addr, uint32_t *words, uint8_t *attr)
{
	if (cfg.fc)
		return nullptr;
	if (type == 3 && addr == 0) {
		switch (num) {
		case 0:
			*words = 3;
			*attr = 0x00;
			return port0.data();
		case 1:
			*words = 3;
			*attr = 0x10;
			return port1.data();
		case 2:
			*words = 19;
			*attr = 0x10;
			return port2.data();
		}
	} else if (type == 4 && addr < 16) {
		if (num == 0) {
			*words = 3;
			*attr = 0x00;
			return dev0[addr].data();
		}
		if (num == 1) {
			*words = 4;
			*attr = 0x10;
			return dev1[addr].data();
		}
	}
	return nullptr;
}

// Settles on the smaller offset and the larger period of what was asked and what the target can
// do. Asking 0x00ff0800 of a target with offset 62 and period 10 at best gives 0x003e0a00. Offset
// 0 leaves the period out, and an absent target gives 0.
void
Mpt::negotiate(unsigned t)
{
	const uint32_t rp = dev1[t][0];
	scsi::Target *tg = bus.targets[t].get();
	uint32_t np = 0;
	if (tg != nullptr) {
		const uint32_t off = std::min<uint32_t>((rp >> 16) & 0xff, tg->max_offset);
		if ((rp & 0x20000000u) && tg->max_width)
			np |= 0x20000000u;
		if (off != 0) {
			const uint32_t per = std::max<uint32_t>((rp >> 8) & 0xff, tg->min_period);
			np |= per << 8 | off << 16 | (tg->dt ? (rp & 0x2) : 0);
		}
	}
	dev0[t][0] = np;
}

void
Mpt::config(uint32_t addr, const uint8_t *f)
{
	const uint32_t ctx = le32(f + 8);
	const uint8_t action = f[0];
	const uint8_t type = f[23] & 0x0f, num = f[22];
	const uint32_t paddr = le32(f + 24);
	const uint32_t fl = le32(f + 28), data = le32(f + 32);
	uint32_t words = 0;
	uint8_t attr = 0;
	uint32_t *pg = page(type, num, paddr, &words, &attr);
	uint16_t status = pg == nullptr ? 0x0022 : 0;
	if (cfg_status_next > 0) {
		cfg_status_next--;
		status = cfg_status;
	}
	auto r = reply_frame(24, 0x04, ctx, status);
	r[0] = action;
	if (status == 0) {
		r[20] = 1;
		r[21] = (uint8_t)words;
		r[22] = num;
		if (action == 0 && cfg_renumber != 0) {
			r[22] = (uint8_t)(num + cfg_renumber);
			cfg_renumber = 0;
		}
		r[23] = (uint8_t)(type | attr);
		// The host's length is clipped to the page: asking 256 bytes of a three-word page moves
		// 12, the header and 8 bytes of data.
		const uint32_t len = std::min(fl & 0xffffff, words * 4);
		if (action == 1 && len >= 4) {
			uint8_t *p = dma(data, len);
			if (p != nullptr) {
				memcpy(p, r.data() + 20, 4);
				memcpy(p + 4, pg, len - 4);
			}
		} else if (action == 2) {
			if (attr == 0) {
				put16(r, 14, 0x0025);	// can't commit: a read-only page
			} else if (len >= 4) {
				const uint8_t *p = dma(data, len);
				if (p != nullptr) {
					memcpy(pg, p + 4, len - 4);
					page_writes++;
					// Only a write to this page changes what was asked of a target. page has
					// already limited paddr to below 16, so it is a valid index.
					if (type == 4 && num == 1)
						negotiate(paddr);
				}
			}
		}
	}
	(void)addr;
	address_reply(std::move(r));
}

void
Mpt::scsi_io(uint32_t addr, const uint8_t *f)
{
	const uint32_t ctx = le32(f + 8);
	const uint8_t target = f[0], lun = f[13], cdblen = std::min<uint8_t>(f[4], 16);
	const uint32_t data_len = le32(f + 40), sense_addr = le32(f + 44);
	SglLog log;
	log.chain_offset = f[2];
	log.control_attr = (uint8_t)((le32(f + 20) >> 8) & 7);
	struct Seg {
		uint32_t addr, len;
	};
	std::vector<Seg> segs;
	uint32_t pos = addr + 48;
	uint32_t in_seg = 0;
	// The bound ends the walk when chain elements form a loop.
	for (int n = 0; n < 512; n++) {
		const uint8_t *e = dma(pos, 8);
		if (e == nullptr)
			break;
		const uint32_t w0 = le32(e), w1 = le32(e + 4);
		const uint8_t fl = (uint8_t)(w0 >> 24);
		log.flags.push_back(fl);
		// A chain element holds the address of the next part of the list, not data. Otherwise the
		// low 24 bits are a length and flag 0x01 ends the list: 0xd1000200 is a final segment of
		// 512 bytes.
		if ((fl & 0x30) == 0x30) {
			log.chains.push_back(pos - addr);
			log.per_segment.push_back(in_seg);
			in_seg = 0;
			pos = w1;
			continue;
		}
		if (w0 & 0xffffff)
			segs.push_back({w1, w0 & 0xffffff});
		in_seg++;
		if (fl & 0x01)
			break;
		pos += 8;
	}
	log.per_segment.push_back(in_seg);
	sgl_log.push_back(log);

	scsi::Target *t = target < 16 ? bus.select(target) : nullptr;
	std::vector<uint8_t> r;
	if (t == nullptr) {
		r = reply_frame(32, 0x00, ctx, 0x0043);
		r[0] = target;
		r[13] = 0x04;
		address_reply(std::move(r));
		return;
	}
	scsi::Exchange x;
	x.lun = lun;
	x.cdb.assign(f + 24, f + 24 + cdblen);
	t->start(x);
	uint64_t room = 0;
	for (auto &g : segs)
		room += g.len;
	// The smallest of the three limits wins. A command with 36 bytes to give and a 255-byte buffer
	// moves 36, and the shortfall sets status 0x0045 with a count of 36.
	const uint32_t move = (uint32_t)std::min<uint64_t>({x.want, room, data_len});
	const uint32_t done = scsi::move_data(x, segs, move,
	    [this](uint64_t a, uint32_t n) { return dma(a, n); }, bytes_in, bytes_out);
	t->finish(x);
	uint16_t ioc = done < data_len ? 0x0045 : 0;
	uint8_t st = x.status, state = 0;
	int64_t count = done;
	uint8_t flags = 0;
	// An override applies after the command has really run and its data has moved. It skips both
	// the sense copy and the short reply, so a full frame is sent; a negative count keeps the real
	// one.
	if (!io_overrides.empty()) {
		const IoOverride o = io_overrides.front();
		io_overrides.pop_front();
		ioc = o.ioc_status;
		st = o.scsi_status;
		state = o.scsi_state;
		if (o.count >= 0)
			count = o.count;
		flags = o.flags;
	} else if (st == scsi::CHECK_CONDITION) {
		scsi::Unit *u = t->lun(lun);
		const std::vector<uint8_t> s = u != nullptr ? u->sense.bytes() : std::vector<uint8_t>(18, 0);
		uint8_t *p = dma(sense_addr, 32);
		if (p != nullptr) {
			memset(p, 0, 32);
			memcpy(p, s.data(), std::min<size_t>(s.size(), 32));
			state |= 0x01;
		}
	} else if (ioc == 0 && st == scsi::GOOD) {
		// Full success needs no frame: the bare context is queued, and reg_write raises the
		// interrupt once post returns.
		replies_.push_back(ctx);
		return;
	}
	r = reply_frame(32, 0x00, ctx, ioc);
	r[0] = target;
	r[4] = cdblen;
	r[5] = 32;
	r[7] = flags;
	r[12] = st;
	r[13] = state;
	put32(r, 20, (uint32_t)count);
	// A sense length is reported only if state says sense data was stored.
	put32(r, 24, (state & 0x01) ? 18 : 0);
	address_reply(std::move(r));
}

} // namespace sim::pci
