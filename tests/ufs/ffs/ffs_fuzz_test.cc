// Random damage to good superblocks and group headers: whatever passes the
// search, the geometry check and the header check is then used the way a
// mount uses it, which must stay inside the buffers. A fixed number of
// rounds from a fixed seed, so a failure reproduces.
#include "ufs/ffs/ffs_extern.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

#include "tests/ufs/ffs/ffs_vectors.inc"

namespace {

uint64_t seed = 0x9e3779b97f4a7c15ull;

uint32_t
rnd(void)
{
	seed ^= seed << 13;
	seed ^= seed >> 7;
	seed ^= seed << 17;
	return (uint32_t)seed;
}

alignas(8) uint8_t sbuf[FFS_MAXSBBYTES];
alignas(8) uint8_t cand[FFS_SBREADSIZE];
alignas(8) uint8_t cg[4096];
int64_t candoff;

int
fuzz_read(void *, int64_t off, void *buf, size_t len)
{
	memset(buf, 0, len);
	if (off == candoff)
		memcpy(buf, cand, len < sizeof(cand) ? len : sizeof(cand));
	return 0;
}

void
damage(uint8_t *p, size_t n)
{
	int k = 1 + rnd() % 6;
	for (int i = 0; i < k; i++) {
		size_t at = rnd() % n;
		switch (rnd() % 3) {
		case 0: p[at] ^= (uint8_t)(1u << (rnd() % 8)); break;
		case 1: p[at] = (uint8_t)rnd(); break;
		default: {
			uint32_t v = rnd() % 4 == 0 ? 0xffffffffu : rnd() % 70000;
			memcpy(p + (at & ~(size_t)3) % (n - 3), &v, 4);
		}
		}
	}
}

// What a mount does with an accepted superblock and header.
int
use(struct ffs_superblock *fs, int version)
{
	int sum = 0;
	int64_t frags = fs->fs_fragspercg;
	uint8_t *free = ffs_cg_blksfree(cg);
	uint8_t *used = ffs_cg_inosused(cg);
	for (int64_t b = 0; b < frags / fs->fs_frag; b++) {
		sum += ffs_isblock(fs, free, (int32_t)b);
		int fr = (free[(b * fs->fs_frag) / 8] >> ((b * fs->fs_frag) % 8)) &
		    (0xff >> (8 - fs->fs_frag));
		int32_t runs[8] = {};
		ffs_fragacct(fs, fr, runs, 1);
	}
	for (int32_t i = 0; i < fs->fs_inospercg; i++)
		sum += (used[i / 8] >> (i % 8)) & 1;
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cg;
	if (fs->fs_clustsumsize > 0 && cgp->cg_clustmapblks > 0) {
		int32_t maxclust[1] = {0};
		cgp->cg_index = 0;
		ffs_clusteracct(fs, cg, maxclust, (int32_t)(rnd() % cgp->cg_clustmapblks), 1);
	}
	(void)ffs_ino_to_fsba(fs, version, rnd() % ((uint32_t)fs->fs_inospercg * fs->fs_ncgs));
	return sum;
}

}	// namespace

KTEST(ffs_fuzz, superblocks_and_groups)
{
	const uint8_t *sbs[] = {sb_ufs1, sb_ufs1old, sb_ufs2};
	const uint8_t *cgs[] = {cg_ufs1, cg_ufs1, cg_ufs2};
	int accepted = 0;
	for (int round = 0; round < 20000; round++) {
		int k = rnd() % 3;
		memset(cand, 0, sizeof(cand));
		memcpy(cand, sbs[k], 1376);
		memcpy(cg, cgs[k], sizeof(cg));
		candoff = k == 2 ? 65536 : 8192;
		if (rnd() % 2)
			damage(cand, 1376);
		else
			damage(cg, rnd() % 2 ? 168 : sizeof(cg));
		int version;
		int64_t off;
		if (ffs_sbsearch(fuzz_read, nullptr, sbuf, &version, &off) != 0)
			continue;
		struct ffs_superblock *fs = (struct ffs_superblock *)sbuf;
		struct ffs_oldsbsave save;
		if (ffs_sb_isold(fs, version))
			ffs_oldfscompat_read(fs, &save, off);
		if (ffs_sbvalidate(fs, version) != 0 || fs->fs_cgbytes > (int32_t)sizeof(cg))
			continue;
		if (ffs_cgvalidate(fs, version, cg, 0) != 0)
			continue;
		use(fs, version);
		accepted++;
	}
	KT_EXPECT_GT(accepted, 100);
}
