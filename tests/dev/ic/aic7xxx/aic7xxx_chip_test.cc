// The aic7xxx chip interface on the chip model: the busy-target table in
// scratch RAM and in SCB RAM, connection identities, the phase table and
// the chip names.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/runner/ktest.h"

namespace {
struct ahc_softc sc;
}

// Each entry is written through the driver, then read both through the driver and straight from
// the chip, so a wrong address shows even where the driver's reads and writes agree on it.
KTEST(aic7xxx_chip, busy_target_table_in_scratch_and_in_scb_ram)
{
	ahc_env_softc(&sc);
	struct Case {
		uint32_t flags;
		u_int target, lun;
		// A slot of 0xffff means scratch RAM, with no SCB to select. With AHC_SCB_BTT the LUN
		// picks the SCB and the target the byte: target 12, LUN 63 is byte 12 of SCB 63's table.
		u_int slot, reg;	// where the entry lives
	} cases[] = {
		{0, 3, 5, 0xffff, BUSY_TARGETS + 3},
		{0, 15, 0, 0xffff, BUSY_TARGETS + 15},
		{AHC_SCB_BTT, 3, 5, 5, SCB_64_BTT + 3},
		{AHC_SCB_BTT, 12, 63, 63, SCB_64_BTT + 12},
	};
	for (auto &c : cases) {
		sc.flags = c.flags;
		// 9 is none of the slots used, so an SCBPTR left changed would be noticed.
		ahc_outb(&sc, SCBPTR, 9);
		const u_int tcl = BUILD_TCL(c.target << 4, c.lun);
		ahc_busy_tcl(&sc, tcl, 0x42);
		KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, tcl), 0x42u);
		KT_EXPECT_EQ(ahc_inb(&sc, SCBPTR), 9);	// restored
		// The SCB registers show whichever SCB is selected, so the entry's own must be chosen
		// before the direct read.
		if (c.slot != 0xffff)
			ahc_outb(&sc, SCBPTR, (uint8_t)c.slot);
		KT_EXPECT_EQ(ahc_inb(&sc, c.reg), 0x42);
		ahc_outb(&sc, SCBPTR, 9);
		ahc_unbusy_tcl(&sc, tcl);
		KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, tcl), (u_int)SCB_LIST_NULL);
	}
	// In scratch the LUN does not matter.
	sc.flags = 0;
	ahc_busy_tcl(&sc, BUILD_TCL(2 << 4, 0), 7);
	KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, BUILD_TCL(2 << 4, 6)), 7u);
}

KTEST(aic7xxx_chip, identities_of_connections)
{
	ahc_env_softc(&sc);
	struct ahc_devinfo d;
	// Channel B's targets come after the eight of channel A: 3 + 8 = 11.
	ahc_compile_devinfo(&d, 7, 3, 1, 'B', ROLE_INITIATOR);
	KT_EXPECT_EQ(d.target_offset, 11);
	KT_EXPECT_EQ(d.target_mask, 1u << 11);
	ahc_compile_devinfo(&d, 7, 3, 1, 'A', ROLE_INITIATOR);
	KT_EXPECT_EQ(d.target_offset, 3);

	struct Case {
		uint32_t features;
		uint8_t saved_id, lun;
		u_int target;
		char channel;
	} cases[] = {
		{AHC_ULTRA2 | AHC_WIDE, 0xd7, 2, 13, 'A'},
		{AHC_TWIN, 0xd7, 2, 5, 'B'},
		{AHC_TWIN, 0x57, 0, 5, 'A'},
	};
	for (auto &c : cases) {
		sc.features = c.features;
		// The target is in the high four bits: 0xd7 gives 13 on a wide chip. On a twin chip bit 7
		// stands for channel B instead, which leaves target 5.
		ahc_outb(&sc, SAVED_SCSIID, c.saved_id);
		ahc_outb(&sc, SAVED_LUN, c.lun);
		// Both ID registers get 7, so one expectation serves chips with and without AHC_ULTRA2.
		ahc_outb(&sc, SCSIID_ULTRA2, 7);
		ahc_outb(&sc, SCSIID, 7);
		ahc_fetch_devinfo(&sc, &d);
		KT_EXPECT_EQ(d.target, c.target);
		KT_EXPECT_EQ(d.lun, (u_int)c.lun);
		KT_EXPECT_EQ(d.channel, c.channel);
		KT_EXPECT_EQ(d.our_scsiid, 7);
		KT_EXPECT_EQ(d.role, ROLE_INITIATOR);
	}
}

KTEST(aic7xxx_chip, phase_table_and_names)
{
	struct Case {
		int phase;
		uint8_t msg;
		const char *text;
	} cases[] = {
		{P_DATAOUT, 0x08, "in Data-out phase"},
		{P_DATAIN, 0x05, "in Data-in phase"},
		{P_STATUS, 0x05, "in Status phase"},
		{P_MESGIN, 0x09, "in Message-in phase"},
		{P_BUSFREE, 0x08, "while idle"},
		{0x02, 0x08, "in unknown phase"},
	};
	// Phase 0x02 shows that an unlisted phase still yields an entry, not null.
	for (auto &c : cases) {
		const struct ahc_phase_table_entry *e = ahc_lookup_phase_entry(c.phase);
		KT_EXPECT_EQ(e->mesg_out, c.msg);
		KT_EXPECT_STREQ(e->phasemsg, c.text);
	}
	KT_EXPECT_STREQ(ahc_chip_names[0], "NONE");
	// Indexed by the bare chip id; sc.chip also carries bus bits such as AHC_PCI.
	KT_EXPECT_STREQ(ahc_chip_names[AHC_AIC7890], "aic7890/91");
	KT_EXPECT_STREQ(ahc_chip_names[AHC_AIC7899], "aic7899");
	KT_EXPECT_EQ(SCB_LIST_NULL, 0xff);
}
