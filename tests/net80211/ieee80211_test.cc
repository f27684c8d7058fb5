// Attach, the channel table and its conversions, PHY modes, and the media
// words of a radio.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net80211/wlan_env.h"

namespace {

// Exercises the 802.11 layer against a simulated radio: attach, channel and rate conversion, PHY
// mode changes, media selection, instance numbers, the watchdog and two mbuf helpers. A test that
// needs a radio attaches one first with test_radio_attach, then calls the library directly and
// compares return values, fields of the ieee80211com it got back, or text on the test console.
// This one radio is shared by most of the tests, so each attaches it anew and relies on nothing an
// earlier test left in it. Console checks that must not see the attach output call
// test_console_reset first.
struct test_radio tr;

// Passed to test_radio_attach to spoil the channel table: slot 7 gets channel 6's entry, 2437 MHz,
// whose number does not match the slot.
void
channel6_at_index7(struct ieee80211com *ic)
{
	// The copy has to come before the clearing below, or slot 7 would receive zero flags and look
	// like an absent channel instead of a wrong one.
	ic->ic_channels[7] = ic->ic_channels[6];
	ic->ic_channels[6].ic_flags = 0;
}

// Compares the whole media word, so an entry with one more mode or option bit is no match.
bool
has_media(struct ieee80211com *ic, int mword)
{
	struct ifmedia_entry *ife;
	TAILQ_FOREACH(ife, &ic->ic_media.ifm_list, ifm_list)
		if (ife->ifm_media == mword)
			return true;
	return false;
}

// Selects the media word as the media ioctl would before its callback.
int
select_media(struct ieee80211com *ic, int mword)
{
	struct ifmedia_entry *ife;
	TAILQ_FOREACH(ife, &ic->ic_media.ifm_list, ifm_list) {
		if (ife->ifm_media == mword) {
			// The callback reads the choice from ifm_cur, so it is set first. It stays on the new
			// entry even if the change is then refused.
			ic->ic_media.ifm_cur = ife;
			return ieee80211_media_change(ic->ic_ifp);
		}
	}
	// A word that is not on the list gives -1, unlike the 0 and ENETRESET the tests expect, so a
	// missing entry cannot pass for a successful change.
	return -1;
}

} // namespace

KTEST(ieee80211, frequency_and_channel_numbers_convert_both_ways)
{
	// Below 5000 MHz the numbers come from three rules: 2484 is 14, lower ones count in fives from
	// 2407 (2412 gives 1), and from 2512 on they count in twenties from 15, so 2732 gives 15 + 220
	// / 20 = 26. For 4999 the division truncates: 15 + 2487 / 20 = 139.
	struct {
		u_int freq, flags, chan;
	} const mhz2ieee[] = {
		{2484, IEEE80211_CHAN_2GHZ, 14},
		{2412, IEEE80211_CHAN_2GHZ, 1},
		{2412, 0, 1},
		{2472, IEEE80211_CHAN_2GHZ, 13},
		{5180, IEEE80211_CHAN_5GHZ, 36},
		{5180, 0, 36},
		{2512, 0, 15},
		{2512, IEEE80211_CHAN_2GHZ, 15},
		{2732, 0, 26},
		{2484, 0, 14},
		// Without a band flag 5000 MHz is the first 5 GHz number, one
		// below it still the 2.4 GHz extension.
		{5000, 0, 0},
		{4999, 0, 139},
		{5005, 0, 1},
	};
	for (const auto &c : mhz2ieee)
		KT_EXPECT_EQ(ieee80211_mhz2ieee(c.freq, c.flags), c.chan);
	// Without a flag the number alone picks the band: 15 to 26 step by 20 MHz from 2512, and 27 is
	// the first to count from 5000 MHz, 5000 + 27 * 5 = 5135. The reverse of the table above
	// therefore depends on the flag for low 5 GHz numbers.
	struct {
		u_int chan, flags, freq;
	} const ieee2mhz[] = {
		{14, 0, 2484},
		{14, IEEE80211_CHAN_2GHZ, 2484},
		{1, 0, 2412},
		{15, 0, 2512},
		{26, 0, 2732},
		{36, 0, 5180},
		{36, IEEE80211_CHAN_5GHZ, 5180},
		{6, IEEE80211_CHAN_2GHZ, 2437},
		// The 5 GHz flag counts from 5000 MHz whatever the number.
		{14, IEEE80211_CHAN_5GHZ, 5070},
		{1, IEEE80211_CHAN_5GHZ, 5005},
		{27, 0, 5135},
	};
	for (const auto &c : ieee2mhz)
		KT_EXPECT_EQ(ieee80211_ieee2mhz(c.chan, c.flags), c.freq);
}

KTEST(ieee80211, attach_drops_a_channel_at_the_wrong_index)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0, channel6_at_index7);
	// The message shows the frequency and flags copied from channel 6 next to the slot number 7,
	// which proves the mismatch was found by comparing the two.
	KT_EXPECT(strstr(test_console(),
	    "tw0: bad channel ignored; freq 2437 flags 4e0 number 7\n") != nullptr);
	// Rejection means clearing the slot's flags, so later walks over the table skip it.
	KT_EXPECT_EQ(ic->ic_channels[7].ic_flags, 0);
	KT_EXPECT(!isset_chan(ic->ic_chan_avail, 7));
	// Channel 6 is missing because the hook cleared its flags, not because attach rejected it. Its
	// neighbours 5 and 8 must survive.
	KT_EXPECT(!isset_chan(ic->ic_chan_avail, 6));
	KT_EXPECT(isset_chan(ic->ic_chan_avail, 5));
	KT_EXPECT(isset_chan(ic->ic_chan_avail, 8));
	// With no channel desired, the current channel is the first available one.
	KT_EXPECT_EQ(ic->ic_curchan, &ic->ic_channels[1]);
	KT_EXPECT_EQ(ic->ic_des_chan, IEEE80211_CHAN_ANYC);
}

KTEST(ieee80211, attach_fills_the_defaults)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// One bit per mode, by mode number: bit 0 is auto, bit 2 is 11b and bit 3 is 11g, so 1 + 4 + 8
	// = 0xd. A 5 GHz radio adds bit 1 for 11a.
	KT_EXPECT_EQ(ic->ic_modecaps, 0xd);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_AUTO);
	KT_EXPECT_EQ(ic->ic_bintval, 100);
	KT_EXPECT_EQ(ic->ic_lintval, 100);
	// Seven beacon intervals of 100.
	KT_EXPECT_EQ(ic->ic_bmisstimeout, 700);
	KT_EXPECT_EQ(ic->ic_txpowlimit, 100);
	KT_EXPECT_EQ(ic->ic_dtim_period, 1);
	KT_EXPECT_EQ(ic->ic_max_aid, 128);
	// 2346 is the upper end of the threshold range in 802.11, so by default neither RTS nor
	// fragmentation sets in.
	KT_EXPECT_EQ(ic->ic_rtsthreshold, 2346);
	KT_EXPECT_EQ(ic->ic_fragthreshold, 2346);
	// The fixed rate is an index into a rate set, so 0 is a valid choice and -1 has to stand for
	// none.
	KT_EXPECT_EQ(ic->ic_fixed_rate, -1);
	KT_EXPECT_EQ(ic->ic_bmiss_max, 2u);
	// Rates are in units of 500 kb/s: 2 is 1 Mb/s.
	KT_EXPECT_EQ(ic->ic_mcast_rate, 2u);
	KT_EXPECT_EQ(ic->ic_protmode, 1u);
	KT_EXPECT_EQ(ic->ic_roaming, 1u);
	KT_EXPECT_EQ(ic->ic_inact_run, 20);
	KT_EXPECT_EQ(ic->ic_ifp->if_hdrlen, 32);
	KT_EXPECT(ic->ic_reset == ieee80211_default_reset);
	// The default reset does no work itself. ENETRESET tells the caller that the interface has to
	// be initialised again.
	KT_EXPECT_EQ(ic->ic_reset(ic->ic_ifp), ENETRESET);
	KT_EXPECT(ic->ic_bss != nullptr);
	// An instance can be found by its interface and by its MAC address, and both lookups must lead
	// to the same one.
	KT_EXPECT_EQ(ieee80211_find_instance(ic->ic_ifp), ic);
	KT_EXPECT_EQ(ieee80211_find_vap(ic->ic_myaddr), ic);
	KT_EXPECT_EQ(ic->ic_vap, 0);
	// Auto mode on a b/g radio: every channel but the turbo ones.
	for (u_int i = 1; i <= 13; i++)
		KT_EXPECT(isset_chan(ic->ic_chan_active, i));
	KT_EXPECT(!isset_chan(ic->ic_chan_active, 14));
	KT_EXPECT_EQ(ic->ic_ibss_chan, &ic->ic_channels[1]);
	// The authenticator of the BSS node's mode, open.
	KT_EXPECT(ic->ic_auth != nullptr);
	KT_EXPECT_STREQ(ic->ic_auth->ia_name, "wlan_internal");
	// The interface speed follows the fastest rate of the current mode, 54 Mb/s here and 11 Mb/s
	// on the 11b radio of the next test.
	KT_EXPECT_EQ(ic->ic_ifp->if_baudrate, 54000000u);
}

KTEST(ieee80211, mode_capabilities_follow_the_channel_classes)
{
	// With 11b channels alone, bit 3 stays clear (0x5 is auto and 11b), and setting 11g fails on
	// that missing capability.
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, TR_ONLY_B);
	KT_EXPECT_EQ(ic->ic_modecaps, 0x5);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), EINVAL);
	KT_EXPECT_EQ(ic->ic_ifp->if_baudrate, 11000000u);
}

KTEST(ieee80211, setting_11a_without_5ghz_channels_fails)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11A), EINVAL);
	// A refused mode change must leave the previous mode in force.
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
	// Once the mode exists but no channel matches it.
	ic->ic_modecaps |= 1 << IEEE80211_MODE_11A;
	// The message below is a debug one and needs its class enabled. With the 11a bit forced on,
	// the capability check passes and the failure has to come from the channel search.
	ic->ic_debug = IEEE80211_MSG_DEBUG;
	test_console_reset();
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11A), EINVAL);
	KT_EXPECT(strstr(test_console(), "no channels found for mode 1\n") != nullptr);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
}

KTEST(ieee80211, setmode_marks_the_basic_rates)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, TR_5GHZ);
	KT_EXPECT_EQ(ic->ic_modecaps, 0xf);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11G), 0);
	const struct ieee80211_rateset *rs = &ic->ic_sup_rates[IEEE80211_MODE_11G];
	// The top bit marks a basic rate: 0x82 is 2 | 0x80, basic 1 Mb/s. 11g makes the four 11b rates
	// basic and leaves the OFDM rates unmarked. Those four also come first, which fixes the
	// indexes used as ic_fixed_rate.
	const uint8_t want[12] = {0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};
	KT_EXPECT_EQ(memcmp(rs->rs_rates, want, sizeof(want)), 0);
	// The BSS node holds its own rate set, which has to follow the mode as well.
	KT_EXPECT_EQ(memcmp(ic->ic_bss->ni_rates.rs_rates, want, sizeof(want)), 0);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11B), 0);
	// In 11b just 1 and 2 Mb/s are basic, so 11 and 22 appear without the top bit.
	const uint8_t wantb[4] = {0x82, 0x84, 11, 22};
	KT_EXPECT_EQ(memcmp(ic->ic_sup_rates[IEEE80211_MODE_11B].rs_rates, wantb, 4), 0);
	KT_EXPECT_EQ(ieee80211_setmode(ic, IEEE80211_MODE_11A), 0);
	for (u_int i = 1; i <= 13; i++)
		KT_EXPECT(!isset_chan(ic->ic_chan_active, i));
	KT_EXPECT(isset_chan(ic->ic_chan_active, 36));
	// Channel 1 is no longer active in 11a, so the IBSS channel has to move to the first active
	// one.
	KT_EXPECT_EQ(ic->ic_ibss_chan, &ic->ic_channels[36]);
	// 11a: short slot and short preamble.
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHSLOT) != 0);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_SHPREAMBLE) != 0);
}

KTEST(ieee80211, channel_to_mode_takes_the_first_class)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, TR_5GHZ);
	// Kept outside ic_channels: chan2mode looks at the flags alone, while chan2ieee below must
	// reject a channel that is not in the radio's table.
	struct ieee80211_channel c;
	// A pure 11g channel is the case where the current mode matters: 11b and turbo g are kept, and
	// auto gives 11g. A plain 11b channel gives 11b even while the mode is 11g.
	struct {
		uint16_t flags;
		uint16_t curmode;
		enum ieee80211_phymode mode;
	} const cases[] = {
		{IEEE80211_CHAN_T, IEEE80211_MODE_AUTO, IEEE80211_MODE_TURBO_A},
		{IEEE80211_CHAN_A, IEEE80211_MODE_AUTO, IEEE80211_MODE_11A},
		{IEEE80211_CHAN_FHSS, IEEE80211_MODE_AUTO, IEEE80211_MODE_FH},
		{IEEE80211_CHAN_PUREG, IEEE80211_MODE_AUTO, IEEE80211_MODE_11G},
		{IEEE80211_CHAN_PUREG, IEEE80211_MODE_11B, IEEE80211_MODE_11B},
		{IEEE80211_CHAN_PUREG, IEEE80211_MODE_TURBO_G, IEEE80211_MODE_TURBO_G},
		{IEEE80211_CHAN_2GHZ | IEEE80211_CHAN_DYN, IEEE80211_MODE_AUTO, IEEE80211_MODE_11G},
		{IEEE80211_CHAN_B, IEEE80211_MODE_11G, IEEE80211_MODE_11B},
	};
	for (const auto &t : cases) {
		c.ic_freq = 2412;
		c.ic_flags = t.flags;
		// Written directly, since setmode would refuse modes this radio has no channels for.
		ic->ic_curmode = t.curmode;
		KT_EXPECT_EQ(ieee80211_chan2mode(ic, &c), t.mode);
	}
	KT_EXPECT_EQ(ieee80211_chan2ieee(ic, IEEE80211_CHAN_ANYC), 0xffffu);
	KT_EXPECT_EQ(ieee80211_chan2ieee(ic, &ic->ic_channels[11]), 11u);
	test_console_reset();
	// After the loop c still holds the last case, 2412 MHz with the flags of IEEE80211_CHAN_B,
	// which is what the message prints.
	KT_EXPECT_EQ(ieee80211_chan2ieee(ic, &c), 0u);
	KT_EXPECT(strstr(test_console(), "tw0: invalid channel freq 2412 flags a0\n") != nullptr);
	KT_EXPECT_EQ(ieee80211_chan2ieee(ic, nullptr), 0u);
	KT_EXPECT(strstr(test_console(), "tw0: invalid channel (NULL)\n") != nullptr);
}

KTEST(ieee80211, rates_and_media_words_convert)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// The mode decides what a rate means: 2 is DS1 in 11b but FH1 in FH. The basic bit is ignored,
	// and a rate unknown to the mode gives 0, such as 12 (6 Mb/s) in 11b. Auto finds 72 but not
	// 44.
	struct {
		int rate;
		enum ieee80211_phymode mode;
		int media;
	} const cases[] = {
		{2, IEEE80211_MODE_11B, IFM_IEEE80211_DS1},
		{4, IEEE80211_MODE_11B, IFM_IEEE80211_DS2},
		{11, IEEE80211_MODE_11B, IFM_IEEE80211_DS5},
		{22 | IEEE80211_RATE_BASIC, IEEE80211_MODE_11B, IFM_IEEE80211_DS11},
		{44, IEEE80211_MODE_11B, IFM_IEEE80211_DS22},
		{12, IEEE80211_MODE_11B, 0},
		{12, IEEE80211_MODE_11A, 10},
		{108, IEEE80211_MODE_TURBO_A, 17},
		{108, IEEE80211_MODE_11G, 17},
		{2, IEEE80211_MODE_11G, IFM_IEEE80211_DS1},
		{2, IEEE80211_MODE_FH, IFM_IEEE80211_FH1},
		{4, IEEE80211_MODE_FH, IFM_IEEE80211_FH2},
		{11, IEEE80211_MODE_FH, 0},
		{72, IEEE80211_MODE_AUTO, 15},
		{44, IEEE80211_MODE_AUTO, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ieee80211_rate2media(ic, c.rate, c.mode), c.media);
	// Auto on an FH radio uses the FH table. This is set after the loop because the auto rows
	// above count on the attached PHY type.
	ic->ic_phytype = IEEE80211_T_FH;
	KT_EXPECT_EQ(ieee80211_rate2media(ic, 4, IEEE80211_MODE_AUTO), IFM_IEEE80211_FH2);

	// Indexed by media subtype: -1 for automatic, 0 where no rate is meant. Subtypes 4 and 5 both
	// give 4, the FH and DS forms of 2 Mb/s.
	const int media2rate[19] = {-1, 0, 0, 2, 4, 4, 11, 22, 2, 44, 12, 18, 24, 36, 48, 72, 96,
	    108, 144};
	// The 11g mode bits are added to show that the subtype alone is looked up.
	for (int sub = 0; sub < 19; sub++)
		KT_EXPECT_EQ(ieee80211_media2rate(IFM_IEEE80211 | IFM_IEEE80211_11G | sub),
		    media2rate[sub]);
	// Subtypes past the end of the table, whose last is 18, must give 0 and not read beyond it.
	KT_EXPECT_EQ(ieee80211_media2rate(IFM_IEEE80211 | 19), 0);
	KT_EXPECT_EQ(ieee80211_media2rate(IFM_IEEE80211 | 31), 0);
}

KTEST(ieee80211, announce_prints_each_mode_rates)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, TR_5GHZ);
	test_console_reset();
	ieee80211_announce(ic);
	// The whole text is compared, so the capable auto mode must print no line of its own. The 11g
	// rates appear in rate set order, 11b rates first.
	KT_EXPECT_STREQ(test_console(),
	    "tw0: 11a rates: 6Mbps 9Mbps 12Mbps 18Mbps 24Mbps 36Mbps 48Mbps 54Mbps\n"
	    "tw0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps\n"
	    "tw0: 11g rates: 1Mbps 2Mbps 5.5Mbps 11Mbps 6Mbps 9Mbps 12Mbps 18Mbps 24Mbps 36Mbps "
	    "48Mbps 54Mbps\n");
}

KTEST(ieee80211, media_list_has_the_capable_operating_modes)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_IBSS | IEEE80211_C_HOSTAP | IEEE80211_C_MONITOR, 0);
	const int present[] = {
		IFM_IEEE80211 | IFM_AUTO,
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_ADHOC,
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_HOSTAP,
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_MONITOR,
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_11B,
		IFM_IEEE80211 | IFM_IEEE80211_DS11 | IFM_IEEE80211_11B,
		IFM_IEEE80211 | IFM_IEEE80211_DS11 | IFM_IEEE80211_11G | IFM_IEEE80211_HOSTAP,
		IFM_IEEE80211 | IFM_IEEE80211_OFDM54 | IFM_IEEE80211_11G,
		IFM_IEEE80211 | IFM_IEEE80211_OFDM54,
		IFM_IEEE80211 | IFM_IEEE80211_DS1 | IFM_IEEE80211_ADHOC,
	};
	for (int m : present)
		KT_EXPECT(has_media(ic, m));
	// The first needs the ad-hoc demo capability, which was not given, the second pairs an OFDM
	// rate with 11b, and the third needs 5 GHz channels.
	const int absent[] = {
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_ADHOC | IFM_FLAG0,
		IFM_IEEE80211 | IFM_IEEE80211_OFDM54 | IFM_IEEE80211_11B,
		IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_11A,
	};
	for (int m : absent)
		KT_EXPECT(!has_media(ic, m));
	KT_EXPECT_EQ(ic->ic_media.ifm_cur->ifm_media, IFM_IEEE80211 | IFM_AUTO);
}

KTEST(ieee80211, media_change_selects_mode_rate_and_operating_mode)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0,
	    IEEE80211_C_IBSS | IEEE80211_C_HOSTAP | IEEE80211_C_AHDEMO | IEEE80211_C_MONITOR,
	    TR_5GHZ);
	// 54 Mb/s asked in automatic mode: 11a is searched first and has it.
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_IEEE80211_OFDM54), ENETRESET);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11A);
	// 54 Mb/s is the eighth rate of the 11a set, hence index 7.
	KT_EXPECT_EQ(ic->ic_fixed_rate, 7);
	// Selecting the same word again changes nothing, so no reinitialisation is asked for.
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_IEEE80211_OFDM54), 0);
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_AUTO), ENETRESET);
	KT_EXPECT_EQ(ic->ic_fixed_rate, -1);
	// Host AP in automatic mode locks the lowest supported mode.
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_HOSTAP), ENETRESET);
	KT_EXPECT_EQ(ic->ic_opmode, IEEE80211_M_HOSTAP);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11A);
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_ADHOC), ENETRESET);
	KT_EXPECT_EQ(ic->ic_opmode, IEEE80211_M_IBSS);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_IBSSON) != 0);
	// IFM_FLAG0 on top of ad-hoc selects the demo mode, which must also drop the IBSS flag set
	// just before.
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_ADHOC | IFM_FLAG0),
	    ENETRESET);
	KT_EXPECT_EQ(ic->ic_opmode, IEEE80211_M_AHDEMO);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_AUTO);
	KT_EXPECT((ic->ic_flags & IEEE80211_F_IBSSON) == 0);
	// The ad-hoc demo status carries no operating-mode option.
	struct ifmediareq imr;
	memset(&imr, 0, sizeof(imr));
	ieee80211_media_status(ic->ic_ifp, &imr);
	KT_EXPECT_EQ(imr.ifm_status, IFM_AVALID);
	KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211);
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_AUTO | IFM_IEEE80211_MONITOR | IFM_IEEE80211_11B),
	    ENETRESET);
	ieee80211_media_status(ic->ic_ifp, &imr);
	KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211 | IFM_IEEE80211_MONITOR | IFM_IEEE80211_11B);
	// The state is set by hand: the link counts as active in RUN, and before that the status is
	// merely valid.
	ic->ic_state = IEEE80211_S_RUN;
	ieee80211_media_status(ic->ic_ifp, &imr);
	KT_EXPECT_EQ(imr.ifm_status, IFM_AVALID | IFM_ACTIVE);
}

KTEST(ieee80211, a_fixed_54_in_auto_on_a_bg_radio_selects_11g)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	KT_EXPECT_EQ(select_media(ic, IFM_IEEE80211 | IFM_IEEE80211_OFDM54), ENETRESET);
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
	// The same 54 Mb/s is index 11 here, because the 11g set has the four 11b rates in front of
	// the OFDM ones. A fixed rate index has meaning only together with its mode.
	KT_EXPECT_EQ(ic->ic_fixed_rate, 11);
	struct ifmediareq imr;
	memset(&imr, 0, sizeof(imr));
	ieee80211_media_status(ic->ic_ifp, &imr);
	KT_EXPECT_EQ(imr.ifm_active, IFM_IEEE80211 | IFM_IEEE80211_OFDM54 | IFM_IEEE80211_11G);
	// Rates and modes the radio lacks.
	struct ifmedia_entry bad;
	memset(&bad, 0, sizeof(bad));
	const int refused[] = {
		IFM_IEEE80211 | IFM_IEEE80211_DS22,
		IFM_IEEE80211 | IFM_IEEE80211_11A,
		IFM_IEEE80211 | IFM_IEEE80211_11B | IFM_IEEE80211_TURBO,
		IFM_IEEE80211 | 0x50000,
		IFM_IEEE80211 | IFM_IEEE80211_11B | IFM_IEEE80211_OFDM54,
	};
	for (int m : refused) {
		bad.ifm_media = m;
		ic->ic_media.ifm_cur = &bad;
		KT_EXPECT_EQ(ieee80211_media_change(ic->ic_ifp), EINVAL);
	}
	// None of the refused words may have altered the mode or the rate chosen before.
	KT_EXPECT_EQ(ic->ic_curmode, IEEE80211_MODE_11G);
	KT_EXPECT_EQ(ic->ic_fixed_rate, 11);
}

KTEST(ieee80211, instances_take_the_lowest_free_number)
{
	// Static, since the second and third radios are still attached when the test returns.
	static struct test_radio more[3];
	struct ieee80211com *a = test_radio_attach(&more[0], 0, 0, 0);
	struct ieee80211com *b = test_radio_attach(&more[1], 1, 0, 0);
	KT_EXPECT_EQ(a->ic_vap, 0);
	KT_EXPECT_EQ(b->ic_vap, 1);
	ieee80211_ifdetach(a);
	KT_EXPECT_EQ(ieee80211_find_instance(a->ic_ifp), nullptr);
	KT_EXPECT_EQ(ieee80211_find_instance(b->ic_ifp), b);
	struct ieee80211com *c = test_radio_attach(&more[2], 2, 0, 0);
	// The third radio takes number 0, freed by the detach, and not 2.
	KT_EXPECT_EQ(c->ic_vap, 0);
	// One bit per number in use: bit 1 for b and bit 0 for c.
	KT_EXPECT_EQ(ieee80211_vapmap[0], 0x3);
}

KTEST(ieee80211, watchdog_counts_the_management_timer_down)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// Static because a lambda used as a plain function pointer cannot capture locals.
	static int newstates;
	static enum ieee80211_state last;
	// Records the requested state without entering it, so ic_state stays as the test sets it.
	ic->ic_newstate = [](struct ieee80211com *, enum ieee80211_state s, int) {
		newstates++;
		last = s;
		return 0;
	};
	ic->ic_mgt_timer = 2;
	ic->ic_state = IEEE80211_S_INIT;
	ieee80211_watchdog(ic);
	// In INIT the timer is left alone.
	KT_EXPECT_EQ(ic->ic_mgt_timer, 2u);
	ic->ic_state = IEEE80211_S_AUTH;
	// Cleared so that a 1 afterwards can only come from the watchdog arming itself again.
	ic->ic_ifp->if_timer = 0;
	ieee80211_watchdog(ic);
	KT_EXPECT_EQ(ic->ic_mgt_timer, 1u);
	KT_EXPECT_EQ(ic->ic_ifp->if_timer, 1);
	KT_EXPECT_EQ(newstates, 0);
	ic->ic_ifp->if_timer = 0;
	ieee80211_watchdog(ic);
	// The count goes from 1 to 0, which starts a scan, and the interface timer is not armed again.
	KT_EXPECT_EQ(newstates, 1);
	KT_EXPECT_EQ(last, IEEE80211_S_SCAN);
	KT_EXPECT_EQ(ic->ic_ifp->if_timer, 0);
}

KTEST(ieee80211, erp_rate_sets_hold_every_erp_rate)
{
	struct ieee80211com *ic = test_radio_attach(&tr, 0, 0, 0);
	// Seven rates are required: 2, 4, 11, 22 and the OFDM rates 12, 24, 48. The third set holds
	// just these and passes. The fourth has eleven rates but lacks 48, and the last has every OFDM
	// rate but none of the 11b ones. Basic bits do not matter.
	const struct {
		struct ieee80211_rateset rs;
		int erp;
	} cases[] = {
		{{12, {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108}}, 1},
		{{12, {0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108}}, 1},
		{{7, {2, 4, 11, 12, 22, 24, 48}}, 1},
		{{11, {2, 4, 11, 12, 18, 22, 24, 36, 72, 96, 108}}, 0},
		{{6, {2, 4, 11, 12, 22, 24}}, 0},
		{{4, {2, 4, 11, 22}}, 0},
		{{8, {12, 18, 24, 36, 48, 72, 96, 108}}, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(ieee80211_iserp_rateset(ic, &c.rs), c.erp);
}

KTEST(ieee80211_glue, m_append_fills_the_last_buffer_then_chains_plain_ones)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	// A header buffer holds 200 bytes and a plain one 224. Adding 30 to 190 fills the last 10 and
	// puts 20 in a new buffer; adding 500 to a full one takes 224 + 224 + 52.
	const struct {
		int first;	// bytes already in the header buffer
		int add;
		int lens[5];	// buffer lengths after, 0-ended
	} cases[] = {
		{10, 20, {30}},
		{190, 30, {200, 20}},
		{200, 500, {200, 224, 224, 52}},
		{0, 0, {0}},
	};
	uint8_t src[700];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 7 + 1);
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		memset(mtod(m, uint8_t *), 0xee, (size_t)c.first);
		m->m_len = m->m_pkthdr.len = c.first;
		KT_EXPECT_EQ(m_append(m, c.add, src), 1);
		KT_EXPECT_EQ(m->m_pkthdr.len, c.first + c.add);
		struct mbuf *n = m;
		for (int j = 0; c.lens[j] != 0; j++, n = n->m_next) {
			KT_ASSERT(n != nullptr);
			KT_EXPECT_EQ(n->m_len, c.lens[j]);
		}
		// The chain must end where the list does. In the empty case the loop does not run, n is
		// still the first buffer, and nothing may follow it.
		KT_EXPECT(n == nullptr || (c.lens[0] == 0 && n->m_next == nullptr));
		uint8_t back[700];
		m_copydata(m, c.first, c.add, back);
		KT_EXPECT_EQ(memcmp(back, src, (size_t)c.add), 0);
		m_freem(m);
	}
}

KTEST(ieee80211_glue, m_align_ends_the_data_at_the_end_of_the_storage)
{
	(void)test_radio_attach(&tr, 0, 0, 0);
	// The start is the free space rounded down to a word: 200 - 150 = 50 gives 48, and 224 - 101 =
	// 123 gives 120. The data may thus end a few bytes before the end of the storage.
	const struct {
		bool pkthdr, cluster;
		int len, off;	// data start from the storage's start
	} cases[] = {
		{true, false, 150, 48},
		{true, false, 201 - 2, 0},
		{false, false, 101, 120},
		{true, true, 1000, 1048},
	};
	for (const auto &c : cases) {
		struct mbuf *m = c.pkthdr ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
		if (c.cluster)
			m_clget(m, M_WAIT);
		// The three kinds of buffer keep their storage in different places, so the offset is
		// measured from the one in use.
		const char *base = c.cluster ? (const char *)m->m_ext.ext_buf :
		    c.pkthdr ? m->m_pktdat : m->m_dat;
		m_align(m, c.len);
		KT_EXPECT_EQ((int)((const char *)m->m_data - base), c.off);
		m_freem(m);
	}
}
