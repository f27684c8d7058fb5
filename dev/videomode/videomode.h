// Video modes: timings, the table of standard modes, and GTF.
#pragma once

#include "sys/types.h"

struct videomode {
	int	dot_clock;	// kHz
	int	hdisplay;
	int	hsync_start;
	int	hsync_end;
	int	htotal;
	int	vdisplay;
	int	vsync_start;
	int	vsync_end;
	int	vtotal;
	int	flags;
	const char *name;
};

inline constexpr int VID_PHSYNC = 0x1;
inline constexpr int VID_NHSYNC = 0x2;
inline constexpr int VID_PVSYNC = 0x4;
inline constexpr int VID_NVSYNC = 0x8;
inline constexpr int VID_INTERLACE = 0x10;
inline constexpr int VID_DBLSCAN = 0x20;

// The standard modes, then the same halved for double scan.
extern const struct videomode videomode_list[];
extern const int videomode_count;

struct gtf_params {
	unsigned margin_ppt;	// thousandths of the active size
	unsigned min_porch;	// lines
	unsigned vsync_rqd;	// lines
	unsigned hsync_pct;	// percent of the line
	unsigned min_vsbp;	// microseconds
	unsigned M;		// %/kHz
	unsigned C;		// %
	unsigned K;
	unsigned J;		// %
};

inline constexpr int VESAGTF_FLAG_ILACE = 0x1;
inline constexpr int VESAGTF_FLAG_MARGINS = 0x2;

void	vesagtf_mode(unsigned width, unsigned height, unsigned refresh, struct videomode *);
void	vesagtf_mode_params(unsigned width, unsigned height, unsigned refresh,
	    const struct gtf_params *, int flags, struct videomode *);

// Refresh rate in Hz, rounded.
int	videomode_refresh(const struct videomode *);
