// The Coda name cache: recent (directory, name, credential) -> node answers
// of the manager, in fixed arrays recycled in LRU order.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"

// Answers name lookups from a fixed pool of entries, each reachable both through a hash chain and
// through one circular LRU list. An entry in use holds references on its directory, its node and
// its credential; a free one has a null dcp but keeps its place on the LRU list. coda_nc_enter
// takes the oldest entry, coda_nc_lookup moves a hit to the newest end, and the zap, purge and
// flush routines release what they match. Bucket lengths are kept by the callers of chain_remove
// and chain_push, not by those helpers.
MALLOC_DECLARE(M_CODA);

int coda_nc_size = 256;
// A power of two, because nc_hash masks with this value minus one.
int coda_nc_hashsize = 64;
// While this is 0, entering, lookup, zapping, purging and flushing return at once; coda_nc_resize
// clears it while the arrays are replaced.
int coda_nc_use = 1;
int coda_nc_initialized;
// A bit mask: for example 0x10 traces enters, 0x20 lookups, and 0x1000 dumps the whole table after
// an enter.
int coda_nc_debug;
struct coda_cache *coda_nc_heap;
struct coda_hash *coda_nc_hash;
struct coda_nc_statistics coda_nc_stat;

// The LRU list is circular through this head; its next is the oldest.
static struct coda_cache coda_nc_lru;

static bool
is_downcall(int dcstat)
{
	return dcstat == NC_BY_MANAGER;
}

// Needs len of at least 1, since it reads the first and last bytes. With 64 buckets, a directory
// at 0x1000 and the name "foo" give 3 + 16 + 102 + (111 << 4) = 1897, and 1897 & 63 is bucket 41.
// The credential is left out, so one name's entries for different users share a bucket.
static int
nc_hash(struct cnode *dcp, const char *name, int len)
{
	const unsigned char *n = (const unsigned char *)name;
	intptr_t a = (intptr_t)dcp >> 8;
	return (int)((len + a + n[0] + (n[len - 1] << 4)) & (coda_nc_hashsize - 1));
}

static void
lru_remove(struct coda_cache *e)
{
	e->lru_prev->lru_next = e->lru_next;
	e->lru_next->lru_prev = e->lru_prev;
}

// Puts the entry just before the head, the newest place and so the last to be reused.
static void
lru_append(struct coda_cache *e)
{
	e->lru_prev = coda_nc_lru.lru_prev;
	e->lru_next = &coda_nc_lru;
	coda_nc_lru.lru_prev->lru_next = e;
	coda_nc_lru.lru_prev = e;
}

// Puts the entry just after the head, so that the next coda_nc_enter takes it first.
static void
lru_push(struct coda_cache *e)
{
	e->lru_next = coda_nc_lru.lru_next;
	e->lru_prev = &coda_nc_lru;
	coda_nc_lru.lru_next->lru_prev = e;
	coda_nc_lru.lru_next = e;
}

// An entry without a predecessor is its bucket's head, and that bucket is found by hashing dcp and
// name again. So this must run before release() clears them, and while coda_nc_hashsize is still
// the size the entry was chained under.
static void
chain_remove(struct coda_cache *e)
{
	if (e->hash_prev != nullptr)
		e->hash_prev->hash_next = e->hash_next;
	else
		coda_nc_hash[nc_hash(e->dcp, e->name, e->namelen)].head = e->hash_next;
	if (e->hash_next != nullptr)
		e->hash_next->hash_prev = e->hash_prev;
	e->hash_next = e->hash_prev = nullptr;
}

static void
chain_push(struct coda_hash *b, struct coda_cache *e)
{
	e->hash_prev = nullptr;
	e->hash_next = b->head;
	if (b->head != nullptr)
		b->head->hash_prev = e;
	b->head = e;
}

// Drops the entry's references; in downcall mode a node whose last other
// reference this was is marked purging.
static void
release(struct coda_cache *e, int dcstat)
{
	// A use count of 1 means only this entry still holds the node. The directory is released
	// before cp is tested, so if both are one node with a count of 2, the second test sees 1 and
	// marks it.
	if (is_downcall(dcstat) && e->dcp->c_vnode->v_usecount == 1)
		e->dcp->c_flags |= CN_PURGING;
	vrele(e->dcp->c_vnode);
	if (is_downcall(dcstat) && e->cp->c_vnode->v_usecount == 1)
		e->cp->c_flags |= CN_PURGING;
	vrele(e->cp->c_vnode);
	kauth_cred_free(e->cred);
	// The null dcp is what marks the entry free for coda_nc_enter, coda_nc_purge_user and
	// coda_nc_flush.
	e->cp = e->dcp = nullptr;
	e->cred = nullptr;
	memset(e->name, 0, sizeof(e->name));
	e->namelen = 0;
}

static void
print_name(char *buf, const char *name, int len)
{
	memcpy(buf, name, (size_t)len);
	buf[len] = '\0';
}

void
coda_nc_init(void)
{
	memset(&coda_nc_stat, 0, sizeof(coda_nc_stat));
	coda_nc_heap = (struct coda_cache *)kern_malloc(
	    (size_t)coda_nc_size * sizeof(struct coda_cache), M_CODA, M_WAITOK | M_ZERO);
	coda_nc_hash = (struct coda_hash *)kern_malloc(
	    (size_t)coda_nc_hashsize * sizeof(struct coda_hash), M_CODA, M_WAITOK | M_ZERO);
	// An empty circular list points at itself, so the list helpers need no null checks. All
	// entries join it here and are only moved afterwards, which is why coda_nc_enter can take the
	// oldest without testing for an empty list.
	coda_nc_lru.lru_next = coda_nc_lru.lru_prev = &coda_nc_lru;
	for (int i = 0; i < coda_nc_size; i++)
		lru_append(&coda_nc_heap[i]);
	coda_nc_initialized++;
}

// A null cred matches an entry of any user; otherwise the credential pointers must be equal. Only
// successful searches add to search_len.
static struct coda_cache *
nc_find(struct cnode *dcp, const char *name, int len, kauth_cred_t cred, int hash)
{
	int count = 0;
	for (struct coda_cache *e = coda_nc_hash[hash].head; e != nullptr; e = e->hash_next) {
		count++;
		if (e->namelen == len && e->dcp == dcp && memcmp(e->name, name, (size_t)len) == 0 &&
		    (cred == nullptr || e->cred == cred)) {
			coda_nc_stat.search_len += (unsigned)count;
			return e;
		}
	}
	return nullptr;
}

void
coda_nc_enter(struct cnode *dcp, const char *name, int len, kauth_cred_t cred,
    struct cnode *cp)
{
	char nb[CODA_NC_NAMELEN + 1];
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	// Longer names would not fit the entry's name array or nb, so they are counted and not cached.
	if (len > CODA_NC_NAMELEN) {
		coda_nc_stat.long_enters++;
		if (coda_nc_debug & 0x10)
			printf("long name enter %.*s\n", len, name);
		return;
	}
	if (len <= 0)
		return;
	if (coda_nc_debug & 0x10) {
		print_name(nb, name, len);
		printf("Enter: dcp %p cp %p name %s cred %p \n", (void *)dcp, (void *)cp, nb,
		    (void *)cred);
	}
	int hash = nc_hash(dcp, name, len);
	// An existing entry is left as it is, even if its cp differs from the one passed in; a changed
	// answer has to be zapped first.
	if (nc_find(dcp, name, len, cred, hash) != nullptr) {
		coda_nc_stat.double_enters++;
		return;
	}
	coda_nc_stat.enters++;
	struct coda_cache *e = coda_nc_lru.lru_next;
	lru_remove(e);
	if (e->dcp != nullptr) {
		coda_nc_stat.lru_reuses++;
		// The length and chain updates hash the old name, so both come before release() wipes it.
		coda_nc_hash[nc_hash(e->dcp, e->name, e->namelen)].length--;
		chain_remove(e);
		release(e, NC_BY_KERNEL);
	}
	// These three references belong to the entry and are given back in release().
	vref(cp->c_vnode);
	vref(dcp->c_vnode);
	kauth_cred_hold(cred);
	e->cp = cp;
	e->dcp = dcp;
	e->cred = cred;
	memcpy(e->name, name, (size_t)len);
	e->namelen = len;
	lru_append(e);
	chain_push(&coda_nc_hash[hash], e);
	coda_nc_hash[hash].length++;
	if (coda_nc_debug & 0x1000)
		print_coda_nc();
}

// Returns the node without taking a reference for the caller: the entry's own reference is all
// that holds it, and that goes when the entry is zapped or reused.
struct cnode *
coda_nc_lookup(struct cnode *dcp, const char *name, int len, kauth_cred_t cred)
{
	char nb[CODA_NC_NAMELEN + 1];
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return nullptr;
	if (len > CODA_NC_NAMELEN) {
		coda_nc_stat.long_lookups++;
		if (coda_nc_debug & 0x20)
			printf("long name lookup %.*s\n", len, name);
		return nullptr;
	}
	if (len <= 0) {
		coda_nc_stat.misses++;
		return nullptr;
	}
	int hash = nc_hash(dcp, name, len);
	if (coda_nc_debug & 0x2) {
		print_name(nb, name, len);
		printf("coda_nc_find(dcp %p, name %s, len %d, cred %p, hash %d\n", (void *)dcp, nb,
		    len, (void *)cred, hash);
	}
	struct coda_cache *e = nc_find(dcp, name, len, cred, hash);
	if (e == nullptr) {
		coda_nc_stat.misses++;
		return nullptr;
	}
	coda_nc_stat.hits++;
	// A hit becomes the newest LRU entry and the front of its chain. The bucket stays the same, so
	// its length does not change.
	lru_remove(e);
	lru_append(e);
	chain_remove(e);
	chain_push(&coda_nc_hash[hash], e);
	if (coda_nc_debug & 0x20) {
		print_name(nb, name, len);
		printf("lookup: dcp %p, name %s, cred %p = cp %p\n", (void *)dcp, nb, (void *)cred,
		    (void *)e->cp);
	}
	return e->cp;
}

// Frees an entry that is in use and makes it the next to be reused. The caller must lower the
// bucket's length beforehand, since the name that finds the bucket is gone afterwards.
void
coda_nc_remove(struct coda_cache *e, int dcstat)
{
	if (coda_nc_debug & 0x4) {
		char nb[CODA_NC_NAMELEN + 1], fs[48];
		print_name(nb, e->name, e->namelen);
		printf("coda_nc_remove %s from parent %s\n", nb,
		    coda_f2s(&e->dcp->c_fid, fs, sizeof(fs)));
	}
	chain_remove(e);
	release(e, dcstat);
	lru_remove(e);
	lru_push(e);
}

// Removes every valid entry the predicate picks, bucket by bucket.
template <typename Pick>
static void
zap_where(Pick pick, int dcstat)
{
	for (int i = 0; i < coda_nc_hashsize; i++) {
		struct coda_cache *e = coda_nc_hash[i].head;
		while (e != nullptr) {
			// Read before the removal, because chain_remove clears the entry's links.
			struct coda_cache *next = e->hash_next;
			if (pick(e)) {
				coda_nc_hash[i].length--;
				coda_nc_remove(e, dcstat);
			}
			e = next;
		}
	}
}

void
coda_nc_zapParentfid(const struct coda_fid *fid, int dcstat)
{
	char fs[48];
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	coda_nc_stat.parent_zaps++;
	if (coda_nc_debug & 0x40)
		printf("ZapParent: fid %s\n", coda_f2s(fid, fs, sizeof(fs)));
	// The hash uses the directory's address and the name, not the fid, so all buckets have to be
	// searched.
	zap_where([fid](struct coda_cache *e) { return coda_fid_eq(&e->dcp->c_fid, fid); },
	    dcstat);
}

void
coda_nc_zapfid(const struct coda_fid *fid, int dcstat)
{
	char fs[48];
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	coda_nc_stat.fid_zaps++;
	if (coda_nc_debug & 0x80)
		printf("Zapfid: fid %s\n", coda_f2s(fid, fs, sizeof(fs)));
	zap_where([fid](struct coda_cache *e) { return coda_fid_eq(&e->cp->c_fid, fid); },
	    dcstat);
}

// Drops the name for all credentials; they share one bucket, so a single chain is enough.
void
coda_nc_zapfile(struct cnode *dcp, const char *name, int len)
{
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	if (len > CODA_NC_NAMELEN) {
		coda_nc_stat.long_removes++;
		return;
	}
	if (len <= 0)
		return;
	if (coda_nc_debug & 0x200) {
		char nb[CODA_NC_NAMELEN + 1];
		print_name(nb, name, len);
		printf("Zapfile: dcp %p name %s \n", (void *)dcp, nb);
	}
	coda_nc_stat.file_zaps++;
	struct coda_hash *b = &coda_nc_hash[nc_hash(dcp, name, len)];
	struct coda_cache *e = b->head;
	while (e != nullptr) {
		struct coda_cache *next = e->hash_next;
		if (e->dcp == dcp && e->namelen == len && memcmp(e->name, name, (size_t)len) == 0) {
			b->length--;
			coda_nc_remove(e, NC_BY_KERNEL);
		}
		e = next;
	}
}

void
coda_nc_purge_user(uid_t uid, int dcstat)
{
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	if (coda_nc_debug & 0x400)
		printf("ZapDude: uid %x\n", (unsigned)uid);
	coda_nc_stat.user_purges++;
	struct coda_cache *e = coda_nc_lru.lru_next;
	while (e != &coda_nc_lru) {
		// A removed entry moves to the front of the list, behind the walk, so going on from the
		// saved next neither repeats nor skips entries.
		struct coda_cache *next = e->lru_next;
		if (e->dcp != nullptr && kauth_cred_geteuid(e->cred) == uid) {
			coda_nc_hash[nc_hash(e->dcp, e->name, e->namelen)].length--;
			coda_nc_remove(e, dcstat);
		}
		e = next;
	}
}

// Entries keep their LRU places here, so lru_next stays valid during the walk, and the lengths are
// cleared together at the end.
void
coda_nc_flush(int dcstat)
{
	if (coda_nc_use == 0 || coda_nc_heap == nullptr)
		return;
	coda_nc_stat.flushes++;
	for (struct coda_cache *e = coda_nc_lru.lru_next; e != &coda_nc_lru; e = e->lru_next) {
		if (e->dcp == nullptr)
			continue;
		chain_remove(e);
		release(e, dcstat);
	}
	for (int i = 0; i < coda_nc_hashsize; i++)
		coda_nc_hash[i].length = 0;
}

// Bad sizes return EINVAL before anything changes: 100 buckets fail because 100 & 99 is 96, not 0.
// Otherwise the old contents are dropped, not carried over, and coda_nc_init also zeroes the
// statistics.
int
coda_nc_resize(int hashsize, int heapsize, int dcstat)
{
	// Sizes that are odd, zero or (for the buckets) not a power of two
	// would leave the cache without entries or with buckets never used.
	if ((hashsize % 2) != 0 || (heapsize % 2) != 0 || hashsize <= 0 || heapsize <= 0 ||
	    (hashsize & (hashsize - 1)) != 0)
		return EINVAL;
	coda_nc_use = 0;
	if (coda_nc_heap != nullptr) {
		// coda_nc_flush returns early while the cache is off, so it is switched on just for this
		// call; freeing the arrays without it would leave the node and credential references held.
		coda_nc_use = 1;
		coda_nc_flush(dcstat);
		coda_nc_use = 0;
		kern_free(coda_nc_heap, M_CODA);
		kern_free(coda_nc_hash, M_CODA);
	}
	coda_nc_hashsize = hashsize;
	coda_nc_size = heapsize;
	coda_nc_init();
	coda_nc_use = 1;
	return 0;
}

void
coda_nc_gather_stats(void)
{
	unsigned sum = 0, max = 0, empty = 0;
	for (int i = 0; i < coda_nc_hashsize; i++) {
		unsigned l = (unsigned)coda_nc_hash[i].length;
		if (l == 0)
			empty++;
		sum += l;
		if (l > max)
			max = l;
	}
	unsigned used = (unsigned)coda_nc_hashsize - empty;
	// The average covers only buckets in use and rounds down. Lengths 3, 0, 1 and 4 give sum 8,
	// one empty bucket, average 8 / 3 = 2, and squared deviations 1 + 1 + 4 = 6.
	unsigned avg = used != 0 ? sum / used : 0;
	unsigned sq = 0;
	for (int i = 0; i < coda_nc_hashsize; i++) {
		int l = coda_nc_hash[i].length;
		if (l != 0)
			sq += (unsigned)((l - (int)avg) * (l - (int)avg));
	}
	coda_nc_stat.bucket_len_sum = sum;
	coda_nc_stat.empty_buckets = empty;
	coda_nc_stat.bucket_len_max = max;
	coda_nc_stat.bucket_len_sq_dev = sq;
}

void
print_coda_nc(void)
{
	char nb[CODA_NC_NAMELEN + 1];
	for (int i = 0; i < coda_nc_hashsize; i++) {
		printf("\nhash %d\n", i);
		for (struct coda_cache *e = coda_nc_hash[i].head; e != nullptr; e = e->hash_next) {
			print_name(nb, e->name, e->namelen);
			printf("cp %p dcp %p cred %p name %s\n", (void *)e->cp, (void *)e->dcp,
			    (void *)e->cred, nb);
		}
	}
}

// Prints each cached name that leads to cp; a node cached for several users or under several names
// appears once per entry.
void
coda_nc_name(struct cnode *cp)
{
	if (coda_nc_hash == nullptr)
		return;
	for (int i = 0; i < coda_nc_hashsize; i++)
		for (struct coda_cache *e = coda_nc_hash[i].head; e != nullptr; e = e->hash_next)
			if (e->cp == cp)
				printf(" %.*s", e->namelen, e->name);
}
