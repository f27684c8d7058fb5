// The result line of the benchmarks written in C++: the twin of line() in
// bench/benchlib.py, which says the convention (bench.sh checks it).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// Ends the benchmark WHAT as failed (exit 1) when its phase NAME of S
// seconds is shorter than kBenchMinPhase: its figure cannot be trusted.
static inline void
bench_phase_check(const char *what, const char *name, double s)
{
	if (!(s >= kBenchMinPhase)) {
		std::printf("%s: the timed phase %s of %.4f s, under %.1f s\n", what, name, s,
		    kBenchMinPhase);
		std::fflush(stdout);
		std::exit(1);
	}
}

// bench_line for AMOUNT of work done in OURS_S seconds by us and PEER_S by
// the peer, as rates in UNIT; LOWER turns them into seconds per AMOUNT
// (scaled by SCALE: 1e9 for ns). Each phase's length goes to standard
// error; one shorter than kBenchMinPhase ends the benchmark as failed
// (exit 1), naming it: its figure cannot be trusted. A peer
// far faster or slower than us does PEER_AMOUNT instead, for as long a
// phase.
static inline double
bench_timed(const char *what, double amount, double ours_s, const char *peer_name, double peer_s,
    const char *unit, bool lower = false, double scale = 1, const char *unlike = nullptr,
    double peer_amount = 0)
{
	const double pa = peer_amount > 0 ? peer_amount : amount;
	const char *names[2] = {"ours", peer_name};
	const double secs[2] = {ours_s, peer_s};
	for (int i = 0; i < 2; i++)
		std::fprintf(stderr, "%s: phase %s %.3f s\n", what, names[i], secs[i]);
	for (int i = 0; i < 2; i++)
		bench_phase_check(what, names[i], secs[i]);
	if (lower)
		return bench_line(what, ours_s * scale / amount, peer_name, peer_s * scale / pa,
		    unit, true, unlike);
	return bench_line(what, amount / ours_s, peer_name, pa / peer_s, unit, false, unlike);
}

// bench_timed's check for a figure resting on one timed phase, NAME of
// S seconds, with no timed peer (a goal, a count).
static inline void
bench_phase(const char *what, const char *name, double s)
{
	std::fprintf(stderr, "%s: phase %s %.3f s\n", what, name, s);
	bench_phase_check(what, name, s);
}

// The line of a benchmark that cannot run here.
static inline void
bench_skipped(const char *what, const char *why)
{
	std::printf("%s: skipped (%s)\n", what, why);
	std::fflush(stdout);
}

// The phases a board program times through the test hooks bench_start and
// bench_stop, whose argument names the phase.
using bench_clock = std::chrono::steady_clock;
constexpr int kBenchPhases = 2;
struct bench_phases {
	bench_clock::time_point start[kBenchPhases], stop[kBenchPhases];
};

// Installs the two hooks into HOOKS (a machine's test_hooks), marking P.
template <class Hooks>
static inline void
bench_phase_hooks(Hooks &hooks, bench_phases *p)
{
	hooks["bench_start"] = [p](int64_t w) -> int64_t {
		if (w < 0 || w >= kBenchPhases)
			return -1;
		p->start[w] = bench_clock::now();
		return 0;
	};
	hooks["bench_stop"] = [p](int64_t w) -> int64_t {
		if (w < 0 || w >= kBenchPhases)
			return -1;
		p->stop[w] = bench_clock::now();
		return 0;
	};
}

static inline double
bench_phase_seconds(const bench_phases *p, int w)
{
	return std::chrono::duration<double>(p->stop[w] - p->start[w]).count();
}

// A disk image of SIZE random bytes (the same each run) at PATH, a
// mkstemp template filled in; false when it cannot be written.
static inline bool
bench_random_image(char *path, size_t size)
{
	int fd = mkstemp(path);
	if (fd < 0)
		return false;
	std::mt19937_64 rng(1);
	std::vector<uint64_t> block(1 << 16);
	for (size_t done = 0; done < size; done += block.size() * 8) {
		for (auto &w : block)
			w = rng();
		if (write(fd, block.data(), block.size() * 8) != (ssize_t)(block.size() * 8)) {
			close(fd);
			return false;
		}
	}
	close(fd);
	return true;
}

// The disk benchmarks' peer: the host reading the image at PATH in 64 KiB
// reads, PASSES times over SIZE bytes, from its page cache. Seconds, or 0
// when a read fails.
static inline double
bench_host_reads(const char *path, size_t size, int passes)
{
	std::vector<char> buf(1 << 16);
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	auto t0 = bench_clock::now();
	for (int p = 0; p < passes; p++)
		for (size_t off = 0; off < size; off += buf.size())
			if (pread(fd, buf.data(), buf.size(), (off_t)off) != (ssize_t)buf.size()) {
				close(fd);
				return 0;
			}
	double s = std::chrono::duration<double>(bench_clock::now() - t0).count();
	close(fd);
	return s;
}
