/*
 * Hands stored disk images to the tests and runs The Sleuth Kit's tools over images. A stored
 * image is named by its kind and read from the image directory; an image in the caller's memory is
 * first written to a temporary file, which is removed once the tools have read it. Tool output is
 * either gathered in a string, where a failed tool leaves a marker, or put into the caller's
 * buffer, where failure or overflow gives -1.
 */
#include "tests/ufs/ffs/ffs_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

// Kernel memory goes to the host's write(2) through a copy: the call
// fails, where a plain access would fault and be mapped, on a kernel page
// the board's mirror holds closed.
static bool
write_copied(FILE *f, const uint8_t *data, size_t len)
{
	// Static to keep 64 KiB off the stack, so two calls must not run at once.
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

uint8_t *
ffs_host_image(const char *kind, size_t *len)
{
	std::string path = std::string(ZORVEX_FFS_IMAGE_DIR) + "/" + kind + ".img";
	FILE *f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return nullptr;
	std::fseek(f, 0, SEEK_END);
	long n = std::ftell(f);
	std::fseek(f, 0, SEEK_SET);
	// The caller owns this memory and gives it back through ffs_host_image_free.
	auto *p = static_cast<uint8_t *>(std::malloc((size_t)n));
	if (p == nullptr || std::fread(p, 1, (size_t)n, f) != (size_t)n) {
		std::free(p);
		p = nullptr;
	}
	std::fclose(f);
	*len = (size_t)n;
	return p;
}

void
ffs_host_image_free(uint8_t *p)
{
	std::free(p);
}

static std::string
run(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return out;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	if (pclose(p) != 0)
		out = "(failed)";
	return out;
}

int
ffs_host_sleuthkit_same(const uint8_t *data, size_t len, const char *kind)
{
	char path[] = "/tmp/ffs_written_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	FILE *f = fdopen(fd, "wb");
	bool ok = write_copied(f, data, len);
	// Closing flushes the last buffered bytes, so the tools that open the file by name see the
	// whole image.
	std::fclose(f);
	std::string orig = std::string(ZORVEX_FFS_IMAGE_DIR) + "/" + kind + ".img";
	int same = -1;
	if (ok) {
		std::string a = run(std::string("fls -r -p ") + path + " 2>&1");
		std::string b = run("fls -r -p " + orig + " 2>&1");
		std::string s = run(std::string("fsstat ") + path + " 2>&1");
		// Two failed listings would compare equal, so the marker is ruled out; testing a is
		// enough, as b equals it by then. The fsstat text itself is not compared.
		same = a == b && a != "(failed)" && s != "(failed)" ? 1 : 0;
	}
	std::remove(path);
	return same;
}

static long
capture(const std::string &cmd, uint8_t *out, size_t len, bool text)
{
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return -1;
	size_t n = 0, k;
	size_t room = text ? len - 1 : len;
	while (n < room && (k = std::fread(out + n, 1, room - n, p)) > 0)
		n += k;
	// A full buffer may be an exact fit or a cut-off, and one more byte tells them apart: 4096
	// bytes into a binary buffer of 4096 pass, 4097 give -1.
	char extra;
	bool more = std::fread(&extra, 1, 1, p) == 1;
	int status = pclose(p);
	if (status != 0 || more)
		return -1;
	if (text)
		out[n] = 0;
	return (long)n;
}

long
ffs_host_fls(const char *kind, char *out, size_t len)
{
	std::string img = std::string(ZORVEX_FFS_IMAGE_DIR) + "/" + kind + ".img";
	return capture("fls -r -p " + img + " 2>/dev/null", (uint8_t *)out, len, true);
}

long
ffs_host_icat(const char *kind, uint64_t ino, uint8_t *out, size_t len)
{
	std::string img = std::string(ZORVEX_FFS_IMAGE_DIR) + "/" + kind + ".img";
	return capture("icat " + img + " " + std::to_string(ino) + " 2>/dev/null", out, len, false);
}

void *
ffs_host_alloc(size_t len)
{
	return std::calloc(1, len);
}

long
ffs_host_fsstat(const uint8_t *data, size_t len, char *out, size_t outlen)
{
	char path[] = "/tmp/ffs_fsstat_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	FILE *f = fdopen(fd, "wb");
	bool ok = write_copied(f, data, len);
	std::fclose(f);
	long n = ok ? capture(std::string("fsstat ") + path + " 2>/dev/null", (uint8_t *)out,
	    outlen, true) : -1;
	std::remove(path);
	return n;
}
