// The Marvell SATA host controller: attachment, the PHY fix-ups, the EDMA
// engine and its request/response rings, interrupts, and the transfer paths
// behind mvsata_ata_bustype (EDMA block requests, PIO block requests and raw
// commands through the shadow task file, resets and timeouts).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/ic/mvsatareg.h"
#include "dev/ic/mvsatavar.h"

// Drives each SATA port in two modes: block transfers go through the EDMA rings, while PIO and raw
// commands use the shadow task file with the engine stopped. A DMA request claims a tag in
// port_reqtbl, gets a slot in the request ring and is matched by that tag when its response
// arrives in mvsata_edma_handle, which passes it to mvsata_bio_intr. Register-based work must stop
// EDMA first and restart it on completion. Resets rewind both rings and bump port_qreset, so a
// handler that is walking responses can tell that its indexes are stale.
extern int hz;

// The array bound is written out and no terminating row follows, so a search must stop after 7
// entries, and the bound has to change along with the rows: a larger bound would add zero-filled
// entries.
const struct mvsata_product mvsata_products[7] = {
	{0x11ab, 0x5082, 1, 1, gen2e, 0},
	{0x11ab, 0x5182, 1, 2, gen2e, 0},
	{0x11ab, 0x6082, 1, 1, gen2e, 0},
	{0x11ab, 0x6192, 1, 2, gen2e, 0},
	{0x11ab, 0x6281, 1, 2, gen2e, 0},
	{0x11ab, 0x7810, 1, 2, gen2e, 0},
	{0x11ab, 0x7820, 1, 2, gen2e, 0},
};

namespace {

inline uint32_t
MVSATA_EDMA_READ_4(struct mvsata_port *p, uint32_t reg)
{
	return bus_space_read_4(p->port_iot, p->port_ioh, reg);
}

inline void
MVSATA_EDMA_WRITE_4(struct mvsata_port *p, uint32_t reg, uint32_t v)
{
	bus_space_write_4(p->port_iot, p->port_ioh, reg, v);
}

// Keeps port_reqqip equal to the request in-pointer register. Other code takes the in index from
// this copy instead of reading the device, so a direct register write that bypassed this helper
// would make the next enqueue use the wrong slot.
inline void
mvsata_set_reqqip(struct mvsata_port *p, uint32_t v)
{
	p->port_reqqip = v;
	MVSATA_EDMA_WRITE_4(p, EDMA_REQQIP, v);
}

// Same pairing for the response out pointer: mvsata_edma_handle starts from the saved port_resqop,
// so the copy and the register must change together.
inline void
mvsata_set_resqop(struct mvsata_port *p, uint32_t v)
{
	p->port_resqop = v;
	MVSATA_EDMA_WRITE_4(p, EDMA_RESQOP, v);
}

inline uint32_t
MVSATA_HC_READ_4(struct mvsata_hc *hc, uint32_t reg)
{
	return bus_space_read_4(hc->hc_iot, hc->hc_ioh, reg);
}

inline void
MVSATA_HC_WRITE_4(struct mvsata_hc *hc, uint32_t reg, uint32_t v)
{
	bus_space_write_4(hc->hc_iot, hc->hc_ioh, reg, v);
}

// Valid only while port_ata_channel is the first member of struct mvsata_port, since the channel
// pointer is simply cast to the port that contains it.
inline struct mvsata_port *
chan_port(struct ata_channel *chp)
{
	return (struct mvsata_port *)chp;
}

inline struct mvsata_softc *
port_sc(struct mvsata_port *p)
{
	return p->port_hc->hc_sc;
}

inline device_t
port_dev(struct mvsata_port *p)
{
	return port_sc(p)->sc_wdcdev.sc_atac.ac_dev;
}

inline void
shadow_write(struct mvsata_port *p, uint32_t off, uint8_t v)
{
	bus_space_write_1(p->port_iot, p->port_ioh, SHADOW_REG_BLOCK_OFFSET + off, v);
}

inline uint8_t
shadow_read(struct mvsata_port *p, uint32_t off)
{
	return bus_space_read_1(p->port_iot, p->port_ioh, SHADOW_REG_BLOCK_OFFSET + off);
}

// Byte offsets inside the shadow block, where each task file register takes a 4-byte slot: 0x04 is
// register 1, 0x18 register 6 and 0x1c register 7. The control register at 0x20 follows directly
// after the eight slots that mvsata_attach maps one by one.
constexpr uint32_t SH_SDH = 0x18, SH_STATUS = 0x1c, SH_DEVCTL = 0x20, SH_ERROR = 0x04;

int mvsata_bio(struct ata_drive *, struct ata_bio *);
void mvsata_reset_drive(struct ata_drive *, int);
void mvsata_reset_channel(struct ata_channel *, int);
int mvsata_exec_command(struct ata_drive *, struct ata_cmdreq *);
// This and the next two hooks do nothing; they fill the reference and pending-kill slots of
// mvsata_ata_bustype, and addref reports success with 0.
int mvsata_addref(struct ata_drive *) { return 0; }
void mvsata_delref(struct ata_drive *) {}
void mvsata_killpending(struct ata_drive *) {}

void mvsata_fix_phy_gen2(struct mvsata_port *);
int mvsata_read_preamps_gen2(struct mvsata_port *);
void mvsata_edma_setup_crqb_gen2e(struct mvsata_port *, int, int, struct ata_bio *);
void mvsatahc_enable_intr_dummy(struct mvsata_port *, int) {}
void *mvsata_edma_resource_prepare(struct mvsata_port *, bus_dma_tag_t, bus_dmamap_t *,
    size_t, int);
void mvsata_edma_resource_purge(struct mvsata_port *, bus_dma_tag_t, bus_dmamap_t, void *);
void mvsata_wdc_cmd_done_end(struct ata_channel *, struct ata_xfer *);

// Maps the 28-bit read and write opcodes used by the PIO and EDMA paths to their 48-bit forms. An
// opcode outside these six panics, so a new command in either path needs a case here before it can
// be used with ATA_LBA48_ADDR.
uint8_t
atacmd_to48(uint8_t cmd32)
{
	switch (cmd32) {
	case WDCC_READ: return WDCC_READ_EXT;
	case WDCC_WRITE: return WDCC_WRITE_EXT;
	case WDCC_READMULTI: return WDCC_READMULTI_EXT;
	case WDCC_WRITEMULTI: return WDCC_WRITEMULTI_EXT;
	case WDCC_READDMA: return WDCC_READDMA_EXT;
	case WDCC_WRITEDMA: return WDCC_WRITEDMA_EXT;
	default:
		panic("atacmd_to48: illegal 32-bit command: %d", cmd32);
	}
}

} // namespace

const struct ata_bustype mvsata_ata_bustype = {
	ATABUS_TYPE_ATA, mvsata_bio, mvsata_reset_drive, mvsata_reset_channel,
	mvsata_exec_command, ata_get_params, mvsata_addref, mvsata_delref, mvsata_killpending,
};

// ---- controller set-up ----

int
mvsata_attach(struct mvsata_softc *sc, const struct mvsata_product *product,
    int (*mvsata_sreset)(struct mvsata_softc *), int (*mvsata_misc_reset)(struct mvsata_softc *),
    int read_pre_amps)
{
	// Indexed by sc_gen - 1, which relies on gen1 and gen2 being 1 and 2. Other generations print
	// as IIe and never index the array.
	static const char *const gens[] = {"I", "II"};
	struct atac *atac = &sc->sc_wdcdev.sc_atac;
	device_t self = atac->ac_dev;

	// The product row is copied first because sc_hc and sc_port set the channel count, the size of
	// the register array and the bounds of the loops below. With 1 controller and 2 ports, that
	// makes 2 channels.
	sc->sc_gen = product->generation;
	sc->sc_hc = product->hc;
	sc->sc_port = product->port;
	sc->sc_flags = product->flags;
	aprint_normal_dev(self, "Gen%s, %dhc, %dport/hc\n",
	    (sc->sc_gen == gen1 || sc->sc_gen == gen2) ? gens[sc->sc_gen - 1] : "IIe",
	    sc->sc_hc, sc->sc_port);

	void (*fix_phy)(struct mvsata_port *) = mvsata_fix_phy_gen2;
	int (*read_preamps)(struct mvsata_port *) = mvsata_read_preamps_gen2;
	sc->sc_edma_setup_crqb = mvsata_edma_setup_crqb_gen2e;
	// A hook already set by the caller of mvsata_attach is kept; the dummy is used only in its
	// absence.
	if (sc->sc_enable_intr == nullptr)
		sc->sc_enable_intr = mvsatahc_enable_intr_dummy;

	atac->ac_caps |= AC_DATA16 | AC_DMA | AC_UDMA;
	atac->ac_pio_max = 4;
	atac->ac_dma_max = 2;
	atac->ac_udma_max = 6;
	atac->ac_channel_list = sc->sc_ata_channels;
	atac->ac_channel_count = sc->sc_hc * sc->sc_port;
	atac->ac_ata_bustype = &mvsata_ata_bustype;
	atac->ac_probe_drives = wdc_sataprobe;
	atac->ac_apply_modes = mvsata_setup_channel;
	sc->sc_wdcdev.cmd_done_end = mvsata_wdc_cmd_done_end;

	// One zeroed register set per channel, indexed by the same channel number that is computed in
	// the port loop. This is the one failure that makes attach return an error; trouble with a
	// single controller or port is reported and skipped.
	sc->sc_wdc_regs = (struct wdc_regset *)kmem_zalloc(
	    sizeof(struct wdc_regset) * (size_t)atac->ac_channel_count, KM_NOSLEEP);
	if (sc->sc_wdc_regs == nullptr) {
		aprint_error_dev(self, "can't allocate wdc regs memory\n");
		return ENOMEM;
	}
	sc->sc_wdcdev.regs = sc->sc_wdc_regs;

	for (int hc = 0; hc < sc->sc_hc; hc++) {
		struct mvsata_hc *mvhc = &sc->sc_hcs[hc];
		mvhc->hc = hc;
		mvhc->hc_sc = sc;
		mvhc->hc_iot = sc->sc_iot;
		if (bus_space_subregion(sc->sc_iot, sc->sc_ioh, MVSATA_HC_BASE(hc), MVSATA_HC_SIZE,
			&mvhc->hc_ioh) != 0) {
			aprint_error_dev(self, "can't subregion SATAHC %d registers\n", hc);
			continue;
		}
		for (int port = 0; port < sc->sc_port; port++) {
			// The allocation is zeroed, which later code depends on: null ring pointers make
			// mvsata_setup_channel allocate the rings, and a null xfer in port_reqtbl marks a free
			// tag.
			auto *mvport = (struct mvsata_port *)kmem_zalloc(sizeof(struct mvsata_port),
			    KM_NOSLEEP);
			if (mvport == nullptr) {
				aprint_error("%s:%d: can't allocate memory for port %d\n",
				    device_xname(self), hc, port);
				continue;
			}
			mvport->port = port;
			mvport->port_hc = mvhc;
			// Starts as nodma so that the EDMA restart and disable calls guarded by this field do
			// nothing until mvsata_edma_config records another mode.
			mvport->port_edmamode = nodma;
			mvport->port_iot = sc->sc_iot;
			mvport->port_dmat = sc->sc_dmat;
			if (bus_space_subregion(mvhc->hc_iot, mvhc->hc_ioh, MVSATA_EDMA_BASE(port),
				MVSATA_EDMA_SIZE, &mvport->port_ioh) != 0) {
				aprint_error("%s:%d: can't subregion EDMA %d registers\n",
				    device_xname(self), hc, port);
				kmem_free(mvport, sizeof(*mvport));
				continue;
			}
			if (bus_space_subregion(mvport->port_iot, mvport->port_ioh, SATA_SS, 4,
				&mvport->port_sata_sstatus) != 0 ||
			    bus_space_subregion(mvport->port_iot, mvport->port_ioh, SATA_SE, 4,
				&mvport->port_sata_serror) != 0 ||
			    bus_space_subregion(mvport->port_iot, mvport->port_ioh, SATA_SC, 4,
				&mvport->port_sata_scontrol) != 0) {
				aprint_error("%s:%d:%d: couldn't subregion sstatus regs\n",
				    device_xname(self), hc, port);
				kmem_free(mvport, sizeof(*mvport));
				continue;
			}
			mvhc->hc_ports[port] = mvport;
			// Channels are numbered across controllers. With 4 ports per controller, for example,
			// port 2 of controller 1 becomes channel 1 * 4 + 2 = 6.
			int channel = hc * sc->sc_port + port;
			struct ata_channel *chp = &mvport->port_ata_channel;
			sc->sc_ata_channels[channel] = chp;
			chp->ch_number = channel;
			chp->ch_ctlr = atac;
			chp->ch_ndrive = 1;
			chp->ch_queue = &mvport->port_ata_queue;

			struct wdc_regset *wdr = &sc->sc_wdc_regs[channel];
			wdr->cmd_iot = mvport->port_iot;
			if (bus_space_subregion(mvport->port_iot, mvport->port_ioh,
				SHADOW_REG_BLOCK_OFFSET, SHADOW_REG_BLOCK_SIZE, &wdr->cmd_baseioh) != 0) {
				aprint_error("%s:%d:%d: couldn't subregion shadow block regs\n",
				    device_xname(self), hc, port);
				continue;
			}
			wdr->cmd_ios = SHADOW_REG_BLOCK_SIZE;
			bool ok = true;
			// The && chain stops mapping at the first failure and keeps ok false, so one test
			// after the control register covers all nine subregions.
			for (int i = 0; i < 8; i++)
				ok = ok && bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh,
				    (bus_size_t)i * 4, 4, &wdr->cmd_iohs[i]) == 0;
			wdr->ctl_iot = wdr->cmd_iot;
			ok = ok && bus_space_subregion(wdr->cmd_iot, wdr->cmd_baseioh, 0x20, 4,
			    &wdr->ctl_ioh) == 0;
			if (!ok) {
				aprint_error("%s:%d:%d: couldn't subregion cmd regs\n",
				    device_xname(self), hc, port);
				continue;
			}
			wdc_init_shadow_regs(chp);
			wdr->sata_iot = mvport->port_iot;
			if (bus_space_subregion(mvport->port_iot, mvport->port_ioh, SATA_SS, 12,
				&wdr->sata_baseioh) != 0) {
				aprint_error("%s:%d:%d: couldn't subregion SATA regs\n",
				    device_xname(self), hc, port);
				continue;
			}
			wdr->sata_control = mvport->port_sata_scontrol;
			wdr->sata_status = mvport->port_sata_sstatus;
			wdr->sata_error = mvport->port_sata_serror;

			int error;
			// These maps are only created here; memory is attached when mvsata_setup_channel finds
			// a drive that uses DMA. Each ring map allows a single segment because the device is
			// given one base address: 32 bytes per request entry and 8 per response entry.
			if ((error = bus_dmamap_create(mvport->port_dmat, 32 * MVSATA_EDMAQ_LEN, 1,
				 32 * MVSATA_EDMAQ_LEN, 0, BUS_DMA_NOWAIT, &mvport->port_crqb_dmamap)) !=
			    0) {
				aprint_error("%s:%d:%d: EDMA CRQB map create failed: error=%d\n",
				    device_xname(self), hc, port, error);
				continue;
			}
			if ((error = bus_dmamap_create(mvport->port_dmat, 8 * MVSATA_EDMAQ_LEN, 1,
				 8 * MVSATA_EDMAQ_LEN, 0, BUS_DMA_NOWAIT, &mvport->port_crpb_dmamap)) !=
			    0) {
				aprint_error("%s:%d:%d: EDMA CRPB map create failed: error=%d\n",
				    device_xname(self), hc, port, error);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_crqb_dmamap);
				continue;
			}
			if ((error = bus_dmamap_create(mvport->port_dmat,
				 MVSATA_EPRD_MAX_SIZE * MVSATA_EDMAQ_LEN, 1,
				 MVSATA_EPRD_MAX_SIZE * MVSATA_EDMAQ_LEN, 0, BUS_DMA_NOWAIT,
				 &mvport->port_eprd_dmamap)) != 0) {
				aprint_error("%s:%d:%d: EDMA ePRD buffer map create failed: error=%d\n",
				    device_xname(self), hc, port, error);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_crpb_dmamap);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_crqb_dmamap);
				continue;
			}
			int i;
			// Each tag owns a data map of up to 0x10000 bytes, so outstanding requests never share
			// one, and loading a buffer at start time needs no map creation.
			for (i = 0; i < MVSATA_EDMAQ_LEN; i++) {
				error = bus_dmamap_create(mvport->port_dmat, 0x10000, MVSATA_MAX_SEGS,
				    0x10000, 0, BUS_DMA_NOWAIT, &mvport->port_reqtbl[i].data_dmamap);
				if (error != 0) {
					aprint_error("%s:%d:%d: EDMA data map(%d) create failed: error=%d\n",
					    device_xname(self), hc, port, i, error);
					break;
				}
			}
			if (i < MVSATA_EDMAQ_LEN) {
				// Unwinds only what was created: if map 5 failed, i is 5 and the loop destroys
				// maps 4 down to 0, after which the three ring maps go in reverse order of
				// creation.
				while (--i >= 0)
					bus_dmamap_destroy(mvport->port_dmat,
					    mvport->port_reqtbl[i].data_dmamap);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_eprd_dmamap);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_crpb_dmamap);
				bus_dmamap_destroy(mvport->port_dmat, mvport->port_crqb_dmamap);
				continue;
			}
			// Must be read before any reset runs the PHY fix-up, which writes this value back into
			// SATA_PHYM2. The default 0x720 lies wholly inside the 0x7e0 field that the fix-up
			// replaces.
			mvport->_fix_phy_param_pre_amps =
			    read_pre_amps ? read_preamps(mvport) : 0x720;
			mvport->_fix_phy = fix_phy;
		}
	}

	// Without a reset routine from the caller, each port is brought to a known state here: EDMA is
	// told to stop, the port is hard reset (which also runs the PHY fix-up), and then the
	// configuration and timer registers are written. They come after the reset so that it can't
	// undo them.
	if (mvsata_sreset == nullptr) {
		for (int hc = 0; hc < sc->sc_hc; hc++) {
			for (int port = 0; port < sc->sc_port; port++) {
				struct mvsata_port *mvport = sc->sc_hcs[hc].hc_ports[port];
				if (mvport == nullptr)
					continue;
				MVSATA_EDMA_WRITE_4(mvport, EDMA_CMD, EDMA_CMD_EDSEDMA);
				mvsata_hreset_port(mvport);
				MVSATA_EDMA_WRITE_4(mvport, EDMA_CFG, sc->sc_parent_pci ? 0x11f : 0x101f);
				for (uint32_t r = EDMA_T; r <= EDMA_TC; r += 4)
					MVSATA_EDMA_WRITE_4(mvport, r, 0);
				MVSATA_EDMA_WRITE_4(mvport, EDMA_IORT, 0xbc);
				MVSATA_EDMA_WRITE_4(mvport, SATA_FISC, 0);
			}
			MVSATA_HC_WRITE_4(&sc->sc_hcs[hc], SATAHC_ICT, 0);
			MVSATA_HC_WRITE_4(&sc->sc_hcs[hc], SATAHC_ITT, 0);
			MVSATA_HC_WRITE_4(&sc->sc_hcs[hc], SATAHC_IC, 0);
		}
	} else {
		// The supplied routine resets the controller as a whole, so the PHY fix-up that
		// mvsata_hreset_port would have applied is run separately for each port that exists.
		mvsata_sreset(sc);
		for (int hc = 0; hc < sc->sc_hc; hc++)
			for (int port = 0; port < sc->sc_port; port++)
				if (struct mvsata_port *mvport = sc->sc_hcs[hc].hc_ports[port])
					mvport->_fix_phy(mvport);
	}
	if (mvsata_misc_reset != nullptr)
		mvsata_misc_reset(sc);

	// Runs last, since it hands the channels to the shared wdc code, which needs the register
	// handles, the hooks and a controller that has finished its reset.
	for (int i = 0; i < atac->ac_channel_count; i++)
		if (sc->sc_ata_channels[i] != nullptr)
			wdcattach(sc->sc_ata_channels[i]);
	return 0;
}

void
mvsata_hreset_port(struct mvsata_port *mvport)
{
	// Pulses the port reset for 25 microseconds and then reapplies the PHY settings. It leaves
	// EDMA unconfigured and stopped: callers that want the engine back must follow with
	// mvsata_edma_config, mvsata_edma_reset_qptr and mvsata_edma_enable, as mvsata_reset_channel
	// does.
	MVSATA_EDMA_WRITE_4(mvport, EDMA_CMD, EDMA_CMD_EATARST);
	delay(25);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_CMD, 0);
	mvport->_fix_phy(mvport);
	if (port_sc(mvport)->sc_gen == gen1)
		delay(1000);
}

namespace {

int
mvsata_read_preamps_gen2(struct mvsata_port *mvport)
{
	// Keeps just the bits under 0x7e0, the same field that mvsata_fix_phy_gen2 clears before
	// merging the saved value back in.
	return (int)(MVSATA_EDMA_READ_4(mvport, SATA_PHYM2) & 0x7e0);
}

void
mvsata_fix_phy_gen2(struct mvsata_port *mvport)
{
	struct mvsata_softc *sc = port_sc(mvport);
	uint32_t reg;
	bool iie_or_rev7 = sc->sc_gen == gen2e || (sc->sc_gen == gen2 && sc->sc_rev == 7);

	// Bit 31 of SATA_PHYM2 is raised and then dropped, with 200 microseconds after each write, and
	// bit 16 is held clear throughout. The register is read again in between so that the second
	// write starts from its current contents.
	if (iie_or_rev7) {
		reg = MVSATA_EDMA_READ_4(mvport, SATA_PHYM2);
		MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM2, (reg & ~(1u << 16)) | 0x80000000u);
		delay(200);
		reg = MVSATA_EDMA_READ_4(mvport, SATA_PHYM2);
		MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM2, reg & 0x7ffeffffu);
		delay(200);
	}
	uint32_t phym3 = MVSATA_EDMA_READ_4(mvport, SATA_PHYM3);
	// Clears bits 24 to 30, 23 and 20, then sets 29, 27, 25 and 23 (0x2a800000). The value read
	// first stays in phym3 because the gen2 branch below needs it.
	reg = (phym3 & ~(0x7f000000u | 0x900000u)) | 0x2a800000u;
	if (sc->sc_model == 0x5082 || sc->sc_model == 0x5182 || sc->sc_model == 0x6082)
		reg &= ~0x1cu;
	MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM3, reg);
	if (iie_or_rev7) {
		reg = MVSATA_EDMA_READ_4(mvport, SATA_PHYM4);
		if (sc->sc_gen == gen2e)
			reg = (reg & 0xa21c0000u) | 5;
		else
			reg = (reg | 1) & ~2u;
		MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM4, reg);
		// On gen2 the SATA_PHYM3 contents from before this function are put back once SATA_PHYM4
		// has been written, so phym3 must not be overwritten on the way.
		if (sc->sc_gen == gen2)
			MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM3, phym3);
	}
	// The saved pre-amp bits replace whatever the reset left under 0x7e0. The gen2e mask
	// 0x3cf00fe0 includes that whole field, so they survive the narrowing, while bit 16 ends up
	// clear in both branches.
	reg = MVSATA_EDMA_READ_4(mvport, SATA_PHYM2);
	reg = (uint32_t)mvport->_fix_phy_param_pre_amps | (reg & ~0x7e0u);
	if (sc->sc_gen == gen2e)
		reg = (reg & 0x3cf00fe0u) | 0x900fu;
	else
		reg &= ~(1u << 16);
	MVSATA_EDMA_WRITE_4(mvport, SATA_PHYM2, reg);
}

} // namespace

// ---- EDMA engine ----

void
mvsata_edma_config(struct mvsata_port *mvport, int mode)
{
	// Sets the queue configuration for the chip generation and records the mode. A hard reset
	// calls for running this again, and the callers here do so before rewinding the pointers and
	// enabling the engine, so the new settings are in place when it starts.
	struct mvsata_softc *sc = port_sc(mvport);
	uint32_t reg = MVSATA_EDMA_READ_4(mvport, EDMA_CFG);
	reg = (reg | 0x1f) & ~0x220u;
	if (sc->sc_gen == gen1) {
		reg |= 0x100;
	} else if (sc->sc_gen == gen2) {
		reg |= 0x2800;
	} else {
		reg = (reg | 0xc00000u) & ~0x90000u;
		if (sc->sc_parent_pci)
			reg |= 0x22800;
	}
	MVSATA_EDMA_WRITE_4(mvport, EDMA_CFG, reg);
	// This mask also decides what mvsata_error reports: it ANDs the latched causes with EDMA_IEM,
	// so a bit left out here is acknowledged there but otherwise ignored.
	MVSATA_EDMA_WRITE_4(mvport, EDMA_IEM, sc->sc_gen == gen1 ? 0x1118u : 0xfddff198u);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_HC, MVSATA_EDMA_READ_4(mvport, EDMA_HC) | 0x4);
	if (sc->sc_gen == gen2e)
		MVSATA_EDMA_WRITE_4(mvport, SATA_VENDOR,
		    MVSATA_EDMA_READ_4(mvport, SATA_VENDOR) & ~0x500u);
	// Recorded for the code that later asks whether EDMA is in use: edma_restart, the PIO and raw
	// command paths, error recovery and channel reset all test it against nodma.
	mvport->port_edmamode = mode;
}

void
mvsata_edma_reset_qptr(struct mvsata_port *mvport)
{
	// Empties both rings by setting in and out indexes to 0. It needs a loaded response map, since
	// the base address comes from its first segment, and a stopped engine. The request base is
	// written as 0 here and supplied with the next in-pointer update, which always carries base
	// and index together.
	bus_addr_t crpb_addr = mvport->port_crpb_dmamap->dm_segs[0].ds_addr;
	MVSATA_EDMA_WRITE_4(mvport, EDMA_REQQBAH, 0);
	mvsata_set_reqqip(mvport, 0);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_REQQOP, 0);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_RESQBAH, 0);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_RESQIP, 0);
	mvsata_set_resqop(mvport, (uint32_t)crpb_addr & EDMA_RESQP_ERPQBAP_MASK);
	mvport->port_prev_erqqop = 0;
	// Lets mvsata_edma_handle notice that a completion it called has reset the rings; without the
	// count it would write its old out index over the fresh one.
	mvport->port_qreset++;
}

void
mvsata_edma_enable(struct mvsata_port *mvport)
{
	MVSATA_EDMA_WRITE_4(mvport, EDMA_CMD, EDMA_CMD_EENEDMA);
}

int
mvsata_edma_disable(struct mvsata_port *mvport, int timeout, int wflags)
{
	// Waits for the engine to go idle before asking it to stop, then waits for the enable bit to
	// drop. Returns 0 at once if EDMA is already off and EBUSY when time runs out. Both waits
	// share one budget of about timeout milliseconds: idle after 3 of 10 leaves 7 for the stop.
	if (!(MVSATA_EDMA_READ_4(mvport, EDMA_CMD) & EDMA_CMD_EENEDMA))
		return 0;
	int ms;
	auto step = [&](const char *wmesg) {
		// A nonzero wflags means the caller may sleep; otherwise each step spins for 1 ms, which
		// is what the transfer paths ask for.
		if (wflags) {
			int t = ata_timeout_ticks(1);
			tsleep(&mvport->port_edmamode, 0, wmesg, t);
		} else {
			delay(1000);
		}
	};
	for (ms = 0; ms < timeout; ms++) {
		if (MVSATA_EDMA_READ_4(mvport, EDMA_S) & EDMA_S_EDMAIDLE)
			break;
		step("mvsata_edma1");
	}
	if (ms >= timeout)
		return EBUSY;
	MVSATA_EDMA_WRITE_4(mvport, EDMA_CMD, EDMA_CMD_EDSEDMA);
	for (; ms < timeout; ms++) {
		if (!(MVSATA_EDMA_READ_4(mvport, EDMA_CMD) & EDMA_CMD_EENEDMA))
			return 0;
		step("mvsata_edma2");
	}
	// Looks once more after the last step, because the enable bit may have dropped during that
	// final wait.
	if (!(MVSATA_EDMA_READ_4(mvport, EDMA_CMD) & EDMA_CMD_EENEDMA))
		return 0;
	aprint_error("%s:%d:%d: unable to stop EDMA\n", device_xname(port_dev(mvport)),
	    mvport->port_hc->hc, mvport->port);
	return EBUSY;
}

namespace {

void
mvsata_edma_setup_crqb_gen2e(struct mvsata_port *mvport, int erqqip, int quetag,
    struct ata_bio *ata_bio)
{
	// Fills one 32-byte request entry at slot erqqip for the tag's descriptor table. The slot and
	// the tag are independent: mvsata_edma_rqq_remove relies on this to move a request to another
	// slot while it keeps its tag, table and data map.
	auto *crqb = (struct crqb_gen2e *)mvport->port_crqb + erqqip;
	bus_addr_t eprd_addr = mvport->port_eprd_dmamap->dm_segs[0].ds_addr +
	    mvport->port_reqtbl[quetag].eprd_offset;
	uint8_t cmd = (ata_bio->flags & ATA_READING) ? WDCC_READDMA : WDCC_WRITEDMA;
	bool ext = ata_bio->flags & ATA_LBA48_ADDR;
	if (ext)
		cmd = atacmd_to48(cmd);
	uint64_t blkno = (uint64_t)ata_bio->start_block;
	uint32_t nblks = (uint32_t)ata_bio->chunk_blocks;
	crqb->cprdbl = (uint32_t)((uint32_t)eprd_addr & ~0xfu);
	crqb->cprdbh = 0;
	// Bit 0 is the read direction and the tag is stored twice, at bits 1 and 17. A read with tag 5
	// gives 1 | 0xa | 0xa0000 = 0xa000b. The response returns the tag in its id.
	crqb->ctrlflg = (uint32_t)(((ata_bio->flags & ATA_READING) ? 1u : 0u) |
	    (uint32_t)quetag << 1 | (uint32_t)quetag << 17);
	crqb->atacommand[0] = (uint32_t)((uint32_t)cmd << 16);
	// The low 24 address bits share a word with the device byte. For block 0x12345678 in 48-bit
	// form the words are 0x40345678 and 0x12; block 0x2345678 in 28-bit form puts bits 24 to 27 in
	// the device byte, giving 0x42345678 and 0.
	if (ext) {
		crqb->atacommand[1] = (uint32_t)((uint32_t)(blkno & 0xffffff) | 0x40u << 24);
		crqb->atacommand[2] = (uint32_t)((uint32_t)((blkno >> 24) & 0xffffff));
	} else {
		crqb->atacommand[1] = (uint32_t)((uint32_t)(blkno & 0xffffff) |
		    (0x40u | (uint32_t)((blkno >> 24) & 0xf)) << 24);
		crqb->atacommand[2] = 0;
	}
	crqb->atacommand[3] = (uint32_t)(nblks & 0xffff);
}

} // namespace

void
mvsata_setup_channel(struct ata_channel *chp)
{
	struct mvsata_port *mvport = chan_port(chp);
	bool edma = false;
	// UDMA wins when a drive has both flags. An ATA drive with either one turns EDMA on for the
	// channel; an ATAPI drive alone does not.
	for (int d = 0; d < chp->ch_ndrive; d++) {
		struct ata_drive *drvp = &chp->ch_drive[d];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI)))
			continue;
		if (drvp->drv_flags & DRV_UDMA)
			drvp->drv_flags &= (uint16_t)~DRV_DMA;
		if ((drvp->drv_flags & DRV_ATA) && (drvp->drv_flags & (DRV_DMA | DRV_UDMA)))
			edma = true;
	}
	if (!edma) {
		if (mvport->port_crqb != nullptr)
			mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_crqb_dmamap,
			    mvport->port_crqb);
		if (mvport->port_crpb != nullptr)
			mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_crpb_dmamap,
			    mvport->port_crpb);
		if (mvport->port_eprd != nullptr)
			mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_eprd_dmamap,
			    mvport->port_eprd);
		mvport->port_crqb = mvport->port_crpb = mvport->port_eprd = nullptr;
		return;
	}
	// Rings that already exist are kept, so this can run again for the same channel without
	// allocating twice. The null tests also let a partly successful set-up be recognised below.
	if (mvport->port_crqb == nullptr)
		mvport->port_crqb = mvsata_edma_resource_prepare(mvport, mvport->port_dmat,
		    &mvport->port_crqb_dmamap, 32 * MVSATA_EDMAQ_LEN, 1);
	if (mvport->port_crpb == nullptr)
		mvport->port_crpb = mvsata_edma_resource_prepare(mvport, mvport->port_dmat,
		    &mvport->port_crpb_dmamap, 8 * MVSATA_EDMAQ_LEN, 0);
	if (mvport->port_eprd == nullptr) {
		mvport->port_eprd = mvsata_edma_resource_prepare(mvport, mvport->port_dmat,
		    &mvport->port_eprd_dmamap, MVSATA_EPRD_MAX_SIZE * MVSATA_EDMAQ_LEN, 1);
		// Splits one allocation into a fixed descriptor table per tag, saving both the device
		// offset and the CPU pointer: tag 3 starts at 3 * MVSATA_EPRD_MAX_SIZE.
		for (int i = 0; i < MVSATA_EDMAQ_LEN && mvport->port_eprd != nullptr; i++) {
			mvport->port_reqtbl[i].eprd_offset = (bus_size_t)i * MVSATA_EPRD_MAX_SIZE;
			mvport->port_reqtbl[i].eprd = (uint8_t *)mvport->port_eprd +
			    (size_t)i * MVSATA_EPRD_MAX_SIZE;
		}
	}
	// All three areas are needed before the engine may run. The order matters too: configure,
	// rewind the pointers, then enable, so that the engine never starts with stale indexes.
	if (mvport->port_crqb != nullptr && mvport->port_crpb != nullptr &&
	    mvport->port_eprd != nullptr) {
		mvsata_edma_config(mvport, dma);
		mvsata_edma_reset_qptr(mvport);
		mvsata_edma_enable(mvport);
		return;
	}
	aprint_error_dev(port_dev(mvport), "channel %d: can't use EDMA\n", chp->ch_number);
	// With any area missing, the DMA flags are dropped from the drives on this channel and
	// whatever was allocated is released. The pointers return to null, so a later call starts
	// afresh.
	for (int d = 0; d < chp->ch_ndrive; d++)
		chp->ch_drive[d].drv_flags &= (uint16_t)~(DRV_DMA | DRV_UDMA);
	if (mvport->port_crqb != nullptr)
		mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_crqb_dmamap,
		    mvport->port_crqb);
	if (mvport->port_crpb != nullptr)
		mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_crpb_dmamap,
		    mvport->port_crpb);
	if (mvport->port_eprd != nullptr)
		mvsata_edma_resource_purge(mvport, mvport->port_dmat, mvport->port_eprd_dmamap,
		    mvport->port_eprd);
	mvport->port_crqb = mvport->port_crpb = mvport->port_eprd = nullptr;
}

namespace {

void *
mvsata_edma_resource_prepare(struct mvsata_port *mvport, bus_dma_tag_t dmat,
    bus_dmamap_t *dmamap, size_t size, int write)
{
	const char *xname = device_xname(port_dev(mvport));
	bus_dma_segment_t seg;
	int nseg, error;
	void *kva;
	// Allocates, maps and loads one contiguous, page-aligned area, and undoes the earlier steps if
	// a later one fails. Returns null on failure. The map itself belongs to mvsata_attach and
	// stays usable for another attempt.
	if ((error = bus_dmamem_alloc(dmat, size, 4096, 0, &seg, 1, &nseg, BUS_DMA_NOWAIT)) != 0) {
		aprint_error("%s:%d:%d: DMA memory alloc failed: error=%d\n", xname,
		    mvport->port_hc->hc, mvport->port, error);
		return nullptr;
	}
	if ((error = bus_dmamem_map(dmat, &seg, nseg, size, &kva, BUS_DMA_NOWAIT)) != 0) {
		aprint_error("%s:%d:%d: DMA memory map failed: error=%d\n", xname,
		    mvport->port_hc->hc, mvport->port, error);
		bus_dmamem_free(dmat, &seg, nseg);
		return nullptr;
	}
	if ((error = bus_dmamap_load(dmat, *dmamap, kva, size, nullptr, BUS_DMA_NOWAIT)) != 0) {
		aprint_error("%s:%d:%d: DMA map load failed: error=%d\n", xname,
		    mvport->port_hc->hc, mvport->port, error);
		bus_dmamem_unmap(dmat, kva, size);
		bus_dmamem_free(dmat, &seg, nseg);
		return nullptr;
	}
	memset(kva, 0, size);
	// Only the response ring passes write as 0: the device writes it, so it is handed over right
	// away. The request ring and descriptor tables are synced piece by piece as entries are
	// filled.
	if (!write)
		bus_dmamap_sync(dmat, *dmamap, 0, size, BUS_DMASYNC_PREREAD);
	return kva;
}

void
mvsata_edma_resource_purge(struct mvsata_port *, bus_dma_tag_t dmat, bus_dmamap_t dmamap,
    void *kva)
{
	// The segment and size are copied before the unload because unloading invalidates the map's
	// contents, yet both are still needed to unmap and free the memory. The map must therefore be
	// loaded on entry.
	bus_dma_segment_t seg = dmamap->dm_segs[0];
	bus_size_t size = dmamap->dm_mapsize;
	bus_dmamap_unload(dmat, dmamap);
	bus_dmamem_unmap(dmat, kva, size);
	seg.ds_len = size;
	bus_dmamem_free(dmat, &seg, 1);
}

} // namespace

// ---- interrupts ----

int
mvsata_intr(struct mvsata_hc *mvhc)
{
	struct mvsata_softc *sc = mvhc->hc_sc;
	int handled = 0;
	// The cause register is read once and each bit is acknowledged before its handler runs. An
	// event that arrives while the handler works then latches again instead of being wiped by a
	// late acknowledge. Bits are cleared by writing 0, hence the inverted masks that leave the
	// others untouched.
	uint32_t cause = MVSATA_HC_READ_4(mvhc, SATAHC_IC);
	if (cause & SATAHC_IC_SAINTCOAL)
		MVSATA_HC_WRITE_4(mvhc, SATAHC_IC, ~SATAHC_IC_SAINTCOAL);
	for (int port = 0; port < sc->sc_port; port++) {
		struct mvsata_port *mvport = mvhc->hc_ports[port];
		if (mvport == nullptr)
			continue;
		if (cause & SATAHC_IC_DONE(port)) {
			MVSATA_HC_WRITE_4(mvhc, SATAHC_IC, ~SATAHC_IC_DONE(port));
			mvsata_edma_handle(mvport, nullptr);
			handled = 1;
		}
		// Device interrupts belong to work done through the shadow registers, so they go to the
		// shared wdc handler; ring completions are taken by mvsata_edma_handle above.
		if (cause & SATAHC_IC_DEVINT(port)) {
			MVSATA_HC_WRITE_4(mvhc, SATAHC_IC, ~SATAHC_IC_DEVINT(port));
			wdcintr(&mvport->port_ata_channel);
			handled = 1;
		}
	}
	return handled;
}

int
mvsata_error(struct mvsata_port *mvport)
{
	struct mvsata_softc *sc = port_sc(mvport);
	const char *xname = device_xname(port_dev(mvport));
	// Acknowledges everything that was latched, then drops the causes masked off in EDMA_IEM.
	// Returns 0 when nothing enabled is left, which tells the caller that this port had no error
	// to handle.
	uint32_t cause = MVSATA_EDMA_READ_4(mvport, EDMA_IEC);
	MVSATA_EDMA_WRITE_4(mvport, EDMA_IEC, ~cause);
	cause &= MVSATA_EDMA_READ_4(mvport, EDMA_IEM);
	if (cause == 0)
		return 0;
	if ((cause & (0x8 | 0x10)) && sc->sc_gen != gen1) {
		delay(20000);
		cause = MVSATA_EDMA_READ_4(mvport, EDMA_IEC);
		MVSATA_EDMA_WRITE_4(mvport, EDMA_IEC, ~cause);
	}
	if (cause & 0x8)
		aprint_error("%s:%d:%d: device disconnect\n", xname, mvport->port_hc->hc,
		    mvport->port);
	if ((cause & 0x10) && sc->sc_gen == gen1)
		mvport->_fix_phy(mvport);
	// The self-disable bit depends on the generation. 0x100 means self-disable on gen1 but feeds
	// the Port Multiplier message on later chips, which is why both tests look at sc_gen.
	uint32_t selfdis = sc->sc_gen == gen1 ? 0x100 : 0x80;
	if (cause & selfdis) {
		if (mvport->port_edmamode != nodma) {
			mvsata_edma_reset_qptr(mvport);
			mvsata_edma_enable(mvport);
			if (!(cause & 0x4))
				aprint_error("%s:%d:%d: EDMA self disable happen 0x%x\n", xname,
				    mvport->port_hc->hc, mvport->port, cause);
		}
	}
	if (cause & 0x100 && sc->sc_gen != gen1)
		aprint_error("%s:%d:%d: detect Port Multiplier?\n", xname, mvport->port_hc->hc,
		    mvport->port);
	return 1;
}

// ---- transfer paths ----

namespace {

void mvsata_bio_start(struct ata_channel *, struct ata_xfer *);
int mvsata_bio_intr(struct ata_channel *, struct ata_xfer *, int);
void mvsata_bio_kill_xfer(struct ata_channel *, struct ata_xfer *, int);
void mvsata_bio_done(struct ata_channel *, struct ata_xfer *);
void mvsata_edma_timeout(void *);
void mvsata_edma_rqq_remove(struct mvsata_port *, struct ata_xfer *);
void mvsata_wdc_cmd_start(struct ata_channel *, struct ata_xfer *);
void mvsata_wdc_cmd_kill_xfer(struct ata_channel *, struct ata_xfer *, int);

void
mvsata_dma_bufunload(struct mvsata_port *mvport, int quetag, int flags)
{
	// Undoes the load made in mvsata_bio_start. The sync has to come before the unload, since for
	// a read it may be what makes the data visible to the CPU. Callers clear the tag's xfer right
	// afterwards, freeing the tag for another request.
	bus_dmamap_t map = mvport->port_reqtbl[quetag].data_dmamap;
	bus_dmamap_sync(mvport->port_dmat, map, 0, map->dm_mapsize,
	    (flags & ATA_READING) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(mvport->port_dmat, map);
}

void
edma_restart(struct mvsata_port *mvport)
{
	// Counterpart of the mvsata_edma_disable calls made before PIO and raw commands. The rings
	// restart empty, and nothing happens on a port without EDMA.
	if (mvport->port_edmamode != nodma) {
		mvsata_edma_reset_qptr(mvport);
		mvsata_edma_enable(mvport);
	}
}

int
mvsata_bio(struct ata_drive *drvp, struct ata_bio *ata_bio)
{
	// Installs the start, completion and abort hooks and submits the request. A polled request can
	// be finished by the time ata_exec_xfer returns, so the result is judged from ata_bio and xfer
	// is not touched again.
	struct ata_channel *chp = drvp->drv_chan;
	struct ata_xfer *xfer = ata_bio_xfer(drvp, ata_bio);
	if (xfer == nullptr)
		return ATACMD_RETRY;
	xfer->c_begin = mvsata_bio_start;
	xfer->c_intr = mvsata_bio_intr;
	xfer->c_abort = mvsata_bio_kill_xfer;
	ata_exec_xfer(chp, xfer);
	return (ata_bio->flags & ATA_FINISHED) ? ATACMD_DONE : ATACMD_PENDING;
}

// The drive set-up before the first PIO command after a reset.
bool
mvsata_drive_setup(struct ata_channel *chp, struct ata_xfer *xfer, struct ata_bio *ata_bio)
{
	struct mvsata_port *mvport = chan_port(chp);
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	struct atac *atac = chp->ch_ctlr;
	const char *errstring = "wait";
	int wflags = (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0;

	// The device interrupt is masked while these commands run because they are polled. Success and
	// failure both unmask it, and drv_state becomes 1 only when every step passed: mvsata_bio_intr
	// panics on a PIO completion with the state at 0.
	shadow_write(mvport, SH_DEVCTL, WDCTL_4BIT | WDCTL_IDS);
	shadow_write(mvport, SH_SDH, WDSD_IBM);
	delay(10);
	auto ready = [&]() { return wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags); };
	int r;
	if ((r = ready()) != 0)
		goto fail;
	errstring = "recal";
	wdccommandshort(chp, xfer->c_unit, WDCC_RECAL);
	delay(1);
	if ((r = ready()) != 0)
		goto fail;
	if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
		goto ctrlerror;
	if (atac->ac_apply_modes != nullptr && (drvp->drv_flags & DRV_MODE_SET)) {
		errstring = "piomode";
		// The transfer mode is a type flag plus the mode number: PIO 4 sends 0x0c here, while
		// below DMA 2 sends 0x22 and UDMA 5 sends 0x45.
		wdccommand(chp, (uint8_t)xfer->c_unit, WDCC_SETFEATURES, 0, 0, 0,
		    (uint8_t)(drvp->drv_pio_mode | 0x08), WDSF_SET_MODE);
		if ((r = ready()) != 0)
			goto fail;
		if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
			goto ctrlerror;
		errstring = "dmamode";
		if (drvp->drv_flags & (DRV_UDMA | DRV_DMA)) {
			uint8_t m = (drvp->drv_flags & DRV_UDMA) ? (uint8_t)(0x40 | drvp->drv_udma_mode) :
			    (uint8_t)(0x20 | drvp->drv_dma_mode);
			wdccommand(chp, (uint8_t)xfer->c_unit, WDCC_SETFEATURES, 0, 0, 0, m,
			    WDSF_SET_MODE);
			if ((r = ready()) != 0)
				goto fail;
			if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
				goto ctrlerror;
		}
	}
	if (ata_bio->multi_count != 1) {
		errstring = "setmulti";
		wdccommand(chp, (uint8_t)xfer->c_unit, WDCC_SETMULTI, 0, 0, 0,
		    (uint8_t)ata_bio->multi_count, 0);
		if ((r = ready()) != 0)
			goto fail;
		if (chp->ch_last_status & (WDCS_ERR | WDCS_DWF))
			goto ctrlerror;
	}
	drvp->drv_state = 1;
	shadow_write(mvport, SH_DEVCTL, WDCTL_4BIT);
	delay(10);
	return true;
fail:
	// WDCWAIT_THR is no failure: the request is left uncompleted and no error is printed. The
	// other outcomes set a result and finish the request, so after false the caller must return
	// without touching it.
	if (r == WDCWAIT_THR)
		return false;
	aprint_error_dev(atac->ac_dev, "channel %d: drive %d %s timed out\n", chp->ch_number,
	    xfer->c_unit, errstring);
	ata_bio->result = ATABIO_TIMEOUT;
	goto end;
ctrlerror:
	aprint_error_dev(atac->ac_dev, "channel %d: drive %d %s ", chp->ch_number, xfer->c_unit,
	    errstring);
	if (chp->ch_last_status & WDCS_DWF) {
		aprint_error("drive fault\n");
		ata_bio->result = ATABIO_FAULT;
	} else {
		aprint_error("error (%x)\n", chp->ch_last_error);
		ata_bio->reg_error = chp->ch_last_error;
		ata_bio->result = ATABIO_ERROR;
	}
end:
	drvp->drv_state = 0;
	shadow_write(mvport, SH_DEVCTL, WDCTL_4BIT);
	mvsata_bio_done(chp, xfer);
	return false;
}

void
mvsata_bio_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct mvsata_port *mvport = chan_port(chp);
	struct mvsata_softc *sc = port_sc(mvport);
	struct atac *atac = chp->ch_ctlr;
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	const int secsize = 512;
	int wflags = (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0;
	int64_t nblks;
	uint8_t cmd;

	// Counts the drive's DMA transfers and stops shortly after 4000, so the counter can't
	// overflow.
	if ((xfer->c_flags & C_USEDMA) && drvp->drv_xfer_count <= 4000)
		drvp->drv_xfer_count++;
again:
	// A command is issued for the first chunk, or for every block with ATA_SINGLE. Later chunks of
	// a PIO command come back here with c_skip above 0 and only move more data for the command
	// already running.
	if (xfer->c_skip == 0 || (ata_bio->flags & ATA_SINGLE)) {
		nblks = (ata_bio->flags & ATA_SINGLE) ? 1 : xfer->c_bcount / secsize;
		if (xfer->c_flags & C_USEDMA) {
			ata_bio->chunk_blocks = nblks;
			ata_bio->chunk_bytes = xfer->c_bcount;
			if (xfer->c_flags & C_POLL)
				sc->sc_enable_intr(mvport, 0);
			uint32_t erqqip = (mvport->port_reqqip & EDMA_REQQP_ERQQP_MASK) >>
			    EDMA_REQQP_ERQQP_SHIFT;
			// The out index last seen only lags the engine's, so a
			// queue it shows with room has room; only a full one is
			// asked again.
			uint32_t erqqop = (uint32_t)mvport->port_prev_erqqop;
			if ((uint32_t)MVSATA_EDMAQ_INC((int)erqqip) == erqqop)
				erqqop = (MVSATA_EDMA_READ_4(mvport, EDMA_REQQOP) &
				    EDMA_REQQP_ERQQP_MASK) >> EDMA_REQQP_ERQQP_SHIFT;
			// One slot stays unused so that equal indexes mean empty and in + 1 == out means full.
			// The tag search starts after the tag used last and wraps, which puts off reusing a
			// recently released one. No slot or no tag ends in queue_full.
			int quetag = -1;
			if ((uint32_t)MVSATA_EDMAQ_INC((int)erqqip) != erqqop) {
				for (int i = 0; i < MVSATA_EDMAQ_LEN; i++) {
					int t = (mvport->port_quetagidx + i) % MVSATA_EDMAQ_LEN;
					if (mvport->port_reqtbl[t].xfer == nullptr) {
						quetag = t;
						mvport->port_quetagidx = (t + 1) % MVSATA_EDMAQ_LEN;
						break;
					}
				}
			}
			if (quetag < 0)
				goto queue_full;
			bus_dmamap_t data_map = mvport->port_reqtbl[quetag].data_dmamap;
			int error = bus_dmamap_load(mvport->port_dmat, data_map,
			    (uint8_t *)xfer->c_data + xfer->c_skip, (bus_size_t)ata_bio->chunk_bytes,
			    nullptr, BUS_DMA_NOWAIT);
			if (error != 0) {
				aprint_error("%s:%d:%d: buffer load failed: error=%d",
				    device_xname(atac->ac_dev), mvport->port_hc->hc, mvport->port, error);
				if (xfer->c_flags & C_POLL)
					sc->sc_enable_intr(mvport, 1);
				// Clearing C_USEDMA moves this request to PIO for good: the completion code tests
				// the same flag, so it reads the drive registers and restarts EDMA as for other
				// PIO requests.
				if (error == EINVAL) {
					xfer->c_flags &= ~C_USEDMA;
					goto do_pio;
				}
				if (error == EBUSY)
					goto queue_full;
				ata_bio->result = ATABIO_DMA_ERROR;
				ata_bio->reg_error = 0;
				mvsata_bio_done(chp, xfer);
				return;
			}
			bus_dmamap_sync(mvport->port_dmat, data_map, 0, data_map->dm_mapsize,
			    (ata_bio->flags & ATA_READING) ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
			// The tag is claimed only after the load has succeeded, so the error exits above leave
			// port_reqtbl unchanged.
			mvport->port_reqtbl[quetag].xfer = xfer;
			auto *eprd = (struct eprd *)mvport->port_reqtbl[quetag].eprd;
			// Writes one descriptor per DMA segment and marks the last with EPRD_EOT, which ends
			// the list for the device. The high address word is 0, so segments must lie below 4
			// GB, and the 16-bit length stores a full 0x10000-byte segment as 0.
			for (int i = 0; i < data_map->dm_nsegs; i++) {
				eprd[i].prdbal = (uint32_t)((uint32_t)data_map->dm_segs[i].ds_addr);
				eprd[i].bytecount = (uint16_t)((uint16_t)data_map->dm_segs[i].ds_len);
				eprd[i].eot = i + 1 == data_map->dm_nsegs ? (uint16_t)(EPRD_EOT) : 0;
				eprd[i].prdbah = 0;
			}
			bus_dmamap_sync(mvport->port_dmat, mvport->port_eprd_dmamap,
			    mvport->port_reqtbl[quetag].eprd_offset, MVSATA_EPRD_MAX_SIZE,
			    BUS_DMASYNC_PREWRITE);
			// The in pointer moves last. The engine may fetch the entry as soon as it sees the new
			// index, so the descriptor table and the request must both be written and synced by
			// then.
			sc->sc_edma_setup_crqb(mvport, (int)erqqip, quetag, ata_bio);
			bus_dmamap_sync(mvport->port_dmat, mvport->port_crqb_dmamap,
			    erqqip * 32, 32, BUS_DMASYNC_PREWRITE);
			erqqip = (uint32_t)MVSATA_EDMAQ_INC((int)erqqip);
			// The queue's high base stays as the queue's reset wrote it.
			mvsata_set_reqqip(mvport,
			    ((uint32_t)mvport->port_crqb_dmamap->dm_segs[0].ds_addr &
				EDMA_REQQP_ERQQBAP_MASK) | erqqip << EDMA_REQQP_ERQQP_SHIFT);
			chp->ch_opflags |= CHF_DMA_WAIT;
			if (!(xfer->c_flags & C_POLL))
				callout_reset(&chp->ch_timer, 10 * hz, mvsata_edma_timeout, xfer);
			goto intr;
		}
do_pio:
		// PIO
		ata_bio->chunk_blocks = nblks < ata_bio->multi_count ? nblks : ata_bio->multi_count;
		ata_bio->chunk_bytes = (int)ata_bio->chunk_blocks * secsize;
		if (mvport->port_edmamode != nodma)
			mvsata_edma_disable(mvport, 10, 0);
		if (drvp->drv_state == 0) {
			// Drive set-up waits on the drive several times, so outside polled mode it is left to
			// the channel's thread: the queue is frozen, the thread woken, and the request stays
			// unfinished for now.
			if (!(xfer->c_flags & C_POLL) && !(chp->ch_opflags & CHF_THREAD_AWAKE)) {
				chp->ch_queue->queue_freeze++;
				wakeup(&chp->ch_kthread);
				return;
			}
			if (!mvsata_drive_setup(chp, xfer, ata_bio))
				return;
		}
		if (ata_bio->chunk_blocks > 1)
			cmd = (ata_bio->flags & ATA_READING) ? WDCC_READMULTI : WDCC_WRITEMULTI;
		else
			cmd = (ata_bio->flags & ATA_READING) ? WDCC_READ : WDCC_WRITE;
		shadow_write(mvport, SH_SDH, WDSD_IBM);
		switch (wdcwait(chp, WDCS_DRDY, WDCS_DRDY, 10000, wflags)) {
		case WDCWAIT_OK:
			break;
		case WDCWAIT_TOUT:
			aprint_error_dev(atac->ac_dev,
			    "channel %d: drive %d not ready, st=0x%02x, err=0x%02x\n",
			    chp->ch_number, xfer->c_unit, chp->ch_last_status, chp->ch_last_error);
			ata_bio->result = ATABIO_TIMEOUT;
			mvsata_bio_done(chp, xfer);
			return;
		case WDCWAIT_THR:
			return;
		}
		uint64_t blkno = (uint64_t)ata_bio->start_block;
		if (ata_bio->flags & ATA_LBA48_ADDR) {
			wdccommandext(chp, (uint8_t)xfer->c_unit, atacmd_to48(cmd), blkno,
			    (uint16_t)nblks, 0);
		} else {
			// For block 0x2345678 this passes cylinder 0x3456, sector 0x78 and head bits 0x2 along
			// with WDSD_LBA. The count is one byte, so 256 blocks become 0, which ATA reads as 256
			// for 28-bit commands.
			wdccommand(chp, (uint8_t)xfer->c_unit, cmd, (uint16_t)((blkno >> 8) & 0xffff),
			    (uint8_t)(WDSD_LBA | ((blkno >> 24) & 0xf)), (uint8_t)blkno, (uint8_t)nblks,
			    0);
		}
		if (!(xfer->c_flags & C_POLL))
			callout_reset(&chp->ch_timer, 10 * hz, wdctimeout, chp);
	} else if (ata_bio->chunk_blocks > 1 && xfer->c_bcount / secsize < ata_bio->chunk_blocks) {
		// Trims the last chunk. With 20 blocks and a multi_count of 8, the chunks are 8, 8 and
		// then 4, because 2048 bytes remain and 4 is less than 8. Without this the final copy
		// would run past the buffer.
		ata_bio->chunk_blocks = xfer->c_bcount / secsize;
		ata_bio->chunk_bytes = xfer->c_bcount;
	}
	// In a PIO write the host moves data first, so each chunk waits for DRQ and is pushed out
	// here. Reads wait for the drive, and mvsata_bio_intr collects their data.
	if (!(xfer->c_flags & C_USEDMA) && !(ata_bio->flags & ATA_READING)) {
		if (__wdcwait(chp, WDCS_DRQ, WDCS_DRQ, 10000) != 0) {
			aprint_error_dev(atac->ac_dev,
			    "channel %d: drive %d timeout waiting for DRQ, st=0x%02x, err=0x%02x\n",
			    chp->ch_number, xfer->c_unit, chp->ch_last_status, chp->ch_last_error);
			ata_bio->result = ATABIO_TIMEOUT;
			mvsata_bio_done(chp, xfer);
			return;
		}
		if (chp->ch_last_status & WDCS_ERR) {
			ata_bio->result = ATABIO_ERROR;
			ata_bio->reg_error = shadow_read(mvport, SH_ERROR);
			mvsata_bio_done(chp, xfer);
			return;
		}
		CHAN_TO_WDC(chp)->dataout_pio(chp, drvp->drv_flags,
		    (uint8_t *)xfer->c_data + xfer->c_skip, (size_t)ata_bio->chunk_bytes);
	}
intr:
	if (!(xfer->c_flags & C_POLL)) {
		chp->ch_opflags |= CHF_IRQ_WAIT;
		return;
	}
	delay(1);
	if (chp->ch_opflags & CHF_DMA_WAIT) {
		int i;
		// Polls up to 1000 times; with ATA_BUSY_WAIT that is 10 ms each, or about 10 seconds, in
		// line with the timer used for interrupt-driven requests. On expiry the request is pulled
		// from the ring and marked, so the mvsata_bio_intr call below completes it as a timeout.
		for (i = 0; i < 1000; i++) {
			if (mvsata_edma_handle(mvport, xfer))
				break;
			if (ata_bio->flags & ATA_BUSY_WAIT) {
				delay(10000);
			} else {
				int t = ata_timeout_ticks(10);
				tsleep(&t, 0, "mvsataipl", t);
			}
		}
		if (i == 1000) {
			mvsata_edma_rqq_remove(mvport, xfer);
			xfer->c_flags |= C_TIMEDOUT;
		}
		sc->sc_enable_intr(mvport, 1);
		chp->ch_opflags &= ~CHF_DMA_WAIT;
		if (i < 1000)
			return;	// the response ran the interrupt step
	}
	// Polled PIO loops here chunk by chunk. mvsata_bio_intr advances the counters and returns 1,
	// and unless the request is finished the next pass moves the following chunk.
	if (mvsata_bio_intr(chp, xfer, 0) == 0 || (ata_bio->flags & ATA_FINISHED))
		return;
	goto again;
queue_full:
	aprint_error_dev(atac->ac_dev, "channel %d: EDMA Queue full\n", chp->ch_number);
	ata_bio->result = ATABIO_DMA_ERROR;
	mvsata_bio_done(chp, xfer);
}

int
mvsata_bio_intr(struct ata_channel *chp, struct ata_xfer *xfer, int irq)
{
	struct mvsata_port *mvport = chan_port(chp);
	struct atac *atac = chp->ch_ctlr;
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];

	// Completion step for both modes. DMA requests arrive with the result already set by
	// mvsata_edma_handle; for PIO the drive's status is read here. Returns 0 only when an
	// interrupt finds the drive still busy, and 1 once the chunk or the request has been dealt
	// with.
	chp->ch_opflags &= ~(CHF_IRQ_WAIT | CHF_DMA_WAIT);
	if (!(xfer->c_flags & C_USEDMA) && drvp->drv_state == 0) {
		aprint_error_dev(atac->ac_dev, "channel %d: drive %d bad state %d in mvsata_bio_intr\n",
		    chp->ch_number, xfer->c_unit, drvp->drv_state);
		panic("mvsata_bio_intr: bad state");
	}
	if (xfer->c_flags & C_TIMEDOUT) {
		ata_bio->result = ATABIO_TIMEOUT;
		mvsata_bio_done(chp, xfer);
		return 1;
	}
	if (!(xfer->c_flags & C_USEDMA)) {
		// From an interrupt there is no waiting: a busy drive means the interrupt was not this
		// command's completion. A polled call waits up to 10000 instead and treats expiry as a
		// timeout.
		if (wdcwait(chp, WDCS_BSY, 0, irq ? 0 : 10000, ATREQ_POLL) != 0) {
			if (irq && !(xfer->c_flags & C_TIMEDOUT))
				return 0;
			aprint_error_dev(atac->ac_dev,
			    "channel %d: drive %d timeout, c_bcount=%d, c_skip%d\n", chp->ch_number,
			    xfer->c_unit, xfer->c_bcount, xfer->c_skip);
			ata_bio->result = ATABIO_TIMEOUT;
			mvsata_bio_done(chp, xfer);
			return 1;
		}
		if (chp->ch_last_status & WDCS_ERR) {
			// The PIO path reads the drive's verdict from its registers.
			ata_bio->result = ATABIO_ERROR;
			ata_bio->reg_error = chp->ch_last_error;
			mvsata_bio_done(chp, xfer);
			return 1;
		}
	} else {
		if (ata_bio->result == ATABIO_DMA_ERROR)
			ata_dmaerr(drvp, (xfer->c_flags & C_POLL) ? ATREQ_POLL : 0);
		if (ata_bio->result != ATABIO_OK) {
			mvsata_bio_done(chp, xfer);
			return 1;
		}
	}
	if (!(xfer->c_flags & C_USEDMA) && (ata_bio->flags & ATA_READING)) {
		if (!(chp->ch_last_status & WDCS_DRQ)) {
			aprint_error_dev(atac->ac_dev, "channel %d: drive %d read intr before drq\n",
			    chp->ch_number, xfer->c_unit);
			ata_bio->result = ATABIO_TIMEOUT;
			mvsata_bio_done(chp, xfer);
			return 1;
		}
		CHAN_TO_WDC(chp)->datain_pio(chp, drvp->drv_flags,
		    (uint8_t *)xfer->c_data + xfer->c_skip, (size_t)ata_bio->chunk_bytes);
	}
	// Advances by the chunk just moved. Both c_skip and c_bcount count bytes, start_block and
	// blocks_done count blocks: a chunk of 8 adds 8 to the latter pair and shifts the former by
	// 4096.
	ata_bio->start_block += ata_bio->chunk_blocks;
	ata_bio->blocks_done += ata_bio->chunk_blocks;
	xfer->c_skip += ata_bio->chunk_bytes;
	xfer->c_bcount -= ata_bio->chunk_bytes;
	if (xfer->c_bcount > 0) {
		// An interrupt-driven request starts its next chunk from here. A polled one must not,
		// because its own loop in mvsata_bio_start is the caller and would otherwise nest once per
		// chunk.
		if (!(xfer->c_flags & C_POLL))
			mvsata_bio_start(chp, xfer);
		return 1;
	}
	ata_bio->result = ATABIO_OK;
	mvsata_bio_done(chp, xfer);
	return 1;
	(void)mvport;
}

void
mvsata_bio_done(struct ata_channel *chp, struct ata_xfer *xfer)
{
	// Single exit for block requests. The timer stops first so it can't fire on a finished
	// request, and EDMA, which a PIO request had turned off, runs again before ata_bio_finish is
	// called.
	callout_stop(&chp->ch_timer);
	if (!(xfer->c_flags & C_USEDMA))
		edma_restart(chan_port(chp));
	ata_bio_finish(chp, xfer);
}

void
mvsata_bio_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct mvsata_port *mvport = chan_port(chp);
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	// ata_bio and drvp were fetched above because xfer must not be used once it has been freed
	// here. Callers release the DMA map and tag beforehand, as mvsata_reset_channel does; this
	// function only settles the request's result and notifies the drive's owner.
	if (!(xfer->c_flags & C_USEDMA))
		edma_restart(mvport);
	ata_free_xfer(chp, xfer);
	ata_bio->flags |= ATA_FINISHED;
	switch (reason) {
	case XFER_ABORT_GONE:
		ata_bio->result = ATABIO_NO_DEVICE;
		break;
	case XFER_ABORT_RESET:
		ata_bio->result = ATABIO_RESET;
		break;
	default:
		aprint_error_dev(chp->ch_ctlr->ac_dev, "mvsata_bio_kill_xfer: unknown reason %d\n",
		    reason);
		panic("mvsata_bio_kill_xfer");
	}
	ata_bio->reg_error = WDCE_ABRT;
	if (drvp->drv_complete != nullptr)
		drvp->drv_complete(drvp->drv_softc);
}

} // namespace

int
mvsata_edma_handle(struct mvsata_port *mvport, struct ata_xfer *xfer1)
{
	struct ata_channel *chp = &mvport->port_ata_channel;
	bus_dma_tag_t dmat = mvport->port_dmat;
	int handled = 0;

	// Drains the response ring. With xfer1 null it handles every response and returns their
	// number; with xfer1 set it stops after that request and returns 1, or 0 if it has not
	// completed yet. First it closes the sync on request slots that the engine has consumed since
	// the last call.
	uint32_t erqqop = (MVSATA_EDMA_READ_4(mvport, EDMA_REQQOP) & EDMA_REQQP_ERQQP_MASK) >>
	    EDMA_REQQP_ERQQP_SHIFT;
	if ((int)erqqop != mvport->port_prev_erqqop) {
		// The out index has wrapped, so two ranges need syncing: going from 5 to 2 covers slot 5
		// to the end of the ring, then slots 0 and 1.
		if ((int)erqqop < mvport->port_prev_erqqop) {
			bus_dmamap_sync(dmat, mvport->port_crqb_dmamap,
			    (bus_addr_t)mvport->port_prev_erqqop * 32,
			    (bus_size_t)(MVSATA_EDMAQ_LEN - mvport->port_prev_erqqop) * 32,
			    BUS_DMASYNC_POSTWRITE);
			bus_dmamap_sync(dmat, mvport->port_crqb_dmamap, 0, erqqop * 32,
			    BUS_DMASYNC_POSTWRITE);
		} else {
			bus_dmamap_sync(dmat, mvport->port_crqb_dmamap,
			    (bus_addr_t)mvport->port_prev_erqqop * 32,
			    (bus_size_t)((int)erqqop - mvport->port_prev_erqqop) * 32,
			    BUS_DMASYNC_POSTWRITE);
		}
		mvport->port_prev_erqqop = (int)erqqop;
	}
	uint32_t resqip = (MVSATA_EDMA_READ_4(mvport, EDMA_RESQIP) & EDMA_RESQP_ERPQP_MASK) >>
	    EDMA_RESQP_ERPQP_SHIFT;
	uint32_t resqop = (mvport->port_resqop & EDMA_RESQP_ERPQP_MASK) >> EDMA_RESQP_ERPQP_SHIFT;
	if (resqip == resqop)
		return 0;
	bus_dmamap_sync(dmat, mvport->port_crpb_dmamap, 0, 8 * MVSATA_EDMAQ_LEN,
	    BUS_DMASYNC_POSTREAD);
	uint32_t erqqip = (mvport->port_reqqip & EDMA_REQQP_ERQQP_MASK) >> EDMA_REQQP_ERQQP_SHIFT;
	while (resqop != resqip) {
		auto *crpb = (struct crpb *)mvport->port_crpb + resqop;
		struct ata_xfer *xfer = chp->ch_queue->queue_active;
		// The tag, not the ring position, ties a response to its request. It must name a table
		// entry that holds the active transfer; otherwise the response is dropped below.
		int quetag = (uint16_t)(crpb->id) & 0x7f;
		bus_dmamap_sync(dmat, mvport->port_eprd_dmamap,
		    mvport->port_reqtbl[quetag].eprd_offset, MVSATA_EPRD_MAX_SIZE,
		    BUS_DMASYNC_POSTWRITE);
		chp->ch_last_status = crpb->rspstat;
		chp->ch_last_error = crpb->rsperr & 0x7f;
		resqop = (uint32_t)MVSATA_EDMAQ_INC((int)resqop);
		if (xfer == nullptr || mvport->port_reqtbl[quetag].xfer != xfer) {
			// A response for a request no longer held: drop it.
			if (mvport->port_reqtbl[quetag].xfer != nullptr) {
				mvsata_dma_bufunload(mvport, quetag, 0);
				mvport->port_reqtbl[quetag].xfer = nullptr;
			}
			continue;
		}
		struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
		// The tests run from weakest to strongest, and a later one overrides an earlier one: ERR
		// gives ATABIO_ERROR, BSY turns that into a timeout, and a nonzero error field in the
		// response makes it a DMA error.
		ata_bio->result = ATABIO_OK;
		ata_bio->reg_error = 0;
		if (chp->ch_last_status & WDCS_ERR) {
			// The response carries the status only: the drive's error
			// register says what went wrong.
			ata_bio->result = ATABIO_ERROR;
			ata_bio->reg_error = shadow_read(mvport, SH_ERROR);
		}
		if (chp->ch_last_status & WDCS_BSY)
			ata_bio->result = ATABIO_TIMEOUT;
		if (chp->ch_last_error)
			ata_bio->result = ATABIO_DMA_ERROR;
		// The buffer is unloaded and the tag freed before the completion runs, because
		// mvsata_bio_intr may finish the request, after which its flags and xfer must no longer be
		// used.
		mvsata_dma_bufunload(mvport, quetag, ata_bio->flags);
		mvport->port_reqtbl[quetag].xfer = nullptr;
		if (resqop == erqqip)
			chp->ch_opflags &= ~(CHF_IRQ_WAIT | CHF_DMA_WAIT);
		const u_int qreset = mvport->port_qreset;
		mvsata_bio_intr(chp, xfer, 1);
		if (mvport->port_qreset != qreset) {
			// The completion reset the queues (a drive reset before a
			// retry): the responses read so far are gone with them, and
			// writing back the old out index would hide the next one.
			if (xfer1 == nullptr || xfer == xfer1)
				handled = xfer1 == nullptr ? handled + 1 : 1;
			bus_dmamap_sync(dmat, mvport->port_crpb_dmamap, 0, 8 * MVSATA_EDMAQ_LEN,
			    BUS_DMASYNC_PREREAD);
			return handled;
		}
		if (xfer1 == nullptr) {
			handled++;
		} else if (xfer == xfer1) {
			handled = 1;
			break;
		}
	}
	// Returns the ring to the device before the out pointer moves on, since advancing it lets the
	// engine reuse those entries.
	bus_dmamap_sync(dmat, mvport->port_crpb_dmamap, 0, 8 * MVSATA_EDMAQ_LEN,
	    BUS_DMASYNC_PREREAD);
	mvsata_set_resqop(mvport,
	    (mvport->port_resqop & ~EDMA_RESQP_ERPQP_MASK) | resqop << EDMA_RESQP_ERPQP_SHIFT);
	return handled;
}

namespace {

void
mvsata_edma_rqq_remove(struct mvsata_port *mvport, struct ata_xfer *xfer)
{
	struct mvsata_softc *sc = port_sc(mvport);
	// Takes one request off the ring, which has to be rebuilt because its entries can't be
	// skipped. The port is reset, responses already delivered are collected, and the remaining
	// requests are packed from slot 0 with their old tags. If tags 3 and 7 are held and 3 is
	// removed, tag 7 moves to slot 0 and the in index becomes 1.
	mvsata_hreset_port(mvport);
	mvsata_edma_handle(mvport, nullptr);
	int erqqip = 0;
	for (int i = 0; i < MVSATA_EDMAQ_LEN; i++) {
		struct ata_xfer *rqxfer = mvport->port_reqtbl[i].xfer;
		if (rqxfer == nullptr)
			continue;
		if (rqxfer == xfer) {
			struct ata_bio *ab = (struct ata_bio *)xfer->c_req;
			mvsata_dma_bufunload(mvport, i, ab->flags);
			mvport->port_reqtbl[i].xfer = nullptr;
			continue;
		}
		sc->sc_edma_setup_crqb(mvport, erqqip, i, (struct ata_bio *)rqxfer->c_req);
		erqqip++;
	}
	bus_dmamap_sync(mvport->port_dmat, mvport->port_crqb_dmamap, 0, 32 * MVSATA_EDMAQ_LEN,
	    BUS_DMASYNC_PREWRITE);
	// The pointers are rewound before the new in index is written, because mvsata_edma_reset_qptr
	// sets it to 0. That last write carries both the ring base and the count of requeued entries,
	// and hands them all to the engine at once.
	mvsata_edma_config(mvport, mvport->port_edmamode);
	mvsata_edma_reset_qptr(mvport);
	mvsata_edma_enable(mvport);
	mvsata_set_reqqip(mvport,
	    ((uint32_t)mvport->port_crqb_dmamap->dm_segs[0].ds_addr & EDMA_REQQP_ERQQBAP_MASK) |
		(uint32_t)erqqip << EDMA_REQQP_ERQQP_SHIFT);
}

void
mvsata_edma_timeout(void *arg)
{
	struct ata_xfer *xfer = (struct ata_xfer *)arg;
	struct ata_channel *chp = xfer->c_chan;
	struct mvsata_port *mvport = chan_port(chp);
	int s = splbio();
	// Runs at splbio, so a completion can't slip in between the test and the recovery. If
	// CHF_IRQ_WAIT is already clear, the request has been answered and the timer has nothing to
	// do.
	if (chp->ch_opflags & CHF_IRQ_WAIT) {
		__wdcerror(chp, "lost interrupt");
		mvsata_edma_rqq_remove(mvport, xfer);
		xfer->c_flags |= C_TIMEDOUT;
		mvsata_bio_intr(chp, xfer, 1);
	}
	splx(s);
}

// ---- raw commands ----

int
mvsata_exec_command(struct ata_drive *drvp, struct ata_cmdreq *req)
{
	return wdc_exec_cmdreq(drvp, req, mvsata_wdc_cmd_start, mvsata_wdc_cmd_kill_xfer,
	    "mvsatacmd");
}

void
mvsata_wdc_cmd_start(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct mvsata_port *mvport = chan_port(chp);
	// Raw commands use the shadow registers, so the engine is stopped first. Every way out, abort
	// included, passes through mvsata_wdc_cmd_done_end, which starts it again.
	if (mvport->port_edmamode != nodma)
		mvsata_edma_disable(mvport, 10, 0);
	__wdccommand_start(chp, xfer);
}

void
mvsata_wdc_cmd_done_end(struct ata_channel *chp, struct ata_xfer *xfer)
{
	edma_restart(chan_port(chp));
	__wdccommand_done_end(chp, xfer);
}

void
mvsata_wdc_cmd_kill_xfer(struct ata_channel *chp, struct ata_xfer *xfer, int reason)
{
	struct ata_cmdreq *req = (struct ata_cmdreq *)xfer->c_req;
	// Only records why the command ended and then takes the normal completion path. An unknown
	// reason panics, so a new XFER_ABORT code needs a case both here and in mvsata_bio_kill_xfer.
	switch (reason) {
	case XFER_ABORT_GONE:
		req->rq_flags |= ATREQ_GONE;
		break;
	case XFER_ABORT_RESET:
		req->rq_flags |= ATREQ_RESET;
		break;
	default:
		aprint_error_dev(chp->ch_ctlr->ac_dev, "mvsata_cmd_kill_xfer: unknown reason %d\n",
		    reason);
		panic("mvsata_cmd_kill_xfer");
	}
	mvsata_wdc_cmd_done_end(chp, xfer);
}

// ---- resets ----

void
mvsata_reset_drive(struct ata_drive *drvp, int flags)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct mvsata_port *mvport = chan_port(chp);
	// Looks at the engine itself and not at port_edmamode, so EDMA is restarted at the end only if
	// it was running on entry.
	bool edma = MVSATA_EDMA_READ_4(mvport, EDMA_CMD) & EDMA_CMD_EENEDMA;
	if (edma)
		mvsata_edma_disable(mvport, 10000, flags & ATREQ_SLEEP);
	// Raises the soft reset bit for 10 microseconds, drops it, and waits 2 ms before anything
	// reads the status register.
	shadow_write(mvport, SH_DEVCTL, WDCTL_RST | WDCTL_IDS);
	delay(10);
	shadow_write(mvport, SH_DEVCTL, WDCTL_IDS);
	delay(2000);
	// Only callers that pass ATREQ_SLEEP wait for BSY to clear, up to 31000 steps of 1 ms, or 31
	// seconds. A drive that never gets ready is reported, but the remaining steps still run.
	if (flags & ATREQ_SLEEP) {
		int i;
		for (i = 0; i < 31000; i++) {
			if (!(shadow_read(mvport, SH_STATUS) & WDCS_BSY))
				break;
			delay(1000);
		}
		if (i == 31000)
			aprint_error("%s:%d:%d: soft reset failed\n", device_xname(port_dev(mvport)),
			    mvport->port_hc->hc, mvport->port);
	}
	// The device's interrupt stays off through the reset only: commands
	// after it (raw ones included) complete by that interrupt, and the
	// reset drive has lost its transfer settings, so the next PIO command
	// sets it up again.
	shadow_write(mvport, SH_DEVCTL, WDCTL_4BIT);
	drvp->drv_state = 0;
	if (edma) {
		// Bumps port_qreset as well, which is how mvsata_edma_handle learns that a completion it
		// called has reset the drive and that its out index is no longer valid.
		mvsata_edma_reset_qptr(mvport);
		mvsata_edma_enable(mvport);
	}
}

void
mvsata_reset_channel(struct ata_channel *chp, int flags)
{
	struct mvsata_port *mvport = chan_port(chp);
	struct mvsata_softc *sc = port_sc(mvport);
	mvsata_hreset_port(mvport);
	uint32_t det = (uint32_t)sata_reset_interface(chp, mvport->port_iot,
	    mvport->port_sata_scontrol, mvport->port_sata_sstatus);
	// A link state of 1 means a device was detected without communication being established. On
	// chips after gen1, and only for callers that pass ATREQ_SLEEP, the link registers are
	// adjusted and the port gets one more reset; the second result is not checked.
	if (det == 1 && (flags & ATREQ_SLEEP) && sc->sc_gen != gen1) {
		MVSATA_EDMA_WRITE_4(mvport, SATA_SC, 0x304);
		MVSATA_EDMA_WRITE_4(mvport, SATA_SIFC,
		    MVSATA_EDMA_READ_4(mvport, SATA_SIFC) & ~(1u << 17));
		mvsata_hreset_port(mvport);
		sata_reset_interface(chp, mvport->port_iot, mvport->port_sata_scontrol,
		    mvport->port_sata_sstatus);
	}
	// Fails the DMA requests still held in the table. The map, the tag and queue_active are
	// released before c_abort is called, because that hook frees the transfer and may notify the
	// drive's owner, who should find the tag free again.
	for (int i = 0; i < MVSATA_EDMAQ_LEN; i++) {
		struct ata_xfer *xfer = mvport->port_reqtbl[i].xfer;
		if (xfer == nullptr)
			continue;
		struct ata_bio *ab = (struct ata_bio *)xfer->c_req;
		mvsata_dma_bufunload(mvport, i, ab->flags);
		mvport->port_reqtbl[i].xfer = nullptr;
		chp->ch_queue->queue_active = nullptr;
		xfer->c_abort(chp, xfer, XFER_ABORT_RESET);
	}
	// The hard reset dropped the engine's settings, so they are written again in the mode already
	// on record. This comes after the aborts, so the rings start empty with no old request in the
	// table.
	if (mvport->port_edmamode != nodma) {
		mvsata_edma_config(mvport, mvport->port_edmamode);
		mvsata_edma_reset_qptr(mvport);
		mvsata_edma_enable(mvport);
	}
}

} // namespace
