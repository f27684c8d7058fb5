// The ISP parallel SCSI and Fibre Channel chips on PCI: the match, the register windows and
// the per-family register translation, the interrupt status reader, the
// queues' DMA memory and per-command maps, and the bring-up that hands
// the adapter to the core.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/reboot.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "machine/intr.h"
#include "dev/pci/isp_pcivar.h"

namespace {

constexpr pcireg_t PCI_VENDOR_QLOGIC = 0x1077;
constexpr int IO_MAP_REG = 0x10, MEM_MAP_REG = 0x14;
constexpr int BIU_REGS_OFF = 0x00, PCI_MBOX_REGS_OFF = 0x70, PCI_MBOX_REGS2100_OFF = 0x10,
	PCI_MBOX_REGS2300_OFF = 0x40, PCI_MBOX_REGS2400_OFF = 0x80, PCI_SXP_REGS_OFF = 0x80,
	PCI_RISC_REGS_OFF = 0x80, DMA_REGS_OFF = 0x00, ISP1080_DMA_REGS_OFF = 0x60;
constexpr uint16_t BIU_PCI_CONF1_SXP = 0x0008, BIU_PCI1080_CONF1_SXP0 = 0x0100,
	BIU_PCI1080_CONF1_SXP1 = 0x0200, BIU_PCI1080_CONF1_DMA = 0x0300;
constexpr int ISP_MAX_SEGS = 17;

uint16_t
poff(struct isp_adapter *isp, int reg)
{
	return isp_pci_poff(isp, reg);
}

uint16_t
raw_rd(struct isp_adapter *isp, uint16_t off)
{
	return bus_space_read_2(isp->isp_st, isp->isp_sh, off);
}

void
raw_wr(struct isp_adapter *isp, uint16_t off, uint16_t v)
{
	bus_space_write_2(isp->isp_st, isp->isp_sh, off, v);
}

// 1020/1040: the SXP block shares its window with the RISC's.
uint32_t
isp_pci_rd_reg(struct isp_adapter *isp, int regoff)
{
	if ((regoff & ISP_BLOCK_MASK) == SXP_BLOCK) {
		const uint16_t old = raw_rd(isp, poff(isp, BIU_CONF1));
		raw_wr(isp, poff(isp, BIU_CONF1), (uint16_t)(old | BIU_PCI_CONF1_SXP));
		const uint16_t rv = raw_rd(isp, poff(isp, regoff));
		raw_wr(isp, poff(isp, BIU_CONF1), old);
		return rv;
	}
	return raw_rd(isp, poff(isp, regoff));
}

void
isp_pci_wr_reg(struct isp_adapter *isp, int regoff, uint32_t val)
{
	if ((regoff & ISP_BLOCK_MASK) == SXP_BLOCK) {
		const uint16_t old = raw_rd(isp, poff(isp, BIU_CONF1));
		raw_wr(isp, poff(isp, BIU_CONF1), (uint16_t)(old | BIU_PCI_CONF1_SXP));
		raw_wr(isp, poff(isp, regoff), (uint16_t)val);
		raw_wr(isp, poff(isp, BIU_CONF1), old);
		return;
	}
	raw_wr(isp, poff(isp, regoff), (uint16_t)val);
}

// 1080/12160: two SXP banks and the DMA block behind bank selects.
uint16_t
select_1080(struct isp_adapter *isp, int regoff, bool *restore)
{
	uint16_t oc = 0;
	*restore = false;
	if ((regoff & ISP_BLOCK_MASK) == SXP_BLOCK || (regoff & ISP_BLOCK_MASK) == DMA_BLOCK) {
		oc = raw_rd(isp, poff(isp, BIU_CONF1));
		uint16_t tc = (uint16_t)(oc & ~BIU_PCI1080_CONF1_DMA);
		if ((regoff & ISP_BLOCK_MASK) == DMA_BLOCK)
			tc |= BIU_PCI1080_CONF1_DMA;
		else if (regoff & SXP_BANK1_SELECT)
			tc |= BIU_PCI1080_CONF1_SXP1;
		else
			tc |= BIU_PCI1080_CONF1_SXP0;
		raw_wr(isp, poff(isp, BIU_CONF1), tc);
		*restore = oc != 0;
	}
	return oc;
}

uint32_t
isp_pci_rd_reg_1080(struct isp_adapter *isp, int regoff)
{
	bool restore;
	const uint16_t oc = select_1080(isp, regoff, &restore);
	const uint16_t rv = raw_rd(isp, poff(isp, regoff));
	if (restore)
		raw_wr(isp, poff(isp, BIU_CONF1), oc);
	return rv;
}

void
isp_pci_wr_reg_1080(struct isp_adapter *isp, int regoff, uint32_t val)
{
	bool restore;
	const uint16_t oc = select_1080(isp, regoff, &restore);
	raw_wr(isp, poff(isp, regoff), (uint16_t)val);
	if (restore)
		raw_wr(isp, poff(isp, BIU_CONF1), oc);
}

// The 2100's registers can read torn while its RISC updates them: a
// value counts once two reads in a row agree.
int
isp_pci_rd_debounced(struct isp_adapter *isp, int reg, uint16_t *rp)
{
	for (int i = 0; i < 1000; i++) {
		const uint16_t a = (uint16_t)ISP_READ(isp, reg);
		const uint16_t b = (uint16_t)ISP_READ(isp, reg);
		if (a == b) {
			*rp = a;
			return 0;
		}
	}
	return 1;
}

uint16_t
rd_isr_reg(struct isp_adapter *isp, int reg, bool *ok)
{
	if (!IS_2100(isp))
		return (uint16_t)ISP_READ(isp, reg);
	uint16_t v = 0;
	if (isp_pci_rd_debounced(isp, reg, &v) != 0)
		*ok = false;
	return v;
}

int
isp_pci_rd_isr(struct isp_adapter *isp, uint32_t *isrp, uint16_t *semap, uint16_t *mbp)
{
	bool ok = true;
	const uint16_t isr = rd_isr_reg(isp, BIU_ISR, &ok);
	const uint16_t sema = rd_isr_reg(isp, BIU_SEMA, &ok);
	if (!ok)
		return 0;
	isp_prt(isp, ISP_LOGDEBUG3, "ISR 0x%x SEMA 0x%x", isr, sema);
	const uint16_t ibit = IS_FC(isp) ? 0x08 : 0x04;
	if (!(isr & ibit) && !(sema & 1))
		return 0;
	*isrp = isr & ibit;
	*semap = sema & 1;
	if (sema & 1) {
		*mbp = rd_isr_reg(isp, MBOX_OFF(0), &ok);
		if (!ok)
			return 0;
	}
	return 1;
}

// The 2300 family says why it interrupted in one status word: a code in
// the low six bits and, for mailbox news, mailbox 0 in the upper half.
int
isp_pci_rd_isr_2300(struct isp_adapter *isp, uint32_t *isrp, uint16_t *semap, uint16_t *mbp)
{
	if (!(ISP_READ(isp, BIU_ISR) & 0x08)) {
		*isrp = 0;
		return 0;
	}
	const uint32_t r2h = ISP_READ(isp, BIU_R2HSTSLO) | ISP_READ(isp, BIU_R2HSTSHI) << 16;
	isp_prt(isp, ISP_LOGDEBUG3, "RISC2HOST ISR 0x%x", r2h);
	if (!(r2h & 0x8000)) {
		*isrp = 0;
		return 0;
	}
	switch (r2h & 0x3f) {
	case 0x01: case 0x02: case 0x10: case 0x11: case 0x12:
		*semap = 1;
		*mbp = (uint16_t)(r2h >> 16);
		break;
	case 0x13:
		*semap = 0;
		*mbp = 0;
		break;
	case 0x15:
		*semap = 1;
		*mbp = 0x8031;
		break;
	case 0x16:
		*semap = 1;
		*mbp = 0x8020;
		break;
	case 0x17:
		*semap = 1;
		*mbp = 0x8021;
		break;
	default:
		return 0;
	}
	*isrp = r2h & 0xffff;
	return 1;
}

void
isp_pci_reset0(struct isp_adapter *isp)
{
	ISP_WRITE(isp, ISP_ICR(isp), 0);
}

void
isp_pci_reset1(struct isp_adapter *isp)
{
	if (IS_24XX(isp)) {
		ISP_WRITE(isp, BIU2400_ICR, BIU2400_ICR_ENA_RISC_INT);
		return;
	}
	ISP_WRITE(isp, HCCR, HCCR_CMD_BIOS);
	ISP_WRITE(isp, BIU_ICR, IS_SCSI(isp) ? 0x0006 : 0x8008);
}

void	dump_scsi_blocks(struct isp_adapter *);

void
isp_pci_dumpregs(struct isp_adapter *isp, const char *msg)
{
	if (msg != nullptr)
		printf("%s: %s\n", device_xname(isp->isp_dev), msg);
	printf(IS_SCSI(isp) ? "    biu_conf1=%x" : "    biu_csr=%x", ISP_READ(isp, BIU_CONF1));
	printf(" biu_icr=%x biu_isr=%x biu_sema=%x ", ISP_READ(isp, BIU_ICR), ISP_READ(isp, BIU_ISR),
	    ISP_READ(isp, BIU_SEMA));
	printf("risc_hccr=%x\n", ISP_READ(isp, HCCR));
	// Only the parallel SCSI chips have the DMA and SXP blocks dumped here.
	if (IS_SCSI(isp))
		dump_scsi_blocks(isp);
	printf("    mbox regs: %x %x %x %x %x\n", ISP_READ(isp, MBOX_OFF(0)), ISP_READ(isp, MBOX_OFF(1)),
	    ISP_READ(isp, MBOX_OFF(2)), ISP_READ(isp, MBOX_OFF(3)), ISP_READ(isp, MBOX_OFF(4)));
	printf("    PCI Status Command/Status=%x\n",
	    isp->isp_pc->conf_read(isp->isp_pc->conf_cookie, isp->isp_pcitag, PCI_COMMAND_STATUS_REG));
}

void
dump_scsi_blocks(struct isp_adapter *isp)
{
	ISP_WRITE(isp, HCCR, HCCR_CMD_PAUSE);
	printf("    cdma_conf=%x cdma_sts=%x cdma_fifostat=%x\n", ISP_READ(isp, CDMA_CONF),
	    ISP_READ(isp, DMA_BLOCK + 0x24), ISP_READ(isp, DMA_BLOCK + 0x26));
	printf("    ddma_conf=%x ddma_sts=%x ddma_fifostat=%x\n", ISP_READ(isp, DDMA_CONF),
	    ISP_READ(isp, DMA_BLOCK + 0x44), ISP_READ(isp, DMA_BLOCK + 0x46));
	printf("    sxp_int=%x sxp_gross=%x sxp(scsi_ctrl)=%x\n", ISP_READ(isp, SXP_BLOCK + 0x18),
	    ISP_READ(isp, SXP_BLOCK + 0x1e), ISP_READ(isp, SXP_BLOCK + 0x72));
	ISP_WRITE(isp, HCCR, HCCR_CMD_RELEASE);
}

// A queue's memory: allocated, mapped coherent and loaded.
int
queue_mem(struct isp_adapter *isp, bus_size_t len, bus_dma_segment_t *seg, bus_dmamap_t *map,
    uint8_t **kvap, bus_addr_t *pap)
{
	int nseg;
	void *kva;
	if (bus_dmamem_alloc(isp->isp_dmatag, len, PAGE_SIZE, 0, seg, 1, &nseg, BUS_DMA_NOWAIT) != 0)
		return -1;
	if (bus_dmamem_map(isp->isp_dmatag, seg, nseg, len, &kva, BUS_DMA_COHERENT | BUS_DMA_NOWAIT) != 0)
		goto free;
	if (bus_dmamap_create(isp->isp_dmatag, len, 1, len, 0, BUS_DMA_NOWAIT, map) != 0)
		goto unmap;
	if (bus_dmamap_load(isp->isp_dmatag, *map, kva, len, nullptr, BUS_DMA_NOWAIT) != 0)
		goto destroy;
	memset(kva, 0, len);
	*kvap = (uint8_t *)kva;
	*pap = (*map)->dm_segs[0].ds_addr;
	return 0;
destroy:
	bus_dmamap_destroy(isp->isp_dmatag, *map);
unmap:
	bus_dmamem_unmap(isp->isp_dmatag, kva, len);
free:
	bus_dmamem_free(isp->isp_dmatag, seg, 1);
	return -1;
}

int
isp_pci_mbxdma(struct isp_adapter *isp)
{
	if (isp->isp_rquest != nullptr)
		return 0;
	const int n = isp->isp_maxcmds;
	isp->isp_xflist = (struct isp_hdl *)malloc(sizeof(struct isp_hdl) * (size_t)n, M_DEVBUF,
	    M_WAITOK | M_ZERO);
	if (isp->isp_xflist == nullptr) {
		isp_prt(isp, ISP_LOGERR, "cannot malloc xflist array");
		return 1;
	}
	isp_init_handles(isp);
	isp->isp_dmamaps = (bus_dmamap_t *)malloc(sizeof(bus_dmamap_t) * (size_t)n, M_DEVBUF,
	    M_WAITOK | M_ZERO);
	if (isp->isp_dmamaps == nullptr) {
		free(isp->isp_xflist, M_DEVBUF);
		isp->isp_xflist = nullptr;
		isp_prt(isp, ISP_LOGERR, "cannot malloc DMA map array");
		return 1;
	}
	const bus_size_t boundary = isp->isp_type <= ISP_HA_SCSI_1040B ? (1u << 24) : 0;
	int i;
	for (i = 0; i < n; i++) {
		if (bus_dmamap_create(isp->isp_dmatag, 65536, ISP_MAX_SEGS, 65536, boundary,
		    BUS_DMA_NOWAIT, &isp->isp_dmamaps[i]) != 0) {
			isp_prt(isp, ISP_LOGERR, "cannot create DMA maps");
			goto bad;
		}
	}
	if (queue_mem(isp, RQUEST_QUEUE_LEN * QENTRY_LEN, &isp->isp_rq_seg, &isp->isp_rqdmap,
	    &isp->isp_rquest, &isp->isp_rquest_dma) != 0 ||
	    queue_mem(isp, RESULT_QUEUE_LEN * QENTRY_LEN, &isp->isp_rs_seg, &isp->isp_rsdmap,
	    &isp->isp_result, &isp->isp_result_dma) != 0) {
		isp_prt(isp, ISP_LOGERR, "mailbox DMA setup failure");
		isp->isp_rquest = nullptr;
		goto bad;
	}
	// Fibre Channel channels hand the firmware their control block and
	// name-server traffic through a scratch area each.
	for (int chan = 0; IS_FC(isp) && chan < isp->isp_nchan; chan++) {
		struct fcparam *fcp = FCPARAM(isp, chan);
		if (queue_mem(isp, ISP_FC_SCRLEN, &fcp->isp_scdma_seg, &fcp->isp_scdmap,
		    &fcp->isp_scratch, &fcp->isp_scdma) != 0) {
			isp_prt(isp, ISP_LOGERR, "FC scratch area DMA setup failure");
			isp->isp_rquest = nullptr;
			goto bad;
		}
	}
	return 0;
bad:
	while (--i >= 0)
		bus_dmamap_destroy(isp->isp_dmatag, isp->isp_dmamaps[i]);
	free(isp->isp_dmamaps, M_DEVBUF);
	free(isp->isp_xflist, M_DEVBUF);
	isp->isp_dmamaps = nullptr;
	isp->isp_xflist = nullptr;
	return 1;
}

int
isp_pci_dmasetup(struct isp_adapter *isp, struct scsipi_xfer *xs, void *rq)
{
	const int idx = isp_handle_index(isp, ((ispreq_t *)rq)->req_handle);
	if (idx < 0) {
		xs->xs_result = XS_R_DRVFAIL;
		return CMD_COMPLETE;
	}
	if (xs->xs_buflen == 0)
		return isp_send_cmd(isp, rq, nullptr, 0, 0, 2) == CMD_QUEUED ? CMD_QUEUED : CMD_EAGAIN;
	bus_dmamap_t dmap = isp->isp_dmamaps[idx];
	const bool in = (xs->xs_ctl & XS_CTL_IN) != 0;
	const int error = bus_dmamap_load(isp->isp_dmatag, dmap, xs->xs_databuf,
	    (bus_size_t)xs->xs_buflen, nullptr,
	    (xs->xs_ctl & XS_CTL_NOWAIT) ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK);
	if (error != 0) {
		isp_prt(isp, ISP_LOGWARN, "unable to load DMA (%d)", error);
		xs->xs_result = XS_R_DRVFAIL;
		return (error == ENOMEM || error == EAGAIN) ? CMD_EAGAIN : CMD_COMPLETE;
	}
	bus_dmamap_sync(isp->isp_dmatag, dmap, 0, dmap->dm_mapsize,
	    in ? BUS_DMASYNC_PREREAD : BUS_DMASYNC_PREWRITE);
	const int r = isp_send_cmd(isp, rq, dmap->dm_segs, dmap->dm_nsegs, (uint32_t)xs->xs_buflen,
	    in ? 1 : 0);
	if (r != CMD_QUEUED) {
		bus_dmamap_unload(isp->isp_dmatag, dmap);
		return CMD_EAGAIN;
	}
	return CMD_QUEUED;
}

void
isp_pci_dmateardown(struct isp_adapter *isp, struct scsipi_xfer *xs, uint32_t handle)
{
	const int idx = isp_handle_index(isp, handle);
	if (idx < 0) {
		isp_xs_prt(isp, xs, ISP_LOGERR, "bad handle on teardown");
		return;
	}
	bus_dmamap_t dmap = isp->isp_dmamaps[idx];
	bus_dmamap_sync(isp->isp_dmatag, dmap, 0, dmap->dm_mapsize,
	    (xs->xs_ctl & XS_CTL_IN) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(isp->isp_dmatag, dmap);
}

int
isp_pci_intr(void *arg)
{
	struct isp_adapter *isp = (struct isp_adapter *)arg;
	if (isp->isp_param == nullptr && isp->isp_fcparam == nullptr)
		return 0;	// a failed attach: nothing to serve
	isp->isp_intcnt++;
	uint32_t isr;
	uint16_t sema, mbox;
	if (isp->isp_mdvec->rd_isr(isp, &isr, &sema, &mbox) == 0) {
		isp->isp_intbogus++;
		return 0;
	}
	isp->isp_intr_path++;
	isp_intr(isp, isr, sema, mbox);
	isp->isp_intr_path--;
	return 1;
}

// BIU configuration: burst enable and a 64-byte FIFO threshold.
constexpr uint32_t BIU_SCSI_CONF = 0x34;

const struct isp_bus_ops mdvec = {isp_pci_rd_isr, isp_pci_rd_reg, isp_pci_wr_reg, isp_pci_mbxdma,
	isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1, isp_pci_dumpregs,
	isp_1040_risc_code, BIU_SCSI_CONF};
const struct isp_bus_ops mdvec_1080 = {isp_pci_rd_isr, isp_pci_rd_reg_1080, isp_pci_wr_reg_1080,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, isp_1080_risc_code, BIU_SCSI_CONF};
const struct isp_bus_ops mdvec_12160 = {isp_pci_rd_isr, isp_pci_rd_reg_1080, isp_pci_wr_reg_1080,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, isp_12160_risc_code, BIU_SCSI_CONF};
// No Fibre Channel image is carried: the chip runs its resident firmware.
const struct isp_bus_ops mdvec_2100 = {isp_pci_rd_isr, isp_pci_rd_reg, isp_pci_wr_reg,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, nullptr, 0};
const struct isp_bus_ops mdvec_2200 = {isp_pci_rd_isr, isp_pci_rd_reg, isp_pci_wr_reg,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, nullptr, 0};
const struct isp_bus_ops mdvec_2300 = {isp_pci_rd_isr_2300, isp_pci_rd_reg, isp_pci_wr_reg,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, nullptr, 0};
const struct isp_bus_ops mdvec_2322 = {isp_pci_rd_isr_2300, isp_pci_rd_reg, isp_pci_wr_reg,
	isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0, isp_pci_reset1,
	isp_pci_dumpregs, nullptr, 0};
const struct isp_bus_ops mdvec_2400 = {isp_pci_rd_isr_2400, isp_pci_rd_reg_2400,
	isp_pci_wr_reg_2400, isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0,
	isp_pci_reset1, nullptr, nullptr, 0};
const struct isp_bus_ops mdvec_2500 = {isp_pci_rd_isr_2400, isp_pci_rd_reg_2400,
	isp_pci_wr_reg_2400, isp_pci_mbxdma, isp_pci_dmasetup, isp_pci_dmateardown, isp_pci_reset0,
	isp_pci_reset1, nullptr, nullptr, 0};

// The family table. Of the Fibre Channel chips the 2100, the 2200, the
// 2300 family (2300, 2312, 6312, 2322, 6322) and the 24xx/25xx (2422, 2432,
// 2532) are driven.
const struct isp_pci_product {
	uint16_t product;
	uint8_t type;
	uint8_t nchan;
	const struct isp_bus_ops *ops;
	uint16_t mbox_off, dma_off;
	const char *desc;
} isp_pci_products[] = {
	{0x1020, 0x01, 1, &mdvec, PCI_MBOX_REGS_OFF, DMA_REGS_OFF, ": QLogic 1020 Fast Wide SCSI HBA\n"},
	{0x1080, ISP_HA_SCSI_1080, 1, &mdvec_1080, PCI_MBOX_REGS_OFF, ISP1080_DMA_REGS_OFF,
		": QLogic 1080 Ultra-2 Wide SCSI HBA\n"},
	{0x1240, ISP_HA_SCSI_1240, 2, &mdvec_1080, PCI_MBOX_REGS_OFF, ISP1080_DMA_REGS_OFF,
		": QLogic Dual Channel Ultra Wide SCSI HBA\n"},
	{0x1280, ISP_HA_SCSI_1280, 2, &mdvec_1080, PCI_MBOX_REGS_OFF, ISP1080_DMA_REGS_OFF,
		": QLogic Dual Channel Ultra-2 Wide SCSI HBA\n"},
	{0x1016, ISP_HA_SCSI_10160, 1, &mdvec_12160, PCI_MBOX_REGS_OFF, ISP1080_DMA_REGS_OFF,
		": QLogic Ultra-3 Wide SCSI HBA\n"},
	{0x1216, ISP_HA_SCSI_12160, 2, &mdvec_12160, PCI_MBOX_REGS_OFF, ISP1080_DMA_REGS_OFF,
		": QLogic Dual Channel Ultra-3 Wide SCSI HBA\n"},
	{0x2100, ISP_HA_FC_2100, 1, &mdvec_2100, PCI_MBOX_REGS2100_OFF, DMA_REGS_OFF,
		": QLogic FC-AL HBA\n"},
	{0x2200, ISP_HA_FC_2200, 1, &mdvec_2200, PCI_MBOX_REGS2100_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and Fabric HBA\n"},
	{0x2300, ISP_HA_FC_2312, 1, &mdvec_2300, PCI_MBOX_REGS2300_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 2Gbps Fabric HBA\n"},
	{0x6312, ISP_HA_FC_2312, 1, &mdvec_2300, PCI_MBOX_REGS2300_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 2Gbps Fabric HBA\n"},
	{0x2312, ISP_HA_FC_2312, 1, &mdvec_2300, PCI_MBOX_REGS2300_OFF, DMA_REGS_OFF,
		": QLogic Dual Port FC-AL and 2Gbps Fabric HBA\n"},
	{0x2322, ISP_HA_FC_2322, 1, &mdvec_2322, PCI_MBOX_REGS2300_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 2Gbps Fabric PCI-E HBA\n"},
	{0x6322, ISP_HA_FC_2322, 1, &mdvec_2322, PCI_MBOX_REGS2300_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 2Gbps Fabric PCI-E HBA\n"},
	{0x2422, ISP_HA_FC_2400, 1, &mdvec_2400, PCI_MBOX_REGS2400_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 4Gbps Fabric PCI-X HBA\n"},
	{0x2432, ISP_HA_FC_2400, 1, &mdvec_2400, PCI_MBOX_REGS2400_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 4Gbps Fabric PCI-E HBA\n"},
	{0x2532, ISP_HA_FC_2500, 1, &mdvec_2500, PCI_MBOX_REGS2400_OFF, DMA_REGS_OFF,
		": QLogic FC-AL and 8Gbps Fabric PCI-E HBA\n"},
};

const struct isp_pci_product *
lookup(pcireg_t id)
{
	if (PCI_VENDOR(id) != PCI_VENDOR_QLOGIC)
		return nullptr;
	for (const auto &p : isp_pci_products)
		if (PCI_PRODUCT(id) == p.product)
			return &p;
	return nullptr;
}

} // namespace

int
isp_pci_probe(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	return lookup(pa->id) != nullptr ? 1 : 0;
}

void
isp_pci_attach(device_t, device_t self, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	struct isp_adapter *isp = (struct isp_adapter *)device_private(self);
	pci_chipset_tag_t pc = pa->pc;
	const struct isp_pci_product *pp = lookup(pa->id);
	isp->isp_dev = self;
	isp->isp_pc = pc;
	isp->isp_pcitag = pa->tag;
	isp->isp_dmatag = pa->dmat;

	bus_space_tag_t iot, memt;
	bus_space_handle_t ioh, memh;
	const bool io_ok = pci_mapreg_map(pa, IO_MAP_REG, PCI_MAPREG_TYPE_IO, 0, &iot, &ioh,
	    nullptr, nullptr) == 0;
	const int mtype = pci_mapreg_type(pc, pa->tag, MEM_MAP_REG);
	bool mem_ok = false;
	if (mtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
	    mtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
		mem_ok = pci_mapreg_map(pa, MEM_MAP_REG, (pcireg_t)mtype, 0, &memt, &memh, nullptr,
		    nullptr) == 0;
	if (mem_ok) {
		isp->isp_st = memt;
		isp->isp_sh = memh;
	} else if (io_ok) {
		isp->isp_st = iot;
		isp->isp_sh = ioh;
	} else {
		printf(": unable to map device registers\n");
		return;
	}
	isp->isp_nchan = 1;
	isp->isp_poff[0] = BIU_REGS_OFF;
	isp->isp_poff[1] = PCI_MBOX_REGS_OFF;
	isp->isp_poff[2] = PCI_SXP_REGS_OFF;
	isp->isp_poff[3] = PCI_RISC_REGS_OFF;
	isp->isp_poff[4] = DMA_REGS_OFF;
	const pcireg_t cls = pc->conf_read(pc->conf_cookie, pa->tag, PCI_CLASS_REG);
	isp->isp_revision = (uint8_t)PCI_REVISION(cls);
	isp->isp_type = pp->type;
	isp->isp_mdvec = pp->ops;
	isp->isp_poff[1] = pp->mbox_off;
	isp->isp_poff[4] = pp->dma_off;
	isp->isp_nchan = pp->nchan;
	if (pp->product == 0x2312 || pp->type >= ISP_HA_FC_2322)
		isp->isp_port = pa->function & 1;
	// Early 2100s take no cache-line bursts.
	const uint8_t linesz = IS_2100(isp) && isp->isp_revision <= 2 ? 1 : 16;

	if (IS_FC(isp)) {
		isp->isp_fcparam = (struct fcparam *)malloc(sizeof(struct fcparam) * isp->isp_nchan,
		    M_DEVBUF, M_WAITOK | M_ZERO);
		isp->isp_fc_framesize = 1024;
		isp->isp_fc_execthrottle = 16;
	} else {
		isp->isp_param = (struct sdparam *)malloc(sizeof(struct sdparam) * isp->isp_nchan,
		    M_DEVBUF, M_WAITOK | M_ZERO);
	}
	isp->isp_osinfo_chan = (struct scsipi_channel *)malloc(
	    sizeof(struct scsipi_channel) * isp->isp_nchan, M_DEVBUF, M_WAITOK | M_ZERO);
	if ((isp->isp_param == nullptr && isp->isp_fcparam == nullptr) ||
	    isp->isp_osinfo_chan == nullptr) {
		printf("\n%s: no mem for sdparam table\n", device_xname(self));
		if (isp->isp_param != nullptr)
			free(isp->isp_param, M_DEVBUF);
		if (isp->isp_fcparam != nullptr)
			free(isp->isp_fcparam, M_DEVBUF);
		if (isp->isp_osinfo_chan != nullptr)
			free(isp->isp_osinfo_chan, M_DEVBUF);
		return;
	}
	isp->isp_osinfo_adapter.hba_nchan = isp->isp_nchan;
	isp->isp_dblev = ISP_LOGWARN | ISP_LOGERR;
	if (boothowto & AB_VERBOSE) {
		isp->isp_dblev |= ISP_LOGCONFIG | ISP_LOGINFO;
		printf("\n");
	} else {
		printf("%s", pp->desc);
	}

	pcireg_t reg = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG);
	reg |= 0x0154;
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG, reg);
	reg = pc->conf_read(pc->conf_cookie, pa->tag, PCI_BHLC_REG);
	reg = (reg & 0xffff0000u) | 0x40u << 8 | linesz;
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_BHLC_REG, reg);
	reg = pc->conf_read(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM);
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_MAPREG_ROM, reg & ~(pcireg_t)PCI_MAPREG_ROM_ENABLE);

	pci_intr_handle ih;
	if (pc->intr_map == nullptr || pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		goto fail;
	}
	{
		const char *intrstr = pc->intr_string != nullptr ? pc->intr_string(pc->intr_cookie, ih)
								   : nullptr;
		isp->isp_ih = pc->intr_establish != nullptr ?
		    pc->intr_establish(pc->intr_cookie, ih, IPL_BIO, isp_pci_intr, isp) : nullptr;
		if (isp->isp_ih == nullptr) {
			aprint_error_dev(self, "couldn't establish interrupt at %s\n",
			    intrstr != nullptr ? intrstr : "<I dunno>");
			goto fail;
		}
		aprint_normal("%s: interrupting at %s\n", device_xname(self),
		    intrstr != nullptr ? intrstr : "?");
	}
	{
		cfdata_t cf = device_cfdata(self);
		isp->isp_confopts = cf != nullptr ? (uint32_t)cf->cf_flags : 0;
	}
	isp_lock(isp);
	isp_reset(isp, 1);
	if (isp->isp_state != ISP_RESETSTATE) {
		isp_unlock(isp);
		goto fail;
	}
	isp_init(isp);
	if (isp->isp_state != ISP_INITSTATE) {
		ISP_WRITE(isp, ISP_ICR(isp), 0);
		isp_unlock(isp);
		goto fail;
	}
	isp_unlock(isp);
	isp_attach(isp);
	return;
fail:
	// The handler stays established; with no parameter area it serves nothing.
	if (isp->isp_param != nullptr)
		free(isp->isp_param, M_DEVBUF);
	if (isp->isp_fcparam != nullptr)
		free(isp->isp_fcparam, M_DEVBUF);
	free(isp->isp_osinfo_chan, M_DEVBUF);
	isp->isp_param = nullptr;
	isp->isp_fcparam = nullptr;
	isp->isp_osinfo_chan = nullptr;
	isp->isp_state = ISP_NILSTATE;
}

// No detach: the adapter stays for the life of the system.
struct cfattach isp_pci_ca = {"isp_pci", {}, sizeof(struct isp_adapter), 0x2, isp_pci_probe,
	isp_pci_attach, nullptr, nullptr, nullptr, nullptr};
