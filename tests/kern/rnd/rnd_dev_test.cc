// The random device through its switch and file operations: /dev/urandom
// serves 1000 bytes from the descriptor's own generator in two pieces
// (512 + 488: two generate calls), and reads of 16 bytes or fewer from the
// CPU's shared generator, created at the first such read.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/uio.h"
#include "sys/rnd.h"
#include "sys/cprng.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "sys/module.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/support/tsup_prog.h"
#include "tests/kern/thread/thread_env.h"

namespace {

uint8_t iobuf[2048];

int
read_fp(struct file *fp, size_t n)
{
	struct iovec iov = {iobuf, n};
	struct uio uio = {&iov, 1, 0, (int)n, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	off_t off = 0;
	const int error = fp->f_ops->fo_read(fp, &off, &uio, curlwp->l_cred, 0);
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

// Writes n bytes of buf; returns what is left unwritten, or -errno.
int
write_fp(struct file *fp, size_t n)
{
	struct iovec iov = {iobuf, n};
	struct uio uio = {&iov, 1, 0, (int)n, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	off_t off = 0;
	const int error = fp->f_ops->fo_write(fp, &off, &uio, curlwp->l_cred, 0);
	return error != 0 ? -error : uio.uio_resid;
}

int
ioctl_fp(struct file *fp, u_long cmd, void *addr)
{
	return fp->f_ops->fo_ioctl(fp, cmd, addr);
}

// The kernel as far as the random device needs it, once per program.
void
boot_dev(void)
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	KT_ASSERT(tsup_prog_load("rndprog") != nullptr);
	thread_boot();
	kauth_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	devsw_init();
	rnd_init();
	cprng_init();
	rndattach(1);
	KT_ASSERT(tsup_prog_own_process() != nullptr);
}

void
set_entropy(uint32_t bits)
{
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 0;
	rndpool_increment_entropy_count(&rnd_pool, bits);
	mutex_spin_exit(&rndpool_mtx);
}

// A descriptor of the given minor, held until close_dev.
struct file *
open_dev(int minor, int *fdp)
{
	struct lwp *l = curlwp;
	const int cmaj = devsw_name2chr("rnd", nullptr, 0);
	const int e = cdev_open(makedev((uint32_t)cmaj, (uint32_t)minor), FREAD | FWRITE,
	    S_IFCHR, l);
	KT_EXPECT_EQ(e, EMOVEFD);
	*fdp = l->l_dupfd;
	return fd_getfile((unsigned)*fdp);
}

void
close_dev(int fd)
{
	// Closing takes the hold fd_getfile gave.
	KT_EXPECT_EQ(fd_close((unsigned)fd), 0);
}

} // namespace

KTEST(rnd_dev, urandom_pieces_and_the_cpu_generator)
{
	struct trapframe *tf = tsup_prog_load("rndprog");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	devsw_init();
	rnd_init();
	cprng_init();
	rndattach(1);
	struct lwp *l = curlwp;
	KT_ASSERT(tsup_prog_own_process() != nullptr);
	// Enough good bits for generators created now to be fully seeded.
	mutex_spin_enter(&rndpool_mtx);
	rndpool_increment_entropy_count(&rnd_pool, 4000);
	mutex_spin_exit(&rndpool_mtx);

	const int cmaj = devsw_name2chr("rnd", nullptr, 0);
	KT_EXPECT_EQ(cmaj, 52);
	KT_EXPECT_EQ(cdev_open(makedev((uint32_t)cmaj, 2), FREAD, S_IFCHR, l), ENXIO);
	KT_ASSERT_EQ(cdev_open(makedev((uint32_t)cmaj, RND_DEV_URANDOM), FREAD | FWRITE, S_IFCHR, l),
	    EMOVEFD);
	struct file *fp = fd_getfile((unsigned)l->l_dupfd);
	KT_ASSERT(fp != nullptr);

	KT_EXPECT(rnd_cpu_cprng_peek(0) == nullptr);
	KT_EXPECT_EQ(read_fp(fp, 8), 8);
	cprng_strong_t *cpu = rnd_cpu_cprng_peek(0);
	KT_ASSERT(cpu != nullptr);
	KT_EXPECT(rnd_file_cprng(fp) == nullptr);
	const uint32_t cpu_count = cpu->drbg.reseed_counter;
	KT_EXPECT_EQ(read_fp(fp, 16), 16);
	KT_EXPECT_EQ(cpu->drbg.reseed_counter, cpu_count + 1);
	KT_EXPECT(rnd_file_cprng(fp) == nullptr);

	KT_EXPECT_EQ(read_fp(fp, 1000), 1000);
	cprng_strong_t *own = rnd_file_cprng(fp);
	KT_ASSERT(own != nullptr);
	// Seeded at 1, then one generate call per 512-byte piece.
	KT_EXPECT_EQ(own->drbg.reseed_counter, 3u);
	KT_EXPECT_EQ(cpu->drbg.reseed_counter, cpu_count + 1);
	KT_EXPECT_EQ(read_fp(fp, 17), 17);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 4u);
	fd_putfile((unsigned)l->l_dupfd);
}

// The control records: sources listed newest first from a start, bounded
// by the count and by RND_MAXSTATCOUNT; looked up and changed by name or
// type under a mask; the pool's figures as they stand.
KTEST(rnd_dev, control_records_and_their_bounds)
{
	boot_dev();
	int fd;
	struct file *fp = open_dev(RND_DEV_URANDOM, &fd);
	KT_ASSERT(fp != nullptr);
	static krndsource_t a, b, c;
	rnd_attach_source(&a, "srcA", RND_TYPE_DISK, 0x1);
	rnd_attach_source(&b, "srcB", RND_TYPE_TTY, 0);
	rnd_attach_source(&c, "srcC", RND_TYPE_DISK, 0);
	a.total = 111;
	b.total = 222;
	c.total = 333;

	static rndstat_t rst;
	memset(&rst, 0x77, sizeof(rst));
	rst.start = 0;
	rst.count = 0;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	KT_EXPECT_EQ(rst.count, 0u);
	KT_EXPECT_EQ((uint8_t)rst.source[0].name[0], 0x77);
	rst.count = RND_MAXSTATCOUNT + 1;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), EINVAL);
	rst.count = RND_MAXSTATCOUNT;
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	const uint32_t all = rst.count;
	KT_ASSERT(all >= 3u && all <= RND_MAXSTATCOUNT);
	static const struct {
		const char *name;
		uint32_t total, type, flags;
	} want[] = {
		{"srcC", 333, RND_TYPE_DISK, 0}, {"srcB", 222, RND_TYPE_TTY, 0},
		{"srcA", 111, RND_TYPE_DISK, 0x1},
	};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_STREQ(rst.source[i].name, want[i].name);
		KT_EXPECT_EQ(rst.source[i].total, want[i].total);
		KT_EXPECT_EQ(rst.source[i].type, want[i].type);
		KT_EXPECT_EQ(rst.source[i].flags, want[i].flags);
	}
	// From the second, two of them; from the last, one; past it, none.
	memset(&rst, 0, sizeof(rst));
	rst.start = 1;
	rst.count = 2;
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	KT_EXPECT_EQ(rst.count, 2u);
	KT_EXPECT_STREQ(rst.source[0].name, "srcB");
	KT_EXPECT_STREQ(rst.source[1].name, "srcA");
	KT_EXPECT_EQ(rst.source[2].name[0], 0);
	rst.start = all - 1;
	rst.count = 5;
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	KT_EXPECT_EQ(rst.count, 1u);
	rst.start = all;
	rst.count = 5;
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	KT_EXPECT_EQ(rst.count, 0u);
	// A count of one: the newest alone.
	memset(&rst, 0, sizeof(rst));
	rst.count = 1;
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &rst), 0);
	KT_EXPECT_EQ(rst.count, 1u);
	KT_EXPECT_STREQ(rst.source[0].name, "srcC");
	KT_EXPECT_EQ(rst.source[0].total, 333u);
	KT_EXPECT_EQ(rst.source[1].name[0], 0);

	static rndstat_name_t nm;
	memset(&nm, 0, sizeof(nm));
	strlcpy(nm.name, "srcB", sizeof(nm.name));
	KT_ASSERT_EQ(ioctl_fp(fp, RNDGETSRCNAME, &nm), 0);
	KT_EXPECT_STREQ(nm.source.name, "srcB");
	KT_EXPECT_EQ(nm.source.total, 222u);
	KT_EXPECT_EQ(nm.source.type, (uint32_t)RND_TYPE_TTY);
	strlcpy(nm.name, "srcD", sizeof(nm.name));
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETSRCNAME, &nm), ENOENT);

	// By type: both disks take the masked bit, their other bits stay.
	static rndctl_t ctl;
	memset(&ctl, 0, sizeof(ctl));
	ctl.type = RND_TYPE_DISK;
	ctl.flags = RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT;
	ctl.mask = RND_FLAG_NO_ESTIMATE;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), 0);
	KT_EXPECT_EQ(a.flags, 0x1u | RND_FLAG_NO_ESTIMATE);
	KT_EXPECT_EQ(c.flags, (uint32_t)RND_FLAG_NO_ESTIMATE);
	KT_EXPECT_EQ(b.flags, 0u);
	// By name: only that one; the mask clears as well as sets.
	ctl.type = 0xff;
	strlcpy(ctl.name, "srcA", sizeof(ctl.name));
	ctl.flags = RND_FLAG_NO_COLLECT;
	ctl.mask = RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), 0);
	KT_EXPECT_EQ(a.flags, 0x1u | RND_FLAG_NO_COLLECT);
	KT_EXPECT_EQ(c.flags, (uint32_t)RND_FLAG_NO_ESTIMATE);
	strlcpy(ctl.name, "srcZ", sizeof(ctl.name));
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), ENOENT);
	KT_EXPECT_EQ(b.flags, 0u);
	// Bits outside the mask are not taken, by name or by type; bits the
	// mask names are cleared when not given.
	strlcpy(ctl.name, "srcA", sizeof(ctl.name));
	ctl.flags = RND_FLAG_NO_ESTIMATE;
	ctl.mask = RND_FLAG_NO_COLLECT;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), 0);
	KT_EXPECT_EQ(a.flags, 0x1u);
	ctl.type = RND_TYPE_TTY;
	ctl.flags = RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT;
	ctl.mask = RND_FLAG_NO_COLLECT;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), 0);
	KT_EXPECT_EQ(b.flags, (uint32_t)RND_FLAG_NO_COLLECT);
	ctl.flags = RND_FLAG_NO_ESTIMATE;
	ctl.mask = RND_FLAG_NO_ESTIMATE | RND_FLAG_NO_COLLECT;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), 0);
	KT_EXPECT_EQ(b.flags, (uint32_t)RND_FLAG_NO_ESTIMATE);
	KT_EXPECT_EQ(a.flags, 0x1u);
	KT_EXPECT_EQ(c.flags, (uint32_t)RND_FLAG_NO_ESTIMATE);

	// The estimate and the pool's figures.
	set_entropy(1234);
	uint32_t ent = 0;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETENTCNT, &ent), 0);
	KT_EXPECT_EQ(ent, 1234u);
	rndpoolstat_t st;
	memset(&st, 0, sizeof(st));
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETPOOLSTAT, &st), 0);
	KT_EXPECT_EQ(st.poolsize, 128u);
	KT_EXPECT_EQ(st.threshold, 10u);
	KT_EXPECT_EQ(st.maxentropy, 4096u);
	KT_EXPECT_EQ(st.curentropy, 1234u);
	KT_EXPECT_EQ(memcmp(&st, &rnd_pool.stats, sizeof(st)), 0);

	// Added data: credited at most four bits a byte; one byte too many refused.
	static rnddata_t rd;
	memset(&rd, 0x3c, sizeof(rd));
	set_entropy(0);
	rd.len = RND_SAVEDATA + 1;
	rd.entropy = 100;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDADDDATA, &rd), EINVAL);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 0u);
	rd.len = 10;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDADDDATA, &rd), 0);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 40u);
	rd.len = RND_SAVEDATA;
	rd.entropy = 3000;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDADDDATA, &rd), 0);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 40u + 2048u);

	int on = 1;
	KT_EXPECT_EQ(ioctl_fp(fp, FIONBIO, &on), 0);
	KT_EXPECT_EQ(ioctl_fp(fp, FIOASYNC, &on), 0);
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETENTCNT + 0x100, &on), EPASSTHROUGH);

	krndsource_t *srcs[] = {&a, &b, &c};
	for (krndsource_t *s : srcs)
		rnd_detach_source(s);
	close_dev(fd);
}

// Writes mix 512-byte chunks while at most 512 bytes went in before, and
// credit four bits a byte for the first chunk only.
KTEST(rnd_dev, writes_mix_in_chunks_and_credit_the_first)
{
	boot_dev();
	int fd;
	struct file *fp = open_dev(RND_DEV_URANDOM, &fd);
	KT_ASSERT(fp != nullptr);
	static const struct {
		size_t len;
		int left;
		uint32_t credit, words;
	} cases[] = {
		{0, 0, 0, 0},
		{4, 0, 16, 1},
		{100, 0, 400, 25},
		{512, 0, 2048, 128},
		{516, 0, 2048, 129},
		{1024, 0, 2048, 256},
		{1028, 4, 2048, 256},
		{1536, 512, 2048, 256},
		{1000, 0, 2048, 250},
	};
	for (const auto &c : cases) {
		set_entropy(0);
		const uint32_t cursor = rnd_pool.cursor;
		memset(iobuf, 0x42, sizeof(iobuf));
		KT_EXPECT_EQ(write_fp(fp, c.len), c.left);
		KT_EXPECT_EQ(rnd_pool.stats.curentropy, c.credit);
		KT_EXPECT_EQ(rnd_pool.cursor, (cursor + c.words) % 128);
	}
	close_dev(fd);
}

// /dev/random hands out 16 bytes a key: a longer read stops there, and the
// next one rekeys first. Stat, poll and the event filters of both minors.
KTEST(rnd_dev, random_rekeys_every_16_bytes_and_reports_itself)
{
	boot_dev();
	set_entropy(4000);
	int fd;
	struct file *fp = open_dev(RND_DEV_RANDOM, &fd);
	KT_ASSERT(fp != nullptr);
	KT_EXPECT_EQ(read_fp(fp, 0), 0);
	KT_EXPECT(rnd_file_cprng(fp) == nullptr);
	KT_EXPECT_EQ(read_fp(fp, 40), 16);
	cprng_strong_t *own = rnd_file_cprng(fp);
	KT_ASSERT(own != nullptr);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 2u);
	// Rekeyed (the counter back at 1) and one call, then the key's last 6.
	KT_EXPECT_EQ(read_fp(fp, 10), 10);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 2u);
	KT_EXPECT_EQ(read_fp(fp, 10), 6);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 3u);
	set_entropy(4000);
	KT_EXPECT_EQ(read_fp(fp, 40), 16);	// rekeyed, then one call
	KT_EXPECT_EQ(own->drbg.reseed_counter, 2u);

	struct stat st;
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)S_IFCHR);
	KT_EXPECT_EQ(major(st.st_dev), 52u);
	KT_EXPECT_EQ(minor(st.st_dev), (uint32_t)RND_DEV_RANDOM);
	KT_EXPECT_EQ(st.st_size, (off_t)0);
	KT_EXPECT_EQ(st.st_ino, (ino_t)0);
	KT_EXPECT_EQ(st.st_nlink, (nlink_t)0);
	KT_EXPECT_EQ(st.st_rdev, (dev_t)0);
	KT_EXPECT_EQ(st.st_uid, kauth_cred_geteuid(fp->f_cred));
	KT_EXPECT_EQ(st.st_gid, kauth_cred_getegid(fp->f_cred));
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLRDNORM | POLLWRNORM), POLLRDNORM | POLLWRNORM);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLOUT), POLLOUT);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN | POLLOUT | POLLPRI), POLLIN | POLLOUT);

	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_VNODE;
	KT_EXPECT_EQ(fp->f_ops->fo_kqfilter(fp, &kn), EINVAL);
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(fp->f_ops->fo_kqfilter(fp, &kn), 0);
	KT_EXPECT(kn.kn_hook == own);
	KT_EXPECT(SLIST_FIRST(&own->selq.sel_klist) == &kn);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 512);
	// Out of output: not ready, nothing to read.
	cprng_strong_deplete(own);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(kn.kn_data, 0);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN), 0);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT(SLIST_EMPTY(&own->selq.sel_klist));
	struct knote kw;
	memset(&kw, 0, sizeof(kw));
	kw.kn_filter = EVFILT_WRITE;
	kw.kn_data = 9;
	KT_ASSERT_EQ(fp->f_ops->fo_kqfilter(fp, &kw), 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 1);
	KT_EXPECT_EQ(kw.kn_data, 0);
	kw.kn_fop->f_detach(&kw);
	close_dev(fd);

	// The other minor: poll of writing alone makes no generator.
	struct file *up = open_dev(RND_DEV_URANDOM, &fd);
	KT_ASSERT(up != nullptr);
	KT_EXPECT_EQ(up->f_ops->fo_stat(up, &st), 0);
	KT_EXPECT_EQ(minor(st.st_dev), (uint32_t)RND_DEV_URANDOM);
	KT_EXPECT_EQ(up->f_ops->fo_poll(up, POLLOUT), POLLOUT);
	KT_EXPECT(rnd_file_cprng(up) == nullptr);
	KT_EXPECT_EQ(up->f_ops->fo_poll(up, POLLIN), POLLIN);
	KT_EXPECT(rnd_file_cprng(up) != nullptr);
	// 1100 bytes: pieces of 512, 512 and 76.
	const uint32_t before = rnd_file_cprng(up)->drbg.reseed_counter;
	KT_EXPECT_EQ(read_fp(up, 1024), 1024);
	KT_EXPECT_EQ(read_fp(up, 76), 76);
	KT_EXPECT_EQ(rnd_file_cprng(up)->drbg.reseed_counter, before + 3);
	close_dev(fd);
}

// What an unprivileged caller may not do: read the sources' and the
// pool's records, change a source, add data or write; it may still read
// the estimate.
KTEST(rnd_dev, an_unprivileged_caller_is_refused_the_privileged_commands)
{
	boot_dev();
	int fd;
	struct file *fp = open_dev(0, &fd);
	KT_ASSERT(fp != nullptr);
	// The superuser model, as the kernel starts it, decides.
	static bool suser;
	if (!suser) {
		KT_ASSERT_EQ(suser_modcmd(MODULE_CMD_INIT, nullptr), 0);
		suser = true;
	}
	struct lwp *l = curlwp;
	kauth_cred_t saved = l->l_cred;
	kauth_cred_t user = kauth_cred_dup(saved);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setuid(user, 1000);
	l->l_cred = user;
	static rndpoolstat_t ps;
	static rndstat_t st;
	static rndstat_name_t sn;
	static rndctl_t ctl;
	static rnddata_t rd;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETPOOLSTAT, &ps), EPERM);
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETSRCNUM, &st), EPERM);
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETSRCNAME, &sn), EPERM);
	KT_EXPECT_EQ(ioctl_fp(fp, RNDCTL, &ctl), EPERM);
	rd.len = 4;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDADDDATA, &rd), EPERM);
	KT_EXPECT_EQ(write_fp(fp, 8), -EPERM);
	uint32_t count = 0;
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETENTCNT, &count), 0);
	l->l_cred = saved;
	// The superuser still may.
	KT_EXPECT_EQ(ioctl_fp(fp, RNDGETPOOLSTAT, &ps), 0);
	KT_EXPECT_EQ(write_fp(fp, 8), 0);
	kauth_cred_free(user);
	close_dev(fd);
}

// /dev/random a byte at a time: the key's sixteenth byte still comes from
// it, the seventeenth after a rekey; a read that may not wait for good
// bits ends at once.
KTEST(rnd_dev, random_by_the_byte_and_a_read_that_may_not_wait)
{
	boot_dev();
	set_entropy(4000);
	int fd;
	struct file *fp = open_dev(RND_DEV_RANDOM, &fd);
	KT_ASSERT(fp != nullptr);
	KT_EXPECT_EQ(read_fp(fp, 1), 1);
	cprng_strong_t *own = rnd_file_cprng(fp);
	KT_ASSERT(own != nullptr);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 2u);
	KT_EXPECT_EQ(read_fp(fp, 14), 14);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 3u);
	KT_EXPECT_EQ(read_fp(fp, 1), 1);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 4u);
	set_entropy(4000);
	KT_EXPECT_EQ(read_fp(fp, 1), 1);
	KT_EXPECT_EQ(own->drbg.reseed_counter, 2u);

	set_entropy(0);
	cprng_strong_deplete(own);
	fp->f_flag |= FNONBLOCK;
	KT_EXPECT_EQ(read_fp(fp, 4), -EWOULDBLOCK);
	fp->f_flag &= ~FNONBLOCK;
	close_dev(fd);
}

// A generator that cannot be made: the read is EIO, poll POLLERR and the
// event filter EIO, and the next read makes it. The same for the CPU's
// shared one behind short /dev/urandom reads.
KTEST(rnd_dev, a_generator_that_cannot_be_made)
{
	boot_dev();
	set_entropy(4000);
	int fd;
	struct file *fp = open_dev(RND_DEV_RANDOM, &fd);
	KT_ASSERT(fp != nullptr);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(read_fp(fp, 8), -EIO);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(rnd_file_cprng(fp) == nullptr);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN | POLLOUT), POLLOUT | POLLERR);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(fp->f_ops->fo_kqfilter(fp, &kn), EIO);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(rnd_file_cprng(fp) == nullptr);
	KT_EXPECT_EQ(read_fp(fp, 8), 8);
	KT_EXPECT(rnd_file_cprng(fp) != nullptr);
	close_dev(fd);

	struct file *up = open_dev(RND_DEV_URANDOM, &fd);
	KT_ASSERT(up != nullptr);
	KT_ASSERT(rnd_cpu_cprng_peek(0) == nullptr);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(read_fp(up, 8), -EIO);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(rnd_cpu_cprng_peek(0) == nullptr);
	KT_EXPECT_EQ(read_fp(up, 8), 8);
	KT_EXPECT(rnd_cpu_cprng_peek(0) != nullptr);
	KT_EXPECT(rnd_file_cprng(up) == nullptr);
	close_dev(fd);
}
