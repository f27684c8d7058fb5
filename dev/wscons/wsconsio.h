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

// The frame buffer as a program maps it: where, how big, and how a pixel
// is made (indexed through a colour map, or direct colour fields).
struct wsdisplayio_fbinfo {
	uint64_t fbi_fboffset;
	uint64_t fbi_fbsize;
	uint32_t fbi_width;
	uint32_t fbi_height;
	uint32_t fbi_stride;
	uint32_t fbi_bitsperpixel;
	uint32_t fbi_pixeltype;		// WSFB_RGB or WSFB_CI
	union {
		struct {
			uint32_t red_offset, red_size;
			uint32_t green_offset, green_size;
			uint32_t blue_offset, blue_size;
			uint32_t alpha_offset, alpha_size;
		} fbi_rgbmasks;
		struct {
			uint32_t cmap_entries;
		} fbi_cmapinfo;
	} fbi_subtype;
	uint32_t fbi_flags;
};
static_assert(sizeof(struct wsdisplayio_fbinfo) == 72, "the frame-buffer information");
static_assert(offsetof(struct wsdisplayio_fbinfo, fbi_flags) == 68, "the flags word");

inline constexpr uint32_t WSFB_RGB = 0, WSFB_CI = 1;
inline constexpr uint32_t WSFB_VRAM_IS_RAM = 0x1;
inline constexpr u_long WSDISPLAYIO_GET_FBINFO = 0xc0485768;

// The display's kind, its picture and its video state.
inline constexpr u_int WSDISPLAY_TYPE_DL = 49;
struct wsdisplay_fbinfo {
	u_int	height;
	u_int	width;
	u_int	depth;
	u_int	cmsize;
};
static_assert(sizeof(struct wsdisplay_fbinfo) == 16, "the picture's description");
inline constexpr u_long WSDISPLAYIO_GTYPE = 0x40045740;
inline constexpr u_long WSDISPLAYIO_GINFO = 0x40105741;
inline constexpr u_long WSDISPLAYIO_GVIDEO = 0x40045744;
inline constexpr u_long WSDISPLAYIO_SVIDEO = 0x80045745;
inline constexpr u_long WSDISPLAYIO_LINEBYTES = 0x4004575f;
inline constexpr int WSDISPLAYIO_VIDEO_OFF = 0, WSDISPLAYIO_VIDEO_ON = 1;

// Display requests on a screen.
inline constexpr u_long WSDISPLAYIO_GMODE = 0x4004574b;
inline constexpr u_long WSDISPLAYIO_SMODE = 0x8004574c;
inline constexpr int WSDISPLAYIO_MODE_EMUL = 0, WSDISPLAYIO_MODE_MAPPED = 1,
    WSDISPLAYIO_MODE_DUMBFB = 2;
inline constexpr u_long WSDISPLAYIO_SFONT = 0x80045750;
inline constexpr u_long WSDISPLAYIO_SETVERSION = 0x80045760;
inline constexpr u_long WSDISPLAYIO_GETACTIVESCREEN = 0x40045754;
inline constexpr u_long WSDISPLAYIO_GMSGATTRS = 0x400c5757;
inline constexpr u_long WSDISPLAYIO_SMSGATTRS = 0x800c5758;
inline constexpr u_long WSDISPLAYIO_GBORDER = 0x40185759;
inline constexpr u_long WSDISPLAYIO_SBORDER = 0x8018575a;
inline constexpr u_long WSDISPLAYIO_GETPARAM = 0xc0205752;
inline constexpr u_long WSDISPLAYIO_SETPARAM = 0xc0205753;

// Screens on the control device; names are user addresses.
struct wsdisplay_addscreendata {
	int32_t	idx;
	uint32_t screentype;
	uint32_t emul;
};
static_assert(sizeof(struct wsdisplay_addscreendata) == 12, "the add-screen request");
inline constexpr u_long WSDISPLAYIO_ADDSCREEN = 0x800c574e;

struct wsdisplay_delscreendata {
	int32_t	idx;
	int32_t	flags;
};
static_assert(sizeof(struct wsdisplay_delscreendata) == 8, "the delete-screen request");
inline constexpr int WSDISPLAY_DELSCR_FORCE = 0x1;
inline constexpr u_long WSDISPLAYIO_DELSCREEN = 0x8008574f;

// Input devices on the control device and the multiplexer.
struct wsmux_device {
	int32_t	type;
	int32_t	idx;
};
static_assert(sizeof(struct wsmux_device) == 8, "the input device naming");
inline constexpr u_long WSMUXIO_ADD_DEVICE = 0x80085761;
inline constexpr u_long WSMUXIO_REMOVE_DEVICE = 0x80085762;
inline constexpr u_long WSMUXIO_INJECTEVENT = 0x80145764;
inline constexpr u_long WSMUXIO_OINJECTEVENT = 0x80105760;
inline constexpr u_long WSMUXIO_LIST_DEVICES = 0xc1045763;

// Keyboard requests a display passes on.
inline constexpr u_long WSKBDIO_BELL = 0x20005701;
inline constexpr u_long WSKBDIO_SETENCODING = 0x80045710;
