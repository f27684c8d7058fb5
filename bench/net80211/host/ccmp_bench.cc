// Software CCMP in MB/s of payload sealed and opened again, over a
// 1500-byte frame in a chain of 128-byte buffers, against
// `openssl speed -evp aes-128-ctr` on 1500-byte blocks with OpenSSL's
// AES-NI code paths masked (OPENSSL_ia32cap), in the same run. The
// buffers the rounds allocate go to standard error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/host/benchlib.h"
#include "bench/net80211/ccmp_work.h"
#include "sim/boards/boards.h"

namespace {

constexpr int kPayload = 1500;
constexpr int kPiece = 128;

// OpenSSL's figure in MB/s, or 0.
double
openssl_ctr(void)
{
	const std::string cmd = "OPENSSL_ia32cap='~0x200000200000000' openssl speed -evp "
	    "aes-128-ctr -bytes " + std::to_string(kPayload) + " -seconds 1 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return 0;
	char line[512];
	double kbytes = 0;
	while (std::fgets(line, sizeof(line), p) != nullptr) {
		double v;
		if (std::sscanf(line, "AES-128-CTR %lfk", &v) == 1 ||
		    std::sscanf(line, "aes-128-ctr %lfk", &v) == 1)
			kbytes = v;
	}
	pclose(p);
	return kbytes * 1000 / 1e6;
}

} // namespace

int
main()
{
	const char *what = "net80211 software CCMP seal and open, 1500-byte frames in 128-byte buffers";
	sim::machine_create(*sim::board_find("DE2120"));
	if (!ccmpwork_setup(kPayload, kPiece)) {
		std::fprintf(stderr, "ccmp: the frame did not open to what was sealed\n");
		return 1;
	}
	long n = 64, added = 0;
	double s = 0;
	long bytes = 0;
	for (;;) {
		auto t0 = std::chrono::steady_clock::now();
		bytes = ccmpwork_run(n, &added);
		s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (bytes < 0) {
			std::fprintf(stderr, "ccmp: a round failed\n");
			return 1;
		}
		if (s >= 0.3)
			break;
		n *= 2;
	}
	const double peer = openssl_ctr();
	if (peer <= 0) {
		bench_skipped(what, "openssl speed gave no figure");
		return 0;
	}
	std::fprintf(stderr, "ccmp: %ld rounds, %.3f buffers allocated per round\n", n,
	    (double)added / (double)n);
	bench_line(what, (double)bytes / s / 1e6, "openssl speed -evp aes-128-ctr, AES-NI masked",
	    peer, "MB/s", false,
	    "CCMP runs CTR and CBC-MAC each way, four AES passes a block against one");
	return 0;
}
