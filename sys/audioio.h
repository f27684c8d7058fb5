/*
 * Fixes the binary layouts and request numbers that programs and the audio driver share. A program
 * reads the status record with AUDIO_GETINFO; to change a setting it fills a record through
 * AUDIO_INITINFO, sets the chosen fields and passes the record to AUDIO_SETINFO. The mixer is
 * addressed by control number: AUDIO_MIXER_DEVINFO describes a control, while AUDIO_MIXER_READ and
 * AUDIO_MIXER_WRITE move its value. Record sizes are encoded in the request words, so the
 * assertions stop the build when a layout drifts.
 */
#ifndef _SYS_AUDIOIO_H_
#define _SYS_AUDIOIO_H_

// What a program sees of an audio device: the status record with both
// directions, the offset, encoding and description records, the mixer's
// control records and the request words of the audio and mixer minors.

#include "sys/types.h"
#include "sys/ttycom.h"

// Twelve 32-bit words, the spare included, fill bytes 0 to 47 and eight single bytes fill 48 to
// 55, so there is no padding. Inserting a field would shift the later ones and break programs
// already built against this layout.
struct audio_dirinfo {
	uint32_t sample_rate;
	uint32_t channels;
	uint32_t precision;
	uint32_t encoding;
	uint32_t gain;
	uint32_t port;
	uint32_t seek;
	uint32_t avail_ports;
	uint32_t buffer_size;
	uint32_t _ispare[1];
	uint32_t samples;
	uint32_t eof;
	uint8_t pause;
	uint8_t error;
	uint8_t waiting;
	uint8_t balance;
	uint8_t cspare[2];
	uint8_t open;
	uint8_t active;
};
static_assert(sizeof(struct audio_dirinfo) == 56);
static_assert(__builtin_offsetof(struct audio_dirinfo, samples) == 40);
static_assert(__builtin_offsetof(struct audio_dirinfo, pause) == 48);
static_assert(__builtin_offsetof(struct audio_dirinfo, balance) == 51);
static_assert(__builtin_offsetof(struct audio_dirinfo, open) == 54);
typedef struct audio_dirinfo audio_prinfo_t;

struct audio_info {
	struct audio_dirinfo play;
	struct audio_dirinfo record;
	uint32_t monitor_gain;
	uint32_t blocksize;
	uint32_t hiwat;
	uint32_t lowat;
	uint32_t _ispare1;
	uint32_t mode;
};
static_assert(sizeof(struct audio_info) == 136);
static_assert(__builtin_offsetof(struct audio_info, record) == 56);
static_assert(__builtin_offsetof(struct audio_info, monitor_gain) == 112);
static_assert(__builtin_offsetof(struct audio_info, hiwat) == 120);
static_assert(__builtin_offsetof(struct audio_info, mode) == 132);
typedef struct audio_info audio_info_t;

// Fills a status record with "unchanged" in every field.
inline void
AUDIO_INITINFO(struct audio_info *ai)
{
	// A 32-bit field becomes 0xffffffff and a byte field 255. For gain (0 to 255) and balance (0
	// to 64) those values lie outside the valid range, so an untouched field can be told from one
	// set to zero.
	__builtin_memset(ai, 0xff, sizeof(*ai));
}

// Shared by both directions: AUDIO_GETIOFFS and AUDIO_GETOOFFS return the same record and differ
// in the request number.
struct audio_offset {
	uint32_t samples;
	uint32_t deltablks;
	uint32_t offset;
};
static_assert(sizeof(struct audio_offset) == 12);

// Part of the binary interface: audio_device is 3 * 16 = 48 bytes, and audio_encoding and
// audio_mixer_name embed an array of this length too.
enum : int { MAX_AUDIO_DEV_LEN = 16 };

struct audio_device {
	char name[MAX_AUDIO_DEV_LEN];
	char version[MAX_AUDIO_DEV_LEN];
	char config[MAX_AUDIO_DEV_LEN];
};
static_assert(sizeof(struct audio_device) == 48);

// Travels both ways with AUDIO_GETENC: the caller supplies index and reads the remaining fields
// back, stepping index to list the encodings.
struct audio_encoding {
	int32_t index;
	char name[MAX_AUDIO_DEV_LEN];
	int32_t encoding;
	int32_t precision;
	int32_t flags;
};
static_assert(sizeof(struct audio_encoding) == 32);
static_assert(__builtin_offsetof(struct audio_encoding, encoding) == 20);

enum : uint32_t { AUDIO_ENCODINGFLAG_EMULATED = 0x1 };

// These numbers are stored in the records programs exchange with the driver, so an existing value
// must not be renumbered.
enum : uint32_t {
	AUDIO_ENCODING_NONE = 0,
	AUDIO_ENCODING_ULAW = 1,
	AUDIO_ENCODING_ALAW = 2,
	AUDIO_ENCODING_PCM16 = 3,
	AUDIO_ENCODING_PCM8 = 4,
	AUDIO_ENCODING_ADPCM = 5,
	AUDIO_ENCODING_SLINEAR_LE = 6,
	AUDIO_ENCODING_SLINEAR_BE = 7,
	AUDIO_ENCODING_ULINEAR_LE = 8,
	AUDIO_ENCODING_ULINEAR_BE = 9,
	AUDIO_ENCODING_SLINEAR = 10,
	AUDIO_ENCODING_ULINEAR = 11,
	AUDIO_ENCODING_MPEG_L1_STREAM = 12,
	AUDIO_ENCODING_MPEG_L1_PACKETS = 13,
	AUDIO_ENCODING_MPEG_L1_SYSTEM = 14,
	AUDIO_ENCODING_MPEG_L2_STREAM = 15,
	AUDIO_ENCODING_MPEG_L2_PACKETS = 16,
	AUDIO_ENCODING_MPEG_L2_SYSTEM = 17,
	AUDIO_ENCODING_AC3 = 18,
};

enum : uint32_t {
	AUMODE_PLAY = 0x1,
	AUMODE_RECORD = 0x2,
	AUMODE_PLAY_ALL = 0x4,
};

enum : int {
	AUDIO_PROP_FULLDUPLEX = 0x1,
	AUDIO_PROP_MMAP = 0x2,
	AUDIO_PROP_INDEPENDENT = 0x4,
	AUDIO_PROP_PLAYBACK = 0x10,
	AUDIO_PROP_CAPTURE = 0x20,
};

// Port bits of the status record.
enum : uint32_t {
	// The two rows reuse the same three bits: 0x1 is the microphone when recording and the speaker
	// when playing. A port value means nothing without its direction.
	AUDIO_MICROPHONE = 0x1, AUDIO_LINE_IN = 0x2, AUDIO_CD = 0x4,
	AUDIO_SPEAKER = 0x1, AUDIO_HEADPHONE = 0x2, AUDIO_LINE_OUT = 0x4,
};

enum : int {
	AUDIO_MIN_GAIN = 0, AUDIO_MAX_GAIN = 255,
	AUDIO_LEFT_BALANCE = 0, AUDIO_MID_BALANCE = 32, AUDIO_RIGHT_BALANCE = 64,
};

// Copies the record in and back out. The length is a byte count, not a type, as with the _IOR uses
// below.
inline constexpr u_long AUDIO_IOWR(int g, int n, u_long len) { return _IOC(IOC_IN | IOC_OUT, g, n, len); }

inline constexpr u_long AUDIO_GETINFO = _IOR('A', 21, sizeof(struct audio_info));
inline constexpr u_long AUDIO_SETINFO = AUDIO_IOWR('A', 22, sizeof(struct audio_info));
inline constexpr u_long AUDIO_DRAIN = _IO('A', 23);
inline constexpr u_long AUDIO_FLUSH = _IO('A', 24);
inline constexpr u_long AUDIO_WPENDING = _IOR('A', 25, 4);
inline constexpr u_long AUDIO_RERROR = _IOR('A', 26, 4);
inline constexpr u_long AUDIO_GETDEV = _IOR('A', 27, sizeof(struct audio_device));
inline constexpr u_long AUDIO_GETENC = AUDIO_IOWR('A', 28, sizeof(struct audio_encoding));
inline constexpr u_long AUDIO_GETFD = _IOR('A', 29, 4);
inline constexpr u_long AUDIO_SETFD = AUDIO_IOWR('A', 30, 4);
inline constexpr u_long AUDIO_PERROR = _IOR('A', 31, 4);
inline constexpr u_long AUDIO_GETIOFFS = _IOR('A', 32, sizeof(struct audio_offset));
inline constexpr u_long AUDIO_GETOOFFS = _IOR('A', 33, sizeof(struct audio_offset));
inline constexpr u_long AUDIO_GETPROPS = _IOR('A', 34, 4);
inline constexpr u_long AUDIO_GETBUFINFO = _IOR('A', 35, sizeof(struct audio_info));
// Worked through, 0x40884115 is the copy-out bit 0x40000000, size 0x88 = 136, group 0x41 = 'A' and
// number 0x15 = 21. AUDIO_SETINFO adds the copy-in bit, which turns the leading 4 into c.
static_assert(AUDIO_GETINFO == 0x40884115 && AUDIO_SETINFO == 0xc0884116);
static_assert(AUDIO_DRAIN == 0x20004117 && AUDIO_FLUSH == 0x20004118);
static_assert(AUDIO_GETENC == 0xc020411c && AUDIO_SETFD == 0xc004411e);
static_assert(AUDIO_GETOOFFS == 0x400c4121 && AUDIO_GETBUFINFO == 0x40884123);
static_assert(AUDIO_GETDEV == 0x4030411b && AUDIO_WPENDING == 0x40044119);

// The mixer.
enum : int {
	AUDIO_MIXER_CLASS = 0,
	AUDIO_MIXER_ENUM = 1,
	AUDIO_MIXER_SET = 2,
	AUDIO_MIXER_VALUE = 3,
	AUDIO_MIXER_LAST = -1,
	AUDIO_MIN_GAIN_LEVEL = 0,
	AUDIO_MAX_GAIN_LEVEL = 255,
	// Mono and left share index 0, so num_channels is what tells a mono level from a stereo pair.
	AUDIO_MIXER_LEVEL_MONO = 0,
	AUDIO_MIXER_LEVEL_LEFT = 0,
	AUDIO_MIXER_LEVEL_RIGHT = 1,
	MAX_AUDIO_DEV_MEMBERS = 32,
	MAX_AUDIO_MIXER_CHANNELS = 8,
};

struct mixer_level {
	int32_t num_channels;
	uint8_t level[8];
};

// The type field says which union member is valid: ord for AUDIO_MIXER_ENUM, mask for
// AUDIO_MIXER_SET, value for AUDIO_MIXER_VALUE. The largest member is the 12-byte level, which
// gives 8 + 12 = 20 bytes.
struct mixer_ctrl {
	int32_t dev;
	int32_t type;
	union {
		int32_t ord;
		int32_t mask;
		struct mixer_level value;
	} un;
};
static_assert(sizeof(struct mixer_ctrl) == 20);
typedef struct mixer_ctrl mixer_ctrl_t;

struct audio_mixer_name {
	char name[MAX_AUDIO_DEV_LEN];
	int32_t msg_id;
};
static_assert(sizeof(struct audio_mixer_name) == 20);

struct mixer_devinfo {
	int32_t index;
	struct audio_mixer_name label;
	int32_t type;
	int32_t mixer_class;
	// Neighbouring controls by index; AUDIO_MIXER_LAST (-1) ends the chain, since 0 is a usable
	// index.
	int32_t next, prev;
	union {
		struct {
			int32_t num_mem;
			struct {
				struct audio_mixer_name label;
				int32_t ord;
			} member[MAX_AUDIO_DEV_MEMBERS];
		} e;
		struct {
			int32_t num_mem;
			struct {
				struct audio_mixer_name label;
				int32_t mask;
			} member[MAX_AUDIO_DEV_MEMBERS];
		} s;
		struct {
			struct audio_mixer_name units;
			int32_t num_channels;
			int32_t delta;
		} v;
	} un;
};
// The enum and set members are the largest: 4 bytes of count plus 32 entries of 24 bytes make 772,
// after a 40-byte head. The size 812 is 0x32c, so it reaches into the top byte of
// AUDIO_MIXER_DEVINFO, 0xc3.
static_assert(sizeof(struct mixer_devinfo) == 812);
static_assert(__builtin_offsetof(struct mixer_devinfo, un) == 40);
typedef struct mixer_devinfo mixer_devinfo_t;

inline constexpr u_long AUDIO_MIXER_READ = AUDIO_IOWR('M', 0, sizeof(struct mixer_ctrl));
inline constexpr u_long AUDIO_MIXER_WRITE = AUDIO_IOWR('M', 1, sizeof(struct mixer_ctrl));
inline constexpr u_long AUDIO_MIXER_DEVINFO = AUDIO_IOWR('M', 2, sizeof(struct mixer_devinfo));
static_assert(AUDIO_MIXER_READ == 0xc0144d00 && AUDIO_MIXER_WRITE == 0xc0144d01 &&
    AUDIO_MIXER_DEVINFO == 0xc32c4d02);

#endif
