// UDF volume recognition: the medium, the session, the anchors, the
// volume descriptor sequence, the partition maps and integrity sequence,
// the tables of each partition kind, the file set and the root.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"

// Recognises a UDF volume and fills struct udf_mount step by step. Disc and track geometry gives
// the anchor positions, the anchors locate the volume descriptor sequence, its descriptors give
// the partition maps, and the maps decide which tables must be loaded before addresses can be
// translated to reach the file set and root. Each stage reads what an earlier one stored in ump,
// so the order is disc info, anchors, descriptor extents, udf_process_vds, udf_read_vds_tables,
// udf_read_rootdirs. Descriptors kept in ump belong to it, and pointers such as logvol_info point
// inside them. udf_read_anchors returns a count and udf_find_raw_phys a slot, not an errno.
uint8_t *udf_alloc_dscr(size_t size);

namespace {

// Byte offsets from the start of the logical volume descriptor. LVD_INTEG holds the length of the
// integrity extent and, four bytes on, its location; the partition maps begin at LVD_MAPS and run
// for the byte count at LVD_MT_L.
constexpr int LVD_CHARSET = 20, LVD_ID = 84, LVD_LBSIZE = 212, LVD_DOMAIN = 216, LVD_FSD = 248,
    LVD_MT_L = 264, LVD_N_PM = 268, LVD_INTEG = 432, LVD_MAPS = 440;
// Offsets in a partition descriptor. PD_START and PD_LENGTH count sectors, and PD_HDR begins the
// header that locates the space bitmaps relative to PD_START.
constexpr int PD_FLAGS = 20, PD_NUMBER = 22, PD_HDR = 56, PD_START = 188, PD_LENGTH = 192;
// Offsets in the integrity descriptor. Two tables of 4 bytes per partition start at LVID_TABLES,
// so the implementation-use area begins at 80 + 8 * npart, which is 96 for two partitions.
constexpr int LVID_TYPE = 28, LVID_NEXT = 32, LVID_NPART = 72, LVID_TABLES = 80;
constexpr int FSD_ROOT = 400, FSD_NEXT = 448, FSD_STREAM = 464;

// Takes ownership of dscr and frees the descriptor held before, so when a sequence repeats a
// descriptor the later one wins. Pointers into the old descriptor become invalid.
void
replace(uint8_t **slot, uint8_t *dscr)
{
	udf_free_dscr(*slot);
	*slot = dscr;
}

} // namespace

// Asks the drive for its disc information and, when the ioctl fails, describes the device as a
// plain disk with one complete session and one track. The mmc_class of 1 set here is what makes
// udf_update_trackinfo invent its answer too.
int
udf_update_discinfo(struct udf_mount *ump)
{
	struct mmc_disc_info *di = &ump->discinfo;
	memset(di, 0, sizeof(*di));
	int error = VOP_IOCTL(ump->devvp, UDF_MMC_GET_DISCINFO, di, FKIOCTL, NOCRED);
	if (error == 0)
		return 0;
	uint64_t psize;
	unsigned secsize;
	error = getdisksize(ump->devvp, &psize, &secsize);
	if (error)
		return error;
	// Cleared again because the failed ioctl may have left part of an answer in the buffer.
	memset(di, 0, sizeof(*di));
	di->mmc_profile = 0x01;
	di->mmc_class = 1;
	di->disc_state = 3;
	di->last_session_state = 3;
	di->bg_format_state = 3;
	di->link_block_penalty = 0;
	di->mmc_cur = 0xC22;
	di->mmc_cap = 0xC22;
	di->disc_flags = 0x8;
	di->last_possible_lba = (uint32_t)psize;
	di->sector_size = secsize;
	di->num_sessions = 1;
	di->num_tracks = 1;
	di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 1;
	return 0;
}

// ti is both input and output: the caller sets tracknr and gets the rest filled in. Callers clear
// the structure before each call so that no field survives from another track.
int
udf_update_trackinfo(struct udf_mount *ump, struct mmc_track_info *ti)
{
	// A plain disk has just track 1, spanning the whole device. Other numbers give EIO, as there
	// is no drive to ask.
	if (ump->discinfo.mmc_class == 1) {
		const uint16_t nr = ti->tracknr;
		if (nr != 1)
			return EIO;
		memset(ti, 0, sizeof(*ti));
		ti->tracknr = 1;
		ti->sessionnr = 1;
		ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
		ti->track_start = 0;
		ti->packet_size = 1;
		ti->free_blocks = 0;
		ti->track_size = ti->next_writable = ti->last_recorded =
		    ump->discinfo.last_possible_lba;
		return 0;
	}
	return VOP_IOCTL(ump->devvp, UDF_MMC_GET_TRACKINFO, ti, FKIOCTL, NOCRED);
}

// Turns the requested session into a range of track numbers and writes the resolved session back
// to args. Zero means the last session and a negative number counts back from it: with 3 sessions,
// 0 gives 3, -1 gives 2 and 7 is cut to 3.
int
udf_search_tracks(struct udf_mount *ump, struct udf_args *args, int *first_tracknr,
    int *last_tracknr)
{
	const int num_sessions = ump->discinfo.num_sessions;
	int s = args->session;
	if (s < 0)
		s += num_sessions;
	if (s < 0)
		s = 0;
	if (s > num_sessions)
		s = num_sessions;
	if (s == 0)
		s = num_sessions;
	// A last session in state 0 has nothing recorded to mount, so the choice moves one session
	// back: with 3 sessions, a request for 0 ends up as 2.
	if (ump->discinfo.last_session_state == 0 && s > 0)
		s--;
	args->session = s;

	struct mmc_track_info ti;
	int tracknr, error = 0;
	const int num_tracks = ump->discinfo.num_tracks;
	// Finds the first track of the session. A failed query here is an error, while in the loop
	// below it just ends the range.
	for (tracknr = ump->discinfo.first_track; tracknr <= num_tracks; tracknr++) {
		memset(&ti, 0, sizeof(ti));
		ti.tracknr = (uint16_t)tracknr;
		error = udf_update_trackinfo(ump, &ti);
		if (error)
			return error;
		if (ti.sessionnr == s)
			break;
	}
	*first_tracknr = tracknr;
	*last_tracknr = tracknr;
	for (; tracknr <= num_tracks; tracknr++) {
		memset(&ti, 0, sizeof(ti));
		ti.tracknr = (uint16_t)tracknr;
		if (udf_update_trackinfo(ump, &ti) != 0 || ti.sessionnr != s)
			break;
		*last_tracknr = tracknr;
	}
	if (*last_tracknr < *first_tracknr) {
		printf("udf_search_tracks: sanity check on drive+disc failed, "
		    "drive returned garbage\n");
		return EINVAL;
	}
	return 0;
}

// Returns how many anchors were found, so 0 covers both unreadable geometry and a disc without
// anchors. Found anchors are packed from anchors[0] upwards; a slot number says nothing about the
// position it was read from.
int
udf_read_anchors(struct udf_mount *ump)
{
	struct udf_args *args = &ump->mount_args;
	int first_tracknr, last_tracknr;
	if (udf_search_tracks(ump, args, &first_tracknr, &last_tracknr) != 0)
		return 0;
	struct mmc_track_info first_track, second_track, last_track;
	memset(&first_track, 0, sizeof(first_track));
	memset(&second_track, 0, sizeof(second_track));
	memset(&last_track, 0, sizeof(last_track));
	first_track.tracknr = (uint16_t)first_tracknr;
	last_track.tracknr = (uint16_t)last_tracknr;
	int error = udf_update_trackinfo(ump, &first_track);
	if (error == 0)
		error = udf_update_trackinfo(ump, &last_track);
	// The second track matters when the first is blank, since the packet size is then taken from
	// it.
	if (error == 0 && first_tracknr != last_tracknr) {
		second_track.tracknr = (uint16_t)(first_tracknr + 1);
		error = udf_update_trackinfo(ump, &second_track);
	}
	if (error) {
		printf("UDF mount: reading disc geometry failed\n");
		return 0;
	}
	const uint32_t track_start = first_track.track_start;
	// The last used sector: a track at 0 with 1000 blocks and none free gives 999. On sequential
	// media the drive's own record of the last written or next writable address replaces this sum
	// when it is valid.
	uint32_t last = last_track.track_start + last_track.track_size - last_track.free_blocks - 1;
	if (ump->discinfo.mmc_cur & MMC_CAP_SEQUENTIAL) {
		if (last_track.flags & MMC_TRACKINFO_LRA_VALID)
			last = last_track.last_recorded;
		else if (last_track.flags & MMC_TRACKINFO_NWA_VALID)
			last = last_track.next_writable - ump->discinfo.link_block_penalty;
	}
	ump->packet_size = (first_track.flags & MMC_TRACKINFO_BLANK) ? second_track.packet_size :
	    first_track.packet_size;
	// Without a usable packet size, assume 64 KB packets but at most 64 sectors: 2048-byte sectors
	// give 32, and 512-byte sectors would give 128 and are cut to 64.
	if (ump->packet_size <= 1)
		ump->packet_size = MIN(65536 / ump->sector_size, 64u);

	// Candidate anchor positions in order of preference. For a track starting at 0 whose last
	// sector is 999 they are 256, 743, 999 and 512.
	uint32_t positions[4] = {track_start + 256, last - 256, last, track_start + 512};
	int anchors = 0;
	for (int i = 0; i < 4; i++) {
		// A blank first track has nothing recorded at its sector 256.
		if (i == 0 && (first_track.flags & MMC_TRACKINFO_BLANK))
			continue;
		// A position wrapped below 0 is not on the disc.
		if (i == 1 && last < 256)
			continue;
		uint8_t *dscr;
		// A read error or a blank sector only rules out this position; the other candidates are
		// still tried.
		if (udf_read_phys_dscr(ump, positions[i], &dscr) != 0 || dscr == nullptr)
			continue;
		if (udf_tagid(dscr) == TAGID_ANCHOR && anchors < UDF_ANCHORS)
			ump->anchors[anchors++] = dscr;
		else
			udf_free_dscr(dscr);
	}
	// The window that udf_search_vat scans. Its upper end lies one packet of the last track past
	// the last sector.
	ump->first_possible_vat_location = track_start + 2;
	ump->last_possible_vat_location = last + last_track.packet_size;
	return anchors;
}

// Maps a partition number from the disc to a slot in partitions. Slots fill from 0 without gaps,
// so the result is the slot holding that number, else the first free slot, else UDF_PARTITIONS
// when the table is full. Callers must tell these cases apart: the descriptor reader stores into a
// free slot, while udf_process_vds rejects it.
int
udf_find_raw_phys(struct udf_mount *ump, uint16_t raw_phys_part)
{
	int phys_part;
	for (phys_part = 0; phys_part < UDF_PARTITIONS; phys_part++) {
		if (ump->partitions[phys_part] == nullptr)
			break;
		if (udf_rw16(ump->partitions[phys_part] + PD_NUMBER) == raw_phys_part)
			break;
	}
	return phys_part;
}

// Walks one descriptor sequence extent and keeps the latest descriptor of each kind in ump. A
// terminator or a blank sector ends the walk with success; whether the needed descriptors were
// found is checked in udf_process_vds.
int
udf_read_vds_extent(struct udf_mount *ump, uint32_t sector, uint32_t length)
{
	if (length == 0)
		return EIO;
	const uint32_t ss = ump->sector_size;
	uint64_t left = length;
	uint64_t loc = sector;
	while (left > 0) {
		uint8_t *dscr;
		int error = udf_read_phys_dscr(ump, (uint32_t)loc, &dscr);
		if (error)
			return error;
		if (dscr == nullptr)
			return 0;
		// Size and tag are taken before the switch, because dscr may be freed there and the size
		// is still needed to advance.
		const uint64_t dscrlen = udf_tagsize(dscr, ss);
		const uint16_t tagid = udf_tagid(dscr);
		switch (tagid) {
		case TAGID_TERM:
			udf_free_dscr(dscr);
			return 0;
		case TAGID_PRI_VOL:
			replace(&ump->primary_vol, dscr);
			break;
		case TAGID_IMP_VOL:
			replace(&ump->implementation, dscr);
			break;
		case TAGID_LOGVOL:
			replace(&ump->logical_vol, dscr);
			break;
		case TAGID_UNALLOC_SPACE:
			replace(&ump->unallocated, dscr);
			break;
		case TAGID_PARTITION: {
			// A partition descriptor without flag bit 0 is not in use, and storing it would take
			// up a slot.
			if (!(udf_rw16(dscr + PD_FLAGS) & 1)) {
				udf_free_dscr(dscr);
				break;
			}
			// A descriptor repeating a known partition number lands in the same slot and replaces
			// the earlier one, so reading the reserve extent after a partly read main extent does
			// not duplicate partitions.
			const int slot = udf_find_raw_phys(ump, udf_rw16(dscr + PD_NUMBER));
			if (slot == UDF_PARTITIONS) {
				udf_free_dscr(dscr);
				return EINVAL;
			}
			replace(&ump->partitions[slot], dscr);
			break;
		}
		default:
			udf_free_dscr(dscr);
			break;
		}
		loc += dscrlen / ss;
		// Clamped at 0, since left is unsigned and a descriptor may reach past the end of the
		// extent.
		left = left > dscrlen ? left - dscrlen : 0;
	}
	return 0;
}

// Needs at least one anchor. The anchor holds length and location of the main extent at 16 and 20,
// and of the reserve extent at 24 and 28; the reserve is read when the main one fails.
int
udf_read_vds_space(struct udf_mount *ump)
{
	KASSERTMSG(ump->anchors[0] != nullptr, "anchor");
	uint8_t *anchor = ump->anchors[0];
	// Compares only the main extent's length and location. When the two anchors disagree on them,
	// the second is used.
	if (ump->anchors[1] != nullptr && memcmp(anchor + 16, ump->anchors[1] + 16, 8) != 0)
		anchor = ump->anchors[1];
	int error = udf_read_vds_extent(ump, udf_rw32(anchor + 20), udf_rw32(anchor + 16));
	if (error) {
		printf("UDF mount: reading in reserve VDS extent\n");
		error = udf_read_vds_extent(ump, udf_rw32(anchor + 28), udf_rw32(anchor + 24));
	}
	return error;
}

namespace {

// The integrity sequence: the last integrity descriptor wins; the
// extents walked are kept as the trace.
int
udf_retrieve_lvint(struct udf_mount *ump)
{
	const uint32_t lb_size = ump->lb_size;
	memset(ump->lvint_trace, 0, sizeof(ump->lvint_trace));
	uint8_t *lvint = nullptr;
	int trace = 0;
	// Kept in 64 bits so that adding the extent length to the location cannot wrap.
	uint64_t len = udf_rw32(ump->logical_vol + LVD_INTEG);
	uint64_t lbnum = udf_rw32(ump->logical_vol + LVD_INTEG + 4);
	struct udf_lvint_trace *t = &ump->lvint_trace[0];
	t->start = (uint32_t)lbnum;
	t->end = (uint32_t)(lbnum + len / lb_size);
	int links = 0, error = 0;
	while (len > 0) {
		// pos is the sector being read and wpos the one after it, both relative to the start of
		// the segment. With a segment at 100 and a descriptor at 102 they are 2 and 3.
		t->pos = (uint32_t)(lbnum - t->start);
		t->wpos = t->pos + 1;
		uint8_t *dscr;
		error = udf_read_phys_dscr(ump, (uint32_t)lbnum, &dscr);
		if (error) {
			// A bad sector may be followed by a good one.
			dscr = nullptr;
			lbnum++;
			len = len > lb_size ? len - lb_size : 0;
			continue;
		}
		if (dscr == nullptr || udf_tagid(dscr) == TAGID_TERM) {
			// A terminator or blank sector holds no integrity descriptor, so the write position is
			// this very sector rather than the one after it.
			t->wpos = t->pos;
			udf_free_dscr(dscr);
			break;
		}
		if (udf_tagid(dscr) != TAGID_LOGVOL_INTEGRITY) {
			udf_free_dscr(dscr);
			error = ENOENT;
			break;
		}
		replace(&lvint, dscr);
		lbnum++;
		len = len > lb_size ? len - lb_size : 0;
		const uint32_t next_len = udf_rw32(lvint + LVID_NEXT);
		// A nonzero length means the sequence continues in another extent. What remains of the
		// current extent is dropped and a new trace segment begins.
		if (next_len != 0) {
			// A sequence pointing at itself must not hold the mount.
			if (++links > 99 || trace + 1 >= UDF_LVDINT_SEGMENTS) {
				error = EINVAL;
				break;
			}
			len = next_len;
			lbnum = udf_rw32(lvint + LVID_NEXT + 4);
			t = &ump->lvint_trace[++trace];
			t->start = (uint32_t)lbnum;
			t->end = (uint32_t)(lbnum + len / lb_size);
			t->pos = t->wpos = 0;
		}
	}
	if (error && error != ENOENT) {
		udf_free_dscr(lvint);
		return error;
	}
	if (error) {
		udf_free_dscr(lvint);
		return error;
	}
	if (lvint == nullptr)
		return EINVAL;
	// The implementation-use area must lie inside the descriptor.
	const uint64_t npart = udf_rw32(lvint + LVID_NPART);
	// The 46 bytes cover the fields used here: udf_read_vat writes 14 bytes at offset 32 of this
	// area, ending exactly at 46.
	const uint64_t liu = udf_rw32(lvint + 76);
	if (liu < 46 || LVID_TABLES + 8 * npart + 46 > udf_tagsize(lvint, 1)) {
		udf_free_dscr(lvint);
		return EINVAL;
	}
	// logvol_info points into this descriptor and stays valid only as long as logvol_integrity
	// does.
	ump->logvol_integrity = lvint;
	ump->logvol_info = lvint + LVID_TABLES + 8 * npart;
	return 0;
}

} // namespace

// Checks the collected descriptors and turns the partition maps into the vtop arrays: vtop gives
// the partition slot, vtop_tp the kind and vtop_alloc the allocation scheme of each map. It then
// chooses the open and close actions and the I/O strategy.
int
udf_process_vds(struct udf_mount *ump)
{
	if (ump->anchors[0] == nullptr || ump->primary_vol == nullptr ||
	    ump->logical_vol == nullptr || ump->partitions[0] == nullptr)
		return EINVAL;
	const uint8_t *lvd = ump->logical_vol;
	ump->lb_size = udf_rw32(lvd + LVD_LBSIZE);
	ump->dscr_ver = udf_rw16(lvd + 2);
	// Block and sector numbers are used interchangeably in this code, which holds only while both
	// sizes are equal.
	if (ump->lb_size != ump->sector_size) {
		printf("UDF mount: format violation, lb_size != sector size\n");
		return EINVAL;
	}
	// The name fills bytes 1 to 19 of the identifier, and byte 20 must be zero so that a longer
	// name with the same beginning is refused.
	if (memcmp(lvd + LVD_DOMAIN + 1, "*OSTA UDF Compliant", 19) != 0 ||
	    lvd[LVD_DOMAIN + 20] != 0) {
		printf("mount_udf: disc not OSTA UDF Compliant, aborting\n");
		return EINVAL;
	}
	int error = udf_retrieve_lvint(ump);
	if (error)
		return error;
	const uint32_t n_pm = udf_rw32(lvd + LVD_N_PM);
	// The count comes from the disc and indexes the vtop arrays, so it is bounded before the loop.
	if (n_pm > UDF_PMAPS) {
		printf("UDF mount: too many mappings\n");
		return EINVAL;
	}
	// These are map numbers, not partition slots. With a physical map 0 and a virtual map 1, data
	// and file identifiers stay on 0 while nodes move to 1; with a metadata map 1, nodes and file
	// identifiers both move to 1.
	ump->data_part = ump->node_part = ump->fids_part = 0;
	const uint64_t mt_l = udf_rw32(lvd + LVD_MT_L);
	const uint64_t lvd_size = udf_tagsize(lvd, 1);
	int n_phys = 0, n_virt = 0, n_spar = 0, n_meta = 0;
	uint64_t pos = LVD_MAPS;
	for (uint32_t i = 0; i < n_pm; i++) {
		// A map must lie inside the map table and have a length.
		if (pos + 2 > LVD_MAPS + mt_l || pos + 2 > lvd_size)
			return EINVAL;
		const uint8_t *pm = lvd + pos;
		const uint32_t pm_len = pm[1];
		if (pm_len == 0 || pos + pm_len > LVD_MAPS + mt_l || pos + pm_len > lvd_size)
			return EINVAL;
		uint16_t raw_part;
		int kind;
		// The minimum lengths guarantee that the fields read from a map lie inside it: the
		// partition number at 4 or 38, and for metadata maps the flags byte at 58, hence 59.
		if (pm[0] == 1 && pm_len >= 6) {
			kind = MAP_PHYS;
			raw_part = udf_rw16(pm + 4);
			ump->data_part = ump->node_part = ump->fids_part = i;
			n_phys++;
		} else if (pm[0] == 2 && pm_len >= 40) {
			raw_part = udf_rw16(pm + 38);
			const char *id = (const char *)pm + 5;
			if (memcmp(id, "*UDF Virtual Partition", 23) == 0) {
				kind = MAP_VIRT;
				ump->node_part = i;
				n_virt++;
			} else if (memcmp(id, "*UDF Sparable Partition", 23) == 0 && pm_len >= 48) {
				kind = MAP_SPARABLE;
				ump->data_part = ump->node_part = ump->fids_part = i;
				n_spar++;
			} else if (memcmp(id, "*UDF Metadata Partition", 23) == 0 && pm_len >= 59) {
				kind = MAP_META;
				ump->node_part = ump->fids_part = i;
				n_meta++;
			} else
				return EINVAL;
		} else
			return EINVAL;
		const int slot = udf_find_raw_phys(ump, raw_part);
		// A free slot means that the map names a partition for which no descriptor was read.
		if (slot >= UDF_PARTITIONS || ump->partitions[slot] == nullptr)
			return EINVAL;
		ump->vtop[i] = (uint32_t)slot;
		ump->vtop_tp[i] = (uint32_t)kind;
		pos += pm_len;
	}
	// Adds a pseudo map for raw sector addresses. udf_read_vat needs it to load a node by sector
	// number before virtual addresses can be resolved.
	ump->vtop[UDF_VTOP_RAWPART] = 0;
	ump->vtop_tp[UDF_VTOP_RAWPART] = MAP_RAW;
	if (n_virt > 1 || n_spar > 1 || n_meta > 1)
		return EINVAL;
	// A virtual map needs a physical map beside it and cannot be combined with sparable or
	// metadata maps.
	if (n_virt && (n_phys == 0 || n_spar || n_meta))
		return EINVAL;
	if (n_phys + n_spar == 0)
		return EINVAL;

	const uint64_t cur = ump->discinfo.mmc_cur;
	pos = LVD_MAPS;
	for (uint32_t i = 0; i < n_pm; i++) {
		switch (ump->vtop_tp[i]) {
		case MAP_PHYS:
		case MAP_SPARABLE:
			ump->vtop_alloc[i] = ALLOC_SPACEMAP;
			// A physical or sparable map must have the same number as its partition slot. That
			// lets the cases below use vtop[i], a slot, as an index into vtop_alloc, which is
			// ordered by map.
			if (ump->vtop[i] != i)
				return EINVAL;
			break;
		case MAP_VIRT:
			ump->vtop_alloc[i] = ALLOC_VAT;
			ump->vtop_alloc[ump->vtop[i]] = ALLOC_SEQUENTIAL;
			break;
		case MAP_META:
			// On pseudo-overwrite media both the metadata and the partition beneath it are
			// allocated sequentially; elsewhere the metadata partition uses its own bitmap.
			if (cur & MMC_CAP_PSEUDOOVERWRITE) {
				ump->vtop_alloc[i] = ALLOC_METASEQUENTIAL;
				ump->vtop_alloc[ump->vtop[i]] = ALLOC_SEQUENTIAL;
			} else
				ump->vtop_alloc[i] = ALLOC_METABITMAP;
			break;
		default:
			break;
		}
	}
	// A virtual volume is closed by writing a new VAT, the others by writing the integrity
	// descriptor.
	if (n_virt) {
		ump->lvopen = ump->discinfo.last_session_state == 0 ? UDF_OPEN_SESSION : 0;
		ump->lvclose = UDF_WRITE_VAT;
		if (ump->mount_args.mount_flags & UDF_MNT_CLOSE_SESSION)
			ump->lvclose |= UDF_CLOSE_SESSION;
	} else {
		ump->lvopen = ump->lvclose = UDF_WRITE_LVINT;
		if (!(cur & MMC_CAP_REWRITABLE) && !(cur & MMC_CAP_PSEUDOOVERWRITE))
			ump->lvopen |= UDF_APPENDONLY_LVINT;
	}
	// Packet media write whole packets: a sparable volume (or an optical
	// rewritable one) goes through the packet cache; a VAT volume or a disc
	// recorded sequentially is never written in place.
	if (n_virt > 0 || (cur & MMC_CAP_SEQUENTIAL))
		ump->strategy = &udf_strat_sequential;
	else
		ump->strategy = n_spar > 0 || (ump->discinfo.mmc_class > 1 &&
		    !(cur & MMC_CAP_PSEUDOOVERWRITE)) ? &udf_strat_rmw : &udf_strat_direct;
	return 0;
}

// Writes the 128-byte volume name into whichever descriptors are loaded, in memory only. The copy
// is a memmove because udf_read_rootdirs passes the name field of logical_vol itself, making
// source and destination the same.
void
udf_update_logvolname(struct udf_mount *ump, const uint8_t *name)
{
	if (ump->logical_vol != nullptr)
		memmove(ump->logical_vol + LVD_ID, name, 128);
	if (ump->fileset_desc != nullptr)
		memmove(ump->fileset_desc + 112, name, 128);
	if (ump->implementation != nullptr)
		memmove(ump->implementation + 52 + 64, name, 128);
}

namespace {

// Tries to load a VAT from the node at one raw sector. On success the node is returned locked and
// ump owns the table; on failure the table is freed and the node released, so the caller can try
// the next sector.
int
udf_read_vat(struct udf_mount *ump, uint32_t sector, struct udf_node **nodep)
{
	struct long_ad icb;
	memset(&icb, 0, sizeof(icb));
	icb.len = ump->lb_size;
	icb.lb_num = sector;
	icb.part_num = UDF_VTOP_RAWPART;
	struct udf_node *vat_node;
	int error = udf_get_node(ump, &icb, &vat_node);
	if (error)
		return error;
	const uint8_t ftype = udf_node_filetype(vat_node);
	const uint64_t inflen = udf_node_inflen(vat_node);
	uint32_t vat_offset = 0, vat_entries = 0;
	uint8_t hdr[153];
	if (ftype == UDF_ICB_FILETYPE_VAT) {
		if (inflen < 153 || inflen > 0x40000000)
			error = ENOENT;
		else
			error = udf_read_node_bytes(vat_node, 0, hdr, 153);
		if (error == 0) {
			vat_offset = udf_rw16(hdr);
			// The header must hold its fixed fields and fit the file.
			if (vat_offset < 152 || vat_offset > inflen)
				error = ENOENT;
			else
				vat_entries = (uint32_t)((inflen - vat_offset) / 4);
		}
	} else if (ftype == UDF_ICB_FILETYPE_UNKNOWN) {
		// This form of the table has no header: the entries come first and a 36-byte trailer
		// follows. A file of 100 bytes has its trailer at 64 and holds 16 entries.
		if (inflen < 36 || inflen > 0x40000000)
			error = ENOENT;
		else {
			uint8_t trailer[36];
			error = udf_read_node_bytes(vat_node, (inflen - 36) / 4 * 4, trailer, 36);
			if (error == 0 && memcmp(trailer + 1, "*UDF Virtual Alloc Tbl", 22) != 0)
				error = ENOENT;
			vat_entries = (uint32_t)((inflen - 36) / 4);
			vat_offset = 0;
		}
	} else
		error = ENOENT;
	// The partition under the map bounds every entry.
	uint8_t *table = nullptr;
	uint32_t alloc_len = 0;
	if (error == 0) {
		// Rounded up to whole 64 KB units, so 153 bytes take 65536. The allocated length is stored
		// beside the file length because kmem_free must be given the same size.
		alloc_len = (uint32_t)((inflen + 65535) / 65536 * 65536);
		table = (uint8_t *)kmem_zalloc(alloc_len, KM_SLEEP);
		error = udf_read_node_bytes(vat_node, 0, table, (uint32_t)inflen);
		if (error)
			printf("read in of complete VAT file failed (error %d)\n", error);
	}
	// Every used entry must lie inside the partition under the map.
	if (error == 0) {
		const uint8_t *pd = ump->partitions[ump->vtop[ump->node_part]];
		const uint32_t part_len = pd != nullptr ? udf_rw32(pd + 192) : 0;
		for (uint32_t i = 0; i < vat_entries && error == 0; i++) {
			const uint32_t e = udf_rw32(table + vat_offset + 4 * i);
			// 0xFFFFFFFF marks an unused entry and is exempt from the bound.
			if (e != 0xFFFFFFFF && e >= part_len)
				error = ENOENT;
		}
	}
	// The header form carries the volume name at 4 and 14 bytes of volume information at 136. The
	// other form may hold them in an extended attribute, and without one the values from the
	// volume descriptors stay.
	if (error == 0 && ftype == UDF_ICB_FILETYPE_VAT) {
		udf_update_logvolname(ump, table + 4);
		memcpy(ump->logvol_info + 32, table + 136, 14);
	} else if (error == 0) {
		uint32_t off, len;
		if (udf_extattr_search_intern(vat_node, 2048, "*UDF VAT LVExtension", &off,
		    &len) == 0) {
			uint8_t *dscr = udf_node_dscr(vat_node);
			const uint32_t ea_start = udf_tagid(dscr) == TAGID_FENTRY ? FE_DATA : EFE_DATA;
			uint8_t *ea = dscr + ea_start + off;
			const uint64_t uid = udf_rw64(dscr +
			    (udf_tagid(dscr) == TAGID_FENTRY ? FE_UNIQUEID : EFE_UNIQUEID));
			// The extension's fields (146 bytes) must lie inside the
			// attribute; writers pad it, so the length is not compared
			// exactly.
			const uint32_t iu_len = udf_rw32(ea + 12);
			if (iu_len >= 146 && len >= 48 + iu_len && udf_impl_extattr_check(ea) == 0) {
				// The extension counts only if the unique id it recorded matches that of the node;
				// otherwise it belongs to an earlier state of the file.
				if (udf_rw64(ea + 50) == uid) {
					memcpy(ump->logvol_info + 32, ea + 58, 8);
					udf_update_logvolname(ump, ea + 66);
				} else {
					// Stale: its space is free for other attributes.
					// Only the identifier changes: flags and suffix stay.
					memset(ea + 17, 0, 23);
					memcpy(ea + 17, "*UDF FreeEASpace", 16);
					// The identifier is covered by the attribute's checksum, which must be
					// recomputed after the change.
					udf_wr16(ea + 48, udf_ea_cksum(ea));
				}
			}
		}
	}
	if (error) {
		if (table != nullptr)
			kmem_free(table, alloc_len);
		vput(vat_node->vnode);
		return error;
	}
	// The VAT node's identity closes the integrity in memory.
	const uint8_t *dscr = udf_node_dscr(vat_node);
	const bool fe = udf_tagid(dscr) == TAGID_FENTRY;
	memcpy(ump->logvol_integrity + 40, dscr + (fe ? FE_UNIQUEID : EFE_UNIQUEID), 8);
	udf_wr32(ump->logvol_integrity + LVID_TYPE, 1);
	memcpy(ump->logvol_integrity + 16, dscr + (fe ? FE_MTIME : EFE_MTIME), 12);
	ump->vat_table = table;
	ump->vat_table_len = (uint32_t)inflen;
	ump->vat_table_alloc_len = alloc_len;
	ump->vat_entries = vat_entries;
	ump->vat_offset = vat_offset;
	ump->vat_last_free_lb = 0;
	*nodep = vat_node;
	return 0;
}

// Scans backwards from the last possible location, so the most recently written VAT is found
// first. At most 257 sectors are tried: with last at 1000 and a low first location, 1000 down to
// 744.
int
udf_search_vat(struct udf_mount *ump)
{
	const uint32_t last = ump->last_possible_vat_location;
	uint32_t early = ump->first_possible_vat_location;
	if (last > 256 && last - 256 > early)
		early = last - 256;
	// The loop counter is unsigned: loc + 1 > 0 stops at the value whose successor wraps to 0, and
	// the break at 0 prevents stepping below it.
	for (uint32_t loc = last; loc >= early && loc + 1 > 0; loc--) {
		struct udf_node *n;
		if (udf_read_vat(ump, loc, &n) == 0) {
			n->vnode->v_vflag |= VV_SYSTEM;
			n->vnode->v_type = VREG;
			ump->vat_node = n;
			// Only the lock is dropped. The reference stays, as ump keeps using the node.
			VOP_UNLOCK(n->vnode);
			return 0;
		}
		if (loc == 0)
			break;
	}
	return ENOENT;
}

// Uses the first listed location that holds a sparing table. The copies are alternatives, so an
// unreadable one is skipped, and at most four are tried.
int
udf_read_sparables(struct udf_mount *ump, const uint8_t *pm)
{
	ump->sparable_packet_size = udf_rw16(pm + 40);
	// A zero packet size could not be used to divide sectors into packets.
	if (ump->sparable_packet_size == 0)
		return EINVAL;
	const int n = MIN(pm[42], 4);
	for (int i = 0; i < n; i++) {
		uint8_t *dscr;
		if (udf_read_phys_dscr(ump, udf_rw32(pm + 48 + 4 * i), &dscr) != 0 || dscr == nullptr)
			continue;
		if (udf_tagid(dscr) == TAGID_SPARING_TABLE) {
			ump->sparing_table = dscr;
			return 0;
		}
		udf_free_dscr(dscr);
	}
	return ENOENT;
}

// Loads a node the mount itself needs and returns it unlocked but still referenced, marked as a
// system vnode. On failure it returns null with the error in errorp.
struct udf_node *
udf_load_system_node(struct udf_mount *ump, uint32_t lb, uint16_t part, int *errorp)
{
	struct long_ad icb;
	memset(&icb, 0, sizeof(icb));
	icb.len = ump->lb_size;
	icb.lb_num = lb;
	icb.part_num = part;
	struct udf_node *n;
	*errorp = udf_get_node(ump, &icb, &n);
	if (*errorp)
		return nullptr;
	n->vnode->v_vflag |= VV_SYSTEM;
	VOP_UNLOCK(n->vnode);
	return n;
}

// Loads the metadata file, its mirror and its bitmap. The last two are optional, and a location of
// 0xFFFFFFFF means the file is absent.
int
udf_read_metadata_nodes(struct udf_mount *ump, const uint8_t *pm, uint32_t map)
{
	const uint16_t part = (uint16_t)ump->vtop[map];
	// The metadata files lie in the partition under the map: the map
	// number of that physical partition.
	uint16_t phys_map = 0;
	// vtop holds slots while a node address needs a map number, so the slot is translated back
	// through the physical and sparable maps.
	for (uint16_t i = 0; i < UDF_PMAPS; i++)
		if ((ump->vtop_tp[i] == MAP_PHYS || ump->vtop_tp[i] == MAP_SPARABLE) &&
		    ump->vtop[i] == part) {
			phys_map = i;
			break;
		}
	ump->metadata_alloc_unit_size = udf_rw32(pm + 52);
	ump->metadata_alignment_unit_size = udf_rw16(pm + 56);
	ump->metadata_flags = pm[58];
	int error, last_error = 0;
	ump->metadata_node = udf_load_system_node(ump, udf_rw32(pm + 40), phys_map, &error);
	last_error = error;
	if (udf_rw32(pm + 44) != 0xFFFFFFFF) {
		ump->metadatamirror_node = udf_load_system_node(ump, udf_rw32(pm + 44), phys_map,
		    &error);
		last_error = error;
	}
	if (udf_rw32(pm + 48) != 0xFFFFFFFF) {
		ump->metadatabitmap_node = udf_load_system_node(ump, udf_rw32(pm + 48), phys_map,
		    &error);
		last_error = error;
	}
	// A read-only mount can live with a single copy of the metadata. When the mirror steps in, its
	// own pointer is cleared so that the node has one owner field.
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY) {
		if (ump->metadata_node == nullptr && ump->metadatamirror_node != nullptr) {
			printf("udf mount: Metadata file not readable, "
			    "substituting Metadata copy file\n");
			ump->metadata_node = ump->metadatamirror_node;
			ump->metadatamirror_node = nullptr;
		}
		return ump->metadata_node == nullptr ? ENOENT : 0;
	}
	return last_error ? ENOENT : 0;
}

// Reads a space bitmap and sets up the allocator's view of it. bits->blob and *dscrp refer to the
// same descriptor, so it must be freed once only. Failures give EROFS, since without the bitmap
// the volume cannot be written.
int
udf_read_space_bitmap(struct udf_mount *ump, uint32_t sector, uint32_t part_len,
    uint8_t **dscrp, struct udf_bitmap *bits, const char *blank_msg, const char *bad_msg)
{
	uint8_t *dscr;
	int error = udf_read_phys_dscr(ump, sector, &dscr);
	if (error || dscr == nullptr) {
		printf("%s", blank_msg);
		return EROFS;
	}
	// The allocator walks max_offset bits: more than the bytes hold or
	// the partition has would take it past the descriptor.
	if (udf_tagid(dscr) != TAGID_SPACE_BITMAP ||
	    udf_rw32(dscr + 16) > 8 * (uint64_t)udf_rw32(dscr + 20) ||
	    udf_rw32(dscr + 16) > part_len) {
		udf_free_dscr(dscr);
		printf("%s", bad_msg);
		return EROFS;
	}
	*dscrp = dscr;
	bits->blob = dscr;
	bits->bits = dscr + 24;
	bits->pages = nullptr;
	bits->max_offset = udf_rw32(dscr + 16);
	bits->data_pos = bits->metadata_pos = 0;
	return 0;
}

} // namespace

// Loads what each map kind needs for translation, then, for writable mounts, the space bitmaps. It
// relies on udf_process_vds having checked the map count and lengths, because it steps through the
// maps without checking them again.
int
udf_read_vds_tables(struct udf_mount *ump)
{
	const uint8_t *lvd = ump->logical_vol;
	const uint32_t n_pm = udf_rw32(lvd + LVD_N_PM);
	uint64_t pos = LVD_MAPS;
	int error;
	for (uint32_t i = 0; i < n_pm; i++) {
		const uint8_t *pm = lvd + pos;
		switch (ump->vtop_tp[i]) {
		case MAP_VIRT:
			error = udf_search_vat(ump);
			if (error)
				return error;
			break;
		case MAP_SPARABLE:
			error = udf_read_sparables(ump, pm);
			if (error)
				return error;
			break;
		case MAP_META:
			error = udf_read_metadata_nodes(ump, pm, i);
			if (error)
				return error;
			break;
		default:
			break;
		}
		pos += pm[1];
	}
	// The bitmaps serve allocation only, so a read-only mount does not load them and cannot fail
	// on them.
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY)
		return 0;
	for (int slot = 0; slot < UDF_PARTITIONS; slot++) {
		const uint8_t *pd = ump->partitions[slot];
		if (pd == nullptr)
			continue;
		const uint8_t *hdr = pd + PD_HDR;
		// Free space can also be recorded as tables, at 0 and 24 of the header. Only bitmaps, at 8
		// and 32, are handled, so such a volume is refused for writing.
		if (udf_rw32(hdr + 0) != 0 || udf_rw32(hdr + 24) != 0) {
			printf("UDF mount: space tables not supported\n");
			return EROFS;
		}
		const uint32_t start = udf_rw32(pd + PD_START);
		if (udf_rw32(hdr + 8) != 0) {
			error = udf_read_space_bitmap(ump, start + udf_rw32(hdr + 12),
			    udf_rw32(pd + PD_LENGTH), &ump->part_unalloc_dscr[slot], &ump->part_unalloc_bits[slot],
			    "UDF mount: blank unallocated space bitmap\n",
			    "UDF mount: error reading unallocated space bitmap\n");
			if (error)
				return error;
		}
		if (udf_rw32(hdr + 32) != 0) {
			error = udf_read_space_bitmap(ump, start + udf_rw32(hdr + 36),
			    udf_rw32(pd + PD_LENGTH), &ump->part_freed_dscr[slot], &ump->part_freed_bits[slot],
			    "UDF mount: blank freed space bitmap\n",
			    "UDF mount: error reading freed  space bitmap\n");
			if (error)
				return error;
		}
	}
	if (ump->metadatabitmap_node != nullptr) {
		const uint64_t len = udf_node_inflen(ump->metadatabitmap_node);
		// The length comes from the disc and sizes an allocation, so it must hold the 24-byte
		// bitmap header and stay within 64 MB.
		if (len < 24 || len > 64u * 1024 * 1024) {
			printf("UDF mount: error reading unallocated space bitmap for metadata "
			    "partition\n");
			return EROFS;
		}
		uint8_t *dscr = udf_alloc_dscr((size_t)len);
		ump->metadatabitmap_node->vnode->v_type = VREG;
		error = udf_read_node_bytes(ump->metadatabitmap_node, 0, dscr, (uint32_t)len);
		// The bitmap was read as file data, so its tag is checked here. Its byte count must fit
		// the file after the header and its bit count must fit those bytes: 100 bytes allow at
		// most 800 bits.
		if (error || udf_check_tag(dscr) != 0 || udf_tagid(dscr) != TAGID_SPACE_BITMAP ||
		    24 + (uint64_t)udf_rw32(dscr + 20) > len ||
		    udf_rw32(dscr + 16) > 8 * (uint64_t)udf_rw32(dscr + 20)) {
			udf_free_dscr(dscr);
			printf("UDF mount: error reading unallocated space bitmap for metadata "
			    "partition\n");
			return EROFS;
		}
		ump->metadata_unalloc_dscr = dscr;
		ump->metadata_unalloc_bits.blob = dscr;
		ump->metadata_unalloc_bits.bits = dscr + 24;
		ump->metadata_unalloc_bits.max_offset = udf_rw32(dscr + 16);
	}
	return 0;
}

// Follows the file set descriptors, keeping the last one, and checks that the root directory can
// be loaded. Address translation must already work, so the partition tables have to be loaded
// first.
int
udf_read_rootdirs(struct udf_mount *ump)
{
	struct long_ad fsd_loc = udf_get_long_ad(ump->logical_vol + LVD_FSD);
	uint64_t fsd_len = fsd_loc.len;
	int links = 0, error = 0;
	while (fsd_len > 0) {
		uint32_t sector, dummy;
		if (udf_translate_vtop(ump, &fsd_loc, &sector, &dummy) != 0)
			break;
		uint8_t *dscr;
		error = udf_read_phys_dscr(ump, sector, &dscr);
		if (error || dscr == nullptr || udf_tagid(dscr) == TAGID_TERM) {
			// A terminator, blank sector or read error ends the sequence without failing the
			// mount, provided that a file set was found earlier.
			udf_free_dscr(dscr);
			error = 0;
			break;
		}
		if (udf_tagid(dscr) != TAGID_FSD) {
			udf_free_dscr(dscr);
			return ENOENT;
		}
		replace(&ump->fileset_desc, dscr);
		fsd_loc.lb_num++;
		// dscr now belongs to fileset_desc but remains valid until the next replace.
		const struct long_ad next = udf_get_long_ad(dscr + FSD_NEXT);
		if (next.len != 0) {
			// A descriptor pointing at itself must not hold the mount.
			if (++links > 99)
				return EINVAL;
			fsd_loc = next;
			fsd_len = next.len;
		} else
			fsd_len = fsd_len > ump->sector_size ? fsd_len - ump->sector_size : 0;
	}
	if (ump->fileset_desc == nullptr)
		return ENOENT;
	// Gives the file set the name held in logical_vol. A name taken from a VAT was written there
	// before the file set existed, so this call carries it over.
	udf_update_logvolname(ump, ump->logical_vol + LVD_ID);
	struct long_ad root = udf_get_long_ad(ump->fileset_desc + FSD_ROOT);
	struct udf_node *node;
	error = udf_get_node(ump, &root, &node);
	if (error)
		return ENOENT;
	// The root was loaded only to prove that it is readable, and no reference is kept.
	vput(node->vnode);
	struct long_ad stream = udf_get_long_ad(ump->fileset_desc + FSD_STREAM);
	if (stream.len != 0) {
		printf("udf_read_rootdirs: streamdir defined ");
		if (udf_get_node(ump, &stream, &node) != 0)
			printf("but error in streamdir reading\n");
		else {
			printf("but ignored\n");
			vput(node->vnode);
		}
	}
	return 0;
}

namespace {

// Ranges are half open: 0-100 and 100-200 do not overlap.
bool
overlaps(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1)
{
	return a0 < b1 && b0 < a1;
}

} // namespace

// Chooses the tracks that receive data and metadata writes, refreshing the disc information first.
// It needs the partition maps and, for a metadata partition, the loaded metadata node. When
// several tracks qualify, the last one wins.
int
udf_search_writing_tracks(struct udf_mount *ump)
{
	int error = udf_update_discinfo(ump);
	if (error)
		return error;
	struct mmc_track_info ti;
	memset(&ti, 0, sizeof(ti));
	ti.tracknr = ump->discinfo.first_track;
	error = udf_update_trackinfo(ump, &ti);
	if (error)
		return error;
	ump->data_track = ti;
	ump->metadata_track = ti;
	if (ump->discinfo.num_tracks <= 1)
		return 0;
	const uint8_t *dpd = ump->partitions[ump->vtop[ump->data_part]];
	const uint8_t *npd = ump->partitions[ump->vtop[ump->node_part]];
	const uint32_t na = ump->vtop_alloc[ump->node_part];
	const bool meta = na == ALLOC_METABITMAP || na == ALLOC_METASEQUENTIAL;
	for (int tracknr = ump->discinfo.first_track; tracknr <= ump->discinfo.num_tracks;
	    tracknr++) {
		memset(&ti, 0, sizeof(ti));
		ti.tracknr = (uint16_t)tracknr;
		if (udf_update_trackinfo(ump, &ti) != 0)
			continue;
		if (ti.flags & MMC_TRACKINFO_DAMAGED) {
			struct mmc_operation op;
			memset(&op, 0, sizeof(op));
			op.operation = MMC_OP_REPAIRTRACK;
			op.mmc_profile = ump->discinfo.mmc_profile;
			op.tracknr = (uint16_t)tracknr;
			if (VOP_IOCTL(ump->devvp, UDF_MMC_OPERATION, &op, FKIOCTL, NOCRED) != 0)
				printf("Drive can't explicitly repair damaged track %d, but it might "
				    "autorepair\n", tracknr);
			// The track is queried again, since a repair may have changed its state and writable
			// address.
			memset(&ti, 0, sizeof(ti));
			ti.tracknr = (uint16_t)tracknr;
			if (udf_update_trackinfo(ump, &ti) != 0)
				continue;
		}
		// A track without a valid next writable address cannot take writes.
		if (!(ti.flags & MMC_TRACKINFO_NWA_VALID))
			continue;
		const uint64_t t0 = ti.track_start, t1 = t0 + ti.track_size;
		if (dpd != nullptr && overlaps(t0, t1, udf_rw32(dpd + 188),
		    (uint64_t)udf_rw32(dpd + 188) + udf_rw32(dpd + 192)))
			ump->data_track = ti;
		if (!meta) {
			ump->metadata_track = ti;
			continue;
		}
		if (npd == nullptr || ump->metadata_node == nullptr)
			continue;
		const uint64_t p0 = udf_rw32(npd + 188);
		if (!overlaps(t0, t1, p0, p0 + udf_rw32(npd + 192)))
			continue;
		// Some extent of the metadata file must lie wholly in the track.
		struct udf_node *mn = ump->metadata_node;
		// The node stays locked while its allocation descriptors are walked, and both exits of the
		// loop reach the unlock.
		udf_lock_node(mn, 0, __FILE__, __LINE__);
		for (int slot = 0;; slot++) {
			struct long_ad s_ad;
			int eof;
			udf_get_adslot(mn, slot, &s_ad, &eof);
			if (eof)
				break;
			const uint64_t e0 = p0 + s_ad.lb_num;
			// The low 30 bits of the length are bytes and the top two give the extent type. The
			// size is rounded up to whole blocks: 5000 bytes in 2048-byte blocks take 3.
			const uint64_t e1 = e0 + ((s_ad.len & 0x3FFFFFFF) + ump->lb_size - 1) / ump->lb_size;
			if (e0 >= t0 && e1 <= t1) {
				ump->metadata_track = ti;
				break;
			}
		}
		udf_unlock_node(mn, 0);
	}
	// Checked at the end because both choices began as the first track, which may not be writable
	// if no better track was found.
	if (!(ump->data_track.flags & MMC_TRACKINFO_NWA_VALID) ||
	    !(ump->metadata_track.flags & MMC_TRACKINFO_NWA_VALID))
		return EROFS;
	return 0;
}
