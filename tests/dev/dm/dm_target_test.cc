// The device-mapper's registry of target kinds: lookups count users, a
// kind in use cannot be removed, and a kind not built in is asked of the
// module system by a name cut to 29 characters.

#include "dev/dm/dm.h"
#include "common/lib/libprop/proplib.h"
#include "sys/errno.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

namespace {

char asked[64];
int asked_class = -1, asked_times, loads_left;

} // namespace

u_int module_gen = 1;

// The module system's entry, as the registry sees it: records the request;
// while loads_left lasts each request loads a module (a new generation).
int
module_autoload(const char *name, int modclass)
{
	strlcpy(asked, name, sizeof(asked));
	asked_class = modclass;
	asked_times++;
	if (loads_left > 0) {
		loads_left--;
		module_gen++;
		return 0;
	}
	return ENOENT;
}

KTEST(dm_target, a_kind_in_use_stays_and_unknown_kinds_are_asked_for_by_module)
{
	mem_fixture_init();
	dm_target_registry_init();
	struct dm_target *k = dm_target_alloc("linear");
	KT_ASSERT(k != nullptr);
	KT_EXPECT_EQ(dm_target_insert(k), 0);
	KT_EXPECT_EQ(dm_target_insert(dm_target_alloc("linear")), EEXIST);
	KT_EXPECT(dm_target_lookup(nullptr) == nullptr);
	KT_EXPECT(dm_target_lookup("linea") == nullptr);
	struct dm_target *t = dm_target_lookup("linear");
	KT_EXPECT(t == k);
	KT_EXPECT_EQ(k->ref_cnt, 1u);
	KT_EXPECT_EQ(dm_target_rem("linear"), EBUSY);
	dm_target_unbusy(t);
	KT_EXPECT_EQ(dm_target_rem("linear"), 0);
	KT_EXPECT_EQ(dm_target_rem("linear"), ENOENT);

	// "dm_target_" and a 20-character kind: 30 characters, asked as 29.
	KT_EXPECT(dm_target_autoload("abcdefghijklmnopqrst") == nullptr);
	KT_EXPECT_STREQ(asked, "dm_target_abcdefghijklmnopqrs");
	KT_EXPECT_EQ(strlen(asked), 29u);
	KT_EXPECT_EQ(asked_class, 1);
	KT_EXPECT_EQ(asked_times, 1);

	// Two requests that each loaded a module, then one that changed
	// nothing: three requests in all.
	asked_times = 0;
	loads_left = 2;
	KT_EXPECT(dm_target_autoload("mirror") == nullptr);
	KT_EXPECT_STREQ(asked, "dm_target_mirror");
	KT_EXPECT_EQ(asked_times, 3);
}

KTEST(dm_target, the_list_of_kinds_gives_each_name_and_its_three_version_numbers)
{
	mem_fixture_init();
	prop_kern_init();
	dm_target_registry_init();
	struct dm_target *k = dm_target_alloc("striped");
	k->version[0] = 1;
	k->version[1] = 4;
	k->version[2] = 7;
	KT_ASSERT_EQ(dm_target_insert(k), 0);
	prop_array_t list = dm_target_prop_list();
	KT_ASSERT_EQ(prop_array_count(list), 1u);
	prop_dictionary_t d = (prop_dictionary_t)prop_array_get(list, 0);
	const char *name = nullptr;
	KT_ASSERT(prop_dictionary_get_cstring_nocopy(d, "name", &name));
	KT_EXPECT_STREQ(name, "striped");
	prop_array_t ver = (prop_array_t)prop_dictionary_get(d, "ver");
	KT_ASSERT_EQ(prop_array_count(ver), 3u);
	const uint32_t want[3] = {1, 4, 7};
	for (unsigned i = 0; i < 3; i++) {
		uint32_t v = 0;
		KT_EXPECT(prop_array_get_uint32(ver, i, &v));
		KT_EXPECT_EQ(v, want[i]);
	}
	prop_object_release(list);
	KT_EXPECT_EQ(dm_target_rem("striped"), 0);
}
