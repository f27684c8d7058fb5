// PPP Deflate packets per second and ratio on 1,500-byte packets: the
// kernel's compressor against python's zlib (raw, window 15, a sync flush
// per packet) on the same corpus in the same run.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void deflate_bench_setup(const uint8_t *corpus, const int *plens, int n);
uint64_t deflate_bench_run(int rounds);

namespace {

// 100 rounds: each side's phase near a second (20 were under 0.2 s).
constexpr int kPackets = 256, kRounds = 100, kLen = 1500;

// Text-like IPv4 packets (FF 03 00 21, then the payload): words in a
// changing order, so the window holds material without repeating whole
// packets.
std::vector<uint8_t>
make_corpus(std::vector<int> *lens)
{
	static const char *words[] = {"network", "packet", "link", "the", "compressed", "frame",
	    "window", "serial", "of", "and", "board", "kernel", "deflate", "a", "interface"};
	std::vector<uint8_t> c;
	uint32_t seed = 1500;
	for (int i = 0; i < kPackets; i++) {
		const size_t start = c.size();
		c.insert(c.end(), {0xff, 0x03, 0x00, 0x21});
		while (c.size() - start < (size_t)kLen) {
			seed = seed * 1103515245u + 12345u;
			const char *w = words[(seed >> 16) % 15];
			for (const char *p = w; *p && c.size() - start < (size_t)kLen; p++)
				c.push_back((uint8_t)*p);
			if (c.size() - start < (size_t)kLen)
				c.push_back(' ');
		}
		lens->push_back(kLen);
	}
	return c;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	std::vector<int> lens;
	std::vector<uint8_t> corpus = make_corpus(&lens);
	deflate_bench_setup(corpus.data(), lens.data(), kPackets);
	deflate_bench_run(1);

	auto t0 = std::chrono::steady_clock::now();
	const uint64_t sent = deflate_bench_run(kRounds);
	const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	const double ratio = (double)kPackets * kRounds * kLen / (double)sent;

	// The same corpus through python's zlib, timed by python itself.
	char path[] = "/tmp/pppzbenchXXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return 1;
	FILE *f = fdopen(fd, "wb");
	fwrite(corpus.data(), 1, corpus.size(), f);
	fclose(f);
	const std::string cmd = std::string("python3 -c '\n"
	    "import sys, time, zlib\n"
	    "d = open(sys.argv[1], \"rb\").read()\n"
	    "p = [d[i:i + ") + std::to_string(kLen) + "] for i in range(0, len(d), " +
	    std::to_string(kLen) + ")]\n"
	    "c = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)\n"
	    "for x in p: c.compress(x[3:]); c.flush(zlib.Z_SYNC_FLUSH)\n"
	    "t = time.perf_counter(); out = 0\n"
	    "for r in range(" + std::to_string(kRounds) + "):\n"
	    "    for x in p: out += min(len(x), len(c.compress(x[3:]) + c.flush(zlib.Z_SYNC_FLUSH)) + 2)\n"
	    "t = time.perf_counter() - t\n"
	    "print(t, len(p) * " + std::to_string(kRounds) + " * " + std::to_string(kLen) +
	    " / out)\n' " + path;
	FILE *py = popen(cmd.c_str(), "r");
	double peer_s = 0, peer_ratio = 0;
	if (py == nullptr || fscanf(py, "%lf %lf", &peer_s, &peer_ratio) != 2)
		peer_s = 0;
	if (py != nullptr)
		pclose(py);
	remove(path);
	fprintf(stderr, "ppp deflate: compression ratio %.2f, python zlib's %.2f\n", ratio,
	    peer_ratio);
	if (peer_s <= 0)
		return 1;
	bench_timed("ppp_deflate 1500-byte packets", (double)kPackets * kRounds, s, "python zlib",
	    peer_s, "packets/s");
	return 0;
}
