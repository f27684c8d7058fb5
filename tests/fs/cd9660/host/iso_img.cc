// Host side of the ISO 9660 tests: iso_img.py lays out a tree, runs
// xorriso over it and prints the tree's listing.

#include <cstdio>
#include <cstring>
#include <string>
#include <fstream>
#include <filesystem>
#include <sys/wait.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/fs/cd9660/iso_img.h"

namespace fs = std::filesystem;

namespace {

// Runs the host script in a fresh temporary directory, then copies the image it leaves in "img"
// and its printed listing into the buffers the request points to; setup registers this as the
// "iso_mkimage" hook, with the request's address as the argument.
int64_t
mkimage(int64_t arg)
{
	auto *r = (iso_img_req *)(uintptr_t)arg;
	char tmpl[] = "/tmp/isotest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	if (d == nullptr)
		return -1;
	std::string cmd = std::string("python3 ") + CD9660_HOST_DIR + "/iso_img.py " + r->kind +
	    " '" + r->opts + "' " + d;
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return -1;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	int st = pclose(p);
	// A script ended by a signal has no exit code, so it counts as -1.
	int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	if (status == 0) {
		std::ifstream in(fs::path(d) / "img", std::ios::binary);
		in.seekg(0, std::ios::end);
		uint64_t size = (uint64_t)in.tellg();
		in.seekg(0);
		// Set before the fit check, so an image too large for the buffer still reports its length.
		r->size = size;
		if (r->at + size > r->imagelen)
			status = -1;
		else
			in.read((char *)r->image + r->at, (std::streamsize)size);
		if (r->out != nullptr && r->outlen > 0) {
			// Leaves room for the NUL: an outlen of 16384 keeps at most 16383 bytes.
			size_t k = std::min<size_t>(out.size(), r->outlen - 1);
			memcpy(r->out, out.data(), k);
			r->out[k] = 0;
		}
	}
	fs::remove_all(d);
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["iso_mkimage"] = mkimage;
}

ktest_host::TestSetup iso_img_setup(setup);

} // namespace
