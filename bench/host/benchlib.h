// The result line of the benchmarks written in C++: the twin of line() in
// bench/benchlib.py, which says the convention (bench.sh checks it).
#pragma once

#include <cstdio>
#include <cstdlib>

// X with three significant digits at least, no exponent (as figure()).
static inline void
bench_figure(char *buf, size_t len, double x)
{
	if (x >= 100)
		std::snprintf(buf, len, "%.0f", x);
	else if (x >= 10)
		std::snprintf(buf, len, "%.1f", x);
	else if (x >= 0.001)
		std::snprintf(buf, len, "%.3g", x);
	else
		std::snprintf(buf, len, "%.2e", x);
}

// The one line of the benchmark WHAT: ours and the peer's figure in UNIT;
// LOWER when UNIT is a cost, so the ratio is the peer's over ours; UNLIKE,
// when not null, why the peer differs in kind. Returns the ratio.
static inline double
bench_line(const char *what, double ours, const char *peer_name, double peer, const char *unit,
    bool lower = false, const char *unlike = nullptr)
{
	double ratio = 0;
	if (ours > 0 && peer > 0)
		ratio = lower ? peer / ours : ours / peer;
	char o[32], p[32], r[32];
	bench_figure(o, sizeof(o), ours);
	bench_figure(p, sizeof(p), peer);
	bench_figure(r, sizeof(r), ratio);
	std::printf("%s: %s %s; %s %s %s; ratio %s", what, o, unit, peer_name, p, unit, r);
	if (unlike)
		std::printf(" (not like for like: %s)", unlike);
	std::printf("\n");
	std::fflush(stdout);
	return ratio;
}

// The shortest timed phase a figure may rest on (MIN_PHASE in benchlib.py).
constexpr double kBenchMinPhase = 0.2;

// bench_line for AMOUNT of work done in OURS_S seconds by us and PEER_S by
// the peer, as rates in UNIT; LOWER turns them into seconds per AMOUNT
// (scaled by SCALE: 1e9 for ns). A phase shorter than kBenchMinPhase ends
// the benchmark as failed (exit 1): its figure cannot be trusted. A peer
// far faster or slower than us does PEER_AMOUNT instead, for as long a
// phase.
static inline double
bench_timed(const char *what, double amount, double ours_s, const char *peer_name, double peer_s,
    const char *unit, bool lower = false, double scale = 1, const char *unlike = nullptr,
    double peer_amount = 0)
{
	const double pa = peer_amount > 0 ? peer_amount : amount;
	double shortest = ours_s < peer_s ? ours_s : peer_s;
	if (shortest < kBenchMinPhase) {
		std::printf("%s: a timed phase of %.4f s, under %.1f s\n", what, shortest,
		    kBenchMinPhase);
		std::fflush(stdout);
		std::exit(1);
	}
	if (lower)
		return bench_line(what, ours_s * scale / amount, peer_name, peer_s * scale / pa,
		    unit, true, unlike);
	return bench_line(what, amount / ours_s, peer_name, pa / peer_s, unit, false, unlike);
}

// The line of a benchmark that cannot run here.
static inline void
bench_skipped(const char *what, const char *why)
{
	std::printf("%s: skipped (%s)\n", what, why);
	std::fflush(stdout);
}
