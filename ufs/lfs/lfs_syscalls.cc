// The cleaner's block-map query: where the blocks and inodes it found in a
// segment live now (sys_lfs_bmapv).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"

struct sys_lfs_bmapv_args {
	uint32_t fsidp;
	uint32_t blkiov;
	int32_t	blkcnt;
};

namespace {

// The system calls' short record.
struct block_info_old {
	uint32_t bi_inode;
	int32_t	bi_lbn;
	int32_t	bi_daddr;
	uint32_t bi_segcreate;
	uint32_t bi_version;
	uint32_t bi_bp;
	int32_t	bi_size;
};
static_assert(sizeof(struct block_info_old) == 28);

constexpr int32_t LFS_UNUSED_LBN = -1;
constexpr int BMAPV_CHUNK = 1024;

struct bmapv_state {
	struct mount *mp;
	struct lfs *fs;
	uint32_t ino;		// current inode, 0 before the first
	bool	have;		// the current inode is in use
	int32_t	iaddr;		// its inode block
	struct vnode *vp;	// its vnode, referenced and unlocked
};

void
release(struct bmapv_state *st)
{
	if (st->vp != nullptr)
		vrele(st->vp);
	st->vp = nullptr;
}

void
one(struct bmapv_state *st, struct block_info_old *bi)
{
	struct lfs *fs = st->fs;
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if (bi->bi_inode != st->ino) {
		release(st);
		st->ino = bi->bi_inode;
		st->have = false;
		st->iaddr = 0;
		if (bi->bi_inode == LFS_IFILE_INUM) {
			st->iaddr = sb->lfs_idaddr;
		} else if (bi->bi_inode != 0) {
			// An inode past the ifile is as free as one on the list.
			struct ifile_entry ife;
			if (lfs_ifile_entry(fs, bi->bi_inode, &ife) == 0)
				st->iaddr = ife.if_daddr;
		}
		if (st->iaddr == 0) {
			bi->bi_daddr = 0;
			return;
		}
		struct vnode *vp;
		if (st->mp->mnt_op->vfs_vget(st->mp, bi->bi_inode, &vp) == 0) {
			VOP_UNLOCK(vp);
			st->vp = vp;
		}
		st->have = true;
	}
	if (!st->have)
		return;
	if (bi->bi_lbn == LFS_UNUSED_LBN) {
		bi->bi_daddr = st->iaddr;
		return;
	}
	if (st->vp == nullptr) {
		bi->bi_daddr = 0;
		return;
	}
	daddr_t bn = -1;
	vn_lock(st->vp, LK_SHARED | LK_RETRY);
	int error = VOP_BMAP(st->vp, bi->bi_lbn, nullptr, &bn, nullptr);
	VOP_UNLOCK(st->vp);
	if (error || bn < 0) {
		bi->bi_daddr = 0;
		return;
	}
	bi->bi_daddr = (int32_t)(bn >> lfs_fsbtodb_shift(fs));
	struct inode *ip = VTOI(st->vp);
	int32_t size = (int32_t)sb->lfs_bsize;
	if (bi->bi_lbn >= 0 && bi->bi_lbn < UFS_NDADDR &&
	    ip->i_size < ((uint64_t)bi->bi_lbn + 1) << sb->lfs_bshift) {
		uint64_t end = ip->i_size - ((uint64_t)bi->bi_lbn << sb->lfs_bshift);
		size = (int32_t)((end + sb->lfs_fsize - 1) & ~(uint64_t)(sb->lfs_fsize - 1));
	}
	bi->bi_size = size;
}

} // namespace

int
sys_lfs_bmapv(struct lwp *l, const struct sys_lfs_bmapv_args *uap, register_t *)
{
	int error = kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error)
		return error;
	fsid_t fsid;
	error = copyin(syscallarg_uptr(uap->fsidp), &fsid, sizeof(fsid));
	if (error)
		return error;
	if (uap->blkcnt < 0 || uap->blkcnt > 0x3FFFFFF)
		return EINVAL;
	struct mount *mp = vfs_getvfs(&fsid);
	if (mp == nullptr || mp->mnt_op != &lfs_vfsops)
		return ENOENT;
	if ((error = vfs_busy(mp, nullptr)) != 0)
		return error;
	struct bmapv_state st;
	memset(&st, 0, sizeof(st));
	st.mp = mp;
	st.fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
	struct block_info_old *v = (struct block_info_old *)kmem_alloc(
	    BMAPV_CHUNK * sizeof(*v), KM_SLEEP);
	uint8_t *u = (uint8_t *)syscallarg_uptr(uap->blkiov);
	// In pieces: a count of millions needs no array of that size.
	for (int32_t done = 0; done < uap->blkcnt && error == 0;) {
		int32_t n = MIN(BMAPV_CHUNK, uap->blkcnt - done);
		size_t bytes = (size_t)n * sizeof(*v);
		error = copyin(u + (size_t)done * sizeof(*v), v, bytes);
		for (int32_t i = 0; error == 0 && i < n; i++)
			one(&st, &v[i]);
		if (error == 0)
			error = copyout(v, u + (size_t)done * sizeof(*v), bytes);
		done += n;
	}
	release(&st);
	kmem_free(v, BMAPV_CHUNK * sizeof(*v));
	vfs_unbusy(mp, false, nullptr);
	return error;
}
