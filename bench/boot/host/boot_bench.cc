// Start-up of the DE2120 kernel: virtual and wall time from power-on (the
// boot loader's jump) to the boot LWP entering the scheduler loop, or, built
// with a root disk image (ZORVEX_BOOT_DISK), to the first instruction of
// the first program. Each boot runs in a child process of its own, as
// every boot of the image does. Goal: under a second of wall time.
// With --tap NAME (the image with its root over NFS, run inside the
// network namespace of bench/boot/host/nfs_boot_bench.py) the port is on
// that TAP, each boot with an Ethernet address of its own, so each takes a
// lease and a connection of its own from the peers.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sys/hw.h"

void	boot_probe_install(void (*reached)(const char *));

#ifndef ZORVEX_BOOT_NAME
#define ZORVEX_BOOT_NAME "boot"
#endif
#ifndef ZORVEX_BOOT_GOAL_MS
#define ZORVEX_BOOT_GOAL_MS 1000
#endif

namespace {

struct Result {
	char what[64];
	uint64_t virtual_ns;
	uint64_t wall_ns;
	bool reached;	// the probe's mark, not a halt or a reset
};

int g_pipe = -1;
std::chrono::steady_clock::time_point g_t0;
const char *g_tap;
bool g_console;		// --console: the boots' console on standard error

[[noreturn]] void
report(const char *what, bool reached = false)
{
	Result r{};
	snprintf(r.what, sizeof(r.what), "%s", what);
	r.reached = reached;
	r.virtual_ns = hw_clock_ns();
	r.wall_ns = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
	    std::chrono::steady_clock::now() - g_t0).count();
	if (write(g_pipe, &r, sizeof(r)) != (ssize_t)sizeof(r))
		_exit(1);
	_exit(0);
}

bool
one_boot(int n, Result *out)
{
	int p[2];
	if (pipe(p) != 0)
		return false;
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		g_pipe = p[1];
		g_t0 = std::chrono::steady_clock::now();
		sim::BoardDesc b = *sim::board_find("DE2120");
#ifdef ZORVEX_BOOT_DISK
		b.disks = {ZORVEX_BOOT_DISK};
#endif
		if (g_tap != nullptr) {
			b.tap = g_tap;
			b.mac[5] = (uint8_t)(0x40 + n);
		}
		sim::Machine &m = sim::machine_create(b);
		if (g_console)
			m.console_host_out = [](char c) { fputc(c, stderr); };
		else
			m.console_host_out = [](char) {};
		m.console_input_ended = true;
		m.on_console_wait_at_end = [] { report("a halt waiting for a key"); };
		m.on_reset = [](uint32_t) { report("a reset"); };
		boot_probe_install([](const char *what) { report(what, true); });
		static const char args[] = "";
		hw_phys_write(0x00f00000, args, sizeof(args));
		hw_kernel_start(0, 0, 0, 0x00f00000);
		report("the start-up code returning");
	}
	close(p[1]);
	bool ok = read(p[0], out, sizeof(*out)) == (ssize_t)sizeof(*out);
	close(p[0]);
	int status;
	waitpid(pid, &status, 0);
	return ok;
}

} // namespace

int
main(int argc, char **argv)
{
	// Boots back to back, their summed wall time the phase: one boot
	// (25-35 ms) is no phase a clock tick cannot decide.
	int boots = 30;
	bool figures = false;	// --figures: the means alone, for nfs_boot_bench.py
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--tap") == 0 && i + 1 < argc)
			g_tap = argv[++i];
		else if (strcmp(argv[i], "--console") == 0)
			g_console = true;
		else if (strcmp(argv[i], "--figures") == 0)
			figures = true;
		else if (strcmp(argv[i], "--boots") == 0 && i + 1 < argc)
			boots = atoi(argv[++i]);
	}
	Result sum{}, r{};
	int n = 0;
	for (int i = 0; i < boots; i++) {
		// A boot that never reached the mark is no boot to time.
		r = Result{};
		if (!one_boot(i, &r) || !r.reached) {
			printf("%s: boot %d of %d ended at %s\n", ZORVEX_BOOT_NAME, i + 1, boots,
			    r.what[0] != '\0' ? r.what : "no report");
			return 1;
		}
		sum.virtual_ns += r.virtual_ns;
		sum.wall_ns += r.wall_ns;
		n++;
	}
	if (n == 0) {
		printf("%s: no boot reported back\n", ZORVEX_BOOT_NAME);
		return 1;
	}
	if (figures) {
		printf("virtual %.3f ms, wall %.3f ms, %d boots\n", sum.virtual_ns / 1e6 / n,
		    sum.wall_ns / 1e6 / n, n);
		return 0;
	}
	char what[160];
	snprintf(what, sizeof(what), "%s power-on to %s, mean of %d", ZORVEX_BOOT_NAME, r.what, n);
	fprintf(stderr, "%s: virtual %.3f ms\n", ZORVEX_BOOT_NAME, sum.virtual_ns / 1e6 / n);
	char phase[32];
	snprintf(phase, sizeof(phase), "ours wall, %d boots", n);
	bench_phase(what, phase, sum.wall_ns / 1e9);
	bench_line(what, sum.wall_ns / 1e6 / n, "the goal", ZORVEX_BOOT_GOAL_MS, "ms wall", true,
	    "a goal: no other system boots this board");
	return 0;
}
