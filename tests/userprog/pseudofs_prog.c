// Run as the first program of a root image: mounts kernfs, fdesc, ptyfs
// and procfs, reads a fifo, and prints one line per answer ("key value";
// file contents as hex) beside what the kernel says through its own
// calls, for the test to compare.
#include "lib.h"

// Turns the arguments straight into a system call. The function is naked, so there is no prologue:
// a to d stay in r0 to r3, and e and f stay on top of the stack, where the kernel looks for them.
// The kernel sets the carry flag on failure and leaves the error number in r0; "rsbcs" then
// negates it, so error 2 comes back as -2. Callers everywhere test for a negative result.
#define CALL(name, num)							\
__attribute__((naked, unused)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// Eight words: the last four from the caller's stack.
__attribute__((naked, unused)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	// A prologue here would move the stack words. The file offset is 64-bit, so e is the
	// descriptor, f is padding, and g and h are the offset's low and high halves.
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

// Each wrapper takes six words whatever the call needs, so callers fill the rest with 0. A 64-bit
// argument starts at an even register: u_lseek takes the descriptor, a pad word, the low half, the
// high half, then whence.
CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_chmod, 15)
CALL(u_chflags, 34)
CALL(u_setsid, 147)
CALL(u_getpid, 20)
CALL(u_unmount, 22)
CALL(u_setuid, 23)
CALL(u_kill, 37)
CALL(u_getppid, 39)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_chdir, 12)
CALL(u_chroot, 61)
CALL(u_getpgrp, 81)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_lseek, 199)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_getsid, 286)
CALL(u_statvfs1, 357)
CALL(u_geteuid, 25)
CALL(u_getegid, 43)
CALL(u_getdents, 390)
CALL(u_execve, 59)
CALL(u_nanosleep, 430)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_lstat, 441)
CALL(u_fstat, 440)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_mkfifo, 132)
CALL(u_kqueue, 344)
CALL(u_kevent, 435)
CALL(u_pipe2, 453)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, MNT_GETARGS = 0x400000, O_RDONLY = 0, O_WRONLY = 1,
    O_RDWR = 2, O_NONBLOCK = 4, O_CREAT = 0x200, O_EXCL = 0x800, S_IFCHR = 0x2000, S_IFBLK = 0x6000 };
// Passes pointers and integers alike as one 32-bit register. A failed open is often not checked:
// -2 becomes 0xfffffffe, which is no descriptor, so the next call fails too and its error gets
// printed.
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
// The 0x28 in the request is the size of the argument, 40 bytes, and has to agree with struct
// ptmget.
#define TIOCPTMGET 0x40287446u

// Scratch space shared by nearly everything here. file(), names() and keep() overwrite buf, so a
// caller that needs its contents must use them before calling one of those.
static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t buf2[65536] __attribute__((aligned(8)));
// Holds the last stat result. statline() leaves it filled, and kernfs() takes the message buffer's
// size from it afterwards.
static uint8_t st[124] __attribute__((aligned(8)));

static void
kv(const char *k, int v)
{
	out_str(k);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
kvs(const char *k, const char *v)
{
	out_str(k);
	out_str(" ");
	out_str(v);
	out_nl();
}

// Prints each byte as two digits, high half first, so 0x6b gives "6b". The closing " ." is printed
// even when n is 0, which sets an empty answer apart from a line cut short.
static void
hex(const char *k, const uint8_t *p, int n)
{
	static const char hx[] = "0123456789abcdef";
	out_str(k);
	out_str(" ");
	for (int i = 0; i < n; i++) {
		char c[3] = {hx[p[i] >> 4], hx[p[i] & 15], 0};
		out_str(c);
	}
	out_str(" .");
	out_nl();
}

static int
memcmp(const void *a, const void *b, size_t n)
{
	const uint8_t *x = a, *y = b;
	for (size_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

// Copies the bytes rather than dereferencing, so p may have any alignment. On a 64-bit field in
// little-endian order this gives the low half.
static uint32_t
w32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// A whole file in one read of `n` bytes at `off`.
static int
readat(const char *path, int off, uint8_t *b, int n)
{
	// An open error is returned in place of a byte count, so callers see one negative value for
	// either failure.
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	if (off)
		u_lseek(U(fd), 0, U(off), 0, 0, 0);
	int r = u_read(U(fd), U(b), U(n), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	return r;
}

static void
file(const char *k, const char *path)
{
	// The contents stop at 8192 bytes. A failure prints as a plain negative number, without the "
	// ." that ends a hex line.
	int n = readat(path, 0, buf, 8192);
	if (n < 0) {
		kv(k, n);
		return;
	}
	hex(k, buf, n);
}

// The names of a directory, one getdents of `room` bytes per call.
static void
names(const char *k, const char *path, int room)
{
	out_str(k);
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	int n;
	// Stops on 0, the end of the directory, and also on a negative error. A failed open skips the
	// loop, and its error is printed below.
	while (fd >= 0 && (n = u_getdents((uint32_t)fd, U(buf), U(room), 0, 0, 0)) > 0) {
		// A record has a 64-bit inode number at 0, its own length at 8, the name's length at 10,
		// the type at 12 and the name from 13. Stepping by the record's length, not the name's,
		// passes over the padding. Each entry prints as name/inode/type/length.
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, buf + p + 8, 2);
			memcpy(&namlen, buf + p + 10, 2);
			out_str(" ");
			char nm[40];
			memcpy(nm, buf + p + 13, namlen);
			nm[namlen] = 0;
			out_str(nm);
			out_str("/");
			out_dec((int)w32(buf + p));
			out_str("/");
			out_dec(buf[p + 12]);
			out_str("/");
			out_dec(reclen);
			p += reclen;
		}
		// With a small buffer the listing takes several calls. The bar marks where each one ended,
		// so an entry lost or repeated on resuming shows up.
		if (room < 64)
			out_str(" |");
	}
	if (fd < 0)
		out_dec(fd);
	else
		u_close(U(fd), 0, 0, 0, 0, 0);
	out_nl();
}

// When nonzero, statline() looks at a symbolic link itself instead of its target. Whoever sets it
// must clear it again, as procfs() does around "curproc" and "self".
static int statlink;

static void
statline(const char *k, const char *path)
{
	int e = statlink ? u_lstat(U(path), U(st), 0, 0, 0, 0) : u_stat(U(path), U(st), 0, 0, 0, 0);
	out_str(k);
	if (e < 0) {
		out_str(" err ");
		out_dec(e);
		out_nl();
		return;
	}
	out_str(" mode ");
	// Numbers are decimal, the mode too: a directory with mode 040755 prints as 16877.
	out_dec((int)w32(st + 8));
	out_str(" ino ");
	out_dec((int)w32(st + 12));
	out_str(" uid ");
	out_dec((int)w32(st + 24));
	out_str(" gid ");
	out_dec((int)w32(st + 28));
	out_str(" rdev ");
	out_dec((int)w32(st + 32));
	out_str(" size ");
	out_dec((int)w32(st + 88));
	out_nl();
}

// Asks for a two-level sysctl name. *len carries the room in old on the way in and the size of the
// answer on the way out, so callers set it again before each call.
static int
sysctl2(int a, int b, void *old, uint32_t *len)
{
	int name[2] = {a, b};
	return u_sysctl(U(name), 2, U(old), U(len), 0, 0);
}

static void
kernfs(void)
{
	// The result is ignored, so a directory that already exists does no harm. The mount stays in
	// place on return because fdesc() opens /kern/version.
	u_mkdir(U("/kern"), 0755, 0, 0, 0, 0);
	kv("kernfs-mount", u_mount(U("kernfs"), U("/kern"), 0, 0, 0, 0));
	names("kernfs-ls", "/kern", 4096);
	// The same directory through a 32-byte buffer, to compare with the listing made in large
	// reads.
	names("kernfs-ls32", "/kern", 32);
	file("kernfs-version", "/kern/version");
	kv("kernfs-version-past", readat("/kern/version", 100, buf, 100));
	// Names one character longer or shorter than present ones.
	statline("kernfs-absent-versionx", "/kern/versionx");
	statline("kernfs-absent-versio", "/kern/versio");
	file("kernfs-boottime", "/kern/boottime");
	file("kernfs-hz", "/kern/hz");
	file("kernfs-pagesize", "/kern/pagesize");
	file("kernfs-physmem", "/kern/physmem");
	file("kernfs-loadavg", "/kern/loadavg");
	file("kernfs-time1", "/kern/time");
	// Lets some time pass between the two reads of the clock file; volatile keeps the empty loop
	// from being removed.
	for (volatile int i = 0; i < 200000; i++)
		;
	file("kernfs-time2", "/kern/time");
	// The kernel's own answers.
	uint32_t len = sizeof(buf2);
	int e = sysctl2(1, 83, buf2, &len);	// kern.boottime
	kv("sysctl-boottime", e < 0 ? e : (int)w32(buf2));
	len = sizeof(buf2);
	e = sysctl2(1, 12, buf2, &len);	// kern.clockrate
	kv("sysctl-hz", e < 0 ? e : (int)w32(buf2));
	len = 4;
	e = sysctl2(6, 5, buf2, &len);	// hw.physmem
	kv("sysctl-physmem", e < 0 ? e : (int)w32(buf2));
	// Host name.
	int fd = u_open(U("/kern/hostname"), O_RDWR, 0, 0, 0, 0);
	// The new name is read back twice, through the file and through sysctl, and the two lines
	// should agree apart from their format.
	kv("kernfs-hostname-write", u_write(U(fd), U("zv\n"), 3, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	file("kernfs-hostname", "/kern/hostname");
	len = sizeof(buf2);
	// Cleared first so that kvs() finds a terminated string even if the sysctl fails.
	memset(buf2, 0, 64);
	sysctl2(1, 10, buf2, &len);
	kvs("sysctl-hostname", (const char *)buf2);
	// Filled only now, since file() has just overwritten buf with the host name.
	memset(buf, 'a', 256);
	fd = u_open(U("/kern/hostname"), O_WRONLY, 0, 0, 0, 0);
	kv("kernfs-hostname-256", u_write(U(fd), U(buf), 256, 0, 0, 0));
	// Rewinds, so the 254-byte write is judged by its length and not by where the previous write
	// left the offset.
	u_lseek(U(fd), 0, 0, 0, 0, 0);
	kv("kernfs-hostname-254", u_write(U(fd), U(buf), 254, 0, 0, 0));
	u_lseek(U(fd), 0, 1, 0, 0, 0);
	kv("kernfs-hostname-off1", u_write(U(fd), U("x"), 1, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	file("kernfs-hostname-after", "/kern/hostname");
	// Message buffer: one read against two split in the middle.
	statline("kernfs-msgbuf-stat", "/kern/msgbuf");
	// Relies on statline() just above having left this file's stat result in st.
	const int size = (int)w32(st + 88);
	fd = u_open(U("/kern/msgbuf"), O_RDONLY, 0, 0, 0, 0);
	int whole = 0, n;
	// Gathers the file however many pieces it comes in. A full buffer asks for 0 bytes, which ends
	// the loop as well.
	while ((n = u_read(U(fd), U(buf + whole), 65536 - U(whole), 0, 0, 0)) > 0)
		whole += n;
	u_close(U(fd), 0, 0, 0, 0, 0);
	fd = u_open(U("/kern/msgbuf"), O_RDONLY, 0, 0, 0, 0);
	u_lseek(U(fd), 0, U(size / 2), 0, 0, 0);
	int part = 0;
	while ((n = u_read(U(fd), U(buf2 + part), 65536 - U(part), 0, 0, 0)) > 0)
		part += n;
	u_close(U(fd), 0, 0, 0, 0, 0);
	// With a size of 1000 and all 1000 bytes read, the second pass must give exactly 500 bytes,
	// equal to buf from 500 on.
	int same = part == whole - size / 2;
	for (int i = 0; same && i < part; i++)
		same = buf2[i] == buf[size / 2 + i];
	kv("kernfs-msgbuf-whole", whole);
	kv("kernfs-msgbuf-split-same", same);
	// The boot messages are in it.
	int found = 0;
	// The bound keeps the seven-byte comparison within the bytes that were read.
	for (int i = 0; i + 7 < whole && !found; i++)
		found = memcmp(buf + i, "Zorvex/", 7) == 0 || memcmp(buf + i, "Zorvex ", 7) == 0;
	kv("kernfs-msgbuf-boot", found);
	kv("kernfs-unlink", u_unlink(U("/kern/time"), 0, 0, 0, 0, 0));
	kv("kernfs-link", u_link(U("/kern/time"), U("/kern/t2"), 0, 0, 0, 0));
	kv("kernfs-symlink", u_symlink(U("x"), U("/kern/t3"), 0, 0, 0, 0));
	kv("kernfs-creat", u_open(U("/kern/new"), O_CREAT | O_RDWR, 0644, 0, 0, 0));
	fd = u_open(U("/kern/time"), O_WRONLY, 0, 0, 0, 0);
	kv("kernfs-time-write", u_write(U(fd), U("1"), 1, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
}

static void
fdesc(void)
{
	u_mkdir(U("/fdesc"), 0755, 0, 0, 0, 0);
	kv("fdesc-mount", u_mount(U("fdesc"), U("/fdesc"), 0, 0, 0, 0));
	// Descriptor 5: a read-only file with its offset moved.
	int fd = u_open(U("/kern/version"), O_RDONLY, 0, 0, 0, 0);
	// Gives the file a known number, so the paths below can name it. Both descriptors share one
	// offset, and closing the first leaves 5 open.
	u_dup2(U(fd), 5, 0, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	names("fdesc-fd", "/fdesc/fd", 4096);
	names("fdesc-root", "/fdesc", 4096);
	u_lseek(5, 0, 7, 0, 0, 0);
	fd = u_open(U("/fdesc/fd/5"), O_RDONLY, 0, 0, 0, 0);
	kv("fdesc-open5", fd >= 0 ? 0 : fd);
	int n = u_read(U(fd), U(buf), 5, 0, 0, 0);
	hex("fdesc-read5", buf, n > 0 ? n : 0);
	// Shows whether the descriptor opened through fdesc shares its offset with 5. The offset was
	// set to 7 and five bytes were read through the new one: a shared offset continues at 12, a
	// separate one would still be at 7.
	n = u_read(5, U(buf), 3, 0, 0, 0);
	hex("fdesc-read5-orig", buf, n > 0 ? n : 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Descriptor 5 was opened for reading, so this asks for more access than it has.
	kv("fdesc-open5-write", u_open(U("/fdesc/fd/5"), O_WRONLY, 0, 0, 0, 0));
	// The names from here on try the lookup: leading zeros, a digit followed by a letter, near
	// misses of real names, and numbers that may have no open descriptor.
	statline("fdesc-007", "/fdesc/fd/005");
	statline("fdesc-5", "/fdesc/fd/5");
	statline("fdesc-7x", "/fdesc/fd/7x");
	statline("fdesc-absent-stdinx", "/fdesc/stdinx");
	statline("fdesc-absent-f", "/fdesc/f");
	statline("fdesc-99999", "/fdesc/fd/99999");
	statline("fdesc-64", "/fdesc/fd/64");
	statline("fdesc-9", "/fdesc/fd/9");
	n = u_readlink(U("/fdesc/stdin"), U(buf), 64, 0, 0, 0);
	// readlink adds no terminating zero, so the target is printed by its returned length.
	hex("fdesc-stdin", buf, n > 0 ? n : 0);
	kv("fdesc-readlink-fd", u_readlink(U("/fdesc/fd"), U(buf), 64, 0, 0, 0));
	statline("fdesc-tty", "/fdesc/tty");
	// An open directory drops its execute bits.
	fd = u_open(U("/sbin"), O_RDONLY, 0, 0, 0, 0);
	u_dup2(U(fd), 6, 0, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	statline("fdesc-dir", "/fdesc/fd/6");
	// The same directory by its own path, to set its mode beside the one fdesc reports.
	statline("fdesc-dir-real", "/sbin");
	u_close(6, 0, 0, 0, 0, 0);
	kv("fdesc-symlink", u_symlink(U("x"), U("/fdesc/x"), 0, 0, 0, 0));
}

// Filled in by TIOCPTMGET: cfd is the master's descriptor, sfd the slave's, and sn the slave's
// path. The layout is the kernel's, 4 + 4 + 16 + 16 = 40 bytes.
struct ptmget {
	int32_t cfd, sfd;
	char cn[16], sn[16];
};

static void
ptyfs(void)
{
	// A device number is the major shifted left by 8 with the minor in the low byte, so this is
	// major 165, minor 1.
	u_mknod(U("/dev/ptm"), S_IFCHR | 0666, (165 << 8) | 1, 0, 0, 0);
	u_mknod(U("/dev/ptyp0"), S_IFCHR | 0666, (6 << 8) | 0, 0, 0, 0);
	u_mknod(U("/dev/ttyp0"), S_IFCHR | 0666, (7 << 8) | 0, 0, 0, 0);
	u_mknod(U("/dev/ptyp1"), S_IFCHR | 0666, (6 << 8) | 1, 0, 0, 0);
	u_mknod(U("/dev/ttyp1"), S_IFCHR | 0666, (7 << 8) | 1, 0, 0, 0);
	u_mkdir(U("/dev/pts"), 0755, 0, 0, 0, 0);
	static int32_t a[4] = {2, 4, 0620, 0};
	int32_t bad[4] = {2, 4, 0620, 0};
	// The same four words as the next mount, but with a length of 12, which leaves out the last
	// one.
	kv("ptyfs-mount-v2-12", u_mount(U("ptyfs"), U("/dev/pts"), 0, U(bad), 12, 0));
	kv("ptyfs-mount", u_mount(U("ptyfs"), U("/dev/pts"), 0, U(a), 16, 0));
	// Kept open to the end of the function; every pty below comes from it.
	int ptm = u_open(U("/dev/ptm"), O_RDWR, 0, 0, 0, 0);
	static struct ptmget pg;
	kv("ptyfs-ptmget", u_ioctl(U(ptm), TIOCPTMGET, U(&pg), 0, 0, 0));
	kvs("ptyfs-sn", pg.sn);
	statline("ptyfs-slave", pg.sn);
	// Goes through the descriptor where statline() went through the path; both should give one
	// device number. buf2 is used so that st is left alone.
	u_fstat(U(pg.sfd), U(buf2), 0, 0, 0, 0);
	kv("ptyfs-fstat-rdev", (int)w32(buf2 + 32));
	names("ptyfs-ls", "/dev/pts", 4096);
	statline("ptyfs-00", "/dev/pts/00");
	statline("ptyfs-0x", "/dev/pts/0x");
	statline("ptyfs-5", "/dev/pts/5");
	// An attribute change is posted on the node: the root's flags, seen by
	// a vnode filter at once (a zero timeout).
	{
		static const int64_t zts[2] = {0, 0};
		// One event is seven words: identifier, filter, flags, filter flags, two words of data and
		// the user pointer. Word 3 of the answer therefore tells what happened.
		static uint32_t kev[7], got[7];
		int kq = u_kqueue(0, 0, 0, 0, 0, 0);
		int dfd = u_open(U("/dev/pts"), O_RDONLY, 0, 0, 0, 0);
		kev[0] = (uint32_t)dfd;
		kev[1] = 3;		// EVFILT_VNODE
		kev[2] = 1 | 0x20;	// EV_ADD | EV_CLEAR
		kev[3] = 0x08;		// NOTE_ATTRIB
		kv("ptyfs-kq-add", u_kevent(U(kq), U(kev), 1, 0, 0, U(zts)));
		kv("ptyfs-kq-chflags", u_chflags(U("/dev/pts"), 0, 0, 0, 0, 0));
		int n = u_kevent(U(kq), 0, 0, U(got), 1, U(zts));
		// Prints 8, NOTE_ATTRIB, if the change was posted, 0 if no event was waiting, or the
		// negative error.
		kv("ptyfs-kq-attrib", n == 1 ? (int)got[3] : n);
		// An open descriptor on the mount's root would make the later unmount fail as busy.
		u_close(U(dfd), 0, 0, 0, 0, 0);
		u_close(U(kq), 0, 0, 0, 0, 0);
	}
	kv("ptyfs-chmod", u_chmod(U(pg.sn), 0600, 0, 0, 0, 0));
	kv("ptyfs-chflags-append", u_chflags(U(pg.sn), 4 /* UF_APPEND */, 0, 0, 0, 0));
	statline("ptyfs-chmod-stat", pg.sn);
	kv("ptyfs-link", u_link(U(pg.sn), U("/dev/pts/x"), 0, 0, 0, 0));
	kv("ptyfs-symlink", u_symlink(U("x"), U("/dev/pts/y"), 0, 0, 0, 0));
	names("ptyfs-ls-after", "/dev/pts", 4096);
	// Writing the slave reaches the master.
	u_write(U(pg.sfd), U("hi\n"), 3, 0, 0, 0);
	// Read only after the slave has been written, since an empty master would block.
	int n = u_read(U(pg.cfd), U(buf), 16, 0, 0, 0);
	hex("ptyfs-master-read", buf, n > 0 ? n : 0);
	u_close(U(pg.sfd), 0, 0, 0, 0, 0);
	u_close(U(pg.cfd), 0, 0, 0, 0, 0);
	// A controlling terminal: fdesc's "tty" reads and writes it.
	static struct ptmget pt;
	u_ioctl(U(ptm), TIOCPTMGET, U(&pt), 0, 0, 0);
	// Output still in the buffer would be copied by fork and printed by both processes.
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Only a session leader without a controlling terminal can acquire one, so this has to
		// come before TIOCSCTTY.
		u_setsid(0, 0, 0, 0, 0, 0);
		int r = u_ioctl(U(pt.sfd), 0x20007461u /* TIOCSCTTY */, 0, 0, 0, 0);
		names("fdesc-root-ctty", "/fdesc", 4096);
		int tfd = u_open(U("/fdesc/tty"), O_RDWR, 0, 0, 0, 0);
		kv("fdesc-ctty", r);
		kv("fdesc-tty-open", tfd >= 0 ? 0 : tfd);
		kv("fdesc-tty-write", u_write(U(tfd), U("t\n"), 2, 0, 0, 0));
		// Not the owner: flags stay.
		u_setuid(1000, 0, 0, 0, 0, 0);
		kv("ptyfs-chflags-nonowner", u_chflags(U("/dev/pts"), 0, 0, 0, 0, 0));
		out_flush();
		// The exit code tells the parent whether the terminal opened, and so whether there is
		// anything to read on the master.
		u_exit(tfd >= 0 ? 0 : 1, 0, 0, 0, 0, 0);
	}
	int status;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	// Nothing to read unless the child wrote (the master would block).
	int n2 = (status >> 8) == 0 ? u_read(U(pt.cfd), U(buf), 16, 0, 0, 0) : 0;
	hex("fdesc-tty-master", buf, n2 > 0 ? n2 : 0);
	// Seven more (1 to 7): pty 7 by the name "07".
	static struct ptmget more[7];
	for (int i = 0; i < 7; i++)
		u_ioctl(U(ptm), TIOCPTMGET, U(&more[i]), 0, 0, 0);
	// pt still holds a pty, so these seven get the numbers after it, and the last should be 7.
	kvs("ptyfs-sn7", more[6].sn);
	statline("ptyfs-07", "/dev/pts/07");
	names("ptyfs-ls8", "/dev/pts", 4096);
	// All of these, and pt, must be closed before the unmount, which is not forced.
	for (int i = 0; i < 7; i++) {
		u_close(U(more[i].sfd), 0, 0, 0, 0, 0);
		u_close(U(more[i].cfd), 0, 0, 0, 0, 0);
	}
	u_close(U(pt.sfd), 0, 0, 0, 0, 0);
	u_close(U(pt.cfd), 0, 0, 0, 0, 0);
	kv("ptyfs-unmount", u_unmount(U("/dev/pts"), 0, 0, 0, 0, 0));
	// In a chroot with ptyfs inside it, the slave's name is the jail's.
	u_mkdir(U("/jail"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/jail/dev"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/jail/dev/pts"), 0755, 0, 0, 0, 0);
	u_mknod(U("/jail/dev/ptm"), S_IFCHR | 0666, (165 << 8) | 1, 0, 0, 0);
	kv("ptyfs-mount-jail", u_mount(U("ptyfs"), U("/jail/dev/pts"), 0, U(a), 16, 0));
	out_flush();
	pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Done in a child because a chroot cannot be undone; the parent keeps the real root and
		// can still unmount the jail's ptyfs by its full path.
		u_chroot(U("/jail"), 0, 0, 0, 0, 0);
		int jptm = u_open(U("/dev/ptm"), O_RDWR, 0, 0, 0, 0);
		static struct ptmget jg;
		int r = u_ioctl(U(jptm), TIOCPTMGET, U(&jg), 0, 0, 0);
		kvs("ptyfs-jail-sn", r == 0 ? jg.sn : "error");
		statline("ptyfs-jail-stat", jg.sn);
		out_flush();
		u_exit(0, 0, 0, 0, 0, 0);
	}
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	kv("ptyfs-unmount-jail", u_unmount(U("/jail/dev/pts"), 0, 0, 0, 0, 0));
	// Both ptyfs mounts have been taken down by now, so this shows the name handed out without
	// one.
	static struct ptmget pg2;
	kv("ptyfs-ptmget2", u_ioctl(U(ptm), TIOCPTMGET, U(&pg2), 0, 0, 0));
	kvs("ptyfs-sn2", pg2.sn);
	u_close(U(pg2.sfd), 0, 0, 0, 0, 0);
	u_close(U(pg2.cfd), 0, 0, 0, 0, 0);
	u_close(U(ptm), 0, 0, 0, 0, 0);
}


// Each process has its own copy after a fork, at the same address, so the parent can use &childvar
// as the offset in the child's "mem" file. It is volatile because the child waits for it to change
// without writing it itself.
static volatile int childvar = 1234;

// Sends data in a single write, so a "ctl" command arrives whole. Returns the byte count or the
// negative error of the open or the write.
static int
writefile(const char *path, const void *data, int n)
{
	int fd = u_open(U(path), O_WRONLY, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	int r = u_write(U(fd), U(data), U(n), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	return r;
}

// Builds "/proc/PID" or, when leaf is not null, "/proc/PID/LEAF". Digits come out lowest first:
// 120 is stored as "021" and copied backwards. The do loop makes 0 give one digit. out must have
// room for it all, since no length is passed.
static void
pidpath(char *out, int pid, const char *leaf)
{
	char d[12];
	int n = 0;
	do
		d[n++] = (char)('0' + pid % 10);
	while ((pid /= 10) != 0);
	char *o = out;
	const char *pre = "/proc/";
	while (*pre)
		*o++ = *pre++;
	while (n > 0)
		*o++ = d[--n];
	if (leaf != 0) {
		*o++ = '/';
		while (*leaf)
			*o++ = *leaf++;
	}
	*o = 0;
}

// A copy of a procfs file on the root volume, for the host to read.
static void
keep(const char *from, const char *to)
{
	// If this read fails, the target is still created or emptied, just with nothing in it.
	int n = readat(from, 0, buf, 8192);
	int fd = u_open(U(to), O_CREAT | O_WRONLY | 0x400 /* O_TRUNC */, 0644, 0, 0, 0);
	if (fd >= 0 && n > 0)
		u_write(U(fd), U(buf), U(n), 0, 0, 0);
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
}

static void
procfs(void)
{
	u_mkdir(U("/proc"), 0755, 0, 0, 0, 0);
	int32_t v2[2] = {2, 1};
	kv("procfs-mount-v2", u_mount(U("procfs"), U("/proc"), 0, U(v2), 8, 0));
	// Only the version word, without flags. The lines marked "nolinux" are taken under this mount,
	// which must go before the next one sets the flag.
	int32_t four[1] = {1};
	kv("procfs-mount-4", u_mount(U("procfs"), U("/proc"), 0, U(four), 4, 0));
	statline("procfs-meminfo-nolinux", "/proc/meminfo");
	char path[64];
	pidpath(path, u_getpid(0, 0, 0, 0, 0, 0), "stat");
	statline("procfs-pidstat-nolinux", path);
	kv("procfs-unmount-4", u_unmount(U("/proc"), 0, 0, 0, 0, 0));
	int32_t lin[2] = {1, 1};
	kv("procfs-mount", u_mount(U("procfs"), U("/proc"), 0, U(lin), 8, 0));
	int32_t ga[2] = {0, 0};
	// With MNT_GETARGS nothing is mounted; the current arguments are written into ga.
	kv("procfs-getargs", u_mount(U("procfs"), U("/proc"), MNT_GETARGS, U(ga), 8, 0));
	kv("procfs-getargs-version", ga[0]);
	kv("procfs-getargs-flags", ga[1]);
	memset(buf2, 0, 4096);
	kv("procfs-statvfs", u_statvfs1(U("/proc"), U(buf2), 1, 0, 0, 0));
	kv("procfs-statvfs-files", (int)w32(buf2 + 48));
	uint32_t len = 4;
	sysctl2(1, 6, buf2, &len);
	kv("sysctl-maxproc", (int)w32(buf2));
	// This is 1, because main() lets no other process get this far.
	const int me = u_getpid(0, 0, 0, 0, 0, 0);
	// These answers from the process's own calls are what the "status" file is compared with.
	kv("self-pid", me);
	kv("self-ppid", u_getppid(0, 0, 0, 0, 0, 0));
	kv("self-pgrp", u_getpgrp(0, 0, 0, 0, 0, 0));
	kv("self-sid", u_getsid(0, 0, 0, 0, 0, 0));
	kv("self-euid", u_geteuid(0, 0, 0, 0, 0, 0));
	kv("self-egid", u_getegid(0, 0, 0, 0, 0, 0));
	statline("procfs-root", "/proc");
	statlink = 1;
	statline("procfs-curproc", "/proc/curproc");
	statline("procfs-self", "/proc/self");
	statlink = 0;
	pidpath(path, me, 0);
	statline("procfs-piddir", path);
	pidpath(path, me, "status");
	statline("procfs-status-stat", path);
	file("procfs-status", path);
	int n = u_readlink(U("/proc/curproc"), U(buf), 64, 0, 0, 0);
	hex("procfs-curproc-link", buf, n > 0 ? n : 0);
	n = u_readlink(U("/proc/self"), U(buf), 64, 0, 0, 0);
	hex("procfs-self-link", buf, n > 0 ? n : 0);
	// The working directory's link names it, here one below the root.
	u_chdir(U("/dev"), 0, 0, 0, 0, 0);
	n = u_readlink(U("/proc/curproc/cwd"), U(buf), 64, 0, 0, 0);
	hex("procfs-cwd-link", buf, n > 0 ? n : 0);
	u_chdir(U("/"), 0, 0, 0, 0, 0);
	statline("procfs-1x", "/proc/1x");
	statline("procfs-absent-curprocx", "/proc/curprocx");
	statline("procfs-absent-sel", "/proc/sel");
	pidpath(path, me, "statusx");
	statline("procfs-absent-statusx", path);
	pidpath(path, me, "statu");
	statline("procfs-absent-statu", path);
	names("procfs-ls", "/proc", 4096);
	// kern.proc2: every process, 680-byte records.
	int mib[6] = {1, 47, 0, 0, 680, 64};
	len = sizeof(buf2);
	int e = u_sysctl(U(mib), 6, U(buf2), U(&len), 0, 0);
	out_str("sysctl-proc2");
	// Steps through whole records only: a length of 1360 gives two, at 0 and 680.
	for (uint32_t i = 0; e == 0 && i + 680 <= len; i += 680) {
		out_str(" ");
		out_dec((int)w32(buf2 + i + 116));
	}
	out_nl();
	// The argument vector, by sysctl and through "cmdline".
	int amib[4] = {1, 48, me, 1};
	len = 4096;
	e = u_sysctl(U(amib), 4, U(buf2), U(&len), 0, 0);
	hex("sysctl-argv", buf2, e == 0 ? (int)len : 0);
	pidpath(path, me, "cmdline");
	file("procfs-cmdline", path);
	// map: nothing at offset 10; a 16-byte read is the start of the whole.
	pidpath(path, me, "map");
	n = readat(path, 0, buf, 8192);
	// Printed at once because the next read reuses buf.
	hex("procfs-map16-whole", buf, n >= 16 ? 16 : 0);
	n = readat(path, 0, buf, 16);
	hex("procfs-map16", buf, n > 0 ? n : 0);
	kv("procfs-map-off10", readat(path, 10, buf, 100));
	// A file mapped shared is named in "maps" with its inode.
	int mapfd = u_open(U("/sbin/init"), O_RDONLY, 0, 0, 0, 0);
	int maddr = u_mmap(0, 4096, 1 /* PROT_READ */, 1 /* MAP_SHARED */, U(mapfd), 0, 0, 0);
	// A high address is negative as an int too, so only -199 to -1 counts as an error: -13 is
	// printed, while any address prints as 0.
	kv("procfs-mmap", maddr < 0 && maddr > -200 ? maddr : 0);
	pidpath(path, me, "maps");
	file("procfs-maps", path);
	// Gives the inode number to look for in the "maps" output above.
	statline("procfs-init", "/sbin/init");
	// regs: 68 bytes, EINVAL past them.
	pidpath(path, me, "regs");
	kv("procfs-regs200", readat(path, 0, buf, 200));
	kv("procfs-regs69", readat(path, 69, buf, 10));
	// ctl and note on this process.
	pidpath(path, me, "ctl");
	kv("procfs-ctl-self-attach", writefile(path, "attach", 6));
	kv("procfs-ctl-self-detach", writefile(path, "detach", 6));
	pidpath(path, me, "note");
	memset(buf, 'n', 65);
	kv("procfs-note65", writefile(path, buf, 65));
	kv("procfs-note-short", writefile(path, "hi", 2));
	// Linux files.
	file("procfs-meminfo", "/proc/meminfo");
	file("procfs-loadavg", "/proc/loadavg");
	file("procfs-cpuinfo", "/proc/cpuinfo");
	file("procfs-mounts", "/proc/mounts");
	file("procfs-version", "/proc/version");
	file("procfs-uptime", "/proc/uptime");
	file("procfs-cpustat", "/proc/stat");
	u_mkdir(U("/linux"), 0755, 0, 0, 0, 0);
	// Each copy is a fresh read, so changing values such as the uptime can differ from the ones
	// printed above.
	keep("/proc/meminfo", "/linux/meminfo");
	keep("/proc/loadavg", "/linux/loadavg");
	keep("/proc/uptime", "/linux/uptime");
	keep("/proc/mounts", "/linux/mounts");
	keep("/proc/stat", "/linux/stat");
	pidpath(path, me, "stat");
	keep(path, "/linux/pidstat");
	pidpath(path, me, "statm");
	keep(path, "/linux/statm");
	pidpath(path, me, "stat");
	file("procfs-pidstat", path);
	pidpath(path, me, "statm");
	file("procfs-statm", path);
	// An open file keeps an unforced unmount away.
	pidpath(path, me, "status");
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	kv("procfs-unmount-busy", u_unmount(U("/proc"), 0, 0, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	// A pipe's ends through fd/N: bytes pass both ways; once the
	// descriptor is closed the node left open answers EBADF.
	int pfds[2] = {-1, -1};
	kv("procfs-fd-pipe", u_pipe2(U(pfds), 0, 0, 0, 0, 0));
	char leaf[8] = "fd/";
	int ends[2];
	for (int k = 0; k < 2; k++) {
		const int d = pfds[k];
		// Writes the descriptor after "fd/" in one or two digits: 7 gives "fd/7" and 12 gives
		// "fd/12". Numbers up to 99 fit this scheme.
		leaf[3] = (char)('0' + (d >= 10 ? d / 10 : d));
		leaf[4] = d >= 10 ? (char)('0' + d % 10) : 0;
		leaf[5] = 0;
		pidpath(path, me, leaf);
		ends[k] = u_open(U(path), k == 0 ? O_RDONLY : O_WRONLY, 0, 0, 0, 0);
	}
	const int rfd = ends[0], wfd = ends[1];
	kv("procfs-fd-open", rfd >= 0 && wfd >= 0);
	kv("procfs-fd-write", u_write(U(wfd), U("through"), 7, 0, 0, 0));
	memset(buf, 0, 16);
	// Written through the procfs node and read from the pipe's own descriptor; the next pair goes
	// the other way round.
	n = u_read(U(pfds[0]), U(buf), 16, 0, 0, 0);
	hex("procfs-fd-written", buf, n > 0 ? n : 0);
	u_write(U(pfds[1]), U("back"), 4, 0, 0, 0);
	n = u_read(U(rfd), U(buf), 16, 0, 0, 0);
	hex("procfs-fd-read", buf, n > 0 ? n : 0);
	// Closes the pipe's own descriptors while the nodes opened through procfs stay open, which is
	// the case the next three lines ask about.
	u_close(U(pfds[0]), 0, 0, 0, 0, 0);
	u_close(U(pfds[1]), 0, 0, 0, 0, 0);
	kv("procfs-fd-read-closed", u_read(U(rfd), U(buf), 16, 0, 0, 0));
	kv("procfs-fd-write-closed", u_write(U(wfd), U("x"), 1, 0, 0, 0));
	kv("procfs-fd-fstat-closed", u_fstat(U(rfd), U(st), 0, 0, 0, 0));
	u_close(U(rfd), 0, 0, 0, 0, 0);
	u_close(U(wfd), 0, 0, 0, 0, 0);
	out_flush();
	// A child: running, then stopped and read and written through mem.
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Holds the child here until the parent has stored 4321 through "mem" and let it run
		// again.
		while (childvar != 4321)
			;
		// Keeps the child alive for a while after its release, so the parent's further "ctl"
		// writes still find a running process.
		for (volatile int i = 0; i < 30000000; i++)
			;
		u_exit(42, 0, 0, 0, 0, 0);
	}
	kv("procfs-child", pid > 0);
	pidpath(path, pid, "regs");
	fd = u_open(U(path), O_RDWR, 0, 0, 0, 0);
	// The child has not been stopped yet. 68 bytes is the full size of the file, so the length is
	// not what is being tested.
	kv("procfs-regs-write-running", u_write(U(fd), U(buf), 68, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	pidpath(path, pid, "status");
	file("procfs-child-status", path);
	pidpath(path, pid, "ctl");
	// The order of these commands matters: detach before any attach, the command with a capital
	// letter, then attach twice, and at last wait, which needs the child to be traced.
	kv("procfs-ctl-detach-untraced", writefile(path, "detach", 6));
	kv("procfs-ctl-Stop", writefile(path, "Stop", 4));
	kv("procfs-ctl-attach", writefile(path, "attach", 6));
	kv("procfs-ctl-attach2", writefile(path, "attach", 6));
	kv("procfs-ctl-wait", writefile(path, "wait", 4));
	// The tracer sees the stop.
	int status = 0;
	u_wait4(U(pid), U(&status), 2 /* WUNTRACED */, 0, 0, 0);
	// A low byte of 0x7f in the wait status means stopped rather than exited.
	kv("procfs-attach-stopped", (status & 0xff) == 0x7f);
	pidpath(path, pid, "mem");
	// Opened with O_EXCL, so that the second open for writing below can be seen to meet it.
	int mfd = u_open(U(path), O_RDWR | O_EXCL, 0, 0, 0, 0);
	kv("procfs-mem-open", mfd >= 0 ? 0 : mfd);
	kv("procfs-mem-open2", u_open(U(path), O_RDWR, 0, 0, 0, 0));
	static int got;
	got = 0;
	u_lseek(U(mfd), 0, U(&childvar), 0, 0, 0);
	kv("procfs-mem-read", u_read(U(mfd), U(&got), 4, 0, 0, 0));
	kv("procfs-mem-value", got);
	static const int nv = 4321;
	// The read moved the offset on by 4, so it has to be set back to the variable.
	u_lseek(U(mfd), 0, U(&childvar), 0, 0, 0);
	kv("procfs-mem-write", u_write(U(mfd), U(&nv), 4, 0, 0, 0));
	u_close(U(mfd), 0, 0, 0, 0, 0);
	pidpath(path, pid, "ctl");
	kv("procfs-ctl-run", writefile(path, "run", 3));
	kv("procfs-ctl-run-running", writefile(path, "run", 3));
	kv("procfs-ctl-detach", writefile(path, "detach", 6));
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	// The exit code is in the second byte of the status. It is 42 only if the child saw 4321 and
	// left its loop.
	kv("procfs-child-exit", (status >> 8) & 0xff);
	// A child that stops itself on "stop\n", then a zombie.
	pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		for (volatile int i = 0; i < 100000000; i++)
			;
		u_exit(0, 0, 0, 0, 0, 0);
	}
	pidpath(path, pid, "ctl");
	kv("procfs-ctl-stop", writefile(path, "stop\n", 5));
	u_wait4(U(pid), U(&status), 2 /* WUNTRACED */, 0, 0, 0);
	kv("procfs-stopped", (status & 0xff) == 0x7f);
	u_kill(U(pid), 9, 0, 0, 0, 0);
	// Gives the killed child time to die. It must not be waited for yet, since reaping it would
	// remove its /proc entry before "cmdline" is read.
	for (volatile int i = 0; i < 2000000; i++)
		;
	pidpath(path, pid, "cmdline");
	file("procfs-zombie-cmdline", path);
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	// A set-id exec revokes what was open on the process: /sbin/spin is
	// this program, set-user-id 1000, spinning when it is not process 1.
	out_flush();
	pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Delays the exec so that the parent can open "mem" and read from it while this is still
		// the old program.
		for (volatile int i = 0; i < 3000000; i++)
			;
		static const char *const argv[] = {"spin", 0};
		// Returns only on failure, so the line is printed only then.
		kv("procfs-spin-exec", u_execve(U("/sbin/spin"), U(argv), 0, 0, 0, 0));
		out_flush();
		u_exit(1, 0, 0, 0, 0, 0);
	}
	pidpath(path, pid, "mem");
	mfd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	u_lseek(U(mfd), 0, U(&childvar), 0, 0, 0);
	kv("procfs-mem-before-exec", u_read(U(mfd), U(&got), 4, 0, 0, 0));
	pidpath(path, pid, "status");
	int spinning = 0;
	// Polls at most 500 times, 10 ms apart, about five seconds. The exec is known to have happened
	// when the "status" file starts with the new program's name.
	for (int tries = 0; tries < 500 && !spinning; tries++) {
		static uint32_t ts[4] = {0, 0, 10000000, 0};
		u_nanosleep(U(ts), 0, 0, 0, 0, 0);
		n = readat(path, 0, buf, 64);
		spinning = n > 5 && memcmp(buf, "spin ", 5) == 0;
	}
	kv("procfs-spin-started", spinning);
	if (!spinning)
		hex("procfs-spin-status", buf, n > 0 ? n : 0);
	u_lseek(U(mfd), 0, U(&childvar), 0, 0, 0);
	// Prints 1 if the descriptor opened before the exec can no longer read.
	kv("procfs-mem-after-setid-exec", u_read(U(mfd), U(&got), 4, 0, 0, 0) < 0);
	u_close(U(mfd), 0, 0, 0, 0, 0);
	u_kill(U(pid), 9, 0, 0, 0, 0);
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	// Another user's descriptors are closed to it.
	out_flush();
	pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Changed in a child only, because the parent still needs root for the unmount.
		u_setuid(1000, 0, 0, 0, 0, 0);
		int r = u_stat(U("/proc/1/fd/0"), U(st), 0, 0, 0, 0);
		// Hands the error to the parent as an exit code: -13 leaves as 13 and is printed as -13
		// again. 0 means the stat succeeded.
		u_exit(r < 0 ? -r : 0, 0, 0, 0, 0, 0);
	}
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	kv("procfs-otheruid-fd", -((status >> 8) & 0xff));
	kv("procfs-unmount", u_unmount(U("/proc"), 0, 0, 0, 0, 0));
}

// "PREFIX-WHAT V".
static void
kvp(const char *prefix, const char *what, int v)
{
	out_str(prefix);
	kv(what, v);
}

// A fifo at PATH read without waiting: end of file while no writer has it
// open, "try again" once one has, then the writer's bytes.
static void
fifo_at(const char *prefix, const char *path)
{
	kvp(prefix, "make", u_mkfifo(U(path), 0600, 0, 0, 0, 0));
	// Without O_NONBLOCK this open would wait for a writer, and the only writer is opened further
	// down by this same process.
	int r = u_open(U(path), O_RDONLY | O_NONBLOCK, 0, 0, 0, 0);
	kvp(prefix, "read-no-writer", u_read((uint32_t)r, U(buf), 16, 0, 0, 0));
	// A non-blocking open for writing fails when nobody is reading, so the reader has to be open
	// first.
	int w = u_open(U(path), O_WRONLY | O_NONBLOCK, 0, 0, 0, 0);
	kvp(prefix, "read-writer-empty", u_read((uint32_t)r, U(buf), 16, 0, 0, 0));
	kvp(prefix, "write", u_write((uint32_t)w, U("abc"), 3, 0, 0, 0));
	kvp(prefix, "read-writer-data", u_read((uint32_t)r, U(buf), 16, 0, 0, 0));
	u_close((uint32_t)w, 0, 0, 0, 0, 0);
	u_close((uint32_t)r, 0, 0, 0, 0, 0);
	u_unlink(U(path), 0, 0, 0, 0, 0);
}

// Fifos on tmpfs and on the ext2 root.
static void
fifo(void)
{
	// The 64-bit limits are pairs of 32-bit words, and packing rules out padding between fields: 4
	// + 16 + 12 = 32 bytes, the length passed to the mount.
	struct {
		int32_t version;
		uint32_t nodes_max[2], size_max[2], root_uid, root_gid, root_mode;
	} __attribute__((packed, aligned(4))) ta = {1, {0, 0}, {0, 0}, 0, 0, 01777};
	u_mkdir(U("/tmp"), 01777, 0, 0, 0, 0);
	kv("fifo-mount", u_mount(U("tmpfs"), U("/tmp"), 0, U(&ta), sizeof(ta), 0));
	fifo_at("fifo-", "/tmp/fifo");
	// Nothing may be open on the tmpfs at this point; fifo_at() has closed both ends.
	u_unmount(U("/tmp"), 0, 0, 0, 0, 0);
	fifo_at("fifo-ext2-", "/fifo");
}

int
main(void)
{
	// The set-id copy (/sbin/spin) only runs until it is killed.
	if (u_getpid(0, 0, 0, 0, 0, 0) != 1)
		for (;;)
			;
	// Getting 0 means no descriptor was open yet, so 1 and 2 are made copies of the console.
	// Otherwise they are left as they were.
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	// Updates the root mount without a read-only flag, so that the directories, device nodes and
	// copied files below can be created on it.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// kernfs() comes first because fdesc() reads from /kern, and fdesc() comes before ptyfs(),
	// whose child opens /fdesc/tty.
	kernfs();
	out_flush();
	fdesc();
	out_flush();
	ptyfs();
	out_flush();
	procfs();
	fifo();
	out_str("pseudofs: done");
	out_nl();
	out_flush();
	// Waits until the console has sent everything, as halting at once could lose the last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
