// The rate limiters on the machine's clock alone, which stands at 0 until
// something moves it: a stamp of zero would read as "never recorded", and
// every call would start a fresh second.

#include "sys/types.h"
#include "sys/time.h"
#include "tests/runner/ktest.h"

KTEST(ratecheck, pps_limit_holds_with_the_clock_at_zero)
{
	struct timeval now;
	getmicrouptime(&now);
	KT_ASSERT_EQ(now.tv_sec, 0);
	KT_ASSERT_EQ(now.tv_usec, 0);
	static const int expect[] = {1, 1, 1, 0, 0};
	struct timeval last = {0, 0, 0};
	int count = 0;
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(ppsratecheck(&last, &count, 3), expect[i]);
	KT_EXPECT_EQ(count, 5);
	KT_EXPECT(timevalisset(&last));
	// No limit passes everything and still counts.
	struct timeval nolast = {0, 0, 0};
	int n = 0;
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(ppsratecheck(&nolast, &n, -1), 1);
	KT_EXPECT_EQ(n, 5);
}
