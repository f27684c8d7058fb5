// Register offsets of the Marvell SATA host controller.
#ifndef _DEV_IC_MVSATAREG_H_
#define _DEV_IC_MVSATAREG_H_

#include "sys/types.h"

// Controller.
constexpr uint32_t SATAHC_MIC = 0x20;		// main interrupt cause
constexpr uint32_t SATAHC_MIM = 0x24;		// main interrupt mask
// Each window takes a 0x10 stride, control word first and base word 4 bytes after it: window 2 has
// them at 0x50 and 0x54.
constexpr uint32_t MVSATA_WINDOW_CTRL(int i) { return 0x30 + 0x10 * (uint32_t)i; }
constexpr uint32_t MVSATA_WINDOW_BASE(int i) { return 0x34 + 0x10 * (uint32_t)i; }
constexpr uint32_t MVSATA_HC_BASE(int hc) { return 0x10000 * (uint32_t)hc; }
constexpr uint32_t MVSATA_HC_SIZE = 0x10000;
// Port 0 starts at 0x2000 and port 3 at 0x8000, so the first 0x2000 bytes belong to no port; the
// host controller's own registers, such as SATAHC_IC at 0x14, lie there.
constexpr uint32_t MVSATA_EDMA_BASE(int port) { return 0x2000 * ((uint32_t)port + 1); }
constexpr uint32_t MVSATA_EDMA_SIZE = 0x2000;

// Host controller.
constexpr uint32_t SATAHC_ICT = 0x0c;
constexpr uint32_t SATAHC_ITT = 0x10;
constexpr uint32_t SATAHC_IC = 0x14;
// The done bits must stay below SATAHC_IC_SAINTCOAL at bit 4, so p runs from 0 to 3; port 2 gives
// 0x04 here and 0x400 from SATAHC_IC_DEVINT.
constexpr uint32_t SATAHC_IC_DONE(int p) { return 1u << p; }
constexpr uint32_t SATAHC_IC_SAINTCOAL = 1u << 4;
constexpr uint32_t SATAHC_IC_DEVINT(int p) { return 1u << (8 + p); }

// Port.
constexpr uint32_t EDMA_CFG = 0x000;
constexpr uint32_t EDMA_T = 0x004;
constexpr uint32_t EDMA_IEC = 0x008;
constexpr uint32_t EDMA_IEM = 0x00c;
constexpr uint32_t EDMA_REQQBAH = 0x010;
constexpr uint32_t EDMA_REQQIP = 0x014;
constexpr uint32_t EDMA_REQQOP = 0x018;
constexpr uint32_t EDMA_RESQBAH = 0x01c;
constexpr uint32_t EDMA_RESQIP = 0x020;
constexpr uint32_t EDMA_RESQOP = 0x024;
constexpr uint32_t EDMA_CMD = 0x028;
constexpr uint32_t EDMA_TC = 0x02c;
constexpr uint32_t EDMA_S = 0x030;
constexpr uint32_t EDMA_IORT = 0x034;
constexpr uint32_t SATA_SIFC = 0x050;
constexpr uint32_t EDMA_HC = 0x060;
constexpr uint32_t SHADOW_REG_BLOCK_OFFSET = 0x100;
constexpr uint32_t SHADOW_REG_BLOCK_SIZE = 0x100;
constexpr uint32_t SATA_SS = 0x300;
constexpr uint32_t SATA_SE = 0x304;
constexpr uint32_t SATA_SC = 0x308;
constexpr uint32_t SATA_PHYM3 = 0x310;
constexpr uint32_t SATA_PHYM4 = 0x314;
constexpr uint32_t SATA_PHYM2 = 0x330;
constexpr uint32_t SATA_VENDOR = 0x360;
constexpr uint32_t SATA_FISC = 0x364;

constexpr uint32_t EDMA_CMD_EENEDMA = 0x1;
constexpr uint32_t EDMA_CMD_EDSEDMA = 0x2;
constexpr uint32_t EDMA_CMD_EATARST = 0x4;
constexpr uint32_t EDMA_S_EDMAIDLE = 0x80;

// One pointer register carries both the queue base and an index. The request queue has 32 blocks
// of 32 bytes, 1024 in all, so a base aligned to 1024 leaves bits 5 to 9 free for the index: slot
// 5 is 5 << 5 = 0xa0.
constexpr uint32_t EDMA_REQQP_ERQQBAP_MASK = 0xfffffc00;
constexpr int EDMA_REQQP_ERQQP_SHIFT = 5;
constexpr uint32_t EDMA_REQQP_ERQQP_MASK = 0x3e0;
// The same split for 32 responses of 8 bytes: 256 bytes in all, base aligned to 256, and slot 5 is
// 5 << 3 = 0x28.
constexpr uint32_t EDMA_RESQP_ERPQBAP_MASK = 0xffffff00;
constexpr int EDMA_RESQP_ERPQP_SHIFT = 3;
constexpr uint32_t EDMA_RESQP_ERPQP_MASK = 0xf8;

// Request and response blocks, in the engine's little-endian order (the
// CPU's own on this board).
struct crqb_gen2e {
	uint32_t cprdbl;
	uint32_t cprdbh;
	uint32_t ctrlflg;
	uint32_t drbc;		// not written
	uint32_t atacommand[4];
};
// The index shift of 5 counts 32-byte blocks, so another size would misplace the slots after the
// first.
static_assert(sizeof(struct crqb_gen2e) == 32, "request block layout");

struct crpb {
	uint16_t id;
	uint8_t rsperr;		// EDMA error status
	uint8_t rspstat;	// device status
	uint32_t ts;
};
static_assert(sizeof(struct crpb) == 8, "response block layout");

struct eprd {
	uint32_t prdbal;
	uint16_t bytecount;
	uint16_t eot;
	uint32_t prdbah;
	uint32_t resv;
};
static_assert(sizeof(struct eprd) == 16, "ePRD layout");
constexpr uint16_t EPRD_EOT = 0x8000;

#endif
