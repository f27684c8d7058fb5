// The SMC91Cxx core's tests' chip: the model with no bus address,
// reached through hooks. "sm_rd" (width << 16 | offset), "sm_wr" (width
// << 48 | offset << 32 | value), "sm_new" (a fresh chip: bits 0-7 the
// chip id, 8-15 the free-page byte to show (0: the real count), 16-31 the
// configuration register at reset, bit 32 the internal PHY cabled to a
// partner), "sm_mbit" (the wire's rate), "sm_raw" (a received packet: status
// << 16 | byte count, its bytes counting up from 0), "sm_sent", "sm_last"
// (byte i of the last frame sent, -1 past it), "sm_last_len", "sm_pull"
// (a nonzero a takes the card out: reads all ones, writes lost, until a
// driver spinning on that is stopped with zeros after 10000 reads; 0 puts
// it back), "sm_pulled_reads" (reads since the pull), "sm_txfail" (the
// next frame fails to go with this status word), "sm_peek" (bank << 8 |
// offset: a register of bank 0 or 1, or bank 2's interrupt register, as
// the chip holds it).

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/smc91c9x.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

// The card out of its socket, and the reads since.
bool pulled;
int64_t pulled_reads;

std::unique_ptr<sim::Smc91c9x> chip;

void
setup(sim::Machine &m)
{
	chip = std::make_unique<sim::Smc91c9x>();
	m.test_hooks["sm_new"] = [](int64_t a) -> int64_t {
		chip = std::make_unique<sim::Smc91c9x>((uint8_t)(a & 0xff), 32u);
		chip->free_pages_override = (uint8_t)(a >> 8);
		chip->config_preset = (uint16_t)(a >> 16);
		chip->phy_present = chip->phy.cable = (a >> 32 & 1) != 0;
		const uint8_t ia[6] = {0x02, 0x00, 0x00, 0x91, 0xc9, 0x06};
		for (int i = 0; i < 6; i++)
			chip->ia_preset[i] = ia[i];
		chip->reset();
		pulled = false;
		return 0;
	};
	m.test_hooks["sm_rd"] = [](int64_t a) -> int64_t {
		if (pulled)
			return ++pulled_reads > 10000 ? 0 : (int64_t)((1ull << (8 * ((a >> 16) & 0xff))) - 1);
		uint32_t v = 0;
		const bool ok = chip->read((uint32_t)(a & 0xffff), (uint32_t)((a >> 16) & 0xff), &v);
		return ok ? v : -1;
	};
	m.test_hooks["sm_pull"] = [](int64_t a) -> int64_t {
		pulled = a != 0;
		pulled_reads = 0;
		return 0;
	};
	m.test_hooks["sm_pulled_reads"] = [](int64_t) -> int64_t { return pulled_reads; };
	m.test_hooks["sm_wr"] = [](int64_t a) -> int64_t {
		if (pulled)
			return 0;
		const uint32_t off = (uint32_t)((a >> 32) & 0xffff), w = (uint32_t)((a >> 48) & 0xff);
		return chip->write(off, w, (uint32_t)(a & 0xffffffff)) ? 0 : -1;
	};
	m.test_hooks["sm_raw"] = [](int64_t a) -> int64_t {
		const uint16_t count = (uint16_t)a, status = (uint16_t)(a >> 16);
		std::vector<uint8_t> f(2048 - 4);
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		// The chip's own address first: the core takes the frame up.
		for (int i = 0; i < 6; i++)
			f[(size_t)i] = chip->ia_preset[i];
		const size_t n = (count & 0x7ff) >= 4 ? (size_t)(count & 0x7ff) - 4 : 0;
		return chip->receive_raw(status, count, f.data(), n < f.size() ? n : f.size()) ? 1 : 0;
	};
	m.test_hooks["sm_mbit"] = [](int64_t) -> int64_t { return chip->wire_mbit(); };
	m.test_hooks["sm_sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent; };
	m.test_hooks["sm_peek"] = [](int64_t a) -> int64_t {
		return chip->peek((unsigned)(a >> 8), (uint32_t)(a & 0xFF));
	};
	m.test_hooks["sm_txfail"] = [](int64_t status) -> int64_t {
		chip->fail_tx_status = (uint16_t)status;
		return 0;
	};
	m.test_hooks["sm_last_len"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_frame.size();
	};
	m.test_hooks["sm_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
}

ktest_host::TestSetup smc91c9x_setup(setup);

} // namespace
