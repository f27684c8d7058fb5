// Image scanners: the scan parameters a program sets and reads back with
// the 'S' ioctls of a scanner unit; the window's bytes are then read.
#ifndef _SYS_SCANIO_H_
#define _SYS_SCANIO_H_

#include "sys/types.h"
#include "sys/ttycom.h"

struct scan_io {
	uint32_t scan_width;		// 1/1200 inch
	uint32_t scan_height;
	uint16_t scan_x_resolution;	// dots per inch
	uint16_t scan_y_resolution;
	uint32_t scan_x_origin;		// 1/1200 inch
	uint32_t scan_y_origin;
	uint8_t	scan_image_mode;	// SIM_*
	uint8_t	scan_brightness;
	uint8_t	scan_contrast;
	uint8_t	scan_quality;
	uint32_t scan_window_size;	// bytes (computed)
	uint32_t scan_lines;		// (computed)
	uint32_t scan_pixels_per_line;	// (computed)
	uint16_t scan_bits_per_pixel;	// (computed)
	uint8_t	scan_scanner_type;	// the model's
	uint8_t	scan_pad;
};
static_assert(sizeof(struct scan_io) == 40);
static_assert(__builtin_offsetof(struct scan_io, scan_image_mode) == 20);
static_assert(__builtin_offsetof(struct scan_io, scan_bits_per_pixel) == 36);

inline constexpr uint8_t SIM_BINARY_MONOCHROME = 0, SIM_DITHERED_MONOCHROME = 1,
	SIM_GRAYSCALE = 2, SIM_COLOR = 5, SIM_RED = 103, SIM_GREEN = 104, SIM_BLUE = 105;

inline constexpr uint8_t MUSTEK_06000 = 10, MUSTEK_12000 = 11, HP_SCANJET_IIC = 3;

inline constexpr u_long SS_GET_PARAMS = _IOR('S', 1, sizeof(struct scan_io));
inline constexpr u_long SS_SET_PARAMS = _IOW('S', 2, sizeof(struct scan_io));
inline constexpr u_long SS_RESTART = _IO('S', 3);
static_assert(SS_GET_PARAMS == 0x40285301 && SS_SET_PARAMS == 0x80285302 &&
    SS_RESTART == 0x20005303);

#endif
