// The two-interface gateway of ipflow_env.h.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netinet/ipflow_env.h"

// Builds an IPv4 gateway in the test process and lets a test see what it forwards. Booting runs
// once and must come first: it sets up the network stack, attaches and addresses both interfaces
// and turns forwarding on. A test then builds a frame, hands it to fin's input, and whatever the
// stack forwards ends in fout's output routine, which notes the destination and queues the packet
// until it is dequeued or drained. The globals carry those results and let a test make output fail
// or discard.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x33;
	// The static byte carries over between calls, so the stream is repeatable: 0x5c, 0x85 and so
	// on, wrapping at 256.
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 41;
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}
extern struct domain inetdomain;
void	soinit(void);
void	soinit1(void);

struct ethercom ipflow_env_ec;
struct ifnet ipflow_env_fout;
struct ifqueue ipflow_env_outq = {nullptr, nullptr, 0, 100000, 0};
struct sockaddr_in ipflow_env_last_dst;
int ipflow_env_out_error;
bool ipflow_env_discard;
long ipflow_env_sent;

namespace {

constexpr uint32_t FIN = 0x0a010001, FOUT = 0x0a020001;
const uint8_t fin_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

int
rec_output(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	// Copied before the error check, so a refused packet still updates the destination.
	memcpy(&ipflow_env_last_dst, dst, sizeof(ipflow_env_last_dst));
	// The mbuf belongs to this routine on every path. A set error wins over discard, and only a
	// discard counts as sent.
	if (ipflow_env_out_error != 0 || ipflow_env_discard) {
		m_freem(m);
		if (ipflow_env_out_error == 0)
			ipflow_env_sent++;
		return ipflow_env_out_error;
	}
	ipflow_env_sent++;
	IF_ENQUEUE(&ipflow_env_outq, m);
	return 0;
}
void
drop_start(struct ifnet *ifp)
{
	IF_PURGE(&ifp->if_snd);
}
int
noinit(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}
int
fin_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const int error = ether_ioctl(ifp, cmd, data);
	// ENETRESET asks the driver to reload its multicast filter; fin has no hardware filter, so
	// that is success.
	return error == ENETRESET ? 0 : error;
}
int
noioctl(struct ifnet *, u_long, void *)
{
	return 0;
}
void
nostart(struct ifnet *)
{
}

struct sockaddr_in
sin4(uint32_t a)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, 0);
	return s;
}

void
addr(struct ifnet *ifp, uint32_t a)
{
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(a);
	ifra.ifra_mask = sin4(0xffffff00);
	// Eight bytes reach just past the address: length, family, port (2) and address (4).
	ifra.ifra_mask.sin_len = 8;
	mutex_enter(softnet_lock);
	if (in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp) != 0)
		panic("ipflow_env: no address on %s", ifp->if_xname);
	mutex_exit(softnet_lock);
}

} // namespace

void
ipflow_env_boot(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	tmpfs_env_boot(0);
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	// Must exist before the addr calls below, which take it.
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	struct ifnet *fin = &ipflow_env_ec.ec_if, *fout = &ipflow_env_fout;
	if_initname(fin, "fin", 0);
	fin->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	fin->if_start = drop_start;
	fin->if_init = noinit;
	fin->if_ioctl = fin_ioctl;
	if_attach(fin);
	ether_ifattach(fin, fin_mac);
	if_initname(fout, "fout", 0);
	fout->if_type = 1;	// other: no ARP
	fout->if_mtu = 1500;
	fout->if_flags = IFF_BROADCAST;
	fout->if_start = nostart;
	fout->if_ioctl = noioctl;
	if_attach(fout);
	// fout never goes through ether_ifattach, so packets arrive here starting at the IP header.
	fout->if_output = rec_output;
	if_attachdomain();
	fin->if_flags |= IFF_UP | IFF_RUNNING;
	fout->if_flags |= IFF_UP | IFF_RUNNING;
	addr(fin, FIN);
	addr(fout, FOUT);
	ipforwarding = 1;
}

// Sums big-endian 16-bit words and complements the total, so a header with a correct checksum in
// place gives 0. An odd last byte is ignored.
uint16_t
ipflow_env_sum(const uint8_t *p, int len)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s += (uint32_t)p[i] << 8 | p[i + 1];
	// One fold can carry again: 0x1ffff becomes 0x10000, then 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

struct mbuf *
ipflow_env_frame(const ipflow_pkt &k)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// By default iplen is 20 + 8 + 8 = 36 and the frame 50 bytes; trailing bytes stay outside the
	// IP length.
	const int hl = k.options ? 24 : 20, iplen = hl + 8 + k.payload;
	const int len = 14 + iplen + k.trailing;
	if (len > MHLEN)
		m_clget(m, M_DONTWAIT);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &ipflow_env_ec.ec_if;
	m->m_pkthdr.csum_flags = k.csum_flags;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)len);
	memcpy(p, k.mac != nullptr ? k.mac : fin_mac, 6);
	memcpy(p + 6, peer_mac, 6);
	p[12] = 0x08;
	uint8_t *ip = p + 14;
	// Version 4 and the header length in 32-bit words: 0x45, or 0x46 with options.
	ip[0] = (uint8_t)(0x40 | hl / 4);
	ip[1] = k.tos;
	ip[2] = (uint8_t)(iplen >> 8);
	ip[3] = (uint8_t)iplen;
	ip[4] = 0x12;
	ip[5] = 0x34;
	ip[8] = k.ttl;
	ip[9] = k.proto;
	const uint32_t s = htonl(IPFLOW_PEER), d = htonl(k.dst);
	memcpy(ip + 12, &s, 4);
	memcpy(ip + 16, &d, 4);
	if (k.options)
		memset(ip + 20, 1, 4);
	// Taken once the other header fields are final and while the checksum bytes are still zero.
	const uint16_t sum = ipflow_env_sum(ip, hl);
	ip[10] = (uint8_t)(sum >> 8);
	ip[11] = (uint8_t)(sum ^ (k.badsum ? 0x5a : 0));
	ip[hl + 4] = (uint8_t)((8 + k.payload) >> 8);	// the UDP length
	ip[hl + 5] = (uint8_t)(8 + k.payload);
	for (int i = 0; i < k.trailing; i++)
		ip[iplen + i] = 0xee;
	return m;
}

int
ipflow_env_route(int req, uint32_t net)
{
	struct sockaddr_in d = sin4(net & 0xffffff00), g = sin4(IPFLOW_GW), mk = sin4(0xffffff00);
	mutex_enter(softnet_lock);
	const int error = rtrequest(req, sintosa(&d), sintosa(&g), sintosa(&mk),
	    RTF_UP | RTF_GATEWAY | RTF_STATIC, nullptr);
	mutex_exit(softnet_lock);
	return error;
}

int
ipflow_env_drain(void)
{
	int n = 0;
	struct mbuf *m;
	// Discarded packets were never queued, so they are not in this count.
	while ((m = IF_DEQUEUE(&ipflow_env_outq)) != nullptr) {
		m_freem(m);
		n++;
	}
	return n;
}
