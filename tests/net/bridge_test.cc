// The Ethernet bridge over recording Ethernet members: member commands
// and their errors, the superuser flag, the address table (buckets
// against an independent model, limit, trimming, static entries, aging),
// the frame paths as a table of frames and member states, the IP filter,
// and the spanning tree between two members on one segment and against
// a peer's BPDUs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/endian.h"
#include "sys/time.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "net/if_loop.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/pfil.h"
#include "net/if_bridgevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/net/net_env.h"
#include "tests/net/bridge_hash_cases.h"

extern struct proc proc0;

namespace {

// The local stack's input handlers leave their queues for the checks.
void
test_ipintr(void *)
{
}

void
test_arpintr(void *)
{
}

NETISR_HANDLER(NETISR_IP, test_ipintr);
NETISR_HANDLER(NETISR_ARP, test_arpintr);

constexpr int NMEM = 4;
struct ethercom mec[NMEM];
struct ifqueue sent[NMEM];
uint8_t mac[NMEM][6] = {
    {0x02, 0x00, 0x00, 0x00, 0x22, 0x01},
    {0x02, 0x00, 0x00, 0x00, 0x22, 0x02},
    {0x02, 0x00, 0x00, 0x00, 0x22, 0x03},
    {0x02, 0x00, 0x00, 0x00, 0x22, 0x04},
};
const uint8_t host_a[6] = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
const uint8_t host_b[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0x02};
const uint8_t host_u[6] = {0x02, 0xcc, 0x00, 0x00, 0x00, 0x03};
const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void
mem_start(struct ifnet *ifp)
{
	struct mbuf *m;
	const int i = (int)(((struct ethercom *)ifp) - mec);
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		IF_ENQUEUE(&sent[i], m);
}

int
mem_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

int
mem_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ether_ioctl(ifp, cmd, data);
}

struct ifnet *
mem(int i)
{
	return &mec[i].ec_if;
}

void
members_attach(void)
{
	for (int i = 0; i < NMEM; i++) {
		struct ifnet *ifp = mem(i);
		if_initname(ifp, "tse", i);
		ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
		ifp->if_start = mem_start;
		ifp->if_init = mem_init;
		ifp->if_ioctl = mem_ioctl;
		sent[i].ifq_maxlen = 1000;
		if_attach(ifp);
		ether_ifattach(ifp, mac[i]);
		ifp->if_flags |= IFF_UP | IFF_RUNNING;
	}
}

void
sent_clear(void)
{
	struct mbuf *m;
	for (int i = 0; i < NMEM; i++)
		while ((m = IF_DEQUEUE(&sent[i])) != nullptr)
			m_freem(m);
}

void
local_clear(void)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ipintrq)) != nullptr)
		m_freem(m);
}

void
boot(bool models = false)
{
	net_boot(models);
	bridgeattach(0);
	members_attach();
}

struct ifnet *
make_bridge(int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, sizeof(name), "bridge%d", unit);
	KT_EXPECT_EQ(if_clone_create(name), 0);
	return ifunit(name);
}

struct bridge_softc *
SC(struct ifnet *br)
{
	return (struct bridge_softc *)br->if_softc;
}

// A driver-specific request with its argument in user memory at UBASE.
int
drv(struct ifnet *br, bool get, uint32_t cmd, void *arg, uint32_t len)
{
	struct ifdrv ifd;
	memset(&ifd, 0, sizeof(ifd));
	strlcpy(ifd.ifd_name, br->if_xname, sizeof(ifd.ifd_name));
	ifd.ifd_cmd = cmd;
	ifd.ifd_len = len;
	ifd.ifd_data = (uint32_t)UBASE;
	memcpy(ukva(UBASE), arg, len);
	const int error = ifioctl(nullptr, get ? (u_long)SIOCGDRVSPEC : (u_long)SIOCSDRVSPEC, &ifd, curlwp);
	memcpy(arg, ukva(UBASE), len);
	return error;
}

int
member_cmd(struct ifnet *br, uint32_t cmd, const char *name, uint32_t flags = 0)
{
	struct ifbreq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.ifbr_ifsname, name, sizeof(req.ifbr_ifsname));
	req.ifbr_ifsflags = flags;
	return drv(br, false, cmd, &req, sizeof(req));
}

int
param(struct ifnet *br, bool get, uint32_t cmd, uint32_t *v)
{
	union ifbrparam p;
	memset(&p, 0, sizeof(p));
	p.ifbrp_csize = *v;
	const int error = drv(br, get, cmd, &p, sizeof(p));
	*v = p.ifbrp_csize;
	return error;
}

int
static_addr(struct ifnet *br, const char *name, const uint8_t *a, uint8_t flags)
{
	struct ifbareq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.ifba_ifsname, name, sizeof(req.ifba_ifsname));
	memcpy(req.ifba_dst, a, 6);
	req.ifba_flags = flags;
	return drv(br, false, BRDGSADDR, &req, sizeof(req));
}

int
set_up(struct ifnet *ifp, bool up)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, ifp->if_xname, sizeof(ifr.ifr_name));
	ifr.ifr_flags = up ? (short)(ifp->if_flags | IFF_UP) : (short)(ifp->if_flags & ~IFF_UP);
	return ifioctl(nullptr, SIOCSIFFLAGS, &ifr, nullptr);
}

// A frame of len bytes (header included) of the given type.
struct mbuf *
frame(const uint8_t *dst, const uint8_t *src, uint16_t type, int len, uint8_t fill = 0x5a)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, fill, (size_t)len);
	memcpy(p, dst, 6);
	memcpy(p + 6, src, 6);
	be16enc(p + 12, type);
	return m;
}

// A frame arriving on member i through the Ethernet layer, then the
// forwarding queue drained.
void
arrive(struct ifnet *br, int i, struct mbuf *m)
{
	m->m_pkthdr.rcvif = mem(i);
	ether_input(mem(i), m);
	bridge_forward(SC(br));
}

// Bit i set when member i sent exactly one frame.
int
sent_mask(void)
{
	int mask = 0;
	for (int i = 0; i < NMEM; i++) {
		if (sent[i].ifq_len == 1)
			mask |= 1 << i;
		else
			KT_EXPECT_EQ(sent[i].ifq_len, 0);
	}
	return mask;
}

// The member whose name the locally delivered frame carries, -1 for none.
int
local_member(void)
{
	if (ipintrq.ifq_len == 0)
		return -1;
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	struct ifnet *r = ipintrq.ifq_head->m_pkthdr.rcvif;
	for (int i = 0; i < NMEM; i++)
		if (r == mem(i))
			return i;
	return -2;
}

// bridge0 running over tse0, tse1, tse2 (list order: tse2, tse1, tse0).
struct ifnet *
three_member_bridge(void)
{
	struct ifnet *br = make_bridge(0);
	KT_EXPECT(br != nullptr);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(member_cmd(br, BRDGADD, mem(i)->if_xname), 0);
	KT_EXPECT_EQ(set_up(br, true), 0);
	KT_EXPECT((br->if_flags & IFF_RUNNING) != 0);
	return br;
}

} // namespace

KTEST(bridge, member_commands_and_their_errors)
{
	boot();
	struct ifnet *br = make_bridge(0), *br1 = make_bridge(1);
	KT_ASSERT(br != nullptr && br1 != nullptr);
	KT_EXPECT_EQ((int)br->if_type, 209);
	KT_EXPECT_EQ((int)br->if_mtu, 1500);

	// A loopback-type interface with the bridge's MTU.
	struct ifnet lp;
	memset(&lp, 0, sizeof(lp));
	if_initname(&lp, "tlo", 0);
	lp.if_ioctl = if_nullioctl;
	if_attach(&lp);
	lp.if_type = IFT_LOOP;
	lp.if_mtu = 1500;
	mem(3)->if_mtu = 9000;

	struct {
		struct ifnet *bridge;
		const char *name;
		int error;
	} adds[] = {
	    {br, "tse0", 0},
	    {br, "tse0", EEXIST},
	    {br1, "tse0", EBUSY},
	    {br, "tse1", 0},
	    {br, "none0", ENOENT},
	    {br, "tlo0", EINVAL},
	    {br, "tse3", EINVAL},
	};
	for (const auto &c : adds)
		KT_EXPECT_EQ(member_cmd(c.bridge, BRDGADD, c.name), c.error);
	KT_EXPECT_EQ(lp.if_pcount, 0);
	KT_EXPECT_EQ(lp.if_flags & IFF_PROMISC, 0);
	KT_EXPECT(lp.if_bridge == nullptr);
	KT_EXPECT_EQ(mem(0)->if_pcount, 1);
	KT_EXPECT((mem(0)->if_flags & IFF_PROMISC) != 0);
	KT_EXPECT(mem(0)->if_bridge == SC(br));

	// Direction, length and number of a request.
	struct ifbreq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.ifbr_ifsname, "tse0", sizeof(req.ifbr_ifsname));
	uint8_t buf[28];
	struct {
		bool get;
		uint32_t cmd;
		uint32_t len;
		int error;
	} reqs[] = {
	    {false, BRDGGIFFLGS, 24, EINVAL},	// a get command in a set request
	    {true, BRDGSIFFLGS, 24, EINVAL},	// a set command in a get request
	    {true, BRDGGIFFLGS, 23, EINVAL},
	    {true, BRDGGIFFLGS, 28, EINVAL},
	    {true, BRDGGCACHE, 8, EINVAL},
	    {true, 25, 4, EINVAL},
	    {false, 1000, 4, EINVAL},
	    {true, BRDGGIFFLGS, 24, 0},
	};
	for (const auto &c : reqs) {
		memset(buf, 0, sizeof(buf));
		memcpy(buf, &req, sizeof(req));
		KT_EXPECT_EQ(drv(br, c.get, c.cmd, buf, c.len), c.error);
	}
	memcpy(&req, buf, sizeof(req));
	KT_EXPECT_EQ(req.ifbr_ifsflags, IFBIF_LEARNING | IFBIF_DISCOVER);
	KT_EXPECT_EQ((int)req.ifbr_priority, 128);
	KT_EXPECT_EQ((int)req.ifbr_path_cost, 55);
	KT_EXPECT_EQ((int)req.ifbr_portno, (int)(mem(0)->if_index & 0xff));
	KT_EXPECT_EQ((int)req.ifbr_state, BSTP_IFSTATE_DISABLED);

	// Listing members: the space needed, whole records only.
	struct {
		uint32_t len;
		uint32_t out;
		int copied;
	} lists[] = {{0, 48, 0}, {10, 0, 0}, {30, 24, 1}, {48, 48, 2}, {100, 48, 2}};
	for (const auto &c : lists) {
		memset(ukva(UBASE + 0x1000), 0xee, 100);
		struct ifbifconf bifc = {c.len, (uint32_t)(UBASE + 0x1000)};
		KT_EXPECT_EQ(drv(br, true, BRDGGIFS, &bifc, sizeof(bifc)), 0);
		KT_EXPECT_EQ(bifc.ifbic_len, c.out);
		const struct ifbreq *got = (const struct ifbreq *)ukva(UBASE + 0x1000);
		const uint8_t *raw = (const uint8_t *)got;
		if (c.copied >= 1)
			KT_EXPECT_STREQ(got[0].ifbr_ifsname, "tse1");	// newest first
		if (c.copied >= 2)
			KT_EXPECT_STREQ(got[1].ifbr_ifsname, "tse0");
		KT_EXPECT_EQ((int)raw[24 * c.copied], 0xee);
	}
	struct ifbaconf bac = {0, (uint32_t)(UBASE + 0x1000)};
	KT_EXPECT_EQ(static_addr(br, "tse0", host_a, IFBAF_STATIC), 0);
	KT_EXPECT_EQ(drv(br, true, BRDGRTS, &bac, sizeof(bac)), 0);
	KT_EXPECT_EQ(bac.ifbac_len, 0u);

	// Times: zero refused, 255 kept as 255 * 256.
	struct {
		uint32_t set, get;
		uint16_t *field;
	} times[] = {
	    {BRDGSHT, BRDGGHT, &SC(br)->sc_bridge_hello_time},
	    {BRDGSFD, BRDGGFD, &SC(br)->sc_bridge_forward_delay},
	    {BRDGSMA, BRDGGMA, &SC(br)->sc_bridge_max_age},
	};
	for (const auto &c : times) {
		uint32_t v = 0;
		KT_EXPECT_EQ(param(br, false, c.set, &v), EINVAL);
		v = 255;
		KT_EXPECT_EQ(param(br, false, c.set, &v), 0);
		KT_EXPECT_EQ((int)*c.field, 65280);
		v = 0;
		KT_EXPECT_EQ(param(br, true, c.get, &v), 0);
		KT_EXPECT_EQ(v, 255u);
	}
	uint32_t v = 2;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), EINVAL);
	v = 0x1234;
	KT_EXPECT_EQ(param(br, false, BRDGSPRI, &v), 0);
	v = 0;
	KT_EXPECT_EQ(param(br, true, BRDGGPRI, &v), 0);
	KT_EXPECT_EQ(v & 0xffff, 0x1234u);
	KT_EXPECT_EQ(param(br, true, BRDGGCACHE, &v), 0);
	KT_EXPECT_EQ(v, 100u);
	KT_EXPECT_EQ(param(br, true, BRDGGTO, &v), 0);
	KT_EXPECT_EQ(v, 1200u);

	// Removal: the static entry goes with its member, promiscuous mode is let go.
	KT_EXPECT_EQ(member_cmd(br, BRDGDEL, "tse0"), 0);
	KT_EXPECT_EQ(member_cmd(br, BRDGDEL, "tse0"), ENOENT);
	KT_EXPECT_EQ(mem(0)->if_pcount, 0);
	KT_EXPECT_EQ(mem(0)->if_flags & IFF_PROMISC, 0);
	KT_EXPECT(mem(0)->if_bridge == nullptr);
	KT_EXPECT(bridge_rtnode_lookup(SC(br), host_a) == nullptr);
	KT_EXPECT_EQ(SC(br)->sc_brtcnt, 0u);
	KT_EXPECT_EQ(member_cmd(br1, BRDGADD, "tse0"), 0);

	// Destroying a bridge releases its members.
	KT_EXPECT_EQ(if_clone_destroy("bridge1"), 0);
	KT_EXPECT(mem(0)->if_bridge == nullptr);
	KT_EXPECT_EQ(mem(0)->if_pcount, 0);
	// A member's detach takes it out of its bridge.
	ether_ifdetach(mem(1));
	KT_EXPECT(mem(1)->if_bridge == nullptr);
	KT_EXPECT(SC(br)->sc_iflist.lh_first == nullptr);
}

// A command number past the table, the wrong direction or an argument
// one byte short or long is refused before the command runs.
KTEST(bridge, command_numbers_directions_and_argument_sizes)
{
	boot();
	struct ifnet *br = make_bridge(0);
	KT_ASSERT(br != nullptr);
	const struct {
		bool get;
		uint32_t cmd, len;
		int error;
	} cases[] = {
		{true, BRDGGCACHE, 4, 0},
		{true, BRDGGCACHE, 3, EINVAL},
		{true, BRDGGCACHE, 5, EINVAL},
		{false, BRDGGCACHE, 4, EINVAL},
		{false, BRDGSCACHE, 4, 0},
		{true, BRDGSCACHE, 4, EINVAL},
		{false, BRDGSCACHE, 0, EINVAL},
		{true, BRDGGFILT, 4, 0},
		{false, BRDGSFILT, 4, 0},
		{true, BRDGSFILT + 1, 4, EINVAL},
		{false, BRDGSFILT + 1, 4, EINVAL},
		{false, BRDGSFILT + 1, 0, EINVAL},
		{true, BRDGSFILT + 1, 0, EINVAL},
		{true, 0x10000, 4, EINVAL},
		{true, 0xffffffffu, 4, EINVAL},
	};
	for (const auto &c : cases) {
		uint32_t arg[8] = {};
		arg[0] = c.cmd == BRDGSCACHE ? 100 : 0;
		KT_EXPECT_EQ(drv(br, c.get, c.cmd, arg, c.len), c.error);
	}
	uint32_t v = 0;
	KT_EXPECT_EQ(drv(br, true, BRDGGCACHE, &v, 4), 0);
	KT_EXPECT_EQ(v, 100u);
}

KTEST(bridge, superuser_flag_enforced)
{
	boot(true);
	struct ifnet *br = make_bridge(0);
	KT_ASSERT(br != nullptr);
	struct proc *user = proc_spawn(&proc0, 1000, 100);
	proc_become(user);
	struct ifbreq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.ifbr_ifsname, "tse0", sizeof(req.ifbr_ifsname));
	memcpy(ukva(UBASE), &req, sizeof(req));
	struct ifdrv ifd;
	memset(&ifd, 0, sizeof(ifd));
	strlcpy(ifd.ifd_name, "bridge0", sizeof(ifd.ifd_name));
	ifd.ifd_data = (uint32_t)UBASE;
	struct {
		u_long req;
		uint32_t cmd;
		uint32_t len;
		int error;
	} cases[] = {
	    {SIOCSDRVSPEC, BRDGADD, 24, EPERM},
	    {SIOCSDRVSPEC, BRDGSCACHE, 4, EPERM},
	    {SIOCSDRVSPEC, BRDGFLUSH, 24, EPERM},
	    {SIOCSDRVSPEC, BRDGSFILT, 4, EPERM},
	    {SIOCGDRVSPEC, BRDGGCACHE, 4, 0},
	    {SIOCGDRVSPEC, BRDGGIFFLGS, 24, ENOENT},
	};
	for (const auto &c : cases) {
		ifd.ifd_cmd = c.cmd;
		ifd.ifd_len = c.len;
		KT_EXPECT_EQ(bridge_ioctl(br, c.req, &ifd), c.error);
	}
	// The interface layer refuses the set form to a user before the bridge sees it.
	ifd.ifd_cmd = BRDGADD;
	ifd.ifd_len = 24;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSDRVSPEC, &ifd, curlwp), EPERM);
	KT_EXPECT(mem(0)->if_bridge == nullptr);
	proc_become(&proc0);
	memcpy(ukva(UBASE), &req, sizeof(req));
	KT_EXPECT_EQ(bridge_ioctl(br, SIOCSDRVSPEC, &ifd), 0);
	KT_EXPECT(mem(0)->if_bridge == SC(br));
}

KTEST(bridge, buckets_match_an_independent_model_and_chains_stay_sorted)
{
	boot();
	struct ifnet *br = make_bridge(0);
	KT_ASSERT(br != nullptr);
	struct bridge_softc *sc = SC(br);
	const uint32_t key = sc->sc_rthash_key;
	for (const auto &c : bridge_hash_cases) {
		sc->sc_rthash_key = c.key;
		KT_EXPECT_EQ(bridge_rthash(sc, c.addr), c.bucket);
	}
	sc->sc_rthash_key = key;

	// 1,000 addresses in few buckets: only the last byte and one bit vary.
	KT_EXPECT_EQ(member_cmd(br, BRDGADD, "tse0"), 0);
	uint32_t v = 2000;
	KT_EXPECT_EQ(param(br, false, BRDGSCACHE, &v), 0);
	uint8_t a[6] = {0x02, 0x10, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 1000; i++) {
		a[4] = (uint8_t)(i >> 8);
		a[5] = (uint8_t)i;
		KT_EXPECT_EQ(bridge_rtupdate(sc, a, mem(0), 0, 0), 0);
	}
	KT_EXPECT_EQ(bridge_rtupdate(sc, a, mem(0), 0, 0), 0);	// known: refreshed, not added
	KT_EXPECT_EQ(sc->sc_brtcnt, 1000u);
	int listed = 0, chained = 0;
	for (struct bridge_rtnode *n = sc->sc_rtlist.lh_first; n != nullptr; n = n->brt_list.le_next) {
		listed++;
		KT_EXPECT(bridge_rtnode_lookup(sc, n->brt_addr) == n);
	}
	for (int b = 0; b < BRIDGE_RTHASH_SIZE; b++) {
		for (struct bridge_rtnode *n = sc->sc_rthash[b].lh_first; n != nullptr;
		     n = n->brt_hash.le_next) {
			chained++;
			KT_EXPECT_EQ(bridge_rthash(sc, n->brt_addr), (uint32_t)b);
			if (n->brt_hash.le_next != nullptr)
				KT_EXPECT(memcmp(n->brt_addr, n->brt_hash.le_next->brt_addr, 6) > 0);
		}
	}
	KT_EXPECT_EQ(listed, 1000);
	KT_EXPECT_EQ(chained, 1000);
	a[3] = 0x77;
	KT_EXPECT(bridge_rtnode_lookup(sc, a) == nullptr);
}

KTEST(bridge, table_limit_trim_static_entries_and_aging)
{
	boot();
	struct ifnet *br = three_member_bridge();
	struct bridge_softc *sc = SC(br);

	// At the limit a new source is not learned, and its frame is still flooded.
	time_uptime = 1000;
	uint8_t src[6] = {0x02, 0x33, 0x00, 0x00, 0x00, 0x00};
	for (int i = 0; i < 100; i++) {
		src[5] = (uint8_t)i;
		arrive(br, 0, frame(host_u, src, 0x0800, 60));
	}
	KT_EXPECT_EQ(sc->sc_brtcnt, 100u);
	sent_clear();
	src[5] = 100;
	arrive(br, 0, frame(host_u, src, 0x0800, 60));
	KT_EXPECT_EQ(sc->sc_brtcnt, 100u);
	KT_EXPECT(bridge_rtnode_lookup(sc, src) == nullptr);
	KT_EXPECT_EQ(bridge_rtupdate(sc, src, mem(0), 0, 0), ENOSPC);
	KT_EXPECT_EQ(sent_mask(), 0x6);
	sent_clear();
	uint32_t v = 1;
	bridge_rtflush(sc, 1);

	// Lowering the limit: expired entries first, then the newest dynamic ones.
	v = 100;
	KT_EXPECT_EQ(param(br, false, BRDGSCACHE, &v), 0);
	uint8_t d[6][6];
	for (int i = 0; i < 6; i++) {
		memcpy(d[i], host_a, 6);
		d[i][5] = (uint8_t)(0x10 + i);
		v = i < 2 ? 10 : 1200;
		KT_EXPECT_EQ(param(br, false, BRDGSTO, &v), 0);
		KT_EXPECT_EQ(bridge_rtupdate(sc, d[i], mem(0), 0, 0), 0);
	}
	KT_EXPECT_EQ(static_addr(br, "tse1", host_b, IFBAF_STATIC), 0);
	KT_EXPECT_EQ(static_addr(br, "tse2", host_u, IFBAF_STATIC), 0);
	KT_EXPECT_EQ(static_addr(br, "tse3", host_u, IFBAF_STATIC), ENOENT);
	time_uptime = 1020;
	struct {
		uint32_t limit;
		uint32_t count;
		const bool left[6];
	} trims[] = {
	    {8, 8, {true, true, true, true, true, true}},
	    {5, 5, {false, false, true, true, true, false}},
	    {1, 2, {false, false, false, false, false, false}},
	};
	for (const auto &c : trims) {
		v = c.limit;
		KT_EXPECT_EQ(param(br, false, BRDGSCACHE, &v), 0);
		KT_EXPECT_EQ(sc->sc_brtcnt, c.count);
		for (int i = 0; i < 6; i++)
			KT_EXPECT_EQ(bridge_rtnode_lookup(sc, d[i]) != nullptr, c.left[i]);
	}
	// Static entries: expiry 0 in the listing, never aged.
	time_uptime = 1000000;
	bridge_rtage(sc);
	bridge_rtflush(sc, 0);
	struct ifbaconf bac = {100, (uint32_t)(UBASE + 0x1000)};
	KT_EXPECT_EQ(drv(br, true, BRDGRTS, &bac, sizeof(bac)), 0);
	KT_EXPECT_EQ(bac.ifbac_len, 56u);
	const struct ifbareq *e = (const struct ifbareq *)ukva(UBASE + 0x1000);
	KT_EXPECT_STREQ(e[0].ifba_ifsname, "tse2");
	KT_EXPECT_EQ(memcmp(e[0].ifba_dst, host_u, 6), 0);
	KT_EXPECT_STREQ(e[1].ifba_ifsname, "tse1");
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(e[i].ifba_expire, 0u);
		KT_EXPECT_EQ((int)e[i].ifba_flags, IFBAF_STATIC);
	}

	// A spoofed source does not move a pinned address.
	v = 100;
	KT_EXPECT_EQ(param(br, false, BRDGSCACHE, &v), 0);
	arrive(br, 0, frame(host_a, host_b, 0x0800, 60));
	struct bridge_rtnode *pinned = bridge_rtnode_lookup(sc, host_b);
	KT_ASSERT(pinned != nullptr);
	KT_EXPECT(pinned->brt_ifp == mem(1));
	KT_EXPECT_EQ((int)pinned->brt_flags, IFBAF_STATIC);
	KT_EXPECT_EQ(pinned->brt_expire, 0u);
	// Only a command moves it.
	KT_EXPECT_EQ(static_addr(br, "tse0", host_b, IFBAF_STATIC), 0);
	KT_EXPECT(pinned->brt_ifp == mem(0));

	// Only delete, flush-all or the member's removal take static entries.
	struct ifbareq del;
	memset(&del, 0, sizeof(del));
	memcpy(del.ifba_dst, host_b, 6);
	KT_EXPECT_EQ(drv(br, false, BRDGDADDR, &del, sizeof(del)), 0);
	KT_EXPECT_EQ(drv(br, false, BRDGDADDR, &del, sizeof(del)), ENOENT);
	KT_EXPECT_EQ(member_cmd(br, BRDGFLUSH, "", 0), 0);
	KT_EXPECT(bridge_rtnode_lookup(sc, host_u) != nullptr);
	KT_EXPECT_EQ(member_cmd(br, BRDGFLUSH, "", IFBF_FLUSHALL), 0);
	KT_EXPECT_EQ(sc->sc_brtcnt, 0u);
	KT_EXPECT_EQ(static_addr(br, "tse2", host_u, IFBAF_STATIC), 0);
	KT_EXPECT_EQ(member_cmd(br, BRDGDEL, "tse2"), 0);
	KT_EXPECT_EQ(sc->sc_brtcnt, 0u);

	// A learned entry lasts one timeout from its first frame, traffic or not.
	v = 1200;
	KT_EXPECT_EQ(param(br, false, BRDGSTO, &v), 0);
	time_uptime = 5000;
	arrive(br, 0, frame(host_u, host_a, 0x0800, 60));
	struct bridge_rtnode *learned = bridge_rtnode_lookup(sc, host_a);
	KT_ASSERT(learned != nullptr);
	KT_EXPECT_EQ(learned->brt_expire, 6200u);
	time_uptime = 6100;
	arrive(br, 1, frame(host_u, host_a, 0x0800, 60));
	KT_EXPECT_EQ(learned->brt_expire, 6200u);
	KT_EXPECT(learned->brt_ifp == mem(1));	// moved to where it was last seen
	bac.ifbac_len = 28;
	KT_EXPECT_EQ(drv(br, true, BRDGRTS, &bac, sizeof(bac)), 0);
	KT_EXPECT_EQ(e[0].ifba_expire, 100u);
	KT_EXPECT_EQ((int)e[0].ifba_flags, IFBAF_DYNAMIC);
	time_uptime = 6200;
	bridge_timer(sc);
	KT_EXPECT(bridge_rtnode_lookup(sc, host_a) == nullptr);
	arrive(br, 1, frame(host_u, host_a, 0x0800, 60));
	learned = bridge_rtnode_lookup(sc, host_a);
	KT_ASSERT(learned != nullptr);
	KT_EXPECT_EQ(learned->brt_expire, 7400u);
	sent_clear();
	local_clear();
}

namespace {

enum : uint8_t { NOSTP = 0xff };
constexpr uint32_t LD = IFBIF_LEARNING | IFBIF_DISCOVER;

// Member i's flags and, for a spanning-tree member, its state.
void
configure(struct ifnet *br, const uint32_t flags[3], const uint8_t states[3])
{
	for (int i = 0; i < 3; i++) {
		const uint32_t f = flags[i] | (states[i] != NOSTP ? (uint32_t)IFBIF_STP : 0u);
		KT_EXPECT_EQ(member_cmd(br, BRDGSIFFLGS, mem(i)->if_xname, f), 0);
	}
	for (int i = 0; i < 3; i++)
		if (states[i] != NOSTP)
			bridge_lookup_member_if(SC(br), mem(i))->bif_state = states[i];
	sent_clear();
	local_clear();
}

} // namespace

KTEST(bridge, frame_paths_by_frame_and_member_state)
{
	boot();
	const uint8_t F = BSTP_IFSTATE_FORWARDING, LI = BSTP_IFSTATE_LISTENING,
		      LE = BSTP_IFSTATE_LEARNING, BL = BSTP_IFSTATE_BLOCKING,
		      DI = BSTP_IFSTATE_DISABLED;
	struct {
		const char *what;
		uint32_t flags[3];
		uint8_t states[3];
		int pin;	// member host_b is pinned on, -1 for none
		bool down2;	// tse2 not running
		const uint8_t *dst, *src;
		int local;	// member the local stack sees the frame on, -1 none
		int out;	// members that sent it
		bool learned;	// the source learned on tse0
	} cases[] = {
	    {"to another member's address: local on that member", {LD, LD, LD},
		{NOSTP, NOSTP, NOSTP}, -1, false, mac[1], host_a, 1, 0, true},
	    {"to a member's address, that member not learning", {LD, IFBIF_DISCOVER, LD},
		{NOSTP, NOSTP, NOSTP}, -1, false, mac[1], host_a, 1, 0, false},
	    {"our own source coming back", {LD, LD, LD}, {NOSTP, NOSTP, NOSTP}, -1, false, host_b,
		mac[2], -1, 0, false},
	    {"broadcast on a listening member: local only", {LD, LD, LD}, {LI, F, F}, -1, false,
		bcast, host_a, 0, 0, false},
	    {"broadcast on a learning member: learned, not forwarded", {LD, LD, LD}, {LE, F, F}, -1,
		false, bcast, host_a, 0, 0, true},
	    {"unicast on a listening member: dropped", {LD, LD, LD}, {LI, F, F}, -1, false, host_u,
		host_a, -1, 0, false},
	    {"unicast on a learning member: learned, not forwarded", {LD, LD, LD}, {LE, F, F}, -1,
		false, host_u, host_a, -1, 0, true},
	    {"unknown unicast: discover members only", {LD, IFBIF_LEARNING, LD},
		{NOSTP, NOSTP, NOSTP}, -1, false, host_u, host_a, -1, 0x4, true},
	    {"broadcast: every member but the source, listening and learning too", {LD, 0, 0},
		{F, LI, LE}, -1, false, bcast, host_a, 0, 0x6, true},
	    {"broadcast: not to blocking or disabled members", {LD, LD, LD}, {F, BL, DI}, -1, false,
		bcast, host_a, 0, 0, true},
	    {"broadcast: not to a member that is not running", {LD, LD, LD}, {NOSTP, NOSTP, NOSTP},
		-1, true, bcast, host_a, 0, 0x2, true},
	    {"destination on the source's own member: dropped", {LD, LD, LD}, {NOSTP, NOSTP, NOSTP},
		0, false, host_b, host_a, -1, 0, true},
	    {"known destination: its member only", {LD, LD, LD}, {NOSTP, NOSTP, NOSTP}, 2, false,
		host_b, host_a, -1, 0x4, true},
	    {"known destination on a blocking member: dropped", {LD, LD, LD}, {F, F, BL}, 2, false,
		host_b, host_a, -1, 0, true},
	    {"known destination on a listening member: sent", {LD, LD, LD}, {F, F, LI}, 2, false,
		host_b, host_a, -1, 0x4, true},
	    {"multicast: like broadcast", {LD, LD, LD}, {NOSTP, NOSTP, NOSTP}, -1, false,
		(const uint8_t *)"\x01\x00\x5e\x00\x00\x01", host_a, 0, 0x6, true},
	};
	for (const auto &c : cases) {
		struct ifnet *br = three_member_bridge();
		configure(br, c.flags, c.states);
		if (c.pin >= 0)
			KT_EXPECT_EQ(static_addr(br, mem(c.pin)->if_xname, host_b, IFBAF_STATIC), 0);
		if (c.down2)
			mem(2)->if_flags &= ~IFF_RUNNING;
		arrive(br, 0, frame(c.dst, c.src, 0x0800, 64, 0x11));
		const int local = local_member(), out = sent_mask();
		if (local != c.local || out != c.out)
			printf("case: %s: local %d out %#x\n", c.what, local, out);
		KT_EXPECT_EQ(local, c.local);
		KT_EXPECT_EQ(out, c.out);
		struct bridge_rtnode *n = bridge_rtnode_lookup(SC(br), host_a);
		KT_EXPECT_EQ(n != nullptr && n->brt_ifp == mem(0), c.learned);
		for (int i = 0; i < 3; i++)
			if (sent[i].ifq_len == 1) {
				struct mbuf *m = sent[i].ifq_head;
				uint8_t got[64];
				KT_EXPECT_EQ(m->m_pkthdr.len, 64);
				m_copydata(m, 0, 64, got);
				KT_EXPECT_EQ(memcmp(got, c.dst, 6), 0);
				KT_EXPECT_EQ(memcmp(got + 6, c.src, 6), 0);
				KT_EXPECT_EQ((int)got[63], 0x11);
				KT_EXPECT((m->m_flags & M_PROTO1) != 0);
			}
		sent_clear();
		local_clear();
		mem(2)->if_flags |= IFF_RUNNING;
		KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(mem(i)->if_pcount, 0);
	}

	// A bridge that is down bridges nothing: a frame is sent nowhere and
	// teaches the table nothing; only what is for the member it came in on
	// goes up, on that member (another member's address is not ours there).
	static const struct {
		const uint8_t *dst;
		int local;
	} down[] = {{bcast, 0}, {mac[0], 0}, {mac[1], -1}, {host_u, -1}};
	for (const auto &d : down) {
		struct ifnet *br = three_member_bridge();
		configure(br, (const uint32_t[3]){LD, LD, LD}, (const uint8_t[3]){NOSTP, NOSTP, NOSTP});
		KT_EXPECT_EQ(set_up(br, false), 0);
		KT_EXPECT((br->if_flags & IFF_RUNNING) == 0);
		arrive(br, 0, frame(d.dst, host_a, 0x0800, 64, 0x11));
		KT_EXPECT_EQ(local_member(), d.local);
		KT_EXPECT_EQ(sent_mask(), 0);
		KT_EXPECT(bridge_rtnode_lookup(SC(br), host_a) == nullptr);
		sent_clear();
		local_clear();
		KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
	}
}

KTEST(bridge, local_output_by_table_and_member_state)
{
	boot();
	const uint8_t F = BSTP_IFSTATE_FORWARDING, BL = BSTP_IFSTATE_BLOCKING;
	struct {
		const char *what;
		uint8_t states[3];
		int pin;
		bool running;	// the bridge
		const uint8_t *dst;
		int out;
	} cases[] = {
	    {"to a learned address through a blocking member", {F, F, BL}, 2, true, host_b, 0x4},
	    {"broadcast: the blocking interface it was sent on too", {BL, F, BL}, -1, true, bcast,
		0x3},
	    {"unknown unicast: every open member", {F, F, F}, -1, true, host_u, 0x7},
	    {"bridge stopped: only the interface it was sent on", {F, F, F}, 2, false, host_b, 0x1},
	};
	for (const auto &c : cases) {
		struct ifnet *br = three_member_bridge();
		const uint32_t flags[3] = {LD, LD, LD};
		configure(br, flags, c.states);
		if (c.pin >= 0)
			KT_EXPECT_EQ(static_addr(br, mem(c.pin)->if_xname, host_b, IFBAF_STATIC), 0);
		if (!c.running)
			KT_EXPECT_EQ(set_up(br, false), 0);
		sent_clear();
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 46);
		m->m_len = m->m_pkthdr.len = 46;
		memset(mtod(m, uint8_t *), 0x22, 46);
		struct sockaddr dst;
		memset(&dst, 0, sizeof(dst));
		dst.sa_len = 16;
		dst.sa_family = AF_UNSPEC;
		struct ether_header *eh = (struct ether_header *)dst.sa_data;
		memcpy(eh->ether_dhost, c.dst, 6);
		be16enc(&eh->ether_type, 0x0800);
		KT_EXPECT_EQ(ether_output(mem(0), m, &dst, nullptr), 0);
		const int out = sent_mask();
		if (out != c.out)
			printf("case: %s: out %#x\n", c.what, out);
		KT_EXPECT_EQ(out, c.out);
		for (int i = 0; i < 3; i++)
			if (sent[i].ifq_len == 1) {
				uint8_t got[14];
				m_copydata(sent[i].ifq_head, 0, 14, got);
				KT_EXPECT_EQ(memcmp(got + 6, mac[0], 6), 0);
				KT_EXPECT_EQ(sent[i].ifq_head->m_pkthdr.len, 60);
			}
		sent_clear();
		KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
	}
}

// A broadcast sent through the bridge whose copy for a member cannot be
// had skips that member alone and counts an output error; the others get
// theirs whole, and nothing is kept. The copies go in list order (tse2,
// tse1); the last member takes the frame itself.
KTEST(bridge, a_member_without_its_copy_is_skipped_and_counted)
{
	boot();
	const uint8_t F = BSTP_IFSTATE_FORWARDING;
	struct ifnet *br = three_member_bridge();
	const uint32_t flags[3] = {LD, LD, LD};
	const uint8_t states[3] = {F, F, F};
	configure(br, flags, states);
	const int expect[] = {0x3, 0x5};
	for (u_int n = 1;; n++) {
		sent_clear();
		const struct ktest_mem_out before = ktest_mem_out();
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		MH_ALIGN(m, 46);
		m->m_len = m->m_pkthdr.len = 46;
		memset(mtod(m, uint8_t *), 0x22, 46);
		struct sockaddr dst;
		memset(&dst, 0, sizeof(dst));
		dst.sa_len = 16;
		dst.sa_family = AF_UNSPEC;
		struct ether_header *eh = (struct ether_header *)dst.sa_data;
		memcpy(eh->ether_dhost, bcast, 6);
		be16enc(&eh->ether_type, 0x0800);
		const long oerrors = (long)br->if_oerrors;
		ktest_allocfail_nth(n);
		KT_EXPECT_EQ(ether_output(mem(0), m, &dst, nullptr), 0);
		const u_int failed = ktest_allocfail_off();
		const int out = sent_mask();
		for (int i = 0; i < 3; i++)
			if (sent[i].ifq_len == 1)
				KT_EXPECT_EQ(sent[i].ifq_head->m_pkthdr.len, 60);
		sent_clear();
		if (failed == 0) {
			KT_EXPECT_EQ(out, 0x7);
			KT_EXPECT_EQ((long)br->if_oerrors, oerrors);
			KT_EXPECT_EQ(n, __arraycount(expect) + 1);
			break;
		}
		KT_ASSERT(n <= __arraycount(expect));
		KT_EXPECT_EQ(out, expect[n - 1]);
		KT_EXPECT_EQ((long)br->if_oerrors, oerrors + 1);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
}

// A broadcast forwarded from a member while its memory runs out reaches
// the local stack still; a member whose copy cannot be had is skipped
// alone and an output error counted, no member gets it twice, and nothing
// is kept. Each no-wait request of the way fails in turn.
KTEST(bridge, a_forwarded_broadcast_without_a_copy_skips_that_member)
{
	boot();
	const uint8_t F = BSTP_IFSTATE_FORWARDING;
	struct ifnet *br = three_member_bridge();
	const uint32_t flags[3] = {LD, LD, LD};
	const uint8_t states[3] = {F, F, F};
	configure(br, flags, states);
	u_int skipped = 0;
	for (u_int n = 1;; n++) {
		sent_clear();
		IF_PURGE(&ipintrq);
		const struct ktest_mem_out before = ktest_mem_out();
		const long oerrors = (long)br->if_oerrors;
		struct mbuf *m = frame(bcast, host_a, 0x0800, 60);
		ktest_allocfail_nth(n);
		arrive(br, 0, m);
		const u_int failed = ktest_allocfail_off();
		const int out = sent_mask();
		KT_EXPECT_EQ(ipintrq.ifq_len, 1);
		sent_clear();
		IF_PURGE(&ipintrq);
		KT_EXPECT_EQ(out & ~0x6, 0);
		if (failed == 0) {
			KT_EXPECT_EQ(out, 0x6);
			break;
		}
		if (out == 0x2 || out == 0x4) {
			KT_EXPECT_EQ((long)br->if_oerrors, oerrors + 1);
			skipped++;
		}
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT_GE(skipped, 1u);
	KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
}

// The stack's IPv4 filter head and header checksum, which the bridge's
// filter reaches (this test links no IPv4 stack).
struct pfil_head inet_pfil_hook;

int
in_cksum(struct mbuf *m, int len)
{
	uint32_t sum = 0;
	int odd = 0;
	for (; m != nullptr && len > 0; m = m->m_next) {
		const uint8_t *p = mtod(m, const uint8_t *);
		for (int i = 0; i < m->m_len && len > 0; i++, len--, odd ^= 1)
			sum += odd ? p[i] : (uint32_t)p[i] << 8;
	}
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (int)(~sum & 0xffff);
}

namespace {

int inet_seen[3];	// by direction
uint8_t inet_first;
int inet_verdict;

int
inet_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	inet_seen[dir]++;
	m_copydata(*mp, 0, 1, &inet_first);
	return inet_verdict;
}

// A published IPv4 header (checksum 0xb861) of a 115-byte datagram.
const uint8_t ip4_header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
    0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
const uint8_t snap_ip4[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
const uint8_t snap_vlan[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x81, 0x00};

} // namespace

KTEST(bridge, ip_filter_by_frame_type)
{
	boot();
	ktest_console_to_host();
	inet_pfil_hook.ph_type = PFIL_TYPE_AF;
	inet_pfil_hook.ph_key = (void *)(intptr_t)AF_INET;
	KT_ASSERT(pfil_head_register(&inet_pfil_hook) == 0);
	KT_ASSERT(pfil_add_hook(inet_hook, nullptr, PFIL_IN | PFIL_OUT, &inet_pfil_hook) == 0);
	struct ifnet *br = three_member_bridge();
	uint32_t v = 1;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
	v = 0;
	KT_EXPECT_EQ(param(br, true, BRDGGFILT, &v), 0);
	KT_EXPECT_EQ(v, 1u);

	enum { BADSUM = 1, SHORTLEN = 2, BADV6 = 4, REFUSE = 8, V6CLASS = 16, V6SEVEN = 32 };
	struct {
		const char *what;
		uint16_t type;
		const uint8_t *snap;
		int mods;
		int out;
		int seen;	// by the IPv4 filter, in and out together
	} cases[] = {
	    {"ARP passes unfiltered", 0x0806, nullptr, 0, 0x6, 0},
	    {"reverse ARP passes unfiltered", 0x8035, nullptr, 0, 0x6, 0},
	    {"a VLAN-tagged frame is dropped", 0x8100, nullptr, 0, 0, 0},
	    {"another type is dropped", 0x88cc, nullptr, 0, 0, 0},
	    {"IPv4 is filtered", 0x0800, nullptr, 0, 0x6, 3},
	    {"IPv4 refused by the filter", 0x0800, nullptr, REFUSE, 0, 1},
	    {"IPv4 with a bad header checksum never reaches the filter", 0x0800, nullptr, BADSUM, 0,
		0},
	    {"IPv4 longer than its frame is dropped", 0x0800, nullptr, SHORTLEN, 0, 0},
	    {"IPv4 in SNAP is filtered on its inner type", 0, snap_ip4, 0, 0x6, 3},
	    {"a VLAN type in SNAP is dropped", 0, snap_vlan, 0, 0, 0},
	    {"IPv6 with another version is dropped", 0x86dd, nullptr, BADV6, 0, 0},
	    {"IPv6 with traffic class bits in its first byte is bridged", 0x86dd, nullptr, V6CLASS,
		0x6, 0},
	    {"IPv6 with version 7 is dropped", 0x86dd, nullptr, V6SEVEN, 0, 0},
	};
	for (const auto &c : cases) {
		const int hl = c.snap != nullptr ? 22 : 14;
		const int len = hl + 115;
		struct mbuf *m = frame(host_u, host_a, c.snap != nullptr ? (uint16_t)(8 + 115) : c.type, len);
		uint8_t *p = mtod(m, uint8_t *);
		if (c.snap != nullptr)
			memcpy(p + 14, c.snap, 8);
		memcpy(p + hl, ip4_header, 20);
		if (c.mods & BADSUM)
			p[hl + 11] ^= 1;
		if (c.mods & SHORTLEN) {
			p[hl + 3] = 0x74;	// one more than the frame holds, checksum kept right
			p[hl + 11] = 0x60;
		}
		if (c.mods & BADV6)
			p[hl] = 0x45;
		if (c.mods & V6CLASS)
			p[hl] = 0x6f;
		if (c.mods & V6SEVEN)
			p[hl] = 0x7f;
		uint8_t want[160];
		memcpy(want, p, (size_t)len);
		inet_seen[PFIL_IN] = inet_seen[PFIL_OUT] = 0;
		inet_first = 0;
		inet_verdict = (c.mods & REFUSE) ? EACCES : 0;
		sent_clear();
		arrive(br, 0, m);
		const int out = sent_mask(), seen = inet_seen[PFIL_IN] + inet_seen[PFIL_OUT];
		if (out != c.out || seen != c.seen || (seen != 0 && inet_first != 0x45))
			printf("case: %s: out %#x seen %d first %#x\n", c.what, out, seen, inet_first);
		KT_EXPECT_EQ(out, c.out);
		KT_EXPECT_EQ(seen, c.seen);
		if (seen != 0)
			KT_EXPECT_EQ((int)inet_first, 0x45);	// the bare IP packet
		for (int i = 1; i < 3; i++)
			if (sent[i].ifq_len == 1) {
				uint8_t got[160];
				KT_EXPECT_EQ(sent[i].ifq_head->m_pkthdr.len, len);
				m_copydata(sent[i].ifq_head, 0, len, got);
				KT_EXPECT_EQ(memcmp(got, want, (size_t)len), 0);
			}
	}
	// Off again: the hook is gone and any type is bridged.
	v = 0;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
	sent_clear();
	arrive(br, 0, frame(host_u, host_a, 0x8100, 64));
	KT_EXPECT_EQ(sent_mask(), 0x6);
	sent_clear();
}

namespace {

struct bpdu_fields {
	uint8_t type, flags;
	uint64_t root, bridge;
	uint32_t cost;
	uint16_t port, age, max_age, hello, fwd;
};

uint64_t
bridge_id(uint16_t pri, const uint8_t *a)
{
	uint64_t id = (uint64_t)pri << 48;
	for (int i = 0; i < 6; i++)
		id |= (uint64_t)a[i] << (40 - 8 * i);
	return id;
}

void
put_id(uint8_t *p, uint64_t id)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(id >> (56 - 8 * i));
}

uint64_t
get_id(const uint8_t *p)
{
	uint64_t id = 0;
	for (int i = 0; i < 8; i++)
		id = id << 8 | p[i];
	return id;
}

// A configuration BPDU from a peer: 52 bytes, or 21 for a TCN.
struct mbuf *
bpdu(const struct bpdu_fields &f, const uint8_t *src)
{
	const bool tcn = f.type == 0x80;
	const int len = tcn ? 21 : 52;
	struct mbuf *m = frame(bstp_etheraddr, src, (uint16_t)(len - 14), len, 0);
	uint8_t *p = mtod(m, uint8_t *);
	p[14] = p[15] = 0x42;
	p[16] = 0x03;
	p[20] = f.type;
	if (!tcn) {
		p[21] = f.flags;
		put_id(p + 22, f.root);
		be32enc(p + 30, f.cost);
		put_id(p + 34, f.bridge);
		be16enc(p + 42, f.port);
		be16enc(p + 44, f.age);
		be16enc(p + 46, f.max_age);
		be16enc(p + 48, f.hello);
		be16enc(p + 50, f.fwd);
	}
	return m;
}

// Decodes a BPDU the bridge sent, checking the framing.
bool
decode(struct mbuf *m, int member, struct bpdu_fields *f)
{
	uint8_t p[64];
	const int len = m->m_pkthdr.len;
	if (len != 52 && len != 21)
		return false;
	m_copydata(m, 0, len, p);
	KT_EXPECT_EQ(memcmp(p, bstp_etheraddr, 6), 0);
	KT_EXPECT_EQ(memcmp(p + 6, mac[member], 6), 0);
	KT_EXPECT_EQ((int)be16dec(p + 12), len - 14);
	KT_EXPECT(p[14] == 0x42 && p[15] == 0x42 && p[16] == 0x03);
	KT_EXPECT(p[17] == 0 && p[18] == 0 && p[19] == 0);
	memset(f, 0, sizeof(*f));
	f->type = p[20];
	KT_EXPECT_EQ((int)f->type, len == 52 ? 0 : 0x80);
	if (len == 21)
		return true;
	f->flags = p[21];
	f->root = get_id(p + 22);
	f->cost = be32dec(p + 30);
	f->bridge = get_id(p + 34);
	f->port = be16dec(p + 42);
	f->age = be16dec(p + 44);
	f->max_age = be16dec(p + 46);
	f->hello = be16dec(p + 48);
	f->fwd = be16dec(p + 50);
	return true;
}

struct bridge_iflist *
BIF(struct ifnet *br, int i)
{
	return bridge_lookup_member_if(SC(br), mem(i));
}

// bridge0 running with tse0 and tse1 as spanning-tree members.
struct ifnet *
stp_bridge(void)
{
	struct ifnet *br = make_bridge(0);
	KT_EXPECT(br != nullptr);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(member_cmd(br, BRDGADD, mem(i)->if_xname), 0);
		KT_EXPECT_EQ(member_cmd(br, BRDGSIFFLGS, mem(i)->if_xname, LD | IFBIF_STP), 0);
	}
	KT_EXPECT_EQ(set_up(br, true), 0);
	return br;
}

const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};

} // namespace

KTEST(bridge, spanning_tree_two_members_on_one_segment)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t self = bridge_id(0x8000, mac[0]);
	KT_EXPECT_EQ(sc->sc_bridge_id, self);
	KT_EXPECT(BIF(br, 1)->bif_port_id > BIF(br, 0)->bif_port_id);
	int bpdus = 0;
	// One segment: what each member sends the other hears.
	auto segment = [&]() {
		for (int i = 0; i < 2; i++) {
			struct mbuf *m;
			while ((m = IF_DEQUEUE(&sent[i])) != nullptr) {
				struct bpdu_fields f;
				KT_EXPECT(decode(m, i, &f));
				if (f.type == 0) {
					KT_EXPECT_EQ(f.root, self);
					KT_EXPECT_EQ(f.bridge, self);
					KT_EXPECT_EQ(f.cost, 0u);
					KT_EXPECT_EQ((int)f.max_age, 5120);
					KT_EXPECT_EQ((int)f.hello, 512);
					KT_EXPECT_EQ((int)f.fwd, 3840);
				}
				bpdus++;
				struct mbuf *c = m_dup(m, 0, M_COPYALL, M_WAIT);
				m_freem(m);
				c->m_flags &= ~M_PROTO1;
				arrive(br, 1 - i, c);
			}
		}
	};
	segment();
	for (int t = 1; t <= 30; t++) {
		bstp_tick(sc);
		segment();
		const int want0 = t < 15 ? (int)BSTP_IFSTATE_LISTENING :
		    t < 30		     ? (int)BSTP_IFSTATE_LEARNING :
					       (int)BSTP_IFSTATE_FORWARDING;
		KT_EXPECT_EQ((int)BIF(br, 0)->bif_state, want0);
		KT_EXPECT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_BLOCKING);
	}
	KT_EXPECT(bpdus >= 15);
	KT_EXPECT(sc->sc_root_port == nullptr);
	KT_EXPECT(callout_pending(&sc->sc_bstpcallout));

	// A link that goes down is disabled at the next tick; back, it starts over.
	mem(0)->if_link_state = LINK_STATE_DOWN;
	bstp_tick(sc);
	KT_EXPECT_EQ((int)BIF(br, 0)->bif_state, (int)BSTP_IFSTATE_DISABLED);
	mem(0)->if_link_state = LINK_STATE_UP;
	bstp_tick(sc);
	KT_EXPECT_EQ((int)BIF(br, 0)->bif_state, (int)BSTP_IFSTATE_LISTENING);
	sent_clear();

	// Without spanning-tree members the protocol stops.
	for (int i = 0; i < 2; i++)
		KT_EXPECT_EQ(member_cmd(br, BRDGSIFFLGS, mem(i)->if_xname, LD), 0);
	KT_EXPECT(!callout_pending(&sc->sc_bstpcallout));
	for (int i = 0; i < 2; i++)
		KT_EXPECT_EQ((int)BIF(br, i)->bif_state, (int)BSTP_IFSTATE_DISABLED);
	sent_clear();
	for (int t = 0; t < 5; t++)
		bstp_tick(sc);
	KT_EXPECT_EQ(sent[0].ifq_len + sent[1].ifq_len, 0);
}

// The root keeps the change flag for its max age and forward delay
// together, 20 + 15 s by default: not a tick less, not one more.
KTEST(bridge, a_topology_change_lasts_max_age_plus_forward_delay)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	// Our own ports forwarding are a change too: let that one pass first.
	for (int t = 0; t < 70; t++)
		bstp_tick(sc);
	KT_ASSERT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_FORWARDING);
	KT_ASSERT_EQ((int)sc->sc_topology_change, 0);
	arrive(br, 1, bpdu({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, peer_mac));
	KT_ASSERT_EQ((int)sc->sc_topology_change, 1);
	int ticks = 0;
	while (sc->sc_topology_change != 0 && ticks < 100) {
		bstp_tick(sc);
		ticks++;
	}
	KT_EXPECT_EQ(ticks, 35);
	sent_clear();
	local_clear();
}

KTEST(bridge, spanning_tree_against_a_peer_root)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t self = bridge_id(0x8000, mac[0]), root = bridge_id(0x1000, peer_mac);
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);	// hold timers run out
	sent_clear();

	// A TCN on a designated port is answered with the acknowledgment flag.
	arrive(br, 1, bpdu({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, peer_mac));
	KT_ASSERT(sent[1].ifq_len == 1);
	struct bpdu_fields f;
	KT_EXPECT(decode(sent[1].ifq_head, 1, &f));
	KT_EXPECT_EQ(f.flags & 0x80, 0x80);
	KT_EXPECT_EQ(f.flags & 0x01, 0x01);	// the root signals the change
	KT_EXPECT_EQ(f.bridge, self);
	bstp_tick(sc);	// the reply's hold timer runs out
	sent_clear();

	// Malformed BPDUs are dropped without effect and are not bridged.
	const struct bpdu_fields better = {0, 0, root, root, 0, 0x8001, 0, 2560, 256, 1024};
	struct {
		const char *what;
		int at, val;
	} bad[] = {
	    {"length field 6", 13, 6},
	    {"DSAP 0x43", 14, 0x43},
	    {"SSAP 0x43", 15, 0x43},
	    {"control 0x13", 16, 0x13},
	    {"protocol 1", 18, 1},
	    {"version 1", 19, 1},
	    {"type 0x01", 20, 0x01},
	    {"length field 37", 13, 37},
	};
	for (const auto &c : bad) {
		struct mbuf *m = bpdu(better, peer_mac);
		mtod(m, uint8_t *)[c.at] = (uint8_t)c.val;
		arrive(br, 0, m);
		if (sc->sc_root_port != nullptr)
			printf("case: %s took effect\n", c.what);
		KT_EXPECT(sc->sc_root_port == nullptr);
		KT_EXPECT_EQ(sc->sc_designated_root, self);
	}
	KT_EXPECT_EQ(sent[1].ifq_len, 0);
	sent_clear();

	// A better root makes its port the root port and lends its timers.
	KT_EXPECT(sc->sc_hello_timer.active != 0);
	arrive(br, 0, bpdu(better, peer_mac));
	KT_EXPECT(sc->sc_root_port == BIF(br, 0));
	KT_EXPECT_EQ(sc->sc_designated_root, root);
	KT_EXPECT_EQ(sc->sc_root_path_cost, 55u);
	KT_EXPECT_EQ((int)sc->sc_max_age, 2560);
	KT_EXPECT_EQ((int)sc->sc_hello_time, 256);
	KT_EXPECT_EQ((int)sc->sc_forward_delay, 1024);
	KT_EXPECT_EQ((int)sc->sc_hello_timer.active, 0);
	// Our BPDUs on the other segment: the peer's root, our own identifier.
	KT_ASSERT(sent[1].ifq_len >= 1);
	KT_EXPECT(decode(sent[1].ifq_tail, 1, &f));
	KT_EXPECT_EQ(f.root, root);
	KT_EXPECT_EQ(f.bridge, self);
	KT_EXPECT_EQ(f.cost, 55u);
	KT_EXPECT_EQ((int)f.port, (int)BIF(br, 1)->bif_port_id);
	KT_EXPECT_EQ((int)f.age, 256);
	KT_EXPECT_EQ((int)f.max_age, 2560);
	sent_clear();
	// Two of the peer's forward delays later both ports forward.
	for (int t = 1; t <= 8; t++) {
		bstp_tick(sc);
		arrive(br, 0, bpdu(better, peer_mac));
	}
	KT_EXPECT_EQ((int)BIF(br, 0)->bif_state, (int)BSTP_IFSTATE_FORWARDING);
	KT_EXPECT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_FORWARDING);
	// The change is told to the root as a TCN: every byte of it by the
	// format, protocol and version zero.
	int tcns = 0;
	for (struct mbuf *m = sent[0].ifq_head; m != nullptr; m = m->m_nextpkt) {
		if (m->m_pkthdr.len != 21)
			continue;
		uint8_t b[21];
		m_copydata(m, 0, 21, b);
		static const uint8_t want[] = {0, 7, 0x42, 0x42, 0x03, 0, 0, 0, 0x80};
		KT_EXPECT_EQ(memcmp(b + 12, want, sizeof(want)), 0);
		tcns++;
	}
	KT_EXPECT(tcns >= 1);
	sent_clear();
	// Silence for the peer's max age: this bridge is the root again, on its own timers.
	for (int t = 0; t < 10; t++)
		bstp_tick(sc);
	KT_EXPECT(sc->sc_root_port == nullptr);
	KT_EXPECT_EQ(sc->sc_designated_root, self);
	KT_EXPECT_EQ((int)sc->sc_max_age, 5120);
	KT_EXPECT_EQ((int)sc->sc_hello_time, 512);
	KT_EXPECT_EQ((int)sc->sc_forward_delay, 3840);
	KT_EXPECT(sc->sc_hello_timer.active != 0);
	sent_clear();
	local_clear();
}

// A root's message age one below, at and far past the max age: the
// information is relayed only while age + 1 s stays below the max age, and
// it ages out at the next tick; an age near 65535 does not wrap round to a
// young one.
KTEST(bridge, a_received_message_age_ages_out_without_wrapping)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t self = bridge_id(0x8000, mac[0]), root = bridge_id(0x1000, peer_mac);
	const struct {
		uint16_t age;
		bool relayed;	// with age + 256 on the other member
		int ticks;	// until the bridge is the root again
	} cases[] = {
	    {2048, true, 2},
	    {2304, false, 1},
	    {2560, false, 1},
	    {0xff00, false, 1},
	    {0xffff, false, 1},
	};
	for (const auto &c : cases) {
		for (int t = 0; t < 2; t++)
			bstp_tick(sc);	// hold timers run out
		sent_clear();
		arrive(br, 0, bpdu({0, 0, root, root, 0, 0x8001, c.age, 2560, 256, 1024}, peer_mac));
		KT_EXPECT(sc->sc_root_port == BIF(br, 0));
		int relayed = 0;
		for (struct mbuf *m = sent[1].ifq_head; m != nullptr; m = m->m_nextpkt) {
			struct bpdu_fields f;
			KT_EXPECT(decode(m, 1, &f));
			if (f.type == 0 && f.root == root) {
				KT_EXPECT_EQ((int)f.age, c.age + 256);
				relayed++;
			}
		}
		if (relayed != (c.relayed ? 1 : 0))
			printf("case: age %#x relayed %d times\n", c.age, relayed);
		KT_EXPECT_EQ(relayed, c.relayed ? 1 : 0);
		int ticks = 0;
		while (sc->sc_root_port != nullptr && ticks < 20) {
			bstp_tick(sc);
			ticks++;
		}
		if (ticks != c.ticks)
			printf("case: age %#x aged out after %d ticks\n", c.age, ticks);
		KT_EXPECT_EQ(ticks, c.ticks);
		KT_EXPECT_EQ(sc->sc_designated_root, self);
	}
	sent_clear();
	local_clear();
}

// A root path cost near the top of its 32 bits plus this port's 55: the
// cost this bridge then claims stops at the top instead of wrapping round
// to a cheap path.
KTEST(bridge, a_root_path_cost_near_the_top_does_not_wrap)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t root = bridge_id(0x1000, peer_mac);
	const struct {
		uint32_t cost, claimed;
	} cases[] = {
	    {0xffffffffu - 56, 0xfffffffeu},
	    {0xffffffffu - 55, 0xffffffffu},
	    {0xffffffffu - 54, 0xffffffffu},
	    {0xffffffffu, 0xffffffffu},
	};
	for (const auto &c : cases) {
		for (int t = 0; t < 2; t++)
			bstp_tick(sc);	// hold timers run out
		sent_clear();
		arrive(br, 0, bpdu({0, 0, root, root, c.cost, 0x8001, 0, 2560, 256, 1024}, peer_mac));
		KT_EXPECT(sc->sc_root_port == BIF(br, 0));
		KT_EXPECT_EQ(sc->sc_root_path_cost, c.claimed);
		int seen = 0;
		for (struct mbuf *m = sent[1].ifq_head; m != nullptr; m = m->m_nextpkt) {
			struct bpdu_fields f;
			KT_EXPECT(decode(m, 1, &f));
			if (f.type == 0 && f.root == root) {
				KT_EXPECT_EQ(f.cost, c.claimed);
				seen++;
			}
		}
		KT_EXPECT_EQ(seen, 1);
		// The peer falls silent: its information ages out.
		for (int t = 0; t < 12 && sc->sc_root_port != nullptr; t++)
			bstp_tick(sc);
		KT_EXPECT(sc->sc_root_port == nullptr);
	}
	sent_clear();
	local_clear();
}

// Two peers offer one root on the two members: the root port is the one
// whose offered cost plus its own path cost is the lower, whichever of the
// two members that is.
KTEST(bridge, the_root_port_is_the_lower_offered_cost_plus_path_cost)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	static const uint8_t root_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x09, 0x00};
	static const uint8_t peer_b[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00};
	const uint64_t root = bridge_id(0x1000, root_mac);
	const uint64_t a = bridge_id(0x2000, peer_mac), b = bridge_id(0x2000, peer_b);
	const struct {
		uint32_t cost0, cost1;
		int root_port;
	} cases[] = {{100, 110, 0}, {110, 100, 1}, {100, 44, 1}, {44, 100, 0}};
	for (const auto &c : cases) {
		for (int t = 0; t < 2; t++)
			bstp_tick(sc);
		KT_EXPECT_EQ(BIF(br, 0)->bif_path_cost, 55u);
		KT_EXPECT_EQ(BIF(br, 1)->bif_path_cost, 55u);
		arrive(br, 0, bpdu({0, 0, root, a, c.cost0, 0x8001, 0, 2560, 256, 1024}, peer_mac));
		arrive(br, 1, bpdu({0, 0, root, b, c.cost1, 0x8001, 0, 2560, 256, 1024}, peer_b));
		KT_EXPECT(sc->sc_root_port == BIF(br, c.root_port));
		KT_EXPECT_EQ(sc->sc_designated_root, root);
		KT_EXPECT_EQ(sc->sc_root_path_cost, MIN(c.cost0, c.cost1) + 55u);
		for (int t = 0; t < 12 && sc->sc_root_port != nullptr; t++)
			bstp_tick(sc);
		KT_EXPECT(sc->sc_root_port == nullptr);
		sent_clear();
	}
	local_clear();
}

namespace {

uint32_t fuzz_state = 0x2545f491;

uint32_t
fuzz_next(void)
{
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 17;
	fuzz_state ^= fuzz_state << 5;
	return fuzz_state;
}

} // namespace

// Seeded random frames and BPDUs into the receive hook, with member states,
// flags, the filter and the limit changing under them: the table keeps its
// invariants and every queue drains.
KTEST(bridge, fuzz_random_frames_and_bpdus_into_the_receive_hook)
{
	boot();
	struct ifnet *br = three_member_bridge();
	struct bridge_softc *sc = SC(br);
	const uint8_t *dsts[] = {mac[0], mac[1], mac[2], host_a, host_b, host_u, bcast,
	    bstp_etheraddr};
	for (int round = 0; round < 4000; round++) {
		const uint32_t r = fuzz_next();
		if (r % 97 == 0) {
			const int i = (int)(fuzz_next() % 3);
			KT_EXPECT_EQ(member_cmd(br, BRDGSIFFLGS, mem(i)->if_xname, fuzz_next() & 7), 0);
		}
		if (r % 89 == 0) {
			uint32_t v = fuzz_next() % 2;
			KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
		}
		if (r % 83 == 0) {
			uint32_t v = fuzz_next() % 40;
			KT_EXPECT_EQ(param(br, false, BRDGSCACHE, &v), 0);
		}
		if (r % 13 == 0)
			bstp_tick(sc);
		if (r % 211 == 0)
			time_uptime = time_uptime + 600;
		const int len = (int)(fuzz_next() % 120);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		uint8_t *p = mtod(m, uint8_t *);
		for (int i = 0; i < len; i++)
			p[i] = (uint8_t)fuzz_next();
		if (len >= 14) {
			memcpy(p, dsts[fuzz_next() % 8], 6);
			const uint32_t s = fuzz_next() % 4;
			if (s < 3) {
				memcpy(p + 6, host_a, 6);
				p[11] = (uint8_t)(fuzz_next() % 64);
			}
			if (memcmp(p, bstp_etheraddr, 6) == 0 && len >= 21 && (fuzz_next() & 1)) {
				be16enc(p + 12, (uint16_t)(fuzz_next() % 60));
				p[14] = p[15] = 0x42;
				p[16] = 0x03;
				p[17] = p[18] = p[19] = 0;
				p[20] = (fuzz_next() & 1) ? 0x80 : 0;
			} else if (fuzz_next() & 1) {
				static const uint16_t types[] = {0x0800, 0x0806, 0x86dd, 0x8100, 0x8035, 40};
				be16enc(p + 12, types[fuzz_next() % 6]);
			}
		}
		arrive(br, (int)(fuzz_next() % 3), m);
		sent_clear();
		local_clear();
		if (round % 500 == 0) {
			uint32_t listed = 0;
			for (struct bridge_rtnode *n = sc->sc_rtlist.lh_first; n != nullptr;
			     n = n->brt_list.le_next) {
				listed++;
				KT_EXPECT(bridge_rtnode_lookup(sc, n->brt_addr) == n);
			}
			KT_EXPECT_EQ(listed, sc->sc_brtcnt);
		}
	}
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 0);
	KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
}

// A member's priority makes the high byte of its port identifier and its
// cost is added to what the root port's BPDUs offer: both reach the BPDUs
// this bridge sends; a name that is not a member is refused.
KTEST(bridge, member_priority_and_cost_reach_the_port_identifier_and_root_cost)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t root = bridge_id(0x1000, peer_mac);
	auto member_set = [&](uint32_t cmd, const char *name, uint8_t prio, uint8_t cost) {
		struct ifbreq req;
		memset(&req, 0, sizeof(req));
		strlcpy(req.ifbr_ifsname, name, sizeof(req.ifbr_ifsname));
		req.ifbr_priority = prio;
		req.ifbr_path_cost = cost;
		return drv(br, false, cmd, &req, sizeof(req));
	};
	KT_EXPECT_EQ(member_set(BRDGSIFPRIO, mem(2)->if_xname, 0x20, 0), ENOENT);
	KT_EXPECT_EQ(member_set(BRDGSIFCOST, mem(2)->if_xname, 0, 9), ENOENT);
	KT_EXPECT_EQ(member_set(BRDGSIFPRIO, "nosuch0", 0x20, 0), ENOENT);
	KT_EXPECT_EQ(member_set(BRDGSIFPRIO, mem(1)->if_xname, 0x20, 0), 0);
	KT_EXPECT_EQ((int)BIF(br, 1)->bif_priority, 0x20);
	KT_EXPECT_EQ((int)BIF(br, 1)->bif_port_id, 0x2000 | (mem(1)->if_index & 0xff));
	KT_EXPECT_EQ(member_set(BRDGSIFCOST, mem(0)->if_xname, 0, 201), 0);
	KT_EXPECT_EQ((int)BIF(br, 0)->bif_path_cost, 201);
	KT_EXPECT_EQ((int)BIF(br, 1)->bif_path_cost, 55);
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);
	sent_clear();
	const struct bpdu_fields better = {0, 0, root, root, 7, 0x8001, 0, 5120, 512, 3840};
	arrive(br, 0, bpdu(better, peer_mac));
	KT_EXPECT(sc->sc_root_port == BIF(br, 0));
	KT_EXPECT_EQ(sc->sc_root_path_cost, 208u);
	KT_ASSERT(sent[1].ifq_len >= 1);
	struct bpdu_fields f;
	KT_EXPECT(decode(sent[1].ifq_tail, 1, &f));
	KT_EXPECT_EQ(f.root, root);
	KT_EXPECT_EQ(f.cost, 208u);
	KT_EXPECT_EQ((int)f.port, 0x2000 | (mem(1)->if_index & 0xff));
	sent_clear();
	local_clear();
}

// Forward delays the root gives that are not whole seconds: a port that
// comes up listens, learns and forwards each after the first tick at or
// past the delay, counted from the tick that enabled it.
KTEST(bridge, listening_and_learning_last_the_roots_forward_delay_to_the_tick)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t root = bridge_id(0x1000, peer_mac);
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);
	const struct {
		uint16_t fwd;
		int learning, forwarding;	// the ticks, the enabling one first
	} cases[] = {
		{0x0301, 4, 8}, {0x0300, 3, 6}, {0x02ff, 3, 6}, {0x0101, 2, 4},
	};
	for (const auto &k : cases) {
		const struct bpdu_fields info = {0, 0, root, root, 0, 0x8001, 0, 0x1401, 0x0201, k.fwd};
		arrive(br, 0, bpdu(info, peer_mac));
		KT_ASSERT(sc->sc_root_port == BIF(br, 0));
		KT_EXPECT_EQ((int)sc->sc_forward_delay, (int)k.fwd);
		mem(1)->if_link_state = LINK_STATE_DOWN;
		bstp_tick(sc);
		KT_ASSERT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_DISABLED);
		mem(1)->if_link_state = LINK_STATE_UP;
		int learning = 0, forwarding = 0;
		for (int t = 1; t <= 12 && forwarding == 0; t++) {
			bstp_tick(sc);
			arrive(br, 0, bpdu(info, peer_mac));
			const int st = (int)BIF(br, 1)->bif_state;
			if (t == 1)
				KT_EXPECT_EQ(st, (int)BSTP_IFSTATE_LISTENING);
			if (st == BSTP_IFSTATE_LEARNING && learning == 0)
				learning = t;
			if (st == BSTP_IFSTATE_FORWARDING)
				forwarding = t;
		}
		KT_EXPECT_EQ(learning, k.learning);
		KT_EXPECT_EQ(forwarding, k.forwarding);
		sent_clear();
		local_clear();
	}
}

namespace {

// An LLC/SNAP frame whose length field is len, carrying an IPv4 datagram
// of the rest: in one cluster, or with the SNAP header in a second mbuf.
struct mbuf *
snap_ip4_frame(int len, bool split)
{
	static uint8_t b[ETHER_HDR_LEN + ETHERMTU];
	const int flen = ETHER_HDR_LEN + len;
	memset(b, 0x5a, sizeof(b));
	memcpy(b, host_u, 6);
	memcpy(b + 6, host_a, 6);
	be16enc(b + 12, (uint16_t)len);
	memcpy(b + 14, snap_ip4, 8);
	uint8_t *ip = b + 22;
	memcpy(ip, ip4_header, 20);
	be16enc(ip + 2, (uint16_t)(len - 8));
	ip[10] = ip[11] = 0;
	uint32_t sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += be16dec(ip + i);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	be16enc(ip + 10, (uint16_t)~sum);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_pkthdr.len = flen;
	if (!split) {
		m_clget(m, M_WAIT);
		m->m_len = flen;
		memcpy(mtod(m, uint8_t *), b, (size_t)flen);
		return m;
	}
	m->m_len = ETHER_HDR_LEN;
	memcpy(mtod(m, uint8_t *), b, ETHER_HDR_LEN);
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	m_clget(n, M_WAIT);
	n->m_len = len;
	memcpy(mtod(n, uint8_t *), b + ETHER_HDR_LEN, (size_t)len);
	m->m_next = n;
	return m;
}

} // namespace

// The filter takes a length field up to the largest payload, 1500, as an
// LLC/SNAP frame and filters it on the inner type, whether or not its SNAP
// header shares the Ethernet header's mbuf; each bridged copy is the frame
// byte for byte.
KTEST(bridge, ip_filter_takes_snap_frames_up_to_a_full_payload)
{
	boot();
	ktest_console_to_host();
	inet_pfil_hook.ph_type = PFIL_TYPE_AF;
	inet_pfil_hook.ph_key = (void *)(intptr_t)AF_INET;
	KT_ASSERT(pfil_head_register(&inet_pfil_hook) == 0);
	KT_ASSERT(pfil_add_hook(inet_hook, nullptr, PFIL_IN | PFIL_OUT, &inet_pfil_hook) == 0);
	struct ifnet *br = three_member_bridge();
	uint32_t v = 1;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
	const int lens[] = {28, 29, 1499, 1500};
	static uint8_t want[ETHER_HDR_LEN + ETHERMTU], got[ETHER_HDR_LEN + ETHERMTU];
	for (const int len : lens) {
		for (int split = 0; split < 2; split++) {
			struct mbuf *m = snap_ip4_frame(len, split);
			m_copydata(m, 0, ETHER_HDR_LEN + len, want);
			inet_seen[PFIL_IN] = inet_seen[PFIL_OUT] = 0;
			inet_first = 0;
			inet_verdict = 0;
			sent_clear();
			arrive(br, 0, m);
			const int out = sent_mask(), seen = inet_seen[PFIL_IN] + inet_seen[PFIL_OUT];
			if (out != 0x6 || seen != 3)
				printf("case: length %d%s: out %#x seen %d\n", len, split ? " split" : "",
				    out, seen);
			KT_EXPECT_EQ(out, 0x6);
			KT_EXPECT_EQ(seen, 3);
			KT_EXPECT_EQ((int)inet_first, 0x45);
			for (int i = 1; i < 3; i++) {
				if (sent[i].ifq_len != 1)
					continue;
				KT_EXPECT_EQ(sent[i].ifq_head->m_pkthdr.len, ETHER_HDR_LEN + len);
				m_copydata(sent[i].ifq_head, 0, ETHER_HDR_LEN + len, got);
				KT_EXPECT_EQ(memcmp(got, want, (size_t)(ETHER_HDR_LEN + len)), 0);
			}
		}
	}
	sent_clear();
	v = 0;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
}

// Both members on the peer root's one segment: one is the root port, the
// other an alternate left blocking. The root port forwarding is no
// topology change, for this bridge is designated for no segment: no TCN
// goes out and no change is noted.
KTEST(bridge, a_bridge_designated_for_no_segment_reports_no_change)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t root = bridge_id(0x1000, peer_mac);
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);
	const struct bpdu_fields info = {0, 0, root, root, 0, 0x8001, 0, 5120, 512, 1024};
	int tcns = 0;
	auto hear = [&]() {
		for (int i = 0; i < 2; i++)
			arrive(br, i, bpdu(info, peer_mac));
		for (int i = 0; i < 2; i++) {
			struct mbuf *m;
			while ((m = IF_DEQUEUE(&sent[i])) != nullptr) {
				tcns += m->m_pkthdr.len == 21;
				m_freem(m);
			}
		}
	};
	hear();
	KT_ASSERT(sc->sc_root_port == BIF(br, 0));
	for (int t = 0; t < 10; t++) {
		bstp_tick(sc);
		hear();
	}
	KT_EXPECT_EQ((int)BIF(br, 0)->bif_state, (int)BSTP_IFSTATE_FORWARDING);
	KT_EXPECT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_BLOCKING);
	KT_EXPECT_EQ(tcns, 0);
	KT_EXPECT_EQ((int)sc->sc_topology_change_detected, 0);
	KT_EXPECT_EQ((int)sc->sc_tcn_timer.active, 0);
	local_clear();
}

// The filter switched on or off twice stays as the last call left it.
KTEST(bridge, ip_filter_switched_twice_stays_switched)
{
	boot();
	struct ifnet *br = three_member_bridge();
	uint32_t v;
	const uint32_t steps[] = {1, 1, 0, 0, 1};
	for (const uint32_t on : steps) {
		v = on;
		KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
		v = 7;
		KT_EXPECT_EQ(param(br, true, BRDGGFILT, &v), 0);
		KT_EXPECT_EQ(v, on);
		// A VLAN-tagged frame is dropped by the filter and bridged without it.
		sent_clear();
		arrive(br, 0, frame(host_u, host_a, 0x8100, 64));
		KT_EXPECT_EQ(sent_mask(), on ? 0 : 0x6);
	}
	v = 2;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), EINVAL);
	v = 0;
	KT_EXPECT_EQ(param(br, false, BRDGSFILT, &v), 0);
	sent_clear();
}

// A bridge shows itself as one to the interface layer: its type, Ethernet
// as its capture link type (1, as capture files number it), an Ethernet
// header and payload, no link address of its own.
KTEST(bridge, the_bridge_interfaces_link_attributes)
{
	boot();
	struct ifnet *br = make_bridge(0);
	KT_ASSERT(br != nullptr);
	KT_EXPECT_EQ((int)br->if_type, 0xd1);
	KT_EXPECT_EQ((int)br->if_dlt, 1);
	KT_EXPECT_EQ((int)br->if_hdrlen, 14);
	KT_EXPECT_EQ((int)br->if_mtu, 1500);
	KT_EXPECT_EQ((int)br->if_addrlen, 0);
	KT_EXPECT_EQ(if_clone_destroy("bridge0"), 0);
}

// A unicast frame on a member the spanning tree keeps blocking goes back
// to the local stack as it came, on that member: not taken as another
// member's, not learned, not forwarded.
KTEST(bridge, a_blocking_member_neither_learns_nor_forwards_unicast)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	const uint64_t root = bridge_id(0x1000, peer_mac);
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);
	const struct bpdu_fields info = {0, 0, root, root, 0, 0x8001, 0, 5120, 512, 1024};
	for (int t = 0; t < 10; t++) {
		for (int i = 0; i < 2; i++)
			arrive(br, i, bpdu(info, peer_mac));
		bstp_tick(sc);
	}
	KT_ASSERT_EQ((int)BIF(br, 0)->bif_state, (int)BSTP_IFSTATE_FORWARDING);
	KT_ASSERT_EQ((int)BIF(br, 1)->bif_state, (int)BSTP_IFSTATE_BLOCKING);
	sent_clear();
	local_clear();
	const uint32_t before = sc->sc_brtcnt;
	const struct {
		const uint8_t *dst;
		int local;
	} cases[] = {
		{mac[1], 1},	// tse1's own: up its own stack
		{mac[0], -1},	// tse0's: not tse1's, so dropped there
		{host_b, -1},
	};
	for (const auto &c : cases) {
		arrive(br, 1, frame(c.dst, host_a, 0x0800, 64));
		KT_EXPECT_EQ(sent[0].ifq_len + sent[1].ifq_len, 0);
		KT_EXPECT_EQ(sc->sc_brtcnt, before);
		KT_EXPECT_EQ(local_member(), c.local);
		local_clear();
	}
	// The same frame on the forwarding member is learned and taken as tse0's.
	arrive(br, 0, frame(mac[1], host_a, 0x0800, 64));
	KT_EXPECT_EQ(local_member(), 1);
	KT_EXPECT_EQ(sc->sc_brtcnt, before + 1);
	sent_clear();
	local_clear();
}

// Learning takes any source but a group address or all zeros: a source
// with a single byte set, in each of its six places, is learned.
KTEST(bridge, learning_refuses_only_zero_and_group_sources)
{
	boot();
	struct ifnet *br = three_member_bridge();
	struct bridge_softc *sc = SC(br);
	uint32_t want = sc->sc_brtcnt;
	for (int i = 0; i < 6; i++) {
		uint8_t src[6] = {};
		src[i] = i == 0 ? 0x02 : 0x40;
		arrive(br, 0, frame(host_u, src, 0x0800, 64));
		KT_EXPECT_EQ(sc->sc_brtcnt, ++want);
	}
	const uint8_t zero[6] = {}, group[6] = {0x01, 0, 0x5e, 0, 0, 1};
	arrive(br, 0, frame(host_u, zero, 0x0800, 64));
	arrive(br, 0, frame(host_u, group, 0x0800, 64));
	KT_EXPECT_EQ(sc->sc_brtcnt, want);
	sent_clear();
	local_clear();
}

// The first configuration BPDUs of a bridge that has just come up, byte
// for byte against the frame written out by hand: the group address, the
// member's own source, an LLC length of 38, the spanning-tree SAPs, our
// own identifier as root and bridge (priority 0x8000, tse0's address), no
// cost, the member's port identifier (priority 0x80, its interface index),
// no age, and the default 20, 2 and 15 seconds in 1/256 s; no flags. A
// TCN heard is acknowledged in the next BPDU only.
KTEST(bridge, a_fresh_bridges_bpdus_byte_for_byte)
{
	boot();
	struct ifnet *br = stp_bridge();
	struct bridge_softc *sc = SC(br);
	for (int t = 0; t < 3 && (sent[0].ifq_len == 0 || sent[1].ifq_len == 0); t++)
		bstp_tick(sc);
	for (int i = 0; i < 2; i++) {
		KT_ASSERT(sent[i].ifq_len >= 1);
		struct mbuf *m = sent[i].ifq_head;
		KT_ASSERT_EQ(m->m_pkthdr.len, 52);
		uint8_t got[52];
		m_copydata(m, 0, 52, got);
		const uint8_t port = (uint8_t)mem(i)->if_index;
		const uint8_t want[52] = {
			0x01, 0x80, 0xc2, 0x00, 0x00, 0x00,				// group address
			mac[i][0], mac[i][1], mac[i][2], mac[i][3], mac[i][4], mac[i][5],
			0x00, 0x26,							// LLC length
			0x42, 0x42, 0x03,						// SAPs, UI
			0x00, 0x00, 0x00, 0x00, 0x00,					// protocol, version, type, flags
			0x80, 0x00, mac[0][0], mac[0][1], mac[0][2], mac[0][3], mac[0][4],
			mac[0][5],							// root
			0x00, 0x00, 0x00, 0x00,						// cost
			0x80, 0x00, mac[0][0], mac[0][1], mac[0][2], mac[0][3], mac[0][4],
			mac[0][5],							// bridge
			0x80, port,							// port
			0x00, 0x00, 0x14, 0x00, 0x02, 0x00, 0x0f, 0x00,		// age, max age, hello, delay
		};
		for (int k = 0; k < 52; k++)
			if (got[k] != want[k])
				printf("member %d byte %d: %#x, not %#x\n", i, k, got[k], want[k]);
		KT_EXPECT_EQ(memcmp(got, want, sizeof(want)), 0);
	}
	sent_clear();
	// A TCN heard: the next BPDU on that member acknowledges it, the one
	// after does not.
	for (int t = 0; t < 2; t++)
		bstp_tick(sc);
	sent_clear();
	arrive(br, 1, bpdu({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, peer_mac));
	struct bpdu_fields f;
	KT_ASSERT_EQ(sent[1].ifq_len, 1);
	KT_EXPECT(decode(sent[1].ifq_head, 1, &f));
	KT_EXPECT_EQ(f.flags & 0x80, 0x80);
	sent_clear();
	int later = 0;
	for (int t = 0; t < 3; t++) {
		bstp_tick(sc);
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&sent[1])) != nullptr) {
			if (decode(m, 1, &f) && f.type == 0) {
				KT_EXPECT_EQ(f.flags & 0x80, 0);
				later++;
			}
			m_freem(m);
		}
	}
	KT_EXPECT(later >= 1);
	sent_clear();
	local_clear();
}
