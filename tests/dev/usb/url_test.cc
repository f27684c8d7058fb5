// The RTL8150L driver without a device below it: its PHY access reaches
// only the registers the chip maps (any other is refused with its report
// and no request, the identifier registers read as zero without one),
// and once deactivated its completions return at once.

#include "dev/usb/if_url.cc"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
struct device dev;
struct url_softc sc;

void
fresh(void)
{
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "url0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// No device below: a request would fault, so none may be made.
	sc.sc_udev = nullptr;
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
}

} // namespace

KTEST(url, unmapped_registers_are_refused_with_their_report)
{
	fresh();
	static const struct {
		int phy, reg;
		const char *line;	// the report, or null for none
	} cases[] = {
		{0, 6, "url0: url_int_miibus_readreg: bad register 0006\n"},
		{0, 0x1f, "url0: url_int_miibus_readreg: bad register 001f\n"},
		{0, MII_PHYIDR1, nullptr},
		{0, MII_PHYIDR2, nullptr},
		{1, 6, nullptr},
	};
	for (const auto &c : cases) {
		memset(msgbuf, 0, sizeof(msgbuf));
		initmsgbuf(msgbuf, sizeof(msgbuf));
		KT_EXPECT_EQ(url_int_miibus_readreg(&dev, c.phy, c.reg), 0);
		KT_EXPECT_EQ(tsup_msgbuf_has("bad register"), c.line != nullptr);
		if (c.line != nullptr)
			KT_EXPECT(tsup_msgbuf_has(c.line));
	}
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	url_int_miibus_writereg(&dev, 0, 6, 0x1234);
	KT_EXPECT(tsup_msgbuf_has("url0: url_int_miibus_writereg: bad register 0006\n"));
	KT_EXPECT_EQ(sc.sc_refcnt, 0);
}

KTEST(url, completions_after_deactivation_return_at_once)
{
	fresh();
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	ifp->if_flags = IFF_UP | IFF_RUNNING;
	KT_ASSERT_EQ(url_activate(&dev, DVACT_DEACTIVATE), 0);
	// Slots with no pipe and no transfer behind them: any step past the
	// first test would touch them.
	static struct usb_xfer x;
	memset(&x, 0, sizeof(x));
	static char rxbuf[64];
	memset(rxbuf, 0, sizeof(rxbuf));
	sc.sc_rx_chain.uc_sc = &sc;
	sc.sc_rx_chain.uc_buf = rxbuf;
	sc.sc_tx_chain.uc_sc = &sc;
	// The packet in flight: never freed by a completion that returns.
	static struct mbuf m0;
	struct mbuf *const m = &m0;
	sc.sc_tx_chain.uc_mbuf = m;
	static const usb_status sts[] = {NORMAL_COMPLETION, STALLED, IOERROR};
	for (usb_status st : sts) {
		url_rxeof(&x, &sc.sc_rx_chain, st);
		url_txeof(&x, &sc.sc_tx_chain, st);
	}
	KT_EXPECT(sc.sc_tx_chain.uc_mbuf == m);
	KT_EXPECT(x.pipe == nullptr);
	KT_EXPECT_EQ(ifp->if_ipackets + ifp->if_ierrors + ifp->if_opackets + ifp->if_oerrors, 0u);
	KT_EXPECT_EQ(sc.sc_refcnt, 0);
	KT_EXPECT(!tsup_msgbuf_has("url0"));
	// A mapped PHY register is not read from the gone chip either: the
	// assertion kernel's note is all that is said.
	KT_EXPECT_EQ(url_int_miibus_readreg(&dev, 0, MII_BMSR), 0);
	char text[256];
	tsup_msgbuf_text(text, (int)sizeof(text));
	KT_EXPECT_STREQ(text, "url0: url_int_miibus_readreg: dying\n");
}

KTEST(url, phy_routines_on_a_dying_device_say_so_and_do_nothing)
{
	static const struct {
		int reg;
		const char *line;
	} cases[] = {
		// Even a register the chip does not map draws the dying note,
		// not the bad-register report.
		{MII_BMSR, "url0: url_int_miibus_readreg: dying\n"},
		{6, "url0: url_int_miibus_readreg: dying\n"},
	};
	for (const auto &c : cases) {
		fresh();
		sc.sc_dying = true;
		KT_EXPECT_EQ(url_int_miibus_readreg(&dev, 0, c.reg), 0);
		char text[256];
		tsup_msgbuf_text(text, (int)sizeof(text));
		KT_EXPECT_STREQ(text, c.line);
	}
	fresh();
	sc.sc_dying = true;
	url_int_miibus_writereg(&dev, 0, MII_BMCR, 0x8000);
	url_miibus_statchg(&dev);
	char text[256];
	tsup_msgbuf_text(text, (int)sizeof(text));
	KT_EXPECT_STREQ(text, "url0: url_int_miibus_writereg: dying\n"
	    "url0: url_miibus_statchg: dying\n");
	KT_EXPECT_EQ(sc.sc_refcnt, 0);
	// A live device's status change says nothing.
	fresh();
	url_miibus_statchg(&dev);
	KT_EXPECT(!tsup_msgbuf_has("url0"));
}
