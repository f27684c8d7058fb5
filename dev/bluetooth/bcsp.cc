// The BlueCore serial transport: a line discipline that makes the serial
// line's controller an HCI unit. Packets are SLIP-framed, checked by a
// header checksum and an optional CRC; commands, events and ACL data go
// on reliable channels with 3-bit sequence numbers, a window and
// retransmission; SCO and the link-establishment handshake go
// unreliably.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kauth.h"
#include "sys/mbuf.h"
#include "sys/tty.h"
#include "sys/fcntl.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/sysctl.h"
#include "sys/timevar.h"
#include "netbt/hci.h"
#include "dev/bluetooth/bt_ldisc.h"
#include "lib/libkern/libkern.h"

extern struct cfdriver bcsp_cd;

namespace {

enum : uint8_t {
	SLIP_FRAME_END = 0xC0,
	SLIP_FRAME_ESCAPE = 0xDB,
	SLIP_ESCAPE_END = 0xDC,
	SLIP_ESCAPE_ESCAPE = 0xDD,
};

enum : int {
	BCSP_CHANNEL_LE = 1,
	BCSP_CHANNEL_HCI_CMDEVT = 5,
	BCSP_CHANNEL_HCI_ACL = 6,
	BCSP_CHANNEL_HCI_SCO = 7,
};

enum : uint8_t {
	BCSP_HDR_CRC = 0x40,
	BCSP_HDR_RELIABLE = 0x80,
};

inline constexpr int BCSP_MAX_PAYLOAD = 4095;

enum : int {
	BCSP_XMIT = 0x1,
	BCSP_ENABLED = 0x2,
};

enum : int {
	LE_SHY = 0,
	LE_CURIOUS = 1,
	LE_GARRULOUS = 2,
};

enum le_msg : int {
	LE_SYNC = 0,
	LE_SYNC_RESP = 1,
	LE_CONF = 2,
	LE_CONF_RESP = 3,
};

const struct {
	const char *name;
	uint8_t msg[4];
} pkt[] = {
    {"sync", {0xDA, 0xDC, 0xED, 0xED}},
    {"sync-resp", {0xAC, 0xAF, 0xEF, 0xEE}},
    {"conf", {0xAD, 0xEF, 0xAC, 0xED}},
    {"conf-resp", {0xDE, 0xAD, 0xD0, 0xD0}},
};

struct bcsp_softc {
	device_t sc_dev;
	struct tty *sc_tp;
	struct hci_unit *sc_unit;
	struct bt_stats sc_stats;
	int sc_flags;
	struct mbufq sc_cmdq;
	struct mbufq sc_aclq;
	struct mbufq sc_scoq;
	// The SLIP transmitter: the current packet, how far it went, and the
	// byte still owed to the line (-1 none).
	struct mbuf *sc_txp;
	int sc_txoff;
	int sc_txrsv;
	// The SLIP receiver: the packet under construction and its state.
	struct mbuf *sc_rxp;
	int sc_rxexp;
	void (*sc_transmit_done)(struct bcsp_softc *, struct mbuf *);
	int sc_txcrc;
	bool sc_need_ack;
	bool sc_le_mode;
	struct mbufq sc_seqq;
	struct mbufq sc_unackq;
	int sc_txseq;
	int sc_txack;
	int sc_rxseq;
	int sc_winspace;
	int sc_retries;
	callout_t sc_seq_timer;
	int sc_timeout;
	int sc_winsize;
	int sc_retry_limit;
	struct mbufq sc_dgq;
	bool sc_muzzled;
	int sc_le_state;
	callout_t sc_le_timer;
	struct sysctllog *sc_log;
};

int	bcsp_match(device_t, cfdata_t, void *);
void	bcsp_attach(device_t, device_t, void *);
int	bcsp_detach(device_t, int);
int	bcspopen(dev_t, struct tty *);
int	bcspclose(struct tty *, int);
int	bcspioctl(struct tty *, u_long, void *, int, struct lwp *);
int	bcsp_slip_receive(int, struct tty *);
int	bcsp_slip_transmit(struct tty *);
int	bcsp_enable(device_t);
void	bcsp_disable(device_t);
void	bcsp_output_cmd(device_t, struct mbuf *);
void	bcsp_output_acl(device_t, struct mbuf *);
void	bcsp_output_sco(device_t, struct mbuf *);
void	bcsp_stats(device_t, struct bt_stats *, int);
void	bcsp_mux_transmit(struct bcsp_softc *);
void	bcsp_start_le(struct bcsp_softc *);

int
bcsp_noread(struct tty *, struct uio *, int)
{
	return ENODEV;
}

const struct hci_ops bcsp_hci = {
    bcsp_enable, bcsp_disable, bcsp_output_cmd, bcsp_output_acl, bcsp_output_sco, bcsp_stats,
    IPL_TTY,
};

} // namespace

struct cfattach bcsp_ca = {"bcsp", {}, sizeof(struct bcsp_softc), DVF_PRIV_ALLOC, bcsp_match,
    bcsp_attach, bcsp_detach, nullptr, nullptr, nullptr};

struct ttyldisc bcsp_disc = {"bcsp", {nullptr, nullptr}, 0, 0, bcspopen, bcspclose,
    bcsp_noread, bcsp_noread, bcspioctl, bcsp_slip_receive, bcsp_slip_transmit, ttymodem,
    ttyerrpoll};

namespace {

// The reflected CRC-CCITT, four bits at a time.
constexpr uint16_t crctbl[16] = {0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306,
    0x7387, 0x8408, 0x9489, 0xA50A, 0xB58B, 0xC60C, 0xD68D, 0xE70E, 0xF78F};

uint16_t
bcsp_crc_update(uint16_t crc, const uint8_t *p, int len)
{
	while (len-- > 0) {
		const uint8_t b = *p++;
		crc = (uint16_t)((crc >> 4) ^ crctbl[(crc ^ b) & 0x0F]);
		crc = (uint16_t)((crc >> 4) ^ crctbl[(crc ^ (b >> 4)) & 0x0F]);
	}
	return crc;
}

uint16_t
bcsp_crc_reverse(uint16_t crc)
{
	uint16_t r = 0;
	for (int i = 0; i < 16; i++, crc >>= 1)
		r = (uint16_t)(r << 1 | (crc & 1));
	return r;
}

uint16_t
bcsp_crc(struct mbuf *m, int len)
{
	uint16_t crc = 0xFFFF;
	for (; m != nullptr && len > 0; m = m->m_next) {
		const int n = m->m_len < len ? m->m_len : len;
		crc = bcsp_crc_update(crc, mtod(m, const uint8_t *), n);
		len -= n;
	}
	return bcsp_crc_reverse(crc);
}

bcsp_softc *
softc(device_t self)
{
	return (struct bcsp_softc *)device_private(self);
}

// The transmitter runs under the terminal's lock.
void
bcsp_kick(struct bcsp_softc *sc)
{
	if (sc->sc_tp == nullptr)
		return;
	mutex_spin_enter(&tty_lock);
	(void)bcsp_slip_transmit(sc->sc_tp);
	mutex_spin_exit(&tty_lock);
}

void
bcsp_sequencing_reset(struct bcsp_softc *sc)
{
	const int s = splhigh();
	mbufq_drain(&sc->sc_seqq);
	mbufq_drain(&sc->sc_unackq);
	splx(s);
	sc->sc_txseq = sc->sc_txack = sc->sc_rxseq = 0;
	sc->sc_winspace = sc->sc_winsize;
	sc->sc_retries = 0;
	sc->sc_need_ack = false;
	callout_stop(&sc->sc_seq_timer);
}

// The packet with its 4-byte header replaced by the HCI indicator; null
// (the packet freed) without memory.
struct mbuf *
to_hci(struct mbuf *m, uint8_t type)
{
	m_adj(m, 4);
	const int len = m->m_pkthdr.len;
	m = m_prepend(m, 1, M_DONTWAIT);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.len = len + 1;
	mtod(m, uint8_t *)[0] = type;
	return m;
}

void
done_reliable(struct bcsp_softc *, struct mbuf *m)
{
	m_freem(m);
}

void
done_unreliable(struct bcsp_softc *sc, struct mbuf *m)
{
	uint8_t h[2];
	m_copydata(m, 0, 2, h);
	if ((h[1] & 0x0F) == BCSP_CHANNEL_HCI_SCO && m_getctx(m) != nullptr) {
		// The unit wants the packet it gave, indicator first.
		if (h[0] & BCSP_HDR_CRC)
			m_adj(m, -2);
		if ((m = to_hci(m, HCI_SCO_DATA_PKT)) == nullptr) {
			sc->sc_stats.err_tx++;
			return;
		}
		if (!hci_complete_sco(sc->sc_unit, m))
			sc->sc_stats.err_tx++;
		return;
	}
	m_freem(m);
}

// Prepends the header's channel; false (the packet freed) when it is
// too long or has no memory.
bool
put_header(struct bcsp_softc *sc, struct mbuf **mp, int channel)
{
	struct mbuf *m = *mp;
	if (m->m_pkthdr.len > BCSP_MAX_PAYLOAD || channel < 1 || channel > 15) {
		m_freem(m);
		sc->sc_stats.err_tx++;
		return false;
	}
	const int len = m->m_pkthdr.len;
	m = m_prepend(m, 4, M_DONTWAIT);
	if (m == nullptr) {
		aprint_error_dev(sc->sc_dev, "out of memory\n");
		sc->sc_stats.err_tx++;
		return false;
	}
	m->m_pkthdr.len = len + 4;
	uint8_t *h = mtod(m, uint8_t *);
	h[0] = h[2] = h[3] = 0;
	h[1] = (uint8_t)channel;
	*mp = m;
	return true;
}

// A refused packet is freed and counted, never kept.
bool
bcsp_tx_reliable_pkt(struct bcsp_softc *sc, struct mbuf *m, int channel)
{
	if (sc->sc_winspace <= 0) {
		m_freem(m);
		sc->sc_stats.err_tx++;
		return false;
	}
	if (!put_header(sc, &m, channel))
		return false;
	struct mbuf *copy = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
	if (copy == nullptr) {
		aprint_error_dev(sc->sc_dev, "out of memory\n");
		m_freem(m);
		sc->sc_stats.err_tx++;
		return false;
	}
	mtod(m, uint8_t *)[0] = (uint8_t)sc->sc_txseq;
	mtod(copy, uint8_t *)[0] = (uint8_t)sc->sc_txseq;
	callout_schedule(&sc->sc_seq_timer, sc->sc_timeout);
	const int s = splhigh();
	mbufq_enqueue(&sc->sc_unackq, m);
	mbufq_enqueue(&sc->sc_seqq, copy);
	splx(s);
	sc->sc_txseq = (sc->sc_txseq + 1) & 7;
	sc->sc_winspace--;
	bcsp_mux_transmit(sc);
	return true;
}

bool
bcsp_tx_unreliable_pkt(struct bcsp_softc *sc, struct mbuf *m, int channel)
{
	if (!put_header(sc, &m, channel))
		return false;
	mbufq_enqueue(&sc->sc_dgq, m);
	bcsp_mux_transmit(sc);
	return true;
}

// Moves at most a packet of each output queue to its path; runs only
// while nothing is being sent.
void
bcsp_start(struct bcsp_softc *sc)
{
	KASSERT(!(sc->sc_flags & BCSP_XMIT));
	struct mbuf *m;
	if (sc->sc_winspace > 0 && (m = mbufq_dequeue(&sc->sc_aclq)) != nullptr) {
		sc->sc_flags |= BCSP_XMIT;
		sc->sc_stats.acl_tx++;
		m_adj(m, 1);
		(void)bcsp_tx_reliable_pkt(sc, m, BCSP_CHANNEL_HCI_ACL);
	}
	if (sc->sc_winspace > 0 && (m = mbufq_dequeue(&sc->sc_cmdq)) != nullptr) {
		sc->sc_flags |= BCSP_XMIT;
		sc->sc_stats.cmd_tx++;
		m_adj(m, 1);
		(void)bcsp_tx_reliable_pkt(sc, m, BCSP_CHANNEL_HCI_CMDEVT);
	}
	if ((m = mbufq_dequeue(&sc->sc_scoq)) != nullptr) {
		sc->sc_flags |= BCSP_XMIT;
		sc->sc_stats.sco_tx++;
		m_adj(m, 1);
		(void)bcsp_tx_unreliable_pkt(sc, m, BCSP_CHANNEL_HCI_SCO);
	}
}

void
bcsp_mux_transmit(struct bcsp_softc *sc)
{
	if (sc->sc_txp != nullptr)
		return;
	struct mbuf *m = nullptr;
	if (sc->sc_le_mode) {
		struct mbuf *prev = nullptr;
		for (m = sc->sc_dgq.head; m != nullptr; prev = m, m = m->m_nextpkt)
			if ((mtod(m, uint8_t *)[1] & 0x0F) == BCSP_CHANNEL_LE)
				break;
		if (m == nullptr)
			return;
		if (prev == nullptr)
			sc->sc_dgq.head = m->m_nextpkt;
		else
			prev->m_nextpkt = m->m_nextpkt;
		if (sc->sc_dgq.tail == m)
			sc->sc_dgq.tail = prev;
		m->m_nextpkt = nullptr;
		sc->sc_transmit_done = done_unreliable;
	} else if ((m = mbufq_dequeue(&sc->sc_dgq)) != nullptr) {
		sc->sc_transmit_done = done_unreliable;
	} else {
		const int s = splhigh();
		m = mbufq_dequeue(&sc->sc_seqq);
		splx(s);
		if (m != nullptr) {
			mtod(m, uint8_t *)[0] |= BCSP_HDR_RELIABLE;
			sc->sc_transmit_done = done_reliable;
		} else {
			if (!(sc->sc_flags & BCSP_XMIT))
				bcsp_start(sc);
			if (sc->sc_txp != nullptr || !sc->sc_need_ack)
				return;
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				aprint_error_dev(sc->sc_dev, "out of memory\n");
				return;
			}
			memset(mtod(m, uint8_t *), 0, 4);
			m->m_len = m->m_pkthdr.len = 4;
			sc->sc_transmit_done = done_reliable;
		}
	}
	KASSERT(m->m_len >= 4);

	uint8_t *h = mtod(m, uint8_t *);
	const int plen = m->m_pkthdr.len - 4;
	h[0] = (uint8_t)((h[0] & ~0x78) | (sc->sc_txack << 3) | (sc->sc_txcrc ? BCSP_HDR_CRC : 0));
	sc->sc_need_ack = false;
	h[1] = (uint8_t)((h[1] & 0x0F) | (plen & 0x0F) << 4);
	h[2] = (uint8_t)(plen >> 4);
	h[3] = (uint8_t)~(h[0] + h[1] + h[2]);
	if (sc->sc_txcrc) {
		const uint16_t crc = bcsp_crc(m, m->m_pkthdr.len);
		const uint8_t c[2] = {(uint8_t)(crc >> 8), (uint8_t)crc};
		m_copyback(m, m->m_pkthdr.len, 2, c);
	}
	sc->sc_txp = m;
	sc->sc_txoff = 0;
	sc->sc_flags |= BCSP_XMIT;
}

// Queues a link-establishment message. Missing memory is reported here;
// false when the unreliable path refused the message, which each caller
// reports in its own words.
bool
le_put(struct bcsp_softc *sc, enum le_msg which)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		aprint_error_dev(sc->sc_dev, "out of memory\n");
		return true;
	}
	memcpy(mtod(m, uint8_t *), pkt[which].msg, 4);
	m->m_len = m->m_pkthdr.len = 4;
	m_setctx(m, nullptr);
	return bcsp_tx_unreliable_pkt(sc, m, BCSP_CHANNEL_LE);
}

void
le_send(struct bcsp_softc *sc, enum le_msg which)
{
	if (!le_put(sc, which))
		aprint_error_dev(sc->sc_dev, "le-packet transmit failed\n");
}

void
bcsp_le_timeout(void *arg)
{
	struct bcsp_softc *sc = (struct bcsp_softc *)arg;
	const int s = spltty();
	callout_ack(&sc->sc_le_timer);
	switch (sc->sc_le_state) {
	case LE_SHY:
		if (!sc->sc_muzzled)
			le_send(sc, LE_SYNC);
		break;
	case LE_CURIOUS:
		le_send(sc, LE_CONF);
		break;
	default:
		aprint_error_dev(sc->sc_dev, "timeout happen at unknown state %d\n",
		    sc->sc_le_state);
		splx(s);
		return;
	}
	callout_schedule(&sc->sc_le_timer, hz);
	splx(s);
	bcsp_kick(sc);
}

void
bcsp_timer_timeout(void *arg)
{
	struct bcsp_softc *sc = (struct bcsp_softc *)arg;
	const int s = spltty();
	callout_ack(&sc->sc_seq_timer);
	int copied = 0;
	for (struct mbuf *m = sc->sc_unackq.head; m != nullptr; m = m->m_nextpkt) {
		struct mbuf *copy = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (copy == nullptr) {
			aprint_error_dev(sc->sc_dev, "out of memory\n");
			break;
		}
		const int t = splhigh();
		mbufq_enqueue(&sc->sc_seqq, copy);
		splx(t);
		copied++;
	}
	if (copied > 0 && ++sc->sc_retries >= sc->sc_retry_limit) {
		aprint_error_dev(sc->sc_dev,
		    "reached the retry limit. restart the link-establishment\n");
		bcsp_sequencing_reset(sc);
		bcsp_start_le(sc);
	} else {
		callout_schedule(&sc->sc_seq_timer, sc->sc_timeout);
	}
	bcsp_mux_transmit(sc);
	splx(s);
	bcsp_kick(sc);
}

void
bcsp_start_le(struct bcsp_softc *sc)
{
	sc->sc_le_mode = true;
	if (!sc->sc_muzzled)
		le_send(sc, LE_SYNC);
	callout_schedule(&sc->sc_le_timer, hz);
	sc->sc_le_state = LE_SHY;
}

void
bcsp_input_le(struct bcsp_softc *sc, struct mbuf *m)
{
	uint8_t b[4];
	int which = -1;
	if (m->m_pkthdr.len == 4) {
		m_copydata(m, 0, 4, b);
		for (int i = 0; i < (int)__arraycount(pkt); i++)
			if (memcmp(b, pkt[i].msg, 4) == 0)
				which = i;
	}
	m_freem(m);
	if (which < 0) {
		aprint_error_dev(sc->sc_dev, "received unknown packet\n");
		return;
	}
	switch (sc->sc_le_state) {
	case LE_SHY:
		if (which == LE_SYNC) {
			sc->sc_muzzled = false;
			le_send(sc, LE_SYNC_RESP);
		} else if (which == LE_SYNC_RESP) {
			callout_schedule(&sc->sc_le_timer, hz);
			le_send(sc, LE_CONF);
			sc->sc_le_state = LE_CURIOUS;
		} else {
			aprint_error_dev(sc->sc_dev, "received an unknown packet at shy\n");
		}
		break;
	case LE_CURIOUS:
		if (which == LE_SYNC) {
			le_send(sc, LE_SYNC_RESP);
		} else if (which == LE_CONF) {
			le_send(sc, LE_CONF_RESP);
		} else if (which == LE_CONF_RESP) {
			sc->sc_le_mode = false;
			callout_stop(&sc->sc_le_timer);
			sc->sc_le_state = LE_GARRULOUS;
		} else {
			aprint_error_dev(sc->sc_dev, "received unknown packet at curious\n");
		}
		break;
	case LE_GARRULOUS:
		if (which == LE_CONF) {
			le_send(sc, LE_CONF_RESP);
		} else if (which == LE_SYNC) {
			aprint_error_dev(sc->sc_dev, "received sync! peer to reset?\n");
			bcsp_sequencing_reset(sc);
			sc->sc_le_mode = true;
			le_send(sc, LE_SYNC);
			callout_schedule(&sc->sc_le_timer, hz);
			sc->sc_le_state = LE_SHY;
		} else {
			aprint_error_dev(sc->sc_dev, "received unknown packet at garrulous\n");
		}
		break;
	default:
		break;
	}
}

// The received acknowledgement frees the packets it covers.
void
bcsp_ack(struct bcsp_softc *sc, int ack)
{
	int n = 0, found = -1;
	for (struct mbuf *m = sc->sc_unackq.head; m != nullptr; m = m->m_nextpkt, n++)
		if (((mtod(m, uint8_t *)[0] & 7) + 1) % 8 == ack) {
			found = n;
			break;
		}
	if (found >= 0) {
		const int s = splhigh();
		for (int i = 0; i <= found; i++) {
			m_freem(mbufq_dequeue(&sc->sc_unackq));
			sc->sc_winspace++;
		}
		splx(s);
	}
	sc->sc_retries = 0;
	if (sc->sc_winspace >= sc->sc_winsize)
		callout_stop(&sc->sc_seq_timer);
	else
		callout_schedule(&sc->sc_seq_timer, sc->sc_timeout);
}

void
deliver(struct bcsp_softc *sc, struct mbuf *m, uint8_t type,
    bool (*input)(struct hci_unit *, struct mbuf *), uint32_t *count)
{
	if ((m = to_hci(m, type)) == nullptr) {
		sc->sc_stats.err_rx++;
		return;
	}
	if (!(*input)(sc->sc_unit, m))
		sc->sc_stats.err_rx++;
	(*count)++;
}

// A whole SLIP frame.
void
bcsp_input(struct bcsp_softc *sc, struct mbuf *m)
{
	int len = m->m_pkthdr.len;
	uint8_t h[4];
	if (len < 4) {
		m_freem(m);
		return;
	}
	m_copydata(m, 0, 4, h);
	const bool crc = (h[0] & BCSP_HDR_CRC) != 0;
	if (crc)
		len -= 2;
	const int plen = (h[1] >> 4) | h[2] << 4;
	if (len < 4 || len > 4 + BCSP_MAX_PAYLOAD || ((h[0] + h[1] + h[2] + h[3]) & 0xFF) != 0xFF ||
	    plen + 4 != len) {
		m_freem(m);
		return;
	}
	if (crc) {
		uint8_t c[2];
		m_copydata(m, len, 2, c);
		if (bcsp_crc(m, len) != (uint16_t)(c[0] << 8 | c[1])) {
			m_freem(m);
			return;
		}
		m_adj(m, -2);
	}
	if (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr)
		return;

	bcsp_ack(sc, (h[0] >> 3) & 7);
	const int seq = h[0] & 7, channel = h[1] & 0x0F;
	if (seq == 0 && channel == 0 && plen == 0) {
		m_freem(m);
		return;
	}
	if (h[0] & BCSP_HDR_RELIABLE) {
		if (seq != sc->sc_rxseq) {
			// The peer missed our acknowledgement: it goes again.
			m_freem(m);
			sc->sc_need_ack = true;
			bcsp_mux_transmit(sc);
			return;
		}
		switch (channel) {
		case BCSP_CHANNEL_HCI_CMDEVT:
			deliver(sc, m, HCI_EVENT_PKT, hci_input_event, &sc->sc_stats.evt_rx);
			break;
		case BCSP_CHANNEL_HCI_ACL:
			deliver(sc, m, HCI_ACL_DATA_PKT, hci_input_acl, &sc->sc_stats.acl_rx);
			break;
		case BCSP_CHANNEL_HCI_SCO:
			deliver(sc, m, HCI_SCO_DATA_PKT, hci_input_sco, &sc->sc_stats.sco_rx);
			break;
		default:
			aprint_error_dev(sc->sc_dev,
			    "received reliable packet with not support channel %d\n", channel);
			m_freem(m);
			break;
		}
		sc->sc_rxseq = (sc->sc_rxseq + 1) & 7;
		sc->sc_txack = sc->sc_rxseq;
		sc->sc_need_ack = true;
		bcsp_mux_transmit(sc);
		return;
	}
	switch (channel) {
	case BCSP_CHANNEL_LE:
		m_adj(m, 4);
		bcsp_input_le(sc, m);
		break;
	case BCSP_CHANNEL_HCI_SCO:
		deliver(sc, m, HCI_SCO_DATA_PKT, hci_input_sco, &sc->sc_stats.sco_rx);
		break;
	default:
		aprint_error_dev(sc->sc_dev,
		    "received unreliable packet with not support channel %d\n", channel);
		m_freem(m);
		break;
	}
	bcsp_mux_transmit(sc);
}

bool
rx_append(struct bcsp_softc *sc, uint8_t c)
{
	struct mbuf *m = sc->sc_rxp;
	struct mbuf *last = m;
	while (last->m_next != nullptr)
		last = last->m_next;
	if (M_TRAILINGSPACE(last) == 0) {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return false;
		n->m_len = 0;
		last->m_next = n;
		last = n;
	}
	mtod(last, uint8_t *)[last->m_len++] = c;
	m->m_pkthdr.len++;
	return true;
}

int
bcsp_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
sysctl_setup(struct bcsp_softc *sc)
{
	const struct sysctlnode *node = nullptr;
	int rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "hw", nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	if (rc == 0)
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, &node, 0, CTLTYPE_NODE,
		    device_xname(sc->sc_dev), nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_CREATE,
		    CTL_EOL);
	const struct {
		const char *name;
		int type;
		void *var;
	} leaves[] = {
	    {"muzzled", CTLTYPE_BOOL, &sc->sc_muzzled},
	    {"txcrc", CTLTYPE_INT, &sc->sc_txcrc},
	    {"timeout", CTLTYPE_INT, &sc->sc_timeout},
	    {"winsize", CTLTYPE_INT, &sc->sc_winsize},
	    {"retry_limit", CTLTYPE_INT, &sc->sc_retry_limit},
	};
	for (const auto &t : leaves) {
		if (rc != 0 || node == nullptr)
			break;
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, CTLFLAG_READWRITE, t.type,
		    t.name, nullptr, nullptr, 0, t.var, 0, CTL_HW, node->sysctl_num, CTL_CREATE,
		    CTL_EOL);
	}
	if (rc != 0)
		aprint_error_dev(sc->sc_dev, "sysctl_createv failed (rc = %d)\n", rc);
}

void
bcsp_attach(device_t, device_t self, void *)
{
	struct bcsp_softc *sc = softc(self);
	aprint_normal("\n");
	sc->sc_dev = self;
	callout_init(&sc->sc_seq_timer, 0);
	callout_setfunc(&sc->sc_seq_timer, bcsp_timer_timeout, sc);
	callout_init(&sc->sc_le_timer, 0);
	callout_setfunc(&sc->sc_le_timer, bcsp_le_timeout, sc);
	sc->sc_timeout = hz / 4 > 0 ? hz / 4 : 1;
	sc->sc_winsize = 4;
	sc->sc_retry_limit = 20;
	sc->sc_txrsv = -1;
	sc->sc_rxexp = SLIP_FRAME_END;
	mbufq_init(&sc->sc_cmdq);
	mbufq_init(&sc->sc_aclq);
	mbufq_init(&sc->sc_scoq);
	mbufq_init(&sc->sc_seqq);
	mbufq_init(&sc->sc_unackq);
	mbufq_init(&sc->sc_dgq);
	sc->sc_unit = hci_attach(&bcsp_hci, self, 0);
	if (sc->sc_unit == nullptr)
		aprint_error_dev(self, "HCI attach failed\n");
	sysctl_setup(sc);
}

int
bcsp_detach(device_t self, int)
{
	struct bcsp_softc *sc = softc(self);
	bcsp_disable(self);
	if (sc->sc_unit != nullptr) {
		hci_detach(sc->sc_unit);
		sc->sc_unit = nullptr;
	}
	callout_halt(&sc->sc_seq_timer, nullptr);
	callout_destroy(&sc->sc_seq_timer);
	callout_halt(&sc->sc_le_timer, nullptr);
	callout_destroy(&sc->sc_le_timer);
	mbufq_drain(&sc->sc_seqq);
	mbufq_drain(&sc->sc_unackq);
	mbufq_drain(&sc->sc_dgq);
	m_freem(sc->sc_rxp);
	sc->sc_rxp = nullptr;
	sysctl_teardown(&sc->sc_log);
	return 0;
}

int
bcspopen(dev_t, struct tty *tp)
{
	int error = kauth_authorize_device(kauth_cred_get(), KAUTH_DEVICE_BLUETOOTH_BCSP,
	    (void *)(intptr_t)4, tp, nullptr, nullptr);
	if (error)
		return error;
	if (tp->t_ldisc == &bcsp_disc && tp->t_sc != nullptr)
		return EBUSY;

	const int unit = bt_ldisc_unit(&bcsp_cd);
	aprint_normal("%s%d at tty major %llu minor %llu", bcsp_cd.cd_name, unit,
	    (unsigned long long)major(tp->t_dev), (unsigned long long)minor(tp->t_dev));
	device_t dev = bt_ldisc_attach(&bcsp_cd, unit);
	if (dev == nullptr)
		return EIO;
	struct bcsp_softc *sc = softc(dev);
	const int s = spltty();
	sc->sc_tp = tp;
	tp->t_sc = sc;
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, FREAD | FWRITE);
	mutex_spin_exit(&tty_lock);
	sc->sc_txrsv = SLIP_FRAME_END;
	bcsp_sequencing_reset(sc);
	bcsp_start_le(sc);
	splx(s);
	bcsp_kick(sc);
	return 0;
}

int
bcspclose(struct tty *tp, int)
{
	struct bcsp_softc *sc = (struct bcsp_softc *)tp->t_sc;
	if (sc != nullptr) {
		callout_stop(&sc->sc_le_timer);
		sc->sc_le_mode = true;
		if (!le_put(sc, LE_SYNC))
			aprint_error_dev(sc->sc_dev, "link-establishment terminations failed\n");
		bcsp_kick(sc);
		mbufq_drain(&sc->sc_dgq);
		bcsp_sequencing_reset(sc);
	}
	const int s = spltty();
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, FREAD | FWRITE);
	mutex_spin_exit(&tty_lock);
	// A line closed by its own driver would otherwise come back as a
	// BCSP line, with a new unit, at its next open.
	ttyldisc_release(tp->t_ldisc);
	tp->t_ldisc = ttyldisc_default();
	tp->t_sc = nullptr;
	splx(s);
	if (sc != nullptr && sc->sc_tp == tp) {
		sc->sc_tp = nullptr;
		bt_ldisc_detach(sc->sc_dev);
	}
	return 0;
}

int
bcspioctl(struct tty *, u_long, void *, int, struct lwp *)
{
	return EPASSTHROUGH;
}

int
bcsp_slip_receive(int c, struct tty *tp)
{
	struct bcsp_softc *sc = (struct bcsp_softc *)tp->t_sc;
	if (sc == nullptr)
		return 0;
	const uint8_t b = (uint8_t)c;
	sc->sc_stats.byte_rx++;
	if (sc->sc_rxp == nullptr) {
		if (b != SLIP_FRAME_END)
			return 0;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr) {
			aprint_error_dev(sc->sc_dev, "out of memory\n");
			sc->sc_stats.err_rx++;
			return 0;
		}
		m->m_len = m->m_pkthdr.len = 0;
		sc->sc_rxp = m;
		sc->sc_rxexp = 0;
		return 0;
	}
	if (b == SLIP_FRAME_END) {
		// A frame end right after the start marker is the start marker.
		if (sc->sc_rxp->m_pkthdr.len == 0)
			return 0;
		struct mbuf *m = sc->sc_rxp;
		sc->sc_rxp = nullptr;
		sc->sc_rxexp = SLIP_FRAME_END;
		const int s = spltty();
		bcsp_input(sc, m);
		splx(s);
		bcsp_kick(sc);
		return 0;
	}
	uint8_t v = b;
	if (sc->sc_rxexp == SLIP_FRAME_ESCAPE) {
		sc->sc_rxexp = 0;
		if (b == SLIP_ESCAPE_END)
			v = SLIP_FRAME_END;
		else if (b == SLIP_ESCAPE_ESCAPE)
			v = SLIP_FRAME_ESCAPE;
	} else if (b == SLIP_FRAME_ESCAPE) {
		sc->sc_rxexp = SLIP_FRAME_ESCAPE;
		return 0;
	}
	if (!rx_append(sc, v)) {
		aprint_error_dev(sc->sc_dev, "out of memory\n");
		sc->sc_stats.err_rx++;
		m_freem(sc->sc_rxp);
		sc->sc_rxp = nullptr;
		sc->sc_rxexp = SLIP_FRAME_END;
	}
	return 0;
}

// One byte to the line; false when the line's queue is full.
bool
line_put(struct bcsp_softc *sc, struct tty *tp, uint8_t b)
{
	if (putc(b, &tp->t_outq) != 0)
		return false;
	sc->sc_stats.byte_tx++;
	return true;
}

// Called with tty_lock held, as the terminal layer calls a start routine.
int
bcsp_slip_transmit(struct tty *tp)
{
	struct bcsp_softc *sc = (struct bcsp_softc *)tp->t_sc;
	if (sc == nullptr)
		return 0;
	for (;;) {
		struct mbuf *m = sc->sc_txp;
		if (m == nullptr) {
			sc->sc_flags &= ~BCSP_XMIT;
			bcsp_mux_transmit(sc);
			if (sc->sc_txp == nullptr)
				break;
			continue;
		}
		if (sc->sc_txrsv >= 0) {
			if (!line_put(sc, tp, (uint8_t)sc->sc_txrsv))
				break;
			sc->sc_txrsv = -1;
		}
		bool full = false;
		while (sc->sc_txoff < m->m_pkthdr.len) {
			uint8_t b;
			m_copydata(m, sc->sc_txoff, 1, &b);
			if (b == SLIP_FRAME_END || b == SLIP_FRAME_ESCAPE) {
				if (!line_put(sc, tp, SLIP_FRAME_ESCAPE)) {
					full = true;
					break;
				}
				sc->sc_txoff++;
				const uint8_t second =
				    b == SLIP_FRAME_END ? SLIP_ESCAPE_END : SLIP_ESCAPE_ESCAPE;
				if (!line_put(sc, tp, second)) {
					sc->sc_txrsv = second;
					full = true;
					break;
				}
				continue;
			}
			if (!line_put(sc, tp, b)) {
				full = true;
				break;
			}
			sc->sc_txoff++;
		}
		if (full || !line_put(sc, tp, SLIP_FRAME_END))
			break;
		sc->sc_txrsv = SLIP_FRAME_END;
		sc->sc_txp = nullptr;
		sc->sc_txoff = 0;
		(*sc->sc_transmit_done)(sc, m);
	}
	if (tp->t_outq.cl_count > 0 && tp->t_oproc != nullptr)
		(*tp->t_oproc)(tp);
	return 0;
}

int
bcsp_enable(device_t self)
{
	struct bcsp_softc *sc = softc(self);
	if (sc->sc_flags & BCSP_ENABLED)
		return 0;
	const int s = spltty();
	sc->sc_flags |= BCSP_ENABLED;
	sc->sc_flags &= ~BCSP_XMIT;
	splx(s);
	return 0;
}

void
bcsp_disable(device_t self)
{
	struct bcsp_softc *sc = softc(self);
	if (!(sc->sc_flags & BCSP_ENABLED))
		return;
	const int s = spltty();
	m_freem(sc->sc_rxp);
	sc->sc_rxp = nullptr;
	sc->sc_rxexp = SLIP_FRAME_END;
	m_freem(sc->sc_txp);
	sc->sc_txp = nullptr;
	sc->sc_txoff = 0;
	mbufq_drain(&sc->sc_cmdq);
	mbufq_drain(&sc->sc_aclq);
	mbufq_drain(&sc->sc_scoq);
	sc->sc_flags &= ~BCSP_ENABLED;
	splx(s);
}

void
output(struct bcsp_softc *sc, struct mbufq *q, struct mbuf *m)
{
	const int s = spltty();
	mbufq_enqueue(q, m);
	if (!(sc->sc_flags & BCSP_XMIT))
		bcsp_start(sc);
	splx(s);
	bcsp_kick(sc);
}

void
bcsp_output_cmd(device_t self, struct mbuf *m)
{
	m_setctx(m, nullptr);
	output(softc(self), &softc(self)->sc_cmdq, m);
}

void
bcsp_output_acl(device_t self, struct mbuf *m)
{
	m_setctx(m, nullptr);
	output(softc(self), &softc(self)->sc_aclq, m);
}

void
bcsp_output_sco(device_t self, struct mbuf *m)
{
	output(softc(self), &softc(self)->sc_scoq, m);
}

void
bcsp_stats(device_t self, struct bt_stats *out, int clear)
{
	struct bcsp_softc *sc = softc(self);
	const int s = spltty();
	*out = sc->sc_stats;
	if (clear)
		memset(&sc->sc_stats, 0, sizeof(sc->sc_stats));
	splx(s);
}

} // namespace

void
bcspattach(int)
{
	bt_ldisc_register(&bcsp_disc, &bcsp_cd, &bcsp_ca);
}

PSEUDO_DEVICE(bcsp);
