// Wedges: GPT discovery on images sgdisk made, checked against sgdisk's
// own listing; refused headers and entries; adding, deleting and listing;
// and I/O, size and dumps through the wedge device.

#include "tests/kern/disk/disk_env.h"
#include "tests/kern/disk/image_peer.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "dev/dkwedge/dkwedge_impl.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

namespace {

// Tests call disk_boot, attach memory-backed disks through gpt_disk and then drive the wedge code
// directly or through the block and character device switches. The medium is the plain byte array
// sc_data, so a test can partition it with an outside tool, patch it, and compare it with what I/O
// through a wedge returned. Console text is part of the result: console_take is called before a
// step to drop old output and after it to read the new. The list helper fills one shared array, so
// its contents last until the next call. NSECT sectors of 512 bytes make a 1 MiB disk.
constexpr uint64_t NSECT = 2048;

// These go to sgdisk as they stand. type_of compares case-sensitively with lower-case text, so it
// would not find them.
const char FFS_GUID[] = "49F48D5A-B10E-11DC-B99B-0019D1879648";
const char SWAP_GUID[] = "49F48D32-B10E-11DC-B99B-0019D1879648";
const char UNKNOWN_GUID[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// The wedge types of the GPT type GUIDs (lower case, as sgdisk -i shows
// them after the peer lowers them).
const char *
type_of(const char *guid)
{
	// Several GUIDs share one type, so the mapping cannot be turned round. A GUID put on a test
	// partition must be here too, unless an empty type is expected for it.
	static const struct { const char *g, *t; } tab[] = {
		{"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "msdos"},
		{"49f48d32-b10e-11dc-b99b-0019d1879648", "swap"},
		{"516e7cb5-6ecf-11d6-8ff8-00022d09712b", "swap"},
		{"49f48d5a-b10e-11dc-b99b-0019d1879648", "ffs"},
		{"516e7cb6-6ecf-11d6-8ff8-00022d09712b", "ffs"},
		{"55465300-0000-11aa-aa11-00306543ecac", "ffs"},
		{"49f48d82-b10e-11dc-b99b-0019d1879648", "lfs"},
		{"49f48daa-b10e-11dc-b99b-0019d1879648", "raidframe"},
		{"2db519c4-b10f-11dc-b99b-0019d1879648", "ccd"},
		{"2db519ec-b10f-11dc-b99b-0019d1879648", "cgd"},
		{"48465300-0000-11aa-aa11-00306543ecac", "hfs"},
	};
	for (const auto &e : tab)
		if (strcmp(e.g, guid) == 0)
			return e.t;
	// An unlisted GUID expects an empty dkw_ptype, not a missing wedge; partition 3 of
	// wedges_match_sgdisk depends on this.
	return "";
}

// With a null cmd the disk gets no partition table, as the tests that add wedges by hand need.
// Otherwise cmd must still hold one %s for imagepeer_make to fill in, which is why callers that
// build it with snprintf write %%s.
struct tdisk_softc *
gpt_disk(int unit, const char *cmd)
{
	struct tdisk_softc *sc = tdisk_attach(unit, NSECT, 512);
	if (cmd != nullptr)
		KT_EXPECT(imagepeer_make(cmd, sc->sc_data, NSECT * 512));
	return sc;
}

// Runs the GPT method alone to get its error code, which tells a disk without a GPT (ESRCH) from
// one with a bad table (EINVAL). dkwedge_discover is called where the console text or the parent's
// open count matters instead.
int
probe(struct tdisk_softc *sc)
{
	return dkwedge_discover_gpt(&sc->sc_dk, tdisk_dev(device_unit(sc->sc_dev), RAW_PART));
}

// Entries beyond the count returned by list keep whatever an earlier call left there.
struct dkwedge_desc descs[40];

// Returns how many descriptions were copied. The optional total is how many wedges exist, which is
// larger when the buffer is too small for them.
uint32_t
list(struct tdisk_softc *sc, uint32_t *total = nullptr)
{
	uint32_t copied = 0, n = 0;
	KT_EXPECT_EQ(dkwedge_list_kernel(&sc->sc_dk, descs, sizeof(descs), &copied, &n), 0);
	if (total != nullptr)
		*total = n;
	return copied;
}

// Returns the error of dkwedge_add. On success the unit's name, such as dk3, is copied to devname,
// which must have room for 16 bytes; on failure devname is left alone.
int
add(const char *parent, const char *name, int64_t off, uint64_t size, const char *type = "ffs",
    char *devname = nullptr)
{
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof(dkw));
	strlcpy(dkw.dkw_parent, parent, sizeof(dkw.dkw_parent));
	strlcpy((char *)dkw.dkw_wname, name, sizeof(dkw.dkw_wname));
	strlcpy(dkw.dkw_ptype, type, sizeof(dkw.dkw_ptype));
	dkw.dkw_offset = off;
	dkw.dkw_size = size;
	int error = dkwedge_add(&dkw);
	if (error == 0 && devname != nullptr)
		strlcpy(devname, dkw.dkw_devname, 16);
	return error;
}

// Parent and device name must both fit: a wedge named under the wrong parent gives ESRCH.
int
del(const char *parent, const char *devname)
{
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof(dkw));
	strlcpy(dkw.dkw_parent, parent, sizeof(dkw.dkw_parent));
	strlcpy(dkw.dkw_devname, devname, sizeof(dkw.dkw_devname));
	return dkwedge_del(&dkw);
}

int dk_bmajor(void) { return bdevsw_lookup_major(&dk_bdevsw); }
// The minor number is the wedge's unit, so dkdev(1) is dk1.
dev_t dkdev(int unit) { return makedev((uint32_t)dk_bmajor(), (uint32_t)unit); }

} // namespace

// Partition 1 runs from 40 to 1063, both included, hence the 1024 blocks in the console line.
// Partition 3 has no name and an unlisted type, and the name of partition 4 holds UTF-8 sequences
// of two and three bytes, so name conversion is covered as well.
KTEST(dkwedge_gpt, wedges_match_sgdisk)
{
	disk_boot(true);
	char cmd[512];
	snprintf(cmd, sizeof(cmd),
	    "sgdisk -a 8 -n 1:40:1063 -c 1:root -t 1:%s -n 2:1064:1500 -c 2:'swap space' "
	    "-t 2:%s -n 3:1600:1700 -t 3:%s -n 4:1704:1800 -c 4:'d\xc3\xa4t\xc3\xa4\xe2\x82\xac' "
	    "-t 4:%s %%s", FFS_GUID, SWAP_GUID, UNKNOWN_GUID, FFS_GUID);
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	(void)console_take();
	dkwedge_discover(&sc->sc_dk);
	const char *out = console_take();
	KT_EXPECT(strstr(out, "dk0 at wd0: root\n") != nullptr);
	KT_EXPECT(strstr(out, "dk0: 1024 blocks at 40, type: ffs\n") != nullptr);
	// The parent is closed again after discovery.
	KT_EXPECT_EQ(sc->sc_opens, 0);

	struct imagepeer_part parts[8];
	int n = imagepeer_sgdisk_list(sc->sc_data, NSECT * 512, parts, 8);
	KT_ASSERT_EQ(n, 4);
	uint32_t total = 0;
	KT_ASSERT_EQ(list(sc, &total), 4u);
	KT_EXPECT_EQ(total, 4u);
	// Wedges are paired with sgdisk's partitions by first sector, so this loop needs no common
	// order.
	for (int i = 0; i < n; i++) {
		const struct imagepeer_part *p = &parts[i];
		const struct dkwedge_desc *w = nullptr;
		// The scan covers the whole array, so slots that were not filled are told apart by their
		// zero size.
		for (auto &d : descs)
			if ((uint64_t)d.dkw_offset == p->first && d.dkw_size != 0)
				w = &d;
		KT_ASSERT(w != nullptr);
		KT_EXPECT_EQ(w->dkw_size, p->last - p->first + 1);
		KT_EXPECT_STREQ(w->dkw_ptype, type_of(p->type_guid));
		KT_EXPECT_STREQ(w->dkw_parent, "wd0");
		// An entry without a name is named after its unique GUID.
		KT_EXPECT_STREQ((const char *)w->dkw_wname, p->name[0] ? p->name : p->unique_guid);
	}
	KT_EXPECT_STREQ(type_of("0fc63daf-8483-4772-8e79-3d69d8477de4"), "");

	// The same list through the calling LWP's address space.
	struct dkwedge_listreq req = {(uint32_t)UBASE, 3 * sizeof(struct dkwedge_desc), 0, 0};
	// There is room for three of the four descriptions: three are copied and the total still says
	// four.
	KT_EXPECT_EQ(dkwedge_list(&sc->sc_dk, &req, curlwp), 0);
	KT_EXPECT_EQ(req.dkwl_ncopied, 3u);
	KT_EXPECT_EQ(req.dkwl_nwedges, 4u);
	// This relies on descs still holding the full list from above, and on both calls giving the
	// same order.
	KT_EXPECT_EQ(memcmp(ukva(UBASE), &descs[0], 3 * sizeof(struct dkwedge_desc)), 0);
	// Too small for one description: nothing copied, the total still told.
	req.dkwl_bufsize = 207;
	KT_EXPECT_EQ(dkwedge_list(&sc->sc_dk, &req, curlwp), 0);
	KT_EXPECT_EQ(req.dkwl_ncopied, 0u);
	KT_EXPECT_EQ(req.dkwl_nwedges, 4u);

	KT_EXPECT(dkwedge_find_by_wname("swap space") != nullptr);
	// Sectors 1064 to 1500 are 1500 - 1064 + 1 = 437 blocks. One block fewer finds nothing, as
	// offset and size must both match exactly.
	KT_EXPECT(dkwedge_find_partition(sc->sc_dev, 1064, 437) ==
	    dkwedge_find_by_wname("swap space"));
	KT_EXPECT(dkwedge_find_partition(sc->sc_dev, 1064, 436) == nullptr);
	(void)console_take();
	dkwedge_print_wnames();
	KT_EXPECT(strstr(console_take(), " wedge:root") != nullptr);

	dkwedge_delall(&sc->sc_dk);
	KT_EXPECT_EQ(list(sc, &total), 0u);
	KT_EXPECT_EQ(total, 0u);
	KT_EXPECT(strstr(console_take(), "dk0 at wd0 (root) deleted\n") != nullptr);
}

// Each case patches the header's entry size and expects its message to be the first thing printed.
KTEST(dkwedge_gpt, entry_sizes)
{
	disk_boot(true);
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "sgdisk -a 8 -n 1:40:100 -c 1:a -t 1:%s %%s", FFS_GUID);
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	// Static because 1 MiB is too much for a stack.
	static uint8_t orig[NSECT * 512];
	memcpy(orig, sc->sc_data, sizeof(orig));
	struct {
		unsigned entsz;
		int error;
		const char *msg;
	} cases[] = {
		{136, EINVAL, "wd0: bogus GPT entry size: 136\n"},
		{120, EINVAL, "wd0: bogus GPT entry size: 120\n"},	// 128-byte reads would overrun
		{124, 0, "dk0 at wd0: a\n"},				// a stride of 128
		{128, 0, "dk0 at wd0: a\n"},
	};
	for (auto &c : cases) {
		// Starting from the saved image keeps the patch of one case out of the next.
		memcpy(sc->sc_data, orig, sizeof(orig));
		KT_ASSERT(imagepeer_gpt_patch(sc->sc_data, NSECT * 512, c.entsz, 0, 128, 128));
		(void)console_take();
		KT_EXPECT_EQ(probe(sc), c.error);
		const char *out = console_take();
		KT_EXPECT(strncmp(out, c.msg, strlen(c.msg)) == 0);
		// Frees unit 0 and the name, as the last two cases both expect dk0 with the name a.
		dkwedge_delall(&sc->sc_dk);
		(void)console_take();
	}
}

// The table takes 200 * 128 / 512 = 50 sectors from sector 2 on, so the partition starts at 80 and
// not at 40 as elsewhere.
KTEST(dkwedge_gpt, two_hundred_entries_are_clamped)
{
	disk_boot(true);
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "sgdisk -S 200 -a 8 -n 1:80:200 -c 1:a -t 1:%s %%s", FFS_GUID);
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	(void)console_take();
	// The table's CRC covers all 200: over the first 128 it cannot match.
	KT_EXPECT_EQ(probe(sc), EINVAL);
	const char *out = console_take();
	// The whole output is compared, so a wedge made in spite of the bad CRC would show.
	KT_EXPECT_STREQ(out,
	    "wd0: WARNING: clamping number of GPT entries to 128 (was 200)\n"
	    "wd0: bad GPT partition array CRC\n");
	KT_ASSERT(imagepeer_gpt_patch(sc->sc_data, NSECT * 512, 0, 0, 128, 128));
	KT_EXPECT_EQ(probe(sc), 0);
	KT_EXPECT(strstr(console_take(), "dk0 at wd0: a\n") != nullptr);
	KT_EXPECT_EQ(list(sc), 1u);
}

// The first partition keeps the name data; the second is added under its unique GUID, so neither
// is lost.
KTEST(dkwedge_gpt, duplicate_names_fall_back_to_the_guid)
{
	disk_boot(true);
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "sgdisk -a 8 -n 1:40:100 -c 1:data -n 2:104:200 -c 2:data %%s");
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	struct imagepeer_part parts[2];
	KT_ASSERT_EQ(imagepeer_sgdisk_list(sc->sc_data, NSECT * 512, parts, 2), 2);
	(void)console_take();
	KT_EXPECT_EQ(probe(sc), 0);
	char want[200];
	snprintf(want, sizeof(want), "wd0: wedge named 'data' already exists, trying '%s'\n",
	    parts[1].unique_guid);
	KT_EXPECT(strstr(console_take(), want) != nullptr);
	KT_EXPECT(dkwedge_find_by_wname(parts[1].unique_guid) != nullptr);
	KT_EXPECT(dkwedge_find_by_wname("data") != nullptr);
}

// The missing GPT is reported as ESRCH by the probe, and full discovery stays silent about it.
KTEST(dkwedge_gpt, mbr_only_disk_is_not_a_gpt)
{
	disk_boot(true);
	struct tdisk_softc *sc = gpt_disk(0, "echo 'start=63, size=1000, type=c' | sfdisk -q %s");
	(void)console_take();
	KT_EXPECT_EQ(probe(sc), ESRCH);
	dkwedge_discover(&sc->sc_dk);
	const char *out = console_take();
	KT_EXPECT_STREQ(out, "");
	KT_EXPECT_EQ(list(sc), 0u);
}

KTEST(dkwedge_gpt, entries_outside_the_disk_are_skipped)
{
	disk_boot(true);
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "sgdisk -a 8 -n 1:40:100 -c 1:a -n 2:104:200 -c 2:b %%s");
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	// The parent is smaller than the table says: entry b lies past its end.
	sc->sc_dk.dk_label->d_secperunit = 150;
	(void)console_take();
	// One refused entry does not fail the discovery. Entry a ends at 100, inside the 150 sectors,
	// while b ends at 200; error 22 is EINVAL, and entries are counted from 0.
	KT_EXPECT_EQ(probe(sc), 0);
	KT_EXPECT(strstr(console_take(), ": error 22 adding entry 1 (") != nullptr);
	KT_EXPECT_EQ(list(sc), 1u);
	KT_EXPECT_STREQ((const char *)descs[0].dkw_wname, "a");
}

// The steps build on each other: unit numbers and free blocks depend on which earlier adds
// succeeded.
KTEST(dkwedge, adds_refused_and_accepted)
{
	disk_boot(true);
	gpt_disk(0, nullptr);
	struct tdisk_softc *sc1 = gpt_disk(1, nullptr);
	KT_EXPECT_EQ(add("wd0", "w", 100, 100), 0);	// blocks 100-199
	struct {
		const char *parent, *name;
		int64_t off;
		uint64_t size;
		int error;
	} cases[] = {
		{"wd0", "x", 199, 10, EINVAL},		// first block on the last
		{"wd0", "x", 50, 51, EINVAL},		// last block on the first
		{"wd0", "x", 50, 200, EINVAL},		// encloses it
		{"wd0", "x", 120, 10, EINVAL},		// inside it
		{"wd0", "x", 2000, 100, EINVAL},	// beyond the parent
		{"wd0", "x", 300, 0, EINVAL},		// no blocks
		{"wd0", "x", -1, 10, EINVAL},
		{"wd9", "x", 0, 10, ENXIO},
		{"wd1", "w", 0, 10, EEXIST},		// names are global
		{"wd0", "x", 200, 10, 0},		// right after it
		{"wd0", "y", 2038, 10, 0},		// up to the last block
	};
	// The name x is refused several times before it is accepted, which also shows that a refused
	// add does not keep the name.
	for (auto &c : cases)
		KT_EXPECT_EQ(add(c.parent, c.name, c.off, c.size), c.error);
	KT_EXPECT_EQ(ndkwedges, 16u);
	// Units 0 to 2 went to w, x and y, so the refused adds used up no unit.
	KT_EXPECT(dkwedges[3] == nullptr);
	// Only the raw partition may be open.
	sc1->sc_dk.dk_openmask = 1 << RAW_PART;
	KT_EXPECT_EQ(add("wd1", "r", 0, 10), 0);
	sc1->sc_dk.dk_openmask |= 1;
	KT_EXPECT_EQ(add("wd1", "s", 20, 10), EBUSY);
	sc1->sc_dk.dk_openmask = 0;
	// The seventeenth grows the table by 16; a freed unit is used again.
	char name[16], dev[16];
	// Unit 3 is r, so these thirteen are units 4 to 16. Their ten-block ranges run from 140 to 269
	// without overlap.
	for (int i = 4; i < 17; i++) {
		snprintf(name, sizeof(name), "n%d", i);
		KT_EXPECT_EQ(add("wd1", name, 100 + i * 10, 10), 0);
	}
	KT_EXPECT_EQ(ndkwedges, 32u);
	KT_EXPECT_EQ(del("wd0", "dk3"), ESRCH);	// dk3 is wd1's
	KT_EXPECT_EQ(del("wd1", "dk3"), 0);
	KT_EXPECT_EQ(del("wd1", "dk3"), ESRCH);
	// 5000 % 2048 is 904, well clear of the ranges in use.
	KT_EXPECT_EQ(add("wd1", "again", 5000 % 2048, 1, "ffs", dev), 0);
	KT_EXPECT_STREQ(dev, "dk3");
}

KTEST(dkwedge, io_through_the_wedge)
{
	disk_boot(true);
	struct tdisk_softc *sc = gpt_disk(0, nullptr);
	// i * 7 alone repeats every 256 bytes and would make the sectors equal; adding the sector
	// number makes neighbours differ, so a read from the wrong one is noticed.
	for (uint64_t i = 0; i < NSECT * 512; i++)
		sc->sc_data[i] = (uint8_t)(i * 7 + i / 512);
	char d0[16], d1[16];
	KT_ASSERT_EQ(add("wd0", "a", 100, 50, "ffs", d0), 0);
	KT_ASSERT_EQ(add("wd0", "b", 200, 50, "swap", d1), 0);
	KT_EXPECT_EQ(bdev_open(dkdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(bdev_open(dkdev(1), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_opens, 1);	// the parent is opened once

	uint8_t buf[4096];
	int resid = -1;
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 2, buf, 1024, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(memcmp(buf, sc->sc_data + 102 * 512, 1024), 0);
	// At the end: nothing; crossing it: cut; past it: EINVAL.
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 50, buf, 1024, true, &resid), 0);
	KT_EXPECT_EQ(resid, 1024);
	memset(buf, 0xEE, sizeof(buf));
	// Eight blocks are asked for and two remain. The residual is 0 and not 3072, so the cut shows
	// only in the untouched filler after 1024 bytes.
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 48, buf, 4096, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(memcmp(buf, sc->sc_data + 148 * 512, 1024), 0);
	KT_EXPECT_EQ(buf[1024], 0xEE);
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 51, buf, 512, true, &resid), EINVAL);
	// A write lands at the wedge's offset.
	memset(buf, 0xAB, 512);
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(1), 3, buf, 512, false, &resid), 0);
	KT_EXPECT_EQ(sc->sc_data[203 * 512], 0xAB);
	// The byte before belongs to sector 202 and must still hold the pattern.
	KT_EXPECT_EQ(sc->sc_data[203 * 512 - 1], (uint8_t)((203 * 512 - 1) * 7 + 202));
	// Raw reads go through physio to the wedge's strategy.
	static uint8_t raw[8192];
	struct iovec iov = {raw, sizeof(raw)};
	// Offset 1024 is block 2 of the wedge, sector 102 of the parent.
	struct uio uio = {&iov, 1, 1024, (int)sizeof(raw), UIO_READ, nullptr};
	KT_EXPECT_EQ(cdev_read(makedev((uint32_t)cdevsw_lookup_major(&dk_cdevsw), 0), &uio, 0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(memcmp(raw, sc->sc_data + 102 * 512, sizeof(raw)), 0);
	// Parent errors come back.
	sc->sc_fail_blkno = 110;
	// Blocks 8 to 15 are parent sectors 108 to 115, which include the failing 110.
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 8, buf, 4096, true, &resid), EIO);
	sc->sc_fail_blkno = -1;

	// Only the swap wedge of the two reports a size or takes a dump. A dump must also be whole
	// sectors and end inside the wedge: block 49 plus two blocks passes 50.
	KT_EXPECT_EQ(bdev_size(dkdev(0)), -1);
	KT_EXPECT_EQ(bdev_size(dkdev(1)), 50);
	KT_EXPECT_EQ(bdev_dump(dkdev(1), 0, buf, 1000), EINVAL);
	KT_EXPECT_EQ(bdev_dump(dkdev(1), 49, buf, 1024), EINVAL);
	KT_EXPECT_EQ(bdev_dump(dkdev(0), 0, buf, 512), ENXIO);
	KT_EXPECT_EQ(bdev_open(dkdev(7), FREAD, S_IFBLK, curlwp), ENODEV);

	struct dkwedge_desc info;
	KT_EXPECT_EQ(bdev_ioctl(dkdev(1), DIOCGWEDGEINFO, &info, FREAD, curlwp), 0);
	KT_EXPECT_STREQ(info.dkw_devname, "dk1");
	KT_EXPECT_STREQ(info.dkw_ptype, "swap");
	KT_EXPECT_EQ(info.dkw_offset, 200);
	// The flush is refused because the flags lack FWRITE.
	KT_EXPECT_EQ(bdev_ioctl(dkdev(1), DIOCSYNCCACHE, &info, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(bdev_ioctl(dkdev(1), 0x1234, &info, FREAD, curlwp), ENOTTY);

	// An open wedge is only deleted by force: the delete forces.
	KT_EXPECT_EQ(bdev_close(dkdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_opens, 1);
	KT_EXPECT_EQ(del("wd0", "dk1"), 0);
	KT_EXPECT_EQ(sc->sc_opens, 0);	// the last hold on the parent went with it
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(1), 0, buf, 512, true, &resid), ENODEV);
}

// The wedges hold their parent through its device vnode, so the device
// layer counts them: a second block opener is refused, a character opener
// comes and goes, and only the wedges' last close lets the parent go.
KTEST(dkwedge, open_wedges_hold_the_parent_as_its_opener)
{
	disk_boot(true);
	struct tdisk_softc *sc = gpt_disk(0, nullptr);
	memset(sc->sc_data + 100 * 512, 0x5A, 512);
	KT_ASSERT_EQ(add("wd0", "a", 100, 50), 0);
	KT_ASSERT_EQ(bdev_open(dkdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT(sc->sc_dk.dk_rawvp != nullptr);
	const dev_t bdev = tdisk_dev(0, RAW_PART);
	struct vnode *vp;
	KT_ASSERT_EQ(bdevvp(bdev, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// The wedge already has the block device open through dk_rawvp.
	KT_EXPECT_EQ(VOP_OPEN(vp, FREAD, NOCRED), EBUSY);
	vput(vp);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(cdevvp(devsw_blk2chr(bdev), &vp), 0);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(VOP_OPEN(vp, FREAD, NOCRED), 0);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(vn_close(vp, FREAD, NOCRED), 0);
	}
	// Three character opens and closes neither added to the parent's opens nor closed it under the
	// wedge, as the read below confirms.
	KT_EXPECT_EQ(sc->sc_opens, 1);
	uint8_t buf[512];
	int resid = -1;
	KT_EXPECT_EQ(tdisk_rw(bdev_strategy, dkdev(0), 0, buf, 512, true, &resid), 0);
	KT_EXPECT_EQ(buf[0], 0x5A);
	KT_EXPECT_EQ(bdev_close(dkdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_opens, 0);
	KT_EXPECT(sc->sc_dk.dk_rawvp == nullptr);
	KT_ASSERT_EQ(bdevvp(bdev, &vp), 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_OPEN(vp, FREAD, NOCRED), 0);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(vn_close(vp, FREAD, NOCRED), 0);
}

KTEST(dkwedge, size_of_a_huge_swap_wedge)
{
	disk_boot(true);
	struct tdisk_softc *sc = gpt_disk(0, nullptr);
	sc->sc_dk.dk_label->d_secperunit = 0;	// size not known
	// With the parent's size at 0 the end check does not apply, so 2^32 blocks are accepted. The
	// size is returned as an int and is held at 2^31 - 1.
	KT_ASSERT_EQ(add("wd0", "big", 0, 1ull << 32, "swap"), 0);
	KT_EXPECT_EQ(bdev_size(dkdev(0)), 0x7fffffff);
}

KTEST(dkwedge, discovery_switched_off)
{
	disk_boot(true);
	char cmd[256];
	snprintf(cmd, sizeof(cmd), "sgdisk -a 8 -n 1:40:100 -c 1:a %%s");
	struct tdisk_softc *sc = gpt_disk(0, cmd);
	// A global switch, so it is set back to 1 at the end. The disk has a valid table, so the
	// silence comes from the switch alone.
	dkwedge_autodiscover = 0;
	(void)console_take();
	dkwedge_discover(&sc->sc_dk);
	const char *out = console_take();
	KT_EXPECT_STREQ(out, "");
	KT_EXPECT_EQ(list(sc), 0u);
	dkwedge_autodiscover = 1;
}
