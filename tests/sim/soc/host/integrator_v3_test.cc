// The Integrator's V3 bridge model on its own: configuration cycles go
// through the window only while the second local-bus window holds it, a
// cycle nobody claims reads all ones, a slot's pin reaches source
// 13 + ((device - 10 + pin) & 3), and every other access is a bus error
// the model records.

#include <cstdint>

#include <gtest/gtest.h>

#include "sim/arm/core.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "sim/soc/integrator/integrator.h"
#include "sim/soc/integrator/v3.h"

namespace {

namespace ig = sim::integrator;
using sim::pci::PciFunction;
using V3 = ig::V3Bridge;

// A type 0 cycle's address: the select line of device dev from bit 11.
// A register of the bridge.
constexpr uint32_t
reg(uint32_t off)
{
	return (uint32_t)ig::V3_BASE + off;
}

constexpr uint32_t
type0(unsigned dev, unsigned fn, uint32_t reg)
{
	return ig::PCI_CONF_BASE + (1u << (11 + dev)) + (fn << 8) + reg;
}

class IntegratorV3Test : public testing::Test {
protected:
	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "integrator-v3-test";
		b.ram_base = 0;
		b.ram_size = 16u << 20;
		b.attach_devices = [this](sim::Machine &m) {
			sim::arm::core_install(m, sim::arm::kArm1022);
			bus_ = ig::attach(m, 0);
			v3_ = ig::attach_pci(m, *bus_.ic, m.board.ram_size);
		};
		m_ = &sim::machine_create(b);
	}
	void TearDown() override { sim::machine_destroy(); }

	// The window as the kernel opens it, a map register value after.
	void open(uint16_t map)
	{
		ASSERT_EQ(m_->bus.write(reg(V3::LB_BASE1), 4, V3::BASE1_CONF), 0);
		ASSERT_EQ(m_->bus.write(reg(V3::LB_MAP1), 2, map), 0);
	}

	sim::Machine *m_ = nullptr;
	ig::Bus bus_{};
	V3 *v3_ = nullptr;
};

TEST_F(IntegratorV3Test, the_configuration_window_answers_only_while_open)
{
	auto *f = v3_->host.root.make<PciFunction>(10, 1, (uint16_t)0x8086, (uint16_t)0x1229,
	    0x02000008u);
	uint32_t v = 0;
	// Out of reset the second window is PCI memory.
	EXPECT_NE(m_->bus.read(type0(10, 1, 0), 4, &v), 0);
	ASSERT_EQ(v3_->errors.size(), 1u);
	EXPECT_EQ(v3_->errors[0].rfind("integrator-v3: conf read", 0), 0u) << v3_->errors[0];
	open(0x000a);
	ASSERT_EQ(m_->bus.read(type0(10, 1, 0), 4, &v), 0);
	EXPECT_EQ(v, 0x12298086u);
	// Function 1 is address bits 8-10: function 0 is not there.
	ASSERT_EQ(m_->bus.read(type0(10, 0, 0), 4, &v), 0);
	EXPECT_EQ(v, 0xffffffffu);
	ASSERT_EQ(m_->bus.write(type0(10, 1, 0x04), 4, 0x6), 0);
	EXPECT_EQ(f->conf_read(0x04) & 0x6, 0x6u);
	// Closed again: the write never reaches the function.
	const uint64_t writes = f->writes;
	ASSERT_EQ(m_->bus.write(reg(V3::LB_BASE1), 4, 0x50000081u), 0);
	EXPECT_NE(m_->bus.write(type0(10, 1, 0x04), 4, 0), 0);
	EXPECT_EQ(f->writes, writes);
	EXPECT_EQ(v3_->errors.size(), 2u);
}

TEST_F(IntegratorV3Test, a_cycle_nobody_claims_reads_all_ones)
{
	v3_->host.root.make<PciFunction>(11, 0, (uint16_t)0x9004, (uint16_t)0x001f, 0x01000000u);
	v3_->host.root.make<PciFunction>(13, 0, (uint16_t)0x10b5, (uint16_t)0x9054, 0x06800000u);
	struct Case {
		uint16_t map;
		uint32_t addr;
		uint32_t want;
	} cases[] = {
		{0x000a, type0(11, 0, 0), 0x001f9004u},
		{0x000a, type0(12, 0, 0), 0xffffffffu},
		// The map register's top byte is address bits 24-31: the select
		// lines of devices 13 and 14.
		{0x010a, ig::PCI_CONF_BASE, 0x905410b5u},
		{0x020a, ig::PCI_CONF_BASE, 0xffffffffu},
		// Type 1: bus, device and function in the address.
		{0x000b, ig::PCI_CONF_BASE + (11u << 11), 0x001f9004u},
		{0x000b, ig::PCI_CONF_BASE + (1u << 16) + (11u << 11), 0xffffffffu},
		{0x000b, ig::PCI_CONF_BASE + (11u << 11) + (2u << 8), 0xffffffffu},
	};
	for (const Case &c : cases) {
		open(c.map);
		uint32_t v = 0;
		ASSERT_EQ(m_->bus.read(c.addr, 4, &v), 0) << std::hex << c.map << " " << c.addr;
		EXPECT_EQ(v, c.want) << std::hex << c.map << " " << c.addr;
	}
	EXPECT_TRUE(v3_->errors.empty());
}

TEST_F(IntegratorV3Test, slot_pins_rotate_over_the_four_pci_sources)
{
	struct Case {
		unsigned dev, pin, source;
	} cases[] = {
		{10, 1, 14}, {10, 4, 13}, {11, 1, 15}, {11, 2, 16}, {12, 3, 14}, {13, 1, 13}, {9, 1, 13},
	};
	unsigned fn = 0;
	for (const Case &c : cases) {
		// A function of its own each: only the slot's device number counts.
		auto *f = v3_->host.root.make<PciFunction>(c.dev, fn++, (uint16_t)1, (uint16_t)c.pin, 0u);
		f->set_pin((uint8_t)c.pin);
		v3_->host.set_pin_level(*f, true);
		EXPECT_EQ(bus_.ic->raw & (0xfu << ig::IRQ_PCI0), 1u << c.source)
		    << "dev " << c.dev << " pin " << c.pin;
		v3_->host.set_pin_level(*f, false);
		EXPECT_EQ(bus_.ic->raw & (0xfu << ig::IRQ_PCI0), 0u);
	}
}

TEST_F(IntegratorV3Test, other_accesses_are_refused_and_recorded)
{
	open(0x000a);
	struct Case {
		bool wr;
		uint32_t pa, width;
	} cases[] = {
		{false, reg(V3::ID), 1},
		{false, reg(V3::LB_BASE0), 2},
		{false, reg(0x10), 4},
		{false, reg(V3::LB_MAP1), 4},
		{true, reg(V3::ID), 4},
		{true, reg(V3::CLASS), 4},
		{true, reg(V3::LB_BASE1), 2},
		{false, type0(11, 0, 0), 2},
		{false, type0(11, 0, 2), 4},
		{true, type0(11, 0, 0), 1},
		// No select line, and two at once.
		{false, ig::PCI_CONF_BASE, 4},
		{false, ig::PCI_CONF_BASE + (3u << 21), 4},
	};
	size_t n = 0;
	for (const Case &c : cases) {
		uint32_t v = 0;
		const int r = c.wr ? m_->bus.write(c.pa, c.width, 0) : m_->bus.read(c.pa, c.width, &v);
		EXPECT_NE(r, 0) << std::hex << c.pa << " width " << c.width;
		EXPECT_EQ(v3_->errors.size(), ++n) << std::hex << c.pa << " width " << c.width;
	}
	// A map register naming neither cycle type.
	open(0x0000);
	uint32_t v = 0;
	EXPECT_NE(m_->bus.read(type0(11, 0, 0), 4, &v), 0);
	ASSERT_EQ(v3_->errors.size(), n + 1);
	EXPECT_EQ(v3_->errors.back().rfind("integrator-v3: conf map", 0), 0u) << v3_->errors.back();
	// The registers it refused kept their values.
	ASSERT_EQ(m_->bus.read(reg(V3::ID), 4, &v), 0);
	EXPECT_EQ(v, 0x000211b0u);
}

} // namespace
