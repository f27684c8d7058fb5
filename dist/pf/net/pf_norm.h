/*
 * Declares what the packet scrub and the fingerprint matching share: types, flag bits, pools,
 * lists and entry points. A fragment record carries links for a tree and a queue, plus lists of
 * held packets and of bare ranges. For TCP, pf_normalize_tcp judges a segment by its scrub rule,
 * while pf_normalize_tcp_init, pf_normalize_tcp_stateful and pf_normalize_tcp_cleanup create, use
 * and free a pf_state_scrub per connection side, in that order. Fingerprints are signatures, each
 * with its own list of OS names, and have a separate fixed layout for ioctls.
 */
#ifndef _DIST_PF_NET_PF_NORM_H_
#define _DIST_PF_NET_PF_NORM_H_

// Normalisation: the IP scrub with fragment reassembly and the
// non-buffering fragment cache, the stateless and stateful TCP scrub,
// and the OS fingerprints of SYNs.

#include "dist/pf/net/pfvar.h"
#include "dist/pf/net/pf_state.h"
#include "sys/queue.h"
#include "sys/rbtree.h"

struct ip;
struct ip6_hdr;
struct tcphdr;
struct pf_state;
struct pf_state_peer;

enum : uint32_t {
	PFRULE_NODF = 0x0100,
	PFRULE_FRAGCROP = 0x0200,
	PFRULE_FRAGDROP = 0x0400,
	PFRULE_RANDOMID = 0x0800,
	PFRULE_REASSEMBLE_TCP = 0x1000,
};

enum : uint16_t {
	PFDESC_TCP_NORM = 0x0001,
	PFDESC_IP_REAS = 0x0002,
};


struct pf_frent {
	LIST_ENTRY(pf_frent) fr_next;
	struct ip *fr_ip;
	struct mbuf *fr_m;
};

// Holds only a range and no packet, unlike pf_frent, which keeps a pointer to the mbuf.
struct pf_frcache {
	LIST_ENTRY(pf_frcache) fr_next;
	uint16_t fr_off;
	uint16_t fr_end;
};

enum : uint8_t {
	PFFRAG_SEENLAST = 0x01,
	PFFRAG_NOBUFFER = 0x02,
	PFFRAG_DROP = 0x04,
};

// The two links are intrusive, fr_entry for an rb tree and frag_next for a tail queue, so a record
// must be off both before its memory is returned.
struct pf_fragment {
	rb_node_t fr_entry;
	TAILQ_ENTRY(pf_fragment) frag_next;
	uint32_t fr_src;
	uint32_t fr_dst;
	uint8_t fr_p;
	uint8_t fr_flags;
	uint16_t fr_id;
	uint16_t fr_max;
	uint32_t fr_timeout;
	LIST_HEAD(, pf_frent) fr_queue;
	LIST_HEAD(, pf_frcache) fr_cache;
};

TAILQ_HEAD(pf_fragqueue_head, pf_fragment);
extern rb_tree_t pf_frag_tree, pf_cache_tree;
extern struct pf_fragqueue_head pf_fragqueue, pf_cachequeue;
extern int pf_nfrents, pf_ncache;
extern struct pool pf_frent_pl, pf_frag_pl, pf_cache_pl, pf_cent_pl, pf_state_scrub_pl;

void	pf_normalize_init(void);
int	pf_normalize_ip(struct mbuf **, int, struct pfi_kif *, unsigned short *, struct pf_pdesc *);
int	pf_normalize_ip6(struct mbuf **, int, struct pfi_kif *, unsigned short *, struct pf_pdesc *);
void	pf_purge_expired_fragments(void);
struct pf_fragment *pf_find_fragment(const struct ip *, rb_tree_t *);
void	pf_free_fragment(struct pf_fragment *);
void	pf_remove_fragment(struct pf_fragment *);
void	pf_flush_fragments(void);
struct mbuf *pf_reassemble(struct mbuf **, struct pf_fragment **, struct pf_frent *, int);
struct pf_rule *pf_scrub_rule(struct pfi_kif *, int, struct pf_pdesc *, int, uint16_t, uint16_t,
	    int, struct mbuf *, int);
struct mbuf *pf_fragcache(struct mbuf **, struct ip *, struct pf_fragment **, int, int, int *);

// The TCP scrub.
struct pf_state_scrub {
	// Uptime of the last timestamp taken from this peer. It comes from getmicrouptime, so setting
	// the wall clock does not disturb the idle time measured from it.
	int64_t pfss_last_sec;
	int32_t pfss_last_usec;
	// Newest echo this peer sent, with the other side's pfss_ts_mod already taken off, so it
	// compares directly with the other side's values.
	uint32_t pfss_tsecr;
	// The peer's own clock value, before pfss_ts_mod is added; the shifted value goes only into
	// the packet.
	uint32_t pfss_tsval;
	// Lowest tsval seen before PFSS_PAWS is set; a later echo below it fails the timestamp check.
	uint32_t pfss_tsval0;
	uint16_t pfss_flags;
	// Highest TTL or hop limit seen from this peer, so it only rises.
	uint8_t pfss_ttl;
	// Added to this peer's nonzero tsval and subtracted from the echoes coming back.
	uint32_t pfss_ts_mod;
};

enum : uint16_t {
	PFSS_TIMESTAMP = 0x0001,
	PFSS_PAWS = 0x0010,
	// Final for the record: once set, pf_normalize_tcp_stateful stops refreshing the timestamps,
	// so PFSS_PAWS does not come back.
	PFSS_PAWS_IDLED = 0x0020,
	// The first data segment on a timestamped connection sets either this bit or PFSS_DATA_NOTS,
	// and the choice then stands.
	PFSS_DATA_TS = 0x0040,
	PFSS_DATA_NOTS = 0x0080,
};

int	pf_normalize_tcp(int, struct pfi_kif *, struct mbuf *, int, int, void *, struct pf_pdesc *);
int	pf_normalize_tcpopt(const struct pf_rule *, struct mbuf *, struct tcphdr *, int);
int	pf_normalize_tcp_init(struct mbuf *, int, struct pf_pdesc *, struct tcphdr *,
	    struct pf_state_peer *, struct pf_state_peer *);
int	pf_normalize_tcp_stateful(struct mbuf *, int, struct pf_pdesc *, unsigned short *,
	    struct tcphdr *, struct pf_state *, struct pf_state_peer *, struct pf_state_peer *, int *);
void	pf_normalize_tcp_cleanup(struct pf_state *);

// OS fingerprints.
// One OS a signature names, as a program passes it (108 bytes; the first
// word is the program's view of the list link and means nothing).
struct pf_osfp_os {
	uint32_t fp_link;
	uint32_t fp_os;
	int32_t fp_enflags;
	char fp_class_nm[32];
	char fp_version_nm[32];
	char fp_subtype_nm[32];
};
// Three 4-byte words and three 32-byte names: 12 + 96 = 108, with no padding.
static_assert(sizeof(struct pf_osfp_os) == 108);

// Keeps the real list link outside os, so the layout that programs see does not depend on the
// kernel's pointer size.
struct pf_osfp_entry {
	SLIST_ENTRY(pf_osfp_entry) fp_entry;
	struct pf_osfp_os os;
};
SLIST_HEAD(pf_osfp_enlist, pf_osfp_entry);

struct pf_os_fingerprint {
	// A list, because several systems can share one signature.
	struct pf_osfp_enlist fp_oses;
	uint64_t fp_tcpopts;
	uint16_t fp_wsize;
	uint16_t fp_psize;
	uint16_t fp_mss;
	uint16_t fp_flags;
	uint8_t fp_optcnt;
	uint8_t fp_wscale;
	uint8_t fp_ttl;
	SLIST_ENTRY(pf_os_fingerprint) fp_next;
};
SLIST_HEAD(pf_osfp_list, pf_os_fingerprint);

enum : uint16_t {
	PF_OSFP_WSIZE_MOD = 0x0001,
	PF_OSFP_WSIZE_DC = 0x0002,
	PF_OSFP_WSIZE_MSS = 0x0004,
	PF_OSFP_WSIZE_MTU = 0x0008,
	PF_OSFP_PSIZE_MOD = 0x0010,
	PF_OSFP_PSIZE_DC = 0x0020,
	PF_OSFP_WSCALE = 0x0040,
	PF_OSFP_WSCALE_MOD = 0x0080,
	PF_OSFP_WSCALE_DC = 0x0100,
	PF_OSFP_MSS = 0x0200,
	PF_OSFP_MSS_MOD = 0x0400,
	PF_OSFP_MSS_DC = 0x0800,
	PF_OSFP_DF = 0x1000,
	PF_OSFP_TS0 = 0x2000,
	PF_OSFP_INET6 = 0x4000,
};

constexpr uint32_t PF_OSFP_ANY = 0;
constexpr uint32_t PF_OSFP_UNKNOWN = 0xffffffffu;

struct pf_osfp_ioctl {
	struct pf_osfp_os fp_os;
	// Where a uint64_t is aligned to 8 bytes, it would move from offset 108 to 112 and shift every
	// field after it.
	uint32_t fp_tcpopts[2];	// the 64-bit option signature, 4-byte aligned
	uint16_t fp_wsize;
	uint16_t fp_psize;
	uint16_t fp_mss;
	uint16_t fp_flags;
	uint8_t fp_optcnt;
	uint8_t fp_wscale;
	uint8_t fp_ttl;
	// Fills byte 127, so that fp_getnum starts at 128 without hidden padding.
	uint8_t fp_pad;
	int32_t fp_getnum;
};
static_assert(sizeof(struct pf_osfp_ioctl) == 132);
static_assert(__builtin_offsetof(struct pf_osfp_ioctl, fp_tcpopts) == 108);
static_assert(__builtin_offsetof(struct pf_osfp_ioctl, fp_wsize) == 116);
static_assert(__builtin_offsetof(struct pf_osfp_ioctl, fp_optcnt) == 124);
static_assert(__builtin_offsetof(struct pf_osfp_ioctl, fp_getnum) == 128);

extern struct pf_osfp_list pf_osfp_list;

void	pf_osfp_initialize(void);
int	pf_osfp_add(struct pf_osfp_ioctl *);
int	pf_osfp_get(struct pf_osfp_ioctl *);
void	pf_osfp_flush(void);
void	pf_osfp_insert(struct pf_osfp_list *, struct pf_os_fingerprint *);
struct pf_osfp_enlist *pf_osfp_fingerprint(struct pf_pdesc *, struct mbuf *, int,
	    const struct tcphdr *);
struct pf_osfp_enlist *pf_osfp_fingerprint_hdr(const struct ip *, const struct ip6_hdr *,
	    const struct tcphdr *);
int	pf_osfp_match(struct pf_osfp_enlist *, uint32_t);
struct pf_os_fingerprint *pf_osfp_find(struct pf_osfp_list *, const struct pf_os_fingerprint *,
	    uint8_t);
struct pf_os_fingerprint *pf_osfp_find_exact(struct pf_osfp_list *,
	    const struct pf_os_fingerprint *);
struct pf_os_fingerprint *pf_osfp_validate(void);

#endif
