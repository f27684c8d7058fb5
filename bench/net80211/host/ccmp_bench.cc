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

// OpenSSL's phase: the blocks it did and its seconds, from the line it
// writes to standard error; false when there is none.
bool
openssl_ctr(double *blocks, double *secs)
{
	const std::string cmd = "OPENSSL_ia32cap='~0x200000200000000' openssl speed -evp "
	    "aes-128-ctr -bytes " + std::to_string(kPayload) + " -seconds 1 2>&1 >/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return false;
	char line[512];
	*blocks = *secs = 0;
	while (std::fgets(line, sizeof(line), p) != nullptr) {
		const char *at = std::strstr(line, " size blocks: ");
		double n, t;
		if (at != nullptr && std::sscanf(at, " size blocks: %lf %*s in %lfs", &n, &t) == 2) {
			*blocks = n;
			*secs = t;
		}
	}
	pclose(p);
	return *blocks > 0 && *secs > 0;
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
		if (s >= 0.6)
			break;
		n *= 2;
	}
	double blocks, peer_s;
	if (!openssl_ctr(&blocks, &peer_s)) {
		bench_skipped(what, "openssl speed gave no figure");
		return 0;
	}
	std::fprintf(stderr, "ccmp: %ld rounds, %.3f buffers allocated per round\n", n,
	    (double)added / (double)n);
	bench_timed(what, (double)bytes / 1e6, s, "openssl speed -evp aes-128-ctr, AES-NI masked",
	    peer_s, "MB/s", false, 1,
	    "CCMP runs CTR and CBC-MAC each way, four AES passes a block against one",
	    blocks * kPayload / 1e6);
	return 0;
}
