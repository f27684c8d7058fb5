// Run as the first program of a root image: a forked server mounts a
// user-space file system over /dev/putter and serves an in-memory tree;
// this process works through the mount and prints one line per answer.
// The server logs every frame it reads (class, code, length, id).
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
CALL(u_unlink, 10)
CALL(u_unmount, 22)
CALL(u_chmod, 15)
CALL(u_chdir, 12)
CALL(u_mkfifo, 132)
CALL(u_getfh, 395)
CALL(u_kill, 37)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_lseek, 199)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_statvfs, 357)
CALL(u_extattr_set_file, 361)
CALL(u_extattr_get_file, 362)
CALL(u_extattr_delete_file, 363)
CALL(u_extattr_list_file, 371)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_pipe2, 453)
CALL(u_nanosleep, 430)
CALL(u_fsync, 95)
CALL(u_ftruncate, 201)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_munmap, 73)
CALL(u_msync, 277)

// mmap takes eight words: the last four from the stack, as the six-word
// calls take theirs.
__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400,
	RB_HALT = 8, S_IFCHR = 0x2000 };
enum { VREG = 1, VDIR = 2, VBLK = 3, VCHR = 4, VLNK = 5, VFIFO = 7 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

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
static int streq(const char *a, const char *b) { while (*a && *a == *b) { a++; b++; } return *a == *b; }
static void scopy(char *d, const char *s, int n) { int i = 0; for (; i < n - 1 && s[i]; i++) d[i] = s[i]; d[i] = 0; }

// ---- the server's tree ----
#define NNODES 96
#define DATACAP (256 * 1024)
struct node {
	int used, type, parent;
	uint32_t mode, size, rdev;
	char name[32];
	char link[64];
	uint8_t *data;
	// One extended attribute per node.
	char xname[32];
	uint8_t xval[64];
	int xlen;
};
static struct node nodes[NNODES];
static uint8_t datapool[4 * DATACAP];
static int datanext;

static uint8_t frame[140 * 1024];
// The second server's console lines start with "q".
static const char *pfx = "";
static int second_server;
// The first server tells the client on this pipe when it holds a request.
static int first_pipe[2];
// A reply held back, written later than its caller waited.
static uint8_t held[1352];
static uint32_t held_len;
static int pause_after;

static int
find(int dir, const char *name)
{
	for (int i = 1; i < NNODES; i++)
		if (nodes[i].used && nodes[i].parent == dir && streq(nodes[i].name, name))
			return i;
	return -1;
}

static int
newnode(int dir, const char *name, int type, uint32_t mode)
{
	// A cookie is never handed out twice: the kernel may still hold it.
	static int next = 1;
	for (int i = next; i < NNODES; i++)
		if (!nodes[i].used) {
			next = i + 1;
			struct node *n = &nodes[i];
			memset(n, 0, sizeof(*n));
			n->used = 1;
			n->type = type;
			n->parent = dir;
			n->mode = mode & 07777;
			scopy(n->name, name, sizeof(n->name));
			return i;
		}
	return -1;
}

static void
putattr(uint8_t *va, int ix)
{
	struct node *n = &nodes[ix];
	memset(va, 0, 136);
	static const uint32_t fmt[8] = {0, 0100000, 0040000, 0060000, 0020000, 0120000, 0140000,
	    0010000};
	p32(va + 0, n->type);
	p32(va + 4, n->mode | fmt[n->type & 7]);
	p64(va + 104, n->rdev);
	p32(va + 8, n->type == VDIR ? 2 : 1);
	p64(va + 28, ix + 100);
	p64(va + 36, n->type == VLNK ? (uint64_t)(sizeof(n->link) - 1) : n->size);
	if (n->type == VLNK) {
		int l = 0;
		while (n->link[l])
			l++;
		p64(va + 36, l);
	}
	p32(va + 44, 512);
}

// A request of the server's own: a flush of the root's names (class 5,
// 68 bytes when well formed) or a class the kernel does not serve.
static void
server_request(int fd, int cls, int len, int id)
{
	static uint8_t req[68];
	memset(req, 0, sizeof(req));
	p64(req, len);
	p64(req + 8, id);
	req[20] = cls;
	p32(req + 44, 1);
	p32(req + 48, 1);
	u_write(U(fd), U(req), U(len), 0, 0, 0);
}

// Cookie c names node c - 1; the root is node 0, cookie 1.
#define C2N(c) ((int)(c) - 1)
#define N2C(n) ((uint32_t)(n) + 1)

// Fuzz mode (switched by looking up "fuzz-on" and "fuzz-off"): node
// replies with mutated lengths, errnos, residues, cookies and types.
static int fuzzing;
static uint32_t seed = 4242;

static uint32_t
rnd(void)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

static uint32_t
pick(uint32_t n)
{
	return (uint32_t)(((uint64_t)rnd() * n) >> 24);
}

static void
mutate(int code, int ix, uint32_t *rlen, int *rv)
{
	switch (rnd() & 7) {
	case 0:		// shorter than the record, or longer than the kernel's buffer
		*rlen = (rnd() & 1) ? 44 + pick(*rlen - 43) : *rlen + 1 + pick(64);
		break;
	case 1: {
		static const int errnos[] = {0, 2, 5, 22, 96, 97, 120, -1, -3, -4, 255, 1000};
		*rv = errnos[pick(12)];
		break;
	}
	case 2:		// residues that grew
		if (code == 8 || code == 9 || code == 24)
			p32(frame + 136, g32(frame + 136) + 1 + pick(100000));
		break;
	case 3: {	// new nodes' cookies: none, the directory's, a stranger's, another's
		uint32_t at = code == 0 ? 1168 : (code == 1 || code == 21 || code == 23) ? 1304 : 0;
		if (at != 0) {
			static const int which[] = {0, 1, 2, 3};
			int k = which[rnd() & 3];
			p32(frame + at, k == 0 ? 0 : k == 1 ? N2C(ix) : k == 2 ? rnd() | 0x1000000 :
			    N2C((int)pick(NNODES)));
		}
		break;
	}
	case 4:		// node types of any value
		if (code == 0)
			p32(frame + 1172, pick(12));
		else if (code == 6)
			p32(frame + 128, pick(12));
		break;
	case 5:		// more cookies than slots
		if (code == 24)
			p32(frame + 144, g32(frame + 144) + 1 + pick(1000));
		break;
	default:
		break;
	}
}

// The third server speaks the old record layout: LOOKUP replies without
// attributes, 112-byte attribute records.
static int
serve_old(int fd, uint32_t code, int ix)
{
	int rv = 0;
	uint32_t rlen = g32(frame + 40);
	if (ix < 0 || ix >= NNODES || !nodes[ix].used) {
		rv = 2;
	} else if (code == 0) {
		const char *cname = (const char *)frame + 52;
		int c = find(ix, cname);
		if (streq(cname, "bye"))	// the server unmounts itself
			server_request(fd, 7, 44, 90);
		if (c < 0) {
			rv = 2;
		} else {
			p32(frame + 1168, N2C(c));
			p32(frame + 1172, nodes[c].type);
			p64(frame + 1176, nodes[c].size);
			p32(frame + 1184, 0);
		}
	} else if (code == 6) {
		uint8_t *va = frame + 128;
		struct node *n = &nodes[ix];
		memset(va, 0, 112);
		p32(va + 0, n->type);
		p32(va + 4, n->mode | (n->type == VDIR ? 0040000 : 0100000));
		p32(va + 8, 3);
		p32(va + 12, 7);
		p32(va + 16, 8);
		p64(va + 24, 0x123456789ull);
		p64(va + 32, n->size);
		p32(va + 40, 4096);
		for (int t = 0; t < 4; t++) {
			p32(va + 44 + 8 * t, 1000000001 + t);
			p32(va + 48 + 8 * t, 11 * (t + 1));
		}
		p32(va + 76, 9);	// a generation stat does not show
		p64(va + 88, 8192);
	} else if (code == 8) {
		uint64_t off = g64(frame + 128);
		uint32_t resid = g32(frame + 136);
		struct node *n = &nodes[ix];
		out_str("rread ");
		out_dec((int)resid);
		out_nl();
		out_flush();
		uint32_t have = off < n->size ? n->size - (uint32_t)off : 0;
		uint32_t m = resid < have ? resid : have;
		for (uint32_t i = 0; i < m; i++)
			frame[144 + i] = (uint8_t)(off + i);
		p32(frame + 136, resid - m);
	} else if (code != 3) {
		rv = 45;
	}
	frame[20] |= 0x20;
	p32(frame + 24, rv);
	p64(frame, rlen);
	return u_write(U(fd), U(frame), rlen, 0, 0, 0) < 0 ? -1 : 0;
}

static int
serve_one(int fd, uint32_t len)
{
	uint32_t cls = frame[20] | frame[21] << 8, code = frame[22] | frame[23] << 8;
	uint64_t id = g64(frame + 8);
	int ix = C2N(g32(frame + 16));
#ifndef PUFFS_BENCH
	out_str(pfx);
	out_str("frame ");
	out_dec((int)(cls & 7));
	out_str(" ");
	out_dec((int)code);
	out_str(" ");
	out_dec((int)len);
	out_str(" ");
	out_dec((int)id);
	out_nl();
	out_flush();
#else
	(void)id;
#endif
	if ((cls & 7) == 4) {
		out_str(pfx);
		out_str("report ");
		out_dec((int)g32(frame + 44));
		out_str(" ");
		out_str((const char *)frame + 48);
		out_nl();
		out_flush();
		return 0;
	}
	if (cls & 0x20) {
		out_str(pfx);
		out_str("response ");
		out_dec((int)(cls & 7));
		out_str(" ");
		out_dec((int)g32(frame + 24));
		out_str(" ");
		out_dec((int)id);
		out_nl();
		out_flush();
		return 0;
	}
#ifndef PUFFS_BENCH
	if ((cls & 7) == 2 && code == 28 && ix >= 0 && ix < NNODES && nodes[ix].used) {
		out_str(pfx);
		out_str("reclaim ");
		out_str(nodes[ix].name);
		out_nl();
		out_flush();
	}
#endif
	if (cls & 0x10)
		return 0;	// one-way: never answered
	if (second_server == 2 && cls == 2)
		return serve_old(fd, code, ix);
	int rv = 0;
	uint32_t rlen = g32(frame + 40);	// the kernel's whole buffer
	if (cls == 1) {
		static int unmounts;
		// The first server is busy the first time, the second always,
		// the third never.
		if (code == 2 && (second_server == 1 || (second_server == 0 && unmounts++ == 0)))
			rv = 16;
		if (code == 9) {	// node to handle: the cookie and a mark
			p32(frame + 48, 8);
			p32(frame + 52, g32(frame + 44));
			p32(frame + 56, 0x5a5a5a5a);
		}
		if (code == 5) {	// statistics
			uint8_t *sb = frame + 44;
			memset(sb, 0, 2228);
			p32(sb + 4, 512);
			p32(sb + 8, 512);
			p32(sb + 12, 512);
			p64(sb + 16, 1234);
			p64(sb + 24, 1000);
			p64(sb + 32, 1000);
			p64(sb + 48, NNODES);
			p32(sb + 124, 31);
		}
	} else if (cls == 2 && (ix < 0 || ix >= NNODES || !nodes[ix].used)) {
		// A cookie the fuzz handed out names no node of ours.
		rv = 2;
	} else if (cls == 2) {
		// With full paths the name runs on past the component.
		const char *fullname = (const char *)frame + 52;
		static char comp[256];
		uint32_t nlen = g32(frame + 44 + 1032);
		scopy(comp, fullname, (nlen < sizeof(comp) ? nlen : sizeof(comp) - 1) + 1);
		const char *cname = comp;
		switch (code) {
		case 0: {	// lookup
			if (streq(cname, "die")) {
				out_str(pfx);
				out_str("server exits");
				out_nl();
				out_flush();
				u_exit(0, 0, 0, 0, 0, 0);
			}
			if (streq(cname, "flushme")) {
				server_request(fd, 5, 67, 77);
				server_request(fd, 5, 68, 78);
				server_request(fd, 3, 44, 79);
				rv = 2;
				break;
			}
			if (streq(cname, "fuzz-on") || streq(cname, "fuzz-off")) {
				fuzzing = cname[6] == 'n';
				rv = 2;
				break;
			}
			if (streq(cname, "peek")) {	// what the server holds of "m"
				int m = find(ix, "m");
				out_str(pfx);
				out_str("peek ");
				out_dec(m > 0 && nodes[m].data ? nodes[m].data[0] : -1);
				out_str(" ");
				out_dec(m > 0 && nodes[m].data ? nodes[m].data[5000] : -1);
				out_nl();
				out_flush();
				rv = 2;
				break;
			}
			if (streq(cname, "pause")) {	// no reads for a while after this
				pause_after = 1;
				rv = 2;
				break;
			}
			if (streq(cname, "dropped")) {
				out_str("saw dropped");
				out_nl();
				out_flush();
				rv = 2;
				break;
			}
			if (streq(cname, "slow")) {	// answered only with "late"
				held_len = g32(frame + 40);
				memcpy(held, frame, held_len);
				held[20] |= 0x20;
				p32(held + 24, 2);
				p64(held, held_len);
				u_write(U(first_pipe[1]), U("s"), 1, 0, 0, 0);
				return 0;
			}
			if (streq(cname, "late") && held_len != 0) {
				u_write(U(fd), U(held), held_len, 0, 0, 0);
				held_len = 0;
				out_str("late reply sent");
				out_nl();
				out_flush();
			}
			if (streq(cname, "twice")) {	// answered two times
				rv = 2;
				frame[20] |= 0x20;
				p32(frame + 24, rv);
				p64(frame, rlen);
				u_write(U(fd), U(frame), rlen, 0, 0, 0);
				break;
			}
			if (streq(cname, "badrv")) {
				rv = 97;
				break;
			}
			if (streq(cname, "parent")) {
				p32(frame + 1168, N2C(ix));
				p32(frame + 1172, VDIR);
				break;
			}
			if (second_server == 1) {
				out_str("qlookup ");
				out_str(cname);
				out_str(" ");
				out_str(fullname);
				out_nl();
				out_flush();
			}
			int c = streq(cname, "..") ? nodes[ix].parent : find(ix, cname);
			// "via" and "huge" swallow the rest of the path: the node
			// is the next component's, the kernel skips it.
			if (streq(cname, "via") || streq(cname, "huge")) {
				const char *rest = fullname + nlen;
				while (*rest == '/')
					rest++;
				char next[32];
				int k = 0;
				while (rest[k] && rest[k] != '/' && k < 31) {
					next[k] = rest[k];
					k++;
				}
				next[k] = 0;
				c = find(ix, next);
				int all = 0;
				while (rest[all])
					all++;
				p32(frame + 44 + 1036, cname[0] == 'h' ? 1000 : all);
			}
			if (c < 0) {
				rv = 2;
				break;
			}
			p32(frame + 1168, N2C(c));
			p32(frame + 1172, nodes[c].type);
			p64(frame + 1176, nodes[c].size);
			p64(frame + 1184, nodes[c].rdev);
			putattr(frame + 1192, c);
			if (streq(cname, "brief") || streq(cname, "keep"))
				p64(frame + 1340, 1);	// the name holds for a second
			if (streq(cname, "ttl")) {
				// The name holds for a minute (the attributes of a
				// lookup reply none).
				p64(frame + 1340, 60);
				out_str(pfx);
				out_str("lookup ttl");
				out_nl();
				out_flush();
			}
			break;
		}
		case 1: case 2: case 21: case 23: {	// create, mknod, mkdir, symlink
			if (find(ix, cname) >= 0) {
				rv = 17;
				break;
			}
			int type = code == 1 ? VREG : code == 21 ? VDIR : code == 23 ? VLNK :
			    (int)g32(frame + 1168);
			if (type < VREG || type > VFIFO) {
				rv = 22;
				break;
			}
			int c = newnode(ix, cname, type, g32(frame + 1168 + 4));
			if (c < 0) {
				rv = 28;
				break;
			}
			if (code == 2)
				nodes[c].rdev = (uint32_t)g64(frame + 1168 + 104);
			if (code == 23)
				scopy(nodes[c].link, (const char *)frame + 1308, sizeof(nodes[c].link));
			p32(frame + 1304, N2C(c));
			if (streq(cname, "reuse")) {	// a cookie the kernel knows
				nodes[c].used = 0;
				p32(frame + 1304, N2C(find(0, "a")));
			}
			break;
		}
		case 3: case 5: case 16:	// open, access, fsync
			break;
		case 15:	// mmap
			if (second_server == 4) {
				out_str(pfx);
				out_str("mmap ");
				out_str(nodes[ix].name);
				out_str(" prot ");
				out_dec((int)g32(frame + 44));
				out_nl();
				out_flush();
			}
			break;
		case 41: case 42: {	// get and list extended attributes
			struct node *n = &nodes[ix];
			const int list = code == 42;
			uint8_t *data = frame + (list ? 144 : 396);
			uint32_t *resid_at = (uint32_t *)(frame + (list ? 136 : 392));
			uint8_t *size_at = frame + (list ? 132 : 388);
			uint32_t room = g32((uint8_t *)resid_at);
			uint8_t rec[80];
			int len = 0;
			if (list) {
				if (n->xname[0]) {
					int l = 0;
					while (n->xname[l])
						l++;
					rec[0] = (uint8_t)l;
					memcpy(rec + 1, n->xname, l);
					len = l + 1;
				}
			} else if (n->xname[0] && streq(n->xname, (const char *)frame + 48)) {
				memcpy(rec, n->xval, n->xlen);
				len = n->xlen;
			} else {
				rv = 93;	// no such attribute
				break;
			}
			if (g32(size_at))
				p32(size_at, len);
			if (room != 0) {
				int put = len < (int)room ? len : (int)room;
				memcpy(data, rec, put);
				p32((uint8_t *)resid_at, room - put);
			}
			break;
		}
		case 45: {	// set an extended attribute
			struct node *n = &nodes[ix];
			uint32_t len = g32(frame + 388);
			if (len > sizeof(n->xval)) {
				rv = 28;
				break;
			}
			scopy(n->xname, (const char *)frame + 48, sizeof(n->xname));
			memcpy(n->xval, frame + 392, len);
			n->xlen = (int)len;
			p32(frame + 388, 0);
			break;
		}
		case 12:	// poll: readable at once, nothing else
			p32(frame + 44, g32(frame + 44) & 0x41);
			break;
		case 44:	// delete an extended attribute
			if (!nodes[ix].xname[0] || !streq(nodes[ix].xname, (const char *)frame + 48))
				rv = 93;
			else
				nodes[ix].xname[0] = 0;
			break;
		case 6:	// getattr
			putattr(frame + 128, ix);
			if (streq(nodes[ix].name, "ttl")) {
				p64(frame + 264, 60);
				out_str(pfx);
				out_str("getattr ttl");
				out_nl();
				out_flush();
			}
			break;
		case 7: {	// setattr
			uint8_t *va = frame + 128;
			if (g32(va + 4) != 0xffffffffu)
				nodes[ix].mode = g32(va + 4) & 07777;
			uint64_t sz = g64(va + 36);
			if (sz != ~0ull && sz <= DATACAP) {
				if (nodes[ix].data && sz < nodes[ix].size)
					memset(nodes[ix].data + sz, 0, nodes[ix].size - sz);
				nodes[ix].size = (uint32_t)sz;
			}
			if (second_server == 4 && sz != ~0ull) {
				out_str(pfx);
				out_str("setattr ");
				out_str(nodes[ix].name);
				out_str(" size ");
				out_dec((int)sz);
				out_nl();
				out_flush();
			}
			putattr(va, ix);
			break;
		}
		case 8: case 9: {	// read, write
			uint64_t off = g64(frame + 128);
			uint32_t resid = g32(frame + 136);
			struct node *n = &nodes[ix];
			if (second_server == 1 && code == 8)
				line("qread", (int)resid);
			if (second_server == 4) {
				out_str(pfx);
				out_str(code == 8 ? "read " : "write ");
				out_str(n->name);
				out_str(" ");
				out_dec((int)off);
				out_str(" ");
				out_dec((int)resid);
				out_nl();
				out_flush();
			}
			if (code == 9 && streq(n->name, "full")) {
				rv = 28;
				break;
			}
			if (code == 8 && n->data == 0) {	// never written: zeros
				uint32_t have = off < n->size ? n->size - (uint32_t)off : 0;
				uint32_t m = resid < have ? resid : have;
				memset(frame + 144, 0, m);
				p32(frame + 136, resid - m);
				break;
			}
			if (code == 9 && n->data == 0) {
				if (datanext >= 4) {
					rv = 28;
					break;
				}
				n->data = datapool + DATACAP * datanext++;
			}
			if (code == 8) {
				uint32_t have = off < n->size ? n->size - (uint32_t)off : 0;
				uint32_t m = resid < have ? resid : have;
				if (m)
					memcpy(frame + 144, n->data + off, m);
				p32(frame + 136, resid - m);
			} else {
				if (streq(n->name, "full")) {
					rv = 28;
					break;
				}
				if (off + resid > DATACAP) {
					rv = 27;
					break;
				}
				memcpy(n->data + off, frame + 144, resid);
				if (off + resid > n->size)
					n->size = (uint32_t)(off + resid);
				p32(frame + 136, 0);
			}
			break;
		}
		case 24: {	// readdir: offset counts ".", "..", then the children
			uint64_t off = g64(frame + 128);
			uint32_t resid = g32(frame + 136), dentoff = g32(frame + 148);
			uint8_t *d = frame + 152 + dentoff;
			uint64_t pos = 0;
			int eof = 1;
			for (int i = -2; i < NNODES; i++) {
				const char *nm;
				int t;
				if (i == -2) { nm = "."; t = 4; }
				else if (i == -1) { nm = ".."; t = 4; }
				else if (i > 0 && nodes[i].used && nodes[i].parent == ix) {
					nm = nodes[i].name;
					t = nodes[i].type == VDIR ? 4 : nodes[i].type == VLNK ? 10 : 8;
				} else
					continue;
				if (pos++ < off)
					continue;
				int nl = 0;
				while (nm[nl])
					nl++;
				uint32_t rec = (13 + nl + 1 + 7) & ~7u;
				if (rec > resid) {
					eof = 0;
					pos--;
					break;
				}
				memset(d, 0, rec);
				p64(d, i + 200);
				d[8] = rec; d[9] = rec >> 8;
				d[10] = nl;
				d[12] = t;
				memcpy(d + 13, nm, nl);
				d += rec;
				resid -= rec;
			}
			p64(frame + 128, pos);
			p32(frame + 136, resid);
			p32(frame + 140, 0);
			p32(frame + 144, eof);
			break;
		}
		case 25: {	// readlink
			int l = 0;
			while (nodes[ix].link[l])
				l++;
			p32(frame + 128, l);
			memcpy(frame + 132, nodes[ix].link, l);
			break;
		}
		case 18: case 22: {	// remove, rmdir
			int t = C2N(g32(frame + 1168));
			if (t <= 0 || t >= NNODES || !nodes[t].used || !streq(nodes[t].name, cname)) {
				rv = 2;
				break;
			}
			if (code == 22 && streq(nodes[t].name, "x120"))
				rv = 120;	// not an errno a caller may see
			if (code == 22)
				for (int i = 1; i < NNODES; i++)
					if (nodes[i].used && nodes[i].parent == t)
						rv = 66;
			if (rv == 0)
				nodes[t].used = 0;
			break;
		}
		case 20: {	// rename
			int s = C2N(g32(frame + 2292)), td = C2N(g32(frame + 2300));
			if (s < 0 || s >= NNODES || td < 0 || td >= NNODES || !nodes[s].used ||
			    !nodes[td].used) {
				rv = 2;
				break;
			}
			int old = find(td, (const char *)frame + 1168 + 8);
			if (old >= 0 && old != s)
				nodes[old].used = 0;
			nodes[s].parent = td;
			scopy(nodes[s].name, (const char *)frame + 1168 + 8, sizeof(nodes[s].name));
			break;
		}
		default:
			rv = 45;
			break;
		}
	}
	if (fuzzing && cls == 2)
		mutate((int)code, ix, &rlen, &rv);
	frame[20] |= 0x20;
	p32(frame + 24, rv);
	p64(frame, rlen);
	int w = u_write(U(fd), U(frame), rlen, 0, 0, 0);
	if (pause_after) {
		static uint32_t three[4] __attribute__((aligned(8))) = {3, 0, 0, 0};
		pause_after = 0;
		u_nanosleep(U(three), 0, 0, 0, 0, 0);
	}
	return w < 0 ? -1 : 0;
}

static uint8_t pa[3928];

static void
mntargs(int fd, int vers, uint32_t flags)
{
	memset(pa, 0, sizeof(pa));
	p32(pa + 0, vers);
	p32(pa + 4, fd);
	p32(pa + 8, flags);
	p32(pa + 12, 0);
	// Everything but CLOSE, ACCESS, SEEK and INACTIVE.
	for (int i = 0; i < 78; i++)
		pa[28 + i] = i != 5 && i != 4 && i != 17 && i != 27;
	scopy((char *)pa + 106, "my\tfs", 32);
	scopy((char *)pa + 138, "memtree", 1024);
	p32(pa + 1164, 1);
	p32(pa + 1168, VDIR);
	p32(pa + 1188 + 4, 512);
}

// Frames the device refuses before anything reaches the file system: too
// short for the header, longer than their write, shorter than their own
// header, one past the largest message; and one of the largest, answering
// no caller.
static void
frame_bounds(int fd)
{
	memset(frame, 0, 131073);
	p64(frame, 64);
	line("frame of 7 bytes", u_write(U(fd), U(frame), 7, 0, 0, 0));
	line("frame past its write", u_write(U(fd), U(frame), 40, 0, 0, 0));
	p64(frame, 4);
	line("frame under its head", u_write(U(fd), U(frame), 8, 0, 0, 0));
	p64(frame, 131073);
	line("frame one over", u_write(U(fd), U(frame), 131073, 0, 0, 0));
	p64(frame, 131072);
	p64(frame + 8, 0x7fffffffffull);
	frame[20] = 2 | 0x20;	// a vnode answer
	line("frame of the most", u_write(U(fd), U(frame), 131072, 0, 0, 0));
}

static void
server(int ready, const char *path, uint32_t kflags, uint32_t mflags)
{
	int fd = u_open(U("/dev/putter"), O_RDWR, 0, 0, 0, 0);
	nodes[0].used = 1;
	nodes[0].type = VDIR;
	nodes[0].mode = 0755;
	newnode(0, "hello", VREG, 0644);
	newnode(0, "ttl", VREG, 0644);
	newnode(0, "brief", VREG, 0644);
	newnode(0, "keep", VREG, 0644);
	if (!second_server) {
		mntargs(fd, 29, 0);
		line("mount vers 29", u_mount(U("puffs"), U(path), 0, U(pa), sizeof(pa), 0));
		mntargs(fd, 30, 0x40);
		line("mount kflags 0x40", u_mount(U("puffs"), U(path), 0, U(pa), sizeof(pa), 0));
		mntargs(fd + 7, 30, 0);
		line("mount other fd", u_mount(U("puffs"), U(path), 0, U(pa), sizeof(pa), 0));
	}
	mntargs(fd, 30, kflags);
	if (second_server == 1) {
		p32(pa + 12, 65536);	// data in pieces of 61440 bytes
		p32(pa + 20, 8);	// file handles of 8 bytes
	}
	if (second_server == 2) {
		p32(pa + 12, 1000);	// raised to 8192: 4096 data bytes a message
		pa[28 + 9] = 0;		// no WRITE
		p32(pa + 3416, 1);	// the old layout
		nodes[C2N(2)].size = 5000;	// "hello"
	}
	if (second_server == 3)
		pa[28 + 6] = 0;		// no GETATTR
	int r = u_mount(U("puffs"), U(path), mflags, U(pa), sizeof(pa), 0);
	out_str(pfx);
	line("mount", r);
	if (r == 0 && !second_server)
		frame_bounds(fd);
	u_write(U(ready), U("r"), 1, 0, 0, 0);
	if (r != 0)
		u_exit(1, 0, 0, 0, 0, 0);
	for (;;) {
		int n = u_read(U(fd), U(frame), sizeof(frame), 0, 0, 0);
		if (n < 0) {
			out_str(pfx);
			line("server read", n);
			u_exit(0, 0, 0, 0, 0, 0);
		}
		if (serve_one(fd, (uint32_t)n) < 0)
			line("server write failed", 0);
	}
}

static uint8_t st[124];
static uint8_t big[200 * 1024];
static uint8_t back[200 * 1024];
static uint8_t sv[2228];
static uint8_t dents[8192];

static int
stat_size(const char *path)
{
	int r = u_stat(U(path), U(st), 0, 0, 0, 0);
	return r < 0 ? r : (int)g32(st + 88);
}

static void
client(void)
{
	line("mkdir", u_mkdir(U("/p/d"), 0755, 0, 0, 0, 0));
	int fd = u_open(U("/p/d/f"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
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
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("size", stat_size("/p/d/f"));
	line("rename", u_rename(U("/p/d/f"), U("/p/d/g"), 0, 0, 0, 0));
	line("old name", stat_size("/p/d/f"));
	line("new name", stat_size("/p/d/g"));
	line("symlink", u_symlink(U("target-text"), U("/p/d/l"), 0, 0, 0, 0));
	char lb[64];
	memset(lb, 0, sizeof(lb));
	int ll = u_readlink(U("/p/d/l"), U(lb), sizeof(lb), 0, 0, 0);
	line("readlink", ll);
	line("link text", streq(lb, "target-text"));
	char nm[] = "/p/d/n00";
	int made = 0;
	for (int i = 0; i < 40; i++) {
		nm[6] = '0' + i / 10;
		nm[7] = '0' + i % 10;
		int f = u_open(U(nm), O_CREAT | O_WRONLY, 0644, 0, 0, 0);
		made += f >= 0;
		u_close(U(f), 0, 0, 0, 0, 0);
	}
	line("made", made);
	int dfd = u_open(U("/p/d"), O_RDONLY, 0, 0, 0, 0);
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
	line("chmod", u_chmod(U("/p/d/g"), 0604, 0, 0, 0, 0));
	u_stat(U("/p/d/g"), U(st), 0, 0, 0, 0);
	line("mode", (int)(g32(st + 8) & 07777));
	fd = u_open(U("/p/d/g"), O_WRONLY | O_TRUNC, 0, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("truncated", stat_size("/p/d/g"));
	line("rmdir full", u_rmdir(U("/p/d"), 0, 0, 0, 0, 0));
	int gone = 0;
	for (int i = 0; i < 40; i++) {
		nm[6] = '0' + i / 10;
		nm[7] = '0' + i % 10;
		gone += u_unlink(U(nm), 0, 0, 0, 0, 0) == 0;
	}
	line("unlinked", gone);
	line("unlink", u_unlink(U("/p/d/g"), 0, 0, 0, 0, 0));
	line("unlink link", u_unlink(U("/p/d/l"), 0, 0, 0, 0, 0));
	line("rmdir", u_rmdir(U("/p/d"), 0, 0, 0, 0, 0));
	line("statvfs", u_statvfs(U("/p"), U(sv), 1, 0, 0, 0));
	line("blocks", (int)g32(sv + 16));
	out_str("type ");
	out_str((const char *)sv + 148);
	out_nl();
	out_flush();
	// A server that answers out of range, or names the directory itself.
	line("bad errno", stat_size("/p/badrv"));
	line("parent cookie", stat_size("/p/parent"));
	line("hello", stat_size("/p/hello"));
	for (int i = 0; i < 3; i++)
		stat_size("/p/ttl");
	// A node whose name ran out goes once it is unused: the server sees
	// its reclaim while the client sleeps.
	stat_size("/p/brief");
	line("brief looked up", 1);
	static uint32_t nap[4] __attribute__((aligned(8))) = {3, 0, 0, 0};
	u_nanosleep(U(nap), 0, 0, 0, 0, 0);
	line("brief slept", 1);
	// A name that ran out while its node is in use: the lookup asks the
	// server again and keeps the node it had, which may then be
	// revalidated for a while: not recycled a second after the close.
	int kf = u_open(U("/p/keep"), O_RDONLY, 0, 0, 0, 0);
	static uint32_t nap2[4] __attribute__((aligned(8))) = {2, 0, 0, 0};
	u_nanosleep(U(nap2), 0, 0, 0, 0, 0);
	line("keep again", stat_size("/p/keep"));
	u_close(U(kf), 0, 0, 0, 0, 0);
	line("keep closed", 1);
	u_nanosleep(U(nap), 0, 0, 0, 0, 0);
	line("keep slept", 1);
	// Poll asks the server; its answer wakes the poller.
	int pf = u_open(U("/p/hello"), O_RDONLY, 0, 0, 0, 0);
	uint32_t pfd[2] = {U(pf), 0x1};
	line("poll", u_poll(U(pfd), 1, 5000, 0, 0, 0));
	line("poll revents", (int)(pfd[1] >> 16));
	u_close(U(pf), 0, 0, 0, 0, 0);
	// Extended attributes are the server's.
	line("setextattr", u_extattr_set_file(U("/p/hello"), 1, U("color"), U("blue"), 4, 0));
	char xb[64];
	memset(xb, 0, sizeof(xb));
	line("getextattr", u_extattr_get_file(U("/p/hello"), 1, U("color"), U(xb), sizeof(xb), 0));
	line("extattr value", streq(xb, "blue"));
	line("extattr size", u_extattr_get_file(U("/p/hello"), 1, U("color"), 0, 0, 0));
	memset(xb, 0, sizeof(xb));
	line("listextattr", u_extattr_list_file(U("/p/hello"), 1, U(xb), sizeof(xb), 0, 0));
	line("list names color", xb[0] == 5 && xb[1] == 'c' && xb[5] == 'r');
	line("deleteextattr", u_extattr_delete_file(U("/p/hello"), 1, U("color"), 0, 0, 0));
	line("getextattr gone", u_extattr_get_file(U("/p/hello"), 1, U("color"), U(xb),
	    sizeof(xb), 0));
	static uint8_t huge[140000];
	line("setextattr too big", u_extattr_set_file(U("/p/hello"), 1, U("color"), U(huge),
	    sizeof(huge), 0));
	line("chmod ttl", u_chmod(U("/p/ttl"), 0600, 0, 0, 0, 0));
	u_stat(U("/p/ttl"), U(st), 0, 0, 0, 0);
	line("ttl mode", (int)(g32(st + 8) & 07777));
	line("mkdir x120", u_mkdir(U("/p/x120"), 0755, 0, 0, 0, 0));
	line("rmdir x120", u_rmdir(U("/p/x120"), 0, 0, 0, 0, 0));
	fd = u_open(U("/p/full"), O_CREAT | O_WRONLY, 0644, 0, 0, 0);
	line("write full", u_write(U(fd), U(big), 100, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Mutated replies: errors and reports, never a crash or a hang.
	u_mkdir(U("/p/fz"), 0755, 0, 0, 0, 0);
	stat_size("/p/fuzz-on");
	static const char *const fz[] = {"/p/fz/a", "/p/fz/b", "/p/fz/c", "/p/fz"};
	uint32_t r = 7;
	for (int i = 0; i < 400; i++) {
		r = r * 1103515245u + 12345u;
		const char *p = fz[(r >> 8) & 3];
		switch ((r >> 12) & 7) {
		case 0:
			stat_size(p);
			break;
		case 1: {
			int f = u_open(U(p), O_RDONLY, 0, 0, 0, 0);
			if (f >= 0) {
				u_read(U(f), U(back), 4096, 0, 0, 0);
				u_getdents(U(f), U(dents), 2048, 0, 0, 0);
				u_close(U(f), 0, 0, 0, 0, 0);
			}
			break;
		}
		case 2: {
			int f = u_open(U(p), O_CREAT | O_RDWR, 0644, 0, 0, 0);
			if (f >= 0) {
				u_write(U(f), U(big), 3000, 0, 0, 0);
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
			u_rename(U(p), U(fz[(r >> 16) & 3]), 0, 0, 0, 0);
			break;
		default:
			u_symlink(U("t"), U(p), 0, 0, 0, 0);
			break;
		}
	}
	stat_size("/p/fuzz-off");
	line("after fuzz", stat_size("/p/hello"));
	line("unmount busy", u_unmount(U("/p"), 0, 0, 0, 0, 0));
	line("still there", stat_size("/p/hello"));
	line("flush asked", stat_size("/p/flushme"));
	// A caller interrupted before the server read its request: the
	// request is gone from the queue, the server never sees it.
	line("pause", stat_size("/p/pause"));
	int cpid = u_fork(0, 0, 0, 0, 0, 0);
	if (cpid == 0) {
		stat_size("/p/dropped");
		u_exit(0, 0, 0, 0, 0, 0);
	}
	static uint32_t half[4] __attribute__((aligned(8))) = {0, 0, 500000000, 0};
	u_nanosleep(U(half), 0, 0, 0, 0, 0);
	u_kill(U(cpid), 2, 0, 0, 0, 0);
	int cst = 0;
	u_wait4(U(cpid), U(&cst), 0, 0, 0, 0);
	line("dropped caller's signal", cst & 0x7f);
	// One interrupted after the server read it: the late reply finds
	// nobody and is dropped.
	cpid = u_fork(0, 0, 0, 0, 0, 0);
	if (cpid == 0) {
		stat_size("/p/slow");
		u_exit(0, 0, 0, 0, 0, 0);
	}
	char c;
	u_read(U(first_pipe[0]), U(&c), 1, 0, 0, 0);
	u_kill(U(cpid), 2, 0, 0, 0, 0);
	u_wait4(U(cpid), U(&cst), 0, 0, 0, 0);
	line("slow caller's signal", cst & 0x7f);
	line("late", stat_size("/p/late"));
	line("after late", stat_size("/p/hello"));
}

static uint64_t
stat_ino(const char *path)
{
	return u_stat(U(path), U(st), 0, 0, 0, 0) < 0 ? 0 : g64(st + 12);
}

// A second server on /q asks for full paths, keeps no names cached and
// has each node keep its parent: ".." is answered by the kernel, names
// may swallow the rest of the path; devices and fifos on it do their I/O
// in the kernel, never through the server.
static void
second_mount(void)
{
	int rp[2];
	u_pipe2(U(rp), 0, 0, 0, 0, 0);
	u_mkdir(U("/q"), 0755, 0, 0, 0, 0);
	int spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		pfx = "q";
		second_server = 1;
		datanext = 0;
		server(rp[1], "/q", 0x1 | 0x2 | 0x20 | 0x100, 0);
	}
	char c;
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);
	line("q mkdir a", u_mkdir(U("/q/a"), 0755, 0, 0, 0, 0));
	line("q mkdir b", u_mkdir(U("/q/a/b"), 0755, 0, 0, 0, 0));
	line("q mkdir c", u_mkdir(U("/q/c"), 0755, 0, 0, 0, 0));
	const uint64_t a = stat_ino("/q/a"), b = stat_ino("/q/a/b"), cc = stat_ino("/q/c");
	line("q inodes", a != 0 && b != 0 && cc != 0 && a != b && b != cc);
	out_str("q marker full path");
	out_nl();
	out_flush();
	stat_ino("/q/a/b/..");
	line("q consume", stat_ino("/q/a/via/b") == b);
	// The path buffer's bytes past the end are made non-zero first, so
	// that a consume past the path would meet them.
	static char filler[1021];
	memset(filler, 'x', sizeof(filler) - 1);
	filler[0] = '/';
	filler[1] = 'q';
	filler[2] = '/';
	stat_ino(filler);
	line("q consume bounded", stat_ino("/q/a/huge/b") == b);
	line("q chdir", u_chdir(U("/q/a/b"), 0, 0, 0, 0, 0));
	line("q dotdot kept", stat_ino("..") == a);
	line("q rename", u_rename(U("/q/a/b"), U("/q/c/b"), 0, 0, 0, 0));
	line("q dotdot after rename", stat_ino("..") == cc);
	u_chdir(U("/"), 0, 0, 0, 0, 0);
	// A character device: the console, written through the node.
	line("q mknod", u_mknod(U("/q/cons"), S_IFCHR | 0600, 2 << 8, 0, 0, 0));
	u_stat(U("/q/cons"), U(st), 0, 0, 0, 0);
	line("q cons type", (g32(st + 8) & 0170000) == S_IFCHR);
	line("q cons rdev", (int)g32(st + 32));
	line("q cons blksize", (int)g32(st + 104));
	int fd = u_open(U("/q/cons"), O_WRONLY, 0, 0, 0, 0);
	static const char msg[] = "written through the device node\n";
	line("q cons write", u_write(U(fd), U(msg), sizeof(msg) - 1, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	// The first mount does not open devices.
	line("p mknod", u_mknod(U("/p/cons"), S_IFCHR | 0600, 2 << 8, 0, 0, 0));
	line("p nodev open", u_open(U("/p/cons"), O_WRONLY, 0, 0, 0, 0));
	u_unlink(U("/p/cons"), 0, 0, 0, 0, 0);
	line("q mkfifo", u_mkfifo(U("/q/fifo"), 0644, 0, 0, 0, 0));
	u_stat(U("/q/fifo"), U(st), 0, 0, 0, 0);
	line("q fifo type", (g32(st + 8) & 0170000) == 0010000);
	fd = u_open(U("/q/fifo"), O_RDWR, 0, 0, 0, 0);
	line("q fifo write", u_write(U(fd), U("xyz"), 3, 0, 0, 0));
	char fb[8];
	memset(fb, 0, sizeof(fb));
	line("q fifo read", u_read(U(fd), U(fb), sizeof(fb), 0, 0, 0));
	line("q fifo data", streq(fb, "xyz"));
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("q unlink cons", u_unlink(U("/q/cons"), 0, 0, 0, 0, 0));
	line("q unlink fifo", u_unlink(U("/q/fifo"), 0, 0, 0, 0, 0));
	out_str("q marker end");
	out_nl();
	out_flush();
	// 200 KiB read in messages of 65536 bytes: READs of 61440 bytes.
	fd = u_open(U("/q/big"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("q big write", u_write(U(fd), U(big), sizeof(big), 0, 0, 0));
	u_lseek(U(fd), 0, 0, 0, 0, 0);
	memset(back, 0, sizeof(back));
	line("q big read", u_read(U(fd), U(back), sizeof(back), 0, 0, 0));
	int same = 1;
	for (int i = 0; same && i < (int)sizeof(big); i++)
		same = big[i] == back[i];
	line("q big same", same);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// File handles of 8 bytes: 12 with the handle's header; the caller
	// is told 28, the smallest whole handle with the file system's id.
	static uint8_t fh[64];
	uint32_t fsz = 4;
	line("q getfh small", u_getfh(U("/q/a"), U(fh), U(&fsz), 0, 0, 0));
	line("q getfh needs", (int)fsz);
	fsz = sizeof(fh);
	line("q getfh", u_getfh(U("/q/a"), U(fh), U(&fsz), 0, 0, 0));
	line("q fid len", fh[8] | fh[9] << 8);
	line("q fid data", g32(fh + 16) == 0x5a5a5a5a);
	// Server mistakes: a second reply to one request, a creation naming
	// a node the kernel has.
	line("q twice", (int)stat_ino("/q/twice"));
	line("q after twice", stat_ino("/q/a") == a);
	line("q reuse", u_mkdir(U("/q/reuse"), 0755, 0, 0, 0, 0));
	line("q a kept", stat_ino("/q/a") == a);
	// Nodes still hold their parents: the unmount frees them level by
	// level before the server is asked, which refuses; a forced one
	// completes anyway.
	line("q unmount", u_unmount(U("/q"), 0, 0, 0, 0, 0));
	line("q still there", stat_ino("/q/a") == a);
	line("q unmount forced", u_unmount(U("/q"), 0x80000, 0, 0, 0, 0));
	int status = 0;
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);
}

// A third server speaks the old record layout, offers no WRITE, asks for
// messages of 1000 bytes, and finally unmounts itself.
static void
old_mount(void)
{
	int rp[2];
	u_pipe2(U(rp), 0, 0, 0, 0, 0);
	u_mkdir(U("/r"), 0755, 0, 0, 0, 0);
	int spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		pfx = "r";
		second_server = 2;
		server(rp[1], "/r", 0x2, 0);
	}
	char c;
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);
	line("r stat", u_stat(U("/r/hello"), U(st), 0, 0, 0, 0));
	line("r mode", (int)g32(st + 8));
	line("r ino", g64(st + 12) == 0x123456789ull);
	line("r nlink", (int)g32(st + 20));
	line("r uid", (int)g32(st + 24));
	line("r gid", (int)g32(st + 28));
	int times = 1;
	for (int t = 0; t < 4; t++)
		times &= g64(st + 40 + 12 * t) == (uint64_t)(1000000001 + t) &&
		    g32(st + 48 + 12 * t) == (uint32_t)(11 * (t + 1));
	line("r times", times);
	line("r size", (int)g32(st + 88));
	line("r blocks", (int)g32(st + 96));
	line("r blksize", (int)g32(st + 104));
	int fd = u_open(U("/r/hello"), O_RDONLY, 0, 0, 0, 0);
	memset(back, 0, 8192);
	line("r read", u_read(U(fd), U(back), 8192, 0, 0, 0));
	int same = 1;
	for (int i = 0; i < 5000; i++)
		same &= back[i] == (uint8_t)i;
	line("r data", same);
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("r write open", u_open(U("/r/hello"), O_WRONLY, 0, 0, 0, 0));
	line("r bye", stat_size("/r/bye"));
	// The unmount runs on the mount's own thread: wait for it.
	int gone = 0;
	static uint32_t tick[4] __attribute__((aligned(8))) = {0, 0, 100000000, 0};
	for (int i = 0; i < 50 && !gone; i++) {
		u_statvfs(U("/r"), U(sv), 1, 0, 0, 0);
		gone = !streq((const char *)sv + 148, "puffs|my.fs");
		if (!gone)
			u_nanosleep(U(tick), 0, 0, 0, 0, 0);
	}
	line("r unmounted by the server", gone);
	int status = 0;
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);

	// A fourth server offers no GETATTR: stat fails, nothing is asked.
	spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		pfx = "s";
		second_server = 3;
		server(rp[1], "/r", 0x2, 0);
	}
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);
	line("s stat", u_stat(U("/r/hello"), U(st), 0, 0, 0, 0));
	line("s unmount", u_unmount(U("/r"), 0, 0, 0, 0, 0));
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);
}

static void
say(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
}

// A fifth server leaves the page cache on: data reach it by buffer I/O
// at byte offsets, from writes, fsync and mapped stores.
static void
cache_mount(void)
{
	int rp[2];
	u_pipe2(U(rp), 0, 0, 0, 0, 0);
	u_mkdir(U("/w"), 0755, 0, 0, 0, 0);
	int spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		pfx = "w ";
		second_server = 4;
		datanext = 0;
		server(rp[1], "/w", 0, 0);
	}
	char c;
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);

	// A write crossing 64 KiB: the finished block is at the server
	// before the call returns, the rest waits for fsync.
	int fd = u_open(U("/w/f"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	for (int i = 0; i < 100 * 1024; i++)
		big[i] = (uint8_t)(i * 13 + (i >> 12));
	line("w write", u_write(U(fd), U(big), 100 * 1024, 0, 0, 0));
	say("w write returned");
	line("w fsync", u_fsync(U(fd), 0, 0, 0, 0, 0));
	say("w fsync returned");
	line("w size", stat_size("/w/f"));
	memset(back, 0, 100 * 1024);
	line("w read back", u_pread(U(fd), U(back), 100 * 1024, 0, 0, 0));
	int same = 1;
	for (int i = 0; i < 100 * 1024; i++)
		same &= back[i] == big[i];
	line("w same data", same);
	u_close(U(fd), 0, 0, 0, 0, 0);

	// Stores through a shared mapping reach the server by msync.
	fd = u_open(U("/w/m"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("w truncate up", u_ftruncate(U(fd), 0, 8192, 0, 0, 0));
	int a = u_mmap(0, 8192, 3, 1, U(fd), 0, 0, 0);
	line("w mmap", a > 0);
	if (a > 0) {
		((volatile uint8_t *)a)[0] = 90;
		((volatile uint8_t *)a)[5000] = 165;
		say("w stored");
		line("w msync", u_msync(U(a), 8192, 4, 0, 0, 0));
		u_munmap(U(a), 8192, 0, 0, 0, 0);
	}
	stat_size("/w/peek");
	u_close(U(fd), 0, 0, 0, 0, 0);

	// A page-in below the kernel's size but past the server's: the
	// server hears of the size first.
	fd = u_open(U("/w/h"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("w far write", u_pwrite(U(fd), U("x"), 1, 0, 100000, 0));
	say("w far write returned");
	memset(back, 7, 16);
	line("w hole read", u_pread(U(fd), U(back), 16, 0, 0, 0));
	int zeros = 1;
	for (int i = 0; i < 16; i++)
		zeros &= back[i] == 0;
	line("w hole zeros", zeros);
	u_close(U(fd), 0, 0, 0, 0, 0);

	// A server that refuses the data: the write is cached, fsync fails.
	fd = u_open(U("/w/full"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("w full write", u_write(U(fd), U(big), 4096, 0, 0, 0));
	line("w full fsync", u_fsync(U(fd), 0, 0, 0, 0, 0));
	// Dropped, so the unmount does not try them again.
	line("w full truncate", u_ftruncate(U(fd), 0, 0, 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);

	// Without the page cache nothing maps.
	fd = u_open(U("/p/hello"), O_RDWR, 0, 0, 0, 0);
	line("p mmap", u_mmap(0, 4096, 1, 1, U(fd), 0, 0, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);

	line("w unmount", u_unmount(U("/w"), 0, 0, 0, 0, 0));
	int status = 0;
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);

	// Write-through: every cached write is pushed at once, without
	// waiting; the next request queues behind it.
	spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0) {
		pfx = "v ";
		second_server = 4;
		datanext = 0;
		server(rp[1], "/w", 0x8, 0);
	}
	u_read(U(rp[0]), U(&c), 1, 0, 0, 0);
	fd = u_open(U("/w/t"), O_CREAT | O_RDWR, 0644, 0, 0, 0);
	line("v write", u_write(U(fd), U(big), 100, 0, 0, 0));
	line("v second write", u_pwrite(U(fd), U(big), 50, 0, 5000, 0));
	say("v writes returned");
	line("v size", stat_size("/w/t"));
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("v unmount", u_unmount(U("/w"), 0, 0, 0, 0, 0));
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);
}

#ifdef PUFFS_BENCH
// stat per second on the server's file (no time-to-live: every stat is a
// LOOKUP and a GETATTR) against tmpfs in the same run; the host times the
// phases between the marks.
CALL(u_clock_gettime, 427)

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
stat_rounds(const char *what, const char *path, int rounds)
{
	uint32_t t0[4], t1[4];
	char m[32];
	scopy(m, what, sizeof(m));
	int l = 0;
	while (m[l])
		l++;
	scopy(m + l, "-start", sizeof(m) - l);
	mark(m);
	u_clock_gettime(3, U(t0), 0, 0, 0, 0);
	int bad = 0;
	for (int i = 0; i < rounds; i++)
		bad += u_stat(U(path), U(st), 0, 0, 0, 0) != 0;
	u_clock_gettime(3, U(t1), 0, 0, 0, 0);
	scopy(m + l, "-done", sizeof(m) - l);
	mark(m);
	scopy(m + l, "-us", sizeof(m) - l);
	line(m, ((int)t1[0] - (int)t0[0]) * 1000000 + ((int)t1[2] - (int)t0[2]) / 1000);
	scopy(m + l, "-failed", sizeof(m) - l);
	line(m, bad);
}

static void
bench(void)
{
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 01777;
	u_mkdir(U("/t"), 0755, 0, 0, 0, 0);
	line("mount tmpfs", u_mount(U("tmpfs"), U("/t"), 0, U(&ta), sizeof(ta), 0));
	int fd = u_open(U("/t/hello"), O_CREAT | O_WRONLY, 0644, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// tmpfs is timed over a hundred times as many rounds.
	stat_rounds("tmpfs", "/t/hello", PUFFS_BENCH * 100);
	stat_rounds("puffs", "/p/hello", PUFFS_BENCH);
	out_str("puffs-bench: ok");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
}
#endif

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	u_mknod(U("/dev/putter"), S_IFCHR | 0600, (178 << 8) | 0, 0, 0, 0);
	u_mkdir(U("/p"), 0755, 0, 0, 0, 0);
	u_pipe2(U(first_pipe), 0, 0, 0, 0, 0);
	out_flush();
	int spid = u_fork(0, 0, 0, 0, 0, 0);
	if (spid == 0)
		// Attributes and names held for the time-to-live the server
		// gives; devices on it are not opened.
		server(first_pipe[1], "/p", 0x2 | 0x80, 0x10);
	char c;
	u_read(U(first_pipe[0]), U(&c), 1, 0, 0, 0);
#ifdef PUFFS_BENCH
	bench();
#endif
	client();
	second_mount();
	old_mount();
	cache_mount();
	// The server dies holding a request: its waiter fails, the mount goes.
	line("dying server", stat_size("/p/die"));
	int status = 0;
	u_wait4(U(spid), U(&status), 0, 0, 0, 0);
	line("after death", stat_size("/p/hello"));
	out_str("puffs: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
