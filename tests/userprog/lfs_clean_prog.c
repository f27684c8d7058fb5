// Run as the first program of a root image with a log-structured volume
// (40 segments of 256 KiB, blocks of 4 KiB, fragments of 1 KiB) as the
// second disk (wd1). A small cleaner of its own: three rounds of filling
// the volume, removing every other file, and cleaning the segments with
// the fewest live bytes (summaries read from the raw device, the live
// blocks found with bmapv and rewritten with markv); every surviving file
// is checked after each round and after a read-only remount. Also the
// answers of the cleaner's calls and control commands, and a writer held
// at the log wrap while this cleaner stops it. One line each.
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
CALL(u_sync, 36)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fcntl, 92)
CALL(u_pread, 173)
CALL(u_bmapv, 184)
CALL(u_markv, 185)
CALL(u_segwait, 186)
CALL(u_segclean, 187)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)
CALL(u_mkdir, 136)
CALL(u_fsync, 95)
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2,
    O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400, S_IFBLK = 0x6000, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

#define LFCNBMAPV 0xb008cc02u
#define LFCNMARKV 0xb008cc03u
#define LFCNINVAL 0x9004cc07u
#define LFCNRESIZE 0x9004cc08u
#define LFCNREWIND 0x9004cc06u
#define LFCNSTOPWRAP 0x9004cc09u
#define LFCNWRAPGO 0x9004cc0au
#define LFCNIFILEFH 0xa020cc0bu
#define LFCNWRAPPASS 0x9004cc0cu
#define LFCNWRAPSTATUS 0xa004cc0du
#define LFCNSEGWAIT 0x900ccc0fu

// The volume's geometry, as the host made it.
enum { FSIZE = 1024, BSIZE = 4096, SEGFR = 256, START = 8, NSEG = 40, SUMSIZE = 1024,
    INOPB = 8, CLEANSZ = 1, SEGTABSZ = 1, SUSIZE = 24, SS_MAGIC = 0x061561,
    SEGUSE_ACTIVE = 1, SEGUSE_DIRTY = 2, SEGUSE_SUPERBLOCK = 4 };

struct bio {			// the system calls' 28-byte record
	uint32_t ino;
	int32_t	lbn;
	int32_t	daddr;
	uint32_t segcreate;
	uint32_t version;
	uint32_t bp;
	int32_t	size;
};

static uint8_t seg[SEGFR * FSIZE] __attribute__((aligned(8)));
static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t ifb[8 * BSIZE] __attribute__((aligned(8)));
static struct bio bi[4096];
static uint8_t fsid[8] __attribute__((aligned(8)));

static uint32_t
w32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static void
probe(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint8_t
pat(uint32_t seed, uint32_t i)
{
	uint32_t x = (i + 1) * 2654435761u ^ seed * 40503u;
	return (uint8_t)(x >> 13);
}

// File k of round r: its name, size and pattern seed.
static void
fname(char *p, int r, int k)
{
	memcpy(p, "/mnt/fXX_XXX", 13);
	p[6] = (char)('0' + r);
	p[7] = 'r';
	p[9] = (char)('0' + k / 100);
	p[10] = (char)('0' + k / 10 % 10);
	p[11] = (char)('0' + k % 10);
}

static uint32_t
fsize(int r, int k)
{
	static const uint32_t sizes[] = {3000, 40960, 9000, 120000, 70000, 5000, 200000, 17000};
	return sizes[(k + r) % 8];
}

// Files of the second round are fsynced as they are written, so the log
// the cleaner walks holds partial segments that are not checkpoints.
static int put_fsync;

static int
put(const char *path, uint32_t seed, uint32_t len)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	int err = 0;
	for (uint32_t off = 0; off < len && err == 0;) {
		uint32_t n = len - off < sizeof(buf) ? len - off : sizeof(buf);
		for (uint32_t i = 0; i < n; i++)
			buf[i] = pat(seed, off + i);
		int w = u_write((uint32_t)fd, U(buf), n, 0, 0, 0);
		if (w != (int)n)
			err = w < 0 ? w : -28;
		off += n;
	}
	if (put_fsync && err == 0)
		err = u_fsync((uint32_t)fd, 0, 0, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return err;
}

static int
verify(const char *path, uint32_t seed, uint32_t len)
{
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return 1;
	uint32_t off = 0;
	int n, bad = 0;
	while ((n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		for (int i = 0; i < n; i++)
			if (buf[i] != pat(seed, off + (uint32_t)i))
				bad = 1;
		off += (uint32_t)n;
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return bad || off != len;
}

static int nfiles[3];
static uint8_t alive[3][400];

static int
verify_all(void)
{
	static char p[16];
	int bad = 0;
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < nfiles[r]; k++)
			if (alive[r][k]) {
				fname(p, r, k);
				bad += verify(p, (uint32_t)(r * 1000 + k), fsize(r, k));
			}
	return bad;
}

// The cleaner information and usage table, read through the ifile.
static int
read_ifile(void)
{
	int fd = u_open(U("/mnt/ifile"), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	int n = u_read((uint32_t)fd, U(ifb), (CLEANSZ + SEGTABSZ) * BSIZE, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return n == (CLEANSZ + SEGTABSZ) * BSIZE ? 0 : -5;
}

static uint32_t
su_word(int s, int off)
{
	return w32(ifb + CLEANSZ * BSIZE + s * SUSIZE + off);
}

static uint32_t
cksum(const uint8_t *p, int len)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < len; i += 2)
		s ^= (uint32_t)p[i] | (uint32_t)p[i + 1] << 8;
	return s;
}

static int cleaner_errors;

// One segment: its partial segments by summary, every block and inode
// they name asked for; those still living here are rewritten.
static int
clean_one(int raw, int s, uint32_t flags)
{
	const int32_t base = START + s * SEGFR;
	if (u_pread((uint32_t)raw, U(seg), sizeof(seg), 0, (uint32_t)base * FSIZE, 0) !=
	    (int)sizeof(seg))
		return -5;
	int n = 0;
	int32_t pos = (flags & SEGUSE_SUPERBLOCK) ? 8192 / FSIZE : 0;
	while (pos < SEGFR) {
		const uint8_t *ss = seg + pos * FSIZE;
		if (w32(ss + 8) != SS_MAGIC || w32(ss) != cksum(ss + 4, SUMSIZE - 4))
			break;
		const int nfinfo = ss[20] | ss[21] << 8, ninos = ss[22] | ss[23] << 8;
		const uint8_t *fp = ss + 48;
		int32_t frags = 1;
		for (int f = 0; f < nfinfo && fp + 16 <= ss + SUMSIZE; f++) {
			const uint32_t nb = w32(fp), ino = w32(fp + 8), last = w32(fp + 12);
			for (uint32_t b = 0; b < nb && n < 4000; b++) {
				const int32_t sz = b + 1 == nb ? (int32_t)last : BSIZE;
				bi[n].ino = ino;
				bi[n].lbn = (int32_t)w32(fp + 16 + 4 * b);
				bi[n].daddr = 0;
				bi[n].bp = U(buf);
				bi[n].size = sz;
				n++;
				frags += (sz + FSIZE - 1) / FSIZE;
			}
			fp += 16 + 4 * nb;
		}
		const int iblocks = (ninos + INOPB - 1) / INOPB;
		for (int k = 0; k < iblocks; k++) {
			int32_t a = (int32_t)w32(ss + SUMSIZE - 4 * (k + 1));
			if (a < base || a >= base + SEGFR)
				continue;
			for (int j = 0; j < INOPB && n < 4000; j++) {
				const uint8_t *di = seg + (a - base) * FSIZE + j * 128;
				uint32_t ino = w32(di + 4);
				if (ino == 0)
					continue;
				bi[n].ino = ino;
				bi[n].lbn = -1;
				bi[n].daddr = a;
				bi[n].bp = U(di);
				bi[n].size = 128;
				n++;
			}
		}
		frags += iblocks * (1024 / FSIZE);
		pos += frags;
	}
	if (n == 0)
		return 0;
	// Where each lives now: still here means live.
	int e = u_bmapv(U(fsid), U(bi), (uint32_t)n, 0, 0, 0);
	if (e != 0)
		return e;
	int live = 0;
	for (int i = 0; i < n; i++)
		if (bi[i].ino != 0 && bi[i].daddr >= base && bi[i].daddr < base + SEGFR)
			bi[live++] = bi[i];
	if (live == 0)
		return 0;
	e = u_markv(U(fsid), U(bi), (uint32_t)live, 0, 0, 0);
	return e == -35 ? 0 : e;
}

// Cleans the dirty, inactive segments with the fewest live bytes.
static int
cleaner_pass(int raw, int most)
{
	if (read_ifile() != 0)
		return -5;
	static uint8_t done[NSEG];
	memset(done, 0, sizeof(done));
	int cleaned = 0;
	for (int k = 0; k < most; k++) {
		int best = -1;
		uint32_t bestb = 0xffffffffu;
		for (int s = 0; s < NSEG; s++) {
			uint32_t fl = su_word(s, 12), nb = su_word(s, 0);
			if (done[s] || !(fl & SEGUSE_DIRTY) || (fl & SEGUSE_ACTIVE))
				continue;
			if (nb < bestb && nb < SEGFR * FSIZE / 2) {
				best = s;
				bestb = nb;
			}
		}
		if (best < 0)
			break;
		done[best] = 1;
		int e = clean_one(raw, best, su_word(best, 12));
		if (e != 0)
			cleaner_errors++;
		cleaned++;
	}
	return cleaned;
}

static uint32_t
nclean(void)
{
	return read_ifile() == 0 ? w32(ifb) : 0xffffffffu;
}

static void
calls(int rfd)
{
	static int32_t iv;
	probe("ifilefh", -u_fcntl((uint32_t)rfd, LFCNIFILEFH, U(buf), 0, 0, 0));
	memcpy(fsid, buf, 8);
	iv = -1;
	probe("wrapstatus", -u_fcntl((uint32_t)rfd, LFCNWRAPSTATUS, U(&iv), 0, 0, 0));
	probe("wrapstatus-value", iv);
	iv = NSEG;
	probe("inval-past-end", -u_fcntl((uint32_t)rfd, LFCNINVAL, U(&iv), 0, 0, 0));
	iv = -1;
	probe("resize-negative", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
	iv = NSEG;
	probe("resize-same", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
	iv = 0;
	probe("rewind-none-below", -u_fcntl((uint32_t)rfd, LFCNREWIND, U(&iv), 0, 0, 0));
	iv = 0;
	probe("stopwrap", -u_fcntl((uint32_t)rfd, LFCNSTOPWRAP, U(&iv), 0, 0, 0));
	probe("stopwrap-again", -u_fcntl((uint32_t)rfd, LFCNSTOPWRAP, U(&iv), 0, 0, 0));
	probe("wrappass", -u_fcntl((uint32_t)rfd, LFCNWRAPPASS, U(&iv), 0, 0, 0));
	probe("wrapgo", -u_fcntl((uint32_t)rfd, LFCNWRAPGO, U(&iv), 0, 0, 0));
	probe("wrappass-unheld", -u_fcntl((uint32_t)rfd, LFCNWRAPPASS, U(&iv), 0, 0, 0));
	probe("wrapgo-unheld", -u_fcntl((uint32_t)rfd, LFCNWRAPGO, U(&iv), 0, 0, 0));
	// Closing the root lets go of the closer's stop.
	int r2 = u_open(U("/mnt"), O_RDONLY, 0, 0, 0, 0);
	probe("stopwrap-second-root", -u_fcntl((uint32_t)r2, LFCNSTOPWRAP, U(&iv), 0, 0, 0));
	u_close((uint32_t)r2, 0, 0, 0, 0, 0);
	probe("stopwrap-after-close", -u_fcntl((uint32_t)rfd, LFCNSTOPWRAP, U(&iv), 0, 0, 0));
	probe("wrapgo-after-close", -u_fcntl((uint32_t)rfd, LFCNWRAPGO, U(&iv), 0, 0, 0));
	static int32_t other;
	int ofd = u_open(U("/mnt/hello.txt"), O_RDONLY, 0, 0, 0, 0);
	probe("wrapstatus-other-file", -u_fcntl((uint32_t)ofd, LFCNWRAPSTATUS, U(&other), 0, 0, 0));
	u_close((uint32_t)ofd, 0, 0, 0, 0, 0);
	static struct { int64_t sec; int32_t usec; int32_t pad; } tv = {0, 20000, 0};
	probe("segwait-timeout", -u_segwait(U(fsid), U(&tv), 0, 0, 0, 0));
	probe("fcntl-segwait-timeout", -u_fcntl((uint32_t)rfd, LFCNSEGWAIT, U(&tv), 0, 0, 0));
	static uint8_t nofs[8];
	probe("segclean-nofs", -u_segclean(U(nofs), 0, 0, 0, 0, 0));
	probe("segclean-past-end", -u_segclean(U(fsid), NSEG + 5, 0, 0, 0, 0));
	if (read_ifile() == 0) {
		int live = -1, clean = -1;
		for (int s = 0; s < NSEG; s++) {
			uint32_t fl = su_word(s, 12);
			if ((fl & SEGUSE_DIRTY) && su_word(s, 0) != 0 && live < 0)
				live = s;
			if (!(fl & SEGUSE_DIRTY) && clean < 0)
				clean = s;
		}
		probe("segclean-live", live < 0 ? -1 : -u_segclean(U(fsid), (uint32_t)live, 0, 0, 0, 0));
		probe("segclean-clean", clean < 0 ? -1 : -u_segclean(U(fsid), (uint32_t)clean, 0, 0, 0, 0));
	}
	probe("bmapv-nofs", -u_bmapv(U(nofs), U(bi), 1, 0, 0, 0));
	probe("bmapv-too-many", -u_bmapv(U(fsid), U(bi), 67108864u, 0, 0, 0));
	probe("markv-too-many", -u_markv(U(fsid), U(bi), 65537, 0, 0, 0));
	static struct { uint32_t p; int32_t n; } fm;
	fm.p = U(bi);
	fm.n = 65537;
	probe("fcntl-bmapv-too-many", -u_fcntl((uint32_t)rfd, LFCNBMAPV, U(&fm), 0, 0, 0));
	// A free inode (past the ifile) gets 0 in its first entry only; an
	// inode's own entry its address.
	memset(bi, 0, 4 * sizeof(bi[0]));
	bi[0].ino = 100000;
	bi[0].daddr = 77;
	bi[1].ino = 100000;
	bi[1].lbn = 1;
	bi[1].daddr = 88;
	bi[2].ino = 2;
	bi[2].lbn = -1;
	probe("bmapv", -u_bmapv(U(fsid), U(bi), 3, 0, 0, 0));
	probe("bmapv-free-first", bi[0].daddr);
	probe("bmapv-free-second", bi[1].daddr);
	probe("bmapv-root-inode-placed", bi[2].daddr > START);
	iv = (bi[2].daddr - START) / SEGFR;
	probe("inval-live", -u_fcntl((uint32_t)rfd, LFCNINVAL, U(&iv), 0, 0, 0));
	memset(bi, 0, sizeof(bi[0]));
	probe("markv-ino0", -u_markv(U(fsid), U(bi), 1, 0, 0, 0));
	fm.n = 1;
	probe("fcntl-markv-ino0", -u_fcntl((uint32_t)rfd, LFCNMARKV, U(&fm), 0, 0, 0));
}

static void
sleep_ms(uint32_t ms)
{
	static uint32_t req[4] __attribute__((aligned(8)));
	req[0] = ms / 1000;
	req[1] = 0;
	req[2] = ms % 1000 * 1000000;
	u_nanosleep(U(req), 0, 0, 0, 0, 0);
}

enum { WRAPFILES = 8, WRAPLEN = 65536, SEGUSE_INVAL = 0x20 };

static void
wname(char *p, int k)
{
	memcpy(p, "/mnt/wrapXX", 12);
	p[9] = (char)('0' + k / 10);
	p[10] = (char)('0' + k % 10);
}

static int
put_synced(const char *path, uint32_t seed, uint32_t len)
{
	int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return 1;
	for (uint32_t i = 0; i < len; i++)
		buf[i] = pat(seed, i);
	int bad = u_write((uint32_t)fd, U(buf), len, 0, 0, 0) != (int)len ||
	    u_fsync((uint32_t)fd, 0, 0, 0, 0, 0) != 0;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return bad;
}

// The writer held at the log wrap. First the log is brought to the
// highest clean segment (every other clean one marked invalid while
// files are written), so every clean segment left lies below it and the
// next one chosen means a wrap. With the wrap stopped by this cleaner, a
// child writing files with fsync reaches the wrap and waits there, past
// the writer's ten-second look again, while bmapv still answers; one
// pass lets the child finish.
static void
wrap_wait(int rfd)
{
	static int32_t iv;
	static char p[16];
	u_sync(0, 0, 0, 0, 0, 0);
	int top = -1, inval = 0;
	if (read_ifile() == 0)
		for (int s = 0; s < NSEG; s++)
			if (!(su_word(s, 12) & SEGUSE_DIRTY))
				top = s;
	for (int s = 0; s < top; s++)
		if (!(su_word(s, 12) & SEGUSE_DIRTY)) {
			iv = s;
			inval += -u_fcntl((uint32_t)rfd, LFCNINVAL, U(&iv), 0, 0, 0);
		}
	probe("wrap-inval", inval);
	// The writer takes the top segment when it leaves the one it is in.
	int k = 0;
	while (top >= 0 && read_ifile() == 0 && !(su_word(top, 12) & SEGUSE_DIRTY) && k < 40) {
		wname(p, k);
		put_synced(p, 0, WRAPLEN);
		u_unlink(U(p), 0, 0, 0, 0, 0);
		k++;
	}
	probe("wrap-at-top", top >= 0 && read_ifile() == 0 && (su_word(top, 12) & SEGUSE_DIRTY) != 0);
	int below = 0;
	if (read_ifile() == 0)
		for (int s = 0; s < NSEG; s++) {
			const uint32_t fl = su_word(s, 12);
			below += s < top && !(fl & SEGUSE_DIRTY) && !(fl & SEGUSE_INVAL);
		}
	probe("wrap-clean-below", below >= 4);
	iv = 0;
	probe("wrap-stop", -u_fcntl((uint32_t)rfd, LFCNSTOPWRAP, U(&iv), 0, 0, 0));
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		int bad = 0;
		for (int j = 0; j < WRAPFILES; j++) {
			wname(p, j);
			bad += put_synced(p, (uint32_t)(7000 + j), WRAPLEN);
		}
		u_exit((uint32_t)bad, 0, 0, 0, 0, 0);
	}
	static int32_t st;
	static int cst;
	int waited = 0, r = 0;
	for (int i = 0; i < 600 && r == 0; i++) {
		st = -1;
		u_fcntl((uint32_t)rfd, LFCNWRAPSTATUS, U(&st), 0, 0, 0);
		if (st == 1) {
			waited = 1;
			break;
		}
		r = u_wait4(U(pid), U(&cst), 1, 0, 0, 0);
		sleep_ms(50);
	}
	probe("wrap-waiting", waited);
	if (r == 0) {
		// Longer than the writer's ten-second look: still held.
		for (int i = 0; i < 11; i++) {
			sleep_ms(1000);
			out_str("held ");
			out_dec(i);
			out_nl();
			out_flush();
		}
		r = u_wait4(U(pid), U(&cst), 1, 0, 0, 0);
	}
	probe("wrap-held", r == 0);
	st = -1;
	u_fcntl((uint32_t)rfd, LFCNWRAPSTATUS, U(&st), 0, 0, 0);
	probe("wrap-still-waiting", st);
	memset(bi, 0, sizeof(bi[0]));
	bi[0].ino = 2;
	bi[0].lbn = -1;
	probe("wrap-bmapv", -u_bmapv(U(fsid), U(bi), 1, 0, 0, 0));
	iv = 0;
	probe("wrap-pass", -u_fcntl((uint32_t)rfd, LFCNWRAPPASS, U(&iv), 0, 0, 0));
	for (int i = 0; i < 1200 && r == 0; i++) {
		r = u_wait4(U(pid), U(&cst), 1, 0, 0, 0);
		if (r == 0)
			sleep_ms(50);
	}
	probe("wrap-child-done", r == pid);
	probe("wrap-child-status", r == pid ? cst : -1);
	iv = 0;
	probe("wrap-go", -u_fcntl((uint32_t)rfd, LFCNWRAPGO, U(&iv), 0, 0, 0));
	if (r == 0)
		u_wait4(U(pid), U(&cst), 0, 0, 0, 0);
	st = -1;
	u_fcntl((uint32_t)rfd, LFCNWRAPSTATUS, U(&st), 0, 0, 0);
	probe("wrap-going", st);
	int bad = 0;
	for (int k = 0; k < WRAPFILES; k++) {
		wname(p, k);
		bad += verify(p, (uint32_t)(7000 + k), WRAPLEN);
		u_unlink(U(p), 0, 0, 0, 0, 0);
	}
	probe("wrap-verify", bad);
	// No invalid mark is left: the wrap's second pass cleared them.
	int left = 0;
	if (read_ifile() == 0)
		for (int s = 0; s < NSEG; s++)
			left += (su_word(s, 12) & SEGUSE_INVAL) != 0;
	probe("wrap-inval-left", left);
}

static uint32_t rng = 12345;

static uint32_t
rnd(void)
{
	rng = rng * 1103515245u + 12345u;
	return rng >> 8 ^ rng << 13;
}

// Random records to bmapv and markv: any answer but a crash will do, as
// long as it is one the calls give.
static int
fuzz(void)
{
	int unexpected = 0;
	for (int it = 0; it < 300; it++) {
		const int n = 1 + (int)(rnd() % 32);
		for (int i = 0; i < n; i++) {
			uint32_t k = rnd();
			bi[i].ino = k % 4 == 0 ? rnd() : k % 200;
			k = rnd();
			bi[i].lbn = k % 5 == 0 ? (int32_t)rnd() : k % 5 == 1 ? -1 :
			    k % 5 == 2 ? -(int32_t)(rnd() % 2000) : (int32_t)(rnd() % 300);
			bi[i].daddr = (rnd() & 1) ? (int32_t)rnd() : (int32_t)(rnd() % (START + NSEG * SEGFR));
			bi[i].segcreate = rnd();
			bi[i].version = rnd();
			bi[i].bp = (rnd() & 1) ? rnd() : U(buf);
			k = rnd();
			bi[i].size = k % 3 == 0 ? (int32_t)rnd() : k % 3 == 1 ? BSIZE : (int32_t)(rnd() % 5000);
		}
		const int e = (it & 1) ? u_markv(U(fsid), U(bi), (uint32_t)n, 0, 0, 0) :
		    u_bmapv(U(fsid), U(bi), (uint32_t)n, 0, 0, 0);
		if (e != 0 && e != -22 && e != -35 && e != -14 && e != -5 && e != -27)
			unexpected++;
	}
	return unexpected;
}

static int
ifile_blocks(void)
{
	int fd = u_open(U("/mnt/ifile"), O_RDONLY, 0, 0, 0, 0);
	int n, total = 0;
	while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0)
		total += n;
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return total / BSIZE;
}

// Another volume: a first-version one refuses resize; a large one grows
// past one more usage-table block, its inode map moving up a block.
static void
resize_only(int rfd, uint32_t version, uint32_t nseg)
{
	static int32_t iv;
	iv = (int32_t)nseg + 4;
	if (version == 1) {
		probe("resize-v1", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
		return;
	}
	const int before = ifile_blocks();
	probe("resize-grow-table", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
	probe("ifile-grew-by", ifile_blocks() - before);
	probe("put-after-grow", -put("/mnt/after", 5, 30000));
	u_sync(0, 0, 0, 0, 0, 0);
	probe("verify-after-grow", verify("/mnt/after", 5, 30000));
	static const char *const old[] = {"/mnt/twelve", "/mnt/dir/sub/inner", "/mnt/hello.txt"};
	int gone = 0;
	for (int i = 0; i < 3; i++) {
		int fd = u_open(U(old[i]), O_RDONLY, 0, 0, 0, 0);
		if (fd < 0)
			gone++;
		else
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	probe("old-files-found", 3 - gone);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t ha;
	ha = U("/dev/wd1c");
	int e = u_mount(U("lfs"), U("/mnt"), 0, U(&ha), 4, 0);
	probe("mount-rw", -e);
	if (e == 0) {
		int rfd = u_open(U("/mnt"), O_RDONLY, 0, 0, 0, 0);
		int raw = u_open(U("/dev/rwd1c"), O_RDONLY, 0, 0, 0, 0);
		probe("open-root", rfd < 0 ? -rfd : 0);
		probe("open-raw", raw < 0 ? -raw : 0);
		u_pread((uint32_t)raw, U(seg), 512, 0, 8192, 0);
		const uint32_t version = w32(seg + 4), nseg = w32(seg + 116);
		if (version != 2 || nseg != NSEG) {
			resize_only(rfd, version, nseg);
			u_close((uint32_t)raw, 0, 0, 0, 0, 0);
			u_close((uint32_t)rfd, 0, 0, 0, 0, 0);
			probe("unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
			goto done;
		}
		calls(rfd);
		wrap_wait(rfd);
		static char p[16];
		// Each round fills up to a budget (the first to about half the
		// volume), removes every other file and cleans.
		for (int r = 0; r < 3; r++) {
			uint32_t budget = r == 0 ? 4u << 20 : 2u << 20, used = 0;
			int k = 0;
			put_fsync = r == 1;
			while (used < budget && k < 400) {
				fname(p, r, k);
				int w = put(p, (uint32_t)(r * 1000 + k), fsize(r, k));
				alive[r][k] = w == 0;
				used += fsize(r, k);
				k++;
				if (w != 0)
					break;
			}
			nfiles[r] = k;
			put_fsync = 0;
			u_sync(0, 0, 0, 0, 0, 0);
			for (int q = 0; q <= r; q++)
				for (int j = 1; j < nfiles[q]; j += 2)
					if (alive[q][j]) {
						fname(p, q, j);
						if (u_unlink(U(p), 0, 0, 0, 0, 0) == 0)
							alive[q][j] = 0;
					}
			u_sync(0, 0, 0, 0, 0, 0);
			u_sync(0, 0, 0, 0, 0, 0);
			uint32_t before = nclean();
			int n = cleaner_pass(raw, 8);
			u_sync(0, 0, 0, 0, 0, 0);
			u_sync(0, 0, 0, 0, 0, 0);
			uint32_t after = nclean();
			out_str("round ");
			out_dec(r);
			out_str(" cleaned ");
			out_dec(n);
			out_str(" nclean ");
			out_dec((int)before);
			out_str(" ");
			out_dec((int)after);
			out_str(" bad ");
			out_dec(verify_all());
			out_nl();
		}
		probe("cleaner-errors", cleaner_errors);
		{
			static int32_t name[4] = {3, 5, 6, 3}, val;
			static uint32_t len = 4;
			int se = u_sysctl(U(name), 4, U(&val), U(&len), 0, 0);
			probe("pcleanwrites-counted", se < 0 ? se : val > 0);
		}
		probe("fuzz-unexpected", fuzz());
		const uint32_t before_resize = nclean();
		// The partition holds four segments more than the volume.
		static int32_t iv;
		iv = NSEG + 4;
		probe("resize-grow", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
		u_sync(0, 0, 0, 0, 0, 0);
		probe("grown-nclean-up", (int)nclean() - (int)before_resize);
		iv = NSEG + 3;
		probe("resize-shrink-not-invalid", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
		int inv = 0;
		for (iv = NSEG; iv < NSEG + 4; iv++)
			inv += -u_fcntl((uint32_t)rfd, LFCNINVAL, U(&iv), 0, 0, 0);
		probe("inval-added", inv);
		iv = NSEG;
		probe("resize-shrink", -u_fcntl((uint32_t)rfd, LFCNRESIZE, U(&iv), 0, 0, 0));
		u_sync(0, 0, 0, 0, 0, 0);
		probe("verify-resized", verify_all());
		u_close((uint32_t)raw, 0, 0, 0, 0, 0);
		u_close((uint32_t)rfd, 0, 0, 0, 0, 0);
		probe("unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
	e = u_mount(U("lfs"), U("/mnt"), MNT_RDONLY, U(&ha), 4, 0);
	probe("mount-ro", -e);
	if (e == 0) {
		probe("verify-ro", verify_all());
		probe("unmount-ro", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
done:
	out_str("lfsc: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
