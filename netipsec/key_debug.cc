// Console traces of messages, selectors and buffers for the key debug
// level. Key bytes are never printed.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"

// Prints key messages, policies, SAs and mbuf chains to the console without changing them.
// kdebug_sadb walks a message in contiguous memory, bounds each extension by what is left and
// hands it to kdebug_sadb_ext, which picks a typed printer. Chains go through dump_chain instead,
// which prints raw bytes except for the ranges key_holes has marked. kdebug_secpolicy descends
// from a policy to its requests and their SAs, and reuses the extension printers for stored keys
// and lifetimes. Lengths inside messages are treated as claims and checked before the data behind
// them is read.
void
kdebug_sockaddr(const struct sockaddr *sa)
{
	if (sa == nullptr)
		panic("kdebug_sockaddr: NULL pointer was passed");
	printf("sockaddr{ len=%u family=%u", sa->sa_len, sa->sa_family);
	const union sockaddr_union *u = (const union sockaddr_union *)sa;
	const uint8_t *a = nullptr;
	// Stays 0 for other families, so only their length and family are printed and nothing past
	// those two bytes is read.
	int n = 0;
	if (sa->sa_family == AF_INET) {
		printf(" port=%u\n", ntohs(u->sin.sin_port));
		a = (const uint8_t *)&u->sin.sin_addr;
		n = 4;
	} else if (sa->sa_family == AF_INET6) {
		printf(" port=%u\n", ntohs(u->sin6.sin6_port));
		printf("  flowinfo=0x%08x, scope_id=0x%08x\n", u->sin6.sin6_flowinfo,
		    u->sin6.sin6_scope_id);
		a = (const uint8_t *)&u->sin6.sin6_addr;
		n = 16;
	} else
		printf("\n");
	for (int i = 0; i < n; i++)
		printf("%02x", a[i]);
	if (n != 0)
		printf("\n");
	printf("  }\n");
}

namespace {

// Whether kdebug_sockaddr's reads of sa stay within avail bytes.
bool
sockaddr_fits(const struct sockaddr *sa, int avail)
{
	// The length and family bytes must be there before the family can be read.
	if (avail < 2)
		return false;
	if (sa->sa_family == AF_INET)
		return avail >= (int)sizeof(struct sockaddr_in);
	if (sa->sa_family == AF_INET6)
		return avail >= (int)sizeof(struct sockaddr_in6);
	// For other families kdebug_sockaddr reads no more than the two bytes already checked.
	return true;
}

// The fixed part a typed dump reads of each extension type.
int
ext_fixed(u_int type)
{
	switch (type) {
	case SADB_EXT_SA:
		return (int)sizeof(struct sadb_sa);
	case SADB_EXT_LIFETIME_CURRENT:
	case SADB_EXT_LIFETIME_HARD:
	case SADB_EXT_LIFETIME_SOFT:
		return (int)sizeof(struct sadb_lifetime);
	case SADB_EXT_IDENTITY_SRC:
	case SADB_EXT_IDENTITY_DST:
		return (int)sizeof(struct sadb_ident);
	case SADB_X_EXT_POLICY:
		return (int)sizeof(struct sadb_x_policy);
	case SADB_X_EXT_SA2:
		return (int)sizeof(struct sadb_x_sa2);
	default:
		// Two extension headers make 8 bytes, which is the fixed part of the address, key,
		// proposal and supported extensions.
		return (int)sizeof(struct sadb_ext) * 2;
	}
}

void
kdebug_sadb_ident(const struct sadb_ext *ext)
{
	const struct sadb_ident *id = (const struct sadb_ident *)ext;
	printf("sadb_ident_%s{", ext->sadb_ext_type == SADB_EXT_IDENTITY_SRC ? "src" : "dst");
	printf(" type=%d id=%lu", id->sadb_ident_type, (u_long)id->sadb_ident_id);
	// Extension lengths count 64-bit words. A length of 3 is 24 bytes, which leaves 8 after the
	// 16-byte header; padding is printed along with the string.
	const int len = PFKEY_UNUNIT64(id->sadb_ident_len);
	if (len > (int)sizeof(*id)) {
		const uint8_t *p = (const uint8_t *)(id + 1);
		printf(" str=\"");
		// Printed as hex, since the bytes are the sender's and need be neither printable nor
		// terminated.
		for (int i = 0; i < len - (int)sizeof(*id); i++)
			printf("%02x", p[i]);
		printf("\"");
	}
	printf(" }\n");
}

void
kdebug_sadb_prop(const struct sadb_ext *ext)
{
	const struct sadb_prop *prop = (const struct sadb_prop *)ext;
	printf("sadb_prop{ replay=%u\n", prop->sadb_prop_replay);
	// Whole combinations only: the division drops a trailing partial one, so the loop stays within
	// the extension. With 72-byte combinations, 152 bytes give (152 - 8) / 72 = 2.
	const int n = (PFKEY_UNUNIT64(prop->sadb_prop_len) - (int)sizeof(*prop)) /
	    (int)sizeof(struct sadb_comb);
	const struct sadb_comb *c = (const struct sadb_comb *)(prop + 1);
	for (int i = 0; i < n; i++, c++) {
		printf("sadb_comb{ auth=%u encrypt=%u flags=0x%04x reserved=0x%08x\n", c->sadb_comb_auth,
		    c->sadb_comb_encrypt, c->sadb_comb_flags, c->sadb_comb_reserved);
		printf("  auth_minbits=%u auth_maxbits=%u encrypt_minbits=%u encrypt_maxbits=%u\n",
		    c->sadb_comb_auth_minbits, c->sadb_comb_auth_maxbits, c->sadb_comb_encrypt_minbits,
		    c->sadb_comb_encrypt_maxbits);
		printf("  soft_alloc=%u hard_alloc=%u soft_bytes=%lu hard_bytes=%lu\n",
		    c->sadb_comb_soft_allocations, c->sadb_comb_hard_allocations,
		    (u_long)c->sadb_comb_soft_bytes, (u_long)c->sadb_comb_hard_bytes);
		printf("  soft_addtime=%lu hard_addtime=%lu soft_usetime=%lu hard_usetime=%lu\n",
		    (u_long)c->sadb_comb_soft_addtime, (u_long)c->sadb_comb_hard_addtime,
		    (u_long)c->sadb_comb_soft_usetime, (u_long)c->sadb_comb_hard_usetime);
		printf("}\n");
	}
}

void
kdebug_sadb_supported(const struct sadb_ext *ext)
{
	const struct sadb_supported *sup = (const struct sadb_supported *)ext;
	// The same rounding as for proposals: 24 bytes less the 8-byte header hold two 8-byte
	// algorithm entries.
	const int n = (PFKEY_UNUNIT64(sup->sadb_supported_len) - (int)sizeof(*sup)) /
	    (int)sizeof(struct sadb_alg);
	const struct sadb_alg *a = (const struct sadb_alg *)(sup + 1);
	printf("sadb_sup{\n");
	for (int i = 0; i < n; i++, a++)
		printf("  { id=%d ivlen=%d min=%d max=%d }\n", a->sadb_alg_id, a->sadb_alg_ivlen,
		    a->sadb_alg_minbits, a->sadb_alg_maxbits);
	printf("}\n");
}

// One extension the walk of kdebug_sadb has bounded by the message.
void
kdebug_sadb_ext(const struct sadb_ext *ext)
{
	const int extlen = PFKEY_UNUNIT64(ext->sadb_ext_len);
	// Each case below reads its fixed structure without a further check, so a shorter extension is
	// passed over. A new case that reads more than the default needs its own entry in ext_fixed.
	if (extlen < ext_fixed(ext->sadb_ext_type))
		return;
	switch (ext->sadb_ext_type) {
	case SADB_EXT_SA: {
		const struct sadb_sa *sa = (const struct sadb_sa *)ext;
		printf("sadb_sa{ spi=%u replay=%u state=%u\n", ntohl(sa->sadb_sa_spi),
		    sa->sadb_sa_replay, sa->sadb_sa_state);
		printf("  auth=%u encrypt=%u flags=0x%08x }\n", sa->sadb_sa_auth, sa->sadb_sa_encrypt,
		    sa->sadb_sa_flags);
		break;
	}
	case SADB_EXT_LIFETIME_CURRENT:
	case SADB_EXT_LIFETIME_HARD:
	case SADB_EXT_LIFETIME_SOFT:
		kdebug_sadb_lifetime(ext);
		break;
	case SADB_EXT_ADDRESS_SRC:
	case SADB_EXT_ADDRESS_DST:
	case SADB_EXT_ADDRESS_PROXY: {
		const struct sadb_address *a = (const struct sadb_address *)ext;
		// Taken byte by byte, so the output shows memory order on any machine.
		const uint8_t *r = (const uint8_t *)&a->sadb_address_reserved;
		printf("sadb_address{ proto=%u prefixlen=%u reserved=0x%02x%02x }\n",
		    a->sadb_address_proto, a->sadb_address_prefixlen, r[0], r[1]);
		const struct sockaddr *sa = (const struct sockaddr *)(a + 1);
		// The address header may be followed by too few bytes for its family; then the header line
		// is printed alone.
		if (sockaddr_fits(sa, extlen - (int)sizeof(*a)))
			kdebug_sockaddr(sa);
		break;
	}
	case SADB_EXT_KEY_AUTH:
	case SADB_EXT_KEY_ENCRYPT:
		kdebug_sadb_key(ext);
		break;
	case SADB_EXT_IDENTITY_SRC:
	case SADB_EXT_IDENTITY_DST:
		kdebug_sadb_ident(ext);
		break;
	case SADB_EXT_PROPOSAL:
		kdebug_sadb_prop(ext);
		break;
	case SADB_EXT_SUPPORTED_AUTH:
	case SADB_EXT_SUPPORTED_ENCRYPT:
		kdebug_sadb_supported(ext);
		break;
	case SADB_X_EXT_POLICY:
		kdebug_sadb_x_policy(ext);
		break;
	case SADB_X_EXT_SA2: {
		const struct sadb_x_sa2 *sa2 = (const struct sadb_x_sa2 *)ext;
		printf("sadb_x_sa2{ mode=%u reqid=%u\n", sa2->sadb_x_sa2_mode, sa2->sadb_x_sa2_reqid);
		printf("  reserved1=%u reserved2=%u sequence=%u }\n", sa2->sadb_x_sa2_reserved1,
		    sa2->sadb_x_sa2_reserved2, sa2->sadb_x_sa2_sequence);
		break;
	}
	// Types without a printer still show up through the generic line kdebug_sadb prints first.
	default:
		break;
	}
}

} // namespace

// Also used by kdebug_secasv on an SA's stored keys, so ext must start with a complete key
// extension header.
void
kdebug_sadb_key(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_key: NULL pointer was passed");
	const struct sadb_key *key = (const struct sadb_key *)ext;
	printf("sadb_key{ bits=%u reserved=%u\n", key->sadb_key_bits, key->sadb_key_reserved);
	// The key bytes stay unprinted; only their count is checked.
	const long len = (long)PFKEY_UNUNIT64(key->sadb_key_len) - (long)sizeof(*key);
	// Bits are rounded up to bytes: 160 bits need 20, and a 32-byte extension has 24 after its
	// header, so it passes. Surplus is normal because extensions are padded to 8 bytes. The signed
	// arithmetic lets a too short extension show as a negative length.
	if ((long)((key->sadb_key_bits + 7) / 8) > len)
		printf("kdebug_sadb_key: key length mismatch, bit:%d len:%ld.\n", key->sadb_key_bits,
		    len);
	printf("  key=");
	printf(" }\n");
}

void
kdebug_sadb_lifetime(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_lifetime: NULL pointer was passed");
	const struct sadb_lifetime *lft = (const struct sadb_lifetime *)ext;
	// The 64-bit counters are cast, so this shows their low 32 bits.
	printf("sadb_lifetime{ alloc=%u, bytes=%u\n", lft->sadb_lifetime_allocations,
	    (u_int)lft->sadb_lifetime_bytes);
	printf("  addtime=%u, usetime=%u }\n", (u_int)lft->sadb_lifetime_addtime,
	    (u_int)lft->sadb_lifetime_usetime);
}

// Reads the fixed part without checking it, so the caller makes sure it is there, as
// kdebug_sadb_ext does through ext_fixed.
void
kdebug_sadb_x_policy(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_x_policy: NULL pointer was passed");
	const struct sadb_x_policy *xpl = (const struct sadb_x_policy *)ext;
	printf("sadb_x_policy{ type=%u dir=%u id=%x }\n", xpl->sadb_x_policy_type,
	    xpl->sadb_x_policy_dir, xpl->sadb_x_policy_id);
	// Only an ipsec policy has requests behind its header.
	if (xpl->sadb_x_policy_type != IPSEC_POLICY_IPSEC)
		return;
	int tlen = PFKEY_UNUNIT64(xpl->sadb_x_policy_len) - (int)sizeof(*xpl);
	const char *p = (const char *)(xpl + 1);
	while (tlen > 0) {
		const struct sadb_x_ipsecrequest *req = (const struct sadb_x_ipsecrequest *)p;
		// The size test comes first because the length field may be read only when the header
		// fits. A zero length would keep the loop in place forever.
		if (tlen < (int)sizeof(*req) || req->sadb_x_ipsecrequest_len == 0) {
			printf("kdebug_sadb_x_policy: wrong policy struct.\n");
			return;
		}
		// Request lengths are in bytes, unlike the 64-bit words of the extension around them.
		const int rlen = req->sadb_x_ipsecrequest_len;
		if (rlen > tlen) {
			printf("invalid ipsec policy length\n");
			return;
		}
		printf(" { len=%u proto=%u mode=%u level=%u reqid=%u\n", req->sadb_x_ipsecrequest_len,
		    req->sadb_x_ipsecrequest_proto, req->sadb_x_ipsecrequest_mode,
		    req->sadb_x_ipsecrequest_level, req->sadb_x_ipsecrequest_reqid);
		// Zero when the request carries no addresses, and negative when its length is below the
		// header size; both skip the address part.
		const int alen = rlen - (int)sizeof(*req);
		const struct sockaddr *src = (const struct sockaddr *)(req + 1);
		// The order matters: sockaddr_fits makes sure that sa_len can be read, and sa_len then
		// fixes where dst starts. With alen 32 and a 16-byte source, dst begins at 16 and has 16
		// bytes left.
		if (alen > 0 && sockaddr_fits(src, alen) && src->sa_len <= alen) {
			const struct sockaddr *dst =
			    (const struct sockaddr *)((const char *)src + src->sa_len);
			kdebug_sockaddr(src);
			if (sockaddr_fits(dst, alen - src->sa_len))
				kdebug_sockaddr(dst);
		}
		printf(" }\n");
		p += rlen;
		tlen -= rlen;
	}
}

void
kdebug_secpolicyindex(const struct secpolicyindex *spidx)
{
	if (spidx == nullptr)
		panic("kdebug_secpolicyindex: NULL pointer was passed");
	printf("secpolicyindex{ dir=%u prefs=%u prefd=%u ul_proto=%u\n", spidx->dir, spidx->prefs,
	    spidx->prefd, spidx->ul_proto);
	// Dumps the raw sockaddr, with length, family and port in front of the address. A zero sa_len
	// prints nothing.
	ipsec_hexdump(&spidx->src, spidx->src.sa.sa_len);
	printf("\n");
	ipsec_hexdump(&spidx->dst, spidx->dst.sa.sa_len);
	printf("}\n");
}

// The header's length is taken at its word, so base must point at that many contiguous bytes.
void
kdebug_sadb(const struct sadb_msg *base)
{
	if (base == nullptr)
		panic("kdebug_sadb: NULL pointer was passed");
	printf("sadb_msg{ version=%u type=%u errno=%u satype=%u\n", base->sadb_msg_version,
	    base->sadb_msg_type, base->sadb_msg_errno, base->sadb_msg_satype);
	printf("  len=%u reserved=%u seq=%u pid=%u\n", base->sadb_msg_len, base->sadb_msg_reserved,
	    base->sadb_msg_seq, base->sadb_msg_pid);
	int tlen = PFKEY_UNUNIT64(base->sadb_msg_len) - (int)sizeof(*base);
	const char *p = (const char *)(base + 1);
	// Message header and extensions are multiples of 8 bytes, so a positive tlen leaves room for
	// at least one extension header.
	while (tlen > 0) {
		const struct sadb_ext *ext = (const struct sadb_ext *)p;
		printf("sadb_ext{ len=%u type=%u }\n", ext->sadb_ext_len, ext->sadb_ext_type);
		const int extlen = PFKEY_UNUNIT64(ext->sadb_ext_len);
		// Without this stop p and tlen would never move.
		if (extlen == 0) {
			printf("kdebug_sadb: invalid ext_len=0 was passed.\n");
			return;
		}
		if (extlen > tlen) {
			printf("kdebug_sadb: ext_len exceeds end of buffer.\n");
			return;
		}
		// An unknown type ends the whole walk, not just this extension.
		if (ext->sadb_ext_type > SADB_X_EXT_SA2) {
			printf("kdebug_sadb: invalid ext_type %u was passed.\n", ext->sadb_ext_type);
			return;
		}
		kdebug_sadb_ext(ext);
		p += extlen;
		tlen -= extlen;
	}
}

// Unlike most printers here it accepts null and prints nothing.
void
kdebug_mbufhdr(const struct mbuf *m)
{
	if (m == nullptr)
		return;
	printf("mbuf(%p){ m_next:%p m_nextpkt:%p m_data:%p m_len:%d m_type:0x%02x "
	       "m_flags:0x%02x }\n",
	    m, (struct mbuf *)m->m_next, (struct mbuf *)m->m_nextpkt, (char *)m->m_data, m->m_len,
	    m->m_type, m->m_flags);
	// The packet header fields are meaningful only in an mbuf with this flag.
	if (m->m_flags & M_PKTHDR)
		printf("  m_pkthdr{ len:%d rcvif:%p }\n", m->m_pkthdr.len,
		    (void *)(struct ifnet *)m->m_pkthdr.rcvif);
}

namespace {

// Byte ranges of a chain that a dump leaves out.
struct dump_holes {
	// Room for seven exact ranges, the last slot being kept for the one that runs to the end.
	enum { MAX = 8 };
	struct {
		int off, len;
	} r[MAX];
	int n;
};

bool
in_hole(const struct dump_holes *h, int off)
{
	// Ranges are half open. A 32-byte key extension at offset 16 gives the hole {24, 24}, which
	// covers offsets 24 to 47. Subtracting instead of adding off and len keeps an unchecked length
	// from overflowing the sum, and an empty range matches nothing.
	for (int i = 0; i < h->n; i++)
		if (off >= h->r[i].off && off - h->r[i].off < h->r[i].len)
			return true;
	return false;
}

// The key bytes of the key extensions of the message the chain holds. The
// lengths are the sender's word and not checked yet: past the last range
// there is room for, everything to the end is left out.
void
key_holes(const struct mbuf *m, struct dump_holes *h)
{
	h->n = 0;
	if (!(m->m_flags & M_PKTHDR))
		return;
	const int total = m->m_pkthdr.len;
	int off = (int)sizeof(struct sadb_msg);
	// The whole extension header must lie inside the packet, because m_copydata cannot copy past
	// the end of the chain.
	while (off + (int)sizeof(struct sadb_ext) <= total) {
		struct sadb_ext ext;
		// Copied out since a header may straddle two mbufs. The cast only suits m_copydata's
		// signature; the chain is read, not written.
		m_copydata(const_cast<struct mbuf *>(m), off, sizeof(ext), &ext);
		const int extlen = PFKEY_UNUNIT64(ext.sadb_ext_len);
		if (extlen == 0)
			return;
		if (ext.sadb_ext_type == SADB_EXT_KEY_AUTH || ext.sadb_ext_type == SADB_EXT_KEY_ENCRYPT) {
			// The eighth key extension uses the last slot for everything from its own header on,
			// so later keys are covered without being listed.
			if (h->n == dump_holes::MAX - 1) {
				h->r[h->n++] = {off, total - off};
				return;
			}
			// The hole starts behind the key header, so the dump still shows the extension's type,
			// length and bit count.
			h->r[h->n++] = {off + (int)sizeof(struct sadb_key),
			    extlen - (int)sizeof(struct sadb_key)};
		}
		// extlen may carry off beyond total; the loop condition then ends the walk.
		off += extlen;
	}
}

// Holes are given as offsets in the whole chain, while i counts within one mbuf; base joins the
// two. A hole may therefore span several mbufs.
void
dump_chain(const struct mbuf *m0, const struct dump_holes *h)
{
	int base = 0;
	for (const struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		kdebug_mbufhdr(m);
		printf("  m_data:\n");
		const uint8_t *p = mtod(m, const uint8_t *);
		// n counts printed bytes only, so the groups of 4 and rows of 32 close up over a hole and
		// leave no mark of it.
		for (int i = 0, n = 0; i < m->m_len; i++) {
			if (in_hole(h, base + i))
				continue;
			if (n != 0 && n % 32 == 0)
				printf("\n");
			if (n % 4 == 0)
				printf(" ");
			printf("%02x", p[i]);
			n++;
		}
		printf("\n");
		// Has to be added for each mbuf, or the holes would be applied at wrong places in the next
		// one.
		base += m->m_len;
	}
}

}  // namespace

void
kdebug_mbuf(const struct mbuf *m0)
{
	if (m0 == nullptr)
		panic("kdebug_mbuf: NULL pointer was passed");
	// With n at 0 in_hole is false everywhere, so every byte is printed. Chains with key messages
	// go to kdebug_keymsg_mbuf.
	const struct dump_holes none = {{}, 0};
	dump_chain(m0, &none);
}

// The holes are worked out from the chain's own lengths before anything is printed, so it can be
// used on a message that has not been parsed.
void
kdebug_keymsg_mbuf(const struct mbuf *m0)
{
	if (m0 == nullptr)
		panic("kdebug_mbuf: NULL pointer was passed");
	struct dump_holes h;
	key_holes(m0, &h);
	dump_chain(m0, &h);
}

// Prints groups of 4 bytes in rows of 32 and ends without a newline, which is left to the caller.
// A len of 0 or less prints nothing.
void
ipsec_hexdump(const void *buf, int len)
{
	const uint8_t *p = (const uint8_t *)buf;
	for (int i = 0; i < len; i++) {
		if (i != 0 && i % 32 == 0)
			printf("\n");
		if (i % 4 == 0)
			printf(" ");
		printf("%02x", p[i]);
	}
}

// Writes the bytes as characters, and neither stops at a zero byte nor escapes anything.
void
ipsec_bindump(const void *buf, int len)
{
	const uint8_t *p = (const uint8_t *)buf;
	for (int i = 0; i < len; i++)
		printf("%c", p[i]);
}

// Leaves the brace of its heading open; ports are found only inside the address dumps.
void
kdebug_secasindex(const struct secasindex *saidx)
{
	if (saidx == nullptr)
		panic("kdebug_secasindex: NULL pointer was passed");
	printf("secasindex{ mode=%u proto=%u\n", saidx->mode, saidx->proto);
	ipsec_hexdump(&saidx->src, saidx->src.sa.sa_len);
	printf("\n");
	ipsec_hexdump(&saidx->dst, saidx->dst.sa.sa_len);
	printf("\n");
}

namespace {

void
kdebug_secreplay(const struct secreplay *rpl)
{
	printf(" secreplay{ count=%u wsize=%u seq=%u lastseq=%u", rpl->count, rpl->wsize, rpl->seq,
	    rpl->lastseq);
	if (rpl->bitmap != nullptr) {
		printf("\n   bitmap { ");
		// wsize counts bytes of the bitmap, not packets: a wsize of 4 prints 32 digits. Bits run
		// from high to low within a byte, so 0x05 shows as 00000101.
		for (u_int i = 0; i < rpl->wsize; i++)
			for (int b = 7; b >= 0; b--)
				printf("%u", (rpl->bitmap[i] >> b) & 1u);
	}
	printf(" }\n");
}

}  // namespace

// Parts that are still null, such as keys or lifetimes not yet set, are left out, so an SA can be
// printed at any stage.
void
kdebug_secasv(const struct secasvar *sav)
{
	if (sav == nullptr)
		panic("kdebug_secasv: NULL pointer was passed");
	printf("secas{");
	if (sav->sah != nullptr)
		kdebug_secasindex(&sav->sah->saidx);
	printf("  refcnt=%u state=%u auth=%u enc=%u\n", sav->refcnt, sav->state, sav->auth_alg,
	    sav->enc_alg);
	// The SPI is stored in network order and turned round for printing.
	printf("  spi=%u flags=%u\n", (u_int)ntohl(sav->spi), sav->flags);
	// Keys and lifetimes are passed as extensions because the printers read the length in their
	// headers.
	if (sav->key_auth != nullptr)
		kdebug_sadb_key((const struct sadb_ext *)sav->key_auth);
	if (sav->key_enc != nullptr)
		kdebug_sadb_key((const struct sadb_ext *)sav->key_enc);
	if (sav->replay != nullptr)
		kdebug_secreplay(sav->replay);
	if (sav->lifetime_current != nullptr)
		kdebug_sadb_lifetime((const struct sadb_ext *)sav->lifetime_current);
	if (sav->lifetime_hard != nullptr)
		kdebug_sadb_lifetime((const struct sadb_ext *)sav->lifetime_hard);
	if (sav->lifetime_soft != nullptr)
		kdebug_sadb_lifetime((const struct sadb_ext *)sav->lifetime_soft);
}

// Reaches each request's SA without taking a reference, so the caller must keep the policy and its
// SAs from being freed meanwhile.
void
kdebug_secpolicy(const struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("kdebug_secpolicy: NULL pointer was passed");
	printf("secpolicy{ refcnt=%u state=%u policy=%u\n", sp->refcnt, sp->state, sp->policy);
	kdebug_secpolicyindex(&sp->index);
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		printf("  type=discard }\n");
		break;
	case IPSEC_POLICY_NONE:
		printf("  type=none }\n");
		break;
	case IPSEC_POLICY_ENTRUST:
		printf("  type=entrust }\n");
		break;
	case IPSEC_POLICY_BYPASS:
		printf("  type=bypass }\n");
		break;
	case IPSEC_POLICY_IPSEC:
		// Requests are printed in list order, the order in which tunnel_match follows them too.
		for (const struct ipsecrequest *isr = sp->requests; isr != nullptr; isr = isr->next) {
			printf("  level=%u\n", isr->level);
			kdebug_secasindex(&isr->saidx);
			if (isr->sav != nullptr)
				kdebug_secasv(isr->sav);
		}
		printf("  }\n");
		break;
	// An unknown policy value is reported and not a reason to panic, unlike a null pointer.
	default:
		printf("kdebug_secpolicy: Invalid policy found. %d\n", sp->policy);
		break;
	}
}
