// The MB86960 core's tests' chip: the model with no bus address, reached
// through hooks. "mbe_new" (a fresh chip; a nonzero a holds each batch
// until "mbe_finish_tx"; "mbe_collide16" stops it on sixteen
// collisions), "mbe_rd" (width << 16 | offset), "mbe_wr"
// (width << 48 | offset << 32 | value), "mbe_faults" (accesses the model
// refused), "mbe_sent", "mbe_last" (byte i of the last frame sent, -1
// past it), "mbe_last_len" (its length on the wire), "mbe_len_word" (the
// last length word written), "mbe_data_writes" (data-port writes after
// it), "mbe_mar_loads", "mbe_dlcr" (register i), "mbe_mar" (hash byte
// i), "mbe_bmpr" (BMPR i, 8-15, as written), "mbe_accepts" (whether
// the filter passes 01:00:5E:00:00:a), "mbe_irq" (the line's level),
// "mbe_rx" (status << 16 | length: a frame of that many bytes counting
// up from 0 into the ring under that status), "mbe_pull" (a nonzero a
// takes the card out: reads give all ones and writes go nowhere, as in
// an empty socket, until a driver spinning on that is stopped with
// zeros after 10000 reads; 0 puts it back), "mbe_pulled_reads" (reads
// since the pull).

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/net/mb86960.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

std::unique_ptr<sim::Mb86960> chip;
int64_t faults;
bool level;
bool pulled;
int64_t pulled_reads;

void
fresh(bool hold)
{
	chip = std::make_unique<sim::Mb86960>();
	chip->hold_tx = hold;
	chip->irq = [](bool l) { level = l; };
	faults = 0;
	level = false;
	pulled = false;
}

void
setup(sim::Machine &m)
{
	fresh(false);
	m.test_hooks["mbe_new"] = [](int64_t a) -> int64_t {
		fresh(a != 0);
		return 0;
	};
	m.test_hooks["mbe_rd"] = [](int64_t a) -> int64_t {
		if (pulled)
			return ++pulled_reads > 10000 ? 0 : ((a >> 16) & 0xff) == 2 ? 0xffff : 0xff;
		uint32_t v = 0;
		if (!chip->read((uint32_t)(a & 0xffff), (uint32_t)((a >> 16) & 0xff), &v)) {
			faults++;
			return 0xffff;
		}
		return v;
	};
	m.test_hooks["mbe_wr"] = [](int64_t a) -> int64_t {
		if (pulled)
			return 0;
		const uint32_t off = (uint32_t)((a >> 32) & 0xffff), w = (uint32_t)((a >> 48) & 0xff);
		if (!chip->write(off, w, (uint32_t)(a & 0xffffffff)))
			faults++;
		return 0;
	};
	m.test_hooks["mbe_faults"] = [](int64_t) -> int64_t { return faults; };
	m.test_hooks["mbe_finish_tx"] = [](int64_t) -> int64_t {
		chip->finish_tx();
		return 0;
	};
	m.test_hooks["mbe_collide16"] = [](int64_t) -> int64_t {
		chip->collide16();
		return 0;
	};
	m.test_hooks["mbe_sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent; };
	m.test_hooks["mbe_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["mbe_last_len"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_frame.size();
	};
	m.test_hooks["mbe_len_word"] = [](int64_t) -> int64_t { return chip->last_length; };
	m.test_hooks["mbe_data_writes"] = [](int64_t) -> int64_t {
		return chip->last_data_accesses;
	};
	m.test_hooks["mbe_mar_loads"] = [](int64_t) -> int64_t { return (int64_t)chip->mar_loads; };
	m.test_hooks["mbe_dlcr"] = [](int64_t i) -> int64_t {
		return i >= 0 && i < 8 ? chip->dlcr[i] : -1;
	};
	m.test_hooks["mbe_mar"] = [](int64_t i) -> int64_t { return i >= 0 && i < 8 ? chip->mar[i] : -1; };
	m.test_hooks["mbe_bmpr"] = [](int64_t i) -> int64_t {
		return i >= 8 && i < 16 ? chip->bmpr_written((unsigned)(i - 8)) : -1;
	};
	m.test_hooks["mbe_accepts"] = [](int64_t a) -> int64_t {
		const uint8_t dst[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, (uint8_t)a};
		return chip->accepts(dst);
	};
	m.test_hooks["mbe_rx"] = [](int64_t a) -> int64_t {
		std::vector<uint8_t> f((size_t)(a & 0xffff));
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		chip->receive(std::move(f), (uint8_t)(a >> 16));
		return 0;
	};
	m.test_hooks["mbe_irq"] = [](int64_t) -> int64_t { return level; };
	m.test_hooks["mbe_pull"] = [](int64_t a) -> int64_t {
		pulled = a != 0;
		pulled_reads = 0;
		return 0;
	};
	m.test_hooks["mbe_pulled_reads"] = [](int64_t) -> int64_t { return pulled_reads; };
}

ktest_host::TestSetup mb86960_setup(setup);

} // namespace
