// A 16550A-family UART: divisor latch, 16-byte FIFOs, line and modem
// status, prioritised interrupt identification, paced at the programmed
// line rate in virtual time. Registers sit at a configurable stride (4
// bytes on the Marvell SoCs). Bytes go to and come from a back end: the
// machine's console capture, the host terminal, a pty, or nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "sim/dev/host_pty.h"
#include "sim/machine/machine.h"

namespace sim {

class Uart16550 : public Device {
public:
	enum class Backend { None, Console, HostTerminal, Pty };

	Uart16550(Machine &m, const char *name, uint64_t clock_hz, uint32_t stride,
	    Backend backend);
	~Uart16550() override;

	const char *name() const override { return name_.c_str(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// The interrupt output, level-sensitive.
	std::function<void(bool)> irq;

	// The far end of the line.
	void receive(uint8_t c);		// queue one byte for reception
	void inject_break();			// a break condition on the line
	std::string sent;			// bytes sent (all back ends)
	std::function<void(uint8_t)> on_line_out;	// told of each byte sent
	uint64_t breaks_sent = 0;		// break conditions the UART sent
	// The host pseudo-terminal of the Pty back end.
	HostPty *pty() const { return pty_.get(); }

	// Nanoseconds one character takes on the line, 0 while the divisor
	// is 0 (the line does not run).
	uint64_t char_time_ns() const;

	enum : uint8_t {
		LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08,
		LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_RXFE = 0x80,
		IER_ERBFI = 0x01, IER_ETBEI = 0x02, IER_ELSI = 0x04, IER_EDSSI = 0x08,
		IIR_NOPEND = 0x01, IIR_MLSC = 0x00, IIR_TXRDY = 0x02, IIR_RXRDY = 0x04,
		IIR_RLS = 0x06, IIR_RXTOUT = 0x0c, IIR_FIFO = 0xc0,
		FCR_ENABLE = 0x01, FCR_RCV_RST = 0x02, FCR_XMT_RST = 0x04,
		LCR_DLAB = 0x80, LCR_SBREAK = 0x40,
		MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_LOOP = 0x10,
		MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
		MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
	};

	// Register state for tests.
	uint8_t ier = 0, lcr = 0, mcr = 0, lsr_err = 0, msr = MSR_CTS | MSR_DSR | MSR_DCD;
	uint8_t msr_delta = 0, scr = 0, fcr = 0;
	uint16_t divisor = 0;
	// A chip whose FIFO bits show in the identification register only on
	// the first read after the FIFOs were enabled (test hook
	// "uart_fifo_broken" on the console UART).
	bool fifo_broken = false;

private:
	struct RxChar {
		uint8_t c;
		uint8_t err;	// LSR error bits that arrived with it
	};

	bool fifo() const { return fcr & FCR_ENABLE; }
	unsigned fifo_len() const { return fifo() ? 16 : 1; }
	unsigned rx_trigger() const;
	uint8_t lsr();
	uint8_t iir_cause();
	void update_irq();
	uint64_t line_next(uint64_t line_free, uint64_t t);
	void tx_kick(uint64_t line_free = 0);
	void tx_done(uint64_t at);
	void tx_drain();
	void rx_kick(uint64_t line_free = 0);
	void rx_arrive(uint64_t at);
	void rx_timeout_arm();
	void line_out(uint8_t c);
	void host_poll();
	void console_idle_poll();

	Machine &m_;
	std::string name_;
	uint64_t clock_hz_;
	uint32_t stride_;
	Backend backend_;

	std::deque<uint8_t> txq_;	// transmit FIFO (or holding register)
	bool tx_shifting_ = false;
	uint8_t tx_byte_ = 0;		// the one shifting out
	bool thre_pending_ = false;	// THR-empty interrupt not yet acknowledged
	uint64_t tx_event_ = 0;
	unsigned iir_reads_since_fcr_ = 0;
	std::deque<RxChar> rxq_;
	bool rx_running_ = false;
	uint64_t rx_event_ = 0;
	bool rx_timeout_ = false;
	uint64_t rx_timeout_event_ = 0;
	std::deque<int> in_;		// bytes and breaks on their way in, in order
	int host_fd_ = -1;
	uint64_t idle_polls_ = 0;	// LSR reads in a row on an idle console
	int irq_level_ = -1;		// what the interrupt output last showed
	// The last line-status read: the bus access it was and its value.
	uint64_t lsr_access_ = 0;
	uint8_t lsr_last_ = 0;
	uint32_t lsr_streak_ = 0;	// reads in a row of that value
	std::unique_ptr<HostPty> pty_;
};

// The console UART of the machine, once a board has attached one.
Uart16550 *console_uart(Machine &m);

} // namespace sim
