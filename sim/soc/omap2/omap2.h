// The OMAP2420's models: the interrupt controller (96 level sources in
// three groups, each with its mask and pending registers; the output
// follows the unmasked sources), the GPIO modules (32 pins each, four
// detect registers, status and enables), the memory controller's
// registers (chip-select configurations as a loader leaves them), the
// general-purpose timers (32-bit up-counters at 12 MHz that interrupt on
// overflow and reload), the clock-management registers, the 32 kHz
// watchdog (an up-counter that resets the board at overflow, started and
// stopped by two-word sequences) and the L3 target agents' registers.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim::omap2 {

inline constexpr uint32_t CM_BASE = 0x48008000u;
inline constexpr uint32_t GPIO_BASE = 0x48018000u;	// + 0x2000 per module
inline constexpr uint32_t WDT_BASE = 0x48026000u;
inline constexpr uint32_t GPT2_BASE = 0x4802a000u;
inline constexpr uint32_t GPT3_BASE = 0x48078000u;	// + 0x2000 per timer
inline constexpr uint32_t UART1_BASE = 0x4806a000u;
inline constexpr uint32_t ICU_BASE = 0x480fe000u;
inline constexpr uint32_t L3_TA_BASE = 0x68000000u;
inline constexpr uint32_t GPMC_BASE = 0x6800a000u;
inline constexpr uint64_t UART_HZ = 48000000;

enum : unsigned {
	IRQ_GPIO1 = 29,		// modules 0-3: 29-32
	IRQ_GPT1 = 37,		// timer n: 36 + n
};

class Icu : public Device {
public:
	enum : uint32_t {
		REVISION = 0x00, SYSCONFIG = 0x10, SYSSTATUS = 0x14, SIR_IRQ = 0x40,
		CONTROL = 0x48, ITR = 0x80, MIR = 0x84, MIR_CLEAR = 0x88, MIR_SET = 0x8c,
		ISR_SET = 0x90, ISR_CLEAR = 0x94, PENDING_IRQ = 0x98, PENDING_FIQ = 0x9c,
		GROUP = 0x20, SIZE = 0x1000,
	};
	explicit Icu(Machine &m) : m_(m) {}
	const char *name() const override { return "omap2-icu"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void set_line(unsigned n, bool level);
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}
	uint32_t lines[3] = {}, soft[3] = {}, mir[3] = {~0u, ~0u, ~0u};
	uint32_t sysconfig = 0;
	// Writes, for tests: to the control register, and the order of the
	// last two register writes (offset << 32 | value).
	uint64_t control_writes = 0;
	uint64_t last_write[2] = {};

private:
	uint32_t pending(unsigned g) const { return (lines[g] | soft[g]) & ~mir[g]; }
	void update();
	Machine &m_;
};

class Gpio : public Device {
public:
	enum : uint32_t {
		REVISION = 0x00, SYSCONFIG = 0x10, SYSSTATUS = 0x14, IRQSTATUS1 = 0x18,
		IRQENABLE1 = 0x1c, WAKEUPENABLE = 0x20, IRQSTATUS2 = 0x28, IRQENABLE2 = 0x2c,
		CTRL = 0x30, OE = 0x34, DATAIN = 0x38, DATAOUT = 0x3c, LEVELDETECT0 = 0x40,
		LEVELDETECT1 = 0x44, RISINGDETECT = 0x48, FALLINGDETECT = 0x4c,
		DEBOUNCEEN = 0x50, DEBOUNCINGTIME = 0x54, CLEARIRQENABLE1 = 0x60,
		SETIRQENABLE1 = 0x64, CLEARDATAOUT = 0x90, SETDATAOUT = 0x94, SIZE = 0x400,
	};
	explicit Gpio(const char *name) : name_(name) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// An external level on pin n (an input pin's data-in bit).
	void set_pin(unsigned n, bool high);
	std::function<void(bool)> irq;
	uint32_t pins = ~0u;	// levels driven from outside; pulled up
	uint32_t status = 0, enable = 0, oe = ~0u, dataout = 0;
	uint32_t low = 0, high = 0, rising = 0, falling = 0;
	uint32_t regs[SIZE / 4] = {};	// the others, kept as written
	uint64_t writes = 0;

private:
	uint32_t datain() const { return (pins & oe) | (dataout & ~oe); }
	void levels();
	void update();
	const char *name_;
};

// The memory controller's registers, kept as written; the chip selects'
// seventh configuration registers as the loader left them.
class Gpmc : public Device {
public:
	enum : uint32_t { REVISION = 0x00, SYSSTATUS = 0x14, CONFIG7 = 0x78, CS = 0x30, SIZE = 0x1000 };
	Gpmc();
	const char *name() const override { return "omap2-gpmc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Chip select cs valid at base (a multiple of 16 MiB) with the size
	// mask's code.
	void set_cs(unsigned cs, uint32_t base, uint32_t mask_code);
	uint32_t regs[SIZE / 4] = {};
};

class Gptimer : public Device {
public:
	enum : uint32_t {
		TIDR = 0x00, REG04 = 0x04, TIOCP_CFG = 0x10, TISTAT = 0x14, TISR = 0x18, TIER = 0x1c,
		TWER = 0x20, TCLR = 0x24, TCRR = 0x28, TLDR = 0x2c, TTGR = 0x30, TWPS = 0x34,
		TMAR = 0x38, SIZE = 0x100,
		TCLR_ST = 0x01, TCLR_AR = 0x02, TCLR_PRE = 0x20, OVF = 0x02,
	};
	Gptimer(Machine &m, const char *name) : m_(m), name_(name) {}
	~Gptimer() override;
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	std::function<void(bool)> irq;
	uint32_t tidr = 0x00000013, reg04 = 0, tiocp = 0, tisr = 0, tier = 0, twer = 0;
	uint32_t tclr = 0, tldr = 0, tmar = 0;
	uint64_t overflows = 0;
	uint32_t counter() const;

private:
	uint64_t divisor() const { return (tclr & TCLR_PRE) ? 2ull << ((tclr >> 2) & 7) : 1; }
	uint64_t counts_since(uint64_t ns) const;
	void set_counter(uint32_t v);
	void arm();
	void update() { if (irq) irq((tisr & tier) != 0); }
	Machine &m_;
	const char *name_;
	uint32_t base_ = 0;		// the count at base_ns_
	uint64_t base_ns_ = 0;
	uint64_t event_ = 0;
};

// The clock block's registers the kernel sets: the core's functional and
// interface clock enables and its clock selection; any other is a fault.
class Cm : public Device {
public:
	enum : uint32_t { FCLKEN1_CORE = 0x200, ICLKEN1_CORE = 0x210, CLKSEL2_CORE = 0x244,
		SIZE = 0x1000 };
	const char *name() const override { return "omap2-cm"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t regs[SIZE / 4] = {};
	uint64_t accesses = 0;
};

class Wdt32k : public Device {
public:
	enum : uint32_t {
		WIDR = 0x00, WD_SYSCONFIG = 0x10, WD_SYSSTATUS = 0x14, WISR = 0x18, WIER = 0x1c,
		WCLR = 0x24, WCRR = 0x28, WLDR = 0x2c, WTGR = 0x30, WWPS = 0x34, WSPR = 0x48,
		SIZE = 0x800,
	};
	explicit Wdt32k(Machine &m) : m_(m) {}
	~Wdt32k() override;
	const char *name() const override { return "omap2-wdt32k"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Stopped at power-on, as the loader leaves it.
	bool running = false;
	uint32_t sysconfig = 0, wclr = 0x20, wldr = 0xfffb0000u, wtgr = 0, wspr = 0;
	uint64_t starts = 0, stops = 0, expiries = 0;
	std::function<void()> on_reset;
	uint32_t counter() const;

private:
	uint64_t count_ns() const;
	void set_counter(uint32_t v);
	void arm();
	Machine &m_;
	uint32_t base_ = 0;
	uint64_t base_ns_ = 0;
	uint64_t event_ = 0;
};

// The L3 target agents' registers, one set every 1 KiB: identification
// codes, control, status and the error log; a quiet agent unless a test
// sets them. Any other register is a fault.
class L3Agents : public Device {
public:
	enum : uint32_t {
		COMPONENT = 0x00, CORE = 0x18, AGENT_CONTROL = 0x20, AGENT_STATUS = 0x28,
		ERROR_LOG = 0x58, ERROR_LOG_ADDR = 0x60, SIZE = 0x1000,
	};
	const char *name() const override { return "omap2-l3"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	// A register's value for every agent; false for one it does not have.
	bool set(uint32_t reg, uint32_t val);
	uint32_t component = 0x00370001, core = 0x00220004, control = 0x00000100, status = 0,
		 error_log = 0, error_log_addr = 0;
private:
	uint32_t *reg(uint32_t off);
};

} // namespace sim::omap2
