// The I/O calls through their entry points with user buffers, and the
// vnode file operations beneath them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

// Copies the data in through the kernel's view of the user page, then passes the user address to
// the call. The error is returned and the count goes to rv[0]; n must fit the buffer.
int
uwrite(int fd, const char *s, size_t n, register_t *rv)
{
	memcpy(ukva(UBUF), s, n);
	struct sys_write_args a = {fd, (uint32_t)UBUF, (uint32_t)n};
	return sys_write(curlwp, &a, rv);
}

int
uread(int fd, size_t n, register_t *rv)
{
	// Clears the bytes first, so data left by an earlier call cannot pass for a successful read.
	// uwrite uses the same buffer, so results must be compared before the next call.
	memset(ukva(UBUF), 0, n);
	struct sys_read_args a = {fd, (uint32_t)UBUF, (uint32_t)n};
	return sys_read(curlwp, &a, rv);
}

// Takes the mode from the test file system's node directly, without asking for attributes.
mode_t
VTOT_mode(struct vnode *vp)
{
	return ((struct tnode *)vp->v_data)->tn_mode;
}

// Written by record_signal once a test installs it as file_psignal_hook; 0 means no signal was
// raised yet.
int last_signal;
void record_signal(struct proc *, int sig) { last_signal = sig; }

} // namespace

KTEST(vfs_io, read_write_offsets_and_count_limits)
{
	vfs_boot(0);
	struct tnode *tn = testfs_mknode(vfs_rootnode(), "f", VREG, "0123456789");
	const int fd = uopen("/f", O_RDWR);
	KT_ASSERT_EQ(fd, 0);
	register_t rv[2] = {0, 0};
	KT_EXPECT_EQ(uread(fd, 4, rv), 0);
	KT_EXPECT_EQ(rv[0], 4);
	KT_EXPECT(memcmp(ukva(UBUF), "0123", 4) == 0);
	KT_EXPECT_EQ(uread(fd, 0, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	// 0x80000000 is one more than a signed 32-bit count can hold.
	struct sys_read_args big = {fd, (uint32_t)UBUF, 0x80000000u};
	KT_EXPECT_EQ(sys_read(curlwp, &big, rv), EINVAL);

	// pread leaves the offset alone.
	struct sys_pread_args pa = {fd, (uint32_t)UBUF, 3, 0, 7, 0};
	KT_EXPECT_EQ(sys_pread(curlwp, &pa, rv), 0);
	KT_EXPECT(memcmp(ukva(UBUF), "789", 3) == 0);
	KT_EXPECT_EQ(uread(fd, 2, rv), 0);
	// Continues at 4, where the first read stopped, so the pread at 7 did not move the offset.
	KT_EXPECT(memcmp(ukva(UBUF), "45", 2) == 0);

	// lseek: SEEK_END uses the current size; whence 3 is EINVAL.
	struct sys_lseek_args la = {fd, 0, (uint32_t)-2, 0xffffffffu, SEEK_END};
	KT_EXPECT_EQ(sys_lseek(curlwp, &la, rv), 0);
	KT_EXPECT_EQ(rv[0], 8);
	la.whence = 3;
	KT_EXPECT_EQ(sys_lseek(curlwp, &la, rv), EINVAL);
	KT_EXPECT_EQ(uwrite(fd, "ab", 2, rv), 0);
	KT_EXPECT_EQ(tn->tn_size, 10u);
	KT_EXPECT(memcmp(tn->tn_data, "01234567ab", 10) == 0);

	// Vectors: none, too many, nine, and an oversized length.
	struct iovec32 *iov = (struct iovec32 *)ukva(UBUF + 0x800);
	for (int i = 0; i < 9; i++)
		iov[i] = {(uint32_t)(UBUF + i), 1};
	la = {fd, 0, 0, 0, SEEK_SET};
	KT_EXPECT_EQ(sys_lseek(curlwp, &la, rv), 0);
	struct sys_readv_args va = {fd, (uint32_t)(UBUF + 0x800), 0};
	KT_EXPECT_EQ(sys_readv(curlwp, &va, rv), EINVAL);
	// One more than the 1024 vectors a call may pass.
	va.iovcnt = 1025;
	KT_EXPECT_EQ(sys_readv(curlwp, &va, rv), EINVAL);
	// Nine vectors of one byte each point at consecutive addresses, so the result can be compared
	// as one string.
	va.iovcnt = 9;
	KT_EXPECT_EQ(sys_readv(curlwp, &va, rv), 0);
	KT_EXPECT_EQ(rv[0], 9);
	KT_EXPECT(memcmp(ukva(UBUF), "01234567a", 9) == 0);
	iov[1].iov_len = 0x80000000u;
	KT_EXPECT_EQ(sys_readv(curlwp, &va, rv), EINVAL);

	// An ioctl argument longer than a page; FIONREAD; an unknown command
	// reaches the file system.
	struct sys_ioctl_args ia = {fd, 0x40000000u | (4097u << 16) | 0x6601, (uint32_t)UBUF};
	KT_EXPECT_EQ(sys_ioctl(curlwp, &ia, rv), ENOTTY);
	ia = {fd, (uint32_t)FIONREAD, (uint32_t)UBUF};
	KT_EXPECT_EQ(sys_ioctl(curlwp, &ia, rv), 0);
	// The nine-byte readv left the offset at 9 of 10, and the refused one did not move it, so one
	// byte remains.
	KT_EXPECT_EQ(*(int *)ukva(UBUF), 1);
	ia = {fd, 0x20007a01u, 0};
	KT_EXPECT_EQ(sys_ioctl(curlwp, &ia, rv), ENOTTY);
	// Only the last command was counted: the oversized one and FIONREAD were settled before
	// reaching the file system.
	KT_EXPECT_EQ(testfs_ioctls, 1);

	// fstat.
	struct sys___fstat50_args sa = {fd, (uint32_t)UBUF};
	KT_EXPECT_EQ(sys___fstat50(curlwp, &sa, rv), 0);
	const struct stat *sb = (const struct stat *)ukva(UBUF);
	KT_EXPECT_EQ(sb->st_size, 10);
	KT_EXPECT_EQ(sb->st_mode, S_IFREG | 0644u);
	KT_EXPECT_EQ(sb->st_ino, tn->tn_ino);
}

KTEST(vfs_io, append_and_file_size_limit)
{
	struct proc *p = vfs_boot(0);
	// Diverts the signal to record_signal, so the test can see SIGXFSZ.
	file_psignal_hook = record_signal;
	struct tnode *tn = testfs_mknode(vfs_rootnode(), "f", VREG, "abc");
	const int fd = uopen("/f", O_WRONLY | O_APPEND);
	KT_ASSERT_EQ(fd, 0);
	register_t rv[2];
	struct file *fp = fd_getfile(0);
	// The open descriptor keeps the file alive, so fp can still be examined after this.
	fd_putfile(0);
	// A zero-length append leaves the offset; a real one moves it to the end.
	KT_EXPECT_EQ(uwrite(fd, "", 0, rv), 0);
	KT_EXPECT_EQ(fp->f_offset, 0);
	KT_EXPECT_EQ(uwrite(fd, "de", 2, rv), 0);
	KT_EXPECT_EQ(fp->f_offset, 5);
	KT_EXPECT_EQ(tn->tn_size, 5u);

	p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur = 8;
	KT_EXPECT_EQ(uwrite(fd, "fgh", 3, rv), 0);	// ends exactly at the limit
	KT_EXPECT_EQ(tn->tn_size, 8u);
	KT_EXPECT_EQ(last_signal, 0);
	// The file already has 8 bytes, so a single further byte would cross the limit; it is refused
	// and the size stays.
	KT_EXPECT_EQ(uwrite(fd, "i", 1, rv), EFBIG);
	KT_EXPECT_EQ(last_signal, SIGXFSZ);
	KT_EXPECT_EQ(tn->tn_size, 8u);
}

KTEST(vfs_io, open_rules_for_links_creation_and_truncation)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	testfs_mknode(root, "f", VREG, "data");
	testfs_mknode(root, "ln", VLNK, "/f");
	testfs_mknode(root, "dangling", VLNK, "/nothere");
	// O_CREAT|O_EXCL does not follow a link: EEXIST even when it dangles.
	KT_EXPECT_EQ(uopen("/ln", O_RDWR | O_CREAT | O_EXCL), -EEXIST);
	KT_EXPECT_EQ(uopen("/dangling", O_RDWR | O_CREAT | O_EXCL), -EEXIST);
	KT_EXPECT_EQ(uopen("/f", O_RDWR | O_CREAT | O_EXCL), -EEXIST);
	KT_EXPECT_EQ(uopen("/ln", O_RDONLY | O_NOFOLLOW), -EFTYPE);
	// Getting 0 here also shows that none of the failed opens above kept a descriptor.
	KT_EXPECT_EQ(uopen("/ln", O_RDONLY), 0);
	KT_EXPECT_EQ(uopen("/", O_RDWR), -EISDIR);
	KT_EXPECT_EQ(uopen("/f", O_RDONLY | O_DIRECTORY), -ENOTDIR);
	KT_EXPECT_EQ(uopen("/new", O_RDWR | O_CREAT | O_DIRECTORY), -EINVAL);
	KT_EXPECT_EQ(uopen("/new", O_RDWR | O_CREAT | O_EXCL, 0600), 1);
	struct vnode *vp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/new", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_EQ(VTOT_mode(vp), 0600u);
	// A file open for writing cannot become running text, and running
	// text cannot be opened for writing.
	KT_EXPECT_EQ(vn_marktext(vp), ETXTBSY);
	// The lookup returned the vnode with a reference, which has to be dropped before vp is used
	// for the next one.
	vrele(vp);
	KT_ASSERT_EQ(namei_simple_kernel("/f", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	// Works because the only open of this file, descriptor 0, is read-only.
	KT_EXPECT_EQ(vn_marktext(vp), 0);
	// A program already running starts again.
	KT_EXPECT_EQ(vn_marktext(vp), 0);
	KT_EXPECT_EQ(uopen("/f", O_WRONLY), -ETXTBSY);
	// Takes the running-text marks off by hand; with them the open for writing below would fail
	// with ETXTBSY again.
	vp->v_iflag &= ~(VI_TEXT | VI_EXECMAP);
	vrele(vp);
	KT_EXPECT_EQ(uopen("/f", O_RDWR | O_TRUNC), 2);
	// "f" was the first node made under the root, hence entry 0.
	struct tnode *f = root->tn_ents[0];
	KT_EXPECT_EQ(f->tn_size, 0u);
}

KTEST(vfs_io, positioned_io_on_a_fifo_and_fadvise_results)
{
	vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "fifo", VFIFO, nullptr);
	testfs_mknode(vfs_rootnode(), "f", VREG, "abc");
	const int fd = uopen("/fifo", O_RDWR);
	KT_ASSERT_EQ(fd, 0);
	register_t rv[2] = {0, 0};
	struct sys_pread_args pa = {fd, (uint32_t)UBUF, 1, 0, 0, 0};
	KT_EXPECT_EQ(sys_pread(curlwp, &pa, rv), ESPIPE);
	struct sys_lseek_args la = {fd, 0, 0, 0, SEEK_SET};
	KT_EXPECT_EQ(sys_lseek(curlwp, &la, rv), ESPIPE);
	// posix_fadvise reports in its result; the call itself succeeds.
	const int f = uopen("/f", O_RDONLY);
	// Both length words are all ones, which makes the length -1.
	struct sys___posix_fadvise50_args fa = {f, 0, 0, 0, (uint32_t)-1, 0xffffffffu, 0};
	// Cleared beforehand, so the EINVAL found in it must come from this call.
	rv[0] = 0;
	KT_EXPECT_EQ(sys___posix_fadvise50(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], EINVAL);
	fa = {f, 0, 0, 0, 100, 0, POSIX_FADV_DONTNEED};	// less than a page: nothing
	KT_EXPECT_EQ(sys___posix_fadvise50(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	fa = {f, 0, 0, 0, 0, 0, POSIX_FADV_SEQUENTIAL};
	KT_EXPECT_EQ(sys___posix_fadvise50(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	struct file *fp = fd_getfile((unsigned)f);
	// The advice is kept in the open file, where later I/O on it can find it.
	KT_EXPECT_EQ(fp->f_advice, (u_int)POSIX_FADV_SEQUENTIAL);
	fd_putfile((unsigned)f);
	// The other arguments stay valid from the call before, so the unknown advice alone causes the
	// EINVAL.
	fa.advice = 9;
	KT_EXPECT_EQ(sys___posix_fadvise50(curlwp, &fa, rv), 0);
	KT_EXPECT_EQ(rv[0], EINVAL);
	// fpathconf reaches the file system.
	struct sys_fpathconf_args pc = {f, 1};
	KT_EXPECT_EQ(sys_fpathconf(curlwp, &pc, rv), 0);
	KT_EXPECT_EQ(rv[0], 32767);
}
