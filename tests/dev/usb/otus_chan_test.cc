// The AR9170 driver's channel programming over a scripted command pipe in
// place of the device: a failed flush ends the sequence with its error
// and nothing more is sent.

// Every command of the driver comes here instead of the USB stack.
#define usbd_intr_transfer otus_t_intr_transfer
#include "dev/usb/if_otus.cc"
#undef usbd_intr_transfer
#include "tests/net/net_env.h"
#include "sys/msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct otus_softc sc;
int sent;	// commands handed to the pipe
int fail_at;	// the command (counted from 1) that fails, 0 none

} // namespace

// A command goes out and its reply is there at once, unless it is the
// one the test makes fail.
usb_status
otus_t_intr_transfer(struct usb_xfer *, struct usb_pipe *, uint16_t, uint32_t, void *,
    uint32_t *, const char *)
{
	sent++;
	if (sent == fail_at)
		return IOERROR;
	sc.tx_cmd.done = true;
	return NORMAL_COMPLETION;
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];
uint8_t cmdbuf[OTUS_MAX_TXCMDSZ];
struct ieee80211_channel chan1 = {2412, IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_CCK};

void
fresh(int fail)
{
	net_boot();
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "otus0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	// Any transfer record: the stand-in never looks at it.
	static int xfer;
	sc.tx_cmd.xfer = (struct usb_xfer *)&xfer;
	sc.tx_cmd.buf = cmdbuf;
	sc.txmask = 5;
	sent = 0;
	fail_at = fail;
}

} // namespace

// A reset of the baseband (the first channel after init): the fourth
// command is the flush after 0x1D4004 = 0x800, the fifth the flush after
// 0x1D4004 = 0; either failing ends the programming there with EIO. With
// no failure the sequence runs on to the frequency command.
KTEST(otus, a_failed_baseband_reset_flush_ends_the_channel_change)
{
	fresh(0);
	sc.bb_reset = 1;
	KT_ASSERT_EQ(otus_set_chan(&sc, &chan1, 0), 0);
	const int whole = sent;
	KT_EXPECT(whole > 6);
	KT_EXPECT(sc.sc_curchan == &chan1);
	static const int fails[] = {4, 5};
	for (int f : fails) {
		fresh(f);
		sc.bb_reset = 1;
		KT_EXPECT_EQ(otus_set_chan(&sc, &chan1, 0), EIO);
		KT_EXPECT_EQ(sent, f);
		KT_EXPECT(sc.sc_curchan == nullptr);
	}
}
