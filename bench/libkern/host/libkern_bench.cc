// Red-black tree insert/find/remove against std::map, and SHA-256 against
// OpenSSL, in the same run.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#ifdef ZORVEX_HAVE_EVP
#include <openssl/evp.h>
#endif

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
constexpr size_t kShaBytes = 256u << 20;
constexpr size_t kShaChunk = 1u << 20;

double
openssl_sha256_bytes_per_sec(const std::vector<unsigned char> &buf)
{
#ifdef ZORVEX_HAVE_EVP
	unsigned char md[32];
	unsigned int mdlen = 0;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	double t = timed([&] {
		for (size_t done = 0; done < kShaBytes; done += kShaChunk) {
			EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
			EVP_DigestUpdate(ctx, buf.data(), kShaChunk);
			EVP_DigestFinal_ex(ctx, md, &mdlen);
		}
	});
	EVP_MD_CTX_free(ctx);
	return kShaBytes / t;
#else
	// openssl speed reports thousands of bytes per second per block size;
	// take the 16384-byte column.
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
	return kbps * 1000;
#endif
}

} // namespace

int
main()
{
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
	printf("rb_tree  %d items: insert %.1f ns, find %.1f ns, remove %.1f ns per item\n",
	    kItems, ins * 1e9 / kItems, fnd * 1e9 / kItems, rem * 1e9 / kItems);
	printf("std::map %d items: insert %.1f ns, find %.1f ns, remove %.1f ns per item\n",
	    kItems, mins * 1e9 / kItems, mfnd * 1e9 / kItems, mrem * 1e9 / kItems);
	printf("rb_tree / std::map speed ratio: %.2f\n", peer / ours);

	// SHA-256 throughput.
	std::vector<unsigned char> buf(kShaChunk);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (unsigned char)(i * 131 + 7);
	unsigned char out[32];
	double t = timed([&] {
		for (size_t done = 0; done < kShaBytes; done += kShaChunk)
			shawork_sha256(buf.data(), kShaChunk, out);
	});
	double our_rate = kShaBytes / t;
	double peer_rate = openssl_sha256_bytes_per_sec(buf);
	printf("SHA256_Update %.1f MB/s, OpenSSL %.1f MB/s\n", our_rate / 1e6, peer_rate / 1e6);
	printf("SHA-256 / OpenSSL speed ratio: %.2f\n", peer_rate > 0 ? our_rate / peer_rate : 0.0);
	return 0;
}
