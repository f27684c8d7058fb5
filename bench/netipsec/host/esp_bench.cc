// ESP output throughput for 1,400-byte UDP payloads, AES-CBC with
// HMAC-SHA1-96 and AES-GCM, against the same datagrams in the clear in
// the same run.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

int esp_bench_setup(void);
long esp_bench_out(long n, int kind);

namespace {

// Doubles n until a phase lasts 0.3 s; the seconds, n and the bytes sent.
double
timed(int kind, long *np, long *bytesp)
{
	long n = 256;
	for (;;) {
		auto t0 = std::chrono::steady_clock::now();
		*bytesp = esp_bench_out(n, kind);
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (s >= 0.3) {
			*np = n;
			return s;
		}
		n *= 2;
	}
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	if (esp_bench_setup() != 0) {
		std::fprintf(stderr, "esp: the SAs or policies were refused\n");
		return 1;
	}
	long n[3], bytes[3];
	double s[3];
	for (int kind = 0; kind < 3; kind++) {
		s[kind] = timed(kind, &n[kind], &bytes[kind]);
		if (bytes[kind] != n[kind] * 1400) {
			std::fprintf(stderr, "esp: kind %d sent %ld of %ld bytes\n", kind, bytes[kind],
			    n[kind] * 1400);
			return 1;
		}
	}
	const char *what[3] = {nullptr, "netipsec ESP output AES-CBC+HMAC-SHA1-96, 1400-byte UDP",
	    "netipsec ESP output AES-GCM, 1400-byte UDP"};
	for (int kind = 1; kind < 3; kind++)
		bench_timed(what[kind], (double)bytes[kind] / 1e6, s[kind], "the clear path", s[0],
		    "MB/s", false, 1, nullptr, (double)bytes[0] / 1e6);
	return 0;
}
