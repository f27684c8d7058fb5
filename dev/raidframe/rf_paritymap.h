// The parity map of a redundant array: regions dirty on disk while writes
// may be in flight in them.
#ifndef _DEV_RAIDFRAME_RF_PARITYMAP_H_
#define _DEV_RAIDFRAME_RF_PARITYMAP_H_

#include "dev/raidframe/raidframeio.h"
#include "sys/callout.h"
#include "sys/mutex.h"

// Lays out the in-memory map and declares the calls that drive it: attach and detach bound its
// life, begin and end bracket writes, and tick and checkwork age idle regions. The boot marks and
// the per-region states together determine the disk image.
struct RaidArray;

inline constexpr int RF_PARITYMAP_NREG = 4096;

// Each bitmap has 512 bytes, one bit for each of the 4096 possible regions. lock covers the
// bitmaps and states and is held across map I/O, so the callout uses flags_lock instead.
struct ParityMap {
	RaidArray *raid;
	uint8_t	boot[512];	// dirty at attach, not rewritten since
	uint8_t	disk[512];	// last image written to the components
	int8_t	state[RF_PARITYMAP_NREG];	// >0 writes, 0 clean, <0 cooling
	kmutex_t lock;
	kmutex_t flags_lock;
	// In data sectors of the array, a whole number of stripes when the array has any.
	uint64_t region_size;
	callout_t ticker;
	ParityMapParams params;
	int	flags;
	uint64_t nwrites, ncachesync, nclears;
};

void	rf_paritymap_attach(RaidArray *, int);
void	rf_paritymap_detach(RaidArray *);
int	rf_paritymap_init(ParityMap *, RaidArray *, const ParityMapParams *);
void	rf_paritymap_destroy(ParityMap *, int);
int	rf_paritymap_set_params(ParityMap *, const ParityMapParams *, int);
void	rf_paritymap_begin(ParityMap *, uint64_t, uint64_t);
void	rf_paritymap_end(ParityMap *, uint64_t, uint64_t);
void	rf_paritymap_tick(void *);
void	rf_paritymap_checkwork(ParityMap *);
void	rf_paritymap_write(ParityMap *);
void	rf_paritymap_write_locked(ParityMap *);
void	rf_paritymap_invalidate(ParityMap *);
void	rf_paritymap_forceclean(ParityMap *);
int	rf_paritymap_rewrite(ParityMap *);
int	rf_paritymap_test(ParityMap *, uint64_t);
void	rf_paritymap_status(ParityMap *, ParityMapStatus *);
int	rf_paritymap_ineligible(RaidArray *);
void	rf_paritymap_init_label(ParityMap *, ComponentLabel *);
int	rf_paritymap_get_disable(RaidArray *);
void	rf_paritymap_set_disable(RaidArray *, int);
int	rf_paritymap_merge(uint8_t *, const uint8_t *);
void	rf_paritymap_kern_read(RaidArray *, uint8_t *);
void	rf_paritymap_kern_write(RaidArray *, const uint8_t *);
u_int	rf_paritymap_nreg(uint64_t, u_int);
int	rf_sync_component_caches(RaidArray *);

#endif
