// Sequential read of a 3 MiB file through ext2 (4 KiB blocks, image made
// by mke2fs), MB/s of wall time, against raw block reads of the same
// test disk in the same run as the ceiling. Writing is not measured yet.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sim/boards/boards.h"

extern uint8_t ext2_env_disk[];
int ext2_bench_setup(void);
long ext2_bench_read(void);
long ext2_bench_raw(long);

int
main()
{
	char dir[] = "/tmp/zext2benchXXXXXX";
	if (mkdtemp(dir) == nullptr)
		return 1;
	std::string d = dir;
	system(("mkdir " + d + "/src").c_str());
	{
		std::ofstream o(d + "/src/big", std::ios::binary);
		std::string s(3 * 1024 * 1024, 'x');
		o << s;
	}
	std::string cmd = "mke2fs -q -F -t ext2 -b 4096 -d " + d + "/src " + d + "/img 4096k";
	if (system(cmd.c_str()) != 0)
		return 1;
	{
		std::ifstream in(d + "/img", std::ios::binary);
		in.read((char *)ext2_env_disk, 4 * 1024 * 1024);
	}
	system(("rm -rf " + d).c_str());

	sim::machine_create(*sim::board_find("DE2120"));
	if (ext2_bench_setup() != 0)
		return 1;
	constexpr int ROUNDS = 20;
	long bytes = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < ROUNDS; i++)
		bytes += ext2_bench_read();
	double fs_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	auto t1 = std::chrono::steady_clock::now();
	long raw = 0;
	for (int i = 0; i < ROUNDS; i++)
		raw += ext2_bench_raw(bytes / ROUNDS);
	double raw_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
	if (bytes <= 0 || raw <= 0)
		return 1;
	printf("ext2 sequential read, 3 MiB file: %.1f MB/s; raw device blocks %.1f MB/s; ratio %.2f\n",
	    bytes / fs_s / 1e6, raw / raw_s / 1e6, (bytes / fs_s) / (raw / raw_s));
	return 0;
}
