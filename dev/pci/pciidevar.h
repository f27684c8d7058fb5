// PCI IDE controllers: the controller and channel records the common layer
// and the chip drivers share, the product tables, the bus-master DMA block
// and the contract between the common layer and a chip driver.
#ifndef _DEV_PCI_PCIIDEVAR_H_
#define _DEV_PCI_PCIIDEVAR_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pci/pcivar.h"

// Programming-interface byte, per channel n.
inline constexpr int PCIIDE_INTERFACE_PCI(int n) { return 0x01 << (2 * n); }
inline constexpr int PCIIDE_INTERFACE_SETTABLE(int n) { return 0x02 << (2 * n); }
constexpr int PCIIDE_INTERFACE_BUS_MASTER_DMA = 0x80;

// Compatibility addresses.
inline constexpr bus_addr_t PCIIDE_COMPAT_CMD_BASE(int n) { return n == 0 ? 0x1f0 : 0x170; }
inline constexpr bus_addr_t PCIIDE_COMPAT_CTL_BASE(int n) { return n == 0 ? 0x3f6 : 0x376; }
constexpr bus_size_t PCIIDE_COMPAT_CMD_SIZE = 8;
constexpr bus_size_t PCIIDE_COMPAT_CTL_SIZE = 1;

// Native base address registers.
inline constexpr int PCIIDE_REG_CMD_BASE(int n) { return 0x10 + 8 * n; }
inline constexpr int PCIIDE_REG_CTL_BASE(int n) { return 0x14 + 8 * n; }
constexpr int PCIIDE_REG_BUS_MASTER_DMA = 0x20;
constexpr bus_size_t PCIIDE_CTL_OFFSET = 2;

// The bus-master block: eight bytes per channel.
constexpr int IDEDMA_SCHAN_OFFSET = 8;
constexpr int IDEDMA_CMD = 0;
constexpr int IDEDMA_CTL = 2;
constexpr int IDEDMA_TBL = 4;
constexpr int IDEDMA_NREGS = 8;
constexpr uint8_t IDEDMA_CMD_START = 0x01;
constexpr uint8_t IDEDMA_CMD_WRITE = 0x08;	// the engine writes memory: an ATA read
constexpr uint8_t IDEDMA_CTL_ACT = 0x01;
constexpr uint8_t IDEDMA_CTL_ERR = 0x02;
constexpr uint8_t IDEDMA_CTL_INTR = 0x04;
inline constexpr uint8_t IDEDMA_CTL_DRV_DMA(int d) { return (uint8_t)(0x20 << d); }

// A physical region descriptor, as the engine reads it.
struct idedma_table {
	uint32_t base_addr;
	uint32_t byte_count;
};
static_assert(sizeof(struct idedma_table) == 8);
static_assert(offsetof(struct idedma_table, byte_count) == 4);
constexpr uint32_t IDEDMA_BYTE_COUNT_MASK = 0x0000ffff;
constexpr uint32_t IDEDMA_BYTE_COUNT_EOT = 0x80000000;
constexpr bus_size_t IDEDMA_BYTE_COUNT_MAX = 0x10000;
constexpr bus_size_t IDEDMA_BYTE_COUNT_ALIGN = 0x10000;
// Entries of a drive's table: a 64 KiB transfer in pages, plus one for a
// transfer that does not start on a page boundary.
constexpr int NIDEDMA_TABLES(bus_size_t maxsegsz)
{
	return (int)(IDEDMA_BYTE_COUNT_MAX / (maxsegsz < 4096 ? maxsegsz : 4096) + 1);
}

// Configuration flags of the controller's device.
constexpr int PCIIDE_OPTIONS_DMA = 0x0001;
constexpr int PCIIDE_OPTIONS_NODMA = 0x0002;

// Product flags.
constexpr int IDE_16BIT_IOSPACE = 0x0002;

// Finish kinds and results of the DMA-finish hook.
constexpr int WDC_DMAEND_END = 0;
constexpr int WDC_DMAEND_ABRT = 1;
constexpr int WDC_DMAEND_ABRT_QUIET = 2;
constexpr int WDC_DMAST_NOIRQ = 0x01;
constexpr int WDC_DMAST_ERR = 0x02;
constexpr int WDC_DMAST_UNDER = 0x04;

// Debug mask bits.
constexpr int DEBUG_DMA = 0x01;
constexpr int DEBUG_XFERS = 0x02;
constexpr int DEBUG_PROBE = 0x10;
extern int atadebug_pciide_mask;

struct pciide_softc;
struct pciide_product_desc {
	uint32_t product;
	uint32_t flags;
	const char *name;
	void	(*chip_map)(struct pciide_softc *, const struct pci_attach_record *);
};

// One drive's PRD table and transfer map.
struct pciide_drive_dma {
	bus_dma_segment_t table_seg;
	int		 table_nsegs;
	bus_dmamap_t	 table_map;
	struct idedma_table *table;	// null: no tables yet
	bus_dmamap_t	 xfer_map;
	int		 xfer_flags;	// bit 0: reading
};

struct pciide_channel {
	struct ata_channel ata_channel;
	const char	*name;
	int		 compat;
	void		*intr;
	bus_space_handle_t ctl_window;
	bus_size_t	 ctl_window_size;
	struct pciide_drive_dma drive_dma[2];
	bus_space_handle_t bm_regs[IDEDMA_NREGS];
	uint8_t		 bm_cmd_extra;
};

constexpr int PCIIDE_MAX_CHANNELS = 4;

struct pciide_softc {
	struct wdc_ctlr	 wdcdev;	// first: its first word is the device
	pci_chipset_tag_t pc;
	pci_tag		 tag;
	void		*pci_ih;
	int		 dma_ok;
	bus_space_tag_t	 dma_iot;
	bus_space_handle_t dma_ioh;
	bus_size_t	 dma_ios;
	bus_dma_tag_t	 dmat;
	bus_size_t	 dma_maxsegsz;
	bus_size_t	 dma_boundary;
	// Chip-private words.
	void		*chip_cookie;
	int		 chip_flags;
	bus_space_tag_t	 chip_iot;	// an extra window detach unmaps
	bus_space_handle_t chip_ioh;
	bus_size_t	 chip_ios;
	pcireg_t	 pci_id;
	const struct pciide_product_desc *pp;
	struct ata_channel *chanarray[PCIIDE_MAX_CHANNELS];
	struct pciide_channel channels[PCIIDE_MAX_CHANNELS];
};

inline struct pciide_channel *
CHAN_TO_PCHAN(struct ata_channel *chp)
{
	return (struct pciide_channel *)chp;
}

inline struct pciide_softc *
CHAN_TO_PCIIDE(struct ata_channel *chp)
{
	return (struct pciide_softc *)chp->ch_ctlr;
}

inline pcireg_t
pciide_pci_read(pci_chipset_tag_t pc, pci_tag tag, int reg)
{
	return pc->conf_read(pc->conf_cookie, tag, reg);
}

inline void
pciide_pci_write(pci_chipset_tag_t pc, pci_tag tag, int reg, pcireg_t v)
{
	pc->conf_write(pc->conf_cookie, tag, reg, v);
}

// One byte of the configuration space, as the chips' timing bytes sit.
inline uint8_t
pciide_pci_read_1(pci_chipset_tag_t pc, pci_tag tag, int reg)
{
	return (uint8_t)(pciide_pci_read(pc, tag, reg & ~3) >> (8 * (reg & 3)));
}

inline void
pciide_pci_write_1(pci_chipset_tag_t pc, pci_tag tag, int reg, uint8_t v)
{
	pcireg_t w = pciide_pci_read(pc, tag, reg & ~3);
	const int sh = 8 * (reg & 3);
	w = (w & ~((pcireg_t)0xFF << sh)) | (pcireg_t)v << sh;
	pciide_pci_write(pc, tag, reg & ~3, w);
}

extern const struct pciide_product_desc default_product_desc;

// The contract with chip drivers (pciide_common.cc).
const struct pciide_product_desc *pciide_lookup_product(pcireg_t,
	    const struct pciide_product_desc *);
void	pciide_common_attach(struct pciide_softc *, const struct pci_attach_record *,
	    const struct pciide_product_desc *);
int	pciide_common_detach(struct pciide_softc *, int);
int	pciide_chipen(struct pciide_softc *, const struct pci_attach_record *);
int	pciide_chansetup(struct pciide_softc *, int, pcireg_t);
void	pciide_mapchan(const struct pci_attach_record *, struct pciide_channel *, pcireg_t,
	    int (*)(void *));
void	pciide_mapregs_compat(const struct pci_attach_record *, struct pciide_channel *, int);
void	pciide_mapregs_native(const struct pci_attach_record *, struct pciide_channel *,
	    int (*)(void *));
// The controller's native interrupt, established once for all channels: 1
// when it is there.
int	pciide_native_intr(const struct pci_attach_record *, struct pciide_softc *,
	    int (*)(void *));
void	pciide_map_compat_intr(const struct pci_attach_record *, struct pciide_channel *, int);
void	pciide_unmap_compat_intr(const struct pci_attach_record *, struct pciide_channel *, int);
int	pciide_pci_intr(void *);
int	pciide_compat_intr(void *);

// Bus-master DMA (pciide_dma.cc).
void	pciide_mapreg_dma(struct pciide_softc *, const struct pci_attach_record *);
// A channel's bus-master registers out of the block at dma_ioh from base:
// 1, or 0 with the register that could not be had.
int	pciide_bm_subregion(struct pciide_softc *, int, bus_size_t, bus_size_t *, bus_size_t *);
int	pciide_dma_table_setup(struct pciide_softc *, int, int);
void	pciide_dma_table_teardown(struct pciide_softc *, int, int);
int	pciide_dma_dmamap_setup(struct pciide_softc *, int, int, void *, size_t, int);
int	pciide_dma_init(void *, int, int, void *, size_t, int);
void	pciide_dma_start(void *, int, int);
int	pciide_dma_finish(void *, int, int, int);
void	pciide_irqack(struct ata_channel *);
void	pciide_channel_dma_setup(struct pciide_channel *);
void	sata_setup_channel(struct ata_channel *);
// What a SATA chip's channels can do (16- and 32-bit data, PIO 4, DMA 2,
// Ultra-DMA 6 when DMA is on) and how many there are.
void	pciide_sata_caps(struct pciide_softc *, int);

// The generic driver (pciide.cc).
int	pciide_match(device_t, cfdata_t, void *);
void	pciide_attach(device_t, device_t, void *);
int	pciide_detach(device_t, int);
void	default_chip_map(struct pciide_softc *, const struct pci_attach_record *);
extern struct cfattach pciide_ca;

// The Acard driver (acardide.cc).
int	acardide_match(device_t, cfdata_t, void *);
void	acardide_attach(device_t, device_t, void *);
void	acard_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	acard_setup_channel(struct ata_channel *);
extern const struct pciide_product_desc pciide_acard_products[];
extern struct cfattach acardide_ca;

// The CMD Technology driver (cmdide.cc).
int	cmdide_match(device_t, cfdata_t, void *);
void	cmdide_attach(device_t, device_t, void *);
void	cmd_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	cmd0643_9_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	cmd_channel_map(const struct pci_attach_record *, struct pciide_softc *, int);
void	cmd0643_9_setup_channel(struct ata_channel *);
void	cmd680_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	cmd680_setup_channel(struct ata_channel *);
int	cmd_pci_intr(void *);
void	cmd646_9_irqack(struct ata_channel *);
extern const struct pciide_product_desc pciide_cmd_products[];
extern struct cfattach cmdide_ca;

// The HighPoint driver (hptide.cc).
int	hptide_match(device_t, cfdata_t, void *);
void	hptide_attach(device_t, device_t, void *);
void	hpt_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	hpt_setup_channel(struct ata_channel *);
int	hpt_pci_intr(void *);
extern const struct pciide_product_desc pciide_triones_products[];
extern struct cfattach hptide_ca;

// The Promise PDC202xx driver (pdcide.cc).
int	pdcide_match(device_t, cfdata_t, void *);
void	pdcide_attach(device_t, device_t, void *);
void	pdc202xx_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	pdc202xx_setup_channel(struct ata_channel *);
void	pdc20268_setup_channel(struct ata_channel *);
int	pdc202xx_pci_intr(void *);
int	pdc20265_pci_intr(void *);
void	pdc20262_dma_start(void *, int, int);
int	pdc20262_dma_finish(void *, int, int, int);
extern const struct pciide_product_desc pciide_promise_products[];
extern struct cfattach pdcide_ca;

// The Intel 31244 SATA driver (artsata.cc).
int	artsata_match(device_t, cfdata_t, void *);
void	artsata_attach(device_t, device_t, void *);
void	artisea_chip_map(struct pciide_softc *, const struct pci_attach_record *);
extern const struct pciide_product_desc pciide_artsata_products[];
extern struct cfattach artsata_ca;

// The Promise SATA driver (pdcsata.cc).
int	pdcsata_match(device_t, cfdata_t, void *);
void	pdcsata_attach(device_t, device_t, void *);
void	pdcsata_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	pdc203xx_setup_channel(struct ata_channel *);
void	pdc203xx_combo_probe(struct ata_channel *);
void	pdc203xx_irqack(struct ata_channel *);
int	pdc203xx_dma_init(void *, int, int, void *, size_t, int);
void	pdc203xx_dma_start(void *, int, int);
int	pdc203xx_dma_finish(void *, int, int, int);
void	pdcsata_do_reset(struct ata_channel *, int);
int	pdcsata_pci_intr(void *);
extern const struct pciide_product_desc pciide_pdcsata_products[];
extern struct cfattach pdcsata_ca;

// The Silicon Image SATA driver (satalink.cc).
int	satalink_match(device_t, cfdata_t, void *);
void	satalink_attach(device_t, device_t, void *);
void	sii3112_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	sii3114_chip_map(struct pciide_softc *, const struct pci_attach_record *);
void	sii3112_setup_channel(struct ata_channel *);
void	sii3112_drv_probe(struct ata_channel *);
void	sii_fixup_cacheline(struct pciide_softc *, const struct pci_attach_record *, int);
extern const struct pciide_product_desc pciide_satalink_products[];
extern struct cfattach satalink_ca;

#endif
