// The plain HCI UART transport: a line discipline that makes the serial
// line's controller an HCI unit. Each packet crosses the line as the stack
// holds it, indicator first, so sending copies bytes and receiving only
// finds the boundaries from the headers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kauth.h"
#include "sys/mbuf.h"
#include "sys/tty.h"
#include "sys/fcntl.h"
#include "sys/intr.h"
#include "netbt/hci.h"
#include "dev/bluetooth/bt_ldisc.h"
#include "lib/libkern/libkern.h"

// Opening a terminal line under this discipline creates a device with its HCI unit, and t_sc and
// sc_tp then link line and softc until close. Received bytes reach btuartinput one at a time,
// gather in sc_rxp and go to the stack's input routine for their type once the packet is complete.
// Packets to send wait in three queues until btuartstart, run by the output routines and by the
// terminal layer, copies them to the line's output queue. Input and start do nothing until the
// unit has been enabled.
extern struct cfdriver btuart_cd;

namespace {

// A packet passes through the type state, one header state and the matching data state; rx_append
// goes back to the type state when it begins a new mbuf.
enum btuart_state : int {
	BTUART_RECV_PKT_TYPE = 0,
	BTUART_RECV_ACL_HDR = 1,
	BTUART_RECV_SCO_HDR = 2,
	BTUART_RECV_EVENT_HDR = 3,
	BTUART_RECV_ACL_DATA = 4,
	BTUART_RECV_SCO_DATA = 5,
	BTUART_RECV_EVENT_DATA = 6,
};

struct btuart_softc {
	device_t sc_dev;
	struct tty *sc_tp;
	bool sc_enabled;
	struct hci_unit *sc_unit;
	struct bt_stats sc_stats;
	int sc_state;
	// Bytes still missing from the part named by sc_state: 1 for the type, then the header's size,
	// then the length the header gives.
	int sc_want;
	// Null between packets; the next byte is then taken as a packet type.
	struct mbuf *sc_rxp;
	// While true, output only queues and relies on a later start call; btuartstart clears it when
	// all three queues are empty.
	bool sc_xmit;
	struct mbuf *sc_txp;
	int sc_txoff;		// bytes of sc_txp already on the line
	struct mbufq sc_cmdq;
	struct mbufq sc_aclq;
	struct mbufq sc_scoq;
};

int	btuart_match(device_t, cfdata_t, void *);
void	btuart_attach(device_t, device_t, void *);
int	btuart_detach(device_t, int);
int	btuartopen(dev_t, struct tty *);
int	btuartclose(struct tty *, int);
int	btuartioctl(struct tty *, u_long, void *, int, struct lwp *);
int	btuartinput(int, struct tty *);
int	btuartstart(struct tty *);
int	btuart_enable(device_t);
void	btuart_disable(device_t);
void	btuart_output_cmd(device_t, struct mbuf *);
void	btuart_output_acl(device_t, struct mbuf *);
void	btuart_output_sco(device_t, struct mbuf *);
void	btuart_stats(device_t, struct bt_stats *, int);

int
btuart_noread(struct tty *, struct uio *, int)
{
	return ENODEV;
}

const struct hci_ops btuart_hci = {
    btuart_enable, btuart_disable, btuart_output_cmd, btuart_output_acl, btuart_output_sco,
    btuart_stats, IPL_TTY,
};

} // namespace

struct cfattach btuart_ca = {"btuart", {}, sizeof(struct btuart_softc), DVF_PRIV_ALLOC, btuart_match,
    btuart_attach, btuart_detach, nullptr, nullptr, nullptr};

struct ttyldisc btuart_disc = {"btuart", {nullptr, nullptr}, 0, 0, btuartopen, btuartclose,
    btuart_noread, btuart_noread, btuartioctl, btuartinput, btuartstart, ttymodem, ttyerrpoll};

namespace {

int
btuart_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
btuart_attach(device_t, device_t self, void *)
{
	struct btuart_softc *sc = (struct btuart_softc *)device_private(self);
	sc->sc_dev = self;
	mbufq_init(&sc->sc_cmdq);
	mbufq_init(&sc->sc_aclq);
	mbufq_init(&sc->sc_scoq);
	// The queues are set up first because the stack may use the operations as soon as it knows the
	// unit.
	sc->sc_unit = hci_attach(&btuart_hci, self, 0);
	if (sc->sc_unit == nullptr)
		aprint_error_dev(self, "HCI attach failed\n");
}

int
btuart_detach(device_t self, int)
{
	struct btuart_softc *sc = (struct btuart_softc *)device_private(self);
	// Disabling first frees the held packets and stops input from reaching the unit before it goes
	// away.
	btuart_disable(self);
	if (sc->sc_unit != nullptr) {
		hci_detach(sc->sc_unit);
		sc->sc_unit = nullptr;
	}
	return 0;
}

int
btuartopen(dev_t, struct tty *tp)
{
	int error = kauth_authorize_device(kauth_cred_get(), KAUTH_DEVICE_BLUETOOTH_BTUART,
	    (void *)(intptr_t)5, tp, nullptr, nullptr);
	if (error)
		return error;
	// t_sc belongs to whichever discipline the line has, so it shows an open btuart only together
	// with t_ldisc.
	if (tp->t_ldisc == &btuart_disc && tp->t_sc != nullptr)
		return EBUSY;

	const int unit = bt_ldisc_unit(&btuart_cd);
	device_t dev = bt_ldisc_attach(&btuart_cd, unit);
	if (dev == nullptr)
		return EIO;
	struct btuart_softc *sc = (struct btuart_softc *)device_private(dev);
	aprint_normal_dev(dev, "major %llu minor %llu\n", (unsigned long long)major(tp->t_dev),
	    (unsigned long long)minor(tp->t_dev));
	// spltty keeps input out until both links are set; the flush drops what was queued under the
	// former discipline.
	const int s = spltty();
	sc->sc_tp = tp;
	tp->t_sc = sc;
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, FREAD | FWRITE);
	mutex_spin_exit(&tty_lock);
	splx(s);
	return 0;
}

int
btuartclose(struct tty *tp, int)
{
	struct btuart_softc *sc = (struct btuart_softc *)tp->t_sc;
	const int s = spltty();
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, FREAD | FWRITE);
	mutex_spin_exit(&tty_lock);
	// A line closed by its own driver would otherwise come back as an
	// H4 line, with a new unit, at its next open.
	ttyldisc_release(tp->t_ldisc);
	tp->t_ldisc = ttyldisc_default();
	// With t_sc null, input and start return at once, so this must come before the softc is
	// detached.
	tp->t_sc = nullptr;
	splx(s);
	if (sc != nullptr && sc->sc_tp == tp) {
		bt_ldisc_detach(sc->sc_dev);
	}
	return 0;
}

int
btuartioctl(struct tty *, u_long, void *, int, struct lwp *)
{
	return EPASSTHROUGH;
}

// Adds one byte to the packet under construction; false when no memory.
bool
rx_append(struct btuart_softc *sc, uint8_t c)
{
	struct mbuf *m = sc->sc_rxp;
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return false;
		m->m_len = m->m_pkthdr.len = 0;
		sc->sc_rxp = m;
		sc->sc_state = BTUART_RECV_PKT_TYPE;
		sc->sc_want = 1;
	}
	struct mbuf *last = m;
	while (last->m_next != nullptr)
		last = last->m_next;
	if (M_TRAILINGSPACE(last) == 0) {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return false;
		n->m_len = 0;
		// If m_clget fails the plain mbuf is used, and the chain just grows again sooner.
		if (sc->sc_want > 425)
			(void)m_clget(n, M_DONTWAIT);
		last->m_next = n;
		last = n;
	}
	mtod(last, uint8_t *)[last->m_len++] = c;
	m->m_pkthdr.len++;
	return true;
}

void
rx_deliver(struct btuart_softc *sc, bool (*input)(struct hci_unit *, struct mbuf *),
    uint32_t *count)
{
	struct mbuf *m = sc->sc_rxp;
	// Cleared before the call because the input routine takes over the mbuf; the next byte then
	// starts a new packet. A refused packet counts both as an error and under its type.
	sc->sc_rxp = nullptr;
	if (!(*input)(sc->sc_unit, m))
		sc->sc_stats.err_rx++;
	(*count)++;
}

// Counts sc_want down and acts when a part is complete. For the event 04 0E 04 01 03 0C 00, the
// type sets sc_want to 2, the header's last byte sets it to 4, and the seventh byte delivers the
// packet.
int
btuartinput(int c, struct tty *tp)
{
	struct btuart_softc *sc = (struct btuart_softc *)tp->t_sc;
	if (sc == nullptr || !sc->sc_enabled)
		return 0;
	if (!rx_append(sc, (uint8_t)c)) {
		aprint_error_dev(sc->sc_dev, "out of memory\n");
		sc->sc_stats.err_rx++;
		return 0;
	}
	sc->sc_stats.byte_rx++;
	if (--sc->sc_want > 0)
		return 0;

	uint8_t h[5];
	switch (sc->sc_state) {
	case BTUART_RECV_PKT_TYPE:
		switch (c & 0xFF) {
		case HCI_ACL_DATA_PKT:
			sc->sc_state = BTUART_RECV_ACL_HDR;
			sc->sc_want = 4;
			break;
		case HCI_SCO_DATA_PKT:
			sc->sc_state = BTUART_RECV_SCO_HDR;
			sc->sc_want = 3;
			break;
		case HCI_EVENT_PKT:
			sc->sc_state = BTUART_RECV_EVENT_HDR;
			sc->sc_want = 2;
			break;
		// An unknown type costs one byte: it is dropped and the next byte is tried as a type.
		default:
			aprint_error_dev(sc->sc_dev, "Unknown packet type=%#x!\n", c & 0xFF);
			sc->sc_stats.err_rx++;
			m_freem(sc->sc_rxp);
			sc->sc_rxp = nullptr;
			return 0;
		}
		return 0;
	case BTUART_RECV_ACL_HDR:
		m_copydata(sc->sc_rxp, 0, 5, h);
		sc->sc_state = BTUART_RECV_ACL_DATA;
		// The length is little-endian: h[3] = 0x1B and h[4] = 0x01 give 0x011B, or 283 bytes. h[0]
		// is the packet type.
		sc->sc_want = h[3] | h[4] << 8;
		break;
	case BTUART_RECV_SCO_HDR:
		m_copydata(sc->sc_rxp, 0, 4, h);
		sc->sc_state = BTUART_RECV_SCO_DATA;
		sc->sc_want = h[3];
		break;
	case BTUART_RECV_EVENT_HDR:
		m_copydata(sc->sc_rxp, 0, 3, h);
		sc->sc_state = BTUART_RECV_EVENT_DATA;
		sc->sc_want = h[2];
		break;
	case BTUART_RECV_ACL_DATA:
	case BTUART_RECV_SCO_DATA:
	case BTUART_RECV_EVENT_DATA:
		sc->sc_want = 0;
		break;
	default:
		panic("%s: invalid state %d!\n", device_xname(sc->sc_dev), sc->sc_state);
	}
	// A header announcing no data falls through and is delivered at once, since no further byte
	// would trigger it. The state is already the data state, which the next switch relies on.
	if (sc->sc_want > 0)
		return 0;
	switch (sc->sc_state) {
	case BTUART_RECV_ACL_DATA:
		rx_deliver(sc, hci_input_acl, &sc->sc_stats.acl_rx);
		break;
	case BTUART_RECV_SCO_DATA:
		rx_deliver(sc, hci_input_sco, &sc->sc_stats.sco_rx);
		break;
	default:
		rx_deliver(sc, hci_input_event, &sc->sc_stats.evt_rx);
		break;
	}
	return 0;
}

// Called with tty_lock held, as the terminal layer calls a start routine.
int
btuartstart(struct tty *tp)
{
	struct btuart_softc *sc = (struct btuart_softc *)tp->t_sc;
	if (sc == nullptr || !sc->sc_enabled)
		return 0;
	struct mbuf *m = sc->sc_txp;
	if (m == nullptr) {
		// Commands go before SCO and SCO before ACL, but the choice is made only between packets:
		// one already in sc_txp is finished first. Packets are counted here, when taken, not when
		// sent.
		if ((m = mbufq_dequeue(&sc->sc_cmdq)) != nullptr)
			sc->sc_stats.cmd_tx++;
		else if ((m = mbufq_dequeue(&sc->sc_scoq)) != nullptr)
			sc->sc_stats.sco_tx++;
		else if ((m = mbufq_dequeue(&sc->sc_aclq)) != nullptr)
			sc->sc_stats.acl_tx++;
		else {
			sc->sc_xmit = false;
			return 0;
		}
		sc->sc_xmit = true;
		sc->sc_txp = m;
		sc->sc_txoff = 0;
	}
	// The packet stays whole until its last byte is queued: an SCO packet
	// goes back to the stack as it was.
	for (;;) {
		const int room = tp->t_outq.cl_size - tp->t_outq.cl_count;
		const int rest = m->m_pkthdr.len - sc->sc_txoff;
		// The output queue is full: sc_txp and sc_txoff stay set for the next call. With 300 bytes
		// to send and room for 200, the loop copies 128 and 72, then leaves at offset 200.
		if (rest > 0 && room <= 0)
			break;
		if (rest > 0) {
			u_char buf[128];
			int n = rest < room ? rest : room;
			if (n > (int)sizeof(buf))
				n = (int)sizeof(buf);
			m_copydata(m, sc->sc_txoff, n, buf);
			// b_to_q returns the number of bytes it did not take, so only the accepted ones
			// advance the offset.
			const int put = n - b_to_q(buf, n, &tp->t_outq);
			sc->sc_stats.byte_tx += (uint32_t)put;
			sc->sc_txoff += put;
			if (put < n)
				break;
			continue;
		}
		sc->sc_txp = nullptr;
		sc->sc_txoff = 0;
		// The command and ACL output routines clear the context, so a set one marks an SCO packet
		// the stack wants back.
		if (m_getctx(m) != nullptr) {
			if (!hci_complete_sco(sc->sc_unit, m))
				sc->sc_stats.err_tx++;
		} else {
			m_freem(m);
		}
		// At most one packet is finished per call; sc_xmit stays true, and the next call takes the
		// next packet.
		break;
	}
	if (tp->t_outq.cl_count > 0 && tp->t_oproc != nullptr)
		(*tp->t_oproc)(tp);
	return 0;
}

int
btuart_enable(device_t self)
{
	struct btuart_softc *sc = (struct btuart_softc *)device_private(self);
	if (sc->sc_enabled)
		return 0;
	const int s = spltty();
	sc->sc_enabled = true;
	sc->sc_xmit = false;
	splx(s);
	return 0;
}

void
btuart_disable(device_t self)
{
	struct btuart_softc *sc = (struct btuart_softc *)device_private(self);
	if (!sc->sc_enabled)
		return;
	const int s = spltty();
	// m_freem accepts null, so no test is needed. With sc_rxp cleared, reception after the next
	// enable begins at a packet type.
	m_freem(sc->sc_rxp);
	sc->sc_rxp = nullptr;
	m_freem(sc->sc_txp);
	sc->sc_txp = nullptr;
	mbufq_drain(&sc->sc_cmdq);
	mbufq_drain(&sc->sc_aclq);
	mbufq_drain(&sc->sc_scoq);
	sc->sc_enabled = false;
	splx(s);
}

void
output(struct btuart_softc *sc, struct mbufq *q, struct mbuf *m)
{
	KASSERT(sc->sc_enabled);
	const int s = spltty();
	mbufq_enqueue(q, m);
	// If a transmission is under way the packet just waits its turn. Otherwise btuartstart is run
	// here, with the tty_lock it expects.
	if (!sc->sc_xmit && sc->sc_tp != nullptr) {
		mutex_spin_enter(&tty_lock);
		(void)btuartstart(sc->sc_tp);
		mutex_spin_exit(&tty_lock);
	}
	splx(s);
}

void
btuart_output_cmd(device_t self, struct mbuf *m)
{
	m_setctx(m, nullptr);
	output((struct btuart_softc *)device_private(self),
	    &((struct btuart_softc *)device_private(self))->sc_cmdq, m);
}

void
btuart_output_acl(device_t self, struct mbuf *m)
{
	m_setctx(m, nullptr);
	output((struct btuart_softc *)device_private(self),
	    &((struct btuart_softc *)device_private(self))->sc_aclq, m);
}

void
btuart_output_sco(device_t self, struct mbuf *m)
{
	// The context is left as the stack set it, because btuartstart uses it to hand the packet
	// back.
	output((struct btuart_softc *)device_private(self),
	    &((struct btuart_softc *)device_private(self))->sc_scoq, m);
}

void
btuart_stats(device_t self, struct bt_stats *out, int clear)
{
	struct btuart_softc *sc = (struct btuart_softc *)device_private(self);
	// Copy and clear happen at the same spltty, so no count made in between is lost.
	const int s = spltty();
	*out = sc->sc_stats;
	if (clear)
		memset(&sc->sc_stats, 0, sizeof(sc->sc_stats));
	splx(s);
}

} // namespace

void
btuartattach(int)
{
	bt_ldisc_register(&btuart_disc, &btuart_cd, &btuart_ca);
}

PSEUDO_DEVICE(btuart);
