// A note whose object accepts it without giving it a test: the kevent
// call refuses the note (undoing what the attach did) instead of calling
// a test that is not there, and the queue goes on without it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/lwp.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

int detaches;

void
fx_detach(struct knote *)
{
	detaches++;
}

// Ops an object might install: a detach routine and no test.
const struct filterops fx_installed = {0, nullptr, fx_detach, nullptr};

int
fx_attach_nothing(struct knote *)
{
	return 0;
}

int
fx_attach_untested(struct knote *kn)
{
	kn->kn_fop = &fx_installed;
	return 0;
}

const struct filterops fx_nothing = {0, fx_attach_nothing, nullptr, nullptr};
const struct filterops fx_untested = {0, fx_attach_untested, nullptr, nullptr};

int
fetch_kernel(const void *from, void *to, size_t n)
{
	memcpy(to, from, n);
	return 0;
}

// Adds a note of the filter through kevent, its record in the test's
// user page.
int
add(int kq, int filter)
{
	struct kevent k;
	memset(&k, 0, sizeof(k));
	k.ident = 1;
	k.filter = filter;
	k.flags = EV_ADD;
	memcpy(ukva(UBUF), &k, sizeof(k));
	register_t rv[2] = {0, 0};
	return kevent1(rv, kq, (const struct kevent *)UBUF, 1, nullptr, 0, nullptr);
}

// The events the queue holds, collected without waiting.
int
collect(int kq)
{
	static const struct timespec zero = {};
	register_t rv[2] = {-1, 0};
	int error = kevent1(rv, kq, nullptr, 0, (struct kevent *)(UBUF + 64), 1, &zero,
	    fetch_kernel);
	return error != 0 ? -error : (int)rv[0];
}

} // namespace

KTEST(knote, a_note_accepted_without_a_test_is_refused_and_undone)
{
	vfs_boot(0);
	kqueue_init();
	const struct {
		const char *name;
		const struct filterops *ops;
		int detaches;
	} cases[] = {
		{"fx_nothing", &fx_nothing, 0},
		{"fx_untested", &fx_untested, 1},
	};
	register_t rv[2] = {0, 0};
	KT_ASSERT_EQ(sys_kqueue(curlwp, nullptr, rv), 0);
	const int kq = (int)rv[0];
	for (const auto &c : cases) {
		int filter = 0;
		detaches = 0;
		KT_ASSERT_EQ(kfilter_register(c.name, c.ops, &filter), 0);
		KT_EXPECT_EQ(add(kq, filter), EINVAL);
		KT_EXPECT_EQ(detaches, c.detaches);
		// Nothing is left on the queue, and no note holds the filter.
		KT_EXPECT_EQ(collect(kq), 0);
		KT_EXPECT_EQ(kfilter_unregister(c.name), 0);
	}
}
