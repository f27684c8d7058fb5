#ifndef _NET80211_IEEE80211_IOCTL_H_
#define _NET80211_IEEE80211_IOCTL_H_

// The 802.11 interface commands and the records they carry. Every record
// here crosses the user boundary: fixed-width fields, user addresses as
// 32-bit words, layouts checked below.

#include "sys/types.h"
#include "net/if.h"

struct ieee80211com;

enum : u_long {
	WLAN_SET_NWID = 0xc09069e6,
	WLAN_GET_NWID = 0xc09069e7,
	WLAN_SET_NWKEY = 0x803869e8,
	WLAN_GET_NWKEY = 0xc03869e9,
	WLAN_SET_POWER = 0x801869ea,
	WLAN_GET_POWER = 0xc01869eb,
	WLAN_SET_BSSID = 0x801669f0,
	WLAN_GET_BSSID = 0xc01669f1,
	WLAN_SET_CHANNEL = 0x801269ee,
	WLAN_GET_CHANNEL = 0xc01269ef,
	WLAN_SET_REQ = 0x801c69f4,
	WLAN_GET_REQ = 0xc01c69f5,
	WLAN_GET_STATS = 0xc09069f6,
	WLAN_GET_ZSTATS = 0xc09069f7,
	WLAN_GET_OSTATS = 0xc09069f2,
	WLAN_GET_ZOSTATS = 0xc09069f3,
	WLAN_GET_GENERIC = 0xc090693a,
	WLAN_SET_GENERIC = 0x80906939,
	WLAN_MEDIA_SET_SMALL = 0xc0206935,
};

struct ieee80211_nwid {
	uint8_t	i_len;
	uint8_t	i_nwid[32];
};
static_assert(sizeof(struct ieee80211_nwid) == 33);

enum : int { IEEE80211_WEP_NKEYS = 4 };

struct ieee80211_nwkey {
	char	i_name[IFNAMSIZ];
	int32_t	i_wepon;
	int32_t	i_defkid;	// 1-4
	struct {
		int32_t	i_keylen;
		uint32_t i_keydat;	// user address
	} i_key[IEEE80211_WEP_NKEYS];
};
static_assert(sizeof(struct ieee80211_nwkey) == 56);
static_assert(__builtin_offsetof(struct ieee80211_nwkey, i_key) == 24);

struct ieee80211_power {
	char	i_name[IFNAMSIZ];
	int32_t	i_enabled;
	int32_t	i_maxsleep;
};
static_assert(sizeof(struct ieee80211_power) == 24);

struct ieee80211_bssid {
	char	i_name[IFNAMSIZ];
	uint8_t	i_bssid[6];
};
static_assert(sizeof(struct ieee80211_bssid) == 22);

struct ieee80211chanreq {
	char	i_name[IFNAMSIZ];
	uint16_t i_channel;
};
static_assert(sizeof(struct ieee80211chanreq) == 18);

struct wlan_req {
	char	i_name[IFNAMSIZ];
	uint16_t i_type;
	int16_t	i_val;
	uint16_t i_len;
	uint16_t i_pad;
	uint32_t i_data;	// user address
};
static_assert(sizeof(struct wlan_req) == 28);
static_assert(__builtin_offsetof(struct wlan_req, i_data) == 24);

// The statistics commands' view of the interface request.
struct wlan_stats_req {
	char	i_name[IFNAMSIZ];
	int32_t	i_len;
	uint32_t i_data;	// user address
	uint8_t	i_pad[120];
};
static_assert(sizeof(struct wlan_stats_req) == sizeof(struct ifreq));

enum : uint8_t {
	KEYF_XMIT = 0x01,
	KEYF_RECV = 0x02,
	KEYF_GROUP = 0x04,
	KEYF_DEFAULT = 0x80,
};

struct __attribute__((packed)) wlan_req_key {
	uint8_t	ik_type;
	uint8_t	ik_pad;
	uint16_t ik_keyix;	// 0xffff: the unicast key
	uint8_t	ik_keylen;
	uint8_t	ik_flags;
	uint8_t	ik_macaddr[6];
	uint64_t ik_keyrsc;
	uint64_t ik_keytsc;
	uint8_t	ik_keydata[32];
};
static_assert(sizeof(struct wlan_req_key) == 60);
static_assert(__builtin_offsetof(struct wlan_req_key, ik_keyrsc) == 12);
static_assert(__builtin_offsetof(struct wlan_req_key, ik_keydata) == 28);

struct wlan_req_del_key {
	uint8_t	idk_keyix;	// 255: the unicast key
	uint8_t	idk_macaddr[6];
};
static_assert(sizeof(struct wlan_req_del_key) == 7);

enum : uint8_t {
	WLAN_MLME_ASSOC = 1,
	WLAN_MLME_DISASSOC = 2,
	WLAN_MLME_DEAUTH = 3,
	WLAN_MLME_AUTHORIZE = 4,
	WLAN_MLME_UNAUTHORIZE = 5,
};

struct __attribute__((packed)) wlan_req_mlme {
	uint8_t	im_op;
	uint8_t	im_ssid_len;
	uint16_t im_reason;
	uint8_t	im_macaddr[6];
	uint8_t	im_ssid[32];
};
static_assert(sizeof(struct wlan_req_mlme) == 42);

struct wlan_req_sta_txpow {
	uint8_t	it_macaddr[6];
	uint8_t	it_txpow;
};
static_assert(sizeof(struct wlan_req_sta_txpow) == 7);

// One scan result; the SSID and the elements follow at 40.
struct wlan_scan_result {
	uint16_t isr_len;
	uint16_t isr_freq;
	uint16_t isr_flags;
	uint8_t	isr_noise;
	uint8_t	isr_rssi;
	uint8_t	isr_intval;
	uint8_t	isr_capinfo;
	uint8_t	isr_erp;
	uint8_t	isr_bssid[6];
	uint8_t	isr_nrates;
	uint8_t	isr_rates[15];
	uint8_t	isr_ssid_len;
	uint8_t	isr_ie_len;
	uint8_t	isr_pad[5];
};
static_assert(sizeof(struct wlan_scan_result) == 40);
static_assert(__builtin_offsetof(struct wlan_scan_result, isr_ssid_len) == 33);

// One station; the WPA and WME elements follow at 114.
struct __attribute__((packed)) wlan_sta_info {
	uint16_t isi_len;
	uint16_t isi_freq;
	uint16_t isi_flags;
	uint16_t isi_state;
	uint8_t	isi_authmode;
	uint8_t	isi_rssi;
	uint8_t	isi_capinfo;
	uint8_t	isi_erp;
	uint8_t	isi_macaddr[6];
	uint8_t	isi_nrates;
	uint8_t	isi_rates[15];
	uint8_t	isi_txrate;
	uint8_t	isi_pad;
	uint16_t isi_ie_len;
	uint16_t isi_associd;
	uint16_t isi_txpower;
	uint16_t isi_vlan;
	uint16_t isi_txseqs[17];
	uint16_t isi_rxseqs[17];
	uint16_t isi_inact;
};
static_assert(sizeof(struct wlan_sta_info) == 114);
static_assert(__builtin_offsetof(struct wlan_sta_info, isi_txrate) == 34);
static_assert(__builtin_offsetof(struct wlan_sta_info, isi_txseqs) == 44);
static_assert(__builtin_offsetof(struct wlan_sta_info, isi_rxseqs) == 78);
static_assert(__builtin_offsetof(struct wlan_sta_info, isi_inact) == 112);

// The get and set request types.
enum : uint16_t {
	WLAN_REQ_WEP = 3,
	WLAN_REQ_AUTHMODE = 7,
	WLAN_REQ_RTSTHRESHOLD = 12,
	WLAN_REQ_PROTMODE = 13,
	WLAN_REQ_TXPOWER = 14,
	WLAN_REQ_ROAMING = 16,
	WLAN_REQ_PRIVACY = 17,
	WLAN_REQ_DROPUNENCRYPTED = 18,
	WLAN_REQ_WPAKEY = 19,
	WLAN_REQ_DELKEY = 20,
	WLAN_REQ_MLME = 21,
	WLAN_REQ_OPTIE = 22,
	WLAN_REQ_SCAN_REQ = 23,
	WLAN_REQ_SCAN_RESULTS = 24,
	WLAN_REQ_COUNTERMEASURES = 25,
	WLAN_REQ_WPA = 26,
	WLAN_REQ_CHANLIST = 27,
	WLAN_REQ_WME = 28,
	WLAN_REQ_HIDESSID = 29,
	WLAN_REQ_APBRIDGE = 30,
	WLAN_REQ_MCASTCIPHER = 31,
	WLAN_REQ_MCASTKEYLEN = 32,
	WLAN_REQ_UCASTCIPHERS = 33,
	WLAN_REQ_UCASTCIPHER = 34,
	WLAN_REQ_UCASTKEYLEN = 35,
	WLAN_REQ_DRIVER_CAPS = 36,
	WLAN_REQ_KEYMGTALGS = 37,
	WLAN_REQ_RSNCAPS = 38,
	WLAN_REQ_WPAIE = 39,
	WLAN_REQ_STA_STATS = 40,
	WLAN_REQ_MACCMD = 41,
	WLAN_REQ_CHANINFO = 42,
	WLAN_REQ_TXPOWMAX = 43,
	WLAN_REQ_STA_TXPOW = 44,
	WLAN_REQ_STA_INFO = 45,
	WLAN_REQ_WME_CWMIN = 46,
	WLAN_REQ_WME_CWMAX = 47,
	WLAN_REQ_WME_AIFS = 48,
	WLAN_REQ_WME_TXOPLIMIT = 49,
	WLAN_REQ_WME_ACM = 50,
	WLAN_REQ_WME_ACKPOLICY = 51,
	WLAN_REQ_DTIM_PERIOD = 52,
	WLAN_REQ_BEACON_INTERVAL = 53,
	WLAN_REQ_ADDMAC = 54,
	WLAN_REQ_DELMAC = 55,
	WLAN_REQ_PUREG = 56,
	WLAN_REQ_MCAST_RATE = 72,
	WLAN_REQ_FRAGTHRESHOLD = 73,
};

// The configuration record of the generic get and set commands.
struct wlan_cfg_rec {
	uint16_t wr_len;	// 16-bit words, the type word counted
	uint16_t wr_type;
	uint16_t wr_val[512];
};
static_assert(sizeof(struct wlan_cfg_rec) == 1028);

int	ieee80211_ioctl(struct ieee80211com *, u_long, void *);
int	ieee80211_cfgget(struct ieee80211com *, u_long, void *);
int	ieee80211_cfgset(struct ieee80211com *, u_long, void *);
int	ieee80211_setupscan(struct ieee80211com *, const uint8_t *);

#endif
