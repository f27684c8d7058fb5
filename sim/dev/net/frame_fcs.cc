#include "sim/dev/net/frame_fcs.h"

#include <immintrin.h>

namespace sim {

namespace {

// Slice-by-8 tables of the reflected polynomial: row 0 is the byte-wise
// table, row k the CRC of a byte followed by k zero bytes, so eight bytes
// fold in with eight independent look-ups.
struct FcsTables {
	uint32_t t[8][256];
};

constexpr FcsTables
make_fcs_tables()
{
	FcsTables f{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
		f.t[0][i] = c;
	}
	for (uint32_t i = 0; i < 256; i++)
		for (int k = 1; k < 8; k++)
			f.t[k][i] = (f.t[k - 1][i] >> 8) ^ f.t[0][f.t[k - 1][i] & 0xff];
	return f;
}

constexpr FcsTables kFcs = make_fcs_tables();

// The register of the reflected division (no inversions) after the bytes.
uint32_t
fcs_bytes(const uint8_t *p, size_t len, uint32_t c)
{
	const auto &t = kFcs.t;
	while (len >= 8) {
		uint32_t lo = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		    (uint32_t)p[3] << 24);
		uint32_t hi = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 |
		    (uint32_t)p[7] << 24;
		c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^
		    t[4][lo >> 24] ^ t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^
		    t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
		p += 8;
		len -= 8;
	}
	while (len-- > 0)
		c = (c >> 8) ^ t[0][(c ^ *p++) & 0xff];
	return c;
}

// Both halves of a block times their constants: the block moved forward.
__attribute__((target("pclmul"))) inline __m128i
fold(__m128i x, __m128i k)
{
	return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Carry-less multiplication folds 16-byte blocks forward over the frame:
// a block times x^n mod P (n the distance folded, in bits) divides as the
// block followed by that many zero bits would, so four lanes move 64
// bytes at a time and the last block with the tail goes through the
// tables. The constants are x^n mod P bit-reflected and shifted by one,
// for the low and high halves of a block: n = 544 and 480 for 64 bytes,
// 160 and 96 for 16. Returns the register after the whole multiple of 16
// bytes it took (*used); len is at least 64.
__attribute__((target("pclmul"))) uint32_t
fcs_fold(const uint8_t *p, size_t len, uint32_t c, size_t *used)
{
	auto load = [](const uint8_t *q) { return _mm_loadu_si128((const __m128i *)q); };
	const uint8_t *start = p;
	__m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)c));
	__m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
	p += 64;
	len -= 64;
	const __m128i k64 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
	while (len >= 64) {
		x0 = _mm_xor_si128(fold(x0, k64), load(p));
		x1 = _mm_xor_si128(fold(x1, k64), load(p + 16));
		x2 = _mm_xor_si128(fold(x2, k64), load(p + 32));
		x3 = _mm_xor_si128(fold(x3, k64), load(p + 48));
		p += 64;
		len -= 64;
	}
	const __m128i k16 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
	x0 = _mm_xor_si128(fold(x0, k16), x1);
	x0 = _mm_xor_si128(fold(x0, k16), x2);
	x0 = _mm_xor_si128(fold(x0, k16), x3);
	while (len >= 16) {
		x0 = _mm_xor_si128(fold(x0, k16), load(p));
		p += 16;
		len -= 16;
	}
	uint8_t last[16];
	_mm_storeu_si128((__m128i *)last, x0);
	*used = (size_t)(p - start);
	return fcs_bytes(last, sizeof last, 0);
}

const bool kHaveClmul = [] {
	__builtin_cpu_init();
	return __builtin_cpu_supports("pclmul") != 0;
}();

} // namespace

uint32_t
frame_fcs(const uint8_t *p, size_t len)
{
	uint32_t c = 0xffffffffu;
	if (len >= 64 && kHaveClmul) {
		size_t used;
		c = fcs_fold(p, len, c, &used);
		p += used;
		len -= used;
	}
	return ~fcs_bytes(p, len, c);
}

} // namespace sim
