// The DM9601 driver without a device below it: once dying, its PHY
// routines make no request and, in a kernel with assertions, say which of
// them was called.

#include "dev/usb/if_udav.cc"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
struct device dev;
struct udav_softc sc;

void
fresh(void)
{
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "udav0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// No device below: a request would fault, so none may be made.
	sc.sc_udev = nullptr;
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
}

} // namespace

KTEST(udav, phy_routines_on_a_dying_device_say_so_and_do_nothing)
{
	static const struct {
		int phy;
		const char *text;
	} cases[] = {
		{0, "udav0: udav_miibus_readreg: dying\n"
		    "udav0: udav_miibus_writereg: dying\n"
		    "udav0: udav_miibus_statchg: dying\n"},
		// Dying is told before the address is looked at.
		{1, "udav0: udav_miibus_readreg: dying\n"
		    "udav0: udav_miibus_writereg: dying\n"
		    "udav0: udav_miibus_statchg: dying\n"},
	};
	for (const auto &c : cases) {
		fresh();
		sc.sc_dying = true;
		KT_EXPECT_EQ(udav_miibus_readreg(&dev, c.phy, MII_BMSR), 0);
		udav_miibus_writereg(&dev, c.phy, MII_BMCR, 0x8000);
		udav_miibus_statchg(&dev);
		char text[512];
		tsup_msgbuf_text(text, (int)sizeof(text));
		KT_EXPECT_STREQ(text, c.text);
		KT_EXPECT_EQ(sc.sc_refcnt, 0);
	}
	// Another PHY address on a live device is ignored without a word.
	fresh();
	KT_EXPECT_EQ(udav_miibus_readreg(&dev, 1, MII_BMSR), 0);
	udav_miibus_writereg(&dev, 1, MII_BMCR, 0x8000);
	udav_miibus_statchg(&dev);
	KT_EXPECT(!tsup_msgbuf_has("udav0"));
}
