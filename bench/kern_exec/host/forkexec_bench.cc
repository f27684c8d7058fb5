// Processes per second: fork + exec + exit + wait of a small static ARM
// program, and fork + exit + wait of a process holding 1 MiB, as ARM
// programs on the simulated board against the same loops built for ARM
// Linux under qemu-arm, in the same run. The Linux exec loop runs the
// program through qemu-arm again, as the host's loader for ARM programs
// would. Fork + exec is also set against the host's own, a static host
// program starting itself as many times: the bound a user knows.

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "bench/host/machine_setups.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "tests/sim/arm/host/userspace.h"

bool forkexec_bench_setup(void);
int forkexec_bench_run(const char *prog);
const char *forkexec_bench_out(void);

namespace {

bool
measure(const char *prog, double *ours, double *ref)
{
	const size_t before = std::string(forkexec_bench_out()).size();
	auto t0 = std::chrono::steady_clock::now();
	const int status = forkexec_bench_run(prog);
	*ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	const std::string said = std::string(forkexec_bench_out()).substr(before);
	if (status != 0 || said != "done\n") {
		fprintf(stderr, "bench_kern_exec: %s failed on the board (status %#x): %s\n", prog,
		    status, said.c_str());
		return false;
	}
	std::string out;
	if (!armtest::run_qemu(std::string(ZORVEX_USERPROG_DIR) + "/" + prog + ".linux.elf", &out,
	        ref) || out != "done\n") {
		fprintf(stderr, "bench_kern_exec: %s failed under qemu-arm: %s\n", prog, out.c_str());
		return false;
	}
	return true;
}

// The host's own loop of ROUNDS: its seconds, or a negative number.
double
host_forkexec(int rounds)
{
	const std::string n = std::to_string(rounds);
	auto t0 = std::chrono::steady_clock::now();
	const pid_t pid = fork();
	if (pid == 0) {
		execl(HOST_FORKEXEC, HOST_FORKEXEC, n.c_str(), (char *)nullptr);
		_exit(127);
	}
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
		fprintf(stderr, "bench_kern_exec: %s failed (status %#x)\n", HOST_FORKEXEC, status);
		return -1;
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	bench_machine_setups(m);	// the hooks of the exec tests' host files
	if (!forkexec_bench_setup()) {
		fprintf(stderr, "bench_kern_exec: set-up failed\n");
		return 1;
	}
	const struct {
		const char *prog, *what;
		int rounds, linux_rounds;
	} loops[] = {
	    {"forkexec", "fork + exec + exit + wait (small static program)", FORK_ROUNDS,
	        FORK_LINUX_ROUNDS},
	    {"forkexit", "fork + exit + wait (1 MiB process)", FORKEXIT_ROUNDS,
	        FORKEXIT_LINUX_ROUNDS},
	};
	for (const auto &lp : loops) {
		double ours = 0, ref = 0;
		if (!measure(lp.prog, &ours, &ref))
			return 1;
		char what[128];
		snprintf(what, sizeof(what), "kern_exec %s", lp.what);
		bench_timed(what, lp.rounds, ours, "qemu-arm", ref, "rounds/s", false, 1,
		    "qemu-arm forks and runs host processes", lp.linux_rounds);
		if (lp.prog == std::string("forkexec")) {
			// Fewer: on a busy host each of its rounds waits for a
			// processor twice, and qemu-arm's loop is long already.
			const int host_rounds = lp.rounds / 4;
			const double host = host_forkexec(host_rounds);
			if (host < 0)
				return 1;
			snprintf(what, sizeof(what), "kern_exec %s, against the host's own", lp.what);
			bench_timed(what, lp.rounds, ours, "host fork+exec", host, "rounds/s", false, 1,
			    "the host's kernel starts a host program", host_rounds);
		}
	}
	return 0;
}
