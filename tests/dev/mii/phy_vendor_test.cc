// The PHY drivers with command routines of their own, over the
// software-clocked line: the Cicada fix-ups and forced media, the Realtek
// DSP loads, one-medium negotiation and tick schedule.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/mii/phy_env.h"

namespace {

// With val left at -1, writes of any value to reg count; from skips the writes before that index,
// usually those of the attach.
int
count_writes(int p, int reg, int val = -1, int from = 0)
{
	int n = 0;
	for (int i = from; i < tphy_nwrites(p); i++) {
		// An entry is reg << 16 | value, so 0x1b0004 is value 0x0004 written to register 0x1b.
		const int64_t w = tphy_write(p, i);
		if ((int)(w >> 16) == reg && (val < 0 || (int)(w & 0xffff) == val))
			n++;
	}
	return n;
}

// The values written to reg from the from-th write on, in order.
int
writes_of(int p, int reg, int from, int *out, int max)
{
	// The count stops at max. A caller that checks for an exact number, or wants the last value,
	// must pass room for more writes than it expects.
	int n = 0;
	for (int i = from; i < tphy_nwrites(p) && n < max; i++) {
		const int64_t w = tphy_write(p, i);
		if ((int)(w >> 16) == reg)
			out[n++] = (int)(w & 0xffff);
	}
	return n;
}

// Selects a medium without programming it; mii_mediachg does that afterwards. A missing entry is
// added first, as ifmedia_set needs one, and this also lets tests request media the driver does
// not offer.
void
select(int media)
{
	if (ifmedia_match(&tphy_mii.mii_media, (u_int)media, 0) == nullptr)
		ifmedia_add(&tphy_mii.mii_media, media, 0, nullptr);
	ifmedia_set(&tphy_mii.mii_media, media);
}

} // namespace

// The first model must match bit 0x2000 of register 0x16 to the duplex and speed found in register
// 0x1c, and also set bit 0x0004 in registers 0x1b and 0x1c.
KTEST(ciphy, duplex_fixup_on_the_first_model)
{
	// The bit is expected when aux has 0x0020 and not 0x0010: 0x0028 and 0x0020 qualify, 0x0030
	// has both, and 0x0008 lacks 0x0020.
	static const struct {
		uint16_t aux;
		bool echo;
	} cases[] = {{0x0028, true}, {0x0020, true}, {0x0030, false}, {0x0008, false}};
	phy_env_boot();
	for (const auto &c : cases) {
		const int p = tphy_add_oui(1, 0x0003f1, 0x01, 1);
		tphy_set(p, TPHY_VENDOR + 0x1c, c.aux);
		// Starts from the opposite of the expected value, so a driver that leaves the register
		// alone fails in both directions.
		tphy_set(p, TPHY_VENDOR + 0x16, c.echo ? 0 : 0x2000);
		(void)phy_env_attach();
		KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
		KT_EXPECT_EQ((tphy_get(p, 0x16) & 0x2000) != 0, c.echo);
		KT_EXPECT(tphy_get(p, 0x1b) & 0x0004);
		KT_EXPECT(tphy_get(p, 0x1c) & 0x0004);
		phy_env_detach();
	}
	// The later models take the duplex work-around alone.
	const int p = tphy_add_oui(1, 0x0003f1, 0x20, 1);
	tphy_set(p, TPHY_VENDOR + 0x1c, 0x0028);
	(void)phy_env_attach();
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT(tphy_get(p, 0x16) & 0x2000);
	// Counts from the first write on, so the attach is covered as well as the media change.
	KT_EXPECT_EQ(count_writes(p, 0x1b), 0);
	KT_EXPECT(!tphy_console_has("unknown CICADA"));
}

// Checks the exact sequence written to the gigabit control register, then the control and
// advertisement values, for media forced without negotiating an ability.
KTEST(ciphy, forced_media_writes)
{
	static const struct {
		int media;
		bool link0;
		// Gigabit media clear the register, write the one ability, then add manual master or slave
		// mode: 0, 0x0200, 0x1a00 for full duplex as master. Slower media just clear it.
		int gtcr[3], ngtcr;
		int bmcr;
	} cases[] = {
		{IFM_ETHER | IFM_1000_T, false, {0, 0x0100, 0x1100}, 3, 0x1240},
		{IFM_ETHER | IFM_1000_T | IFM_FDX, true, {0, 0x0200, 0x1a00}, 3, 0x1340},
		{IFM_ETHER | IFM_100_TX | IFM_FDX, false, {0}, 1, 0x2100},
		{IFM_ETHER | IFM_10_T, false, {0}, 1, 0x0000},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		const int p = tphy_add_oui(1, 0x0003f1, 0x21, 1);
		(void)phy_env_attach();
		// Set after the attach, which resets the interface flags. IFF_LINK0 asks for master:
		// 0x1a00 carries the master bit 0x0800, while 0x1100 does not.
		tphy_ec.ec_if.if_flags = IFF_UP | (c.link0 ? IFF_LINK0 : 0);
		select(c.media);
		// Leaves out the writes of the attach, which touch the same registers.
		const int from = tphy_nwrites(p);
		KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
		int got[8];
		KT_ASSERT_EQ(writes_of(p, MII_100T2CR, from, got, 8), c.ngtcr);
		for (int i = 0; i < c.ngtcr; i++)
			KT_EXPECT_EQ(got[i], c.gtcr[i]);
		// The restart bit 0x0200 clears itself, so 0x1240 reads back as 0x1040. The write itself
		// is checked with the bit on the next line.
		KT_EXPECT_EQ(tphy_get(p, MII_BMCR), c.bmcr & ~0x0200);
		KT_EXPECT_EQ(count_writes(p, MII_BMCR, c.bmcr, from), 1);
		// 0x0001 is the selector field with no 10/100 ability advertised.
		KT_EXPECT_EQ(count_writes(p, MII_ANAR, 0x0001, from), 1);
		phy_env_detach();
	}
	// A subtype the driver cannot program.
	(void)tphy_add_oui(1, 0x0003f1, 0x21, 1);
	(void)phy_env_attach();
	select(IFM_ETHER | IFM_1000_SX | IFM_FDX);
	// 22 is EINVAL. The entry exists because select added it, so the refusal comes from the
	// driver.
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 22);
}

// The attach selects "auto" and no cable is set, so the link stays down for all six ticks.
KTEST(ciphy, auto_restarts_on_the_sixth_tick_without_link)
{
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x0003f1, 0x21, 1);
	(void)phy_env_attach();
	for (int tick = 1; tick <= 6; tick++) {
		// Taken anew at every tick, so the restart is tied to the sixth and an earlier one fails.
		const int from = tphy_nwrites(p);
		mii_tick(&tphy_mii);
		KT_EXPECT_EQ(count_writes(p, MII_BMCR, 0x1200, from), tick == 6 ? 1 : 0);
	}
	mii_down(&tphy_mii);
}

// Revision 1 loads its DSP code at the attach, at a media change and at a link change; revision 2
// loads none. The mark counted below is one write, so a count tells how many loads took place.
KTEST(rgephy, dsp_code_by_revision)
{
	phy_env_boot();
	for (int rev = 1; rev <= 2; rev++) {
		const int p = tphy_add_oui(1, 0x000732, 0x11, rev);
		// The previous round left a link-up word here, and attaching does not clear it.
		tphy_ctl_status = 0;
		tphy_set(p, TPHY_VENDOR + 0x11, 0);
		(void)phy_env_attach();
		// The DSP load's mark: register 24 = 0x65c7.
		const int attach = count_writes(p, 24, 0x65c7);
		KT_EXPECT_EQ(attach, rev == 1 ? 1 : 0);
		KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
		const int change = count_writes(p, 24, 0x65c7);
		// A media change must load again on revision 1, though how many times is left open.
		KT_EXPECT_EQ(change > attach, rev == 1);
		// A poll without a change loads nothing; a link change does.
		mii_pollstat(&tphy_mii);
		// The first poll may still record a state, the second sees nothing new; neither may load
		// the code.
		mii_pollstat(&tphy_mii);
		KT_EXPECT_EQ(count_writes(p, 24, 0x65c7), change);
		tphy_set(p, TPHY_CABLE, 1);
		// Controller word and PHY register 0x11 are both set to link up, and the expected result
		// is 1000 full duplex.
		tphy_ctl_status = 0x02 | 0x10 | 0x01;
		tphy_set(p, TPHY_VENDOR + 0x11, 0xa400);
		mii_pollstat(&tphy_mii);
		// The change from no link to link brings exactly one more load on revision 1.
		KT_EXPECT_EQ(count_writes(p, 24, 0x65c7), change + (rev == 1 ? 1 : 0));
		KT_EXPECT_EQ(tphy_mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
		KT_EXPECT_EQ(tphy_mii.mii_media_active, IFM_ETHER | IFM_1000_T | IFM_FDX);
		// The later revisions clear register 0x0e at each reset instead.
		KT_EXPECT_EQ(count_writes(p, 0x0e, 0) > 0, rev == 2);
		phy_env_detach();
	}
}

// This driver fixes a medium by negotiating with a single ability advertised, so the control words
// carry 0x1200, enable and restart, even for fixed media.
KTEST(rgephy, fixed_media_by_one_medium_advertisement)
{
	static const struct {
		int media;
		bool link0;
		// For 100TX half the advertisement is 0x0081, ability 0x0080 plus selector, and control is
		// 0x2000 with 0x1200, so 0x3200. An anar of -1 is not checked.
		int anar, gtcr, bmcr;
	} cases[] = {
		{IFM_ETHER | IFM_100_TX, false, 0x0081, 0, 0x3200},
		{IFM_ETHER | IFM_100_TX | IFM_FDX, false, 0x0101, 0, 0x3300},
		{IFM_ETHER | IFM_10_T | IFM_FDX, false, 0x0041, 0, 0x1300},
		{IFM_ETHER | IFM_1000_T | IFM_FDX, true, -1, 0x1a00, 0x1340},
		{IFM_ETHER | IFM_1000_T, false, -1, 0x1100, 0x1240},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		const int p = tphy_add_oui(1, 0x000732, 0x11, 2);
		(void)phy_env_attach();
		tphy_ec.ec_if.if_flags = IFF_UP | (c.link0 ? IFF_LINK0 : 0);
		select(c.media);
		const int from = tphy_nwrites(p);
		KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
		int got[16];
		// The last value counts, because resets and clearing writes may come before it. It is
		// truly the last one as long as fewer than 16 writes were made.
		const int nbmcr = writes_of(p, MII_BMCR, from, got, 16);
		KT_ASSERT(nbmcr > 0);
		KT_EXPECT_EQ(got[nbmcr - 1], c.bmcr);
		const int ngtcr = writes_of(p, MII_100T2CR, from, got, 16);
		KT_ASSERT(ngtcr > 0);
		KT_EXPECT_EQ(got[ngtcr - 1], c.gtcr);
		if (c.anar >= 0) {
			const int nanar = writes_of(p, MII_ANAR, from, got, 16);
			KT_ASSERT(nanar > 0);
			KT_EXPECT_EQ(got[nanar - 1], c.anar);
		}
		phy_env_detach();
	}
	(void)tphy_add_oui(1, 0x000732, 0x11, 2);
	(void)phy_env_attach();
	select(IFM_ETHER | IFM_1000_SX);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 22);
}

// Losing the link has two effects at different times: the report comes on the first tick, the new
// negotiation on the eleventh.
KTEST(rgephy, lost_link_reported_at_once_and_renegotiated_past_ten)
{
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x000732, 0x11, 2);
	(void)phy_env_attach();
	tphy_set(p, TPHY_CABLE, 1);
	tphy_set(p, TPHY_VENDOR + 0x11, 0xa400);
	// Records the link as up; without that, the loss below would be no change and would not be
	// reported.
	mii_pollstat(&tphy_mii);
	KT_EXPECT_EQ(tphy_mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
	tphy_set(p, TPHY_CABLE, 0);
	tphy_set(p, TPHY_VENDOR + 0x11, 0);
	const int calls = tphy_statchg_calls;
	for (int tick = 1; tick <= 11; tick++) {
		const int from = tphy_nwrites(p);
		mii_tick(&tphy_mii);
		if (tick == 1) {
			KT_EXPECT_EQ(tphy_statchg_calls, calls + 1);
			KT_EXPECT_EQ(tphy_mii.mii_media_status & IFM_ACTIVE, 0);
		}
		// Checked at each tick, so an early restart or a second one fails too.
		KT_EXPECT_EQ(count_writes(p, MII_BMCR, 0x1200, from), tick == 11 ? 1 : 0);
	}
}

namespace {

// Every write the PHY took from the from-th on, as reg << 16 | value.
int
log_of(int p, int from, int64_t *out, int max)
{
	// Stops at max, so a longer log would be cut without notice; callers must leave enough room.
	int n = 0;
	for (int i = from; i < tphy_nwrites(p) && n < max; i++)
		out[n++] = tphy_write(p, i);
	return n;
}

} // namespace

KTEST(brgphy, bcm5401_dsp_code_by_revision)
{
	phy_env_boot();
	for (int rev = 1; rev <= 3; rev++) {
		// Revisions 1 and 3 load the code and revision 2 does not, so the rule is not a simple
		// revision limit.
		const bool code = rev != 2;
		const int p = tphy_add_oui(1, 0x001018, 0x05, rev);
		(void)phy_env_attach();
		// The code's first write is register 0x18 = 0x0c20.
		KT_EXPECT_EQ(count_writes(p, 0x18, 0x0c20), code ? 1 : 0);
		// Settles the status without link before the baseline, so the next load counted is due to
		// the cable.
		mii_pollstat(&tphy_mii);
		const int before = count_writes(p, 0x18, 0x0c20);
		// A link change reloads it.
		tphy_set(p, TPHY_CABLE, 1);
		// 0x0700 in register 0x19 reads as 1000 full duplex, which the media word below must show.
		tphy_set(p, TPHY_VENDOR + 0x19, 0x0700);
		mii_pollstat(&tphy_mii);
		KT_EXPECT_EQ(count_writes(p, 0x18, 0x0c20), before + (code ? 1 : 0));
		KT_EXPECT_EQ(tphy_mii.mii_media_active, IFM_ETHER | IFM_1000_T | IFM_FDX);
		phy_env_detach();
	}
}

// Attaches model 0x0e under two OUIs. The printed names differ, but the two write logs must be the
// same from the first write on.
KTEST(brgphy, model_decides_the_reset_whatever_the_oui)
{
	phy_env_boot();
	int64_t first[64], second[64];
	int n[2];
	const uint32_t ouis[2] = {0x001018, 0x000af7};
	for (int i = 0; i < 2; i++) {
		tphy_console_reset();
		const int p = tphy_add_oui(1, ouis[i], 0x0e, 1);
		(void)phy_env_attach();
		// Starts at 0: the reset during the attach is the very thing compared.
		n[i] = log_of(p, 0, i == 0 ? first : second, 64);
		KT_EXPECT(tphy_console_has(i == 0 ? "BCM5421 1000BASE-T media interface, rev. 1" :
		    "BCM5754/5787 1000BASE-T media interface, rev. 1"));
		phy_env_detach();
	}
	// Stops the test if the lengths differ, so the loop below compares two complete logs.
	KT_ASSERT_EQ(n[0], n[1]);
	// At least seven writes are needed, as the fixed checks read up to index 6.
	KT_EXPECT_GT(n[0], 6);
	for (int i = 0; i < n[0]; i++)
		KT_EXPECT_EQ(first[i], second[i]);
	// The writes after the reset itself: 0x18 = 0x1007, its 0x0400, ...
	KT_EXPECT_EQ(first[1], (int64_t)0x18 << 16 | 0x1007);
	// 0x1407 is the 0x1007 written just before with bit 0x0400 added.
	KT_EXPECT_EQ(first[2], (int64_t)0x18 << 16 | 0x1407);
	KT_EXPECT_EQ(first[3], (int64_t)0x18 << 16 | 0x0007);
	KT_EXPECT_EQ(first[5], (int64_t)0x17 << 16 | 0x000a);
	KT_EXPECT_EQ(first[6], (int64_t)0x15 << 16 | 0x0200);
}

// The same PHY takes different fix-ups depending on the parent's name and its "phyflags" or
// "chipid". Each row names a write that must appear and one that must not.
KTEST(brgphy, parent_work_arounds)
{
	static const struct {
		const char *what, *parent;
		// In the rows 0x10000 asks for the jitter fix, 0x20000 for the bit-error-rate one, 0x40000
		// for trim and 0x80000 for no wire speed. 0x30000 has the first two: 0x310b must be
		// written and 0x010b must not.
		uint32_t phyflags, chipid;
		// A reg of 0 requires no particular write, and just the absent one is checked.
		int reg, val;	// a write that must be there
		int absent_reg, absent_val;	// and one that must not
	} cases[] = {
		{"bge: bit-error-rate table, not the jitter one", "bge", 0x30000, 0, 0x15, 0x310b,
		    0x15, 0x010b},
		{"bge: jitter alone", "bge", 0x10000, 0, 0x15, 0x010b, 0x15, 0x310b},
		{"bge: jitter with trim", "bge", 0x50000, 0, 0x1e, 0x0014, 0x15, 0x010b},
		{"bge: wire speed", "bge", 0, 0, 0x18, 0x7007, 0x15, 0x310b},
		{"bge: no wire speed", "bge", 0x80000, 0, 0, 0, 0x18, 0x7007},
		{"bnx 5709 revision 1", "bnx", 0, 0x57091000, 0x17, 0x0f08, 0x15, 0x310b},
		{"bnx 5709 revision 2", "bnx", 0, 0x57092000, 0x18, 0x7007, 0x17, 0x0f08},
		{"bnx other chip", "bnx", 0, 0x57060000, 0x15, 0x310b, 0x17, 0x0f08},
		{"another parent", "tphyc", 0x30000, 0x57091000, 0, 0, 0x15, 0x310b},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		hw_test_note(c.what);
		const int p = tphy_add_oui(1, 0x001018, 0x19, 0);
		// Both properties go to every parent, so the "tphyc" row shows that their presence alone
		// changes nothing.
		tphy_prop("phyflags", c.phyflags);
		tphy_prop("chipid", c.chipid);
		(void)phy_env_attach(0, -1, -1, c.parent);
		// The first reset ran before the properties were read: ask again.
		const int from = tphy_nwrites(p);
		(*tphy_child(1)->mii_funcs->pf_reset)(tphy_child(1));
		if (c.reg != 0)
			KT_EXPECT_EQ(count_writes(p, c.reg, c.val, from), 1);
		KT_EXPECT_EQ(count_writes(p, c.absent_reg, c.absent_val, from), 0);
		phy_env_detach();
	}
	// A "bge" parent without the properties says so and goes on.
	tphy_console_reset();
	(void)tphy_add_oui(1, 0x001018, 0x19, 0);
	(void)phy_env_attach(0, -1, -1, "bge");
	// Nothing was queued for this attach, since properties serve a single one. The driver must
	// report both as lacking and still attach.
	KT_EXPECT(tphy_console_has("brgphy0: failed to get phyflags\n"));
	KT_EXPECT(tphy_console_has("brgphy0: failed to get chipid\n"));
	KT_EXPECT(tphy_child(1) != nullptr);
}

KTEST(brgphy, bcm5701_master_writes_register_9_twice)
{
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x001018, 0x11, 0);
	(void)phy_env_attach();
	const int media = IFM_ETHER | IFM_1000_T | IFM_FDX;
	// Asks for master in the record's own media word, as the entry selected next has no such
	// option. IFF_LINK0 is off after the attach, so the master bit in 0x1a00 comes from here.
	tphy_mii.mii_media.ifm_media = media | IFM_ETH_MASTER;
	select(media);
	const int from = tphy_nwrites(p);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	int got[8];
	// Room for eight values, so a fourth write would be noticed.
	KT_ASSERT_EQ(writes_of(p, MII_100T2CR, from, got, 8), 3);
	KT_EXPECT_EQ(got[0], 0);
	KT_EXPECT_EQ(got[1], 0x0200);
	KT_EXPECT_EQ(got[2], 0x1a00);
	// Auto on the BCM5701 forces master too; "none" cannot be set.
	select(IFM_ETHER | IFM_AUTO);
	const int from2 = tphy_nwrites(p);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	// 0x1b00 is both gigabit abilities (0x0300) with manual configuration (0x1000) as master
	// (0x0800).
	KT_EXPECT_EQ(count_writes(p, MII_100T2CR, 0x1b00, from2), 1);
	KT_EXPECT_EQ(count_writes(p, 0x1b, 0xff00, from2), 1);
	select(IFM_ETHER | IFM_NONE);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 22);
}

// The auxiliary register alone names speed and duplex, one combination for each value of the bits
// 0x0700.
KTEST(brgphy, status_from_the_auxiliary_register)
{
	static const struct {
		uint16_t aux;
		bool master;
		// 3 is IFM_AVALID with IFM_ACTIVE. The cable stays in for every row, so the 0 in the last
		// one results from the auxiliary value.
		int active, status;
	} cases[] = {
		{0x0700, true, IFM_ETHER | IFM_1000_T | IFM_FDX | IFM_ETH_MASTER, 3},
		{0x0600, false, IFM_ETHER | IFM_1000_T, 3},
		{0x0500, false, IFM_ETHER | IFM_100_TX | IFM_FDX, 3},
		{0x0400, false, IFM_ETHER | IFM_100_T4, 3},
		{0x0300, false, IFM_ETHER | IFM_100_TX, 3},
		{0x0200, false, IFM_ETHER | IFM_10_T | IFM_FDX, 3},
		{0x0100, false, IFM_ETHER | IFM_10_T, 3},
		{0x0000, false, IFM_ETHER | IFM_NONE, 0},
	};
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x000af7, 0x0c, 0);
	(void)phy_env_attach();
	tphy_set(p, TPHY_CABLE, 1);
	for (const auto &c : cases) {
		tphy_set(p, TPHY_VENDOR + 0x19, c.aux);
		tphy_set(p, TPHY_MASTER, c.master);
		mii_phy_status(tphy_child(1));
		KT_EXPECT_EQ(tphy_mii.mii_media_active, c.active);
		KT_EXPECT_EQ(tphy_mii.mii_media_status, c.status);
	}
}

// A vendor reset may need extra writes between the reset and the final control word. The ICS rows
// check the last two writes of the attach; the rest checks shadow registers and closing writes.
KTEST(phy, vendor_resets)
{
	static const struct {
		uint32_t oui;
		int model;
		int reg, val;	// the last write but one
	} cases[] = {
		{0x00a0be, 0x03, 0x13, 0x0003},	// ICS1892
		{0x00a0be, 0x02, 0x13, 0x0001},	// ICS1890
		{0x00a0be, 0x01, 0, 0x8400},	// ICS1889: the reset alone before it
	};
	phy_env_boot();
	for (const auto &c : cases) {
		const int p = tphy_add_oui(1, c.oui, c.model, 0);
		(void)phy_env_attach();
		// Nothing happens between the attach and this count, so the end of the log is the end of
		// the attach.
		const int n = tphy_nwrites(p);
		KT_EXPECT_EQ(tphy_write(p, n - 1), (int64_t)MII_BMCR << 16 | 0x2300);
		// For the ICS1889 this is the reset 0x8000 with isolate 0x0400, which shows that no vendor
		// write follows it.
		KT_EXPECT_EQ(tphy_write(p, n - 2), (int64_t)c.reg << 16 | c.val);
		phy_env_detach();
	}
	// The BCM5221's shadow registers, behind bit 0x80 of register 0x1f.
	int p = tphy_add_oui(1, 0x000818, 0x1e, 0);
	(void)phy_env_attach();
	KT_EXPECT_EQ(count_writes(p, 0x1f, 0x0080), 1);
	KT_EXPECT_EQ(count_writes(p, 0x1b, 0x0020), 1);
	KT_EXPECT_EQ(count_writes(p, 0x1a, 0x0004), 1);
	// The shadow registers must be closed last, or later accesses would still reach them instead
	// of the normal ones.
	KT_EXPECT_EQ(tphy_write(p, tphy_nwrites(p) - 1), (int64_t)0x1f << 16 | 0);
	phy_env_detach();
	p = tphy_add_oui(1, 0x000818, 0x21, 0);
	(void)phy_env_attach();
	// Model 0x21 goes to the same driver but has no shadow step, so register 0x1f is not written
	// at all.
	KT_EXPECT_EQ(count_writes(p, 0x1f), 0);
	phy_env_detach();
	p = tphy_add_oui(1, 0x00068a, 0x00, 0);
	(void)phy_env_attach();
	KT_EXPECT_EQ(tphy_write(p, tphy_nwrites(p) - 1), (int64_t)0x1e << 16 | 0);
	phy_env_detach();
}

KTEST(phy, fibre_100basefx_full_duplex)
{
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x0010a9, 0x21, 1);
	(void)phy_env_attach(MIIF_HAVEFIBER);
	// The fibre media must stand before the copper ones in the list.
	KT_EXPECT(tphy_console_has("acphy0: 100baseFX, 100baseFX-FDX, 10baseT"));
	select(IFM_ETHER | IFM_100_FX | IFM_FDX);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT_EQ(tphy_get(p, MII_BMCR), 0x2100);
	// The advertisement is 100 full duplex, 0x0100, with the selector 0x0001.
	KT_EXPECT_EQ(tphy_get(p, MII_ANAR), 0x0101);
}

// Bits of "tlphy-media" choose the ports: 0x1 is 10base2, 0x2 is 10base5 and 0x4 takes the
// twisted-pair media away. With 0x3 only 10base2 is listed, and 0x4 alone leaves nothing.
KTEST(tlphy, ports_from_the_controller)
{
	static const struct {
		uint32_t cap;
		const char *media;
	} cases[] = {
		{0x3, "tlphy0: 10base2, 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n"},
		{0x2, "tlphy0: 10base5, 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n"},
		{0x6, "tlphy0: 10base5\n"},
		{0x4, "tlphy0: no media present\n"},
	};
	phy_env_boot();
	for (const auto &c : cases) {
		tphy_console_reset();
		(void)tphy_add_oui(1, 0x080028, 0x01, 0);
		tphy_prop("tlphy-media", c.cap);
		(void)phy_env_attach();
		KT_EXPECT(tphy_console_has(c.media));
		phy_env_detach();
	}
}

// The driver works out the result of the negotiation and writes it to the control register itself,
// so tests read the outcome there.
KTEST(tlphy, negotiation_applied_by_the_driver)
{
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x080028, 0x01, 0);
	tphy_prop("tlphy-media", 0x1);
	(void)phy_env_attach();
	// A partner with 10 full duplex: control ends as 0x0100.
	tphy_set(p, TPHY_CABLE, 1);
	// 0x0041 is 10 full duplex with the selector. The control word then has the duplex bit 0x0100
	// and neither the 100 Mb/s bit nor the negotiation bit.
	tphy_set(p, TPHY_PARTNER_ANAR, 0x0041);
	select(IFM_ETHER | IFM_AUTO);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT_EQ(tphy_get(p, MII_BMCR), 0x0100);
	KT_EXPECT_EQ(tphy_mii.mii_media_active, IFM_ETHER | IFM_10_T | IFM_FDX);
	// Nobody answers: control 0.
	tphy_set(p, TPHY_CABLE, 0);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT_EQ(tphy_get(p, MII_BMCR), 0);
	// The BNC port through the AUI select bit.
	select(IFM_ETHER | IFM_10_2);
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT_EQ(tphy_get(p, 0x11), 0x2000);
	KT_EXPECT_EQ(tphy_mii.mii_media_active, IFM_ETHER | IFM_10_2);
	// Up although the cable is out: this port does not take its state from the link bit.
	KT_EXPECT_EQ(tphy_mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
}

// A partner that negotiates decides through its advertisement; otherwise bit 0x0040 of register
// 0x19 tells 10 from 100.
KTEST(nsphy, speed_without_a_negotiating_partner)
{
	static const struct {
		bool partner_aneg;
		// The two sources contradict each other on purpose. In the third row par says 10, yet the
		// partner's 0x0141 gives 100 full; in the first, the same 0x0141 is ignored and the result
		// is 100 half.
		uint16_t par, partner;
		int active;
	} cases[] = {
		{false, 0x0000, 0x0141, IFM_ETHER | IFM_100_TX},
		{false, 0x0040, 0x0141, IFM_ETHER | IFM_10_T},
		{true, 0x0040, 0x0141, IFM_ETHER | IFM_100_TX | IFM_FDX},
		{true, 0x0000, 0x0021, IFM_ETHER | IFM_10_T},
	};
	phy_env_boot();
	const int p = tphy_add_oui(1, 0x1000e8, 0x00, 1);
	tphy_set(p, TPHY_CAPS, 0x7809);
	(void)phy_env_attach();
	KT_EXPECT_STREQ(device_xname(tphy_child(1)->mii_dev), "nsphy0");
	tphy_set(p, TPHY_CABLE, 1);
	for (const auto &c : cases) {
		tphy_set(p, TPHY_PARTNER_ANEG, c.partner_aneg);
		tphy_set(p, TPHY_VENDOR + 0x19, c.par);
		tphy_set(p, TPHY_PARTNER_ANAR, c.partner);
		mii_phy_status(tphy_child(1));
		KT_EXPECT_EQ(tphy_mii.mii_media_active, c.active);
	}
	// A media change sets the bits of register 0x17 first.
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	KT_EXPECT_EQ(tphy_get(p, 0x17), 0x0562);
}

// Model 0x00 takes its status from register 0x14, model 0x0e from the standard registers. The two
// are set to different answers, so the result shows which was read.
KTEST(lxtphy, status_source_by_model)
{
	phy_env_boot();
	static const int models[] = {0x00, 0x0e};
	for (int model : models) {
		const uint32_t oui = model == 0 ? 0x782000 : 0x00207b;
		const int p = tphy_add_oui(1, oui, model, 0);
		tphy_set(p, TPHY_CAPS, 0x7809);
		(void)phy_env_attach();
		KT_EXPECT_STREQ(device_xname(tphy_child(1)->mii_dev), "lxtphy0");
		// Register 0x14 says 100 full; the standard registers 10 half.
		tphy_set(p, TPHY_CABLE, 1);
		tphy_set(p, TPHY_PARTNER_ANAR, 0x0021);
		tphy_set(p, TPHY_VENDOR + 0x14, 0x3800);
		mii_phy_status(tphy_child(1));
		KT_EXPECT_EQ(tphy_mii.mii_media_active,
		    model == 0 ? IFM_ETHER | IFM_100_TX | IFM_FDX : IFM_ETHER | IFM_10_T);
		phy_env_detach();
	}
}

KTEST(exphy, first_instance_under_an_ex_only)
{
	phy_env_boot();
	const int p = tphy_add(1, 0, 0);
	tphy_set(p, TPHY_CAPS, 0x7809);
	(void)tphy_add(2, 0, 0);
	// Both PHYs have zero identifiers, which exphy accepts under a parent named "ex"; the second
	// gets instance 1 and is turned down.
	device_t ctl = phy_env_attach(0, -1, -1, "ex");
	char line[64];
	snprintf(line, sizeof(line), "exphy0 at ex%d phy 1: 3Com internal media interface\n",
	    device_unit(ctl));
	KT_EXPECT(tphy_console_has(line));
	KT_EXPECT(tphy_console_has("exphy1: ignoring this PHY, non-zero instance\n"));
	// 0x3100 is negotiation enabled (0x1000) with 100 Mb/s (0x2000) and full duplex (0x0100).
	KT_EXPECT_EQ(tphy_get(p, MII_BMCR), 0x3100);
	// The refused one is on the list and harmless.
	mii_tick(&tphy_mii);
	mii_pollstat(&tphy_mii);
	// The change walks the whole list, the refused PHY included, and must still succeed.
	KT_EXPECT_EQ(mii_mediachg(&tphy_mii), 0);
	phy_env_detach();
	// Not under an "ex": the generic driver.
	(void)tphy_add(1, 0, 0);
	(void)phy_env_attach();
	KT_EXPECT_STREQ(device_xname(tphy_child(1)->mii_dev), "ukphy0");
}

// With the link up a tick returns early, so neither a report nor a register write may follow; a
// poll reports the state.
KTEST(urlphy, link_up_ticks_report_nothing)
{
	phy_env_boot();
	const int p = tphy_add(1, 0, 0);
	tphy_set(p, TPHY_CAPS, 0x7809);
	(void)phy_env_attach(0, -1, -1, "url");
	KT_EXPECT_STREQ(device_xname(tphy_child(1)->mii_dev), "urlphy0");
	tphy_set(p, TPHY_CABLE, 1);
	// Link, speed and duplex come from the controller's word for this driver, here read as 100
	// full duplex.
	tphy_ctl_status = 0x04 | 0x08 | 0x10;
	const int calls = tphy_statchg_calls, writes = tphy_nwrites(p);
	// Twenty ticks are well past the eleven that trigger a restart without link.
	for (int i = 0; i < 20; i++)
		mii_tick(&tphy_mii);
	KT_EXPECT_EQ(tphy_statchg_calls, calls);
	KT_EXPECT_EQ(tphy_nwrites(p), writes);
	mii_pollstat(&tphy_mii);
	KT_EXPECT_EQ(tphy_statchg_calls, calls + 1);
	KT_EXPECT_EQ(tphy_mii.mii_media_active, IFM_ETHER | IFM_100_TX | IFM_FDX);
	KT_EXPECT_EQ(tphy_mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
	// Without link the eleventh tick resets the PHY and negotiates again.
	tphy_ctl_status = 0;
	for (int i = 1; i <= 11; i++) {
		const int from = tphy_nwrites(p);
		mii_tick(&tphy_mii);
		// The twenty ticks with link do not count towards the wait: the restart still comes on the
		// eleventh tick without it.
		KT_EXPECT_EQ(count_writes(p, MII_BMCR, 0x1200, from), i == 11 ? 1 : 0);
	}
	mii_down(&tphy_mii);
}
