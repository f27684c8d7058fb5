/*
 * Feeds scripted input to the machine's console a line at a time, timed by tick() from the output
 * out() has seen.
 */
#include "sim/machine/console_script.h"

#include "sim/machine/machine.h"

namespace sim {

void
ConsoleScript::out(char c)
{
	last_out_ = c;
	out_since_line_ = true;
	out_since_tick_ = true;
}

void
ConsoleScript::tick()
{
	const uint64_t now = m_.clock.now();
	if (!text_.empty()) {
		// Output or a busy kernel restarts the count, so quiet ticks must be consecutive.
		if (out_since_tick_ || !m_.console_waits())
			waited_ = 0;
		else
			waited_++;
		out_since_tick_ = false;
		const bool prompt = out_since_line_ && last_out_ != '\n' && last_out_ != '\r';
		if (waited_ >= (prompt ? kPromptTicks : kSilentTicks)) {
			size_t nl = text_.find('\n');
			size_t n = nl == std::string::npos ? text_.size() : nl + 1;
			std::string line = text_.substr(0, n);
			while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
				line.pop_back();
			if (!break_marker.empty() && line == break_marker) {
				m_.test_hooks["uart_break"](0);
			} else {
				m_.console_in.insert(m_.console_in.end(), text_.begin(), text_.begin() + (long)n);
				if (m_.console_in_ready)
					m_.console_in_ready();
			}
			text_.erase(0, n);
			waited_ = 0;
			// The old prompt is spent: without new output the next line waits 50 ticks, not 3.
			out_since_line_ = false;
			last_line_ns_ = now;
		}
	}
	check_end();
}

void
ConsoleScript::check_end()
{
	// 3 ticks of 100 ms: 300 ms after the last line.
	if (text_.empty() && eof_ && m_.clock.now() - last_line_ns_ >= kPromptTicks * kTickNs)
		m_.console_input_ended = true;
}

} // namespace sim
