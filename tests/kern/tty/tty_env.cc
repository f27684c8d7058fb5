/*
 * Lets a test drive the terminal core without a device, a user process or real signals. tty_boot
 * comes first, then tty_test_line, which opens a line whose output routine empties the output
 * queue into outbuf. Input enters through tty_feed, reads and writes go through the discipline
 * with uiomove copying between kernel buffers, and pgsignal and psignal only record what they are
 * asked to deliver. Capture, signal records and the masked signal are globals shared by all lines,
 * and tty_out_clear resets the capture alone.
 */
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/tty/tty_env.h"

struct tty_sigrec tty_sigs[16];
int tty_nsigs;
int tty_masked_sig;

namespace {
char outbuf[8192];
int outlen;

void
capture_start(struct tty *tp)
{
	int c;
	// The queue is emptied even when outbuf is full, so a writer never waits for room here;
	// characters past the first 8191 are dropped, the last byte being kept for the NUL.
	while ((c = getc(&tp->t_outq)) >= 0)
		if (outlen < (int)sizeof(outbuf) - 1)
			outbuf[outlen++] = (char)c;
	outbuf[outlen] = '\0';
	(void)ttypull(tp);
}
} // namespace

void (*tty_uiomove_hook)(void);

// The kernel-space copy of the descriptor layer, weak: a test whose device
// tables bring the descriptor layer in takes the real one.
__attribute__((weak)) int
uiomove(void *buf, size_t n, struct uio *uio)
{
	if (tty_uiomove_hook != nullptr)
		(*tty_uiomove_hook)();
	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		size_t cnt = iov->iov_len;
		// A used-up segment is stepped over without copying; uio_resid stays as it is, since it
		// counts bytes and not segments.
		if (cnt == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		if (cnt > n)
			cnt = n;
		if (uio->uio_rw == UIO_READ)
			memcpy(iov->iov_base, buf, cnt);
		else
			memcpy(buf, iov->iov_base, cnt);
		iov->iov_base = (char *)iov->iov_base + cnt;
		iov->iov_len -= cnt;
		uio->uio_resid -= (int)cnt;
		uio->uio_offset += (off_t)cnt;
		buf = (char *)buf + cnt;
		n -= cnt;
	}
	return 0;
}

void
pgsignal(struct pgrp *pg, int sig, int checkctty)
{
	// A seventeenth signal is dropped and the count stays at 16, so a test must not take 16 as an
	// exact number.
	if (tty_nsigs < 16)
		tty_sigs[tty_nsigs++] = {sig, pg, nullptr, checkctty};
}

void
psignal(struct proc *p, int sig)
{
	if (tty_nsigs < 16)
		tty_sigs[tty_nsigs++] = {sig, nullptr, p, 0};
}

bool
sigismasked(struct lwp *, int sig)
{
	return sig == tty_masked_sig;
}

void
tty_boot(void)
{
	proc_boot(false);
	tty_init();
	ttyldisc_init();
}

struct tty *
tty_test_line(void)
{
	struct tty *tp = tty_alloc();
	tty_attach(tp);
	ttychars(tp);
	tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
	tp->t_oflag = OPOST | ONLCR | OXTABS;
	tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
	tp->t_cflag = CREAD | CS8 | HUPCL;
	tp->t_ispeed = tp->t_ospeed = 9600;
	ttsetwater(tp);
	tp->t_state |= TTYS_CARRIER;
	tp->t_oproc = capture_start;
	(void)(*tp->t_ldisc->l_open)(makedev(200, 0), tp);
	// A test may open several lines in turn, so each one starts with an empty capture.
	tty_out_clear();
	return tp;
}

const char *
tty_out(void)
{
	return outbuf;
}

void
tty_out_clear(void)
{
	outlen = 0;
	outbuf[0] = '\0';
}

void
tty_feed(struct tty *tp, const char *s)
{
	for (; *s; s++)
		(*tp->t_ldisc->l_rint)((u_char)*s, tp);
}

namespace {
int
tty_rw(struct tty *tp, char *buf, int len, int flag, int *n, enum uio_rw rw)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = rw;
	int error = rw == UIO_READ ? (*tp->t_ldisc->l_read)(tp, &uio, flag)
				   : (*tp->t_ldisc->l_write)(tp, &uio, flag);
	*n = len - uio.uio_resid;
	return error;
}
} // namespace

int
tty_read(struct tty *tp, char *buf, int len, int flag, int *n)
{
	return tty_rw(tp, buf, len, flag, n, UIO_READ);
}

int
tty_write(struct tty *tp, const char *buf, int len, int flag, int *n)
{
	return tty_rw(tp, const_cast<char *>(buf), len, flag, n, UIO_WRITE);
}

void
tty_job_setup(struct tty *tp, bool leader, struct pgrp **g, struct pgrp **fg,
    struct session **s)
{
	struct session *sess = (struct session *)kmem_zalloc(sizeof(*sess), KM_SLEEP);
	struct pgrp *mine = (struct pgrp *)kmem_zalloc(sizeof(*mine), KM_SLEEP);
	struct pgrp *front = (struct pgrp *)kmem_zalloc(sizeof(*front), KM_SLEEP);
	struct proc *p = proc_spawn(curproc, 0, 0);
	mutex_enter(proc_lock);
	// The new process is already on a group's member list through p_pglist, and the same links put
	// it on the new group's list, so it has to come off first.
	LIST_REMOVE(p, p_pglist);
	LIST_INIT(&mine->pg_members);
	LIST_INIT(&front->pg_members);
	LIST_INSERT_HEAD(&mine->pg_members, p, p_pglist);
	mine->pg_session = front->pg_session = sess;
	mine->pg_id = p->p_pid;
	front->pg_id = p->p_pid + 1000;
	mine->pg_jobc = front->pg_jobc = 1;
	sess->s_count = 3;
	sess->s_leader = leader ? p : nullptr;
	sess->s_sid = p->p_pid;
	p->p_pgrp = mine;
	p->p_lflag |= PL_CONTROLT;
	mutex_exit(proc_lock);
	proc_become(p);
	mutex_spin_enter(&tty_lock);
	tp->t_session = sess;
	// The foreground group is front, which has no members, so the caller starts in the background;
	// a test that wants it in front sets t_pgrp to its own group.
	tp->t_pgrp = front;
	sess->s_ttyp = tp;
	mutex_spin_exit(&tty_lock);
	*g = mine;
	*fg = front;
	*s = sess;
}
