// Terminal reads and writes with job control, the generic control
// commands, the deferred signal queue, the status line and polling.

#include <stdarg.h>
#include "sys/module.h"
#include "sys/time.h"
#include "sys/resource.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/proc_compare.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/tty.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/conf.h"
#include "sys/resource.h"
#include "sys/timevar.h"
#include "sys/module.h"
#include "kern/tty_impl.h"
#include "kern/subr_prf.h"
#include "uvm/uvm_map.h"
#include "machine/pcb.h"
#include "lib/libkern/libkern.h"

// Moves bytes between user buffers and a terminal's character queues, with tty_lock guarding the
// queues, flags and pending signals. Callers that may not proceed sleep in ttysleep or ttypause
// and then test every condition again from the top. Code holding tty_lock cannot take proc_lock,
// which comes first in the lock order, so ttysig only records a signal and ttysigintr delivers it
// later from a soft interrupt. The status line is built under proc_lock and printed under
// tty_lock. Poll and kqueue judge readiness with the same ttnread count that FIONREAD returns.
extern int hz;

// Held as reader while ttcompatvec is tested and called, so a holder of the write side cannot
// change the pointer during a call.
krwlock_t ttcompat_lock;
int (*ttcompatvec)(struct tty *, u_long, void *, int, struct lwp *);

namespace {

// A terminal is linked here exactly while its t_sigcount is nonzero; tty_lock protects both.
TAILQ_HEAD(, tty) tty_sigqueue = TAILQ_HEAD_INITIALIZER(tty_sigqueue);
void *tty_sigsih;
kauth_listener_t tty_listener;

constexpr int TTY_CHUNK = 100;	// bytes moved per copy
constexpr int SA_NOKERNINFO = 0x80;
constexpr int PG_DSUSP_FIRST = 1;

int
tty_uiomove(void *buf, size_t n, struct uio *uio)
{
	return uiomove(buf, n, uio);
}

void
tty_microtime(struct timeval *tv)
{
	getmicrotime(tv);
}

bool
tty_sigmasked(struct lwp *l, int sig)
{
	return sigismasked(l, sig);
}

// p is in the background on tp: same session, a controlling terminal, and
// not in the foreground group.
bool
isbackground(struct proc *p, struct tty *tp)
{
	return p->p_pgrp != nullptr && p->p_pgrp->pg_session == tp->t_session &&
	    (p->p_lflag & PL_CONTROLT) && p->p_pgrp != tp->t_pgrp;
}

// Same test as isbackground without the group comparison. A true result also means t_session
// equals the caller's session, which TIOCGSID relies on when it reads s_sid.
bool
isctty(struct proc *p, struct tty *tp)
{
	return p->p_pgrp != nullptr && p->p_pgrp->pg_session == tp->t_session &&
	    (p->p_lflag & PL_CONTROLT);
}

// Sends sig to the caller's group with tty_lock dropped; returns with it
// dropped too.
void
tty_pgsignal_self(struct proc *p, int sig)
{
	// proc_lock is taken before tty_lock wherever both are held, so callers must give up tty_lock
	// before coming here and take it again afterwards.
	mutex_enter(proc_lock);
	pgsignal(p->p_pgrp, sig, 1);
	mutex_exit(proc_lock);
}

// Background control commands, writes: SIGTTOU and a pause. 0 lets the
// caller go on; otherwise the pause's error or the restart of the loop
// (-1).
int
tty_bgcheck_ttou(struct tty *tp, struct lwp *l)
{
	struct proc *p = l->l_proc;
	mutex_spin_enter(&tty_lock);
	// The caller goes ahead without a signal if its group has no job control (pg_jobc is 0), if it
	// is a vfork child whose parent is waiting, or if SIGTTOU is masked. ttread answers the same
	// three cases with EIO. Otherwise the group is signalled and the test repeated after a pause
	// of up to hz ticks, since the group may have come to the foreground meanwhile.
	while (isbackground(p, tp) && p->p_pgrp->pg_jobc != 0 &&
	    !(p->p_lflag & PL_PPWAIT) && !tty_sigmasked(l, SIGTTOU)) {
		mutex_spin_exit(&tty_lock);
		tty_pgsignal_self(p, SIGTTOU);
		mutex_spin_enter(&tty_lock);
		int error = ttypause(tp, hz);
		if (error) {
			mutex_spin_exit(&tty_lock);
			return error;
		}
	}
	mutex_spin_exit(&tty_lock);
	return 0;
}

// Queries such as TIOCGETA and TIOCGWINSZ are not listed, so a background process can make them
// without drawing SIGTTOU.
bool
is_bg_command(u_long cmd)
{
	switch (cmd) {
	case TIOCDRAIN: case TIOCSTART: case TIOCCBRK: case TIOCSBRK:
	case TIOCSTI: case _IOW('t', 1, 4): case TIOCFLUSH: case TIOCSETD:
	case TIOCSTAT: case _IOW('t', 125, 4): case _IOW('t', 126, 4): case _IOW('t', 127, 4):
	case TIOCSQSIZE: case _IOW('t', 9, 6): case _IOW('t', 10, 6): case _IOW('t', 17, 6):
	case _IOW('t', 117, 6): case TIOCSWINSZ: case TIOCSLINED: case TIOCSETA:
	case TIOCSETAW: case TIOCSETAF:
		return true;
	}
	return false;
}

// Takes over the reference the caller got from the lookup: it ends up in t_ldisc on success and is
// released on failure or when the discipline is already in place. A failed lookup may be passed
// straight in, as null gives ENXIO.
int
tty_setldisc(struct tty *tp, struct ttyldisc *lp, int flag)
{
	if (lp == nullptr)
		return ENXIO;
	if (lp == tp->t_ldisc) {
		ttyldisc_release(lp);
		return 0;
	}
	int s = spltty();
	(*tp->t_ldisc->l_close)(tp, flag);
	// t_ldisc still names the old discipline while the new one opens. If that open fails, the old
	// one is opened again and stays in place, so the terminal is not left with a closed
	// discipline.
	int error = (*lp->l_open)(tp->t_dev, tp);
	if (error) {
		(void)(*tp->t_ldisc->l_open)(tp->t_dev, tp);
		splx(s);
		ttyldisc_release(lp);
		return error;
	}
	// The old discipline's reference is dropped only once the new one has opened, because the
	// failure path above still needs it.
	ttyldisc_release(tp->t_ldisc);
	tp->t_ldisc = lp;
	splx(s);
	return 0;
}

int
tty_settermios(struct tty *tp, u_long cmd, const struct termios *t)
{
	// Both commands let pending output drain before anything changes; TIOCSETAF also discards
	// unread input. ttywait can sleep, so this happens before spltty and without tty_lock.
	if (cmd == TIOCSETAW || cmd == TIOCSETAF) {
		int error = ttywait(tp);
		if (error)
			return error;
		if (cmd == TIOCSETAF) {
			mutex_spin_enter(&tty_lock);
			ttyflush(tp, FREAD_Q);
			mutex_spin_exit(&tty_lock);
		}
	}
	int s = spltty();
	// CIGNORE leaves control flags and speeds alone, but the input, output and local flags and the
	// control characters below are still applied.
	if (!ISSET(t->c_cflag, CIGNORE)) {
		if (tp->t_param != nullptr) {
			// The driver is asked first. If it refuses, none of the new settings have been stored
			// yet.
			int error = (*tp->t_param)(tp, const_cast<struct termios *>(t));
			if (error) {
				splx(s);
				return error;
			}
		}
		tp->t_cflag = t->c_cflag;
		tp->t_ispeed = t->c_ispeed;
		tp->t_ospeed = t->c_ospeed;
		// An output speed of 0 means hang up, so the session leader gets SIGHUP.
		if (t->c_ospeed == 0) {
			mutex_spin_enter(&tty_lock);
			ttysig(tp, TTYSIG_LEADER, SIGHUP);
			mutex_spin_exit(&tty_lock);
		}
		// The water marks are recomputed once the new speed is stored.
		ttsetwater(tp);
	}
	mutex_spin_enter(&tty_lock);
	// The XOR has the ICANON bit set only if the mode really changes. TIOCSETAF skips the
	// conversion because it has just flushed the input.
	if (cmd != TIOCSETAF && ISSET(t->c_lflag ^ tp->t_lflag, ICANON)) {
		if (ISSET(t->c_lflag, ICANON)) {
			// Raw bytes must be run through line editing again. PENDIN defers that to the next
			// ttread or ttnread, and the wakeup makes sleeping readers look again.
			tp->t_lflag |= PENDIN;
			ttwakeup(tp);
		} else {
			// Leaving canonical mode, finished lines must come before the unfinished one. With
			// "ab" and a newline in t_canq and "cd" in t_rawq, catq appends "cd" to t_canq, and
			// the swap then leaves all of it, in order, in t_rawq, where a raw read looks.
			catq(&tp->t_rawq, &tp->t_canq);
			struct clist tq = tp->t_rawq;
			tp->t_rawq = tp->t_canq;
			tp->t_canq = tq;
			tp->t_lflag &= ~PENDIN;
		}
	}
	tp->t_iflag = t->c_iflag;
	tp->t_oflag = t->c_oflag;
	// EXTPROC and PENDIN come from the terminal and not from the caller's copy, so a PENDIN set
	// just above survives the assignment.
	tcflag_t lflag = (t->c_lflag & ~EXTPROC) | (tp->t_lflag & EXTPROC);
	tp->t_lflag = (lflag & ~PENDIN) | (tp->t_lflag & PENDIN);
	memcpy(tp->t_cc, t->c_cc, sizeof(t->c_cc));
	mutex_spin_exit(&tty_lock);
	splx(s);
	return 0;
}

// Signals count from 1 and sit in 32-bit words: signal 33 gives (33 - 1) / 32 = 1 and (33 - 1) %
// 32 = 0, the lowest bit of the second word. The three helpers must share this layout.
inline bool
sigset_has(const sigset_t *s, int sig)
{
	return (s->__bits[(sig - 1) / 32] & (1u << ((sig - 1) % 32))) != 0;
}

inline void
sigset_add(sigset_t *s, int sig)
{
	s->__bits[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
}

inline void
sigset_del(sigset_t *s, int sig)
{
	s->__bits[(sig - 1) / 32] &= ~(1u << ((sig - 1) % 32));
}

void
append(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Adds formatted text to the string already in buf, which must therefore be terminated beforehand.
// One call adds at most 99 characters, and strlcat cuts the total to size.
void
append(char *buf, size_t size, const char *fmt, ...)
{
	char piece[100];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(piece, sizeof(piece), fmt, ap);
	va_end(ap);
	strlcat(buf, piece, size);
}

} // namespace

// Drops all pending signals of tp without delivering them. The count is tested before unlinking,
// as a terminal with none pending is not on the list.
void
tty_sigqueue_remove(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	memset(tp->t_sigs, 0, sizeof(tp->t_sigs));
	if (tp->t_sigcount != 0)
		TAILQ_REMOVE(&tty_sigqueue, tp, t_sigqueue);
	tp->t_sigcount = 0;
}

// Sleeping.

int
ttysleep(struct tty *tp, kcondvar_t *cv, bool catch_p, int timo)
{
	KASSERT(mutex_owned(&tty_lock));
	u_short gen = tp->t_gen;
	int error;
	if (cv == nullptr)
		error = kpause("ttypause", catch_p, timo, &tty_lock);
	else if (catch_p)
		error = cv_timedwait_sig(cv, &tty_lock, timo);
	else
		error = cv_timedwait(cv, &tty_lock, timo);
	if (error != 0)
		return error;
	return tp->t_gen == gen ? 0 : ERESTART;
}

int
ttypause(struct tty *tp, int timo)
{
	// Nothing signals a pause, so running out of time is its normal end and becomes 0.
	// Interruption by a signal is still returned as an error.
	int error = ttysleep(tp, nullptr, true, timo);
	return error == EWOULDBLOCK ? 0 : error;
}

// Reading.

int
ttread(struct tty *tp, struct uio *uio, int flag)
{
	if (uio->uio_resid == 0)
		return 0;
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	cc_t *cc = tp->t_cc;
	int error = 0;
	// Stays true until a byte has been copied and the loop goes on; it decides what a
	// delayed-suspend character does below.
	bool first = true;
	bool has_stime = false;
	struct timeval stime = {};
	int lastcc = 0;
	long slp = 0;

	mutex_spin_enter(&tty_lock);
loop:
	// Input left over from a mode change is reprocessed first, so that the queue counts tested
	// below are right.
	if (ISSET(tp->t_lflag, PENDIN))
		ttypend_locked(tp);

	if (isbackground(p, tp)) {
		// SIGTTIN could not stop such a caller, or nobody could resume it, so the read fails at
		// once and does not loop forever.
		if (tty_sigmasked(l, SIGTTIN) || (p->p_lflag & PL_PPWAIT) ||
		    p->p_pgrp->pg_jobc == 0) {
			mutex_spin_exit(&tty_lock);
			return EIO;
		}
		mutex_spin_exit(&tty_lock);
		tty_pgsignal_self(p, SIGTTIN);
		mutex_spin_enter(&tty_lock);
		error = ttypause(tp, hz);
		if (error) {
			mutex_spin_exit(&tty_lock);
			return error;
		}
		goto loop;
	}

	{
		struct clist *qp;
		int timo = 0;
		bool wait;
		tcflag_t lflag = tp->t_lflag;
		if (ISSET(lflag, ICANON)) {
			qp = &tp->t_canq;
			wait = qp->cl_count <= 0;
		} else {
			qp = &tp->t_rawq;
			int m = cc[VMIN], t = cc[VTIME];
			// Without a timer the read waits for VMIN bytes. VMIN 0 never waits, as the count
			// cannot be below 0.
			if (t == 0) {
				wait = qp->cl_count < m;
			} else {
				// VTIME is in tenths of a second, so multiplying by hz gives tenths of a tick.
				// With VTIME 2 and hz 100, T is 200, or 20 ticks.
				long T = (long)t * hz;	// tenths of ticks
				wait = false;
				bool decided = false;
				// With VMIN and VTIME both set, the timer runs between bytes: it starts once a
				// byte is waiting and starts over whenever the count has grown since the last
				// pass. An empty queue normally waits without limit.
				if (m > 0) {
					if (qp->cl_count <= 0) {
						wait = true;
						decided = true;
						timo = 0;
						if (has_stime && slp > 0)
							timo = (int)((slp + 9) / 10);
					} else if (qp->cl_count >= m) {
						decided = true;
					} else if (!has_stime) {
						has_stime = true;
						tty_microtime(&stime);
						slp = T;
					} else if (qp->cl_count > lastcc) {
						tty_microtime(&stime);
						slp = T;
					} else {
						struct timeval now;
						tty_microtime(&now);
						// Elapsed time is converted to tenths of a tick. With hz 100 and 50 ms
						// gone, 50000 / 100 * 100 / 1000 is 50, so a T of 200 leaves 150. A
						// negative microsecond difference is balanced by the seconds term.
						slp = T - ((long)(now.tv_sec - stime.tv_sec) * 10 * hz +
						    (long)(now.tv_usec - stime.tv_usec) / 100 * hz / 1000);
					}
				} else {
					// With VMIN 0 the timer covers the whole read from its first pass, and any
					// byte at all ends the wait.
					if (qp->cl_count > 0) {
						decided = true;
					} else if (!has_stime) {
						has_stime = true;
						tty_microtime(&stime);
						slp = T;
					} else {
						struct timeval now;
						tty_microtime(&now);
						slp = T - ((long)(now.tv_sec - stime.tv_sec) * 10 * hz +
						    (long)(now.tv_usec - stime.tv_usec) / 100 * hz / 1000);
					}
				}
				lastcc = qp->cl_count;
				if (!decided) {
					// A spent timer leaves wait false, so the read takes whatever has arrived.
					if (slp > 0) {
						wait = true;
						// Rounds up to whole ticks: 150 becomes 15 and 1 becomes 1. Rounding down
						// could give 0, which the sleep takes as no time limit.
						timo = (int)((slp + 9) / 10);
					}
				}
			}
		}
		if (wait) {
			// Losing the line on an open terminal reads as end of file, not as an error.
			if (!CONNECTED(tp) && ISSET(tp->t_state, TTYS_ISOPEN)) {
				mutex_spin_exit(&tty_lock);
				return 0;
			}
			// A nonblocking read fails here unless a VTIME timer is still running, in which case
			// it sleeps out the remaining time.
			if ((flag & TTY_IO_NDELAY) && (!has_stime || slp <= 0)) {
				mutex_spin_exit(&tty_lock);
				return EWOULDBLOCK;
			}
			error = ttysleep(tp, &tp->t_rawcv, true, timo);
			// VMIN 0 with the time used up is a successful read of no bytes. With a VMIN above 0 a
			// timeout goes back to the loop, where the spent timer lets the partial data through.
			if (error == EWOULDBLOCK && cc[VMIN] == 0 && !ISSET(lflag, ICANON)) {
				mutex_spin_exit(&tty_lock);
				return 0;
			}
			if (error && error != EWOULDBLOCK) {
				mutex_spin_exit(&tty_lock);
				return error;
			}
			goto loop;
		}
		mutex_spin_exit(&tty_lock);

		// Copy out.
		while (uio->uio_resid > 0) {
			// The lock is held for each queue removal only, because the copy to user space may
			// fault and sleep.
			mutex_spin_enter(&tty_lock);
			int c = getc(qp);
			mutex_spin_exit(&tty_lock);
			if (c < 0)
				break;
			// Both ISIG and IEXTEN must be set. The suspend takes effect when the character is
			// read, not when it is typed. As the first character it pauses the reader and starts
			// over; after other bytes it ends the read so that those are returned.
			if (CCEQ_EXT(cc[VDSUSP], c) && ISSET(lflag, ISIG | IEXTEN) &&
			    (lflag & (ISIG | IEXTEN)) == (ISIG | IEXTEN)) {
				mutex_spin_enter(&tty_lock);
				ttysig(tp, TTYSIG_PG1, SIGTSTP);
				if (first) {
					error = ttypause(tp, hz);
					if (error) {
						mutex_spin_exit(&tty_lock);
						return error;
					}
					goto loop;
				}
				mutex_spin_exit(&tty_lock);
				break;
			}
			// The end-of-file character is consumed but not copied, so when it stands first the
			// read returns no bytes.
			if (CCEQ_EXT(cc[VEOF], c) && ISSET(lflag, ICANON))
				break;
			u_char ch = (u_char)c;
			error = tty_uiomove(&ch, 1, uio);
			if (error)
				break;
			if (uio->uio_resid == 0)
				break;
			// Unlike end of file, a line delimiter has already been copied by now; a canonical
			// read stops after one line even if the buffer has room.
			if (ISSET(lflag, ICANON) && TTBREAKC(c, lflag, cc))
				break;
			first = false;
		}
	}

	mutex_spin_enter(&tty_lock);
	// Input was blocked because the queue grew too full. Once it falls below a fifth of t_qsize
	// the sender is let go, by queueing the start character, by the driver's flow hook, or both.
	// The blocked flag is cleared only if one of them succeeds, so a later read can try again.
	if (ISSET(tp->t_state, TTYS_INBLOCK) && tp->t_rawq.cl_count < tp->t_qsize / 5) {
		if (ISSET(tp->t_iflag, IXOFF) && cc[VSTART] != _POSIX_VDISABLE &&
		    putc(cc[VSTART], &tp->t_outq) == 0) {
			tp->t_state &= ~TTYS_INBLOCK;
			ttstart(tp);
		}
		if (ISSET(tp->t_cflag, CHWFLOW) && tp->t_hwiflow != nullptr &&
		    (*tp->t_hwiflow)(tp, 0) != 0)
			tp->t_state &= ~TTYS_INBLOCK;
	}
	mutex_spin_exit(&tty_lock);
	return error;
}

// Writing.

int
ttwrite(struct tty *tp, struct uio *uio, int flag)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	u_char obuf[TTY_CHUNK];
	u_char *cp = obuf;
	// Bytes already copied into obuf but not yet queued. It survives a jump back to loop, so a
	// sleep in the middle of a chunk loses nothing.
	int cc = 0;
	int hiwat = tp->t_hiwat;
	int error = 0;

	mutex_spin_enter(&tty_lock);
loop:
	if (!CONNECTED(tp)) {
		// A line that dropped while open is an error. One that is not open yet is waited for on
		// t_rawcv.
		if (ISSET(tp->t_state, TTYS_ISOPEN)) {
			error = EIO;
			goto out_locked;
		}
		if (flag & TTY_IO_NDELAY) {
			error = EWOULDBLOCK;
			goto out_locked;
		}
		error = ttysleep(tp, &tp->t_rawcv, true, 0);
		if (error)
			goto out_locked;
		goto loop;
	}
	// Background writes are held back only under TOSTOP. A masked SIGTTOU or a vfork child lets
	// the write through, while a group without job control gets EIO.
	if (isbackground(p, tp) && ISSET(tp->t_lflag, TOSTOP) && !(p->p_lflag & PL_PPWAIT) &&
	    !tty_sigmasked(l, SIGTTOU)) {
		if (p->p_pgrp->pg_jobc == 0) {
			error = EIO;
			goto out_locked;
		}
		mutex_spin_exit(&tty_lock);
		tty_pgsignal_self(p, SIGTTOU);
		mutex_spin_enter(&tty_lock);
		error = ttypause(tp, hz);
		if (error)
			goto out_locked;
		goto loop;
	}
	mutex_spin_exit(&tty_lock);

	while (uio->uio_resid > 0 || cc > 0) {
		// While output is being discarded the write claims to have taken everything, including
		// what is still in obuf.
		if (ISSET(tp->t_lflag, FLUSHO)) {
			uio->uio_resid = 0;
			return 0;
		}
		if (tp->t_outq.cl_count > hiwat)
			goto ovhiwat;
		if (cc == 0) {
			cc = uio->uio_resid < TTY_CHUNK ? uio->uio_resid : TTY_CHUNK;
			cp = obuf;
			error = tty_uiomove(cp, (size_t)cc, uio);
			if (error) {
				cc = 0;
				goto out;
			}
		}
		mutex_spin_enter(&tty_lock);
		while (cc > 0) {
			int ce;
			if (!ISSET(tp->t_oflag, OPOST)) {
				ce = cc;
			} else {
				// Finds the longest run of characters that need no output processing, so it can be
				// queued in one call. A special character at the front goes through ttyoutput by
				// itself.
				ce = 0;
				while (ce < cc && (char_type[cp[ce]] & CCLASSMASK) == 0)
					ce++;
				if (ce == 0) {
					tp->t_rocount = 0;
					// A result of 0 or more means the character did not fit. cp and cc stay as
					// they are, and the same character is tried again after the wait.
					if (ttyoutput(*cp, tp) >= 0) {
						mutex_spin_exit(&tty_lock);
						// The queue ran out of space below the normal mark, so the mark is lowered
						// to force a wait. With 40 bytes queued it becomes 39, and the writer goes
						// on only after at least one byte has drained.
						hiwat = tp->t_outq.cl_count - 1;
						goto ovhiwat;
					}
					cp++;
					cc--;
					if (ISSET(tp->t_lflag, FLUSHO) || tp->t_outq.cl_count > hiwat) {
						mutex_spin_exit(&tty_lock);
						goto ovhiwat;
					}
					continue;
				}
			}
			tp->t_rocount = 0;
			// b_to_q returns how many bytes did not fit. Subtracting that leaves the number
			// queued, by which the column, the pointers and the counters advance.
			int i = b_to_q(cp, ce, &tp->t_outq);
			ce -= i;
			tp->t_column = (short)(tp->t_column + ce);
			cp += ce;
			cc -= ce;
			tk_nout += (uint64_t)ce;
			tp->t_outcc += ce;
			if (i > 0) {
				mutex_spin_exit(&tty_lock);
				hiwat = tp->t_outq.cl_count - 1;
				goto ovhiwat;
			}
			if (ISSET(tp->t_lflag, FLUSHO) || tp->t_outq.cl_count > hiwat)
				break;
		}
		ttstart(tp);
		mutex_spin_exit(&tty_lock);
		continue;

	ovhiwat:
		mutex_spin_enter(&tty_lock);
		ttstart(tp);
		// ttstart may have drained enough already; testing again under the lock avoids sleeping
		// for a wakeup that has come and gone. The loop label expects tty_lock held.
		if (tp->t_outq.cl_count <= hiwat)
			goto loop;
		if (flag & TTY_IO_NDELAY) {
			error = EWOULDBLOCK;
			goto out_locked;
		}
		error = ttysleep(tp, &tp->t_outcv, true, 0);
		if (error)
			goto out_locked;
		goto loop;
	}
	goto out;

out_locked:
	mutex_spin_exit(&tty_lock);
out:
	// Gives back bytes taken from the user but never queued. In a write of 250 with 60 of the
	// first 100 queued, uio_resid goes from 150 to 190, so the caller sees 60 written.
	uio->uio_resid += cc;
	return error;
}

// Control commands.

int
ttioctl(struct tty *tp, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct proc *p = l->l_proc;
	int error;

	if (is_bg_command(cmd)) {
		error = tty_bgcheck_ttou(tp, l);
		if (error)
			return error;
	}

	switch (cmd) {
	case TIOCHPCL:
		mutex_spin_enter(&tty_lock);
		tp->t_cflag |= HUPCL;
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCEXCL:
		mutex_spin_enter(&tty_lock);
		tp->t_state |= TTYS_EXCLUSIVE;
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCNXCL:
		mutex_spin_enter(&tty_lock);
		tp->t_state &= ~TTYS_EXCLUSIVE;
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCDRAIN:
		return ttywait(tp);
	case TIOCSCTTY:
		mutex_enter(proc_lock);
		mutex_spin_enter(&tty_lock);
		{
			struct session *s = p->p_pgrp->pg_session;
			// Only a session leader may do this. If its session already has a terminal, or this
			// terminal already has a session, the two must belong together; repeating the command
			// is then harmless.
			if (s->s_leader != p ||
			    ((s->s_ttyvp != nullptr || tp->t_session != nullptr) &&
			     tp->t_session != s)) {
				mutex_spin_exit(&tty_lock);
				mutex_exit(proc_lock);
				return EPERM;
			}
			// t_session carries one reference to the session, taken only when the field was empty,
			// so a repeated command does not count twice.
			if (tp->t_session == nullptr)
				proc_sesshold(s);
			tp->t_session = s;
			tp->t_pgrp = p->p_pgrp;
			s->s_ttyp = tp;
			p->p_lflag |= PL_CONTROLT;
		}
		mutex_spin_exit(&tty_lock);
		mutex_exit(proc_lock);
		return 0;
	case TIOCSTART:
		mutex_spin_enter(&tty_lock);
		if (ISSET(tp->t_state, TTYS_STOPPED) || ISSET(tp->t_lflag, FLUSHO)) {
			tp->t_lflag &= ~FLUSHO;
			tp->t_state &= ~TTYS_STOPPED;
			ttstart(tp);
		}
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCSTOP:
		mutex_spin_enter(&tty_lock);
		if (!ISSET(tp->t_state, TTYS_STOPPED)) {
			tp->t_state |= TTYS_STOPPED;
			tty_stop(tp, 0);
		}
		mutex_spin_exit(&tty_lock);
		return 0;
	case FIONSPACE:
		mutex_spin_enter(&tty_lock);
		*(int *)data = tp->t_outq.cl_size - tp->t_outq.cl_count;
		mutex_spin_exit(&tty_lock);
		return 0;
	case FIONWRITE:
	case TIOCOUTQ:
		mutex_spin_enter(&tty_lock);
		*(int *)data = tp->t_outq.cl_count;
		mutex_spin_exit(&tty_lock);
		return 0;
	case FIOGETOWN:
		// A terminal without a session answers anyone; otherwise the caller must have it as its
		// controlling terminal. Group 42 is reported as -42, the form in which FIOSETOWN accepts a
		// group.
		if (tp->t_session != nullptr && !isctty(p, tp))
			return ENOTTY;
		*(int *)data = tp->t_pgrp ? -tp->t_pgrp->pg_id : 0;
		return 0;
	case FIONREAD:
		mutex_spin_enter(&tty_lock);
		*(int *)data = ttnread(tp);
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCGETD:
		*(int *)data = tp->t_ldisc->l_no;
		return 0;
	case TIOCGSID:
		if (!isctty(p, tp))
			return ENOTTY;
		*(int *)data = tp->t_session->s_sid;
		return 0;
	case TIOCGPGRP:
		if (!isctty(p, tp))
			return ENOTTY;
		*(int *)data = tp->t_pgrp ? tp->t_pgrp->pg_id : -1;
		return 0;
	case TIOCGQSIZE:
		*(int *)data = tp->t_qsize;
		return 0;
	case TIOCGWINSZ:
		memcpy(data, &tp->t_winsize, sizeof(tp->t_winsize));
		return 0;
	case TIOCGLINED:
		strlcpy((char *)data, tp->t_ldisc->l_name, 32);
		return 0;
	case TIOCGETA:
		mutex_spin_enter(&tty_lock);
		memcpy(data, &tp->t_termios, sizeof(struct termios));
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCSTI:
		// A caller without this authorization may still insert input if it has the terminal open
		// for reading and it is its own controlling terminal.
		if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_STI, tp) != 0) {
			if (!(flag & TTY_FREAD))
				return EPERM;
			if (!isctty(p, tp))
				return EACCES;
		}
		(*tp->t_ldisc->l_rint)(*(u_char *)data, tp);
		return 0;
	case FIOSETOWN:
	case TIOCSPGRP: {
		int v = *(int *)data;
		// Held from the lookup until t_pgrp is stored, so that the group found stays valid in
		// between.
		mutex_enter(proc_lock);
		struct pgrp *pg;
		if (cmd == TIOCSPGRP) {
			if (v == -1) {
				mutex_exit(proc_lock);
				return EINVAL;
			}
			if (!isctty(p, tp)) {
				mutex_exit(proc_lock);
				return ENOTTY;
			}
			pg = pgrp_find(v);
			if (pg == nullptr || pg->pg_session != tp->t_session) {
				mutex_exit(proc_lock);
				return EPERM;
			}
		} else {
			if (tp->t_session != nullptr && !isctty(p, tp)) {
				mutex_exit(proc_lock);
				return ENOTTY;
			}
			// A negative value names a group and any other a process, whose group is then used.
			// Either way the group must belong to the terminal's session.
			if (v < 0) {
				pg = pgrp_find(-v);
				if (pg == nullptr) {
					mutex_exit(proc_lock);
					return EINVAL;
				}
			} else {
				struct proc *q = proc_find(v);
				if (q == nullptr) {
					mutex_exit(proc_lock);
					return ESRCH;
				}
				pg = q->p_pgrp;
			}
			if (pg->pg_session != tp->t_session) {
				mutex_exit(proc_lock);
				return EPERM;
			}
		}
		mutex_spin_enter(&tty_lock);
		tp->t_pgrp = pg;
		mutex_spin_exit(&tty_lock);
		mutex_exit(proc_lock);
		return 0;
	}
	case FIOASYNC:
		mutex_spin_enter(&tty_lock);
		if (*(int *)data)
			tp->t_state |= TTYS_ASYNC;
		else
			tp->t_state &= ~TTYS_ASYNC;
		mutex_spin_exit(&tty_lock);
		return 0;
	case FIONBIO:
		return 0;
	case TIOCFLUSH: {
		int flags = *(int *)data;
		// 0 means both queues; otherwise bits other than the two queue flags are dropped.
		flags = flags == 0 ? FREAD_Q | FWRITE_Q : flags & (FREAD_Q | FWRITE_Q);
		mutex_spin_enter(&tty_lock);
		ttyflush(tp, flags);
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	case TIOCSETD:
		return tty_setldisc(tp, ttyldisc_lookup_bynum(*(int *)data), flag);
	case TIOCSLINED: {
		char *name = (char *)data;
		// The name field is 32 bytes, and the caller may have filled it without a terminator.
		name[31] = '\0';
		return tty_setldisc(tp, ttyldisc_lookup(name), flag);
	}
	case TIOCCONS:
		return tty_setcons(tp, *(int *)data, l);
	case TIOCSTAT: {
		// The allocation may sleep, so it comes before either lock. The two locks are then taken
		// one after the other, as ttygetinfo needs proc_lock and ttyputinfo needs tty_lock.
		char *buf = (char *)kmem_alloc(200, KM_SLEEP);
		mutex_enter(proc_lock);
		ttygetinfo(tp, 0, buf, 200);
		mutex_exit(proc_lock);
		mutex_spin_enter(&tty_lock);
		ttyputinfo(tp, buf);
		mutex_spin_exit(&tty_lock);
		kmem_free(buf, 200);
		return 0;
	}
	case TIOCSQSIZE: {
		int s;
		error = tty_get_qsize(&s, *(int *)data);
		if (error == 0 && s != tp->t_qsize)
			error = tty_set_qsize(tp, s);
		return error;
	}
	case TIOCSWINSZ:
		mutex_spin_enter(&tty_lock);
		// SIGWINCH is sent only if the size really differs, so setting the same size again does
		// not disturb the foreground group.
		if (memcmp(&tp->t_winsize, data, sizeof(struct winsize)) != 0) {
			memcpy(&tp->t_winsize, data, sizeof(struct winsize));
			ttysig(tp, TTYSIG_PG1, SIGWINCH);
		}
		mutex_spin_exit(&tty_lock);
		return 0;
	case TIOCSETA:
	case TIOCSETAW:
	case TIOCSETAF:
		return tty_settermios(tp, cmd, (const struct termios *)data);
	}

	rw_enter(&ttcompat_lock, RW_READER);
	if (ttcompatvec == nullptr) {
		// The lock is given up while the module loads, so that whoever installs ttcompatvec can
		// take it as writer. The pointer is tested again afterwards because loading may fail, and
		// then EPASSTHROUGH tells the caller that the command was not handled here.
		rw_exit(&ttcompat_lock);
		(void)module_autoload("compat", 0);
		rw_enter(&ttcompat_lock, RW_READER);
	}
	error = ttcompatvec != nullptr ? (*ttcompatvec)(tp, cmd, data, flag, l) : EPASSTHROUGH;
	rw_exit(&ttcompat_lock);
	return error;
}

// The signal queue.

void
ttysig(struct tty *tp, enum ttysigtype st, int sig)
{
	KASSERT(mutex_owned(&tty_lock));
	KASSERT(sig >= 1 && sig <= 128);
	sigset_t *sp = &tp->t_sigs[st][(sig - 1) / 64];
	int bit = (sig - 1) % 64 + 1;
	if (sigset_has(sp, bit))
		return;
	sigset_add(sp, bit);
	if (tp->t_sigcount++ == 0)
		TAILQ_INSERT_TAIL(&tty_sigqueue, tp, t_sigqueue);
	// Before tty_init has set up the handler, a signal is queued but nothing is scheduled.
	if (tty_sigsih != nullptr)
		softint_schedule(tty_sigsih);
}

void
ttysigintr(void *)
{
	// Kept for the whole drain: delivery and ttygetinfo need it, and it must come before tty_lock.
	mutex_enter(proc_lock);
	for (;;) {
		mutex_spin_enter(&tty_lock);
		struct tty *tp = TAILQ_FIRST(&tty_sigqueue);
		if (tp == nullptr) {
			mutex_spin_exit(&tty_lock);
			break;
		}
		KASSERT(tp->t_sigcount > 0);
		int st, sig = 0;
		// Each round takes one signal, the lowest numbered of the first target kind that has any.
		for (st = 0; st < TTYSIG_COUNT; st++) {
			for (int s = 1; s <= 64; s++) {
				if (sigset_has(&tp->t_sigs[st][0], s)) {
					sig = s;
					break;
				}
			}
			if (sig != 0)
				break;
		}
		KASSERT(sig != 0);
		sigset_del(&tp->t_sigs[st][0], sig);
		if (--tp->t_sigcount == 0)
			TAILQ_REMOVE(&tty_sigqueue, tp, t_sigqueue);
		// Copied under tty_lock for use after it is dropped. The control commands that change the
		// foreground group hold proc_lock, so they cannot switch it before delivery.
		struct pgrp *pgrp = tp->t_pgrp;
		struct session *sess = tp->t_session;
		bool lflag_isig = ISSET(tp->t_lflag, ISIG);
		if (sig == SIGINFO) {
			// A one-time request: this SIGINFO is delivered to the group even with ISIG off.
			// Without it and without ISIG, the status line may still be printed but no signal is
			// sent.
			if (ISSET(tp->t_state, TTYS_SIGREQ)) {
				tp->t_state &= ~TTYS_SIGREQ;
				lflag_isig = true;
			}
			if (!ISSET(tp->t_lflag, NOKERNINFO)) {
				mutex_spin_exit(&tty_lock);
				char *buf = (char *)kmem_alloc(200, KM_SLEEP);
				ttygetinfo(tp, 1, buf, 200);
				mutex_spin_enter(&tty_lock);
				ttyputinfo(tp, buf);
				kmem_free(buf, 200);
			}
			if (!lflag_isig) {
				mutex_spin_exit(&tty_lock);
				continue;
			}
		}
		mutex_spin_exit(&tty_lock);
		switch (st) {
		case TTYSIG_PG1:
			if (pgrp != nullptr)
				pgsignal(pgrp, sig, 1);
			break;
		case TTYSIG_PG2:
			// Differs from the first group kind only in the last argument, which becomes 0 if the
			// terminal has no session.
			if (pgrp != nullptr)
				pgsignal(pgrp, sig, sess != nullptr);
			break;
		case TTYSIG_LEADER:
			if (sess != nullptr && sess->s_leader != nullptr)
				psignal(sess->s_leader, sig);
			break;
		}
	}
	mutex_exit(proc_lock);
}

// The status line.

void
ttygetinfo(struct tty *tp, int fromsig, char *buf, size_t bufsz)
{
	KASSERT(mutex_owned(proc_lock));
	// append needs a terminated string, and the early return below must leave an empty one.
	buf[0] = '\0';
	const char *msg = nullptr;
	struct proc *pick = nullptr;
	if (tp->t_session == nullptr) {
		msg = "not a controlling terminal\n";
	} else if (tp->t_pgrp == nullptr) {
		msg = "no foreground process group\n";
	} else if ((pick = LIST_FIRST(&tp->t_pgrp->pg_members)) == nullptr) {
		msg = "empty foreground process group\n";
	} else {
		struct proc *p;
		for (p = LIST_NEXT(pick, p_pglist); p != nullptr; p = LIST_NEXT(p, p_pglist)) {
			// Both process locks are needed to compare, and taking the lower address first gives
			// all such pairs one order, which prevents deadlock. a and b keep their values when
			// pick changes, so the right locks are released.
			struct proc *a = pick < p ? pick : p, *b = pick < p ? p : pick;
			mutex_enter(&a->p_lock);
			mutex_enter(&b->p_lock);
			struct lwp *lp = LIST_FIRST(&pick->p_lwps), *lq = LIST_FIRST(&p->p_lwps);
			if (lq != nullptr && (lp == nullptr || proc_compare(pick, lp, p, lq)))
				pick = p;
			mutex_exit(&b->p_lock);
			mutex_exit(&a->p_lock);
		}
		if (fromsig && pick->p_sigacts != nullptr &&
		    (SIGACTION(pick, SIGINFO).sa_flags & SA_NOKERNINFO))
			return;
	}

	// Fixed point to hundredths with rounding: a load of 1.5 is 1.5 * FSCALE, giving 150, printed
	// as 1.50.
	int load = (int)((averunnable.ldavg[0] * 100 + FSCALE / 2) >> FSHIFT);
	append(buf, bufsz, "load: %d.%02d ", load / 100, load % 100);
	if (pick == nullptr) {
		append(buf, bufsz, "%s", msg);
		return;
	}
	append(buf, bufsz, " cmd: %s %d [", pick->p_comm, pick->p_pid);
	fixpt_t pctcpu = 0;
	mutex_enter(&pick->p_lock);
	struct lwp *l;
	LIST_FOREACH(l, &pick->p_lwps, l_sibling) {
		// Only LWPs that are running or ready to run show a program counter, the running ones with
		// their CPU too. The others show their wait message, or iowait if they have no wait
		// channel.
		const struct trapframe *tf = l->l_stat == LSONPROC || l->l_stat == LSRUN
		    ? lwp_trapframe(l) : nullptr;
		u_long pc = tf != nullptr ? tf->tf_pc : 0;
		if (l->l_stat == LSONPROC)
			append(buf, bufsz, "%#lx/%d", pc, (int)cpu_index(l->l_cpu));
		else if (l->l_stat == LSRUN)
			append(buf, bufsz, "%#lx", pc);
		else if (l->l_wchan != nullptr)
			append(buf, bufsz, "%s", l->l_wmesg);
		else
			append(buf, bufsz, "iowait");
		append(buf, bufsz, "%s", LIST_NEXT(l, l_sibling) != nullptr ? " " : "] ");
		pctcpu += l->l_pctcpu;
	}
	// A process whose LWPs are gone (a zombie) still closes its list.
	if (LIST_EMPTY(&pick->p_lwps))
		append(buf, bufsz, "] ");
	pctcpu += pick->p_pctcpu;
	struct timeval ut = {}, st = {};
	calcru(pick, &ut, &st, nullptr, nullptr);
	long rss = 0;
	// A process being created or already exiting is shown with a size of 0. Otherwise pages of
	// 4096 bytes become kilobytes, so 25 pages print as 100k.
	if (pick->p_stat != SIDL && pick->p_stat != SDYING && pick->p_stat != SZOMB &&
	    pick->p_stat != SDEAD && pick->p_vmspace != nullptr)
		rss = (long)pick->p_vmspace->vm_rssize * 4096 / 1024;
	mutex_exit(&pick->p_lock);

	// Adds half a hundredth so that the division by 10000 rounds. 0.996 s becomes 1001000
	// microseconds, which carries into the seconds and prints as 1.00, not as 0.100.
	ut.tv_usec += 5000;
	if (ut.tv_usec >= 1000000) {
		ut.tv_sec++;
		ut.tv_usec -= 1000000;
	}
	st.tv_usec += 5000;
	if (st.tv_usec >= 1000000) {
		st.tv_sec++;
		st.tv_usec -= 1000000;
	}
	// Scales to hundredths of a percent with rounding, then drops the fraction: a share of 0.1299
	// gives 1299 and prints as 12%.
	int pct = (int)((((uint64_t)pctcpu * 10000 + FSCALE / 2) >> FSHIFT) / 100);
	append(buf, bufsz, "%ld.%02ldu %ld.%02lds %d%% %ldk", (long)ut.tv_sec,
	    (long)(ut.tv_usec / 10000), (long)st.tv_sec, (long)(st.tv_usec / 10000), pct, rss);
}

void
ttyputinfo(struct tty *tp, char *str)
{
	KASSERT(mutex_owned(&tty_lock));
	// The line is dropped rather than waited for when the output queue is overfull.
	if (ttycheckoutq_wlock(tp, 0) == 0)
		return;
	ttyprintf_nolock(tp, "%s\n", str);
	// Same reset as in ttwrite whenever it queues output.
	tp->t_rocount = 0;
}

// Output room and kernel output to a terminal.

int
ttycheckoutq_wlock(struct tty *tp, int wait)
{
	KASSERT(mutex_owned(&tty_lock));
	int hiwat = tp->t_hiwat;
	bool interrupted = false;
	// The gap of 200 stops callers from waiting over every small excess. With a mark of 1000, 1150
	// queued bytes pass at once, but 1250 must first drain to 1000.
	if (tp->t_outq.cl_count > hiwat + 200) {
		while (tp->t_outq.cl_count > hiwat) {
			ttstart(tp);
			// After an interrupting signal the loop makes one last attempt to start output, then
			// gives up with 0 if the queue is still above the mark. Without wait the answer is 0
			// after a single start.
			if (!wait || interrupted)
				return 0;
			int error = cv_timedwait_sig(&tp->t_outcv, &tty_lock, hz);
			if (error == EINTR)
				interrupted = true;
		}
	}
	return 1;
}

int
ttycheckoutq(struct tty *tp, int wait)
{
	mutex_spin_enter(&tty_lock);
	int r = ttycheckoutq_wlock(tp, wait);
	mutex_spin_exit(&tty_lock);
	return r;
}

// For callers that already hold tty_lock: the extra flag is the one tputchar checks before taking
// the lock, which would otherwise be entered twice.
void
ttyprintf_nolock(struct tty *tp, const char *fmt, ...)
{
	KASSERT(mutex_owned(&tty_lock));
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, TTY_PRF_TTY | TTY_PRF_NOTTYLOCK, tp, nullptr, ap);
	va_end(ap);
}

void
ttyprintf(struct tty *tp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, TTY_PRF_TTY, tp, nullptr, ap);
	va_end(ap);
}

int
tputchar(int c, int flags, struct tty *tp)
{
	bool lock = !(flags & TTY_PRF_NOTTYLOCK);
	if (lock)
		mutex_spin_enter(&tty_lock);
	int r = -1;
	if (CONNECTED(tp)) {
		// A newline is sent as carriage return and newline, so kernel messages start at the left
		// margin.
		if (c == '\n')
			(void)ttyoutput('\r', tp);
		(void)ttyoutput(c, tp);
		ttstart(tp);
		r = 0;
	}
	if (lock)
		mutex_spin_exit(&tty_lock);
	return r;
}

// Polling.

int
ttnread(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	if (ISSET(tp->t_lflag, PENDIN))
		ttypend_locked(tp);
	if (ISSET(tp->t_lflag, ICANON))
		return tp->t_canq.cl_count;
	// In raw mode both queues count, but with no timer fewer than VMIN bytes are reported as 0,
	// because a read would still block. With VMIN 5 and 3 bytes waiting the result is 0; with
	// VTIME set it is 3.
	int nread = tp->t_canq.cl_count + tp->t_rawq.cl_count;
	if (nread < tp->t_cc[VMIN] && tp->t_cc[VTIME] == 0)
		nread = 0;
	return nread;
}

int
ttpoll(struct tty *tp, int events, struct lwp *l)
{
	int revents = 0;
	mutex_spin_enter(&tty_lock);
	if ((events & (POLLIN | POLLRDNORM)) && ttnread(tp) > 0)
		revents |= events & (POLLIN | POLLRDNORM);
	if ((events & (POLLOUT | POLLWRNORM)) && tp->t_outq.cl_count <= tp->t_lowat)
		revents |= events & (POLLOUT | POLLWRNORM);
	if ((events & POLLHUP) && !CONNECTED(tp))
		revents |= POLLHUP;
	// The caller is recorded only if nothing is ready, and in the same hold of tty_lock as the
	// tests, so a wakeup under that lock cannot slip in between. Hang-up waits on the read side.
	if (revents == 0) {
		if (events & (POLLIN | POLLHUP | POLLRDNORM))
			selrecord(l, &tp->t_rsel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(l, &tp->t_wsel);
	}
	mutex_spin_exit(&tty_lock);
	return revents;
}

// Terminal notes hang on the side's selinfo; a hint with NOTE_SUBMIT comes
// from a wake-up that holds tty_lock already.
namespace {

void
filt_ttyrdetach(struct knote *kn)
{
	struct tty *tp = (struct tty *)kn->kn_hook;
	mutex_spin_enter(&tty_lock);
	SLIST_REMOVE(&tp->t_rsel.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&tty_lock);
}

void
filt_ttywdetach(struct knote *kn)
{
	struct tty *tp = (struct tty *)kn->kn_hook;
	mutex_spin_enter(&tty_lock);
	SLIST_REMOVE(&tp->t_wsel.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&tty_lock);
}

int
filt_ttyread(struct knote *kn, long hint)
{
	struct tty *tp = (struct tty *)kn->kn_hook;
	// The hint tells whether the caller already owns tty_lock; taking it again would deadlock.
	// ttnread requires it in either case.
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&tty_lock);
	kn->kn_data = ttnread(tp);
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&tty_lock);
	return kn->kn_data > 0;
}

int
filt_ttywrite(struct knote *kn, long hint)
{
	struct tty *tp = (struct tty *)kn->kn_hook;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&tty_lock);
	kn->kn_data = tp->t_outq.cl_size - tp->t_outq.cl_count;
	// Writable only at or below the low-water mark, like ttpoll, though kn_data reports the free
	// space either way.
	bool ready = tp->t_outq.cl_count <= tp->t_lowat && CONNECTED(tp);
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&tty_lock);
	return ready;
}

// The attach slot is null because ttykqfilter links the note itself.
constexpr struct filterops ttyread_filtops = {1, nullptr, filt_ttyrdetach, filt_ttyread};
constexpr struct filterops ttywrite_filtops = {1, nullptr, filt_ttywdetach, filt_ttywrite};

}  // namespace

int
ttykqfilter(dev_t dev, struct knote *kn)
{
	struct tty *tp = cdev_tty(dev);
	if (tp == nullptr)
		return ENXIO;
	struct klist *list;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		list = &tp->t_rsel.sel_klist;
		kn->kn_fop = &ttyread_filtops;
		break;
	case EVFILT_WRITE:
		list = &tp->t_wsel.sel_klist;
		kn->kn_fop = &ttywrite_filtops;
		break;
	default:
		return EINVAL;
	}
	// Set before the note goes on the list, since a wakeup can run the filter, which reads
	// kn_hook, as soon as it is linked.
	kn->kn_hook = tp;
	mutex_spin_enter(&tty_lock);
	SLIST_INSERT_HEAD(list, kn, kn_selnext);
	mutex_spin_exit(&tty_lock);
	return 0;
}

// The device-scope listener and start-up.

int
tty_listener_cb(kauth_cred_t, int action, void *, void *arg0, void *, void *, void *)
{
	if (action != KAUTH_DEVICE_TTY_OPEN)
		return KAUTH_RESULT_DEFER;
	struct tty *tp = (struct tty *)arg0;
	// Opening is allowed unless the terminal is open and marked exclusive. That case is deferred
	// and not denied, which leaves the decision to the other listeners.
	if (!ISSET(tp->t_state, TTYS_ISOPEN) || !ISSET(tp->t_state, TTYS_EXCLUSIVE))
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

void
tty_init(void)
{
	// Both locks must exist before the soft interrupt is set up, as ttysigintr takes tty_lock.
	mutex_init(&tty_lock, MUTEX_DEFAULT, IPL_VM);
	rw_init(&ttcompat_lock);
	tty_sigsih = softint_establish(SOFTINT_CLOCK, ttysigintr, nullptr);
	KASSERT(tty_sigsih != nullptr);
	tty_listener = kauth_listen_scope(KAUTH_SCOPE_DEVICE, tty_listener_cb, nullptr);
}
INIT_STEP(tty_init);

// Sysctl nodes: kern.tkstat's counters and kern.tty.qsize.

namespace {

constexpr int KERN_TKSTAT = 59;

int
sysctl_kern_tty_qsize(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	// The new value lands in a local copy, and tty_qsize is written only through tty_get_qsize,
	// whose error is returned to the caller. A plain read ends earlier, when newp is null.
	int qsize = tty_qsize;
	node.sysctl_data = &qsize;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	return tty_get_qsize(&tty_qsize, qsize);
}

} // namespace

SYSCTL_SETUP(sysctl_kern_tty_setup, "kern.tkstat and kern.tty")
{
	const struct sysctlnode *rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "tkstat",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, KERN_TKSTAT, CTL_EOL);
	static const struct { const char *name; int num; uint64_t *v; } counters[] = {
		{"nin", 1, &tk_nin}, {"nout", 2, &tk_nout}, {"cancc", 3, &tk_cancc},
		{"rawcc", 4, &tk_rawcc},
	};
	// The counters hang below the tkstat node in rnode under fixed numbers and without the write
	// flag, so they can only be read.
	for (auto &c : counters)
		sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_QUAD, c.name,
		    nullptr, nullptr, 0, c.v, 0, c.num, CTL_EOL);
	// Cleared so that the next call fills it with the tty node, under which qsize is then created.
	rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "tty", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "qsize", nullptr, sysctl_kern_tty_qsize, 0, nullptr, 0, CTL_CREATE,
	    CTL_EOL);
}
