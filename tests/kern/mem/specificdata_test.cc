// Specific-data domains.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/specificdata.h"
#include "sys/lwp.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Only count_dtor raises this. The first test expects 1 without clearing it, so it needs a start
// at zero; the other two clear it just before the teardown they measure.
int ndestroyed;

void
count_dtor(void *data)
{
	ndestroyed++;
}

// Objects of the domain must have kernel addresses for their locks' sake
// only as much as any record; statics serve.
specificdata_reference obj;

} // namespace

KTEST(mem_specificdata, deleted_key_slot_is_reused)
{
	mem_fixture_init();
	specificdata_domain_t sd = specificdata_domain_create();
	specificdata_key_t k0, k1, k2;
	KT_EXPECT_EQ(specificdata_key_create(sd, &k0, nullptr), 0);
	KT_EXPECT_EQ(specificdata_key_create(sd, &k1, count_dtor), 0);
	KT_EXPECT_EQ(k0, 0u);
	KT_EXPECT_EQ(k1, 1u);

	specificdata_init(sd, &obj);
	int v = 7;
	specificdata_setspecific(sd, &obj, k1, &v);
	// The value is still set when its key goes, so the deletion itself must find obj through the
	// domain and run count_dtor on it. The slot then reads as null.
	specificdata_key_delete(sd, k1);
	KT_EXPECT_EQ(ndestroyed, 1);
	KT_EXPECT(specificdata_getspecific(sd, &obj, k1) == nullptr);
	// Slot 1 is handed out again instead of a new slot 2.
	KT_EXPECT_EQ(specificdata_key_create(sd, &k2, nullptr), 0);
	KT_EXPECT_EQ(k2, 1u);
	specificdata_fini(sd, &obj);
}

KTEST(mem_specificdata, container_grows_keeping_values_and_fini_destroys_once)
{
	mem_fixture_init();
	specificdata_domain_t sd = specificdata_domain_create();
	specificdata_key_t a, b;
	specificdata_key_create(sd, &a, count_dtor);
	specificdata_init(sd, &obj);
	int va = 1, vb = 2;
	// This first value is stored while the domain has a single key, so the container has no room
	// for b. Setting b must enlarge it and carry a's pointer over.
	specificdata_setspecific(sd, &obj, a, &va);

	specificdata_key_create(sd, &b, count_dtor);
	// No slot for b yet.
	KT_EXPECT(specificdata_getspecific(sd, &obj, b) == nullptr);
	specificdata_setspecific(sd, &obj, b, &vb);
	KT_EXPECT(specificdata_getspecific(sd, &obj, a) == &va);
	KT_EXPECT(specificdata_getspecific_unlocked(sd, &obj, b) == &vb);

	// The counter is cleared only after this, so the 1 expected below is the work of
	// specificdata_fini alone.
	specificdata_setspecific(sd, &obj, a, nullptr);
	ndestroyed = 0;
	specificdata_fini(sd, &obj);
	KT_EXPECT_EQ(ndestroyed, 1);	// b only: a's value is empty
}

KTEST(mem_specificdata, lwp_keys_reach_the_current_lwp_and_others_by_lwp)
{
	mem_fixture_init();
	lwpinit_specificdata();
	specificdata_key_t k;
	KT_ASSERT_EQ(lwp_specific_key_create(&k, count_dtor), 0);
	lwp_initspecific(curlwp);
	KT_EXPECT(lwp_getspecific(k) == nullptr);
	int v = 3;
	lwp_setspecific(k, &v);
	KT_EXPECT(lwp_getspecific(k) == &v);
	// Both lookups must reach the same slot, one by way of the running LWP and one by way of the
	// LWP passed in.
	KT_EXPECT(_lwp_getspecific_by_lwp(curlwp, k) == &v);
	ndestroyed = 0;
	lwp_finispecific(curlwp);
	KT_EXPECT_EQ(ndestroyed, 1);
}
