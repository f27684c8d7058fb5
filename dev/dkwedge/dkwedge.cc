// Disk wedges: named runs of a parent disk's blocks presented as disks of
// their own ("dk"); the wedge table, adding, deleting, listing, discovery
// and the lookups by name and by partition.

#include "dev/dkwedge/dkwedge_impl.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {
constexpr int FSILENT = 0x40000000;
constexpr u_int DKWEDGE_GROW = 16;
}

MALLOC_DEFINE(M_DKWEDGE, "dkwedge", "Disk wedge structures");

// Indexed by wedge unit; a null slot is free and gets reused. A full table is replaced by a larger
// copy, so the array's address can change.
struct dkwedge_unit **dkwedges;
u_int ndkwedges;
krwlock_t dkwedges_lock;
int dkwedge_autodiscover = 1;

static LIST_HEAD(, dkwedge_method) dkwedge_discovery_methods =
    LIST_HEAD_INITIALIZER(dkwedge_discovery_methods);
static krwlock_t dkwedge_discovery_methods_lock;

__link_set_decl(dkwedge_methods, struct dkwedge_method);
// Keeps the set present in kernels that configure no method.
static struct dkwedge_method dummy_discovery_method;
__link_set_add_data(dkwedge_methods, dummy_discovery_method);

// Builds the list of discovery methods in ascending priority, the order in which dkwedge_discover
// tries them. Methods of priority 10, 0 and 5 end up as 0, 5, 10. A method whose priority is
// already taken is reported and left out.
static void
dkwedge_discover_init(void)
{
	rw_enter(&dkwedge_discovery_methods_lock, RW_WRITER);
	struct dkwedge_method *const *it;
	__link_set_foreach(it, dkwedge_methods) {
		struct dkwedge_method *ddm = *it;
		if (ddm == &dummy_discovery_method)
			continue;
		if (LIST_EMPTY(&dkwedge_discovery_methods)) {
			LIST_INSERT_HEAD(&dkwedge_discovery_methods, ddm, ddm_next);
			continue;
		}
		struct dkwedge_method *lddm;
		LIST_FOREACH(lddm, &dkwedge_discovery_methods, ddm_next) {
			if (ddm->ddm_priority == lddm->ddm_priority) {
				aprint_error("dk-method-%s: method \"%s\" already exists at priority %d\n",
				    ddm->ddm_methname, lddm->ddm_methname, lddm->ddm_priority);
				break;
			}
			if (ddm->ddm_priority < lddm->ddm_priority) {
				LIST_INSERT_BEFORE(lddm, ddm, ddm_next);
				break;
			}
			// Higher than everything listed, so it goes at the end. The break matters: the new
			// entry would otherwise be visited next and compared with itself.
			if (LIST_NEXT(lddm, ddm_next) == nullptr) {
				LIST_INSERT_AFTER(lddm, ddm, ddm_next);
				break;
			}
		}
	}
	rw_exit(&dkwedge_discovery_methods_lock);
}

// Sets up both locks before the driver is registered and the method list is filled, as
// dkwedge_discover_init takes one of them.
void
dkwedge_init(void)
{
	rw_init(&dkwedges_lock);
	rw_init(&dkwedge_discovery_methods_lock);
	if (config_cfdriver_attach(&dk_cd) != 0)
		panic("dkwedge: unable to attach cfdriver");
	if (config_cfattach_attach(dk_cd.cd_name, &dk_ca) != 0)
		panic("dkwedge: unable to attach cfattach");
	dkwedge_discover_init();
	int bmaj = -1, cmaj = -1;
	(void)devsw_attach("dk", &dk_bdevsw, &bmaj, &dk_cdevsw, &cmaj);
}
INIT_STEP(dkwedge_init);

// Works out the block device of a parent from its name. devsw_name2blk yields the major number and
// the driver name, and the digits after that name are the unit: "sd1" gives unit 1 and minor
// MAXPARTITIONS + 2. A name without a known driver or a unit number gets ENXIO.
int
dkwedge_compute_pdev(const char *pname, dev_t *pdevp)
{
	char devname[16];
	int bmaj = devsw_name2blk(pname, devname, sizeof(devname));
	if (bmaj == -1)
		return ENXIO;
	const char *cp = pname + strlen(devname);
	if (*cp < '0' || *cp > '9')
		return ENXIO;
	uint32_t unit = 0;
	for (; *cp >= '0' && *cp <= '9'; cp++) {
		unit = unit * 10 + (uint32_t)(*cp - '0');
		// Checked after every digit, so a long number is refused before it can overflow.
		if (unit > 0x1ffff)
			return ENXIO;
	}
	*pdevp = makedev((uint32_t)bmaj, unit * MAXPARTITIONS + 2);
	return 0;
}

// Undoes the allocations made early in dkwedge_add, for a wedge that never got a disk attached.
static void
dkwedge_free(struct dkwedge_unit *sc)
{
	callout_destroy(&sc->sc_restart);
	bufq_free(sc->sc_queue);
	free(sc, M_DKWEDGE);
}

// Takes a wedge off its parent again when a later step of dkwedge_add fails.
static void
dkwedge_unlist(struct dkwedge_unit *sc)
{
	struct disk *pdk = sc->sc_parent;
	mutex_enter(&pdk->dk_openlock);
	pdk->dk_nwedges--;
	LIST_REMOVE(sc, sc_siblings);
	mutex_exit(&pdk->dk_openlock);
}

// The size shifted by the wedge disk's block shift, in either direction.
static uint64_t
dkwedge_secperunit(const struct dkwedge_unit *sc)
{
	int shift = sc->sc_dk.dk_blkshift;
	return shift >= 0 ? sc->sc_size >> shift : sc->sc_size << -shift;
}

// Creates a wedge in stages: check the request, reserve the blocks on the parent, claim a unit and
// name, attach the device, then describe and attach the disk. A failing stage undoes the earlier
// ones. On success dkw_devname holds the new device's name.
int
dkwedge_add(struct dkwedge_desc *dkw)
{
	// The strings come from the caller and may fill their fields, so they are terminated before
	// use.
	dkw->dkw_wname[sizeof(dkw->dkw_wname) - 1] = '\0';
	dkw->dkw_parent[sizeof(dkw->dkw_parent) - 1] = '\0';
	dkw->dkw_ptype[sizeof(dkw->dkw_ptype) - 1] = '\0';
	struct disk *pdk = disk_find(dkw->dkw_parent);
	if (pdk == nullptr)
		return ENXIO;
	dev_t pdev;
	int error = dkwedge_compute_pdev(pdk->dk_name, &pdev);
	if (error)
		return error;
	if (dkw->dkw_offset < 0)
		return EINVAL;
	// Deliberate refusals: a wedge of no blocks, or one reaching past its
	// parent's end, would serve no I/O or I/O the parent cannot do.
	if (dkw->dkw_size == 0)
		return EINVAL;
	if (pdk->dk_label != nullptr && pdk->dk_label->d_secperunit != 0) {
		uint64_t psize = pdk->dk_label->d_secperunit;
		// Compared by subtraction so that the sum cannot wrap. On a parent of 1000 sectors, offset
		// 900 with size 100 passes and size 101 is refused.
		if ((uint64_t)dkw->dkw_offset >= psize || dkw->dkw_size > psize - (uint64_t)dkw->dkw_offset)
			return EINVAL;
	} else if (dkw->dkw_size > (uint64_t)INT64_MAX - (uint64_t)dkw->dkw_offset)
		return EINVAL;

	struct dkwedge_unit *sc = (struct dkwedge_unit *)malloc(sizeof(*sc), M_DKWEDGE,
	    M_WAITOK | M_ZERO);
	sc->sc_life = 0;
	sc->sc_parent = pdk;
	sc->sc_parentdev = pdev;
	sc->sc_start = dkw->dkw_offset;
	sc->sc_size = dkw->dkw_size;
	memcpy(sc->sc_name, dkw->dkw_wname, sizeof(sc->sc_name));
	sc->sc_name[sizeof(sc->sc_name) - 1] = '\0';
	memcpy(sc->sc_type, dkw->dkw_ptype, sizeof(sc->sc_type));
	sc->sc_type[sizeof(sc->sc_type) - 1] = '\0';
	bufq_alloc(&sc->sc_queue, "fcfs", 0);
	callout_init(&sc->sc_restart, 0);
	callout_setfunc(&sc->sc_restart, dkrestart, sc);

	// Wedges of one parent never share a block.
	mutex_enter(&pdk->dk_openlock);
	// A partition in use could cover the same blocks. dk_open refuses the opposite case under the
	// same lock.
	if (pdk->dk_openmask & ~(1 << RAW_PART))
		error = EBUSY;
	else {
		int64_t S = sc->sc_start, L = S + (int64_t)sc->sc_size - 1;
		struct dkwedge_unit *lsc;
		LIST_FOREACH(lsc, &pdk->dk_wedges, sc_siblings) {
			int64_t s = lsc->sc_start, l = s + (int64_t)lsc->sc_size - 1;
			// Both ends are inclusive. Against a wedge at 100 of 50 blocks (100 to 149), a new one
			// starting at 149 overlaps and one starting at 150 does not.
			if (S <= l && s <= L) {
				error = EINVAL;
				break;
			}
		}
		if (error == 0) {
			// The blocks are reserved by listing the wedge in the same lock hold as the check, so
			// two adds cannot both claim them.
			pdk->dk_nwedges++;
			LIST_INSERT_HEAD(&pdk->dk_wedges, sc, sc_siblings);
		}
	}
	mutex_exit(&pdk->dk_openlock);
	if (error) {
		dkwedge_free(sc);
		return error;
	}

	rw_enter(&dkwedges_lock, RW_WRITER);
	u_int unit;
	// Finds the lowest free slot and makes sure the name is unique. The scan goes on after a free
	// slot is found, since a later one may hold the same name. If the table is full it grows by 16
	// and the scan repeats: a full table of 16 becomes 32 and the wedge gets unit 16.
	for (;;) {
		unit = ndkwedges;
		for (u_int i = 0; i < ndkwedges; i++) {
			if (dkwedges[i] == nullptr) {
				if (unit == ndkwedges)
					unit = i;
				continue;
			}
			if (strcmp((const char *)dkwedges[i]->sc_name, (const char *)sc->sc_name) == 0) {
				error = EEXIST;
				break;
			}
		}
		if (error || unit < ndkwedges)
			break;
		u_int n = ndkwedges + DKWEDGE_GROW;
		struct dkwedge_unit **a = (struct dkwedge_unit **)malloc(n * sizeof(*a), M_DKWEDGE,
		    M_WAITOK | M_ZERO);
		if (dkwedges != nullptr) {
			memcpy(a, dkwedges, ndkwedges * sizeof(*a));
			free(dkwedges, M_DKWEDGE);
		}
		dkwedges = a;
		ndkwedges = n;
	}
	if (error == 0)
		dkwedges[unit] = sc;
	rw_exit(&dkwedges_lock);
	if (error) {
		dkwedge_unlist(sc);
		dkwedge_free(sc);
		return error;
	}

	sc->sc_cfdata.cf_name = dk_cd.cd_name;
	sc->sc_cfdata.cf_atname = dk_ca.ca_name;
	sc->sc_cfdata.cf_unit = (short)unit;
	sc->sc_cfdata.cf_fstate = FSTATE_STARRED;
	// sc_cfdata lies inside the wedge's record, so the device's configuration data lives no longer
	// than the wedge.
	sc->sc_device = config_attach_pseudo(&sc->sc_cfdata);
	if (sc->sc_device == nullptr) {
		aprint_error("%s%u: unable to attach pseudo-device\n", sc->sc_cfdata.cf_name, unit);
		rw_enter(&dkwedges_lock, RW_WRITER);
		dkwedges[unit] = nullptr;
		rw_exit(&dkwedges_lock);
		dkwedge_unlist(sc);
		dkwedge_free(sc);
		return ENOMEM;
	}

	strlcpy(dkw->dkw_devname, device_xname(sc->sc_device), sizeof(dkw->dkw_devname));
	disk_init(&sc->sc_dk, device_xname(sc->sc_device), nullptr);
	// Gives the wedge the parent's block size; a negative shift counts as 512 bytes.
	disk_blocksize(&sc->sc_dk, 512 << (pdk->dk_blkshift > 0 ? pdk->dk_blkshift : 0));

	prop_dictionary_t disk_info = prop_dictionary_create();
	prop_dictionary_t geom = prop_dictionary_create();
	prop_string_t type = prop_string_create_cstring("ESDI");
	prop_dictionary_set(disk_info, "type", type);
	// The dictionary holds its own reference, so the creator's is dropped here; the same goes for
	// geom below.
	prop_object_release(type);
	prop_dictionary_set_uint64(geom, "sectors-per-unit", dkwedge_secperunit(sc));
	prop_dictionary_set_uint32(geom, "sector-size", 512u << (sc->sc_dk.dk_blkshift > 0 ?
	    sc->sc_dk.dk_blkshift : 0));
	prop_dictionary_set_uint32(geom, "sectors-per-track", 32);
	prop_dictionary_set_uint32(geom, "tracks-per-cylinder", 64);
	// 32 sectors by 64 tracks make 2048 blocks a cylinder, so 1048576 blocks give 512 cylinders.
	prop_dictionary_set_uint32(geom, "cylinders-per-unit", (uint32_t)(sc->sc_size / 2048));
	prop_dictionary_set(disk_info, "geometry", geom);
	prop_object_release(geom);
	if (sc->sc_dk.dk_info != nullptr)
		prop_object_release(sc->sc_dk.dk_info);
	sc->sc_dk.dk_info = disk_info;

	disk_attach(&sc->sc_dk);
	// The wedge's label covers it whole, so the generic checks bound it.
	sc->sc_dk.dk_label->d_secperunit = (uint32_t)sc->sc_size;
	// Set once the disk is fully attached, because opening, I/O and listing all test for this
	// state.
	sc->sc_life = WEDGE_RUNNING;
	aprint_normal("%s at %s: %s\n", device_xname(sc->sc_device), pdk->dk_name,
	    (const char *)sc->sc_name);
	aprint_normal("%s: %llu blocks at %lld, type: %s\n", device_xname(sc->sc_device),
	    (unsigned long long)sc->sc_size, (long long)sc->sc_start, sc->sc_type);
	return 0;
}

// Finds a wedge by device name and parent name, both of which must match, and detaches it by
// force, open or not. ESRCH means there is no such wedge.
int
dkwedge_del(struct dkwedge_desc *dkw)
{
	dkw->dkw_devname[sizeof(dkw->dkw_devname) - 1] = '\0';
	struct dkwedge_unit *sc = nullptr;
	rw_enter(&dkwedges_lock, RW_READER);
	for (u_int i = 0; i < ndkwedges; i++) {
		struct dkwedge_unit *s = dkwedges[i];
		if (s == nullptr || s->sc_device == nullptr)
			continue;
		if (strcmp(device_xname(s->sc_device), dkw->dkw_devname) == 0 &&
		    strcmp(s->sc_parent->dk_name, dkw->dkw_parent) == 0) {
			sc = s;
			break;
		}
	}
	// Released before the detach because dkwedge_detach takes this lock as writer and would
	// otherwise deadlock.
	rw_exit(&dkwedges_lock);
	if (sc == nullptr)
		return ESRCH;
	return config_detach(sc->sc_device, DETACH_FORCE | DETACH_QUIET);
}

// Deletes the parent's wedges one at a time, starting again from the head of the list each time
// because every deletion changes it.
void
dkwedge_delall(struct disk *pdk)
{
	for (;;) {
		mutex_enter(&pdk->dk_openlock);
		struct dkwedge_unit *sc = LIST_FIRST(&pdk->dk_wedges);
		if (sc == nullptr) {
			mutex_exit(&pdk->dk_openlock);
			return;
		}
		struct dkwedge_desc dkw;
		memset(&dkw, 0, sizeof(dkw));
		strlcpy(dkw.dkw_parent, pdk->dk_name, sizeof(dkw.dkw_parent));
		strlcpy(dkw.dkw_devname, device_xname(sc->sc_device), sizeof(dkw.dkw_devname));
		// The names are copied out under the lock, which is dropped here because the detach takes
		// it to unlink the wedge.
		mutex_exit(&pdk->dk_openlock);
		(void)dkwedge_del(&dkw);
	}
}

static void
dkwedge_fill(const struct dkwedge_unit *sc, struct dkwedge_desc *dkw)
{
	memset(dkw, 0, sizeof(*dkw));
	strlcpy(dkw->dkw_devname, device_xname(sc->sc_device), sizeof(dkw->dkw_devname));
	memcpy(dkw->dkw_wname, sc->sc_name, sizeof(dkw->dkw_wname));
	dkw->dkw_wname[sizeof(dkw->dkw_wname) - 1] = '\0';
	strlcpy(dkw->dkw_parent, sc->sc_parent->dk_name, sizeof(dkw->dkw_parent));
	dkw->dkw_offset = sc->sc_start;
	dkw->dkw_size = sc->sc_size;
	strlcpy(dkw->dkw_ptype, sc->sc_type, sizeof(dkw->dkw_ptype));
}

void
dkwedge_get_desc(const struct dkwedge_unit *sc, struct dkwedge_desc *dkw)
{
	dkwedge_fill(sc, dkw);
}

// Walks the running wedges into the caller's buffer; out() moves one.
static int
dkwedge_list_walk(struct disk *pdk, size_t bufsize, uint32_t *ncopied, uint32_t *nwedges,
    int (*out)(const struct dkwedge_desc *, size_t, void *), void *arg)
{
	int error = 0;
	size_t off = 0;
	*ncopied = 0;
	mutex_enter(&pdk->dk_openlock);
	struct dkwedge_unit *sc;
	LIST_FOREACH(sc, &pdk->dk_wedges, sc_siblings) {
		// Stops when the next record would not fit whole. off never passes bufsize, so the
		// unsigned difference cannot wrap. With three running wedges and room for two, ncopied is
		// 2 and nwedges 3, which tells the caller to try a larger buffer.
		if (bufsize - off < sizeof(struct dkwedge_desc))
			break;
		if (sc->sc_life != WEDGE_RUNNING)
			continue;
		struct dkwedge_desc dkw;
		dkwedge_fill(sc, &dkw);
		error = out(&dkw, off, arg);
		if (error)
			break;
		off += sizeof(dkw);
		(*ncopied)++;
	}
	*nwedges = pdk->dk_nwedges;
	mutex_exit(&pdk->dk_openlock);
	return error;
}

// arg points to the 32-bit user address from the request, which is widened before the offset is
// added.
static int
list_out_user(const struct dkwedge_desc *dkw, size_t off, void *arg)
{
	return copyout(dkw, (void *)((uintptr_t)*(uint32_t *)arg + off), sizeof(*dkw));
}

int
dkwedge_list(struct disk *pdk, struct dkwedge_listreq *dkwl, struct lwp *l)
{
	(void)l;
	return dkwedge_list_walk(pdk, dkwl->dkwl_bufsize, &dkwl->dkwl_ncopied,
	    &dkwl->dkwl_nwedges, list_out_user, &dkwl->dkwl_buf);
}

static int
list_out_kernel(const struct dkwedge_desc *dkw, size_t off, void *arg)
{
	memcpy((char *)arg + off, dkw, sizeof(*dkw));
	return 0;
}

int
dkwedge_list_kernel(struct disk *pdk, struct dkwedge_desc *buf, size_t bufsize,
    uint32_t *ncopied, uint32_t *nwedges)
{
	return dkwedge_list_walk(pdk, bufsize, ncopied, nwedges, list_out_kernel, buf);
}

// Opens the parent's raw partition and runs the discovery methods in priority order until one
// returns 0. Does nothing when dkwedge_autodiscover is off. Failures are printed, not returned,
// and the method list stays locked for reading throughout.
void
dkwedge_discover(struct disk *pdk)
{
	if (!dkwedge_autodiscover)
		return;
	rw_enter(&dkwedge_discovery_methods_lock, RW_READER);
	dev_t pdev;
	int error = dkwedge_compute_pdev(pdk->dk_name, &pdev);
	if (error) {
		aprint_error("%s: unable to compute pdev, error = %d\n", pdk->dk_name, error);
		goto out;
	}
	error = bdev_open(pdev, FREAD | FSILENT, S_IFBLK, curlwp);
	if (error) {
		aprint_error("%s: unable to open device, error = %d\n", pdk->dk_name, error);
		goto out;
	}
	{
		struct dkwedge_method *ddm;
		LIST_FOREACH(ddm, &dkwedge_discovery_methods, ddm_next)
			if (ddm->ddm_probe(pdk, pdev) == 0)
				break;
	}
	error = bdev_close(pdev, FREAD, S_IFBLK, curlwp);
	if (error)
		aprint_error("%s: unable to close device, error = %d\n", pdk->dk_name, error);
out:
	rw_exit(&dkwedge_discovery_methods_lock);
}

// Reads len bytes at a block of the given device and waits for them, returning the I/O error or 0.
// tbuf must stay valid for the whole call, as the transfer goes straight into it.
int
dkwedge_read(struct disk *pdk, dev_t dev, daddr_t blkno, void *tbuf, size_t len)
{
	(void)pdk;
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = dev;
	bp->b_flags = B_READ;
	bp->b_cflags = BC_BUSY;
	bp->b_data = tbuf;
	bp->b_bufsize = bp->b_bcount = bp->b_resid = (int)len;
	bp->b_blkno = blkno;
	bp->b_rawblkno = blkno;
	bdev_strategy(bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

device_t
dkwedge_find_by_wname(const char *wname)
{
	device_t dv = nullptr;
	rw_enter(&dkwedges_lock, RW_WRITER);
	for (u_int i = 0; i < ndkwedges; i++) {
		struct dkwedge_unit *sc = dkwedges[i];
		if (sc == nullptr || sc->sc_device == nullptr ||
		    strcmp((const char *)sc->sc_name, wname) != 0)
			continue;
		// The match with the lowest unit wins; later ones are just reported.
		if (dv != nullptr) {
			printf("WARNING: double match for wedge name %s (%s, %s)\n", wname,
			    device_xname(dv), device_xname(sc->sc_device));
			continue;
		}
		dv = sc->sc_device;
	}
	rw_exit(&dkwedges_lock);
	return dv;
}

void
dkwedge_print_wnames(void)
{
	rw_enter(&dkwedges_lock, RW_WRITER);
	for (u_int i = 0; i < ndkwedges; i++)
		if (dkwedges[i] != nullptr)
			printf(" wedge:%s", (const char *)dkwedges[i]->sc_name);
	rw_exit(&dkwedges_lock);
}

// Finds the wedge that covers exactly the given start and length on the parent; one that merely
// contains or overlaps the range does not match. Returns null if there is none.
device_t
dkwedge_find_partition(device_t parent, daddr_t startblk, uint64_t nblks)
{
	device_t wedge = nullptr;
	rw_enter(&dkwedges_lock, RW_READER);
	for (u_int i = 0; i < ndkwedges; i++) {
		struct dkwedge_unit *sc = dkwedges[i];
		if (sc == nullptr || sc->sc_device == nullptr)
			continue;
		if (strcmp(sc->sc_parent->dk_name, device_xname(parent)) == 0 &&
		    sc->sc_start == startblk && sc->sc_size == nblks) {
			if (wedge != nullptr) {
				printf("WARNING: double match for boot wedge (%s, %s)\n",
				    device_xname(wedge), device_xname(sc->sc_device));
				continue;
			}
			wedge = sc->sc_device;
		}
	}
	rw_exit(&dkwedges_lock);
	return wedge;
}
