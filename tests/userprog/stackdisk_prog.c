// Run as the first program of a root image with a second disk (wd1): the
// disks that stand on other disks, driven through their control ioctls as
// a configuration program would. One line per answer for the test to
// compare with the component's bytes; then it halts the board.
//   cgd   each cipher and IV method configured on wd1, sectors written and
//         read back, and the refusals;
//   ccd   two partitions of wd1 joined, interleaved and concatenated.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_sync, 36)
CALL(u_ioctl, 54)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_read, 3)
CALL(u_setuid, 23)
CALL(u_fork, 2)
CALL(u_wait4, 449)

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0x2000, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CGDIOCCONFIG 0xc0244612u
#define CGDIOCUNCONFIG 0x80244613u
#define DIOCGDINFO 0x41146465u
#define DIOCSDINFO 0x81146466u

struct cgd_ioctl {
	uint32_t disk, flags, unit, size, alg, ivmethod, keylen, key;
	int32_t blocksize;
};

static uint8_t buf[4096] __attribute__((aligned(8)));
static uint8_t back[65536] __attribute__((aligned(8)));
static uint8_t key[1100];
static uint8_t label[276] __attribute__((aligned(4)));

// Errors print as their positive numbers, beside byte counts.
#define num(name, v) num_((name), (v))
static void num_(const char *, int);

static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
node(const char *path, uint32_t mode, uint32_t maj, uint32_t min)
{
	// The 64-bit device number goes in an aligned register pair.
	u_mknod(U(path), mode | 0600, (maj << 8) | (min & 0xff) | ((min & ~0xffu) << 12), 0, 0,
	    0);
}

static int
pwrite_at(int fd, const void *p, uint32_t n, uint32_t sector)
{
	return u_pwrite((uint32_t)fd, U(p), n, 0, sector * 512, 0);
}

static int
pread_at(int fd, void *p, uint32_t n, uint32_t sector)
{
	return u_pread((uint32_t)fd, U(p), n, 0, sector * 512, 0);
}

static void
pattern(uint8_t *p, uint32_t n, uint32_t seed)
{
	for (uint32_t i = 0; i < n; i++)
		p[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 9));
}

static int
same(const uint8_t *a, const uint8_t *b, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static void
num_(const char *name, int v)
{
	out_str(" ");
	out_str(name);
	out_str(" ");
	out_dec(v < 0 ? -v : v);
}

// Gives the unit behind fd an in-core label with a partition 'a' of 1024
// sectors (the label is read, changed and set; never written).
static void
label_with_a(int fd)
{
	num("getlabel", u_ioctl((uint32_t)fd, DIOCGDINFO, U(label), 0, 0, 0));
	uint32_t *part_a = (uint32_t *)(label + 148);
	part_a[0] = 1024;	// size
	part_a[1] = 0;		// offset
	part_a[2] = 0;
	label[148 + 12] = 7;	// FFS
	if (label[138] < 3)
		label[138] = 3;
	label[136] = label[137] = 0;
	uint16_t sum = 0;
	for (uint32_t i = 0; i < 148 + 16u * label[138]; i += 2)
		sum ^= (uint16_t)(label[i] | label[i + 1] << 8);
	label[136] = (uint8_t)sum;
	label[137] = (uint8_t)(sum >> 8);
	num("setlabel", u_ioctl((uint32_t)fd, DIOCSDINFO, U(label), 0, 0, 0));
}

static int
cgd_config(int fd, const char *alg, const char *iv, uint32_t keylen, int32_t bs, uint32_t seed)
{
	for (uint32_t i = 0; i < sizeof(key); i++)
		key[i] = (uint8_t)(i * 13 + 1 + seed);
	struct cgd_ioctl ci = {U("/dev/wd1c"), 0, 0, 0, U(alg), U(iv), keylen, U(key), bs};
	return u_ioctl((uint32_t)fd, CGDIOCCONFIG, U(&ci), 0, 0, 0);
}

// One cipher: configure, write two sectors at a sector of its own, read
// them back; the test compares the component's sectors with independent
// encryptions.
static void
cgd_case(const char *alg, const char *iv, uint32_t keylen, uint32_t seed)
{
	int fd = u_open(U("/dev/rcgd0c"), O_RDWR, 0, 0, 0, 0);
	int e = cgd_config(fd, alg, iv, keylen, -1, seed);
	// Above 255, so that the block number's second byte is in the IV too.
	uint32_t sector = 0x310 + seed * 4;
	pattern(buf, 1024, seed);
	int w = pwrite_at(fd, buf, 1024, sector);
	memset(back, 0, 1024);
	int r = pread_at(fd, back, 1024, sector);
	out_str("cgd ");
	out_str(alg);
	out_str(" ");
	out_dec((int)keylen);
	out_str(" ");
	out_str(iv);
	out_str(":");
	num("config", e);
	num("write", w);
	num("read", r);
	num("same", same(buf, back, 1024));
	num("sector", (int)sector);
	num("unconfig", u_ioctl((uint32_t)fd, CGDIOCUNCONFIG, U(key), 0, 0, 0));
	out_nl();
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

// Whether the driver-control device lists a device among those without
// a parent (pseudo-devices are).
static int
listed(const char *name)
{
	static char names[64][16];
	struct {
		char devname[16];
		uint32_t childname, children;
	} l = {"", U(names), 64};
	int fd = u_open(U("/dev/drvctl"), O_RDWR, 0, 0, 0, 0);
	int e = u_ioctl((uint32_t)fd, 0xC018447Fu, U(&l), 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	if (e != 0)
		return -1;
	for (uint32_t i = 0; i < l.children && i < 64; i++) {
		uint32_t j = 0;
		while (name[j] != '\0' && names[i][j] == name[j])
			j++;
		if (name[j] == '\0' && names[i][j] == '\0')
			return 1;
	}
	return 0;
}

static void
cgd_refusals(void)
{
	int fd = u_open(U("/dev/rcgd0c"), O_RDWR, 0, 0, 0, 0);
	out_str("cgd refusals:");
	num("key8200", cgd_config(fd, "aes-cbc", "encblkno1", 8200, -1, 0));
	num("3des128", cgd_config(fd, "3des-cbc", "encblkno1", 128, -1, 0));
	num("aes-bs64", cgd_config(fd, "aes-cbc", "encblkno1", 128, 64, 0));
	num("bf-36", cgd_config(fd, "blowfish-cbc", "encblkno1", 36, -1, 0));
	num("cipher", cgd_config(fd, "rot13-cbc", "encblkno1", 128, -1, 0));
	num("ivmethod", cgd_config(fd, "aes-cbc", "encblkno2", 128, -1, 0));
	// A cipher name of 255 characters is read and not known; one more is too long.
	static char longname[257];
	memset(longname, 'a', 256);
	longname[255] = '\0';
	num("cipher255", cgd_config(fd, longname, "encblkno1", 128, -1, 0));
	longname[255] = 'a';
	num("cipher256", cgd_config(fd, longname, "encblkno1", 128, -1, 0));
	num("aes-bs128", cgd_config(fd, "aes-cbc", "encblkno1", 128, 128, 0));
	num("again", cgd_config(fd, "aes-cbc", "encblkno1", 128, 128, 0));
	pattern(buf, 1024, 9);
	num("w700", pwrite_at(fd, buf, 700, 10));
	num("w1024", pwrite_at(fd, buf, 1024, 10));
	// Partition 'a' from an in-core label, then unconfigure while it is
	// open.
	label_with_a(fd);
	int fa = u_open(U("/dev/cgd0a"), O_RDWR, 0, 0, 0, 0);
	num("open-a", fa < 0 ? fa : 0);
	num("unconfig-busy", u_ioctl((uint32_t)fd, CGDIOCUNCONFIG, U(key), 0, 0, 0));
	u_close((uint32_t)fa, 0, 0, 0, 0, 0);
	num("unconfig", u_ioctl((uint32_t)fd, CGDIOCUNCONFIG, U(key), 0, 0, 0));
	num("unconfig-again", u_ioctl((uint32_t)fd, CGDIOCUNCONFIG, U(key), 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	num("cgd3-before", listed("cgd3"));
	int f3 = u_open(U("/dev/rcgd3c"), O_RDWR, 0, 0, 0, 0);
	num("open-cgd3", f3 < 0 ? f3 : 0);
	num("cgd3-open", listed("cgd3"));
	num("close-cgd3", u_close((uint32_t)f3, 0, 0, 0, 0, 0));
	num("cgd3-after", listed("cgd3"));
	out_nl();
}

static void
cgd_tests(void)
{
	static const struct {
		const char *alg, *iv;
		uint32_t keylen;
	} cases[] = {
		{"aes-cbc", "encblkno1", 128}, {"aes-cbc", "encblkno1", 192},
		{"aes-cbc", "encblkno1", 256}, {"aes-cbc", "encblkno", 256},
		{"aes-cbc", "encblkno8", 128}, {"3des-cbc", "encblkno1", 192},
		{"3des-cbc", "encblkno8", 192}, {"blowfish-cbc", "encblkno1", 40},
		{"blowfish-cbc", "encblkno1", 128}, {"blowfish-cbc", "encblkno1", 448},
		{"blowfish-cbc", "encblkno", 128},
	};
	for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		cgd_case(cases[i].alg, cases[i].iv, cases[i].keylen, i + 1);
	cgd_refusals();
	drain();
}

#define CCDIOCCONFIG 0xc0184610u
#define CCDIOCUNCONFIG 0x80184611u

struct ccd_ioctl {
	uint32_t ccio_disks, ccio_ndisks, ccio_ileave, ccio_flags, ccio_unit, ccio_size;
};

static const char *const ccd_paths[] = {"/dev/wd1e", "/dev/wd1f"};

static int
ccd_config(int fd, uint32_t n, uint32_t ileave, uint32_t flags, struct ccd_ioctl *cc)
{
	struct ccd_ioctl c = {U(ccd_paths), n, ileave, flags, 99, 0};
	int e = u_ioctl((uint32_t)fd, CCDIOCCONFIG, U(&c), 0, 0, 0);
	*cc = c;
	return e;
}

// One sector (or two) written through the unit at a unit block and read
// back; the test finds them on the components.
static void
ccd_put(int fd, const char *name, uint32_t block, uint32_t nsec, uint32_t seed)
{
	pattern(buf, nsec * 512, seed);
	int w = pwrite_at(fd, buf, nsec * 512, block);
	memset(back, 0, nsec * 512);
	int r = pread_at(fd, back, nsec * 512, block);
	out_str(" ");
	out_str(name);
	out_str(" ");
	out_dec(w == (int)(nsec * 512) && r == w && same(buf, back, nsec * 512) ? (int)seed : -1);
}

static void
ccd_tests(void)
{
	struct ccd_ioctl cc;
	int fd = u_open(U("/dev/rccd0c"), O_RDWR, 0, 0, 0, 0);
	out_str("ccd interleave 16:");
	num("config", ccd_config(fd, 2, 16, 0, &cc));
	num("unit", (int)cc.ccio_unit);
	num("size", (int)cc.ccio_size);
	ccd_put(fd, "b100", 100, 1, 100);
	ccd_put(fd, "b2000", 2000, 1, 101);
	ccd_put(fd, "b2991", 2991, 1, 102);
	num("past-end", pwrite_at(fd, buf, 512, 2992));
	num("unconfig", u_ioctl((uint32_t)fd, CCDIOCUNCONFIG, U(&cc), 0, 0, 0));
	out_nl();
	out_str("ccd concatenated:");
	num("config", ccd_config(fd, 2, 0, 0, &cc));
	num("size", (int)cc.ccio_size);
	ccd_put(fd, "b1500", 1500, 1, 103);
	ccd_put(fd, "b999x2", 999, 2, 104);
	num("again", ccd_config(fd, 2, 0, 0, &cc));
	label_with_a(fd);
	int fa = u_open(U("/dev/ccd0a"), O_RDWR, 0, 0, 0, 0);
	num("open-a", fa < 0 ? fa : 0);
	num("unconfig-busy", u_ioctl((uint32_t)fd, CCDIOCUNCONFIG, U(&cc), 0, 0, 0));
	u_close((uint32_t)fa, 0, 0, 0, 0, 0);
	num("unconfig", u_ioctl((uint32_t)fd, CCDIOCUNCONFIG, U(&cc), 0, 0, 0));
	num("getlabel-after", u_ioctl((uint32_t)fd, DIOCGDINFO, U(label), 0, 0, 0));
	out_nl();
	out_str("ccd samesize:");
	num("config", ccd_config(fd, 2, 0, 2, &cc));
	num("size", (int)cc.ccio_size);
	num("unconfig", u_ioctl((uint32_t)fd, CCDIOCUNCONFIG, U(&cc), 0, 0, 0));
	num("flags8", ccd_config(fd, 2, 0, 8, &cc));
	num("n65537", ccd_config(fd, 65537, 0, 0, &cc));
	num("n0", ccd_config(fd, 0, 0, 0, &cc));
	out_nl();
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	drain();
}

#define VNDIOC_CONFIGURE 0xc0244600u
#define VNDIOC_UNCONFIGURE 0x80244601u
#define VNDIOC_QUERY 0xc0144603u
enum { VNDCF_GEOMETRY = 1, VNDCF_READONLY = 2, VNDCF_FORCE = 4, VNDCF_COMPRESSED = 0x400 };
enum { O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400 };

struct vnd_config {
	uint32_t file, flags, geom[4], osize, size_lo, size_hi;
};

static int
vnd_config(int fd, const char *path, uint32_t flags, const uint32_t *geom, uint32_t *osize)
{
	struct vnd_config vc = {U(path), flags, {0, 0, 0, 0}, 0, 0, 0};
	if (geom != 0)
		memcpy(vc.geom, geom, sizeof(vc.geom));
	int e = u_ioctl((uint32_t)fd, VNDIOC_CONFIGURE, U(&vc), 0, 0, 0);
	if (osize != 0)
		*osize = vc.osize;
	return e;
}

static int
vnd_unconfig(int fd, uint32_t flags)
{
	struct vnd_config vc = {0, flags, {0, 0, 0, 0}, 0, 0, 0};
	return u_ioctl((uint32_t)fd, VNDIOC_UNCONFIGURE, U(&vc), 0, 0, 0);
}

// A file of n bytes of the pattern (or only its last sector: sparse).
static void
make_file(const char *path, uint32_t n, uint32_t seed, int sparse)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	for (uint32_t off = sparse ? n - 512 : 0; off < n; off += sizeof(buf)) {
		uint32_t len = n - off < sizeof(buf) ? n - off : sizeof(buf);
		pattern(buf, len, seed + off / sizeof(buf));
		u_pwrite((uint32_t)fd, U(buf), len, 0, off, 0);
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
vnd_geometry_line(int fd)
{
	u_ioctl((uint32_t)fd, DIOCGDINFO, U(label), 0, 0, 0);
	const uint32_t *w = (const uint32_t *)label;
	num("geometry", (int)w[11]);	// sectors per track
	out_str("x");
	out_dec((int)w[12]);		// tracks per cylinder
	out_str("x");
	out_dec((int)w[13]);		// cylinders
	num("percyl", (int)w[14]);
	const uint32_t *raw = (const uint32_t *)(label + 148 + 16 * 2);
	num("raw-offset", (int)raw[1]);
	num("raw-size", (int)raw[0]);
	// The label's words, its checksum among them, XOR to zero.
	uint16_t sum = 0;
	for (uint32_t i = 0; i < 148 + 16u * (label[138] | label[139] << 8); i += 2)
		sum ^= (uint16_t)(label[i] | label[i + 1] << 8);
	num("label-sum", sum);
}

// Sectors written through the unit at a sector and read back; the test
// finds them in the file.
static void
vnd_put(int fd, const char *name, uint32_t sector, uint32_t nsec, uint32_t seed)
{
	ccd_put(fd, name, sector, nsec, seed);
}

static void
vnd_files(void)
{
	int fd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);
	uint32_t osize = 0;
	out_str("vnd refusals:");
	num("directory", vnd_config(fd, "/vnd", VNDCF_READONLY, 0, 0));
	num("device", vnd_config(fd, "/dev/wd1c", VNDCF_READONLY, 0, 0));
	num("missing", vnd_config(fd, "/vnd/none", 0, 0, 0));
	static const uint32_t big[4] = {512, 32, 64, 2};
	num("geometry-big", vnd_config(fd, "/vnd/plain", VNDCF_GEOMETRY, big, 0));
	static const uint32_t odd[4] = {700, 1, 1, 1};
	num("geometry-700", vnd_config(fd, "/vnd/plain", VNDCF_GEOMETRY, odd, 0));
	num("unconfig-none", vnd_unconfig(fd, 0));
	out_nl();

	out_str("vnd plain:");
	num("config", vnd_config(fd, "/vnd/plain", 0, 0, &osize));
	num("size", (int)osize);
	vnd_geometry_line(fd);
	num("again", vnd_config(fd, "/vnd/plain", 0, 0, 0));
	vnd_put(fd, "s8", 8, 2, 50);
	vnd_put(fd, "s2047", 2047, 1, 51);
	// A read across the end of the file ends there, counted; one at the end
	// reads nothing.
	memset(back, 0, 1024);
	num("tail-read", pread_at(fd, back, 1024, 2047));
	pattern(buf, 512, 51);
	int same = 1;
	for (int i = 0; i < 512; i++)
		same &= back[i] == buf[i];
	num("tail-same", same);
	num("at-end", pread_at(fd, back, 512, 2048));
	num("w700", pwrite_at(fd, buf, 700, 3));
	num("past-end", pwrite_at(fd, buf, 512, 2049));
	struct {
		int32_t unit;
		uint32_t dev[2], ino[2];
	} __attribute__((packed)) q = {-1, {0, 0}, {0, 0}};
	num("query", u_ioctl((uint32_t)fd, VNDIOC_QUERY, U(&q), 0, 0, 0));
	num("unit", q.unit);
	num("ino", (int)q.ino[0]);
	// 'a' of the unlabelled unit is the whole unit.
	int fa = u_open(U("/dev/vnd0a"), O_RDWR, 0, 0, 0, 0);
	num("open-a", fa < 0 ? fa : 0);
	num("unconfig-busy", vnd_unconfig(fd, 0));
	num("unconfig-force", vnd_unconfig(fd, VNDCF_FORCE));
	u_close((uint32_t)fa, 0, 0, 0, 0, 0);
	num("unconfig-again", vnd_unconfig(fd, 0));
	out_nl();
	// An unconfigured unit goes at a close: start from a fresh one.
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	fd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);

	out_str("vnd small:");
	num("config", vnd_config(fd, "/vnd/small", 0, 0, &osize));
	num("size", (int)osize);
	vnd_geometry_line(fd);
	num("unconfig", vnd_unconfig(fd, 0));
	out_nl();

	out_str("vnd sparse:");
	num("config", vnd_config(fd, "/vnd/sparse", 0, 0, &osize));
	num("size", (int)osize);
	vnd_put(fd, "s100", 100, 1, 52);
	memset(back, 1, 512);
	num("hole-read", pread_at(fd, back, 512, 200));
	num("hole-zero", back[0] == 0 && back[511] == 0);
	num("unconfig", vnd_unconfig(fd, 0));
	out_nl();

	out_str("vnd readonly:");
	num("config", vnd_config(fd, "/vnd/plain", VNDCF_READONLY, 0, 0));
	num("write", pwrite_at(fd, buf, 512, 0));
	num("read", pread_at(fd, back, 512, 8));
	num("unconfig", vnd_unconfig(fd, 0));
	out_nl();
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	drain();
}

// The compressed image: blocks of 4096 bytes, each holding the pattern of
// seed 200 + its number; the refusals are images the test made.
static void
vnd_compressed(void)
{
	int fd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);
	uint32_t osize = 0;
	out_str("vnd compressed:");
	num("config", vnd_config(fd, "/vnd/comp.img", VNDCF_COMPRESSED, 0, &osize));
	num("size", (int)osize);
	int ok = 1;
	// Two sectors of block 1, then the last block whole, then a request
	// across blocks 2 and 3.
	pattern(buf, 4096, 201);
	ok &= pread_at(fd, back, 512, 8 + 2) == 512 && same(back, buf + 1024, 512);
	ok &= pread_at(fd, back, 512, 8 + 5) == 512 && same(back, buf + 2560, 512);
	num("block1", ok);
	pattern(buf, 4096, 204);
	num("last", pread_at(fd, back, 4096, 4 * 8) == 4096 && same(back, buf, 4096));
	uint8_t *cross = back + 4096;
	pattern(buf, 4096, 202);
	int n = pread_at(fd, back, 1024, 2 * 8 + 7);
	pattern(cross, 4096, 203);
	num("across", n == 1024 && same(back, buf + 3584, 512) && same(back + 512, cross, 512));
	num("at-end", pread_at(fd, back, 512, 5 * 8));
	num("past-end", pread_at(fd, back, 512, 5 * 8 + 1));
	num("write", pwrite_at(fd, buf, 512, 0));
	num("unconfig", vnd_unconfig(fd, 0));
	static const char *const bad[] = {"/vnd/bs1000.img", "/vnd/nblocks-wrap.img",
		"/vnd/nblocks0.img", "/vnd/backwards.img", "/vnd/past-file.img",
		"/vnd/huge-block.img", "/vnd/short.img", "/vnd/before-table.img"};
	for (uint32_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		num(bad[i] + 5, vnd_config(fd, bad[i], VNDCF_COMPRESSED, 0, 0));
		vnd_unconfig(fd, 0);
	}
	num("corrupt", vnd_config(fd, "/vnd/corrupt.img", VNDCF_COMPRESSED, 0, 0));
	num("corrupt-read", pread_at(fd, back, 512, 0));
	num("unconfig", vnd_unconfig(fd, 0));
	out_nl();
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	drain();
}

// A block inflated once serves its other sectors: block 1's compressed
// bytes are spoiled in the file after its first read, and only a read
// that must inflate it again fails.
static void
vnd_cache(void)
{
	static uint8_t head[136 + 8 * 4];
	int f = u_open(U("/vnd/cache.img"), O_RDWR, 0, 0, 0, 0);
	u_pread((uint32_t)f, U(head), sizeof(head), 0, 0, 0);
	const uint8_t *o1 = head + 136 + 8;
	uint32_t off1 = (uint32_t)o1[4] << 24 | (uint32_t)o1[5] << 16 | (uint32_t)o1[6] << 8 | o1[7];
	int fd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);
	out_str("vnd cache:");
	num("config", vnd_config(fd, "/vnd/cache.img", VNDCF_COMPRESSED, 0, 0));
	pattern(buf, 4096, 201);
	num("first", pread_at(fd, back, 512, 8) == 512 && same(back, buf, 512));
	static const uint8_t junk[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	num("spoil", u_pwrite((uint32_t)f, U(junk), sizeof(junk), 0, off1, 0));
	num("cached", pread_at(fd, back, 512, 9) == 512 && same(back, buf + 512, 512));
	pattern(buf, 4096, 202);
	num("other", pread_at(fd, back, 512, 16) == 512 && same(back, buf, 512));
	num("again", pread_at(fd, back, 512, 10));
	num("unconfig", vnd_unconfig(fd, 0));
	u_close((uint32_t)f, 0, 0, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_nl();
}

// A unit with 2048-byte sectors as a component: an interleave of one
// 512-byte block is finer than its sectors.
static void
ccd_on_large_sectors(void)
{
	int vfd = u_open(U("/dev/rvnd1c"), O_RDWR, 0, 0, 0, 0);
	static const uint32_t g[4] = {2048, 32, 4, 4};
	out_str("ccd 2048-byte sectors:");
	num("vnd", vnd_config(vfd, "/vnd/plain", VNDCF_GEOMETRY, g, 0));
	static const char *const paths[] = {"/dev/vnd1c"};
	struct ccd_ioctl c = {U(paths), 1, 1, 0, 0, 0};
	int cfd = u_open(U("/dev/rccd0c"), O_RDWR, 0, 0, 0, 0);
	num("interleave1", u_ioctl((uint32_t)cfd, CCDIOCCONFIG, U(&c), 0, 0, 0));
	c.ccio_ileave = 4;
	num("interleave4", u_ioctl((uint32_t)cfd, CCDIOCCONFIG, U(&c), 0, 0, 0));
	num("size", (int)c.ccio_size);
	num("unconfig", u_ioctl((uint32_t)cfd, CCDIOCUNCONFIG, U(&c), 0, 0, 0));
	u_close((uint32_t)cfd, 0, 0, 0, 0, 0);
	num("vnd-unconfig", vnd_unconfig(vfd, 0));
	u_close((uint32_t)vfd, 0, 0, 0, 0, 0);
	out_nl();
	drain();
}

static void
vnd_tests(void)
{
	make_file("/vnd/plain", 1 << 20, 60, 0);
	make_file("/vnd/small", 1023 << 10, 61, 0);
	make_file("/vnd/sparse", 1 << 20, 62, 1);
	vnd_files();
	vnd_compressed();
	vnd_cache();
	ccd_on_large_sectors();
}

#define DM_IOCTL 0xc008fd00u

static char script[8192];
static char xml[65536] __attribute__((aligned(8)));

static int
read_file(const char *path, char *dst, uint32_t max)
{
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	int n = u_read((uint32_t)fd, U(dst), max - 1, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	if (n >= 0)
		dst[n] = '\0';
	return n;
}

static uint32_t
word(char **pp)
{
	uint32_t v = 0;
	while (**pp == ' ')
		(*pp)++;
	while (**pp >= '0' && **pp <= '9')
		v = v * 10 + (uint32_t)(*(*pp)++ - '0');
	return v;
}

static const char *
rdm(uint32_t minor)
{
	static char path[16] = "/dev/rdm";
	path[8] = (char)('0' + minor);
	path[9] = '\0';
	return path;
}

// The device-mapper steps of /dm/script, one per line: "x FILE" sends the
// dictionary in FILE through the control node and prints the answer;
// "w|r MINOR BLOCK COUNT SEED" writes or reads back blocks of a device;
// "u" drops the superuser's privilege.
static void
dm_tests(void)
{
	for (uint32_t m = 0; m < 8; m++)
		node(rdm(m), S_IFCHR, 194, m);
	int ctl = u_open(U("/dev/rdm0"), O_RDWR, 0, 0, 0, 0);
	if (read_file("/dm/script", script, sizeof(script)) <= 0)
		return;
	int step = 0, child = 0;
	for (char *p = script; *p != '\0'; step++) {
		char *line = p;
		while (*p != '\0' && *p != '\n')
			p++;
		if (*p == '\n')
			*p++ = '\0';
		out_str("dm ");
		out_dec(step);
		out_str(":");
		if (line[0] == 'x') {
			if (read_file(line + 2, xml, sizeof(xml)) < 0) {
				out_str(" no file\n");
				continue;
			}
			uint32_t ref[2] = {U(xml), 0};
			for (const char *q = xml; *q != '\0'; q++)
				ref[1]++;
			int e = u_ioctl((uint32_t)ctl, DM_IOCTL, U(ref), 0, 0, 0);
			num("error", e);
			out_str("\n<<<\n");
			out_flush();
			if (e == 0 && ref[1] > 1)
				sys_write(1, (const void *)ref[0], ref[1] - 1);
			out_str("\n>>>\n");
		} else if (line[0] == 'w' || line[0] == 'r') {
			char *q = line + 1;
			uint32_t minor = word(&q), block = word(&q), count = word(&q),
			    seed = word(&q);
			int fd = u_open(U(rdm(minor)), O_RDWR, 0, 0, 0, 0);
			pattern((uint8_t *)xml, count * 512, seed);
			if (line[0] == 'w') {
				num("write", pwrite_at(fd, xml, count * 512, block));
			} else {
				memset(back, 0, sizeof(back));
				int r = pread_at(fd, back, count * 512, block);
				num("read", r);
				num("same", r == (int)(count * 512) && same((uint8_t *)xml, back,
				    count * 512));
			}
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
			out_nl();
		} else if (line[0] == 'u') {
			// The rest runs in a child without privilege; the parent
			// waits for it.
			drain();
			int pid = u_fork(0, 0, 0, 0, 0, 0);
			if (pid != 0) {
				int status = -1;
				u_wait4(U(pid), U(&status), 0, 0, 0, 0);
				break;
			}
			child = 1;
			num("setuid", u_setuid(1000, 0, 0, 0, 0, 0));
			out_nl();
		} else
			out_nl();
		drain();
	}
	if (child) {
		drain();
		sys_exit(0);
	}
	u_close((uint32_t)ctl, 0, 0, 0, 0, 0);
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	out_str("remount: error ");
	out_dec(u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	out_nl();
	node("/dev/wd1c", S_IFBLK, 16, 8 + 2);
	node("/dev/wd1e", S_IFBLK, 16, 8 + 4);
	node("/dev/wd1f", S_IFBLK, 16, 8 + 5);
	node("/dev/wd1g", S_IFBLK, 16, 8 + 6);
	node("/dev/wd1h", S_IFBLK, 16, 8 + 7);
	node("/dev/drvctl", S_IFCHR, 167, 0);
	node("/dev/rcgd0c", S_IFCHR, 22, 2);
	node("/dev/cgd0a", S_IFBLK, 22, 0);
	node("/dev/rcgd3c", S_IFCHR, 22, 3 * 8 + 2);
	node("/dev/rccd0c", S_IFCHR, 21, 2);
	node("/dev/ccd0a", S_IFBLK, 21, 0);
	node("/dev/rvnd0c", S_IFCHR, 19, 2);
	node("/dev/vnd0a", S_IFBLK, 19, 0);
	node("/dev/rvnd1c", S_IFCHR, 19, 8 + 2);
	node("/dev/vnd1c", S_IFBLK, 19, 8 + 2);
	drain();
	cgd_tests();
	ccd_tests();
	vnd_tests();
	dm_tests();
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("stackdisk: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
