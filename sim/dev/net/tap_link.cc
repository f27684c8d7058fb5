#include "sim/dev/net/tap_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

TapLink::~TapLink()
{
	if (fd_ >= 0)
		close(fd_);
}

bool
TapLink::open(const std::string &name, std::string *err)
{
	int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		*err = std::string("/dev/net/tun: ") + strerror(errno);
		return false;
	}
	ifreq ifr{};
	ifr.ifr_flags = (tun ? IFF_TUN : IFF_TAP) | IFF_NO_PI;
	snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name.c_str());
	if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
		*err = name + ": " + strerror(errno);
		close(fd);
		return false;
	}
	fd_ = fd;
	return true;
}

namespace {

uint64_t
wall_ms()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
	    std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint16_t
be16(const uint8_t *q)
{
	return (uint16_t)(q[0] << 8 | q[1]);
}

uint32_t
be32(const uint8_t *q)
{
	return (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3];
}

} // namespace

// The TCP segment in a frame (a TUN's packet when tun), from the first n
// bytes of it, the whole being len bytes long: the head is enough, so a
// frame sent in pieces is read from its first. IPv4 or IPv6 (past its
// option headers), behind up to two VLAN tags; false for anything else,
// a fragment among them.
bool
tcp_segment(const uint8_t *p, size_t n, size_t len, bool tun, TcpSegment *t)
{
	size_t off = 0;
	uint16_t type;
	if (tun) {
		if (n < 1)
			return false;
		type = (p[0] >> 4) == 6 ? 0x86dd : 0x0800;
	} else {
		if (n < 14)
			return false;
		type = be16(p + 12);
		off = 14;
		for (int tags = 0; tags < 2 && (type == 0x8100 || type == 0x88a8); tags++) {
			if (n < off + 4)
				return false;
			type = be16(p + off + 2);
			off += 4;
		}
	}
	size_t l4, end;
	*t = TcpSegment{};
	if (type == 0x0800) {
		if (n < off + 20 || (p[off] >> 4) != 4)
			return false;
		const size_t ihl = (size_t)(p[off] & 0x0f) * 4;
		end = off + be16(p + off + 2);
		if (p[off + 9] != 6 || ihl < 20 || end > len || (be16(p + off + 6) & 0x3fff) != 0)
			return false;
		memcpy(t->src, p + off + 12, 4);
		memcpy(t->dst, p + off + 16, 4);
		l4 = off + ihl;
	} else if (type == 0x86dd) {
		if (n < off + 40 || (p[off] >> 4) != 6)
			return false;
		end = off + 40 + be16(p + off + 4);
		if (end > len)
			return false;
		memcpy(t->src, p + off + 8, 16);
		memcpy(t->dst, p + off + 24, 16);
		uint8_t next = p[off + 6];
		l4 = off + 40;
		// Hop-by-hop, routing and destination options.
		while (next == 0 || next == 43 || next == 60) {
			if (n < l4 + 2)
				return false;
			next = p[l4];
			l4 += ((size_t)p[l4 + 1] + 1) * 8;
		}
		if (next != 6)
			return false;
	} else {
		return false;
	}
	if (n < l4 + 20 || end < l4 + 20)
		return false;
	const size_t doff = (size_t)(p[l4 + 12] >> 4) * 4;
	if (doff < 20 || l4 + doff > end)
		return false;
	t->sport = be16(p + l4);
	t->dport = be16(p + l4 + 2);
	t->seq = be32(p + l4 + 4);
	t->ack = be32(p + l4 + 8);
	t->flags = p[l4 + 13];
	t->len = (uint32_t)(end - l4 - doff) + (t->flags & kTcpSyn ? 1 : 0) + (t->flags & kTcpFin ? 1 : 0);
	return true;
}

namespace {

// A segment without data and without SYN, FIN or RST.
bool
bare_ack(const TcpSegment &t)
{
	return t.len == 0 && !(t.flags & kTcpRst);
}

bool
seq_after(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) > 0;
}

} // namespace

// The board's TCP data in flight is owed its acknowledgement, whatever
// else the peer sends meanwhile (its own data on the same connection, an
// answer on another): without it the board's clock would run on into its
// retransmission time-out while the acknowledgement is merely late. True
// when the segment asks an answer of the host: not when it only resends
// to a peer the board has stopped waiting for.
bool
TapLink::tcp_sent(const TcpSegment &t)
{
	auto it = std::find_if(unacked_.begin(), unacked_.end(), [&t](const Unacked &u) {
		return memcmp(u.local, t.src, 16) == 0 && memcmp(u.remote, t.dst, 16) == 0 &&
		    u.lport == t.sport && u.rport == t.dport;
	});
	if (t.flags & kTcpRst) {
		if (it != unacked_.end())
			unacked_.erase(it);
		return true;
	}
	if (it != unacked_.end() && it->given_up) {
		// A connection begun anew (a SYN of another first sequence
		// number) is owed anew; a silent peer's retransmissions ask
		// nothing.
		if (!(t.flags & kTcpSyn) || (t.flags & kTcpAck) || t.seq == it->snd_una)
			return false;
		unacked_.erase(it);
		it = unacked_.end();
	}
	if (t.len == 0)
		return true;
	const uint32_t end = t.seq + t.len;
	if (it == unacked_.end()) {
		if (unacked_.size() >= kUnackedMax)
			unacked_.erase(unacked_.begin());
		Unacked u{};
		memcpy(u.local, t.src, 16);
		memcpy(u.remote, t.dst, 16);
		u.lport = t.sport;
		u.rport = t.dport;
		u.snd_una = t.seq;
		u.snd_max = end;
		u.since_ms = wall_ms();
		unacked_.push_back(u);
	} else if (seq_after(end, it->snd_max)) {
		it->snd_max = end;
	}
	return true;
}

void
TapLink::tcp_received(const TcpSegment &t)
{
	for (auto it = unacked_.begin(); it != unacked_.end(); ++it) {
		if (memcmp(it->local, t.dst, 16) != 0 || memcmp(it->remote, t.src, 16) != 0 ||
		    it->lport != t.dport || it->rport != t.sport)
			continue;
		if ((t.flags & kTcpRst) ||
		    ((t.flags & kTcpAck) && !seq_after(it->snd_max, t.ack))) {
			unacked_.erase(it);
		} else if ((t.flags & kTcpAck) && seq_after(t.ack, it->snd_una)) {
			// A peer that acknowledges some of it is alive: a long
			// transfer is waited for as long as it makes progress.
			it->snd_una = t.ack;
			it->since_ms = wall_ms();
			it->given_up = false;
		}
		return;
	}
}

bool
TapLink::tcp_owed(uint64_t now)
{
	// As long as any other answer: a peer that has acknowledged nothing
	// for that long never will, and its connection's own time-out runs
	// in the board's time from then on.
	bool owed = false;
	for (Unacked &u : unacked_) {
		if (!u.given_up && now - u.since_ms > HostOwed::kLimitMs)
			u.given_up = true;
		owed |= !u.given_up;
	}
	return owed;
}

Clock::IdleWait
TapLink::idle_wait()
{
	if (wait_ms == 0)
		return {};
	Clock::IdleWait w;
	const uint64_t now = wall_ms();
	w.owed = owed.owed();
	w.owed = tcp_owed(now) || w.owed;
	const uint64_t since = now - last_send_ms_;
	if (w.owed && since < wait_ms)
		w.min_ms = wait_ms - (unsigned)since;
	// A frame just in that was no answer (one the board drops) is often
	// the first of several the host sends at once: the rest get a moment.
	const uint64_t since_in = now - last_recv_ms_;
	if (since_in < wait_ms)
		w.min_ms = std::max(w.min_ms, wait_ms - (unsigned)since_in);
	return w;
}

// A frame to a group of stations (the low bit of its destination's first
// octet): asked of whoever is there, perhaps no one. A TUN's packets have
// no such address; each goes to the peer on its far side.
bool
TapLink::to_group(const uint8_t *p, size_t len) const
{
	return !tun && len > 0 && (p[0] & 1);
}

bool
TapLink::sending(const uint8_t *p, size_t n, size_t len)
{
	if (fd_ < 0)
		return false;
	// Even a bare acknowledgement: the rest of a reply may follow it.
	last_send_ms_ = wall_ms();
	TcpSegment t;
	if (!tcp_segment(p, n, len, tun, &t) || tcp_sent(t))
		owed.sent(to_group(p, n));
	return true;
}

void
TapLink::send(const uint8_t *p, size_t len)
{
	if (!sending(p, len, len))
		return;
	ssize_t n = ::write(fd_, p, len);
	(void)n;	// a full host queue drops the frame, as a wire would
}

void
TapLink::sendv(const iovec *iov, int n)
{
	size_t head = 0, len = 0;
	for (int i = 0; i < n; i++) {
		const size_t take = std::min(iov[i].iov_len, head_.size() - head);
		memcpy(head_.data() + head, iov[i].iov_base, take);
		head += take;
		len += iov[i].iov_len;
	}
	if (!sending(head_.data(), head, len))
		return;
	ssize_t r = ::writev(fd_, iov, n);
	(void)r;
}

void
TapLink::drain()
{
	buf_.resize(65536);
	for (;;) {
		ssize_t n = ::read(fd_, buf_.data(), buf_.size());
		if (n <= 0)
			break;
		last_recv_ms_ = wall_ms();
		TcpSegment t;
		const bool tcp = tcp_segment(buf_.data(), (size_t)n, (size_t)n, tun, &t);
		if (tcp)
			tcp_received(t);
		// Nor is the host's own chatter to a group (its router and
		// listener reports) an answer to what the board asked.
		if (!(tcp && bare_ack(t)) && !to_group(buf_.data(), (size_t)n))
			owed.answered();
		if (deliver)
			deliver(buf_.data(), (size_t)n);
	}
}


std::shared_ptr<TapLink>
tap_connect(Machine &m, const std::string &name,
    std::function<void(const uint8_t *, size_t)> deliver,
    std::function<void(const uint8_t *, size_t)> *tx, std::string *err, bool tun)
{
	auto tap = std::make_shared<TapLink>();
	tap->tun = tun;
	if (!tap->open(name, err))
		return nullptr;
	tap->wait_ms = m.board.tap_wait_ms;
	tap->deliver = std::move(deliver);
	*tx = [tap](const uint8_t *p, size_t n) { tap->send(p, n); };
	TapLink *t = tap.get();
	auto drain = [tap] { tap->drain(); };
	if (m.clock.mode() == Clock::Mode::RealTime)
		m.clock.watch_fd(t->fd(), drain);
	else
		m.clock.watch_fd_idle(t->fd(), drain, [t] { return t->idle_wait(); });
	return tap;
}

bool
tap_attach(Machine &m, std::function<void(const uint8_t *, size_t)> deliver,
    std::function<void(const uint8_t *, size_t)> *tx)
{
	if (m.board.tap.empty())
		return false;
	std::string err;
	if (!tap_connect(m, m.board.tap, std::move(deliver), tx, &err))
		m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
	return true;
}

} // namespace sim
