// Bluetooth controller on an SDIO function (the Type-A transport): each
// HCI packet crosses the function's data port behind a 3-byte
// little-endian length that counts those 3 bytes, the packet-type byte
// first inside.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "netbt/hci.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sbtvar.h"
#include "lib/libkern/libkern.h"

namespace {

// Outgoing packets enter through the hci_ops table, are queued by kind, and are written to the
// port synchronously by sbt_start. Incoming ones are read by sbt_intr, copied into an mbuf and
// handed to the stack according to their type byte. SBT_XMIT marks a sender that is working with
// the mutex released, and sbt_detach waits for it to clear before it frees the packet buffer.
// sbt_attach sets up the lock, condition variable and queues first, so detach can also undo an
// attach that stopped halfway.
enum : int {
	SBT_REG_DAT = 0x00,
	SBT_REG_RPC = 0x10,	// receive packet control: 0 done, 1 retry
	SBT_REG_TPC = 0x11,	// transmit packet control
	SBT_REG_IS = 0x13,	// interrupt status, bit 0 packet ready
	SBT_REG_IE = 0x14,
	SBT_HDR_LEN = 3,
	SBT_PKT_BUFSIZ = 65540,
	SBT_RXTRY_MAX = 5,
	SBT_TXTRY_MAX = 3,
};

const uint32_t sbt_products[] = {0x00c50104};

int	sbt_enable(device_t);
void	sbt_disable(device_t);
void	sbt_start_cmd(device_t, struct mbuf *);
void	sbt_start_acl(device_t, struct mbuf *);
void	sbt_start_sco(device_t, struct mbuf *);
void	sbt_stats(device_t, struct bt_stats *, int);

const struct hci_ops sbt_hci = {
    sbt_enable, sbt_disable, sbt_start_cmd, sbt_start_acl, sbt_start_sco, sbt_stats, IPL_TTY,
};

// Picks one packet by fixed priority, commands before SCO before ACL, and writes it out with the
// mutex released. The caller must have found SBT_XMIT clear.
void
sbt_start(struct sbt_softc *sc)
{
	KASSERT((sc->sc_flags & SBT_XMIT) == 0);
	mutex_enter(&sc->sc_xmit_mtx);
	// Detach sets sc_dying under this mutex, so a sender arriving later leaves here, before it
	// touches a buffer about to be freed.
	if (sc->sc_dying) {
		mutex_exit(&sc->sc_xmit_mtx);
		return;
	}
	struct mbuf *m;
	if ((m = mbufq_dequeue(&sc->sc_cmdq)) != nullptr)
		sc->sc_stats.cmd_tx++;
	else if ((m = mbufq_dequeue(&sc->sc_scoq)) != nullptr)
		sc->sc_stats.sco_tx++;
	else if ((m = mbufq_dequeue(&sc->sc_aclq)) != nullptr)
		sc->sc_stats.acl_tx++;
	else {
		mutex_exit(&sc->sc_xmit_mtx);
		return;
	}
	// Set before the mutex is dropped: otherwise detach could find no sender at work while the
	// packet is still on its way into sc_buf.
	sc->sc_flags |= SBT_XMIT;
	mutex_exit(&sc->sc_xmit_mtx);
	const int len = m->m_pkthdr.len;
	// The chain is flattened because the port is fed from one contiguous run of bytes. Retries
	// read sc_buf, so the mbuf can go at once.
	m_copydata(m, 0, len, sc->sc_buf);
	m_freem(m);
	// A packet of 260 bytes gives 263, or 0x107, which goes out as 07 01 00.
	u_char hdr[SBT_HDR_LEN] = {(u_char)(len + 3), (u_char)((len + 3) >> 8),
	    (u_char)((len + 3) >> 16)};
	bool sent = false;
	// Each attempt repeats header and body together, three attempts in all; the body is skipped
	// when its header failed.
	for (int i = 0; i < SBT_TXTRY_MAX && !sent; i++) {
		sdmmc_io_write_1(sc->sc_sf, SBT_REG_TPC, 1);
		sent = sdmmc_io_write_multi_1(sc->sc_sf, SBT_REG_DAT, hdr, SBT_HDR_LEN) == 0 &&
		    sdmmc_io_write_multi_1(sc->sc_sf, SBT_REG_DAT, sc->sc_buf, len) == 0;
	}
	if (sent)
		sc->sc_stats.byte_tx += (uint32_t)len;
	else
		sc->sc_stats.err_tx++;
	mutex_enter(&sc->sc_xmit_mtx);
	sc->sc_flags &= ~SBT_XMIT;
	// Flag and wake-up change under the mutex, so detach can't test the flag, miss the broadcast
	// and then sleep for good.
	cv_broadcast(&sc->sc_xmit_cv);
	mutex_exit(&sc->sc_xmit_mtx);
}

// Shared end of the three start routines: the packet joins its queue first and sbt_start then
// chooses by priority, so the packet sent need not be m. The controller must be enabled.
void
output(struct sbt_softc *sc, struct mbufq *q, struct mbuf *m)
{
	KASSERT(sc->sc_flags & SBT_ENABLED);
	const int s = spltty();
	mbufq_enqueue(q, m);
	if (!(sc->sc_flags & SBT_XMIT))
		sbt_start(sc);
	splx(s);
}

int
sbt_enable(device_t self)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	if (sc->sc_flags & SBT_ENABLED)
		return 0;
	const int s = spltty();
	sc->sc_flags |= SBT_ENABLED;
	sc->sc_flags &= ~SBT_XMIT;
	splx(s);
	return 0;
}

// Frees whatever is still queued. A packet that sbt_start has already dequeued is not affected,
// and no device register is touched.
void
sbt_disable(device_t self)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	if (!(sc->sc_flags & SBT_ENABLED))
		return;
	const int s = spltty();
	mbufq_drain(&sc->sc_cmdq);
	mbufq_drain(&sc->sc_aclq);
	mbufq_drain(&sc->sc_scoq);
	sc->sc_flags &= ~SBT_ENABLED;
	splx(s);
}

void
sbt_start_cmd(device_t self, struct mbuf *m)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	m_setctx(m, nullptr);
	output(sc, &sc->sc_cmdq, m);
}

void
sbt_start_acl(device_t self, struct mbuf *m)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	m_setctx(m, nullptr);
	output(sc, &sc->sc_aclq, m);
}

void
sbt_start_sco(device_t self, struct mbuf *m)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	output(sc, &sc->sc_scoq, m);
}

// Copy and clearing share one raised priority level, so an interrupt can't add a count between
// them that the flush would lose.
void
sbt_stats(device_t self, struct bt_stats *out, int flush)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	const int s = spltty();
	*out = sc->sc_stats;
	if (flush)
		memset(&sc->sc_stats, 0, sizeof(sc->sc_stats));
	splx(s);
}

} // namespace

int
sbt_match(device_t, cfdata_t, void *aux)
{
	const struct sdmmc_attach_args *sa = (const struct sdmmc_attach_args *)aux;
	if (sa == nullptr || sa->sf == nullptr)
		return 0;
	// Product in the upper half, manufacturer in the lower: the table's 0x00c50104 matches product
	// 0x00c5 of manufacturer 0x0104.
	const uint32_t id = (uint32_t)sa->product << 16 | sa->manufacturer;
	for (uint32_t p : sbt_products)
		if (p == id)
			return 1;
	return 0;
}

void
sbt_attach(device_t, device_t self, void *aux)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	const struct sdmmc_attach_args *sa = (const struct sdmmc_attach_args *)aux;
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_sf = sa->sf;
	// These come before the first step that can fail, because sbt_detach locks and destroys them
	// however far attach got.
	mutex_init(&sc->sc_xmit_mtx, MUTEX_DEFAULT, IPL_TTY);
	cv_init(&sc->sc_xmit_cv, "sbtdetach");
	mbufq_init(&sc->sc_cmdq);
	mbufq_init(&sc->sc_aclq);
	mbufq_init(&sc->sc_scoq);
	sdmmc_io_function_disable(sc->sc_sf);
	if (sdmmc_io_function_enable(sc->sc_sf) != 0) {
		aprint_error("%s: function not ready\n", device_xname(self));
		return;
	}
	aprint_normal("%s: SDIO Bluetooth Type-A\n", device_xname(self));
	sc->sc_buf = (u_char *)kmem_alloc(SBT_PKT_BUFSIZ, KM_NOSLEEP);
	if (sc->sc_buf == nullptr) {
		aprint_error("%s: can't allocate cmd buffer\n", device_xname(self));
		return;
	}
	sdmmc_io_write_1(sc->sc_sf, SBT_REG_IE, 1);
	sc->sc_ih = sdmmc_intr_establish(device_parent(self), sbt_intr, sc, device_xname(self));
	if (sc->sc_ih == nullptr) {
		aprint_error("%s: can't establish interrupt\n", device_xname(self));
		return;
	}
	sdmmc_intr_enable(sc->sc_sf);
	sc->sc_unit = hci_attach(&sbt_hci, self, 0);
}

int
sbt_detach(device_t self, int)
{
	struct sbt_softc *sc = (struct sbt_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_unit != nullptr) {
		hci_detach(sc->sc_unit);
		sc->sc_unit = nullptr;
	}
	if (sc->sc_ih != nullptr) {
		sdmmc_intr_disestablish(sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	// A sender may still be in the transmitter, waiting for the bus or
	// sleeping in the host with the packet in the buffer.
	mutex_enter(&sc->sc_xmit_mtx);
	sc->sc_dying = 1;
	// The loop tests the flag again after each wake-up; only when it is clear are the mutex, the
	// condition variable and sc_buf out of the sender's hands.
	while (sc->sc_flags & SBT_XMIT)
		cv_wait(&sc->sc_xmit_cv, &sc->sc_xmit_mtx);
	mutex_exit(&sc->sc_xmit_mtx);
	cv_destroy(&sc->sc_xmit_cv);
	mutex_destroy(&sc->sc_xmit_mtx);
	if (sc->sc_buf != nullptr) {
		kmem_free(sc->sc_buf, SBT_PKT_BUFSIZ);
		sc->sc_buf = nullptr;
	}
	return 0;
}

// Handles at most one packet per call. Returns 0 only when the status shows no packet ready; a
// packet that fails on the way still returns 1.
int
sbt_intr(void *arg)
{
	struct sbt_softc *sc = (struct sbt_softc *)arg;
	const int s = spltty();
	const u_char status = sdmmc_io_read_1(sc->sc_sf, SBT_REG_IS);
	// Written back before the packet is read, so that this write can't wipe out an event raised
	// later.
	sdmmc_io_write_1(sc->sc_sf, SBT_REG_IS, status);
	if (!(status & 1)) {
		splx(s);
		return 0;
	}
	u_char hdr[SBT_HDR_LEN];
	int len = 0;
	bool failed = sdmmc_io_read_multi_1(sc->sc_sf, SBT_REG_DAT, hdr, SBT_HDR_LEN) != 0;
	if (!failed) {
		// The bytes 07 01 00 give 263 - 3 = 260. A stated length below 3 turns negative and is
		// refused, as is one larger than sc_buf.
		len = (int)(hdr[0] | hdr[1] << 8 | hdr[2] << 16) - SBT_HDR_LEN;
		failed = len < 0 || len > SBT_PKT_BUFSIZ ||
		    (len > 0 && sdmmc_io_read_multi_1(sc->sc_sf, SBT_REG_DAT, sc->sc_buf, len) != 0);
	}
	if (failed) {
		// Five failures ask the controller to send again; the next one gives the packet up by
		// reporting it done, and the count starts over.
		if (sc->sc_rxtry < SBT_RXTRY_MAX) {
			sdmmc_io_write_1(sc->sc_sf, SBT_REG_RPC, 1);
			sc->sc_rxtry++;
		} else {
			sdmmc_io_write_1(sc->sc_sf, SBT_REG_RPC, 0);
			sc->sc_rxtry = 0;
		}
		sc->sc_stats.err_rx++;
		splx(s);
		return 1;
	}
	sdmmc_io_write_1(sc->sc_sf, SBT_REG_RPC, 0);
	// A stated length of exactly 3 carries not even a type byte, so it counts as an error.
	if (len == 0) {
		sc->sc_stats.err_rx++;
		splx(s);
		return 1;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr) {
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, len, sc->sc_buf);
		// m_copyback returns nothing when it runs out of mbufs, so a short packet length is the
		// only sign that the copy is incomplete.
		if (m->m_pkthdr.len != len) {
			m_freem(m);
			m = nullptr;
		}
	}
	if (m == nullptr) {
		sc->sc_stats.err_rx++;
		splx(s);
		return 1;
	}
	sc->sc_stats.byte_rx += (uint32_t)len;
	bool taken;
	switch (sc->sc_buf[0]) {
	case HCI_ACL_DATA_PKT:
		taken = hci_input_acl(sc->sc_unit, m);
		sc->sc_stats.acl_rx++;
		break;
	case HCI_SCO_DATA_PKT:
		taken = hci_input_sco(sc->sc_unit, m);
		sc->sc_stats.sco_rx++;
		break;
	case HCI_EVENT_PKT:
		taken = hci_input_event(sc->sc_unit, m);
		sc->sc_stats.evt_rx++;
		break;
	// No input routine gets a packet of unknown type, so it has to be freed here.
	default:
		m_freem(m);
		taken = false;
		break;
	}
	// A refused packet counts twice, under its kind and as an error; one of unknown type counts
	// only as an error.
	if (!taken)
		sc->sc_stats.err_rx++;
	splx(s);
	return 1;
}

struct cfattach sbt_ca = {"sbt", {}, sizeof(struct sbt_softc), DVF_PRIV_ALLOC, sbt_match,
    sbt_attach, sbt_detach, nullptr, nullptr, nullptr};
