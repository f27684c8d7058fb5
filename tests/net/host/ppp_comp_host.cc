// Runs the python peers of the PPP compressor tests (zlib for Deflate, a
// model for LZW) over two temporary files.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

long
run_peer(const std::string &script, const char *mode, const uint8_t *in, size_t inlen,
    uint8_t *out, size_t outcap)
{
	char dir[] = "/tmp/pppzXXXXXX";
	if (mkdtemp(dir) == nullptr)
		return -1;
	const std::string a = std::string(dir) + "/in", b = std::string(dir) + "/out";
	FILE *f = fopen(a.c_str(), "wb");
	if (f == nullptr)
		return -1;
	fwrite(in, 1, inlen, f);
	fclose(f);
	const std::string cmd = "python3 " + script + " " + mode + " " + a + " " + b;
	long n = -1;
	if (system(cmd.c_str()) == 0 && (f = fopen(b.c_str(), "rb")) != nullptr) {
		n = (long)fread(out, 1, outcap, f);
		fclose(f);
	}
	unlink(a.c_str());
	unlink(b.c_str());
	rmdir(dir);
	return n;
}

} // namespace

long
pppz_peer(const char *mode, const uint8_t *in, size_t inlen, uint8_t *out, size_t outcap)
{
	return run_peer(PPPZ_PEER, mode, in, inlen, out, outcap);
}

// mode is "BITS decode" or "BITS encode".
long
ppplzw_peer(const char *mode, const uint8_t *in, size_t inlen, uint8_t *out, size_t outcap)
{
	return run_peer(PPPLZW_PEER, mode, in, inlen, out, outcap);
}
