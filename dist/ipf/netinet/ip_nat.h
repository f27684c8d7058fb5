// Network address translation: the rule and session records, the host
// map that keeps address choices sticky, the statistics and lookup
// records a control program sees, and the routines of the packet path.

#ifndef DIST_IPF_NETINET_IP_NAT_H
#define DIST_IPF_NETINET_IP_NAT_H

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_tq.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"

struct nat_hostmap_entry;

// Rule kinds (nr_kind).
enum : uint32_t {
	NR_MAP = 1,
	NR_REDIRECT = 2,
	NR_BIMAP = 3,
	NR_MAPBLOCK = 4,
};

// Rule flags (nr_flags).
enum : uint32_t {
	NR_TCP = 0x1,
	NR_UDP = 0x2,
	NR_ICMPERR = 0x4,
	NR_ICMPQUERY = 0x8,
	NR_AUTOPORTMAP = 0x10,
	NR_IPRANGE = 0x20,
	NR_FILTER = 0x40,
	NR_SPLIT = 0x80,
	NR_ROUNDR = 0x100,
	NR_NOTSRC = 0x4000,
	NR_NOTDST = 0x8000,
	NR_DELETE = 0x40000,
	NR_STICKY = 0x80000,
	NR_FRAG = 0x100000,
	NR_FIXEDDPORT = 0x200000,
	NR_FINDFORWARD = 0x400000,
	NR_IN = 0x800000,
	NR_SEQUENTIAL = 0x1000000,
	NR_USERFLAGS = 0x138c1fb,
};

// Session flags (nat_flags).
enum : uint32_t {
	NAT_TCP = 0x1,
	NAT_UDP = 0x2,
	NAT_ICMPERR = 0x4,
	NAT_ICMPQUERY = 0x8,
	NAT_SEARCH = 0x10,
	NAT_SLAVE = 0x20,
	NAT_NOTRULEPORT = 0x40,
	NAT_WILDSPORT = 0x100,
	NAT_WILDDPORT = 0x200,
	NAT_NEWFR = 0x1000,
	NAT_CLONE = 0x2000,
	NAT_CLONED = 0x4000,
};

enum : int {
	NAT_INBOUND = 0,
	NAT_OUTBOUND = 1,
};

// Log event types besides the rule kinds.
enum : uint16_t {
	NATLOG_DESTROY = 0xfffc,
	NATLOG_CLONE = 0xfffd,
	NATLOG_FLUSH = 0xfffe,
	NATLOG_EXPIRE = 0xffff,
};

// A rule. The first 320 bytes are the record control programs write and
// read, in its 32-bit layout; the kernel's references follow it and are
// never taken from a program. Ports are in host order except a redirect
// rule's target port nr_pnext, which is in network order; addresses in
// network order except the first word of nr_nextip.
struct ipnat {
	uint8_t nr_lock_slot[20];
	uint32_t nr_next_slot;
	uint32_t nr_rnext_slot;
	uint32_t nr_prnext_slot;
	uint32_t nr_mnext_slot;
	uint32_t nr_pmnext_slot;
	uint32_t nr_tqehead_slot[2];
	uint32_t nr_ifps_slot[2];
	uint32_t nr_apr_slot;
	uint32_t nr_comment;
	uint32_t nr_nextip[4];
	uint32_t nr_space;
	uint32_t nr_hits;
	uint32_t nr_use;
	uint32_t nr_hv;
	int32_t nr_lineno;
	uint16_t nr_pnext;
	uint8_t nr_v;
	uint8_t nr_pad;
	uint32_t nr_flags;
	uint32_t nr_mssclamp;
	uint32_t nr_age[2];
	uint32_t nr_kind;
	int32_t nr_p;
	uint32_t nr_inip[4];
	uint32_t nr_inmsk[4];
	uint32_t nr_outip[4];
	uint32_t nr_outmsk[4];
	uint32_t nr_srcip[4];
	uint32_t nr_srcmsk[4];
	struct frtuc nr_tuc;
	uint16_t nr_pmin;
	uint16_t nr_pmax;
	uint16_t nr_ppip;
	uint16_t nr_ippip;
	char nr_ifnames[2][16];
	char nr_plabel[16];
	uint32_t nr_tag[5];

	// Kernel only.
	kmutex_t nr_lock;
	struct ipnat *nr_next;
	struct ipnat *nr_rnext;
	struct ipnat **nr_prnext;
	struct ipnat *nr_mnext;
	struct ipnat **nr_pmnext;
	struct fr_timeoutq *nr_tqehead[2];
	struct ifnet *nr_ifps[2];	// null any, FR_NOIF named but absent
	void *nr_apr;
};
constexpr size_t NR_RECSIZE = 320;
constexpr size_t NR_IDOFF = 104;	// where a rule's identity starts
static_assert(offsetof(struct ipnat, nr_nextip) == 64);
static_assert(offsetof(struct ipnat, nr_space) == 80);
static_assert(offsetof(struct ipnat, nr_use) == 88);
static_assert(offsetof(struct ipnat, nr_pnext) == 100);
static_assert(offsetof(struct ipnat, nr_v) == 102);
static_assert(offsetof(struct ipnat, nr_flags) == 104);
static_assert(offsetof(struct ipnat, nr_kind) == 120);
static_assert(offsetof(struct ipnat, nr_inip) == 128);
static_assert(offsetof(struct ipnat, nr_outip) == 160);
static_assert(offsetof(struct ipnat, nr_srcmsk) == 208);
static_assert(offsetof(struct ipnat, nr_tuc) == 224);
static_assert(offsetof(struct ipnat, nr_tuc.ftu_dst.frp_port) == 240);
static_assert(offsetof(struct ipnat, nr_pmin) == 244);
static_assert(offsetof(struct ipnat, nr_ippip) == 250);
static_assert(offsetof(struct ipnat, nr_ifnames) == 252);
static_assert(offsetof(struct ipnat, nr_plabel) == 284);
static_assert(offsetof(struct ipnat, nr_tag) == 300);
static_assert(offsetof(struct ipnat, nr_lock) >= NR_RECSIZE);

// A session. The first 344 bytes are its 32-bit layout as programs see
// it; the kernel's references follow. Ports and addresses in network order.
struct nat {
	uint8_t nat_lock_slot[20];
	uint32_t nat_next_slot;
	uint32_t nat_pnext_slot;
	uint32_t nat_hnext_slot[2];
	uint32_t nat_phnext_slot[2];
	uint32_t nat_hm_slot;
	uint32_t nat_fragent_slot;
	uint32_t nat_ownerp_slot;
	uint32_t nat_state_slot;
	uint32_t nat_aps_slot;
	uint32_t nat_fr_slot;
	uint32_t nat_nrule_slot;
	uint32_t nat_ifp_slot[2];
	uint32_t nat_sync_slot;
	uint8_t nat_tqe_slot[36];
	uint32_t nat_flags;
	uint32_t nat_sumd[2];
	uint32_t nat_ipsumd;
	uint32_t nat_mssclamp;
	uint32_t nat_inip[4];
	uint32_t nat_outip[4];
	uint32_t nat_oip[4];
	uint64_t nat_pkts[2] __attribute__((packed, aligned(4)));
	uint64_t nat_bytes[2] __attribute__((packed, aligned(4)));
	uint16_t nat_inport;
	uint16_t nat_outport;
	uint8_t nat_tcpdata[2][24];
	uint16_t nat_oport;
	uint16_t nat_use;
	uint8_t nat_p;
	uint8_t nat_pad[3];
	int32_t nat_dir;
	int32_t nat_ref;
	uint32_t nat_hv[2];
	char nat_ifnames[2][16];
	int32_t nat_rev;
	int32_t nat_redir;
	uint32_t nat_seqnext[2];

	// Kernel only.
	kmutex_t nat_lock;		// nat_ref and the counters
	struct nat *nat_next;
	struct nat **nat_pnext;		// null when not in the tables
	struct nat *nat_hnext[2];
	struct nat **nat_phnext[2];
	struct nat_hostmap_entry *nat_hm;
	void *nat_fragent;
	void **nat_ownerp;
	void *nat_aps;
	struct frentry *nat_fr;
	struct ipnat *nat_nrule;
	struct ifnet *nat_ifps[2];
	struct fr_tqentry nat_tqe;
	uint32_t nat_handle;		// what records programs see name it by
};
constexpr size_t NAT_RECSIZE = 344;
static_assert(offsetof(struct nat, nat_tqe_slot) == 84);
static_assert(offsetof(struct nat, nat_flags) == 120);
static_assert(offsetof(struct nat, nat_mssclamp) == 136);
static_assert(offsetof(struct nat, nat_inip) == 140);
static_assert(offsetof(struct nat, nat_oip) == 172);
static_assert(offsetof(struct nat, nat_pkts) == 188);
static_assert(offsetof(struct nat, nat_bytes) == 204);
static_assert(offsetof(struct nat, nat_inport) == 220);
static_assert(offsetof(struct nat, nat_tcpdata) == 224);
static_assert(offsetof(struct nat, nat_oport) == 272);
static_assert(offsetof(struct nat, nat_p) == 276);
static_assert(offsetof(struct nat, nat_dir) == 280);
static_assert(offsetof(struct nat, nat_hv) == 288);
static_assert(offsetof(struct nat, nat_ifnames) == 296);
static_assert(offsetof(struct nat, nat_rev) == 328);
static_assert(offsetof(struct nat, nat_seqnext) == 336);
static_assert(offsetof(struct nat, nat_lock) >= NAT_RECSIZE);

// A host-map entry: the address a rule chose for a pair of hosts.
struct nat_hostmap_entry {
	struct nat_hostmap_entry *hm_hnext;
	struct nat_hostmap_entry **hm_phnext;
	struct nat_hostmap_entry *hm_next;
	struct nat_hostmap_entry **hm_pnext;
	struct ipnat *hm_rule;
	uint32_t hm_srcip;
	uint32_t hm_dstip;
	uint32_t hm_mapip;	// map rules network order, redirect rules host order
	uint32_t hm_port;
	int hm_ref;
};

// A saved session (OT_NATSAVE): the fixed part. Its session, rule and
// filter-rule words hold session handles, never kernel addresses.
struct nat_save {
	uint32_t sv_next;
	uint8_t sv_nat[NAT_RECSIZE];
	uint8_t sv_ipnat[NR_RECSIZE];
	uint8_t sv_fr[FR_RECSIZE];
	int32_t sv_dsize;
	uint8_t sv_data[4];
};
constexpr int NAT_SAVESIZE = 1076;
constexpr int NAT_SAVEMAX = 81920;
static_assert(sizeof(struct nat_save) == NAT_SAVESIZE);
static_assert(offsetof(struct nat_save, sv_ipnat) == 348);
static_assert(offsetof(struct nat_save, sv_fr) == 668);
static_assert(offsetof(struct nat_save, sv_dsize) == 1068);

// The iteration request (OT_GENITER) and what the NAT minor iterates.
struct fr_geniter {
	int32_t gi_type;
	int32_t gi_count;
	uint32_t gi_buf;	// user address
};
static_assert(sizeof(struct fr_geniter) == 12);

enum : int {
	IPFGENITER_NAT = 1,
	IPFGENITER_IPNAT = 2,
	IPFGENITER_HOSTMAP = 7,
};

// A host-map entry as iteration copies it out: 40 bytes, no kernel words.
struct nat_hostmap_rec {
	uint32_t hm_links[5];
	uint32_t hm_srcip;
	uint32_t hm_dstip;
	uint32_t hm_mapip;
	uint32_t hm_port;
	int32_t hm_ref;
};
static_assert(sizeof(struct nat_hostmap_rec) == 40);

struct nat_getsize {
	uint32_t ng_ptr;	// session handle, 0 the first
	int32_t ng_sz;
};
static_assert(sizeof(struct nat_getsize) == 8);

// A timeout queue as programs read it (OT_STATETQ holds twelve): its
// lifetime, references and flags; no kernel words.
struct fr_timeoutq32 {
	uint8_t tq_lock[20];
	uint32_t tq_ttl;
	uint32_t tq_head;
	uint32_t tq_tail;
	uint32_t tq_next;
	uint32_t tq_pnext;
	int32_t tq_ref;
	uint32_t tq_flags;
};
static_assert(sizeof(struct fr_timeoutq32) == 48);

// The lookup record (OT_NATLOOKUP).
struct natlookup {
	uint32_t nl_inip;
	uint32_t nl_outip;
	uint32_t nl_realip;
	int32_t nl_flags;
	uint16_t nl_inport;
	uint16_t nl_outport;
	uint16_t nl_realport;
	uint16_t nl_pad;
};
static_assert(sizeof(struct natlookup) == 24);

// The statistics record (OT_NATSTAT); kernel addresses as 32-bit words.
struct nat_stats {
	uint32_t ns_mapped[2];
	uint32_t ns_rules;
	uint32_t ns_added;
	uint32_t ns_expire;
	uint32_t ns_inuse;
	uint32_t ns_logged;
	uint32_t ns_logfail;
	uint32_t ns_memfail;
	uint32_t ns_badnat;
	uint32_t ns_addtrpnt;
	uint32_t ns_table[2];
	uint32_t ns_maptable;
	uint32_t ns_list;
	uint32_t ns_apslist;
	uint32_t ns_wilds;
	uint32_t ns_nattab_sz;
	uint32_t ns_nattab_max;
	uint32_t ns_rultab_sz;
	uint32_t ns_rdrtab_sz;
	uint32_t ns_trpntab_sz;
	uint32_t ns_hostmap_sz;
	uint32_t ns_instances;
	uint32_t ns_maplist;
	uint32_t ns_bucketlen[2];
	uint32_t ns_ticks;
	uint32_t ns_orphans;
	uint32_t ns_uncreate[2][2];
};
static_assert(sizeof(struct nat_stats) == 132);
static_assert(offsetof(struct nat_stats, ns_table) == 44);
static_assert(offsetof(struct nat_stats, ns_wilds) == 64);
static_assert(offsetof(struct nat_stats, ns_instances) == 92);
static_assert(offsetof(struct nat_stats, ns_ticks) == 108);
static_assert(offsetof(struct nat_stats, ns_uncreate) == 116);

// The NAT log record, queued on log unit 1.
struct nat_logrec {
	uint32_t nlg_origip;
	uint32_t nlg_outip;
	uint32_t nlg_inip;
	uint16_t nlg_origport;
	uint16_t nlg_outport;
	uint16_t nlg_inport;
	uint16_t nlg_type;
	int32_t nlg_rule;
	uint64_t nlg_pkts[2] __attribute__((packed, aligned(4)));
	uint64_t nlg_bytes[2] __attribute__((packed, aligned(4)));
	uint8_t nlg_p;
	uint8_t nlg_pad[3];
};
static_assert(sizeof(struct nat_logrec) == 60);
static_assert(offsetof(struct nat_logrec, nlg_pkts) == 24);
static_assert(offsetof(struct nat_logrec, nlg_p) == 56);

// The NAT minor's commands.
inline constexpr u_long NATIOC_ADDRULE = ipf_cmd(IOC_IN, 60, IPF_OBJ);
inline constexpr u_long NATIOC_DELRULE = ipf_cmd(IOC_IN, 61, IPF_OBJ);
inline constexpr u_long NATIOC_GETSTAT = ipf_cmd(IOC_IN | IOC_OUT, 62, IPF_OBJ);
inline constexpr u_long NATIOC_LOOKUP = ipf_cmd(IOC_IN | IOC_OUT, 63, IPF_OBJ);
inline constexpr u_long NATIOC_PROXY = ipf_cmd(IOC_IN | IOC_OUT, 64, 36);
inline constexpr u_long NATIOC_FLUSH = ipf_cmd(IOC_IN | IOC_OUT, 65, 4);
inline constexpr u_long NATIOC_LOGFLUSH = ipf_cmd(IOC_OUT, 66, 4);
inline constexpr u_long NATIOC_SETLOCK = ipf_cmd(IOC_IN | IOC_OUT, 79, 4);
inline constexpr u_long NATIOC_PUTSESSION = ipf_cmd(IOC_IN | IOC_OUT, 80, IPF_OBJ);
inline constexpr u_long NATIOC_GETSESSION = ipf_cmd(IOC_IN | IOC_OUT, 81, IPF_OBJ);
inline constexpr u_long NATIOC_GETSIZE = ipf_cmd(IOC_IN | IOC_OUT, 82, 8);
inline constexpr u_long NATIOC_SETLOG = ipf_cmd(IOC_IN | IOC_OUT, 84, 4);
inline constexpr u_long NATIOC_GETLOG = ipf_cmd(IOC_IN | IOC_OUT, 85, 4);
inline constexpr u_long NATIOC_GENITER = ipf_cmd(IOC_IN | IOC_OUT, 92, IPF_OBJ);
inline constexpr u_long NATIOC_DELTOKEN = ipf_cmd(IOC_IN | IOC_OUT, 94, 4);
inline constexpr u_long NATIOC_GETTQTAB = ipf_cmd(IOC_IN | IOC_OUT, 96, IPF_OBJ);
inline constexpr u_long NATIOC_GETTABLE = ipf_cmd(IOC_IN | IOC_OUT, 93, IPF_OBJ);

// Internal open-mode bit of fr_nat_ioctl: the add or remove argument is a
// rule already in kernel memory.
constexpr int NAT_KERNARG = (int)0x80000000u;
// Internal open-mode bit of a rule removal: the caller already holds
// ipf_nat for writing (a proxy letting its rules go as its session goes).
constexpr int NAT_LOCKHELD = 0x40000000;

// The tables' locks, outermost first: ipf_natio (the rule list for
// control operations), ipf_nat (rules, sessions, host map, statistics:
// read on the packet path, write to unlink or free), ipf_nat_new (every
// session creation), then a session's nat_lock.
extern kmutex_t ipf_natio;
extern krwlock_t ipf_nat;
extern kmutex_t ipf_nat_new;
extern struct nat_stats nat_stats;
extern struct ipnat *nat_list;
extern struct nat *nat_instances;
extern struct fr_timeoutq nat_tqb[12];
extern struct fr_timeoutq nat_udptq, nat_icmptq, nat_iptq;
extern int fr_nat_init;
extern int ipf_nattable_sz, ipf_nattable_max, ipf_natrules_sz, ipf_rdrrules_sz, ipf_hostmap_sz;
extern int fr_nat_maxbucket, fr_nat_maxbucket_reset, nat_logging, fr_nat_doflush;
extern int fr_defnatage, fr_defnatipage, fr_defnaticmpage;

int	fr_natinit(void);
void	fr_natunload(void);
void	fr_natexpire(void);
void	fr_natsync(struct ifnet *);
int	fr_nat_ioctl(void *, u_long, int, uid_t, void *);
int	nat_resolverule(struct ipnat *);
int	nat_match(const struct fr_info *, const struct ipnat *);
struct nat *nat_new(struct fr_info *, struct ipnat *, void **, uint32_t, int);
int	nat_insert(struct nat *, int);
struct nat *nat_outlookup(struct fr_info *, uint32_t, u_int, uint32_t, uint32_t);
struct nat *nat_inlookup(struct fr_info *, uint32_t, u_int, uint32_t, uint32_t);
struct nat *nat_lookupredir(struct natlookup *);
int	nat_wildok(const struct nat *, uint16_t, uint16_t, uint32_t, int);
struct nat *fr_natclone(struct fr_info *, struct nat *);
int	fr_natout(struct fr_info *, struct nat *, int, uint32_t);
int	fr_natin(struct fr_info *, struct nat *, int, uint32_t);
struct nat *nat_icmperror(struct fr_info *, u_int *, int);
void	fix_outcksum(struct fr_info *, uint16_t *, uint32_t);
void	fix_incksum(struct fr_info *, uint16_t *, uint32_t);
void	fix_datacksum(uint16_t *, uint32_t);
void	nat_delete(struct nat *, int);
void	fr_natderef(struct nat **);
void	fr_ipnatderef(struct ipnat **);
int	nat_flushtable(void);
int	nat_extraflush(int);
int	nat_clearlist(void);
void	nat_log(struct nat *, u_int);
bool	nat_token_owns(int);
void	nat_token_release(int, void *);

#endif
