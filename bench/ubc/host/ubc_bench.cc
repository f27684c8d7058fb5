// Sequential read of a 64 MiB tmpfs file with read(2), MB/s, beside the
// same read of a file on the host's own tmpfs (/dev/shm) in the same run.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

size_t ubc_bench_chunk(void);
int ubc_bench_setup(size_t size);
long ubc_bench_pass(size_t size);

namespace {

constexpr size_t kSize = 64u << 20;
// Passes for a phase of over half a second on either side.
constexpr int kPasses = 96;

double
seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for the passes, or 0.
double
host_seconds(const char *dir, size_t chunk)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/zorvex-ubc-bench.%d", dir, (int)getpid());
	std::vector<char> buf(chunk, 'r');
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0) {
		perror(path);
		return 0;
	}
	for (size_t done = 0; done < kSize; done += chunk)
		if (write(fd, buf.data(), chunk) != (ssize_t)chunk) {
			perror(path);
			return 0;
		}
	auto t0 = std::chrono::steady_clock::now();
	for (int p = 0; p < kPasses; p++) {
		lseek(fd, 0, SEEK_SET);
		for (size_t done = 0; done < kSize; done += chunk)
			if (read(fd, buf.data(), chunk) != (ssize_t)chunk) {
				perror(path);
				close(fd);
				unlink(path);
				return 0;
			}
	}
	double s = seconds_since(t0);
	close(fd);
	unlink(path);
	return s;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	const size_t chunk = ubc_bench_chunk();
	int error = ubc_bench_setup(kSize);
	if (error != 0) {
		fprintf(stderr, "writing the tmpfs file failed: %d\n", error);
		return 1;
	}
	(void)ubc_bench_pass(kSize);	// warm
	auto t0 = std::chrono::steady_clock::now();
	for (int p = 0; p < kPasses; p++) {
		long n = ubc_bench_pass(kSize);
		if (n != (long)kSize) {
			fprintf(stderr, "tmpfs read pass %d: %ld\n", p, n);
			return 1;
		}
	}
	double s = seconds_since(t0);
	double hs = host_seconds("/dev/shm", chunk);
	if (hs == 0)
		return 1;
	char what[80];
	snprintf(what, sizeof(what), "ubc tmpfs sequential read of 64 MiB in %zu KiB calls",
	    chunk >> 10);
	bench_timed(what, kPasses * (kSize / 1e6), s, "host tmpfs", hs, "MB/s", false, 1,
	    "the host's read(2) of its own tmpfs");
	return 0;
}
