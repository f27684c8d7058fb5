// The EtherLink III tests' chip: the model with no bus address, reached
// through hooks. "ep_new" (a fresh chip; 1: a RoadRunner), "ep_rd"
// (width << 16 | offset),
// "ep_wr" (width << 48 | offset << 32 | value), "ep_eecmd" (what the
// EEPROM command port reads), "ep_ctl" (which << 16 | i: the i-th value
// written to a RoadRunner's FIFO read (0) or write (1) control, 0xffff
// their count), "ep_reg0" (its register 0), "ep_sent", "ep_last_len",
// "ep_fifo_bytes" (bytes of the last frame after its two words),
// "ep_last" (byte i of the last frame), "ep_tx_free" (room in the
// transmit FIFO), "ep_underruns" (the next a frames underrun),
// "ep_start_thresh", "ep_avail_thresh", "ep_filter", "ep_station" (byte
// i of window 2's address), "ep_wire" (a 64-byte frame off the wire to
// 0 the station, 1 another station, 2 a group, 3 everyone), "ep_bad"
// (accesses to ports the driver must not touch), "ep_rx" (status << 16 |
// n: n bytes counting up under that receive status), "ep_rx_waiting",
// "ep_eeprom8" (EEPROM word 8), "ep_present" (the transceivers window 0
// shows), "ep_readback" (the threshold window 5 shows), "ep_addrcfg"
// (window 0's address configuration), "ep_pull" (a nonzero a takes the
// card out: reads all ones, writes lost, until a driver spinning on that
// is stopped with zeros after 10000 reads; 0 puts it back),
// "ep_pulled_reads" (reads since the pull), "ep_media_ctrl" (window 4's
// media control), "ep_coax" (the coaxial transceiver is on).

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/net/elink3.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

// The card out of its socket, and the reads since.
bool pulled;
int64_t pulled_reads;

const uint8_t station[6] = {0x00, 0x60, 0x08, 0xa1, 0xb2, 0xc3};
std::unique_ptr<sim::Elink3> chip;

void
setup(sim::Machine &m)
{
	chip = std::make_unique<sim::Elink3>(station);
	m.test_hooks["ep_new"] = [](int64_t a) -> int64_t {
		chip = std::make_unique<sim::Elink3>(station);
		chip->runner = (a & 1) != 0;
		pulled = false;
		return 0;
	};
	m.test_hooks["ep_rd"] = [](int64_t a) -> int64_t {
		if (pulled)
			return ++pulled_reads > 10000 ? 0 : (int64_t)((1ull << (8 * ((a >> 16) & 0xff))) - 1);
		uint32_t v = 0;
		const bool ok = chip->read((uint32_t)(a & 0xffff), (uint32_t)((a >> 16) & 0xff), &v);
		return ok ? v : -1;
	};
	m.test_hooks["ep_pull"] = [](int64_t a) -> int64_t {
		pulled = a != 0;
		pulled_reads = 0;
		return 0;
	};
	m.test_hooks["ep_pulled_reads"] = [](int64_t) -> int64_t { return pulled_reads; };
	m.test_hooks["ep_wr"] = [](int64_t a) -> int64_t {
		if (pulled)
			return 0;
		const uint32_t off = (uint32_t)((a >> 32) & 0xffff), w = (uint32_t)((a >> 48) & 0xff);
		return chip->write(off, w, (uint32_t)(a & 0xffffffff)) ? 0 : -1;
	};
	m.test_hooks["ep_ctl"] = [](int64_t a) -> int64_t {
		const std::vector<uint16_t> &v = (a >> 16) ? chip->wrctl_writes : chip->rdctl_writes;
		const size_t i = (size_t)(a & 0xffff);
		return a == 0xffff || a == 0x1ffff ? (int64_t)v.size() : i < v.size() ? v[i] : -1;
	};
	m.test_hooks["ep_reg0"] = [](int64_t) -> int64_t { return chip->runner_reg0; };
	m.test_hooks["ep_eecmd"] = [](int64_t a) -> int64_t {
		chip->eeprom_cmd = (uint16_t)a;
		return 0;
	};
	m.test_hooks["ep_sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent; };
	m.test_hooks["ep_last_len"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_frame.size();
	};
	m.test_hooks["ep_fifo_bytes"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_fifo_bytes;
	};
	m.test_hooks["ep_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["ep_tx_free"] = [](int64_t a) -> int64_t {
		chip->set_tx_free((uint16_t)a);
		return 0;
	};
	m.test_hooks["ep_underruns"] = [](int64_t a) -> int64_t {
		chip->underruns = (int)a;
		return 0;
	};
	m.test_hooks["ep_start_thresh"] = [](int64_t) -> int64_t { return chip->tx_start_thresh; };
	m.test_hooks["ep_avail_thresh"] = [](int64_t) -> int64_t { return chip->tx_avail_thresh; };
	m.test_hooks["ep_filter"] = [](int64_t) -> int64_t { return chip->rx_filter; };
	m.test_hooks["ep_station"] = [](int64_t i) -> int64_t {
		return i >= 0 && i < 6 ? chip->station_reg[i] : -1;
	};
	m.test_hooks["ep_wire"] = [](int64_t kind) -> int64_t {
		static const uint8_t dst[4][6] = {
			{0x00, 0x60, 0x08, 0xa1, 0xb2, 0xc3},
			{0x02, 0x00, 0x00, 0x00, 0x00, 0x99},
			{0x01, 0x00, 0x5e, 0x01, 0x01, 0x01},
			{0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
		};
		std::vector<uint8_t> f(64, 0);
		for (int i = 0; i < 6; i++)
			f[(size_t)i] = dst[kind & 3][i];
		f[12] = 0x08;
		chip->from_wire(f.data(), f.size());
		return 0;
	};
	m.test_hooks["ep_rx"] = [](int64_t a) -> int64_t {
		std::vector<uint8_t> f((size_t)(a & 0x7ff));
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		chip->receive(std::move(f), (uint16_t)(a >> 16));
		return 0;
	};
	m.test_hooks["ep_rx_waiting"] = [](int64_t) -> int64_t {
		return chip->rx_waiting();
	};
	m.test_hooks["ep_eeprom8"] = [](int64_t a) -> int64_t {
		chip->eeprom[8] = (uint16_t)a;
		return 0;
	};
	m.test_hooks["ep_present"] = [](int64_t a) -> int64_t {
		chip->config_ctrl = (uint16_t)a;
		return 0;
	};
	m.test_hooks["ep_readback"] = [](int64_t a) -> int64_t {
		chip->thresh_readback = (int)a;
		return 0;
	};
	m.test_hooks["ep_addrcfg"] = [](int64_t) -> int64_t { return chip->address_cfg; };
	m.test_hooks["ep_media_ctrl"] = [](int64_t) -> int64_t { return chip->media_ctrl; };
	m.test_hooks["ep_coax"] = [](int64_t) -> int64_t { return chip->coax_on; };
	m.test_hooks["ep_bad"] = [](int64_t) -> int64_t { return (int64_t)chip->bad_accesses; };
}

ktest_host::TestSetup elink3_setup(setup);

} // namespace
