#include "dev/ic/siopvar.h"

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/kmem.h"
#include "sys/param.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "dev/ic/siop_script.h"
#include "dev/scsipi/scsiconf.h"

int siop_stat_intr, siop_stat_intr_shortxfer, siop_stat_intr_xferdisc, siop_stat_intr_sdp,
    siop_stat_intr_saveoffset, siop_stat_intr_done, siop_stat_intr_lunresel,
    siop_stat_intr_qfull;

namespace {

// Entry points of the main program and the DSA loader (bytes).
constexpr uint32_t ENT_RESELECTED = Ent_siop_script_reselected, ENT_SCHED = Ent_siop_script_sched,
	ENT_SLOT0 = Ent_siop_script_script_sched_slot0, ENT_RESELECT = Ent_siop_script_reselect,
	ENT_LUNSW_RETURN = Ent_siop_script_lunsw_return, ENT_MSGIN = Ent_siop_script_msgin,
	ENT_SELECTED = Ent_siop_script_selected, ENT_SEND_MSGOUT = Ent_siop_script_send_msgout,
	ENT_STATUS = Ent_siop_script_status, ENT_EXTMSGDATA = Ent_siop_script_get_extmsgdata,
	ENT_MSGIN_BUF = Ent_siop_script_msgin_buffer;
constexpr uint32_t LDSA_RESEL = 232 + Ent_load_dsa_rdsa, LDSA_SELECT = 232 + Ent_load_dsa_ldsa_select,
	LDSA_DATA = 232 + Ent_load_dsa_ldsa_data;
static_assert(LDSA_RESEL == 272 && LDSA_SELECT == 288 && LDSA_DATA == 324,
    "the DSA loader's entries where the tables put them");
constexpr uint32_t SLOT_FREE = 0x80000000u, SLOT_BUSY = 0x80080000u;
constexpr uint32_t RESELSW_WORD = Ent_siop_script_resel_targ0 / 4;	// 142
constexpr uint32_t SCHED_WORD = ENT_SLOT0 / 4;				// 40
// The slots' address words are written by position; these are the words
// the SCRIPTS name as the scheduler's, reselect switch's and tag switch's.
static_assert(E_abs_script_sched_slot0_Used[0] == SCHED_WORD + 1 &&
    E_abs_script_sched_slot0_Used[39] == SCHED_WORD + 79);
static_assert(E_abs_targ0_Used[0] == RESELSW_WORD + 1 && E_abs_targ0_Used[14] == RESELSW_WORD + 29);
static_assert(E_abs_tag0_Used[0] == 3 && E_abs_tag0_Used[SIOP_NTAG - 1] == 1 + 2 * SIOP_NTAG);

struct siop_softc *
chan_sc(struct scsipi_channel *chan)
{
	return (struct siop_softc *)device_private(chan->chn_hba->hba_dev);
}

void
wr(struct siop_softc *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

void
wr4(struct siop_softc *sc, u_int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_c.reg_tag, sc->sc_c.reg_handle, reg, v);
}

// The SCRIPTS memory by word: on-chip RAM through its window as is, the
// host page in chip order.
uint32_t
script_read(struct siop_softc *sc, uint32_t word)
{
	if (sc->sc_c.feature_flags & SIOPF_RAM)
		return bus_space_read_4(sc->sc_c.ram_tag, sc->sc_c.ram_handle, word * 4);
	return siop_ctoh32(&sc->sc_c, sc->sc_c.script_kva[word]);
}

void
script_write(struct siop_softc *sc, uint32_t word, uint32_t v)
{
	if (sc->sc_c.feature_flags & SIOPF_RAM)
		bus_space_write_4(sc->sc_c.ram_tag, sc->sc_c.ram_handle, word * 4, v);
	else
		sc->sc_c.script_kva[word] = siop_htoc32(&sc->sc_c, v);
}

void
script_sync(struct siop_softc *sc, int ops)
{
	if (!(sc->sc_c.feature_flags & SIOPF_RAM))
		bus_dmamap_sync(sc->sc_c.dma_tag, sc->sc_c.script_map, 0, PAGE_SIZE, ops);
}

void
restart(struct siop_softc *sc, uint32_t entry)
{
	wr4(sc, SIOP_DSP, sc->sc_c.script_busaddr + entry);
}

struct siop_tgt *
tgt_of(struct siop_softc *sc, int target)
{
	return (struct siop_tgt *)sc->sc_c.tgt_records[target];
}

struct siop_lun *
lun_of(struct siop_softc *sc, int target, int lun)
{
	struct siop_tgt *t = tgt_of(sc, target);
	return t == nullptr ? nullptr : (struct siop_lun *)t->tgt_c.lun_records[lun];
}

struct siop_xfer *
xfer_of(struct siop_cmd *cmd)
{
	return (struct siop_xfer *)cmd->cmd_c.table;
}

void
free_page(struct siop_softc *sc, struct siop_cbd_page *p, int ncreated)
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
	kmem_free(p->cmds, sizeof(struct siop_cmd) * SIOP_NCMDPB);
	kmem_free(p, sizeof(*p));
}

} // namespace

void
siop_table_sync(struct siop_cmd *cmd, int ops)
{
	struct siop_common_adapter *sc = cmd->cmd_c.sc;
	const bus_addr_t off = cmd->cmd_c.dsa - cmd->page->map->dm_segs[0].ds_addr;
	bus_dmamap_sync(sc->dma_tag, cmd->page->map, off, sizeof(struct siop_xfer), ops);
}

void
siop_morecbd(struct siop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	device_t dev = c->dev;
	auto *p = (struct siop_cbd_page *)kmem_zalloc(sizeof(struct siop_cbd_page), KM_NOSLEEP);
	if (p == nullptr) {
		aprint_error_dev(dev, "can't allocate memory for command descriptors head\n");
		return;
	}
	p->cmds = (struct siop_cmd *)kmem_zalloc(sizeof(struct siop_cmd) * SIOP_NCMDPB, KM_NOSLEEP);
	if (p->cmds == nullptr) {
		aprint_error_dev(dev, "can't allocate memory for command descriptors\n");
		kmem_free(p, sizeof(*p));
		return;
	}
	void *kva = nullptr;
	if (siop_dma_page(c, "cbd", "cbd", &p->seg, &kva, &p->map) != 0) {
		p->xfers = (struct siop_xfer *)kva;
		free_page(sc, p, 0);
		return;
	}
	p->xfers = (struct siop_xfer *)kva;
	const uint32_t base = (uint32_t)p->map->dm_segs[0].ds_addr;
	// Every map first; the commands go on the free list only once the
	// whole page is ready, so a failure leaves none of them behind.
	for (int i = 0; i < SIOP_NCMDPB; i++) {
		if (siop_cmd_maps_create(c, &p->cmds[i].cmd_c) != 0) {
			free_page(sc, p, i + 1);
			return;
		}
	}
	for (int i = 0; i < SIOP_NCMDPB; i++) {
		struct siop_cmd *cmd = &p->cmds[i];
		struct siop_xfer *x = &p->xfers[i];
		memset(x, 0, sizeof(*x));
		cmd->cmd_c.sc = c;
		cmd->page = p;
		cmd->cmd_c.table = &x->siop_tables;
		cmd->cmd_c.dsa = base + (uint32_t)(sizeof(struct siop_xfer) * i);
		cmd->cmd_c.status = CMDST_FREE;
		const uint32_t dsa = cmd->cmd_c.dsa;
		siop_table_init(c, &x->siop_tables, dsa);
		for (int w = 0; w < 25; w++)
			x->resel[w] = siop_htoc32(c, load_dsa[w]);
		for (uint32_t k = 0; k < 4; k++)
			x->resel[2 * k] = siop_htoc32(c,
			    (0x78100000u + (k << 16)) | ((dsa >> (8 * k)) & 0xff) << 8);
		x->resel[E_ldsa_abs_reselected_Used[0]] = siop_htoc32(c, c->script_busaddr + ENT_RESELECTED);
		x->resel[E_ldsa_abs_reselect_Used[0]] = siop_htoc32(c, c->script_busaddr + ENT_RESELECT);
		x->resel[E_ldsa_abs_selected_Used[0]] = siop_htoc32(c, c->script_busaddr + ENT_SELECTED);
		x->resel[E_ldsa_abs_data_Used[0]] = siop_htoc32(c, dsa + LDSA_DATA);
		x->resel[(LDSA_DATA - 232) / 4] = siop_htoc32(c, SLOT_FREE);
	}
	const int s = splbio();
	for (int i = 0; i < SIOP_NCMDPB; i++)
		TAILQ_INSERT_TAIL(&sc->free_list, &p->cmds[i], next);
	TAILQ_INSERT_TAIL(&sc->cmds, p, next);
	c->adapter.hba_slots += SIOP_NCMDPB;
	splx(s);
}

struct siop_lunsw_area *
siop_get_lunsw(struct siop_softc *sc)
{
	if (sc->free_lo_word + 12 >= sc->free_hi_word)
		return nullptr;
	struct siop_lunsw_area *ls = TAILQ_FIRST(&sc->lunsw_list);
	if (ls != nullptr) {
		TAILQ_REMOVE(&sc->lunsw_list, ls, next);
		return ls;
	}
	ls = (struct siop_lunsw_area *)kmem_zalloc(sizeof(*ls), KM_NOSLEEP);
	if (ls == nullptr)
		return nullptr;
	for (uint32_t i = 0; i < 12; i++)
		script_write(sc, sc->free_lo_word + i, lun_switch[i]);
	script_write(sc, sc->free_lo_word + E_abs_lunsw_return_Used[0],
	    sc->sc_c.script_busaddr + ENT_LUNSW_RETURN);
	ls->first = sc->free_lo_word;
	ls->len = 12;
	sc->free_lo_word += 12;
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	return ls;
}

void
siop_update_scntl3(struct siop_softc *sc, struct siop_common_tgt *t)
{
	struct siop_lunsw_area *ls = ((struct siop_tgt *)t)->lunsw;
	if (ls == nullptr)
		return;
	script_write(sc, ls->first, 0x78030000u | ((t->id >> 24) & 0xff) << 8);
	script_write(sc, ls->first + 2, 0x78050000u | ((t->id >> 8) & 0xff) << 8);
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
siop_add_reselsw(struct siop_softc *sc, int target)
{
	struct siop_tgt *t = tgt_of(sc, target);
	script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	int i = 0;
	for (; i < 15; i++)
		if ((script_read(sc, RESELSW_WORD + 2 * i) & 0xff) == 0xff)
			break;
	if (i == 15)
		panic("siop: resel switch full");
	script_write(sc, RESELSW_WORD + 2 * i, 0x800c0080u | (uint32_t)target);
	script_write(sc, RESELSW_WORD + 2 * i + 1,
	    sc->sc_c.script_busaddr + 4 * t->lunsw->first + Ent_lun_switch_lunsw_entry);
	t->tgt_c.table_pos = i;
	sc->sc_ntargets++;
	for (int lun = 0; lun < 8; lun++) {
		struct siop_lun *l = lun_of(sc, target, lun);
		if (l == nullptr || l->reseloff == 0)
			continue;
		l->reseloff = 0;
		for (auto &tag : l->siop_tag)
			tag.reseloff = 0;
		siop_add_dev(sc, target, lun);
	}
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
siop_add_dev(struct siop_softc *sc, int target, int lun)
{
	struct siop_tgt *t = tgt_of(sc, target);
	struct siop_lun *l = lun_of(sc, target, lun);
	if (t == nullptr || l == nullptr || l->reseloff > 0)
		return;
	struct siop_lunsw_area *ls = t->lunsw;
	// Only the last switch can grow; other LUNs reach 0xff81.
	if (ls->first + ls->len < sc->free_lo_word)
		return;
	const bool tagged = t->tgt_c.flags & TARF_TAG;
	// Room kept for a LUN switch of every target still without one (our
	// own id never needs one).
	const int unswitched = sc->sc_c.chan.chn_targets - 1 - sc->sc_ntargets;
	const uint32_t kept = unswitched > 0 ? 12 * (uint32_t)unswitched : 0;
	if (kept + sc->free_lo_word + 2 + (tagged ? 36 : 0) >= sc->free_hi_word)
		return;
	ls->len += 2;
	const uint32_t lo = sc->free_lo_word;
	script_write(sc, lo, 0x98080000u);
	script_write(sc, lo + 1, 0xff81);
	script_write(sc, lo - 2, 0x800c0000u | (uint32_t)lun);
	script_write(sc, lo - 1, 0);
	l->reseloff = (int)lo - 2;
	sc->free_lo_word += 2;
	if (tagged) {
		sc->free_hi_word -= 36;
		for (uint32_t i = 0; i < 36; i++)
			script_write(sc, sc->free_hi_word + i, tag_switch[i]);
		script_write(sc, (uint32_t)l->reseloff + 1,
		    sc->sc_c.script_busaddr + 4 * sc->free_hi_word);
		for (int tag = 0; tag < SIOP_NTAG; tag++)
			l->siop_tag[tag].reseloff = (int)sc->free_hi_word + 2 + 2 * tag;
	} else {
		l->siop_tag[0].reseloff = l->reseloff;
	}
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

void
siop_del_dev(struct siop_softc *sc, int target, int lun)
{
	struct siop_tgt *t = tgt_of(sc, target);
	if (t == nullptr)
		return;
	if (t->tgt_c.lun_records[lun] != nullptr) {
		kmem_free(t->tgt_c.lun_records[lun], sizeof(struct siop_lun));
		t->tgt_c.lun_records[lun] = nullptr;
	}
	for (auto *l : t->tgt_c.lun_records)
		if (l != nullptr)
			return;
	script_write(sc, RESELSW_WORD + 2 * (uint32_t)t->tgt_c.table_pos, 0x800c00ffu);
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	if (t->lunsw != nullptr)
		TAILQ_INSERT_TAIL(&sc->lunsw_list, t->lunsw, next);
	kmem_free(t, sizeof(*t));
	sc->sc_c.tgt_records[target] = nullptr;
	sc->sc_ntargets--;
}

void
siop_reset(struct siop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	siop_common_reset(c);
	for (uint32_t i = 0; i < 360; i++)
		script_write(sc, i, siop_script[i]);
	for (uint32_t i : E_abs_msgin_Used)
		script_write(sc, i, c->script_busaddr + ENT_MSGIN_BUF);
	if (c->feature_flags & SIOPF_LED0) {
		const uint32_t on1 = Ent_siop_script_led_on1 / 4, on2 = Ent_siop_script_led_on2 / 4,
			       off = Ent_siop_script_led_off / 4;
		for (uint32_t k = 0; k < 2; k++) {
			script_write(sc, on1 + k, siop_led_on[k]);
			script_write(sc, on2 + k, siop_led_on[k]);
			script_write(sc, off + k, siop_led_off[k]);
		}
	}
	sc->free_lo_word = 360;
	sc->free_hi_word = (uint32_t)c->script_ram_bytes / 4;
	sc->sc_ntargets = 0;
	while (struct siop_lunsw_area *ls = TAILQ_FIRST(&sc->lunsw_list)) {
		TAILQ_REMOVE(&sc->lunsw_list, ls, next);
		kmem_free(ls, sizeof(*ls));
	}
	for (int target = 0; target < 16; target++) {
		struct siop_tgt *t = tgt_of(sc, target);
		if (t == nullptr)
			continue;
		if (t->lunsw != nullptr)
			kmem_free(t->lunsw, sizeof(*t->lunsw));
		t->lunsw = siop_get_lunsw(sc);
		if (t->lunsw == nullptr) {
			aprint_error_dev(c->dev, "can't alloc lunsw for target %d\n", target);
			break;
		}
		siop_update_scntl3(sc, &t->tgt_c);
		siop_add_reselsw(sc, target);
	}
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	restart(sc, ENT_RESELECT);
}

void
siop_attach(struct siop_softc *sc)
{
	if (siop_common_attach(&sc->sc_c) != 0)
		return;
	TAILQ_INIT(&sc->cmds);
	TAILQ_INIT(&sc->free_list);
	TAILQ_INIT(&sc->lunsw_list);
	sc->sc_currschedslot = 0;
	sc->sc_c.adapter.hba_periph_max = SIOP_NTAG - 1;
	sc->sc_c.adapter.hba_request = siop_scsipi_request;
	siop_resetbus(&sc->sc_c);
	siop_reset(sc);
	config_found_ia(sc->sc_c.dev, "scsi", &sc->sc_c.chan, scsiprint);
}

// --- Requests -----------------------------------------------------------

namespace {

void
xs_fail(struct scsipi_xfer *xs, int result)
{
	xs->xs_result = result;
	scsipi_done(xs);
}

void
siop_start(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	struct siop_lun *l = lun_of(sc, xs->xs_owner->periph_tgt, xs->xs_owner->periph_lunno);
	const int tag = cmd->cmd_c.tag;

	script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	int slot = sc->sc_currschedslot;
	if (script_read(sc, SCHED_WORD + 2 * (uint32_t)slot) == SLOT_FREE)
		slot = 0;
	else
		slot++;
	if (l->siop_tag[0].active != nullptr)
		panic("siop_start: tagged cmd while untagged running");
	if (tag > 0) {
		if (l->siop_tag[tag].active != nullptr)
			panic("siop_start: tag not free");
		if (tag >= SIOP_NTAG) {
			scsipi_printaddr(xs->xs_owner);
			printf(": tag id %d\n", tag);
			panic("siop_start: invalid tag id");
		}
	}
	for (; slot < SIOP_NSLOTS; slot++)
		if (script_read(sc, SCHED_WORD + 2 * (uint32_t)slot) == SLOT_FREE)
			break;
	if (slot == SIOP_NSLOTS) {
		// Every slot busy: back to the midlayer until a completion.
		scsipi_channel_freeze(&sc->sc_c.chan, 1);
		sc->sc_flags |= SCF_CHAN_NOSLOT;
		xs->xs_result = XS_R_AGAIN;
		xs->xs_status_byte = 0xfe;
		siop_scsicmd_end(cmd);
		return;
	}
	if (cmd->cmd_c.status != CMDST_READY)
		panic("siop_start: bad status");
	cmd->cmd_c.status = CMDST_ACTIVE;
	l->siop_tag[tag].active = cmd;
	if (l->siop_tag[tag].reseloff > 0)
		script_write(sc, (uint32_t)l->siop_tag[tag].reseloff + 1, cmd->cmd_c.dsa + LDSA_RESEL);
	struct siop_xfer *x = xfer_of(cmd);
	x->resel[E_ldsa_abs_slot_Used[0]] = siop_htoc32(&sc->sc_c,
	    sc->sc_c.script_busaddr + ENT_SLOT0 + 8 * (uint32_t)slot);
	siop_table_sync(cmd, BUS_DMASYNC_PREWRITE);
	script_write(sc, SCHED_WORD + 2 * (uint32_t)slot + 1, cmd->cmd_c.dsa + LDSA_SELECT);
	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_reset(&xs->xs_timer, siop_timeout_ticks(xs->xs_time_ms), siop_timeout, cmd);
	script_write(sc, SCHED_WORD + 2 * (uint32_t)slot, SLOT_BUSY);
	sc->sc_currschedslot = slot;
	script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	wr(sc, SIOP_ISTAT, 0x20);	// wake the SCRIPTS
}

void
set_mode(struct siop_softc *sc, struct scsipi_mode_report *xm)
{
	struct siop_tgt *t = tgt_of(sc, xm->mr_target);
	if (t == nullptr)
		return;
	const int s = splbio();
	if (xm->mr_mode & CAP_TAGGED)
		t->tgt_c.flags |= TARF_TAG;
	if ((xm->mr_mode & CAP_WIDE16) && (sc->sc_c.feature_flags & SIOPF_WIDE))
		t->tgt_c.flags |= TARF_WIDE;
	if (xm->mr_mode & CAP_SYNC)
		t->tgt_c.flags |= TARF_SYNC;
	if ((xm->mr_mode & (CAP_WIDE16 | CAP_SYNC)) || t->tgt_c.state == TARST_PROBING)
		t->tgt_c.state = TARST_ASYNC;
	for (int lun = 0; lun < sc->sc_c.chan.chn_luns; lun++)
		if (scsipi_lookup_periph(&sc->sc_c.chan, xm->mr_target, lun) != nullptr)
			siop_add_dev(sc, xm->mr_target, lun);
	splx(s);
}

void
run_xfer(struct siop_softc *sc, struct scsipi_xfer *xs)
{
	struct siop_common_adapter *c = &sc->sc_c;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	const int s = splbio();
	struct siop_cmd *cmd = TAILQ_FIRST(&sc->free_list);
	if (cmd == nullptr) {
		xs_fail(xs, XS_R_NORESOURCE);
		splx(s);
		return;
	}
	TAILQ_REMOVE(&sc->free_list, cmd, next);
	if (cmd->cmd_c.status != CMDST_FREE)
		panic("siop_scsicmd: new cmd not free");
	struct siop_tgt *t = tgt_of(sc, target);
	if (t == nullptr) {
		t = (struct siop_tgt *)kmem_zalloc(sizeof(*t), KM_NOSLEEP);
		if (t == nullptr) {
			aprint_error_dev(c->dev, "can't malloc memory for target %d\n", target);
			goto noresource;
		}
		t->tgt_c.state = TARST_PROBING;
		t->tgt_c.id = (uint32_t)c->clock_divisor << 24 | (uint32_t)target << 16;
		t->lunsw = siop_get_lunsw(sc);
		if (t->lunsw == nullptr) {
			// Not kept without a switch: the next transfer tries again.
			aprint_error_dev(c->dev, "can't alloc lunsw for target %d\n", target);
			kmem_free(t, sizeof(*t));
			goto noresource;
		}
		c->tgt_records[target] = &t->tgt_c;
		siop_update_scntl3(sc, &t->tgt_c);
		siop_add_reselsw(sc, target);
	}
	if (t->tgt_c.lun_records[lun] == nullptr) {
		auto *l = (struct siop_lun *)kmem_zalloc(sizeof(struct siop_lun), KM_NOSLEEP);
		if (l == nullptr) {
			aprint_error_dev(c->dev, "can't alloc siop_lun for target %d lun %d\n", target,
			    lun);
			goto noresource;
		}
		t->tgt_c.lun_records[lun] = (struct siop_common_lun *)(void *)l;
	}
	cmd->cmd_c.target = &t->tgt_c;
	cmd->cmd_c.xfer = xs;
	cmd->cmd_c.flags = 0;
	cmd->cmd_c.status = CMDST_READY;
	if (const int result = siop_load_maps(&cmd->cmd_c); result != 0) {
		cmd->cmd_c.status = CMDST_FREE;
		TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
		xs_fail(xs, result);
		splx(s);
		return;
	}
	cmd->cmd_c.tag = xs->xs_tagmsg != 0 ? xs->xs_tagnum + 1 : 0;
	xs->xs_leftover = xs->xs_buflen;
	xs->xs_status_byte = 0;
	xs->xs_state &= ~XS_ST_DONE;
	siop_setuptables(&cmd->cmd_c);
	cmd->saved_offset = -1;
	siop_table_sync(cmd, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	siop_start(sc, cmd);
	if (xs->xs_ctl & XS_CTL_POLLED)
		siop_poll(xs, siop_timeout, cmd, siop_intr, sc);
	splx(s);
	return;
noresource:
	cmd->cmd_c.status = CMDST_FREE;
	TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
	xs_fail(xs, XS_R_NORESOURCE);
	splx(s);
}

} // namespace

void
siop_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct siop_softc *sc = chan_sc(chan);
	switch (req) {
	case SCSIPI_REQ_RUN:
		run_xfer(sc, (struct scsipi_xfer *)arg);
		break;
	case SCSIPI_REQ_GROW:
		siop_morecbd(sc);
		break;
	case SCSIPI_REQ_SETMODE:
		set_mode(sc, (struct scsipi_mode_report *)arg);
		break;
	}
}

void
siop_scsicmd_end(struct siop_cmd *cmd)
{
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	struct siop_softc *sc = (struct siop_softc *)cmd->cmd_c.sc;
	switch (siop_status_result(xs)) {
	case SCSI_CHECK:
		siop_unqueue(sc, xs->xs_owner->periph_tgt, xs->xs_owner->periph_lunno);
		break;
	case SCSI_QUEUE_FULL:
		siop_stat_intr_qfull++;
		break;
	}
	siop_unload_maps(&cmd->cmd_c);
	cmd->cmd_c.status = CMDST_FREE;
	cmd->cmd_c.xfer = nullptr;
	TAILQ_INSERT_TAIL(&sc->free_list, cmd, next);
	scsipi_done(xs);
}

void
siop_unqueue(struct siop_softc *sc, int target, int lun)
{
	struct siop_lun *l = lun_of(sc, target, lun);
	if (l == nullptr)
		return;
	script_sync(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	for (int tag = 1; tag < SIOP_NTAG; tag++) {
		struct siop_cmd *cmd = l->siop_tag[tag].active;
		if (cmd == nullptr)
			continue;
		for (int slot = 0; slot <= sc->sc_currschedslot; slot++) {
			const uint32_t w = SCHED_WORD + 2 * (uint32_t)slot;
			if (script_read(sc, w + 1) != cmd->cmd_c.dsa + LDSA_SELECT)
				continue;
			if (script_read(sc, w) == SLOT_FREE)
				break;		// already selected: it stays
			script_write(sc, w, SLOT_FREE);
			script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
			cmd->cmd_c.xfer->xs_result = XS_R_AGAIN;
			cmd->cmd_c.xfer->xs_status_byte = 0xfe;
			l->siop_tag[tag].active = nullptr;
			siop_scsicmd_end(cmd);
			break;
		}
	}
	sc->sc_currschedslot = 0;
	for (int slot = SIOP_NSLOTS - 1; slot >= 0; slot--)
		if (script_read(sc, SCHED_WORD + 2 * (uint32_t)slot) != SLOT_FREE)
			sc->sc_currschedslot = slot;
}

void
siop_timeout(void *arg)
{
	struct siop_cmd *cmd = (struct siop_cmd *)arg;
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	scsipi_printaddr(xs->xs_owner);
	printf("command timeout, CDB: ");
	scsipi_print_cdb(xs->xs_cdb);
	printf("\n");
	const int s = splbio();
	siop_resetbus(cmd->cmd_c.sc);
	callout_stop(&xs->xs_timer);
	cmd->cmd_c.flags |= CMDFL_TIMEOUT;
	splx(s);
}

int
siop_handle_qtag_reject(struct siop_cmd *cmd)
{
	struct siop_softc *sc = (struct siop_softc *)cmd->cmd_c.sc;
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	const int target = xs->xs_owner->periph_tgt, lun = xs->xs_owner->periph_lunno;
	struct siop_lun *l = lun_of(sc, target, lun);
	const int tag = cmd->cmd_c.table->msg_out[2];
	if (l->siop_tag[0].active != nullptr) {
		printf("%s: untagged command already running for target %d lun %d (status %d)\n",
		    device_xname(sc->sc_c.dev), target, lun, l->siop_tag[0].active->cmd_c.status);
		return -1;
	}
	if (tag < SIOP_NTAG)
		l->siop_tag[tag].active = nullptr;
	l->siop_tag[0].active = cmd;
	cmd->cmd_c.tag = 0;
	if (l->siop_tag[0].reseloff > 0)
		script_write(sc, (uint32_t)l->siop_tag[0].reseloff + 1, cmd->cmd_c.dsa + LDSA_RESEL);
	siop_table_sync(cmd, BUS_DMASYNC_PREWRITE);
	return 0;
}

void
siop_handle_reset(struct siop_softc *sc)
{
	struct siop_common_adapter *c = &sc->sc_c;
	printf("%s: scsi bus reset\n", device_xname(c->dev));
	siop_reset(sc);
	if (sc->sc_flags & SCF_CHAN_NOSLOT) {
		sc->sc_flags &= ~SCF_CHAN_NOSLOT;
		scsipi_channel_thaw(&c->chan, 1);
	}
	for (int target = 0; target < c->chan.chn_targets; target++) {
		struct siop_tgt *t = tgt_of(sc, target);
		if (t == nullptr)
			continue;
		for (int lun = 0; lun < 8; lun++) {
			struct siop_lun *l = lun_of(sc, target, lun);
			if (l == nullptr)
				continue;
			const int ntag = (t->tgt_c.flags & TARF_TAG) ? SIOP_NTAG : 1;
			for (int tag = 0; tag < ntag; tag++) {
				struct siop_cmd *cmd = l->siop_tag[tag].active;
				if (cmd == nullptr)
					continue;
				struct scsipi_xfer *xs = cmd->cmd_c.xfer;
				scsipi_printaddr(xs->xs_owner);
				printf("command with tag id %d reset\n", tag);
				xs->xs_result = (cmd->cmd_c.flags & CMDFL_TIMEOUT) ? XS_R_TIMED_OUT
										  : XS_R_BUS_RESET;
				xs->xs_status_byte = 0xfe;
				l->siop_tag[tag].active = nullptr;
				cmd->cmd_c.status = CMDST_DONE;
				siop_scsicmd_end(cmd);
			}
		}
		t->tgt_c.state = TARST_ASYNC;
		t->tgt_c.flags &= ~TARF_ISWIDE;
		t->tgt_c.period = t->tgt_c.offset = 0;
		siop_update_xfer_mode(c, target);
	}
	scsipi_async_event(&c->chan, SCSIPI_EV_RESET, nullptr);
}

void
siop_dump_script(struct siop_softc *sc)
{
	for (uint32_t i = 0; i < 1024 && i < (uint32_t)sc->sc_c.script_ram_bytes / 4; i += 2) {
		const uint32_t w = script_read(sc, i);
		printf("0x%04x: 0x%08x 0x%08x", i * 4, w, script_read(sc, i + 1));
		if ((w & 0xe0000000) == 0xc0000000) {
			printf(" 0x%08x", script_read(sc, i + 2));
			i++;
		}
		printf("\n");
	}
}

void
siop_printstats(void)
{
	printf("siop_stat_intr %d\n", siop_stat_intr);
	printf("siop_stat_intr_shortxfer %d\n", siop_stat_intr_shortxfer);
	printf("siop_stat_intr_xferdisc %d\n", siop_stat_intr_xferdisc);
	printf("siop_stat_intr_sdp %d\n", siop_stat_intr_sdp);
	printf("siop_stat_intr_saveoffset %d\n", siop_stat_intr_saveoffset);
	printf("siop_stat_intr_done %d\n", siop_stat_intr_done);
	printf("siop_stat_intr_lunresel %d\n", siop_stat_intr_lunresel);
	printf("siop_stat_intr_qfull %d\n", siop_stat_intr_qfull);
}
