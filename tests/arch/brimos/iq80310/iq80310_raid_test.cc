// The boards' RAID component-label reader against a label written from
// the on-disk table by a script, on the test block device.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "lib/libkern/libkern.h"
#include "dev/raidframe/rf_raid.h"
#include "arch/brimos/iq80310/iq80310_raid.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

#include "tests/arch/brimos/iq80310/component_label.inc"

namespace {

// The label, then bytes that must stay as they were.
struct landing {
	ComponentLabel label;
	uint8_t after[64];
};

// The test device's block major with minor 0; the character major is fetched only because
// tbd_devsw returns both.
dev_t
tbd_dev()
{
	int bmaj, cmaj;
	tbd_devsw(&bmaj, &cmaj);
	return makedev((uint32_t)bmaj, 0);
}

// Sector size 0 must trip the assertion, so the missing device and vnode are not meant to be used.
void
read_with_no_sector_size(void *)
{
	struct landing l;
	(void)raidread_component_label(0, NODEV, nullptr, &l.label);
}

} // namespace

KTEST(iq80310_raid, a_label_is_read_at_16384_in_one_area_sized_transfer)
{
	bio_boot(8192);
	const dev_t dev = tbd_dev();
	struct vnode *vp = bio_vnode();
	// The transfer is 1024 bytes, or one sector where sectors are larger: 512 still reads 1024,
	// while 4096 reads 4096.
	const struct {
		unsigned secsize;
		int bcount;
	} cases[] = {{512, 1024}, {1024, 1024}, {2048, 2048}, {4096, 4096}};
	for (const auto &c : cases) {
		// The area past the label holds bytes a short copy would leave
		// and a long one would bring.
		memset(tbd_disk, 0xa5, sizeof(tbd_disk));
		memcpy(tbd_disk + 16384, component_label, sizeof(component_label));
		struct landing l;
		// This fill differs from the disk's 0xa5, so bytes copied past the label show up in after.
		memset(&l, 0x3c, sizeof(l));
		// Reset for each case, so a block number left by the previous read cannot pass.
		tbd_last_blkno = -1;
		const int reads = tbd_reads;
		KT_ASSERT(raidread_component_label(c.secsize, dev, vp, &l.label) == 0);
		KT_EXPECT_EQ(tbd_reads, reads + 1);
		// The label's place is fixed in bytes, so the block is 16384 / 512 = 32 for every sector
		// size.
		KT_EXPECT_EQ(tbd_last_blkno, 16384 / DEV_BSIZE);
		KT_EXPECT_EQ(tbd_last_bcount, c.bcount);
		KT_EXPECT(memcmp(&l.label, component_label, sizeof(component_label)) == 0);
		for (uint8_t b : l.after)
			KT_EXPECT_EQ(b, 0x3c);
	}
}

KTEST(iq80310_raid, the_label_fields_lie_where_the_disk_table_puts_them)
{
	bio_boot(8192);
	memset(tbd_disk, 0, sizeof(tbd_disk));
	memcpy(tbd_disk + 16384, component_label, sizeof(component_label));
	struct landing l;
	KT_ASSERT(raidread_component_label(512, tbd_dev(), bio_vnode(), &l.label) == 0);
	const ComponentLabel &cl = l.label;
// Pairs each member with the LABEL_ constant of the same name. Widening both sides to 64 bits lets
// signed and unsigned fields of different widths share one comparison.
#define FIELD(f) KT_EXPECT_EQ((int64_t)cl.f, (int64_t)LABEL_##f)
	FIELD(version);
	FIELD(serialNumber);
	FIELD(modCounter);
	FIELD(row);
	FIELD(column);
	FIELD(numRows);
	FIELD(numColumns);
	FIELD(clean);
	FIELD(status);
	FIELD(sectorsPerStripeUnit);
	FIELD(stripeUnitsPerParityUnit);
	FIELD(stripeUnitsPerReconUnit);
	FIELD(parityConfig);
	FIELD(maxOutstanding);
	FIELD(blockSize);
	FIELD(numBlocks);
	FIELD(partitionSize);
	FIELD(parityMapModCount);
	FIELD(parityMapFlags);
	FIELD(parityMapTickMs);
	FIELD(parityMapCooldown);
	FIELD(parityMapRegions);
	FIELD(autoconfigure);
	FIELD(rootPartition);
	FIELD(lastUnit);
	FIELD(configOrder);
	FIELD(numBlocksHi);
	FIELD(partitionSizeHi);
#undef FIELD
}

KTEST(iq80310_raid, a_zero_sector_size_fails_the_assertion)
{
	bio_boot(8192);
	const char *msg = panic_catch(read_with_no_sector_size, nullptr);
	// A null message means the call returned without a panic.
	KT_ASSERT(msg != nullptr);
	// The panic text quotes the failed expression, which ties it to the sector size check and not
	// to some other panic.
	KT_EXPECT(strstr(msg, "\"secsize\"") != nullptr);
}
