// The software data mover through the framework and its thread: CRC-32C
// against published check values, fills, copies and XORs over linear
// buffers and uios, and the buffer combinations refused.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "dev/dmover/dmovervar.h"
#include "dev/dmover/swdmovervar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

namespace {

// The static flag makes the thread boot and the attach happen once, in whichever test calls first,
// since later tests share the same attached back end. s starts null so that a caller can detect a
// failed create. The caller owns the session and destroys it.
struct dmover_session *
session(const char *name)
{
	static bool attached;
	if (!attached) {
		thread_boot();
		swdmoverattach(1);
		attached = true;
	}
	struct dmover_session *s = nullptr;
	KT_EXPECT_EQ(dmover_session_create(name, &s), 0);
	return s;
}

// Runs a request on the back end's thread and waits for it.
void
run(struct dmover_request *r)
{
	// The wait flag must be set before the request is handed over, because the tests read the
	// buffers and the immediate as soon as this returns.
	r->dreq_flags |= DMOVER_REQ_WAIT;
	dmover_process(r);
	KT_EXPECT(r->dreq_flags & DMOVER_REQ_DONE);
}

// The error field counts only while the error flag is set; without the flag the result is 0,
// whatever the field holds.
int
error_of(const struct dmover_request *r)
{
	return (r->dreq_flags & DMOVER_REQ_ERROR) ? r->dreq_error : 0;
}

// Reads the immediate as a little-endian word: bytes 83 92 06 E3 give 0xE3069283. The casts come
// before the shifts, so a top byte of 0x80 or more does not shift into an int's sign bit.
uint32_t
crc_of(const struct dmover_request *r)
{
	return (uint32_t)r->dreq_immediate[0] | (uint32_t)r->dreq_immediate[1] << 8 |
	    (uint32_t)r->dreq_immediate[2] << 16 | (uint32_t)r->dreq_immediate[3] << 24;
}

// The inverse of crc_of: 0x12345678 is stored as 78 56 34 12. A CRC run leaves its result in the
// same bytes, so a fresh computation needs the seed set again.
void
set_seed(struct dmover_request *r, uint32_t seed)
{
	for (int i = 0; i < 4; i++)
		r->dreq_immediate[i] = (uint8_t)(seed >> (8 * i));
}

// A kernel-space uio over iovecs of the given lengths laid end to end in buf.
struct kuio {
	// The uio points into this array, so a kuio must stay where it is after kuio_init, and n may
	// be at most 8.
	struct iovec iov[8];
	struct uio uio;
};

// Lengths 1000, 1100 and 900 give pieces at buf, buf + 1000 and buf + 2100 and a residual of 3000.
// A transfer uses the uio up, so it is built again before each reuse. UIO_WRITE makes buf the
// source of the data, UIO_READ its destination.
void
kuio_init(struct kuio *k, uint8_t *buf, const size_t *lens, int n, enum uio_rw rw)
{
	size_t total = 0;
	for (int i = 0; i < n; i++) {
		k->iov[i].iov_base = buf + total;
		k->iov[i].iov_len = lens[i];
		total += lens[i];
	}
	k->uio.uio_iov = k->iov;
	k->uio.uio_iovcnt = n;
	k->uio.uio_offset = 0;
	k->uio.uio_resid = (int)total;
	k->uio.uio_rw = rw;
	uio_setup_sysspace(&k->uio);
}

} // namespace

KTEST(swdmover, crc32c_matches_published_check_values_whole_and_split)
{
	struct dmover_session *s = session("iscsi-crc32c");
	KT_ASSERT(s != nullptr);
	KT_EXPECT_STREQ(s->dses_assignment.das_backend->dmb_name, "swdmover");
	static uint8_t zeros[32], ones[32], up[32], down[32];
	memset(ones, 0xff, sizeof(ones));
	for (int i = 0; i < 32; i++) {
		up[i] = (uint8_t)i;
		down[i] = (uint8_t)(31 - i);
	}
	static uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	// The check value of the code and the iSCSI standard's examples.
	static const struct {
		uint8_t *data;
		size_t len;
		uint32_t crc;
	} cases[] = {
		{check, sizeof(check), 0xE3069283},
		{zeros, 32, 0x8A9136AA},
		{ones, 32, 0x62A8AB43},
		{up, 32, 0x46DD794E},
		{down, 32, 0x113FDB5C},
	};
	struct dmover_request *r = dmover_request_alloc(s, nullptr);
	for (const auto &c : cases) {
		// Set in every round, because the previous one ended with a uio as its input type.
		r->dreq_outbuf_type = DMOVER_BUF_NONE;
		r->dreq_inbuf_type = DMOVER_BUF_LINEAR;
		r->dreq_inbuf[0].dmbuf_linear = {c.data, c.len};
		set_seed(r, 0);
		run(r);
		KT_EXPECT_EQ(error_of(r), 0);
		KT_EXPECT_EQ(crc_of(r), c.crc);

		// In two requests, the second seeded with the first's result,
		// the second over a uio in pieces across the 1024-byte scratch.
		r->dreq_inbuf[0].dmbuf_linear = {c.data, 4};
		set_seed(r, 0);
		run(r);
		static struct kuio k;
		// With the 4 linear bytes before them these cover the data exactly: 4 + 1 + 4 for the nine
		// digits, 4 + 1 + 27 for the 32-byte cases.
		const size_t lens[] = {1, c.len - 5};
		kuio_init(&k, c.data + 4, lens, 2, UIO_WRITE);
		r->dreq_inbuf_type = DMOVER_BUF_UIO;
		r->dreq_inbuf[0].dmbuf_uio = &k.uio;
		// The seed is deliberately not set here: the immediate still holds the CRC of the first 4
		// bytes, and resetting it would lose them.
		run(r);
		KT_EXPECT_EQ(crc_of(r), c.crc);
	}
	// Long data through several scratch chunks, against the linear run.
	static uint8_t big[5000];
	for (size_t i = 0; i < sizeof(big); i++)
		big[i] = (uint8_t)(i * 131 + 7);
	r->dreq_inbuf_type = DMOVER_BUF_LINEAR;
	r->dreq_inbuf[0].dmbuf_linear = {big, sizeof(big)};
	set_seed(r, 0);
	run(r);
	const uint32_t whole = crc_of(r);
	static struct kuio k;
	// The pieces add up to 5000 and break at 1500 and 1501, both inside the second 1024-byte
	// chunk, so one chunk is gathered from three pieces.
	const size_t lens[] = {1500, 1, 3499};
	kuio_init(&k, big, lens, 3, UIO_WRITE);
	r->dreq_inbuf_type = DMOVER_BUF_UIO;
	r->dreq_inbuf[0].dmbuf_uio = &k.uio;
	// The immediate holds the linear run's result by now; without a new seed the CRC would
	// continue from it.
	set_seed(r, 0);
	run(r);
	KT_EXPECT_EQ(crc_of(r), whole);

	// An output buffer is refused, the immediate left as it was.
	r->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	r->dreq_outbuf.dmbuf_linear = {big, 4};
	set_seed(r, 0x12345678);
	run(r);
	KT_EXPECT_EQ(error_of(r), EINVAL);
	KT_EXPECT_EQ(crc_of(r), 0x12345678u);
	dmover_request_free(r);
	dmover_session_destroy(s);
}

KTEST(swdmover, fill_and_zero_over_linear_buffers_and_uios)
{
	struct dmover_session *fill = session("fill8");
	struct dmover_session *zero = session("zero");
	static uint8_t buf[3002];
	memset(buf, 0x11, sizeof(buf));
	// 3000 bytes behind the first guard byte, in three uneven pieces.
	static struct kuio k;
	// The pieces end at 1000, 2100 and 3000, none of them a multiple of 1024, and leave buf[0] and
	// buf[3001] outside as guards.
	const size_t lens[] = {1000, 1100, 900};
	kuio_init(&k, buf + 1, lens, 3, UIO_READ);
	struct dmover_request *r = dmover_request_alloc(fill, nullptr);
	r->dreq_immediate[0] = 0xa5;
	r->dreq_outbuf_type = DMOVER_BUF_UIO;
	r->dreq_outbuf.dmbuf_uio = &k.uio;
	run(r);
	KT_EXPECT_EQ(error_of(r), 0);
	KT_EXPECT_EQ(k.uio.uio_resid, 0);
	KT_EXPECT_EQ(buf[0], 0x11);
	KT_EXPECT_EQ(buf[3001], 0x11);
	size_t filled = 0;
	for (size_t i = 1; i <= 3000; i++)
		filled += buf[i] == 0xa5;
	KT_EXPECT_EQ(filled, 3000u);

	// A uio the data would come from is refused.
	kuio_init(&k, buf + 1, lens, 3, UIO_WRITE);
	// The rebuilt uio has its full 3000 bytes again, so its direction is all that differs from the
	// accepted run.
	run(r);
	KT_EXPECT_EQ(error_of(r), EINVAL);
	dmover_request_free(r);

	r = dmover_request_alloc(zero, nullptr);
	r->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	// Covers buf[1] to buf[10]. The check of buf[11] relies on the 0xa5 left there by the fill
	// above.
	r->dreq_outbuf.dmbuf_linear = {buf + 1, 10};
	run(r);
	KT_EXPECT_EQ(error_of(r), 0);
	KT_EXPECT_EQ(buf[10], 0);
	KT_EXPECT_EQ(buf[11], 0xa5);
	r->dreq_outbuf_type = DMOVER_BUF_NONE;
	run(r);
	KT_EXPECT_EQ(error_of(r), EINVAL);
	dmover_request_free(r);
	dmover_session_destroy(fill);
	dmover_session_destroy(zero);
}

KTEST(swdmover, copy_needs_matching_types_directions_and_lengths)
{
	struct dmover_session *s = session("copy");
	static uint8_t src[2500], dst[2500];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 7);
	struct dmover_request *r = dmover_request_alloc(s, nullptr);
	static struct kuio in, out;
	// The same 2500 bytes on both sides, but only the output breaks at 700, so the pieces need not
	// correspond, just the totals.
	const size_t in_lens[] = {2500}, out_lens[] = {700, 1800};
	kuio_init(&in, src, in_lens, 1, UIO_WRITE);
	kuio_init(&out, dst, out_lens, 2, UIO_READ);
	r->dreq_inbuf_type = DMOVER_BUF_UIO;
	r->dreq_inbuf[0].dmbuf_uio = &in.uio;
	r->dreq_outbuf_type = DMOVER_BUF_UIO;
	r->dreq_outbuf.dmbuf_uio = &out.uio;
	run(r);
	KT_EXPECT_EQ(error_of(r), 0);
	KT_EXPECT_EQ(memcmp(src, dst, sizeof(src)), 0);

	// The directions matter only in rows that use uios; a linear buffer carries none.
	static const struct {
		const char *what;
		dmover_buffer_type in, out;
		enum uio_rw in_rw, out_rw;
		size_t in_len, out_len;
		int error;
	} cases[] = {
		{"linear", DMOVER_BUF_LINEAR, DMOVER_BUF_LINEAR, UIO_WRITE, UIO_READ, 100, 100, 0},
		{"linear lengths differ", DMOVER_BUF_LINEAR, DMOVER_BUF_LINEAR, UIO_WRITE, UIO_READ,
		    100, 99, EINVAL},
		{"types differ", DMOVER_BUF_LINEAR, DMOVER_BUF_UIO, UIO_WRITE, UIO_READ, 100, 100,
		    EINVAL},
		{"output uio written from", DMOVER_BUF_UIO, DMOVER_BUF_UIO, UIO_WRITE, UIO_WRITE, 100,
		    100, EINVAL},
		{"input uio read into", DMOVER_BUF_UIO, DMOVER_BUF_UIO, UIO_READ, UIO_READ, 100, 100,
		    EINVAL},
		{"uio lengths differ", DMOVER_BUF_UIO, DMOVER_BUF_UIO, UIO_WRITE, UIO_READ, 100, 101,
		    EINVAL},
	};
	for (const auto &c : cases) {
		// Clears the bytes of the previous copy, which would otherwise make a refused request look
		// as if it had copied.
		memset(dst, 0, sizeof(dst));
		kuio_init(&in, src, &c.in_len, 1, c.in_rw);
		kuio_init(&out, dst, &c.out_len, 1, c.out_rw);
		r->dreq_inbuf_type = c.in;
		r->dreq_outbuf_type = c.out;
		if (c.in == DMOVER_BUF_LINEAR)
			r->dreq_inbuf[0].dmbuf_linear = {src, c.in_len};
		else
			r->dreq_inbuf[0].dmbuf_uio = &in.uio;
		if (c.out == DMOVER_BUF_LINEAR)
			r->dreq_outbuf.dmbuf_linear = {dst, c.out_len};
		else
			r->dreq_outbuf.dmbuf_uio = &out.uio;
		run(r);
		KT_EXPECT_EQ(error_of(r), c.error);
		// 99 is the shortest length in the table. In a refused row dst is still zero while src[1]
		// is 7, so the two must differ.
		KT_EXPECT_EQ(memcmp(src, dst, 99) == 0, c.error == 0);
	}
	dmover_request_free(r);
	dmover_session_destroy(s);
}

KTEST(swdmover, xor_of_every_input_aligned_or_not_and_over_uios)
{
	struct dmover_session *s = session("xor3");
	KT_EXPECT_EQ(s->dses_ninputs, 3);
	// Rows of 12 bytes keep all three inputs on 4-byte boundaries, so a skew of 0 is aligned and a
	// skew of 1 is odd for each of them.
	alignas(4) static uint8_t in[3][12], out[12];
	// Each input has its own start and step, so leaving one out shows. At j = 1 they are 0x13,
	// 0x24 and 0x35, whose XOR is 0x02.
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 12; j++)
			in[i][j] = (uint8_t)(0x10 * (i + 1) + j * (i + 3));
	struct dmover_request *r = dmover_request_alloc(s, nullptr);
	// 7 bytes at aligned addresses (a word, then 3 bytes), then at odd ones.
	static const int skews[] = {0, 1};
	for (int skew : skews) {
		memset(out, 0xee, sizeof(out));
		r->dreq_inbuf_type = DMOVER_BUF_LINEAR;
		r->dreq_outbuf_type = DMOVER_BUF_LINEAR;
		for (int i = 0; i < 3; i++)
			r->dreq_inbuf[i].dmbuf_linear = {in[i] + skew, 7};
		r->dreq_outbuf.dmbuf_linear = {out + skew, 7};
		run(r);
		KT_EXPECT_EQ(error_of(r), 0);
		for (int j = 0; j < 7; j++)
			KT_EXPECT_EQ(out[skew + j],
			    (uint8_t)(in[0][skew + j] ^ in[1][skew + j] ^ in[2][skew + j]));
		// The byte just past the 7 written must keep its filler.
		KT_EXPECT_EQ(out[skew + 7], 0xee);
	}
	// An input of another length: refused, nothing written.
	memset(out, 0xee, sizeof(out));
	// Only the last input is changed; the first two keep their 7 bytes at skew 1 from the loop, so
	// the length check has to reach the third.
	r->dreq_inbuf[2].dmbuf_linear = {in[2], 6};
	r->dreq_outbuf.dmbuf_linear = {out, 7};
	run(r);
	KT_EXPECT_EQ(error_of(r), EINVAL);
	// Had the first byte been written, it would be 0x13 ^ 0x24 ^ 0x30 = 0x07.
	KT_EXPECT_EQ(out[0], 0xee);

	// Over uios, across the scratch size.
	static uint8_t a[3][1500], b[1500];
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 1500; j++)
			a[i][j] = (uint8_t)(j * (i + 5) + i);
	static struct kuio ku[3], ko;
	// 1500 bytes make chunks of 1024 and 476, and the break at 1100 falls inside the second.
	const size_t lens[] = {1100, 400};
	for (int i = 0; i < 3; i++) {
		kuio_init(&ku[i], a[i], lens, 2, UIO_WRITE);
		r->dreq_inbuf[i].dmbuf_uio = &ku[i].uio;
	}
	kuio_init(&ko, b, lens, 2, UIO_READ);
	r->dreq_inbuf_type = DMOVER_BUF_UIO;
	r->dreq_outbuf_type = DMOVER_BUF_UIO;
	r->dreq_outbuf.dmbuf_uio = &ko.uio;
	run(r);
	KT_EXPECT_EQ(error_of(r), 0);
	int wrong = 0;
	for (int j = 0; j < 1500; j++)
		wrong += b[j] != (uint8_t)(a[0][j] ^ a[1][j] ^ a[2][j]);
	KT_EXPECT_EQ(wrong, 0);

	// A later input shorter than the output: refused, where a result with
	// stale scratch bytes would otherwise come out.
	const size_t short_lens[] = {1100, 399};
	for (int i = 0; i < 3; i++)
		kuio_init(&ku[i], a[i], i == 2 ? short_lens : lens, 2, UIO_WRITE);
	// The request still points at the same uios, so rebuilding them in place is enough.
	kuio_init(&ko, b, lens, 2, UIO_READ);
	run(r);
	KT_EXPECT_EQ(error_of(r), EINVAL);
	dmover_request_free(r);
	dmover_session_destroy(s);
}
