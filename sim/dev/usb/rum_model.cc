// An RT2501USB adapter (RT2573 with an RT2528 radio) as its driver sees
// it: 32-bit registers moved in blocks by vendor requests, microcode
// memory at 0x0800 that takes any code and a request that starts it, a
// BBP and an RF word with busy bits, an EEPROM, a statistics block
// cleared by reading, and frames on two bulk pipes (a 24-byte descriptor
// before each frame both ways) carried on the board's air.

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

constexpr uint32_t kMps = 512;
constexpr size_t kRxQueue = 64;


uint8_t
signal_to_rate(uint8_t sig, bool ofdm)
{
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

// The RT2528's channel from RF registers 2 and 3 (2 GHz only): register
// 2 names a pair of channels, register 3 odd or even (or 14).
int
rf2528_channel(uint32_t r2, uint32_t r3)
{
	if (r2 == 0x001e8)
		return 14;
	if (r2 < 0x001e1 || r2 > 0x001e7)
		return 0;
	const int first = 2 * (int)(r2 - 0x001e1) + 1;
	switch (r3 & 0x3ff) {
	case 0x282: return first;
	case 0x287: return first + 1;
	default: return 0;
	}
}

class RumModel : public ScriptDev {
public:
	RumModel(Machine &m, Air &air) : m_(m), air_(air)
	{
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0x8f, 0x14, 0x73, 0x25,
		    0x01, 0x00, 1, 2, 0, 1};
		config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 150,
		    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0,
		    7, 5, 0x01, 2, 0x00, 0x02, 0};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Ralink");
		strings[2] = radio_string("802.11 bg WLAN");
		eeprom_.assign(0x100, 0xff);
		eeprom_[0] = 0x73;
		eeprom_[1] = 0x25;
		static const uint8_t mac[6] = {0x00, 0x0c, 0x43, 0x25, 0x73, 0x01};
		std::copy(mac, mac + 6, eeprom_.begin() + 0x04);
		// RF code 2 (RT2528), no radio switch, antenna diversity, two antennas.
		const uint16_t cfg = 2 << 11 | 2;
		eeprom_[0x20] = (uint8_t)cfg;
		eeprom_[0x21] = (uint8_t)(cfg >> 8);
		eeprom_[0x22] = 0;
		eeprom_[0x23] = 0;
		for (int i = 0; i < 14; i++)
			eeprom_[0x46 + i] = 24;
		eeprom_[0x5e] = 0;
		regs_[0x3000] = 0x2573a;
		bbp_[0] = 0x11;
		ep_ = air_.join();
		std::copy(mac, mac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;
	Handshake setup(int ep, const uint8_t req[8]) override;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:

	void write_reg(uint16_t reg, uint32_t v);
	uint32_t read_reg(uint16_t reg);
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &xfer);
	void send_next();

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	std::map<uint16_t, uint32_t> regs_;
	uint8_t bbp_[128] = {};
	uint32_t rf_[4] = {};
	int bbp_busy_ = 0;
	uint32_t sta_[6] = {};
	Bytes eeprom_;
	// A write-registers request waiting for its data stage.
	int wr_index_ = -1;
	uint16_t wr_len_ = 0;
	Bytes wr_data_;
	uint32_t ucode_bytes_ = 0;
	bool ucode_running_ = false;
	Bytes tx_acc_;
	std::deque<std::pair<Bytes, std::pair<uint8_t, unsigned>>> txq_;
	bool tx_busy_ = false;
	std::deque<Bytes> rxq_;
	bool zlp_ = false;
};

uint32_t
RumModel::read_reg(uint16_t reg)
{
	if (reg == 0x308c) {
		const uint32_t v = regs_[reg] & ~0x10000u;
		if (bbp_busy_ > 0) {
			bbp_busy_--;
			return v | 0x10000;
		}
		return v;
	}
	if (reg >= 0x30c0 && reg < 0x30c0 + 24) {
		const uint32_t v = sta_[(reg - 0x30c0) / 4];
		sta_[(reg - 0x30c0) / 4] = 0;
		return v;
	}
	return regs_[reg];
}

void
RumModel::write_reg(uint16_t reg, uint32_t v)
{
	if (reg >= 0x0800 && reg < 0x2000) {
		ucode_bytes_ = std::max<uint32_t>(ucode_bytes_, reg - 0x0800u + 4);
		return;
	}
	switch (reg) {
	case 0x3000:
		return;	// read-only
	case 0x3030:
		// Awake once asked to wake up.
		regs_[reg] = (v & 4) ? 8u : regs_[reg];
		return;
	case 0x308c:
		bbp_busy_ = 1;
		if (v & 0x8000)
			regs_[reg] = (v & 0x7f00) | bbp_[(v >> 8) & 0x7f];
		else {
			bbp_[(v >> 8) & 0x7f] = (uint8_t)v;
			regs_[reg] = v & 0xffff;
		}
		return;
	case 0x3090: {
		regs_[reg] = v & 0x7fffffff;
		if ((v & 0xfc000000u) != 0x94000000u)
			return;
		const int r = (int)(v & 3);
		rf_[r] = (v >> 2) & 0xfffff;
		if (r == 3) {
			const int n = rf2528_channel(rf_[2], rf_[3]);
			if (n != 0)
				ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
		}
		return;
	}
	case 0x3008:
		regs_[reg] = v;
		for (int i = 0; i < 4; i++)
			ep_->addr[i] = (uint8_t)(v >> (8 * i));
		return;
	case 0x300c:
		regs_[reg] = v;
		ep_->addr[4] = (uint8_t)v;
		ep_->addr[5] = (uint8_t)(v >> 8);
		return;
	case 0x3040:
		regs_[reg] = v;
		ep_->live = (v & 0x10000) == 0 && ucode_running_;
		return;
	default:
		regs_[reg] = v;
		return;
	}
}

Handshake
RumModel::setup(int ep, const uint8_t req[8])
{
	wr_index_ = -1;
	if (req[0] == 0x40 && req[1] == 6) {
		wr_index_ = req[4] | req[5] << 8;
		wr_len_ = (uint16_t)(req[6] | req[7] << 8);
		wr_data_.clear();
	}
	return ScriptDev::setup(ep, req);
}

bool
RumModel::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
	const uint16_t length = (uint16_t)(req[6] | req[7] << 8);
	if (type == 0x40 && r == 6)
		return true;	// the data stage carries the values
	if (type == 0x40 && r == 1 && value == 8) {
		ucode_running_ = true;
		return true;
	}
	if (type == 0xc0 && r == 7) {
		answer->clear();
		for (uint16_t o = 0; o + 3 < length; o += 4) {
			const uint32_t v = read_reg((uint16_t)(index + o));
			for (int i = 0; i < 4; i++)
				answer->push_back((uint8_t)(v >> (8 * i)));
		}
		return true;
	}
	if (type == 0xc0 && r == 9) {
		answer->clear();
		for (uint16_t o = 0; o < length; o++)
			answer->push_back(index + o < eeprom_.size() ? eeprom_[index + o] : 0xff);
		return true;
	}
	return ScriptDev::standard(req, answer);
}

void
RumModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!ep_->live || frame.size() < 10 || rxq_.size() >= kRxQueue)
		return;
	const uint32_t filter = regs_[0x3040];
	const uint8_t *a1 = frame.data() + 4;
	const bool group = (a1[0] & 1) != 0;
	if ((filter & 0x100000) && !group && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	bool ofdm;
	const uint8_t rb = rate_to_rx_byte(info.rate, &ofdm);
	// The length counts the FCS that ends the frame.
	const uint32_t flags = (uint32_t)(frame.size() + 4) << 16 | (ofdm ? 0x80u : 0u);
	const int rssi = std::clamp(info.signal_dbm + 95, 0, 100);
	Bytes x = {(uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)(flags >> 16),
	    (uint8_t)(flags >> 24), rb, (uint8_t)rssi};
	x.resize(24, 0);
	x.insert(x.end(), frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	rxq_.push_back(std::move(x));
}

Handshake
RumModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (zlp_) {
		zlp_ = false;
		return Handshake::Ack;
	}
	if (rxq_.empty())
		return Handshake::Nak;
	Bytes &f = rxq_.front();
	const uint32_t n = std::min<uint32_t>(max, (uint32_t)f.size());
	std::copy(f.begin(), f.begin() + n, buf);
	f.erase(f.begin(), f.begin() + n);
	*len = n;
	if (f.empty()) {
		rxq_.pop_front();
		zlp_ = n == max;
	}
	return Handshake::Ack;
}

Handshake
RumModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0) {
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (h == Handshake::Ack && wr_index_ >= 0) {
			wr_data_.insert(wr_data_.end(), buf, buf + len);
			if (wr_data_.size() >= wr_len_) {
				for (size_t o = 0; o + 3 < wr_data_.size(); o += 4)
					write_reg((uint16_t)(wr_index_ + o),
					    (uint32_t)(wr_data_[o] | wr_data_[o + 1] << 8 |
					    wr_data_[o + 2] << 16) | (uint32_t)wr_data_[o + 3] << 24);
				wr_index_ = -1;
			}
		}
		return h;
	}
	if (ep != 1)
		return ScriptDev::out(ep, buf, len);
	tx_acc_.insert(tx_acc_.end(), buf, buf + len);
	if (len == kMps)
		return Handshake::Ack;
	Bytes x;
	x.swap(tx_acc_);
	take_tx(x);
	return Handshake::Ack;
}

void
RumModel::take_tx(const Bytes &x)
{
	if (x.size() < 24)
		return;
	const uint32_t flags = (uint32_t)(x[0] | x[1] << 8 | x[2] << 16 | (uint32_t)x[3] << 24);
	const uint32_t flen = (flags >> 16) & 0xfff;
	if (!(flags & 0x0002) || flen < 10 || 24 + flen > x.size())
		return;
	const uint8_t rate = signal_to_rate(x[8], (flags & 0x0020) != 0);
	if (rate == 0)
		return;
	const unsigned retries = (flags & 0x0008) ? 7 : 0;
	txq_.push_back({Bytes(x.begin() + 24, x.begin() + 24 + flen), {rate, retries}});
	if (!tx_busy_)
		send_next();
}

void
RumModel::send_next()
{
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
			sta_[5] += 0x10000;
		else if (r.retries == 0)
			sta_[4] += 1;
		else if (r.retries == 1)
			sta_[4] += 0x10000;
		else
			sta_[5] += 1;
		send_next();
	});
}

} // namespace

std::unique_ptr<Function>
make_rum_function(Machine &m)
{
	return std::make_unique<RumModel>(m, wlan::board_air(m));
}

} // namespace sim::usb
