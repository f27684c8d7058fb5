/*
 * Links the records that the key code walks. A policy heads a chain of requests, each pointing
 * back to it and keeping a reference to an SA; a head groups SAs into one list per state, so an
 * SA's state and its list have to change together. Acquire entries remember recent asks so that
 * repeats can be throttled. Creation and last-use times are uptime in seconds, which the timer
 * compares with its own clock.
 */
#ifndef _NETIPSEC_KEYDB_H_
#define _NETIPSEC_KEYDB_H_

// The key engine's records: policies with their transform requests, SA
// heads grouping SAs by index, and the SAs themselves. Counted references;
// a record is freed with its last one.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "netinet6/in6.h"

// Holds either address family, with sa giving access to the family field first. The assertion
// below pins the size to that of sockaddr_in6, the largest member.
union sockaddr_union {
	struct sockaddr sa;
	struct sockaddr_in sin;
	struct sockaddr_in6 sin6;
};
static_assert(sizeof(union sockaddr_union) == 28);

// IPSEC_DIR_MAX is one past the last direction, so loops use dir < IPSEC_DIR_MAX.
enum : uint8_t { IPSEC_DIR_ANY = 0, IPSEC_DIR_INBOUND = 1, IPSEC_DIR_OUTBOUND = 2, IPSEC_DIR_MAX = 3 };
enum : uint16_t {
	IPSEC_POLICY_DISCARD = 0,
	IPSEC_POLICY_NONE = 1,
	IPSEC_POLICY_IPSEC = 2,
	IPSEC_POLICY_ENTRUST = 3,
	IPSEC_POLICY_BYPASS = 4,
};
enum : uint32_t { IPSEC_SPSTATE_DEAD = 0, IPSEC_SPSTATE_ALIVE = 1 };
// Here the maximum is the last state itself, not a count, so arrays indexed by state need
// SADB_SASTATE_MAX + 1 slots.
enum : uint8_t { SADB_SASTATE_LARVAL = 0, SADB_SASTATE_MATURE = 1, SADB_SASTATE_DYING = 2,
	SADB_SASTATE_DEAD = 3, SADB_SASTATE_MAX = 3 };
enum : uint8_t { IPSEC_MODE_ANY = 0, IPSEC_MODE_TRANSPORT = 1, IPSEC_MODE_TUNNEL = 2 };
enum : uint32_t { IPSEC_LEVEL_DEFAULT = 0, IPSEC_LEVEL_USE = 1, IPSEC_LEVEL_REQUIRE = 2,
	IPSEC_LEVEL_UNIQUE = 3 };
// Security protocols by their IP protocol numbers.
enum : uint16_t { IPSEC_PROTO_ESP = 50, IPSEC_PROTO_AH = 51, IPSEC_PROTO_IPCOMP = 108,
	IPSEC_PROTO_TCPSIG = 6, IPSEC_PROTO_ANY = 255, IPSEC_ULPROTO_ANY = 255 };
enum : uint16_t { IPSEC_PORT_ANY = 0 };
enum : uint32_t { IPSEC_MANUAL_REQID_MAX = 0x3fff };
enum : uint32_t { IPCOMP_CPI_NEGOTIATE_MIN = 256 };

struct secpolicyindex {
	uint8_t dir;
	union sockaddr_union src;
	union sockaddr_union dst;
	uint8_t prefs;
	uint8_t prefd;
	uint16_t ul_proto;
};

struct secasindex {
	union sockaddr_union src;
	union sockaddr_union dst;
	uint16_t proto;
	uint8_t mode;
	uint32_t reqid;
};

struct secpolicy;
struct secasvar;

struct ipsecrequest {
	struct ipsecrequest *next;
	struct secasindex saidx;
	u_int level;
	struct secasvar *sav;
	struct secpolicy *sp;
};

struct secpolicy {
	TAILQ_ENTRY(secpolicy) link;
	bool onlist;
	u_int refcnt;
	struct secpolicyindex index;
	uint32_t id;
	u_int state;
	u_int policy;
	struct ipsecrequest *requests;
	uint64_t created;
	uint64_t last_used;
	// Longest age, measured from created; 0 sets no limit.
	uint64_t lifetime;
	// Longest idle time, measured from last_used; 0 sets no limit.
	uint64_t valid_time;
};
TAILQ_HEAD(sptree_head, secpolicy);

struct sadb_key;
struct sadb_ident;
struct sadb_lifetime;

// The anti-replay window: the record, then wsize bytes of bitmap.
struct secreplay {
	uint32_t count;
	u_int wsize;
	uint32_t seq;
	uint32_t lastseq;
	uint8_t *bitmap;
	int cycles;
};

struct xformsw;
struct enc_xform;
struct auth_hash;
struct comp_algo;

struct secasvar {
	LIST_ENTRY(secasvar) link;
	u_int refcnt;
	uint8_t state;
	uint8_t auth_alg;
	uint8_t enc_alg;
	uint8_t comp_alg;
	uint32_t spi;
	uint32_t flags;
	struct sadb_key *key_auth;
	struct sadb_key *key_enc;
	u_int ivlen;
	void *key_sched;
	size_t key_sched_len;
	struct secreplay *replay;
	uint64_t created;
	// Usage so far. The timer can apply neither hard nor soft limits while this is null.
	struct sadb_lifetime *lifetime_current;
	struct sadb_lifetime *lifetime_hard;
	struct sadb_lifetime *lifetime_soft;
	uint32_t seq;
	uint32_t pid;
	struct secashead *sah;
	const struct xformsw *tdb_xform;
	const struct enc_xform *tdb_encalgxform;
	const struct auth_hash *tdb_authalgxform;
	const struct comp_algo *tdb_compalgxform;
	uint64_t crypto_sid;
	uint16_t natt_type;
	uint16_t natt_frag;
};
LIST_HEAD(sastate_head, secasvar);

struct secashead {
	LIST_ENTRY(secashead) link;
	struct secasindex saidx;
	struct sadb_ident *ident_src;
	struct sadb_ident *ident_dst;
	uint8_t state;
	// Indexed by SA state, four lists in all. The head itself may be freed only when they are all
	// empty.
	struct sastate_head sa_lists[SADB_SASTATE_MAX + 1];
};
LIST_HEAD(sahtree_head, secashead);

struct socket;
struct secreg {
	LIST_ENTRY(secreg) link;
	struct socket *so;
};
LIST_HEAD(secreg_head, secreg);

struct acquire_entry {
	LIST_ENTRY(acquire_entry) link;
	struct secasindex saidx;
	uint32_t seq;
	uint64_t created;
	// Asks held back since the last message, not the total.
	int count;
};
LIST_HEAD(acq_head, acquire_entry);

struct spd_acquire_entry {
	LIST_ENTRY(spd_acquire_entry) link;
	struct secpolicyindex index;
	uint64_t created;
	int count;
};
LIST_HEAD(spacq_head, spd_acquire_entry);

#endif
