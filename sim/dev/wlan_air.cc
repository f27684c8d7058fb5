#include "sim/dev/wlan_air.h"

#include <map>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A message between the air and its host peer: this header, then a frame
// (or an address), little endian.
struct PeerMsg {
	uint8_t kind;
	uint8_t rate;		// 500 kb/s units
	uint16_t freq;		// MHz
	int8_t signal;		// dBm
	uint8_t pad[3];
	uint64_t arg;		// time in us (frames), beacon interval in TU (joins)
};
static_assert(sizeof(PeerMsg) == 16 && offsetof(PeerMsg, arg) == 8);

enum : uint8_t {
	PEER_DONE = 0,		// peer: the answer is complete
	PEER_FRAME = 1,		// either way: a frame on the air
	PEER_TBTT = 2,		// air: an access point's beacon is due (its address)
	PEER_JOIN = 3,		// peer: an address it plays, its frequency and interval
	PEER_HELLO = 4,		// air: the first message
};

// A peer that answers nothing for this long has failed.
constexpr int PEER_LIMIT_MS = 10000;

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

Air::~Air()
{
	if (peer_fd_ >= 0)
		close(peer_fd_);
}

[[noreturn]] static void
clock_peer_failed(const char *what, const char *why)
{
	if (Machine::current() != nullptr)
		Machine::current()->fatal("wlan peer: %s: %s", what, why);
	fprintf(stderr, "wlan peer: %s: %s\n", what, why);
	abort();
}

bool
Air::open_peer(const std::string &path, std::string *err)
{
	struct sockaddr_un sun = {};
	sun.sun_family = AF_UNIX;
	if (path.size() >= sizeof(sun.sun_path)) {
		*err = "path too long";
		return false;
	}
	memcpy(sun.sun_path, path.data(), path.size());
	peer_fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
	// An address of our own (autobound) for the peer's answers.
	struct sockaddr_un self = {};
	self.sun_family = AF_UNIX;
	if (peer_fd_ < 0 || bind(peer_fd_, (struct sockaddr *)&self, sizeof(sa_family_t)) != 0 ||
	    connect(peer_fd_, (struct sockaddr *)&sun, sizeof(sun)) != 0) {
		*err = strerror(errno);
		return false;
	}
	peer_send(PEER_HELLO, RxInfo{}, nullptr, 0);
	peer_take();
	return true;
}

void
Air::peer_send(uint8_t kind, const RxInfo &info, const uint8_t *data, size_t len)
{
	std::vector<uint8_t> buf(sizeof(PeerMsg) + len);
	PeerMsg h = {};
	h.kind = kind;
	h.rate = info.rate;
	h.freq = info.freq;
	h.signal = info.signal_dbm;
	h.arg = info.time_ns / 1000;
	memcpy(buf.data(), &h, sizeof(h));
	if (len != 0)
		memcpy(buf.data() + sizeof(h), data, len);
	if (send(peer_fd_, buf.data(), buf.size(), 0) != (ssize_t)buf.size())
		clock_peer_failed("send", strerror(errno));
}

// Reads the peer's answer up to its done message: frames go on the air
// now, from the endpoint of their transmitter address.
void
Air::peer_take()
{
	std::vector<uint8_t> buf(65536);
	for (;;) {
		struct pollfd p = {peer_fd_, POLLIN, 0};
		if (poll(&p, 1, PEER_LIMIT_MS) != 1)
			clock_peer_failed("answer", "none in time");
		ssize_t n = recv(peer_fd_, buf.data(), buf.size(), 0);
		if (n < (ssize_t)sizeof(PeerMsg))
			clock_peer_failed("answer", n < 0 ? strerror(errno) : "short message");
		PeerMsg h;
		memcpy(&h, buf.data(), sizeof(h));
		const uint8_t *body = buf.data() + sizeof(h);
		const size_t len = (size_t)n - sizeof(h);
		if (h.kind == PEER_DONE)
			return;
		if (h.kind == PEER_JOIN && len == 6) {
			Endpoint *ep = join();
			memcpy(ep->addr, body, 6);
			ep->freq = h.freq;
			ep->live = true;
			ep->signal_dbm = h.signal;
			peer_eps_.push_back(ep);
			if (h.arg != 0)
				peer_tbtt(ep, (uint32_t)h.arg);
			continue;
		}
		if (h.kind != PEER_FRAME || len < 16)
			clock_peer_failed("answer", "unknown message");
		Endpoint *from = nullptr;
		for (Endpoint *ep : peer_eps_) {
			if (memcmp(ep->addr, body + 10, 6) == 0)
				from = ep;
		}
		if (from == nullptr)
			clock_peer_failed("frame", "from an address the peer never declared");
		if (h.freq != 0)
			from->freq = h.freq;
		from->signal_dbm = h.signal;
		transmit(from, std::vector<uint8_t>(body, body + len), h.rate != 0 ? h.rate : 2,
		    3, [](TxResult) {});
	}
}

void
Air::peer_tbtt(Endpoint *ap, uint32_t tu)
{
	clock_.schedule_in((uint64_t)tu * 1024 * 1000, [this, ap, tu]() {
		RxInfo info;
		info.freq = ap->freq;
		info.time_ns = clock_.now();
		peer_send(PEER_TBTT, info, ap->addr, 6);
		peer_take();
		peer_tbtt(ap, tu);
	});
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
		// The peer hears what reaches any address it plays, once.
		if (peer_fd_ >= 0) {
			bool from_peer = false, heard_by_peer = false;
			for (Endpoint *ep : peer_eps_) {
				from_peer |= ep == from;
				heard_by_peer |= ep->freq == from->freq;
			}
			if (!from_peer && heard_by_peer) {
				peer_send(PEER_FRAME, info, f.data(), f.size());
				peer_take();
			}
		}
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

Air &
board_air(Machine &m)
{
	static const char key = 0;
	std::shared_ptr<void> &part = m.parts[&key];
	if (part != nullptr)
		return *static_cast<Air *>(part.get());
	auto a = std::make_shared<Air>(m.clock);
	part = a;
	std::string err;
	if (!m.board.wlan_pcap.empty() && !a->open_pcap(m.board.wlan_pcap, &err))
		m.fatal("--wlan-pcap %s: %s", m.board.wlan_pcap.c_str(), err.c_str());
	if (!m.board.wlan_peer.empty() && !a->open_peer(m.board.wlan_peer, &err))
		m.fatal("--wlan-peer %s: %s", m.board.wlan_peer.c_str(), err.c_str());
	return *a;
}

} // namespace sim::wlan
