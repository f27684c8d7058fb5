// The SA database: heads grouping SAs by index, SAs moving through their
// states, inbound lookup, and the SA messages (GETSPI, UPDATE, ADD,
// DELETE, GET, FLUSH, DUMP).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

// Keeps the SA database: heads on sahtree carry an index of protocol, mode, reqid and addresses,
// and hold their SAs in one list per state. A message handler validates its extensions, builds an
// index with sa_front, finds or makes a head, then creates, fills, reads or retires SAs and sends
// a reply up the socket. GETSPI leaves a larval SA that UPDATE later fills and matures, while ADD
// does both steps at once. SAs are reference counted: the database holds one reference and lookups
// add their own, so a deleted SA waits on the DEAD list until its last user lets go. SPIs and
// ports are stored in network order, times as uptime.
MALLOC_DECLARE(M_SECA);

// The do/while wrapper makes the macro a single statement, so it can stand under an unbraced if.
// The arguments are evaluated only when ipsec_debug is set, so they must not have side effects the
// code relies on.
#define ipseclog(...)                                                        \
	do {                                                                 \
		if (ipsec_debug)                                             \
			log(LOG_DEBUG, __VA_ARGS__);                         \
	} while (0)

// Bounds in host order, used by key_do_getnewspi when a request carries no SPI range. They start
// above 255 because key_mature refuses ESP and AH SPIs up to that value.
u_int key_spi_minval = 0x100;
u_int key_spi_maxval = 0x0fffffff;
int key_larval_lifetime = 30;

namespace {

// Search order for SPI lookups: a usable SA is found before a larval one, and DEAD SAs are left
// out, so a deleted SPI counts as free again.
constexpr uint8_t alive_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_LARVAL};
// Used for dumps, which also show DEAD SAs that are still referenced.
constexpr uint8_t any_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING, SADB_SASTATE_LARVAL,
    SADB_SASTATE_DEAD};
// Used by the delete-all form of DELETE, which leaves larval SAs alone.
constexpr uint8_t valid_order[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
// Algorithm numbers for which key_setsaval accepts a key extension that is only a header, with no
// key bytes behind it.
constexpr uint8_t alg_null_auth = 251, alg_null_enc = 11;

// Copies len bytes into a fresh M_SECA buffer that the caller owns. The allocation does not sleep,
// so null is an ordinary result under memory pressure and must be handled.
void *
key_newbuf(const void *src, size_t len)
{
	void *p = kern_malloc(len, M_SECA, M_NOWAIT);
	if (p == nullptr) {
		ipseclog("key_newbuf: No more memory.\n");
		return nullptr;
	}
	memcpy(p, src, len);
	return p;
}

// Overwrites the buffer before freeing it, so that key bytes do not linger in the allocator's free
// memory. Null is accepted and ignored.
void
wipe_free(void *p, size_t len)
{
	if (p == nullptr)
		return;
	// The volatile access keeps the compiler from dropping these stores as dead writes just before
	// the free.
	volatile uint8_t *b = (volatile uint8_t *)p;
	for (size_t i = 0; i < len; i++)
		b[i] = 0;
	kern_free(p, M_SECA);
}

// Recovers a stored key's size from its own header, which counts in 64-bit units: a sadb_key_len
// of 3 gives 24 bytes, header included. A null key gives 0, which suits wipe_free.
size_t
key_ext_bytes(const struct sadb_key *k)
{
	return k == nullptr ? 0 : (size_t)PFKEY_UNUNIT64(k->sadb_key_len);
}

// Releases everything key_setsaval may have set.
void
key_cleansav(struct secasvar *sav)
{
	// The transform's own cleanup runs first, while the keys and key schedule it may refer to are
	// still in place.
	if (sav->tdb_xform != nullptr) {
		(void)(*sav->tdb_xform->xf_zeroize)(sav);
		sav->tdb_xform = nullptr;
	}
	// The length is read from the header inside the buffer, so it has to be computed before the
	// wipe clears that header. Argument evaluation guarantees this order.
	wipe_free(sav->key_auth, key_ext_bytes(sav->key_auth));
	wipe_free(sav->key_enc, key_ext_bytes(sav->key_enc));
	sav->key_auth = sav->key_enc = nullptr;
	wipe_free(sav->key_sched, sav->key_sched_len);
	sav->key_sched = nullptr;
	sav->key_sched_len = 0;
	// One free is enough, because key_setsaval places the replay bitmap in the same allocation,
	// right behind the struct.
	if (sav->replay != nullptr)
		kern_free(sav->replay, M_SECA);
	sav->replay = nullptr;
	// Each pointer is reset after its free, which makes the whole function repeatable:
	// key_setsaval runs it at the start and again on failure, and key_freesav runs it at the end.
	struct sadb_lifetime **lts[] = {&sav->lifetime_current, &sav->lifetime_hard,
	    &sav->lifetime_soft};
	for (struct sadb_lifetime **lp : lts) {
		if (*lp != nullptr)
			kern_free(*lp, M_SECA);
		*lp = nullptr;
	}
	sav->tdb_encalgxform = nullptr;
	sav->tdb_authalgxform = nullptr;
	sav->tdb_compalgxform = nullptr;
	sav->natt_type = 0;
	sav->natt_frag = 0;
}

// Returns the port as stored, in network order. Another family logs a message and yields 0, which
// callers read as "no port".
uint16_t
get_port(const union sockaddr_union *u)
{
	switch (u->sa.sa_family) {
	case AF_INET:
		return u->sin.sin_port;
	case AF_INET6:
		return u->sin6.sin6_port;
	default:
		printf("key_portfromsaddr: unexpected address family\n");
		return 0;
	}
}

void
set_port(union sockaddr_union *u, uint16_t port)
{
	switch (u->sa.sa_family) {
	case AF_INET:
		u->sin.sin_port = port;
		break;
	case AF_INET6:
		u->sin6.sin6_port = port;
		break;
	default:
		printf("key_porttosaddr: unexpected address family %d\n", u->sa.sa_family);
		break;
	}
}

// The sockaddr follows the 8-byte sadb_address header, which two 4-byte sadb_ext steps skip. The
// extension must be known to exist, so handlers call has_addrs before they get here.
const struct sockaddr *
ext_sa(const struct sadb_msghdr *mhp, int type)
{
	return (const struct sockaddr *)(mhp->ext[type] + 2);
}

// Reports whether a message carries NAT-T data, meaning type, source port and destination port
// together; if one is missing the others are ignored. A too short extension still returns true but
// sets *bad, so callers must test *bad before reading the extensions.
bool
natt_present(const struct sadb_msghdr *mhp, bool *bad)
{
	*bad = false;
	if (mhp->ext[SADB_X_EXT_NAT_T_TYPE] == nullptr || mhp->ext[SADB_X_EXT_NAT_T_SPORT] == nullptr ||
	    mhp->ext[SADB_X_EXT_NAT_T_DPORT] == nullptr)
		return false;
	// 8 bytes is one PF_KEY length unit, and the extensions read after this check fit in it.
	if (mhp->extlen[SADB_X_EXT_NAT_T_TYPE] < 8 || mhp->extlen[SADB_X_EXT_NAT_T_SPORT] < 8 ||
	    mhp->extlen[SADB_X_EXT_NAT_T_DPORT] < 8) {
		ipseclog("key_update: invalid message.\n");
		*bad = true;
	}
	return true;
}

// Writes the message's NAT-T ports into two addresses whose families are already set. Returns 0
// both when ports were written and when the message has none, and -1 only for a malformed
// extension.
int
key_set_natt_ports(union sockaddr_union *src, union sockaddr_union *dst,
    const struct sadb_msghdr *mhp)
{
	bool bad;
	if (!natt_present(mhp, &bad))
		return 0;
	if (bad)
		return -1;
	set_port(src, ((const struct sadb_x_nat_t_port *)mhp->ext[SADB_X_EXT_NAT_T_SPORT])
			  ->sadb_x_nat_t_port_port);
	set_port(dst, ((const struct sadb_x_nat_t_port *)mhp->ext[SADB_X_EXT_NAT_T_DPORT])
			  ->sadb_x_nat_t_port_port);
	return 0;
}

// Checks the lengths of the required and optional NAT-T extensions without changing anything. It
// makes the same tests as key_handle_natt_info, so a message that passes here will not be refused
// there, after an SA has been modified.
bool
natt_info_valid(const struct sadb_msghdr *mhp)
{
	bool bad;
	if (!natt_present(mhp, &bad))
		return true;
	if (bad)
		return false;
	const int opt[] = {SADB_X_EXT_NAT_T_OAI, SADB_X_EXT_NAT_T_OAR, SADB_X_EXT_NAT_T_FRAG};
	for (int t : opt)
		if (mhp->ext[t] != nullptr && mhp->extlen[t] < 8)
			return false;
	return true;
}

// Copies the NAT-T type, ports and fragment size into the SA and its head. A message without NAT-T
// leaves the zeros that key_cleansav wrote, and natt_type 0 then means no NAT-T.
int
key_handle_natt_info(struct secasvar *sav, const struct sadb_msghdr *mhp)
{
	bool bad;
	if (!natt_present(mhp, &bad))
		return 0;
	if (bad)
		return -1;
	const int opt[] = {SADB_X_EXT_NAT_T_OAI, SADB_X_EXT_NAT_T_OAR, SADB_X_EXT_NAT_T_FRAG};
	for (int t : opt)
		if (mhp->ext[t] != nullptr && mhp->extlen[t] < 8) {
			ipseclog("key_update: invalid message\n");
			return -1;
		}
	const struct sadb_x_nat_t_port *sport =
	    (const struct sadb_x_nat_t_port *)mhp->ext[SADB_X_EXT_NAT_T_SPORT];
	const struct sadb_x_nat_t_port *dport =
	    (const struct sadb_x_nat_t_port *)mhp->ext[SADB_X_EXT_NAT_T_DPORT];
	ipseclog("key_update: type %d, sport = %d, dport = %d\n",
	    ((const struct sadb_x_nat_t_type *)mhp->ext[SADB_X_EXT_NAT_T_TYPE])->sadb_x_nat_t_type_type,
	    sport->sadb_x_nat_t_port_port, dport->sadb_x_nat_t_port_port);
	sav->natt_type =
	    ((const struct sadb_x_nat_t_type *)mhp->ext[SADB_X_EXT_NAT_T_TYPE])->sadb_x_nat_t_type_type;
	// The ports go into the head's index, not into the SA, so they are shared by the SAs under
	// this head and take part in later index comparisons.
	set_port(&sav->sah->saidx.src, sport->sadb_x_nat_t_port_port);
	set_port(&sav->sah->saidx.dst, dport->sadb_x_nat_t_port_port);
	// 65535 stands for "no fragment size given"; key_setdumpsa leaves the extension out when it
	// sees that value.
	sav->natt_frag = mhp->ext[SADB_X_EXT_NAT_T_FRAG] != nullptr
	    ? ((const struct sadb_x_nat_t_frag *)mhp->ext[SADB_X_EXT_NAT_T_FRAG])
		  ->sadb_x_nat_t_frag_fraglen
	    : 65535;
	return 0;
}

} // namespace

// Builds an index from two raw socket addresses, returning -1 with saidx untouched if either is
// unacceptable. Ports inside the sockaddrs are copied along with them.
int
key_setsecasidx(uint16_t proto, uint8_t mode, uint32_t reqid, const struct sockaddr *src,
    const struct sockaddr *dst, struct secasindex *saidx)
{
	const struct sockaddr *both[] = {src, dst};
	// Family and length must agree before the copies below, since sa_len comes from the message
	// and sets how many bytes memcpy writes into the address union.
	for (const struct sockaddr *sa : both) {
		if (sa->sa_family == AF_INET && sa->sa_len == sizeof(struct sockaddr_in))
			continue;
		if (sa->sa_family == AF_INET6 && sa->sa_len == sizeof(struct sockaddr_in6))
			continue;
		if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)
			printf("key_checksalen: unexpected sa_family %d\n", sa->sa_family);
		return -1;
	}
	memset(saidx, 0, sizeof(*saidx));
	saidx->proto = proto;
	saidx->mode = mode;
	saidx->reqid = reqid;
	memcpy(&saidx->src, src, src->sa_len);
	memcpy(&saidx->dst, dst, dst->sa_len);
	return 0;
}

// Returns 1 on a match and 0 otherwise, the opposite sense of memcmp. The arguments are not
// interchangeable: saidx0 is the stored index and saidx1 the wanted one, and the wildcards differ
// by side. CMP_HEAD applies neither test below, so it compares only protocol and addresses.
int
key_cmpsaidx(const struct secasindex *saidx0, const struct secasindex *saidx1, int flag)
{
	if (saidx0 == nullptr && saidx1 == nullptr)
		return 1;
	if (saidx0 == nullptr || saidx1 == nullptr)
		return 0;
	if (saidx0->proto != saidx1->proto)
		return 0;
	if (flag == CMP_EXACTLY) {
		if (saidx0->mode != saidx1->mode || saidx0->reqid != saidx1->reqid)
			return 0;
		// A bytewise comparison over the stored address length, so ports count here even when they
		// would be ignored by the looser modes.
		if (memcmp(&saidx0->src, &saidx1->src, saidx0->src.sa.sa_len) != 0 ||
		    memcmp(&saidx0->dst, &saidx1->dst, saidx0->dst.sa.sa_len) != 0)
			return 0;
		return 1;
	}
	if (flag == CMP_MODE_REQID || flag == CMP_REQID) {
		// A wanted reqid of 0 matches any head, while a stored reqid of 0 does not match a wanted
		// 5. Mode is looked at only for CMP_MODE_REQID, where a stored IPSEC_MODE_ANY accepts any
		// wanted mode.
		if (saidx1->reqid != 0 && saidx0->reqid != saidx1->reqid)
			return 0;
		if (flag == CMP_MODE_REQID && saidx0->mode != IPSEC_MODE_ANY &&
		    saidx0->mode != saidx1->mode)
			return 0;
	}
	// Ports matter only if the wanted index is tunnel mode with both ports set, as with NAT-T. One
	// zero port turns the check off for both addresses. The family is tested before get_port so
	// that other families do not trigger its log message.
	int chkport = 0;
	if (saidx1->mode == IPSEC_MODE_TUNNEL && saidx1->src.sa.sa_family == saidx1->dst.sa.sa_family &&
	    (saidx1->src.sa.sa_family == AF_INET || saidx1->src.sa.sa_family == AF_INET6) &&
	    get_port(&saidx1->src) != 0 && get_port(&saidx1->dst) != 0)
		chkport = 1;
	if (key_sockaddrcmp(&saidx0->src.sa, &saidx1->src.sa, chkport) != 0)
		return 0;
	if (key_sockaddrcmp(&saidx0->dst.sa, &saidx1->dst.sa, chkport) != 0)
		return 0;
	return 1;
}

// Makes an empty head and puts it at the front of sahtree, so newer heads are found first. Returns
// null when out of memory. It does not look for an existing match; callers try key_getsah first.
struct secashead *
key_newsah(const struct secasindex *saidx)
{
	struct secashead *sah =
	    (struct secashead *)kern_malloc(sizeof(*sah), M_SECA, M_NOWAIT | M_ZERO);
	if (sah == nullptr)
		return nullptr;
	// There is one list per SA state, indexed directly by the SADB_SASTATE values.
	for (auto &l : sah->sa_lists)
		LIST_INIT(&l);
	sah->saidx = *saidx;
	sah->state = SADB_SASTATE_MATURE;
	LIST_INSERT_HEAD(&sahtree, sah, link);
	return sah;
}

// Finds the first live head for an index. CMP_REQID ignores mode and treats a requested reqid of 0
// as a wildcard, so the head returned may differ from the request in both.
struct secashead *
key_getsah(const struct secasindex *saidx)
{
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (key_cmpsaidx(&sah->saidx, saidx, CMP_REQID))
			return sah;
	}
	return nullptr;
}

// Looks up an SPI, given in network order, among the SAs of one head that are not DEAD. No
// reference is taken, so the result must not be kept beyond the current operation.
struct secasvar *
key_getsavbyspi(struct secashead *sah, uint32_t spi)
{
	for (uint8_t state : alive_order) {
		struct secasvar *sav;
		LIST_FOREACH(sav, &sah->sa_lists[state], link)
		{
			if (sav->state != state) {
				ipseclog("key_getsavbyspi: invalid sav->state (queue: %d SA: %d)\n",
				    state, sav->state);
				continue;
			}
			if (sav->spi == spi)
				return sav;
		}
	}
	return nullptr;
}

// Moves an SA to the list of its new state. List and state field change together because the
// lookups skip an SA whose state disagrees with its list. The SA must already be linked, as the
// remove has no check for it.
void
key_sa_chgstate(struct secasvar *sav, uint8_t state)
{
	if (sav == nullptr)
		panic("key_sa_chgstate called with sav == NULL");
	if (sav->state == state)
		return;
	LIST_REMOVE(sav, link);
	sav->state = state;
	LIST_INSERT_HEAD(&sav->sah->sa_lists[state], sav, link);
}

// Drops one reference and destroys the SA when none remain. The caller's pointer is cleared only
// in that last case, so a pointer that is still non-null afterwards does not mean the caller still
// holds a reference.
void
key_freesav(struct secasvar **psav, const char *where, int tag)
{
	struct secasvar *sav = *psav;
	KASSERT(sav != nullptr);
	KASSERTMSG(sav->refcnt > 0, "key_freesav: refcnt %u", sav->refcnt);
	sav->refcnt--;
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_freesav SA:%p (SPI %lu) from %s:%u; refcnt now %u\n", sav,
		(u_long)ntohl(sav->spi), where, tag, sav->refcnt));
	if (sav->refcnt != 0)
		return;
	*psav = nullptr;
	// Whichever state list the SA is on, it is unlinked before its memory goes away.
	LIST_REMOVE(sav, link);
	key_cleansav(sav);
	kern_free(sav, M_SECA);
}

// Retires an SA: it becomes invisible to lookups at once, and the database's own reference is
// dropped. If key_allocsa handed out another one, the SA stays on the DEAD list until that user
// frees it. The caller must not touch sav afterwards.
void
key_sa_delete(struct secasvar *sav)
{
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	KEY_FREESAV(&sav);
}

// Returns 1 if the address belongs to this host, ignoring ports. IPv4 is checked against the
// interface addresses alone, while the IPv6 loopback address also counts when no interface lists
// it.
int
key_ismyaddr(const struct sockaddr *sa)
{
	switch (sa->sa_family) {
	case AF_INET: {
		const struct sockaddr_in *sin = (const struct sockaddr_in *)sa;
		struct in_ifaddr *ia;
		TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list)
		{
			if (ia->ia_addr.sin_family == sin->sin_family &&
			    ia->ia_addr.sin_len == sin->sin_len &&
			    ia->ia_addr.sin_addr.s_addr == sin->sin_addr.s_addr)
				return 1;
		}
		return 0;
	}
	case AF_INET6: {
		const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)sa;
		for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next)
			if (key_sockaddrcmp((const struct sockaddr *)&ia->ia_addr, sa, 0) == 0)
				return 1;
		static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
		return memcmp(&sin6->sin6_addr, loop, 16) == 0 ? 1 : 0;
	}
	default:
		return 0;
	}
}

namespace {

// Returns true if the SPI is already taken by an SA that ends at this host. Only local
// destinations are examined, because the receiver picks the SPI and SPIs on outgoing SAs are
// chosen by the peers.
bool
key_checkspidup(const struct secasindex *saidx, uint32_t spi)
{
	if (saidx->src.sa.sa_family != saidx->dst.sa.sa_family) {
		ipseclog("key_checkspidup: address family mismatched.\n");
		return false;
	}
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (!key_ismyaddr(&sah->saidx.dst.sa))
			continue;
		if (key_getsavbyspi(sah, spi) != nullptr)
			return true;
	}
	return false;
}

// Picks an unused SPI and returns it in network order, or 0 on failure. The range is handled in
// host order and converted for each duplicate check. Nothing is reserved here: key_getspi must
// store the value in an SA to claim it.
uint32_t
key_do_getnewspi(const struct sadb_spirange *range, const struct secasindex *saidx)
{
	uint32_t min = range != nullptr ? range->sadb_spirange_min : key_spi_minval;
	uint32_t max = range != nullptr ? range->sadb_spirange_max : key_spi_maxval;
	// An IPComp CPI has only 16 bits, so both bounds are cut to 0xffff. The default range becomes
	// 0x100 to 0xffff, and a requested 0x20000 to 0x30000 collapses to the single value 0xffff.
	if (saidx->proto == IPSEC_PROTO_IPCOMP) {
		if (min >= 0x10000)
			min = 0xffff;
		if (max >= 0x10000)
			max = 0xffff;
		if (min > max) {
			const uint32_t t = min;
			min = max;
			max = t;
		}
	}
	uint32_t newspi = 0;
	if (min == max) {
		if (key_checkspidup(saidx, htonl(min))) {
			ipseclog("key_do_getnewspi: SPI %u exists already.\n", min);
			return 0;
		}
		newspi = min;
	} else {
		u_int count;
		for (count = key_spi_trycnt; count > 0; count--) {
			// Maps a random number into the inclusive range: with 0x100 to 0x1ff the span is
			// 0x100, and a random 0x1234 gives 0x100 + 0x34 = 0x134. For the full 32-bit range the
			// sum wraps to 0, and the number is used as it is to avoid dividing by zero.
			const uint32_t span = max - min + 1;
			const uint32_t r = key_random();
			newspi = min + (span == 0 ? r : r % span);
			if (!key_checkspidup(saidx, htonl(newspi)))
				break;
		}
		// A count of 0 means that each try hit an SPI in use. An SPI of 0 is refused too, since
		// the caller reads 0 as failure.
		if (count == 0 || newspi == 0) {
			ipseclog("key_do_getnewspi: to allocate spi is failed.\n");
			return 0;
		}
	}
	return htonl(newspi);
}

// Loads an SA from the SA, key and lifetime extensions of a message. The old contents are
// discarded first, so a failure leaves the SA emptied rather than restored, and the caller must
// get rid of it. The SA is neither linked nor freed here and its state does not change.
int
key_setsaval(struct secasvar *sav, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	key_cleansav(sav);
	int error = 0;
	const uint8_t satype = mhp->msg->sadb_msg_satype;

	if (mhp->ext[SADB_EXT_SA] != nullptr) {
		const struct sadb_sa *sa0 = (const struct sadb_sa *)mhp->ext[SADB_EXT_SA];
		if (mhp->extlen[SADB_EXT_SA] < (int)sizeof(*sa0)) {
			error = EINVAL;
			goto fail;
		}
		// The algorithm numbers have to be set before the key extensions are examined, because
		// those checks ask whether the null algorithm was chosen.
		sav->auth_alg = sa0->sadb_sa_auth;
		sav->enc_alg = sa0->sadb_sa_encrypt;
		sav->flags = sa0->sadb_sa_flags;
		// The old format gets no replay state, so sav->replay stays null and readers of it must
		// test for that.
		if ((sav->flags & SADB_X_EXT_OLD) == 0) {
			const u_int w = sa0->sadb_sa_replay;
			// Header and bitmap share one zeroed block of sizeof(struct secreplay) + w bytes. With
			// a window of 0 the struct still exists, for its counter, but bitmap stays null.
			sav->replay = (struct secreplay *)kern_malloc(sizeof(struct secreplay) + w,
			    M_SECA, M_NOWAIT | M_ZERO);
			if (sav->replay == nullptr) {
				ipseclog("key_setsaval: No more memory.\n");
				error = ENOBUFS;
				goto fail;
			}
			sav->replay->wsize = w;
			if (w != 0)
				sav->replay->bitmap = (uint8_t *)(sav->replay + 1);
		}
	}

	if (mhp->ext[SADB_EXT_KEY_AUTH] != nullptr) {
		const struct sadb_key *key0 = (const struct sadb_key *)mhp->ext[SADB_EXT_KEY_AUTH];
		const int len = mhp->extlen[SADB_EXT_KEY_AUTH];
		bool ok = len >= (int)sizeof(*key0);
		if (ok && satype != SADB_SATYPE_AH && satype != SADB_SATYPE_ESP &&
		    satype != SADB_X_SATYPE_TCPSIGNATURE)
			ok = false;
		// A header-only extension holds no key and passes only for the null algorithm. A missing
		// extension is not an error here; update_add_complete decides which SA types need one.
		if (ok && len == (int)sizeof(*key0) && sav->auth_alg != alg_null_auth)
			ok = false;
		if (!ok) {
			ipseclog("key_setsaval: invalid key_auth values.\n");
			error = EINVAL;
			goto fail;
		}
		sav->key_auth = (struct sadb_key *)key_newbuf(key0, len);
		if (sav->key_auth == nullptr) {
			ipseclog("key_setsaval: No more memory.\n");
			error = ENOBUFS;
			goto fail;
		}
	}

	if (mhp->ext[SADB_EXT_KEY_ENCRYPT] != nullptr) {
		const struct sadb_key *key0 = (const struct sadb_key *)mhp->ext[SADB_EXT_KEY_ENCRYPT];
		const int len = mhp->extlen[SADB_EXT_KEY_ENCRYPT];
		bool ok = len >= (int)sizeof(*key0), keep = false;
		if (ok) {
			switch (satype) {
			case SADB_SATYPE_ESP:
				ok = len != (int)sizeof(*key0) || sav->enc_alg == alg_null_enc;
				keep = true;
				break;
			// IPComp has no key, so only a bare header is tolerated, and keep stays false so that
			// nothing is stored.
			case SADB_X_SATYPE_IPCOMP:
				ok = len == (int)sizeof(*key0);
				break;
			default:
				ok = false;
				break;
			}
		}
		if (!ok) {
			ipseclog("key_setsatval: invalid key_enc value.\n");
			error = EINVAL;
			goto fail;
		}
		if (keep) {
			sav->key_enc = (struct sadb_key *)key_newbuf(key0, len);
			if (sav->key_enc == nullptr) {
				ipseclog("key_setsaval: No more memory.\n");
				error = ENOBUFS;
				goto fail;
			}
		}
	}

	sav->ivlen = 0;
	{
		// The braces confine type to a block of its own: C++ does not let the earlier goto
		// statements jump past an initialised variable into its scope.
		int type = 0;
		switch (satype) {
		case SADB_SATYPE_AH:
			type = XF_AH;
			break;
		case SADB_SATYPE_ESP:
			type = XF_ESP;
			break;
		case SADB_X_SATYPE_IPCOMP:
			type = XF_IPCOMP;
			break;
		case SADB_X_SATYPE_TCPSIGNATURE:
			type = XF_TCPSIGNATURE;
			break;
		default:
			break;
		}
		error = xform_init(sav, type);
		if (error) {
			ipseclog("key_setsaval: unable to initialize SA type %u.\n", satype);
			goto fail;
		}
	}

	// Uptime is not disturbed when the wall clock is set. key_setdumpsa converts to wall time when
	// it reports an SA.
	sav->created = (uint64_t)time_uptime;
	sav->lifetime_current =
	    (struct sadb_lifetime *)kern_malloc(sizeof(struct sadb_lifetime), M_SECA, M_NOWAIT | M_ZERO);
	if (sav->lifetime_current == nullptr) {
		ipseclog("key_setsaval: No more memory.\n");
		error = ENOBUFS;
		goto fail;
	}
	sav->lifetime_current->sadb_lifetime_len = PFKEY_UNIT64_OF(sizeof(struct sadb_lifetime));
	sav->lifetime_current->sadb_lifetime_exttype = SADB_EXT_LIFETIME_CURRENT;
	sav->lifetime_current->sadb_lifetime_addtime = (uint64_t)time_uptime;

	// Relies on the HARD and SOFT constants being neighbours. The copy takes just the size of the
	// struct, so a longer extension is accepted and its tail dropped.
	for (int t = SADB_EXT_LIFETIME_HARD; t <= SADB_EXT_LIFETIME_SOFT; t++) {
		if (mhp->ext[t] == nullptr)
			continue;
		if (mhp->extlen[t] < (int)sizeof(struct sadb_lifetime)) {
			error = EINVAL;
			goto fail;
		}
		struct sadb_lifetime *l =
		    (struct sadb_lifetime *)key_newbuf(mhp->ext[t], sizeof(struct sadb_lifetime));
		if (l == nullptr) {
			ipseclog("key_setsaval: No more memory.\n");
			error = ENOBUFS;
			goto fail;
		}
		if (t == SADB_EXT_LIFETIME_HARD)
			sav->lifetime_hard = l;
		else
			sav->lifetime_soft = l;
	}
	(void)m;
	return 0;
fail:
	// Releases whatever had been set when the failure came; members not reached yet are null and
	// are skipped.
	key_cleansav(sav);
	return error;
}

// Makes the final consistency checks and moves the SA to MATURE, from where it can be used for
// traffic. On an error the state is unchanged, and key_update and key_add then discard the SA.
int
key_mature(struct secasvar *sav)
{
	const uint16_t proto = sav->sah->saidx.proto;
	int type = 0;
	switch (proto) {
	case IPSEC_PROTO_ESP:
	case IPSEC_PROTO_AH:
		// SPIs up to 255 are reserved for ESP and AH. The stored value is in network order and
		// must be converted before it is compared.
		if (ntohl(sav->spi) <= 255) {
			ipseclog("key_mature: illegal range of SPI %u.\n", ntohl(sav->spi));
			return EINVAL;
		}
		break;
	default:
		break;
	}
	switch (proto) {
	case IPSEC_PROTO_ESP:
		if ((sav->flags & (SADB_X_EXT_OLD | SADB_X_EXT_DERIV)) ==
		    (SADB_X_EXT_OLD | SADB_X_EXT_DERIV)) {
			ipseclog("key_mature: invalid flag (derived) given to old-esp.\n");
			return EINVAL;
		}
		type = XF_ESP;
		break;
	case IPSEC_PROTO_AH:
		if (sav->flags & SADB_X_EXT_DERIV) {
			ipseclog("key_mature: invalid flag (derived) given to AH SA.\n");
			return EINVAL;
		}
		if (sav->enc_alg != 0) {
			ipseclog("key_mature: protocol and algorithm mismated.\n");
			return EINVAL;
		}
		type = XF_AH;
		break;
	case IPSEC_PROTO_IPCOMP:
		if (sav->auth_alg != 0) {
			ipseclog("key_mature: protocol and algorithm mismated.\n");
			return EINVAL;
		}
		// The CPI must fit in 16 bits: 0xffff passes and 0x10000 is refused. The RAWCPI flag lifts
		// this limit.
		if ((sav->flags & SADB_X_EXT_RAWCPI) == 0 && ntohl(sav->spi) >= 0x10000) {
			ipseclog("key_mature: invalid cpi for IPComp.\n");
			return EINVAL;
		}
		type = XF_IPCOMP;
		break;
	case IPSEC_PROTO_TCPSIG:
		if (sav->enc_alg != 0) {
			ipseclog("%s: protocol and algorithm mismated.\n", "key_mature");
			return EINVAL;
		}
		type = XF_TCPSIGNATURE;
		break;
	default:
		ipseclog("key_mature: Invalid satype.\n");
		return EPROTONOSUPPORT;
	}
	const int error = xform_init(sav, type);
	if (error == 0)
		key_sa_chgstate(sav, SADB_SASTATE_MATURE);
	return error;
}

// Checks identity extensions but keeps none of them; the head's identity pointers are reset to
// null. A message must carry both identities with equal types, or neither.
int
key_setident(struct secashead *sah, const struct sadb_msghdr *mhp)
{
	const struct sadb_ident *s = (const struct sadb_ident *)mhp->ext[SADB_EXT_IDENTITY_SRC];
	const struct sadb_ident *d = (const struct sadb_ident *)mhp->ext[SADB_EXT_IDENTITY_DST];
	sah->ident_src = sah->ident_dst = nullptr;
	if (s == nullptr && d == nullptr)
		return 0;
	if (s == nullptr || d == nullptr) {
		ipseclog("key_setident: invalid identity.\n");
		return EINVAL;
	}
	if (s->sadb_ident_type != d->sadb_ident_type) {
		ipseclog("key_setident: ident type mismatch.\n");
		return EINVAL;
	}
	return 0;
}

} // namespace

// Creates a larval SA under sah with one reference, which belongs to the database. Returns null
// and sets *errp on failure, in which case nothing has been linked. Only GETSPI and ADD may create
// SAs; another message type gives EINVAL.
struct secasvar *
key_newsav(struct mbuf *m, const struct sadb_msghdr *mhp, struct secashead *sah, int *errp,
    const char *where, int tag)
{
	struct secasvar *sav =
	    (struct secasvar *)kern_malloc(sizeof(*sav), M_SECA, M_NOWAIT | M_ZERO);
	if (sav == nullptr) {
		ipseclog("key_newsa: No more memory.\n");
		*errp = ENOBUFS;
		return nullptr;
	}
	switch (mhp->msg->sadb_msg_type) {
	case SADB_GETSPI:
		// A placeholder: key_getspi stores the chosen SPI once this function returns.
		sav->spi = 0;
		break;
	case SADB_ADD:
		if (mhp->ext[SADB_EXT_SA] == nullptr) {
			kern_free(sav, M_SECA);
			ipseclog("key_newsa: invalid message is passed.\n");
			*errp = EINVAL;
			return nullptr;
		}
		sav->spi = ((const struct sadb_sa *)mhp->ext[SADB_EXT_SA])->sadb_sa_spi;
		break;
	default:
		kern_free(sav, M_SECA);
		*errp = EINVAL;
		return nullptr;
	}
	sav->seq = mhp->msg->sadb_msg_seq;
	sav->sah = sah;
	// An SA made by GETSPI skips this step, so it has no keys, replay state or lifetimes until an
	// UPDATE arrives. Code that can meet larval SAs must expect those pointers to be null.
	if (mhp->msg->sadb_msg_type == SADB_ADD) {
		*errp = key_setsaval(sav, m, mhp);
		if (*errp) {
			// A plain free is enough, as key_setsaval has cleaned up after itself and the SA is
			// not on a list yet.
			kern_free(sav, M_SECA);
			return nullptr;
		}
	}
	sav->created = (uint64_t)time_uptime;
	// Kept so that key_update can insist on the same pid that created the SA.
	sav->pid = mhp->msg->sadb_msg_pid;
	sav->refcnt = 1;
	sav->state = SADB_SASTATE_LARVAL;
	// New larval SAs go to the tail, in order of creation.
	struct secasvar *last = LIST_FIRST(&sah->sa_lists[SADB_SASTATE_LARVAL]);
	if (last == nullptr)
		LIST_INSERT_HEAD(&sah->sa_lists[SADB_SASTATE_LARVAL], sav, link);
	else {
		while (LIST_NEXT(last, link) != nullptr)
			last = LIST_NEXT(last, link);
		LIST_INSERT_AFTER(last, sav, link);
	}
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_newsav from %s:%u return SP:%p\n", where, tag, sav));
	*errp = 0;
	return sav;
}

namespace {

// Validates the front part every SA message shares and builds the index.
int
sa_front(const char *name, const struct sadb_msghdr *mhp, bool with_sa2, struct secasindex *saidx)
{
	// Returns 0 or an errno and does not reply itself, leaving that to the handler. The address
	// extensions must have passed has_addrs.
	const u_int proto = key_satype2proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		ipseclog("%s: invalid satype is passed.\n", name);
		return EINVAL;
	}
	// These defaults stay in force for DELETE and GET, which pass with_sa2 as false. Their
	// CMP_HEAD lookups ignore mode and reqid anyway.
	uint8_t mode = IPSEC_MODE_ANY;
	uint32_t reqid = 0;
	if (with_sa2 && mhp->ext[SADB_X_EXT_SA2] != nullptr) {
		const struct sadb_x_sa2 *sa2 = (const struct sadb_x_sa2 *)mhp->ext[SADB_X_EXT_SA2];
		mode = sa2->sadb_x_sa2_mode;
		// Only the low 16 bits are kept, so a reqid of 0x12345 is stored as 0x2345.
		reqid = sa2->sadb_x_sa2_reqid & 0xffff;
	}
	if (key_setsecasidx((uint16_t)proto, mode, reqid, ext_sa(mhp, SADB_EXT_ADDRESS_SRC),
		ext_sa(mhp, SADB_EXT_ADDRESS_DST), saidx) != 0)
		return EINVAL;
	// Overwrites the ports that came with the sockaddrs, so that a NAT-T request is compared with
	// heads by its NAT-T ports.
	if (key_set_natt_ports(&saidx->src, &saidx->dst, mhp) != 0)
		return EINVAL;
	return 0;
}

bool
has_addrs(const struct sadb_msghdr *mhp)
{
	return mhp->ext[SADB_EXT_ADDRESS_SRC] != nullptr && mhp->ext[SADB_EXT_ADDRESS_DST] != nullptr &&
	    mhp->extlen[SADB_EXT_ADDRESS_SRC] >= (int)sizeof(struct sadb_address) &&
	    mhp->extlen[SADB_EXT_ADDRESS_DST] >= (int)sizeof(struct sadb_address);
}

bool
has_sa(const struct sadb_msghdr *mhp)
{
	return mhp->ext[SADB_EXT_SA] != nullptr &&
	    mhp->extlen[SADB_EXT_SA] >= (int)sizeof(struct sadb_sa);
}

// UPDATE and ADD: SA, addresses, the key the SA type needs, and both or
// neither lifetime.
bool
update_add_complete(const struct sadb_msghdr *mhp)
{
	const uint8_t satype = mhp->msg->sadb_msg_satype;
	if (!has_sa(mhp) || !has_addrs(mhp))
		return false;
	if (satype == SADB_SATYPE_ESP && mhp->ext[SADB_EXT_KEY_ENCRYPT] == nullptr)
		return false;
	if (satype == SADB_SATYPE_AH && mhp->ext[SADB_EXT_KEY_AUTH] == nullptr)
		return false;
	if ((mhp->ext[SADB_EXT_LIFETIME_HARD] != nullptr) != (mhp->ext[SADB_EXT_LIFETIME_SOFT] != nullptr))
		return false;
	return true;
}

// Several heads can share protocol and addresses but differ in mode or reqid, so the search goes
// on past a matching head that lacks the SPI. The SA found is returned through savp without a
// reference.
struct secashead *
head_with_spi(const struct secasindex *saidx, uint32_t spi, struct secasvar **savp)
{
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (sah->state == SADB_SASTATE_DEAD)
			continue;
		if (!key_cmpsaidx(&sah->saidx, saidx, CMP_HEAD))
			continue;
		*savp = key_getsavbyspi(sah, spi);
		if (*savp != nullptr)
			return sah;
	}
	return nullptr;
}

} // namespace

// Returns one mbuf with the SA extension, or null when none is available. It holds algorithm
// numbers, flags and window size but no key bytes. The state is copied as it is now, so a state
// change that should be visible must come first.
struct mbuf *
key_setsadbsa(const struct secasvar *sav)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = sizeof(struct sadb_sa);
	struct sadb_sa *p = mtod(m, struct sadb_sa *);
	memset(p, 0, sizeof(*p));
	p->sadb_sa_len = PFKEY_UNIT64_OF(sizeof(*p));
	p->sadb_sa_exttype = SADB_EXT_SA;
	p->sadb_sa_spi = sav->spi;
	p->sadb_sa_replay = (uint8_t)(sav->replay != nullptr ? sav->replay->wsize : 0);
	p->sadb_sa_state = sav->state;
	p->sadb_sa_auth = sav->auth_alg;
	p->sadb_sa_encrypt = sav->enc_alg;
	p->sadb_sa_flags = sav->flags;
	return m;
}

struct mbuf *
key_setsadbxsa2(uint8_t mode, uint32_t seq, uint32_t reqid)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = sizeof(struct sadb_x_sa2);
	struct sadb_x_sa2 *p = mtod(m, struct sadb_x_sa2 *);
	memset(p, 0, sizeof(*p));
	p->sadb_x_sa2_len = PFKEY_UNIT64_OF(sizeof(*p));
	p->sadb_x_sa2_exttype = SADB_X_EXT_SA2;
	p->sadb_x_sa2_mode = mode;
	p->sadb_x_sa2_sequence = seq;
	p->sadb_x_sa2_reqid = reqid;
	return m;
}

// Makes the file-local NAT-T port step available to other callers; returns 0, or -1 for a
// malformed extension.
int
key_sa_natt_ports(struct secasindex *saidx, const struct sadb_msghdr *mhp)
{
	return key_set_natt_ports(&saidx->src, &saidx->dst, mhp);
}

namespace {

// Copies an extension into one mbuf, taking a cluster when it exceeds MLEN, as a long key may. The
// data lands in one piece, so callers can patch fields through mtod.
struct mbuf *
key_ext_copy(const void *src, int len)
{
	struct mbuf *m = len > MLEN ? m_getcl(M_DONTWAIT, MT_DATA, 0) : m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = len;
	memcpy(mtod(m, void *), src, len);
	return m;
}

// Makes a zeroed extension with its header filled in. len must fit in a plain mbuf and be a
// multiple of 8, because the header counts 64-bit units: 16 bytes is written as 2.
struct mbuf *
key_ext_small(int len, uint16_t exttype)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = len;
	memset(mtod(m, void *), 0, len);
	struct sadb_ext *e = mtod(m, struct sadb_ext *);
	e->sadb_ext_len = PFKEY_UNIT64_OF(len);
	e->sadb_ext_type = exttype;
	return m;
}

// The reply to ADD and UPDATE: the request's header and SA-describing
// extensions, keys left out.
struct mbuf *
key_getmsgbuf_x1(struct mbuf *m, const struct sadb_msghdr *mhp)
{
	// The 9 is the number of extension types listed after it and must be changed along with the
	// list.
	struct mbuf *n = key_gather_mbuf(m, mhp, 1, 9, SADB_EXT_RESERVED, SADB_EXT_SA, SADB_X_EXT_SA2,
	    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST, SADB_EXT_LIFETIME_HARD, SADB_EXT_LIFETIME_SOFT,
	    SADB_EXT_IDENTITY_SRC, SADB_EXT_IDENTITY_DST);
	if (n == nullptr)
		return nullptr;
	if (n->m_len < (int)sizeof(struct sadb_msg)) {
		// m_pullup frees the chain when it fails, so there is nothing left to release on that
		// path.
		n = m_pullup(n, sizeof(struct sadb_msg));
		if (n == nullptr)
			return nullptr;
	}
	mtod(n, struct sadb_msg *)->sadb_msg_errno = 0;
	key_setmsglen(n);
	return n;
}

} // namespace

// Builds a full description of one SA for GET and DUMP. Unlike the replies to ADD and UPDATE it
// includes the keys. Returns null if any part could not be allocated.
struct mbuf *
key_setdumpsa(struct secasvar *sav, uint8_t type, uint8_t satype, uint32_t seq, uint32_t pid)
{
	struct mbuf *result = key_setsadbmsg(type, satype, seq, pid, (uint16_t)sav->refcnt);
	if (result == nullptr)
		return nullptr;
	const struct secashead *sah = sav->sah;
	bool ok = true;
	// A failed part only clears ok and the building goes on. Parts already joined belong to
	// result, so the single m_freem at the end releases them too.
	auto add = [&](struct mbuf *n) {
		if (n == nullptr)
			ok = false;
		else
			m_cat(result, n);
	};
	add(key_setsadbsa(sav));
	{
		struct mbuf *n = key_ext_small(sizeof(struct sadb_x_sa2), SADB_X_EXT_SA2);
		if (n != nullptr) {
			struct sadb_x_sa2 *p = mtod(n, struct sadb_x_sa2 *);
			p->sadb_x_sa2_mode = sah->saidx.mode;
			p->sadb_x_sa2_sequence = sav->replay != nullptr ? sav->replay->count : 0;
			p->sadb_x_sa2_reqid = sah->saidx.reqid;
		}
		add(n);
	}
	if (sav->lifetime_hard != nullptr)
		add(key_ext_copy(sav->lifetime_hard, sizeof(struct sadb_lifetime)));
	if (sav->lifetime_soft != nullptr)
		add(key_ext_copy(sav->lifetime_soft, sizeof(struct sadb_lifetime)));
	if (sav->lifetime_current != nullptr) {
		struct mbuf *n = key_ext_copy(sav->lifetime_current, sizeof(struct sadb_lifetime));
		if (n != nullptr) {
			struct sadb_lifetime *l = mtod(n, struct sadb_lifetime *);
			// The difference is the wall time at boot. With a wall clock of 1000500 and an uptime
			// of 500 it is 1000000, so an SA added at uptime 200 is reported as 1000200. Only the
			// copy is changed.
			const uint64_t wall = (uint64_t)(time_second - time_uptime);
			l->sadb_lifetime_addtime += wall;
			// A use time of 0 means the SA has not been used, and it must stay 0 rather than turn
			// into the boot time.
			if (l->sadb_lifetime_usetime != 0)
				l->sadb_lifetime_usetime += wall;
		}
		add(n);
	}
	add(key_setsadbaddr(SADB_EXT_ADDRESS_SRC, &sah->saidx.src.sa, 255, IPSEC_ULPROTO_ANY));
	add(key_setsadbaddr(SADB_EXT_ADDRESS_DST, &sah->saidx.dst.sa, 255, IPSEC_ULPROTO_ANY));
	if (sav->key_auth != nullptr)
		add(key_ext_copy(sav->key_auth, (int)key_ext_bytes(sav->key_auth)));
	if (sav->key_enc != nullptr)
		add(key_ext_copy(sav->key_enc, (int)key_ext_bytes(sav->key_enc)));
	{
		struct mbuf *n = key_ext_small(sizeof(struct sadb_x_nat_t_type), SADB_X_EXT_NAT_T_TYPE);
		if (n != nullptr)
			mtod(n, struct sadb_x_nat_t_type *)->sadb_x_nat_t_type_type = (uint8_t)sav->natt_type;
		add(n);
	}
	if (sav->natt_type != 0) {
		const int ports[] = {SADB_X_EXT_NAT_T_SPORT, SADB_X_EXT_NAT_T_DPORT};
		for (int t : ports) {
			struct mbuf *n = key_ext_small(sizeof(struct sadb_x_nat_t_port), (uint16_t)t);
			if (n != nullptr)
				mtod(n, struct sadb_x_nat_t_port *)->sadb_x_nat_t_port_port =
				    get_port(t == SADB_X_EXT_NAT_T_SPORT ? &sah->saidx.src : &sah->saidx.dst);
			add(n);
		}
		if (sav->natt_frag != 65535) {
			struct mbuf *n = key_ext_small(sizeof(struct sadb_x_nat_t_frag), SADB_X_EXT_NAT_T_FRAG);
			if (n != nullptr)
				mtod(n, struct sadb_x_nat_t_frag *)->sadb_x_nat_t_frag_fraglen = sav->natt_frag;
			add(n);
		}
	}
	if (!ok) {
		m_freem(result);
		return nullptr;
	}
	// m_cat does not update the packet header, so the total is computed once the parts are joined
	// and before the message length is set from it.
	result->m_pkthdr.len = m_length(result);
	key_setmsglen(result);
	return result;
}

// Reserves an SPI by creating a larval SA that holds it, and reports the number to the requesting
// socket only. A later UPDATE with the same pid supplies the keys.
int
key_getspi(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	if (!has_addrs(mhp)) {
		ipseclog("key_getspi: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct secasindex saidx;
	const int error = sa_front("key_getspi", mhp, true, &saidx);
	if (error)
		return key_senderror(so, m, error);
	const struct sadb_spirange *range = mhp->ext[SADB_EXT_SPIRANGE] != nullptr
	    ? (const struct sadb_spirange *)mhp->ext[SADB_EXT_SPIRANGE]
	    : nullptr;
	const uint32_t spi = key_do_getnewspi(range, &saidx);
	if (spi == 0)
		return key_senderror(so, m, EINVAL);
	struct secashead *sah = key_getsah(&saidx);
	if (sah == nullptr) {
		sah = key_newsah(&saidx);
		if (sah == nullptr) {
			ipseclog("key_getspi: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
	}
	int err;
	struct secasvar *sav = KEY_NEWSAV(m, mhp, sah, &err);
	if (sav == nullptr)
		return key_senderror(so, m, err);
	// Until this store the SA carries SPI 0 and the chosen number is not yet seen as taken by
	// key_checkspidup.
	sav->spi = spi;
	key_acquire_refresh(mhp->msg->sadb_msg_seq);

	// The three pieces are all requested before one shared check. m_freem accepts null, so the
	// error path need not know which of them failed.
	struct mbuf *n = key_gather_mbuf(m, mhp, 1, 1, SADB_EXT_RESERVED);
	struct mbuf *sa = key_ext_small(sizeof(struct sadb_sa), SADB_EXT_SA);
	struct mbuf *addrs = key_gather_mbuf(m, mhp, 0, 2, SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
	if (n == nullptr || sa == nullptr || addrs == nullptr) {
		m_freem(n);
		m_freem(sa);
		m_freem(addrs);
		return key_senderror(so, m, ENOBUFS);
	}
	// Filled in before joining, because m_cat may copy a small mbuf's data into the one before it
	// and free it.
	mtod(sa, struct sadb_sa *)->sadb_sa_spi = spi;
	m_cat(n, sa);
	m_cat(n, addrs);
	n->m_pkthdr.len = m_length(n);
	struct sadb_msg *newmsg = mtod(n, struct sadb_msg *);
	newmsg->sadb_msg_seq = sav->seq;
	newmsg->sadb_msg_errno = 0;
	key_setmsglen(n);
	// The request can go only now: the reply was gathered from it, and the error paths above still
	// had to pass it to key_senderror.
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

// Fills an existing SA from the message and matures it. Checks that can refuse the request without
// harm come first, since from key_setsaval on the old contents are gone and a failure there or in
// key_mature deletes the SA. Success is announced to all listening sockets.
int
key_update(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	struct secasindex saidx;
	if (key_satype2proto(mhp->msg->sadb_msg_satype) == 0) {
		ipseclog("key_update: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!update_add_complete(mhp)) {
		ipseclog("key_update: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	int error = sa_front("key_update", mhp, true, &saidx);
	if (error)
		return key_senderror(so, m, error);
	// Malformed NAT-T extensions are refused before the SA is touched.
	if (!natt_info_valid(mhp))
		return key_senderror(so, m, EINVAL);
	struct secashead *sah = key_getsah(&saidx);
	if (sah == nullptr) {
		ipseclog("key_update: no SA index found.\n");
		return key_senderror(so, m, ENOENT);
	}
	error = key_setident(sah, mhp);
	if (error)
		return key_senderror(so, m, error);
	const struct sadb_sa *sa0 = (const struct sadb_sa *)mhp->ext[SADB_EXT_SA];
	struct secasvar *sav = key_getsavbyspi(sah, sa0->sadb_sa_spi);
	if (sav == nullptr) {
		ipseclog("key_update: no such a SA found (spi:%u)\n", ntohl(sa0->sadb_sa_spi));
		return key_senderror(so, m, EINVAL);
	}
	const u_int proto = key_satype2proto(mhp->msg->sadb_msg_satype);
	if (sav->sah->saidx.proto != proto) {
		ipseclog("key_update: protocol mismatched (DB=%u param=%u)\n", sav->sah->saidx.proto,
		    proto);
		return key_senderror(so, m, EINVAL);
	}
	// Only the process that created the SA, by GETSPI or ADD, may update it.
	if (sav->pid != mhp->msg->sadb_msg_pid) {
		ipseclog("key_update: pid mismatched (DB:%u param:%u)\n", sav->pid,
		    mhp->msg->sadb_msg_pid);
		return key_senderror(so, m, EINVAL);
	}
	error = key_setsaval(sav, m, mhp);
	if (error) {
		// The SA has been emptied by now and could not be used, so it is removed instead of being
		// left in its old state.
		key_sa_delete(sav);
		return key_senderror(so, m, error);
	}
	if (key_handle_natt_info(sav, mhp) != 0)
		return key_senderror(so, m, EINVAL);
	error = key_mature(sav);
	if (error) {
		key_sa_delete(sav);
		return key_senderror(so, m, error);
	}
	struct mbuf *n = key_getmsgbuf_x1(m, mhp);
	if (n == nullptr) {
		ipseclog("key_update: No more memory.\n");
		return key_senderror(so, m, ENOBUFS);
	}
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Creates and matures an SA in one step from a message that carries its own SPI. A head is made on
// demand.
int
key_add(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	struct secasindex saidx;
	if (key_satype2proto(mhp->msg->sadb_msg_satype) == 0) {
		ipseclog("key_add: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!update_add_complete(mhp)) {
		ipseclog("key_add: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	int error = sa_front("key_add", mhp, true, &saidx);
	if (error)
		return key_senderror(so, m, error);
	// Checked before anything is made: a refused ADD leaves no larval SA.
	if (!natt_info_valid(mhp))
		return key_senderror(so, m, EINVAL);
	struct secashead *sah = key_getsah(&saidx);
	if (sah == nullptr) {
		sah = key_newsah(&saidx);
		if (sah == nullptr) {
			ipseclog("key_add: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
	}
	error = key_setident(sah, mhp);
	if (error)
		return key_senderror(so, m, error);
	const struct sadb_sa *sa0 = (const struct sadb_sa *)mhp->ext[SADB_EXT_SA];
	// The duplicate test covers this head only and skips DEAD SAs, so an SPI can be added again
	// right after it was deleted.
	if (key_getsavbyspi(sah, sa0->sadb_sa_spi) != nullptr) {
		ipseclog("key_add: SA already exists.\n");
		return key_senderror(so, m, EEXIST);
	}
	struct secasvar *sav = KEY_NEWSAV(m, mhp, sah, &error);
	if (sav == nullptr)
		return key_senderror(so, m, error);
	if (key_handle_natt_info(sav, mhp) != 0)
		return key_senderror(so, m, EINVAL);
	error = key_mature(sav);
	if (error) {
		// The SA is still larval and holds just its first reference, so dropping that one unlinks
		// and frees it without a stay on the DEAD list.
		KEY_FREESAV(&sav);
		return key_senderror(so, m, error);
	}
	struct mbuf *n = key_getmsgbuf_x1(m, mhp);
	if (n == nullptr) {
		ipseclog("key_update: No more memory.\n");
		return key_senderror(so, m, ENOBUFS);
	}
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Has two forms. With an SA extension it deletes the one SA with that SPI, larval ones included;
// without it, it deletes the MATURE and DYING SAs of each live head that matches protocol and
// addresses, and finding none is not an error.
int
key_delete(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	struct secasindex saidx;
	if (key_satype2proto(mhp->msg->sadb_msg_satype) == 0) {
		ipseclog("key_delete: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!has_addrs(mhp)) {
		ipseclog("key_delete: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const int error = sa_front("key_delete", mhp, false, &saidx);
	if (error)
		return key_senderror(so, m, error);
	struct mbuf *n;
	if (mhp->ext[SADB_EXT_SA] == nullptr) {
		ipseclog("key_delete: doing delete all.\n");
		struct secashead *sah;
		LIST_FOREACH(sah, &sahtree, link)
		{
			if (sah->state == SADB_SASTATE_DEAD || !key_cmpsaidx(&sah->saidx, &saidx, CMP_HEAD))
				continue;
			for (uint8_t state : valid_order) {
				struct secasvar *sav, *next;
				for (sav = LIST_FIRST(&sah->sa_lists[state]); sav != nullptr; sav = next) {
					// Read before the delete, which moves the SA to the DEAD list or frees it;
					// either way its link would no longer lead through this list.
					next = LIST_NEXT(sav, link);
					if (sav->state != state) {
						ipseclog("key_delete_all: invalid sav->state (queue: %d SA: %d)\n",
						    state, sav->state);
						continue;
					}
					key_sa_delete(sav);
				}
			}
		}
		n = key_gather_mbuf(m, mhp, 1, 3, SADB_EXT_RESERVED, SADB_EXT_ADDRESS_SRC,
		    SADB_EXT_ADDRESS_DST);
	} else {
		if (!has_sa(mhp)) {
			ipseclog("key_delete: invalid message is passed.\n");
			return key_senderror(so, m, EINVAL);
		}
		const struct sadb_sa *sa0 = (const struct sadb_sa *)mhp->ext[SADB_EXT_SA];
		struct secasvar *sav = nullptr;
		if (head_with_spi(&saidx, sa0->sadb_sa_spi, &sav) == nullptr) {
			ipseclog("key_delete: no SA found.\n");
			return key_senderror(so, m, ENOENT);
		}
		key_sa_delete(sav);
		n = key_gather_mbuf(m, mhp, 1, 4, SADB_EXT_RESERVED, SADB_EXT_SA, SADB_EXT_ADDRESS_SRC,
		    SADB_EXT_ADDRESS_DST);
	}
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	mtod(n, struct sadb_msg *)->sadb_msg_errno = 0;
	key_setmsglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Reports one SA to the requesting socket alone, since the reply contains keys.
int
key_get(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	struct secasindex saidx;
	if (key_satype2proto(mhp->msg->sadb_msg_satype) == 0) {
		ipseclog("key_get: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!has_sa(mhp) || !has_addrs(mhp)) {
		ipseclog("key_get: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	const int error = sa_front("key_get", mhp, false, &saidx);
	if (error)
		return key_senderror(so, m, error);
	const struct sadb_sa *sa0 = (const struct sadb_sa *)mhp->ext[SADB_EXT_SA];
	struct secasvar *sav = nullptr;
	struct secashead *sah = head_with_spi(&saidx, sa0->sadb_sa_spi, &sav);
	if (sah == nullptr) {
		ipseclog("key_get: no SA found.\n");
		return key_senderror(so, m, ENOENT);
	}
	// Taken from the protocol of the head that was found rather than from the request.
	const uint8_t satype = key_proto2satype(sah->saidx.proto);
	if (satype == 0) {
		ipseclog("key_get: there was invalid proto in SAD.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct mbuf *n = key_setdumpsa(sav, SADB_GET, satype, mhp->msg->sadb_msg_seq,
	    mhp->msg->sadb_msg_pid);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

// Deletes the SAs of one protocol, or of all protocols when the type maps to IPSEC_PROTO_ANY,
// larval ones included. Having nothing to delete is still a success.
int
key_flush(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	const u_int proto = key_satype2proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		ipseclog("key_flush: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (proto != IPSEC_PROTO_ANY && proto != sah->saidx.proto)
			continue;
		for (uint8_t state : alive_order) {
			struct secasvar *sav, *next;
			for (sav = LIST_FIRST(&sah->sa_lists[state]); sav != nullptr; sav = next) {
				next = LIST_NEXT(sav, link);
				key_sa_delete(sav);
			}
		}
		// The head stays linked but lookups that test its state now pass over it, so the next ADD
		// or GETSPI makes a new one. SAs that are still referenced remain on its DEAD list.
		sah->state = SADB_SASTATE_DEAD;
	}
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		ipseclog("key_flush: No more memory.\n");
		return key_senderror(so, m, ENOBUFS);
	}
	// The request itself becomes the reply, cut down to its bare header. The rest of the chain is
	// freed and unlinked before the lengths are set to match.
	if (m->m_next != nullptr) {
		m_freem(m->m_next);
		m->m_next = nullptr;
	}
	m->m_pkthdr.len = m->m_len = sizeof(struct sadb_msg);
	struct sadb_msg *newmsg = mtod(m, struct sadb_msg *);
	newmsg->sadb_msg_errno = 0;
	newmsg->sadb_msg_len = PFKEY_UNIT64_OF(m->m_pkthdr.len);
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}

// Builds one packet per SA, linked through m_nextpkt, which the caller then owns. It walks the
// database twice, to count and then to build, so the lists must not change in between; key_dump
// raises the interrupt level for this. An empty result and a failed message both give ENOENT.
struct mbuf *
key_dump_chain(u_int proto, uint32_t pid, int *errp)
{
	u_int cnt = 0;
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (proto != IPSEC_PROTO_ANY && proto != sah->saidx.proto)
			continue;
		for (uint8_t state : any_order) {
			struct secasvar *sav;
			LIST_FOREACH(sav, &sah->sa_lists[state], link)
				cnt++;
		}
	}
	if (cnt == 0) {
		*errp = ENOENT;
		return nullptr;
	}
	struct mbuf *chain = nullptr, *last = nullptr;
	LIST_FOREACH(sah, &sahtree, link)
	{
		if (proto != IPSEC_PROTO_ANY && proto != sah->saidx.proto)
			continue;
		const uint8_t satype = key_proto2satype(sah->saidx.proto);
		for (uint8_t state : any_order) {
			struct secasvar *sav;
			LIST_FOREACH(sav, &sah->sa_lists[state], link)
			{
				// The count runs down and serves as the sequence number: three SAs are sent as 2,
				// 1 and 0, and the 0 tells the reader that the dump is complete.
				--cnt;
				struct mbuf *n =
				    satype == 0 ? nullptr : key_setdumpsa(sav, SADB_DUMP, satype, cnt, pid);
				if (n == nullptr) {
					key_freechain(chain);
					*errp = ENOENT;
					return nullptr;
				}
				if (last == nullptr)
					chain = n;
				else
					last->m_nextpkt = n;
				last = n;
			}
		}
	}
	*errp = 0;
	return chain;
}

// m_freem follows only the mbufs of one packet, so the link to the next packet is saved and cut
// before each free. A null chain is fine.
void
key_freechain(struct mbuf *chain)
{
	while (chain != nullptr) {
		struct mbuf *next = chain->m_nextpkt;
		chain->m_nextpkt = nullptr;
		m_freem(chain);
		chain = next;
	}
}

int
key_dump(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	const u_int proto = key_satype2proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		ipseclog("key_dump: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	// Gives up early when the receiver has no room, sparing the two walks. This path frees the
	// request and returns the error without sending a message.
	if (sbspace(&so->so_rcv) <= 0) {
		m_freem(m);
		return ENOBUFS;
	}
	const int s = splsoftnet();
	int error;
	struct mbuf *chain = key_dump_chain(proto, mhp->msg->sadb_msg_pid, &error);
	splx(s);
	if (chain == nullptr)
		return key_senderror(so, m, error);
	uint64_t bytes = 0;
	// The bytes are added up before sending, because the chain is handed over to key_sendup_chain.
	for (struct mbuf *n = chain; n != nullptr; n = n->m_nextpkt)
		bytes += (uint64_t)n->m_pkthdr.len;
	pfkeystat_inc(PFKEY_STAT_IN_TOTAL);
	pfkeystat_add(PFKEY_STAT_IN_BYTES, bytes);
	m_freem(m);
	return key_sendup_chain(so, chain);
}

// Finds the SA for an arriving packet by destination, protocol and SPI; the source address is not
// compared. The result carries an extra reference that the caller must drop with KEY_FREESAV.
// Returns null if nothing matches.
struct secasvar *
key_allocsa(union sockaddr_union *dst, u_int proto, uint32_t spi, uint16_t sport, uint16_t dport,
    const char *where, int tag)
{
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_allocsa from %s:%u\n", where, tag));
	const int chkport = sport != 0 && dport != 0;
	bool by_alg = false;
	uint16_t cpi = 0;
	if (proto == IPSEC_PROTO_IPCOMP) {
		cpi = (uint16_t)(ntohl(spi) & 0xffff);
		// Small CPIs name a well-known compression algorithm instead of a negotiated SA, so below
		// the limit the CPI is compared with comp_alg and not with the SPI.
		by_alg = cpi < IPCOMP_CPI_NEGOTIATE_MIN;
	}
	const uint8_t prefer_old[] = {SADB_SASTATE_DYING, SADB_SASTATE_MATURE};
	const uint8_t prefer_new[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
	const uint8_t *order = key_prefered_oldsa ? prefer_old : prefer_new;
	const int s = splsoftnet();
	struct secasvar *found = nullptr;
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		// The old or new preference works within one head only. The first head with a match in
		// either state ends the search.
		for (int i = 0; i < 2 && found == nullptr; i++) {
			const uint8_t state = order[i];
			struct secasvar *sav;
			LIST_FOREACH(sav, &sah->sa_lists[state], link)
			{
				if (sav->state != state) {
					ipseclog("%s: state mismatched (TREE=%d SA=%d)\n", "key_allocsav",
					    state, sav->state);
					continue;
				}
				if (sah->saidx.proto != proto)
					continue;
				if (by_alg ? sav->comp_alg != cpi : sav->spi != spi)
					continue;
				// Writes dport into the caller's own address, which stays changed after the
				// return. sport only helps decide whether ports are compared at all: if either is
				// 0 they are ignored.
				set_port(dst, dport);
				if (key_sockaddrcmp(&dst->sa, &sah->saidx.dst.sa, chkport) != 0)
					continue;
				found = sav;
				break;
			}
		}
		if (found != nullptr)
			break;
	}
	// The reference is taken before the interrupt level drops, so the SA cannot be freed between
	// the search and its use.
	if (found != nullptr)
		found->refcnt++;
	splx(s);
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_allocsa return SA:%p; refcnt %u\n", found,
					   found != nullptr ? found->refcnt : 0));
	return found;
}

namespace {

// The DELETE notice of an SA retired by a newer one.
void
key_notify_retired(struct secasvar *sav)
{
	const uint8_t satype = key_proto2satype(sav->sah->saidx.proto);
	if (satype == 0)
		return;
	// The count is reported as it will be after the caller's coming release, hence the minus one.
	// This must therefore run while the SA still holds that reference. The notice is best effort:
	// when memory is short, nothing is sent.
	struct mbuf *m = key_setsadbmsg(SADB_DELETE, satype, 0, 0, (uint16_t)(sav->refcnt - 1));
	if (m == nullptr)
		return;
	struct mbuf *parts[3] = {
	    key_setsadbaddr(SADB_EXT_ADDRESS_SRC, &sav->sah->saidx.src.sa, 255, IPSEC_ULPROTO_ANY),
	    key_setsadbaddr(SADB_EXT_ADDRESS_DST, &sav->sah->saidx.dst.sa, 255, IPSEC_ULPROTO_ANY),
	    key_setsadbsa(sav),
	};
	bool ok = true;
	for (struct mbuf *p : parts) {
		if (p == nullptr)
			ok = false;
		else
			m_cat(m, p);
	}
	if (!ok) {
		m_freem(m);
		return;
	}
	m->m_pkthdr.len = m_length(m);
	key_setmsglen(m);
	(void)key_sendup_mbuf(nullptr, m, KEY_SENDUP_REGISTERED);
}

// SAs that reached MATURE or DYING went through key_setsaval, which creates lifetime_current, so
// null here means a broken database and not bad input.
uint64_t
addtime(const struct secasvar *sav)
{
	if (sav->lifetime_current == nullptr)
		panic("key_do_allocsa_policy: lifetime_current is NULL");
	return sav->lifetime_current->sadb_lifetime_addtime;
}

} // namespace

// Chooses the SA of a head to send with and takes a reference for the caller. The second state is
// tried only if the first has no candidate. When new SAs are preferred, the search also retires
// the older ones it passes.
struct secasvar *
key_do_allocsa_policy(struct secashead *sah)
{
	const uint8_t prefer_old[] = {SADB_SASTATE_DYING, SADB_SASTATE_MATURE};
	const uint8_t prefer_new[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
	const uint8_t *order = key_prefered_oldsa ? prefer_old : prefer_new;
	for (int i = 0; i < 2; i++) {
		const uint8_t state = order[i];
		struct secasvar *candidate = nullptr, *sav, *next;
		for (sav = LIST_FIRST(&sah->sa_lists[state]); sav != nullptr; sav = next) {
			next = LIST_NEXT(sav, link);
			if (sav->state != state) {
				ipseclog("%s: state mismatched (TREE=%d SA=%d)\n", "key_do_allocsa_policy",
				    state, sav->state);
				continue;
			}
			if (candidate == nullptr) {
				candidate = sav;
				continue;
			}
			if (key_prefered_oldsa) {
				// With old SAs preferred the smallest add time wins and the others stay untouched,
				// ready for use later.
				if (addtime(sav) < addtime(candidate))
					candidate = sav;
				continue;
			}
			struct secasvar *loser;
			// The newest stays and the rest are retired. With add times 100, 300 and 200, the 300
			// replaces and retires the 100, then the 200 loses to the 300. On a tie the SA met
			// first is kept.
			if (addtime(sav) > addtime(candidate)) {
				loser = candidate;
				candidate = sav;
			} else
				loser = sav;
			// A loser with an add time of 0 is passed over but not retired.
			if (addtime(loser) == 0)
				continue;
			// The order matters: the state change comes first so that the notice shows DEAD, and
			// the release comes last because it may free the SA. next was saved earlier, so the
			// walk survives the move.
			key_sa_chgstate(loser, SADB_SASTATE_DEAD);
			key_notify_retired(loser);
			KEY_FREESAV(&loser);
		}
		if (candidate != nullptr) {
			candidate->refcnt++;
			KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP allocsa_policy cause refcnt++:%d SA:%p\n",
							   candidate->refcnt, candidate));
			return candidate;
		}
	}
	return nullptr;
}

void
key_sa_routechange(struct sockaddr *dst)
{
	(void)dst;
}

// Adds one packet to the SA's usage counters. SAs still waiting for an UPDATE have no
// lifetime_current and are not counted. The use time is uptime, which key_setdumpsa converts for
// reports.
void
key_sa_recordxfer(struct secasvar *sav, struct mbuf *m)
{
	KASSERT(sav != nullptr && m != nullptr);
	if (sav->lifetime_current == nullptr)
		return;
	sav->lifetime_current->sadb_lifetime_bytes += (uint64_t)m->m_pkthdr.len;
	sav->lifetime_current->sadb_lifetime_allocations++;
	sav->lifetime_current->sadb_lifetime_usetime = (uint64_t)time_uptime;
}

int
key_nat_map(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	// Here the three NAT-T extensions are mandatory: a missing one is an error, whereas
	// natt_present treats it as a message without NAT-T.
	const int need[] = {SADB_X_EXT_NAT_T_TYPE, SADB_X_EXT_NAT_T_SPORT, SADB_X_EXT_NAT_T_DPORT};
	for (int t : need)
		if (mhp->ext[t] == nullptr || mhp->extlen[t] < 8) {
			ipseclog("key_nat_map: invalid message.\n");
			return key_senderror(so, m, EINVAL);
		}
	const int opt[] = {SADB_X_EXT_NAT_T_OAI, SADB_X_EXT_NAT_T_OAR, SADB_X_EXT_NAT_T_FRAG};
	for (int t : opt)
		if (mhp->ext[t] != nullptr && mhp->extlen[t] < 8) {
			ipseclog("key_nat_map: invalid message\n");
			return key_senderror(so, m, EINVAL);
		}
	printf("sadb_nat_map called\n");
	m_freem(m);
	return 0;
}
