// An RT2500USB adapter as its driver sees it: 16-bit registers behind
// vendor requests, a BBP and an RF word with busy bits, an EEPROM, a
// statistics block cleared by reading, and frames on two bulk pipes
// (a 20-byte descriptor before each sent frame, a 16-byte one after each
// received frame with its FCS) carried on the board's air.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include "sim/dev/usb/radio_common.h"
#include "sim/dev/usb/radio_models.h"
#include "sim/dev/usb/script_dev.h"
#include "sim/dev/wlan_air.h"

namespace sim::usb {

namespace {

using wlan::Air;
using wlan::RxInfo;

// Control requests reach write_reg() and read_reg(), which keep plain registers in regs_ and turn
// a few of them into effects on the air endpoint: its address, channel and whether it is live.
// Sent frames are gathered packet by packet in out(), parsed by take_tx() and sent one at a time
// by send_next(), whose callback counts the outcome in sta_. Received frames pass the filter in
// heard() and wait in rxq_ until in() hands them out in packets. The channel and register 0x0444
// have to be set before sending, since send_next() otherwise empties its queue.
constexpr uint32_t kMps = 512;
constexpr size_t kRxQueue = 64;


uint8_t
signal_to_rate(uint8_t sig, bool ofdm)
{
	// Without OFDM only the low two bits count, so there is always a rate. With OFDM an unlisted
	// code gives 0, on which take_tx() drops the frame. Rates are in units of 500 kb/s: code 0xb
	// gives 12, or 6 Mb/s.
	if (!ofdm) {
		static const uint8_t cck[4] = {2, 4, 11, 22};
		return cck[(sig & 3)];
	}
	switch (sig & 0xf) {
	case 0xb: return 12;
	case 0xf: return 18;
	case 0xa: return 24;
	case 0xe: return 36;
	case 0x9: return 48;
	case 0xd: return 72;
	case 0x8: return 96;
	case 0xc: return 108;
	default: return 0;
	}
}

uint8_t
rate_to_rx_byte(uint8_t rate, bool *ofdm)
{
	*ofdm = !(rate == 22 || rate < 12);
	// These rates are reported in units of 100 kb/s: 11 gives 55 for 5.5 Mb/s and 22 gives 110.
	// The OFDM codes below mirror signal_to_rate().
	if (!*ofdm)
		return (uint8_t)(rate * 5);
	switch (rate) {
	case 12: return 0xb;
	case 18: return 0xf;
	case 24: return 0xa;
	case 36: return 0xe;
	case 48: return 0x9;
	case 72: return 0xd;
	case 96: return 0x8;
	default: return 0xc;
	}
}

// The RT2525e's RF register 2 for channels 1-14.
int
rf2525e_channel(uint32_t r2)
{
	// 0x2044f gives channel 3, 0x20460 gives 4 and 0x20469 gives 13. The result 0 means no
	// channel, and write_reg() then leaves the frequency as it was.
	if (r2 >= 0x2044d && r2 <= 0x2044f)
		return (int)(r2 - 0x2044d) + 1;
	if (r2 >= 0x20460 && r2 <= 0x20469)
		return (int)(r2 - 0x20460) + 4;
	return r2 == 0x2046b ? 14 : 0;
}

class UralModel : public ScriptDev {
public:
	UralModel(Machine &m, Air &air) : m_(m), air_(air)
	{
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0x8f, 0x14, 0x70, 0x25,
		    0x01, 0x00, 1, 2, 0, 1};
		config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 150,
		    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0,
		    7, 5, 0x01, 2, 0x00, 0x02, 0};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Ralink");
		strings[2] = radio_string("802.11 bg WLAN");
		eeprom_.assign(0x60, 0);
		static const uint8_t mac[6] = {0x00, 0x0c, 0x43, 0x25, 0x70, 0x01};
		std::copy(mac, mac + 6, eeprom_.begin() + 0x04);
		// RF code 4 (RT2525e), LED mode 0, receive and transmit antenna
		// diversity (0), two antennas.
		const uint16_t cfg = 4 << 11 | 2;
		// The word is 0x2002, stored low byte first as 02 20.
		eeprom_[0x16] = (uint8_t)cfg;
		eeprom_[0x17] = (uint8_t)(cfg >> 8);
		for (int i = 0; i < 14; i++)
			eeprom_[0x3c + i] = 24;
		// Set directly, because write_reg() ignores writes to these two.
		regs_[0x0400] = 0x0004;
		regs_[0x0422] = 0x01e0;
		bbp_[0] = 0x11;
		ep_ = air_.join();
		std::copy(mac, mac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	// Faults, each once, counted from 1: the bulk IN or OUT endpoint
	// halts at the start of that transfer (until the driver clears it),
	// and that received frame's descriptor states 4000 bytes.
	unsigned rx_stall_at = 0, tx_stall_at = 0, rx_long_at = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:

	void write_reg(uint16_t reg, uint16_t v);
	uint16_t read_reg(uint16_t reg);
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &xfer);
	void send_next();
	bool listening() const { return ep_->live; }

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	std::map<uint16_t, uint16_t> regs_;
	uint8_t bbp_[128] = {};
	uint32_t rf_[4] = {};
	// How many more polls will find the unit busy; each write sets 1, so a driver sees busy once
	// and then ready.
	int bbp_busy_ = 0, rf_busy_ = 0;
	// Counters behind registers 0x04e0-0x04f4. Entries 6, 7 and 8 count frames acknowledged after
	// no, one or more retries, and 9 those never acknowledged.
	uint16_t sta_[11] = {};
	Bytes eeprom_;
	Bytes tx_acc_;
	// Each entry is a frame with its rate and its retry limit.
	std::deque<std::pair<Bytes, std::pair<uint8_t, unsigned>>> txq_;
	bool tx_busy_ = false;
	std::deque<Bytes> rxq_;
	bool zlp_ = false;
	bool in_halted_ = false, out_halted_ = false;
	unsigned rx_xfers_ = 0, tx_xfers_ = 0, rx_frames_ = 0;
	// Set once the transfer at the front of rxq_ has been counted, so that its later packets are
	// not counted again.
	bool in_started_ = false;
};

uint16_t
UralModel::read_reg(uint16_t reg)
{
	if (reg == 0x04d0) {
		const uint16_t busy = bbp_busy_ > 0 ? 1 : 0;
		if (bbp_busy_ > 0)
			bbp_busy_--;
		return busy;
	}
	if (reg == 0x04d4) {
		// Bit 15 is the busy flag and never comes from the stored value, even if the driver wrote
		// it set.
		const uint16_t v = (uint16_t)(regs_[reg] & 0x7fff);
		if (rf_busy_ > 0) {
			rf_busy_--;
			return v | 0x8000;
		}
		return v;
	}
	// 22 bytes, eleven 16-bit counters; the read itself clears the one it returns.
	if (reg >= 0x04e0 && reg < 0x04e0 + 22) {
		const uint16_t v = sta_[(reg - 0x04e0) / 2];
		sta_[(reg - 0x04e0) / 2] = 0;
		return v;
	}
	// A register never written reads as 0, since the map creates the entry.
	return regs_[reg];
}

void
UralModel::write_reg(uint16_t reg, uint16_t v)
{
	switch (reg) {
	case 0x0400:
	case 0x0422:
		return;	// read-only
	case 0x04ce:
		bbp_busy_ = 1;
		// Bit 15 asks for a read: the BBP value lands in the low byte of this same register for
		// the driver to fetch. Writing 0x8000 makes it read 0x0011, the value the constructor put
		// in bbp_[0].
		if (v & 0x8000) {
			regs_[reg] = (uint16_t)((v & 0x7f00) | bbp_[(v >> 8) & 0x7f]);
		} else {
			bbp_[(v >> 8) & 0x7f] = (uint8_t)v;
			regs_[reg] = v;
		}
		return;
	case 0x04d4: {
		// The low half must already be in 0x04d2, because the write of the high half is what sends
		// the word.
		const uint32_t word = (uint32_t)v << 16 | regs_[0x04d2];
		regs_[reg] = v;
		rf_busy_ = 1;
		// Other words are stored and show busy but do not reach the RF. In a matching one the low
		// two bits pick the register and the next 20 are its value: 0x1136 in 0x04d2 and then
		// 0x9408 here load register 2 with 0x2044d, which is channel 1 at 2412 MHz.
		if ((word & 0xfc000000u) != 0x94000000u)
			return;
		const int r = (int)(word & 3);
		rf_[r] = (word >> 2) & 0xfffff;
		if (r == 2) {
			const int n = rf2525e_channel(rf_[2]);
			if (n != 0)
				ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
		}
		return;
	}
	case 0x0404: case 0x0406: case 0x0408:
		regs_[reg] = v;
		// Each register holds two address bytes, the low one first, so 0x0406 sets bytes 2 and 3.
		ep_->addr[reg - 0x0404] = (uint8_t)v;
		ep_->addr[reg - 0x0404 + 1] = (uint8_t)(v >> 8);
		return;
	case 0x0444:
		regs_[reg] = v;
		// Bit 0 set turns the radio off. This stops sending as well as receiving, since
		// send_next() tests the same flag.
		ep_->live = (v & 1) == 0;
		return;
	default:
		regs_[reg] = v;
		return;
	}
}

bool
UralModel::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
	const uint16_t length = (uint16_t)(req[6] | req[7] << 8);
	// Clears the halt kept in this class, then goes on to the base class for the answer.
	if (type == 0x02 && r == 1 && value == 0) {
		if ((index & 0xff) == 0x81)
			in_halted_ = false;
		if ((index & 0xff) == 0x01)
			out_halted_ = false;
	}
	if (type == 0x40) {
		switch (r) {
		case 2: write_reg(index, value); return true;
		case 4: return true;	// test mode
		case 6: return true;	// key memory: taken, unused
		default: break;
		}
	}
	if (type == 0xc0) {
		switch (r) {
		case 3: {
			const uint16_t v = read_reg(index);
			*answer = {(uint8_t)v, (uint8_t)(v >> 8)};
			return true;
		}
		case 7:
			answer->clear();
			// Goes through read_reg() so that block reads have the same side effects: 22 bytes
			// from 0x04e0 fetch and clear every counter. An odd last byte is not answered.
			for (uint16_t o = 0; o + 1 < length; o += 2) {
				const uint16_t v = read_reg((uint16_t)(index + o));
				answer->push_back((uint8_t)v);
				answer->push_back((uint8_t)(v >> 8));
			}
			return true;
		case 9:
			answer->clear();
			// Bytes past the 0x60 held read as 0xff, so the answer always has the length asked
			// for.
			for (uint16_t o = 0; o < length; o++)
				answer->push_back(index + o < eeprom_.size() ? eeprom_[index + o] : 0xff);
			return true;
		default:
			break;
		}
	}
	return ScriptDev::standard(req, answer);
}

void
UralModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!listening() || frame.size() < 10 || rxq_.size() >= kRxQueue)
		return;
	const uint16_t filter = regs_[0x0444];
	const uint8_t *a1 = frame.data() + 4;
	const bool group = (a1[0] & 1) != 0;
	// With bit 4 clear, frames addressed to other stations are passed up too.
	if ((filter & 0x0010) && !group && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	Bytes x(frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	bool ofdm;
	const uint8_t rb = rate_to_rx_byte(info.rate, &ofdm);
	// Counts only frames that passed the filter and will be queued. As the count starts at 1, an
	// rx_long_at of 0 means no fault.
	const bool lie = ++rx_frames_ == rx_long_at;
	// A 100-byte frame at an OFDM rate gives 104 << 16 | 0x40 = 0x00680040.
	const uint32_t flags = (uint32_t)(lie ? 4000 : frame.size() + 4) << 16 | (ofdm ? 0x40u : 0u);
	// A signal of -60 dBm reads as 35.
	const int rssi = std::clamp(info.signal_dbm + 95, 0, 100);
	const uint8_t desc[16] = {(uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)(flags >> 16),
	    (uint8_t)(flags >> 24), rb, (uint8_t)rssi};
	x.insert(x.end(), desc, desc + 16);
	rxq_.push_back(std::move(x));
}

Handshake
UralModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (in_halted_)
		return Handshake::Stall;
	if (zlp_) {
		zlp_ = false;
		return Handshake::Ack;
	}
	if (rxq_.empty())
		return Handshake::Nak;
	if (!in_started_) {
		in_started_ = true;
		// The frame stays queued through the stall, and in_started_ stays set, so it goes out
		// uncounted once the halt is cleared.
		if (++rx_xfers_ == rx_stall_at) {
			in_halted_ = true;
			return Handshake::Stall;
		}
	}
	Bytes &f = rxq_.front();
	// With a max of 512, 600 bytes go as 512 and 88; 1024 go as 512, 512 and an empty packet.
	const uint32_t n = std::min<uint32_t>(max, (uint32_t)f.size());
	std::copy(f.begin(), f.begin() + n, buf);
	f.erase(f.begin(), f.begin() + n);
	*len = n;
	if (f.empty()) {
		rxq_.pop_front();
		in_started_ = false;
		// A transfer of whole packets ends with an empty one.
		zlp_ = n == max;
	}
	return Handshake::Ack;
}

Handshake
UralModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != 1)
		return ScriptDev::out(ep, buf, len);
	if (out_halted_)
		return Handshake::Stall;
	// Only the first packet of a transfer is counted. The stalled packet is not kept, and its
	// repeat gets the next number, so the fault strikes once.
	if (tx_acc_.empty() && ++tx_xfers_ == tx_stall_at) {
		out_halted_ = true;
		return Handshake::Stall;
	}
	tx_acc_.insert(tx_acc_.end(), buf, buf + len);
	// Only a shorter packet ends a transfer, so 1024 bytes need an empty one after them.
	if (len == kMps)
		return Handshake::Ack;
	Bytes x;
	// The swap leaves tx_acc_ empty, which is how the next packet is known to start a transfer.
	x.swap(tx_acc_);
	take_tx(x);
	return Handshake::Ack;
}

void
UralModel::take_tx(const Bytes &x)
{
	if (x.size() < 20)
		return;	// the single byte before a beacon
	const uint32_t flags = (uint32_t)(x[0] | x[1] << 8 | x[2] << 16 | (uint32_t)x[3] << 24);
	const uint32_t flen = (flags >> 16) & 0xfff;
	if (flen < 10 || 20 + flen > x.size())
		return;
	const uint8_t rate = signal_to_rate(x[8], (flags & 0x0800) != 0);
	if (rate == 0)
		return;
	// For flags 0x00640a70 the length is 100, bit 11 says OFDM, bit 9 allows retries and bits 4-7
	// give 7 of them.
	const unsigned retries = (flags & 0x0200) ? (flags >> 4) & 0xf : 0;
	txq_.push_back({Bytes(x.begin() + 20, x.begin() + 20 + flen), {rate, retries}});
	if (!tx_busy_)
		send_next();
}

void
UralModel::send_next()
{
	// Frames dropped here leave no trace in the counters, which record only what went on the air.
	if (txq_.empty() || !ep_->live || ep_->freq == 0) {
		tx_busy_ = false;
		txq_.clear();
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	air_.transmit(ep_, std::move(f.first), f.second.first, f.second.second,
	    [this](wlan::TxResult r) {
		if (!r.acked)
			sta_[9]++;
		else if (r.retries == 0)
			sta_[6]++;
		else if (r.retries == 1)
			sta_[7]++;
		else
			sta_[8]++;
		send_next();
	});
}

} // namespace

std::unique_ptr<Function>
make_radio_function(const std::string &spec, Machine &m, std::string *err)
{
	// A null result with err still empty means the name is not one of these radios; a bad option
	// leaves a message.
	err->clear();
	if (spec == "rum")
		return make_rum_function(m);
	if (spec == "otus" || spec.rfind("otus:", 0) == 0)
		return make_otus_function(spec, m, err);
	if (spec == "upgt" || spec.rfind("upgt:", 0) == 0)
		return make_upgt_function(spec, m, err);
	if (spec == "atu" || spec.rfind("atu:", 0) == 0)
		return make_atu_function(spec, m, err);
	if (spec == "urtwn" || spec.rfind("urtwn:", 0) == 0)
		return make_urtwn_function(spec, m, err);
	if (spec == "zyd" || spec.rfind("zyd:", 0) == 0)
		return make_zyd_function(spec, m, err);
	if (spec != "ural" && spec.rfind("ural:", 0) != 0)
		return nullptr;
	auto d = std::make_unique<UralModel>(m, wlan::board_air(m));
	// ural[:rxstall=N][:txstall=N][:rxlong=N]
	for (size_t at = spec.find(':'); at != std::string::npos;) {
		const size_t next = spec.find(':', at + 1);
		const std::string opt = spec.substr(at + 1, next == std::string::npos ? next : next - at - 1);
		const size_t eq = opt.find('=');
		char *end = nullptr;
		// Base 0 lets N be written in hex too, so 0x10 is 16.
		const unsigned long n = eq == std::string::npos ? 0 : strtoul(opt.c_str() + eq + 1, &end, 0);
		// Without an "=" end is still null, and n is then 0, so testing n first keeps it from
		// being read.
		if (n == 0 || *end != '\0') {
			*err = "ural takes rxstall=N, txstall=N and rxlong=N (N from 1)";
			return nullptr;
		}
		const std::string key = opt.substr(0, eq);
		if (key == "rxstall")
			d->rx_stall_at = (unsigned)n;
		else if (key == "txstall")
			d->tx_stall_at = (unsigned)n;
		else if (key == "rxlong")
			d->rx_long_at = (unsigned)n;
		else {
			*err = "unknown ural fault \"" + key + "\"";
			return nullptr;
		}
		at = next;
	}
	return d;
}

} // namespace sim::usb
