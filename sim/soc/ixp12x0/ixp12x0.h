// The IXP12x0's models: the StrongARM core's peripheral block (the clock
// configuration register, the system interrupt status and the UART) and
// the PCI unit (its interrupt status and enables, the 24-bit interval
// timer at the core clock, the configuration windows of both types, the
// I/O window and the reset register). Registers the kernel must not touch
// answer nothing (a bus error).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace sim::ixp12x0 {

inline constexpr uint32_t CORE_BASE = 0x90000000u;
inline constexpr uint32_t CORE_SIZE = 0x00010000u;
inline constexpr uint32_t PCI_UNIT_BASE = 0x42000000u;
inline constexpr uint32_t PCI_UNIT_SIZE = 0x00001000u;
inline constexpr uint32_t PCI_CFG1_BASE = 0x52000000u;
inline constexpr uint32_t PCI_CFG0_BASE = 0x53000000u;
inline constexpr uint32_t PCI_CFG_SIZE = 0x01000000u;
inline constexpr uint32_t PCI_IO_BASE = 0x54000000u;
inline constexpr uint32_t PCI_IO_SIZE = 0x00100000u;
inline constexpr uint32_t PCI_MEM_BASE = 0x60000000u;
inline constexpr uint32_t PCI_MEM_SIZE = 0x20000000u;

// The core clock for each value of the configuration register's low
// five bits; 23 to 31 select nothing.
inline constexpr unsigned CCF_ENTRIES = 23;
extern const uint32_t kCoreClockHz[CCF_ENTRIES];

// The UART as the driver sees it (offsets in the core block).
class CoreBlock : public Device {
public:
	enum : uint32_t {
		CLOCK_CONFIG = 0x0C00,
		IRQ_STATUS = 0x1400,
		UART_SR = 0x3400,
		UART_CR = 0x3800,
		UART_DR = 0x3C00,
		SR_BRK = 0x02, SR_TXR = 0x04, SR_RXR = 0x10, SR_TXE = 0x20,
		CR_BRK = 0x01, CR_PE = 0x02, CR_OES = 0x04, CR_SBS = 0x08, CR_DSS = 0x60,
		CR_UE = 0x80, CR_RIE = 0x10, CR_XIE = 0x100,
		DR_BRK = 0x200,
		UART_IRQ_BIT = 8,
		FIFO_LEN = 8,
	};
	CoreBlock(Machine &m, unsigned ccf);
	~CoreBlock() override;
	const char *name() const override { return "ixp12x0-core"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// The core's IRQ input from the UART (the only system source here).
	std::function<void(bool)> irq;
	unsigned ccf;			// clock configuration register, low bits
	uint32_t cr = 0;		// UART control
	std::string sent;		// bytes sent, as the line's data bits carry them
	uint64_t cr_writes = 0;
	// System sources other than the UART (a test's): shown once by the
	// next read of the status.
	uint32_t sys_pulse = 0;
	// The divisor each byte went out with, in order (tests of a speed
	// change during output).
	std::vector<uint32_t> sent_divisor;
	bool uart_irq() const;
	uint64_t char_time_ns() const;

private:
	void update();
	void rx_kick();
	void rx_arrive();
	void console_idle_poll();
	Machine &m_;
	std::deque<uint16_t> rxq_;
	std::deque<uint8_t> in_;
	bool rx_running_ = false;
	uint64_t rx_event_ = 0;
	uint64_t idle_polls_ = 0;
	int level_ = -1;
};

// The PCI unit's registers, the interval timer among them, and the
// windows its host bridge decodes.
class PciUnit : public Device {
public:
	enum : uint32_t {
		IRQ_STATUS = 0x180,
		IRQ_RAW = 0x184,
		IRQ_ENABLE_SET = 0x188,
		IRQ_ENABLE_CLEAR = 0x18C,
		RESET = 0x07C,
		TIMER_LOAD = 0x300,
		TIMER_VALUE = 0x304,
		TIMER_CTL = 0x308,
		TIMER_CLEAR = 0x30C,
		TIMER_CTL_EN = 0x80,
		TIMER_CTL_PERIODIC = 0x40,
		TIMER_BIT = 4,
		PCI_DEV_BIT = 18,
		TIMER_MASK = 0x00FFFFFF,
		RESET_VALUE = 0xE007803F,
	};
	PciUnit(Machine &m, uint32_t hz, uint32_t ram_base, uint32_t ram_size);
	~PciUnit() override;
	const char *name() const override { return "ixp12x0-pci"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	pci::PciHost host;
	std::function<void(bool)> irq;
	std::function<void()> on_reset;
	uint32_t raw = 0, enable = 0;
	uint32_t load = 0, ctl = 0;
	uint64_t expiries = 0, reset_writes = 0;
	uint32_t value() const;
	// The registers start-up programs, as last written.
	uint32_t regs[PCI_UNIT_SIZE / 4] = {};

private:
	void arm();
	void update();
	Machine &m_;
	uint32_t hz_;
	uint32_t base_ = 0;		// the count at base_ns_
	uint64_t base_ns_ = 0;
	uint64_t event_ = 0;
	uint32_t pins_ = 0;
};

// A configuration window: type 0 (bus 0, the device by the address bit
// above bit 10 that is set) or type 1 (bus, device and function encoded).
// Absent devices read all ones; writes to them vanish.
class PciConfigWindow : public Device {
public:
	PciConfigWindow(pci::PciHost &host, bool type1) : host_(host), type1_(type1) {}
	const char *name() const override { return type1_ ? "ixp12x0-cfg1" : "ixp12x0-cfg0"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint64_t absent_reads = 0;

private:
	pci::PciFunction *route(uint32_t off) const;
	pci::PciHost &host_;
	bool type1_;
};

} // namespace sim::ixp12x0
