// The USB Bluetooth transport: commands go out as class requests on the
// default pipe, events come in on the interrupt pipe, ACL data on a bulk
// pipe each way, and SCO on the isochronous pipes of interface 1, whose
// alternate setting picks the frame size. SCO packets are rebuilt from
// the frames they arrive in, and cut into frames on the way out.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/pmf.h"
#include "sys/sysctl.h"
#include "sys/kmem.h"
#include "netbt/hci.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "lib/libkern/libkern.h"

// Every kernel with this driver has the stack (conf/files); the device-table
// tests take the driver without it.
#pragma weak hci_attach
#pragma weak hci_detach
#pragma weak hci_input_event
#pragma weak hci_input_acl
#pragma weak hci_input_sco
#pragma weak hci_complete_sco

namespace {

// The three sizes leave out the packet indicator, a byte that leads a packet in an mbuf but is
// neither sent to nor received from the device.
constexpr int UBT_BUFSIZ_CMD = 258;
constexpr int UBT_BUFSIZ_EVENT = 257;
constexpr int UBT_BUFSIZ_ACL = 2047;
// Isochronous transfers per direction. With several in turn, the pipe still has work queued while
// the completion of one is being handled.
constexpr int UBT_NXFERS = 3;
constexpr int UBT_NFRAMES = 10;
// A frame must fit the inline data of one buffer, a received packet the
// inline data of a packet-header buffer.
constexpr int UBT_MAX_FRAME = MLEN;
constexpr int UBT_MAX_SCO_LEN = MHLEN - 4;
// The headers after the indicator: an ACL packet's 4 bytes; an SCO
// packet's indicator, handle and length byte.
constexpr uint32_t UBT_ACL_HDR = 4;
constexpr int UBT_SCO_HDR = 4;
// Class, subclass and protocol all match.
constexpr int UBT_MATCH_CLASS = 11;

// State of one device. The transfer paths follow a common pattern: a busy flag marks a transfer as
// submitted, sc_refcnt counts it, and its completion clears both before it decides whether to
// start the next one.
struct ubt_softc;

// One isochronous transfer. The callbacks get this record rather than the softc as their handle,
// so it carries a pointer back. The buffer holds UBT_NFRAMES frames of the size in force when
// ubt_enable ran.
struct ubt_isoc_xfer {
	struct ubt_softc *softc;
	struct usb_xfer *xfer;
	uint8_t *buf;
	// Frame lengths: what is asked for at submit and, for receives, what arrived by the time the
	// completion reads them.
	uint16_t size[UBT_NFRAMES];
	int busy;
};

struct ubt_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	// Transfers in flight on the command, ACL and SCO paths; the interrupt pipe is not counted.
	// ubt_detach takes one more off, so a value below zero means that detach has begun and nothing
	// is left in flight.
	int sc_refcnt;
	// Set by ubt_activate or ubt_detach and not cleared again. The start functions submit nothing
	// once it is set.
	int sc_dying;
	int sc_enabled;

	struct usb_interface *sc_iface0;

	struct usb_xfer *sc_cmd_xfer;
	// Comes from usbd_alloc_buffer and belongs to sc_cmd_xfer, so it goes away with the transfer
	// and is not freed on its own. The ACL and SCO buffers work the same way.
	uint8_t *sc_cmd_buf;
	int sc_cmd_busy;
	struct mbufq sc_cmd_queue;

	int sc_evt_addr;
	struct usb_pipe *sc_evt_pipe;
	uint8_t *sc_evt_buf;

	int sc_aclrd_addr;
	struct usb_pipe *sc_aclrd_pipe;
	struct usb_xfer *sc_aclrd_xfer;
	uint8_t *sc_aclrd_buf;
	int sc_aclrd_busy;

	int sc_aclwr_addr;
	struct usb_pipe *sc_aclwr_pipe;
	struct usb_xfer *sc_aclwr_xfer;
	uint8_t *sc_aclwr_buf;
	int sc_aclwr_busy;
	struct mbufq sc_aclwr_queue;

	struct usb_interface *sc_iface1;
	struct sysctllog *sc_log;
	// The alternate setting of interface 1 in use, from 0 to sc_alt_config - 1; sc_alt_config is
	// the number of settings.
	int sc_config;
	int sc_alt_config;

	int sc_scord_addr;
	struct usb_pipe *sc_scord_pipe;
	// Bytes per receive frame. Zero means there is no usable SCO setting, and ubt_enable then
	// leaves the receive pipe closed; sc_sco_txsize does the same for sending.
	int sc_sco_rxsize;
	struct ubt_isoc_xfer sc_scord[UBT_NXFERS];
	// A packet whose end has not arrived yet. It is shared by all receive records, because a
	// packet may begin in one transfer and end in the next.
	struct mbuf *sc_scord_mbuf;

	int sc_scowr_addr;
	struct usb_pipe *sc_scowr_pipe;
	int sc_sco_txsize;
	struct ubt_isoc_xfer sc_scowr[UBT_NXFERS];
	// The packet being cut up, with the bytes already copied trimmed off its front; the next send
	// record goes on from there.
	struct mbuf *sc_scowr_mbuf;
	int sc_scowr_busy;
	struct mbufq sc_scowr_queue;

	struct hci_unit *sc_unit;
	struct bt_stats sc_stats;
	// Set near the end of ubt_attach, once the stack is attached. Without it ubt_detach has
	// nothing to tear down.
	int sc_ok;
};

struct ubt_ignore_entry {
	uint16_t vendor, product;
};

// Devices to refuse even though their class codes may match; ubt_match looks here first.
const struct ubt_ignore_entry ubt_ignore[] = {
	{0x0A5C, 0x2033},
};

int	ubt_match(device_t, cfdata_t, void *);
void	ubt_attach(device_t, device_t, void *);
int	ubt_detach(device_t, int);
int	ubt_activate(device_t, devact_t);
int	ubt_enable(device_t);
void	ubt_disable(device_t);
void	ubt_xmit_cmd(device_t, struct mbuf *);
void	ubt_xmit_acl(device_t, struct mbuf *);
void	ubt_xmit_sco(device_t, struct mbuf *);
void	ubt_stats(device_t, struct bt_stats *, int);

// The entries are positional, so their order must follow struct hci_ops. The level at the end is
// the one the functions below raise to with splsoftnet.
const struct hci_ops ubt_hci = {
    ubt_enable, ubt_disable, ubt_xmit_cmd, ubt_xmit_acl, ubt_xmit_sco, ubt_stats, IPL_SOFTNET,
};

struct ubt_softc *
softc(device_t self)
{
	return (struct ubt_softc *)device_private(self);
}

// Drops one transfer from the count; false when the caller must stop
// (detach is waiting or the driver is going).
bool
ubt_xfer_done(struct ubt_softc *sc)
{
	// Example: with two transfers in flight the count is 2, and ubt_detach lowers it to 1 and
	// sleeps. The first completion makes it 0, the second -1, and that one wakes the sleeper.
	// Without a detach the count stays at 0 or above.
	if (--sc->sc_refcnt < 0) {
		usb_detach_wakeup(sc->sc_dev);
		return false;
	}
	return sc->sc_dying == 0;
}

// Builds a packet for the stack: the indicator byte, then count bytes from the transfer buffer.
// The data is copied, so the buffer can be used for the next transfer at once. Returns null when
// memory runs out.
struct mbuf *
ubt_mbufload(const uint8_t *buf, int count, uint8_t type)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	*mtod(m, uint8_t *) = type;
	m->m_pkthdr.len = m->m_len = 1;
	m_copyback(m, 1, count, buf);
	// m_copyback returns no error; when it cannot extend the chain, the packet just stays short.
	// For count 6 the length must be 7, anything else means an allocation failed.
	if (m->m_pkthdr.len != count + 1) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

void ubt_xmit_cmd_start(struct ubt_softc *);
void ubt_xmit_acl_start(struct ubt_softc *);
void ubt_xmit_sco_start(struct ubt_softc *);
void ubt_recv_acl_start(struct ubt_softc *);
void ubt_recv_sco_start1(struct ubt_softc *, struct ubt_isoc_xfer *);

// Counts the command and sends the next one. After an error the chain ends here, and the next
// ubt_xmit_cmd starts it again. That also covers a cancelled transfer, so aborting the pipe does
// not lead to a new submit.
void
ubt_xmit_cmd_complete(struct usb_xfer *xfer, void *h, usb_status status)
{
	struct ubt_softc *sc = (struct ubt_softc *)h;
	sc->sc_cmd_busy = 0;
	if (!ubt_xfer_done(sc))
		return;
	if (status != NORMAL_COMPLETION) {
		sc->sc_stats.err_tx++;
		return;
	}
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	sc->sc_stats.cmd_tx++;
	sc->sc_stats.byte_tx += count;
	ubt_xmit_cmd_start(sc);
}

// Sends one queued command if none is in flight. Called both for a new packet and from the
// completion, so the queue drains one command at a time and in order.
void
ubt_xmit_cmd_start(struct ubt_softc *sc)
{
	if (sc->sc_dying || sc->sc_cmd_busy)
		return;
	struct mbuf *m = mbufq_dequeue(&sc->sc_cmd_queue);
	if (m == nullptr)
		return;
	// Both are set before the submit, since the completion takes them back and may run before
	// usbd_transfer returns.
	sc->sc_cmd_busy = 1;
	sc->sc_refcnt++;
	// Leaves out the indicator byte: an mbuf of 4 bytes gives a request of 3. The length is capped
	// at the size of the transfer buffer.
	const int len = m->m_pkthdr.len - 1 > UBT_BUFSIZ_CMD ? UBT_BUFSIZ_CMD : m->m_pkthdr.len - 1;
	m_copydata(m, 1, len, sc->sc_cmd_buf);
	m_freem(m);
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_DEVICE;
	req.bRequest = 0;
	USETW(req.wValue, 0);
	USETW(req.wIndex, 0);
	USETW(req.wLength, (uint16_t)len);
	usbd_setup_default_xfer(sc->sc_cmd_xfer, sc->sc_udev, sc, USBD_DEFAULT_TIMEOUT, &req,
	    sc->sc_cmd_buf, (uint32_t)len, XFER_NO_COPY | XFER_FORCE_SHORT, ubt_xmit_cmd_complete);
	const usb_status err = usbd_transfer(sc->sc_cmd_xfer);
	// IN_PROGRESS is the usual answer to a queued transfer. With any other error no completion
	// will come, so the flag and the count are taken back here.
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		sc->sc_cmd_busy = 0;
		sc->sc_refcnt--;
	}
}

void
ubt_xmit_acl_complete(struct usb_xfer *, void *h, usb_status status)
{
	struct ubt_softc *sc = (struct ubt_softc *)h;
	sc->sc_aclwr_busy = 0;
	if (!ubt_xfer_done(sc))
		return;
	// After a stall the endpoint is cleared and the queue goes on with the next packet; the
	// stalled one was freed at submit and is not sent again. Other errors, cancellation by
	// ubt_close among them, end the chain until the next ubt_xmit_acl.
	if (status != NORMAL_COMPLETION) {
		sc->sc_stats.err_tx++;
		if (status != STALLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_aclwr_pipe);
	}
	ubt_xmit_acl_start(sc);
}

void
ubt_xmit_acl_start(struct ubt_softc *sc)
{
	if (sc->sc_dying || sc->sc_aclwr_busy)
		return;
	struct mbuf *m;
	// A packet too long for the buffer is an error, never sent cut short.
	while ((m = mbufq_dequeue(&sc->sc_aclwr_queue)) != nullptr &&
	    m->m_pkthdr.len - 1 > UBT_BUFSIZ_ACL) {
		m_freem(m);
		sc->sc_stats.err_tx++;
	}
	if (m == nullptr)
		return;
	// The length check leaves out the indicator: an mbuf of 2048 bytes carries 2047 and just fits,
	// one of 2049 is dropped and counted.
	sc->sc_aclwr_busy = 1;
	sc->sc_refcnt++;
	const int len = m->m_pkthdr.len - 1;
	m_copydata(m, 1, len, sc->sc_aclwr_buf);
	m_freem(m);
	// Counted at submit, unlike commands, which are counted on completion. A packet whose transfer
	// fails later shows up in both acl_tx and err_tx.
	sc->sc_stats.acl_tx++;
	sc->sc_stats.byte_tx += (uint32_t)len;
	// XFER_NO_COPY because the data is already in the transfer's own buffer. XFER_FORCE_SHORT ends
	// the transfer with a short packet even when the length is a multiple of the endpoint's packet
	// size, so the device can tell where the data ends.
	usbd_setup_xfer(sc->sc_aclwr_xfer, sc->sc_aclwr_pipe, sc, sc->sc_aclwr_buf, (uint32_t)len,
	    XFER_NO_COPY | XFER_FORCE_SHORT, USBD_DEFAULT_TIMEOUT, ubt_xmit_acl_complete);
	const usb_status err = usbd_transfer(sc->sc_aclwr_xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		sc->sc_aclwr_busy = 0;
		sc->sc_refcnt--;
	}
}

// Takes one event from the interrupt pipe. There is no submit and no count here: the pipe opened
// by usbd_open_pipe_intr repeats its transfer by itself until it is aborted.
void
ubt_recv_event(struct usb_xfer *xfer, void *h, usb_status status)
{
	struct ubt_softc *sc = (struct ubt_softc *)h;
	if (status != NORMAL_COMPLETION || sc->sc_dying)
		return;
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// An event begins with a code byte and a length byte, so anything shorter has no complete
	// header.
	if (count < 2) {
		sc->sc_stats.err_rx++;
		return;
	}
	sc->sc_stats.evt_rx++;
	sc->sc_stats.byte_rx += count;
	struct mbuf *m = ubt_mbufload(sc->sc_evt_buf, (int)count, HCI_EVENT_PKT);
	if (m == nullptr || !hci_input_event(sc->sc_unit, m))
		sc->sc_stats.err_rx++;
}

void
ubt_recv_acl_complete(struct usb_xfer *xfer, void *h, usb_status status)
{
	struct ubt_softc *sc = (struct ubt_softc *)h;
	sc->sc_aclrd_busy = 0;
	if (!ubt_xfer_done(sc))
		return;
	// The read is posted again after good data, after a packet too short or refused by the stack,
	// and after a cleared stall. Other errors stop reading, which is what lets ubt_close abort the
	// pipe without a new read being posted.
	if (status != NORMAL_COMPLETION) {
		sc->sc_stats.err_rx++;
		if (status != STALLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_aclrd_pipe);
	} else {
		uint32_t count;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
		if (count < UBT_ACL_HDR) {
			sc->sc_stats.err_rx++;
		} else {
			sc->sc_stats.acl_rx++;
			sc->sc_stats.byte_rx += count;
			struct mbuf *m = ubt_mbufload(sc->sc_aclrd_buf, (int)count, HCI_ACL_DATA_PKT);
			if (m == nullptr || !hci_input_acl(sc->sc_unit, m))
				sc->sc_stats.err_rx++;
		}
	}
	ubt_recv_acl_start(sc);
}

void
ubt_recv_acl_start(struct ubt_softc *sc)
{
	if (sc->sc_aclrd_busy || sc->sc_dying)
		return;
	sc->sc_aclrd_busy = 1;
	sc->sc_refcnt++;
	// Asks for a full buffer but accepts less, as the packet's length is not known beforehand.
	// There is no timeout because the device may have nothing to send for any length of time.
	usbd_setup_xfer(sc->sc_aclrd_xfer, sc->sc_aclrd_pipe, sc, sc->sc_aclrd_buf, UBT_BUFSIZ_ACL,
	    XFER_NO_COPY | XFER_SHORT_OK, USBD_NO_TIMEOUT, ubt_recv_acl_complete);
	const usb_status err = usbd_transfer(sc->sc_aclrd_xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		sc->sc_aclrd_busy = 0;
		sc->sc_refcnt--;
	}
}

void
ubt_xmit_sco_complete(struct usb_xfer *, void *h, usb_status status)
{
	struct ubt_isoc_xfer *isoc = (struct ubt_isoc_xfer *)h;
	struct ubt_softc *sc = isoc->softc;
	isoc->busy = 0;
	// The flag for the whole direction is cleared when none of the send records is in flight any
	// more. This comes before ubt_xfer_done, so it happens on error and during detach too.
	int busy = 0;
	for (int i = 0; i < UBT_NXFERS; i++)
		busy |= sc->sc_scowr[i].busy;
	if (!busy)
		sc->sc_scowr_busy = 0;
	if (!ubt_xfer_done(sc))
		return;
	if (status != NORMAL_COMPLETION) {
		sc->sc_stats.err_tx++;
		if (status != STALLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_scowr_pipe);
	}
	ubt_xmit_sco_start(sc);
}

// Fills one send record with up to ten frames of queued SCO bytes.
void
ubt_xmit_sco_start1(struct ubt_softc *sc, struct ubt_isoc_xfer *isoc)
{
	// The bytes are packed without regard to packet borders. With frames of 9 bytes there is room
	// for 90: of two packets of 51 bytes the first goes in whole, then 39 bytes of the second, and
	// the other 12 wait in sc_scowr_mbuf for the next record.
	const int size = sc->sc_sco_txsize;
	int space = UBT_NFRAMES * size, len = 0;
	while (space > 0) {
		struct mbuf *m = sc->sc_scowr_mbuf;
		if (m == nullptr) {
			m = mbufq_dequeue(&sc->sc_scowr_queue);
			if (m == nullptr)
				break;
			// Drops the indicator once, when the packet leaves the queue. A packet resumed from
			// sc_scowr_mbuf has already lost it.
			m_adj(m, 1);
			sc->sc_scowr_mbuf = m;
		}
		const int got = m->m_pkthdr.len < space ? m->m_pkthdr.len : space;
		if (got > 0) {
			m_copydata(m, 0, got, isoc->buf + len);
			m_adj(m, got);
			len += got;
			space -= got;
		}
		// The stack gets the packet back as soon as its last byte is copied, before the transfer
		// is submitted. A packet with nothing after the indicator also ends here, without adding
		// bytes.
		if (m->m_pkthdr.len == 0) {
			sc->sc_stats.sco_tx++;
			sc->sc_scowr_mbuf = nullptr;
			if (!hci_complete_sco(sc->sc_unit, m))
				sc->sc_stats.err_tx++;
		}
	}
	if (len == 0)
		return;
	sc->sc_refcnt++;
	sc->sc_stats.byte_tx += (uint32_t)len;
	sc->sc_scowr_busy = 1;
	isoc->busy = 1;
	int nframes = 0;
	// Full frames with the rest in the last one: 51 bytes in frames of 9 make five frames of 9 and
	// one of 6.
	for (int left = len; left > 0; left -= size)
		isoc->size[nframes++] = (uint16_t)(left < size ? left : size);
	usbd_setup_isoc_xfer(isoc->xfer, sc->sc_scowr_pipe, isoc, isoc->size, (uint32_t)nframes,
	    XFER_NO_COPY | XFER_FORCE_SHORT, ubt_xmit_sco_complete);
	const usb_status err = usbd_transfer(isoc->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		isoc->busy = 0;
		sc->sc_refcnt--;
	}
}

// Offers queued data to the idle send records in turn. A record for which no bytes are left is not
// submitted.
void
ubt_xmit_sco_start(struct ubt_softc *sc)
{
	if (sc->sc_dying || sc->sc_sco_txsize == 0)
		return;
	for (int i = 0; i < UBT_NXFERS; i++)
		if (!sc->sc_scowr[i].busy)
			ubt_xmit_sco_start1(sc, &sc->sc_scowr[i]);
}

// Rebuilds packets from the frames of one transfer. got is the number of bytes held in m, want the
// number needed for the next step: first the 4 header bytes, then header plus data. What is
// unfinished at the end goes to sc_scord_mbuf.
void
ubt_recv_sco_complete(struct usb_xfer *xfer, void *h, usb_status status)
{
	struct ubt_isoc_xfer *isoc = (struct ubt_isoc_xfer *)h;
	struct ubt_softc *sc = isoc->softc;
	isoc->busy = 0;
	if (!ubt_xfer_done(sc))
		return;
	if (status != NORMAL_COMPLETION) {
		sc->sc_stats.err_rx++;
		if (status != STALLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_scord_pipe);
		ubt_recv_sco_start1(sc, isoc);
		return;
	}
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	sc->sc_stats.byte_rx += count;
	struct mbuf *m = sc->sc_scord_mbuf;
	int got = 0, want = 0;
	// Picks up the packet left by the previous transfer. want is worked out again from what is
	// there: with 2 bytes held it is 4, with 18 held and a length byte of 48 it is 52. That length
	// byte was checked when it arrived.
	if (m != nullptr) {
		sc->sc_scord_mbuf = nullptr;
		got = m->m_pkthdr.len;
		want = UBT_SCO_HDR;
		if (got >= want)
			want += mtod(m, uint8_t *)[3];
	}
	const uint8_t *frame = isoc->buf;
	// Frame i starts at i times sc_sco_rxsize however many bytes came in, so a short frame leaves
	// a gap that must be skipped.
	for (int i = 0; i < UBT_NFRAMES; i++, frame += sc->sc_sco_rxsize) {
		const uint8_t *p = frame;
		int left = isoc->size[i];
		while (left > 0) {
			if (m == nullptr) {
				m = m_gethdr(M_DONTWAIT, MT_DATA);
				if (m == nullptr) {
					aprint_error_dev(sc->sc_dev, "out of memory (xfer halted)\n");
					sc->sc_stats.err_rx++;
					return;
				}
				*mtod(m, uint8_t *) = HCI_SCO_DATA_PKT;
				m->m_pkthdr.len = m->m_len = got = 1;
				want = UBT_SCO_HDR;
			}
			// Takes no more than the current step needs. For a packet with 48 data bytes in frames
			// of 17, the first frame gives 3 header bytes and 14 of data (got 18), the second
			// brings got to 35, the third to 52, and the packet is complete.
			int n = want - got;
			if (n > left)
				n = left;
			memcpy(mtod(m, uint8_t *) + got, p, (size_t)n);
			p += n;
			left -= n;
			got += n;
			if (got < want)
				continue;
			// The header has just been completed, so the length byte can be read. The upper limit
			// keeps the copy within the inline data of m. Zero is refused because want would stay
			// equal to got, n would be 0 and the loop would not advance.
			if (got == UBT_SCO_HDR) {
				const int len = mtod(m, uint8_t *)[3];
				if (len == 0 || len > UBT_MAX_SCO_LEN) {
					aprint_error_dev(sc->sc_dev, "packet too large %u (lost sync)\n",
					    (unsigned)len);
					sc->sc_stats.err_rx++;
					m_freem(m);
					return;
				}
				want += len;
				continue;
			}
			// Until now the length was tracked in got alone; the stack needs it in the mbuf.
			m->m_pkthdr.len = m->m_len = got;
			sc->sc_stats.sco_rx++;
			if (!hci_input_sco(sc->sc_unit, m))
				sc->sc_stats.err_rx++;
			m = nullptr;
		}
	}
	// Stores the length in the mbuf, since that is where the next completion reads got from.
	if (m != nullptr)
		m->m_pkthdr.len = m->m_len = got;
	sc->sc_scord_mbuf = m;
	ubt_recv_sco_start1(sc, isoc);
}

void
ubt_recv_sco_start1(struct ubt_softc *sc, struct ubt_isoc_xfer *isoc)
{
	if (isoc->busy || sc->sc_dying || sc->sc_sco_rxsize == 0)
		return;
	sc->sc_refcnt++;
	isoc->busy = 1;
	// Filled in again for each submit, because the last transfer left the received lengths here.
	for (int i = 0; i < UBT_NFRAMES; i++)
		isoc->size[i] = (uint16_t)sc->sc_sco_rxsize;
	usbd_setup_isoc_xfer(isoc->xfer, sc->sc_scord_pipe, isoc, isoc->size, UBT_NFRAMES,
	    XFER_NO_COPY | XFER_SHORT_OK, ubt_recv_sco_complete);
	const usb_status err = usbd_transfer(isoc->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		isoc->busy = 0;
		sc->sc_refcnt--;
	}
}

void
ubt_free_xfer(struct usb_xfer **x)
{
	if (*x != nullptr)
		usbd_free_xfer(*x);
	*x = nullptr;
}

// Aborting first makes pending transfers complete as cancelled before the pipe is closed. Clearing
// the pointer lets ubt_close be called again for the same pipe.
void
ubt_close(struct usb_pipe **p)
{
	if (*p == nullptr)
		return;
	usbd_abort_pipe(*p);
	usbd_close_pipe(*p);
	*p = nullptr;
}

// Stops all traffic and gives back what ubt_enable took. It also serves an enable that failed half
// way, so pipes and transfers are tested before use. The pipes go first: while one is open, the
// controller may still write to a buffer that is freed further down.
void
ubt_abortdealloc(struct ubt_softc *sc)
{
	// Commands use the default pipe, which belongs to the USB device and was not opened here. It
	// is aborted but not closed.
	if (sc->sc_udev != nullptr)
		usbd_abort_default_pipe(sc->sc_udev);
	ubt_close(&sc->sc_evt_pipe);
	ubt_close(&sc->sc_aclrd_pipe);
	ubt_close(&sc->sc_aclwr_pipe);
	ubt_close(&sc->sc_scord_pipe);
	ubt_close(&sc->sc_scowr_pipe);
	if (sc->sc_evt_buf != nullptr)
		kmem_intr_free(sc->sc_evt_buf, UBT_BUFSIZ_EVENT);
	sc->sc_evt_buf = nullptr;
	ubt_free_xfer(&sc->sc_cmd_xfer);
	ubt_free_xfer(&sc->sc_aclrd_xfer);
	ubt_free_xfer(&sc->sc_aclwr_xfer);
	for (int i = 0; i < UBT_NXFERS; i++) {
		ubt_free_xfer(&sc->sc_scord[i].xfer);
		ubt_free_xfer(&sc->sc_scowr[i].xfer);
		sc->sc_scord[i].busy = sc->sc_scowr[i].busy = 0;
	}
	sc->sc_cmd_busy = sc->sc_aclrd_busy = sc->sc_aclwr_busy = sc->sc_scowr_busy = 0;
	m_freem(sc->sc_scord_mbuf);
	sc->sc_scord_mbuf = nullptr;
	m_freem(sc->sc_scowr_mbuf);
	sc->sc_scowr_mbuf = nullptr;
	mbufq_drain(&sc->sc_cmd_queue);
	mbufq_drain(&sc->sc_aclwr_queue);
	mbufq_drain(&sc->sc_scowr_queue);
}

// A transfer with its buffer; false when either could not be had.
bool
ubt_alloc(struct ubt_softc *sc, struct usb_xfer **x, uint8_t **buf, uint32_t size)
{
	*x = usbd_alloc_xfer(sc->sc_udev);
	if (*x == nullptr)
		return false;
	*buf = (uint8_t *)usbd_alloc_buffer(*x, size);
	return *buf != nullptr;
}

// Opens the pipes, allocates the transfers and posts the first reads. Calling it again while
// enabled does nothing. If any step fails, all that was set up before it is taken down and the
// device stays disabled.
int
ubt_enable(device_t self)
{
	struct ubt_softc *sc = softc(self);
	if (sc->sc_enabled)
		return 0;
	const int s = splsoftnet();
	// The default for allocation failures, which jump to bad; a pipe that does not open goes
	// through badpipe and gives EIO.
	int error = ENOMEM;
	usb_status err;
	// Memory of the driver's own, as the interrupt pipe is opened with a buffer and without a
	// transfer from ubt_alloc.
	sc->sc_evt_buf = (uint8_t *)kmem_intr_alloc(UBT_BUFSIZ_EVENT, KM_NOSLEEP);
	if (sc->sc_evt_buf == nullptr)
		goto bad;
	err = usbd_open_pipe_intr(sc->sc_iface0, (uint8_t)sc->sc_evt_addr, XFER_SHORT_OK,
	    &sc->sc_evt_pipe, sc, sc->sc_evt_buf, UBT_BUFSIZ_EVENT, ubt_recv_event,
	    USB_INTERVAL_DEFAULT);
	if (err != NORMAL_COMPLETION)
		goto badpipe;
	if (!ubt_alloc(sc, &sc->sc_cmd_xfer, &sc->sc_cmd_buf, UBT_BUFSIZ_CMD))
		goto bad;
	err = usbd_open_pipe(sc->sc_iface0, (uint8_t)sc->sc_aclrd_addr, OPEN_EXCLUSIVE,
	    &sc->sc_aclrd_pipe);
	if (err != NORMAL_COMPLETION)
		goto badpipe;
	if (!ubt_alloc(sc, &sc->sc_aclrd_xfer, &sc->sc_aclrd_buf, UBT_BUFSIZ_ACL))
		goto bad;
	sc->sc_aclrd_busy = 0;
	ubt_recv_acl_start(sc);
	err = usbd_open_pipe(sc->sc_iface0, (uint8_t)sc->sc_aclwr_addr, OPEN_EXCLUSIVE,
	    &sc->sc_aclwr_pipe);
	if (err != NORMAL_COMPLETION)
		goto badpipe;
	if (!ubt_alloc(sc, &sc->sc_aclwr_xfer, &sc->sc_aclwr_buf, UBT_BUFSIZ_ACL))
		goto bad;
	sc->sc_aclwr_busy = 0;
	// The buffers are sized by the frame size of this moment: 17 bytes give 170 per transfer.
	// ubt_sysctl_config therefore refuses to change the setting while the device is enabled.
	if (sc->sc_sco_rxsize > 0) {
		err = usbd_open_pipe(sc->sc_iface1, (uint8_t)sc->sc_scord_addr, OPEN_EXCLUSIVE,
		    &sc->sc_scord_pipe);
		if (err != NORMAL_COMPLETION)
			goto badpipe;
		for (int i = 0; i < UBT_NXFERS; i++) {
			struct ubt_isoc_xfer *isoc = &sc->sc_scord[i];
			isoc->softc = sc;
			isoc->busy = 0;
			if (!ubt_alloc(sc, &isoc->xfer, &isoc->buf,
			    (uint32_t)(sc->sc_sco_rxsize * UBT_NFRAMES)))
				goto bad;
			// All receive records are posted, so the pipe has further transfers waiting when the
			// first completes.
			ubt_recv_sco_start1(sc, isoc);
		}
	}
	if (sc->sc_sco_txsize > 0) {
		err = usbd_open_pipe(sc->sc_iface1, (uint8_t)sc->sc_scowr_addr, OPEN_EXCLUSIVE,
		    &sc->sc_scowr_pipe);
		if (err != NORMAL_COMPLETION)
			goto badpipe;
		for (int i = 0; i < UBT_NXFERS; i++) {
			struct ubt_isoc_xfer *isoc = &sc->sc_scowr[i];
			isoc->softc = sc;
			isoc->busy = 0;
			if (!ubt_alloc(sc, &isoc->xfer, &isoc->buf,
			    (uint32_t)(sc->sc_sco_txsize * UBT_NFRAMES)))
				goto bad;
		}
	}
	sc->sc_enabled = 1;
	splx(s);
	return 0;
badpipe:
	error = EIO;
bad:
	ubt_abortdealloc(sc);
	splx(s);
	return error;
}

void
ubt_disable(device_t self)
{
	struct ubt_softc *sc = softc(self);
	if (!sc->sc_enabled)
		return;
	const int s = splsoftnet();
	ubt_abortdealloc(sc);
	sc->sc_enabled = 0;
	splx(s);
}

// Takes over the mbuf, which is freed once its bytes are in the transfer buffer. The queue and the
// busy flag are shared with the completion, hence splsoftnet; the other two send functions follow
// the same scheme.
void
ubt_xmit_cmd(device_t self, struct mbuf *m)
{
	struct ubt_softc *sc = softc(self);
	const int s = splsoftnet();
	mbufq_enqueue(&sc->sc_cmd_queue, m);
	ubt_xmit_cmd_start(sc);
	splx(s);
}

void
ubt_xmit_acl(device_t self, struct mbuf *m)
{
	struct ubt_softc *sc = softc(self);
	const int s = splsoftnet();
	mbufq_enqueue(&sc->sc_aclwr_queue, m);
	ubt_xmit_acl_start(sc);
	splx(s);
}

void
ubt_xmit_sco(device_t self, struct mbuf *m)
{
	struct ubt_softc *sc = softc(self);
	const int s = splsoftnet();
	mbufq_enqueue(&sc->sc_scowr_queue, m);
	if (!sc->sc_scowr_busy)
		ubt_xmit_sco_start(sc);
	splx(s);
}

// Copying and clearing happen at one raised level, so that no count made in between is lost.
void
ubt_stats(device_t self, struct bt_stats *dest, int flush)
{
	struct ubt_softc *sc = softc(self);
	const int s = splsoftnet();
	memcpy(dest, &sc->sc_stats, sizeof(struct bt_stats));
	if (flush)
		memset(&sc->sc_stats, 0, sizeof(struct bt_stats));
	splx(s);
}

// Selects alternate setting sc_config on interface 1 and learns the endpoints and frame sizes from
// its descriptors. Returns 0 or an errno value.
int
ubt_set_isoc_config(struct ubt_softc *sc)
{
	const usb_status err = usbd_set_interface(sc->sc_iface1, sc->sc_config);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "Could not set config %d on ISOC interface. %s (%d)\n",
		    sc->sc_config, usbd_errstr(err), err);
		return err == IN_USE ? EBUSY : EIO;
	}
	// Cleared before the scan, so that a failure below leaves both sizes at 0 and ubt_enable does
	// not open pipes with values from the former setting.
	sc->sc_sco_rxsize = sc->sc_sco_txsize = 0;
	sc->sc_scord_addr = sc->sc_scowr_addr = -1;
	int rd_addr = -1, wr_addr = -1, rd_size = 0, wr_size = 0;
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface1);
	const int count = id != nullptr ? id->bNumEndpoints : 0;
	for (int i = 0; i < count; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface1, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(sc->sc_dev, "could not read endpoint descriptor %d\n", i);
			return EIO;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_ISOCHRONOUS)
			continue;
		// If there are several endpoints for a direction, the last one counts.
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN) {
			rd_addr = ed->bEndpointAddress;
			rd_size = UGETW(ed->wMaxPacketSize);
		} else {
			wr_addr = ed->bEndpointAddress;
			wr_size = UGETW(ed->wMaxPacketSize);
		}
	}
	if (rd_addr == -1) {
		aprint_error_dev(sc->sc_dev, "missing ISOC IN endpoint on interface config %d\n",
		    sc->sc_config);
		return ENOENT;
	}
	if (wr_addr == -1) {
		aprint_error_dev(sc->sc_dev, "missing ISOC OUT endpoint on interface config %d\n",
		    sc->sc_config);
		return ENOENT;
	}
	if (rd_size > UBT_MAX_FRAME) {
		aprint_error_dev(sc->sc_dev, "rd_size=%d exceeds MLEN\n", rd_size);
		return EOVERFLOW;
	}
	if (wr_size > UBT_MAX_FRAME) {
		aprint_error_dev(sc->sc_dev, "wr_size=%d exceeds MLEN\n", wr_size);
		return EOVERFLOW;
	}
	// Stored after both directions have passed the checks, so the softc does not end up with half
	// a configuration.
	sc->sc_scord_addr = rd_addr;
	sc->sc_sco_rxsize = rd_size;
	sc->sc_scowr_addr = wr_addr;
	sc->sc_sco_txsize = wr_size;
	return 0;
}

// Reads or changes the alternate setting. sysctl_lookup works on the copy t, so a value out of
// range does not reach the softc. With 6 settings, 0 to 5 are accepted. A plain read returns
// before the checks and works while the device is enabled.
int
ubt_sysctl_config(SYSCTLFN_ARGS)
{
	struct ubt_softc *sc = (struct ubt_softc *)rnode->sysctl_data;
	struct sysctlnode node = *rnode;
	int t = sc->sc_config;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (t < 0 || t >= sc->sc_alt_config)
		return EINVAL;
	if (sc->sc_enabled)
		return EBUSY;
	sc->sc_config = t;
	return ubt_set_isoc_config(sc);
}

// Creates a node named after the device under hw, with the leaves below it. A failure is logged
// and does not undo the attach.
void
ubt_sysctl_setup(struct ubt_softc *sc)
{
	const struct sysctlnode *node = nullptr;
	int rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "hw", nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	if (rc == 0)
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, &node, 0, CTLTYPE_NODE,
		    device_xname(sc->sc_dev), nullptr, nullptr, 0, nullptr, 0, CTL_HW, CTL_CREATE,
		    CTL_EOL);
	// The config leaf carries the softc, since its handler needs more than one field; the others
	// point straight at the integer to be read.
	const struct {
		const char *name;
		int flags;
		sysctlfn fn;
		void *data;
	} leaves[] = {
	    {"config", CTLFLAG_READWRITE, ubt_sysctl_config, sc},
	    {"alt_config", CTLFLAG_READONLY, nullptr, &sc->sc_alt_config},
	    {"sco_rxsize", CTLFLAG_READONLY, nullptr, &sc->sc_sco_rxsize},
	    {"sco_txsize", CTLFLAG_READONLY, nullptr, &sc->sc_sco_txsize},
	};
	// Goes on while each creation succeeds; the first error stops the loop and is reported below.
	for (const auto &t : leaves) {
		if (rc != 0 || node == nullptr)
			break;
		rc = sysctl_createv(&sc->sc_log, 0, nullptr, nullptr, t.flags, CTLTYPE_INT, t.name,
		    nullptr, t.fn, 0, t.data, sizeof(int), CTL_HW, node->sysctl_num, CTL_CREATE,
		    CTL_EOL);
	}
	if (rc != 0)
		aprint_error_dev(sc->sc_dev, "sysctl_createv failed (rc = %d)\n", rc);
}

int
ubt_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	for (const auto &e : ubt_ignore)
		if (uaa->vendor == e.vendor && uaa->product == e.product)
			return UMATCH_NONE;
	if (uaa->class_ == 0xE0 && uaa->subclass == 0x01 && uaa->protocol == 0x01)
		return UBT_MATCH_CLASS;
	return UMATCH_NONE;
}

// Finds the endpoints and attaches to the Bluetooth stack; pipes are left to ubt_enable. Attach
// has no return value, so an early return is told apart by sc_ok staying 0.
void
ubt_attach(device_t, device_t self, void *aux)
{
	struct ubt_softc *sc = softc(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	mbufq_init(&sc->sc_cmd_queue);
	mbufq_init(&sc->sc_aclwr_queue);
	mbufq_init(&sc->sc_scowr_queue);
	// Marks an endpoint as not found. A real address is an unsigned byte, so it cannot be -1.
	sc->sc_evt_addr = sc->sc_aclrd_addr = sc->sc_aclwr_addr = -1;
	sc->sc_scord_addr = sc->sc_scowr_addr = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);

	// The configuration must be set first, as the interfaces asked for next are part of it.
	usb_status err = usbd_set_config_index(sc->sc_udev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration idx 0: %s\n", usbd_errstr(err));
		return;
	}
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "Could not get interface 0 handle %s (%d)\n", usbd_errstr(err),
		    err);
		return;
	}
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface0);
	// Without a descriptor the loop is skipped and the checks after it report the missing
	// endpoint.
	const int count = id != nullptr ? id->bNumEndpoints : 0;
	for (int i = 0; i < count; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface0, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "could not read endpoint descriptor %d\n", i);
			return;
		}
		const int dir = UE_GET_DIR(ed->bEndpointAddress);
		const int type = UE_GET_XFERTYPE(ed->bmAttributes);
		if (dir == UE_DIR_IN && type == UE_INTERRUPT)
			sc->sc_evt_addr = ed->bEndpointAddress;
		else if (dir == UE_DIR_IN && type == UE_BULK)
			sc->sc_aclrd_addr = ed->bEndpointAddress;
		else if (dir != UE_DIR_IN && type == UE_BULK)
			sc->sc_aclwr_addr = ed->bEndpointAddress;
	}
	if (sc->sc_evt_addr == -1) {
		aprint_error_dev(self, "missing INTERRUPT endpoint on interface 0\n");
		return;
	}
	if (sc->sc_aclrd_addr == -1) {
		aprint_error_dev(self, "missing BULK IN endpoint on interface 0\n");
		return;
	}
	if (sc->sc_aclwr_addr == -1) {
		aprint_error_dev(self, "missing BULK OUT endpoint on interface 0\n");
		return;
	}
	err = usbd_device2interface_handle(sc->sc_udev, 1, &sc->sc_iface1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "Could not get interface 1 handle %s (%d)\n", usbd_errstr(err),
		    err);
		return;
	}
	struct usb_config_descriptor *cd = usbd_get_config_descriptor(sc->sc_udev);
	if (cd == nullptr) {
		aprint_error_dev(self, "could not get config descriptor\n");
		return;
	}
	sc->sc_alt_config = usbd_get_no_alts(cd, 1);
	sc->sc_config = 0;
	if (ubt_set_isoc_config(sc) != 0) {
		aprint_error_dev(self, "ISOC config failed\n");
		return;
	}
	// The weak symbol has a null address when the stack is not linked in, and attach then ends
	// with the error below. The call comes after the endpoints are known because the stack can
	// reach ubt_enable through ubt_hci from here on.
	sc->sc_unit = hci_attach != nullptr ? hci_attach(&ubt_hci, self, 0) : nullptr;
	if (sc->sc_unit == nullptr) {
		aprint_error_dev(self, "HCI attach failed\n");
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	ubt_sysctl_setup(sc);
	sc->sc_ok = 1;
	// A failure here is logged but leaves the device attached.
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Takes things down from the outside in: first the sysctl nodes, then the stack, so that neither
// calls in any more, then pipes and memory, and last the wait for transfers still counted.
int
ubt_detach(device_t self, int)
{
	struct ubt_softc *sc = softc(self);
	pmf_device_deregister(self);
	// Set before anything is aborted, so that completions do not start new transfers.
	sc->sc_dying = 1;
	if (!sc->sc_ok)
		return 0;
	sysctl_teardown(&sc->sc_log);
	if (sc->sc_unit != nullptr) {
		hci_detach(sc->sc_unit);
		sc->sc_unit = nullptr;
	}
	ubt_abortdealloc(sc);
	const int s = splsoftnet();
	// With nothing in flight the count goes from 0 to -1 and there is no wait. Otherwise
	// ubt_xfer_done wakes this up when the last transfer brings it below zero.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(sc->sc_dev);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

// Deactivation just blocks new transfers; freeing is left to ubt_detach. Other requests are
// refused.
int
ubt_activate(device_t self, devact_t act)
{
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	softc(self)->sc_dying = 1;
	return 0;
}

} // namespace

// DVF_PRIV_ALLOC has autoconf allocate the softc with the size given here. The memory comes
// zeroed, and the driver relies on it: sc_refcnt, sc_ok and the pipe and transfer pointers get no
// starting value in ubt_attach.
struct cfattach ubt_ca = {"ubt", {nullptr, nullptr}, sizeof(struct ubt_softc), DVF_PRIV_ALLOC,
    ubt_match, ubt_attach, ubt_detach, ubt_activate, nullptr, nullptr};
