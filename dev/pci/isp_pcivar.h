// The 24xx register access and interrupt status reader of the ISP PCI
// front end, shared with its tests.
#pragma once

#include "dev/ic/ispvar.h"

// A register number's offset in the window: its block's base plus its low byte.
inline uint16_t
isp_pci_poff(struct isp_adapter *isp, int reg)
{
	return (uint16_t)(isp->isp_poff[(reg & ISP_BLOCK_MASK) >> _BLK_REG_SHFT] + (reg & 0xff));
}

uint32_t	isp_pci_rd_reg_2400(struct isp_adapter *, int);
void	isp_pci_wr_reg_2400(struct isp_adapter *, int, uint32_t);
int	isp_pci_rd_isr_2400(struct isp_adapter *, uint32_t *, uint16_t *, uint16_t *);
