#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

int physmem;

struct tvnode *
bio_tvnode(struct vnode *vp)
{
	return (struct tvnode *)(void *)vp;
}

struct vnode *
bio_vnode(void)
{
	struct tvnode *tv = (struct tvnode *)kmem_zalloc(sizeof(*tv), KM_SLEEP);
	mutex_init(&tv->tv_interlock, MUTEX_DEFAULT, IPL_NONE);
	return (struct vnode *)(void *)tv;
}

kmutex_t *
vn_bufobjlock(struct vnode *vp)
{
	return &bio_tvnode(vp)->tv_interlock;
}

void
vn_output_start(struct vnode *vp)
{
	mutex_enter(vn_bufobjlock(vp));
	bio_tvnode(vp)->tv_numoutput++;
	mutex_exit(vn_bufobjlock(vp));
}

void
bgetvp(struct vnode *vp, struct buf *bp)
{
	KT_ASSERT(mutex_owned(vn_bufobjlock(vp)));
	bp->b_vp = vp;
	bp->b_objlock = vn_bufobjlock(vp);
	bio_tvnode(vp)->tv_nbufs++;
}

void
brelvp(struct buf *bp)
{
	KT_ASSERT(mutex_owned(bp->b_objlock));
	bio_tvnode(bp->b_vp)->tv_nbufs--;
	bp->b_objlock = &buffer_lock;
	bp->b_vp = nullptr;
}

void
reassignbuf(struct buf *, struct vnode *)
{
}

void
vwakeup(struct buf *bp)
{
	if (bp->b_vp != nullptr)
		bio_tvnode(bp->b_vp)->tv_numoutput--;
}

// Writes of delayed buffers the cache starts by itself go to the device.
void
bawrite(struct buf *bp)
{
	bp->b_flags |= B_ASYNC;
	bp->b_flags &= ~B_READ;
	mutex_enter(bp->b_objlock);
	bp->b_oflags &= ~(BO_DONE | BO_DELWRI);
	mutex_exit(bp->b_objlock);
	if (bp->b_vp != nullptr)
		vn_output_start(bp->b_vp);
	tbd_strategy(bp);
}

void
bio_boot_nodevice(int pages)
{
	proc_boot(false);
	physmem = pages;
	bufinit();
	bufinit2();
}

void
bio_boot(int pages)
{
	bio_boot_nodevice(pages);
	tbd_attach();
}

int
bio_read(struct vnode *vp, int64_t blkno, int size, struct buf **bpp)
{
	struct buf *bp = getblk(vp, blkno, size, 0, 0);
	*bpp = bp;
	if (bp == nullptr)
		return ENOMEM;
	if (bp->b_oflags & (BO_DONE | BO_DELWRI))
		return 0;
	bp->b_flags |= B_READ;
	tbd_strategy(bp);
	return biowait(bp);
}

int
bio_sysctl_vm(const char *leaf, int *oldv, const int *newv)
{
	struct sysctlnode nodes[64];
	size_t len = sizeof(nodes);
	int qname[2] = {CTL_VM, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	int error = old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr);
	if (error != 0)
		return error;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++) {
		if (strcmp(nodes[i].sysctl_name, leaf) != 0)
			continue;
		int name[2] = {CTL_VM, nodes[i].sysctl_num};
		size_t olen = sizeof(int);
		return old_sysctl(name, 2, oldv, oldv != nullptr ? &olen : nullptr,
		    (void *)newv, newv != nullptr ? sizeof(int) : 0, nullptr);
	}
	return ENOENT;
}
