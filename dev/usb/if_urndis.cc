// Devices speaking the Remote NDIS protocol over USB (phones sharing
// their connection): control messages as class requests on the default
// pipe, each Ethernet frame wrapped in a packet message on the data
// interface's bulk pipes. Every message field is a 32-bit little-endian
// word; whatever a device answers is checked against the buffer it came
// in before a byte of it is used.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ueth_common.h"
#include "dev/usb/urndis_msg.h"

namespace {

// One size serves both transfer chains, the bulk-in request and the maximum transfer size that
// urndis_ctrl_init announces, so a device that keeps to the announcement cannot send more than the
// receive buffer holds. urndis_encap refuses a frame that would pass it once the header is added.
constexpr uint32_t URNDIS_BUFSZ = 1562;
// Size of the buffer urndis_ctrl_recv allocates and of the read it issues. urndis_ctrl_handle
// passes the same constant to kmem_free, which needs the size that was allocated, so the uses must
// change together.
constexpr uint32_t URNDIS_RESPONSE_LEN = 1024;
constexpr uint8_t UDESC_CS_INTERFACE = 0x24, UDESCSUB_CDC_UNION = 6;
constexpr int UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO = 5;
constexpr int URNDIS_TX_TIMEOUT = 10000;

struct urndis_type {
	uint16_t vendor, product;
};
static_assert(sizeof(struct urndis_type) == 4);

const struct urndis_type urndis_devs[] = {
	{0x0bb4, 0x0ffe},	// HTC Android
	{0x04e8, 0x6881},	// Samsung Android
};

// Control messages go through sc_udev to interface number sc_ifaceno_ctl, frames through the two
// pipes opened on sc_iface_data. Each direction has a single chain with one buffer, so at most one
// read and one write are in flight.
struct urndis_softc {
	device_t sc_dev;
	struct ethercom sc_ec;
	struct usb_device *sc_udev;
	// Both point to the same interface when the configuration has no union descriptor.
	struct usb_interface *sc_iface_ctl, *sc_iface_data;
	int	sc_ifaceno_ctl;
	// Endpoint addresses, held as int so that -1 can mean not found.
	int	sc_bulkin_no, sc_bulkout_no;
	struct usb_pipe *sc_bulkin_pipe, *sc_bulkout_pipe;
	struct ueth_chain sc_rx_chain, sc_tx_chain;
	// The filter last chosen, kept because urndis_ctrl_handle_reset must be able to send it again.
	uint32_t sc_filter;
	struct timeval sc_rx_notice;
	// sc_dying is set at deactivation and makes the entry points return early. sc_attached is set
	// once the interface is registered, and without it urndis_detach has nothing to undo.
	bool	sc_dying, sc_attached;
};

// Bytes 78 56 34 12 give 0x12345678. The casts come before the shifts because a byte promotes to
// signed int, where 0x80 << 24 does not fit. Reading by bytes also means the pointer need not be
// aligned.
inline uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// Takes index before value, while ueth_request wants value before index, so the two swap places in
// the call. Once the device is dying, this reports success without any traffic; a caller cannot
// take NORMAL_COMPLETION as proof that the device answered.
usb_status
urndis_ctrl_msg(struct urndis_softc *sc, uint8_t rt, uint8_t r, uint16_t index, uint16_t value,
    void *buf, size_t buflen)
{
	if (sc->sc_dying)
		return NORMAL_COMPLETION;
	return ueth_request(sc->sc_udev, rt, r, value, index, buf, buflen);
}

// The USB error text is printed here, so callers add only which exchange failed.
usb_status
urndis_ctrl_send(struct urndis_softc *sc, void *buf, size_t len)
{
	const usb_status err = urndis_ctrl_msg(sc, UT_WRITE_CLASS_INTERFACE,
	    URNDIS_SEND_ENCAPSULATED_COMMAND, (uint16_t)sc->sc_ifaceno_ctl, 0, buf, len);
	if (err != NORMAL_COMPLETION)
		printf("%s: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
	return err;
}

// The response, URNDIS_RESPONSE_LEN bytes to free with kmem_free, or null.
uint8_t *
urndis_ctrl_recv(struct urndis_softc *sc)
{
	// Zeroed because the handlers read fields at fixed offsets: after a short answer they find
	// zeros there, not old heap contents.
	uint8_t *buf = (uint8_t *)kmem_zalloc(URNDIS_RESPONSE_LEN, KM_SLEEP);
	if (buf == nullptr) {
		printf("%s: out of memory\n", device_xname(sc->sc_dev));
		return nullptr;
	}
	const usb_status err = urndis_ctrl_msg(sc, UT_READ_CLASS_INTERFACE,
	    URNDIS_GET_ENCAPSULATED_RESPONSE, (uint16_t)sc->sc_ifaceno_ctl, 0, buf,
	    URNDIS_RESPONSE_LEN);
	// A short transfer is the usual outcome, since the read asks for the full 1024 bytes and an
	// answer is as long as its message.
	if (err != NORMAL_COMPLETION && err != SHORT_XFER) {
		printf("%s: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
		kmem_free(buf, URNDIS_RESPONSE_LEN);
		return nullptr;
	}
	// The second word is the length the device claims for its message. It is capped here because
	// urndis_ctrl_handle_query later uses it as the limit for the data it copies: 1024 passes,
	// 1025 is refused.
	const uint32_t len = le32(buf + 4);
	if (len > URNDIS_RESPONSE_LEN) {
		printf("%s: ctrl message error: wrong size %u > %u\n", device_xname(sc->sc_dev),
		    len, URNDIS_RESPONSE_LEN);
		kmem_free(buf, URNDIS_RESPONSE_LEN);
		return nullptr;
	}
	return buf;
}

// Declared ahead because the reset handler issues a set of its own, and the set in turn ends in
// urndis_ctrl_handle.
uint32_t
urndis_ctrl_set(struct urndis_softc *sc, uint32_t oid, uint32_t value);

// Accepts a device only if three words agree: status, device flags and medium. The flags are
// compared as a whole, so a device that sets a further bit beside RNDIS_DF_CONNECTIONLESS is
// refused too.
uint32_t
urndis_ctrl_handle_init(struct urndis_softc *sc, const uint8_t *m)
{
	const uint32_t status = le32(m + URNDIS_INIT_COMP_STATUS);
	if (status != RNDIS_STATUS_SUCCESS) {
		printf("%s: init failed 0x%x\n", device_xname(sc->sc_dev), status);
		return status;
	}
	const uint32_t devflags = le32(m + URNDIS_INIT_COMP_DEVFLAGS);
	if (devflags != RNDIS_DF_CONNECTIONLESS) {
		printf("%s: wrong device type (current type: 0x%x)\n", device_xname(sc->sc_dev),
		    devflags);
		return RNDIS_STATUS_FAILURE;
	}
	const uint32_t medium = le32(m + URNDIS_INIT_COMP_MEDIUM);
	if (medium != RNDIS_MEDIUM_802_3) {
		printf("%s: medium not 802.3 (current medium: 0x%x)\n", device_xname(sc->sc_dev),
		    medium);
		return RNDIS_STATUS_FAILURE;
	}
	return status;
}

// Copies the information buffer into fresh memory that the caller frees with kmem_free and the
// returned length. An empty answer counts as success with a null pointer and length 0, so the
// caller must check the length before using the pointer.
uint32_t
urndis_ctrl_handle_query(struct urndis_softc *sc, const uint8_t *m, void **buf, size_t *len)
{
	const uint32_t status = le32(m + URNDIS_QUERY_COMP_STATUS);
	if (status != RNDIS_STATUS_SUCCESS) {
		printf("%s: query failed 0x%x\n", device_xname(sc->sc_dev), status);
		return status;
	}
	const uint32_t ilen = le32(m + URNDIS_QUERY_COMP_INFOLEN);
	const uint32_t ioff = le32(m + URNDIS_QUERY_COMP_INFOOFF);
	// The claimed message length, already capped by urndis_ctrl_recv, is the bound here rather
	// than the buffer size, so data lying past the message's own end is refused as well.
	const uint32_t mlen = le32(m + 4);
	// In 64 bits: an offset near the top must not wrap round below the end.
	uint64_t end;
	if (!urndis_query_fits(ioff, ilen, mlen, &end)) {
		printf("%s: ctrl message error: invalid query info len/offset/end_position"
		    "(%u/%u/%u) -> go out of buffer limit %u\n", device_xname(sc->sc_dev), ilen, ioff,
		    (uint32_t)end, mlen);
		return RNDIS_STATUS_FAILURE;
	}
	// Callers that pass null want the status alone, and nothing is allocated for them.
	if (buf != nullptr && len != nullptr) {
		*buf = ilen != 0 ? kmem_alloc(ilen, KM_SLEEP) : nullptr;
		if (ilen != 0 && *buf == nullptr) {
			printf("%s: out of memory\n", device_xname(sc->sc_dev));
			return RNDIS_STATUS_FAILURE;
		}
		*len = ilen;
		if (ilen != 0)
			memcpy(*buf, m + URNDIS_HDR_BASE + ioff, ilen);
	}
	return status;
}

// A non-zero word at byte 12 makes the driver send its packet filter again. That is a complete set
// exchange with a response buffer of its own, run while this response is still held;
// urndis_ctrl_handle frees this one afterwards.
uint32_t
urndis_ctrl_handle_reset(struct urndis_softc *sc, const uint8_t *m)
{
	const uint32_t status = le32(m + 8);
	if (status != RNDIS_STATUS_SUCCESS) {
		printf("%s: reset failed 0x%x\n", device_xname(sc->sc_dev), status);
		return status;
	}
	if (le32(m + 12) != 0) {
		const uint32_t rval = urndis_ctrl_set(sc, OID_GEN_CURRENT_PACKET_FILTER,
		    sc->sc_filter);
		if (rval != RNDIS_STATUS_SUCCESS) {
			printf("%s: unable to reset data filters\n", device_xname(sc->sc_dev));
			return rval;
		}
	}
	return status;
}

// Takes the response and frees it; the handler's RNDIS status.
uint32_t
urndis_ctrl_handle(struct urndis_softc *sc, uint8_t *m, void **buf, size_t *len)
{
	uint32_t rval;
	const uint32_t type = le32(m);
	// Cleared before the dispatch so that a failed query, or an answer of another type, leaves the
	// caller with null and 0 and nothing to free.
	if (buf != nullptr && len != nullptr) {
		*buf = nullptr;
		*len = 0;
	}
	switch (type) {
	case REMOTE_NDIS_INITIALIZE_CMPLT:
		rval = urndis_ctrl_handle_init(sc, m);
		break;
	case REMOTE_NDIS_QUERY_CMPLT:
		rval = urndis_ctrl_handle_query(sc, m, buf, len);
		break;
	case REMOTE_NDIS_RESET_CMPLT:
		rval = urndis_ctrl_handle_reset(sc, m);
		break;
	// These two carry their status in the fourth word, after type, length and request id; a reset
	// answer has it in the third.
	case REMOTE_NDIS_KEEPALIVE_CMPLT:
	case REMOTE_NDIS_SET_CMPLT:
		rval = le32(m + 12);
		break;
	default:
		printf("%s: ctrl message error: unknown event 0x%x\n", device_xname(sc->sc_dev),
		    type);
		rval = RNDIS_STATUS_FAILURE;
		break;
	}
	kmem_free(m, URNDIS_RESPONSE_LEN);
	return rval;
}

// Opens the RNDIS session, which has to succeed before queries and sets. The message is six words:
// type, length, request id 0, major and minor version, and the largest transfer the host will
// take.
uint32_t
urndis_ctrl_init(struct urndis_softc *sc)
{
	uint8_t msg[URNDIS_INIT_LEN] = {};
	put32(msg, REMOTE_NDIS_INITIALIZE_MSG);
	put32(msg + 4, sizeof(msg));
	put32(msg + 8, 0);
	put32(msg + 12, RNDIS_MAJOR_VERSION);
	put32(msg + 16, RNDIS_MINOR_VERSION);
	put32(msg + 20, URNDIS_BUFSZ);
	if (urndis_ctrl_send(sc, msg, sizeof(msg)) != NORMAL_COMPLETION) {
		printf("%s: init failed\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	uint8_t *r = urndis_ctrl_recv(sc);
	if (r == nullptr) {
		printf("%s: unable to get init response\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	return urndis_ctrl_handle(sc, r, nullptr, nullptr);
}

// Asks for one object and sends no input data, so the words after the OID stay zero from the
// initialiser. On success the caller owns what rbuf points to.
uint32_t
urndis_ctrl_query(struct urndis_softc *sc, uint32_t oid, void **rbuf, size_t *rbufsz)
{
	uint8_t msg[URNDIS_QUERY_LEN] = {};
	put32(msg, REMOTE_NDIS_QUERY_MSG);
	put32(msg + 4, sizeof(msg));
	put32(msg + 12, oid);
	if (urndis_ctrl_send(sc, msg, sizeof(msg)) != NORMAL_COMPLETION) {
		printf("%s: query failed\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	uint8_t *r = urndis_ctrl_recv(sc);
	if (r == nullptr) {
		printf("%s: unable to get query response\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	return urndis_ctrl_handle(sc, r, rbuf, rbufsz);
}

uint32_t
urndis_ctrl_set(struct urndis_softc *sc, uint32_t oid, uint32_t value)
{
	uint8_t *msg = (uint8_t *)kmem_zalloc(URNDIS_SET_LEN, KM_SLEEP);
	if (msg == nullptr) {
		printf("%s: out of memory\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	put32(msg, REMOTE_NDIS_SET_MSG);
	put32(msg + 4, URNDIS_SET_LEN);
	put32(msg + 12, oid);
	// Four bytes of data follow the header. Their offset is counted from URNDIS_HDR_BASE, not from
	// the start of the message, so base plus offset comes to URNDIS_SET_LEN - 4.
	put32(msg + 16, 4);
	put32(msg + 20, URNDIS_SET_LEN - 4 - URNDIS_HDR_BASE);
	put32(msg + 28, value);
	const usb_status err = urndis_ctrl_send(sc, msg, URNDIS_SET_LEN);
	kmem_free(msg, URNDIS_SET_LEN);
	if (err != NORMAL_COMPLETION) {
		printf("%s: set failed\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	uint8_t *r = urndis_ctrl_recv(sc);
	if (r == nullptr) {
		printf("%s: unable to get set response\n", device_xname(sc->sc_dev));
		return RNDIS_STATUS_FAILURE;
	}
	const uint32_t rval = urndis_ctrl_handle(sc, r, nullptr, nullptr);
	if (rval != RNDIS_STATUS_SUCCESS)
		printf("%s: set failed 0x%x\n", device_xname(sc->sc_dev), rval);
	return rval;
}

void urndis_start(struct ifnet *);
void urndis_rxeof(struct usb_xfer *, void *, usb_status);
void urndis_txeof(struct usb_xfer *, void *, usb_status);

// The order matters. IFF_RUNNING goes first so that a late urndis_rxeof returns without queuing
// another read, and the pipes are closed before the chains are freed because a pending transfer
// still uses a chain's buffer.
void
urndis_stop(struct ifnet *ifp)
{
	struct urndis_softc *sc = (struct urndis_softc *)ifp->if_softc;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ueth_close_pipe(sc->sc_dev, &sc->sc_bulkin_pipe, "rx");
	ueth_close_pipe(sc->sc_dev, &sc->sc_bulkout_pipe, "tx");
	ueth_chain_free(&sc->sc_rx_chain);
	ueth_chain_free(&sc->sc_tx_chain);
}

// Brings the device up, and returns 0 at once if it is already running. The RNDIS handshake comes
// first, so a device that refuses it costs no buffers or pipes.
int
urndis_init(struct ifnet *ifp)
{
	struct urndis_softc *sc = (struct urndis_softc *)ifp->if_softc;
	if (ifp->if_flags & IFF_RUNNING)
		return 0;
	if (urndis_ctrl_init(sc) != RNDIS_STATUS_SUCCESS)
		return EIO;
	int s = splnet();
	if (ueth_chain_init(&sc->sc_tx_chain, sc, sc->sc_udev, URNDIS_BUFSZ, false) != 0) {
		printf("%s: tx list init failed\n", device_xname(sc->sc_dev));
		splx(s);
		return ENOMEM;
	}
	if (ueth_chain_init(&sc->sc_rx_chain, sc, sc->sc_udev, URNDIS_BUFSZ, true) != 0) {
		printf("%s: rx list init failed\n", device_xname(sc->sc_dev));
		splx(s);
		return ENOMEM;
	}
	if (ueth_open_pipes(sc->sc_dev, sc->sc_iface_data, sc->sc_bulkin_no, sc->sc_bulkout_no,
	    &sc->sc_bulkin_pipe, &sc->sc_bulkout_pipe) != 0) {
		splx(s);
		return EIO;
	}
	ueth_rx_submit(&sc->sc_rx_chain, sc->sc_bulkin_pipe, URNDIS_BUFSZ, urndis_rxeof);
	// Set before splx lets completions in: urndis_rxeof drops a transfer that finds the flag clear
	// and queues no further read.
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	return 0;
}

// The packet messages of one bulk transfer, each frame handed up.
void
urndis_decap(struct urndis_softc *sc, struct ueth_chain *c, uint32_t len)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const char *name = device_xname(sc->sc_dev);
	uint32_t at = 0;
	struct ueth_rx_frame f;
	struct urndis_rx_msg m;
	enum ueth_rx_verdict v;
	// One transfer may hold several messages. urndis_rx_next keeps its place in at, and after a
	// refused message the loop simply asks again until it reports the end.
	while ((v = urndis_rx_next((const uint8_t *)c->uc_buf, len, &at, &f, &m)) !=
	    UETH_RX_END) {
		if (v == UETH_RX_FRAME) {
			// False ends the work on this transfer, leaving its remaining messages unread;
			// urndis_rxeof still queues the next read.
			if (!ueth_rx_deliver(ifp, sc->sc_dev, c, c->uc_buf + f.off, (int)f.len, 2))
				return;
			continue;
		}
		switch (m.why) {
		case URNDIS_RX_SHORT_BUFFER:
			printf("%s: urndis_decap invalid buffer len %u < minimum header %zu\n", name,
			    m.left, (size_t)URNDIS_PACKET_HDR_LEN);
			break;
		case URNDIS_RX_BAD_TYPE:
			printf("%s: urndis_decap invalid type 0x%x != 0x%x\n", name, m.type,
			    REMOTE_NDIS_PACKET_MSG);
			break;
		case URNDIS_RX_SHORT_MSG:
			printf("%s: urndis_decap invalid msg len %u < %zu\n", name, m.mlen,
			    (size_t)URNDIS_PACKET_HDR_LEN);
			break;
		case URNDIS_RX_LONG_MSG:
			printf("%s: urndis_decap invalid msg len %u > buffer len %u\n", name, m.mlen,
			    m.left);
			break;
		case URNDIS_RX_OUT_OF_MSG:
			printf("%s: urndis_decap invalid data len/offset/end_position(%u/%u/%u) -> "
			    "go out of receive buffer limit %u\n", name, m.dlen, m.doff,
			    (uint32_t)m.end, m.mlen);
			break;
		case URNDIS_RX_SHORT_FRAME:
			ifp->if_ierrors++;
			printf("%s: urndis_decap invalid ethernet size %d < %zu\n", name, (int)m.dlen,
			    sizeof(struct ether_header));
			break;
		}
	}
}

void
urndis_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct urndis_softc *sc = (struct urndis_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Returning here without a resubmit is what ends the chain of reads after a stop or
	// deactivation.
	if (sc->sc_dying || !(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION) {
		// ueth_rx_failed decides whether reading goes on: on false the function returns, otherwise
		// the same chain is queued again below.
		if (!ueth_rx_failed(sc->sc_dev, sc->sc_bulkin_pipe, status, nullptr,
		    &sc->sc_rx_notice))
			return;
	} else {
		uint32_t total;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &total, nullptr);
		urndis_decap(sc, c, total);
	}
	ueth_rx_submit(c, sc->sc_bulkin_pipe, URNDIS_BUFSZ, urndis_rxeof);
}

// Completion of the one transmit. It clears the timer and IFF_OACTIVE whatever the status, then on
// success frees the mbuf, counts the packet and starts the next.
void
urndis_txeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct urndis_softc *sc = (struct urndis_softc *)c->uc_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_dying)
		return;
	int s = splnet();
	ifp->if_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (status != NORMAL_COMPLETION) {
		if (status != NOT_STARTED && status != CANCELLED) {
			ifp->if_oerrors++;
			printf("%s: usb error on tx: %s\n", device_xname(sc->sc_dev),
			    usbd_errstr(status));
			if (status == STALLED)
				usbd_clear_endpoint_stall_async(sc->sc_bulkout_pipe);
		}
		splx(s);
		return;
	}
	usb_status err;
	usbd_get_xfer_status(xfer, nullptr, nullptr, nullptr, &err);
	if (c->uc_mbuf != nullptr) {
		m_freem(c->uc_mbuf);
		c->uc_mbuf = nullptr;
	}
	if (err != NORMAL_COMPLETION)
		ifp->if_oerrors++;
	else
		ifp->if_opackets++;
	// urndis_start sends a single packet per call, so the rest of the queue moves forward from
	// here, one completion at a time.
	if (ifp->if_snd.ifq_head != nullptr)
		urndis_start(ifp);
	splx(s);
}

// Builds header and frame in the chain's buffer and queues the transfer. For a 60-byte frame the
// length word is URNDIS_PACKET_HDR_LEN + 60 and the data length 60; the data offset leaves out
// URNDIS_HDR_BASE, from which it is counted. The mbuf stays with the chain until urndis_txeof.
int
urndis_encap(struct urndis_softc *sc, struct mbuf *m)
{
	struct ueth_chain *c = &sc->sc_tx_chain;
	const uint32_t len = (uint32_t)m->m_pkthdr.len;
	if (len + URNDIS_PACKET_HDR_LEN > URNDIS_BUFSZ)
		return EINVAL;
	uint8_t *h = (uint8_t *)c->uc_buf;
	memset(h, 0, URNDIS_PACKET_HDR_LEN);
	put32(h, REMOTE_NDIS_PACKET_MSG);
	put32(h + 4, URNDIS_PACKET_HDR_LEN + len);
	put32(h + 8, URNDIS_PACKET_HDR_LEN - URNDIS_HDR_BASE);
	put32(h + 12, len);
	m_copydata(m, 0, (int)len, c->uc_buf + URNDIS_PACKET_HDR_LEN);
	c->uc_mbuf = m;
	usbd_setup_xfer(c->uc_xfer, sc->sc_bulkout_pipe, c, c->uc_buf,
	    URNDIS_PACKET_HDR_LEN + len, XFER_NO_COPY | XFER_FORCE_SHORT, URNDIS_TX_TIMEOUT,
	    urndis_txeof);
	if (usbd_transfer(c->uc_xfer) != IN_PROGRESS) {
		// The packet is still at the head of if_snd, since urndis_start has not taken it off yet.
		// The chain must forget it before urndis_stop frees the chain.
		c->uc_mbuf = nullptr;
		urndis_stop(&sc->sc_ec.ec_if);
		return EIO;
	}
	return 0;
}

void
urndis_start(struct ifnet *ifp)
{
	struct urndis_softc *sc = (struct urndis_softc *)ifp->if_softc;
	if (sc->sc_dying || (ifp->if_flags & IFF_OACTIVE))
		return;
	// The head is only looked at here. It remains queued until urndis_encap has succeeded, so a
	// failure does not lose it.
	struct mbuf *m = ifp->if_snd.ifq_head;
	if (m == nullptr)
		return;
	if (urndis_encap(sc, m) != 0) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	ueth_start_sent(ifp, m, false, 5);
}

int
urndis_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct urndis_softc *sc = (struct urndis_softc *)ifp->if_softc;
	if (sc->sc_dying)
		return EIO;
	int s = splnet();
	int error;
	if (cmd == SIOCSIFFLAGS) {
		error = ifioctl_common(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
		if (error == 0) {
			// Acts only where IFF_UP and IFF_RUNNING disagree; a flag change that leaves them
			// equal does not touch the device.
			if ((ifp->if_flags & IFF_UP) && !(ifp->if_flags & IFF_RUNNING))
				error = urndis_init(ifp);
			else if (!(ifp->if_flags & IFF_UP) && (ifp->if_flags & IFF_RUNNING))
				urndis_stop(ifp);
		}
	} else {
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = 0;
	}
	splx(s);
	return error;
}

// The class, subclass and protocol triple is tried first and covers devices that declare RNDIS.
// The table catches listed devices that describe themselves otherwise.
int
urndis_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (uiaa->class_ == UICLASS_WIRELESS && uiaa->subclass == UISUBCLASS_RF &&
	    uiaa->protocol == UIPROTO_RNDIS)
		return UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO;
	for (const auto &d : urndis_devs)
		if (d.vendor == uiaa->vendor && d.product == uiaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// The data interface's number from the first union descriptor, or -1.
int
urndis_union_data(struct usb_device *dev)
{
	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(dev);
	if (cd == nullptr)
		return -1;
	// Walks the descriptors by their length bytes. A length below 2 would stall the walk and one
	// past the end would leave the buffer, so both stop it. The bytes 05 24 06 00 01 form a union
	// with control interface 0 and data interface 1, and return 1.
	const uint8_t *p = (const uint8_t *)cd, *end = p + UGETW(cd->wTotalLength);
	while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
		if (p[1] == UDESC_CS_INTERFACE && p[0] >= 5 && p[2] == UDESCSUB_CDC_UNION)
			return p[4];
		p += p[0];
	}
	return -1;
}

// Each alternate setting has its own interface descriptor with the same interface number, so
// counting those descriptors gives the number of settings to try.
int
urndis_nalts(struct usb_device *dev, int ifaceno)
{
	const struct usb_config_descriptor *cd = usbd_get_config_descriptor(dev);
	const uint8_t *p = (const uint8_t *)cd, *end = p + UGETW(cd->wTotalLength);
	int n = 0;
	while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
		if (p[1] == UDESC_INTERFACE && p[0] >= 9 && p[2] == ifaceno)
			n++;
		p += p[0];
	}
	return n;
}

void
urndis_attach(device_t, device_t self, void *aux)
{
	struct urndis_softc *sc = (struct urndis_softc *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	const char *name = device_xname(self);
	sc->sc_dev = self;
	sc->sc_udev = uiaa->device;
	sc->sc_iface_ctl = uiaa->interface;
	sc->sc_ifaceno_ctl = sc->sc_iface_ctl->desc->bInterfaceNumber;
	sc->sc_bulkin_no = sc->sc_bulkout_no = -1;

	ueth_attach_banner(self, sc->sc_udev);

	const int data_no = urndis_union_data(sc->sc_udev);
	if (data_no < 0) {
		sc->sc_iface_data = sc->sc_iface_ctl;
	} else {
		for (int i = 0; i < uiaa->nifaces; i++) {
			struct usb_interface *ifc = uiaa->ifaces[i];
			if (ifc != nullptr && ifc->desc->bInterfaceNumber == data_no) {
				// The slot in the shared array is cleared to claim the interface, so that no other
				// driver is offered it.
				sc->sc_iface_data = ifc;
				uiaa->ifaces[i] = nullptr;
				break;
			}
		}
	}
	if (sc->sc_iface_data == nullptr) {
		printf("%s: no data interface\n", name);
		return;
	}
	const int nalts = urndis_nalts(sc->sc_udev, sc->sc_iface_data->desc->bInterfaceNumber);
	// Tries the settings in turn and stops at the first with a bulk endpoint in both directions. A
	// data interface may offer a first setting without endpoints, which this loop passes over.
	for (int alt = 0; alt < nalts; alt++) {
		// Both endpoints must come from the setting left selected.
		sc->sc_bulkin_no = sc->sc_bulkout_no = -1;
		if (usbd_set_interface(sc->sc_iface_data, alt) != NORMAL_COMPLETION) {
			printf("%s: interface alternate setting %u failed\n", name, (unsigned)alt);
			return;
		}
		const int n = sc->sc_iface_data->desc->bNumEndpoints;
		for (int i = 0; i < n; i++) {
			struct usb_endpoint_descriptor *ed =
			    usbd_interface2endpoint_descriptor(sc->sc_iface_data, (uint8_t)i);
			if (ed == nullptr) {
				printf("%s: no descriptor for bulk endpoint %u\n", name, (unsigned)i);
				return;
			}
			const int type = ed->bmAttributes & UE_XFERTYPE;
			const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
			if (in && type == UE_BULK)
				sc->sc_bulkin_no = ed->bEndpointAddress;
			else if (!in && type == UE_BULK)
				sc->sc_bulkout_no = ed->bEndpointAddress;
		}
		if (sc->sc_bulkin_no != -1 && sc->sc_bulkout_no != -1)
			break;
	}
	if (sc->sc_bulkin_no == -1)
		printf("%s: could not find data bulk in\n", name);
	if (sc->sc_bulkout_no == -1)
		printf("%s: could not find data bulk out\n", name);
	if (sc->sc_bulkin_no == -1 || sc->sc_bulkout_no == -1)
		return;

	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = urndis_start;
	ifp->if_ioctl = urndis_ioctl;
	ifp->if_snd.ifq_maxlen = 50;
	strlcpy(ifp->if_xname, name, IFNAMSIZ);
	// The device has to be initialised before it answers the address query below, so it is brought
	// up here, ahead of if_attach.
	if (urndis_init(ifp) != 0)
		return;

	int s = splnet();
	void *buf = nullptr;
	size_t bufsz = 0;
	uint8_t eaddr[ETHER_ADDR_LEN];
	if (urndis_ctrl_query(sc, OID_802_3_PERMANENT_ADDRESS, &buf, &bufsz) !=
	    RNDIS_STATUS_SUCCESS) {
		printf("%s: unable to get hardware address\n", name);
		goto fail;
	}
	// This also rejects the empty answer, for which buf is null, so the copy below has six bytes
	// to read.
	if (bufsz != ETHER_ADDR_LEN) {
		printf("%s: invalid address\n", name);
		if (buf != nullptr)
			kmem_free(buf, bufsz);
		goto fail;
	}
	memcpy(eaddr, buf, ETHER_ADDR_LEN);
	kmem_free(buf, bufsz);
	printf("%s: address %s\n", name, ether_sprintf(eaddr));

	// Saved in the softc before it is sent, because a reset answer makes the driver send the
	// stored value.
	sc->sc_filter = RNDIS_PACKET_TYPE_BROADCAST | RNDIS_PACKET_TYPE_ALL_MULTICAST;
	if (urndis_ctrl_set(sc, OID_GEN_CURRENT_PACKET_FILTER, sc->sc_filter) !=
	    RNDIS_STATUS_SUCCESS) {
		printf("%s: unable to set data filters\n", name);
		goto fail;
	}
	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	sc->sc_attached = true;
	splx(s);
	return;
// sc_attached is still false on this path, so a later detach returns at once; what urndis_init
// opened has to be released here.
fail:
	urndis_stop(ifp);
	ifp->if_softc = nullptr;
	splx(s);
}

// The interface is taken off the network stack before the pipes and chains go, so no new output
// arrives while urndis_stop runs.
int
urndis_detach(device_t self, int)
{
	struct urndis_softc *sc = (struct urndis_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_attached)
		return 0;
	int s = splsoftnet();
	if (ifp->if_softc != nullptr) {
		ether_ifdetach(ifp);
		if_detach(ifp);
		ueth_detach_note(self, sc->sc_bulkin_pipe, sc->sc_bulkout_pipe);
	}
	urndis_stop(ifp);
	sc->sc_attached = false;
	splx(s);
	return 0;
}

// Deactivation leaves the interface's callbacks in place.
int
urndis_activate(device_t self, devact_t act)
{
	struct urndis_softc *sc = (struct urndis_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// From here on urndis_start, urndis_ioctl and the completions return early, and control
	// requests are no longer sent.
	sc->sc_dying = true;
	return 0;
}

} // namespace

// The one symbol this driver exports. Autoconfiguration allocates a softc of the size given here
// and hands it out through device_private.
struct cfattach urndis_ca = {
	"urndis", {nullptr, nullptr}, sizeof(struct urndis_softc), DEV_PRIV_SEPARATE,
	urndis_match, urndis_attach, urndis_detach, urndis_activate, nullptr, nullptr,
};
