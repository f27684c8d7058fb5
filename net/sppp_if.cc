// The synchronous PPP engine's interface: attaching, the receive
// demultiplexer, output with the fast and control queues, Cisco HDLC with
// SLARP, the keepalive and idle timer, the interface requests and the
// parameter requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/arc4random.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/if_spppvar.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

// Runs the interfaces themselves: sppp_attach sets the defaults, links the interface into spppq
// and starts one keepalive timer shared by all. Received frames enter at sppp_input, which strips
// the framing and hands control packets to the protocol handlers and IP packets to the network
// queues. Outgoing packets are framed in sppp_output and wait on the fast or the ordinary queue
// until sppp_dequeue hands them out, control packets first. sppp_ioctl handles flags and MTU and
// passes parameter requests to sppp_params. Functions given an ifnet cast it to sppp, so the ifnet
// has to be the first member.
struct sppp *spppq;
callout_t keepalive_ch;

enum : uint16_t { CISCO_UNICAST = 0x0f, CISCO_MULTICAST = 0x8f, CISCO_SLARP = 0x8035,
	ETHERTYPE_IP_ = 0x0800, ETHERTYPE_IPV6_ = 0x86dd };
enum : uint32_t { CISCO_ADDR_REQ = 0, CISCO_ADDR_REPLY = 1, CISCO_KEEPALIVE_REQ = 2 };

constexpr int MAX_AUTHSTR = 2047;

void sppp_keepalive(void *);

void
drop(struct ifnet *ifp, struct mbuf *m)
{
	ifp->if_ierrors++;
	ifp->if_iqdrops++;
	m_freem(m);
}

// Sends one SLARP packet of 22 bytes, four of them framing. For a keepalive the parameters are our
// sequence number and the last one seen from the peer; for an address reply they are address and
// mask. Without a free buffer nothing is sent.
void
sppp_cisco_send(struct sppp *sp, uint32_t type, uint32_t par1, uint32_t par2)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = CISCO_MULTICAST;
	p[1] = 0;
	be16enc(p + 2, CISCO_SLARP);
	be32enc(p + 4, type);
	be32enc(p + 8, par1);
	be32enc(p + 12, par2);
	be16enc(p + 16, 0xffff);
	// Uptime in milliseconds modulo 2^32, which wraps after about 49.7 days; it goes out as two
	// 16-bit halves, high half first.
	const uint32_t t = (uint32_t)time_uptime * 1000;
	be16enc(p + 18, (uint16_t)(t >> 16));
	be16enc(p + 20, (uint16_t)t);
	m->m_len = m->m_pkthdr.len = 22;
	m->m_pkthdr.rcvif = nullptr;
	sppp_dlog(sp, "%s: cisco output: <0x%x 0x%x 0x%x 0x%x 0x%x-0x%x>\n", sp->if_.if_xname, type,
	    par1, par2, 0xffffu, t >> 16, t & 0xffff);
	sppp_cp_queue(sp, m);
}

void
sppp_cisco_input(struct sppp *sp, struct mbuf *m)
{
	struct ifnet *ifp = &sp->if_;
	if (m->m_pkthdr.len < 18) {
		sppp_dlog(sp, "%s: cisco invalid packet length: %d bytes\n", ifp->if_xname,
		    m->m_pkthdr.len);
		return;
	}
	uint8_t p[18];
	m_copydata(m, 0, 18, p);
	const uint32_t type = be32dec(p), par1 = be32dec(p + 4), par2 = be32dec(p + 8);
	sppp_dlog(sp, "%s: cisco input: %d bytes <0x%x 0x%x 0x%x 0x%x 0x%x-0x%x>\n", ifp->if_xname,
	    m->m_pkthdr.len, type, par1, par2, be16dec(p + 12), be16dec(p + 14), be16dec(p + 16));
	switch (type) {
	case CISCO_ADDR_REQ: {
		uint32_t me, mymask;
		sppp_get_ip_addrs(sp, &me, nullptr, &mymask);
		if (me != 0)
			sppp_cisco_send(sp, CISCO_ADDR_REPLY, me, mymask);
		break;
	}
	case CISCO_ADDR_REPLY:
		break;
	case CISCO_KEEPALIVE_REQ:
		sp->alive_count = 0;
		sp->peer_seq[IDX_LCP] = par1;
		if (sp->seq[IDX_LCP] == par1) {
			// Our own keepalive came back: the line loops.
			if (sp->loop_count > 2) {
				// Reached on the fourth match in a row: the count is 0, 1 and 2 on the first three
				// and passes the test at 3.
				printf("%s: loopback\n", ifp->if_xname);
				sp->loop_count = 0;
				if (ifp->if_flags & IFF_UP) {
					if_down(ifp);
					IF_PURGE(&sp->cp_queue);
				}
			}
			sp->loop_count++;
			// A fresh random number makes it unlikely that a peer counting in step with us is
			// taken for a loop again.
			sp->seq[IDX_LCP] = _arc4random();
			break;
		}
		sp->loop_count = 0;
		// The number is not ours, so a real peer is there: an interface that was taken down while
		// still running comes back up.
		if ((ifp->if_flags & (IFF_RUNNING | IFF_UP)) == IFF_RUNNING)
			if_up(ifp);
		break;
	default:
		sppp_dappend(sp, "%s: cisco unknown packet type: 0x%x\n", ifp->if_xname, type);
		break;
	}
}

int
sppp_auth_code(uint16_t proto)
{
	return proto == PPP_PAP ? 1 : proto == PPP_CHAP ? 2 : 0;
}

// Zeroes the string through its terminator before freeing it, so the text does not linger in freed
// memory. The pointer is cleared, so a second call does nothing.
void
free_str(char **p)
{
	if (*p != nullptr) {
		const size_t n = strlen(*p) + 1;
		memset(*p, 0, n);
		free(*p, M_DEVBUF);
		*p = nullptr;
	}
}

// One string of the authentication request: a user address and a length
// that counts the terminator.
int
copy_authstr(uint32_t uaddr, uint32_t len, char **to, uint8_t *tolen)
{
	// No string given: this succeeds and leaves both outputs untouched. Whether a string is set is
	// told by its pointer, not by its length.
	if (uaddr == 0 || len == 0)
		return 0;
	if (len > MAX_AUTHSTR)
		return ENAMETOOLONG;
	char *buf = (char *)malloc(len, M_DEVBUF, M_WAITOK);
	const int error = copyin((const void *)(uintptr_t)uaddr, buf, len);
	if (error != 0) {
		free(buf, M_DEVBUF);
		return error;
	}
	// Only an 8-bit length is kept: longer strings are cut where it says.
	const uint8_t l = (uint8_t)(len - 1);
	// A length of 6 for five characters gives l = 5 and a terminator at index 5, whatever the
	// user's copy held there.
	buf[l] = 0;
	*to = buf;
	*tolen = l;
	return 0;
}

// Carries out one parameter request; it checks no authority itself, as sppp_ioctl has done that
// before the call. The request is in kernel memory, but the strings of the authentication requests
// are user addresses and need copyin and copyout.
int
sppp_params(struct sppp *sp, u_long cmd, void *data)
{
	// Requests other than the authentication pair keep their values after the first 16 bytes. They
	// are moved with memcpy, so d needs no particular alignment.
	uint8_t *d = (uint8_t *)data + 16;
	switch (cmd) {
	case SPPPCTL_SETAUTH: {
		struct spppauthcfg *cfg = (struct spppauthcfg *)data;
		// The old strings go before the new ones are read. If a copy fails, the strings read so
		// far stay, the rest are unset, and flags and protocols keep their old values.
		free_str(&sp->own_auth.name);
		free_str(&sp->own_auth.secret);
		free_str(&sp->peer_auth.name);
		free_str(&sp->peer_auth.secret);
		int error;
		if ((error = copy_authstr(cfg->hisname, cfg->hisname_length, &sp->peer_auth.name,
			 &sp->peer_auth.name_len)) != 0 ||
		    (error = copy_authstr(cfg->hissecret, cfg->hissecret_length, &sp->peer_auth.secret,
			 &sp->peer_auth.secret_len)) != 0 ||
		    (error = copy_authstr(cfg->myname, cfg->myname_length, &sp->own_auth.name,
			 &sp->own_auth.name_len)) != 0 ||
		    (error = copy_authstr(cfg->mysecret, cfg->mysecret_length, &sp->own_auth.secret,
			 &sp->own_auth.secret_len)) != 0)
			return error;
		sp->own_auth.flags = (uint16_t)cfg->myauthflags;
		sp->peer_auth.flags = (uint16_t)cfg->hisauthflags;
		// Zero leaves the protocol as it was; 1 selects PAP and other values CHAP.
		if (cfg->myauth != 0)
			sp->own_auth.proto = cfg->myauth == 1 ? PPP_PAP : PPP_CHAP;
		if (cfg->hisauth != 0)
			sp->peer_auth.proto = cfg->hisauth == 1 ? PPP_PAP : PPP_CHAP;
		sp->auth_failures = 0;
		// The authentication option bit has to follow peer_auth.proto: it is set exactly while a
		// protocol is chosen for the peer.
		if (sp->peer_auth.proto != 0)
			sp->lcp.options |= 1u << LCP_OPT_AUTH_PROTO;
		else
			sp->lcp.options &= ~(1u << LCP_OPT_AUTH_PROTO);
		return 0;
	}
	case SPPPCTL_GETAUTH: {
		struct spppauthcfg *cfg = (struct spppauthcfg *)data;
		memcpy(cfg->ifname, sp->if_.if_xname, sizeof(cfg->ifname));
		cfg->hisauth = (uint32_t)sppp_auth_code(sp->peer_auth.proto);
		cfg->myauth = (uint32_t)sppp_auth_code(sp->own_auth.proto);
		cfg->myauthflags = sp->own_auth.flags;
		cfg->hisauthflags = sp->peer_auth.flags;
		struct {
			const char *name;
			uint8_t len;
			uint32_t *ulen;
			uint32_t uaddr;
		} names[2] = {{sp->own_auth.name, sp->own_auth.name_len, &cfg->myname_length,
				  cfg->myname},
			{sp->peer_auth.name, sp->peer_auth.name_len, &cfg->hisname_length, cfg->hisname}};
		for (auto &n : names) {
			// A zero length asks for the size: a five-letter name gives 6. A nonzero length is the
			// room at the user address and must hold name and terminator, or the request fails
			// with ENAMETOOLONG.
			if (*n.ulen != 0) {
				if (n.name != nullptr) {
					if (*n.ulen < (uint32_t)n.len + 1)
						return ENAMETOOLONG;
					const int error = copyout(n.name, (void *)(uintptr_t)n.uaddr,
					    (size_t)n.len + 1);
					if (error != 0)
						return error;
				} else
					*n.ulen = 0;
			} else if (n.name != nullptr)
				*n.ulen = (uint32_t)n.len + 1;
		}
		// Secrets are not given out; their lengths read as zero.
		cfg->mysecret_length = cfg->hissecret_length = 0;
		return 0;
	}
	case SPPPCTL_GETLCP:
		// In clock ticks, as restart_timer uses it, not in seconds.
		memcpy(d, &sp->lcp.timeout, 4);
		return 0;
	case SPPPCTL_SETLCP:
		memcpy(&sp->lcp.timeout, d, 4);
		return 0;
	case SPPPCTL_GETSTATUS:
		memcpy(d, &sp->phase, 4);
		return 0;
	case SPPPCTL_GETSTATUSNCP: {
		const int32_t v[2] = {sp->phase, sppp_ncp_check(sp)};
		memcpy(d, v, 8);
		return 0;
	}
	case SPPPCTL_GETIDLE32: {
		const uint32_t v = (uint32_t)sp->idle_timeout;
		memcpy(d, &v, 4);
		return 0;
	}
	case SPPPCTL_SETIDLE32: {
		uint32_t v;
		memcpy(&v, d, 4);
		sp->idle_timeout = v;
		return 0;
	}
	case SPPPCTL_GETIDLE:
		memcpy(d, &sp->idle_timeout, 8);
		return 0;
	case SPPPCTL_SETIDLE:
		memcpy(&sp->idle_timeout, d, 8);
		return 0;
	case SPPPCTL_GETAUTHFAIL: {
		const int32_t v[2] = {sp->auth_failures, sp->max_auth_failures};
		memcpy(d, v, 8);
		return 0;
	}
	case SPPPCTL_SETAUTHFAIL:
		memcpy(&sp->max_auth_failures, d, 4);
		sp->auth_failures = 0;
		return 0;
	case SPPPCTL_SETDNS: {
		uint32_t v;
		memcpy(&v, d, 4);
		sp->dns_query = v & 3;
		return 0;
	}
	case SPPPCTL_GETDNS:
		memcpy(d, &sp->dns_query, 4);
		return 0;
	case SPPPCTL_GETDNSADDRS:
		memcpy(d, sp->dns_addrs, 8);
		return 0;
	case SPPPCTL_SETKEEPALIVE32: {
		uint32_t v[2];
		memcpy(v, d, 8);
		sp->max_alive = v[0];
		sp->max_noreceive = v[1];
		return 0;
	}
	case SPPPCTL_GETKEEPALIVE32: {
		const uint32_t v[2] = {sp->max_alive, (uint32_t)sp->max_noreceive};
		memcpy(d, v, 8);
		return 0;
	}
	case SPPPCTL_SETKEEPALIVE:
		memcpy(&sp->max_alive, d, 4);
		memcpy(&sp->max_noreceive, d + 4, 8);
		return 0;
	case SPPPCTL_GETKEEPALIVE:
		memcpy(d, &sp->max_alive, 4);
		memcpy(d + 4, &sp->max_noreceive, 8);
		return 0;
	default:
		return EINVAL;
	}
}

// The authorisation each parameter request needs: 0 none, 1 privileged
// get, 2 privileged set; -1 not a parameter request.
int
params_auth(u_long cmd)
{
	// Has to be kept in step with sppp_params: a request missing here goes to ifioctl_common and
	// does not reach its case there, while one listed here without a case ends in EINVAL.
	switch (cmd) {
	case SPPPCTL_GETAUTH:
	case SPPPCTL_GETLCP:
	case SPPPCTL_GETAUTHFAIL:
		return 1;
	case SPPPCTL_SETAUTH:
	case SPPPCTL_SETLCP:
	case SPPPCTL_SETIDLE32:
	case SPPPCTL_SETIDLE:
	case SPPPCTL_SETAUTHFAIL:
	case SPPPCTL_SETDNS:
	case SPPPCTL_SETKEEPALIVE32:
	case SPPPCTL_SETKEEPALIVE:
		return 2;
	case SPPPCTL_GETSTATUS:
	case SPPPCTL_GETIDLE32:
	case SPPPCTL_GETIDLE:
	case SPPPCTL_GETDNS:
	case SPPPCTL_GETDNSADDRS:
	case SPPPCTL_GETKEEPALIVE32:
	case SPPPCTL_GETKEEPALIVE:
	case SPPPCTL_GETSTATUSNCP:
		return 0;
	default:
		return -1;
	}
}

// Runs every ten seconds over all interfaces. It first closes links that have been idle too long,
// judged by last_activity, and then tests whether the peer is still heard from, judged by
// last_receive, which control packets refresh too.
void
sppp_keepalive(void *)
{
	const int s = splvm();
	const int64_t now = time_uptime;
	for (struct sppp *sp = spppq; sp != nullptr; sp = sp->next) {
		struct ifnet *ifp = &sp->if_;
		if (sp->idle_timeout != 0 && (ifp->if_flags & IFF_RUNNING) &&
		    sp->phase == SPPP_PHASE_NETWORK && now - sp->last_activity >= sp->idle_timeout) {
			sppp_dlog(sp, "%s: no activity for %lu seconds\n", ifp->if_xname,
			    (unsigned long)(now - sp->last_activity));
			sppp_lcp_close(sp);
			continue;
		}
		if ((sp->flags & SPPP_KEEPALIVE) == 0 || (ifp->if_flags & IFF_RUNNING) == 0)
			continue;
		const bool cisco = (sp->flags & SPPP_CISCO) != 0;
		// A PPP link is tested from the authenticate phase on; in Cisco mode the phase does not
		// matter.
		if (!cisco && (sp->phase == SPPP_PHASE_DEAD || sp->phase == SPPP_PHASE_ESTABLISH ||
		    sp->phase == SPPP_PHASE_TERMINATE))
			continue;
		// With the defaults of 15 seconds and 3 requests, and the last frame at 0, the run at 10
		// passes, those at 20, 30 and 40 send requests, and the one at 50 takes the link down.
		if (now - sp->last_receive < sp->max_noreceive) {
			sp->alive_count = 0;
			continue;
		}
		// Cisco mode goes on past this block with the count held at the limit and keeps sending,
		// so that an answer can bring the interface up again.
		if (sp->alive_count >= sp->max_alive) {
			if_down(ifp);
			IF_PURGE(&sp->cp_queue);
			if (!cisco) {
				printf("%s: LCP keepalive timed out, going to restart the connection\n",
				    ifp->if_xname);
				sp->alive_count = 0;
				sppp_lcp_close(sp);
				// Puts LCP in stopped at once, which also stops its timer, so no Terminate-Ack is
				// waited for.
				sppp_cp_change_state(&lcp, sp, STATE_STOPPED);
				if (sp->link_finish != nullptr)
					(*sp->link_finish)(sp);
				continue;
			}
		}
		if (sp->alive_count < sp->max_alive)
			sp->alive_count++;
		if (cisco)
			sppp_cisco_send(sp, CISCO_KEEPALIVE_REQ, ++sp->seq[IDX_LCP], sp->peer_seq[IDX_LCP]);
		else if (sp->phase >= SPPP_PHASE_AUTHENTICATE) {
			uint8_t nmagic[4];
			be32enc(nmagic, sp->lcp.magic);
			sp->lcp.echo_id = (uint8_t)++sp->seq[IDX_LCP];
			sppp_cp_send(sp, PPP_LCP, ECHO_REQ, sp->lcp.echo_id, 4, nmagic);
		}
	}
	callout_reset(&keepalive_ch, 10 * hz, sppp_keepalive, nullptr);
	splx(s);
}

} // namespace

void
spppattach(int)
{
}

// Has to run before the other calls on this interface. sp must stay in place until sppp_detach,
// since spppq and the timers point to it.
void
sppp_attach(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	// The first interface starts the shared timer; sppp_detach stops it with the last.
	if (spppq == nullptr) {
		callout_init(&keepalive_ch, 0);
		callout_reset(&keepalive_ch, 10 * hz, sppp_keepalive, nullptr);
	}
	sp->next = spppq;
	spppq = sp;
	ifp->if_type = 23;	// PPP
	ifp->if_output = sppp_output;
	sp->max_alive = 3;
	sp->last_receive = sp->last_activity = sp->idle_timeout = 0;
	sp->max_noreceive = 15;
	sp->fast_queue.ifq_maxlen = 32;
	sp->cp_queue.ifq_maxlen = 20;
	sp->loop_count = sp->alive_count = 0;
	memset(sp->seq, 0, sizeof(sp->seq));
	memset(sp->peer_seq, 0, sizeof(sp->peer_seq));
	sp->max_auth_failures = 5;
	sp->auth_failures = 0;
	sp->link_up = sppp_lcp_up;
	sp->link_down = sppp_lcp_down;
	sp->phase = SPPP_PHASE_DEAD;
	if_alloc_sadl(ifp);
	memset(&sp->own_auth, 0, sizeof(sp->own_auth));
	memset(&sp->peer_auth, 0, sizeof(sp->peer_auth));
	sp->lcp.options = 1u << LCP_OPT_MAGIC;
	// hz ticks are one second. With max_configure at 10, a request that is not answered is given
	// up after about eleven seconds.
	sp->lcp.timeout = hz;
	sp->lcp.max_configure = 10;
	sp->lcp.max_failure = 10;
	sp->lcp.max_terminate = 2;
	sp->lcp.magic = 0;
	sp->lcp.started = 0;
	sp->state[IDX_LCP] = STATE_INITIAL;
	sp->fail_count[IDX_LCP] = 0;
	memset(&sp->ipcp, 0, sizeof(sp->ipcp));
	memset(&sp->ipv6cp, 0, sizeof(sp->ipv6cp));
	sp->state[IDX_IPCP] = sp->state[IDX_IPV6CP] = STATE_INITIAL;
	sp->state[IDX_PAP] = sp->state[IDX_CHAP] = STATE_CLOSED;
	for (int i = 0; i < IDX_COUNT; i++)
		callout_init(&sp->timer[i], 0);
	callout_init(&sp->pap_peer_timer, 0);
}

// Unlinks sp and stops its timers, so nothing here refers to it afterwards. The strings are freed,
// but sp itself stays with the caller.
void
sppp_detach(struct sppp *sp)
{
	for (struct sppp **q = &spppq; *q != nullptr; q = &(*q)->next)
		if (*q == sp) {
			*q = sp->next;
			break;
		}
	if (spppq == nullptr)
		callout_stop(&keepalive_ch);
	for (int i = 0; i < IDX_COUNT; i++)
		callout_stop(&sp->timer[i]);
	callout_stop(&sp->pap_peer_timer);
	free_str(&sp->own_auth.name);
	free_str(&sp->own_auth.secret);
	free_str(&sp->peer_auth.name);
	free_str(&sp->peer_auth.secret);
}

// Takes over m on all paths: it is queued for the network layer, dropped, or freed once its
// handler returns. The handlers for control packets therefore must not free it.
void
sppp_input(struct ifnet *ifp, struct mbuf *m)
{
	struct sppp *sp = (struct sppp *)ifp;
	if (ifp->if_flags & IFF_UP) {
		ifp->if_ibytes += (uint64_t)(m->m_pkthdr.len + (int)sp->frame_bytes);
		sp->last_receive = time_uptime;
	}
	// Four bytes are framing alone, so at least one more is needed. This also keeps the header
	// copies below within the packet.
	if (m->m_pkthdr.len <= 4) {
		sppp_dlog(sp, "%s: input packet is too small, %d bytes\n", ifp->if_xname,
		    m->m_pkthdr.len);
		drop(ifp, m);
		return;
	}
	uint16_t protocol;
	struct ifqueue *inq = nullptr;
	if (sp->flags & SPPP_NOFRAMING) {
		uint8_t b[2];
		m_copydata(m, 0, 2, b);
		protocol = be16dec(b);
		m_adj(m, 2);
	} else {
		uint8_t hdr[4];
		m_copydata(m, 0, 4, hdr);
		m_adj(m, 4);
		const uint16_t proto = be16dec(hdr + 2);
		// The first byte tells the kind of framing, which has to agree with SPPP_CISCO; a frame of
		// the other kind is dropped.
		if (hdr[0] == CISCO_UNICAST || hdr[0] == CISCO_MULTICAST) {
			if ((sp->flags & SPPP_CISCO) == 0) {
				sppp_dlog(sp, "%s: Cisco packet in PPP mode <addr=0x%x ctrl=0x%x proto=0x%x>\n",
				    ifp->if_xname, hdr[0], hdr[1], proto);
				drop(ifp, m);
				return;
			}
			switch (proto) {
			case CISCO_SLARP:
				sppp_cisco_input(sp, m);
				m_freem(m);
				return;
			case ETHERTYPE_IP_:
				schednetisr(NETISR_IP);
				inq = &ipintrq;
				break;
			case ETHERTYPE_IPV6_:
				schednetisr(NETISR_IPV6);
				inq = &ip6intrq;
				break;
			default:
				ifp->if_noproto++;
				sppp_dlog(sp, "%s: invalid input packet <addr=0x%x ctrl=0x%x proto=0x%x>\n",
				    ifp->if_xname, hdr[0], hdr[1], proto);
				drop(ifp, m);
				return;
			}
			goto queue;
		}
		if (hdr[0] == 0xff && hdr[1] == 0x03) {
			if (sp->flags & SPPP_CISCO) {
				sppp_dlog(sp, "%s: PPP packet in Cisco mode <addr=0x%x ctrl=0x%x proto=0x%x>\n",
				    ifp->if_xname, hdr[0], hdr[1], proto);
				drop(ifp, m);
				return;
			}
			protocol = proto;
		} else {
			sppp_dlog(sp, "%s: invalid input packet <addr=0x%x ctrl=0x%x proto=0x%x>\n",
			    ifp->if_xname, hdr[0], hdr[1], proto);
			drop(ifp, m);
			return;
		}
	}
	switch (protocol) {
	case PPP_LCP:
		sppp_cp_input(&lcp, sp, m);
		m_freem(m);
		return;
	case PPP_PAP:
		// Relies on the phase order seen in sppp_phase_name, where authenticate and network come
		// last. A packet that arrives earlier is freed without an answer.
		if (sp->phase >= SPPP_PHASE_AUTHENTICATE)
			sppp_pap_input(sp, m);
		m_freem(m);
		return;
	case PPP_CHAP:
		if (sp->phase >= SPPP_PHASE_AUTHENTICATE)
			sppp_chap_input(sp, m);
		m_freem(m);
		return;
	case PPP_IPCP:
		if (sp->phase == SPPP_PHASE_NETWORK)
			sppp_cp_input(&ipcp, sp, m);
		m_freem(m);
		return;
	case PPP_IPV6CP:
		if (sp->phase == SPPP_PHASE_NETWORK)
			sppp_cp_input(&ipv6cp, sp, m);
		m_freem(m);
		return;
	case PPP_IP:
		// Until IPCP is opened inq stays null, and the packet is dropped at queue.
		if (sp->state[IDX_IPCP] == STATE_OPENED) {
			schednetisr(NETISR_IP);
			inq = &ipintrq;
			sp->last_activity = time_uptime;
		}
		break;
	case PPP_IPV6:
		if (sp->state[IDX_IPV6CP] == STATE_OPENED) {
			schednetisr(NETISR_IPV6);
			inq = &ip6intrq;
			sp->last_activity = time_uptime;
		}
		break;
	default:
		// A Protocol-Reject may be sent only while LCP is opened. sppp_cp_send cuts the copy
		// further: with full framing, 2 bytes of number and 190 of data remain.
		if (sp->state[IDX_LCP] == STATE_OPENED) {
			// The rejected number, then as much of the information as fits.
			static uint8_t rej[2048];
			int n = m->m_pkthdr.len;
			if (n > (int)sizeof(rej) - 2)
				n = (int)sizeof(rej) - 2;
			be16enc(rej, protocol);
			m_copydata(m, 0, n, rej + 2);
			sppp_cp_send(sp, PPP_LCP, PROTO_REJ, (uint8_t)++sp->seq[IDX_LCP], n + 2, rej);
		}
		sppp_dlog(sp, "%s: invalid input protocol <proto=0x%x>\n", ifp->if_xname, protocol);
		ifp->if_noproto++;
		drop(ifp, m);
		return;
	}
queue:
	if ((ifp->if_flags & IFF_UP) == 0 || inq == nullptr) {
		drop(ifp, m);
		return;
	}
	// The test for room and the insertion have to be one step at splvm, or an interrupt could fill
	// the queue in between.
	const int s = splvm();
	if (IF_QFULL(inq)) {
		IF_DROP(inq);
		splx(s);
		sppp_dlog(sp, "%s: protocol queue overflow\n", ifp->if_xname);
		drop(ifp, m);
		return;
	}
	IF_ENQUEUE(inq, m);
	splx(s);
}

// Frames one packet and queues it; m is gone afterwards, whatever the result.
int
sppp_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	struct sppp *sp = (struct sppp *)ifp;
	int s = splvm();
	sp->last_activity = time_uptime;
	if ((ifp->if_flags & IFF_UP) == 0 || (ifp->if_flags & (IFF_RUNNING | IFF_LINK1)) == 0) {
		m_freem(m);
		splx(s);
		return ENETDOWN;
	}
	if ((ifp->if_flags & (IFF_LINK1 | IFF_RUNNING)) == IFF_LINK1) {
		// Dial on demand: the first packet starts the link and waits.
		ifp->if_flags |= IFF_RUNNING;
		// IFF_RUNNING is already set, so the packets after this one do not open the link again.
		// The level is lowered while LCP starts. The packet itself is queued below and held until
		// sppp_dequeue may release data.
		splx(s);
		sppp_lcp_open(sp);
		s = splvm();
	}
	struct ifqueue *ifq = nullptr;
	if (dst->sa_family == AF_INET && m->m_len >= (int)sizeof(struct ip)) {
		const struct ip *ip = mtod(m, const struct ip *);
		// A packet without a source address cannot be answered. TCP gets an error, while other
		// protocols see success. The protocol is read before the packet is freed.
		if (ip->ip_src.s_addr == 0) {
			const bool tcp = ip->ip_p == IPPROTO_TCP;
			m_freem(m);
			splx(s);
			return tcp ? EADDRNOTAVAIL : 0;
		}
		if (!IF_QFULL(&sp->fast_queue)) {
			// Each nonzero port sits at its own value modulo 8, so one lookup per port decides:
			// 513 is at 1, 21 at 5 and 23 at 7.
			static const uint16_t interactive[8] = {0, 513, 0, 0, 0, 21, 0, 23};
			const int hl = (ip->ip_vhl & 0x0f) * 4;
			if (ip->ip_tos & 0x10)
				ifq = &sp->fast_queue;
			else if (ip->ip_p == IPPROTO_TCP && m->m_len >= 40 + hl && m->m_len >= hl + 4) {
				// Read through a pointer, so the ports have to lie in the first buffer; otherwise
				// the packet takes the ordinary queue.
				const uint8_t *t = mtod(m, const uint8_t *) + hl;
				const uint16_t sport = be16dec(t), dport = be16dec(t + 2);
				if (interactive[sport & 7] == sport || interactive[dport & 7] == dport)
					ifq = &sp->fast_queue;
			}
		}
	}
	uint16_t proto;
	const bool cisco = (sp->flags & SPPP_CISCO) != 0;
	switch (dst->sa_family) {
	case AF_INET:
		proto = cisco ? (uint16_t)ETHERTYPE_IP_ : (uint16_t)PPP_IP;
		break;
	case AF_INET6:
		proto = cisco ? (uint16_t)ETHERTYPE_IPV6_ : (uint16_t)PPP_IPV6;
		break;
	default:
		m_freem(m);
		ifp->if_oerrors++;
		splx(s);
		return EAFNOSUPPORT;
	}
	const int hlen = (sp->flags & SPPP_NOFRAMING) ? 2 : 4;
	// m_prepend frees the packet when it fails, so nothing is left to free here. The packet length
	// is not its concern and is raised below.
	m = m_prepend(m, hlen, M_DONTWAIT);
	if (m == nullptr) {
		sppp_dlog(sp, "%s: no memory for transmit header\n", ifp->if_xname);
		ifp->if_oerrors++;
		splx(s);
		return ENOBUFS;
	}
	m->m_pkthdr.len += hlen;
	uint8_t *h = mtod(m, uint8_t *);
	if (hlen == 4) {
		h[0] = cisco ? (uint8_t)CISCO_UNICAST : (uint8_t)0xff;
		h[1] = cisco ? (uint8_t)0x00 : (uint8_t)0x03;
		be16enc(h + 2, proto);
	} else
		be16enc(h, proto);
	const int len = m->m_pkthdr.len;
	const int error = ifq_enqueue2(ifp, ifq, m);
	if (error == 0) {
		if ((ifp->if_flags & IFF_OACTIVE) == 0 && ifp->if_start != nullptr)
			(*ifp->if_start)(ifp);
		ifp->if_obytes += (uint64_t)(len + (int)sp->frame_bytes);
	}
	splx(s);
	return error;
}

// Control packets may go at any time. Data waits until a network protocol is ready or Cisco mode
// is on, so packets queued during dialling are not lost or sent too early.
struct mbuf *
sppp_dequeue(struct ifnet *ifp)
{
	struct sppp *sp = (struct sppp *)ifp;
	const int s = splvm();
	struct mbuf *m = IF_DEQUEUE(&sp->cp_queue);
	if (m == nullptr && (sppp_ncp_check(sp) || (sp->flags & SPPP_CISCO))) {
		m = IF_DEQUEUE(&sp->fast_queue);
		if (m == nullptr)
			m = IF_DEQUEUE(&ifp->if_snd);
	}
	splx(s);
	return m;
}

// Also counts data that sppp_dequeue still holds back, so a nonempty answer does not promise that
// it will return a packet.
int
sppp_isempty(struct ifnet *ifp)
{
	struct sppp *sp = (struct sppp *)ifp;
	const int s = splvm();
	const int empty = sp->fast_queue.ifq_len == 0 && sp->cp_queue.ifq_len == 0 &&
	    ifp->if_snd.ifq_len == 0;
	splx(s);
	return empty;
}

void
sppp_flush(struct ifnet *ifp)
{
	struct sppp *sp = (struct sppp *)ifp;
	IF_PURGE(&ifp->if_snd);
	IF_PURGE(&sp->fast_queue);
	IF_PURGE(&sp->cp_queue);
}

int
sppp_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct sppp *sp = (struct sppp *)ifp;
	struct ifreq *ifr = (struct ifreq *)data;
	int error = 0;
	const int s = splvm();
	switch (cmd) {
	case SIOCINITIFADDR:
		break;
	case SIOCSIFFLAGS: {
		// Stores the new flags first, so below IFF_UP is what was asked for and IFF_RUNNING still
		// tells how things stood before.
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		const bool going_up = (ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_UP;
		const bool going_down = (ifp->if_flags & (IFF_UP | IFF_RUNNING)) == IFF_RUNNING;
		if ((ifp->if_flags & (IFF_LINK0 | IFF_LINK1)) == (IFF_LINK0 | IFF_LINK1))
			ifp->if_flags &= ~IFF_LINK1;	// passive wins
		if (going_up || going_down)
			sppp_lcp_close(sp);
		// With IFF_LINK0 the interface stays passive, and with IFF_LINK1 it waits for the first
		// packet in sppp_output, so neither is opened here. Cisco mode just starts running,
		// without LCP.
		if (going_up && (ifp->if_flags & (IFF_LINK0 | IFF_LINK1)) == 0) {
			ifp->if_flags |= IFF_RUNNING;
			if ((sp->flags & SPPP_CISCO) == 0)
				sppp_lcp_open(sp);
		} else if (going_down) {
			sppp_flush(ifp);
			ifp->if_flags &= ~IFF_RUNNING;
		}
		break;
	}
	case SIOCSIFMTU:
		// The MTU may be from 128 to lcp.peer_mru, both included.
		if (ifr->ifr_mtu < 128 || (uint64_t)ifr->ifr_mtu > sp->lcp.peer_mru) {
			error = EINVAL;
			break;
		}
		[[fallthrough]];
	case SIOCGIFMTU:
		error = ifioctl_common(ifp, cmd, data);
		// ENETRESET asks for the hardware to be set up again; nothing here needs that, so it
		// counts as success.
		if (error == ENETRESET)
			error = 0;
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		break;
	default: {
		const int a = params_auth(cmd);
		if (a < 0) {
			error = ifioctl_common(ifp, cmd, data);
			break;
		}
		if (a > 0) {
			error = kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE,
			    a == 1 ? KAUTH_REQ_NETWORK_INTERFACE_GETPRIV : KAUTH_REQ_NETWORK_INTERFACE_SETPRIV,
			    ifp, (void *)cmd, nullptr);
			if (error != 0)
				break;
		}
		error = sppp_params(sp, cmd, data);
		break;
	}
	}
	splx(s);
	return error;
}
