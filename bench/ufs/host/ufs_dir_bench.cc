// Files created per second in one directory on FFS (the UFS directory
// code: lookup's scan for free space and the entry's placement) while it
// grows to 10^4 entries, beside the same creates in one directory of the
// host's tmpfs (/dev/shm) in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

int ufs_dir_bench_setup(const uint8_t *img, size_t len);
int ufs_dir_bench_create(int i);
int ufs_dir_bench_finish(void);

namespace {

constexpr int NFILES = 10000;

// A version-1 image of 4 groups with 2560 inodes each and an empty root.
std::vector<uint8_t>
make_image()
{
	char path[] = "/tmp/ufs_dir_bench_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {};
	close(fd);
	std::string cmd = std::string("python3 -c \"import sys; sys.path.insert(0, '") +
	    ZORVEX_FFS_TEST_DIR + "'); import mkffs; mkffs.NCG, mkffs.IPG = 4, 2560; "
	    "im = mkffs.Image('ufs1'); im.add_dir('/', [], parent=2, ino=2); im.finish(); "
	    "open('" + path + "', 'wb').write(im.img)\"";
	std::vector<uint8_t> img;
	if (std::system(cmd.c_str()) == 0) {
		FILE *f = std::fopen(path, "rb");
		if (f != nullptr) {
			img.resize(16 << 20);
			img.resize(std::fread(img.data(), 1, img.size(), f));
			std::fclose(f);
		}
	}
	std::remove(path);
	return img;
}

double
seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for the NFILES creates in a new directory under DIR, or 0.
double
host_seconds(const char *dir)
{
	char base[256];
	snprintf(base, sizeof(base), "%s/zorvex-ufs-dir-bench.%d", dir, (int)getpid());
	std::string d = base;
	if (mkdir(d.c_str(), 0755) != 0) {
		perror(base);
		return 0;
	}
	auto t0 = std::chrono::steady_clock::now();
	char path[320];
	for (int i = 0; i < NFILES; i++) {
		snprintf(path, sizeof(path), "%s/f%05d", base, i);
		int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (fd < 0) {
			perror(path);
			return 0;
		}
		close(fd);
	}
	double s = seconds_since(t0);
	for (int i = 0; i < NFILES; i++) {
		snprintf(path, sizeof(path), "%s/f%05d", base, i);
		unlink(path);
	}
	rmdir(base);
	return s;
}

} // namespace

int
main()
{
	std::vector<uint8_t> img = make_image();
	if (img.empty()) {
		fprintf(stderr, "no image\n");
		return 1;
	}
	sim::machine_create(*sim::board_find("DE2120"));
	// Each fresh file system's directory grows to NFILES entries; more
	// file systems, not a larger directory, make the phases long enough.
	constexpr int OUR_DIRS = 3, HOST_DIRS = 15;
	double all = 0, last1000 = 0;
	for (int fs = 0; fs < OUR_DIRS; fs++) {
		int error = ufs_dir_bench_setup(img.data(), img.size());
		if (error != 0) {
			fprintf(stderr, "setup: %d\n", error);
			return 1;
		}
		auto t0 = std::chrono::steady_clock::now();
		std::chrono::steady_clock::time_point t9 = t0;
		for (int i = 0; i < NFILES; i++) {
			if (i == NFILES - 1000)
				t9 = std::chrono::steady_clock::now();
			error = ufs_dir_bench_create(i);
			if (error != 0) {
				fprintf(stderr, "create %d: %d\n", i, error);
				return 1;
			}
		}
		all += seconds_since(t0);
		last1000 += seconds_since(t9);
		if (ufs_dir_bench_finish() != 0) {
			fprintf(stderr, "unmount failed\n");
			return 1;
		}
	}
	double hs = 0;
	for (int d = 0; d < HOST_DIRS; d++) {
		double s = host_seconds("/dev/shm");
		if (s <= 0)
			return 1;
		hs += s;
	}
	fprintf(stderr, "ufs_dir: the last 1000 creates at %.0f/s\n", OUR_DIRS * 1000 / last1000);
	char what[80];
	snprintf(what, sizeof(what), "ufs_dir creates in one FFS directory of %d entries", NFILES);
	bench_timed(what, (double)OUR_DIRS * NFILES, all, "host tmpfs", hs, "creates/s", false, 1,
	    "the host's system calls on its own tmpfs, which keeps no directory blocks",
	    (double)HOST_DIRS * NFILES);
	return 0;
}
