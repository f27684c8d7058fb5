// Touch-panel calibration: an affine map from raw panel coordinates to
// screen coordinates, fitted by least squares to sample pairs.
#pragma once

#include "sys/types.h"

inline constexpr int WSMOUSE_CALIBCOORDS_MAX = 16;
inline constexpr int WSMOUSE_CALIBCOORDS_RESET = -1;

struct wsmouse_calibcoords {
	int32_t	minx, miny;	// results are clamped to these
	int32_t	maxx, maxy;
	int32_t	samplelen;	// -1: back to raw coordinates
	struct {
		int32_t rawx, rawy;
		int32_t x, y;
	} samples[WSMOUSE_CALIBCOORDS_MAX];
};
static_assert(sizeof(struct wsmouse_calibcoords) == 276, "the calibration request");
static_assert(__builtin_offsetof(struct wsmouse_calibcoords, samples) == 20,
    "the calibration request");

inline constexpr u_long WSMOUSEIO_SCALIBCOORDS = 0x81145724;
inline constexpr u_long WSMOUSEIO_GCALIBCOORDS = 0x41145725;

struct tpcalib_softc {
	int	sc_minx, sc_miny;
	int	sc_maxx, sc_maxy;
	int	sc_ax, sc_bx, sc_cx;
	int	sc_ay, sc_by, sc_cy;
	struct wsmouse_calibcoords sc_saved;
};

void	tpcalib_init(struct tpcalib_softc *);
void	tpcalib_reset(struct tpcalib_softc *);
void	tpcalib_trans(struct tpcalib_softc *, int rawx, int rawy, int *x, int *y);
int	tpcalib_ioctl(struct tpcalib_softc *, u_long cmd, void *data, int flag, struct lwp *);

// Fits y ~ (a * x1 + b * x2) / scale + c over n points read with byte strides.
int	mra_Y_AX1_BX2_C(const int *y, int ystride, const int *x1, int x1stride, const int *x2,
	    int x2stride, int n, int scale, int *a, int *b, int *c);
