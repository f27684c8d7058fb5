// The LZW packet compressor of PPP (CCP option 21): a dictionary of
// variable-width codes that lives for the whole link, one packet after
// another, with a sequence number on each compressed packet and a CLEAR
// when the ratio falls.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "net/ppp-comp.h"
#include "lib/libkern/libkern.h"

namespace {

enum : uint32_t {
	QOR_VERSION = 1,
	QOR_INIT_BITS = 9,
	QOR_MAX_BITS = 15,
	CLEAR = 256,
	FIRST = 257,
	LAST = 255,
	// No live entry stores this: installs stop at max_ent 0x7fff, so the largest stored value is
	// 0x7ffe, and 0x7fff passes the codem1 >= max_ent test for a free slot at any width.
	BADCODEM1 = 0x7fff,
	RATIO_SCALE = 256,
	RATIO_MAX = 0x7fffff,
	CHECK_GAP = 10000,
	QOR_OVHD = 2,
};

inline uint32_t MAXCODE(uint32_t b) { return (1u << b) - 1; }

// One array serves two tables. As a hash slot an element holds fcode and, in codem1, the code
// minus one; as element number N it holds in cptr the hash slot where code N lives. The two uses
// of one element are unrelated.
struct qor_dict {
	uint32_t fcode;		// prefix in the low 16 bits, suffix in bits 16-23
	uint16_t codem1;
	uint16_t cptr;
};

struct qor_db {
	int	totlen;
	uint32_t hsize;
	uint8_t	hshift;
	uint8_t	n_bits;
	uint8_t	maxbits;
	uint8_t	debug;
	uint8_t	unit;
	uint16_t seqno;
	uint32_t hdrlen;
	uint32_t mru;
	uint32_t maxmaxcode;
	uint32_t max_ent;
	uint32_t in_count;
	uint32_t bytes_out;
	uint32_t ratio;
	uint32_t checkpoint;
	uint32_t clear_count;
	uint32_t incomp_count;
	uint32_t incomp_bytes;
	uint32_t uncomp_count;
	uint32_t uncomp_bytes;
	uint32_t comp_count;
	uint32_t comp_bytes;
	uint16_t *lens;
	struct qor_dict dict[1];
};

inline uint32_t key(uint32_t prefix, uint32_t suffix) { return suffix << 16 | prefix; }
inline uint32_t hash(uint32_t prefix, uint32_t suffix, uint32_t shift) { return suffix << shift ^ prefix; }
inline uint32_t prefix_of(const struct qor_dict *d) { return d->fcode & 0xffff; }
inline uint32_t suffix_of(const struct qor_dict *d) { return (d->fcode >> 16) & 0xff; }

void
qor_clear(struct qor_db *db)
{
	// The table isn't wiped: max_ent falls to 256, and as learned entries store 256 or more in
	// codem1, all of them read as free at once.
	db->clear_count++;
	db->max_ent = FIRST - 1;
	db->n_bits = QOR_INIT_BITS;
	db->ratio = 0;
	db->bytes_out = 0;
	db->in_count = 0;
	db->checkpoint = CHECK_GAP;
}

// True when the dictionary was cleared.
bool
qor_check(struct qor_db *db)
{
	// The sender and qor_incomp both run this on matching counts, which lets the receiver clear at
	// the same packet even when no CLEAR code can reach it.
	if (db->in_count < db->checkpoint)
		return false;
	// Shrinking both counts by a quarter roughly keeps their ratio and leaves room for the
	// multiplication below: 0x7fffff * 256 still fits in 32 bits.
	if (db->in_count >= RATIO_MAX || db->bytes_out >= RATIO_MAX) {
		db->in_count -= db->in_count / 4;
		db->bytes_out -= db->bytes_out / 4;
	}
	db->checkpoint = db->in_count + CHECK_GAP;
	// A dictionary still growing is not judged. Once full, 20000 bytes in and 12000 out give 20000
	// * 256 / 12000 = 426; if the next check falls below 426, or below 256 where data grows, it is
	// cleared.
	if (db->max_ent >= db->maxmaxcode) {
		uint32_t new_ratio = db->in_count * RATIO_SCALE;
		if (db->bytes_out != 0)
			new_ratio /= db->bytes_out;
		if (new_ratio < db->ratio || new_ratio < RATIO_SCALE) {
			qor_clear(db);
			return true;
		}
		db->ratio = new_ratio;
	}
	return false;
}

void
qor_comp_stats(void *state, struct compstat *stats)
{
	struct qor_db *db = (struct qor_db *)state;
	stats->unc_bytes = db->uncomp_bytes;
	stats->unc_packets = db->uncomp_count;
	stats->comp_bytes = db->comp_bytes;
	stats->comp_packets = db->comp_count;
	stats->inc_bytes = db->incomp_bytes;
	stats->inc_packets = db->incomp_count;
	uint32_t in = db->in_count, out = db->bytes_out;
	if (in <= 0x7fffff)
		in <<= 8;
	else
		out >>= 8;
	stats->ratio = out != 0 ? in / out : in;
}

void
qor_reset(void *state)
{
	struct qor_db *db = (struct qor_db *)state;
	db->seqno = 0;
	qor_clear(db);
	db->clear_count = 0;
}

// The width an option names, or 0.
uint32_t
option_bits(const uint8_t *options, int opt_len)
{
	// Third byte: version in the top three bits, width in the low five. 0x2f gives version 1 and
	// 15 bits; widths outside 9 to 15 give 0.
	if (opt_len < 3 || options[0] != CCP_QORCOMP || options[1] != 3 ||
	    (options[2] >> 5) != QOR_VERSION)
		return 0;
	const uint32_t bits = options[2] & 0x1f;
	return bits >= QOR_INIT_BITS && bits <= QOR_MAX_BITS ? bits : 0;
}

void *
qor_alloc(const uint8_t *options, int opt_len, bool decomp)
{
	const uint32_t bits = option_bits(options, opt_len);
	if (bits == 0)
		return nullptr;
	uint32_t hsize, hshift;
	// Each size exceeds the code count, since codes index the array too, and each shift keeps the
	// hash inside it without a modulo: at 15 bits 255 << 7 is 32640, and XOR with a 15-bit prefix
	// stays below 32768, under 35023.
	switch (bits) {
	case 9:
	case 10:
	case 11:
	case 12:
		hsize = 5003;
		hshift = 4;
		break;
	case 13:
		hsize = 9001;
		hshift = 5;
		break;
	case 14:
		hsize = 18013;
		hshift = 6;
		break;
	default:
		hsize = 35023;
		hshift = 7;
		break;
	}
	const size_t newlen = sizeof(struct qor_db) + (hsize - 1) * sizeof(struct qor_dict);
	struct qor_db *db = (struct qor_db *)malloc(newlen, M_DEVBUF, M_NOWAIT | M_ZERO);
	if (db == nullptr)
		return nullptr;
	if (decomp) {
		db->lens = (uint16_t *)malloc((MAXCODE(bits) + 1) * sizeof(uint16_t), M_DEVBUF,
		    M_NOWAIT | M_ZERO);
		if (db->lens == nullptr) {
			free(db, M_DEVBUF);
			return nullptr;
		}
	}
	db->totlen = (int)newlen;
	db->hsize = hsize;
	db->hshift = (uint8_t)hshift;
	db->maxmaxcode = MAXCODE(bits);
	db->maxbits = (uint8_t)bits;
	return db;
}

void *qor_comp_alloc(const uint8_t *o, int l) { return qor_alloc(o, l, false); }
void *qor_decomp_alloc(const uint8_t *o, int l) { return qor_alloc(o, l, true); }

void
qor_free(void *state)
{
	struct qor_db *db = (struct qor_db *)state;
	if (db->lens != nullptr)
		free(db->lens, M_DEVBUF);
	free(db, M_DEVBUF);
}

int
qor_init(struct qor_db *db, const uint8_t *options, int opt_len, int unit, int hdrlen, int mru,
    int debug, bool decomp)
{
	// The tables were sized from the width given at allocation, so an option naming another width
	// is refused with 0.
	if (option_bits(options, opt_len) != db->maxbits || (decomp && db->lens == nullptr))
		return 0;
	if (decomp) {
		for (uint32_t i = 0; i <= LAST; i++)
			db->lens[i] = 1;
	}
	for (uint32_t i = db->hsize; i-- > 0;) {
		db->dict[i].codem1 = BADCODEM1;
		db->dict[i].cptr = 0;
	}
	db->unit = (uint8_t)unit;
	db->hdrlen = (uint32_t)hdrlen;
	db->mru = (uint32_t)mru;
	if (debug)
		db->debug = 1;
	qor_reset(db);
	return 1;
}

int
qor_comp_init(void *s, const uint8_t *o, int l, int unit, int hdrlen, int debug)
{
	return qor_init((struct qor_db *)s, o, l, unit, hdrlen, 0, debug, false);
}

int
qor_decomp_init(void *s, const uint8_t *o, int l, int unit, int hdrlen, int mru, int debug)
{
	return qor_init((struct qor_db *)s, o, l, unit, hdrlen, mru, debug, true);
}

// Finds (ent, c); the entry found or the free one the probe ended at.
inline bool
lookup(struct qor_db *db, uint32_t ent, uint32_t c, uint32_t max_ent, uint32_t *hvalp)
{
	const uint32_t fcode = key(ent, c);
	uint32_t hval = hash(ent, c, db->hshift);
	struct qor_dict *dictp = &db->dict[hval];
	// A codem1 at or above max_ent marks a free slot, which also means the pair is absent; the
	// caller may install it right there.
	if (dictp->codem1 >= max_ent) {
		*hvalp = hval;
		return false;
	}
	if (dictp->fcode == fcode) {
		*hvalp = hval;
		return true;
	}
	// The first hash is also the probe step, with 1 in place of 0, which would not move. The table
	// sizes are prime, so the steps reach every slot, and there are more slots than codes, so a
	// free one ends the search.
	const uint32_t disp = hval == 0 ? 1 : hval;
	do {
		hval += disp;
		if (hval >= db->hsize)
			hval -= db->hsize;
		dictp = &db->dict[hval];
		if (dictp->codem1 >= max_ent) {
			*hvalp = hval;
			return false;
		}
	} while (dictp->fcode != fcode);
	*hvalp = hval;
	return true;
}

// Gives the next code to (ent, c) at hval, taking it from whoever had it.
inline void
install(struct qor_db *db, uint32_t hval, uint32_t ent, uint32_t c, uint32_t *max_ent)
{
	// The new code is max_ent + 1. With max_ent 256 and hval 900, dict[257].cptr becomes 900 and
	// dict[900].codem1 becomes 256, live once max_ent is 257.
	struct qor_dict *dictp2 = &db->dict[*max_ent + 1];
	// A slot that held this code before a clear would come alive again as max_ent rises, giving
	// one code two strings, so it's voided first, while cptr still points at it.
	if (db->dict[dictp2->cptr].codem1 == *max_ent)
		db->dict[dictp2->cptr].codem1 = BADCODEM1;
	dictp2->cptr = (uint16_t)hval;
	db->dict[hval].codem1 = (uint16_t)*max_ent;
	db->dict[hval].fcode = key(ent, c);
	db->max_ent = ++*max_ent;
}

// The compressed packet being written: mbufs chained as they fill; with
// none to be had the bytes are only counted.
struct writer {
	struct mbuf *top, *m;
	uint8_t	*wptr, *cp_end;
	uint32_t olen;
	int	maxolen;
	void
	put(uint8_t v)
	{
		++olen;
		if (wptr == nullptr)
			return;
		*wptr++ = v;
		if (wptr < cp_end)
			return;
		m->m_len = (int)(wptr - mtod(m, uint8_t *));
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		m->m_next = n;
		m = n;
		if (m == nullptr) {
			wptr = nullptr;
			return;
		}
		m->m_len = 0;
		if (maxolen - (int)olen > (int)MLEN)
			m_clget(m, M_DONTWAIT);
		wptr = mtod(m, uint8_t *);
		cp_end = wptr + M_TRAILINGSPACE(m);
	}
};

int
qor_compress(void *state, struct mbuf **mret, struct mbuf *mp, int slen, int maxolen)
{
	struct qor_db *db = (struct qor_db *)state;
	uint32_t max_ent = db->max_ent, n_bits = db->n_bits;
	uint32_t bitno = 32, accm = 0;

	*mret = nullptr;
	if (mp->m_len < PPP_HDRLEN)
		return slen;
	uint8_t *rptr = mtod(mp, uint8_t *);
	uint32_t ent = (uint32_t)(rptr[2] << 8 | rptr[3]);
	// These protocols fit one byte, so the protocol itself serves as the first character. Anything
	// else leaves sequence number and dictionary alone; qor_incomp applies the same test, which
	// keeps the ends in step.
	if (ent < 0x21 || ent > 0xf9)
		return slen;
	if (maxolen > slen)
		maxolen = slen;

	struct writer w = {nullptr, nullptr, nullptr, nullptr, 0, maxolen};
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr) {
		m->m_len = 0;
		if (maxolen + (int)db->hdrlen > (int)MHLEN)
			m_clget(m, M_DONTWAIT);
		m->m_data = (char *)m->m_data + db->hdrlen;
		w.top = w.m = m;
		w.wptr = mtod(m, uint8_t *);
		w.cp_end = w.wptr + M_TRAILINGSPACE(m);
		*w.wptr++ = rptr[0];
		*w.wptr++ = rptr[1];
		*w.wptr++ = 0;
		*w.wptr++ = PPP_COMP;
		*w.wptr++ = (uint8_t)(db->seqno >> 8);
		*w.wptr++ = (uint8_t)db->seqno;
	}
	// Advances even if the result is thrown away, because the peer's qor_incomp advances too.
	++db->seqno;

	auto output = [&](uint32_t code) {
		// Pending bits sit at the top of accm and bitno counts the free ones below. The 9-bit code
		// 33 takes bitno from 32 to 23 and accm to 0x10800000; byte 0x10 goes out, leaving bitno
		// 31 and one bit pending.
		bitno -= n_bits;
		accm |= code << bitno;
		do {
			w.put((uint8_t)(accm >> 24));
			accm <<= 8;
			bitno += 8;
		} while (bitno <= 24);
	};

	rptr += PPP_HDRLEN;
	int left = mp->m_len - PPP_HDRLEN;
	uint32_t ilen = (uint32_t)left + 1;
	for (;;) {
		if (left <= 0) {
			mp = mp->m_next;
			if (mp == nullptr)
				break;
			rptr = mtod(mp, uint8_t *);
			left = mp->m_len;
			if (left == 0)
				continue;
			ilen += (uint32_t)left;
		}
		left--;
		const uint32_t c = *rptr++;
		uint32_t hval;
		if (lookup(db, ent, c, max_ent, &hval)) {
			ent = db->dict[hval].codem1 + 1u;
			continue;
		}
		output(ent);
		if (max_ent < db->maxmaxcode) {
			// Code 512 is about to be made when max_ent is 511, so the next code goes out in 10
			// bits; the one just sent used 9.
			if (max_ent >= MAXCODE(n_bits))
				db->n_bits = (uint8_t)++n_bits;
			install(db, hval, ent, c, &max_ent);
		}
		ent = c;
	}
	output(ent);
	db->bytes_out += w.olen;
	db->in_count += ilen;
	if (bitno < 32)
		++db->bytes_out;
	// CLEAR goes out at the old width, still in n_bits here, as the peer hasn't cleared yet.
	if (qor_check(db))
		output(CLEAR);
	// Fills the last byte with one bits: with one bit pending, bitno is 31 and 0xff << 23 sets the
	// seven below it.
	if (bitno != 32)
		w.put((uint8_t)((accm | (0xffu << (bitno - 8))) >> 24));
	if (w.m != nullptr && w.wptr != nullptr) {
		w.m->m_len = (int)(w.wptr - mtod(w.m, uint8_t *));
		w.m->m_next = nullptr;
	}
	// The receiver adds its last entry on the final code and may widen then, so the sender widens
	// too. After a clear the local max_ent is still at its limit, so the fresh 9-bit width stands.
	if (max_ent >= MAXCODE(n_bits) && max_ent < db->maxmaxcode)
		db->n_bits++;

	db->uncomp_bytes += ilen;
	++db->uncomp_count;
	const int total = (int)w.olen + PPP_HDRLEN + QOR_OVHD;
	// Codes that could not all be stored go as an uncompressed packet (its
	// sequence number and dictionary work are mirrored by the receiver's
	// incomp) rather than as a cut-short compressed one.
	const bool stored = w.top != nullptr && w.wptr != nullptr;
	if (total > maxolen || !stored) {
		if (w.top != nullptr)
			m_freem(w.top);
		++db->incomp_count;
		db->incomp_bytes += ilen;
	} else {
		++db->comp_count;
		db->comp_bytes += w.olen + QOR_OVHD;
		w.top->m_pkthdr.len = m_length(w.top);
		*mret = w.top;
	}
	return total;
}

void
qor_incomp(void *state, struct mbuf *dmsg)
{
	struct qor_db *db = (struct qor_db *)state;
	uint32_t max_ent = db->max_ent, n_bits = db->n_bits;
	// Starting at 7 rounds up in the division by 8: three 9-bit codes give 34 / 8 = 4 bytes, what
	// the sender counted.
	uint32_t bitno = 7;

	if (dmsg->m_len < PPP_HDRLEN)
		return;
	uint8_t *rptr = mtod(dmsg, uint8_t *);
	uint32_t ent = (uint32_t)(rptr[2] << 8 | rptr[3]);
	if (ent < 0x21 || ent > 0xf9)
		return;
	db->seqno++;
	uint32_t ilen = 1;
	rptr += PPP_HDRLEN;
	int left = dmsg->m_len - PPP_HDRLEN;
	for (;;) {
		if (left <= 0) {
			dmsg = dmsg->m_next;
			if (dmsg == nullptr)
				break;
			rptr = mtod(dmsg, uint8_t *);
			left = dmsg->m_len;
			continue;
		}
		ilen += (uint32_t)left;
		do {
			const uint32_t c = *rptr++;
			uint32_t hval;
			if (lookup(db, ent, c, max_ent, &hval)) {
				ent = db->dict[hval].codem1 + 1u;
				// In a do-while, continue jumps to the condition, so left still counts down.
				continue;
			}
			bitno += n_bits;
			if (max_ent < db->maxmaxcode) {
				if (max_ent >= MAXCODE(n_bits))
					db->n_bits = (uint8_t)++n_bits;
				install(db, hval, ent, c, &max_ent);
				// install has raised max_ent, so it now names the new code, whose string is ent's
				// plus one character.
				if (db->lens != nullptr)
					db->lens[max_ent] = (uint16_t)(db->lens[ent] + 1);
			}
			ent = c;
		} while (--left != 0);
	}
	bitno += n_bits;
	db->bytes_out += bitno / 8;
	db->in_count += ilen;
	(void)qor_check(db);
	++db->incomp_count;
	db->incomp_bytes += ilen;
	++db->uncomp_count;
	db->uncomp_bytes += ilen;
	if (max_ent >= MAXCODE(n_bits) && max_ent < db->maxmaxcode)
		db->n_bits++;
}

int
qor_decompress(void *state, struct mbuf *cmp, struct mbuf **dmpp)
{
	struct qor_db *db = (struct qor_db *)state;
	uint32_t max_ent = db->max_ent, n_bits = db->n_bits;
	// A whole code is in accm once bitno is at or below tgtbitno. At 9 bits the target is 23: one
	// byte leaves bitno at 24, the second brings it to 16 and yields accm >> 23.
	uint32_t tgtbitno = 32 - n_bits, bitno = 32, accm = 0;

	*dmpp = nullptr;
	if (cmp->m_len < PPP_HDRLEN)
		return DECOMP_ERROR;
	const uint8_t *rptr = mtod(cmp, const uint8_t *);
	const uint8_t adrs = rptr[0], ctrl = rptr[1];
	rptr += PPP_HDRLEN;
	int len = cmp->m_len - PPP_HDRLEN;
	uint32_t seq = 0;
	for (int i = 0; i < 2; ++i) {
		while (len <= 0) {
			cmp = cmp->m_next;
			if (cmp == nullptr)
				return DECOMP_ERROR;
			rptr = mtod(cmp, const uint8_t *);
			len = cmp->m_len;
		}
		seq = (seq << 8) + *rptr++;
		--len;
	}
	if (seq != db->seqno) {
		if (db->debug)
			printf("qor_decomp%d: bad sequence # %d, expected %d\n", db->unit, (int)seq,
			    db->seqno);
		return DECOMP_ERROR;
	}
	++db->seqno;

	struct mbuf *dmp = m_gethdr(M_DONTWAIT, MT_DATA);
	if (dmp == nullptr)
		return DECOMP_ERROR;
	struct mbuf *mret = dmp;
	dmp->m_len = 0;
	m_clget(dmp, M_DONTWAIT);
	if ((dmp->m_flags & M_EXT) == 0) {
		m_freem(dmp);
		return DECOMP_ERROR;
	}
	dmp->m_data = (char *)dmp->m_data + db->hdrlen;
	uint8_t *wptr = mtod(dmp, uint8_t *);
	// Three header bytes are written here; the protocol's low byte comes out of the first code,
	// hence the + 1.
	int space = (int)M_TRAILINGSPACE(dmp) - PPP_HDRLEN + 1;
	wptr[0] = adrs;
	wptr[1] = ctrl;
	wptr[2] = 0;
	wptr += PPP_HDRLEN - 1;

	uint32_t ilen = (uint32_t)len, explen = 0, oldcode = CLEAR;
	for (;;) {
		if (len == 0) {
			cmp = cmp->m_next;
			if (cmp == nullptr)
				break;
			rptr = mtod(cmp, const uint8_t *);
			len = cmp->m_len;
			ilen += (uint32_t)len;
			continue;
		}
		bitno -= 8;
		accm |= (uint32_t)*rptr++ << bitno;
		--len;
		if (tgtbitno < bitno)
			continue;
		const uint32_t incode = accm >> tgtbitno;
		accm <<= n_bits;
		bitno += n_bits;

		if (incode == CLEAR) {
			// Only at the end of a packet (empty mbufs may follow).
			if (len > 0 || cmp->m_next != nullptr) {
				while ((cmp = cmp->m_next) != nullptr)
					len += cmp->m_len;
				if (len > 0) {
					m_freem(mret);
					if (db->debug)
						printf("qor_decomp%d: bad CLEAR\n", db->unit);
					return DECOMP_FATALERROR;
				}
			}
			qor_clear(db);
			// The sender zeroed its counts after adding this packet, so nothing of it is added
			// below.
			explen = ilen = 0;
			break;
		}
		if (incode > max_ent + 2 || incode > db->maxmaxcode ||
		    (incode > max_ent && oldcode == CLEAR)) {
			m_freem(mret);
			if (db->debug) {
				printf("qor_decomp%d: bad code 0x%x oldcode=0x%x ", db->unit, incode,
				    oldcode);
				printf("max_ent=0x%x explen=%d seqno=%d\n", max_ent, explen, db->seqno);
			}
			return DECOMP_FATALERROR;
		}
		uint32_t finchar;
		int extra;
		// The code may be the entry this step is about to add: oldcode's string plus its own first
		// character. For 0x21 a a a the codes are 33, 97, 258; when 258 arrives max_ent is 257, so
		// 97 is expanded and its first character repeated.
		if (incode > max_ent) {
			finchar = oldcode;
			extra = 1;
		} else {
			finchar = incode;
			extra = 0;
		}
		const int codelen = db->lens[finchar];
		explen += (uint32_t)(codelen + extra);
		if (explen > db->mru + 1) {
			m_freem(mret);
			if (db->debug)
				printf("qor_decomp%d: ran out of mru\n", db->unit);
			return DECOMP_FATALERROR;
		}
		// A string is written backwards in one piece, so one that doesn't fit starts a new mbuf.
		if ((space -= codelen + extra) < 0) {
			dmp->m_len = (int)(wptr - mtod(dmp, uint8_t *));
			struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(mret);
				return DECOMP_ERROR;
			}
			m->m_len = 0;
			m->m_next = nullptr;
			dmp->m_next = m;
			m_clget(m, M_DONTWAIT);
			space = (int)M_TRAILINGSPACE(m) - (codelen + extra);
			if (space < 0) {
				m_freem(mret);
				return DECOMP_ERROR;
			}
			dmp = m;
			wptr = mtod(dmp, uint8_t *);
		}
		// The string backwards from its end; a chain longer than the
		// length recorded for it (a damaged dictionary) is refused
		// rather than written in front of the buffer.
		uint8_t *p = (wptr += codelen);
		int steps = 0;
		// Goes from code to hash slot through cptr, writes the suffix, and moves to the prefix
		// until a single byte is left; finchar ends as the string's first character, needed for
		// extra and for the new entry.
		while (finchar > LAST) {
			if (++steps >= codelen) {
				m_freem(mret);
				return DECOMP_FATALERROR;
			}
			const struct qor_dict *dictp = &db->dict[db->dict[finchar].cptr];
			*--p = (uint8_t)suffix_of(dictp);
			finchar = prefix_of(dictp);
		}
		*--p = (uint8_t)finchar;
		if (extra)
			*wptr++ = (uint8_t)finchar;

		// The sender paired the previous string with the first character of this one; that
		// character is known only now, so entries are added one code later than at the sender.
		if (oldcode != CLEAR && max_ent < db->maxmaxcode) {
			uint32_t hval = hash(oldcode, finchar, db->hshift);
			struct qor_dict *dictp = &db->dict[hval];
			if (dictp->codem1 < max_ent) {
				const uint32_t disp = hval == 0 ? 1 : hval;
				do {
					hval += disp;
					if (hval >= db->hsize)
						hval -= db->hsize;
					dictp = &db->dict[hval];
				} while (dictp->codem1 < max_ent);
			}
			install(db, hval, oldcode, finchar, &max_ent);
			db->lens[max_ent] = (uint16_t)(db->lens[oldcode] + 1);
			// The sender is one entry ahead: with 511 here it has just made 512 and gone to 10
			// bits, so the width must change at the same code.
			if (max_ent >= MAXCODE(n_bits) && max_ent < db->maxmaxcode) {
				db->n_bits = (uint8_t)++n_bits;
				tgtbitno = 32 - n_bits;
			}
		}
		oldcode = incode;
	}
	dmp->m_len = (int)(wptr - mtod(dmp, uint8_t *));
	mret->m_pkthdr.len = m_length(mret);

	db->bytes_out += ilen;
	db->in_count += explen;
	if (qor_check(db) && db->debug)
		printf("qor_decomp%d: peer should have cleared dictionary\n", db->unit);
	++db->comp_count;
	db->comp_bytes += ilen + QOR_OVHD;
	++db->uncomp_count;
	db->uncomp_bytes += explen;
	*dmpp = mret;
	return DECOMP_OK;
}

} // namespace

struct compressor ppp_qor_compress = {
    CCP_QORCOMP, qor_comp_alloc, qor_free, qor_comp_init, qor_reset, qor_compress,
    qor_comp_stats, qor_decomp_alloc, qor_free, qor_decomp_init, qor_reset, qor_decompress,
    qor_incomp, qor_comp_stats, {nullptr, nullptr}, 0,
};

int
ppp_qorcomp_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		return ppp_register_compressor(&ppp_qor_compress, 1);
	case 1:
		return ppp_unregister_compressor(&ppp_qor_compress, 1);
	case 2:
		return 0;
	default:
		return ENOTTY;
	}
}

// Built in: the module system starts it, registering the record.
MODULE(MODULE_CLASS_MISC, ppp_qorcomp, nullptr);
