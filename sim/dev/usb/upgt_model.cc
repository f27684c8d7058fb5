// A PrismGT GW3887 adapter (Intersil's own PrismGT USB 2.0 WLAN) as its
// driver sees it: after an init string it takes a firmware in escaped blocks behind an "x2"
// header, checks both CRCs and answers "OK"; then it reads messages from
// the bulk-out pipe (MAC filter, channel, LED, statistics, EEPROM reads,
// frames placed in its memory pages), each checked by its checksum, and
// answers on the bulk-in pipe with EEPROM data, transmit-done reports
// and the frames it hears. Any code is taken as firmware.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>

#include "sim/dev/usb/radio_faults.h"
#include "sim/dev/usb/radio_common.h"
#include "sim/dev/usb/radio_models.h"
#include "sim/dev/usb/script_dev.h"
#include "sim/dev/wlan_air.h"

namespace sim::usb {

namespace {

using wlan::Air;
using wlan::RxInfo;

// Bytes from the bulk OUT pipe go through out() into take(), a state machine whose phase_ and acc_
// last from packet to packet, so packet boundaries mean nothing to it. Until an image passes its
// CRC the bytes belong to the loader; after that message() handles each complete message and
// changes the air endpoint, queues an answer or queues a frame. send_next() keeps one frame at a
// time on the air, and its completion starts the next. Answers and the frames from heard() share
// rxq_, which in() drains. The channel has to be set before the MAC filter, or the endpoint stays
// off the air.
constexpr uint32_t kMps = 512;
constexpr size_t kRxQueue = 64;


uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// The message checksum: words XORed in, the sum turned by 3 bits.
uint32_t
chksum(const uint8_t *p, size_t n)
{
	// A last group shorter than 4 bytes is filled up with zeros. A lone word of 0x20 gives 0x100 ^
	// 0x01 = 0x101.
	uint32_t c = 0;
	for (size_t i = 0; i < n; i += 4) {
		uint8_t w[4] = {};
		for (size_t k = 0; k < 4 && i + k < n; k++)
			w[k] = p[i + k];
		c ^= le32(w);
		c = (c << 3) ^ (c >> 5);
	}
	return c;
}

uint8_t
code_rate(uint8_t code)
{
	// The results are in units of 500 kb/s, so 0x0b gives 108, which is 54 Mb/s. An unlisted code
	// falls back to 2 (1 Mb/s) and the frame is still sent.
	switch (code) {
	case 0x10: return 2;
	case 0x11: return 4;
	case 0x12: return 11;
	case 0x13: return 22;
	case 0x01: return 12;
	case 0x04: return 18;
	case 0x06: return 24;
	case 0x07: return 36;
	case 0x08: return 48;
	case 0x09: return 72;
	case 0x0a: return 96;
	case 0x0b: return 108;
	default: return 2;
	}
}

uint8_t
rate_index(uint8_t rate)
{
	// heard() reports the position in this table, so its order is part of the receive header: rate
	// 11 gives 2 and rate 12 gives 4. A rate not listed reads as index 0.
	static const uint8_t g[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	for (uint8_t i = 0; i < 12; i++)
		if (g[i] == rate)
			return i;
	return 0;
}

class UpgtModel : public ScriptDev {
public:
	UpgtModel(Machine &m, Air &air, bool v1) : m_(m), air_(air)
	{
		// The two device versions differ in their USB ids alone.
		const uint16_t vendor = v1 ? 0x06b9 : 0x1260, product = v1 ? 0x0120 : 0xee22;
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, (uint8_t)vendor,
		    (uint8_t)(vendor >> 8), (uint8_t)product, (uint8_t)(product >> 8), 0x01, 0x00,
		    1, 2, 0, 1};
		// The total length of 32 is 9 + 9 + 7 + 7 and has to follow any change to the descriptors.
		// Both bulk endpoints, 0x02 OUT and 0x81 IN, state 512-byte packets.
		config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 250,
		    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x02, 2, 0x00, 0x02, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Intersil");
		strings[2] = radio_string("PrismGT USB 2.0 WLAN");
		build_eeprom();
		ep_ = air_.join();
		std::copy(kMac, kMac + 6, ep_->addr);
		// The callback holds this, so the model must stay in place for as long as the air can
		// deliver to ep_.
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	RadioFaults faults;	// the transfers counted are those of frames

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override
	{
		faults.clear(req, 0x81, 0x02);
		return ScriptDev::standard(req, answer);
	}

private:
	static constexpr uint8_t kMac[6] = {0x00, 0x30, 0xbd, 0x70, 0x50, 0x01};
	// The stages run in this order. A bad header or tail goes back to Init, and nothing leaves
	// Run.
	enum class Phase { Init, Start, Header, Loading, Tail, Run };


	void build_eeprom();
	void option(size_t *at, uint16_t type, const Bytes &data);
	void take(const uint8_t *b, size_t n);
	void message(const Bytes &x);
	void reply(Bytes r) { rxq_.q.push_back(std::move(r)); }
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void send_next();

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	Bytes eeprom_;
	Phase phase_ = Phase::Init;
	Bytes acc_;		// bytes of the current stage
	// Counts the bytes of the image after unescaping.
	uint32_t fw_len_ = 0;
	Bytes image_;
	// Kept between packets, since an escape byte may end one packet and its partner begin the
	// next.
	bool escape_ = false;
	// Each entry is a frame with its rate and the request id that its transmit-done report carries
	// back.
	std::deque<std::pair<Bytes, std::pair<uint8_t, uint32_t>>> txq_;
	bool tx_busy_ = false;
	RadioInQueue rxq_;
};

void
UpgtModel::option(size_t *at, uint16_t type, const Bytes &data)
{
	// The length counts 16-bit words, the type included and the data rounded up. The 6-byte
	// address gives 1 + 3 = 4 words and moves the position from 16 to 26; an empty option gives 1
	// word and moves it by 4. A padding byte keeps the zero that build_eeprom() filled in.
	const uint16_t words = (uint16_t)(1 + (data.size() + 1) / 2);
	eeprom_[*at] = (uint8_t)words;
	eeprom_[*at + 1] = (uint8_t)(words >> 8);
	eeprom_[*at + 2] = (uint8_t)type;
	eeprom_[*at + 3] = (uint8_t)(type >> 8);
	std::copy(data.begin(), data.end(), eeprom_.begin() + (long)*at + 4);
	*at += 4 + (size_t)(words - 1) * 2;
}

// A preamble of 4 bytes, then the address, hwrx and the three frequency
// tables for channels 1-14 (the calibration values are patterns).
void
UpgtModel::build_eeprom()
{
	eeprom_.assign(8192, 0);
	eeprom_[6] = 4;
	size_t at = 16;
	option(&at, 0x0101, Bytes(kMac, kMac + 6));
	option(&at, 0x1001, {0, 0, 0, 0, 0x88 + 0x10, 0});
	auto freq = [](int c) { return (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c); };
	Bytes t3 = {0, 14};
	for (int c = 1; c <= 14; c++) {
		t3.insert(t3.end(), {(uint8_t)freq(c), (uint8_t)(freq(c) >> 8)});
		for (int k = 0; k < 6; k++)
			t3.push_back((uint8_t)(c * 16 + k));
	}
	option(&at, 0x1903, t3);
	Bytes t4 = {0, 14, 7, 0};
	for (int c = 1; c <= 14; c++) {
		t4.insert(t4.end(), {(uint8_t)freq(c), (uint8_t)(freq(c) >> 8)});
		for (int k = 0; k < 50; k++)
			t4.push_back((uint8_t)(c + k));
	}
	option(&at, 0x1904, t4);
	Bytes t6;
	for (int c = 1; c <= 14; c++) {
		t6.insert(t6.end(), {(uint8_t)freq(c), (uint8_t)(freq(c) >> 8)});
		for (int k = 0; k < 8; k++)
			t6.push_back((uint8_t)(0x40 + c + k));
	}
	option(&at, 0x1906, t6);
	// With the present tables the list ends at byte 1038; a table that grows has to stay within
	// the 8192.
	option(&at, 0x0000, {});
}

// The bulk-out pipe as a stream: the loader's stages, then messages
// whose lengths their headers give.
void
UpgtModel::take(const uint8_t *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const uint8_t c = b[i];
		switch (phase_) {
		case Phase::Init:
			acc_.push_back(c);
			// Bytes are compared in groups of four counted from the start of the stage, and a
			// group that differs is dropped whole.
			if (acc_.size() == 4) {
				if (acc_ == Bytes{0x7e, 0x7e, 0x7e, 0x7e})
					phase_ = Phase::Start;
				acc_.clear();
			}
			break;
		case Phase::Start:
			acc_.push_back(c);
			if (acc_.size() == 2) {
				if (acc_ == Bytes{0x3c, 0x0d})
					phase_ = Phase::Header;
				acc_.clear();
			}
			break;
		case Phase::Header:
			acc_.push_back(c);
			if (acc_.size() == 16) {
				// The CRC word covers bytes 4-11, the fixed word and the length. A zero length is
				// refused as well, and after a refusal the driver has to begin again with the init
				// string.
				const bool ok = std::equal(acc_.begin(), acc_.begin() + 4, "x2  ") &&
				    le32(&acc_[4]) == 0x00020000 &&
				    le32(&acc_[12]) == ~ether_fcs(&acc_[4], 8);
				fw_len_ = le32(&acc_[8]);
				image_.clear();
				escape_ = false;
				phase_ = ok && fw_len_ > 0 ? Phase::Loading : Phase::Init;
				acc_.clear();
			}
			break;
		case Phase::Loading:
			if (escape_) {
				// 7d 5d stands for 7d, and 7d 5e for 7e. A stated length of 3 is thus met by the
				// four bytes 41 7d 5e 42.
				image_.push_back(c == 0x5d ? 0x7d : c == 0x5e ? 0x7e : c);
				escape_ = false;
			} else if (c == 0x7d) {
				escape_ = true;
			} else {
				image_.push_back(c);
			}
			if (image_.size() == fw_len_)
				phase_ = Phase::Tail;
			break;
		case Phase::Tail:
			acc_.push_back(c);
			if (acc_.size() == 6) {
				// The CRC is taken over the unescaped image, while the six tail bytes are read as
				// they come.
				const bool ok = le32(&acc_[0]) == ~ether_fcs(image_.data(), image_.size()) &&
				    acc_[4] == 'g' && acc_[5] == '\r';
				reply(ok ? Bytes{'O', 'K'} : Bytes{'E', 'R', 'R'});
				phase_ = ok ? Phase::Run : Phase::Init;
				acc_.clear();
			}
			break;
		case Phase::Run:
			acc_.push_back(c);
			// The length sits in bytes 10-11, so the total is known only from 12 bytes on. A frame
			// message is padded to a multiple of 4: l = 100 gives 166, rounded up to 168. No total
			// is below 20, so counting up byte by byte cannot miss the equality below.
			if (acc_.size() >= 12) {
				const uint16_t l = le16(&acc_[10]);
				const size_t total = acc_[9] == 0x40 ? ((66u + l + 3) & ~3u) : 20u + l;
				if (acc_.size() == total) {
					message(acc_);
					acc_.clear();
				}
			}
			break;
		}
	}
}

void
UpgtModel::message(const Bytes &x)
{
	// The sum covers everything from byte 8 on, padding included. A message that fails it is
	// dropped without an answer.
	if (x.size() < 20 || le32(&x[4]) != chksum(x.data() + 8, x.size() - 8))
		return;
	const uint8_t type = x[9];
	const uint32_t reqid = le32(&x[12]);
	if (type == 0x40) {
		const uint16_t l = le16(&x[10]);
		if (66u + l > x.size() || l < 10)
			return;
		txq_.push_back({Bytes(x.begin() + 66, x.begin() + 66 + l), {code_rate(x[20]), reqid}});
		// If a frame is in flight, its completion picks this one up.
		if (!tx_busy_)
			send_next();
		return;
	}
	switch (le16(&x[16])) {
	case 0x00: {	// MAC filter
		const uint16_t f = le16(&x[20]);
		// 0x20 takes the station off the air. Other values bring the address in bytes 22-27 and
		// put it on the air if a channel is already known.
		if (f == 0x20) {
			ep_->live = false;
		} else if (x.size() >= 28) {
			std::copy(x.begin() + 22, x.begin() + 28, ep_->addr);
			ep_->live = ep_->freq != 0;
		}
		break;
	}
	case 0x01:	// channel: table 6's entry starts with the frequency
		if (x.size() >= 46)
			ep_->freq = le16(&x[44]);
		break;
	case 0x0c: {	// EEPROM read
		if (x.size() < 24)
			break;
		const uint16_t off = le16(&x[20]);
		uint16_t n = le16(&x[22]);
		if (off >= eeprom_.size())
			n = 0;
		// Cuts the read at the end of the EEPROM: 32 bytes asked at offset 8176 give 16, and the
		// length field then says 20.
		n = (uint16_t)std::min<size_t>(n, eeprom_.size() - std::min<size_t>(off, eeprom_.size()));
		Bytes r = {0, 0, 0, 0, 0, 0x80, (uint8_t)(n + 4), (uint8_t)((n + 4) >> 8),
		    (uint8_t)reqid, (uint8_t)(reqid >> 8), (uint8_t)(reqid >> 16), (uint8_t)(reqid >> 24),
		    0x0c, 0, 0, 0, (uint8_t)off, (uint8_t)(off >> 8), (uint8_t)n, (uint8_t)(n >> 8)};
		r.insert(r.end(), eeprom_.begin() + off, eeprom_.begin() + off + n);
		reply(std::move(r));
		break;
	}
	default:	// LED, statistics
		break;
	}
}

void
UpgtModel::send_next()
{
	if (txq_.empty()) {
		tx_busy_ = false;
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	const uint32_t reqid = f.second.second;
	// The result is ignored, so a frame that was never acknowledged is reported like one that was.
	auto done = [this, reqid](wlan::TxResult) {
		reply({0, 0, 0, 0, 0, 0x80, 4, 0, (uint8_t)reqid, (uint8_t)(reqid >> 8),
		    (uint8_t)(reqid >> 16), (uint8_t)(reqid >> 24), 0x08, 0, 0, 0});
		send_next();
	};
	// A frame that cannot go out is still reported, so the driver gets its request id back.
	if (!ep_->live || ep_->freq == 0) {
		done(wlan::TxResult{});
		return;
	}
	// Read before the move below takes the frame away. Group frames are not acknowledged, so they
	// get no retries.
	const unsigned retries = (f.first[4] & 1) ? 0 : 7;
	air_.transmit(ep_, std::move(f.first), f.second.first, retries, done);
}

void
UpgtModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	// The cap applies to heard frames alone; reply() has none, so answers are not dropped on a
	// busy air.
	if (!ep_->live || frame.size() < 10 || rxq_.q.size() >= kRxQueue)
		return;
	const uint8_t *a1 = frame.data() + 4;
	if (!(a1[0] & 1) && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	// The fault changes the stated length only; the bytes that follow stay those of the real frame
	// and its FCS.
	const uint16_t l = faults.long_frame() ? 4000 : (uint16_t)(frame.size() + 4);
	Bytes x(24, 0);
	x[6] = (uint8_t)l;
	x[7] = (uint8_t)(l >> 8);
	x[11] = rate_index(info.rate);
	// A signal of -60 dBm reads as 40.
	x[12] = (uint8_t)std::clamp(info.signal_dbm + 100, 0, 100);
	x.insert(x.end(), frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	reply(std::move(x));
}

Handshake
UpgtModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (faults.in_halted ||
	    (phase_ == Phase::Run && rxq_.at_start() && faults.stall_rx()))
		return Handshake::Stall;
	return rxq_.take(buf, max, len);
}

Handshake
UpgtModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != 2)
		return ScriptDev::out(ep, buf, len);
	if (faults.out_halted)
		return Handshake::Stall;
	// A frame message starting: the transfer the fault counts.
	if (phase_ == Phase::Run && acc_.empty() && len >= 10 && buf[9] == 0x40 &&
	    faults.stall_tx())
		return Handshake::Stall;
	// One packet may end a message and start another; take() sorts that out.
	take(buf, len);
	return Handshake::Ack;
}

} // namespace

std::unique_ptr<Function>
make_upgt_function(const std::string &spec, Machine &m, std::string *err)
{
	// upgt[:v1] (a version 1 device, which the driver does not take)
	// [:rxstall=N][:txstall=N][:rxlong=N]
	auto d = std::make_unique<UpgtModel>(m, wlan::board_air(m), spec == "upgt:v1");
	// The v1 option is accepted only as the whole spec, so it cannot be combined with faults.
	if (!radio_options(spec, err, [&](const std::string &o) {
		return o == "v1" ? spec == "upgt:v1" : d->faults.option(o);
	}))
		return nullptr;
	return d;
}

} // namespace sim::usb
