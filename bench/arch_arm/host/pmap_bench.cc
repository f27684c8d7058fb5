// Cache and TLB operations the pmap issues per address-space switch, per
// fork and exit of a small address space and per unmap of 64 pages, as
// the core model counts them (on standard error), with the host time of
// each against a peer: the LWP switch for the process switch, the host's
// own fork and exit, and its own mapping and unmapping of 64 pages.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

void pmap_bench_setup(void);
int64_t pmap_bench_op(int which);
void pmap_bench_reset(void);
void pmap_bench_switch_procs(long n);
void pmap_bench_switch_lwps(long n);
void pmap_bench_fork_exit(long n);
void pmap_bench_munmap64(long n, int64_t *ops);

namespace {

constexpr int kOps = 13;
const char *const kNames[kOps] = {"dc-wb-line", "dc-wbinv-line", "dc-inv-line", "dc-wb-all",
    "dc-wbinv-all", "dc-inv-all", "ic-inv-line", "ic-inv-all", "drain-wb", "tlb-all",
    "tlb-entry", "ttb", "dacr"};

void
report(const char *what, const int64_t *ops, double per)
{
	fprintf(stderr, "%s:", what);
	for (int i = 0; i < kOps; i++)
		if (ops[i] != 0)
			fprintf(stderr, " %s %.2f", kNames[i], ops[i] / per);
	fprintf(stderr, "\n");
}

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for FN(N), the operations it counted reported under WHAT.
template <typename F>
double
measure(const char *what, long n, double per_round, F fn)
{
	pmap_bench_reset();
	auto t0 = std::chrono::steady_clock::now();
	fn(n);
	double s = since(t0);
	int64_t ops[kOps];
	for (int i = 0; i < kOps; i++)
		ops[i] = pmap_bench_op(i);
	report(what, ops, n * per_round);
	return s;
}

double
host_fork_exit(long n)
{
	auto t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < n; i++) {
		pid_t p = fork();
		if (p == 0)
			_exit(0);
		int st;
		waitpid(p, &st, 0);
	}
	return since(t0);
}

double
host_munmap64(long n)
{
	auto t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < n; i++) {
		void *a = mmap(nullptr, 64 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		    -1, 0);
		if (a == MAP_FAILED)
			std::exit(1);
		for (int k = 0; k < 64; k++)
			((volatile char *)a)[k * 4096] = 1;
		munmap(a, 64 * 4096);
	}
	return since(t0);
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	pmap_bench_setup();
	const long n = 10000000;
	// An LWP switch is far cheaper: more of them, for as long a phase.
	const long nl = 8 * n;
	double procs = measure("switch between processes", n, 2, pmap_bench_switch_procs);
	double lwps = measure("switch between LWPs", nl, 2, pmap_bench_switch_lwps);
	bench_timed("arch_arm_pmap switch between processes", 2.0 * n, procs, "between LWPs", lwps,
	    "ns/switch", true, 1e9, "the LWPs share one address space", 2.0 * nl);
	// The host forks this process, with the board's memory mapped: far
	// slower a round, hence fewer rounds.
	const long f = 600000, hf = 1500;
	double forks = measure("fork+exit, 16 pages", f, 1, pmap_bench_fork_exit);
	double hforks = host_fork_exit(hf);
	bench_timed("arch_arm_pmap fork+exit of a 16-page space", (double)f, forks,
	    "host fork+exit+wait", hforks, "us/round", true, 1e6,
	    "the host's kernel forks a whole host process", (double)hf);

	int64_t ops[kOps] = {};
	// The host's round is far slower: fewer rounds, for as long a phase.
	const long m = 150000, hm = 10000;
	auto t0 = std::chrono::steady_clock::now();
	pmap_bench_munmap64(m, ops);
	double s = since(t0);
	report("map+munmap of 64 pages", ops, (double)m);
	bench_timed("arch_arm_pmap map+munmap of 64 pages", (double)m, s, "host mmap+munmap",
	    host_munmap64(hm), "ns/round", true, 1e9, "the host's kernel, with its own page tables",
	    (double)hm);
	return 0;
}
