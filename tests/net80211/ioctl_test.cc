// The interface commands on the test radio, with their records in user
// memory as a program passes them: keys, network id, channel, the typed
// requests' range checks, statistics, scan results and the configuration
// records.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/net80211/wlan_env.h"
#include "net80211/ieee80211_ioctl.h"

namespace {

// Storage for the one radio of this suite. radio() attaches it again on each call, so a test that
// calls radio() inside a loop detaches the interface with ieee80211_ifdetach() at the end of each
// pass, as the exact-record test near the end does.
struct test_radio tr;

// Root may do everything; the traditional models decide for others.
struct ieee80211com *
radio(uint32_t caps = IEEE80211_C_WEP | IEEE80211_C_PMGT | IEEE80211_C_IBSS |
    IEEE80211_C_HOSTAP)
{
	// The network environment is booted before the radio is attached to it. The caps argument is
	// what a test varies to make the capability checks pass or fail: the default set has neither
	// WME nor power control, so requests that need those are refused on a plain radio().
	net_boot(true);
	struct ieee80211com *ic = test_radio_attach(&tr, 0, caps, 0);
	// Zeroes the whole user window, UPAGES pages from UBASE. Tests lean on this: the key request
	// test fills its record field by field without clearing it first, and the delete-key record at
	// UDATA + 0x100 sets just its index and address.
	memset(ukva(UBASE), 0, (size_t)UPAGES * PAGE_SIZE);
	return ic;
}

// Sets both flags straight in if_flags, with no command in between, so nothing else in the
// interface reacts. The tests that need it are those where being down changes the answer: setters
// that would ask for a reset, and scan requests, which are refused while down.
void
up(struct ieee80211com *ic)
{
	ic->ic_ifp->if_flags |= IFF_UP | IFF_RUNNING;
}

// User address at which the tests lay their records. The command sees the address, cut to 32 bits
// as the records carry it, while the test reads and writes the same bytes through ukva(). A test
// that needs a second buffer takes an offset such as 0x100, 0x200 or 0x400, chosen so the two do
// not overlap.
constexpr vaddr_t UDATA = UBASE + 0x1000;

// Builds a zeroed typed request in kernel memory and hands it to ieee80211_ioctl(), returning its
// error unchanged. Plain values travel in val; requests with a record pass its user address in
// data and its size in len. Some requests use len for something else: the WME ones put the access
// class there, and the capability request the low half of its value.
int
set_req(struct ieee80211com *ic, uint16_t type, int val, uint16_t len = 0, uint32_t data = 0)
{
	struct wlan_req r;
	memset(&r, 0, sizeof(r));
	r.i_type = type;
	// i_val is 16 bits and signed, so a test may pass -1 to reach below a range, and a 32-bit
	// quantity has to be split between i_val and i_len.
	r.i_val = (int16_t)val;
	r.i_len = len;
	r.i_data = data;
	return ieee80211_ioctl(ic, WLAN_SET_REQ, &r);
}

// The request stays in *r, where the caller finds the answer: a value in i_val, or the number of
// bytes produced in i_len. The record is cleared on entry, so one r can serve several calls and an
// old answer cannot be taken for a new one.
int
get_req(struct ieee80211com *ic, struct wlan_req *r, uint16_t type, uint16_t len = 0,
    uint32_t data = 0)
{
	memset(r, 0, sizeof(*r));
	r->i_type = type;
	r->i_len = len;
	r->i_data = data;
	return ieee80211_ioctl(ic, WLAN_GET_REQ, r);
}

// Sets the four WEP keys through the old key command. defkid counts from 1 as the command does, so
// 2 makes slot 1 the transmit key. Key i is filled with the byte 0x40 + i, which lets a test tell
// from one byte which key reached a slot.
int
set_nwkey(struct ieee80211com *ic, int wepon, int defkid, const int (&lens)[4])
{
	struct ieee80211_nwkey k;
	memset(&k, 0, sizeof(k));
	k.i_wepon = wepon;
	k.i_defkid = defkid;
	for (int i = 0; i < 4; i++) {
		k.i_key[i].i_keylen = lens[i];
		k.i_key[i].i_keydat = (uint32_t)(UDATA + 32 * (vaddr_t)i);
		// All 32 bytes are mapped and filled whatever length is claimed, so lengths such as 17 or
		// -1 are refused for the length itself and not because the copy ran into bad memory. The
		// four buffers end at UDATA + 127, clear of the read-back buffer at UDATA + 0x200.
		memset(ukva(UDATA + 32 * (vaddr_t)i), 0x40 + i, 32);
	}
	return ieee80211_ioctl(ic, WLAN_SET_NWKEY, &k);
}

} // namespace

KTEST(ieee80211_ioctl, nwkey_lengths_are_checked_before_anything_changes)
{
	struct ieee80211com *ic = radio();
	// Each row breaks one rule: a transmit key that is empty, a key length of 4, 17 or -1, and a
	// default key number of 0 or 5, which is refused even with WEP off. The rows share one fresh
	// radio, since a refused request must leave it as it was.
	struct {
		int wepon, defkid;
		int lens[4];
	} const bad[] = {
		{ 1, 1, { 0, 13, 0, 0 } },	// WEP on with an empty default key
		{ 1, 2, { 4, 13, 0, 0 } },
		{ 1, 2, { 17, 13, 0, 0 } },
		{ 1, 2, { -1, 13, 0, 0 } },
		{ 0, 0, { 5, 0, 0, 0 } },
		{ 0, 5, { 5, 0, 0, 0 } },
	};
	for (const auto &c : bad) {
		KT_EXPECT_EQ(set_nwkey(ic, c.wepon, c.defkid, c.lens), EINVAL);
		// The rows with WEP on give slot 1 a valid 13 bytes. Had the command stored keys before
		// all its checks were done, the first row, whose lengths are fine and whose default key is
		// empty, would leave 13 here.
		KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[1].wk_keylen, 0);
		KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_PRIVACY, 0u);
		KT_EXPECT_EQ(ic->ic_crypto.cs_def_txkey, IEEE80211_KEYIX_NONE);
	}

	// A change answers ENETRESET even though the interface was not brought up, unlike the typed
	// setters, which answer 0 while down. Slot 2 is left empty, which is allowed because it is not
	// the transmit key.
	KT_EXPECT_EQ(set_nwkey(ic, 1, 2, { 5, 13, 0, 16 }), ENETRESET);
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[1].wk_keylen, 13);
	// Byte 12 is the last of the 13, and 0x41 is the fill of key 1, so the whole key arrived and
	// came from its own buffer.
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[1].wk_key[12], 0x41);
	// Past its length a key's storage is zeros.
	for (size_t i = 5; i < sizeof(ic->ic_crypto.cs_nw_keys[0].wk_key); i++)
		KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[0].wk_key[i], 0);
	KT_EXPECT(ic->ic_crypto.cs_nw_keys[1].wk_cipher == &ieee80211_cipher_wep);
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[3].wk_keylen, 16);
	// Key number 2 in the request becomes index 1 here, as the slots count from 0.
	KT_EXPECT_EQ(ic->ic_crypto.cs_def_txkey, 1);
	KT_EXPECT_EQ(ic->ic_flags & (IEEE80211_F_PRIVACY | IEEE80211_F_DROPUNENC),
	    IEEE80211_F_PRIVACY | IEEE80211_F_DROPUNENC);
	// The same state again changes nothing.
	KT_EXPECT_EQ(set_nwkey(ic, 1, 2, { 5, 13, 0, 16 }), 0);
	// A length of 0 deletes that key.
	KT_EXPECT_EQ(set_nwkey(ic, 1, 2, { 5, 13, 0, 0 }), 0);
	// The emptied slot falls back to the none cipher instead of keeping WEP with a length of 0.
	// Slot 3 was not the transmit key, and the call answered 0.
	KT_EXPECT(ic->ic_crypto.cs_nw_keys[3].wk_cipher == &ieee80211_cipher_none);

	struct ieee80211_nwkey k;
	memset(&k, 0, sizeof(k));
	// A buffer address is what asks for a key. Slot 1's i_keylen goes in as 0 and still comes back
	// as 13 with the bytes written; the slots with address 0 come back with length 0, although
	// slot 0 holds a 5-byte key.
	k.i_key[1].i_keydat = (uint32_t)(UDATA + 0x200);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_NWKEY, &k), 0);
	KT_EXPECT_EQ(k.i_wepon, 1);
	KT_EXPECT_EQ(k.i_defkid, 2);
	KT_EXPECT_EQ(k.i_key[1].i_keylen, 13);
	KT_EXPECT_EQ(k.i_key[0].i_keylen, 0);	// not asked for
	KT_EXPECT_EQ(((uint8_t *)ukva(UDATA + 0x200))[12], 0x41);
}

KTEST(ieee80211_ioctl, set_requests_refuse_values_out_of_range)
{
	struct ieee80211com *ic = radio();
	// Each row is a mode, a request, a value and the expected error. Ranges are probed on both
	// sides of their ends, such as 0 and 2347 refused and 1 and 2346 taken for the RTS threshold.
	// Other rows hold a value that is in range but refused for the mode or a missing capability: a
	// beacon interval of 100 as a station, or a transmit power of 50.
	struct {
		enum ieee80211_opmode mode;
		uint16_t type;
		int val;
		int want;
	} const cases[] = {
		{ IEEE80211_M_STA, WLAN_REQ_RTSTHRESHOLD, 0, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_RTSTHRESHOLD, 2347, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_RTSTHRESHOLD, 1, 0 },
		{ IEEE80211_M_STA, WLAN_REQ_RTSTHRESHOLD, 2346, 0 },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_BEACON_INTERVAL, 24, EINVAL },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_BEACON_INTERVAL, 1001, EINVAL },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_BEACON_INTERVAL, 25, 0 },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_BEACON_INTERVAL, 1000, 0 },
		{ IEEE80211_M_STA, WLAN_REQ_BEACON_INTERVAL, 100, EINVAL },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_DTIM_PERIOD, 0, EINVAL },
		{ IEEE80211_M_HOSTAP, WLAN_REQ_DTIM_PERIOD, 16, EINVAL },
		{ IEEE80211_M_IBSS, WLAN_REQ_DTIM_PERIOD, 15, 0 },
		{ IEEE80211_M_STA, WLAN_REQ_PROTMODE, 3, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_ROAMING, 3, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_AUTHMODE, 0, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_AUTHMODE, 6, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_TXPOWER, 50, EINVAL },	// no power control
		{ IEEE80211_M_STA, WLAN_REQ_WPA, 4, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_WME, 1, EINVAL },	// no WME capability
		{ IEEE80211_M_STA, WLAN_REQ_MCASTKEYLEN, 16, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_UCASTCIPHER, 4, EINVAL },
		{ IEEE80211_M_STA, WLAN_REQ_FRAGTHRESHOLD, 1000, EINVAL },	// no fragmenting
		{ IEEE80211_M_STA, WLAN_REQ_FRAGTHRESHOLD, 2346, 0 },
		{ IEEE80211_M_STA, 2, 0, EINVAL },
		{ IEEE80211_M_STA, 999, 0, EINVAL },
	};
	for (const auto &c : cases) {
		// The mode is written directly, so no state change is run between rows and what a row
		// stores stays for the rows after it.
		ic->ic_opmode = c.mode;
		KT_EXPECT_EQ(set_req(ic, c.type, c.val), c.want);
	}
	// The last rows left the radio in station mode. The values are read back as an access point,
	// the mode in which the beacon interval was taken.
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	struct wlan_req r;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_BEACON_INTERVAL), 0);
	// 1000 was the last interval taken. The refused station row with 100 came after it, so this
	// also shows that a refusal stores nothing.
	KT_EXPECT_EQ(ic->ic_bintval, 1000);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_RTSTHRESHOLD), 0);
	KT_EXPECT_EQ(r.i_val, 2346);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_DTIM_PERIOD), 0);
	KT_EXPECT_EQ(r.i_val, 15);
}

// The WPA requests at each end of their ranges, one past each refused
// and leaving what was set: the WPA versions 0-3, key lengths 1-15, the
// group cipher below the "none" cipher, countermeasures only under WPA.
KTEST(ieee80211_ioctl, wpa_requests_take_their_ranges_and_refuse_one_past)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_STA;
	// The key lengths and group cipher land in the BSS node's RSN parameters, not in ic itself, so
	// the table's length columns are checked there.
	struct ieee80211_rsnparms *rsn = &ic->ic_bss->ni_rsn;
	const uint32_t WPA = IEEE80211_F_WPA1 | IEEE80211_F_WPA2;
	// The rows are a sequence, each starting from the state the one before it left. Setting 3
	// raises both WPA flags, -1 and 4 leave both, 1 leaves WPA1 alone and 2 swaps it for WPA2.
	// After WPA goes to 0, asking for countermeasures still answers 0 but raises no flag.
	struct {
		uint16_t type;
		int val;
		int want;
		uint32_t flags;		// WPA and countermeasure flags after
		// The two key lengths expected after the row, or -1 where the row does not look at them. A
		// refused length repeats the value before it: 0 and 16 leave 1 and 15.
		int mkeylen, ukeylen;	// after
	} const cases[] = {
		{ WLAN_REQ_WPA, 3, 0, WPA, -1, -1 },
		{ WLAN_REQ_WPA, -1, EINVAL, WPA, -1, -1 },
		{ WLAN_REQ_WPA, 4, EINVAL, WPA, -1, -1 },
		{ WLAN_REQ_WPA, 1, 0, IEEE80211_F_WPA1, -1, -1 },
		{ WLAN_REQ_WPA, 2, 0, IEEE80211_F_WPA2, -1, -1 },
		{ WLAN_REQ_COUNTERMEASURES, 1, 0, IEEE80211_F_WPA2 | IEEE80211_F_COUNTERM, -1, -1 },
		{ WLAN_REQ_COUNTERMEASURES, 0, 0, IEEE80211_F_WPA2, -1, -1 },
		{ WLAN_REQ_WPA, 0, 0, 0, -1, -1 },
		{ WLAN_REQ_COUNTERMEASURES, 1, 0, 0, -1, -1 },
		{ WLAN_REQ_MCASTKEYLEN, 1, 0, 0, 1, -1 },
		{ WLAN_REQ_MCASTKEYLEN, 0, EINVAL, 0, 1, -1 },
		{ WLAN_REQ_MCASTKEYLEN, 15, 0, 0, 15, -1 },
		{ WLAN_REQ_MCASTKEYLEN, 16, EINVAL, 0, 15, -1 },
		{ WLAN_REQ_UCASTKEYLEN, 1, 0, 0, -1, 1 },
		{ WLAN_REQ_UCASTKEYLEN, 0, EINVAL, 0, -1, 1 },
		{ WLAN_REQ_UCASTKEYLEN, 15, 0, 0, -1, 15 },
		{ WLAN_REQ_UCASTKEYLEN, 16, EINVAL, 0, -1, 15 },
		{ WLAN_REQ_MCASTCIPHER, IEEE80211_CIPHER_WEP, 0, 0, -1, -1 },
		{ WLAN_REQ_MCASTCIPHER, -1, EINVAL, 0, -1, -1 },
		{ WLAN_REQ_MCASTCIPHER, IEEE80211_CIPHER_NONE, EINVAL, 0, -1, -1 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set_req(ic, c.type, c.val), c.want);
		// Masking with the WPA and countermeasure bits together catches both a flag that failed to
		// appear and one that should have gone, such as WPA1 staying on when version 2 is chosen.
		KT_EXPECT_EQ(ic->ic_flags & (WPA | IEEE80211_F_COUNTERM), c.flags);
		if (c.mkeylen >= 0)
			KT_EXPECT_EQ(rsn->rsn_mcastkeylen, c.mkeylen);
		if (c.ukeylen >= 0)
			KT_EXPECT_EQ(rsn->rsn_ucastkeylen, c.ukeylen);
	}
	// Both refused cipher rows, -1 and the none cipher, ran after WEP was set, so finding WEP here
	// shows they changed nothing.
	KT_EXPECT_EQ(rsn->rsn_mcastcipher, IEEE80211_CIPHER_WEP);
	struct wlan_req r;
	// WPA was last set to 0 by the table. Setting 3 again checks that the read joins the two flags
	// back into one number. The group key length is still 15, as the row after it, 16, was
	// refused.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPA, 3), 0);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPA), 0);
	KT_EXPECT_EQ(r.i_val, 3);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_MCASTKEYLEN), 0);
	KT_EXPECT_EQ(r.i_val, 15);
}

KTEST(ieee80211_ioctl, setters_ask_for_a_reset_only_when_up_with_automatic_roaming)
{
	struct ieee80211com *ic = radio();
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_HIDESSID, 1), 0);	// down
	// From here the same two setters are run twice, under automatic and then manual roaming, so
	// the difference in their answers comes from the roaming mode.
	up(ic);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_HIDESSID, 0), ENETRESET);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_RTSTHRESHOLD, 500), ENETRESET);
	// The switch to manual roaming itself answers 0 while up, so it asks for no reset of its own.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_ROAMING, IEEE80211_ROAMING_MANUAL), 0);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_HIDESSID, 1), 0);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_RTSTHRESHOLD, 600), 0);
	// An answer of 0 does not mean the value was ignored: the new threshold and the hidden-name
	// flag are both in place, and what is missing is the request for a reset.
	KT_EXPECT_EQ(ic->ic_rtsthreshold, 600);
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_HIDESSID, IEEE80211_F_HIDESSID);
}

KTEST(ieee80211_ioctl, zstats_copies_what_fits_and_clears_every_counter)
{
	struct ieee80211com *ic = radio();
	// Views the statistics as an array of 97 counters of 32 bits, 388 bytes in all. A change to
	// that structure's size or layout has to be matched in the loops and indexes here.
	uint32_t *c = (uint32_t *)(void *)&ic->ic_stats;
	for (int i = 0; i < 97; i++)
		c[i] = (uint32_t)(1000 + i);
	// 400 bytes are filled, 12 more than the full record, so that a copy running past the end of
	// either length used below would overwrite the pattern.
	memset(ukva(UDATA), 0xee, 400);
	struct wlan_stats_req sr;
	memset(&sr, 0, sizeof(sr));
	// 100 bytes are 25 counters. Word 25 must keep the fill, while the clearing afterwards covers
	// all 97 counters, including the 72 that the caller did not receive.
	sr.i_len = 100;
	sr.i_data = (uint32_t)UDATA;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_ZSTATS, &sr), 0);
	const uint32_t *u = (const uint32_t *)ukva(UDATA);
	for (int i = 0; i < 25; i++)
		KT_EXPECT_EQ(u[i], (uint32_t)(1000 + i));
	KT_EXPECT_EQ(u[25], 0xeeeeeeeeu);
	for (int i = 0; i < 97; i++)
		KT_EXPECT_EQ(c[i], 0u);

	// GET_STATS leaves the counters; at most the record is copied.
	c[96] = 7;
	// Asks for more than there is. The copy stops after 388 bytes: word 96, the last counter, is
	// written and word 97 keeps the fill.
	sr.i_len = 1000;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_STATS, &sr), 0);
	KT_EXPECT_EQ(u[96], 7u);
	KT_EXPECT_EQ(u[97], 0xeeeeeeeeu);
	KT_EXPECT_EQ(c[96], 7u);
	// A length below 0 copies nothing, and 0 nothing either.
	const int lens[] = {-1, -100, 0};
	// Negative lengths answer 0, not an error. They must not turn into a huge unsigned size that
	// would then be cut to the whole record; the refilled first word shows that nothing was
	// copied.
	for (int len : lens) {
		memset(ukva(UDATA), 0xee, 8);
		sr.i_len = len;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_STATS, &sr), 0);
		KT_EXPECT_EQ(u[0], 0xeeeeeeeeu);
	}
	// A length need not be a whole counter. One byte is copied, the low one of counter 0, which
	// the zeroing read above set to 0; the other three bytes keep the fill, giving 0xeeeeee00.
	sr.i_len = 1;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_STATS, &sr), 0);
	KT_EXPECT_EQ(u[0], 0xeeeeee00u);
	// A bad buffer is an error and clears nothing.
	sr.i_len = 1000;
	// An address below the user window makes the copy fail. Clearing has to come after a good
	// copy, or the counts would be lost without anyone having seen them: counter 96 still holds
	// its 7.
	sr.i_data = 0x100;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_ZSTATS, &sr), EFAULT);
	KT_EXPECT_EQ(c[96], 7u);
}

KTEST(ieee80211_ioctl, old_statistics_leave_out_the_counters_they_never_had)
{
	struct ieee80211com *ic = radio();
	uint32_t *c = (uint32_t *)(void *)&ic->ic_stats;
	// Each counter holds its own index, so a word of the answer names the counter it came from.
	for (int i = 0; i < 97; i++)
		c[i] = (uint32_t)i;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	memset(ukva(UDATA), 0xee, 200);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_ZOSTATS, &ifr), 0);
	const uint32_t *u = (const uint32_t *)ukva(UDATA);
	// Pairs of a word in the old record and the counter found there. The distance grows wherever
	// counters are left out: word 7 is counter 7 but word 8 is counter 9, so counter 8 is missing.
	// Between words 33 and 34 it jumps from counter 37 to 50, twelve at once.
	const struct {
		int at;
		uint32_t counter;
	} places[] = { { 0, 0 }, { 7, 7 }, { 8, 9 }, { 11, 12 }, { 12, 14 }, { 22, 24 },
		{ 23, 26 }, { 27, 31 }, { 33, 37 }, { 34, 50 }, { 36, 52 }, { 37, 58 }, { 40, 61 } };
	for (const auto &p : places)
		KT_EXPECT_EQ(u[p.at], p.counter);
	// The old record is 41 words, 0 to 40, and the word after it is not touched.
	KT_EXPECT_EQ(u[41], 0xeeeeeeeeu);
	// Counter 61 is the last one copied and started as 61, so its 0 proves the clearing. Counter 0
	// would prove nothing, having started as 0.
	KT_EXPECT_EQ(c[61], 0u);
}

KTEST(ieee80211_ioctl, key_request_installs_a_default_key_and_hides_it_from_the_unprivileged)
{
	struct ieee80211com *ic = radio();
	// A kernel view of the record in user memory. It serves both directions: the set request reads
	// it, and the get request writes its answer over the same bytes.
	struct wlan_req_key *ik = (struct wlan_req_key *)ukva(UDATA);
	ik->ik_type = IEEE80211_CIPHER_WEP;
	ik->ik_keyix = 2;
	ik->ik_keylen = 13;
	ik->ik_flags = KEYF_XMIT | KEYF_RECV | KEYF_DEFAULT;
	ik->ik_keyrsc = 0x1234;
	for (int i = 0; i < 13; i++)
		ik->ik_keydata[i] = (uint8_t)(0xa0 + i);
	// The length has to be the size of the record. 59 is refused, and the same contents with the
	// right size are taken on the next line.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPAKEY, 0, 59, (uint32_t)UDATA), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPAKEY, 0, sizeof(*ik), (uint32_t)UDATA), 0);
	// KEYF_DEFAULT makes the installed key the transmit key too, so one request changes both the
	// slot and the transmit index.
	KT_EXPECT_EQ(ic->ic_crypto.cs_def_txkey, 2);
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[2].wk_keylen, 13);
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[2].wk_keyrsc, 0x1234u);

	// Requests refused for one reason each, with the error that tells them apart. The last two
	// rows differ by one flag and use the same wrong address, so the first of them answering
	// EINVAL shows that the flags are checked before the address is looked at.
	struct {
		uint8_t keyix_lo, keylen, flags;
		int want;
	} const bad[] = {
		{ 4, 13, KEYF_XMIT, EINVAL },	// global index 4
		{ 0, 33, KEYF_XMIT, E2BIG },
		{ 0xff, 13, KEYF_XMIT, EINVAL },	// unicast needs transmit and receive
		{ 0xff, 13, KEYF_XMIT | KEYF_RECV, EADDRNOTAVAIL },	// not our BSSID
	};
	struct wlan_req_key *b = (struct wlan_req_key *)ukva(UDATA + 0x100);
	for (const auto &c : bad) {
		memset(b, 0, sizeof(*b));
		// The table holds the index in a byte, so 0xff there stands for the 16-bit 0xffff, which
		// selects a unicast key. Other values pass through as a global index, of which 0 to 3
		// exist.
		b->ik_keyix = c.keyix_lo == 0xff ? 0xffff : c.keyix_lo;
		b->ik_keylen = c.keylen;
		b->ik_flags = c.flags;
		b->ik_macaddr[0] = 0x02;
		b->ik_macaddr[5] = 0x77;
		KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPAKEY, 0, sizeof(*b), (uint32_t)(UDATA + 0x100)),
		    c.want);
	}

	struct wlan_req r;
	// The record is cleared and just the index given, so everything compared below was written by
	// the request. Byte 12 is 0xa0 + 12, or 0xac, the last of the 13.
	memset(ik, 0, sizeof(*ik));
	ik->ik_keyix = 2;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPAKEY, sizeof(*ik), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(ik->ik_keylen, 13);
	KT_EXPECT_EQ(ik->ik_keydata[12], 0xac);
	KT_EXPECT_EQ(ik->ik_keyrsc, 0x1234u);
	KT_EXPECT_EQ(ik->ik_flags, KEYF_XMIT | KEYF_RECV | KEYF_DEFAULT);

	// From here an ordinary process is current, not proc0. The same read still succeeds and shows
	// the type, index, length and flags, but the replay counter and key bytes come back as zeros.
	// The test has to return to proc0 before it ends, or what follows would run without privilege.
	proc_become(proc_spawn(&proc0, 1000, 100));
	memset(ik, 0, sizeof(*ik));
	ik->ik_keyix = 2;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPAKEY, sizeof(*ik), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(ik->ik_type, IEEE80211_CIPHER_WEP);
	KT_EXPECT_EQ(ik->ik_keyix, 2);
	KT_EXPECT_EQ(ik->ik_keylen, 13);
	KT_EXPECT_EQ(ik->ik_flags, KEYF_XMIT | KEYF_RECV | KEYF_DEFAULT);
	KT_EXPECT_EQ(ik->ik_keyrsc, 0u);
	// All 32 bytes are checked, not just the 13 of the key, on a record that was cleared before
	// the call.
	for (int i = 0; i < 32; i++)
		KT_EXPECT_EQ(ik->ik_keydata[i], 0);
	// The old key command refuses outright, and setting needs the privilege.
	struct ieee80211_nwkey k;
	memset(&k, 0, sizeof(k));
	// A buffer address is needed to provoke the refusal. The limits test shows that the same
	// command without one succeeds for an ordinary process.
	k.i_key[2].i_keydat = (uint32_t)(UDATA + 0x200);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_NWKEY, &k), EPERM);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_RTSTHRESHOLD, 100), EPERM);
	// 2346 is the value the radio started with; the refused 100 did not reach it.
	KT_EXPECT_EQ(ic->ic_rtsthreshold, 2346);
	proc_become(&proc0);
}

KTEST(ieee80211_ioctl, nwid_bssid_channel_and_power_round_trips)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	// The network id goes by way of an ifreq that points at a record in user memory. The channel,
	// BSSID and power records further down are passed to the command directly.
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct ieee80211_nwid *nw = (struct ieee80211_nwid *)ukva(UDATA);
	// One more than the longest name. The limits test covers the other side, a name of the full
	// IEEE80211_NWID_LEN bytes.
	nw->i_len = 33;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_NWID, &ifr), EINVAL);
	nw->i_len = 6;
	memcpy(nw->i_nwid, "zorvex", 6);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_NWID, &ifr), ENETRESET);
	// The same user record serves for setting and reading, so it is cleared in between; otherwise
	// the name just written would pass for the answer.
	memset(nw, 0, sizeof(*nw));
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_NWID, &ifr), 0);
	KT_EXPECT_EQ(nw->i_len, 6);
	KT_EXPECT(memcmp(nw->i_nwid, "zorvex", 6) == 0);

	struct ieee80211chanreq ch;
	memset(&ch, 0, sizeof(ch));
	// 14 is a channel number that exists but is not available on this radio, whose channels are 1
	// to 13. 256 lies past the channel table, so it must be refused before it is used as an index.
	ch.i_channel = 14;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_CHANNEL, &ch), EINVAL);
	ch.i_channel = 256;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_CHANNEL, &ch), EINVAL);
	ch.i_channel = 6;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_CHANNEL, &ch), ENETRESET);
	// Cleared so that the 6 read back comes from the radio. It is the ad-hoc channel that was set,
	// the interface not having been started.
	ch.i_channel = 0;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_CHANNEL, &ch), 0);
	KT_EXPECT_EQ(ch.i_channel, 6);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[6]);

	struct ieee80211_bssid bs;
	memset(&bs, 0, sizeof(bs));
	bs.i_bssid[0] = 0x02;
	bs.i_bssid[5] = 0x42;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_BSSID, &bs), ENETRESET);
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_DESBSSID, IEEE80211_F_DESBSSID);
	memset(&bs, 0, sizeof(bs));
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_BSSID, &bs), 0);
	KT_EXPECT_EQ(bs.i_bssid[5], 0x42);
	// An all-zero address withdraws the wish for a particular BSS: the flag goes, and as this is a
	// change it still answers ENETRESET.
	memset(&bs, 0, sizeof(bs));
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_BSSID, &bs), ENETRESET);
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_DESBSSID, 0u);
	// An access point answers with its own address whatever was asked for before. The mode is put
	// back afterwards because the power requests below are made as a station.
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_BSSID, &bs), 0);
	KT_EXPECT_EQ(bs.i_bssid[5], ic->ic_myaddr[5]);
	ic->ic_opmode = IEEE80211_M_STA;

	struct ieee80211_power pw;
	memset(&pw, 0, sizeof(pw));
	pw.i_enabled = 1;
	// The value has a bit above the low 16 and reads back as 7, so that bit is dropped when it is
	// stored. Sending the same request again answers 0, which means the comparison with the old
	// state is made on the shortened value.
	pw.i_maxsleep = 0x10007;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_POWER, &pw), ENETRESET);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_POWER, &pw), 0);
	memset(&pw, 0, sizeof(pw));
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_POWER, &pw), 0);
	KT_EXPECT_EQ(pw.i_enabled, 1);
	KT_EXPECT_EQ(pw.i_maxsleep, 7);
	pw.i_enabled = 0;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_POWER, &pw), ENETRESET);
	// Power saving was turned off just before this, so the refusal that follows is of turning it
	// on without the capability, not of a repeated setting.
	ic->ic_caps &= ~IEEE80211_C_PMGT;
	pw.i_enabled = 1;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_POWER, &pw), EINVAL);

	// Both ends of the MTU range, 32 and 2290, with the value just outside each. As 2291 comes
	// last, finding 2290 afterwards shows that the refusal left the MTU alone.
	struct {
		int mtu, want;
	} const mtus[] = { { 31, EINVAL }, { 32, 0 }, { 2290, 0 }, { 2291, EINVAL } };
	for (const auto &m : mtus) {
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_mtu = m.mtu;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, SIOCSIFMTU, &ifr), m.want);
	}
	KT_EXPECT_EQ(ic->ic_ifp->if_mtu, 2290u);
}

KTEST(ieee80211_ioctl, scan_results_fit_whole_records_only)
{
	struct ieee80211com *ic = radio();
	uint8_t mac[6];
	// Three networks whose number n runs through everything: the last byte of the address, the
	// channel and the last character of the name. That lets a record be checked without knowing
	// its place in the list.
	for (int n = 1; n <= 3; n++) {
		test_mac(mac, n);
		struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
		memcpy(ni->ni_bssid, mac, 6);
		ni->ni_chan = &ic->ic_channels[n];
		ni->ni_esslen = 5;
		memcpy(ni->ni_essid, "net-x", 5);
		ni->ni_essid[4] = (uint8_t)('0' + n);
		ni->ni_intval = 100;
		ni->ni_capinfo = IEEE80211_CAPINFO_ESS;
		ni->ni_rates = ieee80211_std_rateset_11b;
	}
	struct wlan_req r;
	// 39 is one byte short of a record's fixed part. It is not an error: the answer is success
	// with a length of 0.
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_SCAN_RESULTS, 39, (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(r.i_len, 0);
	// A record is 40 + 5 bytes, padded to 48: two fit in 100.
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_SCAN_RESULTS, 100, (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(r.i_len, 96);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_SCAN_RESULTS, 1000, (uint32_t)UDATA), 0);
	// 3 records of 48 bytes. The nodes added here are the ones listed, whereas configuration
	// record 0x0700 counts the BSS node among its scan results as well.
	KT_EXPECT_EQ(r.i_len, 144);
	const uint8_t *u = (const uint8_t *)ukva(UDATA);
	int seen = 0;
	for (int off = 0; off < 144; off += 48) {
		const struct wlan_scan_result *sr = (const struct wlan_scan_result *)(const void *)(u + off);
		KT_EXPECT_EQ(sr->isr_len, 48);
		KT_EXPECT_EQ(sr->isr_ssid_len, 5);
		KT_EXPECT_EQ(sr->isr_nrates, 4);
		KT_EXPECT_EQ(sr->isr_intval, 100);
		// The order of the records is not assumed. The last byte of the BSSID gives the number of
		// the network, and the frequency and name are checked against it.
		const int n = sr->isr_bssid[5];
		KT_EXPECT_EQ(sr->isr_freq, ieee80211_ieee2mhz((u_int)n, IEEE80211_CHAN_2GHZ));
		// The name starts right after the 40 fixed bytes, and its fifth character is the digit
		// that was written over the x.
		KT_EXPECT_EQ(u[off + 40 + 4], '0' + n);
		seen |= 1 << n;
	}
	// Bits 1, 2 and 3 make 0xe. With three records read, that means each network came once, none
	// twice and none missing.
	KT_EXPECT_EQ(seen, 0xe);
}

KTEST(ieee80211_ioctl, channel_list_takes_available_channels_and_moves_the_ibss_channel)
{
	struct ieee80211com *ic = radio();
	ic->ic_phytype = 0;	// direct sequence: bit j is channel j + 1
	uint8_t *map = (uint8_t *)ukva(UDATA);
	memset(map, 0, 32);
	// A map that names no available channel is refused, which keeps the radio from being left with
	// an empty active list.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 32, (uint32_t)UDATA), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 31, (uint32_t)UDATA), EINVAL);
	map[0] = 0x30;	// channels 5 and 6
	map[2] = 0x80;	// channel 24: not available
	// Channel 1 is not in the new list, so the ad-hoc channel has to move, and it goes to the
	// lowest channel listed, 5. Channel 24 in the map is dropped without an error, as the request
	// needs just one usable channel.
	ic->ic_ibss_chan = &ic->ic_channels[1];
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 32, (uint32_t)UDATA), 0);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[5]);
	for (u_int c = 0; c < 256; c++)
		KT_EXPECT_EQ(isset_chan(ic->ic_chan_active, c), c == 5 || c == 6);
	struct wlan_req r;
	memset(map, 0, 32);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_CHANLIST, 32, (uint32_t)UDATA), 0);
	// The read uses bit c for channel c with no shift by one, so channels 5 and 6 come back as
	// bits 5 and 6, 0x60, though they were set as 0x30.
	KT_EXPECT_EQ(map[0], 0x60);
	// An ad-hoc channel in the new list stays; none at all takes the
	// lowest.
	memset(map, 0, 32);
	map[0] = 0x31;	// channels 1, 5 and 6
	ic->ic_ibss_chan = &ic->ic_channels[6];
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 32, (uint32_t)UDATA), 0);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[6]);
	ic->ic_ibss_chan = nullptr;
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 32, (uint32_t)UDATA), 0);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[1]);
	memset(map, 0, 32);
	// As a set map, 0x60 is channels 6 and 7. The active list is now down to two channels, so the
	// 13 entries reported below can only come from the available list.
	map[0] = 0x60;
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_CHANLIST, 0, 32, (uint32_t)UDATA), 0);

	// Channel information: every available channel from channel 1.
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_CHANINFO, 1024, (uint32_t)UDATA), 0);
	// A count word, then four bytes for each of the 13 channels: frequency and flags, two bytes
	// each. Word 24 is therefore the frequency of entry 12, which is channel 13.
	KT_EXPECT_EQ(r.i_len, 4 + 13 * 4);
	const uint16_t *ci = (const uint16_t *)ukva(UDATA + 4);
	KT_EXPECT_EQ(*(const uint32_t *)ukva(UDATA), 13u);
	KT_EXPECT_EQ(ci[0], 2412);
	KT_EXPECT_EQ(ci[24], 2472);
}

KTEST(ieee80211_ioctl, configuration_records_check_their_types_and_lengths)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	// wr_len counts 16-bit words and includes the type word, so a record with one value has a
	// length of 2 and one with no value a length of 1.
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// v0 is the first value word; in the name record 0xfc02 it is the length of the name in bytes.
	// Six bytes need the type, the length and three more words, so a record length of 3 is refused
	// and 5 taken. Types 0xfd41 and 0xfdc1 answer EPERM here, though other tests read them: they
	// cannot be set.
	struct {
		uint16_t type, len, v0;
		int want;
	} const sets[] = {
		{ 0xfc06, 2, 2, EINVAL },
		{ 0xfc06, 2, 1, 0 },
		{ 0xfc06, 3, 1, EINVAL },	// single values take one word
		{ 0xfc25, 2, 1, EINVAL },
		{ 0xfc00, 2, 8, EINVAL },	// monitor mode is not a port type
		{ 0xfc00, 2, IEEE80211_M_STA, 0 },
		{ 0xfc07, 2, 349, EINVAL },
		{ 0xfc07, 2, 2312, 0 },
		{ 0xfc02, 18, 33, ENOSPC },
		{ 0xfc02, 3, 6, ENOSPC },	// more bytes than the record holds
		{ 0xfc02, 5, 6, ENETRESET },
		{ 0xfcb1, 2, 4, EINVAL },
		{ 0xfd41, 2, 0, EPERM },
		{ 0xfdc1, 2, 0, EPERM },
		{ 0x1234, 2, 0, EINVAL },
	};
	for (const auto &c : sets) {
		memset(w, 0, sizeof(*w));
		w->wr_type = c.type;
		w->wr_len = c.len;
		w->wr_val[0] = c.v0;
		// The name is laid down for every row, though just the 0xfc02 rows use it. In the
		// one-value rows it lies past the end the record claims.
		memcpy(&w->wr_val[1], "zorvex", 6);
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr), c.want);
	}
	KT_EXPECT_EQ(ic->ic_fragthreshold, 2312);

	// Filling with 0xff first means a length or value that the command failed to write would read
	// as 0xffff. Only the type is filled in, as it says which record is wanted.
	memset(w, 0xff, sizeof(*w));
	w->wr_type = 0xfc02;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 1 + 3);
	KT_EXPECT_EQ(w->wr_val[0], 6);
	KT_EXPECT(memcmp(&w->wr_val[1], "zorvex", 6) == 0);
	// An odd count of bytes takes its last word whole.
	memset(w, 0, sizeof(*w));
	w->wr_type = 0xfc02;
	// Three bytes take two words, the second half used, so the record is 1 + 1 + 2 words long. The
	// count of 3 in the first value word is what says where the name ends.
	w->wr_len = 1 + 1 + 2;
	w->wr_val[0] = 3;
	memcpy(&w->wr_val[1], "abc", 3);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr), ENETRESET);
	memset(w, 0xff, sizeof(*w));
	w->wr_type = 0xfc02;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 1 + 2);
	KT_EXPECT_EQ(w->wr_val[0], 3);
	KT_EXPECT(memcmp(&w->wr_val[1], "abc", 3) == 0);
	w->wr_type = 0xfc01;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
	// The station's address: the type word and three words for six bytes.
	KT_EXPECT_EQ(w->wr_len, 4);
	KT_EXPECT(memcmp(w->wr_val, ic->ic_myaddr, 6) == 0);
	w->wr_type = 0x4242;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), EINVAL);

	// Scan results: none while a scan runs, else the count and the results.
	uint8_t mac[6];
	test_mac(mac, 9);
	struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
	memcpy(ni->ni_bssid, mac, 6);
	ni->ni_chan = &ic->ic_channels[11];
	ni->ni_esslen = 3;
	memcpy(ni->ni_essid, "abc", 3);
	ni->ni_intval = 100;
	ni->ni_rates = ieee80211_std_rateset_11b;
	ni->ni_rates.rs_rates[3] |= IEEE80211_RATE_BASIC;	// 11 Mb/s basic
	w->wr_type = 0x0700;
	// The flag is raised by hand to stand for a running scan. The record is refused with
	// EINPROGRESS until it is cleared again.
	ic->ic_flags |= IEEE80211_F_SCAN;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), EINPROGRESS);
	ic->ic_flags &= ~IEEE80211_F_SCAN;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
	// The table holds the BSS node too.
	const uint8_t *v = (const uint8_t *)w->wr_val;
	KT_EXPECT_EQ(*(const uint32_t *)(const void *)v, 2u);
	// In words: 1 for the type, then a 4-byte count and two records of 76 bytes, 156 bytes or 78
	// words, which makes 79.
	KT_EXPECT_EQ(w->wr_len, 1 + (4 + 2 * 76) / 2);
	const uint8_t *r = v + 4;
	// The BSS node may come first or second. The last byte of the address, at offset 4 + 5 of a
	// record, tells which one is the node added here.
	if (r[4 + 5] != 9)
		r += 76;
	KT_EXPECT_EQ(r[4 + 5], 9);
	// The offsets used here, in bytes from the start of a record: the channel at 12, the length of
	// the name at 28, the name at 32, the beacon interval at 68 and the rate at 72. The rate is in
	// units of 100 kb/s, so 11 Mb/s reads as 110.
	KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 12), 11u);
	KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 28), 3u);
	KT_EXPECT(memcmp(r + 32, "abc", 3) == 0);
	KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 68), 100u);
	KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 72), 110u);
}

// The station list: each associated station's record of 114 bytes, its
// WPA and WME elements after it, the whole rounded to 4; only whole
// records are copied, and a buffer under 12 bytes is refused.
KTEST(ieee80211_ioctl, station_records_carry_their_elements_in_whole_words)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	// An element's second byte counts what follows it, so this one is 2 + 22 = 24 bytes and the
	// WME element below 2 + 7 = 9. Station 5's record is thus 114 + 24 + 9 = 147 bytes, rounded to
	// 148.
	uint8_t wpa[24] = {221, 22, 0x00, 0x50, 0xf2, 1, 1, 0};
	for (int i = 8; i < 24; i++)
		wpa[i] = (uint8_t)i;
	const uint8_t wme[9] = {221, 7, 0x00, 0x50, 0xf2, 2, 0, 1, 0x0f};
	uint8_t mac[6];
	test_mac(mac, 5);
	struct ieee80211_node *a = ieee80211_dup_bss(&ic->ic_sta, mac);
	// A non-zero association id is what puts a station on the list. The third one, made below, is
	// left without and must not appear.
	a->ni_associd = 0xc001;
	ieee80211_saveie(&a->ni_wpa_ie, wpa);
	ieee80211_saveie(&a->ni_wme_ie, wme);
	test_mac(mac, 6);
	struct ieee80211_node *b = ieee80211_dup_bss(&ic->ic_sta, mac);
	b->ni_associd = 0xc002;
	const uint8_t wme_short[8] = {221, 6, 0x00, 0x50, 0xf2, 2, 0, 1};	// 122 bytes, to 124
	ieee80211_saveie(&b->ni_wme_ie, wme_short);
	test_mac(mac, 7);
	(void)ieee80211_dup_bss(&ic->ic_sta, mac);	// not associated: not listed

	// Both records whole, in the table's order; then room for one byte
	// less than each, and for each exactly.
	const uint8_t *u = (const uint8_t *)ukva(UDATA);
	struct wlan_req r;
	memset(ukva(UDATA), 0xee, 1024);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_INFO, 1000, (uint32_t)UDATA), 0);
	// 148 + 124 bytes. The byte after them keeps its fill, so the padding of the last record is
	// not overrun.
	KT_EXPECT_EQ(r.i_len, 272);
	KT_EXPECT_EQ(u[272], 0xee);
	// Each record starts with its own length, low byte first. The order depends on the station
	// table, so the test accepts either and works out its expectations from the first length it
	// finds.
	const uint16_t first = (uint16_t)(u[0] | u[1] << 8);
	KT_ASSERT(first == 124 || first == 148);
	// A record that does not fit is passed over for the next that does.
	const uint16_t second = (uint16_t)(272 - first);
	// Space offered, error and length answered. With the 148-byte record first, 147 bytes of space
	// skip it and yield the 124-byte one; with the 124-byte record first, 123 bytes hold neither.
	// 271 is one short of both, so just the first comes. When 11 is refused, the request's length
	// stays 11.
	const struct {
		uint16_t space;
		int error;
		uint16_t got;
	} cases[] = {{11, EFAULT, 11}, {12, 0, 0}, {123, 0, 0},
	    {(uint16_t)(first - 1), 0, (uint16_t)(second < first ? second : 0)}, {first, 0, first},
	    {271, 0, first}, {272, 0, 272}};
	for (const auto &c : cases) {
		memset(ukva(UDATA), 0xee, 1024);
		KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_INFO, c.space, (uint32_t)UDATA), c.error);
		KT_EXPECT_EQ(r.i_len, c.got);
		// Looks at the byte just past what was answered, or at the first byte when the call
		// failed, to show that no part of a record that did not fit was written.
		KT_EXPECT_EQ(u[c.error != 0 ? 0 : c.got], 0xee);
	}
	// Both records, in the table's order.
	const uint8_t *rec = u;
	// Offset 12 + 5 is the last byte of the station's address. If the first record is not station
	// 5's, it is station 6's, 124 bytes long. The last row of the table, with room for 272 bytes,
	// left both records here.
	if (rec[12 + 5] != 5)
		rec += 124;
	const struct wlan_sta_info *si = (const struct wlan_sta_info *)(const void *)rec;
	KT_EXPECT_EQ(si->isi_len, 148);
	KT_EXPECT_EQ(si->isi_ie_len, 33);
	KT_EXPECT_EQ(si->isi_associd, 0xc001);
	KT_EXPECT_EQ(memcmp(rec + 114, wpa, sizeof(wpa)), 0);
	// The WME element follows the 24 bytes of WPA directly, at 114 + 24 = 138, and ends at 147.
	// The one byte left up to the rounded length must read 0, not whatever was in the buffer.
	KT_EXPECT_EQ(memcmp(rec + 138, wme, sizeof(wme)), 0);
	KT_EXPECT_EQ(rec[147], 0);
	const uint8_t *other = rec == u ? u + 148 : u;
	si = (const struct wlan_sta_info *)(const void *)other;
	KT_EXPECT_EQ(si->isi_len, 124);
	KT_EXPECT_EQ(si->isi_ie_len, 8);
	KT_EXPECT_EQ(si->isi_macaddr[5], 6);
	KT_EXPECT_EQ(memcmp(other + 114, wme_short, sizeof(wme_short)), 0);
}

KTEST(ieee80211_ioctl, mlme_deauthenticate_in_host_ap_mode_sends_and_removes_the_station)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	uint8_t mac[6];
	test_mac(mac, 5);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	ni->ni_associd = 0xc001;
	// Frames already counted would spoil the checks below, so the counter starts from 0.
	test_nsent = 0;
	struct wlan_req_mlme *m = (struct wlan_req_mlme *)ukva(UDATA);
	memset(m, 0, sizeof(*m));
	m->im_op = WLAN_MLME_DEAUTH;
	m->im_reason = 3;
	memcpy(m->im_macaddr, mac, 6);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_MLME, 0, 41, (uint32_t)UDATA), EINVAL);
	// The station is named by its address in the record. The frame carries the reason from the
	// record, 3, and the station is then gone from the table, so sending the same request again
	// finds nobody and is refused.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_MLME, 0, sizeof(*m), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(test_nsent, 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_DEAUTH);
	KT_EXPECT_EQ(test_sent[0].arg, 3);
	KT_EXPECT(ieee80211_find_node(&ic->ic_sta, mac) == nullptr);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_MLME, 0, sizeof(*m), (uint32_t)UDATA), EINVAL);
	m->im_op = 9;
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_MLME, 0, sizeof(*m), (uint32_t)UDATA), EINVAL);
}

KTEST(ieee80211_ioctl, a_stations_tkip_key_is_read_with_its_mic_keys_and_deleted)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	uint8_t mac[6];
	test_mac(mac, 7);
	struct wlan_req_key *ik = (struct wlan_req_key *)ukva(UDATA);
	memset(ik, 0, sizeof(*ik));
	ik->ik_type = IEEE80211_CIPHER_TKIP;
	ik->ik_keyix = 0xffff;
	// For TKIP the length covers 16 bytes of key and 16 of MIC keys together.
	ik->ik_keylen = 32;
	ik->ik_flags = KEYF_XMIT | KEYF_RECV;
	memcpy(ik->ik_macaddr, mac, 6);
	for (int i = 0; i < 32; i++)
		ik->ik_keydata[i] = (uint8_t)(i + 1);
	// Nobody has this address yet. The record stays in user memory, so the second attempt, once
	// the station exists, sends exactly the same bytes.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPAKEY, 0, sizeof(*ik), (uint32_t)UDATA), ENOENT);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WPAKEY, 0, sizeof(*ik), (uint32_t)UDATA), 0);
	KT_EXPECT(ni->ni_ucastkey.wk_cipher == &ieee80211_cipher_tkip);
	// The stored length counts the cipher key alone, 16, while the MIC keys lie behind it in the
	// same array: byte 31 is the last of them, 31 + 1 = 32.
	KT_EXPECT_EQ(ni->ni_ucastkey.wk_keylen, 16);
	KT_EXPECT_EQ(ni->ni_ucastkey.wk_key[31], 32);

	struct wlan_req r;
	memset(ik, 0, sizeof(*ik));
	ik->ik_keyix = 0xffff;
	memcpy(ik->ik_macaddr, mac, 6);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPAKEY, sizeof(*ik), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(ik->ik_type, IEEE80211_CIPHER_TKIP);
	// The read adds the two parts together again, so a program gets back the 32 bytes it set.
	// Bytes 16 and 31 are the first and last of the MIC keys.
	KT_EXPECT_EQ(ik->ik_keylen, 32);
	KT_EXPECT_EQ(ik->ik_flags, KEYF_XMIT | KEYF_RECV);	// a unicast key is no default
	KT_EXPECT_EQ(ik->ik_keydata[16], 17);
	KT_EXPECT_EQ(ik->ik_keydata[31], 32);

	struct wlan_req_del_key *dk = (struct wlan_req_del_key *)ukva(UDATA + 0x100);
	// In a delete request 255 selects the node's own key, where the key request uses 0xffff. Any
	// other index has to be one of the global slots 0 to 3, which is why 4 is refused at the end.
	dk->idk_keyix = 255;
	memcpy(dk->idk_macaddr, mac, 6);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_DELKEY, 0, 6, (uint32_t)(UDATA + 0x100)), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_DELKEY, 0, sizeof(*dk), (uint32_t)(UDATA + 0x100)), 0);
	KT_EXPECT(ni->ni_ucastkey.wk_cipher == &ieee80211_cipher_none);
	dk->idk_keyix = 4;
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_DELKEY, 0, sizeof(*dk), (uint32_t)(UDATA + 0x100)), EINVAL);
}

KTEST(ieee80211_ioctl, both_media_set_forms_choose_the_mode)
{
	struct ieee80211com *ic = radio();
	struct {
		u_long cmd;
		int media;
		enum ieee80211_phymode mode;
	} const cases[] = {
		{ SIOCSIFMEDIA, IFM_IEEE80211 | IFM_IEEE80211_11B, IEEE80211_MODE_11B },
		{ WLAN_MEDIA_SET_SMALL, IFM_IEEE80211 | IFM_IEEE80211_11G, IEEE80211_MODE_11G },
		{ WLAN_MEDIA_SET_SMALL, IFM_IEEE80211 | IFM_IEEE80211_11B, IEEE80211_MODE_11B },
	};
	for (const auto &c : cases) {
		// The small form's record ends at 32 bytes.
		struct ifreq ifr;
		// Everything but the name and the media word keeps the 0xee fill, so a command that took
		// something from beyond the small form's 32 bytes would be working on nonsense.
		memset(&ifr, 0xee, sizeof(ifr));
		memset(ifr.ifr_name, 0, sizeof(ifr.ifr_name));
		ifr.ifr_media = c.media;
		const int error = ieee80211_ioctl(ic, c.cmd, &ifr);
		// Whether the change asks for a reset is left open here; the mode that results is what
		// counts. The third row goes back from 11g to 11b, so the small form has to change the
		// mode each time it is used.
		KT_EXPECT(error == 0 || error == ENETRESET);
		KT_EXPECT_EQ(ic->ic_curmode, c.mode);
	}
}

KTEST(ieee80211_ioctl, mlme_associate_joins_the_scanned_bss_and_a_scan_request_restarts_the_scan)
{
	struct ieee80211com *ic = radio();
	uint8_t mac[6];
	test_mac(mac, 0x21);
	struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
	memcpy(ni->ni_bssid, mac, 6);
	ni->ni_chan = &ic->ic_channels[6];
	ni->ni_esslen = 3;
	memcpy(ni->ni_essid, "net", 3);
	ni->ni_intval = 100;
	ni->ni_capinfo = IEEE80211_CAPINFO_ESS;
	ni->ni_rates = ieee80211_std_rateset_11b;
	struct wlan_req_mlme *m = (struct wlan_req_mlme *)ukva(UDATA);
	// The two refused rows come first, so that the radio has not yet joined anything when the good
	// one runs. The first gives no name and an address that no scan heard; the second has the
	// right address with the wrong name.
	struct {
		uint8_t last;
		uint8_t ssid_len;
		const char *ssid;
		int want;
	} const cases[] = {
		{ 0x22, 0, "", EINVAL },	// nobody scanned there
		{ 0x21, 3, "xyz", EINVAL },	// another network's name
		{ 0x21, 3, "net", 0 },
	};
	test_nsent = 0;
	for (const auto &c : cases) {
		memset(m, 0, sizeof(*m));
		m->im_op = WLAN_MLME_ASSOC;
		memcpy(m->im_macaddr, mac, 6);
		m->im_macaddr[5] = c.last;
		m->im_ssid_len = c.ssid_len;
		memcpy(m->im_ssid, c.ssid, c.ssid_len);
		KT_EXPECT_EQ(set_req(ic, WLAN_REQ_MLME, 0, sizeof(*m), (uint32_t)UDATA), c.want);
	}
	// The scanned node itself becomes the BSS node, not a copy of it, so it now has two holders:
	// the scan table and ic_bss.
	KT_EXPECT(ic->ic_bss == ni);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_AUTH);
	// Stops the test when nothing was sent, since the next line reads the first frame.
	KT_ASSERT(test_nsent >= 1);
	KT_EXPECT_EQ(test_sent[0].subtype, IEEE80211_FC0_SUBTYPE_AUTH);
	// The table's reference and the BSS node's.
	KT_EXPECT(ni->ni_refcnt >= 2);

	// A scan request: refused while down, then the scan starts over the
	// available channels, keeping what was heard.
	memset(ic->ic_chan_active, 0, sizeof(ic->ic_chan_active));
	// Cuts the active list to channel 6 alone. When it later equals the available list, the scan
	// request must have put it back.
	setbit_chan(ic->ic_chan_active, 6);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_SCAN_REQ, 0), EINVAL);
	up(ic);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_SCAN_REQ, 0), 0);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);
	KT_EXPECT(memcmp(ic->ic_chan_active, ic->ic_chan_avail, sizeof(ic->ic_chan_active)) == 0);
	// What was scanned stays.
	struct ieee80211_node *kept = ieee80211_find_node(&ic->ic_scan, mac);
	KT_EXPECT(kept == ni);
	if (kept != nullptr)
		ieee80211_free_node(kept);
	// As an access point the request is still answered with 0. The interface is then detached,
	// which ends the scan that the earlier request started.
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_SCAN_REQ, 0), 0);
	ieee80211_ifdetach(ic);
}

// Each limit at its last good value and one past it, and the lengths the
// configuration records answer with.
KTEST(ieee80211_ioctl, limits_take_their_last_value_and_records_their_exact_lengths)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct ieee80211_nwid *nw = (struct ieee80211_nwid *)ukva(UDATA);
	memset(nw, 0, sizeof(*nw));
	nw->i_len = IEEE80211_NWID_LEN;
	memset(nw->i_nwid, 'z', IEEE80211_NWID_LEN);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_NWID, &ifr), ENETRESET);
	KT_EXPECT_EQ(ic->ic_des_esslen, IEEE80211_NWID_LEN);

	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// 350 is taken here and 349 is refused in the type and length test, so the two together fix
	// the lower end. 2312 is set last, after 2313 was refused.
	struct {
		uint16_t v;
		int want;
	} const datalen[] = { { 350, 0 }, { 2313, EINVAL }, { 2312, 0 } };
	for (const auto &c : datalen) {
		memset(w, 0, sizeof(*w));
		w->wr_type = 0xfc07;
		w->wr_len = 2;
		w->wr_val[0] = c.v;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr), c.want);
	}
	KT_EXPECT_EQ(ic->ic_fragthreshold, 2312);

	// The channel map is one word, the current BSSID three.
	struct {
		uint16_t type, len;
	} const gets[] = { { 0xfd10, 1 + 1 }, { 0xfd42, 1 + 3 } };
	for (const auto &c : gets) {
		memset(w, 0xff, sizeof(*w));
		w->wr_type = c.type;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
		KT_EXPECT_EQ(w->wr_len, c.len);
	}

	// The last channel number is listed too.
	ic->ic_phytype = 0;
	// Gives the last slot of the channel table a frequency and marks it available by hand. The
	// list then has 14 entries, and this one is entry 13, its frequency two half-words per entry
	// further on. A loop that stopped one short would miss it.
	ic->ic_channels[IEEE80211_CHAN_MAX].ic_freq = 4990;
	ic->ic_channels[IEEE80211_CHAN_MAX].ic_flags = IEEE80211_CHAN_A;
	setbit(ic->ic_chan_avail, IEEE80211_CHAN_MAX);
	struct wlan_req r;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_CHANINFO, 1024, (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(*(const uint32_t *)ukva(UDATA), 14u);
	KT_EXPECT_EQ(r.i_len, 4 + 14 * 4);
	KT_EXPECT_EQ(((const uint16_t *)ukva(UDATA + 4))[13 * 2], 4990);

	// A station's power and its WPA element; an unknown one is refused.
	uint8_t mac[6];
	test_mac(mac, 5);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	ni->ni_txpower = 23;
	const uint8_t wpa[8] = {221, 6, 0x00, 0x50, 0xf2, 1, 1, 0};
	ieee80211_saveie(&ni->ni_wpa_ie, wpa);
	struct wlan_req_sta_txpow *tp = (struct wlan_req_sta_txpow *)ukva(UDATA);
	memset(tp, 0, sizeof(*tp));
	memcpy(tp->it_macaddr, mac, 6);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_TXPOW, sizeof(*tp), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(tp->it_txpow, 23);
	uint8_t *ie = (uint8_t *)ukva(UDATA + 0x200);
	// The record is the station's address in 6 bytes followed by room for 256 bytes of element.
	// The request answers with the full 262 although the element has just 8, and what lies behind
	// the element reads as 0.
	memset(ie, 0, 6 + 256);
	memcpy(ie, mac, 6);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPAIE, 6 + 256, (uint32_t)(UDATA + 0x200)), 0);
	KT_EXPECT_EQ(r.i_len, 6 + 256);
	KT_EXPECT(memcmp(ie + 6, wpa, sizeof(wpa)) == 0);
	KT_EXPECT_EQ(ie[6 + sizeof(wpa)], 0);
	// Station 6 was not added, so both requests have to fail on the lookup. They answer EINVAL,
	// not ENOENT as a key request for an unknown station does.
	test_mac(mac, 6);
	memcpy(tp->it_macaddr, mac, 6);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_TXPOW, sizeof(*tp), (uint32_t)UDATA), EINVAL);
	memcpy(ie, mac, 6);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WPAIE, 6 + 256, (uint32_t)(UDATA + 0x200)), EINVAL);

	// Asking for no key's bytes needs no privilege.
	proc_become(proc_spawn(&proc0, 1000, 100));
	struct ieee80211_nwkey k;
	memset(&k, 0, sizeof(k));
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_NWKEY, &k), 0);
	proc_become(&proc0);
	// The first slot is read back like the others.
	KT_EXPECT_EQ(set_nwkey(ic, 1, 1, { 5, 0, 0, 0 }), ENETRESET);
	KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[0].wk_keylen, 5);
	memset(&k, 0, sizeof(k));
	k.i_key[0].i_keydat = (uint32_t)(UDATA + 0x400);
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_NWKEY, &k), 0);
	KT_EXPECT_EQ(k.i_key[0].i_keylen, 5);
	KT_EXPECT_EQ(((uint8_t *)ukva(UDATA + 0x400))[4], 0x40);
}

// Each typed value request set, then read back through its get request:
// the flag each one moves, the values at the ends of their ranges, one
// past each end refused leaving the value before; down, none asks for a
// reset.
KTEST(ieee80211_ioctl, typed_values_read_back_as_set)
{
	// Two more capability bits: with them the power limit and fragment thresholds below 2346 are
	// taken, where the plain radio of the range test refuses them.
	constexpr uint32_t TXPMGT = 0x00002000, TXFRAG = 0x40000000;
	struct ieee80211com *ic = radio(IEEE80211_C_WEP | IEEE80211_C_PMGT | IEEE80211_C_IBSS |
	    IEEE80211_C_HOSTAP | IEEE80211_C_WME | TXPMGT | TXFRAG);
	ic->ic_opmode = IEEE80211_M_STA;
	// A row sets one request and may read another, to show what a setting moves besides itself,
	// and some values are set twice to look at two results. WEP 1 turns on privacy and dropping
	// unencrypted frames, 2 privacy without dropping, 0 neither. Shared authentication turns
	// privacy on and open turns it off. The multicast rate loses its top bit: 0x96 reads back as
	// 0x16.
	const struct {
		uint16_t type;
		int val;
		int want;
		uint16_t get;
		int got;
		uint32_t flag;	// in ic_flags after, when got is 1; out of them when 0
	} cases[] = {
		{ WLAN_REQ_WEP, 1, 0, WLAN_REQ_PRIVACY, 1, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_WEP, 1, 0, WLAN_REQ_DROPUNENCRYPTED, 1, IEEE80211_F_DROPUNENC },
		{ WLAN_REQ_WEP, 2, 0, WLAN_REQ_PRIVACY, 1, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_WEP, 2, 0, WLAN_REQ_DROPUNENCRYPTED, 0, IEEE80211_F_DROPUNENC },
		{ WLAN_REQ_WEP, 0, 0, WLAN_REQ_PRIVACY, 0, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_DROPUNENCRYPTED, 1, 0, WLAN_REQ_DROPUNENCRYPTED, 1, IEEE80211_F_DROPUNENC },
		{ WLAN_REQ_DROPUNENCRYPTED, 1, 0, WLAN_REQ_PRIVACY, 0, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_PRIVACY, 1, 0, WLAN_REQ_PRIVACY, 1, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_PRIVACY, 0, 0, WLAN_REQ_PRIVACY, 0, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_DROPUNENCRYPTED, 0, 0, WLAN_REQ_DROPUNENCRYPTED, 0, IEEE80211_F_DROPUNENC },
		{ WLAN_REQ_AUTHMODE, IEEE80211_AUTH_SHARED, 0, WLAN_REQ_AUTHMODE, IEEE80211_AUTH_SHARED, 0 },
		{ WLAN_REQ_AUTHMODE, IEEE80211_AUTH_SHARED, 0, WLAN_REQ_PRIVACY, 1, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_AUTHMODE, IEEE80211_AUTH_OPEN, 0, WLAN_REQ_AUTHMODE, IEEE80211_AUTH_OPEN, 0 },
		{ WLAN_REQ_AUTHMODE, IEEE80211_AUTH_OPEN, 0, WLAN_REQ_PRIVACY, 0, IEEE80211_F_PRIVACY },
		{ WLAN_REQ_WPA, 1, 0, WLAN_REQ_AUTHMODE, IEEE80211_AUTH_WPA, 0 },
		{ WLAN_REQ_WPA, 0, 0, WLAN_REQ_AUTHMODE, IEEE80211_AUTH_OPEN, 0 },
		{ WLAN_REQ_PROTMODE, (int)IEEE80211_PROT_RTSCTS, 0, WLAN_REQ_PROTMODE, (int)IEEE80211_PROT_RTSCTS, 0 },
		{ WLAN_REQ_PROTMODE, (int)IEEE80211_PROT_NONE, 0, WLAN_REQ_PROTMODE, (int)IEEE80211_PROT_NONE, 0 },
		{ WLAN_REQ_TXPOWER, 1, 0, WLAN_REQ_TXPOWER, 1, 0 },
		{ WLAN_REQ_TXPOWER, 99, 0, WLAN_REQ_TXPOWER, 99, 0 },
		{ WLAN_REQ_TXPOWER, 0, EINVAL, WLAN_REQ_TXPOWER, 99, 0 },
		{ WLAN_REQ_TXPOWER, 100, EINVAL, WLAN_REQ_TXPOWER, 99, 0 },
		{ WLAN_REQ_ROAMING, (int)IEEE80211_ROAMING_MANUAL, 0, WLAN_REQ_ROAMING, (int)IEEE80211_ROAMING_MANUAL, 0 },
		{ WLAN_REQ_ROAMING, (int)IEEE80211_ROAMING_AUTO, 0, WLAN_REQ_ROAMING, (int)IEEE80211_ROAMING_AUTO, 0 },
		{ WLAN_REQ_WME, 1, 0, WLAN_REQ_WME, 1, IEEE80211_F_WME },
		{ WLAN_REQ_WME, 0, 0, WLAN_REQ_WME, 0, IEEE80211_F_WME },
		{ WLAN_REQ_HIDESSID, 1, 0, WLAN_REQ_HIDESSID, 1, IEEE80211_F_HIDESSID },
		{ WLAN_REQ_HIDESSID, 0, 0, WLAN_REQ_HIDESSID, 0, IEEE80211_F_HIDESSID },
		{ WLAN_REQ_APBRIDGE, 0, 0, WLAN_REQ_APBRIDGE, 0, 0 },
		{ WLAN_REQ_APBRIDGE, 1, 0, WLAN_REQ_APBRIDGE, 1, 0 },
		{ WLAN_REQ_PUREG, 1, 0, WLAN_REQ_PUREG, 1, IEEE80211_F_PUREG },
		{ WLAN_REQ_PUREG, 0, 0, WLAN_REQ_PUREG, 0, IEEE80211_F_PUREG },
		{ WLAN_REQ_MCAST_RATE, 0x96, 0, WLAN_REQ_MCAST_RATE, 0x16, 0 },
		{ WLAN_REQ_FRAGTHRESHOLD, 256, 0, WLAN_REQ_FRAGTHRESHOLD, 256, 0 },
		{ WLAN_REQ_FRAGTHRESHOLD, 255, EINVAL, WLAN_REQ_FRAGTHRESHOLD, 256, 0 },
		{ WLAN_REQ_FRAGTHRESHOLD, 2347, EINVAL, WLAN_REQ_FRAGTHRESHOLD, 256, 0 },
		{ WLAN_REQ_FRAGTHRESHOLD, 2346, 0, WLAN_REQ_FRAGTHRESHOLD, 2346, 0 },
		{ WLAN_REQ_KEYMGTALGS, 3, 0, WLAN_REQ_KEYMGTALGS, 3, 0 },
		{ WLAN_REQ_RSNCAPS, 0x0c, 0, WLAN_REQ_RSNCAPS, 0x0c, 0 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set_req(ic, c.type, c.val), c.want);
		struct wlan_req r;
		KT_EXPECT_EQ(get_req(ic, &r, c.get), 0);
		KT_EXPECT_EQ(r.i_val, c.got);
		// 0 marks rows without a flag to check, either because the value lives in a field or
		// because, as with bridging, the flag has the opposite sense.
		if (c.flag != 0)
			KT_EXPECT_EQ(ic->ic_flags & c.flag, c.got ? c.flag : 0);
	}
	// Bridging is stored as its opposite, a flag that forbids it, so setting 1 last must leave the
	// flag clear.
	KT_EXPECT_EQ(ic->ic_flags & IEEE80211_F_NOBRIDGE, 0);

	// The driver's capabilities: the high half in the value, the low in
	// the length.
	struct wlan_req r;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_DRIVER_CAPS), 0);
	// The two halves join to 0x44002701, which has both extra bits from above in it: 0x40000000 in
	// the high half and 0x2000 in the low one.
	KT_EXPECT_EQ((uint16_t)r.i_val, 0x4400);
	KT_EXPECT_EQ(r.i_len, 0x2701);
	ic->ic_bss->ni_txpower = 42;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_TXPOWMAX), 0);
	KT_EXPECT_EQ(r.i_val, 42);
	// Setting works the same way round: 0x0400 and 0x0701 give 0x04000701. This drops the 0x2000
	// bit, and with it the power control that the requests below then miss.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_DRIVER_CAPS, 0x0400, 0x0701), 0);
	KT_EXPECT_EQ(ic->ic_caps, 0x04000701u);
	// Without power control the limit is neither set nor read.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_TXPOWER, 50), EINVAL);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_TXPOWER), EINVAL);
	KT_EXPECT_EQ(ic->ic_txpowlimit, 99);
}

// The WME parameters of each access class, in the station's own table
// and (length bit 15) the advertised one, each read back from the table
// it was set in; without WME every one is refused.
KTEST(ieee80211_ioctl, wme_parameters_per_class_and_table)
{
	struct ieee80211com *ic = radio(IEEE80211_C_WEP | IEEE80211_C_HOSTAP | IEEE80211_C_WME);
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	static const uint16_t types[] = {WLAN_REQ_WME_CWMIN, WLAN_REQ_WME_CWMAX,
	    WLAN_REQ_WME_AIFS, WLAN_REQ_WME_TXOPLIMIT};
	// A value of its own for each table, class and parameter.
	auto value = [](int bss, int ac, int p) { return 1 + bss * 8 + ac * 2 + p * 16; };
	// All 32 values are written before any is read, so one that landed in the wrong table, class
	// or parameter would still be there to be found. The values run from 1 to 63 without a repeat:
	// advertised table, class 3, parameter 3 gives 1 + 8 + 6 + 48.
	for (int bss = 0; bss < 2; bss++)
		for (int ac = 0; ac < 4; ac++)
			for (int p = 0; p < 4; p++)
				KT_EXPECT_EQ(set_req(ic, types[p], value(bss, ac, p),
				    (uint16_t)((bss ? 0x8000 : 0) | ac)), 0);
	struct ieee80211_wme_state *wme = &ic->ic_wme;
	for (int bss = 0; bss < 2; bss++)
		for (int ac = 0; ac < 4; ac++) {
			for (int p = 0; p < 4; p++) {
				struct wlan_req r;
				KT_EXPECT_EQ(get_req(ic, &r, types[p],
				    (uint16_t)((bss ? 0x8000 : 0) | ac)), 0);
				KT_EXPECT_EQ(r.i_val, value(bss, ac, p));
			}
			// The tables come in pairs: the one that holds what was asked for, checked first, and
			// the one in use, checked after it. Bit 15 of the length selects the advertised pair,
			// otherwise the station's own.
			const struct wmeParams *local = bss ?
			    &wme->wme_wmeBssChanParams.cap_wmeParams[ac] :
			    &wme->wme_wmeChanParams.cap_wmeParams[ac];
			KT_EXPECT_EQ(local->logcwmin, value(bss, ac, 0));
			KT_EXPECT_EQ(local->logcwmax, value(bss, ac, 1));
			KT_EXPECT_EQ(local->aifsn, value(bss, ac, 2));
			KT_EXPECT_EQ(local->txopLimit, value(bss, ac, 3));
			// The update sets best effort's applied values itself.
			if (ac == WME_AC_BE)
				continue;
			const struct wmeParams *applied = bss ?
			    &wme->wme_bssChanParams.cap_wmeParams[ac] :
			    &wme->wme_chanParams.cap_wmeParams[ac];
			KT_EXPECT_EQ(applied->logcwmin, value(bss, ac, 0));
			KT_EXPECT_EQ(applied->logcwmax, value(bss, ac, 1));
			KT_EXPECT_EQ(applied->aifsn, value(bss, ac, 2));
			KT_EXPECT_EQ(applied->txopLimit, value(bss, ac, 3));
		}

	// No-acknowledgement is the inverse of the policy asked for; the
	// admission flag is read from the advertised table.
	struct wlan_req r;
	// The length is the access class, here 2, with bit 15 clear for the station's own table.
	// Asking for no acknowledgement, 0, is stored as noackPolicy 1.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WME_ACKPOLICY, 0, 2), 0);
	KT_EXPECT_EQ(wme->wme_wmeChanParams.cap_wmeParams[2].noackPolicy, 1);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WME_ACKPOLICY, 2), 0);
	KT_EXPECT_EQ(r.i_val, 0);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WME_ACKPOLICY, 1, 2), 0);
	KT_EXPECT_EQ(wme->wme_wmeChanParams.cap_wmeParams[2].noackPolicy, 0);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WME_ACKPOLICY, 2), 0);
	KT_EXPECT_EQ(r.i_val, 1);
	// 0x8003 is bit 15 for the advertised table and class 3. Class 2 is looked at as well, to show
	// that its neighbour was left alone.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_WME_ACM, 1, 0x8003), 0);
	KT_EXPECT_EQ(wme->wme_wmeBssChanParams.cap_wmeParams[3].acm, 1);
	KT_EXPECT_EQ(wme->wme_wmeBssChanParams.cap_wmeParams[2].acm, 0);
	// Outside aggressive mode the applied table takes it too.
	KT_EXPECT_EQ(wme->wme_flags & WME_F_AGGRMODE, 0u);
	KT_EXPECT_EQ(wme->wme_bssChanParams.cap_wmeParams[3].acm, 1);
	// The read leaves bit 15 out and still finds the flag, as it is taken from the advertised
	// table either way.
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WME_ACM, 3), 0);
	KT_EXPECT_EQ(r.i_val, 1);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_WME_ACM, 2), 0);
	KT_EXPECT_EQ(r.i_val, 0);

	ic->ic_caps &= ~IEEE80211_C_WME;
	for (uint16_t t : types) {
		KT_EXPECT_EQ(set_req(ic, t, 3, 1), EINVAL);
		KT_EXPECT_EQ(get_req(ic, &r, t, 1), EINVAL);
	}
	KT_EXPECT_EQ(wme->wme_wmeChanParams.cap_wmeParams[1].logcwmin, value(0, 1, 0));
}

// A station's statistics copied behind the 8 bytes of its address, no
// more than the record holds; its power set by address; the optional
// element a station adds to its requests, up to 256 bytes.
KTEST(ieee80211_ioctl, station_statistics_power_and_optional_element)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	uint8_t mac[6];
	test_mac(mac, 7);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	KT_ASSERT(ni != nullptr);
	uint8_t *stats = (uint8_t *)&ni->ni_stats;
	// The bytes run from 1 to 156, so none can be mistaken for the 0xEE fill, and a copy that
	// started at the wrong offset would not match.
	for (size_t i = 0; i < sizeof(ni->ni_stats); i++)
		stats[i] = (uint8_t)(i + 1);
	// The length covers 8 bytes of address and then the statistics: 12 brings 4 bytes of them and
	// 8 none, while 7 cannot even hold the address. The statistics are 156 bytes, so one byte more
	// room, or a length of 1000, brings no more.
	const struct {
		uint16_t len;
		int want;
		size_t copied;
	} cases[] = {
		{7, EINVAL, 0},
		{8, 0, 0},
		{12, 0, 4},
		{8 + 155, 0, 155},
		{8 + 156, 0, 156},
		{8 + 157, 0, 156},
		{1000, 0, 156},
	};
	uint8_t *u = (uint8_t *)ukva(UDATA);
	for (const auto &c : cases) {
		memset(u, 0xEE, 1024);
		memcpy(u, mac, 6);
		struct wlan_req r;
		KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_STATS, c.len, (uint32_t)UDATA), c.want);
		KT_EXPECT(memcmp(u + 8, stats, c.copied) == 0);
		// The byte after the last one copied must keep the fill, also in the refused case, where
		// it is the first byte after the address.
		KT_EXPECT_EQ(u[8 + c.copied], 0xEE);
	}
	// Overwrites the address with that of a station that was not added; the length is a good one,
	// so the refusal comes from the lookup.
	test_mac(u, 8);
	struct wlan_req r;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_STA_STATS, 100, (uint32_t)UDATA), EINVAL);

	struct wlan_req_sta_txpow *tp = (struct wlan_req_sta_txpow *)ukva(UDATA);
	memset(tp, 0, sizeof(*tp));
	memcpy(tp->it_macaddr, mac, 6);
	tp->it_txpow = 17;
	// The size has to match exactly; one byte too many is refused like one too few.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_STA_TXPOW, 0, sizeof(*tp) - 1, (uint32_t)UDATA), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_STA_TXPOW, 0, sizeof(*tp) + 1, (uint32_t)UDATA), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_STA_TXPOW, 0, sizeof(*tp), (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(ni->ni_txpower, 17);
	// The size is right but the address lies below the user window, so the error is the copy's
	// EFAULT.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_STA_TXPOW, 0, sizeof(*tp), (uint32_t)UBASE - 0x1000), EFAULT);
	test_mac(tp->it_macaddr, 9);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_STA_TXPOW, 0, sizeof(*tp), (uint32_t)UDATA), EINVAL);

	// The optional element: a station's only, none read before one is set.
	uint8_t *ie = (uint8_t *)ukva(UDATA + 0x400);
	// 300 bytes are filled, so the request for 257 is refused for its length and not for lack of
	// readable memory.
	for (int i = 0; i < 300; i++)
		ie[i] = (uint8_t)(0x80 + i);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_OPTIE, 0, 10, (uint32_t)(UDATA + 0x400)), EINVAL);
	ic->ic_opmode = IEEE80211_M_STA;
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_OPTIE, 16, (uint32_t)UDATA), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_OPTIE, 0, 257, (uint32_t)(UDATA + 0x400)), EINVAL);
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_OPTIE, 0, 256, (uint32_t)(UDATA + 0x400)), 0);
	KT_EXPECT_EQ(ic->ic_opt_ie_len, 256);
	// A second element replaces the first instead of adding to it: the length goes from 256 to 10.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_OPTIE, 0, 10, (uint32_t)(UDATA + 0x400)), 0);
	KT_EXPECT_EQ(ic->ic_opt_ie_len, 10);
	memset(u, 0, 64);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_OPTIE, 64, (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(r.i_len, 10);
	KT_EXPECT(memcmp(u, ie, 10) == 0);
	KT_EXPECT_EQ(u[10], 0);
	memset(u, 0, 64);
	// A buffer shorter than the element gets its first bytes, and the length answered is what was
	// copied, 4, not the element's own 10. That differs from the list requests, which leave out a
	// record that does not fit whole.
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_OPTIE, 4, (uint32_t)UDATA), 0);
	KT_EXPECT_EQ(r.i_len, 4);
	KT_EXPECT_EQ(u[3], ie[3]);
	KT_EXPECT_EQ(u[4], 0);
	// A length of 0 removes the element and needs no buffer. Reading it is then refused again, as
	// it was before one was set.
	KT_EXPECT_EQ(set_req(ic, WLAN_REQ_OPTIE, 0, 0, 0), 0);
	KT_EXPECT(ic->ic_opt_ie == nullptr);
	KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_OPTIE, 16, (uint32_t)UDATA), EINVAL);
}

// The configuration records read back, each from the state it reports:
// one-word values, flags as 0 or 1, rates in Mb/s, the current name and
// BSS only while running, the default keys cut to 14 bytes.
KTEST(ieee80211_ioctl, configuration_records_report_their_state)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_STA;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// Asks for one record after filling the buffer with 0xff, so a value word the command did not
	// write reads as 0xffff. The caller looks at w after each call, before the next one overwrites
	// it.
	auto get = [&](uint16_t type) {
		memset(w, 0xff, sizeof(*w));
		w->wr_type = type;
		return ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr);
	};
	struct ieee80211_node *bss = ic->ic_bss;
	// The state is written straight into the fields, so that the reads are tested apart from the
	// set commands.
	ic->ic_flags |= IEEE80211_F_PMGTON | IEEE80211_F_PRIVACY | IEEE80211_F_IBSSON;
	ic->ic_lintval = 7;
	ic->ic_roaming = IEEE80211_ROAMING_MANUAL;
	ic->ic_rtsthreshold = 777;
	ic->ic_ifp->if_flags |= IFF_PROMISC;
	ic->ic_crypto.cs_def_txkey = 2;
	ic->ic_fixed_rate = -1;
	bss->ni_rates = ieee80211_std_rateset_11b;
	bss->ni_txrate = 3;
	bss->ni_intval = 150;
	// The last row of entries have a length of 1: the type is known and answered without an error,
	// but carries no value, and the value word keeps its 0xffff. 0xfd44 gives 11, the rate at
	// index 3 of the 11b set, and a fixed rate of -1 reads as 0.
	const struct {
		uint16_t type;
		uint16_t len;	// the record's, its type word counted
		uint16_t v0;
	} ones[] = {
		{0xfc09, 2, 1}, {0xfc0c, 2, 7}, {0xfc20, 2, 1}, {0xfc25, 2, 0},
		{0xfc2d, 2, IEEE80211_ROAMING_MANUAL}, {0xfc81, 2, 1}, {0xfc83, 2, 777},
		{0xfc84, 2, 0}, {0xfc85, 2, 1}, {0xfcb1, 2, 2}, {0xfd44, 2, 11}, {0xfd45, 2, 150},
		{0xfc46, 1, 0xffff}, {0xfd0a, 1, 0xffff}, {0xfd20, 1, 0xffff}, {0x0100, 1, 0xffff},
	};
	for (const auto &c : ones) {
		KT_EXPECT_EQ(get(c.type), 0);
		KT_EXPECT_EQ(w->wr_len, c.len);
		KT_EXPECT_EQ(w->wr_val[0], c.v0);
	}
	ic->ic_flags &= ~(IEEE80211_F_PMGTON | IEEE80211_F_PRIVACY | IEEE80211_F_IBSSON);
	ic->ic_ifp->if_flags &= ~IFF_PROMISC;
	static const uint16_t flags[] = {0xfc09, 0xfc20, 0xfc81, 0xfc85};
	for (uint16_t t : flags) {
		KT_EXPECT_EQ(get(t), 0);
		KT_EXPECT_EQ(w->wr_val[0], 0);
	}
	// A rate index past the set reads as 0, whatever lies past its
	// count; a fixed rate as its Mb/s.
	bss->ni_rates = ieee80211_std_rateset_11g;
	bss->ni_rates.rs_nrates = 4;
	bss->ni_txrate = 4;
	KT_EXPECT_EQ(get(0xfd44), 0);
	KT_EXPECT_EQ(w->wr_val[0], 0);
	const int mode = ic->ic_curmode;
	for (int i = 0; i < ic->ic_sup_rates[mode].rs_nrates; i++) {
		ic->ic_fixed_rate = i;
		KT_EXPECT_EQ(get(0xfc84), 0);
		// Rates are kept in units of 500 kb/s with the basic flag in the same byte, so the flag is
		// masked off and the rest halved. 22 gives 11, and 11 gives 5, the half being dropped.
		KT_EXPECT_EQ(w->wr_val[0], (ic->ic_sup_rates[mode].rs_rates[i] & IEEE80211_RATE_VAL) / 2);
	}
	ic->ic_fixed_rate = -1;

	// Name and BSS: empty before running, the BSS's own while running.
	bss->ni_esslen = 5;
	memcpy(bss->ni_essid, "zorvx", 5);
	static const uint8_t bssid[6] = {2, 4, 6, 8, 10, 12};
	memcpy(bss->ni_bssid, bssid, 6);
	KT_EXPECT_EQ(get(0xfd41), 0);
	KT_EXPECT_EQ(w->wr_len, 2);
	KT_EXPECT_EQ(w->wr_val[0], 0);
	KT_EXPECT_EQ(get(0xfd42), 0);
	KT_EXPECT_EQ(w->wr_len, 4);
	static const uint8_t zero[6] = {};
	KT_EXPECT(memcmp(w->wr_val, zero, 6) == 0);
	// The state is set by hand. The name and BSSID were already in the BSS node before this, so
	// the empty answers above came from the state and not from missing data.
	ic->ic_state = IEEE80211_S_RUN;
	KT_EXPECT_EQ(get(0xfd41), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 1 + 3);
	KT_EXPECT_EQ(w->wr_val[0], 5);
	KT_EXPECT(memcmp(&w->wr_val[1], "zorvx", 5) == 0);
	KT_EXPECT_EQ(get(0xfd42), 0);
	KT_EXPECT(memcmp(w->wr_val, bssid, 6) == 0);
	ic->ic_state = IEEE80211_S_INIT;
	KT_EXPECT_EQ(get(0xfdc1), 0);
	KT_EXPECT_EQ(w->wr_val[0], ieee80211_chan2ieee(ic, ic->ic_curchan));
	KT_EXPECT_EQ(get(0xfd43), 0);
	KT_EXPECT_EQ(w->wr_len, 4);
	KT_EXPECT_EQ(w->wr_val[0], 0);
	KT_EXPECT_EQ(w->wr_val[2], 0);

	// The four default keys, each a length word and 14 bytes.
	const int lens[4] = {0, 5, 13, 16};
	for (int i = 0; i < 4; i++) {
		ic->ic_crypto.cs_nw_keys[i].wk_keylen = (uint16_t)lens[i];
		// The whole key array is filled, beyond the length given, so that zeros past a key's
		// length in the answer must have been put there by the read. Even the slot of length 0
		// holds bytes that must not appear.
		memset(ic->ic_crypto.cs_nw_keys[i].wk_key, 0x61 + i, sizeof(ic->ic_crypto.cs_nw_keys[i].wk_key));
	}
	KT_EXPECT_EQ(get(0xfcb0), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 4 * 16 / 2);
	const uint8_t *p = (const uint8_t *)w->wr_val;
	for (int i = 0; i < 4; i++, p += 16) {
		uint16_t kl;
		memcpy(&kl, p, 2);
		// The record has room for 14 bytes a key, so the 16-byte key is reported with a length of
		// 14 and its last two bytes left out.
		const int want = lens[i] > 14 ? 14 : lens[i];
		KT_EXPECT_EQ(kl, want);
		for (int j = 0; j < 14; j++)
			KT_EXPECT_EQ(p[2 + j], j < want ? 0x61 + i : 0);
	}
	// Others read the lengths and bytes as zeros.
	proc_become(proc_spawn(&proc0, 1000, 100));
	KT_EXPECT_EQ(get(0xfcb0), 0);
	p = (const uint8_t *)w->wr_val;
	size_t nonzero = 0;
	for (int i = 0; i < 4 * 16; i++)
		nonzero += p[i] != 0;
	KT_EXPECT_EQ(nonzero, (size_t)0);
	proc_become(&proc0);
}

// The one-word configuration records set, each read back where it went,
// the ends of each range taken and one past them refused, leaving the
// value before.
KTEST(ieee80211_ioctl, configuration_records_set_their_state_within_range)
{
	struct ieee80211com *ic = radio(IEEE80211_C_WEP | IEEE80211_C_PMGT | IEEE80211_C_IBSS |
	    IEEE80211_C_HOSTAP | 0x40000000);
	ic->ic_opmode = IEEE80211_M_STA;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// Sends a record with one value word. The record is rebuilt for each call because get() below
	// overwrites the same user memory.
	auto set = [&](uint16_t type, uint16_t v) {
		memset(w, 0, sizeof(*w));
		w->wr_type = type;
		w->wr_len = 2;
		w->wr_val[0] = v;
		return ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr);
	};
	// Expects success itself, so it suits types that can be read without a special state, and
	// returns the value widened to int for comparison with the table.
	auto get = [&](uint16_t type) {
		memset(w, 0xff, sizeof(*w));
		w->wr_type = type;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
		return (int)w->wr_val[0];
	};
	// After a refusal, got repeats the value set before it. An RTS threshold of 0 is taken here,
	// though the typed request refuses it. For the fixed rate, 11 is taken, 7 is refused as no
	// rate of the set, and 0 goes back to no fixed rate, which the check after the loop sees as
	// -1.
	const struct {
		uint16_t type, v;
		int want;
		int got;	// read back by the same type
	} cases[] = {
		{0xfc09, 1, 0, 1}, {0xfc09, 0, 0, 0},
		{0xfc0c, 9, 0, 9},
		{0xfc20, 1, 0, 1}, {0xfc20, 0, 0, 0},
		{0xfc2d, IEEE80211_ROAMING_MANUAL, 0, IEEE80211_ROAMING_MANUAL},
		{0xfc2d, IEEE80211_ROAMING_MANUAL + 1, EINVAL, IEEE80211_ROAMING_MANUAL},
		{0xfc2d, IEEE80211_ROAMING_AUTO, 0, IEEE80211_ROAMING_AUTO},
		{0xfc81, 1, 0, 1}, {0xfc81, 0, 0, 0},
		{0xfc83, 2346, 0, 2346}, {0xfc83, 2347, EINVAL, 2346}, {0xfc83, 0, 0, 0},
		{0xfc85, 1, 0, 1}, {0xfc85, 0, 0, 0},
		{0xfc84, 11, 0, 11}, {0xfc84, 7, EINVAL, 11}, {0xfc84, 0, 0, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set(c.type, c.v), c.want);
		KT_EXPECT_EQ(get(c.type), c.got);
	}
	KT_EXPECT_EQ(ic->ic_fixed_rate, -1);

	// Fragment threshold, authentication mode, the ad-hoc channel and the
	// port type, by their fields.
	const struct {
		uint16_t type, v;
		int want;
	} fields[] = {
		{0xfc82, 256, 0}, {0xfc82, 255, EINVAL}, {0xfc82, 2347, EINVAL}, {0xfc82, 2346, 0},
		{0xfc2a, IEEE80211_AUTH_AUTO, 0}, {0xfc2a, IEEE80211_AUTH_MAX, EINVAL},
		{0xfc03, 6, 0}, {0xfc03, IEEE80211_CHAN_MAX + 1, EINVAL},
		{0xfc00, IEEE80211_M_IBSS, 0}, {0xfc00, IEEE80211_M_AHDEMO, EINVAL},
	};
	for (const auto &c : fields)
		KT_EXPECT_EQ(set(c.type, c.v), c.want);
	KT_EXPECT_EQ(ic->ic_fragthreshold, 2346);
	KT_EXPECT_EQ(ic->ic_bss->ni_authmode, IEEE80211_AUTH_AUTO);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[6]);
	KT_EXPECT_EQ(ic->ic_opmode, IEEE80211_M_IBSS);
	// Channel 7 is taken out of the active list. It is still a valid number, yet it is refused as
	// an ad-hoc channel, and the earlier choice, 6, stays.
	clrbit(ic->ic_chan_active, 7);
	KT_EXPECT_EQ(set(0xfc03, 7), EINVAL);
	KT_EXPECT(ic->ic_ibss_chan == &ic->ic_channels[6]);

	// What the hardware cannot do is refused.
	ic->ic_caps &= ~(IEEE80211_C_PMGT | IEEE80211_C_WEP | IEEE80211_C_IBSS);
	KT_EXPECT_EQ(set(0xfc09, 1), EINVAL);
	KT_EXPECT_EQ(set(0xfc20, 1), EINVAL);
	KT_EXPECT_EQ(set(0xfc81, 1), EINVAL);
	// The rows above ended with each of these flags at 0, so one that a refused request had raised
	// would be seen here.
	KT_EXPECT_EQ(ic->ic_flags & (IEEE80211_F_PMGTON | IEEE80211_F_PRIVACY | IEEE80211_F_IBSSON), 0u);
}

// The kernel's own host name, which the record 0xfc0e reports. The test that changes it saves the
// old contents first and puts them back.
extern char hostname[MAXHOSTNAMELEN];

// Every one-word record set with one word less or more is refused before
// anything changes; with one word each is taken.
KTEST(ieee80211_ioctl, one_word_configuration_records_refuse_other_lengths)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// The values are all acceptable, so the length alone decides. It counts the type word: 1 is a
	// record without its value, 2 is right and 3 has a word too many.
	const struct {
		uint16_t type, v;
	} ones[] = {
		{0xfc00, IEEE80211_M_STA}, {0xfc03, 6}, {0xfc06, 1}, {0xfc07, 1000}, {0xfc09, 1},
		{0xfc0c, 5}, {0xfc20, 1}, {0xfc25, 0}, {0xfc2a, IEEE80211_AUTH_OPEN}, {0xfc2d, 0},
		{0xfc81, 0}, {0xfc82, 500}, {0xfc83, 100}, {0xfc84, 0}, {0xfc85, 0}, {0xfcb1, 1},
	};
	for (const auto &c : ones) {
		for (uint16_t len = 1; len <= 3; len++) {
			memset(w, 0, sizeof(*w));
			w->wr_type = c.type;
			w->wr_len = len;
			w->wr_val[0] = c.v;
			const int error = ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr);
			if (len == 2)
				KT_EXPECT_EQ(error, 0);
			else
				KT_EXPECT_EQ(error, EINVAL);
		}
	}
}

// The records read back from their fields: port type, the ad-hoc channel,
// the fixed answers, the fragment threshold under both its types and the
// host name in bytes.
KTEST(ieee80211_ioctl, configuration_records_read_their_fields)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	auto get = [&](uint16_t type) {
		// The fill lets the loop below check that a one-word answer writes one word: wr_val[1] has
		// to stay 0xeeee.
		memset(w, 0xee, sizeof(*w));
		w->wr_type = type;
		return ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr);
	};
	ic->ic_opmode = IEEE80211_M_HOSTAP;
	ic->ic_ibss_chan = &ic->ic_channels[9];
	ic->ic_fragthreshold = 1234;
	// The values set in the fields differ from each other, so a record that read the wrong field
	// would show. 0xfc07 and 0xfc82 both give 1234, being two names for the fragment threshold.
	const struct {
		uint16_t type, len, v0;
	} cases[] = {
		{0xfc00, 2, IEEE80211_M_HOSTAP}, {0xfc03, 2, 9}, {0xfc06, 2, 1}, {0xfc2a, 2, 1},
		{0xfd4f, 2, 1}, {0xfc07, 2, 1234}, {0xfc82, 2, 1234}, {0xfdc1, 2, 10},
		{0xfd45, 2, 250},
	};
	ic->ic_curchan = &ic->ic_channels[10];
	ic->ic_bss->ni_intval = 250;
	for (const auto &c : cases) {
		KT_EXPECT_EQ(get(c.type), 0);
		KT_EXPECT_EQ(w->wr_len, c.len);
		KT_EXPECT_EQ(w->wr_val[0], c.v0);
		KT_EXPECT_EQ(w->wr_val[1], 0xeeee);
	}
	// With no ad-hoc channel chosen there is no channel to convert, and the record answers 0.
	ic->ic_ibss_chan = nullptr;
	KT_EXPECT_EQ(get(0xfc03), 0);
	KT_EXPECT_EQ(w->wr_val[0], 0);

	char saved[MAXHOSTNAMELEN];
	memcpy(saved, hostname, sizeof(saved));
	// Clears the old name, so that what follows the new one is NUL and no rest of a longer name.
	memset(hostname, 0, sizeof(hostname));
	memcpy(hostname, "board7", 6);
	KT_EXPECT_EQ(get(0xfc0e), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 1 + 3);
	KT_EXPECT_EQ(w->wr_val[0], 6);
	KT_EXPECT(memcmp(&w->wr_val[1], "board7", 6) == 0);
	memcpy(hostname, "board", 5);
	// Five bytes still take three words, as six did, so the record's length stays 5 and just the
	// count in the first value word tells the two names apart.
	hostname[5] = '\0';
	KT_EXPECT_EQ(get(0xfc0e), 0);
	KT_EXPECT_EQ(w->wr_len, 1 + 1 + 3);
	KT_EXPECT_EQ(w->wr_val[0], 5);
	KT_EXPECT(memcmp(&w->wr_val[1], "board", 5) == 0);
	memcpy(hostname, saved, sizeof(saved));
	ic->ic_opmode = IEEE80211_M_STA;
}

// The four default keys set in one record of 33 words: lengths 0 and
// 5-14 taken with their bytes, 4 and 15 refusing the whole record; a
// record one word short or long refused.
KTEST(ieee80211_ioctl, default_keys_record_takes_four_keys_of_up_to_14_bytes)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	// Lays out four blocks of 16 bytes, a length word and 14 key bytes, 64 bytes or 32 words,
	// which with the type word makes 33. Byte j of key i is 0x10 * (i + 1) + j. All 14 bytes are
	// filled whatever the length says.
	auto set = [&](const uint16_t (&lens)[4], uint16_t wlen) {
		memset(w, 0, sizeof(*w));
		w->wr_type = 0xfcb0;
		w->wr_len = wlen;
		uint8_t *p = (uint8_t *)w->wr_val;
		for (int i = 0; i < 4; i++, p += 16) {
			memcpy(p, &lens[i], 2);
			for (int j = 0; j < 14; j++)
				p[2 + j] = (uint8_t)(0x10 * (i + 1) + j);
		}
		return ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr);
	};
	for (int i = 0; i < 4; i++) {
		// 3 is a length the record cannot set, so it marks a slot as untouched. Clearing the flags
		// likewise lets the transmit and receive flags found later be put down to the record.
		ic->ic_crypto.cs_nw_keys[i].wk_keylen = 3;
		ic->ic_crypto.cs_nw_keys[i].wk_flags = 0;
	}
	const uint16_t good[4] = {0, 5, 13, 14};
	KT_EXPECT_EQ(set(good, 32), EINVAL);
	KT_EXPECT_EQ(set(good, 34), EINVAL);
	// The bad length sits in slot 1 or slot 2, behind good ones. Slot 0 must still read 3
	// afterwards, so all four lengths have to be checked before the first key is stored.
	const uint16_t low[4] = {5, 4, 5, 5}, high[4] = {5, 5, 15, 5};
	KT_EXPECT_EQ(set(low, 33), EINVAL);
	KT_EXPECT_EQ(set(high, 33), EINVAL);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(ic->ic_crypto.cs_nw_keys[i].wk_keylen, 3);
	KT_EXPECT_EQ(set(good, 33), 0);
	for (int i = 0; i < 4; i++) {
		const struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
		KT_EXPECT_EQ(k->wk_keylen, good[i]);
		KT_EXPECT_EQ(k->wk_flags & (IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV),
		    IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV);
		// Bytes that the record carried past a key's length are not kept: key 1 has five, and its
		// other nine from the record read as 0, as does the rest of the array. The key of length 0
		// gets its flags but no bytes.
		for (int j = 0; j < (int)sizeof(k->wk_key); j++)
			KT_EXPECT_EQ(k->wk_key[j], j < good[i] ? 0x10 * (i + 1) + j : 0);
	}
	// The transmit key: 0-3.
	memset(w, 0, sizeof(*w));
	w->wr_type = 0xfcb1;
	w->wr_len = 2;
	w->wr_val[0] = 3;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr), 0);
	KT_EXPECT_EQ(ic->ic_crypto.cs_def_txkey, 3);
	w->wr_val[0] = 4;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr), EINVAL);
	KT_EXPECT_EQ(ic->ic_crypto.cs_def_txkey, 3);
}

// Scans asked by record: over every available channel, over a bitmap
// taking available channels (and refusing one that is not), over a bitmap
// of active channels only; not in host AP mode, nor while down.
KTEST(ieee80211_ioctl, scan_records_choose_their_channels)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	auto set = [&](uint16_t type, uint16_t v) {
		memset(w, 0, sizeof(*w));
		w->wr_type = type;
		w->wr_len = 2;
		w->wr_val[0] = v;
		return ieee80211_ioctl(ic, WLAN_SET_GENERIC, &ifr);
	};
	// Packs the active list for channels 0 to 31 into one word, bit c for channel c, to compare it
	// in one step with the map that was sent.
	auto active = [&]() {
		uint32_t map = 0;
		for (u_int c = 0; c < 32; c++)
			if (isset(ic->ic_chan_active, c))
				map |= 1u << c;
		return map;
	};
	// While down, both forms are refused before their channels matter; channel 3 would be a good
	// choice.
	KT_EXPECT_EQ(set(0xfce1, 0), EINVAL);
	KT_EXPECT_EQ(set(0xfd10, 1u << 3), EINVAL);
	up(ic);
	// Channel 5 is taken out so that its return shows the scan took the whole available list.
	// 0x3FFE is bits 1 to 13.
	clrbit(ic->ic_chan_active, 5);
	KT_EXPECT_EQ(set(0xfce1, 0), 0);
	KT_EXPECT_EQ(active(), 0x3FFEu);
	KT_EXPECT_EQ(ic->ic_state, IEEE80211_S_SCAN);

	// Channel 5 made inactive is still available; 14 is not.
	clrbit(ic->ic_chan_active, 5);
	KT_EXPECT_EQ(set(0xfd10, (1u << 2) | (1u << 5) | (1u << 13)), 0);
	KT_EXPECT_EQ(active(), (1u << 2) | (1u << 5) | (1u << 13));
	// One unavailable channel refuses the whole map, and the active list stays as the scan before
	// left it. The channel list request differs here: it drops such channels and takes the rest.
	KT_EXPECT_EQ(set(0xfd10, (1u << 2) | (1u << 14)), EPERM);
	KT_EXPECT_EQ(active(), (1u << 2) | (1u << 5) | (1u << 13));

	// Active channels only: 7 was not, 14 never.
	KT_EXPECT_EQ(set(0x0600, (1u << 2) | (1u << 7) | (1u << 13) | (1u << 14)), 0);
	KT_EXPECT_EQ(active(), (1u << 2) | (1u << 13));

	ic->ic_opmode = IEEE80211_M_HOSTAP;
	// As an access point the scan records answer 0 but do nothing: the active list is the same
	// after both.
	KT_EXPECT_EQ(set(0x0600, 1u << 3), 0);
	KT_EXPECT_EQ(set(0xfce1, 0), 0);
	KT_EXPECT_EQ(active(), (1u << 2) | (1u << 13));
	ic->ic_opmode = IEEE80211_M_STA;
	// Undoes up(), and the mode was put back just before, so the radio is left as a station that
	// is down.
	ic->ic_ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
}

// A scan result's rate is its fastest basic rate in 100 kb/s, wherever it
// stands in the set and however close the next one is.
KTEST(ieee80211_ioctl, scan_result_rate_is_the_fastest_basic_rate)
{
	struct ieee80211com *ic = radio();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	struct wlan_cfg_rec *w = (struct wlan_cfg_rec *)ukva(UDATA);
	uint8_t mac[6];
	test_mac(mac, 10);
	struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
	KT_ASSERT(ni != nullptr);
	memcpy(ni->ni_bssid, mac, 6);
	ni->ni_chan = &ic->ic_channels[3];
	// Rates are in units of 500 kb/s, so 108 is 54 Mb/s and reads as 540. The faster 120 in the
	// first row is not basic and does not count. The first two rows put the fastest basic rate
	// first and then second, and a set with no basic rate reads as 0.
	const struct {
		struct ieee80211_rateset rs;
		uint32_t rate;
	} cases[] = {
		{{3, {108 | IEEE80211_RATE_BASIC, 96 | IEEE80211_RATE_BASIC, 120}}, 540},
		{{3, {96 | IEEE80211_RATE_BASIC, 108 | IEEE80211_RATE_BASIC, 4}}, 540},
		{{2, {22, 2 | IEEE80211_RATE_BASIC}}, 10},
		{{1, {22}}, 0},
	};
	for (const auto &c : cases) {
		ni->ni_rates = c.rs;
		memset(w, 0, sizeof(*w));
		w->wr_type = 0x0700;
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_GENERIC, &ifr), 0);
		// The records start after the 4-byte count. As in the other scan test, the BSS node's
		// record may come first and is then stepped over by its 76 bytes.
		const uint8_t *r = (const uint8_t *)w->wr_val + 4;
		if (r[4 + 5] != 10)
			r += 76;
		KT_ASSERT(r[4 + 5] == 10);
		KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 12), 3u);
		KT_EXPECT_EQ(*(const uint32_t *)(const void *)(r + 72), c.rate);
	}
}

// The channel read back: before running (idle or scanning) a station's
// desired channel and the others' ad-hoc channel; once past scanning the
// current one.
KTEST(ieee80211_ioctl, the_channel_read_follows_the_state)
{
	struct ieee80211com *ic = radio();
	// Three different channels in the three fields, so the number read back tells which field it
	// came from.
	ic->ic_des_chan = &ic->ic_channels[2];
	ic->ic_ibss_chan = &ic->ic_channels[5];
	ic->ic_curchan = &ic->ic_channels[9];
	const struct {
		enum ieee80211_opmode mode;
		enum ieee80211_state state;
		int chan;
	} cases[] = {
		{IEEE80211_M_STA, IEEE80211_S_INIT, 2}, {IEEE80211_M_STA, IEEE80211_S_SCAN, 2},
		{IEEE80211_M_STA, IEEE80211_S_AUTH, 9}, {IEEE80211_M_STA, IEEE80211_S_RUN, 9},
		{IEEE80211_M_HOSTAP, IEEE80211_S_INIT, 5}, {IEEE80211_M_HOSTAP, IEEE80211_S_SCAN, 5},
		{IEEE80211_M_HOSTAP, IEEE80211_S_RUN, 9}, {IEEE80211_M_IBSS, IEEE80211_S_SCAN, 5},
	};
	for (const auto &c : cases) {
		ic->ic_opmode = c.mode;
		ic->ic_state = c.state;
		struct ieee80211chanreq ch;
		memset(&ch, 0, sizeof(ch));
		KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_CHANNEL, &ch), 0);
		KT_EXPECT_EQ(ch.i_channel, c.chan);
	}
	// Mode and state were written straight into the fields for each row, without a real
	// transition, and are put back to an idle station here.
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
}

// The old statistics read without zeroing leave the counters, and a
// record that cannot be written clears nothing.
KTEST(ieee80211_ioctl, old_statistics_clear_only_when_asked_and_written)
{
	struct ieee80211com *ic = radio();
	uint32_t *c = (uint32_t *)(void *)&ic->ic_stats;
	// Counting from 1 leaves no counter at 0, so counter 0 can show the clearing too. Word 40 of
	// the old record is counter 61, which holds 62.
	for (int i = 0; i < 97; i++)
		c[i] = (uint32_t)i + 1;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_OSTATS, &ifr), 0);
	const uint32_t *u = (const uint32_t *)ukva(UDATA);
	KT_EXPECT_EQ(u[40], 62u);
	KT_EXPECT_EQ(c[61], 62u);
	KT_EXPECT_EQ(c[0], 1u);
	ifr.ifr_ifru.ifru_data = 0x10;	// no user memory there
	// The copy fails, so counter 61 keeps its 62. The same command with a good address then clears
	// it, which shows that the failed call stopped before the clearing.
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_ZOSTATS, &ifr), EFAULT);
	KT_EXPECT_EQ(c[61], 62u);
	ifr.ifr_ifru.ifru_data = (uint32_t)UDATA;
	KT_EXPECT_EQ(ieee80211_ioctl(ic, WLAN_GET_ZOSTATS, &ifr), 0);
	KT_EXPECT_EQ(c[61], 0u);
	KT_EXPECT_EQ(c[0], 0u);
}

// The channel list takes whole entries of four bytes after its count: a
// buffer of exactly three holds three, one byte less two; under the count
// itself it is refused.
KTEST(ieee80211_ioctl, channel_list_holds_whole_entries_only)
{
	struct ieee80211com *ic = radio();
	const struct {
		uint16_t len;
		int error;
		uint32_t n;
	} cases[] = {{16, 0, 3}, {15, 0, 2}, {17, 0, 3}, {4, 0, 0}, {3, EINVAL, 0}};
	for (const auto &c : cases) {
		memset(ukva(UDATA), 0xee, 64);
		struct wlan_req r;
		KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_CHANINFO, c.len, (uint32_t)UDATA), c.error);
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(*(const uint32_t *)ukva(UDATA), c.n);
		KT_EXPECT_EQ(r.i_len, 4 + 4 * c.n);
		const uint16_t *e = (const uint16_t *)ukva(UDATA + 4);
		for (uint32_t i = 0; i < c.n; i++) {
			// Entries start at channel 1, so entry i is channel 1 + i, with its frequency and then
			// its flags.
			KT_EXPECT_EQ(e[2 * i], ic->ic_channels[1 + i].ic_freq);
			KT_EXPECT_EQ(e[2 * i + 1], ic->ic_channels[1 + i].ic_flags);
		}
		// The half-word after the last entry keeps its fill. With 15 or 17 bytes, this shows that
		// the odd bytes at the end are left alone.
		KT_EXPECT_EQ(e[2 * c.n], 0xeeee);
	}
}

// A scan result record is 40 bytes with its name and elements after it,
// padded to 4: a buffer of exactly one record's length holds it, one
// byte less holds none.
KTEST(ieee80211_ioctl, a_buffer_of_exactly_one_record_holds_it)
{
	const struct {
		int esslen;
		uint16_t space;
		uint16_t got;
	} cases[] = {{0, 40, 40}, {0, 39, 0}, {5, 48, 48}, {5, 47, 0}, {8, 48, 48}, {9, 51, 0},
	    {9, 52, 52}};
	for (const auto &c : cases) {
		// A fresh radio for each pass, so that the scan table holds one network and the length
		// answered is that of one record. The detach at the end of the pass belongs to it.
		struct ieee80211com *ic = radio();
		uint8_t mac[6];
		test_mac(mac, 4);
		struct ieee80211_node *ni = ieee80211_alloc_node(&ic->ic_scan, mac);
		KT_ASSERT(ni != nullptr);
		memcpy(ni->ni_bssid, mac, 6);
		ni->ni_chan = &ic->ic_channels[2];
		// A name of 5 makes 45 bytes, rounded to 48; 8 gives 48 with no padding, and 9 gives 49,
		// rounded to 52. The space in the table is measured against the rounded length, which is
		// why 51 is not enough for 49 bytes.
		ni->ni_esslen = (uint8_t)c.esslen;
		memset(ni->ni_essid, 'q', (size_t)c.esslen);
		memset(ukva(UDATA), 0xee, 64);
		struct wlan_req r;
		KT_EXPECT_EQ(get_req(ic, &r, WLAN_REQ_SCAN_RESULTS, c.space, (uint32_t)UDATA), 0);
		KT_EXPECT_EQ(r.i_len, c.got);
		// A length of 0 means that no record was written, so there is nothing to look at in the
		// buffer.
		if (c.got != 0) {
			const struct wlan_scan_result *sr =
			    (const struct wlan_scan_result *)ukva(UDATA);
			KT_EXPECT_EQ(sr->isr_len, c.got);
			KT_EXPECT_EQ(sr->isr_ssid_len, c.esslen);
		}
		ieee80211_ifdetach(ic);
	}
}

// A unicast key goes to the node it names: a station's BSS by its BSSID,
// an access point's station by its address (an unknown one refused).
KTEST(ieee80211_ioctl, a_unicast_key_goes_to_the_node_it_names)
{
	struct ieee80211com *ic = radio();
	ic->ic_opmode = IEEE80211_M_STA;
	static const uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 0x31};
	memcpy(ic->ic_bss->ni_bssid, bssid, 6);
	struct wlan_req_key *ik = (struct wlan_req_key *)ukva(UDATA);
	// Sends a 5-byte WEP key for the given address. The index that stands for no global slot makes
	// it a unicast key, and such a key has to carry both the transmit and the receive flag.
	auto set = [&](const uint8_t *mac) {
		memset(ik, 0, sizeof(*ik));
		ik->ik_type = IEEE80211_CIPHER_WEP;
		ik->ik_keyix = IEEE80211_KEYIX_NONE;
		ik->ik_keylen = 5;
		ik->ik_flags = KEYF_XMIT | KEYF_RECV;
		memcpy(ik->ik_macaddr, mac, 6);
		for (int i = 0; i < 5; i++)
			ik->ik_keydata[i] = (uint8_t)(0x30 + i);
		return set_req(ic, WLAN_REQ_WPAKEY, 0, sizeof(*ik), (uint32_t)UDATA);
	};
	KT_EXPECT_EQ(set(bssid), 0);
	// As a station the key is stored in the BSS node, found by its BSSID. An address other than
	// that one is refused with EADDRNOTAVAIL, as the key request test shows.
	const struct ieee80211_key *k = &ic->ic_bss->ni_ucastkey;
	KT_EXPECT_EQ(k->wk_keylen, 5);
	KT_EXPECT_EQ(k->wk_key[4], 0x34);
	KT_EXPECT(k->wk_cipher == &ieee80211_cipher_wep);

	ic->ic_opmode = IEEE80211_M_HOSTAP;
	uint8_t mac[6];
	test_mac(mac, 0x21);
	// As an access point the address is looked up in the station table instead, and an unknown one
	// answers ENOENT. Once the station is added, the same call succeeds and the key is in that
	// station's node.
	KT_EXPECT_EQ(set(mac), ENOENT);
	struct ieee80211_node *ni = ieee80211_dup_bss(&ic->ic_sta, mac);
	KT_ASSERT(ni != nullptr);
	KT_EXPECT_EQ(set(mac), 0);
	KT_EXPECT_EQ(ni->ni_ucastkey.wk_keylen, 5);
	KT_EXPECT_EQ(ni->ni_ucastkey.wk_key[0], 0x30);
	ic->ic_opmode = IEEE80211_M_STA;
}
