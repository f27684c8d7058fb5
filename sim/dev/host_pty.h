// A host pseudo-terminal as the far end of a board's serial line: the
// board keeps the master, a test or a person opens the slave. Bytes pass
// as they are (raw mode), and what arrives goes to the line's receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/machine/machine.h"

namespace sim {

class HostPty {
public:
	using Input = std::function<void(const uint8_t *buf, size_t n)>;

	// Opens the master; name() is empty when the host gives none.
	HostPty(Machine &m, Input in);
	~HostPty();
	HostPty(const HostPty &) = delete;
	HostPty &operator=(const HostPty &) = delete;

	const std::string &name() const { return name_; }
	// A byte the board sends; lost while nothing can take it.
	void put(uint8_t c);
	// Tells the test on standard error where the unit's slave is, before
	// the boot; a line that asked for a pty and has none ends the run.
	void announce(const char *unit) const;

private:
	void poll();

	Machine &m_;
	Input in_;
	int fd_ = -1;
	std::string name_;
	HostOwed owed_;		// the far end's answer to what the board sent
};

} // namespace sim
