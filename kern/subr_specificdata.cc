// Specific-data domains. A domain holds the destructors of its keys; each
// object's reference points to a container of values, one slot per key,
// which grows when a value is set for a key it has no slot for.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/specificdata.h"

// Keeps values per object under small integer keys, with one lock per reference for lookups and
// plain stores and a domain lock for changes to keys and containers. A store first tries the
// existing slot; when the container is missing or too short, a longer one is built, filled from
// the old one and swapped in. Deleting a key or finishing a reference runs the destructors through
// specificdata_destroy_datum. A path that needs both locks takes the domain's first.
struct specificdata_container {
	// Fixed at allocation. It may fall behind sd_nkey as keys are added, so each index is checked
	// against it before use.
	size_t		sc_nkey;
	LIST_ENTRY(specificdata_container) sc_list;
	void		*sc_data[1];	// sc_nkey slots
};

struct specificdata_domain {
	kmutex_t	sd_lock;	// the keys and sd_list; before specdataref_lock
	// The length of sd_keys, free entries included; it only grows.
	unsigned int	sd_nkey;
	LIST_HEAD(, specificdata_container) sd_list;
	// Indexed by key; a null entry is free for specificdata_key_create to reuse.
	specificdata_dtor_t *sd_keys;
};

namespace {

// (sc_nkey + 3) words: the count, the two list links and the slots.
inline size_t
SPECIFICDATA_CONTAINER_BYTESIZE(size_t n)
{
	// Measured from offsetof, so the one declared slot is not counted twice: with 8-byte pointers
	// and n = 2 this is 24 + 16 = 40 bytes.
	return offsetof(struct specificdata_container, sc_data) + n * sizeof(void *);
}

// Marks a key taken when it has no destructor of its own.
void
specificdata_noop_dtor(void *data)
{
}

struct specificdata_container *
specificdata_container_alloc(specificdata_domain_t sd)
{
	// The caller holds sd_lock, so the count cannot change before the slots are allocated.
	size_t n = sd->sd_nkey;
	struct specificdata_container *sc = (struct specificdata_container *)
	    kmem_zalloc(SPECIFICDATA_CONTAINER_BYTESIZE(n), KM_SLEEP);
	sc->sc_nkey = n;
	return sc;
}

void
specificdata_container_free(struct specificdata_container *sc)
{
	// The size comes from the container's own count, since sd_nkey may have grown after the
	// allocation.
	kmem_free(sc, SPECIFICDATA_CONTAINER_BYTESIZE(sc->sc_nkey));
}

// sd_lock held.
void
specificdata_destroy_datum(specificdata_domain_t sd,
    struct specificdata_container *sc, specificdata_key_t key)
{
	if (key >= sc->sc_nkey)
		return;
	specificdata_dtor_t dtor = sd->sd_keys[key];
	void *data = sc->sc_data[key];
	if (dtor == nullptr || data == nullptr)
		return;
	// Cleared before the call, so the value is destroyed once and a later owner of the same key
	// finds null here.
	sc->sc_data[key] = nullptr;
	(*dtor)(data);
}

} // namespace

specificdata_domain_t
specificdata_domain_create(void)
{
	specificdata_domain_t sd = (specificdata_domain_t)kmem_zalloc(sizeof(*sd), KM_SLEEP);
	mutex_init(&sd->sd_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&sd->sd_list);
	return sd;
}

void
specificdata_domain_delete(specificdata_domain_t sd)
{
	panic("specificdata_domain_delete: not implemented");
}

int
specificdata_key_create(specificdata_domain_t sd, specificdata_key_t *keyp,
    specificdata_dtor_t dtor)
{
	if (dtor == nullptr)
		dtor = specificdata_noop_dtor;

	mutex_enter(&sd->sd_lock);
	specificdata_key_t key;
	// The lowest free key is reused: after key 1 of 0, 1 and 2 is deleted, the next one created is
	// 1 again.
	for (key = 0; key < sd->sd_nkey; key++) {
		if (sd->sd_keys[key] == nullptr)
			break;
	}
	if (key == sd->sd_nkey) {
		// The table grows by one entry. Its users hold sd_lock, so the old array can be freed at
		// once.
		specificdata_dtor_t *newkeys = (specificdata_dtor_t *)kmem_zalloc(
		    sizeof(specificdata_dtor_t) * (sd->sd_nkey + 1), KM_SLEEP);
		if (sd->sd_keys != nullptr) {
			memcpy(newkeys, sd->sd_keys, sizeof(specificdata_dtor_t) * sd->sd_nkey);
			kmem_free(sd->sd_keys, sizeof(specificdata_dtor_t) * sd->sd_nkey);
		}
		sd->sd_keys = newkeys;
		sd->sd_nkey++;
	}
	sd->sd_keys[key] = dtor;
	mutex_exit(&sd->sd_lock);
	*keyp = key;
	return 0;
}

void
specificdata_key_delete(specificdata_domain_t sd, specificdata_key_t key)
{
	mutex_enter(&sd->sd_lock);
	if (key < sd->sd_nkey) {
		struct specificdata_container *sc;
		// Destructors run with sd_lock held, so they must not create or delete keys in this
		// domain, nor set a value that needs a larger container.
		LIST_FOREACH(sc, &sd->sd_list, sc_list)
			specificdata_destroy_datum(sd, sc, key);
		// Freed only after the walk, which still reads the destructor from this entry.
		sd->sd_keys[key] = nullptr;
	}
	mutex_exit(&sd->sd_lock);
}

int
specificdata_init(specificdata_domain_t sd, specificdata_reference *ref)
{
	ref->specdataref_container = nullptr;
	mutex_init(&ref->specdataref_lock, MUTEX_DEFAULT, IPL_NONE);
	return 0;
}

void
specificdata_fini(specificdata_domain_t sd, specificdata_reference *ref)
{
	// The lock goes first, so the caller must make sure that no other thread still uses the
	// reference.
	mutex_destroy(&ref->specdataref_lock);
	struct specificdata_container *sc = ref->specdataref_container;
	if (sc == nullptr)
		return;
	ref->specdataref_container = nullptr;

	mutex_enter(&sd->sd_lock);
	LIST_REMOVE(sc, sc_list);
	for (specificdata_key_t key = 0; key < sc->sc_nkey; key++)
		specificdata_destroy_datum(sd, sc, key);
	mutex_exit(&sd->sd_lock);
	specificdata_container_free(sc);
}

void *
specificdata_getspecific(specificdata_domain_t sd, specificdata_reference *ref,
    specificdata_key_t key)
{
	// Null is returned alike for no container, no slot and a stored null.
	void *data = nullptr;
	mutex_enter(&ref->specdataref_lock);
	struct specificdata_container *sc = ref->specdataref_container;
	if (sc != nullptr && key < sc->sc_nkey)
		data = sc->sc_data[key];
	mutex_exit(&ref->specdataref_lock);
	return data;
}

void *
specificdata_getspecific_unlocked(specificdata_domain_t sd,
    specificdata_reference *ref, specificdata_key_t key)
{
	// The caller must keep out a concurrent store, which may replace and free this container.
	struct specificdata_container *sc = ref->specdataref_container;
	if (sc != nullptr && key < sc->sc_nkey)
		return sc->sc_data[key];
	return nullptr;
}

void
specificdata_setspecific(specificdata_domain_t sd, specificdata_reference *ref,
    specificdata_key_t key, void *data)
{
	mutex_enter(&ref->specdataref_lock);
	struct specificdata_container *sc = ref->specdataref_container;
	if (sc != nullptr && key < sc->sc_nkey) {
		// The previous value is overwritten without running its destructor.
		sc->sc_data[key] = data;
		mutex_exit(&ref->specdataref_lock);
		return;
	}
	// Dropped and retaken below, because sd_lock has to be taken first.
	mutex_exit(&ref->specdataref_lock);

	mutex_enter(&sd->sd_lock);
	if (key >= sd->sd_nkey)
		panic("specificdata_setspecific");
	struct specificdata_container *newsc = specificdata_container_alloc(sd);

	mutex_enter(&ref->specdataref_lock);
	sc = ref->specdataref_container;
	if (sc != nullptr && key < sc->sc_nkey) {
		// Another thread grew it meanwhile.
		sc->sc_data[key] = data;
		mutex_exit(&ref->specdataref_lock);
		mutex_exit(&sd->sd_lock);
		specificdata_container_free(newsc);
		return;
	}
	if (sc != nullptr) {
		// The remaining slots are already zero. Growing from 2 slots to 5 for key 4 copies slots 0
		// and 1, leaves 2 and 3 null and then sets 4.
		memcpy(newsc->sc_data, sc->sc_data, sc->sc_nkey * sizeof(void *));
		LIST_REMOVE(sc, sc_list);
	}
	newsc->sc_data[key] = data;
	LIST_INSERT_HEAD(&sd->sd_list, newsc, sc_list);
	ref->specdataref_container = newsc;
	mutex_exit(&ref->specdataref_lock);
	mutex_exit(&sd->sd_lock);
	if (sc != nullptr)
		specificdata_container_free(sc);
}
