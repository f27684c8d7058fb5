// MB/s of wall time for 100 MB each way through ucom0 on the FTDI model in
// loopback (written, sent back and read through the terminal), against
// ugen's bulk loopback model moving 200 MB in the same run; and the bytes
// each path copies per byte: the kernel's copies as its image counted
// them, the controller's DMA as the machine counted it, by site on
// standard error.
//
//	bench_ucom_loop [--copies-of=BYTES]
//
// --copies-of is a check run of BYTES: the copy figures alone, untimed.
// Other arguments (bench.sh hands its own to every benchmark) are ignored.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

// The kernel's copy sites in sys/copycount.h's order.
constexpr int kSites = 5;
const char *const kSiteNames[kSites] = {"uio", "clist", "ucom", "usbd", "ugen"};

const char *ucom_bench_run(const uint64_t *total, int64_t *errors, uint64_t *payload,
    uint64_t *copies, int sites);

namespace {

bench_phases phases;
uint64_t dma[2];	// each phase's DMA bytes

} // namespace

int
main(int argc, char **argv)
{
	constexpr uint64_t kTotal = 100000000;
	uint64_t total = kTotal;
	bool timed = true;
	for (int i = 1; i < argc; i++)
		if (std::strncmp(argv[i], "--copies-of=", 12) == 0) {
			total = std::strtoull(argv[i] + 12, nullptr, 0);
			timed = false;
		}
	sim::BoardDesc b = *sim::board_find("DE2120");
	b.usb = {"0.1=ftdi:loop", "1.1=loopback"};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	bench_phase_hooks(m.test_hooks, &phases);
	// The same marks count the controller's DMA of each phase.
	for (const bool stop : {false, true}) {
		const char *h = stop ? "bench_stop" : "bench_start";
		auto mark = m.test_hooks[h];
		m.test_hooks[h] = [&m, mark, stop](int64_t w) -> int64_t {
			if (w >= 0 && w < 2)
				dma[w] = m.dma_bytes - (stop ? dma[w] : 0);
			return mark(w);
		};
	}
	int64_t errors = 0;
	uint64_t payload[2] = {}, copies[2][kSites] = {};
	// ugen is far faster: twice the bytes, for a phase of 0.5 s at least.
	const uint64_t totals[2] = {total, timed ? 2 * total : total};
	const char *end = ucom_bench_run(totals, &errors, payload, &copies[0][0], kSites);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("ucom_loop: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	std::fprintf(stderr, "ucom phase %.3f s, ugen phase %.3f s\n",
	    bench_phase_seconds(&phases, 0), bench_phase_seconds(&phases, 1));
	double per_byte[2];
	for (int w = 0; w < 2; w++) {
		uint64_t copied = dma[w];
		std::fprintf(stderr, "%s phase of %llu bytes, bytes copied: dma %llu",
		    w == 0 ? "ucom" : "ugen", (unsigned long long)payload[w],
		    (unsigned long long)dma[w]);
		for (int i = 0; i < kSites; i++) {
			std::fprintf(stderr, ", %s %llu", kSiteNames[i], (unsigned long long)copies[w][i]);
			copied += copies[w][i];
		}
		std::fprintf(stderr, "\n");
		per_byte[w] = payload[w] != 0 ? (double)copied / (double)payload[w] : 0;
	}
	if (timed)
		bench_timed("ucom_loop 100 MB each way through ttyU0 on the FTDI model in loopback",
		    (double)payload[0] / 1e6, bench_phase_seconds(&phases, 0),
		    "ugen bulk loopback of 200 MB", bench_phase_seconds(&phases, 1), "MB/s", false, 1,
		    "a terminal with its line discipline against raw bulk transfers",
		    (double)payload[1] / 1e6);
	// Counts of copies, not times: no phase behind this figure.
	bench_line("ucom_loop bytes copied per byte through ttyU0 and back",
	    per_byte[0], "ugen bulk loopback", per_byte[1], "bytes", true,
	    "a terminal with its line discipline against raw bulk transfers");
	return 0;
}
