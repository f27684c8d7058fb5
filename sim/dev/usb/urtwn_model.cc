// An RTL8188CUS adapter as its driver sees it: a 16-bit register space
// behind vendor request 5, an efuse read through register 0x0030, the Tx
// page list, a microcontroller that takes any firmware through the
// download window at 0x1000 and reports its checksum and readiness, RF
// registers behind the baseband's serial interface, and frames on bulk
// pipes: a 32- or 40-byte descriptor before each sent frame (its checksum
// checked), and received frames behind 24-byte descriptors and a PHY
// status, several to a transfer at 128-byte steps. The maker's baseband,
// gain and RF values are taken as they come.

#include <algorithm>
#include <array>
#include <cstdio>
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
constexpr size_t kRxXfer = 16384;

const uint8_t kRates[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};

class UrtwnModel : public ScriptDev {
public:
	UrtwnModel(Machine &m, Air &air) : m_(m), air_(air) {}

	void configure()
	{
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0xda, 0x0b, 0x76, 0x81,
		    0x00, 0x02, 1, 2, 3, 1};
		config_desc = {9, 2, 0, 0, 1, 1, 0, 0x80, 250,
		    9, 4, 0, 0, (uint8_t)(1 + tx_pipes), 0xff, 0xff, 0xff, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0};
		static const uint8_t outs[3] = {0x02, 0x03, 0x05};
		for (int i = 0; i < tx_pipes; i++)
			config_desc.insert(config_desc.end(), {7, 5, outs[i], 2, 0x00, 0x02, 0});
		config_desc[2] = (uint8_t)config_desc.size();
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Realtek");
		strings[2] = radio_string("802.11n WLAN Adapter");
		strings[3] = radio_string("00e04c000001");
		static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0x76, 0x01};
		// The ROM: the address, the transmit powers, a plain USB board
		// of regulatory class 0; the efuse holds it section by section.
		std::array<uint8_t, 128> rom;
		rom.fill(0xff);
		std::copy(mac, mac + 6, rom.begin() + 0x16);
		for (int i = 0x5a; i < 0x66; i++)
			rom[(size_t)i] = 0x20;
		for (int i = 0x66; i < 0x75; i++)
			rom[(size_t)i] = 0x00;
		rom[0x79] = 0x00;
		efuse_.fill(0xff);
		size_t at = 0;
		for (int s = 0; s < 16; s++) {
			if (std::all_of(rom.begin() + 8 * s, rom.begin() + 8 * s + 8,
			    [](uint8_t b) { return b == 0xff; }))
				continue;
			efuse_[at++] = (uint8_t)(s << 4);
			for (int i = 0; i < 8; i++)
				efuse_[at++] = rom[(size_t)(8 * s + i)];
		}
		regs_.fill(0);
		regs_[0x0004] = 0x02;	// autoload done
		put(0xfe66, queues, 2);
		ep_ = air_.join();
		std::copy(mac, mac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
		m_.at_end.push_back([this] { report_controls(); });
	}

	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	int tx_pipes = 2;
	uint16_t queues = 0x0111;	// register 0xFE66: high, normal and low
	bool ready = true;		// the firmware reports it runs
	// Faults for tests, once each, counted from 1: the Nth bulk-in or
	// bulk-out transfer halts its endpoint.
	unsigned rx_stall_at = 0, tx_stall_at = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	uint32_t get(uint16_t a, int w) const
	{
		uint32_t v = 0;
		for (int i = w - 1; i >= 0; i--)
			v = v << 8 | regs_[(uint16_t)(a + i)];
		return v;
	}
	void put(uint16_t a, uint32_t v, int w)
	{
		for (int i = 0; i < w; i++)
			regs_[(uint16_t)(a + i)] = (uint8_t)(v >> (8 * i));
	}
	void written(uint16_t a, const Bytes &data);
	void rf_readback(int chain);
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &xfer);
	void send_next();
	void report_controls() const;

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_ = nullptr;
	std::array<uint8_t, 65536> regs_;
	std::array<uint8_t, 512> efuse_;
	std::array<std::array<uint32_t, 64>, 2> rf_ = {};
	int wr_addr_ = -1;	// a register write waiting for its data stage
	uint16_t wr_len_ = 0;
	Bytes wr_data_;
	uint32_t fw_bytes_ = 0;
	bool fw_running_ = false;
	std::map<int, Bytes> tx_acc_;
	std::deque<std::pair<Bytes, uint8_t>> txq_;
	bool tx_busy_ = false;
	std::deque<Bytes> rxq_;	// received frames behind their descriptor and PHY status
	RadioInQueue inq_;
	unsigned rx_xfers_ = 0, tx_xfers_ = 0;
	// Control transfers by the driver's phase, for the benchmark: up to
	// the first frame it sends, then scanning and joining, then linked
	// (net type 2, a station, in register 0x0102).
	enum Phase { kInit, kJoin, kRun };
	Phase phase_ = kInit;
	std::array<uint64_t, 3> controls_ = {};
	uint64_t run_ns_ = 0, run_total_ns_ = 0;
};

void
UrtwnModel::report_controls() const
{
	const double s = (double)(run_total_ns_ + (phase_ == kRun ? m_.clock.now() - run_ns_ : 0)) / 1e9;
	fprintf(stderr, "urtwn: control transfers: %llu to the first frame sent, %llu scanning and "
	    "joining, %llu linked over %.3f s (%.1f a second)\n", (unsigned long long)controls_[kInit],
	    (unsigned long long)controls_[kJoin], (unsigned long long)controls_[kRun], s,
	    s > 0 ? (double)controls_[kRun] / s : 0.0);
}

void
UrtwnModel::rf_readback(int chain)
{
	const uint32_t b = get((uint16_t)(0x0824 + 8 * chain), 4);
	const int addr = (int)((b >> 23) & 0x3f);
	// The thermal meter reads a steady temperature.
	const uint32_t v = chain == 0 && addr == 0x24 ? 0x10 : rf_[(size_t)chain][(size_t)addr];
	put((uint16_t)(0x08a0 + 4 * chain), v, 4);
	put((uint16_t)(0x08b8 + 4 * chain), v, 4);
}

void
UrtwnModel::written(uint16_t a, const Bytes &data)
{
	const uint16_t end = (uint16_t)(a + data.size());
	auto covers = [&](uint16_t r) { return a <= r && r < end; };
	if (a >= 0x1000 && a < 0x2000) {
		if (regs_[0x0080] & 0x01)
			fw_bytes_ += (uint32_t)data.size();
		return;
	}
	std::copy(data.begin(), data.end(), regs_.begin() + a);
	if (covers(0x0031)) {
		uint32_t v = get(0x0030, 4);
		const uint32_t addr = (v >> 8) & 0x3ff;
		v = (v & ~0xffu) | (addr < efuse_.size() ? efuse_[addr] : 0xff) | 1u << 31;
		put(0x0030, v, 4);
	}
	if (covers(0x01e3))
		regs_[0x01e3] &= 0x3f;	// the page list entry is written at once
	if (covers(0x0005))
		regs_[0x0005] &= (uint8_t)~0x01;	// the MAC powers on at once
	if (covers(0x01cf) && regs_[0x01cf] == 0x20) {
		regs_[0x0003] &= (uint8_t)~0x04;
		fw_running_ = false;
	}
	if (covers(0x0080)) {
		uint8_t &mcu = regs_[0x0080];
		if (!(mcu & 0x01) && fw_bytes_ > 0 && !(mcu & 0x04))
			mcu |= 0x04;	// checksum report
		if ((mcu & 0x02) && (mcu & 0x04) && ready && !fw_running_) {
			mcu |= 0x40;
			fw_running_ = true;
		}
		if (mcu == 0)
			fw_bytes_ = 0;
	}
	if (covers(0x0002) && regs_[0x0002] == 0x14)
		fw_running_ = false;	// powered down
	for (int c = 0; c < 2; c++) {
		const uint16_t lssi = (uint16_t)(0x0840 + 4 * c);
		if (covers((uint16_t)(lssi + 3))) {
			const uint32_t v = get(lssi, 4);
			const int addr = (int)((v >> 20) & 0x3f);
			rf_[(size_t)c][(size_t)addr] = v & 0xfffff;
			if (c == 0 && addr == 0x18) {
				const int n = (int)(v & 0xff);
				if (n >= 1 && n <= 14)
					ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
			}
		}
		if (covers((uint16_t)(0x0824 + 8 * c + 3)))
			rf_readback(c);
	}
	if (covers(0x0102)) {
		const bool linked = (regs_[0x0102] & 3) == 2;
		if (linked && phase_ != kRun)
			run_ns_ = m_.clock.now();
		if (!linked && phase_ == kRun)
			run_total_ns_ += m_.clock.now() - run_ns_;
		if (phase_ != kInit || linked)
			phase_ = linked ? kRun : kJoin;
	}
	if (a < 0x0616 && end > 0x0610)
		std::copy(regs_.begin() + 0x0610, regs_.begin() + 0x0616, ep_->addr);
	ep_->live = fw_running_;
}

Handshake
UrtwnModel::setup(int ep, const uint8_t req[8])
{
	// The driver makes thousands of requests: keep no log of them.
	if (requests.size() > 64) {
		requests.clear();
		request_data.clear();
	}
	wr_addr_ = -1;
	controls_[phase_]++;
	if (req[0] == 0x40 && req[1] == 5) {
		wr_addr_ = req[2] | req[3] << 8;
		wr_len_ = (uint16_t)(req[6] | req[7] << 8);
		wr_data_.clear();
	}
	return ScriptDev::setup(ep, req);
}

bool
UrtwnModel::standard(const uint8_t req[8], Bytes *answer)
{
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t len = (uint16_t)(req[6] | req[7] << 8);
	if (req[0] == 0x40 && req[1] == 5)
		return true;
	if (req[0] == 0xc0 && req[1] == 5) {
		answer->assign(regs_.begin() + value, regs_.begin() + std::min<size_t>(65536, (size_t)value + len));
		return true;
	}
	if (req[0] == 0x02 && req[1] == 1 && value == 0) {
		const int e = req[4] & 0x7f;
		eps[req[4] & 0x80 ? (e | 0x80) : e].halted = false;
	}
	return ScriptDev::standard(req, answer);
}

void
UrtwnModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!ep_->live || frame.size() < 10 || rxq_.size() >= kRxQueue)
		return;
	const uint8_t *a1 = frame.data() + 4;
	if (!(a1[0] & 1) && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	int idx = 0;
	while (idx < 12 && kRates[idx] != info.rate)
		idx++;
	if (idx == 12)
		idx = 0;
	const uint32_t len = (uint32_t)frame.size() + 4;
	Bytes x(24 + 32, 0);
	const uint32_t w0 = len | 4u << 16 | 1u << 26;
	for (int i = 0; i < 4; i++)
		x[(size_t)i] = (uint8_t)(w0 >> (8 * i));
	x[12] = (uint8_t)idx;
	if (idx < 4) {
		// Gain report 1 (16 dB lower): the signal is -12 - value.
		const int v = std::clamp(-12 - info.signal_dbm, 0, 62) & 0x3e;
		x[24 + 5] = (uint8_t)(0x40 | v);
	} else {
		x[24 + 4] = (uint8_t)(((std::clamp(info.signal_dbm + 110, 0, 127)) & 0x7f) << 1);
	}
	x.insert(x.end(), frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	rxq_.push_back(std::move(x));
}

Handshake
UrtwnModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (eps[0x81].halted)
		return Handshake::Stall;
	if (inq_.q.empty() && !inq_.zlp && !rxq_.empty()) {
		if (++rx_xfers_ == rx_stall_at) {
			eps[0x81].halted = true;
			return Handshake::Stall;
		}
		// Frames waiting together share one transfer, 128 bytes apart;
		// the first descriptor tells how many.
		Bytes x;
		int n = 0;
		while (!rxq_.empty()) {
			const size_t at = (x.size() + 127) & ~size_t(127);
			if (n > 0 && at + rxq_.front().size() > kRxXfer)
				break;
			x.resize(at, 0);
			x.insert(x.end(), rxq_.front().begin(), rxq_.front().end());
			rxq_.pop_front();
			n++;
		}
		x[10] = (uint8_t)n;
		inq_.q.push_back(std::move(x));
	}
	return inq_.take(buf, max, len);
}

Handshake
UrtwnModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0) {
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (h == Handshake::Ack && wr_addr_ >= 0) {
			wr_data_.insert(wr_data_.end(), buf, buf + len);
			if (wr_data_.size() >= wr_len_) {
				written((uint16_t)wr_addr_, wr_data_);
				wr_addr_ = -1;
			}
		}
		return h;
	}
	if (ep != 2 && ep != 3 && ep != 5)
		return ScriptDev::out(ep, buf, len);
	if (eps[ep].halted)
		return Handshake::Stall;
	if (phase_ == kInit)
		phase_ = kJoin;
	Bytes &acc = tx_acc_[ep];
	if (acc.empty() && ++tx_xfers_ == tx_stall_at) {
		eps[ep].halted = true;
		return Handshake::Stall;
	}
	acc.insert(acc.end(), buf, buf + len);
	if (len == kMps)
		return Handshake::Ack;
	Bytes x;
	x.swap(acc);
	take_tx(x);
	return Handshake::Ack;
}

void
UrtwnModel::take_tx(const Bytes &x)
{
	if (x.size() < 32)
		return;
	auto word = [&](size_t i) {
		return (uint32_t)(x[4 * i] | x[4 * i + 1] << 8 | x[4 * i + 2] << 16) |
		    (uint32_t)x[4 * i + 3] << 24;
	};
	uint16_t sum = 0;
	for (size_t i = 0; i < 16; i++)
		sum ^= (uint16_t)(x[2 * i] | x[2 * i + 1] << 8);
	if (sum != 0)
		return;	// the chip drops a descriptor whose checksum is wrong
	const uint32_t w0 = word(0), w1 = word(1), w4 = word(4), w5 = word(5);
	const size_t off = (w1 & (1u << 26)) ? 40 : 32;
	const size_t flen = w0 & 0xffff;
	if (flen < 10 || off + flen > x.size())
		return;
	// Driver-chosen rates come from word 5; otherwise the rate set's best.
	const int idx = (w4 & (1u << 8)) ? (int)(w5 & 0x3f) : (int)(w5 & 0x3f);
	const uint8_t rate = kRates[idx < 12 ? idx : 0];
	txq_.push_back({Bytes(x.begin() + (long)off, x.begin() + (long)(off + flen)), rate});
	if (!tx_busy_)
		send_next();
}

void
UrtwnModel::send_next()
{
	if (txq_.empty() || !ep_->live || ep_->freq == 0) {
		tx_busy_ = false;
		txq_.clear();
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	const bool group = (f.first[4] & 1) != 0;
	air_.transmit(ep_, std::move(f.first), f.second, group ? 0u : 7u,
	    [this](wlan::TxResult) { send_next(); });
}

} // namespace

std::unique_ptr<Function>
make_urtwn_function(const std::string &spec, Machine &m, std::string *err)
{
	auto d = std::make_unique<UrtwnModel>(m, wlan::board_air(m));
	// urtwn[:pipes=N][:fe66=N][:noready][:rxstall=N][:txstall=N]
	for (size_t at = spec.find(':'); at != std::string::npos;) {
		const size_t next = spec.find(':', at + 1);
		const std::string opt = spec.substr(at + 1, next == std::string::npos ? next : next - at - 1);
		at = next;
		if (opt == "noready") {
			d->ready = false;
			continue;
		}
		const size_t eq = opt.find('=');
		char *end = nullptr;
		const unsigned long n = eq == std::string::npos ? 0 : strtoul(opt.c_str() + eq + 1, &end, 0);
		const std::string key = opt.substr(0, eq);
		if (eq == std::string::npos || *end != '\0') {
			*err = "urtwn takes pipes=N, fe66=N, noready, rxstall=N and txstall=N";
			return nullptr;
		}
		if (key == "pipes" && n >= 1 && n <= 3)
			d->tx_pipes = (int)n;
		else if (key == "fe66")
			d->queues = (uint16_t)n;
		else if (key == "rxstall" && n > 0)
			d->rx_stall_at = (unsigned)n;
		else if (key == "txstall" && n > 0)
			d->tx_stall_at = (unsigned)n;
		else {
			*err = "bad urtwn option \"" + opt + "\"";
			return nullptr;
		}
	}
	d->configure();
	return d;
}

} // namespace sim::usb
