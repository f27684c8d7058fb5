// The exec tests' files: the built ARM programs, and readelf's account of
// them for comparison with what the loader computed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/kern/sig/host/exec_file.h"

namespace {

int64_t
read_file(int64_t arg)
{
	exec_file_req *req = (exec_file_req *)(uintptr_t)arg;
	std::string path = std::string(ZORVEX_USERPROG_DIR) + "/" + req->name;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return -1;
	size_t n = fread(req->buf, 1, req->cap, f);
	fclose(f);
	req->len = (uint32_t)n;
	// A full buffer counts as failure because the file may have been cut off, so cap must exceed
	// the file size by at least one byte.
	return n > 0 && n < req->cap ? 0 : -1;
}

int64_t
readelf(int64_t arg)
{
	exec_file_req *req = (exec_file_req *)(uintptr_t)arg;
	std::string cmd = "arm-linux-gnueabi-readelf -h -l -W " + std::string(ZORVEX_USERPROG_DIR) +
	                  "/" + req->name + " 2>/dev/null";
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return -1;
	char line[512];
	uint32_t first_load_off = UINT32_MAX, first_load_va = 0, phoff = 0, phdr = 0;
	bool in_ph = false;
	while (fgets(line, sizeof(line), f) != nullptr) {
		const char *p;
		// The number added to p is the length of the label, here 20; base 0 lets strtoul take both
		// the 0x address and the decimal counts.
		if ((p = strstr(line, "Entry point address:")) != nullptr)
			req->entry = (uint32_t)strtoul(p + 20, nullptr, 0);
		else if ((p = strstr(line, "Number of program headers:")) != nullptr)
			req->phnum = (uint32_t)strtoul(p + 26, nullptr, 0);
		else if ((p = strstr(line, "Size of program headers:")) != nullptr)
			req->phentsize = (uint32_t)strtoul(p + 24, nullptr, 0);
		else if ((p = strstr(line, "Start of program headers:")) != nullptr)
			phoff = (uint32_t)strtoul(p + 25, nullptr, 0);
		else if (strstr(line, "Program Headers:") != nullptr)
			in_ph = true;
		else if (in_ph) {
			char type[32];
			unsigned off, va;
			// Heading and interpreter lines fail the 0x conversions; a segment row gives type,
			// file offset and virtual address.
			if (sscanf(line, " %31s 0x%x 0x%x", type, &off, &va) == 3) {
				if (strcmp(type, "PHDR") == 0)
					phdr = va;
				if (strcmp(type, "INTERP") == 0)
					req->has_interp = 1;
				if (strcmp(type, "LOAD") == 0 && off == 0 && first_load_off == UINT32_MAX) {
					first_load_off = off;
					first_load_va = va;
				}
			}
		}
	}
	const int st = pclose(f);
	// Without a PHDR segment the headers lie phoff bytes into the LOAD segment that maps file
	// offset 0: loaded at 0x10000 with phoff 52, they are at 0x10034.
	req->phdr = phdr != 0 ? phdr : first_load_va + phoff;
	// popen succeeds even when the shell can't find the tool; the exit status shows it.
	return st == 0 && req->phnum != 0 ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["exec_file_read"] = read_file;
	m.test_hooks["exec_readelf"] = readelf;
}

ktest_host::TestSetup g_setup(setup);

} // namespace
