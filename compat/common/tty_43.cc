// The terminal ioctls of release 4.3: the settings record, the special and
// local special characters and the local mode word, converted to and from
// the terminal's termios.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/termios.h"
#include "sys/tty.h"
#include "sys/ttycom.h"
#include "compat/common/tty_43.h"

namespace {

// The old flags word.
enum : uint32_t {
	// The word has two halves. The low 16 bits travel in sg_flags, the high 16 bits in the local
	// mode word, shifted down by 16; O_PASS8, for example, is 0x0800 there.
	O_TANDEM = 0x00000001, O_CBREAK = 0x00000002, O_ECHO = 0x00000008,
	O_CRMOD = 0x00000010, O_RAW = 0x00000020, O_ODDP = 0x00000040, O_EVENP = 0x00000080,
	O_ANYP = 0x000000c0, O_XTABS = 0x00000c00, O_CRTBS = 0x00010000, O_PRTERA = 0x00020000,
	O_CRTERA = 0x00040000, O_MDMBUF = 0x00100000, O_LITOUT = 0x00200000,
	O_TOSTOP = 0x00400000, O_FLUSHO = 0x00800000, O_NOHANG = 0x01000000,
	O_CRTKIL = 0x04000000, O_PASS8 = 0x08000000, O_CTLECH = 0x10000000,
	O_PENDIN = 0x20000000, O_DECCTQ = 0x40000000, O_NOFLSH = 0x80000000,
};

// The old commands.
constexpr u_long O_TIOCGETP = 0x40067408, O_TIOCSETP = 0x80067409, O_TIOCSETN = 0x8006740a,
	O_TIOCGETC = 0x40067412, O_TIOCSETC = 0x80067411, O_TIOCGLTC = 0x40067474,
	O_TIOCSLTC = 0x80067475, O_TIOCLGET = 0x4004747c, O_TIOCLBIS = 0x8004747f,
	O_TIOCLBIC = 0x8004747e, O_TIOCLSET = 0x8004747d, O_TIOCGETD = 0x40047400,
	O_TIOCSETD = 0x80047401, O_TIOCHPCL = 0x20007402, O_TIOCCONS = 0x20007462,
	O_TIOCGSID = 0x40047463;

// The local bits kept at the same place in both words.
constexpr uint32_t LFLAGS_KEPT = ECHO | TOSTOP | FLUSHO | PENDIN | NOFLSH;
// These bits are copied by mask with no translation, which is right only while both words give
// them the same values.
static_assert((uint32_t)ECHO == O_ECHO && (uint32_t)TOSTOP == O_TOSTOP &&
    (uint32_t)FLUSHO == O_FLUSHO && (uint32_t)PENDIN == O_PENDIN && (uint32_t)NOFLSH == O_NOFLSH);

// The index is the old speed code: 13 stands for 9600.
const int32_t speeds[18] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800,
	9600, 19200, 38400, 57600, 115200};

// A speed outside the table reads as the table's last code.
int
speed_code(int32_t speed)
{
	for (int i = 0; i < 18; i++)
		if (speeds[i] == speed)
			return i;
	return 17;
}

// Codes 0 to 17 go through the table; a larger one is taken as the speed itself, so 13 gives 9600
// and 50 gives 50.
int32_t
code_speed(uint8_t code)
{
	return code >= 18 ? code : speeds[code];
}

// Character size and processing from the old word.
void
set_size(struct termios *t, uint32_t flags)
{
	t->c_cflag &= ~CSIZE;
	// Any of the three flags asks for 8 bits, but they differ in the rest. O_LITOUT alone still
	// strips input and turns output processing off; O_PASS8 alone keeps the eighth input bit and
	// leaves output processing on; O_RAW does neither stripping nor processing.
	if (flags & (O_RAW | O_LITOUT | O_PASS8)) {
		t->c_cflag |= CS8;
		if (flags & (O_RAW | O_PASS8))
			t->c_iflag &= ~ISTRIP;
		else
			t->c_iflag |= ISTRIP;
		if (flags & (O_RAW | O_LITOUT))
			t->c_oflag &= ~OPOST;
		else
			t->c_oflag |= OPOST;
	} else {
		t->c_cflag |= CS7;
		t->c_iflag |= ISTRIP;
		t->c_oflag |= OPOST;
	}
}

void
setflag(tcflag_t *f, tcflag_t bit, bool on)
{
	// Callers pass a masked word as the condition, so for the two-bit O_XTABS either bit is
	// enough.
	if (on)
		*f |= bit;
	else
		*f &= ~bit;
}

// The native set-attributes command, the terminal lock not held.
int
set_termios(struct tty *tp, u_long cmd, struct termios *t, int flag, struct lwp *l)
{
	return ttioctl(tp, cmd, t, flag, l);
}

} // namespace

// Rebuilds the old word from the live termios bits, so changes made through the native commands
// show up too. The setters in ttcompat start from this result and replace only the half they were
// given.
int
ttcompatgetflags(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	const tcflag_t iflag = tp->t_iflag, lflag = tp->t_lflag, oflag = tp->t_oflag,
		cflag = tp->t_cflag;
	uint32_t flags = 0;
	if (iflag & IXOFF)
		flags |= O_TANDEM;
	if ((iflag & ICRNL) || (oflag & ONLCR))
		flags |= O_CRMOD;
	// With parity on but input checking off, either parity is accepted, which the old word
	// expresses as both bits together.
	if (cflag & PARENB) {
		if (iflag & INPCK)
			flags |= (cflag & PARODD) ? O_ODDP : O_EVENP;
		else
			flags |= O_ANYP;
	}
	// Without line editing the mode is raw only if flow control, signals, extended processing and
	// parity are all off; one of them left on makes it cbreak.
	if ((lflag & ICANON) == 0) {
		if ((iflag & IXON) || (lflag & (ISIG | IEXTEN)) || (cflag & PARENB))
			flags |= O_CBREAK;
		else
			flags |= O_RAW;
	}
	// Raw mode is 8-bit whatever these two flags say, so termios cannot tell them apart. They come
	// from t_flags, where ttcompat stored the last word set.
	if (flags & O_RAW)
		flags |= (uint32_t)tp->t_flags & (O_LITOUT | O_PASS8);
	else if ((cflag & CSIZE) == CS8) {
		if ((oflag & OPOST) == 0)
			flags |= O_LITOUT;
		if ((iflag & ISTRIP) == 0)
			flags |= O_PASS8;
	}
	if (cflag & MDMBUF)
		flags |= O_MDMBUF;
	if ((cflag & HUPCL) == 0)
		flags |= O_NOHANG;
	if (oflag & OXTABS)
		flags |= O_XTABS;
	if (lflag & ECHOE)
		flags |= O_CRTERA | O_CRTBS;
	if (lflag & ECHOKE)
		flags |= O_CRTKIL | O_CRTBS;
	if (lflag & ECHOPRT)
		flags |= O_PRTERA;
	if (lflag & ECHOCTL)
		flags |= O_CTLECH;
	// The sense is reversed: the old flag is set when IXANY is clear. O_NOHANG and HUPCL are
	// related in the same way.
	if ((iflag & IXANY) == 0)
		flags |= O_DECCTQ;
	flags |= lflag & LFLAGS_KEPT;
	return (int)flags;
}

// Applies the low half of the word to a termios copy. The full word is still needed, because
// set_size looks at O_LITOUT and O_PASS8 in the high half.
void
ttcompatsetflags(struct tty *, struct termios *t, int f)
{
	const uint32_t flags = (uint32_t)f;
	setflag(&t->c_iflag, IXOFF, flags & O_TANDEM);
	setflag(&t->c_lflag, ECHO, flags & O_ECHO);
	setflag(&t->c_iflag, ICRNL, flags & O_CRMOD);
	setflag(&t->c_oflag, ONLCR, flags & O_CRMOD);
	setflag(&t->c_oflag, OXTABS, flags & O_XTABS);
	if (flags & O_RAW) {
		// Keeps IXOFF and clears all other input flags, including the ICRNL set just above, so
		// this has to come after it.
		t->c_iflag &= IXOFF;
		t->c_lflag &= ~(ISIG | ICANON | IEXTEN);
		t->c_cflag &= ~PARENB;
	} else {
		t->c_iflag |= BRKINT | IXON | IMAXBEL;
		t->c_lflag |= ISIG | IEXTEN;
		setflag(&t->c_lflag, ICANON, (flags & O_CBREAK) == 0);
		// The inverse of the parity decoding in ttcompatgetflags: both bits mean parity on with
		// input checking off.
		switch (flags & O_ANYP) {
		case 0:
			t->c_cflag &= ~PARENB;
			break;
		case O_ANYP:
			t->c_cflag |= PARENB;
			t->c_iflag &= ~INPCK;
			break;
		case O_EVENP:
			t->c_cflag |= PARENB;
			t->c_iflag |= INPCK;
			t->c_cflag &= ~PARODD;
			break;
		case O_ODDP:
			t->c_cflag |= PARENB;
			t->c_iflag |= INPCK;
			t->c_cflag |= PARODD;
			break;
		}
	}
	set_size(t, flags);
}

// Applies the high half of the word. O_CRTBS has no termios bit of its own; it is read back from
// ECHOE or ECHOKE.
void
ttcompatsetlflags(struct tty *, struct termios *t, int f)
{
	const uint32_t flags = (uint32_t)f;
	setflag(&t->c_lflag, ECHOPRT, flags & O_PRTERA);
	setflag(&t->c_lflag, ECHOE, flags & O_CRTERA);
	setflag(&t->c_cflag, MDMBUF, flags & O_MDMBUF);
	setflag(&t->c_cflag, HUPCL, (flags & O_NOHANG) == 0);
	setflag(&t->c_lflag, ECHOKE, flags & O_CRTKIL);
	setflag(&t->c_lflag, ECHOCTL, flags & O_CTLECH);
	setflag(&t->c_iflag, IXANY, (flags & O_DECCTQ) == 0);
	// Clearing first lets a bit absent from the new word go off. ECHO is left out because it
	// belongs to the low half.
	t->c_lflag &= ~(TOSTOP | FLUSHO | PENDIN | NOFLSH);
	t->c_lflag |= flags & (TOSTOP | FLUSHO | PENDIN | NOFLSH);
	set_size(t, flags);
}

// Works on data already in kernel memory. Mode changes are prepared in a termios copy under
// tty_lock and applied by ttioctl after the lock is dropped; special characters are written
// straight into the terminal.
int
ttcompat(struct tty *tp, u_long com, void *data, int flag, struct lwp *l)
{
	switch (com) {
	case O_TIOCGETP: {
		struct sgttyb *sg = (struct sgttyb *)data;
		mutex_spin_enter(&tty_lock);
		sg->sg_ospeed = (int8_t)speed_code(tp->t_ospeed);
		// An input speed of 0 means the same as the output speed, so that code is reported.
		sg->sg_ispeed = tp->t_ispeed == 0 ? sg->sg_ospeed : (int8_t)speed_code(tp->t_ispeed);
		sg->sg_erase = (int8_t)tp->t_cc[VERASE];
		sg->sg_kill = (int8_t)tp->t_cc[VKILL];
		sg->sg_flags = (int16_t)ttcompatgetflags(tp);
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case O_TIOCSETP:
	case O_TIOCSETN: {
		const struct sgttyb *sg = (const struct sgttyb *)data;
		struct termios term;
		mutex_spin_enter(&tty_lock);
		term = tp->t_termios;
		term.c_ispeed = code_speed((uint8_t)sg->sg_ispeed);
		term.c_ospeed = code_speed((uint8_t)sg->sg_ospeed);
		term.c_cc[VERASE] = (cc_t)sg->sg_erase;
		term.c_cc[VKILL] = (cc_t)sg->sg_kill;
		// The cast to uint16_t stops a negative sg_flags from spreading into the high half. A
		// current word of 0x08000008 with sg_flags 0x0028 gives 0x08000028.
		const int flags = (int)(((uint32_t)ttcompatgetflags(tp) & 0xffff0000u) |
		    (uint16_t)sg->sg_flags);
		// Kept for ttcompatgetflags, which needs the stored word in raw mode.
		tp->t_flags = flags;
		ttcompatsetflags(tp, &term, flags);
		mutex_spin_exit(&tty_lock);
		// O_TIOCSETP waits for output to drain and discards pending input; O_TIOCSETN takes effect
		// at once.
		return set_termios(tp, com == O_TIOCSETP ? TIOCSETAF : TIOCSETA, &term, flag, l);
	}
	case O_TIOCGETC: {
		struct tchars *tc = (struct tchars *)data;
		mutex_spin_enter(&tty_lock);
		const cc_t *cc = tp->t_cc;
		*tc = {(int8_t)cc[VINTR], (int8_t)cc[VQUIT], (int8_t)cc[VSTART], (int8_t)cc[VSTOP],
			(int8_t)cc[VEOF], (int8_t)cc[VEOL]};
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case O_TIOCSETC: {
		const struct tchars *tc = (const struct tchars *)data;
		mutex_spin_enter(&tty_lock);
		cc_t *cc = tp->t_cc;
		cc[VINTR] = (cc_t)tc->t_intrc;
		cc[VQUIT] = (cc_t)tc->t_quitc;
		cc[VSTART] = (cc_t)tc->t_startc;
		cc[VSTOP] = (cc_t)tc->t_stopc;
		cc[VEOF] = (cc_t)tc->t_eofc;
		cc[VEOL] = (cc_t)tc->t_brkc;
		// 0xff marks a character as disabled. Disabling the old break character disables the
		// second end-of-line character as well; any other value leaves that one alone.
		if ((cc_t)tc->t_brkc == (cc_t)0xff)
			cc[VEOL2] = (cc_t)0xff;
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case O_TIOCGLTC: {
		struct ltchars *lt = (struct ltchars *)data;
		mutex_spin_enter(&tty_lock);
		const cc_t *cc = tp->t_cc;
		*lt = {(int8_t)cc[VSUSP], (int8_t)cc[VDSUSP], (int8_t)cc[VREPRINT],
			(int8_t)cc[VDISCARD], (int8_t)cc[VWERASE], (int8_t)cc[VLNEXT]};
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case O_TIOCSLTC: {
		const struct ltchars *lt = (const struct ltchars *)data;
		mutex_spin_enter(&tty_lock);
		cc_t *cc = tp->t_cc;
		cc[VSUSP] = (cc_t)lt->t_suspc;
		cc[VDSUSP] = (cc_t)lt->t_dsuspc;
		cc[VREPRINT] = (cc_t)lt->t_rprntc;
		cc[VDISCARD] = (cc_t)lt->t_flushc;
		cc[VWERASE] = (cc_t)lt->t_werasc;
		cc[VLNEXT] = (cc_t)lt->t_lnextc;
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case O_TIOCLGET:
		mutex_spin_enter(&tty_lock);
		*(int *)data = (int)((uint32_t)ttcompatgetflags(tp) >> 16);
		mutex_spin_exit(&tty_lock);
		return 0;
	case O_TIOCLBIS:
	case O_TIOCLBIC:
	case O_TIOCLSET: {
		// Moves the local word into the high half, so the set and clear commands cannot touch the
		// sg_flags bits.
		const uint32_t v = (uint32_t)*(int *)data << 16;
		struct termios term;
		mutex_spin_enter(&tty_lock);
		term = tp->t_termios;
		uint32_t flags = (uint32_t)ttcompatgetflags(tp);
		if (com == O_TIOCLBIS)
			flags |= v;
		else if (com == O_TIOCLBIC)
			flags &= ~v;
		else
			flags = (flags & 0xffff) | v;
		tp->t_flags = (int)flags;
		ttcompatsetlflags(tp, &term, (int)flags);
		mutex_spin_exit(&tty_lock);
		return set_termios(tp, TIOCSETA, &term, flag, l);
	}
	case O_TIOCGETD:
		mutex_spin_enter(&tty_lock);
		*(int *)data = tp->t_ldisc != nullptr ? tp->t_ldisc->l_no : 2;
		mutex_spin_exit(&tty_lock);
		return 0;
	case O_TIOCSETD: {
		// Discipline 2 of the old numbering is the native default 0. O_TIOCGETD likewise answers 2
		// when no discipline is attached.
		int ldisc = *(int *)data;
		if (ldisc == 2)
			ldisc = 0;
		return ttioctl(tp, TIOCSETD, &ldisc, flag, l);
	}
	case O_TIOCHPCL:
		mutex_spin_enter(&tty_lock);
		tp->t_cflag |= HUPCL;
		mutex_spin_exit(&tty_lock);
		return 0;
	case O_TIOCCONS: {
		// The old command carries no argument while the native one reads an int, so the request to
		// turn it on is supplied here.
		int on = 1;
		return ttioctl(tp, TIOCCONS, &on, flag, l);
	}
	case O_TIOCGSID: {
		int error = 0;
		// The session and its leader are read under proc_lock, not tty_lock. A session whose
		// leader is gone gives ENOTTY.
		mutex_enter(proc_lock);
		if (tp->t_session == nullptr || tp->t_session->s_leader == nullptr)
			error = ENOTTY;
		else
			*(int *)data = tp->t_session->s_leader->p_pid;
		mutex_exit(proc_lock);
		return error;
	}
	}
	// Tells the caller that the command was not handled here.
	return EPASSTHROUGH;
}
