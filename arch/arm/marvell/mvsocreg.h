#ifndef _ARM_MARVELL_MVSOCREG_H_
#define _ARM_MARVELL_MVSOCREG_H_

// Offsets in the Orion SoC's internal register block.

#include "sys/types.h"

enum : uint32_t {
	MVSOC_REGSIZE = 0x100000,

	MVSOC_DSC_BASE = 0x01500,	// DRAM controller chip-select windows
	MVSOC_SAR = 0x10010,		// sample at reset
	MVSOC_MLMB_BASE = 0x20000,	// Mbus bridge
	MVSOC_PEX_BASE = 0x40000,	// PCI Express unit 0
};

// DRAM chip-select n: base and size registers, relative to MVSOC_DSC_BASE.
inline constexpr uint32_t MVSOC_DSC_CSBAR(int n) { return 0x00 + 8 * n; }
inline constexpr uint32_t MVSOC_DSC_CSSR(int n) { return 0x04 + 8 * n; }
enum : uint32_t {
	MVSOC_DSC_CSSR_WINEN = 0x00000001,
	MVSOC_DSC_CSSR_SIZEMASK = 0xff000000,
	MVSOC_DSC_CSBAR_BASEMASK = 0xff000000,
};

// Mbus bridge registers, relative to MVSOC_MLMB_BASE.
inline constexpr uint32_t MVSOC_MLMB_WCR(int w) { return 0x00 + 16 * w; }
inline constexpr uint32_t MVSOC_MLMB_WBR(int w) { return 0x04 + 16 * w; }
inline constexpr uint32_t MVSOC_MLMB_WRLR(int w) { return 0x08 + 16 * w; }
inline constexpr uint32_t MVSOC_MLMB_WRHR(int w) { return 0x0c + 16 * w; }
enum : uint32_t {
	MVSOC_MLMB_WCR_WINEN = 0x00000001,
	MVSOC_MLMB_WCR_TARGET_MASK = 0x000000f0,
	MVSOC_MLMB_WCR_ATTR_MASK = 0x0000ff00,
	MVSOC_MLMB_WCR_SIZE_MASK = 0xffff0000,
	MVSOC_MLMB_WBR_BASE_MASK = 0xffff0000,
	MVSOC_MLMB_WRLR_REMAP_MASK = 0xffff0000,

	MVSOC_MLMB_IRBAR = 0x080,	// internal registers base
	MVSOC_MLMB_IRBAR_BASE_MASK = 0xfff00000,
	MVSOC_MLMB_RSTOUTNMASKR = 0x108,	// reset-out mask
	MVSOC_MLMB_RSTOUTNMASKR_WDRSTOUTEN = 0x00000002,
	MVSOC_MLMB_RSTOUTNMASKR_SOFTRSTOUTEN = 0x00000004,
	MVSOC_MLMB_SSRR = 0x10c,	// system soft reset
	MVSOC_MLMB_SSRR_SYSTEMSOFTRST = 0x00000001,
	MVSOC_MLMB_MLMBICR = 0x110,	// bridge interrupt cause
	MVSOC_MLMB_MLMBIMR = 0x114,	// bridge interrupt mask
	MVSOC_MLMB_CLKGATING = 0x11c,	// clock gating control
	MVSOC_MLMB_MICR = 0x200,	// main interrupt cause
	MVSOC_MLMB_MIRQIMR = 0x204,	// main interrupt mask (IRQ)
};

// The Kirkwood's: the sample-at-reset word (in the SoC block) and the
// main controller's second bank, summed into bit 0 of the first cause.
enum : uint32_t {
	KIRKWOOD_SAR = 0x10030,
	KIRKWOOD_MLMB_MICRH = 0x210,	// main interrupt cause, sources 32-63
	KIRKWOOD_MLMB_MIRQIMRH = 0x214,	// main interrupt mask, sources 32-63
	KIRKWOOD_MICR_HIGHSUM = 0x00000001,
};
enum : int {
	KIRKWOOD_IRQ_BRIDGE = 1,	// the bridge's controller on the main one
};

// Window control word of a target and attribute, as decode windows hold it.
inline constexpr uint32_t
MVSOC_MLMB_WCR_TARGATTR(uint32_t target, uint32_t attr)
{
	return ((attr & 0xff) << 8) | ((target & 0xf) << 4);
}
inline constexpr uint32_t
MVSOC_MLMB_WCR_SIZE(uint32_t size)
{
	return ((size - 1) & 0xffff0000);
}

// PCI Express unit registers, relative to MVSOC_PEX_BASE.
enum : uint32_t {
	PEX_DEVVENDOR = 0x00,	// device id in the high half
	PEX_CLASSREV = 0x08,	// revision in the low byte
};

// Bridge interrupt sources.
enum : int {
	MVSOC_MLMB_MLMBI_CPUSELFINT = 0,
	MVSOC_MLMB_MLMBI_CPUTIMER0INTREQ = 1,
	MVSOC_MLMB_MLMBI_CPUTIMER1INTREQ = 2,
	MVSOC_MLMB_MLMBI_CPUWDTIMERINTREQ = 3,
	MVSOC_MLMB_MLMBI_ACCESSERR = 4,
	MVSOC_MLMB_MLMBI_BIT64ERR = 5,
	MVSOC_MLMB_MLMBI_NIRQ = 6,
};

#endif
