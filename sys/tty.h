#ifndef _SYS_TTY_H_
#define _SYS_TTY_H_

// The terminal core: character lists, the per-line terminal record, line
// disciplines and the routines drivers and disciplines call.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/termios.h"
#include "sys/ttycom.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "sys/signal.h"
#include "sys/select.h"

struct uio;
struct lwp;
struct proc;
struct pgrp;
struct session;
struct tty;

// A character list: a ring of cl_size bytes, optionally with one quote
// bit per byte.
struct clist {
	u_char	*cl_first;		// first (oldest) character, null when empty
	u_char	*cl_last;		// where the next character goes, null when empty
	u_char	*cl_start;		// the storage
	u_char	*cl_end;		// one past the storage
	u_char	*cl_quote;		// quote bits, or null
	int	 cl_count;	// characters held
	int	 cl_size;	// capacity
};

int	clalloc(struct clist *, int, int);
void	clfree(struct clist *);
int	getc(struct clist *);
int	putc(int, struct clist *);
int	q_to_b(struct clist *, u_char *, int);
int	b_to_q(const u_char *, int, struct clist *);
int	ndqb(struct clist *, int);
void	ndflush(struct clist *, int);
u_char	*firstc(struct clist *, int *);
u_char	*nextc(struct clist *, u_char *, int *);
int	unputc(struct clist *);
void	catq(struct clist *, struct clist *);

// A line discipline.
struct ttyldisc {
	const char *l_name;
	LIST_ENTRY(ttyldisc) l_list;
	u_int	 l_refcnt;
	int	 l_no;
	int	(*l_open)(dev_t, struct tty *);
	int	(*l_close)(struct tty *, int);
	int	(*l_read)(struct tty *, struct uio *, int);
	int	(*l_write)(struct tty *, struct uio *, int);
	int	(*l_ioctl)(struct tty *, u_long, void *, int, struct lwp *);
	int	(*l_rint)(int, struct tty *);
	int	(*l_start)(struct tty *);
	int	(*l_modem)(struct tty *, int);
	int	(*l_poll)(struct tty *, int, struct lwp *);
};

// Signal delivery targets of ttysig.
enum ttysigtype : int {
	TTYSIG_PG1 = 0,		// foreground group, controlling-terminal members
	TTYSIG_PG2 = 1,		// the same, restricted only while in a session
	TTYSIG_LEADER = 2,	// the session leader
	TTYSIG_COUNT = 3,
};

// One terminal line. Everything below t_link is under tty_lock.
struct tty {
	TAILQ_ENTRY(tty) t_link;
	struct clist t_rawq;
	long	 t_rawcc;
	kcondvar_t t_rawcv, t_rawcvf;
	struct clist t_canq;
	long	 t_cancc;
	kcondvar_t t_cancv, t_cancvf;
	struct clist t_outq;
	long	 t_outcc;
	kcondvar_t t_outcv, t_outcvf;
	callout_t t_restart_ch;
	struct ttyldisc *t_ldisc;
	dev_t	 t_dev;
	int	 t_state;
	int	 t_waitopen;
	int	 t_flags;
	int	 t_qsize;
	struct pgrp *t_pgrp;
	struct session *t_session;
	struct termios t_termios;
	struct winsize t_winsize;
	void	(*t_oproc)(struct tty *);
	int	(*t_param)(struct tty *, struct termios *);
	int	(*t_hwiflow)(struct tty *, int);
	void	*t_softc;
	void	*t_sc;			// the line discipline's own record
	short	 t_column;
	short	 t_rocount;
	short	 t_rocol;
	int	 t_hiwat;
	int	 t_lowat;
	u_short	 t_gen;
	sigset_t t_sigs[TTYSIG_COUNT][2];	// 128 bits per target
	int	 t_sigcount;
	TAILQ_ENTRY(tty) t_sigqueue;
	struct selinfo t_rsel;		// readers' select/poll and kqueue notes
	struct selinfo t_wsel;		// writers'
};

#define t_cc		t_termios.c_cc
#define t_cflag		t_termios.c_cflag
#define t_iflag		t_termios.c_iflag
#define t_ispeed	t_termios.c_ispeed
#define t_lflag		t_termios.c_lflag
#define t_oflag		t_termios.c_oflag
#define t_ospeed	t_termios.c_ospeed

// t_state
enum : int {
	TTYS_SIGREQ = 0x1,
	TTYS_ASYNC = 0x2,
	TTYS_BUSY = 0x4,
	TTYS_CARRIER = 0x8,
	TTYS_DIALOUT = 0x10,
	TTYS_ISOPEN = 0x40,
	TTYS_INBLOCK = 0x80,
	TTYS_TIMEOUT = 0x100,
	TTYS_STOPPED = 0x200,
	TTYS_EXCLUSIVE = 0x400,
	TTYS_TABCOUNT = 0x1000,
	TTYS_PRTERASE = 0x2000,
	TTYS_LITNEXT = 0x4000,
	TTYS_RETYPE = 0x8000,
	TTYS_LOCAL = TTYS_TABCOUNT | TTYS_PRTERASE | TTYS_LITNEXT | TTYS_RETYPE | 0x800,
};

// Quote bit of queued characters; error bits of received ones.
enum : int {
	TTY_QUOTE = 0x100,
	TTY_CHARMASK = 0x000000ff,
	TTY_ERRORMASK = (int)0xff000000,
	TTY_FE = 0x01000000,
	TTY_PE = 0x02000000,
};

// Flags as the terminal routines take them: the file's open flags and the
// I/O flags of reads and writes.
enum : int {
	TTY_FREAD = 0x1,
	TTY_FWRITE = 0x2,
	TTY_FNONBLOCK = 0x4,
	TTY_IO_NDELAY = 0x100,
};

// Output to a terminal from the kernel printf engine.
enum : int {
	TTY_PRF_TTY = 0x2,
	TTY_PRF_NOTTYLOCK = 0x1000,
};

inline bool
CONNECTED(const struct tty *tp)
{
	return (tp->t_state & TTYS_CARRIER) || (tp->t_cflag & (CLOCAL | MDMBUF));
}

inline bool
ISSET(long t, long f) { return (t & f) != 0; }

// char_type classes.
enum : int {
	ORDINARY = 0, CONTROL = 1, BACKSPACE = 2, NEWLINE = 3, TAB = 4, VTAB = 5, RETURN = 6,
	CCLASSMASK = 0x3f, CCLASS_ALPHA = 0x40,
};
extern const unsigned char char_type[256];

extern kmutex_t tty_lock;
TAILQ_HEAD(ttylist_head, tty);
extern struct ttylist_head ttylist;
extern int tty_count;
extern int tty_qsize;
extern uint64_t tk_nin, tk_nout, tk_rawcc, tk_cancc;
extern struct tty *constty;
extern const cc_t ttydefchars[NCCS];

void	tty_init(void);
struct tty *tty_alloc(void);
void	tty_free(struct tty *);
void	tty_attach(struct tty *);
void	tty_detach(struct tty *);
int	tty_get_qsize(int *, int);
int	tty_set_qsize(struct tty *, int);
void	ttsetwater(struct tty *);
void	ttychars(struct tty *);
struct speedtab { int sp_speed; int sp_code; };
int	ttspeedtab(int, const struct speedtab *);

int	ttylopen(dev_t, struct tty *);
int	ttylclose(struct tty *, int);
int	ttyopen(struct tty *, int, int);
int	ttyclose(struct tty *);
int	ttymodem(struct tty *, int);
int	nullmodem(struct tty *, int);
int	ttyinput(int, struct tty *);
int	ttyinput_wlock(int, struct tty *);
int	ttyoutput(int, struct tty *);
void	ttyecho(int, struct tty *);
void	ttyrub(int, struct tty *);
void	ttyrubo(struct tty *, int);
void	ttyretype(struct tty *);
void	ttyflush(struct tty *, int);
int	ttywait(struct tty *);
int	ttywflush(struct tty *);
int	ttstart(struct tty *);
void	ttrstrt(void *);
bool	ttypull(struct tty *);
void	ttwakeup(struct tty *);
void	ttwwakeup(struct tty *);
bool	tty_cnrunning(const struct tty *);
bool	tty_cndrain(struct tty *, const u_char *, bool *, void (*)(void *, int), void *);

int	ttread(struct tty *, struct uio *, int);
int	ttwrite(struct tty *, struct uio *, int);
int	ttioctl(struct tty *, u_long, void *, int, struct lwp *);
int	ttpoll(struct tty *, int, struct lwp *);
int	ttnread(struct tty *);
int	ttykqfilter(dev_t, struct knote *);
void	ttysig(struct tty *, enum ttysigtype, int);
void	ttysigintr(void *);
int	ttysleep(struct tty *, kcondvar_t *, bool, int);
int	ttypause(struct tty *, int);
int	ttycheckoutq(struct tty *, int);
int	ttycheckoutq_wlock(struct tty *, int);
void	ttygetinfo(struct tty *, int, char *, size_t);
void	ttyputinfo(struct tty *, char *);
void	ttyprintf_nolock(struct tty *, const char *, ...) __attribute__((format(printf, 2, 3)));
int	tputchar(int, int, struct tty *);
void	ttyprintf(struct tty *, const char *, ...) __attribute__((format(printf, 2, 3)));
int	tty_listener_cb(struct kauth_cred *, int, void *, void *, void *, void *, void *);

// Line disciplines.
void	ttyldisc_init(void);
int	ttyldisc_attach(struct ttyldisc *);
int	ttyldisc_detach(struct ttyldisc *);
struct ttyldisc *ttyldisc_lookup(const char *);
struct ttyldisc *ttyldisc_lookup_bynum(int);
void	ttyldisc_release(struct ttyldisc *);
struct ttyldisc *ttyldisc_default(void);
int	ttynullioctl(struct tty *, u_long, void *, int, struct lwp *);
int	ttyerrpoll(struct tty *, int, struct lwp *);

// /dev/tty, the controlling terminal of the caller.
extern const struct cdevsw ctty_cdevsw;

#endif
