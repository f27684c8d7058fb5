// SMB messages over the NetBIOS session service on TCP.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netsmb/mchain.h"
#include "netsmb/netbios.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"

namespace {

// The TCP option number of the no-delay switch.
constexpr int TCP_NODELAY_OPT = 1;
constexpr int NB_SNDQ = 64 * 1024;
constexpr int NB_RCVQ = 64 * 1024;
constexpr int NB_TIMO = 15;
constexpr int NB_SORECEIVE_CHUNK = 8192;
constexpr int NB_MAXPKTLEN = 0x1ffff;

void
nb_upcall(struct socket *, void *arg, int, int)
{
	struct nbpcb *nbp = (struct nbpcb *)arg;
	if (nbp == nullptr || nbp->nbp_selectid == nullptr)
		return;
	wakeup(nbp->nbp_selectid);
}

void
nb_sethdr(uint8_t *p, uint8_t type, uint32_t len)
{
	p[0] = type;
	p[1] = (uint8_t)((len >> 16) & 1);
	be16enc(p + 2, (uint16_t)len);
}

// The labels of an encoded name; a label may not run past the name field.
int
nb_put_name(struct mbchain *mbp, const struct sockaddr_nb *snb)
{
	const uint8_t *cp = snb->snb_name;
	const uint8_t *end = snb->snb_name + sizeof(snb->snb_name);
	if (*cp == 0)
		return EINVAL;
	for (;;) {
		// A name that fills the field without its ending zero.
		if (cp >= end)
			return EINVAL;
		const size_t seglen = (size_t)*cp + 1;
		if (cp + seglen > end)
			return EINVAL;
		int error = mb_put_mem(mbp, (const char *)cp, seglen, MB_COPY_SYSTEM);
		if (error)
			return error;
		if (seglen == 1)
			return 0;
		cp += seglen;
	}
}

int
nb_connect_in(struct nbpcb *nbp, const struct sockaddr_in *to, struct lwp *l)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_STREAM, IPPROTO_TCP, l, nullptr);
	if (error)
		return error;
	nbp->nbp_tso = so;
	solock(so);
	so->so_upcallarg = nbp;
	so->so_upcall = nb_upcall;
	so->so_rcv.sb_flags |= SB_UPCALL;
	so->so_rcv.sb_flags &= ~SB_NOINTR;
	so->so_snd.sb_flags &= ~SB_NOINTR;
	so->so_rcv.sb_timo = 5 * hz;
	so->so_snd.sb_timo = 5 * hz;
	error = soreserve(so, NB_SNDQ, NB_RCVQ);
	sounlock(so);
	if (error)
		goto bad;
	{
		int on = 1;
		so_setsockopt(nullptr, so, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
		so_setsockopt(nullptr, so, IPPROTO_TCP, TCP_NODELAY_OPT, &on, sizeof(on));
	}
	{
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		memcpy(mtod(nam, void *), to, sizeof(*to));
		nam->m_len = sizeof(*to);
		solock(so);
		error = soconnect(so, nam, l);
		m_freem(nam);
		if (error) {
			sounlock(so);
			goto bad;
		}
		while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0)
			(void)sowait(so, true, 2 * hz);
		if (so->so_error) {
			error = so->so_error;
			so->so_error = 0;
		}
		sounlock(so);
	}
	if (error)
		goto bad;
	return 0;
bad:
	smb_nbst_disconnect(nbp->nbp_vc, l);
	return error;
}

int
nbssn_recvhdr(struct nbpcb *nbp, int *lenp, uint8_t *rpcodep, int flags, struct lwp *)
{
	struct socket *so = nbp->nbp_tso;
	uint8_t hdr[4];
	struct iovec aio = {hdr, sizeof(hdr)};
	struct uio auio;
	memset(&auio, 0, sizeof(auio));
	auio.uio_iov = &aio;
	auio.uio_iovcnt = 1;
	auio.uio_resid = sizeof(hdr);
	auio.uio_rw = UIO_READ;
	uio_setup_sysspace(&auio);
	int error = soreceive(so, nullptr, &auio, nullptr, nullptr, &flags);
	if (so->so_state & (SS_ISDISCONNECTING | SS_ISDISCONNECTED | SS_CANTRCVMORE)) {
		nbp->nbp_state = NBST_CLOSED;
		return ECONNRESET;
	}
	if (error)
		return error;
	if (auio.uio_resid > 0)
		return EPIPE;
	// Only the lowest bit of the flags byte is defined (the length's 17th).
	if ((hdr[1] & ~1) != 0)
		return EPIPE;
	*rpcodep = hdr[0];
	*lenp = (int)(((uint32_t)(hdr[1] & 1) << 16) | be16dec(hdr + 2));
	return 0;
}

int
nbssn_recv(struct nbpcb *nbp, struct mbuf **mpp, int *lenp, uint8_t *rpcodep, struct lwp *l)
{
	struct socket *so = nbp->nbp_tso;
	if (so == nullptr)
		return ENOTCONN;
	if (mpp != nullptr)
		*mpp = nullptr;
	for (;;) {
		int len = 0;
		uint8_t rpcode = 0;
		int error = nbssn_recvhdr(nbp, &len, &rpcode, MSG_DONTWAIT, l);
		if (error)
			return error;
		if (nbp->nbp_state == NBST_SESSION && rpcode == NB_SSN_KEEPALIVE)
			continue;
		struct mbuf *top = m_gethdr(M_WAIT, MT_DATA);
		if (top == nullptr)
			return ENOBUFS;
		top->m_len = 0;
		struct mbuf *tail = top;
		int resid = len;
		while (resid > 0) {
			struct mbuf *m = nullptr;
			struct uio auio;
			memset(&auio, 0, sizeof(auio));
			auio.uio_resid = MIN(resid, NB_SORECEIVE_CHUNK);
			auio.uio_rw = UIO_READ;
			uio_setup_sysspace(&auio);
			const int want = auio.uio_resid;
			int rflags = MSG_WAITALL;
			error = soreceive(so, nullptr, &auio, &m, nullptr, &rflags);
			const int got = want - auio.uio_resid;
			if (m != nullptr) {
				tail->m_next = m;
				while (tail->m_next != nullptr)
					tail = tail->m_next;
			}
			resid -= got;
			if (error == EWOULDBLOCK || error == EINTR || error == ERESTART)
				continue;
			if (error) {
				m_freem(top);
				return error;
			}
			if (got < want) {
				log(LOG_ERR, "packet is shorter than expected\n");
				m_freem(top);
				return EPIPE;
			}
		}
		top->m_pkthdr.len = len;
		if (nbp->nbp_state != NBST_SESSION || rpcode == NB_SSN_MESSAGE) {
			if (lenp != nullptr)
				*lenp = len;
			if (rpcodep != nullptr)
				*rpcodep = rpcode;
			if (mpp != nullptr)
				*mpp = top;
			else
				m_freem(top);
			return 0;
		}
		m_freem(top);
	}
}

// Waits until the socket has something to read, for up to NB_TIMO seconds.
int
nbssn_rselect(struct nbpcb *nbp)
{
	struct socket *so = nbp->nbp_tso;
	int error = 0;
	solock(so);
	const int timo = so->so_rcv.sb_timo;
	so->so_rcv.sb_timo = hz;
	for (int waited = 0;; waited++) {
		if (so->so_rcv.sb_cc > 0 || so->so_error != 0 ||
		    (so->so_state & SS_CANTRCVMORE) != 0)
			break;
		if (waited >= NB_TIMO) {
			error = ETIMEDOUT;
			break;
		}
		int e = sbwait(&so->so_rcv);
		if (e != 0 && e != EWOULDBLOCK) {
			error = e;
			break;
		}
	}
	so->so_rcv.sb_timo = timo;
	sounlock(so);
	return error;
}

} // namespace

namespace {

// A server may send the session on to another address, a few times at most.
constexpr int NB_MAXRETARGET = 8;

int
nbssn_rq_request1(struct nbpcb *nbp, struct lwp *l, int retargets)
{
	struct mbchain mb;
	int error = mb_init(&mb);
	if (error)
		return error;
	uint8_t *hdr = (uint8_t *)mb_reserve(&mb, 4);
	if (hdr == nullptr) {
		mb_done(&mb);
		return ENOBUFS;
	}
	error = nb_put_name(&mb, nbp->nbp_paddr);
	if (error == 0)
		error = nb_put_name(&mb, nbp->nbp_laddr);
	if (error) {
		mb_done(&mb);
		return error;
	}
	nb_sethdr(hdr, NB_SSN_REQUEST, (uint32_t)(mb_fixhdr(&mb) - 4));
	error = sosend(nbp->nbp_tso, nullptr, nullptr, mb_detach(&mb), nullptr, 0, l);
	if (error)
		return error;
	nbp->nbp_state = NBST_RQSENT;
	error = nbssn_rselect(nbp);
	if (error)
		return error;
	struct mbuf *m0 = nullptr;
	int len = 0;
	uint8_t rpcode = 0;
	error = nbssn_recv(nbp, &m0, &len, &rpcode, l);
	if (error)
		return error;
	struct mdchain md;
	md_initm(&md, m0);
	switch (rpcode) {
	case NB_SSN_POSRESP:
		nbp->nbp_state = NBST_SESSION;
		nbp->nbp_flags |= NBF_CONNECTED;
		break;
	case NB_SSN_RTGRESP: {
		if (len != 6) {
			error = ECONNABORTED;
			break;
		}
		struct sockaddr_in sin;
		memset(&sin, 0, sizeof(sin));
		sin.sin_len = sizeof(sin);
		sin.sin_family = AF_INET;
		// Both stay in network order.
		md_get_mem(&md, (char *)&sin.sin_addr, 4, MB_COPY_SYSTEM);
		md_get_mem(&md, (char *)&sin.sin_port, 2, MB_COPY_SYSTEM);
		nbp->nbp_state = NBST_RETARGET;
		smb_nbst_disconnect(nbp->nbp_vc, l);
		if (retargets >= NB_MAXRETARGET) {
			error = ECONNABORTED;
			break;
		}
		error = nb_connect_in(nbp, &sin, l);
		if (error == 0)
			error = nbssn_rq_request1(nbp, l, retargets + 1);
		if (error)
			smb_nbst_disconnect(nbp->nbp_vc, l);
		break;
	}
	default:
		error = ECONNABORTED;
		break;
	}
	md_done(&md);
	return error;
}

} // namespace

int
nbssn_rq_request(struct nbpcb *nbp, struct lwp *l)
{
	return nbssn_rq_request1(nbp, l, 0);
}

int
smb_nbst_create(struct smb_vc *vcp, struct lwp *)
{
	struct nbpcb *nbp = (struct nbpcb *)malloc(sizeof(*nbp), M_PCB, M_WAITOK | M_ZERO);
	nbp->nbp_state = NBST_CLOSED;
	nbp->nbp_vc = vcp;
	vcp->vc_tdata = nbp;
	return 0;
}

int
smb_nbst_done(struct smb_vc *vcp, struct lwp *l)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp == nullptr)
		return ENOTCONN;
	smb_nbst_disconnect(vcp, l);
	if (nbp->nbp_laddr != nullptr)
		free(nbp->nbp_laddr, M_SMBSTR);
	if (nbp->nbp_paddr != nullptr)
		free(nbp->nbp_paddr, M_SMBSTR);
	free(nbp, M_PCB);
	vcp->vc_tdata = nullptr;
	return 0;
}

namespace {

struct sockaddr_nb *
nb_dupaddr(const struct sockaddr *sap)
{
	struct sockaddr_nb *snb =
	    (struct sockaddr_nb *)malloc(sizeof(struct sockaddr_nb), M_SMBSTR, M_WAITOK);
	memcpy(snb, sap, sizeof(*snb));
	return snb;
}

} // namespace

int
smb_nbst_bind(struct smb_vc *vcp, struct sockaddr *sap, struct lwp *)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp->nbp_flags & NBF_LOCADDR)
		return EINVAL;
	if (sap == nullptr || sap->sa_len < sizeof(struct sockaddr_nb))
		return EINVAL;
	struct sockaddr_nb *snb = nb_dupaddr(sap);
	if (snb == nullptr)
		return ENOMEM;
	nbp->nbp_laddr = snb;
	nbp->nbp_flags |= NBF_LOCADDR;
	return 0;
}

int
smb_nbst_connect(struct smb_vc *vcp, struct sockaddr *sap, struct lwp *l)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp->nbp_tso != nullptr)
		return EISCONN;
	if (nbp->nbp_laddr == nullptr)
		return EINVAL;
	if (sap == nullptr || sap->sa_len < sizeof(struct sockaddr_nb))
		return EINVAL;
	if (nbp->nbp_paddr != nullptr) {
		free(nbp->nbp_paddr, M_SMBSTR);
		nbp->nbp_paddr = nullptr;
	}
	struct sockaddr_nb *snb = nb_dupaddr(sap);
	if (snb == nullptr)
		return ENOMEM;
	nbp->nbp_paddr = snb;
	struct sockaddr_in sin;
	memcpy(&sin, (const char *)snb + __builtin_offsetof(struct sockaddr_nb, snb_addrin),
	    sizeof(sin));
	int error = nb_connect_in(nbp, &sin, l);
	if (error)
		return error;
	error = nbssn_rq_request(nbp, l);
	if (error)
		smb_nbst_disconnect(vcp, l);
	return error;
}

int
smb_nbst_disconnect(struct smb_vc *vcp, struct lwp *)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp == nullptr || nbp->nbp_tso == nullptr)
		return ENOTCONN;
	struct socket *so = nbp->nbp_tso;
	nbp->nbp_flags &= ~NBF_CONNECTED;
	nbp->nbp_tso = nullptr;
	solock(so);
	so->so_upcall = nullptr;
	so->so_upcallarg = nullptr;
	so->so_rcv.sb_flags &= ~SB_UPCALL;
	soshutdown(so, 0);
	soshutdown(so, 1);
	sounlock(so);
	soclose(so);
	if (nbp->nbp_state != NBST_RETARGET)
		nbp->nbp_state = NBST_CLOSED;
	return 0;
}

int
smb_nbst_send(struct smb_vc *vcp, struct mbuf *m0, struct lwp *l)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp->nbp_state != NBST_SESSION) {
		m_freem(m0);
		return ENOTCONN;
	}
	const int len = m_length(m0);
	if (len > NB_MAXPKTLEN) {
		// The session header has room for 17 bits of length.
		m_freem(m0);
		return EMSGSIZE;
	}
	struct mbuf *m;
	if (M_LEADINGSPACE(m0) >= 4) {
		m0->m_data = (char *)m0->m_data - 4;
		m0->m_len += 4;
		m = m0;
	} else {
		m = m_prepend(m0, 4, M_WAIT);
		if (m == nullptr)
			return ENOBUFS;
	}
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len = len + 4;
	nb_sethdr(mtod(m, uint8_t *), NB_SSN_MESSAGE, (uint32_t)len);
	return sosend(nbp->nbp_tso, nullptr, nullptr, m, nullptr, 0, l);
}

int
smb_nbst_recv(struct smb_vc *vcp, struct mbuf **mpp)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	nbp->nbp_flags |= NBF_RECVLOCK;
	int len;
	uint8_t rpcode;
	int error = nbssn_recv(nbp, mpp, &len, &rpcode, curlwp);
	nbp->nbp_flags &= ~NBF_RECVLOCK;
	return error;
}

void
smb_nbst_timo(struct smb_vc *)
{
}

void
smb_nbst_intr(struct smb_vc *vcp)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	if (nbp == nullptr || nbp->nbp_tso == nullptr)
		return;
	struct socket *so = nbp->nbp_tso;
	solock(so);
	cv_broadcast(&so->so_rcv.sb_cv);
	cv_broadcast(&so->so_snd.sb_cv);
	sounlock(so);
}

int
smb_nbst_getparam(struct smb_vc *, int param, void *data)
{
	switch (param) {
	case SMBTP_SNDSZ:
		*(int *)data = NB_SNDQ;
		return 0;
	case SMBTP_RCVSZ:
		*(int *)data = NB_RCVQ;
		return 0;
	case SMBTP_TIMEOUT: {
		struct timespec *ts = (struct timespec *)data;
		ts->tv_sec = NB_TIMO;
		ts->tv_nsec = 0;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
smb_nbst_setparam(struct smb_vc *vcp, int param, void *data)
{
	struct nbpcb *nbp = (struct nbpcb *)vcp->vc_tdata;
	switch (param) {
	case SMBTP_SELECTID:
		nbp->nbp_selectid = data;
		return 0;
	default:
		return EINVAL;
	}
}

int
smb_nbst_fatal(struct smb_vc *, int error)
{
	switch (error) {
	case ENETRESET:
	case ECONNABORTED:
	case ENOTCONN:
		return 1;
	default:
		return 0;
	}
}

struct smb_tran_desc smb_tran_nbtcp_desc = {
	SMBT_NBTCP,
	smb_nbst_create, smb_nbst_done, smb_nbst_bind, smb_nbst_connect, smb_nbst_disconnect,
	smb_nbst_send, smb_nbst_recv, smb_nbst_timo, smb_nbst_intr, smb_nbst_getparam,
	smb_nbst_setparam, smb_nbst_fatal, nullptr, nullptr,
};
