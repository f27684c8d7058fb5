// The Bluetooth tests' machine: the SheevaPlug with the Bluetooth SDIO
// card in its SD slot (sim::sdio_bt_card). Hooks let the kernel side
// queue packets to the host, bend a header, and see what the controller
// took.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/dev/sdio_bt.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sdio.h"
#include "tests/runner/host/runner.h"

void	sbt_test_escape(uint32_t how);

namespace {

const int board_chosen = setenv("ZORVEX_TEST_BOARD", "SHEEVAPLUG", 1);

std::vector<uint8_t> pending;

void
setup(sim::Machine &m)
{
	sim::orion::Sdio *sdio = sim::orion::sdio_of(m);
	sim::SdioBtFunction *f = nullptr;
	auto io = sim::sdio_bt_card(&f);
	io->on_line = [sdio] { sdio->card_line(); };
	sim::SdioCard *card = io.get();
	sdio->card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	sdio->card->io = std::move(io);
	m.on_reset = [](uint32_t how) { sbt_test_escape(how); };

	// Bytes of a packet to the host, then "sbt.send" queues it.
	m.test_hooks["sbt.byte"] = [](int64_t b) -> int64_t {
		pending.push_back((uint8_t)b);
		return 0;
	};
	m.test_hooks["sbt.send"] = [f, card](int64_t) -> int64_t {
		f->send(pending);
		pending.clear();
		card->line_changed();
		return 0;
	};
	// The next packet's 3 header bytes, least significant first.
	m.test_hooks["sbt.bad_header"] = [f](int64_t v) -> int64_t {
		f->bad_header = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16)};
		return 0;
	};
	// Packet p's byte i as p << 16 | i; i 0xFFFF gives its length, p -1
	// the number of packets.
	m.test_hooks["sbt.from_host"] = [f](int64_t a) -> int64_t {
		if (a < 0)
			return (int64_t)f->from_host.size();
		const size_t p = (size_t)(a >> 16), i = (size_t)(a & 0xFFFF);
		if (p >= f->from_host.size())
			return -1;
		if (i == 0xFFFF)
			return (int64_t)f->from_host[p].size();
		return i < f->from_host[p].size() ? f->from_host[p][i] : -1;
	};
	// Write i of the packet controls as register << 8 | value; -1 the count.
	m.test_hooks["sbt.ctl"] = [f](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)f->ctl_writes.size();
		if ((size_t)i >= f->ctl_writes.size())
			return -1;
		return f->ctl_writes[(size_t)i].first << 8 | f->ctl_writes[(size_t)i].second;
	};
	m.test_hooks["sbt.reg"] = [f](int64_t r) -> int64_t { return f->regs[(size_t)r & 0xFF]; };
}

ktest_host::TestSetup card_setup(setup);

} // namespace
