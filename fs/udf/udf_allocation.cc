// UDF space: what each partition map still has, the blocks promised to
// writes not yet placed, and the choice of blocks for each allocation
// kind (track address, VAT entry, space bitmap).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"

namespace {

// Keeps the books on free blocks and hands them out. A writer first reserves with
// udf_reserve_space, which only raises the promised counts; udf_allocate_space later picks real
// blocks and takes the promise back, and udf_cleanup_reservation returns what was not used. Free
// counts come from the track records on sequential media and from the integrity descriptor's
// tables otherwise, less the promises. allocate_mutex covers these steps, and helpers that need it
// held say so or assert it.
constexpr uint32_t UDF_RESERVED_BLOCKS = 128;
// The lead in blocks that data searches keep over file node searches, so that nodes have room to
// grow side by side.
constexpr uint32_t UDF_DATA_AHEAD = 1024;
constexpr int UDF_SPACE_SYNCS = 3;
constexpr int LVID_NPART = 72, LVID_TABLES = 80, PD_START = 188;

uint8_t *
freespace_entry(struct udf_mount *ump, uint16_t vpart)
{
	uint8_t *lvid = ump->logvol_integrity;
	// Without an integrity descriptor, or for a map beyond its tables, there is no entry;
	// adjust_entry accepts the null and does nothing.
	if (lvid == nullptr || vpart >= udf_rw32(lvid + LVID_NPART))
		return nullptr;
	return lvid + LVID_TABLES + 4 * vpart;
}

void
adjust_entry(uint8_t *e, int64_t delta)
{
	// All ones means that the count is not known, and arithmetic on it would turn it into a false
	// number.
	if (e == nullptr || udf_rw32(e) == 0xFFFFFFFF)
		return;
	// Worked out in 64 bits so that a drop below zero shows and stops at 0 instead of wrapping to
	// a huge free count: 5 with a delta of -8 becomes 0.
	const int64_t v = (int64_t)udf_rw32(e) + delta;
	udf_wr32(e, (uint32_t)MAX(v, (int64_t)0));
}

// The first free VAT entry from the hint; the table grows by one when none.
uint32_t
udf_search_free_vatloc(struct udf_mount *ump)
{
	// The table is read one logical block at a time, at four bytes per entry: 2048-byte blocks
	// give 512 entries a round.
	const uint32_t per_lb = ump->lb_size / 4;
	uint8_t *chunk = (uint8_t *)kmem_alloc(ump->lb_size, KM_SLEEP);
	// The hint may not point past the table. Releasing an entry lowers it, so a freed entry is
	// found again by the next search.
	uint32_t lb = MIN(ump->vat_last_free_lb, ump->vat_entries);
	uint32_t found = 0xFFFFFFFF;
	while (lb < ump->vat_entries && found == 0xFFFFFFFF) {
		const uint32_t n = MIN(per_lb, ump->vat_entries - lb);
		if (udf_vat_read(ump->vat_node, chunk, (int)(4 * n),
		    ump->vat_offset + 4 * lb) != 0) {
			printf("udf_search_free_vatloc: error reading in vat chunk (lb %d, size %d)\n",
			    (int)lb, (int)(4 * n));
			// Leaves found unset, so a read error falls through to adding a new entry at the end.
			break;
		}
		for (uint32_t i = 0; i < n; i++)
			if (udf_rw32(chunk + 4 * i) == 0xFFFFFFFF) {
				found = lb + i;
				break;
			}
		lb += n;
	}
	kmem_free(chunk, ump->lb_size);
	if (found == 0xFFFFFFFF)
		found = ump->vat_entries++;
	uint8_t taken[4];
	// The entry is marked as taken but not yet placed. Without a value other than all ones the
	// next search would return the same entry again.
	udf_wr32(taken, 0xFFFFFFFE);
	(void)udf_vat_write(ump->vat_node, taken, 4, ump->vat_offset + 4 * found);
	ump->vat_last_free_lb = found;
	return found;
}

uint8_t *
sizetable_entry(struct udf_mount *ump, uint16_t vpart)
{
	uint8_t *lvid = ump->logvol_integrity;
	if (lvid == nullptr || vpart >= udf_rw32(lvid + LVID_NPART))
		return nullptr;
	// The size table follows the free table, which has one entry per partition. With two
	// partitions the free counts are at 80 and 84 and the sizes at 88 and 92.
	return lvid + LVID_TABLES + 4 * udf_rw32(lvid + LVID_NPART) + 4 * vpart;
}

// Data ran short: the free run at the end of the metadata partition (a
// quarter of its free space, or what is needed, in allocation units) goes
// back to the partition under it. Called and returns with allocate_mutex
// held; drops it while the files shrink.
void
udf_collect_space_for_data(struct udf_mount *ump, uint64_t need)
{
	struct udf_bitmap *b = &ump->metadata_unalloc_bits;
	uint8_t *dscr = ump->metadata_unalloc_dscr;
	const uint16_t meta = (uint16_t)ump->node_part;
	// The bitmap, its descriptor and both files have to shrink together, so nothing is done unless
	// they are all present.
	if (b->bits == nullptr || dscr == nullptr || ump->metadata_node == nullptr ||
	    ump->metadatabitmap_node == nullptr)
		return;
	const uint64_t unit = MAX(ump->metadata_alloc_unit_size, 1u);
	uint64_t mfree;
	udf_calc_vpart_freespace(ump, meta, &mfree);
	uint64_t amount = MAX(mfree / 4, need);
	// Rounded up to whole units: 100 blocks with a unit of 32 become 128.
	amount = (amount + unit - 1) / unit * unit;
	// The metadata partition must keep some free space, and the scan below must not start before
	// bit 0.
	if (amount >= mfree || amount > b->max_offset)
		return;
	// A whole unit of bits at the end, all free, is what can go.
	uint64_t run = 0;
	// A used block resets the count, so what remains is the length of the free run that touches
	// the end.
	for (uint64_t i = b->max_offset - amount; i < b->max_offset; i++)
		run = (b->bits[i / 8] >> (i % 8)) & 1 ? run + 1 : 0;
	amount = run / unit * unit;
	// Keep whole bitmap bytes.
	amount = amount / 8 * 8;
	if (amount == 0)
		return;
	// The limit is lowered while the mutex is still held. Once it is dropped, no allocation can
	// land in the blocks that the files are about to lose.
	const uint32_t nbits = b->max_offset - (uint32_t)amount;
	udf_wr32(dscr + 16, nbits);
	udf_wr32(dscr + 20, udf_rw32(dscr + 20) - (uint32_t)(amount / 8));
	b->max_offset = nbits;
	adjust_entry(freespace_entry(ump, meta), -(int64_t)amount);
	adjust_entry(sizetable_entry(ump, meta), -(int64_t)amount);
	ump->lvclose |= UDF_WRITE_PART_BITMAPS;
	// Shrinking the files returns their blocks through the allocator, which takes this mutex
	// itself; holding it here would deadlock.
	mutex_exit(&ump->allocate_mutex);
	struct udf_node *files[] = {ump->metadatabitmap_node, ump->metadata_node,
		(ump->metadata_flags & 1) ? ump->metadatamirror_node : nullptr};
	const uint64_t sizes[] = {
		udf_node_inflen(ump->metadatabitmap_node) - amount / 8,
		(uint64_t)nbits * ump->lb_size, (uint64_t)nbits * ump->lb_size};
	for (int i = 0; i < 3; i++) {
		if (files[i] == nullptr)
			continue;
		struct vnode *vp = files[i]->vnode;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		int extended;
		if (udf_resize_node(files[i], sizes[i], &extended) != 0)
			printf("UDF: shrinking a metadata file failed\n");
		files[i]->i_flags |= NODE_MODIFIED;
		VOP_UNLOCK(vp);
	}
	mutex_enter(&ump->allocate_mutex);
	// Set after the resizing, because the metadata files' own nodes have changed and have to be
	// written when the volume is closed.
	ump->lvclose |= UDF_WRITE_METAPART_NODES;
}

} // namespace

int
udf_calc_vpart_freespace(struct udf_mount *ump, uint16_t vpart, uint64_t *freeblks)
{
	int64_t f = 0;
	// Sequential media are filled at the track's write position, so the track's own count is used
	// in place of the tables.
	if (ump->discinfo.mmc_cur & MMC_CAP_SEQUENTIAL) {
		f = vpart == ump->data_part ? ump->data_track.free_blocks :
		    ump->metadata_track.free_blocks;
	} else {
		const uint8_t *e = freespace_entry(ump, vpart);
		if (e != nullptr && udf_rw32(e) != 0xFFFFFFFF)
			f = udf_rw32(e);
	}
	// Promised blocks still look free in the tables. The sum is signed, so promises larger than
	// the free count give 0.
	if (vpart < UDF_PARTITIONS)
		f -= ump->uncommitted_lbs[vpart];
	*freeblks = f > 0 ? (uint64_t)f : 0;
	return 0;
}

void
udf_calc_freespace(struct udf_mount *ump, uint64_t *sizeblks, uint64_t *freeblks)
{
	*sizeblks = *freeblks = 0;
	if (ump->discinfo.mmc_cur & MMC_CAP_SEQUENTIAL) {
		*freeblks = ump->data_track.free_blocks;
		// When data and metadata share a track, its blocks must be counted once.
		if (ump->metadata_track.tracknr != ump->data_track.tracknr)
			*freeblks += ump->metadata_track.free_blocks;
		*sizeblks = ump->discinfo.last_possible_lba;
	} else {
		const uint8_t *lvid = ump->logvol_integrity;
		const uint32_t n = udf_rw32(lvid + LVID_NPART);
		const uint32_t n_pm = udf_rw32(ump->logical_vol + 268);
		for (uint32_t i = 0; i < n && i < n_pm; i++) {
			const uint32_t f = udf_rw32(lvid + LVID_TABLES + 4 * i);
			const uint32_t s = udf_rw32(lvid + LVID_TABLES + 4 * n + 4 * i);
			if (f == 0xFFFFFFFF)
				continue;
			*freeblks += f;
			if (s != 0xFFFFFFFF)
				*sizeblks += s;
		}
	}
	// Each subtraction is limited to what is left, as the total is unsigned. With 1000 free and
	// 100 promised, 900 remain, and the reserve of 128 makes that 772.
	for (int i = 0; i < UDF_PARTITIONS; i++)
		*freeblks -= MIN(*freeblks, (uint64_t)MAX(ump->uncommitted_lbs[i], 0));
	*freeblks = *freeblks > UDF_RESERVED_BLOCKS ? *freeblks - UDF_RESERVED_BLOCKS : 0;
}

void
udf_do_reserve_space(struct udf_mount *ump, struct udf_node *node, uint16_t vpart,
    uint32_t num_lb)
{
	// This helper raises the counts without looking at the free space, so the caller must have
	// checked it under the same hold of the mutex.
	KASSERT(mutex_owned(&ump->allocate_mutex));
	if (vpart < UDF_PARTITIONS)
		ump->uncommitted_lbs[vpart] += (int32_t)num_lb;
	if (node != nullptr)
		node->uncommitted_lbs += (int)num_lb;
}

void
udf_do_unreserve_space(struct udf_mount *ump, struct udf_node *node, uint16_t vpart,
    uint32_t num_lb)
{
	KASSERT(mutex_owned(&ump->allocate_mutex));
	// Stops at zero, so giving back more than was promised cannot leave a negative count that
	// would pass for extra free space.
	if (vpart < UDF_PARTITIONS)
		ump->uncommitted_lbs[vpart] = MAX(ump->uncommitted_lbs[vpart] - (int32_t)num_lb, 0);
	if (node != nullptr)
		node->uncommitted_lbs = MAX(node->uncommitted_lbs - (int)num_lb, 0);
}

int
udf_reserve_space(struct udf_mount *ump, struct udf_node *node, int, uint16_t vpart_num,
    uint32_t num_lb, int can_fail)
{
	// A read-only mount has no space tables to take blocks from.
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY)
		return EROFS;
	// Requests that may fail leave the last 128 blocks to those that may not. For 10 blocks the
	// first kind needs 138 free and the second 10, so with 100 free only the second succeeds.
	const uint64_t need = (uint64_t)num_lb + (can_fail ? UDF_RESERVED_BLOCKS : 0);
	uint64_t freeblks;
	mutex_enter(&ump->allocate_mutex);
	// Up to three rounds of syncing, each followed by a wait of at most an eighth of a second. The
	// mutex is released meanwhile, since writing out data allocates blocks.
	for (int i = 0; i < UDF_SPACE_SYNCS; i++) {
		udf_calc_vpart_freespace(ump, vpart_num, &freeblks);
		if (freeblks > need)
			break;
		// Written data turns reservations into allocations.
		mutex_exit(&ump->allocate_mutex);
		udf_do_sync(ump, FSCRED, 0);
		mutex_enter(&mntvnode_lock);
		(void)cv_timedwait(&ump->dirtynodes_cv, &mntvnode_lock, MAX(HZ / 8, 1));
		mutex_exit(&mntvnode_lock);
		mutex_enter(&ump->allocate_mutex);
	}
	// Others may have taken or freed blocks while the mutex was released, so the count has to be
	// made afresh.
	udf_calc_vpart_freespace(ump, vpart_num, &freeblks);
	// A last resort for a request outside the metadata partition. It needs a metadata partition
	// run by a bitmap, as the blocks to give back are found there.
	if (freeblks <= need && ump->vtop_tp[ump->node_part] == MAP_META &&
	    ump->vtop_alloc[ump->node_part] != ALLOC_METASEQUENTIAL &&
	    ump->vtop_tp[vpart_num] != MAP_META) {
		udf_collect_space_for_data(ump, need);
		udf_calc_vpart_freespace(ump, vpart_num, &freeblks);
	}
	if (freeblks < need) {
		mutex_exit(&ump->allocate_mutex);
		return ENOSPC;
	}
	udf_do_reserve_space(ump, node, vpart_num, num_lb);
	mutex_exit(&ump->allocate_mutex);
	return 0;
}

uint32_t
udf_get_record_vpart(struct udf_mount *ump, int udf_c_type)
{
	switch (udf_c_type) {
	case UDF_C_FILENODE:
		return ump->node_part;
	case UDF_C_FIDS:
		return ump->fids_part;
	default:
		// Raw data, file data, descriptors and space bitmaps all end up here.
		return ump->data_part;
	}
}

void
udf_cleanup_reservation(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	mutex_enter(&ump->allocate_mutex);
	// The node's count does not name a map, so it is derived from the content class.
	const uint16_t vpart = (uint16_t)udf_get_record_vpart(ump, udf_get_c_type(node));
	udf_do_unreserve_space(ump, node, vpart, (uint32_t)MAX(node->uncommitted_lbs, 0));
	node->uncommitted_lbs = 0;
	mutex_exit(&ump->allocate_mutex);
}

int
udf_bitmap_allocate(struct udf_bitmap *bitmap, int ismetadata, uint32_t *num_lb,
    uint64_t *lmappos)
{
	uint32_t *posp = ismetadata ? &bitmap->metadata_pos : &bitmap->data_pos;
	if (!ismetadata) {
		const int64_t ahead = (int64_t)bitmap->data_pos - (int64_t)bitmap->metadata_pos;
		// Data found 0 to 1023 blocks ahead of the node position is pushed to a full lead. With
		// nodes at 5000 and data at 5500 the search starts at 6024; data lying behind the nodes is
		// left alone.
		if (ahead >= 0 && ahead < (int64_t)UDF_DATA_AHEAD)
			bitmap->data_pos = bitmap->metadata_pos + UDF_DATA_AHEAD;
	}
	// The search goes byte by byte, so it starts on a byte boundary; the bits stepped back over
	// are looked at again.
	uint32_t offset = *posp & ~7u;
	int found = 0;
	// The first pass runs from the position to the end, the second from 0, so blocks before the
	// start are found as well.
	for (int pass = 0; pass < 2 && *num_lb > 0; pass++) {
		if (offset >= bitmap->max_offset)
			offset = 0;
		while (offset < bitmap->max_offset && *num_lb > 0) {
			uint8_t *bpos = bitmap->bits + offset / 8;
			if (*bpos == 0) {
				offset += 8;
				continue;
			}
			// Takes the lowest free bit. The offset stays on this byte until it is empty, so 0x0C
			// at offset 16 yields blocks 18 and 19.
			const int bit = __builtin_ffs(*bpos) - 1;
			// The lowest set bit is already past the end, so the rest of the byte is too, and this
			// pass is over.
			if (offset + (uint32_t)bit >= bitmap->max_offset) {
				offset = bitmap->max_offset;
				break;
			}
			*bpos &= (uint8_t)~(1u << bit);
			lmappos[found++] = offset + (uint32_t)bit;
			(*num_lb)--;
		}
	}
	*posp = offset;
	*num_lb = (uint32_t)found;
	// A shortage is no error here: *num_lb returns the number found, and the caller must compare
	// it with what it asked for.
	return 0;
}

void
udf_bitmap_free(struct udf_bitmap *bitmap, uint32_t lb_num, uint32_t num_lb)
{
	uint32_t offset = lb_num;
	uint32_t left = num_lb;
	// Single bits up to a byte boundary, then whole bytes, then the rest. Freeing 20 blocks from
	// 13 sets bits 13 to 15, the bytes for 16 to 31, and bit 32. The caller checks the range
	// beforehand.
	while (left > 0 && (offset & 7) != 0) {
		bitmap->bits[offset / 8] |= (uint8_t)(1u << (offset & 7));
		offset++;
		left--;
	}
	while (left >= 8) {
		bitmap->bits[offset / 8] = 0xFF;
		offset += 8;
		left -= 8;
	}
	while (left > 0) {
		bitmap->bits[offset / 8] |= (uint8_t)(1u << (offset & 7));
		offset++;
		left--;
	}
}

int
udf_allocate_space(struct udf_mount *ump, struct udf_node *node, int udf_c_type,
    uint16_t vpart_num, uint32_t num_lb, uint64_t *lmapping)
{
	if (vpart_num >= UDF_PMAPS)
		return EINVAL;
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY)
		return EROFS;
	int error = 0;
	mutex_enter(&ump->allocate_mutex);
	const uint32_t alloc_type = ump->vtop_alloc[vpart_num];
	switch (alloc_type) {
	case ALLOC_SEQUENTIAL: {
		const bool meta = vpart_num == ump->node_part;
		struct mmc_track_info *t = meta ? &ump->metadata_track : &ump->data_track;
		const uint8_t *pd = ump->partitions[ump->vtop[vpart_num]];
		const uint32_t pstart = pd != nullptr ? udf_rw32(pd + PD_START) : 0;
		// Checked before anything is taken, so a failure leaves the track untouched.
		if (t->free_blocks < num_lb) {
			error = ENOSPC;
			break;
		}
		for (uint32_t i = 0; i < num_lb; i++) {
			// The track counts disc addresses, while the mapping is relative to the partition:
			// address 1000 in a partition starting at 272 becomes block 728.
			lmapping[i] = t->next_writable - pstart;
			t->next_writable++;
			t->free_blocks--;
		}
		// Two records of one track must agree, or the next allocation of the other kind would
		// start at an address already given out.
		if (ump->data_track.tracknr == ump->metadata_track.tracknr) {
			if (meta)
				ump->data_track = *t;
			else
				ump->metadata_track = *t;
		}
		break;
	}
	case ALLOC_VAT:
		// A virtual block is a single table entry, handed out one at a time.
		KASSERT(num_lb == 1);
		lmapping[0] = udf_search_free_vatloc(ump);
		// The promise moves to the partition behind the virtual one.
		udf_do_reserve_space(ump, node, (uint16_t)ump->vtop[vpart_num], num_lb);
		break;
	case ALLOC_SPACEMAP:
	case ALLOC_METABITMAP: {
		struct udf_bitmap *bitmap = alloc_type == ALLOC_SPACEMAP ?
		    &ump->part_unalloc_bits[ump->vtop[vpart_num]] : &ump->metadata_unalloc_bits;
		if (bitmap->bits == nullptr) {
			error = ENOSPC;
			break;
		}
		ump->lvclose |= UDF_WRITE_PART_BITMAPS;
		uint32_t got = num_lb;
		// The count is passed as a copy, since the call overwrites it with the number found.
		udf_bitmap_allocate(bitmap, udf_c_type == UDF_C_FILENODE, &got, lmapping);
		if (got < num_lb) {
			// A partial result is undone block by block, because the blocks found need not be
			// adjacent. The caller gets either the full number or none.
			for (uint32_t i = 0; i < got; i++)
				udf_bitmap_free(bitmap, (uint32_t)lmapping[i], 1);
			error = ENOSPC;
			break;
		}
		adjust_entry(freespace_entry(ump, vpart_num), -(int64_t)num_lb);
		break;
	}
	default:
		printf("ALERT: udf_allocate_space : allocation %d not implemented yet!\n",
		    (int)alloc_type);
		error = ENOSPC;
		break;
	}
	// On failure the promise stays in place, to be used by another attempt or given back by the
	// caller.
	if (error == 0)
		udf_do_unreserve_space(ump, node, vpart_num, num_lb);
	mutex_exit(&ump->allocate_mutex);
	return error;
}

void
udf_free_allocated_space(struct udf_mount *ump, uint32_t lb_num, uint16_t vpart_num,
    uint32_t num_lb)
{
	if (num_lb == 0 || vpart_num >= UDF_PMAPS)
		return;
	mutex_enter(&ump->allocate_mutex);
	// Release goes by the mapping kind, not the allocation kind, since it depends on where the
	// block lives and not on how it was chosen.
	switch (ump->vtop_tp[vpart_num]) {
	case MAP_PHYS:
	case MAP_SPARABLE: {
		const uint32_t slot = ump->vtop[vpart_num];
		struct udf_bitmap *bitmap = nullptr;
		if (slot < UDF_PARTITIONS)
			bitmap = ump->part_freed_bits[slot].bits != nullptr ?
			    &ump->part_freed_bits[slot] : ump->part_unalloc_bits[slot].bits != nullptr ?
			    &ump->part_unalloc_bits[slot] : nullptr;
		// The sum is made in 64 bits, so a large block number cannot wrap around and slip under
		// the limit.
		if (bitmap == nullptr || (uint64_t)lb_num + num_lb > bitmap->max_offset)
			break;
		ump->lvclose |= UDF_WRITE_PART_BITMAPS;
		udf_bitmap_free(bitmap, lb_num, num_lb);
		adjust_entry(freespace_entry(ump, vpart_num), num_lb);
		break;
	}
	case MAP_VIRT: {
		if (lb_num >= ump->vat_entries)
			break;
		uint8_t freed[4];
		// All ones is the value that the search for a free entry looks for.
		udf_wr32(freed, 0xFFFFFFFF);
		(void)udf_vat_write(ump->vat_node, freed, 4, ump->vat_offset + 4 * lb_num);
		// Lowered, never raised, so that the next search starts early enough to meet this entry.
		ump->vat_last_free_lb = MIN(ump->vat_last_free_lb, lb_num);
		break;
	}
	case MAP_META: {
		// Metadata blocks are tracked in the metadata partition's own bitmap; the partition
		// underneath still counts them as used by the metadata file.
		struct udf_bitmap *bitmap = &ump->metadata_unalloc_bits;
		if (bitmap->bits == nullptr || (uint64_t)lb_num + num_lb > bitmap->max_offset)
			break;
		ump->lvclose |= UDF_WRITE_PART_BITMAPS;
		udf_bitmap_free(bitmap, lb_num, num_lb);
		adjust_entry(freespace_entry(ump, vpart_num), num_lb);
		break;
	}
	default:
		printf("ALERT: udf_free_allocated_space : allocation %d not implemented yet!\n",
		    (int)ump->vtop_tp[vpart_num]);
		break;
	}
	mutex_exit(&ump->allocate_mutex);
}
