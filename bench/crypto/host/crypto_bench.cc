// AES-128-CBC and HMAC-SHA1 throughput of the kernel's code against
// OpenSSL in the same run, with OpenSSL's AES-NI and SHA-extension code
// paths masked (OPENSSL_ia32cap), so that both sides run portable code.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "bench/host/benchlib.h"
#include "bench/crypto/crypto_work.h"

namespace {

// AES-NI (and PCLMULQDQ) in the first word, SHA extensions in the second.
const char kMask[] = "~0x200000200000000:~0x20000000";
constexpr size_t kChunk = 1u << 20;
constexpr int kRounds = 384;	// 384 MiB per measurement
// HMAC-SHA1 runs about three times faster than the cipher: more of it,
// for as long a phase.
constexpr int kMacRounds = 1024;

double
now()
{
	return std::chrono::duration<double>(
	    std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int
main(int argc, char **argv)
{
	// OpenSSL reads the mask when it loads: start again with it set.
	if (getenv("OPENSSL_ia32cap") == nullptr) {
		setenv("OPENSSL_ia32cap", kMask, 1);
		execv("/proc/self/exe", argv);
		perror("execv");
		return 1;
	}
	std::vector<unsigned char> buf(kChunk), out(kChunk + 32);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (unsigned char)(i * 131 + 7);
	unsigned char key[16], iv[16], mac[20], mac2[20];
	for (int i = 0; i < 16; i++)
		key[i] = iv[i] = (unsigned char)(i * 17);

	// Same ciphertext first, so both sides do the same work.
	std::vector<unsigned char> ours(buf);
	cryptowork_aes128_cbc(key, iv, ours.data(), ours.size());
	EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
	EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv);
	EVP_CIPHER_CTX_set_padding(c, 0);
	int n = 0;
	EVP_EncryptUpdate(c, out.data(), &n, buf.data(), (int)buf.size());
	if (memcmp(out.data(), ours.data(), buf.size()) != 0) {
		fprintf(stderr, "AES-128-CBC output differs from OpenSSL's\n");
		return 1;
	}

	double t0 = now();
	for (int r = 0; r < kRounds; r++)
		cryptowork_aes128_cbc(key, iv, ours.data(), ours.size());
	double t_ours = now() - t0;
	t0 = now();
	for (int r = 0; r < kRounds; r++) {
		EVP_EncryptInit_ex(c, nullptr, nullptr, key, iv);
		EVP_EncryptUpdate(c, out.data(), &n, buf.data(), (int)buf.size());
	}
	double t_peer = now() - t0;
	EVP_CIPHER_CTX_free(c);
	double mb = kRounds * kChunk / 1e6;
	bench_timed("crypto AES-128-CBC", mb, t_ours, "OpenSSL, AES-NI masked", t_peer, "MB/s");

	cryptowork_hmac_sha1_key(key, 16);
	cryptowork_hmac_sha1(buf.data(), buf.size(), mac);
	unsigned int mlen = 0;
	HMAC(EVP_sha1(), key, 16, buf.data(), buf.size(), mac2, &mlen);
	if (memcmp(mac, mac2, 20) != 0) {
		fprintf(stderr, "HMAC-SHA1 differs from OpenSSL's\n");
		return 1;
	}
	t0 = now();
	for (int r = 0; r < kMacRounds; r++)
		cryptowork_hmac_sha1(buf.data(), buf.size(), mac);
	t_ours = now() - t0;
	t0 = now();
	for (int r = 0; r < kMacRounds; r++)
		HMAC(EVP_sha1(), key, 16, buf.data(), buf.size(), mac2, &mlen);
	t_peer = now() - t0;
	bench_timed("crypto HMAC-SHA1", kMacRounds * kChunk / 1e6, t_ours,
	    "OpenSSL, SHA extensions masked", t_peer, "MB/s");
	fprintf(stderr, "OPENSSL_ia32cap=%s\n", getenv("OPENSSL_ia32cap"));
	return 0;
}
