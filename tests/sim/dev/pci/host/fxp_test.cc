// The i8255x model: its configuration header, the EEPROM's answer after
// the last address bit for each width and its writes, command lists the
// command unit runs (address setup, configure, transmit from TBDs, the
// suspended no-op and resume) and the receive unit filling a list until
// it runs out.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dev/pci/fxp.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Fxp;

constexpr uint32_t kHost = 0x40000000, kIoWin = 0x41000000, kIo = 0x1000;
const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};

sim::pci::PciHost *g_host;

class FxpTest : public testing::Test {
protected:
	void make(unsigned bits = 6)
	{
		sim::BoardDesc b;
		b.name = "fxp-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->map_window(true, kIoWin, 0x10000, 0);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		host_ = g_host;
		card_ = host_->root.make<Fxp>(3, 0, *host_, kMac, 0x1229, 8, bits);
		host_->route_pin = [this](unsigned, unsigned, bool level) { pin_ = level; };
		card_->conf_write(0x14, kIo);
		card_->conf_write(0x04, 0x5);
		card_->tx = [this](const uint8_t *p, size_t n) { sent_.emplace_back(p, p + n); };
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t r(uint32_t off, uint32_t width)
	{
		uint32_t v = 0;
		EXPECT_TRUE(host_->space_read(true, kIo + off, width, &v));
		return v;
	}
	void w(uint32_t off, uint32_t v, uint32_t width)
	{
		EXPECT_TRUE(host_->space_write(true, kIo + off, width, v));
	}
	uint8_t *ram(uint32_t off) { return m_->ram.host(m_->ram.base() + off); }
	uint32_t bus(uint32_t off) { return m_->ram.base() + off; }

	// One clock of the EEPROM's wires; returns data out after it.
	bool clock(bool di)
	{
		const uint16_t d = di ? 0x4 : 0;
		w(Fxp::EECONTROL, 0x2 | d, 2);
		w(Fxp::EECONTROL, 0x3 | d, 2);
		w(Fxp::EECONTROL, 0x2 | d, 2);
		return r(Fxp::EECONTROL, 2) & 0x8;
	}
	void bits(uint32_t v, int n)
	{
		for (int i = n - 1; i >= 0; i--)
			clock(v >> i & 1);
	}
	void deselect() { w(Fxp::EECONTROL, 0, 2); }
	uint16_t read_word(unsigned addr, unsigned width)
	{
		bits(6, 3);
		bits(addr, (int)width);
		uint16_t v = 0;
		for (int i = 0; i < 16; i++)
			v = (uint16_t)(v << 1 | clock(false));
		deselect();
		return v;
	}
	void cb(uint32_t off, uint16_t cmd, uint32_t link)
	{
		uint8_t *p = ram(off);
		memset(p, 0, 8);
		p[2] = (uint8_t)cmd;
		p[3] = (uint8_t)(cmd >> 8);
		const uint32_t l = bus(link);
		memcpy(p + 4, &l, 4);
	}
	void start(uint32_t off)
	{
		w(Fxp::SCB_GENERAL, bus(off), 4);
		w(Fxp::SCB_COMMAND, 0x10, 1);
	}
	uint16_t status(uint32_t off)
	{
		uint16_t s;
		memcpy(&s, ram(off), 2);
		return s;
	}

	sim::Machine *m_ = nullptr;
	sim::pci::PciHost *host_ = nullptr;
	Fxp *card_ = nullptr;
	bool pin_ = false;
	std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(FxpTest, HeaderAndEepromContents)
{
	make();
	EXPECT_EQ(card_->conf_read(0x00), 0x12298086u);
	EXPECT_EQ(card_->conf_read(0x08), 0x02000008u);
	EXPECT_EQ(card_->eeprom.sum(), 0xBABA);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(read_word((unsigned)i, 6), kMac[2 * i] | kMac[2 * i + 1] << 8);
	EXPECT_EQ(read_word(6, 6) >> 8 & 0x3f, 7);
}

// The clocks after the read opcode until data out falls: the width.
TEST_F(FxpTest, EepromAnswersAfterItsLastAddressBit)
{
	for (unsigned width : {6u, 7u, 8u}) {
		sim::machine_destroy();
		make(width);
		bits(6, 3);
		unsigned n = 0;
		for (n = 1; n <= 8; n++)
			if (!clock(false))
				break;
		deselect();
		EXPECT_EQ(n, width);
	}
}

TEST_F(FxpTest, EepromWritesOnlyWhenEnabled)
{
	make();
	bits(5, 3);	// write, not enabled
	bits(10, 6);
	bits(0x1234, 16);
	deselect();
	EXPECT_EQ(read_word(10, 6), 0);
	bits(4, 3);
	bits(3u << 4, 6);
	deselect();
	bits(5, 3);
	bits(10, 6);
	bits(0x1234, 16);
	deselect();
	w(Fxp::EECONTROL, 0x2, 2);
	EXPECT_TRUE(r(Fxp::EECONTROL, 2) & 0x8);	// ready
	deselect();
	EXPECT_EQ(read_word(10, 6), 0x1234);
	EXPECT_EQ(card_->eeprom.writes, 1u);
}

TEST_F(FxpTest, CommandListsAndTransmitFromTbds)
{
	make();
	// Address setup, then a transmit of two TBDs (20 bytes: padded to
	// 60 by the configure's byte 18), then a suspending no-op.
	cb(0x1000, 0x0002, 0x1100);
	uint8_t *cfg = ram(0x1008);
	memset(cfg, 0, 32);
	cfg[0] = 22;
	cfg[18] = 0x02;
	cb(0x1100, 0x0001, 0x1200);
	memcpy(ram(0x1108), kMac, 6);
	cb(0x1200, 0x2000 | 0x0008 | 0x0004, 0x1300);
	uint32_t tbd = bus(0x1210);
	memcpy(ram(0x1208), &tbd, 4);
	ram(0x120f)[0] = 2;
	const uint32_t tbds[4] = {bus(0x2000), 14, bus(0x3000), 6};
	memcpy(ram(0x1210), tbds, sizeof(tbds));
	memset(ram(0x2000), 0xff, 6);
	memcpy(ram(0x2006), kMac, 6);
	ram(0x200c)[0] = 0x08;
	ram(0x200d)[0] = 0x06;
	memset(ram(0x3000), 0xab, 6);
	cb(0x1300, 0x4000, 0x1400);
	start(0x1000);
	EXPECT_EQ(r(Fxp::SCB_STATUS, 1) & 0xc0, 0x40u);	// suspended
	for (uint32_t off : {0x1000u, 0x1100u, 0x1200u, 0x1300u})
		EXPECT_EQ(status(off), 0xa000) << std::hex << off;
	EXPECT_EQ(card_->configures, 1u);
	EXPECT_EQ(memcmp(card_->ia, kMac, 6), 0);
	ASSERT_EQ(sent_.size(), 1u);
	ASSERT_EQ(sent_[0].size(), 60u);
	EXPECT_EQ(sent_[0][14], 0xab);
	EXPECT_EQ(sent_[0][20], 0);
	EXPECT_EQ(card_->last_tbds, (std::vector<uint32_t>{14, 6}));
	EXPECT_EQ(r(Fxp::SCB_STATACK, 1), 0xa0u);	// done with I, and not active
	EXPECT_TRUE(pin_);
	w(Fxp::SCB_STATACK, 0xa0, 1);
	EXPECT_FALSE(pin_);

	// Resume follows the suspended block's link.
	cb(0x1400, 0x4000, 0x1000);
	w(Fxp::SCB_COMMAND, 0x20, 1);
	EXPECT_EQ(status(0x1400), 0xa000);
	EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(FxpTest, ReceiveUnitFillsTheListUntilItsEnd)
{
	make();
	cb(0x1000, 0x8002, 0);
	uint8_t *cfg = ram(0x1008);
	memset(cfg, 0, 32);
	cfg[0] = 22;
	cfg[15] = 0x01;	// promiscuous
	start(0x1000);
	// Two RFAs, the second the end of the list.
	for (uint32_t off : {0x4000u, 0x5000u}) {
		uint8_t *p = ram(off);
		memset(p, 0, 16);
		const uint16_t ctl = off == 0x5000 ? 0xc000 : 0;
		memcpy(p + 2, &ctl, 2);
		const uint32_t link = bus(0x5000);
		memcpy(p + 4, &link, 4);
		const uint16_t size = 2000;
		memcpy(p + 14, &size, 2);
	}
	w(Fxp::SCB_GENERAL, bus(0x4000), 4);
	w(Fxp::SCB_COMMAND, 0x01, 1);
	w(Fxp::SCB_STATACK, 0xff, 1);
	std::vector<uint8_t> f(100, 0x5a);
	memcpy(f.data(), kMac, 6);
	card_->arrive(f.data(), f.size());
	card_->arrive(f.data(), 20);
	card_->arrive(f.data(), f.size());
	EXPECT_EQ(status(0x4000), 0xa000);
	uint16_t count;
	memcpy(&count, ram(0x400c), 2);
	EXPECT_EQ(count, 0xc000 | 100);
	EXPECT_EQ(ram(0x4010 + 99)[0], 0x5a);
	memcpy(&count, ram(0x500c), 2);
	EXPECT_EQ(count, 0xc000 | 60);	// short frames arrive padded
	EXPECT_EQ(r(Fxp::SCB_STATACK, 1), 0x50u);
	EXPECT_EQ(r(Fxp::SCB_STATUS, 1) & 0x3c, 0x08u);	// no resources
	EXPECT_EQ(card_->missed, 1u);
}

} // namespace
