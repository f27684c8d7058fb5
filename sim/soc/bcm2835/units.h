// The BCM2835's small units: the Broadcom serial controller (an I2C
// master onto a bus of I2cTarget devices), the SPI master with a
// loop-back slave on its selects, and the random generator.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim::bcm2835 {

inline constexpr uint32_t RNG_BASE = 0x20104000u;
inline constexpr uint32_t SPI0_BASE = 0x20204000u;
inline constexpr uint32_t BSC0_BASE = 0x20205000u;
inline constexpr uint32_t BSC1_BASE = 0x20804000u;
inline constexpr unsigned IRQ_SPI0 = 54;

// Transfers complete as fast as the driver feeds or empties the FIFO; a
// transfer addressed to nobody ends at once with ERR and DONE.
class Bsc : public Device {
public:
	enum : uint32_t { C = 0x00, S = 0x04, DLEN = 0x08, A = 0x0c, FIFO = 0x10, DIV = 0x14,
		SIZE = 0x1000 };
	enum : uint32_t { C_I2CEN = 0x8000, C_ST = 0x80, C_CLEAR = 0x30, C_READ = 0x01 };
	enum : uint32_t { S_TA = 0x001, S_DONE = 0x002, S_TXD = 0x010, S_RXD = 0x020,
		S_ERR = 0x100, S_CLKT = 0x200 };
	const char *name() const override { return "bcm2835-bsc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::vector<I2cTarget *> targets;	// not owned
	bool stall = false;	// a device holding the clock: the transfer never moves
	int nack_reads = 0;	// read address phases still to refuse
	uint32_t c = 0, status = 0, dlen = 0, addr = 0, div = 0;
	struct Transfer { bool read; uint32_t addr, dlen; };
	std::vector<Transfer> log;	// every started transfer

private:
	void start();
	void end(uint32_t bits);
	I2cTarget *cur_ = nullptr;
	bool reading_ = false;
	uint32_t left_ = 0;
};

class Spi : public Device {
public:
	enum : uint32_t { CS = 0x00, FIFO = 0x04, CLK = 0x08, DLEN = 0x0c, SIZE = 0x1000 };
	enum : uint32_t { CS_CLEAR = 0x30, CS_TA = 0x80, CS_INTD = 0x200, CS_INTR = 0x400,
		CS_DONE = 0x10000, CS_RXD = 0x20000, CS_TXD = 0x40000, CS_RXR = 0x80000 };
	static constexpr size_t kFifo = 64;
	const char *name() const override { return "bcm2835-spi"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::function<void(bool)> irq;
	uint32_t cs = 0, clk = 0, dlen = 0;
	std::vector<uint8_t> wire[3];	// what each select's slave received

private:
	uint32_t status() const;
	void move();
	void update();
	std::deque<uint8_t> tx_, rx_;
};

// Each read of the status offers words; the rng-words option sets how many
// (0: a generator that never has any), the rng-seed option where its
// sequence starts.
class Rng : public Device {
public:
	enum : uint32_t { CTRL = 0x0, STATUS = 0x4, DATA = 0x8, SIZE = 0x1000 };
	const char *name() const override { return "bcm2835-rng"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	uint32_t ctrl = 0, discard = 0, words = 4;
	uint64_t status_reads = 0, data_reads = 0;
	void seed(uint32_t s) { gen_.seed(s); }

private:
	std::mt19937 gen_{0x2835};
};

} // namespace sim::bcm2835
