/*
 * Models the card as byte memory in which a few offsets act when read or written. The host fills
 * the transmit chain and writes a mailbox command; transmit() gathers the frame, raises the done
 * status and hands it to station(), which passes it to the wire or answers it. Replies come back
 * through arrive() into a queue, and load_rx() lays them one at a time into the receive chain.
 * Until the host ends initialisation load_rx() waits and the interrupt line stays low.
 */
#include "sim/dev/net/cnw_radio.h"

#include "sim/dev/net/echo_station.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Card memory (offsets from the card address of the window).
enum : uint32_t {
	CMD = 0x0100, RESET_REG = 0x0114, RX_STATUS = 0x0120, RX_ACK = 0x0124,
	TX_STATUS = 0x0130, TX_ACK = 0x0134, TX_FIRST = 0x0140, TX_CAP = 0x0142,
	TX_DATAOFF = 0x0144, TX_FREE = 0x014E, RX_LENGTH = 0x0150, RX_LINK = 0x0152,
	MAC = 0x0160, INIT_DONE = 0x8000, INTR_PENDING = 0x8002, STATUS = 0x8004,
	INIT_REG = 0x800A, RESET_LINE = 0x800C,
};

enum : uint8_t {
	ST_TXOK = 0x01, ST_READY = 0x08, ST_TXDONE = 0x20, ST_RXERR = 0x40, ST_RX = 0x80,
};

// 1 Mbit/s: 8 microseconds a byte.
constexpr uint64_t NS_PER_BYTE = 8000;
const uint8_t CARD_MAC[6] = {0x00, 0x00, 0xF0, 0x15, 0x00, 0x01};

// The count also fixes where the closing 0 is expected, so a command with arguments needs an entry
// here or it runs with none.
int
arg_count(uint8_t cmd)
{
	switch (cmd) {
	case 0x01: case 0x02: return 1;
	case 0x08: case 0x0A: case 0x0B: return 2;
	default: return 0;
	}
}

} // namespace

CnwRadio::CnwRadio(Clock *clock) : clock_(clock), mem_(SIZE, 0)
{
	power_cycle();
}

CnwRadio::~CnwRadio()
{
	*alive_ = false;
}

void
CnwRadio::note(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	model_log_line(log, fmt, ap);
	va_end(ap);
}

// Leaves the transmit chain as 0x0400, 0x0610, 0x0820 and back to 0x0400. Clearing running drops
// the interrupt line through update_irq(), and frames still queued for the host are lost.
void
CnwRadio::power_cycle()
{
	std::fill(mem_.begin(), mem_.end(), 0);
	running = false;
	rx_loaded_ = tx_busy_ = false;
	rxq_.clear();
	wr16(TX_FIRST, TX_BUF0);
	wr16(TX_CAP, TX_CAPACITY);
	wr16(TX_DATAOFF, TX_DATA);
	// The transmit buffers in a chain, the last one linking back.
	for (uint32_t i = 0; i < TX_BUFS; i++)
		wr16(TX_BUF0 + i * TX_STRIDE, (uint16_t)(TX_BUF0 + ((i + 1) % TX_BUFS) * TX_STRIDE));
	memcpy(&mem_[MAC], CARD_MAC, 6);
	mem_[TX_FREE] = 1;
	mem_[STATUS] = ST_TXOK;
	update_irq();
}

uint8_t
CnwRadio::read(uint32_t off)
{
	if (off >= SIZE)
		return 0xFF;
	if (off == STATUS)
		return (uint8_t)((mem_[STATUS] & ~ST_READY) | (never_ready ? 0 : ST_READY));
	if (off == INTR_PENDING)
		return (mem_[STATUS] & (ST_TXDONE | ST_RXERR | ST_RX)) ? 0x02 : 0x00;
	return mem_[off];
}

void
CnwRadio::write(uint32_t off, uint8_t v)
{
	if (off >= SIZE)
		return;
	switch (off) {
	case RESET_LINE:
		if (v & 0x80) {
			note("reset");
			const std::vector<uint8_t> keep(mem_.begin() + CMD, mem_.begin() + CMD + 4);
			power_cycle();
			// The mailbox keeps what was last written to it.
			std::copy(keep.begin(), keep.end(), mem_.begin() + CMD);
		}
		return;
	case INIT_DONE:
		mem_[off] = v;
		if (v == 0x41) {
			running = true;
			note("running");
			load_rx();
		}
		return;
	case TX_ACK:
		mem_[STATUS] &= (uint8_t)~ST_TXDONE;
		mem_[TX_STATUS] = 0;
		mem_[TX_FREE] = 1;
		mem_[STATUS] |= ST_TXOK;
		tx_busy_ = false;
		update_irq();
		return;
	case RX_ACK:
		// Only the error bit goes; a loaded frame stays until command 0x09 releases it.
		mem_[STATUS] &= (uint8_t)~ST_RXERR;
		update_irq();
		return;
	default:
		break;
	}
	// Stored first, as command() takes its arguments from memory. Only a 0 at the exact closing
	// offset counts, since an argument may be 0 too: a 256-byte transmit is 08 00 01 00, and just
	// the last byte starts it.
	mem_[off] = v;
	// A command runs once the 0 behind its last argument is written.
	if (off > CMD && off <= CMD + 3 && v == 0 &&
	    off == CMD + 1 + (uint32_t)arg_count(mem_[CMD]))
		command();
}

void
CnwRadio::command()
{
	const uint8_t cmd = mem_[CMD];
	const int n = arg_count(cmd);
	std::vector<uint8_t> c = {cmd};
	for (int i = 0; i < n; i++)
		c.push_back(mem_[CMD + 1 + i]);
	commands.push_back(c);
	char a1[8] = "", a2[8] = "";
	if (n > 0)
		snprintf(a1, sizeof a1, " %u", c[1]);
	if (n > 1)
		snprintf(a2, sizeof a2, " %u", c[2]);
	note("cmd 0x%02x%s%s", cmd, a1, a2);
	const uint16_t arg = (uint16_t)(n > 0 ? c[1] | (n > 1 ? c[2] << 8 : 0) : 0);
	switch (cmd) {
	case 0x01: rx_config = c[1]; break;
	case 0x08: transmit(arg); break;
	// Gives the receive chain back; until then load_rx() holds further frames in the queue.
	case 0x09:
		mem_[RX_STATUS] &= 0x7F;
		mem_[STATUS] &= (uint8_t)~ST_RX;
		rx_loaded_ = false;
		load_rx();
		break;
	case 0x0A: scramble = arg; break;
	case 0x0B: domain = arg; break;
	default: break;
	}
	update_irq();
}

// Gathers the frame from the transmit chain and puts it on the air.
void
CnwRadio::transmit(uint16_t len)
{
	std::vector<uint8_t> f;
	uint32_t buf = rd16(TX_FIRST);
	// Each pass adds at least one byte, so a chain that loops still ends. A 1300-byte frame takes
	// 512, 512 and 276 bytes; a link that would run past card memory cuts the frame short.
	while (f.size() < len) {
		const size_t take = std::min<size_t>(TX_CAPACITY, len - f.size());
		if (buf + TX_DATA + take > SIZE)
			break;
		f.insert(f.end(), mem_.begin() + buf + TX_DATA, mem_.begin() + buf + TX_DATA + (long)take);
		buf = rd16(buf);
	}
	sent++;
	note("frame %u %u", len, (unsigned)((len + TX_CAPACITY - 1) / TX_CAPACITY));
	mem_[TX_FREE] = 0;
	mem_[STATUS] &= (uint8_t)~ST_TXOK;
	tx_busy_ = true;
	// Holds its own copy of the frame, as the host may refill the buffers before it runs.
	// update_irq() comes before station(), so completion is signalled ahead of the reply.
	auto done = [this, f] {
		mem_[TX_STATUS] = 0x20;
		mem_[STATUS] = (uint8_t)((mem_[STATUS] & 0xF0) | ST_TXDONE | 0x02);
		if (fuzz > 0)
			fuzz_event();
		update_irq();
		station(f);
	};
	if (clock_ == nullptr) {
		done();
		return;
	}
	// The radio may be destroyed while the event waits; the weak pointer then fails to lock and
	// done() is not run.
	std::weak_ptr<bool> alive = alive_;
	clock_->schedule_in(NS_PER_BYTE * len, [alive, done] {
		if (auto a = alive.lock(); a && *a)
			done();
	});
}

void
CnwRadio::arrive(std::vector<uint8_t> frame)
{
	rxq_.push_back(std::move(frame));
	load_rx();
}

// Puts the next waiting frame into the receive chain.
void
CnwRadio::load_rx()
{
	if (!running || rx_loaded_ || rxq_.empty())
		return;
	std::vector<uint8_t> f = std::move(rxq_.front());
	rxq_.pop_front();
	// The eight buffers hold 8 * 496 = 3968 bytes; a longer frame is dropped.
	if (f.size() > RX_BUFS * RX_CAPACITY)
		return;
	wr16(RX_LENGTH, (uint16_t)f.size());
	wr16(RX_LINK, RX_BUF0);
	size_t at = 0;
	for (uint32_t i = 0; i < RX_BUFS && at < f.size(); i++) {
		const uint32_t b = RX_BUF0 + i * RX_STRIDE;
		const size_t n = std::min<size_t>(RX_CAPACITY, f.size() - at);
		// The last link points onward too, so it is RX_LENGTH that ends the frame: 1000 bytes fill
		// 496, 496 and 8.
		wr16(b, (uint16_t)(b + RX_STRIDE));
		wr16(b + 2, (uint16_t)n);
		wr16(b + 4, RX_DATA);
		memcpy(&mem_[b + RX_DATA], f.data() + at, n);
		at += n;
	}
	received++;
	rx_loaded_ = true;
	mem_[RX_STATUS] |= 0x80;
	mem_[STATUS] |= ST_RX;
	update_irq();
}

// One random reply: a received frame whose words lead anywhere, or error
// bits in the receive or transmit status.
void
CnwRadio::fuzz_event()
{
	fuzz--;
	auto next = [this]() {
		// A xorshift generator; from a state of 0 it would give only zeros.
		fuzz_state ^= fuzz_state << 13;
		fuzz_state ^= fuzz_state >> 7;
		fuzz_state ^= fuzz_state << 17;
		return (uint32_t)(fuzz_state >> 11);
	};
	switch (next() % 4) {
	case 0:
		// A frame of any length through any links.
		if (!rx_loaded_) {
			wr16(RX_LENGTH, (uint16_t)next());
			wr16(RX_LINK, (uint16_t)next());
			for (int i = 0; i < 8; i++)
				wr16(RX_BUF0 + (uint32_t)(next() % 0x1000), (uint16_t)next());
			// Marked loaded like a real frame, so load_rx() does not write over it and command
			// 0x09 releases it.
			rx_loaded_ = true;
			mem_[RX_STATUS] |= 0x80;
			mem_[STATUS] |= ST_RX;
		}
		break;
	case 1:
		mem_[RX_STATUS] = (uint8_t)(mem_[RX_STATUS] | (next() & 0x5E));
		mem_[STATUS] |= ST_RXERR;
		break;
	case 2:
		mem_[TX_STATUS] = (uint8_t)next();
		break;
	default:
		mem_[STATUS] = (uint8_t)((mem_[STATUS] & 0xF0) | (next() & 0x0F));
		break;
	}
}

void
CnwRadio::update_irq()
{
	const bool level = running && (mem_[STATUS] & (ST_TXDONE | ST_RXERR | ST_RX)) != 0;
	// irq hears only changes of level, so this may be called after any step.
	if (level != level_) {
		level_ = level;
		if (irq)
			irq(level);
	}
}

// The other station: ARP for its address, ICMP echo.
void
CnwRadio::station(const std::vector<uint8_t> &f)
{
	// Both codes must match before the wire hears the frame as well.
	if (domain != peer_domain || scramble != peer_scramble) {
		unheard++;
		return;
	}
	if (f.size() < 14)
		return;
	if (wire) {
		wire(f);
		return;
	}
	const bool bcast = memcmp(f.data(), "\xff\xff\xff\xff\xff\xff", 6) == 0;
	if (!bcast && memcmp(f.data(), peer_mac, 6) != 0)
		return;
	const uint16_t type = (uint16_t)(f[12] << 8 | f[13]);
	std::vector<uint8_t> body;
	switch (echo_station_answer(peer_mac, peer_ip, type, f.data() + 14, f.size() - 14, &body)) {
	case EchoAnswer::Arp: arp_replies++; break;
	case EchoAnswer::Echo: echo_replies++; break;
	case EchoAnswer::None: return;
	}
	std::vector<uint8_t> r(f.begin() + 6, f.begin() + 12);
	r.insert(r.end(), peer_mac, peer_mac + 6);
	r.push_back((uint8_t)(type >> 8));
	r.push_back((uint8_t)type);
	r.insert(r.end(), body.begin(), body.end());
	arrive(std::move(r));
}

} // namespace sim
