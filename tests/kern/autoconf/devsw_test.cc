// The device switches over the DE2120's compiled-in tables: attaching at
// run time, majors chosen and reused, the name conversions, the wrappers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

extern const struct bdevsw wd_bdevsw;
extern const struct cdevsw wd_cdevsw;

namespace {

int opened;

int
t_open(dev_t dev, int, int, struct lwp *)
{
	opened = (int)minor(dev) + 1;
	return 0;
}

int
t_psize(dev_t)
{
	return 1234;
}

const struct bdevsw t_bdevsw = {t_open, nullptr, nullptr, nullptr, nullptr, t_psize, D_DISK};
const struct cdevsw t_cdevsw = {t_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_DISK};
const struct bdevsw t2_bdevsw = {t_open, nullptr, nullptr, nullptr, nullptr, nullptr, D_TAPE};
const struct cdevsw t2_cdevsw = {t_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_TTY};

void
boot(void)
{
	autoconf_boot();
	devsw_init();
	// The tests stand in for wd in its compiled-in slots.
	(void)devsw_detach(&wd_bdevsw, &wd_cdevsw);
}

} // namespace

KTEST(devsw, a_configured_name_keeps_its_majors_and_attaches_once)
{
	boot();
	// wd's slots empty: its majors are still known.
	KT_EXPECT(bdevsw_lookup(makedev(16, 0)) == nullptr);
	KT_EXPECT_EQ(devsw_name2blk("wd0a", nullptr, 0), -1);
	int bmaj = -1, cmaj = -1;
	KT_EXPECT_EQ(devsw_attach("wd", &t_bdevsw, &bmaj, &t_cdevsw, &cmaj), 0);
	KT_EXPECT_EQ(bmaj, 16);
	KT_EXPECT_EQ(cmaj, 16);
	KT_EXPECT(bdevsw == bdevsw0);	// no growth for a compiled-in major
	KT_EXPECT_EQ(devsw_attach("wd", &t_bdevsw, &bmaj, &t_cdevsw, &cmaj), EEXIST);
	int wrong = 17, c2 = -1;
	KT_EXPECT_EQ(devsw_attach("wd", &t_bdevsw, &wrong, &t_cdevsw, &c2), EINVAL);
	KT_EXPECT_EQ(devsw_attach(nullptr, nullptr, &bmaj, &t_cdevsw, &cmaj), EINVAL);
	KT_EXPECT_EQ(devsw_attach("wd", &t_bdevsw, &bmaj, nullptr, &cmaj), EINVAL);

	char name[8];
	KT_EXPECT_EQ(devsw_name2blk("wd0a", name, sizeof(name)), 16);
	KT_EXPECT_STREQ(name, "wd");
	KT_EXPECT_EQ(devsw_name2blk("wd", nullptr, 0), 16);
	KT_EXPECT_EQ(devsw_name2blk("wdx0", nullptr, 0), -1);
	KT_EXPECT_EQ(devsw_name2chr("wd1", name, 2), 16);
	KT_EXPECT_STREQ(name, "w");
	KT_EXPECT_STREQ(devsw_blk2name(16), "wd");
	KT_EXPECT_STREQ(bdevsw_getname(16), "wd");
	KT_EXPECT_STREQ(cdevsw_getname(12), "com");
	KT_EXPECT(cdevsw_getname(-1) == nullptr);
	KT_EXPECT_EQ(bdevsw_lookup_major(&t_bdevsw), 16);
	KT_EXPECT_EQ(cdevsw_lookup_major(&t_cdevsw), 16);

	// The wrappers reach the driver by number.
	KT_EXPECT_EQ(bdev_open(makedev(16, 3), 0, 0, nullptr), 0);
	KT_EXPECT_EQ(opened, 4);
	KT_EXPECT_EQ(bdev_size(makedev(16, 3)), 1234);
	KT_EXPECT_EQ(bdev_type(makedev(16, 3)), D_DISK);
	KT_EXPECT_EQ(devsw_blk2chr(makedev(16, 0x123456)), makedev(16, 0x123456));

	// Detached, the name keeps its majors; the other switch's number is gone.
	KT_EXPECT_EQ(devsw_detach(nullptr, &t_cdevsw), 0);
	KT_EXPECT_EQ(devsw_blk2chr(makedev(16, 1)), NODEV);
	KT_EXPECT(devsw_blk2name(16) == nullptr);
	KT_EXPECT_EQ(devsw_detach(&t_bdevsw, nullptr), 0);
	KT_EXPECT_EQ(bdev_open(makedev(16, 0), 0, 0, nullptr), ENXIO);
	KT_EXPECT_EQ(bdev_size(makedev(16, 0)), -1);
	KT_EXPECT_EQ(cdev_open(makedev(16, 0), 0, 0, nullptr), ENXIO);
	KT_EXPECT_EQ(cdev_poll(makedev(16, 0), 1, nullptr), 8);
	KT_EXPECT_EQ(cdev_mmap(makedev(16, 0), 0, 0), (paddr_t)-1);
	KT_EXPECT(cdev_tty(makedev(16, 0)) == nullptr);
	KT_EXPECT(cdevsw_lookup(NODEV) == nullptr);
	KT_EXPECT(cdevsw_lookup(makedev(4000, 0)) == nullptr);
	bmaj = cmaj = -1;
	KT_EXPECT_EQ(devsw_attach("wd", &t_bdevsw, &bmaj, &t_cdevsw, &cmaj), 0);
	KT_EXPECT_EQ(bmaj, 16);
}

KTEST(devsw, new_names_get_the_first_majors_past_the_compiled_tables)
{
	boot();
	int bmaj = -1, cmaj = -1;
	const int nconv = max_devsw_convs;
	KT_EXPECT_EQ(devsw_attach("tnew", &t_bdevsw, &bmaj, &t_cdevsw, &cmaj), 0);
	KT_EXPECT_EQ(bmaj, 200);
	KT_EXPECT_EQ(cmaj, 206);
	KT_EXPECT_EQ(max_bdevsws, MAXDEVSW);
	KT_EXPECT_EQ(max_cdevsws, MAXDEVSW);
	KT_EXPECT(bdevsw != bdevsw0 && cdevsw != cdevsw0);
	KT_EXPECT(bdevsw_lookup(makedev(16, 0)) == nullptr);	// old slots carried over
	KT_EXPECT_EQ(max_devsw_convs, nconv + 1);
	KT_EXPECT_EQ(devsw_name2chr("tnew0", nullptr, 0), 206);

	// A detached name's majors stay claimed; the next name takes the next.
	KT_EXPECT_EQ(devsw_detach(&t_bdevsw, &t_cdevsw), 0);
	int b2 = -1, c2 = -1;
	KT_EXPECT_EQ(devsw_attach("tnext", &t2_bdevsw, &b2, &t2_cdevsw, &c2), 0);
	KT_EXPECT_EQ(b2, 201);
	KT_EXPECT_EQ(c2, 207);
	KT_EXPECT_EQ(cdev_type(makedev(207, 0)), D_TTY);
	// A character-only driver leaves the block side alone.
	int b3 = -1, c3 = -1;
	KT_EXPECT_EQ(devsw_attach("tchar", nullptr, &b3, &t_cdevsw, &c3), 0);
	KT_EXPECT_EQ(b3, -1);
	KT_EXPECT_EQ(c3, 208);
}

KTEST(devsw, majors_end_at_512)
{
	boot();
	int bmaj = 512, cmaj = -1;
	KT_EXPECT_EQ(devsw_attach("tbig", &t_bdevsw, &bmaj, &t_cdevsw, &cmaj), ENOMEM);
	int b2 = -1, c2 = 600;
	KT_EXPECT_EQ(devsw_attach("tbig", &t_bdevsw, &b2, &t_cdevsw, &c2), ENOMEM);
	// The block major taken on the way is given back.
	KT_EXPECT(bdevsw_lookup(makedev((uint32_t)b2, 0)) == nullptr);
	int b3 = 511, c3 = 511;
	KT_EXPECT_EQ(devsw_attach("tedge", &t_bdevsw, &b3, &t_cdevsw, &c3), 0);
	KT_EXPECT(bdevsw_lookup(makedev(511, 0)) == &t_bdevsw);
}
