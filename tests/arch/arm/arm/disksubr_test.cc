// The board's disk labels on images that sfdisk made or that hold a label
// we placed: the label made from a master boot record, native labels at
// any 4-byte offset, corrupt labels, writing over an existing label only,
// and replacing the in-core label under open partitions.

#include "tests/kern/disk/disk_env.h"
#include "tests/kern/disk/image_peer.h"
#include "tests/runner/ktest.h"
#include "sys/disklabel.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {

// The test unit's length in sectors; at 512 bytes each the image is 1 MiB. It also gives the
// labels their d_secperunit and raw partition size, so they agree with the unit that tdisk_attach
// makes.
constexpr uint64_t NSECT = 2048;

// With a null command no image is made, and the test places its own bytes in sc_data. Otherwise
// the command's output image fills the unit from sector 0 to its end.
struct tdisk_softc *
disk_with(const char *cmd)
{
	disk_boot(false);
	struct tdisk_softc *sc = tdisk_attach(0, NSECT, 512);
	if (cmd != nullptr)
		KT_EXPECT(imagepeer_make(cmd, sc->sc_data, NSECT * 512));
	return sc;
}

// Builds a label whose checksum holds. Partition 0 covers sectors 100 to 1099 and partition 1
// sectors 1100 to 1299. The same entries are filled in whatever npart is, so a count of 1 drops
// partition 1 without clearing its entry. A caller that changes a field afterwards must redo the
// checksum if the label is to stay valid.
void
make_label(struct disklabel *lp, int npart)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	lp->d_secsize = 512;
	lp->d_nsectors = 32;
	lp->d_ntracks = 64;
	lp->d_secpercyl = 2048;
	lp->d_secperunit = NSECT;
	memcpy(lp->d_packname, "testpack", 8);
	lp->d_npartitions = (uint16_t)npart;
	lp->d_partitions[0] = {1000, 100, 1024, FS_FFS, 8, 16};
	lp->d_partitions[1] = {200, 1100, 0, FS_SWAP, 0, 0};
	lp->d_partitions[RAW_PART] = {(uint32_t)NSECT, 0, 0, FS_UNUSED, 0, 0};
	// The sum covers the checksum field too, so the field has to be zero while it is computed.
	// Once the result is stored, summing the label again gives 0.
	lp->d_checksum = 0;
	lp->d_checksum = dkcksum(lp);
}

// The caller's label before a read: defaults only.
void
fresh(struct disklabel *lp, struct cpu_disklabel *osdep)
{
	// Clearing both records keeps the results of an earlier read from satisfying the checks of the
	// next one. A test that wants a smaller unit lowers d_secperunit after this call.
	memset(lp, 0, sizeof(*lp));
	memset(osdep, 0, sizeof(*osdep));
	lp->d_secperunit = NSECT;
}

} // namespace

KTEST(disklabel, mbr_with_one_fat_partition_gives_a_fictitious_label)
{
	struct tdisk_softc *sc = disk_with("echo 'start=63, size=1000, type=c' | sfdisk -q %s");
	struct disklabel lab;
	struct cpu_disklabel osdep;
	fresh(&lab, &osdep);
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	// Fifteen bytes take in the terminating NUL, so a longer name would fail as well.
	KT_EXPECT_EQ(memcmp(lab.d_typename, "fictitious-MBR", 15), 0);
	KT_EXPECT_EQ(lab.d_npartitions, 8);
	// Entry 0 of the master boot record appears as partition 4 and entry 1 as partition 5, which
	// is why the unused second entry shows up as a size of 0 there.
	KT_EXPECT_EQ(lab.d_partitions[4].p_offset, 63u);
	KT_EXPECT_EQ(lab.d_partitions[4].p_size, 1000u);
	KT_EXPECT_EQ(lab.d_partitions[4].p_fstype, FS_MSDOS);
	KT_EXPECT_EQ(lab.d_partitions[5].p_size, 0u);
	KT_EXPECT_EQ(osdep.mbrparts[0].mbrp_type, 0x0c);
	// The label was looked for in sector 1 and nothing was written.
	KT_EXPECT_EQ(sc->sc_writes, 0);
}

KTEST(disklabel, mbr_entry_past_the_unit_is_left_out)
{
	disk_with("printf 'start=63, size=100, type=83\\nstart=200, size=1800, type=83\\n' | "
	    "sfdisk -q %s");
	struct disklabel lab;
	struct cpu_disklabel osdep;
	fresh(&lab, &osdep);
	// The image really has 2048 sectors, so sfdisk accepts both entries; just the label claims
	// 1000. The first entry ends at 63 + 100 = 163 and fits, the second at 200 + 1800 = 2000 and
	// does not.
	lab.d_secperunit = 1000;
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	KT_EXPECT_EQ(lab.d_partitions[4].p_size, 100u);
	KT_EXPECT_EQ(lab.d_partitions[5].p_size, 0u);
}

KTEST(disklabel, mbr_entry_ending_on_the_last_sector_is_kept_one_more_is_not)
{
	// Sectors 200..999 end on the unit's last sector; 1000 lies past it.
	disk_with("printf 'start=200, size=800, type=83\\nstart=1000, size=1, type=83\\n' | "
	    "sfdisk -q %s");
	struct disklabel lab;
	struct cpu_disklabel osdep;
	fresh(&lab, &osdep);
	lab.d_secperunit = 1000;
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	KT_EXPECT_EQ(lab.d_partitions[4].p_offset, 200u);
	KT_EXPECT_EQ(lab.d_partitions[4].p_size, 800u);
	KT_EXPECT_EQ(lab.d_partitions[5].p_size, 0u);
	// The entry left out of the label is still handed back in the extension, which holds the boot
	// record's entries as they were read.
	KT_EXPECT_EQ(osdep.mbrparts[1].mbrp_type, 0x83);
}

KTEST(disklabel, native_label_at_any_four_byte_offset)
{
	struct tdisk_softc *sc = disk_with(nullptr);
	struct disklabel want;
	make_label(&want, 3);
	// Sector 1 starts at byte 512; the label is put 4 bytes into it, so a reader that tried just
	// the start of the sector would miss it.
	memcpy(sc->sc_data + 512 + 4, &want, sizeof(want));
	struct disklabel lab;
	struct cpu_disklabel osdep;
	fresh(&lab, &osdep);
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	KT_EXPECT_EQ(memcmp(&lab, &want, sizeof(want)), 0);
	// Without the extension too.
	fresh(&lab, &osdep);
	// A null extension must be accepted, and the label in sector 1 still found.
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, nullptr) == nullptr);
	KT_EXPECT_EQ(lab.d_partitions[0].p_offset, 100u);
}

KTEST(disklabel, label_inside_the_systems_mbr_partition)
{
	struct tdisk_softc *sc = disk_with("echo 'start=256, size=1500, type=a9' | sfdisk -q %s");
	struct disklabel want;
	make_label(&want, 3);
	// The label sector counts from the start of the partition: 256 + 1 = 257. The pack name then
	// proves that this label was used and not one made up from the boot record.
	memcpy(sc->sc_data + 257 * 512, &want, sizeof(want));
	struct disklabel lab;
	struct cpu_disklabel osdep;
	fresh(&lab, &osdep);
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	KT_EXPECT_EQ(memcmp(lab.d_packname, "testpack", 8), 0);
}

KTEST(disklabel, corrupt_labels)
{
	struct tdisk_softc *sc = disk_with(nullptr);
	struct disklabel bad;
	struct disklabel lab;
	struct cpu_disklabel osdep;
	// Nine partitions, then a wrong checksum.
	make_label(&bad, 9);
	memcpy(sc->sc_data + 512, &bad, sizeof(bad));
	fresh(&lab, &osdep);
	KT_EXPECT_STREQ(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep),
	    "disk label corrupted");
	make_label(&bad, 3);
	// One flipped bit after make_label has summed the label leaves the magic numbers and the
	// partition count valid, so the checksum is the one thing left to reject it.
	bad.d_checksum ^= 1;
	memcpy(sc->sc_data + 512, &bad, sizeof(bad));
	fresh(&lab, &osdep);
	KT_EXPECT_STREQ(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep),
	    "disk label corrupted");
	// A valid label later in the sector clears the message.
	struct disklabel good;
	make_label(&good, 3);
	// Offset 200 is a multiple of four, so the scan gets to it after rejecting the label at offset
	// 0.
	memcpy(sc->sc_data + 512 + 200, &good, sizeof(good));
	fresh(&lab, &osdep);
	KT_EXPECT(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep) == nullptr);
	// A read error.
	sc->sc_fail_blkno = 1;
	fresh(&lab, &osdep);
	KT_EXPECT_STREQ(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, nullptr),
	    "disk label I/O error");
	// This does not clear the failure but moves it to block 0, the boot record. With an extension
	// passed in, that block is read first and its error has a message of its own.
	sc->sc_fail_blkno = 0;
	fresh(&lab, &osdep);
	KT_EXPECT_STREQ(readdisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep),
	    "dos partition I/O error");
}

KTEST(disklabel, write_goes_only_over_an_existing_label)
{
	struct tdisk_softc *sc = disk_with("echo 'start=63, size=1000, type=c' | sfdisk -q %s");
	struct disklabel lab;
	struct cpu_disklabel osdep;
	make_label(&lab, 3);
	memset(&osdep, 0, sizeof(osdep));
	// The disk has a boot record but no label, so there is nothing to replace: the call must fail
	// before it writes.
	KT_EXPECT_EQ(writedisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep), ESRCH);
	KT_EXPECT_EQ(sc->sc_writes, 0);

	struct disklabel old;
	make_label(&old, 3);
	memcpy(sc->sc_data + 512 + 8, &old, sizeof(old));
	// The size now differs from the 1000 in the label on disk, so reading 1200 back shows that the
	// new label landed at the old one's offset, 8 bytes into the sector.
	lab.d_partitions[0].p_size = 1200;
	lab.d_checksum = 0;
	lab.d_checksum = dkcksum(&lab);
	KT_EXPECT_EQ(writedisklabel(tdisk_dev(0, RAW_PART), tdisk_strategy, &lab, &osdep), 0);
	KT_EXPECT_EQ(sc->sc_writes, 1);
	struct disklabel back;
	memcpy(&back, sc->sc_data + 512 + 8, sizeof(back));
	KT_EXPECT_EQ(back.d_partitions[0].p_size, 1200u);
	// The master boot record is untouched.
	KT_EXPECT_EQ(sc->sc_data[510], 0x55);
}

KTEST(disklabel, setdisklabel_under_open_partitions)
{
	struct disklabel cur, nl;
	make_label(&cur, 3);
	make_label(&nl, 3);
	nl.d_partitions[0].p_offset = 101;
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	// Bit n of the mask stands for open partition n. Moving partition 0 from sector 100 to 101
	// while it is open is refused, and the current label must stay as it was.
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 1 << 0, nullptr), EBUSY);
	KT_EXPECT_EQ(cur.d_partitions[0].p_offset, 100u);
	make_label(&nl, 3);
	// Growing an open partition at the same offset is allowed, here from 1000 to 1500 sectors. The
	// unused type lets the test see the old type carried over.
	nl.d_partitions[0].p_size = 1500;
	nl.d_partitions[0].p_fstype = FS_UNUSED;
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 1 << 0, nullptr), 0);
	KT_EXPECT_EQ(cur.d_partitions[0].p_size, 1500u);
	KT_EXPECT_EQ(cur.d_partitions[0].p_fstype, FS_FFS);	// kept from the open one
	// The carried-over type was not part of the sum in nl, so the checksum has to be computed
	// again after the merge for this to be 0.
	KT_EXPECT_EQ(dkcksum(&cur), 0);
	// Shrinking an open partition, or losing it.
	make_label(&nl, 3);
	nl.d_partitions[1].p_size = 10;
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 1 << 1, nullptr), EBUSY);
	// Partition 1 is open but lies beyond the new count of 1, which is refused just like shrinking
	// it.
	make_label(&nl, 1);
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 1 << 1, nullptr), EBUSY);
	// Bad labels.
	make_label(&nl, 3);
	nl.d_checksum ^= 1;
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 0, nullptr), EINVAL);
	make_label(&nl, 3);
	nl.d_secsize = 700;
	KT_EXPECT_EQ(setdisklabel(&cur, &nl, 0, nullptr), EINVAL);
}

KTEST(disklabel, filecore_checksum)
{
	uint8_t block[512];
	// A block filled with one repeated byte gives all ones in place of a sum, a value that cannot
	// be mistaken for the byte-sized results below.
	memset(block, 0x42, sizeof(block));
	KT_EXPECT_EQ(filecore_checksum(block), 0xFFFFFFFFu);
	memset(block, 0, sizeof(block));
	block[0] = 1;
	KT_EXPECT_EQ(filecore_checksum(block), 1u);
	memset(block, 0, sizeof(block));
	block[0] = 255;
	block[1] = 2;	// 257: ((257 - 1) mod 255) + 1
	KT_EXPECT_EQ(filecore_checksum(block), 2u);
	block[1] = 0;	// 255 stays 255, never 0
	KT_EXPECT_EQ(filecore_checksum(block), 255u);
}
