/*
 * Lets a Ralink chip driver run in a test with no bus front end: register accesses go to the
 * machine's bus, waits pass in virtual time and console output is kept for matching. ral_boot
 * comes first, since it hooks the console and clears the shared access point, ral_ap. ral_start_ap
 * then brings that radio up, ral_run moves time and interrupts along, and ral_exchange checks a
 * frame in each direction. A nonzero ar_base in ral_ap marks the access point as present, and
 * ral_ap_down clears it again.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_node.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/dev/ic/ralink/ral_env.h"

extern int hz;

// The chips' waits pass in virtual time.
void
delay(unsigned int us)
{
	// Widened before the multiply: in 32 bits, waits past 4294967 us would wrap.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

char console[16384];
size_t console_len;
// The output routine found by ral_boot; console_putc calls it unconditionally, so it has to be set
// before the hook goes in.
void (*machine_putc)(int);
struct device dev;
struct air_radio *ap_only[1] = {&ral_ap};

// Kept for the test and passed on to the machine's log.
void
console_putc(int c)
{
	machine_putc(c);
	// Carriage returns are left out so tests can match on a bare newline. Once 16383 characters
	// are held, later text is dropped and the earliest stays.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

// The tag's cookie is ignored: the handle is the chip's base address, so base plus offset is what
// the bus sees. A refused access panics.
uint32_t
r4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), 4, &v) != 0)
		panic("ralink test: read %#x", (unsigned)o);
	return v;
}

void
w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), 4, v) != 0)
		panic("ralink test: write %#x", (unsigned)o);
}

uint8_t
r1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), 1, &v) != 0)
		panic("ralink test: read %#x", (unsigned)o);
	return (uint8_t)v;
}

void
w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	if (hw_reg_write((uint32_t)(h + o), 1, v) != 0)
		panic("ralink test: write %#x", (unsigned)o);
}

void
barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

} // namespace

struct air_radio ral_ap;

struct bus_space ral_bst = [] {
	struct bus_space t;
	// Operations not assigned below stay null, so a driver using these tests may only make 1-byte
	// and 4-byte accesses.
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = r1;
	t.bs_r_4 = r4;
	t.bs_w_1 = w1;
	t.bs_w_4 = w4;
	t.bs_barrier = barrier;
	return t;
}();

device_t
ral_boot(const char *name, void *softc)
{
	net_boot();
	// Hooked once only: on a second boot, saving console_putc as machine_putc would make it call
	// itself without end.
	if (v_putc != console_putc) {
		machine_putc = v_putc;
		v_putc = console_putc;
	}
	console_len = 0;
	console[0] = '\0';
	// This forgets the access point without detaching it, so a test calls ral_ap_down before
	// booting again.
	memset(&ral_ap, 0, sizeof(ral_ap));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, name, sizeof(dev.dv_xname));
	dev.dv_private = softc;
	dev.dv_flags = DVF_ACTIVE;
	return &dev;
}

const char *
ral_console(void)
{
	return console;
}

// Unlike r4, takes a full physical address and gives 0 when the read fails.
uint32_t
ral_reg(uint32_t pa)
{
	uint32_t v = 0;
	(void)hw_reg_read(pa, 4, &v);
	return v;
}

void
ral_start_ap(struct ieee80211com *sta, bool privacy)
{
	struct ieee80211com *ap = air_radio_attach(&ral_ap, 0, IEEE80211_M_HOSTAP);
	struct ieee80211com *both[2] = {ap, sta};
	for (struct ieee80211com *ic : both) {
		ic->ic_des_esslen = 4;
		memcpy(ic->ic_des_essid, "zair", 4);
		if (privacy)
			ic->ic_flags |= IEEE80211_F_PRIVACY;
	}
	// Only the access point is given a channel; the station has to find it by scanning.
	ap->ic_des_chan = &ap->ic_channels[6];
	(*ap->ic_newstate)(ap, IEEE80211_S_SCAN, -1);
}

void
ral_ap_down(void)
{
	if (ral_ap.ar_base == 0)
		return;
	ieee80211_ifdetach(&ral_ap.ar_ic);
	if_detach(&ral_ap.ar_ec.ec_if);
	ral_ap.ar_base = 0;
}

// intr is called every millisecond whether or not the chip raised anything, so it must tolerate
// idle calls.
void
ral_run(uint32_t ms, int (*intr)(void *), void *arg)
{
	for (uint32_t t = 0; t < ms; t++) {
		if (ral_ap.ar_base != 0)
			air_run(ap_only, 1, 1);
		else
			hw_delay_ns(1000000);
		(void)intr(arg);
		// With hz at 100 a tick falls at t = 0, 10, 20 and so on. The count restarts with each
		// call, so even a 2 ms run gives one tick. hz must lie between 1 and 1000, or this divides
		// by zero.
		if (t % (1000 / hz) == 0) {
			hardclock_ticks = hardclock_ticks + 1;
			if (hardclock_ticks % hz == 0)
				time_uptime = time_uptime + 1;
			callout_hardclock();
			callout_softclock(nullptr);
		}
	}
}

void
ral_send(struct ifnet *ifp, const uint8_t *src, const uint8_t *dst, int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	if (len + 14 > MHLEN)
		KT_ASSERT(m_clget(m, M_DONTWAIT) != nullptr);
	struct ether_header *eh = mtod(m, struct ether_header *);
	memcpy(eh->ether_dhost, dst, 6);
	memcpy(eh->ether_shost, src, 6);
	eh->ether_type = (uint16_t)(0x88b5 >> 8 | (0x88b5 & 0xff) << 8);	// big-endian
	memset(eh + 1, 0x5a, (size_t)len);
	m->m_len = m->m_pkthdr.len = len + 14;
	// The start routine is called even when the driver's ring is full; the frame then waits on
	// if_snd.
	IF_ENQUEUE(&ifp->if_snd, m);
	(*ifp->if_start)(ifp);
}

// The slot gets its cipher first, then the key bytes, and only the finished key is passed to
// setkey. Both crypto calls return 1 on success.
void
ral_set_key(struct ieee80211com *ic, struct ieee80211_key *k, int cipher, const uint8_t *key,
    int len, const uint8_t *mac)
{
	KT_ASSERT(ieee80211_crypto_newkey(ic, cipher, IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, k) == 1);
	k->wk_keylen = (uint8_t)len;
	memcpy(k->wk_key, key, (size_t)len);
	KT_ASSERT(ieee80211_crypto_setkey(ic, k, mac) == 1);
}

// Does nothing when cipher and phase don't match, so callers can call it both before and after the
// join for any cipher.
void
ral_key_pair(struct ieee80211com *ic, int cipher, bool joined)
{
	struct ieee80211com *ap = &ral_ap.ar_ic;
	static const uint8_t wep[5] = {1, 2, 3, 4, 5};
	static const uint8_t tk[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
	    0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
	if (cipher == IEEE80211_CIPHER_WEP && !joined) {
		ral_set_key(ap, &ap->ic_crypto.cs_nw_keys[0], cipher, wep, 5, ap->ic_myaddr);
		ral_set_key(ic, &ic->ic_crypto.cs_nw_keys[0], cipher, wep, 5, ic->ic_myaddr);
		ap->ic_crypto.cs_def_txkey = 0;
		ic->ic_crypto.cs_def_txkey = 0;
	}
	if (cipher == IEEE80211_CIPHER_AES_CCM && joined) {
		// The access point has a node for the station only once it has joined. The lookup takes a
		// reference, released below after both sides are keyed with each other's address.
		struct ieee80211_node *ni = ieee80211_find_node(&ap->ic_sta, ic->ic_myaddr);
		KT_ASSERT(ni != nullptr);
		ral_set_key(ap, &ni->ni_ucastkey, cipher, tk, 16, ni->ni_macaddr);
		ral_set_key(ic, &ic->ic_bss->ni_ucastkey, cipher, tk, 16, ic->ic_bss->ni_macaddr);
		ieee80211_free_node(ni);
	}
}

void
ral_exchange(struct ieee80211com *ic, int cipher, const char *count_hook, const char *fc_hook,
    int (*intr)(void *), void *arg)
{
	struct ieee80211com *ap = &ral_ap.ar_ic;
	struct ifnet *ifp = ic->ic_ifp;
	KT_EXPECT_EQ(memcmp(ic->ic_bss->ni_bssid, ap->ic_myaddr, 6), 0);
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[6]);
	ral_key_pair(ic, cipher, true);
	const u_long in0 = ifp->if_ipackets, out0 = ifp->if_opackets;
	ral_send(ifp, ic->ic_myaddr, ap->ic_myaddr, 40);
	ral_run(20, intr, arg);
	// An absolute count, so this must be the first data the access point has received since
	// ral_boot.
	KT_EXPECT_EQ(ral_ap.ar_rx_data, 1u);
	KT_EXPECT_EQ(ral_ap.ar_rx_type, 0x88b5);
	KT_EXPECT_EQ(ral_ap.ar_rx_len, 40);
	KT_EXPECT_EQ(ifp->if_opackets, out0 + 1);
	static const uint8_t down[] = "from the access point";
	air_radio_send(&ral_ap, ic->ic_myaddr, 0x88b6, down, sizeof(down));
	ral_run(20, intr, arg);
	KT_EXPECT_EQ(ifp->if_ipackets, in0 + 1);
	KT_EXPECT_EQ((ral_ap.ar_last_tx_fc1 & IEEE80211_FC1_WEP) != 0, cipher >= 0);
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	KT_EXPECT_EQ(ifp->if_oerrors, 0u);
	KT_EXPECT_EQ(ic->ic_stats.is_rx_decryptfail, 0u);
	// The last frame the chip sent was the data frame, sealed or not:
	// the 802.11 layer's cipher header and trailer, WEP 4 + 4, CCMP 8 + 8.
	const int64_t n = hw_test_hook(count_hook, 0);
	KT_ASSERT(n > 0);
	const int64_t fc = hw_test_hook(fc_hook, n - 1);
	KT_EXPECT_EQ(fc & 0xff, 0x08);
	KT_EXPECT_EQ((fc >> 8 & IEEE80211_FC1_WEP) != 0, cipher >= 0);
	const int extra = cipher == IEEE80211_CIPHER_WEP ? 8 : cipher == IEEE80211_CIPHER_AES_CCM ? 16 : 0;
	// Header 24, LLC/SNAP 8 and payload 40 make 72 bytes in the clear, 80 with WEP and 88 with
	// CCMP.
	KT_EXPECT_EQ(fc >> 16, 24 + 8 + 40 + extra);
}
