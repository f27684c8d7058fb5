// The AR9170 driver's initialisation and channel programming over a
// scripted command pipe in place of the device: a failed flush ends the
// sequence with its error and nothing more is sent.

// Every command and task of the driver comes here instead of the USB
// stack.
#define usbd_intr_transfer otus_t_intr_transfer
#define usb_add_task otus_t_add_task
#include "dev/usb/if_otus.cc"
#undef usbd_intr_transfer
#undef usb_add_task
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

// The EDCA set-up is queued for the task; it never runs here.
void
otus_t_add_task(struct usb_device *, struct usb_task *, int)
{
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

namespace {

int newstates;

int
count_newstate(struct ieee80211com *, enum ieee80211_state, int)
{
	newstates++;
	return 0;
}

// An interface in station mode with its address, on channel 1.
struct ifnet *
station(int fail)
{
	fresh(fail);
	static struct sockaddr_dl sdl;
	memset(&sdl, 0, sizeof(sdl));
	sdl.sdl_alen = 6;
	static const uint8_t mac[6] = {0x02, 0x00, 0x5a, 0x0e, 0x00, 0x0a};
	memcpy(sdl.sdl_data, mac, sizeof(mac));
	static struct ieee80211_node bss;
	memset(&bss, 0, sizeof(bss));
	struct ifnet *ifp = &sc.sc_ec.ec_if;
	ifp->if_softc = &sc;
	ifp->if_sadl = &sdl;
	sc.sc_ic.ic_ifp = ifp;
	sc.sc_ic.ic_opmode = IEEE80211_M_STA;
	sc.sc_ic.ic_bss = &bss;
	sc.sc_ic.ic_ibss_chan = &chan1;
	sc.sc_ic.ic_newstate = count_newstate;
	newstates = 0;
	return ifp;
}

} // namespace

// Initialisation: the 31 MAC writes go as five commands, the address
// (6) and the mode (7) one command each, and the last is the flush that
// starts the MAC; a failure of any of those flushes ends the
// initialisation with its error, the interface not running and no state
// change asked.
KTEST(otus, a_failed_address_or_mode_flush_ends_the_initialisation)
{
	struct ifnet *ifp = station(0);
	KT_ASSERT_EQ(otus_init(ifp), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(newstates, 1);
	// The last command is the flush of 0x1C3D30 = 0x100 after the channel.
	const int fails[] = {6, 7, sent};
	for (int f : fails) {
		ifp = station(f);
		KT_EXPECT_EQ(otus_init(ifp), EIO);
		KT_EXPECT_EQ(sent, f);
		KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
		KT_EXPECT_EQ(newstates, 0);
		KT_EXPECT(!sc.write_busy);
	}
}
