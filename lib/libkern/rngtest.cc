// FIPS 140-2 monobit, poker, runs and long-run tests.

#include "sys/rngtest.h"
#include "sys/systm.h"

// Checks one sample of random bits in rt_b with statistical tests that print each failure and
// count it in rt_nerrs; rngtest clears the tallies, runs the tests and returns the count, 0
// meaning a pass. The run bounds are exclusive, and index 6 stands for runs of six or more.
static constexpr int minrun[7] = {0, 2315, 1114, 527, 240, 103, 103};
static constexpr int maxrun[7] = {0, 2685, 1386, 723, 384, 209, 209};
static constexpr int longrun = 26;

static void
rngtest_monobit(rngtest_t *rc)
{
	int ones = 0;
	for (size_t i = 0; i < sizeof(rc->rt_b); i++)
		ones += __builtin_popcount(rc->rt_b[i]);
	if (ones <= 9725 || ones >= 10275) {
		printf("Kernel RNG \"%s\" monobit test FAILURE: %d ones\n", rc->rt_name, ones);
		rc->rt_nerrs++;
	}
}

static void
rngtest_poker(rngtest_t *rc)
{
	for (size_t i = 0; i < sizeof(rc->rt_b); i++) {
		rc->rt_poker[rc->rt_b[i] & 0x0f]++;
		rc->rt_poker[rc->rt_b[i] >> 4]++;
	}
	int64_t sum = 0;
	for (int i = 0; i < 16; i++)
		sum += (int64_t)rc->rt_poker[i] * rc->rt_poker[i];
	// X scaled by 100000, so the bounds 2.16 and 46.17 stay integers.
	int64_t x = (sum * 1600000) / 5000 - 500000000;
	if (x <= 216000 || x >= 4617000) {
		printf("Kernel RNG \"%s\" poker test failure: parameter X = %lld.%lld\n",
		    rc->rt_name, (long long)(x / 100000), (long long)(x % 100000));
		rc->rt_nerrs++;
	}
}

static void
rngtest_closerun(rngtest_t *rc, int bit, int len)
{
	if (len >= longrun) {
		printf("Kernel RNG \"%s\" long run test FAILURE: Run of %d %ds found\n",
		    rc->rt_name, len, bit);
		rc->rt_nerrs++;
		// A long run is still tallied with those of six or more.
		len = 6;
	} else if (len > 6) {
		len = 6;
	}
	rc->rt_runs[bit][len]++;
}

static void
rngtest_runs(rngtest_t *rc)
{
	// Starting from the first bit's own value means no run of length zero is ever closed.
	int cur = (rc->rt_b[0] >> 7) & 1, len = 0;
	for (size_t i = 0; i < sizeof(rc->rt_b); i++) {
		for (int b = 7; b >= 0; b--) {
			int bit = (rc->rt_b[i] >> b) & 1;
			if (bit != cur) {
				rngtest_closerun(rc, cur, len);
				cur = bit;
				len = 0;
			}
			len++;
		}
	}
	// The last run has no differing bit after it, so it is closed here.
	rngtest_closerun(rc, cur, len);

	for (int l = 1; l <= 6; l++) {
		for (int bit = 0; bit <= 1; bit++) {
			int n = rc->rt_runs[bit][l];
			if (n <= minrun[l]) {
				printf("Kernel RNG \"%s\" runs test FAILURE: too few runs of %d %ds (%d < %d)\n",
				    rc->rt_name, l, bit, n, minrun[l]);
				rc->rt_nerrs++;
			} else if (n >= maxrun[l]) {
				printf("Kernel RNG \"%s\" runs test FAILURE: too many runs of %d %ds (%d > %d)\n",
				    rc->rt_name, l, bit, n, maxrun[l]);
				rc->rt_nerrs++;
			}
		}
	}
}

int
rngtest(rngtest_t *rc)
{
	memset(rc->rt_poker, 0, sizeof(rc->rt_poker));
	memset(rc->rt_runs, 0, sizeof(rc->rt_runs));
	rc->rt_nerrs = 0;
	rc->rt_name[sizeof(rc->rt_name) - 1] = '\0';

	rngtest_monobit(rc);
	rngtest_poker(rc);
	rngtest_runs(rc);

	// The sample is erased after testing, so rt_b must be refilled before another call.
	memset(rc->rt_b, 0, sizeof(rc->rt_b));
	return rc->rt_nerrs;
}
