/*
 * Attaches a fake 802.11 interface and records what the layer does with it in globals that tests
 * read. test_radio_attach installs the console and notice hooks, fills the record, attaches it and
 * then swaps in record_mgmt, so requests the layer makes through ic_send_mgmt are noted without a
 * frame being built. Frames that do reach the management queue are drained by radio_start, which
 * keeps a copy of the last one. Attach resets only the notice count; a test that relies on the
 * other counters or the console text starts them itself.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "kern/subr_prf.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "tests/net/net_env.h"
#include "tests/net80211/wlan_env.h"

struct sent_mgmt test_sent[512];
int test_nsent;
int test_mgtq_frames;
uint8_t test_last_fc0;
uint8_t test_last_frame[2048];
int test_last_len;
int test_last_mflags;
void (*test_after_attach)(struct ieee80211com *);
struct test_notice test_notices[64];
int test_nnotices;

namespace {

char console[16384];
size_t console_len;

// Carriage returns are dropped so tests can match plain lines. The last byte is reserved for the
// terminator, and once the buffer is full further characters are lost.
void
capture_putc(int c)
{
	if (c == '\r')
		return;
	if (console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

// Requests beyond the 512 slots are dropped, yet still reported as sent. The address is copied, so
// an entry stays valid after its node is gone.
int
record_mgmt(struct ieee80211com *, struct ieee80211_node *ni, int subtype, int arg)
{
	if (test_nsent < (int)(sizeof(test_sent) / sizeof(test_sent[0]))) {
		test_sent[test_nsent].subtype = subtype;
		test_sent[test_nsent].arg = arg;
		memcpy(test_sent[test_nsent].mac, ni->ni_macaddr, 6);
		test_nsent++;
	}
	return 0;
}

// Empties the management queue as a driver would. The queued packet carries its node in rcvif, so
// the pointer is taken out and cleared before the mbuf is freed, and the node reference that came
// with it is dropped afterwards.
void
radio_start(struct ifnet *ifp)
{
	struct ieee80211com *ic = &((struct test_radio *)ifp->if_softc)->tr_ic;
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ic->ic_mgtq)) != nullptr) {
		struct ieee80211_node *ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
		test_last_fc0 = mtod(m, uint8_t *)[0];
		// The copy is cut to the size of test_last_frame, and the recorded length is cut with it.
		test_last_len = m->m_pkthdr.len > 2048 ? 2048 : m->m_pkthdr.len;
		m_copydata(m, 0, test_last_len, test_last_frame);
		test_last_mflags = (int)m->m_flags;
		test_mgtq_frames++;
		m->m_pkthdr.rcvif = nullptr;
		m_freem(m);
		if (ni != nullptr)
			ieee80211_free_node(ni);
	}
}

int
radio_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ether_ioctl(ifp, cmd, data);
}

int
radio_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

// Every routing-socket event passes the old-format family's hooks: the
// test stands in that family to see the 802.11 notices.
void
record_notice(struct ifnet *, int what, void *data, size_t len)
{
	if (test_nnotices >= 64)
		return;
	struct test_notice *n = &test_notices[test_nnotices++];
	n->what = what;
	// The full length is kept even when the data is cut to 32 bytes: a 40-byte notice shows len 40
	// with its first 32 bytes.
	n->len = (int)len;
	if (len > sizeof(n->data))
		len = sizeof(n->data);
	if (len != 0)
		memcpy(n->data, data, len);
}

// Only the last hook, the one for 802.11 notices, records anything; the others are there so that
// every slot can be called.
const struct rt_compat_hooks notice_hooks = {
	[](int, const struct rt_addrinfo *, int, int) {},
	[](struct ifnet *) {},
	[](int, struct ifaddr *, int, struct rtentry *) {},
	[](struct ifnet *, int) {},
	record_notice,
};

} // namespace

const char *
test_console(void)
{
	return console;
}

void
test_console_reset(void)
{
	console_len = 0;
	console[0] = '\0';
}

void
test_mac(uint8_t *mac, int n)
{
	// 0x02 is a locally administered unicast address. The number goes in high byte first, so 300
	// ends in 01:2c. 128 would give the address of radio 0 itself, whose last byte is 0x80 plus
	// the unit.
	mac[0] = 0x02;
	mac[1] = 0;
	mac[2] = 0;
	mac[3] = 0;
	mac[4] = (uint8_t)(n >> 8);
	mac[5] = (uint8_t)n;
}

struct ieee80211com *
test_radio_attach(struct test_radio *tr, int unit, uint32_t caps, uint32_t options,
    void (*prepare)(struct ieee80211com *))
{
	net_boot();
	v_putc = capture_putc;
	rt_compat_hooks = &notice_hooks;
	test_nnotices = 0;
	// Clearing the whole record wipes any earlier attachment, so a radio that is still attached
	// must be detached before its record is used again.
	memset(tr, 0, sizeof(*tr));
	struct ifnet *ifp = &tr->tr_ec.ec_if;
	struct ieee80211com *ic = &tr->tr_ic;
	if_initname(ifp, "tw", unit);
	ifp->if_softc = tr;
	ifp->if_start = radio_start;
	ifp->if_ioctl = radio_ioctl;
	ifp->if_init = radio_init;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	if_attach(ifp);

	ic->ic_ifp = ifp;
	ic->ic_myaddr[0] = 0x02;
	ic->ic_myaddr[5] = (uint8_t)(0x80 + unit);
	uint16_t g = (options & TR_ONLY_B) ? (uint16_t)IEEE80211_CHAN_B :
	    (uint16_t)(IEEE80211_CHAN_B | IEEE80211_CHAN_PUREG | IEEE80211_CHAN_DYN);
	// Channels are stored at the index equal to their number, so ic_channels[6] is channel 6.
	for (u_int i = 1; i <= 13; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = g;
		if (i >= 12)
			ic->ic_channels[i].ic_flags |= IEEE80211_CHAN_PASSIVE;
	}
	if (options & TR_5GHZ) {
		for (u_int i = 36; i <= 48; i += 4) {
			ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_5GHZ);
			ic->ic_channels[i].ic_flags = IEEE80211_CHAN_A;
		}
		ic->ic_sup_rates[IEEE80211_MODE_11A] = ieee80211_std_rateset_11a;
	}
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	if ((options & TR_ONLY_B) == 0)
		ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	ic->ic_caps = caps;
	ic->ic_phytype = 4;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	// This has to run before ieee80211_ifattach, which works from the channels, rates and
	// capabilities set so far.
	if (prepare != nullptr)
		prepare(ic);
	ieee80211_ifattach(ic);
	// Installed after attach so that the recorder is the handler in place. A test that calls
	// ieee80211_send_mgmt directly passes it by and gets a real frame on the queue.
	ic->ic_send_mgmt = record_mgmt;
	if (test_after_attach != nullptr) {
		// Cleared after one use, so the hook cannot leak into the next attach.
		test_after_attach(ic);
		test_after_attach = nullptr;
	}
	ieee80211_media_init(ic, ieee80211_media_change, ieee80211_media_status);
	return ic;
}
