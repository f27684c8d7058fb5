// The old-release file-system rows on tmpfs with real user pages: the
// 256-byte file-system record field by field (clamped counts, the type
// numbers, padded names), the mount list in old records, release-3.0
// directory records, old device nodes and file handles.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/mount.h"
#include "sys/kmem.h"
#include "sys/dirent.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/aio.h"
#include "sys/mqueue.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_old.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"


// The workers of the time-taking rows, recording what they were handed.
namespace {
struct {
	int calls, error;
	int a, b;
	uint32_t in, ou, ex;
	bool ts, mask;
	struct timespec t;
	sigset_t m;
	register_t rv;
	int unparks;
} work;

void
saw(const struct timespec *ts, const sigset_t *mask)
{
	// The time and the mask are copied, because the caller's storage may be gone by the time the
	// test looks. When a pointer is null the old copy stays, so a test must check ts or mask
	// before trusting t or m.
	work.calls++;
	work.ts = ts != nullptr;
	if (ts != nullptr)
		work.t = *ts;
	work.mask = mask != nullptr;
	if (mask != nullptr)
		work.m = *mask;
}
} // namespace

// This is the list limit the aio_suspend cases below are built around: 16 entries pass and 17 are
// refused.
u_int aio_listio_max = 16;
int
selcommon(register_t *rv, int nd, uint32_t *in, uint32_t *ou, uint32_t *ex, struct timespec *ts,
          const sigset_t *mask)
{
	saw(ts, mask);
	work.a = nd;
	// User addresses fit in 32 bits here, so the pointers are stored as plain numbers. They are
	// compared with what the test passed and never followed, which lets the tests hand in
	// addresses with nothing meaningful behind them.
	work.in = (uint32_t)(vaddr_t)in;
	work.ou = (uint32_t)(vaddr_t)ou;
	work.ex = (uint32_t)(vaddr_t)ex;
	rv[0] = work.rv;
	return work.error;
}
int
pollcommon(register_t *rv, struct pollfd *fds, u_int nfds, struct timespec *ts,
           const sigset_t *mask)
{
	saw(ts, mask);
	work.a = (int)nfds;
	work.in = (uint32_t)(vaddr_t)fds;
	rv[0] = work.rv;
	return work.error;
}
int
aio_suspend1(struct lwp *, const uint32_t *list, int nent, const struct timespec *ts)
{
	saw(ts, nullptr);
	work.a = nent;
	// The list is read directly, so it must be a kernel copy with at least one entry. Keeping the
	// first and the last entry shows that the whole list arrived: for 16 entries these are list[0]
	// and list[15].
	work.in = list[0];
	work.ou = list[nent - 1];
	return work.error;
}
int
lwp_park(int timo, const void *hint)
{
	saw(nullptr, nullptr);
	// Park keeps its values in a and in, while unpark uses b and ou, so one system call that does
	// both leaves both sets to be checked.
	work.a = timo;
	work.in = (uint32_t)(vaddr_t)hint;
	return work.error;
}
int
lwp_unpark(lwpid_t lid, const void *hint)
{
	// Unpark has a counter of its own and leaves calls alone, so a test can tell an unpark that
	// was skipped from one with zero arguments.
	work.unparks++;
	work.b = lid;
	work.ou = (uint32_t)(vaddr_t)hint;
	return 0;
}
int
mq_send1(int mqdes, const char *msg, size_t len, u_int prio, struct timespec *ts)
{
	saw(ts, nullptr);
	work.a = mqdes;
	work.b = (int)prio;
	work.in = (uint32_t)(vaddr_t)msg;
	work.ou = (uint32_t)len;
	return work.error;
}
int
mq_recv1(int mqdes, char *msg, size_t len, uint32_t *prio, struct timespec *ts, ssize_t *mlen)
{
	// The message length is reported as 33 whatever error is set, so a receive that succeeds must
	// answer 33 and one that fails must answer the error instead.
	saw(ts, nullptr);
	work.a = mqdes;
	work.in = (uint32_t)(vaddr_t)msg;
	work.ou = (uint32_t)len;
	work.ex = (uint32_t)(vaddr_t)prio;
	*mlen = 33;
	return work.error;
}
// The module's record conversions, which this program does not link.
void
cvtstat(const struct stat *sb, struct stat30 *o)
{
	memset(o, 0, sizeof(*o));
	// Only the inode number is carried over and the rest of the record is zero, so no test here
	// can rely on the other fields of an old stat record.
	o->st_ino = sb->st_ino;
}
void
stat_to_stat13(const struct stat *sb, struct stat13 *o)
{
	memset(o, 0, sizeof(*o));
	o->st_ino = (uint32_t)sb->st_ino;
}
void
timeval50_to_timeval(const struct timeval50 *o, struct timeval *tv)
{
	tv->tv_sec = o->tv_sec;
	tv->tv_usec = o->tv_usec;
}
void
timeval_to_timeval50(const struct timeval *tv, struct timeval50 *o)
{
	// The old record has 32-bit seconds, so later times lose their upper bits in this direction;
	// the opposite direction loses nothing.
	o->tv_sec = (int32_t)tv->tv_sec;
	o->tv_usec = (int32_t)tv->tv_usec;
}

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }

uint32_t
le32(const uint8_t *p)
{
	// Copying the bytes lets the tests read a field at any offset without regard to alignment. The
	// value is in the machine's own byte order, which is little-endian where these tests hold.
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

uint16_t
le16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

struct statvfs
full_statvfs(void)
{
	struct statvfs sb;
	memset(&sb, 0, sizeof(sb));
	// The values are chosen to differ, so a field copied from the wrong place shows up. The flags
	// need more than 16 bits to tell the cut copy from the full one, and f_bsize differs from
	// f_frsize because the old record takes the latter as its block size.
	sb.f_flag = 0x12345;
	sb.f_frsize = 4096;
	sb.f_bsize = 512;
	sb.f_iosize = 8192;
	sb.f_blocks = 1000;
	sb.f_bfree = 600;
	sb.f_bresvd = 100;
	sb.f_files = 77;
	sb.f_ffree = 66;
	sb.f_fsidx.__fsid_val[0] = 0x11111111;
	sb.f_fsidx.__fsid_val[1] = 0x22222222;
	sb.f_owner = 1234;
	strlcpy(sb.f_fstypename, "ffs", sizeof(sb.f_fstypename));
	strlcpy(sb.f_mntonname, "/mnt", sizeof(sb.f_mntonname));
	strlcpy(sb.f_mntfromname, "/dev/wd0a", sizeof(sb.f_mntfromname));
	return sb;
}

} // namespace

KTEST(compat_vfs, the_256_byte_record_field_by_field)
{
	struct statvfs sb = full_statvfs();
	// Eight bytes beyond the 256 of the record act as a guard; the first of them must still be
	// 0xEE after the conversion.
	uint8_t o[256 + 8];
	memset(o, 0xEE, sizeof(o));
	statvfs_to_old_statfs(&sb, (struct old_statfs *)o);
	KT_EXPECT_EQ(le16(o + 0), 1u);		// type: ffs
	KT_EXPECT_EQ(le16(o + 2), 0x2345u);	// the flags' low half
	// These are the 14 words from offset 4 up to the type name at 60. The fifth is the available
	// count, 600 free less 100 reserved, or 500. The flags appear again in full at offset 44, and
	// three zero words fill the gap before the names.
	const uint32_t words[] = {4096, 8192, 1000, 600, 500, 77, 66, 0x11111111, 0x22222222,
	    1234, 0x12345, 0, 0, 0};
	for (size_t i = 0; i < __arraycount(words); i++)
		KT_EXPECT_EQ(le32(o + 4 + 4 * i), words[i]);
	// The three names take 16 bytes from 60, 90 from 76 and 90 from 166, which ends exactly at
	// 256. The padding loops start right after each text, for example at 166 + 9 = 175 for the
	// device name.
	KT_EXPECT_STREQ((const char *)o + 60, "ffs");
	KT_EXPECT_STREQ((const char *)o + 76, "/mnt");
	KT_EXPECT_STREQ((const char *)o + 166, "/dev/wd0a");
	// Padded with zeros to each field's end, and nothing past 256.
	for (int i = 63; i < 76; i++)
		KT_EXPECT_EQ(o[i], 0);
	for (int i = 80; i < 166; i++)
		KT_EXPECT_EQ(o[i], 0);
	for (int i = 175; i < 256; i++)
		KT_EXPECT_EQ(o[i], 0);
	KT_EXPECT_EQ(o[256], 0xEE);

	// Counts past 31 bits are clamped; the available blocks both ways.
	const struct {
		uint64_t v;
		uint32_t want;
	} clamp[] = {{0x7FFFFFFE, 0x7FFFFFFE}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, 0x7FFFFFFF},
	    {0xFFFFFFFFFFull, 0x7FFFFFFF}};
	// With nothing reserved the available count equals the free count, so all seven words from
	// offset 4 to 28 must show the same clamped value.
	for (const auto &c : clamp) {
		sb = full_statvfs();
		sb.f_frsize = (u_long)c.v;
		sb.f_iosize = (u_long)c.v;
		sb.f_blocks = c.v;
		sb.f_bfree = c.v;
		sb.f_bresvd = 0;
		sb.f_files = c.v;
		sb.f_ffree = c.v;
		statvfs_to_old_statfs(&sb, (struct old_statfs *)o);
		for (int i = 0; i < 7; i++)
			KT_EXPECT_EQ(le32(o + 4 + 4 * i), c.want);
	}
	// Available blocks are free less reserved, and may be negative: 3 - 10 gives -7. The limit
	// applies to the difference, not to the parts: 0x80000005 - 7 is 0x7FFFFFFE and stays, while
	// 0x80000005 - 5 is 0x80000000 and is cut to 0x7FFFFFFF. The lower limit is -0x7FFFFFFF, one
	// above the smallest 32-bit number.
	const struct {
		uint64_t bfree, bresvd;
		int32_t want;
	} avail[] = {{10, 3, 7}, {3, 10, -7}, {0x80000000ull + 5, 5, 0x7FFFFFFF},
	    {0x80000000ull + 5, 6, 0x7FFFFFFF}, {0x80000000ull + 5, 7, 0x7FFFFFFE},
	    {0, 0x7FFFFFFF, -0x7FFFFFFF}, {0, 0x80000000ull, -0x7FFFFFFF},
	    {0, 0x7FFFFFFE, -0x7FFFFFFE}};
	for (const auto &c : avail) {
		sb = full_statvfs();
		sb.f_bfree = c.bfree;
		sb.f_bresvd = c.bresvd;
		statvfs_to_old_statfs(&sb, (struct old_statfs *)o);
		KT_EXPECT_EQ((int32_t)le32(o + 20), c.want);
	}
	// The old type numbers by name; others 0.
	const struct {
		const char *name;
		uint16_t n;
	} types[] = {{"ffs", 1}, {"nfs", 2}, {"mfs", 3}, {"msdos", 4}, {"cd9660", 5},
	    {"fdesc", 6}, {"kernfs", 7}, {"afs", 9}, {"tmpfs", 0}, {"ffsx", 0}, {"ff", 0},
	    {"", 0}, {"procfs", 0}};
	// The whole name must match: "ffsx" and "ff" would slip through a comparison by prefix. A type
	// with no old number, tmpfs among them, gets 0.
	for (const auto &t : types) {
		sb = full_statvfs();
		strlcpy(sb.f_fstypename, t.name, sizeof(sb.f_fstypename));
		statvfs_to_old_statfs(&sb, (struct old_statfs *)o);
		KT_EXPECT_EQ(le16(o), t.n);
	}
	// Names cut to their old fields with a zero at the end.
	sb = full_statvfs();
	// The runs are longer than the old fields but end before a zero left from the cleared record,
	// so the source strings are still terminated. In the 16-byte type field 15 letters remain and
	// byte 75 is the zero; the 90-byte fields keep 89 letters and end at 165 and 255.
	memset(sb.f_fstypename, 'T', 31);
	memset(sb.f_mntonname, 'O', 200);
	memset(sb.f_mntfromname, 'F', 200);
	statvfs_to_old_statfs(&sb, (struct old_statfs *)o);
	KT_EXPECT_EQ(o[74], 'T');
	KT_EXPECT_EQ(o[75], 0);
	KT_EXPECT_EQ(o[164], 'O');
	KT_EXPECT_EQ(o[165], 0);
	KT_EXPECT_EQ(o[254], 'F');
	KT_EXPECT_EQ(o[255], 0);
}

KTEST(compat_vfs, statfs_rows_on_the_root)
{
	tmpfs_env_boot(0);
	struct statvfs *sb = (struct statvfs *)kmem_zalloc(sizeof(*sb), KM_SLEEP);
	// The native record of the same mount is the reference for the old ones, so the test does not
	// depend on what values tmpfs reports.
	KT_ASSERT_EQ(do_sys_pstatvfs(curlwp_get(), (const char *)(vaddr_t)ustr("/"), 0, sb), 0);
	uint8_t *rec = (uint8_t *)ukva(UBUF);
	memset(rec, 0xEE, 600);
	KT_ASSERT_EQ(usys(compat_20_sys_statfs, compat_20_sys_statfs_args{ustr("/"), (uint32_t)UBUF}),
	    0);
	// tmpfs's block counts move with the memory it has; its sizes and
	// names do not.
	KT_EXPECT_EQ(le16(rec), 0u);
	KT_EXPECT_EQ(le32(rec + 4), (uint32_t)sb->f_frsize);
	KT_EXPECT_EQ(le32(rec + 8), (uint32_t)sb->f_iosize);
	KT_EXPECT_EQ(le32(rec + 40), (uint32_t)sb->f_owner);
	KT_EXPECT_EQ(le32(rec + 44), (uint32_t)sb->f_flag);
	// Comparing with the full native name works because the names on the root mount are shorter
	// than the old fields; a longer one would come back cut.
	KT_EXPECT_STREQ((const char *)rec + 60, sb->f_fstypename);
	KT_EXPECT_STREQ((const char *)rec + 76, sb->f_mntonname);
	KT_EXPECT_EQ(rec[256], 0xEE);
	// The same through a descriptor.
	const int fd = (int)u_open("/", O_RDONLY);
	KT_ASSERT(fd >= 0);
	memset(rec, 0xEE, 600);
	KT_ASSERT_EQ(usys(compat_20_sys_fstatfs, compat_20_sys_fstatfs_args{fd, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(le32(rec + 4), (uint32_t)sb->f_frsize);
	KT_EXPECT_STREQ((const char *)rec + 76, sb->f_mntonname);
	KT_EXPECT_EQ(rec[256], 0xEE);
	// Errors: no such path, a bad descriptor, a record out of reach.
	KT_EXPECT_EQ(usys(compat_20_sys_statfs, compat_20_sys_statfs_args{ustr("/none"),
	    (uint32_t)UBUF}), -(long)ENOENT);
	KT_EXPECT_EQ(usys(compat_20_sys_fstatfs, compat_20_sys_fstatfs_args{99, (uint32_t)UBUF}),
	    -(long)EBADF);
	KT_EXPECT_EQ(usys(compat_20_sys_statfs, compat_20_sys_statfs_args{ustr("/"), 0x3000000}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_20_sys_fstatfs, compat_20_sys_fstatfs_args{fd, 0x3000000}),
	    -(long)EFAULT);
	u_close(fd);

	// The mount list: the count with no buffer, whole records only.
	const long n = usys(compat_20_sys_getfsstat, compat_20_sys_getfsstat_args{0, 0, 1});
	KT_ASSERT(n >= 1);
	memset(rec, 0xEE, 600);
	// One byte short of a record gives an answer of 0 and an untouched buffer; 256 bytes give one
	// record. With a buffer the answer counts the records written, not the mounts that exist.
	KT_EXPECT_EQ(usys(compat_20_sys_getfsstat, compat_20_sys_getfsstat_args{(uint32_t)UBUF, 255,
	    1}), 0L);
	KT_EXPECT_EQ(rec[0], 0xEE);
	KT_EXPECT_EQ(usys(compat_20_sys_getfsstat, compat_20_sys_getfsstat_args{(uint32_t)UBUF, 256,
	    1}), 1L);
	KT_EXPECT_STREQ((const char *)rec + 76, sb->f_mntonname);
	KT_EXPECT_EQ(le32(rec + 4), (uint32_t)sb->f_frsize);
	KT_EXPECT_EQ(rec[256], 0xEE);
	// The kernel allocator has to be told the size again when freeing, and it must be the size
	// that was allocated.
	kmem_free(sb, sizeof(*sb));
}

KTEST(compat_vfs, release_30_directory_records)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);
	// The lengths 1, 3, 4 and 15 cover the rounding of the record length: 1 + 12 = 13 and 3 + 12 =
	// 15 both go down to 12, 4 + 12 stays at 16, and 15 + 12 = 27 goes down to 24. Even the
	// tightest case keeps one zero after the name, as 8 + 15 + 1 = 24.
	const char *names[] = {"a", "bcd", "efgh", "long-name-of-13"};
	for (const char *nm : names) {
		char path[32] = "/d/";
		strlcat(path, nm, sizeof(path));
		const long fd = u_open(path, O_RDWR | O_CREAT);
		KT_ASSERT(fd >= 0);
		u_close((int)fd);
	}
	const int fd = (int)u_open("/d", O_RDONLY);
	KT_ASSERT(fd >= 0);
	uint8_t *buf = (uint8_t *)ukva(UBUF);
	memset(buf, 0xEE, 4096);
	const long got = usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, (uint32_t)UBUF,
	    4096});
	KT_ASSERT(got > 0);
	// Each: ino (4), length (2), type, name length, the name, zeros to a
	// length of (name + 12) rounded down to 4.
	int seen = 0;
	for (long pos = 0; pos < got;) {
		const uint8_t *r = buf + pos;
		const uint16_t reclen = le16(r + 4);
		const uint8_t namlen = r[7];
		// A zero length would keep pos where it is and the loop would never end, so this has to
		// stop the test at once.
		KT_ASSERT(reclen > 0);
		KT_EXPECT_EQ(reclen, (uint16_t)((namlen + 12) & ~3));
		KT_EXPECT(le32(r) != 0);
		// The search runs one byte past the name, so it proves both that there is no zero inside
		// the name and that one follows it directly.
		KT_EXPECT_EQ(strnlen((const char *)r + 8, namlen + 1), (size_t)namlen);
		for (int i = 8 + namlen; i < reclen; i++)
			KT_EXPECT_EQ(r[i], 0);
		for (const char *nm : names)
			if (strlen(nm) == namlen && memcmp(r + 8, nm, namlen) == 0) {
				// The lengths are compared first, so a short name such as "a" cannot match the
				// start of a longer one. The dot entries match none of the names and are not
				// counted.
				seen++;
				KT_EXPECT_EQ(r[6], (uint8_t)DT_REG);
			}
		if (namlen == 1 && r[8] == '.')
			KT_EXPECT_EQ(r[6], (uint8_t)DT_DIR);
		pos += reclen;
	}
	KT_EXPECT_EQ(seen, 4);
	KT_EXPECT_EQ(buf[got], 0xEE);
	// At the end: nothing more.
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, (uint32_t)UBUF,
	    4096}), 0L);
	// From the start again with room for less than one record: none, and
	// the offset stays where it was.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{fd, 0, 0, 0, 0}), 0);
	// Eight bytes cannot hold even the smallest record of 12. The answer is 0, the same as at the
	// end of the directory, so a caller cannot tell the two apart by the result.
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, (uint32_t)UBUF,
	    8}), 0L);
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, (uint32_t)UBUF,
	    0}), 0L);
	// Getting the full byte count again proves that the two short calls did not move the offset.
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, (uint32_t)UBUF,
	    4096}), got);
	// A buffer out of reach: EFAULT.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{fd, 0, 0, 0, 0}), 0);
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{fd, 0x3000000,
	    4096}), -(long)EFAULT);
	u_close(fd);
	// Not a directory; not open for reading; not open.
	const int f = (int)u_open("/d/a", O_RDONLY);
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{f, (uint32_t)UBUF,
	    4096}), -(long)EINVAL);
	u_close(f);
	const int w = (int)u_open("/d/a", O_WRONLY);
	// This is a plain file as well, yet the answer is EBADF and not EINVAL, so the open mode is
	// checked before the kind of file.
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{w, (uint32_t)UBUF,
	    4096}), -(long)EBADF);
	u_close(w);
	KT_EXPECT_EQ(usys(compat_30_sys_getdents, compat_30_sys_getdents_args{77, (uint32_t)UBUF,
	    4096}), -(long)EBADF);
}

KTEST(compat_vfs, old_device_nodes)
{
	tmpfs_env_boot(0);
	KT_EXPECT_EQ(usys(compat_50_sys_mknod, compat_50_sys_mknod_args{ustr("/dev0"),
	    S_IFCHR | 0640, 0x0A0B}), 0L);
	struct stat st;
	// The node is read back through the native stat path, which shows that the old device number
	// was stored unchanged and that type and permission bits both arrived.
	KT_ASSERT_EQ(do_sys_stat((const char *)(vaddr_t)ustr("/dev0"), NOFOLLOW, &st), 0);
	KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFCHR);
	KT_EXPECT_EQ(st.st_mode & 07777, (mode_t)0640);
	KT_EXPECT_EQ((uint32_t)st.st_rdev, 0x0A0Bu);
	KT_EXPECT_EQ(usys(compat_50_sys_mknod, compat_50_sys_mknod_args{ustr("/dev0"),
	    S_IFCHR | 0640, 0}), -(long)EEXIST);
	KT_EXPECT_EQ(usys(compat_50_sys_mknod, compat_50_sys_mknod_args{ustr("/none/x"),
	    S_IFCHR | 0640, 0}), -(long)ENOENT);
}

KTEST(compat_vfs, select_poll_and_park_take_old_times)
{
	tmpfs_env_boot(0);
	uint8_t *u = (uint8_t *)ukva(UBUF);
	// select: seconds and microseconds, out of range kept out of range.
	const struct {
		// Microseconds are multiplied by 1000, so 999999 becomes 999999000. Values outside 0 to
		// 999999 become -1 nanosecond, which is still out of range, so the worker gets a time it
		// can refuse; 1000000 must not turn into a whole extra second. Negative seconds are passed
		// on as they are.
		int32_t sec, usec;
		long nsec;
	} tvs[] = {{3, 0, 0}, {3, 999999, 999999000}, {0, 1, 1000}, {5, 1000000, -1},
	    {5, -1, -1}, {-2, 5, 5000}};
	for (const auto &c : tvs) {
		const int32_t tv[2] = {c.sec, c.usec};
		memcpy(u, tv, 8);
		work = {};
		work.rv = 2;
		KT_EXPECT_EQ(usys(compat_50_sys_select, compat_50_sys_select_args{9, UBUF + 0x100,
		    UBUF + 0x200, UBUF + 0x300, (uint32_t)UBUF}), 2L);
		KT_EXPECT_EQ(work.a, 9);
		KT_EXPECT_EQ(work.in, (uint32_t)UBUF + 0x100);
		KT_EXPECT_EQ(work.ou, (uint32_t)UBUF + 0x200);
		KT_EXPECT_EQ(work.ex, (uint32_t)UBUF + 0x300);
		KT_EXPECT(work.ts && !work.mask);
		KT_EXPECT_EQ((long)work.t.tv_sec, (long)c.sec);
		KT_EXPECT_EQ(work.t.tv_nsec, c.nsec);
	}
	work = {};
	// A null time means no time-out, so the worker must get a null pointer and not a time of zero,
	// which would make it return at once.
	KT_EXPECT_EQ(usys(compat_50_sys_select, compat_50_sys_select_args{1, 0, 0, 0, 0}), 0L);
	KT_EXPECT(!work.ts);
	KT_EXPECT_EQ(usys(compat_50_sys_select, compat_50_sys_select_args{1, 0, 0, 0, 0x3000000}),
	    -(long)EFAULT);
	// The worker's error has to come back as the result of the call, here as -EINTR, in place of
	// the count.
	work.error = EINTR;
	KT_EXPECT_EQ(usys(compat_50_sys_select, compat_50_sys_select_args{1, 0, 0, 0, 0}),
	    -(long)EINTR);

	// pselect and pollts: an 8-byte time and the current signal set.
	const int32_t ts[2] = {7, 123456789};
	memcpy(u, ts, 8);
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	// Signal 40 lies beyond the first 32, so a copy of only the first word of the set would lose
	// it.
	sigaddset(&mask, 40);
	memcpy(u + 16, &mask, sizeof(mask));
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_pselect, compat_50_sys_pselect_args{4, UBUF + 0x100, 0, 0,
	    (uint32_t)UBUF, (uint32_t)UBUF + 16}), 0L);
	KT_EXPECT(work.ts && work.mask);
	KT_EXPECT_EQ((long)work.t.tv_sec, 7L);
	KT_EXPECT_EQ(work.t.tv_nsec, 123456789L);
	KT_EXPECT(sigismember(&work.m, SIGUSR1) && sigismember(&work.m, 40));
	KT_EXPECT(!sigismember(&work.m, SIGUSR2));
	KT_EXPECT_EQ(work.a, 4);
	KT_EXPECT_EQ(work.in, (uint32_t)UBUF + 0x100);
	KT_EXPECT_EQ(work.ou, 0u);
	KT_EXPECT_EQ(work.ex, 0u);
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_pselect, compat_50_sys_pselect_args{2, 0, UBUF + 0x200,
	    UBUF + 0x300, 0, 0}), 0L);
	KT_EXPECT(!work.ts && !work.mask);
	KT_EXPECT_EQ(work.in, 0u);
	KT_EXPECT_EQ(work.ou, (uint32_t)UBUF + 0x200);
	KT_EXPECT_EQ(work.ex, (uint32_t)UBUF + 0x300);
	work = {};
	work.rv = 1;
	KT_EXPECT_EQ(usys(compat_50_sys_pollts, compat_50_sys_pollts_args{UBUF + 0x100, 3,
	    (uint32_t)UBUF, 0}), 1L);
	KT_EXPECT(work.ts && !work.mask);
	KT_EXPECT_EQ(work.a, 3);
	KT_EXPECT_EQ(work.in, (uint32_t)UBUF + 0x100);
	KT_EXPECT_EQ(work.t.tv_nsec, 123456789L);
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_pollts, compat_50_sys_pollts_args{UBUF + 0x100, 3, 0,
	    (uint32_t)UBUF + 16}), 0L);
	KT_EXPECT(!work.ts && work.mask);
	// The count is kept so that the calls below can be shown to fail before any worker is reached.
	// One of them has a good time and a bad mask, so both must be read before the worker is
	// called.
	const int calls = work.calls;
	KT_EXPECT_EQ(usys(compat_50_sys_pselect, compat_50_sys_pselect_args{4, 0, 0, 0, 0x3000000,
	    0}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_pselect, compat_50_sys_pselect_args{4, 0, 0, 0,
	    (uint32_t)UBUF, 0x3000000}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_pollts, compat_50_sys_pollts_args{0, 0, 0x3000000, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_pollts, compat_50_sys_pollts_args{0, 0, 0, 0x3000000}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(work.calls, calls);

	// aio_suspend: 1 to the list limit of entries, their addresses as
	// given.
	const uint32_t list[17] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000,
	    0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000, 0xF000, 0x10000, 0x11000};
	memcpy(u + 0x400, list, sizeof(list));
	// A count outside 1 to 16 gives EAGAIN without reaching the worker. The list has 17 entries in
	// memory, so it is the limit that stops the last case and not an unreadable address.
	const struct {
		int nent;
		long want;
	} nents[] = {{0, -EAGAIN}, {-1, -EAGAIN}, {1, 0}, {16, 0}, {17, -EAGAIN}};
	for (const auto &c : nents) {
		work = {};
		KT_EXPECT_EQ(usys(compat_50_sys_aio_suspend, compat_50_sys_aio_suspend_args{
		    (uint32_t)UBUF + 0x400, c.nent, 0}), c.want);
		KT_EXPECT_EQ(work.calls, c.want == 0 ? 1 : 0);
		if (c.want == 0) {
			KT_EXPECT_EQ(work.a, c.nent);
			KT_EXPECT_EQ(work.in, 0x1000u);
			KT_EXPECT_EQ(work.ou, list[c.nent - 1]);
			KT_EXPECT(!work.ts);
		}
	}
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_aio_suspend, compat_50_sys_aio_suspend_args{
	    (uint32_t)UBUF + 0x400, 2, (uint32_t)UBUF}), 0L);
	KT_EXPECT(work.ts);
	KT_EXPECT_EQ((long)work.t.tv_sec, 7L);
	KT_EXPECT_EQ(usys(compat_50_sys_aio_suspend, compat_50_sys_aio_suspend_args{0x3000000, 2,
	    0}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_aio_suspend, compat_50_sys_aio_suspend_args{
	    (uint32_t)UBUF + 0x400, 2, 0x3000000}), -(long)EFAULT);
	// The code is the same as for a bad count, but two entries are a valid count, so here it must
	// come from the worker.
	work.error = EAGAIN;
	KT_EXPECT_EQ(usys(compat_50_sys_aio_suspend, compat_50_sys_aio_suspend_args{
	    (uint32_t)UBUF + 0x400, 2, 0}), -(long)EAGAIN);

	// Message queues: the old time, the message and its length as given;
	// a receive answers the length.
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedsend, compat_50_sys_mq_timedsend_args{5,
	    UBUF + 0x100, 40, 3, (uint32_t)UBUF}), 0L);
	KT_EXPECT_EQ(work.a, 5);
	KT_EXPECT_EQ(work.b, 3);
	KT_EXPECT_EQ(work.in, (uint32_t)UBUF + 0x100);
	KT_EXPECT_EQ(work.ou, 40u);
	KT_EXPECT(work.ts);
	KT_EXPECT_EQ(work.t.tv_nsec, 123456789L);
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedsend, compat_50_sys_mq_timedsend_args{5,
	    UBUF + 0x100, 40, 3, 0}), 0L);
	KT_EXPECT(!work.ts);
	// The record is not cleared first, but the send before this had no time, so a true ts can only
	// come from the receive.
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedreceive, compat_50_sys_mq_timedreceive_args{6,
	    UBUF + 0x100, 50, UBUF + 0x500, (uint32_t)UBUF}), 33L);
	KT_EXPECT_EQ(work.a, 6);
	KT_EXPECT_EQ(work.ou, 50u);
	KT_EXPECT_EQ(work.ex, (uint32_t)UBUF + 0x500);
	KT_EXPECT(work.ts);
	work.error = EMSGSIZE;
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedreceive, compat_50_sys_mq_timedreceive_args{6,
	    UBUF + 0x100, 50, 0, 0}), -(long)EMSGSIZE);
	// With the worker's error cleared, the unreadable time is the only thing left that can make
	// the next two calls fail.
	work.error = 0;
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedsend, compat_50_sys_mq_timedsend_args{5, 0, 0, 0,
	    0x3000000}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_mq_timedreceive, compat_50_sys_mq_timedreceive_args{5, 0, 0,
	    0, 0x3000000}), -(long)EFAULT);

	// Park: unpark first, then the sleep with no time-out.
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys__lwp_park, compat_50_sys__lwp_park_args{0, 12,
	    UBUF + 0x100, UBUF + 0x200}), 0L);
	// The thread to wake and its hint go to unpark, and the caller's own hint goes to park. The
	// two hints differ by 0x100, so swapping them would show.
	KT_EXPECT_EQ(work.b, 12);
	KT_EXPECT_EQ(work.ou, (uint32_t)UBUF + 0x200);
	KT_EXPECT_EQ(work.a, 0);
	KT_EXPECT_EQ(work.in, (uint32_t)UBUF + 0x100);
	KT_EXPECT_EQ(work.unparks, 1);
	work = {};
	KT_EXPECT_EQ(usys(compat_50_sys__lwp_park, compat_50_sys__lwp_park_args{0, 0, 0, 0}), 0L);
	// Thread number 0 means that nobody is to be woken, so the call goes straight to the sleep.
	KT_EXPECT_EQ(work.unparks, 0);
	KT_EXPECT_EQ(usys(compat_50_sys__lwp_park, compat_50_sys__lwp_park_args{0x3000000, 0, 0,
	    0}), -(long)EFAULT);
}

KTEST(compat_vfs, timers_and_ntp_in_old_records)
{
	tmpfs_env_boot(0);
	// No such timer: the worker's error, nothing written.
	uint8_t *u = (uint8_t *)ukva(UBUF);
	memset(u, 0xEE, 64);
	KT_EXPECT_EQ(usys(compat_50_sys_timer_gettime, compat_50_sys_timer_gettime_args{7,
	    (uint32_t)UBUF}), -(long)EINVAL);
	KT_EXPECT_EQ(u[0], 0xEE);
	// Timer 7 does not exist here either, yet the answer is EFAULT, so the new value is read
	// before the timer is looked up.
	KT_EXPECT_EQ(usys(compat_50_sys_timer_settime, compat_50_sys_timer_settime_args{7, 0,
	    0x3000000, 0}), -(long)EFAULT);
	// ntp_gettime: the 24-byte record, and the state as the answer.
	memset(u, 0xEE, 64);
	const long st = usys(compat_50_sys___ntp_gettime30, compat_50_sys___ntp_gettime30_args{
	    (uint32_t)UBUF});
	KT_EXPECT(st >= 0);
	// The record ends at byte 24, so this byte must stay as filled. The word at offset 4 holds the
	// nanoseconds and must be below one full second.
	KT_EXPECT_EQ(u[24], 0xEE);
	KT_EXPECT(le32(u + 4) < 1000000000u);
	// Without a record to fill, the call still answers the clock state, and it must be the same
	// state as a moment ago.
	KT_EXPECT_EQ(usys(compat_50_sys___ntp_gettime30, compat_50_sys___ntp_gettime30_args{0}), st);
	KT_EXPECT_EQ(usys(compat_50_sys___ntp_gettime30, compat_50_sys___ntp_gettime30_args{
	    0x3000000}), -(long)EFAULT);
	// adjtime: the old delta out when asked.
	memset(u, 0xEE, 64);
	// A delta of zero leaves the clock alone. The old delta goes to bytes 16 to 23, so byte 24
	// guards its end.
	const int32_t d[2] = {0, 0};
	memcpy(u, d, 8);
	KT_EXPECT_EQ(usys(compat_50_sys_adjtime, compat_50_sys_adjtime_args{(uint32_t)UBUF,
	    (uint32_t)UBUF + 16}), 0L);
	KT_EXPECT_EQ(u[24], 0xEE);
	KT_EXPECT_EQ(usys(compat_50_sys_adjtime, compat_50_sys_adjtime_args{0x3000000, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_50_sys_adjtime, compat_50_sys_adjtime_args{0, 0x3000000}),
	    -(long)EFAULT);
	// Not for an unprivileged caller.
	tmpfs_env_become(1000, 1000);
	// The change of user lasts for the rest of the test, so this has to come after the calls that
	// need privilege.
	KT_EXPECT_EQ(usys(compat_50_sys_adjtime, compat_50_sys_adjtime_args{(uint32_t)UBUF, 0}),
	    -(long)EPERM);
}
