// TCP's user requests, its socket options and the net.inet.tcp tree.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/stat.h"
#include "sys/un.h"
#include "lib/libkern/libkern.h"
#include "kern/init_sysctl_base.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/udp.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_vtw.h"
#include "netinet/tcp_congctl.h"
#include "netinet/tcp_syncache.h"
#include "netinet6/tcp6_var.h"

// Kernels without IPv6 have no IPv6 sockets.
#pragma weak tcp6_usrreq
#pragma weak tcp6_ctloutput_ip6

int (*tcp6_ident_lookup)(struct sockaddr_in6 *, struct sockaddr_in6 *, struct socket **,
    struct tcpcb **);
// Buffer sizes reserved at attach when either of the socket's buffers has no size yet; a socket
// that already has both keeps them.
int tcp_sendspace = 32768;
int tcp_recvspace = 32768;
int tcp_minmss = 216;
int tcp_msl = 30;

namespace {

// Given at attach to a socket that has SO_LINGER on with a time of 0, so that the zero which makes
// tcp_disconnect abort has to be set after the attach.
constexpr int TCP_LINGERTIME = 120;
// The network scope's socket action and its drop and visibility requests.
constexpr int KAUTH_NETWORK_SOCKET_ACTION = 8;
constexpr int KAUTH_REQ_SOCKET_DROP = 26;
constexpr int KAUTH_REQ_SOCKET_CANSEE = 25;

int
tcp_attach(const struct tcp_family *fam, struct socket *so)
{
	// One unsized buffer is enough to have both reserved again from the defaults.
	if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
		const int error = soreserve(so, (u_long)tcp_sendspace, (u_long)tcp_recvspace);
		if (error)
			return error;
	}
	so->so_snd.sb_flags |= SB_AUTOSIZE;
	so->so_rcv.sb_flags |= SB_AUTOSIZE;
	int error = (*fam->alloc)(so);
	if (error)
		return error;
	void *pcb = so->so_pcb;
	struct tcpcb *tp = tcp_newtcpcb(fam->af, pcb);
	if (tp == nullptr) {
		// Detaching the PCB of a socket without a file reference would free the socket too, and
		// the caller still uses it. The flag is hidden during the detach and then put back as it
		// was.
		const int nofd = so->so_state & SS_NOFDREF;
		so->so_state &= ~SS_NOFDREF;
		(*fam->detach)(pcb);
		so->so_state |= (short)nofd;
		return ENOBUFS;
	}
	tp->t_state = TCPS_CLOSED;
	return 0;
}

// Moves the connection on when the user will send no more; the caller then runs tcp_output, which
// sends the FIN the new state calls for. A null return means the tcpcb is gone and must not be
// touched, so callers go on with the returned pointer and not their own.
struct tcpcb *
tcp_usrclosed(struct tcpcb *tp)
{
	switch (tp->t_state) {
	// No handshake has completed and no peer is owed a FIN, so the connection is simply closed.
	case TCPS_CLOSED:
	case TCPS_LISTEN:
	case TCPS_SYN_SENT:
		tp->t_state = TCPS_CLOSED;
		tcp_close(tp);
		return nullptr;
	case TCPS_SYN_RECEIVED:
	case TCPS_ESTABLISHED:
		tp->t_state = TCPS_FIN_WAIT_1;
		break;
	case TCPS_CLOSE_WAIT:
		tp->t_state = TCPS_LAST_ACK;
		break;
	// The states already past the user's close stay as they are, so a close after a shutdown does
	// not start a second FIN exchange.
	default:
		break;
	}
	// The switch sets neither of these states, so this is a connection that had reached them
	// before the call, such as a close following a shutdown.
	if (tp->t_state == TCPS_FIN_WAIT_2 || tp->t_state == TCPS_TIME_WAIT) {
		soisdisconnected(tcp_getsocket(tp));
		// The peer may never send its FIN. The 2MSL timer bounds the wait, unless t_maxidle is 0.
		if (tp->t_state == TCPS_FIN_WAIT_2 && tp->t_maxidle > 0)
			tcp_timer_arm(tp, TCPT_2MSL, tp->t_maxidle);
		// Only a socket its user has let go of: a shutdown keeps the
		// socket in the user's hands, and it must keep its PCB.
		struct socket *so = tcp_getsocket(tp);
		// When vtw_add takes the connection over, the full tcpcb is finished with, hence the null
		// return.
		if (tp->t_state == TCPS_TIME_WAIT && vtw_family(tp) != 0 &&
		    (so->so_state & SS_NOFDREF) && vtw_add(vtw_family(tp), tp))
			return nullptr;
	}
	return tp;
}

} // namespace

// Ends a connection for its user in one of three ways: closed at once if never established, reset
// if lingering is on with a time of 0, or else shut down in order with a FIN. Null is returned
// when the tcpcb no longer exists; otherwise it lives on without its user until the protocol is
// done.
struct tcpcb *
tcp_disconnect(struct tcpcb *tp)
{
	struct socket *so = tcp_getsocket(tp);
	if (tp->t_state < TCPS_ESTABLISHED) {
		tcp_close(tp);
		return nullptr;
	}
	// An error of 0 is passed because the user asked for this abort and has no failure to be told
	// of.
	if ((so->so_options & SO_LINGER) && so->so_linger == 0) {
		tcp_drop(tp, 0);
		return nullptr;
	}
	soisdisconnecting(so);
	// Nobody will read the received data any more, so it is thrown away before the close goes on.
	sbflush(&so->so_rcv);
	tp = tcp_usrclosed(tp);
	if (tp != nullptr)
		(void)tcp_output(tp);
	return tp;
}

namespace {

void
change_keepalive(struct socket *so, struct tcpcb *tp)
{
	// The silence allowed once probing starts, in slow ticks: 8 probes 150 ticks apart give 1200.
	// It is derived, so it must be worked out again whenever either factor changes.
	tp->t_maxidle = tp->t_keepcnt * tp->t_keepintvl;
	callout_stop(&tp->t_timer[TCPT_KEEP]);
	callout_stop(&tp->t_timer[TCPT_2MSL]);
	// The keep timer has three roles: the handshake limit, the probe interval, or, without
	// SO_KEEPALIVE, an idle recheck that sends nothing. tcp_timer_keep tells them apart by state
	// and option when it fires.
	if (tp->t_state == TCPS_SYN_SENT || tp->t_state == TCPS_SYN_RECEIVED)
		tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepinit);
	else if ((so->so_options & SO_KEEPALIVE) && tp->t_state <= TCPS_CLOSE_WAIT)
		tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepintvl);
	else
		tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepidle);
	if (tp->t_state == TCPS_FIN_WAIT_2 && tp->t_maxidle > 0)
		tcp_timer_arm(tp, TCPT_2MSL, tp->t_maxidle);
}

// The sysctl handlers.

int
sysctl_net_inet_tcp_mssdflt(SYSCTLFN_ARGS)
{
	// The lookup works on a local copy through a copied node, so a refused value never reaches
	// tcp_mssdflt. A null newp is a plain read and ends after the lookup. The other writable
	// handlers here follow the same pattern.
	int v = tcp_mssdflt;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	if (v < 32)
		return EINVAL;
	tcp_mssdflt = v;
	return 0;
}

// Keepidle and keepintvl of 0 would re-arm the keepalive timer for no
// time at every expiry: they are refused as the socket options refuse them.
int
sysctl_tcp_keep(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	// The variable comes from the node, which lets one handler serve all four keepalive settings;
	// the zero check below tells them apart by address.
	u_int *var = (u_int *)rnode->sysctl_data;
	u_int v = *var;
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	if (v == 0 && (var == &tcp_keepidle || var == &tcp_keepintvl))
		return EINVAL;
	mutex_enter(softnet_lock);
	*var = v;
	// The tcpcb template holds copies of these settings, so it is rebuilt under the same lock as
	// the store, and new connections start from the new value.
	tcp_tcpcb_template();
	mutex_exit(softnet_lock);
	return 0;
}

int
sysctl_tcp_congctl(SYSCTLFN_ARGS)
{
	char buf[TCPCC_MAXLEN];
	strlcpy(buf, tcp_congctl_global_name, sizeof(buf));
	struct sysctlnode node = *rnode;
	node.sysctl_data = buf;
	node.sysctl_size = sizeof(buf);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// Writing the name already selected counts as success and changes nothing.
	if (error || newp == nullptr || strncmp(buf, tcp_congctl_global_name, sizeof(buf)) == 0)
		return error;
	mutex_enter(softnet_lock);
	// A null tcpcb selects the default for the whole system, not one connection's algorithm.
	error = tcp_congctl_select(nullptr, buf);
	mutex_exit(softnet_lock);
	return error;
}

int
sysctl_net_inet_tcp_stats(SYSCTLFN_ARGS)
{
	// The counters are gathered into a local array so that the lookup can copy them out as one
	// block.
	uint64_t st[TCP_NSTATS];
	for (u_int i = 0; i < TCP_NSTATS; i++)
		st[i] = tcp_stat_get(i);
	struct sysctlnode node = *rnode;
	node.sysctl_data = st;
	node.sysctl_size = sizeof(st);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int tcp_ident_result(struct lwp *, void *, size_t *, bool, int, struct socket *, struct tcpcb *);

bool
sin6_is_v4mapped(const struct sockaddr_in6 *sin6)
{
	return in6_is_v4mapped(&sin6->sin6_addr);
}

int
sysctl_net_inet_tcp_ident(SYSCTLFN_ARGS)
{
	// One handler serves both the ident node and the drop node, told apart only by the node
	// number. The 33 here must match the number tcp_sysctl_setup gives "drop".
	const bool dodrop = rnode->sysctl_num == 33;
	struct socket *so = nullptr;
	struct tcpcb *tp = nullptr;
	if (dodrop) {
		// A drop has no result, so asking for an old value is refused, and the request must supply
		// at least the 256 bytes of an address pair.
		if (oldp != nullptr || (oldlenp != nullptr && *oldlenp != 0))
			return EINVAL;
		if (newp == nullptr)
			return EPERM;
		if (newlen < 256)
			return ENOMEM;
	}
	if (namelen != 0 && namelen != 4)
		return EINVAL;
	// The path is net.<family>.tcp.<node>, the extra components after it.
	if (name[-2] != IPPROTO_TCP)
		return EINVAL;
	// The handler sees name past its own node: name[-1] is the node, name[-2] the protocol and
	// name[-3] the family.
	const int af = name[-3];
	struct in_addr faddr, laddr;
	u_int fport, lport;
	// In the short form the path itself holds foreign address, foreign port, local address and
	// local port. One component cannot hold an IPv6 address, so this form is for IPv4 only.
	if (namelen == 4) {
		if (af != AF_INET)
			return EPROTONOSUPPORT;
		faddr.s_addr = (uint32_t)name[0];
		fport = (u_int)name[1];
		laddr.s_addr = (uint32_t)name[2];
		lport = (u_int)name[3];
	} else {
		// In the long form the new value holds two slots of 128 bytes, the foreign address first
		// and the local one at offset 128, and the total must be exactly 256.
		if (newp == nullptr || newlen != 256)
			return EINVAL;
		uint8_t ss[256];
		int error = sysctl_copyin(l, newp, ss, sizeof(ss));
		if (error)
			return error;
		auto *si = (struct sockaddr_in *)ss;
		auto *si2 = (struct sockaddr_in *)(ss + 128);
		if (si->sin_family != af || si2->sin_family != af)
			return EINVAL;
		if (af == AF_INET6) {
			// The pointer stays null in a kernel that has not set an IPv6 lookup.
			if (tcp6_ident_lookup == nullptr)
				return EINVAL;
			auto *f6 = (struct sockaddr_in6 *)ss;
			auto *l6 = (struct sockaddr_in6 *)(ss + 128);
			if (f6->sin6_len != sizeof(struct sockaddr_in6) ||
			    l6->sin6_len != sizeof(struct sockaddr_in6))
				return EINVAL;
			// Both ends of a connection use the same protocol on the wire, so a mapped address
			// paired with a plain IPv6 one matches nothing.
			const bool fm = sin6_is_v4mapped(f6), lm = sin6_is_v4mapped(l6);
			if (fm != lm)
				return EINVAL;
			if (!fm) {
				// The lock is taken here and released in tcp_ident_result, so the socket found
				// cannot go away in between.
				mutex_enter(softnet_lock);
				error = (*tcp6_ident_lookup)(f6, l6, &so, &tp);
				return tcp_ident_result(l, oldp, oldlenp, dodrop, error, so, tp);
			}
			// Both mapped: the connection is IPv4 on the wire.
			memcpy(&faddr, &f6->sin6_addr.s6_addr[12], 4);
			// A mapped address keeps its IPv4 part in the last four of its 16 bytes.
			memcpy(&laddr, &l6->sin6_addr.s6_addr[12], 4);
			fport = f6->sin6_port;
			lport = l6->sin6_port;
		} else if (af != AF_INET) {
			return EINVAL;
		} else {
			if (si->sin_len != sizeof(struct sockaddr_in))
				return EINVAL;
			faddr = si->sin_addr;
			fport = si->sin_port;
			laddr = si2->sin_addr;
			lport = si2->sin_port;
		}
	}
	mutex_enter(softnet_lock);
	struct inpcb *inp = in_pcblookup_connect(&tcbtable, faddr, fport, laddr, lport);
	so = inp != nullptr ? inp->inp_socket : nullptr;
	tp = inp != nullptr ? (struct tcpcb *)inp->inp_ppcb : nullptr;
	return tcp_ident_result(l, oldp, oldlenp, dodrop, so == nullptr ? ESRCH : 0, so, tp);
}

// The answer for a connection found (error 0) or not, with softnet_lock
// held on entry and released here.
int
tcp_ident_result(struct lwp *l, void *oldp, size_t *oldlenp, bool dodrop, int error,
    struct socket *so, struct tcpcb *tp)
{
	if (error == 0 && so == nullptr)
		error = ESRCH;
	if (error != 0) {
		mutex_exit(softnet_lock);
		return error;
	}
	if (dodrop) {
		// A listening socket is no connection, so it is reported as not found instead of being
		// dropped.
		if (tp == nullptr || (so->so_options & SO_ACCEPTCONN)) {
			mutex_exit(softnet_lock);
			return ESRCH;
		}
		// Permission is asked for this particular socket; a refusal leaves the connection
		// untouched and becomes the result.
		error = kauth_authorize_network(l != nullptr ? l->l_cred : nullptr,
		    KAUTH_NETWORK_SOCKET_ACTION, KAUTH_REQ_SOCKET_DROP, so, tp, nullptr);
		if (error == 0)
			tcp_drop(tp, ECONNABORTED);
		mutex_exit(softnet_lock);
		return error;
	}
	// Without credentials there is no owner to report: a caller wanting the value gets EPERM,
	// while a call without a buffer succeeds.
	if (so->so_cred == nullptr) {
		mutex_exit(softnet_lock);
		return oldp != nullptr ? EPERM : 0;
	}
	// The uid is read under the lock because the socket may vanish after it; the copy to the user
	// then runs unlocked from the local value.
	const uint32_t uid = (uint32_t)kauth_cred_geteuid(so->so_cred);
	mutex_exit(softnet_lock);
	if (oldp != nullptr) {
		// A short buffer gets only what fits, yet the length reported is the full 4: room for 2
		// bytes receives 2 and the caller learns that 4 are needed.
		size_t n = *oldlenp < 4 ? *oldlenp : 4;
		error = sysctl_copyout(l, &uid, oldp, n);
	}
	if (oldlenp != nullptr)
		*oldlenp = 4;
	return error;
}

void
fill_sin(uint8_t *dst, struct in_addr a, uint16_t port)
{
	// Built in an aligned local and then copied, since the target is a plain byte array.
	struct sockaddr_in sin;
	sockaddr_in_init(&sin, &a, port);
	memcpy(dst, &sin, sizeof(sin));
}

} // namespace

// The connection listing of a table, IPv4 or IPv6: the family's steps
// say which blocks there are and what each shows.
int
pcblist_sysctl(const struct pcblist_family *fam, SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	// Of the four components, name[2] is the caller's entry size and name[3] the number of entries
	// wanted; the first two are not looked at here.
	if (namelen != 4)
		return EINVAL;
	const size_t elem_size = (size_t)name[2];
	int elem_count = name[3];
	// An entry size other than this kernel's would make the caller misread the array, so it is
	// refused whenever there is a buffer.
	if (oldp != nullptr && elem_size != sizeof(struct kinfo_pcb))
		return EINVAL;
	// name[-1] is the pcblist node itself, its parent the protocol.
	const int proto = name[-2];
	char *dp = (char *)oldp;
	size_t len = oldlenp != nullptr ? *oldlenp : 0;
	size_t needed = 0;
	int error = 0;
	// Held for the whole walk, so that the current block and its link to the next stay valid.
	mutex_enter(softnet_lock);
	for (void *pcb = (*fam->first)(rnode->sysctl_data); pcb != nullptr;
	     pcb = (*fam->next)(pcb)) {
		struct pcblist_view v;
		(*fam->view)(pcb, &v);
		struct socket *so = v.so;
		if (v.af != fam->family || so == nullptr)
			continue;
		// Sockets the caller may not see are left out of the size count as well as the listing.
		if (l != nullptr && kauth_authorize_network(l->l_cred, KAUTH_NETWORK_SOCKET_ACTION,
		    KAUTH_REQ_SOCKET_CANSEE, so, nullptr, nullptr) != 0)
			continue;
		struct kinfo_pcb ki;
		// Cleared first because some fields are filled only in certain cases; the whole structure
		// goes to the user, so anything left unset must read as zero and not as old stack
		// contents.
		memset(&ki, 0, sizeof(ki));
		ki.ki_family = (uint32_t)fam->family;
		ki.ki_type = (uint32_t)so->so_proto->pr_type;
		if (dp != nullptr) {
			ki.ki_pcbaddr = (uint64_t)(uintptr_t)pcb;
			ki.ki_ppcbaddr = (uint64_t)(uintptr_t)v.ppcb;
			ki.ki_sockaddr = (uint64_t)(uintptr_t)so;
			ki.ki_protocol = (uint32_t)proto;
			ki.ki_pflags = (uint32_t)v.flags;
			ki.ki_sostate = (uint32_t)so->so_state;
			ki.ki_prstate = (uint32_t)v.state;
			// The same walk lists UDP and raw sockets, so ppcb is read as a tcpcb only under the
			// TCP protocol number.
			if (proto == IPPROTO_TCP && v.ppcb != nullptr) {
				auto *tp = (struct tcpcb *)v.ppcb;
				ki.ki_tstate = (uint32_t)tp->t_state;
				ki.ki_tflags = tp->t_flags;
			}
			ki.ki_rcvq = so->so_rcv.sb_cc;
			ki.ki_sndq = so->so_snd.sb_cc;
			(*fam->addrs)(pcb, &ki);
		}
		if (dp != nullptr && len >= sizeof(ki) && elem_count > 0) {
			error = sysctl_copyout(l, &ki, dp, sizeof(ki));
			if (error)
				break;
			dp += sizeof(ki);
			len -= sizeof(ki);
		}
		// Counting goes on after copying stops. With three visible connections and room for two,
		// two are copied and the length reported covers three.
		needed += sizeof(ki);
		// INT_MAX stands for no limit and is never counted down; any other count stops the copying
		// when it reaches 0.
		if (elem_count > 0 && elem_count != INT_MAX)
			elem_count--;
	}
	mutex_exit(softnet_lock);
	if (oldlenp != nullptr) {
		// A call without a buffer only asks for the size; room for 20 more entries is added so
		// that connections opened before the real call still fit.
		if (oldp == nullptr)
			needed += 20 * sizeof(struct kinfo_pcb);
		*oldlenp = needed;
	}
	return error;
}

namespace {

void *
inpcb_first(void *table)
{
	return TAILQ_FIRST(&((struct inpcbtable *)table)->inpt_queue);
}

// The PCB steps take void pointers, which lets pcblist_sysctl walk tables whose blocks have
// different types.
void *
inpcb_next(void *pcb)
{
	return TAILQ_NEXT((struct inpcb *)pcb, inp_queue);
}

void
inpcb_view(void *pcb, struct pcblist_view *v)
{
	const struct inpcb *inp = (const struct inpcb *)pcb;
	v->af = inp->inp_af;
	v->so = inp->inp_socket;
	v->ppcb = inp->inp_ppcb;
	v->flags = inp->inp_flags;
	v->state = inp->inp_state;
}

void
inpcb_addrs(void *pcb, struct kinfo_pcb *ki)
{
	const struct inpcb *inp = (const struct inpcb *)pcb;
	fill_sin(ki->ki_s, inp->inp_laddr, inp->inp_lport);
	// Only a connected block has a peer to show; for the others ki_d keeps the zeros
	// pcblist_sysctl put there.
	if (inp->inp_state == INP_CONNECTED)
		fill_sin(ki->ki_d, inp->inp_faddr, inp->inp_fport);
}

const struct pcblist_family inpcb_list = {AF_INET, inpcb_first, inpcb_next, inpcb_view,
    inpcb_addrs};

} // namespace

// The connection listing of every IPv4 table (TCP, UDP, raw).
int
sysctl_inpcblist(SYSCTLFN_ARGS)
{
	return pcblist_sysctl(&inpcb_list, SYSCTLFN_CALL(rnode));
}

// Carries out a user request for either family: the steps that depend on the address family go
// through fam, and those that concern only the byte stream go to tcp_usrreq_stream. Some requests
// pass other things in the mbuf arguments, so m, nam and control must be read according to req.
int
tcp_usrreq_family(const struct tcp_family *fam, struct socket *so, int req, struct mbuf *m,
    struct mbuf *nam, struct mbuf *control, struct lwp *l)
{
	// Here m is the ioctl command, nam its data and control the interface; none of them is an
	// mbuf.
	if (req == USRREQ_CONTROL)
		return (*fam->control)(so, (u_long)m, (void *)nam, (struct ifnet *)control, l);
	const int s = splsoftnet();
	// The purge concerns an interface, passed in control, and every connection using it, so it is
	// handled before so is looked at.
	if (req == USRREQ_PURGEIF) {
		mutex_enter(softnet_lock);
		(*fam->purgeif)((struct ifnet *)control);
		mutex_exit(softnet_lock);
		splx(s);
		return 0;
	}
	if (req == USRREQ_ATTACH)
		sosetlock(so);
	void *pcb = so->so_pcb;
	// Without a PCB only attach, which creates it, and sense, which reads just the socket, can go
	// on. A send hands its mbufs over, so they are freed here even though it fails.
	if (pcb == nullptr && req != USRREQ_ATTACH && req != USRREQ_SENSE) {
		if (req == USRREQ_SEND || req == USRREQ_SENDOOB) {
			m_freem(m);
			m_freem(control);
		}
		splx(s);
		return EINVAL;
	}
	// The two families keep the tcpcb pointer at different places in their PCBs; the family's
	// offset finds it without knowing the PCB's type.
	struct tcpcb *tp =
	    pcb != nullptr ? *(struct tcpcb **)((char *)pcb + fam->ppcb_offset) : nullptr;
	int error = 0;
	switch (req) {
	case USRREQ_ATTACH:
		if (pcb != nullptr) {
			error = EISCONN;
			break;
		}
		error = tcp_attach(fam, so);
		if (error == 0 && (so->so_options & SO_LINGER) && so->so_linger == 0)
			so->so_linger = TCP_LINGERTIME;
		break;
	case USRREQ_DETACH:
	case USRREQ_DISCONNECT:
		// tcp_disconnect decides what becomes of the tcpcb and of the PCB under it, which may
		// outlive this call. Only a PCB that has no tcpcb is detached directly.
		if (tp != nullptr)
			(void)tcp_disconnect(tp);
		else if (req == USRREQ_DETACH)
			(*fam->detach)(pcb);
		break;
	case USRREQ_BIND:
		error = (*fam->bind)(pcb, nam, l);
		break;
	case USRREQ_LISTEN:
		// A null address means "make sure there is a local port"; the state becomes LISTEN only
		// after that has worked.
		error = (*fam->bind)(pcb, nullptr, l);
		if (error == 0)
			tp->t_state = TCPS_LISTEN;
		break;
	case USRREQ_CONNECT:
		error = (*fam->connect)(pcb, tp, nam, l);
		if (error)
			break;
		error = tcp_connect_start(so, tp);
		// ENOBUFS can mean two things. With no template, tcp_connect_start gave up before changing
		// the connection, and the PCB is disconnected again. With a template, the SYN could not be
		// sent but the attempt has begun, and it is left standing.
		if (error == ENOBUFS && tp->t_template == nullptr)
			(*fam->disconnect)(pcb);
		break;
	case USRREQ_ACCEPT:
	case USRREQ_PEERADDR:
	case USRREQ_SOCKADDR:
		(*fam->setaddr)(pcb, nam, req != USRREQ_SOCKADDR);
		// The address was written straight into the mbuf's data, so its length has to be set by
		// hand.
		nam->m_len = fam->namelen;
		break;
	case USRREQ_ABORT:
		if (tp != nullptr)
			tcp_drop(tp, ECONNABORTED);
		else
			(*fam->detach)(pcb);
		break;
	default:
		error = tcp_usrreq_stream(so, tp, req, m, nam, control);
		break;
	}
	splx(s);
	return error;
}

namespace {

void
tcp4_purgeif(struct ifnet *ifp)
{
	// The PCBs give up the interface before in_purgeif takes its addresses away.
	in_pcbpurgeif0(&tcbtable, ifp);
	in_pcbpurgeif(&tcbtable, ifp);
	in_purgeif(ifp);
}

int
tcp4_alloc(struct socket *so)
{
	return in_pcballoc(so, &tcbtable);
}

void
tcp4_detach(void *pcb)
{
	in_pcbdetach((struct inpcb *)pcb);
}

int
tcp4_bind(void *pcb, struct mbuf *nam, struct lwp *l)
{
	struct inpcb *inp = (struct inpcb *)pcb;
	if (nam != nullptr)
		return in_pcbbind(inp, mtod(nam, struct sockaddr_in *), l);
	// Without an address, a port is chosen only if the PCB has none, so an earlier bind is kept.
	return inp->inp_lport == 0 ? in_pcbbind(inp, nullptr, l) : 0;
}

int
tcp4_connect(void *pcb, struct tcpcb *, struct mbuf *nam, struct lwp *l)
{
	// The local port has to exist before the connection's address pair is fixed.
	const int error = tcp4_bind(pcb, nullptr, l);
	if (error)
		return error;
	return in_pcbconnect((struct inpcb *)pcb, mtod(nam, struct sockaddr_in *), l);
}

void
tcp4_disconnect(void *pcb)
{
	in_pcbdisconnect((struct inpcb *)pcb);
}

void
tcp4_setaddr(void *pcb, struct mbuf *nam, bool peer)
{
	(peer ? in_setpeeraddr : in_setsockaddr)((struct inpcb *)pcb,
	    mtod(nam, struct sockaddr_in *));
}

// The entries are positional and must follow the order of struct tcp_family; the offset is what
// tcp_usrreq_family uses to find the tcpcb.
const struct tcp_family tcp4_family = {in_control, tcp4_purgeif,
    offsetof(struct inpcb, inp_ppcb), sizeof(struct sockaddr_in), AF_INET, tcp4_alloc,
    tcp4_detach, tcp4_bind, tcp4_connect, tcp4_disconnect, tcp4_setaddr};

} // namespace

int
tcp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct lwp *l)
{
	// A socket without a protocol goes the IPv4 way. The IPv6 function is a weak symbol, null in a
	// kernel built without IPv6, so it is tested before the call.
	if (so->so_proto != nullptr && so->so_proto->pr_domain->dom_family == AF_INET6) {
		if (tcp6_usrreq == nullptr)
			return EAFNOSUPPORT;
		return tcp6_usrreq(so, req, m, nam, control, l);
	}
	return tcp_usrreq_family(&tcp4_family, so, req, m, nam, control, l);
}

int
tcp_connect_start(struct socket *so, struct tcpcb *tp)
{
	// Done first because it can fail: at this point nothing else has changed, and the caller
	// recognises the case by the null template.
	tp->t_template = tcp_template(tp);
	if (tp->t_template == nullptr)
		return ENOBUFS;
	// Finds the smallest shift whose window covers sb_max. With TCP_MAXWIN 65535 and sb_max
	// 262144, a shift of 2 gives 262140, just short, so 3 is chosen. The scale can only be offered
	// in the SYN, so it is sized for the largest buffer the socket might grow to.
	while (tp->request_r_scale < TCP_MAX_WINSHIFT &&
	    ((u_long)TCP_MAXWIN << tp->request_r_scale) < (u_long)sb_max)
		tp->request_r_scale++;
	soisconnecting(so);
	tcp_statinc(TCP_STAT_CONNATTEMPT);
	tp->t_state = TCPS_SYN_SENT;
	// Until the connection is established the keep timer is the limit on the whole attempt.
	tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepinit);
	tp->iss = tcp_new_iss(tp, 0);
	// All send marks start at the initial sequence number, meaning nothing sent and nothing
	// outstanding; tcp_output then sends the SYN from there.
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = tp->snd_high =
	    tp->iss;
	return tcp_output(tp);
}

int
tcp_usrreq_stream(struct socket *so, struct tcpcb *tp, int req, struct mbuf *m,
    struct mbuf *nam, struct mbuf *control)
{
	int error = 0;
	switch (req) {
	case USRREQ_SHUTDOWN:
		socantsendmore(so);
		if (tp != nullptr) {
			// tcp_usrclosed may free the tcpcb, so the output call depends on what it returned.
			tp = tcp_usrclosed(tp);
			if (tp != nullptr)
				error = tcp_output(tp);
		}
		break;
	case USRREQ_RCVD:
		// Reading has freed buffer space, and tcp_output decides whether the larger window is
		// worth telling the peer.
		if (tp != nullptr && (so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)))
			(void)tcp_output(tp);
		break;
	case USRREQ_SEND:
		// TCP takes no control data. The send owns both chains, so both are freed on refusal.
		if (control != nullptr && control->m_len) {
			m_freem(control);
			m_freem(m);
			error = EINVAL;
			break;
		}
		m_freem(control);
		if (tp == nullptr) {
			m_freem(m);
			error = ENOTCONN;
			break;
		}
		// From here the data belongs to the send buffer. An error from tcp_output does not take it
		// back, so m must not be freed after this.
		sbappendstream(&so->so_snd, m);
		error = tcp_output(tp);
		break;
	case USRREQ_SENSE:
		((struct stat *)m)->st_blksize = (uint32_t)so->so_snd.sb_hiwat;
		break;
	case USRREQ_RCVOOB:
		if (control != nullptr && control->m_len) {
			m_freem(control);
			m_freem(m);
			error = EINVAL;
			break;
		}
		// Refused when there is no urgent mark, when urgent data is delivered inline, or when the
		// byte has already been read.
		if ((so->so_oobmark == 0 && !(so->so_state & SS_RCVATMARK)) ||
		    (so->so_options & SO_OOBINLINE) || (tp->t_oobflags & TCPOOB_HADDATA)) {
			error = EINVAL;
			break;
		}
		// The mark is known but its byte has not arrived yet, so the caller may try again.
		if (!(tp->t_oobflags & TCPOOB_HAVEDATA)) {
			error = EWOULDBLOCK;
			break;
		}
		m->m_len = 1;
		*mtod(m, char *) = tp->t_iobc;
		// For this request nam carries the receive flags. The tests above leave HAVEDATA set and
		// HADDATA clear, so the exclusive or flips both: the byte turns from waiting to read. A
		// peek leaves it waiting.
		if (((intptr_t)nam & MSG_PEEK) == 0)
			tp->t_oobflags ^= (TCPOOB_HAVEDATA | TCPOOB_HADDATA);
		break;
	case USRREQ_SENDOOB:
		// Urgent data may overrun the buffer's limit by up to 512 bytes, so that it still gets
		// through when ordinary data has filled the buffer.
		if (sbspace(&so->so_snd) < -512) {
			m_freem(m);
			error = ENOBUFS;
			break;
		}
		sbappendstream(&so->so_snd, m);
		// The urgent pointer is placed just past the last queued byte: snd_una 1000 with 50 bytes
		// in the buffer gives 1050.
		tp->snd_up = tp->snd_una + (tcp_seq)so->so_snd.sb_cc;
		// Forces a send even into a closed window, for this one call only; left set, it would make
		// later output ignore the window too.
		tp->t_force = 1;
		error = tcp_output(tp);
		tp->t_force = 0;
		break;
	case USRREQ_CONNECT2:
		error = EOPNOTSUPP;
		break;
	default:
		panic("tcp_usrreq");
	}
	return error;
}

int
tcp_ctloutput(int op, struct socket *so, struct sockopt *sopt)
{
	const int fam = so->so_proto->pr_domain->dom_family;
	if (fam != AF_INET && fam != 24)
		panic("%s: af %d", "tcp_ctloutput", fam);
	const int s = splsoftnet();
	if (so->so_pcb == nullptr) {
		splx(s);
		return ECONNRESET;
	}
	// Options of other levels belong to the IP layer of the socket's family; without IPv6 that
	// hook is null and the option is unknown.
	if (sopt->sopt_level != IPPROTO_TCP) {
		int error;
		if (fam == AF_INET6)
			error = tcp6_ctloutput_ip6 != nullptr ? tcp6_ctloutput_ip6(op, so, sopt) :
			    ENOPROTOOPT;
		else
			error = ip_ctloutput(op, so, sopt);
		splx(s);
		return error;
	}
	auto *tp = tcp_sototcpcb(so);
	int error = 0;
	int optval;
	if (tp == nullptr) {
		splx(s);
		return ECONNRESET;
	}
	// An op of 1 sets an option and 0 reads it. The helpers are named from the kernel's side:
	// sockopt_getint fetches the user's value, sockopt_setint hands one back.
	if (op == 1) {
		switch (sopt->sopt_name) {
		case TCP_NODELAY:
			error = sockopt_getint(sopt, &optval);
			if (error)
				break;
			if (optval)
				tp->t_flags |= TF_NODELAY;
			else
				tp->t_flags &= ~TF_NODELAY;
			break;
		case TCP_MAXSEG:
			error = sockopt_getint(sopt, &optval);
			if (error)
				break;
			// The segment size can only be lowered: from 1460 a request for 1000 is taken, and a
			// later one for 1460 fails with EINVAL.
			if (optval > 0 && optval <= tp->t_peermss)
				tp->t_peermss = (uint16_t)optval;
			else
				error = EINVAL;
			break;
		case TCP_KEEPIDLE:
		case TCP_KEEPINTVL:
		case TCP_KEEPCNT:
		case TCP_KEEPINIT: {
			u_int ui;
			error = sockopt_get(sopt, &ui, sizeof(ui));
			if (error)
				break;
			// A zero time would make the keep timer expire again at once, and a zero count would
			// leave t_maxidle at 0, which turns off the idle drop.
			if (ui == 0) {
				error = EINVAL;
				break;
			}
			if (sopt->sopt_name == TCP_KEEPIDLE)
				tp->t_keepidle = ui;
			else if (sopt->sopt_name == TCP_KEEPINTVL)
				tp->t_keepintvl = ui;
			else if (sopt->sopt_name == TCP_KEEPCNT)
				tp->t_keepcnt = ui;
			else
				tp->t_keepinit = ui;
			// The new value reaches timers that are already running only through this call.
			change_keepalive(so, tp);
			break;
		}
		default:
			error = ENOPROTOOPT;
			break;
		}
	} else if (op == 0) {
		switch (sopt->sopt_name) {
		case TCP_NODELAY:
			// Returns the flag's own bit, so any nonzero value means on.
			error = sockopt_setint(sopt, (int)(tp->t_flags & TF_NODELAY));
			break;
		case TCP_MAXSEG:
			error = sockopt_setint(sopt, tp->t_peermss);
			break;
		default:
			error = ENOPROTOOPT;
			break;
		}
	}
	splx(s);
	return error;
}

// The tree exists under net.inet.tcp and again under net.inet6.tcp6; both
// reach the same settings.
void
tcp_sysctl_setup(int inet, const char *famname, const char *tcpname)
{
	enum { NET = 4, TCP = 6 };
	const bool v4 = inet == AF_INET;
	// Parents come before children, because each node is placed by the numeric path of its parent.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, famname,
	    nullptr, nullptr, 0, nullptr, 0, NET, inet, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, tcpname, nullptr,
	    nullptr, 0, nullptr, 0, NET, inet, TCP, CTL_EOL);
	// Entries with a number can be reached by that fixed number, while CTL_CREATE lets the system
	// pick one, so those are found by name. The variables are shared, so a change made under one
	// family shows under the other.
	static const struct {
		const char *name;
		int num;
		int *var;
	} ints[] = {
		{"rfc1323", 1, &tcp_do_rfc1323}, {"sendspace", 2, &tcp_sendspace},
		{"recvspace", 3, &tcp_recvspace}, {"minmss", CTL_CREATE, &tcp_minmss},
		{"msl", 34, &tcp_msl}, {"syn_cache_limit", 5, &tcp_syn_cache_limit},
		{"syn_bucket_limit", 6, &tcp_syn_bucket_limit}, {"init_win", 8, &tcp_init_win},
		{"mss_ifmtu", 9, &tcp_mss_ifmtu}, {"win_scale", 11, &tcp_do_win_scale},
		{"timestamps", 12, &tcp_do_timestamps}, {"compat_42", 13, &tcp_compat_42},
		{"cwm", 14, &tcp_cwm}, {"cwm_burstsize", 15, &tcp_cwm_burstsize},
		{"ack_on_push", 16, &tcp_ack_on_push}, {"log_refused", 22, &tcp_log_refused},
		{"rstppslimit", 24, &tcp_rst_ppslim}, {"delack_ticks", 25, &tcp_delack_ticks},
		{"init_win_local", 26, &tcp_init_win_local},
		{"do_loopback_cksum", 29, &tcp_do_loopback_cksum},
		{"recvbuf_auto", CTL_CREATE, &tcp_do_autorcvbuf},
		{"recvbuf_inc", CTL_CREATE, &tcp_autorcvbuf_inc},
		{"recvbuf_max", CTL_CREATE, &tcp_autorcvbuf_max},
		{"sendbuf_auto", CTL_CREATE, &tcp_do_autosndbuf},
		{"sendbuf_inc", CTL_CREATE, &tcp_autosndbuf_inc},
		{"sendbuf_max", CTL_CREATE, &tcp_autosndbuf_max},
		{"local_by_rtt", CTL_CREATE, &tcp_rttlocal}, {"iss_hash", CTL_CREATE, &tcp_do_rfc1948},
	};
	// No handler is given here, so the general sysctl code stores the value itself. A setting that
	// needs a range check needs a handler of its own, as mssdflt has.
	for (const auto &t : ints)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, nullptr, 0, t.var, 0, NET, inet, TCP, t.num, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "mssdflt", nullptr, sysctl_net_inet_tcp_mssdflt, 0, &tcp_mssdflt, 0, NET,
	    inet, TCP, 4, CTL_EOL);
	static const struct {
		const char *name;
		int num;
		u_int *var;
	} keeps[] = {
		{"keepidle", 17, &tcp_keepidle}, {"keepintvl", 18, &tcp_keepintvl},
		{"keepcnt", 19, &tcp_keepcnt}, {"keepinit", CTL_CREATE, &tcp_keepinit},
	};
	for (const auto &t : keeps)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, t.name, nullptr, sysctl_tcp_keep, 0, t.var, 0, NET, inet, TCP, t.num,
		    CTL_EOL);
	// An immediate node carries its value in the node itself and has no variable behind it.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "slowhz", nullptr, nullptr, PR_SLOWHZ, nullptr, 0, NET, inet, TCP, 20,
	    CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRUCT, "ident", nullptr, sysctl_net_inet_tcp_ident, 0, nullptr, 4, NET, inet,
	    TCP, 27, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_net_inet_tcp_stats, 0, nullptr, 0, NET, inet, TCP, 30, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRUCT, "drop", nullptr, sysctl_net_inet_tcp_ident, 0, nullptr, 0, NET, inet,
	    TCP, 33, CTL_EOL);
	// The table travels in the node's data, where the listing handler picks it up.
	if (v4)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
		    "pcblist", nullptr, sysctl_inpcblist, 0, &tcbtable, 0, NET, inet, TCP, CTL_CREATE,
		    CTL_EOL);
	const struct sysctlnode *cc = nullptr;
	sysctl_createv(nullptr, 0, nullptr, &cc, CTLFLAG_PERMANENT, CTLTYPE_NODE, "congctl",
	    nullptr, nullptr, 0, nullptr, 0, NET, inet, TCP, CTL_CREATE, CTL_EOL);
	// The children hang off the node just made, so they are skipped if it could not be created.
	if (cc != nullptr) {
		sysctl_createv(nullptr, 0, &cc, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
		    "available", nullptr, nullptr, 0, tcp_congctl_avail, 0, CTL_CREATE, CTL_EOL);
		// No data pointer is given, because the handler supplies its own buffer for each call.
		sysctl_createv(nullptr, 0, &cc, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_STRING, "selected", nullptr, sysctl_tcp_congctl, 0, nullptr, TCPCC_MAXLEN,
		    CTL_CREATE, CTL_EOL);
	}
	// Rows with the same node name must stay next to each other, since the loop below creates a
	// node each time the name changes.
	static const struct {
		const char *node;
		const char *name;
		int *var;
	} children[] = {
		{"ecn", "enable", &tcp_do_ecn}, {"ecn", "maxretries", &tcp_ecn_maxretries},
		{"abc", "enable", &tcp_do_abc}, {"abc", "aggressive", &tcp_abc_aggressive},
		{"mslt", "enable", &tcp_msl_enable}, {"mslt", "loopback", &tcp_msl_loop},
		{"mslt", "local", &tcp_msl_local}, {"mslt", "remote", &tcp_msl_remote},
		{"mslt", "remote_threshold", &tcp_msl_remote_threshold},
	};
	const struct sysctlnode *parent = nullptr;
	const char *made = nullptr;
	for (const auto &c : children) {
		if (made == nullptr || strcmp(made, c.node) != 0) {
			// Reset first, so that if the creation fails the children are skipped and not attached
			// to the previous parent.
			parent = nullptr;
			sysctl_createv(nullptr, 0, nullptr, &parent, CTLFLAG_PERMANENT, CTLTYPE_NODE,
			    c.node, nullptr, nullptr, 0, nullptr, 0, NET, inet, TCP, CTL_CREATE, CTL_EOL);
			made = c.node;
		}
		if (parent != nullptr)
			sysctl_createv(nullptr, 0, &parent, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
			    CTLTYPE_INT, c.name, nullptr, nullptr, 0, c.var, 0, CTL_CREATE, CTL_EOL);
	}
	const struct sysctlnode *vn = nullptr;
	// Each family switches its own vestiges on.
	sysctl_createv(nullptr, 0, nullptr, &vn, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vtw", nullptr,
	    nullptr, 0, nullptr, 0, NET, inet, TCP, CTL_CREATE, CTL_EOL);
	if (vn != nullptr) {
		sysctl_createv(nullptr, 0, &vn, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, "enable", nullptr, sysctl_tcp_vtw_enable, 0,
		    v4 ? &tcp4_vtw_enable : &tcp6_vtw_enable, 0, CTL_CREATE, CTL_EOL);
		sysctl_createv(nullptr, 0, &vn, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "entries",
		    nullptr, nullptr, 0, &tcp_vtw_entries, 0, CTL_CREATE, CTL_EOL);
	}
	const struct sysctlnode *sk = nullptr;
	(void)v4;
	sysctl_createv(nullptr, 0, nullptr, &sk, CTLFLAG_PERMANENT, CTLTYPE_NODE, "sack", nullptr,
	    nullptr, 0, nullptr, 0, NET, inet, TCP, 10, CTL_EOL);
	if (sk != nullptr) {
		sysctl_createv(nullptr, 0, &sk, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, "enable", nullptr, nullptr, 0, &tcp_do_sack, 0, CTL_CREATE, CTL_EOL);
		sysctl_createv(nullptr, 0, &sk, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, "maxholes", nullptr, nullptr, 0, &tcp_sack_tp_maxholes, 0, CTL_CREATE,
		    CTL_EOL);
		sysctl_createv(nullptr, 0, &sk, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, "globalmaxholes", nullptr, nullptr, 0, &tcp_sack_globalmaxholes, 0,
		    CTL_CREATE, CTL_EOL);
		// A count kept by the SACK code, so unlike its neighbours it can only be read.
		sysctl_createv(nullptr, 0, &sk, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
		    "globalholes", nullptr, nullptr, 0, &tcp_sack_globalholes, 0, CTL_CREATE, CTL_EOL);
	}
}

void
tcp_usrreq_init(void)
{
	tcp_sysctl_setup(AF_INET, "inet", "tcp");
}
