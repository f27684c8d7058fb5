// Attach and detach of a radio, its channel table and the conversions
// between channels, frequencies, PHY modes, rates and media words.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"

// Keeps the software state of 802.11 radios and translates between channels, modes, rates and the
// media words of ifmedia. A driver fills in its channels and rate sets, then calls
// ieee80211_ifattach, which derives the mode capabilities, and after it ieee80211_media_init,
// which builds the media list from them. User changes arrive through ieee80211_media_change, which
// checks the whole request before ieee80211_setmode and the later steps alter anything. Callbacks
// are handed only the ifnet and find their radio on a global list that vap_setup and vap_teardown
// maintain.
const char *const ieee80211_phymode_name[IEEE80211_MODE_MAX] = {
	"auto", "11a", "11b", "11g", "FH", "turboA", "turboG",
};

// Rates are in units of 500 kbit/s, so 12 is 6 Mbps and 11 is 5.5 Mbps.
const struct ieee80211_rateset ieee80211_std_rateset_11a = {8, {12, 18, 24, 36, 48, 72, 96, 108}};
const struct ieee80211_rateset ieee80211_std_rateset_11b = {4, {2, 4, 11, 22}};
const struct ieee80211_rateset ieee80211_std_rateset_11g =
    {12, {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108}};

struct ieee80211com *ieee80211_list;
struct ieee80211com_head ieee80211com_head = LIST_HEAD_INITIALIZER(ieee80211com_head);
// One bit per possible id, 256 in all; a set bit means the id is in use.
uint8_t ieee80211_vapmap[32];

namespace {

// Indexed by mode, giving the flags a channel must carry in full to belong to it. The order must
// match ieee80211_phymode_name and mopts, which use the same index.
constexpr uint16_t chanflags[IEEE80211_MODE_MAX] = {
	0,
	IEEE80211_CHAN_A,
	IEEE80211_CHAN_B,
	IEEE80211_CHAN_PUREG,
	IEEE80211_CHAN_FHSS,
	IEEE80211_CHAN_T,
	IEEE80211_CHAN_108G,
};

// Turbo modes have no media mode of their own: they are the 11a or 11g word plus the turbo flag,
// and ieee80211_media_change takes them apart again.
constexpr int mopts[IEEE80211_MODE_MAX] = {
	IFM_AUTO,
	IFM_IEEE80211_11A,
	IFM_IEEE80211_11B,
	IFM_IEEE80211_11G,
	IFM_IEEE80211_FH,
	IFM_IEEE80211_11A | IFM_IEEE80211_TURBO,
	IFM_IEEE80211_11G | IFM_IEEE80211_TURBO,
};

// The key joins a rate and a media mode in one word, which works because the mode bits lie above
// the rate value. One rate can thus map to different subtypes per mode: 2 is FH1 under FH but DS1
// under 11b.
struct ratemedia {
	u_int match;
	int media;
};

constexpr ratemedia rates[] = {
	{2 | IFM_IEEE80211_FH, IFM_IEEE80211_FH1},
	{4 | IFM_IEEE80211_FH, IFM_IEEE80211_FH2},
	{2 | IFM_IEEE80211_11B, IFM_IEEE80211_DS1},
	{4 | IFM_IEEE80211_11B, IFM_IEEE80211_DS2},
	{11 | IFM_IEEE80211_11B, IFM_IEEE80211_DS5},
	{22 | IFM_IEEE80211_11B, IFM_IEEE80211_DS11},
	{44 | IFM_IEEE80211_11B, IFM_IEEE80211_DS22},
	{12 | IFM_IEEE80211_11A, 10},
	{18 | IFM_IEEE80211_11A, 11},
	{24 | IFM_IEEE80211_11A, 12},
	{36 | IFM_IEEE80211_11A, 13},
	{48 | IFM_IEEE80211_11A, 14},
	{72 | IFM_IEEE80211_11A, 15},
	{96 | IFM_IEEE80211_11A, 16},
	{108 | IFM_IEEE80211_11A, 17},
	{2 | IFM_IEEE80211_11G, IFM_IEEE80211_DS1},
	{4 | IFM_IEEE80211_11G, IFM_IEEE80211_DS2},
	{11 | IFM_IEEE80211_11G, IFM_IEEE80211_DS5},
	{22 | IFM_IEEE80211_11G, IFM_IEEE80211_DS11},
	{12 | IFM_IEEE80211_11G, 10},
	{18 | IFM_IEEE80211_11G, 11},
	{24 | IFM_IEEE80211_11G, 12},
	{36 | IFM_IEEE80211_11G, 13},
	{48 | IFM_IEEE80211_11G, 14},
	{72 | IFM_IEEE80211_11G, 15},
	{96 | IFM_IEEE80211_11G, 16},
	{108 | IFM_IEEE80211_11G, 17},
};
static_assert(sizeof(rates) / sizeof(rates[0]) == 27);

// The way back from rates[], indexed by media subtype: the subtypes 10 to 17 used there yield 12
// to 108 here. Entry 0 is autoselect and gives -1; a 0 marks a subtype that has no rate.
constexpr int ieeerates[] = {
	-1, 0, 0, 2, 4, 4, 11, 22, 2, 44, 12, 18, 24, 36, 48, 72, 96, 108, 144,
};
static_assert(sizeof(ieeerates) / sizeof(ieeerates[0]) == 19);

// Takes the lowest free id. If byte 0 is 0xff and byte 1 is 0x05, bit 1 of byte 1 is the first
// clear one and the id is 1 * 8 + 1 = 9. The map and the list change together under splvm, so a
// lookup cannot meet a half-made entry.
void
vap_setup(struct ieee80211com *ic)
{
	int s = splvm();
	u_int i;
	for (i = 0; i < sizeof(ieee80211_vapmap) && ieee80211_vapmap[i] == 0xff; i++)
		;
	if (i == sizeof(ieee80211_vapmap))
		panic("vap table full");
	u_int bit = 0;
	while (ieee80211_vapmap[i] & (1 << bit))
		bit++;
	ieee80211_vapmap[i] |= (uint8_t)(1 << bit);
	ic->ic_vap = (int)(i * 8 + bit);
	ic->ic_next = ieee80211_list;
	ieee80211_list = ic;
	splx(s);
}

void
vap_teardown(struct ieee80211com *ic)
{
	int s = splvm();
	// Walking by the address of each link lets the list head and a middle element be unlinked in
	// the same way.
	for (struct ieee80211com **p = &ieee80211_list; *p != nullptr; p = &(*p)->ic_next) {
		if (*p == ic) {
			*p = ic->ic_next;
			break;
		}
	}
	// The id indexes the map, so it is checked before use. A clear bit means the id was released
	// already or never handed out, and the kernel stops rather than let the map drift from the
	// list.
	if (ic->ic_vap < 0 || ic->ic_vap > 255)
		panic("invalid vap id %d", ic->ic_vap);
	u_int byte = (u_int)ic->ic_vap / 8, bit = (u_int)ic->ic_vap % 8;
	if ((ieee80211_vapmap[byte] & (1 << bit)) == 0)
		panic("vap id %d not allocated", ic->ic_vap);
	ieee80211_vapmap[byte] &= (uint8_t)~(1 << bit);
	splx(s);
}

bool
chan_matches(const struct ieee80211_channel *c, enum ieee80211_phymode mode)
{
	// Empty table entries have no flags, and so do the ones ieee80211_ifattach has thrown out.
	if (c->ic_flags == 0)
		return false;
	// Auto mode takes in every usable channel but the turbo ones, which need their mode chosen
	// explicitly.
	if (mode == IEEE80211_MODE_AUTO)
		return (c->ic_flags & IEEE80211_CHAN_TURBO) == 0;
	// All the mode's bits must be present; sharing only the band is not enough.
	return (c->ic_flags & chanflags[mode]) == chanflags[mode];
}

// Adds a media word and its operating-mode variants.
void
media_add_variants(struct ieee80211com *ic, int mword)
{
	ifmedia_add(&ic->ic_media, mword, 0, nullptr);
	if (ic->ic_caps & IEEE80211_C_IBSS)
		ifmedia_add(&ic->ic_media, mword | IFM_IEEE80211_ADHOC, 0, nullptr);
	if (ic->ic_caps & IEEE80211_C_HOSTAP)
		ifmedia_add(&ic->ic_media, mword | IFM_IEEE80211_HOSTAP, 0, nullptr);
	// Ad-hoc demo mode has no media option of its own and is written as ad-hoc plus IFM_FLAG0, the
	// pair ieee80211_media_change looks for.
	if (ic->ic_caps & IEEE80211_C_AHDEMO)
		ifmedia_add(&ic->ic_media, mword | IFM_IEEE80211_ADHOC | IFM_FLAG0, 0, nullptr);
	if (ic->ic_caps & IEEE80211_C_MONITOR)
		ifmedia_add(&ic->ic_media, mword | IFM_IEEE80211_MONITOR, 0, nullptr);
}

// Returns an index into the mode's rate set, not a rate, or -1. The mask drops the basic-rate
// mark, so a rate matches whether or not it is marked basic.
int
findrate(struct ieee80211com *ic, enum ieee80211_phymode mode, int rate)
{
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
	for (int i = 0; i < rs->rs_nrates; i++)
		if ((rs->rs_rates[i] & IEEE80211_RATE_VAL) == rate)
			return i;
	return -1;
}

} // namespace

int
ieee80211_default_reset(struct ifnet *)
{
	return ENETRESET;
}

// The driver must have filled in ic_ifp, the address, the channel table and the supported rates
// beforehand. The steps depend on their order: the channels yield the mode capabilities, and
// ieee80211_setmode refuses a mode without them.
void
ieee80211_ifattach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic->ic_ifp;

	ieee80211_init();
	ether_ifattach(ifp, ic->ic_myaddr);
	bpf_attach(ifp, 105, 30, &ic->ic_rawbpf);
	ieee80211_crypto_attach(ic);

	memset(ic->ic_chan_avail, 0, sizeof(ic->ic_chan_avail));
	// Auto is supported by every radio; the other bits are earned by channels in the loop below.
	ic->ic_modecaps |= 1 << IEEE80211_MODE_AUTO;
	for (u_int i = 0; i <= IEEE80211_CHAN_MAX; i++) {
		struct ieee80211_channel *c = &ic->ic_channels[i];
		if (c->ic_flags == 0)
			continue;
		// The entry's own frequency names its number: a pointer into the
		// table always gives back its index.
		if (ieee80211_mhz2ieee(c->ic_freq, c->ic_flags) != i) {
			if_printf(ifp, "bad channel ignored; freq %u flags %x number %u\n",
			    c->ic_freq, c->ic_flags, i);
			// Without its flags the entry counts as empty for every later scan of the table.
			c->ic_flags = 0;
			continue;
		}
		setbit_chan(ic->ic_chan_avail, i);
		if (IEEE80211_IS_CHAN_A(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_11A;
		if (IEEE80211_IS_CHAN_B(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_11B;
		if (IEEE80211_IS_CHAN_PUREG(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_11G;
		if (IEEE80211_IS_CHAN_FHSS(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_FH;
		if (IEEE80211_IS_CHAN_T(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_TURBO_A;
		if (IEEE80211_IS_CHAN_108G(c))
			ic->ic_modecaps |= 1 << IEEE80211_MODE_TURBO_G;
		// The first usable channel becomes current, unless the driver has already picked one.
		if (ic->ic_curchan == nullptr)
			ic->ic_curchan = c;
	}

	// A mode preset by the driver but not backed by any channel falls back to auto, which the loop
	// cannot have left unset.
	if ((ic->ic_modecaps & (1 << ic->ic_curmode)) == 0)
		ic->ic_curmode = IEEE80211_MODE_AUTO;
	ic->ic_des_chan = IEEE80211_CHAN_ANYC;
	(void)ieee80211_setmode(ic, (enum ieee80211_phymode)ic->ic_curmode);

	if (ic->ic_bintval == 0)
		ic->ic_bintval = IEEE80211_BINTVAL_DEFAULT;
	// Seven beacon intervals: with an interval of 100 the timeout is 700. The default interval has
	// to be in place first, and the listen interval below falls back on it too.
	ic->ic_bmisstimeout = (uint16_t)(7 * ic->ic_bintval);
	ic->ic_dtim_period = 1;
	mutex_init(&ic->ic_beaconlock, MUTEX_DEFAULT, IPL_NET);
	if (ic->ic_lintval == 0)
		ic->ic_lintval = ic->ic_bintval;
	ic->ic_txpowlimit = IEEE80211_TXPOWER_MAX;

	LIST_INSERT_HEAD(&ieee80211com_head, ic, ic_list);
	ieee80211_node_attach(ic);
	ieee80211_proto_attach(ic);
	vap_setup(ic);
	ieee80211_sysctl_attach(ic);
	// A driver's own handler is kept; only an empty pointer is filled.
	if (ic->ic_reset == nullptr)
		ic->ic_reset = ieee80211_default_reset;
}

// The radio leaves the lookup list first, so ieee80211_find_instance and ieee80211_find_vap no
// longer return it while the rest is being taken down. The media list goes as well, though
// ieee80211_ifattach did not create it.
void
ieee80211_ifdetach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic->ic_ifp;

	vap_teardown(ic);
	ieee80211_sysctl_detach(ic);
	ieee80211_proto_detach(ic);
	ieee80211_crypto_detach(ic);
	ieee80211_node_detach(ic);
	LIST_REMOVE(ic, ic_list);
	ifmedia_delete_instance(&ic->ic_media, IFM_INST_ANY);
	mutex_destroy(&ic->ic_beaconlock);
	bpf_detach(ifp);
	ether_ifdetach(ifp);
}

// Returns null for an interface that is not on the list, which is the case before
// ieee80211_ifattach and after ieee80211_ifdetach. The interrupt level guards only the walk;
// keeping the instance attached while the result is used is up to the caller.
struct ieee80211com *
ieee80211_find_instance(struct ifnet *ifp)
{
	int s = splvm();
	struct ieee80211com *ic;
	for (ic = ieee80211_list; ic != nullptr; ic = ic->ic_next)
		if (ic->ic_ifp == ifp)
			break;
	splx(s);
	return ic;
}

struct ieee80211com *
ieee80211_find_vap(const uint8_t *mac)
{
	int s = splvm();
	struct ieee80211com *ic;
	for (ic = ieee80211_list; ic != nullptr; ic = ic->ic_next)
		if (memcmp(ic->ic_myaddr, mac, IEEE80211_ADDR_LEN) == 0)
			break;
	splx(s);
	return ic;
}

// In the 2.4 GHz band channels lie 5 MHz apart up to 13, so 2412 gives (2412 - 2407) / 5 = 1.
// Channel 14 stands alone at 2484, and numbers from 15 on are 20 MHz apart starting at 2512. At 5
// GHz, 5180 gives 36. Without a band flag the frequency itself selects the formula.
u_int
ieee80211_mhz2ieee(u_int freq, u_int flags)
{
	if (flags & IEEE80211_CHAN_2GHZ) {
		if (freq == 2484)
			return 14;
		if (freq < 2484)
			return (freq - 2407) / 5;
		return 15 + (freq - 2512) / 20;
	}
	if (flags & IEEE80211_CHAN_5GHZ)
		return (freq - 5000) / 5;
	if (freq == 2484)
		return 14;
	if (freq < 2484)
		return (freq - 2407) / 5;
	if (freq < 5000)
		return 15 + (freq - 2512) / 20;
	return (freq - 5000) / 5;
}

// The inverse of ieee80211_mhz2ieee as long as the band is given. Without it, numbers below 27 are
// read as 2.4 GHz: channel 16 gives 2532, while with the 5 GHz flag it gives 5080.
u_int
ieee80211_ieee2mhz(u_int chan, u_int flags)
{
	if (flags & IEEE80211_CHAN_2GHZ) {
		if (chan == 14)
			return 2484;
		if (chan < 14)
			return 2407 + chan * 5;
		return 2512 + (chan - 15) * 20;
	}
	if (flags & IEEE80211_CHAN_5GHZ)
		return 5000 + chan * 5;
	if (chan == 14)
		return 2484;
	if (chan < 14)
		return 2407 + chan * 5;
	if (chan < 27)
		return 2512 + (chan - 15) * 20;
	return 5000 + chan * 5;
}

u_int
ieee80211_chan2ieee(struct ieee80211com *ic, const struct ieee80211_channel *c)
{
	// The wildcard is a marker and not a table entry, so it is sorted out before c is used as a
	// pointer.
	if (c == IEEE80211_CHAN_ANYC)
		return IEEE80211_CHAN_ANY;
	if (c == nullptr) {
		if_printf(ic->ic_ifp, "invalid channel (NULL)\n");
		return 0;
	}
	// The number is simply the position in this radio's table. A copy of a channel, or a channel
	// of another radio, fails the range test and yields 0 with a message.
	if (c >= &ic->ic_channels[0] && c <= &ic->ic_channels[IEEE80211_CHAN_MAX])
		return (u_int)(c - ic->ic_channels);
	if_printf(ic->ic_ifp, "invalid channel freq %u flags %x\n", c->ic_freq, c->ic_flags);
	return 0;
}

// Needs a real channel, since its flags are read at once. Turbo is tested before plain 5 GHz, as a
// turbo channel in that band would pass that test as well.
enum ieee80211_phymode
ieee80211_chan2mode(struct ieee80211com *ic, const struct ieee80211_channel *c)
{
	if (IEEE80211_IS_CHAN_T(c))
		return IEEE80211_MODE_TURBO_A;
	if (IEEE80211_IS_CHAN_5GHZ(c))
		return IEEE80211_MODE_11A;
	if (IEEE80211_IS_CHAN_FHSS(c))
		return IEEE80211_MODE_FH;
	// Such a channel can serve several modes, so the current mode decides; 11g is the answer when
	// that mode is neither turbo G nor 11b.
	if (c->ic_flags & (IEEE80211_CHAN_OFDM | IEEE80211_CHAN_DYN)) {
		if (ic->ic_curmode == IEEE80211_MODE_TURBO_G)
			return IEEE80211_MODE_TURBO_G;
		if (ic->ic_curmode == IEEE80211_MODE_11B)
			return IEEE80211_MODE_11B;
		return IEEE80211_MODE_11G;
	}
	return IEEE80211_MODE_11B;
}

// Returns EINVAL, with the radio unchanged, if the mode is not supported or no channel fits it.
int
ieee80211_setmode(struct ieee80211com *ic, enum ieee80211_phymode mode)
{
	if ((ic->ic_modecaps & (1 << mode)) == 0) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: mode %u not supported (caps 0x%x)\n",
		    __func__, mode, ic->ic_modecaps);
		return EINVAL;
	}
	if ((int)mode >= IEEE80211_MODE_MAX)
		panic("Unexpected mode %u", mode);

	// Collected in a local map, so that the active channels in use survive if none is found for
	// the new mode.
	ieee80211_chanmap active;
	memset(active, 0, sizeof(active));
	bool any = false;
	for (u_int i = 0; i <= IEEE80211_CHAN_MAX; i++) {
		if (chan_matches(&ic->ic_channels[i], mode)) {
			setbit_chan(active, i);
			any = true;
		}
	}
	if (!any) {
		IEEE80211_DPRINTF(ic, IEEE80211_MSG_ANY, "%s: no channels found for mode %u\n",
		    __func__, mode);
		return EINVAL;
	}
	memcpy(ic->ic_chan_active, active, sizeof(active));

	// The IBSS channel must be one of the active ones; otherwise the lowest active channel
	// replaces it. The search always succeeds, because at least one bit was set above.
	if (ic->ic_ibss_chan == nullptr ||
	    !isset_chan(ic->ic_chan_active, ieee80211_chan2ieee(ic, ic->ic_ibss_chan))) {
		u_int i;
		for (i = 0; i <= IEEE80211_CHAN_MAX; i++)
			if (isset_chan(ic->ic_chan_active, i))
				break;
		if (i > IEEE80211_CHAN_MAX)
			panic("Bad IBSS channel %u", ieee80211_chan2ieee(ic, ic->ic_ibss_chan));
		ic->ic_ibss_chan = &ic->ic_channels[i];
	}
	// A desired channel outside the new mode could never be reached, so the wish is widened to any
	// channel.
	if (ic->ic_des_chan != IEEE80211_CHAN_ANYC && ic->ic_des_chan != nullptr &&
	    !isset_chan(ic->ic_chan_active, ieee80211_chan2ieee(ic, ic->ic_des_chan)))
		ic->ic_des_chan = IEEE80211_CHAN_ANYC;

	if (mode == IEEE80211_MODE_11G || mode == IEEE80211_MODE_11B)
		ieee80211_set11gbasicrates(&ic->ic_sup_rates[mode], mode);
	// There may be no BSS node yet: ieee80211_ifattach calls this before it attaches the node
	// code.
	if (ic->ic_bss != nullptr)
		ic->ic_bss->ni_rates = ic->ic_sup_rates[mode];

	// Stored before the two calls below, so they run with the new mode in place.
	ic->ic_curmode = mode;
	ieee80211_reset_erp(ic);
	ieee80211_wme_initparams(ic);
	return 0;
}

// Returns the media subtype for a rate, or 0 if the mode has none. Example: 11 in 11b mode becomes
// 11 | IFM_IEEE80211_11B and finds DS5. The turbo flag is not part of the result; callers add it
// from mopts.
int
ieee80211_rate2media(struct ieee80211com *ic, int rate, enum ieee80211_phymode mode)
{
	u_int mask;
	switch (mode) {
	case IEEE80211_MODE_FH:
		mask = IFM_IEEE80211_FH;
		break;
	case IEEE80211_MODE_11B:
		mask = IFM_IEEE80211_11B;
		break;
	case IEEE80211_MODE_11G:
	case IEEE80211_MODE_TURBO_G:
		mask = IFM_IEEE80211_11G;
		break;
	case IEEE80211_MODE_11A:
	case IEEE80211_MODE_TURBO_A:
		mask = IFM_IEEE80211_11A;
		break;
	default:
		// Auto has no media mode of its own. The 11g entries cover both the 11b and the OFDM
		// rates, so they serve every radio that is not frequency hopping.
		mask = ic->ic_phytype == IEEE80211_T_FH ? IFM_IEEE80211_FH : IFM_IEEE80211_11G;
		break;
	}
	u_int key = mask | (rate & IEEE80211_RATE_VAL);
	for (const ratemedia &r : rates)
		if (r.match == key)
			return r.media;
	return 0;
}

// Returns -1 for autoselect and 0 for a subtype without a rate or beyond the table, so a caller
// that needs a real rate must test for more than 0.
int
ieee80211_media2rate(int mword)
{
	u_int sub = (u_int)mword & IFM_TMASK;
	if (sub >= sizeof(ieeerates) / sizeof(ieeerates[0]))
		return 0;
	return ieeerates[sub];
}

// Must follow ieee80211_ifattach: it needs the mode capabilities, and ieee80211_media_status finds
// the radio through the list filled there. Each mode gets an autoselect word and one word per
// rate; then come the rates without a mode.
void
ieee80211_media_init(struct ieee80211com *ic, ifm_change_cb_t media_change,
    ifm_stat_cb_t media_stat)
{
	struct ifnet *ifp = ic->ic_ifp;
	struct ieee80211_rateset allrates;
	int maxrate = 0;

	ieee80211_node_lateattach(ic);
	ifmedia_init(&ic->ic_media, 0, media_change, media_stat);
	memset(&allrates, 0, sizeof(allrates));
	for (int mode = IEEE80211_MODE_AUTO; mode < IEEE80211_MODE_MAX; mode++) {
		if ((ic->ic_modecaps & (1 << mode)) == 0)
			continue;
		media_add_variants(ic, IFM_IEEE80211 | IFM_AUTO | mopts[mode]);
		if (mode == IEEE80211_MODE_AUTO)
			continue;
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		for (int i = 0; i < rs->rs_nrates; i++) {
			int rate = rs->rs_rates[i];
			int mword = ieee80211_rate2media(ic, rate, (enum ieee80211_phymode)mode);
			if (mword == 0)
				continue;
			media_add_variants(ic, mword | IFM_IEEE80211 | mopts[mode]);
			// The basic-rate mark is removed before the search for duplicates, or a rate that is
			// basic in one mode and not in another would be listed twice.
			rate &= IEEE80211_RATE_VAL;
			int j;
			for (j = 0; j < allrates.rs_nrates; j++)
				if (allrates.rs_rates[j] == rate)
					break;
			if (j == allrates.rs_nrates && j < IEEE80211_RATE_MAXSIZE)
				allrates.rs_rates[allrates.rs_nrates++] = (uint8_t)rate;
			if (rate > maxrate)
				maxrate = rate;
		}
	}
	for (int i = 0; i < allrates.rs_nrates; i++) {
		int mword = ieee80211_rate2media(ic, allrates.rs_rates[i], IEEE80211_MODE_AUTO);
		if (mword == 0)
			continue;
		// Only the subtype is kept. With no mode in the word, ieee80211_media_change reads it as
		// auto and looks for a mode that has the rate.
		media_add_variants(ic, IFM_IEEE80211 | (mword & IFM_TMASK));
	}
	struct ifmediareq imr;
	memset(&imr, 0, sizeof(imr));
	// The present state is turned into a media word and made the current entry, so the list and
	// the radio start out in agreement.
	ieee80211_media_status(ifp, &imr);
	ifmedia_set(&ic->ic_media, imr.ifm_active);
	// From half-megabit units to Mbps: 108 becomes 54, and the baud rate 54000000. Without any
	// rate the driver's value stays.
	maxrate /= 2;
	if (maxrate)
		ifp->if_baudrate = (uint64_t)maxrate * 1000000;
}

// Returns EINVAL if the selected word does not fit the radio, 0 if nothing changed, and ENETRESET
// if the caller has to reinitialise for the change to take effect.
int
ieee80211_media_change(struct ifnet *ifp)
{
	struct ieee80211com *ic = ieee80211_find_instance(ifp);
	if (ic == nullptr) {
		if_printf(ifp, "%s: no 802.11 instance!\n", __func__);
		return EINVAL;
	}
	struct ifmedia_entry *ime = ic->ic_media.ifm_cur;
	if (ime == nullptr)
		return EINVAL;
	int mword = ime->ifm_media;

	enum ieee80211_phymode newphymode;
	switch (mword & IFM_MMASK) {
	case 0:
		newphymode = IEEE80211_MODE_AUTO;
		break;
	case IFM_IEEE80211_11A:
		newphymode = IEEE80211_MODE_11A;
		break;
	case IFM_IEEE80211_11B:
		newphymode = IEEE80211_MODE_11B;
		break;
	case IFM_IEEE80211_11G:
		newphymode = IEEE80211_MODE_11G;
		break;
	case IFM_IEEE80211_FH:
		newphymode = IEEE80211_MODE_FH;
		break;
	default:
		return EINVAL;
	}
	if (mword & IFM_IEEE80211_TURBO) {
		if (newphymode == IEEE80211_MODE_11A)
			newphymode = IEEE80211_MODE_TURBO_A;
		else if (newphymode == IEEE80211_MODE_11G)
			newphymode = IEEE80211_MODE_TURBO_G;
		else
			return EINVAL;
	}
	// Checked after the turbo step, since a radio may support 11a without its turbo form.
	if ((ic->ic_modecaps & (1 << newphymode)) == 0)
		return EINVAL;

	int newrate;
	if ((mword & IFM_TMASK) == IFM_AUTO) {
		// Same value as ic_fixed_rate uses for no fixed rate, so the comparison further down works
		// for both cases.
		newrate = -1;
	} else {
		int rate = ieee80211_media2rate(mword);
		if (rate <= 0)
			return EINVAL;
		if (newphymode == IEEE80211_MODE_AUTO) {
			// A rate without a mode picks the first supported mode that offers it. On a radio with
			// 11b and 11g, rate 22 selects 11b, while 108 is missing there and selects 11g. The
			// index found is valid only for that mode's rate set, so the mode is fixed along with
			// it.
			int j = -1;
			int m;
			for (m = IEEE80211_MODE_11A; m < IEEE80211_MODE_MAX; m++) {
				if ((ic->ic_modecaps & (1 << m)) == 0)
					continue;
				j = findrate(ic, (enum ieee80211_phymode)m, rate);
				if (j != -1)
					break;
			}
			if (j == -1)
				return EINVAL;
			newphymode = (enum ieee80211_phymode)m;
			newrate = j;
		} else {
			newrate = findrate(ic, newphymode, rate);
			if (newrate == -1)
				return EINVAL;
		}
	}

	enum ieee80211_opmode newopmode;
	// Ad-hoc demo also carries the ad-hoc bit, so it has to be recognised before plain ad-hoc. A
	// word with no mode option means station.
	if ((mword & IFM_IEEE80211_ADHOC) && (mword & IFM_FLAG0))
		newopmode = IEEE80211_M_AHDEMO;
	else if (mword & IFM_IEEE80211_HOSTAP)
		newopmode = IEEE80211_M_HOSTAP;
	else if (mword & IFM_IEEE80211_ADHOC)
		newopmode = IEEE80211_M_IBSS;
	else if (mword & IFM_IEEE80211_MONITOR)
		newopmode = IEEE80211_M_MONITOR;
	else
		newopmode = IEEE80211_M_STA;

	// An access point has to settle on one mode, so auto is replaced by the first one the radio
	// supports.
	if (newopmode == IEEE80211_M_HOSTAP && newphymode == IEEE80211_MODE_AUTO) {
		for (int m = IEEE80211_MODE_11A; m < IEEE80211_MODE_MAX; m++) {
			if (ic->ic_modecaps & (1 << m)) {
				newphymode = (enum ieee80211_phymode)m;
				break;
			}
		}
	}

	int error = 0;
	if (newphymode != ic->ic_curmode) {
		// The mode comes first because it can still fail; in that case the rate and operating mode
		// have not been touched.
		error = ieee80211_setmode(ic, newphymode);
		if (error != 0)
			return error;
		error = ENETRESET;
	}
	if (newrate != ic->ic_fixed_rate) {
		ic->ic_fixed_rate = newrate;
		error = ENETRESET;
	}
	if (newopmode != ic->ic_opmode) {
		ic->ic_opmode = newopmode;
		if (newopmode == IEEE80211_M_IBSS)
			ic->ic_flags |= IEEE80211_F_IBSSON;
		else
			ic->ic_flags &= ~IEEE80211_F_IBSSON;
		// Repeated here because ieee80211_setmode, if it ran at all, did so while the old
		// operating mode was still stored.
		ieee80211_reset_erp(ic);
		ieee80211_wme_initparams(ic);
		error = ENETRESET;
	}
	return error;
}

void
ieee80211_media_status(struct ifnet *ifp, struct ifmediareq *imr)
{
	struct ieee80211com *ic = ieee80211_find_instance(ifp);
	if (ic == nullptr) {
		if_printf(ifp, "%s: no 802.11 instance!\n", __func__);
		return;
	}
	imr->ifm_status = IFM_AVALID;
	imr->ifm_active = IFM_IEEE80211;
	if (ic->ic_state == IEEE80211_S_RUN)
		imr->ifm_status |= IFM_ACTIVE;
	// The fixed rate is an index into the current mode's set, so the two must change together, as
	// they do in ieee80211_media_change. Otherwise a station reports the rate it is sending at,
	// and the remaining modes add no rate, which reads as autoselect.
	if (ic->ic_fixed_rate != -1) {
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[ic->ic_curmode];
		imr->ifm_active |= ieee80211_rate2media(ic, rs->rs_rates[ic->ic_fixed_rate],
		    (enum ieee80211_phymode)ic->ic_curmode);
	} else if (ic->ic_opmode == IEEE80211_M_STA && ic->ic_bss != nullptr) {
		const struct ieee80211_node *ni = ic->ic_bss;
		imr->ifm_active |= ieee80211_rate2media(ic, ni->ni_rates.rs_rates[ni->ni_txrate],
		    (enum ieee80211_phymode)ic->ic_curmode);
	}
	switch (ic->ic_opmode) {
	case IEEE80211_M_HOSTAP:
		imr->ifm_active |= IFM_IEEE80211_HOSTAP;
		break;
	case IEEE80211_M_MONITOR:
		imr->ifm_active |= IFM_IEEE80211_MONITOR;
		break;
	case IEEE80211_M_IBSS:
		imr->ifm_active |= IFM_IEEE80211_ADHOC;
		break;
	default:
		break;
	}
	if (ic->ic_curmode < IEEE80211_MODE_MAX)
		imr->ifm_active |= mopts[ic->ic_curmode];
}

// Prints one line per supported mode, leaving out auto, which has no rates of its own to show, and
// any rate that has no media word.
void
ieee80211_announce(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic->ic_ifp;
	for (int mode = IEEE80211_MODE_11A; mode < IEEE80211_MODE_MAX; mode++) {
		if ((ic->ic_modecaps & (1 << mode)) == 0)
			continue;
		aprint_normal("%s: %s rates: ", ifp->if_xname, ieee80211_phymode_name[mode]);
		const struct ieee80211_rateset *rs = &ic->ic_sup_rates[mode];
		const char *sep = "";
		for (int i = 0; i < rs->rs_nrates; i++) {
			if (ieee80211_rate2media(ic, rs->rs_rates[i], (enum ieee80211_phymode)mode) == 0)
				continue;
			int rate = rs->rs_rates[i] & IEEE80211_RATE_VAL;
			// Half-megabit units again: 11 prints as 5 followed by .5, and 22 as 11.
			aprint_normal("%s%d%sMbps", sep, rate / 2, (rate & 1) ? ".5" : "");
			sep = " ";
		}
		aprint_normal("\n");
	}
}

// Counts down the management and the two inactivity timers, one step per call. In the INIT state
// they stand still.
void
ieee80211_watchdog(struct ieee80211com *ic)
{
	struct ieee80211_node_table *nt;
	int need_inact_timer = 0;

	if (ic->ic_state != IEEE80211_S_INIT) {
		// A timer at 0 is off and is not decremented. Reaching 0 means that an expected answer did
		// not come, and the radio goes back to scanning.
		if (ic->ic_mgt_timer && --ic->ic_mgt_timer == 0)
			(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, 0);
		nt = &ic->ic_scan;
		if (nt->nt_inact_timer) {
			if (--nt->nt_inact_timer == 0)
				(*nt->nt_timeout)(nt);
			// Read after the timeout handler has run, since the handler may have started the timer
			// again.
			need_inact_timer += nt->nt_inact_timer;
		}
		nt = &ic->ic_sta;
		if (nt->nt_inact_timer) {
			if (--nt->nt_inact_timer == 0)
				(*nt->nt_timeout)(nt);
			need_inact_timer += nt->nt_inact_timer;
		}
	}
	// The interface timer fires once only, so it is set for another second as long as something is
	// pending; otherwise the ticking stops until someone sets it again.
	if (ic->ic_mgt_timer != 0 || need_inact_timer)
		ic->ic_ifp->if_timer = 1;
}
