// The software data mover: every algorithm of the framework done by the
// processor on a thread of its own, one request at a time in queue order.
// Data behind a uio moves through scratch buffers of at most 1024 bytes on
// the thread's stack.

#include "sys/param.h"
#include "sys/device.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "dev/dmover/dmovervar.h"
#include "dev/dmover/swdmovervar.h"

namespace {

// The XOR routine keeps two buffers of this size on the stack at once, so raising it costs the
// thread's stack double.
constexpr size_t SWDMOVER_CHUNK = 1024;

// CRC-32C table, built at compile time for the reflected form, which works from the least
// significant bit up. Entry i is what byte i alone leaves after eight steps: 128 is shifted down
// to 1 in seven, and the eighth gives v[128] = 0x82F63B78.
constexpr struct iscsi_crc32c_table_t {
	uint32_t v[256];
	constexpr iscsi_crc32c_table_t() : v()
	{
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
			v[i] = c;
		}
	}
} iscsi_crc32c_table;
// Stops the build if the polynomial or the shift direction is changed, which would otherwise show
// only as wrong checksums.
static_assert(iscsi_crc32c_table.v[1] == 0xF26B8303u);

// Its value is never used; its address is the channel on which the thread sleeps and
// swdmover_process wakes it.
int swdmover_cv;

// Only records the error. The processing routine must still go on to dmover_done, or the request
// would never complete.
void
swdmover_fail(struct dmover_request *dreq, int error)
{
	dreq->dreq_error = error;
	dreq->dreq_flags |= DMOVER_REQ_ERROR;
}

// Size of the next step. As uiomove lowers uio_resid, 2500 bytes go as 1024, 1024 and 452.
size_t
chunk_of(const struct uio *uio)
{
	return uio->uio_resid < (int)SWDMOVER_CHUNK ? (size_t)uio->uio_resid : SWDMOVER_CHUNK;
}

// Completes the request itself on every path, bad arguments included, so a caller must not call
// dmover_done again.
void
swdmover_fill(struct dmover_request *dreq, uint8_t value)
{
	switch (dreq->dreq_outbuf_type) {
	case DMOVER_BUF_LINEAR:
		memset(dreq->dreq_outbuf.dmbuf_linear.l_addr, value,
		    dreq->dreq_outbuf.dmbuf_linear.l_len);
		break;
	case DMOVER_BUF_UIO: {
		struct uio *uio = dreq->dreq_outbuf.dmbuf_uio;
		// The direction is seen from the uio's owner: UIO_READ means that uiomove writes into the
		// uio, as an output needs. Inputs must be UIO_WRITE for the same reason.
		if (uio->uio_rw != UIO_READ) {
			swdmover_fail(dreq, EINVAL);
			break;
		}
		uint8_t buf[SWDMOVER_CHUNK];
		// The pattern is the same throughout, so the buffer is set once, for the first step, which
		// is also the largest.
		const size_t len = chunk_of(uio);
		memset(buf, value, len);
		while (uio->uio_resid != 0) {
			// Never more than len, because the bytes of buf beyond it were not set.
			const int error = uiomove(buf, chunk_of(uio) < len ? chunk_of(uio) : len, uio);
			if (error != 0) {
				swdmover_fail(dreq, error);
				break;
			}
		}
		break;
	}
	default:
		swdmover_fail(dreq, EINVAL);
	}
	dmover_done(dreq);
}

// Extends a finished CRC by n bytes. Taking back the final inversion on entry and redoing it on
// return lets calls be chained: 2500 bytes give the same CRC in one call or as 1024, 1024 and 452.
// A new CRC starts from 0, and n = 0 returns reg unchanged.
uint32_t
crc32c_stretch(uint32_t reg, const uint8_t *p, size_t n)
{
	reg = ~reg;
	for (size_t i = 0; i < n; i++)
		reg = iscsi_crc32c_table.v[(reg ^ p[i]) & 0xff] ^ (reg >> 8);
	return ~reg;
}

// XOR of n linear inputs of len bytes: whole words first when every address
// is aligned to them.
void
xor_linear(uint8_t *dst, uint8_t *const *src, int n, size_t len)
{
	// One misaligned address sends the whole job to the byte loop, as the word loop reads and
	// writes through uint32_t pointers.
	bool aligned = ((uintptr_t)dst & 3) == 0;
	for (int i = 0; i < n; i++)
		aligned = aligned && ((uintptr_t)src[i] & 3) == 0;
	size_t off = 0;
	if (aligned)
		for (; off + 4 <= len; off += 4) {
			// Every input is read at this offset before the output is written there, so dst may be
			// the same buffer as one of the inputs. The first input is read unconditionally, so n
			// must be at least 1.
			uint32_t w = *(const uint32_t *)(const void *)(src[0] + off);
			for (int i = 1; i < n; i++)
				w ^= *(const uint32_t *)(const void *)(src[i] + off);
			*(uint32_t *)(void *)(dst + off) = w;
		}
	// Takes what the word loop left, or everything if it did not run: for 10 aligned bytes the
	// words cover 0 to 7 and this loop 8 and 9.
	for (; off < len; off++) {
		uint8_t b = src[0][off];
		for (int i = 1; i < n; i++)
			b ^= src[i][off];
		dst[off] = b;
	}
}

} // namespace

void
swdmover_func_zero_process(struct dmover_request *dreq)
{
	swdmover_fill(dreq, 0);
}

// The pattern is the first immediate byte; the other seven are ignored.
void
swdmover_func_fill8_process(struct dmover_request *dreq)
{
	swdmover_fill(dreq, dreq->dreq_immediate[0]);
}

// Input and output must agree in buffer type and in length; a mismatch fails with EINVAL before
// any byte moves, rather than copying the shorter part.
void
swdmover_func_copy_process(struct dmover_request *dreq)
{
	if (dreq->dreq_inbuf_type != dreq->dreq_outbuf_type) {
		swdmover_fail(dreq, EINVAL);
		dmover_done(dreq);
		return;
	}
	switch (dreq->dreq_outbuf_type) {
	case DMOVER_BUF_LINEAR: {
		const struct dmover_buf_linear &out = dreq->dreq_outbuf.dmbuf_linear;
		const struct dmover_buf_linear &in = dreq->dreq_inbuf[0].dmbuf_linear;
		if (out.l_len != in.l_len) {
			swdmover_fail(dreq, EINVAL);
			break;
		}
		// The two buffers must not overlap, as memcpy requires.
		memcpy(out.l_addr, in.l_addr, in.l_len);
		break;
	}
	case DMOVER_BUF_UIO: {
		struct uio *out = dreq->dreq_outbuf.dmbuf_uio;
		struct uio *in = dreq->dreq_inbuf[0].dmbuf_uio;
		// With equal residuals, and the same n taken from both sides in each step, the loop needs
		// to watch only the input.
		if (in->uio_rw != UIO_WRITE || out->uio_rw != UIO_READ ||
		    in->uio_resid != out->uio_resid) {
			swdmover_fail(dreq, EINVAL);
			break;
		}
		uint8_t buf[SWDMOVER_CHUNK];
		while (in->uio_resid != 0) {
			const size_t n = chunk_of(in);
			int error = uiomove(buf, n, in);
			if (error == 0)
				error = uiomove(buf, n, out);
			// A failure part way leaves the earlier chunks in the output and the uios advanced, so
			// the error flag is the only sign that the copy is incomplete.
			if (error != 0) {
				swdmover_fail(dreq, error);
				break;
			}
		}
		break;
	}
	default:
		swdmover_fail(dreq, EINVAL);
	}
	dmover_done(dreq);
}

// Serves xor2 to xor8 alike: the number of inputs comes from the algorithm the session is bound
// to, and dreq_inbuf must hold that many entries.
void
swdmover_func_xor_process(struct dmover_request *dreq)
{
	const int ninputs = dmover_request_algdesc(dreq)->dad_ninputs;
	if (dreq->dreq_inbuf_type != dreq->dreq_outbuf_type) {
		swdmover_fail(dreq, EINVAL);
		dmover_done(dreq);
		return;
	}
	switch (dreq->dreq_outbuf_type) {
	case DMOVER_BUF_LINEAR: {
		const struct dmover_buf_linear &out = dreq->dreq_outbuf.dmbuf_linear;
		// Eight is the largest dad_ninputs in swdmover_algdescs; a wider XOR would need a larger
		// array here.
		uint8_t *src[8];
		bool same = true;
		for (int i = 0; i < ninputs; i++) {
			src[i] = (uint8_t *)dreq->dreq_inbuf[i].dmbuf_linear.l_addr;
			same = same && dreq->dreq_inbuf[i].dmbuf_linear.l_len == out.l_len;
		}
		if (!same) {
			swdmover_fail(dreq, EINVAL);
			break;
		}
		xor_linear((uint8_t *)out.l_addr, src, ninputs, out.l_len);
		break;
	}
	case DMOVER_BUF_UIO: {
		struct uio *out = dreq->dreq_outbuf.dmbuf_uio;
		// Every input, not only the first, must cover the output: a
		// shorter one would leave stale scratch bytes in the result.
		bool ok = out->uio_rw == UIO_READ;
		for (int i = 0; i < ninputs; i++) {
			const struct uio *in = dreq->dreq_inbuf[i].dmbuf_uio;
			ok = ok && in->uio_rw == UIO_WRITE && in->uio_resid == out->uio_resid;
		}
		if (!ok) {
			swdmover_fail(dreq, EINVAL);
			break;
		}
		uint8_t a[SWDMOVER_CHUNK], b[SWDMOVER_CHUNK];
		while (out->uio_resid != 0) {
			const size_t n = chunk_of(out);
			// The first input seeds a and the others are folded in through b: 0x0f, 0x33 and 0x55
			// give 0x3c, then 0x69. The output is written only after every input has supplied its
			// chunk.
			int error = uiomove(a, n, dreq->dreq_inbuf[0].dmbuf_uio);
			for (int i = 1; error == 0 && i < ninputs; i++) {
				error = uiomove(b, n, dreq->dreq_inbuf[i].dmbuf_uio);
				for (size_t j = 0; error == 0 && j < n; j++)
					a[j] ^= b[j];
			}
			if (error == 0)
				error = uiomove(a, n, out);
			if (error != 0) {
				swdmover_fail(dreq, error);
				break;
			}
		}
		break;
	}
	default:
		swdmover_fail(dreq, EINVAL);
	}
	dmover_done(dreq);
}

// The result goes back in dreq_immediate, so a request that brings an output buffer is refused.
void
swdmover_func_iscsi_crc32c_process(struct dmover_request *dreq)
{
	if (dreq->dreq_outbuf_type != DMOVER_BUF_NONE) {
		swdmover_fail(dreq, EINVAL);
		dmover_done(dreq);
		return;
	}
	// The starting CRC, least significant byte first whatever the host's byte order: 0x12345678 is
	// stored as 78 56 34 12. As the result is stored the same way, it can seed a further request
	// that continues the same message.
	uint32_t reg = (uint32_t)dreq->dreq_immediate[0] | (uint32_t)dreq->dreq_immediate[1] << 8 |
	    (uint32_t)dreq->dreq_immediate[2] << 16 | (uint32_t)dreq->dreq_immediate[3] << 24;
	bool ok = true;
	switch (dreq->dreq_inbuf_type) {
	case DMOVER_BUF_LINEAR: {
		const struct dmover_buf_linear &in = dreq->dreq_inbuf[0].dmbuf_linear;
		reg = crc32c_stretch(reg, (const uint8_t *)in.l_addr, in.l_len);
		break;
	}
	case DMOVER_BUF_UIO: {
		struct uio *in = dreq->dreq_inbuf[0].dmbuf_uio;
		if (in->uio_rw != UIO_WRITE) {
			swdmover_fail(dreq, EINVAL);
			ok = false;
			break;
		}
		uint8_t buf[SWDMOVER_CHUNK];
		while (in->uio_resid != 0) {
			const size_t n = chunk_of(in);
			const int error = uiomove(buf, n, in);
			if (error != 0) {
				swdmover_fail(dreq, error);
				ok = false;
				break;
			}
			reg = crc32c_stretch(reg, buf, n);
		}
		break;
	}
	default:
		swdmover_fail(dreq, EINVAL);
		ok = false;
	}
	// On failure the starting value stays in place, so that a partial CRC is not left behind as if
	// it were a result.
	if (ok)
		for (int i = 0; i < 4; i++)
			dreq->dreq_immediate[i] = (uint8_t)(reg >> (8 * i));
	dmover_done(dreq);
}

const struct swdmover_function swdmover_func_xor = {swdmover_func_xor_process};
const struct swdmover_function swdmover_func_zero = {swdmover_func_zero_process};
const struct swdmover_function swdmover_func_fill8 = {swdmover_func_fill8_process};
const struct swdmover_function swdmover_func_copy = {swdmover_func_copy_process};
const struct swdmover_function swdmover_func_iscsi_crc32c = {swdmover_func_iscsi_crc32c_process};

// The thread casts dad_data back to a swdmover_function without a check, so each entry must point
// to one. The count is the number of inputs that the routine reads from dreq_inbuf.
const struct dmover_algdesc swdmover_algdescs[] = {
	{dmover_funcname_xor2, (void *)&swdmover_func_xor, 2},
	{dmover_funcname_xor3, (void *)&swdmover_func_xor, 3},
	{dmover_funcname_xor4, (void *)&swdmover_func_xor, 4},
	{dmover_funcname_xor5, (void *)&swdmover_func_xor, 5},
	{dmover_funcname_xor6, (void *)&swdmover_func_xor, 6},
	{dmover_funcname_xor7, (void *)&swdmover_func_xor, 7},
	{dmover_funcname_xor8, (void *)&swdmover_func_xor, 8},
	{dmover_funcname_zero, (void *)&swdmover_func_zero, 0},
	{dmover_funcname_fill8, (void *)&swdmover_func_fill8, 0},
	{dmover_funcname_copy, (void *)&swdmover_func_copy, 1},
	{dmover_funcname_iscsi_crc32c, (void *)&swdmover_func_iscsi_crc32c, 1},
};
static_assert(sizeof(swdmover_algdescs) / sizeof(swdmover_algdescs[0]) == 11);

struct dmover_backend swdmover_backend;
struct lwp *swdmover_lwp;

// Does no work itself; it only wakes the thread, and only when something is queued.
void
swdmover_process(struct dmover_backend *dmb)
{
	const int s = splbio();
	if (!TAILQ_EMPTY(&dmb->dmb_pendreqs))
		wakeup(&swdmover_cv);
	splx(s);
}

void
swdmover_thread(void *arg)
{
	struct dmover_backend *dmb = (struct dmover_backend *)arg;
	// The level stays raised from the test of the queue until tsleep, which lowers it while
	// asleep. Otherwise a request could arrive between the two and its wakeup be lost.
	int s = splbio();
	for (;;) {
		struct dmover_request *dreq = TAILQ_FIRST(&dmb->dmb_pendreqs);
		if (dreq == nullptr) {
			(void)tsleep(&swdmover_cv, 16, "swdmvr", 0);
			continue;
		}
		// Taken off before the routine runs, because completion queues the request through the
		// same dreq_dmbq link.
		TAILQ_REMOVE(&dmb->dmb_pendreqs, dreq, dreq_dmbq);
		dmb->dmb_npendreqs--;
		dreq->dreq_flags |= DMOVER_REQ_RUNNING;
		// The work itself runs at the lower level, so that a long transfer does not hold off block
		// I/O interrupts.
		splx(s);
		const struct swdmover_function *sdf =
		    (const struct swdmover_function *)dmover_request_algdesc(dreq)->dad_data;
		(*sdf->sdf_process)(dreq);
		s = splbio();
	}
}

void
swdmoverattach(int)
{
	// Everything is filled in before the registration, because sessions can be bound to the back
	// end from then on. The low speed lets an engine that registers a higher one be preferred.
	swdmover_backend.dmb_name = "swdmover";
	swdmover_backend.dmb_speed = 1;
	swdmover_backend.dmb_cookie = nullptr;
	swdmover_backend.dmb_algdescs = swdmover_algdescs;
	swdmover_backend.dmb_nalgdescs = (int)__arraycount(swdmover_algdescs);
	swdmover_backend.dmb_process = swdmover_process;
	const int error = kthread_create(PRI_NONE, 0, nullptr, swdmover_thread, &swdmover_backend,
	    &swdmover_lwp, "swdmover");
	if (error != 0)
		printf("WARNING: unable to create swdmover thread, error = %d\n", error);
	dmover_backend_register(&swdmover_backend);
}
PSEUDO_DEVICE(swdmover);
