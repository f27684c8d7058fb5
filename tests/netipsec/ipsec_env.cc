/*
 * Stands up an in-kernel IPsec test bench: a fake Ethernet interface whose output routine queues
 * packets instead of transmitting them, a PF_KEY socket, and builders for SAs, policies and test
 * packets. Booting comes first, because it opens the key socket through which SAs are added and
 * deleted, and IPv6 addressing is layered on top of it. Packets the stack sends through the
 * interface collect in one shared queue, from which tests take them in order. Both boot steps
 * empty that queue, so setup traffic is not mistaken for a result.
 */
#include "tests/netipsec/ipsec_env.h"

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "opencrypto/cryptosoft.h"
#include "sys/sched.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

namespace {

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
struct socket *keyso;

int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	// The queue takes over the mbuf, and success is reported as if it had been sent. No link
	// header is added here, so a dequeued packet is just what the IP layer handed down.
	IF_ENQUEUE(&sent, m);
	return 0;
}
void
rec_start(struct ifnet *)
{
}
int
rec_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
int
rec_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const int error = ether_ioctl(ifp, cmd, data);
	// ENETRESET only asks a driver to reload its multicast filter; with no hardware behind the
	// interface, that counts as success.
	return error == ENETRESET ? 0 : error;
}

// Takes the address in host byte order, with the port left at 0.
struct sockaddr_in
sin4(uint32_t a)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, 0);
	return s;
}

// Appends the SA's source or destination address. The IPv6 form is built by hand: an 8-byte header
// plus a 28-byte sockaddr_in6, zero-padded to 40 bytes, which is the length of 5 in PF_KEY's
// 64-bit units.
void
addr_ext(struct keymsg *k, uint16_t exttype, const env_sa &s, bool src)
{
	if (!s.v6) {
		km_addr4(k, exttype, src ? s.src : s.dst, 32);
		return;
	}
	uint8_t b[8 + 32];
	memset(b, 0, sizeof(b));
	struct sadb_address *a = (struct sadb_address *)b;
	a->sadb_address_len = 5;
	a->sadb_address_exttype = exttype;
	a->sadb_address_proto = 255;
	a->sadb_address_prefixlen = 128;
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	ipsec_env_addr6(&sin6.sin6_addr, src ? s.src6 : s.dst6);
	memcpy(b + 8, &sin6, sizeof(sin6));
	km_raw(k, b, sizeof(b));
}

// Appends a key extension padded to a multiple of 8 bytes, while the bit count keeps the true key
// size. A 20-byte key pads to 24, giving a length of (8 + 24) / 8 = 4 and 160 bits. Zero bytes
// yields a bare header of length 1. The buffer holds keys of up to 256 bytes.
void
key_ext(struct keymsg *k, uint16_t exttype, const uint8_t *key, int bytes)
{
	uint8_t ext[8 + 256];
	memset(ext, 0, sizeof(ext));
	struct sadb_key *h = (struct sadb_key *)ext;
	const int padded = (bytes + 7) & ~7;
	h->sadb_key_len = (uint16_t)((8 + padded) / 8);
	h->sadb_key_exttype = exttype;
	h->sadb_key_bits = (uint16_t)(bytes * 8);
	if (bytes > 0)
		memcpy(ext + 8, key, (size_t)bytes);
	km_raw(k, ext, (size_t)(8 + padded));
}

// Lays out the message for one SA and returns its finished size. Delete carries only what
// identifies the SA; keys and NAT traversal settings go out with SADB_ADD alone.
size_t
build_sa(struct keymsg *k, uint8_t type, const env_sa &s)
{
	km_hdr(k, type, s.satype, 0, 500);
	km_sa(k, s.spi);
	// The SA extension sits right behind the 16-byte sadb_msg, so km_sa must be the first thing
	// appended after km_hdr for this offset to hold.
	struct sadb_sa *p = (struct sadb_sa *)(k->b + 16);
	p->sadb_sa_replay = s.replay;
	p->sadb_sa_auth = s.auth;
	p->sadb_sa_encrypt = s.enc;
	p->sadb_sa_flags = s.flags;
	if (s.mode != 0) {
		struct sadb_x_sa2 sa2;
		memset(&sa2, 0, sizeof(sa2));
		sa2.sadb_x_sa2_len = 2;
		sa2.sadb_x_sa2_exttype = SADB_X_EXT_SA2;
		sa2.sadb_x_sa2_mode = s.mode;
		km_raw(k, &sa2, sizeof(sa2));
	}
	addr_ext(k, SADB_EXT_ADDRESS_SRC, s, true);
	addr_ext(k, SADB_EXT_ADDRESS_DST, s, false);
	if (type == SADB_ADD) {
		if (s.auth != 0 && s.akey != nullptr)
			key_ext(k, SADB_EXT_KEY_AUTH, s.akey, s.akeylen);
		// AH does not encrypt, so an encryption key is left out for it even when one is requested.
		if (s.enc_key && (s.satype != SADB_SATYPE_AH))
			key_ext(k, SADB_EXT_KEY_ENCRYPT, s.ekey, s.ekeylen);
		if (s.natt_type != 0) {
			struct sadb_x_nat_t_type t;
			memset(&t, 0, sizeof(t));
			t.sadb_x_nat_t_type_len = 1;
			t.sadb_x_nat_t_type_exttype = SADB_X_EXT_NAT_T_TYPE;
			t.sadb_x_nat_t_type_type = (uint8_t)s.natt_type;
			km_raw(k, &t, sizeof(t));
			struct sadb_x_nat_t_port pt;
			memset(&pt, 0, sizeof(pt));
			pt.sadb_x_nat_t_port_len = 1;
			pt.sadb_x_nat_t_port_exttype = SADB_X_EXT_NAT_T_SPORT;
			pt.sadb_x_nat_t_port_port = htons(s.natt_sport);
			km_raw(k, &pt, sizeof(pt));
			// The same struct is reused for the destination port; its length stays valid and only
			// the type and port change.
			pt.sadb_x_nat_t_port_exttype = SADB_X_EXT_NAT_T_DPORT;
			pt.sadb_x_nat_t_port_port = htons(s.natt_dport);
			km_raw(k, &pt, sizeof(pt));
			if (s.natt_frag != 0) {
				struct sadb_x_nat_t_frag f;
				memset(&f, 0, sizeof(f));
				f.sadb_x_nat_t_frag_len = 1;
				f.sadb_x_nat_t_frag_exttype = SADB_X_EXT_NAT_T_FRAG;
				f.sadb_x_nat_t_frag_fraglen = s.natt_frag;
				km_raw(k, &f, sizeof(f));
			}
		}
	}
	return km_finish(k);
}

// Returns the send error if there is one, -1 if no reply arrives, and otherwise the errno carried
// in the kernel's reply, so 0 means the request was accepted.
int
send_sa(uint8_t type, const env_sa &s)
{
	struct keymsg k;
	const int error = key_env_send(keyso, k.b, build_sa(&k, type, s));
	if (error)
		return error;
	struct keyreply r;
	if (!key_env_reply(keyso, &r))
		return -1;
	return r.hdr.sadb_msg_errno;
}

} // namespace

// Forms fd00::last, so 2 gives fd00::2.
void
ipsec_env_addr6(struct in6_addr *a, uint8_t last)
{
	memset(a, 0, sizeof(*a));
	a->s6_addr[0] = 0xfd;
	a->s6_addr[15] = last;
}

struct ifnet *
ipsec_env_boot(void)
{
	static struct ifnet *ifp;
	// Later calls return the interface already set up, so every helper may call this freely.
	if (ifp != nullptr)
		return ifp;
	key_env_boot();
	bpf_setops();
	ifinit1();
	ifinit();
	ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = rec_start;
	ifp->if_init = rec_init;
	ifp->if_ioctl = rec_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	// Must follow ether_ifattach, which installs the normal Ethernet output routine and would
	// otherwise overwrite the recorder.
	ifp->if_output = rec_output;
	if_attachdomain();
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tse0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(ENV_OURS);
	ifra.ifra_mask = sin4(0xffffff00);
	// Eight bytes cover the sockaddr up to the end of its address, which is all a mask needs.
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	// The address's announcement is no test's packet.
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr)
		m_freem(m);
	swcryptoattach(1);
	ipsec_attach();
	KT_EXPECT_EQ(key_env_open(&keyso), 0);
	return ifp;
}

void
ipsec_env_inet6(void)
{
	struct ifnet *ifp = ipsec_env_boot();
	struct in6_addr_request r;
	memset(&r, 0, sizeof(r));
	strlcpy(r.ifra_name, "tse0", sizeof(r.ifra_name));
	struct in6_addr a, mask;
	ipsec_env_addr6(&a, 1);
	in6_prefixlen2mask(&mask, 64);
	sockaddr_in6_init(&r.ifra_addr, &a, 0, 0, 0);
	sockaddr_in6_init(&r.ifra_prefixmask, &mask, 0, 0, 0);
	r.ifra_lifetime.ia6t_vltime = r.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	// Usable at once: no duplicate detection to wait for.
	const int dad = ip6_dad_count;
	ip6_dad_count = 0;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_control(nullptr, IN6IOC_ADD_ADDR, &r, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	// The zero count applies to this one address; the previous setting is put back for whatever
	// follows.
	ip6_dad_count = dad;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&sent)) != nullptr)
		m_freem(m);
}

// Adds fd00::2 to the neighbour cache with a fixed MAC, as though a solicitation from it had been
// heard, so the peer's link address is known without an exchange.
void
ipsec_env_inet6_peer(void)
{
	ipsec_env_inet6();
	struct in6_addr peer;
	ipsec_env_addr6(&peer, 2);
	const char mac[6] = {2, 0, 0, 0, 0, 2};
	mutex_enter(softnet_lock);
	// The interface is already booted by now, so this call merely returns the stored pointer and
	// does not try to take softnet_lock a second time.
	KT_ASSERT(nd6_cache_lladdr(ipsec_env_boot(), &peer, mac, 6, ND_NEIGHBOR_SOLICIT, 0) != nullptr);
	mutex_exit(softnet_lock);
}

// Hands over the oldest recorded packet, which the caller must then free, or null when none is
// left.
struct mbuf *
ipsec_env_sent(void)
{
	return IF_DEQUEUE(&sent);
}

int
ipsec_env_sent_count(void)
{
	return sent.ifq_len;
}

int
ipsec_env_add(const env_sa &s)
{
	return send_sa(SADB_ADD, s);
}

int
ipsec_env_delete(const env_sa &s)
{
	return send_sa(SADB_DELETE, s);
}

// Looks up an installed SA by destination, protocol and SPI. The protocol and SPI come from the
// arguments; only the destination and NAT ports are read from s. The SPI is given in host order.
struct secasvar *
ipsec_env_sav(uint16_t proto, uint32_t spi, const env_sa &s)
{
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	if (s.v6) {
		dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
		dst.sin6.sin6_family = AF_INET6;
		ipsec_env_addr6(&dst.sin6.sin6_addr, s.dst6);
	} else
		dst.sin = sin4(s.dst);
	return KEY_ALLOCSA(&dst, proto, htonl(spi), s.natt_sport ? htons(s.natt_sport) : 0,
	    s.natt_dport ? htons(s.natt_dport) : 0);
}

// Builds an outbound policy without sending anything to the key socket: a SADB_X_SPDADD message is
// composed only so that its policy extension can be parsed by key_msg2sp. Returns null if parsing
// fails.
struct secpolicy *
ipsec_env_policy(const env_req *reqs, int n, bool v6)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	const size_t off = k.policy_off;
	for (int i = 0; i < n; i++)
		km_request(&k, reqs[i].proto, reqs[i].mode, (uint8_t)reqs[i].level, 0, reqs[i].tsrc,
		    reqs[i].tdst);
	km_finish(&k);
	const struct sadb_x_policy *xp = (const struct sadb_x_policy *)(k.b + off);
	int error = 0;
	struct secpolicy *sp = key_msg2sp(xp, (size_t)xp->sadb_x_policy_len * 8, &error);
	KT_EXPECT_EQ(error, 0);
	if (sp == nullptr)
		return nullptr;
	// The parser sees only the policy extension, so the selector is filled in here: exact host
	// addresses, ours to the peer's, for any upper protocol.
	sp->index.dir = IPSEC_DIR_OUTBOUND;
	if (v6) {
		union sockaddr_union *ends[] = {&sp->index.src, &sp->index.dst};
		for (union sockaddr_union *u : ends) {
			u->sin6.sin6_len = sizeof(struct sockaddr_in6);
			u->sin6.sin6_family = AF_INET6;
		}
		ipsec_env_addr6(&sp->index.src.sin6.sin6_addr, 1);
		ipsec_env_addr6(&sp->index.dst.sin6.sin6_addr, 2);
		sp->index.prefs = sp->index.prefd = 128;
	} else {
		sp->index.src.sin = sin4(ENV_OURS);
		sp->index.dst.sin = sin4(ENV_PEER);
		sp->index.prefs = sp->index.prefd = 32;
	}
	sp->index.ul_proto = IPSEC_ULPROTO_ANY;
	return sp;
}

struct mbuf *
ipsec_env_packet4(uint32_t src, uint32_t dst, uint8_t proto, int len, uint8_t seed, bool df,
    uint8_t tos)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int total = (int)sizeof(struct ip) + len;
	KT_EXPECT(total <= MCLBYTES);
	// A packet too long for the header mbuf after the 16-byte offset moves to a cluster. The
	// offset leaves free space ahead of the IP header.
	if (total > MHLEN - 16)
		m_clget(m, M_WAIT);
	m->m_data = mtod(m, char *) + 16;
	m->m_len = m->m_pkthdr.len = total;
	struct ip *ip = mtod(m, struct ip *);
	memset(ip, 0, sizeof(*ip));
	ip->ip_vhl = 0x45;
	ip->ip_tos = tos;
	ip->ip_len = htons((uint16_t)total);
	ip->ip_id = htons(0x1234);
	ip->ip_off = df ? htons(IP_DF) : 0;
	ip->ip_ttl = 64;
	ip->ip_p = proto;
	ip->ip_src.s_addr = htonl(src);
	ip->ip_dst.s_addr = htonl(dst);
	uint8_t *p = (uint8_t *)(ip + 1);
	// The payload counts up from seed and wraps at a byte: seed 254 gives 254, 255, 0, 1.
	for (int i = 0; i < len; i++)
		p[i] = (uint8_t)(seed + i);
	// Computed last, over the finished header with its checksum field still zero from the memset.
	ip->ip_sum = (uint16_t)in_cksum(m, sizeof(struct ip));
	return m;
}

// Builds an IPv6 packet whose extension headers are supplied ready-made in ext. nxt goes into the
// fixed header, so it names the first extension header, or the payload's protocol if there is
// none.
struct mbuf *
ipsec_env_packet6(uint8_t src, uint8_t dst, uint8_t nxt, const uint8_t *ext, int extlen, int len,
    uint8_t seed)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	const int total = (int)sizeof(struct ip6_hdr) + extlen + len;
	KT_EXPECT(total <= MCLBYTES);
	if (total > MHLEN - 16)
		m_clget(m, M_WAIT);
	m->m_data = mtod(m, char *) + 16;
	m->m_len = m->m_pkthdr.len = total;
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_flow = htonl(0x60000000);
	// The payload length excludes the 40-byte fixed header but includes the extensions: extlen 8
	// and len 100 give 108.
	ip6->ip6_plen = htons((uint16_t)(total - 40));
	ip6->ip6_nxt = nxt;
	ip6->ip6_hlim = 64;
	ipsec_env_addr6(&ip6->ip6_src, src);
	ipsec_env_addr6(&ip6->ip6_dst, dst);
	if (extlen > 0)
		memcpy(ip6 + 1, ext, (size_t)extlen);
	uint8_t *p = (uint8_t *)(ip6 + 1) + extlen;
	for (int i = 0; i < len; i++)
		p[i] = (uint8_t)(seed + i);
	return m;
}

void
ipsec_env_settle(void)
{
	// Completions run on the crypto service's return thread, below the
	// test body's priority: step down until it has run.
	struct lwp *l = curlwp;
	// Remembered so that the caller resumes at the priority it came in with.
	const pri_t saved = l->l_priority;
	for (int i = 0; i < 4; i++) {
		lwp_lock(l);
		l->l_priority = 0;
		lwp_unlock(l);
		yield();
	}
	lwp_lock(l);
	l->l_priority = saved;
	lwp_unlock(l);
}
