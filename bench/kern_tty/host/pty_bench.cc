// Bytes per second through a pseudo-terminal pair in raw mode, written on
// the master and read on the slave: the kernel's pair against the host's,
// with the same chunk sizes in the same run. Each side moves enough for a
// phase of over half a second: the host's is slow with small writes.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void pty_bench_boot(void);
long pty_bench_run(long total, int chunk);

namespace {

// Seconds for TOTAL bytes, or -1.
double
host_run(long total, int chunk)
{
	int m = posix_openpt(O_RDWR | O_NOCTTY);
	if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
		return -1;
	int s = open(ptsname(m), O_RDWR | O_NOCTTY);
	if (s < 0)
		return -1;
	struct termios t;
	tcgetattr(s, &t);
	cfmakeraw(&t);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	tcsetattr(s, TCSANOW, &t);
	static char buf[4096];
	auto t0 = std::chrono::steady_clock::now();
	long moved = 0;
	while (moved < total) {
		ssize_t w = write(m, buf, (size_t)chunk);
		if (w <= 0)
			return -1;
		long r = 0;
		while (r < w) {
			ssize_t n = read(s, buf, sizeof(buf));
			if (n <= 0)
				return -1;
			r += n;
		}
		moved += r;
	}
	double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	close(s);
	close(m);
	return sec;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	pty_bench_boot();
	constexpr long kTotal = 24L << 20;
	struct {
		int chunk;
		long host_total;
	} runs[] = {{64, 6L << 20}, {512, 64L << 20}};
	for (const auto &r : runs) {
		auto t0 = std::chrono::steady_clock::now();
		long moved = pty_bench_run(kTotal, r.chunk);
		double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		double host = host_run(r.host_total, r.chunk);
		char what[64];
		std::snprintf(what, sizeof(what), "kern_tty pty raw, %d-byte writes", r.chunk);
		if (moved < kTotal || host < 0) {
			std::fprintf(stderr, "%s: the transfer failed\n", what);
			return 1;
		}
		bench_timed(what, (double)moved / 1e6, sec, "host pty", host, "MB/s", false, 1,
		    "the host's pty through its own system calls, no board", r.host_total / 1e6);
	}
	return 0;
}
