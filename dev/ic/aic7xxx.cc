// The aic7xxx chip core: the chip interface (registers, pause and unpause,
// the identity of a connection, the busy-target table), the sequencer
// program's download with its patches and relocation, the chip reset and
// the sequencer's restart and critical sections, and the card-state dump.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"

const char *const ahc_chip_names[14] = {
	"NONE", "aic7770", "aic7850", "aic7855", "aic7859", "aic7860", "aic7870",
	"aic7880", "aic7895", "aic7895C", "aic7890/91", "aic7896/97", "aic7892", "aic7899",
};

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

int
ahc_is_paused(struct ahc_softc *ahc)
{
	return (ahc_inb(ahc, HCNTRL) & PAUSE) != 0;
}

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
	d->target_mask = (uint16_t)(1u << d->target_offset);
}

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
	ahc_busy_tcl(ahc, tcl, SCB_LIST_NULL);
}

// Patch conditions: true keeps the stretch.
namespace {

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

const struct ahc_seq_image ahc_builtin_seq = {
	seqprog, sizeof(seqprog) / sizeof(seqprog[0]),
	patches, sizeof(patches) / sizeof(patches[0]),
	critical_sections, sizeof(critical_sections) / sizeof(critical_sections[0]),
};

// Program download.

void
ahc_download_constants(u_int c, uint8_t out[7])
{
	out[0] = 0;
	out[1] = 1;
	out[2] = (uint8_t)(c - 1);
	out[3] = (uint8_t)(0u - c);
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
	while (*cursor < img->npatches && img->patches[*cursor].begin == i) {
		const struct patch *p = &img->patches[*cursor];
		if (p->patch_func(ahc) == 0) {
			*skip_addr = i + p->skip_instr;
			// A record that skips nothing more than itself still
			// moves on.
			*cursor += p->skip_patch ? p->skip_patch : 1;
		} else {
			(*cursor)++;
		}
	}
	return *skip_addr <= i;
}

// A jump target lowered by the image instructions below it left out.
u_int
ahc_relocate(struct ahc_softc *ahc, const struct ahc_seq_image *img, u_int address)
{
	u_int cursor = 0, skip_addr = 0, offset = 0;
	for (u_int i = 0; i < address;) {
		if (!ahc_check_patch(ahc, img, &cursor, i, &skip_addr)) {
			const u_int end = skip_addr < address ? skip_addr : address;
			offset += end - i;
			i = skip_addr;
		} else {
			i++;
		}
	}
	return address - offset;
}

uint32_t
ahc_fixup_instr(struct ahc_softc *ahc, const struct ahc_seq_image *img, uint32_t w,
    const uint8_t consts[7])
{
	const u_int opcode = (w >> 27) & 0xf;
	const bool use_const = w & 0x80000000u;
	w &= 0x7fffffffu;
	if (opcode == 7)
		panic("Unknown opcode encountered in seq program");
	if (opcode >= 8) {
		const u_int addr = (w >> 17) & 0x3ff;
		if (addr != 0)
			w = (w & ~(0x3ffu << 17)) | ahc_relocate(ahc, img, addr) << 17;
	}
	if (opcode != 5 && use_const) {
		if ((w & 0xff) >= 7)
			panic("%s: download constant %u out of range\n", ahc->name, w & 0xff);
		w = (w & ~0xffu) | consts[w & 0xff];
	}
	if (opcode == 6 && !(ahc->features & AHC_CMD_CHAN)) {
		if ((w & 0xff) != 1)
			panic("%s: BMOV not supported\n", ahc->name);
		// AND with 0xff moves one byte the same way.
		w = (w & ~(0xfu << 27)) | 1u << 27;
		w = (w & ~0xffu) | 0xff;
	}
	if (ahc->features & AHC_ULTRA2) {
		if ((__builtin_popcount(w) & 1) == 0)
			w |= 0x80000000u;
		return w;
	}
	// The older layout.
	uint32_t o = w & 0x1ffff;
	o |= ((w >> 27) & 0xf) << 25;
	if (opcode >= 8)
		o |= ((w >> 17) & 0x3ff) << 16;
	else
		o |= ((w >> 17) & 0x1ff) << 16 | ((w >> 26) & 1) << 24;
	return o;
}

} // namespace

void
ahc_loadseq(struct ahc_softc *ahc)
{
	const struct ahc_seq_image *img = ahc->seq_image ? ahc->seq_image : &ahc_builtin_seq;
	uint8_t consts[7];
	ahc_download_constants(ahc->pci_cachesize, consts);

	struct cs cs_table[16];
	u_int cs_count = 0;
	bool begin_set = false;
	u_int cur_cs = 0;

	ahc_outb(ahc, SEQCTL, PERRORDIS | FAILDIS | FASTMODE | LOADRAM);
	ahc_outb(ahc, SEQADDR0, 0);
	ahc_outb(ahc, SEQADDR1, 0);

	u_int cursor = 0, skip_addr = 0, downloaded = 0;
	for (u_int i = 0; i < img->ninstr; i++) {
		if (!ahc_check_patch(ahc, img, &cursor, i, &skip_addr))
			continue;
		while (cur_cs < img->ncritical) {
			if (img->critical_sections[cur_cs].end <= i) {
				if (begin_set) {
					cs_table[cs_count++].end = (uint16_t)downloaded;
					begin_set = false;
				}
				cur_cs++;
				continue;
			}
			if (img->critical_sections[cur_cs].begin <= i && !begin_set &&
			    cs_count < 16) {
				cs_table[cs_count].begin = (uint16_t)downloaded;
				begin_set = true;
			}
			break;
		}
		const uint32_t w = ahc_fixup_instr(ahc, img, img->seqprog[i], consts);
		for (int b = 0; b < 4; b++)
			ahc_outb(ahc, SEQRAM, (uint8_t)(w >> (8 * b)));
		downloaded++;
	}
	// A section still open when the program ends closes there.
	if (begin_set)
		cs_table[cs_count++].end = (uint16_t)downloaded;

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
	ahc->msgout_len = 0;
	ahc->msgin_index = 0;
	ahc->msg_type = MSG_TYPE_NONE;
	if (ahc_inb(ahc, SCSISIGI) & 0x10)
		ahc_outb(ahc, CLRSINT1, 0x40);	// drop ATN
	ahc_outb(ahc, MSG_OUT, 0x08);
	ahc_outb(ahc, SEQ_FLAGS2, ahc_inb(ahc, SEQ_FLAGS2) & ~0x02);
}

void
ahc_add_curscb_to_free_list(struct ahc_softc *ahc)
{
	ahc_outb(ahc, SCB_TAG, SCB_LIST_NULL);
	if (ahc->flags & AHC_PAGESCBS) {
		ahc_outb(ahc, SCB_NEXT, ahc_inb(ahc, FREE_SCBH));
		ahc_outb(ahc, FREE_SCBH, ahc_inb(ahc, SCBPTR));
	}
}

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
	ahc_outb(ahc, SCSISEQ, ahc_inb(ahc, SCSISEQ_TEMPLATE) & (ENSELI | ENRSELI | ENAUTOATNP));
	if (ahc->features & AHC_CMD_CHAN) {
		ahc_outb(ahc, CCSCBCNT, 0);
		ahc_outb(ahc, CCSCBCTL, 0);
		ahc_outb(ahc, CCSGCTL, 0);
	}
	// An SCB caught in the middle of its DMA is dropped.
	if (ahc_inb(ahc, SEQ_FLAGS2) & 0x01) {
		ahc_add_curscb_to_free_list(ahc);
		ahc_outb(ahc, SEQ_FLAGS2, ahc_inb(ahc, SEQ_FLAGS2) & ~0x01);
	}
	ahc_outb(ahc, SCRATCH_38, 0);
	ahc_outb(ahc, SEQCTL, FASTMODE);
	ahc_outb(ahc, SEQADDR0, 0);
	ahc_outb(ahc, SEQADDR1, 0);
	ahc_unpause(ahc);
}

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
			if (c->begin < seqaddr && c->end >= seqaddr)
				break;
		}
		if (i == ahc->num_critical_sections)
			break;
		if (steps > 2000) {
			printf("%s: Infinite loop in critical section\n", ahc->name);
			ahc_dump_card_state(ahc);
			panic("critical section loop");
		}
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
		if (ahc->features & AHC_DT) {
			ahc_outb(ahc, CLRSINT1, CLRBUSFREE);
			ahc_outb(ahc, CLRINT, CLRSCSIINT);
		}
		ahc_outb(ahc, HCNTRL, ahc->unpause);
		while (!ahc_is_paused(ahc))
			delay(200);
	}
	if (stepping) {
		ahc_outb(ahc, SIMODE0, simode0);
		ahc_outb(ahc, SIMODE1, simode1);
		ahc_outb(ahc, SEQCTL, ahc_inb(ahc, SEQCTL) & ~STEP);
	}
}

int
ahc_reset(struct ahc_softc *ahc)
{
	ahc_pause(ahc);
	if (ahc_inb(ahc, HCNTRL) & CHIPRST)
		ahc->flags |= AHC_NO_BIOS_INIT;

	uint8_t sxfrctl1_a, sxfrctl1_b = 0;
	if ((ahc->chip & AHC_CHIPID_MASK) == AHC_AIC7770) {
		const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
		ahc_outb(ahc, SBLKCTL, sblkctl | SELBUSB);
		sxfrctl1_b = ahc_inb(ahc, SXFRCTL1);
		ahc_outb(ahc, SBLKCTL, sblkctl & ~SELBUSB);
	}
	sxfrctl1_a = ahc_inb(ahc, SXFRCTL1);

	ahc_outb(ahc, HCNTRL, CHIPRST | ahc->pause);
	int wait = 1000;
	do {
		delay(1000);
	} while (--wait && !(ahc_inb(ahc, HCNTRL) & CHIPRSTACK));
	if (wait == 0)
		printf("%s: WARNING - Failed chip reset!  Trying to initialize anyway.\n",
		    ahc->name);
	ahc_outb(ahc, HCNTRL, ahc->pause);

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
	if (ahc->features & AHC_TWIN) {
		const uint8_t sblkctl = ahc_inb(ahc, SBLKCTL);
		ahc_outb(ahc, SBLKCTL, sblkctl | SELBUSB);
		ahc_outb(ahc, SXFRCTL1, sxfrctl1_b);
		ahc_outb(ahc, SBLKCTL, sblkctl & ~SELBUSB);
	}
	ahc_outb(ahc, SXFRCTL1, sxfrctl1_a);
	return 0;
}

int
ahc_softc_init(struct ahc_softc *ahc)
{
	if (ahc->chip & AHC_PCI) {
		ahc->unpause = 0;
	} else {
		ahc->unpause = ahc_inb(ahc, HCNTRL) & IRQMS;
	}
	ahc->pause = ahc->unpause | PAUSE;
	if (ahc->scb_data == nullptr) {
		ahc->scb_data = (struct scb_data *)malloc(sizeof(*ahc->scb_data), M_DEVBUF,
		    M_NOWAIT | M_ZERO);
		if (ahc->scb_data == nullptr)
			return ENOMEM;
	}
	return 0;
}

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
	if (cur_column != nullptr && *cur_column >= wrap_point) {
		printf("\n");
		*cur_column = 0;
	}
	int n = snprintf(line, sizeof(line), "%s[0x%x] ", name, value);
	printf("%s", line);
	if (cur_column != nullptr)
		*cur_column += (u_int)n;
}

namespace {

// A sequencer list of SCB slots linked through SCB_NEXT, at most 256.
void
ahc_dump_list(struct ahc_softc *ahc, const char *title, u_int head, bool with_tag)
{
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
		ahc_outb(ahc, SNSCB_QOFF, (uint8_t)qinpos);
	} else {
		qinpos = ahc_inb(ahc, QINPOS);
	}
	if (ahc->qinfifo != nullptr)
		for (u_int i = qinpos; (uint8_t)i != ahc->qinfifonext; i = (i + 1) & 0xff)
			printf("%d ", ahc->qinfifo[i]);
	printf("\n");

	ahc_dump_list(ahc, "Waiting Queue entries: ", ahc_inb(ahc, WAITING_SCBH), true);
	ahc_dump_list(ahc, "Disconnected Queue entries: ", ahc_inb(ahc, DISCONNECTED_SCBH), true);

	printf("QOUTFIFO entries: ");
	if (ahc->qoutfifo != nullptr) {
		u_int q = ahc->qoutfifonext;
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
