// Reading files through a mounted file system and comparing them with
// The Sleuth Kit's view of the same image.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/kmem.h"
#include "sys/namei.h"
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

// Returns the bytes read, or the error negated, so one value carries both. The count is what the
// read took off uio_resid: 10 asked with 4 left over gives 6.
long
ffs_env_read(struct vnode *vp, off_t off, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	// The residual is an int, so len must fit in one.
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int error = VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -(long)error : (long)(len - (size_t)uio.uio_resid);
}

// Returns 0 or a positive error, unlike ffs_env_read. The cast drops const because an iovec has no
// const form; with UIO_WRITE the buffer is the source.
int
ffs_env_write(struct vnode *vp, off_t off, const void *buf, size_t len, kauth_cred_t cred)
{
	struct iovec iov = {(void *)buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return VOP_WRITE(vp, &uio, 0, cred);
}

// A single read from offset 0: a file longer than len is cut off at len with no error.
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

// Returns the number of entries stored, at most max. Lines that do not have the expected shape are
// skipped silently, so the caller has to check the count.
int
parse_fls(const char *text, struct entry *out, int max)
{
	int n = 0;
	for (const char *p = text; *p != 0 && n < max;) {
		const char *eol = strchr(p, '\n');
		if (eol == nullptr)
			eol = p + strlen(p);
		const char *tab = (const char *)memchr(p, '\t', (size_t)(eol - p));
		// The columns are fixed: "r/r 5:" has its second type letter at 2 and its number from 4. A
		// '*' at 4 marks a deleted entry, which the mounted file system would not show.
		if (tab != nullptr && p[1] == '/' && p[3] == ' ' && p[4] != '*') {
			struct entry *e = &out[n];
			e->type = p[2];
			e->ino = 0;
			for (const char *q = p + 4; *q >= '0' && *q <= '9'; q++)
				e->ino = e->ino * 10 + (uint64_t)(*q - '0');
			// The tab and the line end are left out, and a path over 255 bytes is cut to fit.
			size_t len = MIN((size_t)(eol - tab - 1), sizeof(e->path) - 1);
			memcpy(e->path, tab + 1, len);
			e->path[len] = 0;
			// An orphan entry has already been written to its slot, but n stays put, so the next
			// line overwrites it.
			if (strncmp(e->path, "$Orphan", 7) != 0)
				n++;
		}
		// A last line without a newline leaves p on the terminator, which ends the loop.
		p = *eol != 0 ? eol + 1 : eol;
	}
	return n;
}

// Any other letter becomes VNON, so an entry of a type not handled here fails the comparison with
// its vnode.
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
	// Allocated on the first call and kept for later ones, since each image kind needs the same
	// two buffers.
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
	// The listing has no line for the root itself, so its raw directory bytes are compared here.
	long got = ffs_env_readall(root, mine, BIG);
	long want = ffs_host_icat(kind, UFS_ROOT_INUMBER, theirs, BIG);
	KT_EXPECT_EQ(got, want);
	KT_EXPECT(got > 0 && memcmp(mine, theirs, (size_t)got) == 0);
	vput(root);

	int shortlinks = 0;
	for (int i = 0; i < count; i++) {
		struct entry *e = &entries[i];
		struct vnode *vp;
		// Fetches by inode number, with no name lookup involved; the vput at the end of the loop
		// body gives the vnode back.
		KT_ASSERT_EQ(mp->mnt_op->vfs_vget(mp, e->ino, &vp), 0);
		KT_EXPECT_EQ(vp->v_type, type_of(e->type));
		struct inode *ip = VTOI(vp);
		// A target shorter than um_shortlinkmax lies where the block pointers would be, at a
		// different place in each of the two inode layouts.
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
			// The test for a negative got comes before memcmp, because an error cast to size_t
			// would be a huge length.
			if (got != want || got < 0 || memcmp(mine, theirs, (size_t)got) != 0)
				ktest_fail_strings(__FILE__, __LINE__, "contents of", kind, e->path);
		}
		// Reads at and past the end give nothing.
		KT_EXPECT_EQ(ffs_env_read(vp, (off_t)ip->i_size, mine, 10),
		    vp->v_type == VLNK && shortlinks > 0 && ip->i_size == 9 ? -EINVAL : 0);
		vput(vp);
	}
	// Proves that the branch for short links ran, and for one entry only.
	KT_EXPECT_EQ(shortlinks, 1);
}

namespace {

// Uses the same letters as dtype_char, so a listing line reads "d/d" when the directory entry and
// the vnode agree on the type.
char
type_char(int t)
{
	switch (t) {
	case VREG: return 'r';
	case VDIR: return 'd';
	case VLNK: return 'l';
	case VCHR: return 'c';
	case VBLK: return 'b';
	case VFIFO: return 'p';
	case VSOCK: return 'h';
	default: return '-';
	}
}

char
dtype_char(uint8_t t)
{
	switch (t) {
	case DT_REG: return 'r';
	case DT_DIR: return 'd';
	case DT_LNK: return 'l';
	case DT_CHR: return 'c';
	case DT_BLK: return 'b';
	case DT_FIFO: return 'p';
	case DT_SOCK: return 'h';
	default: return '-';
	}
}

// used leaves out the terminating null. Once error is set it stays set and stops the walk at every
// level.
struct listing {
	char	*out;
	size_t	len, used;
	int	error;
};

void
emit(struct listing *ls, const char *line)
{
	size_t n = strlen(line);
	// The extra 1 is for the null: with len 16 and used 10, a line of 5 just fits and one of 6
	// does not. The text before a refused line stays whole and terminated.
	if (ls->used + n + 1 > ls->len) {
		ls->error = ENOSPC;
		return;
	}
	memcpy(ls->out + ls->used, line, n + 1);
	ls->used += n;
}

// Entries of one directory in their order on disk, each directory's
// contents right after its own line, as `fls -r -p` lists them.
void
walk(struct vnode *dvp, const char *prefix, struct listing *ls, int depth)
{
	off_t off = 0;
	int eof = 0;
	// Each level of the recursion needs its own buffer, because the parent is still part way
	// through its entries; the heap keeps these 4096 bytes off the stack.
	char *dbuf = (char *)kmem_alloc(4096, KM_SLEEP);
	while (!eof && ls->error == 0) {
		struct iovec iov = {dbuf, 4096};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = 4096;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		int error = VOP_READDIR(dvp, &uio, curlwp->l_cred, &eof, nullptr, nullptr);
		int got = 4096 - uio.uio_resid;
		// No bytes and no end of directory would repeat forever, so it counts as an I/O error.
		if (error != 0 || (got == 0 && !eof)) {
			ls->error = error != 0 ? error : EIO;
			break;
		}
		// The next offset comes from the file system, as the records returned need not be as long
		// as those on disk.
		off = uio.uio_offset;
		for (int p = 0; p < got && ls->error == 0;) {
			struct dirent d;
			// Records vary in length and may be shorter than struct dirent, so the copy stops at
			// the end of the data received.
			memcpy(&d, dbuf + p, MIN((size_t)(got - p), sizeof(d)));
			p += d.d_reclen;
			if (strcmp(d.d_name, ".") == 0 || strcmp(d.d_name, "..") == 0)
				continue;
			struct vnode *vp;
			error = ffs_env_lookup(dvp, d.d_name, &vp);
			if (error != 0) {
				ls->error = error;
				break;
			}
			char path[512], line[600];
			snprintf(path, sizeof(path), "%s%s", prefix, d.d_name);
			snprintf(line, sizeof(line), "%c/%c %llu:\t%s\n", dtype_char(d.d_type),
			    type_char(vp->v_type), (unsigned long long)d.d_fileno, path);
			emit(ls, line);
			// The name must lead to the inode the entry names. The line is already in the listing,
			// which helps to find the mismatch.
			if (VTOI(vp)->i_number != d.d_fileno)
				ls->error = EIO;
			// At depth 0 a directory is still listed but not entered, which bounds the recursion
			// on a looping tree.
			if (vp->v_type == VDIR && vp != dvp && depth > 0) {
				char sub[520];
				snprintf(sub, sizeof(sub), "%s/", path);
				walk(vp, sub, ls, depth - 1);
			}
			vput(vp);
		}
	}
	kmem_free(dbuf, 4096);
}

} // namespace

int
ffs_env_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	// name must be a single component, since nothing here splits a path; ".." needs its own flag
	// because no path walker is there to set it.
	cn.cn_flags = ISLASTCN | (strcmp(name, "..") == 0 ? ISDOTDOT : 0);
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	return VOP_LOOKUP(dvp, vpp, &cn);
}

// On an error from the walk, out keeps the lines gathered so far; if the root cannot be had, out
// is not touched.
int
ffs_env_fls(struct mount *mp, char *out, size_t len)
{
	struct vnode *root;
	int error = VFS_ROOT(mp, &root);
	if (error)
		return error;
	struct listing ls = {out, len, 0, 0};
	// Makes the result an empty string when the root has no entries, so len must be at least 1.
	out[0] = 0;
	walk(root, "", &ls, 16);
	vput(root);
	return ls.error;
}
