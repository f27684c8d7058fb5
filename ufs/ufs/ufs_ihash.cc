// The inode hash: in-core inodes by (device, inode number). Creation of
// in-core inodes is serialised by ufs_hashlock; the chains by their own
// lock, taken last.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"

kmutex_t ufs_hashlock;

namespace {

constexpr u_int IHASH_CHAINS = 256;
LIST_HEAD(ihashhead, inode) ihashtbl[IHASH_CHAINS];
kmutex_t ufs_ihash_lock;

struct ihashhead *
ihash(dev_t dev, ino_t ino)
{
	return &ihashtbl[((uint64_t)dev + ino) & (IHASH_CHAINS - 1)];
}

} // namespace

void
ufs_ihashinit(void)
{
	mutex_init(&ufs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ufs_ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	for (u_int i = 0; i < IHASH_CHAINS; i++)
		LIST_INIT(&ihashtbl[i]);
}

void
ufs_ihashdone(void)
{
	mutex_destroy(&ufs_hashlock);
	mutex_destroy(&ufs_ihash_lock);
}

struct vnode *
ufs_ihashlookup(dev_t dev, ino_t ino)
{
	struct inode *ip;
	struct vnode *vp = nullptr;
	mutex_enter(&ufs_ihash_lock);
	LIST_FOREACH(ip, ihash(dev, ino), i_hash) {
		if (ip->i_number == ino && ip->i_dev == dev) {
			vp = ITOV(ip);
			break;
		}
	}
	mutex_exit(&ufs_ihash_lock);
	return vp;
}

// The vnode of the inode if it is in core, unreferenced with its
// interlock held (so it cannot go meanwhile); none otherwise.
struct vnode *
ufs_ihashlookup_interlocked(dev_t dev, ino_t ino)
{
	struct inode *ip;
	mutex_enter(&ufs_ihash_lock);
	LIST_FOREACH(ip, ihash(dev, ino), i_hash) {
		if (ip->i_number == ino && ip->i_dev == dev) {
			struct vnode *vp = ITOV(ip);
			mutex_enter(vp->v_interlock);
			mutex_exit(&ufs_ihash_lock);
			return vp;
		}
	}
	mutex_exit(&ufs_ihash_lock);
	return nullptr;
}

// The vnode of the inode if it is in core, referenced and locked with
// the given flags; retried when it was being recycled.
int
ufs_ihashget(dev_t dev, ino_t ino, int flags, struct vnode **vpp)
{
	struct inode *ip;
	*vpp = nullptr;
loop:
	mutex_enter(&ufs_ihash_lock);
	LIST_FOREACH(ip, ihash(dev, ino), i_hash) {
		if (ip->i_number != ino || ip->i_dev != dev)
			continue;
		struct vnode *vp = ITOV(ip);
		if (flags == 0) {
			mutex_exit(&ufs_ihash_lock);
			*vpp = vp;
			return 0;
		}
		mutex_enter(vp->v_interlock);
		mutex_exit(&ufs_ihash_lock);
		if (vget(vp, flags) != 0)
			goto loop;
		*vpp = vp;
		return 0;
	}
	mutex_exit(&ufs_ihash_lock);
	return 0;
}

void
ufs_ihashins(struct inode *ip)
{
	KASSERT(mutex_owned(&ufs_hashlock));
	mutex_enter(&ufs_ihash_lock);
	LIST_INSERT_HEAD(ihash(ip->i_dev, ip->i_number), ip, i_hash);
	mutex_exit(&ufs_ihash_lock);
}

void
ufs_ihashrem(struct inode *ip)
{
	mutex_enter(&ufs_ihash_lock);
	LIST_REMOVE(ip, i_hash);
	mutex_exit(&ufs_ihash_lock);
}
