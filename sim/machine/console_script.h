#pragma once
// A script of console answers: input that is not a terminal (a pipe, a
// file) stands in for a typist who reads the screen.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Machine;

// Handed over a line at a time, each once the kernel has waited for it
// (Machine::console_waits) through kPromptTicks console ticks after a
// prompt (output that does not end its line), or kSilentTicks after
// anything else, with no output meanwhile. Ticks that find the kernel
// busy do not count, so a host that holds a real-time board long enough
// for its clock to jump never makes a line go where nothing reads it.
class ConsoleScript {
public:
	explicit ConsoleScript(Machine &m) : m_(m) {}

	void add(const char *buf, size_t n) { text_.append(buf, n); }
	void end() { eof_ = true; }
	bool ended() const { return eof_; }
	bool pending() const { return !text_.empty(); }
	// A line that is this alone sends a BREAK (the hook "uart_break").
	std::string break_marker;

	void out(char c);	// the console sent c
	// Every kTickNs while lines wait.
	void tick();
	// Once the input has ended and its last line has had time to reach
	// its reader, the machine's console input has ended.
	void check_end();

	static constexpr uint64_t kTickNs = 100000000ull;
	static constexpr unsigned kPromptTicks = 3;
	static constexpr unsigned kSilentTicks = 50;

private:
	Machine &m_;
	std::string text_;
	bool eof_ = false;
	char last_out_ = '\n';
	bool out_since_line_ = false;
	bool out_since_tick_ = false;
	unsigned waited_ = 0;
	uint64_t last_line_ns_ = 0;
};

} // namespace sim
