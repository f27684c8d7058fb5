// The boot sector of a FAT volume: its parameter block checked and turned
// into the geometry of the volume record, the FAT type chosen, and the
// FSInfo sector of FAT32 taken or dropped. Counts on the volume are not
// trusted: anything that would make a shift negative, a count wrap or a
// walk start outside the FAT is refused here.

#include "fs/msdosfs/msdosfsmount.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {

u_int
le16(const uint8_t *p)
{
	return p[0] | (u_int)p[1] << 8;
}

uint32_t
le32(const uint8_t *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool
powerof2(uint64_t x)
{
	return x != 0 && (x & (x - 1)) == 0;
}

u_int
lowbit(uint32_t x)
{
	return (u_int)__builtin_ctz(x);
}

} // namespace

int
msdosfs_bpb_check(struct msdosfsmount *pmp, const uint8_t *bs, u_int devsecsize, uint64_t devsectors)
{
	bool gemdos = (pmp->pm_flags & FATMNT_GEMDOS) != 0;
	if (!gemdos && (bs[510] != 0x55 || bs[511] != 0xaa))
		return EINVAL;

	uint64_t bps = le16(bs + 11);
	uint64_t spc = bs[13];
	uint64_t reserved = le16(bs + 14);
	pmp->pm_fat_count = bs[16];
	pmp->pm_root_entries = (uint16_t)le16(bs + 17);
	uint64_t total16 = le16(bs + 19);
	pmp->pm_media_byte = bs[21];
	uint64_t fatsize = le16(bs + 22);
	pmp->pm_sectors_per_track = (uint16_t)le16(bs + 24);
	pmp->pm_head_count = (uint16_t)le16(bs + 26);
	if (!gemdos && (bps == 0 || spc == 0 || pmp->pm_sectors_per_track > 63))
		return EINVAL;

	uint64_t total32 = le32(bs + 32);
	uint64_t total, hidden;
	if (total16 != 0) {
		total = total16;
		hidden = le16(bs + 28);
	} else {
		total = total32;
		hidden = le32(bs + 28);
	}

	bool fat32 = pmp->pm_root_entries == 0;
	if (fat32) {
		if (total16 != 0 || fatsize != 0 || le16(bs + 42) != 0)
			return EINVAL;
		pmp->pm_fat_mask = FAT32_MASK;
		pmp->pm_fat_mult = 4;
		pmp->pm_fat_div = 1;
		fatsize = le32(bs + 36);
		u_int ext = le16(bs + 40);
		if ((ext & 0x80) != 0)
			pmp->pm_active_fat = ext & 0x0f;
		else
			pmp->pm_flags |= FATMNT_MIRROR;
	} else {
		pmp->pm_flags |= FATMNT_MIRROR;
	}

	if (gemdos) {
		if (fat32 || !powerof2(spc) || bps < devsecsize || !powerof2(bps) || total == 0)
			return EINVAL;
		uint64_t ratio = bps / devsecsize;
		if (devsectors != 0 && devsectors < total * ratio)
			return EINVAL;
		spc *= ratio;
		reserved *= ratio;
		total *= ratio;
		hidden *= ratio;
		fatsize *= ratio;
		bps = devsecsize;
	}

	// A sector must be 512 to 32768 bytes and a power of two, or block
	// numbers would need a negative shift.
	if (!powerof2(bps) || bps < 512 || bps > 32768)
		return EINVAL;
	if (fatsize == 0)
		return EINVAL;

	uint64_t data_start;
	if (fat32) {
		pmp->pm_rootdir_start = le32(bs + 44);
		pmp->pm_rootdir_sectors = 0;
		data_start = reserved + pmp->pm_fat_count * fatsize;
		pmp->pm_fsinfo_sector = le16(bs + 48);
	} else {
		uint64_t rootdir = reserved + pmp->pm_fat_count * fatsize;
		uint64_t rootsecs = ((uint64_t)pmp->pm_root_entries * 32 + bps - 1) / bps;
		pmp->pm_rootdir_start = (uint32_t)rootdir;
		pmp->pm_rootdir_sectors = (uint32_t)rootsecs;
		data_start = rootdir + rootsecs;
		pmp->pm_fsinfo_sector = 0;
	}
	// A data area starting at or past the end leaves no clusters, and
	// the count below would wrap.
	if (data_start >= total)
		return EINVAL;

	uint64_t clusterbytes = spc * bps;
	if (!powerof2(clusterbytes) || clusterbytes > 0x80000000ull)
		return EINVAL;

	pmp->pm_bytes_per_sector = (uint32_t)bps;
	pmp->pm_sectors_per_cluster = (uint32_t)spc;
	pmp->pm_reserved_sectors = (uint32_t)reserved;
	pmp->pm_total_sectors = (uint32_t)total;
	pmp->pm_hidden_sectors = (uint32_t)hidden;
	pmp->pm_fat_sectors = (uint32_t)fatsize;
	pmp->pm_fat_start = (uint32_t)reserved;
	pmp->pm_data_start = (uint32_t)data_start;
	pmp->pm_cluster_count = (uint32_t)((total - data_start) / spc);
	pmp->pm_max_cluster = pmp->pm_cluster_count + 1;
	uint64_t fatbytes = bps * fatsize;
	pmp->pm_fat_bytes = fatbytes > 0xffffffffull ? 0xffffffffu : (uint32_t)fatbytes;

	if (!fat32) {
		bool fat12 = gemdos ? pmp->pm_cluster_count <= 4078 : pmp->pm_max_cluster <= 4084;
		if (fat12) {
			pmp->pm_fat_mask = FAT12_MASK;
			pmp->pm_fat_mult = 3;
			pmp->pm_fat_div = 2;
		} else {
			pmp->pm_fat_mask = FAT16_MASK;
			pmp->pm_fat_mult = 2;
			pmp->pm_fat_div = 1;
		}
	}

	// Clusters beyond the entries the FAT holds cannot be mapped.
	uint64_t entries = fatbytes * pmp->pm_fat_div / pmp->pm_fat_mult;
	if (entries < 3)
		return EINVAL;
	if (pmp->pm_max_cluster > entries - 1)
		pmp->pm_max_cluster = (uint32_t)(entries - 1);

	if (fat32 && (pmp->pm_rootdir_start < 2 || pmp->pm_rootdir_start > pmp->pm_max_cluster))
		return EINVAL;

	if (FAT12(pmp))
		pmp->pm_fatblock_bytes = 3 * (uint32_t)bps;
	else
		pmp->pm_fatblock_bytes = 65536;
	pmp->pm_fatblock_sectors = pmp->pm_fatblock_bytes / (uint32_t)bps;
	pmp->pm_sector_shift = lowbit((uint32_t)bps);
	pmp->pm_cluster_bytes = (uint32_t)clusterbytes;
	pmp->pm_cluster_shift = lowbit((uint32_t)clusterbytes);
	pmp->pm_cluster_offmask = (uint32_t)clusterbytes - 1;
	return 0;
}

void
msdosfs_fsinfo_check(struct msdosfsmount *pmp, const uint8_t *fp)
{
	static const uint8_t trail[4] = {0x00, 0x00, 0x55, 0xaa};
	bool ok = memcmp(fp, "RRaA", 4) == 0 && memcmp(fp + 484, "rrAa", 4) == 0 &&
	    memcmp(fp + 508, trail, 4) == 0;
	if (ok && pmp->pm_bytes_per_sector >= 1024)
		ok = memcmp(fp + 1020, trail, 4) == 0;
	if (!ok) {
		pmp->pm_fsinfo_sector = 0;
		return;
	}
	pmp->pm_next_free = le32(fp + 492);
	if (pmp->pm_next_free == 0xffffffffu)
		pmp->pm_fsinfo_sector = 0;
}
