// The an card's interface: bring-up by writing its records, the
// four-buffer transmit ring, the receive path with its gap, the
// interrupt loop, the state changes the link-status register drives,
// WEP keys kept volatile or persistent, LEAP credentials, media and the
// control requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/md4.h"
#include "sys/endian.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_ioctl.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/anreg.h"
#include "dev/ic/anvar.h"

namespace {

constexpr int AN_NWKEY_PERSIST = 0x100;
enum : uint16_t {
	AN_AUTH_OPEN = 0x0001, AN_AUTH_WEP = 0x0101, AN_AUTH_LEAP = 0x1101,
	AN_AUTH_MONITOR_WEP = 0x0300,
};
enum : int32_t { AN_NWKEY_OPEN = 0, AN_NWKEY_WEP = 1, AN_NWKEY_LEAP = 2, AN_NWKEY_EAP = 3 };
constexpr uint16_t AN_RXMODE_PROMISC = 0xFFFF, AN_RXMODE_NORMAL = 0;

struct an_softc *
ifp_sc(struct ifnet *ifp)
{
	return static_cast<struct an_softc *>(ifp->if_softc);
}

const char *
xname(struct an_softc *sc)
{
	return device_xname(sc->sc_dev);
}

bool
present(struct an_softc *sc)
{
	return device_is_active(sc->sc_dev);
}

void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

// The fixed 802.11b rate in 500 kb/s units, 0 when automatic.
uint8_t
fixed_rate(struct ieee80211com *ic)
{
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
	if (ic->ic_fixed_rate < 0 || ic->ic_fixed_rate >= rs->rs_nrates)
		return 0;
	return rs->rs_rates[ic->ic_fixed_rate] & IEEE80211_RATE_VAL;
}

int
alloc_nicmem(struct an_softc *sc, int len, uint16_t *idp)
{
	if (an_cmd(sc, AN_CMD_ALLOC_MEM, len) != 0) {
		printf("failed to allocate %d bytes on NIC\n", len);
		return ENOMEM;
	}
	int i;
	for (i = 0; i < AN_BUSY_POLLS; i++) {
		if (an_csr_read(sc, AN_EVENT_STAT) & AN_EV_ALLOC)
			break;
		delay(AN_POLL_PAUSE);
	}
	if (i == AN_BUSY_POLLS)
		return ETIMEDOUT;
	*idp = an_csr_read(sc, AN_ALLOC_FID);
	an_csr_write(sc, AN_EVENT_ACK, AN_EV_ALLOC);
	return 0;
}

// Runs fn with the card able to take a record: its MAC disabled while it
// is up, else powered just for the write.
int
with_card(struct an_softc *sc, int (*fn)(struct an_softc *, void *), void *arg)
{
	if (sc->sc_enabled) {
		(void)an_cmd(sc, AN_CMD_DISABLE, 0);
		const int error = fn(sc, arg);
		(void)an_cmd(sc, AN_CMD_ENABLE, 0);
		return error;
	}
	int error = (*sc->sc_enable)(sc);
	if (error)
		return error;
	an_wait(sc);
	error = fn(sc, arg);
	(*sc->sc_disable)(sc);
	return error;
}

struct perskeys {
	const struct an_wepkey *keys;
	int txkey;
};

int
write_perskeys(struct an_softc *sc, void *arg)
{
	const struct perskeys *p = static_cast<const struct perskeys *>(arg);
	return an_write_wepkey(sc, AN_RID_WEP_PERSISTENT, p->keys, p->txkey);
}

} // namespace

int
an_init(struct ifnet *ifp)
{
	struct an_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	int error;
	if (sc->sc_enabled) {
		an_stop(ifp, 0);
		if ((error = an_reset(sc)) != 0) {
			printf("%s: failed to reset\n", ifp->if_xname);
			an_stop(ifp, 1);
			return error;
		}
	} else {
		if ((error = (*sc->sc_enable)(sc)) != 0)
			return error;
		an_wait(sc);
		sc->sc_enabled = 1;
	}
	an_csr_write(sc, AN_SW0, AN_MAGIC);

	for (int i = 0; i < AN_TX_RING_CNT; i++) {
		if ((error = alloc_nicmem(sc, AN_TX_MAX_LEN, &sc->sc_txd[i].d_fid)) != 0) {
			printf("%s: failed to allocate nic memory\n", ifp->if_xname);
			an_stop(ifp, 1);
			return ENOMEM;
		}
		sc->sc_txd[i].d_inuse = 0;
	}
	sc->sc_txnext = sc->sc_txcur = 0;

	uint8_t *cfg = sc->sc_config;
	memcpy(cfg + AN_CFG_MACADDR, ic->ic_myaddr, IEEE80211_ADDR_LEN);
	le16enc(cfg + AN_CFG_SCANMODE, 0);
	sc->sc_authtype = (ic->ic_flags & IEEE80211_F_PRIVACY) ? AN_AUTH_WEP : AN_AUTH_OPEN;
	if (sc->sc_use_leap)
		sc->sc_authtype = AN_AUTH_LEAP;
	le16enc(cfg + AN_CFG_LISTEN, ic->ic_lintval);
	le16enc(cfg + AN_CFG_BEACON, ic->ic_lintval);
	le16enc(cfg + AN_CFG_PSAVE, (ic->ic_flags & IEEE80211_F_PMGTON) ? 1 : 0);
	le16enc(cfg + AN_CFG_DS_CHANNEL, (uint16_t)ieee80211_chan2ieee(ic, ic->ic_ibss_chan));
	switch (ic->ic_opmode) {
	case IEEE80211_M_STA:
		le16enc(cfg + AN_CFG_OPMODE, AN_OPMODE_INFRA_STATION);
		le16enc(cfg + AN_CFG_RXMODE, AN_RXMODE_NO_8023_HEADER);
		break;
	case IEEE80211_M_IBSS:
		le16enc(cfg + AN_CFG_OPMODE, AN_OPMODE_IBSS);
		le16enc(cfg + AN_CFG_RXMODE, AN_RXMODE_NO_8023_HEADER);
		break;
	case IEEE80211_M_MONITOR:
		le16enc(cfg + AN_CFG_OPMODE, AN_OPMODE_INFRA_STATION);
		le16enc(cfg + AN_CFG_RXMODE, AN_RXMODE_NO_8023_HEADER | AN_RXMODE_MONITOR_ANYBSS);
		sc->sc_authtype = (ic->ic_flags & IEEE80211_F_PRIVACY) ? AN_AUTH_MONITOR_WEP : 0;
		break;
	default:
		printf("%s: bad opmode %d\n", ifp->if_xname, ic->ic_opmode);
		an_stop(ifp, 1);
		return EIO;
	}
	le16enc(cfg + AN_CFG_AUTHTYPE, sc->sc_authtype);

	uint8_t ssids[AN_SSIDLIST_LEN];
	memset(ssids, 0, sizeof ssids);
	const int esslen = MIN((int)ic->ic_des_esslen, IEEE80211_NWID_LEN);
	le16enc(ssids, (uint16_t)esslen);
	memcpy(ssids + 2, ic->ic_des_essid, (size_t)esslen);
	if ((error = an_write_rid(sc, AN_RID_SSIDLIST, ssids, sizeof ssids)) != 0) {
		printf("%s: failed to write ssid list\n", ifp->if_xname);
		an_stop(ifp, 1);
		return error;
	}
	uint8_t aps[AN_APLIST_LEN];
	memset(aps, 0, sizeof aps);
	(void)an_write_rid(sc, AN_RID_APLIST, aps, sizeof aps);
	uint8_t encap[AN_ENCAP_LEN];
	memset(encap, 0, sizeof encap);
	for (size_t i = 0; i < AN_ENCAP_NENTRIES; i++)
		le16enc(encap + 4 * i + 2, 1);
	(void)an_write_rid(sc, AN_RID_ENCAP, encap, sizeof encap);
	if (ic->ic_flags & IEEE80211_F_PRIVACY)
		(void)an_write_wepkey(sc, AN_RID_WEP_VOLATILE, sc->sc_wepkeys, sc->sc_tx_key);
	if ((error = an_write_rid(sc, AN_RID_GENCONFIG, cfg, AN_CFG_LEN)) != 0) {
		printf("%s: failed to write config\n", ifp->if_xname);
		an_stop(ifp, 1);
		return error;
	}
	if (an_cmd(sc, AN_CMD_ENABLE, 0) != 0) {
		printf("failed to enable MAC\n");
		an_stop(ifp, 1);
		return ENXIO;
	}
	if (ifp->if_flags & IFF_PROMISC)
		(void)an_cmd(sc, AN_CMD_SET_MODE, AN_RXMODE_PROMISC);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	ic->ic_state = IEEE80211_S_INIT;
	if (ic->ic_opmode == IEEE80211_M_MONITOR)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	an_csr_write(sc, AN_INT_EN, AN_INTRS);
	return 0;
}

void
an_stop(struct ifnet *ifp, int disable)
{
	struct an_softc *sc = ifp_sc(ifp);
	if (!sc->sc_enabled)
		return;
	const int s = splnet();
	(void)(*sc->sc_ic.ic_newstate)(&sc->sc_ic, IEEE80211_S_INIT, -1);
	if (present(sc)) {
		(void)an_cmd(sc, AN_CMD_FORCE_SYNCLOSS, 0);
		an_csr_write(sc, AN_INT_EN, 0);
		(void)an_cmd(sc, AN_CMD_DISABLE, 0);
		for (int i = 0; i < AN_TX_RING_CNT; i++)
			(void)an_cmd(sc, AN_CMD_DEALLOC_MEM, sc->sc_txd[i].d_fid);
	}
	sc->sc_tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	if (disable) {
		if (sc->sc_disable != nullptr)
			(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
	splx(s);
}

void
an_start(struct ifnet *ifp)
{
	struct an_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled || !present(sc))
		return;
	if (ic->ic_state != IEEE80211_S_RUN)
		return;
	for (;;) {
		const int cur = sc->sc_txnext;
		if (sc->sc_txd[cur].d_inuse) {
			ifp->if_flags |= IFF_OACTIVE;
			break;
		}
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		if (m == nullptr)
			break;
		ifp->if_opackets++;
		if (ifp->if_bpf)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		struct ieee80211_node *ni = nullptr;
		if (m->m_len < (int)sizeof(struct ether_header) &&
		    (m = m_pullup(m, sizeof(struct ether_header))) == nullptr) {
			ifp->if_oerrors++;
			continue;
		}
		ni = ieee80211_find_txnode(ic, mtod(m, struct ether_header *)->ether_dhost);
		if (ni == nullptr) {
			m_freem(m);
			ifp->if_oerrors++;
			continue;
		}
		m = ieee80211_encap(ic, m, ni);
		ieee80211_free_node(ni);
		if (m == nullptr) {
			ifp->if_oerrors++;
			continue;
		}
		if (ic->ic_rawbpf)
			bpf_mtap(ic->ic_rawbpf, m);
		struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
		// The card seals the frame itself.
		if (ic->ic_flags & IEEE80211_F_PRIVACY)
			wh->i_fc[1] |= IEEE80211_FC1_WEP;

		struct an_txframe frmhdr;
		memset(&frmhdr, 0, sizeof frmhdr);
		memcpy(frmhdr.an_whdr, wh, sizeof frmhdr.an_whdr);
		// Past the 802.11 header and the first six bytes of the
		// LLC/SNAP header, the payload starts with the protocol type.
		m_adj(m, (int)sizeof(struct ieee80211_frame) + 6);
		const int paylen = m->m_pkthdr.len;
		le16enc(&frmhdr.an_tx_payload_len, (uint16_t)paylen);
		le16enc(&frmhdr.an_tx_ctl, AN_TXCTL_80211);
		le16enc(&frmhdr.an_gaplen, AN_TXGAP_80211);
		frmhdr.an_tx_rate = fixed_rate(ic);

		if (sc->sc_drvbpf != nullptr) {
			struct an_tx_radiotap_header *tap = &sc->sc_txtap;
			const struct ieee80211_node *bss = ic->ic_bss;
			tap->at_rate = bss->ni_rates.rs_nrates > bss->ni_txrate ?
			    (uint8_t)(bss->ni_rates.rs_rates[bss->ni_txrate] & IEEE80211_RATE_VAL) : 0;
			if (bss->ni_chan != nullptr && bss->ni_chan != IEEE80211_CHAN_ANYC) {
				le16enc(&tap->at_chan_freq, bss->ni_chan->ic_freq);
				le16enc(&tap->at_chan_flags, bss->ni_chan->ic_flags);
			}
			// The tap sees the frame as it goes: header, then payload.
			struct mbuf mh;
			memset(&mh, 0, sizeof mh);
			mh.m_data = reinterpret_cast<char *>(frmhdr.an_whdr);
			mh.m_len = sizeof frmhdr.an_whdr;
			mh.m_next = m;
			mh.m_flags = 0;
			bpf_mtap2(sc->sc_drvbpf, tap, sizeof *tap, &mh);
		}
		if (paylen + (int)sizeof frmhdr + AN_TXGAP_80211 + 2 > AN_TX_MAX_LEN) {
			ifp->if_oerrors++;
			m_freem(m);
			continue;
		}
		const uint16_t fid = sc->sc_txd[cur].d_fid;
		if (an_write_bap(sc, fid, 0, &frmhdr, sizeof frmhdr) != 0) {
			ifp->if_oerrors++;
			m_freem(m);
			continue;
		}
		static const uint8_t gap[AN_TXGAP_80211] = {};
		int error = an_write_bap(sc, fid, -1, gap, sizeof gap);
		int done = 0;
		for (struct mbuf *n = m; n != nullptr && error == 0; n = n->m_next) {
			if (n->m_len == 0)
				continue;
			if ((n->m_len & 1) || ((uintptr_t)mtod(n, uint8_t *) & 1)) {
				// An odd piece would split a data-port word: the rest
				// goes through the shared buffer in one piece.
				m_copydata(m, done, paylen - done, sc->sc_buf);
				error = an_write_bap(sc, fid, -1, sc->sc_buf, paylen - done);
				break;
			}
			error = an_write_bap(sc, fid, -1, mtod(n, uint8_t *), n->m_len);
			done += n->m_len;
		}
		m_freem(m);
		if (error) {
			ifp->if_oerrors++;
			continue;
		}
		sc->sc_txd[cur].d_inuse = 1;
		if (an_cmd(sc, AN_CMD_TX, fid) != 0) {
			printf("%s: xmit failed\n", ifp->if_xname);
			sc->sc_txd[cur].d_inuse = 0;
			continue;
		}
		sc->sc_tx_timer = 5;
		sc->sc_txnext = (cur + 1) % AN_TX_RING_CNT;
		ifp->if_timer = 1;
	}
}

namespace {

void
an_rx_intr(struct an_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const bool monitor = ic->ic_opmode == IEEE80211_M_MONITOR;
	const uint16_t fid = an_csr_read(sc, AN_RX_FID);
	struct an_rxframe frmhdr;
	if (an_read_bap(sc, fid, 0, &frmhdr, sizeof frmhdr) != 0 ||
	    (!monitor && (le16dec(&frmhdr.an_rx_status) & AN_RXST_ERROR))) {
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
		ifp->if_ierrors++;
		return;
	}
	const uint16_t rxstat = le16dec(&frmhdr.an_rx_status);
	int len = (int)le16dec(&frmhdr.an_rx_payload_len) - 2;
	if (len > AN_MAX_DATALEN) {
		if (!monitor) {
			an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
			ifp->if_ierrors++;
			return;
		}
		len = 0;
	}
	if (len < 0)
		len = 0;
	const int gaplen = monitor ? 0 : (int)le16dec(&frmhdr.an_gaplen);
	// Header, gap and payload go into one cluster: a longest payload
	// behind a gap would run past it.
	if (!monitor && (gaplen > (int)AN_RXGAP_MAX ||
	    (int)sizeof(struct ieee80211_frame) + gaplen + len > MCLBYTES)) {
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
		ifp->if_ierrors++;
		return;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
		ifp->if_ierrors++;
		return;
	}
	if (len + 32 > 200 && (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
		m_freem(m);
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
		ifp->if_ierrors++;
		return;
	}
	uint8_t *p = mtod(m, uint8_t *);
	const int hdr = (int)sizeof(struct ieee80211_frame);
	memcpy(p, frmhdr.an_whdr, (size_t)hdr);
	int total = hdr;
	int error = 0;
	if (!monitor) {
		// The two extra bytes and the gap come first; the gap stays,
		// overwriting the extra bytes, before the payload.
		uint8_t extra_and_gap[2 + AN_RXGAP_MAX];
		error = an_read_bap(sc, fid, -1, extra_and_gap, 2 + gaplen);
		if (error == 0) {
			memcpy(p + hdr, extra_and_gap + 2, (size_t)gaplen);
			total += gaplen;
			error = an_read_bap(sc, fid, -1, p + total, len);
			total += len;
		}
	} else {
		error = an_read_bap(sc, fid, -1, p + total, len);
		total += len;
	}
	an_csr_write(sc, AN_EVENT_ACK, AN_EV_RX);
	if (error) {
		m_freem(m);
		ifp->if_ierrors++;
		return;
	}
	m->m_pkthdr.len = m->m_len = total;
	m->m_pkthdr.rcvif = ifp;
	struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
	if (sc->sc_drvbpf != nullptr) {
		struct an_rx_radiotap_header *tap = &sc->sc_rxtap;
		tap->ar_rate = frmhdr.an_rx_rate;
		tap->ar_antsignal = frmhdr.an_rx_signal;
		tap->ar_flags = (rxstat & AN_RXST_ERROR) ? 0x40 : 0;
		const struct ieee80211_channel *c = ic->ic_bss->ni_chan;
		if (c != nullptr && c != IEEE80211_CHAN_ANYC) {
			le16enc(&tap->ar_chan_freq, c->ic_freq);
			le16enc(&tap->ar_chan_flags, c->ic_flags);
		}
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof *tap, m);
	}
	// The card has opened the frame already.
	wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
	(void)ieee80211_input(ic, m, ni, frmhdr.an_rx_signal, le32dec(&frmhdr.an_rx_time));
	ieee80211_free_node(ni);
}

void
an_tx_intr(struct an_softc *sc, uint16_t stat)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	const uint16_t fid = an_csr_read(sc, AN_TX_CMP_FID);
	an_csr_write(sc, AN_EVENT_ACK, stat & (AN_EV_TX | AN_EV_TX_EXC));
	if (stat & AN_EV_TX_EXC)
		ifp->if_oerrors++;
	else
		ifp->if_opackets++;
	const int cur = sc->sc_txcur;
	if (sc->sc_txd[cur].d_fid == fid) {
		sc->sc_txd[cur].d_inuse = 0;
		sc->sc_txcur = (cur + 1) % AN_TX_RING_CNT;
		return;
	}
	for (int i = 0; i < AN_TX_RING_CNT; i++) {
		if (sc->sc_txd[i].d_fid == fid) {
			sc->sc_txd[i].d_inuse = 0;
			if (ifp->if_flags & IFF_DEBUG)
				printf("%s: tx mismatch: expected %x(%d), actual %x(%d)\n", xname(sc),
				    sc->sc_txd[cur].d_fid, cur, fid, i);
			break;
		}
	}
}

void
an_linkstat_intr(struct an_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const uint16_t status = an_csr_read(sc, AN_LINKSTAT);
	an_csr_write(sc, AN_EVENT_ACK, AN_EV_LINKSTAT);
	if (status == AN_LINKSTAT_ASSOCIATED) {
		if (ic->ic_state != IEEE80211_S_RUN || ic->ic_opmode == IEEE80211_M_IBSS)
			(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	} else if (ic->ic_opmode == IEEE80211_M_STA) {
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	}
}

} // namespace

int
an_intr(void *arg)
{
	struct an_softc *sc = static_cast<struct an_softc *>(arg);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_enabled || !present(sc) || !(ifp->if_flags & IFF_RUNNING))
		return 0;
	if ((ifp->if_flags & IFF_UP) == 0) {
		an_csr_write(sc, AN_INT_EN, 0);
		an_csr_write(sc, AN_EVENT_ACK, 0xFFFF);
		return 1;
	}
	for (int i = 0; i < 10 && sc->sc_enabled && present(sc); i++) {
		if (an_csr_read(sc, AN_SW0) != AN_MAGIC) {
			config_deactivate(sc->sc_dev);
			return 1;
		}
		const uint16_t stat = an_csr_read(sc, AN_EVENT_STAT);
		an_csr_write(sc, AN_EVENT_ACK, stat & ~AN_INTRS);
		if ((stat & AN_INTRS) == 0)
			break;
		if (stat & AN_EV_RX)
			an_rx_intr(sc);
		if (stat & (AN_EV_TX | AN_EV_TX_EXC))
			an_tx_intr(sc, stat);
		if (stat & AN_EV_LINKSTAT)
			an_linkstat_intr(sc);
		if ((ifp->if_flags & IFF_OACTIVE) == 0 && sc->sc_ic.ic_state == IEEE80211_S_RUN &&
		    ifp->if_snd.ifq_head != nullptr)
			an_start(ifp);
	}
	return 1;
}

int
an_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct an_softc *sc = ifp_sc(ifp);
	struct ieee80211_node *ni = ic->ic_bss;
	switch (nstate) {
	case IEEE80211_S_INIT:
		ic->ic_flags &= ~IEEE80211_F_IBSSON;
		break;
	case IEEE80211_S_SCAN:
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		ic->ic_state = nstate;
		return 0;
	case IEEE80211_S_RUN: {
		int len = sizeof sc->sc_buf;
		if (an_read_rid(sc, AN_RID_STATUS, sc->sc_buf, &len) == 0) {
			const uint8_t *st = sc->sc_buf;
			memcpy(ni->ni_bssid, st + AN_STATUS_BSSID, IEEE80211_ADDR_LEN);
			memcpy(ni->ni_macaddr, st + AN_STATUS_BSSID, IEEE80211_ADDR_LEN);
			const u_int chan = le16dec(st + AN_STATUS_CHANNEL);
			if (chan >= 1 && chan <= IEEE80211_CHAN_MAX && ic->ic_channels[chan].ic_flags != 0)
				ni->ni_chan = &ic->ic_channels[chan];
			ni->ni_esslen = (uint8_t)MIN((int)le16dec(st + AN_STATUS_SSIDLEN), 32);
			memcpy(ni->ni_essid, st + AN_STATUS_SSID, ni->ni_esslen);
			ni->ni_rates = ic->ic_sup_rates[IEEE80211_MODE_11B];
			if (ifp->if_flags & IFF_DEBUG) {
				printf("%s: ", ifp->if_xname);
				printf(ic->ic_opmode == IEEE80211_M_STA ? "associated " : "synchronized ");
				printf("with %s ssid ", ether_sprintf(ni->ni_bssid));
				ieee80211_print_essid(ni->ni_essid, ni->ni_esslen);
				printf(" channel %u start %uMb\n", (u_int)chan,
				    (u_int)le16dec(st + AN_STATUS_TXRATE) / 2);
			}
		}
		break;
	}
	default:
		break;
	}
	return (*sc->sc_newstate)(ic, nstate, arg);
}

int
an_media_change(struct ifnet *ifp)
{
	struct an_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	const int mword = ic->ic_media.ifm_cur->ifm_media;
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
	int newrate = -1;
	if ((mword & IFM_TMASK) != IFM_AUTO) {
		const int rate = ieee80211_media2rate(mword);
		int i;
		for (i = 0; i < rs->rs_nrates; i++)
			if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) == rate)
				break;
		if (rs->rs_nrates == 0 || i == rs->rs_nrates)
			return EINVAL;
		newrate = i;
	}
	enum ieee80211_opmode newmode = IEEE80211_M_STA;
	if (mword & IFM_IEEE80211_ADHOC)
		newmode = IEEE80211_M_IBSS;
	else if (mword & IFM_IEEE80211_HOSTAP)
		newmode = IEEE80211_M_HOSTAP;
	else if (mword & IFM_IEEE80211_MONITOR)
		newmode = IEEE80211_M_MONITOR;
	int error = 0;
	if (newrate != ic->ic_fixed_rate || newmode != ic->ic_opmode) {
		ic->ic_fixed_rate = newrate;
		ic->ic_opmode = newmode;
		if (sc->sc_enabled)
			error = an_init(ifp);
	}
	ifp->if_baudrate = ifmedia_baudrate(ic->ic_media.ifm_cur->ifm_media);
	return error;
}

void
an_media_status(struct ifnet *ifp, struct ifmediareq *imr)
{
	struct an_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled) {
		imr->ifm_active = IFM_IEEE80211 | IFM_NONE;
		imr->ifm_status = 0;
		return;
	}
	// The stack's status and mode, with the rate the card names.
	ieee80211_media_status(ifp, imr);
	int rate = fixed_rate(ic);
	if (rate == 0) {
		int len = sizeof sc->sc_buf;
		rate = an_read_rid(sc, AN_RID_STATUS, sc->sc_buf, &len) == 0 ?
		    le16dec(sc->sc_buf + AN_STATUS_TXRATE) : 0;
	}
	imr->ifm_active &= ~IFM_TMASK;
	imr->ifm_active |= ieee80211_rate2media(ic, rate, IEEE80211_MODE_11B);
}

void
an_watchdog(struct ifnet *ifp)
{
	struct an_softc *sc = ifp_sc(ifp);
	ifp->if_timer = 0;
	if (!sc->sc_enabled)
		return;
	if (sc->sc_tx_timer) {
		if (--sc->sc_tx_timer == 0) {
			printf("%s: device timeout\n", ifp->if_xname);
			ifp->if_oerrors++;
			(void)an_init(ifp);
			return;
		}
		ifp->if_timer = 1;
	}
	ieee80211_watchdog(&sc->sc_ic);
}

int
an_set_nwkey_wep(struct an_softc *sc, struct ieee80211_nwkey *nwkey)
{
	struct an_wepkey keys[IEEE80211_WEP_NKEYS];
	bool given[IEEE80211_WEP_NKEYS] = {};
	bool any = false;
	memset(keys, 0, sizeof keys);
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		const int len = nwkey->i_key[i].i_keylen;
		keys[i].an_wep_keylen = -1;
		if (len < 0)
			continue;
		// What a key record can carry: none, 40 or 104 bits.
		if (len != 0 && len != 5 && len != 13)
			return EINVAL;
		if (len > 0) {
			const int error = copyin(uaddr(nwkey->i_key[i].i_keydat), keys[i].an_key,
			    (size_t)len);
			if (error)
				return error;
		}
		keys[i].an_wep_keylen = len;
		given[i] = true;
		any = true;
	}
	const int txkey = nwkey->i_defkid - 1;
	if (txkey < 0 || txkey >= IEEE80211_WEP_NKEYS)
		return EINVAL;
	if (given[txkey] ? keys[txkey].an_wep_keylen == 0 : sc->sc_perskeylen[txkey] == 0)
		return EINVAL;
	bool cleared = false;
	if (nwkey->i_wepon & AN_NWKEY_PERSIST) {
		if (any || txkey != sc->sc_tx_perskey) {
			struct perskeys p = {keys, txkey};
			const int error = with_card(sc, write_perskeys, &p);
			if (error)
				return error;
			any = true;
		}
		sc->sc_tx_perskey = txkey;
		if (sc->sc_tx_key >= 0) {
			sc->sc_tx_key = -1;
			cleared = true;
		}
		for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
			if (sc->sc_wepkeys[i].an_wep_keylen >= 0) {
				memset(sc->sc_wepkeys[i].an_key, 0, sizeof sc->sc_wepkeys[i].an_key);
				sc->sc_wepkeys[i].an_wep_keylen = -1;
				cleared = true;
			}
			if (given[i])
				sc->sc_perskeylen[i] = keys[i].an_wep_keylen;
		}
		if (cleared && sc->sc_enabled)
			(void)an_reset(sc);
	} else {
		sc->sc_tx_key = txkey;
		for (int i = 0; i < IEEE80211_WEP_NKEYS; i++)
			if (given[i])
				sc->sc_wepkeys[i] = keys[i];
	}
	return any || cleared ? ENETRESET : 0;
}

void
an_leap_hash(const uint8_t *pass, size_t len, uint8_t out[32])
{
	uint8_t wide[2 * 32];
	const size_t n = MIN(len, sizeof wide / 2);
	for (size_t i = 0; i < n; i++) {
		wide[2 * i] = pass[i];
		wide[2 * i + 1] = 0;
	}
	MD4_CTX ctx;
	MD4Init(&ctx);
	MD4Update(&ctx, wide, 2 * n);
	MD4Final(out, &ctx);
	MD4Init(&ctx);
	MD4Update(&ctx, out, 16);
	MD4Final(out + 16, &ctx);
}

namespace {

int
set_authtype(struct an_softc *sc, uint16_t type, bool privacy)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const bool changed = sc->sc_authtype != type;
	sc->sc_authtype = type;
	sc->sc_use_leap = type == AN_AUTH_LEAP;
	if (privacy)
		ic->ic_flags |= IEEE80211_F_PRIVACY;
	else
		ic->ic_flags &= ~IEEE80211_F_PRIVACY;
	return changed ? ENETRESET : 0;
}

int
an_set_leap(struct an_softc *sc, struct ieee80211_nwkey *nwkey)
{
	const int ulen = nwkey->i_key[0].i_keylen, plen = nwkey->i_key[1].i_keylen;
	if (ulen <= 0 && plen <= 0)
		return set_authtype(sc, AN_AUTH_LEAP, true);
	if (!sc->sc_enabled)
		return ENXIO;
	if (ulen > 32 || plen > 32)
		return EINVAL;
	struct an_rid_leap user, pass;
	memset(&user, 0, sizeof user);
	memset(&pass, 0, sizeof pass);
	uint8_t pw[32];
	int error = 0;
	if (ulen > 0)
		error = copyin(uaddr(nwkey->i_key[0].i_keydat), user.an_data, (size_t)ulen);
	if (error == 0 && plen > 0)
		error = copyin(uaddr(nwkey->i_key[1].i_keydat), pw, (size_t)plen);
	if (error)
		return error;
	(void)an_cmd(sc, AN_CMD_DISABLE, 0);
	if (ulen > 0) {
		le16enc(&user.an_data_len, (uint16_t)ulen);
		error = an_write_rid(sc, AN_RID_LEAP_USER, &user, sizeof user);
	}
	if (error == 0 && plen > 0) {
		le16enc(&pass.an_data_len, sizeof pass.an_data);
		an_leap_hash(pw, (size_t)plen, pass.an_data);
		error = an_write_rid(sc, AN_RID_LEAP_PASS, &pass, sizeof pass);
	}
	memset(pw, 0, sizeof pw);
	memset(&pass, 0, sizeof pass);
	if (error)
		printf("%s: LEAP set failed\n", xname(sc));
	// The radio runs again whatever the writes did.
	if (an_cmd(sc, AN_CMD_ENABLE, 0) != 0) {
		printf("%s: an_set_nwkey: failed to enable MAC\n", xname(sc));
		return error ? error : EIO;
	}
	if (error)
		return error;
	(void)set_authtype(sc, AN_AUTH_LEAP, true);
	return ENETRESET;
}

int
an_set_nwkey(struct an_softc *sc, struct ieee80211_nwkey *nwkey)
{
	switch (nwkey->i_wepon) {
	case AN_NWKEY_OPEN:
		return set_authtype(sc, AN_AUTH_OPEN, false);
	case AN_NWKEY_WEP:
	case AN_NWKEY_WEP | AN_NWKEY_PERSIST: {
		const int error = an_set_nwkey_wep(sc, nwkey);
		if (error != 0 && error != ENETRESET)
			return error;
		const int changed = set_authtype(sc, AN_AUTH_WEP, true);
		return error == ENETRESET ? ENETRESET : changed;
	}
	case AN_NWKEY_LEAP:
		return an_set_leap(sc, nwkey);
	default:
		return EINVAL;
	}
}

int
an_get_nwkey(struct an_softc *sc, struct ieee80211_nwkey *nwkey)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (sc->sc_authtype & AN_AUTHTYPE_LEAP)
		nwkey->i_wepon = AN_NWKEY_LEAP;
	else if (sc->sc_authtype & AN_AUTHTYPE_PRIVACY_IN_USE)
		nwkey->i_wepon = AN_NWKEY_WEP;
	else
		nwkey->i_wepon = AN_NWKEY_OPEN;
	nwkey->i_defkid = (sc->sc_tx_key >= 0 ? sc->sc_tx_key : sc->sc_tx_perskey) + 1;
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		if (nwkey->i_key[i].i_keydat == 0)
			continue;
		int error = kauth_authorize_network(curlwp->l_cred, KAUTH_NETWORK_INTERFACE,
		    KAUTH_REQ_NETWORK_INTERFACE_GETPRIV, ic->ic_ifp, (void *)WLAN_GET_NWKEY, nullptr);
		if (error)
			return error;
		const int len = sc->sc_wepkeys[i].an_wep_keylen;
		if (len >= 0) {
			if ((error = copyout(sc->sc_wepkeys[i].an_key, uaddr(nwkey->i_key[i].i_keydat),
			    (size_t)MIN(len, nwkey->i_key[i].i_keylen > 0 ? nwkey->i_key[i].i_keylen : len))) != 0)
				return error;
			nwkey->i_key[i].i_keylen = len;
		} else {
			nwkey->i_key[i].i_keylen = sc->sc_perskeylen[i] != 0 ? -1 : 0;
		}
	}
	return 0;
}

} // namespace

int
an_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct an_softc *sc = ifp_sc(ifp);
	if (!device_is_active(sc->sc_dev))
		return ENXIO;
	const int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		if (ifp->if_flags & IFF_UP) {
			if (sc->sc_enabled)
				(void)an_cmd(sc, AN_CMD_SET_MODE,
				    (ifp->if_flags & IFF_PROMISC) ? AN_RXMODE_PROMISC : AN_RXMODE_NORMAL);
			else
				error = an_init(ifp);
		} else if (sc->sc_enabled) {
			an_stop(ifp, 1);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// The card takes every group.
		if (error == ENETRESET)
			error = 0;
		break;
	case WLAN_SET_NWKEY:
		error = an_set_nwkey(sc, static_cast<struct ieee80211_nwkey *>(data));
		break;
	case WLAN_GET_NWKEY:
		error = an_get_nwkey(sc, static_cast<struct ieee80211_nwkey *>(data));
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		break;
	}
	if (error == ENETRESET)
		error = sc->sc_enabled ? an_init(ifp) : 0;
	splx(s);
	return error;
}
