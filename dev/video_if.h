#ifndef _DEV_VIDEO_IF_H_
#define _DEV_VIDEO_IF_H_

// The video capture driver interface: the class's format, payload and
// control records and the driver's 28-slot method table. The class itself
// (video_attach_mi, video_submit_payload) is not built yet; drivers reach
// it through weak references.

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

struct video_control_group {
	uint16_t group_id;
	uint8_t length;
	struct video_control *control;
};

struct video_control_desc_group;
struct video_control_iter;
struct video_input;
struct video_audio;
struct video_tuner;
struct video_frequency;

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

#endif
