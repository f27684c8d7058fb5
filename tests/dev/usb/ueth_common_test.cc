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
#include "tests/runner/ktest_allocfail.h"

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

namespace {

struct mbuf *input_m[4];
int ninput;

void
t_input(struct ifnet *, struct mbuf *m)
{
	if (ninput < 4)
		input_m[ninput++] = m;
	else
		m_freem(m);
}

void
input_free(void)
{
	for (int i = 0; i < ninput; i++)
		m_freem(input_m[i]);
	ninput = 0;
}

char frame[MCLBYTES];

} // namespace

// A frame handed up in the slot's cluster, at the offset asked: the bytes,
// the lengths and the interface; a spare cluster takes the slot's place.
// One that does not fit the cluster, or with no spare to be had, is an
// input error and the slot keeps its cluster.
KTEST(ueth_common, receive_delivery_in_the_slots_cluster)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	ifp.if_input = t_input;
	for (int i = 0; i < MCLBYTES; i++)
		frame[i] = (char)(i * 7 + 1);
	const struct ktest_mem_out before = ktest_mem_out();
	struct ueth_chain c;
	memset(&c, 0, sizeof(c));
	c.uc_mbuf = ueth_newbuf();
	KT_ASSERT(c.uc_mbuf != nullptr);
	KT_EXPECT_EQ(c.uc_mbuf->m_len, MCLBYTES);
	const struct {
		int len, offset;
		bool taken;
	} cases[] = {{60, 2, true}, {MCLBYTES - 2, 2, true}, {MCLBYTES - 1, 2, false},
	    {MCLBYTES, 0, true}, {MCLBYTES + 1, 0, false}, {14, 0, true}};
	unsigned packets = 0, errors = 0;
	for (const auto &k : cases) {
		struct mbuf *slot = c.uc_mbuf;
		ninput = 0;
		KT_EXPECT_EQ(ueth_rx_deliver(&ifp, &tdev, &c, frame, k.len, k.offset), k.taken);
		packets += k.taken;
		errors += !k.taken;
		KT_EXPECT_EQ(ifp.if_ipackets, packets);
		KT_EXPECT_EQ(ifp.if_ierrors, errors);
		if (!k.taken) {
			KT_EXPECT(c.uc_mbuf == slot);
			KT_EXPECT_EQ(ninput, 0);
			continue;
		}
		KT_ASSERT_EQ(ninput, 1);
		struct mbuf *m = input_m[0];
		KT_EXPECT(m == slot);
		KT_EXPECT(c.uc_mbuf != nullptr && c.uc_mbuf != slot);
		KT_EXPECT_EQ(m->m_len, k.len);
		KT_EXPECT_EQ(m->m_pkthdr.len, k.len);
		KT_EXPECT(m->m_pkthdr.rcvif == &ifp);
		KT_EXPECT_EQ(mtod(m, char *) - (char *)m->m_ext.ext_buf, k.offset);
		KT_EXPECT_EQ(memcmp(mtod(m, char *), frame, (size_t)k.len), 0);
		input_free();
	}
	// No spare cluster: the frame is dropped, the slot keeps its own.
	struct mbuf *slot = c.uc_mbuf;
	ktest_allocfail_nth(1);
	KT_EXPECT(!ueth_rx_deliver(&ifp, &tdev, &c, frame, 60, 2));
	ktest_allocfail_off();
	KT_EXPECT(c.uc_mbuf == slot);
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 1);
	KT_EXPECT(tsup_msgbuf_has("ueth0: no memory for rx list -- packet dropped!\n"));
	ktest_allocfail_nth(2);
	KT_EXPECT(!ueth_rx_deliver(&ifp, &tdev, &c, frame, 60, 2));
	ktest_allocfail_off();
	KT_EXPECT(c.uc_mbuf == slot);
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 2);
	// A slot without a cluster.
	struct ueth_chain none;
	memset(&none, 0, sizeof(none));
	KT_EXPECT(!ueth_rx_deliver(&ifp, &tdev, &none, frame, 60, 2));
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 3);
	// The verdicts: a frame through the slot, an error, a collision, and
	// nothing for an ignored transfer.
	struct ueth_rx_frame f = {6, 20};
	c.uc_buf = frame;
	ueth_rx_verdict(&ifp, &tdev, &c, UETH_RX_FRAME, &f, 2);
	KT_ASSERT_EQ(ninput, 1);
	KT_EXPECT_EQ(input_m[0]->m_len, 20);
	KT_EXPECT_EQ(memcmp(mtod(input_m[0], char *), frame + 6, 20), 0);
	input_free();
	ueth_rx_verdict(&ifp, &tdev, &c, UETH_RX_ERROR, &f, 2);
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 4);
	ueth_rx_verdict(&ifp, &tdev, &c, UETH_RX_COLLISION, &f, 2);
	KT_EXPECT_EQ(ifp.if_collisions, 1u);
	ueth_rx_verdict(&ifp, &tdev, &c, UETH_RX_IGNORE, &f, 2);
	ueth_rx_verdict(&ifp, &tdev, &c, UETH_RX_END, &f, 2);
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 4);
	KT_EXPECT_EQ(ifp.if_collisions, 1u);
	KT_EXPECT_EQ(ifp.if_ipackets, packets + 1);
	ueth_chain_free(&c);
	KT_EXPECT(c.uc_mbuf == nullptr);
	KT_EXPECT_MEM_OUT(before);
}

// A copy 2 bytes into a fresh mbuf: a header mbuf up to small bytes, a
// cluster beyond; too long for either is dropped (true), no mbuf false.
KTEST(ueth_common, receive_copy_sizes_and_failures)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	ifp.if_input = t_input;
	for (int i = 0; i < MCLBYTES; i++)
		frame[i] = (char)(i * 5 + 3);
	const struct ktest_mem_out before = ktest_mem_out();
	const int small = MHLEN - 2;
	const struct {
		int len;
		bool ext, up;
	} cases[] = {{small, false, true}, {small + 1, true, true}, {MCLBYTES - 2, true, true},
	    {MCLBYTES - 1, true, false}, {14, false, true}};
	unsigned packets = 0, errors = 0;
	for (const auto &k : cases) {
		ninput = 0;
		KT_EXPECT(ueth_rx_copy(&ifp, frame, k.len, small));
		packets += k.up;
		errors += !k.up;
		KT_EXPECT_EQ(ifp.if_ipackets, packets);
		KT_EXPECT_EQ(ifp.if_ierrors, errors);
		KT_ASSERT_EQ(ninput, k.up ? 1 : 0);
		if (!k.up)
			continue;
		struct mbuf *m = input_m[0];
		KT_EXPECT_EQ((m->m_flags & M_EXT) != 0, k.ext);
		KT_EXPECT_EQ(m->m_len, k.len);
		KT_EXPECT_EQ(m->m_pkthdr.len, k.len);
		KT_EXPECT(m->m_pkthdr.rcvif == &ifp);
		const char *start = (m->m_flags & M_EXT) ? (char *)m->m_ext.ext_buf : m->m_pktdat;
		KT_EXPECT_EQ(mtod(m, char *) - start, 2);
		KT_EXPECT_EQ(memcmp(mtod(m, char *), frame, (size_t)k.len), 0);
		input_free();
	}
	// A header mbuf holds small + 2 at most: past that without a cluster,
	// dropped.
	KT_EXPECT(ueth_rx_copy(&ifp, frame, MHLEN - 1, MHLEN));
	KT_EXPECT_EQ(ninput, 0);
	KT_EXPECT_EQ(ifp.if_ierrors, ++errors);
	// No mbuf, then no cluster: false, and an input error each.
	ktest_allocfail_nth(1);
	KT_EXPECT(!ueth_rx_copy(&ifp, frame, 60, small));
	ktest_allocfail_off();
	ktest_allocfail_nth(2);
	KT_EXPECT(!ueth_rx_copy(&ifp, frame, small + 1, small));
	ktest_allocfail_off();
	KT_EXPECT_EQ(ifp.if_ierrors, errors + 2);
	KT_EXPECT_EQ(ifp.if_ipackets, packets);
	KT_EXPECT_EQ(ninput, 0);
	KT_EXPECT_MEM_OUT(before);
}

// A finished transmission: the timer and the active flag cleared, the
// packet counted and its mbuf freed, output restarted when more waits; a
// failure counted as an output error, but not an abort's.
KTEST(ueth_common, transmit_completion_by_status)
{
	fresh();
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	ifp.if_start = t_start;
	ifp.if_snd.ifq_maxlen = 8;
	const struct ktest_mem_out before = ktest_mem_out();
	const struct {
		usb_status st;
		bool queued;
		unsigned opackets, oerrors;
		int starts;
	} cases[] = {
		{NORMAL_COMPLETION, false, 1, 0, 0}, {NORMAL_COMPLETION, true, 2, 0, 1},
		{IOERROR, true, 2, 1, 1}, {TIMEOUT, false, 2, 2, 1}, {CANCELLED, true, 2, 2, 1},
		{NOT_STARTED, false, 2, 2, 1}, {NORMAL_COMPLETION, true, 3, 2, 2},
	};
	for (const auto &k : cases) {
		struct ueth_chain c;
		memset(&c, 0, sizeof(c));
		c.uc_mbuf = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(c.uc_mbuf != nullptr);
		struct mbuf *q = nullptr;
		if (k.queued) {
			q = m_gethdr(M_DONTWAIT, MT_DATA);
			IF_ENQUEUE(&ifp.if_snd, q);
		}
		ifp.if_timer = 5;
		ifp.if_flags |= IFF_OACTIVE;
		ueth_tx_done(&ifp, &tdev, &c, nullptr, k.st);
		KT_EXPECT_EQ(ifp.if_timer, 0);
		KT_EXPECT_EQ(ifp.if_flags & IFF_OACTIVE, 0);
		KT_EXPECT_EQ(ifp.if_opackets, k.opackets);
		KT_EXPECT_EQ(ifp.if_oerrors, k.oerrors);
		KT_EXPECT_EQ(starts, k.starts);
		if (k.st == NORMAL_COMPLETION)
			KT_EXPECT(c.uc_mbuf == nullptr);
		if (c.uc_mbuf != nullptr)
			m_freem(c.uc_mbuf);
		if (q != nullptr)
			m_freem(IF_DEQUEUE(&ifp.if_snd));
	}
	KT_EXPECT(tsup_msgbuf_has("ueth0: usb error on tx: "));
	KT_EXPECT_MEM_OUT(before);
}
