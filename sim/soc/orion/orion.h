// The Marvell Orion SoC's own register block: DRAM chip selects, reset
// straps, CPU address-decoding windows, the Mbus bridge (reset control,
// clock gating, bridge interrupts, CPU timers and watchdog), the main
// interrupt controller and the PCI Express identification registers.
//
// The block sits at 0xF1000000 (1 MiB) but the model claims only the
// sub-ranges it implements, so that other models (UARTs, GPIO, TWSI, USB)
// take theirs beside it.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim::orion {

// What the board fixes: which SoC it carries and how it is strapped.
struct Config {
	uint16_t devid = 0x5182;	// PCI Express device id: the SoC model
	uint8_t rev = 2;
	// Sample-at-reset: bits 0-1 nonzero (else a 5182 reads as 5082),
	// CPU strap 3 (500/166.7 MHz) in bits 4-7, TCLK strap 2 (166.7 MHz)
	// in bits 8-9.
	uint32_t sar = 0x00000231;
	uint64_t tclk_hz = 0;		// 0: from the strap
	uint32_t regbase = 0xF1000000;
	// The Kirkwood's form of the block: the sample-at-reset word at
	// 0x10030, 64 main sources in two banks (the second summed into bit
	// 0 of the first cause, the bridge on source 1), the real-time clock.
	bool kirkwood = false;
	// The real-time clock's seconds since 1970 at virtual time 0 (0:
	// the host's time when the board starts).
	int64_t rtc_epoch = 0;
};

// The Kirkwood's form: an 88F6281 A0 strapped for an 800 MHz CPU and a
// 200 MHz system clock.
Config kirkwood_config();

// TCLK the straps select, in Hz.
uint64_t tclk_from_sar(uint16_t devid, uint32_t sar);

class Soc : public Device {
public:
	Soc(Machine &m, const Config &cfg);
	~Soc() override;

	const char *name() const override { return "orion-soc"; }
	// Offsets are from the start of the register block.
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Claims the model's sub-ranges of the register block on the bus.
	void attach();

	// A main-controller source's input (UARTs and the other units).
	std::function<void(bool)> irq_line(unsigned n);
	void set_line(unsigned n, bool level);

	Config cfg;
	uint64_t tclk = 0;

	// Board reset (soft reset, watchdog). The default behaves as the
	// kernel's own reset does: the machine's reset hook, then exit.
	std::function<void(const char *why)> reset;
	uint64_t resets = 0;

	// Register state a test may inspect.
	uint32_t main_lines = 0;	// asserted main sources other than 0
	uint32_t main_mask = 0;
	uint32_t main_lines_hi = 0;	// Kirkwood: sources 32-63
	uint32_t main_mask_hi = 0;
	int64_t rtc_offset = 0;		// seconds the kernel has set the clock by
	uint32_t bridge_cause = 0;
	uint32_t bridge_mask = 0;
	uint32_t rstout_mask = 0;
	uint32_t clock_gating = 0xffffffffu;
	uint32_t win_ctrl[8] = {}, win_base[8] = {};
	uint32_t win_remap_lo[2] = {}, win_remap_hi[2] = {};
	uint32_t int_regbase = 0;
	uint32_t cs_base[4] = {}, cs_size[4] = {};

	uint32_t main_cause() const;
	uint32_t timer_value(unsigned n);
	// The real-time clock's seconds since 1970 now.
	int64_t rtc_now() const;

private:
	struct Timer {
		bool enabled = false;
		bool autoreload = false;
		bool expired = false;	// one-shot run has reached 0
		uint32_t reload = 0;
		uint32_t v0 = 0;	// value at t0
		uint64_t t0 = 0;
		uint64_t event = 0;	// pending expiry, 0 if none
	};

	bool rtc_read(uint32_t off, uint32_t *val);
	bool rtc_write(uint32_t off, uint32_t val);
	bool timer_read(uint32_t off, uint32_t *val);
	bool timer_write(uint32_t off, uint32_t val);
	uint32_t timer_ctrl() const;
	void timer_freeze(unsigned n);
	void timer_schedule(unsigned n);
	void timer_expire(unsigned n);
	uint64_t ticks_to_ns(uint64_t t) const;
	uint64_t ns_to_ticks(uint64_t ns) const;
	void update_irq();

	Machine &m_;
	Timer timers_[3];
};

// The SoC's two UARTs (the first the console) on main sources irq0 and
// irq1.
void attach_uarts(Machine &m, unsigned irq0, unsigned irq1);

// Creates the model on the machine and claims its sub-ranges.
Soc *attach_soc(Machine &m, const Config &cfg = Config());

// The Orion model on a machine, or nullptr.
Soc *soc_of(Machine &m);

} // namespace sim::orion
