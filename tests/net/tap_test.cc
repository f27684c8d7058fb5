// The tap interface through its cloner and device entry points: instances
// and their media, the one opener of a unit, frames the stack sends read
// one per read (whole or cut at the reader's room), frames written arriving
// as from the wire in buffers of the header's room, the device requests,
// the link address request and poll.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "sys/socket.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/if_tap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"
#include "common/lib/libprop/proplib.h"

struct cfdriver tap_cd = {{}, {}, nullptr, "tap", DV_IFNET, 0, nullptr};
extern const struct cdevsw tap_cdevsw;

namespace {

bool tap_booted;

void
tap_boot(void)
{
	net_boot();
	if (!tap_booted) {
		tap_booted = true;
		prop_kern_init();
		KT_ASSERT_EQ(config_cfdriver_attach(&tap_cd), 0);
		tapattach(0);
	}
}

constexpr dev_t tap_dev(int unit) { return makedev(99, (uint32_t)unit); }

u_char rbuf[2048];

int
dev_read(int unit, size_t room, int *got, int flags = IO_NDELAY)
{
	struct iovec iov = {rbuf, room};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)room;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = tap_cdevsw.d_read(tap_dev(unit), &uio, flags);
	*got = (int)room - (int)uio.uio_resid;
	return error;
}

int
dev_write(int unit, const uint8_t *p, size_t n)
{
	static uint8_t wbuf[2048];
	memcpy(wbuf, p, n);
	struct iovec iov = {wbuf, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return tap_cdevsw.d_write(tap_dev(unit), &uio, 0);
}

int
dev_ioctl(int unit, u_long cmd, void *data)
{
	return tap_cdevsw.d_ioctl(tap_dev(unit), cmd, data, 0, curlwp);
}

// Sends a frame to peer of len payload bytes (0x70 + i) with type 0x88b5.
int
send_frame(struct ifnet *ifp, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN - 16)
		m_clget(m, M_WAIT);
	else
		m->m_data = mtod(m, char *) + 16;
	m->m_len = m->m_pkthdr.len = len;
	for (int i = 0; i < len; i++)
		mtod(m, uint8_t *)[i] = (uint8_t)(0x70 + i);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = sizeof(dst);
	dst.sa_family = AF_UNSPEC;
	static const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x42};
	memcpy(dst.sa_data, peer, 6);
	dst.sa_data[12] = (char)0x88;
	dst.sa_data[13] = (char)0xb5;
	return (*ifp->if_output)(ifp, m, &dst, nullptr);
}

void
up(struct ifnet *ifp)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ((*ifp->if_ioctl)(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_ASSERT((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING));
}

} // namespace

// Instances by name: one unit once, its Ethernet address of the tap prefix,
// seven media words in their order with automatic Ethernet the current
// one; destroyed, it is gone and its name free again.
KTEST(tap, instances_and_their_media)
{
	tap_boot();
	KT_ASSERT_EQ(if_clone_create("tap0"), 0);
	KT_EXPECT_EQ(if_clone_create("tap0"), EEXIST);
	struct ifnet *ifp = ifunit("tap0");
	KT_ASSERT(ifp != nullptr);
	const uint8_t *ea = (const uint8_t *)CLLADDR(ifp->if_sadl);
	KT_EXPECT_EQ(ea[0], 0xf2);
	KT_EXPECT_EQ(ea[1], 0x0b);
	KT_EXPECT_EQ(ea[2], 0xa4);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST),
	    IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	KT_EXPECT_EQ(ifp->if_snd.ifq_maxlen, ifqmaxlen);
	struct ifmediareq ifmr;
	memset(&ifmr, 0, sizeof(ifmr));
	strlcpy(ifmr.ifm_name, "tap0", sizeof(ifmr.ifm_name));
	ifmr.ifm_count = 16;
	ifmr.ifm_ulist = (uint32_t)UBASE;
	int32_t *list = (int32_t *)ukva(UBASE);
	memset(list, 0xff, 16 * sizeof(int32_t));
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, SIOCGIFMEDIA, &ifmr), 0);
	KT_EXPECT_EQ(ifmr.ifm_count, 7);
	static const int32_t words[7] = {0x30, 0x100030, 0x26, 0x100026, 0x23, 0x100023, 0x20};
	KT_EXPECT_EQ(memcmp(list, words, sizeof(words)), 0);
	KT_EXPECT_EQ(ifmr.ifm_current, 0x20);
	KT_EXPECT_EQ(ifmr.ifm_active, 0x20);
	// The 32-byte request of the same number goes to the media code too,
	// which has no answer for it (the interface code would say ENOTTY).
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, 0xc0206935, &ifmr), EINVAL);
	KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, 0xc0206934, &ifmr), ENOTTY);
	KT_EXPECT_EQ(if_clone_destroy("tap0"), 0);
	KT_EXPECT(ifunit("tap0") == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("tap0"), ENXIO);
	KT_ASSERT_EQ(if_clone_create("tap0"), 0);
	KT_EXPECT(ifunit("tap0") != nullptr);
	KT_EXPECT_EQ(if_clone_destroy("tap0"), 0);
}

// One opener a unit; a unit that does not exist is refused on every entry.
// Frames sent while nobody has the device open are counted and dropped;
// with it open they wait, the queue's head length told by FIONREAD, each
// read giving one frame from its first byte, cut at the reader's room.
// Reading a unit that is down, or with nothing waiting, is refused.
KTEST(tap, one_opener_and_frames_read_one_per_read)
{
	tap_boot();
	KT_ASSERT_EQ(if_clone_create("tap1"), 0);
	struct ifnet *ifp = ifunit("tap1");
	KT_ASSERT(ifp != nullptr);
	int got, n = 0;
	KT_EXPECT_EQ(tap_cdevsw.d_open(tap_dev(5), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(tap_cdevsw.d_close(tap_dev(5), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(dev_read(5, 100, &got), ENXIO);
	KT_EXPECT_EQ(dev_write(5, rbuf, 20), ENXIO);
	KT_EXPECT_EQ(dev_ioctl(5, FIONREAD, &n), ENXIO);
	KT_EXPECT_EQ(tap_cdevsw.d_poll(tap_dev(5), POLLIN, curlwp), POLLNVAL);
	KT_EXPECT_EQ(dev_read(1, 100, &got), EHOSTDOWN);
	up(ifp);
	const uint64_t op = ifp->if_opackets;
	KT_EXPECT_EQ(send_frame(ifp, 30), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(ifp->if_opackets, op + 1);

	KT_ASSERT_EQ(tap_cdevsw.d_open(tap_dev(1), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tap_cdevsw.d_open(tap_dev(1), FREAD, 0, curlwp), EBUSY);
	// (Polled for input only with frames waiting: it never has to wait.)
	KT_EXPECT_EQ(tap_cdevsw.d_poll(tap_dev(1), POLLOUT | POLLWRNORM, curlwp), POLLOUT | POLLWRNORM);
	KT_EXPECT_EQ(dev_ioctl(1, FIONREAD, &n), 0);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(dev_read(1, 100, &got), EWOULDBLOCK);
	KT_EXPECT_EQ(send_frame(ifp, 30), 0);
	KT_EXPECT_EQ(send_frame(ifp, 300), 0);
	KT_EXPECT_EQ(send_frame(ifp, 5), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 3);
	KT_EXPECT((ifp->if_flags & IFF_OACTIVE) != 0);
	KT_EXPECT_EQ(tap_cdevsw.d_poll(tap_dev(1), POLLIN | POLLRDNORM | POLLOUT, curlwp),
	    POLLIN | POLLRDNORM | POLLOUT);
	static const struct {
		size_t room;
		int got, fionread;
	} reads[] = {{2048, 44, 44}, {100, 100, 314}, {2048, 19, 19}};
	for (const auto &r : reads) {
		KT_EXPECT_EQ(dev_ioctl(1, FIONREAD, &n), 0);
		KT_EXPECT_EQ(n, r.fionread);
		KT_EXPECT_EQ(dev_read(1, r.room, &got), 0);
		KT_EXPECT_EQ(got, r.got);
		static const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x42};
		KT_EXPECT_EQ(memcmp(rbuf, peer, 6), 0);
		KT_EXPECT_EQ(memcmp(rbuf + 6, CLLADDR(ifp->if_sadl), 6), 0);
		KT_EXPECT_EQ(rbuf[12], 0x88);
		KT_EXPECT_EQ(rbuf[13], 0xb5);
		bool payload = true;
		for (int i = 14; i < got; i++)
			payload = payload && rbuf[i] == (uint8_t)(0x70 + i - 14);
		KT_EXPECT(payload);
	}
	KT_EXPECT_EQ(dev_read(1, 100, &got), EWOULDBLOCK);
	KT_EXPECT((ifp->if_flags & IFF_OACTIVE) == 0);
	// The non-blocking switch makes a plain read not wait either.
	int on = 1;
	KT_EXPECT_EQ(dev_ioctl(1, FIONBIO, &on), 0);
	KT_EXPECT_EQ(dev_read(1, 100, &got, 0), EWOULDBLOCK);
	// Closing drops what waits, counted as sent.
	KT_EXPECT_EQ(send_frame(ifp, 30), 0);
	KT_EXPECT_EQ(send_frame(ifp, 31), 0);
	const uint64_t op2 = ifp->if_opackets;
	KT_EXPECT_EQ(tap_cdevsw.d_close(tap_dev(1), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(ifp->if_opackets, op2 + 2);
	KT_EXPECT((ifp->if_flags & IFF_OACTIVE) == 0);
	KT_ASSERT_EQ(tap_cdevsw.d_open(tap_dev(1), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tap_cdevsw.d_close(tap_dev(1), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tap1"), 0);
}

// A written frame comes in as from the wire: an IPv4 frame reaches IP
// input without its header, the packet in buffers of 200 bytes each, and
// is counted; a write without a buffer to hold it is refused and counted
// as an input error, nothing kept.
KTEST(tap, written_frames_arrive_as_from_the_wire)
{
	tap_boot();
	KT_ASSERT_EQ(if_clone_create("tap2"), 0);
	struct ifnet *ifp = ifunit("tap2");
	KT_ASSERT(ifp != nullptr);
	up(ifp);
	IF_PURGE(&ipintrq);
	uint8_t frame[14 + 500];
	memcpy(frame, CLLADDR(ifp->if_sadl), 6);
	static const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x43};
	memcpy(frame + 6, src, 6);
	frame[12] = 0x08;
	frame[13] = 0x00;
	for (int i = 14; i < (int)sizeof(frame); i++)
		frame[i] = (uint8_t)(i * 3);
	static const int lens[] = {14 + 20, MHLEN, MHLEN + 1, 14 + 500};
	for (const int len : lens) {
		const uint64_t ip = ifp->if_ipackets;
		KT_EXPECT_EQ(dev_write(2, frame, (size_t)len), 0);
		KT_EXPECT_EQ(ifp->if_ipackets, ip + 1);
		struct mbuf *m = IF_DEQUEUE(&ipintrq);
		KT_ASSERT(m != nullptr);
		KT_EXPECT(m->m_pkthdr.rcvif == ifp);
		KT_EXPECT_EQ(m->m_pkthdr.len, len - 14);
		uint8_t got[600];
		m_copydata(m, 0, len - 14, got);
		KT_EXPECT_EQ(memcmp(got, frame + 14, (size_t)(len - 14)), 0);
		// Buffers of at most 200 bytes (the first less its header).
		int bufs = 0, most = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next, bufs++)
			most = MAX(most, n->m_len);
		KT_EXPECT(most <= MHLEN);
		KT_EXPECT_EQ(bufs, (len + MHLEN - 1) / MHLEN);
		m_freem(m);
	}
	for (u_int nth = 1; nth <= 2; nth++) {
		const struct ktest_mem_out before = ktest_mem_out();
		const uint64_t ie = ifp->if_ierrors, ip = ifp->if_ipackets;
		ktest_allocfail_nth(nth);
		KT_EXPECT_EQ(dev_write(2, frame, 14 + 300), ENOBUFS);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(ifp->if_ierrors, ie + 1);
		KT_EXPECT_EQ(ifp->if_ipackets, ip);
		KT_EXPECT_EQ(ipintrq.ifq_len, 0);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT_EQ(if_clone_destroy("tap2"), 0);
}

// The device requests: the interface's name, the switches, an unknown
// request refused; the link address request takes an AF_LINK address of
// a name up to two bytes long and refuses the rest.
KTEST(tap, device_and_link_address_requests)
{
	tap_boot();
	KT_ASSERT_EQ(if_clone_create("tap3"), 0);
	struct ifnet *ifp = ifunit("tap3");
	KT_ASSERT(ifp != nullptr);
	struct ifreq ifr;
	memset(&ifr, 0x55, sizeof(ifr));
	KT_EXPECT_EQ(dev_ioctl(3, TAPCTL_GETIFNAME, &ifr), 0);
	KT_EXPECT_STREQ(ifr.ifr_name, "tap3");
	memset(&ifr, 0x55, sizeof(ifr));
	KT_EXPECT_EQ(dev_ioctl(3, TAPCTL_GETIFNAME32, &ifr), 0);
	KT_EXPECT_STREQ(ifr.ifr_name, "tap3");
	int v = 1;
	KT_EXPECT_EQ(dev_ioctl(3, FIOASYNC, &v), 0);
	v = 0;
	KT_EXPECT_EQ(dev_ioctl(3, FIOASYNC, &v), 0);
	KT_EXPECT_EQ(dev_ioctl(3, FIONBIO, &v), 0);
	KT_EXPECT_EQ(dev_ioctl(3, 0x20007471UL, &v), ENOTTY);
	static const struct {
		int family, nlen, error;
	} cases[] = {{AF_LINK, 0, 0}, {AF_LINK, 2, 0}, {AF_LINK, 3, EINVAL}, {AF_INET, 0, EINVAL}};
	uint8_t want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x50};
	for (const auto &c : cases) {
		uint8_t req[64];
		memset(req, 0, sizeof(req));
		strlcpy((char *)req, "tap3", IFNAMSIZ);
		struct sockaddr_dl *sdl = (struct sockaddr_dl *)(req + IFNAMSIZ);
		sdl->sdl_len = sizeof(*sdl);
		sdl->sdl_family = (sa_family_t)c.family;
		sdl->sdl_nlen = (uint8_t)c.nlen;
		sdl->sdl_alen = 6;
		want[5]++;
		memcpy(sdl->sdl_data + c.nlen, want, 6);
		uint8_t old[6];
		memcpy(old, CLLADDR(ifp->if_sadl), 6);
		KT_EXPECT_EQ((*ifp->if_ioctl)(ifp, SIOCSIFPHYADDR, req), c.error);
		KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), c.error == 0 ? want : old, 6), 0);
	}
	KT_EXPECT_EQ(if_clone_destroy("tap3"), 0);
}

// The event filters: reading is ready with a frame waiting and tells its
// length, writing always is; other filters and missing units are refused.
// (Knotes are attached only while nothing could notify them: no kqueue
// is behind them here.)
KTEST(tap, event_filters_for_reading_and_writing)
{
	tap_boot();
	KT_ASSERT_EQ(if_clone_create("tap3"), 0);
	struct ifnet *ifp = ifunit("tap3");
	KT_ASSERT(ifp != nullptr);
	up(ifp);
	KT_ASSERT_EQ(tap_cdevsw.d_open(tap_dev(3), FREAD, 0, curlwp), 0);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(tap_cdevsw.d_kqfilter(tap_dev(3), &kn), 0);
	KT_ASSERT(kn.kn_fop != nullptr);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(kn.kn_data, 0);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT_EQ(send_frame(ifp, 30), 0);
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(tap_cdevsw.d_kqfilter(tap_dev(3), &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 44);
	kn.kn_fop->f_detach(&kn);
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_WRITE;
	KT_ASSERT_EQ(tap_cdevsw.d_kqfilter(tap_dev(3), &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	kn.kn_fop->f_detach(&kn);
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_AIO;
	KT_EXPECT_EQ(tap_cdevsw.d_kqfilter(tap_dev(3), &kn), EINVAL);
	kn.kn_filter = EVFILT_READ;
	KT_EXPECT_EQ(tap_cdevsw.d_kqfilter(tap_dev(6), &kn), ENXIO);
	KT_EXPECT_EQ(tap_cdevsw.d_close(tap_dev(3), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(if_clone_destroy("tap3"), 0);
}
