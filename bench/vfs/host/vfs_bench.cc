// stat of an 8-component path and open+close per second: the kernel's
// lookup with name-cache hits and its descriptor path, against the host's
// stat(2) and open(2)/close(2) on tmpfs (/dev/shm) in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void vfs_bench_setup(void);
int vfs_bench_stat(int);
int vfs_bench_open_close(int);

namespace {

template <typename F>
double
seconds(int n, F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f(n);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	vfs_bench_setup();

	char dir[] = "/dev/shm/zvfsbenchXXXXXX";
	if (mkdtemp(dir) == nullptr) {
		perror("mkdtemp");
		return 1;
	}
	std::string p = dir;
	for (const char *c : {"a", "b", "c", "d", "e", "f", "g"}) {
		p += "/";
		p += c;
		mkdir(p.c_str(), 0755);
	}
	// Eight components below the temporary directory, as in the kernel.
	const std::string file = p + "/file";
	int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
	if (fd < 0 || write(fd, "contents", 8) != 8)
		return 1;
	close(fd);
	if (chdir(dir) != 0)
		return 1;
	const char *rel = "a/b/c/d/e/f/g/file";

	constexpr int N_STAT = 600000, N_HOST_STAT = 700000;
	constexpr int N_OPEN = 500000, N_HOST_OPEN = 400000;
	int bad = vfs_bench_stat(1000);
	const double kstat = seconds(N_STAT, [&](int n) { bad += vfs_bench_stat(n); });
	const double hstat = seconds(N_HOST_STAT, [&](int n) {
		struct stat sb;
		for (int i = 0; i < n; i++)
			bad += stat(rel, &sb) != 0;
	});
	const double kopen = seconds(N_OPEN, [&](int n) { bad += vfs_bench_open_close(n); });
	const double hopen = seconds(N_HOST_OPEN, [&](int n) {
		for (int i = 0; i < n; i++) {
			int f = open(rel, O_RDONLY);
			bad += f < 0;
			close(f);
		}
	});
	// Cleaned up first: a short phase ends the program.
	if (chdir("/") != 0)
		bad++;
	std::string rm = std::string("rm -rf ") + dir;
	if (system(rm.c_str()) != 0)
		bad++;
	if (bad != 0) {
		fprintf(stderr, "%d operations failed\n", bad);
		return 1;
	}
	bench_timed("vfs stat of 8 components, name-cache hits", N_STAT, kstat, "host tmpfs", hstat,
	    "stats/s", false, 1, "the host's system calls on its own tmpfs", N_HOST_STAT);
	bench_timed("vfs open+close of 8 components", N_OPEN, kopen, "host tmpfs", hopen,
	    "rounds/s", false, 1, "the host's system calls on its own tmpfs", N_HOST_OPEN);
	return 0;
}
