// The symbol-table tests' host side: "ksyms_obj_read" reads one of the
// built ARM objects into kernel memory; "ksyms_check" writes a dump of
// /dev/ksyms to a file and has ksyms_check.py compare it, through readelf
// and nm, with the objects it came from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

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
	std::vector<uint8_t> data(req->cap);
	size_t n = fread(data.data(), 1, data.size(), f);
	fclose(f);
	memcpy(req->buf, data.data(), n);
	req->len = (uint32_t)n;
	return n > 0 && n < req->cap ? 0 : -1;
}

int64_t
check(int64_t arg)
{
	ksyms_req *req = (ksyms_req *)(uintptr_t)arg;
	// One dump per test process, as the tests run side by side; the
	// kernel buffer is copied first, as the host's write(2) fails rather
	// than faults on a kernel page the board has not mapped for it.
	std::string dump = std::string(ZORVEX_KSYMS_OBJ_DIR) + "/" + req->name + "." +
	                   std::to_string(getpid());
	std::vector<uint8_t> copy(req->len);
	memcpy(copy.data(), req->buf, req->len);
	FILE *f = fopen(dump.c_str(), "wb");
	if (f == nullptr)
		return -1;
	bool wrote = fwrite(copy.data(), 1, copy.size(), f) == copy.size();
	fclose(f);
	if (!wrote) {
		remove(dump.c_str());
		return -1;
	}
	std::string cmd = "python3 " + std::string(ZORVEX_KSYMS_CHECK) + " " + dump + " " +
	                  ZORVEX_KSYMS_OBJ_DIR + "/ksyms_kernel_obj.o " + ZORVEX_KSYMS_OBJ_DIR +
	                  "/ksyms_module_obj.o " + (req->cap != 0 ? "with-module" : "kernel-only") +
	                  " 1>&2";
	int status = system(cmd.c_str());
	remove(dump.c_str());
	return status == 0 ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["ksyms_obj_read"] = obj_read;
	m.test_hooks["ksyms_check"] = check;
}

ktest_host::TestSetup g_setup(setup);

} // namespace
