// The host side of the EDID tests: runs edid_blocks.py.

#include "tests/dev/videomode/edid_host.h"
#include "tests/runner/host/runner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads the command's standard output to end of file; status gets pclose's raw wait status, or -1
// when no pipe opens, so only 0 means success.
std::string
run(const std::string &cmd, int *status)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr) {
		*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	*status = pclose(p);
	return out;
}

std::string
script(void)
{
	return std::string("/usr/bin/python3 ") + EDID_BLOCKS;
}

// The name varies only with the process id, so block and decode share one path and must not
// overlap.
fs::path
tmpfile(void)
{
	return fs::temp_directory_path() / ("edid." + std::to_string(getpid()) + ".bin");
}

int64_t
block(int64_t arg)
{
	auto *r = (edid_host_req *)(uintptr_t)arg;
	fs::path f = tmpfile();
	int st;
	run(script() + " block " + std::to_string(r->which) + " " + f.string(), &st);
	std::ifstream i(f, std::ios::binary);
	i.read((char *)r->block, 128);
	fs::remove(f);
	// The count catches a script that exits with 0 but leaves a short file.
	return st == 0 && i.gcount() == 128 ? 0 : 1;
}

int64_t
decode(int64_t arg)
{
	auto *r = (edid_host_req *)(uintptr_t)arg;
	fs::path f = tmpfile();
	{
		// The inner scope closes the stream, so the bytes are flushed before the script reads
		// them.
		std::ofstream o(f, std::ios::binary);
		o.write((const char *)r->block, 128);
	}
	int st;
	std::string out = run(script() + " decode " + f.string(), &st);
	fs::remove(f);
	// One byte is kept for the terminator: an outlen of 4096 copies at most 4095.
	size_t n = out.size() < r->outlen - 1 ? out.size() : r->outlen - 1;
	memcpy(r->out, out.data(), n);
	r->out[n] = 0;
	return st;
}

int64_t
gtf(int64_t arg)
{
	auto *r = (edid_host_req *)(uintptr_t)arg;
	int st;
	std::istringstream in(run(script() + " gtf " + std::to_string(r->which) + " " +
	    std::to_string(r->height) + " " + std::to_string(r->refresh), &st));
	for (int &v : r->timing)
		in >> v;
	// Fewer than nine integers in the output leave the stream failed.
	return st == 0 && in ? 0 : 1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["edid_block"] = block;
	m.test_hooks["edid_decode"] = decode;
	m.test_hooks["edid_gtf"] = gtf;
}

ktest_host::TestSetup edid_setup(setup);

} // namespace
