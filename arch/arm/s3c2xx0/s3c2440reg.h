#ifndef _ARM_S3C2XX0_S3C2440REG_H_
#define _ARM_S3C2XX0_S3C2440REG_H_

// The S3C2440's register blocks where they differ from the S3C2410's
// (s3c2410reg.h has the registers both share).

#include "sys/types.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"

inline constexpr uint32_t S3C2440_DMAC_BASE = 0x4b000000;
inline constexpr uint32_t S3C2440_DMAC_SIZE = 0xe4;
inline constexpr uint32_t S3C2440_GPIO_SIZE = 0xd0;
// Through CAMDIVN, which the clock rules read.
inline constexpr uint32_t S3C2440_CLKMAN_SIZE = 0x1c;
inline constexpr uint32_t S3C2440_LCDC_BASE = 0x4d000000;

enum : uint32_t {
	CLKMAN_CAMDIVN = 0x18,
	CLKDIVN_HDIVN_MASK = 0x6,
	CAMDIVN_HCLK4_HALF = 0x100,
	CAMDIVN_HCLK3_HALF = 0x200,
	GPIO_PFCON = 0x50,
	GPIO_PGCON = 0x60,
	GPIO_PGUP = 0x68,
};

// The DMA controller: channel n's registers at n * 0x40.
enum : uint32_t {
	DMAC_CHANNEL_STRIDE = 0x40,
	DMAC_DISRC = 0x00,
	DMAC_DISRCC = 0x04,
	DMAC_DIDST = 0x08,
	DMAC_DIDSTC = 0x0c,
	DMAC_DCON = 0x10,
	DMAC_DSTAT = 0x14,
	DMAC_DMASKTRIG = 0x20,
	DISRCC_APB = 0x2,
	DISRCC_FIXED = 0x1,
	DCON_HANDSHAKE = 1u << 31,
	DCON_SYNC_HCLK = 1u << 30,
	DCON_INT = 1u << 29,
	DCON_WHOLE = 1u << 27,
	DCON_HWSRC_SHIFT = 24,
	DCON_HWREQ = 1u << 23,
	DCON_NORELOAD = 1u << 22,
	DCON_DSZ_SHIFT = 20,
	DCON_TC_MASK = 0xfffff,
	DSTAT_BUSY = 1u << 20,
	DMASKTRIG_STOP = 0x4,
	DMASKTRIG_ON = 0x2,
	DMASKTRIG_SWTRIG = 0x1,
};

// The DMA channels' main sources.
enum : int {
	S3C2440_INT_DMA0 = 17,
};

#endif
