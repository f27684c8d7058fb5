#ifndef _ARM_XSCALE_IOPAAUVAR_H_
#define _ARM_XSCALE_IOPAAUVAR_H_

// The i80321's Application Accelerator Unit as a data-mover back end: the
// engine's registers and chain descriptors, the per-algorithm records and
// the unit's record.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "sys/pool.h"
#include "dev/dmover/dmovervar.h"

// Registers, from the unit's base.
enum : bus_size_t {
	AAU_ACR = 0x00,		// 1 starts the chain, 0 stops the unit
	AAU_ASR = 0x04,		// the cause; written back to clear
	AAU_ANDAR = 0x0C,	// the first descriptor's bus address
	AAU_SIZE = 0x100,
};
enum : uint32_t {
	AAU_ACR_ENABLE = 0x1,
	AAU_ASR_MA = 0x020,	// master abort
	AAU_ASR_EOT = 0x100,	// a descriptor asking for it done, the chain going on
	AAU_ASR_EOC = 0x200,	// the chain done
	AAU_ASR_AAF = 0x400,	// the unit active
};

// Descriptor control: bit 31 writes the destination, bit 0 interrupts
// when the descriptor is done.
enum : uint32_t {
	AAU_DC_IE = 0x00000001,
	AAU_DC_DWE = 0x80000000,
	AAU_DC_FILL = 0x80000004,	// block 1 a fill from source 1's word
};
extern const uint32_t iopaau_dc_inputs[9];

// A chain descriptor: the software part, then the hardware part (aligned
// to 32 bytes at offset 8), which the unit reads from memory. The link is
// the next descriptor's kernel address, which fits 32 bits.
struct iopaau_descriptor {
	uint32_t d_next;	// kernel address of the next, 0 last
	uint32_t d_pa;		// bus address of the hardware part
	uint32_t d_nda;		// next descriptor's bus address, 0 last
	uint32_t d_sar[4];	// sources 1-4 (source 1 the fill word)
	uint32_t d_dar;
	uint32_t d_bc;
	uint32_t d_dc;
};
struct iopaau_descriptor_8 {
	struct iopaau_descriptor d4;
	uint32_t d_sar5_8[4];	// sources 5-8
};
static_assert(sizeof(struct iopaau_descriptor) == 40);
static_assert(offsetof(struct iopaau_descriptor, d_nda) == 8);
static_assert(offsetof(struct iopaau_descriptor, d_sar) == 12);
static_assert(offsetof(struct iopaau_descriptor, d_dar) == 28);
static_assert(offsetof(struct iopaau_descriptor, d_bc) == 32);
static_assert(offsetof(struct iopaau_descriptor, d_dc) == 36);
static_assert(sizeof(struct iopaau_descriptor_8) == 56);
static_assert(offsetof(struct iopaau_descriptor_8, d_sar5_8) == 40);
// The hardware part's size of each form.
inline constexpr size_t IOPAAU_HWDESC_4 = 32, IOPAAU_HWDESC_8 = 48;

inline struct iopaau_descriptor *
iopaau_desc_next(const struct iopaau_descriptor *d)
{
	return (struct iopaau_descriptor *)(uintptr_t)d->d_next;
}

struct iopaau_softc;

// An algorithm of the unit: how its chain is built, and the descriptors'
// cache.
struct iopaau_function {
	int	(*af_setup)(struct iopaau_softc *, struct dmover_request *);
	pool_cache_t af_desc_cache;
};

inline constexpr int IOPAAU_MAX_INPUTS = 8;

struct iopaau_softc {
	device_t sc_dev;
	struct dmover_backend sc_dmb;
	struct dmover_request *sc_running;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	bus_dma_tag_t sc_dmat;
	struct iopaau_descriptor *sc_firstdesc;
	struct iopaau_descriptor *sc_lastdesc;
	bus_addr_t sc_firstdesc_pa;
	bus_dmamap_t sc_map_out;
	bus_dmamap_t sc_map_in[IOPAAU_MAX_INPUTS];
	void	*sc_error_ih;
	void	*sc_eoc_ih;
	void	*sc_eot_ih;
};

extern pool_cache_t iopaau_desc_4_cache;
extern pool_cache_t iopaau_desc_8_cache;

int	iopaau_attach(struct iopaau_softc *sc);
void	iopaau_process(struct dmover_backend *dmb);
int	iopaau_intr(void *arg);
void	iopaau_start(struct iopaau_softc *sc);
void	iopaau_desc_free(pool_cache_t pc, void *firstdesc);
int	iopaau_desc_ctor(void *arg, void *object, int flags);
int	iopaau_func_fill_immed_setup(struct iopaau_softc *sc, struct dmover_request *dreq,
	    uint32_t immed);
int	iopaau_func_zero_setup(struct iopaau_softc *sc, struct dmover_request *dreq);
int	iopaau_func_fill8_setup(struct iopaau_softc *sc, struct dmover_request *dreq);
int	iopaau_func_xor_setup(struct iopaau_softc *sc, struct dmover_request *dreq);

#endif
