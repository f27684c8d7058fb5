// The RT2560 model at TRAL_BASE and the RT2661 model at TRAL2_BASE on
// every test machine, on the same air as the test radios, and the hooks a
// test reads them through (the RT2661's as "ral2.*" where they agree):
//   "ral.rf"      i -> the i-th RF command word, or -1
//   "ral.rfn"     -> RF command words so far
//   "ral.bbp"     reg -> the BBP register
//   "ral.hold"    1: the transmitter takes nothing; 0: it resumes
//   "ral.bbpdead" 1: BBP register 0 reads 0
//   "ral.cipher"  code << 32 | word: what the encryption engine writes
//   "ral.sent"    -> frames sent
//   "ral.sent_fc" i -> frame i's length << 16 | its first two bytes
//   "ral.sent_eiv" i -> frame i's descriptor bytes 20-23
//   "ral.sent_rate" i -> frame i's rate
//   "ral.sent_dur" i -> frame i's duration field
//   "ral.inject"  status << 32 | stated -> a 30-byte data frame heard, its
//                 length field stated, its status bits set; -> 0, or -1
//                 with no descriptor free
//   "ral.ee8"     the EEPROM becomes a 93C66 (8 address bits)
//   "ral.eereads" -> words the EEPROM gave
//   "ral2.ucode"  -> loads << 32 | bytes of the last microcode load
//   "ral2.mcudead" 1: the 8051 never reports ready
//   "ral2.status" a word pushed on the transmit status FIFO, cause 1 raised
//   "ral2.mem"    off -> a byte of chip memory
//   "ral2.sent_flags" i -> frame i's descriptor flags
//   "ral2.mcu_raise" the 8051's interrupt causes raised
//   "ral2.set"    off << 32 | v: a register word as the chip holds it
#include <cstdint>
#include <memory>

#include "sim/dev/pci/rt2560.h"
#include "sim/dev/pci/rt2661.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/ralink/ral_regs.h"
#include "tests/net80211/host/test_air.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pci::Rt2560 *chip;
sim::pci::Rt2661 *chip2;

void
fill_eeprom2(sim::Eeprom93cx6 &e, const uint8_t *mac)
{
	for (int i = 0; i < 3; i++)
		e.words[2 + i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
	e.words[0x10] = TRAL2_EEPROM_CONFIG;
	e.words[0x11] = 0;
	for (unsigned i = 0; i < 16; i++)
		e.words[0x13 + i] = i == 2 ? (uint16_t)(0x50 << 8 | 0x77) : 0;
	for (unsigned i = 0; i < 19; i++)
		e.words[0x23 + i] = (uint16_t)((uint8_t)tral2_txpow(2 * i) << 8 | (uint8_t)tral2_txpow(2 * i + 1));
	e.words[0x2f] = 0xffff;
	// The RSSI corrections, past a 93C46's 64 words: the driver clocks in
	// as many address bits as the chip has, so it reads their aliases.
	const size_t mask = e.words.size() - 1;
	e.words[0x4d & mask] = 0xffff;
	e.words[0x4e & mask] = 0xffff;
}

template <class C>
int64_t
sent_of(C *c, int64_t i, int what)
{
	if (i < 0 || (size_t)i >= c->sent.size())
		return -1;
	const auto &s = c->sent[(size_t)i];
	if (what == 0)
		return (int64_t)s.frame.size() << 16 | (s.frame.size() >= 2 ? s.frame[0] | s.frame[1] << 8 : 0);
	if (what == 3)
		return s.frame.size() >= 4 ? s.frame[2] | s.frame[3] << 8 : -1;
	return s.rate;
}

void
fill_eeprom(sim::Eeprom93cx6 &e)
{
	e.words[0x10] = TRAL_EEPROM_CONFIG;
	for (unsigned i = 0; i < 16; i++)
		e.words[0x13 + i] = (uint16_t)((0x40 + i) << 8 | i);
	for (unsigned i = 0; i < 7; i++)
		e.words[0x23 + i] = (uint16_t)(tral_txpow(2 * i + 1) << 8 | tral_txpow(2 * i + 2));
}

int64_t
sent_at(int64_t i, int what)
{
	if (i < 0 || (size_t)i >= chip->sent.size())
		return -1;
	const auto &s = chip->sent[(size_t)i];
	return what == 1 ? s.eiv : sent_of(chip, i, what);
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	static const uint8_t mac[6] = {0x02, 0x52, 0x41, 0x4c, 0x25, 0x60};
	chip = m.add_device<sim::pci::Rt2560>(TRAL_BASE, TRAL_SIZE, m, test_air(m), 6u, mac);
	fill_eeprom(chip->eeprom);
	auto &h = m.test_hooks;
	h["ral.rf"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->rf_words.size() ? chip->rf_words[(size_t)i] : -1;
	};
	h["ral.rfn"] = [](int64_t) -> int64_t { return (int64_t)chip->rf_words.size(); };
	h["ral.bbp"] = [](int64_t r) -> int64_t { return chip->bbp[r & 0x7f]; };
	h["ral.hold"] = [](int64_t v) -> int64_t {
		chip->hold_tx = v != 0;
		if (!chip->hold_tx)
			(void)chip->write(0x060, 4, 5);
		return 0;
	};
	h["ral.bbpdead"] = [](int64_t v) -> int64_t { chip->bbp_dead = v != 0; return 0; };
	h["ral.cipher"] = [](int64_t v) -> int64_t {
		chip->cipher = (uint8_t)(v >> 32 & 7);
		chip->engine_eiv = (uint32_t)v;
		return 0;
	};
	h["ral.sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent.size(); };
	h["ral.sent_fc"] = [](int64_t i) -> int64_t { return sent_at(i, 0); };
	h["ral.sent_eiv"] = [](int64_t i) -> int64_t { return sent_at(i, 1); };
	h["ral.sent_rate"] = [](int64_t i) -> int64_t { return sent_at(i, 2); };
	h["ral.sent_dur"] = [](int64_t i) -> int64_t { return sent_at(i, 3); };
	h["ral.inject"] = [](int64_t arg) -> int64_t {
		std::vector<uint8_t> f(30, 0);
		f[0] = 0x08;
		f[1] = 0x02;	// from the access point
		for (int i = 0; i < 6; i++)
			f[4 + i] = mac[i];
		const uint64_t before = chip->rx_dropped;
		chip->inject(f, (uint32_t)arg, (uint32_t)((uint64_t)arg >> 32));
		return chip->rx_dropped == before ? 0 : -1;
	};
	h["ral.ee8"] = [](int64_t) -> int64_t {
		chip->eeprom = sim::Eeprom93cx6(8);
		fill_eeprom(chip->eeprom);
		return 0;
	};
	// A word of the RT2560's EEPROM, word << 16 | value; -1 the usual image.
	h["ral.eeprom"] = [](int64_t a) -> int64_t {
		if (a < 0) {
			fill_eeprom(chip->eeprom);
			return 0;
		}
		chip->eeprom.words[(size_t)(a >> 16) & (chip->eeprom.words.size() - 1)] = (uint16_t)a;
		return 0;
	};
	h["ral.eereads"] = [](int64_t) -> int64_t { return (int64_t)chip->eeprom.reads; };

	static const uint8_t mac2[6] = {0x02, 0x52, 0x41, 0x4c, 0x26, 0x61};
	chip2 = m.add_device<sim::pci::Rt2661>(TRAL2_BASE, TRAL2_SIZE, m, test_air(m), mac2);
	fill_eeprom2(chip2->eeprom, mac2);
	h["ral2.rf"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip2->rf_words.size() ? chip2->rf_words[(size_t)i] : -1;
	};
	// A word of the EEPROM, word << 16 | value; -1 puts the usual image back.
	h["ral2.eeprom"] = [](int64_t a) -> int64_t {
		static const uint8_t mac[6] = {0x02, 0x52, 0x41, 0x4c, 0x26, 0x61};
		if (a < 0) {
			fill_eeprom2(chip2->eeprom, mac);
			return 0;
		}
		const size_t w = (size_t)(a >> 16) & (chip2->eeprom.words.size() - 1);
		chip2->eeprom.words[w] = (uint16_t)a;
		return 0;
	};
	h["ral2.rfn"] = [](int64_t) -> int64_t { return (int64_t)chip2->rf_words.size(); };
	h["ral2.bbp"] = [](int64_t r) -> int64_t { return chip2->bbp[r & 0x7f]; };
	h["ral2.hold"] = [](int64_t v) -> int64_t {
		chip2->hold_tx = v != 0;
		if (!chip2->hold_tx)
			chip2->kick_all();
		return 0;
	};
	h["ral2.ucode"] = [](int64_t) -> int64_t {
		return (int64_t)chip2->ucode_loads << 32 | chip2->ucode_bytes;
	};
	h["ral2.mcudead"] = [](int64_t v) -> int64_t { chip2->mcu_dead = v != 0; return 0; };
	// MCU interrupt causes raised (register 0x0014), and a register word
	// set as the chip would hold it.
	h["ral2.mcu_raise"] = [](int64_t v) -> int64_t {
		chip2->raise_mcu((uint32_t)v);
		return 0;
	};
	h["ral2.set"] = [](int64_t a) -> int64_t {
		chip2->set_reg((uint32_t)(a >> 32), (uint32_t)a);
		return 0;
	};
	h["ral2.status"] = [](int64_t v) -> int64_t {
		chip2->status.push_back((uint32_t)v);
		chip2->raise(1);
		return 0;
	};
	h["ral2.mem"] = [](int64_t off) -> int64_t { return chip2->mem[(size_t)off & 0x7fff]; };
	h["ral2.sent"] = [](int64_t) -> int64_t { return (int64_t)chip2->sent.size(); };
	h["ral2.sent_fc"] = [](int64_t i) -> int64_t { return sent_of(chip2, i, 0); };
	h["ral2.sent_rate"] = [](int64_t i) -> int64_t { return sent_of(chip2, i, 2); };
	h["ral2.sent_dur"] = [](int64_t i) -> int64_t { return sent_of(chip2, i, 3); };
	h["ral2.sent_flags"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip2->sent.size() ? chip2->sent[(size_t)i].flags : -1;
	};
	h["ral2.inject"] = [](int64_t stated) -> int64_t {
		std::vector<uint8_t> f(30, 0);
		f[0] = 0x08;
		f[1] = 0x02;
		for (int i = 0; i < 6; i++)
			f[4 + i] = mac2[i];
		chip2->inject(f, (uint32_t)stated);
		return 0;
	};
});

} // namespace
