// The ARM Integrator's system bus as the board model sees it: the core
// module (0x10000000), the system controller (0x11000000), the three
// counter/timers (0x13000000), the interrupt controller (0x14000000), the
// PL030 clock (0x15000000); the PL010 UARTs are sim/dev/pl010's.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim::integrator {

enum : uint32_t {
	CM_BASE = 0x10000000,
	SC_BASE = 0x11000000,
	TMR_BASE = 0x13000000,
	IC_BASE = 0x14000000,
	RTC_BASE = 0x15000000,
	UART0_BASE = 0x16000000,
	UART1_BASE = 0x17000000,
};
inline constexpr uint64_t UART_HZ = 14745600;
// The timers' input: the 24 MHz bus clock before the prescaler.
inline constexpr uint64_t TIMER_INPUT_HZ = 24000000;

enum : unsigned {
	IRQ_UART0 = 1, IRQ_UART1 = 2, IRQ_TIMER0 = 5, IRQ_TIMER1 = 6, IRQ_TIMER2 = 7,
	IRQ_RTC = 8, IRQ_PCI0 = 13, NIRQ = 22,
};

// The core module: its identification, the processor word (0 with
// coprocessor 15), the status word whose bits 16-23 are the memory's
// start, and the SDRAM register's size code in bits 4-2.
class CoreModule : public Device {
public:
	const char *name() const override { return "integrator-cm"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t id = 0x41000000, proc = 0, osc = 0, ctrl = 0, stat = 0, lock = 0;
	uint32_t sdram = 0, init = 0;
};

// The system controller: the FPGA's identification and oscillator; a 1
// written to 0x08 resets the board.
class SysCtl : public Device {
public:
	explicit SysCtl(Machine &m) : m_(m) {}
	const char *name() const override { return "integrator-sc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// ARM, AHB, an XC4085, build 0x24, revision B.
	uint32_t id = 0x41012241;
	// SYSCLK 24.00 MHz: ((0x58 & 0x7f) + 8) / 4.
	uint32_t osc = 0x58;
	uint32_t ctrls = 0, ctrlc = 0, dec = 0, arb = 0, pci = 0, lock = 0;
	uint64_t resets = 0;

private:
	Machine &m_;
};

// Sources 0-21, level-sensitive, with an enable set; the status register
// shows the enabled ones asserted.
class Intc : public Device {
public:
	explicit Intc(Machine &m) : m_(m) {}
	const char *name() const override { return "integrator-ic"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void set_line(unsigned n, bool level);
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}
	uint32_t raw = 0, enable = 0, soft = 0, fiq_enable = 0;
	uint64_t enable_writes = 0;

private:
	void update() { m_.set_irq((raw & enable) != 0); }
	Machine &m_;
};

// Three 16-bit down-counters at 0x100 apart: load, value, control
// (enable 0x80, periodic 0x40, prescaler 1, 16 or 256 in bits 3-2) and a
// write-only interrupt clear. A periodic timer counts load..0 and loads
// again (load + 1 counts a period); a free-running one wraps to 0xffff.
// Each reaching of 0 asserts its source until cleared.
class Timers : public Device {
public:
	explicit Timers(Machine &m) : m_(m) {}
	~Timers() override;
	const char *name() const override { return "integrator-timers"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	std::function<void(bool)> irq[3];
	struct Timer {
		uint32_t load = 0xffff, ctrl = 0;
		uint64_t start = 0;	// virtual time of the last load
		uint64_t event = 0;
		bool asserted = false;
		uint64_t expiries = 0;
	} t[3];

private:
	uint64_t hz(const Timer &x) const;
	uint32_t value(const Timer &x) const;
	void arm(unsigned n);
	void expire(unsigned n);
	Machine &m_;
};

// The PL030: a seconds counter in virtual time from the value last
// loaded, a match register and its interrupt.
class Rtc : public Device {
public:
	explicit Rtc(Machine &m, uint64_t seconds_at_power_on) : m_(m), base_(seconds_at_power_on) {}
	const char *name() const override { return "integrator-pl030"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t now_seconds() const;
	uint32_t match = 0, cr = 0, stat = 0;

private:
	Machine &m_;
	uint64_t base_;
	uint64_t loaded_at_ = 0;
};

struct Bus {
	CoreModule *cm = nullptr;
	SysCtl *sc = nullptr;
	Intc *ic = nullptr;
	Timers *timers = nullptr;
	Rtc *rtc = nullptr;
};

// The system bus's units on the machine, the timers on their sources.
Bus attach(Machine &m, uint64_t rtc_seconds);

} // namespace sim::integrator
