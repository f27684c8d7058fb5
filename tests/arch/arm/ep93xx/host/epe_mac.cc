// The EP93xx Ethernet MAC's tests' model at TEPE_BASE, its queues in the
// test's RAM, its cable up, and the hooks a test steers it with: "epe_rx"
// (seed << 16 | n: a frame of n bytes to the station address, bytes
// (i + seed) & 0xff after the header; -> 1 taken, 0 not), "epe_rx_status" (the status word the next
// frame gets), "epe_count" (0 received, 1 filtered, 2 missed, 3 sent, 4 the
// largest transmit enqueue count written),
// "epe_reg" (a register as stored), "epe_filter" (pointer << 8 | byte:
// a byte of the address filter), "epe_last" (byte i of the last frame
// sent, -1 past it), "epe_phy" (the management address the PHY answers
// at; none at 99, as set up).

#include <cstdint>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/soc/ep93xx/epe.h"
#include "tests/arch/arm/ep93xx/epe_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::ep93xx::Epe *mac;
std::vector<uint8_t> last;

void
setup(sim::Machine &m)
{
	mac = m.add_device<sim::ep93xx::Epe>(TEPE_BASE, sim::ep93xx::EPE_SIZE, m);
	mac->phy.cable = true;
	// No PHY answers the management port: the tests need no PHY driver.
	mac->phy.addr = 99;
	const uint8_t station[6] = {0x00, 0xd0, 0x69, 0x00, 0x72, 0x00};
	mac->set_mac(station);
	mac->tx = [](const uint8_t *p, size_t n) { last.assign(p, p + n); };
	m.test_hooks["epe_rx"] = [](int64_t n) -> int64_t {
		std::vector<uint8_t> f((size_t)(n & 0xffff));
		const uint8_t seed = (uint8_t)(n >> 16);
		for (size_t i = 0; i < f.size(); i++)
			f[i] = i < 6 ? mac->filter[0][i] : (uint8_t)(i + seed);
		return mac->receive(f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["epe_rx_status"] = [](int64_t w) -> int64_t {
		mac->next_rx_status = (uint32_t)w;
		return 0;
	};
	m.test_hooks["epe_count"] = [](int64_t what) -> int64_t {
		const uint64_t v[] = {mac->rx_frames, mac->rx_filtered, mac->rx_missed, mac->tx_frames,
		    mac->max_tx_enqueue};
		return what >= 0 && what < 5 ? (int64_t)v[what] : -1;
	};
	m.test_hooks["epe_reg"] = [](int64_t off) -> int64_t {
		return off >= 0 && off < 0x100 ? mac->regs[off / 4] : -1;
	};
	m.test_hooks["epe_filter"] = [](int64_t a) -> int64_t {
		return mac->filter[(a >> 8) & 7][a & 7];
	};
	m.test_hooks["epe_phy"] = [](int64_t a) -> int64_t {
		mac->phy.addr = (unsigned)a;
		return 0;
	};
	m.test_hooks["epe_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < last.size() ? last[(size_t)i] : -1;
	};
}

ktest_host::TestSetup epe_setup(setup);

} // namespace
