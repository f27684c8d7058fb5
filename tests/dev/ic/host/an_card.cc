// The an tests' card: the firmware model with no bus address, reached
// through hooks. "an_new" (a fresh card of a variant: 0 plain, 1 key
// inventory opening with the transmit-key record, 2 persistent keys 0
// and 1 before it, 3 capability rates with zeros between them, 4 a stuck
// busy bit, 5 channel-set code 10, 6 a persistent key list that goes on
// and on), "an_rd" (offset), "an_wr" (offset <<
// 32 | value), "an_link" (the firmware reports the association),
// "an_cfg" (the 16-bit word at a byte offset of the configuration the
// card took), "an_status" (byte offset << 8 | value of the status record),
// "an_rx_gap" (a received data frame whose descriptor names the gap of
// the low byte, its payload the bytes above it, 64 when 0),
// "an_linkstat" (the link-status word reported), "an_cmds" (commands of
// a code so far), "an_last_arg" (the argument of
// the last command of a code, -1 none), "an_rid_reads" (record reads
// of a record id so far), "an_acks" (acknowledgements
// with all of these bits so far), "an_fuzz_rx" (a random received frame
// from a seed: random status, lengths, gap and header), "an_rid" (rid
// << 16 | byte offset: a byte of the record last written, -1 past its end
// or none), "an_vkey" (index << 16 | byte offset: a byte of the volatile
// key record of that index, 0xFFFF the transmit key's, -1 none), "an_pkeys"
// (persistent key records written so far), "an_tx" (byte i of the last
// transmit buffer as the host filled it: descriptor, gap and payload; -1
// past it).

#include <cstdint>
#include <memory>
#include <random>

#include "sim/dev/net/an_fw.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

std::unique_ptr<sim::AnFirmware> card;

std::vector<uint8_t>
key(uint16_t idx, uint8_t mac0, uint16_t len)
{
	std::vector<uint8_t> r(26, 0);
	r[0] = (uint8_t)idx, r[1] = (uint8_t)(idx >> 8), r[2] = mac0;
	r[8] = (uint8_t)len;
	return r;
}

void
setup(sim::Machine &m)
{
	card = std::make_unique<sim::AnFirmware>();
	m.test_hooks["an_new"] = [](int64_t v) -> int64_t {
		card = std::make_unique<sim::AnFirmware>();
		switch (v) {
		case 1: card->persistent = {key(0xFFFF, 2, 0), key(1, 1, 13)}; break;
		case 2: card->persistent = {key(0, 1, 5), key(1, 1, 13), key(0xFFFF, 1, 0)}; break;
		case 3: card->set_rates({0x02, 0, 0x04, 0, 0, 0x16}); break;
		case 4: card->stick_busy(); break;
		case 5: card->set_channel_code(10); break;
		case 6: card->persistent.assign(1000, key(0, 1, 5)); break;
		default: break;
		}
		return 0;
	};
	m.test_hooks["an_rd"] = [](int64_t a) -> int64_t {
		uint32_t v = 0;
		return card->read((uint32_t)a, 2, &v) ? v : -1;
	};
	m.test_hooks["an_wr"] = [](int64_t a) -> int64_t {
		return card->write((uint32_t)(a >> 32), 2, (uint32_t)(a & 0xffff)) ? 0 : -1;
	};
	m.test_hooks["an_link"] = [](int64_t) -> int64_t {
		// What the firmware leaves after its own join.
		std::vector<uint8_t> &st = card->rids[0xFF50];
		st.assign(200, 0);
		st[12] = 6;
		std::copy_n("zorvex", 6, st.begin() + 14);
		const uint8_t bssid[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
		std::copy_n(bssid, 6, st.begin() + 62);
		st[94] = 6;
		st[108] = 22;
		return 0;
	};
	m.test_hooks["an_cfg"] = [](int64_t off) -> int64_t {
		const std::vector<uint8_t> &c = card->rids[0xFF10];
		const size_t o = (size_t)off;
		return o + 1 < c.size() ? (int64_t)(c[o] | c[o + 1] << 8) : -1;
	};
	m.test_hooks["an_rid"] = [](int64_t a) -> int64_t {
		const auto it = card->rids.find((uint16_t)(a >> 16));
		const size_t o = (size_t)(a & 0xFFFF);
		return it != card->rids.end() && o < it->second.size() ? it->second[o] : -1;
	};
	m.test_hooks["an_vkey"] = [](int64_t a) -> int64_t {
		const auto it = card->volatile_keys.find((uint16_t)(a >> 16));
		const size_t o = (size_t)(a & 0xFFFF);
		return it != card->volatile_keys.end() && o < it->second.size() ? it->second[o] : -1;
	};
	m.test_hooks["an_tx"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < card->last_tx.size() ? card->last_tx[(size_t)i] : -1;
	};
	m.test_hooks["an_pkeys"] = [](int64_t) -> int64_t { return (int64_t)card->persistent.size(); };
	m.test_hooks["an_status"] = [](int64_t a) -> int64_t {
		std::vector<uint8_t> &st = card->rids[0xFF50];
		const size_t off = (size_t)(a >> 8);
		if (off >= st.size())
			return -1;
		st[off] = (uint8_t)a;
		return 0;
	};
	m.test_hooks["an_rx_gap"] = [](int64_t arg) -> int64_t {
		const size_t gap = (size_t)(arg & 0xFF);
		const size_t payload = (arg >> 8) != 0 ? (size_t)(arg >> 8) : 64;
		std::vector<uint8_t> d(52 + 2 + gap + payload, 0x5A);
		std::fill_n(d.begin(), 52, 0);
		d[6] = (uint8_t)(payload + 2), d[7] = (uint8_t)((payload + 2) >> 8);
		d[20] = 0x08, d[21] = 0x02;
		d[50] = (uint8_t)gap;
		card->receive_raw(d);
		return 0;
	};
	m.test_hooks["an_fuzz_rx"] = [](int64_t seed) -> int64_t {
		std::mt19937 rng((uint32_t)seed);
		std::vector<uint8_t> d(52 + rng() % 2100);
		for (auto &b : d)
			b = (uint8_t)rng();
		if (rng() % 4 != 0) {
			// Mostly plausible: a clean status, a gap of at most 8, a
			// length that matches, a data or management frame.
			d[4] = d[5] = 0;
			const size_t gap = rng() % 9;
			d[50] = (uint8_t)gap, d[51] = 0;
			const size_t n = d.size() > 54 + gap ? d.size() - 54 - gap : 0;
			d[6] = (uint8_t)(n + 2), d[7] = (uint8_t)((n + 2) >> 8);
			static const uint8_t fc0[] = {0x08, 0x88, 0x80, 0x50, 0xB0, 0x10, 0xC0, 0xD4};
			d[20] = fc0[rng() % 8];
			d[21] = (uint8_t)(rng() % 4);
		}
		card->receive_raw(d);
		return 0;
	};
	m.test_hooks["an_linkstat"] = [](int64_t st) -> int64_t {
		card->report_link((uint16_t)st);
		return 0;
	};
	m.test_hooks["an_last_arg"] = [](int64_t code) -> int64_t {
		int64_t arg = -1;
		for (const auto &c : card->commands)
			if (c.first == code)
				arg = c.second;
		return arg;
	};
	m.test_hooks["an_cmds"] = [](int64_t code) -> int64_t {
		int64_t n = 0;
		for (const auto &c : card->commands)
			n += c.first == code;
		return n;
	};
	m.test_hooks["an_rid_reads"] = [](int64_t rid) -> int64_t {
		int64_t n = 0;
		for (const auto &c : card->commands)
			n += c.first == 0x0021 && c.second == rid;
		return n;
	};
	m.test_hooks["an_acks"] = [](int64_t bits) -> int64_t {
		int64_t n = 0;
		for (uint16_t a : card->acks)
			n += (a & bits) == bits;
		return n;
	};
}

ktest_host::TestSetup an_setup(setup);

} // namespace
