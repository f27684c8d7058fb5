// Pseudo-terminals: a master device and a slave terminal around one
// terminal record, with packet, user-control and remote modes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/pty.h"
#include "kern/tty_impl.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Joins a master device and a slave terminal through one pt_softc per minor, held in a table that
// pty_check grows on demand. Bytes the master writes enter the line discipline as input, or go
// straight to t_canq in remote mode; the slave's output collects in t_outq until the master reads
// it. A pair counts as in use while t_oproc is set, which ptcopen does and ptcclose undoes.
// tty_lock guards the queues and wakeups, while pt_softc_mutex guards the table. Sleepers recheck
// open state, carrier and queues after each wakeup, so changes to these must be followed by a
// wakeup.
extern int hz;

struct pt_softc {
	struct tty *pt_tty;
	int	 pt_flags;
	// Status bits waiting for a packet-mode reader; zero means nothing is pending. ptcread clears
	// them as it takes them.
	uint8_t	 pt_pktstat;
	// One pending user command. Zero means none, and a newer command replaces an unread one.
	uint8_t	 pt_usercmd;
	struct selinfo pt_rsel;		// master readers and their notes
	struct selinfo pt_wsel;		// master writers
};

struct pt_softc **pt_softc;
int npty;
int maxptys = DEFAULT_MAXPTYS;
// Adaptive: guards pt_softc, npty and maxptys. Records are published under
// it and never removed, so lookups by index read the table without it.
kmutex_t pt_softc_mutex;
int ptc_major = -1, pts_major = -1;
struct ptm_pty *ptm;

namespace {

constexpr int PTY_CHUNK = 100;

int
pty_uiomove(void *buf, size_t n, struct uio *uio)
{
	return uiomove(buf, n, uio);
}

// Does no checking: the minor must already have passed through pty_check, as it does in both open
// routines.
inline struct pt_softc *
pty_sc(dev_t dev)
{
	return pt_softc[minor(dev)];
}

void
pty_tablefull(void)
{
	tablefull("pty", "increase kern.maxptys");
}

bool
canq_empty(struct tty *tp)
{
	return tp->t_canq.cl_count == 0;
}

// Whether the master may write: the readable-room rule shared by poll.
bool
ptc_writable(struct pt_softc *pti, struct tty *tp)
{
	// Remote mode passes one record at a time, so the previous one must be gone before the next
	// may start.
	if (pti->pt_flags & PTF_REMOTE)
		return canq_empty(tp);
	// Outside the canonical exception, two bytes are held back: with t_qsize 1024, 1021 queued
	// bytes still allow a write and 1022 do not. In canonical mode an empty t_canq means no
	// finished line exists for the slave to drain, so input must stay open or the line could never
	// be completed.
	return tp->t_rawq.cl_count + tp->t_canq.cl_count < tp->t_qsize - 2 ||
	    (ISSET(tp->t_lflag, ICANON) && canq_empty(tp));
}

bool
ptc_readable(struct pt_softc *pti, struct tty *tp)
{
	return (tp->t_outq.cl_count && !ISSET(tp->t_state, TTYS_STOPPED)) ||
	    ((pti->pt_flags & PTF_PKT) && pti->pt_pktstat) ||
	    ((pti->pt_flags & PTF_UCNTL) && pti->pt_usercmd);
}

// The master's readers and writers: sleepers and select/kqueue waiters;
// under tty_lock.
void
ptc_rwakeup(struct pt_softc *pti, struct tty *tp)
{
	// The NOTE_SUBMIT hint tells the kqueue filters that tty_lock is already held, so they do not
	// take it again.
	selnotify(&pti->pt_rsel, 0, NOTE_SUBMIT);
	cv_broadcast(&tp->t_outcvf);
}

void
ptc_wwakeup(struct pt_softc *pti, struct tty *tp)
{
	selnotify(&pti->pt_wsel, 0, NOTE_SUBMIT);
	cv_broadcast(&tp->t_rawcvf);
}

} // namespace

// The table.

void
pty_init_table(int count)
{
	mutex_init(&pt_softc_mutex, MUTEX_DEFAULT, IPL_NONE);
	// At least two entries are insisted on; a smaller count, including zero or a negative one,
	// gives 16.
	if (count < 2)
		count = 16;
	pt_softc = (struct pt_softc **)kmem_zalloc(sizeof(*pt_softc) * (size_t)count, KM_SLEEP);
	npty = count;
}

void
ptyattach(int count)
{
	pty_init_table(count);
	ptmattach(1);
}

// The majors must be known before a pair is opened, since pty_makedev builds device numbers from
// them and ptyioctl tells master from slave by them.
void
ptmattach(int)
{
	pts_major = cdevsw_lookup_major(&pts_cdevsw);
	if (pts_major == -1)
		panic("ptmattach: Can't find pty slave in cdevsw");
	ptc_major = cdevsw_lookup_major(&ptc_cdevsw);
	if (ptc_major == -1)
		panic("ptmattach: Can't find pty master in cdevsw");
	ptm = &ptm_qorpty;
}

// Swaps the back-end and returns the previous one, so that a caller can put it back later.
struct ptm_pty *
pty_sethandler(struct ptm_pty *nptm)
{
	struct ptm_pty *old = ptm;
	ptm = nptm;
	return old;
}

// Makes sure that entry ptn exists, growing the table and creating the record as needed. Returns 0
// when it does, and ENXIO for a negative index or one at or above maxptys. It may sleep for
// memory, so it cannot be called with a spin lock held.
int
pty_check(int ptn)
{
	if (ptn < 0)
		return ENXIO;
	if (ptn >= npty) {
		if (ptn >= maxptys) {
			pty_tablefull();
			return ENXIO;
		}
		int newnpty = npty;
		// Doubling keeps growth rare: from 16 entries, index 40 leads through 32 to 64, which is
		// then cut to maxptys if that is lower.
		while (newnpty <= ptn)
			newnpty *= 2;
		if (newnpty > maxptys)
			newnpty = maxptys;
		struct pt_softc **newpt =
		    (struct pt_softc **)kmem_zalloc(sizeof(*newpt) * (size_t)newnpty, KM_SLEEP);
		mutex_enter(&pt_softc_mutex);
		// The limit was first read without the mutex and the allocation may have slept, so it is
		// tested again before anything is published.
		if (ptn >= maxptys) {
			mutex_exit(&pt_softc_mutex);
			kmem_free(newpt, sizeof(*newpt) * (size_t)newnpty);
			pty_tablefull();
			return ENXIO;
		}
		if (newnpty > maxptys)
			newnpty = maxptys;
		struct pt_softc **old = nullptr;
		int oldn = 0;
		// Another thread may have grown the table during the allocation. In that case its table
		// stays and the new one is discarded.
		if (npty < newnpty) {
			memcpy(newpt, pt_softc, sizeof(*newpt) * (size_t)npty);
			old = pt_softc;
			oldn = npty;
			pt_softc = newpt;
			npty = newnpty;
		} else {
			old = newpt;
			oldn = newnpty;
		}
		mutex_exit(&pt_softc_mutex);
		// Freed after the mutex is dropped, and whichever table lost: the replaced one or the
		// unused new one.
		kmem_free(old, sizeof(*old) * (size_t)oldn);
	}
	if (pt_softc[ptn] == nullptr) {
		// The record is built in full before the mutex is taken, because the allocation may sleep,
		// and is published only when complete.
		struct pt_softc *pti = (struct pt_softc *)kmem_zalloc(sizeof(*pti), KM_SLEEP);
		pti->pt_tty = tty_alloc();
		selinit(&pti->pt_rsel);
		selinit(&pti->pt_wsel);
		mutex_enter(&pt_softc_mutex);
		// Another thread created the record first. Its record stands, this one is torn down, and
		// the caller still gets success.
		if (pt_softc[ptn] != nullptr) {
			mutex_exit(&pt_softc_mutex);
			tty_free(pti->pt_tty);
			kmem_free(pti, sizeof(*pti));
			return 0;
		}
		tty_attach(pti->pt_tty);
		pt_softc[ptn] = pti;
		mutex_exit(&pt_softc_mutex);
	}
	return 0;
}

// With set zero this only reports the limit. A new limit below the current table size is refused
// with 0, because the table never shrinks.
int
pty_maxptys(int newmax, int set)
{
	if (!set)
		return maxptys;
	mutex_enter(&pt_softc_mutex);
	if (newmax < npty) {
		mutex_exit(&pt_softc_mutex);
		return 0;
	}
	maxptys = newmax;
	mutex_exit(&pt_softc_mutex);
	return newmax;
}

// A pair is free when it has no record, no terminal, or no master open. Pass lock as zero only
// with pt_softc_mutex already held, since it would otherwise be entered twice. An index at or past
// npty counts as free.
bool
pty_isfree(int i, int lock)
{
	if (lock)
		mutex_enter(&pt_softc_mutex);
	struct pt_softc *pt = i < npty ? pt_softc[i] : nullptr;
	bool r = pt == nullptr || pt->pt_tty == nullptr || pt->pt_tty->t_oproc == nullptr;
	if (lock)
		mutex_exit(&pt_softc_mutex);
	return r;
}

// The minor is split around the major: its low 8 bits stay at the bottom and the rest moves to bit
// 20 and up. Minor 300 is 0x12c, so it contributes 0x2c and 0x100000.
dev_t
pty_makedev(char ms, int minor_no)
{
	int maj = ms == 't' ? pts_major : ptc_major;
	return (dev_t)(((maj << 8) & 0xfff00) | (minor_no & 0xff) | ((minor_no >> 8) << 20));
}

// The traditional back-end's names.

int
pty_makename(struct ptm_pty *, struct lwp *, char *buf, size_t bufsiz, dev_t dev, char c)
{
	static const char TTY_LETTERS[] = "pqrstuvwxyzPQRST";
	static const char TTY_OLD_SUFFIX[] = "0123456789abcdef";
	static const char TTY_NEW_SUFFIX[] = "ghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	// The template is ten characters plus the terminating null, which is exactly 11 bytes.
	if (bufsiz < 11)
		return EINVAL;
	strlcpy(buf, "/dev/XtyXX", bufsiz);
	buf[5] = c;
	int n = (int)minor(dev);
	// The first 256 minors use 16 letters by 16 hex digits: minor 35 gives 35 / 16 = 2 and 35 % 16
	// = 3, so a slave is /dev/ttyr3.
	if (n < 256) {
		buf[8] = TTY_LETTERS[n / 16];
		buf[9] = TTY_OLD_SUFFIX[n % 16];
	} else {
		// Later minors use 46 other suffixes, so they never clash with the first group: minor 300
		// becomes 44, giving letter p and suffix Y, so /dev/ttypY.
		n -= 256;
		buf[8] = TTY_LETTERS[(n / 46) & 0xf];
		buf[9] = TTY_NEW_SUFFIX[n % 46];
	}
	return 0;
}

// Slave side.

void
ptsstart(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	struct pt_softc *pti = pty_sc(tp->t_dev);
	if (ISSET(tp->t_state, TTYS_STOPPED))
		return;
	// A restart is reported only if a stop was recorded earlier, so ordinary output does not
	// produce status bytes.
	if (pti->pt_flags & PTF_STOPPED) {
		pti->pt_flags &= ~PTF_STOPPED;
		pti->pt_pktstat = TIOCPKT_START;
	}
	ptc_rwakeup(pti, tp);
}

// A zero flush means output was stopped; otherwise it carries FREAD_Q and FWRITE_Q bits. Those
// bits go into pt_pktstat unchanged, so they must keep the same values as the matching packet
// status bits.
void
ptsstop(struct tty *tp, int flush)
{
	KASSERT(mutex_owned(&tty_lock));
	struct pt_softc *pti = pty_sc(tp->t_dev);
	int flag;
	if (flush == 0) {
		flush = TIOCPKT_STOP;
		pti->pt_flags |= PTF_STOPPED;
	} else {
		pti->pt_flags &= ~PTF_STOPPED;
	}
	pti->pt_pktstat |= (uint8_t)flush;
	flag = 0;
	// Directions swap because the slave's input is what the master writes: flushing the slave's
	// read side makes room for master writers, and flushing its write side concerns master
	// readers.
	if (flush & FREAD_Q)
		flag |= FWRITE_Q;
	if (flush & FWRITE_Q)
		flag |= FREAD_Q;
	// Input flushed: the master may write; output flushed: it may read.
	if (flag & FWRITE_Q)
		ptc_wwakeup(pti, tp);
	if (flag & FREAD_Q)
		ptc_rwakeup(pti, tp);
}

// Takes tty_lock itself, so code already holding it must call ptc_rwakeup or ptc_wwakeup directly.
// A terminal that was never given a device number has no table entry to look up.
void
ptcwakeup(struct tty *tp, int flag)
{
	if (tp->t_dev == NODEV)
		return;
	struct pt_softc *pti = pty_sc(tp->t_dev);
	mutex_spin_enter(&tty_lock);
	if (flag & FREAD_Q)
		ptc_rwakeup(pti, tp);
	if (flag & FWRITE_Q)
		ptc_wwakeup(pti, tp);
	mutex_spin_exit(&tty_lock);
}

int
ptsopen(dev_t dev, int flag, int, struct lwp *l)
{
	int ptn = (int)minor(dev);
	int error = pty_check(ptn);
	if (error)
		return error;
	struct pt_softc *pti = pt_softc[ptn];
	struct tty *tp = pti->pt_tty;
	if (ISSET(tp->t_state, TTYS_ISOPEN) &&
	    kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;
	mutex_spin_enter(&tty_lock);
	// Defaults are set on the first open only; later opens keep whatever settings the current
	// users have chosen.
	if (!ISSET(tp->t_state, TTYS_ISOPEN)) {
		tp->t_dev = dev;
		ttychars(tp);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		tp->t_cflag = CREAD | CS8 | HUPCL;
		tp->t_ispeed = tp->t_ospeed = 9600;
		ttsetwater(tp);
	}
	if (tp->t_oproc != nullptr)
		tp->t_state |= TTYS_CARRIER;
	// A blocking open waits until carrier is present, and t_waitopen counts the openers waiting
	// here. A non-blocking open goes on without it.
	if (!(flag & TTY_FNONBLOCK)) {
		while (!ISSET(tp->t_state, TTYS_CARRIER)) {
			tp->t_waitopen++;
			error = cv_wait_sig(&tp->t_rawcv, &tty_lock);
			tp->t_waitopen--;
			if (error) {
				mutex_spin_exit(&tty_lock);
				return error;
			}
		}
	}
	mutex_spin_exit(&tty_lock);
	error = (*tp->t_ldisc->l_open)(dev, tp);
	// A master may be asleep in ptcread or ptcwrite because the slave was not open, so both
	// directions are woken to look again.
	ptcwakeup(tp, FREAD_Q | FWRITE_Q);
	return error;
}

int
ptsclose(dev_t dev, int flag, int, struct lwp *)
{
	struct tty *tp = pty_sc(dev)->pt_tty;
	int error = (*tp->t_ldisc->l_close)(tp, flag);
	error |= ttyclose(tp);
	// Lets a master that is blocked on this terminal notice the changed state instead of sleeping
	// on.
	ptcwakeup(tp, FREAD_Q | FWRITE_Q);
	return error;
}

int
ptsread(dev_t dev, struct uio *uio, int flag)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct pt_softc *pti = pty_sc(dev);
	struct tty *tp = pti->pt_tty;
	int error = 0;

	// Remote mode bypasses the line discipline's read, so job control, blocking and record
	// handling are all done here.
	if (pti->pt_flags & PTF_REMOTE) {
		mutex_spin_enter(&tty_lock);
	again:
		// A background process on its own controlling terminal gets SIGTTIN and waits to be
		// brought forward. An orphaned group, or a child whose parent waits in vfork, gets EIO, as
		// stopping it could leave nobody to resume it.
		while (p->p_pgrp != nullptr && p->p_pgrp->pg_session == tp->t_session &&
		    (p->p_lflag & PL_CONTROLT) && p->p_pgrp != tp->t_pgrp) {
			if ((p->p_lflag & PL_PPWAIT) || p->p_pgrp->pg_jobc == 0) {
				mutex_spin_exit(&tty_lock);
				return EIO;
			}
			ttysig(tp, TTYSIG_PG1, SIGTTIN);
			error = ttypause(tp, hz);
			if (error) {
				mutex_spin_exit(&tty_lock);
				return error;
			}
		}
		if (tp->t_canq.cl_count == 0) {
			if (flag & TTY_IO_NDELAY) {
				mutex_spin_exit(&tty_lock);
				return EWOULDBLOCK;
			}
			error = ttysleep(tp, &tp->t_cancv, true, 0);
			if (error) {
				mutex_spin_exit(&tty_lock);
				return error;
			}
			// Goes back past the job control test as well, since the process may have moved to the
			// background while asleep.
			goto again;
		}
		// The last queued byte is the 0 that ptcwrite appends to each record, so copying stops one
		// short of it. After a write of "abc" the queue holds four bytes and the reader gets
		// three.
		while (tp->t_canq.cl_count > 1 && uio->uio_resid > 0) {
			u_char c = (u_char)getc(&tp->t_canq);
			// uiomove may fault and sleep, which is not allowed under a spin lock, so the lock is
			// dropped around each byte.
			mutex_spin_exit(&tty_lock);
			error = pty_uiomove(&c, 1, uio);
			mutex_spin_enter(&tty_lock);
			if (error)
				break;
		}
		// Only the terminator is left, so the record is finished and removed. A record holding
		// nothing else makes the read return zero bytes.
		if (tp->t_canq.cl_count == 1)
			(void)getc(&tp->t_canq);
		// Part of the record remains for the next read. The master is not woken, because it cannot
		// write until t_canq is empty.
		if (tp->t_canq.cl_count) {
			mutex_spin_exit(&tty_lock);
			return error;
		}
		mutex_spin_exit(&tty_lock);
	} else if (tp->t_oproc != nullptr) {
		error = (*tp->t_ldisc->l_read)(tp, uio, flag);
	}
	ptcwakeup(tp, FWRITE_Q);
	return error;
}

int
ptswrite(dev_t dev, struct uio *uio, int flag)
{
	struct tty *tp = pty_sc(dev)->pt_tty;
	if (tp->t_oproc == nullptr)
		return EIO;
	return (*tp->t_ldisc->l_write)(tp, uio, flag);
}

int
ptspoll(dev_t dev, int events, struct lwp *l)
{
	struct tty *tp = pty_sc(dev)->pt_tty;
	if (tp->t_oproc == nullptr)
		return POLLHUP;
	return (*tp->t_ldisc->l_poll)(tp, events, l);
}

// Master side.

int
ptcopen(dev_t dev, int, int, struct lwp *)
{
	int ptn = (int)minor(dev);
	int error = pty_check(ptn);
	if (error)
		return error;
	struct pt_softc *pti = pt_softc[ptn];
	struct tty *tp = pti->pt_tty;
	mutex_spin_enter(&tty_lock);
	// t_oproc marks the pair as taken, and testing and setting it under one hold of the lock lets
	// only one opener win. The loser's EIO is what pty_alloc_master checks before trying another
	// pair.
	if (tp->t_oproc != nullptr) {
		mutex_spin_exit(&tty_lock);
		return EIO;
	}
	// The slave's number is stored even though the master is being opened, so ptsstart, ptsstop
	// and ptcwakeup can find the record before any slave open.
	tp->t_dev = pty_makedev('t', ptn);
	tp->t_oproc = ptsstart;
	mutex_spin_exit(&tty_lock);
	(void)(*tp->t_ldisc->l_modem)(tp, 1);
	mutex_spin_enter(&tty_lock);
	tp->t_lflag &= ~EXTPROC;
	// Modes and pending bytes from the previous master must not carry over to this one.
	pti->pt_flags = 0;
	pti->pt_pktstat = 0;
	pti->pt_usercmd = 0;
	mutex_spin_exit(&tty_lock);
	return 0;
}

int
ptcclose(dev_t dev, int, int, struct lwp *)
{
	struct tty *tp = pty_sc(dev)->pt_tty;
	(void)(*tp->t_ldisc->l_modem)(tp, 0);
	mutex_spin_enter(&tty_lock);
	tp->t_state &= ~TTYS_CARRIER;
	// From here pty_isfree reports the pair as free, slave reads outside remote mode and slave
	// writes stop reaching the discipline, and slave polls return POLLHUP.
	tp->t_oproc = nullptr;
	mutex_spin_exit(&tty_lock);
	return 0;
}

int
ptcread(dev_t dev, struct uio *uio, int flag)
{
	struct pt_softc *pti = pty_sc(dev);
	struct tty *tp = pti->pt_tty;
	u_char buf[PTY_CHUNK];
	int error = 0;

	if (uio->uio_resid <= 0)
		return EINVAL;

	mutex_spin_enter(&tty_lock);
	for (;;) {
		// Status, commands and output are considered only while the slave is open. Otherwise the
		// read ends for lack of carrier or waits for the slave.
		if (ISSET(tp->t_state, TTYS_ISOPEN)) {
			if ((pti->pt_flags & PTF_PKT) && pti->pt_pktstat) {
				// Taken and cleared under the lock, so a status raised during the copy gets a read
				// of its own.
				u_char c = pti->pt_pktstat;
				pti->pt_pktstat = 0;
				mutex_spin_exit(&tty_lock);
				error = pty_uiomove(&c, 1, uio);
				// This status byte is followed by the terminal settings, cut to whatever room the
				// caller's buffer still has.
				if (error == 0 && (c & TIOCPKT_IOCTL)) {
					size_t n = (size_t)uio->uio_resid < sizeof(tp->t_termios)
					    ? (size_t)uio->uio_resid : sizeof(tp->t_termios);
					error = pty_uiomove(&tp->t_termios, n, uio);
				}
				return error;
			}
			if ((pti->pt_flags & PTF_UCNTL) && pti->pt_usercmd) {
				u_char c = pti->pt_usercmd;
				pti->pt_usercmd = 0;
				mutex_spin_exit(&tty_lock);
				return pty_uiomove(&c, 1, uio);
			}
			if (tp->t_outq.cl_count && !ISSET(tp->t_state, TTYS_STOPPED))
				break;
		}
		// With nothing to deliver and no carrier, the master sees end of file.
		if (!ISSET(tp->t_state, TTYS_CARRIER)) {
			mutex_spin_exit(&tty_lock);
			return 0;
		}
		if (flag & TTY_IO_NDELAY) {
			mutex_spin_exit(&tty_lock);
			return EWOULDBLOCK;
		}
		error = cv_wait_sig(&tp->t_outcvf, &tty_lock);
		if (error) {
			mutex_spin_exit(&tty_lock);
			return error;
		}
	}

	// In these modes a leading zero byte marks the read as data, setting it apart from a nonzero
	// status or command byte. It uses one byte of the caller's buffer.
	if (pti->pt_flags & (PTF_PKT | PTF_UCNTL)) {
		mutex_spin_exit(&tty_lock);
		u_char zero = 0;
		error = pty_uiomove(&zero, 1, uio);
		mutex_spin_enter(&tty_lock);
		if (error == 0 && !ISSET(tp->t_state, TTYS_ISOPEN))
			error = EIO;
	}
	// Output moves through the stack buffer in pieces, so the lock can be dropped for each copy:
	// 250 bytes go as 100, 100 and 50. The slave may close during a copy, hence the repeated open
	// test.
	while (uio->uio_resid > 0 && error == 0) {
		int cc = q_to_b(&tp->t_outq, buf, uio->uio_resid < PTY_CHUNK ? uio->uio_resid
									    : PTY_CHUNK);
		if (cc <= 0)
			break;
		mutex_spin_exit(&tty_lock);
		error = pty_uiomove(buf, (size_t)cc, uio);
		mutex_spin_enter(&tty_lock);
		if (error == 0 && !ISSET(tp->t_state, TTYS_ISOPEN))
			error = EIO;
	}
	(void)ttypull(tp);
	mutex_spin_exit(&tty_lock);
	return error;
}

// Feeds the slave's input. cc counts bytes already copied in but not yet accepted, and cp points
// at the first of them. Both survive a sleep, so after a wait the write resumes in the middle of a
// chunk.
int
ptcwrite(dev_t dev, struct uio *uio, int flag)
{
	struct pt_softc *pti = pty_sc(dev);
	struct tty *tp = pti->pt_tty;
	u_char locbuf[PTY_CHUNK];
	u_char *cp = nullptr;
	int cc = 0;
	int cnt = 0;
	int error = 0;

	mutex_spin_enter(&tty_lock);
again:
	if (!ISSET(tp->t_state, TTYS_ISOPEN))
		goto block;
	if (pti->pt_flags & PTF_REMOTE) {
		// An unread record blocks the writer, so two writes never share one record.
		if (tp->t_canq.cl_count)
			goto block;
		while ((uio->uio_resid > 0 || cc > 0) && tp->t_canq.cl_count < tp->t_qsize) {
			if (cc == 0) {
				cc = uio->uio_resid < PTY_CHUNK ? uio->uio_resid : PTY_CHUNK;
				// No more is fetched than the queue can take, as the room is known before the
				// copy.
				int room = tp->t_qsize - tp->t_canq.cl_count;
				if (cc > room)
					cc = room;
				cp = locbuf;
				mutex_spin_exit(&tty_lock);
				error = pty_uiomove(cp, (size_t)cc, uio);
				mutex_spin_enter(&tty_lock);
				if (error) {
					cc = 0;
					goto out;
				}
				if (!ISSET(tp->t_state, TTYS_ISOPEN)) {
					error = EIO;
					goto out;
				}
			}
			if (cc > 0) {
				int left = b_to_q(cp, cc, &tp->t_canq);
				cnt += cc - left;
				cp += cc - left;
				cc = left;
				if (cc > 0)
					goto block;
			}
		}
		(void)putc(0, &tp->t_canq);
		ttwakeup(tp);
		cv_broadcast(&tp->t_cancv);
		error = 0;
		goto out;
	}
	while (uio->uio_resid > 0 || cc > 0) {
		if (cc == 0) {
			cc = uio->uio_resid < PTY_CHUNK ? uio->uio_resid : PTY_CHUNK;
			cp = locbuf;
			mutex_spin_exit(&tty_lock);
			error = pty_uiomove(cp, (size_t)cc, uio);
			mutex_spin_enter(&tty_lock);
			if (error) {
				cc = 0;
				goto out;
			}
			if (!ISSET(tp->t_state, TTYS_ISOPEN)) {
				error = EIO;
				goto out;
			}
		}
		while (cc > 0) {
			// Canonical mode keeps one byte back. A full queue blocks only if the slave has
			// something to read: with no complete line in canonical mode, characters still go to
			// the discipline, since waiting for a drain would never end.
			int limit = tp->t_qsize - (ISSET(tp->t_lflag, ICANON) ? 1 : 0);
			if (tp->t_rawq.cl_count + tp->t_canq.cl_count >= limit &&
			    (tp->t_canq.cl_count > 0 || !ISSET(tp->t_lflag, ICANON))) {
				cv_broadcast(&tp->t_rawcv);
				goto block;
			}
			// The lock is released for the discipline's input routine, so the limit and the queue
			// counts are worked out afresh for every character.
			mutex_spin_exit(&tty_lock);
			(*tp->t_ldisc->l_rint)(*cp++, tp);
			mutex_spin_enter(&tty_lock);
			cnt++;
			cc--;
		}
	}
	error = 0;
	goto out;

block:
	// Nowhere to put more: wait for room, unless carrier is gone or the
	// caller will not wait.
	if (!ISSET(tp->t_state, TTYS_CARRIER)) {
		error = EIO;
		goto out;
	}
	if (flag & TTY_IO_NDELAY) {
		// A partial write counts as success; EWOULDBLOCK is returned only if no byte was accepted.
		error = cnt == 0 ? EWOULDBLOCK : 0;
		goto out;
	}
	error = cv_wait_sig(&tp->t_rawcvf, &tty_lock);
	if (error)
		goto out;
	// Everything is tested again from the top, as the slave may have closed or the mode changed
	// during the sleep.
	goto again;

out:
	mutex_spin_exit(&tty_lock);
	// Bytes fetched but not accepted are added back, so the caller sees the true count: a chunk of
	// 100 interrupted after 30 adds 70 to the residue.
	uio->uio_resid += cc;
	return error;
}

int
ptcpoll(dev_t dev, int events, struct lwp *l)
{
	struct pt_softc *pti = pty_sc(dev);
	struct tty *tp = pti->pt_tty;
	int revents = 0;
	mutex_spin_enter(&tty_lock);
	if ((events & (POLLIN | POLLRDNORM)) && ISSET(tp->t_state, TTYS_ISOPEN) &&
	    ptc_readable(pti, tp))
		revents |= events & (POLLIN | POLLRDNORM);
	if ((events & (POLLOUT | POLLWRNORM)) && ISSET(tp->t_state, TTYS_ISOPEN) &&
	    ptc_writable(pti, tp))
		revents |= events & (POLLOUT | POLLWRNORM);
	if ((events & POLLHUP) && !ISSET(tp->t_state, TTYS_CARRIER))
		revents |= POLLHUP;
	// Registered under the same hold of the lock as the tests, so a wakeup cannot fall between
	// finding nothing ready and being recorded. Hangup waiters share the readers' list.
	if (revents == 0) {
		if (events & (POLLIN | POLLHUP | POLLRDNORM))
			selrecord(l, &pti->pt_rsel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(l, &pti->pt_wsel);
	}
	mutex_spin_exit(&tty_lock);
	return revents;
}

namespace {

void
filt_ptcrdetach(struct knote *kn)
{
	struct pt_softc *pti = (struct pt_softc *)kn->kn_hook;
	mutex_spin_enter(&tty_lock);
	SLIST_REMOVE(&pti->pt_rsel.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&tty_lock);
}

void
filt_ptcwdetach(struct knote *kn)
{
	struct pt_softc *pti = (struct pt_softc *)kn->kn_hook;
	mutex_spin_enter(&tty_lock);
	SLIST_REMOVE(&pti->pt_wsel.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&tty_lock);
}

// Called two ways: from ptc_rwakeup with NOTE_SUBMIT and tty_lock held, or without the hint, when
// the lock is taken here. A pending status or command adds one to the count, so 5 output bytes
// plus a status report 6.
int
filt_ptcread(struct knote *kn, long hint)
{
	struct pt_softc *pti = (struct pt_softc *)kn->kn_hook;
	struct tty *tp = pti->pt_tty;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&tty_lock);
	bool ready = ISSET(tp->t_state, TTYS_ISOPEN) && ptc_readable(pti, tp);
	kn->kn_data = tp->t_outq.cl_count;
	if (((pti->pt_flags & PTF_PKT) && pti->pt_pktstat) ||
	    ((pti->pt_flags & PTF_UCNTL) && pti->pt_usercmd))
		kn->kn_data++;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&tty_lock);
	return ready;
}

// Follows the same locking rule as filt_ptcread, with ptc_wwakeup as the caller that already holds
// the lock.
int
filt_ptcwrite(struct knote *kn, long hint)
{
	struct pt_softc *pti = (struct pt_softc *)kn->kn_hook;
	struct tty *tp = pti->pt_tty;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&tty_lock);
	bool ready = ISSET(tp->t_state, TTYS_ISOPEN) && ptc_writable(pti, tp);
	if (pti->pt_flags & PTF_REMOTE)
		kn->kn_data = tp->t_canq.cl_size;
	else
		kn->kn_data = tp->t_canq.cl_size - (tp->t_rawq.cl_count + tp->t_canq.cl_count);
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&tty_lock);
	return ready;
}

constexpr struct filterops ptcread_filtops = {1, nullptr, filt_ptcrdetach, filt_ptcread};
constexpr struct filterops ptcwrite_filtops = {1, nullptr, filt_ptcwdetach, filt_ptcwrite};

} // namespace

int
ptckqfilter(dev_t dev, struct knote *kn)
{
	struct pt_softc *pti = pty_sc(dev);
	struct klist *list;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		list = &pti->pt_rsel.sel_klist;
		kn->kn_fop = &ptcread_filtops;
		break;
	case EVFILT_WRITE:
		list = &pti->pt_wsel.sel_klist;
		kn->kn_fop = &ptcwrite_filtops;
		break;
	default:
		return EINVAL;
	}
	// The hook must be set before the note goes on the list, because a wakeup can run the filter
	// as soon as it is there.
	kn->kn_hook = pti;
	mutex_spin_enter(&tty_lock);
	SLIST_INSERT_HEAD(list, kn, kn_selnext);
	mutex_spin_exit(&tty_lock);
	return 0;
}

// Master and slave share one terminal record, so this serves both device switches.
struct tty *
ptytty(dev_t dev)
{
	return pty_sc(dev)->pt_tty;
}

// Control commands of both sides.

int
ptyioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct pt_softc *pti = pty_sc(dev);
	struct tty *tp = pti->pt_tty;
	bool master = major(dev) == (uint32_t)ptc_major;
	int error;

	if (cmd == TIOCEXT) {
		mutex_spin_enter(&tty_lock);
		if (*(int *)data) {
			// A packet-mode master is told of the switch, so its next read brings the status byte
			// and the current settings.
			if (pti->pt_flags & PTF_PKT) {
				pti->pt_pktstat |= TIOCPKT_IOCTL;
				ptc_rwakeup(pti, tp);
			}
			tp->t_lflag |= EXTPROC;
		} else {
			if (ISSET(tp->t_lflag, EXTPROC) && (pti->pt_flags & PTF_PKT)) {
				pti->pt_pktstat |= TIOCPKT_IOCTL;
				ptc_rwakeup(pti, tp);
			}
			tp->t_lflag &= ~EXTPROC;
		}
		mutex_spin_exit(&tty_lock);
		return 0;
	}
	if (cmd == TIOCPTSNAME)
		return pty_fill_ptmget(l, dev, -1, -1, data);

	if (master) {
		switch (cmd) {
		case TIOCGRANTPT:
			return pty_grant_slave(l, dev);
		case TIOCSIG: {
			int sig = (int)(intptr_t)*(int *)data;
			if (sig <= 0 || sig >= 64)
				return EINVAL;
			mutex_spin_enter(&tty_lock);
			if (!ISSET(tp->t_lflag, NOFLSH))
				ttyflush(tp, FREAD_Q | FWRITE_Q);
			// Set before ttysig and under the same lock hold, so the request flag is in place when
			// the signal is raised.
			tp->t_state |= TTYS_SIGREQ;
			ttysig(tp, TTYSIG_PG1, sig);
			mutex_spin_exit(&tty_lock);
			return 0;
		}
		case FIONREAD:
			mutex_spin_enter(&tty_lock);
			*(int *)data = tp->t_outq.cl_count;
			mutex_spin_exit(&tty_lock);
			return 0;
		case TIOCGPGRP:
			*(int *)data = tp->t_pgrp ? tp->t_pgrp->pg_id : 0;
			return 0;
		case TIOCUCNTL:
			if (*(int *)data) {
				// User-control and packet mode exclude each other: both put a byte in front of
				// each read, and the reader could not tell a command from a status.
				if (pti->pt_flags & PTF_PKT)
					return EINVAL;
				pti->pt_flags |= PTF_UCNTL;
			} else {
				pti->pt_flags &= ~PTF_UCNTL;
			}
			return 0;
		case TIOCPKT:
			if (*(int *)data) {
				if (pti->pt_flags & PTF_UCNTL)
					return EINVAL;
				pti->pt_flags |= PTF_PKT;
			} else {
				pti->pt_flags &= ~PTF_PKT;
			}
			return 0;
		case TIOCREMOTE:
			mutex_spin_enter(&tty_lock);
			if (*(int *)data)
				pti->pt_flags |= PTF_REMOTE;
			else
				pti->pt_flags &= ~PTF_REMOTE;
			// The two modes queue input differently, with only remote mode using zero-terminated
			// records, so leftovers from one must not be read under the other.
			ttyflush(tp, FREAD_Q | FWRITE_Q);
			mutex_spin_exit(&tty_lock);
			return 0;
		case TIOCSETD:
		case TIOCSETA:
		case TIOCSETAW:
		case TIOCSETAF:
		case _IOW('t', 9, 6):
		case _IOW('t', 10, 6):
			// Some settings changes wait for output to drain, and the master making this call is
			// the one who would have to read it. Discarding the output first avoids that deadlock;
			// the command then goes on to the discipline.
			mutex_spin_enter(&tty_lock);
			ndflush(&tp->t_outq, tp->t_outq.cl_count);
			mutex_spin_exit(&tty_lock);
			break;
		}
	}

	error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error == EPASSTHROUGH)
		error = ttioctl(tp, cmd, data, flag, l);
	if (error == EPASSTHROUGH) {
		// Only commands that nobody else claimed get here. The low byte is the value delivered, so
		// _IO('u', 7) gives the master a 7; a zero is accepted but not stored, since zero means
		// nothing pending.
		if ((pti->pt_flags & PTF_UCNTL) && (cmd & ~0xff) == _IO('u', 0)) {
			if (cmd & 0xff) {
				mutex_spin_enter(&tty_lock);
				pti->pt_usercmd = (uint8_t)(cmd & 0xff);
				ptc_rwakeup(pti, tp);
				mutex_spin_exit(&tty_lock);
			}
			return 0;
		}
	}

	mutex_spin_enter(&tty_lock);
	// With EXTPROC the master does the input processing itself, so it has to learn when a command
	// may have changed the settings.
	if ((pti->pt_flags & PTF_PKT) && ISSET(tp->t_lflag, EXTPROC)) {
		switch (cmd) {
		case TIOCSETA:
		case TIOCSETAW:
		case TIOCSETAF:
		case _IOW('t', 125, 4):
		case _IOW('t', 126, 4):
		case _IOW('t', 127, 4):
		case _IOW('t', 9, 6):
		case _IOW('t', 10, 6):
		case _IOW('t', 17, 6):
		case _IOW('t', 117, 6):
			pti->pt_pktstat |= TIOCPKT_IOCTL;
			ptc_rwakeup(pti, tp);
			break;
		}
	}
	// True when flow control uses the usual Control-S and Control-Q, so a master can act on those
	// keys locally.
	bool stop = ISSET(tp->t_iflag, IXON) && tp->t_cc[VSTOP] == CTRL('s') &&
	    tp->t_cc[VSTART] == CTRL('q');
	// PTF_NOSTOP remembers the last state recorded, so a notice is raised only on a change. The
	// opposite bit is cleared each time, so an unread status never claims both.
	if (pti->pt_flags & PTF_NOSTOP) {
		if (stop) {
			pti->pt_pktstat &= ~TIOCPKT_NOSTOP;
			pti->pt_pktstat |= TIOCPKT_DOSTOP;
			pti->pt_flags &= ~PTF_NOSTOP;
			ptc_rwakeup(pti, tp);
		}
	} else if (!stop) {
		pti->pt_pktstat &= ~TIOCPKT_DOSTOP;
		pti->pt_pktstat |= TIOCPKT_NOSTOP;
		pti->pt_flags |= PTF_NOSTOP;
		ptc_rwakeup(pti, tp);
	}
	mutex_spin_exit(&tty_lock);
	return error;
}

// The clone steps that need no file-system layer.

int
pty_fill_ptmget(struct lwp *l, dev_t dev, int cfd, int sfd, void *data)
{
	struct ptmget *ptmg = (struct ptmget *)data;
	if (ptm == nullptr)
		return EOPNOTSUPP;
	// A -1 descriptor is replaced by the minor number, which is how TIOCPTSNAME gets its answer.
	ptmg->cfd = cfd == -1 ? (int)minor(dev) : cfd;
	ptmg->sfd = sfd == -1 ? (int)minor(dev) : sfd;
	int error = (*ptm->makename)(ptm, l, ptmg->cn, sizeof(ptmg->cn), dev, 'p');
	if (error)
		return error;
	return (*ptm->makename)(ptm, l, ptmg->sn, sizeof(ptmg->sn), dev, 't');
}

// Granting the slave changes its device node: the file-system layer's
// part, reached through a weak reference until it joins.
__attribute__((weak)) int
pty_grant_slave(struct lwp *, dev_t)
{
	// Reached only when no strong definition is linked in: EOPNOTSUPP without a back-end, ENODEV
	// when one exists.
	return ptm == nullptr ? EOPNOTSUPP : ENODEV;
}

// Finding nodes needs the file-system layer; without it the back-end
// only names them.
#pragma weak pty_allocvp
#pragma weak pty_getvattr

struct ptm_pty ptm_qorpty = {
	pty_allocvp, pty_makename, pty_getvattr, nullptr,
};

// There is no stop routine here: output is stopped through the slave's switch, since t_dev holds
// the slave's number.
const struct cdevsw ptc_cdevsw = {
	ptcopen, ptcclose, ptcread, ptcwrite, ptyioctl, nullptr, ptytty, ptcpoll,
	nullptr, ptckqfilter, D_TTY,
};
DEVSW_RECORD(ptc, nullptr, &ptc_cdevsw);

// Shares ptyioctl and ptytty with the master, but uses the generic terminal kqueue filter, because
// the slave waits on the terminal itself rather than on pt_rsel and pt_wsel.
const struct cdevsw pts_cdevsw = {
	ptsopen, ptsclose, ptsread, ptswrite, ptyioctl, ptsstop, ptytty, ptspoll,
	nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(pts, nullptr, &pts_cdevsw);

// Its record among the pseudo-devices.
PSEUDO_DEVICE(pty);
