// Every SDIO test's machine is the SheevaPlug with the SDIO test card in
// its SD slot (sim::sdio_test_card). Hooks let the kernel side rewrite
// card memory, raise the function's interrupt and see the I/O commands
// the card took.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/dev/sdio_card.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sdio.h"
#include "tests/runner/host/runner.h"

namespace {

const int board_chosen = setenv("ZORVEX_TEST_BOARD", "SHEEVAPLUG", 1);

void
setup(sim::Machine &m)
{
	sim::orion::Sdio *sdio = sim::orion::sdio_of(m);
	sim::SdioTestFunction *f = nullptr;
	auto io = sim::sdio_test_card(&f);
	io->on_line = [sdio] { sdio->card_line(); };
	sim::SdioCard *card = io.get();
	sdio->card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	sdio->card->io = std::move(io);

	// (address << 8 | byte) into function 0's space.
	m.test_hooks["sdio.poke"] = [card](int64_t a) -> int64_t {
		card->space[(size_t)(a >> 8) % sim::SdioCard::SPACE] = (uint8_t)a;
		return 0;
	};
	m.test_hooks["sdio.peek"] = [card](int64_t a) -> int64_t {
		return card->space[(size_t)a % sim::SdioCard::SPACE];
	};
	// Random bytes over the CIS area from the given seed.
	m.test_hooks["sdio.random_cis"] = [card](int64_t seed) -> int64_t {
		uint64_t x = (uint64_t)seed * 0x9E3779B97F4A7C15ull | 1;
		for (uint32_t a = sim::SdioCard::CIS_BASE; a < sim::SdioCard::SPACE; a++) {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			card->space[a] = (uint8_t)(x >> 24);
		}
		return 0;
	};
	// The I/O commands: with -1 their count, else the i-th argument with
	// the opcode above bit 32.
	m.test_hooks["sdio.io_log"] = [card](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)card->log.size();
		if ((size_t)i >= card->log.size())
			return -1;
		return (int64_t)card->log[(size_t)i].opcode << 32 | card->log[(size_t)i].arg;
	};
	m.test_hooks["sdio.raise"] = [f, card](int64_t bits) -> int64_t {
		f->intr |= (uint8_t)bits;
		card->line_changed();
		return 0;
	};
	m.test_hooks["sdio.fn_reg"] = [f](int64_t r) -> int64_t { return f->regs[(size_t)r & 0xFF]; };
	m.test_hooks["sdio.port_out"] = [f](int64_t b) -> int64_t {
		f->port_out.push_back((uint8_t)b);
		return 0;
	};
	m.test_hooks["sdio.port_in"] = [f](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)f->port_in.size();
		return (size_t)i < f->port_in.size() ? f->port_in[(size_t)i] : -1;
	};
	m.test_hooks["sdio.never_ready"] = [f](int64_t v) -> int64_t {
		f->never_ready = v != 0;
		return 0;
	};
}

ktest_host::TestSetup card_setup(setup);

} // namespace
