// Host side of the UDF tests: udf_img.py runs mkudffs and fills the
// volume; udfinfo and the tree checker read it back.

#include <cstdio>
#include <cstring>
#include <string>
#include <fstream>
#include <filesystem>
#include <sys/wait.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/fs/udf/udf_img.h"

namespace fs = std::filesystem;

namespace {

// Serves requests from the kernel under test by running outside tools on a temporary image file.
// Each hook receives the address of a udf_img_req, works in a fresh directory that it removes at
// the end, and returns the tool's exit status, or -1 if it could not run. The image travels
// through the request's memory, and the tools' text is cut to fit the caller's buffers.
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
	// The exit code is known only after pclose; a command ended by a signal counts as -1.
	int st = pclose(p);
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return out;
}

void
copy_out(const std::string &s, char *to, uint64_t len)
{
	if (to == nullptr || len == 0)
		return;
	// One byte is kept for the terminator: with len 4, "abcdef" becomes "abc".
	size_t k = std::min<size_t>(s.size(), len - 1);
	memcpy(to, s.data(), k);
	to[k] = 0;
}

int64_t
mkimage(int64_t arg)
{
	auto *r = (udf_img_req *)(uintptr_t)arg;
	char tmpl[] = "/tmp/udftest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	if (d == nullptr)
		return -1;
	const std::string img = (fs::path(d) / "img").string();
	int status;
	std::string out = run(std::string("python3 ") + UDF_HOST_DIR + "/udf_img.py " + img + " " +
	    r->args, &status);
	if (status == 0) {
		std::ifstream in(img, std::ios::binary);
		in.seekg(0, std::ios::end);
		uint64_t size = (uint64_t)in.tellg();
		in.seekg(0);
		r->size = size;
		// An image larger than the caller's memory is not copied and turns the result into -1,
		// though size still reports its length.
		if (size > r->imagelen)
			status = -1;
		else
			in.read((char *)r->image, (std::streamsize)size);
		copy_out(out, r->out, r->outlen);
		int st2;
		// This status is dropped, so a failing udfinfo does not fail the image.
		copy_out(run("udfinfo " + img + " 2>/dev/null", &st2), r->info, r->infolen);
	}
	fs::remove_all(d);
	return status;
}

// udfinfo over a disk the kernel wrote.
int64_t
info(int64_t arg)
{
	auto *r = (udf_img_req *)(uintptr_t)arg;
	char tmpl[] = "/tmp/udftest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	if (d == nullptr)
		return -1;
	const std::string img = (fs::path(d) / "img").string();
	{
		// The inner block closes the stream, which flushes the file before udfinfo opens it.
		std::ofstream out(img, std::ios::binary);
		out.write((const char *)r->image, (std::streamsize)r->size);
	}
	int status;
	copy_out(run("udfinfo " + img + " 2>/dev/null", &status), r->info, r->infolen);
	fs::remove_all(d);
	return status;
}

// The tree checker over a disk the kernel wrote; args is the block size.
int64_t
tree(int64_t arg)
{
	auto *r = (udf_img_req *)(uintptr_t)arg;
	char tmpl[] = "/tmp/udftest.XXXXXX";
	const char *d = mkdtemp(tmpl);
	if (d == nullptr)
		return -1;
	const std::string img = (fs::path(d) / "img").string();
	{
		std::ofstream out(img, std::ios::binary);
		out.write((const char *)r->image, (std::streamsize)r->size);
	}
	int status;
	copy_out(run(std::string("python3 ") + UDF_HOST_DIR + "/udf_tree_check.py " + img + " " +
	    r->args + " 2>&1", &status), r->info, r->infolen);
	fs::remove_all(d);
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["udf_mkimage"] = mkimage;
	m.test_hooks["udf_info"] = info;
	m.test_hooks["udf_tree"] = tree;
}

// Constructed at program start, which hands setup over to the runner.
ktest_host::TestSetup udf_img_setup(setup);

} // namespace
