// Application proxies: the proxy table, proxy sessions hung on NAT
// sessions, and the control record of the NAT minor's proxy command.

#ifndef DIST_IPF_NETINET_IP_PROXY_H
#define DIST_IPF_NETINET_IP_PROXY_H

#include "dist/ipf/netinet/ip_fil.h"

struct nat;
struct ipnat;
struct ap_session;
struct ap_ctl;
struct ipstate;

enum : int {
	APR_DELETE = 0x1,
};

// A proxy: what a NAT rule names, the routines its sessions' packets meet.
struct ap_proxy {
	struct ap_proxy *apr_next;
	char apr_label[16];
	uint8_t apr_p;
	int apr_ref;
	int apr_flags;
	int (*apr_init)(void);
	void (*apr_fini)(void);
	int (*apr_new)(struct fr_info *, struct ap_session *, struct nat *);
	void (*apr_del)(struct ap_session *);
	int (*apr_inpkt)(struct fr_info *, struct ap_session *, struct nat *);
	int (*apr_outpkt)(struct fr_info *, struct ap_session *, struct nat *);
	int (*apr_match)(struct fr_info *, struct ap_session *, struct nat *);
	int (*apr_ctl)(struct ap_proxy *, struct ap_ctl *);
	// The private data a saved session carries: its exact size, or
	// APR_NOSAVE when the data holds kernel references, which no program
	// may hand back.
	int32_t apr_savesize;
};
constexpr int32_t APR_NOSAVE = -1;

// A proxy session. The first 84 bytes are its 32-bit layout as a saved
// session carries it; the kernel's references follow.
struct ap_session {
	uint32_t aps_apr_slot;
	uint16_t aps_sport;
	uint16_t aps_dport;
	int16_t aps_sel[2];
	int16_t aps_seqoff[2];
	uint32_t aps_seqmin[2];
	int16_t aps_ackoff[2];
	uint32_t aps_ackmin[2];
	uint8_t aps_state[2];
	uint8_t aps_pad[2];
	uint32_t aps_flags;
	uint64_t aps_bytes __attribute__((packed, aligned(4)));
	uint64_t aps_pkts __attribute__((packed, aligned(4)));
	uint32_t aps_nat_slot;
	uint32_t aps_data_slot;
	int32_t aps_p;
	int32_t aps_psiz;
	uint32_t aps_hnext_slot;
	uint32_t aps_next_slot;

	// Kernel only.
	struct ap_proxy *aps_apr;
	struct nat *aps_nat;
	void *aps_data;		// the proxy's; freed here when aps_psiz is set
	struct ap_session *aps_next;
};
constexpr size_t APS_RECSIZE = 84;
static_assert(offsetof(struct ap_session, aps_sel) == 8);
static_assert(offsetof(struct ap_session, aps_seqmin) == 16);
static_assert(offsetof(struct ap_session, aps_ackoff) == 24);
static_assert(offsetof(struct ap_session, aps_ackmin) == 28);
static_assert(offsetof(struct ap_session, aps_state) == 36);
static_assert(offsetof(struct ap_session, aps_flags) == 40);
static_assert(offsetof(struct ap_session, aps_bytes) == 44);
static_assert(offsetof(struct ap_session, aps_pkts) == 52);
static_assert(offsetof(struct ap_session, aps_nat_slot) == 60);
static_assert(offsetof(struct ap_session, aps_p) == 68);
static_assert(offsetof(struct ap_session, aps_next_slot) == 80);
static_assert(offsetof(struct ap_session, aps_apr) >= APS_RECSIZE);

// The proxy command's record; apc_data is a user address on the way in
// and the kernel's copy during the call.
struct ap_ctl {
	char apc_label[16];
	uint8_t apc_p;
	uint8_t apc_pad[3];
	uint32_t apc_cmd;
	uint32_t apc_arg;
	uint32_t apc_data;
	uint32_t apc_dsize;
	void *apc_kdata;
};
constexpr size_t APC_RECSIZE = 36;
static_assert(offsetof(struct ap_ctl, apc_dsize) == 32);

// A proxy routine's result: a verdict in the high half, a signed change
// of the payload length in the low half.
enum : int {
	APR_CONTINUE = 0,
	APR_BLOCK = 1,
	APR_END = 2,
};
inline constexpr int appr_result(int verdict, int inc) { return (verdict << 16) | (inc & 0xffff); }

// A copy of a packet's information turned into the SYN a data
// connection will start with, for the session and state entry a proxy
// makes in advance; the packet's IP length and source are changed while
// it is in use.
struct appr_syn {
	struct fr_info fi;
	uint8_t th[20];
	uint16_t ip_len;
	uint32_t ip_src;
};

extern struct ap_session *ap_sess_list;
extern struct ap_proxy *ap_proxylist;
extern int ipf_proxy_debug;

int	appr_init(void);
void	appr_unload(void);
int	appr_add(struct ap_proxy *);
int	appr_del(struct ap_proxy *);
struct ap_proxy *appr_lookup(u_int, const char *);
void	appr_free(struct ap_proxy *);
int	appr_ok(const struct fr_info *, const void *, const struct ipnat *);
int	appr_new(struct fr_info *, struct nat *);
int	appr_match(struct fr_info *, struct nat *);
int	appr_check(struct fr_info *, struct nat *);
void	aps_free(struct ap_session *);
int	appr_ctl(struct ap_ctl *);
int	appr_ioctl(void *, u_long);
struct nat *appr_newslave(struct fr_info *, struct ipnat *, void **, uint32_t, int);
int	appr_replace(struct fr_info *, int, int, const void *, int);
void	appr_syn_begin(struct appr_syn *, struct fr_info *, const struct nat *, struct frentry *,
	    uint16_t, uint16_t, uint16_t, uint32_t, uint32_t);
void	appr_syn_open(struct appr_syn *, const struct nat *, uint32_t, uint32_t);
void	appr_syn_end(struct appr_syn *, struct fr_info *);
struct nat *appr_synlookup(struct fr_info *, const struct nat *, uint32_t);
void	appr_initfr(struct frentry *, uint32_t, int *);
void	appr_finifr(struct frentry *, int *);
void	appr_letgo(struct ipstate **, struct nat **, struct ipnat *);

#endif
