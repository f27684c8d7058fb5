// Diskless boot: the boot interface's configuration, the MOUNT handshake
// for the root file handle, the NFS port, and the socket and interface
// routines the boot methods and the kernel RPC client share.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "sys/time.h"
#include "kern/kern_subr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/rpcv2.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsdiskless.h"
#include "nfs/nfs_bootparam.h"

// A kernel built without the DHCP method links nfs_boot_nodhcp, which
// defines it 0.
__attribute__((weak)) int nfs_boot_rfc951 = 1;

// The bootparams method is built into some kernels only.
#pragma weak nfs_bootparam
#pragma weak nfs_boot_bootparam

namespace {

// The port is left at 0, so a caller that needs one sets it afterwards. `addr` is stored as given
// and must already be in network byte order.
void
sin_fill(struct sockaddr_in *sin, uint32_t addr)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
}

// Callback for the walk in nfs_boot_flushrt. It returns 0 even when a delete fails, because a
// nonzero result would end the walk and leave later routes in place.
int
nfs_boot_delroute(struct rtentry *rt, void *arg)
{
	struct ifnet *ifp = (struct ifnet *)arg;
	if (rt->rt_ifp != ifp)
		return 0;
	const int error = rtrequest(RTM_DELETE, rt_getkey(rt), nullptr, rt_mask(rt), 0, nullptr);
	if (error != 0)
		printf("%s: del route, error=%d\n", "nfs_boot_delroute", error);
	return 0;
}

int
inet_socket(struct socket **sop, int type, struct lwp *l)
{
	return socreate(AF_INET, sop, type, 0, l, nullptr);
}

// The MOUNT call for the root path: the handle into `nd->root`.
int
nfs_boot_getfh(struct nfs_bootmount *ndm, struct lwp *l)
{
	// The host string has the form server:path, as bootp_extract assembles it. The first colon
	// splits it, so "server:/export/root" mounts /export/root.
	char *path = strchr(ndm->host, ':');
	if (path == nullptr) {
		printf("nfs_boot: getfh - no pathname\n");
		return EIO;
	}
	path++;
	struct sockaddr_in *sin = (struct sockaddr_in *)&ndm->server;
	struct nfs_args *args = &ndm->args;
	struct mbuf *m = nullptr;
	int error = 0;
	// Versions are tried downwards: 3, 2, 1 with the NFSv3 flag set, otherwise 2, 1. If every
	// portmap lookup fails, the loop ends with `vers` at 0 and `error` holding the last failure.
	uint32_t vers = (args->flags & NFSMNT_NFSV3) ? (uint32_t)RPCMNT_VER3 : 2u;
	for (; vers >= RPCMNT_VER1; vers--) {
		// The mountd port lands in the server address itself, which the call below uses;
		// nfs_boot_init later replaces it with the NFS port.
		error = krpc_portmap(sin, RPCPROG_MNT, vers, IPPROTO_UDP, &sin->sin_port, l);
		if (error != 0)
			continue;
		m = xdr_string_encode(path, (int)strlen(path));
		if (m == nullptr) {
			error = ENOMEM;
			break;
		}
		// `m` carries the encoded path in and the reply out. A version mismatch moves on to the
		// next older version; other errors end the loop at once.
		error = krpc_call(sin, RPCPROG_MNT, vers, RPCMNT_MOUNT, &m, nullptr, l);
		if (error == EPROGMISMATCH) {
			m = nullptr;
			continue;
		}
		break;
	}
	if (error != 0) {
		printf("nfs_boot: mountd error=%d\n", error);
		return error;
	}
	// An older mountd version returns an old-style handle, so the NFSv3 flag has to go:
	// nfs_boot_init picks the NFS version for its port lookup from it.
	if (vers != RPCMNT_VER3)
		args->flags &= ~NFSMNT_NFSV3;
	// Lengths are checked before each m_copydata, which panics when asked to read past the end of
	// the chain.
	if (m->m_pkthdr.len < NFSX_UNSIGNED) {
		m_freem(m);
		return EBADRPC;
	}
	uint32_t w[2];
	m_copydata(m, 0, NFSX_UNSIGNED, &w[0]);
	const int status = (int)ntohl(w[0]);
	if (status != 0) {
		m_freem(m);
		return status;
	}
	int off = NFSX_UNSIGNED, fhlen = NFSX_V2FH;
	// A version 3 reply puts a length word before the handle, older ones send a fixed NFSX_V2FH
	// bytes. With a 28-byte version 3 handle `off` becomes 8 and the reply must hold at least 36
	// bytes.
	if (vers == RPCMNT_VER3) {
		if (m->m_pkthdr.len < 2 * NFSX_UNSIGNED) {
			m_freem(m);
			return EBADRPC;
		}
		m_copydata(m, NFSX_UNSIGNED, NFSX_UNSIGNED, &w[1]);
		const uint32_t len = ntohl(w[1]);
		// Compared while still unsigned: cast to int, a length of 0xFFFFFFFF would be -1 and slip
		// under the limit.
		if (len > NFSX_V3FHMAX) {
			m_freem(m);
			return EBADRPC;
		}
		fhlen = (int)len;
		off += NFSX_UNSIGNED;
	}
	if (m->m_pkthdr.len < off + fhlen) {
		m_freem(m);
		return EBADRPC;
	}
	m_copydata(m, off, fhlen, ndm->fh);
	args->fhsize = fhlen;
	m_freem(m);
	return 0;
}

} // namespace

// Works in a fixed order: learn the addresses, apply MTU and default route, fetch the root handle,
// then find the NFS port. The route comes before the first RPC because the server may sit behind
// the gateway. From the handle step on, a failure undoes the interface setup through
// nfs_boot_cleanup.
int
nfs_boot_init(struct nfs_diskless *nd, struct lwp *lwp)
{
	const char *name = device_xname(root_device);
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr) {
		printf("nfs_boot: '%s' not found\n", name);
		return ENXIO;
	}
	nd->ifp = ifp;
	// Collects NFSBOOT_HAVE_ bits for what has been learnt; both methods get the same word.
	int flags = 0;
	// Stays the result when neither method is available.
	int error = EADDRNOTAVAIL;
	if (nfs_boot_rfc951 != 0) {
		printf("nfs_boot: trying DHCP/BOOTP\n");
		error = nfs_bootdhcp(nd, lwp, &flags);
	}
	// What DHCP learnt before it failed stays known to the next method.
	if (error != 0 && &nfs_bootparam != nullptr && nfs_boot_bootparam != 0) {
		printf("nfs_boot: trying RARP (and RPC/bootparam)\n");
		error = nfs_bootparam(nd, lwp, &flags);
	}
	if (error != 0)
		return error;
	if (nd->mtu >= 576)
		nfs_boot_setmtu(ifp, nd->mtu, lwp);
	// An all-zero destination and mask make this the default route. A failure is only printed,
	// since a server on the local network can be reached without it.
	if (nd->gateway.s_addr != 0) {
		struct sockaddr_in dst, gw;
		struct sockaddr mask;
		sin_fill(&dst, 0);
		sin_fill(&gw, nd->gateway.s_addr);
		memset(&mask, 0, sizeof(mask));
		error = rtrequest(RTM_ADD, (struct sockaddr *)&dst, (struct sockaddr *)&gw, &mask,
		    RTF_UP | RTF_GATEWAY | RTF_STATIC, nullptr);
		if (error != 0)
			printf("nfs_boot: add route, error=%d\n", error);
	}
	struct nfs_bootmount *ndm = &nd->root;
	memset(&ndm->args, 0, sizeof(ndm->args));
	// The mount arguments point into `nd->root` instead of holding copies, so that structure must
	// stay in place while they are in use.
	ndm->args.addr = (uint32_t)(uintptr_t)&ndm->server;
	ndm->args.addrlen = ndm->server.sa_len;
	ndm->args.sotype = SOCK_STREAM;
	ndm->args.fh = (uint32_t)(uintptr_t)ndm->fh;
	ndm->args.flags = NFSMNT_RESVPORT | NFSMNT_NFSV3 | NFSMNT_NOCONN;
	ndm->args.hostname = (uint32_t)(uintptr_t)ndm->host;

	error = nfs_boot_getfh(ndm, lwp);
	if (error != 0) {
		printf("nfs_boot: mountd `%s', error=%d\n", ndm->host, error);
		nfs_boot_cleanup(nd, lwp);
		return error;
	}
	struct sockaddr_in *sin = (struct sockaddr_in *)&ndm->server;
	const uint32_t nfsvers = (ndm->args.flags & NFSMNT_NFSV3) ? NFS_VER3 : NFS_VER2;
	// At most two passes, TCP and then UDP. A failed lookup or a port of 0 also counts as a failed
	// pass: the first failure switches `sotype` to SOCK_DGRAM, the second ends the boot attempt.
	for (;;) {
		uint16_t port = 0;
		error = 0;
		if (ndm->args.sotype == SOCK_STREAM) {
			// A kernel without stream sockets mounts over datagrams.
			struct socket *so;
			error = inet_socket(&so, SOCK_STREAM, lwp);
			if (error == 0)
				soclose(so);
		}
		if (error == 0)
			error = krpc_portmap(sin, NFS_PROG, nfsvers,
			    ndm->args.sotype == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, &port, lwp);
		if (error == 0 && port == 0)
			error = EIO;
		if (error == 0) {
			sin->sin_port = port;
			break;
		}
		if (ndm->args.sotype != SOCK_STREAM) {
			printf("nfs_boot: portmap NFS, error=%d\n", error);
			nfs_boot_cleanup(nd, lwp);
			return error;
		}
		ndm->args.sotype = SOCK_DGRAM;
	}
	return 0;
}

// Needs `nd->ifp` and `nd->my_addr` filled in. Results are ignored so that one failing step does
// not keep the later ones from running.
void
nfs_boot_cleanup(struct nfs_diskless *nd, struct lwp *lwp)
{
	(void)nfs_boot_deladdress(nd->ifp, lwp, nd->my_addr.s_addr);
	(void)nfs_boot_ifupdown(nd->ifp, lwp, 0);
	nfs_boot_flushrt(nd->ifp);
}

// The socket carries no data and only gives ifioctl something to work through. INADDR_ANY means
// "not given" for `netmask` and `braddr`, but is a real value for `addr`: nfs_bootdhcp sets it for
// the time of its exchange.
int
nfs_boot_setaddress(struct ifnet *ifp, struct lwp *lwp, uint32_t addr, uint32_t netmask,
    uint32_t braddr)
{
	struct socket *so;
	int error = inet_socket(&so, SOCK_DGRAM, lwp);
	if (error != 0) {
		printf("setaddress: socreate, error=%d\n", error);
		return error;
	}
	struct in_aliasreq iareq;
	memset(&iareq, 0, sizeof(iareq));
	memcpy(iareq.ifra_name, ifp->if_xname, IFNAMSIZ);
	sin_fill(&iareq.ifra_addr, addr);
	if (netmask != INADDR_ANY)
		sin_fill(&iareq.ifra_mask, netmask);
	else
		iareq.ifra_mask.sin_len = 0;
	if (braddr != INADDR_ANY)
		sin_fill(&iareq.ifra_broadaddr, braddr);
	error = ifioctl(so, SIOCAIFADDR, &iareq, lwp);
	// The sleep serves as a delay of up to three seconds before the caller starts to use the new
	// address.
	if (error == 0)
		(void)tsleep(&iareq, 22, "nfsbtd", 3 * hz);
	soclose(so);
	return error;
}

// Takes the value that was given to nfs_boot_setaddress, so INADDR_ANY removes the temporary zero
// address.
int
nfs_boot_deladdress(struct ifnet *ifp, struct lwp *lwp, uint32_t addr)
{
	struct socket *so;
	int error = inet_socket(&so, SOCK_DGRAM, lwp);
	if (error != 0) {
		printf("deladdress: socreate, error=%d\n", error);
		return error;
	}
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, ifp->if_xname, IFNAMSIZ);
	struct sockaddr_in sin;
	sin_fill(&sin, addr);
	(void)ifreq_setaddr(SIOCDIFADDR, &ifr, (const struct sockaddr *)&sin);
	error = ifioctl(so, SIOCDIFADDR, &ifr, lwp);
	soclose(so);
	return error;
}

int
nfs_boot_ifupdown(struct ifnet *ifp, struct lwp *lwp, int up)
{
	struct socket *so;
	int error = inet_socket(&so, SOCK_DGRAM, lwp);
	if (error != 0) {
		printf("ifupdown: socreate, error=%d\n", error);
		return error;
	}
	struct ifreq ireq;
	memset(&ireq, 0, sizeof(ireq));
	memcpy(ireq.ifr_name, ifp->if_xname, IFNAMSIZ);
	// SIOCSIFFLAGS takes a whole flag word, so the current flags are read first and only IFF_UP is
	// changed.
	error = ifioctl(so, SIOCGIFFLAGS, &ireq, lwp);
	if (error != 0) {
		printf("ifupdown: GIFFLAGS, error=%d\n", error);
		soclose(so);
		return error;
	}
	if (up)
		ireq.ifr_flags |= IFF_UP;
	else
		ireq.ifr_flags &= ~IFF_UP;
	error = ifioctl(so, SIOCSIFFLAGS, &ireq, lwp);
	if (error != 0)
		printf("ifupdown: SIFFLAGS, error=%d\n", error);
	else if (up)
		(void)tsleep(&ireq, 22, "nfsbif", 3 * hz);
	soclose(so);
	return error;
}

// Failures are printed and not returned, so the boot goes on with the MTU the interface had.
void
nfs_boot_setmtu(struct ifnet *ifp, int mtu, struct lwp *lwp)
{
	struct socket *so;
	int error = inet_socket(&so, SOCK_DGRAM, lwp);
	if (error != 0) {
		printf("setmtu: socreate, error=%d\n", error);
		return;
	}
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, ifp->if_xname, IFNAMSIZ);
	error = ifioctl(so, SIOCGIFMTU, &ifr, lwp);
	if (error != 0) {
		printf("setmtu: GIFMTU, error=%d\n", error);
	} else {
		ifr.ifr_mtu = mtu;
		error = ifioctl(so, SIOCSIFMTU, &ifr, lwp);
		if (error != 0)
			printf("setmtu: SIFMTU, error=%d\n", error);
	}
	soclose(so);
}

void
nfs_boot_flushrt(struct ifnet *ifp)
{
	(void)rt_walktree(AF_INET, nfs_boot_delroute, ifp);
}

// nfs_boot_sendrecv counts each timed-out receive as one second, so another value here would
// stretch or shrink its whole schedule.
int
nfs_boot_setrecvtimo(struct socket *so)
{
	struct sotimeval tv = {1, 0};
	return so_setsockopt(nullptr, so, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Without SO_BROADCAST, a send to the broadcast address is refused.
int
nfs_boot_enbroadcast(struct socket *so)
{
	int32_t on = 1;
	return so_setsockopt(nullptr, so, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

// `port` is in host order. The name mbuf stays owned here and is freed whether or not the bind
// worked.
int
nfs_boot_sobind_ipport(struct socket *so, uint16_t port, struct lwp *l)
{
	struct mbuf *m = m_getclr(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = mtod(m, struct sockaddr_in *);
	sin_fill(sin, INADDR_ANY);
	sin->sin_port = htons(port);
	m->m_len = sizeof(*sin);
	const int error = sobind(so, m, l);
	m_freem(m);
	return error;
}

// Resends `snd` until `rcvproc` returns 0 for a packet. `snd` and `nam` remain the caller's. The
// accepted reply and its sender pass to the caller through `replym` and `from_p`, or are freed
// where those are null. `rcvproc` must not free a packet it turns down, because the loop does.
int
nfs_boot_sendrecv(struct socket *so, struct mbuf *nam, int (*sndproc)(struct mbuf *, void *, int),
    struct mbuf *snd, int (*rcvproc)(struct mbuf *, void *), struct mbuf **replym,
    struct mbuf **from_p, void *context, struct lwp *lwp)
{
	int waited = 0, timo = 0;
	int error;
	for (;;) {
		// The wait grows 1, 2, 3, 4, 5 and then stays at 5, so without a reply the sends fall at
		// 0, 1, 3, 6, 10, 15, 20 and 25 seconds, and the call gives up at 30.
		waited += timo;
		if (waited >= 30)
			return ETIMEDOUT;
		if (timo < 5)
			timo++;
		else
			printf("nfs_boot: timeout...\n");
		if (sndproc != nullptr) {
			error = (*sndproc)(snd, context, waited);
			if (error != 0)
				return error;
		}
		// A copy goes out because sosend consumes its chain, while `snd` is needed for the next
		// try.
		struct mbuf *m = m_copypacket(snd, M_WAIT);
		if (m == nullptr)
			return ENOBUFS;
		error = sosend(so, mtod(nam, struct sockaddr *), nullptr, m, nullptr, 0, lwp);
		if (error != 0) {
			printf("nfs_boot: sosend: %d\n", error);
			return error;
		}
		int count = timo;
		// Only a timed-out receive uses up one of the `timo` seconds; an unwanted packet leads
		// back to listening without a resend.
		while (count > 0) {
			struct mbuf *from = nullptr, *rm = nullptr;
			struct uio uio = {};
			// With `rm` passed, the data comes back as an mbuf chain, and the residual just caps
			// it at 65536 bytes.
			uio.uio_resid = 1 << 16;
			uio.uio_rw = UIO_READ;
			uio_setup_sysspace(&uio);
			int rcvflg = 0;
			error = soreceive(so, &from, &uio, &rm, nullptr, &rcvflg);
			if (error == EWOULDBLOCK) {
				if (from != nullptr)
					m_freem(from);
				if (rm != nullptr)
					m_freem(rm);
				count--;
				continue;
			}
			if (error != 0) {
				if (from != nullptr)
					m_freem(from);
				if (rm != nullptr)
					m_freem(rm);
				return error;
			}
			if (rm == nullptr) {
				if (from != nullptr)
					m_freem(from);
				continue;
			}
			// One packet-header chain as long as what was received.
			if ((rm->m_flags & M_PKTHDR) == 0) {
				struct mbuf *h = m_gethdr(M_WAIT, MT_DATA);
				h->m_len = 0;
				h->m_next = rm;
				rm = h;
			}
			rm->m_pkthdr.len = m_length(rm);
			if ((*rcvproc)(rm, context) != 0) {
				m_freem(rm);
				if (from != nullptr)
					m_freem(from);
				continue;
			}
			if (replym != nullptr)
				*replym = rm;
			else
				m_freem(rm);
			if (from_p != nullptr)
				*from_p = from;
			else if (from != nullptr)
				m_freem(from);
			return 0;
		}
	}
}
