/*
 * Emulates the adapter by reacting to host register writes: a request bit schedules or runs a
 * handler, which reads its control block in shared RAM, writes the result there and calls raise to
 * set a status bit. A write to port 2 must end the reset first, because SRB commands are ignored
 * until then; fast-path transmit and reception also need the open command. Sent frames go to
 * station, which answers some itself and hands others to the Ethernet side, while replies and
 * bridged frames share the rx_ queue. arb_busy_ holds back further ARB messages until the host
 * frees the block.
 */
#include "sim/dev/tropic.h"

#include <cstring>

#include "sim/dev/net/echo_station.h"

namespace sim {

namespace {

// Where the model keeps its control blocks and buffers in shared RAM.
constexpr uint32_t INIT_SRB = 0x0100, TXCA = 0x0200, CFG_SRB = 0x0220, ASB = 0x0260,
    OPEN_SRB = 0x0280, ARB = 0x02C0, SSB = 0x02E0, TX_BASE = 0x0400, TX_STRIDE = 536,
    RX_STRIDE = 520, RX_DATA = 512, RX_BUFS = 16, DHB = 0x0400, CLASSIC_RX = 0x2000;
constexpr uint64_t RESPONSE_NS = 20000, RESET_NS = 1000000, REPLY_NS = 50000;

enum : uint8_t {
	SRB_RESP = 0x20, ASB_FREE = 0x10, ARB_CMD = 0x08, SSB_RESP = 0x04, XMIT_DONE = 0x02,
	REQ_XMIT = 0x40, REQ_SRB = 0x20, REQ_ASB = 0x10, REQ_ARB_FREE = 0x02,
};

} // namespace

Tropic::Tropic(const uint8_t m[6])
{
	memcpy(mac, m, 6);
	// The address goes in as nibbles on every other byte: 0x5A becomes 5 and then 0x0A two bytes
	// later.
	for (int i = 0; i < 6; i++) {
		id[4 * i] = (uint8_t)(mac[i] >> 4);
		id[4 * i + 2] = (uint8_t)(mac[i] & 0x0F);
	}
	id[0xA0] = 12;		// ring speed can be changed
	id[0xA2] = 0x0D;	// 4 and 16 Mbit/s
	id[0xAA] = 0x0E;
	id[0xAC] = 0x0E;
	id[0xB6] = 0x0E;	// UTP and STP
	id[0xB8] = 0x0E;
}

void
Tropic::power_cycle()
{
	memset(ram, 0, sizeof(ram));
	isrp_e = isrp_o = isra_o = rrr = 0;
	wrbr = wwcr = 0;
	in_reset = true;
	opened = arb_busy_ = false;
	rx_.clear();
	setup.clear();
	update();
}

void
Tropic::update()
{
	const bool level = (isrp_e & 0x40) != 0 && isrp_o != 0;
	// While the level is high, irq is called on every update, so a port 3 write signals again a
	// level still pending; a low level is passed on only when it changes.
	if (level != line_ || level) {
		line_ = level;
		if (irq)
			irq(level);
	}
}

void
Tropic::raise(uint8_t bits)
{
	isrp_o |= bits;
	update();
}

uint8_t
Tropic::pio_read(uint32_t)
{
	return 0xFF;
}

void
Tropic::pio_write(uint32_t port, uint8_t v)
{
	switch (port) {
	case 0:
		setup.push_back(v);
		if (on_log)
			on_log("setup", v, 0);
		break;
	case 1:
		in_reset = true;
		opened = arb_busy_ = false;
		rx_.clear();
		break;
	case 2:
		if (in_reset && clock != nullptr)
			clock->schedule_in(RESET_NS, [this] { reset_done(); });
		break;
	case 3:
		update();
		break;
	}
}

void
Tropic::reset_done()
{
	if (!in_reset)
		return;
	in_reset = false;
	resets++;
	// The speed the set-up sequence asked for: its fourth byte.
	if (setup.size() >= 4)
		speed16 = setup[setup.size() - 2] == 0x36;
	memset(ram + INIT_SRB, 0, 16);
	ram[INIT_SRB] = 0x80;
	ram[INIT_SRB + 1] = (uint8_t)((speed16 ? 0x01 : 0) | (fast_path ? 0x20 : 0));
	if (resets > good_resets)
		ram[INIT_SRB + 6] = 0x2A;
	wrbr = INIT_SRB;
	srb_ = INIT_SRB;
	raise(SRB_RESP);
}

uint8_t
Tropic::mmio_read(uint32_t off)
{
	if (off >= 0x1F00)
		return id[off - 0x1F00];
	if (off < ACA || off >= ACA + 0x20)
		return 0xFF;
	switch (off - ACA) {
	case 0: return rrr;
	case 2: return (uint8_t)(wrbr >> 8);
	case 3: return (uint8_t)wrbr;
	case 6: return (uint8_t)(wwcr >> 8);
	case 7: return (uint8_t)wwcr;
	case 8: return isrp_e;
	case 9: return isrp_o;
	case 11: return isra_o;
	default: return 0;
	}
}

void
Tropic::mmio_write(uint32_t off, uint8_t v)
{
	if (off < ACA || off >= ACA + 0x60)
		return;
	// The address picks the operation as well as the register: +0x00 stores, +0x20 ANDs, +0x40
	// ORs. Writing 0xDF at ACA + 0x29 clears bit 0x20 of isrp_o and leaves its other bits alone.
	const uint32_t r = (off - ACA) & 0x1F;
	const uint32_t op = (off - ACA) & 0x60;
	auto apply = [op, v](uint8_t &reg) {
		if (op == 0x20)
			reg &= v;
		else if (op == 0x40)
			reg |= v;
		else
			reg = v;
	};
	switch (r) {
	case 0: apply(rrr); break;
	case 8: apply(isrp_e); update(); break;
	case 9: apply(isrp_o); update(); break;
	case 11: {
		// Requests act on a scratch byte when written through the OR address; isra_o keeps its
		// value, so nothing needs clearing once a request is served.
		uint8_t req = 0;
		apply(req);
		if (op != 0x40)
			break;
		if (req & REQ_SRB)
			clock->schedule_in(RESPONSE_NS, [this] { srb_command(); });
		if (req & REQ_XMIT)
			clock->schedule_in(RESPONSE_NS, [this] { fast_transmit(); });
		if (req & REQ_ASB)
			asb_response();
		if (req & REQ_ARB_FREE)
			arb_freed();
		break;
	}
	default:
		break;
	}
}

void
Tropic::srb_command()
{
	if (in_reset)
		return;
	const uint32_t s = srb_;
	const uint8_t cmd = ram[s];
	uint8_t rc = 0;
	switch (cmd) {
	case 0x12: {	// configure the fast path
		const uint16_t units = rd16(s + 8);
		// A transmit buffer takes 67 units of 8 bytes, so 200 units give (200 - 16) / 67 = 2
		// buffers. Thirteen is the most that still leaves room in the 16384 bytes of RAM for
		// sixteen receive buffers after them: 1024 + 13 * 536 + 16 * 520 = 16312.
		nbuf_ = units > 16 ? (uint32_t)(units - 16) / 67 : 0;
		if (nbuf_ > 13)
			nbuf_ = 13;
		wr16(s + 8, (uint16_t)TXCA);
		wr16(s + 10, (uint16_t)CFG_SRB);
		ram[s + 2] = 0;
		srb_ = CFG_SRB;
		wrbr = CFG_SRB;
		// The reply stays where the command was until the host reads it.
		memcpy(ram + CFG_SRB, ram + s, 12);
		raise(SRB_RESP);
		return;
	}
	case 0x03:	// open
		opens++;
		if (open_error != 0) {
			rc = open_error;
			break;
		}
		wr16(s + 8, (uint16_t)ASB);
		wr16(s + 10, (uint16_t)OPEN_SRB);
		wr16(s + 12, (uint16_t)ARB);
		wr16(s + 14, (uint16_t)SSB);
		ram[ASB + 2] = 0xFF;
		// Links the buffers into a ring, with each link 16 bytes into its slot, after the frame
		// header. With two buffers, 0x410 points to 0x628 and 0x628 back to 0x410.
		for (uint32_t i = 0; i < nbuf_; i++) {
			const uint32_t p = TX_BASE + TX_STRIDE * i + 16;
			const uint32_t next = TX_BASE + TX_STRIDE * ((i + 1) % nbuf_) + 16;
			memset(ram + p - 16, 0, TX_STRIDE);
			wr16(p, (uint16_t)next);
		}
		rx_base_ = fast_path ? TX_BASE + TX_STRIDE * nbuf_ : CLASSIC_RX;
		wr16(TXCA + 0, (uint16_t)nbuf_);
		wr16(TXCA + 2, (uint16_t)(TX_BASE + 16));
		wr16(TXCA + 4, (uint16_t)(TX_BASE + TX_STRIDE * (nbuf_ - 1) + 16));
		wr16(TXCA + 10, (uint16_t)(TX_BASE + TX_STRIDE * (nbuf_ - 1) + 16));
		next_tx_ = TX_BASE + 16;
		opened = true;
		if (on_log)
			on_log("open", nbuf_, ram[s + 30]);
		ram[s + 2] = 0;
		// The host reads the reply in the SRB it wrote; later commands go
		// to the new one.
		srb_ = OPEN_SRB;
		raise(SRB_RESP);
		return;
	case 0x15:	// open a SAP: its station
		wr16(s + 4, 0x0101);
		break;
	case 0x0D:	// transmit a frame: the adapter asks for its data
		// The request for data needs the ARB, so while it is taken the command stays in the SRB
		// and is tried again later.
		if (arb_busy_) {
			clock->schedule_in(REPLY_NS, [this] { srb_command(); });
			return;
		}
		// Marked as in progress; the host fills the buffer at DHB and answers through the ASB,
		// where asb_response finishes the job.
		ram[s + 2] = 0xFF;
		memset(ram + ARB, 0, 12);
		ram[ARB] = 0x82;
		ram[ARB + 1] = 0x11;
		wr16(ARB + 4, rd16(s + 4));
		wr16(ARB + 6, (uint16_t)DHB);
		arb_busy_ = true;
		raise(ARB_CMD);
		return;
	case 0x04:
		closes++;
		opened = false;
		break;
	case 0x21:
		speed16 = ram[s + 6] == 16;
		break;
	case 0x08:
		log_reads++;
		break;
	default:
		rc = 0x01;	// invalid command
		break;
	}
	ram[s + 2] = rc;
	raise(SRB_RESP);
}

void
Tropic::fast_transmit()
{
	if (!opened)
		return;
	// Takes ready frames in ring order, at most nbuf_ per request; 0xFE in the header marks one
	// the host has filled.
	for (uint32_t guard = 0; guard < nbuf_; guard++) {
		const uint32_t p = next_tx_;
		if (ram_read(p - 16 + 2) != 0xFE)
			break;
		const uint32_t len = rd16(p - 16 + 6);
		const uint32_t last = rd16(p - 16 + 12);
		std::vector<uint8_t> frame;
		uint32_t buf = p, bufs = 0;
		// 514 is what a 536-byte slot has left after the 16-byte header and 6-byte descriptor, so
		// 1000 bytes can come as 514 and 486. Counting the buffers ends the walk even if the links
		// never reach last.
		while (frame.size() < len && bufs < nbuf_) {
			const uint32_t n = rd16(buf + 4);
			for (uint32_t i = 0; i < n && i < 514 && frame.size() < len; i++)
				frame.push_back(ram_read(buf + 6 + i));
			bufs++;
			if (buf == last)
				break;
			buf = rd16(buf);
		}
		ram[p - 16 + 2] = frame.size() == len ? 0 : 0x22;
		wr16(TXCA + 10, (uint16_t)last);
		next_tx_ = rd16(last);
		frames_sent++;
		buffers_per_frame.push_back(bufs);
		if (on_log)
			on_log("frame", len, bufs);
		if (on_wire)
			on_wire(frame.data(), frame.size());
		station(frame);
	}
	raise(XMIT_DONE);
}

void
Tropic::asb_response()
{
	// A transmit reply: the frame is in the data-hold buffer.
	if (ram[ASB] == 0x0D && ram[ASB + 2] == 0) {
		const uint32_t len = std::min<uint32_t>(rd16(ASB + 6), RAM_SIZE - DHB);
		std::vector<uint8_t> frame(ram + DHB, ram + DHB + len);
		frames_sent++;
		if (on_log)
			on_log("frame", len, 0);
		if (on_wire)
			on_wire(frame.data(), frame.size());
		memset(ram + SSB, 0, 8);
		ram[SSB] = 0x0D;
		ram[SSB + 2] = 0;
		station(frame);
		raise(SSB_RESP);
	}
	// The reply is taken; the ASB is free again.
	ram[ASB + 2] = 0xFF;
}

void
Tropic::arb_freed()
{
	// Frames that queued while the block was busy have no event of their own, so the next delivery
	// starts here.
	arb_busy_ = false;
	if (!rx_.empty())
		clock->schedule_in(REPLY_NS, [this] { deliver_next(); });
}

void
Tropic::deliver_next()
{
	// State may have changed since the event was scheduled; a frame held back by a busy ARB stays
	// queued until arb_freed.
	if (!opened || arb_busy_ || rx_.empty())
		return;
	std::vector<uint8_t> f = std::move(rx_.front());
	rx_.pop_front();
	if (f.size() > RX_DATA * RX_BUFS) {
		lost++;
		return;
	}
	uint32_t at = 0, i = 0;
	// Splits the frame over linked buffers: 600 bytes fill one with 512 and the next with 88. A
	// link points to the next buffer's own link field, at offset 2, and 0 ends the chain.
	while (at < f.size()) {
		const uint32_t b = rx_base_ + RX_STRIDE * i;
		const uint32_t n = (uint32_t)std::min<size_t>(RX_DATA, f.size() - at);
		memcpy(ram + b + 8, f.data() + at, n);
		wr16(b + 6, (uint16_t)n);
		at += n;
		wr16(b + 2, at < f.size() ? (uint16_t)(rx_base_ + RX_STRIDE * (i + 1) + 2) : 0);
		i++;
	}
	memset(ram + ARB, 0, 12);
	ram[ARB] = 0x81;
	wr16(ARB + 6, (uint16_t)(rx_base_ + 2));
	wr16(ARB + 10, (uint16_t)f.size());
	arb_busy_ = true;
	frames_received++;
	raise(ARB_CMD);
}

void
Tropic::ring_status(uint16_t status)
{
	// A status change is dropped, not queued, when the adapter is closed or the ARB is in use.
	if (!opened || arb_busy_)
		return;
	memset(ram + ARB, 0, 12);
	ram[ARB] = 0x84;
	wr16(ARB + 6, status);
	arb_busy_ = true;
	raise(ARB_CMD);
}

// The other station: ARP for its address, ICMP echo.
void
Tropic::station(const std::vector<uint8_t> &f)
{
	if (f.size() < 14)
		return;
	const bool bcast = memcmp(f.data() + 2, "\xff\xff\xff\xff\xff\xff", 6) == 0;
	size_t h = 14;
	std::vector<uint8_t> rif;
	// The top bit of the source address announces a routing field, and the low five bits of that
	// field's first byte give its length, itself included. A first byte of 0x06 moves the header
	// end h from 14 to 20.
	if (f[8] & 0x80) {
		const size_t n = f.size() > 14 ? f[14] & 0x1F : 0;
		if (n < 2 || 14 + n > f.size())
			return;
		rif.assign(f.begin() + 14, f.begin() + 14 + (long)n);
		h += n;
	}
	const bool for_peer = memcmp(f.data() + 2, peer_mac, 6) == 0;
	if (bcast || !for_peer)
		to_ethernet(f, h);
	if (!bcast && !for_peer)
		return;
	static const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0, 0, 0};
	if (f.size() < h + 8 || memcmp(f.data() + h, snap, 6) != 0)
		return;
	const uint16_t type = (uint16_t)(f[h + 6] << 8 | f[h + 7]);
	std::vector<uint8_t> body;
	switch (echo_station_answer(peer_mac, peer_ip, type, f.data() + h + 8, f.size() - h - 8, &body)) {
	case EchoAnswer::Arp:
		// Hardware type 6, IEEE 802.
		body[0] = 0;
		body[1] = 6;
		arp_replies++;
		break;
	case EchoAnswer::Echo:
		echo_replies++;
		break;
	case EchoAnswer::None:
		return;
	}
	std::vector<uint8_t> r = {0x10, 0x40};
	// The requester's address becomes the destination, without the route bit, which belongs to a
	// source address.
	r.insert(r.end(), f.begin() + 8, f.begin() + 14);
	r[2] &= 0x7F;
	r.insert(r.end(), peer_mac, peer_mac + 6);
	if (!rif.empty()) {
		r[8] |= 0x80;
		// Specifically routed back, the direction reversed.
		rif[0] &= 0x1F;
		rif[1] ^= 0x80;
		r.insert(r.end(), rif.begin(), rif.end());
	}
	r.insert(r.end(), snap, snap + 6);
	r.push_back((uint8_t)(type >> 8));
	r.push_back((uint8_t)type);
	r.insert(r.end(), body.begin(), body.end());
	queue_rx(std::move(r));
}

void
Tropic::queue_rx(std::vector<uint8_t> frame)
{
	rx_.push_back(std::move(frame));
	if (!arb_busy_)
		clock->schedule_in(REPLY_NS, [this] { deliver_next(); });
}

// ARP's hardware type names the link: 6 on the ring, 1 on Ethernet.
static void
arp_hardware(std::vector<uint8_t> &f, size_t at, uint16_t type, uint8_t hw)
{
	if (type == 0x0806 && f.size() >= at + 2 && f[at] == 0)
		f[at + 1] = hw;
}

// A translating bridge's ring side: the SNAP type becomes the Ethernet
// type, the routing field and the source's route bit go.
void
Tropic::to_ethernet(const std::vector<uint8_t> &f, size_t h)
{
	static const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0, 0, 0};
	if (!bridge_tx || f.size() < h + 8 || memcmp(f.data() + h, snap, 6) != 0)
		return;
	std::vector<uint8_t> e(f.begin() + 2, f.begin() + 14);
	e[6] &= 0x7F;
	e.insert(e.end(), f.begin() + (long)h + 6, f.end());
	arp_hardware(e, 14, (uint16_t)(e[12] << 8 | e[13]), 1);
	bridged_out++;
	bridge_tx(e.data(), e.size());
}

void
Tropic::from_ethernet(const uint8_t *p, size_t len)
{
	if (len < 14 || !opened)
		return;
	// Ethernet multicast has no ring equivalent here: only broadcasts
	// and frames for the adapter cross.
	const bool group = memcmp(p, "\xff\xff\xff\xff\xff\xff", 6) == 0;
	if (!group && memcmp(p, mac, 6) != 0)
		return;
	const uint16_t type = (uint16_t)(p[12] << 8 | p[13]);
	// Below 0x0600 the field is an IEEE 802.3 length, which leaves no type to carry over in SNAP.
	if (type < 0x0600)
		return;
	static const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0, 0, 0};
	std::vector<uint8_t> r = {0x10, 0x40};
	r.insert(r.end(), p, p + 12);
	r[8] &= 0x7F;
	r.insert(r.end(), snap, snap + 6);
	r.insert(r.end(), p + 12, p + len);
	arp_hardware(r, 22, type, 6);
	bridged_in++;
	queue_rx(std::move(r));
}

} // namespace sim
