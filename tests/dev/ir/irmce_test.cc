// The USB remote-control receiver's packet parser and RC6 decoder on byte
// streams built here from half-bit levels, and its parameter word.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/ir/cirvar.h"
#include "dev/usb/irmcevar.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"

struct cfdriver cir_cd = {{}, {}, nullptr, "cir", DV_DULL, 0, nullptr};

namespace {

struct kuio {
	struct iovec iov;
	struct uio uio;
	kuio(void *b, size_t n, enum uio_rw rw)
	{
		iov = {b, n};
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)n;
		uio.uio_rw = rw;
	}
};

} // namespace

namespace {

// RC6 half-bit levels: leader, start bit, mode bits, the double trailer
// bit, then `nbits` data bits of `value`, most significant first.
int
rc6_levels(uint32_t value, int nbits, uint8_t mode, uint8_t *h)
{
	int n = 0;
	for (int i = 0; i < 6; i++)
		h[n++] = 1;
	h[n++] = 0;
	h[n++] = 0;
	h[n++] = 1;
	h[n++] = 0;
	for (int i = 2; i >= 0; i--) {
		const uint8_t b = (mode >> i) & 1;
		h[n++] = b;
		h[n++] = (uint8_t)!b;
	}
	h[n++] = 0;
	h[n++] = 0;
	h[n++] = 1;
	h[n++] = 1;
	for (int i = nbits - 1; i >= 0; i--) {
		const uint8_t b = (value >> i) & 1;
		h[n++] = b;
		h[n++] = (uint8_t)!b;
	}
	return n;
}

// The receiver's bytes for those levels: runs as pulses and spaces of 50 µs
// units, a long space to end, cut into data packets of at most 16 bytes.
size_t
rc6_bytes(const uint8_t *h, int n, uint8_t *out)
{
	uint8_t runs[300];
	size_t nr = 0;
	for (int i = 0; i < n;) {
		int j = i;
		while (j < n && h[j] == h[i])
			j++;
		static const uint8_t units[] = {0, 9, 18, 26, 0, 0, 53};
		const int len = j - i;
		KASSERT(len <= 6 && units[len] != 0);
		runs[nr++] = (uint8_t)((h[i] != 0 ? 0x80 : 0) | units[len]);
		i = j;
	}
	if (h[n - 1] == 0)
		runs[nr - 1] = 0x7f;	// the last space runs on
	else
		runs[nr++] = 0x7f;
	size_t o = 0;
	for (size_t i = 0; i < nr; i += 16) {
		const size_t k = MIN((size_t)16, nr - i);
		out[o++] = (uint8_t)(0x80 | k);
		memcpy(out + o, runs + i, k);
		o += k;
	}
	return o;
}

struct irmce_softc rc;

int
parse(const uint8_t *b, size_t n, uint32_t *codes, size_t ncodes, int *got)
{
	kuio u(codes, ncodes * 4, UIO_READ);
	const int error = irmce_parse(&rc, b, (uint32_t)n, &u.uio);
	*got = (int)(ncodes * 4 - (size_t)u.uio.uio_resid) / 4;
	return error;
}

} // namespace

KTEST(irmce, rc6_codes_decode_from_pulse_and_space_lengths)
{
	proc_boot(false);
	struct {
		uint32_t value;
		int nbits;
		uint8_t mode;
	} const rows[] = {
		{0x800f0426, 32, 6}, {0x0c, 16, 0}, {0xffff, 16, 0}, {0x1234, 16, 0},
		{0x00000001, 32, 6}, {0x5a, 8, 5},
	};
	for (const auto &r : rows) {
		memset(&rc, 0, sizeof(rc));
		irmce_reset_decoder(&rc);
		uint8_t h[100], b[200];
		const int n = rc6_levels(r.value, r.nbits, r.mode, h);
		const size_t len = rc6_bytes(h, n, b);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, len, codes, 2, &got), 0);
		KT_ASSERT_EQ(got, 1);
		KT_EXPECT_EQ(codes[0], r.value);
		if (r.nbits == 16)
			KT_EXPECT_LT(codes[0], 65536u);
		KT_EXPECT_EQ(rc.sc_rc6_count, 0);
	}
}

KTEST(irmce, packet_headers_commands_and_bad_lengths)
{
	proc_boot(false);
	uint8_t h[100], code[200];
	const int n = rc6_levels(0x1234, 16, 0, h);
	const size_t len = rc6_bytes(h, n, code);
	struct {
		uint8_t prefix[4];
		size_t nprefix;
		int want_error, want_codes;
	} const rows[] = {
		{{0x95}, 1, EIO, 0},			// 21 bytes announced
		{{0x9f, 0x14, 0x99}, 3, 0, 1},		// one byte skipped
		{{0x9f, 0x15, 0x99, 0x99}, 4, 0, 1},	// two skipped
		{{0x00, 0x9f, 0x42}, 3, 0, 1},
		{{0xff, 0x0b, 0x01, 0x02}, 4, 0, 1},
		{{0x80}, 1, 0, 1},			// an empty packet
		{{0x9f, 0x77}, 2, 0, 1},		// no count: back to a header
	};
	for (const auto &r : rows) {
		memset(&rc, 0, sizeof(rc));
		irmce_reset_decoder(&rc);
		uint8_t b[300];
		memcpy(b, r.prefix, r.nprefix);
		memcpy(b + r.nprefix, code, len);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, r.nprefix + len, codes, 2, &got), r.want_error);
		KT_EXPECT_EQ(got, r.want_codes);
		if (got == 1)
			KT_EXPECT_EQ(codes[0], 0x1234u);
	}
}

KTEST(irmce, half_bit_lengths_and_rejected_codes)
{
	proc_boot(false);
	struct {
		uint8_t sample;
		int halfbits;	// -1: parsing error, held half-bits dropped
	} const lengths[] = {
		{0x8c, 1}, {0x8d, -1}, {0x86, 1}, {0x85, -1}, {0x0e, 2}, {0x15, 2}, {0x16, -1}, {0x17, 3},
		{0x1d, 3}, {0x1e, -1}, {0xb0, 6}, {0xb8, 6}, {0xb9, -1},
	};
	for (const auto &l : lengths) {
		memset(&rc, 0, sizeof(rc));
		irmce_reset_decoder(&rc);
		const uint8_t b[] = {0x82, 0x89, l.sample};
		int got = 0;
		uint32_t c;
		KT_EXPECT_EQ(parse(b, sizeof(b), &c, 1, &got), 0);
		KT_EXPECT_EQ(rc.sc_rc6_count, l.halfbits < 0 ? 0 : 1 + l.halfbits);
	}
	// Codes that fail a check are dropped and the next one still decodes.
	uint8_t h[100];
	struct {
		int index;	// half-bit flipped
	} const bad[] = {{2}, {7}, {9}, {10}, {25}};
	for (const auto &f : bad) {
		memset(&rc, 0, sizeof(rc));
		irmce_reset_decoder(&rc);
		int n = rc6_levels(0x0c, 16, 0, h);
		// Flipping one level of a pair makes it equal; the runs stay encodable.
		h[f.index] = (uint8_t)!h[f.index];
		uint8_t b[400];
		size_t len = rc6_bytes(h, n, b);
		n = rc6_levels(0x0d, 16, 0, h);
		len += rc6_bytes(h, n, b + len);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, len, codes, 2, &got), 0);
		KT_EXPECT_EQ(got, 1);
		KT_EXPECT_EQ(codes[0], 0x0du);
	}
	// Too short a code.
	memset(&rc, 0, sizeof(rc));
	const uint8_t s[] = {0x83, 0xb5, 0x12, 0x7f};
	int got = 0;
	uint32_t c;
	KT_EXPECT_EQ(parse(s, sizeof(s), &c, 1, &got), 0);
	KT_EXPECT_EQ(got, 0);
}

KTEST(irmce, a_code_longer_than_the_store_is_dropped)
{
	proc_boot(false);
	memset(&rc, 0, sizeof(rc));
	uint8_t b[400];
	size_t o = 0;
	// 300 one-half-bit alternations, then the end.
	for (int p = 0; p < 20; p++) {
		b[o++] = 0x90;
		for (int i = 0; i < 16; i++)
			b[o++] = (uint8_t)((i % 2 != 0 ? 0x80 : 0) | 9);
	}
	b[o++] = 0x81;
	b[o++] = 0x7f;
	uint32_t c;
	int got = 0;
	KT_EXPECT_EQ(parse(b, o, &c, 1, &got), 0);
	KT_EXPECT_EQ(got, 0);
	KT_EXPECT_EQ(rc.sc_rc6_count, 0);
}

KTEST(irmce, setparams_takes_0_or_1)
{
	proc_boot(false);
	memset(&rc, 0, sizeof(rc));
	struct cir_params p = {2};
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), EINVAL);
	p.raw = 1;
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), 0);
	KT_EXPECT_EQ(rc.sc_raw, 1);
	kuio u(&p, 4, UIO_WRITE);
	KT_EXPECT_EQ(irmce_cir_methods.im_write(&rc, &u.uio, 0), EIO);
}
