// The copies and the checksum of the XScale kernels on the model's XScale
// core, against the host: copyin and copyout MB/s from 1 B to 64 KiB
// against the host's memcpy of as many bytes, and cpu_in_cksum MB/s over
// 1-, 8- and 64-mbuf chains against a plain C ones'-complement loop over
// the same bytes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

void xscale_bench_setup(void);
int xscale_bench_copyin(long n, uint32_t len);
int xscale_bench_copyout(long n, uint32_t len);
int xscale_bench_cksum(long n, int which, int len);
const uint8_t *xscale_bench_chain_data(int which, int i);

namespace {

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of fn for a phase of half a second at least: the rounds and
// seconds. A trial long enough to time sizes the next one.
template <typename F>
double
timed(F fn, long *rounds)
{
	for (long n = 16;;) {
		auto t0 = std::chrono::steady_clock::now();
		fn(n);
		double s = since(t0);
		if (s >= 0.5) {
			*rounds = n;
			return s;
		}
		n = s >= 0.02 ? (long)(n * 0.65 / s) + 1 : n * 8;
	}
}

// RFC 1071's loop over 16-bit words; the pieces are of even length.
uint32_t
plain_cksum(const std::vector<const uint8_t *> &pieces, int len)
{
	uint64_t sum = 0;
	for (const uint8_t *p : pieces) {
		for (int k = 0; k + 1 < len; k += 2)
			sum += (uint32_t)p[k] | (uint32_t)p[k + 1] << 8;
	}
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint32_t)(~sum & 0xffff);
}

} // namespace

int
main()
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	sim::arm::core_install(m, sim::arm::xscale_config(0x69052e22));
	xscale_bench_setup();
	static std::vector<uint8_t> src(65536, 0x5a), dst(65536);
	const uint32_t sizes[] = {1, 64, 4096, 65536};
	for (uint32_t len : sizes) {
		for (int out = 0; out < 2; out++) {
			long n = 0, hn = 0;
			double s = timed([&](long k) {
				if ((out ? xscale_bench_copyout(k, len) : xscale_bench_copyin(k, len)) != 0)
					std::exit(1);
			}, &n);
			double hs = timed([&](long k) {
				for (long i = 0; i < k; i++) {
					std::memcpy(dst.data(), src.data(), len);
					asm volatile("" : : "r"(dst.data()) : "memory");
				}
			}, &hn);
			char what[64];
			std::snprintf(what, sizeof what, "xscale %s %u B", out ? "copyout" : "copyin", len);
			bench_timed(what, n * (double)len / 1e6, s, "host memcpy", hs, "MB/s", false, 1,
			    "the host copies within its own memory, without a user-access walk",
			    hn * (double)len / 1e6);
		}
	}
	const int counts[3] = {1, 8, 64};
	for (int c = 0; c < 3; c++) {
		const int total = counts[c] * 1460;
		long n = 0, hn = 0;
		volatile int sink = 0;
		double s = timed([&](long k) { sink = sink + xscale_bench_cksum(k, c, total); }, &n);
		std::vector<const uint8_t *> pieces;
		for (int i = 0; i < counts[c]; i++)
			pieces.push_back(xscale_bench_chain_data(c, i));
		double hs = timed([&](long k) {
			for (long i = 0; i < k; i++)
				sink = sink + (int)plain_cksum(pieces, 1460);
		}, &hn);
		char what[64];
		std::snprintf(what, sizeof what, "xscale cpu_in_cksum %d mbufs", counts[c]);
		bench_timed(what, n * (double)total / 1e6, s, "plain C loop", hs, "MB/s", false, 1,
		    nullptr, hn * (double)total / 1e6);
	}
	return 0;
}
