#ifndef _DEV_LD_LDVAR_H_
#define _DEV_LD_LDVAR_H_

// The logical disk: a block-device front end for back ends that take
// whole requests. The back end fills the geometry, sizes and routines of
// the record that leads its own, then calls ldattach.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/disk.h"
#include "sys/rnd.h"

struct buf;
struct bufq_state;

struct ld_softc {
	device_t sc_dv;
	struct disk sc_dk;
	struct bufq_state *sc_bufq;
	kmutex_t sc_mutex;
	krndsource_t sc_rnd_source;
	int	 sc_queuecnt;
	int	 sc_ncylinders;
	int	 sc_nheads;
	int	 sc_nsectors;
	uint64_t sc_disksize512;
	int	 sc_flags;
	uint64_t sc_secperunit;
	int	 sc_secsize;
	int	 sc_maxxfer;
	int	 sc_maxqueuecnt;
	int	(*sc_dump)(struct ld_softc *, void *, int, int);
	int	(*sc_flush)(struct ld_softc *, int);
	int	(*sc_start)(struct ld_softc *, struct buf *);
};

enum : int {
	LDF_ENABLED = 0x001,
	LDF_WLABEL = 0x008,
	LDF_LABELLING = 0x010,
	LDF_DRAIN = 0x020,
	LDF_DETACHING = 0x040,
	LDF_KLABEL = 0x080,
	LDF_VLABEL = 0x100,
	LDFL_POLL = 1,
};

// The largest transfer a back end is given.
inline constexpr int LD_MAXXFER = 65536;

void	ldattach(struct ld_softc *);
void	lddone(struct ld_softc *, struct buf *);
int	ldbegindetach(struct ld_softc *, int);
void	ldenddetach(struct ld_softc *);
void	ldadjqparam(struct ld_softc *, int);
// The geometry a unit of S sectors is given when its back end has none.
void	ld_geometry(uint64_t secperunit, int *ncyl, int *nheads, int *nsect);
bool	ld_shutdown(device_t, int);

struct lwp;
struct uio;
int	ldopen(dev_t, int, int, struct lwp *);
int	ldclose(dev_t, int, int, struct lwp *);
int	ldread(dev_t, struct uio *, int);
int	ldwrite(dev_t, struct uio *, int);
int	ldioctl(dev_t, u_long, void *, int, struct lwp *);
void	ldstrategy(struct buf *);
int	lddump(dev_t, daddr_t, void *, size_t);
int	ldsize(dev_t);

extern struct cfdriver ld_cd;
extern const struct bdevsw ld_bdevsw;
extern const struct cdevsw ld_cdevsw;

#endif
