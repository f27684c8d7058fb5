// A Bluetooth mouse with a multi-touch surface. It holds the two HID
// channels itself rather than going through the HID device: the mouse is
// switched into a touch-report mode whose reports no descriptor covers.
// Pointer motion is scaled to a tunable resolution; a finger that moves
// far enough scrolls; two firm touches and a click are the middle button.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/pmf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "machine/intr.h"
#include "netbt/bluetooth.h"
#include "netbt/l2cap.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/btmagic.h"
#include "dev/wscons/wsmousevar.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// Kernels attach the mouse only under the hub of a running unit, which
// brings the stack; the device-table tests take the driver alone.
#pragma weak bt_lock
#pragma weak l2cap_attach
#pragma weak l2cap_detach
#pragma weak l2cap_bind
#pragma weak l2cap_listen
#pragma weak l2cap_connect
#pragma weak l2cap_disconnect
#pragma weak l2cap_send
#pragma weak l2cap_setopt

namespace {

// Runs a connection through four states: CLOSED, WAIT_CTL, WAIT_INT and OPEN. Attaching listens on
// both channels and also tries to connect, so either side may start; the control channel comes up
// first and the interrupt channel second. Once open, a one-second callout asks for touch reports
// and, after the mouse's handshake, for the battery level. The same callout closes the remaining
// channel when its partner has gone. Reports from both channels meet in btmagic_input, which
// checks lengths before the decoders turn them into wsmouse events. The channels and the callout's
// work are guarded by bt_lock.
constexpr uint16_t L2CAP_PSM_HID_CNTL = 0x11;
constexpr uint16_t L2CAP_PSM_HID_INTR = 0x13;
constexpr uint8_t BTHID_DATA = 0xA;
constexpr uint8_t BTHID_HANDSHAKE = 0x0;

constexpr int BTMAGIC_REPORT_MOUSE = 0x10;
constexpr int BTMAGIC_REPORT_TOUCH = 0x29;
constexpr int BTMAGIC_REPORT_BATTSTATE = 0x30;
constexpr int BTMAGIC_REPORT_BATTLEVEL = 0x47;
constexpr int BTMAGIC_PHASE_CONT = 4;
constexpr int BTMAGIC_MAX_SEND = 224;

constexpr u_long WSMOUSEIO_GTYPE = 0x40045720;
constexpr u_int WSMOUSE_TYPE_BLUETOOTH = 14;

void	btmagic_connecting(void *);
void	btmagic_ctl_connected(void *);
void	btmagic_int_connected(void *);
void	btmagic_ctl_disconnected(void *, int);
void	btmagic_int_disconnected(void *, int);
void	*btmagic_ctl_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void	*btmagic_int_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void	btmagic_complete(void *, int);
void	btmagic_linkmode(void *, int);
void	btmagic_input(void *, struct mbuf *);

// The two tables differ only in the connected, disconnected and new-connection calls, which must
// know their channel. Both pass the softc as argument and share one input routine.
const struct bt_proto_ops btmagic_ctl_proto = {
    btmagic_connecting, btmagic_ctl_connected, btmagic_ctl_disconnected, btmagic_ctl_newconn,
    btmagic_complete, btmagic_linkmode, btmagic_input,
};

const struct bt_proto_ops btmagic_int_proto = {
    btmagic_connecting, btmagic_int_connected, btmagic_int_disconnected, btmagic_int_newconn,
    btmagic_complete, btmagic_linkmode, btmagic_input,
};

struct btmagic_softc *
softc(device_t self)
{
	return (struct btmagic_softc *)device_private(self);
}

// n bits at bit pos of p, least significant bit first, sign-extended
// when asked.
int
btmagic_bits(const uint8_t *p, int pos, int n, bool sign)
{
	// Bits are gathered one at a time, so a field may start anywhere and cross bytes. With sign, a
	// top bit that is set fills all higher bits: 16 bits of 0xFFFF become -1. A signed n must be
	// between 1 and 31 for the shifts to be defined; the callers here use at most 16.
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v |= (uint32_t)((p[(pos + i) / 8] >> ((pos + i) % 8)) & 1) << i;
	if (sign && (v & (1u << (n - 1))))
		v |= ~0u << n;
	return (int)v;
}

// A raw delta at resolution f, carrying what the division left over.
int
btmagic_scale(int delta, int *rem, int f)
{
	// The remainder is kept in raw units, so slow movement is not lost. With f = 650, a delta of 3
	// gives 1950 / 1300 = 1 and leaves 3 - 1300 / 650 = 1; the next delta of 3 counts as 4 and
	// gives 2 with nothing left, so 6 raw units became 3. f divides and must not be 0.
	const int d = delta + *rem;
	const int out = (f * d) / 1300;
	*rem = d - (out * 1300) / f;
	return out;
}

int
btmagic_send(struct btmagic_softc *sc, const uint8_t *data, int len)
{
	// The message is copied into a single mbuf with no cluster behind it, hence the fixed limit,
	// tested before anything is allocated.
	if (len > BTMAGIC_MAX_SEND)
		return EINVAL;
	if (sc->sc_ctl == nullptr)
		return ENOTCONN;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	memcpy(mtod(m, uint8_t *), data, (size_t)len);
	m->m_pkthdr.len = m->m_len = len;
	return l2cap_send(sc->sc_ctl, m);
}

void
btmagic_timeout(void *arg)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	mutex_enter(bt_lock);
	callout_ack(&sc->sc_timeout);
	if (sc->sc_state == BTMAGIC_CLOSED) {
		// Only one channel is closed per run, the interrupt channel first. Its disconnected
		// callback arms the callout again if the control channel is still there.
		if (sc->sc_int != nullptr)
			l2cap_disconnect(sc->sc_int, 0);
		else if (sc->sc_ctl != nullptr)
			l2cap_disconnect(sc->sc_ctl, 0);
	} else if (sc->sc_state == BTMAGIC_OPEN) {
		// The first run after a connection asks for touch reports; the flag then sends later runs
		// to the battery request. The flag is set only when the send was accepted.
		if (!(sc->sc_flags & BTMAGIC_ENABLED)) {
			static const uint8_t enable[] = {0x53, 0xD7, 0x01};
			if (btmagic_send(sc, enable, sizeof(enable)) != 0)
				aprint_error_dev(sc->sc_dev, "cannot enable touch reports\n");
			else
				sc->sc_flags |= BTMAGIC_ENABLED;
		} else {
			static const uint8_t battery[] = {0x43, 0x47};
			if (btmagic_send(sc, battery, sizeof(battery)) != 0)
				aprint_error_dev(sc->sc_dev, "cannot request battery level\n");
		}
	}
	mutex_exit(bt_lock);
}

void
btmagic_connecting(void *)
{
}

void
btmagic_complete(void *, int)
{
}

// Opens a channel from the local address to the peer's psm; the step
// that failed is said.
int
btmagic_open_channel(struct btmagic_softc *sc, struct l2cap_channel **chan,
    const struct bt_proto_ops *proto, uint16_t psm)
{
	const char *name = device_xname(sc->sc_dev);
	// On failure *chan may be left attached, and the caller has to detach it.
	int err = l2cap_attach(chan, proto, sc);
	if (err) {
		aprint_error("%s: l2cap_attach failed (%d)\n", name, err);
		return err;
	}
	err = l2cap_setopt(*chan, &sc->sc_mode);
	if (err) {
		aprint_error("%s: l2cap_setopt failed (%d)\n", name, err);
		return err;
	}
	// The local end is bound with PSM 0, since the service number belongs to the remote address
	// given to connect.
	struct sockaddr_bt sa = btdev_sockaddr(&sc->sc_laddr, 0);
	err = l2cap_bind(*chan, &sa);
	if (err) {
		aprint_error("%s: l2cap_bind failed (%d)\n", name, err);
		return err;
	}
	sa = btdev_sockaddr(&sc->sc_raddr, psm);
	err = l2cap_connect(*chan, &sa);
	if (err)
		aprint_error("%s: l2cap_connect failed (%d)\n", name, err);
	return err;
}

int
btmagic_listen(struct btmagic_softc *sc, struct l2cap_channel **chan,
    const struct bt_proto_ops *proto, uint16_t psm)
{
	// Here the PSM goes into the local address, because this side offers the service. Each step
	// runs only if those before it worked; a channel left by a failure is released in
	// btmagic_detach.
	int err = l2cap_attach(chan, proto, sc);
	if (err == 0)
		err = l2cap_setopt(*chan, &sc->sc_mode);
	struct sockaddr_bt sa = btdev_sockaddr(&sc->sc_laddr, psm);
	if (err == 0)
		err = l2cap_bind(*chan, &sa);
	if (err == 0)
		err = l2cap_listen(*chan);
	return err;
}

void
btmagic_ctl_connected(void *arg)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	if (sc->sc_state != BTMAGIC_WAIT_CTL)
		return;
	// If this side opened the control channel, it must open the interrupt channel too. If the
	// mouse did, it is left to bring up the second one, which btmagic_int_newconn accepts in the
	// WAIT_INT state.
	if (sc->sc_flags & BTMAGIC_CONNECTING) {
		const int err = btmagic_open_channel(sc, &sc->sc_int, &btmagic_int_proto,
		    L2CAP_PSM_HID_INTR);
		if (err) {
			if (sc->sc_int != nullptr)
				l2cap_detach(&sc->sc_int);
			l2cap_detach(&sc->sc_ctl);
			aprint_error("%s: connect failed (%d)\n", device_xname(sc->sc_dev), err);
			return;
		}
	}
	sc->sc_state = BTMAGIC_WAIT_INT;
}

void
btmagic_int_connected(void *arg)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	if (sc->sc_state != BTMAGIC_WAIT_INT)
		return;
	aprint_normal("%s: connected\n", device_xname(sc->sc_dev));
	// Clearing BTMAGIC_ENABLED makes the callout ask for touch reports anew on each connection,
	// one second from now.
	sc->sc_flags &= (uint16_t)~(BTMAGIC_CONNECTING | BTMAGIC_ENABLED);
	sc->sc_state = BTMAGIC_OPEN;
	callout_schedule(&sc->sc_timeout, hz);
}

void
btmagic_disconnected(struct btmagic_softc *sc, struct l2cap_channel **chan,
    struct l2cap_channel *other, int err)
{
	if (*chan != nullptr)
		l2cap_detach(chan);
	// Losing one channel makes the other useless. The state goes to CLOSED and the callout
	// disconnects the partner a second later; that disconnection comes back here with other null
	// and returns the state to WAIT_CTL, ready for the mouse to connect again.
	if (other != nullptr) {
		sc->sc_state = BTMAGIC_CLOSED;
		callout_schedule(&sc->sc_timeout, hz);
		return;
	}
	aprint_normal("%s: disconnected (%d)\n", device_xname(sc->sc_dev), err);
	sc->sc_flags &= (uint16_t)~BTMAGIC_CONNECTING;
	sc->sc_state = BTMAGIC_WAIT_CTL;
}

void
btmagic_ctl_disconnected(void *arg, int err)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	btmagic_disconnected(sc, &sc->sc_ctl, sc->sc_int, err);
}

void
btmagic_int_disconnected(void *arg, int err)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	btmagic_disconnected(sc, &sc->sc_int, sc->sc_ctl, err);
}

void *
btmagic_ctl_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *raddr)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	// Only the configured mouse is let in, only while waiting for a control channel, and not while
	// a connection from this side is under way. Requiring both channels to be null keeps a live
	// one from being overwritten.
	if (!bdaddr_same(&raddr->bt_bdaddr, &sc->sc_raddr) || sc->sc_state != BTMAGIC_WAIT_CTL ||
	    (sc->sc_flags & BTMAGIC_CONNECTING) || sc->sc_ctl != nullptr || sc->sc_int != nullptr)
		return nullptr;
	l2cap_attach(&sc->sc_ctl, &btmagic_ctl_proto, sc);
	return sc->sc_ctl;
}

void *
btmagic_int_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *raddr)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	// The interrupt channel is accepted only after the mouse's own control channel is up, so the
	// order of the two is enforced here.
	if (!bdaddr_same(&raddr->bt_bdaddr, &sc->sc_raddr) || sc->sc_state != BTMAGIC_WAIT_INT ||
	    (sc->sc_flags & BTMAGIC_CONNECTING) || sc->sc_ctl == nullptr || sc->sc_int != nullptr)
		return nullptr;
	l2cap_attach(&sc->sc_int, &btmagic_int_proto, sc);
	return sc->sc_int;
}

void
btmagic_linkmode(void *arg, int newmode)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	if (!btdev_linkmode_lost(sc->sc_dev, sc->sc_lm, newmode))
		return;
	// The link no longer gives what sc_lm asks for, so both channels are dropped. Each pointer is
	// read just before use, since a disconnection may detach its channel at once.
	if (sc->sc_int != nullptr)
		l2cap_disconnect(sc->sc_int, 0);
	if (sc->sc_ctl != nullptr)
		l2cap_disconnect(sc->sc_ctl, 0);
}

void
btmagic_event(struct btmagic_softc *sc, uint32_t mb, int dx, int dy, int dz, int dw)
{
	// The buttons are remembered here, and the decoders compare the next report with them to leave
	// out events that change nothing. The signs of dy and dz are turned; dx and dw pass as they
	// are.
	sc->sc_mb = mb;
	const int s = spltty();
	wsmouse_input(sc->sc_wsmouse, mb, dx, -dy, -dz, dw, 0);
	splx(s);
}

void
btmagic_mouse(struct btmagic_softc *sc, const uint8_t *p)
{
	// After the button byte come two 16-bit signed deltas, at bits 8 and 24. The second button
	// goes to bit 2, as bit 1 is the middle button, which this report cannot express.
	const int dx = btmagic_scale(btmagic_bits(p, 8, 16, true), &sc->sc_rx, sc->sc_resolution);
	const int dy = btmagic_scale(btmagic_bits(p, 24, 16, true), &sc->sc_ry, sc->sc_resolution);
	uint32_t mb = 0;
	if (btmagic_bits(p, 0, 1, false))
		mb |= 1u << 0;
	if (btmagic_bits(p, 1, 1, false))
		mb |= 1u << 2;
	if (dx != 0 || dy != 0 || mb != sc->sc_mb)
		btmagic_event(sc, mb, dx, dy, 0, 0);
}

void
btmagic_touch(struct btmagic_softc *sc, const uint8_t *p, int nfingers)
{
	// Each delta is 10 bits wide, with its low 8 bits in one byte and its signed top 2 bits
	// elsewhere. A low byte of 0xFF with top bits 11 gives 255 | -256 = -1; the range is -512 to
	// 511.
	const int rx = btmagic_bits(p, 0, 8, false) | btmagic_bits(p, 18, 2, true) * 256;
	const int ry = btmagic_bits(p, 8, 8, false) | btmagic_bits(p, 20, 2, true) * 256;
	const int dx = btmagic_scale(rx, &sc->sc_rx, sc->sc_resolution);
	const int dy = btmagic_scale(ry, &sc->sc_ry, sc->sc_resolution);
	// Scrolling uses a coarser resolution: 650 / 20 = 32 with the defaults. The value divides in
	// btmagic_scale, which is why the sysctl handlers insist on at least 1.
	const int sf = sc->sc_resolution / sc->sc_scale;
	int dz = 0, dw = 0, firm = 0;
	for (int f = 0; f < nfingers; f++) {
		// Five bytes of motion and buttons come first, then eight bytes for each finger.
		const uint8_t *r = p + 5 + 8 * f;
		const int fx = btmagic_bits(r, 0, 12, true);
		const int fy = btmagic_bits(r, 12, 12, true);
		const int size = btmagic_bits(r, 40, 6, false);
		const int id = btmagic_bits(r, 46, 4, false);
		const int phase = btmagic_bits(r, 60, 4, false);
		bool keep = false;
		if (phase == BTMAGIC_PHASE_CONT) {
			// Movement is measured from the stored position, which stays put while the finger is
			// under the threshold. With the default of 130 and steps of 20, the seventh report
			// reaches 140 and starts the scroll. That report moves nothing itself; it only makes
			// its position the new origin.
			const int mx = fx - sc->sc_ax[id];
			const int my = fy - sc->sc_ay[id];
			if (id & sc->sc_smask) {
				dz += btmagic_scale(my, &sc->sc_rz, sf);
				dw += btmagic_scale(mx, &sc->sc_rw, sf);
			} else if (abs(mx) > sc->sc_dist || abs(my) > sc->sc_dist) {
				// When no scroll was in progress, the remainders of an earlier one are dropped so
				// that they do not leak into this one.
				if (sc->sc_smask == 0)
					sc->sc_rz = sc->sc_rw = 0;
				sc->sc_smask |= id;
			} else {
				// Small movements add up from where the finger started.
				keep = true;
			}
			if (size > sc->sc_firm)
				firm++;
		} else {
			sc->sc_smask &= ~id;
		}
		if (!keep) {
			sc->sc_ax[id] = fx;
			sc->sc_ay[id] = fy;
		}
	}
	uint32_t mb = 0;
	if (btmagic_bits(p, 16, 1, false))
		mb |= 1u << 0;
	if (btmagic_bits(p, 17, 1, false))
		mb |= 1u << 2;
	// A click cancels scrolling, so pressing does not also move the wheel. With two fingers above
	// the firm threshold, a press of either button becomes 1u << 1; if one finger then lifts while
	// the button is held, sc_mb keeps the value at 2.
	if (mb != 0) {
		sc->sc_smask = 0;
		dz = dw = 0;
		// A click stays what it began as until every button is up.
		if (sc->sc_mb != 0)
			mb = sc->sc_mb;
		else if (firm >= 2)
			mb = 1u << 1;
	}
	if (dx != 0 || dy != 0 || dz != 0 || dw != 0 || mb != sc->sc_mb)
		btmagic_event(sc, mb, dx, dy, dz, dw);
}

void
btmagic_input(void *arg, struct mbuf *m)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)arg;
	// The mbuf belongs to this routine, so every return has to free it.
	if (sc->sc_state != BTMAGIC_OPEN || sc->sc_wsmouse == nullptr || !sc->sc_enabled) {
		m_freem(m);
		return;
	}
	const char *name = device_xname(sc->sc_dev);
	if (m->m_pkthdr.len > m->m_len)
		aprint_error("%s: truncating input\n", name);
	const uint8_t *data = mtod(m, const uint8_t *);
	// Only the first mbuf is read. All checks below use its length and not the packet's, so no
	// decoder runs past the contiguous data.
	const int len = m->m_len;
	if (len < 1) {
		m_freem(m);
		return;
	}
	// The high four bits of the first byte give the message type; for data, the second byte is the
	// report identifier and the body starts at the third.
	if ((data[0] >> 4) == BTHID_HANDSHAKE) {
		// The mouse took the last message: the next follows.
		callout_schedule(&sc->sc_timeout, hz);
	} else if ((data[0] >> 4) == BTHID_DATA && len > 1) {
		const uint8_t *p = data + 2;
		switch (data[1]) {
		case BTMAGIC_REPORT_MOUSE:
			if (len == 7)
				btmagic_mouse(sc, p);
			break;
		case BTMAGIC_REPORT_TOUCH:
			// Seven bytes are the two header bytes plus the fixed five, and the rest must be whole
			// finger records: a length of 23 means (23 - 7) / 8 = 2 fingers. A length of 7 is
			// valid and carries motion and buttons alone.
			if (len >= 7 && (len - 7) % 8 == 0)
				btmagic_touch(sc, p, (len - 7) / 8);
			break;
		case BTMAGIC_REPORT_BATTSTATE:
			if (len != 3)
				break;
			aprint_normal("%s: Battery ", name);
			if (p[0] == 0)
				aprint_normal("Ok\n");
			else if (p[0] == 1)
				aprint_normal("Warning\n");
			else if (p[0] == 2)
				aprint_normal("Critical\n");
			else
				aprint_normal("0x%02x\n", p[0]);
			break;
		case BTMAGIC_REPORT_BATTLEVEL:
			if (len == 3)
				aprint_normal("%s: Battery %d%%\n", name, p[0]);
			break;
		}
	}
	m_freem(m);
}

int
btmagic_wsmouse_enable(void *self)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)self;
	// There is one reader at a time: a second enable is refused until the first is undone.
	if (sc->sc_enabled)
		return EBUSY;
	sc->sc_enabled = 1;
	return 0;
}

void
btmagic_wsmouse_disable(void *self)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)self;
	sc->sc_enabled = 0;
}

int
btmagic_wsmouse_ioctl(void *, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd == WSMOUSEIO_GTYPE) {
		*(u_int *)data = WSMOUSE_TYPE_BLUETOOTH;
		return 0;
	}
	return EPASSTHROUGH;
}

const struct wsmouse_accessops btmagic_wsmouse_accessops = {btmagic_wsmouse_enable,
    btmagic_wsmouse_ioctl, btmagic_wsmouse_disable};

// The resolution and the scroll scale bound each other: resolution /
// scale is the scroll resolution and must stay at least 1.
int
btmagic_sysctl_resolution(SYSCTLFN_ARGS)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)rnode->sysctl_data;
	// The lookup works on a copy of the node that points at t, so a new value can be checked
	// before it reaches the softc. A plain read has newp null and ends after the lookup.
	struct sysctlnode node = *rnode;
	int t = sc->sc_resolution;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (t < 100 || t > 4000 || t / sc->sc_scale < 1)
		return EINVAL;
	sc->sc_resolution = t;
	return 0;
}

int
btmagic_sysctl_scale(SYSCTLFN_ARGS)
{
	struct btmagic_softc *sc = (struct btmagic_softc *)rnode->sysctl_data;
	struct sysctlnode node = *rnode;
	int t = sc->sc_scale;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// The new scale is checked against the current resolution: 650 with a scale of 40 gives 16 and
	// is accepted.
	if (t < 1 || t > 40 || sc->sc_resolution / t < 1)
		return EINVAL;
	sc->sc_scale = t;
	return 0;
}

void
btmagic_sysctl_setup(struct btmagic_softc *sc)
{
	const struct sysctlnode *node = nullptr;
	int rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "hw", nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	// The device's own node takes a number chosen at creation; the leaves are then hung under
	// node->sysctl_num. Every creation is logged in sc_log, which sysctl_teardown uses to undo
	// them.
	if (rc == 0)
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, &node, 0, CTLTYPE_NODE,
		    device_xname(sc->sc_dev), nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_CREATE,
		    CTL_EOL);
	const struct {
		const char *name;
		sysctlfn fn;
		void *data;
	} leaves[] = {
	    {"soft_resolution", btmagic_sysctl_resolution, sc},
	    {"firm_touch_threshold", nullptr, &sc->sc_firm},
	    {"scroll_distance_threshold", nullptr, &sc->sc_dist},
	    {"scroll_downscale_factor", btmagic_sysctl_scale, sc},
	};
	for (const auto &t : leaves) {
		// The first failure stops the loop with its code still in rc. It is reported below, and
		// attaching goes on without the missing knobs.
		if (rc != 0 || node == nullptr)
			break;
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, CTLFLAG_READWRITE, CTLTYPE_INT,
		    t.name, nullptr, t.fn, 0, t.data, sizeof(int), CTL_HW, node->sysctl_num,
		    CTL_CREATE, CTL_EOL);
	}
	if (rc != 0)
		aprint_error_dev(sc->sc_dev, "sysctl_createv failed (rc = %d)\n", rc);
}

int
btmagic_dict_u16(prop_dictionary_t dict, const char *key)
{
	prop_object_t o = prop_dictionary_get(dict, key);
	// The -1 for a missing or non-numeric entry lies outside the 16-bit range, so it cannot equal
	// an identifier.
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_NUMBER)
		return -1;
	return (int)(uint16_t)prop_number_integer_value((prop_number_t)o);
}

int
btmagic_match(device_t, cfdata_t, void *aux)
{
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	// Autoconf takes the highest match, so 2 wins over a driver that answers 1 for the same peer.
	return btmagic_dict_u16(dict, "vendor-id") == 0x05AC &&
	    btmagic_dict_u16(dict, "product-id") == 0x030D ? 2 : 0;
}

void
btmagic_attach(device_t, device_t self, void *aux)
{
	struct btmagic_softc *sc = softc(self);
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	sc->sc_dev = self;
	sc->sc_state = BTMAGIC_CLOSED;
	callout_init(&sc->sc_timeout, 0);
	callout_setfunc(&sc->sc_timeout, btmagic_timeout, sc);
	sockopt_init(&sc->sc_mode, BTPROTO_L2CAP, L2CAP_OPT_LM, 0);
	// From here on the callout and the socket option exist and btmagic_detach must destroy them,
	// even if attaching stops early below.
	sc->sc_inited = true;
	(void)btdev_dict_addr(dict, BTDEVladdr, &sc->sc_laddr);
	(void)btdev_dict_addr(dict, BTDEVraddr, &sc->sc_raddr);
	if (!btdev_dict_linkmode(dict, &sc->sc_lm))
		return;
	(void)sockopt_setint(&sc->sc_mode, sc->sc_lm);
	aprint_normal(": 3 buttons, W and Z dirs\n");
	sc->sc_resolution = 650;
	sc->sc_firm = 6;
	sc->sc_dist = 130;
	sc->sc_scale = 20;
	btmagic_sysctl_setup(sc);
	struct wsmousedev_attach_args wsma = {&btmagic_wsmouse_accessops, sc};
	// The wsmouse child is attached before any channel is opened, so it is in place when the first
	// report comes.
	sc->sc_wsmouse = config_found_ia(self, "wsmousedev", &wsma, wsmousedevprint);
	if (sc->sc_wsmouse == nullptr) {
		aprint_error_dev(self, "failed to attach wsmouse\n");
		return;
	}
	pmf_device_register(self, nullptr, nullptr);

	mutex_enter(bt_lock);
	int err = btmagic_listen(sc, &sc->sc_ctl_l, &btmagic_ctl_proto, L2CAP_PSM_HID_CNTL);
	if (err == 0)
		err = btmagic_listen(sc, &sc->sc_int_l, &btmagic_int_proto, L2CAP_PSM_HID_INTR);
	if (err)
		aprint_error_dev(self, "failed to listen (%d)\n", err);
	else
		sc->sc_state = BTMAGIC_WAIT_CTL;
	// Listening and connecting are independent. If the connect fails, a working listener leaves
	// the state at WAIT_CTL and the mouse can still call in.
	if (btmagic_open_channel(sc, &sc->sc_ctl, &btmagic_ctl_proto, L2CAP_PSM_HID_CNTL) == 0) {
		// btmagic_ctl_connected acts only in WAIT_CTL and opens the second channel only with this
		// flag, so both are set before bt_lock is released.
		sc->sc_flags |= BTMAGIC_CONNECTING;
		sc->sc_state = BTMAGIC_WAIT_CTL;
	} else if (sc->sc_ctl != nullptr) {
		l2cap_detach(&sc->sc_ctl);
	}
	mutex_exit(bt_lock);
}

void
btmagic_childdet(device_t self, device_t child)
{
	struct btmagic_softc *sc = softc(self);
	if (sc->sc_wsmouse == child)
		sc->sc_wsmouse = nullptr;
}

int
btmagic_detach(device_t self, int flags)
{
	struct btmagic_softc *sc = softc(self);
	if (!sc->sc_inited)
		return 0;
	mutex_enter(bt_lock);
	// The listeners go first, so that no new connection can arrive while the open channels are
	// being closed.
	if (sc->sc_ctl_l != nullptr)
		l2cap_detach(&sc->sc_ctl_l);
	if (sc->sc_int_l != nullptr)
		l2cap_detach(&sc->sc_int_l);
	struct l2cap_channel **chans[2] = {&sc->sc_int, &sc->sc_ctl};
	for (struct l2cap_channel **c : chans) {
		if (*c == nullptr)
			continue;
		// The disconnection may report itself at once, detaching it.
		l2cap_disconnect(*c, 0);
		if (*c != nullptr)
			l2cap_detach(c);
	}
	// Stopped only after the channels are gone, since a disconnection can arm the callout again.
	// btmagic_timeout takes bt_lock itself, so the lock is handed over to be released while
	// waiting for a running callout; waiting with it held would deadlock.
	callout_halt(&sc->sc_timeout, bt_lock);
	callout_destroy(&sc->sc_timeout);
	mutex_exit(bt_lock);
	pmf_device_deregister(self);
	sockopt_destroy(&sc->sc_mode);
	sysctl_teardown(&sc->sc_log);
	int rv = 0;
	// The child goes last, when no channel is left to deliver input to it. btmagic_childdet clears
	// the pointer if the child has already gone by itself.
	if (sc->sc_wsmouse != nullptr)
		rv = config_detach(sc->sc_wsmouse, flags);
	return rv;
}

} // namespace

struct cfattach btmagic_ca = {"btmagic", {nullptr, nullptr}, sizeof(struct btmagic_softc),
    DVF_PRIV_ALLOC, btmagic_match, btmagic_attach, btmagic_detach, nullptr, nullptr,
    btmagic_childdet};
