// Host side of the LFS page tests: "lfs_mkimage" runs the python image
// writer (the sample tree) into the request's memory, "lfs_check" runs
// the python checker over it and returns its status.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/ufs/lfs/lfs_img_hook.h"

namespace {

std::string
tmpfile_name()
{
	char tmpl[] = "/tmp/lfspages.XXXXXX";
	// mkstemp creates the file, which keeps the name taken; the descriptor is closed because the
	// callers work by name.
	const int fd = mkstemp(tmpl);
	if (fd >= 0)
		close(fd);
	return tmpl;
}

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
script()
{
	return std::string(ZORVEX_LFS_TEST_DIR) + "/host/lfs_img.py";
}

int64_t
mkimage(int64_t arg)
{
	// A hook takes a single integer, so the request's address travels in it.
	auto *r = (lfs_img_req *)(uintptr_t)arg;
	const std::string img = tmpfile_name();
	int status;
	const std::string out = run("python3 " + script() + " make " + img + " " + r->args +
	    " 2>&1", &status);
	if (status != 0) {
		fprintf(stderr, "lfs_mkimage: %s\n", out.c_str());
		unlink(img.c_str());
		return 1;
	}
	std::ifstream in(img, std::ios::binary);
	std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	unlink(img.c_str());
	// An image larger than the request's memory gives 2 and leaves that memory untouched, while a
	// failed script gives 1.
	if (data.size() > r->imagelen)
		return 2;
	// The memory past the image's end is zeroed, so nothing from an earlier image stays behind it.
	memset(r->image, 0, r->imagelen);
	memcpy(r->image, data.data(), data.size());
	r->volsize = data.size();
	return 0;
}

int64_t
check(int64_t arg)
{
	auto *r = (lfs_img_req *)(uintptr_t)arg;
	const std::string img = tmpfile_name();
	{
		// The inner scope closes the stream, and so flushes the file, before the script opens it.
		std::ofstream o(img, std::ios::binary);
		// A volsize of 0 means no size was recorded, and the whole memory is checked.
		o.write((const char *)r->image, (std::streamsize)(r->volsize != 0 ? r->volsize :
		    r->imagelen));
	}
	int status;
	const std::string out = run("python3 " + script() + " check " + img + " 2>&1", &status);
	unlink(img.c_str());
	if (status != 0)
		fprintf(stderr, "lfs_check: %.4000s\n", out.c_str());
	if (r->out != nullptr && r->outlen > 0) {
		// Long output is cut to leave a byte for the terminator: with outlen 100 at most 99
		// characters are copied.
		const size_t n = std::min(out.size(), (size_t)r->outlen - 1);
		memcpy(r->out, out.data(), n);
		r->out[n] = 0;
	}
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["lfs_mkimage"] = mkimage;
	m.test_hooks["lfs_check"] = check;
}

// Constructing this object at program start passes setup to the runner; nothing here calls setup
// directly.
ktest_host::TestSetup lfs_img_setup(setup);

} // namespace
