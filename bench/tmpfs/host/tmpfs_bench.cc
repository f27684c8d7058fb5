// create + write 4 KiB + close + unlink per second on tmpfs, beside the
// same four calls on the host's own tmpfs (/dev/shm) in the same run.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void tmpfs_bench_setup(void);
int tmpfs_bench_round(void);

namespace {

// Seconds for ROUNDS rounds in DIR, or 0 when one fails.
double
host_rounds(const char *dir, int rounds)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/zorvex-tmpfs-bench.%d", dir, (int)getpid());
	char buf[4096];
	memset(buf, 'b', sizeof(buf));
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; i++) {
		int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0 || write(fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf)) {
			perror(path);
			return 0;
		}
		close(fd);
		unlink(path);
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	tmpfs_bench_setup();
	const int rounds = 200000, host_rounds_n = 60000;
	for (int i = 0; i < 100; i++)
		tmpfs_bench_round();	// warm the pools and the name cache
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; i++) {
		if (tmpfs_bench_round() != 0) {
			fprintf(stderr, "tmpfs round %d failed\n", i);
			return 1;
		}
	}
	double zs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	double hs = host_rounds("/dev/shm", host_rounds_n);
	if (hs <= 0)
		return 1;
	bench_timed("tmpfs create+write 4 KiB+close+unlink", rounds, zs, "host tmpfs", hs,
	    "rounds/s", false, 1, "the host's system calls on its own tmpfs", host_rounds_n);
	return 0;
}
