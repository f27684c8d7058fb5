#include "sim/dev/host_pty.h"

#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

HostPty::HostPty(Machine &m, Input in) : m_(m), in_(std::move(in))
{
	int fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd < 0)
		return;
	if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
		close(fd);
		return;
	}
	fd_ = fd;
	name_ = ptsname(fd);
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	// What the board sends before the far end opens the slave is
	// neither echoed back nor edited as a terminal line.
	termios t;
	if (tcgetattr(fd, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
	}
	// The far end answers in wall time: in deterministic time it is
	// looked at before every idle jump, as a TAP is, and while it owes
	// an answer the board's time runs no faster than the host's.
	if (m_.clock.mode() == Clock::Mode::Deterministic)
		m_.clock.watch_fd_idle(fd_, [this] { poll(); }, [this] {
			Clock::IdleWait w;
			w.owed = owed_.owed();
			w.min_ms = 1;
			return w;
		});
	else
		m_.clock.watch_fd(fd_, [this] { poll(); });
}

HostPty::~HostPty()
{
	if (fd_ < 0)
		return;
	m_.clock.unwatch_fd(fd_);
	close(fd_);
}

void
HostPty::put(uint8_t c)
{
	if (fd_ >= 0 && ::write(fd_, &c, 1) == 1)
		owed_.sent();
}

void
HostPty::announce(const char *unit) const
{
	if (name_.empty())
		m_.fatal("--serial1 pty: no pseudo-terminal");
	fprintf(stderr, "zorvex: %s on %s\n", unit, name_.c_str());
	fflush(stderr);
}

void
HostPty::poll()
{
	uint8_t buf[256];
	ssize_t n = ::read(fd_, buf, sizeof(buf));
	if (n > 0) {
		owed_.answered();
		in_(buf, (size_t)n);
	}
}

} // namespace sim
