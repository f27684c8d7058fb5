// Coda node table and name cache: the fid buckets, finds hidden by an
// unmount, LRU recycling, credentials, long names, invalidations, resize.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/msgbuf.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "coda/coda_psdev.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

namespace {

// Nodes with vnodes of their own, each holding the test's one reference,
// so the references the cache takes and drops show in the use count.
constexpr int NNODES = 300;
// Node i owns vn[i]. Index 290 is the highest the tests use, so 300 slots leave room for a full
// cache of 256 targets plus spare nodes.
struct vnode vn[NNODES];
struct cnode *cn[NNODES];
kauth_cred_t cred_a, cred_b;

// Gives node i the fid {0, i, 0, 0} and the cache 64 buckets and 256 entries. The tests compare
// cache counters with absolute values such as hits == 1, so they rely on these counters standing
// at zero when this returns.
void
setup(void)
{
	tmpfs_env_boot(0);
	cred_a = kauth_cred_alloc();
	cred_b = kauth_cred_alloc();	// same ids, another record
	for (int i = 0; i < NNODES; i++) {
		cn[i] = coda_alloc();
		// Assigned rather than incremented, so the count is exactly 1 whatever an earlier test
		// left in this static array.
		vn[i].v_usecount = 1;
		cn[i]->c_vnode = &vn[i];
		// The hash adds word 1 unscaled, so with the other words zero node i hashes to i and no
		// two nodes share a fid.
		cn[i]->c_fid.opaque[1] = (uint32_t)i;
	}
	KT_ASSERT_EQ(coda_nc_resize(64, 256, NC_BY_KERNEL), 0);
}

// Returns a value, so a caller that needs an address must first store it in a variable, as the
// tests do before coda_find.
struct coda_fid
fid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	struct coda_fid f = {{a, b, c, d}};
	return f;
}

}	// namespace

KTEST(coda_node, fid_hash_and_word_zero_told_apart)
{
	tmpfs_env_boot(0);
	struct coda_fid f = fid(9, 1, 2, 3);
	// Word 0 stays out of the hash: {9, 1, 2, 3} gives 1 + 2048 + 3145728 = 3147777, and the 9 has
	// no effect.
	KT_EXPECT_EQ(coda_f2i(&f), (uint64_t)(1 + (2 << 10) + (3 << 20)));
	KT_EXPECT_EQ(coda_f2i(nullptr), (uint64_t)0);
	// The sum is made in 32 bits and only then widened. 0x1000 << 20 is 2^32, which wraps to 0, so
	// the result is 0xffffffff with nothing in the upper half.
	struct coda_fid big = fid(0, 0xffffffffu, 0, 0x1000);
	KT_EXPECT_EQ(coda_f2i(&big), (uint64_t)(uint32_t)(0xffffffffu + (0x1000u << 20)));

	struct cnode *a = coda_alloc(), *b = coda_alloc();
	// Both fids hash to 5 + (6 << 10) + (7 << 20) = 7346181 and land in one bucket, so coda_find
	// can tell them apart only by comparing word 0. The third fid, fc, shares that hash too but
	// was not saved.
	a->c_fid = fid(1, 5, 6, 7);
	b->c_fid = fid(2, 5, 6, 7);
	coda_save(a);
	coda_save(b);
	struct coda_fid fa = a->c_fid, fb = b->c_fid, fc = fid(3, 5, 6, 7);
	KT_EXPECT_EQ(coda_find(&fa), a);
	KT_EXPECT_EQ(coda_find(&fb), b);
	KT_EXPECT_EQ(coda_find(&fc), (struct cnode *)nullptr);

	// Taking one node out of a shared bucket must leave the other reachable.
	coda_unsave(a);
	KT_EXPECT_EQ(coda_find(&fa), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_find(&fb), b);
	coda_unsave(a);		// not in the table: left alone
	KT_EXPECT_EQ(coda_find(&fb), b);

	// The counters run on across tests, so their change is checked and not their value. The freed
	// node has to come back from the next coda_alloc, counted as a reuse and not as a new
	// allocation.
	int fresh = coda_new, reused = coda_reuse;
	coda_free(a);
	struct cnode *c = coda_alloc();
	KT_EXPECT_EQ(c, a);
	KT_EXPECT_EQ(coda_reuse, reused + 1);
	KT_EXPECT_EQ(coda_new, fresh);
	KT_EXPECT_EQ(c->c_fid.opaque[0], 0u);	// zeroed
}

KTEST(coda_node, unmounting_hides_the_mounts_nodes)
{
	tmpfs_env_boot(0);
	// Static storage starts these zeroed and keeps them valid after the test returns, which
	// matters because the nodes pointing at the vnodes are not unsaved here.
	static struct mount m1, m2;
	static struct vnode v1, v2;
	struct cnode *a = coda_alloc(), *b = coda_alloc();
	v1.v_mount = &m1;
	v1.v_usecount = 1;
	v2.v_mount = &m2;
	v2.v_usecount = 1;
	a->c_vnode = &v1;
	b->c_vnode = &v2;
	a->c_fid = fid(0, 1, 0, 0);
	b->c_fid = fid(0, 2, 0, 0);
	coda_save(a);
	coda_save(b);
	KT_ASSERT_EQ(coda_nc_resize(64, 256, NC_BY_KERNEL), 0);
	// Hiding goes by the mount of the node's vnode: a becomes unfindable without being unsaved,
	// while b on the other mount is still found.
	coda_unmounting(&m1);
	KT_EXPECT_EQ(coda_find(&a->c_fid), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_find(&b->c_fid), b);
	// The hidden node still counts for coda_kill, which returns the number of nodes it met on that
	// mount: one for each mount here.
	KT_EXPECT_EQ(coda_kill(&m1, NC_BY_KERNEL), 1);
	KT_EXPECT_EQ(coda_kill(&m2, NC_BY_KERNEL), 1);
}

KTEST(coda_nc, long_names_and_double_enters)
{
	setup();
	// 15 characters is the longest name the cache accepts; 16 is the first length it turns away.
	const char *n15 = "abcdefghijklmno", *n16 = "abcdefghijklmnop";
	// An entry takes one reference on the directory and one on the target, so both counts go from
	// 1 to 2. The lookup that follows adds none of its own.
	coda_nc_enter(cn[0], n15, 15, cred_a, cn[1]);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], n15, 15, cred_a), cn[1]);
	KT_EXPECT_EQ(coda_nc_stat.hits, 1u);
	KT_EXPECT_EQ(vn[0].v_usecount, 2u);
	KT_EXPECT_EQ(vn[1].v_usecount, 2u);

	// A name that is too long is counted and otherwise ignored by enter, lookup and zap alike. The
	// target keeps its count of 1, and the zap is booked under long_removes instead of file_zaps.
	coda_nc_enter(cn[0], n16, 16, cred_a, cn[2]);
	KT_EXPECT_EQ(coda_nc_stat.long_enters, 1u);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], n16, 16, cred_a), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_stat.long_lookups, 1u);
	coda_nc_zapfile(cn[0], n16, 16);
	KT_EXPECT_EQ(coda_nc_stat.long_removes, 1u);
	KT_EXPECT_EQ(coda_nc_stat.file_zaps, 0u);
	KT_EXPECT_EQ(vn[2].v_usecount, 1u);

	// Entering the same directory, name and credential again adds no entry and takes no further
	// reference; enters stays at 1.
	coda_nc_enter(cn[0], n15, 15, cred_a, cn[1]);
	KT_EXPECT_EQ(coda_nc_stat.double_enters, 1u);
	KT_EXPECT_EQ(coda_nc_stat.enters, 1u);
	KT_EXPECT_EQ(vn[1].v_usecount, 2u);
	// One entry in 64 buckets leaves 63 empty and a longest chain of 1.
	coda_nc_gather_stats();
	KT_EXPECT_EQ(coda_nc_stat.bucket_len_sum, 1u);
	KT_EXPECT_EQ(coda_nc_stat.empty_buckets, 63u);
	KT_EXPECT_EQ(coda_nc_stat.bucket_len_max, 1u);

	coda_nc_zapfile(cn[0], n15, 15);
	KT_EXPECT_EQ(coda_nc_stat.file_zaps, 1u);
	// A null credential matches an entry of whichever user, so a miss here shows that the name is
	// gone altogether and not just for cred_a.
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], n15, 15, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(vn[0].v_usecount, 1u);
	KT_EXPECT_EQ(vn[1].v_usecount, 1u);
	// Back to the count from allocation: the removed entry leaves no hold on the credential
	// behind.
	KT_EXPECT_EQ(cred_a->cr_refcnt, 1u);
}

KTEST(coda_nc, credential_record_not_ids_and_null_matches_any)
{
	setup();
	coda_nc_enter(cn[0], "x", 1, cred_a, cn[1]);
	// cred_b has the same ids as cred_a but is another record, and the match is on the record, so
	// this is a miss.
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "x", 1, cred_b), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_stat.misses, 1u);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "x", 1, nullptr), cn[1]);
	// The directory and the name are both part of the key, so changing either one misses even with
	// a credential that matches anything.
	KT_EXPECT_EQ(coda_nc_lookup(cn[1], "x", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "y", 1, nullptr), (struct cnode *)nullptr);
}

KTEST(coda_nc, full_cache_recycles_the_least_recently_used)
{
	setup();
	char name[8];
	// Fills all 256 entries: name n<i> in directory 0 leads to node 1 + i, so n0 leads to node 1
	// and n255 to node 256. The directory then holds its own reference plus 256, which makes 257.
	for (int i = 0; i < 256; i++) {
		snprintf(name, sizeof(name), "n%d", i);
		coda_nc_enter(cn[0], name, (int)strlen(name), cred_a, cn[1 + i]);
	}
	KT_EXPECT_EQ(vn[0].v_usecount, 257u);
	// n0 was used again, so n1 is now the oldest.
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "n0", 2, cred_a), cn[1]);
	// Node 290 lies outside the targets used above. The cache is full, so this enter has to take
	// over the oldest entry.
	coda_nc_enter(cn[0], "new", 3, cred_a, cn[290]);
	KT_EXPECT_EQ(coda_nc_stat.lru_reuses, 1u);
	KT_EXPECT_EQ(vn[2].v_usecount, 1u);	// n1's node released
	// Unchanged, because the recycled entry gave up its reference on the directory and the new
	// entry took one.
	KT_EXPECT_EQ(vn[0].v_usecount, 257u);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "n1", 2, cred_a), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "n0", 2, cred_a), cn[1]);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "new", 3, cred_a), cn[290]);
	coda_nc_gather_stats();
	KT_EXPECT_EQ(coda_nc_stat.bucket_len_sum, 256u);

	// The flush gives back the 256 directory references in one go, 257 down to 1, along with the
	// credential's.
	coda_nc_flush(NC_BY_KERNEL);
	KT_EXPECT_EQ(vn[0].v_usecount, 1u);
	KT_EXPECT_EQ(cred_a->cr_refcnt, 1u);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "n0", 2, nullptr), (struct cnode *)nullptr);
	coda_nc_gather_stats();
	KT_EXPECT_EQ(coda_nc_stat.bucket_len_sum, 0u);
	KT_EXPECT_EQ(coda_nc_stat.empty_buckets, 64u);
	// Entries go on being recycled after the flush.
	coda_nc_enter(cn[0], "again", 5, cred_a, cn[3]);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "again", 5, cred_a), cn[3]);
}

KTEST(coda_nc, purge_user_and_fid_zaps)
{
	setup();
	kauth_cred_t other = kauth_cred_alloc();
	kauth_cred_seteuid(other, 1000);
	// Four entries: the name f exists twice in one directory under two credentials, and node 2 is
	// reached from two directories.
	coda_nc_enter(cn[0], "f", 1, cred_a, cn[1]);
	coda_nc_enter(cn[0], "f", 1, other, cn[1]);
	coda_nc_enter(cn[0], "g", 1, cred_a, cn[2]);
	coda_nc_enter(cn[3], "h", 1, cred_a, cn[2]);
	// Purging goes by user id, so the entries of cred_a (f, g and h) go, and f under the
	// credential with id 1000 stays.
	coda_nc_purge_user(0, NC_BY_KERNEL);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "f", 1, cred_a), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "f", 1, other), cn[1]);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "g", 1, nullptr), (struct cnode *)nullptr);

	// Put back, since the purge removed both. Node 2 is again named from directories 0 and 3.
	coda_nc_enter(cn[0], "g", 1, cred_a, cn[2]);
	coda_nc_enter(cn[3], "h", 1, cred_a, cn[2]);
	// Matches the directory side of an entry: h in directory 3 goes, while g in directory 0 stays
	// although it leads to the same node.
	coda_nc_zapParentfid(&cn[3]->c_fid, NC_BY_KERNEL);
	KT_EXPECT_EQ(coda_nc_lookup(cn[3], "h", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "g", 1, nullptr), cn[2]);
	// Matches the target side, so the remaining name of node 2 goes.
	coda_nc_zapfid(&cn[2]->c_fid, NC_BY_MANAGER);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "g", 1, nullptr), (struct cnode *)nullptr);
	// Other references remain (the test's own), so nothing is purging.
	KT_EXPECT((cn[2]->c_flags & CN_PURGING) == 0);
	KT_EXPECT_EQ(vn[2].v_usecount, 1u);
	// These count calls and not entries: user_purges is 1 although that call removed three
	// entries.
	KT_EXPECT_EQ(coda_nc_stat.parent_zaps, 1u);
	KT_EXPECT_EQ(coda_nc_stat.fid_zaps, 1u);
	KT_EXPECT_EQ(coda_nc_stat.user_purges, 1u);
}

KTEST(coda_nc, resize_refuses_bad_sizes_and_keeps_the_cache)
{
	setup();
	coda_nc_enter(cn[0], "keep", 4, cred_a, cn[1]);
	// Bucket counts must be powers of two, so 63 and 48 fail, as do 0 and -2. An entry count of
	// 255 fails for being odd; it need not be a power of two, since the random test below resizes
	// to values such as 18.
	static const int bad[][2] = {{63, 256}, {64, 255}, {0, 256}, {64, 0}, {48, 256}, {-2, 8}};
	for (const auto &b : bad) {
		KT_EXPECT_EQ(coda_nc_resize(b[0], b[1], NC_BY_KERNEL), EINVAL);
		KT_EXPECT_EQ(coda_nc_size, 256);
		KT_EXPECT_EQ(coda_nc_hashsize, 64);
	}
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "keep", 4, cred_a), cn[1]);
	// A successful resize starts the cache over: the initialization count goes up by one, the old
	// entry is gone and its reference is returned.
	int inits = coda_nc_initialized;
	KT_EXPECT_EQ(coda_nc_resize(16, 32, NC_BY_KERNEL), 0);
	KT_EXPECT_EQ(coda_nc_initialized, inits + 1);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "keep", 4, cred_a), (struct cnode *)nullptr);
	KT_EXPECT_EQ(vn[1].v_usecount, 1u);
	// The target is not part of the key. 40 enters of one name in one directory under two
	// alternating credentials leave just two entries, which also fit the 32 available without
	// recycling.
	for (int i = 0; i < 40; i++)
		coda_nc_enter(cn[0], "z", 1, i % 2 ? cred_a : cred_b, cn[i]);
	coda_nc_gather_stats();
	KT_EXPECT_EQ(coda_nc_stat.bucket_len_sum, 2u);
}

namespace {

// A downcall record as the device hands it over: opcode, unique, body.
uint8_t *
downcall(uint32_t opcode, const struct coda_fid *a, const struct coda_fid *b)
{
	// One static buffer serves every call, so a record is valid only until the next downcall().
	static uint8_t rec[CODA_DOWNCALL_SIZE];
	// Clearing first leaves unset fields zero; the user purge below depends on this to name user
	// 0.
	memset(rec, 0, sizeof(rec));
	memcpy(rec, &opcode, 4);
	// The body starts at byte 12. A fid is four 32-bit words, so the first fills bytes 12 to 27
	// and the second starts at 28.
	if (a != nullptr)
		memcpy(rec + 12, a, sizeof(*a));
	if (b != nullptr)
		memcpy(rec + 28, b, sizeof(*b));
	return rec;
}

}	// namespace

KTEST(coda_downcall, zaps_drop_attributes_and_entries_and_replace_rekeys)
{
	setup();
	for (int i = 0; i < 4; i++) {
		// The fid must be set before coda_save, because the table files the node by the hash of
		// its fid.
		cn[i]->c_fid = fid(7, (uint32_t)i, i == 0 ? 1u : 2u, 0);	// node 0 a directory
		cn[i]->c_flags = CN_ATTRVALID;
		coda_save(cn[i]);
	}
	// The use counts are now 3 for node 0, which holds two names, 2 for node 1, 3 for node 2,
	// which has two names, and 2 for node 3.
	coda_nc_enter(cn[0], "a", 1, cred_a, cn[1]);
	coda_nc_enter(cn[0], "b", 1, cred_a, cn[2]);
	coda_nc_enter(cn[3], "c", 1, cred_a, cn[2]);

	KT_EXPECT_EQ(handleDownCall(CODA_ZAPFILE, downcall(CODA_ZAPFILE, &cn[1]->c_fid, nullptr)), 0);
	KT_EXPECT((cn[1]->c_flags & CN_ATTRVALID) == 0);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "a", 1, nullptr), cn[1]);	// names stay
	KT_EXPECT_EQ(vn[1].v_usecount, 2u);	// the downcall's hold released

	// Unlike the file zap, this drops the attributes and also the names leading to the node, from
	// both directories: the count of node 2 falls from 3 to 1.
	KT_EXPECT_EQ(handleDownCall(CODA_PURGEFID, downcall(CODA_PURGEFID, &cn[2]->c_fid, nullptr)),
	    0);
	KT_EXPECT((cn[2]->c_flags & CN_ATTRVALID) == 0);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "b", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_nc_lookup(cn[3], "c", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(vn[2].v_usecount, 1u);

	// A directory zap removes the names held under the directory. Only "a" is left there, so nodes
	// 0 and 1 both return to 1.
	KT_EXPECT_EQ(handleDownCall(CODA_ZAPDIR, downcall(CODA_ZAPDIR, &cn[0]->c_fid, nullptr)), 0);
	KT_EXPECT((cn[0]->c_flags & CN_ATTRVALID) == 0);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "a", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(vn[0].v_usecount, 1u);
	KT_EXPECT_EQ(vn[1].v_usecount, 1u);
	KT_EXPECT((cn[3]->c_flags & CN_ATTRVALID) != 0);	// untouched

	// A fid nobody knows is no error.
	struct coda_fid none = fid(1, 2, 3, 4);
	KT_EXPECT_EQ(handleDownCall(CODA_ZAPFILE, downcall(CODA_ZAPFILE, &none, nullptr)), 0);

	// The old fid is copied because the node's own is about to be rewritten. The record carries
	// the new fid first and the old one second.
	struct coda_fid old = cn[3]->c_fid, nu = fid(8, 100, 200, 300);
	KT_EXPECT_EQ(handleDownCall(CODA_REPLACE, downcall(CODA_REPLACE, &nu, &old)), 0);
	KT_EXPECT_EQ(coda_find(&old), (struct cnode *)nullptr);
	// The node must be found under the new fid, which hashes differently, so it has to change
	// buckets and not just its fid.
	KT_EXPECT_EQ(coda_find(&nu), cn[3]);
	KT_EXPECT_EQ(vn[3].v_usecount, 1u);

	coda_nc_enter(cn[0], "d", 1, cred_a, cn[1]);
	KT_EXPECT_EQ(handleDownCall(CODA_FLUSH, downcall(CODA_FLUSH, nullptr, nullptr)), 0);
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "d", 1, nullptr), (struct cnode *)nullptr);
	KT_EXPECT_EQ(coda_clstat.reqs[CODA_FLUSH], 1);

	coda_nc_enter(cn[0], "e", 1, cred_a, cn[1]);
	uint8_t *rec = downcall(CODA_PURGEUSER, nullptr, nullptr);
	KT_EXPECT_EQ(handleDownCall(CODA_PURGEUSER, rec), 0);	// user id 0
	KT_EXPECT_EQ(coda_nc_lookup(cn[0], "e", 1, nullptr), (struct cnode *)nullptr);
	// An opcode the handler does not serve is refused with an error, unlike an unknown fid, which
	// is quietly accepted.
	KT_EXPECT_EQ(handleDownCall(29, downcall(29, nullptr, nullptr)), EINVAL);
}

// Manager input at random: downcalls naming known, unknown and re-keyed
// fids, interleaved with enters, lookups and resizes. Afterwards every
// reference the cache took is given back.
KTEST(coda_downcall, random_records_keep_references_balanced)
{
	setup();
	constexpr int N = 40;
	for (int i = 0; i < N; i++) {
		// The low two bits of i go into word 2, so the fids spread over different hashes while
		// word 0 stays the same.
		cn[i]->c_fid = fid(1, (uint32_t)i, (uint32_t)(i & 3), 0);
		coda_save(cn[i]);
	}
	// A fixed seed repeats the same sequence in each run. It must not be zero, since shifts and
	// exclusive-ors would then yield zero for ever.
	uint32_t x = 12345;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	for (int step = 0; step < 20000; step++) {
		uint32_t r = rnd();
		char name[2] = {(char)('a' + r % 5), 0};
		struct cnode *d = cn[(r >> 4) % N], *c = cn[(r >> 10) % N];
		// Values 3, 4 and 5 fall to the default, so about half the steps are downcalls.
		switch ((r >> 16) % 6) {
		case 0:
			coda_nc_enter(d, name, 1, (r >> 20) & 1 ? cred_a : cred_b, c);
			break;
		case 1:
			(void)coda_nc_lookup(d, name, 1, (r >> 20) & 1 ? cred_a : nullptr);
			break;
		case 2:
			// Resizes are rare so that the cache fills up in between. The sizes drawn are valid
			// ones: 8, 16 or 32 buckets and an even 16 to 30 entries, few enough for recycling to
			// happen.
			if ((r >> 20) % 50 == 0)
				KT_EXPECT_EQ(coda_nc_resize(8 << ((r >> 24) % 3), 16 + 2 * ((r >> 26) % 8),
				    NC_BY_MANAGER), 0);
			break;
		default: {
			// Draws opcodes 24 to 30. Of these, 29 is the one expected to fail.
			uint32_t op = 24 + (r >> 20) % 7;
			uint8_t rec[CODA_DOWNCALL_SIZE];
			// Random bytes fill the whole record first, so a fid that is not overwritten below is
			// most likely unknown to the table.
			for (size_t k = 0; k < sizeof(rec); k++)
				rec[k] = (uint8_t)rnd();
			memcpy(rec, &op, 4);
			if ((r >> 24) & 1)
				memcpy(rec + 12, &c->c_fid, sizeof(c->c_fid));
			if ((r >> 25) & 1)
				memcpy(rec + 28, &d->c_fid, sizeof(d->c_fid));
			// Ids are kept to 0 and 1, so about half the user purges hit the two credentials in
			// use. This copy comes last because it overlaps the first fid.
			uint32_t uid = (r >> 26) & 1;
			if (op == CODA_PURGEUSER)
				memcpy(rec + 12, &uid, sizeof(uid));
			int e = handleDownCall((int)op, rec);
			KT_EXPECT_EQ(e, op == 29 ? EINVAL : 0);
			break;
		}
		}
	}
	// Entries still in the cache legitimately hold references; after the flush, a count other than
	// 1 means that some step lost or leaked one.
	coda_nc_flush(NC_BY_KERNEL);
	for (int i = 0; i < N; i++)
		KT_EXPECT_EQ(vn[i].v_usecount, 1u);
	KT_EXPECT_EQ(cred_a->cr_refcnt, 1u);
	KT_EXPECT_EQ(cred_b->cr_refcnt, 1u);
}

namespace {

alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 1024];

// Wraps a kernel buffer in a one-piece uio and calls the device's write entry directly. The const
// is cast away because an iovec has no const form; for UIO_WRITE the buffer is the source.
int
vc_write(dev_t dev, const void *buf, size_t len)
{
	struct iovec iov = {const_cast<void *>(buf), len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return vcoda_cdevsw.d_write(dev, &uio, 0);
}

}	// namespace

// The debugging switches name what they skip: the names too long to
// cache and the replies nobody waits for.
KTEST(coda_debug, switches_print_long_names_and_unknown_replies)
{
	setup();
	const char *n16 = "abcdefghijklmnop";
	struct {
		int nc_debug, coda_debug;
		bool shown;
	} cases[] = {{0, 0, false}, {0x30, 1, true}};
	for (auto &c : cases) {
		initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
		coda_nc_debug = c.nc_debug;
		codadebug = c.coda_debug;
		coda_nc_enter(cn[0], n16, 16, cred_a, cn[2]);
		KT_EXPECT_EQ(coda_nc_lookup(cn[0], n16, 16, cred_a), (struct cnode *)nullptr);
		const dev_t dev = makedev(59, 0);
		KT_ASSERT_EQ(vcoda_cdevsw.d_open(dev, FREAD | FWRITE, 0, curlwp), 0);
		// No call is queued on this channel, so the write finds nobody to answer and returns ESRCH
		// with the switches on or off.
		const uint32_t reply[3] = {7, 4242, 0};	// a GETATTR answer, no caller
		KT_EXPECT_EQ(vc_write(dev, reply, sizeof(reply)), ESRCH);
		KT_EXPECT_EQ(vcoda_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(tsup_msgbuf_has("long name enter abcdefghijklmnop\n"), c.shown);
		KT_EXPECT_EQ(tsup_msgbuf_has("long name lookup abcdefghijklmnop\n"), c.shown);
		KT_EXPECT_EQ(tsup_msgbuf_has("vcwrite got a call for 7.4242\n"), c.shown);
		KT_EXPECT_EQ(tsup_msgbuf_has("vcwrite: msg (7, 4242) not found\n"), c.shown);
	}
	// The switches are globals and would otherwise go on printing in later tests.
	coda_nc_debug = 0;
	codadebug = 0;
}

// Replies written for a waiting call whose buffer holds 40 bytes: what the
// write returns, what reaches the buffer and the length it records.
KTEST(coda_psdev, reply_sizes_at_the_callers_buffer_and_one_past_it)
{
	setup();
	const dev_t dev = makedev(59, 1);
	KT_ASSERT_EQ(vcoda_cdevsw.d_open(dev, FREAD | FWRITE, 0, curlwp), 0);
	// The minor number picks the channel, so minor 1 uses slot 1 of the table.
	struct coda_channel *vcp = &coda_mnttbl[1].mi_vcomm;
	struct {
		size_t	len;	// bytes written, the 8 head bytes among them
		uint32_t unique;
		int	error;
		bool	taken;	// the call is off the reply queue
	} const cases[] = {
		{8 + 40, 500, 0, true},
		{8 + 41, 501, EINVAL, true},
		{8, 502, 0, true},
		{8 + 12, 9999, ESRCH, false},
		{5, 504, EINVAL, false},	// not even the head
	};
	for (const auto &c : cases) {
		// Larger than the 40 bytes the call declares, and filled with a marker, so a copy running
		// past the declared end shows up at data[40].
		static uint8_t data[64];
		memset(data, 0xee, sizeof(data));
		struct coda_pending_msg vm;
		memset(&vm, 0, sizeof(vm));
		vm.vm_data = data;
		vm.vm_inSize = 20;
		vm.vm_outSize = 40;
		vm.vm_opcode = CODA_GETATTR;
		// For the unmatched reply the waiting call gets number 503, so it is still queued
		// afterwards.
		vm.vm_unique = c.unique == 9999 ? 503 : c.unique;
		vm.vm_flags = VM_READ;
		cv_init(&vm.vm_cv, "codatest");
		TAILQ_INSERT_TAIL(&vcp->vc_replies, &vm, vm_chain);
		uint8_t reply[64];
		uint32_t head[2] = {CODA_GETATTR, c.unique};
		memcpy(reply, head, sizeof(head));
		for (size_t i = 8; i < sizeof(reply); i++)
			reply[i] = (uint8_t)i;
		KT_EXPECT_EQ(vc_write(dev, reply, c.len), c.error);
		// A reply one byte too long fails but still takes the call off the queue. An unmatched
		// reply or one shorter than the head leaves it there.
		KT_EXPECT_EQ(TAILQ_EMPTY(&vcp->vc_replies), c.taken);
		// vm lives on this loop's stack, so it must be unlinked before the iteration ends or the
		// queue would point at dead memory.
		if (!c.taken)
			TAILQ_REMOVE(&vcp->vc_replies, &vm, vm_chain);
		KT_EXPECT_EQ((vm.vm_flags & VM_REPLIED) != 0, c.error == 0);
		if (c.error == 0) {
			// The head, then the reply's bytes up to the buffer's end.
			KT_EXPECT_EQ(memcmp(data, head, 8), 0);
			// The head counts towards the 40 bytes of the buffer, but not towards the recorded
			// length. For 48 bytes written, 32 follow the head into the buffer while vm_outSize
			// becomes 40; for a bare head, nothing follows and it becomes 0.
			const size_t copied = MIN(c.len, (size_t)40) - 8;
			KT_EXPECT_EQ(memcmp(data + 8, reply + 8, copied), 0);
			KT_EXPECT_EQ(data[8 + copied], 0xee);
			KT_EXPECT_EQ(data[40], 0xee);
			KT_EXPECT_EQ(vm.vm_outSize, (uint16_t)(c.len - 8));
		} else {
			// A refused reply leaves the buffer and the declared size as they were.
			KT_EXPECT_EQ(data[0], 0xee);
			KT_EXPECT_EQ(vm.vm_outSize, 40);
		}
		cv_destroy(&vm.vm_cv);
	}
	KT_EXPECT_EQ(vcoda_cdevsw.d_close(dev, FREAD | FWRITE, 0, curlwp), 0);
}
