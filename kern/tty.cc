// The terminal record and its queues, input and output processing, echo
// and erase, flushing, opening, closing and carrier.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/tty.h"
#include "sys/select.h"
#include "kern/tty_impl.h"
#include "lib/libkern/libkern.h"

// The one terminal spin lock (IPL_VM = level 5): every record's queues,
// state, termios, counters and signal sets, and the global lists and
// constty. Taken after proc_lock, never before it.
kmutex_t tty_lock;
struct ttylist_head ttylist = TAILQ_HEAD_INITIALIZER(ttylist);
int tty_count;
// Queue size given to new terminals. ttylopen also brings an existing terminal to this size when
// its own differs.
int tty_qsize = TTY_MINQSIZE;
// Totals over the terminals, updated under tty_lock; each record keeps its own counts of raw,
// canonical and output characters beside them.
uint64_t tk_nin, tk_nout, tk_rawcc, tk_cancc;

const cc_t ttydefchars[NCCS] = {
	4, 255, 255, 127, 23, 21, 18, 255, 3, 28, 26, 25, 17, 19, 22, 15, 1, 0, 20, 255,
};

namespace {

// Later tests override earlier ones, so tab starts as CONTROL and ends as TAB. The alpha bit is
// added to the class rather than replacing it: 'a' is ORDINARY with CCLASS_ALPHA, and codes from
// 128 up count as alpha too.
constexpr unsigned char
char_class(int c)
{
	unsigned char t = ORDINARY;
	if (c < 32 || c == 127)
		t = CONTROL;
	if (c == 8)
		t = BACKSPACE;
	if (c == 9)
		t = TAB;
	if (c == 10)
		t = NEWLINE;
	if (c == 12)
		t = VTAB;
	if (c == 13)
		t = RETURN;
	if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
	    c == '_' || c >= 128)
		t |= CCLASS_ALPHA;
	return t;
}

// Filled in at compile time, so that char_type below can be a constant array that needs no
// start-up code.
struct char_table {
	unsigned char v[256];
	constexpr char_table() : v()
	{
		for (int i = 0; i < 256; i++)
			v[i] = char_class(i);
	}
};

constexpr char_table char_type_table;

inline bool
CCEQ(cc_t v, int c)
{
	return CCEQ_EXT(v, c);
}

inline int
CCLASS(int c)
{
	// The 0xff mask drops flags such as TTY_QUOTE before indexing, and CCLASSMASK drops the alpha
	// bit so that the result can be used in a switch.
	return char_type[c & 0xff] & CCLASSMASK;
}

inline bool
ISALPHA(int c)
{
	return (char_type[c & 0xff] & CCLASS_ALPHA) != 0;
}

// Rounds up to a multiple of 64: 180 gives 192, and 192 stays 192.
int
roundup64(int x)
{
	return (x + 63) & ~63;
}

} // namespace

void
ttypend_locked(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	// Cleared before the replay, because ttyinput_wlock calls this function whenever PENDIN is set
	// and would otherwise recurse.
	tp->t_lflag &= ~PENDIN;
	// Tells ttyinput_wlock that these characters have been through it before, so ISTRIP is not
	// applied again and their quote bits survive.
	tp->t_state |= TTYS_RETYPE;
	struct clist tq = tp->t_rawq;
	tp->t_rawq.cl_count = 0;
	tp->t_rawq.cl_first = tp->t_rawq.cl_last = nullptr;
	// The detached characters still live in the raw queue's storage; take
	// them out in order before the replay can overwrite them.
	int n = tq.cl_count;
	int *buf = n ? (int *)kmem_alloc((size_t)n * sizeof(int), KM_NOSLEEP) : nullptr;
	if (buf != nullptr) {
		for (int i = 0; i < n; i++)
			buf[i] = getc(&tq);
		for (int i = 0; i < n; i++)
			(void)ttyinput_wlock(buf[i], tp);
		kmem_free(buf, (size_t)n * sizeof(int));
	}
	tp->t_state &= ~TTYS_RETYPE;
}

const unsigned char char_type[256] = {
#define R(i) char_type_table.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
	R64(0), R64(64), R64(128), R64(192),
#undef R64
#undef R8
#undef R
};

// Record, queues and water marks.

struct tty *
tty_alloc(void)
{
	struct tty *tp = (struct tty *)kmem_zalloc(sizeof(*tp), KM_SLEEP);
	callout_init(&tp->t_restart_ch, CALLOUT_MPSAFE);
	callout_setfunc(&tp->t_restart_ch, ttrstrt, tp);
	tp->t_qsize = tty_qsize;
	// The two input queues are created with room for quote marks, since ttyinput_wlock stores
	// characters with TTY_QUOTE; the output queue needs none.
	clalloc(&tp->t_rawq, tp->t_qsize, 1);
	clalloc(&tp->t_canq, tp->t_qsize, 1);
	clalloc(&tp->t_outq, tp->t_qsize, 0);
	cv_init(&tp->t_rawcv, "ttyraw");
	cv_init(&tp->t_rawcvf, "ttyrawf");
	cv_init(&tp->t_cancv, "ttycan");
	cv_init(&tp->t_cancvf, "ttycanf");
	cv_init(&tp->t_outcv, "ttyout");
	cv_init(&tp->t_outcvf, "ttyoutf");
	selinit(&tp->t_rsel);
	selinit(&tp->t_wsel);
	tp->t_ldisc = ttyldisc_default();
	tp->t_dev = NODEV;
	return tp;
}

void
tty_free(struct tty *tp)
{
	// proc_lock comes before tty_lock, the order required wherever both are held.
	mutex_enter(proc_lock);
	mutex_spin_enter(&tty_lock);
	tty_sigqueue_remove(tp);
	mutex_spin_exit(&tty_lock);
	mutex_exit(proc_lock);

	// Waits for a restart that is already running. ttrstrt takes tty_lock, so this must happen
	// with that lock released, and before the queues it may use are freed.
	callout_halt(&tp->t_restart_ch, nullptr);
	callout_destroy(&tp->t_restart_ch);
	ttyldisc_release(tp->t_ldisc);
	clfree(&tp->t_rawq);
	clfree(&tp->t_canq);
	clfree(&tp->t_outq);
	cv_destroy(&tp->t_rawcv);
	cv_destroy(&tp->t_rawcvf);
	cv_destroy(&tp->t_cancv);
	cv_destroy(&tp->t_cancvf);
	cv_destroy(&tp->t_outcv);
	cv_destroy(&tp->t_outcvf);
	seldestroy(&tp->t_rsel);
	seldestroy(&tp->t_wsel);
	kmem_free(tp, sizeof(*tp));
}

void
tty_attach(struct tty *tp)
{
	mutex_spin_enter(&tty_lock);
	TAILQ_INSERT_TAIL(&ttylist, tp, t_link);
	++tty_count;
	mutex_spin_exit(&tty_lock);
}

void
tty_detach(struct tty *tp)
{
	mutex_spin_enter(&tty_lock);
	--tty_count;
	TAILQ_REMOVE(&ttylist, tp, t_link);
	mutex_spin_exit(&tty_lock);
}

// Rounds down to a power of two before the range check: 1500 has its highest bit at position 10
// and becomes 1024. *qsize is written only on success.
int
tty_get_qsize(int *qsize, int newsize)
{
	if (newsize <= 0)
		return EINVAL;
	int b = 31 - __builtin_clz((unsigned)newsize);
	newsize = 1 << b;
	if (newsize < TTY_MINQSIZE || newsize > TTY_MAXQSIZE)
		return EINVAL;
	*qsize = newsize;
	return 0;
}

int
tty_set_qsize(struct tty *tp, int newsize)
{
	struct clist rawq, canq, outq;
	// Allocated before the spin lock is taken, as allocation may sleep; for the same reason the
	// old queues are freed after it is released.
	clalloc(&rawq, newsize, 1);
	clalloc(&canq, newsize, 1);
	clalloc(&outq, newsize, 0);

	mutex_spin_enter(&tty_lock);
	// Queued output would be lost with the old queue, so the change is refused and the new queues
	// are given back.
	if (tp->t_outq.cl_count != 0) {
		mutex_spin_exit(&tty_lock);
		clfree(&rawq);
		clfree(&canq);
		clfree(&outq);
		return EBUSY;
	}
	struct clist orawq = tp->t_rawq, ocanq = tp->t_canq, ooutq = tp->t_outq;
	tp->t_qsize = newsize;
	tp->t_rawq = rawq;
	tp->t_canq = canq;
	tp->t_outq = outq;
	// The water marks are fractions of the queue size and have to follow it.
	ttsetwater(tp);
	mutex_spin_exit(&tty_lock);
	clfree(&orawq);
	clfree(&ocanq);
	clfree(&ooutq);
	return 0;
}

void
ttsetwater(struct tty *tp)
{
	// Taking ten bits per character, 1200 baud gives 120 characters a second. With a 1024-byte
	// queue the low mark is half a second's worth, 60, within its limits of 32 and 256. The high
	// mark starts at 120 + 60 = 180, within 128 and 2048, and is rounded up to 192.
	int cps = tp->t_ospeed / 10;
	int x = cps / 2;
	int lo = tp->t_qsize / 32, hi = tp->t_qsize / 4;
	tp->t_lowat = x < lo ? lo : (x > hi ? hi : x);
	x = cps + tp->t_lowat;
	lo = roundup64(tp->t_qsize / 8);
	hi = roundup64(2 * tp->t_qsize);
	x = x < lo ? lo : (x > hi ? hi : x);
	tp->t_hiwat = roundup64(x);
}

void
ttychars(struct tty *tp)
{
	memcpy(tp->t_cc, ttydefchars, sizeof(ttydefchars));
}

// Walks the table up to an entry whose speed is -1, so every table needs that end mark. The result
// is -1 for an unknown speed.
int
ttspeedtab(int speed, const struct speedtab *table)
{
	for (; table->sp_speed != -1; table++)
		if (table->sp_speed == speed)
			return table->sp_code;
	return -1;
}

// Input.

int
ttyinput(int c, struct tty *tp)
{
	if (!ISSET(tp->t_cflag, CREAD))
		return 0;
	mutex_spin_enter(&tty_lock);
	int error = ttyinput_wlock(c, tp);
	mutex_spin_exit(&tty_lock);
	return error;
}

int
ttyinput_wlock(int c, struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	// Input left over from a mode change is replayed first, so that the new character lands behind
	// it. The flags are read only afterwards, because the replay clears PENDIN.
	if (ISSET(tp->t_lflag, PENDIN))
		ttypend_locked(tp);

	tcflag_t lflag = tp->t_lflag;
	if (ISSET(lflag, ICANON)) {
		++tk_cancc;
		++tp->t_cancc;
	} else {
		++tk_rawcc;
		++tp->t_rawcc;
	}
	++tk_nin;

	cc_t *cc = tp->t_cc;
	tcflag_t iflag = tp->t_iflag;
	int err = c & TTY_ERRORMASK;
	if (err) {
		c &= ~TTY_ERRORMASK;
		// A framing error on a zero byte is a break. It is ignored, turned into SIGINT with both
		// queues flushed, or stored as a mark; with none of these flags set it goes on as a plain
		// zero character.
		if ((err & TTY_FE) && c == 0) {
			if (ISSET(iflag, IGNBRK))
				return 0;
			if (ISSET(iflag, BRKINT)) {
				ttyflush(tp, FREAD_Q | FWRITE_Q);
				ttysig(tp, TTYSIG_PG1, SIGINT);
				return 0;
			}
			if (ISSET(iflag, PARMRK))
				goto parmrk;
		} else if (((err & TTY_PE) && ISSET(iflag, INPCK)) || (err & TTY_FE)) {
			if (ISSET(iflag, IGNPAR))
				return 0;
			if (ISSET(iflag, PARMRK)) {
			parmrk:
				(void)putc(0377 | TTY_QUOTE, &tp->t_rawq);
				(void)putc(0 | TTY_QUOTE, &tp->t_rawq);
				(void)putc(c | TTY_QUOTE, &tp->t_rawq);
				return 0;
			}
			// A damaged character that is neither ignored nor marked is read as zero.
			c = 0;
		}
	} else if (c == 0377 &&
	    (iflag & (ISTRIP | IGNPAR | INPCK | PARMRK)) == (INPCK | PARMRK)) {
		(void)putc(0377 | TTY_QUOTE, &tp->t_rawq);
		(void)putc(0377 | TTY_QUOTE, &tp->t_rawq);
		// The real 0377 was stored twice, so that a reader can tell it from the 0377, 0, character
		// sequence that marks an error.
		goto endcase;
	}

	// Block the sender before the queues fill.
	if ((ISSET(iflag, IXOFF) || ISSET(tp->t_cflag, CHWFLOW)) &&
	    tp->t_rawq.cl_count + tp->t_canq.cl_count >= tp->t_qsize / 2 &&
	    !ISSET(tp->t_state, TTYS_INBLOCK) &&
	    (!ISSET(lflag, ICANON) || tp->t_canq.cl_count != 0)) {
		// In canonical mode the test above also wants something in t_canq: without a finished line
		// the reader cannot drain the queues, and a blocked sender could never complete one.
		if (ISSET(iflag, IXOFF) && cc[VSTOP] != _POSIX_VDISABLE &&
		    putc(cc[VSTOP], &tp->t_outq) == 0) {
			tp->t_state |= TTYS_INBLOCK;
			ttstart(tp);
		}
		if (ISSET(tp->t_cflag, CHWFLOW) && tp->t_hwiflow != nullptr &&
		    (*tp->t_hwiflow)(tp, 1) != 0)
			tp->t_state |= TTYS_INBLOCK;
	}

	if (ISSET(iflag, ISTRIP) && !ISSET(tp->t_state, TTYS_RETYPE))
		c &= 0177;

	if (!ISSET(lflag, EXTPROC)) {
		// The character after the literal-next one gets the quote bit, which keeps it from
		// matching the control characters tested below, so it is stored as data.
		if (ISSET(tp->t_state, TTYS_LITNEXT)) {
			tp->t_state &= ~TTYS_LITNEXT;
			c |= TTY_QUOTE;
		}
		if (ISSET(lflag, IEXTEN)) {
			if (CCEQ(cc[VLNEXT], c)) {
				if (ISSET(lflag, ECHO)) {
					// Shows a caret and steps back onto it, so that the echo of the quoted
					// character overwrites it.
					if (ISSET(lflag, ECHOE)) {
						(void)ttyoutput('^', tp);
						(void)ttyoutput('\b', tp);
					} else {
						ttyecho(c, tp);
					}
				}
				tp->t_state |= TTYS_LITNEXT;
				goto endcase;
			}
			if (CCEQ(cc[VDISCARD], c)) {
				if (ISSET(lflag, FLUSHO)) {
					tp->t_lflag &= ~FLUSHO;
				} else {
					ttyflush(tp, FWRITE_Q);
					ttyecho(c, tp);
					if (tp->t_rawq.cl_count + tp->t_canq.cl_count)
						ttyretype(tp);
					// Set last, because ttyecho clears FLUSHO and the echo and the retyped line
					// would otherwise be discarded.
					tp->t_lflag |= FLUSHO;
				}
				// Skips restartoutput, which would clear the FLUSHO just set.
				goto startoutput;
			}
		}
		if (ISSET(lflag, ISIG)) {
			if (CCEQ(cc[VINTR], c) || CCEQ(cc[VQUIT], c)) {
				// The flush comes before the echo, so that the echoed character is not thrown away
				// with the old output.
				if (!ISSET(lflag, NOFLSH))
					ttyflush(tp, FREAD_Q | FWRITE_Q);
				ttyecho(c, tp);
				ttysig(tp, TTYSIG_PG1, CCEQ(cc[VINTR], c) ? SIGINT : SIGQUIT);
				goto endcase;
			}
			if (CCEQ(cc[VSUSP], c)) {
				if (!ISSET(lflag, NOFLSH))
					ttyflush(tp, FREAD_Q);
				ttyecho(c, tp);
				ttysig(tp, TTYSIG_PG1, SIGTSTP);
				goto endcase;
			}
		}
		if (ISSET(iflag, IXON)) {
			if (CCEQ(cc[VSTOP], c)) {
				// The first stop character halts output and returns without a restart. When start
				// and stop are different characters, a repeated stop changes nothing.
				if (!ISSET(tp->t_state, TTYS_STOPPED)) {
					tp->t_state |= TTYS_STOPPED;
					tty_stop(tp, 0);
					return 0;
				}
				if (!CCEQ(cc[VSTART], c))
					return 0;
				// A start character equal to the stop character toggles.
				goto endcase;
			}
			if (CCEQ(cc[VSTART], c))
				goto restartoutput;
		}
		if (c == '\r') {
			if (ISSET(iflag, IGNCR))
				goto endcase;
			if (ISSET(iflag, ICRNL))
				c = '\n';
		} else if (c == '\n' && ISSET(iflag, INLCR)) {
			c = '\r';
		}
	}
	if (!ISSET(lflag, EXTPROC) && ISSET(lflag, ICANON)) {
		if (CCEQ(cc[VERASE], c)) {
			// With nothing typed since the last finished line there is nothing to erase; lines
			// already in t_canq are out of reach.
			if (tp->t_rawq.cl_count)
				ttyrub(unputc(&tp->t_rawq), tp);
			goto endcase;
		}
		if (CCEQ(cc[VKILL], c)) {
			// The line is rubbed out character by character only if all of it is still undisturbed
			// on the screen, which equal counts show. Otherwise the kill character is echoed, with
			// a newline if asked for, and the line is discarded.
			if (ISSET(lflag, ECHOKE) && tp->t_rawq.cl_count == tp->t_rocount &&
			    !ISSET(lflag, ECHOPRT)) {
				while (tp->t_rawq.cl_count)
					ttyrub(unputc(&tp->t_rawq), tp);
			} else {
				ttyecho(c, tp);
				if (ISSET(lflag, ECHOK) || ISSET(lflag, ECHOKE))
					ttyecho('\n', tp);
				while (getc(&tp->t_rawq) > 0)
					continue;
				tp->t_rocount = 0;
			}
			tp->t_state &= ~TTYS_LOCAL;
			goto endcase;
		}
		if (ISSET(lflag, IEXTEN) && CCEQ(cc[VWERASE], c)) {
			int ch;
			// Trailing blanks first.
			while ((ch = unputc(&tp->t_rawq)) == ' ' || ch == '\t')
				ttyrub(ch, tp);
			if (ch == -1)
				goto endcase;
			// One more, then the rest of the word.
			ttyrub(ch, tp);
			ch = unputc(&tp->t_rawq);
			if (ch == -1)
				goto endcase;
			if (ch == ' ' || ch == '\t') {
				(void)putc(ch, &tp->t_rawq);
				goto endcase;
			}
			// The class comes from the second character removed. With ALTWERASE the word ends
			// where the class changes: erasing in foo.bar removes bar, then meets the dot, which
			// is put back, and leaves foo. with its dot. Without it only a blank ends the word.
			bool alpha = ISALPHA(ch);
			do {
				ttyrub(ch, tp);
				ch = unputc(&tp->t_rawq);
				if (ch == -1)
					goto endcase;
			} while (ch != ' ' && ch != '\t' &&
			    (!ISSET(lflag, ALTWERASE) || ISALPHA(ch) == alpha));
			(void)putc(ch, &tp->t_rawq);
			goto endcase;
		}
		if (ISSET(lflag, IEXTEN) && CCEQ(cc[VREPRINT], c)) {
			ttyretype(tp);
			goto endcase;
		}
		if (ISSET(lflag, IEXTEN) && CCEQ(cc[VSTATUS], c)) {
			ttysig(tp, TTYSIG_PG1, SIGINFO);
			goto endcase;
		}
	}

	// Store the character.
	if (tp->t_rawq.cl_count + tp->t_canq.cl_count >= tp->t_qsize) {
		// With both input queues full the new character is lost either way. IMAXBEL keeps what is
		// queued and rings the bell, if the output queue is below its high mark; without it, input
		// and output are flushed.
		if (ISSET(iflag, IMAXBEL)) {
			if (tp->t_outq.cl_count < tp->t_hiwat)
				(void)ttyoutput(CTRL('g'), tp);
		} else {
			ttyflush(tp, FREAD_Q | FWRITE_Q);
		}
		goto endcase;
	}
	if (putc(c, &tp->t_rawq) < 0)
		goto endcase;
	if (!ISSET(lflag, ICANON)) {
		ttwakeup(tp);
		ttyecho(c, tp);
		goto endcase;
	}
	if (TTBREAKC(c, lflag, cc)) {
		// The line is finished: its characters move to the canonical queue, where editing cannot
		// reach them, and the count of echoed characters starts again for the next line.
		tp->t_rocount = 0;
		catq(&tp->t_rawq, &tp->t_canq);
		ttwakeup(tp);
	} else if (tp->t_rocount++ == 0) {
		// The column where the line starts, taken before the echo below moves it. ttyrub measures
		// tabs from here.
		tp->t_rocol = tp->t_column;
	}
	if (ISSET(tp->t_state, TTYS_PRTERASE)) {
		tp->t_state &= ~TTYS_PRTERASE;
		(void)ttyoutput('/', tp);
	}
	{
		int i = tp->t_column;
		ttyecho(c, tp);
		// Moves the cursor back over an echoed end-of-file character: shown as ^D it takes two
		// columns and gets two backspaces, while an echo that moves nothing gets none.
		if (CCEQ(cc[VEOF], c) && ISSET(lflag, ECHO)) {
			u_int adv = (u_int)(tp->t_column - i);
			u_int n = adv < 2 ? adv : 2;
			while (n-- > 0)
				(void)ttyoutput('\b', tp);
		}
	}

endcase:
	// Stopped output stays stopped unless IXANY lets any character restart it. Equal start and
	// stop characters also fall through, which makes the second press restart output.
	if (ISSET(tp->t_state, TTYS_STOPPED) && !ISSET(iflag, IXANY) &&
	    cc[VSTART] != cc[VSTOP])
		return 0;
restartoutput:
	tp->t_lflag &= ~FLUSHO;
	tp->t_state &= ~TTYS_STOPPED;
startoutput:
	ttstart(tp);
	return 0;
}

// Output.

int
ttyoutput(int c, struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	tcflag_t oflag = tp->t_oflag;
	bool flusho = ISSET(tp->t_lflag, FLUSHO);
	if (!ISSET(oflag, OPOST)) {
		tk_nout++;
		tp->t_outcc++;
		if (!flusho && putc(c, &tp->t_outq))
			return c;
		return -1;
	}
	c &= TTY_CHARMASK;
	if (c == '\t' && ISSET(oflag, OXTABS) && !ISSET(tp->t_lflag, EXTPROC)) {
		// At column 10 a tab needs 6 spaces. If only 4 fit, the column becomes 14 and the tab is
		// returned; offered again, it needs just the remaining 2.
		int n = 8 - (tp->t_column & 7);
		int notout = 0;
		if (!flusho) {
			static const u_char spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
			notout = b_to_q(spaces, n, &tp->t_outq);
			n -= notout;
			tk_nout += (uint64_t)n;
			tp->t_outcc += n;
		}
		tp->t_column = (short)(tp->t_column + n);
		return notout ? '\t' : -1;
	}
	if (c == CEOT && ISSET(oflag, ONOEOT))
		return -1;
	if (c == '\n' && ISSET(oflag, ONLCR)) {
		tk_nout++;
		tp->t_outcc++;
		if (!flusho && putc('\r', &tp->t_outq))
			return c;
	} else if (c == '\r') {
		// A return becomes a newline, or is dropped when the cursor is already at column 0,
		// depending on the flags.
		if (ISSET(oflag, OCRNL))
			c = '\n';
		else if (ISSET(oflag, ONOCR) && tp->t_column == 0)
			return -1;
	}
	tk_nout++;
	tp->t_outcc++;
	if (!flusho && putc(c, &tp->t_outq))
		return c;

	switch (CCLASS(c)) {
	case BACKSPACE:
		if (tp->t_column > 0)
			--tp->t_column;
		break;
	case CONTROL:
	case VTAB:
		break;
	case NEWLINE:
		// A bare newline moves down and keeps the column, unless a return goes with it or the
		// terminal performs one itself.
		if (ISSET(oflag, ONLCR | ONLRET))
			tp->t_column = 0;
		break;
	case RETURN:
		tp->t_column = 0;
		break;
	case ORDINARY:
		++tp->t_column;
		break;
	case TAB:
		// Goes to the next multiple of 8: 10 | 7 is 15, plus 1 is 16.
		tp->t_column = (short)((tp->t_column | 7) + 1);
		break;
	}
	return -1;
}

void
ttyecho(int c, struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	// New echo ends output discarding, except while ttyrub is measuring a tab and depends on
	// FLUSHO to keep the replayed echo off the screen.
	if (!ISSET(tp->t_state, TTYS_TABCOUNT))
		tp->t_lflag &= ~FLUSHO;
	if (ISSET(tp->t_lflag, EXTPROC) ||
	    (!ISSET(tp->t_lflag, ECHO) && (!ISSET(tp->t_lflag, ECHONL) || c != '\n')))
		return;
	if (ISSET(tp->t_lflag, ECHOCTL) &&
	    ((((c & TTY_CHARMASK) <= 037) && c != '\t' && c != '\n') ||
	     (c & TTY_CHARMASK) == 0177)) {
		(void)ttyoutput('^', tp);
		c &= TTY_CHARMASK;
		if (c == 0177)
			c = '?';
		else
			c += 'A' - 1;
	}
	(void)ttyoutput(c, tp);
}

// Removes the echo of c, which the caller has already taken off the raw queue. After a retype it
// returns without lowering t_rocount, because ttyretype has just set it from the queue.
void
ttyrub(int c, struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	if (!ISSET(tp->t_lflag, ECHO) || ISSET(tp->t_lflag, EXTPROC))
		return;
	tp->t_lflag &= ~FLUSHO;
	if (ISSET(tp->t_lflag, ECHOE)) {
		if (tp->t_rocount == 0) {
			// Output has disturbed the echo of the line.
			ttyretype(tp);
			return;
		}
		if (c == ('\t' | TTY_QUOTE) || c == ('\n' | TTY_QUOTE)) {
			ttyrubo(tp, 2);
		} else {
			switch (CCLASS(c &= TTY_CHARMASK)) {
			case ORDINARY:
				ttyrubo(tp, 1);
				break;
			case BACKSPACE:
			case CONTROL:
			case NEWLINE:
			case RETURN:
			case VTAB:
				if (ISSET(tp->t_lflag, ECHOCTL))
					ttyrubo(tp, 2);
				break;
			case TAB: {
				// Some of the line is not where its echo left it, so the width cannot be worked
				// out and the line is typed anew.
				if (tp->t_rocount < tp->t_rawq.cl_count) {
					ttyretype(tp);
					return;
				}
				// A tab's width depends on where it began, so the rest of the line is echoed again
				// with output discarded. For ab and a tab from column 0, the cursor is at 8 and
				// the replay ends at 2; the difference of 6 becomes six backspaces.
				int savecol = tp->t_column;
				tp->t_state |= TTYS_TABCOUNT;
				tp->t_lflag |= FLUSHO;
				tp->t_column = tp->t_rocol;
				int tabc;
				for (u_char *cp = firstc(&tp->t_rawq, &tabc); cp;
				     cp = nextc(&tp->t_rawq, cp, &tabc))
					ttyecho(tabc, tp);
				tp->t_lflag &= ~FLUSHO;
				tp->t_state &= ~TTYS_TABCOUNT;
				savecol -= tp->t_column;
				// Puts the real cursor column back, since the backspaces written below lower it
				// themselves.
				tp->t_column = (short)(tp->t_column + savecol);
				if (savecol > 8)
					savecol = 8;
				while (--savecol >= 0)
					(void)ttyoutput('\b', tp);
				break;
			}
			default:
				printf("ttyrub: would panic c = %d, val = %d\n", c, CCLASS(c));
			}
		}
	} else if (ISSET(tp->t_lflag, ECHOPRT)) {
		// Printing erase opens with one backslash and then shows each erased character.
		// ttyinput_wlock closes the group with a slash at the next stored character.
		if (!ISSET(tp->t_state, TTYS_PRTERASE)) {
			tp->t_state |= TTYS_PRTERASE;
			(void)ttyoutput('\\', tp);
		}
		ttyecho(c, tp);
	} else {
		ttyecho(tp->t_cc[VERASE], tp);
	}
	--tp->t_rocount;
}

void
ttyrubo(struct tty *tp, int cnt)
{
	// Backspace, space, backspace: the space wipes the cell and the cursor ends one column to the
	// left.
	while (cnt-- > 0) {
		(void)ttyoutput('\b', tp);
		(void)ttyoutput(' ', tp);
		(void)ttyoutput('\b', tp);
	}
}

void
ttyretype(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	if (tp->t_cc[VREPRINT] != _POSIX_VDISABLE)
		ttyecho(tp->t_cc[VREPRINT], tp);
	(void)ttyoutput('\n', tp);
	int c;
	for (u_char *cp = firstc(&tp->t_canq, &c); cp; cp = nextc(&tp->t_canq, cp, &c))
		ttyecho(c, tp);
	for (u_char *cp = firstc(&tp->t_rawq, &c); cp; cp = nextc(&tp->t_rawq, cp, &c))
		ttyecho(c, tp);
	tp->t_state &= ~TTYS_PRTERASE;
	// The raw line has just been echoed in full, so its count matches the queue again and ttyrub
	// can erase in place.
	tp->t_rocount = (short)tp->t_rawq.cl_count;
	tp->t_rocol = 0;
}

// Flushing and draining.

void
ttyflush(struct tty *tp, int rw)
{
	KASSERT(mutex_owned(&tty_lock));
	if (rw & FREAD_Q) {
		ndflush(&tp->t_canq, tp->t_canq.cl_count);
		ndflush(&tp->t_rawq, tp->t_rawq.cl_count);
		tp->t_rocount = 0;
		tp->t_rocol = 0;
		tp->t_state &= ~TTYS_LOCAL;
		ttwakeup(tp);
	}
	if (rw & FWRITE_Q) {
		// Leaves the terminal running, so that output queued after the flush is not held by an
		// earlier stop. Both kinds of waiter are then told of the empty queue.
		tp->t_state &= ~TTYS_STOPPED;
		tty_stop(tp, rw);
		ndflush(&tp->t_outq, tp->t_outq.cl_count);
		cv_broadcast(&tp->t_outcv);
		ttwwakeup(tp);
	}
}

int
ttywait(struct tty *tp)
{
	int error = 0;
	mutex_spin_enter(&tty_lock);
	// ttypull also wakes sleepers at the low mark, when output remains, so the condition is tested
	// again after each sleep. Without a driver start routine or a connection the output could not
	// drain, and the wait ends without an error.
	while ((tp->t_outq.cl_count || ISSET(tp->t_state, TTYS_BUSY)) && CONNECTED(tp) &&
	    tp->t_oproc) {
		(*tp->t_oproc)(tp);
		error = ttysleep(tp, &tp->t_outcv, true, 0);
		if (error)
			break;
	}
	mutex_spin_exit(&tty_lock);
	return error;
}

int
ttywflush(struct tty *tp)
{
	int error = ttywait(tp);
	// Input is thrown away only when the output has drained; an interrupted wait leaves it in
	// place.
	if (error == 0) {
		mutex_spin_enter(&tty_lock);
		ttyflush(tp, FREAD_Q);
		mutex_spin_exit(&tty_lock);
	}
	return error;
}

// Opening, closing and carrier.

int
ttylopen(dev_t device, struct tty *tp)
{
	mutex_spin_enter(&tty_lock);
	tp->t_dev = device;
	if (!ISSET(tp->t_state, TTYS_ISOPEN)) {
		tp->t_state |= TTYS_ISOPEN;
		memset(&tp->t_winsize, 0, sizeof(tp->t_winsize));
		tp->t_flags = 0;
	}
	mutex_spin_exit(&tty_lock);
	// Done after unlocking, because tty_set_qsize takes tty_lock itself. If output is still queued
	// it refuses, and the terminal keeps its old size.
	if (tty_qsize != tp->t_qsize)
		(void)tty_set_qsize(tp, tty_qsize);
	return 0;
}

int
ttyopen(struct tty *tp, int dialout, int nonblock)
{
	int error = 0;
	mutex_spin_enter(&tty_lock);
	if (dialout) {
		// A dial-out open fails when the terminal is already open for other use, while further
		// dial-out opens are let through.
		if (ISSET(tp->t_state, TTYS_ISOPEN) && !ISSET(tp->t_state, TTYS_DIALOUT))
			error = EBUSY;
		else
			tp->t_state |= TTYS_DIALOUT;
	} else if (nonblock) {
		if (ISSET(tp->t_state, TTYS_DIALOUT))
			error = EBUSY;
	} else {
		// An ordinary open waits for a connection and for the dial-out use to end. Both ttymodem,
		// when carrier appears, and ttyclose wake t_rawcv through ttwakeup.
		while (ISSET(tp->t_state, TTYS_DIALOUT) || !CONNECTED(tp)) {
			tp->t_waitopen++;
			error = ttysleep(tp, &tp->t_rawcv, true, 0);
			tp->t_waitopen--;
			if (error)
				break;
		}
	}
	mutex_spin_exit(&tty_lock);
	return error;
}

int
ttylclose(struct tty *tp, int flag)
{
	if (flag & TTY_FNONBLOCK) {
		mutex_spin_enter(&tty_lock);
		ttyflush(tp, FREAD_Q | FWRITE_Q);
		mutex_spin_exit(&tty_lock);
	} else {
		(void)ttywflush(tp);
	}
	return 0;
}

int
ttyclose(struct tty *tp)
{
	mutex_spin_enter(&tty_lock);
	if (constty == tp)
		constty = nullptr;
	// Flushed before the process group and state are cleared, since ttwakeup still looks at
	// TTYS_ASYNC. Sleepers it wakes need tty_lock to go on and so see the cleared state.
	ttyflush(tp, FREAD_Q | FWRITE_Q);
	tp->t_gen++;
	tp->t_pgrp = nullptr;
	tp->t_state = 0;
	// The session is taken out under the lock and released afterwards, because proc_lock may not
	// be taken while tty_lock is held.
	struct session *sess = tp->t_session;
	tp->t_session = nullptr;
	mutex_spin_exit(&tty_lock);
	if (sess != nullptr) {
		mutex_enter(proc_lock);
		// proc_sessrele releases proc_lock.
		proc_sessrele(sess);
	}
	return 0;
}

// Records a change of carrier. The result is 0 only when the loss cuts off an open terminal, whose
// session leader gets SIGHUP; CONNECTED decides whether the terminal still counts as connected
// without carrier.
int
ttymodem(struct tty *tp, int flag)
{
	mutex_spin_enter(&tty_lock);
	if (flag == 0) {
		if (ISSET(tp->t_state, TTYS_CARRIER)) {
			tp->t_state &= ~TTYS_CARRIER;
			if (ISSET(tp->t_state, TTYS_ISOPEN) && !CONNECTED(tp)) {
				ttysig(tp, TTYSIG_LEADER, SIGHUP);
				ttyflush(tp, FREAD_Q | FWRITE_Q);
				mutex_spin_exit(&tty_lock);
				return 0;
			}
		}
	} else if (!ISSET(tp->t_state, TTYS_CARRIER)) {
		tp->t_state |= TTYS_CARRIER;
		ttwakeup(tp);
	}
	mutex_spin_exit(&tty_lock);
	return 1;
}

// Unlike ttymodem it flushes nothing, wakes no one and does not test whether the terminal is open:
// losing carrier sends SIGHUP unless CLOCAL or MDMBUF is set.
int
nullmodem(struct tty *tp, int flag)
{
	mutex_spin_enter(&tty_lock);
	if (flag) {
		tp->t_state |= TTYS_CARRIER;
	} else {
		tp->t_state &= ~TTYS_CARRIER;
		if (!ISSET(tp->t_cflag, CLOCAL | MDMBUF)) {
			ttysig(tp, TTYSIG_LEADER, SIGHUP);
			mutex_spin_exit(&tty_lock);
			return 0;
		}
	}
	mutex_spin_exit(&tty_lock);
	return 1;
}

// Output start and wake-ups.

int
ttstart(struct tty *tp)
{
	if (tp->t_oproc != nullptr)
		(*tp->t_oproc)(tp);
	return 0;
}

// Callout routine for delayed output. It runs without tty_lock, so it takes the lock itself before
// clearing the delay and starting the driver.
void
ttrstrt(void *arg)
{
	struct tty *tp = (struct tty *)arg;
	mutex_spin_enter(&tty_lock);
	tp->t_state &= ~TTYS_TIMEOUT;
	ttstart(tp);
	mutex_spin_exit(&tty_lock);
}

bool
ttypull(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	// Writers are woken only once the queue has fallen to the low mark: with a mark of 60, nothing
	// happens at 61. The result says whether output is left to send.
	if (tp->t_outq.cl_count <= tp->t_lowat) {
		cv_broadcast(&tp->t_outcv);
		ttwwakeup(tp);
	}
	return tp->t_outq.cl_count != 0;
}

// Writers' select/poll and kqueue waiters.
void
ttwwakeup(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	selnotify(&tp->t_wsel, 0, NOTE_SUBMIT);
}

void
ttwakeup(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	selnotify(&tp->t_rsel, 0, NOTE_SUBMIT);
	if (ISSET(tp->t_state, TTYS_ASYNC))
		ttysig(tp, TTYSIG_PG2, SIGIO);
	cv_broadcast(&tp->t_rawcv);
}

// Console redirection.

// Read access to the console device decides who may take the console over;
// the path lookup that checks it joins with the file-system layer, and
// until then only the superuser may.
__attribute__((weak)) int
tty_console_access(struct lwp *l)
{
	return kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
}

int
tty_setcons(struct tty *tp, int on, struct lwp *l)
{
	mutex_spin_enter(&tty_lock);
	if (!on) {
		// Only the terminal that holds the console can give it up; for others this succeeds and
		// changes nothing.
		if (constty == tp)
			constty = nullptr;
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	if (constty != nullptr && constty != tp &&
	    (constty->t_state & (TTYS_CARRIER | TTYS_ISOPEN)) == (TTYS_CARRIER | TTYS_ISOPEN)) {
		mutex_spin_exit(&tty_lock);
		return EBUSY;
	}
	// The spin lock is released for the access check and taken again only to store the result.
	mutex_spin_exit(&tty_lock);
	int error = tty_console_access(l);
	if (error)
		return error;
	mutex_spin_enter(&tty_lock);
	constty = tp;
	mutex_spin_exit(&tty_lock);
	return 0;
}

// Whether a console's terminal has output under way that a kernel line
// waits for: running and not stopped.
bool
tty_cnrunning(const struct tty *tp)
{
	return tp != nullptr && (tp->t_state & (TTYS_BUSY | TTYS_STOPPED)) == TTYS_BUSY;
}

// Before a kernel line on a console, once its driver has sent the
// transmit run under way (which ended at runend in the output queue):
// sends the rest of the queue through put, so that the line does not land
// inside a program's. The queue needs the terminal lock; while that is held
// (by the context the console interrupted) nothing more goes and the result
// is false. The run's bytes leave the queue unless *flushedp says they
// already did; after, *flushedp is set, as nothing of the queue is the
// run's now: the transmit interrupt still ends it and the next start finds
// what comes after. At the serial level.
bool
tty_cndrain(struct tty *tp, const u_char *runend, bool *flushedp,
    void (*put)(void *, int), void *arg)
{
	if (!mutex_tryenter(&tty_lock))
		return false;
	if (!*flushedp)
		ndflush(&tp->t_outq, (int)(runend - tp->t_outq.cl_first));
	u_char buf[64];
	// Sends in pieces of up to 64 bytes until q_to_b finds the queue empty.
	for (int n; (n = q_to_b(&tp->t_outq, buf, (int)sizeof(buf))) > 0;)
		for (int i = 0; i < n; i++)
			(*put)(arg, buf[i]);
	*flushedp = true;
	mutex_spin_exit(&tty_lock);
	return true;
}
