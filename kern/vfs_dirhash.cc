// Directory hashes: per-directory name and free-slot indexes under one
// global memory limit, with least-recently-used eviction.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/hash.h"
#include "sys/dirent.h"
#include "sys/dirhash.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"

// Keeps, for each directory, a hash of its names and a list of its free slots, so that a file
// system need not scan the directory. A user brackets its work with dirhash_get and dirhash_put;
// the count held between them keeps eviction away. dirhash_enter and dirhash_remove move slots
// between used and free, and the two lookups walk candidates one call at a time. When
// dirhash_enter would pass maxdirhashsize, hashes not in use are emptied from the old end of a
// shared queue.
constexpr size_t DIRHASH_DEFAULT_MAXSIZE = 1024 * 1024;

size_t dirhashsize;
size_t maxdirhashsize = DIRHASH_DEFAULT_MAXSIZE;

// dirhash_queue, every hash's refcnt and the eviction walk; the entries
// of one hash belong to the file system's lock of its directory.
static kmutex_t dirhashmutex;
static TAILQ_HEAD(dirhash_qhead, dirhash) dirhash_queue;
static struct pool dirhash_pool;
static struct pool dirhash_entry_pool;

void
dirhash_init(void)
{
	pool_init(&dirhash_pool, sizeof(struct dirhash), 0, 0, 0, "dirhpl",
	    nullptr, IPL_NONE);
	pool_init(&dirhash_entry_pool, sizeof(struct dirhash_entry), 0, 0, 0,
	    "dirhepl", nullptr, IPL_NONE);
	mutex_init(&dirhashmutex, MUTEX_DEFAULT, IPL_NONE);
	// Lets the pool keep about as many idle entries as the memory limit allows in use.
	pool_sethiwat(&dirhash_entry_pool,
	    (int)(maxdirhashsize / sizeof(struct dirhash_entry)));
	dirhashsize = 0;
	TAILQ_INIT(&dirhash_queue);
}

void
dirhash_finish(void)
{
	pool_destroy(&dirhash_pool);
	pool_destroy(&dirhash_entry_pool);
	mutex_destroy(&dirhashmutex);
}

static void
dirhash_free_entry(struct dirhash *dirh, struct dirhash_entry *dirh_e)
{
	dirh->size -= sizeof(struct dirhash_entry);
	dirhashsize -= sizeof(struct dirhash_entry);
	pool_put(&dirhash_entry_pool, dirh_e);
}

// Empties the hash but leaves it on the queue, ready to be filled again. Without DIRH_COMPLETE a
// failed lookup no longer proves that a name is absent, and DIRH_PURGED records that entries were
// lost. A hash with no entries is left as it is, flags included.
void
dirhash_purge_entries(struct dirhash *dirh)
{
	struct dirhash_entry *dirh_e;

	if (dirh == nullptr)
		return;
	if (dirh->size == 0)
		return;
	for (int hashline = 0; hashline < DIRHASH_HASHSIZE; hashline++) {
		while ((dirh_e = LIST_FIRST(&dirh->entries[hashline])) != nullptr) {
			LIST_REMOVE(dirh_e, next);
			dirhash_free_entry(dirh, dirh_e);
		}
	}
	while ((dirh_e = LIST_FIRST(&dirh->free_entries)) != nullptr) {
		LIST_REMOVE(dirh_e, next);
		dirhash_free_entry(dirh, dirh_e);
	}
	dirh->flags &= ~DIRH_COMPLETE;
	dirh->flags |= DIRH_PURGED;
	dirh->num_files = 0;
	KASSERT(dirh->size == 0);
}

// Frees the hash itself, whatever its refcnt, so nobody may still be using it. The caller's
// pointer is cleared, and a later dirhash_get starts afresh.
void
dirhash_purge(struct dirhash **dirhp)
{
	struct dirhash *dirh = *dirhp;

	if (dirh == nullptr)
		return;
	dirhash_purge_entries(dirh);
	mutex_enter(&dirhashmutex);
	TAILQ_REMOVE(&dirhash_queue, dirh, next);
	mutex_exit(&dirhashmutex);
	pool_put(&dirhash_pool, dirh);
	*dirhp = nullptr;
}

// Creates the hash on first use, takes a hold on it and moves it to the head of the queue, the end
// that eviction reaches last.
void
dirhash_get(struct dirhash **dirhp)
{
	struct dirhash *dirh = *dirhp;

	if (dirh == nullptr) {
		dirh = (struct dirhash *)pool_get(&dirhash_pool, PR_WAITOK);
		memset(dirh, 0, sizeof(*dirh));
		for (int hashline = 0; hashline < DIRHASH_HASHSIZE; hashline++)
			LIST_INIT(&dirh->entries[hashline]);
		LIST_INIT(&dirh->free_entries);
		// A new hash is briefly on the queue with refcnt 0, but an eviction then finds it empty
		// and leaves it alone.
		mutex_enter(&dirhashmutex);
		TAILQ_INSERT_HEAD(&dirhash_queue, dirh, next);
		mutex_exit(&dirhashmutex);
		*dirhp = dirh;
	}
	mutex_enter(&dirhashmutex);
	dirh->refcnt++;
	TAILQ_REMOVE(&dirhash_queue, dirh, next);
	TAILQ_INSERT_HEAD(&dirhash_queue, dirh, next);
	mutex_exit(&dirhashmutex);
}

// Only ends the hold. The entries stay cached for the next dirhash_get, though from now on
// eviction may take them.
void
dirhash_put(struct dirhash *dirh)
{
	mutex_enter(&dirhashmutex);
	KASSERT(dirh->refcnt > 0);
	dirh->refcnt--;
	mutex_exit(&dirhashmutex);
}

// Makes room for one more entry by purging hashes nobody holds, oldest
// first, never the one being added to.
static void
dirhash_make_room(struct dirhash *dirh)
{
	size_t need = sizeof(struct dirhash_entry);

	mutex_enter(&dirhashmutex);
	struct dirhash *victim = TAILQ_LAST(&dirhash_queue, dirhash_qhead);
	while (victim != nullptr && victim != dirh &&
	    dirhashsize + need > maxdirhashsize) {
		// Purging does not take the victim off the queue; the walk goes on towards the head until
		// enough is free or it meets dirh. If every older hash is held, nothing is freed and the
		// limit is exceeded.
		struct dirhash *prev = TAILQ_PREV(victim, dirhash_qhead, next);
		if (victim->refcnt == 0)
			dirhash_purge_entries(victim);
		victim = prev;
	}
	mutex_exit(&dirhashmutex);
}

void
dirhash_enter(struct dirhash *dirh, struct dirent *dirent, uint64_t offset,
    uint32_t entry_size, int new_p)
{
	struct dirhash_entry *dirh_e;

	KASSERT(dirh != nullptr);
	KASSERT(dirh->refcnt > 0);

	// Entering an old entry into a complete hash is a read-ahead: skip.
	if (!new_p && (dirh->flags & DIRH_COMPLETE))
		return;

	uint32_t hashvalue = hash32_strn(dirent->d_name, dirent->d_namlen,
	    HASH32_STR_INIT);
	int hashline = hashvalue & (DIRHASH_HASHSIZE - 1);
	// The same offset with the same hash is the same directory entry, so entering it twice changes
	// nothing and num_files stays right.
	LIST_FOREACH(dirh_e, &dirh->entries[hashline], next) {
		if (dirh_e->hashvalue == hashvalue && dirh_e->offset == offset)
			return;
	}

	// The slot is no longer free.
	LIST_FOREACH(dirh_e, &dirh->free_entries, next) {
		if (dirh_e->offset == offset) {
			LIST_REMOVE(dirh_e, next);
			dirhash_free_entry(dirh, dirh_e);
			break;
		}
	}

	if (dirhashsize + sizeof(struct dirhash_entry) > maxdirhashsize)
		dirhash_make_room(dirh);

	dirh_e = (struct dirhash_entry *)pool_get(&dirhash_entry_pool, PR_WAITOK);
	memset(dirh_e, 0, sizeof(*dirh_e));
	dirh_e->hashvalue = hashvalue;
	dirh_e->offset = offset;
	dirh_e->d_namlen = dirent->d_namlen;
	dirh_e->entry_size = entry_size;
	dirh->size += sizeof(struct dirhash_entry);
	dirhashsize += sizeof(struct dirhash_entry);
	dirh->num_files++;
	LIST_INSERT_HEAD(&dirh->entries[hashline], dirh_e, next);
}

// Records a free slot. Makes no room first, so the total may pass the limit until a later
// dirhash_enter evicts.
void
dirhash_enter_freed(struct dirhash *dirh, uint64_t offset, uint32_t entry_size)
{
	KASSERT(dirh != nullptr);
	KASSERT(dirh->refcnt > 0);

	struct dirhash_entry *dirh_e =
	    (struct dirhash_entry *)pool_get(&dirhash_entry_pool, PR_WAITOK);
	memset(dirh_e, 0, sizeof(*dirh_e));
	dirh_e->offset = offset;
	dirh_e->entry_size = entry_size;
	dirh->size += sizeof(struct dirhash_entry);
	dirhashsize += sizeof(struct dirhash_entry);
	LIST_INSERT_HEAD(&dirh->free_entries, dirh_e, next);
}

// Turns the entry at offset into a free slot. It must be in the hash, or the kernel panics, so the
// caller has to fill a purged hash first.
void
dirhash_remove(struct dirhash *dirh, struct dirent *dirent, uint64_t offset,
    uint32_t entry_size)
{
	struct dirhash_entry *dirh_e;

	KASSERT(dirh != nullptr);
	KASSERT(dirh->refcnt > 0);

	uint32_t hashvalue = hash32_strn(dirent->d_name, dirent->d_namlen,
	    HASH32_STR_INIT);
	int hashline = hashvalue & (DIRHASH_HASHSIZE - 1);
	LIST_FOREACH(dirh_e, &dirh->entries[hashline], next) {
		// The offset alone identifies the entry. Its record moves to the other list, so neither
		// dirh->size nor dirhashsize changes.
		if (dirh_e->offset == offset) {
			KASSERT(dirh_e->hashvalue == hashvalue);
			LIST_REMOVE(dirh_e, next);
			dirh->num_files--;
			// The same record now describes the free slot.
			dirh_e->hashvalue = 0;
			dirh_e->d_namlen = 0;
			dirh_e->entry_size = entry_size;
			LIST_INSERT_HEAD(&dirh->free_entries, dirh_e, next);
			return;
		}
	}
	panic("dirhash_remove couldn't find entry in hash table\n");
}

// Returns the next candidate after *result, or the first if *result is null, so the caller must
// clear it before the first call and leave the hash unchanged between calls. Only the hash and the
// length are compared: the caller has to check the name itself at the entry's offset and call
// again if it differs.
int
dirhash_lookup(struct dirhash *dirh, const char *d_name, int d_namlen,
    struct dirhash_entry **result)
{
	KASSERT(dirh != nullptr);
	KASSERT(dirh->refcnt > 0);

	uint32_t hashvalue = hash32_strn(d_name, (size_t)d_namlen, HASH32_STR_INIT);
	int hashline = hashvalue & (DIRHASH_HASHSIZE - 1);
	struct dirhash_entry *dirh_e = *result == nullptr ?
	    LIST_FIRST(&dirh->entries[hashline]) : LIST_NEXT(*result, next);
	for (; dirh_e != nullptr; dirh_e = LIST_NEXT(dirh_e, next)) {
		if (dirh_e->hashvalue == hashvalue &&
		    dirh_e->d_namlen == (uint32_t)d_namlen) {
			*result = dirh_e;
			return 1;
		}
	}
	*result = nullptr;
	return 0;
}

// Steps through the free slots of at least min_entrysize in the same way, newest first, not best
// fit. With sizes 16, 40 and 32 on the list and a minimum of 24, the calls give 40, then 32, then
// return 0 with *result null.
int
dirhash_lookup_freed(struct dirhash *dirh, int min_entrysize,
    struct dirhash_entry **result)
{
	KASSERT(dirh != nullptr);
	KASSERT(dirh->refcnt > 0);

	struct dirhash_entry *dirh_e = *result == nullptr ?
	    LIST_FIRST(&dirh->free_entries) : LIST_NEXT(*result, next);
	for (; dirh_e != nullptr; dirh_e = LIST_NEXT(dirh_e, next)) {
		if (dirh_e->entry_size >= (uint32_t)min_entrysize) {
			*result = dirh_e;
			return 1;
		}
	}
	*result = nullptr;
	return 0;
}
