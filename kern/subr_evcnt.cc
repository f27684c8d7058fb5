// Event counters: one global list of named counts; the owner increments,
// this file names, lists and exports.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/evcnt.h"

// Keeps attached counters on one queue and copies them out as packed records. Link-set counters
// are queued by evcnt_init, others by the dynamic attach functions, and both routes end in
// evcnt_attach_static, so evcnt_init must have run first. evcnt_export walks the queue under
// evcnt_lock but drops the lock around each copy. evcnt_detach raises evcnt_generation, which
// tells a walk that its place may be gone and that it must start again.
struct evcntlist allevents = TAILQ_HEAD_INITIALIZER(allevents);
unsigned int evcnt_generation;

namespace {

kmutex_t evcnt_lock;	// allevents, evcnt_generation; adaptive
bool init_done;

// Keeps the link set present in every kernel; skipped by evcnt_init.
struct evcnt evcnt_dummy = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "dummy", "dummy");

constexpr size_t EVCNT_STRMAX = 255;
// Room for the largest record: 28 bytes of fixed fields plus two strings of up to 255 bytes, each
// with its NUL, so 28 + 512 = 540.
constexpr size_t EVCNT_SCRATCH = offsetof(struct evcnt_sysctl, ev_strings) + 2 * (EVCNT_STRMAX + 1);
static_assert(EVCNT_SCRATCH == 540);
constexpr int EVCNT_MAXRESTARTS = 100;
constexpr size_t EVCNT_QUERY_SLACK = 1024;

void
evcnt_fill(struct evcnt_sysctl *rec, const struct evcnt *ev)
{
	rec->ev_count = ev->ev_count;
	rec->ev_addr = (uint64_t)(uintptr_t)ev;
	rec->ev_parent = (uint64_t)(uintptr_t)ev->ev_parent;
	rec->ev_type = ev->ev_type;
	rec->ev_grouplen = ev->ev_grouplen;
	rec->ev_namelen = ev->ev_namelen;
	// Stored in units of 8 bytes: a 48-byte record goes out as 6.
	rec->ev_len = (uint8_t)(evcnt_record_size(ev->ev_grouplen, ev->ev_namelen) / 8);
	memcpy(rec->ev_strings, ev->ev_group, ev->ev_grouplen + 1);
	memcpy(rec->ev_strings + ev->ev_grouplen + 1, ev->ev_name, ev->ev_namelen + 1);
}

} // namespace

EVCNT_ATTACH_STATIC(evcnt_dummy);
__link_set_decl(evcnts, struct evcnt);

void
evcnt_init(void)
{
	mutex_init(&evcnt_lock, MUTEX_DEFAULT, IPL_NONE);
	// Must precede the loop, because evcnt_attach_static asserts it.
	init_done = true;
	struct evcnt *const *evp;
	__link_set_foreach(evp, evcnts) {
		if (*evp == &evcnt_dummy)
			continue;
		evcnt_attach_static(*evp);
	}
}
INIT_STEP(evcnt_init);

// Keeps the group and name pointers, not copies, so both strings must outlive the attachment.
void
evcnt_attach_static(struct evcnt *ev)
{
	KASSERTMSG(init_done, "evcnt_attach_static: evcnt_init not called yet");
	size_t len = strlen(ev->ev_group);
	KASSERTMSG(len != 0 && len < 255, "evcnt_attach_static: group length (%s)", ev->ev_group);
	ev->ev_grouplen = (uint8_t)len;
	len = strlen(ev->ev_name);
	KASSERTMSG(len != 0 && len < 255, "evcnt_attach_static: name length (%s)", ev->ev_name);
	ev->ev_namelen = (uint8_t)len;

	mutex_enter(&evcnt_lock);
	TAILQ_INSERT_TAIL(&allevents, ev, ev_list);
	mutex_exit(&evcnt_lock);
}

void
evcnt_attach_dynamic_nozero(struct evcnt *ev, int type, const struct evcnt *parent,
    const char *group, const char *name)
{
	ev->ev_type = (uint8_t)type;
	ev->ev_parent = parent;
	ev->ev_group = group;
	ev->ev_name = name;
	evcnt_attach_static(ev);
}

void
evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *parent,
    const char *group, const char *name)
{
	// Wipes the count and the queue links, so ev must not be attached here.
	memset(ev, 0, sizeof(*ev));
	evcnt_attach_dynamic_nozero(ev, type, parent, group, name);
}

void
evcnt_detach(struct evcnt *ev)
{
	mutex_enter(&evcnt_lock);
	TAILQ_REMOVE(&allevents, ev, ev_list);
	// An attach needs no such mark: a tail insert unlinks nothing that a paused export stands on.
	evcnt_generation++;
	mutex_exit(&evcnt_lock);
}

int
evcnt_export(int filter, int nonzero, void *oldp, size_t *oldlenp,
    int (*copyfn)(const void *, void *, size_t))
{
	if (filter != EVCNT_TYPE_ANY && filter != EVCNT_TYPE_MISC &&
	    filter != EVCNT_TYPE_INTR && filter != EVCNT_TYPE_TRAP)
		return EINVAL;
	if (nonzero != 0 && nonzero != 1)
		return EINVAL;

	struct evcnt_sysctl *rec = nullptr;
	if (oldp != nullptr)
		rec = (struct evcnt_sysctl *)kmem_alloc(EVCNT_SCRATCH, KM_SLEEP);

	int error = 0;
	size_t needed = 0;
	int retries = 0;
	mutex_enter(&evcnt_lock);
restart:
	needed = 0;
	{
		size_t left = oldp != nullptr ? *oldlenp : 0;
		char *dp = (char *)oldp;
		bool filling = oldp != nullptr;
		struct evcnt *ev;
		TAILQ_FOREACH(ev, &allevents, ev_list) {
			if (filter != EVCNT_TYPE_ANY && filter != ev->ev_type)
				continue;
			if (nonzero && ev->ev_count == 0)
				continue;
			size_t len = evcnt_record_size(ev->ev_grouplen, ev->ev_namelen);
			needed += len;
			if (!filling)
				continue;
			if (left < len) {
				// Copying stops at the first record that does not fit, but the walk goes on so
				// that needed covers the full list.
				filling = false;
				continue;
			}
			// The record is built in scratch under the lock, so the copy below does not touch ev,
			// which may be detached meanwhile.
			evcnt_fill(rec, ev);
			unsigned int gen = evcnt_generation;
			mutex_exit(&evcnt_lock);
			error = (*copyfn)(rec, dp, offsetof(struct evcnt_sysctl, ev_strings) +
			    rec->ev_grouplen + 1 + rec->ev_namelen + 1);
			mutex_enter(&evcnt_lock);
			if (error != 0)
				break;
			// ev may no longer be linked, so following it is ruled out. The restart refills from
			// oldp; the 101st such change gives EAGAIN.
			if (gen != evcnt_generation) {
				if (++retries > EVCNT_MAXRESTARTS) {
					error = EAGAIN;
					break;
				}
				goto restart;
			}
			dp += len;
			left -= len;
		}
	}
	mutex_exit(&evcnt_lock);
	if (rec != nullptr)
		kmem_free(rec, EVCNT_SCRATCH);
	if (oldp == nullptr)
		needed += EVCNT_QUERY_SLACK;
	*oldlenp = needed;
	return error;
}
