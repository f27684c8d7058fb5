// The wi core's tests' controller: the model with no bus address, reached
// through hooks. "wi_rd" (offset), "wi_wr" (offset << 32 | value),
// "wi_new" (family | card id << 8 | station major << 24 | minor << 32 |
// variant << 40), "wi_rid_hdr" (id | id its header shows << 16),
// "wi_rid_empty" (id), "wi_rid_del" (id), "wi_rid_byte" (id | index << 16
// | value << 32), "wi_bad_reads" (data words read back wrong),
// "wi_writes" (record writes so far), "wi_write_rid" / "wi_write_len"
// (write n's id and data words), "wi_write_word" (n << 16 | word index),
// "wi_hold" (transmissions wait for "wi_complete"), "wi_sent",
// "wi_sent_byte" (a byte of the last frame sent: descriptor, then body),
// "wi_fail_cmd" (commands of that code fail from now on; -1 none),
// "wi_spurious" (an allocation event of a frame id), "wi_stats" (a
// statistics frame of two words, low | high << 16), "wi_cmds",
// "wi_cmd_at" (n's code), "wi_cmd_arg" (n's argument), "wi_aux" (the auxiliary port's word at an
// address, -1 never written), "wi_eeprom" (index << 16 | word of the
// plug area), "wi_hcr", "wi_cor_resets", "wi_scan" (a scan-results frame
// of n records | family << 16 in that family's layout), "wi_fuzz_info"
// (a random information frame from a seed), "wi_fuzz_rid" (record id |
// seed << 16: random contents, sometimes a wrong or empty header),
// "wi_link" (a link-status frame of a word), "wi_fuzz_rx" (a random
// received frame from a seed).

#include <cstdint>
#include <memory>
#include <random>

#include "dev/ic/wireg.h"
#include "sim/dev/net/hfa384x.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

static_assert(WI_AUX_KEY0 == sim::Hfa384x::AUX_KEY0 && WI_AUX_KEY1 == sim::Hfa384x::AUX_KEY1 &&
	WI_AUX_KEY2 == sim::Hfa384x::AUX_KEY2,
    "driver and card agree on the auxiliary port's words");

namespace {

std::unique_ptr<sim::Hfa384x> card;
uint64_t sent;
std::vector<uint8_t> last_sent;

void
setup(sim::Machine &m)
{
	card = std::make_unique<sim::Hfa384x>();
	m.test_hooks["wi_new"] = [](int64_t a) -> int64_t {
		card = std::make_unique<sim::Hfa384x>();
		const uint16_t station[3] = {(uint16_t)((a >> 24) & 0xff), (uint16_t)((a >> 32) & 0xff),
		    (uint16_t)((a >> 40) & 0xff)};
		card->preset((sim::Hfa384x::Family)(a & 0xff), (uint16_t)(a >> 8), station);
		card->on_transmit = [](const std::vector<uint8_t> &f) {
			sent++;
			last_sent = f;
		};
		sent = 0;
		last_sent.clear();
		return 0;
	};
	m.test_hooks["wi_rd"] = [](int64_t a) -> int64_t {
		uint32_t v = 0;
		return card->read((uint32_t)a, 2, &v) ? v : -1;
	};
	m.test_hooks["wi_wr"] = [](int64_t a) -> int64_t {
		return card->write((uint32_t)(a >> 32), 2, (uint32_t)(a & 0xffff)) ? 0 : -1;
	};
	m.test_hooks["wi_rid_hdr"] = [](int64_t a) -> int64_t {
		card->rid_header_id[(uint16_t)a] = (uint16_t)(a >> 16);
		return 0;
	};
	m.test_hooks["wi_rid_empty"] = [](int64_t a) -> int64_t {
		card->rid_empty[(uint16_t)a] = true;
		return 0;
	};
	m.test_hooks["wi_rid_del"] = [](int64_t a) -> int64_t {
		card->rids.erase((uint16_t)a);
		return 0;
	};
	m.test_hooks["wi_rid_byte"] = [](int64_t a) -> int64_t {
		std::vector<uint16_t> &w = card->rids[(uint16_t)a];
		const size_t i = (size_t)((a >> 16) & 0xffff);
		if (w.size() < i / 2 + 1)
			w.resize(i / 2 + 1);
		const unsigned sh = 8 * (i & 1);
		w[i / 2] = (uint16_t)((w[i / 2] & ~(0xff << sh)) | ((a >> 32) & 0xff) << sh);
		return 0;
	};
	m.test_hooks["wi_bad_reads"] = [](int64_t a) -> int64_t {
		card->bad_frame_reads = (unsigned)a;
		return 0;
	};
	m.test_hooks["wi_writes"] = [](int64_t) -> int64_t {
		return (int64_t)card->rid_writes.size();
	};
	m.test_hooks["wi_write_rid"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < card->rid_writes.size() ? card->rid_writes[(size_t)n].first
								     : -1;
	};
	m.test_hooks["wi_write_len"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < card->rid_writes.size()
		    ? (int64_t)card->rid_writes[(size_t)n].second.size()
		    : -1;
	};
	m.test_hooks["wi_write_word"] = [](int64_t a) -> int64_t {
		const size_t n = (size_t)(a >> 16), i = (size_t)(a & 0xffff);
		if (n >= card->rid_writes.size() || i >= card->rid_writes[n].second.size())
			return -1;
		return card->rid_writes[n].second[i];
	};
	m.test_hooks["wi_hold"] = [](int64_t a) -> int64_t {
		card->hold_tx = a != 0;
		return 0;
	};
	m.test_hooks["wi_complete"] = [](int64_t) -> int64_t {
		card->complete_tx();
		return 0;
	};
	m.test_hooks["wi_fail_cmd"] = [](int64_t code) -> int64_t {
		if (code < 0)
			card->fail_cmd.clear();
		else
			card->fail_cmd[(uint16_t)code] = true;
		return 0;
	};
	m.test_hooks["wi_sent"] = [](int64_t) -> int64_t { return (int64_t)sent; };
	m.test_hooks["wi_sent_byte"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < last_sent.size() ? last_sent[(size_t)i] : -1;
	};
	m.test_hooks["wi_spurious"] = [](int64_t a) -> int64_t {
		card->spurious_alloc((uint16_t)a);
		return 0;
	};
	m.test_hooks["wi_stats"] = [](int64_t a) -> int64_t {
		card->info(0xF100, {(uint16_t)a, (uint16_t)(a >> 16)});
		return 0;
	};
	m.test_hooks["wi_aux"] = [](int64_t a) -> int64_t {
		auto it = card->aux_mem.find((uint32_t)a);
		return it == card->aux_mem.end() ? -1 : it->second;
	};
	m.test_hooks["wi_eeprom"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16);
		if (card->eeprom.size() <= i)
			card->eeprom.resize(i + 1);
		card->eeprom[i] = (uint16_t)a;
		return 0;
	};
	m.test_hooks["wi_hcr"] = [](int64_t) -> int64_t { return card->hcr; };
	m.test_hooks["wi_cor_resets"] = [](int64_t) -> int64_t { return (int64_t)card->cor_resets; };
	m.test_hooks["wi_scan"] = [](int64_t a) -> int64_t {
		const size_t n = (size_t)(a & 0xffff);
		const bool intersil = ((a >> 16) & 0xff) == sim::Hfa384x::INTERSIL;
		const size_t size = intersil ? 62 : ((a >> 16) & 0xff) == sim::Hfa384x::SYMBOL ? 68 : 50;
		std::vector<uint8_t> b;
		if (intersil)
			b = {0, 0, 2, 0};	// reserved, scan reason 2
		for (size_t i = 0; i < n; i++) {
			std::vector<uint8_t> r(size, 0);
			const uint16_t w[] = {(uint16_t)(i % 13 + 1), 10, (uint16_t)(50 + i)};
			for (int k = 0; k < 3; k++)
				r[2 * k] = (uint8_t)w[k], r[2 * k + 1] = (uint8_t)(w[k] >> 8);
			const uint8_t bssid[6] = {0x02, 0xAA, 0, 0, 0, (uint8_t)i};
			std::copy(bssid, bssid + 6, r.begin() + 6);
			r[12] = 100, r[14] = 1, r[16] = 4;
			const char name[4] = {'a', 'p', (char)('0' + i / 10), (char)('0' + i % 10)};
			std::copy(name, name + 4, r.begin() + 18);
			if (size > 60)
				r[60] = 22;
			b.insert(b.end(), r.begin(), r.end());
		}
		std::vector<uint16_t> words((b.size() + 1) / 2);
		for (size_t i = 0; i < b.size(); i++)
			words[i / 2] |= (uint16_t)(b[i] << (8 * (i & 1)));
		card->info(0xF101, words);
		return 0;
	};
	m.test_hooks["wi_fuzz_info"] = [](int64_t seed) -> int64_t {
		std::mt19937 rng((uint32_t)seed);
		static const uint16_t types[] = {0xF100, 0xF101, 0xF104, 0xF200, 0xF1FF};
		const uint16_t type = types[rng() % 5];
		std::vector<uint16_t> words(rng() % 700);
		for (uint16_t &w : words)
			w = (uint16_t)rng();
		const int length = rng() % 4 == 0 ? (int)(rng() & 0xffff) : -1;
		card->info(type, words, length);
		return 0;
	};
	m.test_hooks["wi_fuzz_rid"] = [](int64_t a) -> int64_t {
		std::mt19937 rng((uint32_t)(a >> 16));
		const uint16_t rid = (uint16_t)a;
		std::vector<uint16_t> words(rng() % 40);
		for (uint16_t &w : words)
			w = (uint16_t)rng();
		card->rids[rid] = words;
		card->rid_header_id.erase(rid);
		card->rid_empty.erase(rid);
		if (rng() % 6 == 0)
			card->rid_header_id[rid] = (uint16_t)rng();
		if (rng() % 6 == 0)
			card->rid_empty[rid] = true;
		return 0;
	};
	m.test_hooks["wi_link"] = [](int64_t a) -> int64_t {
		card->info(0xF200, {(uint16_t)a});
		return 0;
	};
	m.test_hooks["wi_fuzz_rx"] = [](int64_t seed) -> int64_t {
		std::mt19937 rng((uint32_t)seed);
		std::vector<uint8_t> d(60 + rng() % 2400);
		for (uint8_t &b : d)
			b = (uint8_t)rng();
		// Mostly frames that parse: a plausible status, data length and
		// frame control.
		if (rng() % 4 != 0) {
			d[0] = (uint8_t)(rng() % 8 == 0 ? 1 : 0), d[1] = 0;
			const size_t n = d.size() - 60;
			d[44] = (uint8_t)n, d[45] = (uint8_t)(n >> 8);
			static const uint8_t fc0[] = {0x08, 0x88, 0x80, 0x50, 0xB0, 0x10, 0xC0, 0xD4};
			d[14] = fc0[rng() % 8];
			d[15] = (uint8_t)(rng() % 4);
		}
		card->receive(d);
		return 0;
	};
	m.test_hooks["wi_cmds"] = [](int64_t) -> int64_t { return (int64_t)card->commands.size(); };
	m.test_hooks["wi_cmd_at"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < card->commands.size() ? card->commands[(size_t)n].first : -1;
	};
	m.test_hooks["wi_cmd_arg"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < card->commands.size() ? card->commands[(size_t)n].second : -1;
	};
}

ktest_host::TestSetup hfa384x_setup(setup);

} // namespace
