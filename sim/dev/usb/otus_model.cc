// An AR9170 adapter (with an AR9101 radio) as its driver sees it: two
// firmware images taken by vendor requests (any code) and a request that
// starts them; then commands on the interrupt-out pipe, each answered by
// a record carrying its token on the bulk-in pipe beside the frames it
// hears; register reads and writes (the EEPROM at 0x1600-0x1F3F), the
// frequency commands that tune it, and frames behind an 8-byte header on
// the bulk-out pipe. The maker's baseband and RF values are taken as
// they come.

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


uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
put32(std::vector<uint8_t> *b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b->push_back((uint8_t)(v >> (8 * i)));
}

uint8_t
plcp_rate(uint8_t plcp, bool ofdm)
{
	static const uint8_t cck[4] = {2, 4, 11, 22};
	if (!ofdm)
		return cck[plcp & 3];
	switch (plcp & 0xf) {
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

class OtusModel : public ScriptDev {
public:
	OtusModel(Machine &m, Air &air) : m_(m), air_(air)
	{
		device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0xff, 64, 0xf3, 0x0c, 0x70, 0x91,
		    0x01, 0x00, 1, 2, 0, 1};
		config_desc = {9, 2, 46, 0, 1, 1, 0, 0x80, 250,
		    9, 4, 0, 0, 4, 0xff, 0xff, 0xff, 0,
		    7, 5, 0x01, 2, 0x00, 0x02, 0,
		    7, 5, 0x82, 2, 0x00, 0x02, 0,
		    7, 5, 0x83, 3, 0x40, 0x00, 1,
		    7, 5, 0x04, 3, 0x40, 0x00, 1};
		strings[0] = {4, 3, 0x09, 0x04};
		strings[1] = radio_string("Atheros");
		strings[2] = radio_string("USB2.0 WLAN");
		static const uint8_t mac[6] = {0x00, 0x03, 0x7f, 0x91, 0x70, 0x01};
		eeprom_.assign(2368, 0);
		eeprom_[6] = 2;		// 802.11g
		std::copy(mac, mac + 6, eeprom_.begin() + 12);
		eeprom_[18] = 1;	// one receive chain
		eeprom_[19] = 1;	// one transmit chain
		eeprom_[30] = 0x80;	// the modal headers apply
		for (int i = 0; i < 47; i++)
			eeprom_[219 + i] = (uint8_t)(0x10 + i);
		ep_ = air_.join();
		std::copy(mac, mac + 6, ep_->addr);
		ep_->receive = [this](const std::vector<uint8_t> &f, const RxInfo &info) {
			heard(f, info);
		};
	}

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;
	Handshake setup(int ep, const uint8_t req[8]) override;

	RadioFaults faults;	// its transmit stall (commands and replies keep going)
	bool stale = false;	// each reply follows one of the token before, garbage in it

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:

	void command(const Bytes &c);
	void record(const Bytes &body)
	{
		Bytes r = {(uint8_t)body.size(), (uint8_t)(body.size() >> 8), 0x00, 0x4e};
		r.insert(r.end(), body.begin(), body.end());
		while (r.size() % 4 != 0)
			r.push_back(0);
		rxq_.q.push_back(std::move(r));
	}
	uint32_t read_reg(uint32_t a)
	{
		if (a >= 0x1600 && a + 4 <= 0x1600 + eeprom_.size())
			return le32(&eeprom_[a - 0x1600]);
		return regs_[a];
	}
	void write_reg(uint32_t a, uint32_t v);
	void update_live() { ep_->live = running_ && (regs_[0x1c3d30] & 0x100) && ep_->freq != 0; }
	void heard(const std::vector<uint8_t> &frame, const RxInfo &info);
	void take_tx(const Bytes &x);
	void send_next();

	Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	Bytes eeprom_;
	std::map<uint32_t, uint32_t> regs_;
	bool upload_ = false;
	uint32_t fw_bytes_ = 0;
	bool running_ = false;
	Bytes iout_acc_, tx_acc_;
	std::deque<std::pair<Bytes, std::pair<uint8_t, unsigned>>> txq_;
	bool tx_busy_ = false;
	RadioInQueue rxq_;
};

void
OtusModel::write_reg(uint32_t a, uint32_t v)
{
	regs_[a] = v;
	if (a == 0x1c3610) {
		for (int i = 0; i < 4; i++)
			ep_->addr[i] = (uint8_t)(v >> (8 * i));
	} else if (a == 0x1c3614) {
		ep_->addr[4] = (uint8_t)v;
		ep_->addr[5] = (uint8_t)(v >> 8);
	} else if (a == 0x1c3d30) {
		update_live();
	}
}

void
OtusModel::command(const Bytes &c)
{
	if (c.size() < 4 || !running_)
		return;
	const uint8_t len = c[0], code = c[1];
	if (4u + len > c.size())
		return;
	const uint8_t *d = c.data() + 4;
	Bytes data;
	switch (code) {
	case 0x00:
		for (int i = 0; i + 4 <= len; i += 4)
			put32(&data, read_reg(le32(d + i)));
		break;
	case 0x01:
		for (int i = 0; i + 8 <= len; i += 8)
			write_reg(le32(d + i), le32(d + i + 4));
		break;
	case 0x30:
	case 0x31:
		if (len >= 4) {
			const uint32_t mhz = le32(d) / 1000;
			if (mhz >= 2412 && mhz <= 2484)
				ep_->freq = (uint16_t)mhz;
			update_live();
		}
		put32(&data, 0);	// the calibration went well
		break;
	case 0x80:
		data.assign(d, d + std::min<int>(len, 4));
		break;
	default:
		break;
	}
	const uint8_t head[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff, (uint8_t)data.size(), code, c[2], c[3]};
	Bytes body(head, head + sizeof(head));
	if (stale) {
		// What a command that timed out would get late: the driver must
		// not take it for this one's answer.
		const uint16_t old = (uint16_t)((c[2] | c[3] << 8) - 1);
		Bytes late(body);
		late[14] = (uint8_t)old;
		late[15] = (uint8_t)(old >> 8);
		late.insert(late.end(), data.size(), 0xa5);
		record(late);
	}
	body.insert(body.end(), data.begin(), data.end());
	record(body);
}

Handshake
OtusModel::setup(int ep, const uint8_t req[8])
{
	upload_ = req[0] == 0x40 && req[1] == 0x30;
	return ScriptDev::setup(ep, req);
}

bool
OtusModel::standard(const uint8_t req[8], Bytes *answer)
{
	faults.clear(req, 0x82, 0x01);
	if (req[0] == 0x40 && req[1] == 0x30)
		return true;	// the data stage carries the code
	if (req[0] == 0x40 && req[1] == 0x31) {
		running_ = fw_bytes_ > 0;
		return true;
	}
	return ScriptDev::standard(req, answer);
}

void
OtusModel::heard(const std::vector<uint8_t> &frame, const RxInfo &info)
{
	if (!ep_->live || frame.size() < 10 || rxq_.q.size() >= kRxQueue)
		return;
	const uint8_t *a1 = frame.data() + 4;
	if (!(a1[0] & 1) && !std::equal(a1, a1 + 6, ep_->addr))
		return;
	const bool ofdm = !(info.rate == 22 || info.rate < 12);
	Bytes body(12, 0);
	if (!ofdm) {
		body[0] = info.rate == 22 ? 0x6e : info.rate == 11 ? 0x37 : info.rate == 4 ? 0x14 : 0x0a;
	} else {
		static const uint8_t codes[][2] = {{12, 0xb}, {18, 0xf}, {24, 0xa}, {36, 0xe},
		    {48, 0x9}, {72, 0xd}, {96, 0x8}, {108, 0xc}};
		for (const auto &k : codes)
			if (k[0] == info.rate)
				body[0] = k[1];
	}
	body.insert(body.end(), frame.begin(), frame.end());
	const uint32_t fcs = ether_fcs(frame.data(), frame.size());
	put32(&body, fcs);
	Bytes tail(24, 0);
	tail[6] = (uint8_t)std::clamp(info.signal_dbm + 100, 0, 100);
	tail[23] = ofdm ? 1 : 0;
	body.insert(body.end(), tail.begin(), tail.end());
	record(body);
}

Handshake
OtusModel::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	if (ep == 3)
		return Handshake::Nak;	// nothing comes on the interrupt pipe
	if (ep != 2)
		return ScriptDev::in(ep, buf, max, len);
	return rxq_.take(buf, max, len);
}

Handshake
OtusModel::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0) {
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (h == Handshake::Ack && upload_)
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
OtusModel::take_tx(const Bytes &x)
{
	if (x.size() < 8)
		return;
	const uint16_t l = (uint16_t)(x[0] | x[1] << 8), macctl = (uint16_t)(x[2] | x[3] << 8);
	const uint32_t phy = le32(&x[4]);
	if (l < 14 || 8u + l - 4u > x.size())
		return;
	const uint8_t rate = plcp_rate((uint8_t)(phy >> 18), (phy & 1) != 0);
	if (rate == 0)
		return;
	txq_.push_back({Bytes(x.begin() + 8, x.begin() + 8 + (l - 4)),
	    {rate, (macctl & 0x4) ? 0u : 7u}});
	if (!tx_busy_)
		send_next();
}

void
OtusModel::send_next()
{
	if (txq_.empty() || !ep_->live) {
		tx_busy_ = false;
		txq_.clear();
		return;
	}
	tx_busy_ = true;
	auto f = std::move(txq_.front());
	txq_.pop_front();
	air_.transmit(ep_, std::move(f.first), f.second.first, f.second.second,
	    [this](wlan::TxResult) { send_next(); });
}

} // namespace

std::unique_ptr<Function>
make_otus_function(const std::string &spec, Machine &m, std::string *err)
{
	// otus[:txstall=N][:stale]
	auto d = std::make_unique<OtusModel>(m, wlan::board_air(m));
	if (!radio_options(spec, err, [&](const std::string &o) {
		if (o == "stale")
			return d->stale = true;
		return o.rfind("txstall=", 0) == 0 && d->faults.option(o);
	}))
		return nullptr;
	return d;
}

} // namespace sim::usb
