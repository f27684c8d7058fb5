// n-way XOR: reconstruction folds up to nine surviving columns' buffers
// into one in a single pass, so each source is read once and the
// destination written once.

#include "dev/raidframe/rf_dag.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

int callcount[RF_NWAYXOR_MAX + 1];

namespace {

// The destination is brought to a 32-byte (cache line) boundary word by
// word, then four words go per step; the tail word by word again.
void
rf_nway(ReconBuffer **src, ReconBuffer *dest, int len, int n)
{
	callcount[n]++;
	auto *dst = (uint32_t *)dest->buffer;
	const uint32_t *s[RF_NWAYXOR_MAX];
	for (int k = 0; k < n; k++)
		s[k] = (const uint32_t *)src[k]->buffer;
	int i = 0;
	auto one = [&](int w) {
		uint32_t v = dst[w];
		for (int k = 0; k < n; k++)
			v ^= s[k][w];
		dst[w] = v;
	};
	if (n > 1)
		while (i < len && ((uintptr_t)(dst + i) & 31) != 0)
			one(i++);
	// One source unrolls while four words remain, more sources while more
	// than four do.
	while (n == 1 ? len - i >= 4 : len - i > 4) {
		one(i);
		one(i + 1);
		one(i + 2);
		one(i + 3);
		i += 4;
	}
	while (i < len)
		one(i++);
}

} // namespace

void rf_nWayXor1(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 1); }
void rf_nWayXor2(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 2); }
void rf_nWayXor3(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 3); }
void rf_nWayXor4(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 4); }
void rf_nWayXor5(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 5); }
void rf_nWayXor6(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 6); }
void rf_nWayXor7(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 7); }
void rf_nWayXor8(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 8); }
void rf_nWayXor9(ReconBuffer **s, ReconBuffer *d, int len) { rf_nway(s, d, len, 9); }

const RF_NWayXorFunc nWayXorFuncs[RF_NWAYXOR_MAX + 1] = {
	nullptr, rf_nWayXor1, rf_nWayXor2, rf_nWayXor3, rf_nWayXor4,
	rf_nWayXor5, rf_nWayXor6, rf_nWayXor7, rf_nWayXor8, rf_nWayXor9,
};

int
rf_ConfigureNWayXor(void)
{
	memset(callcount, 0, sizeof(callcount));
	return 0;
}

void
rf_ShutdownNWayXor(void *)
{
	if (rf_showXorCallCounts == 0)
		return;
	printf("Call counts for n-way xor routines:  ");
	for (int n = 0; n <= RF_NWAYXOR_MAX; n++)
		printf("%d ", callcount[n]);
	printf("\n");
}
