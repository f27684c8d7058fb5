// Kernel side of the pseudo-terminal throughput benchmark: a pair in raw
// mode, bytes written on the master and read back on the slave.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/pty.h"
#include "tests/kern/tty/tty_env.h"

namespace {

dev_t pb_master, pb_slave;
char pb_buf[4096];

int
pb_xfer(dev_t dev, char *buf, int len, bool rd)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
	if (rd)
		(void)ptsread(dev, &uio, TTY_IO_NDELAY);
	else
		(void)ptcwrite(dev, &uio, TTY_IO_NDELAY);
	return len - uio.uio_resid;
}

} // namespace

void
pty_bench_boot(void)
{
	tty_boot();
	pty_init_table(16);
	ptc_major = 6;
	pts_major = 7;
	ptm = &ptm_qorpty;
	pb_master = pty_makedev('p', 0);
	pb_slave = pty_makedev('t', 0);
	(void)ptcopen(pb_master, 3, 0, curlwp);
	(void)ptsopen(pb_slave, 3, 0, curlwp);
	struct tty *tp = ptytty(pb_slave);
	struct termios t = tp->t_termios;
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	(void)ptyioctl(pb_slave, TIOCSETA, &t, 3, curlwp);
}

// Moves total bytes through the pair in chunks; returns the bytes read.
long
pty_bench_run(long total, int chunk)
{
	long moved = 0;
	while (moved < total) {
		int w = pb_xfer(pb_master, pb_buf, chunk, false);
		int r = 0;
		while (r < w)
			r += pb_xfer(pb_slave, pb_buf, (int)sizeof(pb_buf), true);
		moved += r;
	}
	return moved;
}
