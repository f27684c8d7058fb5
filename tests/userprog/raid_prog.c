// Run as the first program of a root image with a second disk: RAID sets
// built through the control ioctls, as a configuration program would.
//   raid0 (unit 0)  RAID 1 over wd0f and wd0g: written, one side failed,
//                   read degraded, rebuilt in place;
//   raid1 (unit 1)  RAID 5 over wd1e, wd1f, wd1g with wd1h a hot spare:
//                   written in pieces, column 1 failed, read degraded,
//                   rebuilt onto the spare, copied back;
//   raid2 (unit 2)  RAID 0 refusals.
// One line per answer; the test reads the components from the images.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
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
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)
CALL(u_sysctl, 202)

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0x2000, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define RFIOC_CONFIGURE50 0x80047201u
#define DIOCADDWEDGE 0xc0d06479u
#define DIOCDELWEDGE 0x80d0647bu
#define DIOCGDISKINFO 0x4008647fu
#define DIOCWDINFO 0x81146467u
#define DIOCSYNCCACHE 0x80046476u
#define DIOCGBUFQSTRATEGY 0x4028647du
#define DIOCSBUFQSTRATEGY 0x8028647eu
#define RFIOC_GET_INFO50 0xC004720Fu
#define RFIOC_RESET_ACCTOTALS 0x20007210u
#define RFIOC_GET_ACCTOTALS 0x47287211u
#define RFIOC_KEEP_ACCTOTALS 0x80047212u
#define RFIOC_SHUTDOWN 0x20007202u
#define RFIOC_FAIL_DISK 0x80147205u
#define RFIOC_RECON_STATUS 0xC0047206u
#define RFIOC_REWRITE_PARITY 0x20007207u
#define RFIOC_COPYBACK 0x20007208u
#define RFIOC_GET_SIZE 0x4004720Eu
#define RFIOC_GET_COMPONENT_LABEL 0xC0047213u
#define RFIOC_INIT_LABELS 0x81887215u
#define RFIOC_ADD_HOT_SPARE 0x803C7216u
#define RFIOC_REMOVE_HOT_SPARE 0x803C7217u
#define RFIOC_REBUILD_IN_PLACE 0x803C7218u
#define RFIOC_CHECK_PARITY 0xC0047219u
#define RFIOC_PARITYREWRITE_STATUS 0xC004721Au
#define RFIOC_COPYBACK_STATUS 0xC004721Bu
#define RFIOC_CONFIGURE 0x80047223u
#define RFIOC_GET_INFO 0xC0047224u
#define RFIOC_PARITYMAP_STATUS 0x42307225u
#define RFIOC_PARITYMAP_SET_PARAMS 0x800C7228u
#define RFIOC_SET_AUTOCONFIG 0xC004721Cu
#define RFIOC_SET_ROOT 0xC004721Du

static uint8_t cfg[28604] __attribute__((aligned(8)));
static uint8_t info[25620] __attribute__((aligned(8)));
static uint8_t cfg50[26964] __attribute__((aligned(8)));
static uint8_t info50[24596] __attribute__((aligned(8)));
static uint8_t label[392] __attribute__((aligned(8)));
// Page-aligned: a raw 64 KiB transfer off a page boundary spans 17 pages,
// one more than the disk controller's DMA map takes, and goes sector by
// sector, which would make the partition the benchmark's slower side.
static uint8_t buf[65536] __attribute__((aligned(4096)));
static uint8_t back[65536] __attribute__((aligned(4096)));

static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
node(const char *path, uint32_t mode, uint32_t maj, uint32_t min)
{
	u_mknod(U(path), mode | 0600, (maj << 8) | (min & 0xff) | ((min & ~0xffu) << 12), 0, 0,
	    0);
}

static void
put32(uint8_t *p, uint32_t off, uint32_t v)
{
	memcpy(p + off, &v, 4);
}

static uint32_t
get32(const uint8_t *p, uint32_t off)
{
	uint32_t v;
	memcpy(&v, p + off, 4);
	return v;
}

static void
put64(uint8_t *p, uint32_t off, uint32_t v)
{
	put32(p, off, v);
	put32(p, off + 4, 0);
}

static void
putname(uint8_t *p, uint32_t off, const char *s)
{
	uint32_t i = 0;
	for (; s[i] != 0; i++)
		p[off + i] = (uint8_t)s[i];
	p[off + i] = 0;
}

static void
say(const char *name, int v)
{
	out_str(name);
	out_str(" ");
	out_dec(v < 0 ? -v : v);
	out_nl();
}

// Configuration record: columns, spares, stripe unit, level, force.
static void
mkcfg(const char *const *cols, int ncol, const char *const *spares, int nspare, uint32_t sectPerSU,
    char level, uint32_t force)
{
	memset(cfg, 0, sizeof(cfg));
	put32(cfg, 0, 1);
	put32(cfg, 4, (uint32_t)ncol);
	put32(cfg, 8, (uint32_t)nspare);
	for (int c = 0; c < ncol; c++)
		putname(cfg, 3212 + 50 * (uint32_t)c, c < 3 ? cols[c] : "absent");
	for (int s = 0; s < nspare; s++)
		putname(cfg, 23292 + 50 * (uint32_t)s, spares[s]);
	put64(cfg, 23792, sectPerSU);
	put64(cfg, 23800, 1);
	put64(cfg, 23808, 1);
	cfg[23816] = (uint8_t)level;
	putname(cfg, 23817, "fifo");
	cfg[24841] = 100;
	put32(cfg, 28600, force);
}

static int
configure(int fd)
{
	uint32_t p = U(cfg);
	return u_ioctl((uint32_t)fd, RFIOC_CONFIGURE, U(&p), 0, 0, 0);
}

// The same configuration in the older record: 32-bit device numbers, so
// everything from the names on sits lower.
static int
configure50(int fd)
{
	memset(cfg50, 0, sizeof(cfg50));
	memcpy(cfg50, cfg, 12);
	for (uint32_t i = 0; i < 400; i++)
		put32(cfg50, 12 + 4 * i, get32(cfg, 12 + 8 * i));
	memcpy(cfg50 + 1612, cfg + 3212, 20000);
	memcpy(cfg50 + 21652, cfg + 23292, 500);
	memcpy(cfg50 + 22152, cfg + 23792, 24);
	memcpy(cfg50 + 22176, cfg + 23816, 4788);
	uint32_t p = U(cfg50);
	return u_ioctl((uint32_t)fd, RFIOC_CONFIGURE50, U(&p), 0, 0, 0);
}

static int
get_info50(int fd)
{
	uint32_t p = U(info50);
	return u_ioctl((uint32_t)fd, RFIOC_GET_INFO50, U(&p), 0, 0, 0);
}

static int
get_info(int fd)
{
	uint32_t p = U(info);
	return u_ioctl((uint32_t)fd, RFIOC_GET_INFO, U(&p), 0, 0, 0);
}

static int
disk_status(int fd, int col)
{
	if (get_info(fd) != 0)
		return -1;
	return (int)get32(info, 16 + 100 * (uint32_t)col + 56);
}

static void
nap(void)
{
	static uint32_t ts[4] = {0, 0, 20000000, 0};
	u_nanosleep(U(ts), 0, 0, 0, 0, 0);
}

// Waits until col has the status want, at most about ten seconds.
static int
wait_status(int fd, int col, int want)
{
	for (int i = 0; i < 500; i++) {
		if (disk_status(fd, col) == want)
			return 1;
		nap();
	}
	return 0;
}

static int
wait_percent(int fd, uint32_t cmd)
{
	for (int i = 0; i < 500; i++) {
		int v = -1;
		if (u_ioctl((uint32_t)fd, cmd, U(&v), 0, 0, 0) == 0 && v == 100)
			return 1;
		nap();
	}
	return 0;
}

// Sector contents: the sector's address and a generation, so the test can
// say what every array sector holds.
static void
fill(uint8_t *p, uint32_t sector, uint32_t n, uint32_t gen)
{
	for (uint32_t s = 0; s < n; s++)
		for (uint32_t i = 0; i < 512; i++)
			p[s * 512 + i] = (uint8_t)((sector + s) * 7 + i * 13 + gen * 101 + (i >> 7));
}

static int
same(const uint8_t *a, const uint8_t *b, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static uint32_t gens[4096];

static int
write_at(int fd, uint32_t sector, uint32_t n, uint32_t gen)
{
	fill(buf, sector, n, gen);
	int r = u_pwrite((uint32_t)fd, U(buf), n * 512, 0, sector * 512, 0);
	if (r == (int)(n * 512))
		for (uint32_t s = 0; s < n; s++)
			gens[sector + s] = gen;
	return r;
}

// Reads the whole unit back in pieces of varied size; the count of
// sectors that differ from what was written.
static int
verify(int fd, uint32_t total)
{
	int bad = 0;
	uint32_t step = 1;
	for (uint32_t s = 0; s < total;) {
		uint32_t n = step;
		if (s + n > total)
			n = total - s;
		if (u_pread((uint32_t)fd, U(back), n * 512, 0, s * 512, 0) != (int)(n * 512))
			return -1;
		for (uint32_t k = 0; k < n; k++) {
			fill(buf, s + k, 1, gens[s + k]);
			if (!same(buf, back + k * 512, 512))
				bad++;
		}
		s += n;
		step = step * 3 % 97 + 1;
	}
	return bad;
}

static int
running(int fd, uint32_t cmd)
{
	int v = -1;
	return u_ioctl((uint32_t)fd, cmd, U(&v), 0, 0, 0) == 0 && v >= 0 && v < 100;
}

// A fixed run of writes while a rebuild or copy (status command cmd) goes
// on; how many of them ran (at least in part) while it did.
static int
write_during(int fd, uint32_t total, uint32_t gen, uint32_t cmd)
{
	int during = 0;
	for (uint32_t k = 0; k < 24; k++) {
		uint32_t n = 1 + (k & 15), s = k * 173 + 11;
		while (s >= total - n)	// no division helper in these programs
			s -= total - n;
		int before = running(fd, cmd);
		if (write_at(fd, s, n, gen) != (int)(n * 512))
			say("recon write-failed", (int)s);
		if (before || running(fd, cmd))
			during++;
	}
	return during;
}

static int
init_labels(int fd, int serial)
{
	memset(label, 0, sizeof(label));
	put32(label, 4, (uint32_t)serial);
	return u_ioctl((uint32_t)fd, RFIOC_INIT_LABELS, U(label), 0, 0, 0);
}

// A component's label as the disk holds it, changed through the raw disk.
static int
set_label_serial(const char *rawdev, int serial)
{
	int d = u_open(U(rawdev), O_RDWR, 0, 0, 0, 0);
	if (d < 0)
		return d;
	static uint8_t sec[512] __attribute__((aligned(8)));
	int r = u_pread((uint32_t)d, U(sec), 512, 0, 16384, 0);
	if (r == 512) {
		put32(sec, 4, (uint32_t)serial);
		r = u_pwrite((uint32_t)d, U(sec), 512, 0, 16384, 0);
	}
	u_close((uint32_t)d, 0, 0, 0, 0, 0);
	return r == 512 ? 0 : -1;
}

// A word of a component's label as the disk holds it, or -1.
static int
label_word(const char *rawdev, uint32_t off)
{
	int d = u_open(U(rawdev), 0, 0, 0, 0, 0);
	if (d < 0)
		return -1;
	static uint8_t sec[512] __attribute__((aligned(8)));
	int r = u_pread((uint32_t)d, U(sec), 512, 0, 16384, 0);
	u_close((uint32_t)d, 0, 0, 0, 0, 0);
	return r == 512 ? (int)get32(sec, off) : -1;
}

// One answer of a case of a table: "raid2c NAME-SUFFIX v".
static void
say_case(const char *name, const char *suffix, int v)
{
	out_str("raid2c ");
	out_str(name);
	out_str(suffix);
	out_str(" ");
	out_dec(v < 0 ? -v : v);
	out_nl();
}

// A component label's modification count moved by delta on the disk.
static int
move_label_counter(const char *rawdev, int delta)
{
	int d = u_open(U(rawdev), O_RDWR, 0, 0, 0, 0);
	if (d < 0)
		return d;
	static uint8_t sec[512] __attribute__((aligned(8)));
	int r = u_pread((uint32_t)d, U(sec), 512, 0, 16384, 0);
	if (r == 512) {
		put32(sec, 8, get32(sec, 8) + (uint32_t)delta);
		r = u_pwrite((uint32_t)d, U(sec), 512, 0, 16384, 0);
	}
	u_close((uint32_t)d, 0, 0, 0, 0, 0);
	return r == 512 ? 0 : -1;
}

// Configuration's checks of its components: spare counts, sizes that
// differ, labels of another set.
// The scheduling priority of the live kernel thread named name, or -1.
static int
thread_priority(const char *name)
{
	enum { KERN = 1, LWP = 64, KL_SIZE = 128, KL_PRIO = 56, KL_STAT = 58, KL_NAME = 108, NLWP = 256 };
	static uint8_t lwps[NLWP * KL_SIZE] __attribute__((aligned(8)));
	static int32_t mib[5];
	static uint32_t len;
	mib[0] = KERN;
	mib[1] = LWP;
	mib[2] = -1;
	mib[3] = KL_SIZE;
	mib[4] = NLWP;
	len = sizeof(lwps);
	if (u_sysctl(U(mib), 5, U(lwps), U(&len), 0, 0) < 0)
		return -1;
	for (uint32_t i = 0; i < len / KL_SIZE; i++) {
		const uint8_t *k = lwps + i * KL_SIZE;
		int j = 0;
		while (name[j] != 0 && k[KL_NAME + j] == (uint8_t)name[j])
			j++;
		if (k[KL_STAT] != 5 && name[j] == 0 && k[KL_NAME + j] == 0)
			return k[KL_PRIO];
	}
	return -1;
}

static void
config_tests(void)
{
	int fd = u_open(U("/dev/rraid2c"), O_RDWR, 0, 0, 0, 0);
	static const char *const two[] = {"/dev/wd1e", "/dev/wd1f"};
	static const char *const sp[] = {"/dev/wd1g"};
	mkcfg(two, 2, sp, 1, 8, '0', 1);
	put32(cfg, 8, 11);
	say("raid2c spares-11", configure(fd));
	// The last close of a set with good parity leaves its labels clean; the
	// next first open marks them dirty under a new counter.
	mkcfg(two, 2, 0, 0, 8, '1', 1);
	say("raid2c openclose-configure", configure(fd));
	say("raid2c engine-priority", thread_priority("raid2"));
	say("raid2c raidio-priority", thread_priority("raidio2"));
	init_labels(fd, 8);
	u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0);
	say("raid2c openclose-parity", wait_percent(fd, RFIOC_PARITYREWRITE_STATUS));
	memset(label, 0, sizeof(label));
	uint32_t lp = U(label);
	u_ioctl((uint32_t)fd, RFIOC_GET_COMPONENT_LABEL, U(&lp), 0, 0, 0);
	int m0 = (int)get32(label, 8);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	static uint8_t sec[512] __attribute__((aligned(8)));
	int d = u_open(U("/dev/rwd1e"), 0, 0, 0, 0, 0);
	u_pread((uint32_t)d, U(sec), 512, 0, 16384, 0);
	u_close((uint32_t)d, 0, 0, 0, 0, 0);
	int m1 = (int)get32(sec, 8);
	say("raid2c closed-clean", (int)get32(sec, 28));
	say("raid2c closed-counter-advanced", m1 > m0);
	fd = u_open(U("/dev/rraid2c"), O_RDWR, 0, 0, 0, 0);
	memset(label, 0, sizeof(label));
	u_ioctl((uint32_t)fd, RFIOC_GET_COMPONENT_LABEL, U(&lp), 0, 0, 0);
	say("raid2c opened-clean", (int)get32(label, 28));
	say("raid2c opened-counter-advanced", (int)get32(label, 8) == m1 + 1);
	say("raid2c openclose-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	// The smallest component sets the size: 1024, 1023 and 1024 sectors.
	static const char *const uneven[] = {"/dev/wd1e", "/dev/wd0h", "/dev/wd1f"};
	mkcfg(uneven, 3, 0, 0, 8, '5', 1);
	say("raid2c uneven-configure", configure(fd));
	int size = -1;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raid2c uneven-size", size);
	say("raid2c uneven-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	// Labels of one set, serial 7; then one component claims serial 9, then two.
	static const char *const four[] = {"/dev/wd1e", "/dev/wd1f", "/dev/wd1g"};
	mkcfg(four, 4, 0, 0, 8, '5', 1);
	putname(cfg, 3212 + 150, "/dev/wd1h");
	say("raid2c serial-configure", configure(fd));
	say("raid2c serial-init", init_labels(fd, 7));
	say("raid2c serial-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	say("raid2c serial-9", set_label_serial("/dev/rwd1h", 9));
	cfg[28600] = 0;	// force off: labels count
	say("raid2c serial-7779", configure(fd));
	say("raid2c serial-7779-col3", disk_status(fd, 3));
	say("raid2c serial-7779-col2", disk_status(fd, 2));
	say("raid2c serial-7779-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	set_label_serial("/dev/rwd1g", 9);
	say("raid2c serial-7799", configure(fd));
	put32(cfg, 28600, 1);
	say("raid2c serial-7799-forced", configure(fd));
	init_labels(fd, 7);	// one set again for the tests after
	say("raid2c serial-7799-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	// Modification counts: one column alone behind or ahead of the others
	// is failed; two against two, or three counts, refuse the set. Each
	// case ends with the labels made one again by a forced configuration.
	static const struct {
		const char *name;
		const char *dev[2];
		int delta[2];
	} mods[] = {
		{"mod-col0-behind", {"/dev/rwd1e", 0}, {-1, 0}},
		{"mod-col3-ahead", {"/dev/rwd1h", 0}, {1, 0}},
		{"mod-two-two", {"/dev/rwd1g", "/dev/rwd1h"}, {-1, -1}},
		{"mod-three", {"/dev/rwd1g", "/dev/rwd1h"}, {-1, 1}},
	};
	for (unsigned i = 0; i < sizeof(mods) / sizeof(mods[0]); i++) {
		for (int k = 0; k < 2; k++)
			if (mods[i].dev[k] != 0)
				move_label_counter(mods[i].dev[k], mods[i].delta[k]);
		cfg[28600] = 0;
		int e = configure(fd);
		say_case(mods[i].name, "", e);
		static const char *const col[] = {"-col0", "-col1", "-col2", "-col3"};
		for (int c = 0; c < 4 && e == 0; c++)
			say_case(mods[i].name, col[c], disk_status(fd, c));
		if (e == 0)
			u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0);
		put32(cfg, 28600, 1);
		configure(fd);
		init_labels(fd, 7);
		say_case(mods[i].name, "-mended", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	}
	// A component name with blanks before it and a newline after it names
	// the same disk.
	putname(cfg, 3212, " \t/dev/wd1e\n");
	cfg[28600] = 0;
	say("raid2c padded-name", configure(fd));
	say("raid2c padded-name-col0", disk_status(fd, 0));
	say("raid2c padded-name-devname", same(info + 16, (const uint8_t *)"/dev/wd1e", 10));
	// Column numbers one past either end of the set are refused; the
	// last column's label is there.
	static const int cols[] = {-1, 3, 4};
	static const char *const colname[] = {"-minus1", "-3", "-4"};
	for (int k = 0; k < 3; k++) {
		memset(label, 0, sizeof(label));
		put32(label, 16, (uint32_t)cols[k]);
		uint32_t lab = U(label);
		int e = u_ioctl((uint32_t)fd, RFIOC_GET_COMPONENT_LABEL, U(&lab), 0, 0, 0);
		say_case("label-col", colname[k], e);
		if (e == 0)
			say_case("label-col", "-3-column", (int)get32(label, 16));
		if (cols[k] == 3)
			continue;
		struct { int32_t row, col, flags, ptr, res; } fr = {0, cols[k], 0, 0, 0};
		say_case("fail-col", colname[k], u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&fr), 0, 0, 0));
		uint8_t one[60];
		memset(one, 0, sizeof(one));
		put32(one, 4, (uint32_t)cols[k]);
		say_case("rebuild-col", colname[k],
		    u_ioctl((uint32_t)fd, RFIOC_REBUILD_IN_PLACE, U(one), 0, 0, 0));
	}
	say("raid2c bounds-col3", disk_status(fd, 3));
	// The switches reach every component's label on the disk.
	static const char *const raws[] = {"/dev/rwd1e", "/dev/rwd1f", "/dev/rwd1g", "/dev/rwd1h"};
	int v = 1;
	say("raid2c set-autoconfig", u_ioctl((uint32_t)fd, RFIOC_SET_AUTOCONFIG, U(&v), 0, 0, 0));
	int r2 = 2;
	say("raid2c set-root", u_ioctl((uint32_t)fd, RFIOC_SET_ROOT, U(&r2), 0, 0, 0));
	int agree = 0;
	for (int c = 0; c < 4; c++)
		agree += label_word(raws[c], 200) == 1 && label_word(raws[c], 204) == 2;
	say("raid2c switches-on-disk", agree);
	// New labels are made from the set's own values.
	init_labels(fd, 7);
	agree = 0;
	for (int c = 0; c < 4; c++)
		agree += label_word(raws[c], 200) == 1 && label_word(raws[c], 204) == 2;
	say("raid2c switches-in-new-labels", agree);
	v = 0;
	u_ioctl((uint32_t)fd, RFIOC_SET_AUTOCONFIG, U(&v), 0, 0, 0);
	u_ioctl((uint32_t)fd, RFIOC_SET_ROOT, U(&v), 0, 0, 0);
	agree = 0;
	for (int c = 0; c < 4; c++)
		agree += label_word(raws[c], 200) == 0 && label_word(raws[c], 204) == 0;
	say("raid2c switches-off-disk", agree);
	say("raid2c padded-name-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
raid1_tests(void)
{
	static const char *const cols[] = {"/dev/wd0f", "/dev/wd0g"};
	int fd = u_open(U("/dev/rraid0c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 2, 0, 0, 16, '1', 1);
	say("raid1 configure", configure(fd));
	say("raid1 configure-again", configure(fd));
	int size = 0;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raid1 size", size);
	say("raid1 init-labels", init_labels(fd, 4321));
	say("raid1 rewrite", u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0));
	say("raid1 rewrite-done", wait_percent(fd, RFIOC_PARITYREWRITE_STATUS));
	memset(gens, 0, sizeof(gens));
	uint32_t total = (uint32_t)size;
	for (uint32_t s = 0, n = 5; s < total; s += n, n = n * 5 % 61 + 1) {
		if (s + n > total)
			n = total - s;
		if (write_at(fd, s, n, 1) != (int)(n * 512))
			say("raid1 write-failed", (int)s);
	}
	say("raid1 verify", verify(fd, total));
	struct { int32_t row, col, flags, ptr, res; } rr = {0, 0, 0, 0, 0};
	say("raid1 fail", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	say("raid1 failed", wait_status(fd, 0, 1));
	say("raid1 verify-degraded", verify(fd, total));
	write_at(fd, 100, 40, 2);
	write_at(fd, 7, 3, 2);
	say("raid1 verify-degraded-write", verify(fd, total));
	uint8_t sc[60];
	memset(sc, 0, sizeof(sc));
	put32(sc, 4, 0);
	putname(sc, 8, "/dev/wd0f");
	say("raid1 rebuild", u_ioctl((uint32_t)fd, RFIOC_REBUILD_IN_PLACE, U(sc), 0, 0, 0));
	say("raid1 writes-during-recon", write_during(fd, total, 4, RFIOC_RECON_STATUS) > 0);
	say("raid1 rebuilt", wait_status(fd, 0, 0));
	say("raid1 recon-status", wait_percent(fd, RFIOC_RECON_STATUS));
	say("raid1 verify-rebuilt", verify(fd, total));
	say("raid1 shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static int
same_bytes(const uint8_t *a, const char *b, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		if (a[i] != (uint8_t)b[i])
			return 0;
	return 1;
}

static void
raid5_tests(void)
{
	static const char *const cols[] = {"/dev/wd1e", "/dev/wd1f", "/dev/wd1g"};
	int fd = u_open(U("/dev/rraid1c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 3, 0, 0, 16, '5', 1);
	put32(cfg, 28592, 10001);
	say("raid5 layout-10001", configure(fd));
	put32(cfg, 28592, 0);
	// Reconstruction units larger than the parity unit.
	put64(cfg, 23808, 2);
	say("raid5 recon-unit-2", configure(fd));
	put64(cfg, 23808, 1);
	say("raid5 configure", configure(fd));
	int size = 0;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raid5 size", size);
	// The geometry record, as text for the host to read.
	uint32_t xref[2] = {0, 0};
	say("raid5 disk-info", u_ioctl((uint32_t)fd, DIOCGDISKINFO, U(xref), 0, 0, 0));
	if (xref[0] != 0) {
		out_str("raid5 disk-info-begin\n");
		out_str((const char *)xref[0]);
		out_str("raid5 disk-info-end\n");
	}
	say("raid5 init-labels", init_labels(fd, 55));
	say("raid5 rewrite", u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0));
	say("raid5 rewrite-done", wait_percent(fd, RFIOC_PARITYREWRITE_STATUS));
	int good = -1;
	u_ioctl((uint32_t)fd, RFIOC_CHECK_PARITY, U(&good), 0, 0, 0);
	say("raid5 parity-good", good);
	memset(gens, 0, sizeof(gens));
	uint32_t total = (uint32_t)size;
	// Pieces of 1 sector to several stripes, unaligned.
	for (uint32_t s = 0, n = 3; s < total; s += n, n = n * 7 % 83 + 1) {
		if (s + n > total)
			n = total - s;
		if (write_at(fd, s, n, 1) != (int)(n * 512))
			say("raid5 write-failed", (int)s);
	}
	write_at(fd, 200, 1, 3);
	write_at(fd, 517, 40, 3);
	say("raid5 verify", verify(fd, total));
	// A unit with wedges lends no partition but the raw one.
	static uint8_t dkw[208] __attribute__((aligned(8)));
	memset(dkw, 0, sizeof(dkw));
	memcpy(dkw + 16, "raid1-w0", 9);
	put64(dkw, 160, 64);
	put64(dkw, 168, 512);
	memcpy(dkw + 176, "ffs", 4);
	say("raid5 wedge-add", u_ioctl((uint32_t)fd, DIOCADDWEDGE, U(dkw), 0, 0, 0));
	say("raid5 part-a-with-wedge", u_open(U("/dev/rraid1a"), O_RDWR, 0, 0, 0, 0));
	say("raid5 wedge-del", u_ioctl((uint32_t)fd, DIOCDELWEDGE, U(dkw), 0, 0, 0));
	int pa = u_open(U("/dev/rraid1a"), O_RDWR, 0, 0, 0, 0);
	say("raid5 part-a-without-wedge", pa);
	if (pa > 2 && pa != 16)	// a descriptor rather than EBUSY
		u_close((uint32_t)pa, 0, 0, 0, 0, 0);
	// The unit's own disk commands: its components' caches flushed, its
	// queue strategy read and replaced; the writers below run on the new
	// queue. Write commands need a descriptor opened for writing.
	int one = 1;
	say("raid5 sync-cache", u_ioctl((uint32_t)fd, DIOCSYNCCACHE, U(&one), 0, 0, 0));
	static uint8_t dbr[40] __attribute__((aligned(4)));
	static const struct { const char *key, *name; uint32_t len, param; } strat[] = {
		{"raid5 set-strategy-disksort", "disksort", 8, 0},
		{"raid5 set-strategy-unknown", "nonesuch", 8, 0},
		{"raid5 set-strategy-param", "fcfs", 4, 4},
	};
	memset(dbr, 0, sizeof(dbr));
	say("raid5 get-strategy", u_ioctl((uint32_t)fd, DIOCGBUFQSTRATEGY, U(dbr), 0, 0, 0));
	say("raid5 strategy-was-fcfs", same_bytes(dbr, "fcfs", 5));
	for (unsigned i = 0; i < sizeof(strat) / sizeof(strat[0]); i++) {
		memset(dbr, 0, sizeof(dbr));
		memcpy(dbr, strat[i].name, strat[i].len);
		put32(dbr, 32, strat[i].param);
		say(strat[i].key, u_ioctl((uint32_t)fd, DIOCSBUFQSTRATEGY, U(dbr), 0, 0, 0));
	}
	memset(dbr, 0, sizeof(dbr));
	u_ioctl((uint32_t)fd, DIOCGBUFQSTRATEGY, U(dbr), 0, 0, 0);
	say("raid5 strategy-now-disksort", same_bytes(dbr, "disksort", 9));
	int ro = u_open(U("/dev/rraid1c"), 0, 0, 0, 0, 0);
	say("raid5 ro-open", ro > 2);
	static uint8_t lab[276] __attribute__((aligned(4)));
	say("raid5 ro-set-strategy", u_ioctl((uint32_t)ro, DIOCSBUFQSTRATEGY, U(dbr), 0, 0, 0));
	say("raid5 ro-write-label", u_ioctl((uint32_t)ro, DIOCWDINFO, U(lab), 0, 0, 0));
	say("raid5 ro-sync-cache", u_ioctl((uint32_t)ro, DIOCSYNCCACHE, U(&one), 0, 0, 0));
	if (ro > 2)
		u_close((uint32_t)ro, 0, 0, 0, 0, 0);
	// Two writers at once on the same 24 stripes: the first unit's first
	// half and the second unit's middle, so their parity ranges overlap
	// and their stripe locks take turns; the data does not overlap.
	out_flush();
	int pids[2];
	for (uint32_t w = 0; w < 2; w++) {
		pids[w] = u_fork(0, 0, 0, 0, 0, 0);
		if (pids[w] == 0) {
			for (uint32_t k = 0; k < 24; k++)
				write_at(fd, 32 * k + (w ? 20 : 0), 8, 6 + w);
			u_exit(0, 0, 0, 0, 0, 0);
		}
	}
	for (int w = 0; w < 2; w++) {
		int st = 0;
		u_wait4(U(pids[w]), U(&st), 0, 0, 0, 0);
	}
	for (uint32_t k = 0; k < 24; k++)
		for (uint32_t i = 0; i < 8; i++) {
			gens[32 * k + i] = 6;
			gens[32 * k + 20 + i] = 7;
		}
	say("raid5 verify-two-writers", verify(fd, total));
	say("raid5 bytes-1000", u_pread((uint32_t)fd, U(back), 1000, 0, 0, 0));
	// The map: one region here, dirty while its writes cool down.
	static uint8_t pm[560] __attribute__((aligned(8)));
	say("raid5 pm-status", u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_STATUS, U(pm), 0, 0, 0));
	say("raid5 pm-enabled", (int)get32(pm, 0));
	say("raid5 pm-regions", (int)get32(pm, 12));
	say("raid5 pm-region-size", (int)get32(pm, 16));
	say("raid5 pm-dirty", pm[24]);
	say("raid5 pm-writes-begun", get32(pm, 536) > 0);
	static const int32_t bad[][3] = {{129, 0, 0}, {0, 5, 0}, {0, 0, 5000}, {0, 0, 0}};
	static const char *const badname[] = {"raid5 pm-cooldown-129", "raid5 pm-tick-5",
	    "raid5 pm-count-5000", "raid5 pm-keep"};
	for (int i = 0; i < 4; i++) {
		int32_t pp[3] = {bad[i][0], bad[i][1], bad[i][2]};
		say(badname[i], u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_SET_PARAMS, U(pp), 0, 0, 0));
	}
	uint8_t sc[60];
	// A spare one sector smaller than the columns cannot stand in for one.
	memset(sc, 0, sizeof(sc));
	putname(sc, 8, "/dev/wd0h");
	say("raid5 add-spare-one-short", u_ioctl((uint32_t)fd, RFIOC_ADD_HOT_SPARE, U(sc), 0, 0, 0));
	memset(sc, 0, sizeof(sc));
	putname(sc, 8, "/dev/wd1h");
	say("raid5 add-spare", u_ioctl((uint32_t)fd, RFIOC_ADD_HOT_SPARE, U(sc), 0, 0, 0));
	say("raid5 remove-spare", u_ioctl((uint32_t)fd, RFIOC_REMOVE_HOT_SPARE, U(sc), 0, 0, 0));
	struct { int32_t row, col, flags, ptr, res; } rr = {0, 3, 0, 0, 0};
	say("raid5 fail-col3", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	rr.col = 1;
	say("raid5 fail", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	say("raid5 failed", wait_status(fd, 1, 1));
	say("raid5 verify-degraded", verify(fd, total));
	write_at(fd, 300, 100, 2);
	write_at(fd, 33, 2, 2);
	write_at(fd, 1000, 64, 2);
	say("raid5 verify-degraded-write", verify(fd, total));
	say("raid5 rewrite-degraded", u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0));
	say("raid5 rewrite-degraded-done", wait_percent(fd, RFIOC_PARITYREWRITE_STATUS));
	rr.flags = 1;
	say("raid5 fail-recon", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	say("raid5 writes-during-recon", write_during(fd, total, 4, RFIOC_RECON_STATUS) > 0);
	say("raid5 spared", wait_status(fd, 1, 4));
	say("raid5 recon-status", wait_percent(fd, RFIOC_RECON_STATUS));
	say("raid5 verify-spared", verify(fd, total));
	memset(label, 0, sizeof(label));
	put32(label, 16, 3);
	uint32_t lp = U(label);
	say("raid5 spare-label", u_ioctl((uint32_t)fd, RFIOC_GET_COMPONENT_LABEL, U(&lp), 0, 0, 0));
	say("raid5 spare-label-column", (int)get32(label, 16));
	put32(label, 16, 4);
	say("raid5 label-col4", u_ioctl((uint32_t)fd, RFIOC_GET_COMPONENT_LABEL, U(&lp), 0, 0, 0));
	say("raid5 copyback", u_ioctl((uint32_t)fd, RFIOC_COPYBACK, 0, 0, 0, 0));
	say("raid5 writes-during-copyback",
	    write_during(fd, total, 5, RFIOC_COPYBACK_STATUS) > 0);
	say("raid5 copied", wait_status(fd, 1, 0));
	say("raid5 copyback-status", wait_percent(fd, RFIOC_COPYBACK_STATUS));
	say("raid5 spare-free", disk_status(fd, 3) < 0 ? -1 : (int)get32(info, 12820 + 56));
	say("raid5 verify-copied", verify(fd, total));
	// Nothing spared any more: a second copyback finds nothing to do.
	say("raid5 copyback-none", u_ioctl((uint32_t)fd, RFIOC_COPYBACK, 0, 0, 0, 0));
	say("raid5 copyback-none-ended", wait_percent(fd, RFIOC_COPYBACK_STATUS));
	say("raid5 shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
raid0_tests(void)
{
	static const char *const cols[] = {"/dev/wd1e", "/dev/wd1f"};
	int fd = u_open(U("/dev/rraid2c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 2, 0, 0, 0, '0', 1);
	say("raid0 su0", configure(fd));
	mkcfg(cols, 0, 0, 0, 8, '0', 1);
	say("raid0 cols0", configure(fd));
	static const char *const three[] = {"/dev/wd1e", "/dev/wd1f", "absent"};
	mkcfg(three, 41, 0, 0, 8, '0', 1);
	say("raid0 cols41", configure(fd));
	static const char *const one[] = {"/dev/wd1e"};
	mkcfg(one, 1, 0, 0, 8, '5', 1);
	say("raid0 raid5-one-column", configure(fd));
	// A missing component comes up failed under a placeholder name.
	static const char *const gap[] = {"/dev/wd1e", "absent", "/dev/wd1f"};
	mkcfg(gap, 3, 0, 0, 8, '5', 1);
	say("raid0 absent-configure", configure(fd));
	say("raid0 absent-status", disk_status(fd, 1));
	say("raid0 absent-named", get_info(fd) == 0 && same(info + 16 + 100, (const uint8_t *)"component1", 11));
	say("raid0 absent-shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	mkcfg(cols, 2, 0, 0, 8, '0', 1);
	// Debug settings of a first array: a tunable in hexadecimal, a switch
	// after blanks, a name nobody knows; the first empty entry ends them.
	putname(cfg, 24842, "protectedSectors 0x40");
	putname(cfg, 24842 + 50, " \tdiskDebug   1");
	putname(cfg, 24842 + 100, "noSuchTunable 3");
	putname(cfg, 24842 + 150, "showXorCallCounts 1");
	putname(cfg, 24842 + 200, "shutdownDebug 1");
	putname(cfg, 24842 + 300, "sizePercentage 50");
	say("raid0 configure", configure(fd));
	int tsize = -1;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&tsize), 0, 0, 0);
	say("raid0 size-with-settings", tsize);
	struct { int32_t row, col, flags, ptr, res; } rr = {0, 0, 0, 0, 0};
	say("raid0 fail", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	int v = -1;
	u_ioctl((uint32_t)fd, RFIOC_RECON_STATUS, U(&v), 0, 0, 0);
	say("raid0 recon-status", v);
	// Statistics: one access of three component requests, then none kept.
	static uint8_t tot[1832] __attribute__((aligned(8)));
	int keep = 1, zero = 0;
	say("raid0 keep-totals", u_ioctl((uint32_t)fd, RFIOC_KEEP_ACCTOTALS, U(&keep), 0, 0, 0));
	say("raid0 reset-totals", u_ioctl((uint32_t)fd, RFIOC_RESET_ACCTOTALS, 0, 0, 0, 0));
	say("raid0 write", write_at(fd, 10, 20, 9));
	say("raid0 get-totals", u_ioctl((uint32_t)fd, RFIOC_GET_ACCTOTALS, U(tot), 0, 0, 0));
	say("raid0 totals-user", (int)get32(tot, 64));
	say("raid0 totals-entries", (int)get32(tot, 184));
	say("raid0 totals-physio", (int)get32(tot, 200));
	say("raid0 totals-recon", (int)get32(tot, 128));
	uint32_t hist = 0;
	for (uint32_t b = 0; b < 201; b++)
		hist += get32(tot, 1028 + 4 * b);
	say("raid0 totals-histogram", (int)hist);
	u_ioctl((uint32_t)fd, RFIOC_KEEP_ACCTOTALS, U(&zero), 0, 0, 0);
	write_at(fd, 40, 4, 9);
	u_ioctl((uint32_t)fd, RFIOC_GET_ACCTOTALS, U(tot), 0, 0, 0);
	say("raid0 totals-unkept", (int)get32(tot, 64));
	say("raid0 reset-again", u_ioctl((uint32_t)fd, RFIOC_RESET_ACCTOTALS, 0, 0, 0, 0));
	u_ioctl((uint32_t)fd, RFIOC_GET_ACCTOTALS, U(tot), 0, 0, 0);
	int zeroed = 1;
	for (uint32_t i = 0; i < sizeof(tot); i++)
		if (tot[i] != 0)
			zeroed = 0;
	say("raid0 totals-zeroed", zeroed);
	say("raid0 shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	// The older records: configured and described as the current ones.
	say("raid0 info50-unconfigured", get_info50(fd));
	// Unconfigured: the unit's own commands are refused as such, others
	// as commands for an array that is not there.
	static const struct { const char *key; uint32_t cmd; } unconf[] = {
		{"raid0 unconf-get-size", RFIOC_GET_SIZE},
		{"raid0 unconf-label", 0x41146465u},
		{"raid0 unconf-disk-info", DIOCGDISKINFO},
		{"raid0 unconf-unknown-r", 0x40047263u},
	};
	static uint8_t unconf_buf[512] __attribute__((aligned(8)));
	for (unsigned i = 0; i < sizeof(unconf) / sizeof(unconf[0]); i++)
		say(unconf[i].key, u_ioctl((uint32_t)fd, unconf[i].cmd, U(unconf_buf), 0, 0, 0));
	mkcfg(three, 41, 0, 0, 8, '0', 1);
	say("raid0 configure50-cols41", configure50(fd));
	static const char *const withspare[] = {"/dev/wd1g"};
	mkcfg(cols, 2, withspare, 1, 8, '0', 1);
	say("raid0 configure50", configure50(fd));
	say("raid0 configure50-again", configure50(fd));
	int size = 0;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raid0 size50", size);
	say("raid0 info50", get_info50(fd));
	say("raid0 info", get_info(fd));
	say("raid0 info50-cols", (int)get32(info50, 4));
	say("raid0 info50-ndevs", (int)get32(info50, 12));
	say("raid0 info50-nspares", (int)get32(info50, 12304));
	say("raid0 info50-col1-name", same(info50 + 16 + 96, (const uint8_t *)"/dev/wd1f", 10));
	say("raid0 info50-spare-name", same(info50 + 12308, (const uint8_t *)"/dev/wd1g", 10));
	say("raid0 info50-spare-status", (int)get32(info50, 12308 + 56));
	int agree = 1;
	for (uint32_t c = 0; c < 2; c++) {
		// Every field but the device number's high half, in the same place.
		if (!same(info50 + 16 + 96 * c, info + 16 + 100 * c, 96))
			agree = 0;
		if (get32(info50, 16 + 96 * c + 92) == 0)
			agree = 0;
	}
	say("raid0 info50-agrees", agree);
	say("raid0 shutdown50", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	int f8 = u_open(U("/dev/rraid8c"), O_RDWR, 0, 0, 0, 0);
	say("raid8 open", f8);
}

// A mirror over two components of 100 MiB: the map cuts it into three
// regions, and a write marks only the region it falls in.
__attribute__((unused)) static void
raid_big_tests(void)
{
	static const char *const cols[] = {"/dev/wd1e", "/dev/wd1f"};
	int fd = u_open(U("/dev/rraid1c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 2, 0, 0, 16, '1', 1);
	say("raid1big configure", configure(fd));
	say("raid1big init-labels", init_labels(fd, 77));
	int size = 0;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raid1big size", size);
	static uint8_t pm[560] __attribute__((aligned(8)));
	say("raid1big pm-status", u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_STATUS, U(pm), 0, 0, 0));
	say("raid1big pm-regions", (int)get32(pm, 12));
	uint32_t rsize = get32(pm, 16);
	say("raid1big pm-region-size", (int)rsize);
	say("raid1big pm-dirty-at-attach", pm[24]);
	// A fresh set's map trusts nothing; a rewrite leaves every region clean.
	say("raid1big rewrite", u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0));
	say("raid1big rewrite-done", wait_percent(fd, RFIOC_PARITYREWRITE_STATUS));
	u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_STATUS, U(pm), 0, 0, 0);
	say("raid1big pm-dirty-before", pm[24]);
	// Into the last region only.
	fill(buf, 2 * rsize + 5, 8, 9);
	say("raid1big write", u_pwrite((uint32_t)fd, U(buf), 8 * 512, 0, (2 * rsize + 5) * 512, 0));
	u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_STATUS, U(pm), 0, 0, 0);
	say("raid1big pm-dirty-after", pm[24]);
	say("raid1big shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

// With a failing range on wd1f and a later one on wd1g (machine options):
// the first marks column 1 failed and the writes go on degraded; the
// second fails the accesses of its stripe after the retries.
__attribute__((unused)) static void
raid5_fault_tests(void)
{
	static const char *const cols[] = {"/dev/wd1e", "/dev/wd1f", "/dev/wd1g"};
	int fd = u_open(U("/dev/rraid1c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 3, 0, 0, 16, '5', 1);
	say("raid5f configure", configure(fd));
	static uint8_t pm0[560] __attribute__((aligned(8)));
	u_ioctl((uint32_t)fd, RFIOC_PARITYMAP_STATUS, U(pm0), 0, 0, 0);
	say("raid5f pm-dirty-at-attach", pm0[24]);
	int errors = 0;
	for (uint32_t k = 0; k < 32; k++)
		if (write_at(fd, k * 64, 64, 1) != 64 * 512) {
			errors++;
			say("raid5f bad-write-chunk", (int)k);
		}
	say("raid5f write-errors", errors);
	say("raid5f col1", disk_status(fd, 1));
	say("raid5f col2", disk_status(fd, 2));
	int bad = 0;
	for (uint32_t k = 0; k < 32; k++) {
		int r = u_pread((uint32_t)fd, U(back), 64 * 512, 0, k * 64 * 512, 0);
		if (k == 25) {
			say("raid5f read-chunk25", r);
			continue;
		}
		for (uint32_t i = 0; i < 64; i++) {
			fill(buf, k * 64 + i, 1, 1);
			if (r != 64 * 512 || !same(buf, back + i * 512, 512))
				bad++;
		}
	}
	say("raid5f verify-bad", bad);
	// A rebuild onto a spare that meets the failing sectors of a survivor.
	uint8_t sc[60];
	memset(sc, 0, sizeof(sc));
	putname(sc, 8, "/dev/wd1h");
	say("raid5f add-spare", u_ioctl((uint32_t)fd, RFIOC_ADD_HOT_SPARE, U(sc), 0, 0, 0));
	struct { int32_t row, col, flags, ptr, res; } rr = {0, 1, 1, 0, 0};
	say("raid5f fail-recon", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	// The rebuild may end before the first look: then the column is simply
	// failed again after a while.
	int seen = 0, i = 0;
	for (; i < 500; i++) {
		int st = disk_status(fd, 1);
		seen |= st == 2;
		if (st == 1 && (seen || i >= 100))
			break;
		nap();
	}
	say("raid5f recon-ended", i < 500);
	say("raid5f spare-back", disk_status(fd, 3) < 0 ? -1 : (int)get32(info, 12820 + 56));
	say("raid5f col1-after", disk_status(fd, 1));
	say("raid5f shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	// A mirror whose second half is rebuilt onto a spare; copying it back
	// meets the failing sectors of wd0g: the column stays on its spare.
	static const char *const pair[] = {"/dev/wd0f", "/dev/wd0g"};
	mkcfg(pair, 2, 0, 0, 16, '1', 1);
	say("raid1c configure", configure(fd));
	memset(gens, 0, sizeof(gens));
	for (uint32_t k = 0; k < 4; k++)
		write_at(fd, k * 16, 16, 6);
	say("raid1c add-spare", u_ioctl((uint32_t)fd, RFIOC_ADD_HOT_SPARE, U(sc), 0, 0, 0));
	rr.col = 1;
	rr.flags = 1;
	say("raid1c fail-recon", u_ioctl((uint32_t)fd, RFIOC_FAIL_DISK, U(&rr), 0, 0, 0));
	say("raid1c spared", wait_status(fd, 1, 4));
	say("raid1c copyback", u_ioctl((uint32_t)fd, RFIOC_COPYBACK, 0, 0, 0, 0));
	say("raid1c copyback-ended", wait_percent(fd, RFIOC_COPYBACK_STATUS));
	say("raid1c col1-still-spared", disk_status(fd, 1));
	say("raid1c spare-in-use", disk_status(fd, 2) < 0 ? -1 : (int)get32(info, 12820 + 56));
	say("raid1c verify", verify(fd, 64));
	say("raid1c shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

// A set configured at boot from its label: its size, and a write read
// back (the host checks the bytes on the component).
__attribute__((unused)) static void
raid_auto_tests(void)
{
	int fd = u_open(U("/dev/rraid2c"), O_RDWR, 0, 0, 0, 0);
	say("raidauto open", fd < 0 ? fd : 0);
	if (fd < 0)
		return;
	uint32_t size = 0;
	int r = u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	say("raidauto size", r < 0 ? r : (int)size);
	say("raidauto write", write_at(fd, 8, 24, 3));
	int rd = u_pread((uint32_t)fd, U(back), 24 * 512, 0, 8 * 512, 0);
	say("raidauto same", rd == 24 * 512 && same(buf, back, 24 * 512));
	say("raidauto shutdown", u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

#ifdef RAID_ROOT_RUN
// The root is raid0, a RAID 1 set configured at boot: the set answers
// through its control device and a file written on the root lands on it.
static void
raid_root_tests(void)
{
	enum { O_CREAT = 0x200, O_TRUNC = 0x400 };
	int fd = u_open(U("/dev/rraid0c"), O_RDWR, 0, 0, 0, 0);
	say("raidroot open", fd < 0 ? fd : 0);
	if (fd >= 0) {
		say("raidroot col0", disk_status(fd, 0));
		say("raidroot col1", disk_status(fd, 1));
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	static const char text[] = "written on the raid root\n";
	uint32_t len = sizeof(text) - 1;
	int f = u_open(U("/on-raid.txt"), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	say("raidroot create", f < 0 ? f : 0);
	say("raidroot write", u_pwrite((uint32_t)f, U(text), len, 0, 0, 0));
	u_close((uint32_t)f, 0, 0, 0, 0, 0);
	u_sync(0, 0, 0, 0, 0, 0);
	f = u_open(U("/on-raid.txt"), O_RDWR, 0, 0, 0, 0);
	memset(back, 0, 64);
	say("raidroot read", u_pread((uint32_t)f, U(back), 64, 0, 0, 0));
	say("raidroot same", same(back, (const uint8_t *)text, len));
	u_close((uint32_t)f, 0, 0, 0, 0, 0);
}
#endif

#ifdef RAID_BENCH_RUN
// One partition takes random writes far faster than the set: more of them,
// for as long a phase.
#ifndef WD_BENCH_WRITES
#define WD_BENCH_WRITES BENCH_WRITES
#endif
static uint32_t bench_rng = 12345;

static uint32_t
bench_rand(void)
{
	bench_rng = bench_rng * 1103515245u + 12345u;
	return bench_rng >> 8;
}

// Sequential 64 KiB reads over sectors [0, n) of fd, then nw random 4 KiB
// writes; each bracketed by console lines NAME-start / NAME-done.
static int
bench_unit(int fd, uint32_t n, uint32_t nw, const char *seq, const char *rnd)
{
	int errs = 0;
	out_str(seq);
	out_str("-start\n");
	drain();
	for (uint32_t s = 0; s < n; s += 128)
		if (u_pread((uint32_t)fd, U(back), 65536, 0, s * 512, 0) != 65536)
			errs++;
	out_str(seq);
	out_str("-done\n");
	drain();
	out_str(rnd);
	out_str("-start\n");
	drain();
	for (uint32_t i = 0; i < nw; i++) {
		// A unit of 8 sectors below n, without a division.
		uint32_t s = (uint32_t)(((uint64_t)bench_rand() * (n >> 3)) >> 24) * 8;
		if (u_pwrite((uint32_t)fd, U(buf), 4096, 0, s * 512, 0) != 4096)
			errs++;
	}
	out_str(rnd);
	out_str("-done\n");
	drain();
	return errs;
}

// RAID 5 over wd1e, wd1f, wd1g against wd1h of the array's size.
static void
raid_bench(void)
{
	static const char *const cols[] = {"/dev/wd1e", "/dev/wd1f", "/dev/wd1g"};
	node("/dev/rwd1h", S_IFCHR, 16, 8 + 7);
	int fd = u_open(U("/dev/rraid1c"), O_RDWR, 0, 0, 0, 0);
	mkcfg(cols, 3, 0, 0, 64, '5', 1);
	int errs = configure(fd) != 0;
	uint32_t size = 0;
	u_ioctl((uint32_t)fd, RFIOC_GET_SIZE, U(&size), 0, 0, 0);
	size &= ~127u;
	// A fresh set's map is all dirty: the whole parity is rewritten.
	out_str("rewrite-start\n");
	drain();
	errs += u_ioctl((uint32_t)fd, RFIOC_REWRITE_PARITY, 0, 0, 0, 0) != 0;
	errs += wait_percent(fd, RFIOC_PARITYREWRITE_STATUS) != 1;
	out_str("rewrite-done\n");
	drain();
	errs += bench_unit(fd, size, BENCH_WRITES, "raidseq", "raidrnd");
	u_ioctl((uint32_t)fd, RFIOC_SHUTDOWN, 0, 0, 0, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	int wfd = u_open(U("/dev/rwd1h"), O_RDWR, 0, 0, 0, 0);
	errs += wfd < 0;
	if (wfd >= 0) {
		errs += bench_unit(wfd, size, WD_BENCH_WRITES, "wdseq", "wdrnd");
		// The bytes a rewrite reads: every component's data.
		out_str("wdpeer-start\n");
		drain();
		for (uint32_t s = 0; s < size / 2 * 3; s += 128)
			if (u_pread((uint32_t)wfd, U(back), 65536, 0, s * 512, 0) != 65536)
				errs++;
		out_str("wdpeer-done\n");
		drain();
	}
	say("raid-bench size", (int)size);
	say("raid-bench errors", errs);
}
#endif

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
	node("/dev/wd0f", S_IFBLK, 16, 5);
	node("/dev/wd0g", S_IFBLK, 16, 6);
	node("/dev/wd1e", S_IFBLK, 16, 8 + 4);
	node("/dev/wd1f", S_IFBLK, 16, 8 + 5);
	node("/dev/wd1g", S_IFBLK, 16, 8 + 6);
	node("/dev/wd1h", S_IFBLK, 16, 8 + 7);
	node("/dev/wd0h", S_IFBLK, 16, 7);
	node("/dev/rwd1e", S_IFCHR, 16, 8 + 4);
	node("/dev/rwd1f", S_IFCHR, 16, 8 + 5);
	node("/dev/rwd1g", S_IFCHR, 16, 8 + 6);
	node("/dev/rwd1h", S_IFCHR, 16, 8 + 7);
	node("/dev/rraid0c", S_IFCHR, 71, 2);
	node("/dev/rraid1c", S_IFCHR, 71, 8 + 2);
	node("/dev/rraid1a", S_IFCHR, 71, 8 + 0);
	node("/dev/rraid2c", S_IFCHR, 71, 16 + 2);
	node("/dev/rraid8c", S_IFCHR, 71, 64 + 2);
	drain();
#ifdef RAID_FAULT_RUN
	if (1)
		raid5_fault_tests();
	else
#endif
#ifdef RAID_AUTO_RUN
	if (1)
		raid_auto_tests();
	else
#endif
#ifdef RAID_ROOT_RUN
	if (1)
		raid_root_tests();
	else
#endif
#ifdef RAID_BENCH_RUN
	if (1)
		raid_bench();
	else
#endif
#ifdef RAID_BIG_RUN
	if (1)
		raid_big_tests();
	else
#endif
	{
		config_tests();
		drain();
		raid0_tests();
		drain();
		raid1_tests();
		drain();
		raid5_tests();
	}
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("raid: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
