// The RTL8139 family Ethernet model: its configuration header, the 93C46
// read over the EEPROM command register's wires, transmission from the
// four slots with underruns, reception into the ring with its headers, the
// CRC the wire carried (zlib's), the address filter with the multicast hash
// (zlib's CRC, bit-reversed, gives the chip's big-endian one), the
// buffer-empty bit, a full ring and the reset.

#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/rtk.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Rtk;

// Addresses given to the card are also passed straight to ram(), which relies on RAM starting at
// 0, as the inbound window does.
constexpr uint32_t kHost = 0x40000000, kIoWin = 0x41000000, kIo = 0x1000;
constexpr uint32_t kRing = 0x100000, kTxBuf = 0x200000;
const uint8_t kMac[6] = {0x02, 0x5a, 0x56, 0x11, 0x22, 0x33};

// The attach_devices lambda captures nothing, so the host it builds reaches SetUp through this
// global.
sim::pci::PciHost *g_host;

// Builds a fresh machine with one card for each test. Registers are reached through the host's I/O
// space, frames go in through arrive(), sent ones collect in sent_, and pin_ holds the last
// interrupt level routed.
class RtkTest : public testing::Test {
protected:
	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "rtk-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->map_window(true, kIoWin, 0x10000, 0);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		host_ = g_host;
		card_ = host_->root.make<Rtk>(3, 0, *host_, kMac);
		host_->route_pin = [this](unsigned, unsigned, bool level) { pin_ = level; };
		card_->conf_write(0x10, kIo);
		card_->conf_write(0x04, 0x5);	// I/O and bus mastering
		card_->tx = [this](const uint8_t *p, size_t n) { sent_.emplace_back(p, p + n); };
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t r(uint32_t off, uint32_t width = 4)
	{
		uint32_t v = 0;
		EXPECT_TRUE(host_->space_read(true, kIo + off, width, &v)) << std::hex << off;
		return v;
	}
	void w(uint32_t off, uint32_t v, uint32_t width = 4)
	{
		EXPECT_TRUE(host_->space_write(true, kIo + off, width, v)) << std::hex << off;
	}
	uint8_t *ram(uint32_t pa) { return m_->ram.host(pa); }
	// The receiver on with a 64 KiB ring (no wrap past its end).
	void rx_on(uint32_t rcr)
	{
		w(Rtk::RBSTART, kRing);
		// Length code 3 selects 8192 << 3 = 65536 bytes. Base and configuration are written before
		// CR turns the receiver on, so the first frame already finds them.
		w(Rtk::RCR, rcr | 3u << Rtk::RCR_RBLEN_SHIFT);
		w(Rtk::CR, Rtk::CR_RE | Rtk::CR_TE, 1);
	}
	// n must be at least 12: both addresses are copied in whatever the size. The bytes after them,
	// the type field included, are all fill.
	static std::vector<uint8_t> frame(const uint8_t dst[6], size_t n, uint8_t fill)
	{
		std::vector<uint8_t> f(n, fill);
		memcpy(f.data(), dst, 6);
		memcpy(f.data() + 6, kMac, 6);
		return f;
	}
	// The ring's bytes at off, wrapping at 64 KiB.
	std::vector<uint8_t> ring(uint32_t off, size_t n)
	{
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; i++)
			v[i] = *ram(kRing + (uint32_t)((off + i) % 65536));
		return v;
	}
	// Clocks a READ into the EEPROM one wire level at a time and shifts the answer out. EECR bit 7
	// opens the wires, bits 3, 2 and 1 drive select, clock and data in, and bit 0 is data out.
	// addr must stay below 64, or it would spill into the opcode.
	uint16_t eeprom_word(unsigned addr)
	{
		auto lines = [&](unsigned cs, unsigned sk, unsigned di) {
			w(Rtk::EECR, 0x80 | cs << 3 | sk << 2 | di << 1, 1);
		};
		lines(1, 0, 0);
		// Start bit, READ (10), six address bits.
		const uint32_t cmd = 0x6u << 6 | addr;
		// Nine bits, highest first: word 7 gives 110 000111. Data is set while the clock is low
		// and held across the rise, the edge on which the part samples it.
		for (int i = 8; i >= 0; i--) {
			const unsigned b = cmd >> i & 1;
			lines(1, 0, b);
			lines(1, 1, b);
			lines(1, 0, b);
		}
		uint16_t v = 0;
		for (int i = 0; i < 16; i++) {
			lines(1, 1, 0);
			lines(1, 0, 0);
			v = (uint16_t)(v << 1 | (r(Rtk::EECR, 1) & 1));
		}
		// Dropping select ends the command, so the next call's start bit is seen as a new one;
		// clearing EECR then leaves the wire mode.
		lines(0, 0, 0);
		w(Rtk::EECR, 0, 1);
		return v;
	}

	sim::Machine *m_ = nullptr;
	sim::pci::PciHost *host_ = nullptr;
	Rtk *card_ = nullptr;
	bool pin_ = false;
	std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(RtkTest, HeaderAndVersion)
{
	EXPECT_EQ(card_->conf_read(0x00), 0x813910ecu);
	EXPECT_EQ(card_->conf_read(0x08) >> 8, 0x020000u);
	// Standard BAR sizing: after all ones are written, the low bits that stay 0 give the size.
	card_->conf_write(0x14, 0xffffffff);
	EXPECT_EQ(card_->conf_read(0x14), 0xffffff00u);	// 256 bytes of memory
	EXPECT_EQ(card_->conf_read(0x10), kIo | 1);
	EXPECT_EQ(card_->conf_read(0x3c) >> 8 & 0xff, 1u);
	EXPECT_EQ(card_->conf_read(0x34) & 0xff, 0x40u);
	EXPECT_EQ(card_->conf_read(0x40) & 0xff, 0x01u);	// power management
	EXPECT_EQ(r(Rtk::TCR) & 0x7c800000, 0x74000000u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(r(Rtk::IDR0 + i, 1), kMac[i]);
	EXPECT_EQ(r(Rtk::CR, 1) & Rtk::CR_BUFE, Rtk::CR_BUFE);
}

TEST_F(RtkTest, EepromOverItsWires)
{
	EXPECT_EQ(eeprom_word(0), 0x8129);
	// Words 7 to 9 hold the station address, low byte first: 0x5a02 for the first pair.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(eeprom_word(7 + i), kMac[2 * i] | kMac[2 * i + 1] << 8) << i;
	EXPECT_EQ(eeprom_word(0x20), 0xffff);
}

TEST_F(RtkTest, TransmitFromEachSlotAndUnderrun)
{
	w(Rtk::CR, Rtk::CR_TE, 1);
	w(Rtk::IMR, Rtk::IS_TOK | Rtk::IS_TER, 2);
	const uint8_t dst[6] = {0x02, 1, 2, 3, 4, 5};
	for (unsigned s = 0; s < 4; s++) {
		const auto f = frame(dst, 60 + s, (uint8_t)s);
		memcpy(ram(kTxBuf + 0x800 * s), f.data(), f.size());
		w(Rtk::TSAD0 + 4 * s, kTxBuf + 0x800 * s);
		// Writing the size with OWN clear starts the slot, so the address has to be in TSAD first.
		// Threshold code 2 stands for 64 bytes, in steps of 32.
		w(Rtk::TSD0 + 4 * s, (uint32_t)f.size() | 2u << Rtk::TSD_THRESH_SHIFT);
		ASSERT_EQ(sent_.size(), s + 1);
		EXPECT_EQ(sent_.back(), f);
		EXPECT_EQ(r(Rtk::TSD0 + 4 * s) & 0xffff, Rtk::TSD_OWN | Rtk::TSD_TOK | f.size());
		EXPECT_EQ(card_->last_threshold, 64u);
		EXPECT_TRUE(pin_);
		w(Rtk::ISR, Rtk::IS_TOK, 2);
		EXPECT_FALSE(pin_);
	}
	card_->underruns_next = 1;
	// Slot 0 still has its address from the loop. The forced underrun gives the slot back with TUN
	// in place of TOK, and nothing reaches sent_.
	w(Rtk::TSD0, 60);
	EXPECT_EQ(sent_.size(), 4u);
	EXPECT_EQ(r(Rtk::TSD0) & (Rtk::TSD_OWN | Rtk::TSD_TUN | Rtk::TSD_TOK),
	    Rtk::TSD_OWN | Rtk::TSD_TUN);
	EXPECT_EQ(r(Rtk::ISR, 2), Rtk::IS_TER);
	EXPECT_EQ(card_->last_threshold, 8u);	// threshold 0: 8 bytes
}

TEST_F(RtkTest, ReceiveHeadersCrcAndWrap)
{
	rx_on(Rtk::RCR_APM | Rtk::RCR_AB);
	// rd is the driver's read offset. An entry is a 4-byte header, the frame and its CRC, rounded
	// up to a dword: the padded 42-byte frame takes 68 bytes, a 1514-byte one 1524. The entry at
	// 68 + 42 * 1524 = 64076 ends at 65598 and so wraps, at i = 43, inside the bound of 60.
	uint32_t rd = 0;
	bool wrapped = false;
	for (int i = 0; i < 60 && !wrapped; i++) {
		// Short frames are padded to 60 before the CRC.
		const size_t n = i == 0 ? 42 : 1514;
		const auto f = frame(kMac, n, (uint8_t)i);
		card_->arrive(f.data(), f.size());
		EXPECT_EQ(r(Rtk::CR, 1) & Rtk::CR_BUFE, 0u);
		const auto hdr = ring(rd, 4);
		const uint16_t status = (uint16_t)(hdr[0] | hdr[1] << 8);
		const uint16_t len = (uint16_t)(hdr[2] | hdr[3] << 8);
		const size_t body = n < 60 ? 60 : n;
		EXPECT_EQ(status, Rtk::RX_ROK | Rtk::RX_PAM);
		ASSERT_EQ(len, body + 4);
		auto got = ring(rd + 4, len);
		std::vector<uint8_t> want = f;
		want.resize(body, 0);
		EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << i;
		const uint32_t crc = (uint32_t)crc32(0, want.data(), (uInt)want.size());
		EXPECT_EQ(got[body] | got[body + 1] << 8 | got[body + 2] << 16 |
		    (uint32_t)got[body + 3] << 24, crc) << i;
		wrapped = rd + 4 + len > 65536;
		rd = (rd + 4 + len + 3) & ~3u;
		rd %= 65536;
		EXPECT_EQ(r(Rtk::CBR, 2), rd);
		// CAPR is kept 16 bytes behind the read offset: 68 is written as 52. Catching up with CBR
		// sets the buffer-empty bit again.
		w(Rtk::CAPR, (rd - 16) & 0xffff, 2);
		EXPECT_EQ(r(Rtk::CR, 1) & Rtk::CR_BUFE, Rtk::CR_BUFE);
	}
	EXPECT_TRUE(wrapped);
	EXPECT_EQ(r(Rtk::ISR, 2) & Rtk::IS_ROK, Rtk::IS_ROK);
}

TEST_F(RtkTest, FullRingCountsMissed)
{
	rx_on(Rtk::RCR_AB);
	const uint8_t bc[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const auto f = frame(bc, 1514, 7);
	// 43 frames of 1524 ring bytes leave one dword of 64 KiB: the 44th
	// finds no room.
	for (int i = 0; i < 44; i++)
		card_->arrive(f.data(), f.size());
	EXPECT_EQ(card_->received, 43u);
	EXPECT_EQ(card_->missed, 1u);
	EXPECT_EQ(r(Rtk::MPC), 1u);
	EXPECT_EQ(r(Rtk::ISR, 2) & Rtk::IS_RXOVW, Rtk::IS_RXOVW);
	// What was written is still whole: the first frame's header.
	const auto hdr = ring(0, 4);
	// A 44th frame written anyway would start at 65532 and spill over this header.
	EXPECT_EQ(hdr[0] | hdr[1] << 8, Rtk::RX_ROK | Rtk::RX_BAR);
}

// Bit-reversed zlib CRC: the register the chip's MSB-first CRC holds.
unsigned
zlib_hash(const uint8_t a[6])
{
	// The complement undoes the final inversion in zlib's result; the top six bits after the
	// reversal pick one of the 64 filter bits.
	uint32_t le = ~(uint32_t)crc32(0, a, 6), be = 0;
	for (int i = 0; i < 32; i++)
		be |= (le >> i & 1) << (31 - i);
	return be >> 26;
}

TEST_F(RtkTest, AddressFilter)
{
	const uint8_t bc[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t other[6] = {0x02, 0, 0, 0, 0, 9};
	const uint8_t mc[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	const uint8_t mc2[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
	EXPECT_EQ(Rtk::hash_bit(mc), zlib_hash(mc));
	EXPECT_EQ(Rtk::hash_bit(mc2), zlib_hash(mc2));
	ASSERT_NE(zlib_hash(mc), zlib_hash(mc2));
	struct Case {
		uint32_t rcr;
		const uint8_t *dst;
		bool hash_set;
		bool taken;
	} cases[] = {
		{Rtk::RCR_APM, kMac, false, true},
		{Rtk::RCR_AB, kMac, false, false},
		{Rtk::RCR_APM, bc, false, false},
		{Rtk::RCR_AB, bc, false, true},
		{Rtk::RCR_APM | Rtk::RCR_AB, other, false, false},
		{Rtk::RCR_AAP, other, false, true},
		{Rtk::RCR_AM, mc, true, true},
		{Rtk::RCR_AM, mc, false, false},
		{Rtk::RCR_APM, mc, true, false},
	};
	for (const Case &c : cases) {
		// The reset empties the ring, and MAR is zeroed by hand below, so no case inherits the
		// filter bit of an earlier one.
		w(Rtk::CR, Rtk::CR_RST, 1);
		rx_on(c.rcr);
		w(Rtk::MAR0, 0);
		w(Rtk::MAR0 + 4, 0);
		const unsigned h = zlib_hash(mc);
		// The 64 filter bits are written as bytes: hash 13 would be bit 5 of the byte at MAR0 + 1.
		if (c.hash_set)
			w(Rtk::MAR0 + h / 8, 1u << (h % 8), 1);
		// The counter runs on across resets, as ResetClearsState shows, so the difference is
		// compared.
		const uint64_t before = card_->received;
		const auto f = frame(c.dst, 64, 1);
		card_->arrive(f.data(), f.size());
		EXPECT_EQ(card_->received - before, c.taken ? 1u : 0u)
		    << std::hex << c.rcr << " " << (int)c.dst[0] << " " << c.hash_set;
	}
}

TEST_F(RtkTest, ResetClearsState)
{
	rx_on(Rtk::RCR_APM);
	w(Rtk::IMR, 0xffff, 2);
	const auto f = frame(kMac, 60, 3);
	card_->arrive(f.data(), f.size());
	EXPECT_TRUE(pin_);
	EXPECT_NE(r(Rtk::CBR, 2), 0u);
	w(Rtk::CR, Rtk::CR_RST, 1);
	EXPECT_EQ(r(Rtk::CR, 1), Rtk::CR_BUFE);
	EXPECT_EQ(r(Rtk::CBR, 2), 0u);
	EXPECT_EQ(r(Rtk::ISR, 2), 0u);
	EXPECT_FALSE(pin_);
	EXPECT_EQ(r(Rtk::TSD0) & Rtk::TSD_OWN, Rtk::TSD_OWN);
	// The receiver is off: nothing lands.
	card_->arrive(f.data(), f.size());
	EXPECT_EQ(card_->received, 1u);
}

} // namespace

namespace {

TEST_F(RtkTest, ReceiverOffForgetsItsPlace)
{
	rx_on(Rtk::RCR_APM);
	const auto f = frame(kMac, 60, 3);
	card_->arrive(f.data(), f.size());
	EXPECT_NE(r(Rtk::CBR, 2), 0u);
	EXPECT_EQ(r(Rtk::CR, 1) & Rtk::CR_BUFE, 0u);
	// The transmitter alone left on: the ring starts over, empty.
	w(Rtk::CR, Rtk::CR_TE, 1);
	EXPECT_EQ(r(Rtk::CBR, 2), 0u);
	// 0xfff0 is -16 in 16 bits: the read offset is back at 0.
	EXPECT_EQ(r(Rtk::CAPR, 2), 0xfff0u);
	EXPECT_EQ(r(Rtk::CR, 1) & Rtk::CR_BUFE, Rtk::CR_BUFE);
}

TEST_F(RtkTest, HeaderOverrideOnce)
{
	rx_on(Rtk::RCR_APM);
	card_->header_next_set = true;
	// Status 0 with length 0xfff0. The override changes what the header says, not how far the ring
	// advances, so the second frame still lands at 108 with a true header.
	card_->header_next = 0xfff0u << 16;
	const auto f = frame(kMac, 100, 5);
	card_->arrive(f.data(), f.size());
	card_->arrive(f.data(), f.size());
	auto h = ring(0, 4);
	EXPECT_EQ(h[0] | h[1] << 8 | h[2] << 16 | (uint32_t)h[3] << 24, 0xfff00000u);
	h = ring(108, 4);	// 4 + 100 + 4 bytes, on a dword
	EXPECT_EQ(h[0] | h[1] << 8, Rtk::RX_ROK | Rtk::RX_PAM);
	EXPECT_EQ(h[2] | h[3] << 8, 104);
}

// Random register writes, slot starts, ring settings and frames, a bounded
// number of rounds from a fixed seed: the model keeps its ring position on
// a dword inside the ring and every header it writes says what it wrote.
TEST_F(RtkTest, FuzzRegistersAndFrames)
{
	std::mt19937 rng(8139);
	const uint32_t ramsz = 16u << 20;
	for (int round = 0; round < 20000; round++) {
		const unsigned what = rng() % 8;
		if (what < 3) {
			static const uint32_t widths[] = {1, 2, 4};
			const uint32_t width = widths[rng() % 3];
			// Rounds down to the access width: 0x47 becomes 0x44 for a dword.
			const uint32_t off = (rng() % Rtk::WINDOW) & ~(width - 1);
			w(off, rng(), width);
		} else if (what == 3) {
			const unsigned s = rng() % 4;
			w(Rtk::TSAD0 + 4 * s, rng() % 2 ? rng() % ramsz : rng());
			w(Rtk::TSD0 + 4 * s, rng() & 0x3fffff);
		} else if (what == 4) {
			w(Rtk::RBSTART, rng() % 4 ? kRing : rng() % (ramsz + 0x10000));
			w(Rtk::RCR, rng());
			w(Rtk::CR, Rtk::CR_RE | Rtk::CR_TE, 1);
		} else {
			std::vector<uint8_t> f(rng() % 1600);
			for (auto &b : f)
				b = (uint8_t)rng();
			if (f.size() >= 6 && rng() % 2)
				memcpy(f.data(), kMac, 6);
			// Read before the frame arrives: this is where its header will go.
			const uint32_t at = (uint32_t)r(Rtk::CBR, 2);
			const uint64_t before = card_->received;
			card_->arrive(f.data(), f.size());
			// The ring size comes from RCR as it stands, since earlier rounds wrote it at random.
			const uint32_t rl = 8192u << (r(Rtk::RCR) >> Rtk::RCR_RBLEN_SHIFT & 3);
			if (card_->received == before)
				continue;
			const uint32_t cbr = r(Rtk::CBR, 2);
			ASSERT_EQ(cbr % 4, 0u);
			ASSERT_LT(cbr, rl);
			// ring() reads from kRing and wraps at 64 KiB, so the length is checked just for that
			// setup.
			if (r(Rtk::RBSTART) == kRing && rl == 65536) {
				const auto h = ring(at, 4);
				const size_t body = f.size() < 60 ? 60 : f.size();
				ASSERT_EQ(h[2] | h[3] << 8, body + 4);
			}
		}
	}
	// Without these a run in which nothing was taken or sent would pass.
	EXPECT_GT(card_->received, 0u);
	EXPECT_GT(card_->sent, 0u);
}

} // namespace
