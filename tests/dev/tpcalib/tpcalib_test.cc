// Touch-panel calibration through its ioctls and its translation.

#include "dev/tpcalib/tpcalibvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "tests/runner/ktest.h"

namespace {

struct wsmouse_calibcoords
coords(int n, const int (*s)[4])
{
	struct wsmouse_calibcoords c = {};
	c.minx = c.miny = 0;
	c.maxx = c.maxy = 100;
	c.samplelen = n;
	for (int i = 0; i < n && i < 16; i++) {
		c.samples[i].rawx = s[i][0];
		c.samples[i].rawy = s[i][1];
		c.samples[i].x = s[i][2];
		c.samples[i].y = s[i][3];
	}
	return c;
}

const int square[4][4] = {
	{0, 0, 0, 0}, {1000, 0, 100, 0}, {0, 1000, 0, 100}, {1000, 1000, 100, 100},
};

} // namespace

KTEST(tpcalib, four_samples_fit_a_tenth_and_translate)
{
	struct tpcalib_softc sc;
	tpcalib_init(&sc);
	int x, y;
	tpcalib_trans(&sc, 1234, -5, &x, &y);
	KT_EXPECT_EQ(x, 1234);
	KT_EXPECT_EQ(y, -5);
	struct wsmouse_calibcoords c = coords(4, square);
	KT_ASSERT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_SCALIBCOORDS, &c, 0, nullptr), 0);
	KT_EXPECT_EQ(sc.sc_ax, 26214);
	KT_EXPECT_EQ(sc.sc_by, 26214);
	KT_EXPECT_EQ(sc.sc_bx, 0);
	KT_EXPECT_EQ(sc.sc_ay, 0);
	KT_EXPECT_EQ(sc.sc_cx, 1);
	KT_EXPECT_EQ(sc.sc_cy, 1);
	struct {
		int rawx, rawy, x, y;
	} moves[] = {
		{0, 0, 1, 1}, {500, 500, 50, 50}, {1000, 1000, 100, 100}, {1000, 0, 100, 1},
		{-500, 200, 0, 20}, {5000, 3000, 100, 100},	// clamped to the limits
	};
	for (const auto &m : moves) {
		tpcalib_trans(&sc, m.rawx, m.rawy, &x, &y);
		KT_EXPECT_EQ(x, m.x);
		KT_EXPECT_EQ(y, m.y);
	}
	struct wsmouse_calibcoords got;
	memset(&got, 0xee, sizeof(got));
	KT_EXPECT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_GCALIBCOORDS, &got, 0, nullptr), 0);
	KT_EXPECT_EQ(memcmp(&got, &c, sizeof(c)), 0);

	struct wsmouse_calibcoords reset = {};
	reset.samplelen = -1;
	KT_EXPECT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_SCALIBCOORDS, &reset, 0, nullptr), 0);
	tpcalib_trans(&sc, 500, 700, &x, &y);
	KT_EXPECT_EQ(x, 500);
	KT_EXPECT_EQ(y, 700);
	KT_EXPECT_EQ(tpcalib_ioctl(&sc, 0x20005701, &reset, 0, nullptr), EPASSTHROUGH);
}

KTEST(tpcalib, bad_sample_sets_are_refused_and_leave_raw_coordinates)
{
	const int collinear[3][4] = {{0, 0, 0, 0}, {100, 100, 10, 10}, {200, 200, 20, 20}};
	int sixteen[17][4];
	for (int i = 0; i < 17; i++)
		for (int k = 0; k < 4; k++)
			sixteen[i][k] = square[i % 4][k];
	struct {
		int n;
		const int (*s)[4];
		int error;
	} cases[] = {
		{3, collinear, EINVAL}, {0, square, EINVAL}, {17, sixteen, EINVAL},
		{-2, square, EINVAL}, {1, square, EINVAL}, {16, sixteen, 0}, {4, square, 0},
	};
	for (const auto &k : cases) {
		struct tpcalib_softc sc;
		tpcalib_init(&sc);
		struct wsmouse_calibcoords good = coords(4, square);
		KT_ASSERT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_SCALIBCOORDS, &good, 0, nullptr), 0);
		struct wsmouse_calibcoords c = coords(k.n, k.s);
		KT_EXPECT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_SCALIBCOORDS, &c, 0, nullptr), k.error);
		int x, y;
		tpcalib_trans(&sc, 300, 400, &x, &y);
		// A failed fit leaves raw coordinates; a refused count changes nothing.
		bool raw = k.error != 0 && k.n >= 1 && k.n <= 16;
		KT_EXPECT_EQ(x, raw ? 300 : 30);
		KT_EXPECT_EQ(y, raw ? 400 : 40);
	}
}

// Panels whose fit outgrows 64-bit sums: a 12-bit panel on an 800- or
// 1024-dot screen is fitted as exactly as a small one (its corners land on
// the screen's corners); raw values at the top of the range, whose terms
// outgrow even the wide sums, have no usable fit.
KTEST(tpcalib, wide_panels_fit_and_unfittable_extremes_are_refused)
{
	constexpr int M = 2147483647;
	const int p800[4][4] = {
		{0, 0, 0, 0}, {4095, 0, 799, 0}, {0, 4095, 0, 479}, {4095, 4095, 799, 479},
	};
	const int p1024[4][4] = {
		{0, 0, 0, 0}, {4095, 0, 1023, 0}, {0, 4095, 0, 767}, {4095, 4095, 1023, 767},
	};
	const int top[4][4] = {
		{M, M, 0, 0}, {M - 1000, M, 100, 0}, {M, M - 1000, 0, 100},
		{M - 1000, M - 1000, 100, 100},
	};
	const struct {
		const int (*s)[4];
		int maxx, maxy;
		int error;
	} cases[] = {
		{square, 100, 100, 0}, {p800, 799, 479, 0}, {p1024, 1023, 767, 0}, {top, 100, 100, EINVAL},
	};
	for (const auto &k : cases) {
		struct tpcalib_softc sc;
		tpcalib_init(&sc);
		struct wsmouse_calibcoords c = coords(4, k.s);
		c.maxx = k.maxx;
		c.maxy = k.maxy;
		KT_EXPECT_EQ(tpcalib_ioctl(&sc, WSMOUSEIO_SCALIBCOORDS, &c, 0, nullptr), k.error);
		for (int i = 0; i < 4; i++) {
			int x, y;
			tpcalib_trans(&sc, k.s[i][0], k.s[i][1], &x, &y);
			if (k.error != 0) {
				KT_EXPECT_EQ(x, k.s[i][0]);
				KT_EXPECT_EQ(y, k.s[i][1]);
				continue;
			}
			// Within a dot of the sample's screen position (the fit
			// truncates).
			KT_EXPECT(x - k.s[i][2] >= -1 && x - k.s[i][2] <= 1);
			KT_EXPECT(y - k.s[i][3] >= -1 && y - k.s[i][3] <= 1);
		}
	}
}
