// ns per priority-level change and per interrupt on the DE2120's levels
// (the pic framework over the SoC's controller), against the host's own
// way to hold off and take asynchronous events: a signal mask change and
// its restore, and a signal sent to itself and handled.

#include <chrono>
#include <csignal>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void spl_bench_boot(void);
long spl_bench_raise(long n);
long spl_bench_dispatch(long n);
long spl_bench_deferred(long n);

namespace {

volatile sig_atomic_t nsignals;

void
on_signal(int)
{
	nsignals = nsignals + 1;
}

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peer of a level change: the signal mask raised and put back.
long
peer_mask(long n)
{
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	for (long i = 0; i < n; i++) {
		sigprocmask(SIG_BLOCK, &block, &old);
		sigprocmask(SIG_SETMASK, &old, nullptr);
	}
	return 0;
}

// The peer of an interrupt: a signal to itself, delivered at once or,
// when HELD, at the unblocking. Returns the signals handled.
long
peer_signal(long n, bool held)
{
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	const long before = nsignals;
	for (long i = 0; i < n; i++) {
		if (held)
			sigprocmask(SIG_BLOCK, &block, &old);
		raise(SIGUSR1);
		if (held)
			sigprocmask(SIG_SETMASK, &old, nullptr);
	}
	return nsignals - before;
}

// Rounds of CHUNK calls of FN until a phase of kPhase seconds has passed:
// the speeds differ a hundredfold between the two sides and between the
// optimised and the debug build. Each round must return EXPECT per call
// (the handlers run); *SECONDS gets the phase. Returns the calls made, 0
// when a round came short.
constexpr double kPhase = 0.5;

template <typename F>
long
run_for(const char *what, long chunk, long expect, F fn, double *seconds)
{
	long calls = 0;
	auto t0 = std::chrono::steady_clock::now();
	do {
		long got = fn(chunk);
		if (got != chunk * expect) {
			std::printf("%s: %ld of %ld handled\n", what, got, chunk * expect);
			return 0;
		}
		calls += chunk;
	} while (since(t0) < kPhase);
	*seconds = since(t0);
	std::fprintf(stderr, "%s: %ld in %.3f s\n", what, calls, *seconds);
	return calls;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	spl_bench_boot();
	struct sigaction sa = {};
	sa.sa_handler = on_signal;
	sigaction(SIGUSR1, &sa, nullptr);

	struct {
		const char *name;
		long (*fn)(long);
		long expect;
		const char *peer;
		bool held;
		long peer_expect;
		const char *unit;
		const char *unlike;
	} runs[] = {
		{"arch_arm splvm and splx", spl_bench_raise, 0, "host sigprocmask pair", false, 0,
		    "ns/pair", "the host changes its signal mask through a system call"},
		{"arch_arm interrupt taken at once", spl_bench_dispatch, 1, "host signal to itself",
		    false, 1, "ns/interrupt",
		    "the host's signals go through its kernel; ours through the controller model"},
		{"arch_arm interrupt held and run at splx", spl_bench_deferred, 1,
		    "host blocked signal run at unblock", true, 1, "ns/interrupt",
		    "the host's signals go through its kernel; ours through the controller model"},
	};
	for (const auto &r : runs) {
		double ours_s = 0, peer_s = 0;
		const long ours = run_for(r.name, 100000, r.expect, r.fn, &ours_s);
		const bool mask_only = r.peer_expect == 0;
		const bool held = r.held;
		const long peer = run_for(r.peer, 1000, r.peer_expect,
		    [mask_only, held](long n) { return mask_only ? peer_mask(n) : peer_signal(n, held); },
		    &peer_s);
		if (ours == 0 || peer == 0)
			return 1;
		bench_timed(r.name, (double)ours, ours_s, r.peer, peer_s, r.unit, true, 1e9, r.unlike,
		    (double)peer);
	}
	return 0;
}
