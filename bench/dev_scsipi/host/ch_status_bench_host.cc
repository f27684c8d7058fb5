// READ ELEMENT STATUS of 1000 slots with volume tags through the changer's
// CH_GET_ELEMENT_STATUS (two commands and the records built) against the
// same command through the pass-through, in calls per second.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

int ch_bench_boot(void);
long ch_bench_status(void);
long ch_bench_raw(void);

int
main()
{
	(void)sim::machine_create(*sim::board_find("DE2120"));
	if (ch_bench_boot() != 0) {
		std::printf("ch element status: the changer did not open\n");
		return 1;
	}
	auto phase = [](long (*call)(void), long want, long *calls) {
		auto t0 = std::chrono::steady_clock::now();
		double s = 0;
		*calls = 0;
		// Bounded: a phase ends after 0.6 s or ten million calls.
		do {
			if (call() != want)
				return -1.0;
			++*calls;
			s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
			    .count();
		} while (s < 0.6 && *calls < 10000000);
		return s;
	};
	long ours_n, raw_n;
	const double ours = phase(ch_bench_status, 999, &ours_n);
	const double raw = phase(ch_bench_raw, 16 + 1000 * 52, &raw_n);
	if (ours < 0 || raw < 0) {
		std::printf("ch element status: a call failed\n");
		return 1;
	}
	bench_timed("ch READ ELEMENT STATUS of 1000 slots with tags via CH_GET_ELEMENT_STATUS",
	    (double)ours_n, ours, "the same command through SCSI_IOC_COMMAND", raw, "calls/s",
	    false, 1, "the pass-through sends one command and builds no records", (double)raw_n);
	return 0;
}
