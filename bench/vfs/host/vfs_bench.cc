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
rate(int n, F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f(n);
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	return n / s;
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

	constexpr int N = 200000;
	int bad = vfs_bench_stat(1000);
	const double kstat = rate(N, [&](int n) { bad += vfs_bench_stat(n); });
	const double hstat = rate(N, [&](int n) {
		struct stat sb;
		for (int i = 0; i < n; i++)
			bad += stat(rel, &sb) != 0;
	});
	const double kopen = rate(N, [&](int n) { bad += vfs_bench_open_close(n); });
	const double hopen = rate(N, [&](int n) {
		for (int i = 0; i < n; i++) {
			int f = open(rel, O_RDONLY);
			bad += f < 0;
			close(f);
		}
	});
	bench_line("vfs stat of 8 components, name-cache hits", kstat, "host tmpfs", hstat,
	    "stats/s", false, "the host's system calls on its own tmpfs");
	bench_line("vfs open+close of 8 components", kopen, "host tmpfs", hopen, "rounds/s", false,
	    "the host's system calls on its own tmpfs");
	if (chdir("/") != 0)
		bad++;
	std::string rm = std::string("rm -rf ") + dir;
	if (system(rm.c_str()) != 0)
		bad++;
	if (bad != 0) {
		fprintf(stderr, "%d operations failed\n", bad);
		return 1;
	}
	return 0;
}
