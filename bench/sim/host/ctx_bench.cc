// Kernel-context switch rate of the machine against the host's own
// user-level context switch (swapcontext) in the same run. Ours saves only
// registers; swapcontext also asks the host's kernel for the signal mask,
// so the two differ in kind.

#include <chrono>
#include <cstdio>
#include <ucontext.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sys/hw.h"

namespace {

// Rounds of the peer, for a phase of over half a second.
constexpr long kRounds = 2000000;

uint64_t g_main[HW_CTX_WORDS], g_a[HW_CTX_WORDS];
ucontext_t g_umain, g_ua;
alignas(16) char g_stack[64 * 1024];

void
hw_side(void *)
{
	for (;;)
		hw_ctx_switch(g_a, g_main);
}

void
uc_side()
{
	for (;;)
		swapcontext(&g_ua, &g_umain);
}

double
seconds(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	hw_ctx_init(g_a, g_stack, sizeof g_stack, hw_side, nullptr);
	auto t0 = std::chrono::steady_clock::now();
	// Ours is far cheaper: more rounds, for a phase as long.
	const long ours_rounds = 20 * kRounds;
	for (long i = 0; i < ours_rounds; i++)
		hw_ctx_switch(g_main, g_a);
	double ours_s = seconds(t0);

	static char ustack[64 * 1024];
	getcontext(&g_ua);
	g_ua.uc_stack.ss_sp = ustack;
	g_ua.uc_stack.ss_size = sizeof ustack;
	makecontext(&g_ua, uc_side, 0);
	t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < kRounds; i++)
		swapcontext(&g_umain, &g_ua);
	double peer_s = seconds(t0);
	bench_timed("sim_ctx context switches", 2.0 * ours_rounds, ours_s, "host swapcontext",
	    peer_s, "switches/s", false, 1, "swapcontext also sets the signal mask by a system call",
	    2.0 * kRounds);
	return 0;
}
