// Null system calls per second: the getpid loop in user mode on the
// simulated board, through the kernel's exception path, against the same
// loop built for ARM Linux under qemu-arm, in the same run.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "tests/arch/arm/host/trap_prog.h"
#include "tests/sim/arm/host/userspace.h"

int getpid_bench_run(const char **text);

namespace {

constexpr double kCalls = 16000000;	// as getpid_loop.c

int64_t
read_prog(int64_t arg)
{
	trap_prog_req *req = (trap_prog_req *)(uintptr_t)arg;
	std::string path = std::string(ZORVEX_USERPROG_DIR) + "/" + req->name + ".zorvex.elf";
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return -1;
	size_t n = fread(req->buf, 1, req->cap, f);
	fclose(f);
	req->len = (uint32_t)n;
	return n > 0 && n < req->cap ? 0 : -1;
}

} // namespace

int
main()
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	m.test_hooks["trap_prog_read"] = read_prog;
	const char *text = "";
	auto t0 = std::chrono::steady_clock::now();
	int status = getpid_bench_run(&text);
	double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	if (status != 0) {
		fprintf(stderr, "bench_arm_syscall: our run failed (%d)\n", status);
		return 1;
	}
	std::string ours = text, ref;
	double ref_s;
	if (!armtest::run_qemu(std::string(ZORVEX_USERPROG_DIR) + "/getpid.linux.elf", &ref, &ref_s)) {
		fprintf(stderr, "bench_arm_syscall: qemu-arm missing or failed\n");
		return 1;
	}
	if (ref != ours) {
		fprintf(stderr, "bench_arm_syscall: results differ: ours %s qemu %s\n", ours.c_str(),
		    ref.c_str());
		return 1;
	}
	bench_timed("arm_syscall getpid round trips from user mode", kCalls, ours_s, "qemu-arm",
	    ref_s, "ns/call", true, 1e9);
	return 0;
}
