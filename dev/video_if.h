/*
 * Links capture hardware to programs in two directions. A driver gives its method table to
 * video_attach_mi, keeps the device_t that comes back, and passes it to video_submit_payload with
 * pieces of frame data. Requests travel the other way: a program's V4L2 ioctl reaches videoioctl,
 * and the class has the table's methods to call with its own records. The two sets of records
 * differ in numbering, field widths and layout, so values are translated, not copied. The V4L2
 * half is a binary contract: each ioctl number contains its record's size, which is why so many
 * sizes are asserted.
 */
#ifndef _DEV_VIDEO_IF_H_
#define _DEV_VIDEO_IF_H_

// The video capture driver interface: the class's format, payload and
// control records and the driver's 28-slot method table; then the records
// programs pass through /dev/video (dev/video.cc converts between the two,
// so drivers never see the latter). Drivers reach video_attach_mi and
// video_submit_payload through weak references, so a configuration
// without the class still links them.

#include "sys/types.h"
#include "sys/device.h"

enum video_pixel_format : uint32_t {
	VIDEO_FORMAT_UNDEFINED = 0,
	VIDEO_FORMAT_YUY2 = 1,
	VIDEO_FORMAT_NV12 = 2,
	VIDEO_FORMAT_RGB24 = 3,
	VIDEO_FORMAT_RGB555 = 4,
	VIDEO_FORMAT_RGB565 = 5,
	VIDEO_FORMAT_YUV420 = 6,
	VIDEO_FORMAT_SBGGR8 = 7,
	VIDEO_FORMAT_UYVY = 8,
	VIDEO_FORMAT_MJPEG = 9,
	VIDEO_FORMAT_DV = 10,
	VIDEO_FORMAT_MPEG = 11,
};

// The geometry fields have to agree with one another. For 640x480 in YUY2, at two bytes per pixel,
// stride is 1280 and sample_size is 1280 * 480 = 614400. The pad members spell out the alignment
// gaps, so each 32-bit field starts on a multiple of four.
struct video_format {
	uint32_t pixel_format;
	uint32_t width;
	uint32_t height;
	uint8_t aspect_x;
	uint8_t aspect_y;
	uint8_t pad[2];
	uint32_t sample_size;	// bytes of one frame
	uint32_t stride;	// bytes per line
	uint32_t color_primaries;
	uint32_t color_gamma;
	uint32_t color_matrix;
	uint8_t interlace_flags;
	uint8_t pad2[3];
	uint32_t priv;
};
static_assert(sizeof(struct video_format) == 44);

// What a driver pushes: a piece of a frame.
struct video_payload {
	// One frame may arrive as several payloads, with end_of_frame set on the one that completes
	// it. The bytes are const: the receiver may read them but not alter the driver's buffer.
	const uint8_t *data;
	size_t size;
	int frameno;		// negative: the driver does not number frames
	bool end_of_frame;
};

enum : uint16_t {
	VIDEO_CONTROL_BRIGHTNESS = 17,
	VIDEO_CONTROL_GAIN = 19,
	VIDEO_CONTROL_SHARPNESS = 24,
};

struct video_control {
	uint16_t group_id;
	uint16_t control_id;
	int32_t value;
};

// length counts the entries that control points at. Being 8 bits wide, it limits a group to 255
// entries; video_control_desc_group has the same limit.
struct video_control_group {
	uint16_t group_id;
	uint8_t length;
	struct video_control *control;
};

struct video_control_desc {
	uint16_t group_id;
	uint16_t control_id;
	char name[32];
	// These bits and the type codes below are numbered differently from those in v4l2_queryctrl.
	// V4L2 counts an integer control as 1, not 0, and flags read-only controls where this record
	// flags writable ones, so that sense is inverted in conversion.
	uint32_t flags;		// 2 writable, 4 disabled, 8 grabbed
	uint32_t type;		// 0 integer, 1 boolean, 2 menu, 3 button
	int32_t min;
	int32_t max;
	int32_t step;
	int32_t def;
};

struct video_control_desc_group {
	uint16_t group_id;
	uint8_t length;
	struct video_control_desc *desc;
};

// Left incomplete here, so code that sees only this header can pass a pointer to an iterator but
// cannot create one or look inside it.
struct video_control_iter;

// NTSC-M, the one standard the class knows.
inline constexpr uint32_t VIDEO_STD_NTSC_M = 0x1000;

enum : uint32_t { VIDEO_INPUT_TYPE_TUNER = 0, VIDEO_INPUT_TYPE_BASEBAND = 1 };
// Bits, not a sequence: an input with neither signal nor horizontal lock reports 2 | 8 = 10.
enum : uint32_t {
	VIDEO_STATUS_NO_POWER = 1, VIDEO_STATUS_NO_SIGNAL = 2, VIDEO_STATUS_NO_COLOR = 4,
	VIDEO_STATUS_NO_HLOCK = 8, VIDEO_STATUS_MACROVISION = 0x10,
};

struct video_input {
	uint32_t index;
	char name[32];
	// Takes VIDEO_INPUT_TYPE_TUNER or VIDEO_INPUT_TYPE_BASEBAND, which are 0 and 1, while
	// v4l2_input.type uses 1 and 2 for the matching kinds.
	uint32_t type;
	uint32_t audiomask;
	uint32_t tuner_index;
	// A mask 64 bits wide like v4l2_input.std, though the standard methods in video_hw_if pass
	// only 32 bits. VIDEO_STD_NTSC_M fits both.
	uint64_t standards;
	uint32_t status;
};

struct video_audio {
	uint32_t index;
	char name[32];
	uint32_t caps;		// 1 stereo, 2 automatic volume level
	uint32_t flags;		// 2 automatic volume level on
};

struct video_tuner {
	uint32_t index;
	char name[32];
	uint32_t freq_lo;
	uint32_t freq_hi;
	uint32_t caps;		// 2 stereo, 4 first language, 8 second language
	uint32_t mode;		// 1 mono, 2 stereo, 4, 8, 12 languages
	int32_t signal;
	int32_t afc;
};

struct video_frequency {
	uint32_t tuner_index;
	uint32_t frequency;
};

// Methods that fill a record take it by pointer and return an int status, leaving the return value
// free for errors. The enum_ methods also take an index, so a caller can step through the choices
// one at a time. A table initialised by position depends on this exact order, so inserting or
// moving a slot would shift the later ones.
struct video_hw_if {
	int	(*open)(void *, int);
	void	(*close)(void *);
	const char *(*get_devname)(void *);
	const char *(*get_businfo)(void *);
	int	(*enum_format)(void *, uint32_t, struct video_format *);
	int	(*get_format)(void *, struct video_format *);
	int	(*set_format)(void *, struct video_format *);
	int	(*try_format)(void *, struct video_format *);
	int	(*enum_standard)(void *, uint32_t, uint32_t *);
	int	(*get_standard)(void *, uint32_t *);
	int	(*set_standard)(void *, uint32_t);
	int	(*start_transfer)(void *);
	int	(*stop_transfer)(void *);
	int	(*control_iter_init)(void *, struct video_control_iter *);
	int	(*control_iter_next)(void *, struct video_control_iter *);
	int	(*get_control_desc_group)(void *, struct video_control_desc_group *);
	int	(*get_control_group)(void *, struct video_control_group *);
	int	(*set_control_group)(void *, const struct video_control_group *);
	int	(*enum_input)(void *, uint32_t, struct video_input *);
	int	(*get_input)(void *, struct video_input *);
	int	(*set_input)(void *, struct video_input *);
	int	(*enum_audio)(void *, uint32_t, struct video_audio *);
	int	(*get_audio)(void *, struct video_audio *);
	int	(*set_audio)(void *, struct video_audio *);
	int	(*get_tuner)(void *, struct video_tuner *);
	int	(*set_tuner)(void *, struct video_tuner *);
	int	(*get_frequency)(void *, struct video_frequency *);
	int	(*set_frequency)(void *, struct video_frequency *);
};

// The class's attachment at "videobus" with the parent's private state as
// the methods' first argument, and the way payloads reach its stream.
device_t video_attach_mi(const struct video_hw_if *, device_t);
void	video_submit_payload(device_t, const struct video_payload *);

// What programs pass through /dev/video: the V4L2 records, with 64-bit
// members aligned to 4 bytes and 64-bit seconds.
#define V4L2_PACKED __attribute__((packed, aligned(4)))

// Packs the first character into the lowest byte: 'Y','U','Y','V' gives 0x56595559. Each char goes
// through uint8_t first, because a negative char widened directly would set all the higher bits
// and swamp the other characters.
inline constexpr uint32_t
v4l2_fourcc(char a, char b, char c, char d)
{
	return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 |
	    (uint32_t)(uint8_t)d << 24;
}

// Several independent sets share this enum, so equal values are expected: the buffer type, the
// memory kind and the mapped flag are all 1 but belong in different fields. The FLAG and CAP
// values are bits to be combined; the others are plain codes.
enum : uint32_t {
	V4L2_BUF_TYPE_VIDEO_CAPTURE = 1,
	V4L2_MEMORY_MMAP = 1,
	V4L2_BUF_FLAG_MAPPED = 1, V4L2_BUF_FLAG_QUEUED = 2, V4L2_BUF_FLAG_DONE = 4,
	V4L2_CAP_VIDEO_CAPTURE = 0x1, V4L2_CAP_TUNER = 0x10000, V4L2_CAP_AUDIO = 0x20000,
	V4L2_CAP_READWRITE = 0x1000000, V4L2_CAP_STREAMING = 0x4000000,
	V4L2_FIELD_NONE = 1, V4L2_FIELD_INTERLACED = 4,
	V4L2_TUNER_ANALOG_TV = 2,
};

struct v4l2_capability {
	char driver[16];
	char card[32];
	char bus_info[32];
	uint32_t version;
	uint32_t capabilities;
	uint32_t reserved[4];
};
static_assert(sizeof(struct v4l2_capability) == 104);

struct v4l2_fmtdesc {
	uint32_t index;
	uint32_t type;
	uint32_t flags;
	char description[32];
	uint32_t pixelformat;
	uint32_t reserved[4];
};
static_assert(sizeof(struct v4l2_fmtdesc) == 64);

struct v4l2_pix_format {
	uint32_t width;
	uint32_t height;
	uint32_t pixelformat;
	uint32_t field;
	uint32_t bytesperline;
	uint32_t sizeimage;
	uint32_t colorspace;
	uint32_t priv;
};

struct v4l2_format {
	uint32_t type;
	// raw_data fixes the union at 200 bytes, although pix needs only 32. This keeps the record at
	// 204 bytes, the size encoded in the format ioctls.
	union {
		struct v4l2_pix_format pix;
		uint8_t raw_data[200];
	} fmt;
};
static_assert(sizeof(struct v4l2_format) == 204);

struct v4l2_requestbuffers {
	uint32_t count;
	uint32_t type;
	uint32_t memory;
	uint32_t reserved[2];
};
static_assert(sizeof(struct v4l2_requestbuffers) == 20);

struct v4l2_timecode {
	uint32_t type;
	uint32_t flags;
	uint8_t frames, seconds, minutes, hours;
	uint8_t userbits[4];
};

// Packing puts tv_sec at offset 20, straight after field. With natural 8-byte alignment it would
// move to 24 and the record would grow from 72 to 80 bytes, changing the ioctl numbers built from
// it.
struct V4L2_PACKED v4l2_buffer {
	uint32_t index;
	uint32_t type;
	uint32_t bytesused;
	uint32_t flags;
	uint32_t field;
	int64_t tv_sec;
	int32_t tv_usec;
	struct v4l2_timecode timecode;
	uint32_t sequence;
	uint32_t memory;
	uint32_t offset;
	uint32_t length;
	uint32_t input;
	uint32_t reserved;
};
static_assert(sizeof(struct v4l2_buffer) == 72);

// The older record: 32-bit seconds.
struct v4l2_buffer50 {
	uint32_t index;
	uint32_t type;
	uint32_t bytesused;
	uint32_t flags;
	uint32_t field;
	int32_t tv_sec;
	int32_t tv_usec;
	struct v4l2_timecode timecode;
	uint32_t sequence;
	uint32_t memory;
	uint32_t offset;
	uint32_t length;
	uint32_t input;
	uint32_t reserved;
};
// Four bytes less than v4l2_buffer, all from tv_sec. Members after it therefore sit four bytes
// lower, and the two records cannot be used interchangeably through a cast.
static_assert(sizeof(struct v4l2_buffer50) == 68);

struct V4L2_PACKED v4l2_standard {
	uint32_t index;
	uint64_t id;
	char name[24];
	uint32_t numerator;
	uint32_t denominator;
	uint32_t framelines;
	uint32_t reserved[4];
};
static_assert(sizeof(struct v4l2_standard) == 64);
// Confirms that id starts at 4 and no gap follows index. The size check alone would not show where
// the members lie.
static_assert(__builtin_offsetof(struct v4l2_standard, name) == 12);

// Here std already falls on a multiple of eight, at offset 48. What packing removes is the padding
// at the end, which would make the record 80 bytes instead of 76.
struct V4L2_PACKED v4l2_input {
	uint32_t index;
	char name[32];
	uint32_t type;		// 1 tuner, 2 camera
	uint32_t audioset;
	uint32_t tuner;
	uint64_t std;
	uint32_t status;
	uint32_t reserved[4];
};
static_assert(sizeof(struct v4l2_input) == 76);

struct v4l2_control {
	uint32_t id;
	int32_t value;
};

struct v4l2_tuner {
	uint32_t index;
	char name[32];
	uint32_t type;
	uint32_t capability;
	uint32_t rangelow;
	uint32_t rangehigh;
	uint32_t rxsubchans;
	uint32_t audmode;
	int32_t signal;
	int32_t afc;
	uint32_t reserved[4];
};
static_assert(sizeof(struct v4l2_tuner) == 84);

struct v4l2_audio {
	uint32_t index;
	char name[32];
	uint32_t capability;
	uint32_t mode;
	uint32_t reserved[2];
};
static_assert(sizeof(struct v4l2_audio) == 52);

struct v4l2_queryctrl {
	uint32_t id;
	uint32_t type;
	char name[32];
	int32_t minimum;
	int32_t maximum;
	int32_t step;
	int32_t default_value;
	uint32_t flags;
	uint32_t reserved[2];
};
static_assert(sizeof(struct v4l2_queryctrl) == 68);

struct v4l2_frequency {
	uint32_t tuner;
	uint32_t type;
	uint32_t frequency;
	uint32_t reserved[8];
};
static_assert(sizeof(struct v4l2_frequency) == 44);

// Builds an ioctl number from the direction bits, a 13-bit record length, the group letter 'V' and
// the command number. VIDIOC_QUERYCAP is 0x40000000 | 0x68 << 16 | 0x56 << 8 | 0 = 0x40685600. A
// length above 0x1fff would lose its upper bits.
inline constexpr u_long V4L2_IOC(u_long inout, int n, u_long len)
{
	return inout | (len & 0x1fff) << 16 | (u_long)'V' << 8 | (u_long)n;
}
// Directions are seen from the program: R copies the record out to it, W copies it in, and RW does
// both, as for queries where the program first fills in an index or type.
inline constexpr u_long V4L2_R = 0x40000000, V4L2_W = 0x80000000, V4L2_RW = 0xc0000000;

inline constexpr u_long VIDIOC_QUERYCAP = V4L2_IOC(V4L2_R, 0, 104);
inline constexpr u_long VIDIOC_ENUM_FMT = V4L2_IOC(V4L2_RW, 2, 64);
inline constexpr u_long VIDIOC_G_FMT = V4L2_IOC(V4L2_RW, 4, 204);
inline constexpr u_long VIDIOC_S_FMT = V4L2_IOC(V4L2_RW, 5, 204);
inline constexpr u_long VIDIOC_REQBUFS = V4L2_IOC(V4L2_RW, 8, 20);
inline constexpr u_long VIDIOC_QUERYBUF = V4L2_IOC(V4L2_RW, 9, 72);
// Has the same command number as VIDIOC_QUERYBUF and differs only in length: 0xc0445609 against
// 0xc0485609. The size in the number is thus what tells a program's 32-bit-seconds record from the
// newer one.
inline constexpr u_long VIDIOC_QUERYBUF50 = V4L2_IOC(V4L2_RW, 9, 68);
inline constexpr u_long VIDIOC_QBUF = V4L2_IOC(V4L2_RW, 15, 72);
inline constexpr u_long VIDIOC_QBUF50 = V4L2_IOC(V4L2_RW, 15, 68);
inline constexpr u_long VIDIOC_DQBUF = V4L2_IOC(V4L2_RW, 17, 72);
inline constexpr u_long VIDIOC_DQBUF50 = V4L2_IOC(V4L2_RW, 17, 68);
inline constexpr u_long VIDIOC_STREAMON = V4L2_IOC(V4L2_W, 18, 4);
inline constexpr u_long VIDIOC_STREAMOFF = V4L2_IOC(V4L2_W, 19, 4);
inline constexpr u_long VIDIOC_G_STD = V4L2_IOC(V4L2_R, 23, 8);
inline constexpr u_long VIDIOC_S_STD = V4L2_IOC(V4L2_W, 24, 8);
inline constexpr u_long VIDIOC_ENUMSTD = V4L2_IOC(V4L2_RW, 25, 64);
inline constexpr u_long VIDIOC_ENUMINPUT = V4L2_IOC(V4L2_RW, 26, 76);
inline constexpr u_long VIDIOC_G_CTRL = V4L2_IOC(V4L2_RW, 27, 8);
inline constexpr u_long VIDIOC_S_CTRL = V4L2_IOC(V4L2_RW, 28, 8);
inline constexpr u_long VIDIOC_G_TUNER = V4L2_IOC(V4L2_RW, 29, 84);
inline constexpr u_long VIDIOC_S_TUNER = V4L2_IOC(V4L2_W, 30, 84);
inline constexpr u_long VIDIOC_G_AUDIO = V4L2_IOC(V4L2_R, 33, 52);
inline constexpr u_long VIDIOC_S_AUDIO = V4L2_IOC(V4L2_W, 34, 52);
inline constexpr u_long VIDIOC_QUERYCTRL = V4L2_IOC(V4L2_RW, 36, 68);
inline constexpr u_long VIDIOC_G_INPUT = V4L2_IOC(V4L2_R, 38, 4);
inline constexpr u_long VIDIOC_S_INPUT = V4L2_IOC(V4L2_RW, 39, 4);
inline constexpr u_long VIDIOC_G_FREQUENCY = V4L2_IOC(V4L2_RW, 56, 44);
inline constexpr u_long VIDIOC_S_FREQUENCY = V4L2_IOC(V4L2_W, 57, 44);
inline constexpr u_long VIDIOC_TRY_FMT = V4L2_IOC(V4L2_RW, 64, 204);
inline constexpr u_long VIDIOC_ENUMAUDIO = V4L2_IOC(V4L2_RW, 65, 52);
// Samples all three directions, so a slip in V4L2_IOC's shifts or in the direction constants stops
// the build.
static_assert(VIDIOC_QUERYCAP == 0x40685600 && VIDIOC_DQBUF50 == 0xc0445611 &&
    VIDIOC_S_FREQUENCY == 0x802c5639 && VIDIOC_ENUMAUDIO == 0xc0345641);

// The character device, for the configuration's switch table.
struct uio;
struct lwp;
int	videoopen(dev_t, int, int, struct lwp *);
int	videoclose(dev_t, int, int, struct lwp *);
int	videoread(dev_t, struct uio *, int);
int	videowrite(dev_t, struct uio *, int);
int	videoioctl(dev_t, u_long, void *, int, struct lwp *);
int	videopoll(dev_t, int, struct lwp *);
// Unlike the other entry points it returns a physical address for an offset into the device.
// Programs take that offset from v4l2_buffer.offset when mapping a buffer.
paddr_t	videommap(dev_t, off_t, int);
extern const struct cdevsw video_cdevsw;
extern struct cfattach video_ca;
extern struct cfdriver video_cd;

#endif
