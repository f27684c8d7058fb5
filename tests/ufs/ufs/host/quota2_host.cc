// Host side of the second quota format's tests: the independent writer
// and reader of quota files (mkquota2.py).
#include "tests/ufs/ufs/quota2_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// mkstemp creates the file to reserve its name; the descriptor is closed and the caller removes
// the file. An empty string means failure.
std::string
tmpname(void)
{
	char path[] = "/tmp/quota2_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return "";
	close(fd);
	return path;
}

// Ends in a space so that callers can append the arguments directly.
std::string
script(void)
{
	return std::string("python3 ") + ZORVEX_QUOTA2_TEST_DIR + "/mkquota2.py ";
}

} // namespace

long
quota2_host_make(const char *args, uint8_t *buf, size_t buflen)
{
	std::string path = tmpname();
	if (path.empty())
		return -1;
	long n = -1;
	if (std::system((script() + args + " " + path).c_str()) == 0) {
		if (FILE *f = std::fopen(path.c_str(), "rb")) {
			// Output longer than buflen is cut, and the length returned is that of the part read.
			n = (long)std::fread(buf, 1, buflen, f);
			std::fclose(f);
		}
	}
	std::remove(path.c_str());
	return n;
}

long
quota2_host_entries(const uint8_t *file, size_t len, char *out, size_t outlen)
{
	std::string path = tmpname();
	if (path.empty() || outlen == 0)
		return -1;
	FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		return -1;
	std::fwrite(file, 1, len, f);
	std::fclose(f);
	long n = -1;
	if (FILE *p = popen((script() + "entries " + path).c_str(), "r")) {
		// One byte is held back for the terminating zero.
		n = (long)std::fread(out, 1, outlen - 1, p);
		out[n] = 0;
		// The exit status is known only here, so a failing reader gives -1 even after it printed
		// something.
		if (pclose(p) != 0)
			n = -1;
	}
	std::remove(path.c_str());
	return n;
}
