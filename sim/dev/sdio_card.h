// The I/O side of an SD card as its host controller sees it: CMD5 power-up
// with the function count, its own relative address and selection, CMD52
// register bytes and CMD53 transfers into function 0's common registers
// (CCCR, one FBR per function, the CIS in card memory) and into each
// function's own registers; and the card's interrupt line (DAT1), raised
// while an enabled function asks for service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

// One I/O function's register space (17-bit addresses).
class SdioFunction {
public:
	virtual ~SdioFunction() = default;
	virtual uint8_t read(uint32_t reg) = 0;
	virtual void write(uint32_t reg, uint8_t v) = 0;
	// Whether the function asks for service (before the card's enables).
	virtual bool interrupting() const = 0;
	uint8_t interface = 0;		// standard interface code (15: extended)
	uint8_t ext_interface = 0;
	std::vector<uint8_t> cis;	// the function's tuples, laid out by the card
	// Reads of the ready register before the function shows ready once
	// enabled; never_ready keeps it from ever showing.
	unsigned ready_after = 1;
	bool never_ready = false;
};

// A function whose registers a test drives: 0x00-0xFF plain bytes, except
// a data port at DATA (reads give port_out's bytes in turn, then 0; writes
// land in port_in) and an interrupt status at INTR (the test raises bits,
// the driver writes ones to clear them).
class SdioTestFunction : public SdioFunction {
public:
	enum : uint32_t { DATA = 0x10, INTR = 0x20 };
	uint8_t read(uint32_t reg) override;
	void write(uint32_t reg, uint8_t v) override;
	bool interrupting() const override { return intr != 0; }
	uint8_t regs[0x100] = {};
	std::vector<uint8_t> port_out, port_in;
	size_t out_at = 0;
	uint8_t intr = 0;
};

class SdioCard {
public:
	enum : uint32_t { SPACE = 0x20000, CIS_BASE = 0x1000 };
	// A record of each I/O command for tests.
	struct Cmd {
		unsigned opcode;
		uint32_t arg;
	};

	SdioCard();
	// Function n + 1 is fns[n]; call layout() once they are in place.
	std::vector<std::unique_ptr<SdioFunction>> fns;
	// The common tuples, then each function's, from CIS_BASE; the
	// pointers in the CCCR and FBRs are set to them.
	std::vector<uint8_t> common_cis;
	void layout();
	// Function 0's space: CCCR at 0, FBR n at n * 0x100, the CIS above.
	std::vector<uint8_t> space;
	bool memory_present = false;
	// The address CMD3 publishes; a combined card gives its memory's.
	uint16_t address = 0x0001;
	bool selected() const { return state_ == Command; }
	uint32_t ocr_volts = 0x00FF8000u;

	// One command; true with r[0] set when the card answers (48 bits).
	bool command(unsigned opcode, uint32_t arg, uint32_t r[4]);
	// Whether the last command opened a data phase not yet finished.
	bool in_data() const { return count_ > 0; }
	bool read_data(uint8_t *p, size_t n);
	bool write_data(const uint8_t *p, size_t n);
	// DAT1: low while a function with its enable asks and the master
	// enable is set.
	bool interrupt_line() const;
	// The host model's wake-up when the line may have changed.
	std::function<void()> on_line;
	void line_changed() { if (on_line) on_line(); }

	std::vector<Cmd> log;

private:
	uint8_t reg_read(unsigned fn, uint32_t reg);
	void reg_write(unsigned fn, uint32_t reg, uint8_t v);

	enum State { Idle, Ready, Stby, Command } state_ = Idle;
	unsigned op_polls_ = 0;
	uint16_t rca_ = 0;
	std::vector<unsigned> ready_reads_;
	// The data phase of the last extended command.
	unsigned fn_ = 0;
	uint32_t addr_ = 0;
	bool inc_ = false, writing_ = false;
	size_t count_ = 0;
};

// The card the tests and the boards' SDIO slot use: one SdioTestFunction
// (interface code 15, extended 0x42; identity 0x0296/0x9001, function id
// 7) behind a common CIS of five product strings ("Zorvex", "Test IO",
// "one", "two", "five"), identity 0x0296/0x5347, function id 12 and
// 25 MHz. Its function is handed back through fn when asked.
std::unique_ptr<SdioCard> sdio_test_card(SdioTestFunction **fn = nullptr);

} // namespace sim
