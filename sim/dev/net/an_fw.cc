// The an card's firmware model: see an_fw.h.

#include "sim/dev/net/an_fw.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// Models a wireless card's firmware as the host sees it through 16-bit registers. read() and
// write() decode the offsets, and a write to offset 0 runs command() to its end with the
// parameters set before it. Records and frame buffers pass through bap_, where read_rid(),
// write_rid() and transmit() leave or find their data. Frames from the air enter by heard(), which
// feeds join_ or builds a descriptor for receive_raw(). Outcomes are raised as event bits; the
// host's acknowledgement at 0x34 clears them in evstat_ and lets the next queued transmit
// completion or received frame through.
constexpr uint16_t BUSY = 0x8000, CLR_STUCK_BUSY = 0x4000;
constexpr size_t BUF_ROOM = BapStore::ROOM;
// Data offsets of the records the firmware itself reads or fills.
constexpr size_t CFG_LEN = 200, CAPS_LEN = 316, STATUS_LEN = 200;
constexpr size_t CFG_OPMODE = 0, CFG_MAC = 8;
constexpr size_t ST_SSIDLEN = 12, ST_SSID = 14, ST_BSSID = 62, ST_CHANNEL = 94, ST_TXRATE = 108;
// In a frame buffer the 802.11 header starts at 20 and the gap length is at 50. The gap itself
// follows the 52-byte descriptor, ahead of the payload.
constexpr size_t DESC = 52;
const uint8_t LLC[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

void
put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
	if (b.size() < at + 2)
		b.resize(at + 2);
	b[at] = (uint8_t)v;
	b[at + 1] = (uint8_t)(v >> 8);
}

// A field past the end reads as 0, so a short record from the host acts as if padded with zeros.
uint16_t
get16(const std::vector<uint8_t> &b, size_t at)
{
	return at + 2 <= b.size() ? (uint16_t)(b[at] | b[at + 1] << 8) : 0;
}

void
put_str(std::vector<uint8_t> &b, size_t at, const char *s)
{
	for (size_t i = 0; s[i] != 0; i++)
		b[at + i] = (uint8_t)s[i];
}

} // namespace

void
AnFirmware::note(const char *fmt, ...)
{
	if (log.empty())
		return;
	FILE *f = fopen(log.c_str(), "a");
	if (f == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	vfprintf(f, fmt, ap);
	va_end(ap);
	fputc('\n', f);
	fclose(f);
}

AnFirmware::AnFirmware()
{
	std::vector<uint8_t> caps(CAPS_LEN, 0);
	put_str(caps, 6, "ZORVEX Wireless");
	put_str(caps, 38, "an 802.11b card");
	put_str(caps, 54, "5.00.03");
	std::copy(mac, mac + 6, caps.begin() + 62);
	put16(caps, 76, 0);
	const uint8_t rates[8] = {0x02, 0x04, 0x0B, 0x16};
	std::copy(rates, rates + 8, caps.begin() + 84);
	rids[0xFF00] = caps;
	std::vector<uint8_t> cfg(CFG_LEN, 0);
	// Bytes the driver keeps as read: the card's own.
	put16(cfg, 4, 0x0908);
	put16(cfg, 20, 3);
	rids[0xFF10] = cfg;
	rids[0xFF50] = std::vector<uint8_t>(STATUS_LEN, 0);
}

void
AnFirmware::set_channel_code(uint16_t code)
{
	put16(rids[0xFF00], 76, code);
}

void
AnFirmware::set_rates(const std::vector<uint8_t> &rates)
{
	std::vector<uint8_t> &c = rids[0xFF00];
	// All eight bytes are cleared first so that a shorter list leaves none of the old rates
	// behind; entries past the eighth are ignored.
	std::fill(c.begin() + 84, c.begin() + 92, 0);
	std::copy(rates.begin(), rates.begin() + (long)std::min<size_t>(rates.size(), 8), c.begin() + 84);
}

uint16_t
AnFirmware::cfg16(size_t off) const
{
	auto it = rids.find(0xFF10);
	return it == rids.end() ? 0 : get16(it->second, off);
}

void
AnFirmware::read_rid(uint16_t id, uint16_t *result)
{
	std::vector<uint8_t> data;
	if (id == 0xFF15 || id == 0xFF16) {
		// The first stored key, then the next at every read.
		if (id == 0xFF15)
			pers_next_ = 0;
		// Running past the last stored key fails the command, which is how the host finds the end
		// of the list.
		if (pers_next_ >= persistent.size()) {
			*result = 0x0100;
			return;
		}
		data = persistent[pers_next_++];
	} else {
		auto it = rids.find(id);
		if (it == rids.end()) {
			*result = 0x0100;
			return;
		}
		data = it->second;
	}
	std::vector<uint8_t> &b = bap_.records[id];
	b.assign(BUF_ROOM, 0);
	// The length word counts itself: a 200-byte record reads as 202 followed by its data.
	put16(b, 0, (uint16_t)(data.size() + 2));
	std::copy(data.begin(), data.begin() + (long)std::min(data.size(), BUF_ROOM - 2), b.begin() + 2);
}

void
AnFirmware::write_rid(uint16_t id)
{
	std::vector<uint8_t> &b = bap_.records[id];
	b.resize(BUF_ROOM);
	// The host has to leave the record in bap_ before this command. Its length counts the two
	// length bytes, so 202 yields 200 bytes of data, and anything below 2 yields none.
	const uint16_t len = get16(b, 0);
	std::vector<uint8_t> data;
	if (len >= 2)
		data.assign(b.begin() + 2, b.begin() + 2 + std::min<size_t>(len - 2, BUF_ROOM - 2));
	rid_writes.emplace_back(id, data);
	if (!log.empty()) {
		std::string hex;
		char two[3];
		for (uint8_t c : data) {
			snprintf(two, sizeof two, "%02x", c);
			hex += two;
		}
		note("rid %04x %s", id, hex.c_str());
	}
	// Keys stay out of rids. 0xFF15 replaces the volatile key of the same index word, which
	// command 0x0004 clears; 0xFF16 appends to persistent, which survives it.
	if (id == 0xFF15 || id == 0xFF16) {
		if (data.size() >= 2) {
			if (id == 0xFF15)
				volatile_keys[get16(data, 0)] = data;
			else
				persistent.push_back(data);
		}
		return;
	}
	rids[id] = data;
}

void
AnFirmware::command(uint16_t cmd)
{
	const uint16_t code = cmd & 0x7FFF, arg = param_[0];
	commands.emplace_back(code, arg);
	note("cmd %04x %04x", code, arg);
	// A failure set up in advance skips the command's work, but the status and the event still
	// follow.
	uint16_t result = fail_cmd.count(code) || (code == 0x0121 && fail_rid_write.count(arg)) ?
	    0x0100 : 0;
	if (result == 0) {
		switch (code) {
		case 0x0001:
			mac_on = true;
			start_join();
			break;
		case 0x0002:
		case 0x0003:
			if (code == 0x0002)
				mac_on = false;
			join_.stop();
			break;
		case 0x0004:
			resets++;
			mac_on = false;
			join_.stop();
			// Frames, queues and pending events go, while rids and the persistent keys stay, so
			// the host's configuration outlasts this command.
			bap_.frames.clear();
			rxq_.clear();
			txq_.clear();
			volatile_keys.clear();
			evstat_ = 0;
			break;
		case 0x0009:
			rxmode = arg;
			break;
		case 0x000A:
			allocfid_ = bap_.new_frame(BUF_ROOM, false);
			event(EV_ALLOC);
			break;
		case 0x000B:
			transmit(arg, &result);
			break;
		case 0x000C:
			bap_.frames.erase(arg);
			break;
		case 0x0021:
			read_rid(arg, &result);
			break;
		case 0x0121:
			write_rid(arg);
			break;
		default:
			break;
		}
	}
	// The status is the command's low byte plus the failure bit: 0x0121 gives 0x0021 when it works
	// and 0x0121 when it fails.
	status_ = (uint16_t)((code & 0x00FF) | result);
	event(EV_CMD);
}

// The descriptor's 802.11 header, the LLC/SNAP header the host left out,
// then the payload from the protocol type on.
void
AnFirmware::transmit(uint16_t fid, uint16_t *result)
{
	auto it = bap_.frames.find(fid);
	if (it == bap_.frames.end()) {
		*result = 0x0100;
		return;
	}
	const std::vector<uint8_t> &d = it->second;
	// With a gap of 6 and a length of 100 the payload is bytes 58 to 157. The frame on the air is
	// 24 + 6 + 100 = 130 bytes, with LLC in place of the host's gap.
	const size_t gap = get16(d, 50);
	const size_t n = std::min<size_t>(get16(d, 6), d.size() - DESC - gap);
	last_tx.assign(d.begin(), d.begin() + (long)(DESC + gap + n));
	if (mac_on && join_.link == StaJoin::Link::Joined && air_send) {
		std::vector<uint8_t> f(d.begin() + 20, d.begin() + 44);
		f.insert(f.end(), LLC, LLC + 6);
		f.insert(f.end(), d.begin() + (long)(DESC + gap), d.begin() + (long)(DESC + gap + n));
		sent++;
		air_send(std::move(f));
	}
	// The buffer is completed even without a link, as EV_TXEXC, so the host hears about it either
	// way.
	tx_done(fid, join_.link == StaJoin::Link::Joined ? EV_TX : EV_TXEXC);
}

// Each completion names its buffer: the next waits for the host's
// acknowledgement of this one.
void
AnFirmware::tx_done(uint16_t fid, uint16_t bits)
{
	if (evstat_ & (EV_TX | EV_TXEXC)) {
		txq_.emplace_back(fid, bits);
		return;
	}
	txfid_ = fid;
	event(bits);
}

void
AnFirmware::receive_raw(const std::vector<uint8_t> &buf)
{
	// One received frame at a time: the next once this one's event is
	// acknowledged.
	if (evstat_ & EV_RX) {
		rxq_.push_back(buf);
		return;
	}
	rxfid_ = bap_.new_frame(BUF_ROOM, true);
	std::vector<uint8_t> &b = bap_.frames[rxfid_];
	std::copy(buf.begin(), buf.begin() + (long)std::min(buf.size(), b.size()), b.begin());
	received++;
	event(EV_RX);
}

std::vector<uint8_t>
AnFirmware::ssid() const
{
	auto it = rids.find(0xFF11);
	if (it == rids.end())
		return {};
	const size_t n = std::min<size_t>(get16(it->second, 0), 32);
	return std::vector<uint8_t>(it->second.begin() + 2, it->second.begin() + 2 + (long)n);
}

void
AnFirmware::link_status(uint16_t st)
{
	linkstat_ = st;
	event(EV_LINK);
}

std::vector<uint8_t>
AnFirmware::own_mac() const
{
	// The address in the configuration record wins whenever the record reaches that far, even if
	// it is all zero; mac serves only when the record is absent or short.
	auto it = rids.find(0xFF10);
	const uint8_t *me = it != rids.end() && it->second.size() >= CFG_MAC + 6 ?
	    it->second.data() + CFG_MAC : mac;
	return std::vector<uint8_t>(me, me + 6);
}

void
AnFirmware::start_join()
{
	join_.send = air_send;
	join_.tune = air_tune;
	// mac_on is checked when the timer fires, so a join step scheduled before command 0x0002 does
	// nothing while the MAC is off.
	join_.after = [this](uint64_t ns, std::function<void()> fn) {
		after(ns, [this, fn]() {
			if (mac_on)
				fn();
		});
	};
	// Joining needs mode 1 and bit 0x0004 of the word at 2 clear. With other settings the MAC is
	// on but no join runs.
	if (!join_.ready() || cfg16(CFG_OPMODE) != 1 || (cfg16(2) & 0x0004)) {
		join_.stop();
		return;
	}
	join_.ssid = [this]() { return ssid(); };
	join_.mac = [this]() { return own_mac(); };
	join_.channels = []() {
		std::vector<unsigned> c;
		for (unsigned ch = 1; ch <= 11; ch++)
			c.push_back(ch);
		return c;
	};
	join_.capinfo = []() { return (uint8_t)0x01; };
	join_.joined = [this]() { joined(); };
	join_.lost = [this](uint16_t) { link_status(LINK_LOST); };
	join_.start();
}

void
AnFirmware::joined()
{
	std::vector<uint8_t> &st = rids[0xFF50];
	st.assign(STATUS_LEN, 0);
	const std::vector<uint8_t> s = ssid();
	put16(st, ST_SSIDLEN, (uint16_t)s.size());
	std::copy(s.begin(), s.end(), st.begin() + ST_SSID);
	std::copy(join_.bssid, join_.bssid + 6, st.begin() + ST_BSSID);
	put16(st, ST_CHANNEL, (uint16_t)join_.channel);
	put16(st, ST_TXRATE, 22);
	// The status record is complete before the event, so a host that reads 0xFF50 on hearing of
	// the link sees this one.
	link_status(LINK_ASSOCIATED);
}

void
AnFirmware::heard(const std::vector<uint8_t> &f, uint8_t rate, int signal_dbm)
{
	if (!mac_on || f.size() < 24 || join_.link == StaJoin::Link::Idle)
		return;
	const std::vector<uint8_t> me = own_mac();
	const uint8_t *a1 = f.data() + 4, *a2 = f.data() + 10;
	if (!(a1[0] & 1) && !std::equal(me.begin(), me.end(), a1))
		return;
	const uint8_t type = f[0] & 0x0C;
	// Management frames drive the join in any state but Idle; data frames count only once joined,
	// and only from the joined BSSID.
	if (type == 0x00) {
		join_.heard(f);
		return;
	}
	if (type != 0x08 || join_.link != StaJoin::Link::Joined ||
	    !std::equal(join_.bssid, join_.bssid + 6, a2))
		return;
	const uint8_t *body = f.data() + 24;
	const size_t blen = f.size() - 24;
	// A data frame: the descriptor, two extra bytes, the LLC/SNAP header
	// as the gap, the payload from the protocol type on.
	const bool snap = blen >= 6 && std::equal(LLC, LLC + 6, body);
	const size_t gap = snap ? 6 : 0;
	// The descriptor and the two extra bytes, zero.
	std::vector<uint8_t> d(DESC + 2, 0);
	// The length covers the payload and the two extra bytes: a 106-byte body that starts with LLC
	// has a gap of 6 and a length of 102.
	put16(d, 6, (uint16_t)(blen - gap + 2));
	// A signal of -60 dBm is stored as 40, and anything under -100 as 0.
	d[9] = (uint8_t)std::clamp(signal_dbm + 100, 0, 255);
	d[10] = rate;
	std::copy(f.begin(), f.begin() + 24, d.begin() + 20);
	put16(d, 50, (uint16_t)gap);
	d.insert(d.end(), f.begin() + 24, f.end());
	receive_raw(d);
}

bool
AnFirmware::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 2)
		return false;
	uint16_t v = 0;
	switch (off) {
	// The busy bit comes from busy_, not from the value written, since a command's work is done
	// before its register write returns.
	case 0x00: v = (uint16_t)((cmd_ & ~BUSY) | (busy_ ? BUSY : 0)); break;
	case 0x02: case 0x04: case 0x06: v = param_[(off - 2) / 2]; break;
	case 0x08: v = status_; break;
	case 0x0A: case 0x0C: case 0x0E: v = resp_[(off - 0x0A) / 2]; break;
	case 0x10: v = linkstat_; break;
	case 0x18: v = bap_.sel; break;
	case 0x1C: v = bap_.off & ~BUSY; break;
	case 0x20: v = rxfid_; break;
	case 0x22: v = allocfid_; break;
	case 0x24: v = txfid_; break;
	case 0x28: v = sw0; break;
	case 0x30: v = evstat_; break;
	case 0x32: v = inten_; break;
	case 0x36: (void)bap_.read(&v); break;
	default: return false;
	}
	*val = v;
	return true;
}

bool
AnFirmware::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 2)
		return false;
	const uint16_t v = (uint16_t)val;
	switch (off) {
	case 0x00:
		cmd_ = v;
		command(v);
		break;
	case 0x02: case 0x04: case 0x06: param_[(off - 2) / 2] = v; break;
	case 0x18: bap_.sel = v; break;
	case 0x1C: bap_.off = v & 0x0FFF; bap_.seek(); break;
	case 0x28: sw0 = v; break;
	case 0x32: inten_ = v; break;
	case 0x34:
		acks.push_back(v);
		note("ack %04x", v);
		if (v & CLR_STUCK_BUSY)
			busy_ = false;
		// The bits are cleared first, since tx_done() and receive_raw() would queue the entry
		// again if its event still looked pending. One acknowledgement releases at most one of
		// each.
		evstat_ &= (uint16_t)~v;
		if ((v & (EV_TX | EV_TXEXC)) && !(evstat_ & (EV_TX | EV_TXEXC)) && !txq_.empty()) {
			const auto t = txq_.front();
			txq_.erase(txq_.begin());
			tx_done(t.first, t.second);
		}
		if ((v & EV_RX) && !rxq_.empty()) {
			std::vector<uint8_t> f = std::move(rxq_.front());
			rxq_.erase(rxq_.begin());
			receive_raw(f);
		}
		break;
	case 0x36: bap_.write(v); break;
	default: return false;
	}
	return true;
}

} // namespace sim
