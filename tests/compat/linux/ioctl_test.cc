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
#include "sys/termios.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/ataio.h"
#include "sys/scsiio.h"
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

// A device that answers the native commands the translator makes: each
// command is logged with the bytes it carried in, and commands that read
// get the bytes the case put ready.
namespace {

struct {
	uint32_t cmd[16];
	int n;
	uint8_t in[2100];
	size_t inlen;
	uint8_t reply[2100];
	int error;		// answered to every command
	uint32_t fail_cmd;	// answered with fail_error alone
	int fail_error;
	struct disklabel *label;
	struct partition *part;
	void *last_data;
} dev;

size_t
cmd_len(uint32_t cmd)
{
	return (cmd >> 16) & 0x1FFF;
}

int
dev_ioctl(struct file *, u_long ucmd, void *data)
{
	const uint32_t cmd = (uint32_t)ucmd;
	if (dev.n < 16)
		dev.cmd[dev.n] = cmd;
	dev.n++;
	dev.last_data = data;
	if (cmd == dev.fail_cmd)
		return dev.fail_error;
	if (dev.error != 0)
		return dev.error;
	if (cmd == DIOCGPARTREF) {
		struct partinfo *pi = (struct partinfo *)data;
		if (dev.part == nullptr)
			return ENOTTY;
		pi->part = dev.part;
		pi->disklab = dev.label;
		return 0;
	}
	const size_t len = cmd_len(cmd);
	if ((cmd & 0x80000000u) != 0 && data != nullptr) {
		memcpy(dev.in, data, len);
		dev.inlen = len;
	}
	if ((cmd & 0x40000000u) != 0 && data != nullptr)
		memcpy(data, dev.reply, len);
	return 0;
}

const struct fileops dev_ops = {
	nullptr, nullptr, dev_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

int
dev_open(void)
{
	memset(&dev, 0, sizeof(dev));
	struct file *fp;
	int fd;
	if (fd_allocfile(&fp, &fd) != 0)
		return -1;
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &dev_ops;
	fp->f_type = DTYPE_MISC;
	fd_affix(curproc, fp, (unsigned)fd);
	return fd;
}

void
dev_reset(void)
{
	dev.n = 0;
	dev.inlen = 0;
	memset(dev.cmd, 0, sizeof(dev.cmd));
	memset(dev.in, 0, sizeof(dev.in));
}

long
lio(int fd, uint32_t com, uint32_t data)
{
	register_t rv[2] = {0, 0};
	const struct linux_sys_ioctl_args a = {fd, com, data};
	const int error = linux_sys_ioctl(curlwp, &a, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// The first bytes at UBUF as the program would see them.
const uint8_t *
uget(void)
{
	static uint8_t b[64];
	memset(b, 0, sizeof(b));
	(void)copyin((const void *)UBUF, b, sizeof(b));
	return b;
}

void
ufill(uint8_t v)
{
	uint8_t b[64];
	memset(b, v, sizeof(b));
	(void)copyout(b, (void *)UBUF, sizeof(b));
}

uint32_t
rd32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Native termios flags and their Linux ARM counterparts.
const struct {
	uint32_t native, lnx;
} iflags[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x10, 0x10}, {0x20, 0x20},
    {0x40, 0x40}, {0x80, 0x80}, {0x100, 0x100}, {0x200, 0x400}, {0x400, 0x1000},
    {0x800, 0x800}, {0x2000, 0x2000},
}, lflags[] = {
    {0x80, 0x1}, {0x100, 0x2}, {0x8, 0x8}, {0x2, 0x10}, {0x4, 0x20}, {0x10, 0x40},
    {0x80000000u, 0x80}, {0x400000, 0x100}, {0x40, 0x200}, {0x20, 0x400}, {0x1, 0x800},
    {0x800000, 0x1000}, {0x20000000, 0x4000}, {0x400, 0x8000},
}, cflags[] = {
    {0x400, 0x40}, {0x800, 0x80}, {0x1000, 0x100}, {0x2000, 0x200}, {0x4000, 0x400},
    {0x8000, 0x800}, {0x10000, 0x80000000u},
}, oflags[] = {{0x1, 0x1}, {0x2, 0x4}, {0x4, 0x1800}};

// Linux control-character slot and the native slot it is.
const struct {
	int lnx, native;
} ccs[] = {
    {0, 8}, {1, 9}, {2, 3}, {3, 5}, {4, 0}, {5, 17}, {6, 16}, {8, 12}, {9, 13}, {10, 10},
    {11, 1}, {12, 6}, {13, 15}, {14, 4}, {15, 14}, {16, 2},
};

const struct {
	int32_t speed;
	uint32_t code;
} speeds[] = {
    {0, 0}, {50, 1}, {75, 2}, {110, 3}, {134, 4}, {150, 5}, {200, 6}, {300, 7}, {600, 8},
    {1200, 9}, {1800, 0xA}, {2400, 0xB}, {4800, 0xC}, {9600, 0xD}, {19200, 0xE},
    {38400, 0xF}, {57600, 0x1001}, {115200, 0x1002}, {230400, 0x1003},
};

void
native_termios(struct termios *t, uint32_t i, uint32_t o, uint32_t c, uint32_t l, int32_t speed)
{
	memset(t, 0, sizeof(*t));
	t->c_iflag = i;
	t->c_oflag = o;
	t->c_cflag = c;
	t->c_lflag = l;
	for (int k = 0; k < NCCS; k++)
		t->c_cc[k] = (cc_t)(0x40 + k);
	t->c_ispeed = t->c_ospeed = speed;
}

} // namespace

KTEST(linux_ioctl, terminal_records_read_in_the_linux_layout)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// Each flag alone, each way of the four words.
	struct termios t;
	for (const auto &f : iflags) {
		native_termios(&t, f.native, 0, 0, 0, 9600);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		const uint8_t *lt = uget();
		KT_EXPECT_EQ(rd32(lt), f.lnx);
	}
	for (const auto &f : oflags) {
		native_termios(&t, 0, f.native, 0, 0, 9600);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(rd32(uget() + 4), f.lnx);
	}
	for (const auto &f : cflags) {
		native_termios(&t, 0, 0, f.native, 0, 9600);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(rd32(uget() + 8), f.lnx | 0xD);
	}
	for (const auto &f : lflags) {
		native_termios(&t, 0, 0, 0, f.native, 9600);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(rd32(uget() + 12), f.lnx);
	}
	// Character sizes, speeds (an unknown one reads as 9600).
	static const struct {
		uint32_t native, lnx;
	} sizes[] = {{0, 0}, {0x100, 0x10}, {0x200, 0x20}, {0x300, 0x30}};
	for (const auto &s : sizes) {
		native_termios(&t, 0, 0, s.native, 0, 38400);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(rd32(uget() + 8), s.lnx | 0xF);
	}
	for (const auto &s : speeds) {
		native_termios(&t, 0, 0, 0, 0, s.speed);
		memcpy(dev.reply, &t, sizeof(t));
		KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(rd32(uget() + 8), s.code);
	}
	native_termios(&t, 0, 0, 0, 0, 12345);
	memcpy(dev.reply, &t, sizeof(t));
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget() + 8), 0xDu);
	// Control characters, slot by slot; the slots with no native one are 0.
	native_termios(&t, 0, 0, 0, 0, 9600);
	memcpy(dev.reply, &t, sizeof(t));
	ufill(0xEE);
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
	const uint8_t *lt = uget();
	KT_EXPECT_EQ(lt[16], 0); // line discipline
	for (const auto &c : ccs)
		KT_EXPECT_EQ(lt[17 + c.lnx], 0x40 + c.native);
	KT_EXPECT_EQ(lt[17 + 7], 0);
	KT_EXPECT_EQ(lt[17 + 17], 0);
	KT_EXPECT_EQ(lt[17 + 18], 0);
	KT_EXPECT_EQ(lt[36], 0xEE); // 36 bytes and no more
	KT_EXPECT_EQ(dev.cmd[dev.n - 1], 0x402C7413u);
	// The short record: 16-bit words, eight slots, 18 bytes.
	native_termios(&t, 0x200, 0x2, 0x300 | 0x800, 0x80 | 0x8, 9600);
	memcpy(dev.reply, &t, sizeof(t));
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x5405, (uint32_t)UBUF), 0);
	static const uint8_t want[18] = {0x00, 0x04, 0x04, 0x00, 0xBD, 0x00, 0x09, 0x00, 0x00,
	    0x48, 0x49, 0x43, 0x45, 0x40, 0x51, 0x50, 0x00, 0x00};
	KT_EXPECT_EQ(memcmp(uget(), want, 18), 0);
	KT_EXPECT_EQ((uget())[18], 0xEE);
	// The device's refusal, a record out of reach, a descriptor open for
	// neither way.
	dev.error = EIO;
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), -(long)EIO);
	dev.error = 0;
	KT_EXPECT_EQ(lio(fd, 0x5401, 0x1000), -(long)EFAULT);
	struct file *fp = fd_getfile((unsigned)fd);
	fp->f_flag = 0;
	fd_putfile((unsigned)fd);
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), -(long)EBADF);
	KT_EXPECT_EQ(lio(99, 0x5401, (uint32_t)UBUF), -(long)EBADF);
}

KTEST(linux_ioctl, terminal_records_set_from_the_linux_layout)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	struct termios cur;
	native_termios(&cur, 0, 0, 0, 0, 4800);
	memcpy(dev.reply, &cur, sizeof(cur));
	// Each set command: the native one it becomes.
	static const struct {
		uint32_t com, native;
		bool big;
	} sets[] = {
	    {0x5402, 0x802C7414, true}, {0x5403, 0x802C7415, true}, {0x5404, 0x802C7416, true},
	    {0x5406, 0x802C7414, false}, {0x5407, 0x802C7415, false}, {0x5408, 0x802C7416, false},
	};
	for (const auto &s : sets) {
		uint8_t lt[36] = {};
		uint32_t w[4] = {0x400 | 0x1, 0x4, 0x30 | 0x80 | 0xE, 0x1 | 0x8};
		if (s.big) {
			memcpy(lt, w, 16);
			for (int i = 0; i < 19; i++)
				lt[17 + i] = (uint8_t)(0x60 + i);
		} else {
			for (int i = 0; i < 4; i++) {
				lt[2 * i] = (uint8_t)w[i];
				lt[2 * i + 1] = (uint8_t)(w[i] >> 8);
			}
			for (int i = 0; i < 8; i++)
				lt[9 + i] = (uint8_t)(0x60 + i);
		}
		KT_ASSERT_EQ(copyout(lt, (void *)UBUF, sizeof(lt)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, s.com, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.n, 2);
		KT_EXPECT_EQ(dev.cmd[0], 0x402C7413u);
		KT_EXPECT_EQ(dev.cmd[1], s.native);
		struct termios t;
		memcpy(&t, dev.in, sizeof(t));
		KT_EXPECT_EQ(t.c_iflag, 0x200u | 0x1u);
		KT_EXPECT_EQ(t.c_oflag, 0x2u);
		KT_EXPECT_EQ(t.c_cflag, 0x300u | 0x800u);
		KT_EXPECT_EQ(t.c_lflag, 0x80u | 0x8u);
		KT_EXPECT_EQ(t.c_ispeed, 19200);
		KT_EXPECT_EQ(t.c_ospeed, 19200);
		// Slots the record carries land in their native slots; the rest
		// keep what the terminal had.
		for (const auto &c : ccs) {
			const bool carried = s.big ? true : c.lnx < 8;
			KT_EXPECT_EQ(t.c_cc[c.native], carried ? 0x60 + c.lnx : 0x40 + c.native);
		}
	}
	// Each Linux flag alone, each way.
	for (int word = 0; word < 4; word++) {
		const auto *m = word == 0 ? iflags : word == 1 ? oflags : word == 2 ? cflags : lflags;
		const size_t n = word == 0 ? sizeof(iflags) / sizeof(iflags[0])
		               : word == 1 ? sizeof(oflags) / sizeof(oflags[0])
		               : word == 2 ? sizeof(cflags) / sizeof(cflags[0])
		                           : sizeof(lflags) / sizeof(lflags[0]);
		for (size_t k = 0; k < n; k++) {
			uint32_t w[9] = {};
			w[word] = m[k].lnx | (word == 2 ? 0xD : 0);
			KT_ASSERT_EQ(copyout(w, (void *)UBUF, 36), 0);
			dev_reset();
			KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), 0);
			struct termios t;
			memcpy(&t, dev.in, sizeof(t));
			const uint32_t got[4] = {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
			for (int j = 0; j < 4; j++)
				KT_EXPECT_EQ(got[j], j == word ? m[k].native : 0u);
		}
	}
	// Speeds by code; hang-up as -1 on the full record only; codes past
	// the table keep the terminal's speed.
	for (const auto &s : speeds) {
		uint32_t w[9] = {0, 0, s.code, 0};
		KT_ASSERT_EQ(copyout(w, (void *)UBUF, 36), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), 0);
		struct termios t;
		memcpy(&t, dev.in, sizeof(t));
		KT_EXPECT_EQ(t.c_ispeed, s.speed);
		KT_EXPECT_EQ(t.c_ospeed, s.speed == 0 ? -1 : s.speed);
		const uint8_t lo[18] = {0, 0, 0, 0, (uint8_t)s.code, (uint8_t)(s.code >> 8)};
		KT_ASSERT_EQ(copyout(lo, (void *)UBUF, 18), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5406, (uint32_t)UBUF), 0);
		memcpy(&t, dev.in, sizeof(t));
		KT_EXPECT_EQ(t.c_ospeed, s.speed);
	}
	static const uint32_t past[] = {0x1004u, 0x100Fu};
	for (uint32_t code : past) {
		uint32_t w[9] = {0, 0, code, 0};
		KT_ASSERT_EQ(copyout(w, (void *)UBUF, 36), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), 0);
		struct termios t;
		memcpy(&t, dev.in, sizeof(t));
		KT_EXPECT_EQ(t.c_ospeed, 4800);
	}
	// A record out of reach: nothing set.
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5402, 0x1000), -(long)EFAULT);
	KT_EXPECT_EQ(dev.n, 1);
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5406, 0x1000), -(long)EFAULT);
	KT_EXPECT_EQ(dev.n, 1);
	dev.fail_cmd = 0x402C7413;
	dev.fail_error = ENOTTY;
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), -(long)ENOTTY);
	KT_EXPECT_EQ(dev.n, 1);
}
