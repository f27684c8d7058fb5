// Directory hashes: the name hash, duplicate entries, free slots, the
// fatal removal of an unknown name, eviction under the memory limit.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hash.h"
#include "sys/dirent.h"
#include "sys/dirhash.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

struct dirent dent;

// Fills one shared entry, so the result is good only until the next call. The memset leaves the
// name NUL-terminated and clears what a longer earlier name left behind.
struct dirent *
named(const char *name)
{
	memset(&dent, 0, sizeof(dent));
	dent.d_namlen = (uint16_t)strlen(name);
	memcpy(dent.d_name, name, dent.d_namlen);
	return &dent;
}

void
setup(void)
{
	mem_fixture_init();
	dirhash_init();
}

} // namespace

KTEST(dirhash, name_hash_is_djb_times_33_folded)
{
	// 5381*33+'a' = 177670; 177670 + (177670 >> 5) = 183222.
	KT_EXPECT_EQ(hash32_strn("a", 1, HASH32_STR_INIT), 183222u);
	// The length and a NUL both end the name.
	KT_EXPECT_EQ(hash32_strn("ab", 1, HASH32_STR_INIT), 183222u);
	KT_EXPECT_EQ(hash32_strn("a\0b", 3, HASH32_STR_INIT), 183222u);
	// An empty name still goes through the final fold: 5381 + 168 = 5549.
	KT_EXPECT_EQ(hash32_strn("", 0, HASH32_STR_INIT), 5381u + (5381u >> 5));
}

KTEST(dirhash, entries_are_found_by_name_once_per_offset)
{
	setup();
	struct dirhash *dh = nullptr;
	dirhash_get(&dh);
	KT_ASSERT(dh != nullptr);
	dirhash_enter(dh, named("alpha"), 100, 16, 1);
	dirhash_enter(dh, named("alpha"), 100, 16, 1);	// the same pair again
	dirhash_enter(dh, named("alpha"), 300, 16, 1);	// another offset
	dirhash_enter(dh, named("beta"), 200, 16, 1);
	// Four calls leave three entries, as the repeated name and offset pair is dropped.
	KT_EXPECT_EQ(dh->size, 3 * sizeof(struct dirhash_entry));
	KT_EXPECT_EQ(dirhashsize, 3 * sizeof(struct dirhash_entry));

	struct dirhash_entry *e = nullptr;
	int found = 0;
	uint64_t offsets = 0;
	// e is the cursor: null starts the search, and the entry last found makes the next call
	// continue after it. It has to be reset before another search.
	while (dirhash_lookup(dh, "alpha", 5, &e)) {
		found++;
		offsets += e->offset;
	}
	KT_EXPECT_EQ(found, 2);
	// 100 + 300, a sum that holds in whichever order the two entries are found.
	KT_EXPECT_EQ(offsets, 400u);
	e = nullptr;
	KT_EXPECT_EQ(dirhash_lookup(dh, "gamma", 5, &e), 0);

	// A complete hash ignores old entries, takes new ones.
	dh->flags |= DIRH_COMPLETE;
	dirhash_enter(dh, named("delta"), 400, 16, 0);
	e = nullptr;
	KT_EXPECT_EQ(dirhash_lookup(dh, "delta", 5, &e), 0);
	dirhash_enter(dh, named("delta"), 400, 16, 1);
	e = nullptr;
	KT_EXPECT_EQ(dirhash_lookup(dh, "delta", 5, &e), 1);

	// Drops the hold taken by dirhash_get before the hash is destroyed; dirhash_purge then also
	// clears the pointer.
	dirhash_put(dh);
	dirhash_purge(&dh);
	KT_EXPECT(dh == nullptr);
	KT_EXPECT_EQ(dirhashsize, 0u);
}

KTEST(dirhash, removed_names_become_free_slots_that_entering_takes_back)
{
	setup();
	struct dirhash *dh = nullptr;
	dirhash_get(&dh);
	dirhash_enter(dh, named("x"), 32, 24, 1);
	dirhash_remove(dh, named("x"), 32, 24);
	struct dirhash_entry *e = nullptr;
	KT_EXPECT_EQ(dirhash_lookup(dh, "x", 1, &e), 0);
	e = nullptr;
	// The slot has 24 bytes, so a request for 25 finds nothing and one for 24 just fits.
	KT_EXPECT_EQ(dirhash_lookup_freed(dh, 25, &e), 0);
	e = nullptr;
	KT_ASSERT_EQ(dirhash_lookup_freed(dh, 24, &e), 1);
	KT_EXPECT_EQ(e->offset, 32u);
	dirhash_enter_freed(dh, 64, 8);
	// Free slots are charged like names: the one left by x and the one just entered.
	KT_EXPECT_EQ(dh->size, 2 * sizeof(struct dirhash_entry));
	// A name entered at a free slot's offset uses the slot up.
	dirhash_enter(dh, named("y"), 32, 24, 1);
	e = nullptr;
	KT_ASSERT_EQ(dirhash_lookup_freed(dh, 1, &e), 1);
	KT_EXPECT_EQ(e->offset, 64u);
	// Carries on from the slot at 64 and finds no other, so the slot at 32 is gone.
	KT_EXPECT_EQ(dirhash_lookup_freed(dh, 1, &e), 0);
	// Empties the hash while it is still held; the structure stays valid and must still be put and
	// purged.
	dirhash_purge_entries(dh);
	KT_EXPECT((dh->flags & DIRH_PURGED) != 0);
	KT_EXPECT_EQ(dh->size, 0u);
	dirhash_put(dh);
	dirhash_purge(&dh);
}

KTEST(dirhash, memory_limit_purges_unheld_hashes_oldest_first_never_its_own)
{
	setup();
	size_t esz = sizeof(struct dirhash_entry);
	// Room for exactly four entries, which o1, h1, m1 and m2 fill without evicting anything.
	maxdirhashsize = 4 * esz;
	struct dirhash *old = nullptr, *held = nullptr, *mine = nullptr;
	dirhash_get(&old);
	dirhash_enter(old, named("o1"), 1, 8, 1);
	dirhash_put(old);
	dirhash_get(&held);
	dirhash_enter(held, named("h1"), 1, 8, 1);		// stays held
	dirhash_get(&mine);
	dirhash_enter(mine, named("m1"), 1, 8, 1);
	dirhash_enter(mine, named("m2"), 2, 8, 1);
	KT_EXPECT_EQ(dirhashsize, 4 * esz);
	// The fifth entry exceeds the limit. Purging old brings the total back to four: h1 and three
	// of mine.
	dirhash_enter(mine, named("m3"), 3, 8, 1);
	KT_EXPECT_EQ(old->size, 0u);		// purged
	KT_EXPECT((old->flags & DIRH_PURGED) != 0);
	KT_EXPECT_EQ(held->size, esz);		// held: kept
	KT_EXPECT_EQ(mine->size, 3 * esz);
	// Only its own entries left to evict: it grows past the limit.
	dirhash_put(held);
	dirhash_enter(mine, named("m4"), 4, 8, 1);
	// Once put, held can be evicted too, which makes room for m4.
	KT_EXPECT_EQ(held->size, 0u);
	KT_EXPECT_EQ(mine->size, 4 * esz);
	dirhash_enter(mine, named("m5"), 5, 8, 1);
	KT_EXPECT_EQ(mine->size, 5 * esz);
	dirhash_put(mine);
	dirhash_purge(&mine);
	dirhash_purge(&held);
	dirhash_purge(&old);
	KT_EXPECT_EQ(dirhashsize, 0u);
}
