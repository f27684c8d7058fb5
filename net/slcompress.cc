// Van Jacobson TCP/IP header compression (RFC 1144). Headers are handled
// as network-order bytes: IPv4 at the front, TCP after its header length.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/slcompress.h"
#include "lib/libkern/libkern.h"

namespace {

enum : uint8_t { TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10,
	TH_URG = 0x20 };

inline uint16_t g16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
inline uint32_t
g32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void
p16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}
inline void
p32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}
inline int ip_hlen(const uint8_t *ip) { return (ip[0] & 0xf) << 2; }
inline int th_off(const uint8_t *th) { return (th[12] >> 4) << 2; }

// A field of 1..255 in one byte, else 0 and two bytes (so a zero, sent
// only for the urgent pointer and the identification, takes three).
inline uint8_t *
encode(uint8_t *cp, uint32_t n)
{
	if (n >= 256 || n == 0) {
		*cp++ = 0;
		cp[0] = (uint8_t)(n >> 8);
		cp[1] = (uint8_t)n;
		cp += 2;
	} else
		*cp++ = (uint8_t)n;
	return cp;
}

void
ring(struct slcompress *comp, int max_state)
{
	struct vj_slot *ts = comp->tstate;
	for (int i = max_state; i > 0; --i) {
		ts[i].cs_id = (uint8_t)i;
		ts[i].cs_next = &ts[i - 1];
	}
	ts[0].cs_next = &ts[max_state];
	ts[0].cs_id = 0;
	comp->last_cs = &ts[0];
	comp->last_recv = 255;
	comp->last_xmit = 255;
	comp->flags = SLF_TOSS;
}

bool
same_conn(const uint8_t *ip, const uint8_t *th, const struct vj_slot *cs)
{
	const uint8_t *oip = cs->cs_u.csu_hdr;
	return memcmp(ip + 12, oip + 12, 8) == 0 && memcmp(th, oip + ip_hlen(oip), 4) == 0;
}

// Reads a decoded field; false past the end of the buffer.
struct reader {
	const uint8_t *cp, *end;
	bool	ok;
	uint32_t
	byte()
	{
		if (cp >= end) {
			ok = false;
			return 0;
		}
		return *cp++;
	}
	uint32_t
	field()
	{
		uint32_t v = byte();
		if (v == 0 && ok) {
			v = byte() << 8;
			v |= byte();
		}
		return v;
	}
};

} // namespace

void
sl_compress_init(struct slcompress *comp)
{
	memset(comp, 0, sizeof(*comp));
	ring(comp, MAX_STATES - 1);
}

int
sl_compress_setup(struct slcompress *comp, int max_state)
{
	if (max_state < -1 || max_state > MAX_STATES - 1)
		return EINVAL;
	if (max_state == -1) {
		max_state = MAX_STATES - 1;
		memset(comp, 0, sizeof(*comp));
	} else {
		memset(comp->tstate, 0, sizeof(comp->tstate));
		memset(comp->rstate, 0, sizeof(comp->rstate));
	}
	ring(comp, max_state);
	return 0;
}

u_int
sl_compress_tcp(struct mbuf *m, struct ip *ipp, struct slcompress *comp, int compress_cid)
{
	uint8_t *ip = (uint8_t *)ipp;
	struct vj_slot *cs = comp->last_cs->cs_next;
	uint8_t new_seq[16];
	uint8_t *cp = new_seq;
	u_int changes = 0;
	uint32_t deltaS, deltaA;

	int hlen = ip_hlen(ip);
	if ((g16(ip + 6) & 0x3fff) != 0 || m->m_len < 40)
		return TYPE_IP;
	uint8_t *th = ip + hlen;
	if ((th[13] & (TH_SYN | TH_FIN | TH_RST | TH_ACK)) != TH_ACK)
		return TYPE_IP;
	comp->sls_packets++;

	if (!same_conn(ip, th, cs)) {
		struct vj_slot *lcs;
		struct vj_slot *lastcs = comp->last_cs;
		do {
			lcs = cs;
			cs = cs->cs_next;
			comp->sls_searches++;
			if (same_conn(ip, th, cs))
				goto found;
		} while (cs != lastcs);
		// The oldest slot takes the new connection.
		comp->sls_misses++;
		comp->last_cs = lcs;
		hlen += th_off(th);
		if (hlen > m->m_len)
			return TYPE_IP;
		goto uncompressed;
found:
		if (cs == lastcs)
			comp->last_cs = lcs;
		else {
			lcs->cs_next = cs->cs_next;
			cs->cs_next = lastcs->cs_next;
			lastcs->cs_next = cs;
		}
	}

	{
		uint8_t *oip = cs->cs_u.csu_hdr;
		uint8_t *oth = oip + hlen;
		const int iphl = hlen;
		hlen += th_off(th);
		if (hlen > m->m_len)
			return TYPE_IP;
		if (memcmp(ip, oip, 2) != 0 || memcmp(ip + 6, oip + 6, 4) != 0 ||
		    th_off(th) != th_off(oth) ||
		    (iphl > 20 && memcmp(ip + 20, oip + 20, (size_t)(iphl - 20)) != 0) ||
		    (th_off(th) > 20 && memcmp(th + 20, oth + 20, (size_t)(th_off(th) - 20)) != 0))
			goto uncompressed;

		if (th[13] & TH_URG) {
			cp = encode(cp, g16(th + 18));
			changes |= NEW_U;
		} else if (g16(th + 18) != g16(oth + 18))
			goto uncompressed;
		deltaS = (uint16_t)(g16(th + 14) - g16(oth + 14));
		if (deltaS != 0) {
			cp = encode(cp, deltaS);
			changes |= NEW_W;
		}
		deltaA = g32(th + 8) - g32(oth + 8);
		if (deltaA != 0) {
			if (deltaA > 0xffff)
				goto uncompressed;
			cp = encode(cp, deltaA);
			changes |= NEW_A;
		}
		deltaS = g32(th + 4) - g32(oth + 4);
		if (deltaS != 0) {
			if (deltaS > 0xffff)
				goto uncompressed;
			cp = encode(cp, deltaS);
			changes |= NEW_S;
		}
		const uint32_t olddata = (uint32_t)(g16(oip + 2) - hlen);
		switch (changes) {
		case 0:
			// Nothing changed but the length of a packet after one
			// without data; anything else is a retransmission or probe.
			if (g16(ip + 2) != g16(oip + 2) && g16(oip + 2) == hlen)
				break;
			goto uncompressed;
		case SPECIAL_I:
		case SPECIAL_D:
			goto uncompressed;
		case NEW_S | NEW_A:
			if (deltaS == deltaA && deltaS == olddata) {
				changes = SPECIAL_I;
				cp = new_seq;
			}
			break;
		case NEW_S:
			if (deltaS == olddata) {
				changes = SPECIAL_D;
				cp = new_seq;
			}
			break;
		default:
			break;
		}
		deltaS = (uint16_t)(g16(ip + 4) - g16(oip + 4));
		if (deltaS != 1) {
			cp = encode(cp, deltaS);
			changes |= NEW_I;
		}
		if (th[13] & TH_PUSH)
			changes |= TCP_PUSH_BIT;
		const uint16_t sum = g16(th + 16);
		memcpy(oip, ip, (size_t)hlen);

		// The compressed header ends where the TCP payload begins.
		const int seqlen = (int)(cp - new_seq);
		uint8_t *out;
		int cut;
		if (compress_cid == 0 || comp->last_xmit != cs->cs_id) {
			comp->last_xmit = cs->cs_id;
			cut = hlen - (seqlen + 4);
			out = ip + cut;
			*out++ = (uint8_t)(changes | NEW_C);
			*out++ = cs->cs_id;
		} else {
			cut = hlen - (seqlen + 3);
			out = ip + cut;
			*out++ = (uint8_t)changes;
		}
		*out++ = (uint8_t)(sum >> 8);
		*out++ = (uint8_t)sum;
		memcpy(out, new_seq, (size_t)seqlen);
		// ip is the start of the first mbuf's data in every caller.
		m->m_data = (char *)m->m_data + cut;
		m->m_len -= cut;
		if (m->m_flags & M_PKTHDR)
			m->m_pkthdr.len -= cut;
		comp->sls_compressed++;
		return TYPE_COMPRESSED_TCP;
	}

uncompressed:
	memcpy(cs->cs_u.csu_hdr, ip, (size_t)hlen);
	ip[9] = cs->cs_id;
	comp->last_xmit = cs->cs_id;
	return TYPE_UNCOMPRESSED_TCP;
}

int
sl_uncompress_tcp_core(const uint8_t *buf, int buflen, int total_len, u_int type,
    struct slcompress *comp, uint8_t **hdrp, u_int *hlenp)
{
	struct vj_slot *cs;
	u_int changes;
	int hlen;
	struct reader r;

	switch (type) {
	case TYPE_UNCOMPRESSED_TCP: {
		// The protocol byte is restored in the caller's packet.
		uint8_t *ip = (uint8_t *)buf;
		if (buflen < 20 || ip[9] >= MAX_STATES)
			goto bad;
		hlen = ip_hlen(ip);
		if (hlen < 20 || hlen + 20 > buflen)
			goto bad;
		hlen += th_off(ip + hlen);
		if (hlen > buflen)
			goto bad;
		cs = &comp->rstate[comp->last_recv = ip[9]];
		comp->flags &= ~SLF_TOSS;
		ip[9] = 6;
		memcpy(cs->cs_u.csu_hdr, ip, (size_t)hlen);
		cs->cs_hlen = (uint16_t)hlen;
		comp->sls_uncompressedin++;
		*hdrp = cs->cs_u.csu_hdr;
		*hlenp = (u_int)hlen;
		return 0;
	}
	case TYPE_COMPRESSED_TCP:
		break;
	default:
		goto bad;
	}

	comp->sls_compressedin++;
	r = {buf, buf + (buflen > 0 ? buflen : 0), true};
	changes = r.byte();
	if (!r.ok)
		goto bad;
	if (changes & NEW_C) {
		const uint32_t id = r.byte();
		if (!r.ok || id >= MAX_STATES)
			goto bad;
		comp->flags &= ~SLF_TOSS;
		comp->last_recv = (uint8_t)id;
	} else if (comp->flags & SLF_TOSS) {
		comp->sls_tossed++;
		return -1;
	}
	cs = &comp->rstate[comp->last_recv];
	// A slot no uncompressed packet ever filled has no header to rebuild.
	if (comp->last_recv >= MAX_STATES || cs->cs_hlen == 0)
		goto bad;
	{
		uint8_t *ip = cs->cs_u.csu_hdr;
		hlen = ip_hlen(ip);
		uint8_t *th = ip + hlen;
		uint32_t sum = r.byte() << 8;
		sum |= r.byte();
		p16(th + 16, sum);
		if (changes & TCP_PUSH_BIT)
			th[13] |= TH_PUSH;
		else
			th[13] &= ~TH_PUSH;
		const uint32_t olddata = (uint32_t)(g16(ip + 2) - cs->cs_hlen);
		switch (changes & SPECIALS_MASK) {
		case SPECIAL_I:
			p32(th + 8, g32(th + 8) + olddata);
			p32(th + 4, g32(th + 4) + olddata);
			break;
		case SPECIAL_D:
			p32(th + 4, g32(th + 4) + olddata);
			break;
		default:
			if (changes & NEW_U) {
				th[13] |= TH_URG;
				p16(th + 18, r.field());
			} else
				th[13] &= ~TH_URG;
			if (changes & NEW_W)
				p16(th + 14, g16(th + 14) + r.field());
			if (changes & NEW_A)
				p32(th + 8, g32(th + 8) + r.field());
			if (changes & NEW_S)
				p32(th + 4, g32(th + 4) + r.field());
			break;
		}
		if (changes & NEW_I)
			p16(ip + 4, g16(ip + 4) + r.field());
		else
			p16(ip + 4, g16(ip + 4) + 1u);
		if (!r.ok)
			goto bad;
		const int vjlen = (int)(r.cp - buf);
		if (buflen - vjlen < 0)
			goto bad;
		p16(ip + 2, (uint32_t)(total_len + cs->cs_hlen - vjlen));
		p16(ip + 10, 0);
		uint32_t s = 0;
		for (int i = 0; i < hlen; i += 2)
			s += g16(ip + i);
		s = (s & 0xffff) + (s >> 16);
		s = (s & 0xffff) + (s >> 16);
		p16(ip + 10, ~s & 0xffff);
		*hdrp = ip;
		*hlenp = cs->cs_hlen;
		return vjlen;
	}
bad:
	comp->flags |= SLF_TOSS;
	comp->sls_errorin++;
	return -1;
}

int
sl_uncompress_tcp(uint8_t **bufp, int len, u_int type, struct slcompress *comp)
{
	uint8_t *hdr;
	u_int hlen;

	if (bufp == nullptr) {
		// A loss notice.
		(void)sl_uncompress_tcp_core(nullptr, 0, 0, TYPE_ERROR, comp, &hdr, &hlen);
		return 0;
	}
	uint8_t *cp = *bufp;
	const int vjlen = sl_uncompress_tcp_core(cp, len, len, type, comp, &hdr, &hlen);
	if (vjlen < 0)
		return 0;
	if (vjlen == 0)
		return len;
	cp += vjlen;
	len -= vjlen;
	if ((uintptr_t)cp & 3) {
		uint8_t *to = (uint8_t *)((uintptr_t)cp & ~(uintptr_t)3);
		if (len > 0)
			memmove(to, cp, (size_t)len);
		cp = to;
	}
	cp -= hlen;
	len += (int)hlen;
	memcpy(cp, hdr, hlen);
	*bufp = cp;
	return len;
}
