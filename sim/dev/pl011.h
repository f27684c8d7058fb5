// A PrimeCell PL011 UART: 16-entry receive FIFO with its error bits,
// integer and fractional divisors, line and control registers, masked
// interrupts (receive at the FIFO level, receive time-out, transmit,
// modem status). Its registers take 32-bit accesses only: a byte or
// halfword access is a bus error. Received bytes arrive at the programmed
// line rate in virtual time; sent bytes leave at once (the transmit FIFO
// always has room). Bytes go to and come from the machine's console, a
// host pseudo-terminal, or nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "sim/dev/host_pty.h"
#include "sim/machine/machine.h"

namespace sim {

class Pl011 : public Device {
public:
	enum class Backend { None, Console, Pty };
	enum : uint32_t {
		DR = 0x00, RSR = 0x04, FR = 0x18, ILPR = 0x20, IBRD = 0x24, FBRD = 0x28,
		LCR_H = 0x2c, CR = 0x30, IFLS = 0x34, IMSC = 0x38, RIS = 0x3c, MIS = 0x40,
		ICR = 0x44, DMACR = 0x48,
		FR_CTS = 0x01, FR_DSR = 0x02, FR_DCD = 0x04, FR_BUSY = 0x08, FR_RXFE = 0x10,
		FR_TXFF = 0x20, FR_RXFF = 0x40, FR_TXFE = 0x80,
		LCR_BRK = 0x01, LCR_FEN = 0x10,
		CR_UARTEN = 0x001, CR_TXE = 0x100, CR_RXE = 0x200,
		INT_RI = 0x01, INT_CTS = 0x02, INT_DCD = 0x04, INT_DSR = 0x08, INT_RX = 0x10,
		INT_TX = 0x20, INT_RT = 0x40, INT_FE = 0x80, INT_PE = 0x100, INT_BE = 0x200,
		INT_OE = 0x400,
		DR_FE = 0x100, DR_PE = 0x200, DR_BE = 0x400, DR_OE = 0x800,
		FIFO_LEN = 16,
	};

	Pl011(Machine &m, const char *name, uint64_t clock_hz, Backend backend);
	~Pl011() override;

	const char *name() const override { return name_.c_str(); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// The interrupt output, level-sensitive.
	std::function<void(bool)> irq;

	// The far end of the line.
	void receive(uint8_t c);
	std::string sent;		// bytes sent
	uint64_t overruns = 0;		// bytes lost at a full receive FIFO
	// A far end that sends regardless of the receiver's room (the
	// console's typist waits for room instead).
	bool flood = false;
	// A far end that answers each ENQ (0x05) it receives with this many
	// bytes, sent at the line rate regardless of the receiver's room:
	// records of five decimal digits and a space, counting from 0.
	uint32_t answer_len = 0;
	// Nanoseconds one character takes on the line; 0 while no divisor is
	// set.
	uint64_t char_time_ns() const;
	// The host pseudo-terminal of the Pty back end.
	HostPty *pty() const { return pty_.get(); }

	uint32_t ibrd = 0, fbrd = 0, lcr_h = 0, cr = 0x300, ifls = 0x12, imsc = 0, ris = 0;
	uint32_t flags_modem = FR_CTS | FR_DSR | FR_DCD;

protected:
	// What the PL010's register map shares with this one (pl010.h).
	void update_irq();
	void rx_kick();

private:
	unsigned rx_trigger() const;
	void rx_arrive();
	void rt_arm();
	void console_idle_poll();
	void answer();

	Machine &m_;
	std::string name_;
	uint64_t clock_hz_;
	Backend backend_;
	std::deque<uint16_t> rxq_;	// character | DR error bits
	std::deque<uint8_t> in_;	// on their way in
	bool rx_running_ = false;
	uint64_t rx_event_ = 0, rt_event_ = 0;
	uint32_t rsr_ = 0;
	uint64_t idle_polls_ = 0;
	size_t unpaced_ = 0;		// bytes at in_'s head sent regardless of room
	int irq_level_ = -1;
	bool trace_ = false;
	std::unique_ptr<HostPty> pty_;
};

} // namespace sim
