/*
 * Drives a register-level model radio for the net80211 layer. Attaching fills in the interface and
 * the ieee80211com, then wraps the layer's state handler so that channel, beacon and scan timer
 * follow its state. air_run advances virtual time and polls air_radio_intr, which takes finished
 * transmissions, received frames and timer events, then calls air_start. One frame is in flight at
 * a time: transmit sets ar_txbusy and the TXDONE bit clears it. Outgoing frames pass through
 * air_start, seal and transmit; received ones go from receive to ieee80211_input, and data reaches
 * air_input, which records it for the tests.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "net80211/ieee80211_node.h"
#include "tests/net/net_env.h"
#include "tests/net80211/air_radio.h"
#include "tests/net80211/air_radio_regs.h"

namespace {

// How long a scan listens on each channel.
constexpr uint64_t DWELL_US = 100000;
constexpr uint32_t RETRY_LIMIT = 7;
// Bounds both directions: transmit panics on a longer frame, receive drops it and counts an input
// error.
constexpr int AIR_MAX_FRAME = 2400;

uint32_t
rd(struct air_radio *ar, uint32_t reg)
{
	uint32_t v = 0;
	if (hw_reg_read(ar->ar_base + reg, 4, &v) != 0)
		panic("air radio: read %#x", reg);
	return v;
}

void
wr(struct air_radio *ar, uint32_t reg, uint32_t v)
{
	if (hw_reg_write(ar->ar_base + reg, 4, v) != 0)
		panic("air radio: write %#x", reg);
}

uint64_t
tsf(struct air_radio *ar)
{
	// The low word must be read first: that latches the high one, so a carry between the two reads
	// cannot give a torn time.
	uint32_t lo = rd(ar, AR_TSF_LO);
	return (uint64_t)rd(ar, AR_TSF_HI) << 32 | lo;
}

struct air_radio *
softc(struct ieee80211com *ic)
{
	return (struct air_radio *)ic->ic_ifp->if_softc;
}

// Brings the radio to the layer's current channel. ar_freq remembers the last frequency written,
// so calling this before every send costs no register write unless the channel changed.
void
tune(struct air_radio *ar)
{
	struct ieee80211com *ic = &ar->ar_ic;
	if (ic->ic_curchan == IEEE80211_CHAN_ANYC || ic->ic_curchan->ic_freq == ar->ar_freq)
		return;
	ar->ar_freq = ic->ic_curchan->ic_freq;
	wr(ar, AR_FREQ, ar->ar_freq);
}

// The lowest rate of the current mode for management and group frames,
// the node's chosen rate for its data.
uint8_t
tx_rate(struct ieee80211com *ic, struct ieee80211_node *ni, bool data)
{
	// The comparison keeps ni_txrate inside the node's rate set; an empty set falls through to the
	// mode's lowest rate. Rates count 500 kb/s units and the mask takes off the basic-rate flag:
	// 0x82 becomes 2, which is 1 Mb/s.
	if (data && ni != nullptr && ni->ni_rates.rs_nrates > ni->ni_txrate)
		return (uint8_t)(ni->ni_rates.rs_rates[ni->ni_txrate] & IEEE80211_RATE_VAL);
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[ieee80211_chan2mode(ic, ic->ic_curchan)];
	return rs->rs_nrates != 0 ? (uint8_t)(rs->rs_rates[0] & IEEE80211_RATE_VAL) : 2;
}

// Puts one frame on the air; the mbuf stays the caller's.
void
transmit(struct air_radio *ar, struct mbuf *m, uint8_t rate)
{
	uint8_t buf[AIR_MAX_FRAME + 4];
	int len = m->m_pkthdr.len;
	if (len > AIR_MAX_FRAME)
		panic("air radio: frame of %d bytes", len);
	m_copydata(m, 0, len, buf);
	// The data register takes whole little-endian words, so a 30-byte frame needs eight writes;
	// the exact length goes in AR_TX_GO.
	for (int i = 0; i < len; i += 4)
		wr(ar, AR_TX_DATA, (uint32_t)buf[i] | (uint32_t)buf[i + 1] << 8 |
		    (uint32_t)buf[i + 2] << 16 | (uint32_t)buf[i + 3] << 24);
	// For 100 bytes at rate 22 this writes 0x07160064, and that write starts the transmission.
	wr(ar, AR_TX_GO, (uint32_t)len | (uint32_t)rate << 16 | RETRY_LIMIT << 24);
	ar->ar_last_tx_fc1 = buf[1];
	ar->ar_txbusy = true;
}

// Seals a frame marked protected; false when it cannot be. A key in
// "hardware" gets only its header from the layer; the radio would add the
// integrity trailer, which the receiver's layer strips, so room for it is
// added here (zeros: the air does not check it).
bool
seal(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	if ((mtod(m, struct ieee80211_frame *)->i_fc[1] & IEEE80211_FC1_WEP) == 0)
		return true;
	struct ieee80211_key *k = ieee80211_crypto_encap(ic, ni, m);
	if (k == nullptr)
		return false;
	if ((k->wk_flags & IEEE80211_KEY_SWCRYPT) == 0) {
		static const uint8_t zeros[16] = {};
		int len = m->m_pkthdr.len;
		m_copyback(m, len, (int)k->wk_cipher->ic_trailer, zeros);
		// m_copyback returns no error when it runs out of buffers, so the new length is what shows
		// whether the trailer went in.
		return m->m_pkthdr.len == len + (int)k->wk_cipher->ic_trailer;
	}
	return true;
}

// Gives back the node reference that air_start keeps while fragments are pending.
void
drop_txnode(struct air_radio *ar)
{
	if (ar->ar_txnode != nullptr)
		ieee80211_free_node(ar->ar_txnode);
	ar->ar_txnode = nullptr;
}

// Sends at most one frame per call, in a fixed order: due beacon, pending fragments, management,
// then data. With the radio busy it leaves everything queued, and the call at the end of
// air_radio_intr picks it up later.
void
air_start(struct ifnet *ifp)
{
	struct air_radio *ar = (struct air_radio *)ifp->if_softc;
	struct ieee80211com *ic = &ar->ar_ic;
	struct mbuf *m;

	if (ar->ar_txbusy)
		return;
	tune(ar);
	if (ar->ar_beacon_due && ar->ar_beacon != nullptr) {
		ar->ar_beacon_due = false;
		// The same beacon mbuf is updated in place and sent at every TBTT, so this branch does not
		// free it.
		ieee80211_beacon_update(ic, ic->ic_bss, &ar->ar_boff, ar->ar_beacon, 0);
		transmit(ar, ar->ar_beacon, tx_rate(ic, nullptr, false));
		ar->ar_beacons++;
		return;
	}
	if ((m = ar->ar_txfrags) != nullptr) {
		ar->ar_txfrags = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		if (seal(ic, ar->ar_txnode, m))
			transmit(ar, m, tx_rate(ic, ar->ar_txnode, true));
		// transmit has copied the bytes into the radio, so the mbuf can go at once, sent or not.
		m_freem(m);
		if (ar->ar_txfrags == nullptr)
			drop_txnode(ar);
		return;
	}
	if ((m = IF_DEQUEUE(&ic->ic_mgtq)) != nullptr) {
		// Management frames carry their node, with a reference, in rcvif; the reference is
		// released below once the frame is dealt with.
		struct ieee80211_node *ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
		m->m_pkthdr.rcvif = nullptr;
		if (seal(ic, ni, m))
			transmit(ar, m, tx_rate(ic, ni, false));
		m_freem(m);
		if (ni != nullptr)
			ieee80211_free_node(ni);
		return;
	}
	// Data stays on if_snd until the state is RUN; beacons, fragments and management frames above
	// do not wait for it.
	if (ic->ic_state != IEEE80211_S_RUN)
		return;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr) {
		struct ether_header eh;
		m_copydata(m, 0, sizeof(eh), &eh);
		struct ieee80211_node *ni = ieee80211_find_txnode(ic, eh.ether_dhost);
		if (ni == nullptr) {
			m_freem(m);
			ifp->if_oerrors++;
			continue;
		}
		// A sleeping station's frames wait for its poll; the one a poll
		// releases comes back marked to pass.
		if (ic->ic_opmode == IEEE80211_M_HOSTAP && (ni->ni_flags & IEEE80211_NODE_PWR_MGT) &&
		    (m->m_flags & M_PROTO1) == 0) {
			ieee80211_pwrsave(ic, ni, m);
			ieee80211_free_node(ni);
			continue;
		}
		m = ieee80211_encap(ic, m, ni);
		if (m == nullptr) {
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			continue;
		}
		// Fragments after the first go one by one as each one ends.
		struct mbuf *rest = m->m_nextpkt;
		// The first fragment must be unlinked, with the rest already saved, before it is sealed
		// and freed on its own.
		m->m_nextpkt = nullptr;
		bool ok = seal(ic, ni, m);
		if (ok)
			transmit(ar, m, tx_rate(ic, ni, true));
		m_freem(m);
		if (ok && rest != nullptr) {
			// The node reference passes to ar_txnode together with the fragments, hence the return
			// without freeing it.
			ar->ar_txfrags = rest;
			ar->ar_txnode = ni;
			return;
		}
		// Reached with fragments left when the first could not be sealed: the others are useless
		// without it.
		while (rest != nullptr) {
			struct mbuf *n = rest->m_nextpkt;
			m_freem(rest);
			rest = n;
		}
		ieee80211_free_node(ni);
		if (ok)
			return;
		// Nothing went on the air, so the loop tries the next packet.
		ifp->if_oerrors++;
	}
}

int
air_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ieee80211_ioctl(&((struct air_radio *)ifp->if_softc)->ar_ic, cmd, data);
}

int
air_init(struct ifnet *ifp)
{
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

// Received data goes no further than the test's record of it.
void
air_input(struct ifnet *ifp, struct mbuf *m)
{
	struct air_radio *ar = (struct air_radio *)ifp->if_softc;
	struct ether_header eh;
	m_copydata(m, 0, sizeof(eh), &eh);
	ar->ar_rx_data++;
	ar->ar_rx_type = (uint16_t)(((uint8_t *)&eh.ether_type)[0] << 8 |
	    ((uint8_t *)&eh.ether_type)[1]);
	int len = m->m_pkthdr.len - (int)sizeof(eh);
	// ar_rx_len keeps the full payload length while the copy stops at the 64 bytes of
	// ar_rx_payload: a 100-byte payload records length 100 and its first 64 bytes.
	ar->ar_rx_len = len;
	if (len > (int)sizeof(ar->ar_rx_payload))
		len = (int)sizeof(ar->ar_rx_payload);
	m_copydata(m, sizeof(eh), len, ar->ar_rx_payload);
	m_freem(m);
}

// Wraps the layer's handler. What follows the call tests ic_state, not nstate, because the handler
// may end in another state: an access point with its channel set is asked for SCAN and comes back
// in RUN.
int
air_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct air_radio *ar = softc(ic);
	if (ar->ar_beacon != nullptr) {
		m_freem(ar->ar_beacon);
		ar->ar_beacon = nullptr;
		wr(ar, AR_BINTVAL, 0);
	}
	// Stops the dwell timer of the state being left; it is armed again below if the layer is
	// scanning.
	ar->ar_scan_next = 0;
	tune(ar);
	int error = (*ar->ar_newstate)(ic, nstate, arg);
	// The handler may have picked another channel, so the radio is tuned again.
	tune(ar);
	if (ic->ic_state == IEEE80211_S_SCAN)
		ar->ar_scan_next = tsf(ar) + DWELL_US;
	if (ic->ic_state == IEEE80211_S_RUN && (ic->ic_opmode == IEEE80211_M_HOSTAP ||
	    ic->ic_opmode == IEEE80211_M_IBSS)) {
		ar->ar_beacon = ieee80211_beacon_alloc(ic, ic->ic_bss, &ar->ar_boff);
		if (ar->ar_beacon != nullptr)
			wr(ar, AR_BINTVAL, ic->ic_bss->ni_intval);
	}
	// A station's TBTT checks that its BSS's beacon came.
	if (ic->ic_state == IEEE80211_S_RUN && ic->ic_opmode == IEEE80211_M_STA) {
		// Counts as heard at the start, so the first TBTT after joining is not taken for a miss.
		ar->ar_bss_heard = true;
		wr(ar, AR_BINTVAL, ic->ic_bss->ni_intval);
	} else if (ic->ic_opmode == IEEE80211_M_STA) {
		wr(ar, AR_BINTVAL, 0);
	}
	return error;
}

void
receive(struct air_radio *ar)
{
	struct ieee80211com *ic = &ar->ar_ic;
	uint32_t info;
	while ((info = rd(ar, AR_RX_INFO)) != 0) {
		int len = (int)(info & 0xffff);
		int signal = (int)(int32_t)rd(ar, AR_RX_SIGNAL);
		struct mbuf *m = len <= AIR_MAX_FRAME ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR) :
		    nullptr;
		if (m == nullptr) {
			// The radio keeps showing the same frame until it is popped, so the error path must
			// pop as well or the loop would not advance.
			wr(ar, AR_RX_POP, 1);
			ic->ic_ifp->if_ierrors++;
			continue;
		}
		uint8_t *p = mtod(m, uint8_t *);
		for (int i = 0; i < len; i += 4) {
			uint32_t w = rd(ar, AR_RX_DATA);
			// The inner bound drops the padding of the last word: 10 bytes take three reads, and
			// two bytes of the third are stored.
			for (int b = 0; b < 4 && i + b < len; b++)
				p[i + b] = (uint8_t)(w >> (8 * b));
		}
		wr(ar, AR_RX_POP, 1);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ic->ic_ifp;
		// Ten bytes hold frame control, duration and one address, the shortest 802.11 frame.
		if (len < (int)10) {
			m_freem(m);
			ic->ic_ifp->if_ierrors++;
			continue;
		}
		const struct ieee80211_frame *wh = mtod(m, const struct ieee80211_frame *);
		// The second address ends at byte 16, so shorter frames must not be compared.
		if (len >= 16 && (wh->i_fc[0] & (IEEE80211_FC0_TYPE_MASK |
		    IEEE80211_FC0_SUBTYPE_MASK)) == (IEEE80211_FC0_TYPE_MGT |
		    IEEE80211_FC0_SUBTYPE_BEACON) &&
		    memcmp(wh->i_addr2, ic->ic_bss->ni_bssid, IEEE80211_ADDR_LEN) == 0)
			ar->ar_bss_heard = true;
		struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
		// The signal above the noise floor, as drivers report it.
		int rssi = signal + 95 > 0 ? signal + 95 : 0;
		// A signal of -55 dBm is passed as 40, and -100 dBm as 0. The layer takes over the mbuf;
		// the node reference stays ours to free.
		ieee80211_input(ic, m, ni, rssi, (uint32_t)tsf(ar));
		ieee80211_free_node(ni);
	}
}

} // namespace

struct ieee80211com *
air_radio_attach(struct air_radio *ar, int unit, enum ieee80211_opmode mode, uint32_t options)
{
	net_boot();
	// Clears counters, queues and pointers alike, so a radio attached before must be detached
	// first, as the tests do between cases.
	memset(ar, 0, sizeof(*ar));
	ar->ar_base = AR_BASE + (uint32_t)unit * AR_SIZE;
	if (rd(ar, AR_ID) != AR_ID_VALUE)
		panic("air radio %d: no such radio", unit);
	struct ifnet *ifp = &ar->ar_ec.ec_if;
	struct ieee80211com *ic = &ar->ar_ic;
	if_initname(ifp, "zw", unit);
	ifp->if_softc = ar;
	ifp->if_start = air_start;
	ifp->if_ioctl = air_ioctl;
	ifp->if_init = air_init;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	if_attach(ifp);

	ic->ic_ifp = ifp;
	// Unit 1 becomes 02:00:00:00:a1:01; the 0x02 marks a locally administered address.
	ic->ic_myaddr[0] = 0x02;
	ic->ic_myaddr[4] = 0xa1;
	ic->ic_myaddr[5] = (uint8_t)unit;
	// The index is the channel number, which the tests rely on: entry 1 is 2412 MHz, entry 13 is
	// 2472.
	for (u_int i = 1; i <= 13; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = IEEE80211_CHAN_B | IEEE80211_CHAN_PUREG |
		    IEEE80211_CHAN_DYN;
		if (i >= 12)
			ic->ic_channels[i].ic_flags |= IEEE80211_CHAN_PASSIVE;
	}
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	ic->ic_caps = IEEE80211_C_IBSS | IEEE80211_C_HOSTAP | IEEE80211_C_MONITOR |
	    IEEE80211_C_SHPREAMBLE;
	// With these bits the layer leaves WEP and CCMP keys without IEEE80211_KEY_SWCRYPT, the flag
	// seal looks at. TKIP is not listed and stays in software.
	if (options & AR_OPT_HWCRYPT)
		ic->ic_caps |= 1u << IEEE80211_CIPHER_WEP | 1u << IEEE80211_CIPHER_AES_CCM;
	ic->ic_phytype = 4;
	ic->ic_opmode = mode;
	ic->ic_state = IEEE80211_S_INIT;
	ieee80211_ifattach(ic);
	// Must follow ieee80211_ifattach, which installs the handler saved here; air_newstate calls it
	// through ar_newstate.
	ar->ar_newstate = ic->ic_newstate;
	ic->ic_newstate = air_newstate;
	ifp->if_input = air_input;
	ieee80211_media_init(ic, ieee80211_media_change, ieee80211_media_status);

	wr(ar, AR_ADDR_LO, (uint32_t)ic->ic_myaddr[0] | (uint32_t)ic->ic_myaddr[1] << 8 |
	    (uint32_t)ic->ic_myaddr[2] << 16 | (uint32_t)ic->ic_myaddr[3] << 24);
	wr(ar, AR_ADDR_HI, (uint32_t)ic->ic_myaddr[4] | (uint32_t)ic->ic_myaddr[5] << 8);
	// Goes live after the address is set, since the radio acknowledges frames from here on.
	wr(ar, AR_CTRL, AR_CTRL_LIVE);
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	return ic;
}

void
air_radio_intr(struct air_radio *ar)
{
	struct ieee80211com *ic = &ar->ar_ic;
	uint32_t isr = rd(ar, AR_ISR);
	// RX is left out of the acknowledgement; receive empties the queue instead.
	wr(ar, AR_ISR, isr & ~AR_INT_RX);
	if (isr & AR_INT_TXDONE) {
		uint32_t st = rd(ar, AR_TX_STATUS);
		if (st & AR_TX_ACKED)
			ar->ar_tx_acked++;
		else
			ar->ar_tx_lost++;
		// A status of 0x0700 is a lost frame after seven retries, 0x0701 one acknowledged after
		// seven.
		ar->ar_tx_retries += (st >> 8) & 0xff;
		ar->ar_txbusy = false;
	}
	// Runs before the TBTT check, so a beacon waiting in the queue still counts for the interval
	// that is ending.
	if (isr & AR_INT_RX)
		receive(ar);
	if (isr & AR_INT_TBTT) {
		ar->ar_beacon_due = true;
		if (ic->ic_opmode == IEEE80211_M_STA && ic->ic_state == IEEE80211_S_RUN) {
			if (!ar->ar_bss_heard)
				ieee80211_beacon_miss(ic);
			// Each interval must bring a beacon of its own.
			ar->ar_bss_heard = false;
		}
	}
	if (isr & AR_INT_TICK)
		ieee80211_watchdog(ic);
	// The scan's dwell timer.
	if (ar->ar_scan_next != 0 && ic->ic_state == IEEE80211_S_SCAN && tsf(ar) >= ar->ar_scan_next) {
		// Cleared before the call, because the move to the next channel comes back through
		// air_newstate, which sets a new deadline.
		ar->ar_scan_next = 0;
		ieee80211_next_scan(ic);
	}
	air_start(ic->ic_ifp);
}

void
air_run(struct air_radio *const *radios, int n, uint32_t ms)
{
	for (uint32_t t = 0; t < ms; t++) {
		// One millisecond in nanoseconds. Radios outside the array are not polled, so their frames
		// and timer events wait.
		hw_delay_ns(1000000);
		for (int i = 0; i < n; i++)
			air_radio_intr(radios[i]);
	}
}

void
air_radio_send(struct air_radio *ar, const uint8_t *dst, uint16_t type, const uint8_t *payload,
    int len)
{
	struct ifnet *ifp = &ar->ar_ec.ec_if;
	struct mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m == nullptr)
		panic("air radio: no buffer");
	uint8_t *p = mtod(m, uint8_t *);
	memcpy(p, dst, 6);
	memcpy(p + 6, ar->ar_ic.ic_myaddr, 6);
	// Ethernet types go high byte first: 0x88b5 is stored as 0x88, 0xb5.
	p[12] = (uint8_t)(type >> 8);
	p[13] = (uint8_t)type;
	memcpy(p + 14, payload, (size_t)len);
	// Header and payload share one cluster, so 14 + len must fit in it.
	m->m_len = m->m_pkthdr.len = 14 + len;
	m->m_pkthdr.rcvif = nullptr;
	IF_ENQUEUE(&ifp->if_snd, m);
	// If the radio is busy the frame stays on if_snd, and a later air_radio_intr sends it.
	air_start(ifp);
}
