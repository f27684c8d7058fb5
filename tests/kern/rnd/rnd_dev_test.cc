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
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/kern/thread/thread_env.h"

namespace {

uint8_t buf[1024];

int
read_fp(struct file *fp, size_t n)
{
	struct iovec iov = {buf, n};
	struct uio uio = {&iov, 1, 0, (int)n, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	off_t off = 0;
	const int error = fp->f_ops->fo_read(fp, &off, &uio, curlwp->l_cred, 0);
	return error != 0 ? -error : (int)n - uio.uio_resid;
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
