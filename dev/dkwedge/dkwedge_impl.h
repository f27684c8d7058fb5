// The wedge record and the wedge table, shared by the wedge bookkeeping
// and the wedge device.
#ifndef _DEV_DKWEDGE_DKWEDGE_IMPL_H_
#define _DEV_DKWEDGE_DKWEDGE_IMPL_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rwlock.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/link_set.h"
#include "sys/malloc.h"

MALLOC_DECLARE(M_DKWEDGE);

struct bufq_state;

enum : uint32_t {
	WEDGE_RUNNING = 1,
	WEDGE_DYING = 2,
	WEDGE_DEAD = 666,
};
inline constexpr int WEDGE_WAIT_DRAIN = 0x01;

struct dkwedge_unit {
	device_t sc_device;
	struct cfdata sc_cfdata;
	uint8_t	sc_name[128];
	uint32_t sc_life;
	struct disk *sc_parent;
	daddr_t	sc_start;
	uint64_t sc_size;
	char	sc_type[32];
	dev_t	sc_parentdev;
	LIST_ENTRY(dkwedge_unit) sc_siblings;
	struct disk sc_dk;
	struct bufq_state *sc_queue;
	callout_t sc_restart;
	uint32_t sc_pending;
	int	sc_wflags;
};

extern struct dkwedge_unit **dkwedges;
extern u_int ndkwedges;
extern krwlock_t dkwedges_lock;
extern struct cfdriver dk_cd;
extern struct cfattach dk_ca;

// A discovery method: probe is handed the parent and the device number of
// its raw partition, opened for reading.
struct dkwedge_method {
	LIST_ENTRY(dkwedge_method) ddm_next;
	const char *ddm_methname;
	int	ddm_priority;
	int	(*ddm_probe)(struct disk *, dev_t);
};
#define DKWEDGE_DISCOVERY_METHOD_DECL(name, prio, probe)                        \
	static struct dkwedge_method name##_ddm = { {}, #name, prio, probe };   \
	__link_set_add_data(dkwedge_methods, name##_ddm)

int	dkwedge_compute_pdev(const char *, dev_t *);
// Releases the wedge's hold on the parent's raw partition (its last close).
int	dklastclose(struct dkwedge_unit *);
void	dkstart(struct dkwedge_unit *);
void	dkrestart(void *);
extern const struct bdevsw dk_bdevsw;
extern const struct cdevsw dk_cdevsw;
void	dkwedge_get_desc(const struct dkwedge_unit *, struct dkwedge_desc *);
int	dkwedge_discover_gpt(struct disk *, dev_t);

#endif
