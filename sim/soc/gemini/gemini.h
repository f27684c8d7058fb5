// The Gemini SoC's models: the global registers (the soft reset), the
// DRAM controller's remap register, the interrupt controller (32 sources,
// edge or level of either polarity, edges latched until cleared), the
// timer block (three 32-bit down-counters at 25 MHz), the watchdog (a
// 25 MHz count that resets the board when it runs out) and the PCI host
// bridge (configuration cycles through an address and a data register,
// every PCI interrupt on one source).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace sim::gemini {

inline constexpr uint32_t GLOBAL_BASE = 0x40000000u;
inline constexpr uint32_t WDT_BASE = 0x41000000u;
inline constexpr uint32_t UART_BASE = 0x42000000u;
inline constexpr uint32_t TIMER_BASE = 0x43000000u;
inline constexpr uint32_t ICU_BASE = 0x48000000u;
inline constexpr uint32_t PCI_BASE = 0x50000000u;
inline constexpr uint32_t PCI_IO_BASE = 0x50001000u;
inline constexpr uint32_t PCI_IO_SIZE = 0x0007f000u;
inline constexpr uint32_t PCI_MEM_BASE = 0x58000000u;
inline constexpr uint32_t PCI_MEM_SIZE = 0x08000000u;
inline constexpr uint32_t DRAMC_BASE = 0x66000000u;
inline constexpr uint64_t UART_HZ = 48000000;
// Nanoseconds per count of the timers and the watchdog (25 MHz).
inline constexpr uint64_t COUNT_NS = 40;

enum : unsigned {
	IRQ_PCI = 8,
	IRQ_TIMER1 = 14,
	IRQ_UART = 18,
};

class Icu : public Device {
public:
	enum : uint32_t {
		SOURCE = 0x00, ENABLE = 0x04, CLEAR = 0x08, MODE = 0x0c, LEVEL = 0x10,
		STATUS = 0x14, SIZE = 0x1000,
	};
	explicit Icu(Machine &m) : m_(m) {}
	const char *name() const override { return "gemini-icu"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void set_line(unsigned n, bool level);
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}
	uint32_t lines = 0, latched = 0, enable = 0, mode = 0, level = 0;
	uint64_t clear_writes = 0;	// writes to the clear register
	uint32_t pending() const;

private:
	void update();
	Machine &m_;
};

class Timers : public Device {
public:
	enum : uint32_t { TMCR = 0x30, INTRSTATE = 0x34, INTRMASK = 0x38, SIZE = 0x3c };
	explicit Timers(Machine &m) : m_(m) {}
	~Timers() override;
	const char *name() const override { return "gemini-timers"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Timer n (0-2) raises source 14 + n.
	std::function<void(bool)> irq[3];
	uint32_t tmcr = 0, state = 0, mask = 0;
	uint32_t load[3] = {}, match1[3] = {}, match2[3] = {};
	uint64_t expiries[3] = {};
	uint32_t counter(unsigned n) const;

private:
	bool running(unsigned n) const { return (tmcr >> (3 * n)) & 1; }
	void set_counter(unsigned n, uint32_t v);
	void arm(unsigned n);
	void update();
	Machine &m_;
	uint32_t base_[3] = {};		// the count at base_ns_
	uint64_t base_ns_[3] = {};
	uint64_t event_[3] = {};
};

class Watchdog : public Device {
public:
	enum : uint32_t {
		COUNTER = 0x00, LOAD = 0x04, RESTART = 0x08, CR = 0x0c, STATUS = 0x10,
		CLEAR = 0x14, INTRLEN = 0x18, SIZE = 0x1c, RESTART_MAGIC = 0x5ab9,
	};
	explicit Watchdog(Machine &m) : m_(m) {}
	~Watchdog() override;
	const char *name() const override { return "gemini-wdt"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t load = 0x3ef1480, cr = 0, status = 0, intrlen = 0xff;
	uint64_t restarts = 0, expiries = 0;
	// Called at expiry with the reset bit on; the board resets.
	std::function<void()> on_reset;

private:
	void arm();
	Machine &m_;
	uint64_t start_ns_ = 0;
	uint64_t event_ = 0;
};

// The global registers (soft reset at 0x0c) and the DRAM controller's
// remap register (0x40 of its block).
class Global : public Device {
public:
	enum : uint32_t { CHIP_ID = 0x00, RESET_CTL = 0x0c, SIZE = 0x100, RESET_GLOBAL = 1u << 31 };
	const char *name() const override { return "gemini-global"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t regs[SIZE / 4] = {0x00351401};
	uint64_t reset_writes = 0;
	std::function<void()> on_reset;
};

class Dramc : public Device {
public:
	enum : uint32_t { RMCR = 0x40, SIZE = 0x100 };
	const char *name() const override { return "gemini-dramc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t rmcr = 0;
};

// The PCI bridge: its own function at bus 0 device 0 (register 0x4c
// enables and shows the four interrupt lines), the slots of the root bus
// behind it, and the windows onto PCI I/O and memory at the same
// addresses; DMA reaches all of RAM.
class PciBridge : public Device {
public:
	enum : uint32_t {
		CFG_CMD = 0x28, CFG_DATA = 0x2c, SIZE = 0x30,
		CTRL2 = 0x4c, CTRL2_INTMASK = 0x03c00000u, CTRL2_INTSTS = 0xf0000000u,
	};
	PciBridge(Machine &m, uint32_t ram_size);
	const char *name() const override { return "gemini-pci"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	pci::PciHost host;
	pci::PciFunction *self = nullptr;
	std::function<void(bool)> irq;
	uint64_t addr_writes = 0;	// writes to the address register
	bool absent_faults = false;	// an absent device's read is a bus fault

private:
	void update();
	uint32_t addr_ = 0;
	uint32_t pins_ = 0;		// bit 4 * dev + pin - 1: asserted
};

} // namespace sim::gemini
