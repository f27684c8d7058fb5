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
#include "sys/socket.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "net/if.h"
#include "net/if_tun.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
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
