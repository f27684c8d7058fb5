// Generic disk-driver routines: a pseudo-disk driver keeps a unit state
// and supplies its own open, close, strategy and start routines; these
// routines do the partitions, label, bounds, queue and common ioctls.
#ifndef _DEV_DKVAR_H_
#define _DEV_DKVAR_H_

#include "sys/types.h"
#include "sys/disk.h"

struct buf;
struct bufq_state;
struct lwp;
struct disklabel;

struct dk_unitstate;

// What a driver supplies. dk_size uses di_open and di_close, and label reads and writes go through
// di_strategy. di_diskstart returns 0 when it has taken the request and nonzero to have it queued
// again.
struct dk_intf {
	uint32_t di_dtype;
	const char *di_dkname;
	int	(*di_open)(dev_t, int, int, struct lwp *);
	int	(*di_close)(dev_t, int, int, struct lwp *);
	void	(*di_strategy)(struct buf *);
	int	(*di_diskstart)(struct dk_unitstate *, struct buf *);
};
#define dkintf dk_intf

enum : uint32_t {
	// Without this flag dk_strategy fails requests with ENXIO and just the raw partition can be
	// opened.
	DK_CONFIGURED = 0x10000,
	// Set and cleared by DIOCWLABEL.
	DK_LABELWRITABLE = 0x20000,
	DK_LABELSETTING = 0x40000,
	// Print the reason when no label could be read.
	DK_LABELWARN = 0x80000,
	// Compare a label that was read with the unit's size.
	DK_LABELCHECK = 0x100000,
	DK_DUMPABLE = 0x200000,
};

struct dk_geom {
	uint32_t pdg_secsize;
	uint32_t pdg_nsectors;
	uint32_t pdg_ntracks;
	uint32_t pdg_ncylinders;
};

struct dk_unitstate {
	void	*sc_device;
	uint32_t sc_flags;
	// In sectors; becomes d_secperunit of the default label.
	uint32_t sc_size;
	struct dk_geom sc_geom;
	char	sc_unitname[9];	// 8 bytes of name, always terminated
	struct disk sc_dkdev;
	// Supplied by the driver. DIOCSBUFQSTRATEGY replaces and frees it, so do not keep a copy of
	// the pointer.
	struct bufq_state *sc_queue;
};

extern int dk_dumping;

void	dk_sc_init(struct dk_unitstate *, void *, const char *);
int	dk_open(const struct dk_intf *, struct dk_unitstate *, dev_t, int, int, struct lwp *);
int	dk_close(const struct dk_intf *, struct dk_unitstate *, dev_t, int, int, struct lwp *);
void	dk_strategy(const struct dk_intf *, struct dk_unitstate *, struct buf *);
void	dk_start(const struct dk_intf *, struct dk_unitstate *);
void	dk_iodone(const struct dk_intf *, struct dk_unitstate *);
int	dk_size(const struct dk_intf *, struct dk_unitstate *, dev_t);
int	dk_dump(const struct dk_intf *, struct dk_unitstate *, dev_t, daddr_t, void *, size_t);
int	dk_ioctl(const struct dk_intf *, struct dk_unitstate *, dev_t, u_long, void *, int,
	    struct lwp *);
void	dk_getdisklabel(const struct dk_intf *, struct dk_unitstate *, dev_t);
void	dk_getdefaultlabel(const struct dk_intf *, struct dk_unitstate *, struct disklabel *);

#endif
