// Sequential write then read of a 16 MiB file through UDF on one memory
// disk under each disc strategy: direct (a plain-disk volume), read-modify-
// write (a sparable one) and sequential (a CD-R volume written through its
// VAT), MB/s of wall time, read-modify-write and sequential against
// direct in the same run. Volumes are made by mkudffs.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

extern uint8_t udf_env_disk[];
void udf_bench_boot(void);
void udf_bench_disk(uint64_t size, bool cdr);
long udf_bench_write(long);
long udf_bench_read(void);

namespace {

constexpr long FILE_BYTES = 16L * 1024 * 1024;
constexpr uint64_t IMAGE = 40ull * 1024 * 1024;
constexpr uint64_t DISK = 48ull * 1024 * 1024;

template <typename F>
double
seconds(F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fresh volume of that media type at the start of the disk; its size.
uint64_t
make_volume(const std::string &media)
{
	char dir[] = "/tmp/zudfbenchXXXXXX";
	if (mkdtemp(dir) == nullptr)
		return 0;
	const std::string img = std::string(dir) + "/img";
	std::string cmd;
	if (media == "cdr") {
		cmd = "mkudffs -b 2048 --new-file --media-type=cdr --udfrev=2.01 " + img + " " +
		    std::to_string(IMAGE / 2048);
	} else {
		cmd = "truncate -s " + std::to_string(IMAGE) + " " + img + " && mkudffs -b 2048 "
		    "--media-type=" + media + " --udfrev=2.01 " + img;
	}
	uint64_t size = 0;
	if (system((cmd + " >/dev/null 2>&1").c_str()) == 0) {
		std::ifstream in(img, std::ios::binary | std::ios::ate);
		size = (uint64_t)in.tellg();
		in.seekg(0);
		if (size > DISK)
			size = 0;
		else
			in.read((char *)udf_env_disk, (std::streamsize)size);
	}
	system((std::string("rm -rf ") + dir).c_str());
	return size;
}

struct result {
	double w_mb, r_mb, w_s, r_s;
};

// ROUNDS fresh volumes of MEDIA, the file written on each and read back
// READS times, each after a fresh mount (reads run about three times as
// fast as writes).
bool
run(const std::string &media, int rounds, int reads, result *res)
{
	double w_s = 0, r_s = 0;
	for (int i = 0; i < rounds; i++) {
		const uint64_t size = make_volume(media);
		if (size == 0)
			return false;
		udf_bench_disk(size, media == "cdr");
		long n = 0;
		w_s += seconds([&] { n = udf_bench_write(FILE_BYTES); });
		if (n != FILE_BYTES)
			return false;
		for (int j = 0; j < reads; j++) {
			r_s += seconds([&] { n = udf_bench_read(); });
			if (n != FILE_BYTES)
				return false;
		}
	}
	const double mb = (double)rounds * FILE_BYTES / 1e6;
	*res = {mb, mb * reads, w_s, r_s};
	return true;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	udf_bench_boot();
	result direct, rmw, seq;
	if (!run("hd", 70, 3, &direct) || !run("cdrw", 70, 3, &rmw) ||
	    !run("cdr", 70, 3, &seq)) {
		fprintf(stderr, "udf strategies benchmark failed\n");
		return 1;
	}
	const char *unlike = "the direct strategy writes in place on a disk";
	bench_timed("udf_strategies read-modify-write (cdrw) write, 16 MiB file", rmw.w_mb, rmw.w_s,
	    "direct (hd)", direct.w_s, "MB/s", false, 1, unlike, direct.w_mb);
	bench_timed("udf_strategies read-modify-write (cdrw) read, 16 MiB file", rmw.r_mb, rmw.r_s,
	    "direct (hd)", direct.r_s, "MB/s", false, 1, unlike, direct.r_mb);
	bench_timed("udf_strategies sequential (cdr, VAT) write, 16 MiB file", seq.w_mb, seq.w_s,
	    "direct (hd)", direct.w_s, "MB/s", false, 1, unlike, direct.w_mb);
	bench_timed("udf_strategies sequential (cdr, VAT) read, 16 MiB file", seq.r_mb, seq.r_s,
	    "direct (hd)", direct.r_s, "MB/s", false, 1, unlike, direct.r_mb);
	return 0;
}
