// The NFS client's RPC transport: one call at a time per thread through
// nfs_request, the mount's socket, the send and receive locks, and the
// timer that retransmits, backs off and ends soft calls.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/evcnt.h"
#include "sys/uio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

// Carries an RPC from marshalled arguments to a parsed reply header. nfs_request_mount builds the
// message, queues the request on nfs_reqq, sends it and waits in nfs_reply. There, whichever
// thread holds the mount's receive lock reads the socket and hands each reply to the queued
// request with the same xid, so a thread may find its answer already delivered. nfs_timer walks
// the same queue, ageing requests, resending datagrams and setting R_SOFTTERM, which the waiting
// loops poll. Stream and seqpacket sockets instead resend from nfs_receive, after nfs_reconnect
// has marked the mount's requests R_MUSTRESEND. nfs_timer_init must run before the first request.
struct nfsreqhead nfs_reqq;
// Multipliers for the retransmit timeout, indexed by nm_timeouts - 1. nfs_timer stops raising
// nm_timeouts at the length of this table, which keeps the index in range.
const int nfs_backoff[8] = {2, 4, 8, 16, 32, 64, 128, 256};
int nfsrtton;

namespace {

callout_t nfs_timer_ch;
kmutex_t nfs_timer_lock;
bool nfs_timer_inited;
// Runs of the timer, its starts and its lapses, shown by the event
// counters' interface.
struct evcnt nfs_timer_ev, nfs_timer_start_ev, nfs_timer_stop_ev;
// The server's periodic work, when a server is loaded.
bool (*nfs_timer_srvvec)(void);

// Runs of nfs_timer per second, the unit in which r_rtt, the smoothed times and the timeouts are
// kept. With hz 100 and nfs_ticks 10 it gives 10, so a timeout of 30 means three seconds.
int
nfs_hz(void)
{
	return hz / nfs_ticks;
}

int
nfs_maxtimeo(void)
{
	return NFS_MAXTIMEO_S * nfs_hz();
}

// The mount point may not be set, so log messages fall back on the host name kept in the mount.
const char *
nfs_servername(struct nfsmount *nmp)
{
	if (nmp->nm_mountp != nullptr)
		return nmp->nm_mountp->mnt_stat.f_mntfromname;
	return nmp->nm_hostname;
}

// Both addresses are read as IPv4 and must agree in family, port and address. If either is missing
// the answer is false.
bool
sender_is_server(struct nfsmount *nmp, struct mbuf *nam)
{
	if (nam == nullptr || nmp->nm_nam == nullptr)
		return false;
	const struct sockaddr_in *a = mtod(nam, const struct sockaddr_in *);
	const struct sockaddr_in *s = mtod(nmp->nm_nam, const struct sockaddr_in *);
	return a->sin_family == s->sin_family && a->sin_port == s->sin_port &&
	    a->sin_addr.s_addr == s->sin_addr.s_addr;
}

// The uio carries just a length and no buffers: soreceive returns the data as an mbuf chain
// through mp, and uio_resid serves as the upper limit.
int
soreceive_chain(struct socket *so, struct mbuf **namp, struct mbuf **mp, int len, int *flagsp)
{
	struct uio auio = {};
	auio.uio_resid = len;
	auio.uio_rw = UIO_READ;
	uio_setup_sysspace(&auio);
	return soreceive(so, namp, &auio, mp, nullptr, flagsp);
}

// Bytes received into `*mp` with wait-all semantics: `len` bytes or
// fewer on error.
int
stream_read(struct socket *so, struct mbuf **mp, int len, int *got)
{
	struct uio auio = {};
	auio.uio_resid = len;
	auio.uio_rw = UIO_READ;
	uio_setup_sysspace(&auio);
	int flags = MSG_WAITALL;
	const int error = soreceive(so, nullptr, &auio, mp, nullptr, &flags);
	*got = len - auio.uio_resid;
	return error;
}

// Receives one message for `rep`'s mount: the reply chain and, on an
// unconnected datagram socket, the sender.
int
nfs_receive(struct nfsreq *rep, struct mbuf **aname, struct mbuf **mp, struct lwp *l)
{
	struct nfsmount *nmp = rep->r_nmp;
	*mp = nullptr;
	*aname = nullptr;
	const int sotype = nmp->nm_sotype;
	int error;
// Connection sockets take the send lock first, since this thread may have to reconnect or resend
// before it can read. The lock is dropped before the blocking receive so that other threads can
// send meanwhile.
tryagain:
	if (sotype != SOCK_DGRAM) {
		error = nfs_sndlock(nmp, rep);
		if (error != 0)
			return error;
		if (rep->r_mrep != nullptr || (rep->r_flags & R_SOFTTERM)) {
			nfs_sndunlock(nmp);
			return EINTR;
		}
		if (nmp->nm_so == nullptr) {
			error = nfs_reconnect(rep);
			if (error != 0) {
				nfs_sndunlock(nmp);
				return error;
			}
			goto tryagain_locked;
		}
	tryagain_locked:
		// nfs_send clears R_MUSTRESEND before it tries, and sets it again for failures worth
		// repeating, so the loop ends once a send goes through. Timing is switched off because a
		// reply could belong to either transmission and would spoil the round-trip estimate.
		while (rep->r_flags & R_MUSTRESEND) {
			struct mbuf *m = m_copym(rep->r_mreq, 0, M_COPYALL, M_WAIT);
			nfsstats.rpcretries++;
			rep->r_rtt = 0;
			rep->r_flags &= ~R_TIMING;
			error = nfs_send(nmp->nm_so, nmp->nm_nam, m, rep, l);
			if (error != 0) {
				if (error == EINTR || error == ERESTART) {
					nfs_sndunlock(nmp);
					return error;
				}
				// The new connection marks this request R_MUSTRESEND again, which sends the loop
				// round once more on the new socket.
				error = nfs_reconnect(rep);
				if (error != 0) {
					nfs_sndunlock(nmp);
					return error;
				}
			}
		}
		nfs_sndunlock(nmp);
		// The socket is read again after the lock is released, because another thread may have
		// disconnected it in between. With no socket the whole sequence starts over.
		struct socket *so = nmp->nm_so;
		if (so == nullptr)
			goto tryagain;
		if (sotype == SOCK_STREAM) {
			uint32_t mark;
			struct mbuf *mm = nullptr;
			int got;
			// The receive timeout set in nfs_connect makes an idle read return EWOULDBLOCK every
			// five seconds, which gives this thread a chance to see R_SOFTTERM or spent retries.
			// If part of the mark was read the loop ends with the error still set, as reading four
			// fresh bytes would lose the record boundary.
			do {
				error = stream_read(so, &mm, NFSX_UNSIGNED, &got);
				if (error == EWOULDBLOCK && (rep->r_flags & R_SOFTTERM))
					return EINTR;
				if (error == EWOULDBLOCK && rep->r_rexmit >= rep->r_retry) {
					// A reconnection would start the count again and a
					// silent server would hold a soft call for ever: it
					// ends here, as on datagrams.
					nfsstats.rpctimeouts++;
					mutex_enter(softnet_lock);
					rep->r_flags |= R_SOFTTERM;
					mutex_exit(softnet_lock);
					if (mm != nullptr)
						m_freem(mm);
					return EINTR;
				}
			} while (error == EWOULDBLOCK && got == 0);
			// A short count without an error means the peer closed the stream. Closing between
			// records (nothing read) is ordinary and goes unlogged; either way EPIPE leads to the
			// reconnect below.
			if (error == 0 && got < NFSX_UNSIGNED) {
				if (got != 0)
					log(LOG_INFO, "short receive (%lu/%lu) from nfs server %s\n",
					    (u_long)got, (u_long)NFSX_UNSIGNED, nfs_servername(nmp));
				error = EPIPE;
			}
			if (error == 0) {
				m_copydata(mm, 0, NFSX_UNSIGNED, &mark);
				m_freem(mm);
				mm = nullptr;
				error = nfs_rm_check(mark, nfs_servername(nmp));
			} else if (mm != nullptr) {
				m_freem(mm);
				mm = nullptr;
			}
			if (error == 0) {
				// The top bit of the record mark is a flag and the rest is the length: 0x80000078
				// announces 120 bytes.
				const int len = (int)(ntohl(mark) & ~0x80000000u);
				int total = 0;
				// Once the mark has been consumed the whole body must follow, or the next read
				// would take message bytes for a mark. Timeouts and signals therefore do not end
				// the loop; it asks again for the remaining len - total bytes and appends them.
				do {
					struct mbuf *part = nullptr;
					error = stream_read(so, &part, len - total, &got);
					total += got;
					if (part != nullptr) {
						if (*mp == nullptr)
							*mp = part;
						else
							m_cat(*mp, part);
					}
				} while ((error == EWOULDBLOCK || error == EINTR || error == ERESTART) &&
				    total < len);
				if (error == 0 && total < len) {
					log(LOG_INFO, "short receive (%lu/%d) from nfs server %s\n",
					    (u_long)total, len, nfs_servername(nmp));
					error = EPIPE;
				}
			}
		} else {
			int flags = 0;
			struct mbuf *control = nullptr;
			struct uio auio = {};
			auio.uio_resid = 100000000;
			auio.uio_rw = UIO_READ;
			uio_setup_sysspace(&auio);
			error = soreceive(so, nullptr, &auio, mp, &control, &flags);
			if (control != nullptr)
				m_freem(control);
			if (error == 0 && (flags & MSG_EOR) == 0)
				printf("Egad!!\n");
			if (error == 0 && *mp == nullptr)
				error = EPIPE;
		}
		// After any failure other than a signal the position in the stream can't be relied on,
		// including a length that nfs_rm_check refused. The partial chain is dropped and the
		// connection replaced. The jump to tryagain_locked is made with the send lock held, as the
		// resend loop there expects and later releases it.
		if (error != 0 && error != EINTR && error != ERESTART) {
			m_freem(*mp);
			*mp = nullptr;
			if (error != EPIPE)
				log(LOG_INFO, "receive error %d from nfs server %s\n", error,
				    nfs_servername(nmp));
			error = nfs_sndlock(nmp, rep);
			if (error == 0) {
				error = nfs_reconnect(rep);
				if (error == 0)
					goto tryagain_locked;
				nfs_sndunlock(nmp);
			}
		}
		return error;
	}
	// Datagrams.
	struct socket *so = nmp->nm_so;
	if (so == nullptr)
		return EACCES;
	// A connected socket accepts datagrams from its peer alone, so the sender is not asked for and
	// aname stays null, which makes nfs_reply skip its address check.
	const bool connected = (so->so_state & SS_ISCONNECTED) != 0;
	// The receive timeout turns this into a poll: every five seconds without data the thread looks
	// whether nfs_timer has set R_SOFTTERM. Resending datagrams is the timer's work, so nothing is
	// sent here.
	do {
		int flags = 0;
		error = soreceive_chain(so, connected ? nullptr : aname, mp, 100000000, &flags);
		if (error == EWOULDBLOCK && (rep->r_flags & R_SOFTTERM))
			return EINTR;
	} while (error == EWOULDBLOCK);
	if (error == 0 && *mp == nullptr)
		error = EPIPE;
	return error;
}

// Waits until `myrep` has its reply, matching replies for every request
// of the mount while holding the receive lock.
int
nfs_reply(struct nfsreq *myrep, struct lwp *lwp)
{
	struct nfsmount *nmp = myrep->r_nmp;
	for (;;) {
		int error = nfs_rcvlock(nmp, myrep);
		// EALREADY means that another thread, while holding the receive lock, read this request's
		// reply and stored it in r_mrep.
		if (error == EALREADY)
			return 0;
		if (error != 0)
			return error;
		// nm_waiters counts the threads inside nfs_receive. During an unmount nfs_disconnect
		// sleeps on nm_disconcv until the count is zero before it closes the socket, so the count
		// must fall on failure as well, before the error is looked at.
		mutex_enter(&nmp->nm_lock);
		nmp->nm_waiters++;
		mutex_exit(&nmp->nm_lock);
		struct mbuf *mrep, *nam;
		error = nfs_receive(myrep, &nam, &mrep, lwp);
		mutex_enter(&nmp->nm_lock);
		nmp->nm_waiters--;
		cv_signal(&nmp->nm_disconcv);
		mutex_exit(&nmp->nm_lock);
		if (error != 0) {
			nfs_rcvunlock(nmp);
			if (nmp->nm_iflag & NFSMNT_DISMNT)
				return error;
			// What remains after these tests is an error on a connectionless socket, such as a
			// refusal reported by the network. It says nothing final about the request, so the
			// pending socket error is cleared and the wait goes on while nfs_timer keeps
			// resending.
			if (error == EINTR || error == ERESTART || error == EWOULDBLOCK ||
			    (nmp->nm_soflags & PR_CONNREQUIRED))
				return error;
			if (nmp->nm_so != nullptr)
				nmp->nm_so->so_error = 0;
			continue;
		}
		// The mount's socket is not connected: only the server may
		// answer.
		if (nmp->nm_sotype == SOCK_DGRAM && nam != nullptr && !sender_is_server(nmp, nam)) {
			m_freem(nam);
			m_freem(mrep);
			nfsstats.rpcunexpected++;
			nmp->nm_badsender++;
			nfs_rcvunlock(nmp);
			continue;
		}
		if (nam != nullptr)
			m_freem(nam);
		struct mbuf *md = mrep;
		char *dpos = mtod(md, char *);
		// The first two words of a reply are the xid and the message direction. They are compared
		// as they came off the wire, without byte swapping.
		uint32_t *tl = (uint32_t *)nfsm_dissect(&md, &dpos, 2 * NFSX_UNSIGNED);
		if (tl == nullptr || tl[1] != rpc_reply) {
			nfsstats.rpcinvalid++;
			m_freem(mrep);
			nfs_rcvunlock(nmp);
			continue;
		}
		const uint32_t rxid = tl[0];
		struct nfsreq *rep;
		TAILQ_FOREACH(rep, &nfs_reqq, r_chain) {
			// A request that already has a reply is passed over, so the duplicate answer to a
			// retransmitted call finds no match and is counted as unexpected and freed below.
			if (rep->r_mrep == nullptr && rxid == rep->r_xid) {
				rep->r_md = md;
				rep->r_dpos = dpos;
				rep->r_mrep = mrep;
				// The window grows only when it was full, by roughly one request per window's
				// worth of replies. If NFS_CWNDSCALE were 256 and the window 1024, the step would
				// be (65536 + 512) / 1024 = 64, a quarter of a request.
				if (nmp->nm_sent >= nmp->nm_cwnd) {
					nmp->nm_cwnd += (NFS_CWNDSCALE * NFS_CWNDSCALE +
					    (nmp->nm_cwnd >> 1)) / nmp->nm_cwnd;
					if (nmp->nm_cwnd > NFS_MAXCWND)
						nmp->nm_cwnd = NFS_MAXCWND;
				}
				if (rep->r_flags & R_SENT) {
					rep->r_flags &= ~R_SENT;
					nmp->nm_sent -= NFS_CWNDSCALE;
				}
				// R_TIMING is set just for procedures whose nfs_proct entry is above zero, so t1
				// is a valid index. The mean is stored times 8 and the deviation times 4. With a
				// stored mean of 80 (10 runs) and r_rtt 13, d is 14 - 10 = 4 and the mean becomes
				// 84, or 10.5 runs; a deviation of 0 becomes 4, or one run. The added 1 allows for
				// the coarse clock, which may show 0 for a fast reply.
				if (rep->r_flags & R_TIMING) {
					const int t1 = nfs_proct[rep->r_procnum] - 1;
					int d = rep->r_rtt + 1 - (nmp->nm_srtt[t1] >> 3);
					nmp->nm_srtt[t1] += d;
					if (d < 0)
						d = -d;
					nmp->nm_sdrtt[t1] += d - (nmp->nm_sdrtt[t1] >> 2);
				}
				nmp->nm_timeouts = 0;
				break;
			}
		}
		nfs_rcvunlock(nmp);
		// A reply for another request has been left in that request, and its owner will find it
		// through nfs_rcvlock. This thread then goes round again for its own.
		if (rep == nullptr) {
			nfsstats.rpcunexpected++;
			m_freem(mrep);
		} else if (rep == myrep) {
			if (rep->r_mrep == nullptr)
				panic("nfsreply nil");
			return 0;
		}
	}
}

void
nfs_timer_schedule(void)
{
	callout_schedule(&nfs_timer_ch, nfs_ticks);
}

} // namespace

// Puts the stream record mark in front of a message. The length is taken before the mark is added,
// so the mark doesn't count itself: 120 bytes give 0x80000078. Free space in front of the data is
// used if the storage may be written; otherwise m_prepend may return a different head, so the
// caller must use the returned pointer.
struct mbuf *
nfs_rm_prepend(struct mbuf *m)
{
	const uint32_t mark = htonl(0x80000000u | (uint32_t)m->m_pkthdr.len);
	if ((m->m_flags & M_EXT) == 0 || !M_READONLY(m)) {
		if (M_LEADINGSPACE(m) >= NFSX_UNSIGNED) {
			m->m_data = (char *)m->m_data - NFSX_UNSIGNED;
			m->m_len += NFSX_UNSIGNED;
			m->m_pkthdr.len += NFSX_UNSIGNED;
			memcpy(mtod(m, char *), &mark, NFSX_UNSIGNED);
			return m;
		}
	}
	m = m_prepend(m, NFSX_UNSIGNED, M_WAIT);
	memcpy(mtod(m, char *), &mark, NFSX_UNSIGNED);
	return m;
}

// Bounds the length before nfs_receive starts reading a body of that size. EFBIG makes the caller
// drop the connection, since the stream can't be followed past a bad mark.
int
nfs_rm_check(uint32_t mark, const char *server)
{
	const uint32_t len = ntohl(mark) & ~0x80000000u;
	if (len > (uint32_t)NFS_MAXRCVLEN) {
		log(LOG_ERR, "%s (%d) from nfs server %s\n", "impossible packet length", (int)len,
		    server);
		return EFBIG;
	}
	return 0;
}

// Timeout in timer runs. Classes 1 and 2 get the mean plus about two deviations, higher classes
// the mean plus four. With a stored mean of 80 and deviation of 8, the first gives (20 + 8 + 1) >>
// 1 = 14 and the second 10 + 8 + 1 = 19. Class 0 and NFSMNT_DUMBTIMR mounts use the fixed
// nm_timeo. The backoff is applied next, and the ceiling last so that it bounds the result.
int
nfs_estimate_rto(struct nfsmount *nmp, int procnum)
{
	const int t = nfs_proct[procnum];
	int rto;
	if (t == 0 || (nmp->nm_flag & NFSMNT_DUMBTIMR)) {
		rto = nmp->nm_timeo;
	} else {
		const int s = nmp->nm_srtt[t - 1], d = nmp->nm_sdrtt[t - 1];
		if (t < 3)
			rto = ((((s + 3) >> 2) + d + 1) >> 1);
		else
			rto = ((s + 7) >> 3) + d + 1;
	}
	if (nmp->nm_timeouts > 0)
		rto *= nfs_backoff[nmp->nm_timeouts - 1];
	if (rto > nfs_maxtimeo())
		rto = nfs_maxtimeo();
	return rto;
}

// Gives a built message a new xid, so that sending it again counts as a new call and not as a
// repeat of the old one. On streams the xid sits behind the four-byte record mark. r_xid must hold
// the same bytes as the message, because nfs_reply compares it with the raw reply.
void
nfs_renewxid(struct nfsreq *req)
{
	const uint32_t xid = nfs_getxid();
	const int off = req->r_nmp->nm_sotype == SOCK_STREAM ? NFSX_UNSIGNED : 0;
	m_copyback(req->r_mreq, off, NFSX_UNSIGNED, &xid);
	req->r_xid = xid;
}

// Creates, binds, connects and sizes the mount's socket, then resets the congestion and timing
// state. It overwrites nm_so, so an old socket must have gone through nfs_disconnect first. On
// failure the half-made socket is closed and nm_so is left null. rep may be null, in which case
// signals do not end the wait for the connection.
int
nfs_connect(struct nfsmount *nmp, struct nfsreq *rep, struct lwp *l)
{
	struct socket *so;
	struct sockaddr *saddr = mtod(nmp->nm_nam, struct sockaddr *);
	nmp->nm_so = nullptr;
	int error = socreate(saddr->sa_family, &nmp->nm_so, nmp->nm_sotype, nmp->nm_soproto, l,
	    nullptr);
	if (error != 0)
		goto bad;
	so = nmp->nm_so;
	nmp->nm_soflags = so->so_proto->pr_flags;
	if ((nmp->nm_flag & NFSMNT_RESVPORT) && saddr->sa_family == AF_INET) {
		int val = IP_PORTRANGE_LOW;
		error = so_setsockopt(nullptr, so, IPPROTO_IP, IP_PORTRANGE, &val, sizeof(val));
		if (error != 0)
			goto bad;
		// The address and port stay zero: together with the low port range set above, this lets
		// the bind choose a free reserved port.
		struct mbuf *m = m_get(M_WAIT, MT_SONAME);
		struct sockaddr_in *sin = mtod(m, struct sockaddr_in *);
		memset(sin, 0, sizeof(*sin));
		sin->sin_len = m->m_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		error = sobind(so, m, l);
		m_freem(m);
		if (error != 0)
			goto bad;
	}
	if (nmp->nm_flag & NFSMNT_NOCONN) {
		if (nmp->nm_soflags & PR_CONNREQUIRED) {
			error = ENOTCONN;
			goto bad;
		}
	} else {
		// The connect runs under the socket's lock, as every caller's
		// must: the handshake's input may arrive on another CPU meanwhile.
		solock(so);
		error = soconnect(so, nmp->nm_nam, l);
		if (error != 0) {
			sounlock(so);
			goto bad;
		}
		// The wait wakes at least every two seconds to look for a signal or a soft call that has
		// ended. SS_ISCONNECTING is cleared before giving up so that the socket is not left
		// looking as if its handshake were still running.
		while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0) {
			(void)sowait(so, false, 2 * hz);
			if ((so->so_state & SS_ISCONNECTING) && so->so_error == 0 && rep != nullptr &&
			    (error = nfs_sigintr(nmp, rep, rep->r_lwp)) != 0) {
				so->so_state &= ~SS_ISCONNECTING;
				sounlock(so);
				goto bad;
			}
		}
		if (so->so_error != 0) {
			error = so->so_error;
			so->so_error = 0;
			sounlock(so);
			goto bad;
		}
		sounlock(so);
	}
	solock(so);
	// The receive side always times out after five seconds, because the loops in nfs_receive
	// depend on waking up. Sends time out on soft and interruptible mounts; on others they wait as
	// long as it takes.
	if (nmp->nm_flag & (NFSMNT_SOFT | NFSMNT_INT)) {
		so->so_rcv.sb_timo = 5 * hz;
		so->so_snd.sb_timo = 5 * hz;
	} else {
		so->so_rcv.sb_timo = 5 * hz;
		so->so_snd.sb_timo = 0;
	}
	u_long sndreserve, rcvreserve;
	if (nmp->nm_sotype == SOCK_DGRAM) {
		sndreserve = (u_long)(nmp->nm_wsize + NFS_MAXPKTHDR) * 3;
		rcvreserve = (u_long)(MAX(nmp->nm_rsize, nmp->nm_readdirsize) + NFS_MAXPKTHDR) * 2;
	} else if (nmp->nm_sotype == SOCK_SEQPACKET) {
		sndreserve = (u_long)(nmp->nm_wsize + NFS_MAXPKTHDR) * 3;
		rcvreserve = (u_long)(MAX(nmp->nm_rsize, nmp->nm_readdirsize) + NFS_MAXPKTHDR) * 3;
	} else if (nmp->nm_sotype == SOCK_STREAM) {
		// so_setsockopt takes the socket's lock itself, so the lock is released around the options
		// and taken again for soreserve.
		sounlock(so);
		if (nmp->nm_soflags & PR_CONNREQUIRED) {
			int on = 1;
			(void)so_setsockopt(nullptr, so, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
		}
		// A record goes out whole at once, not held back for the
		// previous one's acknowledgement.
		if (so->so_proto->pr_protocol == IPPROTO_TCP) {
			int on = 1;
			(void)so_setsockopt(nullptr, so, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
		}
		solock(so);
		sndreserve = (u_long)(nmp->nm_wsize + NFS_MAXPKTHDR + NFSX_UNSIGNED) * 3;
		rcvreserve = (u_long)(nmp->nm_rsize + NFS_MAXPKTHDR + NFSX_UNSIGNED) * 3;
	} else {
		panic("nfscon sotype");
	}
	error = soreserve(so, sndreserve, rcvreserve);
	if (error != 0) {
		sounlock(so);
		goto bad;
	}
	so->so_rcv.sb_flags |= SB_NOINTR;
	so->so_snd.sb_flags |= SB_NOINTR;
	sounlock(so);
	// Every class starts with a mean of three seconds, in timer runs and scaled by 8, and no
	// deviation. The window starts at half its maximum with nothing outstanding, as requests in
	// flight on an older socket must be sent again.
	nmp->nm_srtt[0] = nmp->nm_srtt[1] = nmp->nm_srtt[2] = nmp->nm_srtt[3] = 3 * 8 * nfs_hz();
	nmp->nm_sdrtt[0] = nmp->nm_sdrtt[1] = nmp->nm_sdrtt[2] = nmp->nm_sdrtt[3] = 0;
	nmp->nm_cwnd = NFS_MAXCWND / 2;
	nmp->nm_sent = 0;
	nmp->nm_timeouts = 0;
	return 0;
bad:
	nfs_disconnect(nmp);
	return error;
}

// Replaces the connection, trying once a second until it succeeds or the call is ended. Connection
// sockets reach it from nfs_receive with the send lock held, which keeps other senders off the
// socket while it changes. It runs as lwp0, so the new socket does not depend on the rights of the
// calling process.
int
nfs_reconnect(struct nfsreq *rep)
{
	struct nfsmount *nmp = rep->r_nmp;
	nfs_disconnect(nmp);
	int error;
	while ((error = nfs_connect(nmp, rep, &lwp0)) != 0) {
		if (error == EINTR || error == ERESTART)
			return EINTR;
		// A server that refuses at once never leaves the connection
		// attempt waiting: a soft call out of retries, or a signalled
		// one, ends here instead of reconnecting for ever.
		if (nfs_sigintr(nmp, rep, rep->r_lwp) != 0)
			return EINTR;
		(void)kpause("nfscn2", false, hz, nullptr);
	}
	struct nfsreq *rp;
	// Requests sent on the old connection will get no answer there. Their owners resend them from
	// nfs_receive when their turn to read comes, and the retry count starts afresh with the
	// connection.
	TAILQ_FOREACH(rp, &nfs_reqq, r_chain) {
		if (rp->r_nmp == nmp) {
			if ((rp->r_flags & R_MUSTRESEND) == 0)
				rp->r_flags |= R_MUSTRESEND | R_REXMITTED;
			rp->r_rexmit = 0;
		}
	}
	return 0;
}

void
nfs_disconnect(struct nfsmount *nmp)
{
	struct socket *so = nmp->nm_so;
	if (so == nullptr)
		return;
	// nm_so is cleared before the shutdown, so that a thread woken by it finds no socket instead
	// of one about to be closed.
	nmp->nm_so = nullptr;
	solock(so);
	soshutdown(so, 2);
	sounlock(so);
	// On unmount, sleepers on both locks are woken to see NFSMNT_DISMNT, and the close waits until
	// no thread is counted inside nfs_receive.
	if (nmp->nm_iflag & NFSMNT_DISMNT) {
		mutex_enter(&nmp->nm_lock);
		cv_broadcast(&nmp->nm_rcvcv);
		cv_broadcast(&nmp->nm_sndcv);
		while (nmp->nm_waiters > 0)
			cv_wait(&nmp->nm_disconcv, &nmp->nm_lock);
		mutex_exit(&nmp->nm_lock);
	}
	soclose(so);
}

void
nfs_safedisconnect(struct nfsmount *nmp)
{
	// Holding the receive lock keeps other threads out of the socket's receive path while it is
	// closed. The dummy request has neither a reply nor a thread, so a stored reply or a signal
	// can't cut the wait for the lock short.
	struct nfsreq dummy = {};
	dummy.r_nmp = nmp;
	(void)nfs_rcvlock(nmp, &dummy);
	nfs_disconnect(nmp);
	nfs_rcvunlock(nmp);
}

// Sends top and consumes it on every path, so callers pass a copy of r_mreq. With a request given,
// the socket is taken from the mount and not from so, since a reconnection may have replaced it. A
// missing socket returns 0 with R_MUSTRESEND set: the message has not gone out, but the caller may
// go on to wait in nfs_reply.
int
nfs_send(struct socket *so, struct mbuf *nam, struct mbuf *top, struct nfsreq *rep,
    struct lwp *l)
{
	if (rep != nullptr) {
		if (rep->r_flags & R_SOFTTERM) {
			m_freem(top);
			return EINTR;
		}
		so = rep->r_nmp->nm_so;
		if (so == nullptr) {
			rep->r_flags |= R_MUSTRESEND;
			m_freem(top);
			return 0;
		}
		rep->r_flags &= ~R_MUSTRESEND;
	}
	struct sockaddr *sendnam = nullptr;
	if ((so->so_proto->pr_flags & PR_CONNREQUIRED) == 0 && nam != nullptr &&
	    (so->so_state & SS_ISCONNECTED) == 0)
		sendnam = mtod(nam, struct sockaddr *);
	const int soflags = so->so_type == SOCK_SEQPACKET ? MSG_EOR : 0;
	int error = sosend(so, sendnam, nullptr, top, nullptr, soflags, l);
	if (error != 0) {
		if (rep != nullptr) {
			if (error == ENOBUFS && so->so_type == SOCK_DGRAM) {
				rep->r_flags |= R_MUSTRESEND;
			} else {
				if (error != EPIPE)
					log(LOG_INFO, "nfs send error %d for %s\n", error,
					    nfs_servername(rep->r_nmp));
				// EMSGSIZE is not marked for resending, because the same message would fail again.
				// It is returned, and nfs_request_mount ends the call with it.
				if (rep->r_flags & R_SOFTTERM)
					error = EINTR;
				else if (error != EMSGSIZE)
					rep->r_flags |= R_MUSTRESEND;
			}
		} else if (error != ENOBUFS || so->so_type != SOCK_DGRAM) {
			log(LOG_INFO, "nfsd send error %d\n", error);
		}
		// Other errors count as a lost message and become 0, so the request stays queued and is
		// sent again later. The ones kept here are those on which callers act, by giving up or
		// reconnecting.
		if (error != EINTR && error != ERESTART && error != EWOULDBLOCK && error != EPIPE &&
		    error != EMSGSIZE)
			error = 0;
	}
	return error;
}

// Tells whether a call should end early. R_SOFTTERM counts on any mount, while pending signals
// count only with NFSMNT_INT and a known thread. The signals are just looked at and stay pending
// for normal delivery.
int
nfs_sigintr(struct nfsmount *nmp, struct nfsreq *rep, struct lwp *l)
{
	if (rep != nullptr && (rep->r_flags & R_SOFTTERM))
		return EINTR;
	if (!(nmp->nm_flag & NFSMNT_INT) || l == nullptr)
		return 0;
	sigset_t ss;
	sigpending1(l, &ss);
	static const int sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGKILL, SIGTERM};
	for (int s : sigs)
		if (sigismember(&ss, s))
			return EINTR;
	return 0;
}

// Sleeping lock held in an nm_iflag bit, so it can be kept across a blocking send or connect,
// unlike nm_lock. It returns EINTR without the lock, and the caller must then not call
// nfs_sndunlock.
int
nfs_sndlock(struct nfsmount *nmp, struct nfsreq *rep)
{
	bool catch_p = (nmp->nm_flag & NFSMNT_INT) != 0;
	int timeo = 0;
	mutex_enter(&nmp->nm_lock);
	while (nmp->nm_iflag & NFSMNT_SNDLOCK) {
		if (rep != nullptr && nfs_sigintr(nmp, rep, rep->r_lwp) != 0) {
			mutex_exit(&nmp->nm_lock);
			return EINTR;
		}
		if (catch_p)
			(void)cv_timedwait_sig(&nmp->nm_sndcv, &nmp->nm_lock, timeo);
		else
			(void)cv_timedwait(&nmp->nm_sndcv, &nmp->nm_lock, timeo);
		// The first sleep may be broken by a signal; later ones ignore signals and last two
		// seconds at most. A pending signal that nfs_sigintr does not count would otherwise end
		// every sleep at once and make the loop spin.
		catch_p = false;
		timeo = 2 * hz;
	}
	nmp->nm_iflag |= NFSMNT_SNDLOCK;
	mutex_exit(&nmp->nm_lock);
	return 0;
}

void
nfs_sndunlock(struct nfsmount *nmp)
{
	mutex_enter(&nmp->nm_lock);
	if ((nmp->nm_iflag & NFSMNT_SNDLOCK) == 0)
		panic("nfs sndunlock");
	nmp->nm_iflag &= ~NFSMNT_SNDLOCK;
	cv_signal(&nmp->nm_sndcv);
	mutex_exit(&nmp->nm_lock);
}

// Takes the right to read the socket, unless the wait has become pointless: EIO on unmount,
// EALREADY if the reply is in, EINTR if the call was ended. Only a return of 0 holds the lock. rep
// must not be null.
int
nfs_rcvlock(struct nfsmount *nmp, struct nfsreq *rep)
{
	bool catch_p = (nmp->nm_flag & NFSMNT_INT) != 0;
	int timeo = 0;
	int error = 0;
	mutex_enter(&nmp->nm_lock);
	for (;;) {
		if (nmp->nm_iflag & NFSMNT_DISMNT) {
			cv_signal(&nmp->nm_disconcv);
			error = EIO;
			break;
		}
		if (rep->r_mrep != nullptr) {
			// nfs_rcvunlock wakes a single sleeper. One that leaves without taking the lock has to
			// pass the wakeup on, or the next sleeper could wait with the lock free.
			cv_signal(&nmp->nm_rcvcv);
			error = EALREADY;
			break;
		}
		if (nfs_sigintr(nmp, rep, rep->r_lwp) != 0) {
			cv_signal(&nmp->nm_rcvcv);
			error = EINTR;
			break;
		}
		if ((nmp->nm_iflag & NFSMNT_RCVLOCK) == 0) {
			nmp->nm_iflag |= NFSMNT_RCVLOCK;
			break;
		}
		if (catch_p)
			(void)cv_timedwait_sig(&nmp->nm_rcvcv, &nmp->nm_lock, timeo);
		else
			(void)cv_timedwait(&nmp->nm_rcvcv, &nmp->nm_lock, timeo);
		catch_p = false;
		timeo = 2 * hz;
	}
	mutex_exit(&nmp->nm_lock);
	return error;
}

void
nfs_rcvunlock(struct nfsmount *nmp)
{
	mutex_enter(&nmp->nm_lock);
	if ((nmp->nm_iflag & NFSMNT_RCVLOCK) == 0)
		panic("nfs rcvunlock");
	nmp->nm_iflag &= ~NFSMNT_RCVLOCK;
	cv_signal(&nmp->nm_rcvcv);
	mutex_exit(&nmp->nm_lock);
}

void
nfs_msg(struct lwp *, const char *server, const char *msg)
{
	log(LOG_INFO, "nfs server %s: %s\n", server, msg);
}

int
nfs_request(struct nfsnode *np, struct mbuf *mrest, int procnum, struct lwp *lwp,
    kauth_cred_t cred, struct mbuf **mrp, struct mbuf **mdp, char **dposp, int *rexmitp)
{
	struct nfsmount *nmp = VFSTONFS(np->n_vp->v_mount);
	return nfs_request_mount(nmp, np, mrest, procnum, lwp, cred, mrp, mdp, dposp, rexmitp);
}

// Runs one call and maps its outcome to an errno. On 0 the caller owns the reply in *mrp, with
// *mdp and *dposp just past the status word. The same holds on version 3 when the error carries
// NFSERR_RETERR; on other errors the outputs are not set. np may be null, which leaves out the
// credential choice.
int
nfs_request_mount(struct nfsmount *nmp, struct nfsnode *np, struct mbuf *mrest, int procnum,
    struct lwp *lwp, kauth_cred_t cred, struct mbuf **mrp, struct mbuf **mdp, char **dposp,
    int *rexmitp)
{
	int error = 0;
	int trylater_delay = 1;
	bool retry_cred = false;
	bool use_opencred = np != nullptr && (np->n_flags & NFSN_CALLERCRED) != 0;
	struct mbuf *mrest_backup = nullptr;
	kauth_cred_t acred = kauth_cred_alloc();
	struct nfsreq *rep = (struct nfsreq *)kmem_zalloc(sizeof(*rep), KM_SLEEP);
	rep->r_nmp = nmp;
	rep->r_lwp = lwp;
	rep->r_procnum = procnum;
	if (rexmitp != nullptr)
		*rexmitp = 0;

kerbauth:
	{
		kauth_cred_t usecred = cred;
		// File I/O by someone other than the file's owner is sent with the owner's ids, unless
		// NFSN_CALLERCRED records that the caller's own credential worked before. The arguments
		// are copied first because the message built from mrest is freed before another attempt.
		if ((procnum == NFSPROC_READ || procnum == NFSPROC_WRITE ||
		    procnum == NFSPROC_COMMIT) && np != nullptr && np->n_attrstamp != 0 &&
		    (kauth_cred_geteuid(cred) != np->n_attrs->va_uid ||
		    kauth_cred_getegid(cred) != np->n_attrs->va_gid)) {
			if (!use_opencred) {
				kauth_cred_setuid(acred, np->n_attrs->va_uid);
				kauth_cred_seteuid(acred, np->n_attrs->va_uid);
				kauth_cred_setsvuid(acred, np->n_attrs->va_uid);
				kauth_cred_setgid(acred, np->n_attrs->va_gid);
				kauth_cred_setegid(acred, np->n_attrs->va_gid);
				kauth_cred_setsvgid(acred, np->n_attrs->va_gid);
				usecred = acred;
			}
			if (mrest_backup == nullptr)
				mrest_backup = m_copym(mrest, 0, M_COPYALL, M_WAIT);
			retry_cred = true;
		}
		// The group list is cut to what the mount allows. The length covers five fixed words plus
		// one per group, so three groups give 32 bytes.
		u_int ngrp = kauth_cred_ngroups(usecred);
		if (ngrp > (u_int)nmp->nm_numgrps)
			ngrp = (u_int)nmp->nm_numgrps;
		const int auth_len = 5 * NFSX_UNSIGNED + (int)ngrp * NFSX_UNSIGNED;
		const int mrest_len = m_length(mrest);
		struct mbuf *mheadend;
		struct mbuf *m = nfsm_rpchead(usecred, nmp->nm_flag, procnum, RPCAUTH_UNIX, auth_len,
		    nullptr, 0, nullptr, mrest, mrest_len, &mheadend, &rep->r_xid);
		if (nmp->nm_sotype == SOCK_STREAM)
			m = nfs_rm_prepend(m);
		rep->r_mreq = m;
	}
tryagain:
	// A hard mount gets a limit one above NFS_MAXREXMIT, while r_rexmit is held at NFS_MAXREXMIT,
	// so the limit is never reached and the call keeps trying.
	rep->r_retry = (nmp->nm_flag & NFSMNT_SOFT) ? nmp->nm_retry : NFS_MAXREXMIT + 1;
	rep->r_rtt = rep->r_rexmit = 0;
	rep->r_flags = nfs_proct[procnum] > 0 ? R_TIMING : 0;
	rep->r_mrep = nullptr;
	nfsstats.rpcrequests++;
	// The request is queued before it is sent, since another thread may read the reply as soon as
	// the message is out and must find the xid on the list.
	mutex_enter(softnet_lock);
	TAILQ_INSERT_TAIL(&nfs_reqq, rep, r_chain);
	nfs_timer_start();
	mutex_exit(softnet_lock);

	error = 0;
	// Datagrams are held back while the congestion window is full. r_rtt of -1 then tells
	// nfs_timer to send the request on its next run without waiting for a timeout.
	if (nmp->nm_so != nullptr && (nmp->nm_sotype != SOCK_DGRAM ||
	    (nmp->nm_flag & NFSMNT_DUMBTIMR) || nmp->nm_sent < nmp->nm_cwnd)) {
		if (nmp->nm_soflags & PR_CONNREQUIRED)
			error = nfs_sndlock(nmp, rep);
		if (error == 0) {
			struct mbuf *m = m_copym(rep->r_mreq, 0, M_COPYALL, M_WAIT);
			error = nfs_send(nmp->nm_so, nmp->nm_nam, m, rep, lwp);
			if (nmp->nm_soflags & PR_CONNREQUIRED)
				nfs_sndunlock(nmp);
		}
		mutex_enter(softnet_lock);
		// nfs_send can return 0 without having sent, leaving R_MUSTRESEND set; such a request
		// takes no room in the window yet. R_SENT records that room was taken, so that it is given
		// back once, by nfs_reply or after the wait below.
		if (error == 0 && (rep->r_flags & (R_SENT | R_MUSTRESEND)) == 0) {
			nmp->nm_sent += NFS_CWNDSCALE;
			rep->r_flags |= R_SENT;
		}
		mutex_exit(softnet_lock);
	} else {
		rep->r_rtt = -1;
	}
	// A broken or stalled send is not final: the request is marked for resending, and nfs_receive
	// deals with that on connection sockets.
	if (error == 0 || error == EPIPE || error == EWOULDBLOCK)
		error = nfs_reply(rep, lwp);

	// The request must leave the queue before it is reused or freed, as nfs_timer walks the list
	// under this lock.
	mutex_enter(softnet_lock);
	TAILQ_REMOVE(&nfs_reqq, rep, r_chain);
	if (rep->r_flags & R_SENT) {
		rep->r_flags &= ~R_SENT;
		nmp->nm_sent -= NFS_CWNDSCALE;
	}
	mutex_exit(softnet_lock);
	if (rexmitp != nullptr) {
		// Connection sockets report only whether the call was repeated over a new connection,
		// since r_rexmit there counts timeouts and not transmissions.
		if (nmp->nm_sotype != SOCK_DGRAM)
			*rexmitp = (rep->r_flags & R_REXMITTED) != 0;
		else
			*rexmitp = rep->r_rexmit;
	}
	if (error == 0 && (rep->r_flags & R_TPRINTFMSG))
		nfs_msg(lwp, nfs_servername(nmp), "is alive again");

	struct mbuf *mrep = rep->r_mrep, *md = rep->r_md;
	char *dpos = rep->r_dpos;
	if (error != 0)
		goto out;

	{
		uint32_t *tl = (uint32_t *)nfsm_dissect(&md, &dpos, 3 * NFSX_UNSIGNED);
		if (tl == nullptr) {
			error = EBADRPC;
			m_freem(mrep);
			goto out;
		}
		// The three words are the reply state, then either the reason for a denial or the
		// verifier's flavour and length. After the increment tl[0] is the reason or flavour and
		// tl[1] the length.
		if (*tl++ == rpc_msgdenied) {
			error = *tl == rpc_mismatch ? EOPNOTSUPP : EACCES;
			m_freem(mrep);
			goto out;
		}
		// The verifier: flavour and length, then its body.
		const uint32_t vlen = ntohl(tl[1]);
		if (vlen > 0) {
			// RPC limits a verifier body to 400 bytes. Checking that first also keeps the rounding
			// and the conversion to int within range.
			if (vlen > 400 ||
			    nfs_adv(&md, &dpos, (int)nfsm_rndup(vlen),
			    (int)(mtod(md, char *) + md->m_len - dpos)) != 0) {
				error = EBADRPC;
				m_freem(mrep);
				goto out;
			}
		}
		tl = (uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
		if (tl == nullptr) {
			error = EBADRPC;
			m_freem(mrep);
			goto out;
		}
		if (*tl != 0) {
			error = EPROTONOSUPPORT;
			m_freem(mrep);
			goto out;
		}
		tl = (uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
		if (tl == nullptr) {
			error = EBADRPC;
			m_freem(mrep);
			goto out;
		}
		const int status = (int)ntohl(*tl);
		if (status == 0) {
			if (np != nullptr) {
				// Remembers which credential the server accepted, so the next call on this file
				// starts with it.
				if (use_opencred)
					np->n_flags |= NFSN_CALLERCRED;
				else
					np->n_flags &= ~NFSN_CALLERCRED;
			}
			*mrp = mrep;
			*mdp = md;
			*dposp = dpos;
			error = 0;
			goto out;
		}
		if (status == EACCES && retry_cred) {
			m_freem(mrep);
			m_freem(rep->r_mreq);
			rep->r_mreq = nullptr;
			use_opencred = !use_opencred;
			mrest = mrest_backup;
			mrest_backup = nullptr;
			if (mrest == nullptr) {
				error = ENOMEM;
				goto out;
			}
			retry_cred = false;
			goto kerbauth;
		}
		if (status == NFSERR_TRYLATER && (nmp->nm_flag & NFSMNT_NFSV3)) {
			m_freem(mrep);
			// The server asked for patience: the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds.
			// The message is kept and gets a new xid, so the server treats it as a new call.
			for (int i = 0; i < trylater_delay; i++)
				(void)kpause("nfstrylater", false, hz, nullptr);
			trylater_delay *= 2;
			if (trylater_delay > 60)
				trylater_delay = 60;
			nfs_renewxid(rep);
			goto tryagain;
		}
		// The listed numbers are passed on unchanged as errno values. Anything unknown becomes
		// EINVAL, so callers do not see values outside the local set.
		switch (status) {
		case 1: case 2: case 5: case 6: case 13: case 17: case 18: case 19: case 20:
		case 21: case 22: case 27: case 28: case 30: case 31: case 60: case 63: case 66:
		case 69: case 71:
			error = status;
			break;
		case ESTALE:
			error = ESTALE;
			break;
		case NFSERR_NOTSUPP:
			error = ENOTSUP;
			break;
		default:
			error = EINVAL;
			break;
		}
		if (nmp->nm_flag & NFSMNT_NFSV3) {
			*mrp = mrep;
			*mdp = md;
			*dposp = dpos;
			// The flag tells the caller that a reply came along with the error and must still be
			// parsed and freed. It is or-ed in, so the errno has to be masked out again.
			error |= NFSERR_RETERR;
		} else {
			m_freem(mrep);
		}
	}
out:
	kauth_cred_free(acred);
	if (rep->r_mreq != nullptr)
		m_freem(rep->r_mreq);
	if (mrest_backup != nullptr)
		m_freem(mrest_backup);
	kmem_free(rep, sizeof(*rep));
	return error;
}

void
nfs_timer_init(void)
{
	if (nfs_timer_inited)
		return;
	mutex_init(&nfs_timer_lock, MUTEX_DEFAULT, IPL_NONE);
	callout_init(&nfs_timer_ch, 0);
	callout_setfunc(&nfs_timer_ch, nfs_timer, nullptr);
	evcnt_attach_dynamic(&nfs_timer_ev, EVCNT_TYPE_MISC, nullptr, "nfs", "timer");
	evcnt_attach_dynamic(&nfs_timer_start_ev, EVCNT_TYPE_MISC, nullptr, "nfs", "timer start");
	evcnt_attach_dynamic(&nfs_timer_stop_ev, EVCNT_TYPE_MISC, nullptr, "nfs", "timer stop");
	nfs_timer_inited = true;
}

// The callout is halted first, waiting for a running nfs_timer, because the handler uses both the
// counters and the lock taken down afterwards.
void
nfs_timer_fini(void)
{
	if (!nfs_timer_inited)
		return;
	callout_halt(&nfs_timer_ch, nullptr);
	callout_destroy(&nfs_timer_ch);
	evcnt_detach(&nfs_timer_ev);
	evcnt_detach(&nfs_timer_start_ev);
	evcnt_detach(&nfs_timer_stop_ev);
	mutex_destroy(&nfs_timer_lock);
	nfs_timer_inited = false;
}

void
nfs_timer_srvinit(bool (*func)(void))
{
	mutex_enter(&nfs_timer_lock);
	nfs_timer_srvvec = func;
	mutex_exit(&nfs_timer_lock);
}

// nfs_timer calls the hook with this lock held, so once this returns the hook is not running and
// will not be called again. For the same reason the hook must not call nfs_timer_srvinit or
// nfs_timer_srvfini itself.
void
nfs_timer_srvfini(void)
{
	mutex_enter(&nfs_timer_lock);
	nfs_timer_srvvec = nullptr;
	mutex_exit(&nfs_timer_lock);
}

// Starts the timer unless a run is already due. The timer lapses when it finds no work, so each
// new request calls this after queueing itself.
void
nfs_timer_start(void)
{
	if (callout_pending(&nfs_timer_ch))
		return;
	nfs_timer_start_ev.ev_count++;
	nfs_timer_schedule();
}

// One pass over the queued requests under softnet_lock, followed by the server's hook. It runs as
// a callout and must not sleep for memory. It schedules itself again while the queue holds a
// request or the hook asks for more.
void
nfs_timer(void *)
{
	bool more = false;
	nfs_timer_ev.ev_count++;
	mutex_enter(softnet_lock);
	struct nfsreq *rep;
	TAILQ_FOREACH(rep, &nfs_reqq, r_chain) {
		more = true;
		struct nfsmount *nmp = rep->r_nmp;
		if (rep->r_mrep != nullptr || (rep->r_flags & R_SOFTTERM))
			continue;
		if (nfs_sigintr(nmp, rep, rep->r_lwp) != 0) {
			rep->r_flags |= R_SOFTTERM;
			continue;
		}
		// A negative r_rtt means the request is waiting to be sent, so it skips the timeout test
		// and goes on to the send below.
		if (rep->r_rtt >= 0) {
			rep->r_rtt++;
			const int timeo = nfs_estimate_rto(nmp, rep->r_procnum);
			if (rep->r_rtt <= timeo)
				continue;
			if (nmp->nm_timeouts < (int)__arraycount(nfs_backoff))
				nmp->nm_timeouts++;
		}
		if ((rep->r_flags & R_TPRINTFMSG) == 0 && rep->r_rexmit > nmp->nm_deadthresh) {
			nfs_msg(rep->r_lwp, nfs_servername(nmp), "not responding");
			rep->r_flags |= R_TPRINTFMSG;
		}
		if (rep->r_rexmit >= rep->r_retry) {
			nfsstats.rpctimeouts++;
			rep->r_flags |= R_SOFTTERM;
			continue;
		}
		// Here the timer counts and does not send, as the stream itself delivers what was written.
		// nfs_receive compares the count with r_retry to end a soft call.
		if (nmp->nm_sotype != SOCK_DGRAM) {
			if (++rep->r_rexmit > NFS_MAXREXMIT)
				rep->r_rexmit = NFS_MAXREXMIT;
			continue;
		}
		struct socket *so = nmp->nm_so;
		if (so == nullptr)
			continue;
		// Set before the attempt: if the buffer or window has no room, or no mbuf is free, the
		// value stays -1 and the next run tries again at once. A successful send puts it back to
		// 0.
		rep->r_rtt = -1;
		const int len = rep->r_mreq->m_pkthdr.len;
		struct mbuf *m;
		// A request that already has its place in the window may be resent even when the window is
		// full; a first transmission needs free room.
		if (sbspace(&so->so_snd) >= len &&
		    ((nmp->nm_flag & NFSMNT_DUMBTIMR) || (rep->r_flags & R_SENT) ||
		    nmp->nm_sent < nmp->nm_cwnd) &&
		    (m = m_copym(rep->r_mreq, 0, M_COPYALL, M_DONTWAIT)) != nullptr) {
			int error;
			// The timer runs beside the caller, not in its context: a
			// copy of the destination goes with the send.
			struct mbuf *nam = nullptr;
			if ((so->so_state & SS_ISCONNECTED) == 0)
				nam = m_copym(nmp->nm_nam, 0, M_COPYALL, M_DONTWAIT);
			// Inet sockets share the network lock held here.
			const bool own = !solocked(so);
			if (own)
				solock(so);
			error = (*so->so_proto->pr_usrreq)(so, USRREQ_SEND, m, nam, nullptr, nullptr);
			if (own)
				sounlock(so);
			if (nam != nullptr)
				m_freem(nam);
			if (error != 0) {
				// On a connectionless socket the error is cleared, so that the thread blocked in
				// the receive does not get a failure that belongs to this send.
				if (error != EINTR && error != ERESTART && error != EWOULDBLOCK &&
				    (so->so_proto->pr_flags & PR_CONNREQUIRED) == 0)
					so->so_error = 0;
			} else {
				// A second transmission makes the round trip ambiguous, so timing stops, and the
				// loss halves the window. The floor of NFS_CWNDSCALE leaves room for one request,
				// without which an idle mount could not send.
				if (rep->r_flags & R_SENT) {
					rep->r_flags &= ~R_TIMING;
					if (++rep->r_rexmit > NFS_MAXREXMIT)
						rep->r_rexmit = NFS_MAXREXMIT;
					nmp->nm_cwnd >>= 1;
					if (nmp->nm_cwnd < NFS_CWNDSCALE)
						nmp->nm_cwnd = NFS_CWNDSCALE;
					nfsstats.rpcretries++;
				} else {
					rep->r_flags |= R_SENT;
					nmp->nm_sent += NFS_CWNDSCALE;
				}
				rep->r_rtt = 0;
			}
		}
	}
	mutex_exit(softnet_lock);
	mutex_enter(&nfs_timer_lock);
	if (nfs_timer_srvvec != nullptr && (*nfs_timer_srvvec)())
		more = true;
	mutex_exit(&nfs_timer_lock);
	if (more)
		nfs_timer_schedule();
	else
		nfs_timer_stop_ev.ev_count++;
}
