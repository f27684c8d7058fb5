// Output policy decisions per second over 1,000 policies: the database
// walk (by address) against a connected socket's cached path, same run,
// same packet (covered by the last policy only). Then ESP output
// throughput for 1,400-byte UDP payloads, AES-CBC with HMAC-SHA1-96 and
// AES-GCM, against the same datagrams in the clear.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

long ipsec_bench_fill(long n);
long ipsec_bench_lookups(long n, int cached);
int esp_bench_setup(void);
long esp_bench_out(long n, int kind);

namespace {

// Runs work(n, arg), doubling n until a phase lasts 0.3 s; the seconds,
// n and what the last phase returned.
double
timed(long (*work)(long, int), int arg, long *np, long *gotp)
{
	long n = 256;
	for (;;) {
		auto t0 = std::chrono::steady_clock::now();
		*gotp = work(n, arg);
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (s >= 0.3) {
			*np = n;
			return s;
		}
		n *= 2;
	}
}

// ESP output against the clear path; false when a datagram went missing.
bool
esp_rows(void)
{
	if (esp_bench_setup() != 0) {
		std::fprintf(stderr, "esp: the SAs or policies were refused\n");
		return false;
	}
	long n[3], bytes[3];
	double s[3];
	for (int kind = 0; kind < 3; kind++) {
		s[kind] = timed(esp_bench_out, kind, &n[kind], &bytes[kind]);
		if (bytes[kind] != n[kind] * 1400) {
			std::fprintf(stderr, "esp: kind %d sent %ld of %ld bytes\n", kind, bytes[kind],
			    n[kind] * 1400);
			return false;
		}
	}
	const char *what[3] = {nullptr, "netipsec ESP output AES-CBC+HMAC-SHA1-96, 1400-byte UDP",
	    "netipsec ESP output AES-GCM, 1400-byte UDP"};
	for (int kind = 1; kind < 3; kind++)
		bench_timed(what[kind], (double)bytes[kind] / 1e6, s[kind], "the clear path", s[0],
		    "MB/s", false, 1, nullptr, (double)bytes[0] / 1e6);
	return true;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	constexpr long kPolicies = 1000;
	const long added = ipsec_bench_fill(kPolicies);
	if (added != kPolicies) {
		std::fprintf(stderr, "ipsec: %ld of %ld policies added\n", added, kPolicies);
		return 1;
	}
	long n_walk = 0, n_cache = 0, f_walk = 0, f_cache = 0;
	const double s_walk = timed(ipsec_bench_lookups, 0, &n_walk, &f_walk);
	const double s_cache = timed(ipsec_bench_lookups, 1, &n_cache, &f_cache);
	if (f_walk != n_walk || f_cache != n_cache) {
		std::fprintf(stderr, "ipsec: found %ld/%ld by address, %ld/%ld cached\n", f_walk, n_walk,
		    f_cache, n_cache);
		return 1;
	}
	bench_timed("netipsec ipsec4_checkpolicy over 1000 policies", (double)n_walk, s_walk,
	    "the connected socket's cached path", s_cache, "lookups/s", false, 1, nullptr,
	    (double)n_cache);
	return esp_rows() ? 0 : 1;
}
