// The Prism/WaveLAN-class driver's interface: the 802.11 glue (bring-up,
// stop, state changes the firmware drives, keys, media, watchdog), the
// control requests with the record-access pair, and the frame paths
// (output through the three-buffer ring, receive with radiotap, transmit
// completions and the firmware's link-status reports).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/endian.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/if_dl.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "net80211/ieee80211_rssadapt.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"

namespace {

// Pseudo-records of the record-access requests.
constexpr uint16_t WI_RID_IFACE_STATS = 0x0100, WI_RID_MGMT_XMIT = 0x0200,
    WI_RID_SCAN_APS = 0x0600, WI_RID_READ_APS = 0x0700;
constexpr int WI_MAX_DATALEN = 2024;
constexpr int WI_MGMT_QUEUE_MAX = 5;
// Link-status words.
enum : uint16_t {
	WI_INFO_CONNECTED = 1, WI_INFO_DISCONNECTED = 2, WI_INFO_AP_CHANGE = 3,
	WI_INFO_AP_OUTRANGE = 4, WI_INFO_AP_INRANGE = 5, WI_INFO_ASSOC_FAILED = 6,
};
// Transmit control words.
constexpr uint16_t WI_TXCNTL_TX = 0x000E, WI_TXCNTL_AP = 0x0020, WI_TXCNTL_NOCRYPT = 0x0080;

// The direct-sequence phy (the stack's number for it).
constexpr uint32_t WI_PHY_DS = 0;

uint16_t
le16toh(uint16_t v)
{
	return le16dec(&v);
}

uint16_t
htole16(uint16_t v)
{
	uint16_t r;
	le16enc(&r, v);
	return r;
}

uint32_t
htole32(uint32_t v)
{
	uint32_t r;
	le32enc(&r, v);
	return r;
}

struct wi_softc *
ifp_sc(struct ifnet *ifp)
{
	return static_cast<struct wi_softc *>(ifp->if_softc);
}

const char *
xname(struct wi_softc *sc)
{
	return device_xname(sc->sc_dev);
}

int
write_val(struct wi_softc *sc, int rid, uint16_t v)
{
	uint16_t le;
	le16enc(&le, v);
	return wi_write_rid(sc, rid, &le, sizeof le);
}

// The firmware filters unencrypted frames of an infrastructure link
// itself: the stack must not drop them a second time.
void
mend_flags(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (ic->ic_state == IEEE80211_S_RUN && (ic->ic_flags & IEEE80211_F_PRIVACY) &&
	    ic->ic_opmode != IEEE80211_M_HOSTAP)
		ic->ic_flags &= ~IEEE80211_F_DROPUNENC;
	else
		ic->ic_flags |= sc->sc_ic_flags;
}

struct ieee80211_node *
wi_node_alloc(struct ieee80211_node_table *)
{
	return static_cast<struct ieee80211_node *>(kmem_zalloc(sizeof(struct wi_node), KM_NOSLEEP));
}

void
wi_node_free(struct ieee80211_node *ni)
{
	struct wi_softc *sc = ifp_sc(ni->ni_ic->ic_ifp);
	for (int i = 0; i < WI_NRSSDESC; i++)
		if (sc->sc_rssd[i].rd_desc.id_node == ni)
			sc->sc_rssd[i].rd_desc.id_node = nullptr;
	kmem_free(ni, sizeof(struct wi_node));
}

void
rssadapt_node(void *, struct ieee80211_node *ni)
{
	ieee80211_rssadapt_updatestats(&reinterpret_cast<struct wi_node *>(ni)->wn_rssadapt);
}

void
wi_rssadapt_updatestats(void *arg)
{
	struct wi_softc *sc = static_cast<struct wi_softc *>(arg);
	struct ieee80211com *ic = &sc->sc_ic;
	ieee80211_iterate_nodes(&ic->ic_sta, rssadapt_node, nullptr);
	if (ic->ic_opmode != IEEE80211_M_MONITOR && ic->ic_state == IEEE80211_S_RUN)
		callout_reset(&sc->sc_rssadapt_ch, hz / 10, wi_rssadapt_updatestats, sc);
}

void
wi_set_tim(struct ieee80211_node *ni, int set)
{
	struct ieee80211com *ic = ni->ni_ic;
	struct wi_softc *sc = ifp_sc(ic->ic_ifp);
	(*sc->sc_set_tim)(ni, set);
	if ((ic->ic_flags & IEEE80211_F_TIMUPDATE) == 0)
		return;
	ic->ic_flags &= ~IEEE80211_F_TIMUPDATE;
	(void)write_val(sc, WI_RID_SET_TIM, (uint16_t)((set ? 0x8000 : 0) | (ni->ni_associd & 0x3FFF)));
}

int
wi_key_delete(struct ieee80211com *ic, const struct ieee80211_key *k)
{
	struct wi_softc *sc = ifp_sc(ic->ic_ifp);
	const ptrdiff_t kid = k - ic->ic_crypto.cs_nw_keys;
	if (kid < 0 || kid >= IEEE80211_WEP_NKID)
		return 0;
	if (k->wk_keylen != 0)
		sc->sc_flags &= ~WI_FLAGS_WEP_VALID;
	return 1;
}

int
wi_key_set(struct ieee80211com *ic, const struct ieee80211_key *k, const uint8_t *)
{
	struct wi_softc *sc = ifp_sc(ic->ic_ifp);
	const ptrdiff_t kid = k - ic->ic_crypto.cs_nw_keys;
	if (kid < 0 || kid >= IEEE80211_WEP_NKID)
		return 0;
	sc->sc_flags &= ~WI_FLAGS_WEP_VALID;
	return 1;
}

void
wi_key_update_begin(struct ieee80211com *)
{
}

void
wi_key_update_end(struct ieee80211com *ic)
{
	struct wi_softc *sc = ifp_sc(ic->ic_ifp);
	if ((sc->sc_flags & WI_FLAGS_WEP_VALID) != 0 || (ic->ic_caps & IEEE80211_C_WEP) == 0 ||
	    !sc->sc_enabled || sc->sc_invalid)
		return;
	(void)wi_write_wep(sc);
}

// The rate bitmap of the 802.11b set (bit 7 set: basic too).
uint16_t
rate_bits(const struct ieee80211_rateset *rs, bool basic)
{
	uint16_t bits = 0;
	for (int i = 0; i < rs->rs_nrates; i++) {
		const uint8_t r = rs->rs_rates[i];
		if (basic && (r & IEEE80211_RATE_BASIC) == 0)
			continue;
		switch (r & IEEE80211_RATE_VAL) {
		case 2: bits |= 0x1; break;
		case 4: bits |= 0x2; break;
		case 11: bits |= 0x4; break;
		case 22: bits |= 0x8; break;
		default: break;
		}
	}
	return bits;
}

void
rssdesc_release(struct wi_softc *sc, struct wi_rssdesc *rd)
{
	struct ieee80211_node *ni = rd->rd_desc.id_node;
	const int idx = rd->rd_desc.id_rateidx;
	if (idx >= 0 && idx < WI_NTXRATE) {
		if (sc->sc_txpending[idx] == 0)
			printf("%s txpending[%i] wraparound", xname(sc), idx);
		else
			sc->sc_txpending[idx]--;
	}
	rd->rd_desc.id_node = nullptr;
	if (ni != nullptr)
		ieee80211_free_node(ni);
	rd->rd_next = sc->sc_rssd_free;
	sc->sc_rssd_free = rd;
}

// The descriptor the card returns in bytes 8-9 of a finished frame, or
// none with the descriptors reset.
struct wi_rssdesc *
tx_desc(struct wi_softc *sc, const char *fn, uint16_t fid, struct wi_frame *frmhdr, int len)
{
	if (wi_read_bap(sc, fid, 0, frmhdr, len) != 0) {
		printf("%s read fid %x failed\n", fn, fid);
		wi_rssdescs_reset(sc);
		return nullptr;
	}
	if (frmhdr->wi_tx_idx >= WI_NRSSDESC) {
		printf("%s bad idx %02x\n", fn, frmhdr->wi_tx_idx);
		wi_rssdescs_reset(sc);
		return nullptr;
	}
	return &sc->sc_rssd[frmhdr->wi_tx_idx];
}

int
wi_ioctl_enter(struct wi_softc *sc)
{
	int error = 0;
	mutex_enter(&sc->sc_ioctl_mtx);
	sc->sc_ioctl_nwait++;
	while (sc->sc_ioctl_lwp != nullptr && sc->sc_ioctl_lwp != curlwp) {
		if (sc->sc_ioctl_gone) {
			error = ENXIO;
			break;
		}
		error = cv_wait_sig(&sc->sc_ioctl_cv, &sc->sc_ioctl_mtx);
		if (error)
			break;
	}
	if (error == 0) {
		sc->sc_ioctl_lwp = curlwp;
		sc->sc_ioctl_depth++;
	}
	if (--sc->sc_ioctl_nwait == 0)
		cv_signal(&sc->sc_ioctl_cv);
	mutex_exit(&sc->sc_ioctl_mtx);
	return error;
}

void
wi_ioctl_exit(struct wi_softc *sc)
{
	KASSERT(sc->sc_ioctl_lwp == curlwp);
	mutex_enter(&sc->sc_ioctl_mtx);
	if (--sc->sc_ioctl_depth == 0) {
		sc->sc_ioctl_lwp = nullptr;
		cv_signal(&sc->sc_ioctl_cv);
	}
	mutex_exit(&sc->sc_ioctl_mtx);
}

// Copies a record answer out with its length in words.
int
cfg_out(struct wlan_cfg_rec *wreq, struct ifreq *ifr, int bytes)
{
	wreq->wr_len = (uint16_t)((bytes + 1) / 2 + 1);
	return copyout(wreq, (void *)(uintptr_t)ifr->ifr_ifru.ifru_data,
	    sizeof(uint16_t) * 2 + (size_t)bytes);
}

int
cfg_word(struct wlan_cfg_rec *wreq, struct ifreq *ifr, uint16_t v)
{
	wreq->wr_val[0] = v;
	return cfg_out(wreq, ifr, 2);
}

// Whether a feature-bound record reaches the card.
bool
feature_rid(struct wi_softc *sc, uint16_t rid, bool *known)
{
	*known = true;
	switch (rid) {
	case WI_RID_SYSTEM_SCALE: return (sc->sc_flags & WI_FLAGS_HAS_SYSSCALE) != 0;
	case WI_RID_MICROWAVE_OVEN: return (sc->sc_flags & WI_FLAGS_HAS_MOR) != 0;
	case WI_RID_ROAMING_MODE: return (sc->sc_flags & WI_FLAGS_HAS_ROAMING) != 0;
	case WI_RID_DBM_ADJUST: return (sc->sc_flags & WI_FLAGS_HAS_DBMADJUST) != 0;
	case WI_RID_FRAG_THRESH: return (sc->sc_flags & WI_FLAGS_HAS_FRAGTHR) != 0;
	default: *known = false; return false;
	}
}

uint16_t *
stored_word(struct wi_softc *sc, uint16_t rid)
{
	switch (rid) {
	case WI_RID_SYSTEM_SCALE: return &sc->sc_system_scale;
	case WI_RID_MICROWAVE_OVEN: return &sc->sc_microwave_oven;
	case WI_RID_ROAMING_MODE: return &sc->sc_roaming_mode;
	case WI_RID_DBM_ADJUST: return &sc->sc_dbm_offset;
	case WI_RID_FRAG_THRESH: return &sc->sc_frag_thresh;
	case WI_RID_MAX_DATALEN: return &sc->sc_max_datalen;
	case WI_RID_CNFAUTHMODE: return &sc->sc_cnfauthmode;
	case WI_RID_RTS_THRESH: return &sc->sc_rts_thresh;
	default: return nullptr;
	}
}

// The user's record buffer, copied in.
int
cfg_in(struct ifreq *ifr, struct wlan_cfg_rec **wreqp)
{
	struct wlan_cfg_rec *wreq =
	    static_cast<struct wlan_cfg_rec *>(kmem_zalloc(sizeof *wreq, KM_SLEEP));
	const int error = copyin((void *)(uintptr_t)ifr->ifr_ifru.ifru_data, wreq, sizeof *wreq);
	if (error)
		kmem_free(wreq, sizeof *wreq);
	else
		*wreqp = wreq;
	return error;
}

int
wi_get_cfg(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifreq *ifr = static_cast<struct ifreq *>(data);
	struct wlan_cfg_rec *wreq;
	int error = cfg_in(ifr, &wreq);
	if (error)
		return error;
	int len = (wreq->wr_len - 1) * 2;
	if (wreq->wr_len == 1) {
		kmem_free(wreq, sizeof *wreq);
		return ENOSPC;
	}
	if (wreq->wr_len == 0 || wreq->wr_len > 513)
		len = sizeof wreq->wr_val;
	const uint16_t rid = wreq->wr_type;
	// The WEP key records give the keys away (0xFC25 doubles as the
	// microwave-oven word): reading them needs the right to read an
	// interface's secrets.
	if (rid >= WI_RID_P2_CRYPT_KEY0 && rid <= WI_RID_P2_CRYPT_KEY3 &&
	    kauth_authorize_network(curlwp->l_cred, KAUTH_NETWORK_INTERFACE,
		KAUTH_REQ_NETWORK_INTERFACE_GETPRIV, ifp, (void *)cmd, nullptr) != 0) {
		kmem_free(wreq, sizeof *wreq);
		return EPERM;
	}
	bool known;
	const bool to_card = feature_rid(sc, rid, &known);
	switch (rid) {
	case WI_RID_IFACE_STATS:
		if (len < (int)sizeof sc->sc_stats) {
			error = ENOSPC;
			break;
		}
		memcpy(wreq->wr_val, sc->sc_stats, sizeof sc->sc_stats);
		error = cfg_out(wreq, ifr, sizeof sc->sc_stats);
		break;
	case WI_RID_READ_APS:
		if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
			error = ieee80211_cfgget(ic, cmd, data);
			break;
		}
		if (sc->sc_scan_timer) {
			error = EINPROGRESS;
			break;
		}
		if (len < 4) {
			error = ENOSPC;
			break;
		}
		{
			const int n = MIN(sc->sc_naps, (len - 4) / (int)sizeof(struct wi_apinfo));
			const int32_t cnt = n;
			memcpy(wreq->wr_val, &cnt, sizeof cnt);
			memcpy((uint8_t *)wreq->wr_val + 4, sc->sc_aps,
			    (size_t)n * sizeof(struct wi_apinfo));
			error = cfg_out(wreq, ifr, 4 + n * (int)sizeof(struct wi_apinfo));
		}
		break;
	case WI_RID_ENCRYPTION:
	case WI_RID_TX_RATE:
	case WI_RID_DEFLT_CRYPT_KEYS:
	case WI_RID_TX_CRYPT_KEY_LUCENT:
		error = ieee80211_cfgget(ic, cmd, data);
		break;
	default:
		if (known && !(sc->sc_enabled && to_card)) {
			error = cfg_word(wreq, ifr, *stored_word(sc, rid));
			break;
		}
		if (sc->sc_enabled) {
			int n = MIN(len, (int)sizeof wreq->wr_val);
			error = wi_read_rid(sc, rid, wreq->wr_val, &n);
			if (error == 0)
				error = cfg_out(wreq, ifr, n);
			break;
		}
		if (rid == WI_RID_MAX_DATALEN || rid == WI_RID_CNFAUTHMODE ||
		    rid == WI_RID_RTS_THRESH) {
			error = cfg_word(wreq, ifr, *stored_word(sc, rid));
		} else if (rid == WI_RID_NODENAME) {
			if (len < sc->sc_nodelen + 2) {
				error = ENOSPC;
				break;
			}
			wreq->wr_val[0] = (uint16_t)((sc->sc_nodelen + 1) / 2);
			memcpy(&wreq->wr_val[1], sc->sc_nodename, (size_t)sc->sc_nodelen);
			error = cfg_out(wreq, ifr, 2 + sc->sc_nodelen);
		} else {
			error = ieee80211_cfgget(ic, cmd, data);
		}
		break;
	}
	kmem_free(wreq, sizeof *wreq);
	return error;
}

int
wi_set_cfg(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifreq *ifr = static_cast<struct ifreq *>(data);
	struct wlan_cfg_rec *wreq;
	int error = cfg_in(ifr, &wreq);
	if (error)
		return error;
	// A length of 0 or 1 carries no data: nothing to write.
	if (wreq->wr_len < 2 || wreq->wr_len > 513) {
		kmem_free(wreq, sizeof *wreq);
		return EINVAL;
	}
	const int len = (wreq->wr_len - 1) * 2;
	const uint16_t rid = wreq->wr_type;
	bool known;
	const bool has = feature_rid(sc, rid, &known);
	switch (rid) {
	case WI_RID_MGMT_XMIT: {
		if (!sc->sc_enabled) {
			error = ENETDOWN;
			break;
		}
		if (ic->ic_mgtq.ifq_len > WI_MGMT_QUEUE_MAX - 1) {
			error = EAGAIN;
			break;
		}
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m != nullptr && len > MHLEN && (m_clget(m, M_DONTWAIT) == nullptr ||
		    !(m->m_flags & M_EXT))) {
			m_freem(m);
			m = nullptr;
		}
		if (m == nullptr) {
			error = ENOMEM;
			break;
		}
		memcpy(mtod(m, void *), wreq->wr_val, (size_t)len);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = nullptr;
		IF_ENQUEUE(&ic->ic_mgtq, m);
		break;
	}
	case WI_RID_SCAN_APS:
		if (!sc->sc_enabled || ic->ic_opmode == IEEE80211_M_HOSTAP)
			break;
		if (sc->sc_firmware_type == WI_INTERSIL) {
			uint16_t req[2];
			le16enc(&req[0], 0x3FFF);
			le16enc(&req[1], 0x000F);
			error = wi_write_rid(sc, WI_RID_SCAN_REQ, req, sizeof req);
		} else if (sc->sc_firmware_type == WI_SYMBOL) {
			error = write_val(sc, WI_RID_SYMBOL_SCAN, 0x0082);
		} else {
			(void)wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_SCAN_RESULTS);
		}
		if (error == 0) {
			sc->sc_scan_timer = 5;
			ifp->if_timer = 1;
		}
		break;
	case WI_RID_MAC_NODE:
		memcpy(ic->ic_myaddr, wreq->wr_val, IEEE80211_ADDR_LEN);
		if_set_sadl(ifp, ic->ic_myaddr, IEEE80211_ADDR_LEN, false);
		(void)wi_write_rid(sc, rid, wreq->wr_val, IEEE80211_ADDR_LEN);
		break;
	case WI_RID_NODENAME: {
		const int n = 2 * wreq->wr_val[0];
		if (n > len - 2 || n > (int)sizeof sc->sc_nodename) {
			error = ENOSPC;
			break;
		}
		if (sc->sc_enabled)
			error = wi_write_rid(sc, rid, wreq->wr_val, len);
		if (error == 0) {
			memset(sc->sc_nodename, 0, sizeof sc->sc_nodename);
			memcpy(sc->sc_nodename, &wreq->wr_val[1], (size_t)n);
			sc->sc_nodelen = n;
		}
		break;
	}
	case WI_RID_DBM_ADJUST:
		error = ENODEV;
		break;
	case WI_RID_TX_RATE: {
		const uint16_t v = wreq->wr_val[0];
		if (v == 3) {
			ic->ic_fixed_rate = -1;
		} else {
			const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
			int i;
			for (i = 0; i < rs->rs_nrates && i < 8; i++)
				if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) / 2 == v)
					break;
			if (i == rs->rs_nrates || i == 8) {
				error = EINVAL;
				break;
			}
			ic->ic_fixed_rate = i;
		}
		if (sc->sc_enabled) {
			sc->sc_tx_rate = 0;
			const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
			error = wi_write_txrate(sc, ic->ic_fixed_rate < 0 ? 0 :
			    rs->rs_rates[ic->ic_fixed_rate]);
		}
		break;
	}
	default:
		if (known && !has)
			break;
		if (uint16_t *w = stored_word(sc, rid)) {
			if (sc->sc_enabled)
				error = wi_write_rid(sc, rid, wreq->wr_val, 2);
			if (error == 0)
				*w = wreq->wr_val[0];
			break;
		}
		if (sc->sc_enabled)
			error = wi_write_rid(sc, rid, wreq->wr_val, len);
		if (error == 0)
			error = ieee80211_cfgset(ic, cmd, data);
		break;
	}
	kmem_free(wreq, sizeof *wreq);
	return error;
}

} // namespace

int
wi_write_wep(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct wi_wep_conf c;
	memset(&c, 0, sizeof c);
	c.privacy = (ic->ic_flags & IEEE80211_F_PRIVACY) != 0;
	c.drop_unencrypted = (sc->sc_ic_flags & IEEE80211_F_DROPUNENC) != 0;
	c.hostap = ic->ic_opmode == IEEE80211_M_HOSTAP;
	c.running = (sc->sc_ec.ec_if.if_flags & IFF_RUNNING) != 0;
	c.txkey = ic->ic_crypto.cs_def_txkey;
	if (c.txkey >= 0 && c.txkey < IEEE80211_WEP_NKID) {
		const struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[c.txkey];
		c.txkey_cipher_none = k->wk_cipher == nullptr ||
		    k->wk_cipher->ic_cipher == IEEE80211_CIPHER_NONE;
	}
	for (int i = 0; i < 4; i++) {
		const struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
		c.keylen[i] = MIN((int)k->wk_keylen, 13);
		memcpy(c.key[i], k->wk_key, (size_t)c.keylen[i]);
	}
	return wi_write_wep_conf(sc, &c);
}

int
wi_write_multi(struct wi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint8_t addrs[16][6];
	int n = 0;
	bool all = (ifp->if_flags & IFF_PROMISC) != 0;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &sc->sc_ec.ec_multiaddrs, enm_list) {
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, 6) != 0 || n == 16) {
			all = true;
			break;
		}
		memcpy(addrs[n++], enm->enm_addrlo, 6);
	}
	if (wi_write_multi_addrs(sc, addrs, n, all))
		ifp->if_flags |= IFF_ALLMULTI;
	else
		ifp->if_flags &= ~IFF_ALLMULTI;
	return 0;
}

int
wi_init(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	int error = 0;
	const bool was_enabled = sc->sc_enabled != 0;
	if (was_enabled) {
		wi_stop(ifp, 0);
	} else {
		if (sc->sc_enable != nullptr && (error = sc->sc_enable(sc->sc_dev, 1)) != 0)
			goto out;
		sc->sc_enabled = 1;
	}
	{
		const bool symbol_again = was_enabled && sc->sc_firmware_type == WI_SYMBOL;
		if (!symbol_again && (error = wi_reset(sc)) != 0)
			goto out;
		ic->ic_flags &= ~IEEE80211_F_IBSSON;
		sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
		switch (ic->ic_opmode) {
		case IEEE80211_M_STA:
			(void)write_val(sc, WI_RID_PORTTYPE, 1);
			break;
		case IEEE80211_M_AHDEMO:
			(void)write_val(sc, WI_RID_PORTTYPE, 3);
			break;
		case IEEE80211_M_HOSTAP:
			(void)write_val(sc, WI_RID_PORTTYPE, 6);
			break;
		case IEEE80211_M_IBSS:
			(void)write_val(sc, WI_RID_PORTTYPE, (uint16_t)sc->sc_ibss_port);
			ic->ic_flags |= IEEE80211_F_IBSSON;
			break;
		case IEEE80211_M_MONITOR:
			if (sc->sc_firmware_type == WI_LUCENT)
				(void)write_val(sc, WI_RID_PORTTYPE, 3);
			(void)wi_cmd(sc, WI_CMD_TEST_MONITOR, 0);
			break;
		default:
			break;
		}
		(void)write_val(sc, WI_RID_CREATE_IBSS, sc->sc_firmware_type == WI_LUCENT &&
		    (ic->ic_flags & IEEE80211_F_IBSSON) && ic->ic_des_esslen > 0 ? 1 : 0);
		(void)write_val(sc, WI_RID_MAX_SLEEP, ic->ic_lintval);
		(void)wi_write_ssid(sc, WI_RID_DESIRED_SSID, ic->ic_des_essid, (int)ic->ic_des_esslen);
		(void)write_val(sc, WI_RID_OWN_CHNL,
		    (uint16_t)ieee80211_chan2ieee(ic, ic->ic_ibss_chan));
		(void)wi_write_ssid(sc, WI_RID_OWN_SSID, ic->ic_des_essid, (int)ic->ic_des_esslen);
		memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
		(void)wi_write_rid(sc, WI_RID_MAC_NODE, ic->ic_myaddr, IEEE80211_ADDR_LEN);
		if (ic->ic_caps & IEEE80211_C_PMGT)
			(void)write_val(sc, WI_RID_PM_ENABLED, (ic->ic_flags & IEEE80211_F_PMGTON) ? 1 : 0);
		(void)write_val(sc, WI_RID_MAX_DATALEN, sc->sc_max_datalen);
		(void)write_val(sc, WI_RID_RTS_THRESH, sc->sc_rts_thresh);
		if (sc->sc_flags & WI_FLAGS_HAS_FRAGTHR)
			(void)write_val(sc, WI_RID_FRAG_THRESH, sc->sc_frag_thresh);
		if (sc->sc_flags & WI_FLAGS_HAS_SYSSCALE)
			(void)write_val(sc, WI_RID_SYSTEM_SCALE, sc->sc_system_scale);
		if (sc->sc_flags & WI_FLAGS_HAS_ROAMING)
			(void)write_val(sc, WI_RID_ROAMING_MODE, sc->sc_roaming_mode);
		if (sc->sc_flags & WI_FLAGS_HAS_MOR)
			(void)write_val(sc, WI_RID_MICROWAVE_OVEN, sc->sc_microwave_oven);
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
		sc->sc_tx_rate = 0;
		(void)wi_write_txrate(sc, ic->ic_fixed_rate < 0 ? 0 : rs->rs_rates[ic->ic_fixed_rate]);
		(void)wi_write_ssid(sc, WI_RID_NODENAME, (const uint8_t *)sc->sc_nodename, sc->sc_nodelen);
		if (sc->sc_firmware_type == WI_INTERSIL) {
			if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
				(void)write_val(sc, WI_RID_OWN_BEACON_INT, ic->ic_lintval);
				(void)write_val(sc, WI_RID_DTIM_PERIOD, 1);
			}
			(void)write_val(sc, WI_RID_BASIC_RATE, rate_bits(rs, true));
			(void)write_val(sc, WI_RID_SUPPORT_RATE, rate_bits(rs, false));
			(void)write_val(sc, WI_RID_ALT_RETRY_CNT, (uint16_t)sc->sc_alt_retry);
		}
		(void)write_val(sc, WI_RID_PROMISC, (ifp->if_flags & IFF_PROMISC) &&
		    ic->ic_opmode != IEEE80211_M_HOSTAP ? 1 : 0);
		if (ic->ic_caps & IEEE80211_C_WEP) {
			sc->sc_cnfauthmode = ic->ic_bss->ni_authmode;
			(void)wi_write_wep(sc);
		}
		(void)wi_write_multi(sc);
		if ((error = wi_txring_alloc(sc, !symbol_again)) != 0)
			goto out;
		wi_rssdescs_reset(sc);
		if ((error = wi_cmd(sc, WI_CMD_ENABLE, 0)) != 0)
			goto out;
		ifp->if_flags |= IFF_RUNNING;
		ifp->if_flags &= ~IFF_OACTIVE;
		ic->ic_state = IEEE80211_S_INIT;
		if (ic->ic_opmode == IEEE80211_M_AHDEMO || ic->ic_opmode == IEEE80211_M_IBSS ||
		    ic->ic_opmode == IEEE80211_M_MONITOR || ic->ic_opmode == IEEE80211_M_HOSTAP)
			ieee80211_create_ibss(ic, ic->ic_ibss_chan);
		wi_csr_write(sc, WI_INT_EN, WI_INTRS);
		if (!was_enabled && ic->ic_opmode == IEEE80211_M_HOSTAP) {
			if (sc->sc_firmware_type != WI_INTERSIL)
				return 0;
			(void)wi_cmd(sc, WI_CMD_DISABLE, 0);
			(void)wi_cmd(sc, WI_CMD_ENABLE, 0);
		}
		if (ic->ic_opmode == IEEE80211_M_STA && sc->sc_firmware_type != WI_LUCENT &&
		    ((ic->ic_flags & IEEE80211_F_DESBSSID) || ic->ic_des_chan != IEEE80211_CHAN_ANYC)) {
			uint8_t join[8];
			memset(join, 0, sizeof join);
			if (ic->ic_flags & IEEE80211_F_DESBSSID)
				memcpy(join, ic->ic_des_bssid, 6);
			if (ic->ic_des_chan != IEEE80211_CHAN_ANYC)
				le16enc(join + 6, (uint16_t)ieee80211_chan2ieee(ic, ic->ic_des_chan));
			(void)wi_write_rid(sc, WI_RID_JOIN_REQ, join, sizeof join);
		}
		return 0;
	}
out:
	printf("%s: interface not running\n", xname(sc));
	wi_stop(ifp, 0);
	return error;
}

void
wi_stop(struct ifnet *ifp, int disable)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled)
		return;
	const int s = splnet();
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	// A card that is gone completes nothing: its commands are dropped.
	while (sc->sc_txcmds > 0 && !sc->sc_invalid) {
		(void)wi_txcmd_wait(sc);
		wi_cmd_intr(sc);
	}
	if (sc->sc_invalid)
		sc->sc_txcmds = 0;
	if (!sc->sc_invalid) {
		wi_csr_write(sc, WI_INT_EN, 0);
		(void)wi_cmd(sc, WI_CMD_DISABLE, 0);
	}
	wi_rssdescs_reset(sc);
	sc->sc_tx_timer = 0;
	sc->sc_scan_timer = 0;
	sc->sc_false_syns = 0;
	sc->sc_naps = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	if (disable) {
		if (sc->sc_enable != nullptr)
			(void)sc->sc_enable(sc->sc_dev, 0);
		sc->sc_enabled = 0;
	}
	splx(s);
}

int
wi_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct wi_softc *sc = ifp_sc(ic->ic_ifp);
	struct ieee80211_node *ni = ic->ic_bss;
	switch (nstate) {
	case IEEE80211_S_INIT:
		if (ic->ic_opmode != IEEE80211_M_MONITOR)
			callout_stop(&sc->sc_rssadapt_ch);
		ic->ic_flags &= ~IEEE80211_F_SIBSS;
		sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
		break;
	case IEEE80211_S_SCAN:
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		// The firmware does these steps itself.
		ic->ic_state = nstate;
		mend_flags(sc);
		return 0;
	case IEEE80211_S_RUN: {
		sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
		uint8_t bssid[IEEE80211_ADDR_LEN];
		if (wi_read_xrid(sc, WI_RID_CURRENT_BSSID, bssid, sizeof bssid) == 0) {
			memcpy(ni->ni_bssid, bssid, IEEE80211_ADDR_LEN);
			memcpy(ni->ni_macaddr, bssid, IEEE80211_ADDR_LEN);
		}
		uint16_t val = 0;
		(void)wi_read_xrid(sc, WI_RID_CURRENT_CHAN, &val, sizeof val);
		const int chan = le16dec(&val);
		// The card names the channel of the network it found; one the
		// stack does not use is the card's mistake, not a reason to stop
		// the system: look again.
		if (chan < 1 || chan > IEEE80211_CHAN_MAX || !isset_chan(ic->ic_chan_active, (u_int)chan)) {
			printf("%s: invalid channel %d\n", xname(sc), chan);
			ic->ic_state = IEEE80211_S_SCAN;
			mend_flags(sc);
			return 0;
		}
		ni->ni_chan = &ic->ic_channels[chan];
		ic->ic_curchan = ni->ni_chan;
		const enum ieee80211_phymode mode = ieee80211_chan2mode(ic, ni->ni_chan);
		if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
			ni->ni_esslen = (uint8_t)ic->ic_des_esslen;
			memcpy(ni->ni_essid, ic->ic_des_essid, ni->ni_esslen);
			ni->ni_rates = ic->ic_sup_rates[mode];
			ni->ni_intval = ic->ic_lintval;
			ni->ni_capinfo = IEEE80211_CAPINFO_ESS;
			if (ic->ic_flags & IEEE80211_F_PRIVACY)
				ni->ni_capinfo |= IEEE80211_CAPINFO_PRIVACY;
		} else {
			struct wi_ssid ssid;
			memset(&ssid, 0, sizeof ssid);
			int len = sizeof ssid;
			if (wi_read_rid(sc, WI_RID_CURRENT_SSID, &ssid, &len) == 0) {
				ni->ni_esslen = (uint8_t)MIN((int)le16dec(&ssid.wi_len), 32);
				memcpy(ni->ni_essid, ssid.wi_ssid, ni->ni_esslen);
			}
			ni->ni_rates = ic->ic_sup_rates[mode];
		}
		if (ni->ni_txrate >= ni->ni_rates.rs_nrates)
			ni->ni_txrate = 0;
		if (ic->ic_opmode != IEEE80211_M_MONITOR)
			callout_reset(&sc->sc_rssadapt_ch, hz / 10, wi_rssadapt_updatestats, sc);
		if (ic->ic_opmode == IEEE80211_M_STA)
			ieee80211_notify_node_join(ic, ni, arg == IEEE80211_FC0_SUBTYPE_ASSOC_RESP);
		break;
	}
	default:
		break;
	}
	mend_flags(sc);
	const int error = (*sc->sc_newstate)(ic, nstate, arg);
	mend_flags(sc);
	return error;
}

void
wi_rssdescs_reset(struct wi_softc *sc)
{
	sc->sc_rssd_free = nullptr;
	for (int i = WI_NRSSDESC - 1; i >= 0; i--) {
		struct wi_rssdesc *rd = &sc->sc_rssd[i];
		if (rd->rd_desc.id_node != nullptr) {
			if (sc->sc_ec.ec_if.if_flags & IFF_DEBUG)
				printf("%s: cleaning outstanding rssadapt descriptor for %s\n",
				    xname(sc), ether_sprintf(rd->rd_desc.id_node->ni_macaddr));
			ieee80211_free_node(rd->rd_desc.id_node);
		}
		memset(&rd->rd_desc, 0, sizeof rd->rd_desc);
		rd->rd_next = sc->sc_rssd_free;
		sc->sc_rssd_free = rd;
	}
	memset(sc->sc_txpending, 0, sizeof sc->sc_txpending);
}

void
wi_start(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled || sc->sc_invalid || (sc->sc_flags & WI_FLAGS_OUTRANGE))
		return;
	struct wi_frame frmhdr;
	for (;;) {
		if (sc->sc_txalloced == 0 || sc->sc_rssd_free == nullptr) {
			ifp->if_flags |= IFF_OACTIVE;
			return;
		}
		memset(&frmhdr, 0, sizeof frmhdr);
		struct mbuf *m0;
		struct ieee80211_node *ni = nullptr;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m0 = IF_DEQUEUE(&ic->ic_mgtq);
			ni = (struct ieee80211_node *)(void *)m0->m_pkthdr.rcvif;
			m0->m_pkthdr.rcvif = nullptr;
			m_copydata(m0, 4, 12, frmhdr.wi_ehdr);
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr)
				return;
			m0 = IF_DEQUEUE(&ifp->if_snd);
			ifp->if_opackets++;
			if (m0->m_len < (int)sizeof(struct ether_header) &&
			    (m0 = m_pullup(m0, sizeof(struct ether_header))) == nullptr) {
				ifp->if_oerrors++;
				continue;
			}
			m_copydata(m0, 0, ETHER_HDR_LEN, frmhdr.wi_ehdr);
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
			ni = ieee80211_find_txnode(ic, mtod(m0, struct ether_header *)->ether_dhost);
			if (ni == nullptr) {
				m_freem(m0);
				ifp->if_oerrors++;
				continue;
			}
			// The stack holds it until the node wakes or polls; the queue
			// lives on the node, so the reference taken here goes back.
			if ((ni->ni_flags & IEEE80211_NODE_PWR_MGT) != 0 &&
			    (m0->m_flags & M_PWR_SAV_BYPASS) == 0) {
				ieee80211_pwrsave(ic, ni, m0);
				ieee80211_free_node(ni);
				continue;
			}
			if ((m0 = ieee80211_encap(ic, m0, ni)) == nullptr) {
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				continue;
			}
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m0);
		frmhdr.wi_tx_ctl = WI_TXCNTL_TX;
		struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
		if (ic->ic_opmode == IEEE80211_M_HOSTAP) {
			frmhdr.wi_tx_ctl |= WI_TXCNTL_AP;
			if ((wh->i_fc[1] & IEEE80211_FC1_WEP) != 0) {
				if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
					m_freem(m0);
					ifp->if_oerrors++;
					if (ni != nullptr)
						ieee80211_free_node(ni);
					continue;
				}
				frmhdr.wi_tx_ctl |= WI_TXCNTL_NOCRYPT;
				wh = mtod(m0, struct ieee80211_frame *);
			}
		}
		int rateidx = 0, rate = 2;
		struct ieee80211_node *rni = ni != nullptr ? ni : ic->ic_bss;
		{
			const int s = splnet();
			struct wi_node *wn = reinterpret_cast<struct wi_node *>(rni);
			rni->ni_txrate = ieee80211_rssadapt_choose(&wn->wn_rssadapt, &rni->ni_rates, wh,
			    (u_int)m0->m_pkthdr.len, ic->ic_fixed_rate,
			    (ifp->if_flags & IFF_DEBUG) ? ifp->if_xname : nullptr,
			    ic->ic_opmode != IEEE80211_M_HOSTAP &&
			    (sc->sc_flags & WI_FLAGS_RSSADAPTSTA) == 0);
			rateidx = rni->ni_txrate;
			if (ic->ic_opmode != IEEE80211_M_HOSTAP) {
				for (int i = 0; i < rateidx && i < WI_NTXRATE; i++)
					if (sc->sc_txpending[i] != 0) {
						rateidx = i;
						break;
					}
			}
			splx(s);
			if (rateidx >= 0 && rateidx < rni->ni_rates.rs_nrates)
				rate = rni->ni_rates.rs_rates[rateidx] & IEEE80211_RATE_VAL;
		}
		if (sc->sc_drvbpf != nullptr) {
			struct wi_tx_radiotap_header *tap = &sc->sc_txtap;
			tap->wt_rate = (uint8_t)rate;
			if (ic->ic_bss->ni_chan != nullptr && ic->ic_bss->ni_chan != IEEE80211_CHAN_ANYC) {
				tap->wt_chan_freq = ic->ic_bss->ni_chan->ic_freq;
				tap->wt_chan_flags = ic->ic_bss->ni_chan->ic_flags;
			}
			bpf_mtap2(sc->sc_drvbpf, tap, sizeof *tap, m0);
		}
		struct wi_rssdesc *rd = sc->sc_rssd_free;
		rd->rd_desc.id_len = (u_int)m0->m_pkthdr.len;
		rd->rd_desc.id_rateidx = rateidx;
		rd->rd_desc.id_rssi = rni->ni_rssi;
		frmhdr.wi_tx_idx = (uint8_t)(rd - sc->sc_rssd);
		if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			frmhdr.wi_tx_rate = (uint8_t)((rate & 0x7F) * 5);
		else if (sc->sc_flags & WI_FLAGS_RSSADAPTSTA)
			(void)wi_write_txrate(sc, rate);
		memcpy(frmhdr.wi_whdr, wh, sizeof(struct ieee80211_frame));
		m_adj(m0, (int)sizeof(struct ieee80211_frame));
		const int len = m0->m_pkthdr.len;
		frmhdr.wi_dat_len = htole16((uint16_t)len);
		const uint16_t fid = sc->sc_txd[sc->sc_txqueue];
		bool odd = false;
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next)
			if ((((uintptr_t)mtod(m, uint8_t *)) & 1) || (m->m_len & 1))
				odd = true;
		int error = wi_write_bap(sc, fid, 0, &frmhdr, sizeof frmhdr);
		if (error == 0) {
			if (odd || len > (int)sizeof sc->sc_txbuf) {
				const int n = MIN(len, (int)sizeof sc->sc_txbuf);
				m_copydata(m0, 0, n, sc->sc_txbuf);
				error = wi_write_bap(sc, fid, sizeof frmhdr, sc->sc_txbuf, n);
			} else {
				int off = sizeof frmhdr;
				for (struct mbuf *m = m0; m != nullptr && error == 0; m = m->m_next) {
					error = wi_write_bap(sc, fid, off, mtod(m, void *), m->m_len);
					off += m->m_len;
				}
			}
		}
		m_freem(m0);
		if (error) {
			printf("%s write fid %x failed\n", "wi_start", fid);
			ifp->if_oerrors++;
			if (ni != nullptr)
				ieee80211_free_node(ni);
			continue;
		}
		if (rateidx >= 0 && rateidx < WI_NTXRATE)
			sc->sc_txpending[rateidx]++;
		wi_tx_queued(sc);
		ifp->if_timer = 1;
		sc->sc_rssd_free = rd->rd_next;
		rd->rd_next = nullptr;
		rd->rd_desc.id_node = ni;
	}
}

void
wi_rx_intr(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint16_t fid = wi_csr_read(sc, WI_RX_FID);
	struct wi_frame frmhdr;
	if (wi_read_bap(sc, fid, 0, &frmhdr, sizeof frmhdr) != 0) {
		printf("%s read fid %x failed\n", "wi_rx_intr", fid);
		ifp->if_ierrors++;
		return;
	}
	const bool monitor = ic->ic_opmode == IEEE80211_M_MONITOR;
	const uint16_t status = le16toh(frmhdr.wi_status);
	if (!monitor && (status & 0x0003)) {
		ifp->if_ierrors++;
		return;
	}
	int len = le16toh(frmhdr.wi_dat_len);
	if (len > WI_MAX_DATALEN) {
		if (!monitor) {
			ifp->if_ierrors++;
			return;
		}
		len = 0;
	}
	const int off = (int)sizeof(struct ieee80211_frame);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return;
	}
	if (off + len > MHLEN) {
		KASSERT(!(m->m_flags & M_EXT));
		if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
			m_freem(m);
			ifp->if_ierrors++;
			return;
		}
	}
	memcpy(mtod(m, uint8_t *), frmhdr.wi_whdr, (size_t)off);
	if (wi_read_bap(sc, fid, sizeof frmhdr, mtod(m, uint8_t *) + off, len) != 0) {
		m_freem(m);
		printf("%s read fid %x failed\n", "wi_rx_intr", fid);
		ifp->if_ierrors++;
		return;
	}
	m->m_pkthdr.len = m->m_len = off + len;
	m->m_pkthdr.rcvif = ifp;
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	// The firmware has opened the frame already.
	wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
	if (sc->sc_drvbpf != nullptr) {
		struct wi_rx_radiotap_header *tap = &sc->sc_rxtap;
		tap->wr_rate = (uint8_t)(frmhdr.wi_rx_rate / 5);
		tap->wr_antsignal = frmhdr.wi_rx_signal;
		tap->wr_antnoise = frmhdr.wi_rx_silence;
		const struct ieee80211_channel *c = ic->ic_bss->ni_chan;
		if (c != nullptr && c != IEEE80211_CHAN_ANYC) {
			tap->wr_chan_freq = c->ic_freq;
			tap->wr_chan_flags = c->ic_flags;
		}
		tap->wr_flags = (status & 0x1000) ? 0x01 : 0;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof *tap, m);
	}
	if (ic->ic_opmode == IEEE80211_M_IBSS &&
	    (wh->i_fc[1] & IEEE80211_FC1_DIR_MASK) == IEEE80211_FC1_DIR_NODS &&
	    memcmp(wh->i_addr3, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) != 0) {
		// A promiscuous card hears every network: follow at most ten
		// changes a second then.
		if ((ifp->if_flags & IFF_PROMISC) == 0 ||
		    ppsratecheck(&sc->sc_last_syn, &sc->sc_syn_count, 10)) {
			if (sc->sc_false_syns > 0)
				sc->sc_false_syns--;
			memcpy(ic->ic_bss->ni_bssid, wh->i_addr3, IEEE80211_ADDR_LEN);
			(void)ieee80211_sta_join(ic, ieee80211_ref_node(ic->ic_bss));
		}
	}
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
	(void)ieee80211_input(ic, m, ni, frmhdr.wi_rx_signal,
	    (uint32_t)(le16toh(frmhdr.wi_rx_tstamp0) | (uint32_t)le16toh(frmhdr.wi_rx_tstamp1) << 16));
	if (ni == nullptr)
		printf("%s: null node", "wi_rssadapt_input");
	else
		ieee80211_rssadapt_input(ic, ni, &reinterpret_cast<struct wi_node *>(ni)->wn_rssadapt,
		    frmhdr.wi_rx_signal);
	if (ni != nullptr)
		ieee80211_free_node(ni);
}

void
wi_tx_intr(struct wi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint16_t fid = wi_csr_read(sc, WI_TX_CMP_FID);
	struct wi_frame frmhdr;
	memset(&frmhdr, 0, sizeof frmhdr);
	// Bytes 8-9 only: the rate and the descriptor index.
	uint8_t b[2];
	if (wi_read_bap(sc, fid, 8, b, 2) != 0) {
		printf("%s read fid %x failed\n", "wi_tx_intr", fid);
		wi_rssdescs_reset(sc);
		ifp->if_flags &= ~IFF_OACTIVE;
		return;
	}
	if (b[1] >= WI_NRSSDESC) {
		printf("%s bad idx %02x\n", "wi_tx_intr", b[1]);
		wi_rssdescs_reset(sc);
		ifp->if_flags &= ~IFF_OACTIVE;
		return;
	}
	struct wi_rssdesc *rd = &sc->sc_rssd[b[1]];
	struct ieee80211_node *ni = rd->rd_desc.id_node;
	if (ni != nullptr) {
		ieee80211_rssadapt_raise_rate(&sc->sc_ic,
		    &reinterpret_cast<struct wi_node *>(ni)->wn_rssadapt, &rd->rd_desc);
		rssdesc_release(sc, rd);
	} else {
		printf("%s null node, rssdesc %02x\n", "wi_tx_intr", b[1]);
	}
	ifp->if_flags &= ~IFF_OACTIVE;
}

void
wi_tx_ex_intr(struct wi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint16_t fid = wi_csr_read(sc, WI_TX_CMP_FID);
	struct wi_frame frmhdr;
	struct wi_rssdesc *rd = tx_desc(sc, "wi_tx_ex_intr", fid, &frmhdr, sizeof frmhdr);
	if (rd != nullptr) {
		ifp->if_oerrors++;
		struct ieee80211_node *ni = rd->rd_desc.id_node;
		if ((le16toh(frmhdr.wi_status) & 0x0001) && ni != nullptr) {
			const int s = splnet();
			ieee80211_rssadapt_lower_rate(&sc->sc_ic, ni,
			    &reinterpret_cast<struct wi_node *>(ni)->wn_rssadapt, &rd->rd_desc);
			splx(s);
		}
		rssdesc_release(sc, rd);
	}
	ifp->if_flags &= ~IFF_OACTIVE;
}

void
wi_info_intr(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint16_t fid = wi_csr_read(sc, WI_INFO_FID);
	uint16_t ltbuf[2] = {};
	if (wi_read_bap(sc, fid, 0, ltbuf, sizeof ltbuf) != 0)
		return;
	const uint16_t type = le16toh(ltbuf[1]);
	switch (type) {
	case WI_INFO_COUNTERS:
		wi_stats_intr(sc, fid, le16toh(ltbuf[0]));
		ifp->if_collisions = sc->sc_stats[6] + sc->sc_stats[7] + sc->sc_stats[8];
		break;
	case WI_INFO_SCAN_RESULTS:
	case WI_INFO_HOST_SCAN_RESULTS:
		wi_scan_result(sc, fid, le16toh(ltbuf[0]));
		break;
	case WI_INFO_LINK_STAT: {
		uint16_t st = 0;
		if (wi_read_bap(sc, fid, 4, &st, sizeof st) != 0)
			break;
		switch (le16toh(st)) {
		case WI_INFO_CONNECTED:
			sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
			if (ic->ic_state == IEEE80211_S_RUN && ic->ic_opmode != IEEE80211_M_IBSS)
				break;
			(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
			break;
		case WI_INFO_AP_CHANGE:
			(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
			break;
		case WI_INFO_AP_OUTRANGE:
			if (sc->sc_firmware_type == WI_SYMBOL && sc->sc_scan_timer > 0) {
				if (wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_HOST_SCAN_RESULTS) != 0)
					sc->sc_scan_timer = 0;
				break;
			}
			if (ic->ic_opmode == IEEE80211_M_STA)
				sc->sc_flags |= WI_FLAGS_OUTRANGE;
			break;
		case WI_INFO_AP_INRANGE:
			sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
			break;
		case WI_INFO_DISCONNECTED:
		case WI_INFO_ASSOC_FAILED:
			if (ic->ic_opmode == IEEE80211_M_STA)
				(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
			break;
		default:
			break;
		}
		break;
	}
	default:
		break;
	}
}

int
wi_media_change(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	int error = ieee80211_media_change(ifp);
	if (error == ENETRESET) {
		error = sc->sc_enabled ? wi_init(ifp) : 0;
	}
	ifp->if_baudrate = ifmedia_baudrate(sc->sc_ic.ic_media.ifm_cur->ifm_media);
	return error;
}

void
wi_media_status(struct ifnet *ifp, struct ifmediareq *imr)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled) {
		imr->ifm_active = IFM_IEEE80211 | IFM_NONE;
		imr->ifm_status = 0;
		return;
	}
	imr->ifm_status = IFM_AVALID;
	imr->ifm_active = IFM_IEEE80211;
	if (ic->ic_state == IEEE80211_S_RUN && (sc->sc_flags & WI_FLAGS_OUTRANGE) == 0)
		imr->ifm_status |= IFM_ACTIVE;
	uint16_t val = 0;
	int rate = 0;
	if (wi_read_xrid(sc, WI_RID_CUR_TX_RATE, &val, sizeof val) == 0) {
		const uint16_t code = le16toh(val);
		if (sc->sc_firmware_type == WI_LUCENT)
			rate = code == 5 ? 11 : code * 2;
		else
			rate = code == 4 ? 11 : code == 8 ? 22 : code * 2;
	}
	imr->ifm_active |= ieee80211_rate2media(ic, rate, IEEE80211_MODE_11B);
	switch (ic->ic_opmode) {
	case IEEE80211_M_IBSS:
		imr->ifm_active |= IFM_IEEE80211_ADHOC;
		break;
	case IEEE80211_M_AHDEMO:
		imr->ifm_active |= IFM_IEEE80211_ADHOC | IFM_FLAG0;
		break;
	case IEEE80211_M_HOSTAP:
		imr->ifm_active |= IFM_IEEE80211_HOSTAP;
		break;
	case IEEE80211_M_MONITOR:
		imr->ifm_active |= IFM_IEEE80211_MONITOR;
		break;
	default:
		break;
	}
}

void
wi_watchdog(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	ifp->if_timer = 0;
	if (!sc->sc_enabled)
		return;
	if (sc->sc_tx_timer) {
		if (--sc->sc_tx_timer == 0) {
			printf("%s: device timeout\n", ifp->if_xname);
			ifp->if_oerrors++;
			(void)wi_init(ifp);
			return;
		}
		ifp->if_timer = 1;
	}
	if (sc->sc_scan_timer) {
		if (--sc->sc_scan_timer <= 2 && sc->sc_firmware_type == WI_INTERSIL)
			(void)wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_SCAN_RESULTS);
		if (sc->sc_scan_timer)
			ifp->if_timer = 1;
	}
	ieee80211_watchdog(&sc->sc_ic);
}

int
wi_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!device_is_active(sc->sc_dev))
		return ENXIO;
	const int s = splnet();
	int error = wi_ioctl_enter(sc);
	if (error) {
		splx(s);
		return error;
	}
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if (ifp->if_flags & IFF_UP) {
			if (sc->sc_enabled)
				(void)write_val(sc, WI_RID_PROMISC, (ifp->if_flags & IFF_PROMISC) &&
				    ic->ic_opmode != IEEE80211_M_HOSTAP ? 1 : 0);
			else
				error = wi_init(ifp);
		} else if (sc->sc_enabled) {
			wi_stop(ifp, 1);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		if ((error = ether_ioctl(ifp, cmd, data)) == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				(void)wi_write_multi(sc);
			error = 0;
		}
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, static_cast<struct ifreq *>(data), &ic->ic_media, cmd);
		break;
	case WLAN_GET_GENERIC:
		error = wi_get_cfg(ifp, cmd, data);
		break;
	case WLAN_SET_GENERIC:
		error = kauth_authorize_network(curlwp->l_cred, KAUTH_NETWORK_INTERFACE,
		    KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr);
		if (error)
			break;
		error = wi_set_cfg(ifp, cmd, data);
		if (error == ENETRESET) {
			error = (ifp->if_flags & IFF_RUNNING) ? wi_init(ifp) : 0;
		}
		break;
	case WLAN_SET_BSSID:
		if (sc->sc_firmware_type == WI_LUCENT) {
			error = ENODEV;
			break;
		}
		[[fallthrough]];
	default:
		ic->ic_flags = (ic->ic_flags & ~IEEE80211_F_DROPUNENC) | sc->sc_ic_flags;
		error = ieee80211_ioctl(ic, cmd, data);
		sc->sc_ic_flags = ic->ic_flags & IEEE80211_F_DROPUNENC;
		if (error == ENETRESET) {
			error = sc->sc_enabled ? wi_init(ifp) : 0;
		}
		break;
	}
	mend_flags(sc);
	wi_ioctl_exit(sc);
	splx(s);
	return error;
}

void
wi_attach_if(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	memcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = wi_start;
	ifp->if_ioctl = wi_ioctl;
	ifp->if_watchdog = wi_watchdog;
	ifp->if_init = wi_init;
	ifp->if_stop = wi_stop;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_NOTRAILERS;
	ifp->if_mtu = ETHERMTU;
	ic->ic_ifp = ifp;
	ic->ic_phytype = WI_PHY_DS;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_max_aid = 256;
	ic->ic_caps = sc->sc_caps;
	memcpy(ic->ic_myaddr, sc->sc_macaddr, IEEE80211_ADDR_LEN);
	for (int ch = 1; ch <= WI_MAXCHAN; ch++) {
		if ((sc->sc_channels & (1u << (ch - 1))) == 0)
			continue;
		ic->ic_channels[ch].ic_freq = (uint16_t)ieee80211_ieee2mhz((u_int)ch, IEEE80211_CHAN_B);
		ic->ic_channels[ch].ic_flags = IEEE80211_CHAN_B;
	}
	ic->ic_ibss_chan = &ic->ic_channels[sc->sc_ibss_chan];
	struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
	rs->rs_nrates = (uint8_t)sc->sc_nrates;
	memcpy(rs->rs_rates, sc->sc_rates, (size_t)sc->sc_nrates);
	callout_init(&sc->sc_rssadapt_ch, 0);
	mutex_init(&sc->sc_ioctl_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->sc_ioctl_cv, device_xname(sc->sc_dev));
	if_attach(ifp);
	ieee80211_ifattach(ic);
	sc->sc_newstate = ic->ic_newstate;
	sc->sc_set_tim = ic->ic_set_tim;
	ic->ic_newstate = wi_newstate;
	ic->ic_set_tim = wi_set_tim;
	ic->ic_node_alloc = wi_node_alloc;
	ic->ic_node_free = wi_node_free;
	ic->ic_crypto.cs_key_delete = wi_key_delete;
	ic->ic_crypto.cs_key_set = wi_key_set;
	ic->ic_crypto.cs_key_update_begin = wi_key_update_begin;
	ic->ic_crypto.cs_key_update_end = wi_key_update_end;
	ieee80211_media_init(ic, wi_media_change, wi_media_status);
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	memset(&sc->sc_rxtap, 0, sizeof sc->sc_rxtap);
	sc->sc_rxtap.it_len = htole16(sizeof sc->sc_rxtap);
	sc->sc_rxtap.it_present = htole32(WI_RX_RADIOTAP_PRESENT);
	memset(&sc->sc_txtap, 0, sizeof sc->sc_txtap);
	sc->sc_txtap.it_len = htole16(sizeof sc->sc_txtap);
	sc->sc_txtap.it_present = htole32(WI_TX_RADIOTAP_PRESENT);
	sc->sc_attached = 1;
	splx(s);
	ieee80211_announce(ic);
}

void
wi_detach_if(struct wi_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	wi_stop(ifp, 1);
	callout_stop(&sc->sc_rssadapt_ch);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	splx(s);
	mutex_enter(&sc->sc_ioctl_mtx);
	sc->sc_ioctl_gone = 1;
	cv_broadcast(&sc->sc_ioctl_cv);
	while (sc->sc_ioctl_nwait != 0)
		cv_wait(&sc->sc_ioctl_cv, &sc->sc_ioctl_mtx);
	mutex_exit(&sc->sc_ioctl_mtx);
	mutex_destroy(&sc->sc_ioctl_mtx);
	cv_destroy(&sc->sc_ioctl_cv);
}

SYSCTL_SETUP(sysctl_wi, "the hw.wi node")
{
	const struct sysctlnode *rnode;
	int rc;
	if ((rc = sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw",
	         nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL)) != 0 ||
	    (rc = sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "wi",
	         "Lucent/Prism/Symbol 802.11 controls", nullptr, 0, nullptr, 0, CTL_CREATE,
	         CTL_EOL)) != 0)
		printf("%s: sysctl_createv failed (rc = %d)\n", "sysctl_wi", rc);
}
