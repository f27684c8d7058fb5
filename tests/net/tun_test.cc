// The tun interface's framing through its kernel entry points, for the
// families the board cannot send yet: IPv6 with and without the family
// header, the unspecified family, link mode, and the mode and MTU
// requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/poll.h"
#include "sys/socket.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_tun.h"
#include "net/if_loop.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"

extern const struct cdevsw tun_cdevsw;

namespace {

constexpr dev_t kTun0 = makedev(33, 0);

void
output(struct ifnet *ifp, int family, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	MH_ALIGN(m, len);
	m->m_len = m->m_pkthdr.len = len;
	memset(mtod(m, void *), 0x60, (size_t)len);
	struct test_sin dst = sin_make(0x0a000002);
	dst.sin_family = (uint8_t)family;
	(void)(*ifp->if_output)(ifp, m, SA(&dst), nullptr);
}

u_char rbuf[2048];

int
dev_read(int *got)
{
	struct iovec iov = {rbuf, sizeof(rbuf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(rbuf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = tun_cdevsw.d_read(kTun0, &uio, 0);
	*got = (int)sizeof(rbuf) - (int)uio.uio_resid;
	return error;
}

int
dev_ioctl(u_long cmd, int v)
{
	return tun_cdevsw.d_ioctl(kTun0, cmd, &v, 0, curlwp);
}

int
queued()
{
	int n = -1;
	tun_cdevsw.d_ioctl(kTun0, FIONREAD, &n, 0, curlwp);
	return n;
}

} // namespace

KTEST(tun, framing_of_each_family)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_type, IFT_TUNNEL);
	KT_ASSERT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), EBUSY);

	// Both modes at once, or neither, are refused; an up interface is busy.
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFMODE, IFF_BROADCAST | IFF_POINTOPOINT), EINVAL);
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFMODE, 0), EINVAL);
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFMODE, IFF_BROADCAST | IFF_MULTICAST), 0);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_BROADCAST | IFF_POINTOPOINT | IFF_MULTICAST),
	    IFF_BROADCAST);
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFMODE, IFF_POINTOPOINT), 0);

	// Not ready: output is dropped silently.
	output(ifp, AF_INET, 20);
	KT_EXPECT_EQ(queued(), 0);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 24);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa), 0);
	KT_EXPECT(ifp->if_flags & IFF_UP);
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFMODE, IFF_BROADCAST), EBUSY);

	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_mtu = 575;
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, SIOCSIFMTU, &ifr), EINVAL);
	ifr.ifr_mtu = 576;
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, SIOCSIFMTU, &ifr), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 576u);

	// Plain mode: IPv6 is dropped, the unspecified family goes as it is.
	output(ifp, AF_INET6, 40);
	KT_EXPECT_EQ(queued(), 0);
	output(ifp, AF_UNSPEC, 12);
	KT_EXPECT_EQ(queued(), 12);
	int got;
	KT_EXPECT_EQ(dev_read(&got), 0);
	KT_EXPECT_EQ(got, 12);

	// Family header: each read starts with the family, big-endian.
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFHEAD, 1), 0);
	output(ifp, AF_INET6, 40);
	output(ifp, AF_INET, 20);
	KT_EXPECT_EQ(dev_read(&got), 0);
	KT_EXPECT_EQ(got, 44);
	KT_EXPECT_EQ(rbuf[0] | rbuf[1] | rbuf[2], 0);
	KT_EXPECT_EQ(rbuf[3], 0x18);
	KT_EXPECT_EQ(rbuf[4], 0x60);
	KT_EXPECT_EQ(dev_read(&got), 0);
	KT_EXPECT_EQ(got, 24);
	KT_EXPECT_EQ(rbuf[3], 0x02);

	// Link mode: the destination address comes first; IPv6 is dropped.
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_LINKMODE, 1), 0);
	int head = -1;
	tun_cdevsw.d_ioctl(kTun0, TUN_GET_IFHEAD, &head, 0, curlwp);
	KT_EXPECT_EQ(head, 0);
	output(ifp, AF_INET6, 40);
	KT_EXPECT_EQ(queued(), 0);
	output(ifp, AF_INET, 20);
	KT_EXPECT_EQ(dev_read(&got), 0);
	KT_EXPECT_EQ(got, 36);
	KT_EXPECT_EQ(rbuf[0], 16);
	KT_EXPECT_EQ(rbuf[1], AF_INET);
	KT_EXPECT_EQ(rbuf[7], 2);
	KT_EXPECT_EQ(rbuf[16], 0x60);
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_LINKMODE, 0), 0);

	KT_EXPECT_EQ(dev_ioctl(0x20007400, 0), ENOTTY);
	KT_EXPECT_EQ(tun_cdevsw.d_close(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ((ifp->if_flags & IFF_UP), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun0"), 0);
	KT_EXPECT(ifunit("tun0") == nullptr);
}

namespace {

u_char wbuf[1600];

// The protocols' input handlers stand in here (a write asks for them); the
// queues are left to the test.
void
no_inet_input(void *)
{
}
void
no_inet6_input(void *)
{
}
NETISR_HANDLER(NETISR_IP, no_inet_input);
NETISR_HANDLER(NETISR_IPV6, no_inet6_input);

int
dev_write(int n)
{
	struct iovec iov = {wbuf, (size_t)n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = n;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return tun_cdevsw.d_write(kTun0, &uio, 0);
}

} // namespace

// Writes at the length bounds in plain and family-header modes: exactly
// the largest packet is handed to its family's queue whole, one byte more
// and a header cut short are refused; a read into a buffer shorter than
// the packet returns just the buffer's length and the rest is gone.
KTEST(tun, write_lengths_at_their_bounds_and_a_short_read)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 24);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa), 0);
	static const struct {
		const char *what;
		bool ifhead;
		uint32_t family;
		int payload;
		int hdr;	// header bytes written (4 in family mode)
		int err;
	} cases[] = {
		{"largest packet", false, 0, TUNMTU, 0, 0},
		{"one byte more", false, 0, TUNMTU + 1, 0, EIO},
		{"nothing", false, 0, 0, 0, 0},
		{"one byte", false, 0, 1, 0, 0},
		{"family and the largest packet", true, AF_INET6, TUNMTU, 4, 0},
		{"family and one byte more", true, AF_INET6, TUNMTU + 1, 4, EIO},
		{"family cut short", true, AF_INET, 0, 3, EIO},
		{"unknown family", true, 255, 20, 4, EAFNOSUPPORT},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFHEAD, k.ifhead ? 1 : 0), 0);
		const uint8_t fam[4] = {(uint8_t)(k.family >> 24), (uint8_t)(k.family >> 16),
		    (uint8_t)(k.family >> 8), (uint8_t)k.family};
		memcpy(wbuf, fam, 4);
		for (int i = 0; i < k.payload; i++)
			wbuf[k.hdr + i] = (u_char)(i * 7 + 1);
		KT_EXPECT_EQ(dev_write(k.hdr + k.payload), k.err);
		struct ifqueue *q = k.family == AF_INET6 ? &ip6intrq : &ipintrq;
		const bool queued_one = k.err == 0 && k.payload > 0;
		KT_EXPECT_EQ(q->ifq_len, queued_one ? 1 : 0);
		struct mbuf *m = IF_DEQUEUE(q);
		if (m != nullptr) {
			KT_EXPECT_EQ(m->m_pkthdr.len, k.payload);
			KT_EXPECT_EQ(m_length(m), k.payload);
			KT_EXPECT(m->m_pkthdr.rcvif == ifp);
			bool same = true;
			for (int i = 0; i < k.payload && i < m->m_pkthdr.len; i++) {
				u_char c;
				m_copydata(m, i, 1, &c);
				same = same && c == (u_char)(i * 7 + 1);
			}
			KT_EXPECT(same);
			m_freem(m);
		}
		IF_PURGE(&ipintrq);
		IF_PURGE(&ip6intrq);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	KT_EXPECT_EQ(dev_ioctl(TUN_SET_IFHEAD, 0), 0);

	output(ifp, AF_INET, 100);
	KT_ASSERT_EQ(queued(), 100);
	struct iovec iov = {rbuf, 60};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 60;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(tun_cdevsw.d_read(kTun0, &uio, 0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(rbuf[59], 0x60);
	KT_EXPECT_EQ(queued(), 0);
	KT_EXPECT_EQ(tun_cdevsw.d_close(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun0"), 0);
}

// A write whose mbufs run out part way says ENOBUFS, counts an input
// error and hands nothing on, keeping none of the mbufs it had; a packet
// sent with a family header that finds no room and no mbuf for it is
// dropped and counted. Each mbuf of the way fails in turn; then both work.
KTEST(tun, writes_and_sends_out_of_mbufs_leave_nothing_half_done)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 24);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa), 0);
	for (int i = 0; i < TUNMTU; i++)
		wbuf[i] = (u_char)(i * 7 + 1);

	// The header mbuf, then one per MLEN bytes after the first MHLEN.
	const u_int mbufs = 1 + ((int)TUNMTU - (int)MHLEN + (int)MLEN - 1) / (int)MLEN;
	for (u_int n = 1; n <= mbufs + 1; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		const long ierrors = (long)ifp->if_ierrors;
		ktest_allocfail_nth(n);
		const int error = dev_write(TUNMTU);
		const u_int failed = ktest_allocfail_off();
		KT_EXPECT_EQ(failed, n <= mbufs ? 1u : 0u);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_ASSERT_EQ(ipintrq.ifq_len, 1);
			struct mbuf *m = IF_DEQUEUE(&ipintrq);
			KT_EXPECT_EQ(m->m_pkthdr.len, TUNMTU);
			KT_EXPECT_EQ(m_length(m), TUNMTU);
			m_freem(m);
			break;
		}
		KT_EXPECT_EQ(error, ENOBUFS);
		// Without its header mbuf the write never began: no input error.
		KT_EXPECT_EQ((long)ifp->if_ierrors, ierrors + (n == 1 ? 0 : 1));
		KT_EXPECT_EQ(ipintrq.ifq_len, 0);
		KT_EXPECT_MEM_OUT(before);
	}

	// A packet filling its cluster from the start has no room in front, for
	// the family word or for the whole destination address.
	const struct {
		u_long cmd;
		int header;
	} modes[] = {{TUN_SET_IFHEAD, 4}, {TUN_SET_LINKMODE, (int)sizeof(struct test_sin)}};
	for (const auto &md : modes) {
		KT_EXPECT_EQ(dev_ioctl(md.cmd, 1), 0);
		for (u_int n = 1; n <= 2; n++) {
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			KT_ASSERT(m_clget(m, M_WAIT) != nullptr);
			m->m_len = m->m_pkthdr.len = 100;
			memset(mtod(m, void *), 0x60, 100);
			struct test_sin dst = sin_make(0x0a000002);
			const struct ktest_mem_out before = ktest_mem_out();
			const int drops = ifp->if_snd.ifq_drops;
			ktest_allocfail_nth(n);
			KT_EXPECT_EQ((*ifp->if_output)(ifp, m, SA(&dst), nullptr), 0);
			const u_int failed = ktest_allocfail_off();
			KT_EXPECT_EQ(failed, n == 1 ? 1u : 0u);
			if (failed == 0) {
				KT_EXPECT_EQ(queued(), 100 + md.header);
				break;
			}
			KT_EXPECT_EQ(queued(), 0);
			KT_EXPECT_EQ(ifp->if_snd.ifq_drops, drops + 1);
			// The packet's own mbuf and cluster are gone with it.
			const struct ktest_mem_out now = ktest_mem_out();
			KT_EXPECT_EQ(now.mbufs + 1, before.mbufs);
			KT_EXPECT_EQ(now.clusters + 1, before.clusters);
			KT_EXPECT_EQ(now.kmem, before.kmem);
		}
		int got = 0;
		KT_EXPECT_EQ(dev_read(&got), 0);
		KT_EXPECT_EQ(got, 100 + md.header);
		KT_EXPECT_EQ(dev_ioctl(md.cmd, 0), 0);
	}
}

// Reads before the unit is ready are EHOSTDOWN; a non-blocking read with
// nothing queued is EWOULDBLOCK; a full queue drops the packet and counts
// a collision; a family the unit does not carry is dropped unsent.
KTEST(tun, reads_before_ready_full_queues_and_unknown_families)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	int got = -1;
	KT_EXPECT_EQ(dev_read(&got), EHOSTDOWN);	// no address yet
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 24);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa), 0);
	KT_EXPECT_EQ(dev_ioctl(FIONBIO, 1), 0);
	KT_EXPECT_EQ(dev_read(&got), EWOULDBLOCK);
	ifp->if_snd.ifq_maxlen = 1;
	const int drops = ifp->if_snd.ifq_drops;
	const uint64_t coll = ifp->if_collisions, opackets = ifp->if_opackets;
	output(ifp, AF_INET, 30);
	output(ifp, AF_INET, 31);
	KT_EXPECT_EQ(queued(), 30);
	KT_EXPECT_EQ(ifp->if_snd.ifq_drops, drops + 1);
	KT_EXPECT_EQ(ifp->if_collisions, coll + 1);
	KT_EXPECT_EQ(ifp->if_opackets, opackets + 1);
	KT_EXPECT_EQ(dev_read(&got), 0);
	KT_EXPECT_EQ(got, 30);
	ifp->if_snd.ifq_maxlen = 50;
	output(ifp, 99, 30);
	KT_EXPECT_EQ(queued(), 0);
	KT_EXPECT_EQ(ifp->if_opackets, opackets + 1);
	KT_EXPECT_EQ(dev_read(&got), EWOULDBLOCK);
	KT_EXPECT_EQ(dev_ioctl(FIONBIO, 0), 0);
}

// The unit's own requests: group joins of the two IP families only (and
// none without a request), the MTU within its bounds.
KTEST(tun, unit_requests_by_table)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	struct ifreq ifr;
	static const struct {
		u_long cmd;
		int family, mtu, error;
	} cases[] = {
		{SIOCADDMULTI, AF_INET, 0, 0},
		{SIOCADDMULTI, AF_INET6, 0, 0},
		{SIOCADDMULTI, AF_LINK, 0, EAFNOSUPPORT},
		{SIOCDELMULTI, AF_INET, 0, 0},
		{SIOCDELMULTI, 99, 0, EAFNOSUPPORT},
		{SIOCSIFMTU, 0, TUNMTU_MIN - 1, EINVAL},
		{SIOCSIFMTU, 0, TUNMTU_MIN, 0},
		{SIOCSIFMTU, 0, TUNMTU, 0},
		{SIOCSIFMTU, 0, TUNMTU + 1, EINVAL},
	};
	for (const auto &c : cases) {
		memset(&ifr, 0, sizeof(ifr));
		if (c.cmd == SIOCSIFMTU) {
			ifr.ifr_mtu = c.mtu;	// shares its room with the address
			const uint64_t before = ifp->if_mtu;
			KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, c.cmd, &ifr), c.error);
			KT_EXPECT_EQ(ifp->if_mtu, c.error == 0 ? (uint64_t)c.mtu : before);
		} else {
			ifr.ifr_addr.sa_family = (uint8_t)c.family;
			ifr.ifr_addr.sa_len = 16;
			KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, c.cmd, &ifr), c.error);
		}
	}
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, SIOCADDMULTI, nullptr), EAFNOSUPPORT);
}

// Opening a unit that does not exist makes it; a second open of an open
// unit is EBUSY; a unit destroyed while open lives until its last close,
// after which the unit can be made again.
KTEST(tun, open_makes_the_unit_and_a_destroyed_one_lives_to_its_close)
{
	net_boot();
	tunattach(0);
	const dev_t tun3 = makedev(33, 3);
	KT_EXPECT(ifunit("tun3") == nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(tun3, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT(ifunit("tun3") != nullptr);
	KT_EXPECT_EQ(tun_cdevsw.d_open(tun3, FREAD | FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(if_clone_destroy("tun3"), 0);
	KT_EXPECT(ifunit("tun3") == nullptr);
	KT_EXPECT_EQ(tun_cdevsw.d_close(tun3, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_create("tun3"), 0);
	KT_EXPECT(ifunit("tun3") != nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(tun3, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(tun_cdevsw.d_close(tun3, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun3"), 0);
}

// Writes in link mode: a socket address heads each packet; its first 16
// bytes give the family and the rest its length announces is skipped (in
// pieces when long); shorter than 16 bytes is refused. A packet that finds
// its input queue full is refused and counted as a collision.
KTEST(tun, link_mode_writes_skip_the_address_and_full_queues_refuse)
{
	net_boot();
	tunattach(0);
	KT_ASSERT_EQ(if_clone_create("tun0"), 0);
	struct ifnet *ifp = ifunit("tun0");
	KT_ASSERT(ifp != nullptr);
	KT_ASSERT_EQ(tun_cdevsw.d_open(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 24);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCINITIFADDR, ifa), 0);
	KT_ASSERT_EQ(dev_ioctl(TUN_SET_LINKMODE, 1), 0);
	IF_PURGE(&ipintrq);
	IF_PURGE(&ip6intrq);
	static const struct {
		int sa_len, family, total, err;
		struct ifqueue *q;
	} cases[] = {
		{16, AF_INET, 16 + 20, 0, &ipintrq},
		{28, AF_INET6, 28 + 40, 0, &ip6intrq},
		{80, AF_INET, 80 + 20, 0, &ipintrq},	// 64 bytes skipped in pieces
		{17, AF_INET, 17 + 1, 0, &ipintrq},
		{16, AF_INET, 15, EIO, nullptr},
		{16, AF_INET, 16, 0, nullptr},	// the address alone: nothing to hand on
		{16, 77, 16 + 20, EAFNOSUPPORT, nullptr},
	};
	for (const auto &c : cases) {
		memset(wbuf, 0xee, (size_t)c.sa_len);
		wbuf[0] = (u_char)c.sa_len;
		wbuf[1] = (u_char)c.family;
		const int payload = c.total - c.sa_len;
		for (int i = 0; i < payload; i++)
			wbuf[c.sa_len + i] = (u_char)(0x30 + i);
		const uint64_t ip = ifp->if_ipackets;
		KT_EXPECT_EQ(dev_write(c.total), c.err);
		if (c.err != 0 || c.q == nullptr) {
			KT_EXPECT_EQ(ipintrq.ifq_len + ip6intrq.ifq_len, 0);
			continue;
		}
		KT_EXPECT_EQ(ifp->if_ipackets, ip + 1);
		struct mbuf *m = IF_DEQUEUE(c.q);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, payload);
		uint8_t got[64];
		m_copydata(m, 0, payload, got);
		bool same = true;
		for (int i = 0; i < payload; i++)
			same = same && got[i] == (uint8_t)(0x30 + i);
		KT_EXPECT(same);
		m_freem(m);
	}
	// A full input queue.
	KT_ASSERT_EQ(dev_ioctl(TUN_SET_LINKMODE, 0), 0);
	const int maxlen = ipintrq.ifq_maxlen;
	ipintrq.ifq_maxlen = 0;
	const uint64_t coll = ifp->if_collisions, ip = ifp->if_ipackets;
	const int drops = ipintrq.ifq_drops;
	memset(wbuf, 0x45, 20);
	KT_EXPECT_EQ(dev_write(20), ENOBUFS);
	ipintrq.ifq_maxlen = maxlen;
	KT_EXPECT_EQ(ifp->if_collisions, coll + 1);
	KT_EXPECT_EQ(ipintrq.ifq_drops, drops + 1);
	KT_EXPECT_EQ(ifp->if_ipackets, ip);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	// The debug switch reads back.
	int v = 0;
	KT_EXPECT_EQ(tun_cdevsw.d_ioctl(kTun0, TUN_GET_DEBUG, &v, 0, curlwp), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(tun_cdevsw.d_close(kTun0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun0"), 0);
}

namespace {

int
minor_read(dev_t dev, int *got)
{
	struct iovec iov = {rbuf, sizeof(rbuf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(rbuf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = tun_cdevsw.d_read(dev, &uio, 0);
	*got = (int)sizeof(rbuf) - (int)uio.uio_resid;
	return error;
}

} // namespace

// Two units open at once each see their own packets by their own minor;
// closing one empties its queue and takes it down, the other keeps what
// waits; a minor with no unit is ENXIO to read, write and requests, not
// ready to poll, and closes quietly.
KTEST(tun, two_units_by_their_minors_and_a_minor_without_a_unit)
{
	net_boot();
	tunattach(0);
	const dev_t d5 = makedev(33, 5), d6 = makedev(33, 6), d9 = makedev(33, 9);
	KT_ASSERT_EQ(tun_cdevsw.d_open(d5, FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(tun_cdevsw.d_open(d6, FREAD | FWRITE, 0, curlwp), 0);
	struct ifnet *if5 = ifunit("tun5"), *if6 = ifunit("tun6");
	KT_ASSERT(if5 != nullptr && if6 != nullptr);
	KT_ASSERT_EQ((*if5->if_ioctl)(if5, SIOCINITIFADDR, test_ifa(if5, 0x0a000501, 24)), 0);
	KT_ASSERT_EQ((*if6->if_ioctl)(if6, SIOCINITIFADDR, test_ifa(if6, 0x0a000601, 24)), 0);
	output(if5, AF_INET, 30);
	output(if6, AF_INET, 40);
	output(if6, AF_INET, 41);
	int n5 = -1, n6 = -1;
	KT_EXPECT_EQ(tun_cdevsw.d_ioctl(d5, FIONREAD, &n5, 0, curlwp), 0);
	KT_EXPECT_EQ(tun_cdevsw.d_ioctl(d6, FIONREAD, &n6, 0, curlwp), 0);
	KT_EXPECT_EQ(n5, 30);
	KT_EXPECT_EQ(n6, 40);
	KT_EXPECT_EQ(tun_cdevsw.d_poll(d5, POLLIN | POLLOUT, curlwp), POLLIN | POLLOUT);
	int got = -1;
	KT_EXPECT_EQ(minor_read(d6, &got), 0);
	KT_EXPECT_EQ(got, 40);
	KT_EXPECT_EQ(minor_read(d5, &got), 0);
	KT_EXPECT_EQ(got, 30);
	output(if5, AF_INET, 32);
	KT_EXPECT(if5->if_flags & IFF_UP);
	KT_EXPECT_EQ(tun_cdevsw.d_close(d5, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if5->if_snd.ifq_len, 0);
	KT_EXPECT((if5->if_flags & IFF_UP) == 0);
	KT_EXPECT_EQ(if6->if_snd.ifq_len, 1);
	KT_EXPECT(if6->if_flags & IFF_UP);
	KT_EXPECT_EQ(minor_read(d6, &got), 0);
	KT_EXPECT_EQ(got, 41);

	KT_EXPECT(ifunit("tun9") == nullptr);
	KT_EXPECT_EQ(minor_read(d9, &got), ENXIO);
	int v = 0;
	KT_EXPECT_EQ(tun_cdevsw.d_ioctl(d9, FIONREAD, &v, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(tun_cdevsw.d_poll(d9, POLLIN | POLLOUT, curlwp), 0);
	struct iovec iov = {rbuf, 20};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 20;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(tun_cdevsw.d_write(d9, &uio, 0), ENXIO);
	KT_EXPECT_EQ(tun_cdevsw.d_close(d9, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT(ifunit("tun9") == nullptr);
	KT_EXPECT_EQ(tun_cdevsw.d_close(d6, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun5"), 0);
	KT_EXPECT_EQ(if_clone_destroy("tun6"), 0);
}
