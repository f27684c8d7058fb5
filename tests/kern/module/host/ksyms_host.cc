// The symbol-table tests' host side: "ksyms_obj_read" reads one of the
// built ARM objects into kernel memory; "ksyms_check" writes a dump of
// /dev/ksyms to a file and has ksyms_check.py compare it, through readelf
// and nm, with the objects it came from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/kern/module/ksyms_req.h"

namespace {

int64_t
obj_read(int64_t arg)
{
	ksyms_req *req = (ksyms_req *)(uintptr_t)arg;
	std::string path = std::string(ZORVEX_KSYMS_OBJ_DIR) + "/" + req->name;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return -1;
	size_t n = fread(req->buf, 1, req->cap, f);
	fclose(f);
	req->len = (uint32_t)n;
	return n > 0 && n < req->cap ? 0 : -1;
}

int64_t
check(int64_t arg)
{
	ksyms_req *req = (ksyms_req *)(uintptr_t)arg;
	std::string dump = std::string(ZORVEX_KSYMS_OBJ_DIR) + "/" + req->name;
	FILE *f = fopen(dump.c_str(), "wb");
	if (f == nullptr)
		return -1;
	fwrite(req->buf, 1, req->len, f);
	fclose(f);
	std::string cmd = "python3 " + std::string(ZORVEX_KSYMS_CHECK) + " " + dump + " " +
	                  ZORVEX_KSYMS_OBJ_DIR + "/ksyms_kernel_obj.o " + ZORVEX_KSYMS_OBJ_DIR +
	                  "/ksyms_module_obj.o " + (req->cap != 0 ? "with-module" : "kernel-only") +
	                  " 1>&2";
	return system(cmd.c_str()) == 0 ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["ksyms_obj_read"] = obj_read;
	m.test_hooks["ksyms_check"] = check;
}

ktest_host::TestSetup g_setup(setup);

} // namespace
