// The aic7xxx chip core: the chip interface (registers, pause and unpause,
// the identity of a connection, the busy-target table), the sequencer
// program's download with its patches and relocation, the chip reset and
// the sequencer's restart and critical sections, and the card-state dump.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "sys/param.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"

// The position of a name is its key: ahc_controller_info indexes this array with chip &
// AHC_CHIPID_MASK, so a name must sit at the value of its chip id. Inserting one in the middle
// would shift the names after it.
const char *const ahc_chip_names[14] = {
	"NONE", "aic7770", "aic7850", "aic7855", "aic7859", "aic7860", "aic7870",
	"aic7880", "aic7895", "aic7895C", "aic7890/91", "aic7896/97", "aic7892", "aic7899",
};

// ahc_lookup_phase_entry searches the first num_phases rows and falls back to the row at index
// num_phases, so the unknown-phase row has to stay right behind the searched ones. The dump prints
// the text of the row it gets back.
const struct ahc_phase_table_entry ahc_phase_table[10] = {
	{P_DATAOUT, 0x08, "in Data-out phase"},
	{P_DATAIN, 0x05, "in Data-in phase"},
	{P_DATAOUT_DT, 0x08, "in DT Data-out phase"},
	{P_DATAIN_DT, 0x05, "in DT Data-in phase"},
	{P_COMMAND, 0x08, "in Command phase"},
	{P_MESGOUT, 0x08, "in Message-out phase"},
	{P_STATUS, 0x05, "in Status phase"},
	{P_MESGIN, 0x09, "in Message-in phase"},
	{P_BUSFREE, 0x08, "while idle"},
	{0, 0x08, "in unknown phase"},
};

// Registers are one byte wide here. Wider values are put together by the callers from neighbouring
// registers, low byte first, as with SEQADDR0 and SEQADDR1.
uint8_t
ahc_inb(struct ahc_softc *ahc, u_int port)
{
	return bus_space_read_1(ahc->tag, ahc->bsh, port);
}

void
ahc_outb(struct ahc_softc *ahc, u_int port, uint8_t v)
{
	bus_space_write_1(ahc->tag, ahc->bsh, port, v);
}

// Reads the bit back from the chip instead of trusting what was last written, because the
// sequencer stops some time after the request. ahc_pause waits on it, and
// ahc_clear_critical_section uses it to see that a single step is over.
int
ahc_is_paused(struct ahc_softc *ahc)
{
	return (ahc_inb(ahc, HCNTRL) & PAUSE) != 0;
}

// Returns once the chip reports that it has stopped; the wait has no timeout. Pauses do not nest,
// so one ahc_unpause undoes any number of them. Code that may be entered with the chip already
// paused, such as ahc_dump_card_state, tests ahc_is_paused first and leaves the state as it found
// it.
void
ahc_pause(struct ahc_softc *ahc)
{
	ahc_outb(ahc, HCNTRL, ahc->pause);
	while (!ahc_is_paused(ahc))
		;
	// Reading this register after a pause keeps the Ultra2 chips'
	// command channel from losing an S/G fetch.
	if (ahc->features & AHC_ULTRA2)
		(void)ahc_inb(ahc, CCSGCTL);
}

// The chip may still be stopped on return, so a caller must not wait for it to run. ahc->unpause
// also carries the interrupt-enable bit kept by ahc_intr_enable, which is why the cached word is
// written and not a plain 0.
void
ahc_unpause(struct ahc_softc *ahc)
{
	// A pending sequencer, SCSI or break interrupt keeps the sequencer
	// stopped until the interrupt is handled.
	if ((ahc_inb(ahc, INTSTAT) & INT_PEND) == 0)
		ahc_outb(ahc, HCNTRL, ahc->unpause);
}

// Connection identity.

void
ahc_compile_devinfo(struct ahc_devinfo *d, u_int our_id, u_int target, u_int lun, char channel,
    role_t role)
{
	d->our_scsiid = (int)our_id;
	d->target = target;
	d->lun = lun;
	d->target_offset = (int)target;
	d->channel = channel;
	d->role = role;
	if (channel == 'B')
		d->target_offset += 8;
	// The bit of this target in the 16-bit masks such as auto_negotiate and ultraenb. Target 3
	// gives 0x0008 on channel A; on channel B its offset is 11 and the mask 0x0800. d->target
	// itself stays relative to its channel.
	d->target_mask = (uint16_t)(1u << d->target_offset);
}

// Rebuilds the identity of the current connection from the chip: SSTAT0 settles which role we
// play, the id registers give our own id, and SAVED_SCSIID and SAVED_LUN give the other side. The
// answer holds for the connection present at the moment of the reads.
void
ahc_fetch_devinfo(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	role_t role;
	u_int our_id;
	if (ahc_inb(ahc, SSTAT0) & 0x80) {
		role = ROLE_TARGET;
		our_id = ahc_inb(ahc, (ahc->features & AHC_ULTRA2) ? SCSIID_ULTRA2 : SCSIID) & 0x0f;
		if ((ahc->features & AHC_MULTI_TID) && (ahc_inb(ahc, SEQ_FLAGS) & 0x19))
			our_id = ahc_inb(ahc, SELTIMER) & 0x0f;
	} else {
		role = ROLE_INITIATOR;
		our_id = ahc_inb(ahc, (ahc->features & AHC_ULTRA2) ? SCSIID_ULTRA2 : SCSIID) & 0x0f;
	}
	// Bit 7 has two meanings. A saved value of 0xb7 is target 3 on channel B for a twin chip, but
	// target 11 on channel A for the others, so the mask and the channel test both depend on
	// AHC_TWIN.
	const uint8_t saved = ahc_inb(ahc, SAVED_SCSIID);
	const bool twin = ahc->features & AHC_TWIN;
	const u_int target = twin ? (saved >> 4) & 0x7 : (saved >> 4) & 0xf;
	const char channel = (twin && (saved & 0x80)) ? 'B' : 'A';
	ahc_compile_devinfo(d, our_id, target, ahc_inb(ahc, SAVED_LUN), channel, role);
}

void
ahc_print_devinfo(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	printf("%s:%c:%d:%d: ", ahc->name, d->channel, d->target, d->lun);
}

// The result is not null for any phase value, so callers can use phasemsg without a check.
const struct ahc_phase_table_entry *
ahc_lookup_phase_entry(int phase)
{
	for (int i = 0; i < num_phases; i++)
		if (ahc_phase_table[i].phase == phase)
			return &ahc_phase_table[i];
	return &ahc_phase_table[num_phases];
}

// Busy-target table: the tag of each target's untagged command.
namespace {

// Finds the table byte for a tcl, whose bits 8 to 11 are the target offset and whose low byte is
// the LUN. For 0x0305 with AHC_SCB_BTT, SCB slot 5 is selected and the byte is SCB_64_BTT + 3.
// Without it the byte is BUSY_TARGETS + 3 and the LUN plays no part, so a target has one entry. In
// the first case SCBPTR has been changed, and the caller must put *saved back after its access.
u_int
busy_tcl_loc(struct ahc_softc *ahc, u_int tcl, u_int *saved)
{
	const u_int target_offset = (tcl >> 8) & 0xf;
	if (ahc->flags & AHC_SCB_BTT) {
		*saved = ahc_inb(ahc, SCBPTR);
		ahc_outb(ahc, SCBPTR, (uint8_t)(tcl & 0xff));
		return SCB_64_BTT + target_offset;
	}
	return BUSY_TARGETS + target_offset;
}

} // namespace

// Returns the tag of the untagged command, or SCB_LIST_NULL when the entry is free. SCBPTR is put
// back afterwards, as the selected slot is state that other code and the sequencer depend on.
u_int
ahc_index_busy_tcl(struct ahc_softc *ahc, u_int tcl)
{
	u_int saved = 0;
	const u_int loc = busy_tcl_loc(ahc, tcl, &saved);
	const u_int v = ahc_inb(ahc, loc);
	if (ahc->flags & AHC_SCB_BTT)
		ahc_outb(ahc, SCBPTR, (uint8_t)saved);
	return v;
}

// Overwrites the entry without looking at its old content; a caller that cares reads it first with
// ahc_index_busy_tcl.
void
ahc_busy_tcl(struct ahc_softc *ahc, u_int tcl, u_int busyid)
{
	u_int saved = 0;
	const u_int loc = busy_tcl_loc(ahc, tcl, &saved);
	ahc_outb(ahc, loc, (uint8_t)busyid);
	if (ahc->flags & AHC_SCB_BTT)
		ahc_outb(ahc, SCBPTR, (uint8_t)saved);
}

void
ahc_unbusy_tcl(struct ahc_softc *ahc, u_int tcl)
{
	// Zero would not do as the free mark, because 0 is the tag of the first SCB that
	// ahc_alloc_scbs sets up.
	ahc_busy_tcl(ahc, tcl, SCB_LIST_NULL);
}

// Patch conditions: true keeps the stretch.
namespace {

// These conditions look at the features, flags, bugs and cache line size in the softc, not at the
// chip. The fields must be final before ahc_loadseq: a flag changed later does not change the
// program already loaded, and one changed during the download would make ahc_relocate disagree
// with the loader about which instructions are left out.
int ahc_patch0_func(struct ahc_softc *) { return 0; }
int ahc_patch1_func(struct ahc_softc *a) { return (a->features & AHC_ULTRA2) != 0; }
int ahc_patch2_func(struct ahc_softc *a) { return (a->features & AHC_TWIN) != 0; }
int ahc_patch3_func(struct ahc_softc *a) { return (a->features & AHC_QUEUE_REGS) != 0; }
int ahc_patch4_func(struct ahc_softc *a) { return (a->flags & AHC_PAGESCBS) != 0; }
int ahc_patch5_func(struct ahc_softc *a) { return (a->flags & 0x8) != 0; }
int ahc_patch6_func(struct ahc_softc *a) { return (a->features & AHC_DT) == 0; }
int ahc_patch7_func(struct ahc_softc *a) { return (a->flags & 0x2000) != 0; }
int ahc_patch8_func(struct ahc_softc *a) { return (a->flags & AHC_INITIATORROLE) != 0; }
int ahc_patch9_func(struct ahc_softc *a) { return (a->features & AHC_CMD_CHAN) != 0; }
int ahc_patch10_func(struct ahc_softc *a) { return (a->features & AHC_MULTI_TID) != 0; }
int ahc_patch11_func(struct ahc_softc *a) { return (a->features & AHC_ULTRA) != 0; }
int ahc_patch12_func(struct ahc_softc *a) { return (a->features & AHC_HS_MAILBOX) != 0; }
int ahc_patch13_func(struct ahc_softc *a) { return (a->flags & AHC_39BIT_ADDRESSING) != 0; }
int ahc_patch14_func(struct ahc_softc *a)
{
	// The bug alone is not enough: with a cache line size of 0 the stretch is left out as well.
	return (a->bugs & AHC_PCI_MWI_BUG) != 0 && a->pci_cachesize != 0;
}
int ahc_patch15_func(struct ahc_softc *a) { return (a->features & AHC_ULTRA2) == 0; }
int ahc_patch16_func(struct ahc_softc *a) { return (a->bugs & AHC_AUTOFLUSH_BUG) != 0; }
int ahc_patch17_func(struct ahc_softc *a) { return (a->flags & 0x1) != 0; }
int ahc_patch18_func(struct ahc_softc *a) { return (a->bugs & AHC_PCI_2_1_RETRY_BUG) != 0; }
int ahc_patch19_func(struct ahc_softc *a) { return (a->flags & AHC_SCB_BTT) != 0; }
int ahc_patch20_func(struct ahc_softc *a) { return (a->features & AHC_WIDE) != 0; }
int ahc_patch21_func(struct ahc_softc *a) { return (a->features & AHC_QUEUE_REGS) == 0; }
int ahc_patch22_func(struct ahc_softc *a) { return (a->features & AHC_CMD_CHAN) == 0; }
int ahc_patch23_func(struct ahc_softc *a) { return (a->bugs & AHC_SCBCHAN_UPLOAD_BUG) != 0; }

} // namespace

// Entry n holds ahc_patchn_func, so the number in the name and the index stay the same. Add new
// conditions at the end.
ahc_patch_func_t *const ahc_patch_funcs[24] = {
	ahc_patch0_func, ahc_patch1_func, ahc_patch2_func, ahc_patch3_func,
	ahc_patch4_func, ahc_patch5_func, ahc_patch6_func, ahc_patch7_func,
	ahc_patch8_func, ahc_patch9_func, ahc_patch10_func, ahc_patch11_func,
	ahc_patch12_func, ahc_patch13_func, ahc_patch14_func, ahc_patch15_func,
	ahc_patch16_func, ahc_patch17_func, ahc_patch18_func, ahc_patch19_func,
	ahc_patch20_func, ahc_patch21_func, ahc_patch22_func, ahc_patch23_func,
};

// The program image this driver carries (generated, see tools/).
#include "dev/ic/aic7xxx_seq.h"

// The default image, used by ahc_loadseq when the softc names no seq_image of its own. The counts
// come from the arrays, so they follow the generated header.
const struct ahc_seq_image ahc_builtin_seq = {
	seqprog, sizeof(seqprog) / sizeof(seqprog[0]),
	patches, sizeof(patches) / sizeof(patches[0]),
	critical_sections, sizeof(critical_sections) / sizeof(critical_sections[0]),
};

// Program download.

void
ahc_download_constants(u_int c, uint8_t out[7])
{
	// Values the program takes in place of its marked operands, computed from the PCI cache line
	// size c. For c = 32 they are 0, 1, 31, 224, 32, 224, 31. For c = 0 they are 0, 1, 255, 0, 16,
	// 240, 15. ahc_fixup_instr picks them by index, so the order is fixed by the program image.
	out[0] = 0;
	out[1] = 1;
	// For a power of two, c - 1 masks the offset within a line and the 8-bit negative of c masks
	// the start of the line: 31 is 0x1f and 224 is 0xe0.
	out[2] = (uint8_t)(c - 1);
	out[3] = (uint8_t)(0u - c);
	// The second group is the same arithmetic with a lower limit of 16, so a cache line size of 0
	// or 8 still gives a usable block size and masks.
	out[4] = (uint8_t)(c > 15 ? c : 16);
	out[5] = (uint8_t)(0u - out[4]);
	out[6] = (uint8_t)(out[4] - 1);
}

namespace {

// Evaluates the patch records that begin at instruction i; false when i is
// left out.
bool
ahc_check_patch(struct ahc_softc *ahc, const struct ahc_seq_image *img, u_int *cursor, u_int i,
    u_int *skip_addr)
{
	// The cursor only moves forward and a record matches only when begin equals i, so the function
	// has to be called with rising i from a cursor of 0. Several records may begin at the same
	// instruction; the loop takes them in turn.
	while (*cursor < img->npatches && img->patches[*cursor].begin == i) {
		const struct patch *p = &img->patches[*cursor];
		// A record at 10 with skip_instr 3 whose condition fails sets skip_addr to 13. skip_patch
		// then carries the cursor past the records that lie inside the dropped stretch, whose
		// begin would otherwise not be met and would hold up the cursor. When the condition holds,
		// the following record is looked at next.
		if (p->patch_func(ahc) == 0) {
			*skip_addr = i + p->skip_instr;
			// A record that skips nothing more than itself still
			// moves on.
			*cursor += p->skip_patch ? p->skip_patch : 1;
		} else {
			(*cursor)++;
		}
	}
	// With skip_addr 13, instructions 10, 11 and 12 are left out and 13 is kept. The value
	// persists between calls, so 11 and 12 need no record of their own.
	return *skip_addr <= i;
}

// A jump target lowered by the image instructions below it left out.
u_int
ahc_relocate(struct ahc_softc *ahc, const struct ahc_seq_image *img, u_int address)
{
	// Replays the patch decisions from the start with its own cursor, so the loader's position is
	// not disturbed and forward jumps work as well as backward ones.
	u_int cursor = 0, skip_addr = 0, offset = 0;
	for (u_int i = 0; i < address;) {
		if (!ahc_check_patch(ahc, img, &cursor, i, &skip_addr)) {
			// Counts only what lies below the address. With 10 to 12 left out, a jump to 20
			// becomes 17. A jump to 11, inside the gap, counts one instruction and becomes 10,
			// which is where instruction 13 ends up.
			const u_int end = skip_addr < address ? skip_addr : address;
			offset += end - i;
			i = skip_addr;
		} else {
			i++;
		}
	}
	return address - offset;
}

// Turns one word of the image into the word the chip takes. The order matters: the jump is
// relocated and the constant filled in while the fields are still in the image's layout, then the
// opcode is replaced where needed, and parity or the older packing comes last because it covers
// the finished fields.
uint32_t
ahc_fixup_instr(struct ahc_softc *ahc, const struct ahc_seq_image *img, uint32_t w,
    const uint8_t consts[7])
{
	// In the image the opcode is in bits 27 to 30, and bit 31 marks an operand to be replaced by a
	// download constant. Bit 31 is cleared here so that it is free to carry parity later.
	const u_int opcode = (w >> 27) & 0xf;
	const bool use_const = w & 0x80000000u;
	w &= 0x7fffffffu;
	if (opcode == 7)
		panic("Unknown opcode encountered in seq program");
	// Opcodes from 8 up are the ones with a 10-bit program address in bits 17 to 26. In the others
	// these bits hold other fields, which must not be relocated.
	if (opcode >= 8) {
		const u_int addr = (w >> 17) & 0x3ff;
		// Address 0 has nothing below it and would come back unchanged, so the walk is spared.
		if (addr != 0)
			w = (w & ~(0x3ffu << 17)) | ahc_relocate(ahc, img, addr) << 17;
	}
	// For opcode 5 the low byte is left as it is even when bit 31 was set. For the others the low
	// byte is an index into consts until this point and the real operand after it.
	if (opcode != 5 && use_const) {
		if ((w & 0xff) >= 7)
			panic("%s: download constant %u out of range\n", ahc->name, w & 0xff);
		w = (w & ~0xffu) | consts[w & 0xff];
	}
	// Without the command channel a block move is rewritten as opcode 1, which can only stand in
	// for a length of one byte. The test runs after the constants are filled in, so it sees the
	// real length. The local opcode remains 6, which does not matter below since 1 and 6 are
	// packed alike.
	if (opcode == 6 && !(ahc->features & AHC_CMD_CHAN)) {
		if ((w & 0xff) != 1)
			panic("%s: BMOV not supported\n", ahc->name);
		// AND with 0xff moves one byte the same way.
		w = (w & ~(0xfu << 27)) | 1u << 27;
		w = (w & ~0xffu) | 0xff;
	}
	if (ahc->features & AHC_ULTRA2) {
		// Bit 31 makes the number of set bits odd: a word with four bits set gets it and then has
		// five, a word with three is left alone.
		if ((__builtin_popcount(w) & 1) == 0)
			w |= 0x80000000u;
		return w;
	}
	// The older layout.
	uint32_t o = w & 0x1ffff;
	// The opcode moves down two places to bits 25 to 28, and the field above bit 16 moves down
	// one. Jumps have a 10-bit field there, other instructions a 9-bit field with a separate bit
	// from position 26.
	o |= ((w >> 27) & 0xf) << 25;
	if (opcode >= 8)
		o |= ((w >> 17) & 0x3ff) << 16;
	else
		o |= ((w >> 17) & 0x1ff) << 16 | ((w >> 26) & 1) << 24;
	return o;
}

} // namespace

// Writes the chosen image to the sequencer's RAM, leaving out what the patches drop, and starts it
// through ahc_restart. Meanwhile it translates the critical sections from image addresses to the
// addresses where the instructions land, since ahc_clear_critical_section compares them with the
// chip's own program counter.
void
ahc_loadseq(struct ahc_softc *ahc)
{
	const struct ahc_seq_image *img = ahc->seq_image ? ahc->seq_image : &ahc_builtin_seq;
	uint8_t consts[7];
	ahc_download_constants(ahc->pci_cachesize, consts);

	// Collected on the stack first, as the number of sections that survive the patches is known
	// only at the end. New sections stop being opened once the 16 entries are in use.
	struct cs cs_table[16];
	u_int cs_count = 0;
	bool begin_set = false;
	u_int cur_cs = 0;

	// LOADRAM turns writes to SEQRAM into program bytes. The address is set once, and the chip
	// moves on by itself as the bytes arrive, so nothing else may touch SEQADDR during the loop.
	ahc_outb(ahc, SEQCTL, PERRORDIS | FAILDIS | FASTMODE | LOADRAM);
	ahc_outb(ahc, SEQADDR0, 0);
	ahc_outb(ahc, SEQADDR1, 0);

	u_int cursor = 0, skip_addr = 0, downloaded = 0;
	for (u_int i = 0; i < img->ninstr; i++) {
		// A dropped instruction takes no RAM and does not raise downloaded, so later ones move
		// down to close the gap. This is the shift that ahc_relocate reproduces for jumps.
		if (!ahc_check_patch(ahc, img, &cursor, i, &skip_addr))
			continue;
		while (cur_cs < img->ncritical) {
			// The end is the first image address after the section. For a section from 10 to 20 of
			// which 12 to 14 are dropped, begin is stored as 10 and end as 17. A section whose
			// instructions are all dropped was not opened, so it leaves no entry.
			if (img->critical_sections[cur_cs].end <= i) {
				if (begin_set) {
					cs_table[cs_count++].end = (uint16_t)downloaded;
					begin_set = false;
				}
				cur_cs++;
				continue;
			}
			// Tests begin <= i rather than equality, because the first instructions of a section
			// may be dropped; it then opens at the first one that is kept.
			if (img->critical_sections[cur_cs].begin <= i && !begin_set &&
			    cs_count < 16) {
				cs_table[cs_count].begin = (uint16_t)downloaded;
				begin_set = true;
			}
			break;
		}
		const uint32_t w = ahc_fixup_instr(ahc, img, img->seqprog[i], consts);
		// Four writes per instruction, least significant byte first.
		for (int b = 0; b < 4; b++)
			ahc_outb(ahc, SEQRAM, (uint8_t)(w >> (8 * b)));
		downloaded++;
	}
	// A section still open when the program ends closes there.
	if (begin_set)
		cs_table[cs_count++].end = (uint16_t)downloaded;

	// A second download replaces the table of the first. With no sections the pointer stays null
	// and the count 0, and ahc_clear_critical_section returns at once on that count.
	if (ahc->critical_sections)
		free(ahc->critical_sections, M_DEVBUF);
	ahc->critical_sections = nullptr;
	ahc->num_critical_sections = cs_count;
	if (cs_count != 0) {
		ahc->critical_sections = (struct cs *)malloc(cs_count * sizeof(struct cs), M_DEVBUF,
		    M_NOWAIT);
		if (ahc->critical_sections == nullptr)
			panic("ahc_loadseq: Could not malloc");
		memcpy(ahc->critical_sections, cs_table, cs_count * sizeof(struct cs));
	}
	// Written again without LOADRAM, so that the chip leaves the load state before ahc_restart
	// sets the start address.
	ahc_outb(ahc, SEQCTL, PERRORDIS | FAILDIS | FASTMODE);
	ahc_restart(ahc);
	if (boothowto & AB_VERBOSE) {
		printf(" %d instructions downloaded\n", downloaded);
		printf("%s: Features 0x%x, Bugs 0x%x, Flags 0x%x\n", ahc->name, ahc->features,
		    ahc->bugs, ahc->flags);
	}
}

// Chip control.

void
ahc_clear_msg_state(struct ahc_softc *ahc)
{
	// Forgets a message in progress in either direction, first in the driver and then in the chip.
	// ahc_restart uses it so that the sequencer does not go on with a message of the connection
	// being given up.
	ahc->msgout_len = 0;
	ahc->msgin_index = 0;
	ahc->msg_type = MSG_TYPE_NONE;
	if (ahc_inb(ahc, SCSISIGI) & 0x10)
		ahc_outb(ahc, CLRSINT1, 0x40);	// drop ATN
	ahc_outb(ahc, MSG_OUT, 0x08);
	ahc_outb(ahc, SEQ_FLAGS2, ahc_inb(ahc, SEQ_FLAGS2) & ~0x02);
}

// Works on the slot SCBPTR selects at the time of the call. Without paging the slots are not kept
// on a free list, so clearing the tag is enough.
void
ahc_add_curscb_to_free_list(struct ahc_softc *ahc)
{
	ahc_outb(ahc, SCB_TAG, SCB_LIST_NULL);
	if (ahc->flags & AHC_PAGESCBS) {
		// The slot is linked in front of the old head before FREE_SCBH is changed; in the other
		// order the rest of the list would be lost.
		ahc_outb(ahc, SCB_NEXT, ahc_inb(ahc, FREE_SCBH));
		ahc_outb(ahc, FREE_SCBH, ahc_inb(ahc, SCBPTR));
	}
}

// Starts the sequencer from its first instruction with the state of the last connection wiped. It
// pauses the chip itself, so it may be called in either state. ahc_loadseq ends with it, so the
// registers it reads, such as SCSISEQ_TEMPLATE, must be set up before the download.
void
ahc_restart(struct ahc_softc *ahc)
{
	ahc_pause(ahc);
	ahc_clear_msg_state(ahc);
	ahc_outb(ahc, SCSISIGO, 0);
	ahc_outb(ahc, MSG_OUT, 0x08);
	ahc_outb(ahc, SXFRCTL1, ahc_inb(ahc, SXFRCTL1) & ~BITBUCKET);
	ahc_outb(ahc, LASTPHASE, P_BUSFREE);
	ahc_outb(ahc, SAVED_SCSIID, 0xff);
	ahc_outb(ahc, SAVED_LUN, 0xff);
	ahc_outb(ahc, TQINPOS, ahc->tqinfifonext);
	// Takes over just these three enables from the template, so that a selection that was being
	// attempted is not started again.
	ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ_TEMPLATE) & (ENSELI | ENRSELI | ENAUTOATNP));
	if (ahc->features & AHC_CMD_CHAN) {
		// Stops transfers of the command channel that the abandoned run may have left going.
		ahc_outb(ahc, CCSCBCNT, 0);
		ahc_outb(ahc, CCSCBCTL, 0);
		ahc_outb(ahc, CCSGCTL, 0);
	}
	// An SCB caught in the middle of its DMA is dropped.
	if (ahc_inb(ahc, SEQ_FLAGS2) & 0x01) {
		// Relies on SCBPTR still selecting the slot the transfer was filling. The flag is cleared
		// afterwards, or the next restart would put the same slot on the list twice.
		ahc_add_curscb_to_free_list(ahc);
		ahc_outb(ahc, SEQ_FLAGS2, ahc_inb(ahc, SEQ_FLAGS2) & ~0x01);
	}
	ahc_outb(ahc, SCRATCH_38, 0);
	// The plain FASTMODE value also clears single stepping. The address is zeroed last, directly
	// before the sequencer is let go.
	ahc_outb(ahc, SEQCTL, FASTMODE);
	ahc_outb(ahc, SEQADDR0, 0);
	ahc_outb(ahc, SEQADDR1, 0);
	ahc_unpause(ahc);
}

// Moves a paused sequencer forward one instruction at a time until it stands outside the critical
// sections, so that the caller can change state it shares with the program. The chip must be
// paused on entry and is paused on return.
void
ahc_clear_critical_section(struct ahc_softc *ahc)
{
	if (ahc->num_critical_sections == 0)
		return;
	bool stepping = false;
	uint8_t simode0 = 0, simode1 = 0;
	for (u_int steps = 0;; steps++) {
		u_int seqaddr = ahc_inb(ahc, SEQADDR0) | (u_int)ahc_inb(ahc, SEQADDR1) << 8;
		// The instruction being executed is the one before the counter.
		if (seqaddr != 0)
			seqaddr--;
		u_int i;
		for (i = 0; i < ahc->num_critical_sections; i++) {
			const struct cs *c = &ahc->critical_sections[i];
			// For a section stored as begin 10 and end 17, addresses 11 to 17 count as inside and
			// 10 does not.
			if (c->begin < seqaddr && c->end >= seqaddr)
				break;
		}
		if (i == ahc->num_critical_sections)
			break;
		// A program that stays in its section for 2000 steps is taken as stuck. Dumping the state
		// and stopping is preferred to looping here for good.
		if (steps >= 2000) {
			printf("%s: Infinite loop in critical section\n", ahc->name);
			ahc_dump_card_state(ahc);
			panic("critical section loop");
		}
		// Done on the first step only: a second save would record the masked values and lose the
		// real ones. The interrupts are masked so that a SCSI interrupt does not get in the way of
		// the steps.
		if (!stepping) {
			simode0 = ahc_inb(ahc, SIMODE0);
			simode1 = ahc_inb(ahc, SIMODE1);
			ahc_outb(ahc, SIMODE0, 0);
			// The bus-free interrupt stays on for DT chips.
			ahc_outb(ahc, SIMODE1, (ahc->features & AHC_DT) ? ENBUSFREE : 0);
			ahc_outb(ahc, CLRINT, CLRSCSIINT);
			ahc_outb(ahc, SEQCTL, ahc_inb(ahc, SEQCTL) | STEP);
			stepping = true;
		}
		// As the bus-free interrupt stays enabled on these chips, its status is cleared before
		// each step so that an old one does not stay pending.
		if (ahc->features & AHC_DT) {
			ahc_outb(ahc, CLRSINT1, CLRBUSFREE);
			ahc_outb(ahc, CLRINT, CLRSCSIINT);
		}
		// Writes HCNTRL directly because ahc_unpause does nothing while an interrupt is pending;
		// the sequencer would then not move and the loop would use up its steps. With STEP set the
		// chip pauses itself after an instruction, and that ends the wait.
		ahc_outb(ahc, HCNTRL, ahc->unpause);
		while (!ahc_is_paused(ahc))
			delay(200);
	}
	// A sequencer found outside the sections on the first look was not touched, so there is
	// nothing to restore.
	if (stepping) {
		ahc_outb(ahc, SIMODE0, simode0);
		ahc_outb(ahc, SIMODE1, simode1);
		ahc_outb(ahc, SEQCTL, ahc_inb(ahc, SEQCTL) & ~STEP);
	}
}

// Resets the chip and works out the bus layout from what it reports. SXFRCTL1 is carried across
// the reset for both channels. Returns 0, or -1 for a layout it does not know, and leaves the chip
// paused.
int
ahc_reset(struct ahc_softc *ahc)
{
	ahc_pause(ahc);
	// CHIPRST already set means that nothing has brought the chip up since its last reset. This
	// has to be read before the reset below, which sets the bit itself.
	if (ahc_inb(ahc, HCNTRL) & CHIPRST)
		ahc->flags |= AHC_NO_BIOS_INIT;

	uint8_t sxfrctl1_a, sxfrctl1_b = 0;
	// AHC_TWIN is found out only after the reset, so the chip type decides whether there may be a
	// channel B to save. SELBUSB switches the channel registers over to channel B and must be
	// cleared again before the read for channel A.
	if ((ahc->chip & AHC_CHIPID_MASK) == AHC_AIC7770) {
		const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
		ahc_outb(ahc, SBLKCTL, sblkctl | SELBUSB);
		sxfrctl1_b = ahc_inb(ahc, SXFRCTL1);
		ahc_outb(ahc, SBLKCTL, sblkctl & ~SELBUSB);
	}
	sxfrctl1_a = ahc_inb(ahc, SXFRCTL1);

	ahc_outb(ahc, HCNTRL, CHIPRST | ahc->pause);
	// Up to 1000 waits of one millisecond, about a second in total. The chip is given time before
	// the first look at its acknowledgement.
	int wait = 1000;
	do {
		delay(1000);
	} while (--wait && !(ahc_inb(ahc, HCNTRL) & CHIPRSTACK));
	if (wait == 0)
		printf("%s: WARNING - Failed chip reset!  Trying to initialize anyway.\n",
		    ahc->name);
	// Ends the reset but keeps PAUSE, so the sequencer does not run before a program has been set
	// up.
	ahc_outb(ahc, HCNTRL, ahc->pause);

	// On PCI chips only the wide bit is looked at. On the others both bits count: 0 is narrow,
	// 0x02 wide and 0x08 twin, while 0x0a, with both set, matches no case and is refused.
	const uint8_t bus = ahc_inb(ahc, SBLKCTL) & ((ahc->chip & AHC_PCI) ? SELWIDE : 0x0a);
	switch (bus) {
	case 0:
		break;
	case 0x02:
		ahc->features |= AHC_WIDE;
		break;
	case 0x08:
		ahc->features |= AHC_TWIN;
		break;
	default:
		printf(" Unsupported adapter type (0x%x).  Ignoring\n", bus);
		return -1;
	}
	// Channel B is written first, so that channel A is the one selected when the function returns.
	if (ahc->features & AHC_TWIN) {
		const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
		ahc_outb(ahc, SBLKCTL, sblkctl | SELBUSB);
		ahc_outb(ahc, SXFRCTL1, sxfrctl1_b);
		ahc_outb(ahc, SBLKCTL, sblkctl & ~SELBUSB);
	}
	ahc_outb(ahc, SXFRCTL1, sxfrctl1_a);
	return 0;
}

// Prepares the two HCNTRL words that ahc_pause and ahc_unpause write, so it has to run before
// either of them. It returns ENOMEM when the SCB bookkeeping cannot be allocated.
int
ahc_softc_init(struct ahc_softc *ahc)
{
	if (ahc->chip & AHC_PCI) {
		ahc->unpause = 0;
	} else {
		// Off PCI the IRQMS bit is part of the board's set-up. It is kept in both words, since
		// each write of HCNTRL replaces the whole register.
		ahc->unpause = ahc_inb(ahc, HCNTRL) & IRQMS;
	}
	ahc->pause = ahc->unpause | PAUSE;
	// A structure supplied beforehand is kept.
	if (ahc->scb_data == nullptr) {
		ahc->scb_data = (struct scb_data *)malloc(sizeof(*ahc->scb_data), M_DEVBUF,
		    M_NOWAIT | M_ZERO);
		if (ahc->scb_data == nullptr)
			return ENOMEM;
	}
	return 0;
}

// Changes the register and both cached words together. If only the register were changed, the next
// pause or unpause would write the old interrupt setting back. The register is read first so that
// a current pause survives.
void
ahc_intr_enable(struct ahc_softc *ahc, int enable)
{
	uint8_t hcntrl = ahc_inb(ahc, HCNTRL);
	hcntrl &= ~INTEN;
	ahc->pause &= ~INTEN;
	ahc->unpause &= ~INTEN;
	if (enable) {
		hcntrl |= INTEN;
		ahc->pause |= INTEN;
		ahc->unpause |= INTEN;
	}
	ahc_outb(ahc, HCNTRL, hcntrl);
}

// Card-state dump.

void
ahc_print_register(const void *table, u_int num_entries, const char *name, u_int address,
    u_int value, u_int *cur_column, u_int wrap_point)
{
	(void)table;
	(void)num_entries;
	(void)address;
	char line[1024];
	// The column is tested before printing, so a line can run past wrap_point by one entry. A null
	// cur_column turns both counting and wrapping off.
	if (cur_column != nullptr && *cur_column >= wrap_point) {
		printf("\n");
		*cur_column = 0;
	}
	int n = snprintf(line, sizeof(line), "%s[0x%x] ", name, value);
	printf("%s", line);
	if (cur_column != nullptr)
		*cur_column += (u_int)n;
}

void
ahc_print_scb(struct scb *scb)
{
	const struct hardware_scb *hscb = scb->hscb;
	printf("scb:%p control:0x%x scsiid:0x%x lun:%d cdb_len:%d\n", (void *)scb, hscb->control,
	    hscb->scsiid, hscb->lun, hscb->cdb_len);
	printf("Shared Data: ");
	for (int i = 0; i < (int)sizeof(hscb->shared_data.cdb); i++)
		printf("%#02x", hscb->shared_data.cdb[i]);
	printf("        dataptr:%#x datacnt:%#x sgptr:%#x tag:%#x\n", hscb->dataptr,
	    hscb->datacnt, hscb->sgptr, hscb->tag);
	for (u_int i = 0; i < scb->sg_count; i++) {
		// The length word also carries the high bits of a 39-bit address in its bits 24 to 30: a
		// word of 0x01001000 has 1 as its high address part. Both prints therefore take it apart.
		const uint32_t len = scb->sg_list[i].len;
		printf("sg[%d] - Addr 0x%x%x : Length %d\n", i, (len >> 24) & 0x7f,
		    scb->sg_list[i].addr, len & AHC_SG_LEN_MASK);
	}
}

namespace {

// A sequencer list of SCB slots linked through SCB_NEXT, at most 256.
void
ahc_dump_list(struct ahc_softc *ahc, const char *title, u_int head, bool with_tag)
{
	// The limit of 256 ends the walk when the links form a ring. SCBPTR is left at the last slot
	// visited, and ahc_dump_card_state restores it.
	printf("%s", title);
	u_int scb_index = head;
	for (int i = 0; scb_index != SCB_LIST_NULL && i < 256; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)scb_index);
		if (with_tag)
			printf("%d:%d ", scb_index, ahc_inb(ahc, SCB_TAG));
		else
			printf("%d ", scb_index);
		scb_index = ahc_inb(ahc, SCB_NEXT);
	}
	printf("\n");
}

} // namespace

// Prints the state of the chip and of the driver's queues without leaving a trace: the chip is
// paused only if it was running, and SCBPTR is put back before it goes on. It can be called early,
// since the queue memory and the SCB data are tested for null before use.
void
ahc_dump_card_state(struct ahc_softc *ahc)
{
	const bool paused = ahc_is_paused(ahc);
	if (!paused)
		ahc_pause(ahc);
	const uint8_t saved_scbptr = ahc_inb(ahc, SCBPTR);
	const u_int seqaddr = ahc_inb(ahc, SEQADDR0) | (u_int)ahc_inb(ahc, SEQADDR1) << 8;
	printf(">>>>>>>>>>>>>>>>>> Dump Card State Begins <<<<<<<<<<<<<<<<<\n"
	       "%s: Dumping Card State %s, at SEQADDR 0x%x\n",
	    ahc->name, ahc_lookup_phase_entry(ahc_inb(ahc, LASTPHASE))->phasemsg, seqaddr);
	if (paused)
		printf("Card was paused\n");
	printf("ACCUM = 0x%x, SINDEX = 0x%x, DINDEX = 0x%x, ARG_2 = 0x%x\n", ahc_inb(ahc, ACCUM),
	    ahc_inb(ahc, SINDEX), ahc_inb(ahc, DINDEX), ahc_inb(ahc, ARG_2));
	printf("HCNT = 0x%x SCBPTR = 0x%x\n",
	    ahc_inb(ahc, HCNT) | ahc_inb(ahc, HCNT + 1) << 8 | ahc_inb(ahc, HCNT + 2) << 16,
	    ahc_inb(ahc, SCBPTR));
	u_int col = 0;
	struct {
		const char *name;
		u_int reg;
	} const regs[] = {
		{"SCSISIGI", SCSISIGI}, {"ERROR", ERROR}, {"SCSIBUSL", SCSIBUSL},
		{"LASTPHASE", LASTPHASE}, {"SCSISEQ", SCSISEQ}, {"SBLKCTL", SBLKCTL},
		{"SCSIRATE", SCSIRATE}, {"SEQCTL", SEQCTL}, {"SEQ_FLAGS", SEQ_FLAGS},
		{"SSTAT0", SSTAT0}, {"SSTAT1", SSTAT1}, {"SSTAT2", SSTAT2}, {"SSTAT3", SSTAT3},
		{"SIMODE0", SIMODE0}, {"SIMODE1", SIMODE1}, {"SXFRCTL0", SXFRCTL0},
		{"DFCNTRL", DFCNTRL}, {"DFSTATUS", DFSTATUS},
	};
	if (ahc->features & AHC_DT)
		ahc_print_register(nullptr, 0, "SCSIPHASE", SCSIPHASE, ahc_inb(ahc, SCSIPHASE), &col,
		    50);
	for (const auto &r : regs)
		ahc_print_register(nullptr, 0, r.name, r.reg, ahc_inb(ahc, r.reg), &col, 50);
	if (col != 0)
		printf("\n");
	printf("STACK:");
	for (int i = 0; i < 4; i++) {
		// Repeated reads of this one register give the successive bytes of the stack, so the two
		// reads per entry must stay in this order, low byte first.
		u_int v = ahc_inb(ahc, STACK);
		v |= (u_int)ahc_inb(ahc, STACK) << 8;
		printf(" 0x%x", v);
	}
	struct scb_data *sd = ahc->scb_data;
	printf("\nSCB count = %d\n", sd ? sd->numscbs : 0);
	printf("Kernel NEXTQSCB = %d\n", ahc->next_queued_scb ? ahc->next_queued_scb->hscb->tag : -1);
	printf("Card NEXTQSCB = %d\n", ahc_inb(ahc, NEXT_QUEUED_SCB));

	printf("QINFIFO entries: ");
	u_int qinpos;
	if (ahc->features & AHC_QUEUE_REGS) {
		qinpos = ahc_inb(ahc, SNSCB_QOFF);
		// What was read is written straight back, so the queue position is left as it was found.
		ahc_outb(ahc, SNSCB_QOFF, (uint8_t)qinpos);
	} else {
		qinpos = ahc_inb(ahc, QINPOS);
	}
	// The position wraps at 256: from 254 with qinfifonext at 1 the walk prints entries 254, 255
	// and 0.
	if (ahc->qinfifo != nullptr)
		for (u_int i = qinpos; (uint8_t)i != ahc->qinfifonext; i = (i + 1) & 0xff)
			printf("%d ", ahc->qinfifo[i]);
	printf("\n");

	ahc_dump_list(ahc, "Waiting Queue entries: ", ahc_inb(ahc, WAITING_SCBH), true);
	ahc_dump_list(ahc, "Disconnected Queue entries: ", ahc_inb(ahc, DISCONNECTED_SCBH), true);

	printf("QOUTFIFO entries: ");
	if (ahc->qoutfifo != nullptr) {
		u_int q = ahc->qoutfifonext;
		// Entries still to be handled are those up to the first empty mark. The counter stops the
		// walk when the whole ring is full and there is no mark.
		for (int i = 0; ahc->qoutfifo[q] != SCB_LIST_NULL && i < 256; i++) {
			printf("%d ", ahc->qoutfifo[q]);
			q = (q + 1) & 0xff;
		}
	}
	printf("\n");

	ahc_dump_list(ahc, "Sequencer Free SCB List: ", ahc_inb(ahc, FREE_SCBH), false);

	printf("Sequencer SCB Info: ");
	col = 0;
	for (u_int i = 0; sd && i < sd->maxhscbs; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)i);
		printf("\n%3d ", i);
		ahc_print_register(nullptr, 0, "SCB_CONTROL", SCB_CONTROL, ahc_inb(ahc, SCB_CONTROL),
		    &col, 60);
		ahc_print_register(nullptr, 0, "SCB_SCSIID", SCB_SCSIID, ahc_inb(ahc, SCB_SCSIID),
		    &col, 60);
		ahc_print_register(nullptr, 0, "SCB_LUN", SCB_LUN, ahc_inb(ahc, SCB_LUN), &col, 60);
		ahc_print_register(nullptr, 0, "SCB_TAG", SCB_TAG, ahc_inb(ahc, SCB_TAG), &col, 60);
	}
	printf("\n");

	printf("Pending list: ");
	int n = 0;
	struct scb *scb;
	LIST_FOREACH(scb, &ahc->pending_scbs, pending_links) {
		if (n++ >= 256)
			break;
		printf("\n%3d ", scb->hscb->tag);
		ahc_print_register(nullptr, 0, "SCB_CONTROL", SCB_CONTROL, scb->hscb->control, &col, 60);
		ahc_print_register(nullptr, 0, "SCB_SCSIID", SCB_SCSIID, scb->hscb->scsiid, &col, 60);
		ahc_print_register(nullptr, 0, "SCB_LUN", SCB_LUN, scb->hscb->lun, &col, 60);
		// Without paging the tag is also the number of the chip's slot, so the chip's copy can be
		// shown in brackets beside the driver's. With paging the tag says nothing about the slot.
		if (!(ahc->flags & AHC_PAGESCBS)) {
			ahc_outb(ahc, SCBPTR, scb->hscb->tag);
			printf("(");
			ahc_print_register(nullptr, 0, "SCB_CONTROL", SCB_CONTROL,
			    ahc_inb(ahc, SCB_CONTROL), &col, 60);
			ahc_print_register(nullptr, 0, "SCB_TAG", SCB_TAG, ahc_inb(ahc, SCB_TAG), &col,
			    60);
			printf(")");
		}
	}
	printf("\n");

	printf("Kernel Free SCB list: ");
	n = 0;
	if (sd)
		SLIST_FOREACH(scb, &sd->free_scbs, links.sle) {
			if (n++ >= 257)
				break;
			printf("%d ", scb->hscb->tag);
		}
	printf("\n");
	// Wide buses have 16 targets, and twin chips put the 8 targets of channel B at 8 to 15.
	const u_int maxtarget = (ahc->features & (AHC_WIDE | AHC_TWIN)) ? 15 : 7;
	for (u_int t = 0; t <= maxtarget; t++) {
		struct scb_tailq *q = &ahc->untagged_queues[t];
		if (TAILQ_FIRST(q) == nullptr)
			continue;
		printf("Untagged Q(%d): ", t);
		n = 0;
		TAILQ_FOREACH(scb, q, links.tqe) {
			if (n++ >= 256)
				break;
			printf("%d ", scb->hscb->tag);
		}
		printf("\n");
	}
	printf("\n<<<<<<<<<<<<<<<<< Dump Card State Ends >>>>>>>>>>>>>>>>>>\n");
	ahc_outb(ahc, SCBPTR, saved_scbptr);
	if (!paused)
		ahc_unpause(ahc);
}

// Synchronous rates.

const struct ahc_syncrate ahc_syncrates[15] = {
	{0x42, 0x000, 9, "80.0"},
	{0x03, 0x000, 10, "40.0"},
	{0x04, 0x000, 11, "33.0"},
	{0x05, 0x100, 12, "20.0"},
	{0x06, 0x110, 15, "16.0"},
	{0x07, 0x120, 18, "13.4"},
	{0x08, 0x000, 25, "10.0"},
	{0x19, 0x010, 31, "8.0"},
	{0x1a, 0x020, 37, "6.67"},
	{0x1b, 0x030, 43, "5.7"},
	{0x1c, 0x040, 50, "5.0"},
	{0x00, 0x050, 56, "4.4"},
	{0x00, 0x060, 62, "4.0"},
	{0x00, 0x070, 68, "3.6"},
	{0x00, 0x000, 0, nullptr},
};

// Turns the rate bits of a SCSIRATE value back into a period factor; 0 means no matching rate,
// thus asynchronous. maxsync matters because older chips use the same bits twice: 0x10 matches the
// row for 16.0 (period 15) when the search starts at index 4, but the row for 8.0 (period 31) when
// it starts at index 6.
u_int
ahc_find_period(struct ahc_softc *ahc, u_int scsirate, u_int maxsync)
{
	const bool ultra2 = ahc->features & AHC_ULTRA2;
	scsirate &= ultra2 ? 0x0f : 0x70;
	for (const struct ahc_syncrate *s = &ahc_syncrates[maxsync]; s->rate != nullptr; s++) {
		if (ultra2) {
			// The last rows have no Ultra2 code. Without this stop, rate bits of 0 would match one
			// of them.
			if (s->sxfr_u2 == 0)
				break;
			if (scsirate == (s->sxfr_u2 & 0x0f))
				return s->period;
		} else if (scsirate == (s->sxfr & 0x70)) {
			return s->period;
		}
	}
	return 0;
}

// Initialisation and SCB resources.

struct ahc_softc_tailq ahc_tailq = TAILQ_HEAD_INITIALIZER(ahc_tailq);

// Calls all controllers equal, so ahc_softc_insert keeps them in the order in which they were
// added.
int
ahc_softc_comp(struct ahc_softc *, struct ahc_softc *)
{
	return 0;
}

void
ahc_softc_insert(struct ahc_softc *ahc)
{
	struct ahc_softc *list;
	TAILQ_FOREACH(list, &ahc_tailq, links)
		if (ahc_softc_comp(ahc, list) < 0)
			break;
	// After a walk that was not broken off, list is null and the new controller goes to the end.
	if (list != nullptr)
		TAILQ_INSERT_BEFORE(list, ahc, links);
	else
		TAILQ_INSERT_TAIL(&ahc_tailq, ahc, links);
	ahc->init_level++;
}

// Compares pointers without looking into the argument, so it can be asked about a controller that
// may no longer be on the list.
struct ahc_softc *
ahc_find_softc(struct ahc_softc *ahc)
{
	struct ahc_softc *list;
	TAILQ_FOREACH(list, &ahc_tailq, links)
		if (list == ahc)
			return ahc;
	return nullptr;
}

void
ahc_set_unit(struct ahc_softc *ahc, int unit)
{
	ahc->unit = unit;
}

int
ahc_platform_alloc(struct ahc_softc *, void *)
{
	return 0;
}

void
ahc_platform_free(struct ahc_softc *)
{
}

// Keeps the pointer and not a copy, so the string has to live as long as the softc.
void
ahc_set_name(struct ahc_softc *ahc, const char *name)
{
	ahc->name = name;
}

// Gets DMA memory in four steps: allocate, map into kernel space, create a map, load it. It
// returns 0, or -1 with the completed steps undone. The map allows a single segment, so *baddr is
// the bus address of the whole area.
int
ahc_createdmamem(bus_dma_tag_t tag, int size, int flags, bus_dmamap_t *mapp, void **vaddr,
    bus_addr_t *baddr, bus_dma_segment_t *seg, int *nseg, const char *myname, const char *what)
{
	int error, level = 0;
	if ((error = bus_dmamem_alloc(tag, (bus_size_t)size, 4096, 0, seg, 1, nseg,
	    BUS_DMA_WAITOK)) != 0) {
		printf("%s: failed to allocate DMA mem for %s, error = %d\n", myname, what, error);
		goto out;
	}
	level++;
	if ((error = bus_dmamem_map(tag, seg, *nseg, (size_t)size, vaddr,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT)) != 0) {
		printf("%s: failed to map DMA mem for %s, error = %d\n", myname, what, error);
		goto out;
	}
	level++;
	if ((error = bus_dmamap_create(tag, (bus_size_t)size, 1, (bus_size_t)size, 0, flags,
	    mapp)) != 0) {
		printf("%s: failed to create DMA map for %s, error = %d\n", myname, what, error);
		goto out;
	}
	level++;
	if ((error = bus_dmamap_load(tag, *mapp, *vaddr, (bus_size_t)size, nullptr,
	    BUS_DMA_WAITOK)) != 0) {
		printf("%s: failed to load DMA map for %s, error = %d\n", myname, what, error);
		goto out;
	}
	*baddr = (*mapp)->dm_segs[0].ds_addr;
	return 0;
// level is the number of steps that succeeded, and the switch falls through from the last of them
// to the first. If the load fails, level is 3 and the map, the mapping and the memory are released
// in that order.
out:
	printf("ahc_createdmamem error (%d)\n", level);
	switch (level) {
	case 3:
		bus_dmamap_destroy(tag, *mapp);
		[[fallthrough]];
	case 2:
		bus_dmamem_unmap(tag, *vaddr, (size_t)size);
		[[fallthrough]];
	case 1:
		bus_dmamem_free(tag, seg, *nseg);
		break;
	default:
		break;
	}
	return -1;
}

// Undoes ahc_createdmamem in reverse order. The area must have been set up completely, since no
// step is tested.
void
ahc_freedmamem(bus_dma_tag_t tag, int size, bus_dmamap_t map, void *vaddr,
    bus_dma_segment_t *seg, int nseg)
{
	bus_dmamap_unload(tag, map);
	bus_dmamap_destroy(tag, map);
	bus_dmamem_unmap(tag, vaddr, (size_t)size);
	bus_dmamem_free(tag, seg, nseg);
}

// Counts the SCB slots by writing each number into its slot and reading it back. It overwrites the
// first byte of the slots and moves SCBPTR, so it belongs to initialisation, before the slots hold
// anything. The result is 0 when even slot 0 does not keep its value.
int
ahc_probe_scbs(struct ahc_softc *ahc)
{
	int i;
	for (i = 0; i < AHC_SCB_MAX; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)i);
		ahc_outb(ahc, SCB_BASE, (uint8_t)i);
		if (ahc_inb(ahc, SCB_BASE) != i)
			break;
		// A slot that aliases slot 0 is no new slot.
		ahc_outb(ahc, SCBPTR, 0);
		// On a chip with 16 slots that repeat, the write to slot 16 lands in slot 0. The read-back
		// of 16 succeeds, but slot 0 now holds 16 instead of 0, so the count ends at 16.
		if (ahc_inb(ahc, SCB_BASE) != 0)
			break;
	}
	return i;
}

// Blanks the slots and, with paging, chains them for the sequencer. The head of the chain,
// FREE_SCBH, is not written here; ahc_init_scbdata sets it to slot 0. AHC_PAGESCBS must be settled
// before the call.
void
ahc_build_free_scb_list(struct ahc_softc *ahc)
{
	const int scbsize = (ahc->flags & AHC_LSCBS_ENABLED) ? 64 : 32;
	const u_int n = ahc->scb_data->maxhscbs;
	for (u_int i = 0; i < n; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)i);
		for (int j = 0; j < scbsize; j++)
			ahc_outb(ahc, SCB_BASE + (u_int)j, 0xff);
		ahc_outb(ahc, SCB_CONTROL, 0);
		// With 16 slots the chain is 0, 1 and so on to 15. The link written for the last slot
		// points one too far and is replaced after the loop.
		ahc_outb(ahc, SCB_NEXT, (ahc->flags & AHC_PAGESCBS) ? (uint8_t)(i + 1) : 0xff);
		ahc_outb(ahc, SCB_TAG, 0xff);
		ahc_outb(ahc, SCB_SCSIID, 0xff);
		ahc_outb(ahc, SCB_LUN, 0xff);
	}
	if (n > 0) {
		ahc_outb(ahc, SCBPTR, (uint8_t)(n - 1));
		ahc_outb(ahc, SCB_NEXT, SCB_LIST_NULL);
	}
}

// Adds as many SCBs as one page of S/G lists can serve and returns their number. The result is 0
// when the limit is reached or memory runs out, so callers test for 0 and not for an error code.
int
ahc_alloc_scbs(struct ahc_softc *ahc)
{
	struct scb_data *sd = ahc->scb_data;
	if (sd->numscbs >= AHC_SCB_MAX_ALLOC)
		return 0;
	struct sg_map_node *sg_map =
	    (struct sg_map_node *)malloc(sizeof(*sg_map), M_DEVBUF, M_WAITOK | M_ZERO);
	if (sg_map == nullptr)
		return 0;
	if (ahc_createdmamem(ahc->parent_dmat, PAGE_SIZE, (int)ahc->dmaflags, &sg_map->sg_dmamap,
	    (void **)&sg_map->sg_vaddr, &sg_map->sg_physaddr, &sg_map->sg_dmasegs,
	    &sg_map->sg_nseg, ahc->name, "SG space") < 0) {
		free(sg_map, M_DEVBUF);
		return 0;
	}
	// From here ahc_free releases the page, even if the loop below adds no SCB. init_level grows
	// by one for each page.
	SLIST_INSERT_HEAD(&sd->sg_maps, sg_map, links);
	sd->init_level++;

	struct ahc_dma_seg *segs = sg_map->sg_vaddr;
	bus_addr_t physaddr = sg_map->sg_physaddr;
	const int per_page = PAGE_SIZE / (AHC_NSEG * (int)sizeof(struct ahc_dma_seg));
	int added = 0;
	for (int i = 0; sd->numscbs < AHC_SCB_MAX_ALLOC && i < per_page; i++) {
		// The same number n names scbarray[n], hscbs[n] and the tag, and numscbs is raised only
		// when the SCB is complete. A failure on the way leaves the entry outside the range that
		// ahc_free walks.
		struct scb *next = &sd->scbarray[sd->numscbs];
		struct scb_platform_data *pdata = (struct scb_platform_data *)malloc(
		    sizeof(*pdata), M_DEVBUF, M_WAITOK | M_ZERO);
		if (pdata == nullptr)
			break;
		memset(next, 0, sizeof(*next));
		next->platform_data = pdata;
		next->sg_map = sg_map;
		next->sg_list = segs;
		// The sequencer's S/G pointer starts one element in.
		next->sg_list_phys = physaddr + sizeof(struct ahc_dma_seg);
		next->ahc_softc = ahc;
		next->flags = SCB_FREE;
		// On failure the SCBs added so far stay usable, and the platform data of this unfinished
		// one is freed here because ahc_free will not reach it.
		if (bus_dmamap_create(ahc->parent_dmat, AHC_MAXTRANSFER_SIZE, AHC_NSEG,
		    AHC_MAXTRANSFER_SIZE, 0, (int)ahc->dmaflags, &next->dmamap) != 0) {
			free(pdata, M_DEVBUF);
			break;
		}
		next->hscb = &sd->hscbs[sd->numscbs];
		// The tag belongs to the hardware SCB. ahc_queue_scb swaps hardware SCBs between commands,
		// so later on a command's tag need not be its index in scbarray.
		next->hscb->tag = sd->numscbs;
		SLIST_INSERT_HEAD(&sd->free_scbs, next, links.sle);
		segs += AHC_NSEG;
		physaddr += AHC_NSEG * sizeof(struct ahc_dma_seg);
		sd->numscbs++;
		added++;
	}
	return added;
}

// Creates the negotiation record for one of our ids and files it in enabled_targets, with the ids
// of channel B at 8 and above. It returns null when there is no memory.
struct ahc_tmode_tstate *
ahc_alloc_tstate(struct ahc_softc *ahc, u_int scsi_id, char channel)
{
	u_int slot = scsi_id;
	struct ahc_tmode_tstate *master = ahc->enabled_targets[ahc->our_id];
	if (channel == 'B') {
		slot += 8;
		master = ahc->enabled_targets[ahc->our_id_b + 8];
	}
	// A slot may be empty or still share the master record. Anything else there would be lost by
	// the assignment below.
	if (ahc->enabled_targets[slot] != nullptr && ahc->enabled_targets[slot] != master)
		panic("%s: ahc_alloc_tstate - Target already allocated", ahc->name);
	struct ahc_tmode_tstate *t =
	    (struct ahc_tmode_tstate *)malloc(sizeof(*t), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (t == nullptr)
		return nullptr;
	if (master != nullptr) {
		// A further id starts from the master's user settings. The LUNs and the current and goal
		// settings are cleared, as nothing has been enabled or negotiated under the new id.
		memcpy(t, master, sizeof(*t));
		memset(t->enabled_luns, 0, sizeof(t->enabled_luns));
		t->ultraenb = 0;
		for (auto &ti : t->transinfo) {
			memset(&ti.curr, 0, sizeof(ti.curr));
			memset(&ti.goal, 0, sizeof(ti.goal));
		}
	}
	ahc->enabled_targets[slot] = t;
	return t;
}

// Builds the description piece by piece in the caller's buffer; a text that does not fit is cut
// off.
void
ahc_controller_info(struct ahc_softc *ahc, char *buf, size_t len)
{
	size_t n = 0;
	// snprintf returns the length it wanted, not what it wrote, so n is held at len - 1. With len
	// 80 and n at 70, a piece of 20 characters sets n to 79, and the next call has one byte left
	// for the terminator.
	auto add = [&](int k) {
		if (k > 0)
			n = n + (size_t)k < len ? n + (size_t)k : (len ? len - 1 : 0);
	};
	add(snprintf(buf, len, "%s: ", ahc_chip_names[ahc->chip & AHC_CHIPID_MASK]));
	// DT is tested before Ultra2, so a chip with both features is called Ultra160.
	const char *speed = "";
	if (ahc->features & AHC_ULTRA)
		speed = "Ultra ";
	else if (ahc->features & AHC_DT)
		speed = "Ultra160 ";
	else if (ahc->features & AHC_ULTRA2)
		speed = "Ultra2 ";
	if (ahc->features & AHC_TWIN)
		add(snprintf(buf + n, len - n,
		    "Twin Channel, A SCSI Id=%d, B SCSI Id=%d, primary %c, ", ahc->our_id,
		    ahc->our_id_b, (ahc->flags & AHC_PRIMARY_CHANNEL) + 'A'));
	else
		add(snprintf(buf + n, len - n, "%s%s Channel %c, SCSI Id=%d, ", speed,
		    (ahc->features & AHC_WIDE) ? "Wide" : "Single", ahc->channel, ahc->our_id));
	// With paging the text shows hardware slots and usable SCBs. The total is one less than the
	// limit because ahc_init_scbdata holds one SCB back as next_queued_scb.
	if (ahc->flags & AHC_PAGESCBS)
		add(snprintf(buf + n, len - n, "%d/%d SCBs", ahc->scb_data->maxhscbs,
		    AHC_SCB_MAX_ALLOC - 1));
	else
		add(snprintf(buf + n, len - n, "%d SCBs", ahc->scb_data->maxhscbs));
}

// Leaves the chip reset with selections off and the scratch bytes from BUSY_TARGETS up to 0x59
// cleared. As the registers are lost, ahc_suspend saves them before calling this.
void
ahc_shutdown(struct ahc_softc *ahc)
{
	ahc_reset(ahc);
	ahc_outb(ahc, SCSISEQ, 0);
	ahc_outb(ahc, SXFRCTL0, 0);
	ahc_outb(ahc, DSPCISTATUS, 0);
	for (u_int i = BUSY_TARGETS; i < 0x5a; i++)
		ahc_outb(ahc, i, 0);
}

// Releases what the init functions managed to set up, so it also serves after an initialisation
// that stopped halfway. The softc itself is not freed.
void
ahc_free(struct ahc_softc *ahc)
{
	struct scb_data *sd = ahc->scb_data;
	if (sd != nullptr) {
		// Each level includes the ones below it: 1 stands for the hardware SCBs, 2 for the sense
		// buffers and 3 for the first S/G page. Further pages raise the level past 3, which is why
		// default shares that case.
		switch (sd->init_level) {
		default:
		case 3: {
			struct sg_map_node *m;
			while ((m = SLIST_FIRST(&sd->sg_maps)) != nullptr) {
				SLIST_REMOVE_HEAD(&sd->sg_maps, links);
				ahc_freedmamem(ahc->parent_dmat, PAGE_SIZE, m->sg_dmamap, m->sg_vaddr,
				    &m->sg_dmasegs, m->sg_nseg);
				free(m, M_DEVBUF);
			}
		}
			[[fallthrough]];
		case 2:
			ahc_freedmamem(ahc->parent_dmat, sd->sense_size, sd->sense_dmamap, sd->sense,
			    &sd->sense_seg, sd->sense_nseg);
			[[fallthrough]];
		case 1:
			ahc_freedmamem(ahc->parent_dmat, sd->hscb_size, sd->hscb_dmamap, sd->hscbs,
			    &sd->hscb_seg, sd->hscb_nseg);
			[[fallthrough]];
		case 0:
			break;
		}
		// The array is allocated before any level is counted, so it has its own test. The walk
		// goes to numscbs, the number of SCBs that were completed.
		if (sd->scbarray != nullptr) {
			for (u_int i = 0; i < sd->numscbs; i++) {
				if (sd->scbarray[i].platform_data)
					free(sd->scbarray[i].platform_data, M_DEVBUF);
				if (sd->scbarray[i].dmamap)
					bus_dmamap_destroy(ahc->parent_dmat, sd->scbarray[i].dmamap);
			}
			free(sd->scbarray, M_DEVBUF);
		}
		free(sd, M_DEVBUF);
		ahc->scb_data = nullptr;
	}
	if (ahc->init_level >= 2)
		ahc_shutdown(ahc);
	// ahc_softc_insert raises init_level too, so the level alone does not prove that the shared
	// area exists; the pointer does.
	if (ahc->init_level >= 1 && ahc->qoutfifo != nullptr)
		ahc_freedmamem(ahc->parent_dmat, ahc->shared_data_size, ahc->shared_data_dmamap,
		    ahc->qoutfifo, &ahc->shared_data_seg, ahc->shared_data_nseg);
	ahc_platform_free(ahc);
	for (auto &t : ahc->enabled_targets) {
		if (t != nullptr) {
			// Targets sharing the master record free it once.
			for (auto &u : ahc->enabled_targets)
				if (&u != &t && u == t)
					u = nullptr;
			free(t, M_DEVBUF);
			t = nullptr;
		}
	}
	if (ahc->seep_config != nullptr)
		free(ahc->seep_config, M_DEVBUF);
	ahc->seep_config = nullptr;
	if (ahc->critical_sections != nullptr)
		free(ahc->critical_sections, M_DEVBUF);
	ahc->critical_sections = nullptr;
}

// Suspend and resume: the chip loses its registers, so what the driver
// set up is kept here and written back in the same places.
namespace {

// Some registers can be reached only while this mode is on. The callers switch it on around
// OPTIONMODE and off again before CRCCONTROL1.
void
ahc_alt_mode(struct ahc_softc *ahc, bool on)
{
	const uint8_t f = ahc_inb(ahc, SFUNCT);
	ahc_outb(ahc, SFUNCT, (uint8_t)(on ? (f | ALT_MODE) : (f & ~ALT_MODE)));
}

// Runs fn with each channel's registers selected in turn. fn gets the saved state by reference, so
// the same walk serves saving and restoring. Channel A is selected again at the end.
template <typename Fn>
void
ahc_suspend_channels(struct ahc_softc *ahc, Fn fn)
{
	const int n = (ahc->features & AHC_TWIN) ? 2 : 1;
	for (int i = 0; i < n; i++) {
		if (i == 1)
			ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) | SELBUSB);
		fn(ahc->suspend_state.channel[i]);
		if (i == 1)
			ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) & ~SELBUSB);
	}
}

// Every target and LUN of the table that lives in SCB RAM, slot by slot.
template <typename Fn>
void
ahc_suspend_btt(struct ahc_softc *ahc, Fn fn)
{
	if (!(ahc->flags & AHC_SCB_BTT))
		return;
	// The saved bytes are ordered by target and then LUN, and ahc_suspend and ahc_resume both go
	// through this walk, so the layout cannot differ between them.
	for (u_int t = 0; t < 16; t++)
		for (u_int l = 0; l < AHC_NUM_LUNS; l++)
			fn(BUILD_TCL_OFFSET(t, l), ahc->suspend_state.btt[t * AHC_NUM_LUNS + l]);
}

} // namespace

// Saves the chip's set-up and shuts it down. It returns EBUSY, with the chip running again and
// nothing shut down, while commands are pending.
int
ahc_suspend(struct ahc_softc *ahc)
{
	struct ahc_suspend_state *ss = &ahc->suspend_state;
	ahc_pause_and_flushwork(ahc);
	// Tested after the pause and flush, so that commands already finished do not count as pending.
	if (LIST_FIRST(&ahc->pending_scbs) != nullptr) {
		ahc_unpause(ahc);
		return EBUSY;
	}
	ahc_suspend_channels(ahc, [ahc](struct ahc_suspend_channel_state &c) {
		c.scsiseq = ahc_inb(ahc, SCSISEQ);
		c.sxfrctl0 = ahc_inb(ahc, SXFRCTL0);
		c.sxfrctl1 = ahc_inb(ahc, SXFRCTL1);
		c.simode0 = ahc_inb(ahc, SIMODE0);
		c.simode1 = ahc_inb(ahc, SIMODE1);
		c.seltimer = ahc_inb(ahc, SELTIMER);
		c.seqctl = ahc_inb(ahc, SEQCTL);
	});
	if (ahc->chip & AHC_PCI) {
		ss->dscommand0 = ahc_inb(ahc, DSCOMMAND0);
		ss->dspcistatus = ahc_inb(ahc, DSPCISTATUS);
	}
	if (ahc->features & AHC_DT) {
		ahc_alt_mode(ahc, true);
		ss->optionmode = ahc_inb(ahc, OPTIONMODE);
		ahc_alt_mode(ahc, false);
		ss->crccontrol1 = ahc_inb(ahc, CRCCONTROL1);
	}
	if (ahc->features & AHC_MULTI_FUNC)
		ss->scbbaddr = ahc_inb(ahc, SCBBADDR);
	if (ahc->features & AHC_ULTRA2)
		ss->dff_thrsh = ahc_inb(ahc, DFF_THRSH);
	for (u_int i = 0; i < 64; i++)
		ss->scratch_ram[i] = ahc_inb(ahc, SRAM_BASE + i);
	if (ahc->features & AHC_MORE_SRAM)
		for (u_int i = 0; i < 16; i++)
			ss->scratch_ram[64 + i] = ahc_inb(ahc, 0x70 + i);
	ahc_suspend_btt(ahc, [ahc](u_int tcl, uint8_t &v) { v = (uint8_t)ahc_index_busy_tcl(ahc, tcl); });
	// The last step, as the reset in it wipes the registers read above.
	ahc_shutdown(ahc);
	return 0;
}

// Writes back what ahc_suspend saved, after a reset; without an earlier suspend there is nothing
// valid to restore. The chip is still paused on return.
int
ahc_resume(struct ahc_softc *ahc)
{
	struct ahc_suspend_state *ss = &ahc->suspend_state;
	ahc_reset(ahc);
	// Comes before the busy-target table is restored: that table can live in the same SCB RAM, and
	// this call fills the slots with 0xff.
	ahc_build_free_scb_list(ahc);
	ahc_suspend_channels(ahc, [ahc](struct ahc_suspend_channel_state &c) {
		ahc_outb(ahc, SCSISEQ, c.scsiseq);
		ahc_outb(ahc, SXFRCTL0, c.sxfrctl0);
		ahc_outb(ahc, SXFRCTL1, c.sxfrctl1);
		ahc_outb(ahc, SIMODE0, c.simode0);
		ahc_outb(ahc, SIMODE1, c.simode1);
		ahc_outb(ahc, SELTIMER, c.seltimer);
		ahc_outb(ahc, SEQCTL, c.seqctl);
	});
	if (ahc->features & AHC_ULTRA2)
		ahc_outb(ahc, SCSIID_ULTRA2, ahc->our_id);
	else
		ahc_outb(ahc, SCSIID, ahc->our_id);
	if (ahc->chip & AHC_PCI) {
		ahc_outb(ahc, DSCOMMAND0, ss->dscommand0);
		ahc_outb(ahc, DSPCISTATUS, ss->dspcistatus);
	}
	if (ahc->features & AHC_DT) {
		ahc_alt_mode(ahc, true);
		ahc_outb(ahc, OPTIONMODE, ss->optionmode);
		ahc_alt_mode(ahc, false);
		ahc_outb(ahc, CRCCONTROL1, ss->crccontrol1);
	}
	if (ahc->features & AHC_MULTI_FUNC)
		ahc_outb(ahc, SCBBADDR, ss->scbbaddr);
	if (ahc->features & AHC_ULTRA2)
		ahc_outb(ahc, DFF_THRSH, ss->dff_thrsh);
	for (u_int i = 0; i < 64; i++)
		ahc_outb(ahc, SRAM_BASE + i, ss->scratch_ram[i]);
	if (ahc->features & AHC_MORE_SRAM)
		for (u_int i = 0; i < 16; i++)
			ahc_outb(ahc, 0x70 + i, ss->scratch_ram[64 + i]);
	ahc_suspend_btt(ahc, [ahc](u_int tcl, uint8_t &v) { ahc_busy_tcl(ahc, tcl, v); });
	return 0;
}

namespace {

// Finds the chip's SCB slots and sets up the memory behind them, ending with one SCB reserved for
// the sequencer. On failure it returns ENOMEM and leaves the finished parts in place; init_level
// tells ahc_free what they are.
int
ahc_init_scbdata(struct ahc_softc *ahc)
{
	struct scb_data *sd = ahc->scb_data;
	SLIST_INIT(&sd->free_scbs);
	SLIST_INIT(&sd->sg_maps);
	sd->scbarray = (struct scb *)malloc(sizeof(struct scb) * AHC_SCB_MAX_ALLOC, M_DEVBUF,
	    M_NOWAIT | M_ZERO);
	if (sd->scbarray == nullptr)
		return ENOMEM;

	sd->maxhscbs = (uint8_t)ahc_probe_scbs(ahc);
	// Paging is decided by the slots found before the free list is
	// laid out, so that a chip with enough slots never pages.
	if (sd->maxhscbs < AHC_SCB_MAX_ALLOC)
		ahc->flags |= AHC_PAGESCBS;
	else
		ahc->flags &= ~AHC_PAGESCBS;
	// Slot 0 is the head of the chain that ahc_build_free_scb_list lays out a few lines further
	// on.
	ahc_outb(ahc, FREE_SCBH, (ahc->flags & AHC_PAGESCBS) ? 0 : SCB_LIST_NULL);
	if (sd->maxhscbs == 0) {
		printf("%s: No SCB space found\n", ahc->name);
		return ENOMEM;
	}
	ahc_build_free_scb_list(ahc);

	sd->hscb_size = AHC_SCB_MAX * (int)sizeof(struct hardware_scb);
	if (ahc_createdmamem(ahc->parent_dmat, sd->hscb_size, (int)ahc->dmaflags, &sd->hscb_dmamap,
	    (void **)&sd->hscbs, &sd->hscb_busaddr, &sd->hscb_seg, &sd->hscb_nseg, ahc->name,
	    "hardware SCB structures") < 0)
		return ENOMEM;
	// The increments must follow the order of the cases in ahc_free: first the hardware SCBs, then
	// the sense buffers, then the S/G pages counted by ahc_alloc_scbs.
	sd->init_level++;
	sd->sense_size = AHC_SCB_MAX * AHC_SENSE_BUFSIZE;
	if (ahc_createdmamem(ahc->parent_dmat, sd->sense_size, (int)ahc->dmaflags,
	    &sd->sense_dmamap, (void **)&sd->sense, &sd->sense_busaddr, &sd->sense_seg,
	    &sd->sense_nseg, ahc->name, "sense buffers") < 0)
		return ENOMEM;
	sd->init_level++;
	memset(sd->hscbs, 0, AHC_SCB_MAX_ALLOC * sizeof(struct hardware_scb));

	// Takes the first page's worth. Another call adds more, up to AHC_SCB_MAX_ALLOC.
	if (ahc_alloc_scbs(ahc) == 0) {
		printf("%s: ahc_init_scbdata - Unable to allocate initial scbs\n", ahc->name);
		return ENOMEM;
	}
	// One SCB is taken off the free list for good. Its hardware SCB is the one the sequencer will
	// fetch next, which ahc_queue_scb fills and exchanges, so the driver and the chip must start
	// with the same tag.
	ahc->next_queued_scb = SLIST_FIRST(&sd->free_scbs);
	SLIST_REMOVE_HEAD(&sd->free_scbs, links.sle);
	ahc_outb(ahc, NEXT_QUEUED_SCB, ahc->next_queued_scb->hscb->tag);
	return 0;
}

// Sets up the channel whose registers are selected at the moment; the caller switches SELBUSB
// around the call for channel B.
void
ahc_init_channel(struct ahc_softc *ahc, u_int our_id, uint32_t term_flag, uint32_t reset_flag,
    int seltime)
{
	if (ahc->features & AHC_ULTRA2)
		ahc_outb(ahc, SCSIID_ULTRA2, (uint8_t)our_id);
	else
		ahc_outb(ahc, SCSIID, (uint8_t)our_id);
	const uint8_t scsi_conf = ahc_inb(ahc, SCSICONF);
	ahc_outb(ahc, SXFRCTL1, (uint8_t)((scsi_conf & 0x38) | seltime | 0x06 |
	    ((ahc->flags & term_flag) ? STPWEN : 0)));
	if (ahc->features & AHC_ULTRA2)
		ahc_outb(ahc, SIMODE0, ahc_inb(ahc, SIMODE0) | 0x08);
	ahc_outb(ahc, SIMODE1, 0xa4);
	ahc_outb(ahc, SXFRCTL0, 0x88);
	// Only records that the bus should be reset; the reset itself is not done here.
	if ((scsi_conf & 0x40) && (ahc->flags & AHC_INITIATORROLE))
		ahc->flags |= reset_flag;
}

} // namespace

// Brings the controller from its reset state to a running sequencer: shared queues, SCBs,
// negotiation records, chip registers, program. It returns ENOMEM on the first failure and does
// not clean up; ahc_free does that from the init levels.
int
ahc_init(struct ahc_softc *ahc)
{
	if (ahc->flags & AHC_USEDEFAULTS)
		ahc->our_id = ahc->our_id_b = 7;
	ahc->flags |= AHC_INITIATORROLE;
	ahc->features &= ~AHC_TARGETMODE;

	ahc->shared_data_size = AHC_SHARED_SIZE;
	uint8_t *shared;
	if (ahc_createdmamem(ahc->parent_dmat, ahc->shared_data_size, (int)ahc->dmaflags,
	    &ahc->shared_data_dmamap, (void **)&shared, &ahc->shared_data_busaddr,
	    &ahc->shared_data_seg, &ahc->shared_data_nseg, ahc->name, "shared data") < 0)
		return ENOMEM;
	ahc->init_level++;
	ahc->qoutfifo = shared;
	// One DMA area holds both rings, the completion ring first and the ring of queued commands
	// right behind it.
	ahc->qinfifo = shared + AHC_QUEUE_SIZE;
	ahc->init_level++;

	// SCB data that already has its slots counted is kept.
	if (ahc->scb_data->maxhscbs == 0 && ahc_init_scbdata(ahc) != 0)
		return ENOMEM;
	if (boothowto & AB_VERBOSE)
		printf("%s: found %d SCBs\n", ahc->name, ahc->scb_data->maxhscbs);

	if (ahc_alloc_tstate(ahc, ahc->our_id, 'A') == nullptr ||
	    ((ahc->features & AHC_TWIN) && ahc_alloc_tstate(ahc, ahc->our_id_b, 'B') == nullptr)) {
		printf("%s: unable to allocate ahc_tmode_tstate.  Failing attach\n", ahc->name);
		return ENOMEM;
	}

	ahc_outb(ahc, SEQ_FLAGS, 0);
	ahc_outb(ahc, SEQ_FLAGS2, 0);
	// Settled again since ahc_init_scbdata may have been passed over. It has to be right before
	// ahc_loadseq, because a patch condition reads this flag.
	if (ahc->scb_data->maxhscbs < AHC_SCB_MAX_ALLOC)
		ahc->flags |= AHC_PAGESCBS;
	else
		ahc->flags &= ~AHC_PAGESCBS;

	// Channel B first, so that channel A stays selected for everything that follows.
	if (ahc->features & AHC_TWIN) {
		ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) | SELBUSB);
		ahc_init_channel(ahc, ahc->our_id_b, 0x800, AHC_RESET_BUS_B, ahc->seltime_b);
		ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) & ~SELBUSB);
	}
	ahc_init_channel(ahc, ahc->our_id, AHC_TERM_ENB_A, AHC_RESET_BUS_A, ahc->seltime);

	uint16_t discenable, ultraenb;
	if (ahc->flags & AHC_USEDEFAULTS) {
		printf("%s: Host Adapter BIOS disabled. Using default SCSI host and target device "
		       "parameters\n", ahc->name);
		ahc->flags |= 0xf00;
		ultraenb = (ahc->features & AHC_ULTRA) ? 0xffff : 0;
		discenable = 0xffff;
	} else if (ahc->flags & AHC_NO_SEEPROM) {
		printf("%s: Host Adapter has no SEEPROM. Using default SCSI target parameters\n",
		    ahc->name);
		ahc->flags |= 0x300;
		ultraenb = (ahc->features & AHC_ULTRA) ? 0xffff : 0;
		discenable = 0xffff;
	} else {
		// The stored bits mark targets that may not disconnect, so they are inverted. Bytes 0x04
		// and 0x00 give 0xfffb: all but target 2 may.
		discenable = (uint16_t)~(ahc_inb(ahc, DISC_DSB) | ahc_inb(ahc, DISC_DSB + 1) << 8);
		ultraenb = (ahc->features & (AHC_ULTRA | AHC_ULTRA2))
		    ? (uint16_t)(ahc_inb(ahc, ULTRA_ENB) | ahc_inb(ahc, ULTRA_ENB + 1) << 8)
		    : 0;
	}

	const bool wide = ahc->features & (AHC_WIDE | AHC_TWIN);
	const u_int max_targ = wide ? 15 : 7;
	for (u_int i = 0; i <= max_targ; i++) {
		char channel = 'A';
		u_int our_id = ahc->our_id, target_id = i;
		// On a twin chip i = 11 is target 3 of channel B, kept at transinfo[11] of the record for
		// our_id_b + 8. ahc_fetch_transinfo computes the same place.
		if (i > 7 && (ahc->features & AHC_TWIN)) {
			channel = 'B';
			our_id = ahc->our_id_b;
			target_id = i % 8;
		}
		struct ahc_tmode_tstate *tstate =
		    ahc->enabled_targets[channel == 'B' ? ahc->our_id_b + 8 : ahc->our_id];
		struct ahc_initiator_tinfo *ti = &tstate->transinfo[channel == 'B' ? target_id + 8 :
		    target_id];
		(void)our_id;
		memset(ti, 0, sizeof(*ti));
		const uint16_t mask = (uint16_t)(1u << i);
		if (ahc->flags & (AHC_USEDEFAULTS | AHC_NO_SEEPROM)) {
			if (ahc->features & AHC_WIDE)
				ti->user.width = 1;
			ti->user.period = ahc_syncrates[0].period;
			ti->user.offset = 0xff;
		} else {
			// The settings left for each target are read from here. On chips without AHC_SCB_BTT
			// the same bytes become the busy-target table, which is cleared further down, so this
			// loop must come first.
			uint8_t r = ahc_inb(ahc, BUSY_TARGETS + i);
			u_int offset;
			if (ahc->features & AHC_ULTRA2) {
				offset = ahc_inb(ahc, TARG_OFFSET + i);
				// With r = 0x0f and the target's ultraenb bit set, r becomes 0x08 and the period
				// found is 25 (10.0). With the bit clear r becomes 0, the next test turns it into
				// 0x1c, and the period is 50 (5.0). Bit 7 is kept in both cases.
				if ((r & 0x0f) == 0x0f) {
					// Not negotiated yet: take the BIOS's wish.
					offset = 1;
					if ((r & 0x70) || (ultraenb & mask))
						r = (uint8_t)((r & 0x80) | 0x08);
					else
						r &= 0x80;
				}
				// No rate but an offset still means synchronous, so the rate code of the 5.0 row
				// is filled in.
				if ((r & ~0x80) == 0 && offset != 0)
					r |= 0x1c;
				ti->user.period = (uint8_t)ahc_find_period(ahc, r,
				    (ahc->features & AHC_DT) ? 0 : 1);
				if (offset == 0)
					ti->user.period = 0;
				else
					ti->user.offset = 0xff;
				if ((ahc->features & AHC_DT) && (r & 0x0f) <= 8)
					ti->user.ppr_options = MSG_EXT_PPR_DT_REQ;
			} else if (r & 0x0f) {
				// There is no Ultra row with the bits 0x40, so the pair is changed to bits 0 with
				// Ultra off for this target before the search.
				if ((r & 0x70) == 0x40 && (ultraenb & mask)) {
					r &= ~0x70;
					ultraenb &= ~mask;
				}
				// The same bits stand for different rates with and without Ultra, so the bit
				// decides where the search starts.
				ti->user.period = (uint8_t)ahc_find_period(ahc, r,
				    (ultraenb & mask) ? AHC_SYNCRATE_ULTRA : AHC_SYNCRATE_FAST);
				if (ti->user.period != 0)
					ti->user.offset = 0xff;
			}
			// Period 0 means asynchronous, and an offset beside it would contradict that.
			if (ti->user.period == 0)
				ti->user.offset = 0;
			if ((r & 0x80) && (ahc->features & AHC_WIDE))
				ti->user.width = 1;
		}
		ti->user.protocol_version = 4;
		ti->user.transport_version = (ahc->features & AHC_DT) ? 3 : 2;
		ti->curr.protocol_version = ti->goal.protocol_version = 2;
		ti->curr.transport_version = ti->goal.transport_version = 2;
		tstate->ultraenb = 0;
		tstate->discenable = discenable;
	}
	ahc->user_discenable = discenable;
	ahc->user_tagenable = 0xffff;

	// Without AHC_SCB_BTT the LUN does not change the location, so one pass per target clears the
	// table.
	const u_int nluns = (ahc->flags & AHC_SCB_BTT) ? 64 : 1;
	for (u_int t = 0; t < 16; t++)
		for (u_int l = 0; l < nluns; l++)
			ahc_unbusy_tcl(ahc, BUILD_TCL_OFFSET(t, l));
	// The filling is the empty mark that ahc_run_qoutfifo stops at. It must be in place and handed
	// to the device before the sequencer can write its first completion.
	memset(ahc->qoutfifo, 0xff, AHC_QUEUE_SIZE);
	memset(ahc->qinfifo, 0xff, AHC_QUEUE_SIZE);
	bus_dmamap_sync(ahc->parent_dmat, ahc->shared_data_dmamap, 0, AHC_QUEUE_SIZE,
	    BUS_DMASYNC_PREREAD);
	if (ahc->features & AHC_MULTI_TID) {
		ahc_outb(ahc, TARGID, 0);
		ahc_outb(ahc, TARGID_HI, 0);
	}

	const bus_addr_t hscb = ahc->scb_data->hscb_busaddr;
	const bus_addr_t shared_addr = ahc->shared_data_busaddr;
	// Addresses are stored low byte first: 0x12345678 goes out as 0x78, 0x56, 0x34, 0x12.
	for (u_int b = 0; b < 4; b++) {
		ahc_outb(ahc, HSCB_ADDR + b, (uint8_t)(hscb >> (8 * b)));
		ahc_outb(ahc, SHARED_DATA_ADDR + b, (uint8_t)(shared_addr >> (8 * b)));
	}
	static const uint8_t cmdsize[8] = {5, 9, 9, 0, 15, 11, 0, 0};
	for (u_int g = 0; g < 8; g++)
		ahc_outb(ahc, CMDSIZE_TABLE + g, cmdsize[g]);
	ahc_outb(ahc, KERNEL_QINPOS, 0);
	ahc_outb(ahc, QINPOS, 0);
	ahc_outb(ahc, QOUTPOS, 0);
	if (ahc->features & AHC_QUEUE_REGS) {
		ahc_outb(ahc, QOFF_CTLSTA, 6);
		ahc_outb(ahc, SDSCB_QOFF, 0);
		ahc_outb(ahc, SNSCB_QOFF, 0);
		ahc_outb(ahc, HNSCB_QOFF, 0);
	}
	ahc_outb(ahc, WAITING_SCBH, SCB_LIST_NULL);
	ahc_outb(ahc, DISCONNECTED_SCBH, SCB_LIST_NULL);
	ahc_outb(ahc, MSG_OUT, 0x08);
	// ahc_restart, called at the end of the download, copies bits from this template, so it has to
	// be written before ahc_loadseq.
	ahc_outb(ahc, SCSISEQ_TEMPLATE, 0x5a);

	if (boothowto & AB_VERBOSE)
		printf("%s: Downloading Sequencer Program...", ahc->name);
	ahc_loadseq(ahc);

	if (ahc->features & AHC_ULTRA2) {
		ahc_pause(ahc);
		// Waits at most 5000 times 100 microseconds, half a second, for the bus mode to show.
		// Running out of time is not an error; the initialisation goes on.
		for (int wait = 5000; wait > 0 && (ahc_inb(ahc, SBLKCTL) & 0x0c) == 0; wait--)
			delay(100);
		ahc_unpause(ahc);
	}
	return 0;
}

// Transfer negotiation.

const struct ahc_syncrate *
ahc_find_syncrate(struct ahc_softc *ahc, u_int *period, u_int *ppr_options, u_int maxsync)
{
	// Finds the fastest row, from maxsync on, that is not faster than *period asks for. It may
	// change *period and take the DT option away. Null means asynchronous, and the period is then
	// 0 as well.
	const bool ultra2 = ahc->features & AHC_ULTRA2;
	if (!(ahc->features & AHC_DT))
		*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
	// Without DT clocking the fastest rate is Ultra2's.
	if (!(*ppr_options & MSG_EXT_PPR_DT_REQ) && maxsync < AHC_SYNCRATE_ULTRA2)
		maxsync = AHC_SYNCRATE_ULTRA2;
	// A period of 0 asks for asynchronous transfers: no rate at all.
	if (*period == 0) {
		*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
		return nullptr;
	}
	const struct ahc_syncrate *s;
	for (s = &ahc_syncrates[maxsync]; s->rate != nullptr; s++) {
		if (ultra2 && s->sxfr_u2 == 0)
			break;
		// A larger factor is slower. Asked for 13, the search passes the rows of 9, 10, 11 and 12
		// and stops at 15 (16.0); *period stays 13.
		if (*period <= s->period) {
			// At the first row the request may be faster than allowed, so the period is raised to
			// that row's: 5 becomes 10 when the search starts at index 1.
			if (s == &ahc_syncrates[maxsync])
				*period = s->period;
			if (s->sxfr_u2 & 0x10)
				*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
			break;
		}
	}
	// Reached with a row that ended the search too, so running off the usable part of the table is
	// sorted out here.
	if (*period == 0 || s->rate == nullptr || (ultra2 && s->sxfr_u2 == 0)) {
		*period = 0;
		*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
		return nullptr;
	}
	return s;
}

// Applies the limits of the chip, the bus and the settings for this target before it asks
// ahc_find_syncrate. An initiator is held to its goal, a target to the user settings. *period and
// *ppr_options are changed in place.
const struct ahc_syncrate *
ahc_devlimited_syncrate(struct ahc_softc *ahc, struct ahc_initiator_tinfo *tinfo, u_int *period,
    u_int *ppr_options, role_t role)
{
	u_int maxsync;
	if (ahc->features & AHC_ULTRA2) {
		// Read from the chip at each call, as the bus mode decides whether the rates above Ultra
		// are open. When they are not, DT goes too.
		if ((ahc_inb(ahc, SBLKCTL) & 0x08) && !(ahc_inb(ahc, SSTAT2) & 0x10)) {
			maxsync = AHC_SYNCRATE_DT;
		} else {
			maxsync = AHC_SYNCRATE_ULTRA;
			*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
		}
	} else if (ahc->features & AHC_ULTRA) {
		maxsync = AHC_SYNCRATE_ULTRA;
	} else {
		maxsync = AHC_SYNCRATE_FAST;
	}
	const struct ahc_transinfo *limit = role == ROLE_TARGET ? &tinfo->user : &tinfo->goal;
	*ppr_options &= limit->ppr_options;
	// DT transfers need the 16-bit bus, so with a narrow limit the option is removed and the
	// DT-only rate is shut out.
	if (limit->width == MSG_EXT_WDTR_BUS_8_BIT) {
		if (maxsync < AHC_SYNCRATE_ULTRA2)
			maxsync = AHC_SYNCRATE_ULTRA2;
		*ppr_options &= ~MSG_EXT_PPR_DT_REQ;
	}
	// A limit of period 0 means that this target is to run asynchronously, whatever was asked.
	if (limit->period == 0) {
		*period = 0;
		*ppr_options = 0;
		return nullptr;
	}
	// Raises the period to the limit: asked for 10 with a limit of 12, the search continues with
	// 12.
	if (*period < limit->period)
		*period = limit->period;
	return ahc_find_syncrate(ahc, period, ppr_options, maxsync);
}

// Lowers *offset to what the chip can hold and then to the setting for this target; it does not
// raise it. A null rate forces 0. On a chip without Ultra2, 15 becomes 8 on a wide bus. With a
// null tinfo only the chip's limit applies.
void
ahc_validate_offset(struct ahc_softc *ahc, struct ahc_initiator_tinfo *tinfo,
    const struct ahc_syncrate *syncrate, u_int *offset, int wide, role_t role)
{
	u_int maxoffset;
	if (syncrate == nullptr)
		maxoffset = 0;
	else if (ahc->features & AHC_ULTRA2)
		maxoffset = 0x7f;
	else
		maxoffset = wide ? 8 : 15;
	if (*offset > maxoffset)
		*offset = maxoffset;
	if (tinfo != nullptr) {
		const u_int lim = role == ROLE_TARGET ? tinfo->user.offset : tinfo->goal.offset;
		if (*offset > lim)
			*offset = lim;
	}
}

// Lowers the width code first to what the chip can do and then to the setting. A request for code
// 2, 32 bits, becomes 16 bits on a wide chip and 8 bits on a narrow one.
void
ahc_validate_width(struct ahc_softc *ahc, struct ahc_initiator_tinfo *tinfo, u_int *bus_width,
    role_t role)
{
	if (*bus_width != 0)
		*bus_width = (ahc->features & AHC_WIDE) ? MSG_EXT_WDTR_BUS_16_BIT
		    : MSG_EXT_WDTR_BUS_8_BIT;
	if (tinfo != nullptr) {
		const u_int lim = role == ROLE_TARGET ? tinfo->user.width : tinfo->goal.width;
		if (*bus_width > lim)
			*bus_width = lim;
	}
}

// Finds the record by our own id and the entry in it by the other side's id, both moved up by 8
// for channel B. The record must exist already, as it is used without a test; ahc_init creates
// those for our own ids.
struct ahc_initiator_tinfo *
ahc_fetch_transinfo(struct ahc_softc *ahc, char channel, u_int our_id, u_int remote_id,
    struct ahc_tmode_tstate **tstate)
{
	if (channel == 'B') {
		our_id += 8;
		remote_id += 8;
	}
	*tstate = ahc->enabled_targets[our_id & 0xf];
	return &(*tstate)->transinfo[remote_id & 0xf];
}

// Sets or clears the target's auto_negotiate bit according to whether the current settings differ
// from the goal. It returns non-zero when the bit changed, and the callers then update the pending
// SCBs.
int
ahc_update_neg_request(struct ahc_softc *ahc, struct ahc_devinfo *d,
    struct ahc_tmode_tstate *tstate, struct ahc_initiator_tinfo *tinfo, ahc_neg_type how)
{
	const uint16_t orig = tstate->auto_negotiate;
	// Gives the current settings values that no agreement produces, so the comparison below fails
	// and the next command negotiates again.
	if (how == AHC_NEG_ALWAYS) {
		if (ahc->features & AHC_WIDE)
			tinfo->curr.width = AHC_WIDTH_UNKNOWN;
		tinfo->curr.period = 0xff;
		tinfo->curr.offset = 0;
	}
	const struct ahc_transinfo &c = tinfo->curr, &g = tinfo->goal;
	if (c.period != g.period || c.width != g.width || c.offset != g.offset ||
	    c.ppr_options != g.ppr_options ||
	    (how == AHC_NEG_IF_NON_ASYNC && (g.offset != 0 || g.width != 0 || g.ppr_options != 0)))
		tstate->auto_negotiate |= d->target_mask;
	else
		tstate->auto_negotiate &= (uint16_t)~d->target_mask;
	return orig != tstate->auto_negotiate;
}

namespace {

// The id byte in an SCB has our id in its low half and the target in its high half, with bit 7 as
// the channel on twin chips, the same layout ahc_fetch_devinfo reads from SAVED_SCSIID.
void
ahc_scb_devinfo(struct ahc_softc *ahc, struct ahc_devinfo *d, struct scb *scb)
{
	const uint8_t id = scb->hscb->scsiid;
	const char channel = ((ahc->features & AHC_TWIN) && (id & 0x80)) ? 'B' : 'A';
	const u_int target = (ahc->features & AHC_TWIN) ? (id >> 4) & 0x7 : (id >> 4) & 0xf;
	ahc_compile_devinfo(d, id & 0x0f, target, scb->hscb->lun, channel, ROLE_INITIATOR);
}

} // namespace

// Brings commands already set up into line with changed transfer settings, as each SCB carries its
// own copy of them. The first pass changes the driver's hardware SCBs, the second the copies in
// the chip's slots. Without the second, a command already fetched would run with the old rate.
void
ahc_update_pending_scbs(struct ahc_softc *ahc)
{
	if (LIST_FIRST(&ahc->pending_scbs) == nullptr)
		return;
	struct scb *scb;
	LIST_FOREACH(scb, &ahc->pending_scbs, pending_links) {
		struct ahc_devinfo d;
		struct ahc_tmode_tstate *tstate;
		ahc_scb_devinfo(ahc, &d, scb);
		struct ahc_initiator_tinfo *tinfo =
		    ahc_fetch_transinfo(ahc, d.channel, d.our_scsiid, d.target, &tstate);
		struct hardware_scb *h = scb->hscb;
		h->control &= ~SCB_ULTRAENB;
		if (tstate->ultraenb & d.target_mask)
			h->control |= SCB_ULTRAENB;
		h->scsirate = tinfo->scsirate;
		h->scsioffset = tinfo->curr.offset;
		// A request to negotiate is only taken back here, not added; SCBs set up later pick up a
		// new one.
		if (!(tstate->auto_negotiate & d.target_mask)) {
			scb->flags &= ~SCB_AUTO_NEGOTIATE;
			h->control &= ~SCB_MK_MESSAGE;
		}
	}
	// Must come before the chip can fetch these SCBs again, so that it sees the new values.
	if (ahc->scb_data->hscb_dmamap != nullptr)
		bus_dmamap_sync(ahc->parent_dmat, ahc->scb_data->hscb_dmamap, 0,
		    (bus_size_t)ahc->scb_data->hscb_size,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	const bool paused = ahc_is_paused(ahc);
	if (!paused)
		ahc_pause(ahc);
	const uint8_t saved = ahc_inb(ahc, SCBPTR);
	for (u_int i = 0; i < ahc->scb_data->maxhscbs; i++) {
		ahc_outb(ahc, SCBPTR, (uint8_t)i);
		const uint8_t tag = ahc_inb(ahc, SCB_TAG);
		struct scb *p = tag == SCB_LIST_NULL ? nullptr : ahc->scb_data->scbindex[tag];
		if (p == nullptr || !(p->flags & SCB_ACTIVE))
			continue;
		// Only these two bits come from the driver's copy. The other bits in the chip's slot may
		// have been changed by the sequencer since the fetch and have to survive.
		uint8_t control = ahc_inb(ahc, SCB_CONTROL) & ~(SCB_ULTRAENB | SCB_MK_MESSAGE);
		control |= p->hscb->control & (SCB_ULTRAENB | SCB_MK_MESSAGE);
		ahc_outb(ahc, SCB_CONTROL, control);
		ahc_outb(ahc, SCB_SCSIRATE, p->hscb->scsirate);
		ahc_outb(ahc, SCB_SCSIOFFSET, p->hscb->scsioffset);
	}
	ahc_outb(ahc, SCBPTR, saved);
	if (!paused)
		ahc_unpause(ahc);
}

// Records a synchronous agreement in the settings that type selects: user, goal, current. A change
// of the current ones also recomputes the SCSIRATE value and, with AHC_TRANS_ACTIVE, writes it to
// the chip, as the connection is then in progress. Otherwise it reaches the chip with the target's
// SCBs.
void
ahc_set_syncrate(struct ahc_softc *ahc, struct ahc_devinfo *d, const struct ahc_syncrate *syncrate,
    u_int period, u_int offset, u_int ppr_options, u_int type, int paused)
{
	(void)paused;
	// No rate means asynchronous, and period and offset must then agree with it.
	if (syncrate == nullptr) {
		period = 0;
		offset = 0;
	}
	const bool active = type & AHC_TRANS_ACTIVE;
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	if (type & AHC_TRANS_USER) {
		tinfo->user.period = (uint8_t)period;
		tinfo->user.offset = (uint8_t)offset;
		tinfo->user.ppr_options = (uint8_t)ppr_options;
	}
	if (type & AHC_TRANS_GOAL) {
		tinfo->goal.period = (uint8_t)period;
		tinfo->goal.offset = (uint8_t)offset;
		tinfo->goal.ppr_options = (uint8_t)ppr_options;
	}
	bool update_needed = false;
	if ((type & AHC_TRANS_CUR) && (tinfo->curr.period != period ||
	    tinfo->curr.offset != offset || tinfo->curr.ppr_options != ppr_options)) {
		update_needed = true;
		uint8_t scsirate = tinfo->scsirate;
		// Ultra2 chips keep the offset in a register of its own. The row for 40.0 without DT gives
		// 0x03 | 0x10, so with the wide bit already set the value is 0x93.
		if (ahc->features & AHC_ULTRA2) {
			scsirate &= 0xa0;
			if (syncrate != nullptr) {
				scsirate |= (uint8_t)syncrate->sxfr_u2;
				scsirate |= (ppr_options & MSG_EXT_PPR_DT_REQ) ? 0x40 : 0x10;
			}
		} else {
			// Older chips keep rate and offset in one byte and the Ultra choice in ultraenb. The
			// row for 16.0 (0x110) with offset 8 on a wide target gives 0x80 | 0x10 | 0x08 = 0x98,
			// and the 0x100 part sets the ultraenb bit.
			scsirate &= 0x80;
			tstate->ultraenb &= (uint16_t)~d->target_mask;
			if (syncrate != nullptr) {
				if (syncrate->sxfr & 0x100)
					tstate->ultraenb |= d->target_mask;
				scsirate |= (uint8_t)(syncrate->sxfr & 0x70);
				scsirate |= (uint8_t)(offset & 0x0f);
			}
			if (active) {
				uint8_t sxfrctl0 = ahc_inb(ahc, SXFRCTL0) & ~0x20;
				if (tstate->ultraenb & d->target_mask)
					sxfrctl0 |= 0x20;
				ahc_outb(ahc, SXFRCTL0, sxfrctl0);
			}
		}
		if (active) {
			ahc_outb(ahc, SCSIRATE, scsirate);
			if (ahc->features & AHC_ULTRA2)
				ahc_outb(ahc, SCSIOFFSET, (uint8_t)offset);
		}
		tinfo->scsirate = scsirate;
		tinfo->curr.period = (uint8_t)period;
		tinfo->curr.offset = (uint8_t)offset;
		tinfo->curr.ppr_options = (uint8_t)ppr_options;
		ahc_send_async(ahc, d->channel, d->target, d->lun, AC_TRANSFER_NEG);
		if (boothowto & AB_VERBOSE) {
			// A non-zero offset implies a rate here, as a null one has set the offset to 0 at the
			// top.
			if (offset != 0)
				printf("%s: target %d synchronous at %sMHz%s, offset = 0x%x\n", ahc->name,
				    d->target, syncrate->rate,
				    (ppr_options & MSG_EXT_PPR_DT_REQ) ? " DT" : "", offset);
			else
				printf("%s: target %d using asynchronous transfers\n", ahc->name,
				    d->target);
		}
	}
	// Runs even when the current settings did not change, because a new goal alone can make a
	// negotiation necessary or needless.
	update_needed |= ahc_update_neg_request(ahc, d, tstate, tinfo, AHC_NEG_TO_GOAL) != 0;
	if (update_needed)
		ahc_update_pending_scbs(ahc);
}

// The counterpart of ahc_set_syncrate for the bus width. Only bit 7 of the stored SCSIRATE value
// changes, so the rate bits beside it are kept.
void
ahc_set_width(struct ahc_softc *ahc, struct ahc_devinfo *d, u_int width, u_int type, int paused)
{
	(void)paused;
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	if (type & AHC_TRANS_USER)
		tinfo->user.width = (uint8_t)width;
	if (type & AHC_TRANS_GOAL)
		tinfo->goal.width = (uint8_t)width;
	bool update_needed = false;
	if ((type & AHC_TRANS_CUR) && tinfo->curr.width != width) {
		update_needed = true;
		uint8_t scsirate = tinfo->scsirate & ~0x80;
		if (width == MSG_EXT_WDTR_BUS_16_BIT)
			scsirate |= 0x80;
		tinfo->scsirate = scsirate;
		if (type & AHC_TRANS_ACTIVE)
			ahc_outb(ahc, SCSIRATE, scsirate);
		tinfo->curr.width = (uint8_t)width;
		ahc_send_async(ahc, d->channel, d->target, d->lun, AC_TRANSFER_NEG);
		if (boothowto & AB_VERBOSE)
			printf("%s: target %d using %dbit transfers\n", ahc->name, d->target,
			    8 * (1 << width));
	}
	update_needed |= ahc_update_neg_request(ahc, d, tstate, tinfo, AHC_NEG_TO_GOAL) != 0;
	if (update_needed)
		ahc_update_pending_scbs(ahc);
}

// Messages.

namespace {

void
msg_devinfo(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	printf("(%s:%c:%d:%d): ", ahc->name, d->channel, d->target, d->lun);
}

// Appends at msgout_index and counts the bytes in msgout_len, so a reply needs reply_start first.
// msgout_index is then also the position for sending, and for this reason the message handlers set
// it back to 0 after building a reply.
void
put_msg(struct ahc_softc *ahc, const uint8_t *m, u_int n)
{
	for (u_int i = 0; i < n && ahc->msgout_index < sizeof(ahc->msgout_buf); i++)
		ahc->msgout_buf[ahc->msgout_index++] = m[i];
	ahc->msgout_len += n;
}

void
ahc_construct_sdtr(struct ahc_softc *ahc, struct ahc_devinfo *d, u_int period, u_int offset)
{
	// Offset 0 asks for asynchronous transfers; the period is then meaningless and a fixed value
	// is sent.
	if (offset == 0)
		period = AHC_ASYNC_XFER_PERIOD;
	const uint8_t m[5] = {MSG_EXTENDED, MSG_EXT_SDTR_LEN, MSG_EXT_SDTR, (uint8_t)period,
	    (uint8_t)offset};
	put_msg(ahc, m, 5);
	if (boothowto & AB_VERBOSE) {
		msg_devinfo(ahc, d);
		printf("Sending SDTR period %x, offset %x\n", period, offset);
	}
}

void
ahc_construct_wdtr(struct ahc_softc *ahc, struct ahc_devinfo *d, u_int width)
{
	const uint8_t m[4] = {MSG_EXTENDED, MSG_EXT_WDTR_LEN, MSG_EXT_WDTR, (uint8_t)width};
	put_msg(ahc, m, 4);
	if (boothowto & AB_VERBOSE) {
		msg_devinfo(ahc, d);
		printf("Sending WDTR %x\n", width);
	}
}

void
ahc_construct_ppr(struct ahc_softc *ahc, struct ahc_devinfo *d, u_int period, u_int offset,
    u_int width, u_int ppr_options)
{
	if (offset == 0)
		period = AHC_ASYNC_XFER_PERIOD;
	const uint8_t m[8] = {MSG_EXTENDED, MSG_EXT_PPR_LEN, MSG_EXT_PPR, (uint8_t)period, 0,
	    (uint8_t)offset, (uint8_t)width, (uint8_t)ppr_options};
	put_msg(ahc, m, 8);
	if (boothowto & AB_VERBOSE) {
		msg_devinfo(ahc, d);
		printf("Sending PPR bus_width %x, period %x, offset %x, ppr_options %x\n", width,
		    period, offset, ppr_options);
	}
}

// A reply replaces whatever was queued.
void
reply_start(struct ahc_softc *ahc)
{
	ahc->msgout_index = 0;
	ahc->msgout_len = 0;
}

} // namespace

// Builds one negotiation message towards the goal. PPR settles rate, offset and width together and
// is used when options are wanted. Otherwise width comes before rate, as a width agreement cancels
// the synchronous one; ahc_parse_msg and ahc_handle_msg_reject call this again for the second
// half.
void
ahc_build_transfer_msg(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	u_int period = tinfo->goal.period;
	u_int ppr_options = d->role == ROLE_TARGET ? 0 : tinfo->goal.ppr_options;
	const struct ahc_syncrate *rate =
	    ahc_devlimited_syncrate(ahc, tinfo, &period, &ppr_options, d->role);
	bool dowide = tinfo->curr.width != tinfo->goal.width;
	bool dosync = tinfo->curr.period != period;
	const bool doppr = ppr_options != 0;
	// The caller wants a message even when nothing differs. The goal is then stated again, as long
	// as it is more than asynchronous and narrow.
	if (!dowide && !dosync && !doppr) {
		dowide = tinfo->goal.width != 0;
		dosync = tinfo->goal.offset != 0;
	}
	if (!dowide && !dosync && !doppr) {
		// Nothing to change: make sure the target runs async narrow.
		if (ahc->features & AHC_WIDE)
			dowide = true;
		else
			dosync = true;
		if (boothowto & AB_VERBOSE) {
			ahc_print_devinfo(ahc, d);
			printf("Ensuring async\n");
		}
	}
	if (d->role == ROLE_INITIATOR && doppr) {
		u_int offset = tinfo->goal.offset;
		ahc_validate_offset(ahc, tinfo, rate, &offset, tinfo->goal.width, d->role);
		ahc_construct_ppr(ahc, d, period, offset, tinfo->goal.width, ppr_options);
	} else if (dowide) {
		ahc_construct_wdtr(ahc, d, tinfo->goal.width);
	} else if (dosync) {
		// The offset is limited by the width in force now, because this message does not change
		// the width; the PPR case uses the goal width, which it carries itself.
		u_int offset = tinfo->goal.offset;
		ahc_validate_offset(ahc, tinfo, rate, &offset, tinfo->curr.width, d->role);
		ahc_construct_sdtr(ahc, d, period, offset);
	}
}

// Tells whether a given message in the output buffer has been sent, in full or, with full 0, at
// least begun. It walks the buffer message by message, because a data byte may have the same value
// as a message code.
int
ahc_sent_msg(struct ahc_softc *ahc, int type, u_int msgval, int full)
{
	u_int index = 0;
	while (index < ahc->msgout_len && index < sizeof(ahc->msgout_buf)) {
		const uint8_t b = ahc->msgout_buf[index];
		if (b == MSG_EXTENDED) {
			if (index + 2 >= sizeof(ahc->msgout_buf))
				break;
			// An extended message is its two leading bytes plus the count in the second. An SDTR
			// at index 0 with a count of 3 ends at 5. With msgout_index at 2 it has been begun but
			// not sent in full.
			const u_int end = index + 2 + ahc->msgout_buf[index + 1];
			if (type == AHC_MSGTYPE_EXT && ahc->msgout_buf[index + 2] == msgval) {
				if (full ? ahc->msgout_index >= end : ahc->msgout_index > index)
					return 1;
			}
			index = end;
		} else if (b >= 0x20 && b <= 0x23) {
			index += 2;	// a tag message and its tag
		} else {
			if (type == AHC_MSGTYPE_1B && b == msgval && ahc->msgout_index > index)
				return 1;
			index++;
		}
	}
	return 0;
}

void
ahc_assert_atn(struct ahc_softc *ahc)
{
	// The other chips write the present bus signals back together with ATN, so that raising it
	// does not drop any of them.
	if (ahc->features & AHC_DT)
		ahc_outb(ahc, SCSISIGO, 0x10);
	else
		ahc_outb(ahc, SCSISIGO, ahc_inb(ahc, SCSISIGI) | 0x10);
}

namespace {

// A target that rejected the tag message of the SCB in SCB_TAG: a refused
// simple tag turns tags off for it, another tag type leaves simple tags;
// the command goes again from its IDENTIFY with what is left, and the
// LUN's other queued commands come back to be requeued. False when that
// SCB carries no tag.
bool
reject_tag(struct ahc_softc *ahc, struct ahc_devinfo *d, bool verbose)
{
	struct scb *scb = ahc_lookup_scb(ahc, ahc_inb(ahc, SCB_TAG));
	if (scb == nullptr || scb->xs == nullptr || !(scb->hscb->control & SCB_TAG_ENB))
		return false;
	// The tag type is in the same control bits as the enable, so the masks decide what is left:
	// 0xdc removes the tag altogether, while 0xfc clears only the low two bits and turns an
	// ordered or head-of-queue tag into a simple one.
	const u_int tag_type = scb->hscb->control & 0x23;
	uint8_t mask;
	if (tag_type == MSG_SIMPLE_Q_TAG) {
		if (verbose) {
			msg_devinfo(ahc, d);
			printf("refuses tagged commands. Performing non-tagged I/O\n");
		}
		ahc_set_tags(ahc, d, 0);
		mask = 0xdc;
	} else {
		if (verbose) {
			msg_devinfo(ahc, d);
			printf("refuses %s tagged commands. Performing simple queue tagged I/O only\n",
			    tag_type == MSG_HEAD_OF_Q_TAG ? "head of queue" : "ordered");
		}
		mask = 0xfc;
	}
	// The chip's slot and the driver's copy are changed alike. If only one were, the retry or a
	// later fetch would bring the tag back.
	ahc_outb(ahc, SCB_CONTROL, ahc_inb(ahc, SCB_CONTROL) & mask);
	scb->hscb->control &= mask;
	scb->xs->xs_tagmsg = MSG_SIMPLE_Q_TAG;
	ahc_outb(ahc, MSG_OUT, 0x80);	// IDENTIFY again
	ahc_assert_atn(ahc);
	if (!(ahc->flags & AHC_SCB_BTT)) {
		// The command now counts as untagged, so it goes to the head of its target's queue, ahead
		// of those waiting, and the flag records that it is on it.
		TAILQ_INSERT_HEAD(&ahc->untagged_queues[d->target_offset], scb, links.tqe);
		scb->flags |= SCB_UNTAGGEDQ;
	}
	// Without a tag, a reconnecting target can be matched to its command only through this table.
	ahc_busy_tcl(ahc, BUILD_TCL(scb->hscb->scsiid, d->lun), scb->hscb->tag);
	ahc_search_qinfifo(ahc, (int)d->target, d->channel, (int)d->lun, SCB_LIST_NULL,
	    ROLE_INITIATOR, XS_R_AGAIN, 0);
	return true;
}

} // namespace

// Works out which of our messages was refused and falls back one step. Negotiation messages are
// looked for with full 0, since a target may reject one before it has taken all the bytes. Returns
// 1 when a new message is ready to be sent.
int
ahc_handle_msg_reject(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	const u_int last_msg = ahc_inb(ahc, LAST_MSG);
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	const bool verbose = boothowto & AB_VERBOSE;
	int response = 0;
	if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_PPR, 0)) {
		if (verbose) {
			msg_devinfo(ahc, d);
			printf("PPR Rejected. Trying WDTR/SDTR\n");
		}
		// With the options gone from the goal, ahc_build_transfer_msg chooses WDTR or SDTR instead
		// of building the same PPR again.
		tinfo->goal.ppr_options = 0;
		tinfo->curr.transport_version = tinfo->goal.transport_version = 2;
		reply_start(ahc);
		ahc_build_transfer_msg(ahc, d);
		ahc->msgout_index = 0;
		response = 1;
	} else if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_WDTR, 0)) {
		if (verbose) {
			msg_devinfo(ahc, d);
			printf("refuses WIDE negotiation. Using 8bit transfers\n");
		}
		ahc_set_width(ahc, d, MSG_EXT_WDTR_BUS_8_BIT,
		    AHC_TRANS_CUR | AHC_TRANS_GOAL | AHC_TRANS_ACTIVE, 1);
		// The width question is closed, but the synchronous one may still be open, so it is asked
		// next.
		if (tinfo->goal.offset != tinfo->curr.offset) {
			reply_start(ahc);
			ahc_build_transfer_msg(ahc, d);
			ahc->msgout_index = 0;
			response = 1;
		}
	} else if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 0)) {
		// A null rate for both current and goal keeps the driver from asking this target again.
		ahc_set_syncrate(ahc, d, nullptr, 0, 0, 0,
		    AHC_TRANS_CUR | AHC_TRANS_GOAL | AHC_TRANS_ACTIVE, 1);
		if (verbose) {
			msg_devinfo(ahc, d);
			printf("refuses synchronous negotiation. Using asynchronous transfers\n");
		}
	} else if (!reject_tag(ahc, d, verbose) && verbose) {
		printf("%s:%c:%d: Message reject for %x -- ignored\n", ahc->name, d->channel,
		    d->target, last_msg);
	}
	return response;
}

// Called as the bytes come in, and returns MSGLOOP_IN_PROG until the message is complete. A
// complete one is limited to what we support, applied, and answered if the target began the
// exchange. A reply is left in msgout_buf with msgout_index at 0; without one, msgout_len is 0.
int
ahc_parse_msg(struct ahc_softc *ahc, struct ahc_devinfo *d)
{
	struct ahc_tmode_tstate *tstate;
	struct ahc_initiator_tinfo *tinfo =
	    ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	const uint8_t *in = ahc->msgin_buf;
	const u_int have = ahc->msgin_index;	// index of the last byte taken
	const bool verbose = boothowto & AB_VERBOSE;
	const u_int now = AHC_TRANS_CUR | AHC_TRANS_ACTIVE | AHC_TRANS_GOAL;
	int done = MSGLOOP_IN_PROG;
	bool response = false, reject = false;

	switch (in[0]) {
	case MSG_CMDCOMPLETE:
	case MSG_SAVEDATAPOINTER:
	case MSG_RESTOREPOINTERS:
	case MSG_DISCONNECT:
	case MSG_IGN_WIDE_RESIDUE:
		done = MSGLOOP_TERMINATED;
		break;
	case MSG_NOOP:
		done = MSGLOOP_MSGCOMPLETE;
		break;
	case MSG_MESSAGE_REJECT:
		response = ahc_handle_msg_reject(ahc, d) != 0;
		done = MSGLOOP_MSGCOMPLETE;
		break;
	case MSG_EXTENDED:
		// The code that tells the extended messages apart is the third byte, so nothing can be
		// decided before index 2 has arrived.
		if (have < 2)
			break;
		switch (in[2]) {
		case MSG_EXT_SDTR: {
			if (in[1] != MSG_EXT_SDTR_LEN) {
				reject = true;
				break;
			}
			// The index of the last byte is the count plus 1: an SDTR with a count of 3 is
			// complete at index 4.
			if (have < MSG_EXT_SDTR_LEN + 1)
				break;
			u_int period = in[3], ppr_options = 0, offset = in[4];
			const u_int saved_offset = offset;
			const struct ahc_syncrate *rate =
			    ahc_devlimited_syncrate(ahc, tinfo, &period, &ppr_options, d->role);
			ahc_validate_offset(ahc, tinfo, rate, &offset, tinfo->scsirate & 0x80, d->role);
			// An offset lowered to 0 is an asynchronous agreement, so the rate and period have to
			// follow.
			if (offset == 0) {
				rate = nullptr;
				period = 0;
			}
			if (verbose) {
				msg_devinfo(ahc, d);
				printf("Received SDTR period %x, offset %x\n\tFiltered to period %x, "
				       "offset %x\n", in[3], saved_offset, period, offset);
			}
			ahc_set_syncrate(ahc, d, rate, period, offset, ppr_options, now, 1);
			// If our own SDTR went out in full, this one is the answer to it and no reply is due.
			// Otherwise the target began, and it is told the values as limited above.
			if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_SDTR, 1)) {
				// Our offset was lowered: the target must not keep its own.
				if (saved_offset != offset)
					reject = true;
			} else {
				if (verbose && d->role == ROLE_INITIATOR) {
					msg_devinfo(ahc, d);
					printf("Target Initiated SDTR\n");
				}
				reply_start(ahc);
				ahc_construct_sdtr(ahc, d, period, offset);
				ahc->msgout_index = 0;
				response = true;
			}
			done = MSGLOOP_MSGCOMPLETE;
			break;
		}
		case MSG_EXT_WDTR: {
			if (in[1] != MSG_EXT_WDTR_LEN) {
				reject = true;
				break;
			}
			if (have < MSG_EXT_WDTR_LEN + 1)
				break;
			u_int bus_width = in[3];
			const u_int saved_width = bus_width;
			ahc_validate_width(ahc, tinfo, &bus_width, d->role);
			if (verbose) {
				msg_devinfo(ahc, d);
				printf("Received WDTR %x filtered to %x\n", saved_width, bus_width);
			}
			// An answer wider than we can do cannot be accepted, so it is rejected and the bus
			// falls back to 8 bits.
			if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_WDTR, 1)) {
				if (saved_width > bus_width) {
					reject = true;
					msg_devinfo(ahc, d);
					printf("requested %dBit transfers.  Rejecting...\n",
					    8 * (1 << bus_width));
					bus_width = MSG_EXT_WDTR_BUS_8_BIT;
				}
			} else {
				if (verbose && d->role == ROLE_INITIATOR) {
					msg_devinfo(ahc, d);
					printf("Target Initiated WDTR\n");
				}
				reply_start(ahc);
				ahc_construct_wdtr(ahc, d, bus_width);
				ahc->msgout_index = 0;
				response = true;
			}
			ahc_set_width(ahc, d, bus_width, now, 1);
			// A width agreement resets the synchronous one.
			ahc_set_syncrate(ahc, d, nullptr, 0, 0, 0, AHC_TRANS_CUR | AHC_TRANS_ACTIVE, 1);
			// Our width request has been answered and synchronous transfers are still wanted, so
			// the SDTR follows in the same exchange.
			if (!response && !reject && tinfo->goal.offset != 0) {
				reply_start(ahc);
				ahc_build_transfer_msg(ahc, d);
				ahc->msgout_index = 0;
				response = true;
			}
			done = MSGLOOP_MSGCOMPLETE;
			break;
		}
		case MSG_EXT_PPR: {
			if (in[1] != MSG_EXT_PPR_LEN) {
				reject = true;
				break;
			}
			if (have < MSG_EXT_PPR_LEN + 1)
				break;
			u_int period = in[3], offset = in[5], bus_width = in[6], ppr_options = in[7];
			// Factor 9 exists only with DT clocking.
			if (period == 9 && !(ppr_options & MSG_EXT_PPR_DT_REQ))
				offset = 0;
			const u_int saved_width = bus_width, saved_offset = offset,
				    saved_ppr = ppr_options;
			ppr_options &= MSG_EXT_PPR_DT_REQ;
			ahc_validate_width(ahc, tinfo, &bus_width, d->role);
			// DT needs the 16-bit bus, so no option is left on a narrow one.
			if (bus_width == 0)
				ppr_options = 0;
			const struct ahc_syncrate *rate =
			    ahc_devlimited_syncrate(ahc, tinfo, &period, &ppr_options, d->role);
			ahc_validate_offset(ahc, tinfo, rate, &offset, (int)bus_width, d->role);
			if (offset == 0) {
				rate = nullptr;
				period = 0;
				ppr_options = 0;
			}
			if (ahc_sent_msg(ahc, AHC_MSGTYPE_EXT, MSG_EXT_PPR, 1)) {
				// An answer may not go beyond what we can accept. Any value that had to be changed
				// makes both sides fall back to asynchronous and narrow, and the message is
				// rejected.
				if (saved_width > bus_width || saved_offset != offset ||
				    saved_ppr != ppr_options) {
					bus_width = period = offset = ppr_options = 0;
					rate = nullptr;
					reject = true;
				}
			} else {
				msg_devinfo(ahc, d);
				printf(d->role == ROLE_TARGET ? "Initiator Initiated PPR\n"
							      : "Target Initiated PPR\n");
				reply_start(ahc);
				ahc_construct_ppr(ahc, d, period, offset, bus_width, ppr_options);
				ahc->msgout_index = 0;
				response = true;
			}
			if (verbose) {
				msg_devinfo(ahc, d);
				printf("Received PPR width %x, period %x, offset %x,options %x\n"
				       "\tFiltered to width %x, period %x, offset %x, options %x\n",
				    saved_width, in[3], saved_offset, saved_ppr, bus_width, period, offset,
				    ppr_options);
			}
			ahc_set_width(ahc, d, bus_width, now, 1);
			ahc_set_syncrate(ahc, d, rate, period, offset, ppr_options, now, 1);
			done = MSGLOOP_MSGCOMPLETE;
			break;
		}
		default:
			reject = true;
			break;
		}
		break;
	default:
		reject = true;
		break;
	}
	// Replaces a reply that may have been built above with the single reject byte.
	if (reject) {
		ahc->msgout_index = 0;
		ahc->msgout_len = 1;
		ahc->msgout_buf[0] = MSG_MESSAGE_REJECT;
		done = MSGLOOP_MSGCOMPLETE;
		response = true;
	}
	// Nothing to send: an empty output buffer keeps a later ahc_sent_msg from finding the old
	// message.
	if (done != MSGLOOP_IN_PROG && !response)
		ahc->msgout_len = 0;
	return done;
}

// SCBs to and from the sequencer.

struct scb *
ahc_get_scb(struct ahc_softc *ahc)
{
	// Null when the free list is empty. No new SCBs are allocated here.
	struct scb *scb = SLIST_FIRST(&ahc->scb_data->free_scbs);
	if (scb != nullptr)
		SLIST_REMOVE_HEAD(&ahc->scb_data->free_scbs, links.sle);
	return scb;
}

void
ahc_free_scb(struct ahc_softc *ahc, struct scb *scb)
{
	struct hardware_scb *h = scb->hscb;
	// Clears the index by tag first, so that a late completion with this tag finds no command.
	ahc->scb_data->scbindex[h->tag] = nullptr;
	scb->flags = SCB_FREE;
	h->control = 0;
	SLIST_INSERT_HEAD(&ahc->scb_data->free_scbs, scb, links.sle);
}

void
ahc_queue_scb(struct ahc_softc *ahc, struct scb *scb)
{
	// The sequencer fetches the next-queued SCB's hardware SCB next:
	// fill that one and hand this SCB's own to the next command.
	struct scb *nq = ahc->next_queued_scb;
	// Suppose the sequencer expects hardware SCB 5 and this command was built in number 9. The
	// content is copied into 5, which keeps its own tag and gets 9 as next. The command now owns
	// 5, and next_queued_scb owns 9, which the sequencer will expect after it.
	struct hardware_scb *fill = nq->hscb;
	const uint8_t tag = fill->tag, old_tag = scb->hscb->tag;
	memcpy(fill, scb->hscb, sizeof(*fill));
	fill->tag = tag;
	if (scb->flags & SCB_CDB32_PTR)
		fill->shared_data.cdb_ptr = (uint32_t)(ahc->scb_data->hscb_busaddr +
		    (bus_addr_t)tag * sizeof(struct hardware_scb) + 32);
	fill->next = old_tag;
	nq->hscb = scb->hscb;
	scb->hscb = fill;
	// The hardware SCB given away names no command until it is queued.
	ahc->scb_data->scbindex[old_tag] = nullptr;
	ahc->scb_data->scbindex[tag] = scb;
	if (scb->hscb->tag == SCB_LIST_NULL || scb->hscb->next == SCB_LIST_NULL)
		panic("Attempt to queue invalid SCB tag %x:%x\n", scb->hscb->tag, scb->hscb->next);
	// The entry is put into the ring before the new position is told to the chip, which may fetch
	// as soon as it sees it.
	ahc->qinfifo[ahc->qinfifonext++] = scb->hscb->tag;
	if (ahc->scb_data->hscb_dmamap != nullptr)
		bus_dmamap_sync(ahc->parent_dmat, ahc->scb_data->hscb_dmamap,
		    (bus_addr_t)scb->hscb->tag * sizeof(struct hardware_scb),
		    sizeof(struct hardware_scb), BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	if (ahc->features & AHC_QUEUE_REGS) {
		ahc_outb(ahc, HNSCB_QOFF, ahc->qinfifonext);
	} else {
		// Chips that do not pause themselves for a register access must be paused for this write.
		if (!(ahc->features & AHC_AUTOPAUSE))
			ahc_pause(ahc);
		ahc_outb(ahc, KERNEL_QINPOS, ahc->qinfifonext);
		if (!(ahc->features & AHC_AUTOPAUSE))
			ahc_unpause(ahc);
	}
}

// Starts the command at the head of one target's queue unless it is already running. As only the
// head is started, a target has one untagged command active at a time. A non-zero lock holds all
// queues back.
void
ahc_run_untagged_queue(struct ahc_softc *ahc, struct scb_tailq *q)
{
	if (ahc->untagged_queue_lock != 0)
		return;
	struct scb *scb = TAILQ_FIRST(q);
	if (scb != nullptr && !(scb->flags & SCB_ACTIVE)) {
		// Marked before queueing, so that another run of the queue does not start the same command
		// twice.
		scb->flags |= SCB_ACTIVE;
		ahc_queue_scb(ahc, scb);
	}
}

void
ahc_run_untagged_queues(struct ahc_softc *ahc)
{
	for (auto &q : ahc->untagged_queues)
		ahc_run_untagged_queue(ahc, &q);
}

// Works out how many bytes a command did not transfer, from the pointer and count the sequencer
// left in the SCB, and stores the result in xs_leftover.
void
ahc_calc_residual(struct ahc_softc *ahc, struct scb *scb)
{
	struct hardware_scb *h = scb->hscb;
	const uint32_t sgptr = h->sgptr;
	// Without a valid mark, or when the list was used up, nothing is left over and xs_leftover is
	// not touched.
	if (!(sgptr & SG_RESID_VALID) || (sgptr & SG_LIST_NULL))
		return;
	uint32_t resid;
	if (sgptr & SG_FULL_RESID) {
		resid = (uint32_t)scb->xs->xs_buflen;
	} else {
		const uint32_t resid_sgptr = h->shared_data.status.residual_sgptr;
		if (resid_sgptr & SG_LIST_NULL)
			return;
		if (resid_sgptr & ~SG_PTR_MASK)
			panic("Bogus resid sgptr value 0x%x\n", resid_sgptr);
		// This is what remains of the element in progress. The elements not yet begun are added
		// below.
		resid = h->shared_data.status.residual_datacnt & AHC_SG_LEN_MASK;
		// The pointer names the element after the one in progress; the
		// list's bus address is that of element 1. One outside the list
		// is not believed: nothing counts as moved rather than the walk
		// reading past the list.
		const uint32_t at = (resid_sgptr & SG_PTR_MASK) - (uint32_t)scb->sg_list_phys;
		// With four elements of 0x1000, a pointer one element past sg_list_phys gives k = 1, the
		// element in progress. A remaining count of 0x200 plus elements 2 and 3 makes 0x2200.
		const u_int k = at / sizeof(struct ahc_dma_seg);
		if ((resid_sgptr & SG_PTR_MASK) < (uint32_t)scb->sg_list_phys || k >= scb->sg_count) {
			printf("%s: residual S/G pointer 0x%x outside the list\n", ahc->name,
			    resid_sgptr);
			resid = (uint32_t)scb->xs->xs_buflen;
		} else {
			const struct ahc_dma_seg *sg = scb->sg_list + k;
			for (u_int i = k + 1; i < scb->sg_count && !(sg->len & AHC_DMA_LAST_SEG); i++) {
				sg++;
				resid += sg->len & AHC_SG_LEN_MASK;
			}
		}
	}
	// While sense data is being fetched, the count belongs to that transfer and not to the
	// command's own data.
	if (!(scb->flags & SCB_SENSE))
		scb->xs->xs_leftover = (int)resid;
}

// Takes finished commands from the completion ring until it meets an empty entry. The sync before
// the loop makes the chip's writes visible; the entries are set back to empty as they are used, so
// that old ones are not taken again when the ring wraps.
void
ahc_run_qoutfifo(struct ahc_softc *ahc)
{
	bus_dmamap_sync(ahc->parent_dmat, ahc->shared_data_dmamap, 0, AHC_QUEUE_SIZE,
	    BUS_DMASYNC_POSTREAD);
	while (ahc->qoutfifo[ahc->qoutfifonext] != SCB_LIST_NULL) {
		const u_int tag = ahc->qoutfifo[ahc->qoutfifonext];
		// Entries go back to empty four at a time, as one word.
		if ((ahc->qoutfifonext & 0x03) == 0x03) {
			// At position 7, entries 4 to 7 become empty together. The tag of entry 7 has been
			// read already, so clearing it here loses nothing.
			const u_int base = ahc->qoutfifonext & ~0x3u;
			for (u_int i = 0; i < 4; i++)
				ahc->qoutfifo[base + i] = SCB_LIST_NULL;
			bus_dmamap_sync(ahc->parent_dmat, ahc->shared_data_dmamap, base, 4,
			    BUS_DMASYNC_PREREAD);
		}
		// Moved on before ahc_done is called, so the position is already right if completing a
		// command leads back here.
		ahc->qoutfifonext++;
		struct scb *scb = ahc_lookup_scb(ahc, tag);
		// A tag without a command is reported and passed over, so that one stray entry does not
		// hold up the rest.
		if (scb == nullptr) {
			printf("%s: WARNING no command for scb %d (cmdcmplt)\nQOUTPOS = %d\n",
			    ahc->name, tag, (ahc->qoutfifonext - 1) & 0xff);
			continue;
		}
		// The chip may have written status into this SCB, so the sync has to come before sgptr is
		// read.
		if (ahc->scb_data->hscb_dmamap != nullptr)
			bus_dmamap_sync(ahc->parent_dmat, ahc->scb_data->hscb_dmamap,
			    (bus_addr_t)tag * sizeof(struct hardware_scb),
			    sizeof(struct hardware_scb), BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		if (scb->hscb->sgptr & SG_RESID_VALID)
			ahc_calc_residual(ahc, scb);
		ahc_done(ahc, scb);
	}
}

// Records the choice in the tagenable mask of our own id's record; SCBs already queued are not
// changed here. reject_tag uses it through ahc_set_tags when a target refuses simple tags.
void
ahc_platform_set_tags(struct ahc_softc *ahc, struct ahc_devinfo *d, int enable)
{
	struct ahc_tmode_tstate *tstate;
	ahc_fetch_transinfo(ahc, d->channel, d->our_scsiid, d->target, &tstate);
	if (enable)
		tstate->tagenable |= d->target_mask;
	else
		tstate->tagenable &= (uint16_t)~d->target_mask;
}

void
ahc_set_tags(struct ahc_softc *ahc, struct ahc_devinfo *d, int enable)
{
	ahc_platform_set_tags(ahc, d, enable);
}
