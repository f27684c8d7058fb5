// ISO 9660 nodes: the table that finds them by number, a node made from
// its directory record, the two date formats, the block map.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/hash.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "fs/cd9660/cd9660.h"

#include "uvm/uvm_vnode.h"

namespace {

const struct genfsops cd9660_genfsops = {
	.gop_size = genfs_size,
	.gop_alloc = nullptr,
	.gop_write = nullptr,
	.gop_markupdate = nullptr,
};

struct cd9660_node **isohashtbl;
// A mask, one less than the number of chains, as hashinit returns it.
u_long isohash;
// cd9660_ihash_lock guards the chains; cd9660_hashlock makes the duplicate check and the insertion
// in cd9660_vget_internal one step, and is taken first.
kmutex_t cd9660_ihash_lock, cd9660_hashlock;

struct cd9660_node **
isohashchain(dev_t dev, uint64_t ino)
{
	// The low 12 bits are dropped, so numbers within one 4096-byte stretch share a chain: device 3
	// and number 0x5800 give 3 + 5 = 8 before masking.
	return &isohashtbl[((uint32_t)dev + (ino >> 12)) & isohash];
}

struct cd9660_node *
cd9660_ihashlookup(dev_t dev, uint64_t ino)
{
	for (struct cd9660_node *ip = *isohashchain(dev, ino); ip != nullptr; ip = ip->i_hnext)
		if (ip->i_number == ino && ip->i_devno == dev)
			return ip;
	return nullptr;
}

// At the head of its chain; the caller holds cd9660_ihash_lock.
void
isohashlink(struct cd9660_node *ip)
{
	// i_hprevp holds the address of the pointer that leads to the node, be it the chain head or a
	// neighbour's i_hnext, so removal needs no walk.
	struct cd9660_node **ipp = isohashchain(ip->i_devno, ip->i_number);
	ip->i_hnext = *ipp;
	if (*ipp != nullptr)
		(*ipp)->i_hprevp = &ip->i_hnext;
	ip->i_hprevp = ipp;
	*ipp = ip;
}

void
setvsize(struct vnode *vp, off_t size)
{
	uvm_vnp_setsize(vp, size);
}

} // namespace

// With flags of 0 the vnode comes back as it is, with no reference added; otherwise vget takes one
// and applies the flags.
struct vnode *
cd9660_ihashget(dev_t dev, uint64_t ino, int flags)
{
loop:
	mutex_enter(&cd9660_ihash_lock);
	struct cd9660_node *ip = cd9660_ihashlookup(dev, ino);
	if (ip == nullptr) {
		mutex_exit(&cd9660_ihash_lock);
		return nullptr;
	}
	struct vnode *vp = ip->i_vnode;
	if (flags == 0) {
		mutex_exit(&cd9660_ihash_lock);
		return vp;
	}
	// Taking the interlock before the table lock is dropped keeps the vnode from going away in
	// between. If vget fails, the search starts afresh, as the node may have left the table.
	mutex_enter(vp->v_interlock);
	mutex_exit(&cd9660_ihash_lock);
	if (vget(vp, flags) != 0)
		goto loop;
	return vp;
}

void
cd9660_ihashins(struct cd9660_node *ip)
{
	KASSERT(mutex_owned(&cd9660_hashlock));
	mutex_enter(&cd9660_ihash_lock);
	isohashlink(ip);
	mutex_exit(&cd9660_ihash_lock);
	vn_lock(ip->i_vnode, LK_EXCLUSIVE | LK_RETRY);
}

void
cd9660_ihashrem(struct cd9660_node *ip)
{
	mutex_enter(&cd9660_ihash_lock);
	if (ip->i_hprevp != nullptr) {
		if (ip->i_hnext != nullptr)
			ip->i_hnext->i_hprevp = ip->i_hprevp;
		*ip->i_hprevp = ip->i_hnext;
		ip->i_hnext = nullptr;
		ip->i_hprevp = nullptr;
	}
	mutex_exit(&cd9660_ihash_lock);
}

struct pool cd9660_node_pool;

void
cd9660_init(void)
{
	malloc_type_attach(M_ISOFSMNT);
	pool_init(&cd9660_node_pool, sizeof(struct cd9660_node), 0, 0, 0, "cd9660nopl", nullptr,
	    IPL_NONE);
	// A chain head is one node pointer, as a singly linked list's is.
	isohashtbl = (struct cd9660_node **)hashinit((u_int)desiredvnodes, HASH_SLIST, true,
	    &isohash);
	mutex_init(&cd9660_ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&cd9660_hashlock, MUTEX_DEFAULT, IPL_NONE);
}

// The table sized again for a new vnode limit, every node moved over.
void
cd9660_reinit(void)
{
	u_long mask;
	// Allocated before the lock is taken, since hashinit may sleep here.
	struct cd9660_node **tbl = (struct cd9660_node **)hashinit((u_int)desiredvnodes,
	    HASH_SLIST, true, &mask);
	mutex_enter(&cd9660_ihash_lock);
	struct cd9660_node **old = isohashtbl;
	const u_long oldmask = isohash;
	isohashtbl = tbl;
	isohash = mask;
	// The bound is inclusive because oldmask is a mask: 255 stands for 256 chains.
	for (u_long i = 0; i <= oldmask; i++) {
		struct cd9660_node *ip;
		while ((ip = old[i]) != nullptr) {
			// The old head must move on first, since isohashlink overwrites i_hnext.
			old[i] = ip->i_hnext;
			isohashlink(ip);
		}
	}
	mutex_exit(&cd9660_ihash_lock);
	hashdone(old, HASH_SLIST, oldmask);
}

void
cd9660_done(void)
{
	hashdone(isohashtbl, HASH_SLIST, isohash);
	isohashtbl = nullptr;
	mutex_destroy(&cd9660_ihash_lock);
	mutex_destroy(&cd9660_hashlock);
	pool_destroy(&cd9660_node_pool);
	malloc_type_detach(M_ISOFSMNT);
}

uint64_t
isodirino(const uint8_t *isodir, const struct cd9660_mnt *imp)
{
	// Extended attribute blocks come before the data: extent 30 with one such block and a shift of
	// 11 gives 31 * 2048 = 63488.
	return (uint64_t)(isonum_731(isodir + ISO_DR_EXTENT) + isodir[ISO_DR_EXTATTR])
	    << imp->im_blkshift;
}

// On success the caller owns *bpp and must release it, and *res points into it; on failure *bpp is
// null and nothing is left to release.
int
cd9660_blkatoff(struct vnode *vp, off_t offset, char **res, struct buf **bpp)
{
	struct cd9660_node *ip = VTOI_ISO(vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	daddr_t lbn = offset >> imp->im_blkshift;
	struct buf *bp;
	int error = bread(vp, lbn, (int)imp->im_blksize, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		*bpp = nullptr;
		return error;
	}
	if (res != nullptr)
		*res = (char *)bp->b_data + (offset & (imp->im_blksize - 1));
	*bpp = bp;
	return 0;
}

int
cd9660_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return cd9660_vget_internal(mp, ino, vpp, 0, nullptr);
}

// Returns the vnode referenced and exclusively locked, from the table or newly made. With a null
// isodir, ino must be the byte address of a directory record on the device; otherwise isodir must
// stay valid until the return.
int
cd9660_vget_internal(struct mount *mp, uint64_t ino, struct vnode **vpp, int relocated,
    const uint8_t *isodir)
{
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	dev_t dev = imp->im_devno;
	struct vnode *vp;
	int error;
	*vpp = nullptr;
retry:
	if ((*vpp = cd9660_ihashget(dev, ino, LK_EXCLUSIVE)) != nullptr)
		return 0;
	error = getnewvnode(VT_ISOFS, mp, cd9660_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	struct cd9660_node *ip = (struct cd9660_node *)pool_get(&cd9660_node_pool, PR_WAITOK);
	// Zeroing matters to teardown: cd9660_inactive, cd9660_ihashrem and cd9660_reclaim read zero
	// or null as not yet set up.
	memset(ip, 0, sizeof(*ip));
	mutex_enter(&cd9660_hashlock);
	// Allocation may have slept, and another thread may have made the same node meanwhile; the
	// loser gives back its pair and fetches the winner's.
	if (cd9660_ihashlookup(dev, ino) != nullptr) {
		mutex_exit(&cd9660_hashlock);
		ungetnewvnode(vp);
		pool_put(&cd9660_node_pool, ip);
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = ip;
	ip->i_vnode = vp;
	ip->i_devno = dev;
	ip->i_number = ino;
	ip->i_mnt = imp;
	genfs_node_init(vp, &cd9660_genfsops);
	cd9660_ihashins(ip);
	mutex_exit(&cd9660_hashlock);

	struct buf *bp = nullptr;
	if (isodir == nullptr) {
		uint64_t lbn = ino >> imp->im_blkshift;
		if (lbn >= imp->im_volblocks) {
			printf("fhtovp: lbn exceed volume space %d\n", (int)lbn);
			vput(vp);
			return ESTALE;
		}
		uint32_t off = (uint32_t)(ino & (imp->im_blksize - 1));
		if (off + ISO_DR_MIN > imp->im_blksize) {
			printf("fhtovp: crosses block boundary %d\n", (int)(off + ISO_DR_MIN));
			vput(vp);
			return ESTALE;
		}
		// The device counts in DEV_BSIZE units: block 20 with a shift of 11 and a DEV_BSHIFT of 9
		// becomes 80.
		error = bread(imp->im_devvnode, (daddr_t)(lbn << (imp->im_blkshift - DEV_BSHIFT)),
		    (int)imp->im_blksize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			printf("fhtovp: bread error %d\n", error);
			vput(vp);
			return error;
		}
		isodir = (const uint8_t *)bp->b_data + off;
		// Now the true length can be tested: offset 2000 and length 60 end at 2060, past a
		// 2048-byte block.
		if (off + isodir[ISO_DR_LENGTH] > imp->im_blksize) {
			printf("fhtovp: directory crosses block boundary %d[off=%d/len=%d]\n",
			    (int)(off + isodir[ISO_DR_LENGTH]), (int)off, (int)isodir[ISO_DR_LENGTH]);
			brelse(bp, 0);
			vput(vp);
			return ESTALE;
		}
	}
	ip->i_devvnode = imp->im_devvnode;
	vref(ip->i_devvnode);

	if (relocated) {
		// The directory's own "." record stands for it.
		ip->i_start = (uint32_t)(ino >> imp->im_blkshift);
		if (bp != nullptr)
			brelse(bp, 0);
		bp = nullptr;
		// Offset 0 maps through the i_start set just above. From here isodir points into bp, which
		// is why bp is released only after the attributes are read.
		error = cd9660_blkatoff(vp, 0, (char **)&isodir, &bp);
		if (error) {
			vput(vp);
			return error;
		}
		if (isodir[ISO_DR_LENGTH] < ISO_DR_MIN) {
			brelse(bp, 0);
			vput(vp);
			return EINVAL;
		}
	}
	ip->i_extent = isonum_731(isodir + ISO_DR_EXTENT);
	ip->i_size = isonum_731(isodir + ISO_DR_SIZE);
	ip->i_start = ip->i_extent + isodir[ISO_DR_EXTATTR];

	if (imp->im_nametype == ISONAME_RR) {
		cd9660_rrip_analyze(isodir, ip, imp);
	} else {
		struct buf *bp2 = nullptr;
		const uint8_t *ea = nullptr;
		if ((imp->im_opts & CD9660MNT_EXTATTR) && isodir[ISO_DR_EXTATTR] != 0) {
			char *p;
			// The attribute blocks lie just before i_start, hence the negative offset. A failed
			// read is no error: ea stays null and the defaults apply.
			if (cd9660_blkatoff(vp, -((off_t)isodir[ISO_DR_EXTATTR] << imp->im_blkshift),
			    &p, &bp2) == 0)
				ea = (const uint8_t *)p;
		}
		cd9660_defattr(isodir, ip, ea);
		cd9660_deftstamp(isodir, ip, ea);
		if (bp2 != nullptr)
			brelse(bp2, 0);
	}
	if (bp != nullptr)
		brelse(bp, 0);

	// The type bits become an index from 0 to 15; S_IFDIR, 0040000, gives 4.
	vp->v_type = iftovt_tab[(ip->i_mode & S_IFMT) >> 12];
	switch (vp->v_type) {
	case VREG:
		setvsize(vp, ip->i_size);
		break;
	case VCHR:
	case VBLK:
		vp->v_op = cd9660_specop_p;
		spec_node_init(vp, ip->i_rdev);
		setvsize(vp, 0);
		break;
	case VFIFO:
		vp->v_op = cd9660_fifoop_p;
		setvsize(vp, 0);
		break;
	default:
		setvsize(vp, 0);
		break;
	}
	if (ip->i_extent == imp->im_rootextent)
		vp->v_vflag |= VV_ROOT;
	*vpp = vp;
	return 0;
}

void
cd9660_defattr(const uint8_t *isodir, struct cd9660_node *inop, const uint8_t *ea)
{
	inop->i_mode = (isodir[ISO_DR_FLAGS] & ISO_FILE_DIR) ? S_IFDIR : S_IFREG;
	inop->i_links = 1;
	if (ea != nullptr && ea[180] == 1) {
		// A permission is granted when its bit is clear.
		uint32_t m = 0;
		if (!(ea[9] & 0x10))
			m |= 0400;
		if (!(ea[9] & 0x40))
			m |= 0100;
		if (!(ea[8] & 0x01))
			m |= 0040;
		if (!(ea[8] & 0x04))
			m |= 0010;
		if (!(ea[8] & 0x10))
			m |= 0004;
		if (!(ea[8] & 0x40))
			m |= 0001;
		// Write permission is never granted here; with ea[9] equal to 0x40 the owner may read but
		// not execute.
		inop->i_mode |= m;
		inop->i_uid = isonum_721(ea + 0);
		inop->i_gid = isonum_721(ea + 4);
	} else {
		inop->i_mode |= 0400 | 0100 | 0040 | 0010 | 0004 | 0001;
		inop->i_uid = 0;
		inop->i_gid = 0;
	}
}

void
cd9660_deftstamp(const uint8_t *isodir, struct cd9660_node *inop, const uint8_t *ea)
{
	if (ea != nullptr && ea[180] == 1) {
		// A date whose year is before 1970 falls back on another: the access time tries the field
		// at 10, and the later two copy the one set before them, so the order matters.
		if (!cd9660_tstamp_conv17(ea + 61, &inop->i_atime))
			cd9660_tstamp_conv17(ea + 10, &inop->i_atime);
		if (!cd9660_tstamp_conv17(ea + 10, &inop->i_ctime))
			inop->i_ctime = inop->i_atime;
		if (!cd9660_tstamp_conv17(ea + 27, &inop->i_mtime))
			inop->i_mtime = inop->i_ctime;
	} else {
		cd9660_tstamp_conv7(isodir + ISO_DR_DATE, &inop->i_atime);
		inop->i_ctime = inop->i_atime;
		inop->i_mtime = inop->i_ctime;
	}
}

int
cd9660_tstamp_conv7(const uint8_t *pi, struct timespec *pu)
{
	int y = pi[0] + 1900, m = pi[1], d = pi[2];
	if (y < 1970) {
		pu->tv_sec = 0;
		pu->tv_nsec = 0;
		return 0;
	}
	// Days from 1970-01-01, on the Gregorian calendar.
	int yy = m <= 2 ? y - 1 : y;
	// Years here begin in March, which puts the leap day last. For 2000-03-01: era 5, yoe 0, doy
	// 0, so days = 5 * 146097 - 719468 = 11017.
	int era = yy / 400;
	int yoe = yy - era * 400;
	int mp = (m + 9) % 12;
	int doy = (153 * mp + 2) / 5 + d - 1;
	int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	int64_t days = (int64_t)era * 146097 + doe - 719468;
	int64_t t = days * 86400 + pi[3] * 3600 + pi[4] * 60 + pi[5];
	int tz = (int8_t)pi[6];
	// The zone counts quarter hours, from -12 to +13 hours; 4 means one hour ahead and takes off
	// 3600 seconds. Values outside the range are ignored.
	if (tz >= -48 && tz <= 52)
		t -= tz * 900;
	pu->tv_sec = t;
	pu->tv_nsec = 0;
	return 1;
}

uint32_t
cd9660_chars2ui(const uint8_t *begin, int len)
{
	uint32_t rc = 0;
	for (; len-- > 0; begin++)
		rc = rc * 10 + (uint32_t)(*begin - '0');
	return rc;
}

int
cd9660_tstamp_conv17(const uint8_t *pi, struct timespec *pu)
{
	// An unrecorded date has all its digits zero: its year would wrap
	// the byte into a later century, not fall to the floor.
	const uint32_t year = cd9660_chars2ui(pi, 4);
	if (year < 1970) {
		pu->tv_sec = 0;
		pu->tv_nsec = 0;
		return 0;
	}
	uint8_t buf[7];
	buf[0] = (uint8_t)(year - 1900);
	buf[1] = (uint8_t)cd9660_chars2ui(pi + 4, 2);
	buf[2] = (uint8_t)cd9660_chars2ui(pi + 6, 2);
	buf[3] = (uint8_t)cd9660_chars2ui(pi + 8, 2);
	buf[4] = (uint8_t)cd9660_chars2ui(pi + 10, 2);
	buf[5] = (uint8_t)cd9660_chars2ui(pi + 12, 2);
	buf[6] = pi[16];
	return cd9660_tstamp_conv7(buf, pu);
}

int
cd9660_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct cd9660_node *ip = VTOI_ISO(ap->a_vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ip->i_devvnode;
	if (ap->a_bnp == nullptr)
		return 0;
	// A file is one contiguous run of blocks, so mapping is an addition: start 100, block 3 and a
	// shift of 11 give 103 << 2 = 412.
	daddr_t lblkno = ap->a_bn;
	int bshift = (int)imp->im_blkshift;
	*ap->a_bnp = (daddr_t)(ip->i_start + lblkno) << (bshift - DEV_BSHIFT);
	if (ap->a_runp != nullptr) {
		// Counts the whole blocks after this one: 10 blocks and block 3 give 6. The cap keeps the
		// asked block plus the run within 64 KB, so 31 with 2048-byte blocks.
		int nblk = (int)((ip->i_size >> bshift) - (lblkno + 1));
		if (nblk <= 0)
			*ap->a_runp = 0;
		else if (nblk >= (65536 >> bshift))
			*ap->a_runp = (65536 >> bshift) - 1;
		else
			*ap->a_runp = nblk;
	}
	return 0;
}

// A mode of zero, as left when setup fails before the attributes are read, asks for the vnode to
// be recycled at once.
int
cd9660_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct cd9660_node *ip = VTOI_ISO(vp);
	*ap->a_recycle = ip->i_mode == 0;
	VOP_UNLOCK(vp);
	return 0;
}

int
cd9660_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct cd9660_node *ip = VTOI_ISO(vp);
	(void)vinvalbuf(vp, 1, FSCRED, curlwp, false, 0);
	// Out of the table first, so that no search can find a node about to be freed.
	cd9660_ihashrem(ip);
	if (ip->i_devvnode != nullptr) {
		vrele(ip->i_devvnode);
		ip->i_devvnode = nullptr;
	}
	genfs_node_destroy(vp);
	pool_put(&cd9660_node_pool, ip);
	vp->v_data = nullptr;
	return 0;
}
