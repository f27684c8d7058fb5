// The OSS sound commands over a native sound device played by the test:
// the digital-audio settings, the mixer's description cache and levels,
// and the sequencer's synthesiser record.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

int	oss_ioctl_audio(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_mixer(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_sequencer(struct lwp *, int, uint32_t, uint32_t, register_t *);

namespace {

// The native records as the device sees them (words unless said).
struct fake_dev {
	uint32_t info[34];	// 136-byte audio information
	uint8_t level[8][2];	// per mixer device, two channels
	int32_t source_ord;
	uint32_t last_seq_device;
	uint32_t max_block, max_hiwat;	// what the device keeps at most (0: any)
	uint32_t cmds[16];		// the audio commands of no record, in order
	int ncmds;
	int32_t setfd, nbio;
	struct { int32_t enc, prec; } encs[8];	// what the encoding list holds
	int nenc;
	int32_t props;
	int sets;			// information writes
	int info_error;			// answered to information reads
	uint8_t seq_in[8];		// the last sequencer record in
} D;

enum : uint32_t { W_PLAY_RATE = 0, W_PLAY_CH = 1, W_PLAY_PREC = 2, W_PLAY_ENC = 3,
	W_PLAY_SEEK = 6, W_PLAY_BUFSZ = 8, W_BLOCK = 29, W_HIWAT = 30 };

// index, label, type (1 enum, 3 value), channels
const struct {
	const char *label;
	int type, channels;
} mixer[] = {
    {"outputs.master", 3, 2}, {"inputs.mic", 3, 1}, {"inputs.cd", 3, 2}, {"inputs.tone", 3, 1},
    {"source", 1, 0},
};

void
put_label(uint8_t *at, const char *s)
{
	memset(at, 0, 20);
	memcpy(at, s, strlen(s));
}

int
fake_ioctl(struct file *, u_long cmd, void *data)
{
	uint8_t *b = (uint8_t *)data;
	int32_t *w = (int32_t *)data;
	switch ((uint32_t)cmd) {
	case 0x40884123:
		if (D.info_error != 0)
			return D.info_error;
		memcpy(data, D.info, sizeof(D.info));
		return 0;
	case 0xC0884116:
		D.sets++;
		for (size_t i = 0; i < 34; i++)
			if ((uint32_t)w[i] != 0xFFFFFFFFu)
				D.info[i] = (uint32_t)w[i];
		if (D.max_block != 0 && D.info[W_BLOCK] > D.max_block)
			D.info[W_BLOCK] = D.max_block;
		if (D.max_hiwat != 0 && D.info[W_HIWAT] > D.max_hiwat)
			D.info[W_HIWAT] = D.max_hiwat;
		return 0;
	case 0xC32C4D02: {
		const int i = w[0];
		if (i < 0 || i >= (int)__arraycount(mixer))
			return ENXIO;
		memset(b + 4, 0, 0x32C - 4);
		put_label(b + 4, mixer[i].label);
		w[6] = mixer[i].type;
		if (mixer[i].type == 3) {
			w[15] = mixer[i].channels;	// after the 20-byte units label
		} else {
			// members: mic ord 5, cd ord 6, something without a level ord 7
			static const char *const names[] = {"inputs.mic", "inputs.cd", "inputs.phono"};
			w[10] = 3;
			for (int m = 0; m < 3; m++) {
				put_label(b + 44 + 24 * m, names[m]);
				const int32_t ord = 5 + m;
				memcpy(b + 44 + 24 * m + 20, &ord, 4);
			}
		}
		return 0;
	}
	case 0xC0144D00:
	case 0xC0144D01: {
		const int dev = w[0];
		if (dev == 4) {
			if (w[1] != 1)
				return EINVAL;
			if (cmd == 0xC0144D00)
				w[2] = D.source_ord;
			else
				D.source_ord = w[2];
			return 0;
		}
		if (dev < 0 || dev > 3 || w[1] != 3 || w[2] != mixer[dev].channels)
			return EINVAL;
		for (int c = 0; c < w[2]; c++)
			if (cmd == 0xC0144D00)
				b[12 + c] = D.level[dev][c];
			else
				D.level[dev][c] = b[12 + c];
		return 0;
	}
	case 0x4030411B:
		memset(data, 'v', 48);	// a name filling its 16 bytes
		memcpy(data, "fake sound card!", 16);
		return 0;
	case 0xC0385102:
		D.last_seq_device = (uint32_t)w[8];
		memset(data, 0, 32);
		memcpy(data, "a synthesiser with a long name for one", 32);
		w[9] = 2;	// type
		w[10] = 7;	// subtype none of the known
		w[11] = 24;	// voices
		w[12] = 128;	// bank size
		w[13] = 0xF;	// flags
		return 0;
	case 0x20004117: // drain
	case 0x20004118: // flush
		if (D.ncmds < 16)
			D.cmds[D.ncmds++] = (uint32_t)cmd;
		return 0;
	case 0x8004667E:
		D.nbio = w[0];
		return 0;
	case 0xC004411E:
		D.setfd = w[0];
		return 0;
	case 0xC020411C:
		if (w[0] < 0 || w[0] >= D.nenc)
			return EINVAL;
		w[5] = D.encs[w[0]].enc;
		w[6] = D.encs[w[0]].prec;
		return 0;
	case 0x40044122:
		w[0] = D.props;
		return 0;
	case 0x400C4120:
	case 0x400C4121: {
		const int32_t base = cmd == 0x400C4120 ? 1 : 4;
		w[0] = base, w[1] = base + 1, w[2] = base + 2;
		return 0;
	}
	default:
		if ((((uint32_t)cmd >> 8) & 0xFF) != 0x51)
			return ENOTTY;
		// The sequencer's commands: logged; reads answer 77, read-writes
		// one more than they were given.
		if (D.ncmds < 16)
			D.cmds[D.ncmds++] = (uint32_t)cmd;
		if ((cmd & 0xC0000000u) == 0xC0000000u)
			w[0] += 1;
		else if ((cmd & 0x40000000u) != 0)
			w[0] = 77;
		else if ((cmd & 0x80000000u) != 0)
			memcpy(D.seq_in, data, (((uint32_t)cmd >> 16) & 0x1FFF) < 8 ? 4 : 8);
		return 0;
	}
}

const struct fileops fake_ops = {
	nullptr, nullptr, fake_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

// A descriptor on the fake device: a character vnode with the given
// device number, or a descriptor of no vnode at all.
int
open_fake(bool chr, dev_t rdev)
{
	struct file *fp;
	int fd;
	KASSERT(fd_allocfile(&fp, &fd) == 0);
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &fake_ops;
	if (chr) {
		char name[16];
		snprintf(name, sizeof(name), "mixer%u", (unsigned)rdev);
		struct tnode *tn = testfs_mknode(vfs_rootnode(), name, VCHR, nullptr);
		tn->tn_rdev = rdev;
		struct vnode *vp;
		KASSERT(testfs_vget(vfs_rootmount, tn, &vp) == 0);
		fp->f_type = DTYPE_VNODE;
		fp->f_data = vp;
	} else {
		fp->f_type = DTYPE_MISC;
	}
	fd_affix(curproc, fp, (unsigned)fd);
	return fd;
}

int32_t
uget(void)
{
	int32_t v;
	KASSERT(copyin((const void *)UBUF, &v, 4) == 0);
	return v;
}

void
uset(int32_t v)
{
	KASSERT(copyout(&v, (void *)UBUF, 4) == 0);
}

using ossfn = int (*)(struct lwp *, int, uint32_t, uint32_t, register_t *);

int
call(ossfn f, int fd, uint32_t com, register_t *rv = nullptr)
{
	// A command's answer is 0 unless a test asks for it.
	register_t r[2] = {-7, -7};
	const int error = f(curlwp, fd, com, (uint32_t)UBUF, r);
	if (rv != nullptr)
		*rv = r[0];
	else if (error == 0)
		KT_EXPECT_EQ(r[0], 0);
	return error;
}

} // namespace

KTEST(oss, audio_formats_fragments_and_block_rounding)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	D.info[W_BLOCK] = 100;
	D.info[W_HIWAT] = 8;
	D.info[W_PLAY_SEEK] = 300;
	D.info[W_PLAY_BUFSZ] = 4096;
	const int fd = open_fake(false, 0);

	static const struct {
		uint32_t com;
		int32_t in;
		int err;
		int32_t out;
		uint32_t block, hiwat;
	} cases[] = {
	    {0xC0045005, 0x4, EINVAL, 0x4, 0, 0},	// IMA ADPCM cannot be set
	    {0xC0045005, 0x10, 0, 0x10, 0, 0},
	    {0xC0045005, 0x80, 0, 0x80, 0, 0},
	    {0xC004500A, 0x0004000B, 0, 0x0004000B, 2048, 4},
	    {0xC004500A, 0x0000000B, 0, 0x0000000B, 2048, 65536},
	    {0xC004500A, 0x00040003, EINVAL, 0x00040003, 0, 0},
	    {0xC004500A, 0x00040012, EINVAL, 0x00040012, 0, 0},
	    {0xC0045003, 5, 0, 1, 0, 0},	// stereo: channels - 1
	};
	for (const auto &c : cases) {
		uset(c.in);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, c.com), c.err);
		KT_EXPECT_EQ(uget(), c.out);
		if (c.block != 0) {
			KT_EXPECT_EQ(D.info[W_BLOCK], c.block);
			KT_EXPECT_EQ(D.info[W_HIWAT], c.hiwat);
		}
	}
	KT_EXPECT_EQ(D.info[W_PLAY_ENC], 8u);
	KT_EXPECT_EQ(D.info[W_PLAY_PREC], 16u);

	// The format read back for each native encoding and precision, in
	// the sound interface's published format bits.
	static const struct {
		uint32_t enc, prec;
		int err;
		int32_t fmt;
	} fmts[] = {
	    {1, 8, 0, 0x1}, {2, 8, 0, 0x2}, {5, 4, 0, 0x4}, {6, 16, 0, 0x10}, {6, 8, 0, 0x40},
	    {7, 16, 0, 0x20}, {7, 8, 0, 0x40}, {8, 16, 0, 0x80}, {8, 8, 0, 0x8},
	    {9, 16, 0, 0x100}, {9, 8, 0, 0x8}, {10, 8, 0, 0x40}, {11, 8, 0, 0x8},
	    {18, 16, 0, 0x400}, {3, 8, EINVAL, -1}, {19, 16, EINVAL, -1},
	};
	for (const auto &f : fmts) {
		D.info[W_PLAY_ENC] = f.enc;
		D.info[W_PLAY_PREC] = f.prec;
		uset(-1);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x80045005), f.err);
		if (uget() != f.fmt)
			KT_EXPECT_EQ(f.enc * 100 + f.prec, 0u);
		KT_EXPECT_EQ(uget(), f.fmt);
	}

	// A device that keeps less than asked: the answer is what it kept
	// (32 fragments of 8192 bytes become 16 of 3000, whose log is 11).
	D.max_block = 3000;
	D.max_hiwat = 16;
	uset(0x0020000D);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC004500A), 0);
	KT_EXPECT_EQ(uget(), 0x0010000B);
	KT_EXPECT_EQ(D.info[W_BLOCK], 3000u);
	KT_EXPECT_EQ(D.info[W_HIWAT], 16u);
	D.max_block = D.max_hiwat = 0;

	// Block size 100 becomes 128 before output space is worked out.
	D.info[W_BLOCK] = 100;
	D.info[W_HIWAT] = 8;
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x8010500C), 0);
	int32_t sp[4];
	KT_ASSERT_EQ(copyin((const void *)UBUF, sp, sizeof(sp)), 0);
	KT_EXPECT_EQ(D.info[W_BLOCK], 128u);
	KT_EXPECT_EQ(sp[0], 8 - 3);	// ceil(300 / 128) = 3
	KT_EXPECT_EQ(sp[1], 8);
	KT_EXPECT_EQ(sp[2], 128);
	KT_EXPECT_EQ(sp[3], 128 * 8 - 300);
	KT_EXPECT_EQ(call(oss_ioctl_audio, 99, 0x5000), EBADF);
}

KTEST(oss, mixer_description_levels_and_recording_source)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	const int fd = open_fake(true, 0x1234);

	// The masks the description gives: master 0, mic 7, cd 8; the two-channel
	// ones stereo; mic and cd recordable through the enumeration; a label no
	// row names ("tone") has no OSS device.
	static const struct {
		uint32_t com;
		int32_t out;
	} masks[] = {
	    {0x80044DFE, (1 << 0) | (1 << 7) | (1 << 8)},
	    {0x80044DFB, (1 << 0) | (1 << 8)},
	    {0x80044DFD, (1 << 7) | (1 << 8)},
	    {0x80044DFC, 1},
	    {0x80044D76, 0x30000},
	};
	for (const auto &m : masks) {
		uset(-1);
		KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, m.com), 0);
		KT_EXPECT_EQ(uget(), m.out);
	}

	// Levels: written as percentages, kept as 0-255, read back rounded.
	static const struct {
		int d;
		int32_t in;
		int native;
		uint8_t left, right;
		int32_t back;
	} levels[] = {
	    {7, 0x6432, 1, 191, 191, 0x4B4B},	// mono: the mean of 128 and 255
	    {0, 0x6432, 0, 128, 255, 0x6432},
	    {8, 0xFFFF, 2, 255, 255, 0x6464},	// capped at 100 %
	    {0, 0x0000, 0, 0, 0, 0x0000},
	};
	for (const auto &c : levels) {
		uset(c.in);
		KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0xC0044D00 + (uint32_t)c.d), 0);
		KT_EXPECT_EQ(D.level[c.native][0], c.left);
		if (c.d != 7)
			KT_EXPECT_EQ(D.level[c.native][1], c.right);
		KT_EXPECT_EQ(uget(), c.back);
		uset(-1);
		KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x80044D00 + (uint32_t)c.d), 0);
		KT_EXPECT_EQ(uget(), c.back);
	}
	// The older write form sets without reporting.
	uset(0x3232);
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x40044D07), 0);
	KT_EXPECT_EQ(D.level[1][0], 128);
	KT_EXPECT_EQ(uget(), 0x3232);

	static const struct {
		uint32_t com;
		int32_t in;
		int err;
	} bad[] = {
	    {0x80044D01, 0, EINVAL},	// bass: no native device
	    {0xC0044D0E, 0x6464, EINVAL},	// aux: none
	    {0x80044D11, 0, EINVAL},	// past the OSS devices
	    {0xC0044DFF, 0, EINVAL},	// no source bit
	    {0xC0044DFF, 1 << 1, EINVAL},	// bass as source
	    {0x80044D40, 0, EINVAL},
	};
	for (const auto &c : bad) {
		uset(c.in);
		KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, c.com), c.err);
	}

	// Recording source: the lowest bit chooses the enumeration's ordinal.
	uset((1 << 8) | (1 << 7));
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0xC0044DFF), 0);
	KT_EXPECT_EQ(D.source_ord, 5);
	uset(1 << 8);
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x40044DFF), 0);
	KT_EXPECT_EQ(D.source_ord, 6);
	uset(-1);
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x80044DFF), 0);
	KT_EXPECT_EQ(uget(), 1 << 8);

	// Mixer information in both sizes.
	uint8_t rec[0x5C];
	memset(rec, 0xAA, sizeof(rec));
	KT_ASSERT_EQ(copyout(rec, (void *)UBUF, sizeof(rec)), 0);
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x80304D65), 0);
	KT_ASSERT_EQ(copyin((const void *)UBUF, rec, sizeof(rec)), 0);
	KT_EXPECT_EQ(strcmp((const char *)rec, "fake sound card"), 0);
	KT_EXPECT_EQ(strcmp((const char *)rec + 16, "fake sound card!"), 0);
	KT_EXPECT_EQ(rec[48], 0xAA);	// the short form ends at the name
	KT_EXPECT_EQ(call(oss_ioctl_mixer, fd, 0x805C4D65), 0);
	KT_ASSERT_EQ(copyin((const void *)UBUF, rec, sizeof(rec)), 0);
	int32_t counter;
	memcpy(&counter, rec + 48, 4);
	KT_EXPECT_EQ(counter, 1);

	// Not a character device.
	const int misc = open_fake(false, 0);
	KT_EXPECT_EQ(call(oss_ioctl_mixer, misc, 0x80044D76), EINVAL);
}

KTEST(oss, sequencer_synthesiser_information)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	const int fd = open_fake(false, 0);
	uint8_t rec[140];
	memset(rec, 0xAA, sizeof(rec));
	const int32_t dev = 3;
	memcpy(rec + 32, &dev, 4);
	KT_ASSERT_EQ(copyout(rec, (void *)UBUF, sizeof(rec)), 0);
	register_t rv = -1;
	KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, 0xC08C5102, &rv), 0);
	KT_EXPECT_EQ(rv, 0);
	KT_EXPECT_EQ(D.last_seq_device, 3u);
	KT_ASSERT_EQ(copyin((const void *)UBUF, rec, sizeof(rec)), 0);
	// The name is cut to end within its 30 bytes.
	KT_EXPECT_EQ(memcmp(rec, "a synthesiser with a long nam", 30), 0);
	int32_t w[8];
	memcpy(w, rec + 32, sizeof(w));
	static const int32_t want[8] = {3, 2, 0, 0, 24, 0, 128, 0x6};
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(w[i], want[i]);
	KT_EXPECT_EQ(rec[64], 0xAA);	// the rest of the record is the caller's
	KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, 0xC08C5199), EINVAL);
}

KTEST(oss, audio_commands_onto_the_native_device)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	D.info[W_BLOCK] = 100;
	D.info[W_HIWAT] = 8;
	D.info[W_PLAY_SEEK] = 300;
	D.info[W_PLAY_BUFSZ] = 4096;
	const int fd = open_fake(false, 0);
	// Reset and sync; post and a trigger are answered with nothing.
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x5000), 0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x5001), 0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x5008), 0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x40045017), 0);
	KT_EXPECT_EQ(D.ncmds, 2);
	KT_EXPECT_EQ(D.cmds[0], 0x20004118u);
	KT_EXPECT_EQ(D.cmds[1], 0x20004117u);
	// Non-blocking and full duplex switch on.
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x500E), 0);
	KT_EXPECT_EQ(D.nbio, 1);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x5016), 0);
	KT_EXPECT_EQ(D.setfd, 1);
	// The version word.
	uset(0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x80045010), 0);
	KT_EXPECT_EQ(uget(), 2);
	uset(0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x40045010), 0);
	KT_EXPECT_EQ(uget(), 2);
	// The formats: every listed encoding the interface has a bit for.
	D.encs[0] = {1, 8};
	D.encs[1] = {6, 16};
	D.encs[2] = {8, 8};
	D.encs[3] = {18, 16};
	D.encs[4] = {3, 8};
	D.encs[5] = {9, 16};
	D.nenc = 6;
	uset(0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x8004500B), 0);
	KT_EXPECT_EQ(uget(), 0x1 | 0x10 | 0x8 | 0x400 | 0x100);
	D.nenc = 0;
	uset(-1);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x8004500B), 0);
	KT_EXPECT_EQ(uget(), 0);
	// Capabilities from the device's properties.
	static const struct {
		int32_t props, caps;
	} caps[] = {{0, 0x1000}, {2, 0x1100}, {4, 0x3000}, {6, 0x3100}, {1, 0x1000}};
	for (const auto &c : caps) {
		D.props = c.props;
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x8004500F), 0);
		KT_EXPECT_EQ(uget(), c.caps);
	}
	// The delay: the play position plus half a block.
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x80045017), 0);
	KT_EXPECT_EQ(uget(), 350);
	// The input and output pointers: three words each.
	static const struct {
		uint32_t com;
		int32_t base;
	} ptrs[] = {{0x800C5011, 1}, {0x800C5012, 4}};
	for (const auto &p : ptrs) {
		int32_t rec[4] = {-1, -1, -1, -1};
		KT_ASSERT_EQ(copyout(rec, (void *)UBUF, sizeof(rec)), 0);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, p.com), 0);
		KT_ASSERT_EQ(copyin((const void *)UBUF, rec, sizeof(rec)), 0);
		KT_EXPECT_EQ(rec[0], p.base);
		KT_EXPECT_EQ(rec[1], p.base + 1);
		KT_EXPECT_EQ(rec[2], p.base + 2);
		KT_EXPECT_EQ(rec[3], -1);
	}
	// Rate and channels set, then read back from the device.
	uset(22050);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045002), 0);
	KT_EXPECT_EQ(D.info[W_PLAY_RATE], 22050u);
	KT_EXPECT_EQ(uget(), 22050);
	D.info[W_PLAY_RATE] = 11025;
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x80045002), 0);
	KT_EXPECT_EQ(uget(), 11025);
	uset(2);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045006), 0);
	KT_EXPECT_EQ(D.info[W_PLAY_CH], 2u);
	KT_EXPECT_EQ(uget(), 2);
	D.info[W_PLAY_CH] = 6;
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0x80045006), 0);
	KT_EXPECT_EQ(uget(), 6);
	uset(0);
	KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045003), 0);
	KT_EXPECT_EQ(D.info[W_PLAY_CH], 1u);
	KT_EXPECT_EQ(uget(), 0);
	// The block size: a power of two as it is, anything else rounded up
	// to one (at least 32) and set.
	static const struct {
		uint32_t block, want;
		bool set;
	} blocks[] = {{64, 64, false}, {100, 128, true}, {0, 32, true}, {20, 32, true},
	              {33, 64, true}, {4096, 4096, false}, {4097, 8192, true}};
	for (const auto &b : blocks) {
		D.info[W_BLOCK] = b.block;
		D.sets = 0;
		uset(-1);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045004), 0);
		KT_EXPECT_EQ(uget(), (int32_t)b.want);
		KT_EXPECT_EQ(D.info[W_BLOCK], b.want);
		KT_EXPECT_EQ(D.sets, b.set ? 1 : 0);
	}
	// Subdivision of the buffer: blocks of buffer/n rounded down to 4.
	static const struct {
		int32_t n;
		int err;
		uint32_t block;
		int32_t out;
	} subs[] = {{4, 0, 1024, 4}, {3, 0, 1364, 3}, {0, 0, 128, 32}, {-1, EINVAL, 0, -1},
	            {1, 0, 4096, 1}};
	for (const auto &c : subs) {
		D.info[W_BLOCK] = 128;
		uset(c.n);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045009), c.err);
		if (c.err != 0)
			continue;
		KT_EXPECT_EQ(D.info[W_BLOCK], c.block);
		KT_EXPECT_EQ(uget(), c.out);
	}
	// Unknown commands.
	static const uint32_t unknown[] = {0x5002, 0x50FF, 0xC0045099, 0x80045099};
	for (uint32_t c : unknown)
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, c), EINVAL);
}

KTEST(oss, formats_set_and_device_errors)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	D.info[W_BLOCK] = 64;
	D.info[W_HIWAT] = 8;
	D.info[W_PLAY_BUFSZ] = 4096;
	const int fd = open_fake(false, 0);
	// Each interface format and the native encoding and precision it sets.
	static const struct {
		int32_t fmt;
		int err;
		uint32_t enc, prec;
	} fmts[] = {
	    {0x1, 0, 1, 8}, {0x2, 0, 2, 8}, {0x8, 0, 11, 8}, {0x10, 0, 6, 16}, {0x20, 0, 7, 16},
	    {0x40, 0, 10, 8}, {0x80, 0, 8, 16}, {0x100, 0, 9, 16}, {0x400, 0, 18, 16},
	    {0x4, EINVAL, 0, 0}, {0x200, EINVAL, 0, 0}, {0x800, EINVAL, 0, 0}, {0, EINVAL, 0, 0},
	};
	for (const auto &f : fmts) {
		D.info[W_PLAY_ENC] = 99;
		D.info[W_PLAY_PREC] = 99;
		uset(f.fmt);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC0045005), f.err);
		if (f.err != 0) {
			KT_EXPECT_EQ(D.info[W_PLAY_ENC], 99u);
			continue;
		}
		KT_EXPECT_EQ(D.info[W_PLAY_ENC], f.enc);
		KT_EXPECT_EQ(D.info[W_PLAY_PREC], f.prec);
		KT_EXPECT_EQ(uget(), f.fmt);
	}
	// Fragment sizes at both ends of the range.
	static const struct {
		int32_t in;
		int err;
		uint32_t block;
	} frags[] = {{0x00040004, 0, 16}, {0x00040011, 0, 131072}, {0x00040003, EINVAL, 0},
	             {0x00040012, EINVAL, 0}};
	for (const auto &f : frags) {
		D.info[W_BLOCK] = 64;
		uset(f.in);
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, 0xC004500A), f.err);
		KT_EXPECT_EQ(D.info[W_BLOCK], f.err == 0 ? f.block : 64u);
	}
	// A device that cannot tell its state: each command that reads it
	// says so and writes nothing back.
	D.info_error = EIO;
	static const uint32_t reads[] = {0xC0045004, 0xC0045009, 0x80045002, 0x80045005,
	    0x80045006, 0x80045017, 0x8010500C, 0x8010500D, 0xC0045003, 0xC004500A};
	for (uint32_t c : reads) {
		uset(4);
		D.sets = 0;
		KT_EXPECT_EQ(call(oss_ioctl_audio, fd, c), EIO);
		KT_EXPECT_EQ(uget(), 4);
	}
	D.info_error = 0;
	// Records out of reach.
	static const uint32_t writes[] = {0xC0045002, 0xC0045005, 0xC0045006, 0xC0045009,
	    0xC004500A};
	for (uint32_t c : writes) {
		register_t r[2];
		KT_EXPECT_EQ(oss_ioctl_audio(curlwp, fd, c, 0x1000, r), EFAULT);
	}
}

KTEST(oss, sequencer_commands_in_their_native_form)
{
	vfs_boot(0);
	memset(&D, 0, sizeof(D));
	const int fd = open_fake(false, 0);
	// No data: the same number as a command of no direction.
	static const uint32_t plain[] = {0x5100, 0x5101, 0x5111};
	for (uint32_t c : plain) {
		D.ncmds = 0;
		KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, c), 0);
		KT_EXPECT_EQ(D.ncmds, 1);
		KT_EXPECT_EQ(D.cmds[0], 0x20000000u | c);
	}
	// Reads: the native read command; the word in memory and the result.
	static const uint32_t reads[] = {0x80045104, 0x80045105, 0x8004510A, 0x8004510B,
	    0x80045113};
	for (uint32_t c : reads) {
		D.ncmds = 0;
		uset(0);
		register_t rv = 0;
		KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, c, &rv), 0);
		KT_EXPECT_EQ(D.cmds[0], (c & 0x3FFFFFFFu) | 0x40000000u);
		KT_EXPECT_EQ(uget(), 77);
		KT_EXPECT_EQ(rv, 77);
	}
	// Read-writes: as they are, the answer back.
	static const uint32_t rws[] = {0xC0045103, 0xC004510E};
	for (uint32_t c : rws) {
		D.ncmds = 0;
		uset(41);
		register_t rv = 0;
		KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, c, &rv), 0);
		KT_EXPECT_EQ(D.cmds[0], c);
		KT_EXPECT_EQ(uget(), 42);
		KT_EXPECT_EQ(rv, 42);
	}
	// Writes: the native write command with the caller's bytes.
	D.ncmds = 0;
	uset(0x01020304);
	KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, 0x4004510D), 0);
	KT_EXPECT_EQ(D.cmds[0], 0x8004510Du);
	int32_t w;
	memcpy(&w, D.seq_in, 4);
	KT_EXPECT_EQ(w, 0x01020304);
	const uint8_t ev[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	KT_ASSERT_EQ(copyout(ev, (void *)UBUF, 8), 0);
	D.ncmds = 0;
	KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, 0x40085112), 0);
	KT_EXPECT_EQ(D.cmds[0], 0x80085112u);
	KT_EXPECT_EQ(memcmp(D.seq_in, ev, 8), 0);
	KT_EXPECT_EQ(uget(), 0);
	// Unknown, and records out of reach.
	KT_EXPECT_EQ(call(oss_ioctl_sequencer, fd, 0x5199), EINVAL);
	register_t r[2];
	KT_EXPECT_EQ(oss_ioctl_sequencer(curlwp, fd, 0xC0045103, 0x1000, r), EFAULT);
	KT_EXPECT_EQ(oss_ioctl_sequencer(curlwp, fd, 0x40085112, 0x1000, r), EFAULT);
	KT_EXPECT_EQ(oss_ioctl_sequencer(curlwp, fd, 0x80045104, 0x1000, r), EFAULT);
	KT_EXPECT_EQ(oss_ioctl_sequencer(curlwp, 99, 0x5100, 0, r), EBADF);
}
