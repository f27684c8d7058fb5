// The host side of the allocation tests: images from the image writer,
// and the written image checked by our consistency checker and read by
// The Sleuth Kit.
#include "tests/ufs/ffs/ffs_check_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Kernel memory goes to the host's write(2) through a copy: the call
// fails, where a plain access would fault and be mapped, on a kernel page
// the board's mirror holds closed.
bool
write_copied(FILE *f, const uint8_t *data, size_t len)
{
	static uint8_t buf[65536];
	for (size_t off = 0; off < len;) {
		size_t n = len - off < sizeof buf ? len - off : sizeof buf;
		std::memcpy(buf, data + off, n);
		if (std::fwrite(buf, 1, n, f) != n)
			return false;
		off += n;
	}
	return true;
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
	while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	*status = pclose(p);
	return out;
}

void
copyout(const std::string &s, char *out, size_t outlen)
{
	if (out == nullptr || outlen == 0)
		return;
	size_t n = s.size() < outlen - 1 ? s.size() : outlen - 1;
	std::memcpy(out, s.data(), n);
	out[n] = 0;
}

// The image in a temporary file; empty on failure.
std::string
to_file(const uint8_t *data, size_t len)
{
	char path[] = "/tmp/ffs_alloc_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return "";
	FILE *f = fdopen(fd, "wb");
	bool ok = write_copied(f, data, len);
	std::fclose(f);
	if (!ok) {
		std::remove(path);
		return "";
	}
	return path;
}

}	// namespace

long
ffs_host_mkimage(const char *kind, int ncg, bool tree, uint8_t *buf, size_t buflen, int ipg)
{
	char path[] = "/tmp/ffs_mk_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	close(fd);
	std::string cmd = std::string("python3 ") + ZORVEX_FFS_TEST_DIR + "/ffs_mkimage.py " +
	    kind + " " + std::to_string(ncg) + (tree ? " tree " : " empty ") + path + " " +
	    std::to_string(ipg);
	int status;
	(void)run(cmd, &status);
	long n = -1;
	FILE *f = status == 0 ? std::fopen(path, "rb") : nullptr;
	if (f != nullptr) {
		n = (long)std::fread(buf, 1, buflen, f);
		std::fclose(f);
	}
	std::remove(path);
	return n;
}

int
ffs_host_check(const uint8_t *data, size_t len, char *out, size_t outlen)
{
	std::string path = to_file(data, len);
	if (path.empty())
		return -1;
	int status, fsstat;
	std::string s = run(std::string("python3 ") + ZORVEX_FFS_TEST_DIR + "/ffs_check.py " +
	    path + " 2>&1", &status);
	(void)run("fsstat " + path + " >/dev/null 2>&1", &fsstat);
	if (fsstat != 0) {
		s += "fsstat cannot read the image\n";
		status = status == 0 ? 1 : status;
	}
	std::remove(path.c_str());
	copyout(s, out, outlen);
	return status == 0 ? 0 : 1;
}

long
ffs_host_tsk(const uint8_t *data, size_t len, const char *tool, const char *args, char *out,
    size_t outlen)
{
	std::string path = to_file(data, len);
	if (path.empty())
		return -1;
	int status;
	std::string s = run(std::string(tool) + " " + path + " " + args + " 2>/dev/null", &status);
	std::remove(path.c_str());
	copyout(s, out, outlen);
	if (status != 0)
		return -1;
	return (long)(s.size() < outlen ? s.size() : outlen - 1);
}
