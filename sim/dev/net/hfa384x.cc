// The HFA384x-class controller's model: see hfa384x.h.

#include "sim/dev/net/hfa384x.h"

#include <algorithm>

#include "sim/dev/ether_crc.h"

namespace sim {

namespace {

constexpr uint16_t BUSY = 0x8000;
constexpr size_t RID_ROOM = BapStore::ROOM;

// Stores v low byte first at byte offset at, growing the buffer when the two bytes would not fit,
// so callers need not size it beforehand.
void
put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
	if (b.size() < at + 2)
		b.resize(at + 2);
	b[at] = (uint8_t)v;
	b[at + 1] = (uint8_t)(v >> 8);
}

// RC4 in place: the key schedule permutes s, then each byte is XORed with the next keystream byte,
// so the same call seals and opens. The key must not be empty, since its size is a divisor; both
// callers pass a three-byte IV followed by the key.
void
rc4(const std::vector<uint8_t> &key, uint8_t *p, size_t n)
{
	uint8_t s[256];
	for (int i = 0; i < 256; i++)
		s[i] = (uint8_t)i;
	for (unsigned i = 0, j = 0; i < 256; i++) {
		j = (j + s[i] + key[i % key.size()]) & 0xFF;
		std::swap(s[i], s[j]);
	}
	for (size_t k = 0, i = 0, j = 0; k < n; k++) {
		i = (i + 1) & 0xFF;
		j = (j + s[i]) & 0xFF;
		std::swap(s[i], s[j]);
		p[k] ^= s[(s[i] + s[j]) & 0xFF];
	}
}

} // namespace

// Bit 0 of the first word must be set and 0x10 clear: 0x01 gives true, 0x11 false. A missing or
// empty record counts as off.
bool
Hfa384x::wep_on() const
{
	auto it = rids.find(0xFC28);
	return it != rids.end() && !it->second.empty() && (it->second[0] & 0x01) &&
	    !(it->second[0] & 0x10);
}

// Takes key kid from record 0xFC24 + kid. An absent record gives an empty vector, which both
// callers treat as having no key.
std::vector<uint8_t>
Hfa384x::wep_key(unsigned kid) const
{
	auto it = rids.find((uint16_t)(0xFC24 + (kid & 3)));
	if (it == rids.end())
		return {};
	// Three words hold a 40-bit key, seven a 104-bit one.
	const size_t n = it->second.size() <= 3 ? 5 : 13;
	std::vector<uint8_t> k(n, 0);
	// The low byte of each word comes first: 0x3231 yields 0x31, then 0x32. Bytes beyond the
	// record's words stay zero.
	for (size_t i = 0; i < n && i / 2 < it->second.size(); i++)
		k[i] = (uint8_t)(it->second[i / 2] >> (8 * (i & 1)));
	return k;
}

// Seals a data frame's body: IV and key id, then body and check value
// under RC4.
bool
Hfa384x::wep_seal(std::vector<uint8_t> &f)
{
	auto tk = rids.find(0xFC23);
	const unsigned kid = tk != rids.end() && !tk->second.empty() ? tk->second[0] & 3 : 0;
	const std::vector<uint8_t> key = wep_key(kid);
	if (key.empty() || f.size() < 24)
		return false;
	// The IV steps before use and wraps at 24 bits, so the first sealed frame carries the bytes 01
	// 00 00.
	wep_iv_ = (wep_iv_ + 1) & 0xFFFFFF;
	std::vector<uint8_t> seed = {(uint8_t)wep_iv_, (uint8_t)(wep_iv_ >> 8), (uint8_t)(wep_iv_ >> 16)};
	std::vector<uint8_t> body(f.begin() + 24, f.end());
	// The check value covers the plaintext and joins the body before RC4 runs, so it is encrypted
	// too.
	const uint32_t icv = ether_fcs(body.data(), body.size());
	for (int i = 0; i < 4; i++)
		body.push_back((uint8_t)(icv >> (8 * i)));
	const std::vector<uint8_t> iv = seed;
	seed.insert(seed.end(), key.begin(), key.end());
	rc4(seed, body.data(), body.size());
	f.resize(24);
	// After the 24-byte header come three IV bytes, the key id in the top two bits of a fourth,
	// then the encrypted body and check value: a 100-byte body makes 24 + 4 + 104 = 132 bytes.
	f.insert(f.end(), iv.begin(), iv.end());
	f.push_back((uint8_t)(kid << 6));
	f.insert(f.end(), body.begin(), body.end());
	f[1] |= 0x40;
	wep_sealed++;
	return true;
}

// Opens a sealed data frame in place (the protected bit stays: the
// driver clears it); false when it does not open.
bool
Hfa384x::wep_open(std::vector<uint8_t> &f)
{
	// The header, four bytes of IV and key id, and four of check value are the least a sealed
	// frame has; this also keeps the subtraction of 4 below from wrapping.
	if (f.size() < 24 + 8)
		return false;
	const std::vector<uint8_t> key = wep_key(f[27] >> 6);
	if (key.empty())
		return false;
	std::vector<uint8_t> seed(f.begin() + 24, f.begin() + 27);
	seed.insert(seed.end(), key.begin(), key.end());
	std::vector<uint8_t> body(f.begin() + 28, f.end());
	rc4(seed, body.data(), body.size());
	const size_t n = body.size() - 4;
	const uint32_t icv = ether_fcs(body.data(), n);
	// Only a mismatch here counts in wep_bad; a short frame or an absent key fails uncounted. The
	// caller's frame is untouched until the values agree.
	if ((uint32_t)(body[n] | body[n + 1] << 8 | body[n + 2] << 16 | (uint32_t)body[n + 3] << 24) != icv) {
		wep_bad++;
		return false;
	}
	f.resize(24);
	f.insert(f.end(), body.begin(), body.begin() + (long)n);
	wep_opened++;
	return true;
}

Hfa384x::Hfa384x()
{
	const uint16_t station[3] = {1, 4, 9};
	preset(INTERSIL, 0x800B, station);
}

// Drops every record, those the host wrote included, before filling in the family's own.
// Registers, frames and queues are left as they are.
void
Hfa384x::preset(Family f, uint16_t card_id, const uint16_t station[3])
{
	rids.clear();
	rids[0xFD0B] = {card_id, 1, 1, 0};
	if (f != LUCENT)
		rids[0xFD02] = {0x0015, 0, 1, 1};
	// The stored order is variant, major, minor: version 1.4.9 becomes the words 0x001F, 9, 1, 4.
	rids[0xFD20] = {0x001F, station[2], station[0], station[1]};
	const uint8_t mac[6] = {0x02, 0x00, 0x86, 0x38, 0x40, 0x01};
	set_rid_bytes(0xFC01, mac, 6);
	rids[0xFD10] = {0x1FFF};
	rids[0xFC03] = {3};
	rids[0xFD4F] = {1};
	rids[0xFC46] = {100};
	// A two-byte count, low byte first, then the four rates in 500 kb/s units: 0x0B is 11 units,
	// or 5.5 Mb/s.
	const uint8_t rates[6] = {4, 0, 0x02, 0x04, 0x0B, 0x16};
	set_rid_bytes(0xFDC6, rates, sizeof rates);
	if (f == SYMBOL) {
		const char id[12] = "V2.10-07";
		set_rid_bytes(0xFD24, (const uint8_t *)id, sizeof id);
	}
}

// Replaces a whole record, packing two bytes to a word with the low one first. Five bytes make
// three words, the last with a zero high byte.
void
Hfa384x::set_rid_bytes(uint16_t rid, const uint8_t *p, size_t n)
{
	std::vector<uint16_t> w((n + 1) / 2);
	for (size_t i = 0; i < n; i++)
		w[i / 2] |= (uint16_t)(p[i] << (8 * (i & 1)));
	rids[rid] = w;
}

uint16_t
Hfa384x::new_frame(size_t len, bool incoming)
{
	return bap_.new_frame(std::max<size_t>(len, 64), incoming);
}

// The injected fault touches only successful reads while a frame is selected, never records.
// Complementing the word guarantees that it differs from the stored one.
uint16_t
Hfa384x::data_read()
{
	uint16_t v = 0;
	if (bap_.read(&v) && BapStore::is_frame(bap_.sel) && bad_frame_reads > 0) {
		bad_frame_reads--;
		v = (uint16_t)~v;
	}
	return v;
}

// Carries the command out within the register write, then posts the code's low byte, with 0x0100
// on failure, and raises EV_CMD; a held transmission posts its event later. Any code present in
// fail_cmd fails before it has an effect, whatever value is mapped to it. Codes without a case
// succeed and do nothing.
void
Hfa384x::command(uint16_t cmd)
{
	const uint16_t code = cmd & 0x7FFF, arg = param_[0];
	commands.emplace_back(code, arg);
	uint16_t result = fail_cmd.count(code) ? 0x0100 : 0;
	if (result == 0) {
		switch (code) {
		case 0x0000:
			resets++;
			enabled = monitor = false;
			// Buffers and queued frames go, but rids stays, so the configuration outlives the
			// command.
			bap_.frames.clear();
			bap_.records.clear();
			rxq_.clear();
			infoq_.clear();
			join_.stop();
			break;
		case 0x0001:
			enabled = true;
			start_join();
			break;
		case 0x0002:
			enabled = false;
			join_.stop();
			break;
		case 0x000A:
			allocfid_ = new_frame(arg, false);
			event(EV_ALLOC);
			break;
		case 0x0021: {
			auto it = rids.find(arg);
			if (it == rids.end()) {
				result = 0x0100;
				break;
			}
			std::vector<uint8_t> &b = bap_.records[arg];
			b.assign(RID_ROOM, 0);
			const bool empty = rid_empty.count(arg) != 0;
			// The length word counts the id word and the data but not itself: three data words
			// give 4.
			put16(b, 0, empty ? 0 : (uint16_t)(it->second.size() + 1));
			put16(b, 2, rid_header_id.count(arg) ? rid_header_id[arg] : arg);
			for (size_t i = 0; i < it->second.size() && 4 + 2 * i + 2 <= RID_ROOM; i++)
				put16(b, 4 + 2 * i, it->second[i]);
			break;
		}
		case 0x0121: {
			std::vector<uint8_t> &b = bap_.records[arg];
			b.resize(RID_ROOM);
			// The reverse of the read layout: a length of 4 takes three data words from bytes 4 to
			// 9, and 0 or 1 stores an empty record. The loop also stops at RID_ROOM, whatever
			// length the host wrote.
			const uint16_t len = (uint16_t)(b[0] | b[1] << 8);
			std::vector<uint16_t> w;
			for (uint16_t i = 1; i < len && 2 + 2u * i + 2 <= RID_ROOM; i++)
				w.push_back((uint16_t)(b[2 + 2 * i] | b[3 + 2 * i] << 8));
			rids[arg] = w;
			rid_writes.emplace_back(arg, w);
			break;
		}
		case 0x010B: {
			auto it = bap_.frames.find(arg);
			if (it == bap_.frames.end()) {
				result = 0x0100;
				break;
			}
			// This hook sees the whole buffer even when the controller is disabled; the air gets a
			// frame only when it is enabled and the 60-byte descriptor is complete.
			if (on_transmit)
				on_transmit(it->second);
			if (air_send && enabled && it->second.size() >= 60) {
				// The descriptor's 802.11 header, then the body.
				const std::vector<uint8_t> &d = it->second;
				// The body length comes from descriptor bytes 44 and 45, because the buffer may be
				// larger than the frame; it is capped at the bytes actually present after the
				// descriptor.
				const size_t n = std::min<size_t>((size_t)(d[44] | d[45] << 8), d.size() - 60);
				std::vector<uint8_t> f(d.begin() + 14, d.begin() + 38);
				f.insert(f.end(), d.begin() + 60, d.begin() + 60 + (long)n);
				if ((f[0] & 0x0C) == 0x08 && (f[1] & 0x40) && wep_on())
					(void)wep_seal(f);
				air_send(std::move(f));
			}
			pending_tx.push_back(arg);
			if (hold_tx) {
				// The command completes with the transmission.
				status_ = code & 0x00FF;
				return;
			}
			complete_tx();
			break;
		}
		case 0x0030: {
			// The base is 0x3100, which is page 0x62 at offset 0 through the auxiliary port. Each
			// word advances the address by two, so eeprom[3] lands at 0x3106.
			const uint32_t base = 0x0062u << 7;
			for (size_t i = 0; i < eeprom.size(); i++)
				aux_mem[base + 2 * (uint32_t)i] = eeprom[i];
			break;
		}
		case 0x0B38:
			monitor = true;
			break;
		default:
			break;
		}
	}
	status_ = (uint16_t)((code & 0x00FF) | result);
	event(EV_CMD);
}

// Finishes the oldest pending frame and reports its id in both txfid_ and allocfid_, handing the
// buffer back to the driver. With hold_tx set it also raises EV_CMD, which command() left out when
// it returned early.
void
Hfa384x::complete_tx()
{
	if (pending_tx.empty())
		return;
	const uint16_t fid = pending_tx.front();
	pending_tx.erase(pending_tx.begin());
	txfid_ = fid;
	allocfid_ = fid;
	event(EV_TX | EV_ALLOC | (hold_tx ? EV_CMD : 0));
}

void
Hfa384x::receive(const std::vector<uint8_t> &f)
{
	// One received frame at a time: the next once this one's event is
	// acknowledged.
	if (evstat_ & EV_RX) {
		rxq_.push_back(f);
		return;
	}
	rxfid_ = new_frame(f.size(), true);
	std::copy(f.begin(), f.end(), bap_.frames[rxfid_].begin());
	event(EV_RX);
}

// While an earlier information frame is unacknowledged, the type and words are queued as one
// vector, type first, and write() replays them. A length override bypasses the queue, which has no
// place for it, and takes over infofid_ at once.
void
Hfa384x::info(uint16_t type, const std::vector<uint16_t> &words, int length_override)
{
	if ((evstat_ & EV_INFO) && length_override < 0) {
		std::vector<uint16_t> q = {type};
		q.insert(q.end(), words.begin(), words.end());
		infoq_.push_back(std::move(q));
		return;
	}
	infofid_ = new_frame(4 + 2 * words.size(), true);
	std::vector<uint8_t> &b = bap_.frames[infofid_];
	put16(b, 0, length_override >= 0 ? (uint16_t)length_override : (uint16_t)(words.size() + 1));
	put16(b, 2, type);
	for (size_t i = 0; i < words.size(); i++)
		put16(b, 4 + 2 * i, words[i]);
	event(EV_INFO);
}

void
Hfa384x::spurious_alloc(uint16_t fid)
{
	allocfid_ = fid;
	event(EV_ALLOC);
}

std::vector<uint8_t>
Hfa384x::mac() const
{
	std::vector<uint8_t> m(6, 0);
	auto it = rids.find(0xFC01);
	for (size_t i = 0; it != rids.end() && i < 6 && i / 2 < it->second.size(); i++)
		m[i] = (uint8_t)(it->second[i / 2] >> (8 * (i & 1)));
	return m;
}

// The first word is the length in bytes and the name follows, low byte first. The cap of 32 also
// keeps the name within the 34-byte record that the joined hook builds.
std::vector<uint8_t>
Hfa384x::desired_ssid() const
{
	auto it = rids.find(0xFC02);
	if (it == rids.end() || it->second.empty())
		return {};
	const size_t n = std::min<size_t>(it->second[0], 32);
	std::vector<uint8_t> s;
	for (size_t i = 0; i < n && 1 + i / 2 < it->second.size(); i++)
		s.push_back((uint8_t)(it->second[1 + i / 2] >> (8 * (i & 1))));
	return s;
}

void
Hfa384x::link_status(uint16_t st)
{
	info(0xF200, {st});
}

// An infrastructure station looks for its network channel by channel
// (the join request's channel alone when one was given).
void
Hfa384x::start_join()
{
	auto pt = rids.find(0xFC00);
	join_.send = air_send;
	join_.tune = air_tune;
	// A step already scheduled when the controller gets disabled must not run, so enabled is
	// tested when the timer fires, not when it is set.
	join_.after = [this](uint64_t ns, std::function<void()> fn) {
		after(ns, [this, fn]() {
			if (enabled)
				fn();
		});
	};
	// A search needs working hooks, no monitor mode and a first word of 1 in record 0xFC00;
	// otherwise any search under way is stopped.
	if (!join_.ready() || monitor || pt == rids.end() || pt->second.empty() || pt->second[0] != 1) {
		join_.stop();
		return;
	}
	// These hooks look the records up when called, so a record written after the start still takes
	// effect.
	join_.ssid = [this]() { return desired_ssid(); };
	join_.mac = [this]() { return mac(); };
	join_.channels = [this]() {
		std::vector<unsigned> chans;
		// A non-zero fourth word limits the search to that channel: 6 gives only channel 6.
		// Otherwise channels 1 to 11 are listed.
		auto jr = rids.find(0xFCE2);
		if (jr != rids.end() && jr->second.size() >= 4 && jr->second[3] != 0)
			chans.push_back(jr->second[3]);
		else
			for (unsigned c = 1; c <= 11; c++)
				chans.push_back(c);
		return chans;
	};
	// In 802.11's capability field 0x01 marks an infrastructure network and 0x10 privacy, so the
	// latter follows the WEP setting.
	join_.capinfo = [this]() { return (uint8_t)(wep_on() ? 0x11 : 0x01); };
	join_.joined = [this]() {
		// The records are filled in before link_status() raises its event, so a driver that reads
		// them in response finds the new network.
		set_rid_bytes(0xFD42, join_.bssid, 6);
		rids[0xFDC1] = {(uint16_t)join_.channel};
		const std::vector<uint8_t> ssid = desired_ssid();
		std::vector<uint8_t> rec(34, 0);
		rec[0] = (uint8_t)ssid.size();
		std::copy(ssid.begin(), ssid.end(), rec.begin() + 2);
		set_rid_bytes(0xFD41, rec.data(), rec.size());
		rids[0xFD44] = {8};
		link_status(1);
	};
	join_.lost = [this](uint16_t st) { link_status(st); };
	join_.start();
}

// Filters as a station would: own or group destination first, then management frames go to the
// join logic, and data frames pass only when joined and sent by the joined BSSID. What passes is
// rebuilt behind a 60-byte descriptor and given to receive().
void
Hfa384x::heard(const std::vector<uint8_t> &f, uint8_t rate, int signal_dbm)
{
	if (!enabled || f.size() < 24 || join_.link == StaJoin::Link::Idle)
		return;
	const std::vector<uint8_t> me = mac();
	const uint8_t *a1 = f.data() + 4, *a2 = f.data() + 10;
	const bool group = (a1[0] & 1) != 0;
	if (!group && !std::equal(me.begin(), me.end(), a1))
		return;
	const uint8_t type = f[0] & 0x0C;
	if (type == 0x00) {
		join_.heard(f);
		return;
	}
	if (type != 0x08 || join_.link != StaJoin::Link::Joined ||
	    !std::equal(join_.bssid, join_.bssid + 6, a2))
		return;
	std::vector<uint8_t> opened;
	const std::vector<uint8_t> *fp = &f;
	if (f[1] & 0x40) {
		// Decryption works in place and the heard frame is const, so it runs on a copy. A
		// protected frame is dropped when WEP is off or it does not open.
		opened = f;
		if (!wep_on() || !wep_open(opened))
			return;
		fp = &opened;
	}
	const std::vector<uint8_t> &g = *fp;
	// A data frame from the network: the descriptor, then the body.
	std::vector<uint8_t> d(60, 0);
	d[6] = 0;
	// Signal is stored as dBm plus 100: -60 becomes 40, and anything below -100 becomes 0.
	d[7] = (uint8_t)std::clamp(signal_dbm + 100, 0, 255);
	// Converts 500 kb/s units to 100 kb/s units: 22, for 11 Mb/s, becomes 110.
	d[8] = (uint8_t)(rate * 5);
	std::copy(g.begin(), g.begin() + 24, d.begin() + 14);
	const size_t n = g.size() - 24;
	d[44] = (uint8_t)n;
	d[45] = (uint8_t)(n >> 8);
	d.insert(d.end(), g.begin() + 24, g.end());
	receive(d);
}

// Only 16-bit accesses succeed. An offset without a case reads as 0 and is not an error.
bool
Hfa384x::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 2)
		return false;
	uint16_t v = 0;
	switch (off) {
	case 0x00: v = cmd_ & ~BUSY; break;
	case 0x02: case 0x04: case 0x06: v = param_[(off - 2) / 2]; break;
	case 0x08: v = status_; break;
	case 0x0A: case 0x0C: case 0x0E: v = resp_[(off - 0x0A) / 2]; break;
	case 0x10: v = infofid_; break;
	case 0x14: v = control_; break;
	case 0x18: v = bap_.sel; break;
	case 0x1C: v = bap_.off & ~BUSY; break;
	case 0x20: v = rxfid_; break;
	case 0x22: v = allocfid_; break;
	case 0x24: v = txfid_; break;
	case 0x30: v = evstat_; break;
	case 0x32: v = inten_; break;
	case 0x36: v = data_read(); break;
	case 0x3A: v = aux_page_; break;
	case 0x3C: v = aux_off_; break;
	case 0x40: v = cor; break;
	case 0x42: v = hcr; break;
	case 0x3E: {
		// The address is page times 128 plus offset. Each access moves the offset on by two,
		// wrapping at 16 bits without touching the page; addresses not yet written read as 0.
		const uint32_t a = ((uint32_t)aux_page_ << 7) + aux_off_;
		auto it = aux_mem.find(a);
		v = it == aux_mem.end() ? 0 : it->second;
		aux_off_ = (uint16_t)(aux_off_ + 2);
		break;
	}
	default: break;
	}
	*val = v;
	return true;
}

bool
Hfa384x::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 2)
		return false;
	const uint16_t v = (uint16_t)val;
	switch (off) {
	case 0x00: cmd_ = v; command(v); break;
	case 0x02: case 0x04: case 0x06: param_[(off - 2) / 2] = v; break;
	case 0x14:
		// The port opens only if the three key words are already in the parameter registers; any
		// other write keeps just bit 15.
		if (v == 0x8000 && param_[0] == AUX_KEY0 && param_[1] == AUX_KEY1 &&
		    param_[2] == AUX_KEY2)
			control_ = 0xC000;
		else
			control_ = v & 0x8000;
		break;
	case 0x18: bap_.sel = v; break;
	case 0x1C: bap_.off = v & 0x0FFF; bap_.seek(); break;
	case 0x32: inten_ = v; break;
	case 0x34:
		// The event bit has to clear before the next queued frame is delivered: receive() and
		// info() would otherwise see it still set and queue the frame again.
		evstat_ &= (uint16_t)~v;
		if ((v & EV_RX) && !rxq_.empty()) {
			std::vector<uint8_t> f = std::move(rxq_.front());
			rxq_.erase(rxq_.begin());
			receive(f);
		}
		if ((v & EV_INFO) && !infoq_.empty()) {
			std::vector<uint16_t> q = std::move(infoq_.front());
			infoq_.erase(infoq_.begin());
			info(q[0], std::vector<uint16_t>(q.begin() + 1, q.end()));
		}
		break;
	case 0x36: bap_.write(v); break;
	case 0x3A: aux_page_ = v; break;
	case 0x3C: aux_off_ = v; break;
	case 0x40:
		cor = v;
		if (v & 0x80)
			cor_resets++;
		break;
	case 0x42: hcr = v; break;
	case 0x3E:
		aux_mem[((uint32_t)aux_page_ << 7) + aux_off_] = v;
		aux_off_ = (uint16_t)(aux_off_ + 2);
		break;
	default: break;
	}
	return true;
}

} // namespace sim
