#ifndef _DIST_PF_NET_PFVAR_H_
#define _DIST_PF_NET_PFVAR_H_

// The packet filter's records: the rule and its pool as a control program
// writes them (their 32-bit layouts pinned below), the anchors and rulesets,
// the per-packet descriptor, the status, the tag registry and the routines
// the filter's pieces share.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rbtree.h"
#include "sys/rwlock.h"

struct mbuf;
struct ifnet;
struct pfi_kif;
struct pfi_dynaddr;
struct pfr_ktable;
struct pf_state;
struct pf_src_node;
struct pf_anchor;
struct pf_ruleset;

enum : uint8_t {
	PF_INET = 2,
	PF_INET6 = 24,
};

enum : int {
	PF_INOUT = 0,
	PF_IN = 1,
	PF_OUT = 2,
};

enum : uint8_t {
	PF_PASS = 0,
	PF_DROP = 1,
	PF_SCRUB = 2,
	PF_NOSCRUB = 3,
	PF_NAT = 4,
	PF_NONAT = 5,
	PF_BINAT = 6,
	PF_NOBINAT = 7,
	PF_RDR = 8,
	PF_NORDR = 9,
	PF_SYNPROXY_DROP = 10,
};

enum : int {
	PF_RULESET_SCRUB = 0,
	PF_RULESET_FILTER = 1,
	PF_RULESET_NAT = 2,
	PF_RULESET_BINAT = 3,
	PF_RULESET_RDR = 4,
	PF_RULESET_MAX = 5,
	PF_RULESET_TABLE = 6,
};

enum : uint8_t {
	PF_ADDR_ADDRMASK = 0,
	PF_ADDR_NOROUTE = 1,
	PF_ADDR_DYNIFTL = 2,
	PF_ADDR_TABLE = 3,
	PF_ADDR_RTLABEL = 4,
	PF_ADDR_URPFFAILED = 5,
};

enum : uint8_t {
	PF_OP_NONE = 0,
	PF_OP_IRG = 1,
	PF_OP_EQ = 2,
	PF_OP_NE = 3,
	PF_OP_LT = 4,
	PF_OP_LE = 5,
	PF_OP_GT = 6,
	PF_OP_GE = 7,
	PF_OP_XRG = 8,
	PF_OP_RRG = 9,
};

enum : int {
	PF_SKIP_IFP = 0,
	PF_SKIP_DIR = 1,
	PF_SKIP_AF = 2,
	PF_SKIP_PROTO = 3,
	PF_SKIP_SRC_ADDR = 4,
	PF_SKIP_SRC_PORT = 5,
	PF_SKIP_DST_ADDR = 6,
	PF_SKIP_DST_PORT = 7,
	PF_SKIP_COUNT = 8,
};

enum : uint32_t {
	PFRULE_RETURNRST = 0x0001,
	PFRULE_FRAGMENT = 0x0002,
	PFRULE_RETURNICMP = 0x0004,
	PFRULE_RETURN = 0x0008,
	PFRULE_NOSYNC = 0x0010,
	PFRULE_SRCTRACK = 0x0020,
	PFRULE_RULESRCTRACK = 0x0040,
	PFRULE_IFBOUND = 0x00010000,
};

enum : uint8_t {
	PF_NOPFROUTE = 0,
	PF_FASTROUTE = 1,
	PF_ROUTETO = 2,
	PF_DUPTO = 3,
	PF_REPLYTO = 4,
};

enum : uint8_t {
	PF_STATE_NONE = 0,
	PF_STATE_NORMAL = 1,
	PF_STATE_MODULATE = 2,
	PF_STATE_SYNPROXY = 3,
};

enum : int {
	PFRES_MATCH = 0,
	PFRES_BADOFF = 1,
	PFRES_FRAG = 2,
	PFRES_SHORT = 3,
	PFRES_NORM = 4,
	PFRES_MEMORY = 5,
	PFRES_TS = 6,
	PFRES_CONGEST = 7,
	PFRES_IPOPTIONS = 8,
	PFRES_PROTCKSUM = 9,
	PFRES_BADSTATE = 10,
	PFRES_STATEINS = 11,
	PFRES_MAXSTATES = 12,
	PFRES_SRCLIMIT = 13,
	PFRES_SYNPROXY = 14,
	PFRES_STATELOCKED = 15,
	PFRES_MAX = 16,
};

enum : int {
	PF_DEBUG_NONE = 0,
	PF_DEBUG_URGENT = 1,
	PF_DEBUG_MISC = 2,
	PF_DEBUG_NOISY = 3,
};

constexpr int PFTM_MAX = 20;
constexpr int PF_TAG_NAME_SIZE = 64;
constexpr int PF_RULE_LABEL_SIZE = 64;
constexpr int PF_QNAME_SIZE = 64;
constexpr int PF_TABLE_NAME_SIZE = 32;
constexpr int IFNAMSIZ_PF = 16;
constexpr int PF_ANCHOR_NAME_SIZE = 64;
constexpr int MAXPATHLEN_PF = 1024;
constexpr uint16_t TAGID_MAX = 50000;
constexpr int PF_ANCHOR_STACKSIZE = 64;

// A pf address: IPv4 uses the first word only.
union pf_addr {
	uint8_t addr8[16];
	uint16_t addr16[8];
	uint32_t addr32[4];
};
static_assert(sizeof(union pf_addr) == 16);

// An address field as a program writes it. The word at 32 is the
// kernel's reference slot in the original layout; here the references are
// kept beside the record (pf_addr_kref), and the slot carries only what
// copy-out puts there.
struct pf_addr_wrap {
	union {
		struct {
			union pf_addr addr;
			union pf_addr mask;
		} a;
		char ifname[IFNAMSIZ_PF];
		char tblname[PF_TABLE_NAME_SIZE];
	} v;
	uint32_t p;
	uint8_t type;
	uint8_t iflags;
	uint16_t pad;
};
static_assert(sizeof(struct pf_addr_wrap) == 40);
static_assert(__builtin_offsetof(struct pf_addr_wrap, p) == 32);
static_assert(__builtin_offsetof(struct pf_addr_wrap, type) == 36);
static_assert(__builtin_offsetof(struct pf_addr_wrap, iflags) == 37);

// What an address field refers to inside the kernel.
struct pf_addr_kref {
	struct pfi_dynaddr *dyn;
	struct pfr_ktable *tbl;
};

struct pf_rule_addr {
	struct pf_addr_wrap addr;
	uint16_t port[2];
	uint8_t neg;
	uint8_t port_op;
	uint16_t pad;
};
static_assert(sizeof(struct pf_rule_addr) == 48);
static_assert(__builtin_offsetof(struct pf_rule_addr, neg) == 44);
static_assert(__builtin_offsetof(struct pf_rule_addr, port_op) == 45);

// The translation pool as it lies in a rule record; its list head and
// current entry are 32-bit slots that only ever read zero.
struct pf_pool_image {
	uint32_t list_first;
	uint32_t list_last;
	uint32_t cur;
	uint32_t key[4];
	union pf_addr counter;
	int32_t tblidx;
	uint16_t proxy_port[2];
	uint8_t port_op;
	uint8_t opts;
	uint16_t pad;
};
static_assert(sizeof(struct pf_pool_image) == 56);
static_assert(__builtin_offsetof(struct pf_pool_image, counter) == 28);
static_assert(__builtin_offsetof(struct pf_pool_image, tblidx) == 44);
static_assert(__builtin_offsetof(struct pf_pool_image, opts) == 53);

// One pool address as a program writes it (68 bytes).
struct pf_pooladdr_image {
	struct pf_addr_wrap addr;
	uint32_t entries[2];
	char ifname[IFNAMSIZ_PF];
	uint32_t kif;
};
static_assert(sizeof(struct pf_pooladdr_image) == 68);
static_assert(__builtin_offsetof(struct pf_pooladdr_image, ifname) == 48);

struct pf_pooladdr : pf_pooladdr_image {
	TAILQ_ENTRY(pf_pooladdr) k_entries;
	struct pf_addr_kref k_addr;
	struct pfi_kif *k_kif;
};
TAILQ_HEAD(pf_palist, pf_pooladdr);

struct pf_rule;
TAILQ_HEAD(pf_rulequeue, pf_rule);

struct pf_rule_uid {
	uint32_t uid[2];
	uint8_t op;
	uint8_t pad[3];
};
static_assert(sizeof(struct pf_rule_uid) == 12);

// The 824-byte rule record a program reads and writes. Every 32-bit slot
// that held a kernel pointer in the original layout (skip steps, queue
// link, pool list and current entry, interface, anchor, overload table)
// is kept here only as what a program sees: zero, or a count on copy-out.
struct pf_rule_image {
	struct pf_rule_addr src;
	struct pf_rule_addr dst;
	uint32_t skip[PF_SKIP_COUNT];
	char label[PF_RULE_LABEL_SIZE];
	char ifname[IFNAMSIZ_PF];
	char qname[PF_QNAME_SIZE];
	char pqname[PF_QNAME_SIZE];
	char tagname[PF_TAG_NAME_SIZE];
	char match_tagname[PF_TAG_NAME_SIZE];
	char overload_tblname[PF_TABLE_NAME_SIZE];
	uint32_t entries[2];
	struct pf_pool_image rpool;
	uint64_t evaluations;
	uint64_t packets[2];
	uint64_t bytes[2];
	uint32_t kif;
	uint32_t anchor;
	uint32_t overload_tbl;
	uint32_t os_fingerprint;
	int32_t rtableid;
	uint32_t timeout[PFTM_MAX];
	uint32_t states;
	uint32_t max_states;
	uint32_t src_nodes;
	uint32_t max_src_nodes;
	uint32_t max_src_states;
	uint32_t max_src_conn;
	uint32_t max_src_conn_rate_limit;
	uint32_t max_src_conn_rate_seconds;
	uint32_t qid;
	uint32_t pqid;
	uint32_t rt_listid;
	uint32_t nr;
	uint32_t prob;
	uint32_t cuid;
	uint32_t cpid;
	uint16_t return_icmp;
	uint16_t return_icmp6;
	uint16_t max_mss;
	uint16_t tag;
	uint16_t match_tag;
	uint16_t scrub_flags;
	struct pf_rule_uid uid;
	struct pf_rule_uid gid;
	uint32_t rule_flag;
	uint8_t action;
	uint8_t direction;
	uint8_t log;
	uint8_t logif;
	uint8_t quick;
	uint8_t ifnot;
	uint8_t match_tag_not;
	uint8_t natpass;
	uint8_t keep_state;
	uint8_t af;
	uint8_t proto;
	uint8_t type;
	uint8_t code;
	uint8_t flags;
	uint8_t flagset;
	uint8_t min_ttl;
	uint8_t allow_opts;
	uint8_t rt;
	uint8_t return_ttl;
	uint8_t tos;
	uint8_t anchor_relative;
	uint8_t anchor_wildcard;
	uint8_t flush;
	uint8_t pad;
};
static_assert(sizeof(struct pf_rule_image) == 824);
static_assert(__builtin_offsetof(struct pf_rule_image, skip) == 96);
static_assert(__builtin_offsetof(struct pf_rule_image, label) == 128);
static_assert(__builtin_offsetof(struct pf_rule_image, ifname) == 192);
static_assert(__builtin_offsetof(struct pf_rule_image, tagname) == 336);
static_assert(__builtin_offsetof(struct pf_rule_image, match_tagname) == 400);
static_assert(__builtin_offsetof(struct pf_rule_image, overload_tblname) == 464);
static_assert(__builtin_offsetof(struct pf_rule_image, entries) == 496);
static_assert(__builtin_offsetof(struct pf_rule_image, rpool) == 504);
static_assert(__builtin_offsetof(struct pf_rule_image, evaluations) == 560);
static_assert(__builtin_offsetof(struct pf_rule_image, packets) == 568);
static_assert(__builtin_offsetof(struct pf_rule_image, bytes) == 584);
static_assert(__builtin_offsetof(struct pf_rule_image, kif) == 600);
static_assert(__builtin_offsetof(struct pf_rule_image, anchor) == 604);
static_assert(__builtin_offsetof(struct pf_rule_image, overload_tbl) == 608);
static_assert(__builtin_offsetof(struct pf_rule_image, rtableid) == 616);
static_assert(__builtin_offsetof(struct pf_rule_image, timeout) == 620);
static_assert(__builtin_offsetof(struct pf_rule_image, states) == 700);
static_assert(__builtin_offsetof(struct pf_rule_image, qid) == 732);
static_assert(__builtin_offsetof(struct pf_rule_image, nr) == 744);
static_assert(__builtin_offsetof(struct pf_rule_image, prob) == 748);
static_assert(__builtin_offsetof(struct pf_rule_image, return_icmp) == 760);
static_assert(__builtin_offsetof(struct pf_rule_image, tag) == 766);
static_assert(__builtin_offsetof(struct pf_rule_image, uid) == 772);
static_assert(__builtin_offsetof(struct pf_rule_image, gid) == 784);
static_assert(__builtin_offsetof(struct pf_rule_image, rule_flag) == 796);
static_assert(__builtin_offsetof(struct pf_rule_image, action) == 800);
static_assert(__builtin_offsetof(struct pf_rule_image, quick) == 804);
static_assert(__builtin_offsetof(struct pf_rule_image, keep_state) == 808);
static_assert(__builtin_offsetof(struct pf_rule_image, rt) == 817);
static_assert(__builtin_offsetof(struct pf_rule_image, anchor_relative) == 820);
static_assert(__builtin_offsetof(struct pf_rule_image, flush) == 822);

// A rule in the kernel: the program's record, then the references the
// kernel keeps for it, which a program never writes.
struct pf_rule : pf_rule_image {
	struct pf_rule *k_skip[PF_SKIP_COUNT];
	TAILQ_ENTRY(pf_rule) k_entries;
	bool k_linked;
	struct pf_palist k_pool_list;
	struct pf_pooladdr *k_pool_cur;
	struct pf_addr_kref k_src;
	struct pf_addr_kref k_dst;
	struct pfi_kif *k_kif;
	struct pf_anchor *k_anchor;
	struct pfr_ktable *k_overload_tbl;
};

// Clears every kernel-reference field of a rule fresh from copy-in, so no
// program value in a slot is ever taken for a reference.
void	pf_rule_clear_krefs(struct pf_rule *);

struct pf_rule_set {
	struct pf_rulequeue *ptr;
	struct pf_rule **ptr_array;
	uint32_t ptr_array_len;	// entries allocated: the count may move since
	uint32_t rcount;
	uint32_t ticket;
	int open;
};

struct pf_ruleset {
	struct {
		struct pf_rulequeue queues[2];
		struct pf_rule_set active;
		struct pf_rule_set inactive;
	} rules[PF_RULESET_MAX];
	struct pf_anchor *anchor;
	uint32_t tticket;
	int tables;
	int topen;
};

struct pf_anchor {
	rb_node_t entry_global;
	rb_node_t entry_node;
	struct pf_anchor *parent;
	rb_tree_t children;
	char name[PF_ANCHOR_NAME_SIZE];
	char path[MAXPATHLEN_PF];
	struct pf_ruleset ruleset;
	int refcnt;
	int match;
};

extern struct pf_anchor pf_main_anchor;
extern rb_tree_t pf_anchors;
#define pf_main_ruleset (pf_main_anchor.ruleset)

// Transaction records (the 32-bit layouts a program passes).
struct pf_trans_element {
	int32_t rs_num;
	char anchor[MAXPATHLEN_PF];
	uint32_t ticket;
};
static_assert(sizeof(struct pf_trans_element) == 1032);

struct pf_trans_request {
	int32_t size;
	int32_t esize;
	uint32_t array;
};
static_assert(sizeof(struct pf_trans_request) == 12);

// The global status record as a program reads it (424 bytes).
struct pf_status {
	uint64_t counters[PFRES_MAX];
	uint64_t lcounters[7];
	uint64_t fcounters[3];
	uint64_t scounters[3];
	uint64_t pcounters[2][2][3];
	uint64_t bcounters[2][2];
	uint64_t stateid;
	uint32_t running;
	uint32_t states;
	uint32_t src_nodes;
	uint32_t since;
	uint32_t debug;
	uint32_t hostid;
	char ifname[IFNAMSIZ_PF];
	uint8_t pf_chksum[16];
};
static_assert(sizeof(struct pf_status) == 424);
static_assert(__builtin_offsetof(struct pf_status, pcounters) == 232);
static_assert(__builtin_offsetof(struct pf_status, stateid) == 360);
static_assert(__builtin_offsetof(struct pf_status, running) == 368);
static_assert(__builtin_offsetof(struct pf_status, debug) == 384);
static_assert(__builtin_offsetof(struct pf_status, ifname) == 392);
static_assert(__builtin_offsetof(struct pf_status, pf_chksum) == 408);

// The packet descriptor, one per packet test.
struct pf_pdesc {
	struct {
		int done;
		uint32_t uid;
		uint32_t gid;
		int32_t pid;
	} lookup;
	uint64_t tot_len;
	void *hdr;
	union pf_addr baddr;
	union pf_addr naddr;
	struct pf_rule *nat_rule;
	struct pf_src_node *nat_sn;	// translation's source node, for the state
	uint16_t bport;			// the port before translation
	uint16_t nport;			// the port translation chose
	uint8_t state_drop;		// the state test dropped it for good
	union pf_addr *src;
	union pf_addr *dst;
	void *eh;
	uint16_t *ip_sum;
	uint32_t p_len;
	uint16_t flags;
	uint8_t af;
	uint8_t proto;
	uint8_t tos;
};

// The pf annotation of a packet: the payload of a packet tag of type 11.
struct pf_mtag {
	uint32_t rtableid;
	uint16_t tag;
	uint8_t flags;
	uint8_t routed;
	uint8_t spare[12];
};
static_assert(sizeof(struct pf_mtag) == 20);

enum : uint8_t {
	PF_TAG_GENERATED = 0x01,
	PF_TAG_FRAGCACHE = 0x02,
};

struct pf_tag_entry {
	TAILQ_ENTRY(pf_tag_entry) entries;
	char name[PF_TAG_NAME_SIZE];
	uint16_t tag;
	int ref;
};
TAILQ_HEAD(pf_tags, pf_tag_entry);

// An interface or group as the rules name it; made on first mention, so a
// rule may name an interface that attaches later.
struct ifg_group;
struct pfi_dynaddr;
TAILQ_HEAD(pfi_dynaddr_list, pfi_dynaddr);
struct pfi_kif {
	char pfik_name[IFNAMSIZ_PF];
	rb_node_t pfik_tree;
	uint64_t pfik_packets[2][2][2];
	uint64_t pfik_bytes[2][2][2];
	uint32_t pfik_tzero;
	int pfik_flags;
	struct ifnet *pfik_ifp;
	struct ifg_group *pfik_group;
	int pfik_states;
	int pfik_rules;
	struct pfi_dynaddr_list pfik_dynaddrs;
};

// The record as the interface listing copies it out (196 bytes).
typedef uint64_t pfi_u64_a4 __attribute__((aligned(4)));
struct pfi_kif_image {
	char pfik_name[IFNAMSIZ_PF];
	uint32_t pfik_tree[4];
	pfi_u64_a4 pfik_packets[2][2][2];
	pfi_u64_a4 pfik_bytes[2][2][2];
	uint32_t pfik_tzero;
	int32_t pfik_flags;
	uint32_t pfik_reserved;
	uint32_t pfik_ifp;
	uint32_t pfik_group;
	int32_t pfik_states;
	int32_t pfik_rules;
	uint32_t pfik_dynaddrs[2];
};
static_assert(sizeof(struct pfi_kif_image) == 196);
static_assert(__builtin_offsetof(struct pfi_kif_image, pfik_bytes) == 96);
static_assert(__builtin_offsetof(struct pfi_kif_image, pfik_flags) == 164);
static_assert(__builtin_offsetof(struct pfi_kif_image, pfik_rules) == 184);

enum : int {
	PFI_IFLAG_SKIP = 0x0100,
};

enum : int {
	PFI_KIF_REF_NONE = 0,
	PFI_KIF_REF_STATE = 1,
	PFI_KIF_REF_RULE = 2,
};

enum : uint8_t {
	PFI_AFLAG_NETWORK = 0x01,
	PFI_AFLAG_BROADCAST = 0x02,
	PFI_AFLAG_PEER = 0x04,
	PFI_AFLAG_NOALIAS = 0x08,
};

struct pfi_dynaddr {
	TAILQ_ENTRY(pfi_dynaddr) entry;
	union pf_addr pfid_addr4;
	union pf_addr pfid_mask4;
	union pf_addr pfid_addr6;
	union pf_addr pfid_mask6;
	struct pfr_ktable *pfid_kt;
	struct pfi_kif *pfid_kif;
	int pfid_net;
	int pfid_acnt4;
	int pfid_acnt6;
	uint8_t pfid_af;
	uint8_t pfid_iflags;
};

extern struct pfi_kif *pfi_all;
void	pfi_initialize(void);
struct pfi_kif *pfi_kif_get(const char *);
struct pfi_kif *pfi_kif_of_ifp(struct ifnet *);
void	pfi_kif_ref(struct pfi_kif *, int);
void	pfi_kif_unref(struct pfi_kif *, int);
int	pfi_kif_match(const struct pfi_kif *, const struct pfi_kif *);
void	pfi_kif_ref_rule(struct pfi_kif *);
void	pfi_kif_unref_rule(struct pfi_kif *);
int	pfi_match_addr(struct pfi_dynaddr *, const union pf_addr *, uint8_t);
int	pfi_dynaddr_setup(struct pf_addr_wrap *, struct pf_addr_kref *, uint8_t);
void	pfi_dynaddr_remove(struct pf_addr_wrap *, struct pf_addr_kref *);
void	pfi_dynaddr_copyout(struct pf_addr_wrap *, const struct pf_addr_kref *);
void	pfi_fill_oldstatus(struct pf_status *);
void	pfi_clr_istats(const char *);
int	pfi_get_ifaces(const char *, void *, int *);
int	pfi_set_flags(const char *, int);
int	pfi_clear_flags(const char *, int);
int	pfi_skip_if(const char *, const struct pfi_kif *);
int	if_addgroup(struct ifnet *, const char *);
int	if_delgroup(struct ifnet *, const char *);
int	pfil_ifnet_wrapper(void *, struct mbuf **, struct ifnet *, int);
int	pfil_ifaddr_wrapper(void *, struct mbuf **, struct ifnet *, int);
void	pfr_dynaddr_update(struct pfr_ktable *, struct pfi_dynaddr *);
extern uint32_t pfi_update;
int	pfr_match_addr(struct pfr_ktable *, const union pf_addr *, uint8_t);
void	pfr_detach_table(struct pfr_ktable *);

// The limit table: states, source nodes, fragments, tables, table entries.
struct pool;
struct pf_pool_limit {
	struct pool *pp;
	uint32_t limit;
};
constexpr int PF_LIMIT_MAX = 5;
extern struct pf_pool_limit pf_pool_limits[PF_LIMIT_MAX];

extern struct pf_status pf_status;
extern struct pf_rule pf_default_rule;
extern struct pf_tags pf_tags;
extern int pf_state_lock;
extern krwlock_t pf_consistency_lock;
extern int pf_pfil_attached;

// Records and address helpers.
void	pf_addrcpy(union pf_addr *, const union pf_addr *, uint8_t);
int	pf_addr_equal(const union pf_addr *, const union pf_addr *, uint8_t);
int	pf_addr_is_zero(const union pf_addr *, uint8_t);
int	pf_tbladdr_setup(struct pf_ruleset *, struct pf_addr_wrap *, struct pf_addr_kref *);
void	pf_tbladdr_remove(struct pf_addr_wrap *, struct pf_addr_kref *);
void	pf_tbladdr_copyout(struct pf_addr_wrap *, const struct pf_addr_kref *);
void	pf_reason_count(int, unsigned short *);

// Tags and packet annotations.
uint16_t tagname2tag(struct pf_tags *, const char *);
void	tag2tagname(struct pf_tags *, uint16_t, char *);
void	tag_unref(struct pf_tags *, uint16_t);
uint16_t pf_tagname2tag(const char *);
void	pf_tag2tagname(uint16_t, char *);
void	pf_tag_ref(uint16_t);
void	pf_tag_unref(uint16_t);
struct pf_mtag *pf_find_mtag(struct mbuf *);
struct pf_mtag *pf_get_mtag(struct mbuf *);
int	pf_rtlabel_add(struct pf_addr_wrap *);
void	pf_rtlabel_remove(struct pf_addr_wrap *);
void	pf_rtlabel_copyout(struct pf_addr_wrap *);

// Rulesets and anchors.
int	pf_get_ruleset_number(uint8_t);
void	pf_init_ruleset(struct pf_ruleset *);
struct pf_anchor *pf_find_anchor(const char *);
struct pf_ruleset *pf_find_ruleset(const char *);
struct pf_ruleset *pf_find_or_create_ruleset(const char *);
void	pf_remove_if_empty_ruleset(struct pf_ruleset *);
int	pf_anchor_setup(struct pf_rule *, const struct pf_ruleset *, const char *);
int	pf_anchor_copyout(const struct pf_ruleset *, const struct pf_rule *, char *);
void	pf_anchor_remove(struct pf_rule *);
int	pf_begin_rules(uint32_t *, int, const char *);
int	pf_rollback_rules(uint32_t, int, const char *);
int	pf_commit_rules(uint32_t, int, const char *);
void	pf_rm_rule(struct pf_rulequeue *, struct pf_rule *);
int	pf_setup_pfsync_matching(struct pf_ruleset *);
void	pf_anchors_init(void);
extern struct pool pf_rule_pl;

// Rule evaluation.
void	pf_calc_skip_steps(struct pf_rulequeue *);
int	pf_addr_wrap_neq(const struct pf_addr_wrap *, const struct pf_addr_kref *,
	    const struct pf_addr_wrap *, const struct pf_addr_kref *);
int	pf_match_addr(uint8_t, const union pf_addr *, const union pf_addr *,
	    const union pf_addr *, uint8_t);
int	pf_match(uint8_t, uint32_t, uint32_t, uint32_t);
int	pf_match_port(uint8_t, uint16_t, uint16_t, uint16_t);
int	pf_match_uid(uint8_t, uint32_t, uint32_t, uint32_t);
int	pf_match_gid(uint8_t, uint32_t, uint32_t, uint32_t);
int	pf_match_tag(struct mbuf *, const struct pf_rule *, int *);
int	pf_tag_packet(struct mbuf *, int, int);
int	pf_rtlabel_match(const struct pf_addr_wrap *);
int	pf_socket_lookup(int, struct pf_pdesc *);
int	pf_routable(const union pf_addr *, uint8_t);
int	pf_check_proto_cksum(struct mbuf *, int, int, int, uint8_t, uint8_t);
void	pf_send_icmp(struct mbuf *, uint8_t, uint8_t, uint8_t, const struct pf_rule *);
int	pf_match_rule_addr(const struct pf_rule_addr *, const struct pf_addr_kref *,
	    const union pf_addr *, uint8_t, int);
uint32_t pf_random32(void);
int	pf_test_rule(struct pf_rule **, struct pf_state **, int, struct pfi_kif *,
	    struct mbuf *, int, void *, struct pf_pdesc *, struct pf_rule **,
	    struct pf_ruleset **);
int	pf_test_fragment(struct pf_rule **, int, struct pfi_kif *, struct mbuf *, void *,
	    struct pf_pdesc *, struct pf_rule **, struct pf_ruleset **);

// Packet test.
int	pf_test(int, struct ifnet *, struct mbuf **, void *);
int	pf_test6(int, struct ifnet *, struct mbuf **, void *);
void	*pf_pull_hdr(struct mbuf *, int, void *, int, unsigned short *, unsigned short *, uint8_t);
void	pfattach(int);
int	pf_modcmd(int, void *);
int	pf_hooks_attach(void);
int	pf_hooks_detach(void);
int	pfil4_wrapper(void *, struct mbuf **, struct ifnet *, int);
int	pfil6_wrapper(void *, struct mbuf **, struct ifnet *, int);

// Where a verdict went, for tests: the last packet handed to the packet
// log (rule, anchor rule, reason) and the answers that were asked for.
struct pf_trace {
	unsigned logged;
	const struct pf_rule *log_rule;
	const struct pf_rule *log_anchor;
	unsigned short log_reason;
	unsigned resets;
	unsigned icmps;
};
extern struct pf_trace pf_trace;

#endif
