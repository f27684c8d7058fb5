// The node table: every cnode the manager has named, found again by fid.
// Records are recycled through a free list and never given back.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"

MALLOC_DEFINE(M_CODA, "coda", "Coda nodes and name cache");

struct cnode *coda_cache[CODA_CACHESIZE];
struct cnode *coda_freelist;
int coda_reuse, coda_new, coda_active;
int codadebug;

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
		coda_freelist = cp->c_next;
		coda_reuse++;
	} else {
		cp = (struct cnode *)kern_malloc(sizeof(*cp), M_CODA, M_WAITOK);
		coda_new++;
	}
	memset(cp, 0, sizeof(*cp));
	return cp;
}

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
