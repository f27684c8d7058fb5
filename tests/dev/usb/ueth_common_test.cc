// The shared pieces of the USB Ethernet adapter drivers that decide what
// happens after a failure: the receive completion's verdict on each
// status (what a stop's abort ends is not resubmitted, a stall is
// cleared) and the watchdog, which completes the stuck transfer and
// restarts output without re-initialising the interface; an adapter
// with no PHY answering attaches with the one medium none.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/msgbuf.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ueth_common.h"
#include "dev/mii/mii.h"
#include "net/if_ether.h"
#include "dev/usb/usbdivar.h"
#include "tests/net/net_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

int starts, inits, txeofs;
usb_status txeof_status;
struct usb_xfer *txeof_xfer;

void
t_start(struct ifnet *)
{
	starts++;
}

int
t_init(struct ifnet *)
{
	inits++;
	return 0;
}

void
t_txeof(struct usb_xfer *x, void *, usb_status st)
{
	txeofs++;
	txeof_xfer = x;
	txeof_status = st;
}

int probes;

int
t_nophy_read(device_t, int, int reg)
{
	probes += reg == MII_BMSR;
	return 0;
}

void
t_write(device_t, int, int, int)
{
}

void
t_statchg(device_t)
{
}

int
t_change(struct ifnet *)
{
	return 0;
}

void
t_status(struct ifnet *, struct ifmediareq *)
{
}

struct device tdev;
alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

void
fresh(void)
{
	net_boot();
	memset(&tdev, 0, sizeof(tdev));
	strlcpy(tdev.dv_xname, "ueth0", sizeof(tdev.dv_xname));
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	starts = inits = txeofs = 0;
	txeof_xfer = nullptr;
}

} // namespace

KTEST(ueth_common, receive_failures_by_status)
{
	static const struct {
		usb_status st;
		bool resubmit;
		const char *line;	// the report, or null for none
	} cases[] = {
		// A stop's abort ends the transfer: not resubmitted, not reported.
		{CANCELLED, false, nullptr},
		{NOT_STARTED, false, nullptr},
		{IOERROR, true, "ueth0: usb errors on rx: IOERROR\n"},
		{TIMEOUT, true, "ueth0: usb errors on rx: TIMEOUT\n"},
	};
	for (const auto &c : cases) {
		fresh();
		struct timeval last;
		memset(&last, 0, sizeof(last));
		KT_EXPECT_EQ(ueth_rx_failed(&tdev, nullptr, c.st, nullptr, &last), c.resubmit);
		KT_EXPECT_EQ(tsup_msgbuf_has("usb errors on rx"), c.line != nullptr);
		if (c.line != nullptr)
			KT_EXPECT(tsup_msgbuf_has(c.line));
	}
	// The counting form reports the count, then starts it again.
	fresh();
	struct timeval last;
	memset(&last, 0, sizeof(last));
	unsigned count = 2;
	KT_EXPECT(ueth_rx_failed(&tdev, nullptr, IOERROR, &count, &last));
	KT_EXPECT(tsup_msgbuf_has("ueth0: 3 usb errors on rx: IOERROR\n"));
	KT_EXPECT_EQ(count, 0u);
}

KTEST(ueth_common, watchdog_resumes_output_without_reinitialising)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	ifp.if_start = t_start;
	ifp.if_init = t_init;
	ifp.if_snd.ifq_maxlen = 8;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	IF_ENQUEUE(&ifp.if_snd, m);
	static struct usb_xfer x;
	memset(&x, 0, sizeof(x));
	x.status = TIMEOUT;
	struct ueth_chain c;
	memset(&c, 0, sizeof(c));
	c.uc_xfer = &x;
	ueth_watchdog(&ifp, &tdev, &c, t_txeof);
	KT_EXPECT(tsup_msgbuf_has("ueth0: watchdog timeout\n"));
	KT_EXPECT_EQ(ifp.if_oerrors, 1u);
	// The stuck transfer completes with its own status, and the queued
	// packet goes out through start; init is never called.
	KT_EXPECT_EQ(txeofs, 1);
	KT_EXPECT(txeof_xfer == &x);
	KT_EXPECT_EQ(txeof_status, TIMEOUT);
	KT_EXPECT_EQ(starts, 1);
	KT_EXPECT_EQ(inits, 0);
	// Nothing queued: nothing to start.
	m_freem(IF_DEQUEUE(&ifp.if_snd));
	ueth_watchdog(&ifp, &tdev, &c, t_txeof);
	KT_EXPECT_EQ(ifp.if_oerrors, 2u);
	KT_EXPECT_EQ(txeofs, 2);
	KT_EXPECT_EQ(starts, 1);
	KT_EXPECT_EQ(inits, 0);
}

KTEST(ueth_common, no_phy_attaches_with_media_none)
{
	fresh();
	probes = 0;
	static struct ethercom ec;
	static struct mii_data mii;
	memset(&ec, 0, sizeof(ec));
	memset(&mii, 0, sizeof(mii));
	ueth_mii_attach(&tdev, &ec, &mii, t_nophy_read, t_write, t_statchg, t_change, t_status);
	KT_EXPECT_EQ(probes, 32);
	KT_EXPECT(LIST_FIRST(&mii.mii_phys) == nullptr);
	KT_EXPECT(ec.ec_mii == &mii);
	// Its own entry, chosen at once: no fallback from a missing match.
	KT_ASSERT(mii.mii_media.ifm_cur != nullptr);
	KT_EXPECT_EQ(mii.mii_media.ifm_cur->ifm_media, 0x22);
	KT_EXPECT(!tsup_msgbuf_has("no match"));
	int entries = 0;
	struct ifmedia_entry *e;
	TAILQ_FOREACH(e, &mii.mii_media.ifm_list, ifm_list)
		entries++;
	KT_EXPECT_EQ(entries, 1);
}
