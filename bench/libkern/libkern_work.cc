// The kernel side of the red-black tree and SHA-256 benchmark.

#include "sys/rbtree.h"
#include "sys/sha2.h"
#include "bench/libkern/libkern_work.h"

namespace {

// Fills a red-black tree from static arrays, looks up and removes its nodes, and hashes a buffer
// in one SHA-256 pass. Setup comes first: it sets the count that the insert, find and remove loops
// share and leaves the tree empty.
struct bitem {
	long long key;
	struct rb_node node;
};

int
cmp_nodes(void *, const void *a, const void *b)
{
	long long x = ((const bitem *)a)->key, y = ((const bitem *)b)->key;
	// Compares instead of subtracting, since a 64-bit difference could overflow or be cut to int.
	return x < y ? -1 : x > y;
}

int
cmp_key(void *, const void *a, const void *k)
{
	long long x = ((const bitem *)a)->key, y = *(const long long *)k;
	return x < y ? -1 : x > y;
}

const rb_tree_ops_t ops = {cmp_nodes, cmp_key, offsetof(bitem, node), nullptr};

// Setup clears the low 20 bits of each random value and puts the index there, so MAXN must not
// exceed 2^20: index 5 under 0x300000 gives key 0x300005.
constexpr int MAXN = 1 << 20;
bitem items[MAXN];
long long keys[MAXN];
int nitems;
rb_tree_t tree;

} // namespace

const long long *
rbwork_setup(int n, unsigned long long seed)
{
	nitems = n > MAXN ? MAXN : n;
	for (int i = 0; i < nitems; i++) {
		seed ^= seed << 13;
		seed ^= seed >> 7;
		seed ^= seed << 17;
		// Distinct: the low bits carry the index.
		keys[i] = (long long)((seed >> 20) << 20) | i;
		items[i].key = keys[i];
	}
	rb_tree_init(&tree, &ops);
	return keys;
}

void
rbwork_insert_all(void)
{
	for (int i = 0; i < nitems; i++)
		rb_tree_insert_node(&tree, &items[i]);
}

long long
rbwork_find_all(void)
{
	long long found = 0;
	for (int i = nitems - 1; i >= 0; i--)
		found += rb_tree_find_node(&tree, &keys[i]) != nullptr;
	return found;
}

void
rbwork_remove_all(void)
{
	for (int i = 0; i < nitems; i++)
		rb_tree_remove_node(&tree, &items[i]);
}

void
shawork_sha256(const unsigned char *buf, unsigned long len, unsigned char out[32])
{
	SHA256_CTX ctx;
	SHA256_Init(&ctx);
	SHA256_Update(&ctx, buf, len);
	SHA256_Final(out, &ctx);
}
