// Red-black tree insert/find/remove against std::map, and SHA-256 against
// OpenSSL, in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef ZORVEX_HAVE_EVP
#include <openssl/evp.h>
#endif

#include "bench/host/benchlib.h"
#include "bench/libkern/libkern_work.h"

namespace {

double
seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <typename F>
double
timed(F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f();
	return seconds_since(t0);
}

constexpr int kItems = 1 << 20;
constexpr size_t kShaBytes = 512u << 20;
constexpr size_t kShaChunk = 1u << 20;

// OpenSSL's best of three SHA-256 passes over kShaBytes, in seconds.
double
openssl_sha256_seconds(const std::vector<unsigned char> &buf)
{
#ifdef ZORVEX_HAVE_EVP
	unsigned char md[32];
	unsigned int mdlen = 0;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	// Best of three, as for ours.
	double t = 0;
	for (int trial = 0; trial < 3; trial++) {
		double tt = timed([&] {
			for (size_t done = 0; done < kShaBytes; done += kShaChunk) {
				EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
				EVP_DigestUpdate(ctx, buf.data(), kShaChunk);
				EVP_DigestFinal_ex(ctx, md, &mdlen);
			}
		});
		t = trial == 0 ? tt : std::min(t, tt);
	}
	EVP_MD_CTX_free(ctx);
	return t;
#else
	// openssl speed reports thousands of bytes per second per block size;
	// take the 16384-byte column (a phase of its own 2 s) as the seconds
	// kShaBytes would take.
	FILE *f = popen("openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null | tail -1", "r");
	if (f == nullptr)
		return 0;
	char line[512] = {};
	fgets(line, sizeof(line), f);
	pclose(f);
	double kbps = 0;
	const char *p = strrchr(line, ' ');
	if (p != nullptr)
		sscanf(p, " %lfk", &kbps);
	return kbps > 0 ? kShaBytes / (kbps * 1000) : 0;
#endif
}

// OpenSSL reads its CPU capability mask once, when it starts, so the
// figure without the SHA instructions comes from a child of this program
// started with them masked (bit 29 of the extended feature word).
double
openssl_sha256_masked_seconds()
{
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		return 0;
	self[n] = '\0';
	std::string cmd = std::string("OPENSSL_ia32cap=:~0x20000000 '") + self + "' --openssl-sha256";
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return 0;
	double s = 0;
	if (fscanf(f, "%lf", &s) != 1)
		s = 0;
	pclose(f);
	return s;
}

std::vector<unsigned char>
sha_input()
{
	std::vector<unsigned char> buf(kShaChunk);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (unsigned char)(i * 131 + 7);
	return buf;
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--openssl-sha256") == 0) {
		printf("%.6f\n", openssl_sha256_seconds(sha_input()));
		return 0;
	}

	// Red-black tree against std::map over the same keys and order.
	const long long *keys = rbwork_setup(kItems, 0x9e3779b97f4a7c15ULL);
	double ins = timed([] { rbwork_insert_all(); });
	long long found = 0;
	double fnd = timed([&] { found = rbwork_find_all(); });
	double rem = timed([] { rbwork_remove_all(); });

	std::map<long long, int> m;
	double mins = timed([&] {
		for (int i = 0; i < kItems; i++)
			m.emplace(keys[i], i);
	});
	long long mfound = 0;
	double mfnd = timed([&] {
		for (int i = kItems - 1; i >= 0; i--)
			mfound += m.find(keys[i]) != m.end();
	});
	double mrem = timed([&] {
		for (int i = 0; i < kItems; i++)
			m.erase(keys[i]);
	});
	if (found != kItems || mfound != kItems) {
		fprintf(stderr, "lookups failed: %lld %lld\n", found, mfound);
		return 1;
	}
	double ours = ins + fnd + rem, peer = mins + mfnd + mrem;
	fprintf(stderr, "rb_tree  %d items: insert %.1f ns, find %.1f ns, remove %.1f ns per item\n",
	    kItems, ins * 1e9 / kItems, fnd * 1e9 / kItems, rem * 1e9 / kItems);
	fprintf(stderr, "std::map %d items: insert %.1f ns, find %.1f ns, remove %.1f ns per item\n",
	    kItems, mins * 1e9 / kItems, mfnd * 1e9 / kItems, mrem * 1e9 / kItems);
	char what[80];
	snprintf(what, sizeof(what), "libkern rb_tree insert, find and remove of %d items", kItems);
	bench_timed(what, 3.0 * kItems, ours, "std::map", peer, "ns/item", true, 1e9);

	// SHA-256 throughput.
	std::vector<unsigned char> buf = sha_input();
	unsigned char out[32];
	// The machine is shared with other work: ours and OpenSSL without its
	// SHA instructions take turns, three times, and each keeps its best.
	// The board's CPUs have no SHA instructions, so that OpenSSL is the
	// fair peer.
	double t = 0, masked = 0;
	for (int trial = 0; trial < 3; trial++) {
		double tt = timed([&] {
			for (size_t done = 0; done < kShaBytes; done += kShaChunk)
				shawork_sha256(buf.data(), kShaChunk, out);
		});
		t = trial == 0 ? tt : std::min(t, tt);
		double mt = openssl_sha256_masked_seconds();
		masked = trial == 0 ? mt : std::min(masked, mt);
	}
	double peer_s = openssl_sha256_seconds(buf);
	fprintf(stderr, "libkern: OpenSSL with the SHA instructions %.1f MB/s\n",
	    peer_s > 0 ? kShaBytes / peer_s / 1e6 : 0);
	bench_timed("libkern SHA256_Update", kShaBytes / 1e6, t, "OpenSSL, SHA instructions masked",
	    masked, "MB/s");
	return 0;
}
