// The FAT through the buffer cache, on a memory disk holding mkfs.fat
// images: the map built at mount agrees with fsck.fat, chains allocated
// and freed leave a volume fsck.fat -n accepts (copies equal, FSInfo
// count right), a looping chain is freed whole, mirroring off touches one
// copy.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/hw.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "dev/cons.h"
#include "fs/msdosfs/fat.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/denode.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/fs/msdosfs/fat_img.h"
#include "tests/runner/ktest.h"

namespace {

constexpr uint64_t DISK = 40 * 1024 * 1024;
uint8_t disk[DISK];
uint64_t disklen;
uint32_t map[(DISK / 512 + 31) / 32 + 2];
char out[16384];

void
md_strategy(struct buf *bp)
{
	const int64_t off = bp->b_blkno * DEV_BSIZE;
	if (off < 0 || off + bp->b_bcount > (int64_t)disklen) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
	} else {
		if (bp->b_flags & B_READ)
			memcpy(bp->b_data, disk + off, (size_t)bp->b_bcount);
		else
			memcpy(disk + off, bp->b_data, (size_t)bp->b_bcount);
		bp->b_resid = 0;
	}
	biodone(bp);
}

int
mkimage(const char *opts, uint64_t len)
{
	disklen = len;
	memset(disk, 0, len);
	fat_img_req r = {opts, disk, len, nullptr, 0};
	return (int)hw_test_hook("fat_mkimage", (int64_t)(uintptr_t)&r);
}

int
fsck()
{
	fat_img_req r = {"", disk, disklen, out, sizeof out};
	return (int)hw_test_hook("fat_fsck", (int64_t)(uintptr_t)&r);
}

// The used and total clusters of fsck's last line ("N files, U/T clusters").
void
fsck_clusters(uint32_t *used, uint32_t *total)
{
	const char *p = strstr(out, " files, ");
	*used = *total = 0;
	if (p == nullptr)
		return;
	p += 8;
	while (*p >= '0' && *p <= '9')
		*used = *used * 10 + (uint32_t)(*p++ - '0');
	p++;
	while (*p >= '0' && *p <= '9')
		*total = *total * 10 + (uint32_t)(*p++ - '0');
}

// The volume of the disk as mount would set it up (writes synchronous, so
// the disk is current without a flush).
int
volume(msdosfsmount *pmp, struct vnode *devvp)
{
	memset(pmp, 0, sizeof *pmp);
	pmp->pm_flags = FATMNT_SYNCFAT;
	int error = msdosfs_bpb_check(pmp, disk, 512, disklen / 512);
	if (error != 0)
		return error;
	if (pmp->pm_fsinfo_sector != 0)
		msdosfs_fsinfo_check(pmp, disk + pmp->pm_fsinfo_sector * pmp->pm_bytes_per_sector);
	pmp->pm_devvp = devvp;
	pmp->pm_inuse_map = map;
	return fillinusemap(pmp);
}

// A file entry in the root directory's first slot for a chain of n clusters.
void
root_entry(const msdosfsmount *pmp, uint32_t first, uint32_t n, bool deleted)
{
	uint64_t off = (uint64_t)(FAT32(pmp) ? pmp->pm_data_start + (pmp->pm_rootdir_start - 2) *
	    pmp->pm_sectors_per_cluster : pmp->pm_rootdir_start) * pmp->pm_bytes_per_sector;
	direntry *de = (direntry *)(disk + off);
	memset(de, 0, sizeof *de);
	memcpy(de->deName, "F       BIN", 11);
	de->deAttributes = ATTR_ARCHIVE;
	de->deMDate[0] = 0x21;
	de->deStartCluster[0] = (uint8_t)first;
	de->deStartCluster[1] = (uint8_t)(first >> 8);
	de->deHighClust[0] = (uint8_t)(first >> 16);
	de->deHighClust[1] = (uint8_t)(first >> 24);
	uint32_t size = n * pmp->pm_cluster_bytes;
	for (int i = 0; i < 4; i++)
		de->deFileSize[i] = (uint8_t)(size >> (8 * i));
	if (deleted)
		de->deName[0] = SLOT_DELETED;
}

// Every buffer of the device dropped, so the next reads see the disk.
void
forget(struct vnode *devvp)
{
	KT_EXPECT_EQ(vinvalbuf(devvp, V_SAVE, nullptr, nullptr, false, 0), 0);
}

} // namespace

KTEST(msdosfs_fatio, chains_on_mkfs_volumes_satisfy_fsck)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	struct {
		const char *opts;
		uint64_t len;
	} vols[] = {
		{"-F 12 -S 512 -s 1", 2 * 1024 * 1024},
		{"-F 16 -S 512 -s 2", 16 * 1024 * 1024},
		{"-F 32 -S 512 -s 1", 40 * 1024 * 1024},
	};
	for (const auto &v : vols) {
		KT_ASSERT_EQ(mkimage(v.opts, v.len), 0);
		forget(devvp);
		msdosfsmount pm;
		KT_ASSERT_EQ(volume(&pm, devvp), 0);
		KT_ASSERT_EQ(fsck(), 0);
		uint32_t used, total;
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_cluster_count, total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);

		// A chain crossing FAT blocks, then one more cluster linked on.
		uint32_t first, got;
		KT_ASSERT_EQ(clusteralloc(&pm, 0, 1100, CLUST_EOFE(&pm), &first, &got), 0);
		KT_ASSERT_EQ(got, 1100u);
		uint32_t extra, got2;
		KT_ASSERT_EQ(clusteralloc(&pm, first + got, 1, CLUST_EOFE(&pm), &extra, &got2), 0);
		KT_EXPECT_EQ(extra, first + got);	// grows in place when the next is free
		KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, first + got - 1, nullptr, extra), 0);
		root_entry(&pm, first, got + 1, false);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used - 1101);
		KT_EXPECT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);
		if (FAT32(&pm)) {
			const uint8_t *fi = disk + pm.pm_fsinfo_sector * 512;
			KT_EXPECT_EQ(fi[488] | fi[489] << 8 | fi[490] << 16 | (uint32_t)fi[491] << 24,
			    pm.pm_free_clusters);
		}
		uint32_t next;
		KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, extra, &next, 0), 0);
		KT_EXPECT(MSDOSFSEOF(&pm, next));

		// Freed whole, the volume is as mkfs.fat left it.
		KT_EXPECT_EQ(freeclusterchain(&pm, first), 0);
		root_entry(&pm, first, got + 1, true);
		KT_EXPECT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);

		// A chain that loops back ends where it meets its own freed start.
		KT_ASSERT_EQ(chainalloc(&pm, first, 3, CLUST_EOFE(&pm), &first, &got), 0);
		KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, first + 2, nullptr, first), 0);
		KT_EXPECT_EQ(freeclusterchain(&pm, first), 0);
		KT_EXPECT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);

		KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, pm.pm_max_cluster + 1, &next, 0), EINVAL);
		KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, 1, &next, 0), EINVAL);
		KT_EXPECT_EQ(chainalloc(&pm, pm.pm_max_cluster, 2, 0, &first, &got), EINVAL);
	}
}

KTEST(msdosfs_fatio, mirroring_off_changes_only_the_active_copy)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	KT_ASSERT_EQ(mkimage("-F 32 -S 512 -s 1", 40 * 1024 * 1024), 0);
	disk[40] = 0x81;
	disk[41] = 0x00;
	forget(devvp);
	msdosfsmount pm;
	KT_ASSERT_EQ(volume(&pm, devvp), 0);
	KT_EXPECT_EQ(pm.pm_active_fat, 1u);
	uint32_t fatlen = pm.pm_fat_sectors * 512;
	const uint8_t *fat0 = disk + pm.pm_fat_start * 512, *fat1 = fat0 + fatlen;
	KT_ASSERT(memcmp(fat0, fat1, fatlen) == 0);
	uint32_t first, got;
	KT_ASSERT_EQ(clusteralloc(&pm, 0, 20, CLUST_EOFE(&pm), &first, &got), 0);
	KT_EXPECT(memcmp(fat0 + first * 4, fat1 + first * 4, 80) != 0);
	static uint8_t copy0[1 << 20];
	KT_ASSERT(fatlen <= sizeof copy0);
	memcpy(copy0, fat1, fatlen);
	// Copy 0 is still what mkfs.fat wrote: every entry of the new chain free.
	for (uint32_t c = first; c < first + got; c++)
		KT_EXPECT_EQ(fat0[c * 4] | fat0[c * 4 + 1] | fat0[c * 4 + 2] | fat0[c * 4 + 3], 0);
	uint32_t next;
	KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, first, &next, 0), 0);
	KT_EXPECT_EQ(next, first + 1);
}

namespace {

void
node(denode *dep, msdosfsmount *pmp, uint32_t first, uint8_t attr)
{
	memset(dep, 0, sizeof *dep);
	dep->de_pmp = pmp;
	dep->de_FirstCluster = first;
	dep->de_Attr = attr;
	for (int i = 0; i < FC_SIZE; i++)
		fc_setcache(dep, i, FCE_EMPTY, 0);
}

} // namespace

KTEST(msdosfs_fatio, mapping_and_growing_files)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	KT_ASSERT_EQ(mkimage("-F 16 -S 512 -s 4", 16 * 1024 * 1024), 0);
	forget(devvp);
	msdosfsmount pm;
	KT_ASSERT_EQ(volume(&pm, devvp), 0);
	uint32_t free0 = pm.pm_free_clusters;

	// An empty file grows by 3, then by 2 in place.
	denode de;
	node(&de, &pm, 0, ATTR_ARCHIVE);
	uint32_t cn = 0, n;
	KT_EXPECT_EQ(pcbmap(&de, 0, nullptr, &n, nullptr), E2BIG);
	KT_EXPECT_EQ(n, 0u);
	KT_ASSERT_EQ(extendfile(&de, 3, nullptr, &cn, 0), 0);
	KT_EXPECT_EQ(cn, de.de_FirstCluster);
	KT_ASSERT_EQ(extendfile(&de, 2, nullptr, &cn, 0), 0);
	KT_EXPECT_EQ(cn, de.de_FirstCluster + 3);
	KT_EXPECT_EQ(pm.pm_free_clusters, free0 - 5);
	de.de_FileSize = 5 * pm.pm_cluster_bytes;

	// A fresh node maps the chain cluster by cluster, then ends.
	denode fresh;
	node(&fresh, &pm, de.de_FirstCluster, ATTR_ARCHIVE);
	for (uint32_t i = 0; i < 5; i++) {
		daddr_t bn;
		int size;
		KT_EXPECT_EQ(pcbmap(&fresh, i, &bn, &cn, &size), 0);
		KT_EXPECT_EQ(cn, de.de_FirstCluster + i);
		KT_EXPECT_EQ(bn, (daddr_t)pm.pm_data_start + (daddr_t)(cn - 2) * 4);
		KT_EXPECT_EQ(size, (int)pm.pm_cluster_bytes);
	}
	KT_EXPECT_EQ(pcbmap(&fresh, 0xffffffffu, nullptr, &n, nullptr), E2BIG);
	KT_EXPECT_EQ(n, 5u);
	KT_EXPECT_EQ(fresh.de_fatcache[FC_LASTCLUSTER].fc_index, 4u);
	KT_EXPECT_EQ(fresh.de_fatcache[FC_LASTCLUSTER].fc_cluster, de.de_FirstCluster + 4);

	// A file ending one before the last cluster grows into the last one.
	uint32_t tail, tailgot;
	KT_ASSERT_EQ(chainalloc(&pm, pm.pm_max_cluster - 1, 1, CLUST_EOFE(&pm), &tail, &tailgot), 0);
	denode edge;
	node(&edge, &pm, tail, ATTR_ARCHIVE);
	KT_ASSERT_EQ(extendfile(&edge, 1, nullptr, &cn, 0), 0);
	KT_EXPECT_EQ(cn, pm.pm_max_cluster);

	// The root directory of FAT16 maps to its fixed sectors and cannot grow.
	denode root;
	node(&root, &pm, 0, ATTR_DIRECTORY);
	root.de_FileSize = pm.pm_rootdir_sectors * 512;
	daddr_t bn;
	int size;
	KT_EXPECT_EQ(pcbmap(&root, 1, &bn, &cn, &size), 0);
	KT_EXPECT_EQ(bn, (daddr_t)pm.pm_rootdir_start + 4);
	KT_EXPECT_EQ(pcbmap(&root, 1000, &bn, &n, &size), E2BIG);
	KT_EXPECT_EQ(n, (root.de_FileSize + 2047) / 2048);
	KT_EXPECT_EQ(extendfile(&root, 1, nullptr, nullptr, 0), ENOSPC);

	// A first cluster holding the end marker: no clusters.
	uint32_t c1, got;
	KT_ASSERT_EQ(clusteralloc(&pm, 0, 1, CLUST_EOFE(&pm), &c1, &got), 0);
	KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, c1, nullptr, CLUST_EOFE(&pm)), 0);
	denode eof;
	node(&eof, &pm, CLUST_EOFE(&pm), ATTR_ARCHIVE);
	KT_EXPECT_EQ(pcbmap(&eof, 0, &bn, &n, nullptr), E2BIG);
	KT_EXPECT_EQ(n, 0u);

	// A chain that loops back: the walk of a whole directory ends with EIO.
	KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, de.de_FirstCluster + 4, nullptr, de.de_FirstCluster), 0);
	node(&fresh, &pm, de.de_FirstCluster, ATTR_DIRECTORY);
	KT_EXPECT_EQ(pcbmap(&fresh, 0xffffffffu, nullptr, &n, nullptr), EIO);
	KT_EXPECT_EQ(pcbmap(&fresh, 7, &bn, &cn, nullptr), 0);
	KT_EXPECT_EQ(cn, de.de_FirstCluster + 2);

	// Put right and given back, fsck sees mkfs.fat's volume again.
	KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, de.de_FirstCluster + 4, nullptr, CLUST_EOFE(&pm)), 0);
	KT_EXPECT_EQ(freeclusterchain(&pm, de.de_FirstCluster), 0);
	KT_EXPECT_EQ(clusterfree(&pm, c1, &n), 0);
	KT_EXPECT(MSDOSFSEOF(&pm, n));
	KT_EXPECT_EQ(freeclusterchain(&pm, tail), 0);
	KT_EXPECT_EQ(pm.pm_free_clusters, free0);
	KT_EXPECT_EQ(fsck(), 0);
}

// The highest cluster belongs to files like any other and fsck.fat agrees;
// a chain naming the one after it ends there, and freeing it stops there.
KTEST(msdosfs_fatio, the_last_cluster_is_used_and_one_past_ends_the_chain)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	struct {
		const char *opts;
		uint64_t len;
	} vols[] = {
		{"-F 12 -S 512 -s 1", 2 * 1024 * 1024},
		{"-F 16 -S 512 -s 2", 16 * 1024 * 1024},
		{"-F 32 -S 512 -s 1", 40 * 1024 * 1024},
	};
	for (const auto &v : vols) {
		KT_ASSERT_EQ(mkimage(v.opts, v.len), 0);
		forget(devvp);
		msdosfsmount pm;
		KT_ASSERT_EQ(volume(&pm, devvp), 0);
		uint32_t used, total;
		KT_ASSERT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_max_cluster, total + 1);
		const uint32_t free0 = pm.pm_free_clusters, last = pm.pm_max_cluster;

		uint32_t c0, lastgot, got;
		KT_ASSERT_EQ(clusteralloc(&pm, 0, 1, CLUST_EOFE(&pm), &c0, &got), 0);
		KT_ASSERT_EQ(chainalloc(&pm, last, 1, CLUST_EOFE(&pm), &lastgot, &got), 0);
		KT_EXPECT_EQ(lastgot, last);
		KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, c0, nullptr, last), 0);
		root_entry(&pm, c0, 2, false);
		KT_EXPECT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);

		// The last cluster's sectors end at or before the volume's end.
		denode de;
		node(&de, &pm, c0, ATTR_ARCHIVE);
		daddr_t bn;
		uint32_t cn;
		int size;
		KT_EXPECT_EQ(pcbmap(&de, 1, &bn, &cn, &size), 0);
		KT_EXPECT_EQ(cn, last);
		KT_EXPECT_EQ(bn, (daddr_t)pm.pm_data_start + (daddr_t)(last - 2) * pm.pm_sectors_per_cluster);
		KT_EXPECT_LE((uint64_t)bn + pm.pm_sectors_per_cluster, (uint64_t)pm.pm_total_sectors);
		KT_EXPECT_LE((uint64_t)(bn + pm.pm_sectors_per_cluster) * 512, disklen);
		KT_EXPECT_EQ(pcbmap(&de, 2, &bn, &cn, nullptr), E2BIG);
		KT_EXPECT_EQ(cn, 2u);

		// One past the last: the chain is one cluster long.
		KT_ASSERT_EQ(fatentry(FATENT_SET, &pm, c0, nullptr, last + 1), 0);
		node(&de, &pm, c0, ATTR_ARCHIVE);
		KT_EXPECT_EQ(pcbmap(&de, 1, &bn, &cn, nullptr), E2BIG);
		KT_EXPECT_EQ(cn, 1u);
		KT_EXPECT_EQ(pcbmap(&de, 0, &bn, &cn, nullptr), 0);
		KT_EXPECT_EQ(cn, c0);
		KT_EXPECT_EQ(freeclusterchain(&pm, c0), 0);
		uint32_t next;
		KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, last, &next, 0), 0);
		KT_EXPECT(MSDOSFSEOF(&pm, next));
		KT_EXPECT_EQ(pm.pm_free_clusters, free0 - 1);
		KT_EXPECT_EQ(clusterfree(&pm, last + 1, &next), EINVAL);
		KT_EXPECT_EQ(clusterfree(&pm, last, &next), 0);
		root_entry(&pm, c0, 2, true);
		KT_EXPECT_EQ(pm.pm_free_clusters, free0);
		KT_EXPECT_EQ(fsck(), 0);
		fsck_clusters(&used, &total);
		KT_EXPECT_EQ(pm.pm_free_clusters, total - used);
	}
}

namespace {

char cons_seen[512];
size_t cons_len;

void
capture_putc(dev_t, int c)
{
	if (c != '\r' && cons_len + 1 < sizeof(cons_seen)) {
		cons_seen[cons_len++] = (char)c;
		cons_seen[cons_len] = '\0';
	}
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

} // namespace

// The walk statistics: each mapping counted, its distance from the cache
// entry it starts at, long walks remembered; growing counted, and counted
// again when the last cluster had to be found first. A bad function code
// says why it is refused.
KTEST(msdosfs_fatio, mapping_counts_its_walks)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	KT_ASSERT_EQ(mkimage("-F 16 -S 512 -s 4", 16 * 1024 * 1024), 0);
	forget(devvp);
	msdosfsmount pm;
	KT_ASSERT_EQ(volume(&pm, devvp), 0);
	denode de;
	node(&de, &pm, 0, ATTR_ARCHIVE);
	uint32_t cn, n, got;
	u_long extends = fc_fileextends, empty = fc_lfcempty;
	KT_ASSERT_EQ(extendfile(&de, 1, nullptr, &cn, 0), 0);
	KT_EXPECT_EQ(fc_fileextends, extends + 1);
	KT_EXPECT_EQ(fc_lfcempty, empty);
	KT_EXPECT_EQ(freeclusterchain(&pm, cn), 0);

	// A chain of 30 at a known place, the cluster after it free.
	KT_ASSERT_EQ(chainalloc(&pm, 100, 30, CLUST_EOFE(&pm), &cn, &got), 0);
	de.de_FirstCluster = 100;
	denode fresh;
	node(&fresh, &pm, de.de_FirstCluster, ATTR_ARCHIVE);
	struct {
		uint32_t index;
		int distance;	// -1: a long walk
	} walks[] = {
		{0, 0}, {1, 1}, {1, 0}, {4, 3}, {23, 19}, {2, 2}, {25, -1}, {29, 4},
		{0xffffffffu, -1},
	};
	for (const auto &w : walks) {
		u_long calls = fc_bmapcalls, large = fc_largedistance;
		u_long near = w.distance >= 0 ? fc_lmdistance[w.distance] : 0;
		daddr_t bn;
		int error = pcbmap(&fresh, w.index, &bn, &n, nullptr);
		KT_EXPECT_EQ(error, w.index < 30 ? 0 : E2BIG);
		KT_EXPECT_EQ(fc_bmapcalls, calls + 1);
		if (w.distance >= 0) {
			KT_EXPECT_EQ(fc_lmdistance[w.distance], near + 1);
			KT_EXPECT_EQ(fc_largedistance, large);
		} else {
			KT_EXPECT_EQ(fc_largedistance, large + 1);
			KT_EXPECT_EQ(fc_whereto, (u_long)w.index);
		}
	}
	KT_EXPECT_EQ(fc_wherefrom, 29u);
	KT_EXPECT_EQ(fc_lastclust, (u_long)FCE_EMPTY);
	KT_EXPECT_EQ(pcbmap(&fresh, 3, nullptr, nullptr, nullptr), 0);

	// A node that has never walked to its end finds it before growing.
	node(&fresh, &pm, de.de_FirstCluster, ATTR_ARCHIVE);
	KT_ASSERT_EQ(extendfile(&fresh, 1, nullptr, &cn, 0), 0);
	KT_EXPECT_EQ(fc_fileextends, extends + 2);
	KT_EXPECT_EQ(fc_lfcempty, empty + 1);
	KT_EXPECT_EQ(cn, de.de_FirstCluster + 30);
	KT_EXPECT_EQ(fresh.de_fatcache[FC_PREVLAST].fc_index, 29u);

	struct consdev *saved = cn_tab;
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
	KT_EXPECT_EQ(fatentry(0, &pm, cn, &n, 0), EINVAL);
	KT_EXPECT_EQ(fatentry(FATENT_GET, &pm, cn, nullptr, 0), EINVAL);
	cn_tab = saved;
	KT_EXPECT_STREQ(cons_seen, "fatentry(): function code doesn't specify get or set\n"
	    "fatentry(): get function with no place to put result\n");

	// With an FSInfo sector: allocating the hinted next free cluster
	// rewrites the hint with the lowest free one.
	KT_ASSERT_EQ(mkimage("-F 32 -S 512 -s 1", 40 * 1024 * 1024), 0);
	forget(devvp);
	KT_ASSERT_EQ(volume(&pm, devvp), 0);
	uint32_t lowest = CLUST_FIRST;
	while (chainlength(&pm, lowest, 1) == 0)
		lowest++;
	pm.pm_next_free = lowest + 5;
	KT_ASSERT_EQ(chainalloc(&pm, lowest + 5, 1, CLUST_EOFE(&pm), &cn, &got), 0);
	const uint8_t *fi = disk + pm.pm_fsinfo_sector * 512;
	KT_EXPECT_EQ(fi[492] | fi[493] << 8 | fi[494] << 16 | (uint32_t)fi[495] << 24, lowest);
	KT_EXPECT_EQ(pm.pm_next_free, lowest);
	KT_EXPECT_EQ(clusterfree(&pm, cn, &n), 0);
	KT_EXPECT_EQ(fsck(), 0);
}

namespace {

uint32_t fuzz_state = 0x9e3779b9;

uint32_t
fuzz_next()
{
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 17;
	fuzz_state ^= fuzz_state << 5;
	return fuzz_state;
}

uint8_t pristine[4 * 1024 * 1024];

} // namespace

// Damaged boot sectors, FATs and root directories: the volume is refused
// or every chain walk ends, with no crash and no hang.
KTEST(msdosfs_fatio, damaged_volumes_are_refused_or_walk_to_an_end)
{
	bio_boot_nodevice(4096);
	struct vnode *devvp = bio_vnode(md_strategy);
	KT_ASSERT_EQ(mkimage("-F 16 -S 512 -s 1", sizeof pristine), 0);
	forget(devvp);
	msdosfsmount pm;
	KT_ASSERT_EQ(volume(&pm, devvp), 0);
	// A few chains named from the root directory.
	for (uint32_t i = 0; i < 8; i++) {
		uint32_t first, got;
		KT_ASSERT_EQ(clusteralloc(&pm, 0, 1 + i * 7, CLUST_EOFE(&pm), &first, &got), 0);
		direntry *de = (direntry *)(disk + pm.pm_rootdir_start * 512) + i;
		memset(de, 0, sizeof *de);
		memcpy(de->deName, "D       000", 11);
		de->deExtension[2] = (uint8_t)('0' + i);
		de->deAttributes = ATTR_DIRECTORY;
		de->deStartCluster[0] = (uint8_t)first;
		de->deStartCluster[1] = (uint8_t)(first >> 8);
	}
	memcpy(pristine, disk, sizeof pristine);
	uint32_t fatoff = pm.pm_fat_start * 512, fatlen = pm.pm_fat_sectors * 512;
	uint32_t rootoff = pm.pm_rootdir_start * 512;

	int accepted = 0;
	for (int round = 0; round < 1000; round++) {
		memcpy(disk, pristine, sizeof pristine);
		int flips = 1 + (int)(fuzz_next() % 8);
		for (int k = 0; k < flips; k++) {
			uint32_t r = fuzz_next(), at;
			switch (r % 3) {
			case 0: at = 11 + (r >> 8) % 40; break;		// the parameter block
			case 1: at = fatoff + (r >> 8) % (fatlen < 512 ? fatlen : 512); break;
			default: at = rootoff + (r >> 8) % 256; break;	// the root entries
			}
			disk[at] = (uint8_t)(fuzz_next() >> 24);
		}
		forget(devvp);
		memset(&pm, 0, sizeof pm);
		pm.pm_flags = FATMNT_SYNCFAT;
		if (msdosfs_bpb_check(&pm, disk, 512, disklen / 512) != 0)
			continue;
		if (inusemap_words(&pm) > sizeof map / sizeof map[0])
			continue;
		pm.pm_devvp = devvp;
		pm.pm_inuse_map = map;
		if (fillinusemap(&pm) != 0)
			continue;
		accepted++;
		KT_EXPECT_LE(pm.pm_free_clusters, pm.pm_max_cluster - 1);
		for (int i = 0; i < 16; i++) {
			const direntry *de = (const direntry *)(disk + rootoff) + i;
			denode dn;
			node(&dn, &pm, de->deStartCluster[0] | (uint32_t)de->deStartCluster[1] << 8,
			    ATTR_DIRECTORY);
			uint32_t n;
			int error = pcbmap(&dn, 0xffffffffu, nullptr, &n, nullptr);
			KT_EXPECT(error == E2BIG || error == EIO);
			if (error == E2BIG)
				KT_EXPECT_LE(n, pm.pm_max_cluster);
		}
	}
	KT_EXPECT_GT(accepted, 100);
}
