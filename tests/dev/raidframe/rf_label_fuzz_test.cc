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

KTEST(raidframe_label, each_compared_field_alone_keeps_two_labels_apart)
{
	mem_fixture_init();
	// The second of two labels of one set with a field changed: the
	// fields a set is known by split it, the others do not.
	struct Case {
		const char *what;
		size_t	offset;
		bool	splits;
	} cases[] = {
		{"version", offsetof(ComponentLabel, version), true},
		{"serialNumber", offsetof(ComponentLabel, serialNumber), true},
		{"numRows", offsetof(ComponentLabel, numRows), true},
		{"numColumns", offsetof(ComponentLabel, numColumns), true},
		{"sectorsPerStripeUnit", offsetof(ComponentLabel, sectorsPerStripeUnit), true},
		{"stripeUnitsPerParityUnit", offsetof(ComponentLabel, stripeUnitsPerParityUnit), true},
		{"stripeUnitsPerReconUnit", offsetof(ComponentLabel, stripeUnitsPerReconUnit), true},
		{"parityConfig", offsetof(ComponentLabel, parityConfig), true},
		{"maxOutstanding", offsetof(ComponentLabel, maxOutstanding), true},
		{"blockSize", offsetof(ComponentLabel, blockSize), true},
		{"numBlocks", offsetof(ComponentLabel, numBlocks), true},
		{"numBlocksHi", offsetof(ComponentLabel, numBlocksHi), true},
		{"autoconfigure", offsetof(ComponentLabel, autoconfigure), true},
		{"rootPartition", offsetof(ComponentLabel, rootPartition), true},
		{"lastUnit", offsetof(ComponentLabel, lastUnit), true},
		{"configOrder", offsetof(ComponentLabel, configOrder), true},
		{"modCounter", offsetof(ComponentLabel, modCounter), false},
		{"clean", offsetof(ComponentLabel, clean), false},
		{"status", offsetof(ComponentLabel, status), false},
		{"partitionSize", offsetof(ComponentLabel, partitionSize), false},
		{"partitionSizeHi", offsetof(ComponentLabel, partitionSizeHi), false},
	};
	for (const Case &c : cases) {
		AutoConfig *list = nullptr;
		for (int i = 0; i < 2; i++) {
			// Fields that differ from one another, so that one read in
			// place of its neighbour shows.
			good_label(&labs[i], '5', 3, i);
			labs[i].maxOutstanding = 6;
			labs[i].rootPartition = 1;
			labs[i].configOrder = 4;
			labs[i].numBlocksHi = 2;
			labs[i].partitionSize = 999;
			AutoConfig *a = &cands[i];
			memset(a, 0, sizeof(*a));
			snprintf(a->name, sizeof(a->name), "wd%de", i);
			a->clabel = &labs[i];
			a->next = list;
			list = a;
		}
		int32_t v;
		memcpy(&v, (uint8_t *)&labs[1] + c.offset, 4);
		v += 1;
		memcpy((uint8_t *)&labs[1] + c.offset, &v, 4);
		ConfigSet *sets = rf_create_auto_sets(list);
		int n = 0;
		for (ConfigSet *s = sets; s != nullptr; s = s->next)
			n++;
		if (n != (c.splits ? 2 : 1))
			ktest_fail_strings(__FILE__, __LINE__, "grouping", c.what,
			    c.splits ? "two sets" : "one set");
		free_sets(sets);
	}
}

KTEST(raidframe_label, high_size_halves_are_dropped_only_below_two_to_the_32_sectors)
{
	mem_fixture_init();
	struct {
		uint64_t numsecs;
		uint32_t blocksHi, partHi;
		uint32_t wantBlocksHi, wantPartHi;
	} const cases[] = {
		{(1ull << 32) - 1, 7, 5, 0, 0},
		{(1ull << 32), 7, 5, 7, 5},
		{0, 7, 5, 7, 5},		// size unknown
		{1000, 0, 5, 0, 0},		// the partition's half alone
		{1000, 7, 0, 0, 0},
	};
	for (const auto &c : cases) {
		good_label(&labs[0], '1', 2, 0);
		labs[0].numBlocksHi = c.blocksHi;
		labs[0].partitionSizeHi = c.partHi;
		KT_EXPECT_EQ(rf_reasonable_label(&labs[0], c.numsecs), 1);
		KT_EXPECT_EQ(labs[0].numBlocksHi, c.wantBlocksHi);
		KT_EXPECT_EQ(labs[0].partitionSizeHi, c.wantPartHi);
	}
	// Only the high half of the size set: a large component, plausible.
	good_label(&labs[0], '1', 2, 0);
	labs[0].numBlocks = 0;
	labs[0].numBlocksHi = 1;
	KT_EXPECT_EQ(rf_reasonable_label(&labs[0], 0), 1);
}
