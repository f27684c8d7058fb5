// Records and requests that programs exchange with the console devices.
#pragma once

#include "sys/types.h"

// Font encodings.
inline constexpr int WSDISPLAY_FONTENC_ISO = 0;
inline constexpr int WSDISPLAY_FONTENC_IBM = 1;
inline constexpr int WSDISPLAY_FONTENC_PCVT = 2;
inline constexpr int WSDISPLAY_FONTENC_ISO7 = 3;

// Bit and byte orders of glyph data.
inline constexpr int WSDISPLAY_FONTORDER_KNOWN = 0;
inline constexpr int WSDISPLAY_FONTORDER_L2R = 1;
inline constexpr int WSDISPLAY_FONTORDER_R2L = 2;

// A font as the kernel keeps it.
struct wsdisplay_font {
	const char	*name;
	int		firstchar;
	int		numchars;
	int		encoding;
	u_int		fontwidth;
	u_int		fontheight;
	u_int		stride;
	int		bitorder;
	int		byteorder;
	void		*data;
};

// The same font as a program hands it in: name and data are user addresses.
struct wsdisplay_font_req {
	uint32_t	name;
	int32_t		firstchar;
	int32_t		numchars;
	int32_t		encoding;
	uint32_t	fontwidth;
	uint32_t	fontheight;
	uint32_t	stride;
	int32_t		bitorder;
	int32_t		byteorder;
	uint32_t	data;
};
static_assert(sizeof(struct wsdisplay_font_req) == 40, "the font request");
static_assert(__builtin_offsetof(struct wsdisplay_font_req, fontwidth) == 16, "the font request");
static_assert(__builtin_offsetof(struct wsdisplay_font_req, data) == 36, "the font request");

inline constexpr u_long WSDISPLAYIO_LDFONT = 0x8028574d;
inline constexpr u_long WSFIO_LOAD_FONT = 0x8028574d;

// The largest glyph data a font load accepts.
inline constexpr size_t WSFONT_MAXDATA = 0x80000;

// The get-EDID request: the caller's buffer and its size; the EDID's size
// comes back.
struct wsdisplayio_edid_info {
	uint32_t buffer_size;
	uint32_t data_size;
	uint32_t edid_data;	// user address
};
static_assert(sizeof(struct wsdisplayio_edid_info) == 12, "the get-EDID request");

inline constexpr u_long WSDISPLAYIO_GET_EDID = 0xc00c5766;
