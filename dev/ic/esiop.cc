/*
 * Sets up and runs the memory the driver shares with the SCRIPTS processor: the program itself,
 * the scheduler ring that follows it, the per-target tables behind that, and a done ring in host
 * memory. Attaching initialises the lists, takes one tag table for the done ring and then resets,
 * because the reset clears that ring and patches its address into the program. A reset lays
 * SCRIPTS memory out anew and links the known targets again, so word positions don't survive it
 * while target and LUN records do. Commands and tag tables come from pools that grow a page at a
 * time, and completions are matched back to commands through the target, LUN and tag packed in a
 * done slot.
 */
#include "dev/ic/esiopvar.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/kmem.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "dev/ic/esiop_script.h"
#include "dev/scsipi/scsiconf.h"

int esiop_stat_intr, esiop_stat_intr_shortxfer, esiop_stat_intr_xferdisc, esiop_stat_intr_sdp,
    esiop_stat_intr_done, esiop_stat_intr_qfull;

namespace {

// A byte offset, added to the program's bus address when the chip is started. The constants below
// are divided by 4 because esiop_script_read and esiop_script_write take word indexes.
constexpr uint32_t ENT_RESELECT = Ent_esiop_script_reselect;
constexpr uint32_t NWORDS = sizeof(esiop_script) / sizeof(esiop_script[0]);
static_assert(NWORDS == ESIOP_MSGIN_WORD, "the message buffer follows the program");
// The words the reset rewrites with addresses known only then.
constexpr uint32_t TARGTBL_WORD = Ent_esiop_script_targ_table / 4,	// 40
	DONE_RELOAD_WORD = Ent_esiop_script_done_wrap / 4,		// 194
	SCHED_RELOAD_WORD = Ent_esiop_script_sched_wrap / 4;		// 274
static_assert(TARGTBL_WORD == 40 && DONE_RELOAD_WORD == 194 && SCHED_RELOAD_WORD == 274,
    "the address loads where the reset patches them");

void
wr(struct esiop_softc *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

void
wr4(struct esiop_softc *sc, u_int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

// The records are stored as pointers to target_c, so the cast back holds only while target_c is
// the first member. The index isn't checked here; callers must pass a target within the array.
struct esiop_target *
tgt_of(struct esiop_softc *sc, int target)
{
	return (struct esiop_target *)sc->sc_c.tgt_records[target];
}

struct esiop_lun *
lun_of(struct esiop_softc *sc, int target, int lun)
{
	struct esiop_target *t = tgt_of(sc, target);
	return t == nullptr ? nullptr : (struct esiop_lun *)(void *)t->target_c.lun_records[lun];
}

// table points at siop_tables inside the block, so this cast needs siop_tables to stay the first
// member of esiop_xfer.
struct esiop_xfer *
xfer_of(struct esiop_cmd *cmd)
{
	return (struct esiop_xfer *)(void *)cmd->cmd_c.table;
}

// Four MOVE-immediate words loading the bytes of addr, one per word.
void
patch_addr_loads(struct esiop_softc *sc, uint32_t first, uint32_t opcode, uint32_t addr)
{
	// An instruction takes two words, hence the step of 2, and adding k << 16 moves on to the next
	// register byte. With opcode 0x78640000 and addr 0x12345678 the words written are 0x78647800,
	// 0x78655600, 0x78663400 and 0x78671200, low address byte first.
	for (uint32_t k = 0; k < 4; k++)
		esiop_script_write(sc, first + 2 * k,
		    (opcode + (k << 16)) | ((addr >> (8 * k)) & 0xff) << 8);
}

// Undoes a page that was only partly built. The page and its commands were zeroed on allocation,
// so a null map or a zero segment length means that step was never reached. It must not be used
// once the commands are on the free list, since it doesn't unlink them.
void
free_page(struct esiop_softc *sc, struct esiop_cbd_page *p, int ncreated)
{
	for (int i = 0; i < ncreated; i++) {
		if (p->cmds[i].cmd_c.data_map != nullptr)
			bus_dmamap_destroy(sc->sc_c.dma_tag, p->cmds[i].cmd_c.data_map);
		if (p->cmds[i].cmd_c.cmd_map != nullptr)
			bus_dmamap_destroy(sc->sc_c.dma_tag, p->cmds[i].cmd_c.cmd_map);
	}
	if (p->map != nullptr) {
		bus_dmamap_unload(sc->sc_c.dma_tag, p->map);
		bus_dmamap_destroy(sc->sc_c.dma_tag, p->map);
	}
	if (p->xfers != nullptr)
		bus_dmamem_unmap(sc->sc_c.dma_tag, p->xfers, PAGE_SIZE);
	if (p->seg.ds_len != 0)
		bus_dmamem_free(sc->sc_c.dma_tag, &p->seg, 1);
	kmem_free(p->cmds, sizeof(struct esiop_cmd) * ESIOP_NCMDPB);
	kmem_free(p, sizeof(*p));
}

} // namespace

uint32_t
esiop_script_read(struct esiop_softc *sc, uint32_t word)
{
	// Chip RAM is reached through bus space, while a program in host memory is stored in the
	// chip's byte order and has to be converted.
	if (sc->sc_c.feature_flags & SIOPF_RAM)
		return bus_space_read_4(sc->sc_c.ram_tag, sc->sc_c.ram_handle, word * 4);
	return siop_ctoh32(&sc->sc_c, sc->sc_c.script_kva[word]);
}

void
esiop_script_write(struct esiop_softc *sc, uint32_t word, uint32_t v)
{
	if (sc->sc_c.feature_flags & SIOPF_RAM)
		bus_space_write_4(sc->sc_c.ram_tag, sc->sc_c.ram_handle, word * 4, v);
	else
		sc->sc_c.script_kva[word] = siop_htoc32(&sc->sc_c, v);
}

void
esiop_script_sync(struct esiop_softc *sc, int ops)
{
	// Only a program in host memory sits behind a DMA map. The callers pair a POST sync before
	// reading words the chip may have changed with a PRE sync after their own writes.
	if (!(sc->sc_c.feature_flags & SIOPF_RAM))
		bus_dmamap_sync(sc->sc_c.dma_tag, sc->sc_c.script_map, 0, PAGE_SIZE, ops);
}

void
esiop_table_sync(struct esiop_cmd *cmd, int ops)
{
	struct siop_common_adapter *sc = cmd->cmd_c.sc;
	// One map covers the whole page of blocks, so the block's place in it is its bus address less
	// that of the page. Syncing just this range leaves the neighbouring commands alone.
	const bus_addr_t off = cmd->cmd_c.dsa - cmd->page->map->dm_segs[0].ds_addr;
	bus_dmamap_sync(sc->dma_tag, cmd->page->map, off, sizeof(struct esiop_xfer), ops);
}

// Adds one page of commands to the pool. Failure is only logged and leaves the pool as it was, so
// callers must look at the free list and not expect a result.
void
esiop_morecbd(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	device_t dev = c->dev;
	auto *p = (struct esiop_cbd_page *)kmem_zalloc(sizeof(struct esiop_cbd_page), KM_NOSLEEP);
	if (p == nullptr) {
		aprint_error_dev(dev, "can't allocate memory for command descriptors head\n");
		return;
	}
	p->cmds = (struct esiop_cmd *)kmem_zalloc(sizeof(struct esiop_cmd) * ESIOP_NCMDPB,
	    KM_NOSLEEP);
	if (p->cmds == nullptr) {
		aprint_error_dev(dev, "can't allocate memory for command descriptors\n");
		kmem_free(p, sizeof(*p));
		return;
	}
	void *kva = nullptr;
	if (siop_dma_page(c, "cbd", "cbd", &p->seg, &kva, &p->map) != 0) {
		// Whatever the failed call did set up is recorded in the page first, so that free_page can
		// release it.
		p->xfers = (struct esiop_xfer *)kva;
		free_page(sc, p, 0);
		return;
	}
	p->xfers = (struct esiop_xfer *)kva;
	const uint32_t base = (uint32_t)p->map->dm_segs[0].ds_addr;
	// Every map first; the commands go on the free list only once the
	// whole page is ready, so a failure leaves none of them behind.
	for (int i = 0; i < ESIOP_NCMDPB; i++) {
		if (siop_cmd_maps_create(c, &p->cmds[i].cmd_c) != 0) {
			// The count includes the command that failed, as it may own one map and lack the
			// other.
			free_page(sc, p, i + 1);
			return;
		}
	}
	for (int i = 0; i < ESIOP_NCMDPB; i++) {
		struct esiop_cmd *cmd = &p->cmds[i];
		struct esiop_xfer *x = &p->xfers[i];
		memset(x, 0, sizeof(*x));
		cmd->cmd_c.sc = c;
		cmd->page = p;
		cmd->cmd_c.table = &x->siop_tables;
		// Command i always goes with block i, and dsa is the address the chip knows the command
		// by: it is what the scheduler ring, the LUN tables and the tag tables hold.
		cmd->cmd_c.dsa = base + (uint32_t)(sizeof(struct esiop_xfer) * i);
		cmd->cmd_c.status = CMDST_FREE;
		const uint32_t dsa = cmd->cmd_c.dsa;
		siop_table_init(c, &x->siop_tables, dsa);
	}
	// The free list is also changed at interrupt time, when esiop_scsicmd_end returns commands.
	// Only the linking needs protection; the allocations above touch nothing shared.
	const int s = splbio();
	for (int i = 0; i < ESIOP_NCMDPB; i++)
		TAILQ_INSERT_TAIL(&sc->free_list, &p->cmds[i], next);
	TAILQ_INSERT_TAIL(&sc->cmds, p, next);
	c->adapter.hba_slots += ESIOP_NCMDPB;
	splx(s);
}

// Cuts one DMA page into four tables of 256 words, 1024 bytes each. They share the block's map, so
// tbl_offset is kept for syncing a single table; table 2, for instance, starts 2048 bytes into the
// page.
void
esiop_moretagtbl(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	auto *blk = (struct esiop_tagtbl_block *)kmem_zalloc(sizeof(struct esiop_tagtbl_block), KM_NOSLEEP);
	if (blk == nullptr) {
		aprint_error_dev(c->dev, "can't allocate memory for tag DSA table block\n");
		return;
	}
	auto *tbls = (struct esiop_tagtbl *)kmem_zalloc(sizeof(struct esiop_tagtbl) * 4, KM_NOSLEEP);
	if (tbls == nullptr) {
		aprint_error_dev(c->dev, "can't allocate memory for command descriptors\n");
		kmem_free(blk, sizeof(*blk));
		return;
	}
	void *kva = nullptr;
	if (siop_dma_page(c, "tbl", "tbls", &blk->seg, &kva, &blk->blkmap) != 0) {
		if (kva != nullptr)
			bus_dmamem_unmap(c->dma_tag, kva, PAGE_SIZE);
		if (blk->seg.ds_len != 0)
			bus_dmamem_free(c->dma_tag, &blk->seg, 1);
		kmem_free(tbls, sizeof(struct esiop_tagtbl) * 4);
		kmem_free(blk, sizeof(*blk));
		return;
	}
	const uint32_t base = (uint32_t)blk->blkmap->dm_segs[0].ds_addr;
	const int s = splbio();
	for (int i = 0; i < 4; i++) {
		struct esiop_tagtbl *t = &tbls[i];
		t->tblblk = blk;
		t->tbl_offset = (bus_addr_t)(1024 * i);
		t->tbl = (uint32_t *)((char *)kva + 1024 * i);
		t->tbl_dsa = base + (uint32_t)(1024 * i);
		// Entry e starts out holding e itself, not a command address. esiop_start overwrites it
		// when a command with that tag is started.
		for (uint32_t e = 0; e < 256; e++)
			t->tbl[e] = siop_htoc32(c, e);
		TAILQ_INSERT_TAIL(&sc->free_tagtbl, t, next);
	}
	TAILQ_INSERT_TAIL(&sc->tag_tblblk, blk, next);
	splx(s);
}

void
esiop_update_scntl3(struct esiop_softc *sc, struct siop_common_tgt *t)
{
	// Position 0 means that the target has no table in SCRIPTS memory, so there is no copy to
	// refresh. The program starts at word 0, and a write there would damage it.
	if (t->table_pos == 0)
		return;
	// The first word of the target's table is a copy of its id word. Negotiation can change the
	// original, and without this write the SCRIPTS would go on using the old transfer settings.
	esiop_script_write(sc, (uint32_t)t->table_pos, t->id);
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

// Gives a target its table in SCRIPTS memory: two head words, then two words per LUN, the untagged
// command's DSA and the tag table's address. For 8 LUNs that is 18 words, and LUN 3 uses words 8
// and 9. Space is only handed out, never returned, until the next reset starts over. The target
// record must already be in tgt_records.
void
esiop_target_register(struct esiop_softc *sc, uint32_t target)
{
	struct siop_common_adapter *c = &sc->sc_c;
	struct esiop_target *t = tgt_of(sc, (int)target);
	const uint32_t len = 2 + 2 * (uint32_t)c->chan.chn_luns;
	// A host page holds fewer LUN tables than 16 targets of 8 LUNs need:
	// the target stays unlinked rather than its table running off the page.
	if (sc->sc_free_offset + len > (uint32_t)c->script_ram_bytes / 4) {
		aprint_error_dev(c->dev, "no SCRIPTS memory for target %d\n", target);
		t->target_c.table_pos = 0;
		return;
	}
	t->target_c.table_pos = (int)sc->sc_free_offset;
	sc->sc_free_offset += len;
	esiop_script_write(sc, (uint32_t)t->target_c.table_pos, t->target_c.id);
	// The SCRIPTS follow bus addresses, so the word index is turned into bytes and added to the
	// program's address.
	esiop_script_write(sc, sc->sc_target_table_offset + target,
	    c->script_busaddr + 4 * (uint32_t)t->target_c.table_pos);
	// After a reset the LUN records still own their tag tables, but the new target table knows
	// nothing of them. The untagged words aren't refilled, as commands from before the reset are
	// ended and not resumed.
	for (int lun = 0; lun < c->chan.chn_luns && lun < 8; lun++) {
		struct esiop_lun *l = lun_of(sc, (int)target, lun);
		if (l != nullptr && l->lun_tagtbl != nullptr)
			esiop_script_write(sc, (uint32_t)t->target_c.table_pos + 3 + 2 * (uint32_t)lun,
			    l->lun_tagtbl->tbl_dsa);
	}
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

// Gives a LUN the tag table it needs for tagged commands. It does nothing when the LUN already has
// one, so it can be called again for the same LUN.
void
esiop_add_dev(struct esiop_softc *sc, int target, int lun)
{
	struct esiop_target *t = tgt_of(sc, target);
	struct esiop_lun *l = lun_of(sc, target, lun);
	if (t == nullptr || l == nullptr || l->lun_tagtbl != nullptr)
		return;
	struct esiop_tagtbl *tbl = TAILQ_FIRST(&sc->free_tagtbl);
	if (tbl == nullptr) {
		esiop_moretagtbl(sc);
		tbl = TAILQ_FIRST(&sc->free_tagtbl);
		if (tbl == nullptr) {
			// Without a table the SCRIPTS couldn't find a tagged command on reselection, so
			// tagging is turned off for the whole target.
			t->target_c.flags &= ~TARF_TAG;
			return;
		}
	}
	TAILQ_REMOVE(&sc->free_tagtbl, tbl, next);
	l->lun_tagtbl = tbl;
	// The LUN keeps its table even if the target is unlinked; esiop_target_register writes the
	// address when a later reset finds room.
	if (t->target_c.table_pos == 0)
		return;
	esiop_script_write(sc, (uint32_t)t->target_c.table_pos + 3 + 2 * (uint32_t)lun, tbl->tbl_dsa);
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
esiop_del_dev(struct esiop_softc *sc, int target, int lun)
{
	struct esiop_target *t = tgt_of(sc, target);
	if (t == nullptr || t->target_c.lun_records[lun] == nullptr)
		return;
	// The tag table stays: the LUN's table word still names it.
	kmem_free(t->target_c.lun_records[lun], sizeof(struct esiop_lun));
	// Clearing the pointer makes lun_of return null, and the next request for this LUN allocates a
	// new record.
	t->target_c.lun_records[lun] = nullptr;
}

// Rebuilds all SCRIPTS memory and both rings, then starts the chip. It serves the first start and
// the recovery from a bus reset alike. It doesn't complete outstanding commands;
// esiop_handle_reset does that afterwards.
void
esiop_reset(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	siop_common_reset(c);
	sc->sc_semoffset = ESIOP_SEM_WORD;
	sc->sc_shedoffset = ESIOP_SCHED_WORD;
	sc->sc_target_table_offset = ESIOP_TARGET_WORD;
	// Target tables are handed out from here on, right after the table of their addresses. Those
	// given out before the reset become invalid, and a target may land elsewhere.
	sc->sc_free_offset = ESIOP_TARGET_WORD + (uint32_t)c->chan.chn_targets;

	for (uint32_t i = 0; i < NWORDS; i++)
		esiop_script_write(sc, i, esiop_script[i]);
	// These lists name the program words that refer to a symbol. The two offsets are relative to
	// the command's block, while the message buffer and the semaphore below need full bus
	// addresses.
	for (uint32_t i : E_tlq_offset_Used)
		esiop_script_write(sc, i, __builtin_offsetof(struct esiop_xfer, tlq));
	for (uint32_t i : E_saved_offset_offset_Used)
		esiop_script_write(sc, i, __builtin_offsetof(struct esiop_xfer, saved_offset));
	for (uint32_t i : E_abs_msgin2_Used)
		esiop_script_write(sc, i, c->script_busaddr + 4 * ESIOP_MSGIN_WORD);
	for (uint32_t i : E_abs_sem_Used)
		esiop_script_write(sc, i, c->script_busaddr + 4 * ESIOP_SEM_WORD);
	if (c->feature_flags & SIOPF_LED0) {
		const uint32_t on1 = Ent_esiop_script_led_on1 / 4, on2 = Ent_esiop_script_led_on2 / 4,
			       off = Ent_esiop_script_led_off / 4;
		for (uint32_t k = 0; k < 2; k++) {
			esiop_script_write(sc, on1 + k, esiop_led_on[k]);
			esiop_script_write(sc, on2 + k, esiop_led_on[k]);
			esiop_script_write(sc, off + k, esiop_led_off[k]);
		}
	}

	// esiop_start takes a slot only if it carries the free flag, so without this pass the ring
	// would look full.
	for (uint32_t i = 0; i < ESIOP_NSLOTS; i++)
		esiop_script_write(sc, sc->sc_shedoffset + i, A_f_cmd_free);
	// The driver's slot index, the chip's index in SCRATCHE and its ring pointer in SCRATCHD must
	// start together. Otherwise commands would be put in slots the SCRIPTS aren't looking at. The
	// patched instructions reload the pointer when the ring wraps.
	sc->sc_currschedslot = 0;
	wr(sc, SIOP_SCRATCHE, 0);
	const uint32_t ring = c->script_busaddr + 4 * sc->sc_shedoffset;
	wr4(sc, SIOP_SCRATCHD, ring);
	patch_addr_loads(sc, SCHED_RELOAD_WORD, 0x78640000u, ring);

	// Zero marks an empty done slot. A value left from before the reset would be taken for a
	// completion.
	for (int i = 0; i < 256; i++)
		sc->sc_done_slot[i] = 0;
	bus_dmamap_sync(c->dma_tag, sc->sc_done_map, sc->sc_done_offset, 1024,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	sc->sc_currdoneslot = 0;
	wr(sc, SIOP_SCRATCHE + 2, 0);
	const uint32_t done = (uint32_t)sc->sc_done_map->dm_segs[0].ds_addr +
	    (uint32_t)sc->sc_done_offset;
	wr4(sc, SIOP_SCRATCHF, done);
	patch_addr_loads(sc, DONE_RELOAD_WORD, 0x786c0000u, done);

	// With no valid flags in SCRATCHC, current_cmd finds no command until the SCRIPTS have named
	// one.
	wr4(sc, SIOP_SCRATCHC, 0);
	const uint32_t tt = c->script_busaddr + 4 * sc->sc_target_table_offset;
	for (uint32_t k = 0; k < 4; k++) {
		const uint32_t w = TARGTBL_WORD + 2 * k;
		// The address byte is ORed into the instruction already there. This works because the loop
		// above has just restored the unpatched program; run twice without that, it would mix the
		// old and new bytes.
		esiop_script_write(sc, w, esiop_script_read(sc, w) | ((tt >> (8 * k)) & 0xff) << 8);
	}
	for (uint32_t target = 0; target < (uint32_t)c->chan.chn_targets && target < 16; target++)
		if (c->tgt_records[target] != nullptr)
			esiop_target_register(sc, target);

	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// Writing DSP sets the chip running, so this must stay last, after the tables are complete and
	// synced.
	wr4(sc, SIOP_DSP, c->script_busaddr + ENT_RESELECT);
}

void
esiop_attach(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	if (siop_common_attach(c) != 0)
		return;
	TAILQ_INIT(&sc->cmds);
	TAILQ_INIT(&sc->free_list);
	TAILQ_INIT(&sc->free_tagtbl);
	TAILQ_INIT(&sc->tag_tblblk);
	sc->sc_currschedslot = 0;
	c->adapter.hba_periph_max = ESIOP_NTAG;
	c->adapter.hba_request = esiop_scsipi_request;
	esiop_moretagtbl(sc);
	// A tag table has the same 256 words as the done ring, so one is taken from the pool for good.
	// This has to happen before esiop_reset, which writes through sc_done_slot.
	struct esiop_tagtbl *done = TAILQ_FIRST(&sc->free_tagtbl);
	if (done == nullptr) {
		aprint_error_dev(c->dev, "no memory for command done ring\n");
		return;
	}
	TAILQ_REMOVE(&sc->free_tagtbl, done, next);
	sc->sc_done_map = done->tblblk->blkmap;
	sc->sc_done_offset = done->tbl_offset;
	sc->sc_done_slot = done->tbl;
	siop_resetbus(c);
	esiop_reset(sc);
	config_found_ia(c->dev, "scsi", &c->chan, scsiprint);
}

// Collects commands that ended with good status, from the interrupt handler as well as before a
// new request. The caller must be at splbio, as LUN slots and the free list change here.
void
esiop_checkdone(struct esiop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	esiop_script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	const uint32_t sem = esiop_script_read(sc, sc->sc_semoffset);
	// The done bit is cleared before the ring is read. A command finishing during the scan sets it
	// again, so its slot is found on a later call even if this scan misses it.
	esiop_script_write(sc, sc->sc_semoffset, sem & ~A_sem_done);
	// esiop_start cleared the start bit when it froze the channel. Seeing it set means the SCRIPTS
	// have been through the scheduler since, so slots may be free again.
	if ((sc->sc_flags & ESIOP_CHAN_NOSLOT) && (sem & A_sem_start)) {
		sc->sc_flags &= ~ESIOP_CHAN_NOSLOT;
		scsipi_channel_thaw(&c->chan, 1);
	}
	esiop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	if (!(sem & A_sem_done))
		return;
	bus_dmamap_sync(c->dma_tag, sc->sc_done_map, sc->sc_done_offset, 1024,
	    BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	bool any = false;
	for (;;) {
		const uint32_t slot = siop_ctoh32(c, sc->sc_done_slot[sc->sc_currdoneslot]);
		if (slot == 0)
			break;
		any = true;
		// The slot is emptied before moving on, so that it reads as the end of the ring when the
		// index comes round again.
		sc->sc_done_slot[sc->sc_currdoneslot] = 0;
		sc->sc_currdoneslot = (sc->sc_currdoneslot + 1) % 256;
		// A part counts only if its flag is set, and -1 stands for missing. Target 3, LUN 1, tag 5
		// arrives as 0x05010300 plus the flag bits in the low byte.
		const int target = (slot & A_f_c_target) ? (int)((slot >> 8) & 0xff) : -1;
		const int lun = (slot & A_f_c_lun) ? (int)((slot >> 16) & 0xff) : -1;
		const int tag = (slot & A_f_c_tag) ? (int)((slot >> 24) & 0xff) : -1;
		struct esiop_target *t = target >= 0 && target < 16 ? tgt_of(sc, target) : nullptr;
		if (t == nullptr) {
			printf("esiop_target (target %d) not valid\n", target);
			continue;
		}
		struct esiop_lun *l = lun >= 0 && lun < 8 ? lun_of(sc, target, lun) : nullptr;
		if (l == nullptr) {
			printf("esiop_lun (target %d lun %d) not valid\n", target, lun);
			continue;
		}
		struct esiop_cmd *cmd = tag >= 0 ? l->tactive[tag] : l->active;
		if (cmd == nullptr) {
			printf("esiop_cmd (target %d lun %d tag %d) not valid\n", target, lun, tag);
			continue;
		}
		esiop_table_sync(cmd, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint32_t status = siop_ctoh32(c, cmd->cmd_c.table->status);
		if (status != 0) {
			printf("command for T/L/Q %d/%d/%d status %d\n", target, lun, tag, status);
			continue;
		}
		cmd->cmd_c.xfer->xs_status_byte = 0;
		// The LUN's slot must be empty before the command is ended: a new command with the same
		// tag would otherwise hit the "tag not free" panic in esiop_start.
		if (tag >= 0)
			l->tactive[tag] = nullptr;
		else
			l->active = nullptr;
		struct esiop_xfer *x = xfer_of(cmd);
		// run_xfer sets saved_offset to 0xffffffff, which means that no offset was saved and 0 is
		// passed on.
		const int offset = x->saved_offset != 0xffffffffu ? ((uint8_t *)x)[237] : 0;
		esiop_scsicmd_end(cmd, offset);
	}
	if (any)
		bus_dmamap_sync(c->dma_tag, sc->sc_done_map, sc->sc_done_offset, 1024,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
esiop_dump_script(struct esiop_softc *sc)
{
	for (uint32_t i = 0; i < 1024 && i < (uint32_t)sc->sc_c.script_ram_bytes / 4; i += 2) {
		const uint32_t w = esiop_script_read(sc, i);
		printf("0x%04x: 0x%08x 0x%08x", i * 4, w, esiop_script_read(sc, i + 1));
		// Memory moves, with 110 in the top three bits, are three words long. The extra increment
		// keeps the listing on instruction boundaries: one at word 10 prints words 10 to 12 and
		// the next line starts at 13.
		if ((w & 0xe0000000) == 0xc0000000) {
			printf(" 0x%08x", esiop_script_read(sc, i + 2));
			i++;
		}
		printf("\n");
	}
}

void
esiop_printstats(void)
{
	printf("esiop_stat_intr %d\n", esiop_stat_intr);
	printf("esiop_stat_intr_shortxfer %d\n", esiop_stat_intr_shortxfer);
	printf("esiop_stat_intr_xferdisc %d\n", esiop_stat_intr_xferdisc);
	printf("esiop_stat_intr_sdp %d\n", esiop_stat_intr_sdp);
	printf("esiop_stat_intr_done %d\n", esiop_stat_intr_done);
	printf("esiop_stat_intr_lunresel %d\n", 0);
	printf("esiop_stat_intr_qfull %d\n", esiop_stat_intr_qfull);
}
