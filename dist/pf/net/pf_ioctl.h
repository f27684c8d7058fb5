/*
 * Fixes the binary interface between user programs and the packet filter's control device. Each
 * command value is built by pf_iowr or pf_io from a number and, for pf_iowr, the byte size of the
 * record that goes with it, so the record layouts and the command values depend on each other. The
 * static_asserts pin both ends: the sizes of the records and a sample of the finished command
 * values. User addresses travel as 32-bit integers rather than pointers, which keeps the layouts
 * the same whatever the pointer width of the build. The closing declarations give the device entry
 * points and the address pool helpers.
 */
#ifndef _DIST_PF_NET_PF_IOCTL_H_
#define _DIST_PF_NET_PF_IOCTL_H_

// The control device's request records (their 32-bit layouts) and command
// values.

#include "dist/pf/net/pfvar.h"

// Four words, two path buffers, then the rule: 16 + 1024 = 1040 is where the assert wants
// anchor_call, and another 1024 gives 2064 for the rule.
struct pf_rule_request {
	uint32_t action;
	uint32_t ticket;
	uint32_t pool_ticket;
	uint32_t nr;
	char anchor[MAXPATHLEN_PF];
	char anchor_call[MAXPATHLEN_PF];
	struct pf_rule_image rule;
};
static_assert(sizeof(struct pf_rule_request) == 2888);
static_assert(__builtin_offsetof(struct pf_rule_request, anchor_call) == 1040);
static_assert(__builtin_offsetof(struct pf_rule_request, rule) == 2064);

// The three single bytes put anchor at offset 19, which a char array allows. It ends at 1043, and
// pad fills that one byte so that addr starts on the 4-byte boundary 1044.
struct pf_pooladdr_request {
	uint32_t action;
	uint32_t ticket;
	uint32_t nr;
	uint32_t r_num;
	uint8_t r_action;
	uint8_t r_last;
	uint8_t af;
	char anchor[MAXPATHLEN_PF];
	uint8_t pad;
	struct pf_pooladdr_image addr;
};
static_assert(sizeof(struct pf_pooladdr_request) == 1112);
static_assert(__builtin_offsetof(struct pf_pooladdr_request, anchor) == 19);
static_assert(__builtin_offsetof(struct pf_pooladdr_request, addr) == 1044);

struct pf_ruleset_request {
	uint32_t nr;
	char path[MAXPATHLEN_PF];
	char name[PF_ANCHOR_NAME_SIZE];
};
static_assert(sizeof(struct pf_ruleset_request) == 1092);

struct pf_if_request {
	char ifname[IFNAMSIZ_PF];
};
static_assert(sizeof(struct pf_if_request) == 16);

struct pf_timeout_request {
	int32_t timeout;
	int32_t seconds;
};
static_assert(sizeof(struct pf_timeout_request) == 8);

struct pf_limit_request {
	uint32_t index;
	uint32_t limit;
};
static_assert(sizeof(struct pf_limit_request) == 8);

// Serves both PFIOC_GET_STATES and PFIOC_ADD_STATES. buf is a user address held as a number, so it
// has to be turned into a pointer before use.
struct pf_states_request {
	int32_t len;
	uint32_t buf;
};
static_assert(sizeof(struct pf_states_request) == 8);

struct pf_state_request {
	uint32_t nr;
	uint32_t state;	// the exported state in user memory
};
static_assert(sizeof(struct pf_state_request) == 8);

// A state as a program sees it: 240 bytes written field by field (the
// offsets are pf_state_export's), so no padding can creep in.
struct pf_exported_state {
	uint8_t bytes[240];
};
static_assert(sizeof(struct pf_exported_state) == 240);

// killed is a single byte and can report at most 255. The explicit pad keeps src at offset 4, and
// 4 + 48 = 52 is then the offset of dst.
struct pf_src_node_kill_request {
	uint8_t killed;	// on return, the nodes expired
	uint8_t pad[3];
	struct pf_rule_addr src;
	struct pf_rule_addr dst;	// matched against the translated address
};
static_assert(sizeof(struct pf_src_node_kill_request) == 100);
static_assert(__builtin_offsetof(struct pf_src_node_kill_request, dst) == 52);

// Shared by PFIOC_CLEAR_STATES and PFIOC_KILL_STATES, so a change of size here alters both command
// values.
struct pf_state_kill_request {
	uint8_t af;
	uint8_t pad[3];
	int32_t proto;
	struct pf_rule_addr src;
	struct pf_rule_addr dst;
	char ifname[IFNAMSIZ_PF];
};
static_assert(sizeof(struct pf_state_kill_request) == 120);

// The addresses come first and the single bytes last, so the members pack to 64 + 8 + 4 = 76 bytes
// with no hidden padding.
struct pf_natlook_request {
	union pf_addr saddr;
	union pf_addr daddr;
	union pf_addr rsaddr;
	union pf_addr rdaddr;
	uint16_t sport;
	uint16_t dport;
	uint16_t rsport;
	uint16_t rdport;
	uint8_t af;
	uint8_t proto;
	uint8_t direction;
	uint8_t pad;
};
static_assert(sizeof(struct pf_natlook_request) == 76);

struct pf_iface_request {
	char name[IFNAMSIZ_PF];
	uint32_t buf;
	int32_t esize;
	int32_t size;
	uint32_t unused;
	int32_t flags;
};
static_assert(sizeof(struct pf_iface_request) == 36);

struct pfr_table {
	char anchor[MAXPATHLEN_PF];
	char name[PF_TABLE_NAME_SIZE];
	uint32_t flags;
	uint8_t fback;
	uint8_t pad[3];
};
static_assert(sizeof(struct pfr_table) == 1064);

// The PFIOC_TABLE commands all encode the size of this record, 1100 or 0x44C, so a new field would
// change the value of each of them.
struct pfr_request {
	struct pfr_table table;
	uint32_t buffer;
	int32_t esize;
	int32_t size;
	int32_t size2;
	int32_t nadd;
	int32_t ndel;
	int32_t nchange;
	int32_t flags;
	uint32_t ticket;
};
static_assert(sizeof(struct pfr_request) == 1100);

// PFR_REQ_MASK is the union of the seven low flags, 0x01 to 0x40. PFR_REQ_FROMUSER lies outside
// it, so masking with PFR_REQ_MASK strips that bit. A further low flag would need a wider mask.
enum : int32_t {
	PFR_REQ_ATOMIC = 0x01,
	PFR_REQ_DRYRUN = 0x02,
	PFR_REQ_FEEDBACK = 0x04,
	PFR_REQ_CLEARSTATS = 0x08,
	PFR_REQ_WITHADDRS = 0x10,
	PFR_REQ_REPLACE = 0x20,
	PFR_REQ_ALLANCHORS = 0x40,
	PFR_REQ_FROMUSER = 0x10000000,
	PFR_REQ_MASK = 0x7f,
};

enum : uint32_t {
	PF_CHANGE_NONE = 0,
	PF_CHANGE_ADD_HEAD = 1,
	PF_CHANGE_ADD_TAIL = 2,
	PF_CHANGE_ADD_BEFORE = 3,
	PF_CHANGE_ADD_AFTER = 4,
	PF_CHANGE_REMOVE = 5,
	PF_CHANGE_GET_TICKET = 6,
};

// Packs the direction bits, the record size from bit 16 up, the group byte and the command number.
// PFIOC_ADD_RULE has size 2888, or 0xB48, and number 4, which gives 0xCB484404. A size of 0x4000
// or more would run into the direction bits, and a number above 255 into the group byte.
constexpr unsigned long
pf_iowr(unsigned n, unsigned size)
{
	return 0xC0000000ul | ((unsigned long)size << 16) | 0x4400ul | n;
}
// A command without an argument: the size bits stay zero, and other direction bits are set than in
// pf_iowr.
constexpr unsigned long
pf_io(unsigned n)
{
	return 0x20004400ul | n;
}

// Where no struct is named the size is a literal. The 100 of PFIOC_KILL_SRC_NODES has to stay
// equal to sizeof(struct pf_src_node_kill_request), which is asserted above.
enum : unsigned long {
	PFIOC_START = pf_io(1),
	PFIOC_STOP = pf_io(2),
	PFIOC_ADD_RULE = pf_iowr(4, sizeof(struct pf_rule_request)),
	PFIOC_GET_RULES = pf_iowr(6, sizeof(struct pf_rule_request)),
	PFIOC_GET_RULE = pf_iowr(7, sizeof(struct pf_rule_request)),
	PFIOC_SET_STATE_LOCK = pf_iowr(8, 4),
	PFIOC_CLEAR_STATES = pf_iowr(18, sizeof(struct pf_state_kill_request)),
	PFIOC_GET_STATE = pf_iowr(19, 8),
	PFIOC_SET_STATUS_IF = pf_iowr(20, sizeof(struct pf_if_request)),
	PFIOC_GET_STATUS = pf_iowr(21, sizeof(struct pf_status)),
	PFIOC_CLEAR_STATUS = pf_io(22),
	PFIOC_NAT_LOOKUP = pf_iowr(23, sizeof(struct pf_natlook_request)),
	PFIOC_SET_DEBUG = pf_iowr(24, 4),
	PFIOC_GET_STATES = pf_iowr(25, sizeof(struct pf_states_request)),
	PFIOC_CHANGE_RULE = pf_iowr(26, sizeof(struct pf_rule_request)),
	PFIOC_SET_TIMEOUT = pf_iowr(29, sizeof(struct pf_timeout_request)),
	PFIOC_GET_TIMEOUT = pf_iowr(30, sizeof(struct pf_timeout_request)),
	PFIOC_ADD_STATE = pf_iowr(37, 8),
	PFIOC_CLEAR_RULE_COUNTERS = pf_io(38),
	PFIOC_GET_LIMIT = pf_iowr(39, sizeof(struct pf_limit_request)),
	PFIOC_SET_LIMIT = pf_iowr(40, sizeof(struct pf_limit_request)),
	PFIOC_KILL_STATES = pf_iowr(41, sizeof(struct pf_state_kill_request)),
	PFIOC_BEGIN_ADDRS = pf_iowr(51, sizeof(struct pf_pooladdr_request)),
	PFIOC_ADD_ADDR = pf_iowr(52, sizeof(struct pf_pooladdr_request)),
	PFIOC_GET_ADDRS = pf_iowr(53, sizeof(struct pf_pooladdr_request)),
	PFIOC_GET_ADDR = pf_iowr(54, sizeof(struct pf_pooladdr_request)),
	PFIOC_CHANGE_ADDR = pf_iowr(55, sizeof(struct pf_pooladdr_request)),
	PFIOC_ADD_STATES = pf_iowr(56, sizeof(struct pf_states_request)),
	PFIOC_GET_RULESETS = pf_iowr(58, sizeof(struct pf_ruleset_request)),
	PFIOC_GET_RULESET = pf_iowr(59, sizeof(struct pf_ruleset_request)),
	PFIOC_TABLE_CLEAR_TABLES = pf_iowr(60, sizeof(struct pfr_request)),
	PFIOC_TABLE_ADD_TABLES = pf_iowr(61, sizeof(struct pfr_request)),
	PFIOC_TABLE_DEL_TABLES = pf_iowr(62, sizeof(struct pfr_request)),
	PFIOC_TABLE_GET_TABLES = pf_iowr(63, sizeof(struct pfr_request)),
	PFIOC_TABLE_GET_TSTATS = pf_iowr(64, sizeof(struct pfr_request)),
	PFIOC_TABLE_CLEAR_TSTATS = pf_iowr(65, sizeof(struct pfr_request)),
	PFIOC_TABLE_CLEAR_ADDRS = pf_iowr(66, sizeof(struct pfr_request)),
	PFIOC_TABLE_ADD_ADDRS = pf_iowr(67, sizeof(struct pfr_request)),
	PFIOC_TABLE_DEL_ADDRS = pf_iowr(68, sizeof(struct pfr_request)),
	PFIOC_TABLE_SET_ADDRS = pf_iowr(69, sizeof(struct pfr_request)),
	PFIOC_TABLE_GET_ADDRS = pf_iowr(70, sizeof(struct pfr_request)),
	PFIOC_TABLE_GET_ASTATS = pf_iowr(71, sizeof(struct pfr_request)),
	PFIOC_TABLE_CLEAR_ASTATS = pf_iowr(72, sizeof(struct pfr_request)),
	PFIOC_TABLE_TEST_ADDRS = pf_iowr(73, sizeof(struct pfr_request)),
	PFIOC_TABLE_SET_TFLAGS = pf_iowr(74, sizeof(struct pfr_request)),
	PFIOC_TABLE_INA_DEFINE = pf_iowr(77, sizeof(struct pfr_request)),
	PFIOC_OSFP_FLUSH = pf_io(78),
	PFIOC_OSFP_ADD = pf_iowr(79, 132),
	PFIOC_OSFP_GET = pf_iowr(80, 132),
	PFIOC_TRANS_BEGIN = pf_iowr(81, sizeof(struct pf_trans_request)),
	PFIOC_TRANS_COMMIT = pf_iowr(82, sizeof(struct pf_trans_request)),
	PFIOC_TRANS_ROLLBACK = pf_iowr(83, sizeof(struct pf_trans_request)),
	PFIOC_GET_SRC_NODES = pf_iowr(84, 8),
	PFIOC_CLEAR_SRC_NODES = pf_io(85),
	PFIOC_SET_HOSTID = pf_iowr(86, 4),
	PFIOC_GET_IFACES = pf_iowr(87, sizeof(struct pf_iface_request)),
	PFIOC_SET_IF_FLAG = pf_iowr(89, sizeof(struct pf_iface_request)),
	PFIOC_CLEAR_IF_FLAG = pf_iowr(90, sizeof(struct pf_iface_request)),
	PFIOC_KILL_SRC_NODES = pf_iowr(91, 100),
};
// Because the size is part of the value, a record that grows makes a different command, and
// programs built with the old layout would no longer match it. These samples stop the build when
// that happens.
static_assert(PFIOC_ADD_RULE == 0xCB484404);
static_assert(PFIOC_GET_STATUS == 0xC1A84415);
static_assert(PFIOC_BEGIN_ADDRS == 0xC4584433);
static_assert(PFIOC_GET_RULESET == 0xC444443B);
static_assert(PFIOC_TABLE_ADD_ADDRS == 0xC44C4443);
static_assert(PFIOC_TRANS_BEGIN == 0xC00C4451);
static_assert(PFIOC_GET_IFACES == 0xC0244457);
static_assert(PFIOC_NAT_LOOKUP == 0xC04C4417);
static_assert(PFIOC_CLEAR_STATES == 0xC0784412);

struct lwp;
int	pfopen(dev_t, int, int, struct lwp *);
int	pfclose(dev_t, int, int, struct lwp *);
int	pfioctl(dev_t, u_long, void *, int, struct lwp *);

// The pool a pool command names: anchor path, ticket, rule action, rule
// number, last flag, active flag, check-ticket flag. A pool's address list
// and current entry are kernel references kept beside its rule, so the rule
// it belongs to stands for it; none when no such rule.
struct pf_rule *pf_get_pool(const char *, uint32_t, uint8_t, uint32_t, uint8_t, bool, bool);
void	pf_mv_pool(struct pf_palist *, struct pf_palist *);
void	pf_empty_pool(struct pf_palist *);
extern const struct cdevsw pf_cdevsw;
extern uint32_t ticket_pabuf;

#endif
