// GRE interfaces over the real socket layer, IPv4 and the loopback: the
// tunnel socket each configuration makes or refuses, the unit's thread
// holding its descriptor, output through the queue and the sender, and the
// receive upcall's header handling.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/sched.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_gre.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

// Drives a GRE interface by calling its entry points directly: gre_ioctl to configure it,
// gre_output to queue a packet, greintr to send what is queued and gre_receive as the tunnel
// socket's upcall. A test makes its unit through unit(), which boots the network code once per
// process, then reads the softc's socket, descriptor, flags and event counters after each step.
// The sender is run by hand, so a test can look at the queue before and after it. Packets that
// leave or arrive end up on the global ipintrq and ip6intrq, which tests drain before counting on
// them. Protocol input and the upcall run with softnet_lock held.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	// A constant fill makes whatever draws on this source repeat from run to run. Returning len
	// reports the whole request as met.
	memset(p, 0x5a, len);
	return len;
}
// Nothing is recorded on attach, so a sink's callback is never run from here and detach has
// nothing to undo.
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

void	soinit(void);
void	soinit1(void);
extern struct domain inetdomain;
void	ipintr(void *);

namespace {

constexpr uint32_t LOOP = 0x7f000001, OTHER = 0x7f000002;

// Takes address and port in host order and stores them in network order. Port 0 leaves the port
// unspecified, and add_addr also uses this to build a netmask.
struct sockaddr_in
sin4(uint32_t a, uint16_t port = 0)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, htons(port));
	return s;
}

// The IP input queues are global, so a packet left by an earlier step would be dequeued first and
// taken for the one under test.
void
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

void
add_addr(struct ifnet *ifp, uint32_t a, uint32_t mask)
{
	struct in_aliasreq ifra;
	// Fields not set below, such as the broadcast address, must read as zero rather than as stack
	// contents.
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(a);
	ifra.ifra_mask = sin4(mask);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
}

// Runs its body once however many tests call it. The order matters: softnet_lock must exist before
// add_addr enters it, and loopattach must have run before lo0ifp is used.
void
boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	tmpfs_env_boot(0);
	softint_init(curcpu());
	// The environment's own boot may already have given this CPU its callout state; it is set up
	// only if that is still missing.
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	greattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	add_addr(lo0ifp, LOOP, 0xff000000);
}

// A failed create is reported but does not stop the test here, and the lookup still decides the
// result. It returns null when no interface has that name, so callers assert on it before use.
struct gre_softc *
unit(const char *name)
{
	boot();
	KT_EXPECT_EQ(if_clone_create(name), 0);
	struct ifnet *ifp = ifunit(name);
	return ifp == nullptr ? nullptr : (struct gre_softc *)ifp->if_softc;
}

// Calls the driver directly, without the generic interface ioctl layer, and hands back its error
// number as the result. An EPERM seen by a test therefore comes from gre_ioctl or what it calls.
int
ioctl(struct gre_softc *sc, u_long cmd, void *data)
{
	return gre_ioctl(&sc->sc_if, cmd, data);
}

// cmd picks the end being set, GRESADDRS for the source or GRESADDRD for the destination. The port
// matters only to a UDP tunnel.
int
set_addr(struct gre_softc *sc, u_long cmd, uint32_t a, uint16_t port = 0)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct sockaddr_in s = sin4(a, port);
	memcpy(&ifr.ifr_addr, &s, sizeof(s));
	return ioctl(sc, cmd, &ifr);
}

int
set_flags(struct gre_softc *sc, int set, int clear)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	// Starts from the current flags, so bits named in neither argument are kept. Clearing comes
	// last, so a bit given in both ends up clear.
	ifr.ifr_flags = (int16_t)((sc->sc_if.if_flags | set) & ~clear);
	return ioctl(sc, SIOCSIFFLAGS, &ifr);
}

// The descriptor number travels in the request's raw union bytes and is looked up among the
// caller's open files, so it must come from the current process.
int
set_sock(struct gre_softc *sc, int32_t fd)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_ifru.ifru_space, &fd, sizeof(fd));
	return ioctl(sc, GRESSOCK, &ifr);
}

bool
running(struct gre_softc *sc)
{
	return (sc->sc_if.if_flags & IFF_RUNNING) != 0;
}

// A tunnel from the loopback to itself, up and running on a raw socket.
struct gre_softc *
loop_tunnel(const char *name)
{
	struct gre_softc *sc = unit(name);
	if (sc == nullptr)
		return nullptr;
	// Both addresses go in while the unit is down, so no socket is made until the flags request
	// brings it up.
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP), 0);
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	return sc;
}

// An inner IPv4 packet of n bytes, its payload bytes the mark.
struct mbuf *
inner(int n, uint8_t mark, uint32_t dst = OTHER)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	// Leaves 32 bytes of room in front for the GRE header to be prepended without another mbuf. No
	// cluster is attached, so n plus 32 must fit in the mbuf's own storage, and n must be at least
	// 20 for the header written below.
	m->m_data = (char *)m->m_data + 32;
	m->m_len = m->m_pkthdr.len = n;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, mark, (size_t)n);
	// Clears the header after the whole packet was marked, so the fields not written below are
	// zero, the header checksum among them. The tests take the inner packet off the queue without
	// giving it to ip_input.
	memset(p, 0, 20);
	// Version 4 with a header of 5 words, 20 bytes. The length follows in network order, then a
	// TTL of 64 and protocol 17.
	p[0] = 0x45;
	p[2] = (uint8_t)(n >> 8);
	p[3] = (uint8_t)n;
	p[8] = 64;
	p[9] = 17;
	const uint32_t s = htonl(LOOP), d = htonl(dst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	return m;
}

// The packet belongs to gre_output from here on; callers do not free it, whether the result is 0
// or an error. Only the family of the destination varies, to reach the check on it.
int
send(struct gre_softc *sc, struct mbuf *m, int family = AF_INET)
{
	struct sockaddr_in d = sin4(OTHER);
	d.sin_family = (sa_family_t)family;
	return gre_output(&sc->sc_if, m, (const struct sockaddr *)&d, nullptr);
}

// Runs the sender as its soft interrupt would.
void
run_sender(struct gre_softc *sc)
{
	// Blocks network soft interrupts while greintr runs, then restores whatever level was in
	// force.
	const int s = splsoftnet();
	greintr(sc);
	splx(s);
}

// A received GRE datagram put on the tunnel socket, then the upcall.
void
arrive(struct gre_softc *sc, const uint8_t *gre, int glen, int payload)
{
	// The unit must already have its socket, so callers check running() first.
	struct socket *so = sc->sc_soparm.sp_so;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = glen + payload;
	memcpy(mtod(m, uint8_t *), gre, (size_t)glen);
	// With every payload byte 0x45, the first byte after a stripped header looks like the start of
	// an IPv4 header, even under an IPv6 type. A strip of the wrong size therefore shows in the
	// packet length, not in this byte.
	memset(mtod(m, uint8_t *) + glen, 0x45, (size_t)payload);
	struct sockaddr_in from = sin4(LOOP);
	mutex_enter(softnet_lock);
	// Queues one record, the sender's address followed by the data. Appending does not call the
	// upcall, so it is called next under the same hold of the lock.
	KT_EXPECT(sbappendaddr(&so->so_rcv, (const struct sockaddr *)&from, m, nullptr) != 0);
	gre_receive(so, sc, 0, 0);
	mutex_exit(softnet_lock);
}

} // namespace

KTEST(gre, a_new_unit_has_the_tunnel_defaults)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	KT_EXPECT_EQ(ifp->if_type, IFT_GRE);
	// 1500 less a 20-byte outer IPv4 header and the 4-byte GRE header gives 1476; the same 24
	// bytes are the header length expected below.
	KT_EXPECT_EQ(ifp->if_mtu, 1476u);
	KT_EXPECT_EQ(ifp->if_hdrlen, 24);
	KT_EXPECT_EQ(ifp->if_flags, IFF_POINTOPOINT | IFF_MULTICAST | IFF_LINK0);
	KT_EXPECT_EQ(sc->sc_soparm.sp_proto, 47);
	KT_EXPECT_EQ(sc->sc_soparm.sp_type, SOCK_RAW);
	KT_EXPECT_EQ(sc->sc_fd, -1);
	KT_EXPECT(sc->sc_lwp != nullptr);
	KT_EXPECT_STREQ(sc->sc_oflow_ev.ev_name, "overflow");
	KT_EXPECT(sc->sc_oflow_ev.ev_parent == &sc->sc_send_ev);
	KT_EXPECT_STREQ(sc->sc_unsupp_ev.ev_group, "gre0");
	struct if_laddrreq lr;
	memset(&lr, 0, sizeof(lr));
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCGLIFPHYADDR, &lr), EADDRNOTAVAIL);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	KT_EXPECT_EQ(ioctl(sc, GREGPROTO, &ifr), 0);
	// The protocol is carried in ifr_flags in both directions, for reading here and for setting
	// with GRESPROTO.
	KT_EXPECT_EQ(ifr.ifr_flags, 47);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
	KT_EXPECT(ifunit("gre0") == nullptr);
	// Units made and destroyed before their threads ever ran, and again.
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(if_clone_create("gre5"), 0);
		KT_EXPECT_EQ(if_clone_create("gre6"), 0);
		KT_EXPECT_EQ(if_clone_destroy("gre5"), 0);
		KT_EXPECT_EQ(if_clone_destroy("gre6"), 0);
		// Whatever thread is still to run runs now.
		yield();
	}
	KT_EXPECT(ifunit("gre5") == nullptr);
}

KTEST(gre, mtu_and_protocol_requests_check_their_values)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	// 576 is the smallest MTU taken and 575 the nearest one refused, while values above the
	// default 1476 are allowed. A refusal must leave the MTU as it was.
	struct {
		int mtu;
		int error;
	} mtus[] = {{575, EINVAL}, {0, EINVAL}, {576, 0}, {1476, 0}, {9000, 0}};
	for (auto &c : mtus) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_mtu = c.mtu;
		const uint64_t before = sc->sc_if.if_mtu;
		KT_EXPECT_EQ(ioctl(sc, SIOCSIFMTU, &ifr), c.error);
		KT_EXPECT_EQ(sc->sc_if.if_mtu, c.error == 0 ? (uint64_t)c.mtu : before);
	}
	// The rows run in order on one unit, so a refused row shows the flags left before it. Protocol
	// 6 fails and link0 remains from creation; 17 sets both flags, 0 leaves link2 alone and 47
	// leaves link0 alone.
	struct {
		int proto;
		int error;
		int flags;	// link0 and link2 after it
	} protos[] = {
		{6, EPROTONOSUPPORT, IFF_LINK0},
		{17, 0, IFF_LINK0 | IFF_LINK2},
		{0, 0, IFF_LINK2},
		{47, 0, IFF_LINK0},
	};
	for (auto &c : protos) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_flags = (int16_t)c.proto;
		KT_EXPECT_EQ(ioctl(sc, GRESPROTO, &ifr), c.error);
		KT_EXPECT_EQ(sc->sc_if.if_flags & (IFF_LINK0 | IFF_LINK2), c.flags);
	}
	// Families without a wildcard address, and mismatched pairs.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_addr.sa_len = 16;
	ifr.ifr_addr.sa_family = 16;
	KT_EXPECT_EQ(ioctl(sc, GRESADDRS, &ifr), EINVAL);
	struct if_laddrreq lr;
	memset(&lr, 0, sizeof(lr));
	struct sockaddr_in a = sin4(LOOP);
	memcpy(&lr.addr, &a, sizeof(a));
	// An IPv4 source with an IPv6 destination: 28 is the size of a sockaddr_in6, so the pair is
	// refused for its families and not for a bad length.
	lr.dstaddr.sa.sa_len = 28;
	lr.dstaddr.sa.sa_family = AF_INET6;
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCSLIFPHYADDR, &lr), EAFNOSUPPORT);
	// Multicast of IP families only.
	struct {
		int family;
		int error;
	} mc[] = {{AF_INET, 0}, {AF_INET6, 0}, {16, EAFNOSUPPORT}};
	for (auto &c : mc) {
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_addr.sa_family = (sa_family_t)c.family;
		KT_EXPECT_EQ(ioctl(sc, SIOCADDMULTI, &ifr), c.error);
	}
	// With no request there is no family to look at, and the answer is the same error as for an
	// unknown family.
	KT_EXPECT_EQ(ioctl(sc, SIOCDELMULTI, nullptr), EAFNOSUPPORT);
}

KTEST(gre, the_socket_comes_with_both_addresses_and_the_interface_up)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	// Coming up without any address succeeds; the unit is up but not running.
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	KT_EXPECT(!running(sc));
	// The source alone is a null configuration.
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	KT_EXPECT(!running(sc));
	KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
	KT_EXPECT_EQ(sc->sc_fd, -1);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP), 0);
	KT_EXPECT(running(sc));
	struct socket *so = sc->sc_soparm.sp_so;
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(so->so_type, SOCK_RAW);
	KT_EXPECT(so->so_state & SS_ISCONNECTED);
	// The thread holds the socket in its own table; the caller's is gone.
	KT_EXPECT(sc->sc_fd >= 0);
	// The descriptor belongs to proc0, whose table the kernel thread uses, so it has to be looked
	// up there and not in the calling process.
	KT_EXPECT(fd_getfile2(&proc0, (unsigned)sc->sc_fd) != nullptr);
	KT_EXPECT(fd_getfile2(curproc, 3) == nullptr);
	struct if_laddrreq lr;
	memset(&lr, 0, sizeof(lr));
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCGLIFPHYADDR, &lr), 0);
	KT_EXPECT_EQ(lr.addr.sa.sa_family, AF_INET);
	KT_EXPECT_EQ(((struct sockaddr_in *)&lr.dstaddr)->sin_addr.s_addr, htonl(LOOP));
	// Down tears it down; up makes a new one.
	KT_EXPECT_EQ(set_flags(sc, 0, IFF_UP), 0);
	KT_EXPECT(!running(sc));
	KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
	KT_EXPECT_EQ(sc->sc_fd, -1);
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	KT_EXPECT(running(sc));
	// UDP: link0 and link2, between the ports the addresses carry (set
	// while down: a socket's own addresses replace them once it is made).
	KT_EXPECT_EQ(set_flags(sc, IFF_LINK2, IFF_UP), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP, 4754), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP, 4755), 0);
	KT_EXPECT(!running(sc));
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	KT_EXPECT(running(sc));
	KT_ASSERT(sc->sc_soparm.sp_so != nullptr);
	KT_EXPECT_EQ(sc->sc_soparm.sp_so->so_type, SOCK_DGRAM);
	KT_EXPECT_EQ(sc->sc_soparm.sp_proto, 17);
	// Neither link flag: refused.
	KT_EXPECT_EQ(set_flags(sc, 0, IFF_LINK0 | IFF_LINK2), EINVAL);
	// Deleting the tunnel forgets the addresses and marks it down.
	KT_EXPECT_EQ(set_flags(sc, IFF_LINK0, IFF_LINK2), 0);
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCDIFPHYADDR, nullptr), 0);
	KT_EXPECT(!running(sc));
	KT_EXPECT_EQ(sc->sc_if.if_flags & IFF_UP, 0);
	KT_EXPECT_EQ(sc->sc_fd, -1);
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCGLIFPHYADDR, &lr), EADDRNOTAVAIL);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

// An interface address brings a down tunnel up with its socket; given to
// one that is up, it leaves the socket it has.
KTEST(gre, an_address_brings_a_down_unit_up_and_leaves_an_up_one_as_it_is)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP), 0);
	KT_EXPECT(!running(sc));
	struct ifaddr ifa;
	memset(&ifa, 0, sizeof(ifa));
	KT_EXPECT_EQ(ioctl(sc, SIOCINITIFADDR, &ifa), 0);
	KT_EXPECT_EQ(sc->sc_if.if_flags & IFF_UP, IFF_UP);
	KT_EXPECT(running(sc));
	struct socket *const so = sc->sc_soparm.sp_so;
	// Socket and descriptor are both remembered, since the second request must neither close the
	// tunnel nor move it to another descriptor.
	const int fd = sc->sc_fd;
	KT_ASSERT(so != nullptr);
	KT_EXPECT_EQ(ioctl(sc, SIOCINITIFADDR, &ifa), 0);
	KT_EXPECT(running(sc));
	KT_EXPECT(sc->sc_soparm.sp_so == so);
	KT_EXPECT_EQ(sc->sc_fd, fd);
	KT_EXPECT_EQ(ioctl(sc, GRE_SIOCDIFPHYADDR, nullptr), 0);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

KTEST(gre, a_handed_in_socket_must_fit_the_chosen_kind)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	struct lwp *l = curlwp;
	// link2 alone: up, but no socket until one is handed in.
	KT_EXPECT_EQ(set_flags(sc, IFF_UP | IFF_LINK2, IFF_LINK0), 0);
	KT_EXPECT(!running(sc));
	KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
	KT_EXPECT_EQ(sc->sc_soparm.sp_proto, 0);
	int tcp, udp, raw;
	struct socket *so_tcp, *so_udp, *so_raw;
	KT_ASSERT_EQ(fsocreate(AF_INET, &so_tcp, SOCK_STREAM, 0, l, &tcp), 0);
	KT_ASSERT_EQ(fsocreate(AF_INET, &so_udp, SOCK_DGRAM, 0, l, &udp), 0);
	KT_ASSERT_EQ(fsocreate(AF_INET, &so_raw, SOCK_RAW, 47, l, &raw), 0);
	// One send must stay one datagram for the GRE header to mark a packet's start; a TCP byte
	// stream keeps no such boundaries.
	KT_EXPECT_EQ(set_sock(sc, tcp), EINVAL);	// not atomic
	KT_EXPECT_EQ(set_sock(sc, 40), EBADF);
	KT_EXPECT(!running(sc));
	// The UDP socket, bound and connected by its owner, is taken.
	struct sockaddr_in a = sin4(LOOP, 4754), b = sin4(LOOP, 4755);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so_udp, nam, l), 0);
	memcpy(mtod(nam, void *), &b, sizeof(b));
	// soconnect is called with the socket locked, unlike sobind above. The name mbuf stays with
	// the caller through both calls, which is why it is reused for the peer and freed once at the
	// end.
	solock(so_udp);
	KT_EXPECT_EQ(soconnect(so_udp, nam, l), 0);
	sounlock(so_udp);
	m_freem(nam);
	// Its addresses cannot be read without their mbufs: ENOBUFS, not
	// taken, not running, each in turn; then it is taken.
	u_int refused = 0;
	// Fails the nth allocation, with n rising until the request gets through untouched. At n = 1
	// the local address has no mbuf, at n = 2 the peer's has none, and at n = 3 nothing fails and
	// the socket is taken, so refused ends at 2.
	for (u_int n = 1;; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		const int error = set_sock(sc, udp);
		// Ends the failure injection before any check runs and reports how many allocations it
		// failed. A success that counted a failure would mean an error had been swallowed.
		const u_int failed = ktest_allocfail_off();
		if (error == 0) {
			KT_EXPECT_EQ(failed, 0u);
			break;
		}
		KT_EXPECT_EQ(error, ENOBUFS);
		KT_EXPECT(!running(sc));
		KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
		KT_EXPECT(fd_getfile2(curproc, (unsigned)udp) != nullptr);
		// Each refused attempt must give back all it took, or the next round would start from a
		// different state.
		KT_EXPECT_MEM_OUT(before);
		refused++;
	}
	KT_EXPECT_EQ(refused, 2u);	// the local address, the peer's
	KT_EXPECT(running(sc));
	KT_EXPECT(sc->sc_soparm.sp_so == so_udp);
	KT_EXPECT(sc->sc_soparm.sp_bysock);
	// No address was set on the unit in this test; both ports were read from the socket's own
	// binding and connection.
	KT_EXPECT_EQ(((struct sockaddr_in *)&sc->sc_soparm.sp_src)->sin_port, htons(4754));
	KT_EXPECT_EQ(((struct sockaddr_in *)&sc->sc_soparm.sp_dst)->sin_port, htons(4755));
	// The owner keeps its descriptor.
	KT_EXPECT(fd_getfile2(curproc, (unsigned)udp) != nullptr);
	// Protocol 47: a UDP socket no longer fits, a raw one of 47 does.
	KT_EXPECT_EQ(set_flags(sc, IFF_LINK0, IFF_LINK2), 0);
	KT_EXPECT_EQ(set_sock(sc, udp), EINVAL);
	// Deleting a handed-in socket marks the interface down.
	KT_EXPECT_EQ(set_flags(sc, IFF_LINK2, IFF_LINK0), 0);
	KT_EXPECT_EQ(set_sock(sc, udp), 0);
	KT_EXPECT_EQ(ioctl(sc, GREDSOCK, nullptr), 0);
	KT_EXPECT_EQ(sc->sc_if.if_flags & (IFF_UP | IFF_RUNNING), 0);
	KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
	// fd_getfile takes a reference that fd_close then consumes, so the lookup is needed before the
	// close as well as telling whether the descriptor is still open.
	if (fd_getfile((unsigned)tcp) != nullptr)
		(void)fd_close((unsigned)tcp);
	if (fd_getfile((unsigned)udp) != nullptr)
		(void)fd_close((unsigned)udp);
	if (fd_getfile((unsigned)raw) != nullptr)
		(void)fd_close((unsigned)raw);
}

KTEST(gre, output_needs_a_running_ip_unit_and_overflows_past_17)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	// A new unit is not up, so output is refused before any tunnel address matters.
	KT_EXPECT_EQ(send(sc, inner(40, 1)), ENETDOWN);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP), 0);
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	KT_ASSERT(running(sc));
	const int drops = sc->sc_if.if_snd.ifq_drops;
	KT_EXPECT_EQ(send(sc, inner(40, 1), 16), EAFNOSUPPORT);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_drops, drops + 1);
	// The sender has not run: 17 slots, then the overflow.
	for (int i = 0; i < 17; i++)
		KT_EXPECT_EQ(send(sc, inner(40, (uint8_t)i)), 0);
	KT_EXPECT_EQ(sc->sc_oflow_ev.ev_count, 0u);
	KT_EXPECT_EQ(send(sc, inner(40, 17)), ENOBUFS);
	KT_EXPECT_EQ(sc->sc_oflow_ev.ev_count, 1u);
	KT_EXPECT_EQ(sc->sc_snd_drops, 1);
	// The 17 queued packets and the one that overflowed are all counted as output, 18 in all; the
	// one refused for its family is not.
	KT_EXPECT_EQ(sc->sc_if.if_opackets, 18u);
	// The sender empties the queue onto the loopback in order, each with
	// the plain 4-byte header.
	drain(&ipintrq);
	run_sender(sc);
	// A single run of the sender handles the whole queue, so the event counts runs and not
	// packets.
	KT_EXPECT_EQ(sc->sc_send_ev.ev_count, 1u);
	int n = 0;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ipintrq)) != nullptr) {
		// Covers the outer IPv4 header (bytes 0 to 19), the GRE header (20 to 23), the inner
		// header (24 to 43) and the first payload byte at 44, which holds the packet's place in
		// the sending order.
		uint8_t h[24 + 21];
		KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 4 + 40);
		m_copydata(m, 0, sizeof(h), h);
		KT_EXPECT_EQ(h[9], 47);
		// Zero flag bytes mean no checksum, key or sequence field follows; the next two bytes are
		// the type 0x0800, IPv4.
		KT_EXPECT_EQ(h[20] | h[21], 0);
		KT_EXPECT_EQ(h[22], 0x08);
		KT_EXPECT_EQ(h[23], 0x00);
		KT_EXPECT_EQ(h[24], 0x45);
		KT_EXPECT_EQ(h[44], n);
		m_freem(m);
		n++;
	}
	KT_EXPECT_EQ(n, 17);
	// The emptied queue has room again. This packet is left unsent by the test, so the destroy
	// below also meets a unit with output pending.
	KT_EXPECT_EQ(send(sc, inner(40, 1)), 0);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

KTEST(gre, received_headers_are_stripped_or_refused)
{
	struct gre_softc *sc = loop_tunnel("gre0");
	KT_ASSERT(sc != nullptr && running(sc));
	// In the first byte 0x80 announces a checksum word, 0x20 a key and 0x10 a sequence number,
	// each adding 4 bytes to the basic 4. So 0xa0 makes 12 and 0xb0 makes 16, and the last row is
	// short because it announces 16 bytes and supplies 8. Header bytes not listed are zero.
	struct {
		uint8_t h[16];
		int hlen;	// bytes given
		int payload;
		int stripped;	// -1: refused
		const char *counter;	// what counts a refusal
	} cases[] = {
		{{0x00, 0x00, 0x08, 0x00}, 4, 28, 4, nullptr},
		{{0x00, 0x00, 0x86, 0xdd}, 4, 48, 4, nullptr},
		{{0xa0, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 28, 12, nullptr},
		{{0xb0, 0x00, 0x08, 0x00}, 16, 28, 16, nullptr},
		{{0x10, 0x07, 0x08, 0x00, 0, 0, 0, 9}, 8, 28, 8, nullptr},	// version bits ignored
		{{0x40, 0x00, 0x08, 0x00}, 4, 28, -1, "unsupported"},	// routing
		{{0x00, 0x00, 0x88, 0x0b}, 4, 28, -1, "unsupported"},
		{{0xb0, 0x00, 0x08, 0x00, 1, 2, 3, 4}, 8, 0, -1, "short"},
	};
	for (auto &c : cases) {
		drain(&ipintrq);
		drain(&ip6intrq);
		const uint64_t unsupp = sc->sc_unsupp_ev.ev_count, recv = sc->sc_recv_ev.ev_count;
		const uint64_t ierr = sc->sc_if.if_ierrors, noproto = sc->sc_if.if_noproto;
		arrive(sc, c.h, c.hlen, c.payload);
		// The receive event counts every datagram taken off the socket, the refused ones too.
		KT_EXPECT_EQ(sc->sc_recv_ev.ev_count, recv + 1);
		struct ifqueue *q = c.h[2] == 0x86 ? &ip6intrq : &ipintrq;
		struct mbuf *m = IF_DEQUEUE(q);
		if (c.stripped < 0) {
			KT_EXPECT(m == nullptr);
			// Each refusal moves its own counters. Routing adds to unsupported and to input
			// errors, type 0x880b adds to unsupported and to no-protocol but not to errors, and a
			// short header adds to input errors alone.
			const bool unsupported = strcmp(c.counter, "unsupported") == 0;
			KT_EXPECT_EQ(sc->sc_unsupp_ev.ev_count, unsupp + (unsupported ? 1 : 0));
			const bool routing = (c.h[0] & 0x40) != 0;
			KT_EXPECT_EQ(sc->sc_if.if_ierrors, ierr + (routing || !unsupported ? 1 : 0));
			KT_EXPECT_EQ(sc->sc_if.if_noproto, noproto + (c.h[2] == 0x88 ? 1 : 0));
		} else {
			KT_ASSERT(m != nullptr);
			// What is left must be exactly the payload: in the 0xb0 row, 16 + 28 - 16 = 28.
			KT_EXPECT_EQ(m->m_pkthdr.len, c.hlen + c.payload - c.stripped);
			KT_EXPECT(m->m_pkthdr.rcvif == &sc->sc_if);
			KT_EXPECT_EQ(mtod(m, uint8_t *)[0], 0x45);
			m_freem(m);
		}
	}
	// Nothing queued: would block.
	const uint64_t block = sc->sc_block_ev.ev_count;
	mutex_enter(softnet_lock);
	gre_receive(sc->sc_soparm.sp_so, sc, 0, 0);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(sc->sc_block_ev.ev_count, block + 1);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

KTEST(gre, a_packet_goes_round_the_loopback_tunnel)
{
	struct gre_softc *sc = loop_tunnel("gre0");
	KT_ASSERT(sc != nullptr && running(sc));
	drain(&ipintrq);
	KT_EXPECT_EQ(send(sc, inner(60, 0x77)), 0);
	run_sender(sc);
	// IPv4 input takes the outer packet to the tunnel socket, whose upcall
	// puts the inner one back on the queue, from the tunnel.
	struct mbuf *outer = IF_DEQUEUE(&ipintrq);
	// Taken off only to prove the sender produced something, then put back so that it is dequeued
	// again under softnet_lock and handed to ip_input, which takes ownership of it.
	KT_ASSERT(outer != nullptr);
	IF_ENQUEUE(&ipintrq, outer);
	const uint64_t ipk = sc->sc_if.if_ipackets;
	mutex_enter(softnet_lock);
	struct mbuf *m = IF_DEQUEUE(&ipintrq);
	ip_input(m);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(sc->sc_if.if_ipackets, ipk + 1);
	// The queue was empty after the outer packet left it, so what is found now was put there by
	// the upcall.
	m = IF_DEQUEUE(&ipintrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(m->m_pkthdr.rcvif == &sc->sc_if);
	KT_EXPECT_EQ(m->m_pkthdr.len, 60);
	uint8_t b[60];
	m_copydata(m, 0, 60, b);
	KT_EXPECT_EQ(b[0], 0x45);
	// The last byte still holds the mark, so nothing was cut from or added to the end of the
	// packet.
	KT_EXPECT_EQ(b[59], 0x77);
	m_freem(m);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

KTEST(gre, two_units_over_udp_carry_a_packet_between_their_ports)
{
	// gre0 sends from port 4754 to 4755, where gre1's socket listens.
	struct gre_softc *a = unit("gre0");
	struct gre_softc *b = unit("gre1");
	KT_ASSERT(a != nullptr && b != nullptr);
	// Each unit's source port is the other's destination. Both use the same loopback address, so
	// the ports alone tell the two sockets apart.
	const uint16_t ports[2][2] = {{4754, 4755}, {4755, 4754}};
	struct gre_softc *units[2] = {a, b};
	for (int i = 0; i < 2; i++) {
		struct gre_softc *sc = units[i];
		KT_EXPECT_EQ(set_flags(sc, IFF_LINK2, 0), 0);	// link0 and link2: UDP
		KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP, ports[i][0]), 0);
		KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP, ports[i][1]), 0);
		KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
		KT_ASSERT(running(sc));
		KT_EXPECT_EQ(sc->sc_soparm.sp_so->so_type, SOCK_DGRAM);
	}
	drain(&ipintrq);
	KT_EXPECT_EQ(send(a, inner(100, 0x5c)), 0);
	run_sender(a);
	// Outer: IPv4, UDP from 4754 to 4755, then the GRE header.
	struct mbuf *outer = IF_DEQUEUE(&ipintrq);
	KT_ASSERT(outer != nullptr);
	uint8_t h[32];
	// 20 bytes of IPv4, 8 of UDP and 4 of GRE. The ports sit at 20 and 22, the UDP length at 24
	// and the GRE type at 30.
	m_copydata(outer, 0, sizeof(h), h);
	KT_EXPECT_EQ(h[9], 17);
	KT_EXPECT_EQ(h[20] << 8 | h[21], 4754);
	KT_EXPECT_EQ(h[22] << 8 | h[23], 4755);
	KT_EXPECT_EQ(h[24] << 8 | h[25], 8 + 4 + 100);
	KT_EXPECT_EQ(h[28] | h[29], 0);
	KT_EXPECT_EQ(h[30] << 8 | h[31], 0x0800);
	const uint64_t arecv = a->sc_if.if_ipackets, brecv = b->sc_if.if_ipackets;
	mutex_enter(softnet_lock);
	ip_input(outer);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(b->sc_if.if_ipackets, brecv + 1);
	// The sender's own socket is bound to 4754 and must not see a datagram for 4755.
	KT_EXPECT_EQ(a->sc_if.if_ipackets, arecv);
	struct mbuf *m = IF_DEQUEUE(&ipintrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(m->m_pkthdr.rcvif == &b->sc_if);
	KT_EXPECT_EQ(m->m_pkthdr.len, 100);
	uint8_t in[100];
	m_copydata(m, 0, 100, in);
	KT_EXPECT_EQ(in[0], 0x45);
	KT_EXPECT_EQ(in[99], 0x5c);
	m_freem(m);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
	KT_EXPECT_EQ(if_clone_destroy("gre1"), 0);
}

KTEST(gre, random_packets_into_the_upcall_never_fault)
{
	struct gre_softc *sc = loop_tunnel("gre0");
	KT_ASSERT(sc != nullptr && running(sc));
	// A fixed seed repeats the same 3000 packets on each run. It must not be zero, as shifts and
	// exclusive-ors of zero give zero for ever.
	uint32_t x = 0x2545f491;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	const uint16_t types[] = {0x0800, 0x86dd, 0x880b, 0x6558, 0x0000, 0xffff};
	uint64_t delivered = 0;
	for (int i = 0; i < 3000; i++) {
		uint8_t g[16];
		for (auto &byte : g)
			byte = (uint8_t)rnd();
		const uint32_t r = rnd();
		// About half the packets get a type from the list, since two random bytes would seldom
		// spell one that is delivered. The others keep their random type.
		if (r & 1) {
			const uint16_t t = types[(r >> 1) % 6];
			g[2] = (uint8_t)(t >> 8);
			g[3] = (uint8_t)t;
		}
		// Header bytes given run from 0 to 16 whatever the flags announce, so many packets end
		// before their header does. The payload runs from 0 to 63 bytes.
		const int glen = (int)((r >> 4) % 17);
		const int payload = (int)((r >> 9) % 64);
		if (glen + payload == 0)
			continue;
		const uint64_t in = sc->sc_if.if_ipackets;
		arrive(sc, g, glen, payload);
		struct mbuf *m;
		// Emptied on each pass, so that the input queue never fills up and delivery does not
		// depend on earlier packets.
		while ((m = IF_DEQUEUE(&ipintrq)) != nullptr) {
			delivered++;
			m_freem(m);
		}
		while ((m = IF_DEQUEUE(&ip6intrq)) != nullptr) {
			delivered++;
			m_freem(m);
		}
		// Every datagram is counted once as received, or refused before that.
		KT_ASSERT(sc->sc_if.if_ipackets <= in + 1);
	}
	KT_EXPECT(delivered > 0);
	KT_EXPECT(sc->sc_unsupp_ev.ev_count > 0);
	// The upcall must take everything it is given off the socket, refused datagrams included, or
	// the receive buffer would fill.
	KT_EXPECT_EQ(sc->sc_soparm.sp_so->so_rcv.sb_cc, 0u);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

KTEST(gre, setting_requests_need_privilege_reading_ones_do_not)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	(void)tmpfs_env_become(100, 100);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct sockaddr_in s = sin4(LOOP);
	memcpy(&ifr.ifr_addr, &s, sizeof(s));
	struct {
		u_long cmd;
		int error;
	} cases[] = {
		{GRESADDRS, EPERM}, {GRESADDRD, EPERM}, {GRESPROTO, EPERM}, {GRESSOCK, EPERM},
		{GREDSOCK, EPERM}, {GREGADDRS, 0}, {GREGPROTO, 0},
	};
	for (auto &c : cases) {
		// A fresh copy for each command, since the reading requests write their answer into it.
		struct ifreq r = ifr;
		KT_EXPECT_EQ(ioctl(sc, c.cmd, &r), c.error);
	}
	// A refused request must also change nothing: no socket was taken and the source address is
	// still zero.
	KT_EXPECT(sc->sc_soparm.sp_so == nullptr);
	KT_EXPECT_EQ(((struct sockaddr_in *)&sc->sc_soparm.sp_src)->sin_addr.s_addr, 0u);
}

// A packet with no room before it whose header mbuf cannot be had is
// refused with ENOBUFS, dropped and counted, and none of it kept; the next
// one is queued with its header.
KTEST(gre, a_packet_without_room_or_an_mbuf_for_its_header_is_dropped)
{
	struct gre_softc *sc = unit("gre0");
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	KT_EXPECT_EQ(set_addr(sc, GRESADDRD, LOOP), 0);
	KT_EXPECT_EQ(set_flags(sc, IFF_UP, 0), 0);
	KT_ASSERT(running(sc));
	drain(&ipintrq);
	// At n = 1 the header's mbuf is refused. At n = 2 that one allocation succeeds and no second
	// is made, so nothing fails and the loop ends with one packet queued.
	for (u_int n = 1; n <= 2; n++) {
		struct mbuf *m = inner(40, 7);
		// Undoes the headroom that inner() leaves. The length stays 40 but the data now starts 32
		// bytes before the header inner() built, so only the length is checked after sending.
		m->m_data = m->m_pktdat;	// no room in front
		// Taken with the packet already allocated, so a proper drop shows one mbuf fewer than
		// before, not an equal count.
		const struct ktest_mem_out before = ktest_mem_out();
		const int drops = sc->sc_if.if_snd.ifq_drops;
		const uint64_t opackets = sc->sc_if.if_opackets;
		ktest_allocfail_nth(n);
		const int error = send(sc, m);
		const u_int failed = ktest_allocfail_off();
		KT_EXPECT_EQ(failed, n == 1 ? 1u : 0u);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(sc->sc_if.if_opackets, opackets + 1);
			break;
		}
		KT_EXPECT_EQ(error, ENOBUFS);
		KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_drops, drops + 1);
		KT_EXPECT_EQ(sc->sc_if.if_opackets, opackets);
		const struct ktest_mem_out now = ktest_mem_out();
		KT_EXPECT_EQ(now.mbufs + 1, before.mbufs);	// the packet's own
		KT_EXPECT_EQ(now.kmem, before.kmem);
	}
	run_sender(sc);
	struct mbuf *m = IF_DEQUEUE(&ipintrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 4 + 40);
	m_freem(m);
	// Only the second packet may come out; the dropped one must not have reached the queue.
	KT_EXPECT(IF_DEQUEUE(&ipintrq) == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("gre0"), 0);
}

// A tunnel address is taken at lengths from 2 (its length and family
// bytes) on; shorter is refused and leaves the address set before; what
// is read back is what was set, to its length.
KTEST(gre, tunnel_address_lengths_at_their_lower_bound)
{
	struct gre_softc *sc = unit("gre9");
	KT_ASSERT(sc != nullptr);
	// Gives the source a value before the loop, so the first refusals have a real address to
	// preserve.
	KT_EXPECT_EQ(set_addr(sc, GRESADDRS, LOOP), 0);
	const struct {
		uint8_t len;
		int error;
	} lens[] = {{0, EINVAL}, {1, EINVAL}, {2, 0}, {3, 0}, {16, 0}};
	const u_long cmd_list[] = {GRESADDRS, GRESADDRD};
	for (const auto &c : lens)
		for (u_long cmd : cmd_list) {
			struct ifreq ifr;
			memset(&ifr, 0, sizeof(ifr));
			struct sockaddr_in s = sin4(0x0a000001 + c.len);
			memcpy(&ifr.ifr_addr, &s, sizeof(s));
			// Overwrites the length after the copy, so the bytes past the claimed length are still
			// filled in and would show up if the driver kept them.
			ifr.ifr_addr.sa_len = c.len;
			struct ifreq before;
			memset(&before, 0, sizeof(before));
			KT_EXPECT_EQ(ioctl(sc, cmd == GRESADDRS ? GREGADDRS : GREGADDRD, &before), 0);
			KT_EXPECT_EQ(ioctl(sc, cmd, &ifr), c.error);
			struct ifreq got;
			memset(&got, 0, sizeof(got));
			KT_EXPECT_EQ(ioctl(sc, cmd == GRESADDRS ? GREGADDRS : GREGADDRD, &got), 0);
			if (c.error != 0) {
				KT_EXPECT_EQ(memcmp(&got.ifr_addr, &before.ifr_addr, sizeof(got.ifr_addr)), 0);
				continue;
			}
			KT_EXPECT_EQ(got.ifr_addr.sa_len, c.len);
			KT_EXPECT_EQ(got.ifr_addr.sa_family, AF_INET);
			const uint8_t *g = (const uint8_t *)&got.ifr_addr, *w = (const uint8_t *)&s;
			// Bytes within the length come back as set and the rest as zero. Length 2 keeps only
			// the length and family, length 3 adds the first port byte, and 16 returns the whole
			// address.
			for (int i = 2; i < 16; i++)
				KT_EXPECT_EQ(g[i], i < c.len ? w[i] : 0);
		}
	KT_EXPECT_EQ(if_clone_destroy("gre9"), 0);
}
