// The Cypress HID serial adapter: a UART behind a HID interface, its data
// in input and output reports and its line settings in a feature report,
// as a terminal line of its own.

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
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ucycomvar.h"

// Runs a serial line over HID reports: received characters and modem status come in through input
// reports, characters and the DTR and RTS lines go out in output reports, and speed and framing go
// in a feature report. Output goes from the terminal's queue through ucycomstart into one report,
// and ucycomwritecb takes the sent characters off the queue and starts the next. The sizes found
// at attach, 8 or 32 bytes, select the report layout in both directions. The entry points share
// the softc and its terminal. The first open sets the line up, the last close undoes that, and
// sc_dying with sc_refcnt lets detach wait for threads still inside.
extern struct cfdriver ucycom_cd;

namespace {

// Kept in the terminal's t_state: ucycomstop sets it and ucycomwritecb clears it.
constexpr int UCYCOM_TTYS_FLUSH = 0x20;	// output flushed while a report ran
constexpr uint32_t UCYCOM_UNIT_MASK = 0x3ffff, UCYCOM_DIALOUT_MASK = 0x80000,
	UCYCOM_CALLUNIT_MASK = 0x40000;
// Stored in sc_swflags by TIOCSFLAGS. The first open turns the last three into c_cflag bits, so a
// change to them waits for the next first open; ucycomparam tests SOFTCAR on each call.
enum : int { TIOCFLAG_SOFTCAR = 0x1, TIOCFLAG_CLOCAL = 0x2, TIOCFLAG_CRTSCTS = 0x4,
	TIOCFLAG_MDMBUF = 0x8 };

const struct {
	uint16_t vendor, product;
} ucycom_devs[] = {
	{0x04b4, 0x5500},	// Cypress USB-RS232 Interface
	{0x1163, 0x0100},	// DeLorme Earthmate GPS
};

// The mask drops the dial-out and call-unit bits, so a unit's three instances share one softc:
// minor 0x80002 gives unit 2. Callers must handle null for a unit that is not attached.
struct ucycom_softc *
ucycom_lookup(dev_t dev)
{
	return (struct ucycom_softc *)device_lookup_private(&ucycom_cd,
	    (int)(minor(dev) & UCYCOM_UNIT_MASK));
}

// The modem-control byte as the one byte of an otherwise empty report.
void
ucycom_set_status(struct ucycom_softc *sc)
{
	if (sc->sc_olen != 8 && sc->sc_olen != 32)
		return;
	// The zeros matter: the character count is 0 in both layouts, so the device takes the new line
	// state and sends nothing.
	uint8_t report[32] = {};
	report[0] = sc->sc_mcr;
	(void)uhidev_write(sc->sc_hdev.sc_parent, report, sc->sc_olen);
}

void
ucycomwritecb(struct usb_xfer *, void *p, usb_status status)
{
	struct ucycom_softc *sc = (struct ucycom_softc *)p;
	struct tty *tp = sc->sc_tty;
	if (status == CANCELLED || sc->sc_dying) {
		tp->t_state &= ~(TTYS_BUSY | UCYCOM_TTYS_FLUSH);
		return;
	}
	if (status != NORMAL_COMPLETION) {
		(void)usbd_clear_endpoint_stall(sc->sc_hdev.sc_parent->sc_opipe);
		tp->t_state &= ~(TTYS_BUSY | UCYCOM_TTYS_FLUSH);
		return;
	}
	const int s = spltty();
	// The queue and the start routine are the terminal layer's, under its lock.
	mutex_spin_enter(&tty_lock);
	// BUSY has to go before the start routine is called below, because ucycomstart returns at once
	// while it is set.
	tp->t_state &= ~TTYS_BUSY;
	// After a flush the queue holds only what was written since.
	if (tp->t_state & UCYCOM_TTYS_FLUSH)
		tp->t_state &= ~UCYCOM_TTYS_FLUSH;
	else
		ndflush(&tp->t_outq, sc->sc_wlen);
	(*tp->t_ldisc->l_start)(tp);
	mutex_spin_exit(&tty_lock);
	splx(s);
}

void
ucycomstart(struct tty *tp)
{
	struct ucycom_softc *sc = ucycom_lookup(tp->t_dev);
	if (sc == nullptr || sc->sc_dying)
		return;
	const int s = spltty();
	if ((tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED)) || !ttypull(tp)) {
		splx(s);
		return;
	}
	// Counts only the characters that lie in one piece from cl_first, since they are copied with
	// memcpy. A queue that wraps round its buffer's end takes at least two reports.
	int cnt = ndqb(&tp->t_outq, 0);
	if (cnt == 0) {
		splx(s);
		return;
	}
	const u_char *data = tp->t_outq.cl_first;
	uint8_t *to = sc->sc_obuf;
	memset(to, 0, (size_t)sc->sc_olen);
	switch (sc->sc_olen) {
	case 8:
		cnt = MIN(cnt, 7);
		// Count and modem-control bits share this byte. The cap of 7 keeps the count in the low
		// three bits, and sc_mcr must leave those clear.
		to[0] = (uint8_t)(sc->sc_mcr | cnt);
		memcpy(to + 1, data, (size_t)cnt);
		break;
	case 32:
		cnt = MIN(cnt, 30);
		to[0] = sc->sc_mcr;
		to[1] = (uint8_t)cnt;
		memcpy(to + 2, data, (size_t)cnt);
		break;
	default:
		splx(s);
		return;
	}
	tp->t_state |= TTYS_BUSY;
	// The characters stay queued until the report completes; ucycomwritecb then removes exactly
	// this many.
	sc->sc_wlen = cnt;
	struct uhidev_softc *p = sc->sc_hdev.sc_parent;
	usbd_setup_xfer(p->sc_oxfer, p->sc_opipe, sc, sc->sc_obuf, (uint32_t)sc->sc_olen, 0,
	    USBD_NO_TIMEOUT, ucycomwritecb);
	const usb_status err = usbd_transfer(p->sc_oxfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION)
		tp->t_state &= ~TTYS_BUSY;
	splx(s);
}

int
ucycomparam(struct tty *tp, struct termios *t)
{
	struct ucycom_softc *sc = (struct ucycom_softc *)tp->t_softc;
	if (sc->sc_dying)
		return EIO;
	// An input speed of 0 means the same as the output speed; split speeds are refused.
	if (t->c_ospeed < 0 || (t->c_ispeed != 0 && t->c_ispeed != t->c_ospeed))
		return EINVAL;
	if (sc->sc_swflags & TIOCFLAG_SOFTCAR) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~HUPCL;
	}
	// Unchanged settings send no report. The first open zeroes t_ospeed beforehand so that its
	// 9600 always gets past this test.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;
	// With CIGNORE the framing last accepted by the device is sent again with the new speed.
	// Otherwise each size case assigns cfg afresh, which also drops the old stop and parity bits.
	uint8_t cfg = sc->sc_cfg;
	if (!(t->c_cflag & CIGNORE)) {
		switch (t->c_cflag & CSIZE) {
		case CS5: cfg = 0; break;
		case CS6: cfg = 1; break;
		case CS7: cfg = 2; break;
		default: cfg = 3; break;
		}
		if (t->c_cflag & CSTOPB)
			cfg |= UCYCOM_STOPB;
		if (t->c_cflag & PARENB) {
			cfg |= UCYCOM_PAREN;
			if (t->c_cflag & PARODD)
				cfg |= UCYCOM_PARODD;
		}
	}
	// Only these rates are known to work; nothing reaches the device otherwise.
	switch (t->c_ospeed) {
	case 600: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
	case 57600:
		break;
	default:
		return EINVAL;
	}
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	(void)(*tp->t_ldisc->l_modem)(tp, 1);
	uint8_t report[UCYCOM_MAX_FEATURE] = {};
	// The speed goes low byte first: 9600 is 0x2580, so the report starts 0x80, 0x25, 0, 0.
	const uint32_t baud = (uint32_t)t->c_ospeed;
	report[0] = (uint8_t)baud;
	report[1] = (uint8_t)(baud >> 8);
	report[2] = (uint8_t)(baud >> 16);
	report[3] = (uint8_t)(baud >> 24);
	report[4] = cfg;
	if (uhidev_set_report(&sc->sc_hdev, UHID_FEATURE_REPORT, report,
	    MIN(sc->sc_flen, UCYCOM_MAX_FEATURE)) != NORMAL_COMPLETION)
		return EIO;
	// Recorded only once the device has taken the report, so sc_cfg stays a sound base for a later
	// CIGNORE call.
	sc->sc_baud = baud;
	sc->sc_cfg = cfg;
	return 0;
}

void
ucycom_intr(struct uhidev_child *addr, void *ibuf, u_int len)
{
	// The cast holds only while sc_hdev is the first member of the softc.
	struct ucycom_softc *sc = (struct ucycom_softc *)addr;
	struct tty *tp = sc->sc_tty;
	const uint8_t *cp = (const uint8_t *)ibuf;
	uint8_t st;
	int n;
	switch (sc->sc_ilen) {
	case 8:
		// Status sits in the high five bits and the count in the low three: 0x83 means status 0x80
		// and three characters.
		st = cp[0] & ~0x07;
		n = cp[0] & 0x07;
		cp++;
		break;
	case 32:
		if (len < 2)
			return;
		st = cp[0];
		n = MIN(cp[1], 30);
		cp += 2;
		break;
	default:
		return;
	}
	// Never more characters than arrived.
	const int avail = (int)len - (int)(cp - (const uint8_t *)ibuf);
	n = MIN(n, MAX(avail, 0));
	const int s = spltty();
	if (tp != nullptr && (tp->t_state & TTYS_ISOPEN)) {
		// When the line discipline refuses a character, the rest of this report is dropped too.
		for (int i = 0; i < n; i++)
			if ((*tp->t_ldisc->l_rint)(cp[i], tp) == -1) {
				aprint_error_dev(sc->sc_hdev.sc_dev, "lost a character\n");
				break;
			}
	}
	// Status is kept even while the line is closed, and the terminal layer hears of carrier only
	// when that bit changes.
	const uint8_t old = sc->sc_msr;
	sc->sc_msr = st;
	if (tp != nullptr && ((old ^ st) & UCYCOM_DCD))
		(void)(*tp->t_ldisc->l_modem)(tp, (st & UCYCOM_DCD) != 0);
	splx(s);
}

int
ucycom_match(device_t, cfdata_t, void *aux)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	if (uha->uiaa == nullptr)
		return UMATCH_NONE;
	for (const auto &d : ucycom_devs)
		if (uha->uiaa->vendor == d.vendor && uha->uiaa->product == d.product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
ucycom_attach(device_t, device_t self, void *aux)
{
	struct ucycom_softc *sc = (struct ucycom_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = ucycom_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const uint8_t id = (uint8_t)uha->reportid;
	// These sizes choose the layout everywhere else. With an output size other than 8 or 32
	// nothing is sent, and with such an input size reports are ignored.
	sc->sc_ilen = hid_report_size(desc, size, HID_KIND_INPUT, id);
	sc->sc_olen = hid_report_size(desc, size, HID_KIND_OUTPUT, id);
	sc->sc_flen = hid_report_size(desc, size, HID_KIND_FEATURE, id);
	sc->sc_msr = sc->sc_mcr = 0;
	aprint_naive("\n");
	aprint_normal("\n");
	struct tty *tp = tty_alloc();
	// ucycomparam finds the softc through this pointer, while ucycomstart goes through t_dev,
	// which is not set until the first open.
	tp->t_softc = sc;
	tp->t_oproc = ucycomstart;
	tp->t_param = ucycomparam;
	sc->sc_tty = tp;
	tty_attach(tp);
}

int
ucycom_activate(device_t self, enum devact_t act)
{
	struct ucycom_softc *sc = (struct ucycom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// Only marks the device as going, so new reads, writes and ioctls get EIO; ucycom_detach does
	// the releasing.
	sc->sc_dying = 1;
	return 0;
}

int
ucycom_detach(device_t self, int)
{
	struct ucycom_softc *sc = (struct ucycom_softc *)device_private(self);
	struct tty *tp = sc->sc_tty;
	sc->sc_dying = 1;
	int s = splsoftnet();
	if (tp != nullptr) {
		mutex_spin_enter(&tty_lock);
		// With carrier and CLOCAL both off the terminal layer treats the line as hung up, so
		// sleepers woken by the flush do not wait again.
		tp->t_state &= ~TTYS_CARRIER;
		tp->t_cflag &= ~(CLOCAL | MDMBUF);
		ttyflush(tp, TTY_FREAD | TTY_FWRITE);
		mutex_spin_exit(&tty_lock);
	}
	// Threads inside the entry points leave once they see the flag.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	// Each of the unit's three minors must be revoked: for unit 1 these are 1, 0x80001 and
	// 0x40001. This comes before the terminal is freed, because the closes it causes still use
	// sc_tty.
	const int maj = cdevsw_lookup_major(&ucycom_cdevsw);
	const int mn = device_unit(self);
	vdevgone(maj, mn, mn, VCHR);
	vdevgone(maj, mn | (int)UCYCOM_DIALOUT_MASK, mn | (int)UCYCOM_DIALOUT_MASK, VCHR);
	vdevgone(maj, mn | (int)UCYCOM_CALLUNIT_MASK, mn | (int)UCYCOM_CALLUNIT_MASK, VCHR);
	if (tp != nullptr) {
		tty_detach(tp);
		tty_free(tp);
		sc->sc_tty = nullptr;
	}
	return 0;
}

void
ucycom_free_obuf(struct ucycom_softc *sc)
{
	// kmem_free needs the size given at allocation, so sc_olen must not change while the buffer
	// exists. The null test covers an open that never allocated one.
	if (sc->sc_obuf != nullptr)
		kmem_free(sc->sc_obuf, (size_t)sc->sc_olen);
	sc->sc_obuf = nullptr;
}

void
ucycom_leave(struct ucycom_softc *sc)
{
	// Detach takes one count of its own, so the last thread out reaches -1 and wakes it. With two
	// threads inside, detach lowers 2 to 1 and sleeps, and the two leaves give 0 and then -1.
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_hdev.sc_dev);
}

int
ucycomopen(dev_t dev, int flag, int, struct lwp *l)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr || !device_is_active(sc->sc_hdev.sc_dev))
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;
	const int s = spltty();
	// Only the first opener sets the line up. A nonzero t_waitopen means another open has done so
	// already and is waiting for carrier.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		const int error = uhidev_open(&sc->sc_hdev);
		if (error != 0) {
			splx(s);
			return error;
		}
		struct termios t = {};
		t.c_ospeed = 9600;
		t.c_ispeed = 0;
		t.c_cflag = CREAD | CS8 | HUPCL;
		if (sc->sc_swflags & TIOCFLAG_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & TIOCFLAG_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & TIOCFLAG_MDMBUF)
			t.c_cflag |= MDMBUF;
		// Force the settings to the device.
		tp->t_ospeed = 0;
		(void)ucycomparam(tp, &t);
		tp->t_iflag = 0x2B02;	// BRKINT | ICRNL | IXON | IXANY | IMAXBEL
		tp->t_oflag = 0x7;	// OPOST | ONLCR | OXTABS
		tp->t_lflag = 0x5CB;	// ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN
		ttychars(tp);
		// Comes after ucycomparam because the water marks depend on the output speed.
		ttsetwater(tp);
		if (sc->sc_olen > 0 && sc->sc_obuf == nullptr)
			sc->sc_obuf = (uint8_t *)kmem_alloc((size_t)sc->sc_olen, KM_SLEEP);
	}
	splx(s);
	int error = ttyopen(tp, (minor(dev) & UCYCOM_DIALOUT_MASK) != 0,
	    (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	// A failed open undoes the set-up only if nobody else has the line open or is waiting for it.
	if (error != 0 && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		ucycom_free_obuf(sc);
		uhidev_close(&sc->sc_hdev);
	}
	return error;
}

int
ucycomclose(dev_t dev, int flag, int, struct lwp *)
{
	// Does not test sc_dying, so a close during detach still frees the buffer and closes the HID
	// side.
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr || sc->sc_tty == nullptr)
		return 0;
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		ucycom_free_obuf(sc);
		uhidev_close(&sc->sc_hdev);
	}
	return 0;
}

int
ucycomread(dev_t dev, struct uio *uio, int flag)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	// Held across the line discipline's read, which may sleep, so that detach cannot free the
	// terminal under it.
	sc->sc_refcnt++;
	const int error = (*sc->sc_tty->t_ldisc->l_read)(sc->sc_tty, uio, flag);
	ucycom_leave(sc);
	return error;
}

int
ucycomwrite(dev_t dev, struct uio *uio, int flag)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	const int error = (*sc->sc_tty->t_ldisc->l_write)(sc->sc_tty, uio, flag);
	ucycom_leave(sc);
	return error;
}

int
ucycompoll(dev_t dev, int events, struct lwp *l)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_poll)(sc->sc_tty, events, l);
}

struct tty *
ucycomtty(dev_t dev)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	return sc != nullptr ? sc->sc_tty : nullptr;
}

// The terminal layer flushed the output queue: a report still under way
// must not take its characters from what is queued after the flush.
void
ucycomstop(struct tty *tp, int rw)
{
	// With 7 characters in flight, a flush and then 3 new ones, the completion would otherwise
	// remove the new 3. The BUSY test matters as well: set with no report running, the flag would
	// make the next completion leave its characters queued, and they would go out twice.
	if ((rw & TTY_FWRITE) && (tp->t_state & TTYS_BUSY))
		tp->t_state |= UCYCOM_TTYS_FLUSH;
}

// DTR and RTS are what the driver last set; the other four come from the latest input report.
int
ucycom_to_tiocm(const struct ucycom_softc *sc)
{
	int bits = 0;
	if (sc->sc_mcr & UCYCOM_DTR)
		bits |= TIOCM_DTR;
	if (sc->sc_mcr & UCYCOM_RTS)
		bits |= TIOCM_RTS;
	if (sc->sc_msr & UCYCOM_CTS)
		bits |= TIOCM_CTS;
	if (sc->sc_msr & UCYCOM_DCD)
		bits |= TIOCM_CD;
	if (sc->sc_msr & UCYCOM_RI)
		bits |= TIOCM_RI;
	if (sc->sc_msr & UCYCOM_DSR)
		bits |= TIOCM_DSR;
	return bits;
}

int
ucycomioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ucycom_softc *sc = ucycom_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	struct tty *tp = sc->sc_tty;
	sc->sc_refcnt++;
	// The line discipline gets the command first, then the terminal layer; EPASSTHROUGH from both
	// means it is left for the switch below.
	int error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error == EPASSTHROUGH)
		error = ttioctl(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH) {
		ucycom_leave(sc);
		return error;
	}
	error = 0;
	const int s = spltty();
	const uint8_t old = sc->sc_mcr;
	switch (cmd) {
	case TIOCSDTR:
		sc->sc_mcr |= UCYCOM_DTR;
		break;
	case TIOCCDTR:
		sc->sc_mcr &= (uint8_t)~UCYCOM_DTR;
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		error = kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_PRIVSET, tp);
		if (error == 0)
			sc->sc_swflags = *(int *)data;
		break;
	case TIOCMGET:
		*(int *)data = ucycom_to_tiocm(sc);
		break;
	case TIOCMBIS:
	case TIOCMBIC:
	case TIOCMSET: {
		// Only DTR and RTS can be changed; other bits in the request are ignored, and TIOCMSET
		// keeps the rest of sc_mcr.
		const int bits = *(int *)data;
		uint8_t m = 0;
		if (bits & TIOCM_DTR)
			m |= UCYCOM_DTR;
		if (bits & TIOCM_RTS)
			m |= UCYCOM_RTS;
		if (cmd == TIOCMBIS)
			sc->sc_mcr |= m;
		else if (cmd == TIOCMBIC)
			sc->sc_mcr &= (uint8_t)~m;
		else
			sc->sc_mcr = (uint8_t)((sc->sc_mcr & ~(UCYCOM_DTR | UCYCOM_RTS)) | m);
		break;
	}
	default:
		error = EPASSTHROUGH;
		break;
	}
	// A report goes out only if the byte really changed, so setting DTR when it is already on
	// costs no transfer.
	if (sc->sc_mcr != old)
		ucycom_set_status(sc);
	splx(s);
	ucycom_leave(sc);
	return error;
}

} // namespace

struct cfattach ucycom_ca = {
	"ucycom", {nullptr, nullptr}, sizeof(struct ucycom_softc), DEV_PRIV_SEPARATE,
	ucycom_match, ucycom_attach, ucycom_detach, ucycom_activate, nullptr, nullptr,
};

// ucycom_detach looks up its major number through this table, so the nodes it revokes are the ones
// served here.
const struct cdevsw ucycom_cdevsw = {ucycomopen, ucycomclose, ucycomread, ucycomwrite,
	ucycomioctl, ucycomstop, ucycomtty, ucycompoll, nullptr, ttykqfilter, D_TTY};
DEVSW_RECORD(ucycom, nullptr, &ucycom_cdevsw);
