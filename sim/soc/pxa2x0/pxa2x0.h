// The Intel PXA2x0 SoC's on-chip units: the interrupt controller, the OS
// timer, the clock manager, the memory controller, the real-time clock's
// counter, the GPIO pins with their edge detection, and the DMA
// controller with its descriptor chains and peripheral request lines.
// Each unit is a window on the machine's bus; the SoC object wires their
// interrupt outputs to the controller and the controller to the core.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/dev/uart16550.h"
#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t DMAC_BASE = 0x40000000u, DMAC_SIZE = 0x300;
inline constexpr uint32_t FFUART_BASE = 0x40100000u, BTUART_BASE = 0x40200000u;
inline constexpr uint32_t RTC_BASE = 0x40900000u, RTC_SIZE = 0x10, RTC_SIZE_PXA27X = 0x3c;
inline constexpr uint32_t OST_BASE = 0x40A00000u, OST_SIZE = 0x20;
inline constexpr uint32_t ICU_BASE = 0x40D00000u, ICU_SIZE = 0x20;
inline constexpr uint32_t GPIO_BASE = 0x40E00000u, GPIO_SIZE = 0x70;
inline constexpr uint32_t CLKMAN_BASE = 0x41300000u, CLKMAN_SIZE = 0x0C;
inline constexpr uint32_t MEMCTL_BASE = 0x48000000u, MEMCTL_SIZE = 0x48;
// SDRAM configuration as the boot loader leaves it: partition 0 only,
// 32 bits wide, 9 column and 13 row address bits, four banks (64 MiB).
inline constexpr uint32_t MDCNFG_BOOT = 0x000000c9u;
inline constexpr uint64_t OST_HZ = 3686400;
inline constexpr uint64_t UART_HZ = 14745600;
inline constexpr unsigned GPIO_PINS = 81, GPIO_PINS_PXA27X = 121;
inline constexpr uint32_t GPIO_SIZE_PXA27X = 0x150;
inline constexpr unsigned DMAC_CHANNELS = 16, DMAC_LINES = 40;

// Interrupt sources.
enum : unsigned {
	IRQ_GPIO0 = 8, IRQ_GPIO1 = 9, IRQ_GPIO_X = 10, IRQ_BTUART = 21, IRQ_FFUART = 22,
	IRQ_DMA = 25, IRQ_OST0 = 26, IRQ_OST1 = 27, IRQ_OST2 = 28, IRQ_OST3 = 29,
};

// DMA channel control/status bits and command bits.
enum : uint32_t {
	DCSR_RUN = 1u << 31, DCSR_STOPSTATE = 1u << 3, DCSR_ENDINTR = 1u << 2,
	DCSR_BUSERR = 1u << 0,
	DCMD_LEN = 0x1fff, DCMD_ENDIRQEN = 1u << 21, DCMD_FLOWTRG = 1u << 28,
	DCMD_FLOWSRC = 1u << 29, DCMD_INCTRGADDR = 1u << 30, DCMD_INCSRCADDR = 1u << 31,
	DDADR_STOP = 1u,
};

class Soc;

// The interrupt controller: level inputs; the core's IRQ is the OR of the
// pending, enabled sources.
struct Icu : Device {
	explicit Icu(Soc &s) : soc(s) {}
	const char *name() const override { return "pxa2x0-icu"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	Soc &soc;
	uint32_t icmr = 0, iccr = 0, asserted = 0;
	uint64_t icmr_writes = 0;
};

// The OS timer: an up-counter at 3.6864 MHz of virtual time and four
// match registers.
struct Ost : Device {
	explicit Ost(Soc &s) : soc(s) {}
	const char *name() const override { return "pxa2x0-ost"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t count();
	void reschedule(unsigned i);
	void expire(unsigned i);
	Soc &soc;
	uint32_t match[4] = {}, ossr = 0, oier = 0;
	uint32_t base = 0;		// the count at ref_ticks
	uint64_t ref_ticks = 0;		// ticks of virtual time at the last write
	uint64_t event[4] = {};
	// A host stall: after this many more counter reads the count jumps
	// on by stall_ticks, as if the board had been held off meanwhile.
	unsigned stall_after_reads = 0;
	uint32_t stall_ticks = 0;
};

// Clock manager, memory controller: registers that hold what is written.
struct Regs : Device {
	Regs(const char *n, uint32_t size) : name_(n), size_(size) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	const char *name_;
	uint32_t size_;
	uint32_t r[0x48 / 4] = {};
	uint64_t writes = 0;
};

// The real-time clock's counter: seconds of virtual time.
struct Rtc : Device {
	explicit Rtc(Soc &s) : soc(s) {}
	const char *name() const override { return "pxa2x0-rtc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	Soc &soc;
	// A PXA27x's unit also shows the count as a calendar: day (0x10) and
	// year (0x14) registers.
	bool wristwatch = false;
	uint32_t year_reg = 0;
	uint32_t day_reg = 0;		// the day register as last written
	// The count is the virtual seconds since power-on plus this, which a
	// write of the count or the board sets.
	uint32_t offset = 0;
	uint32_t last = 0;
	unsigned streak = 0;
	uint64_t seen_access = 0;
	uint64_t tick_event = 0;
};

// The GPIO pins: levels, directions, edge detection (pins 0 and 1 on
// their own sources, the others on one shared source), alternate
// functions.
struct Gpio : Device {
	explicit Gpio(Soc &s) : soc(s) {}
	const char *name() const override { return "pxa2x0-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// The level the board drives onto an input pin.
	void set_input(unsigned pin, bool level);
	uint32_t level(unsigned bank) const;
	void update();
	// A register's kind (level, direction, set, clear, rising, falling,
	// edge) and bank, or an alternate-function word; false outside the
	// unit's registers.
	bool decode(uint32_t off, unsigned *kind, unsigned *bank, int *af) const;
	Soc &soc;
	// GPIO_PINS_PXA27X adds the fourth bank.
	unsigned pins = GPIO_PINS;
	uint32_t input[4] = {}, out[4] = {}, gpdr[4] = {}, grer[4] = {}, gfer[4] = {};
	uint32_t gedr[4] = {}, gafr[8] = {};
	uint64_t writes = 0;
};

// The DMA controller.
struct Dmac : Device {
	explicit Dmac(Soc &s) : soc(s) {}
	const char *name() const override { return "pxa2x0-dmac"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// A peripheral's request line (0-39): while asserted the channel the
	// line is mapped to moves its flow-controlled descriptor.
	void set_request(unsigned line, bool level);
	void run(unsigned c);
	void update();
	Soc &soc;
	uint32_t dcsr[DMAC_CHANNELS] = {}, drcmr[DMAC_LINES] = {};
	uint32_t ddadr[DMAC_CHANNELS] = {}, dsadr[DMAC_CHANNELS] = {};
	uint32_t dtadr[DMAC_CHANNELS] = {}, dcmd[DMAC_CHANNELS] = {};
	bool request[DMAC_LINES] = {};
	bool loaded[DMAC_CHANNELS] = {};	// a descriptor fetched, not yet done
	uint64_t ev[DMAC_CHANNELS] = {};	// the next descriptor's event
	uint64_t descriptors = 0;	// descriptors fetched so far
	uint64_t bytes = 0;		// bytes moved so far
};

// An on-chip UART: a 16550 at stride 4 whose interrupt-enable register
// also holds the unit enable (0x40); while that is clear the unit sends
// nothing and interrupts nothing.
struct PxaUart : Device {
	PxaUart(Soc &s, const char *name, unsigned source, Uart16550::Backend backend);
	const char *name() const override { return uart.name(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	Soc &soc;
	unsigned source;
	Uart16550 uart;
	uint8_t ier_hi = 0;	// IER bits 4-7 (0x40: unit enable)
	bool line = false;
	// The whole IER when the line control was last written: a probe
	// starts there, so tests see whether the unit was on for it.
	uint8_t ier_at_lcr = 0;
};

class Soc : public Device {
public:
	// The full-function UART's far end (the board's console), the
	// Bluetooth UART's.
	explicit Soc(Machine &m, Uart16550::Backend ffuart = Uart16550::Backend::None,
	    Uart16550::Backend btuart = Uart16550::Backend::None);
	const char *name() const override { return "pxa2x0"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }

	// Claims the units' windows on the bus.
	void attach();
	// An interrupt input (0-31) as a level; inputs below 7 have no
	// source on a PXA250.
	void set_source(unsigned n, bool level);
	void update_irq();

	Machine &m;
	Icu icu{*this};
	Ost ost{*this};
	Regs clkman{"pxa2x0-clkman", CLKMAN_SIZE};
	Regs memctl{"pxa2x0-memctl", MEMCTL_SIZE};
	Rtc rtc{*this};
	Gpio gpio{*this};
	Dmac dmac{*this};
	PxaUart ffuart, btuart;
	uint32_t first_source = 7;
};

} // namespace sim::pxa2x0
