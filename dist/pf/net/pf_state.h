/*
 * Ties three kinds of object together: a state records one connection, its key holds the endpoints
 * used for lookup, and a source node counts the states of one address. Several states can share a
 * key when they belong to different interfaces, so the key lives in the two address trees while
 * each state lives in tree_id and on state_list. pf_create_state builds and inserts a state, and
 * pf_unlink_state followed by pf_free_state removes it. A state holds counts on its rules and
 * source nodes, which have to be given back when it goes.
 */
#ifndef _DIST_PF_NET_PF_STATE_H_
#define _DIST_PF_NET_PF_STATE_H_

// Connection states, their shared lookup keys and source-tracking nodes,
// and the four trees and one list that index them.

#include "dist/pf/net/pfvar.h"

struct pf_state_scrub;

// Peer states beyond the TCP ones: the synproxy handshake with the
// client (pf answers it), then with the server.
enum : uint8_t {
	PF_TCPS_PROXY_SRC = 11,
	PF_TCPS_PROXY_DST = 12,
};

// What is known of one end of the connection; src is the end that sent the first packet.
struct pf_state_peer {
	uint32_t seqlo;
	// One past the highest sequence number seen at creation. While pf answers a client for
	// synproxy, src keeps pf's own initial sequence number here.
	uint32_t seqhi;
	// Added to this end's sequence numbers under modulate state; creation never picks 0 for it, as
	// that would change nothing.
	uint32_t seqdiff;
	// In units of the window scale when the SYN carried one, and at least 1 at creation.
	uint16_t max_win;
	// Read according to the key's protocol: a TCP state or one of the proxy values above, or a UDP
	// or other-protocol value from below.
	uint8_t state;
	uint8_t wscale;
	uint16_t mss;
	// Set once this connection is included in the source node's conn.
	uint8_t tcp_est;
	struct pf_state_scrub *scrub;
};

struct pf_state_host {
	union pf_addr addr;
	// Network order, copied from the packet; for ICMP the id takes its place.
	uint16_t port;
};

TAILQ_HEAD(pf_statelist, pf_state);

// Without translation lan and gwy are equal. With it, lan is the address behind the translation,
// gwy the one shown outside, and ext the far end.
struct pf_state_key {
	struct pf_state_host lan;
	struct pf_state_host gwy;
	struct pf_state_host ext;
	uint8_t af;
	uint8_t proto;
	// Direction of the packet that created the state; it decides whether the initiator is on the
	// lan or the ext side.
	uint8_t direction;
	rb_node_t entry_lan_ext;
	rb_node_t entry_ext_gwy;
	// Interface-bound states stand before floating ones, which pf_insert_state adds at the tail.
	struct pf_statelist states;
	// Number of states on the list; at 0 the key is freed.
	uint16_t refcnt;
};

struct pf_src_node;

struct pf_state {
	// Stored big-endian. Zero together with a zero creatorid means not assigned yet.
	uint64_t id;
	uint32_t creatorid;
	// Links the state into state_list until pf_free_state, thus also after unlinking.
	TAILQ_ENTRY(pf_state) entry_list;
	// Links the state into its key's list, and ends with pf_detach_state.
	TAILQ_ENTRY(pf_state) next;
	rb_node_t entry_id;
	struct pf_state_peer src;
	struct pf_state_peer dst;
	struct pf_rule *rule;
	struct pf_rule *anchor;
	struct pf_rule *nat_rule;
	union pf_addr rt_addr;
	// Null once the state is detached, so code walking state_list must allow for that.
	struct pf_state_key *state_key;
	struct pfi_kif *kif;
	struct pfi_kif *rt_kif;
	struct pf_src_node *src_node;
	struct pf_src_node *nat_src_node;
	uint64_t packets[2];
	uint64_t bytes[2];
	uint32_t creation;
	// Start of the current timeout, in seconds, not its end; the source node's field of the same
	// name is a deadline.
	uint32_t expire;
	uint32_t pfsync_time;
	// 0 for none; otherwise a reference that pf_free_state drops.
	uint16_t tag;
	uint8_t log;
	uint8_t allow_opts;
	// Either an index into a rule's timeout array or one of the marks from PFTM_PURGE on.
	uint8_t timeout;
	uint8_t sync_flags;
};

struct pf_src_node {
	rb_node_t entry;
	union pf_addr addr;
	union pf_addr raddr;
	// Null when the node is shared by rules that do not track sources on their own.
	struct pf_rule *rule;
	uint64_t bytes[2];
	uint64_t packets[2];
	// While this is above 0 the purge leaves the node alone.
	uint32_t states;
	uint32_t conn;
	// limit and count are in thousandths of a connection: a limit of 5 is stored as 5000.
	struct {
		uint32_t limit;
		uint32_t seconds;
		uint32_t count;
		uint32_t last;
	} conn_rate;
	uint32_t creation;
	// Set when the last state leaves; 0 in a node that has not lost one yet.
	uint32_t expire;
	uint8_t af;
	uint8_t ruletype;
};

enum : int {
	PF_LAN_EXT = 0,
	PF_EXT_GWY = 1,
	PF_ID = 2,
};

enum : uint8_t {
	PFTM_TCP_FIRST_PACKET = 0,
	PFTM_TCP_OPENING = 1,
	PFTM_TCP_ESTABLISHED = 2,
	PFTM_TCP_CLOSING = 3,
	PFTM_TCP_FIN_WAIT = 4,
	PFTM_TCP_CLOSED = 5,
	PFTM_UDP_FIRST_PACKET = 6,
	PFTM_UDP_SINGLE = 7,
	PFTM_UDP_MULTIPLE = 8,
	PFTM_ICMP_FIRST_PACKET = 9,
	PFTM_ICMP_ERROR_REPLY = 10,
	PFTM_OTHER_FIRST_PACKET = 11,
	PFTM_OTHER_SINGLE = 12,
	PFTM_OTHER_MULTIPLE = 13,
	PFTM_FRAG = 14,
	PFTM_INTERVAL = 15,
	PFTM_ADAPTIVE_START = 16,
	PFTM_ADAPTIVE_END = 17,
	PFTM_SRC_NODE = 18,
	PFTM_TS_DIFF = 19,
	// From here on the values are marks on a state, not timeouts: expired at once, already out of
	// the trees, and waiting for a packet.
	PFTM_PURGE = 21,
	PFTM_UNLINKED = 22,
	PFTM_UNTIL_PACKET = 23,
};

// Peer states of UDP and other protocols.
enum : uint8_t {
	PFUDPS_NO_TRAFFIC = 0,
	PFUDPS_SINGLE = 1,
	PFUDPS_MULTIPLE = 2,
	PFOTHERS_NO_TRAFFIC = 0,
	PFOTHERS_SINGLE = 1,
	PFOTHERS_MULTIPLE = 2,
};

// Which trees a key leaving its last state stays in.
enum : int {
	// To be set for a tree the key was never entered in, as after a failed insert.
	PF_DT_SKIP_LANEXT = 0x01,
	PF_DT_SKIP_EXTGWY = 0x02,
};

extern rb_tree_t pf_statetbl_lan_ext;
extern rb_tree_t pf_statetbl_ext_gwy;
extern rb_tree_t tree_id;
extern rb_tree_t tree_src_tracking;
extern struct pf_statelist state_list;

void	pf_state_trees_init(void);
int	pf_state_compare_lan_ext(const struct pf_state_key *, const struct pf_state_key *);
int	pf_state_compare_ext_gwy(const struct pf_state_key *, const struct pf_state_key *);
int	pf_state_compare_id(const struct pf_state *, const struct pf_state *);
int	pf_src_compare(const struct pf_src_node *, const struct pf_src_node *);

// The generated operations of the trees: insert answers the element
// already there (inserting nothing), or none.
struct pf_state_key *pf_state_tree_lan_ext_RB_INSERT(rb_tree_t *, struct pf_state_key *);
struct pf_state_key *pf_state_tree_lan_ext_RB_FIND(rb_tree_t *, const struct pf_state_key *);
void	pf_state_tree_lan_ext_RB_REMOVE(rb_tree_t *, struct pf_state_key *);
struct pf_state_key *pf_state_tree_ext_gwy_RB_INSERT(rb_tree_t *, struct pf_state_key *);
struct pf_state_key *pf_state_tree_ext_gwy_RB_FIND(rb_tree_t *, const struct pf_state_key *);
void	pf_state_tree_ext_gwy_RB_REMOVE(rb_tree_t *, struct pf_state_key *);
struct pf_state *pf_state_tree_id_RB_INSERT(rb_tree_t *, struct pf_state *);
struct pf_state *pf_state_tree_id_RB_FIND(rb_tree_t *, const struct pf_state *);
struct pf_state *pf_state_tree_id_RB_NEXT(rb_tree_t *, struct pf_state *);
void	pf_state_tree_id_RB_REMOVE(rb_tree_t *, struct pf_state *);
struct pf_src_node *pf_src_tree_RB_INSERT(rb_tree_t *, struct pf_src_node *);
struct pf_src_node *pf_src_tree_RB_FIND(rb_tree_t *, const struct pf_src_node *);
void	pf_src_tree_RB_REMOVE(rb_tree_t *, struct pf_src_node *);

struct pf_state *pf_find_state_byid(const struct pf_state *);
struct pf_state *pf_find_state(struct pfi_kif *, const struct pf_state_key *, int);
struct pf_state *pf_find_state_all(const struct pf_state_key *, int, int *);

struct pf_state_key *pf_alloc_state_key(struct pf_state *);
void	pf_attach_state(struct pf_state_key *, struct pf_state *, int);
void	pf_detach_state(struct pf_state *, int);
// 0 on success. After -1 the state has no key and is in no tree, but still belongs to the caller.
int	pf_insert_state(struct pfi_kif *, struct pf_state *);
// Comes before pf_free_state, which expects the state to be out of the trees.
void	pf_unlink_state(struct pf_state *);
void	pf_free_state(struct pf_state *);
int	pf_create_state(struct pf_rule *, struct pf_rule *, struct pf_rule *, struct pf_pdesc *,
	    struct mbuf *, int, int, struct pfi_kif *, int, struct pf_state **);
int	pf_test_state(int, struct pf_state **, int, struct pfi_kif *, struct mbuf *, int, void *,
	    struct pf_pdesc *, unsigned short *);
uint32_t pf_state_expires(const struct pf_state *);
void	pf_purge_expired_states(uint32_t);
void	pf_purge_expired_src_nodes(int);
// One pass of the purge thread's loop: states, then every interval the
// source nodes.
void	pf_purge_tick(void);
// Chooses the next hop and interface of a new state under a route-to,
// dup-to or reply-to rule.
void	pf_set_rt_ifp(struct pf_state *, const union pf_addr *);
[[noreturn]] void pf_purge_thread(void *);
void	pf_purge_wakeup(void);
// -1 when a limit is reached or no node can be made; the node's state count is not raised here.
int	pf_insert_src_node(struct pf_src_node **, struct pf_rule *, const union pf_addr *, uint8_t);
void	pf_src_tree_remove_state(struct pf_state *);
int	pf_test_state_udp(struct pf_state **, int, struct pfi_kif *, struct mbuf *, int, void *,
	    struct pf_pdesc *);
int	pf_test_state_tcp(struct pf_state **, int, struct pfi_kif *, struct mbuf *, int, void *,
	    struct pf_pdesc *, unsigned short *);
uint8_t	pf_get_wscale(struct mbuf *, int, uint16_t, uint8_t);
uint16_t pf_get_mss(struct mbuf *, int, uint16_t, uint8_t);
// Takes the offered MSS last and never answers more than that offer, except that 64 is the floor.
uint16_t pf_calc_mss(const union pf_addr *, uint8_t, uint16_t);
struct ifnet;
// Ports in network order; sequence, acknowledgement, window and MSS in
// host order.
void	pf_send_tcp(const struct pf_rule *, uint8_t, const union pf_addr *, const union pf_addr *,
	    uint16_t, uint16_t, uint32_t, uint32_t, uint8_t, uint16_t, uint16_t, uint8_t, int,
	    uint16_t, const void *, struct ifnet *);
void	pf_send_reset(struct mbuf *, int, struct pf_pdesc *, const struct pf_rule *);
struct tcphdr;
int	pf_modulate_sack(struct mbuf *, int, struct pf_pdesc *, struct tcphdr *, struct pf_state_peer *);
int	pf_test_state_other(struct pf_state **, int, struct pfi_kif *, struct pf_pdesc *);
int	pf_test_state_icmp(struct pf_state **, int, struct pfi_kif *, struct mbuf *, int, void *,
	    struct pf_pdesc *, unsigned short *);
void	pf_init_threshold(struct pf_src_node *, uint32_t, uint32_t);
// Call once per new connection and before pf_check_threshold, which only compares.
void	pf_add_threshold(struct pf_src_node *);
int	pf_check_threshold(const struct pf_src_node *);
// 0 within the per-source limits; 1 when the state was killed.
int	pf_src_connlimit(struct pf_state *);

enum : uint8_t {
	// PF_FLUSH_GLOBAL widens the flush from the states of the overloaded rule to those of all
	// rules.
	PF_FLUSH = 0x01,
	PF_FLUSH_GLOBAL = 0x02,
};

struct pf_exported_state;
void	pf_state_export(struct pf_exported_state *, const struct pf_state_key *,
	    const struct pf_state *);
// The state commands of the control device; -1 for any other command.
int	pf_state_command(unsigned long, void *);

#endif
