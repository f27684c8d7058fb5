// The Deflate packet compressor of PPP (CCP options 26 and 24): one raw
// deflate stream per sending unit, one inflate stream per receiving one,
// each packet framed by a sequence number and ended by a sync flush whose
// empty stored block's length fields never go on the wire.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "net/ppp-comp.h"
#include "opencrypto/zlib/zlib_glue.h"
#include "lib/libkern/libkern.h"

namespace {

// The stored block a sync flush ends with; the receiver puts it back.
const uint8_t sync_tail[4] = {0x00, 0x00, 0xff, 0xff};

// Bytes of deflate output that may be dropped on the floor at a time.
enum : uint32_t { DISCARD = 1024 };

// State of one direction of one link. The stream's history and seqno must advance together with
// the peer's, packet by packet, or later packets cannot be decoded.
struct ppp_zstate {
	// Counts on past 16 bits; only the low 16 go on the wire and are compared.
	int	seqno;
	int	w_size;
	int	unit;
	int	hdrlen;
	int	mru;
	int	debug;
	struct zglue_stream *strm;
	struct compstat stats;
	uint8_t	*buf;		// the packet's stream output, grown on demand
	uint32_t bufsize;
};

void *
zalloc(void *, unsigned items, unsigned size)
{
	// Rejects a product that would not fit in 32 bits; testing size first avoids a division by
	// zero.
	if (size != 0 && items > 0xffffffffu / size)
		return nullptr;
	return malloc((unsigned long)items * size, M_DEVBUF, M_NOWAIT);
}

void
zfree(void *, void *addr)
{
	free(addr, M_DEVBUF);
}

// The window size an option names, or 0 when the option is not ours.
int
option_window(const uint8_t *options, int opt_len, bool exact)
{
	// Allocation insists on exactly four option bytes, while initialisation accepts a longer
	// buffer.
	if (exact ? opt_len != CILEN_DEFLATE : opt_len < CILEN_DEFLATE)
		return 0;
	if ((options[0] != CCP_DEFLATE && options[0] != CCP_DEFLATE_DRAFT) ||
	    options[1] != CILEN_DEFLATE || DEFLATE_METHOD(options[2]) != DEFLATE_METHOD_VAL ||
	    options[3] != DEFLATE_CHK_SEQUENCE)
		return 0;
	// The low four bits hold the method and the high four the window size less 8: 0x78 is method 8
	// with window 15. A high half of 8 or more gives 16 and up, which is refused.
	const int w = DEFLATE_SIZE(options[2]);
	return w >= DEFLATE_MIN_SIZE && w <= DEFLATE_MAX_SIZE ? w : 0;
}

// The negative window size asks for a raw stream without the zlib header and checksum. M_ZERO
// matters, because grow and z_free take a null buf and a zero bufsize to mean that no buffer
// exists yet.
void *
z_alloc(const uint8_t *options, int opt_len, bool decomp)
{
	const int w = option_window(options, opt_len, true);
	if (w == 0)
		return nullptr;
	struct ppp_zstate *st =
	    (struct ppp_zstate *)malloc(sizeof(*st), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (st == nullptr)
		return nullptr;
	if (zglue_init(&st->strm, decomp, -w, zalloc, zfree, nullptr) != ZGLUE_OK) {
		free(st, M_DEVBUF);
		return nullptr;
	}
	st->w_size = w;
	return st;
}

void *z_comp_alloc(const uint8_t *o, int l) { return z_alloc(o, l, false); }
void *z_decomp_alloc(const uint8_t *o, int l) { return z_alloc(o, l, true); }

void
z_free(void *arg)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	zglue_end(st->strm);
	if (st->buf != nullptr)
		free(st->buf, M_DEVBUF);
	free(st, M_DEVBUF);
}

// Returns 1 when ready, or 0 with the state untouched if the option's window differs from the one
// the stream was allocated with.
int
z_comp_init(void *arg, const uint8_t *options, int opt_len, int unit, int hdrlen, int debug)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	if (option_window(options, opt_len, false) != st->w_size)
		return 0;
	st->seqno = 0;
	st->unit = unit;
	st->hdrlen = hdrlen;
	st->debug = debug;
	(void)zglue_restart(st->strm);
	return 1;
}

int
z_decomp_init(void *arg, const uint8_t *options, int opt_len, int unit, int hdrlen, int mru,
    int debug)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	if (!z_comp_init(arg, options, opt_len, unit, hdrlen, debug))
		return 0;
	st->mru = mru;
	return 1;
}

// Clears the sequence number and the stream history together, as both ends must restart from the
// same point. Unit, header room and MRU stay.
void
z_reset(void *arg)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	st->seqno = 0;
	(void)zglue_restart(st->strm);
}

// Ensures the size but not the contents; use grow_keep when bytes must survive. The old buffer
// goes only once the new one exists, so a failure leaves it usable.
bool
grow(struct ppp_zstate *st, uint32_t want)
{
	if (st->bufsize >= want)
		return true;
	uint8_t *b = (uint8_t *)malloc(want, M_DEVBUF, M_NOWAIT);
	if (b == nullptr)
		return false;
	if (st->buf != nullptr)
		free(st->buf, M_DEVBUF);
	st->buf = b;
	st->bufsize = want;
	return true;
}

// Grows the buffer, keeping its first used bytes.
bool
grow_keep(struct ppp_zstate *st, uint32_t used)
{
	const uint32_t want = st->bufsize * 2;
	uint8_t *b = (uint8_t *)malloc(want, M_DEVBUF, M_NOWAIT);
	if (b == nullptr)
		return false;
	memcpy(b, st->buf, used);
	free(st->buf, M_DEVBUF);
	st->buf = b;
	st->bufsize = want;
	return true;
}

// A chain of header room, then len bytes of data.
struct mbuf *
chain_of(const uint8_t *data, int len, int room)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len + room > (int)MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return nullptr;
		}
	}
	if (M_TRAILINGSPACE(m) > room + 6)
		m->m_data = (char *)m->m_data + room;
	// m_copyback extends the chain from these lengths, so they must be zero first.
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, len, data);
	// m_copyback reports no failure; running out of mbufs shows only as a short length.
	if (m->m_pkthdr.len != len) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

// Reads the protocol from bytes 2 and 3, behind address and control, or gives -1 if the packet is
// shorter than that header.
int
pkt_proto(struct mbuf *mp, int len)
{
	uint8_t h[PPP_HDRLEN];
	if (len < PPP_HDRLEN)
		return -1;
	m_copydata(mp, 0, PPP_HDRLEN, h);
	return h[2] << 8 | h[3];
}

// Returns the length to send. With *mret null the original packet goes out, yet it has still
// passed through the stream, because the receiver adds it to its own history in z_incomp.
int
z_compress(void *arg, struct mbuf **mret, struct mbuf *mp, int orig_len, int maxolen)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	const int proto = pkt_proto(mp, orig_len);

	*mret = nullptr;
	// z_incomp must skip exactly the same protocols, or the two sequence numbers and histories
	// would drift apart.
	if (proto < 0 || proto > 0x3fff || proto == PPP_COMP || proto == PPP_COMPFRAG)
		return orig_len;
	if (maxolen > orig_len)
		maxolen = orig_len;
	uint8_t hdr[PPP_HDRLEN];
	m_copydata(mp, 0, PPP_HDRLEN, hdr);

	// Room for what could still be worth sending, the sync tail included;
	// past that, or without memory, output only keeps the history in step.
	const uint32_t room = (uint32_t)(maxolen > 6 ? maxolen - 6 : 0) + 4;
	const bool keep = grow(st, room > DISCARD ? room : DISCARD);
	uint8_t discard[64];
	uint32_t produced = 0;
	bool overflow = !keep;
	const int seq = st->seqno++;
	// Overflow is sticky: from then on output lands in scratch space and is no longer counted,
	// while deflate keeps consuming input.
	auto out_space = [&]() {
		if (!overflow && produced < room)
			zglue_output(st->strm, st->buf + produced, room - produced);
		else {
			overflow = true;
			zglue_output(st->strm, keep ? st->buf : discard, keep ? (uint32_t)DISCARD : (uint32_t)sizeof(discard));
		}
	};

	auto run = [&](const uint8_t *p, uint32_t n, int flush) {
		zglue_input(st->strm, p, n);
		for (;;) {
			out_space();
			const uint32_t space = zglue_avail_out(st->strm);
			const int r = zglue_deflate(st->strm, flush);
			const uint32_t wrote = space - zglue_avail_out(st->strm);
			if (!overflow)
				produced += wrote;
			if (r != ZGLUE_OK && r != ZGLUE_BUF_ERROR) {
				const char *msg = zglue_msg(st->strm);
				printf("z_compress: deflate returned %d (%s)\n", r, msg ? msg : "");
				return;
			}
			// Finished only when the input is used up and output space is left; a full buffer may
			// mean that more output is pending. Output that exactly fills room therefore takes
			// another turn and counts as overflow.
			if (zglue_avail_in(st->strm) == 0 && zglue_avail_out(st->strm) != 0)
				return;
		}
	};
	// The protocol's low byte alone when it is below 0x100; the packet
	// flush once every byte is in.
	int skip = proto < 0x100 ? 3 : 2;
	for (struct mbuf *m = mp; m != nullptr; m = m->m_next) {
		int l = m->m_len - skip;
		const uint8_t *p = mtod(m, const uint8_t *) + skip;
		// A header can span mbufs: with 3 bytes to skip and a first mbuf of 2, l is -1, nothing is
		// fed and 1 byte remains to skip.
		skip = skip > m->m_len ? skip - m->m_len : 0;
		if (l > 0)
			run(p, (uint32_t)l, 0);
	}
	// The flush pushes out everything held back, so the receiver can decode this packet without
	// waiting for the next.
	run(nullptr, 0, 2);

	st->stats.unc_bytes += (uint32_t)orig_len;
	st->stats.unc_packets++;
	if (!overflow && produced >= 4) {
		produced -= 4;	// the sync tail
		// Six bytes are added for header and sequence number. For a maxolen of 1500, room is 1498,
		// so at most 1497 bytes were counted, 1493 without the tail, and olen is at most 1499.
		const int olen = (int)produced + 6;
		if (olen < orig_len) {
			// Header and sequence number go in front of the stream bytes.
			uint8_t *frame = (uint8_t *)malloc((size_t)olen, M_DEVBUF, M_NOWAIT);
			if (frame != nullptr) {
				frame[0] = hdr[0];
				frame[1] = hdr[1];
				frame[2] = 0;
				frame[3] = PPP_COMP;
				frame[4] = (uint8_t)(seq >> 8);
				frame[5] = (uint8_t)seq;
				memcpy(frame + 6, st->buf, produced);
				*mret = chain_of(frame, olen, st->hdrlen);
				free(frame, M_DEVBUF);
			}
			// Without memory for the frame or chain the packet is treated as incompressible, which
			// keeps both ends in step.
			if (*mret != nullptr) {
				st->stats.comp_bytes += (uint32_t)olen;
				st->stats.comp_packets++;
				return olen;
			}
		}
	}
	st->stats.inc_bytes += (uint32_t)orig_len;
	st->stats.inc_packets++;
	return orig_len;
}

void
z_comp_stats(void *arg, struct compstat *stats)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	*stats = st->stats;
	uint32_t in = st->stats.unc_bytes;
	uint32_t out = st->stats.comp_bytes + st->stats.inc_bytes;
	if (in > 0x7ffffffu)
		out >>= 8;
	else
		in <<= 8;
	// The ratio is in units of 1/256: 3000 bytes in and 1000 out give 768, three times 256. The
	// test avoids dividing by zero before anything was sent.
	stats->ratio = out != 0 ? in / out : in;
}

// Yields the decoded packet in *mop with DECOMP_OK. DECOMP_FATALERROR is kept for a broken stream
// or oversized output; a short packet, a wrong sequence number or lack of memory gives
// DECOMP_ERROR.
int
z_decompress(void *arg, struct mbuf *mi, struct mbuf **mop)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	uint8_t hdr[6];

	*mop = nullptr;
	const int ilen = m_length(mi);
	if (ilen < 6)
		return DECOMP_ERROR;
	m_copydata(mi, 0, 6, hdr);
	const int seq = hdr[4] << 8 | hdr[5];
	// A gap means the history no longer matches the sender's, so nothing is decoded. Masking
	// handles the wrap: after 65536 packets the expected number is 0 again.
	if (seq != (st->seqno & 0xffff)) {
		if (st->debug)
			printf("z_decompress%d: bad seq # %d, expected %d\n", st->unit, seq,
			    st->seqno & 0xffff);
		return DECOMP_ERROR;
	}
	st->seqno++;

	// The decoded packet, bounded: no PPP packet is longer than 64 KiB.
	const uint32_t limit = 65536 + 4;
	if (!grow(st, 4096))
		return DECOMP_ERROR;
	st->buf[0] = hdr[0];
	st->buf[1] = hdr[1];
	st->buf[2] = 0;
	// Decoding starts at the protocol's low byte, with the high byte preset to zero.
	uint32_t produced = 3;
	bool first = true;

	auto run = [&](const uint8_t *p, uint32_t n, int flush) -> int {
		zglue_input(st->strm, p, n);
		for (;;) {
			if (produced == st->bufsize) {
				// Doubling from 4096 reaches 65536, which is still below the limit, so the buffer
				// can become 131072 before this test stops the packet.
				if (st->bufsize >= limit)
					return -3;
				if (!grow_keep(st, produced))
					return -1;
			}
			// The first decoded byte alone: it tells a one-byte protocol
			// (odd) from the high byte of a two-byte one.
			const uint32_t space = first ? 1 : st->bufsize - produced;
			zglue_output(st->strm, st->buf + produced, space);
			const int r = zglue_inflate(st->strm, flush);
			const uint32_t wrote = space - zglue_avail_out(st->strm);
			if (r != ZGLUE_OK && r != ZGLUE_BUF_ERROR) {
				const char *msg = zglue_msg(st->strm);
				printf("z_decompress%d: inflate returned %d (%s)\n", st->unit, r,
				    msg ? msg : "");
				return -2;
			}
			if (first && wrote == 1) {
				first = false;
				// An even byte is the high half: it moves to buf[2], and as produced is not
				// advanced, the next byte overwrites it in buf[3]. Decoded 02 0b thus becomes
				// protocol 0x020b, while a lone 21 becomes 0x0021.
				if ((st->buf[produced] & 1) == 0) {
					st->buf[2] = st->buf[produced];
					continue;
				}
			}
			produced += wrote;
			if (zglue_avail_in(st->strm) == 0 && zglue_avail_out(st->strm) != 0)
				return 0;
			// The output was full last time, but with no input left and no progress possible
			// nothing more is pending.
			if (r == ZGLUE_BUF_ERROR && zglue_avail_in(st->strm) == 0)
				return 0;
		}
	};

	int rc = 0;
	int skip = 6;
	for (struct mbuf *m = mi; m != nullptr && rc == 0; m = m->m_next) {
		int l = m->m_len - skip;
		const uint8_t *p = mtod(m, const uint8_t *) + skip;
		skip = skip > m->m_len ? skip - m->m_len : 0;
		if (l > 0)
			rc = run(p, (uint32_t)l, 0);
	}
	// The sender cut these four bytes off; without them the stream would stop inside the empty
	// block and the next packet would be misread.
	if (rc == 0)
		rc = run(sync_tail, sizeof(sync_tail), 2);
	if (rc == -2 || rc == -3)
		return DECOMP_FATALERROR;
	// If first is still set, not even a protocol byte was decoded.
	if (rc != 0 || first)
		return DECOMP_ERROR;
	// An oversized packet is only reported; it is still delivered.
	if ((int)produced > st->mru + PPP_HDRLEN)
		printf("ppp_deflate%d: exceeded mru (%d > %d)\n", st->unit, (int)produced,
		    st->mru + PPP_HDRLEN);
	struct mbuf *mo = chain_of(st->buf, (int)produced, st->hdrlen);
	if (mo == nullptr)
		return DECOMP_ERROR;
	st->stats.unc_bytes += produced;
	st->stats.unc_packets++;
	st->stats.comp_bytes += (uint32_t)ilen;
	st->stats.comp_packets++;
	*mop = mo;
	return DECOMP_OK;
}

// Takes a packet that arrived uncompressed and adds it to the inflate history, with the same bytes
// skipped as in z_compress, since the sender's deflate saw it too.
void
z_incomp(void *arg, struct mbuf *mi)
{
	struct ppp_zstate *st = (struct ppp_zstate *)arg;
	const int len = m_length(mi);
	const int proto = pkt_proto(mi, len);

	if (proto < 0 || proto > 0x3fff || proto == PPP_COMP || proto == PPP_COMPFRAG)
		return;
	st->seqno++;
	int skip = proto < 0x100 ? 3 : 2;
	for (struct mbuf *m = mi; m != nullptr; m = m->m_next) {
		int l = m->m_len - skip;
		const uint8_t *p = mtod(m, const uint8_t *) + skip;
		skip = skip > m->m_len ? skip - m->m_len : 0;
		if (l <= 0)
			continue;
		const int r = zglue_inflate_incomp(st->strm, p, (uint32_t)l, st->w_size);
		if (r != ZGLUE_OK) {
			printf("z_incomp%d: inflateIncomp returned %d (%s)\n", st->unit, r,
			    zglue_msg(st->strm) ? zglue_msg(st->strm) : "");
			return;
		}
	}
	st->stats.inc_bytes += (uint32_t)len;
	st->stats.inc_packets++;
	st->stats.unc_bytes += (uint32_t)len;
	st->stats.unc_packets++;
}

} // namespace

// The two records differ only in option number. Freeing, resetting and statistics serve both
// directions, because both use ppp_zstate.
struct compressor ppp_deflate[2] = {
    {CCP_DEFLATE, z_comp_alloc, z_free, z_comp_init, z_reset, z_compress, z_comp_stats,
	z_decomp_alloc, z_free, z_decomp_init, z_reset, z_decompress, z_incomp, z_comp_stats,
	{nullptr, nullptr}, 0},
    {CCP_DEFLATE_DRAFT, z_comp_alloc, z_free, z_comp_init, z_reset, z_compress, z_comp_stats,
	z_decomp_alloc, z_free, z_decomp_init, z_reset, z_decompress, z_incomp, z_comp_stats,
	{nullptr, nullptr}, 0},
};

// Command 0 registers both records and 1 withdraws them; 2 succeeds without doing anything.
int
ppp_deflate_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		return ppp_register_compressor(ppp_deflate, 2);
	case 1:
		return ppp_unregister_compressor(ppp_deflate, 2);
	case 2:
		return 0;
	default:
		return ENOTTY;
	}
}

// Built in: the module system starts it, registering both records.
MODULE(MODULE_CLASS_MISC, ppp_deflate, nullptr);
