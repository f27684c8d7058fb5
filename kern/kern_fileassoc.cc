// File associations. Each mount gets a hash table of the files that carry
// data, keyed by file handle; each registered hook has one slot per file.
// No lock of their own: verified exec calls them under its table lock.
//
// Until mounts carry specific data of their own, the tables hang on a list
// by mount, and the unmount path deletes a mount's table.

#include "sys/fileassoc.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/queue.h"
#include "sys/hash.h"
#include "sys/specificdata.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"

// Attaches data to files from outside the vnode: a registered hook owns a key in one shared
// specificdata domain, and a file's entry holds the values stored under those keys. Adding data
// composes the vnode's file handle, finds or creates the mount's table and the file's entry, then
// sets the value under the hook's key. Clearing and deleting hand stored values to the cleanup
// callback, and file deletion finds the callbacks by walking the registered hooks, so a hook must
// still be registered when its data goes.
struct fileassoc {
	LIST_ENTRY(fileassoc) assoc_list;
	const char	*assoc_name;
	fileassoc_cleanup_cb_t assoc_cleanup;
	specificdata_key_t assoc_key;
};

namespace {

struct fileassoc_file {
	struct fhandle	*faf_handle;
	specificdata_reference faf_data;
	LIST_ENTRY(fileassoc_file) faf_list;
};
LIST_HEAD(fileassoc_hash_entry, fileassoc_file);

// Walks visit the buckets below tbl_nslots while inserts index with tbl_mask, so the two must
// describe the same number of buckets. tbl_nused counts the entries and decides when the table
// grows.
struct fileassoc_table {
	LIST_ENTRY(fileassoc_table) tbl_link;
	struct mount	*tbl_mount;
	fileassoc_hash_entry *tbl_hash;
	u_long		tbl_mask;
	size_t		tbl_nslots;
	size_t		tbl_nused;
};

LIST_HEAD(, fileassoc) fileassoc_list = {nullptr};
LIST_HEAD(, fileassoc_table) fileassoc_tables = {nullptr};
specificdata_domain_t fileassoc_domain;
bool fileassoc_inited;
int fileassoc_init_error;

int
fileassoc_init(void)
{
	// The domain is tried once; a failure is remembered and returned to later callers.
	if (!fileassoc_inited) {
		fileassoc_inited = true;
		fileassoc_domain = specificdata_domain_create();
		if (fileassoc_domain == nullptr)
			fileassoc_init_error = ENOMEM;
	}
	return fileassoc_init_error;
}

// Covers the header and the used part of the fid, but at least FHANDLE_SIZE_MIN bytes. With a
// short fid the hash therefore also takes in bytes past fid_len, and these must be equal in two
// handles of one file.
size_t
handle_size(const struct fhandle *fh)
{
	const size_t n = offsetof(struct fhandle, fh_fid) + fh->fh_fid.fid_len;
	return n < FHANDLE_SIZE_MIN ? FHANDLE_SIZE_MIN : n;
}

// 5381, times 257 plus each byte, times 257 once more.
uint32_t
handle_hash(const struct fhandle *fh)
{
	const uint8_t *p = (const uint8_t *)fh;
	uint32_t h = 5381;
	for (size_t i = 0, n = handle_size(fh); i < n; i++)
		h = h * 257 + p[i];
	return h * 257;
}

// Compares the fids alone, since a table holds the files of a single mount. Equal lengths are
// required first, which keeps memcmp inside both handles.
bool
handle_equal(const struct fhandle *a, const struct fhandle *b)
{
	return a->fh_fid.fid_len == b->fh_fid.fid_len &&
	    memcmp(a->fh_fid.fid_data, b->fh_fid.fid_data, a->fh_fid.fid_len) == 0;
}

fileassoc_table *
table_of(struct mount *mp)
{
	if (fileassoc_init() != 0)
		return nullptr;
	fileassoc_table *t;
	LIST_FOREACH(t, &fileassoc_tables, tbl_link)
		if (t->tbl_mount == mp)
			return t;
	return nullptr;
}

// A caller that already has the handle passes it as hint and keeps ownership; otherwise one is
// composed for the search and freed again. LIST_FOREACH leaves faf null when the bucket runs out,
// so the last return serves both outcomes.
fileassoc_file *
file_lookup(struct vnode *vp, struct fhandle *hint)
{
	fileassoc_table *tbl = table_of(vp->v_mount);
	if (tbl == nullptr)
		return nullptr;
	struct fhandle *fh = hint;
	if (fh == nullptr && vfs_composefh_alloc(vp, &fh) != 0)
		return nullptr;
	fileassoc_file *faf;
	LIST_FOREACH(faf, &tbl->tbl_hash[handle_hash(fh) & tbl->tbl_mask], faf_list)
		if (handle_equal(faf->faf_handle, fh))
			break;
	if (fh != hint)
		vfs_composefh_free(fh);
	return faf;
}

// Unlinks the entry and releases what it holds. tbl_nused is left to the caller, which decrements
// it or is dropping the whole table.
void
file_free(fileassoc_file *faf)
{
	LIST_REMOVE(faf, faf_list);
	fileassoc *assoc;
	// Must run before specificdata_fini, while the values can still be read. The keys have no
	// destructor, so this loop is what releases the data.
	LIST_FOREACH(assoc, &fileassoc_list, assoc_list) {
		void *data = specificdata_getspecific(fileassoc_domain, &faf->faf_data,
		    assoc->assoc_key);
		if (data != nullptr && assoc->assoc_cleanup != nullptr)
			(*assoc->assoc_cleanup)(data);
	}
	vfs_composefh_free(faf->faf_handle);
	specificdata_fini(fileassoc_domain, &faf->faf_data);
	kmem_free(faf, sizeof(*faf));
}

// The table must already be off fileassoc_tables. file_free unlinks its entry, so taking the first
// one repeatedly empties a bucket.
void
table_destroy(fileassoc_table *tbl)
{
	for (size_t i = 0; i < tbl->tbl_nslots; i++)
		while (fileassoc_file *faf = LIST_FIRST(&tbl->tbl_hash[i]))
			file_free(faf);
	hashdone(tbl->tbl_hash, HASH_LIST, tbl->tbl_mask);
	kmem_free(tbl, sizeof(*tbl));
}

// Moves the entries to a table of twice the size by relinking them, so pointers to entries stay
// valid. The old table is freed, and pointers to it must be dropped. If doubling would wrap
// around, the size stays the same.
fileassoc_table *
table_resize(fileassoc_table *tbl)
{
	fileassoc_table *n = (fileassoc_table *)kmem_zalloc(sizeof(*n), KM_SLEEP);
	n->tbl_mount = tbl->tbl_mount;
	n->tbl_nslots = tbl->tbl_nslots * 2 < tbl->tbl_nslots ? tbl->tbl_nslots
	    : tbl->tbl_nslots * 2;
	n->tbl_hash = (fileassoc_hash_entry *)hashinit((u_int)n->tbl_nslots, HASH_LIST, true,
	    &n->tbl_mask);
	n->tbl_nused = 0;
	for (size_t i = 0; i < tbl->tbl_nslots; i++)
		while (fileassoc_file *faf = LIST_FIRST(&tbl->tbl_hash[i])) {
			LIST_REMOVE(faf, faf_list);
			LIST_INSERT_HEAD(&n->tbl_hash[handle_hash(faf->faf_handle) & n->tbl_mask], faf,
			    faf_list);
			n->tbl_nused++;
		}
	if (n->tbl_nused != tbl->tbl_nused)
		panic("fileassoc_table_resize: inconsistency detected! needed %zu entries, got %zu",
		    tbl->tbl_nused, n->tbl_nused);
	LIST_REMOVE(tbl, tbl_link);
	LIST_INSERT_HEAD(&fileassoc_tables, n, tbl_link);
	hashdone(tbl->tbl_hash, HASH_LIST, tbl->tbl_mask);
	kmem_free(tbl, sizeof(*tbl));
	return n;
}

fileassoc_file *
file_add(struct vnode *vp)
{
	fileassoc_file *faf = file_lookup(vp, nullptr);
	if (faf != nullptr)
		return faf;
	struct fhandle *fh;
	if (vfs_composefh_alloc(vp, &fh) != 0)
		return nullptr;
	// Searches again with the handle that a new entry would own; if an entry turns up, the handle
	// is freed here.
	if ((faf = file_lookup(vp, fh)) != nullptr) {
		vfs_composefh_free(fh);
		return faf;
	}
	fileassoc_table *tbl = table_of(vp->v_mount);
	if (tbl == nullptr) {
		tbl = (fileassoc_table *)kmem_zalloc(sizeof(*tbl), KM_SLEEP);
		tbl->tbl_mount = vp->v_mount;
		tbl->tbl_nslots = FILEASSOC_INITSIZE;
		tbl->tbl_hash = (fileassoc_hash_entry *)hashinit((u_int)tbl->tbl_nslots, HASH_LIST,
		    true, &tbl->tbl_mask);
		LIST_INSERT_HEAD(&fileassoc_tables, tbl, tbl_link);
	}
	faf = (fileassoc_file *)kmem_zalloc(sizeof(*faf), KM_SLEEP);
	faf->faf_handle = fh;
	specificdata_init(fileassoc_domain, &faf->faf_data);
	LIST_INSERT_HEAD(&tbl->tbl_hash[handle_hash(fh) & tbl->tbl_mask], faf, faf_list);
	// Grows once entries equal slots: with 128 slots, the 128th file causes the move to 256. tbl
	// is dead afterwards, but faf was only relinked and can be returned.
	if (++tbl->tbl_nused == tbl->tbl_nslots)
		(void)table_resize(tbl);
	return faf;
}

} // namespace

int
fileassoc_register(const char *name, fileassoc_cleanup_cb_t cleanup_cb, fileassoc_t *result)
{
	int error = fileassoc_init();
	if (error != 0)
		return error;
	specificdata_key_t key;
	if ((error = specificdata_key_create(fileassoc_domain, &key, nullptr)) != 0)
		return error;
	fileassoc *assoc = (fileassoc *)kmem_alloc(sizeof(*assoc), KM_SLEEP);
	// Only the pointer is kept, so the name must outlive the registration.
	assoc->assoc_name = name;
	assoc->assoc_cleanup = cleanup_cb;
	assoc->assoc_key = key;
	LIST_INSERT_HEAD(&fileassoc_list, assoc, assoc_list);
	*result = assoc;
	return 0;
}

// Frees the hook and its key without running the cleanup callback. A caller that wants attached
// data released clears the tables first.
int
fileassoc_deregister(fileassoc_t assoc)
{
	LIST_REMOVE(assoc, assoc_list);
	specificdata_key_delete(fileassoc_domain, assoc->assoc_key);
	kmem_free(assoc, sizeof(*assoc));
	return 0;
}

void *
fileassoc_lookup(struct vnode *vp, fileassoc_t assoc)
{
	fileassoc_file *faf = file_lookup(vp, nullptr);
	if (faf == nullptr)
		return nullptr;
	return specificdata_getspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key);
}

// A file holds one value per hook: a second add gives EEXIST until the first is cleared. Failure
// to get an entry is reported as ENOTDIR.
int
fileassoc_add(struct vnode *vp, fileassoc_t assoc, void *data)
{
	fileassoc_file *faf = file_add(vp);
	if (faf == nullptr)
		return ENOTDIR;
	if (specificdata_getspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key) != nullptr)
		return EEXIST;
	specificdata_setspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key, data);
	return 0;
}

int
fileassoc_clear(struct vnode *vp, fileassoc_t assoc)
{
	fileassoc_file *faf = file_lookup(vp, nullptr);
	if (faf == nullptr)
		return ENOENT;
	void *data = specificdata_getspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key);
	if (data != nullptr && assoc->assoc_cleanup != nullptr)
		(*assoc->assoc_cleanup)(data);
	specificdata_setspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key, nullptr);
	return 0;
}

int
fileassoc_file_delete(struct vnode *vp)
{
	// Avoids file_lookup, which would create the domain just to find nothing.
	if (!fileassoc_inited)
		return ENOENT;
	fileassoc_file *faf = file_lookup(vp, nullptr);
	if (faf == nullptr)
		return ENOENT;
	fileassoc_table *tbl = table_of(vp->v_mount);
	file_free(faf);
	tbl->tbl_nused--;
	return 0;
}

// The next entry is read after cb returns, so cb must not delete the file it is called for.
int
fileassoc_table_run(struct mount *mp, fileassoc_t assoc, fileassoc_cb_t cb, void *cookie)
{
	fileassoc_table *tbl = table_of(mp);
	if (tbl == nullptr)
		return EEXIST;
	for (size_t i = 0; i < tbl->tbl_nslots; i++) {
		fileassoc_file *faf;
		LIST_FOREACH(faf, &tbl->tbl_hash[i], faf_list) {
			void *data = specificdata_getspecific(fileassoc_domain, &faf->faf_data,
			    assoc->assoc_key);
			if (data != nullptr)
				(*cb)(data, cookie);
		}
	}
	return 0;
}

// Drops one hook's data but keeps the entries, so other hooks' values and tbl_nused are
// unaffected.
int
fileassoc_table_clear(struct mount *mp, fileassoc_t assoc)
{
	fileassoc_table *tbl = table_of(mp);
	if (tbl == nullptr)
		return EEXIST;
	for (size_t i = 0; i < tbl->tbl_nslots; i++) {
		fileassoc_file *faf;
		LIST_FOREACH(faf, &tbl->tbl_hash[i], faf_list) {
			void *data = specificdata_getspecific(fileassoc_domain, &faf->faf_data,
			    assoc->assoc_key);
			if (data != nullptr && assoc->assoc_cleanup != nullptr)
				(*assoc->assoc_cleanup)(data);
			specificdata_setspecific(fileassoc_domain, &faf->faf_data, assoc->assoc_key,
			    nullptr);
		}
	}
	return 0;
}

int
fileassoc_table_delete(struct mount *mp)
{
	fileassoc_table *tbl = table_of(mp);
	if (tbl == nullptr)
		return EEXIST;
	LIST_REMOVE(tbl, tbl_link);
	table_destroy(tbl);
	return 0;
}

size_t
fileassoc_table_nslots(struct mount *mp)
{
	fileassoc_table *tbl = table_of(mp);
	return tbl != nullptr ? tbl->tbl_nslots : 0;
}
