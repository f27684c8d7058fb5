// The Marvell gigabit Ethernet controller (SMI access to the PHYs, unit
// interrupts, DRAM windows, one port device per Ethernet port) and its
// port driver (descriptor rings, a pool of 9 KiB receive buffers, checksum
// offload, the address filter, the link, a two-stage watchdog).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/marvell/marvellvar.h"
#include "dev/marvell/if_mvgbevar.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Runs the hardware as one controller device with port devices below it. mvgbec_attach opens the
// DRAM windows and attaches the ports; their PHY registers are reached through the first
// controller attached, kept in mvgbec0, under its mutex. On a port, mvgbe_init builds both
// descriptor rings and starts the queues, mvgbe_start feeds packets to mvgbe_encap, and mvgbe_intr
// calls mvgbe_rxeof and mvgbe_txeof to collect finished work. An ownership bit in each descriptor
// says whether hardware or driver may use it. mvgbe_stop frees the buffers before the rings are
// built again.
device_t mvgbec0;
// Read only by mvgbe_init, so a new value takes effect when a port is next initialized. Both are
// shared by all ports.
int mvgbe_rximt, mvgbe_tximt;

namespace {

enum : int { MVGBECF_PORT = 0, MVGBECF_IRQ = 1 };

// One model and unit of controller. The first ports entries of irqs are used, so ports may not
// exceed 3. In flags, 0x1 selects which of two queue setups mvgbe_init writes, and 0x2 makes it
// clear MVGBE_MTU.
struct mvgbe_port {
	int model, unit, ports, irqs[3], flags;
};

// Model and unit together pick a row: 0x7820 has units 0 to 3 with interrupts 40, 44, 48 and 52. A
// model without a row is not matched at all.
const struct mvgbe_port mvgbe_ports[] = {
	{0x6460, 0, 3, {32, 33, 34}, 0}, {0x6480, 0, 3, {32, 33, 34}, 0},
	{0x5082, 0, 1, {21}, 0x2}, {0x5180, 0, 1, {21}, 0x2}, {0x5181, 0, 1, {21}, 0x2},
	{0x5182, 0, 1, {21}, 0x2}, {0x5281, 0, 1, {21}, 0x2}, {0x6082, 0, 1, {21}, 0x2},
	{0x8660, 0, 1, {21}, 0x2}, {0x6180, 0, 1, {11}, 0x1}, {0x6192, 0, 1, {11}, 0x1},
	{0x6192, 1, 1, {14}, 0x1}, {0x6281, 0, 1, {11}, 0x1}, {0x6281, 1, 1, {15}, 0x1},
	{0x7810, 0, 1, {40}, 0x1}, {0x7810, 1, 1, {44}, 0x1}, {0x7820, 0, 1, {40}, 0x1},
	{0x7820, 1, 1, {44}, 0x1}, {0x7820, 2, 1, {48}, 0x1}, {0x7820, 3, 1, {52}, 0x1},
};

// Turns of a polling loop that waits 1 microsecond in each, so one SMI wait lasts at least 10 ms
// before it gives up.
constexpr int MVGBE_TIMEOUT = 10000;

// Transmit descriptor bits.
constexpr uint32_t TX_OWN = 0x80000000u, TX_EI = 0x00800000, TX_PAD = 0x00400000,
	TX_F = 0x00200000, TX_L = 0x00100000, TX_GC = 0x00080000, TX_GIPCHK = 0x00040000,
	TX_GL4CHK = 0x00020000, TX_UDP = 0x00010000, TX_NOFRAG = 0x00000400,
	TX_ES = 0x1;
// Receive descriptor bits.
constexpr uint32_t RX_OWN = 0x80000000u, RX_EI = 0x20000000, RX_ES = 0x1,
	RX_IP = 0x01000000, RX_IPHDROK = 0x02000000, RX_L4OK = 0x40000000;

bool
port_model_ok(int model)
{
	for (const auto &p : mvgbe_ports)
		if (p.model == model)
			return true;
	return false;
}

// ---- controller ----

int
mvgbec_match(device_t, cfdata_t cf, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (strcmp(mva->mva_name, cf->cf_name) != 0)
		return 0;
	// Only the model is checked here; mvgbec_attach looks for the row that fits the unit as well.
	if (mva->mva_offset == (bus_size_t)-1 || !port_model_ok(mva->mva_model))
		return 0;
	mva->mva_size = 0x4000;
	return 1;
}

int
mvgbec_print(void *aux, const char *pnp)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (pnp != nullptr) {
		aprint_normal("%s at %s port %d", mva->mva_name, pnp, mva->mva_unit);
	} else {
		if (mva->mva_unit != -1)
			aprint_normal(" port %d", mva->mva_unit);
		if (mva->mva_irq != -1)
			aprint_normal(" irq %d", mva->mva_irq);
	}
	return UNCONF;
}

// An interrupt number configured for this very port replaces the one from the table before the
// match is tried; -1 keeps the table's.
int
mvgbec_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (cf->cf_loc[MVGBECF_PORT] == mva->mva_unit && cf->cf_loc[MVGBECF_IRQ] != -1)
		mva->mva_irq = cf->cf_loc[MVGBECF_IRQ];
	return config_match(parent, cf, aux);
}

void
mvgbec_attach(device_t parent, device_t self, void *aux)
{
	struct mvgbec_softc *sc = (struct mvgbec_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": Marvell Gigabit Ethernet Controller\n");
	sc->sc_dev = self;
	sc->sc_iot = mva->mva_iot;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
		&sc->sc_ioh) != 0) {
		aprint_error_dev(self, "Cannot map registers\n");
		return;
	}
	if (mvgbec0 == nullptr)
		mvgbec0 = self;
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_PHYADDR, 0);
	mutex_init(&sc->sc_mtx, MUTEX_SPIN, IPL_NET);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_EUIM, 0);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_EUIC, 0);

	// DRAM windows, one per chip select that has memory.
	uint32_t disable = 0x3f, access = 0;
	// A set bit turns a window off. All six are off while their registers change, and the final
	// value is written only after the loop.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_BARE, disable);
	const int tags[] = {MARVELL_TAG_SDRAM_CS0, MARVELL_TAG_SDRAM_CS1, MARVELL_TAG_SDRAM_CS2,
	    MARVELL_TAG_SDRAM_CS3, -1};
	int window = 0;
	for (int i = 0; tags[i] != -1 && window < 6; i++) {
		int target, attr;
		uint64_t base;
		uint32_t size;
		if (marvell_winparams_by_tag(self, tags[i], &target, &attr, &base, &size) != 0 ||
		    size == 0)
			continue;
		// The upper half of an address needs a register of its own, which is written only for
		// windows 0 to 3.
		if (base > 0xffffffffull) {
			if (window >= 4) {
				aprint_error_dev(self, "can't remap window %d\n", window);
				continue;
			}
			bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_HA0 + 4 * window,
			    (uint32_t)(base >> 32));
		}
		// For base 0x10000000, attribute 0x0e, target 0 and size 0x10000000, the two words are
		// 0x10000e00 and 0x0fff0000.
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_BASEADDR0 + 8 * window,
		    ((uint32_t)base & 0xffff0000u) | ((uint32_t)attr & 0xff) << 8 |
			((uint32_t)target & 0xf));
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_BASEADDR0 + 8 * window + 4,
		    ((size - 1) >> 16) << 16);
		// Two access bits and one disable bit per window: with two chip selects populated, access
		// ends as 0x0f and disable as 0x3c.
		access |= 3u << (2 * window);
		disable &= ~(1u << window);
		window++;
	}
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_EPAP, access);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_BARE, disable);

	const struct mvgbe_port *row = nullptr;
	for (const auto &p : mvgbe_ports)
		if (p.model == mva->mva_model && p.unit == mva->mva_unit)
			row = &p;
	// The model is known but this unit has no row: the windows stay programmed and no port is
	// attached.
	if (row == nullptr) {
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_PHYADDR, 0);
		return;
	}
	sc->sc_flags = row->flags;
	uint32_t phyaddr = 0;
	for (int p = 0; p < row->ports; p++) {
		struct mvsoc_attach_args gbea;
		memset(&gbea, 0, sizeof(gbea));
		gbea.mva_name = "mvgbe";
		gbea.mva_model = mva->mva_model;
		gbea.mva_iot = sc->sc_iot;
		gbea.mva_ioh = sc->sc_ioh;
		gbea.mva_unit = p;
		gbea.mva_dmat = mva->mva_dmat;
		gbea.mva_irq = row->irqs[p];
		// The port's attach routine has run by the time this returns, so the PHY it found can be
		// read from its list right away. A null child means no port driver took it.
		device_t child = config_found_sm_loc(self, "mvgbec", nullptr, &gbea, mvgbec_print,
		    mvgbec_search);
		if (child != nullptr) {
			struct mvgbe_softc *port = (struct mvgbe_softc *)device_private(child);
			struct mii_softc *phy = LIST_FIRST(&port->sc_mii.mii_phys);
			// Five bits per port: PHYs 8, 9 and 10 on ports 0, 1 and 2 give 0x2928. A port without
			// a PHY leaves its field 0.
			if (phy != nullptr)
				phyaddr |= (uint32_t)phy->mii_phy << (5 * p);
		}
	}
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVGBE_PHYADDR, phyaddr);
}

} // namespace

// Waits for the interface to go idle, posts the read, then waits for its result, all under the
// mutex so that another port cannot replace the command in between. The result is 0 to 0xffff,
// which leaves -1 free to mean failure.
int
mvgbec_miibus_readreg(device_t dev, int phy, int reg)
{
	if (mvgbec0 == nullptr) {
		aprint_error("%s: SMI mvgbec0 not found\n", device_xname(dev));
		return -1;
	}
	struct mvgbec_softc *csc = (struct mvgbec_softc *)device_private(mvgbec0);
	mutex_spin_enter(&csc->sc_mtx);
	uint32_t smi = 0;
	int i;
	for (i = 0; i < MVGBE_TIMEOUT; i++) {
		delay(1);
		smi = bus_space_read_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI);
		if (!(smi & MVGBE_SMI_BUSY))
			break;
	}
	if (i == MVGBE_TIMEOUT) {
		aprint_error_dev(dev, "SMI busy timeout\n");
		mutex_spin_exit(&csc->sc_mtx);
		return -1;
	}
	// The PHY number starts at bit 16 and the register at bit 21: PHY 8, register 1 is 0x00280000
	// plus the read bit.
	bus_space_write_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI,
	    (uint32_t)(phy & 0x1f) << 16 | (uint32_t)(reg & 0x1f) << 21 | MVGBE_SMI_READ);
	for (i = 0; i < MVGBE_TIMEOUT; i++) {
		delay(1);
		smi = bus_space_read_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI);
		if (smi & MVGBE_SMI_READVALID)
			break;
	}
	mutex_spin_exit(&csc->sc_mtx);
	// Without read-valid the data field holds nothing the PHY said.
	if (!(smi & MVGBE_SMI_READVALID))
		return -1;
	return (int)(smi & 0xffff);
}

// There is no return value, so a failure shows only as a message. If the interface stays busy in
// the first wait, nothing is written; the second wait holds the mutex until the PHY has taken the
// value.
void
mvgbec_miibus_writereg(device_t dev, int phy, int reg, int val)
{
	if (mvgbec0 == nullptr) {
		aprint_error("%s: SMI mvgbec0 not found\n", device_xname(dev));
		return;
	}
	struct mvgbec_softc *csc = (struct mvgbec_softc *)device_private(mvgbec0);
	mutex_spin_enter(&csc->sc_mtx);
	int i;
	for (i = 0; i < MVGBE_TIMEOUT; i++) {
		delay(1);
		if (!(bus_space_read_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI) & MVGBE_SMI_BUSY))
			break;
	}
	if (i == MVGBE_TIMEOUT) {
		aprint_error_dev(dev, "SMI busy timeout\n");
		mutex_spin_exit(&csc->sc_mtx);
		return;
	}
	bus_space_write_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI,
	    (uint32_t)(phy & 0x1f) << 16 | (uint32_t)(reg & 0x1f) << 21 | ((uint32_t)val & 0xffff));
	for (i = 0; i < MVGBE_TIMEOUT; i++) {
		delay(1);
		if (!(bus_space_read_4(csc->sc_iot, csc->sc_ioh, MVGBE_SMI) & MVGBE_SMI_BUSY))
			break;
	}
	mutex_spin_exit(&csc->sc_mtx);
	if (i == MVGBE_TIMEOUT)
		aprint_error_dev(dev, "phy write timed out\n");
}

// Does nothing, because mvgbe_intr itself starts or stops the queues when the link changes.
void
mvgbec_miibus_statchg(device_t)
{
}

// CRC with polynomial 0x07, starting from 0 and taking each byte from its top bit. The single byte
// 0x01 gives 0x07, and empty input gives 0. mvgbe_filter_setup uses the result as a table index.
uint8_t
mvgbe_crc8(const uint8_t *data, size_t size)
{
	uint8_t crc = 0;
	for (size_t i = 0; i < size; i++)
		for (int bit = 7; bit >= 0; bit--) {
			bool msb = (crc & 0x80) != 0;
			crc = (uint8_t)(crc << 1);
			if (msb != (((data[i] >> bit) & 1) != 0))
				crc ^= 0x07;
		}
	return crc;
}

// There is no detach routine, so a controller stays once it is attached. The attachment below
// differs only in its name.
struct cfattach mvgbec_mbus_ca = {
	"mvgbec_mbus", {nullptr, nullptr}, sizeof(struct mvgbec_softc), DEV_PRIV_SEPARATE,
	mvgbec_match, mvgbec_attach, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach mvgbec_gt_ca = {
	"mvgbec_gt", {nullptr, nullptr}, sizeof(struct mvgbec_softc), DEV_PRIV_SEPARATE,
	mvgbec_match, mvgbec_attach, nullptr, nullptr, nullptr, nullptr,
};

// ---- port ----

namespace {

// For ports only: the offsets count from the port's own 0x400-byte window, not from the
// controller's.
#define PREAD(sc, r) bus_space_read_4((sc)->sc_iot, (sc)->sc_ioh, (r))
#define PWRITE(sc, r, v) bus_space_write_4((sc)->sc_iot, (sc)->sc_ioh, (r), (v))

int mvgbe_init(struct ifnet *);
void mvgbe_stop(struct ifnet *, int);
void mvgbe_start(struct ifnet *);
int mvgbe_ioctl(struct ifnet *, u_long, void *);
void mvgbe_watchdog(struct ifnet *);
int mvgbe_ifflags_cb(struct ethercom *);
void mvgbe_tick(void *);
void mvgbe_txeof(struct mvgbe_softc *);
void mvgbe_rxeof(struct mvgbe_softc *);
int mvgbe_newbuf(struct mvgbe_softc *, int, struct mbuf *, bus_dmamap_t);
void mvgbe_jfree(struct mbuf *, void *, size_t, void *);

// The address as the hardware sees it; the driver itself reaches the same descriptor through
// sc_rdata.
bus_addr_t
ring_tx_addr(struct mvgbe_softc *sc, int i)
{
	return sc->sc_ring_map->dm_segs[0].ds_addr + (bus_addr_t)(sizeof(struct mvgbe_tx_desc) * i);
}

// The receive ring lies right behind the transmit ring in one DMA area, so struct mvgbe_ring_data
// has to keep that order. sync_rx relies on the same layout.
bus_addr_t
ring_rx_addr(struct mvgbe_softc *sc, int i)
{
	return sc->sc_ring_map->dm_segs[0].ds_addr +
	    (bus_addr_t)(sizeof(struct mvgbe_tx_desc) * MVGBE_TX_RING_CNT +
		sizeof(struct mvgbe_rx_desc) * i);
}

// Syncs a single descriptor. Use the POST operations before reading what the hardware wrote and
// the PRE operations after changing the descriptor for it.
void
sync_tx(struct mvgbe_softc *sc, int i, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map,
	    (bus_addr_t)(sizeof(struct mvgbe_tx_desc) * i), sizeof(struct mvgbe_tx_desc), ops);
}

void
sync_rx(struct mvgbe_softc *sc, int i, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map,
	    (bus_addr_t)(sizeof(struct mvgbe_tx_desc) * MVGBE_TX_RING_CNT +
		sizeof(struct mvgbe_rx_desc) * i),
	    sizeof(struct mvgbe_rx_desc), ops);
}

int
mvgbe_match(device_t, cfdata_t, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	bus_space_handle_t ioh;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh,
		MVGBE_PORT0 + 0x400 * (bus_size_t)mva->mva_unit, 0x400, &ioh) != 0)
		return 0;
	uint32_t hi = bus_space_read_4(mva->mva_iot, ioh, MVGBE_MACAH);
	uint32_t lo = bus_space_read_4(mva->mva_iot, ioh, MVGBE_MACAL);
	// A port whose address registers both read zero has no Ethernet address set and is not
	// attached.
	return hi != 0 || lo != 0;
}

int
mvgbe_mediachange(struct ifnet *ifp)
{
	return ether_mediachange(ifp);
}

void
mvgbe_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	ether_mediastatus(ifp, ifmr);
}

// Frees a transmit map entry list and the ring area after a failed attach.
void
release_tx(struct mvgbe_softc *sc, void *kva, bus_dma_segment_t *seg, int rseg)
{
	struct mvgbe_txmap_entry *e;
	// Finds only the entries on the free list, so this may run only while no packet holds one, as
	// is the case during attach.
	while ((e = SIMPLEQ_FIRST(&sc->sc_txmap_head)) != nullptr) {
		SIMPLEQ_REMOVE_HEAD(&sc->sc_txmap_head, link);
		bus_dmamap_destroy(sc->sc_dmat, e->dmamap);
		free(e, M_DEVBUF);
	}
	bus_dmamap_unload(sc->sc_dmat, sc->sc_ring_map);
	bus_dmamap_destroy(sc->sc_dmat, sc->sc_ring_map);
	bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_RING_SIZE);
	bus_dmamem_free(sc->sc_dmat, seg, rseg);
}

// Sets up one region in a single DMA segment, so that a buffer's bus address is the segment's
// start plus its offset, as mvgbe_newbuf computes it. A failing step releases what the earlier
// ones obtained and returns false.
bool
alloc_jumbo(struct mvgbe_softc *sc)
{
	bus_dma_segment_t seg;
	int rseg;
	void *kva;
	if (bus_dmamem_alloc(sc->sc_dmat, MVGBE_JMEM, PAGE_SIZE, 0, &seg, 1, &rseg,
		BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(sc->sc_dev, "can't alloc rx buffers\n");
		return false;
	}
	if (bus_dmamem_map(sc->sc_dmat, &seg, rseg, MVGBE_JMEM, &kva, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(sc->sc_dev, "can't map dma buffers (%d bytes)\n", MVGBE_JMEM);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return false;
	}
	if (bus_dmamap_create(sc->sc_dmat, MVGBE_JMEM, 1, MVGBE_JMEM, 0, BUS_DMA_NOWAIT,
		&sc->sc_rx_jumbo_map) != 0) {
		aprint_error_dev(sc->sc_dev, "can't create dma map\n");
		bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_JMEM);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return false;
	}
	if (bus_dmamap_load(sc->sc_dmat, sc->sc_rx_jumbo_map, kva, MVGBE_JMEM, nullptr,
		BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(sc->sc_dev, "can't load dma map\n");
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_rx_jumbo_map);
		bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_JMEM);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return false;
	}
	sc->sc_jumbo_buf = kva;
	LIST_INIT(&sc->sc_jfree_listhead);
	LIST_INIT(&sc->sc_jinuse_listhead);
	for (int i = 0; i < MVGBE_JSLOTS; i++) {
		sc->sc_jslots[i] = (char *)kva + (size_t)MVGBE_JLEN * i;
		struct mvgbe_jpool_entry *e = (struct mvgbe_jpool_entry *)malloc(sizeof(*e),
		    M_DEVBUF, M_NOWAIT);
		if (e == nullptr) {
			aprint_error_dev(sc->sc_dev, "no memory for jumbo buffer queue!\n");
			struct mvgbe_jpool_entry *x;
			while ((x = LIST_FIRST(&sc->sc_jfree_listhead)) != nullptr) {
				LIST_REMOVE(x, jpool_entries);
				free(x, M_DEVBUF);
			}
			while ((x = LIST_FIRST(&sc->sc_jinuse_listhead)) != nullptr) {
				LIST_REMOVE(x, jpool_entries);
				free(x, M_DEVBUF);
			}
			bus_dmamap_unload(sc->sc_dmat, sc->sc_rx_jumbo_map);
			bus_dmamap_destroy(sc->sc_dmat, sc->sc_rx_jumbo_map);
			bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_JMEM);
			bus_dmamem_free(sc->sc_dmat, &seg, rseg);
			return false;
		}
		e->slot = i;
		// The entry for slot 0 starts on the in-use list, so that buffer is not lent out and at
		// most MVGBE_JSLOTS - 1 are away at once.
		if (i == 0)
			LIST_INSERT_HEAD(&sc->sc_jinuse_listhead, e, jpool_entries);
		else
			LIST_INSERT_HEAD(&sc->sc_jfree_listhead, e, jpool_entries);
	}
	return true;
}

// Order matters here: the rings, maps and buffer pool come first, then the stop that idles the
// port, the PHY, and last the attachment to the network stack. Up to alloc_jumbo, a failure
// releases the DMA memory obtained so far and returns with no interface registered.
void
mvgbe_attach(device_t parent, device_t self, void *aux)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_port = mva->mva_unit;
	sc->sc_iot = mva->mva_iot;
	callout_init(&sc->sc_tick_ch, 0);
	callout_setfunc(&sc->sc_tick_ch, mvgbe_tick, sc);
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh,
		MVGBE_PORT0 + 0x400 * (bus_size_t)mva->mva_unit, 0x400, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "Cannot map registers\n");
		return;
	}
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh,
		MVGBE_FILTER0 + 0x400 * (bus_size_t)mva->mva_unit, 0x400, &sc->sc_dafh) != 0) {
		aprint_error_dev(self, "Cannot map destination address filter registers\n");
		return;
	}
	sc->sc_dmat = mva->mva_dmat;
	if (sc->sc_dmat == nullptr) {
		// The rings and buffers live in DMA memory: nothing works without it.
		aprint_error_dev(self, "no DMA tag\n");
		return;
	}

	// The high register holds the first four bytes and the low one the last two: 0x02000011 and
	// 0x00002233 make 02:00:00:11:22:33.
	uint32_t hi = PREAD(sc, MVGBE_MACAH), lo = PREAD(sc, MVGBE_MACAL);
	sc->sc_enaddr[0] = (uint8_t)(hi >> 24);
	sc->sc_enaddr[1] = (uint8_t)(hi >> 16);
	sc->sc_enaddr[2] = (uint8_t)(hi >> 8);
	sc->sc_enaddr[3] = (uint8_t)hi;
	sc->sc_enaddr[4] = (uint8_t)(lo >> 8);
	sc->sc_enaddr[5] = (uint8_t)lo;
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(sc->sc_enaddr));

	// Old causes are cleared before the handler goes in. Until IFF_RUNNING is set, mvgbe_intr only
	// acknowledges causes and leaves the rings alone, which do not exist yet at this point.
	PWRITE(sc, MVGBE_IC, 0);
	PWRITE(sc, MVGBE_ICE, 0);
	intr_establish(mva->mva_irq, IPL_NET, IST_LEVEL, mvgbe_intr, sc);

	bus_dma_segment_t seg;
	int rseg;
	void *kva;
	if (bus_dmamem_alloc(sc->sc_dmat, MVGBE_RING_SIZE, PAGE_SIZE, 0, &seg, 1, &rseg,
		BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(self, "can't alloc rx buffers\n");
		return;
	}
	if (bus_dmamem_map(sc->sc_dmat, &seg, rseg, MVGBE_RING_SIZE, &kva, BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(self, "can't map dma buffers (%lu bytes)\n",
		    (unsigned long)MVGBE_RING_SIZE);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return;
	}
	if (bus_dmamap_create(sc->sc_dmat, MVGBE_RING_SIZE, 1, MVGBE_RING_SIZE, 0,
		BUS_DMA_NOWAIT, &sc->sc_ring_map) != 0) {
		aprint_error_dev(self, "can't create dma map\n");
		bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_RING_SIZE);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return;
	}
	if (bus_dmamap_load(sc->sc_dmat, sc->sc_ring_map, kva, MVGBE_RING_SIZE, nullptr,
		BUS_DMA_NOWAIT) != 0) {
		aprint_error_dev(self, "can't load dma map\n");
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_ring_map);
		bus_dmamem_unmap(sc->sc_dmat, kva, MVGBE_RING_SIZE);
		bus_dmamem_free(sc->sc_dmat, &seg, rseg);
		return;
	}
	sc->sc_rdata = (struct mvgbe_ring_data *)kva;
	for (int i = 0; i < MVGBE_RX_RING_CNT; i++)
		sc->sc_rx_chain[i].mvgbe_mbuf = nullptr;

	SIMPLEQ_INIT(&sc->sc_txmap_head);
	// One map per transmit descriptor. A packet holds one map however many descriptors it fills,
	// so the maps cannot run out before the ring does.
	for (int i = 0; i < MVGBE_TX_RING_CNT; i++) {
		bus_dmamap_t map;
		if (bus_dmamap_create(sc->sc_dmat, MVGBE_JLEN, MVGBE_NTXSEG, MVGBE_JLEN, 0,
			BUS_DMA_NOWAIT, &map) != 0) {
			aprint_error_dev(self, "Can't create TX dmamap\n");
			release_tx(sc, kva, &seg, rseg);
			return;
		}
		struct mvgbe_txmap_entry *e = (struct mvgbe_txmap_entry *)malloc(sizeof(*e),
		    M_DEVBUF, M_NOWAIT);
		if (e == nullptr) {
			aprint_error_dev(self, "Can't alloc txmap entry\n");
			bus_dmamap_destroy(sc->sc_dmat, map);
			release_tx(sc, kva, &seg, rseg);
			return;
		}
		e->dmamap = map;
		SIMPLEQ_INSERT_HEAD(&sc->sc_txmap_head, e, link);
	}

	memset(sc->sc_rdata, 0, sizeof(struct mvgbe_ring_data));
	if (!alloc_jumbo(sc)) {
		aprint_error_dev(self, "jumbo buffer allocation failed\n");
		release_tx(sc, kva, &seg, rseg);
		return;
	}

	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_start = mvgbe_start;
	ifp->if_ioctl = mvgbe_ioctl;
	ifp->if_init = mvgbe_init;
	ifp->if_stop = mvgbe_stop;
	ifp->if_watchdog = mvgbe_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	ifp->if_capabilities = IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_TCPv4_Rx |
	    IFCAP_CSUM_UDPv4_Tx | IFCAP_CSUM_UDPv4_Rx;
	sc->sc_ethercom.ec_capabilities = ETHERCAP_VLAN_MTU | ETHERCAP_JUMBO_MTU;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	// Puts the port into a known idle state, with queues, port and interrupts off, whatever it was
	// doing before.
	mvgbe_stop(ifp, 0);

	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = mvgbec_miibus_readreg;
	mii->mii_writereg = mvgbec_miibus_writereg;
	mii->mii_statchg = mvgbec_miibus_statchg;
	sc->sc_ethercom.ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, mvgbe_mediachange, mvgbe_mediastatus);
	// All PHYs answer on the shared SMI interface, so the offset decides which is taken: the first
	// for a port of mvgbec0, the second for a port of another controller.
	mii_attach(self, mii, (int)0xffffffff, -1, parent == mvgbec0 ? 0 : 1, 0);
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		aprint_error_dev(self, "no PHY found!\n");
		// Gives the media layer an entry to select even though there is no PHY to supply any.
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_MANUAL);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}

	// From here on the stack can call the routines set above, so everything they use has to be
	// ready.
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	ether_set_ifflags_cb(&sc->sc_ethercom, mvgbe_ifflags_cb);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(self), RND_TYPE_NET, 0);
}

// Fills receive slot i. Given m, it puts that buffer back and cannot fail; given null, it takes a
// new mbuf and a buffer from the pool, and if either is lacking returns ENOBUFS with the slot
// unchanged.
int
mvgbe_newbuf(struct mvgbe_softc *sc, int i, struct mbuf *m, bus_dmamap_t dmamap)
{
	struct mbuf *m_new;
	if (m != nullptr) {
		m_new = m;
		m_new->m_len = m_new->m_pkthdr.len = MVGBE_JLEN;
		// An earlier alignment step may have moved m_data, so the whole buffer is restored first.
		m_new->m_data = (char *)m_new->m_ext.ext_buf;
	} else {
		m_new = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m_new == nullptr) {
			aprint_error_dev(sc->sc_dev, "no memory for rx list -- packet dropped!\n");
			return ENOBUFS;
		}
		struct mvgbe_jpool_entry *e = LIST_FIRST(&sc->sc_jfree_listhead);
		if (e == nullptr) {
			m_freem(m_new);
			return ENOBUFS;
		}
		LIST_REMOVE(e, jpool_entries);
		LIST_INSERT_HEAD(&sc->sc_jinuse_listhead, e, jpool_entries);
		// The mbuf now carries the pool buffer; mvgbe_jfree gets it back when the last reference
		// is freed, possibly long after the packet has left the driver.
		m_extadd(m_new, sc->sc_jslots[e->slot], MVGBE_JLEN, mvgbe_jfree, sc);
		m_new->m_len = m_new->m_pkthdr.len = MVGBE_JLEN;
	}
	uintptr_t a = (uintptr_t)(char *)m_new->m_data;
	// Moves the data up to a 32-byte boundary: an address ending in 0x50 has remainder 16, so 16
	// bytes are trimmed and it ends in 0x60.
	if (a % 32 != 0)
		m_adj(m_new, (int)(32 - a % 32));
	sc->sc_rx_chain[i].mvgbe_mbuf = m_new;
	struct mvgbe_rx_desc *r = &sc->sc_rdata->mvgbe_rx_ring[i];
	// Computed after the alignment, so that the descriptor and the sync below both use the address
	// that is really filled.
	size_t off = (size_t)((char *)m_new->m_data - (char *)sc->sc_jumbo_buf);
	r->bufptr = (uint32_t)(dmamap->dm_segs[0].ds_addr + off);
	r->bufsize = MVGBE_JLEN;
	// Ownership is given with the last store, once address and size are in place. After the sync
	// the hardware may write the buffer at any time.
	r->cmdsts = RX_OWN | RX_EI;
	bus_dmamap_sync(sc->sc_dmat, dmamap, off, MVGBE_JLEN, BUS_DMASYNC_PREREAD);
	sync_rx(sc, i, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	return 0;
}

// Pool entries only carry a slot number. Any entry of the in-use list will do: it is given the
// number of the freed slot and moves to the free list, with no search for the one that was used
// when the buffer was lent.
void
mvgbe_jfree(struct mbuf *m, void *buf, size_t, void *arg)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)arg;
	if (sc == nullptr)
		panic("%s: can't find softc pointer!", "mvgbe_jfree");
	// The distance from the pool's start gives the slot: a buffer at 3 * MVGBE_JLEN is slot 3. An
	// address outside the pool panics, as it would corrupt the free list.
	long slot = ((char *)buf - (char *)sc->sc_jumbo_buf) / MVGBE_JLEN;
	if (slot < 0 || slot >= MVGBE_JSLOTS)
		panic("%s: asked to free buffer that we don't manage!", "mvgbe_jfree");
	// The lists are also changed by mvgbe_newbuf on the receive path, so network interrupts are
	// held off meanwhile.
	int s = splnet();
	struct mvgbe_jpool_entry *e = LIST_FIRST(&sc->sc_jinuse_listhead);
	if (e == nullptr)
		panic("%s: buffer not in use!", "mvgbe_jfree");
	e->slot = (int)slot;
	LIST_REMOVE(e, jpool_entries);
	LIST_INSERT_HEAD(&sc->sc_jfree_listhead, e, jpool_entries);
	// With an mbuf given, its header is returned to the cache here too; with null only the buffer
	// is returned.
	if (m != nullptr) {
		m->m_type = MT_FREE;
		pool_cache_put(mb_cache, m);
	}
	splx(s);
}

// Brings the port up from scratch and also serves as the restart of mvgbe_watchdog. The stop at
// the top frees the buffers of both rings, so filling the slots afresh loses none.
int
mvgbe_init(struct ifnet *ifp)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	struct mvgbec_softc *csc = (struct mvgbec_softc *)device_private(device_parent(sc->sc_dev));
	struct mii_data *mii = &sc->sc_mii;

	mvgbe_stop(ifp, 0);
	PWRITE(sc, MVGBE_ICE, 0);
	PWRITE(sc, MVGBE_IC, 0);

	struct mvgbe_ring_data *rd = sc->sc_rdata;
	memset(rd->mvgbe_tx_ring, 0, sizeof(rd->mvgbe_tx_ring));
	for (int i = 0; i < MVGBE_TX_RING_CNT; i++) {
		int n = (i + 1) % MVGBE_TX_RING_CNT;
		sc->sc_tx_chain[i].mvgbe_desc = &rd->mvgbe_tx_ring[i];
		sc->sc_tx_chain[i].mvgbe_next = &sc->sc_tx_chain[n];
		// The hardware follows these links, so they are bus addresses. The last descriptor points
		// back to the first and closes the ring.
		rd->mvgbe_tx_ring[i].nextdescptr = (uint32_t)ring_tx_addr(sc, n);
	}
	sc->sc_tx_prod = sc->sc_tx_cons = sc->sc_tx_cnt = 0;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map, 0, MVGBE_RING_SIZE,
	    BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);

	memset(rd->mvgbe_rx_ring, 0, sizeof(rd->mvgbe_rx_ring));
	for (int i = 0; i < MVGBE_RX_RING_CNT; i++) {
		int n = (i + 1) % MVGBE_RX_RING_CNT;
		sc->sc_rx_chain[i].mvgbe_desc = &rd->mvgbe_rx_ring[i];
		sc->sc_rx_chain[i].mvgbe_next = &sc->sc_rx_chain[n];
		rd->mvgbe_rx_ring[i].nextdescptr = (uint32_t)ring_rx_addr(sc, n);
	}
	for (int i = 0; i < MVGBE_RX_RING_CNT; i++) {
		// On failure the interface stays without IFF_RUNNING. Buffers already placed remain in
		// their slots until the next mvgbe_stop frees them.
		if (mvgbe_newbuf(sc, i, nullptr, sc->sc_rx_jumbo_map) == ENOBUFS) {
			aprint_error_dev(sc->sc_dev, "failed alloc of %dth mbuf\n", i);
			aprint_error_dev(sc->sc_dev,
			    "initialization failed: no memory for rx buffers\n");
			return ENOBUFS;
		}
	}
	sc->sc_rx_prod = 0;

	if (csc->sc_flags & 0x2)
		PWRITE(sc, MVGBE_MTU, 0);
	PWRITE(sc, MVGBE_PSC, 0x00260608);
	PWRITE(sc, MVGBE_PSC1, PREAD(sc, MVGBE_PSC1) | 0x8);
	PWRITE(sc, MVGBE_TQFPC, 1);
	// The hardware starts at descriptor 0 of both rings, which has to agree with the producer and
	// consumer indexes reset above, and must know the addresses before the queues are enabled.
	PWRITE(sc, MVGBE_CRDP0, (uint32_t)ring_rx_addr(sc, 0));
	PWRITE(sc, MVGBE_TCQDP, (uint32_t)ring_tx_addr(sc, 0));
	// Controllers with flag 0x1 get values for queue 0 and zeros for queues 1 to 7. The others get
	// values for queues 1 to 7, with queue 0 not written. The registers of queue q lie 16 * q
	// bytes further on.
	if (csc->sc_flags & 0x1) {
		PWRITE(sc, MVGBE_TQTBCOUNT0, 0x3fffffff);
		PWRITE(sc, MVGBE_TQTBCONFIG0, 0x03ffffff);
		for (bus_size_t q = 1; q < 8; q++) {
			PWRITE(sc, MVGBE_TQTBCOUNT0 + 16 * q, 0);
			PWRITE(sc, MVGBE_TQTBCONFIG0 + 16 * q, 0);
		}
	} else {
		for (bus_size_t q = 1; q < 8; q++) {
			PWRITE(sc, MVGBE_TQTBCOUNT0 + 16 * q, 0x3fffffff);
			PWRITE(sc, MVGBE_TQTBCONFIG0 + 16 * q, 0xffff7fff);
			PWRITE(sc, MVGBE_TQAC0 + 16 * q, 0xfc0000ff);
		}
	}
	PWRITE(sc, MVGBE_PXC, 0x02000000);
	PWRITE(sc, MVGBE_PXCX, 0);
	PWRITE(sc, MVGBE_SDC, 0x01000038 | (uint32_t)mvgbe_rximt << 8);
	PWRITE(sc, MVGBE_PXTFUT, (uint32_t)mvgbe_tximt << 4);

	// Has to follow the write of MVGBE_PXC, since it reads that register back and changes only
	// some of its bits.
	mvgbe_filter_setup(sc);
	mii_mediachg(mii);

	PWRITE(sc, MVGBE_PSC, PREAD(sc, MVGBE_PSC) | 1);
	// The queues start only if the link is up already; otherwise mvgbe_intr starts them when the
	// link change is reported.
	if (PREAD(sc, MVGBE_PS) & 0x2) {
		PWRITE(sc, MVGBE_RQC, 1);
		PWRITE(sc, MVGBE_TQC, 1);
	}
	PWRITE(sc, MVGBE_PIM, 0x0007ffff);
	// These are the extended causes that mvgbe_intr tests: 0x00100000 for the link and 0x101 for
	// finished transmissions.
	PWRITE(sc, MVGBE_PEIM, 0x00100101);
	callout_schedule(&sc->sc_tick_ch, hz);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	return 0;
}

// Stops the queues, waits for them to drain, disables the port and clears its interrupts, and only
// then frees the buffers, since until then the hardware may still be using them. It can be called
// on a port that is already stopped.
void
mvgbe_stop(struct ifnet *ifp, int)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	struct mvgbec_softc *csc = (struct mvgbec_softc *)device_private(device_parent(sc->sc_dev));

	callout_stop(&sc->sc_tick_ch);
	// The low byte shows the queues that run, and writing the same bits one byte higher stops
	// them: 0x01 is answered with 0x100.
	uint32_t rqc = PREAD(sc, MVGBE_RQC) & 0xff;
	if (rqc != 0)
		PWRITE(sc, MVGBE_RQC, rqc << 8);
	if (PREAD(sc, MVGBE_TQC) & 1)
		PWRITE(sc, MVGBE_TQC, 0x100);
	PWRITE(sc, MVGBE_PSC, PREAD(sc, MVGBE_PSC) & ~0x400u);
	int cnt;
	for (cnt = 0; cnt < 0x1000000; cnt++)
		if ((PREAD(sc, MVGBE_RQC) & 0xff) == 0)
			break;
	if (cnt == 0x1000000)
		aprint_error_dev(sc->sc_dev, "timeout for RX stopped. rqc 0x%x\n",
		    PREAD(sc, MVGBE_RQC));
	uint32_t reg;
	for (cnt = 0;;) {
		for (; cnt < 0x1000000; cnt++) {
			reg = PREAD(sc, MVGBE_PS);
			// Waits for 0x400 set with 0x80 clear, and reads the status a second time before
			// believing it. If the second reading differs, polling goes on with the same counter.
			if ((reg & 0x480) == 0x400)
				break;
		}
		if (cnt >= 0x1000000) {
			aprint_error_dev(sc->sc_dev, "timeout for TX FIFO empty. status 0x%x\n",
			    reg);
			break;
		}
		reg = PREAD(sc, MVGBE_PS);
		if ((reg & 0x480) == 0x400)
			break;
		aprint_error_dev(sc->sc_dev,
		    "TX FIFO empty double check failed. %d loops, status 0x%x\n", cnt, reg);
		cnt++;	// the polls share one bound
	}
	PWRITE(sc, MVGBE_PSC, PREAD(sc, MVGBE_PSC) & ~1u);
	bus_space_write_4(csc->sc_iot, csc->sc_ioh, MVGBE_EUIM, 0);
	bus_space_write_4(csc->sc_iot, csc->sc_ioh, MVGBE_EUIC, 0);
	PWRITE(sc, MVGBE_IC, 0);
	PWRITE(sc, MVGBE_ICE, 0);
	PWRITE(sc, MVGBE_PIM, 0);
	PWRITE(sc, MVGBE_PEIM, 0);

	for (int i = 0; i < MVGBE_RX_RING_CNT; i++) {
		if (sc->sc_rx_chain[i].mvgbe_mbuf != nullptr) {
			m_freem(sc->sc_rx_chain[i].mvgbe_mbuf);
			sc->sc_rx_chain[i].mvgbe_mbuf = nullptr;
		}
	}
	for (int i = 0; i < MVGBE_TX_RING_CNT; i++) {
		// Only the last descriptor of a packet has the mbuf, and the map entry is kept under the
		// same index; the packet's other slots are empty.
		if (sc->sc_tx_chain[i].mvgbe_mbuf != nullptr) {
			m_freem(sc->sc_tx_chain[i].mvgbe_mbuf);
			sc->sc_tx_chain[i].mvgbe_mbuf = nullptr;
			struct mvgbe_txmap_entry *e = sc->sc_tx_entry[i];
			if (e != nullptr) {
				bus_dmamap_unload(sc->sc_dmat, e->dmamap);
				SIMPLEQ_INSERT_HEAD(&sc->sc_txmap_head, e, link);
				sc->sc_tx_entry[i] = nullptr;
			}
		}
	}
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

// The descriptors of one packet; false leaves the packet queued. A
// compacted chain replaces *mp: the original is freed by then.
bool
mvgbe_encap(struct mvgbe_softc *sc, struct mbuf **mp, int *txidx)
{
	struct mbuf *m_head = *mp;
	// The entry is only looked at here and leaves the list once the packet is certain to go out,
	// so the early returns leave the list as it was.
	struct mvgbe_txmap_entry *entry = SIMPLEQ_FIRST(&sc->sc_txmap_head);
	if (entry == nullptr)
		return false;
	bus_dmamap_t map = entry->dmamap;
	bool compacted = false;
again:
	if (sc->sc_dmat->_dmamap_load_mbuf(sc->sc_dmat, map, m_head, BUS_DMA_NOWAIT) != 0)
		return false;
	if (!compacted) {
		for (int i = 0; i < map->dm_nsegs; i++) {
			// A segment of 1 to 8 bytes that does not start on an 8-byte boundary is not passed to
			// the hardware. Five bytes at an address ending in 4 cause the chain to be copied and
			// loaded again; nine bytes there do not. compacted limits this to one round.
			if ((map->dm_segs[i].ds_addr & 7) != 0 && map->dm_segs[i].ds_len >= 1 &&
			    map->dm_segs[i].ds_len <= 8) {
				bus_dmamap_unload(sc->sc_dmat, map);
				struct mbuf *n = m_defrag(m_head, M_DONTWAIT);
				if (n == nullptr)
					return false;
				m_head = n;
				*mp = n;
				compacted = true;
				goto again;
			}
		}
	}
	bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREWRITE);
	// One descriptor always stays free. With the whole ring in use the producer index would equal
	// the consumer index, which mvgbe_txeof takes to mean that nothing is pending.
	if (map->dm_nsegs + sc->sc_tx_cnt > MVGBE_TX_RING_CNT - 1) {
		bus_dmamap_unload(sc->sc_dmat, map);
		return false;
	}
	struct mvgbe_tx_desc *ring = sc->sc_rdata->mvgbe_tx_ring;
	int first = *txidx, cur = first, last = first;
	for (int i = 0; i < map->dm_nsegs; i++) {
		struct mvgbe_tx_desc *f = &ring[cur];
		f->bufptr = (uint32_t)map->dm_segs[i].ds_addr;
		f->bytecnt = (uint16_t)map->dm_segs[i].ds_len;
		// Later descriptors can be marked as owned at once: the hardware comes to them through the
		// first, which is held back until the end.
		if (i != 0)
			f->cmdsts = TX_OWN;
		last = cur;
		cur = (cur + 1) % MVGBE_TX_RING_CNT;
	}
	uint32_t cs = 0;
	uint32_t req = m_head->m_pkthdr.csum_flags;
	if (req & M_CSUM_IPv4)
		cs |= TX_GIPCHK;
	if (req & M_CSUM_TCPv4)
		cs |= TX_GL4CHK;
	if (req & M_CSUM_UDPv4)
		cs |= TX_GL4CHK | TX_UDP;
	if (req & (M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
		// The packet's own header length: IP options included.
		uint32_t hl = (m_head->m_pkthdr.csum_data >> 16) & 0xffff;
		// The field counts 32-bit words: a 20-byte header gives 5, or 0x2800 after the shift, and
		// one of 24 bytes gives 6. With no length supplied, 5 is assumed.
		uint32_t words = hl != 0 ? hl / 4 : 5;
		cs |= TX_NOFRAG | (words & 0xf) << 11;
	}
	struct mvgbe_tx_desc *f = &ring[first];
	if (map->dm_nsegs == 1) {
		f->cmdsts = cs | TX_PAD | TX_F | TX_L | TX_GC | TX_EI;
	} else {
		f->cmdsts = cs | TX_PAD | TX_F;
		// Only the last descriptor asks for an interrupt, so a packet causes one however many
		// segments it has.
		ring[last].cmdsts = TX_OWN | TX_EI | TX_L | TX_GC;
		for (int i = 1, k = (first + 1) % MVGBE_TX_RING_CNT; i < map->dm_nsegs;
		     i++, k = (k + 1) % MVGBE_TX_RING_CNT)
			sync_tx(sc, k, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	}
	// Stored at the last descriptor so that mvgbe_txeof frees the packet and its map only after
	// the hardware is done with every segment.
	sc->sc_tx_chain[last].mvgbe_mbuf = m_head;
	SIMPLEQ_REMOVE_HEAD(&sc->sc_txmap_head, link);
	sc->sc_tx_entry[last] = entry;
	// This releases the whole packet. Set any earlier, the hardware could run into descriptors
	// that are not filled in or synced yet.
	f->cmdsts |= TX_OWN;
	sync_tx(sc, first, BUS_DMASYNC_PREWRITE | BUS_DMASYNC_PREREAD);
	sc->sc_tx_cnt += map->dm_nsegs;
	*txidx = cur;
	return true;
}

void
mvgbe_start(struct ifnet *ifp)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	// With the link down packets stay in the queue; mvgbe_intr calls this again after an interrupt
	// if any are waiting.
	if (!(PREAD(sc, MVGBE_PS) & 0x2))
		return;
	int idx = sc->sc_tx_prod;
	bool queued = false;
	while (sc->sc_tx_chain[idx].mvgbe_mbuf == nullptr) {
		struct mbuf *m_head = ifp->if_snd.ifq_head;
		if (m_head == nullptr)
			break;
		// Read before mvgbe_encap, which may free the original chain and this link with it.
		struct mbuf *n = m_head->m_nextpkt;
		struct mbuf *sent = m_head;
		bool ok = mvgbe_encap(sc, &sent, &idx);
		if (sent != m_head) {
			// The compacted copy takes the freed chain's place.
			sent->m_nextpkt = n;
			ifp->if_snd.ifq_head = sent;
			if (n == nullptr)
				ifp->if_snd.ifq_tail = sent;
		}
		if (!ok && sc->sc_tx_cnt != 0) {
			// A completion clears IFF_OACTIVE and starts again.
			ifp->if_flags |= IFF_OACTIVE;
			break;
		}
		ifp->if_snd.ifq_head = n;
		if (n == nullptr)
			ifp->if_snd.ifq_tail = nullptr;
		ifp->if_snd.ifq_len--;
		sent->m_nextpkt = nullptr;
		if (!ok) {
			// Nothing in flight would ever end the wait: a packet the
			// ring cannot take now never fits.
			ifp->if_oerrors++;
			m_freem(sent);
			continue;
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, sent);
		queued = true;
	}
	if (queued) {
		// One kick covers the whole batch. The timer runs for a second, and sc_wdogsoft makes its
		// first expiry a gentle one.
		sc->sc_tx_prod = idx;
		PWRITE(sc, MVGBE_TQC, 1);
		ifp->if_timer = 1;
		sc->sc_wdogsoft = 1;
	}
}

// Walks from the consumer towards the producer index and frees the packets that are finished. It
// is called for interrupts and by mvgbe_watchdog, so it makes do with whatever is complete, even
// nothing.
void
mvgbe_txeof(struct mvgbe_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int idx = sc->sc_tx_cons;
	while (idx != sc->sc_tx_prod) {
		sync_tx(sc, idx, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		struct mvgbe_tx_desc *cur = &sc->sc_rdata->mvgbe_tx_ring[idx];
		// Descriptors are completed in ring order, so the first one still owned by the hardware
		// ends the pass.
		if (cur->cmdsts & TX_OWN)
			break;
		if (cur->cmdsts & TX_L)
			ifp->if_opackets++;
		if (cur->cmdsts & TX_ES) {
			// Code 1 counts as an output error, 0 and 2 count as collisions, and 3 is not counted.
			uint32_t code = (cur->cmdsts >> 1) & 3;
			if (code == 0 || code == 2)
				ifp->if_collisions++;
			else if (code == 1)
				ifp->if_oerrors++;
		}
		if (sc->sc_tx_chain[idx].mvgbe_mbuf != nullptr) {
			struct mvgbe_txmap_entry *e = sc->sc_tx_entry[idx];
			m_freem(sc->sc_tx_chain[idx].mvgbe_mbuf);
			sc->sc_tx_chain[idx].mvgbe_mbuf = nullptr;
			bus_dmamap_sync(sc->sc_dmat, e->dmamap, 0, e->dmamap->dm_mapsize,
			    BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(sc->sc_dmat, e->dmamap);
			SIMPLEQ_INSERT_TAIL(&sc->sc_txmap_head, e, link);
			sc->sc_tx_entry[idx] = nullptr;
		}
		sc->sc_tx_cnt--;
		idx = (idx + 1) % MVGBE_TX_RING_CNT;
	}
	// With nothing outstanding the watchdog is disarmed; otherwise the timer keeps running.
	if (sc->sc_tx_cnt == 0)
		ifp->if_timer = 0;
	// Sending resumes only when at least two of the MVGBE_TX_RING_CNT - 1 usable descriptors are
	// free.
	if (sc->sc_tx_cnt < MVGBE_TX_RING_CNT - 2)
		ifp->if_flags &= ~IFF_OACTIVE;
	sc->sc_tx_cons = idx;
}

// Takes filled buffers from the ring until it meets a descriptor the hardware still owns. A good
// packet goes up the stack in its own buffer if a replacement can be had, and as a copy otherwise,
// so that the slot is refilled either way.
void
mvgbe_rxeof(struct mvgbe_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int idx = sc->sc_rx_prod;
	for (;;) {
		sync_rx(sc, idx, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		struct mvgbe_rx_desc *cur = &sc->sc_rdata->mvgbe_rx_ring[idx];
		if (cur->cmdsts & RX_OWN)
			break;
		bus_dmamap_sync(sc->sc_dmat, sc->sc_rx_jumbo_map, 0, MVGBE_JMEM,
		    BUS_DMASYNC_POSTREAD);
		struct mbuf *m = sc->sc_rx_chain[idx].mvgbe_mbuf;
		sc->sc_rx_chain[idx].mvgbe_mbuf = nullptr;
		// Status and length are saved now, because mvgbe_newbuf overwrites the descriptor's status
		// when it refills the slot.
		uint32_t st = cur->cmdsts;
		// Drops the 4-byte frame check sequence. A minimal frame with bytecnt 66 gives 62 here,
		// and 60 after the two leading bytes are trimmed below.
		int total = cur->bytecnt - 4;
		int next = (idx + 1) % MVGBE_RX_RING_CNT;
		if (m == nullptr) {
			// Nothing to give back: a slot whose refill failed earlier.
			(void)mvgbe_newbuf(sc, idx, nullptr, sc->sc_rx_jumbo_map);
			idx = next;
			continue;
		}
		if (st & RX_ES) {
			ifp->if_ierrors++;
			// The contents are of no use, so the same buffer goes straight back, which needs no
			// memory and cannot fail.
			mvgbe_newbuf(sc, idx, m, sc->sc_rx_jumbo_map);
			idx = next;
			continue;
		}
		uint32_t csum = 0;
		if (st & RX_IP) {
			csum |= M_CSUM_IPv4;
			if (!(st & RX_IPHDROK))
				csum |= M_CSUM_IPv4_BAD;
			else if (!(cur->bufsize & 0x4)) {
				// Type 0 is TCP and 1 is UDP. The sum is reported only when the hardware found it
				// good; without a flag the stack checks it in software.
				uint32_t l4 = (st >> 21) & 3;
				if (l4 == 0 && (st & RX_L4OK))
					csum |= M_CSUM_TCPv4;
				else if (l4 == 1 && (st & RX_L4OK))
					csum |= M_CSUM_UDPv4;
			}
		}
		if (total < 2 || total > MVGBE_JLEN) {
			ifp->if_ierrors++;
			mvgbe_newbuf(sc, idx, m, sc->sc_rx_jumbo_map);
			idx = next;
			continue;
		}
		if (mvgbe_newbuf(sc, idx, nullptr, sc->sc_rx_jumbo_map) == ENOBUFS) {
			// The copy has to be made before the buffer is given back, since the hardware may
			// overwrite it from then on. If the copy fails too, the packet is dropped but the ring
			// stays full.
			struct mbuf *m0 = m_devget(mtod(m, char *), total, 0, ifp, nullptr);
			mvgbe_newbuf(sc, idx, m, sc->sc_rx_jumbo_map);
			if (m0 == nullptr) {
				aprint_error_dev(sc->sc_dev,
				    "no receive buffers available -- packet dropped!\n");
				ifp->if_ierrors++;
				idx = next;
				continue;
			}
			m = m0;
		} else {
			m->m_pkthdr.rcvif = ifp;
			m->m_pkthdr.len = m->m_len = total;
		}
		m->m_pkthdr.csum_flags = csum;
		// Two bytes precede the Ethernet header in the buffer. With the 14-byte header they put
		// the IP header 16 bytes in, and they must go before the packet is passed on.
		m_adj(m, 2);
		ifp->if_ipackets++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(*ifp->if_input)(ifp, m);
		idx = next;
	}
	// The descriptor that ended the loop was synced for reading; this returns it to the hardware,
	// and the next call begins there.
	sync_rx(sc, idx, BUS_DMASYNC_PREREAD);
	sc->sc_rx_prod = idx;
}

// First collects finished packets, in case only their interrupt was missing. If some remain, the
// first expiry restarts the queue and allows 5 more seconds; the second reports a timeout and
// reinitializes the port. A new batch in mvgbe_start returns to the first stage.
void
mvgbe_watchdog(struct ifnet *ifp)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	mvgbe_txeof(sc);
	if (sc->sc_tx_cnt != 0) {
		if (sc->sc_wdogsoft) {
			PWRITE(sc, MVGBE_TQC, 1);
			ifp->if_timer = 5;
			sc->sc_wdogsoft = 0;
		} else {
			aprint_error_dev(sc->sc_dev, "watchdog timeout\n");
			ifp->if_oerrors++;
			mvgbe_init(ifp);
		}
	}
}

// Runs once a second from mvgbe_init until mvgbe_stop, and schedules itself again each time.
void
mvgbe_tick(void *arg)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)arg;
	int s = splnet();
	mii_tick(&sc->sc_mii);
	callout_schedule(&sc->sc_tick_ch, hz);
	splx(s);
}

int
mvgbe_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	int s = splnet(), error;
	if (cmd == SIOCGIFMEDIA || cmd == SIOCSIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, cmd);
	} else {
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET here means the multicast list changed. Only the filter needs rewriting, and
		// only on a running port, because mvgbe_init sets it up anyway.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				mvgbe_filter_setup(sc);
			error = 0;
		}
	}
	splx(s);
	return error;
}

// Compares the flags with those seen at the last call. A change outside the mask returns ENETRESET
// to ask for a full reinitialization; a change of IFF_PROMISC is dealt with by rewriting the
// filter alone, which leaves the rings untouched.
int
mvgbe_ifflags_cb(struct ethercom *ec)
{
	struct ifnet *ifp = &ec->ec_if;
	struct mvgbe_softc *sc = (struct mvgbe_softc *)ifp->if_softc;
	int change = ifp->if_flags ^ sc->sc_if_flags;
	if (change != 0)
		sc->sc_if_flags = ifp->if_flags;
	if (change & ~0x8f56)
		return ENETRESET;
	if (change & IFF_PROMISC)
		mvgbe_filter_setup(sc);
	return 0;
}

} // namespace

// Builds three tables with one byte per entry, where 1 means accept, and writes them four entries
// to a register. Groups under 01:00:5e:00:00 are indexed by their last byte, other groups by
// mvgbe_crc8 of the address, and unicast by the low four bits of the last byte. Groups that share
// a hash value are accepted together.
void
mvgbe_filter_setup(struct mvgbe_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint8_t special[256] = {}, other[256] = {}, unicast[16] = {};
	static const uint8_t special_prefix[5] = {0x01, 0x00, 0x5e, 0x00, 0x00};
	bool all = (ifp->if_flags & (IFF_PROMISC | IFF_ALLMULTI)) != 0;
	if (!all) {
		struct ether_multi *enm;
		LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				// A range cannot be hashed: take every group.
				all = true;
				break;
			}
			// 01:00:5e:00:00:01 sets entry 1 here, which becomes 0x00000100 in the first register.
			if (memcmp(enm->enm_addrlo, special_prefix, 5) == 0)
				special[enm->enm_addrlo[5]] = 1;
			else
				other[mvgbe_crc8(enm->enm_addrlo, ETHER_ADDR_LEN)] = 1;
		}
	}
	if (all) {
		memset(special, 1, sizeof(special));
		memset(other, 1, sizeof(other));
	}
	uint32_t pxc = PREAD(sc, MVGBE_PXC);
	pxc &= ~1u;
	// The 0x380 bits are set and then cleared again if the interface takes broadcasts; bit 0
	// follows promiscuous mode.
	pxc |= 0x380;
	if (ifp->if_flags & IFF_BROADCAST)
		pxc &= ~0x380u;
	if (ifp->if_flags & IFF_PROMISC)
		pxc |= 1;
	PWRITE(sc, MVGBE_PXC, pxc);
	// An address ending in 0x5a sets entry 10, which is byte 2 of word 2, so 0x00010000 is written
	// at offset 0x208.
	unicast[sc->sc_enaddr[5] & 0xf] = 1;
	auto word = [](const uint8_t *b, int i) {
		return (uint32_t)b[4 * i] | (uint32_t)b[4 * i + 1] << 8 | (uint32_t)b[4 * i + 2] << 16 |
		    (uint32_t)b[4 * i + 3] << 24;
	};
	for (int i = 0; i < 4; i++)
		bus_space_write_4(sc->sc_iot, sc->sc_dafh, 0x200 + 4 * (bus_size_t)i, word(unicast, i));
	for (int i = 0; i < 64; i++) {
		bus_space_write_4(sc->sc_iot, sc->sc_dafh, 4 * (bus_size_t)i, word(special, i));
		bus_space_write_4(sc->sc_iot, sc->sc_dafh, 0x100 + 4 * (bus_size_t)i, word(other, i));
	}
}

// Repeats until both cause registers read zero, so events that arrive during the work are handled
// in the same call. Returns 1 if there was any cause and 0 otherwise.
int
mvgbe_intr(void *arg)
{
	struct mvgbe_softc *sc = (struct mvgbe_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint32_t datum = 0;
	int claimed = 0;
	for (;;) {
		uint32_t ice = PREAD(sc, MVGBE_ICE);
		uint32_t ic = PREAD(sc, MVGBE_IC);
		if (ic == 0 && ice == 0)
			break;
		// Writing a 0 acknowledges a cause and writing a 1 leaves it: for 0x401 the value is
		// 0xfffffbfe, so a cause raised since the read survives. This comes before the rings are
		// scanned, as a later event then raises its cause anew.
		PWRITE(sc, MVGBE_ICE, ~ice);
		PWRITE(sc, MVGBE_IC, ~ic);
		datum ^= ice ^ ic;
		claimed = 1;
		if (!(ifp->if_flags & IFF_RUNNING))
			break;
		// A link change: bit 0x2 of the port status says whether it is up. The queues are started
		// or stopped to match, and the MII code then updates its view of the media.
		if (ice & 0x00100000) {
			if (PREAD(sc, MVGBE_PS) & 0x2) {
				PWRITE(sc, MVGBE_RQC, 1);
				PWRITE(sc, MVGBE_TQC, 1);
			} else {
				PWRITE(sc, MVGBE_RQC, 0x100);
				PWRITE(sc, MVGBE_TQC, 0x100);
			}
			mii_pollstat(&sc->sc_mii);
		}
		if (ic & 0x401)
			mvgbe_rxeof(sc);
		if (ice & 0x101)
			mvgbe_txeof(sc);
	}
	// Completions may have made room in the ring, and a link that came up allows sending again.
	if (ifp->if_snd.ifq_head != nullptr)
		mvgbe_start(ifp);
	// The causes seen, mixed together, feed the random number pool.
	rnd_add_uint32(&sc->sc_rnd_source, datum);
	return claimed;
}

struct cfattach mvgbe_ca = {
	"mvgbe", {nullptr, nullptr}, sizeof(struct mvgbe_softc), DEV_PRIV_SEPARATE,
	mvgbe_match, mvgbe_attach, nullptr, nullptr, nullptr, nullptr,
};
