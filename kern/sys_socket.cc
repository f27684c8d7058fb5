// The file operations of socket descriptors.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "net/route.h"

// The interface layer and the routing table are in images with networking.
#pragma weak ifioctl
#pragma weak rtioctl

const struct fileops socketops = {
	soo_read, soo_write, soo_ioctl, soo_fcntl, soo_poll, soo_stat, soo_close, soo_kqfilter,
	soo_restart, nullptr, nullptr,
};

// The offset, credentials and flags go unused: a socket has no file position, and the receive
// routine is called with no address, control or flags.
int
soo_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct socket *so = (struct socket *)fp->f_data;
	return (*so->so_receive)(so, nullptr, uio, nullptr, nullptr, nullptr);
}

int
soo_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	struct socket *so = (struct socket *)fp->f_data;
	return (*so->so_send)(so, nullptr, uio, nullptr, nullptr, 0, curlwp);
}

// Answers the generic requests from the socket's own state and routes the rest by the group letter
// in bits 8 to 15 of the request. For 0xc0206921 that byte is 0x69, which is 'i', so it goes to
// the interface layer.
int
soo_ioctl(struct file *fp, u_long cmd, void *data)
{
	struct socket *so = (struct socket *)fp->f_data;
	int error = 0;
	constexpr u_long SIOCATMARK = 0x40047307, SIOCSPGRP = 0x80047308, SIOCGPGRP = 0x40047309;
	switch (cmd) {
	case FIONBIO:
		solock(so);
		if (*(int *)data)
			so->so_state |= SS_NBIO;
		else
			so->so_state &= ~SS_NBIO;
		sounlock(so);
		return 0;
	case FIOASYNC:
		solock(so);
		if (*(int *)data) {
			so->so_rcv.sb_flags |= SB_ASYNC;
			so->so_snd.sb_flags |= SB_ASYNC;
		} else {
			so->so_rcv.sb_flags &= ~SB_ASYNC;
			so->so_snd.sb_flags &= ~SB_ASYNC;
		}
		sounlock(so);
		return 0;
	case FIONREAD:
		*(int *)data = (int)so->so_rcv.sb_cc;
		return 0;
	case FIONWRITE:
		*(int *)data = (int)so->so_snd.sb_cc;
		return 0;
	case FIONSPACE:
		// sbspace can be negative when the buffer holds more than its limit, which is reported as
		// 0. The lock makes both calls see the same state.
		solock(so);
		*(int *)data = sbspace(&so->so_snd) < 0 ? 0 : (int)sbspace(&so->so_snd);
		sounlock(so);
		return 0;
	case SIOCATMARK:
		*(int *)data = (so->so_state & SS_RCVATMARK) != 0;
		return 0;
	case FIOSETOWN:
	case SIOCSPGRP:
	case TIOCSPGRP:
		return fsetown(&so->so_pgid, cmd, data);
	case FIOGETOWN:
	case SIOCGPGRP:
	case TIOCGPGRP:
		return fgetown(so->so_pgid, cmd, data);
	default:
		// A request word without a parameter area brings the caller's
		// argument itself, not a record in kernel memory: the interface,
		// routing and protocol layers take records only.
		if ((cmd >> 16) == 0)
			return EOPNOTSUPP;
		// Both functions are weak symbols, so in an image without them the address is null and the
		// request goes on to the protocol.
		if (((cmd >> 8) & 0xff) == 'i' && ifioctl != nullptr)
			return ifioctl(so, cmd, data, curlwp);
		if (((cmd >> 8) & 0xff) == 'r' && rtioctl != nullptr)
			return rtioctl(cmd, data, curlwp);
		solock(so);
		// The request word and the data pointer travel in mbuf argument slots by cast; neither is
		// an mbuf.
		error = (*so->so_proto->pr_usrreq)(so, USRREQ_CONTROL, (struct mbuf *)cmd,
		    (struct mbuf *)data, nullptr, curlwp);
		sounlock(so);
		return error;
	}
}

int
soo_fcntl(struct file *, u_int cmd, void *)
{
	return cmd == 4 ? 0 : EOPNOTSUPP;
}

int
soo_poll(struct file *fp, int events)
{
	return sopoll((struct socket *)fp->f_data, events);
}

int
soo_stat(struct file *fp, struct stat *ub)
{
	struct socket *so = (struct socket *)fp->f_data;
	// Cleared first, so fields that the protocol does not fill read as zero.
	memset(ub, 0, sizeof(*ub));
	ub->st_mode = S_IFSOCK;
	solock(so);
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_SENSE, (struct mbuf *)ub, nullptr,
	    nullptr, curlwp);
	sounlock(so);
	return error;
}

// f_data is cleared even when soclose reports an error, so a later close finds null and returns 0
// instead of releasing the socket twice.
int
soo_close(struct file *fp)
{
	int error = 0;
	if (fp->f_data != nullptr)
		error = soclose((struct socket *)fp->f_data);
	fp->f_data = nullptr;
	return error;
}

void
soo_restart(struct file *fp)
{
	sorestart((struct socket *)fp->f_data);
}
