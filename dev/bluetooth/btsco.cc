// A Bluetooth headset or hands-free peer as an audio device: play and
// record data travel over one SCO link, 16-bit little-endian mono at
// 8 kHz. The profile's RFCOMM control connection belongs to a program;
// the device only reports its channel. Packets sent point straight into
// the play ring, so the ring outlives every packet still holding it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/timevar.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/audioio.h"
#include "netbt/bluetooth.h"
#include "netbt/sco.h"
#include "dev/audio_if.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/btsco.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// Kernels attach the device only under the hub of a running unit, which
// brings the stack; the device-table tests take the driver alone.
#pragma weak bt_lock
#pragma weak sco_attach
#pragma weak sco_bind
#pragma weak sco_connect
#pragma weak sco_listen
#pragma weak sco_send
#pragma weak sco_disconnect
#pragma weak sco_detach
#pragma weak sco_getopt

namespace {

enum : uint16_t { BTSCO_LISTEN = 0x2 };
enum : uint16_t { BTSCO_CLOSED = 0, BTSCO_WAIT_CONNECT = 1, BTSCO_OPEN = 2 };

// The play ring's header. Packets point into the ring, so it lives
// until the audio class has let it go, the device has forgotten it and
// the last packet holding it is freed, whichever comes last.
enum : u_int { RING_AUDIO = 0x1, RING_DEVICE = 0x2 };
struct btsco_ring {
	kmutex_t lock;
	u_int packets;		// packets still pointing into the ring
	u_int holders;		// RING_AUDIO, RING_DEVICE
};

struct btsco_softc {
	uint16_t sc_flags;
	const char *sc_name;
	device_t sc_audio;
	void *sc_intr;
	kcondvar_t sc_connect;
	kmutex_t sc_intr_lock;
	bdaddr_t sc_laddr;
	bdaddr_t sc_raddr;
	uint16_t sc_state;
	struct sco_pcb *sc_sco;
	struct sco_pcb *sc_sco_l;
	uint16_t sc_mtu;
	uint8_t sc_channel;
	int sc_err;
	int sc_rx_want;
	uint8_t *sc_rx_block;
	void (*sc_rx_intr)(void *);
	void *sc_rx_intrarg;
	struct mbuf *sc_rx_mbuf;
	int sc_tx_size;
	int sc_tx_pending;
	uint8_t *sc_tx_block;
	void (*sc_tx_intr)(void *);
	void *sc_tx_intrarg;
	void *sc_tx_buf;
	struct btsco_ring *sc_tx_ring;	// sc_tx_buf's header: its packet count
	int sc_spk_gain;
	int sc_mic_gain;
	device_t sc_dev;
	bool sc_inited;
};

constexpr int BTSCO_VOLUME = 0, BTSCO_MIC = 1, BTSCO_INPUT_CLASS = 2;

const struct audio_format btsco_format = {
    nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1, 0x4, 1, {8000}};

void	btsco_sco_connecting(void *);
void	btsco_sco_connected(void *);
void	btsco_sco_disconnected(void *, int);
void	*btsco_sco_newconn(void *, struct sockaddr_bt *, struct sockaddr_bt *);
void	btsco_sco_complete(void *, int);
void	btsco_sco_linkmode(void *, int);
void	btsco_sco_input(void *, struct mbuf *);

const struct bt_proto_ops btsco_sco_proto = {
    btsco_sco_connecting, btsco_sco_connected, btsco_sco_disconnected, btsco_sco_newconn,
    btsco_sco_complete, btsco_sco_linkmode, btsco_sco_input,
};

struct btsco_ring *
ring_of(void *mem)
{
	return (struct btsco_ring *)mem - 1;
}

u_int
ring_packets(struct btsco_ring *r)
{
	mutex_enter(&r->lock);
	const u_int n = r->packets;
	mutex_exit(&r->lock);
	return n;
}

// Drops one holder's (or a packet's, with holder 0) claim on the ring.
void
ring_release(struct btsco_ring *r, u_int holder)
{
	mutex_enter(&r->lock);
	if (holder == 0)
		r->packets--;
	else
		r->holders &= ~holder;
	const bool last = r->packets == 0 && r->holders == 0;
	mutex_exit(&r->lock);
	if (last) {
		mutex_destroy(&r->lock);
		free(r, M_DEVBUF);
	}
}

void
btsco_unlink(struct btsco_softc *sc)
{
	if (sc->sc_sco != nullptr) {
		sco_disconnect(sc->sc_sco, 0);
		sco_detach(&sc->sc_sco);
	}
	if (sc->sc_sco_l != nullptr)
		sco_detach(&sc->sc_sco_l);
}

void
btsco_forget(struct btsco_softc *sc)
{
	mutex_enter(&sc->sc_intr_lock);
	if (sc->sc_rx_mbuf != nullptr) {
		m_freem(sc->sc_rx_mbuf);
		sc->sc_rx_mbuf = nullptr;
	}
	sc->sc_rx_want = 0;
	sc->sc_rx_block = nullptr;
	sc->sc_rx_intr = nullptr;
	sc->sc_rx_intrarg = nullptr;
	sc->sc_tx_size = 0;
	sc->sc_tx_pending = 0;
	sc->sc_tx_block = nullptr;
	sc->sc_tx_intr = nullptr;
	sc->sc_tx_intrarg = nullptr;
	mutex_exit(&sc->sc_intr_lock);
}

int
btsco_open(void *hdl, int)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	KASSERT(mutex_owned(bt_lock));
	if (sc->sc_sco != nullptr || sc->sc_sco_l != nullptr)
		return EIO;
	struct sockaddr_bt sa = btdev_sockaddr(&sc->sc_laddr, 0);
	int timo = 0;
	int err;
	if (sc->sc_flags & BTSCO_LISTEN) {
		err = sco_attach(&sc->sc_sco_l, &btsco_sco_proto, sc);
		if (err == 0)
			err = sco_bind(sc->sc_sco_l, &sa);
		if (err == 0)
			err = sco_listen(sc->sc_sco_l);
	} else {
		err = sco_attach(&sc->sc_sco, &btsco_sco_proto, sc);
		if (err == 0)
			err = sco_bind(sc->sc_sco, &sa);
		sa = btdev_sockaddr(&sc->sc_raddr, 0);
		if (err == 0)
			err = sco_connect(sc->sc_sco, &sa);
		timo = 30 * hz;
	}
	if (err == 0) {
		sc->sc_state = BTSCO_WAIT_CONNECT;
		while (err == 0 && sc->sc_state == BTSCO_WAIT_CONNECT)
			err = cv_timedwait_sig(&sc->sc_connect, bt_lock, timo);
		if (sc->sc_state == BTSCO_OPEN) {
			struct sockopt sopt;
			sockopt_init(&sopt, BTPROTO_SCO, SCO_OPT_MTU, 0);
			(void)sco_getopt(sc->sc_sco, &sopt);
			(void)sockopt_get(&sopt, &sc->sc_mtu, sizeof(sc->sc_mtu));
			sockopt_destroy(&sopt);
			return 0;
		}
		if (sc->sc_state == BTSCO_CLOSED)
			err = sc->sc_err;
		sc->sc_state = BTSCO_CLOSED;
	}
	btsco_unlink(sc);
	return err;
}

void
btsco_close(void *hdl)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	KASSERT(mutex_owned(bt_lock));
	btsco_unlink(sc);
	sc->sc_state = BTSCO_CLOSED;
	btsco_forget(sc);
}

int
btsco_query_encoding(void *, struct audio_encoding *ae)
{
	if (ae->index != 0)
		return EINVAL;
	strlcpy(ae->name, "slinear_le", sizeof(ae->name));
	ae->encoding = AUDIO_ENCODING_SLINEAR_LE;
	ae->precision = 16;
	ae->flags = 0;
	return 0;
}

int
btsco_set_params(void *, int setmode, int, struct audio_params *play, struct audio_params *rec,
    struct stream_filter_list *pfil, struct stream_filter_list *rfil)
{
	const struct {
		int mode;
		struct audio_params *p;
		struct stream_filter_list *fil;
	} dirs[] = {{AUMODE_PLAY, play, pfil}, {AUMODE_RECORD, rec, rfil}};
	for (const auto &d : dirs)
		if ((setmode & d.mode) &&
		    auconv_set_converter(&btsco_format, 1, d.mode, d.p, true, d.fil) < 0)
			return EINVAL;
	return 0;
}

int
btsco_round_blocksize(void *hdl, int bs, int, const struct audio_params *)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (sc->sc_mtu == 0)
		return bs;
	bs -= bs % sc->sc_mtu;
	return bs < sc->sc_mtu ? sc->sc_mtu : bs;
}

int
btsco_start_output(void *hdl, void *block, int size, void (*intr)(void *), void *arg)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (sc->sc_sco == nullptr)
		return ENOTCONN;
	sc->sc_tx_block = (uint8_t *)block;
	sc->sc_tx_size = size;
	sc->sc_tx_pending = 0;
	sc->sc_tx_intr = intr;
	sc->sc_tx_intrarg = arg;
	softint_schedule(sc->sc_intr);
	return 0;
}

// Takes what it can of the packet into the record block; the rest waits
// for the next block. Called with the interrupt lock held.
void
btsco_rx_feed(struct btsco_softc *sc, struct mbuf *m)
{
	if (sc->sc_rx_want <= 0) {
		m_freem(m);
		return;
	}
	const int len = m->m_pkthdr.len < sc->sc_rx_want ? m->m_pkthdr.len : sc->sc_rx_want;
	m_copydata(m, 0, len, sc->sc_rx_block);
	sc->sc_rx_block += len;
	sc->sc_rx_want -= len;
	if (len < m->m_pkthdr.len) {
		m_adj(m, len);
		if (sc->sc_rx_mbuf != nullptr)
			m_freem(sc->sc_rx_mbuf);
		sc->sc_rx_mbuf = m;
	} else {
		m_freem(m);
	}
	if (sc->sc_rx_want == 0 && sc->sc_rx_intr != nullptr)
		(*sc->sc_rx_intr)(sc->sc_rx_intrarg);
}

int
btsco_start_input(void *hdl, void *block, int size, void (*intr)(void *), void *arg)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (sc->sc_sco == nullptr)
		return ENOTCONN;
	sc->sc_rx_block = (uint8_t *)block;
	sc->sc_rx_want = size;
	sc->sc_rx_intr = intr;
	sc->sc_rx_intrarg = arg;
	struct mbuf *m = sc->sc_rx_mbuf;
	if (m != nullptr) {
		sc->sc_rx_mbuf = nullptr;
		btsco_rx_feed(sc, m);
	}
	return 0;
}

int
btsco_halt_output(void *hdl)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	sc->sc_tx_size = 0;
	sc->sc_tx_pending = 0;
	sc->sc_tx_block = nullptr;
	sc->sc_tx_intr = nullptr;
	sc->sc_tx_intrarg = nullptr;
	return 0;
}

int
btsco_halt_input(void *hdl)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	sc->sc_rx_want = 0;
	sc->sc_rx_block = nullptr;
	sc->sc_rx_intr = nullptr;
	sc->sc_rx_intrarg = nullptr;
	if (sc->sc_rx_mbuf != nullptr) {
		m_freem(sc->sc_rx_mbuf);
		sc->sc_rx_mbuf = nullptr;
	}
	return 0;
}

int
btsco_getdev(void *, struct audio_device *ad)
{
	memset(ad, 0, sizeof(*ad));
	strlcpy(ad->name, "Bluetooth Audio", sizeof(ad->name));
	strlcpy(ad->config, "btsco", sizeof(ad->config));
	return 0;
}

int
btsco_setfd(void *, int)
{
	return 0;
}

int
btsco_set_port(void *hdl, struct mixer_ctrl *mc)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (mc->type != AUDIO_MIXER_VALUE || mc->un.value.num_channels != 1)
		return EINVAL;
	if (mc->dev == BTSCO_VOLUME)
		sc->sc_spk_gain = mc->un.value.level[AUDIO_MIXER_LEVEL_MONO];
	else if (mc->dev == BTSCO_MIC)
		sc->sc_mic_gain = mc->un.value.level[AUDIO_MIXER_LEVEL_MONO];
	else
		return EINVAL;
	return 0;
}

int
btsco_get_port(void *hdl, struct mixer_ctrl *mc)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (mc->dev != BTSCO_VOLUME && mc->dev != BTSCO_MIC)
		return EINVAL;
	mc->type = AUDIO_MIXER_VALUE;
	mc->un.value.num_channels = 1;
	mc->un.value.level[AUDIO_MIXER_LEVEL_MONO] =
	    (uint8_t)(mc->dev == BTSCO_VOLUME ? sc->sc_spk_gain : sc->sc_mic_gain);
	return 0;
}

int
btsco_query_devinfo(void *, struct mixer_devinfo *di)
{
	static const struct {
		int type;
		const char *name;
	} items[] = {{AUDIO_MIXER_VALUE, "speaker"}, {AUDIO_MIXER_VALUE, "mic"},
	    {AUDIO_MIXER_CLASS, "inputs"}};
	if (di->index < 0 || di->index > BTSCO_INPUT_CLASS)
		return ENXIO;
	const int i = di->index;
	memset(&di->label, 0, sizeof(di->label));
	memset(&di->un, 0, sizeof(di->un));
	strlcpy(di->label.name, items[i].name, sizeof(di->label.name));
	di->type = items[i].type;
	di->mixer_class = BTSCO_INPUT_CLASS;
	di->next = di->prev = AUDIO_MIXER_LAST;
	if (items[i].type == AUDIO_MIXER_VALUE) {
		strlcpy(di->un.v.units.name, "volume", sizeof(di->un.v.units.name));
		di->un.v.num_channels = 1;
		di->un.v.delta = 16;
	}
	return 0;
}

void *
btsco_allocm(void *hdl, int direction, size_t size)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	struct btsco_ring *r =
	    (struct btsco_ring *)malloc(sizeof(*r) + size, M_DEVBUF, M_NOWAIT | M_ZERO);
	if (r == nullptr)
		return nullptr;
	mutex_init(&r->lock, MUTEX_DEFAULT, IPL_VM);
	r->holders = RING_AUDIO;
	if (direction == AUMODE_PLAY) {
		if (sc->sc_tx_ring != nullptr)
			ring_release(sc->sc_tx_ring, RING_DEVICE);
		r->holders |= RING_DEVICE;
		sc->sc_tx_buf = r + 1;
		sc->sc_tx_ring = r;
	}
	return r + 1;
}

void
btsco_freem(void *hdl, void *addr, size_t)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	struct btsco_ring *r = ring_of(addr);
	if (addr == sc->sc_tx_buf) {
		// The packets come back as the unit's soft interrupt completes
		// them, which needs the stack's lock.
		const bool held = mutex_owned(bt_lock);
		for (int i = 0; i < hz / 2 && ring_packets(r) > 0; i++)
			kpause("drain", false, 1, held ? bt_lock : nullptr);
		if (ring_packets(r) > 0)
			aprint_error("%s: ring buffer unreleased!\n", sc->sc_name);
	}
	ring_release(r, RING_AUDIO);
}

int
btsco_get_props(void *)
{
	return AUDIO_PROP_FULLDUPLEX;
}

int
btsco_dev_ioctl(void *hdl, u_long cmd, void *addr, int, struct lwp *)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	if (cmd != BTSCO_GETINFO)
		return EPASSTHROUGH;
	struct btsco_info *bi = (struct btsco_info *)addr;
	memset(bi, 0, sizeof(*bi));
	bdaddr_copy(&bi->laddr, &sc->sc_laddr);
	bdaddr_copy(&bi->raddr, &sc->sc_raddr);
	bi->channel = sc->sc_channel;
	bi->word0 = 0;
	bi->word1 = 1;
	return 0;
}

void
btsco_get_locks(void *hdl, kmutex_t **intr, kmutex_t **thread)
{
	struct btsco_softc *sc = (struct btsco_softc *)hdl;
	*intr = &sc->sc_intr_lock;
	*thread = bt_lock;
}

const struct audio_hw_if btsco_if = {
    btsco_open,
    btsco_close,
    nullptr,
    btsco_query_encoding,
    btsco_set_params,
    btsco_round_blocksize,
    nullptr,
    nullptr,
    nullptr,
    btsco_start_output,
    btsco_start_input,
    btsco_halt_output,
    btsco_halt_input,
    nullptr,
    btsco_getdev,
    btsco_setfd,
    btsco_set_port,
    btsco_get_port,
    btsco_query_devinfo,
    btsco_allocm,
    btsco_freem,
    nullptr,
    nullptr,
    btsco_get_props,
    nullptr,
    nullptr,
    btsco_dev_ioctl,
    btsco_get_locks,
};

void
btsco_extfree(struct mbuf *m, void *, size_t, void *arg)
{
	if (m != nullptr) {
		m->m_type = MT_FREE;
		pool_cache_put(mb_cache, m);
	}
	ring_release((struct btsco_ring *)arg, 0);
}

// Cuts the play block into packets of the link's size that point into
// the ring, and sends them.
void
btsco_intr(void *arg)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	mutex_enter(&sc->sc_intr_lock);
	uint8_t *block = sc->sc_tx_block;
	int size = sc->sc_tx_size;
	sc->sc_tx_block = nullptr;
	sc->sc_tx_size = 0;
	struct btsco_ring *r = sc->sc_tx_ring;
	mutex_exit(&sc->sc_intr_lock);
	mutex_enter(bt_lock);
	while (size > 0 && sc->sc_sco != nullptr && r != nullptr && sc->sc_mtu > 0) {
		const int mlen = size < sc->sc_mtu ? size : sc->sc_mtu;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			break;
		mutex_enter(&r->lock);
		r->packets++;
		mutex_exit(&r->lock);
		m_extadd(m, block, (size_t)mlen, btsco_extfree, r);
		m->m_len = m->m_pkthdr.len = mlen;
		mutex_enter(&sc->sc_intr_lock);
		sc->sc_tx_pending++;
		mutex_exit(&sc->sc_intr_lock);
		if (sco_send(sc->sc_sco, m) != 0) {
			mutex_enter(&sc->sc_intr_lock);
			sc->sc_tx_pending--;
			mutex_exit(&sc->sc_intr_lock);
			break;
		}
		block += mlen;
		size -= mlen;
	}
	mutex_exit(bt_lock);
}

void
btsco_sco_connecting(void *)
{
}

void
btsco_sco_linkmode(void *, int)
{
}

void
btsco_sco_connected(void *arg)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	if (sc->sc_state != BTSCO_WAIT_CONNECT || sc->sc_sco == nullptr)
		return;
	if (sc->sc_sco_l != nullptr)
		sco_detach(&sc->sc_sco_l);
	sc->sc_state = BTSCO_OPEN;
	cv_broadcast(&sc->sc_connect);
}

void
btsco_sco_disconnected(void *arg, int err)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	sc->sc_err = err;
	if (sc->sc_sco != nullptr)
		sco_detach(&sc->sc_sco);
	if (sc->sc_state == BTSCO_WAIT_CONNECT) {
		cv_broadcast(&sc->sc_connect);
	} else if (sc->sc_state == BTSCO_OPEN) {
		// Nothing more will complete: the audio class must not wait.
		mutex_enter(&sc->sc_intr_lock);
		if (sc->sc_tx_intr != nullptr && (sc->sc_tx_pending > 0 || sc->sc_tx_size > 0)) {
			sc->sc_tx_pending = 0;
			sc->sc_tx_size = 0;
			(*sc->sc_tx_intr)(sc->sc_tx_intrarg);
		}
		if (sc->sc_rx_intr != nullptr && sc->sc_rx_want > 0) {
			sc->sc_rx_want = 0;
			(*sc->sc_rx_intr)(sc->sc_rx_intrarg);
		}
		mutex_exit(&sc->sc_intr_lock);
	}
	sc->sc_state = BTSCO_CLOSED;
}

void *
btsco_sco_newconn(void *arg, struct sockaddr_bt *, struct sockaddr_bt *raddr)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	if (!bdaddr_same(&raddr->bt_bdaddr, &sc->sc_raddr) || sc->sc_state != BTSCO_WAIT_CONNECT ||
	    sc->sc_sco != nullptr)
		return nullptr;
	sco_attach(&sc->sc_sco, &btsco_sco_proto, sc);
	return sc->sc_sco;
}

void
btsco_sco_complete(void *arg, int count)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	mutex_enter(&sc->sc_intr_lock);
	if (sc->sc_tx_pending > 0) {
		sc->sc_tx_pending -= count;
		if (sc->sc_tx_pending == 0 && sc->sc_tx_intr != nullptr)
			(*sc->sc_tx_intr)(sc->sc_tx_intrarg);
	}
	mutex_exit(&sc->sc_intr_lock);
}

void
btsco_sco_input(void *arg, struct mbuf *m)
{
	struct btsco_softc *sc = (struct btsco_softc *)arg;
	mutex_enter(&sc->sc_intr_lock);
	btsco_rx_feed(sc, m);
	mutex_exit(&sc->sc_intr_lock);
}

int
btsco_match(device_t, cfdata_t, void *aux)
{
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	prop_object_t o = prop_dictionary_get(dict, BTDEVservice);
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_STRING)
		return 0;
	return prop_string_equals_cstring((prop_string_t)o, "HSET") ||
	    prop_string_equals_cstring((prop_string_t)o, "HF");
}

void
btsco_attach(device_t, device_t self, void *aux)
{
	struct btsco_softc *sc = (struct btsco_softc *)device_private(self);
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	sc->sc_dev = self;
	sc->sc_name = device_xname(self);
	sc->sc_spk_gain = 200;
	sc->sc_mic_gain = 200;
	sc->sc_state = BTSCO_CLOSED;
	cv_init(&sc->sc_connect, "connect");
	mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_NONE);
	sc->sc_inited = true;
	(void)btdev_dict_addr(dict, BTDEVladdr, &sc->sc_laddr);
	(void)btdev_dict_addr(dict, BTDEVraddr, &sc->sc_raddr);
	prop_object_t o = prop_dictionary_get(dict, BTDEVservice);
	if (o != nullptr && prop_object_type(o) == PROP_TYPE_STRING &&
	    prop_string_equals_cstring((prop_string_t)o, "HF")) {
		sc->sc_flags |= BTSCO_LISTEN;
		aprint_verbose(" listen mode");
	}
	o = prop_dictionary_get(dict, "rfcomm-channel");
	const int64_t ch = o != nullptr && prop_object_type(o) == PROP_TYPE_NUMBER ?
	    prop_number_integer_value((prop_number_t)o) : 0;
	if (ch < 1 || ch > 30) {
		aprint_error(" invalid %s", "rfcomm-channel");
		return;
	}
	sc->sc_channel = (uint8_t)ch;
	aprint_verbose(" channel %d", (int)ch);
	aprint_normal("\n");
	sc->sc_intr = softint_establish(SOFTINT_NET, btsco_intr, sc);
	if (sc->sc_intr == nullptr) {
		aprint_error_dev(self, "softint_establish failed\n");
		return;
	}
	sc->sc_audio = audio_attach_mi(&btsco_if, sc, self);
	if (sc->sc_audio == nullptr) {
		aprint_error_dev(self, "audio_attach_mi failed\n");
		return;
	}
	pmf_device_register(self, nullptr, nullptr);
}

void
btsco_childdet(device_t self, device_t child)
{
	struct btsco_softc *sc = (struct btsco_softc *)device_private(self);
	if (sc->sc_audio == child)
		sc->sc_audio = nullptr;
}

int
btsco_detach(device_t self, int flags)
{
	struct btsco_softc *sc = (struct btsco_softc *)device_private(self);
	if (!sc->sc_inited)
		return 0;
	pmf_device_deregister(self);
	mutex_enter(bt_lock);
	btsco_unlink(sc);
	mutex_exit(bt_lock);
	if (sc->sc_audio != nullptr) {
		config_detach(sc->sc_audio, flags);
		sc->sc_audio = nullptr;
	}
	if (sc->sc_intr != nullptr) {
		softint_disestablish(sc->sc_intr);
		sc->sc_intr = nullptr;
	}
	if (sc->sc_rx_mbuf != nullptr) {
		m_freem(sc->sc_rx_mbuf);
		sc->sc_rx_mbuf = nullptr;
	}
	struct btsco_ring *r = sc->sc_tx_ring;
	if (r != nullptr && ring_packets(r) > 0) {
		aprint_error_dev(self, "tx_refcnt=%d!\n", (int)ring_packets(r));
		if (!(flags & DETACH_FORCE))
			return EAGAIN;
	}
	// Packets still out free the ring when the last of them goes.
	sc->sc_tx_ring = nullptr;
	sc->sc_tx_buf = nullptr;
	if (r != nullptr)
		ring_release(r, RING_DEVICE);
	cv_destroy(&sc->sc_connect);
	mutex_destroy(&sc->sc_intr_lock);
	sc->sc_inited = false;
	return 0;
}

} // namespace

struct cfattach btsco_ca = {"btsco", {nullptr, nullptr}, sizeof(struct btsco_softc),
    DVF_PRIV_ALLOC, btsco_match, btsco_attach, btsco_detach, nullptr, nullptr,
    btsco_childdet};
