/*
 * Describes one peer station as the 802.11 layer sees it: address, rates, ciphers, sequence
 * counters, statistics and held frames. A node hangs on its table's list and, through the hash of
 * its address, on a chain. Its lifetime follows a reference count, raised by ieee80211_ref_node
 * and given back through ieee80211_free_node. Two locks guard a table, and the one for whole-table
 * walks is taken before the one for the list and chains.
 */
#ifndef _NET80211_IEEE80211_NODE_H_
#define _NET80211_IEEE80211_NODE_H_

// Nodes, the layer's record of one station, and the two node tables.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "net/if.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_crypto.h"

struct ieee80211com;
struct ieee80211_node_table;

// The order of rs_rates matters: ieee80211_add_rates sends the first IEEE80211_RATE_SIZE entries
// and ieee80211_add_xrates the rest, so rs_nrates must not exceed the array.
struct ieee80211_rateset {
	uint8_t	rs_nrates;
	uint8_t	rs_rates[IEEE80211_RATE_MAXSIZE];
};
// One count byte and the array make 16, which fixes IEEE80211_RATE_MAXSIZE at 15.
static_assert(sizeof(struct ieee80211_rateset) == 16);

// The authentication modes.
enum : uint8_t {
	IEEE80211_AUTH_NONE = 0,
	IEEE80211_AUTH_OPEN = 1,
	IEEE80211_AUTH_SHARED = 2,
	IEEE80211_AUTH_8021X = 3,
	IEEE80211_AUTH_AUTO = 4,
	IEEE80211_AUTH_WPA = 5,
	IEEE80211_AUTH_MAX = 6,
};

enum : uint16_t {
	IEEE80211_NODE_AUTH = 0x0001,
	// Set, this gives data frames a QoS header and lets ieee80211_classify choose a category.
	// Clear, they go out as best effort.
	IEEE80211_NODE_QOS = 0x0002,
	IEEE80211_NODE_ERP = 0x0004,
	IEEE80211_NODE_PWR_MGT = 0x0010,
	IEEE80211_NODE_AREF = 0x0020,
};

enum : int {
	IEEE80211_TID_SIZE = 17,
	IEEE80211_NODE_HASHSIZE = 32,
	IEEE80211_PS_MAX_QUEUE = 50,
	IEEE80211_INACT_WAIT = 15,	// seconds per inactivity count
	IEEE80211_INACT_INIT = 2,
	// Taken as counts of IEEE80211_INACT_WAIT, 12 comes to 180 seconds and the 20 below to 300.
	IEEE80211_INACT_AUTH = 12,
	IEEE80211_INACT_RUN = 20,
	IEEE80211_INACT_PROBE = 2,
	IEEE80211_INACT_SCAN = 20,
	IEEE80211_CHALLENGE_LEN = 128,
};

// The negotiated RSN/WPA parameters.
struct ieee80211_rsnparms {
	uint8_t	rsn_mcastcipher;
	uint8_t	rsn_mcastkeylen;
	// A mask indexed by cipher number, tested as 1u << cipher, so a uint8_t has room for ciphers 0
	// to 7. The field after it holds a plain cipher number instead.
	uint8_t	rsn_ucastcipherset;
	uint8_t	rsn_ucastcipher;
	uint8_t	rsn_ucastkeylen;
	// Holds the WPA_ASE_ values themselves ORed together, not bits shifted by a number as in
	// rsn_ucastcipherset.
	uint8_t	rsn_keymgmtset;
	uint8_t	rsn_keymgmt;
	uint16_t rsn_caps;
};

// Key management: 802.1X and pre-shared keys.
enum : uint8_t { WPA_ASE_8021X_UNSPEC = 0x01, WPA_ASE_8021X_PSK = 0x02 };

// Per-node counters, 39 words.
struct ieee80211_nodestats {
	uint32_t ns_rx_data;
	uint32_t ns_rx_mgmt;
	uint32_t ns_rx_ctrl;
	uint32_t ns_rx_ucast;
	uint32_t ns_rx_mcast;
	uint32_t ns_rx_bytes[2];
	uint32_t ns_rx_beacons[2];
	uint32_t ns_rx_proberesp;
	uint32_t ns_rx_dup;
	uint32_t ns_rx_noprivacy;
	uint32_t ns_rx_wepfail;
	uint32_t ns_rx_demicfail;
	uint32_t ns_rx_decap;
	uint32_t ns_rx_defrag;
	uint32_t ns_rx_disassoc;
	uint32_t ns_rx_deauth;
	uint32_t ns_rx_decryptcrc;
	uint32_t ns_rx_unauth;
	uint32_t ns_rx_unencrypted;
	// The output code fills these by index: 0 data, 1 probe requests, 2 management, 3 and 4
	// authentication with zero and nonzero status, 5 deauthentication, 7 and 8 association
	// responses granted and refused. Slot 6 is no counter but the last deauthentication reason.
	uint32_t ns_tx[9];
	uint32_t ns_ps_discard;
	// Slot 0 counts disassociations and slot 1 keeps the last reason. Slots 2 and 3 count frames
	// refused for a missing or a wrong VLAN tag, and slot 4 adds up data bytes.
	uint32_t ns_tx_more[8];
};
static_assert(sizeof(struct ieee80211_nodestats) == 39 * 4);
// The receive counters take 21 words and ns_tx nine, so this one is word 30; with it and the eight
// after it the total is 39.
static_assert(__builtin_offsetof(struct ieee80211_nodestats, ns_ps_discard) == 30 * 4);

struct ieee80211_node {
	struct ieee80211com *ni_ic;
	struct ieee80211_node_table *ni_table;
	TAILQ_ENTRY(ieee80211_node) ni_list;
	LIST_ENTRY(ieee80211_node) ni_hash;
	// Raised by an atomic add, because volatile alone would let two holders lose a count. Whoever
	// keeps a node pointer, a queued frame included, must own one of these counts.
	volatile u_int ni_refcnt;
	u_int	ni_scangen;
	uint8_t	ni_authmode;
	uint16_t ni_flags;
	uint16_t ni_associd;
	uint16_t ni_txpower;
	uint16_t ni_vlan;
	// Null when there is no shared-key challenge. Otherwise it points to IEEE80211_CHALLENGE_LEN
	// bytes, and its presence changes the algorithm and body of authentication frames 2 and 3.
	uint32_t *ni_challenge;
	uint8_t	*ni_wpa_ie;
	uint8_t	*ni_wme_ie;
	// Next sequence number per TID, stored unshifted. Senders shift it left by four into 16 bits,
	// so the number on the air wraps at 4096 while the counter runs on.
	uint16_t ni_txseqs[IEEE80211_TID_SIZE];
	uint16_t ni_rxseqs[IEEE80211_TID_SIZE];
	uint32_t ni_rxfragstamp;
	struct mbuf *ni_rxfrag[3];
	struct ieee80211_rsnparms ni_rsn;
	struct ieee80211_key ni_ucastkey;
	uint32_t ni_rstamp;
	uint8_t	ni_rssi;
	uint8_t	ni_macaddr[IEEE80211_ADDR_LEN];
	uint8_t	ni_bssid[IEEE80211_ADDR_LEN];
	union {
		uint8_t data[8];
		uint64_t tsf;
	} ni_tstamp;
	uint16_t ni_intval;
	uint16_t ni_capinfo;
	// The length must travel with ni_essid, which has no terminator.
	uint8_t	ni_esslen;
	uint8_t	ni_essid[IEEE80211_NWID_LEN];
	struct ieee80211_rateset ni_rates;
	struct ieee80211_channel *ni_chan;
	uint16_t ni_fhdwell;
	uint8_t	ni_fhindex;
	uint8_t	ni_erp;
	uint16_t ni_timoff;
	uint8_t	ni_dtim_period;
	uint8_t	ni_dtim_count;
	uint32_t ni_fails;
	int16_t	ni_inact;
	int16_t	ni_inact_reload;
	int	ni_txrate;
	struct ifqueue ni_savedq;
	struct ieee80211_nodestats ni_stats;
	// The key the held fragment came under (null: unprotected).
	const struct ieee80211_key *ni_rxfragkey;
};

TAILQ_HEAD(ieee80211_node_list, ieee80211_node);
LIST_HEAD(ieee80211_node_hash, ieee80211_node);

struct ieee80211_node_table {
	struct ieee80211com *nt_ic;
	kmutex_t nt_nodelock;	// list, hash chains, key map; after nt_scanlock
	struct ieee80211_node_list nt_node;
	struct ieee80211_node_hash nt_hash[IEEE80211_NODE_HASHSIZE];
	const char *nt_name;
	kmutex_t nt_scanlock;	// serialises whole-table walks; before nt_nodelock
	u_int	nt_scangen;
	int	nt_inact_timer;
	int	nt_inact_init;
	struct ieee80211_node **nt_keyixmap;
	int	nt_keyixmax;
	// ieee80211_timeout_stations and ieee80211_timeout_scan_candidates both have the signature
	// this hook needs.
	void	(*nt_timeout)(struct ieee80211_node_table *);
};

// What a received beacon or probe response announced.
struct ieee80211_scanparams {
	uint16_t capinfo;
	uint16_t fhdwell;
	uint8_t	chan;
	uint8_t	bchan;
	uint8_t	fhindex;
	uint8_t	erp;
	uint16_t bintval;
	uint8_t	timoff;
	uint8_t	*tim;
	uint8_t	*tstamp;
	uint8_t	*country;
	uint8_t	*ssid;
	uint8_t	*rates;
	uint8_t	*xrates;
	uint8_t	*wpa;
	uint8_t	*wme;
};

// The low bit of the first byte marks a group address, so broadcast, ff in each byte, counts as
// multicast too.
inline bool IEEE80211_IS_MULTICAST(const uint8_t *a) { return (a[0] & 0x01) != 0; }
// Uses the last address byte alone: 0x47 is 71, and 71 % 32 gives chain 7. Addresses whose last
// bytes share their low five bits share a chain.
inline int IEEE80211_NODE_HASH(const uint8_t *a) { return a[5] % IEEE80211_NODE_HASHSIZE; }

// Returns its argument so that a reference can be taken inside an expression. The node must
// already be kept alive by another reference or a lock, since the add itself cannot stop it from
// being freed first.
inline struct ieee80211_node *
ieee80211_ref_node(struct ieee80211_node *ni)
{
	__atomic_add_fetch(&ni->ni_refcnt, 1, __ATOMIC_SEQ_CST);
	return ni;
}

void	ieee80211_node_attach(struct ieee80211com *);
void	ieee80211_node_lateattach(struct ieee80211com *);
void	ieee80211_node_detach(struct ieee80211com *);
void	ieee80211_reset_bss(struct ieee80211com *);
void	ieee80211_node_set_chan(struct ieee80211com *, struct ieee80211_node *);

struct ieee80211_node *ieee80211_alloc_node(struct ieee80211_node_table *, const uint8_t *);
struct ieee80211_node *ieee80211_tmp_node(struct ieee80211com *, const uint8_t *);
struct ieee80211_node *ieee80211_dup_bss(struct ieee80211_node_table *, const uint8_t *);
struct ieee80211_node *ieee80211_find_node(struct ieee80211_node_table *, const uint8_t *);
struct ieee80211_node *ieee80211_find_node_with_channel(struct ieee80211_node_table *,
	    const uint8_t *, struct ieee80211_channel *);
struct ieee80211_node *ieee80211_find_node_with_ssid(struct ieee80211_node_table *,
	    const uint8_t *, u_int, const uint8_t *);
struct ieee80211_node *ieee80211_find_rxnode(struct ieee80211com *,
	    const struct ieee80211_frame *);
struct ieee80211_node *ieee80211_find_rxnode_withkey(struct ieee80211com *,
	    const struct ieee80211_frame *, uint16_t);
struct ieee80211_node *ieee80211_find_txnode(struct ieee80211com *, const uint8_t *);
struct ieee80211_node *ieee80211_fakeup_adhoc_node(struct ieee80211_node_table *,
	    const uint8_t *);
// Fills a neighbour's record from its beacon.
void	ieee80211_init_neighbor(struct ieee80211_node *, const struct ieee80211_frame *,
	    const struct ieee80211_scanparams *);
struct ieee80211_node *ieee80211_add_neighbor(struct ieee80211com *,
	    const struct ieee80211_frame *, const struct ieee80211_scanparams *);
// The counterpart of ieee80211_ref_node: the send routines call it on their error paths, where no
// frame is left to carry the reference.
void	ieee80211_free_node(struct ieee80211_node *);
void	ieee80211_node_authorize(struct ieee80211_node *);
void	ieee80211_node_unauthorize(struct ieee80211_node *);
void	ieee80211_node_join(struct ieee80211com *, struct ieee80211_node *, int);
void	ieee80211_node_leave(struct ieee80211com *, struct ieee80211_node *);
void	ieee80211_sta_leave(struct ieee80211com *, struct ieee80211_node *);

typedef void ieee80211_iter_func(void *, struct ieee80211_node *);
void	ieee80211_iterate_nodes(struct ieee80211_node_table *, ieee80211_iter_func *, void *);
void	ieee80211_dump_node(struct ieee80211_node_table *, struct ieee80211_node *);
void	ieee80211_dump_nodes(struct ieee80211_node_table *);
int	ieee80211_get_rate(struct ieee80211_node *);
uint8_t	ieee80211_getrssi(struct ieee80211com *);
void	ieee80211_set_tim(struct ieee80211_node *, int);
int	ieee80211_node_delucastkey(struct ieee80211_node *);
void	ieee80211_node_table_reset(struct ieee80211_node_table *);
void	ieee80211_timeout_stations(struct ieee80211_node_table *);
void	ieee80211_timeout_scan_candidates(struct ieee80211_node_table *);

#endif
