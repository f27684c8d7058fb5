// The board's disk labels: a native label on its own, or inside the
// system's partition of an Acorn FileCore disc or of a PC master boot
// record; with only a master boot record, a label made from its entries.

#include "sys/disklabel.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {
// Finds, reads, checks and rewrites the label that describes a disk's partitions. Reading and
// writing search alike: the FileCore boot block first, the master boot record only when that
// block's checksum does not match, and then a scan of the sector at the offset found, or 0, plus
// LABELSECTOR. Without a cpu_disklabel record the offset stays 0. Each function that does I/O sets
// up and releases its own label_io, whose single buffer is overwritten by every read.
constexpr int FILECORE_BOOT_SECTOR = 6;
constexpr int FILECORE_DISCREC = 448;
// Partition types of a FileCore boot block: the system's own partition
// ("B"), or a partition table whose entries name the system's partition.
constexpr uint8_t PARTITION_FORMAT_NATIVE = 0x42;
constexpr uint8_t PARTITION_FORMAT_TABLE = 2;
constexpr int PTABLE_NPART = 8;
constexpr int PTABLE_HDR = 8;
constexpr int PTABLE_ENTRY = 28;

uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// One sector of I/O through the driver's strategy routine.
struct label_io {
	struct buf *bp;
	uint8_t *data;
	int size;
};

void
label_io_init(struct label_io *io, dev_t dev, int secsize)
{
	// At least 512 bytes, zeroed, since the boot block checks look at fixed offsets up to 511 even
	// when a sector is smaller.
	io->size = secsize < 512 ? 512 : secsize;
	io->data = (uint8_t *)kmem_zalloc((size_t)io->size, KM_SLEEP);
	io->bp = getiobuf(nullptr, true);
	io->bp->b_dev = dev;
}

void
label_io_fini(struct label_io *io)
{
	putiobuf(io->bp);
	kmem_free(io->data, (size_t)io->size);
}

// Sector numbers are in label sectors; the buffer counts 512-byte blocks.
int
label_io_do(struct label_io *io, disk_strategy_t strat, const struct disklabel *lp,
    daddr_t sector, bool write)
{
	struct buf *bp = io->bp;
	uint32_t secsize = lp->d_secsize;
	// With 2048-byte sectors, sector 6 is block 24; with 256-byte ones it is block 3. A zero
	// sector size would divide by zero, so readdisklabel fills in 512 first.
	bp->b_blkno = secsize >= 512 ? sector * (secsize / 512) : sector / (512 / secsize);
	bp->b_bcount = (int)secsize;
	bp->b_bufsize = (int)secsize;
	bp->b_data = io->data;
	bp->b_resid = 0;
	bp->b_error = 0;
	bp->b_flags = write ? B_WRITE : B_READ;
	bp->b_oflags &= ~BO_DONE;
	bp->b_cflags |= BC_BUSY;
	bp->b_cylinder = lp->d_secpercyl ? (int)(sector / lp->d_secpercyl) : 0;
	(*strat)(bp);
	return biowait(bp);
}

// The first valid label in a sector, at any 4-byte offset.
struct disklabel *
find_label(uint8_t *data, uint32_t secsize, bool *corrupted)
{
	for (uint32_t off = 0; off + sizeof(struct disklabel) <= secsize; off += 4) {
		struct disklabel *dlp = (struct disklabel *)(data + off);
		if (dlp->d_magic != DISKMAGIC || dlp->d_magic2 != DISKMAGIC)
			continue;
		// Deliberately refused: a label of more than 8 partitions would
		// name partitions no minor number reaches.
		if (dlp->d_npartitions <= MAXPARTITIONS && dkcksum(dlp) == 0)
			return dlp;
		// Both magics matched but the count or checksum did not. The scan goes on, since a valid
		// label may follow.
		if (corrupted != nullptr)
			*corrupted = true;
	}
	return nullptr;
}
}

// Adds the first 511 bytes and folds the sum into 1 to 255: 256 gives 1, and 510 gives 255 rather
// than 0. Callers compare the result with byte 511.
uint32_t
filecore_checksum(const uint8_t *block)
{
	bool same = true;
	for (int i = 1; i < 512; i++)
		if (block[i] != block[0]) {
			same = false;
			break;
		}
	// No byte can equal this value, so a uniform block never passes. Without it a block filled
	// with 0xFF would: 511 * 255 folds to 255, its own last byte.
	if (same)
		return 0xFFFFFFFF;
	uint32_t sum = 0;
	for (int i = 0; i < 511; i++)
		sum += block[i];
	return sum - ((sum - 1) / 255) * 255;
}

// The FileCore boot block's partition: its first sector and cylinder.
static void
filecore_partition(const uint8_t *bb, int *cylp, int *offp)
{
	// Cylinder 100 with 4 heads and 32 sectors per track gives sector 12800.
	int cyl = bb[509] | bb[510] << 8;
	int nsect = bb[FILECORE_DISCREC + 1];
	int heads = bb[FILECORE_DISCREC + 2];
	*cylp = cyl;
	*offp = cyl * heads * nsect;
}

// Returns 0 only when the checksum does not match, which sends readdisklabel on to the master boot
// record. An I/O error or unusable block returns 1 with a message, ending the search.
int
filecore_label_read(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep, const char **msgp, int *cylp, int *label_offp)
{
	(void)osdep;
	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	int found = 1;
	if (label_io_do(&io, strat, lp, FILECORE_BOOT_SECTOR, false) != 0) {
		*msgp = "filecore boot block I/O error";
		goto out;
	}
	if (filecore_checksum(io.data) != io.data[511]) {
		found = 0;
		goto out;
	}
	switch (io.data[508]) {
	case PARTITION_FORMAT_NATIVE:
		filecore_partition(io.data, cylp, label_offp);
		break;
	case PARTITION_FORMAT_TABLE: {
		int cyl, off;
		// Taken from the boot block now, because the next read replaces it with the partition
		// table in the same buffer.
		filecore_partition(io.data, &cyl, &off);
		if (label_io_do(&io, strat, lp, off, false) != 0) {
			*msgp = "disk label I/O error";
			break;
		}
		*msgp = "Zorvex partition identifier string not found.";
		// The message set above is withdrawn on a match, so a table without a known name leaves it
		// standing.
		for (int i = 0; i < PTABLE_NPART; i++) {
			const uint8_t *ent = io.data + PTABLE_HDR + i * PTABLE_ENTRY;
			char name[17];
			memcpy(name, ent + 12, 16);
			name[16] = '\0';
			if (strcmp(name, "Vantrel") == 0 || strcmp(name, "Zorvex") == 0 ||
			    strcmp(name, "Empty:") == 0) {
				*label_offp = (int)le32(ent);
				*cylp = lp->d_secpercyl ? *label_offp / (int)lp->d_secpercyl : 0;
				*msgp = nullptr;
				break;
			}
		}
		break;
	}
	default:
		*msgp = "Invalid partition format";
		break;
	}
out:
	label_io_fini(&io);
	return found;
}

// Fills partitions from the table's entries and points the label search at the first
// MBR_PTYPE_ZORVEX entry, if there is one. A label found later replaces the entries made here.
int
mbr_label_read(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep, const char **msgp, int *cylp, int *label_offp)
{
	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	int found = 1;
	if (label_io_do(&io, strat, lp, 0, false) != 0) {
		*msgp = "dos partition I/O error";
		goto out;
	}
	if (io.data[MBR_MAGIC_OFFSET] != 0x55 || io.data[MBR_MAGIC_OFFSET + 1] != 0xAA) {
		found = 0;
		goto out;
	}
	{
		memcpy(osdep->mbrparts, io.data + MBR_PART_OFFSET, sizeof(osdep->mbrparts));
		struct mbr_partition *ours = nullptr;
		bool used = false;
		for (int i = 0; i < MBR_PART_COUNT; i++) {
			struct mbr_partition *mp = &osdep->mbrparts[i];
			if (mp->mbrp_type == MBR_PTYPE_ZORVEX && ours == nullptr)
				ours = mp;
			// The sum below is taken in 64 bits: start 0xFFFFFFFF with size 2 would come to 1 in
			// 32 bits and pass.
			uint32_t start = le32(mp->mbrp_start), size = le32(mp->mbrp_size);
			// Entries that run past the unit, or wrap, are left out.
			if (mp->mbrp_type == 0 || (uint64_t)start + size > lp->d_secperunit)
				continue;
			struct partition *pp = &lp->d_partitions[4 + i];
			pp->p_offset = start;
			pp->p_size = size;
			pp->p_fstype = (uint8_t)xlat_mbr_fstype(mp->mbrp_type);
			used = true;
		}
		if (used) {
			lp->d_npartitions = MAXPARTITIONS;
			memset(lp->d_typename, 0, sizeof(lp->d_typename));
			strncpy(lp->d_typename, "fictitious-MBR", sizeof(lp->d_typename));
		}
		// Bits 6 and 7 of the sector byte are bits 8 and 9 of the cylinder: 0x34 with sector byte
		// 0x41 gives 0x134.
		if (ours != nullptr) {
			*label_offp = (int)le32(ours->mbrp_start);
			*cylp = ours->mbrp_scyl | (ours->mbrp_ssect & 0xc0) << 2;
		}
	}
out:
	label_io_fini(&io);
	return found;
}

// Returns null or a message. Null does not prove that a label was found: with no candidate at all,
// lp keeps its defaults or the entries made from the master boot record.
const char *
readdisklabel(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep)
{
	if (lp->d_secsize == 0)
		lp->d_secsize = 512;
	if (lp->d_secperunit == 0)
		lp->d_secperunit = 0x1FFFFFFF;
	if (lp->d_npartitions < RAW_PART + 1)
		lp->d_npartitions = RAW_PART + 1;
	if (lp->d_partitions[RAW_PART].p_size == 0) {
		lp->d_partitions[RAW_PART].p_fstype = FS_UNUSED;
		lp->d_partitions[RAW_PART].p_offset = 0;
		lp->d_partitions[RAW_PART].p_size = 0x1FFFFFFF;
	}

	const char *msg = nullptr;
	int cyl = 0, labeloff = 0;
	if (osdep != nullptr) {
		if (!filecore_label_read(dev, strat, lp, osdep, &msg, &cyl, &labeloff))
			mbr_label_read(dev, strat, lp, osdep, &msg, &cyl, &labeloff);
		if (msg != nullptr)
			return msg;
	}

	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	if (label_io_do(&io, strat, lp, (daddr_t)labeloff + LABELSECTOR, false) != 0) {
		label_io_fini(&io);
		return "disk label I/O error";
	}
	bool corrupted = false;
	struct disklabel *dlp = find_label(io.data, lp->d_secsize, &corrupted);
	if (dlp != nullptr) {
		memcpy(lp, dlp, sizeof(*lp));
		corrupted = false;
	}
	if (corrupted)
		msg = "disk label corrupted";

	if (dlp != nullptr && osdep != nullptr && (lp->d_flags & D_BADSECT)) {
		// Copies of the table sit on even sectors of the last track, at most five: with 1000
		// sectors and 20 per track, 980 to 988. Only a read error moves on to the next copy; a
		// readable one, good or bad, settles the message.
		for (uint32_t i = 0; i < 10 && i < lp->d_nsectors; i += 2) {
			daddr_t sector = (daddr_t)lp->d_secperunit - lp->d_nsectors + i;
			if (label_io_do(&io, strat, lp, sector, false) != 0) {
				msg = "bad sector table I/O error";
				continue;
			}
			const struct dkbad *db = (const struct dkbad *)io.data;
			if (db->bt_mbz != 0 || db->bt_flag != DKBAD_MAGIC) {
				msg = "bad sector table corrupted";
				break;
			}
			memcpy(&osdep->bad, db, sizeof(osdep->bad));
			msg = nullptr;
			break;
		}
	}
	label_io_fini(&io);
	return msg;
}

// Checks the new label against the old one and installs it in memory; nothing is written to disk.
// On error *olp is untouched, though *nlp may already have been changed.
int
setdisklabel(struct disklabel *olp, struct disklabel *nlp, u_long openmask,
    struct cpu_disklabel *osdep)
{
	(void)osdep;
	if (nlp->d_secpercyl == 0 || nlp->d_secsize == 0 || (nlp->d_secsize % 512) != 0)
		return EINVAL;
	if (nlp->d_magic == 0xFFFFFFFF) {
		*olp = *nlp;
		return 0;
	}
	// More than 8 partitions is a deliberate refusal, as on reading.
	if (nlp->d_magic != DISKMAGIC || nlp->d_magic2 != DISKMAGIC ||
	    nlp->d_npartitions > MAXPARTITIONS || dkcksum(nlp) != 0)
		return EINVAL;
	for (int i = 0; openmask != 0 && i < MAXPARTITIONS; i++, openmask >>= 1) {
		if ((openmask & 1) == 0)
			continue;
		if (i >= nlp->d_npartitions)
			return EBUSY;
		struct partition *opp = &olp->d_partitions[i], *npp = &nlp->d_partitions[i];
		// An open partition may grow, but moving or shrinking it would pull sectors from under its
		// user.
		if (npp->p_offset != opp->p_offset || npp->p_size < opp->p_size)
			return EBUSY;
		if (npp->p_fstype == FS_UNUSED && opp->p_fstype != FS_UNUSED) {
			npp->p_fstype = opp->p_fstype;
			npp->p_fsize = opp->p_fsize;
			npp->p_frag = opp->p_frag;
			npp->p_cpg = opp->p_cpg;
		}
	}
	// The fields copied above change the sum. The checksum field is itself summed, so it has to be
	// zero first.
	nlp->d_checksum = 0;
	nlp->d_checksum = dkcksum(nlp);
	*olp = *nlp;
	return 0;
}

// Returns 1 with the position, 0 when the checksum does not match, or a negated error. Only the
// native format is accepted; a partition table ends writedisklabel with error 1.
int
filecore_label_locate(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep, int *cylp, int *offp)
{
	(void)osdep;
	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	int rv;
	int error = label_io_do(&io, strat, lp, FILECORE_BOOT_SECTOR, false);
	if (error != 0)
		rv = -error;
	else if (filecore_checksum(io.data) != io.data[511])
		rv = 0;
	else if (io.data[508] == PARTITION_FORMAT_NATIVE) {
		filecore_partition(io.data, cylp, offp);
		rv = 1;
	} else {
		printf("writedisklabel: Invalid partition format\n");
		rv = -1;
	}
	label_io_fini(&io);
	return rv;
}

// Returns 0, leaving the offset alone, when the signature or the partition is missing;
// writedisklabel then uses the label sector counted from the start of the unit.
int
mbr_label_locate(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep, int *cylp, int *offp)
{
	(void)osdep;
	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	int rv = 0;
	int error = label_io_do(&io, strat, lp, 0, false);
	if (error != 0)
		rv = -error;
	else if (io.data[MBR_MAGIC_OFFSET] == 0x55 && io.data[MBR_MAGIC_OFFSET + 1] == 0xAA) {
		for (int i = 0; i < MBR_PART_COUNT; i++) {
			const struct mbr_partition *mp = (const struct mbr_partition *)(io.data +
			    MBR_PART_OFFSET + i * (int)sizeof(struct mbr_partition));
			if (mp->mbrp_type == MBR_PTYPE_ZORVEX) {
				*offp = (int)le32(mp->mbrp_start);
				*cylp = mp->mbrp_scyl | (mp->mbrp_ssect & 0xc0) << 2;
				rv = 1;
				break;
			}
		}
	}
	label_io_fini(&io);
	return rv;
}

// Replaces an existing label only: the sector is read first, and ESRCH comes back when it holds no
// valid label.
int
writedisklabel(dev_t dev, disk_strategy_t strat, struct disklabel *lp,
    struct cpu_disklabel *osdep)
{
	int cyl = 0, off = 0;
	if (osdep != nullptr) {
		int rv = filecore_label_locate(dev, strat, lp, osdep, &cyl, &off);
		if (rv == 0)
			rv = mbr_label_locate(dev, strat, lp, osdep, &cyl, &off);
		if (rv < 0)
			return -rv;
	}
	struct label_io io;
	label_io_init(&io, dev, (int)lp->d_secsize);
	daddr_t sector = (daddr_t)off + LABELSECTOR;
	int error = label_io_do(&io, strat, lp, sector, false);
	if (error == 0) {
		struct disklabel *dlp = find_label(io.data, lp->d_secsize, nullptr);
		if (dlp == nullptr)
			error = ESRCH;
		else {
			// Overwriting just the label inside the sector read keeps the bytes around it.
			memcpy(dlp, lp, sizeof(*lp));
			error = label_io_do(&io, strat, lp, sector, true);
		}
	}
	label_io_fini(&io);
	return error;
}
