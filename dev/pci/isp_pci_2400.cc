// The 24xx and 25xx on PCI: their register window and their interrupt
// status reader.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "dev/ic/ispvar.h"
#include "dev/pci/isp_pcivar.h"

// 24xx: a 32-bit BIU of a few registers, 16-bit mailboxes, and no SXP,
// RISC or DMA blocks; every write is read back so it has landed.
namespace {

uint16_t
poff(struct isp_adapter *isp, int reg)
{
	return isp_pci_poff(isp, reg);
}

bool
biu_2400_ok(int off, bool read)
{
	switch (off) {
	case 0x00: case 0x04: case 0x08: case 0x0c: case 0x10: case 0x1c: case 0x20:
	case 0x24: case 0x28: case 0x2c: case 0x30: case 0x3c: case 0x40: case 0x48:
	case 0x4c: case 0x50: case 0x58:
		return true;
	case 0x44: case 0x46:
		return read;
	default:
		return false;
	}
}

const char *
block_2400(int regoff)
{
	switch (regoff & ISP_BLOCK_MASK) {
	case SXP_BLOCK:
		return "SXP_BLOCK";
	case RISC_BLOCK:
		return "RISC_BLOCK";
	case DMA_BLOCK:
		return "DMA_BLOCK";
	default:
		return nullptr;
	}
}

} // namespace

uint32_t
isp_pci_rd_reg_2400(struct isp_adapter *isp, int regoff)
{
	const int block = regoff & ISP_BLOCK_MASK;
	if (block == MBOX_BLOCK)
		return bus_space_read_2(isp->isp_st, isp->isp_sh, poff(isp, regoff));
	if (const char *name = block_2400(regoff)) {
		isp_prt(isp, ISP_LOGWARN, "%s read at 0x%x", name, regoff);
		return 0xffffffff;
	}
	if (block != BIU_BLOCK) {
		isp_prt(isp, ISP_LOGWARN, "unknown block read at 0x%x", regoff);
		return 0xffffffff;
	}
	const int off = regoff & 0xff;
	if (!biu_2400_ok(off, true)) {
		isp_prt(isp, ISP_LOGERR, "isp_pci_rd_reg_2400: unknown offset %x", off);
		return 0xffffffff;
	}
	if (off == 0x46)
		return bus_space_read_4(isp->isp_st, isp->isp_sh, poff(isp, BIU_BLOCK + 0x44)) >> 16;
	return bus_space_read_4(isp->isp_st, isp->isp_sh, poff(isp, regoff));
}

void
isp_pci_wr_reg_2400(struct isp_adapter *isp, int regoff, uint32_t val)
{
	const int block = regoff & ISP_BLOCK_MASK;
	if (block == MBOX_BLOCK) {
		bus_space_write_2(isp->isp_st, isp->isp_sh, poff(isp, regoff), (uint16_t)val);
		(void)bus_space_read_2(isp->isp_st, isp->isp_sh, poff(isp, regoff));
		return;
	}
	if (const char *name = block_2400(regoff)) {
		isp_prt(isp, ISP_LOGWARN, "%s write at 0x%x", name, regoff);
		return;
	}
	const int off = regoff & 0xff;
	if (block != BIU_BLOCK)
		isp_prt(isp, ISP_LOGWARN, "unknown block write at 0x%x", regoff);
	if (block != BIU_BLOCK || !biu_2400_ok(off, false)) {
		isp_prt(isp, ISP_LOGERR, "isp_pci_wr_reg_2400: bad offset 0x%x", off);
		return;
	}
	bus_space_write_4(isp->isp_st, isp->isp_sh, poff(isp, regoff), val);
	(void)bus_space_read_4(isp->isp_st, isp->isp_sh, poff(isp, regoff));
}

// The 24xx's status word: a five-bit code, mailbox 0 in the upper half for
// mailbox news; a code it does not know is acknowledged and dropped.
int
isp_pci_rd_isr_2400(struct isp_adapter *isp, uint32_t *isrp, uint16_t *semap, uint16_t *mbp)
{
	const uint32_t r2h = ISP_READ(isp, BIU_BLOCK + 0x44);
	isp_prt(isp, ISP_LOGDEBUG3, "RISC2HOST ISR 0x%x", r2h);
	if (!(r2h & 0x8000)) {
		*isrp = 0;
		return 0;
	}
	switch (r2h & 0x1f) {
	case 0x13: case 0x1c: case 0x1d:
		*semap = 0;
		*mbp = 0;
		break;
	case 0x01: case 0x02: case 0x10: case 0x11: case 0x12:
		*semap = 1;
		*mbp = (uint16_t)(r2h >> 16);
		break;
	default:
		ISP_WRITE(isp, BIU_BLOCK + 0x48, 0xa0000000);
		isp_prt(isp, ISP_LOGERR, "unknown interrupt 0x%x\n", r2h);
		return 0;
	}
	*isrp = r2h & 0xffff;
	return 1;
}
