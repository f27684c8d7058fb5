// The policy database and its lookups: per-direction lists in order of
// addition, selectors matched by prefix, counted references.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "sys/arc4random.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"

// Holds the policy lists, one per direction, and finds policies in them by packet selector, by SA,
// by tunnel end points, by exact selector or by id. The packet lookups walk a list at splsoftnet,
// skip dead entries, take the first match and add a reference before lowering the level. Every
// policy a lookup returns therefore carries a hold that the caller gives back through KEY_FREESP.
// A list has a hold of its own, so a policy is freed only after it is unlinked and its last user
// lets go. key_init must run before any walk, since it sets up the list heads.
MALLOC_DEFINE(M_SECA, "key mgmt", "security associations and policies");

int key_debug_level = 0;
u_int key_spi_trycnt = 1000;
int key_prefered_oldsa = 0;
int ipsec_debug = 0;

// Indexed by direction. The lookups here walk the inbound and outbound lists only.
struct sptree_head sptree[IPSEC_DIR_MAX];
struct sahtree_head sahtree;
// One slot more than SADB_SATYPE_MAX, so the highest satype is itself a valid index.
struct secreg_head regtree[SADB_SATYPE_MAX + 1];
struct spacq_head spacqtree;

namespace {
// Set by the first key_init, which makes later calls return at once instead of emptying the lists.
bool key_initialized;
} // namespace

// An unspecified satype widens to any protocol, while an unknown one gives 0, so a caller can tell
// the two apart.
u_int
key_satype2proto(uint8_t satype)
{
	switch (satype) {
	case SADB_SATYPE_UNSPEC:
		return IPSEC_PROTO_ANY;
	case SADB_SATYPE_AH:
		return IPSEC_PROTO_AH;
	case SADB_SATYPE_ESP:
		return IPSEC_PROTO_ESP;
	case SADB_X_SATYPE_IPCOMP:
		return IPSEC_PROTO_IPCOMP;
	case SADB_X_SATYPE_TCPSIGNATURE:
		return IPSEC_PROTO_TCPSIG;
	default:
		return 0;
	}
}

// Not a full inverse of key_satype2proto: IPSEC_PROTO_ANY has no case here and gives 0 like an
// unknown protocol.
uint8_t
key_proto2satype(uint16_t proto)
{
	switch (proto) {
	case IPSEC_PROTO_AH:
		return SADB_SATYPE_AH;
	case IPSEC_PROTO_ESP:
		return SADB_SATYPE_ESP;
	case IPSEC_PROTO_IPCOMP:
		return SADB_X_SATYPE_IPCOMP;
	case IPSEC_PROTO_TCPSIG:
		return SADB_X_SATYPE_TCPSIGNATURE;
	default:
		return 0;
	}
}

// Compares the first bits of two addresses in network order and returns 1 when they agree. With
// bits 0 nothing is read and any two non-null addresses match. The caller keeps bits within the
// address size.
int
key_bbcmp(const void *a1, const void *a2, u_int bits)
{
	if (a1 == nullptr && a2 == nullptr)
		return 1;
	if (a1 == nullptr || a2 == nullptr)
		return 0;
	const uint8_t *p1 = (const uint8_t *)a1, *p2 = (const uint8_t *)a2;
	while (bits >= 8) {
		if (*p1++ != *p2++)
			return 0;
		bits -= 8;
	}
	if (bits > 0) {
		// Keeps the leading bits of the last, partial byte. For a /20, two whole bytes are
		// compared, 4 bits remain and the mask is 0xf0.
		const uint8_t mask = (uint8_t)~((1 << (8 - bits)) - 1);
		if ((*p1 & mask) != (*p2 & mask))
			return 0;
	}
	return 1;
}

// Returns 0 for equal, as memcmp does and opposite to key_bbcmp and the key_cmpspidx functions. A
// zero port argument leaves ports out for IPv4 and IPv6.
int
key_sockaddrcmp(const struct sockaddr *a, const struct sockaddr *b, int port)
{
	if (a->sa_family != b->sa_family || a->sa_len != b->sa_len)
		return 1;
	switch (a->sa_family) {
	case AF_INET: {
		if (a->sa_len != sizeof(struct sockaddr_in))
			return 1;
		const struct sockaddr_in *x = (const struct sockaddr_in *)a;
		const struct sockaddr_in *y = (const struct sockaddr_in *)b;
		if (x->sin_addr.s_addr != y->sin_addr.s_addr)
			return 1;
		if (port && x->sin_port != y->sin_port)
			return 1;
		return 0;
	}
	case AF_INET6: {
		if (a->sa_len != sizeof(struct sockaddr_in6))
			return 1;
		const struct sockaddr_in6 *x = (const struct sockaddr_in6 *)a;
		const struct sockaddr_in6 *y = (const struct sockaddr_in6 *)b;
		// Scope ids must be identical here; side_matches is looser and lets a zero on either side
		// match.
		if (x->sin6_scope_id != y->sin6_scope_id)
			return 1;
		if (memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) != 0)
			return 1;
		if (port && x->sin6_port != y->sin6_port)
			return 1;
		return 0;
	}
	default:
		// For other families all sa_len bytes count, whatever the port argument says.
		return memcmp(a, b, a->sa_len) != 0 ? 1 : 0;
	}
}

namespace {

// One side of a selector match: port 0 in the entry matches any port.
bool
side_matches(const union sockaddr_union *e, const union sockaddr_union *p, u_int pref)
{
	switch (e->sa.sa_family) {
	case AF_INET:
		if (e->sin.sin_port != IPSEC_PORT_ANY && e->sin.sin_port != p->sin.sin_port)
			return false;
		return key_bbcmp(&e->sin.sin_addr, &p->sin.sin_addr, pref) != 0;
	case AF_INET6:
		if (e->sin6.sin6_port != IPSEC_PORT_ANY && e->sin6.sin6_port != p->sin6.sin6_port)
			return false;
		// A scope id counts only when both sides have one, so an entry without a scope covers the
		// address on every link.
		if (e->sin6.sin6_scope_id != 0 && p->sin6.sin6_scope_id != 0 &&
		    e->sin6.sin6_scope_id != p->sin6.sin6_scope_id)
			return false;
		return key_bbcmp(&e->sin6.sin6_addr, &p->sin6.sin6_addr, pref) != 0;
	default:
		// No prefix applies to other families: the whole address must be equal.
		// key_cmpspidx_withmask has already found both lengths the same.
		return memcmp(&e->sa, &p->sa, e->sa.sa_len) == 0;
	}
}

} // namespace

int
key_cmpspidx_withmask(const struct secpolicyindex *spidx0, const struct secpolicyindex *spidx1)
{
	if (spidx0 == nullptr && spidx1 == nullptr)
		return 1;
	if (spidx0 == nullptr || spidx1 == nullptr)
		return 0;
	if (spidx0->src.sa.sa_family != spidx1->src.sa.sa_family ||
	    spidx0->dst.sa.sa_family != spidx1->dst.sa.sa_family ||
	    spidx0->src.sa.sa_len != spidx1->src.sa.sa_len ||
	    spidx0->dst.sa.sa_len != spidx1->dst.sa.sa_len)
		return 0;
	if (spidx0->ul_proto != IPSEC_ULPROTO_ANY && spidx0->ul_proto != spidx1->ul_proto)
		return 0;
	if (!side_matches(&spidx0->src, &spidx1->src, spidx0->prefs))
		return 0;
	if (!side_matches(&spidx0->dst, &spidx1->dst, spidx0->prefd))
		return 0;
	return 1;
}

// Tells whether two selectors are the same entry: prefixes, protocol, addresses and ports must be
// equal, and a wildcard equals only itself.
int
key_cmpspidx_exactly(const struct secpolicyindex *spidx0, const struct secpolicyindex *spidx1)
{
	if (spidx0 == nullptr && spidx1 == nullptr)
		return 1;
	if (spidx0 == nullptr || spidx1 == nullptr)
		return 0;
	if (spidx0->prefs != spidx1->prefs || spidx0->prefd != spidx1->prefd ||
	    spidx0->ul_proto != spidx1->ul_proto)
		return 0;
	return key_sockaddrcmp(&spidx0->src.sa, &spidx1->src.sa, 1) == 0 &&
	    key_sockaddrcmp(&spidx0->dst.sa, &spidx1->dst.sa, 1) == 0;
}

namespace {

// The first live policy of the direction that match accepts, referenced;
// name is the lookup's own in the messages.
struct secpolicy *
spd_find(u_int dir, bool (*match)(const struct secpolicy *, const void *), const void *arg,
    const char *name)
{
	const int s = splsoftnet();
	struct secpolicy *sp;
	TAILQ_FOREACH(sp, &sptree[dir], link)
	{
		KEYDEBUG(KEYDEBUG_IPSEC_DATA,
		    printf("*** in SPD\n"); kdebug_secpolicyindex(&sp->index));
		if (sp->state == IPSEC_SPSTATE_DEAD)
			continue;
		if (match(sp, arg))
			break;
	}
	// TAILQ_FOREACH leaves sp null when the list runs out, so non-null means the loop broke on a
	// match.
	if (sp != nullptr) {
		if (sp->index.dir != dir && ipsec_debug)
			log(LOG_DEBUG, "%s: direction mismatched (TREE=%d SP=%d), anyway continue.\n",
			    name, (int)sp->index.dir, (int)dir);
		sp->last_used = (uint64_t)time_uptime;
		// Taken before splx: once the level drops, another path could release the list's hold and
		// free the policy.
		sp->refcnt++;
	}
	splx(s);
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP %s return SP:%p (ID=%u) refcnt %u\n", name, sp, sp ? sp->id : 0,
		sp ? sp->refcnt : 0));
	return sp;
}

bool
selector_match(const struct secpolicy *sp, const void *arg)
{
	return key_cmpspidx_withmask(&sp->index, (const struct secpolicyindex *)arg) != 0;
}

// The key of an SA lookup. dst is borrowed from the caller, which is enough because spd_find is
// done with it on return.
struct sa_ident {
	uint32_t spi;
	const union sockaddr_union *dst;
	uint8_t proto;
};

// Looks at the first request only, and a request with no SA attached never matches. The protocol
// must be equal, with no wildcard, and the destination is compared with its port.
bool
sa_match(const struct secpolicy *sp, const void *arg)
{
	const struct sa_ident *id = (const struct sa_ident *)arg;
	const struct ipsecrequest *isr = sp->requests;
	return sp->index.ul_proto == id->proto && isr != nullptr && isr->sav != nullptr &&
	    isr->sav->spi == id->spi && key_sockaddrcmp(&sp->index.dst.sa, &id->dst->sa, 1) == 0;
}

} // namespace

struct secpolicy *
key_allocsp(const struct secpolicyindex *spidx, u_int dir, const char *where, int tag)
{
	KASSERT(spidx != nullptr);
	KASSERT(dir == IPSEC_DIR_INBOUND || dir == IPSEC_DIR_OUTBOUND);
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_allocsp from %s:%u\n", where, tag));
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("*** objects\n"); kdebug_secpolicyindex(spidx));
	return spd_find(dir, selector_match, spidx, "key_allocsp");
}

// The spi is compared as it stands with the SA's own field, so it must come in the same byte
// order.
struct secpolicy *
key_allocsp2(uint32_t spi, const union sockaddr_union *dst, uint8_t proto, u_int dir,
    const char *where, int tag)
{
	KASSERT(dst != nullptr);
	KASSERT(dir == IPSEC_DIR_INBOUND || dir == IPSEC_DIR_OUTBOUND);
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_allocsp2 from %s:%u\n", where, tag));
	KEYDEBUG(KEYDEBUG_IPSEC_DATA,
	    printf("*** objects\n"); printf("spi %u proto %u dir %u\n", spi, proto, dir));
	const struct sa_ident id = {spi, dst, proto};
	return spd_find(dir, sa_match, &id, "key_allocsp2");
}

namespace {

// Whether a tunnel request's end points are these addresses, ports aside.
bool
tunnel_ends(const struct ipsecrequest *isr, const struct sockaddr *src,
    const struct sockaddr *dst)
{
	return key_sockaddrcmp(&isr->saidx.src.sa, src, 0) == 0 &&
	    key_sockaddrcmp(&isr->saidx.dst.sa, dst, 0) == 0;
}

// The first tunnel request must carry a packet the selector covers; each
// later one must start where the one before it ended.
bool
tunnel_match(const struct secpolicy *sp, const struct sockaddr *osrc,
    const struct sockaddr *odst, const struct sockaddr *isrc, const struct sockaddr *idst)
{
	const struct ipsecrequest *prev = nullptr;
	for (const struct ipsecrequest *r = sp->requests; r != nullptr; r = r->next) {
		if (r->saidx.mode != IPSEC_MODE_TUNNEL)
			continue;
		bool ok;
		if (prev == nullptr) {
			// The lengths come from the caller's addresses and bound the two copies into the local
			// index below.
			ok = isrc->sa_len <= sizeof(union sockaddr_union) &&
			    idst->sa_len <= sizeof(union sockaddr_union);
			if (ok) {
				// Starting from a copy of the policy's own index makes the protocol check pass, so
				// only the addresses and ports decide.
				struct secpolicyindex spidx = sp->index;
				memcpy(&spidx.src, isrc, isrc->sa_len);
				memcpy(&spidx.dst, idst, idst->sa_len);
				ok = key_cmpspidx_withmask(&sp->index, &spidx) != 0;
			}
		} else {
			ok = tunnel_ends(prev, isrc, idst);
		}
		if (ok && tunnel_ends(r, osrc, odst))
			return true;
		// Moves on even when this request did not match, since the next one is judged against its
		// end points.
		prev = r;
	}
	return false;
}

} // namespace

struct secpolicy *
key_gettunnel(const struct sockaddr *osrc, const struct sockaddr *odst,
    const struct sockaddr *isrc, const struct sockaddr *idst, const char *where, int tag)
{
	KASSERT(osrc != nullptr && odst != nullptr && isrc != nullptr && idst != nullptr);
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_gettunnel from %s:%u\n", where, tag));
	struct secpolicy *sp = nullptr;
	if (isrc->sa_family != idst->sa_family) {
		log(LOG_ERR, "protocol family mismatched %d != %d\n.", isrc->sa_family,
		    idst->sa_family);
	} else {
		const int s = splsoftnet();
		TAILQ_FOREACH(sp, &sptree[IPSEC_DIR_INBOUND], link)
		{
			if (sp->state == IPSEC_SPSTATE_DEAD)
				continue;
			if (tunnel_match(sp, osrc, odst, isrc, idst))
				break;
		}
		if (sp != nullptr) {
			sp->last_used = (uint64_t)time_uptime;
			sp->refcnt++;
		}
		splx(s);
	}
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_gettunnel return SP:%p (ID=%u) refcnt %u\n", sp, sp ? sp->id : 0,
		sp ? sp->refcnt : 0));
	return sp;
}

// For the shared kinds *spp is left as it is and no count changes.
void
key_freesp_so(struct secpolicy **spp)
{
	KASSERT(spp != nullptr && *spp != nullptr);
	struct secpolicy *sp = *spp;
	// Entrust and bypass policies of a socket are shared records.
	if (sp->policy == IPSEC_POLICY_ENTRUST || sp->policy == IPSEC_POLICY_BYPASS)
		return;
	KASSERTMSG(sp->policy == IPSEC_POLICY_IPSEC, "key_freesp_so: invalid policy %u",
	    sp->policy);
	KEY_FREESP(spp);
}

int
key_checktunnelsanity(struct secasvar *, u_int, void *, void *)
{
	return 1;
}

// A direction other than inbound or outbound answers 1, so a 0 always means an empty list.
int
key_havesp(u_int dir)
{
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND)
		return 1;
	return TAILQ_EMPTY(&sptree[dir]) ? 0 : 1;
}

// May return null, as the allocation does not sleep. The one reference belongs to the caller, and
// the zeroed record starts off the list.
struct secpolicy *
key_newsp(const char *where, int tag)
{
	struct secpolicy *sp =
	    (struct secpolicy *)kern_malloc(sizeof(*sp), M_SECA, M_NOWAIT | M_ZERO);
	if (sp != nullptr) {
		sp->refcnt = 1;
		sp->requests = nullptr;
	}
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_newsp from %s:%u return SP:%p\n", where, tag, sp));
	return sp;
}

// Clears *spp only when the last reference goes. Otherwise the pointer keeps its value although
// the caller's hold is gone, and must not be used on the strength of it.
void
_key_freesp(struct secpolicy **spp, const char *where, int tag)
{
	struct secpolicy *sp = *spp;
	KASSERT(sp != nullptr);
	KASSERTMSG(sp->refcnt > 0, "key_freesp: refcnt %u", sp->refcnt);
	sp->refcnt--;
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_freesp SP:%p (ID=%u) from %s:%u; refcnt now %u\n", sp, sp->id, where,
		tag, sp->refcnt));
	if (sp->refcnt != 0)
		return;
	// The list's own reference keeps the count above zero until key_sp_unlink has run.
	KASSERT(!sp->onlist);
	*spp = nullptr;
	sp->state = IPSEC_SPSTATE_DEAD;
	const int s = splsoftnet();
	for (struct ipsecrequest *isr = sp->requests; isr != nullptr;) {
		// Read before the request is freed, as isr is gone after kern_free.
		struct ipsecrequest *next = isr->next;
		if (isr->sav != nullptr)
			KEY_FREESAV(&isr->sav);
		kern_free(isr, M_SECA);
		isr = next;
	}
	splx(s);
	kern_free(sp, M_SECA);
}

// Drops the list's reference once; a second call finds onlist false and does nothing. The caller
// needs a hold of its own to use sp afterwards, since only the local pointer is cleared here.
void
key_sp_unlink(struct secpolicy *sp)
{
	if (!sp->onlist)
		return;
	KASSERT(sp->index.dir < IPSEC_DIR_MAX);
	TAILQ_REMOVE(&sptree[sp->index.dir], sp, link);
	// Must precede KEY_FREESP, which asserts it if this was the last reference.
	sp->onlist = false;
	KEY_FREESP(&sp);
}

// A listed policy held only by the caller goes from 2 references to 1 in key_sp_unlink and to 0
// here, and is freed. With another holder it stays, marked dead, until that holder releases it.
void
key_sp_kill(struct secpolicy **spp)
{
	struct secpolicy *sp = *spp;
	sp->state = IPSEC_SPSTATE_DEAD;
	key_sp_unlink(sp);
	KEY_FREESP(spp);
}

// Finds the entry with this very selector, not one that covers it. Unlike spd_find it does not
// raise the level itself and leaves last_used alone.
struct secpolicy *
key_getsp(const struct secpolicyindex *spidx)
{
	KASSERT(spidx != nullptr);
	if (spidx->dir >= IPSEC_DIR_MAX)
		return nullptr;
	struct secpolicy *sp;
	TAILQ_FOREACH(sp, &sptree[spidx->dir], link)
	{
		if (sp->state == IPSEC_SPSTATE_DEAD)
			continue;
		if (key_cmpspidx_exactly(spidx, &sp->index)) {
			sp->refcnt++;
			return sp;
		}
	}
	return nullptr;
}

// Searches inbound before outbound, so the inbound policy wins if both lists have the id.
struct secpolicy *
key_getspbyid(uint32_t id)
{
	for (u_int dir = IPSEC_DIR_INBOUND; dir <= IPSEC_DIR_OUTBOUND; dir++) {
		struct secpolicy *sp;
		TAILQ_FOREACH(sp, &sptree[dir], link)
		{
			if (sp->state == IPSEC_SPSTATE_DEAD)
				continue;
			if (sp->id == id) {
				sp->refcnt++;
				return sp;
			}
		}
	}
	return nullptr;
}

uint32_t
key_random(void)
{
	return _arc4random();
}

void
key_randomfill(void *p, size_t l)
{
	_arc4randbytes(p, l);
}

void
key_init(void)
{
	if (key_initialized)
		return;
	key_initialized = true;
	pfkeystat_init();
	for (auto &head : sptree)
		TAILQ_INIT(&head);
	LIST_INIT(&sahtree);
	for (auto &head : regtree)
		LIST_INIT(&head);
	LIST_INIT(&spacqtree);
	// Started after the list heads are set up, so that nothing the timer runs can meet a raw head.
	key_timer_start();
	ip4_def_policy.policy = ip6_def_policy.policy = IPSEC_POLICY_NONE;
	// The defaults are never killed: alive, a socket's cache may keep them.
	ip4_def_policy.state = ip6_def_policy.state = IPSEC_SPSTATE_ALIVE;
	// A standing hold: balanced users never bring the count to 0, where _key_freesp would pass
	// these objects to kern_free.
	ip4_def_policy.refcnt++;
	ip6_def_policy.refcnt++;
	aprint_verbose("IPsec: Initialized Security Association Processing.\n");
}
