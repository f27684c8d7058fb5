// Every console UART model ends a hopeless wait for a key (input ended,
// the line idle polled long enough) once; a key the kernel then takes
// through the data register, with no status poll seeing it on the line
// (the receive interrupt's path), restarts the count, so the next short
// wait or the status polls of console output do not end it again. A
// script's answer goes only to a kernel its console model shows polling
// the idle line, however far the clock has run while the kernel was busy.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sim/boards/boards.h"
#include "sim/dev/pl011.h"
#include "sim/dev/uart16550.h"
#include "sim/machine/console_script.h"
#include "sim/machine/machine.h"
#include "sim/soc/ep93xx/ep93xx.h"
#include "sim/soc/ixp12x0/ixp12x0.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace {

struct Reg {
	uint32_t off, val;
};

struct Case {
	const char *name;
	std::function<std::unique_ptr<sim::Device>(sim::Machine &)> make;
	std::vector<Reg> setup;	// line on, a divisor, receiver on
	uint32_t status, data, width;
};

const Case kCases[] = {
	{"pl011",
	    [](sim::Machine &m) {
		    return std::make_unique<sim::Pl011>(m, "pl011", 3000000, sim::Pl011::Backend::Console);
	    },
	    {{sim::Pl011::IBRD, 1}, {sim::Pl011::FBRD, 40}, {sim::Pl011::LCR_H, 0x70},
		{sim::Pl011::CR, 0x301}},
	    sim::Pl011::FR, sim::Pl011::DR, 4},
	{"ns16550",
	    [](sim::Machine &m) {
		    return std::make_unique<sim::Uart16550>(m, "com0", 1843200, 1,
			sim::Uart16550::Backend::Console);
	    },
	    {{3, 0x80}, {0, 1}, {1, 0}, {3, 0x03}}, 5, 0, 1},
	{"ep93xx",
	    [](sim::Machine &m) { return std::make_unique<sim::ep93xx::Uart>(m, "epcom0", true); },
	    {{sim::ep93xx::Uart::LCR_M, 0}, {sim::ep93xx::Uart::LCR_L, 3},
		{sim::ep93xx::Uart::LCR_H, 0x70}, {sim::ep93xx::Uart::CR, sim::ep93xx::Uart::CR_UARTEN}},
	    sim::ep93xx::Uart::FR, sim::ep93xx::Uart::DR, 4},
	{"ixp12x0",
	    [](sim::Machine &m) { return std::make_unique<sim::ixp12x0::CoreBlock>(m, 0); },
	    {{sim::ixp12x0::CoreBlock::UART_CR,
		1u << 16 | sim::ixp12x0::CoreBlock::CR_UE | sim::ixp12x0::CoreBlock::CR_DSS}},
	    sim::ixp12x0::CoreBlock::UART_SR, sim::ixp12x0::CoreBlock::UART_DR, 4},
	{"s3c24x0",
	    [](sim::Machine &m) {
		    auto u = std::make_unique<sim::s3c24x0::Uart>(m, 0, sim::s3c24x0::Uart::Backend::Console);
		    u->pclk = [] { return (uint64_t)50000000; };
		    return u;
	    },
	    // ULCON 8N1, UCON receive by interrupt, UBRDIV.
	    {{0x00, 0x03}, {0x04, 0x05}, {0x28, 26}}, 0x10, 0x24, 4},
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class ConsoleUart : public testing::TestWithParam<Case> {
protected:
	void SetUp() override { m_ = &sim::machine_create(*sim::board_find("DE2120")); }
	void TearDown() override
	{
		uart_.reset();
		sim::machine_destroy();
	}
	uint32_t rd(uint32_t off)
	{
		uint32_t v = 0;
		m_->bus.accesses++;	// as the bus counts it
		EXPECT_TRUE(uart_->read(off, GetParam().width, &v)) << std::hex << off;
		return v;
	}

	sim::Machine *m_ = nullptr;
	std::unique_ptr<sim::Device> uart_;
};

TEST_P(ConsoleUart, a_key_taken_by_the_data_register_restarts_the_hopeless_wait)
{
	const Case &c = GetParam();
	uart_ = c.make(*m_);
	for (const Reg &r : c.setup)
		ASSERT_TRUE(uart_->write(r.off, c.width, r.val)) << std::hex << r.off;
	m_->console_poll = nullptr;
	m_->console_input_ended = true;
	unsigned ends = 0;
	m_->on_console_wait_at_end = [&ends] { ends++; };

	for (int i = 0; i < 200000 && ends == 0; i++)
		rd(c.status);
	ASSERT_EQ(ends, 1u) << "a hopeless wait ends";

	// The key arrives while the kernel sleeps on the receive interrupt.
	m_->console_in.push_back('\n');
	ASSERT_TRUE(m_->console_in_ready);
	m_->console_in_ready();
	m_->clock.advance(10000000);
	EXPECT_EQ(rd(c.data) & 0xff, (uint32_t)'\n');

	ends = 0;
	for (int i = 0; i < 1000; i++)
		rd(c.status);
	EXPECT_EQ(ends, 0u) << "a short wait after a key is not hopeless";
}

TEST_P(ConsoleUart, a_script_line_goes_only_to_a_kernel_that_polls_for_it)
{
	const Case &c = GetParam();
	uart_ = c.make(*m_);
	for (const Reg &r : c.setup)
		ASSERT_TRUE(uart_->write(r.off, c.width, r.val)) << std::hex << r.off;
	m_->console_poll = nullptr;
	unsigned handed = 0;
	ASSERT_TRUE(m_->console_in_ready);
	auto ready = m_->console_in_ready;
	m_->console_in_ready = [&handed, ready] {
		handed++;
		ready();
	};
	sim::ConsoleScript script(*m_);
	script.add("y\n", 2);
	for (char ch : std::string("root on wd0e"))
		script.out(ch);

	// A busy kernel (a host holding a real-time board makes its clock
	// jump) shows no wait: far past any quiet, the line stays.
	for (unsigned t = 0; t < 2 * sim::ConsoleScript::kSilentTicks; t++) {
		m_->bus.accesses++;	// some other register
		m_->clock.advance(sim::ConsoleScript::kTickNs);
		script.tick();
	}
	EXPECT_EQ(handed, 0u) << "a line went to a kernel that was not waiting";

	// The prompt, then the kernel polls the idle line for the key.
	for (char ch : std::string(": "))
		script.out(ch);
	for (unsigned t = 1; t <= sim::ConsoleScript::kPromptTicks + 1; t++) {
		for (unsigned i = 0; i < 2 * sim::Machine::kKeyWaitPolls; i++)
			rd(c.status);
		m_->clock.advance(sim::ConsoleScript::kTickNs);
		script.tick();
		// The first tick still sees the prompt's output before it.
		EXPECT_EQ(handed, t == sim::ConsoleScript::kPromptTicks + 1 ? 1u : 0u) << "tick " << t;
	}
	m_->clock.advance(10000000);
	EXPECT_EQ(rd(c.data) & 0xff, (uint32_t)'y');
}

TEST(ConsoleScript, an_idle_kernel_gets_its_line_after_a_silence)
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	unsigned handed = 0;
	m.console_in_ready = [&handed] { handed++; };
	sim::ConsoleScript script(m);
	script.add("ls\n", 3);
	script.out('\n');
	m.idling = true;	// asleep on the receive interrupt, say
	for (unsigned t = 1; t <= sim::ConsoleScript::kSilentTicks + 1; t++) {
		m.clock.advance(sim::ConsoleScript::kTickNs);
		script.tick();
		EXPECT_EQ(handed, t == sim::ConsoleScript::kSilentTicks + 1 ? 1u : 0u) << "tick " << t;
	}
	EXPECT_EQ(std::string(m.console_in.begin(), m.console_in.end()), "ls\n");
	m.idling = false;
	sim::machine_destroy();
}

INSTANTIATE_TEST_SUITE_P(Models, ConsoleUart, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
