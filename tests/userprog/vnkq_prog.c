// Run as the first program of a root image: vnode events as a program
// sees them through kqueue on the ext2 root, on FFS (second disk) and on
// tmpfs, one "fs what: value" line per answer, then it halts the board.
#include "lib.h"

// Puts the same sequence of file operations to several mounted file systems and prints which vnode
// notes kqueue gives for each. CALL makes six-word system call stubs that return the result, or
// the negated error number when the kernel sets carry, so error 17 comes back as -17. main mounts
// each file system and passes its mount point to run, which registers notes through watch,
// performs an operation and collects what it raised with fired before going on. Path slots, the
// last event and the printed name are shared static state.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_chmod, 15)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_revoke, 56)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_reboot, 208)
CALL(u_kqueue, 344)
CALL(u_mount, 410)
CALL(u_kevent, 435)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(x))
enum { O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200, RB_HALT = 8 };
enum { EVFILT_READ = 0, EVFILT_WRITE = 1, EVFILT_VNODE = 3 };
enum { EV_ADD = 1, EV_ONESHOT = 0x10, EV_CLEAR = 0x20, EV_EOF = 0x8000 };
#define TIOCDRAIN 0x2000745eu
// Answers print as decimal sums of these bits, so NOTE_WRITE (2) with NOTE_EXTEND (4) reads as 6.
#define ALL_NOTES 0x7fu

// Packing drops the four bytes of tail padding that the alignment of the 64-bit data field would
// bring: 28 bytes instead of 32.
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
static const struct ts64 zero = {0, 0, 0};

struct tmpfs_args {
	int32_t version;
	uint32_t nodes_max[2];
	uint32_t size_max[2];
	uint32_t root_uid, root_gid, root_mode;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct tmpfs_args) == 32, "tmpfs_args");

static const char *fsname;
static char path_buf[4][64];

static void
line(const char *what, int v)
{
	out_str(fsname);
	out_str(" ");
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

// The result points into the slot and lasts until that slot is used again: run keeps 0 and 1 for
// the directory and its file, and reuses 2 and 3. Base, name and terminator must fit in 64 bytes.
static const char *
at(int slot, const char *base, const char *name)
{
	char *p = path_buf[slot];
	size_t n = 0;
	for (const char *s = base; *s; s++)
		p[n++] = *s;
	for (const char *s = name; *s; s++)
		p[n++] = *s;
	p[n] = 0;
	return p;
}

// Only submits the change: with no room given for events, nothing pending is taken from the queue
// here.
static int
watch(int kq, int fd, int filter, uint32_t flags, uint32_t fflags)
{
	struct kev k = {U(fd), filter, flags, fflags, 0, 0};
	return u_kevent(U(kq), U(&k), 1, 0, 0, U(&zero));
}

static struct kev got;

// The notes that fired since the last call (an EV_CLEAR note gathers
// them), or 0 when none did.
static int
fired(int kq)
{
	// Cleared first so that got.flags reads 0 after a poll that finds nothing; run looks at got
	// after the return.
	memset(&got, 0, sizeof(got));
	int n = u_kevent(U(kq), 0, 0, U(&got), 1, U(&zero));
	return n == 1 ? (int)got.fflags : n;
}

static void
run(const char *name, const char *base)
{
	fsname = name;
	const char *dir = at(0, base, "/kqd");
	line("mkdir", u_mkdir(U(dir), 0755, 0, 0, 0, 0));
	int dfd = u_open(U(dir), O_RDONLY, 0, 0, 0, 0);
	int kqd = u_kqueue(0, 0, 0, 0, 0, 0), kqf = u_kqueue(0, 0, 0, 0, 0, 0);
	int kqr = u_kqueue(0, 0, 0, 0, 0, 0);
	line("watch dir", watch(kqd, dfd, EVFILT_VNODE, EV_ADD | EV_CLEAR, ALL_NOTES));
	line("nothing yet", fired(kqd));

	const char *f = at(1, base, "/kqd/f");
	int fd = u_open(U(f), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	line("create: dir", fired(kqd));
	line("watch file", watch(kqf, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, ALL_NOTES));
	u_write(U(fd), U("hello"), 5, 0, 0, 0);
	line("append: file", fired(kqf));
	// A second open has its own offset, 0, so these two bytes replace the start of the five
	// already written and the size stays 5.
	int fd2 = u_open(U(f), O_RDWR, 0, 0, 0, 0);
	u_write(U(fd2), U("HE"), 2, 0, 0, 0);
	line("overwrite: file", fired(kqf));
	u_chmod(U(f), 0600, 0, 0, 0, 0);
	line("chmod: file", fired(kqf));

	const char *g = at(2, base, "/kqd/g"), *h = at(3, base, "/kqd/h");
	line("link", u_link(U(f), U(g), 0, 0, 0, 0));
	line("link: file", fired(kqf));
	line("link: dir", fired(kqd));
	line("rename", u_rename(U(g), U(h), 0, 0, 0, 0));
	line("rename: file", fired(kqf));
	line("rename: dir", fired(kqd));
	line("unlink one of two", u_unlink(U(h), 0, 0, 0, 0, 0));
	line("unlink one of two: file", fired(kqf));
	line("unlink one of two: dir", fired(kqd));

	const char *sub = at(2, base, "/kqd/sub");
	u_mkdir(U(sub), 0755, 0, 0, 0, 0);
	line("mkdir: dir", fired(kqd));
	u_rmdir(U(sub), 0, 0, 0, 0, 0);
	line("rmdir: dir", fired(kqd));

	// The read filter counts what lies past the descriptor's offset.
	int fd3 = u_open(U(f), O_RDONLY, 0, 0, 0, 0);
	// fd3 has read nothing, so all 5 bytes of the file lie ahead of it. Without EV_CLEAR the note
	// stays ready as long as they do.
	line("watch read", watch(kqr, fd3, EVFILT_READ, EV_ADD, 0));
	line("read ready", u_kevent(U(kqr), 0, 0, U(&got), 1, U(&zero)));
	line("read data", (int)got.data);
	line("write filter", watch(kqr, fd3, EVFILT_WRITE, EV_ADD, 0));

	// A second file gone with its last name.
	const char *e = at(3, base, "/kqd/e");
	int efd = u_open(U(e), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	int kqe = u_kqueue(0, 0, 0, 0, 0, 0);
	watch(kqe, efd, EVFILT_VNODE, EV_ADD | EV_CLEAR, ALL_NOTES);
	// Throws away the notes from creating e, so that the directory's next answer covers the unlink
	// alone.
	fired(kqd);
	// efd stays open across the unlink, so the file's note is still there to be polled after the
	// name has gone.
	u_unlink(U(e), 0, 0, 0, 0, 0);
	line("unlink last: file", fired(kqe));
	line("unlink last: dir", fired(kqd));

	// Revoking the file ends both kinds of notes.
	line("revoke", u_revoke(U(f), 0, 0, 0, 0, 0));
	line("revoke: file", fired(kqf));
	// Uses the event that the line above left in got, so it has to come before the next poll
	// overwrites it.
	line("revoke: file eof", (got.flags & EV_EOF) != 0);
	line("revoke: read", u_kevent(U(kqr), 0, 0, U(&got), 1, U(&zero)));
	// Both flags together print as 32784 (0x8000 + 0x10).
	line("revoke: read flags", (int)(got.flags & (EV_EOF | EV_ONESHOT)));
	line("revoke: read gone", u_kevent(U(kqr), 0, 0, U(&got), 1, U(&zero)));

	int fds[] = {fd, fd2, fd3, efd, dfd, kqd, kqf, kqr, kqe};
	for (unsigned i = 0; i < sizeof(fds) / sizeof(fds[0]); i++)
		u_close(U(fds[i]), 0, 0, 0, 0, 0);
	// f is the last name left in the directory, which must be empty for rmdir to succeed.
	u_unlink(U(f), 0, 0, 0, 0, 0);
	line("cleanup", u_rmdir(U(dir), 0, 0, 0, 0, 0));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The root comes up read-only.
	static const uint32_t noargs[1] = {0};
	fsname = "ext2";
	line("remount", u_mount(U("ext2fs"), U("/"), 0x10000, U(noargs), sizeof(noargs), 0));
	run("ext2", "");

	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	u_mknod(U("/dev/wd1e"), 0x6000 | 0600, (16u << 8) | 12, 0, 0, 0);
	static const uint32_t ffsargs[1] = {U("/dev/wd1e")};
	fsname = "ffs";
	int m = u_mount(U("ffs"), U("/mnt"), 0, U(ffsargs), sizeof(ffsargs), 0);
	line("mount", m);
	// If the mount failed, /mnt is still a plain directory of the root, and a run there would
	// print ext2 answers under the name ffs.
	if (m == 0)
		run("ffs", "/mnt");

	struct tmpfs_args ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.root_mode = 01777;
	u_mkdir(U("/tmp"), 01777, 0, 0, 0, 0);
	fsname = "tmpfs";
	m = u_mount(U("tmpfs"), U("/tmp"), 0, U(&ta), sizeof(ta), 0);
	line("mount", m);
	if (m == 0)
		run("tmpfs", "/tmp");

	// FAT in the second disk's second partition.
	struct {
		uint32_t fspec;
		uint8_t export_[108];
		uint32_t uid, gid, mask, flags, version, dirmask;
		int32_t gmtoff;
	} __attribute__((packed, aligned(4))) fa;
	// 4 for fspec, 108 for export_, 6 * 4 for the words from uid to dirmask and 4 for gmtoff make
	// 140.
	_Static_assert(sizeof(fa) == 140, "msdosfs mount arguments");
	memset(&fa, 0, sizeof(fa));
	fa.fspec = U("/dev/wd1f");
	fa.mask = 0755;
	fa.dirmask = 0755;
	fa.version = 3;
	u_mknod(U("/dev/wd1f"), 0x6000 | 0600, (16u << 8) | 13, 0, 0, 0);
	u_mkdir(U("/fat"), 0755, 0, 0, 0, 0);
	fsname = "msdos";
	m = u_mount(U("msdos"), U("/fat"), 0, U(&fa), sizeof(fa), 0);
	line("mount", m);
	if (m == 0)
		run("msdos", "/fat");

	out_str("vnkq: done\n");
	out_flush();
	// The flush hands the last lines to the terminal and the drain waits until they are sent;
	// halting earlier could cut them off.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
