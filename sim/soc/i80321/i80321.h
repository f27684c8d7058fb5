// The Intel 80321/80219 I/O processor: the interrupt unit and the two core
// timers on coprocessor 6, and the peripheral register block at 0xFFFFE000
// with the address translation unit (its PCI side is a pci::PciHost), the
// memory controller, the GPIO port and the two I2C units; the outbound PCI
// I/O and memory windows and the inbound window onto SDRAM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/dev/pci/pci.h"
#include "sim/soc/i80321/i80321_aau.h"
#include "sim/machine/machine.h"

namespace sim::i80321 {

inline constexpr uint32_t PMMR_BASE = 0xFFFFE000u;
inline constexpr uint32_t PMMR_SIZE = 0x1700;
inline constexpr uint32_t ATU_OFF = 0x100, MCU_OFF = 0x500, GPIO_OFF = 0x7C4;
inline constexpr uint32_t IIC0_OFF = 0x1680, IIC1_OFF = 0x16A0, IIC_SIZE = 0x20;
inline constexpr uint32_t AAU_OFF = 0x800, AAU_SIZE = 0x100;
inline constexpr uint32_t PCI_IO_BASE = 0x90000000u, PCI_IO_SIZE = 0x10000;
inline constexpr uint32_t PCI_MEM_BASE = 0x80000000u, PCI_MEM_SIZE = 0x04000000;
inline constexpr uint64_t TIMER_HZ = 200000000;
inline constexpr unsigned IRQ_TMR0 = 9, IRQ_TMR1 = 10, IRQ_I2C0 = 11, IRQ_I2C1 = 12;

// ATU register offsets (within the ATU block).
enum : uint32_t {
	ATU_PCICMD = 0x04,
	ATU_IABAR0 = 0x10, ATU_IAUBAR0 = 0x14, ATU_IABAR1 = 0x18, ATU_IAUBAR1 = 0x1C,
	ATU_IABAR2 = 0x20, ATU_IAUBAR2 = 0x24,
	ATU_IALR0 = 0x40, ATU_IATVR0 = 0x44, ATU_IALR1 = 0x50, ATU_IALR2 = 0x54,
	ATU_IATVR2 = 0x58, ATU_OIOWTVR = 0x5C, ATU_OMWTVR0 = 0x60, ATU_OUMWTVR0 = 0x64,
	ATU_OMWTVR1 = 0x68, ATU_OUMWTVR1 = 0x6C, ATU_ATUCR = 0x80, ATU_ATUISR = 0x88,
	ATU_ATUIMR = 0x8C, ATU_IABAR3 = 0x90, ATU_IAUBAR3 = 0x94, ATU_IALR3 = 0x98,
	ATU_IATVR3 = 0x9C, ATU_OCCAR = 0xA4, ATU_OCCDR = 0xAC, ATU_PCIXSR = 0xE4,
};

// What the board fixes.
struct Config {
	// Inbound BARs as a host BIOS left them (slave), else the reset
	// values, which make the processor the PCI host.
	bool slave = false;
	uint32_t slave_bar[4] = {0x4000000C, 0xC000000C, 0x1000000C, 0};
	// Memory controller: SDRAM base and the two bank boundaries (32 MiB).
	uint32_t sdbr = 0xA0000000u, sbr0 = 0x12, sbr1 = 0x12;
	// PCI-X status bits 8-15: the own bus number, 0xFF none (bus 0).
	uint8_t pcix_bus = 0xFF;
	// Device interrupt pins: (device on the own bus, pin 1-4) to source.
	struct PinRoute {
		unsigned dev, pin, source;
	};
	std::vector<PinRoute> pins;
	// The Application Accelerator Unit (the i80321 has one, the i80219
	// not).
	bool aau = false;
};

// One I2C unit onto a bus of targets.
class I2cUnit {
public:
	enum : uint32_t {
		ICR_START = 0x01, ICR_STOP = 0x02, ICR_NAK = 0x04, ICR_TB = 0x08, ICR_MA = 0x10,
		ICR_SCLE = 0x20, ICR_IUE = 0x40, ICR_ITEIE = 0x100, ICR_IRFIE = 0x200,
		ISR_ACKNAK = 0x02, ISR_ALD = 0x20, ISR_ITE = 0x40, ISR_IRF = 0x80, ISR_BED = 0x400,
	};
	std::vector<I2cTarget *> targets;
	uint32_t icr = 0, isr = 0, isar = 0, idbr = 0;
	// Test hook: the n-th byte transfer from now loses arbitration (0: none).
	unsigned lose_arbitration = 0;
	uint64_t transfers = 0;
	uint32_t last_byte_icr = 0;	// the control word of the last byte
	std::function<void(bool)> irq;

	bool read(uint32_t off, uint32_t *val);
	bool write(uint32_t off, uint32_t val);

private:
	void byte();
	void stop();
	void update();
	I2cTarget *cur_ = nullptr;
	bool reading_ = false;
};

class Soc : public Device {
public:
	Soc(Machine &m, const Config &cfg);
	~Soc() override;
	const char *name() const override { return "i80321-pmmr"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Claims the register block, the PCI windows and coprocessor 6.
	void attach();

	// An interrupt input (0-31) as a level.
	void set_source(unsigned n, bool level);
	std::function<void(bool)> source(unsigned n);

	Config cfg;
	pci::PciHost host;
	// Each routed pin's level: pins on one source are wired together.
	std::vector<bool> pin_levels;
	I2cUnit iic[2];
	std::unique_ptr<Aau> aau;

	// Interrupt unit.
	uint32_t intctl = 0, intstr = 0, asserted = 0;
	// Timers.
	struct Timer {
		uint32_t mode = 0, trr = 0, count = 0;
		uint64_t ref_ns = 0;
		uint64_t event = 0;
	};
	Timer tmr[2];
	uint32_t tisr = 0;
	uint32_t timer_count(unsigned i);

	// ATU registers other than the PCI host's.
	uint32_t atu[0x40] = {};
	// MCU and GPIO.
	uint32_t sdbr, sbr0, sbr1;
	uint8_t gpoe = 0xFF, gpid = 0, gpod = 0;

	uint64_t cp6_reads = 0, cp6_writes = 0;

	// The watchdog (coprocessor 6, CRm 1, register 7): 0x1E1E1E1E then
	// 0xE1E1E1E1 starts or reloads it; it expires after 2^32 core cycles
	// and resets the board (on_watchdog, when a test sets it, instead).
	uint32_t wdt_last = 0;
	uint64_t wdt_event = 0, wdt_due_ns = 0, wdt_reloads = 0;
	std::function<void()> on_watchdog;

	// What a board wires beyond the processor: told of every write to an
	// ATU register the model keeps (the IQ80321's reset is a write to the
	// PCI status word).
	std::function<void(uint32_t reg, uint32_t val)> on_atu_write;

private:
	bool cp6(const arm::CpAccess &a, uint32_t &val, bool write);
	void update_lines();
	void timer_set(unsigned i);
	void timer_expire(unsigned i);
	void inbound_changed();
	bool wdt_access(uint32_t &val, bool write);
	Machine &m_;
};

} // namespace sim::i80321
