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
	// The centred sums and the products below outgrow 64 bits for
	// ordinary panels (a 12-bit panel on an 800-dot screen already), so
	// they are formed in 128 bits; a set whose terms outgrow those too, or
	// whose factors do not fit an int, has no usable fit.
	using wide = __int128;
	bool over = false;
	auto mul = [&over](wide x, wide y) {
		wide r;
		over |= __builtin_mul_overflow(x, y, &r);
		return r;
	};
	auto sub = [&over](wide x, wide y) {
		wide r;
		over |= __builtin_sub_overflow(x, y, &r);
		return r;
	};
	auto add = [&over](wide x, wide y) {
		wide r;
		over |= __builtin_add_overflow(x, y, &r);
		return r;
	};
	const wide S11 = sub(s11, mul(mul(n, m1), m1)), S22 = sub(s22, mul(mul(n, m2), m2));
	const wide S12 = sub(s12, mul(mul(n, m1), m2));
	const wide S1y = sub(s1y, mul(mul(n, m1), my)), S2y = sub(s2y, mul(mul(n, m2), my));
	const wide d = sub(mul(S11, S22), mul(S12, S12));
	const wide na = mul(scale, sub(mul(S22, S1y), mul(S12, S2y)));
	const wide nb = mul(scale, sub(mul(S11, S2y), mul(S12, S1y)));
	if (over || d == 0)
		return -1;
	// The one quotient that would not fit: the most negative by -1.
	const wide ra = d == -1 ? sub(0, na) : na / d, rb = d == -1 ? sub(0, nb) : nb / d;
	const wide rc = sub(my, add(mul(ra, m1), mul(rb, m2)) / scale);
	if (over || ra < INT32_MIN || ra > INT32_MAX || rb < INT32_MIN || rb > INT32_MAX ||
	    rc < INT32_MIN || rc > INT32_MAX)
		return -1;
	*a = (int)ra;
	*b = (int)rb;
	*c = (int)rc;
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
