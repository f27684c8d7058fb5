// A Bluetooth HID device: two L2CAP channels (control and interrupt) to
// the peer, one child per report identifier of its descriptor, and an
// input thread that hands each report to its child, so children may
// sleep. Either side may open the channels; with "reconnect" false the
// host re-establishes a lost connection itself.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "sys/kthread.h"
#include "sys/timevar.h"
#include "sys/pmf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netbt/bluetooth.h"
#include "netbt/l2cap.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/bthidev.h"
#include "dev/usb/hid.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// The device exists only under the hub of a running unit, so every kernel
// that attaches it has the stack (conf/files); the device-table tests take
// the driver without it.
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

// Connects to a Bluetooth HID peer and passes its reports to child devices. The state runs CLOSED,
// WAIT_CTL, WAIT_INT, OPEN, since the control channel must be up before the interrupt channel;
// L2CAP callbacks move it along, while a callout finishes teardown and retries. Attach builds the
// child list before any channel opens, and detach stops channels, callout and thread before taking
// that list apart, so the thread can walk it without a lock. Attach, detach, output and the
// callout hold bt_lock for their channel work; sc_lock covers the input queue and the stop flag.
enum : uint16_t {
	BTHIDEV_CLOSED = 0,
	BTHIDEV_WAIT_CTL = 1,
	BTHIDEV_WAIT_INT = 2,
	BTHIDEV_OPEN = 3,
};

// RECONNECT means the host dials again after a loss and does not listen; it is set when the
// dictionary says "reconnect" is false. CONNECTING marks an outgoing attempt, during which
// incoming channels are refused.
enum : uint16_t {
	BTHIDEV_RECONNECT = 0x1,
	BTHIDEV_CONNECTING = 0x2,
};

// HID transaction headers.
constexpr uint8_t BTHID_DATA = 0xA;
constexpr uint8_t BTHID_DATA_INPUT = 1;
constexpr uint8_t BTHID_DATA_OUTPUT = 2;
constexpr uint8_t BTHID_DATA_FEATURE = 3;

constexpr uint16_t L2CAP_PSM_HID_CNTL = 0x11;
constexpr uint16_t L2CAP_PSM_HID_INTR = 0x13;

struct bthidev_softc {
	uint16_t sc_state;
	uint16_t sc_flags;
	device_t sc_dev;
	bdaddr_t sc_laddr;
	bdaddr_t sc_raddr;
	struct sockopt sc_mode;
	uint16_t sc_ctlpsm;
	// The live control channel, null when there is none; sc_ctl_l below is the listener, which
	// stays open across connections.
	struct l2cap_channel *sc_ctl;
	struct l2cap_channel *sc_ctl_l;
	uint16_t sc_intpsm;
	struct l2cap_channel *sc_int;
	struct l2cap_channel *sc_int_l;
	struct mbufq sc_inq;
	kmutex_t sc_lock;
	kcondvar_t sc_cv;
	struct lwp *sc_lwp;
	bool sc_detach;
	LIST_HEAD(, bthidev) sc_list;
	callout_t sc_reconnect;
	int sc_attempts;
	int sc_lm;		// the link mode sc_mode carries
	bool sc_inited;
};

void	bthidev_connecting(void *);
void	bthidev_ctl_connected(void *);
void	bthidev_int_connected(void *);
void	bthidev_ctl_disconnected(void *, int);
void	bthidev_int_disconnected(void *, int);
void	*bthidev_ctl_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void	*bthidev_int_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void	bthidev_complete(void *, int);
void	bthidev_linkmode(void *, int);
void	bthidev_input(void *, struct mbuf *);

const struct bt_proto_ops bthidev_ctl_proto = {
    bthidev_connecting, bthidev_ctl_connected, bthidev_ctl_disconnected, bthidev_ctl_newconn,
    bthidev_complete, bthidev_linkmode, bthidev_input,
};

const struct bt_proto_ops bthidev_int_proto = {
    bthidev_connecting, bthidev_int_connected, bthidev_int_disconnected, bthidev_int_newconn,
    bthidev_complete, bthidev_linkmode, bthidev_input,
};

struct bthidev_softc *
softc(device_t self)
{
	return (struct bthidev_softc *)device_private(self);
}

void
bthidev_null(struct bthidev *, uint8_t *, int)
{
}

// Builds one mbuf from header byte, report id and payload, then sends it on the interrupt channel.
// A 5-byte report for id 2 becomes 7 bytes starting 0xA2 0x02, as 0xA << 4 | 2 is 0xA2.
int
bthidev_output(struct bthidev *hidev, uint8_t *report, int rlen)
{
	// Attach fills in sc_parent only after the child's own attach returns, so output tried from
	// within it gets ENOTCONN.
	struct bthidev_softc *sc = hidev->sc_parent != nullptr ? softc(hidev->sc_parent) : nullptr;
	if (sc == nullptr || sc->sc_state != BTHIDEV_OPEN)
		return ENOTCONN;
	if (rlen == 0)
		return 0;
	if (rlen > BTHIDEV_MAX_OUTPUT) {
		aprint_error_dev(sc->sc_dev, "output report too long (%d)!\n", rlen);
		return EMSGSIZE;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOMEM;
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = (uint8_t)(BTHID_DATA << 4 | BTHID_DATA_OUTPUT);
	p[1] = (uint8_t)hidev->sc_id;
	memcpy(p + 2, report, (size_t)rlen);
	m->m_pkthdr.len = m->m_len = rlen + 2;
	mutex_enter(bt_lock);
	int error = ENOTCONN;
	if (sc->sc_int != nullptr)
		error = l2cap_send(sc->sc_int, m);
	else
		m_freem(m);
	mutex_exit(bt_lock);
	return error;
}

int
bthidev_print(void *aux, const char *pnp)
{
	const struct bthidev_attach_args *ba = (const struct bthidev_attach_args *)aux;
	if (pnp != nullptr)
		aprint_normal("%s:", pnp);
	if (ba->ba_id > 0)
		aprint_normal(" reportid %d", ba->ba_id);
	return UNCONF;
}

// Starts the outgoing control channel; the caller holds bt_lock. On failure a channel may be left
// in sc_ctl with the state unchanged, so the caller must detach it, as both callers do.
int
bthidev_connect(struct bthidev_softc *sc)
{
	if (++sc->sc_attempts > 1)
		aprint_verbose_dev(sc->sc_dev, "connect (#%d)\n", sc->sc_attempts);
	int err = l2cap_attach(&sc->sc_ctl, &bthidev_ctl_proto, sc);
	if (err) {
		aprint_error_dev(sc->sc_dev, "l2cap_attach failed (%d)\n", err);
		return err;
	}
	err = l2cap_setopt(sc->sc_ctl, &sc->sc_mode);
	if (err) {
		aprint_error_dev(sc->sc_dev, "l2cap_setopt failed (%d)\n", err);
		return err;
	}
	struct sockaddr_bt sa = btdev_sockaddr(&sc->sc_laddr, 0);
	err = l2cap_bind(sc->sc_ctl, &sa);
	if (err) {
		aprint_error_dev(sc->sc_dev, "l2cap_bind failed (%d)\n", err);
		return err;
	}
	sa = btdev_sockaddr(&sc->sc_raddr, sc->sc_ctlpsm);
	err = l2cap_connect(sc->sc_ctl, &sa);
	if (err) {
		aprint_error_dev(sc->sc_dev, "l2cap_connect failed (%d)\n", err);
		return err;
	}
	sc->sc_state = BTHIDEV_WAIT_CTL;
	return 0;
}

// A listening channel on the PSM, in the wanted link mode.
int
bthidev_listen(struct bthidev_softc *sc, struct l2cap_channel **chan,
    const struct bt_proto_ops *proto, uint16_t psm)
{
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

// Runs one second after one channel of a pair dropped, to close the other, or five seconds after a
// full loss or a failed retry, to dial again. Any state but CLOSED means things have moved on, and
// it does nothing.
void
bthidev_timeout(void *arg)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	mutex_enter(bt_lock);
	callout_ack(&sc->sc_reconnect);
	if (sc->sc_state == BTHIDEV_CLOSED) {
		if (sc->sc_int != nullptr)
			l2cap_disconnect(sc->sc_int, 0);
		else if (sc->sc_ctl != nullptr)
			l2cap_disconnect(sc->sc_ctl, 0);
		else if (sc->sc_flags & BTHIDEV_RECONNECT) {
			// Set before dialling, because bthidev_ctl_connected opens the interrupt channel
			// itself only when it sees this flag.
			sc->sc_flags |= BTHIDEV_CONNECTING;
			if (bthidev_connect(sc) != 0 && sc->sc_ctl != nullptr)
				l2cap_detach(&sc->sc_ctl);
			// A failed attempt is tried again later.
			if (sc->sc_state == BTHIDEV_CLOSED)
				callout_schedule(&sc->sc_reconnect, 5 * hz);
		}
	}
	mutex_exit(bt_lock);
}

void
bthidev_connecting(void *)
{
}

void
bthidev_complete(void *, int)
{
}

// When the host dialled, this opens the interrupt channel to the peer. When the peer dialled, only
// the state advances, which lets bthidev_int_newconn accept the peer's second channel.
void
bthidev_ctl_connected(void *arg)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (sc->sc_state != BTHIDEV_WAIT_CTL)
		return;
	if (sc->sc_flags & BTHIDEV_CONNECTING) {
		int err = l2cap_attach(&sc->sc_int, &bthidev_int_proto, sc);
		struct sockaddr_bt sa = btdev_sockaddr(&sc->sc_laddr, 0);
		if (err == 0)
			err = l2cap_setopt(sc->sc_int, &sc->sc_mode);
		if (err == 0)
			err = l2cap_bind(sc->sc_int, &sa);
		sa = btdev_sockaddr(&sc->sc_raddr, sc->sc_intpsm);
		if (err == 0)
			err = l2cap_connect(sc->sc_int, &sa);
		if (err) {
			if (sc->sc_int != nullptr)
				l2cap_detach(&sc->sc_int);
			l2cap_detach(&sc->sc_ctl);
			aprint_error_dev(sc->sc_dev, "connect failed (%d)\n", err);
			return;
		}
	}
	sc->sc_state = BTHIDEV_WAIT_INT;
}

void
bthidev_int_connected(void *arg)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (sc->sc_state != BTHIDEV_WAIT_INT)
		return;
	sc->sc_attempts = 0;
	sc->sc_flags &= (uint16_t)~BTHIDEV_CONNECTING;
	sc->sc_state = BTHIDEV_OPEN;
	aprint_normal_dev(sc->sc_dev, "connected\n");
}

// Shared by both channels' disconnect callbacks. If interrupt drops while control is up, it is
// detached, the state becomes CLOSED and the callout disconnects control a second later; control's
// own callback then finds no other channel and finishes the job.
void
bthidev_disconnected(struct bthidev_softc *sc, struct l2cap_channel **chan,
    struct l2cap_channel *other, int err)
{
	if (*chan != nullptr)
		l2cap_detach(chan);
	sc->sc_state = BTHIDEV_CLOSED;
	if (other != nullptr) {
		callout_schedule(&sc->sc_reconnect, hz);
		return;
	}
	aprint_normal_dev(sc->sc_dev, "disconnected (%d)\n", err);
	sc->sc_flags &= (uint16_t)~BTHIDEV_CONNECTING;
	// Only with both channels gone is the next step chosen: dial again in five seconds, or wait in
	// WAIT_CTL, the state bthidev_ctl_newconn needs to accept the peer.
	if (sc->sc_flags & BTHIDEV_RECONNECT)
		callout_schedule(&sc->sc_reconnect, 5 * hz);
	else
		sc->sc_state = BTHIDEV_WAIT_CTL;
}

void
bthidev_ctl_disconnected(void *arg, int err)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	bthidev_disconnected(sc, &sc->sc_ctl, sc->sc_int, err);
}

void
bthidev_int_disconnected(void *arg, int err)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	bthidev_disconnected(sc, &sc->sc_int, sc->sc_ctl, err);
}

// Supplies the channel for an incoming control connection; null refuses it. Only the configured
// peer is accepted, with no outgoing attempt under way and no channel of either kind present, so
// one connection exists at a time.
void *
bthidev_ctl_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *raddr)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (!bdaddr_same(&raddr->bt_bdaddr, &sc->sc_raddr))
		return nullptr;
	if ((sc->sc_flags & BTHIDEV_CONNECTING) || sc->sc_state != BTHIDEV_WAIT_CTL ||
	    sc->sc_ctl != nullptr || sc->sc_int != nullptr) {
		aprint_verbose_dev(sc->sc_dev, "reject ctl newconn %s%s%s%s\n",
		    (sc->sc_flags & BTHIDEV_CONNECTING) ? " (CONNECTING)" : "",
		    sc->sc_state == BTHIDEV_WAIT_CTL ? " (WAITING)" : "",
		    sc->sc_ctl != nullptr ? " (GOT CONTROL)" : "",
		    sc->sc_int != nullptr ? " (GOT INTERRUPT)" : "");
		return nullptr;
	}
	l2cap_attach(&sc->sc_ctl, &bthidev_ctl_proto, sc);
	return sc->sc_ctl;
}

// Needs WAIT_INT and a control channel, so an interrupt channel arriving first is refused.
void *
bthidev_int_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *raddr)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (!bdaddr_same(&raddr->bt_bdaddr, &sc->sc_raddr))
		return nullptr;
	if ((sc->sc_flags & BTHIDEV_CONNECTING) || sc->sc_state != BTHIDEV_WAIT_INT ||
	    sc->sc_ctl == nullptr || sc->sc_int != nullptr) {
		aprint_verbose_dev(sc->sc_dev, "reject int newconn %s%s%s%s\n",
		    (sc->sc_flags & BTHIDEV_CONNECTING) ? " (CONNECTING)" : "",
		    sc->sc_state == BTHIDEV_WAIT_INT ? " (WAITING)" : "",
		    sc->sc_ctl == nullptr ? " (NO CONTROL)" : "",
		    sc->sc_int != nullptr ? " (GOT INTERRUPT)" : "");
		return nullptr;
	}
	l2cap_attach(&sc->sc_int, &bthidev_int_proto, sc);
	return sc->sc_int;
}

// Losing a wanted bit, such as encryption, closes both channels; a mode that still has the wanted
// bits changes nothing.
void
bthidev_linkmode(void *arg, int newmode)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (!btdev_linkmode_lost(sc->sc_dev, sc->sc_lm, newmode))
		return;
	if (sc->sc_int != nullptr)
		l2cap_disconnect(sc->sc_int, 0);
	if (sc->sc_ctl != nullptr)
		l2cap_disconnect(sc->sc_ctl, 0);
}

// Takes ownership of m: it is freed here unless the device is open, otherwise queued for
// bthidev_process, which frees it. Children are not called here because their handlers may sleep.
void
bthidev_input(void *arg, struct mbuf *m)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	if (sc->sc_state != BTHIDEV_OPEN) {
		m_freem(m);
		return;
	}
	mutex_enter(&sc->sc_lock);
	mbufq_enqueue(&sc->sc_inq, m);
	cv_signal(&sc->sc_cv);
	mutex_exit(&sc->sc_lock);
}

// Reads the first mbuf only. Bytes 0xA1 0x02 0x05 0x00 decode as data (0xA), type 1 (input) and id
// 2, and the child with sc_id 2 gets the last two bytes with length 2. The caller keeps ownership
// of m.
void
bthidev_deliver(struct bthidev_softc *sc, struct mbuf *m)
{
	if (m->m_pkthdr.len > m->m_len)
		aprint_error_dev(sc->sc_dev, "truncating HID report\n");
	uint8_t *data = mtod(m, uint8_t *);
	const int len = m->m_len;
	if (len <= 2 || (data[0] >> 4) != BTHID_DATA)
		return;
	const int type = data[0] & 0x3;
	struct bthidev *hidev;
	LIST_FOREACH(hidev, &sc->sc_list, sc_next)
		if (hidev->sc_id == data[1])
			break;
	if (hidev == nullptr) {
		aprint_error_dev(sc->sc_dev, "report id %d, len = %d ignored\n", data[1], len - 2);
		return;
	}
	if (type == BTHID_DATA_INPUT)
		hidev->sc_input(hidev, data + 2, len - 2);
	else if (type == BTHID_DATA_FEATURE)
		hidev->sc_feature(hidev, data + 2, len - 2);
}

// Loop of the input thread. sc_lock is held while testing sc_detach and the queue, and cv_wait
// releases it only as the thread goes to sleep, so a signal sent between test and sleep cannot be
// lost.
void
bthidev_process(void *arg)
{
	struct bthidev_softc *sc = (struct bthidev_softc *)arg;
	mutex_enter(&sc->sc_lock);
	while (!sc->sc_detach) {
		struct mbuf *m = mbufq_dequeue(&sc->sc_inq);
		if (m == nullptr) {
			cv_wait(&sc->sc_cv, &sc->sc_lock);
			continue;
		}
		// Dropped during delivery so that a child may sleep and bthidev_input can go on queueing.
		mutex_exit(&sc->sc_lock);
		if (sc->sc_state == BTHIDEV_OPEN)
			bthidev_deliver(sc, m);
		m_freem(m);
		mutex_enter(&sc->sc_lock);
	}
	mutex_exit(&sc->sc_lock);
	kthread_exit(0);
}

int
bthidev_match(device_t, cfdata_t, void *aux)
{
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	prop_object_t o = prop_dictionary_get(dict, BTDEVservice);
	return o != nullptr && prop_object_type(o) == PROP_TYPE_STRING &&
	    prop_string_equals_cstring((prop_string_t)o, "HID");
}

// A number the dictionary holds under key, or dflt.
int
bthidev_number(prop_dictionary_t dict, const char *key, int dflt, bool *present)
{
	prop_object_t o = prop_dictionary_get(dict, key);
	*present = o != nullptr && prop_object_type(o) == PROP_TYPE_NUMBER;
	return *present ? (int)prop_number_integer_value((prop_number_t)o) : dflt;
}

// The highest report identifier in force at any collection item; -1 when
// the descriptor has none.
int
bthidev_maxid(const void *desc, int dlen)
{
	struct hid_parser_state *d = hid_start_parse(desc, dlen, HID_KIND_NONE);
	struct hid_item_rec h;
	int maxid = -1;
	while (hid_get_item(d, &h))
		if ((int)h.report_id > maxid)
			maxid = (int)h.report_id;
	hid_end_parse(d);
	return maxid;
}

void
bthidev_attach(device_t, device_t self, void *aux)
{
	struct bthidev_softc *sc = softc(self);
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	sc->sc_dev = self;
	LIST_INIT(&sc->sc_list);
	mbufq_init(&sc->sc_inq);
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->sc_cv, device_xname(self));
	callout_init(&sc->sc_reconnect, 0);
	callout_setfunc(&sc->sc_reconnect, bthidev_timeout, sc);
	sockopt_init(&sc->sc_mode, BTPROTO_L2CAP, L2CAP_OPT_LM, 0);
	sc->sc_inited = true;
	// Set in either mode, so one outgoing connection is tried at once even when the host also
	// listens.
	sc->sc_flags = BTHIDEV_CONNECTING;
	sc->sc_ctlpsm = L2CAP_PSM_HID_CNTL;
	sc->sc_intpsm = L2CAP_PSM_HID_INTR;
	sc->sc_state = BTHIDEV_CLOSED;

	(void)btdev_dict_addr(dict, BTDEVladdr, &sc->sc_laddr);
	(void)btdev_dict_addr(dict, BTDEVraddr, &sc->sc_raddr);
	bool present;
	const int vendor = bthidev_number(dict, "vendor-id", 0, &present);
	const int product = bthidev_number(dict, "product-id", 0, &present);
	if (!btdev_dict_linkmode(dict, &sc->sc_lm))
		return;
	(void)sockopt_setint(&sc->sc_mode, sc->sc_lm);
	const struct {
		const char *key;
		uint16_t *psm;
	} psms[] = {{"control-psm", &sc->sc_ctlpsm}, {"interrupt-psm", &sc->sc_intpsm}};
	for (const auto &p : psms) {
		const int v = bthidev_number(dict, p.key, 0, &present);
		if (!present)
			continue;
		// A valid PSM is odd with bit 8 clear: 0x0011 & 0x0101 is 0x0001 and passes, while 0x0012
		// gives 0 and 0x0101 gives 0x0101, both refused. The range tests keep the cast to 16 bits
		// lossless.
		if ((v & 0x0101) != 0x0001 || v < 0 || v > 0xffff) {
			aprint_error(" invalid %s\n", p.key);
			return;
		}
		*p.psm = (uint16_t)v;
	}
	prop_object_t o = prop_dictionary_get(dict, "descriptor");
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA) {
		aprint_error(" no %s\n", "descriptor");
		return;
	}
	// These bytes belong to the dictionary and are not copied, so ba_desc is good only while the
	// dictionary holds them.
	const void *desc = prop_data_data_nocopy((prop_data_t)o);
	const int dlen = (int)prop_data_size((prop_data_t)o);
	bool reconnect;
	if (prop_dictionary_get_bool(dict, "reconnect", &reconnect) && !reconnect)
		sc->sc_flags |= BTHIDEV_RECONNECT;
	const int maxid = bthidev_maxid(desc, dlen);
	if (maxid < 0) {
		aprint_error(" no reports found\n");
		return;
	}
	aprint_normal("\n");

	// The thread must exist before channels open, or queued reports would have no reader;
	// KTHREAD_MUSTJOIN pairs with the kthread_join in detach.
	if (kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, bthidev_process, sc, &sc->sc_lwp,
	    "%s", device_xname(self)) != 0) {
		aprint_error_dev(self, "failed to create input thread\n");
		return;
	}
	// Identifiers may have gaps: with reports 1 and 3, maxid is 3 and ids 0 and 2 are skipped for
	// having no size of any kind.
	for (int id = 0; id <= maxid; id++) {
		if (hid_report_size(desc, dlen, HID_KIND_INPUT, (uint8_t)id) == 0 &&
		    hid_report_size(desc, dlen, HID_KIND_OUTPUT, (uint8_t)id) == 0 &&
		    hid_report_size(desc, dlen, HID_KIND_FEATURE, (uint8_t)id) == 0)
			continue;
		struct bthidev_attach_args bha;
		bha.ba_vendor = vendor;
		bha.ba_product = product;
		bha.ba_desc = desc;
		bha.ba_dlen = dlen;
		bha.ba_id = id;
		// Defaults that a child's attach may replace in bha with its own handlers; they are read
		// back below once it returns, so delivery needs no null test for a child that sets none.
		bha.ba_input = bthidev_null;
		bha.ba_feature = bthidev_null;
		bha.ba_output = bthidev_output;
		int locs[BTHIDBUSCF_NLOCS];
		locs[BTHIDBUSCF_REPORTID] = id;
		device_t dev = config_found_sm_loc(self, "bthidbus", locs, &bha, bthidev_print,
		    config_stdsubmatch);
		if (dev == nullptr)
			continue;
		// The child's private data must begin with struct bthidev, as it is addressed here as one.
		struct bthidev *hidev = (struct bthidev *)device_private(dev);
		hidev->sc_dev = dev;
		hidev->sc_parent = self;
		hidev->sc_id = id;
		hidev->sc_input = bha.ba_input;
		hidev->sc_feature = bha.ba_feature;
		LIST_INSERT_HEAD(&sc->sc_list, hidev, sc_next);
	}
	pmf_device_register(self, nullptr, nullptr);

	// Channels open last, when the child list is complete, because input may arrive from then on.
	mutex_enter(bt_lock);
	if (!(sc->sc_flags & BTHIDEV_RECONNECT)) {
		int err = bthidev_listen(sc, &sc->sc_ctl_l, &bthidev_ctl_proto, sc->sc_ctlpsm);
		if (err == 0)
			err = bthidev_listen(sc, &sc->sc_int_l, &bthidev_int_proto, sc->sc_intpsm);
		if (err)
			aprint_error_dev(self, "failed to listen (%d)\n", err);
		else
			sc->sc_state = BTHIDEV_WAIT_CTL;
	}
	if (sc->sc_flags & BTHIDEV_CONNECTING) {
		if (bthidev_connect(sc) != 0 && sc->sc_ctl != nullptr)
			l2cap_detach(&sc->sc_ctl);
	}
	mutex_exit(bt_lock);
}

int
bthidev_detach(device_t self, int flags)
{
	struct bthidev_softc *sc = softc(self);
	if (!sc->sc_inited)
		return 0;
	mutex_enter(bt_lock);
	// With RECONNECT clear, the disconnect callbacks triggered below cannot schedule another dial.
	sc->sc_flags = 0;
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
	// Comes after the channels, because closing interrupt while control remains schedules the
	// callout. bt_lock is passed so it can be released while waiting for a running
	// bthidev_timeout, which needs it.
	callout_halt(&sc->sc_reconnect, bt_lock);
	callout_destroy(&sc->sc_reconnect);
	mutex_exit(bt_lock);
	pmf_device_deregister(self);
	// The thread is joined before the children go, as it may be inside one of their handlers.
	if (sc->sc_lwp != nullptr) {
		mutex_enter(&sc->sc_lock);
		sc->sc_detach = true;
		cv_signal(&sc->sc_cv);
		mutex_exit(&sc->sc_lock);
		kthread_join(sc->sc_lwp);
		sc->sc_lwp = nullptr;
	}
	struct bthidev *hidev;
	while ((hidev = LIST_FIRST(&sc->sc_list)) != nullptr) {
		// Unlinked first, because hidev lies in the child's private data, which goes away with
		// config_detach.
		LIST_REMOVE(hidev, sc_next);
		config_detach(hidev->sc_dev, flags);
	}
	mbufq_drain(&sc->sc_inq);
	cv_destroy(&sc->sc_cv);
	mutex_destroy(&sc->sc_lock);
	sockopt_destroy(&sc->sc_mode);
	return 0;
}

} // namespace

// Autoconfiguration allocates the softc from this size. It must start zeroed, since detach tests
// sc_lwp and the channel pointers even when attach returned before setting them.
struct cfattach bthidev_ca = {"bthidev", {nullptr, nullptr}, sizeof(struct bthidev_softc),
    DVF_PRIV_ALLOC, bthidev_match, bthidev_attach, bthidev_detach, nullptr, nullptr,
    nullptr};
