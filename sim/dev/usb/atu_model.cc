// An AT76C503A adapter with an RFMD radio (Atmel BW002) as its driver
// sees it: a boot loader that takes an internal firmware by the
// device-firmware-upgrade protocol and comes back as a new device, an
// external firmware taken by vendor requests, then commands and MIBs on
// the control pipe (the adapter scans a channel, sending its own probe
// request, and joins), and frames on two bulk pipes with small headers.
// Any code is taken as firmware as long as the blocks come in order and
// the image has its table's size.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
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

constexpr uint32_t kMps = 512;
constexpr size_t kRxQueue = 64;
constexpr uint32_t kIntSize = 22436, kExtSize = 15428;	// the RFMD images
constexpr uint64_t kScanNs = 20'000'000;	// listening on a scanned channel


class AtuModel : public ScriptDev {
public:
	enum class Phase { Boot, Internal, Ready };

	AtuModel(Machine &m, Air &air) : m_(m), air_(air)
	{
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0xeb, 0x03, 0x05, 0x76,
		    0x01, 0x00, 1, 2, 0, 1};
		config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 250,
		    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x81, 2, 0x00, 0x02, 0,
		    7, 5, 0x02, 2, 0x00, 0x02, 0};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Atmel");
		strings[2] = radio_string("BW002 802.11b adapter");
		ep_ = air_.join();
		std::copy(kMac, kMac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	void bus_reset() override
	{
		ScriptDev::bus_reset();
		// The boot loader's end request takes effect as the device comes
		// back.
		if (phase == Phase::Boot && internal_done_)
			phase = Phase::Internal;
	}
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;
	Handshake setup(int ep, const uint8_t req[8]) override;

	Phase phase = Phase::Boot;
	RadioFaults faults;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	static constexpr uint8_t kMac[6] = {0x00, 0x04, 0x25, 0x76, 0x05, 0x01};


	void data_stage(const uint8_t req[8], const Bytes &d);
	void command(const Bytes &d);
	void tune(int chan)
	{
		if (chan >= 1 && chan <= 14)
			ep_->freq = (uint16_t)(chan == 14 ? 2484 : 2407 + 5 * chan);
	}
	void update_live() { ep_->live = phase == Phase::Ready && radio_on_ && ep_->freq != 0; }
	void probe(const Bytes &ssid);
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &xfer);
	void send_next();
	void seal(Bytes *f);
	bool open(Bytes *f);

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	// A control request waiting for its data stage.
	uint8_t pending_[8] = {};
	bool has_pending_ = false;
	Bytes ctl_data_;
	// The boot loader.
	uint8_t dfu_state_ = 2;
	int dfu_next_ = 0;
	uint32_t dfu_bytes_ = 0;
	bool dfu_bad_ = false, internal_done_ = false;
	int ext_next_ = 0;
	uint32_t ext_bytes_ = 0;
	// Commands: the status of each, by code.
	std::map<uint8_t, uint8_t> status_;
	uint64_t scan_end_ = 0;
	bool radio_on_ = false;
	uint16_t seq_ = 0;
	// WEP from the start-up command: the adapter seals and opens data
	// frames itself with the four keys.
	bool privacy_ = false;
	uint8_t wep_len_ = 0, txkey_ = 0;
	uint8_t keys_[4][13] = {};
	uint32_t iv_ = 0x10000;
	Bytes tx_acc_;
	std::deque<std::pair<Bytes, uint8_t>> txq_;
	bool tx_busy_ = false;
	RadioInQueue rxq_;
};

Handshake
AtuModel::setup(int ep, const uint8_t req[8])
{
	const uint16_t length = (uint16_t)(req[6] | req[7] << 8);
	has_pending_ = !(req[0] & 0x80) && length > 0;
	if (has_pending_) {
		std::copy(req, req + 8, pending_);
		ctl_data_.clear();
	}
	return ScriptDev::setup(ep, req);
}

bool
AtuModel::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
	const uint16_t length = (uint16_t)(req[6] | req[7] << 8);
	faults.clear(req, 0x81, 0x02);
	if (type == 0x21 && r == 1) {	// a download block
		if (length == 0)
			data_stage(req, {});
		return true;
	}
	if (type == 0xa1 && (r == 3 || r == 5)) {
		if (phase != Phase::Boot)
			return false;
		if (r == 5) {
			*answer = {dfu_state_};
			return true;
		}
		if (dfu_state_ == 3)
			dfu_state_ = 5;
		*answer = {0, 0, 0, 0, dfu_state_, 0};
		return true;
	}
	if (type == 0x41 && r == 0x0a) {
		// The end of the internal image: good only whole and in order.
		internal_done_ = phase == Phase::Boot && !dfu_bad_ && dfu_bytes_ == kIntSize;
		return true;
	}
	if (type == 0x40 && r == 0x0e) {
		if (phase == Phase::Boot)
			return false;
		if (length == 0)
			data_stage(req, {});
		return true;
	}
	if (type == 0xc1 && r == 0x22) {
		if (phase != Phase::Ready)
			return false;
		uint8_t st = status_[(uint8_t)value];
		if (value == 3 && st == 8 && m_.clock.now() >= scan_end_)
			st = status_[3] = 1;
		*answer = {0, 0, 0, 0, 0, st};
		return true;
	}
	if (type == 0xc1 && r == 0x33) {
		if (phase == Phase::Boot)
			return false;
		if (value == 0x0001) {
			*answer = {4};	// network mode once a firmware runs
			return true;
		}
		if (phase != Phase::Ready)
			return false;	// the MIBs need the external firmware
		if (value == 0x0a02) {
			answer->assign(95, 0);
			std::copy(kMac, kMac + 6, answer->begin() + 46);
			return true;
		}
		answer->assign(length, 0);
		if (value == 0x0700 && index == 20 && length >= 1)
			(*answer)[0] = 10;
		return true;
	}
	return ScriptDev::standard(req, answer);
}

void
AtuModel::data_stage(const uint8_t req[8], const Bytes &d)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
	const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
	if (type == 0x21 && r == 1) {
		if (phase != Phase::Boot || (dfu_state_ != 2 && dfu_state_ != 5) ||
		    value != dfu_next_) {
			dfu_bad_ = true;
			return;
		}
		dfu_next_++;
		dfu_bytes_ += (uint32_t)d.size();
		dfu_state_ = d.empty() ? 6 : 3;
		if (d.empty())
			dfu_state_ = 0;	// manifested: the image is in
		return;
	}
	if (type == 0x40 && r == 0x0e && value == 0x0802) {
		if (phase != Phase::Internal || index != ext_next_)
			return;
		ext_next_++;
		ext_bytes_ += (uint32_t)d.size();
		if (d.empty() && ext_bytes_ == kExtSize)
			phase = Phase::Ready;
		return;
	}
	if (type == 0x40 && r == 0x0e && value == 0 && phase == Phase::Ready)
		command(d);
}

void
AtuModel::command(const Bytes &d)
{
	if (d.size() < 4)
		return;
	const uint8_t code = d[0];
	switch (code) {
	case 1:
		if (d.size() >= 14 && d[4] == 2 && d[5] == 6 && d[6] == 0)
			std::copy(d.begin() + 8, d.begin() + 14, ep_->addr);
		break;
	case 3:
		if (d.size() >= 52) {
			tune(d[43]);
			update_live();
			probe(Bytes(d.begin() + 10, d.begin() + 10 + std::min<int>(d[50], 32)));
			scan_end_ = m_.clock.now() + kScanNs;
			status_[3] = 8;
			return;
		}
		break;
	case 4:
		if (d.size() >= 48)
			tune(d[43]);
		break;
	case 6:
		radio_on_ = true;
		break;
	case 11:
		if (d.size() >= 108) {
			privacy_ = d[18] == 1;
			wep_len_ = d[7] == 1 ? 5 : d[7] == 2 ? 13 : 0;
			txkey_ = d[19] & 3;
			for (int k = 0; k < 4; k++)
				std::copy(d.begin() + 52 + 13 * k, d.begin() + 65 + 13 * k, keys_[k]);
		}
		break;
	case 7:
		radio_on_ = false;
		break;
	default:
		break;
	}
	update_live();
	status_[code] = 1;
}

// The adapter's own probe request on the channel it scans.
void
AtuModel::probe(const Bytes &ssid)
{
	if (!ep_->live)
		return;
	Bytes f = {0x40, 0x00, 0, 0};
	f.insert(f.end(), 6, 0xff);
	f.insert(f.end(), ep_->addr, ep_->addr + 6);
	f.insert(f.end(), 6, 0xff);
	f.push_back((uint8_t)(seq_ << 4));
	f.push_back((uint8_t)(seq_ >> 4));
	seq_ = (uint16_t)((seq_ + 1) & 0xfff);
	f.push_back(0);
	f.push_back((uint8_t)ssid.size());
	f.insert(f.end(), ssid.begin(), ssid.end());
	f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8b, 0x96});
	txq_.push_back({std::move(f), 2});
	if (!tx_busy_)
		send_next();
}

void
AtuModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!ep_->live || frame.size() < 10 || rxq_.q.size() >= kRxQueue)
		return;
	const uint8_t *a1 = frame.data() + 4;
	const bool group = (a1[0] & 1) != 0;
	if (!group && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	Bytes plain(frame.begin(), frame.end());
	if (!open(&plain))
		return;
	const uint16_t len = faults.long_frame() ? 4000 : (uint16_t)(plain.size() + 4);
	const int rssi = std::clamp(info.signal_dbm + 100, 0, 100);
	const uint32_t t = (uint32_t)(info.time_ns / 1000);
	Bytes x = {(uint8_t)len, (uint8_t)(len >> 8), info.rate, 0, 0, (uint8_t)rssi, 0, 0,
	    (uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24)};
	x.insert(x.end(), plain.begin(), plain.end());
	const uint32_t fcs = ether_fcs(plain.data(), plain.size());
	for (int i = 0; i < 4; i++)
		x.push_back((uint8_t)(fcs >> (8 * i)));
	rxq_.q.push_back(std::move(x));
}

Handshake
AtuModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (faults.in_halted || (rxq_.at_start() && faults.stall_rx()))
		return Handshake::Stall;
	return rxq_.take(buf, max, len);
}

Handshake
AtuModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0) {
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (h == Handshake::Ack && has_pending_) {
			ctl_data_.insert(ctl_data_.end(), buf, buf + len);
			const uint16_t length = (uint16_t)(pending_[6] | pending_[7] << 8);
			if (ctl_data_.size() >= length) {
				has_pending_ = false;
				data_stage(pending_, ctl_data_);
			}
		}
		return h;
	}
	if (ep != 2)
		return ScriptDev::out(ep, buf, len);
	if (faults.out_halted || (tx_acc_.empty() && faults.stall_tx()))
		return Handshake::Stall;
	tx_acc_.insert(tx_acc_.end(), buf, buf + len);
	if (len == kMps)
		return Handshake::Ack;
	Bytes x;
	x.swap(tx_acc_);
	take_tx(x);
	return Handshake::Ack;
}

void
AtuModel::take_tx(const Bytes &x)
{
	if (x.size() < 8)
		return;
	const uint16_t flen = (uint16_t)(x[0] | x[1] << 8);
	if (flen < 10 || 8u + flen + x[3] != x.size())
		return;
	Bytes f(x.begin() + 8, x.begin() + 8 + flen);
	seal(&f);
	const uint8_t rate = (f[4] & 1) ? 2 : 22;
	txq_.push_back({std::move(f), rate});
	if (!tx_busy_)
		send_next();
}

void
AtuModel::send_next()
{
	if (txq_.empty() || !ep_->live) {
		tx_busy_ = false;
		txq_.clear();
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	const unsigned retries = (f.first[4] & 1) ? 0 : 4;
	air_.transmit(ep_, std::move(f.first), f.second, retries,
	    [this](wlan::TxResult) { send_next(); });
}

namespace {

constexpr size_t kDataHdr = 24;

bool
is_data(const std::vector<uint8_t> &f)
{
	return f.size() >= kDataHdr && (f[0] & 0x0c) == 0x08;
}

// RC4 keyed with the IV and the key over p, in place.
void
rc4(const uint8_t *iv, const uint8_t *key, size_t klen, uint8_t *p, size_t n)
{
	uint8_t k[16], st[256];
	std::copy(iv, iv + 3, k);
	std::copy(key, key + klen, k + 3);
	for (int i = 0; i < 256; i++)
		st[i] = (uint8_t)i;
	for (int i = 0, j = 0; i < 256; i++) {
		j = (j + st[i] + k[i % (3 + klen)]) & 0xff;
		std::swap(st[i], st[j]);
	}
	for (size_t x = 0, i = 0, j = 0; x < n; x++) {
		i = (i + 1) & 0xff;
		j = (j + st[i]) & 0xff;
		std::swap(st[i], st[j]);
		p[x] ^= st[(st[i] + st[j]) & 0xff];
	}
}

} // namespace

void
AtuModel::seal(Bytes *f)
{
	if (!privacy_ || wep_len_ == 0 || !is_data(*f))
		return;
	const uint32_t iv = iv_++;
	const uint8_t ivb[4] = {(uint8_t)(iv >> 16), (uint8_t)(iv >> 8), (uint8_t)iv,
	    (uint8_t)(txkey_ << 6)};
	Bytes body(f->begin() + kDataHdr, f->end());
	const uint32_t icv = ether_fcs(body.data(), body.size());
	for (int i = 0; i < 4; i++)
		body.push_back((uint8_t)(icv >> (8 * i)));
	rc4(ivb, keys_[txkey_], wep_len_, body.data(), body.size());
	f->resize(kDataHdr);
	(*f)[1] |= 0x40;
	f->insert(f->end(), ivb, ivb + 4);
	f->insert(f->end(), body.begin(), body.end());
}

// Opens a protected data frame in place; false when it does not open.
// The protected bit stays: the driver clears it. Without a WEP key the
// frame goes up as it came, for the host to open.
bool
AtuModel::open(Bytes *f)
{
	if (!is_data(*f) || !((*f)[1] & 0x40) || wep_len_ == 0)
		return true;
	if (!privacy_ || f->size() < kDataHdr + 8)
		return false;
	const uint8_t *ivb = f->data() + kDataHdr;
	Bytes body(f->begin() + kDataHdr + 4, f->end());
	rc4(ivb, keys_[ivb[3] >> 6 & 3], wep_len_, body.data(), body.size());
	const size_t n = body.size() - 4;
	const uint32_t icv = ether_fcs(body.data(), n);
	for (int i = 0; i < 4; i++)
		if (body[n + i] != (uint8_t)(icv >> (8 * i)))
			return false;
	f->resize(kDataHdr);
	f->insert(f->end(), body.begin(), body.begin() + (long)n);
	return true;
}

} // namespace

std::unique_ptr<Function>
make_atu_function(const std::string &spec, Machine &m, std::string *err)
{
	auto d = std::make_unique<AtuModel>(m, wlan::board_air(m));
	// atu[:ready] (the firmware already running, as after a warm start)
	// [:rxstall=N][:txstall=N][:rxlong=N]
	if (!radio_options(spec, err, [&](const std::string &o) {
		if (o == "ready") {
			d->phase = AtuModel::Phase::Ready;
			return true;
		}
		return d->faults.option(o);
	}))
		return nullptr;
	return d;
}

} // namespace sim::usb
