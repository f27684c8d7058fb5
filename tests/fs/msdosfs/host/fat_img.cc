// Host side of the FAT tests: mkfs.fat, fsck.fat and mtools over image
// files, reached through test hooks.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/fs/msdosfs/fat_img.h"

namespace fs = std::filesystem;

namespace {

std::string
tmpdir()
{
	char tmpl[] = "/tmp/fattest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	return d != nullptr ? d : "/tmp";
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
	int st = pclose(p);
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return out;
}

int64_t
mkimage(int64_t arg)
{
	auto *r = (fat_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path img = fs::path(d) / "img";
	int status;
	std::string out = run("mkfs.fat -C " + std::string(r->opts) + " " + img.string() + " " +
	    std::to_string(r->imagelen / 1024) + " 2>&1", &status);
	if (status == 0) {
		std::ifstream in(img, std::ios::binary);
		in.read((char *)r->image, (std::streamsize)r->imagelen);
	} else
		fprintf(stderr, "mkfs.fat %s: %s\n", r->opts, out.c_str());
	fs::remove_all(d);
	return status;
}

int64_t
fsck(int64_t arg)
{
	auto *r = (fat_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path img = fs::path(d) / "img";
	{
		std::ofstream o(img, std::ios::binary);
		o.write((const char *)r->image, (std::streamsize)r->imagelen);
	}
	int status;
	std::string out = run("fsck.fat -n -v " + img.string() + " 2>&1", &status);
	if (r->out != nullptr && r->outlen != 0) {
		size_t n = std::min<size_t>(out.size(), r->outlen - 1);
		memcpy(r->out, out.data(), n);
		r->out[n] = 0;
	}
	fs::remove_all(d);
	return status;
}

// A shell command over the image as $IMG (mtools reads and writes it), in
// a directory of its own as $D; the image is read back afterwards, so a
// test can lay files out before its mount and list them after.
int64_t
shell(int64_t arg)
{
	auto *r = (fat_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path img = fs::path(d) / "img";
	{
		std::ofstream o(img, std::ios::binary);
		o.write((const char *)r->image, (std::streamsize)r->imagelen);
	}
	int status;
	std::string out = run("cd " + d + " && IMG=" + img.string() + " D=" + d +
	    " MTOOLS_SKIP_CHECK=1 sh -c '" + std::string(r->opts) + "' 2>&1", &status);
	{
		std::ifstream in(img, std::ios::binary);
		in.read((char *)r->image, (std::streamsize)r->imagelen);
	}
	if (r->out != nullptr && r->outlen != 0) {
		size_t n = std::min<size_t>(out.size(), r->outlen - 1);
		memcpy(r->out, out.data(), n);
		r->out[n] = 0;
	}
	fs::remove_all(d);
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["fat_shell"] = shell;
	m.test_hooks["fat_mkimage"] = mkimage;
	m.test_hooks["fat_fsck"] = fsck;
}

ktest_host::TestSetup fat_img_setup(setup);

} // namespace
