// Kernel printf: the formatting engine, its output router, the printf,
// log and autoconfiguration families, and panic.

#include "sys/types.h"
#include "sys/tty.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "sys/atomic.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "dev/cons.h"
#include "kern/subr_prf.h"

// Expands printf-style formats in kprintf, whose characters pass through kput either into a
// caller's buffer or to putchar, which routes them by flag bits to the console, a terminal, the
// log or the debugger. The console and log families wrap that engine in kprintf_lock and
// kprintf_unlock so a message stays whole, while string formatting and the uprintf pair run
// without that lock. Once vpanic sets panicstr, shared behaviour changes: putchar gives up
// constty, vprintf stops waking log readers and kern_assert returns instead of panicking. vpanic
// itself stops the other CPUs, prints the message, traces or enters the debugger, and ends in
// cpu_reboot.
const char *panicstr;
int doing_shutdown;
int dumponpanic = 1;
// Null until the first panicking CPU installs itself by compare-and-swap in panic_stop_cpus;
// nothing here clears it.
struct cpu_info *volatile paniccpu;
// Message buffer positions taken just before "panic: " and just after the closing newline, so
// together they delimit the panic text in the log.
long panicstart, panicend;
// 1 enters the debugger at once, 0 prints a traceback, 2 prints a traceback and then enters the
// debugger, and a negative value does neither.
int db_onpanic = 1;
int db_tee_msgbuf;
int aprint_error_count;

// Console output goes through these pointers, so another console routine can be installed without
// touching putchar or kprintf.
void (*v_putc)(int) = cnputc;
void (*v_flush)(void) = cnflush;

// Keeps one message from interleaving with another from an interrupt.
kmutex_t kprintf_mtx;

namespace {

char panic_scratch[256];
// Set while a traceback is printing, so that a panic raised by the traceback itself does not start
// another one.
bool panic_tracing;
bool kprintf_inited;

// Times the holder of the printf lock came back for it: only a panic or a
// failed assertion in the middle of a message does (nothing else runs above
// the lock's level on this one CPU), and its message must still get out.
int kprintf_reentered;

const char hexdigits[] = "0123456789abcdef";
const char HEXDIGITS[] = "0123456789ABCDEF";

inline bool
log_target_char(int c)
{
	// NUL, carriage return and DEL are kept out of the log, though the console still receives the
	// last two.
	return c != '\0' && c != '\r' && c != 0x7f;
}

// Delivers one produced character to every requested target.
void
putchar(int c, int flags, struct tty *tp)
{
	// After a panic the redirected console is abandoned, so the text reaches the real one through
	// v_putc.
	if (panicstr)
		constty = nullptr;
	// Console output without a terminal of its own is diverted to constty when one is set, and the
	// real console is then skipped below.
	if ((flags & PRF_CONSOLE) && tp == nullptr && constty != nullptr) {
		tp = constty;
		flags |= PRF_TTY;
	}
	// If constty refuses the character, the redirection is dropped for good; since constty is then
	// null, the console test further down delivers this same character, so it is not lost.
	if ((flags & PRF_TTY) && tp != nullptr && tputchar(c, flags, tp) < 0 &&
	    (flags & PRF_CONSOLE) && tp == constty)
		constty = nullptr;
	if ((flags & PRF_LOG) && log_target_char(c))
		logputchar(c);
	if ((flags & PRF_CONSOLE) && constty == nullptr && c != '\0')
		(*v_putc)(c);
	if (flags & PRF_DEBUGGER)
		db_putchar(c);
}

// Output state of one kprintf call.
struct kout {
	int	flags;
	struct tty *tp;
	char	*sbuf;		// next position in the caller's buffer
	char	*send;		// its end, or null when unbounded
	// Kept apart from sbuf because sbuf moves on; without a buffer characters are only counted.
	bool	have_buf;
	// Characters produced so far, including those that did not fit in the buffer; this becomes the
	// return value of kprintf.
	int	count;
};

inline void
kput(struct kout *o, int c)
{
	o->count++;
	if (o->flags & PRF_BUFONLY) {
		// Past the end nothing is stored, but the position and the count still advance, which lets
		// vsnprintf report the full length of a truncated string.
		if (o->have_buf && (o->send == nullptr || o->sbuf < o->send))
			*o->sbuf = (char)c;
		if (o->have_buf)
			o->sbuf++;
		return;
	}
	putchar(c, o->flags, o->tp);
}

inline void
kpad(struct kout *o, int c, int n)
{
	// A zero or negative n emits nothing, so callers pass width minus size without checking which
	// is larger.
	while (n-- > 0)
		kput(o, c);
}

enum lenmod : int {
	LM_NONE = 0,
	LM_H = 1,
	LM_L = 2,
	LM_LL = 3,	// ll and q
	LM_Z = 4,
	LM_T = 5,
	LM_J = 6,
};

} // namespace

// The meaning of vp depends on flags. With PRF_BUFONLY it is null or points to a char pointer
// holding the buffer's end on entry and the final position on return; otherwise it is the
// terminal, or null. The function takes no lock, so callers sharing the console or log must hold
// the printf lock.
int
kprintf(const char *fmt, int flags, void *vp, char *sbuf, va_list ap)
{
	struct kout o;
	o.flags = flags;
	o.tp = nullptr;
	o.sbuf = sbuf;
	o.send = nullptr;
	o.have_buf = sbuf != nullptr;
	o.count = 0;
	if (flags & PRF_BUFONLY) {
		if (vp != nullptr)
			o.send = *(char **)vp;
	} else {
		o.tp = (struct tty *)vp;
	}

	// Big enough for a 64-bit value in octal plus the alternate-form 0.
	char nbuf[24];

	for (;;) {
		int ch;
		while ((ch = (unsigned char)*fmt++) != '%') {
			if (ch == '\0')
				goto done;
			kput(&o, ch);
		}

		// Flags, width and precision start afresh for each conversion; the reswitch loop then
		// gathers them one character at a time until a conversion letter falls out of the switch.
		bool ladjust = false, altflag = false, zeropad = false;
		char sign = '\0';
		int width = 0, prec = -1;
		bool hflag = false, lflag = false, llflag = false, qflag = false;
		bool jflag = false, tflag = false, zflag = false;

	reswitch:
		ch = (unsigned char)*fmt++;
		switch (ch) {
		case '-':
			ladjust = true;
			goto reswitch;
		case '+':
			sign = '+';
			goto reswitch;
		case ' ':
			if (sign != '+')
				sign = ' ';
			goto reswitch;
		case '#':
			altflag = true;
			goto reswitch;
		// Only a zero met before the width arrives here, as the digit loop below swallows later
		// ones: "%08x" is zero padding with width 8, "%10d" is plain width 10.
		case '0':
			zeropad = true;
			goto reswitch;
		case '*':
			width = va_arg(ap, int);
			// A negative width argument means left adjustment with its absolute value, so -6 acts
			// like "%-6d".
			if (width < 0) {
				ladjust = true;
				width = -width;
			}
			goto reswitch;
		case '.':
			if (*fmt == '*') {
				fmt++;
				prec = va_arg(ap, int);
			} else {
				prec = 0;
				while (*fmt >= '0' && *fmt <= '9')
					prec = prec * 10 + (*fmt++ - '0');
			}
			// A negative precision argument counts as no precision at all, which differs from 0:
			// zero prints "0" with none and no digits with "%.0d".
			if (prec < 0)
				prec = -1;
			goto reswitch;
		case '1': case '2': case '3': case '4': case '5':
		case '6': case '7': case '8': case '9':
			width = ch - '0';
			while (*fmt >= '0' && *fmt <= '9')
				width = width * 10 + (*fmt++ - '0');
			goto reswitch;
		case 'h':
			hflag = true;
			goto reswitch;
		case 'l':
			// The second l turns long into long long; further ones change nothing.
			if (lflag) {
				lflag = false;
				llflag = true;
			} else if (!llflag) {
				lflag = true;
			}
			goto reswitch;
		case 'q':
			qflag = true;
			goto reswitch;
		case 'j':
			jflag = true;
			goto reswitch;
		case 't':
			tflag = true;
			goto reswitch;
		case 'z':
			zflag = true;
			goto reswitch;
		// A format that ends inside a conversion prints nothing for it, but still goes through the
		// common exit so that the position is written back or the console flushed.
		case '\0':
			goto done;
		default:
			break;
		}

		// The first width modifier that applies reads the argument.
		lenmod lm = jflag ? LM_J : tflag ? LM_T : zflag ? LM_Z :
		    (llflag || qflag) ? LM_LL : lflag ? LM_L : hflag ? LM_H : LM_NONE;

		uint64_t uval = 0;
		int base = 10;
		bool is_signed = false, is_number = true, ptr = false;
		const char *digits = hexdigits;

		switch (ch) {
		case 'c': {
			char c = (char)va_arg(ap, int);
			int pad = width - 1;
			if (!ladjust)
				kpad(&o, zeropad ? '0' : ' ', pad);
			kput(&o, c);
			if (ladjust)
				kpad(&o, ' ', pad);
			continue;
		}
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (s == nullptr)
				s = "(null)";
			// With a precision the scan stops at that many bytes, so "%.3s" may be given an array
			// of three characters with no terminator.
			int n = prec >= 0 ? (int)strnlen(s, (size_t)prec) : (int)strlen(s);
			int pad = width - n;
			if (!ladjust)
				kpad(&o, zeropad ? '0' : ' ', pad);
			for (int i = 0; i < n; i++)
				kput(&o, (unsigned char)s[i]);
			if (ladjust)
				kpad(&o, ' ', pad);
			continue;
		}
		// Stores the number of characters produced so far, counting any that a full buffer
		// dropped; the modifier selects the width of the store and must match the pointer passed.
		case 'n': {
			void *p = va_arg(ap, void *);
			switch (lm) {
			case LM_J:
			case LM_LL:
				*(int64_t *)p = o.count;
				break;
			case LM_H:
				*(short *)p = (short)o.count;
				break;
			case LM_L:
				*(long *)p = o.count;
				break;
			case LM_Z:
			case LM_T:
				*(ssize_t *)p = o.count;
				break;
			default:
				*(int *)p = o.count;
				break;
			}
			continue;
		}
		case 'D':
			// The capital forms D, U and O default to long, overriding h as well, but leave the
			// other modifiers alone.
			lm = lm == LM_NONE || lm == LM_H ? LM_L : lm;
			[[fallthrough]];
		case 'd':
		case 'i':
			is_signed = true;
			break;
		case 'U':
			lm = lm == LM_NONE || lm == LM_H ? LM_L : lm;
			break;
		case 'u':
			break;
		case 'O':
			lm = lm == LM_NONE || lm == LM_H ? LM_L : lm;
			[[fallthrough]];
		case 'o':
			base = 8;
			break;
		case 'X':
			digits = HEXDIGITS;
			[[fallthrough]];
		case 'x':
			base = 16;
			break;
		case 'p':
			base = 16;
			ptr = true;
			break;
		default:
			// Unknown conversions print themselves and take no argument.
			is_number = false;
			break;
		}
		if (!is_number) {
			kput(&o, ch);
			continue;
		}

		if (ptr) {
			uval = (uintptr_t)va_arg(ap, void *);
		} else if (is_signed) {
			int64_t sv;
			switch (lm) {
			case LM_J: sv = va_arg(ap, intmax_t); break;
			case LM_T: sv = va_arg(ap, ptrdiff_t); break;
			case LM_Z: sv = va_arg(ap, ssize_t); break;
			case LM_LL: sv = va_arg(ap, long long); break;
			case LM_L: sv = va_arg(ap, long); break;
			// A short arrives promoted to int, so it is fetched as int and then narrowed: 65535
			// under "%hd" prints -1.
			case LM_H: sv = (short)va_arg(ap, int); break;
			default: sv = va_arg(ap, int); break;
			}
			if (sv < 0) {
				sign = '-';
				// Negating in unsigned arithmetic also works for the most negative 64-bit value,
				// whose magnitude does not fit in int64_t.
				uval = 0 - (uint64_t)sv;
			} else {
				uval = (uint64_t)sv;
			}
		} else {
			switch (lm) {
			case LM_J: uval = va_arg(ap, uintmax_t); break;
			case LM_T: uval = (uint64_t)va_arg(ap, ptrdiff_t); break;
			case LM_Z: uval = va_arg(ap, size_t); break;
			case LM_LL: uval = va_arg(ap, unsigned long long); break;
			case LM_L: uval = va_arg(ap, unsigned long); break;
			case LM_H: uval = (u_short)va_arg(ap, int); break;
			default: uval = va_arg(ap, u_int); break;
			}
		}
		// The plus and space flags apply to signed conversions only, so a sign and a hex prefix
		// can never both be present below.
		if (!is_signed)
			sign = '\0';

		// Digits, least significant first, into the end of nbuf.
		char *cp = nbuf + sizeof(nbuf);
		// Zero with an explicit precision of 0 yields no digits, leaving cp at the end of nbuf;
		// the octal and pointer cases below test for that.
		if (!(uval == 0 && prec == 0)) {
			if (base == 10) {
				if (uval < 10) {
					*--cp = (char)('0' + uval);
				} else {
					while (uval != 0) {
						*--cp = (char)('0' + uval % 10);
						uval /= 10;
					}
				}
			} else {
				int shift = base == 8 ? 3 : 4;
				uint64_t mask = (uint64_t)base - 1;
				uint64_t v = uval;
				do {
					*--cp = digits[v & mask];
					v >>= shift;
				} while (v != 0);
			}
		}
		bool hexprefix = false;
		// Alternate octal adds a leading 0 only if there is none: 8 gives "010", and 0 stays "0".
		// The emptiness test must come first, since cp would otherwise be read past the end of
		// nbuf.
		if (base == 8 && altflag && (cp == nbuf + sizeof(nbuf) || *cp != '0'))
			*--cp = '0';
		if (base == 16 && ((altflag && uval != 0) || ptr))
			hexprefix = true;
		// A null pointer with precision 0 still shows a digit, giving "0x0".
		if (ptr && cp == nbuf + sizeof(nbuf))
			*--cp = '0';
		int size = (int)(nbuf + sizeof(nbuf) - cp);

		// An explicit precision overrides the 0 flag, so "%08.3d" of 5 is five spaces followed by
		// "005".
		if (prec >= 0)
			zeropad = false;
		// The printed size is the larger of digits and precision, plus the sign or prefix. For
		// "%+06d" of 42, size is 2 and realsz 3, so the sign, three zeros and the digits give
		// "+00042".
		int realsz = size > prec ? size : prec;
		if (sign)
			realsz++;
		else if (hexprefix)
			realsz += 2;

		if (!ladjust && !zeropad)
			kpad(&o, ' ', width - realsz);
		// Blanks go before the sign or prefix and zeros after it, which is why the two kinds of
		// padding sit on either side of this step.
		if (sign) {
			kput(&o, sign);
		} else if (hexprefix) {
			kput(&o, '0');
			kput(&o, ptr ? 'x' : ch);
		}
		if (zeropad && !ladjust)
			kpad(&o, '0', width - realsz);
		kpad(&o, '0', prec - size);
		while (cp < nbuf + sizeof(nbuf))
			kput(&o, (unsigned char)*cp++);
		if (ladjust)
			kpad(&o, ' ', width - realsz);
	}
done:
	if ((flags & PRF_BUFONLY) && vp != nullptr && o.have_buf)
		*(char **)vp = o.sbuf;
	// The console flush runs once per call, after the last character, and not for buffer-only
	// formatting.
	if (!(flags & PRF_BUFONLY))
		(*v_flush)();
	return o.count;
}

int
kprintf_internal(const char *fmt, int flags, void *vp, char *sbuf, ...)
{
	va_list ap;
	va_start(ap, sbuf);
	int n = kprintf(fmt, flags, vp, sbuf, ap);
	va_end(ap);
	return n;
}

void
kprintf_init(void)
{
	KASSERT(!kprintf_inited);
	KASSERT(cold);
	// IPL_HIGH keeps interrupts from breaking into a message on this CPU while the lock is held.
	mutex_init(&kprintf_mtx, MUTEX_DEFAULT, IPL_HIGH);
	kprintf_inited = true;
}
INIT_STEP(kprintf_init);

// Before kprintf_init the lock is not taken, so the board's start-up code
// can print.
void
kprintf_lock(void)
{
	if (__predict_false(!kprintf_inited))
		return;
	// A nonzero lock word here means the caller already holds the mutex, and entering it again
	// would never succeed. The nested hold is only counted, and kprintf_unlock undoes the counts
	// before it releases the mutex.
	if (__predict_false(kprintf_mtx.mtx_lock != 0)) {
		kprintf_reentered++;
		return;
	}
	mutex_spin_enter(&kprintf_mtx);
}

void
kprintf_unlock(void)
{
	if (__predict_false(!kprintf_inited))
		return;
	KASSERTMSG(kprintf_mtx.mtx_lock != 0, "kprintf_unlock: lock not held");
	if (__predict_false(kprintf_reentered > 0)) {
		kprintf_reentered--;
		return;
	}
	mutex_spin_exit(&kprintf_mtx);
}

// The printf family.

void
vprintf(const char *fmt, va_list ap)
{
	kprintf_lock();
	kprintf(fmt, PRF_CONSOLE | PRF_LOG, nullptr, nullptr, ap);
	kprintf_unlock();
	// Waking log readers waits until the printf lock is released, and is skipped once a panic has
	// begun.
	if (!panicstr)
		logwakeup();
}

void
printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void
printf_nolog(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf_lock();
	kprintf(fmt, PRF_CONSOLE, nullptr, nullptr, ap);
	kprintf_unlock();
	va_end(ap);
}

void
printf_tolog(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf_lock();
	kprintf(fmt, PRF_LOG, nullptr, nullptr, ap);
	kprintf_unlock();
	va_end(ap);
}

void
twiddle(void)
{
	static const char chars[] = "|/-\\";
	static int pos;

	kprintf_lock();
	// The low two bits of pos cycle through the four characters; the backspace after each makes
	// the next one overprint it. The lock also guards pos.
	putchar(chars[pos++ & 3], PRF_CONSOLE, nullptr);
	putchar('\b', PRF_CONSOLE, nullptr);
	kprintf_unlock();
}

// The system log. While the log device is closed the message goes to the
// console too (without the priority tag).

namespace {

// Writes the priority tag, such as "<3>" for level 3, to the log alone. The caller holds the
// printf lock so that the tag stays attached to its message; the snprintf inside takes no lock.
void
klogpri(int level)
{
	char buf[23];
	snprintf(buf, sizeof(buf), "%d", level);
	putchar('<', PRF_LOG, nullptr);
	for (const char *p = buf; *p; p++)
		putchar(*p, PRF_LOG, nullptr);
	putchar('>', PRF_LOG, nullptr);
}

} // namespace

void
vlog(int level, const char *fmt, va_list ap)
{
	int flags = PRF_LOG;
	kprintf_lock();
	klogpri(level);
	if (!log_open)
		flags |= PRF_CONSOLE;
	kprintf(fmt, flags, nullptr, nullptr, ap);
	kprintf_unlock();
	logwakeup();
}

void
log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vlog(level, fmt, ap);
	va_end(ap);
}

void
logpri(int level)
{
	kprintf_lock();
	klogpri(level);
	kprintf_unlock();
}

// Adds text without a priority tag, to follow logpri or an earlier log call. Each of those takes
// the lock separately, so another message can land in between.
void
addlog(const char *fmt, ...)
{
	va_list ap;
	int flags = PRF_LOG;
	va_start(ap, fmt);
	kprintf_lock();
	if (!log_open)
		flags |= PRF_CONSOLE;
	kprintf(fmt, flags, nullptr, nullptr, ap);
	kprintf_unlock();
	va_end(ap);
	logwakeup();
}

// Output to a process's controlling terminal; the terminal layer is an
// option.
#pragma weak ttycheckoutq

namespace {

inline bool
proc_layer(void)
{
	// A null proc_lock means there is no process lock to take, so callers give up terminal output
	// rather than enter it.
	return proc_lock != nullptr;
}

// The terminal of p's session when p has a controlling terminal, or null;
// proc_lock held.
struct tty *
ctty_of(struct proc *p)
{
	if (!(p->p_lflag & PL_CONTROLT) || p->p_pgrp == nullptr)
		return nullptr;
	struct session *s = p->p_pgrp->pg_session;
	if (s == nullptr || s->s_ttyvp == nullptr)
		return nullptr;
	return s->s_ttyp;
}

} // namespace

// For callers already holding proc_lock, which ctty_of requires; uprintf is the variant that takes
// it. Without a controlling terminal the message is dropped, not sent to the console or log.
void
uprintf_locked(const char *fmt, ...)
{
	struct lwp *l = curlwp;
	if (l == nullptr || l->l_proc == nullptr)
		return;
	struct tty *tp = ctty_of(l->l_proc);
	if (tp == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, PRF_TTY, tp, nullptr, ap);
	va_end(ap);
}

void
uprintf(const char *fmt, ...)
{
	if (!proc_layer())
		return;
	struct lwp *l = curlwp;
	if (l == nullptr || l->l_proc == nullptr)
		return;
	mutex_enter(proc_lock);
	struct tty *tp = ctty_of(l->l_proc);
	if (tp != nullptr) {
		va_list ap;
		va_start(ap, fmt);
		kprintf(fmt, PRF_TTY, tp, nullptr, ap);
		va_end(ap);
	}
	mutex_exit(proc_lock);
}

tpr_t
tprintf_open(struct proc *p)
{
	if (!proc_layer())
		return nullptr;
	tpr_t cookie = nullptr;
	mutex_enter(proc_lock);
	if ((p->p_lflag & PL_CONTROLT) && p->p_pgrp != nullptr &&
	    p->p_pgrp->pg_session != nullptr && p->p_pgrp->pg_session->s_ttyvp != nullptr) {
		cookie = p->p_pgrp->pg_session;
		// The hold is taken before proc_lock is dropped so the session outlives this call; each
		// non-null cookie must be given back through tprintf_close.
		proc_sesshold(cookie);
	}
	mutex_exit(proc_lock);
	return cookie;
}

void
tprintf_close(tpr_t sess)
{
	if (sess == nullptr)
		return;
	mutex_enter(proc_lock);
	// proc_sessrele releases proc_lock.
	proc_sessrele(sess);
}

// The message goes to the log in any case, even with a null session; the terminal is added only if
// the session still has one and ttycheckoutq accepts it. That function is a weak symbol, hence the
// null test before the call.
void
tprintf(tpr_t sess, const char *fmt, ...)
{
	int flags = PRF_LOG;
	struct tty *tp = nullptr;
	if (sess != nullptr && proc_layer()) {
		mutex_enter(proc_lock);
		if (sess->s_ttyvp != nullptr && sess->s_ttyp != nullptr &&
		    ttycheckoutq != nullptr && ttycheckoutq(sess->s_ttyp, 0)) {
			flags |= PRF_TTY;
			tp = sess->s_ttyp;
		}
		mutex_exit(proc_lock);
	}
	va_list ap;
	va_start(ap, fmt);
	kprintf_lock();
	klogpri(LOG_INFO);
	kprintf(fmt, flags, tp, nullptr, ap);
	kprintf_unlock();
	va_end(ap);
	logwakeup();
}

void
tablefull(const char *tab, const char *msg)
{
	if (msg)
		log(3, "%s: table is full - %s\n", tab, msg);
	else
		log(3, "%s: table is full\n", tab);
}

// String formatting.

int
vsnprintf(char *bf, size_t size, const char *fmt, va_list ap)
{
	// The end pointer bounds the stores: with size 4 and "hello" the engine stores "hell" and
	// returns 5, and the terminator then replaces the last byte, leaving "hel". With size 0
	// nothing is written, not even the terminator.
	char *end = bf + size;
	char *p = end;
	int n = kprintf(fmt, PRF_BUFONLY, &p, bf, ap);
	if (bf != nullptr && size != 0) {
		if ((size_t)n < size)
			bf[n] = '\0';
		else
			bf[size - 1] = '\0';
	}
	return n;
}

int
snprintf(char *bf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(bf, size, fmt, ap);
	va_end(ap);
	return n;
}

// A null vp leaves the engine without an end, so the caller must provide room for the whole result
// and its terminator.
int
vsprintf(char *bf, const char *fmt, va_list ap)
{
	int n = kprintf(fmt, PRF_BUFONLY, nullptr, bf, ap);
	if (bf != nullptr)
		bf[n] = '\0';
	return n;
}

int
sprintf(char *bf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsprintf(bf, fmt, ap);
	va_end(ap);
	return n;
}

// The autoconfiguration family. The boot flags decide where each level
// goes; a quiet boot shows the naive messages instead of the normal ones.

namespace {

// AB_VERBOSE is tested first and so wins over AB_QUIET and AB_SILENT; the log is a target in each
// case.
int
aprint_targets(void)
{
	int flags = PRF_LOG;
	if (boothowto & AB_VERBOSE)
		flags |= PRF_CONSOLE;
	else if (!(boothowto & (AB_QUIET | AB_SILENT)))
		flags |= PRF_CONSOLE;
	return flags;
}

} // namespace

// One message of a level, with its "name: " prefix when one is given,
// under one hold of the printf lock.
void
aprint_level(int level, const char *prefix, const char *fmt, va_list ap)
{
	int flags;
	bool wake = false;

	switch (level) {
	case APRINT_NORMAL:
	case APRINT_ERROR:
		flags = aprint_targets();
		wake = true;
		break;
	case APRINT_VERBOSE:
		flags = PRF_LOG;
		if (boothowto & AB_VERBOSE)
			flags |= PRF_CONSOLE;
		wake = true;
		break;
	case APRINT_NAIVE:
		// Naive messages need AB_QUIET alone of these three flags; adding AB_SILENT or AB_VERBOSE
		// suppresses them. They go to the console and not to the log.
		if ((boothowto & (AB_QUIET | AB_SILENT | AB_VERBOSE)) != AB_QUIET)
			return;
		flags = PRF_CONSOLE;
		break;
	// APRINT_DEBUG lands here, as would an unlisted level, and prints only when AB_DEBUG is set.
	default:
		if (!(boothowto & AB_DEBUG))
			return;
		flags = PRF_CONSOLE | PRF_LOG;
		break;
	}
	kprintf_lock();
	// Errors are counted whether or not the console shows them, and under the lock that
	// aprint_get_error_count also takes.
	if (level == APRINT_ERROR)
		aprint_error_count++;
	if (prefix != nullptr)
		kprintf_internal("%s: ", flags, nullptr, nullptr, prefix);
	kprintf(fmt, flags, nullptr, nullptr, ap);
	kprintf_unlock();
	if (wake && !panicstr)
		logwakeup();
}

#define APRINT_ENTRY(name, level)                                             \
	void name(const char *fmt, ...)                                       \
	{                                                                     \
		va_list ap;                                                   \
		va_start(ap, fmt);                                            \
		aprint_level(level, nullptr, fmt, ap);                        \
		va_end(ap);                                                   \
	}
APRINT_ENTRY(aprint_normal, APRINT_NORMAL)
APRINT_ENTRY(aprint_error, APRINT_ERROR)
APRINT_ENTRY(aprint_verbose, APRINT_VERBOSE)
APRINT_ENTRY(aprint_naive, APRINT_NAIVE)
APRINT_ENTRY(aprint_debug, APRINT_DEBUG)
#undef APRINT_ENTRY

int
aprint_get_error_count(void)
{
	// Reading and clearing under one hold means no error is lost between the two; each call
	// returns the errors since the previous one.
	kprintf_lock();
	int n = aprint_error_count;
	aprint_error_count = 0;
	kprintf_unlock();
	return n;
}

// Panic.

// Stack traceback of the debugger; absent in kernels without it.
__attribute__((weak)) void db_stack_trace_print(long addr, bool have_addr, long count,
    const char *modif, void (*pr)(const char *, ...));

// The busy wait is the board timer's, a device a configuration may omit.
#pragma weak delay

// Claims the panic for this CPU and stops scheduling everywhere; a CPU
// that panics after another one spins quietly.
static void
panic_stop_cpus(void)
{
	struct lwp *l = curlwp;
	// Too early in boot there is no current CPU or lwp to work with, so the panic goes ahead
	// without claiming anything.
	if (lwp0.l_cpu == nullptr || l == nullptr)
		return;
	KPREEMPT_DISABLE(l);
	struct cpu_info *ci = curcpu();
	struct cpu_info *first = (struct cpu_info *)atomic_cas_ptr(&paniccpu, nullptr, ci);
	// The swap returns the previous owner: null means this CPU has just claimed the panic, its own
	// address means it is panicking again and may continue, and another CPU's address sends it
	// into the endless loop.
	if (first != nullptr && first != ci) {
		for (;;) {
			if (delay != nullptr)
				delay(10);
		}
	}
	// No locks: whoever holds them may be the reason for the panic.
	l->l_pflag |= LP_BOUND;
	for (u_int i = 0; i < maxcpus; i++) {
		// Slots without a CPU return null and are skipped; the panicking CPU is marked offline as
		// well.
		struct cpu_info *c = cpu_lookup(i);
		if (c != nullptr)
			c->ci_schedstate.spc_flags |= SPCF_OFFLINE;
	}
}

void
vpanic(const char *fmt, va_list ap)
{
	panic_stop_cpus();

	int bootopt = RB_NOSYNC;
	// A crash dump is requested only if no shutdown was under way; a panic during an earlier panic
	// or shutdown reboots without one.
	if (!doing_shutdown) {
		if (dumponpanic)
			bootopt |= RB_DUMP;
	} else {
		printf("Skipping crash dump on recursive panic\n");
	}
	doing_shutdown = 1;

	if (msgbufenabled && msgbufp->msg_magic == MSG_MAGIC)
		panicstart = msgbufp->msg_bufx;

	printf("panic: ");
	if (panicstr == nullptr) {
		// The raw format is published before formatting starts, so a fault inside vsnprintf finds
		// panicstr set and takes the other branch, leaving panic_scratch alone. Afterwards
		// panicstr points to the finished text.
		panicstr = fmt;
		vsnprintf(panic_scratch, sizeof(panic_scratch), fmt, ap);
		printf("%s", panic_scratch);
		panicstr = panic_scratch;
	} else {
		vprintf(fmt, ap);
	}
	printf("\n");

	if (msgbufenabled && msgbufp->msg_magic == MSG_MAGIC)
		panicend = msgbufp->msg_bufx;

	if (db_onpanic == 1) {
		cpu_Debugger();
	} else if (db_onpanic >= 0) {
		if (!panic_tracing) {
			panic_tracing = true;
			printf("cpu%u: Begin traceback...\n", 0u);
			// The traceback routine is a weak symbol, so its address is tested first; without it
			// only the begin and end lines appear.
			if (db_stack_trace_print)
				db_stack_trace_print((long)(uintptr_t)__builtin_frame_address(0),
				    true, 65535, "", printf);
			printf("cpu%u: End traceback...\n", 0u);
			panic_tracing = false;
		} else {
			printf("Faulted in mid-traceback; aborting...");
		}
		if (db_onpanic == 2)
			cpu_Debugger();
	}
	// Reached after the traceback, and also if the debugger returns.
	cpu_reboot(bootopt, nullptr);
}

void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

// A failed assertion panics, unless a panic is already under way.
__attribute__((weak)) void
kern_assert(const char *fmt, ...)
{
	// During a panic a failed assertion returns to its caller, which carries on, so that the panic
	// output can finish.
	if (panicstr)
		return;
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

// Stand-ins for what later layers provide: the terminal layer's character
// output and the debugger's. The port has the reboot.

__attribute__((weak)) int
tputchar(int c, int flags, struct tty *tp)
{
	// Reporting failure makes putchar drop constty and fall back to the real console when no
	// terminal layer overrides this.
	return -1;
}

__attribute__((weak)) void
db_putchar(int c)
{
}
