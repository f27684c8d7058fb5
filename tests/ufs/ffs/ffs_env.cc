#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/ufs/ffs/ffs_image.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/runner/ktest.h"

uint8_t *ffs_env_disk;
uint64_t ffs_env_disklen;
int ffs_env_reads, ffs_env_writes;

namespace {

struct vnode *devvp;

// Requests finish before the strategy returns; nothing past the image.
void
ffd_strategy(struct buf *bp)
{
	const uint64_t nblk = ffs_env_disklen / DEV_BSIZE;
	const int64_t off = bp->b_blkno >= 0 && (uint64_t)bp->b_blkno <= nblk ?
	    bp->b_blkno * DEV_BSIZE : -1;
	if (off < 0 || (uint64_t)off + (uint64_t)bp->b_bcount > ffs_env_disklen) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
	} else {
		if (bp->b_flags & B_READ) {
			memcpy(bp->b_data, ffs_env_disk + off, (size_t)bp->b_bcount);
			ffs_env_reads++;
		} else {
			memcpy(ffs_env_disk + off, bp->b_data, (size_t)bp->b_bcount);
			ffs_env_writes++;
		}
		bp->b_resid = 0;
	}
	biodone(bp);
}

int
ffd_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

const struct bdevsw ffd_bdevsw = {ffd_open, ffd_open, ffd_strategy, nullptr, nullptr, nullptr,
	D_DISK};
const struct cdevsw ffd_cdevsw = {ffd_open, ffd_open, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_OTHER};

} // namespace

void
ffs_env_boot(void)
{
	bio_boot_nodevice(8192);
	if (ffs_env_disk == nullptr)
		ffs_env_disk = (uint8_t *)ffs_host_alloc(FFS_ENV_DISK);
	int bmaj = -1, cmaj = -1;
	KASSERT(devsw_attach("ffd", &ffd_bdevsw, &bmaj, &ffd_cdevsw, &cmaj) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	KASSERT(vfs_attach(&ffs_vfsops) == 0);
}

bool
ffs_env_load(const char *kind)
{
	size_t len;
	uint8_t *img = ffs_host_image(kind, &len);
	if (img == nullptr || len > FFS_ENV_DISK) {
		ffs_host_image_free(img);
		return false;
	}
	memset(ffs_env_disk, 0, FFS_ENV_DISK);
	memcpy(ffs_env_disk, img, len);
	ffs_env_disklen = len;
	ffs_host_image_free(img);
	return true;
}

struct ffs_superblock *
ffs_env_sb(const char *kind)
{
	return (struct ffs_superblock *)(ffs_env_disk + (kind[3] == '2' ? 65536 : 8192));
}

struct vnode *
ffs_env_devvp(void)
{
	return devvp;
}

int
ffs_env_mount(bool rw, struct mount **mpp, int mntflags)
{
	struct mount *mp = vfs_mountalloc(&ffs_vfsops, nullptr);
	mp->mnt_flag = (rw ? 0 : MNT_RDONLY) | mntflags;
	strlcpy(mp->mnt_stat.f_mntfromname, "/dev/ffd0", sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, rw ? FREAD | FWRITE : FREAD, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		vref(devvp);
		error = ffs_mountfs(devvp, mp, curlwp);
		if (error) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, rw ? FREAD | FWRITE : FREAD, NOCRED);
			VOP_UNLOCK(devvp);
			vrele(devvp);
		}
	}
	if (error) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		*mpp = nullptr;
		return error;
	}
	ffs_set_mntpath(mp, "/mnt");
	*mpp = mp;
	return 0;
}

int
ffs_env_unmount(struct mount *mp, int mntflags)
{
	int error = ffs_unmount(mp, mntflags);
	if (error)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	return 0;
}

long
ffs_env_read(struct vnode *vp, off_t off, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int error = VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -(long)error : (long)(len - (size_t)uio.uio_resid);
}

long
ffs_env_readall(struct vnode *vp, char *buf, size_t len)
{
	return ffs_env_read(vp, 0, buf, len);
}

namespace {

constexpr size_t BIG = 8 << 20;
char listing[16384];
char *mine;
uint8_t *theirs;

// One line of `fls -r -p`: "r/r 5:<TAB>path".
struct entry {
	char	type;
	uint64_t ino;
	char	path[256];
};

int
parse_fls(const char *text, struct entry *out, int max)
{
	int n = 0;
	for (const char *p = text; *p != 0 && n < max;) {
		const char *eol = strchr(p, '\n');
		if (eol == nullptr)
			eol = p + strlen(p);
		const char *tab = (const char *)memchr(p, '\t', (size_t)(eol - p));
		if (tab != nullptr && p[1] == '/' && p[3] == ' ' && p[4] != '*') {
			struct entry *e = &out[n];
			e->type = p[2];
			e->ino = 0;
			for (const char *q = p + 4; *q >= '0' && *q <= '9'; q++)
				e->ino = e->ino * 10 + (uint64_t)(*q - '0');
			size_t len = MIN((size_t)(eol - tab - 1), sizeof(e->path) - 1);
			memcpy(e->path, tab + 1, len);
			e->path[len] = 0;
			if (strncmp(e->path, "$Orphan", 7) != 0)
				n++;
		}
		p = *eol != 0 ? eol + 1 : eol;
	}
	return n;
}

enum vtype
type_of(char c)
{
	switch (c) {
	case 'r': return VREG;
	case 'd': return VDIR;
	case 'l': return VLNK;
	default: return VNON;
	}
}

} // namespace

void
ffs_env_expect_icat(struct mount *mp, const char *kind)
{
	static struct entry entries[128];
	if (mine == nullptr) {
		mine = (char *)ffs_host_alloc(BIG);
		theirs = (uint8_t *)ffs_host_alloc(BIG);
	}
	long n = ffs_host_fls(kind, listing, sizeof(listing));
	KT_ASSERT(n > 0);
	int count = parse_fls(listing, entries, 128);
	KT_EXPECT_EQ(count, 48);

	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_EXPECT_EQ(root->v_type, VDIR);
	KT_EXPECT((root->v_vflag & VV_ROOT) != 0);
	long got = ffs_env_readall(root, mine, BIG);
	long want = ffs_host_icat(kind, UFS_ROOT_INUMBER, theirs, BIG);
	KT_EXPECT_EQ(got, want);
	KT_EXPECT(got > 0 && memcmp(mine, theirs, (size_t)got) == 0);
	vput(root);

	int shortlinks = 0;
	for (int i = 0; i < count; i++) {
		struct entry *e = &entries[i];
		struct vnode *vp;
		KT_ASSERT_EQ(mp->mnt_op->vfs_vget(mp, e->ino, &vp), 0);
		KT_EXPECT_EQ(vp->v_type, type_of(e->type));
		struct inode *ip = VTOI(vp);
		if (vp->v_type == VLNK && (int64_t)ip->i_size < ip->i_ump->um_shortlinkmax) {
			// Kept in the inode; icat does not read those.
			const char *t = ufs_is_ufs2(ip) ? (const char *)ufs_din2(ip)->dn_direct :
			    (const char *)ufs_din1(ip)->dn_direct;
			KT_EXPECT_EQ(ip->i_size, 9u);
			KT_EXPECT(memcmp(t, "hello.txt", 9) == 0);
			KT_EXPECT_EQ(ffs_env_readall(vp, mine, BIG), -EINVAL);
			shortlinks++;
		} else {
			got = ffs_env_readall(vp, mine, BIG);
			want = ffs_host_icat(kind, e->ino, theirs, BIG);
			KT_EXPECT_EQ(got, want);
			KT_EXPECT_EQ(got, (long)ip->i_size);
			if (got != want || got < 0 || memcmp(mine, theirs, (size_t)got) != 0)
				ktest_fail_strings(__FILE__, __LINE__, "contents of", kind, e->path);
		}
		// Reads at and past the end give nothing.
		KT_EXPECT_EQ(ffs_env_read(vp, (off_t)ip->i_size, mine, 10),
		    vp->v_type == VLNK && shortlinks > 0 && ip->i_size == 9 ? -EINVAL : 0);
		vput(vp);
	}
	KT_EXPECT_EQ(shortlinks, 1);
}
