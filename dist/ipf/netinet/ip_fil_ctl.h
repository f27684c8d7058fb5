// The control device's records and commands: the object header, the
// statistics record, tunables, and the filter facility's commands.

#ifndef DIST_IPF_NETINET_IP_FIL_CTL_H
#define DIST_IPF_NETINET_IP_FIL_CTL_H

#include "dist/ipf/netinet/ip_fil.h"
#include "sys/ttycom.h"

constexpr uint32_t IPFILTER_VERSION = 4013400;

// Object types of the header.
enum : int {
	OT_RULE = 0,
	OT_FILTERSTAT = 1,
	OT_PKTINFO = 2,
	OT_AUTHSTAT = 3,
	OT_FRAGSTAT = 4,
	OT_NATRULE = 5,
	OT_NATSTAT = 6,
	OT_STATESAVE = 7,
	OT_NATSAVE = 8,
	OT_NATLOOKUP = 9,
	OT_STATE = 10,
	OT_STATESTAT = 11,
	OT_AUTHREC = 12,
	OT_TUNABLE = 13,
	OT_NATSESSION = 14,
	OT_RULEITER = 15,
	OT_GENITER = 16,
	OT_TABLEREQ = 17,
	OT_LOOKUPITER = 18,
	OT_STATETQ = 19,
	OT_COUNT = 20,
};

struct fr_objhdr {
	uint32_t oh_rev;
	uint32_t oh_size;
	uint32_t oh_ptr;	// user address of the object
	int32_t oh_type;
	int32_t oh_offset;
	uint8_t oh_reserved[32];
};
static_assert(sizeof(struct fr_objhdr) == 52);
static_assert(offsetof(struct fr_objhdr, oh_type) == 12);

// The statistics record (OT_FILTERSTAT); kernel list heads as their
// 32-bit addresses, 0 for an empty list.
struct fr_iostat {
	struct filterstats f_st[2];
	uint32_t f_ipf[2][2];
	uint32_t f_acct[2][2];
	uint32_t f_ipf6[2][2];
	uint32_t f_acct6[2][2];
	uint32_t f_auth;
	uint32_t f_groups[IPL_LOGSIZE][2];
	uint32_t f_froute[2];
	uint32_t f_ticks;
	int32_t f_locks[8];
	uint32_t f_reserved[2];
	int32_t f_defpass;
	int32_t f_active;
	int32_t f_running;
	int32_t f_logging;
	int32_t f_features;
	char f_version[32];
};
static_assert(sizeof(struct fr_iostat) == 444);
static_assert(offsetof(struct fr_iostat, f_ipf) == 208);
static_assert(offsetof(struct fr_iostat, f_auth) == 272);
static_assert(offsetof(struct fr_iostat, f_groups) == 276);
static_assert(offsetof(struct fr_iostat, f_froute) == 340);
static_assert(offsetof(struct fr_iostat, f_ticks) == 348);
static_assert(offsetof(struct fr_iostat, f_locks) == 352);
static_assert(offsetof(struct fr_iostat, f_defpass) == 392);
static_assert(offsetof(struct fr_iostat, f_logging) == 404);
static_assert(offsetof(struct fr_iostat, f_version) == 412);

// A tunable request (OT_TUNABLE).
struct fr_tunereq {
	uint32_t tr_cookie;
	uint32_t tr_value;
	uint32_t tr_min;
	uint32_t tr_max;
	int32_t tr_size;
	int32_t tr_flags;
	char tr_name[80];
};
static_assert(sizeof(struct fr_tunereq) == 104);

struct fr_tunable {
	void *tn_addr;
	const char *tn_name;
	uint32_t tn_min;
	uint32_t tn_max;
	int tn_size;
	int tn_flags;		// 1 the filter's own state, 2 fixed while running
	struct fr_tunable *tn_next;
};

// The filter facility's commands.
inline constexpr u_long ipf_cmd(u_long dir, int n, u_long len) { return _IOC(dir, 'r', n, len); }
inline constexpr u_long IPF_OBJ = sizeof(struct fr_objhdr);
inline constexpr u_long IPFIOC_ADDACT = ipf_cmd(IOC_IN, 60, IPF_OBJ);
inline constexpr u_long IPFIOC_DELACT = ipf_cmd(IOC_IN, 61, IPF_OBJ);
inline constexpr u_long IPFIOC_SETFLAGS = ipf_cmd(IOC_IN, 62, 4);
inline constexpr u_long IPFIOC_GETFLAGS = ipf_cmd(IOC_OUT, 63, 4);
inline constexpr u_long IPFIOC_GETSTAT = ipf_cmd(IOC_IN | IOC_OUT, 64, IPF_OBJ);
inline constexpr u_long IPFIOC_FLUSH4 = ipf_cmd(IOC_IN | IOC_OUT, 65, 4);
inline constexpr u_long IPFIOC_LOGFLUSH = ipf_cmd(IOC_OUT, 66, 4);
inline constexpr u_long IPFIOC_ADDINACT = ipf_cmd(IOC_IN, 67, IPF_OBJ);
inline constexpr u_long IPFIOC_DELINACT = ipf_cmd(IOC_IN, 68, IPF_OBJ);
inline constexpr u_long IPFIOC_SWAPSET = ipf_cmd(IOC_OUT, 69, 4);
inline constexpr u_long IPFIOC_INSACT = ipf_cmd(IOC_IN, 70, IPF_OBJ);
inline constexpr u_long IPFIOC_INSINACT = ipf_cmd(IOC_IN, 71, IPF_OBJ);
inline constexpr u_long IPFIOC_ENABLE = ipf_cmd(IOC_IN, 72, 4);
inline constexpr u_long IPFIOC_SYNC = ipf_cmd(IOC_IN, 73, 4);
inline constexpr u_long IPFIOC_ZEROSTAT = ipf_cmd(IOC_IN | IOC_OUT, 74, IPF_OBJ);
inline constexpr u_long IPFIOC_ZERORULE = ipf_cmd(IOC_IN | IOC_OUT, 75, IPF_OBJ);
inline constexpr u_long IPFIOC_SETLOCK = ipf_cmd(IOC_IN | IOC_OUT, 79, 4);
inline constexpr u_long IPFIOC_FRAGSTAT = ipf_cmd(IOC_IN | IOC_OUT, 83, IPF_OBJ);
inline constexpr u_long IPFIOC_FUNCRESOLVE = ipf_cmd(IOC_IN | IOC_OUT, 86, 40);
inline constexpr u_long IPFIOC_TUNENEXT = ipf_cmd(IOC_IN | IOC_OUT, 87, IPF_OBJ);
inline constexpr u_long IPFIOC_TUNEGET = ipf_cmd(IOC_IN | IOC_OUT, 88, IPF_OBJ);
inline constexpr u_long IPFIOC_TUNESET = ipf_cmd(IOC_IN | IOC_OUT, 89, IPF_OBJ);
inline constexpr u_long IPFIOC_FLUSH6 = ipf_cmd(IOC_IN | IOC_OUT, 90, 4);
inline constexpr u_long IPFIOC_DELTOKEN = ipf_cmd(IOC_IN | IOC_OUT, 94, 4);

// The rule iteration request (OT_RULEITER).
struct fr_ruleiter {
	int32_t ri_which;	// 0 in, 1 out filter; 2 in, 3 out accounting
	char ri_group[16];
	int32_t ri_set;
	int32_t ri_count;
	int32_t ri_version;
	uint32_t ri_buf;	// user address
};
static_assert(sizeof(struct fr_ruleiter) == 36);

// An iteration's position, kept between calls; guarded by ipf_tokens.
struct ipftoken {
	struct ipftoken *tk_next, **tk_pnext;
	void *tk_owner;
	void *tk_data;
	uint32_t tk_die;
	int tk_type;
	int tk_uid;
	int tk_subtype;
	int tk_ref;
};

inline constexpr u_long IPFIOC_RULEITER = ipf_cmd(IOC_IN | IOC_OUT, 91, IPF_OBJ);
inline constexpr u_long IPFIOC_GENITER = ipf_cmd(IOC_IN | IOC_OUT, 92, IPF_OBJ);

extern krwlock_t ipf_tokens;
struct ipftoken *ipf_findtoken(int, int, void *);
void	ipf_dereftoken(struct ipftoken *);
void	ipf_freetoken(struct ipftoken *);
// The end of one iteration call: the token kept while it holds a place.
void	ipf_token_done(struct ipftoken *);
int	ipf_deltoken(int, int, void *);
void	ipf_expiretokens(void);
void	ipf_token_init(void);
void	ipf_token_unload(void);
int	ipf_getnextrule(struct ipftoken *, void *);

extern uint32_t fr_ticks;
extern int fr_state_lock, fr_nat_lock, fr_frag_lock, fr_auth_lock;
extern struct fr_tunable ipf_tuneables[];
extern struct fr_tunable *ipf_tunelist;

int	fr_inobj(void *, struct fr_objhdr *, void *, int);
int	fr_outobj(void *, const void *, int);
int	fr_lock(void *, int *);
int	fr_in_compat(const struct fr_objhdr *, void *);
int	fr_out_compat(const struct fr_objhdr *, const void *);
int	frrequest(int, u_long, void *, int, int);
void	rule_export(const struct frentry *, struct frentry *);
void	frsync(struct ifnet *);
int	fr_ipf_ioctl(void *, u_long, int, uid_t, struct lwp *);
int	iplioctl(dev_t, u_long, void *, int, struct lwp *);
// A control operation handed to the facility of its minor.
int	fr_ioctlswitch(int, void *, u_long, int, uid_t, void *);
// The facilities' tables made and unmade, as a start and a stop need them.
int	fr_initialise(void);
void	fr_deinitialise(void);
int	ipf_enable(int);
int	fr_ipftune(u_long, void *);
struct fr_tunable *fr_findtunebyname(const char *);
// The entry a cookie names, and in *next the cookie after it.
struct fr_tunable *fr_findtunebycookie(uint32_t, uint32_t *);
void	fr_getstat(struct fr_iostat *, uint32_t);
int	fr_zerostats(void *);
int	fr_addipftune(struct fr_tunable *);
int	fr_delipftune(struct fr_tunable *);

#endif
