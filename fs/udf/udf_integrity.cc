// UDF integrity: opening the logical volume for writing, the counters of
// the integrity descriptor, writing (and compacting) the integrity
// sequence, the space bitmaps, the sync passes and the close-out at
// unmount.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"

namespace {

// Byte offsets in the logical volume integrity descriptor: the integrity type, the extent of the
// next descriptor (length, then start) and the next unique ID to hand out.
constexpr int LVID_TYPE = 28, LVID_NEXT = 32, LVID_UNIQUEID = 40;
// Byte offsets in a partition descriptor: the partition header, which locates the space bitmaps,
// and the first sector of the partition.
constexpr int PD_HDR = 56, PD_START = 188;
constexpr uint32_t LVINT_OPEN = 0, LVINT_CLOSED = 1;

} // namespace

// Wraps the caller's memory in an I/O buffer and waits for the write to end, so blob is free for
// reuse on return. It must hold the full number of sectors.
int
udf_write_phys_sectors(struct udf_mount *ump, const void *blob, uint32_t start,
    uint32_t sectors)
{
	const uint32_t ss = ump->sector_size;
	struct vnode *devvp = ump->devvp;
	struct buf *bp = getiobuf(devvp, true);
	bp->b_flags = B_WRITE;
	bp->b_cflags = BC_BUSY;
	bp->b_iodone = nullptr;
	bp->b_data = const_cast<void *>(blob);
	bp->b_bcount = bp->b_resid = bp->b_bufsize = (int)(sectors * ss);
	bp->b_dev = v_rdev(devvp);
	// Buffer block numbers count units of DEV_BSIZE: with 2048-byte sectors and 512-byte units,
	// sector 100 is block 400.
	bp->b_lblkno = bp->b_blkno = bp->b_rawblkno = (daddr_t)start * (ss / DEV_BSIZE);
	bp->b_prio = 2;
	// The write is counted on the vnode before it is queued, because its completion takes the
	// count down again. udf_do_sync looks at this count for the device.
	mutex_enter(devvp->v_interlock);
	devvp->v_numoutput++;
	mutex_exit(devvp->v_interlock);
	udf_discstrat_queuebuf(ump, bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

// The sector argument is the place on the medium and loc the address recorded in the tag; they
// differ for structures addressed within a partition. The caller's descriptor is changed: its
// location and sums are updated in place.
int
udf_write_phys_dscr_sync(struct udf_mount *ump, uint8_t *dscr, uint32_t sector, uint32_t loc)
{
	const uint32_t ss = ump->sector_size;
	// The location is part of the tag, so it has to be set before the sums are computed.
	udf_wr32(dscr + 12, loc);
	udf_validate_tag_and_crc_sums(dscr);
	// Rounded up to whole sectors; a size of 0 or above 64 MiB is refused before anything is
	// allocated.
	const uint64_t size = udf_tagsize(dscr, ss);
	if (size == 0 || size > 64u * 1024 * 1024)
		return EINVAL;
	// The descriptor's own memory may be shorter than its last sector.
	uint8_t *blob = (uint8_t *)kmem_zalloc((size_t)size, KM_SLEEP);
	memcpy(blob, dscr, (size_t)udf_tagsize(dscr, 1));
	int error = udf_write_phys_sectors(ump, blob, sector, (uint32_t)(size / ss));
	kmem_free(blob, (size_t)size);
	return error;
}

// Hands out the stored ID and stores the next one, under a mutex so that two callers never get the
// same. A stored 0 returns 16 and leaves 17. Only the descriptor in memory changes;
// udf_writeout_lvint takes it to the medium.
uint64_t
udf_advance_uniqueid(struct udf_mount *ump)
{
	mutex_enter(&ump->logvol_mutex);
	uint8_t *p = ump->logvol_integrity + LVID_UNIQUEID;
	uint64_t id = udf_rw64(p);
	// IDs 0 to 15 are reserved.
	if (id < 16)
		id = 16;
	udf_wr32(p, (uint32_t)(id + 1));
	udf_wr32(p + 4, (uint32_t)((id + 1) >> 32));
	mutex_exit(&ump->logvol_mutex);
	return id;
}

// Adds sign to the directory count at byte 36 of the volume info or to the file count at byte 32.
// It takes allocate_mutex, so the caller must not hold it; udf_writeout_vat copies both counts
// under the same mutex.
void
udf_adjust_filecount(struct udf_node *node, int sign)
{
	struct udf_mount *ump = node->ump;
	mutex_enter(&ump->allocate_mutex);
	uint8_t *info = ump->logvol_info;
	uint8_t *cnt = info + (udf_node_filetype(node) == UDF_ICB_FILETYPE_DIRECTORY ? 36 : 32);
	udf_wr32(cnt, (uint32_t)((int64_t)udf_rw32(cnt) + sign));
	mutex_exit(&ump->allocate_mutex);
}

int
udf_write_terminator(struct udf_mount *ump, uint32_t sector)
{
	uint8_t *term = (uint8_t *)kmem_zalloc(ump->sector_size, KM_SLEEP);
	udf_inittag(ump, term, TAGID_TERM, sector);
	// The CRC covers a 512-byte descriptor less its 16-byte tag, whatever the sector size.
	udf_wr16(term + 10, 512 - 16);
	int error = udf_write_phys_dscr_sync(ump, term, sector, sector);
	kmem_free(term, ump->sector_size);
	return error;
}

namespace {

// Moves the newest descriptors of the sequence to its front so that new
// ones fit; the oldest few are lost.
int
udf_compact_lvint(struct udf_mount *ump)
{
	int used = 0;
	// The first empty extent ends the list; m becomes the length in sectors of the shortest one
	// before it.
	uint32_t m = 0xFFFFFFFF;
	while (used < UDF_LVDINT_SEGMENTS && ump->lvint_trace[used].end > ump->lvint_trace[used].start) {
		m = MIN(m, ump->lvint_trace[used].end - ump->lvint_trace[used].start);
		used++;
	}
	if (used == 0)
		return EROFS;
	// k is the number of oldest descriptors to drop: at most 4, and fewer than the shortest extent
	// holds. A shortest extent of 16 gives 4, one of 3 gives 2, and one of 1 gives 0, where
	// nothing can be gained.
	uint32_t k = MIN(m, 4u);
	if (k == m)
		k--;
	if (k == 0)
		return EROFS;
	int in_ext = 0, out_ext = 0;
	// Reading starts k sectors ahead of writing and keeps that lead, so a write never lands on a
	// sector that is still to be read.
	uint32_t in_pos = k, out_pos = 0;
	const uint32_t lb_size = ump->lb_size;
	int error = 0;
	for (;;) {
		struct udf_lvint_trace *in = &ump->lvint_trace[in_ext];
		struct udf_lvint_trace *out = &ump->lvint_trace[out_ext];
		out->pos = out->wpos = out_pos;
		const uint32_t in_len = in->end - in->start, out_len = out->end - out->start;
		// Input and output step to their next extent separately. With extents of 16 and k at 4,
		// the input reaches its end after 12 descriptors, while the output still has 4 sectors to
		// fill in the first extent.
		if (in_pos >= in_len) {
			if (++in_ext >= used)
				break;
			in_pos = 0;
			continue;
		}
		if (out_pos >= out_len) {
			if (++out_ext >= used)
				break;
			out_pos = 0;
			continue;
		}
		const uint32_t batch = MIN(MIN(in_len - in_pos, out_len - out_pos), in_len - in->pos);
		if (batch == 0)
			break;
		uint8_t *bufs[16];
		uint32_t nread = 0;
		bool ended = false;
		// At most 16 descriptors are held in memory at once; the outer loop goes on from where
		// this batch ends.
		for (uint32_t i = 0; i < batch && i < 16; i++) {
			uint8_t *d = nullptr;
			int rerr = udf_read_phys_dscr(ump, in->start + in_pos + i, &d);
			if (rerr != 0) {
				// A bad sector takes the last good descriptor.
				bufs[nread++] = nullptr;
				continue;
			}
			// Nothing recorded, or a terminator, ends the sequence. What the batch has read up to
			// here is still moved.
			if (d == nullptr || udf_tagid(d) == TAGID_TERM) {
				udf_free_dscr(d);
				ended = true;
				break;
			}
			if (udf_tagid(d) != TAGID_LOGVOL_INTEGRITY) {
				udf_free_dscr(d);
				// Medium content never stops the system: the write fails.
				for (uint32_t j = 0; j < nread; j++)
					udf_free_dscr(bufs[j]);
				printf("UDF integrity sequence corrupted while mounted!\n");
				return EIO;
			}
			bufs[nread++] = d;
		}
		// Fill unreadable slots from a neighbour; a batch with nothing
		// readable fails, the medium left as it was.
		uint8_t *good = nullptr;
		for (uint32_t j = 0; j < nread && good == nullptr; j++)
			good = bufs[j];
		if (nread > 0 && good == nullptr) {
			error = EIO;
			break;
		}
		// Unreadable slots at the start of a batch take the first good descriptor after them,
		// later ones the last good one before them: bad, A, bad, B is written as A, A, A, B.
		for (uint32_t j = 0; j < nread && error == 0; j++) {
			uint8_t *d = bufs[j] != nullptr ? bufs[j] : good;
			if (bufs[j] != nullptr)
				good = bufs[j];
			const uint32_t opos = out_pos + j;
			// The link is made anew for each new place: the last sector of an extent names the
			// extent that follows, and all others carry zeros. A link kept from the old place
			// would send a reader to the wrong sector.
			if (opos == out_len - 1 && out_ext + 1 < used) {
				const struct udf_lvint_trace *nx = &ump->lvint_trace[out_ext + 1];
				udf_wr32(d + LVID_NEXT, (nx->end - nx->start) * lb_size);
				udf_wr32(d + LVID_NEXT + 4, nx->start);
			} else {
				udf_wr32(d + LVID_NEXT, 0);
				udf_wr32(d + LVID_NEXT + 4, 0);
			}
			error = udf_write_phys_dscr_sync(ump, d, out->start + opos, out->start + opos);
		}
		for (uint32_t j = 0; j < nread; j++)
			udf_free_dscr(bufs[j]);
		if (error)
			break;
		in_pos += nread;
		out_pos += nread;
		out->pos = out->wpos = out_pos;
		if (ended || nread == 0)
			break;
	}
	// Everything after the output point is free again.
	for (int i = out_ext + 1; i < used; i++)
		ump->lvint_trace[i].pos = ump->lvint_trace[i].wpos = 0;
	return error;
}

} // namespace

// Puts the integrity descriptor in memory into the next free sector, with a terminator behind it
// if one fits. When space runs out the sequence is compacted once, but an append-only one gives
// EROFS instead. The caller sets the integrity type beforehand, as the descriptor goes out as it
// stands.
int
udf_writeout_lvint(struct udf_mount *ump, uint32_t flags)
{
	uint8_t *lvid = ump->logvol_integrity;
	const bool appendonly = flags & UDF_APPENDONLY_LVINT;
	const bool closed = udf_rw32(lvid + LVID_TYPE) == LVINT_CLOSED;
	// Closing on an append-only sequence asks for more than two free sectors; any other write
	// needs only one.
	const uint32_t need = closed && appendonly ? 2 : 0;
	struct udf_lvint_trace *t = nullptr;
	uint32_t space = 0;
	for (int attempt = 0; attempt < 2; attempt++) {
		t = nullptr;
		for (int i = 0; i < UDF_LVDINT_SEGMENTS; i++) {
			struct udf_lvint_trace *c = &ump->lvint_trace[i];
			if (c->end <= c->start)
				break;
			if (c->wpos <= c->end - c->start) {
				t = c;
				break;
			}
		}
		if (t == nullptr)
			return EROFS;
		space = t->end - t->start - t->wpos;
		if (space > need)
			break;
		if (appendonly || attempt == 1)
			return EROFS;
		int error = udf_compact_lvint(ump);
		if (error)
			return error;
	}
	struct timespec now;
	getnanotime(&now);
	udf_timespec_to_timestamp(&now, lvid + 16);
	// The volume info opens with a 32-byte identifier. The file and directory counts start right
	// behind it, so the clearing must stop at 32.
	uint8_t *regid = ump->logvol_info;
	memset(regid, 0, 32);
	udf_set_regid(regid, "*Zorvex kernel UDF");
	udf_add_impl_regid(ump, regid);
	// For an extent from sector 100 to 116 with wpos at 3, the descriptor goes to 103, space is 13
	// and the terminator goes to 104.
	const uint32_t sector = t->start + t->wpos;
	int error = udf_write_phys_dscr_sync(ump, lvid, sector, sector);
	if (error)
		return error;
	// The trace moves only after a good write, so a failed one leaves the same sector as the next
	// target. Afterwards wpos stands on the terminator's sector, where the next descriptor goes.
	t->pos = t->wpos;
	t->wpos++;
	if (space > 1)
		error = udf_write_terminator(ump, t->start + t->wpos);
	return error;
}

// Changes only the table in memory, replacing the buffer when it is too small. udf_writeout_vat
// calls it with allocate_mutex held and writes the table out afterwards.
int
udf_vat_write(struct udf_node *vat_node, uint8_t *blob, int size, uint32_t offset)
{
	struct udf_mount *ump = vat_node->ump;
	const uint64_t end = (uint64_t)offset + (uint64_t)size;
	// Growth leaves 64 KiB to spare, so that small appends do not copy the table each time: an end
	// of 70000 gives a buffer of 135536 bytes. The new size must fit the 32-bit length field.
	if (end >= ump->vat_table_alloc_len) {
		const uint64_t nlen = end + 64 * 1024;
		if (nlen > 0xFFFFFFFFu) {
			printf("udf_vat_write: can't extent VAT, out of mem\n");
			return ENOMEM;
		}
		uint8_t *n = (uint8_t *)kmem_zalloc((size_t)nlen, KM_SLEEP);
		if (ump->vat_table != nullptr) {
			memcpy(n, ump->vat_table, ump->vat_table_len);
			kmem_free(ump->vat_table, ump->vat_table_alloc_len);
		}
		ump->vat_table = n;
		ump->vat_table_alloc_len = (uint32_t)nlen;
	}
	if (end > ump->vat_table_len)
		ump->vat_table_len = (uint32_t)end;
	memcpy(ump->vat_table + offset, blob, (size_t)size);
	return 0;
}

namespace {

// Writes the VAT node's entry (and whatever data it has dirty) anew.
int
fsync_vat_node(struct udf_node *vat)
{
	// Takes the vnode lock itself, so the caller must not hold it.
	struct vnode *vp = vat->vnode;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0);
	VOP_UNLOCK(vp);
	return error;
}

} // namespace

// Brings the header or trailer of the table up to date in memory, then writes the whole table
// through the VAT node and syncs it. allocate_mutex covers the first part and is released before
// the vnode is locked.
int
udf_writeout_vat(struct udf_mount *ump)
{
	struct udf_node *vat = ump->vat_node;
	if (vat == nullptr)
		return EINVAL;
	int error = 0;
	uint8_t *dscr = udf_node_dscr(vat);
	const bool fe = udf_tagid(dscr) == TAGID_FENTRY;
	const uint64_t uid = udf_advance_uniqueid(ump);
	udf_wr64(dscr + (fe ? FE_UNIQUEID : EFE_UNIQUEID), uid);
	mutex_enter(&ump->allocate_mutex);
	// This file type has a header in front of the entries. The other form ends in a trailer and
	// keeps the volume's name and counts in an extended attribute.
	if (udf_node_filetype(vat) == UDF_ICB_FILETYPE_VAT) {
		// The header keeps its length (an implementation-use area after
		// the fixed fields stays where it is).
		uint8_t hdr[152];
		memset(hdr, 0, sizeof(hdr));
		// With vat_offset at 160, the header length is 160 and the implementation-use length 8.
		udf_wr16(hdr, (uint16_t)ump->vat_offset);
		udf_wr16(hdr + 2, (uint16_t)(ump->vat_offset - 152));
		if (ump->logical_vol != nullptr)
			memcpy(hdr + 4, ump->logical_vol + 84, 128);
		udf_wr32(hdr + 132, 0xFFFFFFFF);
		memcpy(hdr + 136, ump->logvol_info + 32, 14);
		error = udf_vat_write(vat, hdr, 152, 0);
	} else {
		uint32_t off, len;
		if (udf_extattr_search_intern(vat, 2048, "*UDF VAT LVExtension", &off, &len) == 0) {
			uint8_t *ea = dscr + (fe ? FE_DATA : EFE_DATA) + off;
			const uint32_t iu_len = udf_rw32(ea + 12);
			// The last field written below ends at 66 + 128 = 194 bytes, which is 48 of attribute
			// header plus 146; hence the minimum. An attribute that is too short or fails its
			// check is left alone, and the VAT is still written.
			if (iu_len >= 146 && len >= 48 + iu_len && udf_impl_extattr_check(ea) == 0) {
				// The same ID went into the node's entry above, so attribute and entry agree.
				udf_wr64(ea + 50, uid);
				memcpy(ea + 58, ump->logvol_info + 32, 8);
				if (ump->logical_vol != nullptr)
					memcpy(ea + 66, ump->logical_vol + 84, 128);
			}
		}
		uint8_t trailer[36];
		memset(trailer, 0, sizeof(trailer));
		udf_set_regid(trailer, "*UDF Virtual Alloc Tbl");
		udf_add_udf_regid(ump, trailer);
		udf_wr32(trailer + 32, 0xFFFFFFFF);
		// Entries take 4 bytes each: 10 entries from offset 0 put the trailer at 40 and make the
		// table 76 bytes long.
		const uint32_t end = ump->vat_offset + 4 * ump->vat_entries;
		error = udf_vat_write(vat, trailer, 36, end);
		// Entries past the new trailer would be read as entries.
		if (error == 0)
			ump->vat_table_len = end + 36;
	}
	mutex_exit(&ump->allocate_mutex);
	if (error)
		return error;
	struct vnode *vp = vat->vnode;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = vn_rdwr(UIO_WRITE, vp, ump->vat_table, (int)ump->vat_table_len, 0, UIO_SYSSPACE,
	    IO_NODELOCKED, FSCRED, nullptr, curlwp);
	if (error)
		printf("udf_writeout_vat: failed to write out VAT contents\n");
	// The sync runs even after a failed data write; the earlier error is the one returned.
	vat->i_flags |= NODE_MODIFIED;
	int e = VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0);
	VOP_UNLOCK(vp);
	if (e) {
		printf("udf_writeout_vat: error writing VAT node!\n");
		if (error == 0)
			error = e;
	}
	return error;
}

// A bitmap that fails does not keep the others from being written; the last error is returned.
int
udf_write_physical_partition_spacetables(struct udf_mount *ump, int)
{
	int error = 0;
	for (int slot = 0; slot < UDF_PARTITIONS; slot++) {
		const uint8_t *pd = ump->partitions[slot];
		if (pd == nullptr)
			continue;
		const uint32_t start = udf_rw32(pd + PD_START);
		const uint8_t *hdr = pd + PD_HDR;
		// A length of 0 means that the partition has no such bitmap. Positions count from the
		// partition's start: with a start of 272 and a position of 16, the descriptor goes to
		// sector 288 while its tag records 16.
		if (udf_rw32(hdr + 8) != 0 && ump->part_unalloc_dscr[slot] != nullptr) {
			const uint32_t pos = udf_rw32(hdr + 12);
			int e = udf_write_phys_dscr_sync(ump, ump->part_unalloc_dscr[slot], start + pos,
			    pos);
			if (e)
				error = e;
		}
		if (udf_rw32(hdr + 32) != 0 && ump->part_freed_dscr[slot] != nullptr) {
			const uint32_t pos = udf_rw32(hdr + 36);
			int e = udf_write_phys_dscr_sync(ump, ump->part_freed_dscr[slot], start + pos,
			    pos);
			if (e)
				error = e;
		}
	}
	return error;
}

int
udf_write_metadata_partition_spacetable(struct udf_mount *ump, int waitfor)
{
	struct udf_node *bm = ump->metadatabitmap_node;
	uint8_t *dscr = ump->metadata_unalloc_dscr;
	if (bm == nullptr || dscr == nullptr)
		return 0;
	// 24 bytes of fixed fields, followed by as many bitmap bytes as the field at 20 gives.
	const uint32_t len = 24 + udf_rw32(dscr + 20);
	struct vnode *vp = bm->vnode;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int extended = 0;
	// Resizing can allocate blocks, so it comes before the first block is looked up for the tag.
	if (udf_resize_node(bm, len, &extended) != 0)
		printf("Error resizing metadata space bitmap\n");
	// The descriptor records where its first block lies.
	struct long_ad s_ad;
	int eof;
	udf_lock_node(bm, 0, __FILE__, __LINE__);
	udf_get_adslot(bm, 0, &s_ad, &eof);
	udf_unlock_node(bm, 0);
	udf_wr32(dscr + 12, eof ? 0 : s_ad.lb_num);
	udf_validate_tag_and_crc_sums(dscr);
	int error = vn_rdwr(UIO_WRITE, vp, dscr, (int)len, 0, UIO_SYSSPACE, IO_NODELOCKED, FSCRED,
	    nullptr, curlwp);
	bm->i_flags |= NODE_MODIFIED;
	if (error == 0)
		error = VOP_FSYNC(vp, FSCRED, waitfor ? FSYNC_WAIT : 0, 0, 0);
	VOP_UNLOCK(vp);
	if (error)
		printf("Error writing out metadata partition unalloced space bitmap!\n");
	return error;
}

// A mirror that shares the metadata file's blocks takes its allocation
// descriptors and length; a separate copy keeps its own.
void
udf_synchronise_metadatamirror_node(struct udf_mount *ump)
{
	struct udf_node *meta = ump->metadata_node, *mirror = ump->metadatamirror_node;
	if (meta == nullptr || mirror == nullptr || (ump->metadata_flags & 1))
		return;
	udf_lock_node(mirror, 0, __FILE__, __LINE__);
	udf_lock_node(meta, 0, __FILE__, __LINE__);
	udf_wipe_adslots(mirror);
	int error = 0;
	for (int slot = 0, out = 0; error == 0; slot++) {
		struct long_ad s_ad;
		int eof;
		udf_get_adslot(meta, slot, &s_ad, &eof);
		if (eof)
			break;
		// The top two bits of a length hold the extent type. A redirect only leads to more
		// descriptors of the metadata node itself, so it is not copied to the mirror.
		if ((s_ad.len >> 30) == UDF_EXT_REDIRECT)
			continue;
		error = udf_append_adslot(mirror, &out, &s_ad);
		out++;
	}
	const uint64_t len = udf_node_inflen(meta);
	udf_unlock_node(meta, 0);
	uint8_t *d = udf_node_dscr(mirror);
	// The length is stored at FE_INFLEN in both kinds of entry; an extended one also has an object
	// size that must match.
	udf_wr64(d + FE_INFLEN, len);
	if (udf_tagid(d) == TAGID_EXTFENTRY)
		udf_wr64(d + EFE_OBJSIZE, len);
	udf_count_alloc_exts(mirror);
	mirror->i_flags |= NODE_MODIFIED;
	udf_unlock_node(mirror, 0);
	if (error)
		printf("udf_synchronise_metadatamirror_node failed!\n");
}

int
udf_setup_writeparams(struct udf_mount *ump)
{
	// Plain disks (class 1) need no write parameters.
	if (ump->discinfo.mmc_class == 1)
		return 0;
	struct mmc_writeparams wp;
	memset(&wp, 0, sizeof(wp));
	wp.tracknr = 2;
	wp.mmc_class = ump->discinfo.mmc_class;
	wp.mmc_cur = (uint32_t)ump->discinfo.mmc_cur;
	wp.blockingnr = 0;
	wp.track_mode = 5;
	wp.data_mode = 2;
	// Track 2 is tried first. If the device refuses, track 1 is tried and its result is returned.
	if (VOP_IOCTL(ump->devvp, UDF_MMC_SETUP_WRITEPARAMS, &wp, FKIOCTL, NOCRED) == 0)
		return 0;
	wp.tracknr = 1;
	return VOP_IOCTL(ump->devvp, UDF_MMC_SETUP_WRITEPARAMS, &wp, FKIOCTL, NOCRED);
}

// Asks the drive to flush its cache. Failure of the request is ignored, so the result is 0 in
// every case.
int
udf_synchronise_caches(struct udf_mount *ump)
{
	if ((ump->vfs_mountp->mnt_flag & MNT_RDONLY) || ump->discinfo.mmc_class == 1)
		return 0;
	struct mmc_operation op;
	memset(&op, 0, sizeof(op));
	op.operation = MMC_OP_SYNCHRONISECACHE;
	op.mmc_profile = ump->discinfo.mmc_profile;
	(void)VOP_IOCTL(ump->devvp, UDF_MMC_OPERATION, &op, FKIOCTL, NOCRED);
	return 0;
}

// One walk over the mount's vnodes. Pass 1 writes file data without
// waiting; pass 2 writes the node descriptors of the nodes with nothing
// in flight; pass 3 only counts. Each adds to *ndirty what it found still
// in flight, and 1 for a vnode it could not lock.
void
udf_sync_pass(struct udf_mount *ump, kauth_cred_t cred, int waitfor, int pass, int *ndirty)
{
	struct mount *mp = ump->vfs_mountp;
	// The marker keeps the walk's place in the list while mntvnode_lock is dropped to lock and
	// sync a vnode. The caller must hold that lock, and it is held again on return.
	struct vnode *mvp = vnalloc(mp);
loop:
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr; vp = vunmark(mvp)) {
		vmark(mvp, vp);
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0)
			continue;
		mutex_enter(vp->v_interlock);
		struct udf_node *node = VTOI_UDF(vp);
		// Passes over vnodes being torn down, untyped and system ones, and those with no change
		// flag, dirty buffer or place on the work list. A lazy sync passes over all of them.
		if (node == nullptr || (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) != 0 ||
		    vp->v_type == VNON || (vp->v_vflag & VV_SYSTEM) || waitfor == MNT_LAZY ||
		    ((node->i_flags & (NODE_ACCESS | NODE_CHANGE | NODE_UPDATE | NODE_MODIFY |
		    NODE_MODIFIED | NODE_ACCESSED)) == 0 && LIST_EMPTY(&vp->v_dirtyblkhd) &&
		    (vp->v_iflag & VI_ONWORKLST) == 0)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(&mntvnode_lock);
		int error = vget(vp, LK_EXCLUSIVE | LK_NOWAIT);
		if (error != 0) {
			mutex_enter(&mntvnode_lock);
			// The vnode went away while the list was unlocked, so the marker is taken out and the
			// walk starts again at the head.
			if (error == ENOENT) {
				(void)vunmark(mvp);
				goto loop;
			}
			*ndirty += 1;
			continue;
		}
		// Sampled before this pass starts a write on the vnode, so in pass 2 it shows what is left
		// in flight from earlier writes.
		const int n = vp->v_numoutput + node->outstanding_bufs + node->outstanding_nodedscr;
		switch (pass) {
		case 1:
			(void)VOP_FSYNC(vp, cred, FSYNC_DATAONLY, 0, 0);
			break;
		case 2:
			// A descriptor written now would have to be written again
			// once the data in flight lands.
			if (n == 0)
				(void)VOP_FSYNC(vp, cred, 0, 0, 0);
			*ndirty += n;
			break;
		default:
			*ndirty += n;
			break;
		}
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	vnfree(mvp);
}

// Writes out every changed node and its data; a waiting sync repeats
// until nothing of the volume is in flight any more.
void
udf_do_sync(struct udf_mount *ump, kauth_cred_t cred, int waitfor)
{
	struct mount *mp = ump->vfs_mountp;
	if (mp == nullptr || (mp->mnt_flag & MNT_RDONLY))
		return;
	mutex_enter(&mntvnode_lock);
	for (;;) {
		int ndirty = 0;
		udf_sync_pass(ump, cred, waitfor, 1, &ndirty);
		udf_sync_pass(ump, cred, waitfor, 2, &ndirty);
		if (waitfor != MNT_WAIT)
			break;
		// Drops the counts of passes 1 and 2: the device's own writes and pass 3 decide whether to
		// go round again. Another round lets pass 2 write the descriptors it held back. The wait
		// releases mntvnode_lock and lasts about a quarter of a second at most, so a missed wakeup
		// only delays the next round.
		ndirty = ump->devvp->v_numoutput;
		udf_sync_pass(ump, cred, waitfor, 3, &ndirty);
		if (ndirty == 0)
			break;
		(void)cv_timedwait(&ump->dirtynodes_cv, &mntvnode_lock, MAX(HZ / 4, 1));
	}
	mutex_exit(&mntvnode_lock);
	cv_broadcast(&ump->dirtynodes_cv);
}

namespace {

// The 5-byte identifier follows the type byte of a unit. TEA01 is not in the list, so it ends the
// sequence, as an unknown identifier does.
bool
vrs_continues(const uint8_t *unit)
{
	static const char *const ids[] = {"CD001", "CDW02", "BEA01", "NSR02", "NSR03"};
	for (const char *id : ids)
		if (memcmp(unit + 1, id, 5) == 0)
			return true;
	return false;
}

} // namespace

// Prepares the start of a new session at the next writable sector: zeros, a recognition sequence,
// more zeros and an anchor. With last_session_state at 1 nothing is written and the result is 0.
int
udf_validate_session_start(struct udf_mount *ump)
{
	struct mmc_disc_info *di = &ump->discinfo;
	if (di->disc_state == 2)
		return EROFS;
	if (di->last_session_state == 1)
		return 0;
	const uint32_t ss = ump->sector_size;
	struct mmc_track_info ti;
	memset(&ti, 0, sizeof(ti));
	ti.tracknr = di->first_track_last_session;
	int error = udf_update_trackinfo(ump, &ti);
	if (error)
		return error;
	const uint32_t nwa = ti.next_writable;
	// The recognition sequence of the mounted session is copied.
	struct mmc_track_info mt;
	bool found = false;
	// The sequence to copy is looked for at the start of the first track that belongs to the
	// mounted session.
	for (int t = di->first_track; t <= di->num_tracks && !found; t++) {
		memset(&mt, 0, sizeof(mt));
		mt.tracknr = (uint16_t)t;
		if (udf_update_trackinfo(ump, &mt) == 0 &&
		    mt.sessionnr == ump->mount_args.session)
			found = true;
	}
	if (!found)
		return ENOENT;
	// The sequence begins 32768 bytes in, and its units are 2048 bytes or one sector, whichever is
	// larger. Sectors of 2048 bytes give 16 and 1, sectors of 512 bytes give 64 and 4.
	const uint32_t vrs_at = 32768 / ss, unit = MAX(2048 / ss, 1u), unit_bytes = unit * ss;
	const uint32_t buflen = 64 * 1024;
	uint8_t *buf = (uint8_t *)kmem_zalloc(buflen, KM_SLEEP);
	uint32_t len = 0;
	bool fresh = false;
	while (len + unit_bytes <= buflen) {
		if (udf_read_phys_sectors(ump, UDF_C_RAW, buf + len, mt.track_start + vrs_at +
		    len / ss, unit) != 0) {
			fresh = true;
			break;
		}
		const bool more = vrs_continues(buf + len);
		// Counted before the test, so the unit that ends the sequence is copied too.
		len += unit_bytes;
		if (!more)
			break;
	}
	// One read error discards all that was read, and a sequence of three units is built instead.
	// Version 2 in the tag of the logical volume descriptor selects NSR02; another version, or no
	// descriptor, gives NSR03.
	if (fresh) {
		memset(buf, 0, buflen);
		const bool v2 = ump->logical_vol != nullptr && udf_rw16(ump->logical_vol + 2) == 2;
		const char *const ids[] = {"BEA01", v2 ? "NSR02" : "NSR03", "TEA01"};
		for (int i = 0; i < 3; i++) {
			uint8_t *d = buf + i * unit_bytes;
			d[0] = 0;
			memcpy(d + 1, ids[i], 5);
			d[6] = 1;
		}
		len = 3 * unit_bytes;
	}
	uint8_t *zero = (uint8_t *)kmem_zalloc(ss, KM_SLEEP);
	uint32_t s = nwa;
	// Sectors are written in ascending order without a gap. With nwa at 5000 and 2048-byte
	// sectors, zeros fill 5000 to 5015, the sequence starts at 5016, zeros run on to 5255 and the
	// anchor lands at 5256.
	for (; s < nwa + vrs_at && error == 0; s++)
		error = udf_write_phys_sectors(ump, zero, s, 1);
	if (error == 0) {
		error = udf_write_phys_sectors(ump, buf, s, len / ss);
		s += len / ss;
	}
	for (; s < nwa + 256 && error == 0; s++)
		error = udf_write_phys_sectors(ump, zero, s, 1);
	if (error == 0 && ump->anchors[0] != nullptr) {
		const uint64_t alen = udf_tagsize(ump->anchors[0], ss);
		// udf_write_phys_dscr_sync changes the tag in place, so a copy is written and anchors[0]
		// keeps its own location.
		uint8_t *copy = (uint8_t *)kmem_zalloc((size_t)alen, KM_SLEEP);
		memcpy(copy, ump->anchors[0], (size_t)udf_tagsize(ump->anchors[0], 1));
		error = udf_write_phys_dscr_sync(ump, copy, nwa + 256, nwa + 256);
		if (error)
			printf("writeout of anchor failed!\n");
		kmem_free(copy, (size_t)alen);
	}
	if (error)
		printf("udf_open_session: error writing iso vrs! : leaving disc in compromised "
		    "state!\n");
	kmem_free(zero, ss);
	kmem_free(buf, buflen);
	(void)udf_synchronise_caches(ump);
	return error;
}

// Checks, write parameters, track search and session start all come before the integrity type
// changes, so a failure in any of them leaves it as it was. A volume already open returns 0 at
// once.
int
udf_open_logvol(struct udf_mount *ump)
{
	if (udf_rw32(ump->logvol_integrity + LVID_TYPE) == LVINT_OPEN)
		return 0;
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY)
		return EROFS;
	// A disc recorded sequentially is written only through a VAT, and a
	// VAT only where the device tells its next writable address.
	const bool vat = (ump->lvclose & UDF_WRITE_VAT) != 0;
	if ((vat && ump->discinfo.mmc_class == 1) ||
	    (!vat && (ump->discinfo.mmc_cur & MMC_CAP_SEQUENTIAL)))
		return EROFS;
	int error = udf_setup_writeparams(ump);
	if (error)
		return error;
	error = udf_search_writing_tracks(ump);
	// A VAT volume is written only at the track's next writable address.
	if (error == 0 && vat && !(ump->data_track.flags & MMC_TRACKINFO_NWA_VALID))
		error = EROFS;
	if (error) {
		printf("udf_open_logvol: error searching writing tracks\n");
		return EROFS;
	}
	if (ump->lvopen & UDF_OPEN_SESSION) {
		error = udf_validate_session_start(ump);
		if (error)
			return error;
		// Starting the session may have written sectors, so the next writable address found before
		// can be out of date.
		error = udf_search_writing_tracks(ump);
		if (error == 0 && vat && !(ump->data_track.flags & MMC_TRACKINFO_NWA_VALID))
			error = EROFS;
		if (error) {
			printf("udf_open_logvol: error searching writing tracks\n");
			return EROFS;
		}
	}
	// Set before the write, because the descriptor goes out as it stands in memory. If the write
	// fails the type is set back, so that the next open tries again.
	udf_wr32(ump->logvol_integrity + LVID_TYPE, LVINT_OPEN);
	if (ump->lvopen & UDF_WRITE_LVINT) {
		error = udf_writeout_lvint(ump, ump->lvopen);
		if (error) {
			udf_wr32(ump->logvol_integrity + LVID_TYPE, LVINT_CLOSED);
			return error;
		}
	}
	return 0;
}

// Works through the steps that lvclose asks for and leaves the integrity descriptor to the end, so
// it is marked closed only after the others. An early return leaves the type open, and a later
// call can run the close again.
int
udf_close_logvol(struct udf_mount *ump, int)
{
	if (udf_rw32(ump->logvol_integrity + LVID_TYPE) == LVINT_CLOSED)
		return 0;
	if ((ump->lvclose & UDF_WRITE_VAT) && ump->vat_node != nullptr) {
		(void)udf_writeout_vat(ump);
		// Copies of the VAT's entry at the end of the track: a reader
		// searching back from the last recorded block finds one.
		int ok = 0, error = 0;
		// NODE_MODIFIED is set before each sync so that there is an entry to write every time. At
		// least 14 of the 32 must succeed: 18 failures are accepted, 19 are not.
		for (int i = 0; i < 32; i++) {
			ump->vat_node->i_flags |= NODE_MODIFIED;
			int e = fsync_vat_node(ump->vat_node);
			if (e == 0)
				ok++;
			else
				error = e;
		}
		if (ok < 14) {
			printf("writeout of at least 14 VATs failed\n");
			return error;
		}
	}
	int pending = 0;
	if (ump->lvclose & UDF_CLOSE_SESSION) {
		// The session's state as the drive has it now, after our writes.
		(void)udf_update_discinfo(ump);
		int e = udf_validate_session_start(ump);
		if (e)
			return e;
		(void)udf_synchronise_caches(ump);
		struct mmc_operation op;
		bool failed = false;
		const int first = ump->discinfo.first_track_last_session;
		const int last = ump->discinfo.last_track_last_session;
		for (int t = first; t <= last; t++) {
			memset(&op, 0, sizeof(op));
			op.operation = MMC_OP_CLOSETRACK;
			op.mmc_profile = ump->discinfo.mmc_profile;
			op.tracknr = (uint16_t)t;
			e = VOP_IOCTL(ump->devvp, UDF_MMC_OPERATION, &op, FKIOCTL, NOCRED);
			if (e) {
				printf("udf_close_logvol: closing of track %d failed\n", t);
				failed = true;
			}
		}
		if (e == 0) {
			memset(&op, 0, sizeof(op));
			op.operation = MMC_OP_CLOSESESSION;
			op.mmc_profile = ump->discinfo.mmc_profile;
			op.sessionnr = ump->discinfo.num_sessions;
			if (VOP_IOCTL(ump->devvp, UDF_MMC_OPERATION, &op, FKIOCTL, NOCRED) == 0) {
				// With this session closed, the next udf_open_logvol has to start a new one before
				// it writes.
				ump->lvopen |= UDF_OPEN_SESSION;
			} else {
				printf("udf_close_logvol: closing of sessionfailed\n");
				failed = true;
			}
		}
		// A disc with a failed track or session close is not finalised; the rest of the close
		// still runs.
		if (failed) {
			printf("udf_close_logvol: leaving disc as it is\n");
			ump->lvclose &= ~UDF_FINALISE_DISC;
		}
	}
	if (ump->lvclose & UDF_FINALISE_DISC) {
		struct mmc_operation op;
		memset(&op, 0, sizeof(op));
		op.operation = MMC_OP_FINALISEDISC;
		op.mmc_profile = ump->discinfo.mmc_profile;
		op.sessionnr = ump->discinfo.num_sessions;
		// The error is kept until the end: the bitmaps and nodes below are still written, and then
		// it makes the close fail.
		pending = VOP_IOCTL(ump->devvp, UDF_MMC_OPERATION, &op, FKIOCTL, NOCRED);
		if (pending)
			printf("udf_close_logvol: finalising discfailed\n");
	}
	if (ump->lvclose & UDF_WRITE_PART_BITMAPS) {
		// The first error, not a mix of two unrelated numbers.
		int error = udf_write_metadata_partition_spacetable(ump, 1);
		if (error)
			printf("udf_close_logvol: writeout of metadata space bitmap failed\n");
		// Comes after the metadata bitmap, whose file may take new blocks when it is resized; the
		// physical bitmaps then include them.
		int e = udf_write_physical_partition_spacetables(ump, 1);
		if (e) {
			printf("udf_close_logvol: writeout of space tables failed\n");
			if (error == 0)
				error = e;
		}
		if (error)
			return error;
		// Cleared once both kinds are written, so a close repeated after a later failure skips
		// this step.
		ump->lvclose &= ~UDF_WRITE_PART_BITMAPS;
	}
	if (ump->lvclose & UDF_WRITE_METAPART_NODES) {
		int error = 0;
		// The mirror must have the metadata file's current extents before either node is written.
		udf_synchronise_metadatamirror_node(ump);
		struct udf_node *files[] = {ump->metadata_node, ump->metadatamirror_node};
		const char *const msgs[] = {
			"udf_close_logvol: writeout of metadata partition node failed\n",
			"udf_close_logvol: writeout of metadata partition mirror node failed\n"};
		for (int i = 0; i < 2; i++) {
			if (files[i] == nullptr)
				continue;
			struct vnode *vp = files[i]->vnode;
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			files[i]->i_flags |= NODE_MODIFIED;
			int e = VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0);
			VOP_UNLOCK(vp);
			if (e) {
				printf("%s", msgs[i]);
				if (error == 0)
					error = e;
			}
		}
		if (error)
			return error;
		ump->lvclose &= ~UDF_WRITE_METAPART_NODES;
	}
	udf_wr32(ump->logvol_integrity + LVID_TYPE, LVINT_CLOSED);
	int error = pending;
	if (ump->lvclose & UDF_WRITE_LVINT) {
		int e = udf_writeout_lvint(ump, ump->lvopen);
		if (error == 0)
			error = e;
	}
	if (error) {
		// Back to open in memory; otherwise the test at the top would make a repeated close return
		// at once.
		udf_wr32(ump->logvol_integrity + LVID_TYPE, LVINT_OPEN);
		return error;
	}
	(void)udf_synchronise_caches(ump);
	return 0;
}
