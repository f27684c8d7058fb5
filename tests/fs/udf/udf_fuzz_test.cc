// A bounded fuzz run: random damage to the anchors, volume descriptors,
// integrity and file set descriptors, file entries, extension
// descriptors, directory streams, the metadata file, the VAT and the
// sparing table of small volumes; half the damaged descriptors get their checksums made good so
// the damage reaches past the tag checks. Every mount either fails or
// mounts, walks and unmounts (read-write mounts also make, rename and
// remove names), and nothing crashes or hangs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"
#include "tests/runner/ktest.h"
#include "tests/fs/udf/udf_img.h"
#include "tests/fs/udf/udf_env.h"

namespace {

constexpr int ITERATIONS = 300;
constexpr size_t PRISTINE = 4 * 1024 * 1024;
uint8_t pristine[PRISTINE];
char listing[UDF_IMG_LISTMAX];

uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

int made;

struct componentname
cn_of(const char *name, enum nameiop op)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = op;
	cn.cn_flags = ISLASTCN;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	return cn;
}

// Names made, renamed and removed in a damaged root (locked, and locked
// again on return): the directory stream and the allocator see the damage.
void
change_names(struct vnode *root)
{
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;
	struct componentname cn = cn_of("fz-file", CREATE);
	struct vnode *vp;
	vref(root);
	if (VOP_CREATE(root, &vp, &cn, &va) == 0) {
		made++;
		vput(vp);
	}
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	va.va_type = VDIR;
	va.va_mode = 0755;
	cn = cn_of("fz-dir", CREATE);
	vref(root);
	if (VOP_MKDIR(root, &vp, &cn, &va) == 0)
		vput(vp);
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	if (udf_env_lookup(root, "fz-file", &vp) == 0 && vp != root) {
		VOP_UNLOCK(vp);
		struct componentname fcn = cn_of("fz-file", DELETE);
		cn = cn_of("fz-moved", RENAME);
		vref(root);
		vref(root);
		(void)VOP_RENAME(root, vp, &fcn, root, nullptr, &cn);
		vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	} else if (vp == root)
		vrele(vp);
	static const char *const names[] = {"fz-moved", "fz-dir"};
	for (const char *name : names) {
		if (udf_env_lookup(root, name, &vp) != 0)
			continue;
		if (vp == root) {
			vrele(vp);
			continue;
		}
		cn = cn_of(name, DELETE);
		vref(root);
		if (vp->v_type == VDIR)
			(void)VOP_RMDIR(root, vp, &cn);
		else
			(void)VOP_REMOVE(root, vp, &cn);
		vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	}
}

// The sectors worth damaging: the volume structure and the used part of
// the partition (what the writer put there comes first).
// The scripted CD-R of write-once runs: one open session, one track
// recorded up to recorded; its answers are damaged too.
struct udf_env_disc cdr;

void
damaged_cdr(uint32_t recorded)
{
	memset(&cdr, 0, sizeof(cdr));
	struct mmc_disc_info *di = &cdr.di;
	di->mmc_profile = 0x09;
	di->mmc_class = 2;
	di->disc_state = 1;
	di->last_session_state = 1;
	di->mmc_cur = di->mmc_cap = MMC_CAP_SEQUENTIAL | MMC_CAP_RECORDABLE;
	di->last_possible_lba = 4095;
	di->sector_size = 2048;
	di->num_sessions = di->num_tracks = di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 1;
	struct mmc_track_info *ti = &cdr.tracks[0];
	ti->tracknr = ti->sessionnr = 1;
	ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
	ti->next_writable = recorded;
	ti->free_blocks = 4096 - recorded;
	ti->packet_size = 1;
	ti->track_size = 4096;
	ti->last_recorded = recorded - 1;
	cdr.tracks[1] = *ti;
	cdr.tracks[1].tracknr = 2;
	if (next() % 2 == 0)
		return;
	uint8_t *fields[] = {(uint8_t *)di, (uint8_t *)ti};
	const size_t lens[] = {sizeof(*di), sizeof(*ti)};
	const int hits = 1 + (int)(next() % 3);
	for (int h = 0; h < hits; h++) {
		const int k = (int)(next() % 2);
		// The track answers more often; the disc's counts stay small
		// enough that the walks over tracks end.
		fields[k][next() % lens[k]] = (uint8_t)next();
	}
	if (di->num_tracks > 8)
		di->num_tracks = (uint16_t)(1 + di->num_tracks % 8);
}

int
fuzz(const char *args, uint32_t ss, uint32_t meta_from, uint32_t meta_to, bool disc = false)
{
	udf_env_secsize = ss;
	const uint64_t size = udf_env_mkimage(args);
	KT_EXPECT(size != 0 && size <= PRISTINE);
	if (size == 0 || size > PRISTINE)
		return 0;
	memcpy(pristine, udf_env_disk, size);
	const uint32_t nsec = (uint32_t)(size / ss);
	int mounted = 0;
	for (int it = 0; it < ITERATIONS; it++) {
		memcpy(udf_env_disk, pristine, size);
		if (disc) {
			damaged_cdr(nsec);
			udf_env_mmc = &cdr;
		}
		const int hits = 1 + (int)(next() % 6);
		for (int h = 0; h < hits; h++) {
			uint32_t s;
			switch (next() % 4) {
			case 0:
				s = 256 + next() % 2 * (nsec - 257);		// an anchor
				break;
			case 1:
				s = 16 + next() % 120;				// VRS, VDS, LVID
				break;
			case 2:
				s = nsec - 1 - next() % 16;			// VAT, tail anchors
				break;
			default:
				s = meta_from + next() % (meta_to - meta_from);
				break;
			}
			if (s >= nsec)
				continue;
			uint8_t *p = udf_env_disk + (uint64_t)s * ss;
			const uint32_t off = next() % 4 == 0 ? next() % 64 : next() % ss;
			p[off] = (uint8_t)next();
			if (next() % 2 && off >= 16) {
				// Make the descriptor at the sector's start look good again.
				const uint32_t crclen = udf_rw16(p + 10);
				if (crclen > 0 && crclen <= ss - 16)
					udf_validate_tag_and_crc_sums(p);
				else
					udf_validate_tag_sum(p);
			}
		}
		// Every other run writes: the volume opened, blocks taken from
		// and given back to its damaged bitmaps, closed at unmount.
		struct mount *mp;
		const bool rw = it % 2 == 1 && udf_env_mount(&mp, false) == 0;
		if (!rw && udf_env_mount(&mp) != 0)
			continue;
		mounted++;
		struct udf_mount *ump = VFSTOUDF(mp);
		if (!(mp->mnt_flag & MNT_RDONLY)) {
			const uint16_t parts[] = {(uint16_t)ump->data_part, (uint16_t)ump->node_part};
			const int types[] = {UDF_C_DATA, UDF_C_FILENODE};
			for (int k = 0; k < 2; k++) {
				uint64_t lbs[8];
				// A virtual partition hands out one block at a time.
				const uint32_t n = ump->vtop_alloc[parts[k]] == ALLOC_VAT ? 1 :
				    1 + next() % 8;
				if (udf_reserve_space(ump, nullptr, types[k], parts[k], n, 1) != 0)
					continue;
				if (udf_allocate_space(ump, nullptr, types[k], parts[k], n, lbs) == 0)
					for (uint32_t i = 0; i < n; i++)
						udf_free_allocated_space(ump, (uint32_t)lbs[i], parts[k], 1);
			}
		}
		struct vnode *rootvp;
		if (VFS_ROOT(mp, &rootvp) == 0) {
			if (!(mp->mnt_flag & MNT_RDONLY))
				change_names(rootvp);
			(void)udf_env_listing(rootvp, listing, sizeof(listing));
			vput(rootvp);
		}
		// A volume that cannot be closed (its sequence damaged) is let go
		// read-only.
		if (udf_env_unmount(mp) != 0) {
			mp->mnt_flag |= MNT_RDONLY;
			KT_EXPECT_EQ(udf_env_unmount(mp), 0);
		}
	}
	udf_env_mmc = nullptr;
	udf_env_secsize = 512;
	return mounted;
}

} // namespace

KTEST(udf_fuzz, damaged_volume_structures_entries_and_tables_never_crash_or_hang)
{
	udf_env_boot();
	// The filled tree: partition from sector 257, the writer's blocks after
	// the space bitmap.
	KT_EXPECT_GT(fuzz("4194304 512 '--media-type=hd --udfrev=2.01' crafted short", 512, 257,
	    257 + 1200), ITERATIONS / 4);
	KT_EXPECT_GT(made, ITERATIONS / 8);
	KT_EXPECT_GT(fuzz("4194304 512 '--media-type=hd --udfrev=1.50' tree inicb", 512, 257,
	    257 + 1200), ITERATIONS / 4);
	// A metadata partition: its file, the file set and the root near the bitmap.
	KT_EXPECT_GT(fuzz("4194304 512 '--media-type=hd --udfrev=2.01' meta short", 512, 257,
	    257 + 100), ITERATIONS / 4);
	// A write-once volume with its VAT at the end.
	(void)fuzz("4194304 2048 '--media-type=cdr --udfrev=2.01' empty short", 2048, 256, 300);
	// The same on a CD-R, written at its next writable address through the
	// VAT, the disc's and the track's answers damaged as well.
	(void)fuzz("4194304 2048 '--media-type=cdr --udfrev=2.01' empty short", 2048, 256, 300,
	    true);
	(void)fuzz("4194304 2048 '--media-type=cdr --udfrev=1.50' empty short", 2048, 256, 300,
	    true);
	// A sparable volume: the sparing tables after the anchor.
	(void)fuzz("4194304 2048 '--media-type=cdrw --udfrev=2.01' empty short", 2048, 256, 600);
}
