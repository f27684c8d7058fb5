// Run as the first program of an FFS root image: a forked cache manager
// opens /dev/cfs0, mounts /coda and answers every upcall from a small tree
// kept in memory, with the files' data in containers under /cache on the
// root; this process works through the mount. The manager logs every
// frame it reads (opcode, length, unique) and prints one line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_kill, 37)
CALL(u_unlink, 10)
CALL(u_chmod, 15)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_lseek, 199)
CALL(u_truncate, 200)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_statvfs, 357)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_pipe2, 453)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400,
	RB_HALT = 8, S_IFCHR = 0x2000, POLLIN = 1, MNT_UPDATE = 0x10000 };
enum { VREG = 1, VDIR = 2, VLNK = 5 };
enum { ENOENT = 2, EEXIST = 17, ENOTDIR = 20, EISDIR = 21, ENOTEMPTY = 66 };
enum {
	CODA_ROOT = 2, CODA_OPEN = 4, CODA_CLOSE = 5, CODA_IOCTL = 6, CODA_GETATTR = 7, CODA_SETATTR = 8,
	CODA_ACCESS = 9, CODA_LOOKUP = 10, CODA_CREATE = 11, CODA_REMOVE = 12, CODA_RENAME = 14,
	CODA_MKDIR = 15, CODA_RMDIR = 16, CODA_SYMLINK = 18, CODA_READLINK = 19,
	CODA_FSYNC = 20, CODA_SIGNAL = 23, CODA_FLUSH = 25, CODA_ZAPFILE = 27,
	CODA_PURGEFID = 30, CODA_STATFS = 34,
};
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CODA_IOC_KERNEL_VERSION 0xc004630au

static void
line(const char *label, int v)
{
	out_str(label);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static uint32_t g32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void p32(uint8_t *p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
static void p64(uint8_t *p, uint64_t v) { p32(p, (uint32_t)v); p32(p + 4, (uint32_t)(v >> 32)); }
static uint64_t g64(const uint8_t *p) { return g32(p) | (uint64_t)g32(p + 4) << 32; }
static int slen(const char *s) { int n = 0; while (s[n]) n++; return n; }
static int streq(const char *a, const char *b) { while (*a && *a == *b) { a++; b++; } return *a == *b; }
static void scopy(char *d, const char *s, int n) { int i = 0; for (; i < n - 1 && s[i]; i++) d[i] = s[i]; d[i] = 0; }

static char *
num(char *p, int v)
{
	char t[12];
	int n = 0;
	do {
		t[n++] = '0' + v % 10;
		v /= 10;
	} while (v);
	while (n)
		*p++ = t[--n];
	*p = 0;
	return p;
}

// ---- the manager's tree ----
#define NNODES 512
struct node {
	int	used, type, mode, parent;
	char	name[256];
	char	link[64];
	int	getattrs;
};
static struct node nodes[NNODES];
static int nnodes;
static int dirgen;

static void
fid_of(uint8_t *p, int n)
{
	p32(p, 7);
	p32(p + 4, (uint32_t)n);
	p32(p + 8, nodes[n].type == VDIR ? 1 : 2);
	p32(p + 12, 0);
}

static int
node_of(const uint8_t *p)
{
	uint32_t n = g32(p + 4);
	if (g32(p) != 7 || n >= (uint32_t)nnodes || !nodes[n].used)
		return -1;
	return (int)n;
}

static void
container(char *buf, int n)
{
	char *p = buf;
	const char *pre = "/cache/f";
	while (*pre)
		*p++ = *pre++;
	num(p, n);
}

static int
child(int dir, const char *name)
{
	for (int i = 0; i < nnodes; i++)
		if (nodes[i].used && nodes[i].parent == dir && i != dir && streq(nodes[i].name, name))
			return i;
	return -1;
}

static int
newnode(int dir, const char *name, int type, int mode)
{
	int n = nnodes++;
	nodes[n].used = 1;
	nodes[n].type = type;
	nodes[n].mode = mode;
	nodes[n].parent = dir;
	scopy(nodes[n].name, name, sizeof(nodes[n].name));
	nodes[n].link[0] = 0;
	return n;
}

static uint8_t st[124];

static uint64_t
size_of(int n)
{
	if (nodes[n].type == VDIR)
		return 512;
	if (nodes[n].type == VLNK)
		return (uint64_t)slen(nodes[n].link);
	char path[32];
	container(path, n);
	if (u_stat(U(path), U(st), 0, 0, 0, 0) < 0)
		return 0;
	return g64(st + 88);
}

static void
putattr(uint8_t *va, int n)
{
	memset(va, 0, 100);
	p32(va, (uint32_t)nodes[n].type);
	va[4] = (uint8_t)nodes[n].mode;
	va[5] = (uint8_t)(nodes[n].mode >> 8);
	va[6] = nodes[n].type == VDIR ? 2 : 1;
	p32(va + 16, (uint32_t)(n + 100));
	uint64_t size = size_of(n);
	p64(va + 20, size);
	p32(va + 28, 4096);
	p64(va + 84, size);
}

static int
manager_open(int n, uint32_t flags, uint8_t *rep)
{
	char path[48];
	if (nodes[n].type == VDIR) {
		// A fresh directory of the node's names: links to one empty file.
		char *p = path;
		const char *pre = "/cache/d";
		while (*pre)
			*p++ = *pre++;
		p = num(p, n);
		*p++ = '.';
		num(p, ++dirgen);
		int r = u_mkdir(U(path), 0700, 0, 0, 0, 0);
		if (r < 0)
			return -r;
		int plen = slen(path);
		for (int i = 0; i < nnodes; i++) {
			if (!nodes[i].used || nodes[i].parent != n || i == n)
				continue;
			char lp[300];
			scopy(lp, path, sizeof(lp));
			lp[plen] = '/';
			scopy(lp + plen + 1, nodes[i].name, sizeof(lp) - plen - 1);
			u_link(U("/cache/e"), U(lp), 0, 0, 0, 0);
		}
	} else if (nodes[n].type == VREG) {
		// Containers are made when a file is opened: the board's small
		// root has few inodes, and an empty file needs none kept.
		container(path, n);
		int fd = u_open(U(path), O_CREAT | O_RDWR | ((flags & 0x10) ? O_TRUNC : 0), 0600,
		    0, 0, 0);
		if (fd < 0)
			return -fd;
		u_close(U(fd), 0, 0, 0, 0, 0);
	} else {
		return EISDIR;
	}
	int r = u_stat(U(path), U(st), 0, 0, 0, 0);
	if (r < 0)
		return -r;
	p64(rep + 12, g64(st));
	p64(rep + 20, g64(st + 12));
	return 0;
}

static void
remove_node(int n)
{
	nodes[n].used = 0;
	if (nodes[n].type == VREG) {
		char path[32];
		container(path, n);
		u_unlink(U(path), 0, 0, 0, 0, 0);
	}
}

// A LOOKUP of "slow" is left unanswered until the client asks for the
// late reply.
static uint32_t slow_unique;
static int slow_wanted, answer_fd;

static uint8_t frame[9000];
static uint8_t rep[1100];
static int lookups, getattrs;
static int cfs = -1;

// Fuzz mode: replies with mutated lengths, results, fids and types.
static int fuzzing;
static uint32_t seed = 999;

static uint32_t
rnd(void)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

// Below n, without a division (the programs have no division helpers).
static uint32_t
pick(uint32_t n)
{
	return (uint32_t)(((uint64_t)rnd() * n) >> 24);
}

static void
mutate(uint32_t op, int *len, int cap)
{
	switch (rnd() % 8) {
	case 0:		// any length the buffer holds, short or long
		*len = 8 + (int)pick((uint32_t)(cap - 7));
		break;
	case 1: {	// a result in and out of the error numbers
		static const int32_t results[] = {0, 2, 5, 22, 96, 97, 120, -1, -2, -3, -4, 255};
		p32(rep + 8, (uint32_t)results[rnd() % 12]);
		break;
	}
	case 2:		// another node's fid, the control object's, a stranger's
		if (*len >= 28) {
			uint32_t k = rnd() % 3;
			if (k == 0)
				fid_of(rep + 12, (int)pick((uint32_t)nnodes));
			for (int i = 0; i < 4; i++)
				p32(rep + 12 + 4 * i, k == 1 ? 0xffffffffu : rnd());
		}
		break;
	case 3:		// a type word of any value
		if (op == CODA_LOOKUP && *len >= 32)
			p32(rep + 28, rnd() % 3 == 0 ? rnd() : rnd() % 10);
		else if ((op == CODA_GETATTR || op == CODA_CREATE || op == CODA_MKDIR) && *len >= 32)
			p32(rep + (op == CODA_GETATTR ? 12 : 28), rnd() % 10);
		break;
	case 4:		// a container on no file system
		if (op == CODA_OPEN)
			p64(rep + 12, rnd());
		break;
	case 5:		// link text counts and offsets out of bounds
		if (op == CODA_READLINK) {
			p32(rep + 12, rnd() % 2000);
			p32(rep + 16, rnd() % 1100);
		}
		break;
	default:
		break;
	}
}

static void
sendmsg(int len)
{
	int r = u_write(U(cfs), U(rep), U(len), 0, 0, 0);
	if (r < 0)
		line("manager write", r);
}

static void
serve(int n)
{
	uint32_t op = g32(frame), unique = g32(frame + 4);
	if (fuzzing)
		goto quiet;
	out_str("frame ");
	out_dec((int)op);
	out_str(" ");
	out_dec(n);
	out_str(" ");
	out_dec((int)unique);
	out_nl();
	out_flush();
quiet:
	if (op == CODA_SIGNAL) {
		out_str("signal for ");
		out_dec(unique == slow_unique);
		out_str(" length ");
		out_dec(n);
		out_nl();
		out_flush();
		return;
	}
	memset(rep, 0, sizeof(rep));
	p32(rep, op);
	p32(rep + 4, unique);
	int result = 0, len = 12;
	int self = n >= 36 ? node_of(frame + 20) : -1;
	const char *nm;
	switch (op) {
	case CODA_ROOT:
		fid_of(rep + 12, 0);
		len = 28;
		break;
	case CODA_STATFS:
		p32(rep + 12, 1000);
		p32(rep + 16, 600);
		p32(rep + 20, 500);
		p32(rep + 24, NNODES);
		p32(rep + 28, (uint32_t)(NNODES - nnodes));
		len = 32;
		break;
	case CODA_IOCTL: {
		// The pass-through request: the command as the manager sees it,
		// then an answer of 5 bytes, or one longer than was asked for.
		out_str("ioctl command ");
		out_hex(g32(frame + 36));
		out_str("in ");
		out_dec((int)g32(frame + 40));
		out_nl();
		out_flush();
		const int longer = frame[g32(frame + 48)] == 'l';
		p32(rep + 12, longer ? 100 : 5);
		p32(rep + 16, 20);
		memcpy(rep + 20, "hello", 5);
		len = 25;
		break;
	}
	case CODA_ACCESS:
	case CODA_FSYNC:
		result = self < 0 ? ENOENT : 0;
		break;
	case CODA_GETATTR:
		if (self < 0) {
			result = ENOENT;
			break;
		}
		getattrs++;
		putattr(rep + 12, self);
		len = 112;
		break;
	case CODA_SETATTR: {
		if (self < 0) {
			result = ENOENT;
			break;
		}
		const uint8_t *va = frame + 36;
		uint32_t mode = va[4] | va[5] << 8;
		if (mode != 0xffff)
			nodes[self].mode = (int)(mode & 07777);
		uint64_t size = g64(va + 20);
		if (size != ~0ull && nodes[self].type == VREG) {
			char path[32];
			container(path, self);
			if (size != 0) {
				int fd = u_open(U(path), O_CREAT | O_RDWR, 0600, 0, 0, 0);
				u_close(U(fd), 0, 0, 0, 0, 0);
			}
			u_truncate(U(path), 0, (uint32_t)size, (uint32_t)(size >> 32), 0, 0);
		}
		break;
	}
	case CODA_LOOKUP: {
		nm = (const char *)frame + g32(frame + 36);
		lookups++;
		if (streq(nm, "abc")) {
			out_str("lookup abc length ");
			out_dec(n);
			out_str(" offset ");
			out_dec((int)g32(frame + 36));
			out_str(" flags ");
			out_dec((int)g32(frame + 40));
			out_nl();
		}
		if (streq(nm, "slow")) {
			slow_unique = unique;
			if (slow_wanted) {
				int counts[2] = {0, 0};
				u_write(U(answer_fd), U(counts), sizeof(counts), 0, 0, 0);
				slow_wanted = 0;
			}
			return;
		}
		int c = self < 0 ? -1 : streq(nm, "..") ? nodes[self].parent : child(self, nm);
		if (c < 0) {
			result = ENOENT;
			break;
		}
		fid_of(rep + 12, c);
		uint32_t t = (uint32_t)nodes[c].type;
		if (streq(nm, "nocache"))
			t |= 0x80000000u;
		p32(rep + 28, t);
		len = 32;
		break;
	}
	case CODA_CREATE:
	case CODA_MKDIR: {
		nm = (const char *)frame + g32(frame + (op == CODA_CREATE ? 144 : 136));
		if (self < 0 || nodes[self].type != VDIR) {
			result = ENOTDIR;
			break;
		}
		int c = child(self, nm);
		if (c >= 0) {
			result = EEXIST;
			break;
		}
		const uint8_t *va = frame + 36;
		int mode = (va[4] | va[5] << 8) & 07777;
		c = newnode(self, nm, op == CODA_CREATE ? VREG : VDIR, mode);
		fid_of(rep + 12, c);
		putattr(rep + 28, c);
		len = 128;
		break;
	}
	case CODA_SYMLINK: {
		const char *text = (const char *)frame + g32(frame + 36);
		nm = (const char *)frame + g32(frame + 140);
		if (self < 0 || child(self, nm) >= 0) {
			result = EEXIST;
			break;
		}
		int c = newnode(self, nm, VLNK, 0777);
		scopy(nodes[c].link, text, sizeof(nodes[c].link));
		break;
	}
	case CODA_READLINK: {
		if (self < 0 || nodes[self].type != VLNK) {
			result = ENOENT;
			break;
		}
		int l = slen(nodes[self].link);
		p32(rep + 12, (uint32_t)l);
		p32(rep + 16, 20);
		memcpy(rep + 20, nodes[self].link, (size_t)l);
		len = 20 + l;
		break;
	}
	case CODA_REMOVE:
	case CODA_RMDIR: {
		nm = (const char *)frame + g32(frame + 36);
		int c = self < 0 ? -1 : child(self, nm);
		if (c < 0) {
			result = ENOENT;
			break;
		}
		if (op == CODA_RMDIR) {
			if (nodes[c].type != VDIR) {
				result = ENOTDIR;
				break;
			}
			for (int i = 0; i < nnodes; i++)
				if (nodes[i].used && nodes[i].parent == c)
					result = ENOTEMPTY;
			if (result)
				break;
		} else if (nodes[c].type == VDIR) {
			result = EISDIR;
			break;
		}
		remove_node(c);
		break;
	}
	case CODA_RENAME: {
		const char *from = (const char *)frame + g32(frame + 36);
		const char *to = (const char *)frame + g32(frame + 56);
		int tdir = node_of(frame + 40);
		int c = self < 0 ? -1 : child(self, from);
		if (c < 0 || tdir < 0) {
			result = ENOENT;
			break;
		}
		int old = child(tdir, to);
		if (old >= 0 && old != c)
			remove_node(old);
		nodes[c].parent = tdir;
		scopy(nodes[c].name, to, sizeof(nodes[c].name));
		break;
	}
	case CODA_OPEN:
		if (self < 0) {
			result = ENOENT;
			break;
		}
		result = manager_open(self, g32(frame + 36), rep);
		len = 28;
		break;
	case CODA_CLOSE:
		// A written container is the file's new content, read back here.
		if (self >= 0 && (g32(frame + 36) & 2) && size_of(self) != 0) {
			out_str("closed written ");
			out_str(nodes[self].name);
			out_str(" size ");
			out_dec((int)size_of(self));
			out_nl();
			out_flush();
		}
		if (self >= 0 && nodes[self].type == VREG && size_of(self) == 0) {
			char path[32];
			container(path, self);
			u_unlink(U(path), 0, 0, 0, 0, 0);
		}
		break;
	default:
		result = 45;
		break;
	}
	if (result) {
		p32(rep + 8, (uint32_t)result);
		len = 12;
	}
	if (fuzzing) {
		static const int caps[] = {[CODA_ROOT] = 28, [CODA_OPEN] = 28, [CODA_GETATTR] = 112,
		    [CODA_LOOKUP] = 32, [CODA_CREATE] = 128, [CODA_MKDIR] = 128,
		    [CODA_READLINK] = 1044, [CODA_STATFS] = 32};
		int cap = op < sizeof(caps) / sizeof(caps[0]) && caps[op] ? caps[op] : 12;
		mutate(op, &len, cap);
	}
	sendmsg(len);
}

static void
downcall(uint32_t op, int n)
{
	memset(rep, 0, sizeof(rep));
	p32(rep, op);
	if (n >= 0)
		fid_of(rep + 12, n);
	sendmsg(op == CODA_FLUSH ? 8 : 28);
}

static void
manager(int ready, int cmd, int answer)
{
	u_mkdir(U("/cache"), 0700, 0, 0, 0, 0);
	int e = u_open(U("/cache/e"), O_CREAT | O_RDWR, 0600, 0, 0, 0);
	u_close(U(e), 0, 0, 0, 0, 0);
	newnode(0, "", VDIR, 0755);
	nodes[0].parent = 0;
	answer_fd = answer;
	cfs = u_open(U("/dev/cfs0"), O_RDWR, 0, 0, 0, 0);
	unsigned v = 0;
	u_ioctl(U(cfs), CODA_IOC_KERNEL_VERSION, U(&v), 0, 0, 0);
	line("kernel version", (int)v);
	int r = u_mount(U("coda"), U("/coda"), 0, U("/dev/cfs0"), 10, 0);
	line("mount", r);
	u_write(U(ready), U("r"), 1, 0, 0, 0);
	if (r != 0)
		u_exit(1, 0, 0, 0, 0, 0);
	for (;;) {
		uint32_t pfd[4] = {U(cfs), POLLIN, U(cmd), POLLIN};
		if (u_poll(U(pfd), 2, U(-1), 0, 0, 0) <= 0)
			continue;
		if (pfd[1] >> 16) {
			int n = u_read(U(cfs), U(frame), sizeof(frame), 0, 0, 0);
			if (n > 0)
				serve(n);
		}
		if (pfd[3] >> 16) {
			char c;
			if (u_read(U(cmd), U(&c), 1, 0, 0, 0) != 1)
				continue;
			int z = child(0, "z");
			int counts[2] = {lookups, getattrs};
			if (c == 'Z')
				downcall(CODA_ZAPFILE, z);
			else if (c == 'P')
				downcall(CODA_PURGEFID, z);
			else if (c == 'F')
				downcall(CODA_FLUSH, -1);
			else if (c == 's') {
				// Answered once the slow LOOKUP has been read.
				if (slow_unique == 0) {
					slow_wanted = 1;
					continue;
				}
			} else if (c == 'L') {
				memset(rep, 0, sizeof(rep));
				p32(rep, CODA_LOOKUP);
				p32(rep + 4, slow_unique);
				p32(rep + 8, ENOENT);
				line("late reply", u_write(U(cfs), U(rep), 12, 0, 0, 0));
			} else if (c == 'X')
				fuzzing = 1;
			else if (c == 'x') {
				fuzzing = 0;
				downcall(CODA_FLUSH, -1);
			}
			else if (c == 'q') {
				// The manager's own close: callers fail, the mount goes.
				line("manager close", u_close(U(cfs), 0, 0, 0, 0, 0));
				u_write(U(answer), U(counts), sizeof(counts), 0, 0, 0);
				u_exit(0, 0, 0, 0, 0, 0);
			}
			u_write(U(answer), U(counts), sizeof(counts), 0, 0, 0);
		}
	}
}

// ---- the client ----
static int cmdfd, ansfd;
static int counts[2];

static void
ask(char c)
{
	u_write(U(cmdfd), U(&c), 1, 0, 0, 0);
	u_read(U(ansfd), U(counts), sizeof(counts), 0, 0, 0);
}

static int
stat_size(const char *path)
{
	int r = u_stat(U(path), U(st), 0, 0, 0, 0);
	return r < 0 ? r : (int)g32(st + 88);
}

static uint8_t big[1 << 20];
static uint8_t back[1 << 20];
static uint8_t sv[2228];
static uint8_t dents[8192];

static void
client(void)
{
	line("mkdir", u_mkdir(U("/coda/d"), 0755, 0, 0, 0, 0));
	int fd = u_open(U("/coda/d/f"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("create", fd >= 0);
	for (int i = 0; i < (int)sizeof(big); i++)
		big[i] = (uint8_t)(i * 7 + (i >> 10));
	line("write", u_write(U(fd), U(big), sizeof(big), 0, 0, 0));
	u_lseek(U(fd), 0, 0, 0, 0, 0);
	int got = u_read(U(fd), U(back), sizeof(back), 0, 0, 0);
	int same = got == (int)sizeof(big);
	for (int i = 0; same && i < got; i++)
		same = big[i] == back[i];
	line("read back", got);
	line("same data", same);
	line("close", u_close(U(fd), 0, 0, 0, 0, 0));
	line("size", stat_size("/coda/d/f"));
	line("rename", u_rename(U("/coda/d/f"), U("/coda/d/g"), 0, 0, 0, 0));
	line("old name", stat_size("/coda/d/f"));
	line("new name", stat_size("/coda/d/g"));
	fd = u_open(U("/coda/d/g"), O_RDONLY, 0, 0, 0, 0);
	memset(back, 0, 4096);
	got = u_read(U(fd), U(back), 4096, 0, 0, 0);
	same = got == 4096;
	for (int i = 0; same && i < got; i++)
		same = big[i] == back[i];
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("reopened same", same);
	line("symlink", u_symlink(U("target-text"), U("/coda/d/l"), 0, 0, 0, 0));
	char lb[64];
	memset(lb, 0, sizeof(lb));
	line("readlink", u_readlink(U("/coda/d/l"), U(lb), sizeof(lb), 0, 0, 0));
	line("link text", streq(lb, "target-text"));
	char nm[] = "/coda/d/n000";
	int made = 0;
	for (int i = 0; i < 300; i++) {
		nm[9] = '0' + i / 100;
		nm[10] = '0' + i / 10 % 10;
		nm[11] = '0' + i % 10;
		int f = u_open(U(nm), O_CREAT | O_WRONLY, 0644, 0, 0, 0);
		made += f >= 0;
		u_close(U(f), 0, 0, 0, 0, 0);
	}
	line("made", made);
	int dfd = u_open(U("/coda/d"), O_RDONLY, 0, 0, 0, 0);
	int names = 0;
	for (;;) {
		int n = u_getdents(U(dfd), U(dents), sizeof(dents), 0, 0, 0);
		if (n <= 0)
			break;
		for (int o = 0; o < n;) {
			names++;
			o += dents[o + 8] | dents[o + 9] << 8;
		}
	}
	u_close(U(dfd), 0, 0, 0, 0, 0);
	line("names", names);
	line("chmod", u_chmod(U("/coda/d/g"), 0604, 0, 0, 0, 0));
	u_stat(U("/coda/d/g"), U(st), 0, 0, 0, 0);
	line("mode", (int)(g32(st + 8) & 07777));
	line("truncate", u_truncate(U("/coda/d/g"), 0, 1000, 0, 0, 0));
	line("truncated", stat_size("/coda/d/g"));
	line("rmdir full", u_rmdir(U("/coda/d"), 0, 0, 0, 0, 0));
	int gone = 0;
	for (int i = 0; i < 300; i++) {
		nm[9] = '0' + i / 100;
		nm[10] = '0' + i / 10 % 10;
		nm[11] = '0' + i % 10;
		gone += u_unlink(U(nm), 0, 0, 0, 0, 0) == 0;
	}
	line("unlinked", gone);
	line("unlink", u_unlink(U("/coda/d/g"), 0, 0, 0, 0, 0));
	line("unlink link", u_unlink(U("/coda/d/l"), 0, 0, 0, 0, 0));
	line("rmdir", u_rmdir(U("/coda/d"), 0, 0, 0, 0, 0));
	line("statvfs", u_statvfs(U("/coda"), U(sv), 1, 0, 0, 0));
	line("blocks", (int)g32(sv + 16));
	out_str("names ");
	out_str((const char *)sv + 148);
	out_str(" ");
	out_str((const char *)sv + 180);
	out_str(" ");
	out_str((const char *)sv + 1204);
	out_nl();
	out_flush();

	// Requests as the manager sees them; the control object.
	line("abc", stat_size("/coda/abc"));
	fd = u_open(U("/coda/.CONTROL"), O_RDONLY, 0, 0, 0, 0);
	line("control read", fd >= 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("control write", u_open(U("/coda/.CONTROL"), O_WRONLY, 0, 0, 0, 0));
	// The pass-through ioctl: only what the manager wrote is copied out.
	fd = u_open(U("/coda/.CONTROL"), O_RDONLY, 0, 0, 0, 0);
	static uint8_t iout[64];
	memset(iout, 0xaa, sizeof(iout));
	uint32_t pio[5] = {U("/coda"), 1, U("short"), U(iout), 5 | 64 << 16};
	line("pioctl", u_ioctl(U(fd), 0xc0145601u, U(pio), 0, 0, 0));
	line("pioctl answer", iout[0] == 'h' && iout[4] == 'o');
	line("pioctl past the answer untouched", iout[5] == 0xaa && iout[63] == 0xaa);
	pio[2] = U("long!");
	line("pioctl longer than asked", u_ioctl(U(fd), 0xc0145601u, U(pio), 0, 0, 0));
	pio[0] = U("/cache/e");
	line("pioctl not coda", u_ioctl(U(fd), 0xc0145601u, U(pio), 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	fd = u_open(U("/coda/abc2"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("pioctl elsewhere", u_ioctl(U(fd), 0xc0145601u, U(pio), 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	u_unlink(U("/coda/abc2"), 0, 0, 0, 0, 0);
	u_mkdir(U("/coda/s"), 0755, 0, 0, 0, 0);
	line("control elsewhere", stat_size("/coda/s/.CONTROL"));
	u_rmdir(U("/coda/s"), 0, 0, 0, 0, 0);

	// The name cache: 15-byte names are kept, longer ones and names the
	// manager marks are asked again.
	static const char *const cached[] = {"/coda/abcdefghijklmno", "/coda/abcdefghijklmnop",
	    "/coda/nocache"};
	static const char *const label[] = {"lookups 15", "lookups 16", "lookups nocache"};
	for (int k = 0; k < 3; k++) {
		fd = u_open(U(cached[k]), O_CREAT | O_RDWR, 0644, 0, 0, 0);
		u_close(U(fd), 0, 0, 0, 0, 0);
		// The creation entered the name: start from an empty cache.
		ask('F');
		int before = counts[0];
		stat_size(cached[k]);
		stat_size(cached[k]);
		ask('n');
		line(label[k], counts[0] - before);
		u_unlink(U(cached[k]), 0, 0, 0, 0, 0);
	}
	// Cached attributes, and the downcalls that drop them.
	fd = u_open(U("/coda/z"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	stat_size("/coda/z");
	ask('n');
	int before = counts[1];
	stat_size("/coda/z");
	ask('n');
	line("getattrs cached", counts[1] - before);
	before = counts[1];
	ask('Z');
	stat_size("/coda/z");
	ask('n');
	line("getattrs after zapfile", counts[1] - before);
	before = counts[1];
	ask('P');
	stat_size("/coda/z");
	ask('n');
	line("getattrs after purgefid", counts[1] - before);
	ask('F');
	line("after flush", stat_size("/coda/z"));
	u_unlink(U("/coda/z"), 0, 0, 0, 0, 0);

	// Mutated replies: errors, never a crash; the mount works afterwards.
	u_mkdir(U("/coda/fz"), 0755, 0, 0, 0, 0);
	ask('X');
	static const char *const fz[] = {"/coda/fz/a", "/coda/fz/b", "/coda/fz/c", "/coda/fz"};
	uint32_t r = 99;
	for (int i = 0; i < 600; i++) {
		r = r * 1103515245u + 12345u;
		const char *p = fz[(r >> 8) % 4];
		switch ((r >> 12) % 9) {
		case 0:
			u_stat(U(p), U(st), 0, 0, 0, 0);
			break;
		case 1: {
			int f = u_open(U(p), O_RDONLY, 0, 0, 0, 0);
			if (f >= 0) {
				u_read(U(f), U(back), 512, 0, 0, 0);
				u_getdents(U(f), U(dents), 1024, 0, 0, 0);
				u_close(U(f), 0, 0, 0, 0, 0);
			}
			break;
		}
		case 2: {
			int f = u_open(U(p), O_CREAT | O_RDWR, 0644, 0, 0, 0);
			if (f >= 0) {
				u_write(U(f), U(big), 700, 0, 0, 0);
				u_close(U(f), 0, 0, 0, 0, 0);
			}
			break;
		}
		case 3:
			u_mkdir(U(p), 0755, 0, 0, 0, 0);
			break;
		case 4:
			u_rmdir(U(p), 0, 0, 0, 0, 0);
			break;
		case 5:
			u_unlink(U(p), 0, 0, 0, 0, 0);
			break;
		case 6:
			u_readlink(U(p), U(lb), sizeof(lb), 0, 0, 0);
			break;
		case 7:
			u_rename(U(p), U(fz[(r >> 16) % 4]), 0, 0, 0, 0);
			break;
		default:
			u_statvfs(U("/coda"), U(sv), 1, 0, 0, 0);
			u_symlink(U("t"), U(p), 0, 0, 0, 0);
			break;
		}
	}
	ask('x');
	fd = u_open(U("/coda/after-fuzz"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("after fuzz write", u_write(U(fd), U(big), 100, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("after fuzz size", stat_size("/coda/after-fuzz"));
	u_unlink(U("/coda/after-fuzz"), 0, 0, 0, 0, 0);

	// A caller interrupted after the manager read its request: the manager
	// is told with a CODA_SIGNAL of that unique, and its late reply finds
	// nobody.
	out_flush();
	int cpid = u_fork(0, 0, 0, 0, 0, 0);
	if (cpid == 0) {
		u_stat(U("/coda/slow"), U(st), 0, 0, 0, 0);
		u_exit(0, 0, 0, 0, 0, 0);
	}
	ask('s');
	u_kill(U(cpid), 2, 0, 0, 0, 0);
	int cst = 0;
	u_wait4(U(cpid), U(&cst), 0, 0, 0, 0);
	line("interrupted caller's signal", cst & 0x7f);
	ask('L');

	// The mount is the manager's: a plain unmount is refused while the
	// unit is open.
	line("unmount busy", u_unmount(U("/coda"), 0, 0, 0, 0, 0));
	line("mount a regular file", u_mount(U("coda"), U("/mnt"), 0, U("/cache/e"), 9, 0));
	line("mount an unopened unit", u_mount(U("coda"), U("/mnt"), 0, U("/dev/cfs1"), 10, 0));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[64];
	line("remount", u_mount(U("ffs"), U("/"), MNT_UPDATE, U(margs), sizeof(margs), 0));
	u_mknod(U("/dev/cfs0"), S_IFCHR | 0600, (59 << 8) | 0, 0, 0, 0);
	u_mknod(U("/dev/cfs1"), S_IFCHR | 0600, (59 << 8) | 1, 0, 0, 0);
	u_mkdir(U("/coda"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	int rp[2], cp[2], ap[2];
	u_pipe2(U(rp), 0, 0, 0, 0, 0);
	u_pipe2(U(cp), 0, 0, 0, 0, 0);
	u_pipe2(U(ap), 0, 0, 0, 0, 0);
	out_flush();
	int mpid = u_fork(0, 0, 0, 0, 0, 0);
	if (mpid == 0)
		manager(rp[1], cp[0], ap[1]);
	cmdfd = cp[1];
	ansfd = ap[0];
	char c;
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);
	client();
	// The manager closes its unit: the file system goes with it. The
	// console drains first, so that the kernel's note lands on a line.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	ask('q');
	int status = 0;
	u_wait4(U(mpid), U(&status), 0, 0, 0, 0);
	line("after the manager", stat_size("/coda/abc"));
	line("unmounted", u_statvfs(U("/coda"), U(sv), 1, 0, 0, 0) == 0 &&
	    !streq((const char *)sv + 148, "coda"));
	out_str("codafs: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
