/*
 * Lays out the data and calls that the 802.11 layer and a radio driver share. A driver fills in
 * struct ieee80211com and gives it to ieee80211_ifattach; frames then come in through
 * ieee80211_input, and the layer reaches back through the function pointers kept in the record.
 * Several of those pointers have the same signature as a stock routine declared here, so either
 * can stand behind the hook. Flags, capabilities, channel maps, WME parameters and the current
 * state all live in that one record, which makes it the meeting point for scanning, node, crypto
 * and output code. The asserts beside the structures pin sizes and offsets that must survive
 * edits.
 */
#ifndef _NET80211_IEEE80211_VAR_H_
#define _NET80211_IEEE80211_VAR_H_

// The machine-independent state of one radio: the record a driver embeds,
// fills in and hands to ieee80211_ifattach.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "net/if.h"
#include "net/if_media.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_node.h"

// Just pointers to these types appear below, so incomplete declarations are enough and their
// headers need not be included.
struct bpf_if;
struct sysctllog;
struct sysctlnode;

// The values have gaps (2, 4, 5 and 7 are unused), so a mode cannot index a dense table; use a
// switch or a comparison.
enum ieee80211_opmode : uint32_t {
	IEEE80211_M_IBSS = 0,
	IEEE80211_M_STA = 1,
	IEEE80211_M_AHDEMO = 3,
	IEEE80211_M_HOSTAP = 6,
	IEEE80211_M_MONITOR = 8,
};

// Values run from 0 without gaps, so a state can index ieee80211_state_name directly. A new state
// must keep the run dense and raise IEEE80211_S_MAX.
enum ieee80211_state : uint32_t {
	IEEE80211_S_INIT = 0,
	IEEE80211_S_SCAN = 1,
	IEEE80211_S_AUTH = 2,
	IEEE80211_S_ASSOC = 3,
	IEEE80211_S_RUN = 4,
};
// One past the last state, RUN = 4. Because it sits in a separate enum it is not itself a state,
// and a switch over the states has no extra case to handle.
enum : int { IEEE80211_S_MAX = 5 };

// Dense from 0, since a mode is an index: ic_sup_rates and ieee80211_phymode_name both have
// IEEE80211_MODE_MAX entries. A mode added here needs an entry in each.
enum ieee80211_phymode : uint16_t {
	IEEE80211_MODE_AUTO = 0,
	IEEE80211_MODE_11A = 1,
	IEEE80211_MODE_11B = 2,
	IEEE80211_MODE_11G = 3,
	IEEE80211_MODE_FH = 4,
	IEEE80211_MODE_TURBO_A = 5,
	IEEE80211_MODE_TURBO_G = 6,
};
enum : int { IEEE80211_MODE_MAX = 7 };

enum : uint32_t { IEEE80211_T_FH = 1 };

extern const char *const ieee80211_state_name[IEEE80211_S_MAX];
extern const char *const ieee80211_phymode_name[IEEE80211_MODE_MAX];
extern const struct ieee80211_rateset ieee80211_std_rateset_11a;
extern const struct ieee80211_rateset ieee80211_std_rateset_11b;
extern const struct ieee80211_rateset ieee80211_std_rateset_11g;

// ic_flags
enum : uint32_t {
	// Single bits, so they can be combined and tested by mask. WPA1 and WPA2 are separate: with
	// both set the pair reads 0x01800000, and testing for one says nothing about the other.
	IEEE80211_F_PRIVACY = 0x00000010,
	IEEE80211_F_PUREG = 0x00000020,
	IEEE80211_F_SCAN = 0x00000080,
	IEEE80211_F_ASCAN = 0x00000100,
	IEEE80211_F_SIBSS = 0x00000200,
	IEEE80211_F_SHSLOT = 0x00000400,
	IEEE80211_F_PMGTON = 0x00000800,
	IEEE80211_F_DESBSSID = 0x00001000,
	IEEE80211_F_WME = 0x00002000,
	IEEE80211_F_IBSSON = 0x00020000,
	IEEE80211_F_SHPREAMBLE = 0x00040000,
	IEEE80211_F_DATAPAD = 0x00080000,
	IEEE80211_F_USEPROT = 0x00100000,
	IEEE80211_F_USEBARKER = 0x00200000,
	IEEE80211_F_TIMUPDATE = 0x00400000,
	IEEE80211_F_WPA1 = 0x00800000,
	IEEE80211_F_WPA2 = 0x01000000,
	IEEE80211_F_DROPUNENC = 0x02000000,
	IEEE80211_F_COUNTERM = 0x04000000,
	IEEE80211_F_HIDESSID = 0x08000000,
	IEEE80211_F_NOBRIDGE = 0x10000000,
	IEEE80211_F_WMEUPDATE = 0x20000000,
};

// ic_flags_ext
enum : uint32_t { IEEE80211_FEXT_PROBECHAN = 0x00020000 };

// ic_caps
enum : uint32_t {
	// Capability bits do not line up with the flag bits of like name: C_SHSLOT is 0x4000 while
	// F_SHSLOT is 0x400, and C_WME has the value of F_COUNTERM. Test these against ic_caps alone,
	// and never copy a capability into ic_flags without translating it.
	IEEE80211_C_WEP = 0x00000001,
	IEEE80211_C_AES = 0x00000004,
	IEEE80211_C_CKIP = 0x00000020,
	IEEE80211_C_IBSS = 0x00000100,
	IEEE80211_C_PMGT = 0x00000200,
	IEEE80211_C_HOSTAP = 0x00000400,
	IEEE80211_C_AHDEMO = 0x00000800,
	IEEE80211_C_SHSLOT = 0x00004000,
	IEEE80211_C_SHPREAMBLE = 0x00008000,
	IEEE80211_C_MONITOR = 0x00010000,
	IEEE80211_C_BURST = 0x02000000,
	IEEE80211_C_WME = 0x04000000,
};

// These are alternatives and not bits to combine, so compare ic_protmode for equality.
enum : uint32_t { IEEE80211_PROT_NONE = 0, IEEE80211_PROT_CTSONLY = 1, IEEE80211_PROT_RTSCTS = 2 };
enum : uint32_t { IEEE80211_ROAMING_DEVICE = 0, IEEE80211_ROAMING_AUTO = 1, IEEE80211_ROAMING_MANUAL = 2 };

// Debug classes of ic_debug.
enum : uint32_t {
	// One bit per class, listed in no numeric order, so check the whole list for a free bit before
	// adding a class. ANY has all 32 bits set and so covers bits that have no name here.
	IEEE80211_MSG_INACT = 0x00000080,
	IEEE80211_MSG_WME = 0x00000400,
	IEEE80211_MSG_ACL = 0x00000800,
	IEEE80211_MSG_STATE = 0x00080000,
	IEEE80211_MSG_WPA = 0x00001000,
	IEEE80211_MSG_AUTH = 0x00400000,
	IEEE80211_MSG_ELEMID = 0x02000000,
	IEEE80211_MSG_INPUT = 0x08000000,
	IEEE80211_MSG_CRYPTO = 0x10000000,
	IEEE80211_MSG_XRATE = 0x04000000,
	IEEE80211_MSG_POWER = 0x00040000,
	IEEE80211_MSG_OUTPUT = 0x00100000,
	IEEE80211_MSG_SCAN = 0x00200000,
	IEEE80211_MSG_ASSOC = 0x00800000,
	IEEE80211_MSG_NODE = 0x01000000,
	IEEE80211_MSG_DEBUG = 0x40000000,
	IEEE80211_MSG_DUMPPKTS = 0x20000000,
	IEEE80211_MSG_ANY = 0xffffffff,
};

// The interface statistics, 97 counters in this order.
struct ieee80211_stats {
	// A number in a spare's name is its slot, counted from 0: the eight rows of four before
	// is_rx_disassoc fill slots 0 to 31, so that counter is 32, is_rx_badsubtype 33 and is_spare34
	// is 34. The arrays follow suit: is_spare82[5] takes 82 to 86, is_rx_badbintval 87, and
	// is_spare88[9] takes 88 to 96.
	uint32_t is_rx_badversion, is_rx_tooshort, is_rx_wrongbss, is_rx_dup;
	uint32_t is_rx_wrongdir, is_rx_mcastecho, is_rx_notassoc, is_rx_noprivacy;
	uint32_t is_rx_unencrypted, is_rx_decryptfail, is_rx_decap, is_rx_mgtdiscard;
	uint32_t is_rx_ctl, is_rx_beacon, is_rx_rstoobig, is_rx_elem_missing;
	uint32_t is_rx_elem_toobig, is_rx_elem_toosmall, is_rx_elem_unknown, is_rx_badchan;
	uint32_t is_rx_chanmismatch, is_rx_nodealloc, is_rx_ssidmismatch, is_rx_auth_unsupported;
	uint32_t is_rx_auth_fail, is_rx_auth_countermeasures, is_rx_assoc_bss, is_rx_assoc_notauth;
	uint32_t is_rx_assoc_capmismatch, is_rx_assoc_norate, is_rx_assoc_badwpaie, is_rx_deauth;
	uint32_t is_rx_disassoc, is_rx_badsubtype, is_spare34, is_spare35;
	uint32_t is_spare36, is_rx_bad_auth, is_rx_unauth, is_rx_badkeyid;
	uint32_t is_rx_ccmpreplay, is_rx_ccmpformat, is_rx_ccmpmic, is_rx_tkipreplay;
	uint32_t is_rx_tkipformat, is_rx_tkipmic, is_rx_tkipicv, is_rx_nobuf;
	uint32_t is_spare48, is_rx_acl, is_tx_nobuf, is_tx_nonode;
	uint32_t is_tx_unknownmgt, is_tx_badkeyid, is_tx_nodefkey, is_spare55;
	uint32_t is_tx_fragframes, is_tx_frags, is_scan_active, is_scan_passive;
	uint32_t is_node_timeout, is_crypto_nomem, is_crypto_tkip, is_crypto_tkipenmic;
	uint32_t is_crypto_tkipdemic, is_crypto_tkipcm, is_crypto_ccmp, is_crypto_wep;
	uint32_t is_crypto_setkey_cipher, is_crypto_setkey_nokey, is_crypto_delkey_fail, is_crypto_badcipher;
	uint32_t is_crypto_nocipher, is_crypto_attachfail, is_crypto_swfallback, is_crypto_keyfail;
	uint32_t is_tx_enmicfail, is_ibss_capmismatch, is_spare78, is_ps_unassoc;
	uint32_t is_ps_badaid, is_ps_qempty, is_spare82[5];
	uint32_t is_rx_badbintval, is_spare88[9];
};
// Readers find counters by position, 388 bytes in all. A counter inserted in the middle would
// shift those after it and trip these checks; turning a spare slot into a named counter keeps the
// layout.
static_assert(sizeof(struct ieee80211_stats) == 97 * 4);
static_assert(__builtin_offsetof(struct ieee80211_stats, is_rx_nodealloc) == 21 * 4);
static_assert(__builtin_offsetof(struct ieee80211_stats, is_tx_nonode) == 51 * 4);
static_assert(__builtin_offsetof(struct ieee80211_stats, is_node_timeout) == 60 * 4);
static_assert(__builtin_offsetof(struct ieee80211_stats, is_crypto_keyfail) == 75 * 4);
static_assert(__builtin_offsetof(struct ieee80211_stats, is_rx_badbintval) == 87 * 4);

// An authentication mode's record; any operation may be empty.
struct ieee80211_authenticator {
	// Callers must test each operation's pointer before calling it.
	const char *ia_name;
	int	(*ia_attach)(struct ieee80211com *);
	void	(*ia_detach)(struct ieee80211com *);
	void	(*ia_node_join)(struct ieee80211com *, struct ieee80211_node *);
	void	(*ia_node_leave)(struct ieee80211com *, struct ieee80211_node *);
};

// An access-control policy module's record.
struct ieee80211_aclator {
	const char *iac_name;
	int	(*iac_attach)(struct ieee80211com *);
	void	(*iac_detach)(struct ieee80211com *);
	int	(*iac_check)(struct ieee80211com *, const uint8_t mac[IEEE80211_ADDR_LEN]);	// non-zero: allowed
};

// One access category's parameters.
struct wmeParams {
	// The two window fields are exponents, as in the 802.11 element: a value of 4 stands for a
	// window of 2^4 - 1 = 15 slots, and 10 for 1023. Convert before using them as slot counts.
	uint8_t	acm;
	uint8_t	aifsn;
	uint8_t	logcwmin;
	uint8_t	logcwmax;
	uint8_t	txopLimit;
	uint8_t	noackPolicy;
};
// Six single bytes have alignment 1, so no padding appears and four of these records fit end to
// end inside wmeChanParams.
static_assert(sizeof(struct wmeParams) == 6);

// A channel-access record: the parameter-set count in the low 4 bits of
// cap_info, then the four access categories.
struct __attribute__((packed)) wmeChanParams {
	// Mask before comparing counts: a cap_info of 0x83 carries count 0x83 & 0x0f = 3, and the high
	// bits are not part of it. The array that follows is indexed by the WME_AC_ values, and the
	// whole takes 1 + 4 * 6 = 25 bytes.
	uint8_t	cap_info;
	struct wmeParams cap_wmeParams[4];
};
static_assert(sizeof(struct wmeChanParams) == 25);

enum : u_int { WME_F_AGGRMODE = 0x1 };

// The access categories.
enum : int { WME_AC_BE = 0, WME_AC_BK = 1, WME_AC_VI = 2, WME_AC_VO = 3 };

// The WME state the state machine keeps.
struct ieee80211_wme_state {
	u_int	wme_flags;
	u_int	wme_hipri_traffic;
	u_int	wme_hipri_switch_thresh;
	u_int	wme_hipri_switch_hysteresis;
	// A bare set of four categories without the cap_info byte, so unlike the four records below it
	// carries no parameter-set count.
	struct wmeParams wme_params[4];
	// This record and the next hold the values as agreed or advertised; the two after them hold
	// what is really in force. Keeping them apart means the values in use can be adjusted without
	// losing the ones they came from.
	struct wmeChanParams wme_wmeChanParams;	// what this station uses
	struct wmeChanParams wme_wmeBssChanParams;	// what it advertises
	struct wmeChanParams wme_chanParams;	// applied to the hardware
	struct wmeChanParams wme_bssChanParams;	// put in beacons
	int	(*wme_update)(struct ieee80211com *);
	// The station's own parameters are those of a received element, so
	// their count says which parameter set they are.
	bool	wme_own_from_element;
};

// One bit per channel number, 256 bits in 32 bytes. As an array type it is passed as a pointer, so
// the helpers below change the caller's map and not a copy.
typedef uint8_t ieee80211_chanmap[(IEEE80211_CHAN_MAX + 1) / 8];
static_assert(sizeof(ieee80211_chanmap) == 32);

// Channel 36 lies in byte 36 / 8 = 4 under mask 1 << (36 % 8) = 0x10. There is no range check: n
// must be below 256 or the access falls outside the map.
inline bool isset_chan(const uint8_t *map, u_int n) { return (map[n / 8] & (1 << (n % 8))) != 0; }
// A plain read, change and write of a whole byte. Two callers setting neighbouring channels at the
// same time could lose one bit, so they must exclude each other.
inline void setbit_chan(uint8_t *map, u_int n) { map[n / 8] |= (uint8_t)(1 << (n % 8)); }
// The complement is computed as an int and then cut to a byte: for channel 36, ~0x10 becomes 0xef,
// which clears that bit and leaves the other seven alone.
inline void clrbit_chan(uint8_t *map, u_int n) { map[n / 8] &= (uint8_t)~(1 << (n % 8)); }

// Holds list links and whole embedded objects, such as the node tables and the lock, that others
// may point into. The record must therefore stay at one address while attached and must not be
// copied as a plain value.
struct ieee80211com {
	// Link for a chain of records, separate from ic_list below, which is the link for a LIST_HEAD
	// style list.
	struct ieee80211com *ic_next;
	struct ifnet *ic_ifp;
	struct ieee80211_stats ic_stats;
	struct sysctllog *ic_sysctllog;
	uint32_t ic_debug;
	int	ic_vap;
	// Being a leaf, it may be taken while other locks are held, but no further lock may be taken
	// under it; breaking that order risks a deadlock.
	kmutex_t ic_beaconlock;	// TIM bitmap, ic_ps_pending, beacon template; leaf
	LIST_ENTRY(ieee80211com) ic_list;
	// The reset, recv_mgmt, send_mgmt and newstate hooks match ieee80211_default_reset,
	// ieee80211_recv_mgmt, ieee80211_send_mgmt and ieee80211_newstate in signature. A driver can
	// thus put its own function in front, do its hardware work and pass the same arguments on to
	// the stock one.
	int	(*ic_reset)(struct ifnet *);
	void	(*ic_recv_mgmt)(struct ieee80211com *, struct mbuf *, struct ieee80211_node *,
		    int, int, uint32_t);
	int	(*ic_send_mgmt)(struct ieee80211com *, struct ieee80211_node *, int, int);
	int	(*ic_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	void	(*ic_newassoc)(struct ieee80211_node *, int);
	void	(*ic_updateslot)(struct ifnet *);
	void	(*ic_set_tim)(struct ieee80211_node *, int);
	uint8_t	ic_myaddr[IEEE80211_ADDR_LEN];
	struct ieee80211_rateset ic_sup_rates[IEEE80211_MODE_MAX];
	// Indices run from 0 to IEEE80211_CHAN_MAX, the range the channel maps cover, so one channel
	// number serves for both the entry and its bit.
	struct ieee80211_channel ic_channels[IEEE80211_CHAN_MAX + 1];
	ieee80211_chanmap ic_chan_avail;
	ieee80211_chanmap ic_chan_active;
	ieee80211_chanmap ic_chan_scan;
	struct ifqueue ic_mgtq;
	uint32_t ic_flags;
	uint32_t ic_flags_ext;
	uint32_t ic_caps;
	uint16_t ic_modecaps;
	// Stored as a plain integer of the width of enum ieee80211_phymode, so turning it back into
	// the enum takes a cast.
	uint16_t ic_curmode;
	uint32_t ic_phytype;
	enum ieee80211_opmode ic_opmode;
	// Ask for a change through ic_newstate instead of storing here, or a driver that hooked the
	// call will not see the move.
	enum ieee80211_state ic_state;
	uint32_t ic_protmode;
	uint32_t ic_roaming;
	struct ieee80211_node_table ic_scan;
	struct ieee80211_node_table ic_sta;
	uint32_t *ic_aid_bitmap;
	uint16_t ic_max_aid;
	uint16_t ic_sta_assoc;
	uint16_t ic_ps_sta;
	uint16_t ic_ps_pending;
	uint8_t	*ic_tim_bitmap;
	uint16_t ic_tim_len;
	uint8_t	ic_dtim_period;
	// In 802.11 the DTIM count falls from the period less one to 0 and starts again, so a period
	// of 3 gives 2, 1, 0, 2. Buffered group traffic follows the beacon whose count is 0.
	uint8_t	ic_dtim_count;
	struct ifmedia ic_media;
	struct bpf_if *ic_rawbpf;
	struct ieee80211_node *ic_bss;
	struct ieee80211_channel *ic_ibss_chan;
	struct ieee80211_channel *ic_curchan;
	int	ic_fixed_rate;
	uint32_t ic_mcast_rate;
	uint16_t ic_rtsthreshold;
	uint16_t ic_fragthreshold;
	uint8_t	ic_bmiss_count;
	uint32_t ic_bmiss_max;
	// The allocator hands back a node pointer, which lets a driver allocate a larger record that
	// begins with the node. Whoever replaces it must make ic_node_free match, since that hook has
	// to release the same kind of record.
	struct ieee80211_node *(*ic_node_alloc)(struct ieee80211_node_table *);
	void	(*ic_node_free)(struct ieee80211_node *);
	void	(*ic_node_cleanup)(struct ieee80211_node *);
	uint8_t	(*ic_node_getrssi)(const struct ieee80211_node *);
	uint16_t ic_lintval;
	uint16_t ic_bintval;
	uint16_t ic_txpowlimit;
	uint16_t ic_bmisstimeout;
	uint16_t ic_nonerpsta;
	uint16_t ic_longslotsta;
	uint32_t ic_mgt_timer;
	// An SSID is counted and not NUL-terminated, and may contain zero bytes, so compare and copy
	// by this length and not with string functions. It must not exceed IEEE80211_NWID_LEN.
	uint32_t ic_des_esslen;
	uint8_t	ic_des_essid[IEEE80211_NWID_LEN];
	struct ieee80211_channel *ic_des_chan;
	uint8_t	ic_des_bssid[IEEE80211_ADDR_LEN];
	uint8_t	*ic_opt_ie;
	uint16_t ic_opt_ie_len;
	int	ic_inact_init;
	int	ic_inact_auth;
	int	ic_inact_run;
	int	ic_inact_probe;
	struct ieee80211_wme_state ic_wme;
	struct ieee80211_crypto_state ic_crypto;
	// Points at a constant record kept elsewhere, as ic_acl does, so that record has to outlive
	// its use here.
	const struct ieee80211_authenticator *ic_auth;
	const struct ieee80211_aclator *ic_acl;
};

// The no-channel and any-channel sentinels.
#define IEEE80211_CHAN_ANYC ((struct ieee80211_channel *)1)

// Reads through c, so rule out a null pointer and IEEE80211_CHAN_ANYC, which is the address 1,
// before calling. Comparing with the whole mask matters when a class has several bits: for a mask
// of 0x3, flags of 0x1 do not match, though a test for non-zero would accept them.
inline bool IEEE80211_IS_CHAN_A(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_A) == IEEE80211_CHAN_A; }
inline bool IEEE80211_IS_CHAN_B(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_B) == IEEE80211_CHAN_B; }
inline bool IEEE80211_IS_CHAN_PUREG(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_PUREG) == IEEE80211_CHAN_PUREG; }
inline bool IEEE80211_IS_CHAN_FHSS(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_FHSS) == IEEE80211_CHAN_FHSS; }
// Bits outside the mask are ignored, so one channel can satisfy more than one of these tests. Code
// that picks a single mode should try the narrower classes first.
inline bool IEEE80211_IS_CHAN_T(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_T) == IEEE80211_CHAN_T; }
inline bool IEEE80211_IS_CHAN_108G(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_108G) == IEEE80211_CHAN_108G; }
// Unlike the tests above, any overlap with the mask is enough.
inline bool IEEE80211_IS_CHAN_5GHZ(const struct ieee80211_channel *c)
{ return (c->ic_flags & IEEE80211_CHAN_5GHZ) != 0; }

// Media words.
constexpr int IFM_IEEE80211 = 0x80;
// The variants are small numbers in the low bits, to be combined with the type, options and mode.
// An 11g access point at OFDM54 is 0x80 | 0x30000 | 0x200 | 17 = 0x30291.
constexpr int IFM_IEEE80211_FH1 = 3;
constexpr int IFM_IEEE80211_FH2 = 4;
constexpr int IFM_IEEE80211_DS2 = 5;
constexpr int IFM_IEEE80211_DS5 = 6;
constexpr int IFM_IEEE80211_DS11 = 7;
constexpr int IFM_IEEE80211_DS1 = 8;
constexpr int IFM_IEEE80211_DS22 = 9;
constexpr int IFM_IEEE80211_OFDM6 = 10;
constexpr int IFM_IEEE80211_OFDM54 = 17;
constexpr int IFM_IEEE80211_ADHOC = 0x100;
constexpr int IFM_IEEE80211_HOSTAP = 0x200;
constexpr int IFM_IEEE80211_MONITOR = 0x400;
constexpr int IFM_IEEE80211_TURBO = 0x800;
constexpr int IFM_FLAG0 = 0x1000000;
// The modes are numbers in a field and not flags: 11G (0x30000) equals 11A | 11B. Mask with
// IFM_MMASK and compare, as in 0x30291 & 0x70000 = 0x30000; testing the 11A bit would wrongly
// match 11G.
constexpr int IFM_IEEE80211_11A = 0x10000;
constexpr int IFM_IEEE80211_11B = 0x20000;
constexpr int IFM_IEEE80211_11G = 0x30000;
constexpr int IFM_IEEE80211_FH = 0x40000;
constexpr int IFM_MMASK = 0x70000;
// A status reader looks at this bit first, because ACTIVE says something about the link only when
// AVALID is set.
constexpr int IFM_AVALID = 0x1;
constexpr int IFM_ACTIVE = 0x2;

extern struct ieee80211com *ieee80211_list;
LIST_HEAD(ieee80211com_head, ieee80211com);
// The variable has the name of its type and hides it, so the type must be written with the struct
// keyword from here on.
extern struct ieee80211com_head ieee80211com_head;
extern uint8_t ieee80211_vapmap[32];

void	ieee80211_ifattach(struct ieee80211com *);
void	ieee80211_ifdetach(struct ieee80211com *);
struct ieee80211com *ieee80211_find_instance(struct ifnet *);
struct ieee80211com *ieee80211_find_vap(const uint8_t *);
// In 802.11 numbering channel 6 is 2437 MHz (2407 + 5 * 6) and channel 36 is 5180 MHz (5000 + 5 *
// 36), while channel 14, at 2484 MHz, breaks the 5 MHz step.
u_int	ieee80211_mhz2ieee(u_int, u_int);
u_int	ieee80211_ieee2mhz(u_int, u_int);
u_int	ieee80211_chan2ieee(struct ieee80211com *, const struct ieee80211_channel *);
enum ieee80211_phymode ieee80211_chan2mode(struct ieee80211com *, const struct ieee80211_channel *);
int	ieee80211_setmode(struct ieee80211com *, enum ieee80211_phymode);
int	ieee80211_rate2media(struct ieee80211com *, int, enum ieee80211_phymode);
int	ieee80211_media2rate(int);
void	ieee80211_media_init(struct ieee80211com *, ifm_change_cb_t, ifm_stat_cb_t);
int	ieee80211_media_change(struct ifnet *);
void	ieee80211_media_status(struct ifnet *, struct ifmediareq *);
void	ieee80211_announce(struct ieee80211com *);
void	ieee80211_watchdog(struct ieee80211com *);
int	ieee80211_default_reset(struct ifnet *);

// Protocol support the other pieces share.
void	ieee80211_proto_attach(struct ieee80211com *);
void	ieee80211_proto_detach(struct ieee80211com *);
const struct ieee80211_authenticator *ieee80211_authenticator_get(int);
void	ieee80211_authenticator_register(int, const struct ieee80211_authenticator *);
void	ieee80211_authenticator_unregister(int);
void	ieee80211_set_shortslottime(struct ieee80211com *, int);
void	ieee80211_reset_erp(struct ieee80211com *);
int	ieee80211_iserp_rateset(struct ieee80211com *, const struct ieee80211_rateset *);
void	ieee80211_set11gbasicrates(struct ieee80211_rateset *, enum ieee80211_phymode);
void	ieee80211_wme_initparams(struct ieee80211com *);
void	ieee80211_wme_updateparams(struct ieee80211com *);
void	ieee80211_wme_updateparams_locked(struct ieee80211com *);
// Five entries for four access categories, so the index after WME_AC_VO is still within the table.
extern const char *const ieee80211_wme_acnames[5];

// Rate fixing: sort, check the fixed rate, negotiate, delete the failed.
enum : int {
	// Despite the prefix these are arguments for ieee80211_fix_rate and not ic_flags bits. They
	// combine, so sorting and negotiating in one call is 0x1 | 0x4 = 0x5.
	IEEE80211_F_DOSORT = 0x1,
	IEEE80211_F_DOFRATE = 0x2,
	IEEE80211_F_DONEGO = 0x4,
	IEEE80211_F_DODEL = 0x8,
};
int	ieee80211_fix_rate(struct ieee80211_node *, int);
int	ieee80211_newstate(struct ieee80211com *, enum ieee80211_state, int);
void	ieee80211_beacon_miss(struct ieee80211com *);
void	ieee80211_aclator_register(const struct ieee80211_aclator *);
void	ieee80211_aclator_unregister(const struct ieee80211_aclator *);
const struct ieee80211_aclator *ieee80211_aclator_get(const char *);
void	ieee80211_print_essid(const uint8_t *, int);
void	ieee80211_dump_pkt(const uint8_t *, int, int, int);

// Scanning, selection and joining.
void	ieee80211_begin_scan(struct ieee80211com *, int);
int	ieee80211_next_scan(struct ieee80211com *);
void	ieee80211_end_scan(struct ieee80211com *);
void	ieee80211_cancel_scan(struct ieee80211com *);
void	ieee80211_reset_scan(struct ieee80211com *);
void	ieee80211_probe_curchan(struct ieee80211com *, int);
void	ieee80211_add_scan(struct ieee80211com *, const struct ieee80211_scanparams *,
	    const struct ieee80211_frame *, int, int, int);
int	ieee80211_match_bss(struct ieee80211com *, struct ieee80211_node *);
int	ieee80211_sta_join(struct ieee80211com *, struct ieee80211_node *);
int	ieee80211_create_ibss(struct ieee80211com *, struct ieee80211_channel *);
int	ieee80211_ibss_merge(struct ieee80211_node *);

// Management input pieces.
extern const char *const ieee80211_mgt_subtype_name[16];
int	ieee80211_setup_rates(struct ieee80211_node *, const uint8_t *, const uint8_t *, int);
// Takes the address of the caller's pointer so that it can replace it; read the pointer again
// afterwards instead of keeping an earlier copy.
void	ieee80211_saveie(uint8_t **, const uint8_t *);
int	ieee80211_input(struct ieee80211com *, struct mbuf *, struct ieee80211_node *, int, uint32_t);
void	ieee80211_recv_mgmt(struct ieee80211com *, struct mbuf *, struct ieee80211_node *, int, int,
	    uint32_t);
int	ieee80211_parse_wmeparams(struct ieee80211com *, const uint8_t *,
	    const struct ieee80211_frame *);
void	ieee80211_send_error(struct ieee80211com *, struct ieee80211_node *, const uint8_t *, int,
	    int);

// Management output pieces.
void	ieee80211_send_setup(struct ieee80211com *, struct ieee80211_node *,
	    struct ieee80211_frame *, int, const uint8_t *, const uint8_t *, const uint8_t *);
int	ieee80211_send_probereq(struct ieee80211_node *, const uint8_t *, const uint8_t *,
	    const uint8_t *, const uint8_t *, size_t, const void *, size_t);
// The ieee80211_add_ routines write at the given position and return where the next element goes,
// so calls chain. They take no limit, so the caller must reserve room first: an element is an id
// byte, a length byte and its payload, which makes 6 bytes for a 4-byte SSID.
uint8_t	*ieee80211_add_ssid(uint8_t *, const uint8_t *, u_int);
uint8_t	*ieee80211_add_rates(uint8_t *, const struct ieee80211_rateset *);
uint8_t	*ieee80211_add_xrates(uint8_t *, const struct ieee80211_rateset *);
void	ieee80211_notify_scan_done(struct ieee80211com *);
uint8_t	*ieee80211_add_erp(uint8_t *, struct ieee80211com *);
uint8_t	*ieee80211_add_wme_param(uint8_t *, const struct ieee80211_wme_state *);
uint8_t	*ieee80211_add_wpa(uint8_t *, struct ieee80211com *);
int	ieee80211_send_mgmt(struct ieee80211com *, struct ieee80211_node *, int, int);
// Carry on with the returned buffer and not the one passed in, since adding headers can change
// which buffer comes first.
struct mbuf *ieee80211_encap(struct ieee80211com *, struct mbuf *, struct ieee80211_node *);
int	ieee80211_classify(struct ieee80211com *, struct mbuf *, struct ieee80211_node *);
struct mbuf *ieee80211_getmgtframe(uint8_t **, u_int);

// System glue.
void	ieee80211_init(void);
void	ieee80211_external_auth_setup(void);
// The start-up routines ieee80211_init runs once, in order.
extern void (*const ieee80211_funcs[])(void);
// The array above is declared without a bound, so sizeof cannot give its length elsewhere and the
// count has to be exported too.
extern const size_t ieee80211_nfuncs;
int	ieee80211_node_dectestref(struct ieee80211_node *);
void	ieee80211_notify_node_join(struct ieee80211com *, struct ieee80211_node *, int);
void	ieee80211_notify_node_leave(struct ieee80211com *, struct ieee80211_node *);
void	ieee80211_load_module(const char *);
void	ieee80211_drain_ifq(struct ifqueue *);
// Appends len bytes, chaining buffers as needed: 1 when all were placed.
int	m_append(struct mbuf *, int, const void *);
// Moves the data start so that len bytes end at the end of the storage.
void	m_align(struct mbuf *, int);
void	get_random_bytes(void *, size_t);
// The attribute has the compiler check the arguments from the third on against the format in the
// second. If a parameter is added in front, both numbers must move with it.
void	if_printf(struct ifnet *, const char *, ...) __printflike(2, 3);
void	ieee80211_sysctl_attach(struct ieee80211com *);
const struct sysctlnode *ieee80211_sysctl_treetop(struct sysctllog **);
extern int ieee80211_debug;
void	ieee80211_sysctl_detach(struct ieee80211com *);
void	ieee80211_note(struct ieee80211com *, const char *, ...) __printflike(2, 3);
void	ieee80211_note_mac(struct ieee80211com *, const uint8_t *, const char *, ...)
	    __printflike(3, 4);
void	ieee80211_note_frame(struct ieee80211com *, const struct ieee80211_frame *,
	    const char *, ...) __printflike(3, 4);
// Discard reports, printed whatever the debug classes; callers check them.
void	ieee80211_discard_frame(struct ieee80211com *, const struct ieee80211_frame *,
	    const char *kind, const char *, ...) __printflike(4, 5);
void	ieee80211_discard_ie(struct ieee80211com *, const struct ieee80211_frame *,
	    const char *kind, const char *, ...) __printflike(4, 5);
void	ieee80211_discard_mac(struct ieee80211com *, const uint8_t *, const char *kind,
	    const char *, ...) __printflike(4, 5);
// The BSSID a frame's messages name.
const uint8_t *ieee80211_getbssid(struct ieee80211com *, const struct ieee80211_frame *);

// True when at least one of the classes in m is enabled. With ic_debug at 0x00280000 (STATE and
// SCAN) a SCAN message passes and a NODE message does not; passing MSG_ANY asks whether any
// debugging is on.
inline bool
ieee80211_msg(const struct ieee80211com *ic, uint32_t m)
{
	return (ic->ic_debug & m) != 0;
}

// The loop form makes the macro one statement, so it works in an unbraced if with an else. The
// message arguments are evaluated only when the class is on, so they must not have side effects
// the code relies on, and ic can be evaluated twice.
#define IEEE80211_DPRINTF(ic, m, ...)                                        \
	do {                                                                 \
		if (ieee80211_msg(ic, m))                                    \
			ieee80211_note(ic, __VA_ARGS__);                     \
	} while (0)

// Management-frame sending and state moves reach their owners through
// the record; these name the calls the node layer makes.
inline int
IEEE80211_SEND_MGMT(struct ieee80211com *ic, struct ieee80211_node *ni, int type, int arg)
{
	// An empty hook gives 0, so a zero result alone does not prove that a frame went out.
	return ic->ic_send_mgmt ? (*ic->ic_send_mgmt)(ic, ni, type, arg) : 0;
}

// The replay notice's payload on routing sockets.
struct ieee80211_replay_event {
	// Two addresses and two bytes make 14, and the explicit pad brings the 64-bit counters to
	// offset 16. Naming the pad lets the sender clear it; the compiler would otherwise insert two
	// unnamed bytes there, which might go out with stale contents.
	uint8_t	iev_src[IEEE80211_ADDR_LEN];
	uint8_t	iev_dst[IEEE80211_ADDR_LEN];
	uint8_t	iev_cipher;
	uint8_t	iev_keyix;
	uint8_t	iev_pad[2];
	uint64_t iev_keyrsc;
	uint64_t iev_rsc;
};
static_assert(sizeof(struct ieee80211_replay_event) == 32);
static_assert(__builtin_offsetof(struct ieee80211_replay_event, iev_keyrsc) == 16);
void	ieee80211_notify_replay_failure(struct ieee80211com *, const struct ieee80211_frame *,
	    const struct ieee80211_key *, uint64_t);

// The Michael-failure notice's payload on routing sockets.
struct ieee80211_michael_event {
	// The same first 14 bytes as the replay notice. With byte members only there is no padding, so
	// the size is 14 and not a multiple of 8.
	uint8_t	iev_src[IEEE80211_ADDR_LEN];
	uint8_t	iev_dst[IEEE80211_ADDR_LEN];
	uint8_t	iev_cipher;
	uint8_t	iev_keyix;
};
static_assert(sizeof(struct ieee80211_michael_event) == 14);
void	ieee80211_notify_michael_failure(struct ieee80211com *, const struct ieee80211_frame *,
	    u_int);

// Where a beacon's changing parts lie, for ieee80211_beacon_update.
struct ieee80211_beacon_layout {
	// These point into the beacon's own buffer, so they are of use only with that buffer and only
	// while it lives. A new beacon needs a newly filled layout.
	uint8_t	*bo_caps;
	uint8_t	*bo_tim;
	uint8_t	*bo_wme;
	uint8_t	*bo_trailer;
	uint16_t bo_tim_len;
	uint16_t bo_trailer_len;
};
struct mbuf *ieee80211_beacon_alloc(struct ieee80211com *, struct ieee80211_node *,
	    struct ieee80211_beacon_layout *);
// Pass the layout that ieee80211_beacon_alloc filled for this same mbuf; one from another beacon
// would direct the writes into the wrong buffer.
int	ieee80211_beacon_update(struct ieee80211com *, struct ieee80211_node *,
	    struct ieee80211_beacon_layout *, struct mbuf *, int);
void	ieee80211_pwrsave(struct ieee80211com *, struct ieee80211_node *, struct mbuf *);
// A frame a power-save poll released: sent although its node still sleeps.
enum : int { M_PWR_SAV_BYPASS = M_PROTO1 };

// 802.11b timing of a frame (microseconds).
struct ieee80211_duration {
	// Sixteen bits suffice even at the slowest rate: at 1 Mb/s a byte takes 8 microseconds, so a
	// 2304-byte body takes 18432.
	uint16_t d_rts_dur;
	uint16_t d_data_dur;
	uint16_t d_plcp_len;
	uint8_t	d_residue;
};
int	ieee80211_compute_duration1(int, int, uint32_t, int, struct ieee80211_duration *);
int	ieee80211_compute_duration(const struct ieee80211_frame *, const struct ieee80211_key *, int,
	    uint32_t, int, int, struct ieee80211_duration *, struct ieee80211_duration *, int *, int);
struct mbuf *ieee80211_get_rts(struct ieee80211com *, const struct ieee80211_frame *, uint16_t);
struct mbuf *ieee80211_get_cts_to_self(struct ieee80211com *, uint16_t);

// Sends a null data frame; the output piece provides it.
int	ieee80211_send_nulldata(struct ieee80211_node *);

#endif
