// Reading files through a mounted file system and comparing them with
// The Sleuth Kit's view of the same image.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_image.h"
#include "tests/ufs/ffs/ffs_env.h"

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
