// Boot-time configuration's decisions: whether a label is plausible, which
// candidates form one set, whether a set is complete enough, and its
// configuration record.

#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

// Judges labels and turns loose candidates into configuration records without opening a device.
// rf_reasonable_label screens one label at a time, rf_create_auto_sets groups the candidates by
// the comparison here, rf_have_enough_components weighs a set and rf_create_configuration fills in
// the record for it. The comparison leaves out row, column, clean and modCounter, which may differ
// between members of one set. Labels belong to their candidates and are edited in place by two of
// these functions.
bool
rf_does_it_fit(const ComponentLabel *a, const ComponentLabel *b)
{
	return a->version == b->version && a->serialNumber == b->serialNumber &&
	    a->numRows == b->numRows && a->numColumns == b->numColumns &&
	    a->sectorsPerStripeUnit == b->sectorsPerStripeUnit && a->stripeUnitsPerParityUnit == b->stripeUnitsPerParityUnit &&
	    a->stripeUnitsPerReconUnit == b->stripeUnitsPerReconUnit && a->parityConfig == b->parityConfig &&
	    a->maxOutstanding == b->maxOutstanding && a->blockSize == b->blockSize &&
	    a->numBlocks == b->numBlocks && a->numBlocksHi == b->numBlocksHi &&
	    a->autoconfigure == b->autoconfigure && a->rootPartition == b->rootPartition &&
	    a->lastUnit == b->lastUnit && a->configOrder == b->configOrder;
}

} // namespace

// Whether a label read from a disk can describe a component of a set;
// numsecs is the device's size, or 0 when unknown.
int
rf_reasonable_label(ComponentLabel *cl, uint64_t numsecs)
{
	if (cl->version != 1 && cl->version != 2)
		return 0;
	if (cl->clean != 0 && cl->clean != 1)
		return 0;
	if (cl->row < 0 || cl->column < 0)
		return 0;
	if (cl->numRows <= 0 || cl->numColumns <= 0)
		return 0;
	if (cl->row >= cl->numRows || cl->column >= cl->numColumns)
		return 0;
	// A set never has more columns than a configuration record can name.
	if (cl->numColumns > RF_MAXCOL)
		return 0;
	if (cl->blockSize <= 0)
		return 0;
	if (cl->numBlocks == 0 && cl->numBlocksHi == 0)
		return 0;
	// On a device below 2^32 sectors a high word cannot be meant, so it is cleared in the caller's
	// label instead of causing a rejection.
	if (numsecs != 0 && numsecs < (1ull << 32)) {
		if (cl->numBlocksHi != 0) {
			printf("WARNING: total sectors < 32 bits, yet numBlocksHi set\n"
			    "WARNING: resetting numBlocksHi to zero.\n");
			cl->numBlocksHi = 0;
		}
		if (cl->partitionSizeHi != 0) {
			printf("WARNING: total sectors < 32 bits, yet partitionSizeHi set\n"
			    "WARNING: resetting partitionSizeHi to zero.\n");
			cl->partitionSizeHi = 0;
		}
	}
	return 1;
}

// Relinks the candidates instead of copying them, so the input list is gone afterwards. Both
// levels are built by prepending: candidates A1, B1, A2 give set B, then set A holding A2 before
// A1.
ConfigSet *
rf_create_auto_sets(AutoConfig *ac)
{
	ConfigSet *sets = nullptr;
	while (ac != nullptr) {
		AutoConfig *next = ac->next;
		ConfigSet *s = sets;
		// Comparing with the first member is enough, because each member joined by matching on
		// these same fields.
		while (s != nullptr && !rf_does_it_fit(s->ac->clabel, ac->clabel))
			s = s->next;
		if (s == nullptr) {
			s = (ConfigSet *)kmem_zalloc(sizeof(ConfigSet), KM_NOSLEEP);
			if (s == nullptr)
				panic("rf_create_auto_sets: No memory!");
			s->next = sets;
			sets = s;
			ac->next = nullptr;
		} else
			ac->next = s->ac;
		s->ac = ac;
		ac = next;
	}
	return sets;
}

// Needs a set with at least one member, as the geometry is taken from the first label.
int
rf_have_enough_components(ConfigSet *cs)
{
	const ComponentLabel *first = cs->ac->clabel;
	int mod = 0;
	// A component that missed updates carries a lower counter and counts as missing: with counters
	// 7, 7 and 5 the third is ignored.
	for (AutoConfig *ac = cs->ac; ac != nullptr; ac = ac->next)
		if (ac->clabel->modCounter > mod)
			mod = ac->clabel->modCounter;
	int ncol = first->numColumns, missing = 0;
	bool pairGone = false;
	for (int c = 0; c < ncol; c++) {
		bool have = false;
		for (AutoConfig *ac = cs->ac; ac != nullptr && !have; ac = ac->next)
			have = ac->clabel->column == c && ac->clabel->modCounter == mod;
		if (have)
			continue;
		missing++;
		// Mirroring pairs each odd column with the even one before it, so what matters is whether
		// both halves of a pair are gone. Of four columns, losing 1 and 2 passes, while losing 2
		// and 3 does not.
		if (first->parityConfig == '1' && (c & 1) == 1) {
			bool evenHave = false;
			for (AutoConfig *ac = cs->ac; ac != nullptr && !evenHave; ac = ac->next)
				evenHave = ac->clabel->column == c - 1 && ac->clabel->modCounter == mod;
			if (!evenHave)
				pairGone = true;
		}
	}
	if (first->parityConfig == '1')
		return pairGone ? 0 : 1;
	if (first->parityConfig == '0' && missing > 0)
		return 0;
	if ((first->parityConfig == '4' || first->parityConfig == '5') && missing > 1)
		return 0;
	return 1;
}

// Expects a zeroed record: a column without a candidate gets no name here and keeps its zero
// bytes. Row 0 is the one row filled, which is why numRows is forced to 1 in the label as well.
void
rf_create_configuration(AutoConfig *ac, RaidConfig *cfg)
{
	ComponentLabel *cl = ac->clabel;
	cl->numRows = 1;
	cfg->numRows = 1;
	cfg->numColumns = cl->numColumns;
	cfg->numSpares = 0;
	cfg->sectPerSU = (uint64_t)(int64_t)cl->sectorsPerStripeUnit;
	cfg->SUsPerPU = (uint64_t)(int64_t)cl->stripeUnitsPerParityUnit;
	cfg->SUsPerRU = (uint64_t)(int64_t)cl->stripeUnitsPerReconUnit;
	cfg->parityConfig = (char)cl->parityConfig;
	strlcpy(cfg->diskQueueType, "fifo", sizeof(cfg->diskQueueType));
	cfg->maxOutstandingDiskReqs = (uint8_t)cl->maxOutstanding;
	cfg->layoutSpecificSize = 0;
	for (; ac != nullptr; ac = ac->next) {
		int c = ac->clabel->column;
		// The table holds 40 columns; a label naming another is not taken.
		if (c < 0 || c >= RF_MAXCOL)
			continue;
		snprintf(cfg->devnames[0][c], RF_NAMELEN, "/dev/%s", ac->name);
	}
}

