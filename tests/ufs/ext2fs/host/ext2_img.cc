// Host side of the ext2 tests: mke2fs, e2fsck and debugfs over image
// files, reached through test hooks.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/ufs/ext2fs/ext2_img.h"

namespace fs = std::filesystem;

// GCC 12 at -O3 reports a false overlap inside std::string concatenation.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

// 32-bit FNV-1a: xor the byte in first, then multiply, with unsigned wraparound doing the
// reduction mod 2^32. An empty file hashes to 811c9dc5.
uint32_t
fnv(const std::string &s)
{
	uint32_t h = 2166136261u;
	for (unsigned char c : s)
		h = (h ^ c) * 16777619u;
	return h;
}

std::string
tmpdir()
{
	char tmpl[] = "/tmp/ext2test.XXXXXX";
	const char *d = mkdtemp(tmpl);
	return d != nullptr ? d : "/tmp";
}

void
writefile(const fs::path &p, const std::string &data)
{
	std::ofstream o(p, std::ios::binary);
	o << data;
}

// A tree that reaches the direct, single and double indirect blocks of
// 1 KiB-block files, several directory blocks, both kinds of links.
void
layout(const fs::path &src)
{
	fs::create_directories(src / "dir/sub");
	fs::create_directories(src / "many");
	writefile(src / "hello.txt", "hello, ext2\n");
	writefile(src / "empty", "");
	std::string big;
	// 300 blocks of 1 KiB: 12 are direct, 256 go through the single indirect block, and the last
	// 32 need the double indirect one. The i / 1024 term shifts the pattern per block, so block 0
	// starts with 'a' and block 1 with 't', and a swapped neighbour changes the hash.
	for (int i = 0; i < 300 * 1024; i++)
		big.push_back((char)('a' + (i * 7 + i / 1024) % 26));
	writefile(src / "dir/big", big);
	writefile(src / "dir/sub/deep", std::string(5000, 'z'));
	// Each entry takes 36 bytes on disk, so 80 of them spill into a third 1 KiB directory block.
	for (int i = 0; i < 80; i++)
		writefile(src / "many" / ("file-with-a-longish-name-" + std::to_string(i)),
		    std::to_string(i));
	// ext2 keeps targets under 60 bytes inside the inode; 59 and 60 sit on either side of that
	// limit. Both links dangle.
	fs::create_symlink(std::string(59, 's'), src / "short59");
	fs::create_symlink(std::string(60, 'l'), src / "long60");
	fs::create_symlink("hello.txt", src / "dir/link");
	chmod((src / "hello.txt").c_str(), 0640);
}

// One line per entry, as in "/hello.txt 100640 12 <hash>": path, octal mode with type bits, size,
// then link target or content hash.
std::string
listing(const fs::path &src)
{
	std::vector<std::string> lines;
	for (auto &e : fs::recursive_directory_iterator(src)) {
		struct stat st;
		// lstat, not stat, so that links, dangling ones included, are described themselves.
		lstat(e.path().c_str(), &st);
		std::string rel = "/" + fs::relative(e.path(), src).string();
		char line[512];
		if (S_ISLNK(st.st_mode)) {
			std::string t = fs::read_symlink(e.path()).string();
			snprintf(line, sizeof(line), "%s %o %lld %s\n", rel.c_str(), st.st_mode,
			    (long long)st.st_size, t.c_str());
		} else if (S_ISDIR(st.st_mode)) {
			// A directory's size depends on the host file system, so a fixed 0 stands in.
			snprintf(line, sizeof(line), "%s %o 0 -\n", rel.c_str(), st.st_mode);
		} else {
			std::ifstream in(e.path(), std::ios::binary);
			std::string data((std::istreambuf_iterator<char>(in)), {});
			snprintf(line, sizeof(line), "%s %o %lld %08x\n", rel.c_str(), st.st_mode,
			    (long long)st.st_size, fnv(data));
		}
		lines.push_back(line);
	}
	// Directory iteration order is unspecified; sorting makes the text reproducible.
	std::sort(lines.begin(), lines.end());
	std::string all;
	for (auto &l : lines)
		all += l;
	return all;
}

// Truncates to fit and always terminates: with outlen 10, at most 9 bytes of text are kept.
void
copyout(const std::string &s, char *out, uint64_t outlen)
{
	if (out == nullptr || outlen == 0)
		return;
	size_t n = std::min<size_t>(s.size(), outlen - 1);
	memcpy(out, s.data(), n);
	out[n] = 0;
}

// Returns the command's stdout; status gets the exit code, or -1 if the pipe fails or the command
// does not exit normally.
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
	auto *r = (ext2_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path src = fs::path(d) / "src", img = fs::path(d) / "img";
	std::string cmd = "mke2fs -q -F -t ext2 " + std::string(r->opts);
	if (r->fill) {
		layout(src);
		copyout(listing(src), r->out, r->outlen);
		cmd += " -d " + src.string();
	}
	// The size is passed in whole KiB, rounded down: 1048576 bytes becomes "1024k".
	cmd += " " + img.string() + " " + std::to_string(r->imagelen / 1024) + "k 2>&1";
	int status;
	std::string out = run(cmd, &status);
	// The caller's image buffer is written only on success.
	if (status == 0) {
		std::ifstream in(img, std::ios::binary);
		in.read((char *)r->image, (std::streamsize)r->imagelen);
	} else
		fprintf(stderr, "%s: %s\n", cmd.c_str(), out.c_str());
	fs::remove_all(d);
	return status;
}

// The stream closes on return, flushing the data before a tool opens the file.
fs::path
saveimage(const ext2_img_req *r, const std::string &d)
{
	fs::path img = fs::path(d) / "img";
	std::ofstream o(img, std::ios::binary);
	o.write((const char *)r->image, (std::streamsize)r->imagelen);
	return img;
}

int64_t
fsck(int64_t arg)
{
	auto *r = (ext2_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path img = saveimage(r, d);
	int status;
	// -f checks even a file system marked clean; -n answers no to every repair, so this only
	// reports.
	std::string out = run("e2fsck -fn " + img.string() + " 2>&1", &status);
	copyout(out, r->out, r->outlen);
	fs::remove_all(d);
	return status;
}

int64_t
debugfs(int64_t arg)
{
	auto *r = (ext2_img_req *)(uintptr_t)arg;
	std::string d = tmpdir();
	fs::path img = saveimage(r, d);
	int status;
	// stderr is dropped because debugfs prints its version banner there.
	std::string out = run("debugfs -R '" + std::string(r->opts) + "' " + img.string() +
	    " 2>/dev/null", &status);
	copyout(out, r->out, r->outlen);
	fs::remove_all(d);
	return status;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["ext2_mkimage"] = mkimage;
	m.test_hooks["ext2_fsck"] = fsck;
	m.test_hooks["ext2_debugfs"] = debugfs;
}

ktest_host::TestSetup ext2_img_setup(setup);

} // namespace
