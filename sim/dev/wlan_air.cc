#include "sim/dev/wlan_air.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sim::wlan {

namespace {

// Radiotap: version, length and presence word, then TSFT, flags, rate,
// channel (frequency and flags) and antenna signal, each at its alignment.
struct [[gnu::packed]] Radiotap {
	uint8_t version;
	uint8_t pad;
	uint16_t len;
	uint32_t present;
	uint64_t tsft;
	uint8_t flags;
	uint8_t rate;
	uint16_t chan_freq;
	uint16_t chan_flags;
	int8_t signal;
};
static_assert(sizeof(Radiotap) == 23);
static_assert(offsetof(Radiotap, tsft) == 8 && offsetof(Radiotap, chan_freq) == 18 &&
    offsetof(Radiotap, signal) == 22);

constexpr uint32_t RT_TSFT = 1u << 0, RT_FLAGS = 1u << 1, RT_RATE = 1u << 2,
	RT_CHANNEL = 1u << 3, RT_DBM_SIGNAL = 1u << 5;
constexpr uint16_t CH_CCK = 0x0020, CH_OFDM = 0x0040, CH_2GHZ = 0x0080, CH_5GHZ = 0x0100;
constexpr uint8_t FC1_RETRY = 0x08;
constexpr uint32_t LINKTYPE_RADIOTAP = 127;

// Direct-sequence rates (1, 2, 5.5, 11 Mb/s) take the long preamble and
// header; the others are OFDM.
bool
is_dsss(uint8_t rate)
{
	return rate == 2 || rate == 4 || rate == 11 || rate == 22;
}

// After a unicast attempt the sender waits a short interframe space and
// the acknowledgement (at 1 Mb/s: preamble plus 14 bytes) or its timeout.
constexpr uint64_t SIFS_NS = 10000, ACK_NS = 192000 + 14 * 8 * 1000;

} // namespace

Pcap::~Pcap()
{
	if (f_ != nullptr)
		fclose(f_);
}

bool
Pcap::open(const std::string &path, std::string *err)
{
	f_ = fopen(path.c_str(), "wb");
	if (f_ == nullptr) {
		*err = strerror(errno);
		return false;
	}
	const uint32_t hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, LINKTYPE_RADIOTAP};
	fwrite(hdr, sizeof(hdr), 1, f_);
	fflush(f_);
	return true;
}

void
Pcap::write(const uint8_t *frame, size_t len, const RxInfo &info)
{
	if (f_ == nullptr)
		return;
	Radiotap rt = {};
	rt.len = sizeof(rt);
	rt.present = RT_TSFT | RT_FLAGS | RT_RATE | RT_CHANNEL | RT_DBM_SIGNAL;
	rt.tsft = info.time_ns / 1000;
	rt.rate = info.rate;
	rt.chan_freq = info.freq;
	rt.chan_flags = (uint16_t)((info.freq < 3000 ? CH_2GHZ : CH_5GHZ) |
	    (is_dsss(info.rate) ? CH_CCK : CH_OFDM));
	rt.signal = info.signal_dbm;
	const uint32_t caplen = (uint32_t)(sizeof(rt) + len);
	const uint32_t rec[4] = {(uint32_t)(info.time_ns / 1000000000),
	    (uint32_t)(info.time_ns % 1000000000 / 1000), caplen, caplen};
	fwrite(rec, sizeof(rec), 1, f_);
	fwrite(&rt, sizeof(rt), 1, f_);
	fwrite(frame, len, 1, f_);
	fflush(f_);
}

Air::Endpoint *
Air::join()
{
	endpoints_.push_back(std::make_unique<Endpoint>());
	return endpoints_.back().get();
}

void
Air::leave(Endpoint *ep)
{
	for (auto it = endpoints_.begin(); it != endpoints_.end(); ++it) {
		if (it->get() == ep) {
			endpoints_.erase(it);
			return;
		}
	}
}

uint64_t
Air::airtime_ns(size_t len, uint8_t rate)
{
	if (rate == 0)
		rate = 2;
	const uint64_t preamble = is_dsss(rate) ? 192000 : 20000;
	return preamble + (uint64_t)len * 8 * 2000 / rate;
}

Air::Endpoint *
Air::receiver(const Endpoint *from, const uint8_t *addr1) const
{
	for (const auto &ep : endpoints_) {
		if (ep.get() != from && ep->live && ep->freq == from->freq &&
		    memcmp(ep->addr, addr1, 6) == 0)
			return ep.get();
	}
	return nullptr;
}

void
Air::transmit(Endpoint *from, std::vector<uint8_t> frame, uint8_t rate, unsigned retry_limit,
    std::function<void(TxResult)> done)
{
	auto f = std::make_shared<std::vector<uint8_t>>(std::move(frame));
	attempt(from, f, rate, 0, retry_limit, std::move(done));
}

void
Air::attempt(Endpoint *from, std::shared_ptr<std::vector<uint8_t>> frame, uint8_t rate,
    unsigned retry, unsigned retry_limit, std::function<void(TxResult)> done)
{
	const uint64_t end = clock_.now() + airtime_ns(frame->size(), rate);
	clock_.schedule(end, [this, from, frame, rate, retry, retry_limit, done, end]() {
		frames_sent++;
		std::vector<uint8_t> &f = *frame;
		if (retry > 0 && f.size() >= 2)
			f[1] |= FC1_RETRY;
		RxInfo info;
		info.freq = from->freq;
		info.rate = rate;
		info.signal_dbm = from->signal_dbm;
		info.time_ns = end;
		pcap_.write(f.data(), f.size(), info);
		// Copies first: a receiver may answer, and so change the list.
		std::vector<Endpoint *> heard;
		for (const auto &ep : endpoints_) {
			if (ep.get() != from && ep->live && ep->freq == from->freq && ep->receive)
				heard.push_back(ep.get());
		}
		const bool group = f.size() < 10 || (f[4] & 1) != 0;
		const bool acked = !group && receiver(from, &f[4]) != nullptr;
		for (Endpoint *ep : heard)
			ep->receive(f, info);
		if (group) {
			done(TxResult{true, 0});
			return;
		}
		if (acked) {
			clock_.schedule(end + SIFS_NS + ACK_NS, [done, retry]() { done(TxResult{true, retry}); });
			return;
		}
		if (retry < retry_limit) {
			clock_.schedule(end + SIFS_NS + ACK_NS, [this, from, frame, rate, retry, retry_limit,
			    done]() { attempt(from, frame, rate, retry + 1, retry_limit, done); });
			return;
		}
		frames_lost++;
		clock_.schedule(end + SIFS_NS + ACK_NS, [done, retry]() { done(TxResult{false, retry}); });
	});
}

} // namespace sim::wlan
