// A ZD1211B adapter (with an AL2230 radio) as its driver sees it: 16-bit
// registers behind commands on an interrupt-out pipe, read replies and
// notifications on an interrupt-in pipe, firmware uploaded by vendor
// requests (any code is taken), radio words sent bit by bit, and frames
// on two bulk pipes: an 11-byte descriptor before each sent frame; the
// PLCP header, CRC and a status after each received one, several
// received frames sharing one transfer when they wait together. The
// maker's PHY and radio set-up values are taken as they come.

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
constexpr size_t kRxBuf = 2061;	// what the driver's receive transfer holds
constexpr uint16_t kFwBase = 0xee80;


// The PLCP signal codes both ways (rates in 500 kb/s units).
uint8_t
signal_rate(uint8_t sig, bool ofdm)
{
	static const uint8_t cck[4] = {2, 4, 11, 22};
	if (!ofdm)
		return (sig & 0xf) < 4 ? cck[sig & 3] : 0;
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
rate_signal(uint8_t rate)
{
	switch (rate) {
	case 2: return 0x0;
	case 4: return 0x1;
	case 11: return 0x2;
	case 22: return 0x3;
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

class ZydModel : public ScriptDev {
public:
	ZydModel(Machine &m, Air &air) : m_(m), air_(air) {}

	// Builds the descriptors and the EEPROM once the options are set.
	void configure()
	{
		const uint16_t product = zd1211b ? 0x1215 : 0x1211;
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0xce, 0x0a,
		    (uint8_t)product, (uint8_t)(product >> 8), (uint8_t)release,
		    (uint8_t)(release >> 8), 1, 2, 0, 1};
		config_desc = {9, 2, 46, 0, 1, 1, 0, 0x80, 250,
		    9, 4, 0, 0, 4, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x01, 2, 0x00, 0x02, 0,
		    7, 5, 0x82, 2, 0x00, 0x02, 0,
		    7, 5, 0x83, 3, 0x40, 0x00, 1,
		    7, 5, 0x04, 3, 0x40, 0x00, 1};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("ZyDAS");
		strings[2] = radio_string("USB2.0 WLAN");
		static const uint8_t mac[6] = {0x00, 0x02, 0x72, 0x12, 0x15, 0x01};
		// 32-bit EEPROM words: low half at the address, high half after it.
		set32(0xf81b, (uint32_t)(mac[0] | mac[1] << 8 | mac[2] << 16) | (uint32_t)mac[3] << 24);
		set32(0xf81d, (uint32_t)(mac[4] | mac[5] << 8));
		set32(0xf819, rf_type | 0x2u << 16);	// the radio type, PA 2
		for (uint16_t i = 0; i < 7; i++)
			for (uint16_t base : {0xf81f, 0xf827, 0xf83f, 0xf84f, 0xf85f})
				regs_[(uint16_t)(base + i)] = (uint16_t)(0x3030 + i * 0x0101);
		regs_[0xee1d] = kFwBase;
		regs_[kFwBase] = 0x4810;	// the firmware's revision
		ep_ = air_.join();
		std::copy(mac, mac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;
	Handshake setup(int ep, const uint8_t req[8]) override;

	bool zd1211b = true;
	uint16_t release = 0x4810;
	uint32_t rf_type = 4;	// AL2230
	// Faults for tests, each once and counted from 1: the Nth bulk-in or
	// bulk-out transfer halts its endpoint; the Nth received transfer
	// states a 4000-byte frame in a shared transfer's tail.
	unsigned rx_stall_at = 0, tx_stall_at = 0, rx_long_at = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:

	static uint16_t hi(uint16_t reg) { return (uint16_t)(reg >= 0x9000 && reg <= 0x9fff ? reg + 2 : reg + 1); }
	void set32(uint16_t reg, uint32_t v)
	{
		regs_[reg] = (uint16_t)v;
		regs_[hi(reg)] = (uint16_t)(v >> 16);
	}
	uint32_t get32(uint16_t reg) { return (uint32_t)regs_[hi(reg)] << 16 | regs_[reg]; }

	void command(const Bytes &c);
	void write_reg(uint16_t reg, uint16_t v);
	void rf_word(uint32_t v);
	void update_live();
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &xfer);
	void send_next();
	void notify(Bytes n) { notes_.push_back(std::move(n)); }

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_ = nullptr;
	std::map<uint16_t, uint16_t> regs_;
	int fw_addr_ = -1;	// an upload request waiting for its data stage
	uint32_t fw_bytes_ = 0;
	bool fw_loaded_ = false;
	std::deque<Bytes> notes_;	// interrupt-in transfers
	Bytes iout_acc_;
	Bytes tx_acc_;
	std::deque<std::pair<Bytes, std::pair<uint8_t, unsigned>>> txq_;
	bool tx_busy_ = false;
	std::deque<Bytes> rxq_;	// received frames, each with PLCP, CRC and status
	Bytes rx_cur_;		// the transfer being read
	bool rx_started_ = false, zlp_ = false;
	bool in_halted_ = false, out_halted_ = false;
	unsigned rx_xfers_ = 0, tx_xfers_ = 0;
	bool report_sent_ = false;
};

void
ZydModel::update_live()
{
	const uint32_t filter = get32(0x968c);
	ep_->live = fw_loaded_ && filter != 0;
}

void
ZydModel::write_reg(uint16_t reg, uint16_t v)
{
	regs_[reg] = v;
	switch (reg) {
	case 0x9610: case 0x9612: case 0x9614: {
		const uint32_t lo = get32(0x9610), hi2 = get32(0x9614);
		for (int i = 0; i < 4; i++)
			ep_->addr[i] = (uint8_t)(lo >> (8 * i));
		ep_->addr[4] = (uint8_t)hi2;
		ep_->addr[5] = (uint8_t)(hi2 >> 8);
		break;
	}
	case 0x968c: case 0x968e:
		update_live();
		break;
	case 0x9510: case 0x9512:
		// Interrupts on: the chip reports once, a reply that answers
		// no request.
		if (get32(0x9510) != 0 && !report_sent_) {
			report_sent_ = true;
			notify({0x01, 0x90, 0x10, 0x95, 0x00, 0x00, 0x12, 0x95, 0x4f, 0x00, 0, 0});
		}
		break;
	default:
		break;
	}
}

// The AL2230's channel word: 0x03f790 for channel 1, one more per channel.
void
ZydModel::rf_word(uint32_t v)
{
	if (rf_type == 4 && v >= 0x03f790 && v <= 0x03f79d) {
		const int n = (int)(v - 0x03f790) + 1;
		ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
	}
}

void
ZydModel::command(const Bytes &c)
{
	if (c.size() < 2)
		return;
	const uint16_t code = (uint16_t)(c[0] | c[1] << 8);
	auto w = [&](size_t i) { return (uint16_t)(c[i] | c[i + 1] << 8); };
	switch (code) {
	case 0x0021:
		for (size_t o = 2; o + 3 < c.size(); o += 4)
			write_reg(w(o), w(o + 2));
		return;
	case 0x0022: {
		Bytes r = {0x01, 0x90};
		for (size_t o = 2; o + 1 < c.size(); o += 2) {
			const uint16_t reg = w(o), v = regs_[reg];
			r.insert(r.end(), {(uint8_t)reg, (uint8_t)(reg >> 8), (uint8_t)v, (uint8_t)(v >> 8)});
		}
		// Two bytes the chip adds after the pairs.
		r.insert(r.end(), {0, 0});
		notify(std::move(r));
		return;
	}
	case 0x0023: {
		if (c.size() < 6 || w(2) != 2)
			return;
		const int width = w(4);
		if (width < 1 || width > 32 || c.size() < (size_t)(6 + 2 * width))
			return;
		uint32_t v = 0;
		for (int i = 0; i < width; i++)
			v = v << 1 | ((w((size_t)(6 + 2 * i)) & 0x8) ? 1u : 0u);
		rf_word(v);
		return;
	}
	default:
		return;
	}
}

Handshake
ZydModel::setup(int ep, const uint8_t req[8])
{
	fw_addr_ = -1;
	if (req[0] == 0x40 && req[1] == 0x30)
		fw_addr_ = req[2] | req[3] << 8;
	return ScriptDev::setup(ep, req);
}

bool
ZydModel::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
	if (type == 0x02 && r == 1 && value == 0) {
		if ((index & 0xff) == 0x82)
			in_halted_ = false;
		if ((index & 0xff) == 0x01)
			out_halted_ = false;
	}
	if (type == 0x40 && r == 0x30)
		return true;	// the data stage carries the code
	if (type == 0xc0 && r == 0x31) {
		// Any code runs; an empty upload leaves nothing to run.
		fw_loaded_ = fw_bytes_ > 0;
		*answer = {(uint8_t)(fw_loaded_ ? 0x01 : 0x80)};
		update_live();
		return true;
	}
	return ScriptDev::standard(req, answer);
}

void
ZydModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!ep_->live || frame.size() < 10 || rxq_.size() >= kRxQueue)
		return;
	const uint8_t *a1 = frame.data() + 4;
	const bool group = (a1[0] & 1) != 0;
	if (get32(0x968c) != 0xffffffffu && !group && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	const uint8_t sig = rate_signal(info.rate);
	Bytes x = {sig, 0, 0, 0, 0};
	x.insert(x.end(), frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	const int rssi = std::clamp(info.signal_dbm + 100, 0, 100);
	x.insert(x.end(), {(uint8_t)rssi, 0, 0, 0, 0});
	rxq_.push_back(std::move(x));
}

Handshake
ZydModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	if (ep == 3) {
		if (notes_.empty())
			return Handshake::Nak;
		Bytes n = std::move(notes_.front());
		notes_.pop_front();
		const uint32_t k = std::min<uint32_t>(max, (uint32_t)n.size());
		std::copy(n.begin(), n.begin() + k, buf);
		*len = k;
		return Handshake::Ack;
	}
	if (ep != 2)
		return ScriptDev::in(ep, buf, max, len);
	if (in_halted_)
		return Handshake::Stall;
	if (zlp_) {
		zlp_ = false;
		return Handshake::Ack;
	}
	if (!rx_started_) {
		if (rxq_.empty())
			return Handshake::Nak;
		if (++rx_xfers_ == rx_stall_at) {
			in_halted_ = true;
			return Handshake::Stall;
		}
		rx_started_ = true;
		rx_cur_.clear();
		// Frames waiting together share one transfer: each padded to 4
		// bytes, their lengths in a tail.
		std::vector<uint16_t> lens;
		size_t total = 0;
		while (!rxq_.empty() && lens.size() < 3) {
			const size_t l = rxq_.front().size();
			if (!lens.empty() && ((total + 3) & ~size_t(3)) + l + 8 > kRxBuf)
				break;
			total = (total + 3) & ~size_t(3);
			rx_cur_.resize(total);
			rx_cur_.insert(rx_cur_.end(), rxq_.front().begin(), rxq_.front().end());
			total += l;
			lens.push_back((uint16_t)l);
			rxq_.pop_front();
		}
		const bool longer = rx_xfers_ == rx_long_at;
		if (lens.size() > 1 || longer) {
			if (longer)
				lens[0] = 4000;
			lens.resize(3, 0);
			for (uint16_t l : lens)
				rx_cur_.insert(rx_cur_.end(), {(uint8_t)l, (uint8_t)(l >> 8)});
			rx_cur_.insert(rx_cur_.end(), {0x7e, 0x69});
		}
	}
	const uint32_t n = std::min<uint32_t>(max, (uint32_t)rx_cur_.size());
	std::copy(rx_cur_.begin(), rx_cur_.begin() + n, buf);
	rx_cur_.erase(rx_cur_.begin(), rx_cur_.begin() + n);
	*len = n;
	if (rx_cur_.empty()) {
		rx_started_ = false;
		zlp_ = n == max;
	}
	return Handshake::Ack;
}

Handshake
ZydModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0) {
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (h == Handshake::Ack && fw_addr_ >= 0)
			fw_bytes_ += len;
		return h;
	}
	if (ep == 4) {
		iout_acc_.insert(iout_acc_.end(), buf, buf + len);
		if (len == 64)
			return Handshake::Ack;
		Bytes c;
		c.swap(iout_acc_);
		command(c);
		return Handshake::Ack;
	}
	if (ep != 1)
		return ScriptDev::out(ep, buf, len);
	if (out_halted_)
		return Handshake::Stall;
	if (tx_acc_.empty() && ++tx_xfers_ == tx_stall_at) {
		out_halted_ = true;
		return Handshake::Stall;
	}
	tx_acc_.insert(tx_acc_.end(), buf, buf + len);
	if (len == kMps)
		return Handshake::Ack;
	Bytes x;
	x.swap(tx_acc_);
	take_tx(x);
	return Handshake::Ack;
}

void
ZydModel::take_tx(const Bytes &x)
{
	if (x.size() < 11)
		return;
	const uint16_t total = (uint16_t)(x[1] | x[2] << 8);
	if (total < 14 || 11u + total - 4u > x.size())
		return;
	const uint8_t rate = signal_rate(x[0], (x[0] & 0x10) != 0);
	if (rate == 0)
		return;
	const bool group = (x[3] & 0x02) != 0;
	txq_.push_back({Bytes(x.begin() + 11, x.begin() + 11 + (total - 4)),
	    {rate, group ? 0u : 7u}});
	if (!tx_busy_)
		send_next();
}

void
ZydModel::send_next()
{
	if (txq_.empty() || !ep_->live || ep_->freq == 0) {
		tx_busy_ = false;
		txq_.clear();
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	Bytes peer(f.first.begin() + 4, f.first.begin() + 10);
	const uint8_t rate = f.second.first;
	air_.transmit(ep_, std::move(f.first), rate, f.second.second,
	    [this, peer, rate](wlan::TxResult r) {
		// A unicast frame the peer never acknowledged: the retry report.
		if (!r.acked && !(peer[0] & 1)) {
			Bytes n = {0x01, 0xa0, rate, 0};
			n.insert(n.end(), peer.begin(), peer.end());
			const uint16_t count = (uint16_t)(r.retries | 0x100);
			n.insert(n.end(), {(uint8_t)count, (uint8_t)(count >> 8)});
			notify(std::move(n));
		}
		send_next();
	});
}

} // namespace

std::unique_ptr<Function>
make_zyd_function(const std::string &spec, Machine &m, std::string *err)
{
	auto d = std::make_unique<ZydModel>(m, wlan::board_air(m));
	// zyd[:zd1211][:release=N][:rf=N][:rxstall=N][:txstall=N][:rxlong=N]
	for (size_t at = spec.find(':'); at != std::string::npos;) {
		const size_t next = spec.find(':', at + 1);
		const std::string opt = spec.substr(at + 1, next == std::string::npos ? next : next - at - 1);
		at = next;
		if (opt == "zd1211") {
			d->zd1211b = false;
			continue;
		}
		const size_t eq = opt.find('=');
		char *end = nullptr;
		const unsigned long n = eq == std::string::npos ? 0 : strtoul(opt.c_str() + eq + 1, &end, 0);
		const std::string key = opt.substr(0, eq);
		if (eq == std::string::npos || *end != '\0' || (n == 0 && key != "rf")) {
			*err = "zyd takes zd1211, release=N, rf=N, rxstall=N, txstall=N and rxlong=N";
			return nullptr;
		}
		if (key == "release")
			d->release = (uint16_t)n;
		else if (key == "rf")
			d->rf_type = (uint32_t)n & 0xf;
		else if (key == "rxstall")
			d->rx_stall_at = (unsigned)n;
		else if (key == "txstall")
			d->tx_stall_at = (unsigned)n;
		else if (key == "rxlong")
			d->rx_long_at = (unsigned)n;
		else {
			*err = "unknown zyd option \"" + key + "\"";
			return nullptr;
		}
	}
	d->configure();
	return d;
}

} // namespace sim::usb
