// The node table: every cnode the manager has named, found again by fid.
// Records are recycled through a free list and never given back.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"

// Keeps cnodes in a hash table shared by all mounts and applies the cache manager's downcalls to
// it. A record from coda_alloc is zeroed and needs its fid before coda_save links it into a chain;
// coda_unsave has to take it out again before the fid changes or coda_free gets it. The hash
// chains and the free list are threaded through the same c_next. Unmounting only marks nodes,
// which makes coda_find pass over them while they stay in their chains.
MALLOC_DEFINE(M_CODA, "coda", "Coda nodes and name cache");

struct cnode *coda_cache[CODA_CACHESIZE];
struct cnode *coda_freelist;
int coda_reuse, coda_new, coda_active;
int codadebug;

// The sum wraps at 32 bits and leaves word 0 out. The bucket is its low nine bits, which the
// shifted words do not reach: a word 1 of 0x205 selects bucket 5.
uint64_t
coda_f2i(const struct coda_fid *fid)
{
	if (fid == nullptr)
		return 0;
	uint32_t h = fid->opaque[1] + (fid->opaque[2] << 10) + (fid->opaque[3] << 20);
	return (uint64_t)h;
}

const char *
coda_f2s(const struct coda_fid *fid, char *buf, size_t len)
{
	// Four words of up to 8 digits, three dots, two brackets and the terminator take at most 38
	// bytes.
	snprintf(buf, len, "[%x.%x.%x.%x]", fid->opaque[0], fid->opaque[1], fid->opaque[2],
	    fid->opaque[3]);
	return buf;
}

bool
coda_fid_eq(const struct coda_fid *a, const struct coda_fid *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}

static struct cnode **
bucket(const struct coda_fid *fid)
{
	return &coda_cache[coda_f2i(fid) & (CODA_CACHESIZE - 1)];
}

struct cnode *
coda_alloc(void)
{
	struct cnode *cp;
	if (coda_freelist != nullptr) {
		cp = coda_freelist;
		// The link has to be read before the memset below wipes it.
		coda_freelist = cp->c_next;
		coda_reuse++;
	} else {
		cp = (struct cnode *)kern_malloc(sizeof(*cp), M_CODA, M_WAITOK);
		coda_new++;
	}
	memset(cp, 0, sizeof(*cp));
	return cp;
}

// A node still in a hash chain would lead that chain into the free list, so it must be unsaved
// first.
void
coda_free(struct cnode *cp)
{
	cp->c_next = coda_freelist;
	coda_freelist = cp;
}

void
coda_save(struct cnode *cp)
{
	struct cnode **b = bucket(&cp->c_fid);
	cp->c_next = *b;
	*b = cp;
}

// The bucket comes from the current c_fid. Since pp points at the link leading to the node, the
// chain's head needs no special case; a node that is not found is left alone.
void
coda_unsave(struct cnode *cp)
{
	for (struct cnode **pp = bucket(&cp->c_fid); *pp != nullptr; pp = &(*pp)->c_next) {
		if (*pp == cp) {
			*pp = cp->c_next;
			cp->c_next = nullptr;
			return;
		}
	}
}

struct cnode *
coda_find(const struct coda_fid *fid)
{
	for (struct cnode *cp = *bucket(fid); cp != nullptr; cp = cp->c_next) {
		if (coda_fid_eq(&cp->c_fid, fid) && (cp->c_flags & CN_UNMOUNTING) == 0) {
			// No vnode reference is taken with the result; handleDownCall takes its own with vref.
			coda_active++;
			return cp;
		}
	}
	return nullptr;
}

void
coda_unmounting(struct mount *mp)
{
	for (int i = 0; i < CODA_CACHESIZE; i++)
		for (struct cnode *cp = coda_cache[i]; cp != nullptr; cp = cp->c_next)
			if (cp->c_vnode != nullptr && cp->c_vnode->v_mount == mp)
				cp->c_flags |= CN_UNMOUNTING;
}

// A vnode that moves to another mount during the walk restarts it.
void
coda_checkunmounting(struct mount *mp)
{
	mutex_enter(&mntvnode_lock);
again:
	struct vnode *vp;
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		if (vp->v_mount != mp)
			goto again;
		// Markers are placeholders of other list walks and have no cnode to check.
		if (vp->v_iflag & VI_MARKER)
			continue;
		struct cnode *cp = (struct cnode *)vp->v_data;
		if (cp == nullptr || (cp->c_flags & CN_UNMOUNTING))
			continue;
		printf("vp %p, cp %p missed\n", (void *)vp, (void *)cp);
		cp->c_flags |= CN_UNMOUNTING;
	}
	mutex_exit(&mntvnode_lock);
}

// Frees nothing: the result is the number of the mount's nodes still in the table, marked ones
// included. The name cache flush is not told the mount.
int
coda_kill(struct mount *mp, int dcstat)
{
	char fs[48];
	int count = 0;
	coda_nc_flush(dcstat);
	for (int i = 0; i < CODA_CACHESIZE; i++) {
		for (struct cnode *cp = coda_cache[i]; cp != nullptr; cp = cp->c_next) {
			if (cp->c_vnode == nullptr || cp->c_vnode->v_mount != mp)
				continue;
			count++;
			if (codadebug & (1 << 25))
				printf("Live cnode fid %s flags %d count %d\n",
				    coda_f2s(&cp->c_fid, fs, sizeof(fs)), cp->c_flags,
				    (int)cp->c_vnode->v_usecount);
		}
	}
	return count;
}

void
coda_flush(int dcstat)
{
	coda_clstat.ncalls++;
	coda_clstat.reqs[CODA_FLUSH]++;
	coda_nc_flush(dcstat);
}

void
coda_testflush(void)
{
	char fs[48];
	for (int i = 0; i < CODA_CACHESIZE; i++)
		for (struct cnode *cp = coda_cache[i]; cp != nullptr; cp = cp->c_next)
			printf("Live cnode fid %s count %d\n", coda_f2s(&cp->c_fid, fs, sizeof(fs)),
			    cp->c_vnode != nullptr ? (int)cp->c_vnode->v_usecount : 0);
}

// The manager's fid words: an odd word 2 names a directory.
static bool
fid_is_dir(const struct coda_fid *fid)
{
	return (fid->opaque[2] & 1) != 0;
}

static struct coda_fid
rec_fid(const uint8_t *rec, size_t off)
{
	struct coda_fid f;
	memcpy(&f, rec + off, sizeof(f));
	return f;
}

// A node named by a downcall, held while the cache forgets it; a node
// whose only reference was this one is marked purging.
static void
downcall_release(struct cnode *cp)
{
	// Tested before vrele, which may give up the last reference.
	if (cp->c_vnode->v_usecount == 1)
		cp->c_flags |= CN_PURGING;
	vrele(cp->c_vnode);
}

// The body starts at offset 12 of the record. No length is passed, so the caller must supply all
// of it, 44 bytes for CODA_REPLACE with its two fids. The codadebug bits are numbered by opcode:
// bit 27 traces CODA_ZAPFILE.
int
handleDownCall(int opcode, uint8_t *rec)
{
	char fs[48], fs2[48];
	switch (opcode) {
	case CODA_FLUSH:
		coda_flush(NC_BY_MANAGER);
		if (codadebug & (1 << 25))
			coda_testflush();
		return 0;
	case CODA_PURGEUSER: {
		uint32_t uid;
		memcpy(&uid, rec + 12, sizeof(uid));
		coda_nc_purge_user((uid_t)uid, NC_BY_MANAGER);
		return 0;
	}
	case CODA_ZAPFILE: case CODA_ZAPDIR: case CODA_PURGEFID: {
		struct coda_fid fid = rec_fid(rec, 12);
		struct cnode *cp = coda_find(&fid);
		// A fid with no node has nothing cached to forget, which counts as success.
		if (cp == nullptr || cp->c_vnode == nullptr)
			return 0;
		vref(cp->c_vnode);
		cp->c_flags &= (uint16_t)~CN_ATTRVALID;
		if (opcode == CODA_ZAPDIR || (opcode == CODA_PURGEFID && fid_is_dir(&fid)))
			coda_nc_zapParentfid(&fid, NC_BY_MANAGER);
		if (opcode == CODA_PURGEFID)
			coda_nc_zapfid(&fid, NC_BY_MANAGER);
		// Leaves out the reference taken above.
		int refs = (int)cp->c_vnode->v_usecount - 1;
		coda_f2s(&fid, fs, sizeof(fs));
		if (opcode == CODA_ZAPFILE && (codadebug & (1 << 27)))
			printf("zapfile: fid = %s, refcnt = %d, error = %d\n", fs, refs, 0);
		if (opcode == CODA_ZAPDIR && (codadebug & (1 << 28)))
			printf("zapdir: fid = %s, refcnt = %d\n", fs, refs);
		if (opcode == CODA_PURGEFID && (codadebug & (1 << 30)))
			printf("purgefid: fid = %s, refcnt = %d, error = %d\n", fs, refs, 0);
		downcall_release(cp);
		return 0;
	}
	case CODA_REPLACE: {
		struct coda_fid newfid = rec_fid(rec, 12), oldfid = rec_fid(rec, 28);
		struct cnode *cp = coda_find(&oldfid);
		if (cp == nullptr)
			return 0;
		if (cp->c_vnode != nullptr)
			vref(cp->c_vnode);
		// The node must leave its chain while c_fid is still the old fid, as both calls pick the
		// bucket from it.
		coda_unsave(cp);
		cp->c_fid = newfid;
		coda_save(cp);
		if (codadebug & (1 << 24))
			printf("replace: oldfid = %s, newfid = %s, cp = %p\n",
			    coda_f2s(&oldfid, fs, sizeof(fs)), coda_f2s(&newfid, fs2, sizeof(fs2)),
			    (void *)cp);
		if (cp->c_vnode != nullptr)
			vrele(cp->c_vnode);
		return 0;
	}
	default:
		printf("handleDownCall: unknown opcode %d\n", opcode);
		return EINVAL;
	}
}
