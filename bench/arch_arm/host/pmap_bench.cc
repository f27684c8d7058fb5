// Cache and TLB operations the pmap issues per address-space switch, per
// fork and exit of a small address space and per unmap of 64 pages, as
// the core model counts them, with the host time of each.

#include <chrono>
#include <cstdint>
#include <cstdio>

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
report(const char *what, const int64_t *ops, double per, double ns)
{
	printf("%-28s %9.0f ns/op:", what, ns);
	for (int i = 0; i < kOps; i++)
		if (ops[i] != 0)
			printf(" %s %.2f", kNames[i], ops[i] / per);
	printf("\n");
}

template <typename F>
void
measure(const char *what, long n, double per_round, F fn)
{
	pmap_bench_reset();
	auto t0 = std::chrono::steady_clock::now();
	fn(n);
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	int64_t ops[kOps];
	for (int i = 0; i < kOps; i++)
		ops[i] = pmap_bench_op(i);
	report(what, ops, n * per_round, s * 1e9 / (n * per_round));
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	pmap_bench_setup();
	const long n = 20000;
	measure("switch between processes", n, 2, pmap_bench_switch_procs);
	measure("switch between LWPs", n, 2, pmap_bench_switch_lwps);
	measure("fork+exit, 16 pages", n / 10, 1, pmap_bench_fork_exit);

	int64_t ops[kOps] = {};
	const long m = n / 10;
	auto t0 = std::chrono::steady_clock::now();
	pmap_bench_munmap64(m, ops);
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	report("map+munmap of 64 pages", ops, (double)m, s * 1e9 / m);
	return 0;
}
