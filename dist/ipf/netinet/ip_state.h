// The state table: conversations a keep-state rule or a proxy let
// through, so their later packets pass in either direction without a rule
// scan; TCP sequence tracking, the per-side connection states and the
// records programs exchange with the state minor.

#ifndef DIST_IPF_NETINET_IP_STATE_H
#define DIST_IPF_NETINET_IP_STATE_H

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "dist/ipf/netinet/ip_fil_tq.h"

// One side's view of a TCP sequence space.
struct tcp_window {
	uint32_t tw_end;	// next sequence number expected
	uint32_t tw_maxend;	// highest the side may send
	uint32_t tw_maxwin;
	uint32_t tw_wscale;
	uint32_t tw_maxseg;
	uint32_t tw_wflags;
};
static_assert(sizeof(struct tcp_window) == 24);

enum : uint32_t {
	TW_WSCALE_SEEN = 1,
	TW_WSCALE_FIRST = 2,
	TW_SACK_PERMIT = 4,
};

// Entry flags (se_flags).
enum : uint32_t {
	SE_WILD_SPORT = 0x100,
	SE_WILD_DPORT = 0x200,
	SE_WILD_SADDR = 0x400,
	SE_WILD_DADDR = 0x800,
	SE_WILDMASK = 0xf00,
	SE_NEWRULE = 0x1000,
	SE_CLONE = 0x2000,
	SE_CLONED = 0x4000,
	SE_SYNFIRST = 0x10000,
	SE_STRICT = 0x20000,
	SE_ISN_FWD = 0x40000,
	SE_ISN_REV = 0x80000,
	SE_LOOSE = 0x100000,
};

// TCP connection states of one side.
enum : int {
	TS_LISTEN = 0,
	TS_SYN_SENT = 1,
	TS_SYN_RECEIVED = 2,
	TS_HALF_ESTAB = 3,
	TS_ESTABLISHED = 4,
	TS_CLOSE_WAIT = 5,
	TS_FIN_WAIT_1 = 6,
	TS_CLOSING = 7,
	TS_LAST_ACK = 8,
	TS_FIN_WAIT_2 = 9,
	TS_TIME_WAIT = 10,
	TS_CLOSED = 11,
};

// Queue-entry flag: the entry lives on its rule's own queues.
constexpr int TQE_RULEBASED = 1;

// The protocol part of an entry.
union ipstate_proto {
	struct {
		uint16_t sport;		// network order
		uint16_t dport;
		struct tcp_window win[2];	// 0 the creating packet's sender
	} tcp;
	struct icmpinfo icmp;
	struct {
		uint16_t call[2];
		uint16_t flags;
		uint16_t ptype;
	} gre;
	uint8_t raw[52];
};
static_assert(sizeof(union ipstate_proto) == 52);

// A state entry. The first 504 bytes are the record programs see, with
// its 32-bit layout; the kernel's own links and references follow and are
// never taken from a program.
struct ipstate {
	uint8_t se_lock_slot[20];
	uint32_t se_next_slot;
	uint32_t se_pnext_slot;
	uint32_t se_hnext_slot;
	uint32_t se_phnext_slot;
	uint32_t se_ownerp_slot;
	uint32_t se_iface_slot[4];
	uint32_t se_sync;
	uint32_t se_rule_slot;
	uint32_t se_ruleq_slot[2];
	uint32_t se_scan;
	uint64_t se_pkts[4] __attribute__((packed, aligned(4)));
	uint64_t se_bytes[4] __attribute__((packed, aligned(4)));
	uint64_t se_icmperrs[4] __attribute__((packed, aligned(4)));
	uint8_t se_tqe_slot[36];
	uint32_t se_reserved[2];
	int32_t se_ref;
	uint32_t se_seqdelta[2];
	uint16_t se_sumdelta[2];
	uint32_t se_src[4];
	uint32_t se_dst[4];
	uint32_t se_action;
	uint8_t se_proto;
	uint8_t se_version;
	uint16_t se_pad;
	uint32_t se_bucket;
	uint32_t se_tag;
	uint32_t se_options[2];
	uint32_t se_optmask[2];
	uint16_t se_secclass;
	uint16_t se_secmask;
	uint16_t se_authority;
	uint16_t se_authmask;
	union ipstate_proto se_un;
	uint32_t se_flags;
	uint32_t se_pktflags[2][2];
	uint32_t se_rulenum;
	uint32_t se_isn[2];
	uint16_t se_reserved2[2];
	char se_group[16];
	uint8_t se_reserved3[2][16];
	char se_ifnames[4][16];

	// Kernel only.
	kmutex_t se_lock;	// se_ref, counters, TCP tracking, the queue entry
	struct ipstate *se_next;
	struct ipstate **se_pnext;
	struct ipstate *se_hnext;
	struct ipstate **se_phnext;
	void **se_ownerp;
	struct ifnet *se_ifp[4];	// null any, FR_NOIF named but absent
	struct frentry *se_rule;
	struct fr_timeoutq *se_ruleq[2];
	struct fr_tqentry se_tqe;
	uint32_t se_handle;	// what programs see in place of the entry's address
};
constexpr size_t IPSTATE_RECSIZE = 504;
static_assert(offsetof(struct ipstate, se_rule_slot) == 60);
static_assert(offsetof(struct ipstate, se_pkts) == 76);
static_assert(offsetof(struct ipstate, se_icmperrs) == 140);
static_assert(offsetof(struct ipstate, se_tqe_slot) == 172);
static_assert(offsetof(struct ipstate, se_ref) == 216);
static_assert(offsetof(struct ipstate, se_src) == 232);
static_assert(offsetof(struct ipstate, se_action) == 264);
static_assert(offsetof(struct ipstate, se_bucket) == 272);
static_assert(offsetof(struct ipstate, se_secclass) == 296);
static_assert(offsetof(struct ipstate, se_un) == 304);
static_assert(offsetof(struct ipstate, se_flags) == 356);
static_assert(offsetof(struct ipstate, se_rulenum) == 376);
static_assert(offsetof(struct ipstate, se_group) == 392);
static_assert(offsetof(struct ipstate, se_ifnames) == 440);
static_assert(offsetof(struct ipstate, se_lock) >= IPSTATE_RECSIZE);

#define se_sport se_un.tcp.sport
#define se_dport se_un.tcp.dport
#define se_tcpwin se_un.tcp.win
#define se_icmpid se_un.icmp.ici_id
#define se_icmpseq se_un.icmp.ici_seq
#define se_icmptype se_un.icmp.ici_type

// The save record (OT_STATESAVE): words that name kernel objects hold
// entry handles.
struct ipstate_save {
	uint32_t ss_next;
	uint8_t ss_entry[IPSTATE_RECSIZE];
	uint8_t ss_rule[FR_RECSIZE];
};
static_assert(sizeof(struct ipstate_save) == 908);

// The statistics record (OT_STATESTAT).
struct ips_stat {
	uint32_t sts_hits;
	uint32_t sts_miss;
	uint32_t sts_max;
	uint32_t sts_maxref;
	uint32_t sts_tcp;
	uint32_t sts_udp;
	uint32_t sts_icmp;
	uint32_t sts_nomem;
	uint32_t sts_expire;
	uint32_t sts_fin;
	uint32_t sts_active;
	uint32_t sts_logfail;
	uint32_t sts_logged;
	uint32_t sts_inuse;
	uint32_t sts_wild;
	uint32_t sts_reserved;
	uint32_t sts_ticks;
	uint32_t sts_bucketfull;
	uint32_t sts_statesize;
	uint32_t sts_statemax;
	uint32_t sts_table;
	uint32_t sts_list;
	uint32_t sts_bucketlen;
	uint32_t sts_tcptab;
};
static_assert(sizeof(struct ips_stat) == 96);

// The log record of unit 2.
struct ipstate_logrec {
	uint64_t sl_pkts[4] __attribute__((packed, aligned(4)));
	uint64_t sl_bytes[4] __attribute__((packed, aligned(4)));
	uint32_t sl_src[4];
	uint32_t sl_dst[4];
	uint32_t sl_tag;
	uint16_t sl_type;
	uint16_t sl_sport;
	uint16_t sl_dport;
	uint8_t sl_version;
	uint8_t sl_proto;
	uint8_t sl_flags;
	uint8_t sl_tcpstate[2];
	uint8_t sl_pad;
	uint32_t sl_rulenum;
	char sl_group[16];
};
static_assert(sizeof(struct ipstate_logrec) == 132);
static_assert(offsetof(struct ipstate_logrec, sl_type) == 100);
static_assert(offsetof(struct ipstate_logrec, sl_tcpstate) == 109);
static_assert(offsetof(struct ipstate_logrec, sl_rulenum) == 112);

enum : uint16_t {
	STLOG_NEW = 0,
	STLOG_CLONE = 1,
	STLOG_UNLOAD = 0xfff9,
	STLOG_REMOVE = 0xfffd,
	STLOG_FLUSH = 0xfffe,
	STLOG_EXPIRE = 0xffff,
};

constexpr int IPL_LOGSTATE = 2;
constexpr int IPFGENITER_STATE = 5;

// The state minor's commands.
inline constexpr u_long SIOCIPF_LOGCLEAR = ipf_cmd(IOC_OUT, 66, 4);
inline constexpr u_long SIOCIPF_DELSTATE = ipf_cmd(IOC_IN, 61, IPF_OBJ);
inline constexpr u_long SIOCIPF_GETSTATS = ipf_cmd(IOC_IN | IOC_OUT, 64, IPF_OBJ);
inline constexpr u_long SIOCIPF_FLUSH = ipf_cmd(IOC_IN | IOC_OUT, 65, 4);
inline constexpr u_long SIOCIPF_BUCKETLEN = ipf_cmd(IOC_IN | IOC_OUT, 78, IPF_OBJ);
inline constexpr u_long SIOCIPF_LOCK = ipf_cmd(IOC_IN | IOC_OUT, 79, 4);
inline constexpr u_long SIOCIPF_PUT = ipf_cmd(IOC_IN | IOC_OUT, 80, IPF_OBJ);
inline constexpr u_long SIOCIPF_GET = ipf_cmd(IOC_IN | IOC_OUT, 81, IPF_OBJ);
inline constexpr u_long SIOCIPF_SETLOG = ipf_cmd(IOC_IN | IOC_OUT, 84, 4);
inline constexpr u_long SIOCIPF_GETLOG = ipf_cmd(IOC_IN | IOC_OUT, 85, 4);
inline constexpr u_long SIOCIPF_FLUSH6 = ipf_cmd(IOC_IN | IOC_OUT, 90, 4);
inline constexpr u_long SIOCIPF_GENITER = ipf_cmd(IOC_IN | IOC_OUT, 92, IPF_OBJ);
inline constexpr u_long SIOCIPF_GETTABLE = ipf_cmd(IOC_IN | IOC_OUT, 93, IPF_OBJ);
inline constexpr u_long SIOCIPF_DELTOKEN = ipf_cmd(IOC_IN | IOC_OUT, 94, 4);
inline constexpr u_long SIOCIPF_GETTQTAB = ipf_cmd(IOC_IN | IOC_OUT, 96, IPF_OBJ);
static_assert(SIOCIPF_DELSTATE == 0x8034723d);
static_assert(SIOCIPF_GETSTATS == 0xc0347240);
static_assert(SIOCIPF_BUCKETLEN == 0xc034724e);
static_assert(SIOCIPF_LOCK == 0xc004724f);
static_assert(SIOCIPF_GENITER == 0xc034725c);
static_assert(SIOCIPF_GETTQTAB == 0xc0347260);

// Guarded by ipf_state (reader on the packet path, writer for changes);
// ipf_stinsert orders list and bucket insertions under the reader lock.
extern krwlock_t ipf_state;
extern kmutex_t ipf_stinsert;
extern struct ipstate *ips_list;
extern struct ipstate **ips_table;
extern uint32_t *ips_seed;
extern uint32_t *ips_bucketlen;
extern int ips_num;
extern struct ips_stat ips_stats;
extern struct fr_timeoutq ips_tqtqb[12], ips_udptq, ips_udpacktq, ips_icmptq, ips_icmpacktq,
    ips_iptq, ips_deletetq;
extern struct fr_timeoutq *ips_utqe;
extern int fr_state_doflush, fr_state_init;
extern uint32_t ips_last_force_flush;
extern int fr_statemax, fr_statesize, fr_state_maxbucket, fr_state_maxbucket_reset,
    ipstate_logging;
extern int icmpreplytype4[19], icmpreplytype6[202];

// Creation and lookup.
int	fr_stateinit(void);
struct ipstate *fr_stlookup(struct fr_info *, void *, struct fr_timeoutq **);
struct ipstate *fr_matchsrcdst(struct fr_info *, struct ipstate *, const uint32_t *,
	    const uint32_t *, const uint8_t *, uint32_t);
void	fr_stinsert(struct ipstate *, int);
void	fr_setstatequeue(struct ipstate *, int);
void	fr_ipsmove(struct ipstate *, uint32_t);
void	fr_updatestate(struct fr_info *, struct ipstate *, struct fr_timeoutq *);
uint32_t fr_state_bucket(uint32_t);
struct ipstate *fr_checkicmp6matchingstate(struct fr_info *);
struct ipstate *fr_checkicmpmatchingstate(struct fr_info *);
uint32_t fr_state_newhandle(void);

// TCP tracking.
void	fr_sttab_init(struct fr_timeoutq *);
void	fr_sttab_destroy(struct fr_timeoutq *);
int	fr_tcpinwindow(struct fr_info *, struct tcp_window *, struct tcp_window *, const uint8_t *,
	    uint32_t);
int	fr_tcp_age(struct fr_tqentry *, struct fr_info *, struct fr_timeoutq *, uint32_t);
int	fr_tcpoptions(struct fr_info *, const uint8_t *, struct tcp_window *);
int	fr_tcpstate(struct fr_info *, const uint8_t *, struct ipstate *);
void	fr_checknewisn(struct fr_info *, struct ipstate *);
void	fr_fixoutisn(struct fr_info *, struct ipstate *);
void	fr_fixinisn(struct fr_info *, struct ipstate *);

// Removal, control and logging.
int	fr_delstate(struct ipstate *, int);
void	fr_statederef(struct ipstate **);
void	fr_timeoutstate(void);
int	fr_state_flush(int, int);
int	fr_state_flush_entry(void *);
void	fr_statesync(struct ifnet *);
void	fr_stateunload(void);
void	ipstate_log(struct ipstate *, u_int);
int	fr_state_ioctl(void *, u_long, int, uid_t, void *);
int	fr_stputent(void *);
int	fr_stgetent(void *);
bool	state_token_owns(int);
void	state_token_release(void *);

#endif
