// The SMB requester through /dev/nsmb from the booted board: /sbin/init
// of an FFS root. It gives mvgbe0 10.77.0.2/24, waits for the host's
// "go USER PASSWORD" on UDP port 7000 (so that no password lives in the
// program), then opens sessions and a share on the host's server at
// 10.77.0.1 port 139 and prints "name: answer" lines.
#include "../netinet/inet_util.h"

#include "../userprog/sha256.h"

int sk_mknod(const char *, uint32_t, uint32_t, uint32_t);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_mkdir(const char *, uint32_t);
int sk_rmdir(const char *);
int sk_rename(const char *, const char *);
int sk_unlink(const char *);
int sk_unmount(const char *, int);
int sk_getdents(int, void *, uint32_t);
int sk_fstat(int, void *);
int sk_stat(const char *, void *);
int sk_ftruncate(int, int, int64_t);
int sk_link(const char *, const char *);
int sk_symlink(const char *, const char *);
int sk_fsync(int);
int sk_fcntl(int, int, void *);
uint32_t sk_mmap(uint32_t, uint32_t, uint32_t, uint32_t, int, uint32_t, uint32_t, uint32_t);
int sk_munmap(uint32_t, uint32_t);
int sk_msync(uint32_t, uint32_t, int);
int sk_kqueue(void);
int sk_kevent(int, const void *, int, void *, int, const void *);
int sk_clock_gettime(int, void *);
int sk_pathconf(const char *, int);
int sk_sync(void);
int sk_utimes(const char *, const void *);
int sk_pread(int, void *, uint32_t, int, uint32_t, uint32_t);
int sk_pwrite(int, const void *, uint32_t, int, uint32_t, uint32_t);

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[512];
static const uint32_t HOST = 0x0a4d0001, ME = 0x0a4d0002;
static char user[130], pass[130];

enum { AF_NETBIOS = 6, EAUTH = 80 };

static uint32_t
iow(int n, uint32_t len)
{
	return 0x80000000u | ((len & 0x1fff) << 16) | ('n' << 8) | (uint32_t)n;
}

static uint32_t
iowr(int n, uint32_t len)
{
	return 0xc0000000u | ((len & 0x1fff) << 16) | ('n' << 8) | (uint32_t)n;
}

static void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

static void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static uint32_t
get16(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static void
copystr(uint8_t *dst, const char *src)
{
	while (*src)
		*dst++ = (uint8_t)*src++;
	*dst = 0;
}

// A 52-byte NetBIOS address: the IPv4 address and the name in first-level
// encoding (padded with spaces to 15 bytes, suffix 0x20).
static void
nb_address(uint8_t *a, uint32_t ip, uint16_t port, const char *name)
{
	memset(a, 0, 52);
	a[0] = 52;
	a[1] = AF_NETBIOS;
	struct sin s = mk(ip, port);
	memcpy(a + 2, &s, 16);
	char padded[16];
	memset(padded, ' ', 16);
	for (int i = 0; i < 15 && name[i]; i++)
		padded[i] = name[i];
	padded[15] = 0x20;
	a[18] = 32;
	for (int i = 0; i < 16; i++) {
		a[19 + 2 * i] = (uint8_t)('A' + (((uint8_t)padded[i] >> 4) & 15));
		a[20 + 2 * i] = (uint8_t)('A' + ((uint8_t)padded[i] & 15));
	}
	a[51] = 0;
}

static uint8_t srvaddr[52], locaddr[52];

// The 480-byte session record.
static void
ossn(uint8_t *r, const char *u, const char *p)
{
	memset(r, 0, 480);
	put32(r + 0, 1);	// create if missing
	put32(r + 4, 52);
	put32(r + 8, (uint32_t)(uintptr_t)srvaddr);
	put32(r + 12, 52);
	put32(r + 16, (uint32_t)(uintptr_t)locaddr);
	copystr(r + 20, "SERVER");
	copystr(r + 44, "ISO8859-1");
	copystr(r + 76, u);
	copystr(r + 205, "");
	copystr(r + 334, p);
	put32(r + 464, 0xffffffffu);
	put32(r + 468, 0xffffffffu);
	put32(r + 472, 0100);
	put32(r + 476, 0700);
}

static const char *
smberr(int r)
{
	switch (-r) {
	case 2: return "ENOENT";
	case 63: return "ENAMETOOLONG";
	case 16: return "EBUSY";
	case 45: return "EOPNOTSUPP";
	case 19: return "ENODEV";
	case 60: return "ETIMEDOUT";
	case 72: return "EBADRPC";
	case EAUTH: return "EAUTH";
	default: return errname(r);
	}
}

static void
sline(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0)
		out_str(smberr(v));
	else
		out_dec(v);
	out_nl();
	out_flush();
}

static uint8_t reply[256];
static uint8_t data[100000], back[100000];

// NT CREATE ANDX of "data.bin" with the disposition given: the file id.
static int
nt_create(int fd, uint32_t disposition)
{
	static const char fname[] = "data.bin";
	static uint8_t cwords[48], rec[28];
	memset(cwords, 0, sizeof(cwords));
	cwords[0] = 0xff;
	put16(cwords + 5, sizeof(fname) - 1);
	put32(cwords + 15, 0x0012019f);	// read, write, attributes
	put32(cwords + 27, 0x80);	// normal file
	put32(cwords + 31, 3);		// share read and write
	put32(cwords + 35, disposition);
	put32(cwords + 39, 0x40);	// a plain file
	put32(cwords + 43, 2);		// impersonation
	memset(rec, 0, 28);
	rec[0] = 0xa2;
	rec[1] = 24;
	put32(rec + 4, (uint32_t)(uintptr_t)cwords);
	put16(rec + 8, sizeof(fname));
	put32(rec + 12, (uint32_t)(uintptr_t)fname);
	put32(rec + 16, sizeof(reply));
	put32(rec + 20, (uint32_t)(uintptr_t)reply);
	int r = sk_ioctl(fd, iowr(102, 28), rec);
	return r < 0 ? r : (int)get16(reply + 5);
}

static int
nt_close(int fd, int fid)
{
	static uint8_t cwords[6], rec[28];
	memset(cwords, 0, sizeof(cwords));
	put16(cwords, (uint16_t)fid);
	memset(rec, 0, 28);
	rec[0] = 0x04;
	rec[1] = 3;
	put32(rec + 4, (uint32_t)(uintptr_t)cwords);
	put32(rec + 16, sizeof(reply));
	put32(rec + 20, (uint32_t)(uintptr_t)reply);
	return sk_ioctl(fd, iowr(102, 28), rec);
}

// A read (107) or write (108) through the file id: the bytes moved.
static int
rw(int fd, int cmd, int fid, uint8_t *buf, uint32_t off, uint32_t cnt)
{
	static uint8_t rec[20];
	memset(rec, 0, 20);
	put16(rec, (uint16_t)fid);
	put32(rec + 4, (uint32_t)(uintptr_t)buf);
	put32(rec + 8, off);
	put32(rec + 16, cnt);
	int r = sk_ioctl(fd, iowr(cmd, 20), rec);
	return r < 0 ? r : (int)(rec[16] | rec[17] << 8 | rec[18] << 16);
}

enum { O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400, O_APPEND = 0x8, O_RDONLY = 0, DIRENT = 528 };

static uint8_t big[65536];
static uint8_t dents[DIRENT * 64];

// The byte at a file offset of the written pattern.
static uint8_t
pat(uint32_t i)
{
	return (uint8_t)((i * 13 + (i >> 9)) & 0xff);
}

// Writes size bytes of the pattern in pieces of the given length.
static int
put_file(const char *path, uint32_t size, uint32_t piece)
{
	int f = sk_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (f < 0)
		return f;
	for (uint32_t off = 0; off < size;) {
		uint32_t n = size - off < piece ? size - off : piece;
		for (uint32_t i = 0; i < n; i++)
			big[i] = pat(off + i);
		int w = sk_write(f, big, n);
		if (w != (int)n) {
			sk_close(f);
			return w < 0 ? w : -5;
		}
		off += n;
	}
	return sk_close(f);
}

static void
hexline(const char *name, const uint8_t d[32])
{
	static const char hx[] = "0123456789abcdef";
	char h[65];
	for (int i = 0; i < 32; i++) {
		h[2 * i] = hx[d[i] >> 4];
		h[2 * i + 1] = hx[d[i] & 15];
	}
	h[64] = 0;
	out_str(name);
	out_str(": ");
	out_str(h);
	out_nl();
	out_flush();
}

// Reads a file back in pieces of the given length: its sha256 and length.
static int
sum_file(const char *path, uint32_t piece, uint8_t d[32])
{
	int f = sk_open(path, O_RDONLY, 0);
	if (f < 0)
		return f;
	struct sha256 c;
	sha256_init(&c);
	int total = 0;
	for (;;) {
		int r = sk_read(f, big, piece);
		if (r < 0) {
			sk_close(f);
			return r;
		}
		if (r == 0)
			break;
		sha256_update(&c, big, (size_t)r);
		total += r;
	}
	sk_close(f);
	sha256_final(&c, d);
	return total;
}

// The number of child name under mib[0..n-1] (a sysctl query), or -1.
static uint8_t qbuf[96 * 64];
static int
child_num(const int *mib, int n, const char *name)
{
	int q[8];
	for (int i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = -2;
	static uint32_t qnode[24];
	qnode[0] = 0x01000000;	// the record version
	uint32_t len = sizeof(qbuf);
	if (sk_sysctl(q, (uint32_t)n + 1, qbuf, &len, qnode, 96) != 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *nm = (const char *)qbuf + off + 8;
		int k = 0;
		while (name[k] && nm[k] == name[k])
			k++;
		if (name[k] == 0 && nm[k] == 0)
			return (int)(qbuf[off + 4] | qbuf[off + 5] << 8 | qbuf[off + 6] << 16 |
			    qbuf[off + 7] << 24);
	}
	return -1;
}

static int
samba_version(void)
{
	int m[3] = {3, -1, -1}, v = -1;
	uint32_t len = 4;
	if ((m[1] = child_num(m, 1, "samba")) < 0 || (m[2] = child_num(m, 2, "version")) < 0)
		return -1;
	if (sk_sysctl(m, 3, &v, &len, 0, 0) != 0)
		return -1;
	return v;
}


// Waits for the host's datagram naming a step done (up to a minute).
static int udp_sock = -1;

static int
host_says(const char *what)
{
	int n = 0;
	while (what[n])
		n++;
	for (int tries = 0; tries < 60; tries++) {
		int g = sk_recvfrom(udp_sock, rbuf, sizeof(rbuf) - 1, 0, 0, 0);
		if (g == n && memcmp(rbuf, what, (size_t)n) == 0)
			return 1;
	}
	return 0;
}

static void
step(const char *what)
{
	out_str("smb: ");
	out_str(what);
	out_nl();
	out_flush();
}

struct flk {
	int64_t start, len;
	int32_t pid;
	int16_t type, whence;
};
_Static_assert(sizeof(struct flk) == 24, "flock record");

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

enum { F_GETLK = 7, F_SETLK = 8, F_RDLCK = 1, F_UNLCK = 2, F_WRLCK = 3 };
enum { EVFILT_VNODE = 3, EV_ADD = 1, EV_CLEAR = 0x20, NOTE_WRITE = 2, NOTE_EXTEND = 4 };

static int64_t
now_ms(void)
{
	struct ts64 t;
	sk_clock_gettime(3, &t);
	return t.sec * 1000 + t.nsec / 1000000;
}

// Waits up to limit seconds for one event; its notes, or -1.
static int
one_event(int kq, int limit, int *ms)
{
	static struct kev got;
	const struct ts64 tmo = {limit, 0, 0};
	int64_t t0 = now_ms();
	int n = sk_kevent(kq, 0, 0, &got, 1, &tmo);
	*ms = (int)(now_ms() - t0);
	return n == 1 ? (int)got.fflags : (n < 0 ? n : -1);
}

// Locks carried to the server, a mapping written back, and kernel events
// from changes the host makes; each step waits for the host's check.
static void
smbfs_shared_checks(void)
{
	sline("put lk", put_file("/mnt/lk", 100, 100));
	int f = sk_open("/mnt/lk", O_RDWR, 0);
	struct flk l = {10, 20, 0, F_WRLCK, 0};
	sline("lock", sk_fcntl(f, F_SETLK, &l));
	step("locked");
	sline("host saw the lock", host_says("lock checked"));
	struct flk q = {10, 20, 0, F_WRLCK, 0};
	sline("getlk", sk_fcntl(f, F_GETLK, &q));
	l.type = F_UNLCK;
	sline("unlock", sk_fcntl(f, F_SETLK, &l));
	step("unlocked");
	sline("host saw the unlock", host_says("unlock checked"));
	sk_close(f);

	// A shared mapping: the server's bytes come in as pages, bytes stored
	// through it go back by msync, the file keeps its length.
	sline("put mm", put_file("/mnt/mm", 10000, 10000));
	f = sk_open("/mnt/mm", O_RDWR, 0);
	uint32_t a = sk_mmap(0, 10000, 3, 1, f, 0, 0, 0);
	int ok = a < 0xfffff000u;
	sline("mmap", ok ? 0 : (int)a);
	if (ok) {
		volatile uint8_t *p = (volatile uint8_t *)a;
		int same = 1;
		for (uint32_t i = 0; i < 10000; i++)
			if (p[i] != pat(i))
				same = 0;
		sline("mmap read same", same);
		// A byte stored and left to the file system's sync walk.
		p[100] = 'S';
		sline("sync", sk_sync());
		step("synced");
		sline("host saw the sync", host_says("sync checked"));
		for (int i = 0; i < 10; i++)
			p[5000 + i] = 'M';
		sline("msync", sk_msync(a, 10000, 4));
		sline("munmap", sk_munmap(a, 10000));
	}
	sk_close(f);
	static uint8_t st[124];
	sline("mm size", sk_stat("/mnt/mm", st) < 0 ? -1 : (int)(st[88] | st[89] << 8));

	// A directory watched by the server's notification: a name the host
	// adds is a write.
	sline("mkdir watch", sk_mkdir("/mnt/watch", 0755));
	int d = sk_open("/mnt/watch", O_RDONLY, 0);
	int kq = sk_kqueue();
	struct kev k = {(uint32_t)d, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE, 0, 0};
	static const struct ts64 zero = {0, 0, 0};
	sline("watch dir", sk_kevent(kq, &k, 1, 0, 0, &zero));
	step("watching dir");
	int ms = 0;
	int notes = one_event(kq, 20, &ms);
	sline("dir notes", notes);
	sk_close(kq);
	sk_close(d);
	// A directory held open here (its handle on the server kept for
	// notification) can still be renamed and removed.
	sline("mkdir held", sk_mkdir("/mnt/hd", 0755));
	d = sk_open("/mnt/hd", O_RDONLY, 0);
	sline("rename open dir", sk_rename("/mnt/hd", "/mnt/hd2"));
	sline("rmdir open dir", sk_rmdir("/mnt/hd2"));
	sk_close(d);

	// A file is polled: growth on the host is a write and an extension
	// within the attribute lifetime and one poll period.
	sline("put grow", put_file("/mnt/grow", 100, 100));
	f = sk_open("/mnt/grow", O_RDONLY, 0);
	kq = sk_kqueue();
	struct kev kf = {(uint32_t)f, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE | NOTE_EXTEND, 0, 0};
	sline("watch file", sk_kevent(kq, &kf, 1, 0, 0, &zero));
	step("watching file");
	sline("host grew it", host_says("grown"));
	notes = one_event(kq, 20, &ms);
	sline("file notes", notes);
	sline("file event within 10 s", notes > 0 && ms <= 10000);
	sline("file event ms", ms);
	sk_close(kq);
	sk_close(f);
}


#ifdef BENCH_MIB
// The benchmark's run: BENCH_MIB MiB written to the mount in 64 KiB
// writes, then read back; each phase's milliseconds on the board's clock.
static void
smbfs_bench(int fd)
{
	static uint8_t args[32];
	memset(args, 0, sizeof(args));
	put32(args + 0, 101013);
	put32(args + 4, (uint32_t)fd);
	put32(args + 20, 0644);
	put32(args + 24, 0755);
	sk_mkdir("/mnt", 0755);
	sline("smbfs mount", sk_mount("smbfs", "/mnt", 0, args, 32));
	for (uint32_t i = 0; i < sizeof(big); i++)
		big[i] = pat(i);
	int64_t t0 = now_ms();
	int f = sk_open("/mnt/big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	uint32_t total = 0;
	for (uint32_t n = 0; f >= 0 && n < (BENCH_MIB << 4); n++) {
		int w = sk_write(f, big, sizeof(big));
		if (w != (int)sizeof(big))
			break;
		total += (uint32_t)w;
	}
	sk_close(f);
	int64_t t1 = now_ms();
	sline("bench written", (int)total);
	sline("bench write ms", (int)(t1 - t0));
	f = sk_open("/mnt/big", O_RDONLY, 0);
	total = 0;
	for (;;) {
		int r = f < 0 ? -1 : sk_read(f, big, sizeof(big));
		if (r <= 0)
			break;
		total += (uint32_t)r;
	}
	sk_close(f);
	int64_t t2 = now_ms();
	sline("bench read", (int)total);
	sline("bench read ms", (int)(t2 - t1));
	sline("unmount", sk_unmount("/mnt", 0));
}
#endif


// Sessions with the host's scripted server: the older dialects' layouts
// and name rules, and the buffer sizes a mount reports.
static int
lm_mount(uint16_t port, int *fdp)
{
	static uint8_t rec[480];
	nb_address(srvaddr, HOST, port, "SERVER");
	int fd = sk_open("/dev/nsmb0", O_RDWR, 0);
	if (fd < 0)
		return fd;
	*fdp = fd;
	ossn(rec, user, pass);
	int r = sk_ioctl(fd, iow(100, 480), rec);
	if (r < 0)
		return r;
	memset(rec, 0, 284);
	put32(rec + 0, 1);
	copystr(rec + 8, "share");
	put32(rec + 268, 0xffffffffu);
	put32(rec + 272, 0xffffffffu);
	put32(rec + 276, 0100);
	put32(rec + 280, 0700);
	if ((r = sk_ioctl(fd, iow(101, 284), rec)) < 0)
		return r;
	static uint8_t args[32];
	memset(args, 0, sizeof(args));
	put32(args + 0, 101013);
	put32(args + 4, (uint32_t)fd);
	put32(args + 20, 0644);
	put32(args + 24, 0755);
	sk_mkdir("/lm", 0755);
	return sk_mount("smbfs", "/lm", 0, args, 32);
}

static int
blksize(const char *path)
{
	static uint8_t st[124];
	int r = sk_stat(path, st);
	return r < 0 ? r : (int)(st[104] | st[105] << 8 | st[106] << 16 | st[107] << 24);
}

static void
lanman_checks(void)
{
	int fd = -1;
	sline("lanman mount", lm_mount(1139, &fd));
	int f = sk_open("/lm/LONGNAME.TXT", O_WRONLY | O_CREAT, 0644);
	sline("lanman LONGNAME.TXT", f < 0 ? f : 0);
	if (f >= 0)
		sk_close(f);
	sline("lanman LONGERNAME.TXT", sk_open("/lm/LONGERNAME.TXT", O_WRONLY | O_CREAT, 0644));
	sline("lanman a.b.c", sk_open("/lm/a.b.c", O_WRONLY | O_CREAT, 0644));
	sline("lanman x+y.txt", sk_open("/lm/x+y.txt", O_WRONLY | O_CREAT, 0644));
	static uint8_t st[124];
	sline("lanman stat LONGNAME.TXT", sk_stat("/lm/LONGNAME.TXT", st));
	sline("lanman odd error", sk_stat("/lm/ODD.TXT", st));
	sline("lanman name max", sk_pathconf("/lm", 4));
	// No NT SMBs: a watched directory is polled, nothing asked of the server.
	int dfd = sk_open("/lm", O_RDONLY, 0);
	int kq = sk_kqueue();
	struct kev k = {(uint32_t)dfd, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE, 0, 0};
	static const struct ts64 zero = {0, 0, 0};
	sline("lanman watch dir", sk_kevent(kq, &k, 1, 0, 0, &zero));
	sk_close(kq);
	sk_close(dfd);
	sline("lanman unmount", sk_unmount("/lm", 0));
	sk_close(fd);
	sline("core mount", lm_mount(1140, &fd));
	sline("core name max", sk_pathconf("/lm", 4));
	sline("core blksize", blksize("/lm"));
	sline("core unmount", sk_unmount("/lm", 0));
	sk_close(fd);
	sline("nt 70000 mount", lm_mount(1141, &fd));
	sline("nt 70000 blksize", blksize("/lm"));
	sline("nt 70000 unmount", sk_unmount("/lm", 0));
	sk_close(fd);
	sline("nt 65000 mount", lm_mount(1142, &fd));
	sline("nt 65000 blksize", blksize("/lm"));
	sline("nt 65000 unmount", sk_unmount("/lm", 0));
	sk_close(fd);
}

// The mounted share through ordinary calls; the host checks what it holds.
// A user timeval: 64-bit seconds, 32-bit microseconds.
struct tv12 {
	int64_t sec;
	int32_t usec;
} __attribute__((packed, aligned(4)));

static int64_t
stat_time(const char *path, int at)
{
	static uint8_t st[124];
	if (sk_stat(path, st) < 0)
		return -1;
	int64_t t;
	memcpy(&t, st + at, 8);
	return t;
}

// Times set through the mount (on a closed and on an open file), names
// answered from the name cache, and a sparse file past 4 GiB. The host
// checks the share's copies when the board is done.
static void
smbfs_times_names_large(void)
{
	enum { ST_MTIME = 52, ST_SIZE = 88 };
	sline("put tm", put_file("/mnt/tm", 10, 10));
	struct tv12 tv[2] = {{1000000000, 0}, {1200000000, 0}};
	sline("utimes closed", sk_utimes("/mnt/tm", tv));
	sline("tm mtime", (int)stat_time("/mnt/tm", ST_MTIME));
	int f = sk_open("/mnt/tm2", O_RDWR | O_CREAT, 0644);
	sline("write tm2", sk_write(f, "twelve bytes", 12));
	tv[1].sec = 1300000000;
	sline("utimes open", sk_utimes("/mnt/tm2", tv));
	sline("tm2 mtime", (int)stat_time("/mnt/tm2", ST_MTIME));
	sk_close(f);
	sline("utimes now", sk_utimes("/mnt/tm", 0));
	sline("tm mtime now", stat_time("/mnt/tm", ST_MTIME) > 1700000000);
	tv[1].sec = 1200000000;
	sline("utimes closed again", sk_utimes("/mnt/tm", tv));
	// An append to a host file with an old time: the close leaves the
	// server's new modification time.
	f = sk_open("/mnt/old.txt", O_WRONLY | O_APPEND, 0);
	sline("old.txt mtime before", (int)stat_time("/mnt/old.txt", ST_MTIME));
	sline("append old.txt", sk_write(f, "new\n", 4));
	sk_close(f);

	// Looked up once, then answered from the name cache (the host counts
	// the searches for the name); a renamed name is gone at once.
	sline("put nc", put_file("/mnt/nc", 5, 5));
	static uint8_t st[124];
	sline("first stat nc", sk_stat("/mnt/nc", st));
	// Missing names the host finds in the capture around the stats.
	sline("mark1", sk_stat("/mnt/mark1", st));
	int same = 1;
	for (int i = 0; i < 6; i++) {
		if (sk_stat("/mnt/nc", st) < 0 || st[ST_SIZE] != 5)
			same = 0;
	}
	sline("nc stats", same);
	sline("mark2", sk_stat("/mnt/mark2", st));
	sline("rename nc", sk_rename("/mnt/nc", "/mnt/nc2"));
	sline("stat old name", sk_stat("/mnt/nc", st));
	sline("stat new name", sk_stat("/mnt/nc2", st));
	sline("missing", sk_stat("/mnt/missing", st));
	sline("missing again", sk_stat("/mnt/missing", st));

	// 64-bit offsets: bytes across the 4 GiB line and past 5 GiB, a hole
	// read as zeros, a size set past 4 GiB.
	f = sk_open("/mnt/big", O_RDWR | O_CREAT, 0644);
	static uint8_t hb[200];
	for (int i = 0; i < 200; i++)
		hb[i] = pat((uint32_t)i + 77);
	sline("pwrite across 4 GiB", sk_pwrite(f, hb, 10, 0, 0xfffffffbu, 0));
	sline("pwrite past 5 GiB", sk_pwrite(f, hb + 10, 100, 0, 0x40003039u, 1));
	static uint8_t st2[124];
	sk_fstat(f, st2);
	int64_t size;
	memcpy(&size, st2 + ST_SIZE, 8);
	sline("big size hi", (int)(size >> 32));
	sline("big size lo", (int)(uint32_t)size);
	static uint8_t rb[200];
	memset(rb, 0xaa, sizeof(rb));
	sline("pread across 4 GiB", sk_pread(f, rb, 10, 0, 0xfffffffbu, 0));
	sline("pread past 5 GiB", sk_pread(f, rb + 10, 100, 0, 0x40003039u, 1));
	sline("big read same", memcmp(rb, hb, 110) == 0);
	memset(rb, 0xaa, sizeof(rb));
	int holes = sk_pread(f, rb, 64, 0, 0xc0000000u, 0);
	int zero = holes == 64;
	for (int i = 0; i < 64; i++)
		if (rb[i] != 0)
			zero = 0;
	sline("hole reads zeros", zero);
	sline("truncate past 4 GiB", sk_ftruncate(f, 0, (int64_t)6 << 30));
	sk_fstat(f, st2);
	memcpy(&size, st2 + ST_SIZE, 8);
	sline("big truncated to 6 GiB", size == (int64_t)6 << 30);
	sk_close(f);
}

static void
smbfs_checks(int fd)
{
	static uint8_t args[32];
	memset(args, 0, sizeof(args));
	put32(args + 0, 101013);
	put32(args + 4, (uint32_t)fd);
	put32(args + 12, 0);
	put32(args + 16, 0);
	put32(args + 20, 0644);
	put32(args + 24, 0755);
	sk_mkdir("/mnt", 0755);
	put32(args + 0, 101012);
	sline("smbfs old version", sk_mount("smbfs", "/mnt", 0, args, 32));
	put32(args + 0, 101013);
	sline("smbfs mount", sk_mount("smbfs", "/mnt", 0, args, 32));
	sline("vfs.samba.version", samba_version());
	static const struct { const char *name; uint32_t size; } files[] = {
		{"/mnt/f0", 0}, {"/mnt/f1", 1}, {"/mnt/f61440", 61440}, {"/mnt/f61441", 61441},
		{"/mnt/f16m", 16u << 20},
	};
	for (unsigned i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		out_str("put ");
		sline(files[i].name, put_file(files[i].name, files[i].size, 65536));
		uint8_t d[32];
		out_str("size ");
		sline(files[i].name, sum_file(files[i].name, 65536, d));
		out_str("sum ");
		hexline(files[i].name, d);
	}
	// 100,000 bytes asked at once: the requester splits them.
	uint8_t d[32];
	sline("read 61441 in one", sum_file("/mnt/f61441", 100000 > sizeof(big) ? sizeof(big) : 100000, d));
	static uint8_t st[124];
	int r = sk_stat("/mnt/f61441", st);
	sline("stat size", r < 0 ? r : (int)(st[88] | st[89] << 8 | st[90] << 16));
	sline("host file size", sk_stat("/mnt/host.txt", st) < 0 ? -1 :
	    (int)(st[88] | st[89] << 8));

	sline("mkdir", sk_mkdir("/mnt/d", 0755));
	sline("mkdir kept", sk_mkdir("/mnt/kept", 0755));
	sline("put in dir", put_file("/mnt/kept/inner", 10, 10));
	sline("rmdir", sk_rmdir("/mnt/d"));
	sline("put a", put_file("/mnt/a", 1, 1));
	sline("put b", put_file("/mnt/b", 2, 2));
	sline("rename over", sk_rename("/mnt/a", "/mnt/b"));
	sline("put gone", put_file("/mnt/gone", 3, 3));
	sline("remove", sk_unlink("/mnt/gone"));
	sline("put trunc", put_file("/mnt/trunc", 5000, 5000));
	int t = sk_open("/mnt/trunc", O_RDWR, 0);
	sline("truncate", sk_ftruncate(t, 0, 1000));
	sk_close(t);
	sline("truncated size", sk_stat("/mnt/trunc", st) < 0 ? -1 : (int)(st[88] | st[89] << 8));
	sline("question mark", sk_open("/mnt/a?b", O_WRONLY | O_CREAT, 0644));

	// The host's 1,000 names.
	int dfd = sk_open("/mnt/many", O_RDONLY, 0);
	int n = 0;
	uint32_t h = 0;
	for (;;) {
		int g = sk_getdents(dfd, dents, sizeof(dents));
		if (g <= 0)
			break;
		for (int o = 0; o + DIRENT <= g; o += DIRENT) {
			const char *nm = (const char *)dents + o + 13;
			if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0)))
				continue;
			uint32_t x = 5381;
			for (int k = 0; nm[k]; k++)
				x = x * 33 + (uint8_t)nm[k];
			h += x;
			n++;
		}
	}
	sk_close(dfd);
	sline("ls many", n);
	sline("ls many hash", (int)(h & 0x7fffffff));
	dfd = sk_open("/mnt/many", O_RDONLY, 0);
	int g = sk_getdents(dfd, dents, 1000);
	sline("small dir read", g);
	sline("small dir read name", g == DIRENT && dents[13] == '.' && dents[14] == 0);
	sk_close(dfd);

	int held = sk_open("/mnt/held", O_RDWR | O_CREAT, 0644);
	sline("held open", held < 0 ? held : 0);
	sline("remove open", sk_unlink("/mnt/held"));
	sline("put x", put_file("/mnt/x", 1, 1));
	sline("rename onto open", sk_rename("/mnt/x", "/mnt/held"));
	sline("link", sk_link("/mnt/x", "/mnt/y"));
	sline("symlink", sk_symlink("x", "/mnt/z"));
	sline("mknod", sk_mknod("/mnt/node", 0020600, 1 << 8, 0));
	sline("unmount busy", sk_unmount("/mnt", 0));
	sk_close(held);
	smbfs_times_names_large();
	smbfs_shared_checks();
	sline("unmount", sk_unmount("/mnt", 0));
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	sk_mount("ffs", "/", MNT_UPDATE, noargs, 0);
	sk_mknod("/dev/nsmb0", 0020600, 110 << 8, 0);
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(ME, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	sk_ioctl(s, 0x8040691a, &ar);
	struct sin any = mk(0, 7000);
	sk_bind(s, &any, sizeof(any));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	udp_sock = s;
	out_str("smb: ready\n");
	out_flush();
	int go = -1;
	for (int tries = 0; tries < 60 && go < 0; tries++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf) - 1, 0, 0, 0);
		if (g > 3 && memcmp(rbuf, "go ", 3) == 0) {
			rbuf[g] = 0;
			int i = 3, j = 0;
			while (rbuf[i] && rbuf[i] != ' ' && j < 128)
				user[j++] = (char)rbuf[i++];
			user[j] = 0;
			if (rbuf[i] == ' ')
				i++;
			j = 0;
			while (rbuf[i] && j < 128)
				pass[j++] = (char)rbuf[i++];
			pass[j] = 0;
			go = 0;
		}
	}
	memset(rbuf, 0, sizeof(rbuf));
	nb_address(srvaddr, HOST, 139, "SERVER");
	nb_address(locaddr, ME, 0, "ZORVEX");

	static uint8_t rec[772];
	int fd = sk_open("/dev/nsmb0", O_RDWR, 0);
	sline("open", fd < 0 ? fd : 0);
	int fd2 = sk_open("/dev/nsmb0", O_RDWR, 0);
	sline("second open", fd2 < 0 ? fd2 : 0);
	ossn(rec, "", pass);
	sline("empty user", sk_ioctl(fd, iow(100, 480), rec));
	uint32_t x = 0;
	sline("unknown ioctl", sk_ioctl(fd, iow(120, 4), &x));
	// A wrong password: the password with a character added.
	static char wrong[131];
	memcpy(wrong, pass, sizeof(pass));
	int n = 0;
	while (wrong[n])
		n++;
	wrong[n] = 'x';
	wrong[n + 1] = 0;
	ossn(rec, user, wrong);
	sline("bad password", sk_ioctl(fd, iow(100, 480), rec));
	ossn(rec, user, pass);
	sline("session", sk_ioctl(fd, iow(100, 480), rec));
	memset(rec, 0, sizeof(rec));
	put32(rec + 0, 1);
	put32(rec + 4, 0);
	copystr(rec + 8, "share");
	put32(rec + 268, 0xffffffffu);
	put32(rec + 272, 0xffffffffu);
	put32(rec + 276, 0100);
	put32(rec + 280, 0700);
	sline("share", sk_ioctl(fd, iow(101, 284), rec));
#ifdef BENCH_MIB
	smbfs_bench(fd);
	sk_close(fd);
	out_str("smb: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
#endif

	// Raw requests: NEGOTIATE is the kernel's; ECHO comes back.
	static uint8_t words[2], bytes[8];
	memset(rec, 0, 28);
	rec[0] = 0x72;
	put32(rec + 4, (uint32_t)(uintptr_t)words);
	put32(rec + 12, (uint32_t)(uintptr_t)bytes);
	put32(rec + 16, sizeof(reply));
	put32(rec + 20, (uint32_t)(uintptr_t)reply);
	sline("raw negotiate", sk_ioctl(fd, iowr(102, 28), rec));
	rec[0] = 0x2b;
	rec[1] = 1;
	put16(words, 1);
	memcpy(bytes, "hello", 5);
	put16(rec + 8, 5);
	int r = sk_ioctl(fd, iowr(102, 28), rec);
	sline("raw echo", r < 0 ? r : (int)get16(rec + 26));
	sline("raw echo words", rec[24]);

	// TRANSACTION2 QUERY_FS_INFORMATION, allocation level: 18 data bytes.
	static uint8_t tparam[2], rparam[16], rdata[64];
	memset(rec, 0, 48);
	put16(rec + 0, 3);
	put32(rec + 8, 1);
	put16(tparam, 1);
	put16(rec + 16, 2);
	put32(rec + 20, (uint32_t)(uintptr_t)tparam);
	put16(rec + 32, sizeof(rparam));
	put32(rec + 36, (uint32_t)(uintptr_t)rparam);
	put16(rec + 40, sizeof(rdata));
	put32(rec + 44, (uint32_t)(uintptr_t)rdata);
	r = sk_ioctl(fd, iowr(103, 48), rec);
	sline("t2 fsinfo", r < 0 ? r : (int)get16(rec + 40));
	// QUERY_PATH_INFORMATION of the share's root at the standard level:
	// the server sends its two parameter bytes whatever the maximum, one
	// more than the buffer holds, and the reply is refused whole.
	static uint8_t qparam[7];
	memset(qparam, 0, sizeof(qparam));
	put16(qparam, 1);
	memset(rec, 0, 48);
	put16(rec + 0, 5);
	put32(rec + 8, 1);
	put16(rec + 16, sizeof(qparam));
	put32(rec + 20, (uint32_t)(uintptr_t)qparam);
	put16(rec + 32, 1);
	put32(rec + 36, (uint32_t)(uintptr_t)rparam);
	put16(rec + 40, sizeof(rdata));
	put32(rec + 44, (uint32_t)(uintptr_t)rdata);
	memset(rparam, 0xee, sizeof(rparam));
	memset(rdata, 0xee, sizeof(rdata));
	r = sk_ioctl(fd, iowr(103, 48), rec);
	sline("t2 reply too big", r);
	sline("t2 nothing copied", rparam[0] == 0xee && rdata[0] == 0xee);

	// A file made with NT CREATE ANDX (a raw request), written and read
	// back through the file id.
	int fid = nt_create(fd, 5);
	sline("create", fid < 0 ? fid : 0);
	for (uint32_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)((i * 7 + (i >> 8)) & 0xff);
	sline("write", rw(fd, 108, fid, data, 0, sizeof(data)));
	sline("read", rw(fd, 107, fid, back, 0, sizeof(back)));
	sline("read same", memcmp(back, data, sizeof(data)) == 0);
	// Past the end: what there is.
	sline("read past the end", rw(fd, 107, fid, back, 99990, 100));

	// The server restarts: the file held open fails, one opened anew
	// reconnects the circuit and reads right.
	out_str("smb: restart\n");
	out_flush();
	int restarted = -1;
	for (int tries = 0; tries < 60 && restarted < 0; tries++) {
		int g = sk_recvfrom(s, rbuf, sizeof(rbuf) - 1, 0, 0, 0);
		if (g == 9 && memcmp(rbuf, "restarted", 9) == 0)
			restarted = 0;
	}
	int held = rw(fd, 107, fid, back, 0, 100);
	sline("held file fails", held < 0);
	int fid2 = nt_create(fd, 1);
	sline("create again", fid2 < 0 ? fid2 : 0);
	memset(back, 0, sizeof(back));
	sline("read again", rw(fd, 107, fid2, back, 0, sizeof(back)));
	sline("read again same", memcmp(back, data, sizeof(data)) == 0);
	sline("file close", nt_close(fd, fid2));
	// The mount comes last: its 16 MiB each way would crowd the capture
	// of the exchanges above.
	smbfs_checks(fd);

	sline("close", sk_close(fd));
	lanman_checks();
	out_str("smb: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
