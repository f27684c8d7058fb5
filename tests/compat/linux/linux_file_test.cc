// The Linux file rows on tmpfs: open flags each way, the two stat
// layouts, the three directory records, offsets split in two words, pipe
// flags, and the errors each row adds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

// One use of this macro defines the argument struct of a call and declares its handler. Fields are
// passed separated by semicolons, since they become the struct body. The tests fill these structs
// by position, so field order is part of the contract. A function's linkage name carries the
// struct's name but not its fields, so an order or width that differs from the handler's own
// definition would still build and then pass wrong words.
#define LINUX_ARGS(name, ...)                                                                 \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)

LINUX_ARGS(open, uint32_t path; int32_t flags; uint32_t mode);
LINUX_ARGS(creat, uint32_t path; uint32_t mode);
LINUX_ARGS(unlink, uint32_t path);
LINUX_ARGS(fcntl, int32_t fd; int32_t cmd; uint32_t arg);
LINUX_ARGS(stat, uint32_t path; uint32_t sp);
LINUX_ARGS(fstat64, int32_t fd; uint32_t sp);
LINUX_ARGS(stat64, uint32_t path; uint32_t sp);
LINUX_ARGS(getdents, int32_t fd; uint32_t dent; uint32_t count);
LINUX_ARGS(getdents64, int32_t fd; uint32_t dent; uint32_t count);
LINUX_ARGS(readdir, int32_t fd; uint32_t dent; uint32_t count);
// The high word comes before the low word here; truncate64 and ftruncate64 further down take the
// low word first.
LINUX_ARGS(llseek, int32_t fd; uint32_t ohigh; uint32_t olow; uint32_t res; int32_t whence);
LINUX_ARGS(pread, int32_t fd; uint32_t buf; uint32_t nbyte; int32_t offset);
LINUX_ARGS(pwrite, int32_t fd; uint32_t buf; uint32_t nbyte; int32_t offset);
LINUX_ARGS(pipe2, uint32_t pfds; int32_t flags);
LINUX_ARGS(dup3, int32_t from; int32_t to; int32_t flags);

void	pipe_init(void);

namespace {

// Runs a handler on the current thread and folds its two results into one long: a failure becomes
// the negated errno, success the first return register. A missing file thus reads as -ENOENT and a
// new descriptor 3 as 3, which lets one comparison check both outcomes.
template <typename A>
long
lsys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	// Zeroed first, so a handler that succeeds without setting a return value reads as 0 and not
	// as stack contents.
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// Builds the value from bytes, lowest first, so a record field can be read at any offset without
// an aligned load. The bytes 94 19 02 01 (hex) give 0x01021994. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t
rd32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The low word comes first. The high word is widened before the shift, as shifting a 32-bit value
// by 32 is undefined.
uint64_t
rd64(const uint8_t *p)
{
	return rd32(p) | (uint64_t)rd32(p + 4) << 32;
}

uint16_t
rd16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// Looks up the open file behind a descriptor so that its flags can be inspected; null if the
// descriptor is not open. The reference is dropped before returning, so the pointer is borrowed
// and may be used only while the descriptor stays open.
struct file *
file_of(int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp != nullptr)
		fd_putfile((unsigned)fd);
	return fp;
}

// Opens through the Linux handler with raw Linux flag numbers, and returns the descriptor or a
// negated errno. The mode matters only when the flags ask for creation.
long
lopen(const char *path, int32_t flags, uint32_t mode = 0644)
{
	return lsys(linux_sys_open, linux_sys_open_args{ustr(path), flags, mode});
}

} // namespace

// Checks flag translation from both ends: the native bits in the open file after an open or a set,
// and the Linux number that fcntl command 3 reads back. Later steps build on the files and
// descriptors made by earlier ones, so their order matters.
KTEST(linux_file, open_flags_each_way)
{
	tmpfs_env_boot(0);
	// Each Linux bit and what the open file then has.
	static const struct {
		int32_t lflag;
		int fbit;
	} bits[] = {{0x400, FAPPEND}, {0x800, FNONBLOCK}, {0x1000, FFSYNC}, {0x2000, FASYNC}};
	for (const auto &b : bits) {
		// 0x40 creates the file in the first round; the later rounds find it there and open it, as
		// the exclusive bit is not given. The create bit is not a status flag and so is missing
		// from the value read back: the 0x400 row opens with 0x441 and reads 0x401.
		const long fd = lopen("/f", 0x40 | 1 | b.lflag);
		KT_ASSERT(fd >= 0);
		struct file *fp = file_of((int)fd);
		// The mask covers the four status bits together, so a row fails if its own bit is missing
		// and also if another one was set by mistake.
		KT_EXPECT_EQ(fp->f_flag & (FAPPEND | FNONBLOCK | FFSYNC | FASYNC), b.fbit);
		KT_EXPECT_EQ(fp->f_flag & (FREAD | FWRITE), FWRITE);
		// And read back in the Linux form.
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 3, 0}),
		             (long)(1 | b.lflag));
		KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	}
	// Access modes.
	static const struct {
		// Linux numbers the access modes 0, 1 and 2, while the open file keeps separate read and
		// write bits. Mode 0 must therefore become a set FREAD bit, and mode 2 both bits.
		int32_t mode;
		int flags;
	} modes[] = {{0, FREAD}, {1, FWRITE}, {2, FREAD | FWRITE}};
	for (const auto &m : modes) {
		const long fd = lopen("/f", m.mode);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(file_of((int)fd)->f_flag & (FREAD | FWRITE), m.flags);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 3, 0}),
		             (long)m.mode);
		KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	}
	// Create, exclusive, truncate, directory only, close on exec.
	KT_EXPECT_EQ(lopen("/new", 1), -(long)ENOENT);
	long fd = lopen("/new", 0x40 | 0x80 | 1);
	KT_ASSERT(fd >= 0);
	// The same flags that just created the file must now fail, because the exclusive bit turns an
	// existing name into an error.
	KT_EXPECT_EQ(lopen("/new", 0x40 | 0x80 | 1), -(long)EEXIST);
	{
		// Five bytes give the truncating open something to remove: the size reads 5 after the
		// write and 0 once 0x200 has been passed, while the first descriptor is still open.
		KT_ASSERT_EQ(copyout("12345", (void *)UBUF, 5), 0);
		KT_EXPECT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, 5}), 5);
		struct stat st;
		KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/new"), FOLLOW, &st), 0);
		KT_EXPECT_EQ(st.st_size, 5);
		const long t = lopen("/new", 0x200 | 1);
		KT_ASSERT(t >= 0);
		KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/new"), FOLLOW, &st), 0);
		KT_EXPECT_EQ(st.st_size, 0);
		const long u = lopen("/new", 1);
		KT_ASSERT(u >= 0);
	}
	// Not following a last link: the link is refused as a loop, what it
	// names still opens, and a link is followed without the bit.
	KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("/new"), ustr("/link")}), 0);
	KT_EXPECT_EQ(lopen("/link", 0x8000), -(long)ELOOP);
	KT_EXPECT(lopen("/new", 0x8000) >= 0);
	KT_EXPECT(lopen("/link", 0) >= 0);
	KT_EXPECT_EQ(lopen("/new", 0x4000), -(long)ENOTDIR);
	KT_EXPECT(lopen("/", 0x4000) >= 0);
	fd = lopen("/new", 0x80000);
	KT_ASSERT(fd >= 0);
	// Close on exec belongs to the descriptor slot and not to the shared open file, so it is
	// looked up in the descriptor table and not in f_flag.
	KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[fd]->ff_exclose, true);
	fd = lopen("/new", 0);
	KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[fd]->ff_exclose, false);
	// Setting the status flags from Linux bits.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 4, 0x800 | 0x400}), 0);
	KT_EXPECT_EQ(file_of((int)fd)->f_flag & (FAPPEND | FNONBLOCK), FAPPEND | FNONBLOCK);
	// This descriptor was opened with access mode 0, which adds nothing to the number, so exactly
	// the two status bits come back.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 3, 0}), 0x800 | 0x400);
	// Setting 0 clears both bits, which shows that the command replaces the status flags and does
	// not add to them.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 4, 0}), 0);
	KT_EXPECT_EQ(file_of((int)fd)->f_flag & (FAPPEND | FNONBLOCK), 0);
	// The descriptor flag and duplicates pass as they are.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 2, 1}), 0);
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 1, 0}), 1);
	// Command 0 takes the lowest number allowed for the duplicate, so the result may be 10 or
	// above but not below.
	const long d = lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, 0, 10});
	KT_EXPECT(d >= 10);
	// The descriptor is valid here, so the refusal is about the command itself. The next check
	// turns this round: a known command on descriptor 99, which is not open, gives EBADF.
	static const int32_t badcmds[] = {10, 11, 15, 1024, -1};
	for (int32_t c : badcmds)
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)fd, c, 0}),
		             -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{99, 4, 0}), -(long)EBADF);
	// creat: write-only, created and truncated.
	const long c = lsys(linux_sys_creat, linux_sys_creat_args{ustr("/made"), 0600});
	KT_ASSERT(c >= 0);
	KT_EXPECT_EQ(file_of((int)c)->f_flag & (FREAD | FWRITE), FWRITE);
	// unlink of a directory says so.
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dir"), 0755}), 0);
	// Linux answers EISDIR for a directory, where POSIX names EPERM.
	KT_EXPECT_EQ(lsys(linux_sys_unlink, linux_sys_unlink_args{ustr("/dir")}), -(long)EISDIR);
	KT_EXPECT_EQ(lsys(linux_sys_unlink, linux_sys_unlink_args{ustr("/made")}), 0);
	KT_EXPECT_EQ(lsys(linux_sys_unlink, linux_sys_unlink_args{ustr("/made")}), -(long)ENOENT);
}

// Compares the Linux stat records byte by byte with a native stat of the same file. The native
// reading must come after the write and the chown, since both change what it reports.
KTEST(linux_file, stat_layouts)
{
	tmpfs_env_boot(0);
	const long fd = lopen("/s", 0x40 | 2, 0640);
	KT_ASSERT(fd >= 0);
	static uint8_t data[3000];
	memset(data, 'd', sizeof(data));
	KT_ASSERT_EQ(copyout(data, (void *)UBUF, sizeof(data)), 0);
	KT_EXPECT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, 3000}), 3000);
	// Both ids are above 65535, so they fit the wide record but not the 16-bit fields of the old
	// one, and they differ so that swapped fields would show.
	KT_ASSERT_EQ(usys(sys_chown, sys_chown_args{ustr("/s"), 70000, 70001}), 0);
	struct stat st;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/s"), FOLLOW, &st), 0);
	// The 96-byte record.
	const vaddr_t sp = UBUF + 0x1000;
	uint8_t b[128];
	// The buffer is larger than the record and filled with 0xEE. A byte just past the record that
	// still holds 0xEE shows that the handler did not write beyond its size.
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)sp, sizeof(b)), 0);
	KT_EXPECT_EQ(lsys(linux_sys_stat64, linux_sys_stat64_args{ustr("/s"), (uint32_t)sp}), 0);
	KT_ASSERT_EQ(copyin((const void *)sp, b, sizeof(b)), 0);
	KT_EXPECT_EQ(rd64(b + 0), (uint64_t)(uint16_t)st.st_dev);
	KT_EXPECT_EQ(rd32(b + 8), 0u);
	// The inode appears twice in this record: its low 32 bits at 12 and the full 64-bit number at
	// 88.
	KT_EXPECT_EQ(rd32(b + 12), (uint32_t)st.st_ino);
	KT_EXPECT_EQ(rd32(b + 16), (uint32_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(rd32(b + 20), 1u);
	KT_EXPECT_EQ(rd32(b + 24), 70000u);
	KT_EXPECT_EQ(rd32(b + 28), 70001u);
	KT_EXPECT_EQ(rd64(b + 32), (uint64_t)(uint16_t)st.st_rdev);
	// The 64-bit size starts at 44, which is not a multiple of 8; the byte-wise readers cope with
	// that where a struct with natural alignment would not.
	KT_EXPECT_EQ(rd64(b + 44), 3000u);
	KT_EXPECT_EQ(rd32(b + 52), (uint32_t)st.st_blksize);
	KT_EXPECT_EQ(rd64(b + 56), (uint64_t)st.st_blocks);
	// The seconds of the three times sit 8 bytes apart; the words between them are not compared
	// with the native values.
	KT_EXPECT_EQ(rd32(b + 64), (uint32_t)st.st_atimespec.tv_sec);
	KT_EXPECT_EQ(rd32(b + 72), (uint32_t)st.st_mtimespec.tv_sec);
	KT_EXPECT_EQ(rd32(b + 80), (uint32_t)st.st_ctimespec.tv_sec);
	KT_EXPECT_EQ(rd64(b + 88), (uint64_t)st.st_ino);
	KT_EXPECT_EQ(b[96], 0xEE);
	// The same through the descriptor.
	uint8_t f[128];
	memset(f, 0xEE, sizeof(f));
	KT_ASSERT_EQ(copyout(f, (void *)sp, sizeof(f)), 0);
	KT_EXPECT_EQ(lsys(linux_sys_fstat64, linux_sys_fstat64_args{(int32_t)fd, (uint32_t)sp}), 0);
	KT_ASSERT_EQ(copyin((const void *)sp, f, sizeof(f)), 0);
	// 97 is the 96 record bytes plus the first fill byte after them, so both content and length
	// must match the call by path.
	KT_EXPECT_EQ(memcmp(f, b, 97), 0);
	// The 64-byte record: 16-bit ids as the overflow id, 16-bit fields.
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)sp, sizeof(b)), 0);
	KT_EXPECT_EQ(lsys(linux_sys_stat, linux_sys_stat_args{ustr("/s"), (uint32_t)sp}), 0);
	KT_ASSERT_EQ(copyin((const void *)sp, b, sizeof(b)), 0);
	KT_EXPECT_EQ(rd16(b + 0), (uint16_t)st.st_dev);
	KT_EXPECT_EQ(rd32(b + 4), (uint32_t)st.st_ino);
	KT_EXPECT_EQ(rd16(b + 8), (uint16_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(rd16(b + 10), 1);
	// 70000 and 70001 do not fit 16 bits. They become 65534 and are not cut to their low bits,
	// which would give 4464 and 4465, ids of other users.
	KT_EXPECT_EQ(rd16(b + 12), 65534);
	KT_EXPECT_EQ(rd16(b + 14), 65534);
	KT_EXPECT_EQ(rd32(b + 20), 3000u);
	KT_EXPECT_EQ(rd32(b + 24), (uint32_t)st.st_blksize);
	KT_EXPECT_EQ(rd32(b + 28), (uint32_t)st.st_blocks);
	KT_EXPECT_EQ(rd32(b + 32), (uint32_t)st.st_atimespec.tv_sec);
	KT_EXPECT_EQ(rd32(b + 40), (uint32_t)st.st_mtimespec.tv_sec);
	KT_EXPECT_EQ(rd32(b + 48), (uint32_t)st.st_ctimespec.tv_sec);
	KT_EXPECT_EQ(b[64], 0xEE);
	// Ids at the edge of 16 bits: 65535 is kept, 65536 is not.
	static const struct {
		uint32_t id;
		uint16_t want;
	} ids[] = {{65535, 65535}, {65536, 65534}, {1000, 1000}, {0, 0}};
	for (const auto &i : ids) {
		KT_ASSERT_EQ(usys(sys_chown, sys_chown_args{ustr("/s"), i.id, i.id}), 0);
		KT_EXPECT_EQ(lsys(linux_sys_stat, linux_sys_stat_args{ustr("/s"), (uint32_t)sp}), 0);
		KT_ASSERT_EQ(copyin((const void *)sp, b, 64), 0);
		KT_EXPECT_EQ(rd16(b + 12), i.want);
		KT_EXPECT_EQ(rd16(b + 14), i.want);
	}
	KT_EXPECT_EQ(lsys(linux_sys_stat, linux_sys_stat_args{ustr("/none"), (uint32_t)sp}),
	             -(long)ENOENT);
	// The path exists, so this error can only come from the record's address. 0x1000 is the bad
	// user address throughout these tests.
	KT_EXPECT_EQ(lsys(linux_sys_stat64, linux_sys_stat64_args{ustr("/s"), 0x1000}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_fstat64, linux_sys_fstat64_args{99, (uint32_t)sp}),
	             -(long)EBADF);
}

namespace {

// Leaves an empty file behind and closes its descriptor, so just the directory entry remains for
// the caller.
void
mkfile(const char *path)
{
	const long fd = lopen(path, 0x40 | 1);
	KT_EXPECT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
}

} // namespace

// Reads one directory through three record formats, checking lengths, types, offsets and buffer
// limits. They share one descriptor and so one directory offset, which is why the test seeks back
// to 0 before starting a new read from the top.
KTEST(linux_file, directory_records)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/d"), 0755}), 0);
	mkfile("/d/a");
	mkfile("/d/bbbbb");
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/d/sub"), 0755}), 0);
	struct stat sa, sb;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/d/a"), FOLLOW, &sa), 0);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/d/bbbbb"), FOLLOW, &sb), 0);
	const vaddr_t buf = UBUF + 0x1000;
	// getdents64: ino (8), next offset (8), length (2), type, name, NUL,
	// padded to 8... to 4 here: (name + 24) rounded down to 4.
	long fd = lopen("/d", 0x4000);
	KT_ASSERT(fd >= 0);
	static uint8_t b[4096];
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)buf, 2048), 0);
	const long n = lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd,
	    (uint32_t)buf, 2048});
	KT_ASSERT(n > 0);
	KT_ASSERT_EQ(copyin((const void *)buf, b, 2048), 0);
	// The returned count is where writing must have stopped. By the length rule below, the five
	// entries take 24 + 24 + 24 + 28 + 24 = 124 bytes in some order, far below 2048.
	KT_EXPECT_EQ(b[n], 0xEE);
	int seen = 0;
	for (long pos = 0; pos < n;) {
		const uint8_t *r = b + pos;
		const uint16_t rl = rd16(r + 16);
		const char *name = (const char *)(r + 19);
		const size_t nl = strlen(name);
		// Rounding nl + 24 down to 4 is the same as rounding nl + 21 up: 19 header bytes, the
		// name, its NUL and one byte more. "a" gives 25, so 24; "bbbbb" gives 29, so 28.
		KT_EXPECT_EQ(rl, (uint16_t)((nl + 24) & ~3u));
		if (strcmp(name, "a") == 0) {
			KT_EXPECT_EQ(rd64(r), (uint64_t)sa.st_ino);
			KT_EXPECT_EQ(r[18], 8); // regular
			seen |= 1;
		} else if (strcmp(name, "bbbbb") == 0) {
			KT_EXPECT_EQ(rd64(r), (uint64_t)sb.st_ino);
			KT_EXPECT_EQ(r[18], 8);
			seen |= 2;
		} else if (strcmp(name, "sub") == 0) {
			KT_EXPECT_EQ(r[18], 4); // directory
			seen |= 4;
		}
		// A length of zero would keep the walk on the same record for good, so it stops the test
		// here.
		KT_ASSERT(rl > 0);
		pos += rl;
	}
	KT_EXPECT_EQ(seen, 7);
	// At the end: nothing more.
	KT_EXPECT_EQ(lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd,
	    (uint32_t)buf, 2048}), 0);
	// Back to the start by the offset the first record named: the rest
	// again, from the second record.
	const uint64_t off1 = rd64(b + 8);
	const uint16_t rl1 = rd16(b + 16);
	{
		// All ones is not an offset the test expects, so if the seek wrote no result the
		// comparison with off1 would fail.
		const uint64_t res0 = ~0ull;
		KT_ASSERT_EQ(copyout(&res0, (void *)UBUF, 8), 0);
		KT_EXPECT_EQ(lsys(linux_sys_llseek, linux_sys_llseek_args{(int32_t)fd,
		    (uint32_t)(off1 >> 32), (uint32_t)off1, (uint32_t)UBUF, 0}), 0);
		uint64_t res;
		KT_ASSERT_EQ(copyin((const void *)UBUF, &res, 8), 0);
		KT_EXPECT_EQ(res, off1);
		const long m = lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd,
		    (uint32_t)buf, 2048});
		// What remains is the first listing without its first record: with n at 124 and rl1 at 24,
		// 100 bytes.
		KT_EXPECT_EQ(m, n - rl1);
	}
	// A buffer for exactly the first record, and one byte short of it.
	{
		KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
		KT_EXPECT_EQ(lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd,
		    (uint32_t)buf, rl1}), (long)rl1);
		KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
		// Records are handed out whole: if the first takes 24 bytes, a buffer of 24 returns 24 and
		// one of 23 returns 0.
		KT_EXPECT_EQ(lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd,
		    (uint32_t)buf, (uint32_t)rl1 - 1}), 0);
	}
	// The old record: ino (4), offset (4), length (2), name, NUL, type.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)buf, 2048), 0);
	const long o = lsys(linux_sys_getdents, linux_sys_getdents_args{(int32_t)fd, (uint32_t)buf,
	    2048});
	KT_ASSERT(o > 0);
	KT_ASSERT_EQ(copyin((const void *)buf, b, 2048), 0);
	seen = 0;
	for (long pos = 0; pos < o;) {
		const uint8_t *r = b + pos;
		const uint16_t rl = rd16(r + 8);
		const char *name = (const char *)(r + 10);
		const size_t nl = strlen(name);
		// This counts 10 header bytes, the name, its NUL and the type byte, rounded up to 4: "a"
		// needs 13 and takes 16, "bbbbb" needs 17 and takes 20.
		KT_EXPECT_EQ(rl, (uint16_t)((nl + 15) & ~3u));
		if (strcmp(name, "a") == 0) {
			KT_EXPECT_EQ(rd32(r), (uint32_t)sa.st_ino);
			// The type has no fixed offset in this format; it follows the name's NUL, so for "a"
			// it is byte 12 of the record.
			KT_EXPECT_EQ(r[10 + nl + 1], 8);
			seen |= 1;
		} else if (strcmp(name, "sub") == 0) {
			KT_EXPECT_EQ(r[10 + nl + 1], 4);
			seen |= 2;
		}
		KT_ASSERT(rl > 0);
		pos += rl;
	}
	KT_EXPECT_EQ(seen, 3);
	// Room for the first old record only: that one alone.
	{
		const uint16_t first = rd16(b + 8);
		KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
		KT_EXPECT_EQ(lsys(linux_sys_getdents, linux_sys_getdents_args{(int32_t)fd,
		    (uint32_t)buf, first}), (long)first);
	}
	// readdir: one entry a call, its name length in the length field.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
	int entries = 0;
	// The bound of ten, twice the number of entries, ends the loop even if the end of the
	// directory is never reported.
	for (int i = 0; i < 10; i++) {
		memset(b, 0xEE, 300);
		KT_ASSERT_EQ(copyout(b, (void *)buf, 300), 0);
		const long r = lsys(linux_sys_readdir, linux_sys_readdir_args{(int32_t)fd,
		    (uint32_t)buf, 1});
		if (r == 0)
			break;
		KT_EXPECT_EQ(r, 1);
		KT_ASSERT_EQ(copyin((const void *)buf, b, 300), 0);
		const char *name = (const char *)(b + 10);
		const size_t nl = strlen(name);
		KT_EXPECT_EQ(rd16(b + 8), (uint16_t)nl);
		// In this call the offset field carries the padded record length and the length field the
		// bare name length: "bbbbb" gives 20 and 5.
		KT_EXPECT_EQ(rd32(b + 4), (uint32_t)((nl + 15) & ~3u));
		entries++;
	}
	KT_EXPECT_EQ(entries, 5); // . .. a bbbbb sub
	// Not a directory, not open for reading, no descriptor.
	const long f = lopen("/d/a", 0);
	KT_EXPECT_EQ(lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)f,
	    (uint32_t)buf, 2048}), -(long)ENOTDIR);
	KT_EXPECT_EQ(lsys(linux_sys_getdents, linux_sys_getdents_args{99, (uint32_t)buf, 2048}),
	             -(long)EBADF);
	struct file *fp = file_of((int)fd);
	// The read bit is taken off the open file by hand to reach the check for it. It must be put
	// back before the next call, which would otherwise fail with EBADF and not reach the bad
	// address.
	fp->f_flag &= ~FREAD;
	KT_EXPECT_EQ(lsys(linux_sys_getdents, linux_sys_getdents_args{(int32_t)fd, (uint32_t)buf,
	    2048}), -(long)EBADF);
	fp->f_flag |= FREAD;
	// The earlier reads left the offset at the end, where there is nothing to copy out and the
	// result would be 0. From the start there is a record to copy, so the bad address is touched.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0}), 0);
	KT_EXPECT_EQ(lsys(linux_sys_getdents64, linux_sys_getdents64_args{(int32_t)fd, 0x1000,
	    2048}), -(long)EFAULT);
}

// Covers arguments that are narrower or split compared with the native calls, then the flags of
// pipe2 and dup3. Pipes need their own setup call before the first pipe2.
KTEST(linux_file, split_offsets_pipes_and_duplicates)
{
	tmpfs_env_boot(0);
	pipe_init();
	const long fd = lopen("/o", 0x40 | 2);
	KT_ASSERT(fd >= 0);
	// pwrite and pread at a 32-bit offset; llseek by two words.
	KT_ASSERT_EQ(copyout("xyz", (void *)UBUF, 3), 0);
	KT_EXPECT_EQ(lsys(linux_sys_pwrite, linux_sys_pwrite_args{(int32_t)fd, (uint32_t)UBUF, 3,
	    100000}), 3);
	struct stat st;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/o"), FOLLOW, &st), 0);
	KT_EXPECT_EQ(st.st_size, 100003);
	KT_ASSERT_EQ(copyout("...", (void *)UBUF, 3), 0);
	// The file ends at 100003, so a read of three bytes at 100001 gets two, "yz". The last dot in
	// the buffer must survive.
	KT_EXPECT_EQ(lsys(linux_sys_pread, linux_sys_pread_args{(int32_t)fd, (uint32_t)UBUF, 3,
	    100001}), 2);
	char got[3];
	KT_ASSERT_EQ(copyin((const void *)UBUF, got, 3), 0);
	KT_EXPECT_EQ(memcmp(got, "yz.", 3), 0);
	// The rows run in order on one descriptor. The third adds 7 to the 0x100000002 left by the
	// second and so depends on it. The last has both words forming -3, which from the end at
	// 100003 gives 100000.
	static const struct {
		uint32_t hi, lo;
		int32_t whence;
		uint64_t want;
	} seeks[] = {
	    {0, 5, 0, 5}, {1, 2, 0, 0x100000002ull}, {0, 7, 1, 0x100000009ull},
	    {0, 0, 2, 100003}, {0xFFFFFFFF, 0xFFFFFFFD, 2, 100000},
	};
	const vaddr_t res = UBUF + 0x100;
	for (const auto &s : seeks) {
		const uint64_t junk = ~0ull;
		KT_ASSERT_EQ(copyout(&junk, (void *)res, 8), 0);
		KT_EXPECT_EQ(lsys(linux_sys_llseek, linux_sys_llseek_args{(int32_t)fd, s.hi, s.lo,
		    (uint32_t)res, s.whence}), 0);
		uint64_t r;
		KT_ASSERT_EQ(copyin((const void *)res, &r, 8), 0);
		KT_EXPECT_EQ(r, s.want);
	}
	KT_EXPECT_EQ(lsys(linux_sys_llseek, linux_sys_llseek_args{(int32_t)fd, 0, 0,
	    (uint32_t)res, 3}), -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_llseek, linux_sys_llseek_args{(int32_t)fd, 0, 0, 0x1000, 0}),
	             -(long)EFAULT);
	// pipe2: the two Linux flags alone, together, and nothing else.
	static const struct {
		// The last row holds both valid bits plus a stray 1: an unknown bit must refuse the whole
		// call and not be dropped.
		int32_t flags;
		long want;
		bool nonblock, cloexec;
	} pipes[] = {
	    {0, 0, false, false}, {0x800, 0, true, false}, {0x80000, 0, false, true},
	    {0x80800, 0, true, true}, {0x400, -(long)EINVAL, false, false},
	    {0x40, -(long)EINVAL, false, false}, {0x80801, -(long)EINVAL, false, false},
	};
	for (const auto &p : pipes) {
		KT_EXPECT_EQ(lsys(linux_sys_pipe2, linux_sys_pipe2_args{(uint32_t)UBUF, p.flags}),
		             p.want);
		if (p.want != 0)
			continue;
		int32_t fds[2];
		KT_ASSERT_EQ(copyin((const void *)UBUF, fds, 8), 0);
		// The flags must reach both ends. Non-blocking is a property of the open file, close on
		// exec one of the descriptor slot, so they are read from different places.
		for (int e = 0; e < 2; e++) {
			struct file *fp = file_of(fds[e]);
			KT_ASSERT(fp != nullptr);
			KT_EXPECT_EQ((fp->f_flag & FNONBLOCK) != 0, p.nonblock);
			KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[fds[e]]->ff_exclose, p.cloexec);
		}
	}
	// dup3 with and without close-on-exec.
	KT_EXPECT_EQ(lsys(linux_sys_dup3, linux_sys_dup3_args{(int32_t)fd, 30, 0x80000}), 30);
	// Descriptors 30 and 31 are duplicates of the same open file, yet one closes on exec and the
	// other does not, as the flag is kept per descriptor.
	KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[30]->ff_exclose, true);
	KT_EXPECT_EQ(lsys(linux_sys_dup3, linux_sys_dup3_args{(int32_t)fd, 31, 0}), 31);
	KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[31]->ff_exclose, false);
	KT_EXPECT_EQ(lsys(linux_sys_dup3, linux_sys_dup3_args{99, 32, 0x80000}), -(long)EBADF);
}

LINUX_ARGS(fcntl64, int32_t fd; int32_t cmd; uint32_t arg);
LINUX_ARGS(statfs, uint32_t path; uint32_t sp);
LINUX_ARGS(fstatfs, int32_t fd; uint32_t sp);
LINUX_ARGS(statfs64, uint32_t path; uint32_t sz; uint32_t sp);
LINUX_ARGS(fstatfs64, int32_t fd; uint32_t sz; uint32_t sp);
LINUX_ARGS(chown16, uint32_t path; uint32_t uid; uint32_t gid);
LINUX_ARGS(lchown16, uint32_t path; uint32_t uid; uint32_t gid);
LINUX_ARGS(fchown16, int32_t fd; uint32_t uid; uint32_t gid);
LINUX_ARGS(mknod, uint32_t path; uint32_t mode; uint32_t dev);
LINUX_ARGS(truncate64, uint32_t path; uint32_t len_lo; uint32_t len_hi);
LINUX_ARGS(ftruncate64, int32_t fd; uint32_t len_lo; uint32_t len_hi);

// Sends the same lock requests in the 16-byte record through fcntl and in the 24-byte record
// through fcntl64. The outcome shows whether the type number was read correctly: a wrong reading
// would move the EBADF answers to other rows.
KTEST(linux_file, locks_in_both_record_layouts)
{
	tmpfs_env_boot(0);
	pipe_init();
	// This open creates the file, and the write-only open after it relies on that, as it passes no
	// create bit.
	const long rd = lopen("/l", 0x40 | 0);
	const long wr = lopen("/l", 1);
	KT_ASSERT(rd >= 0 && wr >= 0);
	// The lock type each Linux number is: a read lock needs a descriptor
	// open for reading, a write lock one open for writing (what passes
	// reaches the file system, which here keeps no locks).
	const long ok = -(long)EOPNOTSUPP;
	// An unlock, type 2, needs neither access mode, so it gets through on both descriptors.
	static const struct {
		int16_t type;
		bool on_rd, on_wr;
	} types[] = {{0, true, false}, {1, false, true}, {2, true, true}};
	for (const auto &t : types) {
		// The 16-byte record: type, whence, start, length, pid.
		const int16_t small[8] = {t.type, 0, 0, 0, 10, 0, 0, 0};
		// The eight halfwords make 16 bytes, and each 32-bit field takes two of them, low half
		// first: 10 in halfword 4 is a length of 10.
		KT_ASSERT_EQ(copyout(small, (void *)UBUF, 16), 0);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)rd, 6, (uint32_t)UBUF}),
		             t.on_rd ? ok : -(long)EBADF);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)wr, 7, (uint32_t)UBUF}),
		             t.on_wr ? ok : -(long)EBADF);
		// The 24-byte record: type, whence, 64-bit start at 4, length at 12.
		uint8_t big[24] = {};
		memcpy(big, &t.type, 2);
		// The 64-bit fields follow without padding to 8 bytes, so the length begins at byte 12,
		// and setting its lowest byte to 10 makes it 10.
		big[12] = 10;
		KT_ASSERT_EQ(copyout(big, (void *)UBUF, 24), 0);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)rd, 13,
		    (uint32_t)UBUF}), t.on_rd ? ok : -(long)EBADF);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)wr, 14,
		    (uint32_t)UBUF}), t.on_wr ? ok : -(long)EBADF);
	}
	// A query reaches the file system too.
	{
		const int16_t q[8] = {1, 0, 4, 0, 6, 0, 0x55, 0};
		KT_ASSERT_EQ(copyout(q, (void *)UBUF, 16), 0);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)wr, 5, (uint32_t)UBUF}),
		             ok);
		KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)wr, 12,
		    (uint32_t)UBUF}), ok);
	}
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{(int32_t)wr, 6, 0x1000}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)wr, 13, 0x1000}),
	             -(long)EFAULT);
	// Beside the lock commands fcntl64 is fcntl.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)wr, 3, 0}), 1L);
	KT_EXPECT_EQ(lsys(linux_sys_fcntl64, linux_sys_fcntl64_args{(int32_t)wr, 15, 0}),
	             -(long)EOPNOTSUPP);
	// A pipe takes the asynchronous bit in its open file.
	KT_ASSERT_EQ(lsys(linux_sys_pipe2, linux_sys_pipe2_args{(uint32_t)UBUF, 0}), 0);
	int32_t fds[2];
	KT_ASSERT_EQ(copyin((const void *)UBUF, fds, 8), 0);
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{fds[0], 4, 0x2000}), 0);
	KT_EXPECT((file_of(fds[0])->f_flag & FASYNC) != 0);
	// The first descriptor is the pipe's read end with access mode 0, so the number read back is
	// the asynchronous bit alone.
	KT_EXPECT_EQ(lsys(linux_sys_fcntl, linux_sys_fcntl_args{fds[0], 3, 0}), 0x2000L);
}

// Compares the statfs records with the native figures, then checks 16-bit owner changes, FIFO
// creation and lengths given in two words.
KTEST(linux_file, file_system_records_owners_nodes_and_lengths)
{
	tmpfs_env_boot(0);
	// statfs: tmpfs's Linux magic and the native figures, 64 bytes. The
	// free counts of a memory file system move as the kernel allocates:
	// those are compared near the native reading.
	struct statvfs sv;
	KT_ASSERT_EQ(do_sys_pstatvfs(curlwp, (const char *)(vaddr_t)ustr("/"), MNT_WAIT, &sv), 0);
	// The margin is added on both sides and not subtracted, because the values are unsigned: want
	// - 512 would wrap to a huge number for a want of 100.
	auto near = [](uint64_t got, uint64_t want) {
		return got + 512 >= want && got <= want + 512;
	};
	const vaddr_t sp = UBUF + 0x1000;
	uint8_t b[100];
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)sp, sizeof(b)), 0);
	KT_EXPECT_EQ(lsys(linux_sys_statfs, linux_sys_statfs_args{ustr("/"), (uint32_t)sp}), 0);
	KT_ASSERT_EQ(copyin((const void *)sp, b, sizeof(b)), 0);
	KT_EXPECT_EQ(rd32(b), 0x01021994u);
	KT_EXPECT_EQ(rd32(b + 4), (uint32_t)sv.f_frsize);
	KT_EXPECT(near(rd32(b + 8), sv.f_blocks));
	KT_EXPECT(near(rd32(b + 12), sv.f_bfree));
	KT_EXPECT(near(rd32(b + 16), sv.f_bavail));
	KT_EXPECT(near(rd32(b + 20), sv.f_files));
	KT_EXPECT(near(rd32(b + 24), sv.f_ffree));
	// Both counts come from the same record, so this must hold exactly even though each may drift
	// from the native reading.
	KT_EXPECT(rd32(b + 12) <= rd32(b + 8));
	KT_EXPECT_EQ(rd32(b + 28), (uint32_t)sv.f_fsidx.__fsid_val[0]);
	KT_EXPECT_EQ(rd32(b + 32), (uint32_t)sv.f_fsidx.__fsid_val[1]);
	KT_EXPECT_EQ(rd32(b + 36), (uint32_t)sv.f_namemax);
	KT_EXPECT_EQ(rd32(b + 40), 0u);
	KT_EXPECT_EQ(b[64], 0xEE);
	uint8_t f[100];
	memset(f, 0xEE, sizeof(f));
	KT_ASSERT_EQ(copyout(f, (void *)sp, sizeof(f)), 0);
	const long dfd = lopen("/", 0x4000);
	KT_EXPECT_EQ(lsys(linux_sys_fstatfs, linux_sys_fstatfs_args{(int32_t)dfd, (uint32_t)sp}), 0);
	KT_ASSERT_EQ(copyin((const void *)sp, f, sizeof(f)), 0);
	KT_EXPECT_EQ(memcmp(f, b, 8), 0);
	// Bytes 8 to 27 hold the counts that may move between two calls and are left out. The 37 bytes
	// from 28 reach through byte 64, so the fill byte after the record is compared as well.
	KT_EXPECT_EQ(memcmp(f + 28, b + 28, 37), 0);
	// statfs64: 84 bytes and only that size asked for.
	memset(b, 0xEE, sizeof(b));
	KT_ASSERT_EQ(copyout(b, (void *)sp, sizeof(b)), 0);
	KT_EXPECT_EQ(lsys(linux_sys_statfs64, linux_sys_statfs64_args{ustr("/"), 84, (uint32_t)sp}),
	             0);
	KT_ASSERT_EQ(copyin((const void *)sp, b, sizeof(b)), 0);
	// The 64-byte record counts blocks in units of f_frsize, this one in units of f_bsize. With
	// 8192 and 4096 the divisor is 2, and 1000 blocks become 500. It falls back to 1 if f_frsize
	// is zero or larger than f_bsize, so nothing is divided by zero.
	const uint64_t d = sv.f_frsize != 0 && sv.f_bsize / sv.f_frsize != 0 ? sv.f_bsize / sv.f_frsize
	                                                                      : 1;
	KT_EXPECT_EQ(rd32(b), 0x01021994u);
	KT_EXPECT_EQ(rd32(b + 4), (uint32_t)sv.f_bsize);
	KT_EXPECT(near(rd64(b + 8), sv.f_blocks / d));
	KT_EXPECT(near(rd64(b + 16), sv.f_bfree / d));
	KT_EXPECT(near(rd64(b + 24), sv.f_bavail / d));
	KT_EXPECT(near(rd64(b + 32), sv.f_files));
	KT_EXPECT(near(rd64(b + 40), sv.f_ffree));
	KT_EXPECT_EQ(rd32(b + 48), (uint32_t)sv.f_fsidx.__fsid_val[0]);
	KT_EXPECT_EQ(rd32(b + 52), (uint32_t)sv.f_fsidx.__fsid_val[1]);
	KT_EXPECT_EQ(rd32(b + 56), (uint32_t)sv.f_namemax);
	KT_EXPECT_EQ(rd32(b + 60), (uint32_t)sv.f_frsize);
	KT_EXPECT_EQ(b[84], 0xEE);
	// One byte too few, one too many, and the size of the older record: a near miss is refused
	// like any other size.
	static const uint32_t sizes[] = {0, 83, 85, 64};
	for (uint32_t sz : sizes) {
		KT_EXPECT_EQ(lsys(linux_sys_statfs64, linux_sys_statfs64_args{ustr("/"), sz,
		    (uint32_t)sp}), -(long)EINVAL);
		KT_EXPECT_EQ(lsys(linux_sys_fstatfs64, linux_sys_fstatfs64_args{(int32_t)dfd, sz,
		    (uint32_t)sp}), -(long)EINVAL);
	}
	KT_EXPECT_EQ(lsys(linux_sys_fstatfs64, linux_sys_fstatfs64_args{(int32_t)dfd, 84,
	    (uint32_t)sp}), 0);
	KT_EXPECT_EQ(lsys(linux_sys_statfs, linux_sys_statfs_args{ustr("/none"), (uint32_t)sp}),
	             -(long)ENOENT);
	// 16-bit owners: all ones leaves the id as it is.
	const long fd = lopen("/own", 0x40 | 2);
	KT_ASSERT(fd >= 0);
	// Each row starts from the owners the row before it left, so the order matters: 0xFFFF in the
	// second keeps the 1000 set by the first. In the last row the high halves are ignored, and
	// 0x11170 sets 0x1170.
	static const struct {
		uint32_t uid, gid;
		uint32_t want_uid, want_gid;
	} owners[] = {
	    {1000, 2000, 1000, 2000}, {0xFFFF, 3000, 1000, 3000}, {4000, 0xFFFF, 4000, 3000},
	    {0x11170, 0x10005, 0x1170, 5},
	};
	for (int call = 0; call < 3; call++) {
		// Resets the owners before the next call variant, so it cannot pass on values left by the
		// previous one.
		KT_ASSERT_EQ(usys(sys_chown, sys_chown_args{ustr("/own"), 1, 1}), 0);
		for (const auto &o : owners) {
			long r;
			if (call == 0)
				r = lsys(linux_sys_chown16, linux_sys_chown16_args{ustr("/own"), o.uid, o.gid});
			else if (call == 1)
				r = lsys(linux_sys_lchown16, linux_sys_lchown16_args{ustr("/own"), o.uid,
				    o.gid});
			else
				r = lsys(linux_sys_fchown16, linux_sys_fchown16_args{(int32_t)fd, o.uid,
				    o.gid});
			KT_EXPECT_EQ(r, 0);
			struct stat st;
			KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/own"), FOLLOW, &st), 0);
			KT_EXPECT_EQ(st.st_uid, o.want_uid);
			KT_EXPECT_EQ(st.st_gid, o.want_gid);
		}
	}
	// mknod: a FIFO by its type bits, permissions kept.
	KT_EXPECT_EQ(lsys(linux_sys_mknod, linux_sys_mknod_args{ustr("/fifo"), 0x1000 | 0640, 0}),
	             0);
	struct stat st;
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/fifo"), FOLLOW, &st), 0);
	// The type bits select the FIFO, and the 0640 must come through beside them.
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFIFO | 0640));
	KT_EXPECT_EQ(lsys(linux_sys_mknod, linux_sys_mknod_args{ustr("/fifo"), 0x1000 | 0640, 0}),
	             -(long)EEXIST);
	// Lengths in two words.
	KT_EXPECT_EQ(lsys(linux_sys_truncate64, linux_sys_truncate64_args{ustr("/own"), 12345, 0}),
	             0);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/own"), FOLLOW, &st), 0);
	KT_EXPECT_EQ(st.st_size, 12345);
	KT_EXPECT_EQ(lsys(linux_sys_ftruncate64, linux_sys_ftruncate64_args{(int32_t)fd, 777, 0}),
	             0);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/own"), FOLLOW, &st), 0);
	KT_EXPECT_EQ(st.st_size, 777);
	// The high word sets the top bit of the 64-bit length, making it negative as a signed value.
	// The call must fail, and the size must stay at 777.
	KT_EXPECT(lsys(linux_sys_ftruncate64, linux_sys_ftruncate64_args{(int32_t)fd, 0,
	    0x80000000}) < 0);
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/own"), FOLLOW, &st), 0);
	KT_EXPECT_EQ(st.st_size, 777);
}
