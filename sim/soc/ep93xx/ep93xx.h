// The EP93xx system-on-chip's models: the two vectored interrupt
// controllers (their status, select and enable registers), the system
// controller (power, clock set 1, chip identification and the 64 Hz tick
// on source 35 with its end-of-interrupt register), the timer block's
// free-running 40-bit Timer4 at 983.04 kHz, the UARTs (a 16-entry receive
// FIFO, the divisor and line registers, interrupt identification), the
// GPIO block's registers and the synchronous serial port with the board's
// temperature sensor behind it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/machine/machine.h"

namespace sim::ep93xx {

inline constexpr uint32_t VIC1_BASE = 0x800B0000u;
inline constexpr uint32_t VIC2_BASE = 0x800C0000u;
inline constexpr uint32_t TIMER_BASE = 0x80810000u;
inline constexpr uint32_t GPIO_BASE = 0x80840000u;
inline constexpr uint32_t SSP_BASE = 0x808A0000u;
inline constexpr uint32_t UART1_BASE = 0x808C0000u;
inline constexpr uint32_t UART2_BASE = 0x808D0000u;
inline constexpr uint32_t SYSCON_BASE = 0x80930000u;
inline constexpr uint64_t UART_HZ = 7372800;
inline constexpr uint64_t TIMER4_HZ = 983040;
inline constexpr unsigned SRC_TICK = 35;
inline constexpr unsigned SRC_UART1 = 52;
inline constexpr unsigned SRC_UART2 = 54;

// Both controllers: sources 0-31 on the first, 32-63 on the second; the
// core's IRQ input is the OR of their enabled, pending, IRQ-routed
// sources.
class Vics {
public:
	explicit Vics(Machine &m) : m_(m) {}
	void set_line(unsigned n, bool level);
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}
	bool read(unsigned vic, uint32_t off, uint32_t *val);
	bool write(unsigned vic, uint32_t off, uint32_t val);
	uint32_t raw[2] = {}, enable[2] = {}, select[2] = {};

private:
	void update();
	Machine &m_;
};

class Vic : public Device {
public:
	Vic(Vics &v, unsigned n) : v_(v), n_(n) {}
	const char *name() const override { return n_ == 0 ? "ep93xx-vic1" : "ep93xx-vic2"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return width == 4 && v_.read(n_, off, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return width == 4 && v_.write(n_, off, val);
	}

private:
	Vics &v_;
	unsigned n_;
};

class Syscon : public Device {
public:
	Syscon(Machine &m, Vics &v);
	~Syscon() override;
	const char *name() const override { return "ep93xx-syscon"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Chip identification (0x9213 in the tested bits, revision in bits
	// 28-31) and clock set 1 (bit 23 clear: fclk is the crystal's).
	uint32_t chipid = 0x70009213u;
	uint32_t clkset1 = 0x02349907u;
	// Power control: bit 28 runs the USB host's clock (off at reset);
	// power status bit 8 says it runs.
	uint32_t pwrcnt = 0x20000000u;
	uint32_t pwrsts = 0;
	static constexpr uint32_t PWRCNT_USH_EN = 0x10000000u, PWRSTS_USH_ON = 0x100u;
	bool usb_host_clock() const { return (pwrcnt & PWRCNT_USH_EN) != 0; }
	uint64_t ticks = 0, tick_acks = 0;

private:
	void tick();
	Machine &m_;
	Vics &v_;
	uint64_t event_ = 0;
};

class Timers : public Device {
public:
	explicit Timers(Machine &m) : m_(m) {}
	const char *name() const override { return "ep93xx-timers"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Timer4's count, 40 bits; test hooks may move it (a wrap).
	uint64_t count() const;
	void set_count(uint64_t c);

private:
	Machine &m_;
	bool enabled_ = true;		// the boot loader starts it
	uint64_t base_ns_ = 0;		// when the count was base_
	uint64_t base_ = 0;
	uint32_t regs_[0x90 / 4] = {};
};

class Uart : public Device {
public:
	enum : uint32_t {
		DR = 0x00, RSR = 0x04, LCR_H = 0x08, LCR_M = 0x0C, LCR_L = 0x10, CR = 0x14,
		FR = 0x18, IIR = 0x1C,
		CR_UARTEN = 0x01, CR_RIE = 0x10, CR_TIE = 0x20, CR_RTIE = 0x40,
		FR_RXFE = 0x10, FR_TXFF = 0x20, FR_RXFF = 0x40, FR_TXFE = 0x80,
		IIR_RX = 0x2, IIR_TX = 0x4, IIR_RT = 0x8,
		FIFO_LEN = 16,
	};
	Uart(Machine &m, const char *name, bool console);
	~Uart() override;
	const char *name() const override { return name_.c_str(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::function<void(bool)> irq;
	uint32_t lcr_h = 0, lcr_m = 0, lcr_l = 0, cr = 0;
	uint32_t divisor() const { return lcr_m << 8 | lcr_l; }
	std::string sent;
	uint64_t overruns = 0;
	bool flood = false;
	void receive(uint8_t c);

private:
	uint64_t char_time_ns() const;
	uint32_t iir() const;
	void update_irq();
	void rx_kick();
	void rx_arrive();
	void console_idle_poll();
	Machine &m_;
	std::string name_;
	bool console_;
	std::deque<uint8_t> rxq_, in_;
	bool rx_running_ = false, rt_ = false;
	uint64_t rx_event_ = 0, rt_event_ = 0;
	uint32_t rsr_ = 0;
	uint64_t idle_polls_ = 0;
	int irq_level_ = -1;
	bool trace_ = false;
};

// The GPIO block: every register keeps what is written (data registers
// of inputs read what the pins carry: the model's `pins`).
class Gpio : public Device {
public:
	const char *name() const override { return "ep93xx-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint32_t regs[0xD0 / 4] = {};
};

// The synchronous serial port with the board's temperature sensor: a
// transfer started while port F pin 2 selects it answers the sensor's
// word (a signed 13-bit count of sixteenths of a degree, in bits 3-15).
class Ssp : public Device {
public:
	explicit Ssp(Gpio &g) : gpio_(g) {}
	const char *name() const override { return "ep93xx-ssp"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	int32_t millidegrees = 25500;
	uint32_t cr0 = 0, cr1 = 0, cpsr = 0;

private:
	Gpio &gpio_;
	uint32_t data_ = 0;
};

struct Soc {
	Vics *vics = nullptr;
	Syscon *syscon = nullptr;
	Timers *timers = nullptr;
	Uart *uart1 = nullptr, *uart2 = nullptr;
	Gpio *gpio = nullptr;
	Ssp *ssp = nullptr;
};

// Puts the SoC's models on the machine's bus; the first UART is the
// console.
Soc attach(Machine &m);

} // namespace sim::ep93xx
