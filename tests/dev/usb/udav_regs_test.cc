// The DM9601 driver over a recorded register file: which requests its
// PHY routines and its multicast handling make, on a live device.

// Every request of the driver comes here instead of the USB stack.
#define ueth_request udav_regs_request
#include "dev/usb/if_udav.cc"
#undef ueth_request
#include "tests/net/net_env.h"
#include "sys/msgbuf.h"
#include "sys/reboot.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct rec {
	uint8_t type, request;
	uint16_t value, index, len;
};
struct rec recs[64];
int nrecs;
uint8_t regs[256];

struct device dev;
struct udav_softc sc;
int fake_udev;

// A PHY whose register r reads 0x7800 | r.
void
served_phy(void)
{
	const uint8_t epcr = regs[UDAV_EPCR];
	if ((epcr & UDAV_EPCR_EPOS) && (epcr & UDAV_EPCR_ERPRR)) {
		const uint16_t v = (uint16_t)(0x7800 | (regs[UDAV_EPAR] & 0x1f));
		regs[UDAV_EPDR] = (uint8_t)v;
		regs[UDAV_EPDR + 1] = (uint8_t)(v >> 8);
	}
}

void
fresh(void)
{
	net_boot();
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	memset(regs, 0, sizeof(regs));
	nrecs = 0;
	strlcpy(dev.dv_xname, "udav0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	sc.sc_udev = (struct usb_device *)&fake_udev;
	mutex_init(&sc.sc_mii_lock, MUTEX_DEFAULT, IPL_NONE);
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	strlcpy(ifp->if_xname, "udav0", sizeof(ifp->if_xname));
	ifp->if_softc = &sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	LIST_INIT(&sc.sc_ec.ec_multiaddrs);
}

int
writes_to(int reg)
{
	int n = 0;
	for (int i = 0; i < nrecs; i++) {
		const struct rec &r = recs[i];
		if (r.type != UT_WRITE_VENDOR_DEVICE)
			continue;
		if (r.index == reg || (r.request == UDAV_REQ_MEM_WRITE && r.index < reg &&
		    r.index + r.len > reg))
			n++;
	}
	return n;
}

int
add_group(uint8_t last)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_addr.sa_len = sizeof(ifr.ifr_addr);
	ifr.ifr_addr.sa_family = AF_UNSPEC;
	const uint8_t g[ETHER_ADDR_LEN] = {0x33, 0x33, 0, 0, 0x42, last};
	memcpy(ifr.ifr_addr.sa_data, g, sizeof(g));
	return udav_ioctl(&sc.sc_ec.ec_if, SIOCADDMULTI, &ifr);
}

} // namespace

usb_status
udav_regs_request(struct usb_device *, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, void *buf, uint16_t len)
{
	if (nrecs < (int)(sizeof(recs) / sizeof(recs[0])))
		recs[nrecs++] = {type, request, value, index, len};
	if (index + len > (int)sizeof(regs))
		return IOERROR;
	if (type == UT_READ_VENDOR_DEVICE)
		memcpy(buf, regs + index, len);
	else if (request == UDAV_REQ_MEM_WRITE1)
		regs[index] = (uint8_t)value;
	else
		memcpy(regs + index, buf, len);
	served_phy();
	return NORMAL_COMPLETION;
}

KTEST(udav, only_phy_address_0_reaches_the_chip)
{
	static const struct {
		int phy;
		int value;	// what a read answers
		bool requests;	// the chip is asked at all
	} cases[] = {
	    {0, 0x7800 | MII_BMSR, true},
	    {1, 0, false},
	    {16, 0, false},
	    {31, 0, false},
	};
	for (const auto &c : cases) {
		fresh();
		KT_EXPECT_EQ(udav_miibus_readreg(&dev, c.phy, MII_BMSR), c.value);
		KT_EXPECT_EQ(nrecs > 0, c.requests);
		if (c.requests) {
			// The register goes to the internal PHY's address field.
			KT_EXPECT_EQ(recs[0].request, UDAV_REQ_MEM_WRITE1);
			KT_EXPECT_EQ(recs[0].index, UDAV_EPAR);
			KT_EXPECT_EQ(recs[0].value, 0x40 | MII_BMSR);
		}
		nrecs = 0;
		udav_miibus_writereg(&dev, c.phy, MII_BMCR, 0x1200);
		KT_EXPECT_EQ(writes_to(UDAV_EPDR) > 0, c.requests);
		KT_EXPECT_EQ(writes_to(UDAV_EPCR) > 0, c.requests);
		if (c.requests)
			KT_EXPECT_EQ(regs[UDAV_EPDR] | regs[UDAV_EPDR + 1] << 8, 0x1200);
		KT_EXPECT_EQ(sc.sc_refcnt, 0);
		mutex_destroy(&sc.sc_mii_lock);
	}
}

KTEST(udav, a_multicast_change_while_stopped_writes_nothing)
{
	fresh();
	KT_EXPECT_EQ(add_group(1), 0);
	KT_EXPECT(!LIST_EMPTY(&sc.sc_ec.ec_multiaddrs));
	KT_EXPECT_EQ(nrecs, 0);
	// Running, the next change reprograms the table: the broadcast bit
	// and both groups' hash bits.
	sc.sc_ec.ec_if.if_flags |= IFF_RUNNING;
	KT_EXPECT_EQ(add_group(2), 0);
	KT_EXPECT(writes_to(UDAV_MAR) > 0);
	uint8_t want[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
	for (uint8_t last = 1; last <= 2; last++) {
		const uint8_t g[ETHER_ADDR_LEN] = {0x33, 0x33, 0, 0, 0x42, last};
		const uint32_t h = ether_crc32_le(g, ETHER_ADDR_LEN) & 0x3f;
		want[h >> 3] |= (uint8_t)(1 << (h & 7));
	}
	KT_EXPECT(memcmp(regs + UDAV_MAR, want, sizeof(want)) == 0);
	KT_EXPECT_EQ(regs[UDAV_RCR] & UDAV_RCR_ALL, 0);
	// Stopped again, a change leaves the table as it was.
	sc.sc_ec.ec_if.if_flags &= ~IFF_RUNNING;
	nrecs = 0;
	KT_EXPECT_EQ(add_group(3), 0);
	KT_EXPECT_EQ(nrecs, 0);
	KT_EXPECT(memcmp(regs + UDAV_MAR, want, sizeof(want)) == 0);
	mutex_destroy(&sc.sc_mii_lock);
}

// Detach with a pipe still open says so on a debug boot only.
KTEST(ueth, detach_with_an_open_pipe_says_so_on_a_debug_boot)
{
	fresh();
	alignas(8) static char mb[MSGBUF_HDRSIZE + 1024];
	int pipe;
	struct usb_pipe *open = (struct usb_pipe *)&pipe;
	const struct {
		int howto;
		struct usb_pipe *rx, *tx, *intr;
		const char *text;
	} cases[] = {
	    {AB_DEBUG, nullptr, open, nullptr, "udav0: detach has active endpoints\n"},
	    {AB_DEBUG, nullptr, nullptr, open, "udav0: detach has active endpoints\n"},
	    {AB_DEBUG, nullptr, nullptr, nullptr, ""},
	    {0, open, open, open, ""},
	};
	const int saved = boothowto;
	for (const auto &c : cases) {
		memset(mb, 0, sizeof(mb));
		initmsgbuf(mb, sizeof(mb));
		boothowto = c.howto;
		ueth_detach_note(&dev, c.rx, c.tx, c.intr);
		boothowto = saved;
		char text[256];
		tsup_msgbuf_text(text, (int)sizeof(text));
		KT_EXPECT_STREQ(text, c.text);
	}
}
