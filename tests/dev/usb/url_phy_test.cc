// The RTL8150L's PHY access: only the registers the chip maps are
// reached; any other is refused with its report and no request, and the
// identifier registers read as zero without one.

#include "dev/usb/if_url.cc"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

} // namespace

KTEST(url_phy, unmapped_registers_are_refused_with_their_report)
{
	static struct device dev;
	static struct url_softc sc;
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "url0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// No device below: a request would fault, so none may be made.
	sc.sc_udev = nullptr;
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
