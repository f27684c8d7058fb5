#ifndef _DEV_MD_MDVAR_H_
#define _DEV_MD_MDVAR_H_

// The memory disk: sectors in kernel memory, or in the memory of a
// process that serves them from inside its configuring request.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/disk.h"
#include "sys/device.h"

struct md_conf {
	uint32_t md_addr;	// kernel address, or the server's user address
	uint32_t md_size;	// bytes
	int32_t	 md_type;
};
static_assert(sizeof(struct md_conf) == 12);

enum : int32_t {
	MD_UNCONFIGURED = 0,
	MD_KMEM_FIXED = 1,
	MD_KMEM_ALLOCATED = 2,
	MD_UMEM_SERVER = 3,
};

inline constexpr u_long MD_GETCONF = 0x400C7200;
inline constexpr u_long MD_SETCONF = 0x800C7201;

struct bufq_state;

struct md_softc {
	device_t	 sc_dev;
	struct disk	 sc_dkdev;
	struct md_conf	 sc_md;
	kmutex_t	 sc_lock;
	kcondvar_t	 sc_cv;
	struct bufq_state *sc_buflist;
	void		*sc_kaddr;	// the kernel memory's own pointer
};

// The unit's own, for its tests and the built-in root image.
void	md_softc_init(struct md_softc *, const char *name);
void	md_set_disklabel(struct md_softc *);
void	md_strategy_unit(struct md_softc *, struct buf *);
int	md_set_kmem(struct md_softc *, const struct md_conf *);
struct md_softc *md_unit_make(int unit);
void	md_set_fixed(struct md_softc *, void *addr, uint32_t size);

#endif
