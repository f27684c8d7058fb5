// The an card's controller access: commands, the buffer access path,
// records and key records, reset and wait, and the attachment that
// identifies the card from its capability record.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/anreg.h"
#include "dev/ic/anvar.h"

namespace {

// The direct-sequence phy (the stack's number for it).
constexpr uint32_t AN_PHY_DS = 0;

bool
debugging(struct an_softc *sc)
{
	return (sc->sc_ec.ec_if.if_flags & IFF_DEBUG) != 0;
}

const char *
xname(struct an_softc *sc)
{
	return device_xname(sc->sc_dev);
}

} // namespace

uint16_t
an_csr_read(struct an_softc *sc, uint16_t off)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, off);
}

void
an_csr_write(struct an_softc *sc, uint16_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, off, v);
}

int
an_cmd(struct an_softc *sc, int cmd, int val)
{
	if (an_csr_read(sc, AN_COMMAND) & AN_CMD_BUSY) {
		if (debugging(sc))
			printf("%s: command 0x%x busy\n", xname(sc), cmd);
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_CLR_STUCK_BUSY);
	}
	an_csr_write(sc, AN_PARAM0, (uint16_t)val);
	an_csr_write(sc, AN_PARAM1, 0);
	an_csr_write(sc, AN_PARAM2, 0);
	an_csr_write(sc, AN_COMMAND, (uint16_t)cmd);
	if (cmd == AN_CMD_FW_RESTART)
		delay(100000);
	int i;
	for (i = 0; i < AN_BUSY_POLLS; i++) {
		if (an_csr_read(sc, AN_EVENT_STAT) & AN_EV_CMD)
			break;
		delay(AN_POLL_PAUSE);
	}
	const uint16_t status = an_csr_read(sc, AN_STATUS);
	if (an_csr_read(sc, AN_COMMAND) & AN_CMD_BUSY)
		an_csr_write(sc, AN_EVENT_ACK, AN_EV_CLR_STUCK_BUSY);
	an_csr_write(sc, AN_EVENT_ACK, AN_EV_CMD);
	if (i == AN_BUSY_POLLS) {
		if (debugging(sc))
			printf("%s: command 0x%x param 0x%x timeout\n", xname(sc), cmd, val);
		return ETIMEDOUT;
	}
	if (status & AN_STAT_CMD_RESULT) {
		if (debugging(sc))
			printf("%s: command 0x%x param 0x%x status 0x%x resp 0x%x 0x%x 0x%x\n",
			    xname(sc), cmd, val, status, an_csr_read(sc, AN_RESP0),
			    an_csr_read(sc, AN_RESP1), an_csr_read(sc, AN_RESP2));
		return EIO;
	}
	return 0;
}

int
an_seek_bap(struct an_softc *sc, int id, int off)
{
	an_csr_write(sc, AN_SEL0, (uint16_t)id);
	an_csr_write(sc, AN_OFF0, (uint16_t)off);
	for (int i = 0; i < AN_BUSY_POLLS; i++) {
		const uint16_t status = an_csr_read(sc, AN_OFF0);
		if ((status & AN_OFF_BUSY) == 0) {
			if (status & AN_OFF_ERR) {
				printf("failed in an_seek_bap to 0x%x/0x%x\n", id, off);
				sc->sc_bap_off = AN_BAP_UNKNOWN;
				return EIO;
			}
			sc->sc_bap_id = id;
			sc->sc_bap_off = off;
			return 0;
		}
		delay(AN_POLL_PAUSE);
	}
	printf("%s: timeout in an_seek_bap to 0x%x/0x%x\n", xname(sc), id, off);
	sc->sc_bap_off = AN_BAP_UNKNOWN;
	return ETIMEDOUT;
}

namespace {

// Positions the access path unless it is there already; -1 continues
// where the last transfer ended.
int
bap_position(struct an_softc *sc, int id, int *off)
{
	if (*off == -1)
		*off = sc->sc_bap_off;
	if (id == sc->sc_bap_id && *off == sc->sc_bap_off)
		return 0;
	return an_seek_bap(sc, id, *off) != 0 ? EIO : 0;
}

} // namespace

int
an_read_bap(struct an_softc *sc, int id, int off, void *buf, int len)
{
	if (len <= 0)
		return 0;
	if (bap_position(sc, id, &off) != 0)
		return EIO;
	uint8_t *p = static_cast<uint8_t *>(buf);
	const int words = (len + 1) / 2;
	for (int i = 0; i < words; i++) {
		const uint16_t w = an_csr_read(sc, AN_DATA0);
		p[2 * i] = (uint8_t)w;
		if (2 * i + 1 < len)
			p[2 * i + 1] = (uint8_t)(w >> 8);
	}
	sc->sc_bap_off += 2 * words;
	return 0;
}

int
an_write_bap(struct an_softc *sc, int id, int off, const void *buf, int len)
{
	if (len <= 0)
		return 0;
	if (bap_position(sc, id, &off) != 0)
		return EIO;
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	const int words = (len + 1) / 2;
	for (int i = 0; i < words; i++) {
		uint16_t w = p[2 * i];
		if (2 * i + 1 < len)
			w = (uint16_t)(w | p[2 * i + 1] << 8);
		an_csr_write(sc, AN_DATA0, w);
	}
	sc->sc_bap_off += 2 * words;
	return 0;
}

int
an_write_rid(struct an_softc *sc, int rid, const void *buf, int buflen)
{
	uint8_t lw[2];
	le16enc(lw, (uint16_t)(buflen + 2));
	int error = an_write_bap(sc, rid, 0, lw, 2);
	if (error == 0)
		error = an_write_bap(sc, rid, 2, buf, buflen);
	if (error == 0)
		error = an_cmd(sc, AN_CMD_ACCESS_WRITE, rid);
	return error;
}

int
an_read_rid(struct an_softc *sc, int rid, void *buf, int *buflenp)
{
	int error = an_cmd(sc, AN_CMD_ACCESS_READ, rid);
	if (error)
		return error;
	uint8_t lw[2];
	if ((error = an_read_bap(sc, rid, 0, lw, 2)) != 0)
		return error;
	const int len = (int)le16dec(lw) - 2;
	if (len < 0 || *buflenp < len) {
		printf("record buffer is too small, rid=%x, size=%d, len=%d\n", rid, *buflenp, len);
		return ENOSPC;
	}
	if ((error = an_read_bap(sc, rid, 2, buf, len)) != 0)
		return error;
	*buflenp = len;
	return 0;
}

int
an_write_wepkey(struct an_softc *sc, int rid, const struct an_wepkey *keys, int kid)
{
	struct an_rid_wepkey rec;
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		const int len = keys[i].an_wep_keylen;
		if (len < 0 || len > AN_KEYLEN_MAX)
			continue;
		memset(&rec, 0, sizeof rec);
		le16enc(&rec.an_key_index, (uint16_t)i);
		rec.an_mac_addr[0] = 1;
		le16enc(&rec.an_key_len, (uint16_t)len);
		memcpy(rec.an_key, keys[i].an_key, (size_t)len);
		const int error = an_write_rid(sc, rid, &rec, sizeof rec);
		if (error)
			return error;
	}
	if (kid >= 0) {
		memset(&rec, 0, sizeof rec);
		le16enc(&rec.an_key_index, AN_KEY_INDEX_TX);
		rec.an_mac_addr[0] = (uint8_t)kid;
		return an_write_rid(sc, rid, &rec, sizeof rec);
	}
	return 0;
}

void
an_wait(struct an_softc *sc)
{
	an_csr_write(sc, AN_COMMAND, AN_CMD_NOOP);
	for (int i = 0; i < 3 * hz; i++) {
		if (an_csr_read(sc, AN_EVENT_STAT) & AN_EV_CMD)
			break;
		if (cold)
			delay(1000000 / hz);
		else
			(void)tsleep(sc, PRI_KERNEL, "anatch", 1);
	}
	an_csr_write(sc, AN_EVENT_ACK, AN_EV_CMD);
}

int
an_reset(struct an_softc *sc)
{
	if (!sc->sc_enabled)
		return ENXIO;
	(void)an_cmd(sc, AN_CMD_ENABLE, 0);
	(void)an_cmd(sc, AN_CMD_FW_RESTART, 0);
	(void)an_cmd(sc, AN_CMD_NOOP, 0);
	if (an_cmd(sc, AN_CMD_FORCE_SYNCLOSS, 0) == ETIMEDOUT) {
		printf("reset failed\n");
		return ETIMEDOUT;
	}
	(void)an_cmd(sc, AN_CMD_DISABLE, 0);
	return 0;
}

void
an_chanset(int code, int *lo, int *hi)
{
	static constexpr struct {
		uint8_t lo, hi;
	} sets[] = {{1, 11}, {1, 13}, {14, 14}, {10, 11}, {10, 13}, {1, 11}, {1, 11}, {1, 11},
	    {1, 13}, {1, 14}};
	const auto &s = code >= 1 && code <= 9 ? sets[code] : sets[0];
	*lo = s.lo;
	*hi = s.hi;
}

namespace {

// The key records the card holds: the persistent transmit key, which
// keys have a persistent copy.
void
an_key_inventory(struct an_softc *sc)
{
	struct an_rid_wepkey rec;
	// The four keys and the transmit-key record at most: a card whose
	// list does not end must not hold the attachment for ever.
	int rid = AN_RID_WEP_VOLATILE;
	for (int n = 0; n < IEEE80211_WEP_NKEYS + 1; n++, rid = AN_RID_WEP_PERSISTENT) {
		int len = sizeof rec;
		memset(&rec, 0, sizeof rec);
		if (an_read_rid(sc, rid, &rec, &len) != 0)
			break;
		const uint16_t idx = le16dec(&rec.an_key_index);
		if (idx == AN_KEY_INDEX_TX) {
			sc->sc_tx_perskey = rec.an_mac_addr[0];
			sc->sc_tx_key = -1;
			break;
		}
		if (idx >= IEEE80211_WEP_NKEYS)
			break;
		sc->sc_perskeylen[idx] = le16dec(&rec.an_key_len);
		sc->sc_wepkeys[idx].an_wep_keylen = -1;
	}
}

void
copy_name(char *dst, const uint8_t *src, size_t n)
{
	size_t i;
	for (i = 0; i < n && src[i] != 0; i++)
		dst[i] = (char)src[i];
	dst[i] = 0;
}

} // namespace

int
an_attach(struct an_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	sc->sc_bap_id = 0;
	sc->sc_bap_off = AN_BAP_UNKNOWN;
	sc->sc_tx_key = -1;
	sc->sc_tx_perskey = -1;
	for (int i = 0; i < IEEE80211_WEP_NKEYS; i++) {
		sc->sc_wepkeys[i].an_wep_keylen = -1;
		sc->sc_perskeylen[i] = 0;
	}
	sc->sc_authtype = AN_AUTHTYPE_OPEN;
	an_wait(sc);
	if (an_reset(sc) != 0) {
		config_deactivate(sc->sc_dev);
		splx(s);
		return 1;
	}
	if (an_cmd(sc, AN_CMD_READCFG, 0) != 0) {
		aprint_error_dev(sc->sc_dev, "failed to load config data\n");
		splx(s);
		return 1;
	}
	int len = sizeof sc->sc_config;
	if (an_read_rid(sc, AN_RID_GENCONFIG, sc->sc_config, &len) != 0) {
		aprint_error_dev(sc->sc_dev, "read config failed\n");
		splx(s);
		return 1;
	}
	len = sizeof sc->sc_caps;
	if (an_read_rid(sc, AN_RID_CAPABILITIES, sc->sc_caps, &len) != 0) {
		aprint_error_dev(sc->sc_dev, "read caps failed\n");
		splx(s);
		return 1;
	}
	an_key_inventory(sc);

	char vendor[33], product[17], fw[9];
	copy_name(vendor, sc->sc_caps + AN_CAPS_VENDOR, 32);
	copy_name(product, sc->sc_caps + AN_CAPS_PRODUCT, 16);
	copy_name(fw, sc->sc_caps + AN_CAPS_FWVER, 8);
	aprint_normal_dev(sc->sc_dev, "%s %s (firmware %s)\n", vendor, product, fw);

	memcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_ALLMULTI | IFF_MULTICAST | IFF_NOTRAILERS;
	ifp->if_ioctl = an_ioctl;
	ifp->if_start = an_start;
	ifp->if_init = an_init;
	ifp->if_stop = an_stop;
	ifp->if_watchdog = an_watchdog;
	ifp->if_mtu = ETHERMTU;

	ic->ic_ifp = ifp;
	ic->ic_phytype = AN_PHY_DS;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = IEEE80211_C_WEP | IEEE80211_C_IBSS | IEEE80211_C_PMGT | IEEE80211_C_MONITOR;
	memcpy(ic->ic_myaddr, sc->sc_caps + AN_CAPS_MAC, IEEE80211_ADDR_LEN);

	int lo, hi;
	an_chanset(le16dec(sc->sc_caps + AN_CAPS_REGDOMAIN), &lo, &hi);
	for (int ch = lo; ch <= hi; ch++) {
		ic->ic_channels[ch].ic_freq = (uint16_t)ieee80211_ieee2mhz((u_int)ch, IEEE80211_CHAN_B);
		ic->ic_channels[ch].ic_flags = IEEE80211_CHAN_B;
	}
	ic->ic_ibss_chan = &ic->ic_channels[lo];
	aprint_normal_dev(sc->sc_dev, "802.11 address: %s, channel: %d-%d\n",
	    ether_sprintf(ic->ic_myaddr), lo, hi);

	struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11B];
	rs->rs_nrates = 0;
	for (size_t i = 0; i < AN_CAPS_NRATES; i++) {
		const uint8_t r = sc->sc_caps[AN_CAPS_RATES + i];
		if (r != 0 && rs->rs_nrates < IEEE80211_RATE_SIZE)
			rs->rs_rates[rs->rs_nrates++] = r;
	}

	if_attach(ifp);
	ieee80211_ifattach(ic);
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = an_newstate;
	ieee80211_media_init(ic, an_media_change, an_media_status);
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	memset(&sc->sc_rxtap, 0, sizeof sc->sc_rxtap);
	le16enc(&sc->sc_rxtap.it_len, sizeof sc->sc_rxtap);
	le32enc(&sc->sc_rxtap.it_present, AN_RX_RADIOTAP_PRESENT);
	memset(&sc->sc_txtap, 0, sizeof sc->sc_txtap);
	le16enc(&sc->sc_txtap.it_len, sizeof sc->sc_txtap);
	le32enc(&sc->sc_txtap.it_present, AN_TX_RADIOTAP_PRESENT);
	sc->sc_attached = 1;
	splx(s);
	ieee80211_announce(ic);
	return 0;
}

int
an_detach(struct an_softc *sc)
{
	if (!sc->sc_attached)
		return 0;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const int s = splnet();
	an_stop(ifp, 1);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	sc->sc_attached = 0;
	splx(s);
	return 0;
}

int
an_activate(device_t self, devact_t act)
{
	struct an_softc *sc = static_cast<struct an_softc *>(device_private(self));
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_attached)
		if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}
