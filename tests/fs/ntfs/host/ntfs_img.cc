// Host side of the NTFS tests: the kernel side's script makes ./img with
// the ntfs-3g tools in a fresh directory; the image goes back into the
// memory disk.

#include <cstdio>
#include <cstring>
#include <string>
#include <fstream>
#include <filesystem>
#include <sys/wait.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/fs/ntfs/ntfs_img.h"

namespace fs = std::filesystem;

namespace {

int64_t
mkimage(int64_t arg)
{
	auto *r = (ntfs_img_req *)(uintptr_t)arg;
	char tmpl[] = "/tmp/ntfstest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	if (d == nullptr)
		return -1;
	std::string cmd = std::string("cd ") + d + " && (" + r->script + ") 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return -1;
	char buf[4096];
	while (fread(buf, 1, sizeof(buf), p) > 0)
		;
	int st = pclose(p);
	int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	if (status == 0) {
		std::ifstream in(fs::path(d) / "img", std::ios::binary);
		in.seekg(0, std::ios::end);
		uint64_t size = (uint64_t)in.tellg();
		in.seekg(0);
		r->size = size;
		if (size > r->imagelen)
			status = -1;
		else
			in.read((char *)r->image, (std::streamsize)size);
	}
	fs::remove_all(d);
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["ntfs_mkimage"] = mkimage;
}

ktest_host::TestSetup ntfs_img_setup(setup);

} // namespace
