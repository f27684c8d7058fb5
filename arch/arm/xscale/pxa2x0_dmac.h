#ifndef _ARM_XSCALE_PXA2X0_DMAC_H_
#define _ARM_XSCALE_PXA2X0_DMAC_H_

// The PXA2x0's DMA controller: 16 channels in three priority classes, 40
// peripheral request lines, and descriptor chains from a pool of 512. A
// client describes a transfer as source and destination segment lists.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"

enum : int {
	DMAC_N_CHANNELS = 16,
	DMAC_N_PERIPH = 40,
	DMAC_N_PRIORITIES = 3,
	DMAC_N_DESCS = 512,
	DMAC_DESC_MAX = 8160,		// bytes one descriptor moves at most
	DMAC_PERIPH_NONE = -1,
};

enum : u_int {
	DMAC_PRIORITY_HIGH = 0,
	DMAC_PRIORITY_MED = 1,
	DMAC_PRIORITY_LOW = 2,
	DMAC_FLOW_CTRL_NONE = 0,
	DMAC_FLOW_CTRL_SRC = 1,
	DMAC_FLOW_CTRL_DEST = 2,
	DMAC_DESC_SRC = 0,
	DMAC_DESC_DST = 1,
};

// Registers and bits.
enum : uint32_t {
	PXA2X0_DMAC_BASE = 0x40000000u,
	PXA2X0_DMAC_SIZE = 0x300,
	DMAC_DINT = 0x0F0,
	DCSR_RUN = 1u << 31,
	DCSR_STOPSTATE = 1u << 3,
	DCSR_ENDINTR = 1u << 2,
	DCSR_BUSERRINTR = 1u << 0,
	DRCMR_MAPVLD = 0x80,
	DDADR_STOP = 1u,
	DCMD_ENDIRQEN = 1u << 21,
	DCMD_FLOWTRG = 1u << 28,
	DCMD_FLOWSRC = 1u << 29,
	DCMD_INCTRGADDR = 1u << 30,
	DCMD_INCSRCADDR = 1u << 31,
};

inline constexpr uint32_t DMAC_DCSR(int c) { return 4u * (uint32_t)c; }
inline constexpr uint32_t DMAC_DRCMR(int r) { return 0x100u + 4u * (uint32_t)r; }
inline constexpr uint32_t DMAC_DDADR(int c) { return 0x200u + 16u * (uint32_t)c; }

// The hardware's descriptor.
struct pxa2x0_dma_desc {
	uint32_t dd_ddadr;
	uint32_t dd_dsadr;
	uint32_t dd_dtadr;
	uint32_t dd_dcmd;
};
static_assert(sizeof(struct pxa2x0_dma_desc) == 16);
static_assert(__builtin_offsetof(struct pxa2x0_dma_desc, dd_dsadr) == 4);
static_assert(__builtin_offsetof(struct pxa2x0_dma_desc, dd_dtadr) == 8);
static_assert(__builtin_offsetof(struct pxa2x0_dma_desc, dd_dcmd) == 12);

struct pxa2x0_dmac_xfer_desc {
	bool		 xd_addr_hold;	// a device FIFO: the address stays
	u_int		 xd_nsegs;
	bus_dma_segment_t *xd_dma_segs;
};

// What a client fills in.
struct pxa2x0_dmac_xfer {
	void	*dx_cookie;
	void	(*dx_done)(struct pxa2x0_dmac_xfer *, int);
	u_int	 dx_priority;
	int	 dx_peripheral;
	u_int	 dx_flow;
	u_int	 dx_dev_width;
	u_int	 dx_burst_size;
	u_int	 dx_loop_notify;	// 0: one shot
	struct pxa2x0_dmac_xfer_desc dx_desc[2];
};

struct pxa2x0_dmac_xfer *pxa2x0_dmac_allocate_xfer(void);
void	pxa2x0_dmac_free_xfer(struct pxa2x0_dmac_xfer *);
int	pxa2x0_dmac_start_xfer(struct pxa2x0_dmac_xfer *);
void	pxa2x0_dmac_abort_xfer(struct pxa2x0_dmac_xfer *);

struct device;
struct cfdata;
int	pxadmac_match(struct device *parent, struct cfdata *cf, void *aux);
void	pxadmac_attach(struct device *parent, struct device *self, void *aux);
int	dmac_intr(void *arg);

// What tests look at.
u_int	pxa2x0_dmac_free_descs(void);
int	pxa2x0_dmac_channel(const struct pxa2x0_dmac_xfer *);

#endif
