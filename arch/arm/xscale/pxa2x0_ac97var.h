#ifndef _ARM_XSCALE_PXA2X0_AC97VAR_H_
#define _ARM_XSCALE_PXA2X0_AC97VAR_H_

// The PXA2x0's AC'97 controller: its registers and the driver's record.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "dev/ic/ac97var.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"

enum : uint32_t {
	PXA2X0_AC97_BASE = 0x40500000u,
	PXA2X0_AC97_SIZE = 1536,
	PXA2X0_AC97_IRQ = 14,
	AC97_POCR = 0x00,
	AC97_PICR = 0x04,
	AC97_GCR = 0x0c,
	AC97_POSR = 0x10,
	AC97_PISR = 0x14,
	AC97_GSR = 0x1c,
	AC97_CAR = 0x20,
	AC97_PCDR = 0x40,
	AC97_PRIAUDIO = 0x200,		// codec register r at 0x200 + 2 r
	AC97_CR_FEIE = 0x8,
	AC97_SR_FIFOE = 0x10,
	AC97_GCR_COLD_RST = 0x2,
	AC97_GCR_WARM_RST = 0x4,
	AC97_GSR_PIINT = 0x20,
	AC97_GSR_POINT = 0x40,
	AC97_GSR_PCR = 0x100,
	AC97_GSR_RDCS = 0x8000,
	AC97_GSR_SDONE = 0x40000,
	AC97_GSR_CDONE = 0x80000,
	AC97_CAR_CAIP = 0x1,
	CKEN_AC97 = 0x4,
	DMAC_PERIPH_AC97_PCM_IN = 11,
	DMAC_PERIPH_AC97_PCM_OUT = 12,
};

struct acu_dma {
	LIST_ENTRY(acu_dma) ad_link;
	bus_dmamap_t ad_map;
	void	*ad_addr;
	size_t	 ad_size;
	bus_dma_segment_t ad_segs[1];
	int	 ad_nsegs;
	struct pxa2x0_dmac_xfer *ad_dx;
};

struct acu_softc {
	device_t sc_dev;
	bus_space_tag_t sc_bust;
	bus_dma_tag_t sc_dmat;
	bus_space_handle_t sc_bush;
	void	*sc_irqcookie;
	int	 sc_in_reset;		// 1 while the link is off
	u_int	 sc_play_rate;		// 0: never set
	u_int	 sc_rec_rate;
	LIST_HEAD(, acu_dma) sc_dmas;
	bus_dma_segment_t sc_dr;	// the PCM data register
	struct acu_dma *sc_txdma;
	void	(*sc_txfunc)(void *);
	void	*sc_txarg;
	struct acu_dma *sc_rxdma;
	void	(*sc_rxfunc)(void *);
	void	*sc_rxarg;
	struct ac97_codec_if *sc_codec_if;
	struct ac97_host_if sc_host_if;
	struct audio_device sc_audio_dev;
	struct audio_encoding_set *sc_encodings;
	kmutex_t sc_lock;		// configuration and the codec layer's record
	kmutex_t sc_intr_lock;		// the codec access channel, DMA callbacks; after sc_lock
};

extern const struct audio_hw_if acu_hw_if;

#endif
