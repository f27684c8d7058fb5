// Labels as a disk may hold them: the plausibility check and the boot-time
// grouping fed the crafted labels of the mends and a bounded run of
// mutated reserved areas. Nothing may crash, and what is taken must stay
// inside the configuration record's tables.

#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "dev/raidframe/rf_raid.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

inline constexpr int NCAND = 6;
ComponentLabel labs[NCAND];
AutoConfig cands[NCAND];
RaidConfig cfg;

void
good_label(ComponentLabel *l, char level, int ncol, int col)
{
	memset(l, 0, sizeof(*l));
	l->version = 2;
	l->serialNumber = 7;
	l->modCounter = 10;
	l->numRows = 1;
	l->numColumns = ncol;
	l->column = col;
	l->sectorsPerStripeUnit = 16;
	l->stripeUnitsPerParityUnit = l->stripeUnitsPerReconUnit = 1;
	l->parityConfig = level;
	l->blockSize = 512;
	l->numBlocks = 1000;
	l->clean = 1;
	l->autoconfigure = 1;
	l->lastUnit = 3;
}

uint32_t rng = 0x2545f491;

uint32_t
next_rand()
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Values that sit on the edges the checks draw.
const int32_t edges[] = {0, 1, -1, 2, 3, 39, 40, 41, 0x7fffffff, (int32_t)0x80000000, 1000,
    65536};

void
mutate(ComponentLabel *l)
{
	auto *b = (uint8_t *)l;
	int n = 1 + (int)(next_rand() % 4);
	for (int i = 0; i < n; i++) {
		uint32_t off = next_rand() % sizeof(*l);
		if (next_rand() & 1)
			b[off] ^= (uint8_t)(1u << (next_rand() % 8));
		else {
			int32_t v = edges[next_rand() % (sizeof(edges) / sizeof(edges[0]))];
			memcpy(b + (off & ~3u), &v, off + 4 <= sizeof(*l) ? 4 : sizeof(*l) - (off & ~3u));
		}
	}
}

void
free_sets(ConfigSet *s)
{
	while (s != nullptr) {
		ConfigSet *n = s->next;
		kmem_free(s, sizeof(*s));
		s = n;
	}
}

} // namespace

KTEST(raidframe_label, plausibility_of_crafted_labels)
{
	mem_fixture_init();
	struct Case {
		const char *what;
		int32_t ComponentLabel::*field;
		int32_t value;
		int want;
	} cases[] = {
		{"good", &ComponentLabel::version, 2, 1},
		{"version 1", &ComponentLabel::version, 1, 1},
		{"version 3", &ComponentLabel::version, 3, 0},
		{"clean 2", &ComponentLabel::clean, 2, 0},
		{"column = numColumns", &ComponentLabel::column, 4, 0},
		{"column -1", &ComponentLabel::column, -1, 0},
		{"numColumns 0", &ComponentLabel::numColumns, 0, 0},
		{"numColumns 41", &ComponentLabel::numColumns, 41, 0},
		{"numRows 0", &ComponentLabel::numRows, 0, 0},
		{"row 1", &ComponentLabel::row, 1, 0},
		{"blockSize 0", &ComponentLabel::blockSize, 0, 0},
	};
	for (const Case &c : cases) {
		good_label(&labs[0], '5', 4, 1);
		labs[0].*c.field = c.value;
		if (rf_reasonable_label(&labs[0], 0) != c.want)
			ktest_fail_strings(__FILE__, __LINE__, "plausibility", c.what,
			    c.want ? "plausible" : "not plausible");
	}
	// Forty columns is the most a record names: column 39 of 40 is taken,
	// column 40 of 41 is not.
	good_label(&labs[0], '0', 40, 39);
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 0), 1);
	good_label(&labs[0], '0', 41, 40);
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 0), 0);
	// Both size halves zero.
	good_label(&labs[0], '5', 4, 1);
	labs[0].numBlocks = 0;
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 0), 0);
	// A stale high half is dropped for a device of 32-bit size only.
	good_label(&labs[0], '5', 4, 1);
	labs[0].numBlocksHi = 7;
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 0), 1);
	KT_EXPECT_EQ(labs[0].numBlocksHi, 7u);
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 2000), 1);
	KT_EXPECT_EQ(labs[0].numBlocksHi, 0u);
}

KTEST(raidframe_label, mutated_reserved_areas_group_without_harm)
{
	mem_fixture_init();
	static const char levels[] = {'0', '1', '4', '5'};
	int taken = 0, complete = 0;
	for (int iter = 0; iter < 20000; iter++) {
		char level = levels[next_rand() % 4];
		int ncol = 2 + (int)(next_rand() % 4);
		int n = 1 + (int)(next_rand() % NCAND);
		AutoConfig *list = nullptr;
		for (int i = 0; i < n; i++) {
			ComponentLabel *l = &labs[i];
			good_label(l, level, ncol, i % ncol);
			if (next_rand() % 3 == 0)
				mutate(l);
			uint64_t size = (next_rand() & 1) ? 0 : 1 + next_rand() % 4096;
			if (!rf_reasonable_label(l, size))
				continue;
			// What passed is inside the tables a configuration fills.
			KT_ASSERT(l->numColumns >= 1 && l->numColumns <= RF_MAXCOL);
			KT_ASSERT(l->column >= 0 && l->column < l->numColumns);
			AutoConfig *c = &cands[i];
			memset(c, 0, sizeof(*c));
			snprintf(c->name, sizeof(c->name), "wd%de", i);
			c->clabel = l;
			c->next = list;
			list = c;
			taken++;
		}
		if (list == nullptr)
			continue;
		ConfigSet *sets = rf_create_auto_sets(list);
		int members = 0;
		for (ConfigSet *s = sets; s != nullptr; s = s->next) {
			for (AutoConfig *a = s->ac; a != nullptr; a = a->next) {
				members++;
				KT_ASSERT_EQ(a->clabel->serialNumber, s->ac->clabel->serialNumber);
				KT_ASSERT_EQ(a->clabel->numColumns, s->ac->clabel->numColumns);
			}
			if (!rf_have_enough_components(s))
				continue;
			complete++;
			memset(&cfg, 0, sizeof(cfg));
			rf_create_configuration(s->ac, &cfg);
			KT_ASSERT(cfg.numColumns >= 1 && cfg.numColumns <= RF_MAXCOL);
			for (int c = (int)cfg.numColumns; c < RF_MAXCOL; c++)
				KT_ASSERT_EQ(cfg.devnames[0][c][0], '\0');
		}
		KT_ASSERT(members <= n);
		free_sets(sets);
	}
	// The run reached both sides of every check.
	KT_EXPECT_GT(taken, 1000);
	KT_EXPECT_GT(complete, 1000);
}
