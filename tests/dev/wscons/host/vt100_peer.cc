// The host side of the VT100 tests: the stream and the emulation's grid
// go to vt100_peer.py, which replays the stream on the host's own terminal
// screen and compares.

#include "tests/dev/wscons/vt100_peer.h"
#include "tests/runner/host/runner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int64_t
peer(int64_t arg)
{
	auto *r = (const vt100_peer_req *)(uintptr_t)arg;
	fs::path base = fs::temp_directory_path() / ("vt100_peer." + std::to_string(getpid()));
	{
		std::ofstream o(base, std::ios::binary);
		uint32_t hdr[5] = {r->len, r->rows, r->cols, r->crow, r->ccol};
		o.write((const char *)hdr, sizeof(hdr));
		o.write(r->bytes, r->len);
		o.write((const char *)r->grid, (std::streamsize)r->rows * r->cols * 4);
		for (uint32_t i = 0; i < r->rows; i++)
			o.put(r->dblwid != nullptr ? (char)r->dblwid[i] : 0);
	}
	std::string cmd = std::string("/usr/bin/python3 ") + VT100_PEER + " " + base.string();
	int st = std::system(cmd.c_str());
	fs::remove(base);
	return st == 0 ? 0 : 1;
}

int64_t
fixture(int64_t arg)
{
	auto *r = (vt100_fixture_req *)(uintptr_t)arg;
	std::ifstream in(fs::path(VT100_FIXTURES) / (std::string(r->name) + ".bin"),
	    std::ios::binary);
	if (!in)
		return 1;
	in.read(r->buf, r->cap);
	r->len = (uint32_t)in.gcount();
	return 0;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["vt100_peer"] = peer;
	m.test_hooks["vt100_fixture"] = fixture;
}

ktest_host::TestSetup peer_setup(setup);

} // namespace
