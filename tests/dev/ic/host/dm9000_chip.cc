// The DM9000 core's tests' chip: the model at TDME_BASE (index port, data
// port 4 above), reached by the kernel world's register accesses, and the
// hooks a test steers it with: "dme_rx" (a frame of n bytes to the chip's
// address, bytes i & 0xff after the header; bits 16-23 its status byte,
// bits 24-31 its ready mark, 0 meaning the good mark 1), "dme_finish" (the
// packet on the wire ends; -> 0, or -1 with none), "dme_cable", "dme_count"
// (0 sent, 1 received, 2 resets, 3 packets in the chip at once, 4 the last
// length sent, 5 data words written, 6 data words read), "dme_last" (byte
// i of the last frame sent, -1 past it), "dme_reg" (a register as stored),
// "dme_phy" (the PHY's control (0) or advertisement (4) register as the
// driver left it).

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/dm9000.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/dm9000_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::Dm9000 *chip;

void
setup(sim::Machine &m)
{
	chip = m.add_device<sim::Dm9000>(TDME_BASE, sim::Dm9000::IO_SIZE, m);
	chip->phy.cable = true;
	m.test_hooks["dme_rx"] = [](int64_t a) -> int64_t {
		const size_t n = (size_t)(a & 0xffff);
		std::vector<uint8_t> f(n);
		for (size_t i = 0; i < n; i++)
			f[i] = (uint8_t)i;
		for (int i = 0; i < 6 && (size_t)i < n; i++)
			f[(size_t)i] = chip->regs[0x10 + i];
		chip->next_status = (uint8_t)(a >> 16);
		const uint8_t mark = (uint8_t)(a >> 24);
		chip->next_mark = mark != 0 ? mark : 1;
		return chip->receive(f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["dme_finish"] = [](int64_t) -> int64_t { return chip->finish_tx() ? 0 : -1; };
	m.test_hooks["dme_cable"] = [](int64_t on) -> int64_t {
		chip->phy.cable = on != 0;
		return 0;
	};
	m.test_hooks["dme_count"] = [](int64_t what) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->resets, chip->max_in_chip,
		    chip->last_tx_len, chip->words_written, chip->words_read};
		return what >= 0 && what < 7 ? (int64_t)v[what] : -1;
	};
	m.test_hooks["dme_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["dme_phy"] = [](int64_t r) -> int64_t {
		return r == 0 ? chip->phy.bmcr : r == 4 ? chip->phy.anar : -1;
	};
	m.test_hooks["dme_reg"] = [](int64_t r) -> int64_t {
		return r >= 0 && r < 256 ? chip->regs[r] : -1;
	};
}

ktest_host::TestSetup dm9000_setup(setup);

} // namespace
