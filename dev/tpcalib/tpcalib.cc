// Touch-panel calibration and the regression it is fitted with.

#include "dev/tpcalib/tpcalibvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace {

constexpr int SCALE = 262144;	// 2^18

inline int
at(const int *base, int stride, int i)
{
	return *(const int *)((const char *)base + (size_t)i * stride);
}

} // namespace

int
mra_Y_AX1_BX2_C(const int *y, int ystride, const int *x1, int x1stride, const int *x2,
    int x2stride, int n, int scale, int *a, int *b, int *c)
{
	if (n <= 0)
		return -1;
	int64_t s1 = 0, s2 = 0, sy = 0, s11 = 0, s22 = 0, s12 = 0, s1y = 0, s2y = 0;
	for (int i = 0; i < n; i++) {
		int v1 = at(x1, x1stride, i), v2 = at(x2, x2stride, i), vy = at(y, ystride, i);
		s1 += v1;
		s2 += v2;
		sy += vy;
		// Products in 32 bits, as the fit has always computed them.
		s11 += (int32_t)((uint32_t)v1 * (uint32_t)v1);
		s22 += (int32_t)((uint32_t)v2 * (uint32_t)v2);
		s12 += (int32_t)((uint32_t)v1 * (uint32_t)v2);
		s1y += (int32_t)((uint32_t)v1 * (uint32_t)vy);
		s2y += (int32_t)((uint32_t)v2 * (uint32_t)vy);
	}
	const int64_t m1 = s1 / n, m2 = s2 / n, my = sy / n;
	const int64_t S11 = s11 - n * m1 * m1, S22 = s22 - n * m2 * m2;
	const int64_t S12 = s12 - n * m1 * m2;
	const int64_t S1y = s1y - n * m1 * my, S2y = s2y - n * m2 * my;
	const int64_t d = S11 * S22 - S12 * S12;
	if (d == 0)
		return -1;
	const int64_t ra = scale * (S22 * S1y - S12 * S2y) / d;
	const int64_t rb = scale * (S11 * S2y - S12 * S1y) / d;
	*a = (int)ra;
	*b = (int)rb;
	*c = (int)(my - (ra * m1 + rb * m2) / scale);
	return 0;
}

void
tpcalib_init(struct tpcalib_softc *sc)
{
	tpcalib_reset(sc);
}

void
tpcalib_reset(struct tpcalib_softc *sc)
{
	sc->sc_saved.samplelen = WSMOUSE_CALIBCOORDS_RESET;
}

void
tpcalib_trans(struct tpcalib_softc *sc, int rawx, int rawy, int *x, int *y)
{
	if (sc->sc_saved.samplelen == WSMOUSE_CALIBCOORDS_RESET) {
		*x = rawx;
		*y = rawy;
		return;
	}
	*x = sc->sc_cx + (int)((int32_t)((uint32_t)sc->sc_ax * (uint32_t)rawx +
	    (uint32_t)sc->sc_bx * (uint32_t)rawy) / SCALE);
	*y = sc->sc_cy + (int)((int32_t)((uint32_t)sc->sc_ay * (uint32_t)rawx +
	    (uint32_t)sc->sc_by * (uint32_t)rawy) / SCALE);
	if (*x < sc->sc_minx)
		*x = sc->sc_minx;
	if (*y < sc->sc_miny)
		*y = sc->sc_miny;
	if (*x > sc->sc_maxx)
		*x = sc->sc_maxx;
	if (*y > sc->sc_maxy)
		*y = sc->sc_maxy;
}

int
tpcalib_ioctl(struct tpcalib_softc *sc, u_long cmd, void *data, int, struct lwp *)
{
	switch (cmd) {
	case WSMOUSEIO_GCALIBCOORDS:
		memcpy(data, &sc->sc_saved, sizeof(sc->sc_saved));
		return 0;
	case WSMOUSEIO_SCALIBCOORDS: {
		const auto *d = (const struct wsmouse_calibcoords *)data;
		if (d->samplelen == WSMOUSE_CALIBCOORDS_RESET) {
			tpcalib_reset(sc);
			return 0;
		}
		// The sample array holds 16, and no samples would divide by zero.
		if (d->samplelen < 1 || d->samplelen > WSMOUSE_CALIBCOORDS_MAX)
			return EINVAL;
		const int st = (int)sizeof(d->samples[0]);
		if (mra_Y_AX1_BX2_C(&d->samples[0].x, st, &d->samples[0].rawx, st,
		    &d->samples[0].rawy, st, d->samplelen, SCALE, &sc->sc_ax, &sc->sc_bx,
		    &sc->sc_cx) != 0 ||
		    mra_Y_AX1_BX2_C(&d->samples[0].y, st, &d->samples[0].rawx, st,
		    &d->samples[0].rawy, st, d->samplelen, SCALE, &sc->sc_ay, &sc->sc_by,
		    &sc->sc_cy) != 0) {
			printf("tpcalib: MRA error");
			tpcalib_reset(sc);
			return EINVAL;
		}
		sc->sc_minx = d->minx;
		sc->sc_maxx = d->maxx;
		sc->sc_miny = d->miny;
		sc->sc_maxy = d->maxy;
		memcpy(&sc->sc_saved, d, sizeof(sc->sc_saved));
		return 0;
	}
	default:
		return EPASSTHROUGH;
	}
}
