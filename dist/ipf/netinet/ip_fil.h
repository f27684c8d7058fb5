// The IP filter's records: the per-packet information, the rule record and
// its match data, groups, statistics; and the routines of the packet path.

#ifndef DIST_IPF_NETINET_IP_FIL_H
#define DIST_IPF_NETINET_IP_FIL_H

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/time.h"

// GRE, which the stack itself knows only as a tunnel.
constexpr int IPF_PROTO_GRE = 47;

struct mbuf;
struct ifnet;
struct frentry;

// Packet flags (ps_flags).
enum : uint32_t {
	FIF_TCPUDP = 0x1,
	FIF_OPTIONS = 0x2,
	FIF_FRAG = 0x4,
	FIF_SHORT = 0x8,
	FIF_NATED = 0x10,
	FIF_MULTICAST = 0x20,
	FIF_BROADCAST = 0x40,
	FIF_MBCAST = 0x80,
	FIF_STATE = 0x100,
	FIF_BADNAT = 0x200,
	FIF_BAD = 0x400,
	FIF_OOW = 0x800,
	FIF_ICMPERR = 0x1000,
	FIF_FRAGBODY = 0x2000,
	FIF_BADSRC = 0x4000,
	FIF_LOWTTL = 0x8000,
	FIF_V6EXTHDR = 0x10000,
	FIF_COALESCE = 0x20000,
	FIF_NEWNAT = 0x40000,
	FIF_MOREFRAG = 0x80000,
	FIF_NOCKSUM = 0x20000000,
	FIF_DONTCACHE = 0x40000000,
	FIF_NOCOUNT = 0x80000000,
};

// Rule action and options (fe_flags); the same layout is the pass word.
enum : uint32_t {
	FRF_CMDMASK = 0xf,
	FRF_BLOCK = 1,
	FRF_PASS = 2,
	FRF_AUTH = 3,
	FRF_PREAUTH = 4,
	FRF_ACCOUNT = 5,
	FRF_SKIP = 6,
	FRF_LOG = 0x10,
	FRF_CALLNOW = 0x20,
	FRF_NOTSRC = 0x40,
	FRF_NOTDST = 0x80,
	FRF_QUICK = 0x100,
	FRF_KEEPFRAG = 0x200,
	FRF_KEEPSTATE = 0x400,
	FRF_FASTROUTE = 0x800,
	FRF_RETRST = 0x1000,
	FRF_RETICMP = 0x2000,
	FRF_FAKEICMP = 0x3000,
	FRF_RETMASK = 0x3000,
	FRF_OUT = 0x4000,
	FRF_IN = 0x8000,
	FRF_LOGBODY = 0x10000,
	FRF_LOGFIRST = 0x20000,
	FRF_LOGORBLOCK = 0x40000,
	FRF_DUP = 0x80000,
	FRF_FRAGSTRICT = 0x100000,
	FRF_SEQSTRICT = 0x200000,
	FRF_NEWISN = 0x400000,
	FRF_NOERRMATCH = 0x800000,
	FRF_SEQLOOSE = 0x1000000,
	FRF_NOMATCH = 0x8000000,
	FRF_COPIED = 0x40000000,
};

// Rule kinds (fe_type).
enum : uint32_t {
	FRT_IPF = 1,
	FRT_BPF = 2,
	FRT_CALLFUNC = 3,
	FRT_BUILTIN = 0x80000000,
};

// Address kinds of a rule's source and destination.
enum : int {
	FRI_NORMAL = 0,
	FRI_DYNAMIC = 1,
	FRI_LOOKUP = 2,
	FRI_NETWORK = 4,
	FRI_BROADCAST = 5,
	FRI_PEERADDR = 6,
	FRI_NETMASKED = 7,
};

// Global log policy (fr_flags).
enum : uint32_t {
	FFL_LOGPASS = 0x20000000,
	FFL_LOGBLOCK = 0x10000000,
	FFL_LOGNOMATCH = 0x40000000,
};

// The packet summary; a rule's match data holds one of values and one of
// masks in this layout and compares them word by word.
struct fr_pktsum {
	uint8_t ps_version;	// low nibble
	uint8_t ps_tos;
	uint8_t ps_ttl;
	uint8_t ps_proto;
	uint32_t ps_optmask;
	uint32_t ps_src[4];
	uint32_t ps_dst[4];
	uint16_t ps_secmask;
	uint16_t ps_auth;
	uint32_t ps_flags;
	uint32_t ps_spare1;
	uint32_t ps_spare2;
};
static_assert(sizeof(struct fr_pktsum) == 56);
static_assert(offsetof(struct fr_pktsum, ps_optmask) == 4);
static_assert(offsetof(struct fr_pktsum, ps_dst) == 24);
static_assert(offsetof(struct fr_pktsum, ps_secmask) == 40);
static_assert(offsetof(struct fr_pktsum, ps_flags) == 44);

// The per-packet information. Kernel-only: its fields keep the order of the
// 156-byte record programs see (fr_info_export), so the result cache's
// compared prefix ends at fin_icmpcode and its copied prefix at fin_payload.
struct fr_info {
	struct ifnet *fin_iface;
	struct fr_pktsum fin_sum;
	uint16_t fin_data[2];
	int fin_dir;
	int fin_reverse;
	uint16_t fin_iphlen;
	uint8_t fin_tcpflags;
	uint8_t fin_icmpcode;
	uint32_t fin_rulenum;
	char fin_groupname[16];
	struct frentry *fin_rule;
	uint8_t *fin_payload;
	int fin_paylen;
	int fin_pktlen;
	int fin_ipoffset;
	uint16_t fin_ipid;
	uint16_t fin_fragoff;
	int fin_nest;
	int fin_errno;
	int fin_l4sum;
	uint32_t fin_pktnum;
	void *fin_nattag;
	void *fin_exthdr;
	void *fin_iphdr;
	struct mbuf **fin_mbufp;
	struct mbuf *fin_mbuf;
	void *fin_natnew;	// the NAT session this packet made, if any
	void *fin_natdrop;	// a session reference the NAT check lets go after its lock
};

// The record as programs read it (authentication records): the 32-bit
// layout, kernel references as their 32-bit addresses.
struct fr_info32 {
	uint32_t fin_iface;
	struct fr_pktsum fin_sum;
	uint16_t fin_data[2];
	int32_t fin_dir;
	int32_t fin_reverse;
	uint16_t fin_iphlen;
	uint8_t fin_tcpflags;
	uint8_t fin_icmpcode;
	uint32_t fin_rulenum;
	char fin_groupname[16];
	uint32_t fin_rule;
	uint32_t fin_payload;
	int32_t fin_paylen;
	int32_t fin_pktlen;
	int32_t fin_ipoffset;
	uint16_t fin_ipid;
	uint16_t fin_fragoff;
	int32_t fin_nest;
	int32_t fin_errno;
	int32_t fin_l4sum;
	uint32_t fin_pktnum;
	uint32_t fin_nattag;
	uint32_t fin_exthdr;
	uint32_t fin_iphdr;
	uint32_t fin_mbufp;
	uint32_t fin_mbuf;
};
static_assert(sizeof(struct fr_info32) == 156);
static_assert(offsetof(struct fr_info32, fin_data) == 60);
static_assert(offsetof(struct fr_info32, fin_icmpcode) == 75);
static_assert(offsetof(struct fr_info32, fin_groupname) == 80);
static_assert(offsetof(struct fr_info32, fin_payload) == 100);
static_assert(offsetof(struct fr_info32, fin_fragoff) == 118);
static_assert(offsetof(struct fr_info32, fin_pktnum) == 132);
static_assert(offsetof(struct fr_info32, fin_mbuf) == 152);

void fr_info_export(const struct fr_info *, struct fr_info32 *);

// One port test of a rule.
struct frpcmp {
	int32_t frp_cmp;	// operator 0-9
	uint16_t frp_port;
	uint16_t frp_top;
};
static_assert(sizeof(struct frpcmp) == 8);

struct frtuc {
	uint8_t ftu_tcpfm;	// TCP-flags mask
	uint8_t ftu_tcpf;	// TCP-flags value
	uint8_t ftu_pad[2];
	struct frpcmp ftu_src;
	struct frpcmp ftu_dst;
};
static_assert(sizeof(struct frtuc) == 20);
static_assert(offsetof(struct frtuc, ftu_dst) == 12);

// The match data of an FRT_IPF rule.
struct fripf {
	struct fr_pktsum fri_ip;	// values
	struct fr_pktsum fri_mip;	// masks
	uint16_t fri_icmpm;
	uint16_t fri_icmp;
	struct frtuc fri_tuc;
	int32_t fri_srctype;
	int32_t fri_dsttype;
	int32_t fri_srcifidx;
	int32_t fri_dstifidx;
};
static_assert(sizeof(struct fripf) == 152);
static_assert(offsetof(struct fripf, fri_icmpm) == 112);
static_assert(offsetof(struct fripf, fri_tuc) == 116);
static_assert(offsetof(struct fripf, fri_srctype) == 136);
static_assert(offsetof(struct fripf, fri_dstifidx) == 148);

// What a state keeps of an ICMP query.
struct icmpinfo {
	uint16_t ici_id;	// as in the packet
	uint16_t ici_seq;
	uint8_t ici_type;
};

// A destination (route-to, reply-to, dup-to) as programs give it.
struct frdest {
	uint32_t fd_ifp;	// 0 none, -1 not found: kernel references kept apart
	uint32_t fd_addr[4];
	char fd_ifname[16];
};
static_assert(sizeof(struct frdest) == 36);

typedef struct frentry *(*ipfunc_t)(struct fr_info *, uint32_t *);
typedef int (*lookupfunc_t)(void *, int, void *);

// A rule. The first 400 bytes are the record control programs write and
// read, with its 32-bit layout; the kernel's own references, which do not
// fit the 4-byte slots, follow it and are never taken from a program.
struct frentry {
	uint8_t fe_lock_slot[20];
	uint32_t fe_next_slot;
	uint32_t fe_grouphead_slot;
	uint32_t fe_scanref;
	uint32_t fe_ifaces_slot[4];
	uint32_t fe_lookup_slot;
	uint32_t fe_comment;
	int32_t fe_refcnt;
	int32_t fe_statecnt;
	uint32_t fe_reserved;
	uint64_t fe_hits __attribute__((packed, aligned(4)));
	uint64_t fe_bytes __attribute__((packed, aligned(4)));
	int64_t fe_lastpkt_sec __attribute__((packed, aligned(4)));
	uint32_t fe_lastpkt_usec;
	int32_t fe_curpps;
	uint32_t fe_data_slot;
	uint32_t fe_func_slot;
	int32_t fe_dsize;
	int32_t fe_pps;
	int32_t fe_statemax;
	uint32_t fe_type;
	uint32_t fe_flags;
	uint32_t fe_logtag;
	uint32_t fe_collect;
	uint32_t fe_arg;
	uint32_t fe_loglevel;
	uint32_t fe_age[2];
	uint8_t fe_version;
	uint8_t fe_icmpcode;
	char fe_group[16];
	char fe_grhead[16];
	uint8_t fe_pad[2];
	uint32_t fe_nattag[5];
	char fe_ifnames[4][16];
	char fe_scantag[16];
	struct frdest fe_tifs[2];
	struct frdest fe_dif;
	uint32_t fe_cksum;

	// Kernel only.
	kmutex_t fe_lock;	// fe_refcnt
	struct frentry *fe_next;
	struct frentry **fe_grouphead;	// list head of the group this rule starts
	struct ifnet *fe_ifaces[4];	// null any, FR_NOIF named but absent
	void *fe_lookup;		// group-map table
	void *fe_data;
	ipfunc_t fe_func;		// null none, FR_NOFUNC unresolved
	struct ifnet *fe_tifs_ifp[2];	// null none, FR_NOIF not found
	struct ifnet *fe_dif_ifp;
	void *fe_srcptr;		// lookup-kind source: table and search
	lookupfunc_t fe_srcfunc;
	void *fe_dstptr;
	lookupfunc_t fe_dstfunc;
	struct timeval fe_lastpkt;	// rate limit
};
constexpr size_t FR_RECSIZE = 400;
static_assert(offsetof(struct frentry, fe_next_slot) == 20);
static_assert(offsetof(struct frentry, fe_refcnt) == 56);
static_assert(offsetof(struct frentry, fe_hits) == 68);
static_assert(offsetof(struct frentry, fe_bytes) == 76);
static_assert(offsetof(struct frentry, fe_lastpkt_sec) == 84);
static_assert(offsetof(struct frentry, fe_curpps) == 96);
static_assert(offsetof(struct frentry, fe_data_slot) == 100);
static_assert(offsetof(struct frentry, fe_func_slot) == 104);
static_assert(offsetof(struct frentry, fe_type) == 120);
static_assert(offsetof(struct frentry, fe_flags) == 124);
static_assert(offsetof(struct frentry, fe_arg) == 136);
static_assert(offsetof(struct frentry, fe_age) == 144);
static_assert(offsetof(struct frentry, fe_version) == 152);
static_assert(offsetof(struct frentry, fe_group) == 154);
static_assert(offsetof(struct frentry, fe_grhead) == 170);
static_assert(offsetof(struct frentry, fe_nattag) == 188);
static_assert(offsetof(struct frentry, fe_ifnames) == 208);
static_assert(offsetof(struct frentry, fe_scantag) == 272);
static_assert(offsetof(struct frentry, fe_tifs) == 288);
static_assert(offsetof(struct frentry, fe_dif) == 360);
static_assert(offsetof(struct frentry, fe_cksum) == 396);
static_assert(offsetof(struct frentry, fe_lock) >= FR_RECSIZE);

#define FR_NOIF ((struct ifnet *)-1)
#define FR_NOFUNC ((ipfunc_t)-1)

inline struct fripf *fe_ipf(const struct frentry *fr) { return (struct fripf *)fr->fe_data; }

// A group: its own rule list, scanned when its head rule matches.
struct frgroup {
	struct frgroup *fg_next;
	struct frentry *fg_head;
	struct frentry *fg_start;
	uint32_t fg_flags;
	int fg_ref;
	char fg_name[16];
};

constexpr int IPL_LOGIPF = 0;
constexpr int IPL_LOGAUTH = 3;
constexpr int IPL_LOGCOUNT = 7;
constexpr int IPL_LOGSIZE = 8;

// Per-direction packet counters.
struct filterstats {
	uint32_t fs_pass;
	uint32_t fs_block;
	uint32_t fs_nomatch;
	uint32_t fs_short;
	uint32_t fs_passlog;
	uint32_t fs_blocklog;
	uint32_t fs_nomatchlog;
	uint32_t fs_logged;
	uint32_t fs_logfail;
	uint32_t fs_return;
	uint32_t fs_acct;
	uint32_t fs_fragfail;
	uint32_t fs_fragnew;
	uint32_t fs_fragcomplete;
	uint32_t fs_statefail;
	uint32_t fs_stateadd;
	uint32_t fs_cachehit;
	uint32_t fs_tcpbad;
	uint32_t fs_pullok;
	uint32_t fs_pullfail;
	uint32_t fs_badsrc;
	uint32_t fs_lowttl;
	uint32_t fs_bad;
	uint32_t fs_ipv6;
	uint32_t fs_ppshit;
	uint32_t fs_ipid;
};
static_assert(sizeof(struct filterstats) == 104);

// Filter state, guarded as the lock order says: ipf_global, then
// ipf_mutex (the rule lists: read on the packet path, write for changes),
// then ipf_frcache (the rule-result cache).
extern krwlock_t ipf_global;
extern krwlock_t ipf_mutex;
extern krwlock_t ipf_frcache;
extern int fr_running;
extern int fr_active;
extern uint32_t fr_pass;
extern uint32_t fr_flags;
extern int fr_chksrc;
extern int fr_minttl;
extern int fr_icmpminfragmtu;
extern int fr_update_ipid;
extern uint32_t fr_badcoalesces[2];
extern struct filterstats frstats[2];
extern struct frentry *ipfilter[2][2];
extern struct frentry *ipacct[2][2];
extern struct frentry *ipfilter6[2][2];
extern struct frentry *ipacct6[2][2];
extern struct frentry *ipauth;
extern struct frgroup *ipfgroups[IPL_LOGSIZE][2];
extern struct fr_info frcache[2][8];

// Decoding.
int	fr_makefrip(int, void *, struct fr_info *);
void	frpr_short(struct fr_info *, int);
int	frpr_pullup(struct fr_info *, int);
void	*fr_pullup(struct mbuf *, struct fr_info *, int);
int	fr_coalesce(struct fr_info *);
int	frpr_tcpcommon(struct fr_info *);
int	frpr_udpcommon(struct fr_info *);
int	frpr_ipv6exthdr(struct fr_info *, int, int);
int	mbufchainlen(struct mbuf *);
void	fr_checkv4sum(struct fr_info *);
void	fr_checkv6sum(struct fr_info *);
int	fr_checkl4sum(struct fr_info *);
uint16_t fr_cksum(struct mbuf *, void *, int, void *, int);
uint16_t ipf_cksum(const uint16_t *, int);

// Rules and groups.
uint32_t fr_scanlist(struct fr_info *, uint32_t);
int	fr_tcpudpchk(const struct fr_info *, const struct frtuc *);
int	fr_portcheck(const struct frpcmp *, const uint16_t *);
int	fr_matchtag(const uint32_t *, const uint32_t *);
void	fr_acctpkt(struct fr_info *);
struct frgroup *fr_findgroup(const char *, int, int, struct frgroup ***);
struct frgroup *fr_addgroup(const char *, struct frentry *, uint32_t, int, int);
void	fr_delgroup(const char *, int, int);
struct frentry *fr_getrulen(int, const char *, uint32_t);
int	fr_fixskip(struct frentry **, struct frentry *, int);
int	fr_derefrule(struct frentry **);
int	frflush(int, int, int);
int	frflushlist(int, int, int *, struct frentry **);
void	frsynclist(struct frentry *, struct ifnet *);
struct ifnet *fr_resolvenic(const char *);
struct ifnet *fr_resolvedest(const struct frdest *);
// Whether an ICMP header (version 4 or 6) is the stored query, or with
// reverse set its reply.
int	fr_matchicmpqueryreply(int, const struct icmpinfo *, const uint8_t *, int);
// An interface's address of the version (4 or 6) as an address kind wants
// it, into addr and, unless null, mask; -1 when there is none.
int	fr_ifpaddr(int, int, struct ifnet *, uint32_t *, uint32_t *);
struct sockaddr_in;
struct sockaddr_in6;
int	fr_ifpfillv4addr(int, const struct sockaddr_in *, const struct sockaddr_in *, uint32_t *,
	    uint32_t *);
int	fr_ifpfillv6addr(int, const struct sockaddr_in6 *, const struct sockaddr_in6 *, uint32_t *,
	    uint32_t *);
void	fr_cacheclear(void);
void	fr_lookup_release(struct frentry *);

// The per-packet check.
int	fr_check(void *, int, struct ifnet *, int, struct mbuf **);
struct frentry *fr_dolog(struct fr_info *, uint32_t *);
int	fr_verifysrc(struct fr_info *);
const char *memstr(const char *, const char *, int, int);
int	count4bits(uint32_t);

// Neighbours of the check, each answering "none" until it is built.
int	ipflog(struct fr_info *, uint32_t);
int	fr_checknatin(struct fr_info *, uint32_t *);
int	fr_checknatout(struct fr_info *, uint32_t *);
void	nat_uncreate(struct fr_info *);
struct frentry *fr_checkauth(struct fr_info *, uint32_t *);
int	fr_newauth(struct mbuf *, struct fr_info *);
struct frentry *fr_knownfrag(struct fr_info *, uint32_t *);
int	fr_newfrag(struct fr_info *, uint32_t);
struct frentry *fr_checkstate(struct fr_info *, uint32_t *);
void	*fr_addstate(struct fr_info *, void **, uint32_t);
int	fr_send_reset(struct fr_info *);
int	fr_send_icmp_err(int, struct fr_info *, int);
int	fr_send_ip(struct fr_info *, struct mbuf *, struct mbuf **);
int	fr_fastroute(struct mbuf *, struct mbuf **, struct fr_info *, const struct frdest *,
	    struct ifnet *);
uint16_t fr_nextipid(struct fr_info *);
uint32_t fr_newisn(struct fr_info *);
extern uint32_t fr_frouteok[2];

// Attachment.
int	ipfattach(void);
int	ipfdetach(void);
void	ipfilterattach(int);

#endif
