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

constexpr int kTrials = 5;

// Rounds for a phase of over half a second: the checks cost most on the
// larger objects, and the plain build is far faster than either.
long
debug_rounds(size_t size)
{
	return size >= 1024 ? 500000 : 5000000;
}
constexpr long kPlainRounds = 60000000;

// The shortest of the trials, in seconds.
double
best_seconds(size_t size, long rounds)
{
	kmem_pairs(size, 1000);
	double best = 1e30;
	for (int t = 0; t < kTrials; t++) {
		auto t0 = std::chrono::steady_clock::now();
		kmem_pairs(size, rounds);
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		best = std::min(best, s);
	}
	return best;
}

double
plain_seconds(const std::string &plain, size_t size)
{
	const std::string cmd =
	    plain + " --seconds " + std::to_string(size) + " " + std::to_string(kPlainRounds);
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return 0;
	double s = 0;
	if (std::fscanf(f, "%lf", &s) != 1)
		s = 0;
	pclose(f);
	return s;
}

} // namespace

int
main(int argc, char **argv)
{
	sim::machine_create(*sim::board_find("DE2120"));
	kmem_pairs_boot();
	if (argc == 4 && std::string(argv[1]) == "--seconds") {
		std::printf("%.6e\n", best_seconds(std::strtoul(argv[2], nullptr, 10),
		    std::strtol(argv[3], nullptr, 10)));
		return 0;
	}
	std::string dir = argv[0];
	dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
	const std::string plain = dir + "/../bench-peers/bench_kern_mem_plain";
	for (size_t size : {64u, 1024u}) {
		const long rounds = debug_rounds(size);
		const double ours = best_seconds(size, rounds);
		const double peer = plain_seconds(plain, size);
		if (peer == 0) {
			std::fprintf(stderr, "no rate from %s\n", plain.c_str());
			return 1;
		}
		char what[64];
		std::snprintf(what, sizeof(what), "kmem %zu bytes, debugging build", size);
		bench_timed(what, 2 * rounds / 1e6, ours, "plain build", peer, "M pairs/s", false, 1,
		    nullptr, 2 * kPlainRounds / 1e6);
	}
	return 0;
}
