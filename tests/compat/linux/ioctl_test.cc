// Commands of the groups handed to the native device as they are, save
// for their direction bits, which the two encodings put the other way
// round: the device must see the native form, and the data must go the
// way that form says.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/vfs_env.h"

struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_sys_ioctl(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);

// Socket commands are not this test's; they have their own translator.
int
linux_ioctl_socket(struct lwp *, const struct linux_sys_ioctl_args *, register_t *)
{
	return ENOTTY;
}

namespace {

uint32_t seen_cmd;
int32_t seen_word;

int
record_ioctl(struct file *, u_long cmd, void *data)
{
	seen_cmd = (uint32_t)cmd;
	if ((cmd & IOC_IN) != 0)
		memcpy(&seen_word, data, 4);
	if ((cmd & IOC_OUT) != 0) {
		const int32_t w = 0x0DE71CE5;
		memcpy(data, &w, 4);
	}
	return 0;
}

const struct fileops record_ops = {
	nullptr, nullptr, record_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

KTEST(linux_ioctl, passed_commands_reach_the_device_with_their_direction_turned)
{
	vfs_boot(0);
	struct file *fp;
	int fd;
	KT_ASSERT_EQ(fd_allocfile(&fp, &fd), 0);
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &record_ops;
	fp->f_type = DTYPE_MISC;
	fd_affix(curproc, fp, (unsigned)fd);

	// Caller's encoding: bit 30 the caller writes, bit 31 it reads; the
	// native one: bit 31 in, bit 30 out. Even numbers and no direction
	// at all among them, so no stray low bit passes unseen.
	static const struct {
		uint32_t com, native;
	} cases[] = {
	    {0x40045602, 0x80045602}, {0x80045604, 0x40045604}, {0xC0045606, 0xC0045606},
	    {0x00005608, 0x00005608}, {0x40046476, 0x80046476}, {0x80046478, 0x40046478},
	    {0x0000640A, 0x0000640A},
	};
	for (const auto &c : cases) {
		const int32_t mine = 0x5EED0000 | (int32_t)(c.com & 0xFF);
		KT_ASSERT_EQ(copyout(&mine, (void *)UBUF, 4), 0);
		seen_cmd = 0;
		seen_word = 0;
		register_t rv[2] = {0, 0};
		const struct linux_sys_ioctl_args a = {fd, c.com, (uint32_t)UBUF};
		KT_EXPECT_EQ(linux_sys_ioctl(curlwp, &a, rv), 0);
		KT_EXPECT_EQ(seen_cmd, c.native);
		int32_t back;
		KT_ASSERT_EQ(copyin((const void *)UBUF, &back, 4), 0);
		KT_EXPECT_EQ(seen_word, (c.com & 0x40000000u) != 0 ? mine : 0);
		KT_EXPECT_EQ(back, (c.com & 0x80000000u) != 0 ? 0x0DE71CE5 : mine);
	}
}
