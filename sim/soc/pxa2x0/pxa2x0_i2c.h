// The PXA2x0's I2C unit (0x40300000, registers at 0x1688-0x16a0) as a bus
// master onto a bus of targets. A control write with transfer-byte moves
// one byte at once: with start, the address byte (an address nobody
// answers shows as NAK received); else a byte to or from the addressed
// target, a written byte the target refuses being NAK received and bus
// error. Status bits are cleared by writing them back; unit reset clears
// the status. A test may raise status bits (bus error, slave stop) as a
// slave-side event, with the interrupt when its enable is set, or have a
// master on the bus write bytes to the unit's own slave address: each
// transfer-byte then hands the unit the next byte, and the one after the
// last ends the master's transfer with a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t I2C_BASE = 0x40300000u, I2C_REGS = 0x1688, I2C_REGS_SIZE = 0x1c;
inline constexpr unsigned IRQ_I2C = 6;

struct PxaI2c : Device {
	enum : uint32_t {
		IDBR = 0x00, ICR = 0x08, ISR = 0x10, ISAR = 0x18,
		ICR_START = 0x1, ICR_STOP = 0x2, ICR_TB = 0x8, ICR_IUE = 0x40, ICR_BEIE = 0x400,
		ICR_SSDIE = 0x800, ICR_UR = 0x4000,
		ISR_RWM = 0x1, ISR_ACKNAK = 0x2, ISR_UB = 0x4, ISR_SSD = 0x10, ISR_ITE = 0x40,
		ISR_IRF = 0x80, ISR_SAD = 0x200, ISR_BED = 0x400,
	};
	explicit PxaI2c(std::function<void(bool)> irq) : irq_(std::move(irq)) {}
	const char *name() const override { return "pxa2x0-i2c"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Status bits raised by the bus, not by a transfer of ours.
	void raise(uint32_t bits);
	// Another master addresses our slave address and writes these.
	void master_writes(std::vector<uint8_t> bytes);

	std::vector<I2cTarget *> targets;
	uint32_t icr = 0, isr = 0, isar = 0, idbr = 0;
	uint64_t address_bytes = 0;	// address phases sent

private:
	void byte();
	void stop();
	void update();
	std::function<void(bool)> irq_;
	I2cTarget *cur_ = nullptr;
	bool reading_ = false;
	bool slave_ = false;			// addressed by another master
	std::vector<uint8_t> from_master_;
	size_t from_at_ = 0;
};

} // namespace sim::pxa2x0
