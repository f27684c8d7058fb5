// The Samsung S3C24x0 SoC's units the kernel drives: the interrupt
// controller with its UART and ADC sub-sources, the clock and power
// block, the memory controller, the GPIO ports with the external
// interrupts, PWM timers 3 and 4, the watchdog and the three UARTs. Each
// unit is a window on the machine's bus; the SoC object wires their
// outputs to the controller and the controller to the core.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t MEMCTL_BASE = 0x48000000u, MEMCTL_SIZE = 0x34;
inline constexpr uint32_t INTC_BASE = 0x4a000000u, INTC_SIZE = 0x20;
inline constexpr uint32_t CLK_BASE = 0x4c000000u, CLK_SIZE = 0x18;
inline constexpr uint32_t UART_BASE = 0x50000000u, UART_STRIDE = 0x4000, UART_SIZE = 0x2c;
inline constexpr uint32_t TIMER_BASE = 0x51000000u, TIMER_SIZE = 0x44;
inline constexpr uint32_t WDT_BASE = 0x53000000u, WDT_SIZE = 0x0c;
inline constexpr uint32_t GPIO_BASE = 0x56000000u, GPIO_SIZE = 0xb4;
inline constexpr uint32_t SPI_BASE = 0x59000000u, SPI_SIZE = 0x40;
// The S3C2440's larger windows and its DMA controller.
inline constexpr uint32_t GPIO_SIZE_2440 = 0xd0, CLK_SIZE_2440 = 0x1c;
inline constexpr uint32_t DMAC_BASE = 0x4b000000u, DMAC_SIZE = 0xe4;
inline constexpr uint64_t XTAL_HZ = 12000000;

// Main sources and the sub-source groups.
enum : unsigned {
	IRQ_EINT4_7 = 4, IRQ_EINT8_23 = 5, IRQ_TIMER3 = 13, IRQ_TIMER4 = 14, IRQ_UART2 = 15,
	IRQ_UART1 = 23, IRQ_UART0 = 28, IRQ_ADC = 31, IRQ_DMA0 = 17, IRQ_SPI0 = 22, IRQ_SPI1 = 29,
};

// The chip: the S3C2440 has the larger windows, its own clock rules
// (FCLK twice the PLL, CAMDIVN's halving) and the DMA controller.
enum class Chip { S3C2410, S3C2440 };

class Soc;

// The interrupt controller: main sources latch into SRCPND (pulses and
// levels alike, a level again after each clear), sub-sources into
// SUBSRCPND; a group's main source is pending while one of its unmasked
// sub-sources is. INTPND holds the first pending unmasked source; the
// core's IRQ is INTPND's being nonzero.
struct Intc : Device {
	explicit Intc(Soc &s) : soc(s) {}
	const char *name() const override { return "s3c24x0-intc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void pulse(unsigned n);
	void set_level(unsigned n, bool level);
	void set_sub(unsigned n, bool level);
	void update();
	Soc &soc;
	uint32_t srcpnd = 0, intmod = 0, intmsk = 0xffffffffu, priority = 0x7f, intpnd = 0;
	uint32_t subsrcpnd = 0, intsubmsk = 0x7ff;
	uint32_t levels = 0, sublevels = 0;
	uint64_t intmsk_writes = 0;
};

// Registers that hold what is written (clock block, memory controller).
struct Regs : Device {
	Regs(const char *n, uint32_t size) : name_(n), size_(size) {}
	const char *name() const override { return name_; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	const char *name_;
	uint32_t size_;
	uint32_t r[0xb4 / 4] = {};
	uint64_t writes = 0;
};

// GPIO: the port registers hold what is written (bytes into their word:
// port B's data takes the start-up's stage marks, each recorded); port
// F's data reads the
// buttons on bits 0 and 2 (0 while held) and records the LEDs on 4-7;
// EINTPEND is write-1-to-clear; external interrupts 4-7 are main source
// 4, 8-23 main source 5, each while pending and unmasked.
struct Gpio : Device {
	explicit Gpio(Soc &s);
	const char *name() const override { return "s3c24x0-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// An edge on external interrupt n (0-23).
	void extint(unsigned n);
	// The level of external interrupt n (4-23) set high-level triggered:
	// pending while high, again after EINTPEND is cleared.
	void extint_level(unsigned n, bool high);
	void update();
	Soc &soc;
	uint32_t size = GPIO_SIZE;
	uint32_t r[GPIO_SIZE_2440 / 4] = {};
	std::vector<uint8_t> marks;	// each byte written to GPBDAT
	std::function<void(uint8_t)> on_mark;
	// Each word written to GPBDAT (a board's bit-banged bus on port B).
	std::function<void(uint32_t)> on_portb;
	// Pins driven from outside: a data register's bits (mask, levels).
	void set_input(uint32_t off, unsigned bit, bool high);
	std::map<uint32_t, std::pair<uint32_t, uint32_t>> inputs;
	uint8_t buttons_held = 0;	// bit 0: the button on F0, bit 2: on F2
	uint32_t levels = 0;		// external interrupts held high
	std::vector<uint8_t> leds;	// each new LED pattern (GPFDAT bits 4-7)
	std::function<void(uint8_t)> on_led;
};

// PWM timers 3 and 4 count down from their buffers at PCLK / (prescaler +
// 1) / divider; at zero each interrupts (pulse) and reloads when
// auto-reload is on, else stops. Timers 0-2 only hold their registers.
struct Timers : Device {
	explicit Timers(Soc &s) : soc(s) {}
	const char *name() const override { return "s3c24x0-timers"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	struct T {
		uint32_t cntb = 0, cmpb = 0, loaded = 0;
		bool running = false, reload = false;
		uint64_t start_tick = 0;	// ticks at which loaded was the count
		uint64_t event = 0;
	};
	uint64_t tick_hz(unsigned n) const;
	uint64_t ticks(unsigned n) const;
	uint32_t count(unsigned n);
	void schedule(unsigned n);
	void expire(unsigned n);
	void tcon_write(uint32_t v);
	Soc &soc;
	uint32_t tcfg0 = 0, tcfg1 = 0, tcon = 0;
	uint32_t other[TIMER_SIZE / 4] = {};	// by offset - 0x0c
	T t[5];
	uint64_t expiries[5] = {};
	// A loop reading a count with nothing between its reads: in
	// deterministic time such a read lasts a microsecond (the wait's
	// overshoot stays below one).
	uint64_t seen_access = 0;
	unsigned streak = 0;
	uint64_t nudge = 0;
	void count_read();
};

// The watchdog: WTCON with its enable (0x20) and reset (0x01) bits resets
// the board once WTCNT has counted down (the reboot path).
struct Wdt : Device {
	explicit Wdt(Soc &s) : soc(s) {}
	const char *name() const override { return "s3c24x0-wdt"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	Soc &soc;
	uint32_t wtcon = 0x8021, wtdat = 0x8000, wtcnt = 0x8000;
	uint64_t event = 0;
	// A test board ignores the reset (to see what follows).
	bool ignore = false;
	uint64_t armed = 0;
};

// A UART: 16-byte FIFOs; received bytes arrive at the line rate in
// virtual time, sent bytes leave at once. Sub-sources receive, transmit
// and error are levels: receive while the FIFO holds its trigger level
// or the receive time-out has passed, transmit while the transmitter has
// room and transmit interrupts are on, error while the byte at the
// FIFO's head carries an error status. UERSTAT reads that byte's status,
// so the driver reads it before the byte itself. The SoC gives it its clock and wires its three outputs
// (receive 0, transmit 1, error 2) to its controller.
struct Uart : Device {
	enum class Backend { None, Console };
	Uart(Machine &m, unsigned unit, Backend backend);
	~Uart() override;
	const char *name() const override { return name_.c_str(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	void receive(uint8_t c, uint8_t err = 0);
	void rx_kick();
	void rx_arrive();
	void update();
	uint64_t char_time_ns() const;
	void console_idle_poll();
	Machine &m;
	std::function<uint64_t()> pclk;
	std::function<void(unsigned kind, bool level)> irq;
	unsigned unit;
	Backend backend;
	std::string name_;
	uint32_t ulcon = 0, ucon = 0, ufcon = 0, umcon = 0, ubrdiv = 0;
	uint8_t head_error() const { return rxq.empty() ? 0 : (uint8_t)(rxq.front() >> 8); }
	std::deque<uint16_t> rxq;	// character | error bits << 8
	std::deque<uint16_t> in;	// on their way in
	bool rx_running = false;
	uint64_t rx_event = 0;
	// The receive time-out: three characters' time with data waiting and
	// nothing new.
	bool rx_timeout = false;
	uint64_t rt_event = 0;
	void rt_arm();
	size_t rx_trigger() const;
	uint64_t idle_polls = 0;
	std::string sent;
	uint64_t breaks_sent = 0;	// UCON's send-break bit set
	std::vector<uint32_t> ubrdiv_writes;
	// uart-trace=1: each divisor written and each break
	// begun, on standard error ("uartN: ubrdiv D", "uartN: break").
	bool trace = false;
};

// The S3C2440's DMA controller: four channels; a channel turned on with
// the software trigger (memory to memory) or by a peripheral's request
// moves its whole count at once, then interrupts (pulse) and goes idle.
// Fixed sides keep their address; the peripheral bus's addresses are
// device registers.
struct Dmac : Device {
	explicit Dmac(Soc &s) : soc(s) {}
	const char *name() const override { return "s3c2440-dmac"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	struct Ch {
		uint32_t disrc = 0, disrcc = 0, didst = 0, didstc = 0, dcon = 0, dmasktrig = 0;
		uint32_t csrc = 0, cdst = 0;
		uint64_t transfers = 0;
	};
	// A peripheral's request on channel c: runs it when it is on.
	void request(unsigned c);
	void run(unsigned c);
	// Whether channel c's hardware request source src asks now (a
	// channel turned on then runs at once).
	std::function<bool(unsigned c, unsigned src)> ready;
	Soc &soc;
	Ch ch[4];
};

// The S3C2410's SPI block: channels 0 and 1 (at +0x20) with SPCON, SPSTA
// (bit 0 ready), SPPRE, SPTDAT and SPRDAT. A byte written to SPTDAT is
// shifted at once: SPRDAT takes the device's answer, SPSTA always shows
// ready and in interrupt mode (SPCON bits 5-6 = 1) the channel's source pulses.
// The SMDK2410's keyboard is channel 1's device: while it holds a byte it
// gives external interrupt 1 (GPF1) a falling edge, again every
// millisecond until the byte is taken, and answers a shift with the byte
// while selected (GPB6 low); otherwise a shift reads 0xff.
struct Spi : Device {
	// spi-trace=1: the prescaler writes with the clock
	// they give, each byte shifted out, and each attention the kernel
	// left unanswered (no shift before the next), on stderr.
	explicit Spi(Soc &s);
	~Spi() override;
	const char *name() const override { return "s3c2410-spi"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Queues a key code byte on the keyboard.
	void key(uint8_t b);
	void attention();
	struct Ch {
		uint32_t spcon = 0, sppre = 0, rdat = 0;
	};
	Soc &soc;
	Ch ch[2];
	std::deque<uint8_t> keys;
	uint64_t edges = 0, shifts = 0, event = 0;
	bool trace = false;
	bool answered = true;	// a shift since the last attention
	uint64_t run = 0;	// bytes of this burst shifted since the last unanswered one
};

class Soc : public Device {
public:
	explicit Soc(Machine &m, Chip chip = Chip::S3C2410);
	const char *name() const override { return "s3c24x0"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	// Claims the units' windows on the bus.
	void attach();
	// FCLK, HCLK and PCLK from the clock block's MPLLCON, CLKDIVN and
	// (the S3C2440's) CAMDIVN.
	void clocks(uint64_t *fclk, uint64_t *hclk, uint64_t *pclk) const;
	uint64_t pclk() const;

	Machine &m;
	Chip chip;
	Intc intc{*this};
	Regs clk{"s3c24x0-clk", CLK_SIZE};
	Regs memctl{"s3c24x0-memctl", MEMCTL_SIZE};
	Gpio gpio{*this};
	Timers timers{*this};
	Wdt wdt{*this};
	Uart uart0{m, 0, Uart::Backend::Console};
	Uart uart1{m, 1, Uart::Backend::None};
	Uart uart2{m, 2, Uart::Backend::None};
	Uart *uarts[3] = {&uart0, &uart1, &uart2};
	Dmac dmac{*this};
	Spi spi{*this};
};

} // namespace sim::s3c24x0
