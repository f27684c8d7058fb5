// The test radio's model: a window of registers in front of one endpoint of
// the simulated air, frames moved through data registers four bytes at a
// time. Every test machine of the executable gets AR_UNITS of them on one
// air; ZORVEX_WLAN_PCAP names a radiotap capture of it, ZORVEX_WLAN_PEER
// the socket of a host peer on it.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/wlan_air.h"
#include "sim/machine/machine.h"
#include "tests/net80211/air_radio_regs.h"
#include "tests/net80211/host/test_air.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::wlan::Air;

class AirRadio : public sim::Device {
public:
	AirRadio(sim::Machine &m, Air &air) : m_(m), air_(air)
	{
		ep_ = air.join();
		ep_->receive = [this](const std::vector<uint8_t> &f, const sim::wlan::RxInfo &i) {
			// The address filter: unicast for others only when promiscuous.
			if (!(ctrl_ & AR_CTRL_PROMISC) && f.size() >= 10 && !(f[4] & 1) &&
			    memcmp(&f[4], ep_->addr, 6) != 0)
				return;
			if (rxq_.size() >= AR_RX_QUEUE) {
				rx_drops_++;
				return;
			}
			rxq_.push_back(Rx{f, i});
			isr_ |= AR_INT_RX;
		};
	}
	const char *name() const override { return "air_radio"; }

	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 4)
			return false;
		switch (off) {
		case AR_ID: *val = AR_ID_VALUE; return true;
		case AR_CTRL: *val = ctrl_; return true;
		case AR_FREQ: *val = ep_->freq; return true;
		case AR_ISR: *val = isr_; return true;
		case AR_TSF_LO: {
			const uint64_t us = m_.clock.now() / 1000;
			tsf_hi_ = (uint32_t)(us >> 32);
			*val = (uint32_t)us;
			return true;
		}
		case AR_TSF_HI: *val = tsf_hi_; return true;
		case AR_BINTVAL: *val = bintval_; return true;
		case AR_TX_STATUS: *val = tx_status_; return true;
		case AR_RX_INFO:
			*val = rxq_.empty() ? 0 :
			    (uint32_t)rxq_.front().f.size() | (uint32_t)rxq_.front().i.rate << 16;
			return true;
		case AR_RX_SIGNAL:
			*val = rxq_.empty() ? 0 : (uint32_t)(int32_t)rxq_.front().i.signal_dbm;
			return true;
		case AR_RX_DATA: {
			if (rxq_.empty())
				return false;
			const std::vector<uint8_t> &f = rxq_.front().f;
			uint32_t v = 0;
			for (int b = 0; b < 4; b++) {
				if (rx_off_ < f.size())
					v |= (uint32_t)f[rx_off_] << (8 * b);
				rx_off_++;
			}
			*val = v;
			return true;
		}
		case AR_RX_DROPS: *val = rx_drops_; return true;
		case AR_TX_SIGNAL: *val = (uint32_t)(int32_t)ep_->signal_dbm; return true;
		default: return false;
		}
	}

	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 4)
			return false;
		switch (off) {
		case AR_CTRL:
			ctrl_ = val & (AR_CTRL_LIVE | AR_CTRL_PROMISC);
			set_live((val & AR_CTRL_LIVE) != 0);
			return true;
		case AR_FREQ: ep_->freq = (uint16_t)val; return true;
		case AR_ADDR_LO:
			for (int b = 0; b < 4; b++)
				ep_->addr[b] = (uint8_t)(val >> (8 * b));
			return true;
		case AR_ADDR_HI:
			ep_->addr[4] = (uint8_t)val;
			ep_->addr[5] = (uint8_t)(val >> 8);
			return true;
		case AR_ISR: isr_ &= ~val; return true;
		case AR_BINTVAL: set_bintval(val); return true;
		case AR_TX_DATA:
			for (int b = 0; b < 4; b++)
				txbuf_.push_back((uint8_t)(val >> (8 * b)));
			return true;
		case AR_TX_GO: return send(val);
		case AR_RX_POP:
			if (!rxq_.empty())
				rxq_.pop_front();
			rx_off_ = 0;
			if (rxq_.empty())
				isr_ &= ~AR_INT_RX;
			return true;
		case AR_TX_SIGNAL: ep_->signal_dbm = (int8_t)val; return true;
		default: return false;
		}
	}

private:
	struct Rx {
		std::vector<uint8_t> f;
		sim::wlan::RxInfo i;
	};

	// A second frame before the first one's end, or a length beyond what
	// was written, is a driver fault.
	bool send(uint32_t val)
	{
		const size_t len = val & 0xffff;
		if ((tx_status_ & AR_TX_BUSY) || len > txbuf_.size() || len < 10 || !ep_->live)
			return false;
		txbuf_.resize(len);
		tx_status_ = AR_TX_BUSY;
		air_.transmit(ep_, std::move(txbuf_), (uint8_t)(val >> 16), val >> 24,
		    [this](sim::wlan::TxResult r) {
			    tx_status_ = (r.acked ? (uint32_t)AR_TX_ACKED : 0u) | r.retries << 8;
			    isr_ |= AR_INT_TXDONE;
		    });
		txbuf_.clear();
		return true;
	}

	void set_live(bool live)
	{
		ep_->live = live;
		if (live && tick_ == 0)
			tick();
		if (!live && tick_ != 0) {
			m_.clock.cancel(tick_);
			tick_ = 0;
		}
	}

	void tick()
	{
		tick_ = m_.clock.schedule_in(1000000000, [this]() {
			isr_ |= AR_INT_TICK;
			tick();
		});
	}

	void set_bintval(uint32_t tu)
	{
		bintval_ = tu;
		if (tbtt_ != 0)
			m_.clock.cancel(tbtt_);
		tbtt_ = 0;
		if (tu != 0)
			tbtt();
	}

	void tbtt()
	{
		tbtt_ = m_.clock.schedule_in((uint64_t)bintval_ * 1024 * 1000, [this]() {
			isr_ |= AR_INT_TBTT;
			tbtt();
		});
	}

	sim::Machine &m_;
	Air &air_;
	Air::Endpoint *ep_;
	uint32_t ctrl_ = 0, isr_ = 0, tsf_hi_ = 0, bintval_ = 0, tx_status_ = 0, rx_drops_ = 0;
	uint64_t tick_ = 0, tbtt_ = 0;
	std::vector<uint8_t> txbuf_;
	std::deque<Rx> rxq_;
	size_t rx_off_ = 0;
};

std::unique_ptr<Air> the_air;

} // namespace

Air &
test_air(sim::Machine &m)
{
	// A hook marks the machine the air was made for: a new machine of
	// the next test may sit at the old one's address.
	if (the_air != nullptr && m.test_hooks.count("air.made") != 0)
		return *the_air;
	the_air = std::make_unique<Air>(m.clock);
	m.test_hooks["air.made"] = [](int64_t) -> int64_t { return 1; };
	if (const char *path = getenv("ZORVEX_WLAN_PCAP")) {
		std::string err;
		if (!the_air->open_pcap(path, &err))
			m.fatal("ZORVEX_WLAN_PCAP %s: %s", path, err.c_str());
	}
	if (const char *path = getenv("ZORVEX_WLAN_PEER")) {
		std::string err;
		if (!the_air->open_peer(path, &err))
			m.fatal("ZORVEX_WLAN_PEER %s: %s", path, err.c_str());
	}
	return *the_air;
}

namespace {

ktest_host::TestSetup setup([](sim::Machine &m) {
	Air &air = test_air(m);
	for (int i = 0; i < (int)AR_UNITS; i++)
		m.add_device<AirRadio>(AR_BASE + i * AR_SIZE, AR_SIZE, m, air);
});

} // namespace
