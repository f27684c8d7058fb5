// The release-5.0 routing family through its kernel entry points: the
// notice queue's limit, address rounding, the order of an added address's
// notices, requests and their replies, and a bounded fuzz of requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/resource.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/raw_cb.h"
#include "compat/common/rtsock_50.h"
#include "compat/common/rtsock_14.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

// The socket layer's pieces the routing families name, without the
// socket layer; nothing here attaches a socket or runs the queue.
kmutex_t *softnet_lock;
void
sosetlock(struct socket *)
{
}
void
soisconnected(struct socket *)
{
}

namespace {

struct ifnet *
oroute_if(const char *name)
{
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, name, 0);
	ifp->if_flags = IFF_UP | IFF_BROADCAST;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	return ifp;
}

// The next queued old notice's type (-1 when none).
int
next_notice(int *lenp = nullptr)
{
	struct mbuf *m = IF_DEQUEUE(compat_50_route_info.ri_intrq);
	if (m == nullptr)
		return -1;
	uint8_t h[4];
	m_copydata(m, 0, 4, h);
	if (lenp != nullptr)
		*lenp = h[0] | h[1] << 8;
	KT_EXPECT_EQ(h[2], RTM_OVERSION);
	KT_EXPECT_EQ(h[0] | h[1] << 8, m->m_pkthdr.len);
	m_freem(m);
	return h[3];
}

void
drain(void)
{
	while (next_notice() != -1)
		;
}

// An old request: header, then each address rounded to 4 bytes.
struct mbuf *
old_request(int type, int version, int addrs, const struct sockaddr *const *sas, int n,
    int lendelta = 0)
{
	uint8_t buf[512];
	memset(buf, 0, sizeof(buf));
	struct rt_msghdr50 *rtm = (struct rt_msghdr50 *)buf;
	int off = sizeof(*rtm);
	for (int i = 0; i < n; i++) {
		memcpy(buf + off, sas[i], sas[i]->sa_len);
		off += sas[i]->sa_len == 0 ? 4 : (sas[i]->sa_len + 3) & ~3;
	}
	off += lendelta;
	rtm->rtm_msglen = (uint16_t)off;
	rtm->rtm_version = (uint8_t)version;
	rtm->rtm_type = (uint8_t)type;
	rtm->rtm_addrs = addrs;
	rtm->rtm_seq = 7;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, off, buf);
	return m;
}

struct uidinfo oroute_ui;

} // namespace

KTEST(rtsock50, the_257th_queued_notice_is_dropped_and_counted)
{
	net_boot();
	struct ifnet *ifp = oroute_if("oq");
	void *sih = compat_50_route_info.ri_sih;
	compat_50_route_info.ri_sih = nullptr;	// no delivery meanwhile
	compat_50_route_info.ri_cb.any_count = 1;
	struct ifqueue *q = compat_50_route_info.ri_intrq;
	KT_EXPECT_EQ(q->ifq_maxlen, 256);
	const int drops = q->ifq_drops;
	for (int i = 0; i < 257; i++)
		compat_50_rt_ifannouncemsg(ifp, IFAN_ARRIVAL);
	KT_EXPECT_EQ(q->ifq_len, 256);
	KT_EXPECT_EQ(q->ifq_drops, drops + 1);
	int len = 0;
	KT_EXPECT_EQ(next_notice(&len), RTM_IFANNOUNCE);
	KT_EXPECT_EQ(len, 24);
	drain();
	// No listener: nothing is built.
	compat_50_route_info.ri_cb.any_count = 0;
	compat_50_rt_ifannouncemsg(ifp, IFAN_DEPARTURE);
	KT_EXPECT_EQ(q->ifq_len, 0);
	compat_50_route_info.ri_sih = sih;
}

KTEST(rtsock50, addresses_round_to_four_bytes)
{
	net_boot();
	uint8_t six[6] = {6, AF_LINK, 1, 2, 3, 4};
	uint8_t zero[2] = {0, 0};
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)six;
	KT_EXPECT_EQ(compat_50_rt_msglen(RTM_GET, &info), 76 + 8);
	info.rti_info[RTAX_GATEWAY] = (const struct sockaddr *)zero;
	KT_EXPECT_EQ(compat_50_rt_msglen(RTM_GET, &info), 76 + 8 + 4);
	// Header sizes by type.
	const struct {
		int type, len;
	} sizes[] = {{RTM_NEWADDR, 20}, {RTM_DELADDR, 20}, {RTM_CHGADDR, 20}, {RTM_OOIFINFO, 84},
	    {RTM_OIFINFO, 144}, {RTM_IFANNOUNCE, 24}, {RTM_IEEE80211, 24}, {RTM_IFINFO, 148},
	    {RTM_SETGATE, 76}, {RTM_ADD, 76}, {RTM_RESOLVE, 76}};
	memset(&info, 0, sizeof(info));
	for (const auto &c : sizes)
		KT_EXPECT_EQ(compat_50_rt_msglen(c.type, &info), c.len);
	info.rti_info[RTAX_DST] = (const struct sockaddr *)six;
	info.rti_info[RTAX_GATEWAY] = (const struct sockaddr *)zero;
	compat_50_route_info.ri_cb.any_count = 1;
	struct mbuf *m = compat_50_rt_msg1(RTM_MISS, &info, nullptr, 0);
	KT_ASSERT(m != nullptr);
	uint8_t msg[88];
	KT_ASSERT_EQ(m->m_pkthdr.len, 88);
	m_copydata(m, 0, 88, msg);
	KT_EXPECT_EQ(msg[12], RTA_DST | RTA_GATEWAY);
	KT_EXPECT(memcmp(msg + 76, six, 6) == 0 && msg[82] == 0 && msg[83] == 0);
	KT_EXPECT(msg[84] == 0 && msg[85] == 0 && msg[86] == 0 && msg[87] == 0);
	m_freem(m);
	compat_50_route_info.ri_cb.any_count = 0;
}

// The current family's announcement reaches the old one: an address, then
// its route.
KTEST(rtsock50, an_added_address_announces_the_address_then_its_route)
{
	net_boot();
	struct ifnet *ifp = oroute_if("oa");
	struct ifaddr *ifa = test_ifa(ifp, 0x0b000001, 8);
	struct test_sin dst = sin_make(0x0b000000), mask = sin_mask(8), gw = sin_make(0x0b000001);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = SA(&dst);
	info.rti_info[RTAX_GATEWAY] = SA(&gw);
	info.rti_info[RTAX_NETMASK] = SA(&mask);
	info.rti_ifa = ifa;
	info.rti_ifp = ifp;
	struct rtentry *rt = nullptr;
	KT_ASSERT_EQ(rtrequest1(RTM_ADD, &info, &rt), 0);
	void *sih = compat_50_route_info.ri_sih;
	compat_50_route_info.ri_sih = nullptr;
	drain();
	compat_50_route_info.ri_cb.any_count = 1;
	rt_newaddrmsg(RTM_ADD, ifa, 0, rt);
	KT_EXPECT_EQ(next_notice(), RTM_NEWADDR);
	KT_EXPECT_EQ(next_notice(), RTM_ADD);
	rt_newaddrmsg(RTM_DELETE, ifa, 0, rt);
	KT_EXPECT_EQ(next_notice(), RTM_DELETE);
	KT_EXPECT_EQ(next_notice(), RTM_DELADDR);
	rt_newaddrmsg(RTM_CHANGE, ifa, 0, rt);
	KT_EXPECT_EQ(next_notice(), RTM_CHGADDR);
	KT_EXPECT_EQ(next_notice(), RTM_CHANGE);
	rt_newaddrmsg(RTM_NEWADDR, ifa, 0, rt);
	KT_EXPECT_EQ(next_notice(), RTM_NEWADDR);
	KT_EXPECT_EQ(next_notice(), -1);
	// An interface's state: the current form, then the older ones.
	rt_ifmsg(ifp);
	int len = 0;
	KT_EXPECT_EQ(next_notice(&len), RTM_IFINFO);
	KT_EXPECT_EQ(len, 148);
	KT_EXPECT_EQ(next_notice(&len), RTM_OIFINFO);
	KT_EXPECT_EQ(len, 144);
	KT_EXPECT_EQ(next_notice(&len), RTM_OOIFINFO);
	KT_EXPECT_EQ(len, 84);
	// 802.11 event data follows the announcement, past the first buffer.
	static uint8_t data[600];
	memset(data, 0x5a, sizeof(data));
	rt_ieee80211msg(ifp, 3, data, sizeof(data));
	KT_EXPECT_EQ(next_notice(&len), RTM_IEEE80211);
	KT_EXPECT_EQ(len, 24 + 600);
	compat_50_route_info.ri_cb.any_count = 0;
	compat_50_route_info.ri_sih = sih;
	rtfree(rt);
	KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
}

// The release-1.4 interface message byte by byte: 32-bit counters (the
// low half of each), flags widened with their sign, microseconds; and no
// message at all while the old family has no listener.
KTEST(rtsock50, release_14_interface_message_fields_and_no_listener)
{
	net_boot();
	struct ifnet *ifp = oroute_if("o14");
	void *sih = compat_50_route_info.ri_sih;
	compat_50_route_info.ri_sih = nullptr;
	drain();
	ifp->if_flags = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
	struct if_data *d = &ifp->if_data;
	d->ifi_type = IFT_ETHER;
	d->ifi_addrlen = 6;
	d->ifi_hdrlen = 14;
	d->ifi_mtu = 1500;
	d->ifi_metric = 0x100000007ull;
	d->ifi_baudrate = 1000000000ull * 10;
	// The eleven counters from packets in to unknown protocol, in order.
	for (int i = 0; i < 11; i++) {
		const uint64_t v = (uint64_t)(i + 1) << 32 | (uint64_t)(0x1000 + i);
		memcpy((uint8_t *)d + __builtin_offsetof(struct if_data, ifi_ipackets) + 8 * i, &v,
		    sizeof(v));
	}
	KT_EXPECT_EQ(d->ifi_noproto, (uint64_t)11 << 32 | 0x100a);
	d->ifi_lastchange_sec = 0x200000005ll;
	d->ifi_lastchange_nsec = 123456789;

	compat_50_route_info.ri_cb.any_count = 1;
	compat_14_rt_oifmsg(ifp);
	struct mbuf *m = IF_DEQUEUE(compat_50_route_info.ri_intrq);
	KT_ASSERT(m != nullptr);
	KT_ASSERT_EQ(m->m_pkthdr.len, 84);
	uint8_t b[84];
	m_copydata(m, 0, 84, b);
	m_freem(m);
	auto u32 = [&b](int at) {
		return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
		    (uint32_t)b[at + 3] << 24;
	};
	const struct {
		int at, width;
		uint32_t want;
	} fields[] = {
	    {0, 2, 84}, {2, 1, RTM_OVERSION}, {3, 1, RTM_OOIFINFO}, {4, 4, 0},
	    {8, 4, 0xffff8041u}, {12, 2, ifp->if_index}, {14, 2, 0},
	    {16, 1, IFT_ETHER}, {17, 1, 6}, {18, 1, 14}, {19, 1, 0},
	    {20, 4, 1500}, {24, 4, 7}, {28, 4, 1410065408u},
	    {32, 4, 0x1000}, {36, 4, 0x1001}, {40, 4, 0x1002}, {44, 4, 0x1003},
	    {48, 4, 0x1004}, {52, 4, 0x1005}, {56, 4, 0x1006}, {60, 4, 0x1007},
	    {64, 4, 0x1008}, {68, 4, 0x1009}, {72, 4, 0x100a},
	    {76, 4, 5}, {80, 4, 123456},
	};
	for (const auto &f : fields) {
		const uint32_t got = f.width == 1 ? b[f.at]
		    : f.width == 2		  ? (uint32_t)(b[f.at] | b[f.at + 1] << 8)
						  : u32(f.at);
		if (got != f.want)
			KT_EXPECT_EQ(f.at, -1);
		KT_EXPECT_EQ(got, f.want);
	}

	// Release 5.0's form keeps each counter whole, in the same order.
	compat_50_rt_oifmsg(ifp);
	m = IF_DEQUEUE(compat_50_route_info.ri_intrq);
	KT_ASSERT(m != nullptr);
	KT_ASSERT_EQ(m->m_pkthdr.len, 144);
	uint8_t b50[144];
	m_copydata(m, 0, 144, b50);
	m_freem(m);
	for (int i = 0; i < 11; i++) {
		uint64_t got;
		memcpy(&got, b50 + 48 + 8 * i, sizeof(got));
		KT_EXPECT_EQ(got, (uint64_t)(i + 1) << 32 | (uint64_t)(0x1000 + i));
	}

	// Without a listener an interface change queues nothing in any form.
	compat_50_route_info.ri_cb.any_count = 0;
	compat_14_rt_oifmsg(ifp);
	rt_ifmsg(ifp);
	KT_EXPECT_EQ(compat_50_route_info.ri_intrq->ifq_len, 0);
	compat_50_route_info.ri_sih = sih;
}

// Requests through the socket's output: the version, a short message, a
// get with the interface-name bit; then random messages, errors only and
// every reply exactly its own length.
KTEST(rtsock50, requests_replies_and_a_bounded_fuzz)
{
	net_boot();
	struct ifnet *ifp = oroute_if("or");
	struct ifaddr *ifa = test_ifa(ifp, 0x0c000001, 8);
	struct test_sin dst = sin_make(0x0c000000), mask = sin_mask(8), gw = sin_make(0x0c000001);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = SA(&dst);
	info.rti_info[RTAX_GATEWAY] = SA(&gw);
	info.rti_info[RTAX_NETMASK] = SA(&mask);
	info.rti_ifa = ifa;
	info.rti_ifp = ifp;
	KT_ASSERT_EQ(rtrequest1(RTM_ADD, &info, nullptr), 0);

	static struct socket so;
	static struct rawcb rcb;
	so.so_uidinfo = &oroute_ui;
	so.so_proto = compat_50_routedomain.dom_protosw;
	so.so_pcb = &rcb;
	so.so_options = SO_USELOOPBACK;
	KT_ASSERT_EQ(soreserve(&so, raw_sendspace, raw_recvspace), 0);
	rcb.rcb_socket = &so;
	rcb.rcb_proto.sp_family = AF_OROUTE;
	rcb.rcb_laddr = compat_50_route_info.ri_src;
	rcb.rcb_faddr = compat_50_route_info.ri_dst;
	raw_link(&rcb);
	compat_50_route_info.ri_cb.any_count = 1;
	static uint8_t reply[2048];
	auto take = [](int *lenp) {
		struct mbuf *rec = so.so_rcv.sb_mb;
		if (rec == nullptr)
			return false;
		const int len = m_length(rec->m_next);
		*lenp = len;
		m_copydata(rec->m_next, 0, MIN(len, (int)sizeof(reply)), reply);
		sbflush(&so.so_rcv);
		return true;
	};
	int len;
	const struct sockaddr *get[] = {SA(&dst), SA(&mask)};

	KT_EXPECT_EQ(compat_50_route_output(old_request(RTM_GET, 4, RTA_DST | RTA_NETMASK, get, 2),
			 &so), EPROTONOSUPPORT);
	KT_ASSERT(take(&len));
	KT_EXPECT_EQ(((struct rt_msghdr50 *)reply)->rtm_errno, EPROTONOSUPPORT);

	KT_EXPECT_EQ(compat_50_route_output(
			 old_request(RTM_GET, 3, RTA_DST | RTA_NETMASK, get, 2, 75 - 100), &so),
	    EINVAL);
	KT_EXPECT(!take(&len));
	// A header and nothing after it is a message: it comes back with its
	// error rather than being dropped.
	KT_EXPECT_EQ(compat_50_route_output(old_request(RTM_GET, 4, 0, get, 0), &so),
	    EPROTONOSUPPORT);
	KT_ASSERT(take(&len));
	KT_EXPECT_EQ(len, (int)sizeof(struct rt_msghdr50));
	KT_EXPECT_EQ(((struct rt_msghdr50 *)reply)->rtm_errno, EPROTONOSUPPORT);

	KT_EXPECT_EQ(compat_50_route_output(
			 old_request(RTM_GET, 3, RTA_DST | RTA_NETMASK | RTA_IFP, get, 2), &so),
	    0);
	KT_ASSERT(take(&len));
	struct rt_msghdr50 *r = (struct rt_msghdr50 *)reply;
	KT_EXPECT_EQ(r->rtm_msglen, len);
	KT_EXPECT_EQ(r->rtm_version, RTM_OVERSION);
	KT_EXPECT_EQ(r->rtm_seq, 7);
	KT_EXPECT(r->rtm_flags & RTF_DONE);
	KT_EXPECT_EQ(r->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFP | RTA_IFA);
	// The interface name is the link address after destination, gateway
	// and netmask (16 + 16 + 8 bytes).
	const struct sockaddr_dl *sdl = (const struct sockaddr_dl *)(reply + 76 + 40);
	KT_EXPECT_EQ(sdl->sdl_family, AF_LINK);
	KT_EXPECT_EQ(sdl->sdl_nlen, 3);
	KT_EXPECT(memcmp(sdl->sdl_data, "or0", 3) == 0);

	// Change without a netmask on a masked route; a lock.
	const struct sockaddr *dstonly[] = {SA(&dst)};
	KT_EXPECT_EQ(compat_50_route_output(old_request(RTM_CHANGE, 3, RTA_DST, dstonly, 1), &so),
	    ETOOMANYREFS);
	take(&len);
	KT_EXPECT_EQ(compat_50_route_output(old_request(RTM_LOCK, 3, RTA_DST | RTA_NETMASK, get, 2),
			 &so), 0);
	take(&len);
	KT_EXPECT_EQ(compat_50_route_output(old_request(99, 3, RTA_DST | RTA_NETMASK, get, 2), &so),
	    EOPNOTSUPP);
	take(&len);

	// A request of the release-14 interface type has no reply of its
	// shape: it goes back as it came with its error, and assertion builds
	// name it on the console.
	static char said[64];
	static size_t nsaid;
	nsaid = 0;
	void (*saved)(int) = v_putc;
	v_putc = [](int c) {
		if (nsaid < sizeof(said) - 1)
			said[nsaid++] = (char)c;
		said[nsaid] = '\0';
	};
	compat_50_route_output(old_request(RTM_OOIFINFO, 3, RTA_DST | RTA_NETMASK, get, 2), &so);
	v_putc = saved;
	KT_EXPECT_STREQ(said, "RTM_OOIFINFO\n");
	KT_ASSERT(take(&len));
	KT_EXPECT_EQ(((struct rt_msghdr50 *)reply)->rtm_type, RTM_OOIFINFO);
	KT_EXPECT_NE(((struct rt_msghdr50 *)reply)->rtm_errno, 0);

	// Random messages: mostly version 3, lengths near the header's.
	uint32_t seed = 0x5eed50;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	static uint8_t msg[400];
	for (int i = 0; i < 3000; i++) {
		const int mlen = 60 + (int)(rnd() % 200);
		for (int j = 0; j < mlen; j++)
			msg[j] = (uint8_t)rnd();
		struct rt_msghdr50 *h = (struct rt_msghdr50 *)msg;
		if (rnd() % 8 != 0)
			h->rtm_msglen = (uint16_t)mlen;
		if (rnd() % 8 != 0)
			h->rtm_version = 3;
		// Route changes would rewrite the table under the later cases.
		static const uint8_t types[] = {RTM_GET, RTM_GET, RTM_LOCK, 0, 14, 200};
		h->rtm_type = types[rnd() % sizeof(types)];
		h->rtm_addrs &= 0x1ff | (rnd() % 16 == 0 ? 0xfe00 : 0);
		// Addresses of the routing family or of IPv4, now and then.
		for (int j = 76; j + 1 < mlen; j += 4)
			if (rnd() % 2)
				msg[j + 1] = rnd() % 2 ? AF_INET : AF_LINK;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, mlen, msg);
		compat_50_route_output(m, &so);
		if (take(&len)) {
			KT_EXPECT_EQ(((struct rt_msghdr50 *)reply)->rtm_msglen, len);
			KT_EXPECT(len <= mlen || reply[2] == RTM_OVERSION);
		}
	}
	// The table is as it was.
	KT_EXPECT_EQ(compat_50_route_output(
			 old_request(RTM_GET, 3, RTA_DST | RTA_NETMASK, get, 2), &so), 0);
	take(&len);
	raw_unlink(&rcb);
	compat_50_route_info.ri_cb.any_count = 0;
	KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
}
