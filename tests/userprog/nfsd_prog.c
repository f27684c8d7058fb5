// Run as /sbin/init from an NFS root: the NFS server's daemon. It mounts a
// tmpfs on /mnt with files to serve, hands a UDP socket on port 2049 to
// the kernel (and tries a second one), exports /mnt to 10.77.0.0/24, writes
// the handle of /mnt to /out/fh and its answers to /out/report, starts 4
// nfsd children and then hands every accepted TCP connection to the
// kernel with its peer. With a disk, the ext2 volume on wd0 is mounted on
// /ext and exported too (its handle in /out/fh2); once /out/unmount
// appears it is unmounted, and the result goes to /out/unmounted. The test
// ends the board when it is done. A child watches /kq/file with kqueue
// and writes what it sees to /out/kq while the host changes the file.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_read, 3)
CALL(u_close, 6)
CALL(u_accept, 30)
CALL(u_bind, 104)
CALL(u_listen, 106)
CALL(u_mkdir, 136)
CALL(u_nfssvc, 155)
CALL(u_socket, 394)
CALL(u_getfh, 395)
CALL(u_mount, 410)
CALL(u_unmount, 22)
CALL(u_mknod, 450)
CALL(u_stat, 439)
CALL(u_nanosleep, 430)
CALL(u_kqueue, 344)
CALL(u_kevent, 435)

enum { O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400 };
enum { NFSSVC_NFSD = 0x004, NFSSVC_ADDSOCK = 0x008, NFSSVC_MNTD = 0x100,
    NFSSVC_SETEXPORTSLIST = 0x200 };
#define U(x) ((uint32_t)(x))

struct sin {
	uint8_t len, family;
	uint16_t port;
	uint32_t addr;
	uint8_t zero[8];
};
_Static_assert(sizeof(struct sin) == 16, "sockaddr_in");

struct nfsd_args {
	int32_t sock;
	uint32_t name;
	int32_t namelen;
};

struct uucred {
	uint16_t unused, pad0;
	uint32_t uid, gid;
	int16_t ngroups;
	uint16_t pad1;
	uint32_t groups[16];
};
_Static_assert(sizeof(struct uucred) == 80, "uucred");

struct export_args {
	int32_t flags;
	uint32_t root;
	struct uucred anon;
	uint32_t addr;
	int32_t addrlen;
	uint32_t mask;
	int32_t masklen;
	uint32_t indexfile;
};
_Static_assert(sizeof(struct export_args) == 108, "export_args");

struct exports_list {
	uint32_t path, n, exports;
};

struct tmpfs_args {
	int32_t version;
	uint32_t nodes_max[2];
	uint32_t size_max[2];
	uint32_t root_uid, root_gid, root_mode;
} __attribute__((packed, aligned(4)));

static int rep = -1;
// The report, written whole once the daemon is ready.
static char report[2048];
static int replen;
static uint8_t srvargs[128] __attribute__((aligned(8)));
static uint8_t fh[128] __attribute__((aligned(8)));
static uint8_t fh2[128] __attribute__((aligned(8)));
static uint32_t fh2len;
static uint8_t st[128] __attribute__((aligned(8)));

static uint16_t
h16(uint16_t v)
{
	return (uint16_t)(v << 8 | v >> 8);
}

static uint32_t
h32(uint32_t v)
{
	return v << 24 | (v & 0xff00) << 8 | (v >> 8 & 0xff00) | v >> 24;
}

static int
slen(const char *s)
{
	int n = 0;
	while (s[n] != 0)
		n++;
	return n;
}

static void
line(const char *tag, int v)
{
	char b[96];
	int n = 0;
	for (const char *s = tag; *s != 0 && n < 64; s++)
		b[n++] = *s;
	b[n++] = ' ';
	unsigned u = v < 0 ? (unsigned)-v : (unsigned)v;
	if (v < 0)
		b[n++] = '-';
	char d[12];
	int k = 0;
	do {
		d[k++] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	while (k > 0)
		b[n++] = d[--k];
	b[n++] = '\n';
	for (int i = 0; i < n && replen < (int)sizeof(report); i++)
		report[replen++] = b[i];
}

static void
put_file(const char *path, const char *text)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	u_write(U(fd), U(text), U(slen(text)), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
}

static int
udp_socket(void)
{
	int s = u_socket(2, 2, 0, 0, 0, 0);
	struct sin a;
	memset(&a, 0, sizeof(a));
	a.len = sizeof(a);
	a.family = 2;
	a.port = h16(2049);
	int b = u_bind(U(s), U(&a), sizeof(a), 0, 0, 0);
	return b < 0 ? b : s;
}

static int
memcmp_(const void *a, const void *b, uint32_t n)
{
	const uint8_t *p = a, *q = b;
	for (uint32_t i = 0; i < n; i++)
		if (p[i] != q[i])
			return p[i] < q[i] ? -1 : 1;
	return 0;
}

static void
put_hex(const char *path, const uint8_t *h, uint32_t len)
{
	static const char hex[] = "0123456789abcdef";
	char out[260];
	int n = 0;
	for (uint32_t i = 0; i < len && i < 128; i++) {
		out[n++] = hex[h[i] >> 4];
		out[n++] = hex[h[i] & 15];
	}
	out[n++] = '\n';
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	u_write(U(fd), U(out), U(n), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
}

// Waits for /out/unmount, then takes the ext2 volume away (its export
// goes with it) and says how that went.
static void
unmounter(void)
{
	struct {
		int64_t sec;
		int32_t nsec, pad;
	} nap = {0, 200000000, 0};
	while (u_stat(U("/out/unmount"), U(st), 0, 0, 0, 0) != 0)
		u_nanosleep(U(&nap), 0, 0, 0, 0, 0);
	const int r = u_unmount(U("/ext"), 0, 0, 0, 0, 0);
	char msg[16] = "unmount ";
	int k = 8;
	unsigned e = (unsigned)r;
	if (r < 0) {
		msg[k++] = '-';
		e = (unsigned)-r;
	}
	// Two digits at most, without a division.
	unsigned tens = 0;
	while (e >= 10 && tens < 9) {
		e -= 10;
		tens++;
	}
	if (tens > 0)
		msg[k++] = (char)('0' + tens);
	msg[k++] = (char)('0' + (e > 9 ? 9 : e));
	msg[k++] = '\n';
	msg[k] = 0;
	put_file("/out/unmounted", msg);
	sys_exit(0);
}

struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

static void
append_line(const char *path, const char *tag, uint32_t v)
{
	char b[48];
	int n = 0;
	for (const char *p = tag; *p != 0 && n < 24; p++)
		b[n++] = *p;
	b[n++] = ' ';
	char d[12];
	int k = 0;
	do {
		uint32_t q = 0, r = v;
		while (r >= 10) {
			r -= 10;
			q++;
		}
		d[k++] = (char)('0' + r);
		v = q;
	} while (v != 0);
	while (k > 0)
		b[n++] = d[--k];
	b[n++] = '\n';
	int fd = u_open(U(path), O_WRONLY | O_CREAT | 0x8 /* O_APPEND */, 0644, 0, 0, 0);
	u_write(U(fd), U(b), U(n), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
}

// Watches /kq/file: a write filter is refused; vnode notes and a one-shot
// read note at the end of the file go to /out/kq as they come.
static void
kq_watcher(void)
{
	int fd = u_open(U("/kq/file"), 0, 0, 0, 0, 0);
	static uint8_t buf[512];
	while (fd >= 0 && u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0) > 0)
		continue;
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	struct kev c[2];
	memset(c, 0, sizeof(c));
	c[0].ident = (uint32_t)fd;
	c[0].filter = 1;	// EVFILT_WRITE
	c[0].flags = 1;		// EV_ADD
	int e = u_kevent(U(kq), U(c), 1, 0, 0, 0);
	append_line("/out/kqready", "write-filter", (uint32_t)-e);
	c[0].filter = 3;		// EVFILT_VNODE
	c[0].flags = 1 | 0x20;		// EV_ADD | EV_CLEAR
	c[0].fflags = 0x2 | 0x4 | 0x8 | 0x10;
	c[1].ident = (uint32_t)fd;
	c[1].filter = 0;		// EVFILT_READ
	c[1].flags = 1 | 0x10;		// EV_ADD | EV_ONESHOT
	e = u_kevent(U(kq), U(c), 2, 0, 0, 0);
	append_line("/out/kqready", "ready", (uint32_t)-e);
	for (;;) {
		struct kev out[4];
		int n = u_kevent(U(kq), 0, 0, U(out), 4, 0);
		for (int i = 0; i < n; i++) {
			if (out[i].filter == 0)
				append_line("/out/kq", "read", (uint32_t)out[i].data);
			else
				append_line("/out/kq", "vnode", out[i].fflags);
		}
	}
}

// Reads n bytes from a stream, or fails.
static int
readn(int fd, uint8_t *p, uint32_t n)
{
	uint32_t got = 0;
	while (got < n) {
		int r = u_read(U(fd), U(p + got), n - got, 0, 0, 0);
		if (r <= 0)
			return -1;
		got += (uint32_t)r;
	}
	return 0;
}

// MOUNT version 3 over TCP for clients that ask it for the handle of
// /mnt: MNT answers the handle and AUTH_UNIX, DUMP and EXPORT an empty
// list, every other procedure a void success.
static void
mountd(int ls, uint32_t fhlen)
{
	static uint8_t in[1024] __attribute__((aligned(4)));
	static uint32_t out[64];
	for (;;) {
		struct sin peer;
		uint32_t plen = sizeof(peer);
		int c = u_accept(U(ls), U(&peer), U(&plen), 0, 0, 0);
		if (c < 0)
			continue;
		for (;;) {
			uint32_t mark;
			if (readn(c, (uint8_t *)&mark, 4) < 0)
				break;
			uint32_t len = h32(mark) & 0x7fffffff;
			if (len > sizeof(in) || len < 24 || readn(c, in, len) < 0)
				break;
			const uint32_t *w = (const uint32_t *)in;
			// MNT's path, behind the credential and the verifier.
			const uint8_t *want = fh;
			uint32_t wantlen = fhlen;
			uint32_t at = 24 + 8 + ((h32(w[7]) + 3) & ~3u);
			static uint8_t dirfh[128] __attribute__((aligned(8)));
			static char path[256];
			if (at + 8 <= len) {
				at += 8 + ((h32(*(const uint32_t *)(in + at + 4)) + 3) & ~3u);
				const uint32_t plen = at + 4 <= len ? h32(*(const uint32_t *)(in + at)) : 0;
				// A directory of either export: its own handle, as the
				// clients ask for the directory of the file they name.
				if (plen >= 4 && plen < sizeof(path) && at + 4 + plen <= len &&
				    (memcmp_(in + at + 4, "/ext", 4) == 0 ||
				    memcmp_(in + at + 4, "/mnt", 4) == 0)) {
					memcpy(path, in + at + 4, plen);
					path[plen] = 0;
					uint32_t dlen = sizeof(dirfh);
					if (u_getfh(U(path), U(dirfh), U(&dlen), 0, 0, 0) == 0) {
						want = dirfh;
						wantlen = dlen;
					}
				}
			}
			int n = 1;
			out[n++] = w[0];
			out[n++] = h32(1);
			out[n++] = 0;
			out[n++] = 0;
			out[n++] = 0;
			out[n++] = 0;
			if (h32(w[5]) == 1) {
				out[n++] = 0;
				out[n++] = h32(wantlen);
				memcpy(&out[n], want, wantlen);
				n += (int)((wantlen + 3) / 4);
				out[n++] = h32(1);
				out[n++] = h32(1);
			} else if (h32(w[5]) == 2 || h32(w[5]) == 5) {
				// DUMP and EXPORT: an empty list.
				out[n++] = 0;
			}
			out[0] = h32(0x80000000u | (uint32_t)(n - 1) * 4);
			u_write(U(c), U(out), U(n * 4), 0, 0, 0);
		}
		u_close(U(c), 0, 0, 0, 0, 0);
	}
}

int
main(void)
{
	u_mkdir(U("/out"), 0755, 0, 0, 0, 0);
	struct tmpfs_args ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.root_mode = 01777;
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	line("mount", u_mount(U("tmpfs"), U("/mnt"), 0, U(&ta), sizeof(ta), 0));
	put_file("/mnt/hello", "hello from the board\n");
	u_mkdir(U("/mnt/many"), 0777, 0, 0, 0, 0);
	// 3,000 four-character names: a directory whose listing outgrows one
	// reply.
	char name[16] = "/mnt/many/0000";
	for (int i = 0; i < 3000; i++) {
		name[10] = (char)('0' + i / 1000);
		name[11] = (char)('0' + i / 100 % 10);
		name[12] = (char)('0' + i / 10 % 10);
		name[13] = (char)('0' + i % 10);
		int fd = u_open(U(name), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	if (u_stat(U("/kq/file"), U(st), 0, 0, 0, 0) == 0 && u_fork(0, 0, 0, 0, 0, 0) == 0)
		kq_watcher();
	line("mntd", u_nfssvc(NFSSVC_MNTD, 0, 0, 0, 0, 0));
	struct nfsd_args na = {udp_socket(), 0, 0};
	line("udp", na.sock >= 0 ? 0 : na.sock);
	line("addsock-udp", u_nfssvc(NFSSVC_ADDSOCK, U(&na), 0, 0, 0, 0));
	// The second UDP socket of the family (a new socket, the port free
	// again once it is closed and rebound is not needed: unbound is enough).
	struct nfsd_args na2 = {u_socket(2, 2, 0, 0, 0, 0), 0, 0};
	line("addsock-udp2", u_nfssvc(NFSSVC_ADDSOCK, U(&na2), 0, 0, 0, 0));
	u_close(U(na2.sock), 0, 0, 0, 0, 0);

	struct sin net, mask;
	memset(&net, 0, sizeof(net));
	net.len = sizeof(net);
	net.family = 2;
	net.addr = h32(0x0a4d0000);
	mask = net;
	mask.addr = h32(0xffffff00);
	struct export_args ea;
	memset(&ea, 0, sizeof(ea));
	ea.flags = 0x100;
	ea.root = (uint32_t)-2;
	ea.anon.uid = 32767;
	ea.anon.gid = 32767;
	ea.addr = U(&net);
	ea.addrlen = sizeof(net);
	ea.mask = U(&mask);
	ea.masklen = sizeof(mask);
	struct exports_list el = {U("/mnt"), 1, U(&ea)};
	line("exports", u_nfssvc(NFSSVC_SETEXPORTSLIST, U(&el), 0, 0, 0, 0));
	uint32_t fhsize = sizeof(fh);
	line("getfh", u_getfh(U("/mnt"), U(fh), U(&fhsize), 0, 0, 0));
	line("fhsize", (int)fhsize);
	{
		static const char hex[] = "0123456789abcdef";
		char out[260];
		int n = 0;
		for (uint32_t i = 0; i < fhsize && i < 128; i++) {
			out[n++] = hex[fh[i] >> 4];
			out[n++] = hex[fh[i] & 15];
		}
		out[n++] = '\n';
		int fd = u_open(U("/out/fh"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
		u_write(U(fd), U(out), U(n), 0, 0, 0);
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	// The ext2 volume of the disk, when the board has one.
	struct tmpfs_args da;
	memset(&da, 0, sizeof(da));
	da.version = 1;
	da.root_mode = 0755;
	u_mkdir(U("/xdev"), 0755, 0, 0, 0, 0);
	u_mount(U("tmpfs"), U("/xdev"), 0, U(&da), sizeof(da), 0);
	// wd0c: block major 16, the raw partition of unit 0.
	u_mknod(U("/xdev/wd0c"), 0060000 | 0600, (16 << 8) | 2, 0, 0, 0);
	u_mkdir(U("/ext"), 0755, 0, 0, 0, 0);
	static uint32_t fspec;
	fspec = U("/xdev/wd0c");
	int em = u_mount(U("ext2fs"), U("/ext"), 0, U(&fspec), 4, 0);
	line("ext2-mount", em);
	if (em == 0) {
		ea.flags = 0x100;
		struct exports_list el2 = {U("/ext"), 1, U(&ea)};
		line("ext2-exports", u_nfssvc(NFSSVC_SETEXPORTSLIST, U(&el2), 0, 0, 0, 0));
		fh2len = sizeof(fh2);
		line("ext2-getfh", u_getfh(U("/ext"), U(fh2), U(&fh2len), 0, 0, 0));
		put_hex("/out/fh2", fh2, fh2len);
		if (u_fork(0, 0, 0, 0, 0, 0) == 0)
			unmounter();
	}
	int tcp = u_socket(2, 1, 0, 0, 0, 0);
	struct sin a;
	memset(&a, 0, sizeof(a));
	a.len = sizeof(a);
	a.family = 2;
	a.port = h16(2049);
	line("tcp-bind", u_bind(U(tcp), U(&a), sizeof(a), 0, 0, 0));
	line("tcp-listen", u_listen(U(tcp), 16, 0, 0, 0, 0));
	int ms = u_socket(2, 1, 0, 0, 0, 0);
	a.port = h16(20048);
	line("mount-bind", u_bind(U(ms), U(&a), sizeof(a), 0, 0, 0));
	line("mount-listen", u_listen(U(ms), 4, 0, 0, 0, 0));
	if (u_fork(0, 0, 0, 0, 0, 0) == 0)
		mountd(ms, fhsize);
	u_close(U(ms), 0, 0, 0, 0, 0);
	for (int i = 0; i < 4; i++) {
		int pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0) {
			memset(srvargs, 0, sizeof(srvargs));
			int e = u_nfssvc(NFSSVC_NFSD, U(srvargs), 0, 0, 0, 0);
			sys_exit(e < 0 ? -e : 0);
		}
		line("nfsd", pid > 0 ? 0 : pid);
	}
	rep = u_open(U("/out/report"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	u_write(U(rep), U(report), U(replen), 0, 0, 0);
	u_close(U(rep), 0, 0, 0, 0, 0);
	// Ready: the handle file appears whole.
	put_file("/out/ready", "ready\n");
	for (;;) {
		struct sin peer;
		uint32_t plen = sizeof(peer);
		int c = u_accept(U(tcp), U(&peer), U(&plen), 0, 0, 0);
		if (c < 0)
			continue;
		struct nfsd_args ca = {c, U(&peer), (int32_t)plen};
		u_nfssvc(NFSSVC_ADDSOCK, U(&ca), 0, 0, 0, 0);
		u_close(U(c), 0, 0, 0, 0, 0);
	}
	return 0;
}
