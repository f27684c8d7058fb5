// The Samsung S3C2800 SoC's units the kernel drives: the interrupt
// controller (29 sources, a set mask bit enabling its source), the clock
// block with the software reset, the memory controller, GPIO with the
// board's progress byte and switches, timers 0-2 and the two UARTs (the
// S3C24x0's UART model, each of its outputs a source of its own). Each
// unit is a window on the machine's bus; the SoC object wires their
// outputs to the controller and the controller to the core.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim::s3c2800 {

inline constexpr uint32_t CLK_BASE = 0x10000000u, CLK_SIZE = 0x18;
inline constexpr uint32_t MEMCTL_BASE = 0x10010000u, MEMCTL_SIZE = 0x20;
inline constexpr uint32_t INTC_BASE = 0x10020000u, INTC_SIZE = 0x14;
inline constexpr uint32_t GPIO_BASE = 0x10100000u, GPIO_SIZE = 0x50;
inline constexpr uint32_t TIMER_BASE = 0x10130000u, TIMER_STRIDE = 0x10000, TIMER_SIZE = 0x10;
inline constexpr uint32_t UART_BASE = 0x10170000u, UART_STRIDE = 0x10000, UART_SIZE = 0x2c;
inline constexpr uint64_t XTAL_HZ = 6000000;
// What the boot loader leaves: FCLK 200 MHz (MDIV 92, PDIV 1, SDIV 0),
// HCLK and PCLK each half the one before.
inline constexpr uint32_t PLLCON_BOOT = 0x0005c010, CLKCON_BOOT = 0x1800;

enum : unsigned {
	IRQ_TIMER0 = 14, IRQ_TIMER1 = 15, IRQ_RXD0 = 19, IRQ_TXD0 = 21, IRQ_ERR0 = 23, NIRQ = 29,
};

class Soc;

// The interrupt controller: sources latch into SRCPND (write 1 to
// clear; a level again after each clear); IRQPND is what INTMSK (1 =
// enabled, all off at reset) lets through; the core's IRQ is IRQPND's
// being nonzero.
struct Intc : Device {
	explicit Intc(Soc &s) : soc(s) {}
	const char *name() const override { return "s3c2800-intc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void pulse(unsigned n);
	void set_level(unsigned n, bool level);
	void update();
	uint32_t irqpnd() const { return srcpnd & intmsk & ((1u << NIRQ) - 1); }
	Soc &soc;
	uint32_t srcpnd = 0, intmod = 0, intmsk = 0, priority = 0;
	uint32_t levels = 0;
	uint64_t intmsk_writes = 0;
	std::vector<uint32_t> srcpnd_clears;	// each write-1-to-clear's bits
};

// The clock block: the PLL and clock control words hold what is written;
// a 1 written to the software reset register resets the board.
struct Clk : Device {
	const char *name() const override { return "s3c2800-clk"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t r[CLK_SIZE / 4] = {PLLCON_BOOT, CLKCON_BOOT};
	uint64_t resets = 0;
	bool ignore_reset = false;	// a test board sees what follows
};

// GPIO: the registers hold what is written, in bytes or words; the byte
// at 0x1c records each new progress code (its low three bits); the byte
// at 0x40 reads the two switches on bits 5 and 7 (0 while down).
struct Gpio : Device {
	const char *name() const override { return "s3c2800-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint8_t b[GPIO_SIZE] = {};
	uint8_t switches_down = 0;	// bit 5, bit 7
	std::vector<uint8_t> progress;
	std::function<void(uint8_t)> on_progress;
};

// A timer: control (bit 0 runs it, bit 1 reloads it at each expiry),
// data (prescaler - 1 from bit 16, count - 1 below) and the current
// count. It counts down at PCLK / 32 / (prescaler + 1) from count - 1 to
// 0; the tick after 0 is an expiry, which pulses its source and reloads
// (or stops). Timer 2 has no source.
struct Timer : Device {
	Timer(Soc &s, unsigned n) : soc(s), n(n) {}
	const char *name() const override;
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint64_t tick_hz() const;
	uint64_t ticks() const;
	uint32_t count() const;
	void schedule();
	void expire();
	void count_read();
	Soc &soc;
	unsigned n;
	uint32_t con = 0, dat = 0;
	bool running = false;
	uint64_t start_tick = 0;	// the tick at which the count was dat's
	uint64_t event = 0;
	uint64_t expiries = 0;
	// A loop reading the count and nothing else: in deterministic time
	// such a read lasts a microsecond.
	uint64_t seen_access = 0;
	unsigned streak = 0;
	uint64_t nudge = 0;
};

class Soc : public Device {
public:
	explicit Soc(Machine &m);
	const char *name() const override { return "s3c2800"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	// Claims the units' windows on the bus.
	void attach();
	uint64_t fclk() const;
	uint64_t pclk() const;

	Machine &m;
	Intc intc{*this};
	Clk clk;
	s3c24x0::Regs memctl{"s3c2800-memctl", MEMCTL_SIZE};
	Gpio gpio;
	Timer timer0{*this, 0}, timer1{*this, 1}, timer2{*this, 2};
	Timer *timers[3] = {&timer0, &timer1, &timer2};
	s3c24x0::Uart uart0{m, 0, s3c24x0::Uart::Backend::Console};
	s3c24x0::Uart uart1{m, 1, s3c24x0::Uart::Backend::None};
	s3c24x0::Uart *uarts[2] = {&uart0, &uart1};
};

} // namespace sim::s3c2800
