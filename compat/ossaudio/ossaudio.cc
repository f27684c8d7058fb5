// OSS sound commands for emulated programs: the digital-audio commands
// onto the native audio device's information record, the mixer's onto the
// native mixer's controls through a cache of its description, and the
// sequencer's onto the native sequencer's.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

// Three entry points turn a descriptor into a referenced file, translate the OSS command into
// native ioctls issued through dev_ioctl, copy the answer out and drop the reference. Audio
// settings are written and then read back from the device, so the program sees what the device
// took. The mixer path first makes sure that the one cache, mc, describes the device behind the
// file, because level and source commands look up their control numbers there. Sequencer commands
// mostly differ from the native ones in the direction bits of the command word.
int	oss_ioctl_audio(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_mixer(struct lwp *, int, uint32_t, uint32_t, register_t *);
int	oss_ioctl_sequencer(struct lwp *, int, uint32_t, uint32_t, register_t *);

namespace {

struct audio_dirinfo {
	uint32_t sample_rate, channels, precision, encoding, gain, port, seek, avail_ports,
	    buffer_size, ispare, samples, eof;
	uint8_t pause, error, waiting, balance, cspare[2], open, active;
};
static_assert(sizeof(struct audio_dirinfo) == 56);

struct audio_info {
	struct audio_dirinfo play, record;
	uint32_t monitor_gain, blocksize, hiwat, lowat, ispare1, mode;
};
static_assert(sizeof(struct audio_info) == 136);
static_assert(offsetof(struct audio_info, blocksize) == 116);

struct audio_encoding {
	int32_t index;
	char name[16];
	int32_t encoding, precision, flags;
};
static_assert(sizeof(struct audio_encoding) == 32);

struct audio_offset {
	uint32_t samples, deltablks, offset;
};
static_assert(sizeof(struct audio_offset) == 12);

// A BSD command word carries its argument's size from bit 16 up and the direction in the top three
// bits. The sizes must agree with the records here: 0x40884123 holds 0x88, the 136 bytes of
// audio_info, and 0xC32C4D02 holds the 0x32C of mixer_devinfo. Resizing a record breaks its
// command.
enum : uint32_t {
	AUDIO_GETBUFINFO = 0x40884123, AUDIO_SETINFO = 0xC0884116, AUDIO_FLUSH = 0x20004118,
	AUDIO_DRAIN = 0x20004117, AUDIO_SETFD = 0xC004411E, AUDIO_GETENC = 0xC020411C,
	AUDIO_GETPROPS = 0x40044122, AUDIO_GETIOFFS = 0x400C4120, AUDIO_GETOOFFS = 0x400C4121,
	FIONBIO = 0x8004667E, AUDIO_GETDEV = 0x4030411B, AUDIO_MIXER_READ = 0xC0144D00,
	AUDIO_MIXER_WRITE = 0xC0144D01, AUDIO_MIXER_DEVINFO = 0xC32C4D02,
	SEQUENCER_INFO = 0xC0385102,
};

enum { MIX_ENUM = 1, MIX_SET = 2, MIX_VALUE = 3, NATIVE_DEVS = 64, OSS_DEVS = 17 };

struct mixer_name {
	char name[16];
	int32_t msg_id;
};

struct mixer_ctrl {
	int32_t dev, type;
	union {
		int32_t ord, mask;
		struct {
			int32_t num_channels;
			uint8_t level[8];
		} value;
	} un;
};
static_assert(sizeof(struct mixer_ctrl) == 20);

// The members e and s both begin with num_mem, and build_cache relies on that when it reads the
// count of a set through e.
struct mixer_devinfo {
	int32_t index;
	struct mixer_name label;
	int32_t type, mixer_class, next, prev;
	union {
		struct {
			int32_t num_mem;
			struct {
				struct mixer_name label;
				int32_t ord;
			} member[32];
		} e;
		struct {
			int32_t num_mem;
			struct {
				struct mixer_name label;
				int32_t mask;
			} member[32];
		} s;
		struct {
			struct mixer_name units;
			int32_t num_channels, delta;
		} v;
	} un;
};
static_assert(sizeof(struct mixer_devinfo) == 0x32C);

struct audio_device {
	char name[16], version[16], config[16];
};
static_assert(sizeof(struct audio_device) == 48);

struct seq_synth_info {
	char name[32];
	int32_t device, synth_type, synth_subtype, nr_voices, instr_bank_size, capabilities;
};
static_assert(sizeof(struct seq_synth_info) == 56);

// On success the file comes back referenced, and the caller must pair it with fd_putfile on the
// same descriptor. A file open for neither reading nor writing is refused and its reference
// dropped here.
int
oss_file(int fd, struct file **fpp)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	if ((fp->f_flag & (FREAD | FWRITE)) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	*fpp = fp;
	return 0;
}

// Calls the file's own handler directly, so data must be a kernel address or null, not the
// program's.
int
dev_ioctl(struct file *fp, uint32_t cmd, void *data)
{
	return (*fp->f_ops->fo_ioctl)(fp, cmd, data);
}

int
get_int(uint32_t uaddr, int32_t *v)
{
	return copyin((const void *)(vaddr_t)uaddr, v, sizeof(*v));
}

int
put_int(int32_t v, uint32_t uaddr)
{
	return copyout(&v, (void *)(vaddr_t)uaddr, sizeof(v));
}

// All ones in a field tells the device to leave that setting alone. Callers fill in the few fields
// they want changed and then issue AUDIO_SETINFO.
void
info_unchanged(struct audio_info *ai)
{
	memset(ai, 0xFF, sizeof(*ai));
}

// Gives one OSS format bit, so several answers can be ORed into a mask. Some encodings need the
// precision to decide: 8 gives 0x80 at 16 bits and 0x8 otherwise. On EINVAL *fmt stays unset.
int
oss_format(uint32_t enc, uint32_t prec, int32_t *fmt)
{
	switch (enc) {
	case 1: *fmt = 0x1; return 0;
	case 2: *fmt = 0x2; return 0;
	case 5: *fmt = 0x4; return 0;
	case 6: *fmt = prec == 16 ? 0x10 : 0x40; return 0;
	case 7: *fmt = prec == 16 ? 0x20 : 0x40; return 0;
	case 8: *fmt = prec == 16 ? 0x80 : 0x8; return 0;
	case 9: *fmt = prec == 16 ? 0x100 : 0x8; return 0;
	case 10: *fmt = 0x40; return 0;
	case 11: *fmt = 0x8; return 0;
	case 18: *fmt = 0x400; return 0;
	default: return EINVAL;
	}
}

// Where several encodings share a bit, one is chosen for the way back: 0x8 becomes encoding 11 at
// 8 bits, though 8, 9 and 11 can each produce it.
int
native_format(int32_t fmt, uint32_t *enc, uint32_t *prec)
{
	switch (fmt) {
	case 0x1: *enc = 1, *prec = 8; return 0;
	case 0x2: *enc = 2, *prec = 8; return 0;
	case 0x8: *enc = 11, *prec = 8; return 0;
	case 0x10: *enc = 6, *prec = 16; return 0;
	case 0x20: *enc = 7, *prec = 16; return 0;
	case 0x40: *enc = 10, *prec = 8; return 0;
	case 0x80: *enc = 8, *prec = 16; return 0;
	case 0x100: *enc = 9, *prec = 16; return 0;
	case 0x400: *enc = 18, *prec = 16; return 0;
	default: return EINVAL;
	}
}

// A block size that is not a power of two becomes the next one (at least
// 32); the information is read again.
int
round_blocksize(struct file *fp, struct audio_info *ai)
{
	// A power of two is left as it is, even below 32. Otherwise p doubles from 32 until it covers
	// bs: 0 and 20 give 32, 48 gives 64.
	const uint32_t bs = ai->blocksize;
	if (bs != 0 && (bs & (bs - 1)) == 0)
		return 0;
	uint32_t p = 32;
	while (p < bs)
		p <<= 1;
	struct audio_info set;
	info_unchanged(&set);
	set.blocksize = p;
	int error = dev_ioctl(fp, AUDIO_SETINFO, &set);
	if (error == 0)
		error = dev_ioctl(fp, AUDIO_GETBUFINFO, ai);
	return error;
}

int
space_record(struct file *fp, bool output, uint32_t data)
{
	struct audio_info ai;
	int error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai);
	if (error == 0)
		error = round_blocksize(fp, &ai);
	if (error != 0)
		return error;
	const uint32_t seek = output ? ai.play.seek : ai.record.seek;
	// Guards the division in case the device still reports a block size of 0.
	const uint32_t bs = ai.blocksize != 0 ? ai.blocksize : 1;
	// A partly filled block counts as used, hence the rounding up. For output with blocksize 1024,
	// hiwat 8 and play.seek 1500, two blocks are in use, so the record says 6 free of 8, 1024
	// bytes each, and 6692 bytes free.
	const int32_t rec[4] = {(int32_t)(ai.hiwat - (seek + bs - 1) / bs), (int32_t)ai.hiwat,
	    (int32_t)ai.blocksize, (int32_t)(ai.blocksize * ai.hiwat - seek)};
	return copyout(rec, (void *)(vaddr_t)data, sizeof(rec));
}

int
audio_cmd(struct file *fp, uint32_t com, uint32_t data)
{
	struct audio_info ai;
	int32_t v;
	int error;
	switch (com) {
	case 0x5000:
		return dev_ioctl(fp, AUDIO_FLUSH, nullptr);
	case 0x5001:
		return dev_ioctl(fp, AUDIO_DRAIN, nullptr);
	case 0x5008:
	case 0x40045017:
		return 0;
	case 0x500E: {
		int on = 1;
		return dev_ioctl(fp, FIONBIO, &on);
	}
	case 0x5016: {
		int on = 1;
		return dev_ioctl(fp, AUDIO_SETFD, &on);
	}
	case 0x40045010:
	case 0x80045010:
		return put_int(2, data);
	case 0x8004500B: {
		int32_t fmts = 0;
		// The device is asked for encodings 0, 1, 2 and so on until it refuses an index, which
		// ends the list and does not fail the command. Encodings without an OSS bit are skipped.
		for (int i = 0;; i++) {
			struct audio_encoding ae;
			memset(&ae, 0, sizeof(ae));
			ae.index = i;
			if (dev_ioctl(fp, AUDIO_GETENC, &ae) != 0)
				break;
			int32_t f;
			if (oss_format((uint32_t)ae.encoding, (uint32_t)ae.precision, &f) == 0)
				fmts |= f;
		}
		return put_int(fmts, data);
	}
	case 0x8004500F: {
		int props = 0;
		if ((error = dev_ioctl(fp, AUDIO_GETPROPS, &props)) != 0)
			return error;
		return put_int(0x1000 | ((props & 2) != 0 ? 0x100 : 0) | ((props & 4) != 0 ? 0x2000 : 0),
		    data);
	}
	case 0x80045017:
		if ((error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0)
			return error;
		return put_int((int32_t)(ai.play.seek + ai.blocksize / 2), data);
	case 0x800C5011:
	case 0x800C5012: {
		struct audio_offset ao;
		if ((error = dev_ioctl(fp, com == 0x800C5011 ? AUDIO_GETIOFFS : AUDIO_GETOOFFS, &ao)) !=
		    0)
			return error;
		const int32_t rec[3] = {(int32_t)ao.samples, (int32_t)ao.deltablks, (int32_t)ao.offset};
		return copyout(rec, (void *)(vaddr_t)data, sizeof(rec));
	}
	case 0x8010500C:
	case 0x8010500D:
		return space_record(fp, com == 0x8010500C, data);
	case 0xC0045002:
	case 0xC0045003:
	case 0xC0045005:
	case 0xC0045006: {
		if ((error = get_int(data, &v)) != 0)
			return error;
		struct audio_info set;
		info_unchanged(&set);
		if (com == 0xC0045002) {
			set.play.sample_rate = set.record.sample_rate = (uint32_t)v;
		} else if (com == 0xC0045003) {
			// The argument is a flag here, not a count: 1 asks for two channels, and the answer
			// below is the channel count minus one, again 1.
			set.play.channels = set.record.channels = v != 0 ? 2 : 1;
		} else if (com == 0xC0045005) {
			uint32_t enc, prec;
			if ((error = native_format(v, &enc, &prec)) != 0)
				return error;
			set.play.encoding = set.record.encoding = enc;
			set.play.precision = set.record.precision = prec;
		} else {
			set.play.channels = set.record.channels = (uint32_t)v;
		}
		if ((error = dev_ioctl(fp, AUDIO_SETINFO, &set)) != 0)
			return error;
		if (com == 0xC0045003) {
			if ((error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0)
				return error;
			return put_int((int32_t)ai.play.channels - 1, data);
		}
		// Answers through the matching read command, which does not call back here, so the
		// recursion is one level deep.
		return audio_cmd(fp, com == 0xC0045002 ? 0x80045002 :
		    com == 0xC0045005 ? 0x80045005 : 0x80045006, data);
	}
	case 0x80045002:
	case 0x80045005:
	case 0x80045006:
		if ((error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0)
			return error;
		if (com == 0x80045002)
			return put_int((int32_t)ai.play.sample_rate, data);
		if (com == 0x80045006)
			return put_int((int32_t)ai.play.channels, data);
		if ((error = oss_format(ai.play.encoding, ai.play.precision, &v)) != 0)
			return error;
		return put_int(v, data);
	case 0xC0045004:
		if ((error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0 ||
		    (error = round_blocksize(fp, &ai)) != 0)
			return error;
		return put_int((int32_t)ai.blocksize, data);
	case 0xC0045009: {
		if ((error = get_int(data, &v)) != 0)
			return error;
		if ((error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0 ||
		    (error = round_blocksize(fp, &ai)) != 0)
			return error;
		const uint32_t bs = ai.blocksize != 0 ? ai.blocksize : 1;
		// 0 asks for the present division, the number of blocks the buffer holds now. A negative
		// count, or a quotient that is itself 0, is refused next, which keeps zero out of the
		// division below.
		if (v == 0)
			v = (int32_t)(ai.play.buffer_size / bs);
		if (v <= 0)
			return EINVAL;
		struct audio_info set;
		info_unchanged(&set);
		// Clearing the low two bits keeps the size a multiple of 4: 65536 bytes in 3 parts gives
		// 21845, which becomes 21844.
		set.blocksize = (ai.play.buffer_size / (uint32_t)v) & ~3u;
		if ((error = dev_ioctl(fp, AUDIO_SETINFO, &set)) != 0 ||
		    (error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0)
			return error;
		return put_int((int32_t)(ai.play.buffer_size / (ai.blocksize != 0 ? ai.blocksize : 1)),
		    data);
	}
	case 0xC004500A: {
		if ((error = get_int(data, &v)) != 0)
			return error;
		// The low half is the exponent of the block size and the high half a block count.
		// 0x0004000A asks for 4 blocks of 1024 bytes; the exponents allowed give blocks of 16 to
		// 131072 bytes.
		const int s = v & 0xFFFF;
		if (s < 4 || s > 17)
			return EINVAL;
		struct audio_info set;
		info_unchanged(&set);
		set.blocksize = 1u << s;
		const uint32_t hw = ((uint32_t)v >> 16) & 0x7FFF;
		// A count of 0 is sent as 65536, which the 0x7FFF mask below turns back into 0 if the
		// device keeps it.
		set.hiwat = hw == 0 ? 65536 : hw;
		if ((error = dev_ioctl(fp, AUDIO_SETINFO, &set)) != 0 ||
		    (error = dev_ioctl(fp, AUDIO_GETBUFINFO, &ai)) != 0)
			return error;
		// Finds the largest power of two not above the block size, so 1500 gives 10. The bound of
		// 31 keeps the shift within 32 bits.
		int lg = 0;
		while (lg < 31 && (1u << (lg + 1)) <= ai.blocksize)
			lg++;
		return put_int(lg | (int32_t)((ai.hiwat & 0x7FFF) << 16), data);
	}
	default:
		return EINVAL;
	}
}

// The description of one mixer, kept until another mixer is asked about.
struct mixer_cache {
	bool valid;
	dev_t dev;
	// Both maps hold -1 where there is no counterpart. When several controls share an OSS number,
	// oss_to_native keeps the last one found.
	int oss_to_native[OSS_DEVS];
	int native_to_oss[NATIVE_DEVS];
	char label[NATIVE_DEVS][16];
	// The native value that selects this control as the recording source, or -1 while none is
	// known.
	int32_t slot[NATIVE_DEVS];
	uint32_t devmask, recmask, stereomask;
	int source;
	// 1 when the source control is an enumeration and takes a single source, otherwise 0. The
	// source commands pick their control type by it.
	uint32_t caps;
} mc;

const struct {
	const char *name;
	int oss;
} devs[] = {
    {"mic", 7}, {"line", 6}, {"cd", 8}, {"dac", 4}, {"aux", 14}, {"record", 9}, {"master", 0},
    {"treble", 2}, {"bass", 1}, {"speaker", 5}, {"output", 13}, {"input", 12}, {"fmsynth", 3},
    {"midi", 3},
};

// Matches the whole label or the part after a dot, so cd and inputs.cd both give 8. In inputs.cd,
// 9 characters long, the dot is expected at 9 - 2 - 1 = 6. The label need not be terminated within
// its 16 bytes. -1 means no OSS counterpart.
int
oss_device_of(const char *label)
{
	const size_t ll = strnlen(label, 16);
	for (const auto &d : devs) {
		const size_t nl = strlen(d.name);
		if (ll == nl && memcmp(label, d.name, nl) == 0)
			return d.oss;
		if (ll > nl && label[ll - nl - 1] == '.' && memcmp(label + ll - nl, d.name, nl) == 0)
			return d.oss;
	}
	return -1;
}

// The slot a recording-source member selects: one already holding its
// value, else the first empty one of the device it names.
int
opaque_to_enum(const char *label, int32_t value)
{
	for (int k = 0; k < NATIVE_DEVS; k++)
		if (mc.slot[k] == value)
			return k;
	for (int k = 0; k < NATIVE_DEVS; k++)
		if (mc.slot[k] == -1 && mc.native_to_oss[k] != -1 &&
		    strncmp(mc.label[k], label, 16) == 0) {
			mc.slot[k] = value;
			return k;
		}
	return -1;
}

// Goes over the native controls twice. The first pass records the level controls and their labels;
// the second ties the members of the source control to those labels, so the order cannot be
// swapped. An index the device refuses ends a pass, and what was gathered stands.
void
build_cache(struct file *fp, dev_t dev)
{
	// 0 is a valid number in the maps and slots, so clearing is not enough and they are set to -1
	// afterwards.
	memset(&mc, 0, sizeof(mc));
	for (int &i : mc.oss_to_native)
		i = -1;
	for (int &i : mc.native_to_oss)
		i = -1;
	for (int32_t &v : mc.slot)
		v = -1;
	mc.source = -1;
	mc.dev = dev;
	mc.valid = true;
	// The record is 812 bytes and lives in static storage, not on the stack. It is cleared before
	// each query so that no earlier answer shows through.
	static struct mixer_devinfo di;
	for (int i = 0; i < NATIVE_DEVS; i++) {
		memset(&di, 0, sizeof(di));
		di.index = i;
		if (dev_ioctl(fp, AUDIO_MIXER_DEVINFO, &di) != 0)
			break;
		if (di.type != MIX_VALUE)
			continue;
		const int o = oss_device_of(di.label.name);
		if (o < 0)
			continue;
		mc.oss_to_native[o] = i;
		mc.native_to_oss[i] = o;
		mc.devmask |= 1u << o;
		if (di.un.v.num_channels == 2)
			mc.stereomask |= 1u << o;
		memcpy(mc.label[i], di.label.name, 16);
	}
	for (int i = 0; i < NATIVE_DEVS; i++) {
		memset(&di, 0, sizeof(di));
		di.index = i;
		if (dev_ioctl(fp, AUDIO_MIXER_DEVINFO, &di) != 0)
			break;
		if ((di.type != MIX_ENUM && di.type != MIX_SET) ||
		    strncmp(di.label.name, "source", 16) != 0)
			continue;
		mc.source = i;
		// The device's count is held within 0 to 32 so the loop stays inside member.
		const int n = di.un.e.num_mem < 0 ? 0 : di.un.e.num_mem > 32 ? 32 : di.un.e.num_mem;
		for (int m = 0; m < n; m++) {
			const int32_t v = di.type == MIX_ENUM ? di.un.e.member[m].ord : di.un.s.member[m].mask;
			const int k = opaque_to_enum(di.type == MIX_ENUM ? di.un.e.member[m].label.name :
			    di.un.s.member[m].label.name, v);
			if (k >= 0 && mc.native_to_oss[k] >= 0)
				mc.recmask |= 1u << mc.native_to_oss[k];
		}
		if (di.type == MIX_ENUM)
			mc.caps = 1;
		break;
	}
}

// Scales 0-255 to 0-100 with rounding. A program's 50 is stored as 128 and comes back as (12800 +
// 127) / 255 = 50.
uint32_t
percent(uint8_t level)
{
	return ((uint32_t)level * 100 + 127) / 255;
}

int
read_level(struct file *fp, int d, uint32_t data)
{
	const int idx = mc.oss_to_native[d];
	if (idx < 0)
		return EINVAL;
	struct mixer_ctrl mctl;
	memset(&mctl, 0, sizeof(mctl));
	mctl.dev = idx;
	mctl.type = MIX_VALUE;
	const bool stereo = (mc.stereomask & (1u << d)) != 0;
	mctl.un.value.num_channels = stereo ? 2 : 1;
	int error = dev_ioctl(fp, AUDIO_MIXER_READ, &mctl);
	if (error != 0)
		return error;
	// A mono control repeats its level on the right. Stereo levels 255 and 128 give 100 and 50,
	// packed as 0x3264 with the left in the low byte.
	const uint8_t l = mctl.un.value.level[0], r = stereo ? mctl.un.value.level[1] : l;
	return put_int((int32_t)((percent(r) << 8) | percent(l)), data);
}

// Expects mc to describe the device behind fp. Commands not named in the switch are taken as level
// commands, with the OSS device in the low byte.
int
mixer_cmd(struct file *fp, uint32_t com, uint32_t data)
{
	int32_t v;
	int error;
	struct mixer_ctrl mctl;
	memset(&mctl, 0, sizeof(mctl));
	switch (com) {
	case 0x80044DFB:
		return put_int((int32_t)mc.stereomask, data);
	case 0x80044DFC:
		return put_int((int32_t)mc.caps, data);
	case 0x80044DFD:
		return put_int((int32_t)mc.recmask, data);
	case 0x80044DFE:
		return put_int((int32_t)mc.devmask, data);
	case 0x80044DFF: {
		if (mc.source < 0)
			return EINVAL;
		mctl.dev = mc.source;
		mctl.type = mc.caps != 0 ? MIX_ENUM : MIX_SET;
		if ((error = dev_ioctl(fp, AUDIO_MIXER_READ, &mctl)) != 0)
			return error;
		int32_t r = 0;
		// Turns the device's value back into an OSS bit through the slots. The first match wins,
		// and 0 is reported when no control is tied to the value.
		for (int k = 0; k < NATIVE_DEVS; k++)
			if (mc.slot[k] != -1 && mc.slot[k] == mctl.un.ord && mc.native_to_oss[k] >= 0) {
				r = (int32_t)(1u << mc.native_to_oss[k]);
				break;
			}
		return put_int(r, data);
	}
	case 0xC0044DFF:
	case 0x40044DFF: {
		if (mc.source < 0)
			return EINVAL;
		if ((error = get_int(data, &v)) != 0)
			return error;
		mctl.dev = mc.source;
		if (mc.caps != 0) {
			// An enumeration takes one source, so the lowest set bit decides: 0x180, bits 7 and 8,
			// picks device 7. No bit set, or a device this mixer lacks, is refused.
			int b = 0;
			while (b < OSS_DEVS && (v & (1 << b)) == 0)
				b++;
			if (b == OSS_DEVS || mc.oss_to_native[b] < 0)
				return EINVAL;
			mctl.type = MIX_ENUM;
			mctl.un.ord = mc.slot[mc.oss_to_native[b]];
		} else {
			int32_t mask = 0;
			// A set takes the values of the chosen devices ORed together. An unmapped device fails
			// the command, while a mapped one without a slot value adds nothing.
			for (int b = 0; b < OSS_DEVS; b++) {
				if ((v & (1 << b)) == 0)
					continue;
				const int idx = mc.oss_to_native[b];
				if (idx < 0)
					return EINVAL;
				if (mc.slot[idx] != -1)
					mask |= mc.slot[idx];
			}
			mctl.type = MIX_SET;
			mctl.un.mask = mask;
		}
		return dev_ioctl(fp, AUDIO_MIXER_WRITE, &mctl);
	}
	case 0x80044D76:
		return put_int(0x30000, data);
	case 0x805C4D65:
	case 0x80304D65: {
		struct audio_device ad;
		if ((error = dev_ioctl(fp, AUDIO_GETDEV, &ad)) != 0)
			return error;
		// Both replies come from this buffer: the name in bytes 0 to 15, the name again from 16,
		// and in the 0x5C form a 1 at offset 48. The first copy is cut to 15 characters to leave a
		// terminator; the second has 32 bytes, enough for all 16.
		uint8_t rec[0x5C];
		const size_t len = com == 0x805C4D65 ? 0x5C : 0x30;
		// The device's name need not end within its 16 bytes.
		memset(rec, 0, sizeof(rec));
		const size_t n = strnlen(ad.name, sizeof(ad.name));
		memcpy(rec, ad.name, n < 16 ? n : 15);
		memcpy(rec + 16, ad.name, n);
		if (len > 48) {
			const int32_t one = 1;
			memcpy(rec + 48, &one, sizeof(one));
		}
		return copyout(rec, (void *)(vaddr_t)data, len);
	}
	default:
		break;
	}
	const uint32_t d = com & 0xFF;
	if (d >= OSS_DEVS)
		return EINVAL;
	const uint32_t base = com & ~0xFFu;
	if (base == 0x80044D00)
		return read_level(fp, (int)d, data);
	if (base != 0xC0044D00 && base != 0x40044D00)
		return EINVAL;
	const int idx = mc.oss_to_native[d];
	if (idx < 0)
		return EINVAL;
	if ((error = get_int(data, &v)) != 0)
		return error;
	// Each side is capped at 100 and scaled with rounding: 0x3264 gives left 255 and right 128. A
	// mono control gets their mean, 191.
	uint32_t lp = (uint32_t)v & 0xFF, rp = ((uint32_t)v >> 8) & 0xFF;
	lp = lp > 100 ? 100 : lp;
	rp = rp > 100 ? 100 : rp;
	const uint8_t l = (uint8_t)((lp * 255 + 50) / 100), r = (uint8_t)((rp * 255 + 50) / 100);
	mctl.dev = idx;
	mctl.type = MIX_VALUE;
	if ((mc.stereomask & (1u << d)) != 0) {
		mctl.un.value.num_channels = 2;
		mctl.un.value.level[0] = l;
		mctl.un.value.level[1] = r;
	} else {
		mctl.un.value.num_channels = 1;
		mctl.un.value.level[0] = (uint8_t)((l + r) / 2);
	}
	if ((error = dev_ioctl(fp, AUDIO_MIXER_WRITE, &mctl)) != 0)
		return error;
	return base == 0xC0044D00 ? read_level(fp, (int)d, data) : 0;
}

// The OSS record filled from the native sequencer's description.
int
synth_info(struct file *fp, uint32_t data)
{
	// Read in for the device number at offset 32 and used again for the reply, so the bytes from
	// 64 on go back as the program sent them.
	uint8_t rec[140];
	int error = copyin((const void *)(vaddr_t)data, rec, sizeof(rec));
	if (error != 0)
		return error;
	struct seq_synth_info si;
	memset(&si, 0, sizeof(si));
	memcpy(&si.device, rec + 32, sizeof(si.device));
	if ((error = dev_ioctl(fp, SEQUENCER_INFO, &si)) != 0)
		return error;
	const int32_t fields[8] = {
	    si.device,
	    si.synth_type == 1 || si.synth_type == 2 ? si.synth_type : 0,
	    si.synth_subtype == 0 || si.synth_subtype == 1 || si.synth_subtype == 16 ||
		    si.synth_subtype == 1025 ? si.synth_subtype : 0,
	    0, si.nr_voices, 0, si.instr_bank_size, si.capabilities & 0x6,
	};
	const size_t n = strnlen(si.name, sizeof(si.name));
	memset(rec, 0, 30);
	memcpy(rec, si.name, n < 30 ? n : 29);
	memcpy(rec + 32, fields, sizeof(fields));
	return copyout(rec, (void *)(vaddr_t)data, sizeof(rec));
}

} // namespace

int
oss_ioctl_audio(struct lwp *, int fd, uint32_t com, uint32_t data, register_t *rv)
{
	struct file *fp;
	int error = oss_file(fd, &fp);
	if (error != 0)
		return error;
	rv[0] = 0;
	error = audio_cmd(fp, com, data);
	fd_putfile((unsigned)fd);
	return error;
}

int
oss_ioctl_mixer(struct lwp *, int fd, uint32_t com, uint32_t data, register_t *rv)
{
	struct file *fp;
	int error = oss_file(fd, &fp);
	if (error != 0)
		return error;
	rv[0] = 0;
	// The cache is keyed by device number, which takes a character device. f_data is read as a
	// vnode just when f_type says it is one; other files get EINVAL.
	struct vnode *vp = fp->f_type == DTYPE_VNODE ? (struct vnode *)fp->f_data : nullptr;
	struct vattr va;
	memset(&va, 0, sizeof(va));
	if (vp == nullptr || vp->v_type != VCHR)
		error = EINVAL;
	else if ((error = VOP_GETATTR(vp, &va, curlwp->l_cred)) == 0) {
		if (!mc.valid || mc.dev != va.va_rdev)
			build_cache(fp, va.va_rdev);
		error = mixer_cmd(fp, com, data);
	}
	fd_putfile((unsigned)fd);
	return error;
}

int
oss_ioctl_sequencer(struct lwp *, int fd, uint32_t com, uint32_t data, register_t *rv)
{
	struct file *fp;
	int error = oss_file(fd, &fp);
	if (error != 0)
		return error;
	rv[0] = 0;
	int32_t v = 0;
	switch (com) {
	case 0x5100: case 0x5101: case 0x5111:
		error = dev_ioctl(fp, 0x20000000 | com, nullptr);
		break;
	case 0x80045104: case 0x80045105: case 0x8004510A: case 0x8004510B: case 0x80045113:
		// In OSS commands 0x80000000 marks a read, natively 0x40000000 does, so 0x80045104 becomes
		// 0x40045104. The value is stored at data and also returned as the call's result.
		if ((error = dev_ioctl(fp, (com & 0x3FFFFFFF) | 0x40000000, &v)) == 0 &&
		    (error = put_int(v, data)) == 0)
			rv[0] = v;
		break;
	case 0xC0045103: case 0xC004510E:
		if ((error = get_int(data, &v)) == 0 && (error = dev_ioctl(fp, com, &v)) == 0 &&
		    (error = put_int(v, data)) == 0)
			rv[0] = v;
		break;
	case 0x4004510D:
		if ((error = get_int(data, &v)) == 0)
			error = dev_ioctl(fp, 0x8004510D, &v);
		break;
	case 0x40085112: {
		uint8_t ev[8];
		if ((error = copyin((const void *)(vaddr_t)data, ev, sizeof(ev))) == 0 &&
		    (error = dev_ioctl(fp, 0x80085112, ev)) == 0)
			error = put_int(0, data);
		break;
	}
	case 0xC08C5102:
		error = synth_info(fp, data);
		break;
	default:
		error = EINVAL;
		break;
	}
	fd_putfile((unsigned)fd);
	return error;
}

// The translator as a module of its own, which the Linux emulation
// requires; it holds no state to set up or tear down.
#include "sys/module.h"

int	compat_ossaudio_modcmd(int, void *);

int
compat_ossaudio_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_MISC, compat_ossaudio, nullptr);
