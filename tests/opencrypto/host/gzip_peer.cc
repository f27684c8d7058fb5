// python's gzip as the reader of what the kernel wrote.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Writes the compressed bytes and the expected text to two temporary files and lets python3
// decompress one and compare it with the other. Returns 1 on an exact match, -1 if preparing the
// files failed, otherwise 0, even when python3 cannot run.
extern "C" int
gzip_peer_reads(const uint8_t *gz, uint32_t gzlen, const uint8_t *text, uint32_t textlen)
{
	char in[] = "/tmp/zorvex-gzip-in-XXXXXX", out[] = "/tmp/zorvex-gzip-out-XXXXXX";
	int fi = mkstemp(in), fo = mkstemp(out);
	if (fi < 0 || fo < 0)
		return -1;
	if (write(fi, gz, gzlen) != (ssize_t)gzlen || write(fo, text, textlen) != (ssize_t)textlen)
		return -1;
	close(fi);
	close(fo);
	std::string cmd = std::string("python3 -c \"import gzip,sys; "
	    "sys.exit(0 if gzip.decompress(open(sys.argv[1],'rb').read()) == "
	    "open(sys.argv[2],'rb').read() else 1)\" ") + in + " " + out;
	int rc = system(cmd.c_str());
	unlink(in);
	unlink(out);
	return rc == 0 ? 1 : 0;
}
