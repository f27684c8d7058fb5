// Hands the trap tests their ARM program: "trap_prog_read" (a pointer to a
// trap_prog_req) reads the built program into kernel memory; 0 on success.

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/arch/arm/host/trap_prog.h"

namespace {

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

void
setup(sim::Machine &m)
{
	m.test_hooks["trap_prog_read"] = read_prog;
}

ktest_host::TestSetup g_setup(setup);

} // namespace
