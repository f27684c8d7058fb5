// One serial channel of a USB device as a terminal: the terminal's queues
// moved through one bulk-in and one bulk-out transfer, everything
// chip-specific through the adapter's methods.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/rnd.h"
#include "sys/tty.h"
#include "sys/copycount.h"
#include "sys/vnode.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

// Runs a terminal over a pair of bulk pipes and leaves what is chip-specific to the methods an
// adapter supplies at attach. Output is copied from the terminal's queue in ucomstart, submitted
// by ucom_softintr, and removed from the queue in ucom_write_status when the transfer ends. Input
// arrives in ucomreadcb, goes to the line discipline byte by byte in ucom_read_complete, and the
// buffer is then submitted again. The softc is shared by all these paths; sc_refcnt lets detach
// wait for callers still inside, and sc_dying turns away new opens, reads and writes. The
// functions at the end are helpers for adapter drivers.
extern struct cfdriver ucom_cd;
extern int hz;
extern const struct cdevsw ucom_cdevsw;

// One transfer and its data. ub_data is allocated against ub_xfer and goes with it, so it has no
// free of its own.
struct ucom_buffer {
	struct ucom_buffer *ub_next;
	struct usb_xfer *ub_xfer;
	u_char	*ub_data;
	uint32_t ub_len;
	// For output it is set to ub_len once the transfer is in progress, which keeps a second
	// submission from happening.
	uint32_t ub_index;		// read position; output: 0 not submitted
};

// A queue: its first buffer and the link of its last.
struct ucom_queue {
	struct ucom_buffer *first;
	// Points at first while the queue is empty, so an append needs no special case. It may point
	// into the struct itself, so a queue must not be copied.
	struct ucom_buffer **last;
};

struct ucom_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_bulkin_no;
	struct usb_pipe *sc_bulkin_pipe;
	// The pad size is what is allocated; sc_ibufsize is what each read asks for.
	u_int	sc_ibufsize, sc_ibufsizepad;
	struct ucom_buffer sc_ibuff[1];
	struct ucom_queue sc_ibuff_empty;	// submitted to the device
	struct ucom_queue sc_ibuff_full;	// data not yet delivered
	int	sc_bulkout_no;
	struct usb_pipe *sc_bulkout_pipe;
	// The buffer is allocated for both together, leaving room for a header the adapter's write
	// method may add.
	u_int	sc_obufsize, sc_opkthdrlen;
	struct ucom_buffer sc_obuff[1];
	struct ucom_queue sc_obuff_free;
	struct ucom_queue sc_obuff_full;	// head: being or about to be sent
	// Soft interrupt that submits output and resumes stopped input.
	void	*sc_si;
	const struct ucom_methods *sc_methods;
	void	*sc_parent;
	int	sc_portno;
	struct tty *sc_tty;
	u_char	sc_lsr, sc_msr;
	u_char	sc_mcr;			// DTR and RTS as the modem-bit ioctls set them
	// The terminal asked for input to pause; undelivered bytes wait in sc_ibuff_full.
	u_char	sc_rx_stopped;
	// Tells ucom_softintr that input is waiting to be delivered.
	u_char	sc_rx_unblock;
	int	sc_swflags;
	// Held by one opener at a time, others sleep on its address; input that arrives while it is
	// set is thrown away.
	u_char	sc_opening;
	// Calls now inside the driver. Detach takes one more away, so a negative value means that the
	// device is leaving and nobody is inside.
	int	sc_refcnt;
	u_char	sc_dying;
	krndsource_t sc_rndsource;
};

namespace {

// Kept in t_state beside the terminal layer's own flags.
constexpr int UCOM_TTYS_FLUSH = 0x20;	// output flushed while a transfer ran
enum : u_char { UMCR_DTR = 0x01, UMCR_RTS = 0x02 };
enum : int {
	UCOM_SOFTCAR = 0x1, UCOM_CLOCAL = 0x2, UCOM_CRTSCTS = 0x4, UCOM_MDMBUF = 0x8,
};
constexpr int FREAD_Q = 0x1, FWRITE_Q = 0x2;

inline void
ucomq_init(struct ucom_queue *q)
{
	q->first = nullptr;
	q->last = &q->first;
}

inline void
ucomq_append(struct ucom_queue *q, struct ucom_buffer *b)
{
	b->ub_next = nullptr;
	*q->last = b;
	q->last = &b->ub_next;
}

inline struct ucom_buffer *
ucomq_remove_head(struct ucom_queue *q)
{
	struct ucom_buffer *b = q->first;
	if (b == nullptr)
		return nullptr;
	q->first = b->ub_next;
	// Without this, last would still point into the removed buffer and the next append would be
	// lost from the queue.
	if (q->first == nullptr)
		q->last = &q->first;
	return b;
}

struct ucom_softc *
ucom_lookup(dev_t dev)
{
	return (struct ucom_softc *)device_lookup_private(&ucom_cd,
	    (int)(minor(dev) & UCOMUNIT_MASK));
}

// Ends a call counted in sc_refcnt. With one reader inside, the count is 1; detach lowers it to 0
// and waits, and the reader's leave makes it -1 and wakes detach.
void
ucom_leave(struct ucom_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

void
ucom_set(struct ucom_softc *sc, int which, int on)
{
	if (sc->sc_methods->ucm_set != nullptr)
		sc->sc_methods->ucm_set(sc->sc_parent, sc->sc_portno, which, on);
}

void ucomreadcb(struct usb_xfer *, void *, usb_status);
void ucomwritecb(struct usb_xfer *, void *, usb_status);
void ucom_read_complete(struct ucom_softc *);
int ucomparam(struct tty *, struct termios *);

// Hands a buffer to the device. On failure the buffer is on no queue, and the caller decides what
// becomes of it.
usb_status
ucomsubmitread(struct ucom_softc *sc, struct ucom_buffer *ub)
{
	usbd_setup_xfer(ub->ub_xfer, sc->sc_bulkin_pipe, sc, ub->ub_data, sc->sc_ibufsize,
	    XFER_NO_COPY | XFER_SHORT_OK, USBD_NO_TIMEOUT, ucomreadcb);
	const usb_status err = usbd_transfer(ub->ub_xfer);
	if (err != IN_PROGRESS) {
		printf("ucomsubmitread: err=%s\n", usbd_errstr(err));
		return err;
	}
	// Queued only once accepted, because ucomreadcb takes the head of this queue as the buffer
	// that has just completed.
	ucomq_append(&sc->sc_ibuff_empty, ub);
	return NORMAL_COMPLETION;
}

void
ucom_free_xfers(struct ucom_softc *sc)
{
	struct ucom_buffer *bufs[] = {&sc->sc_ibuff[0], &sc->sc_obuff[0]};
	for (struct ucom_buffer *ub : bufs) {
		if (ub->ub_xfer != nullptr)
			usbd_free_xfer(ub->ub_xfer);
		ub->ub_xfer = nullptr;
		ub->ub_data = nullptr;
	}
}

// Nulling the pipes makes a second call harmless and tells the soft interrupt and the read path to
// submit nothing more.
void
ucom_close_pipes(struct ucom_softc *sc)
{
	if (sc->sc_bulkin_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_bulkin_pipe);
		usbd_close_pipe(sc->sc_bulkin_pipe);
		sc->sc_bulkin_pipe = nullptr;
	}
	if (sc->sc_bulkout_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_bulkout_pipe);
		usbd_close_pipe(sc->sc_bulkout_pipe);
		sc->sc_bulkout_pipe = nullptr;
	}
}

// Undoes a first open, at the last close or when an open fails. Parts that were never opened are
// null and are skipped.
void
ucom_cleanup(struct ucom_softc *sc)
{
	if (sc->sc_tty->t_cflag & HUPCL) {
		ucom_set(sc, UCOM_SET_DTR, 0);
		// The far end must see the drop.
		(void)tsleep(sc, 25, "ttycls", hz);
	}
	// The pipes go first: aborting them ends the transfers that are freed next.
	ucom_close_pipes(sc);
	ucom_free_xfers(sc);
}

// The pipes and the two transfers of a first open.
int
ucom_open_pipes(struct ucom_softc *sc)
{
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkin_no, OPEN_EXCLUSIVE,
	    &sc->sc_bulkin_pipe) != NORMAL_COMPLETION) {
		sc->sc_bulkin_pipe = nullptr;
		return EIO;
	}
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkout_no, OPEN_EXCLUSIVE,
	    &sc->sc_bulkout_pipe) != NORMAL_COMPLETION) {
		sc->sc_bulkout_pipe = nullptr;
		usbd_close_pipe(sc->sc_bulkin_pipe);
		sc->sc_bulkin_pipe = nullptr;
		return EIO;
	}
	sc->sc_rx_unblock = 0;
	sc->sc_rx_stopped = 0;
	ucomq_init(&sc->sc_ibuff_empty);
	ucomq_init(&sc->sc_ibuff_full);
	ucomq_init(&sc->sc_obuff_free);
	ucomq_init(&sc->sc_obuff_full);
	struct ucom_buffer *ib = &sc->sc_ibuff[0];
	int error = 0;
	ib->ub_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (ib->ub_xfer == nullptr ||
	    (ib->ub_data = (u_char *)usbd_alloc_buffer(ib->ub_xfer, sc->sc_ibufsizepad)) == nullptr)
		error = ENOMEM;
	struct ucom_buffer *ob = &sc->sc_obuff[0];
	if (error == 0) {
		ob->ub_xfer = usbd_alloc_xfer(sc->sc_udev);
		if (ob->ub_xfer == nullptr || (ob->ub_data = (u_char *)usbd_alloc_buffer(ob->ub_xfer,
		    sc->sc_obufsize + sc->sc_opkthdrlen)) == nullptr)
			error = ENOMEM;
	}
	// Reading starts here; with sc_opening still set, what arrives now is discarded in ucomreadcb.
	if (error == 0 && ucomsubmitread(sc, ib) != NORMAL_COMPLETION)
		error = EIO;
	if (error != 0) {
		ucom_close_pipes(sc);
		ucom_free_xfers(sc);
		return error;
	}
	// Until this buffer is on the free queue, ucomstart finds none and sends nothing.
	ucomq_append(&sc->sc_obuff_free, ob);
	return 0;
}

void
ucom_open_done(struct ucom_softc *sc)
{
	sc->sc_opening = 0;
	wakeup(&sc->sc_opening);
}

// The first open brings up the adapter, the default parameters, the control lines and the pipes,
// in that order. After that each open passes through ttyopen and the line discipline, whether or
// not it was the first.
int
ucomopen(dev_t dev, int flag, int, struct lwp *l)
{
	if ((flag & (FREAD | FWRITE)) != (FREAD | FWRITE))
		return EINVAL;
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	if (!device_is_active(sc->sc_dev))
		return ENXIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;

	int s = splvm();
	// One opener at a time may run the setup below. Detach can begin during the sleep, so sc_dying
	// is tested again afterwards.
	while (sc->sc_opening)
		(void)tsleep(&sc->sc_opening, 16, "ucomop", 0);
	if (sc->sc_dying) {
		splx(s);
		return EIO;
	}
	sc->sc_opening = 1;

	// True only when no one has the terminal open and no one is waiting in ttyopen for it.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		// The adapter comes first because its open may reset the chip, which would undo parameters
		// set earlier.
		if (sc->sc_methods->ucm_open != nullptr) {
			const int error = sc->sc_methods->ucm_open(sc->sc_parent, sc->sc_portno);
			if (error != 0) {
				ucom_cleanup(sc);
				ucom_open_done(sc);
				splx(s);
				return error;
			}
		}
		// Fetches the carrier state now, as ucomparam passes it on to the line discipline.
		ucom_status_change(sc);

		struct termios t = {};
		t.c_ospeed = 9600;
		t.c_cflag = CREAD | CS8 | HUPCL;
		if (sc->sc_swflags & UCOM_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & UCOM_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & UCOM_MDMBUF)
			t.c_cflag |= MDMBUF;
		// So that the parameters always count as a change.
		tp->t_ospeed = 0;
		(void)ucomparam(tp, &t);
		tp->t_iflag = 0x2b02;		// BRKINT ICRNL IXON IXANY IMAXBEL
		tp->t_oflag = 0x7;		// OPOST ONLCR OXTABS
		tp->t_lflag = 0x5cb;		// ECHOKE ECHOE ECHO ECHOCTL ISIG ICANON IEXTEN
		ttychars(tp);
		ttsetwater(tp);

		// Whatever the carrier: the far end may wait for DTR.
		ucom_set(sc, UCOM_SET_DTR, 1);
		ucom_set(sc, UCOM_SET_RTS, 1);

		const int error = ucom_open_pipes(sc);
		if (error != 0) {
			ucom_open_done(sc);
			splx(s);
			return error;
		}
	}
	// Released before ttyopen, which may sleep for carrier; other opens can proceed meanwhile.
	ucom_open_done(sc);
	splx(s);

	int error = ttyopen(tp, (minor(dev) & UCOMDIALOUT_MASK) != 0, (flag & O_NONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	if (error != 0) {
		s = splvm();
		tp->t_state &= ~TTYS_BUSY;
		// Another opener, or one still waiting, keeps the pipes alive; the last to fail takes them
		// down.
		if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
			ucom_cleanup(sc);
		splx(s);
	}
	return error;
}

int
ucomclose(dev_t dev, int flag, int, struct lwp *)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr)
		return 0;
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	int s = splvm();
	// Holds off detach while the discipline's close drains or sleeps.
	sc->sc_refcnt++;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	// Before the adapter's close, since cleanup drops DTR through the adapter's set method.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		ucom_cleanup(sc);
	if (sc->sc_methods->ucm_close != nullptr)
		sc->sc_methods->ucm_close(sc->sc_parent, sc->sc_portno);
	ucom_leave(sc);
	splx(s);
	return 0;
}

int
ucomread(dev_t dev, struct uio *uio, int flag)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	struct tty *tp = sc->sc_tty;
	// The discipline may sleep in its read; the count makes detach wait until this call has left.
	sc->sc_refcnt++;
	const int error = (*tp->t_ldisc->l_read)(tp, uio, flag);
	ucom_leave(sc);
	return error;
}

int
ucomwrite(dev_t dev, struct uio *uio, int flag)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	struct tty *tp = sc->sc_tty;
	sc->sc_refcnt++;
	const int error = (*tp->t_ldisc->l_write)(tp, uio, flag);
	ucom_leave(sc);
	return error;
}

int
ucompoll(dev_t dev, int events, struct lwp *l)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return POLLHUP;
	struct tty *tp = sc->sc_tty;
	sc->sc_refcnt++;
	const int revents = (*tp->t_ldisc->l_poll)(tp, events, l);
	ucom_leave(sc);
	return revents;
}

struct tty *
ucomtty(dev_t dev)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	return sc != nullptr ? sc->sc_tty : nullptr;
}

// The terminal layer flushed the output queue: a transfer still under way
// must not take its bytes from what is queued after the flush.
void
ucomstop(struct tty *tp, int rw)
{
	// Say 256 bytes are in flight when the queue is flushed and 10 new ones are queued. Without
	// the flag, completion would remove those 10 as though they had been sent; ucom_write_status
	// sees it and leaves the queue alone.
	if ((rw & FWRITE_Q) && (tp->t_state & TTYS_BUSY))
		tp->t_state |= UCOM_TTYS_FLUSH;
}

// Modem-bit ioctls: the int uses TIOCM_DTR and TIOCM_RTS.
void
tiocm_to_ucom(struct ucom_softc *sc, u_long how, int bits)
{
	u_char mcr = 0;
	if (bits & TIOCM_DTR)
		mcr |= UMCR_DTR;
	if (bits & TIOCM_RTS)
		mcr |= UMCR_RTS;
	// The wanted state is kept in sc_mcr and only the lines the call names are sent. With both
	// lines on, TIOCMBIC with TIOCM_RTS leaves DTR set in sc_mcr and sends RTS off alone; TIOCMSET
	// sends both.
	switch (how) {
	case TIOCMBIC:
		sc->sc_mcr &= (u_char)~mcr;
		break;
	case TIOCMBIS:
		sc->sc_mcr |= mcr;
		break;
	case TIOCMSET:
		sc->sc_mcr = (u_char)((sc->sc_mcr & ~(UMCR_DTR | UMCR_RTS)) | mcr);
		break;
	}
	if (how == TIOCMSET || (mcr & UMCR_DTR))
		ucom_set(sc, UCOM_SET_DTR, (sc->sc_mcr & UMCR_DTR) != 0);
	if (how == TIOCMSET || (mcr & UMCR_RTS))
		ucom_set(sc, UCOM_SET_RTS, (sc->sc_mcr & UMCR_RTS) != 0);
}

int
ucom_to_tiocm(struct ucom_softc *sc)
{
	// DTR and RTS come from what was last requested, the other bits from the modem status last
	// reported.
	int bits = 0;
	if (sc->sc_mcr & UMCR_DTR)
		bits |= TIOCM_DTR;
	if (sc->sc_mcr & UMCR_RTS)
		bits |= TIOCM_RTS;
	if (sc->sc_msr & UMSR_DCD)
		bits |= TIOCM_CD;
	if (sc->sc_msr & UMSR_CTS)
		bits |= TIOCM_CTS;
	if (sc->sc_msr & UMSR_DSR)
		bits |= TIOCM_DSR;
	if (sc->sc_msr & (UMSR_RI | UMSR_TERI))
		bits |= TIOCM_RI;
	return bits;
}

// Offers the command to the line discipline, the terminal layer and the adapter in turn.
// EPASSTHROUGH from one means "not mine" and moves on to the next; any other result, including 0,
// ends the search.
int
ucom_do_ioctl(struct ucom_softc *sc, u_long cmd, void *data, int flag, struct lwp *l)
{
	if (sc->sc_dying)
		return EIO;
	struct tty *tp = sc->sc_tty;
	int error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	error = ttioctl(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	if (sc->sc_methods->ucm_ioctl != nullptr) {
		error = sc->sc_methods->ucm_ioctl(sc->sc_parent, sc->sc_portno, cmd, data, flag,
		    l->l_proc);
		if (error != EPASSTHROUGH)
			return error;
	}
	error = 0;
	int s = splvm();
	switch (cmd) {
	case TIOCSBRK:
		ucom_set(sc, UCOM_SET_BREAK, 1);
		break;
	case TIOCCBRK:
		ucom_set(sc, UCOM_SET_BREAK, 0);
		break;
	case TIOCSDTR:
		ucom_set(sc, UCOM_SET_DTR, 1);
		break;
	case TIOCCDTR:
		ucom_set(sc, UCOM_SET_DTR, 0);
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		error = kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_PRIVSET, tp);
		if (error == 0)
			sc->sc_swflags = *(int *)data;
		break;
	case TIOCMSET:
	case TIOCMBIS:
	case TIOCMBIC:
		tiocm_to_ucom(sc, cmd, *(int *)data);
		break;
	case TIOCMGET:
		*(int *)data = ucom_to_tiocm(sc);
		break;
	default:
		// Nobody knew the command; the caller learns that from the same code.
		error = EPASSTHROUGH;
		break;
	}
	splx(s);
	return error;
}

int
ucomioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ucom_softc *sc = ucom_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_refcnt++;
	const int error = ucom_do_ioctl(sc, cmd, data, flag, l);
	ucom_leave(sc);
	return error;
}

// The terminal's parameter hook, also called by the first open. Separate input speeds are refused;
// an input speed of 0 means the same as the output.
int
ucomparam(struct tty *tp, struct termios *t)
{
	struct ucom_softc *sc = (struct ucom_softc *)tp->t_softc;
	if (sc->sc_dying)
		return EIO;
	if (t->c_ispeed != 0 && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	// Software carrier: act as a local line and do not hang up on close, whatever the caller asked
	// for.
	if (sc->sc_swflags & UCOM_SOFTCAR) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~(tcflag_t)HUPCL;
	}
	// Nothing changed, so the chip is left alone. The first open sets t_ospeed to 0 beforehand to
	// get past this.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	if (sc->sc_methods->ucm_param != nullptr) {
		const int error = sc->sc_methods->ucm_param(sc->sc_parent, sc->sc_portno, t);
		if (error != 0)
			return error;
	}
	(void)(*tp->t_ldisc->l_modem)(tp, (sc->sc_msr & UMSR_DCD) != 0);
	return 0;
}

// Input flow control. Blocking just sets a flag that ucom_read_complete tests before each byte;
// going from blocked to unblocked schedules the soft interrupt, which delivers what was held.
int
ucomhwiflow(struct tty *tp, int block)
{
	struct ucom_softc *sc = (struct ucom_softc *)tp->t_softc;
	const u_char was = sc->sc_rx_stopped;
	sc->sc_rx_stopped = (u_char)(block != 0);
	if (was && !block) {
		int s = splsoftnet();
		sc->sc_rx_unblock = 1;
		softint_schedule(sc->sc_si);
		splx(s);
	}
	return 1;
}

// The terminal's start hook, under tty_lock.
void
ucomstart(struct tty *tp)
{
	struct ucom_softc *sc = (struct ucom_softc *)tp->t_softc;
	if (sc->sc_dying)
		return;
	int s = splvm();
	// Busy means that the output buffer is already in use; completion calls the start hook again.
	if ((tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED)) || !ttypull(tp)) {
		splx(s);
		return;
	}
	const int n = ndqb(&tp->t_outq, 0);
	struct ucom_buffer *ub = n > 0 ? ucomq_remove_head(&sc->sc_obuff_free) : nullptr;
	if (ub == nullptr) {
		splx(s);
		return;
	}
	// With a single output buffer, taking it empties the free queue, so the terminal turns busy
	// here.
	if (sc->sc_obuff_free.first == nullptr)
		tp->t_state |= TTYS_BUSY;
	// With 300 bytes in one run and a 256-byte buffer, 256 go now and the rest when completion
	// restarts output.
	uint32_t cnt = (uint32_t)n < sc->sc_obufsize ? (uint32_t)n : sc->sc_obufsize;
	// The bytes stay queued until the device has taken them.
	copy_count(COPY_UCOM, cnt);
	// The method may change cnt, for instance to count a header it put in front of the data.
	if (sc->sc_methods->ucm_write != nullptr)
		sc->sc_methods->ucm_write(sc->sc_parent, sc->sc_portno, ub->ub_data,
		    tp->t_outq.cl_first, &cnt);
	else
		memcpy(ub->ub_data, tp->t_outq.cl_first, cnt);
	ub->ub_len = cnt;
	ub->ub_index = 0;
	ucomq_append(&sc->sc_obuff_full, ub);
	// Submission is left to the soft interrupt: this hook runs with tty_lock held, and
	// ucom_write_status takes that lock itself.
	softint_schedule(sc->sc_si);
	splx(s);
}

void ucom_write_status(struct ucom_softc *, struct ucom_buffer *, usb_status);

void
ucom_submit_write(struct ucom_softc *sc, struct ucom_buffer *ub)
{
	usbd_setup_xfer(ub->ub_xfer, sc->sc_bulkout_pipe, sc, ub->ub_data, ub->ub_len,
	    XFER_NO_COPY, USBD_NO_TIMEOUT, ucomwritecb);
	// The immediate result and the later completion go through the same function, so a transfer
	// that fails at once is handled like one that fails later.
	ucom_write_status(sc, ub, usbd_transfer(ub->ub_xfer));
}

void
ucom_write_status(struct ucom_softc *sc, struct ucom_buffer *ub, usb_status err)
{
	struct tty *tp = sc->sc_tty;
	uint32_t cc = ub->ub_len;
	switch (err) {
	case IN_PROGRESS:
		ub->ub_index = ub->ub_len;
		return;
	case STALLED:
		// The buffer stays at the head, marked unsubmitted, and the soft interrupt sends it again.
		ub->ub_index = 0;
		softint_schedule(sc->sc_si);
		return;
	case NORMAL_COMPLETION:
		usbd_get_xfer_status(ub->ub_xfer, nullptr, nullptr, &cc, nullptr);
		rnd_add_uint32(&sc->sc_rndsource, cc);
		break;
	// On other errors cc stays the full length, so the data is dropped from the queue rather than
	// sent again.
	default:
		break;
	}
	(void)ucomq_remove_head(&sc->sc_obuff_full);
	ucomq_append(&sc->sc_obuff_free, ub);
	// The header went with the data but was never in the queue.
	const int sent = cc > sc->sc_opkthdrlen ? (int)(cc - sc->sc_opkthdrlen) : 0;
	mutex_spin_enter(&tty_lock);
	tp->t_state &= ~TTYS_BUSY;
	if (tp->t_state & UCOM_TTYS_FLUSH)
		tp->t_state &= ~UCOM_TTYS_FLUSH;
	else
		ndflush(&tp->t_outq, sent);
	// After a cancel or an I/O error nothing more is started, as the pipe is going away or
	// unusable.
	if (err != CANCELLED && err != IOERROR && !sc->sc_dying) {
		struct ucom_buffer *next = sc->sc_obuff_full.first;
		if (next != nullptr && next->ub_index == 0) {
			// The lock is dropped because submitting can come straight back into this function,
			// which takes it.
			mutex_spin_exit(&tty_lock);
			ucom_submit_write(sc, next);
			mutex_spin_enter(&tty_lock);
		}
		(*tp->t_ldisc->l_start)(tp);
	}
	mutex_spin_exit(&tty_lock);
}

void
ucomwritecb(struct usb_xfer *, void *p, usb_status status)
{
	struct ucom_softc *sc = (struct ucom_softc *)p;
	int s = splvm();
	// Output completes in order, so the head of the full queue is the buffer this completion
	// belongs to.
	if (sc->sc_obuff_full.first != nullptr)
		ucom_write_status(sc, sc->sc_obuff_full.first, status);
	splx(s);
}

// Does the work that ucomstart and ucomhwiflow put off: submits the waiting output buffer and
// resumes input.
void
ucom_softintr(void *arg)
{
	struct ucom_softc *sc = (struct ucom_softc *)arg;
	struct tty *tp = sc->sc_tty;
	mutex_spin_enter(&tty_lock);
	const bool open = (tp->t_state & TTYS_ISOPEN) != 0;
	mutex_spin_exit(&tty_lock);
	if (!open)
		return;
	int s = splvm();
	struct ucom_buffer *ub = sc->sc_obuff_full.first;
	// A nonzero index means that the transfer is already running; a null pipe means the line has
	// been closed.
	if (ub != nullptr && ub->ub_index == 0 && sc->sc_bulkout_pipe != nullptr)
		ucom_submit_write(sc, ub);
	if (sc->sc_rx_unblock)
		ucom_read_complete(sc);
	splx(s);
}

// Delivers full input buffers to the line discipline and returns each to the device once it is
// used up. If delivery is stopped after 10 of 64 bytes, the buffer stays at the head with index 10
// and the next call goes on from there.
void
ucom_read_complete(struct ucom_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	int s = splvm();
	struct ucom_buffer *ub;
	while ((ub = sc->sc_ibuff_full.first) != nullptr) {
		while (ub->ub_index < ub->ub_len && !sc->sc_rx_stopped) {
			if ((*tp->t_ldisc->l_rint)(ub->ub_data[ub->ub_index], tp) == -1) {
				// The discipline took no more: drop the rest.
				ub->ub_index = ub->ub_len;
			} else {
				ub->ub_index++;
			}
		}
		// While input is stopped the buffer is not submitted again, so no further data is
		// requested from the device.
		if (ub->ub_index >= ub->ub_len) {
			(void)ucomq_remove_head(&sc->sc_ibuff_full);
			if (sc->sc_bulkin_pipe != nullptr)
				(void)ucomsubmitread(sc, ub);
		}
		if (sc->sc_rx_stopped)
			break;
	}
	// Set when data was left behind, so the next soft interrupt tries again.
	sc->sc_rx_unblock = sc->sc_ibuff_full.first != nullptr;
	splx(s);
}

// Bulk-in completion. The buffer is off the queues from here until it is submitted again or put on
// the full queue.
void
ucomreadcb(struct usb_xfer *xfer, void *p, usb_status status)
{
	struct ucom_softc *sc = (struct ucom_softc *)p;
	struct tty *tp = sc->sc_tty;
	struct ucom_buffer *ub = ucomq_remove_head(&sc->sc_ibuff_empty);
	if (ub == nullptr)
		return;
	if (status == CANCELLED || status == IOERROR || sc->sc_dying) {
		ub->ub_index = ub->ub_len = 0;
		// A cancel comes from our own abort, where close or detach deals with the sleepers; other
		// endings have to wake readers here.
		if (status != CANCELLED) {
			// Readers learn that the line is gone.
			int s = splvm();
			(void)(*tp->t_ldisc->l_rint)('\n', tp);
			mutex_spin_enter(&tty_lock);
			ttwakeup(tp);
			mutex_spin_exit(&tty_lock);
			splx(s);
		}
		return;
	}
	if (status == STALLED) {
		// The clear is started before the retry, since a stalled endpoint moves no data.
		usbd_clear_endpoint_stall_async(sc->sc_bulkin_pipe);
		(void)ucomsubmitread(sc, ub);
		return;
	}
	if (status != NORMAL_COMPLETION) {
		printf("ucomreadcb: wonky status=%s\n", usbd_errstr(status));
		return;
	}
	uint32_t cc;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &cc, nullptr);
	rnd_add_uint32(&sc->sc_rndsource, cc);
	// Bytes that arrive during setup are dropped and the read is started again.
	if (sc->sc_opening) {
		(void)ucomsubmitread(sc, ub);
		return;
	}
	u_char *cp = ub->ub_data;
	if (sc->sc_methods->ucm_read != nullptr)
		sc->sc_methods->ucm_read(sc->sc_parent, sc->sc_portno, &cp, &cc);
	// The adapter may step cp over leading bytes of its own; delivery starts that far into the
	// buffer.
	ub->ub_index = (uint32_t)(cp - ub->ub_data);
	ub->ub_len = cc;
	ucomq_append(&sc->sc_ibuff_full, ub);
	ucom_read_complete(sc);
}

// Accepts whatever is offered, because ucomsubmatch has already compared the port.
int
ucom_match(device_t, cfdata_t, void *)
{
	return 1;
}

// Copies the fields, since the adapter's argument struct may live on its stack, and keeps the
// methods pointer, so that table must outlive this device. No pipe is opened until the first open.
void
ucom_attach(device_t, device_t self, void *aux)
{
	struct ucom_softc *sc = (struct ucom_softc *)device_private(self);
	struct ucom_attach_args *uca = (struct ucom_attach_args *)aux;
	if (uca->info != nullptr)
		aprint_normal(": %s", uca->info);
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_udev = uca->device;
	sc->sc_iface = uca->iface;
	sc->sc_bulkout_no = uca->bulkout;
	sc->sc_bulkin_no = uca->bulkin;
	sc->sc_ibufsize = uca->ibufsize;
	sc->sc_ibufsizepad = uca->ibufsizepad;
	sc->sc_obufsize = uca->obufsize;
	sc->sc_opkthdrlen = uca->opkthdrlen;
	sc->sc_methods = uca->methods;
	sc->sc_parent = uca->arg;
	sc->sc_portno = uca->port;
	sc->sc_lsr = sc->sc_msr = sc->sc_mcr = 0;
	sc->sc_swflags = 0;
	sc->sc_opening = 0;
	sc->sc_refcnt = 0;
	sc->sc_dying = 0;
	// Set up before the terminal, whose start and flow-control hooks schedule it.
	sc->sc_si = softint_establish(SOFTINT_NET, ucom_softintr, sc);
	struct tty *tp = tty_alloc();
	tp->t_oproc = ucomstart;
	tp->t_param = ucomparam;
	tp->t_hwiflow = ucomhwiflow;
	tp->t_softc = sc;
	sc->sc_tty = tp;
	tty_attach(tp);
	rnd_attach_source(&sc->sc_rndsource, device_xname(self), RND_TYPE_TTY, 0);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Order matters: refuse new work, abort transfers, wait for callers to leave, stop the soft
// interrupt, close the device nodes, and only then free the terminal.
int
ucom_detach(device_t self, int)
{
	struct ucom_softc *sc = (struct ucom_softc *)device_private(self);
	struct tty *tp = sc->sc_tty;
	sc->sc_dying = 1;
	pmf_device_deregister(self);
	if (sc->sc_bulkin_pipe != nullptr)
		usbd_abort_pipe(sc->sc_bulkin_pipe);
	if (sc->sc_bulkout_pipe != nullptr)
		usbd_abort_pipe(sc->sc_bulkout_pipe);
	int s = splsoftnet();
	// Idle, the count goes from 0 to -1 and there is nobody to wait for. With callers inside it
	// stays at 0 or more until the last ucom_leave.
	if (--sc->sc_refcnt >= 0) {
		// Sleepers wake to a line without carrier and empty queues.
		mutex_spin_enter(&tty_lock);
		tp->t_state &= ~TTYS_CARRIER;
		// With CLOCAL left on, the terminal would ignore the loss of carrier and sleepers would
		// stay asleep.
		tp->t_cflag &= ~(tcflag_t)(CLOCAL | MDMBUF);
		ttyflush(tp, FREAD_Q | FWRITE_Q);
		mutex_spin_exit(&tty_lock);
		usb_detach_wait(sc->sc_dev);
	}
	// ucom_softintr uses sc_tty, so it must be gone before the terminal is freed.
	softint_disestablish(sc->sc_si);
	splx(s);
	const int maj = cdevsw_lookup_major(&ucom_cdevsw);
	const int mn = device_unit(self);
	// One unit has three minors: plain, dial-out and call unit. Revoking them can run ucomclose,
	// which still needs sc_tty.
	vdevgone(maj, mn, mn, VCHR);
	vdevgone(maj, mn | (int)UCOMDIALOUT_MASK, mn | (int)UCOMDIALOUT_MASK, VCHR);
	vdevgone(maj, mn | (int)UCOMCALLUNIT_MASK, mn | (int)UCOMCALLUNIT_MASK, VCHR);
	tty_detach(tp);
	tty_free(tp);
	sc->sc_tty = nullptr;
	ucom_close_pipes(sc);
	ucom_free_xfers(sc);
	rnd_detach_source(&sc->sc_rndsource);
	return 0;
}

int
ucom_activate(device_t self, enum devact_t act)
{
	struct ucom_softc *sc = (struct ucom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

} // namespace

// Called at first open and by adapters when their status changes. It fetches the new status
// through the adapter and passes only a change of carrier on to the line discipline.
void
ucom_status_change(struct ucom_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	if (sc->sc_methods->ucm_get_status == nullptr) {
		sc->sc_lsr = 0;
		sc->sc_msr = UMSR_DCD;	// carrier always present
		return;
	}
	const u_char old = sc->sc_msr;
	sc->sc_methods->ucm_get_status(sc->sc_parent, sc->sc_portno, &sc->sc_lsr, &sc->sc_msr);
	if ((old ^ sc->sc_msr) & UMSR_DCD)
		(void)(*tp->t_ldisc->l_modem)(tp, sc->sc_msr & UMSR_DCD);
}

int
ucomprint(void *aux, const char *pnp)
{
	struct ucom_attach_args *uca = (struct ucom_attach_args *)aux;
	if (pnp != nullptr)
		aprint_normal("ucom at %s", pnp);
	if (uca->port != UCOM_UNK_PORTNO)
		aprint_normal(" portno %d", uca->port);
	return 1;	// UNCONF
}

int
ucomsubmatch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct ucom_attach_args *uca = (struct ucom_attach_args *)aux;
	// A locator of -1 takes any port. Otherwise a child configured for port 1 is refused when port
	// 2 is offered.
	if (uca->port != UCOM_UNK_PORTNO && cf->cf_loc[0] != -1 && cf->cf_loc[0] != uca->port)
		return 0;
	return config_match(parent, cf, aux);
}

device_t
ucom_attach_port(device_t parent, struct ucom_attach_args *uca)
{
	return config_found_sm_loc(parent, "ucombus", nullptr, uca, ucomprint, ucomsubmatch);
}

// Detaches the child if there is one and returns its result. The detach event is posted in either
// case.
int
ucom_detach_port(device_t self, struct usb_device *dev, device_t *subdev, int flags)
{
	int rv = 0;
	if (*subdev != nullptr)
		rv = config_detach(*subdev, flags);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, dev, self);
	return rv;
}

// Meant for an adapter's child-detached hook; the comparison leaves the pointer alone when some
// other child went away.
void
ucom_forget_port(device_t *subdev, device_t child)
{
	if (*subdev == child)
		*subdev = nullptr;
}

// Fills in the bulk endpoint addresses, skipping other types. If there are several in one
// direction the last one wins; if either is missing the reason is logged and false returned.
bool
ucom_find_bulk(device_t self, struct usb_interface *iface, struct ucom_attach_args *uca)
{
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(iface);
	uca->bulkin = uca->bulkout = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			return false;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			uca->bulkin = ed->bEndpointAddress;
		else
			uca->bulkout = ed->bEndpointAddress;
	}
	if (uca->bulkin == -1) {
		aprint_error_dev(self, "Could not find data bulk in\n");
		return false;
	}
	if (uca->bulkout == -1) {
		aprint_error_dev(self, "Could not find data bulk out\n");
		return false;
	}
	return true;
}

// Allocates the buffer first, as the pipe writes into it. On failure both results are null, which
// makes a later ucom_intr_close do nothing.
usb_status
ucom_intr_open(struct usb_interface *iface, int addr, int size, int ival, struct usb_pipe **pipe,
    u_char **buf, usbd_callback cb, void *arg)
{
	*buf = (u_char *)kmem_zalloc((size_t)size, KM_SLEEP);
	const usb_status err = usbd_open_pipe_intr(iface, (uint8_t)addr, XFER_SHORT_OK, pipe, arg,
	    *buf, (uint32_t)size, cb, ival);
	if (err != NORMAL_COMPLETION) {
		kmem_free(*buf, (size_t)size);
		*buf = nullptr;
		*pipe = nullptr;
	}
	return err;
}

// size must be the one given to ucom_intr_open, because kmem_free needs the allocated length.
// named chooses whether messages carry the device name.
void
ucom_intr_close(device_t self, bool named, struct usb_pipe **pipe, u_char **buf, int size)
{
	if (*pipe == nullptr)
		return;
	const char *name = named ? device_xname(self) : "";
	const char *sep = named ? ": " : "";
	usb_status err = usbd_abort_pipe(*pipe);
	if (err != NORMAL_COMPLETION)
		printf("%s%sabort interrupt pipe failed: %s\n", name, sep, usbd_errstr(err));
	err = usbd_close_pipe(*pipe);
	if (err != NORMAL_COMPLETION)
		printf("%s%sclose interrupt pipe failed: %s\n", name, sep, usbd_errstr(err));
	kmem_free(*buf, (size_t)size);
	*buf = nullptr;
	*pipe = nullptr;
}

// Builds a UART line-control byte: data bits in the low two bits, then stop bits and parity. Seven
// bits with even parity is 0x02 | 0x18 = 0x1a; eight bits without parity is 0x03.
u_char
ucom_lcr(tcflag_t cflag)
{
	u_char lcr;
	switch (cflag & CSIZE) {
	case CS5: lcr = 0x00; break;
	case CS6: lcr = 0x01; break;
	case CS7: lcr = 0x02; break;
	default: lcr = 0x03; break;
	}
	if (cflag & CSTOPB)
		lcr |= 0x04;
	if (cflag & PARENB)
		lcr |= (cflag & PARODD) ? 0x08 : 0x18;
	return lcr;
}

// The common attach work of single-interface adapters: configure, take interface 0, find the bulk
// pair and set buffer sizes. Port, methods, argument and info string are left for the caller to
// fill in; on false, uca may be partly filled.
bool
ucom_uart_attach(device_t self, struct usb_device *dev, struct usb_interface **iface,
    struct ucom_attach_args *uca)
{
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_index(dev, 0, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		return false;
	}
	if (usbd_device2interface_handle(dev, 0, iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not get interface handle\n");
		return false;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(*iface);
	uca->bulkin = uca->bulkout = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(*iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor found for %d\n", i);
			return false;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			uca->bulkin = ed->bEndpointAddress;
		else
			uca->bulkout = ed->bEndpointAddress;
	}
	if (uca->bulkin == -1 || uca->bulkout == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return false;
	}
	uca->ibufsize = uca->ibufsizepad = 256;
	uca->obufsize = 256;
	uca->opkthdrlen = 0;
	uca->device = dev;
	uca->iface = *iface;
	return true;
}

// The softc size is given here so that autoconf can allocate it; ucom_attach fetches it with
// device_private.
struct cfattach ucom_ca = {
	"ucom", {nullptr, nullptr}, sizeof(struct ucom_softc), DEV_PRIV_SEPARATE,
	ucom_match, ucom_attach, ucom_detach, ucom_activate, nullptr, nullptr,
};

const struct cdevsw ucom_cdevsw = {
	ucomopen, ucomclose, ucomread, ucomwrite, ucomioctl, ucomstop, ucomtty, ucompoll,
	nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(ucom, nullptr, &ucom_cdevsw);
