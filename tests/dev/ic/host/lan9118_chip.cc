// The LAN9118 core's tests' chip: the model at TSMSH_BASE, reached by the
// kernel world's register accesses, and the hooks a test steers it with:
// "smsh_new" (a fresh chip: bits 16-31 its id, bit 0 the byte-order test
// wired swapped, bit 1 an address loaded from the EEPROM, bits 8-15 the
// busy bits it holds, as "smsh_stuck" sets them), "smsh_rx" (a
// frame of n bytes to the chip's address, bytes i & 0xff after the
// header; -> 1 taken, 0 not), "smsh_rx_to" (a 64-byte frame to the
// address in the low 48 bits, first byte highest), "smsh_raw" (a frame stored as is: bits 0-15
// of its status word, bits 16-29 its length; its bytes i & 0xff),
// "smsh_count" (0 sent, 1 received, 2 dropped, 3 RX data words read, 4
// fast-forwards, 5 soft resets, 6 buffers shorter than 4 bytes),
// "smsh_last" (byte i of the last frame
// sent, -1 past it), "smsh_mac" (a MAC register), "smsh_stuck" (the
// model's busy bits held set), "smsh_txs" (the low half of the TX status
// word of the packets sent from then on).

#include <cstdint>
#include <vector>

#include "sim/dev/lan9118.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/lan9118_regs.h"
#include "tests/runner/host/runner.h"

namespace {

constexpr uint8_t EEPROM_ADDR[6] = {0x00, 0x80, 0x0f, 0x11, 0x22, 0x33};

sim::Lan9118 *chip;

// The chip as it comes out of its reset with the given identity.
void
fresh(int64_t a)
{
	chip->id_rev = (uint32_t)(a >> 16 != 0 ? a >> 16 : 0x0118) << 16 | 1;
	chip->swapped_wiring = (a & 1) != 0;
	chip->eeprom_loaded = (a & 2) != 0;
	chip->stuck = (unsigned)(a >> 8) & 0xff;
	for (int i = 0; i < 6; i++)
		chip->eeprom_addr[i] = EEPROM_ADDR[i];
	(void)chip->write(0x74, 4, 1);
	chip->soft_resets = 0;
	chip->tx_status_bits = 0;
}

void
setup(sim::Machine &m)
{
	chip = m.add_device<sim::Lan9118>(TSMSH_BASE, sim::Lan9118::SIZE);
	chip->phy.cable = true;
	fresh(0);
	m.test_hooks["smsh_new"] = [](int64_t a) -> int64_t {
		fresh(a);
		return 0;
	};
	m.test_hooks["smsh_rx"] = [](int64_t n) -> int64_t {
		std::vector<uint8_t> f((size_t)n);
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		const uint32_t lo = chip->mac[3], hi = chip->mac[2];
		const uint8_t da[6] = {(uint8_t)lo, (uint8_t)(lo >> 8), (uint8_t)(lo >> 16),
		    (uint8_t)(lo >> 24), (uint8_t)hi, (uint8_t)(hi >> 8)};
		for (size_t i = 0; i < 6 && i < f.size(); i++)
			f[i] = da[i];
		return chip->receive(f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["smsh_rx_to"] = [](int64_t da) -> int64_t {
		std::vector<uint8_t> f(64);
		for (size_t i = 0; i < 6; i++)
			f[i] = (uint8_t)(da >> (40 - 8 * i));
		return chip->receive(f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["smsh_raw"] = [](int64_t a) -> int64_t {
		const uint32_t len = (uint32_t)(a >> 16) & 0x3fff;
		std::vector<uint8_t> f(len);
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		return chip->receive_raw((uint32_t)a & 0xffff, len, f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["smsh_count"] = [](int64_t what) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->dropped, chip->rx_words_read,
		    chip->fast_forwards, chip->soft_resets, chip->short_segments};
		return what >= 0 && what < 7 ? (int64_t)v[what] : -1;
	};
	m.test_hooks["smsh_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["smsh_stuck"] = [](int64_t bits) -> int64_t {
		chip->stuck = (unsigned)bits;
		return 0;
	};
	m.test_hooks["smsh_txs"] = [](int64_t bits) -> int64_t {
		chip->tx_status_bits = (uint32_t)bits;
		return 0;
	};
	m.test_hooks["smsh_mac"] = [](int64_t r) -> int64_t {
		return r >= 1 && r <= 8 ? chip->mac[r] : -1;
	};
}

ktest_host::TestSetup lan9118_setup(setup);

} // namespace
