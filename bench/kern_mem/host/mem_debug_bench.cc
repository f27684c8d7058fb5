// kmem_alloc/free of 64 and 1024 bytes in the debugging build (every
// object poisoned and checked) against the plain build's, on the same VM
// system: the plain build is this program linked without the checks
// (bench_kern_mem_plain, beside the benchmarks), run in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void kmem_pairs_boot(void);
void kmem_pairs(size_t size, long rounds);

namespace {

constexpr long kRounds = 200000;
constexpr int kTrials = 5;

double
best_rate(size_t size)
{
	kmem_pairs(size, 1000);
	double best = 0;
	for (int t = 0; t < kTrials; t++) {
		auto t0 = std::chrono::steady_clock::now();
		kmem_pairs(size, kRounds);
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		best = std::max(best, 2 * kRounds / s);
	}
	return best;
}

double
plain_rate(const std::string &plain, size_t size)
{
	const std::string cmd = plain + " --rate " + std::to_string(size);
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return 0;
	double rate = 0;
	if (std::fscanf(f, "%lf", &rate) != 1)
		rate = 0;
	pclose(f);
	return rate;
}

} // namespace

int
main(int argc, char **argv)
{
	sim::machine_create(*sim::board_find("DE2120"));
	kmem_pairs_boot();
	if (argc == 3 && std::string(argv[1]) == "--rate") {
		std::printf("%.6e\n", best_rate(std::strtoul(argv[2], nullptr, 10)));
		return 0;
	}
	std::string dir = argv[0];
	dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
	const std::string plain = dir + "/../bench-peers/bench_kern_mem_plain";
	for (size_t size : {64u, 1024u}) {
		const double ours = best_rate(size);
		const double peer = plain_rate(plain, size);
		if (peer == 0) {
			std::fprintf(stderr, "no rate from %s\n", plain.c_str());
			return 1;
		}
		char what[64];
		std::snprintf(what, sizeof(what), "kmem %zu bytes, debugging build", size);
		bench_line(what, ours / 1e6, "plain build", peer / 1e6, "M pairs/s");
	}
	return 0;
}
