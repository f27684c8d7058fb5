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

// Calls linux_sys_ioctl with Linux command numbers on descriptors whose file operations are fakes,
// then checks the native command the fake received, the bytes it was handed and what came back to
// user memory. The first test uses a small recorder; the later ones open a scripted device through
// dev_open and share the global dev, which logs commands and holds the canned replies. A typical
// case copies a Linux record out to UBUF, puts the native answer in dev.reply, calls dev_reset and
// then lio, and compares dev.cmd, dev.in and the bytes at UBUF. dev_reset clears just the log, so
// a reply, an error or a partition set by one step stays in force for the following steps until it
// is changed.
struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_sys_ioctl(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);

// Socket commands are not this test's; they have their own translator.
int
linux_ioctl_socket(struct lwp *, const struct linux_sys_ioctl_args *, register_t *)
{
	return ENOTTY;
}

namespace {

// The last command the recorder saw, cut to 32 bits. Each case zeroes it first, and no expected
// native number is 0, so a call that never reaches the device cannot pass.
uint32_t seen_cmd;
// Written only when the command has the native in bit, so a 0 left here after a call means the
// device was told of no incoming data.
int32_t seen_word;

// The same buffer carries both directions, so the incoming word is saved before the reply is
// stored over it; the other order would record the reply for commands that have both bits.
int
record_ioctl(struct file *, u_long cmd, void *data)
{
	seen_cmd = (uint32_t)cmd;
	if ((cmd & IOC_IN) != 0)
		memcpy(&seen_word, data, 4);
	if ((cmd & IOC_OUT) != 0) {
		// Shares no value with the words the test sends (0x5EED00xx), so the word found at UBUF
		// afterwards tells whether the device's reply was copied back.
		const int32_t w = 0x0DE71CE5;
		memcpy(data, &w, 4);
	}
	return 0;
}

// Filled by position: the ioctl handler must stay in the third slot and the lambda in the seventh.
// The other operations are null, so a test must not use the descriptor for anything that needs
// them.
const struct fileops record_ops = {
	nullptr, nullptr, record_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

// Each case sends one word and checks both halves of the turn: the command number the device sees,
// and whether the word really travelled in, out, both ways or not at all.
KTEST(linux_ioctl, passed_commands_reach_the_device_with_their_direction_turned)
{
	vfs_boot(0);
	struct file *fp;
	int fd;
	KT_ASSERT_EQ(fd_allocfile(&fp, &fd), 0);
	// The file's flags, operations and type are set before fd_affix installs it at the descriptor,
	// so a lookup by number finds a complete file. It is opened both ways because the call answers
	// EBADF for a file open for neither.
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &record_ops;
	fp->f_type = DTYPE_MISC;
	fd_affix(curproc, fp, (unsigned)fd);

	// Caller's encoding: bit 30 the caller writes, bit 31 it reads; the
	// native one: bit 31 in, bit 30 out. Even numbers and no direction
	// at all among them, so no stray low bit passes unseen.
	static const struct {
		// Only the top two bits trade places: 0x40045602 has 01 there and becomes 10, giving
		// 0x80045602, while size, group and number stay. 0xC0045606 has both bits and 0x00005608
		// neither, so these two come out unchanged.
		uint32_t com, native;
	} cases[] = {
	    {0x40045602, 0x80045602}, {0x80045604, 0x40045604}, {0xC0045606, 0xC0045606},
	    {0x00005608, 0x00005608}, {0x40046476, 0x80046476}, {0x80046478, 0x40046478},
	    {0x0000640A, 0x0000640A},
	};
	for (const auto &c : cases) {
		// The command's low byte goes into the word, so each case sends a different one
		// (0x40045602 sends 0x5EED0002) and a word left over from the case before is noticed.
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
		// Without bit 30 the device must not see an in command, so seen_word keeps the 0 set
		// above.
		KT_EXPECT_EQ(seen_word, (c.com & 0x40000000u) != 0 ? mine : 0);
		// Without bit 31 the user's word must survive; with it the device's reply must have
		// replaced it. 0xC0045606 needs both this and the check above to hold at once.
		KT_EXPECT_EQ(back, (c.com & 0x80000000u) != 0 ? 0x0DE71CE5 : mine);
	}
}

// A device that answers the native commands the translator makes: each
// command is logged with the bytes it carried in, and commands that read
// get the bytes the case put ready.
namespace {

// The script and the log of the fake device. dev_open zeroes all of it, so a test fills in its
// answers after opening.
struct {
	// Holds the first 16 commands since the last reset, while n goes on counting past that. cmd[n
	// - 1] is therefore the latest command only as long as n is between 1 and 16.
	uint32_t cmd[16];
	int n;
	// The bytes of the latest command that carried data in. Both buffers must hold the largest
	// record a test passes, the 2056-byte DVD ones.
	uint8_t in[2100];
	size_t inlen;
	// One buffer serves whichever reading command comes next, each taking as many bytes from its
	// start as its number encodes. Two commands within one call therefore see the same bytes.
	uint8_t reply[2100];
	int error;		// answered to every command
	// Zero means no command is singled out, as the native commands here are all non-zero.
	uint32_t fail_cmd;	// answered with fail_error alone
	int fail_error;
	struct disklabel *label;
	// Null makes the partition query fail with ENOTTY, unless partref_empty is set, which is
	// looked at first.
	struct partition *part;
	bool partref_empty;	// the partition query answers with no records
	void *last_data;
} dev;

// Takes the 13-bit size field from a native command number; the mask drops the three direction
// bits above it. For 0x802C7414 the upper half is 0x802C, which leaves 0x2C, or 44 bytes.
size_t
cmd_len(uint32_t cmd)
{
	return (cmd >> 16) & 0x1FFF;
}

// Logs first and decides afterwards, so refused commands count in dev.n too; the tests that expect
// a count of 1 after a failure depend on it.
int
dev_ioctl(struct file *, u_long ucmd, void *data)
{
	const uint32_t cmd = (uint32_t)ucmd;
	if (dev.n < 16)
		dev.cmd[dev.n] = cmd;
	dev.n++;
	dev.last_data = data;
	// Tested before the general error, so when both are set the singled-out command still gives
	// its own error.
	if (cmd == dev.fail_cmd)
		return dev.fail_error;
	if (dev.error != 0)
		return dev.error;
	// This query hands out pointers to structures instead of bytes, so it is answered from
	// dev.part and dev.label and never from dev.reply.
	if (cmd == DIOCGPARTREF) {
		struct partinfo *pi = (struct partinfo *)data;
		// Success with the caller's structure left as it was, which is how the tests play a device
		// that answers but has no partition to show.
		if (dev.partref_empty)
			return 0;
		if (dev.part == nullptr)
			return ENOTTY;
		pi->part = dev.part;
		pi->disklab = dev.label;
		return 0;
	}
	const size_t len = cmd_len(cmd);
	// In before out: for a command with both bits the request must be saved before the reply
	// overwrites the shared buffer.
	if ((cmd & 0x80000000u) != 0 && data != nullptr) {
		memcpy(dev.in, data, len);
		dev.inlen = len;
	}
	if ((cmd & 0x40000000u) != 0 && data != nullptr)
		memcpy(data, dev.reply, len);
	return 0;
}

// Laid out by position like record_ops, with dev_ioctl in the third slot.
const struct fileops dev_ops = {
	nullptr, nullptr, dev_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

// Returns the new descriptor, or -1 when none can be allocated. It wipes the whole of dev, so
// nothing scripted before the call survives it.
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

// Folds the two results into one number as a Linux program would get it: a failure becomes the
// negated errno, a success the first return register. EIO thus reads as -EIO, and a command
// answering 60 reads as 60.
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
	// One static buffer serves all calls, so a pointer from an earlier uget shows the newer bytes
	// after the next one. It covers 64 bytes; longer records need their own copyin.
	static uint8_t b[64];
	// Zeroed first because the result of copyin is ignored: if the copy fails, the caller does not
	// compare bytes of an earlier call.
	memset(b, 0, sizeof(b));
	(void)copyin((const void *)UBUF, b, sizeof(b));
	return b;
}

// Paints the 64 bytes that uget shows, so a test can tell a byte written as 0 from one not
// written, and can see a record that runs past its end.
void
ufill(uint8_t v)
{
	uint8_t b[64];
	memset(b, v, sizeof(b));
	(void)copyout(b, (void *)UBUF, sizeof(b));
}

// Puts a little-endian word together byte by byte, so it works at any offset: D2 04 00 00 gives
// 0x04D2, or 1234.
uint32_t
rd32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Native termios flags and their Linux ARM counterparts.
const struct {
	// The four tables share one unnamed type, which lets the setting test pick among them with a
	// single pointer. Each is used both ways. Most input flags are equal on both sides, but native
	// 0x200 is Linux 0x400, and native output flag 0x4 is the two-bit Linux value 0x1800.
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
	// Linux slots 7, 17 and 18 are absent because they have no native slot; they read as 0.
	// Example: Linux slot 0 is native slot 8, and Linux slot 4 is native slot 0.
	int lnx, native;
} ccs[] = {
    {0, 8}, {1, 9}, {2, 3}, {3, 5}, {4, 0}, {5, 17}, {6, 16}, {8, 12}, {9, 13}, {10, 10},
    {11, 1}, {12, 6}, {13, 15}, {14, 4}, {15, 14}, {16, 2},
};

const struct {
	// The native side holds the plain rate, the Linux side a code kept inside the control flag
	// word. The codes run from 0 to 0xF and then go on at 0x1001, so 38400 is 0xF but 57600 is
	// 0x1001.
	int32_t speed;
	uint32_t code;
} speeds[] = {
    {0, 0}, {50, 1}, {75, 2}, {110, 3}, {134, 4}, {150, 5}, {200, 6}, {300, 7}, {600, 8},
    {1200, 9}, {1800, 0xA}, {2400, 0xB}, {4800, 0xC}, {9600, 0xD}, {19200, 0xE},
    {38400, 0xF}, {57600, 0x1001}, {115200, 0x1002}, {230400, 0x1003},
};

// Builds a native record in which each control character names its own slot (slot 8 holds 0x48),
// so a character that lands in the wrong place is recognised by value. Both speeds are set alike.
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

// Reading direction: a native record is put in dev.reply, the Linux command is issued and the
// bytes at UBUF are compared. The Linux flag words lie at offsets 0, 4, 8 and 12.
KTEST(linux_ioctl, terminal_records_read_in_the_linux_layout)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// Each flag alone, each way of the four words.
	struct termios t;
	// One flag at a time and the whole word compared, so a flag that also sets a neighbour's bit
	// fails as well as one that is lost.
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
		// The Linux control word carries the speed too, so the code for 9600, 0xD, appears beside
		// each flag.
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
		// 38400 gives the code 0xF, which fills the low four bits; the size bits start at 0x10, so
		// a mix-up between the two fields would show.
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
	// Painted before the read because the slots with no native counterpart must be written as 0,
	// not skipped. Had they been skipped, 0xEE would show at 7, 17 and 18.
	ufill(0xEE);
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), 0);
	const uint8_t *lt = uget();
	KT_EXPECT_EQ(lt[16], 0); // line discipline
	// The slots start at byte 17, after four 4-byte words and the discipline byte. Linux slot 0
	// comes from native slot 8, so byte 17 must be 0x48.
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
	// Input 0x200 becomes 0x400 (00 04) and output 0x2 becomes 0x4. Control 0x300 | 0x800 becomes
	// 0x30 | 0x80 and with speed code 0xD makes 0xBD; local 0x80 | 0x8 becomes 0x09. After the
	// zero discipline come native slots 8, 9, 3, 5, 0, 17 and 16, then 0 for slot 7 and a zero
	// last byte.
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
	// Takes the flags away from the open file itself, so the next call on the same descriptor
	// finds it open for neither way. fd_putfile gives back the hold that fd_getfile took.
	struct file *fp = fd_getfile((unsigned)fd);
	fp->f_flag = 0;
	fd_putfile((unsigned)fd);
	KT_EXPECT_EQ(lio(fd, 0x5401, (uint32_t)UBUF), -(long)EBADF);
	KT_EXPECT_EQ(lio(99, 0x5401, (uint32_t)UBUF), -(long)EBADF);
}

// Setting direction: a set is a read of the terminal's present record followed by the native set
// command, with the Linux fields laid over what was read. That is why the reply is prepared first
// and two commands are expected.
KTEST(linux_ioctl, terminal_records_set_from_the_linux_layout)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	struct termios cur;
	// What the terminal has before each set: speed 4800 and characters 0x40 + slot. Those values
	// show up wherever a record has nothing to say about a field.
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
		// Chosen so that three of the words must change in translation: input 0x400 becomes 0x200,
		// output 0x4 becomes 0x2, and in the control word 0x30 becomes 0x300, 0x80 becomes 0x800
		// and the code 0xE leaves the flags to become 19200.
		uint32_t w[4] = {0x400 | 0x1, 0x4, 0x30 | 0x80 | 0xE, 0x1 | 0x8};
		if (s.big) {
			memcpy(lt, w, 16);
			for (int i = 0; i < 19; i++)
				lt[17 + i] = (uint8_t)(0x60 + i);
		} else {
			// The short record stores each word as two bytes, low byte first, so its discipline
			// byte is at 8 and its slots start at 9 instead of 17.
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
		// dev.in holds the set command's record even though two commands ran, as the read before
		// it carries nothing in.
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
			// The short record ends at slot 7. From it, Linux slot 6 puts 0x66 in native slot 16,
			// while slot 8 is not carried and native slot 12 keeps its 0x4C.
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
			// The control word gets a valid speed code along with the flag; the check below then
			// proves that the code does not stay behind in the native control flags.
			w[word] = m[k].lnx | (word == 2 ? 0xD : 0);
			KT_ASSERT_EQ(copyout(w, (void *)UBUF, 36), 0);
			dev_reset();
			KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), 0);
			struct termios t;
			memcpy(&t, dev.in, sizeof(t));
			const uint32_t got[4] = {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
			// All four words are compared, so a flag that leaks into another word is caught too.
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
		// Code 0 gives an output speed of -1 from the full record but 0 from the short one,
		// checked below; the input speed is 0 here.
		KT_EXPECT_EQ(t.c_ospeed, s.speed == 0 ? -1 : s.speed);
		const uint8_t lo[18] = {0, 0, 0, 0, (uint8_t)s.code, (uint8_t)(s.code >> 8)};
		KT_ASSERT_EQ(copyout(lo, (void *)UBUF, 18), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5406, (uint32_t)UBUF), 0);
		memcpy(&t, dev.in, sizeof(t));
		KT_EXPECT_EQ(t.c_ospeed, s.speed);
	}
	// 0x1003 is the last code in the table, so 0x1004 is the first one past it. Both must leave
	// the 4800 read from the terminal.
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
	// The single command is the read of the present record, which comes before the user's record
	// is fetched. A count of 2 would mean that something was set from a record that could not be
	// read.
	KT_EXPECT_EQ(dev.n, 1);
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5406, 0x1000), -(long)EFAULT);
	KT_EXPECT_EQ(dev.n, 1);
	// If the present record cannot be read there is nothing to lay the new fields over, so the
	// call must stop there. dev_reset leaves this failure in force.
	dev.fail_cmd = 0x402C7413;
	dev.fail_error = ENOTTY;
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5402, (uint32_t)UBUF), -(long)ENOTTY);
	KT_EXPECT_EQ(dev.n, 1);
}

// The commands that carry no terminal record: some choose the native command or its argument by
// value, some map a number in each direction, and the rest change only their command number.
KTEST(linux_ioctl, terminal_commands_and_their_native_forms)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// Drain (a non-zero argument) is one native command.
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5409, 1), 0);
	KT_EXPECT_EQ(dev.n, 1);
	KT_EXPECT_EQ(dev.cmd[0], 0x2000745Eu);
	// A break that cannot start is not waited for.
	dev.fail_cmd = 0x2000747B;
	dev.fail_error = ENOTTY;
	dev_reset();
	KT_EXPECT_EQ(lio(fd, 0x5409, 0), -(long)ENOTTY);
	KT_EXPECT_EQ(dev.n, 1);
	dev.fail_cmd = 0;
	// Flush: which queue.
	static const struct {
		// The argument is a value here, not an address. 0 turns into FREAD, 1 into FWRITE and 2
		// into 0; 3 and 0xFFFFFFFF, just past the range and far beyond it, are refused without a
		// device call.
		uint32_t arg;
		long want;
		int32_t which;
	} flush[] = {{0, 0, FREAD}, {1, 0, FWRITE}, {2, 0, 0}, {3, -(long)EINVAL, -1},
	             {0xFFFFFFFF, -(long)EINVAL, -1}};
	for (const auto &f : flush) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x540B, f.arg), f.want);
		if (f.want != 0) {
			KT_EXPECT_EQ(dev.n, 0);
			continue;
		}
		KT_EXPECT_EQ(dev.cmd[0], 0x80047410u);
		int32_t w;
		memcpy(&w, dev.in, 4);
		KT_EXPECT_EQ(w, f.which);
	}
	// The console subcommand: only the keyboard report.
	for (uint8_t sub = 9; sub <= 13; sub++) {
		KT_ASSERT_EQ(copyout(&sub, (void *)UBUF, 1), 0);
		KT_EXPECT_EQ(lio(fd, 0x541C, (uint32_t)UBUF), sub == 11 ? 0 : -(long)EINVAL);
	}
	KT_EXPECT_EQ(lio(fd, 0x541C, 0x1000), -(long)EFAULT);
	// Line disciplines both ways.
	static const struct {
		// The numbers differ on the two sides except for 0: setting Linux discipline 1 must send
		// 4, and a native 4 must read back as 1.
		int32_t lnx, native;
	} disc[] = {{0, 0}, {1, 4}, {3, 5}, {4, 6}};
	for (const auto &d : disc) {
		KT_ASSERT_EQ(copyout(&d.lnx, (void *)UBUF, 4), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5423, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x8004741Bu);
		int32_t w;
		memcpy(&w, dev.in, 4);
		KT_EXPECT_EQ(w, d.native);
		// The reply is set before the reset, which keeps it, so the following read command returns
		// it.
		memcpy(dev.reply, &d.native, 4);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5424, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x4004741Au);
		KT_EXPECT_EQ((int32_t)rd32(uget()), d.lnx);
	}
	static const int32_t baddisc[] = {2, 5, -1, 7};
	for (int32_t d : baddisc) {
		KT_ASSERT_EQ(copyout(&d, (void *)UBUF, 4), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5423, (uint32_t)UBUF), -(long)EINVAL);
		KT_EXPECT_EQ(dev.n, 0);
	}
	// A native discipline with no Linux number is not an error when read: the call succeeds and
	// stores -1. When setting, an unknown Linux number is refused before the device is asked.
	static const int32_t badnative[] = {1, 2, 3, 7};
	for (int32_t d : badnative) {
		memcpy(dev.reply, &d, 4);
		KT_EXPECT_EQ(lio(fd, 0x5424, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ((int32_t)rd32(uget()), -1);
	}
	KT_EXPECT_EQ(lio(fd, 0x5423, 0x1000), -(long)EFAULT);
	// Commands handed on as they are: the native number the device sees.
	static const struct {
		// Native numbers carry direction and size, which the Linux ones here do not: 0x5413
		// becomes 0x40087468, an out command of 8 bytes. A wrong size would make the device copy
		// the wrong number of bytes.
		uint32_t lnx, native;
	} pass[] = {
	    {0x540C, 0x2000740D}, {0x540D, 0x2000740E}, {0x540F, 0x40047477},
	    {0x5410, 0x80047476}, {0x5413, 0x40087468}, {0x5414, 0x80087467},
	    {0x5415, 0x4004746A}, {0x5416, 0x8004746C}, {0x5417, 0x8004746B},
	    {0x5418, 0x8004746D}, {0x541B, 0x4004667F}, {0x541D, 0x80047462},
	    {0x5421, 0x8004667E}, {0x5422, 0x20007471}, {0x5452, 0x8004667D},
	};
	for (const auto &p : pass) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, p.lnx, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], p.native);
	}
	// 0x6601 and 0x7401 bear the group bytes 0x66 and 0x74 that native commands use, as in
	// 0x4004667F and 0x2000740D; given as Linux numbers they must not get through.
	static const uint32_t unknown[] = {0x5400, 0x540A, 0x540E, 0x5411, 0x5412, 0x5419,
	    0x541A, 0x541E, 0x5420, 0x5425, 0x5451, 0x5453, 0x6601, 0x7401};
	for (uint32_t c : unknown) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, c, (uint32_t)UBUF), -(long)EINVAL);
		KT_EXPECT_EQ(dev.n, 0);
	}
}

// Tape operations are translated by number and sent to the device; the generic SCSI commands in
// this test are checked by their results and, for one, by the word stored.
KTEST(linux_ioctl, tape_and_generic_scsi_commands)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// Tape operations: Linux number -> native number.
	static const struct {
		// The numbering shifts partway: 1 to 4 agree, 5 is native 0, and from 6 on each has its
		// own pairing, so operation 6 must arrive as 5.
		int16_t lnx, native;
	} ops[] = {
	    {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {6, 5}, {7, 6}, {8, 7}, {9, 8}, {12, 10},
	    {13, 9}, {20, 14}, {21, 15}, {32, 16},
	};
	for (const auto &o : ops) {
		const struct { int16_t op, pad; int32_t count; } lop = {o.lnx, 0, 0x1234567};
		KT_ASSERT_EQ(copyout(&lop, (void *)UBUF, 8), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x40086D01, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x80086D01u);
		static_assert(sizeof(lop) == 8);
		// The count 0x1234567 must pass unchanged as 67 45 23 01, and the two bytes between it and
		// the operation must be 0.
		const uint8_t want[8] = {(uint8_t)o.native, (uint8_t)(o.native >> 8), 0, 0,
		    0x67, 0x45, 0x23, 0x01};
		KT_EXPECT_EQ(memcmp(dev.in, want, 8), 0);
	}
	// Values from the gaps in the table above and from both ends of a 16-bit number, -1 among
	// them, so neither a plain upper bound nor an unsigned reading alone would do.
	static const int16_t badops[] = {0, 10, 11, 14, 19, 22, 31, 33, -1, 0x7FFF};
	for (int16_t op : badops) {
		const struct { int16_t op, pad; int32_t count; } lop = {op, 0, 1};
		KT_ASSERT_EQ(copyout(&lop, (void *)UBUF, 8), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x40086D01, (uint32_t)UBUF), -(long)EINVAL);
		KT_EXPECT_EQ(dev.n, 0);
	}
	KT_EXPECT_EQ(lio(fd, 0x40086D01, 0x1000), -(long)EFAULT);
	// The tape status: 36 bytes, the type word 1, the rest zero.
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x80246D02, (uint32_t)UBUF), 0);
	{
		const uint8_t *b = uget();
		KT_EXPECT_EQ(rd32(b), 1u);
		for (int i = 4; i < 36; i++)
			KT_EXPECT_EQ(b[i], 0);
		KT_EXPECT_EQ(b[36], 0xEE);
	}
	KT_EXPECT_EQ(lio(fd, 0x80106D03, (uint32_t)UBUF), -(long)ENODEV);

	// Generic SCSI: the answers without a command, and those refused.
	KT_EXPECT_EQ(lio(fd, 0x2202, 0), 60);
	// This answer is stored in user memory, while the 60 above is the return value of the call
	// itself.
	KT_EXPECT_EQ(lio(fd, 0x2282, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ((int32_t)rd32(uget()), 30125);
	static const struct {
		uint32_t c;
		long want;
	} sg[] = {
	    {0x2201, 0}, {0x2203, -(long)ENODEV}, {0x2205, -(long)ENODEV}, {0x2206, 0},
	    {0x226F, 0}, {0x2270, -(long)ENODEV}, {0x2272, -(long)ENODEV}, {0x2273, 0},
	    {0x2274, 0}, {0x2275, -(long)ENODEV}, {0x2276, -(long)ENODEV}, {0x2277, 0},
	    {0x2278, 0}, {0x2279, -(long)ENODEV}, {0x227F, -(long)ENODEV}, {0x2280, 0},
	    {0x2281, 0}, {0x2283, -(long)ENODEV}, {0x2284, -(long)ENODEV},
	    {0x2286, -(long)ENODEV}, {0x2289, -(long)ENODEV}, {0x228A, 0},
	};
	for (const auto &s : sg)
		KT_EXPECT_EQ(lio(fd, s.c, (uint32_t)UBUF), s.want);
}

namespace {

// A Linux SCSI-generic header (64 bytes) at UBUF, the command at UBUF+64.
struct lsg {
	// Laid out with 32-bit addresses, as the calling program has them. Of the directions tried
	// below, -2 becomes a native write and -3 a native read; others are refused.
	int32_t interface_id, dxfer_direction;
	uint8_t cmd_len, mx_sb_len;
	uint16_t iovec_count;
	uint32_t dxfer_len, dxferp, cmdp, sbp, timeout, flags;
	int32_t pack_id;
	uint32_t usr_ptr;
	// From here to the end are mostly results: the call fills in status, sense length, host
	// status, residue, duration and info, and the caller's earlier fields must come back as they
	// were.
	uint8_t status, masked_status, msg_status, sb_len_wr;
	uint16_t host_status, driver_status;
	int32_t resid;
	uint32_t duration, info;
};
// The record is copied to and from user memory as raw bytes, so any padding would shift the fields
// after it.
static_assert(sizeof(struct lsg) == 64);

// The areas do not overlap: the header ends at 64, the command starts there, and the 48 sense
// bytes checked from 128 end well before the data at 256.
constexpr vaddr_t SG_CMD = UBUF + 64, SG_SENSE = UBUF + 128, SG_DATA = UBUF + 256;

// Fills a valid request for 512 bytes. The status, residue and info start with junk, so a result
// the call forgets to write does not pass as 0.
struct lsg
lsg_make(int32_t dir, uint8_t cmdlen, uint8_t mxsb)
{
	struct lsg h;
	memset(&h, 0, sizeof(h));
	h.interface_id = 'S';
	h.dxfer_direction = dir;
	h.cmd_len = cmdlen;
	h.mx_sb_len = mxsb;
	h.dxfer_len = 512;
	h.dxferp = (uint32_t)SG_DATA;
	h.cmdp = (uint32_t)SG_CMD;
	h.sbp = (uint32_t)SG_SENSE;
	h.timeout = 4321;
	h.status = 0xEE;
	h.resid = -5;
	h.info = 0xEEEEEEEE;
	return h;
}

} // namespace

// Goes through the whole trip of one SCSI command: Linux header to native request, native reply to
// Linux results, then the requests refused before the device is asked and the errors met after it.
KTEST(linux_ioctl, generic_scsi_command_record_both_ways)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// One byte more than the longest command accepted, so the 17-byte request below has all its
	// bytes readable and is refused for its length, not for a fault.
	uint8_t cdb[17];
	for (int i = 0; i < 17; i++)
		cdb[i] = (uint8_t)(0xA0 + i);
	KT_ASSERT_EQ(copyout(cdb, (void *)SG_CMD, sizeof(cdb)), 0);
	// The reply the peripheral gives, by the native result.
	static const struct {
		// The native result selects the host status: 1 gives 3, 2 gives 2, 4 and 5 give 7, while 0
		// and 3 give 0. Sense is cut to the caller's room: 18 bytes with room for 17 report 17,
		// and with room for 0 none.
		uint8_t retsts, status, senselen, mxsb;
		uint32_t used;
		uint16_t host;
		uint8_t sb;
	} rows[] = {
	    {0, 0, 0, 32, 512, 0, 0}, {1, 0, 0, 32, 0, 3, 0}, {2, 8, 0, 32, 0, 2, 0},
	    {3, 2, 18, 32, 100, 0, 18}, {3, 2, 18, 18, 100, 0, 18}, {3, 2, 18, 17, 100, 0, 17},
	    {3, 2, 18, 0, 100, 0, 0}, {4, 0, 0, 32, 0, 7, 0}, {5, 0, 0, 32, 0, 7, 0},
	};
	for (const auto &r : rows) {
		struct lsg h = lsg_make(-3, 10, r.mxsb);
		KT_ASSERT_EQ(copyout(&h, (void *)UBUF, sizeof(h)), 0);
		uint8_t clear[48];
		memset(clear, 0xEE, sizeof(clear));
		KT_ASSERT_EQ(copyout(clear, (void *)SG_SENSE, sizeof(clear)), 0);
		struct scsi_user_cmd rep;
		memset(&rep, 0, sizeof(rep));
		rep.status = r.status;
		rep.retsts = r.retsts;
		rep.senselen_used = r.senselen;
		for (int i = 0; i < 48; i++)
			rep.sense[i] = (uint8_t)(0x70 + i);
		rep.datalen_used = r.used;
		memcpy(dev.reply, &rep, sizeof(rep));
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x2285, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], (uint32_t)SCSI_IOC_COMMAND);
		struct scsi_user_cmd req;
		memcpy(&req, dev.in, sizeof(req));
		KT_EXPECT_EQ(req.flags, SUC_READ);
		KT_EXPECT_EQ(req.cmdlen, 10);
		KT_EXPECT_EQ(memcmp(req.cmd, cdb, 10), 0);
		// User memory holds 0xAA at this place, so a 0 shows that just the 10 bytes of the stated
		// length were taken.
		KT_EXPECT_EQ(req.cmd[10], 0);
		KT_EXPECT_EQ(req.timeout, 4321u);
		KT_EXPECT_EQ(req.databuf, (uint32_t)SG_DATA);
		KT_EXPECT_EQ(req.datalen, 512u);
		struct lsg back;
		KT_ASSERT_EQ(copyin((const void *)UBUF, &back, sizeof(back)), 0);
		KT_EXPECT_EQ(back.status, r.status);
		KT_EXPECT_EQ(back.masked_status, 0);
		KT_EXPECT_EQ(back.host_status, r.host);
		KT_EXPECT_EQ(back.driver_status, 0);
		KT_EXPECT_EQ(back.sb_len_wr, r.sb);
		// What was asked minus what was used: with 100 of the 512 bytes used, 412 are left over.
		KT_EXPECT_EQ(back.resid, (int32_t)(512 - r.used));
		// The duration comes back equal to the request's timeout, 4321; it is not a measured time.
		KT_EXPECT_EQ(back.duration, 4321u);
		KT_EXPECT_EQ(back.info, 0u);
		KT_EXPECT_EQ(back.interface_id, 'S');
		KT_EXPECT_EQ(back.dxfer_len, 512u);
		uint8_t sense[48];
		KT_ASSERT_EQ(copyin((const void *)SG_SENSE, sense, sizeof(sense)), 0);
		// The bytes past the reported sense length must still hold the 0xEE painted above, since
		// the device's buffer has values in all 48.
		for (int i = 0; i < 48; i++)
			KT_EXPECT_EQ(sense[i], i < r.sb ? 0x70 + i : 0xEE);
	}
	// Directions, command lengths, vectors.
	static const struct {
		// 16 command bytes are the most accepted and 0 are allowed too. A single-entry vector is
		// refused with its own error, EOPNOTSUPP, although its direction and length are valid.
		int32_t dir;
		uint8_t cmdlen;
		uint16_t iov;
		long want;
		uint32_t flags;
	} reqs[] = {
	    {-2, 6, 0, 0, SUC_WRITE}, {-3, 16, 0, 0, SUC_READ}, {-3, 17, 0, -(long)EINVAL, 0},
	    {-1, 6, 0, -(long)EINVAL, 0}, {-4, 6, 0, -(long)EINVAL, 0}, {0, 6, 0, -(long)EINVAL, 0},
	    {-3, 6, 1, -(long)EOPNOTSUPP, 0}, {-3, 0, 0, 0, SUC_READ},
	};
	// Clears the last row's reply, so the accepted requests see result 0 and no sense.
	memset(dev.reply, 0, sizeof(dev.reply));
	for (const auto &q : reqs) {
		struct lsg h = lsg_make(q.dir, q.cmdlen, 32);
		h.iovec_count = q.iov;
		KT_ASSERT_EQ(copyout(&h, (void *)UBUF, sizeof(h)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x2285, (uint32_t)UBUF), q.want);
		if (q.want != 0) {
			KT_EXPECT_EQ(dev.n, 0);
			continue;
		}
		struct scsi_user_cmd req;
		memcpy(&req, dev.in, sizeof(req));
		KT_EXPECT_EQ(req.flags, q.flags);
		KT_EXPECT_EQ(req.cmdlen, q.cmdlen);
		KT_EXPECT_EQ(memcmp(req.cmd, cdb, q.cmdlen), 0);
	}
	// Records out of reach; the device's own error.
	KT_EXPECT_EQ(lio(fd, 0x2285, 0x1000), -(long)EFAULT);
	{
		struct lsg h = lsg_make(-3, 6, 32);
		// The command bytes are fetched before the device is called, so a bad address here leaves
		// the count at 0.
		h.cmdp = 0x1000;
		KT_ASSERT_EQ(copyout(&h, (void *)UBUF, sizeof(h)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x2285, (uint32_t)UBUF), -(long)EFAULT);
		KT_EXPECT_EQ(dev.n, 0);
		h = lsg_make(-3, 6, 32);
		h.sbp = 0x1000;
		KT_ASSERT_EQ(copyout(&h, (void *)UBUF, sizeof(h)), 0);
		struct scsi_user_cmd rep;
		memset(&rep, 0, sizeof(rep));
		// With four sense bytes reported and room for 32, the call has something to copy to the
		// bad address; the fault therefore comes after the device has answered.
		rep.senselen_used = 4;
		memcpy(dev.reply, &rep, sizeof(rep));
		KT_EXPECT_EQ(lio(fd, 0x2285, (uint32_t)UBUF), -(long)EFAULT);
		h.sbp = (uint32_t)SG_SENSE;
		KT_ASSERT_EQ(copyout(&h, (void *)UBUF, sizeof(h)), 0);
		dev.error = EIO;
		KT_EXPECT_EQ(lio(fd, 0x2285, (uint32_t)UBUF), -(long)EIO);
		dev.error = 0;
	}
}

// Geometry and size come from the partition query first, with the disk's default label to fall
// back on. The steps remove one source after the other and check which values, or whose error, the
// caller then gets.
KTEST(linux_ioctl, disk_geometry_size_identify_and_floppy)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	static struct disklabel dflt, own;
	memset(&dflt, 0, sizeof(dflt));
	dflt.d_secsize = 512;
	dflt.d_nsectors = 63;
	dflt.d_ntracks = 16;
	// Too large for the 16-bit cylinder field of the small record, so cutting it shows; the other
	// label's 1234 fits.
	dflt.d_ncylinders = 70000;
	// Starts as a copy, then all four geometry fields are changed, so each answer tells which of
	// the two labels it came from.
	own = dflt;
	own.d_secsize = 2048;
	own.d_nsectors = 32;
	own.d_ntracks = 64;
	own.d_ncylinders = 1234;
	static struct partition part;
	memset(&part, 0, sizeof(part));
	part.p_size = 777777;
	part.p_offset = 2048;
	// This is what the default label query returns. The partition query does not read dev.reply,
	// so the two sources can be switched separately.
	memcpy(dev.reply, &dflt, sizeof(dflt));
	// With the partition and its label.
	dev.part = &part;
	dev.label = &own;
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x0301, (uint32_t)UBUF), 0);
	{
		// Heads 64, sectors 32, cylinders 1234 as D2 04, then the partition's start 2048 as 00 08
		// 00 00.
		static const uint8_t want[8] = {64, 32, 0xD2, 0x04, 0x00, 0x08, 0, 0};
		KT_EXPECT_EQ(memcmp(uget(), want, 8), 0);
		KT_EXPECT_EQ(uget()[8], 0xEE);
	}
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x0330, (uint32_t)UBUF), 0);
	{
		// The larger record has a 32-bit cylinder count, which moves the start to offset 8.
		static const uint8_t want[12] = {64, 32, 0, 0, 0xD2, 0x04, 0, 0, 0x00, 0x08, 0, 0};
		KT_EXPECT_EQ(memcmp(uget(), want, 12), 0);
		KT_EXPECT_EQ(uget()[12], 0xEE);
	}
	KT_EXPECT_EQ(lio(fd, 0x0331, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(lio(fd, 0x1260, (uint32_t)UBUF), 0);
	// The partition's own size, not the product of the label's geometry, which would be 32 * 64 *
	// 1234 = 2527232.
	KT_EXPECT_EQ(rd32(uget()), 777777u);
	KT_EXPECT_EQ(lio(fd, 0x1267, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget()), 2048u);
	// No partition: the default label, start 0, the whole disk's size
	// (the cylinder count cut to 16 bits in the small record).
	dev.part = nullptr;
	KT_EXPECT_EQ(lio(fd, 0x0301, (uint32_t)UBUF), 0);
	{
		// 70000 - 65536 = 4464, or 0x1170, so the bytes are 70 11. The larger record below keeps
		// the full 70000.
		const uint32_t cyl = 70000 & 0xFFFF;
		const uint8_t want[8] = {16, 63, (uint8_t)cyl, (uint8_t)(cyl >> 8), 0, 0, 0, 0};
		KT_EXPECT_EQ(memcmp(uget(), want, 8), 0);
	}
	KT_EXPECT_EQ(lio(fd, 0x0330, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget() + 4), 70000u);
	KT_EXPECT_EQ(rd32(uget() + 8), 0u);
	KT_EXPECT_EQ(lio(fd, 0x1260, (uint32_t)UBUF), 0);
	// Sectors times heads times cylinders of the default label: 70560000.
	KT_EXPECT_EQ(rd32(uget()), 63u * 16u * 70000u);
	KT_EXPECT_EQ(lio(fd, 0x1267, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget()), 512u);
	// A partition query that succeeds with nothing in it counts as none.
	dev.partref_empty = true;
	KT_EXPECT_EQ(lio(fd, 0x1260, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget()), 63u * 16u * 70000u);
	KT_EXPECT_EQ(lio(fd, 0x0330, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget() + 4), 70000u);
	dev.partref_empty = false;
	// Neither: the partition's error; the sector size the label's.
	dev.error = EIO;
	KT_EXPECT_EQ(lio(fd, 0x0301, (uint32_t)UBUF), -(long)EIO);
	KT_EXPECT_EQ(lio(fd, 0x1260, (uint32_t)UBUF), -(long)EIO);
	KT_EXPECT_EQ(lio(fd, 0x1267, (uint32_t)UBUF), -(long)EIO);
	dev.error = 0;
	// Fails only the default label, with no partition set either, so the two errors can be told
	// apart: the sector size reports the label's ENXIO, the geometry the partition query's ENOTTY.
	dev.fail_cmd = (uint32_t)DIOCGDEFAULTLABEL;
	dev.fail_error = ENXIO;
	KT_EXPECT_EQ(lio(fd, 0x1267, (uint32_t)UBUF), -(long)ENXIO);
	KT_EXPECT_EQ(lio(fd, 0x0301, (uint32_t)UBUF), -(long)ENOTTY);
	// With a partition present its size is found without the default label, which still fails at
	// this point.
	dev.part = &part;
	KT_EXPECT_EQ(lio(fd, 0x1260, (uint32_t)UBUF), 0);
	KT_EXPECT_EQ(rd32(uget()), 777777u);
	dev.fail_cmd = 0;
	KT_EXPECT_EQ(lio(fd, 0x0301, 0x1000), -(long)EFAULT);
	static const uint32_t otherblk[] = {0x1261, 0x125F, 0x1268, 0x1272};
	for (uint32_t c : otherblk)
		KT_EXPECT_EQ(lio(fd, c, (uint32_t)UBUF), -(long)ENOTTY);
	// Identify: the disk's ATA command, 142 or 512 bytes.
	static const struct {
		uint32_t c, len;
	} ident[] = {{0x0307, 142}, {0x030D, 512}};
	for (const auto &i : ident) {
		memset(dev.reply, 0, sizeof(dev.reply));
		dev_reset();
		KT_EXPECT_EQ(lio(fd, i.c, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], (uint32_t)WD_IOC_ATACMD);
		struct atareq req;
		memcpy(&req, dev.in, sizeof(req));
		KT_EXPECT_EQ(req.flags, ATACMD_READ);
		KT_EXPECT_EQ(req.command, 0xEC);
		// The native request carries the caller's own address, so the data would go directly to
		// user memory and not through a copy made by the translator.
		KT_EXPECT_EQ(req.databuf, (uint32_t)UBUF);
		KT_EXPECT_EQ(req.datalen, i.len);
		KT_EXPECT_EQ(req.timeout, 1000u);
		struct atareq rep;
		memset(&rep, 0, sizeof(rep));
		// The device call itself succeeds here and the failure stands only in the record it
		// returns; the translator must look there and answer EIO.
		rep.retsts = ATACMD_ERROR;
		memcpy(dev.reply, &rep, sizeof(rep));
		KT_EXPECT_EQ(lio(fd, i.c, (uint32_t)UBUF), -(long)EIO);
	}
	// The other disk commands: refused, or answered with nothing.
	static const struct {
		uint32_t c;
		long want;
	} hd[] = {
	    {0x0302, -(long)EINVAL}, {0x0303, 0}, {0x0304, -(long)EINVAL}, {0x0305, 0},
	    {0x0308, -(long)EINVAL}, {0x030C, -(long)EINVAL}, {0x030E, 0}, {0x031B, 0},
	    {0x031C, -(long)EINVAL}, {0x031F, -(long)EINVAL}, {0x0320, 0},
	    {0x0321, -(long)EINVAL}, {0x032A, -(long)EINVAL}, {0x032B, 0},
	};
	for (const auto &h : hd)
		KT_EXPECT_EQ(lio(fd, h.c, (uint32_t)UBUF), h.want);
	// The floppy drive's state record.
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x80340213, (uint32_t)UBUF), 0);
	{
		const uint8_t *b = uget();
		for (int i = 0; i < 52; i++) {
			// The expected record is zero but for five bytes: 0x20 at 0, 1 at 18, 22 and 32, and 2
			// at 20. The command's size field, 0x34, is its length of 52.
			const uint8_t want = i == 0 ? 0x20 : i == 18 || i == 22 || i == 32 ? 1
			                   : i == 20 ? 2 : 0;
			KT_EXPECT_EQ(b[i], want);
		}
		KT_EXPECT_EQ(b[52], 0xEE);
	}
	ufill(0xEE);
	KT_EXPECT_EQ(lio(fd, 0x80340214, (uint32_t)UBUF), 0);
	// This one succeeds without writing the record, so the painted byte stays.
	KT_EXPECT_EQ(uget()[0], 0xEE);
}

// CD and DVD commands, from those that only change their number to those whose records are
// rebuilt, with addresses shifted and half-bytes swapped on the way back.
KTEST(linux_ioctl, cdrom_commands_and_records)
{
	vfs_boot(0);
	const int fd = dev_open();
	KT_ASSERT(fd >= 0);
	// One native command each, no data.
	static const struct {
		uint32_t lnx, native;
	} simple[] = {
	    {0x5301, 0x20006313}, {0x5302, 0x20006314}, {0x5307, 0x20006317},
	    {0x5308, 0x20006316}, {0x5309, 0x20006318}, {0x5312, 0x20006315},
	    {0x5319, 0x2000631B},
	};
	for (const auto &s : simple) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, s.lnx, 0), 0);
		KT_EXPECT_EQ(dev.n, 1);
		KT_EXPECT_EQ(dev.cmd[0], s.native);
		dev.error = EIO;
		KT_EXPECT_EQ(lio(fd, s.lnx, 0), -(long)EIO);
		dev.error = 0;
	}
	// Doors and trays by argument.
	static const struct {
		// The first command sends 0x20006319 for 1 alone, and 2 counts like 0. The second has the
		// opposite sense: 0 gives 0x20006319 and 1 gives 0x2000631A.
		uint32_t c, arg, native;
	} doors[] = {
	    {0x530F, 1, 0x20006319}, {0x530F, 0, 0x2000631A}, {0x530F, 2, 0x2000631A},
	    {0x5329, 0, 0x20006319}, {0x5329, 1, 0x2000631A}, {0x5330, 1, 0x20006311},
	    {0x5330, 0, 0x20006312},
	};
	for (const auto &d : doors) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, d.c, d.arg), 0);
		KT_EXPECT_EQ(dev.cmd[0], d.native);
	}
	// Records in: their bytes as they are, under the native command.
	static const struct {
		uint32_t c, native;
		size_t len;
	} ins[] = {{0x5303, 0x80066319, 6}, {0x5304, 0x80046301, 4}, {0x530A, 0x8004630B, 4}};
	uint8_t rec[16];
	for (int i = 0; i < 16; i++)
		rec[i] = (uint8_t)(0x31 + i);
	for (const auto &r : ins) {
		KT_ASSERT_EQ(copyout(rec, (void *)UBUF, sizeof(rec)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, r.c, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], r.native);
		// User memory has 16 bytes ready, but the device must get just the record's length, for
		// example 6 for 0x80066319.
		KT_EXPECT_EQ(dev.inlen, r.len);
		KT_EXPECT_EQ(memcmp(dev.in, rec, r.len), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, r.c, 0x1000), -(long)EFAULT);
		KT_EXPECT_EQ(dev.n, 0);
	}
	// Play by blocks: a 32-bit start, a 16-bit length widened.
	{
		// The start is 0x12345678 and the length 0x1122; the native record has 32 bits for the
		// length, so two zero bytes follow it.
		const uint8_t lb[6] = {0x78, 0x56, 0x34, 0x12, 0x22, 0x11};
		KT_ASSERT_EQ(copyout(lb, (void *)UBUF, sizeof(lb)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5317, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x80086302u);
		static const uint8_t want[8] = {0x78, 0x56, 0x34, 0x12, 0x22, 0x11, 0, 0};
		KT_EXPECT_EQ(memcmp(dev.in, want, 8), 0);
	}
	// Records out: the table of contents' header (first and last track),
	// the volume.
	{
		// The native header has two bytes ahead of the track numbers. The Linux one holds only
		// first and last track, so 1 and 9 move to the front and the third byte stays untouched.
		static const uint8_t h[4] = {0x00, 0x12, 0x01, 0x09};
		memcpy(dev.reply, h, 4);
		ufill(0xEE);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5305, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x40046304u);
		KT_EXPECT_EQ(uget()[0], 0x01);
		KT_EXPECT_EQ(uget()[1], 0x09);
		KT_EXPECT_EQ(uget()[2], 0xEE);
		static const uint8_t v[4] = {10, 20, 30, 40};
		memcpy(dev.reply, v, 4);
		ufill(0xEE);
		KT_EXPECT_EQ(lio(fd, 0x5313, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(memcmp(uget(), v, 4), 0);
		KT_EXPECT_EQ(uget()[4], 0xEE);
	}
	// One entry of the table: the native entry's control and address in
	// the Linux entry, in block or minute-second-frame form.
	static const struct {
		// In form 1 the four address bytes pass as they are. In form 2 the leading native byte is
		// dropped: 11 22 33 44 becomes 22 33 44 00.
		uint8_t format;
		uint8_t want[4];
		long result;
	} toc[] = {
	    {1, {0x11, 0x22, 0x33, 0x44}, 0}, {2, {0x22, 0x33, 0x44, 0x00}, 0},
	    {0, {0}, -(long)EINVAL}, {3, {0}, -(long)EINVAL},
	};
	for (const auto &t : toc) {
		memset(dev.reply, 0, 808);
		// The two halves of this byte are the other way round in the Linux entry, so 0x14 must
		// come out as 0x41.
		dev.reply[8 + 1] = 0x14; // adr 1, control 4 in the native order
		dev.reply[8 + 4] = 0x11;
		dev.reply[8 + 5] = 0x22;
		dev.reply[8 + 6] = 0x33;
		dev.reply[8 + 7] = 0x44;
		const uint8_t te[12] = {5, 0, t.format, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0x99, 0, 0, 0};
		KT_ASSERT_EQ(copyout(te, (void *)UBUF, sizeof(te)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5306, (uint32_t)UBUF), t.result);
		// Checked for the refused forms too: the device is asked first, and a form other than 1 or
		// 2 gives EINVAL only afterwards.
		KT_EXPECT_EQ(dev.cmd[0], 0xC3286305u);
		KT_EXPECT_EQ(dev.in[0], t.format);
		KT_EXPECT_EQ(dev.in[1], 5);
		KT_EXPECT_EQ(dev.in[2] | dev.in[3] << 8, 8);
		if (t.result != 0)
			continue;
		const uint8_t *b = uget();
		KT_EXPECT_EQ(b[0], 5);
		KT_EXPECT_EQ(b[1], 0x41);
		KT_EXPECT_EQ(b[2], t.format);
		KT_EXPECT_EQ(memcmp(b + 4, t.want, 4), 0);
		// The byte after the address belongs to the caller and must keep the 0x99 it was given.
		KT_EXPECT_EQ(b[8], 0x99);
	}
	KT_EXPECT_EQ(lio(fd, 0x5306, 0x1000), -(long)EFAULT);
	// The sub-channel: status, control, track, both addresses.
	{
		memset(dev.reply, 0, 60);
		dev.reply[0] = 2; // the device keeps the request's address form
		// The 60-byte command is a 12-byte request followed by 48 bytes of data, the length
		// checked below at offset 4 of the request.
		uint8_t *buf = dev.reply + 12;
		buf[1] = 0x11;      // audio status
		buf[5] = 0x14;      // adr and control
		buf[6] = 3;         // track
		buf[7] = 2;         // index
		buf[8] = 0, buf[9] = 1, buf[10] = 2, buf[11] = 3;
		buf[12] = 0, buf[13] = 4, buf[14] = 5, buf[15] = 6;
		uint8_t sc[16];
		memset(sc, 0xEE, sizeof(sc));
		sc[0] = 2;
		KT_ASSERT_EQ(copyout(sc, (void *)UBUF, sizeof(sc)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x530B, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0xC03C6303u);
		KT_EXPECT_EQ(dev.in[0], 2);
		KT_EXPECT_EQ(dev.in[1], 2);
		KT_EXPECT_EQ(rd32(dev.in + 4), 48u);
		const uint8_t *b = uget();
		KT_EXPECT_EQ(b[0], 2);
		KT_EXPECT_EQ(b[1], 0x11);
		KT_EXPECT_EQ(b[2], 0x41);
		KT_EXPECT_EQ(b[3], 0xEE);
		KT_EXPECT_EQ(b[4], 2);
		// Each native address has a leading zero byte; the Linux form starts with the first real
		// one, so 0 1 2 3 becomes 1 2 3 0.
		static const uint8_t addrs[8] = {1, 2, 3, 0, 4, 5, 6, 0};
		KT_EXPECT_EQ(memcmp(b + 8, addrs, 8), 0);
		dev.error = EIO;
		KT_EXPECT_EQ(lio(fd, 0x530B, (uint32_t)UBUF), -(long)EIO);
		dev.error = 0;
		KT_EXPECT_EQ(lio(fd, 0x530B, 0x1000), -(long)EFAULT);
	}
	// Multisession: the first session's address and whether there are more.
	static const struct {
		// The last value is 1 when the last session number is greater than the first, and 0 when
		// they are equal.
		uint8_t first, last, xa;
	} ms[] = {{1, 1, 0}, {1, 2, 1}};
	for (const auto &m : ms) {
		memset(dev.reply, 0, 808);
		// Both commands of this call read the same reply: the 4-byte header query uses bytes 2 and
		// 3, and the table query that follows uses the entry starting at byte 8.
		dev.reply[2] = m.first;
		dev.reply[3] = m.last;
		dev.reply[8 + 4] = 0;
		dev.reply[8 + 5] = 0x21;
		dev.reply[8 + 6] = 0x32;
		dev.reply[8 + 7] = 0x43;
		uint8_t r[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 2, 0xEE, 0xEE};
		KT_ASSERT_EQ(copyout(r, (void *)UBUF, sizeof(r)), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, 0x5310, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], 0x40046304u);
		KT_EXPECT_EQ(dev.cmd[1], 0xC3286305u);
		KT_EXPECT_EQ(dev.in[0], 2);
		KT_EXPECT_EQ(dev.in[1], 0);
		// Room for 100 entries of 8 bytes, whereas the single-entry read above asks for 8 bytes.
		KT_EXPECT_EQ(dev.in[2] | dev.in[3] << 8, 800);
		const uint8_t *b = uget();
		const uint8_t want[8] = {0x21, 0x32, 0x43, 0, m.xa, 2, 0xEE, 0xEE};
		KT_EXPECT_EQ(memcmp(b, want, 8), 0);
	}
	{
		uint8_t r[8] = {0, 0, 0, 0, 0, 7, 0, 0};
		KT_ASSERT_EQ(copyout(r, (void *)UBUF, sizeof(r)), 0);
		KT_EXPECT_EQ(lio(fd, 0x5310, (uint32_t)UBUF), -(long)EINVAL);
		KT_EXPECT_EQ(lio(fd, 0x5310, 0x1000), -(long)EFAULT);
	}
	// The DVD records through and back.
	static const struct {
		uint32_t c, native;
		size_t len;
	} dvd[] = {{0x5390, 0xC8086400, 2056}, {0x5391, 0xC8086401, 2056}, {0x5392, 0xC0106402, 16}};
	for (const auto &d : dvd) {
		static uint8_t in[2056], out[2056];
		for (size_t i = 0; i < d.len; i++) {
			// The two patterns differ at each offset, since i * 7 and i * 5 + 1 would need 2 * i
			// to equal 1 modulo 256. Bytes that went the wrong way therefore cannot pass.
			in[i] = (uint8_t)(i * 7);
			dev.reply[i] = (uint8_t)(i * 5 + 1);
		}
		KT_ASSERT_EQ(copyout(in, (void *)UBUF, d.len), 0);
		dev_reset();
		KT_EXPECT_EQ(lio(fd, d.c, (uint32_t)UBUF), 0);
		KT_EXPECT_EQ(dev.cmd[0], d.native);
		KT_EXPECT_EQ(memcmp(dev.in, in, d.len), 0);
		KT_ASSERT_EQ(copyin((const void *)UBUF, out, d.len), 0);
		KT_EXPECT_EQ(memcmp(out, dev.reply, d.len), 0);
	}
	// Answered with nothing, not there, unknown.
	static const struct {
		uint32_t c;
		long want;
	} rest[] = {
	    {0x5320, 0}, {0x5321, 0}, {0x5322, -(long)ENOSYS}, {0x5323, -(long)ENOSYS},
	    {0x5325, -(long)ENOSYS}, {0x5326, -(long)ENOSYS}, {0x5327, -(long)ENOSYS},
	    {0x5328, -(long)ENOSYS}, {0x5331, -(long)ENOSYS}, {0x5324, -(long)EINVAL},
	    {0x5300, -(long)EINVAL}, {0x530C, -(long)EINVAL}, {0x5311, -(long)EINVAL},
	    {0x5332, -(long)EINVAL}, {0x5393, -(long)EINVAL},
	};
	for (const auto &r : rest) {
		dev_reset();
		KT_EXPECT_EQ(lio(fd, r.c, (uint32_t)UBUF), r.want);
		KT_EXPECT_EQ(dev.n, 0);
	}
	// The groups with no translator.
	static const uint32_t none[] = {0x7201, 0x0101, 0x5501, 0xFF01};
	for (uint32_t c : none) {
		dev_reset();
		// Group 0x72 is answered with ENOSYS while the other groups give EINVAL; none of them
		// reaches the device.
		KT_EXPECT_EQ(lio(fd, c, (uint32_t)UBUF), c == 0x7201 ? -(long)ENOSYS : -(long)EINVAL);
		KT_EXPECT_EQ(dev.n, 0);
	}
}
