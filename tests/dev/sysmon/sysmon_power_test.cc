// Power events over test-only switches: the holder of the power minor,
// the 32-byte records, the full ring falling back to the default action,
// the dictionary queue, and the defaults without a holder.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/sysmon/sysmon_dev.h"
#include "dev/sysmon/sysmon_power.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"

namespace {

dev_t
POWER()
{
	return makedev(101, SYSMON_MINOR_POWER);
}

int
read_power(void *buf, int len, int flags = IO_NDELAY)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	return sysmonread(POWER(), &uio, flags);
}

void
boot()
{
	static bool done;
	proc_boot(false);
	if (!done) {
		done = true;
		prop_kern_init();
		sysmon_power_init();
	}
}

struct sysmon_pswitch sleepbtn = {"tbtn0", PSWITCH_TYPE_SLEEP, {}};
struct sysmon_pswitch oddsw = {"tsw0", 9, {}};

} // namespace

KTEST(sysmon_power, one_holder_exact_records_and_a_full_ring)
{
	boot();
	KT_EXPECT_EQ(sysmonopen(POWER(), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(sysmonopen(POWER(), FREAD, 0, curlwp), EBUSY);
	char buf[40];
	KT_EXPECT_EQ(read_power(buf, 31), EINVAL);
	KT_EXPECT_EQ(read_power(buf, 33), EINVAL);
	KT_EXPECT_EQ(read_power(buf, 32), EWOULDBLOCK);
	KT_EXPECT_EQ(sysmonpoll(POWER(), POLLOUT, curlwp), POLLOUT);
	struct prop_xml_ref ref = {0, 0};
	KT_EXPECT_EQ(sysmonioctl(POWER(), POWER_IOC_NEXTDICT, &ref, FREAD, curlwp), ENOTSUP);

	// 33 presses unread: the last finds the ring full and is handled here.
	for (int i = 0; i < 33; i++)
		sysmon_pswitch_event(&sleepbtn, PSWITCH_EVENT_PRESSED);
	KT_EXPECT_EQ(sysmonpoll(POWER(), POLLIN, curlwp), POLLIN);
	struct power_event pev;
	memset(&pev, 0xff, sizeof(pev));
	KT_EXPECT_EQ(read_power(&pev, 32), 0);
	KT_EXPECT_EQ(pev.pev_type, POWER_EVENT_SWITCH_STATE_CHANGE);
	KT_EXPECT_STREQ(pev.pev_name, "tbtn0");
	KT_EXPECT_EQ(pev.pev_name[15], 0);
	KT_EXPECT_EQ(pev.pev_switch_type, PSWITCH_TYPE_SLEEP);
	KT_EXPECT_EQ(pev.pev_event, PSWITCH_EVENT_PRESSED);
	KT_EXPECT_EQ(pev.pev_pad[0] | pev.pev_pad[3], 0);
	int n = 1;
	while (read_power(&pev, 32) == 0)
		n++;
	KT_EXPECT_EQ(n, 32);

	// The dictionaries queue apart from the ring: each request takes the
	// oldest, even when its copy-out fails (no user mapping here).
	int ndict = 0;
	while (sysmonioctl(POWER(), POWER_IOC_NEXTDICT, &ref, FREAD, curlwp) != ENOTSUP)
		ndict++;
	KT_EXPECT_EQ(ndict, 32);

	char type[32];
	sysmon_power_settype("a-board-of-rather-long-type-name-here");
	KT_EXPECT_EQ(sysmonioctl(POWER(), POWER_IOC_GETTYPE, type, FREAD, curlwp), 0);
	KT_EXPECT_EQ(strlen(type), 31u);
	KT_EXPECT_EQ(sysmonioctl(POWER(), 0x40045099, type, FREAD, curlwp), ENOTTY);

	// An unread record is lost with the holder; the next open succeeds.
	sysmon_pswitch_event(&oddsw, PSWITCH_EVENT_RELEASED);
	KT_EXPECT_EQ(sysmonclose(POWER(), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(sysmonopen(POWER(), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(read_power(buf, 32), EWOULDBLOCK);
	KT_EXPECT_EQ(sysmonclose(POWER(), FREAD, 0, curlwp), 0);
	while (sysmonioctl(POWER(), POWER_IOC_NEXTDICT, &ref, FREAD, curlwp) != ENOTSUP)
		;
}

KTEST(sysmon_power, without_a_holder_buttons_take_the_default_and_nothing_queues)
{
	boot();
	// A sleep press and a released power button only say or do nothing.
	struct sysmon_pswitch power = {"tpow0", PSWITCH_TYPE_POWER, {}};
	sysmon_pswitch_event(&sleepbtn, PSWITCH_EVENT_PRESSED);
	sysmon_pswitch_event(&power, PSWITCH_EVENT_RELEASED);
	struct prop_xml_ref ref = {0, 0};
	KT_EXPECT_EQ(sysmonioctl(POWER(), POWER_IOC_NEXTDICT, &ref, FREAD, curlwp), ENOTSUP);
	KT_EXPECT_EQ(sysmon_pswitch_register(&power), 0);
}
