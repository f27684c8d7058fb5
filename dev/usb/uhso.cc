// Option N.V. 3G/HSxPA modems: a stick first shows itself as mass
// storage and is switched to modem mode with one storage command; in
// modem mode its interfaces carry terminal ports on bulk pipes, control
// ports multiplexed over CDC encapsulated commands with one shared
// interrupt pipe, and a network port of raw IPv4 packets.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/tty.h"
#include "sys/ttycom.h"
#include "sys/vnode.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"

// Matches a stick by its ids, switches it when its device class is not yet vendor specific, and
// otherwise turns its interfaces into ports as a spec byte directs. A port is driven through a
// table of operations, which lets terminal and network ports share the bulk routines while mux
// ports use the default pipe. Completion callbacks feed the line discipline or the IP input queue
// and start the next read. The softc's reference count covers pending transfers and running
// terminal calls; detach aborts the ports, waits for the count to drain, revokes the device nodes
// and only then frees the ports.
extern const struct cdevsw uhso_cdevsw;
extern struct cfdriver uhso_cd;
// Whether a stick still in storage mode is switched (hw.uhso.autoswitch).
int uhso_autoswitch = 1;

namespace {

constexpr int UHSO_PORT_MAX = 12;
constexpr int UHSO_PORT_NETWORK = 11, UHSO_PORT_MODEM = 8;
// A spec byte combines these bits with a port number in its low four bits. UHSO_SPEC_BULK with
// port 8 is 0x48, a bulk terminal on the modem port. The bits may be combined, since uhso_attach
// tests each one separately; the mux routine ignores the port number and takes its ports from the
// channel bitmap.
constexpr uint8_t UHSO_SPEC_MUX = 0x20, UHSO_SPEC_BULK = 0x40, UHSO_SPEC_IFNET = 0x80;
constexpr int UHSO_IFNET_MTU = 1500;
constexpr uint8_t IFT_IP = 126;
constexpr u_int DLT_RAW = 12;

// Port flags.
constexpr int UHSO_PORT_MUXPIPE = 0x1, UHSO_PORT_MUXREADY = 0x2, UHSO_PORT_MUXBUSY = 0x4;
// Modem status bits, as the terminal ioctls see them.
constexpr int UHSO_DTR = TIOCM_DTR, UHSO_RTS = TIOCM_RTS, UHSO_DCD = TIOCM_CD,
	UHSO_RI = TIOCM_RI, UHSO_DSR = TIOCM_DSR;

// The terminal's software flags (TIOCSFLAGS).
constexpr int UHSO_SOFTCAR = 0x1, UHSO_CLOCAL = 0x2, UHSO_CRTSCTS = 0x4, UHSO_MDMBUF = 0x8;
// Minor bits the terminal layer adds to a port's number.
constexpr unsigned UHSO_DIALOUT = 0x80000, UHSO_CALLUNIT = 0x40000;
constexpr uint8_t UHSO_CLASS_VENDOR = 0xff;
constexpr tcflag_t UHSO_TTYDEF_CFLAG = 0x4B00;	// CREAD | CS8 | HUPCL
constexpr speed_t UHSO_TTYDEF_SPEED = 9600;

// Indexed by port number, which is also the index into sc_port and the low four bits of a
// terminal's minor number.
const char *const uhso_port_name[UHSO_PORT_MAX] = {
	"Control", "Diagnostic", "Diagnostic2", "Application", "Application2", "GPS",
	"GPS Control", "PC Smartcard", "Modem", "MSD", "Voice", "Network",
};

const uint8_t uhso_spec_default[3] = {0xab, 0x41, 0x48};
const uint8_t uhso_spec_icon321[4] = {0xab, 0x42, 0x48, 0x41};
const uint8_t uhso_spec_config[12] = {
	0x00, 0x41, 0x45, 0x46, 0x43, 0x44, 0x40, 0x8b, 0x48, 0x49, 0x47, 0x4a,
};
// Maps a mux channel, which is a bit number in both the channel bitmap and the interrupt byte, to
// its port number. Channel 2 is port 7.
const int uhso_mux_port[5] = {0, 3, 7, 5, 4};

struct uhso_dev {
	uint16_t vendor, product;
	int	type;	// 1 default layout, 2 iCON 321 layout, 3 asks the device
};

const struct uhso_dev uhso_devs[] = {
	{0x0af0, 0x6701, 1},	// GlobeTrotter Max HSDPA Modem
	{0x0af0, 0x6911, 1},	// GlobeSurfer iCON 7.2
	{0x0af0, 0x6971, 1},	// iCON 225
	{0x0af0, 0x7011, 1},	// GlobeTrotter Express HSUPA
	{0x0af0, 0x7031, 1},	// GlobeTrotter HSUPA
	{0x0af0, 0x7251, 1},	// GlobeSurfer HSUPA
	{0x0af0, 0x7301, 3},	// GE40x
	{0x0af0, 0x7361, 3},	// GE40x
	{0x0af0, 0x7381, 3},	// GE40x
	{0x0af0, 0x7601, 3},	// GE40x
	{0x0af0, 0x7401, 3},	// iCON 401
	{0x0af0, 0x7501, 3},	// GTM 382
	{0x0af0, 0xc031, 1},	// iCON EDGE
	{0x0af0, 0xd013, 2},	// Module HSxPA
	{0x0af0, 0xd031, 2},	// iCON 321
	{0x0af0, 0xd033, 2},	// iCON 322
	{0x0af0, 0xd055, 3},	// iCON 505
};

struct uhso_softc;
struct uhso_port;

// What differs between the kinds of port. The init hook may fail halfway and leaves its partial
// work in place, so the clean hook has to accept null pipes and buffers and also being run twice.
// The control hook is null for the network port, which is possible because only the terminal code
// calls it.
struct uhso_port_ops {
	void	(*abort)(struct uhso_port *);
	void	(*detach)(struct uhso_port *);
	int	(*init)(struct uhso_port *);
	void	(*clean)(struct uhso_port *);
	int	(*write)(struct uhso_port *);
	usbd_callback write_cb;
	int	(*read)(struct uhso_port *);
	usbd_callback read_cb;
	int	(*control)(struct uhso_port *);
	// Sizes of the transfer buffers allocated by uhso_alloc_xfers. No write may set hp_wlen above
	// wsize, as the data is copied into that buffer first.
	uint32_t rsize, wsize;
};

// One terminal or network interface. Exactly one of hp_tp and hp_ifp is set once attached, and the
// terminal entry points use a null hp_tp to refuse the network port. Pipes and transfers exist
// only while the port is in use, apart from the mux interrupt pipe, which lives from attach to
// detach.
struct uhso_port {
	struct uhso_softc *hp_sc;
	struct tty *hp_tp;
	struct ifnet *hp_ifp;
	int	hp_flags;
	// Set through TIOCSFLAGS and kept over a close; uhso_tty_init turns them into terminal flags
	// at the next first open.
	int	hp_swflags;
	// Modem lines in TIOCM form. DTR and RTS are what the host asks for, the others are what the
	// device reports or, on a mux port, what uhso_mux_init assumes.
	int	hp_status;
	const struct uhso_port_ops *hp_ops;
	struct usb_interface *hp_ifh;
	// The wIndex of class requests: the channel number on a mux port, the interface number on a
	// bulk terminal.
	int	hp_index;
	// Interrupt endpoint address, or -1 when the port has none of its own. Mux ports leave it at
	// -1 although they have hp_ipipe.
	int	hp_iaddr;
	struct usb_pipe *hp_ipipe;
	// On mux ports this buffer, like hp_ipipe, is shared by the ports of one interface, and only
	// the port without UHSO_PORT_MUXPIPE may free it.
	uint8_t	*hp_ibuf;
	uint32_t hp_isize;
	int	hp_raddr;
	struct usb_pipe *hp_rpipe;
	struct usb_xfer *hp_rxfer;
	uint8_t	*hp_rbuf;
	// Length of the last read. On a mux port a nonzero value also means that there may be more to
	// fetch.
	uint32_t hp_rlen;
	int	hp_waddr;
	struct usb_pipe *hp_wpipe;
	struct usb_xfer *hp_wxfer;
	uint8_t	*hp_wbuf;
	uint32_t hp_wlen;
	struct mbuf *hp_mbuf;	// the packet gathered so far
};

struct uhso_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	// Pending transfers plus terminal calls in progress. It goes below zero only once detach has
	// given up its own share.
	int	sc_refcnt;
	bool	sc_pmf;
	// Indexed by port number; null where the device has no such port. The attach routines refuse
	// to fill a slot twice.
	struct uhso_port *sc_port[UHSO_PORT_MAX];
};

const struct uhso_dev *
uhso_lookup_dev(int vendor, int product)
{
	for (const auto &d : uhso_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// Drops one reference. At rest the count is 0, and uhso_detach takes off one more, so the last
// holder to leave sees -1 and wakes it. With one read pending the count is 1, detach lowers it to
// 0 and waits, and the read's callback brings it to -1.
void
uhso_leave(struct uhso_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

// Finds the first endpoint of the given transfer type and direction, or null. The low two bits of
// bmAttributes hold the type and the top bit of the address the direction, so dir is UE_DIR_IN or
// 0 for out.
const struct usb_endpoint_descriptor *
uhso_get_endpoint(struct usb_interface *ifh, int type, int dir)
{
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(ifh);
	if (id == nullptr)
		return nullptr;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const struct usb_endpoint_descriptor *ed = usbd_interface2endpoint_descriptor(ifh,
		    (uint8_t)i);
		if (ed != nullptr && (ed->bmAttributes & 3) == type &&
		    (ed->bEndpointAddress & 0x80) == dir)
			return ed;
	}
	return nullptr;
}

// The port's transfers and their buffers.
int
uhso_alloc_xfers(struct uhso_port *hp)
{
	struct usb_device *udev = hp->hp_sc->sc_udev;
	hp->hp_rxfer = usbd_alloc_xfer(udev);
	// A failure returns with the earlier allocations still in the port; the caller's error path
	// releases them through uhso_free_xfers, which skips what is null.
	if (hp->hp_rxfer == nullptr)
		return ENOMEM;
	hp->hp_rbuf = (uint8_t *)usbd_alloc_buffer(hp->hp_rxfer, hp->hp_ops->rsize);
	if (hp->hp_rbuf == nullptr)
		return ENOMEM;
	hp->hp_wxfer = usbd_alloc_xfer(udev);
	if (hp->hp_wxfer == nullptr)
		return ENOMEM;
	hp->hp_wbuf = (uint8_t *)usbd_alloc_buffer(hp->hp_wxfer, hp->hp_ops->wsize);
	if (hp->hp_wbuf == nullptr)
		return ENOMEM;
	return 0;
}

void
uhso_free_xfers(struct uhso_port *hp)
{
	if (hp->hp_rxfer != nullptr)
		usbd_free_xfer(hp->hp_rxfer);
	if (hp->hp_wxfer != nullptr)
		usbd_free_xfer(hp->hp_wxfer);
	// The buffers were allocated on the transfers and go with them. Clearing the pointers lets
	// this run again, as happens when a port closed earlier is detached.
	hp->hp_rxfer = hp->hp_wxfer = nullptr;
	hp->hp_rbuf = hp->hp_wbuf = nullptr;
}

// Aborts before closing so that no transfer is left on the pipe, and nulls the caller's pointer so
// that a second call does nothing.
void
uhso_close_pipe(struct usb_pipe **p)
{
	if (*p == nullptr)
		return;
	usbd_abort_pipe(*p);
	usbd_close_pipe(*p);
	*p = nullptr;
}

// Terminal ports.

void
uhso_tty_clean(struct uhso_port *hp)
{
	// With HUPCL set, DTR is dropped while the port can still be controlled. The clean hook comes
	// next because on bulk ports it aborts the pipes, which must be done before the transfers on
	// them are freed.
	if ((hp->hp_status & UHSO_DTR) && hp->hp_tp != nullptr &&
	    (hp->hp_tp->t_cflag & HUPCL)) {
		hp->hp_status &= ~UHSO_DTR;
		(void)(*hp->hp_ops->control)(hp);
	}
	(*hp->hp_ops->clean)(hp);
	uhso_free_xfers(hp);
}

// Changes DTR and RTS as the TIOCM command says and passes the result to the device. Other bits
// are masked off, so a user cannot forge DCD: TIOCMSET with only DTR set raises DTR, lowers RTS
// and leaves DCD, DSR and RI as they were.
int
uhso_tty_control(struct uhso_port *hp, u_long cmd, int bits)
{
	bits &= UHSO_DTR | UHSO_RTS;
	switch (cmd) {
	case TIOCMBIC:
		hp->hp_status &= ~bits;
		break;
	case TIOCMBIS:
		hp->hp_status |= bits;
		break;
	case TIOCMSET:
		hp->hp_status = (hp->hp_status & ~(UHSO_DTR | UHSO_RTS)) | bits;
		break;
	}
	return (*hp->hp_ops->control)(hp);
}

// Hands received bytes to the line discipline and starts the next read. The reference taken when
// the read was submitted is dropped first, so that the early return below releases it too.
void
uhso_tty_read_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uhso_port *hp = (struct uhso_port *)priv;
	struct uhso_softc *sc = hp->hp_sc;
	uhso_leave(sc);
	if (status == STALLED) {
		usbd_clear_endpoint_stall_async(hp->hp_rpipe);
		hp->hp_rlen = 0;
	} else if (status != NORMAL_COMPLETION) {
		// The cycle ends, but no read is outstanding any more: a mux
		// port reads again when the interrupt names it.
		hp->hp_flags &= ~UHSO_PORT_MUXBUSY;
		return;
	} else {
		usbd_get_xfer_status(xfer, nullptr, nullptr, &hp->hp_rlen, nullptr);
		struct tty *tp = hp->hp_tp;
		// The line discipline is called at spltty. If it returns -1 the rest of this read is
		// discarded.
		const int s = spltty();
		for (uint32_t i = 0; i < hp->hp_rlen; i++)
			if ((*tp->t_ldisc->l_rint)(hp->hp_rbuf[i], tp) == -1)
				break;
		splx(s);
	}
	(void)(*hp->hp_ops->read)(hp);
}

// Ends a terminal write: clears TTYS_BUSY and lets the line discipline start the next piece of
// output. After an abort or another error it returns without restarting.
void
uhso_tty_write_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct uhso_port *hp = (struct uhso_port *)priv;
	uhso_leave(hp->hp_sc);
	if (status != NORMAL_COMPLETION && status != STALLED)
		return;
	// Mux ports write on the default pipe and have a null hp_wpipe, so there is nothing to clear
	// for them.
	if (status == STALLED && hp->hp_wpipe != nullptr)
		usbd_clear_endpoint_stall_async(hp->hp_wpipe);
	struct tty *tp = hp->hp_tp;
	// The state change and the restart happen under tty_lock, so no other holder of the lock sees
	// the port idle before the restart has been tried.
	mutex_spin_enter(&tty_lock);
	tp->t_state &= ~TTYS_BUSY;
	(*tp->t_ldisc->l_start)(tp);
	mutex_spin_exit(&tty_lock);
}

// Multiplexed ports: encapsulated commands on the default pipe.

int
uhso_mux_init(struct uhso_port *hp)
{
	hp->hp_flags &= ~(UHSO_PORT_MUXREADY | UHSO_PORT_MUXBUSY);
	// A mux port gets no line state from the device, so carrier and DSR are taken as present while
	// it is open. Without DCD here, an open that waits for carrier would not finish.
	hp->hp_status |= UHSO_DSR | UHSO_DCD;
	return 0;
}

// Marks the port closed. With DTR clear, uhso_mux_intr passes over it even though the shared
// interrupt pipe keeps running for the other ports.
void
uhso_mux_clean(struct uhso_port *hp)
{
	hp->hp_flags &= ~UHSO_PORT_MUXREADY;
	hp->hp_status &= ~(UHSO_DTR | UHSO_DSR | UHSO_DCD);
}

// There is no line state to send for a channel. DTR still matters in hp_status, where
// uhso_mux_intr reads it.
int
uhso_mux_control(struct uhso_port *)
{
	return 0;
}

int
uhso_mux_write(struct uhso_port *hp)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = 0;	// SEND_ENCAPSULATED_COMMAND
	USETW(req.wValue, 0);
	// The channel number selects the port, since the channels share one default pipe.
	USETW(req.wIndex, hp->hp_index);
	USETW(req.wLength, hp->hp_wlen);
	usbd_setup_default_xfer(hp->hp_wxfer, hp->hp_sc->sc_udev, hp, USBD_NO_TIMEOUT, &req,
	    hp->hp_wbuf, hp->hp_wlen, XFER_NO_COPY, hp->hp_ops->write_cb);
	if (usbd_transfer(hp->hp_wxfer) != IN_PROGRESS)
		return EIO;
	// Counted only once the transfer is accepted; uhso_tty_write_cb gives the reference back.
	hp->hp_sc->sc_refcnt++;
	return 0;
}

// Fetches the next response if there is reason to expect one. It is entered from open, from the
// interrupt and from the read callback. After a response with data it asks again, and after an
// empty one it stops, unless an interrupt has set MUXREADY in the meantime.
int
uhso_mux_read(struct uhso_port *hp)
{
	hp->hp_flags &= ~UHSO_PORT_MUXBUSY;
	if (hp->hp_rlen == 0 && !(hp->hp_flags & UHSO_PORT_MUXREADY))
		return 0;
	// BUSY is set and READY consumed before the submit, so an interrupt arriving during the
	// transfer sets READY afresh and is noticed when the callback calls in here.
	hp->hp_flags |= UHSO_PORT_MUXBUSY;
	hp->hp_flags &= ~UHSO_PORT_MUXREADY;
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = 1;	// GET_ENCAPSULATED_RESPONSE
	USETW(req.wValue, 0);
	USETW(req.wIndex, hp->hp_index);
	USETW(req.wLength, hp->hp_ops->rsize);
	usbd_setup_default_xfer(hp->hp_rxfer, hp->hp_sc->sc_udev, hp, USBD_NO_TIMEOUT, &req,
	    hp->hp_rbuf, hp->hp_ops->rsize, XFER_NO_COPY | XFER_SHORT_OK, hp->hp_ops->read_cb);
	if (usbd_transfer(hp->hp_rxfer) != IN_PROGRESS) {
		// No callback will follow a refused transfer, so BUSY has to be cleared here or later
		// interrupts would not start a read.
		hp->hp_flags &= ~UHSO_PORT_MUXBUSY;
		return EIO;
	}
	hp->hp_sc->sc_refcnt++;
	return 0;
}

// The shared interrupt: its first byte names the channels with data.
void
uhso_mux_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uhso_softc *sc = (struct uhso_softc *)priv;
	if (status != NORMAL_COMPLETION)
		return;
	uint32_t len = 0;
	void *buf = nullptr;
	usbd_get_xfer_status(xfer, nullptr, &buf, &len, nullptr);
	if (len == 0 || buf == nullptr)
		return;
	const uint8_t mask = *(const uint8_t *)buf;
	// Bit c of the mask stands for channel c: a mask of 0x0a names channels 1 and 3, which are
	// ports 3 and 5.
	for (int c = 0; c < 5; c++) {
		if (!(mask & (1 << c)))
			continue;
		struct uhso_port *hp = sc->sc_port[uhso_mux_port[c]];
		// The bitmap may name a channel with no port or one that is not open. DTR, set near the
		// end of uhso_tty_init after the transfers are allocated, shows that a read is possible.
		if (hp == nullptr || hp->hp_tp == nullptr || !(hp->hp_status & UHSO_DTR))
			continue;
		// READY is recorded even when a read is running. That read's callback then reads again, so
		// the notice is not lost.
		hp->hp_flags |= UHSO_PORT_MUXREADY;
		if (!(hp->hp_flags & UHSO_PORT_MUXBUSY))
			(void)uhso_mux_read(hp);
	}
}

void
uhso_mux_abort(struct uhso_port *hp)
{
	// Only the owner of the shared interrupt pipe aborts it. The default pipe belongs to the whole
	// device, so the abort there also ends the pending commands of the other mux ports;
	// uhso_detach is the only caller.
	if (!(hp->hp_flags & UHSO_PORT_MUXPIPE) && hp->hp_ipipe != nullptr)
		usbd_abort_pipe(hp->hp_ipipe);
	usbd_abort_default_pipe(hp->hp_sc->sc_udev);
	(*hp->hp_ops->clean)(hp);
}

// Last step for both kinds of terminal port: closes down the port, frees the tty and then the port
// itself. The pointer hp is invalid afterwards.
void
uhso_port_free_tty(struct uhso_port *hp)
{
	if (hp->hp_tp != nullptr) {
		uhso_tty_clean(hp);
		tty_detach(hp->hp_tp);
		tty_free(hp->hp_tp);
		hp->hp_tp = nullptr;
	}
	kmem_free(hp, sizeof(*hp));
}

void
uhso_mux_detach(struct uhso_port *hp)
{
	// The owner closes the pipe before freeing the buffer the pipe reads into. The other ports
	// keep copies of both pointers but do not use them here, and uhso_detach has aborted each port
	// before the first is freed.
	if (!(hp->hp_flags & UHSO_PORT_MUXPIPE) && hp->hp_ipipe != nullptr) {
		uhso_close_pipe(&hp->hp_ipipe);
		kmem_free(hp->hp_ibuf, hp->hp_isize);
		hp->hp_ibuf = nullptr;
	}
	uhso_port_free_tty(hp);
}

// Bulk ports.

void uhso_bulk_intr(struct usb_xfer *, void *, usb_status);

// Opens the port's pipes. After an error the pipes opened so far and the interrupt buffer stay in
// the port, and the caller has to run the clean hook.
int
uhso_bulk_init(struct uhso_port *hp)
{
	if (hp->hp_iaddr != -1) {
		hp->hp_ibuf = (uint8_t *)kmem_zalloc(hp->hp_isize, KM_SLEEP);
		if (usbd_open_pipe_intr(hp->hp_ifh, (uint8_t)hp->hp_iaddr, XFER_SHORT_OK,
		    &hp->hp_ipipe, hp, hp->hp_ibuf, hp->hp_isize, uhso_bulk_intr,
		    USB_INTERVAL_DEFAULT) != NORMAL_COMPLETION)
			return EIO;
	}
	if (usbd_open_pipe(hp->hp_ifh, (uint8_t)hp->hp_raddr, 0, &hp->hp_rpipe) !=
	    NORMAL_COMPLETION)
		return EIO;
	if (usbd_open_pipe(hp->hp_ifh, (uint8_t)hp->hp_waddr, 0, &hp->hp_wpipe) !=
	    NORMAL_COMPLETION)
		return EIO;
	return 0;
}

void
uhso_bulk_clean(struct uhso_port *hp)
{
	// The interrupt pipe is closed before its buffer is freed, as a transfer could otherwise still
	// write there.
	uhso_close_pipe(&hp->hp_ipipe);
	if (hp->hp_ibuf != nullptr) {
		kmem_free(hp->hp_ibuf, hp->hp_isize);
		hp->hp_ibuf = nullptr;
	}
	uhso_close_pipe(&hp->hp_rpipe);
	uhso_close_pipe(&hp->hp_wpipe);
}

int
uhso_bulk_read(struct uhso_port *hp)
{
	// Short transfers are accepted because the device returns whatever it has; the callback learns
	// the real length from the transfer.
	usbd_setup_xfer(hp->hp_rxfer, hp->hp_rpipe, hp, hp->hp_rbuf, hp->hp_ops->rsize,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, hp->hp_ops->read_cb);
	if (usbd_transfer(hp->hp_rxfer) != IN_PROGRESS)
		return EIO;
	hp->hp_sc->sc_refcnt++;
	return 0;
}

int
uhso_bulk_write(struct uhso_port *hp)
{
	usbd_setup_xfer(hp->hp_wxfer, hp->hp_wpipe, hp, hp->hp_wbuf, hp->hp_wlen, XFER_NO_COPY,
	    USBD_NO_TIMEOUT, hp->hp_ops->write_cb);
	if (usbd_transfer(hp->hp_wxfer) != IN_PROGRESS)
		return EIO;
	hp->hp_sc->sc_refcnt++;
	return 0;
}

// Sends DTR as bit 0 and RTS as bit 1, so both raised give a wValue of 3. A port without an
// interrupt endpoint has no control lines to set and succeeds at once.
int
uhso_bulk_control(struct uhso_port *hp)
{
	if (hp->hp_iaddr == -1)
		return 0;
	int val = 0;
	if (hp->hp_status & UHSO_DTR)
		val |= 0x1;
	if (hp->hp_status & UHSO_RTS)
		val |= 0x2;
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = 0x22;	// SET_CONTROL_LINE_STATE
	USETW(req.wValue, val);
	USETW(req.wIndex, hp->hp_index);
	USETW(req.wLength, 0);
	return usbd_do_request(hp->hp_sc->sc_udev, &req, nullptr) == NORMAL_COMPLETION ? 0 : EIO;
}

// A CDC SERIAL_STATE notification for this interface.
void
uhso_bulk_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uhso_port *hp = (struct uhso_port *)priv;
	if (status != NORMAL_COMPLETION)
		return;
	uint32_t len = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	const uint8_t *b = hp->hp_ibuf;
	// Bytes 0 to 7 have the layout of a request header: type, code, value, interface and data
	// length. The state is in byte 8, so at least nine bytes must have arrived. Anything else,
	// including a notice for another interface, is ignored.
	if (len < 8 || b[0] != 0xa1 || b[1] != 0x20 || UGETW(&b[2]) != 0 ||
	    UGETW(&b[4]) != hp->hp_index || UGETW(&b[6]) == 0 || len < 9)
		return;
	const int old = hp->hp_status;
	// The notice carries the full state, so the three input lines are rebuilt from it, while DTR
	// and RTS are kept.
	hp->hp_status &= ~(UHSO_RI | UHSO_DSR | UHSO_DCD);
	if (b[8] & 0x08)
		hp->hp_status |= UHSO_RI;
	if (b[8] & 0x02)
		hp->hp_status |= UHSO_DSR;
	if (b[8] & 0x01)
		hp->hp_status |= UHSO_DCD;
	// The line discipline is told only of a change of carrier. With carrier off before, a state
	// byte of 0x03 sets DSR and DCD and reports carrier on; the same byte again reports nothing.
	if ((old ^ hp->hp_status) & UHSO_DCD) {
		struct tty *tp = hp->hp_tp;
		const int s = spltty();
		(void)(*tp->t_ldisc->l_modem)(tp, (hp->hp_status & UHSO_DCD) != 0);
		splx(s);
	}
}

void
uhso_bulk_abort(struct uhso_port *hp)
{
	(*hp->hp_ops->clean)(hp);
}

void
uhso_bulk_detach(struct uhso_port *hp)
{
	uhso_port_free_tty(hp);
}

// The network port.

void uhso_ifnet_read_cb(struct usb_xfer *, void *, usb_status);
void uhso_ifnet_write_cb(struct usb_xfer *, void *, usb_status);
void uhso_ifnet_abort(struct uhso_port *);
void uhso_ifnet_detach(struct uhso_port *);

// The members are positional, so these tables must follow the order in uhso_port_ops. The last two
// numbers are rsize and wsize.
const struct uhso_port_ops uhso_mux_ops = {
	uhso_mux_abort, uhso_mux_detach, uhso_mux_init, uhso_mux_clean, uhso_mux_write,
	uhso_tty_write_cb, uhso_mux_read, uhso_tty_read_cb, uhso_mux_control, 1024, 64,
};
const struct uhso_port_ops uhso_bulk_ops = {
	uhso_bulk_abort, uhso_bulk_detach, uhso_bulk_init, uhso_bulk_clean, uhso_bulk_write,
	uhso_tty_write_cb, uhso_bulk_read, uhso_tty_read_cb, uhso_bulk_control, 4096, 8192,
};
// The network port uses the bulk pipe routines as they are and differs in its callbacks, abort and
// detach. The bulk control hook is left out, as there is no tty whose lines could change.
const struct uhso_port_ops uhso_ifnet_ops = {
	uhso_ifnet_abort, uhso_ifnet_detach, uhso_bulk_init, uhso_bulk_clean, uhso_bulk_write,
	uhso_ifnet_write_cb, uhso_bulk_read, uhso_ifnet_read_cb, nullptr, 2048, 2048,
};
// uhso_ifnet_input accepts a total length up to MCLBYTES and copies the packet into a single
// cluster.
static_assert(MCLBYTES == 2048, "a whole packet fits one cluster");

void
uhso_ifnet_clean(struct uhso_port *hp)
{
	(*hp->hp_ops->clean)(hp);
	uhso_free_xfers(hp);
}

// Brings the port up: pipes, then transfers, then the first read. On an error nothing is undone
// here; uhso_ifnet_up does that.
int
uhso_ifnet_init(struct uhso_port *hp)
{
	if (!device_is_active(hp->hp_sc->sc_dev))
		return EIO;
	int error = (*hp->hp_ops->init)(hp);
	if (error == 0)
		error = uhso_alloc_xfers(hp);
	// Running before the first read: on a polled bus it completes
	// before the read routine returns.
	if (error == 0) {
		hp->hp_ifp->if_flags |= IFF_RUNNING;
		error = (*hp->hp_ops->read)(hp);
	}
	return error;
}

// Starts the interface, and on failure clears IFF_RUNNING and releases whatever was set up, so a
// later attempt begins from a stopped port.
void
uhso_ifnet_up(struct uhso_port *hp)
{
	if (uhso_ifnet_init(hp) != 0) {
		hp->hp_ifp->if_flags &= ~IFF_RUNNING;
		uhso_ifnet_clean(hp);
	}
}

int
uhso_ifnet_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct uhso_port *hp = (struct uhso_port *)ifp->if_softc;
	const int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCINITIFADDR: {
		const struct ifaddr *ifa = (const struct ifaddr *)data;
		if (ifa->ifa_addr->sa_family != AF_INET) {
			error = EAFNOSUPPORT;
			break;
		}
		// A further address on a running interface needs no work; starting again would open the
		// pipes a second time.
		if (ifp->if_flags & IFF_RUNNING)
			break;
		ifp->if_flags |= IFF_UP;
		uhso_ifnet_up(hp);
		break;
	}
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// Acts only where IFF_UP and IFF_RUNNING disagree, so changing some other flag leaves the
		// pipes alone.
		if ((ifp->if_flags & IFF_UP) && !(ifp->if_flags & IFF_RUNNING)) {
			uhso_ifnet_up(hp);
		} else if (!(ifp->if_flags & IFF_UP) && (ifp->if_flags & IFF_RUNNING)) {
			uhso_ifnet_clean(hp);
			ifp->if_flags &= ~IFF_RUNNING;
		}
		break;
	case SIOCSIFMTU: {
		const struct ifreq *ifr = (const struct ifreq *)data;
		// A packet must fit the write buffer, so an MTU of 2048 is accepted and 2049 refused.
		// ENETRESET from the common code is turned into success because the hardware needs no
		// restart.
		if (ifr->ifr_mtu > (int)hp->hp_ops->wsize)
			error = EINVAL;
		else if ((error = ifioctl_common(ifp, cmd, data)) == ENETRESET)
			error = 0;
		break;
	}
	default:
		error = ifioctl_common(ifp, cmd, data);
		break;
	}
	splx(s);
	return error;
}

// Sends one packet from the queue. IFF_OACTIVE marks the single write transfer and its buffer as
// taken until uhso_ifnet_write_cb clears it and calls here for the next packet.
void
uhso_ifnet_start(struct ifnet *ifp)
{
	struct uhso_port *hp = (struct uhso_port *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
	if (m == nullptr)
		return;
	ifp->if_flags |= IFF_OACTIVE;
	size_t len = (size_t)m->m_pkthdr.len;
	if (len > hp->hp_ops->wsize) {
		printf("%s: packet too long (%zd > %zd), truncating\n",
		    device_xname(hp->hp_sc->sc_dev), (ssize_t)len, (ssize_t)hp->hp_ops->wsize);
		len = hp->hp_ops->wsize;
	}
	hp->hp_wlen = (uint32_t)len;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	// The packet is flattened into the write buffer and can be freed at once. If the write is then
	// refused, the packet is lost and counted as an output error.
	m_copydata(m, 0, (int)len, hp->hp_wbuf);
	m_freem(m);
	if ((*hp->hp_ops->write)(hp) != 0) {
		ifp->if_oerrors++;
		ifp->if_flags &= ~IFF_OACTIVE;
	}
}

// Queues an IPv4 packet for sending. The mbuf belongs to this routine from the call on, so the
// refusals free it.
int
uhso_ifnet_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst,
    struct rtentry *)
{
	if (!(ifp->if_flags & IFF_RUNNING)) {
		m_freem(m);
		return EIO;
	}
	if (dst->sa_family != AF_INET) {
		m_freem(m);
		return EAFNOSUPPORT;
	}
	return ifq_enqueue(ifp, m);
}

void
uhso_ifnet_write_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct uhso_port *hp = (struct uhso_port *)priv;
	struct ifnet *ifp = hp->hp_ifp;
	// The reference is dropped before the tests, since each completion must release it, including
	// one that arrives after the interface went down.
	uhso_leave(hp->hp_sc);
	if (!(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION && status != STALLED)
		return;
	if (status == STALLED) {
		usbd_clear_endpoint_stall_async(hp->hp_wpipe);
		ifp->if_oerrors++;
	} else {
		ifp->if_opackets++;
	}
	const int s = splnet();
	// The transfer is free again, so the flag is cleared before calling the start routine, which
	// would otherwise return at once.
	ifp->if_flags &= ~IFF_OACTIVE;
	(*ifp->if_start)(ifp);
	splx(s);
}

// Completes the packet header, shows the packet to bpf and queues it for IP input. It takes over
// the mbuf: when the queue is full the packet is counted as dropped and freed.
void
uhso_ifnet_deliver(struct ifnet *ifp, struct mbuf *m)
{
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = m->m_len;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	ifp->if_ipackets++;
	ifp->if_ibytes += (unsigned)m->m_len;
	const int s = splnet();
	if (IF_QFULL(&ipintrq)) {
		IF_DROP(&ipintrq);
		ifp->if_iqdrops++;
		m_freem(m);
	} else {
		IF_ENQUEUE(&ipintrq, m);
		schednetisr(NETISR_IP);
	}
	splx(s);
}

// The bytes of a read are a stream of IPv4 packets that may cross reads.
void
uhso_ifnet_input(struct uhso_port *hp, const uint8_t *cp, size_t len)
{
	struct ifnet *ifp = hp->hp_ifp;
	const char *name = device_xname(hp->hp_sc->sc_dev);
	while (len > 0) {
		// Takes up a packet left unfinished by the previous read or loop pass. The port's pointer
		// is cleared at once, so the error paths can free the mbuf without leaving it in hp_mbuf.
		struct mbuf *m = hp->hp_mbuf;
		hp->hp_mbuf = nullptr;
		if (m == nullptr) {
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				printf("%s: no mbufs\n", name);
				ifp->if_ierrors++;
				return;
			}
			if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
				m_freem(m);
				printf("%s: no mbuf clusters\n", name);
				ifp->if_ierrors++;
				return;
			}
			m->m_len = 0;
		}
		uint8_t *p = mtod(m, uint8_t *);
		// A packet must start with 0x45, version 4 and a header of five words, so packets with IP
		// options are refused too. As the stream has no other framing, the rest of this read is
		// given up.
		if (m->m_len == 0 && cp[0] != 0x45) {
			printf("%s: bad IP header (v=%d, hl=%zd)\n", name, cp[0] >> 4,
			    (ssize_t)((cp[0] & 0xf) << 2));
			ifp->if_ierrors++;
			m_freem(m);
			return;
		}
		// The header first, then the rest of the length it gives.
		size_t want = 20;
		// With a full header in hand, the goal is the total length from bytes 2 and 3, high byte
		// first; it was range checked when the header was completed.
		if ((size_t)m->m_len >= 20)
			want = (size_t)(p[2] << 8 | p[3]);
		size_t got = (size_t)m->m_len;
		// Takes no more than the packet lacks, and leaves the rest for the next pass. In a
		// 100-byte read holding a 60-byte and a 40-byte packet, the passes take 20, 40, 20 and 20
		// bytes.
		size_t n = want - got < len ? want - got : len;
		memcpy(p + got, cp, n);
		m->m_len += (int)n;
		cp += n;
		len -= n;
		if (m->m_len == 20 && want == 20) {
			const size_t total = (size_t)(p[2] << 8 | p[3]);
			// The bounds protect the copy: less than 20 would make want - got wrap around, and
			// more than MCLBYTES would overrun the cluster.
			if (total < 20 || total > MCLBYTES) {
				printf("%s: bad IP packet (len=%zd)\n", name, (ssize_t)total);
				ifp->if_ierrors++;
				m_freem(m);
				return;
			}
			if (total > 20) {
				// The header is complete but data should follow. The mbuf is parked, and if the
				// read ends here the loop stops and the next read resumes the packet.
				hp->hp_mbuf = m;
				continue;
			}
		} else if ((size_t)m->m_len < want) {
			hp->hp_mbuf = m;
			return;
		}
		if ((size_t)m->m_len < 20) {
			hp->hp_mbuf = m;
			return;
		}
		uhso_ifnet_deliver(ifp, m);
	}
}

void
uhso_ifnet_read_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uhso_port *hp = (struct uhso_port *)priv;
	struct ifnet *ifp = hp->hp_ifp;
	uhso_leave(hp->hp_sc);
	// Returning here ends the read cycle, since the next read is submitted only at the bottom.
	// uhso_ifnet_up starts a new cycle.
	if (!(ifp->if_flags & IFF_RUNNING))
		return;
	if (status != NORMAL_COMPLETION && status != STALLED)
		return;
	if (status == STALLED) {
		usbd_clear_endpoint_stall_async(hp->hp_rpipe);
		ifp->if_ierrors++;
		hp->hp_rlen = 0;
	} else {
		usbd_get_xfer_status(xfer, nullptr, nullptr, &hp->hp_rlen, nullptr);
		uhso_ifnet_input(hp, hp->hp_rbuf, hp->hp_rlen);
	}
	(void)(*hp->hp_ops->read)(hp);
}

void
uhso_ifnet_abort(struct uhso_port *hp)
{
	// Cleared before the pipes are aborted, so that a completion caused by the abort returns
	// without starting another transfer.
	hp->hp_ifp->if_flags &= ~IFF_RUNNING;
	(*hp->hp_ops->clean)(hp);
}

void
uhso_ifnet_detach(struct uhso_port *hp)
{
	// Relies on uhso_ifnet_abort having closed the pipes already. The interface is withdrawn from
	// bpf and the network layer first, because ifp and hp are freed below.
	struct ifnet *ifp = hp->hp_ifp;
	const int s = splnet();
	bpf_detach(ifp);
	if_detach(ifp);
	splx(s);
	uhso_free_xfers(hp);
	if (hp->hp_mbuf != nullptr)
		m_freem(hp->hp_mbuf);
	kmem_free(ifp, sizeof(*ifp));
	kmem_free(hp, sizeof(*hp));
}

// Attachment.

int uhso_tty_param(struct tty *, struct termios *);
void uhso_tty_start(struct tty *);

struct uhso_port *
uhso_port_alloc(struct uhso_softc *sc, const struct uhso_port_ops *ops,
    struct usb_interface *ifh, int index)
{
	struct uhso_port *hp = (struct uhso_port *)kmem_zalloc(sizeof(*hp), KM_SLEEP);
	hp->hp_sc = sc;
	hp->hp_ops = ops;
	hp->hp_ifh = ifh;
	hp->hp_index = index;
	// Marks the endpoints as absent. Zeroed memory would not do, because uhso_bulk_init and
	// uhso_bulk_control compare hp_iaddr with -1.
	hp->hp_iaddr = hp->hp_raddr = hp->hp_waddr = -1;
	return hp;
}

// Links tty and port in both directions: the terminal entry points go from hp_tp to the tty, the
// start and parameter hooks from t_softc to the port.
void
uhso_tty_attach(struct uhso_port *hp)
{
	struct tty *tp = tty_alloc();
	tp->t_oproc = uhso_tty_start;
	tp->t_param = uhso_tty_param;
	tp->t_softc = hp;
	hp->hp_tp = tp;
	tty_attach(tp);
}

// The channel bitmap: the three-byte class-specific descriptor after the
// interface descriptor.
int
uhso_mux_channels(struct uhso_softc *sc, int ifnum)
{
	struct usbd_desc_iter iter;
	usb_desc_iter_init(sc->sc_udev, &iter);
	bool inside = false;
	const struct usb_descriptor *d;
	// Walks the configuration's descriptors in order. Only those between the wanted interface
	// descriptor and the next one belong to it, so the search stops there. A result of 0 means no
	// channels.
	while ((d = usb_desc_iter_next(&iter)) != nullptr) {
		if (d->bDescriptorType == UDESC_INTERFACE) {
			if (inside)
				break;
			inside = ((const struct usb_interface_descriptor *)d)->bInterfaceNumber == ifnum;
		} else if (inside && d->bDescriptorType == 0x24 && d->bLength == 3) {
			return ((const uint8_t *)d)[2];
		}
	}
	return 0;
}

// Opens one interrupt pipe for the interface and creates a terminal port for each channel in its
// bitmap. The pipe's private argument is the softc, because an interrupt may concern several
// ports.
void
uhso_attach_mux(struct uhso_softc *sc, struct usb_interface *ifh, int ifnum)
{
	const struct usb_endpoint_descriptor *ed = uhso_get_endpoint(ifh, UE_INTERRUPT, UE_DIR_IN);
	if (ed == nullptr) {
		aprint_error_dev(sc->sc_dev, "no interrupt endpoint\n");
		return;
	}
	const int bits = uhso_mux_channels(sc, ifnum);
	const uint32_t isize = UGETW(ed->wMaxPacketSize);
	uint8_t *ibuf = (uint8_t *)kmem_zalloc(isize, KM_SLEEP);
	struct usb_pipe *pipe = nullptr;
	const usb_status err = usbd_open_pipe_intr(ifh, ed->bEndpointAddress, XFER_SHORT_OK,
	    &pipe, sc, ibuf, isize, uhso_mux_intr, ed->bInterval);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "failed to open interrupt pipe: %s", usbd_errstr(err));
		kmem_free(ibuf, isize);
		return;
	}
	int made = 0;
	for (int c = 0; c < 5; c++) {
		if (!(bits & (1 << c)))
			continue;
		const int p = uhso_mux_port[c];
		if (sc->sc_port[p] != nullptr) {
			aprint_error_dev(sc->sc_dev, "mux port %d is duplicate!\n", c);
			continue;
		}
		struct uhso_port *hp = uhso_port_alloc(sc, &uhso_mux_ops, ifh, c);
		hp->hp_ipipe = pipe;
		hp->hp_ibuf = ibuf;
		hp->hp_isize = isize;
		// The first port made owns the pipe and the buffer, and later ones are marked as
		// borrowers. The count rises only for ports really created, so a duplicate does not take
		// the ownership with it.
		if (made++ > 0)
			hp->hp_flags |= UHSO_PORT_MUXPIPE;
		sc->sc_port[p] = hp;
		uhso_tty_attach(hp);
		aprint_normal_dev(sc->sc_dev, "%s (port %d) attached as mux tty\n",
		    uhso_port_name[p], p);
	}
	// With no port to own them, nothing would release the pipe and the buffer later.
	if (made == 0) {
		usbd_close_pipe(pipe);
		kmem_free(ibuf, isize);
	}
}

// Creates a bulk terminal port. The checks come before the allocation, so each early return has
// nothing to undo. The pipes are not opened until the first open of the terminal.
void
uhso_attach_bulk(struct uhso_softc *sc, struct usb_interface *ifh, int p)
{
	const struct usb_endpoint_descriptor *in = uhso_get_endpoint(ifh, UE_BULK, UE_DIR_IN);
	if (in == nullptr) {
		aprint_error_dev(sc->sc_dev, "bulk-in endpoint not found\n");
		return;
	}
	const struct usb_endpoint_descriptor *out = uhso_get_endpoint(ifh, UE_BULK, 0);
	if (out == nullptr) {
		aprint_error_dev(sc->sc_dev, "bulk-out endpoint not found\n");
		return;
	}
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(ifh);
	if (id == nullptr) {
		aprint_error_dev(sc->sc_dev, "interface descriptor not found\n");
		return;
	}
	if (sc->sc_port[p] != nullptr) {
		aprint_error_dev(sc->sc_dev, "bulk port %d is duplicate!\n", p);
		return;
	}
	struct uhso_port *hp = uhso_port_alloc(sc, &uhso_bulk_ops, ifh, id->bInterfaceNumber);
	hp->hp_raddr = in->bEndpointAddress;
	hp->hp_waddr = out->bEndpointAddress;
	// Only the modem port looks for an interrupt endpoint, so only there are carrier changes
	// reported and DTR and RTS sent. If the endpoint is missing the port still works without them.
	if (p == UHSO_PORT_MODEM) {
		const struct usb_endpoint_descriptor *ie = uhso_get_endpoint(ifh, UE_INTERRUPT,
		    UE_DIR_IN);
		if (ie != nullptr) {
			hp->hp_iaddr = ie->bEndpointAddress;
			hp->hp_isize = UGETW(ie->wMaxPacketSize);
		}
	}
	sc->sc_port[p] = hp;
	uhso_tty_attach(hp);
	aprint_normal_dev(sc->sc_dev, "%s (port %d) attached as bulk tty\n", uhso_port_name[p], p);
}

void
uhso_attach_ifnet(struct uhso_softc *sc, struct usb_interface *ifh, int p)
{
	const struct usb_endpoint_descriptor *in = uhso_get_endpoint(ifh, UE_BULK, UE_DIR_IN);
	if (in == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not find bulk-in endpoint\n");
		return;
	}
	const struct usb_endpoint_descriptor *out = uhso_get_endpoint(ifh, UE_BULK, 0);
	if (out == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not find bulk-out endpoint\n");
		return;
	}
	if (sc->sc_port[p] != nullptr) {
		aprint_error_dev(sc->sc_dev, "ifnet port %d is duplicate!\n", p);
		return;
	}
	struct uhso_port *hp = uhso_port_alloc(sc, &uhso_ifnet_ops, ifh, 0);
	hp->hp_raddr = in->bEndpointAddress;
	hp->hp_waddr = out->bEndpointAddress;
	struct ifnet *ifp = (struct ifnet *)kmem_zalloc(sizeof(*ifp), KM_SLEEP);
	hp->hp_ifp = ifp;
	strlcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_mtu = UHSO_IFNET_MTU;
	ifp->if_dlt = DLT_RAW;
	ifp->if_type = IFT_IP;
	ifp->if_flags = IFF_NOARP | IFF_SIMPLEX;
	ifp->if_ioctl = uhso_ifnet_ioctl;
	ifp->if_start = uhso_ifnet_start;
	ifp->if_output = uhso_ifnet_output;
	ifp->if_addrlen = 0;
	ifp->if_hdrlen = 0;
	ifp->if_snd.ifq_maxlen = ifqmaxlen;
	// The ioctl, start and output hooks receive only the ifnet, and the first two find the port
	// through this pointer; it must be set before if_attach makes the interface visible.
	ifp->if_softc = hp;
	sc->sc_port[p] = hp;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpf_attach(ifp, DLT_RAW, 0, (struct bpf_if **)&ifp->if_bpf);
	aprint_normal_dev(sc->sc_dev, "%s (port %d) attached as ifnet\n", uhso_port_name[p], p);
}

// One REZERO UNIT in a Bulk-Only command wrapper: the stick comes back
// in modem mode.
int
uhso_switch_mode(struct uhso_softc *sc)
{
	struct usb_interface *ifh;
	if (usbd_device2interface_handle(sc->sc_udev, 0, &ifh) != NORMAL_COMPLETION)
		return EIO;
	const struct usb_endpoint_descriptor *ed = uhso_get_endpoint(ifh, UE_BULK, 0);
	if (ed == nullptr)
		return ENODEV;
	struct usb_pipe *pipe;
	if (usbd_open_pipe(ifh, ed->bEndpointAddress, 0, &pipe) != NORMAL_COMPLETION)
		return EIO;
	// Stands for the case where no transfer can be allocated; otherwise the result of the transfer
	// replaces it.
	int error = ENOMEM;
	struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
	if (xfer != nullptr) {
		// The wrapper is 31 bytes: the signature USBC, a tag of 1 in little-endian order, and
		// zeros for the data length, flags and unit. No data phase follows, and the command status
		// is not read.
		uint8_t cmd[31] = {'U', 'S', 'B', 'C', 1, 0, 0, 0};
		cmd[14] = 6;	// command length
		cmd[15] = 0x01;	// REZERO UNIT
		uint32_t len = sizeof(cmd);
		error = usbd_bulk_transfer(xfer, pipe, 0, 5000, cmd, &len, "uhsosw") ==
		    NORMAL_COMPLETION ? 0 : EIO;
		usbd_free_xfer(xfer);
	}
	usbd_close_pipe(pipe);
	return error;
}

int
uhso_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	if (uhso_lookup_dev(uaa->vendor, uaa->product) == nullptr)
		return UMATCH_NONE;
	// With switching turned off, a stick whose device class is not vendor specific is not claimed.
	// One already in modem mode still is.
	if (!uhso_autoswitch && uaa->class_ != UHSO_CLASS_VENDOR)
		return UMATCH_NONE;
	return UMATCH_VENDOR_PRODUCT;
}

void
uhso_attach(device_t, device_t self, void *aux)
{
	struct uhso_softc *sc = (struct uhso_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);

	// The configuration must be set before the interfaces can be looked up, both for the mode
	// switch and for the ports.
	usb_status err = usbd_set_config_no(sc->sc_udev, 1, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set config no %d: %s\n", 1, usbd_errstr(err));
		return;
	}
	if (usbd_get_device_descriptor(sc->sc_udev)->bDeviceClass != UHSO_CLASS_VENDOR) {
		aprint_verbose_dev(self, "Switching device into modem mode..\n");
		if (uhso_switch_mode(sc) != 0)
			aprint_error_dev(self, "modem switch failed\n");
		// No ports are made in storage mode. sc_port stays empty and sc_pmf false, which
		// uhso_detach handles.
		return;
	}

	// The lookup cannot return null here, because uhso_match accepted the same vendor and product.
	const int type = uhso_lookup_dev(uaa->vendor, uaa->product)->type;
	uint8_t config[17];
	if (type == 3) {
		struct usb_device_request req;
		req.bmRequestType = UT_READ_VENDOR_DEVICE;
		req.bRequest = 0x86;
		USETW(req.wValue, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, sizeof(config));
		// On failure the bytes are set to 0xff, which is not below 12, so the loop finds no
		// specification and stops at the first interface.
		if (usbd_do_request(sc->sc_udev, &req, config) != NORMAL_COMPLETION)
			memset(config, 0xff, sizeof(config));
	}
	const int nifaces = usbd_get_config_descriptor(sc->sc_udev)->bNumInterface;
	for (int i = 0; i < nifaces; i++) {
		struct usb_interface *ifh;
		err = usbd_device2interface_handle(sc->sc_udev, (uint8_t)i, &ifh);
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(self, "could not get interface %d: %s\n", i,
			    usbd_errstr(err));
			return;
		}
		// Stays 0 when the layout has no entry for the interface. That ends the attachment, while
		// ports made for earlier interfaces remain usable.
		int spec = 0;
		if (type == 1 && i < 3)
			spec = uhso_spec_default[i];
		else if (type == 2 && i < 4)
			spec = uhso_spec_icon321[i];
		else if (type == 3 && i < 17 && config[i] < 12)
			spec = uhso_spec_config[config[i]];
		if (spec == 0) {
			aprint_error_dev(self, "could not get interface %d specification\n", i);
			return;
		}
		if (spec & UHSO_SPEC_MUX)
			uhso_attach_mux(sc, ifh, i);
		if (spec & UHSO_SPEC_BULK)
			uhso_attach_bulk(sc, ifh, spec & 0xf);
		if (spec & UHSO_SPEC_IFNET)
			uhso_attach_ifnet(sc, ifh, spec & 0xf);
	}
	sc->sc_pmf = pmf_device_register(self, nullptr, nullptr);
	if (!sc->sc_pmf)
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// The order matters: first the ports are aborted so that pending transfers complete, then the
// references are waited for, then the device nodes are revoked, and only then is the memory freed.
int
uhso_detach(device_t self, int)
{
	struct uhso_softc *sc = (struct uhso_softc *)device_private(self);
	if (sc->sc_pmf)
		pmf_device_deregister(self);
	for (auto *hp : sc->sc_port)
		if (hp != nullptr)
			(*hp->hp_ops->abort)(hp);
	const int s = splsoftnet();
	// Takes off the share that keeps the count from going negative. If it is still 0 or more,
	// somebody holds a reference, and uhso_leave will wake this thread.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	const int maj = cdevsw_lookup_major(&uhso_cdevsw);
	const int unit = device_unit(self);
	for (int i = 0; i <= UHSO_PORT_MAX; i++) {
		// Each port has three nodes: the plain one and those with the dialout and callunit bits.
		// Unit 2, port 8 has minor 0x28, and its dialout node is 0x80028.
		const int mn = unit << 4 | i;
		vdevgone(maj, mn, mn, VCHR);
		vdevgone(maj, mn | UHSO_DIALOUT, mn | UHSO_DIALOUT, VCHR);
		vdevgone(maj, mn | UHSO_CALLUNIT, mn | UHSO_CALLUNIT, VCHR);
	}
	for (auto *&hp : sc->sc_port) {
		if (hp != nullptr)
			(*hp->hp_ops->detach)(hp);
		hp = nullptr;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
uhso_activate(device_t, devact_t act)
{
	return act == DVACT_DEACTIVATE ? 0 : EOPNOTSUPP;
}


// Splits a minor number into unit and port, so 0x80028 gives unit 2 and port 8. Returns null for
// an inactive device, an empty slot or the network port. *scp is stored in each case and may be
// null, so callers use it only after a non-null result.
struct uhso_port *
uhso_lookup_port(dev_t dev, struct uhso_softc **scp)
{
	const int unit = (int)((minor(dev) & ~(UHSO_DIALOUT | UHSO_CALLUNIT)) >> 4);
	const int p = (int)(minor(dev) & 0xf);
	struct uhso_softc *sc = (struct uhso_softc *)device_lookup_private(&uhso_cd, unit);
	*scp = sc;
	// The low four bits can reach 15, while sc_port has 12 entries.
	if (sc == nullptr || !device_is_active(sc->sc_dev) || p >= UHSO_PORT_MAX)
		return nullptr;
	struct uhso_port *hp = sc->sc_port[p];
	return hp != nullptr && hp->hp_tp != nullptr ? hp : nullptr;
}

// Accepts new terminal settings. The speed is only recorded, as no request is sent to the device;
// an input speed must be 0 or equal to the output speed.
int
uhso_tty_param(struct tty *tp, struct termios *t)
{
	struct uhso_port *hp = (struct uhso_port *)tp->t_softc;
	if (!device_is_active(hp->hp_sc->sc_dev))
		return EIO;
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	// Software carrier forces CLOCAL and removes HUPCL, whatever the caller asked for.
	if (hp->hp_swflags & UHSO_SOFTCAR) {
		t->c_cflag &= ~HUPCL;
		t->c_cflag |= CLOCAL;
	}
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	(void)(*tp->t_ldisc->l_modem)(tp, (hp->hp_status & UHSO_DCD) != 0);
	return 0;
}

// Moves output from the tty queue into the write buffer, at most wsize bytes: 64 on a mux port,
// 8192 on a bulk port. TTYS_BUSY keeps the buffer untouched until uhso_tty_write_cb clears it and
// continues with the rest.
void
uhso_tty_start(struct tty *tp)
{
	struct uhso_port *hp = (struct uhso_port *)tp->t_softc;
	const int s = spltty();
	if (!(tp->t_state & (TTYS_TIMEOUT | TTYS_BUSY | TTYS_STOPPED)) && ttypull(tp)) {
		hp->hp_wlen = (uint32_t)q_to_b(&tp->t_outq, hp->hp_wbuf, (int)hp->hp_ops->wsize);
		if (hp->hp_wlen > 0) {
			tp->t_state |= TTYS_BUSY;
			(void)(*hp->hp_ops->write)(hp);
		}
	}
	splx(s);
}

// Prepares a port for its first open: default settings, pipes, transfers, modem lines and the
// first read, in that order because the read needs all the others. On an error the caller cleans
// up.
int
uhso_tty_init(struct uhso_port *hp, dev_t dev)
{
	struct tty *tp = hp->hp_tp;
	tp->t_dev = dev;
	struct termios t = {};
	t.c_ispeed = 0;
	t.c_ospeed = UHSO_TTYDEF_SPEED;
	t.c_cflag = UHSO_TTYDEF_CFLAG;
	if (hp->hp_swflags & UHSO_CLOCAL)
		t.c_cflag |= CLOCAL;
	if (hp->hp_swflags & UHSO_CRTSCTS)
		t.c_cflag |= CRTSCTS;
	if (hp->hp_swflags & UHSO_MDMBUF)
		t.c_cflag |= MDMBUF;
	// A speed of 0 differs from the default, so uhso_tty_param does not take its shortcut for
	// unchanged settings.
	tp->t_ospeed = 0;
	(void)uhso_tty_param(tp, &t);
	tp->t_iflag = 0x2B02;
	tp->t_oflag = 0x7;
	tp->t_lflag = 0x5CB;
	ttychars(tp);
	ttsetwater(tp);
	// Must come before the init hook, since uhso_mux_init sets DSR and DCD in it.
	hp->hp_status = 0;
	int error = (*hp->hp_ops->init)(hp);
	if (error == 0)
		error = uhso_alloc_xfers(hp);
	if (error == 0)
		error = uhso_tty_control(hp, TIOCMBIS, UHSO_DTR | UHSO_RTS);
	if (error == 0)
		error = (*hp->hp_ops->read)(hp);
	return error;
}

int
uhso_tty_open(dev_t dev, int flag, int, struct lwp *l)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return ENXIO;
	struct tty *tp = hp->hp_tp;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;
	// Held over the whole open, because ttyopen may sleep waiting for carrier and detach must not
	// free the port meanwhile.
	sc->sc_refcnt++;
	int error = 0;
	const int s = spltty();
	// Only the first opener sets the port up. One that arrives while another is waiting finds the
	// pipes already open.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		error = uhso_tty_init(hp, dev);
	splx(s);
	if (error == 0)
		error = ttyopen(tp, (minor(dev) & UHSO_DIALOUT) != 0,
		    (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	// A failed open tears the port down only if nobody else has it open or is waiting for it.
	if (error != 0 && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		uhso_tty_clean(hp);
	uhso_leave(sc);
	return error;
}

int
uhso_tty_close(dev_t dev, int flag, int, struct lwp *)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return 0;
	struct tty *tp = hp->hp_tp;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	sc->sc_refcnt++;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	// The resources go with the last user. ttyclose has just cleared the open state, unless
	// someone is still waiting to open.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		uhso_tty_clean(hp);
	uhso_leave(sc);
	return 0;
}

int
uhso_tty_read(dev_t dev, struct uio *uio, int flag)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return EIO;
	// The line discipline may sleep here, so the reference makes detach wait until it has
	// returned.
	sc->sc_refcnt++;
	const int error = (*hp->hp_tp->t_ldisc->l_read)(hp->hp_tp, uio, flag);
	uhso_leave(sc);
	return error;
}

int
uhso_tty_write(dev_t dev, struct uio *uio, int flag)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return EIO;
	sc->sc_refcnt++;
	// Only queues the data in the tty; uhso_tty_start submits the transfers.
	const int error = (*hp->hp_tp->t_ldisc->l_write)(hp->hp_tp, uio, flag);
	uhso_leave(sc);
	return error;
}

int
uhso_tty_poll(dev_t dev, int events, struct lwp *l)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return POLLHUP;
	sc->sc_refcnt++;
	const int revents = (*hp->hp_tp->t_ldisc->l_poll)(hp->hp_tp, events, l);
	uhso_leave(sc);
	return revents;
}

// Offers the command to the line discipline, then to the common tty code, and handles it here only
// if both pass it on. A command unknown here as well returns EPASSTHROUGH.
int
uhso_tty_ioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	if (hp == nullptr)
		return EIO;
	struct tty *tp = hp->hp_tp;
	sc->sc_refcnt++;
	int error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error == EPASSTHROUGH)
		error = ttioctl(tp, cmd, data, flag, l);
	if (error == EPASSTHROUGH) {
		error = 0;
		const int s = spltty();
		switch (cmd) {
		case TIOCCDTR:
			error = uhso_tty_control(hp, TIOCMBIC, UHSO_DTR);
			break;
		case TIOCSDTR:
			error = uhso_tty_control(hp, TIOCMBIS, UHSO_DTR);
			break;
		case TIOCGFLAGS:
			*(int *)data = hp->hp_swflags;
			break;
		case TIOCSFLAGS:
			// Changing these flags alters how later opens behave for other users, so it needs its
			// own authorization.
			error = kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_PRIVSET, tp);
			if (error == 0)
				hp->hp_swflags = *(int *)data;
			break;
		case TIOCMGET:
			*(int *)data = hp->hp_status;
			break;
		case TIOCMBIC:
		case TIOCMBIS:
		case TIOCMSET:
			error = uhso_tty_control(hp, cmd, *(int *)data);
			break;
		default:
			error = EPASSTHROUGH;
			break;
		}
		splx(s);
	}
	uhso_leave(sc);
	return error;
}

// Nothing to do: a write already submitted runs to its end.
void
uhso_tty_stop(struct tty *, int)
{
}

struct tty *
uhso_tty_tty(dev_t dev)
{
	struct uhso_softc *sc;
	struct uhso_port *hp = uhso_lookup_port(dev, &sc);
	return hp != nullptr ? hp->hp_tp : nullptr;
}

} // namespace

// The softc is allocated by autoconfiguration and starts zeroed, which the code relies on:
// uhso_attach sets neither sc_refcnt nor the sc_port entries.
struct cfattach uhso_ca = {
	"uhso", {nullptr, nullptr}, sizeof(struct uhso_softc), DEV_PRIV_SEPARATE,
	uhso_match, uhso_attach, uhso_detach, uhso_activate, nullptr, nullptr,
};

const struct cdevsw uhso_cdevsw = {uhso_tty_open, uhso_tty_close, uhso_tty_read,
	uhso_tty_write, uhso_tty_ioctl, uhso_tty_stop, uhso_tty_tty, uhso_tty_poll, nullptr,
	ttykqfilter, D_TTY};
DEVSW_RECORD(uhso, nullptr, &uhso_cdevsw);

SYSCTL_SETUP(sysctl_hw_uhso_setup, "the uhso node")
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw", nullptr,
	    nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "uhso", nullptr,
	    nullptr, 0, nullptr, 0, CTL_HW, CTL_CREATE, CTL_EOL);
	if (node == nullptr)
		return;
	// The parent's number was assigned when it was created, so it is taken from node. The value
	// points straight at uhso_autoswitch, and a change counts from the next match.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "autoswitch", nullptr, nullptr, 0, &uhso_autoswitch, 0, CTL_HW,
	    node->sysctl_num, CTL_CREATE, CTL_EOL);
}
