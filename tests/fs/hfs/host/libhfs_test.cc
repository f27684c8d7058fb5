// The volume library on the host, over image files the python writer
// makes: searches, extents through the overflow tree, and damaged
// volumes (the writer's faults and a bounded mutation run) that must fail
// without a crash or a hang.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "fs/hfs/libhfs.h"

namespace {

std::vector<uint8_t> disk;

void
cb_error(const char *, const char *, int, va_list)
{
}

// Allocation failure on demand: the nth request from now fails (0: none);
// the blocks out are counted.
int fail_alloc_at;
long allocs_out;

void *
cb_alloc(size_t n, hfslib_cbargs *)
{
	if (fail_alloc_at > 0 && --fail_alloc_at == 0)
		return nullptr;
	void *p = malloc(n);
	if (p != nullptr)
		allocs_out++;
	return p;
}

void *
cb_realloc(void *p, size_t n, hfslib_cbargs *)
{
	if (fail_alloc_at > 0 && --fail_alloc_at == 0)
		return nullptr;
	void *q = realloc(p, n);
	if (p == nullptr && q != nullptr)
		allocs_out++;
	return q;
}

void
cb_free(void *p, hfslib_cbargs *)
{
	if (p != nullptr)
		allocs_out--;
	free(p);
}

int
cb_open(hfslib_volume *, const char *, hfslib_cbargs *)
{
	return 0;
}

void
cb_close(hfslib_volume *, hfslib_cbargs *)
{
}

int
cb_read(hfslib_volume *vol, void *buf, uint64_t len, uint64_t off, hfslib_cbargs *)
{
	off += vol->hv_offset;
	if (off > disk.size() || len > disk.size() - off)
		return 5;
	memcpy(buf, disk.data() + off, len);
	return 0;
}

const hfslib_callbacks callbacks = {cb_error, cb_alloc, cb_realloc, cb_free, cb_open,
    cb_close, cb_read};

std::vector<uint8_t>
writer_image(const std::string &kind, const std::string &fault = "")
{
	// Tests run in parallel processes: each writes its own image.
	const std::string out = testing::TempDir() + "hfs-" + kind + "-" + fault + "-" +
	    std::to_string(getpid()) + ".img";
	const std::string cmd = "python3 " HFS_HOST_DIR "/hfs_img.py " + kind + " " + out + " " +
	    fault + " >/dev/null";
	EXPECT_EQ(system(cmd.c_str()), 0);
	std::vector<uint8_t> img;
	FILE *f = fopen(out.c_str(), "rb");
	if (f == nullptr)
		return img;
	fseek(f, 0, SEEK_END);
	img.resize((size_t)ftell(f));
	fseek(f, 0, SEEK_SET);
	EXPECT_EQ(fread(img.data(), 1, img.size(), f), img.size());
	fclose(f);
	remove(out.c_str());
	return img;
}

hfs_catalog_key_t
key(uint32_t parent, const char16_t *name)
{
	uint16_t u[255];
	uint16_t n = 0;
	while (name[n] != 0)
		u[n] = (uint16_t)name[n], n++;
	hfs_catalog_key_t k;
	hfslib_make_catalog_key(parent, n, u, &k);
	return k;
}

class Lib : public testing::Test {
protected:
	void SetUp() override { hfslib_init(&callbacks); }
	void TearDown() override { hfslib_done(); }
	hfslib_volume vol{};
	hfslib_cbargs args{};
};

TEST_F(Lib, SearchesFindExactKeysAndReportTheGapsBetween)
{
	disk = writer_image("hplus");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	hfs_catalog_keyed_record_t rec;
	hfs_catalog_key_t k = key(2, u"HELLO.TXT");
	EXPECT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args), 0);
	EXPECT_EQ(rec.type, HFS_REC_FILE);
	// Between "frag" and "hello.txt": the nearest smaller record, −1.
	k = key(2, u"g");
	EXPECT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args), -1);
	// Names that fold alike and ignorable units.
	hfs_catalog_key_t a = key(2, u"Foo"), b = key(2, u"FOO"), c = key(2, u"zw\u200cj"),
	    d = key(2, u"zwj");
	EXPECT_EQ(hfslib_compare_catalog_keys_cf(&a, &b), 0);
	EXPECT_EQ(hfslib_compare_catalog_keys_cf(&c, &d), 0);
	hfs_catalog_key_t e = key(2, u"abc"), f = key(2, u"abcd");
	EXPECT_LT(hfslib_compare_catalog_keys_bc(&e, &f), 0);
	EXPECT_NE(hfslib_compare_catalog_keys_bc(&a, &b), 0);
	// The first unit of each folded page is no ignorable unit: only
	// U+200C-200F, U+202A-202E, U+206A-206F and U+FEFF are.
	for (const char16_t *s : {u"x\u0300", u"x\u1000", u"x\u2000", u"x\u2100", u"x\uFF00"}) {
		hfs_catalog_key_t g = key(2, s), h = key(2, u"x");
		EXPECT_GT(hfslib_compare_catalog_keys_cf(&g, &h), 0) << (unsigned)s[1];
	}
	// Extent keys order by file, then fork, then first block, both ways.
	const struct {
		uint32_t cnid;
		uint8_t fork;
		uint32_t start;
	} order[] = {{16, 0, 0}, {16, 0, 8}, {16, 0xFF, 0}, {17, 0, 0}};
	for (const auto &lo : order)
		for (const auto &hi : order) {
			hfs_extent_key_t x, y;
			hfslib_make_extent_key(lo.cnid, lo.fork, lo.start, &x);
			hfslib_make_extent_key(hi.cnid, hi.fork, hi.start, &y);
			const int c = hfslib_compare_extent_keys(&x, &y);
			const int want = &lo < &hi ? -1 : &lo > &hi ? 1 : 0;
			EXPECT_EQ((c > 0) - (c < 0), want) << (&lo - order) << " " << (&hi - order);
		}
	hfslib_close_volume(&vol, &args);
}

TEST_F(Lib, AForkPastEightExtentsReadsThroughTheOverflowTree)
{
	disk = writer_image("hplus");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	hfs_catalog_keyed_record_t rec;
	hfs_catalog_key_t k = key(2, u"frag");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args), 0);
	hfs_extent_descriptor_t *ext = nullptr;
	const size_t n = hfslib_get_file_extents(&vol, rec.file.cnid, HFS_DATAFORK, &ext, &args);
	EXPECT_EQ(n, 21u);
	uint64_t blocks = 0;
	for (size_t i = 0; i < n; i++)
		blocks += ext[i].block_count;
	EXPECT_EQ(blocks, rec.file.data_fork.total_blocks);
	free(ext);
	hfslib_close_volume(&vol, &args);

	// Without its overflow records the fork cannot be mapped.
	disk = writer_image("hplus", "noext");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args), 0);
	EXPECT_EQ(hfslib_get_file_extents(&vol, rec.file.cnid, HFS_DATAFORK, nullptr, &args), 0u);
	hfslib_close_volume(&vol, &args);
}

TEST_F(Lib, ListingsLeaveOutPrivateObjectsAndJournalStateIsRead)
{
	disk = writer_image("jdirty");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	EXPECT_EQ(hfslib_is_journal_clean(&vol), 0);
	hfs_unistr255_t *names = nullptr;
	uint32_t count = 0;
	ASSERT_EQ(hfslib_get_directory_contents(&vol, 2, nullptr, &names, &count, &args), 0);
	for (uint32_t i = 0; i < count; i++) {
		hfs_catalog_key_t k;
		hfslib_make_catalog_key(2, names[i].length, names[i].unicode, &k);
		EXPECT_FALSE(hfslib_is_private_file(&k));
		EXPECT_NE(names[i].unicode[0], 0);
	}
	EXPECT_EQ(count, 16u);
	free(names);
	hfslib_close_volume(&vol, &args);
	disk = writer_image("jclean");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	EXPECT_EQ(hfslib_is_journal_clean(&vol), 1);
	hfslib_close_volume(&vol, &args);
	// A journal info block past the disk's end: the volume does not open.
	const std::vector<uint8_t> good = disk;
	const uint32_t past = (uint32_t)(disk.size() / 4096);
	for (int i = 0; i < 4; i++)
		disk[1024 + 12 + i] = (uint8_t)(past >> (24 - 8 * i));
	EXPECT_NE(hfslib_open_volume("img", 1, &vol, &args), 0);
	disk = good;
}

// The record offsets of a node: they rise from the descriptor's end and
// stop at the offset table; one past either bound is refused.
TEST_F(Lib, NodeOffsetTablesAreReadToTheirBoundsAndNoFurther)
{
	struct offsets_case {
		const char *what;
		uint32_t nodesize;
		std::vector<uint16_t> offs;	// first record's first
		size_t table;			// 0: refused
	};
	const offsets_case cases[] = {
		{"free space up to the table", 512, {14, 100, 506}, 6},
		{"free space one byte into the table", 512, {14, 100, 507}, 0},
		{"an empty record", 512, {14, 14, 200}, 6},
		{"a record ending before it starts", 512, {14, 100, 99}, 0},
		{"the first record after the descriptor", 512, {15, 100, 200}, 0},
		{"a table filling the node", 512, std::vector<uint16_t>(249, 14), 498},
		{"a table one entry larger than the node", 512, std::vector<uint16_t>(250, 14), 0},
		{"a 4096-byte node", 4096, {14, 3000, 4090}, 6},
		{"a 4096-byte node, free space into the table", 4096, {14, 3000, 4091}, 0},
	};
	for (const offsets_case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> node(c.nodesize, 0);
		for (size_t i = 0; i < c.offs.size(); i++) {
			node[c.nodesize - 2 * (i + 1)] = (uint8_t)(c.offs[i] >> 8);
			node[c.nodesize - 2 * (i + 1) + 1] = (uint8_t)c.offs[i];
		}
		std::vector<uint16_t> out(c.offs.size());
		const uint16_t numrecs = (uint16_t)(c.offs.size() - 1);
		EXPECT_EQ(hfslib_reada_node_offsets(node.data(), out.data(), numrecs, c.nodesize),
		    c.table);
		if (c.table != 0) {
			EXPECT_EQ(out, c.offs);
		}
	}

	// The same bound on a whole volume: its first leaf's free space at the
	// table lists the root as the sound volume does; one byte more fails.
	size_t want = 0;
	for (const char *fault : {"", "freeend", "freepast"}) {
		SCOPED_TRACE(fault);
		disk = writer_image("hplus", fault);
		ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
		hfs_unistr255_t *names = nullptr;
		uint32_t count = 0;
		const int error = hfslib_get_directory_contents(&vol, 2, nullptr, &names, &count,
		    &args);
		if (*fault == 0)
			want = count;
		if (strcmp(fault, "freepast") == 0) {
			EXPECT_NE(error, 0);
		} else {
			EXPECT_EQ(error, 0);
			EXPECT_EQ(count, want);
			EXPECT_GT(count, 10u);
		}
		free(names);
		hfslib_close_volume(&vol, &args);
	}
}

// Everything a mounted volume is asked, on a volume that may be damaged.
void
exercise(hfslib_volume *vol, hfslib_cbargs *args)
{
	hfs_catalog_keyed_record_t *recs = nullptr;
	hfs_unistr255_t *names = nullptr;
	uint32_t count = 0;
	if (hfslib_get_directory_contents(vol, 2, &recs, &names, &count, args) == 0) {
		for (uint32_t i = 0; i < count; i++) {
			hfs_catalog_keyed_record_t r;
			hfs_catalog_key_t k;
			hfslib_make_catalog_key(2, names[i].length, names[i].unicode, &k);
			(void)hfslib_find_catalog_record_with_key(vol, &k, &r, args);
			const uint32_t cnid = recs[i].type == HFS_REC_FILE ? recs[i].file.cnid :
			    recs[i].folder.cnid;
			(void)hfslib_find_catalog_record_with_cnid(vol, cnid, &r, nullptr, args);
			hfs_extent_descriptor_t *ext = nullptr;
			if (hfslib_get_file_extents(vol, cnid, HFS_DATAFORK, &ext, args) != 0)
				free(ext);
		}
		free(recs);
		free(names);
	}
	hfs_catalog_keyed_record_t r;
	(void)hfslib_get_hardlink(vol, 77, &r, args);
}

TEST_F(Lib, DamagedCatalogsFailWithoutAHang)
{
	for (const char *fault : {"node256", "node65536", "recoff", "reccount", "keylen",
	    "flinkloop", "indexcycle"}) {
		SCOPED_TRACE(fault);
		disk = writer_image("hplus", fault);
		if (hfslib_open_volume("img", 1, &vol, &args) != 0)
			continue;
		exercise(&vol, &args);
		hfs_unistr255_t *names = nullptr;
		uint32_t count = 0;
		// The last node id's thread is the catalog's last record: a listing
		// keyed by it follows the forward links to their end.
		if (strcmp(fault, "flinkloop") == 0) {
			EXPECT_NE(hfslib_get_directory_contents(&vol, vol.hv_header.next_cnid - 1, nullptr,
			    &names, &count, &args), 0);
		}
		hfslib_close_volume(&vol, &args);
	}
}

// A bounded mutation run over the volume header, the header nodes and
// the catalog and extents nodes of a writer image.
TEST_F(Lib, MutatedVolumesFailWithoutACrash)
{
	const std::vector<uint8_t> base = writer_image("hplus");
	ASSERT_FALSE(base.empty());
	hfs_volume_header_t vh;
	hfslib_read_volume_header(base.data() + 1024, &vh);
	const size_t cat = (size_t)vh.catalog_file.extents[0].start_block * vh.block_size;
	const size_t ext = (size_t)vh.extents_file.extents[0].start_block * vh.block_size;
	const size_t regions[][2] = {{1024, 512}, {cat, 4 * 4096}, {ext, 4096}};
	std::mt19937 rng(1234);
	for (int iter = 0; iter < 300; iter++) {
		disk = base;
		const int n = 1 + (int)(rng() % 8);
		for (int m = 0; m < n; m++) {
			const auto &r = regions[rng() % 3];
			const size_t at = r[0] + rng() % r[1];
			disk[at] = (uint8_t)(rng() % 3 == 0 ? 0xFF : rng());
		}
		if (hfslib_open_volume("img", 1, &vol, &args) != 0)
			continue;
		exercise(&vol, &args);
		hfslib_close_volume(&vol, &args);
	}
}

} // namespace

namespace {

void
put16(std::vector<uint8_t> &d, size_t off, uint16_t v)
{
	d[off] = (uint8_t)(v >> 8);
	d[off + 1] = (uint8_t)v;
}

void
put32(std::vector<uint8_t> &d, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		d[off + i] = (uint8_t)(v >> (24 - 8 * i));
}

uint32_t
get32(const std::vector<uint8_t> &d, size_t off)
{
	return (uint32_t)d[off] << 24 | (uint32_t)d[off + 1] << 16 | (uint32_t)d[off + 2] << 8 |
	    d[off + 3];
}

} // namespace

// The volume header, the catalog's and the extents tree's header nodes,
// the journal blocks and the wrapper, each damaged at one field: what
// opens and what is refused.
TEST_F(Lib, OpenVolumeChecksEachHeaderFieldItReadsAtItsBounds)
{
	const std::vector<uint8_t> hplus = writer_image("hplus"), hx = writer_image("hx"),
	    jclean = writer_image("jclean"), wrapper = writer_image("wrapper");
	ASSERT_FALSE(hplus.empty() || hx.empty() || jclean.empty() || wrapper.empty());
	constexpr size_t VH = 1024;
	const uint32_t catblk = get32(hplus, VH + 272 + 16), extblk = get32(hplus, VH + 192 + 16);
	const size_t cathdr = (size_t)catblk * 4096 + 14, exthdr = (size_t)extblk * 4096 + 14;
	enum { U16, U32, U8 };
	static const struct {
		const char *what;
		int kind;	// 0 hplus, 1 hx, 2 jclean, 3 wrapper
		int width;
		size_t off;	// from the volume header, or -1 for the catalog header
		uint32_t value;
		int opened;
	} cases[] = {
	    {"signature HX on a folding catalog", 0, U16, VH + 0, 0x4858, 0},
	    {"signature unknown", 0, U16, VH + 0, 0x482C, 1},
	    {"signature plain HFS", 0, U16, VH + 0, 0x4244, 1},
	    {"block size 511", 0, U32, VH + 40, 511, 1},
	    {"block size 256", 0, U32, VH + 40, 256, 1},
	    {"block size 4097", 0, U32, VH + 40, 4097, 1},
	    {"block size 6144", 0, U32, VH + 40, 6144, 1},
	    {"catalog past the disk", 0, U32, VH + 272 + 16, 4096, 1},
	    {"extents past the disk", 0, U32, VH + 192 + 16, 4096, 1},
	    {"catalog node size 256", 0, U16, (size_t)-1, 256, 1},
	    {"catalog node size 3000", 0, U16, (size_t)-1, 3000, 1},
	    {"catalog node size 65536", 0, U16, (size_t)-1, 0, 1},
	    {"extents node size 256", 0, U16, (size_t)-2, 256, 1},
	    {"binary keys", 1, U8, (size_t)-3, 0xBC, 0},
	    {"folded keys", 1, U8, (size_t)-3, 0xCF, 0},
	    {"unknown keys", 1, U8, (size_t)-3, 0x00, 1},
	    {"journal info past the disk", 2, U32, VH + 12, 4096, 1},
	    {"journal info clean", 2, U32, VH + 12, 0, 0},
	    {"wrapper embedding plain HFS", 3, U16, 1024 + 0x7C, 0x4244, 1},
	};
	for (const auto &c : cases) {
		const std::vector<uint8_t> *base[] = {&hplus, &hx, &jclean, &wrapper};
		disk = *base[c.kind];
		size_t off = c.off;
		if (off == (size_t)-1)
			off = cathdr + 18;
		else if (off == (size_t)-2)
			off = exthdr + 18;
		else if (off == (size_t)-3)
			off = cathdr + 37;
		if (c.width == U16)
			put16(disk, off, (uint16_t)c.value);
		else if (c.width == U32)
			put32(disk, off, c.value);
		else
			disk[off] = (uint8_t)c.value;
		if (strcmp(c.what, "journal info clean") == 0)
			disk = jclean;
		hfslib_volume v{};
		const int r = hfslib_open_volume("img", 1, &v, &args);
		EXPECT_EQ(r, c.opened) << c.what;
		if (r == 0) {
			EXPECT_EQ(v.hv_header.block_size, c.off == VH + 40 ? c.value : 4096u) << c.what;
			hfslib_close_volume(&v, &args);
		}
	}
	// Opened: the journal's blocks are read, and the wrapper's offset.
	disk = jclean;
	hfslib_volume v{};
	ASSERT_EQ(hfslib_open_volume("img", 1, &v, &args), 0);
	EXPECT_EQ(v.hv_journaled, 1);
	EXPECT_EQ(hfslib_is_journal_clean(&v), 1);
	hfslib_close_volume(&v, &args);
	disk = wrapper;
	ASSERT_EQ(hfslib_open_volume("img", 1, &v, &args), 0);
	EXPECT_EQ(v.hv_offset, 8u * 512 + 4096);
	hfslib_close_volume(&v, &args);
}

// Every allocation the library asks for, failed in turn: opening, a
// search, a listing and a fork's extents fail cleanly and give back all
// they took (an open that could not read the root's thread goes on
// without the volume's name).
TEST_F(Lib, EachFailedAllocationFailsTheCallAndLeaksNothing)
{
	disk = writer_image("hplus");
	ASSERT_FALSE(disk.empty());
	// The case-folding table stays from the first open on.
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	EXPECT_EQ(vol.hv_name.length, 11u);	// "Test Volume"
	hfslib_close_volume(&vol, &args);
	const long base = allocs_out;
	int failures = 0;
	for (int n = 1; n < 400; n++) {
		fail_alloc_at = n;
		int step = 0;
		vol = hfslib_volume{};
		bool ok = hfslib_open_volume("img", 1, &vol, &args) == 0;
		const uint16_t namelen = ok ? vol.hv_name.length : 0;
		if (ok) {
			step = 1;
			hfs_catalog_keyed_record_t rec;
			hfs_catalog_key_t k = key(2, u"frag");
			ok = hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args) == 0;
			if (ok) {
				step = 2;
				hfs_extent_descriptor_t *ext = nullptr;
				const size_t ne = hfslib_get_file_extents(&vol, rec.file.cnid, HFS_DATAFORK,
				    &ext, &args);
				ok = ne == 21;
				if (ext != nullptr)
					cb_free(ext, &args);
			}
			if (ok) {
				step = 3;
				hfs_catalog_keyed_record_t *children = nullptr;
				hfs_unistr255_t *names = nullptr;
				uint32_t count = 0;
				ok = hfslib_get_directory_contents(&vol, 2, &children, &names, &count,
				    &args) == 0 && count > 10;
				if (children != nullptr)
					cb_free(children, &args);
				if (names != nullptr)
					cb_free(names, &args);
			}
			hfslib_close_volume(&vol, &args);
		}
		const bool failed = fail_alloc_at == 0;
		fail_alloc_at = 0;
		EXPECT_EQ(allocs_out, base) << "failing request " << n << " at step " << step;
		if (!failed) {
			EXPECT_TRUE(ok) << "nothing failed yet the calls did, at step " << step;
			break;
		}
		failures++;
		// Only the volume's name may be lost on the way: the open goes on
		// without it.
		if (ok) {
			EXPECT_EQ(namelen, 0u) << "request " << n << " failed, yet all calls succeeded";
		}
	}
	EXPECT_GT(failures, 3);
}

// A node's path from the root, built from its thread records: each
// component after a '/', the root itself empty, a node without a thread
// or a failed allocation refused without a leak; every argument checked.
TEST_F(Lib, PathsToNodesJoinTheirThreadNamesFromTheRoot)
{
	disk = writer_image("hplus");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	hfs_catalog_keyed_record_t dir, sub, rec;
	hfs_catalog_key_t k = key(2, u"dir");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &dir, &args), 0);
	k = key(dir.folder.cnid, u"sub");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &sub, &args), 0);
	k = key(sub.folder.cnid, u"n07");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args), 0);
	const struct {
		uint32_t cnid;
		const char16_t *path;
	} cases[] = {
	    {rec.file.cnid, u"/dir/sub/n07"}, {sub.folder.cnid, u"/dir/sub"},
	    {dir.folder.cnid, u"/dir"}, {2, u""},
	};
	for (const auto &c : cases) {
		uint16_t *path = reinterpret_cast<uint16_t *>(0x1);
		uint16_t len = 0xEEEE;
		ASSERT_EQ(hfslib_path_to_cnid(&vol, c.cnid, &path, &len, &args), 0) << c.cnid;
		const std::u16string want(c.path);
		EXPECT_EQ(len, want.size()) << c.cnid;
		if (want.empty()) {
			EXPECT_EQ(path, nullptr);
			continue;
		}
		ASSERT_NE(path, nullptr);
		EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(path), len), want);
		cb_free(path, &args);
	}
	uint16_t *path = nullptr;
	uint16_t len = 0;
	EXPECT_EQ(hfslib_path_to_cnid(&vol, 99999, &path, &len, &args), 1);
	EXPECT_EQ(path, nullptr);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(hfslib_path_to_cnid(nullptr, rec.file.cnid, &path, &len, &args), 1);
	EXPECT_EQ(hfslib_path_to_cnid(&vol, rec.file.cnid, nullptr, &len, &args), 1);
	EXPECT_EQ(hfslib_path_to_cnid(&vol, rec.file.cnid, &path, nullptr, &args), 1);
	// Each of the walk's allocations failed in turn.
	const long base = allocs_out;
	for (int n = 1; n < 40; n++) {
		fail_alloc_at = n;
		path = nullptr;
		const int r = hfslib_path_to_cnid(&vol, rec.file.cnid, &path, &len, &args);
		const bool failed = fail_alloc_at == 0;
		fail_alloc_at = 0;
		if (!failed) {
			EXPECT_EQ(r, 0);
			cb_free(path, &args);
			break;
		}
		EXPECT_EQ(r, 1) << n;
		EXPECT_EQ(path, nullptr) << n;
		EXPECT_EQ(allocs_out, base) << n;
	}
	hfslib_close_volume(&vol, &args);
}

// The leaf record of "hello.txt" damaged one field at a time: a key
// whose name runs one unit past its length or shorter than its fixed
// part fails the search; a record of a type no catalog has, or of a
// folder thread's, is handed out as that type (the kernel's callers take
// files and folders only).
TEST_F(Lib, LeafRecordsWithKeysOrTypesPastTheirBoundsAreRefused)
{
	const std::vector<uint8_t> clean = writer_image("hplus");
	ASSERT_FALSE(clean.empty());
	// Key length 24, parent 2, 9 units of "hello.txt", then the file type.
	std::vector<uint8_t> pat = {0x00, 0x18, 0x00, 0x00, 0x00, 0x02, 0x00, 0x09};
	for (const char c : std::string("hello.txt"))
		pat.insert(pat.end(), {0x00, (uint8_t)c});
	pat.insert(pat.end(), {0x00, 0x02});
	size_t at = 0;
	for (size_t i = 0; i + pat.size() <= clean.size(); i++)
		if (memcmp(clean.data() + i, pat.data(), pat.size()) == 0) {
			at = i;
			break;
		}
	ASSERT_NE(at, 0u);
	const struct {
		const char *what;
		size_t off;
		uint8_t value;
		int result;
		int16_t type;	// of the record handed out
	} cases[] = {
	    {"clean", 1, 0x18, 0, HFS_REC_FILE},
	    {"name one unit longer than the key", 7, 10, 1, 0},
	    {"key shorter than its fixed part", 1, 5, 1, 0},
	    {"unknown record type, handed out as it is", 27, 5, 0, 5},
	    {"a folder thread's type", 27, 3, 0, 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		disk = clean;
		disk[at + c.off] = c.value;
		vol = hfslib_volume{};
		ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
		hfs_catalog_keyed_record_t rec;
		memset(&rec, 0, sizeof(rec));
		hfs_catalog_key_t k = key(2, u"hello.txt");
		const int r = hfslib_find_catalog_record_with_key(&vol, &k, &rec, &args);
		EXPECT_EQ(r, c.result);
		if (r == 0) {
			EXPECT_EQ(rec.type, c.type);
		}
		if (c.type == HFS_REC_FILE) {
			EXPECT_EQ(rec.file.data_fork.logical_size, 11u);
		}
		hfslib_close_volume(&vol, &args);
	}
}

// Every folder's listing holds its names in key order and nothing of its
// neighbours: the root's parent only the root, a folder of 40 names
// spread over leaf nodes all of them, an empty folder none; the records
// handed out with the names are the names' own.
TEST_F(Lib, ListingsHoldEachFoldersOwnNamesInKeyOrder)
{
	disk = writer_image("hplus");
	ASSERT_EQ(hfslib_open_volume("img", 1, &vol, &args), 0);
	hfs_catalog_keyed_record_t dir, sub;
	hfs_catalog_key_t k = key(2, u"dir");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &dir, &args), 0);
	k = key(dir.folder.cnid, u"sub");
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &sub, &args), 0);
	std::vector<std::u16string> subnames;
	for (int i = 0; i < 40; i++) {
		char16_t n[4] = {u'n', (char16_t)(u'0' + i / 10), (char16_t)(u'0' + i % 10), 0};
		subnames.push_back(n);
	}
	const struct {
		uint32_t cnid;
		std::vector<std::u16string> names;
	} cases[] = {
	    {1, {u"Test Volume"}},
	    {dir.folder.cnid, {u"inner", u"sub"}},
	    {sub.folder.cnid, subnames},
	};
	for (const auto &c : cases) {
		hfs_catalog_keyed_record_t *recs = nullptr;
		hfs_unistr255_t *names = nullptr;
		uint32_t count = 0;
		ASSERT_EQ(hfslib_get_directory_contents(&vol, c.cnid, &recs, &names, &count, &args), 0)
		    << c.cnid;
		ASSERT_EQ(count, c.names.size()) << c.cnid;
		for (uint32_t i = 0; i < count; i++) {
			EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(names[i].unicode),
			    names[i].length), c.names[i]) << c.cnid << " " << i;
			hfs_catalog_keyed_record_t r;
			k = key(c.cnid, c.names[i].c_str());
			ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &r, &args), 0);
			EXPECT_EQ(recs[i].type, r.type) << i;
			EXPECT_EQ(recs[i].file.cnid, r.file.cnid) << i;
		}
		free(recs);
		free(names);
	}
	// The private folder, the last parent of the catalog, holds the
	// links' target.
	uint16_t priv[21] = {0, 0, 0, 0};
	const char *pn = "HFS+ Private Data";
	for (int i = 0; pn[i] != 0; i++)
		priv[4 + i] = (uint16_t)pn[i];
	hfslib_make_catalog_key(2, 21, priv, &k);
	hfs_catalog_keyed_record_t meta;
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &meta, &args), 0);
	{
		hfs_unistr255_t *names = nullptr;
		uint32_t count = 7;
		EXPECT_EQ(hfslib_get_directory_contents(&vol, meta.folder.cnid, nullptr, &names, &count,
		    &args), 0);
		ASSERT_EQ(count, 1u);
		EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(names[0].unicode),
		    names[0].length), u"iNode77");
		free(names);
	}
	// A folder number past every key of the catalog: no names.
	{
		hfs_unistr255_t *names = nullptr;
		uint32_t count = 7;
		EXPECT_EQ(hfslib_get_directory_contents(&vol, 99999, nullptr, &names, &count, &args), 0);
		EXPECT_EQ(count, 0u);
		free(names);
	}
	// A file has no listing: no names.
	k = key(2, u"hello.txt");
	hfs_catalog_keyed_record_t hello;
	ASSERT_EQ(hfslib_find_catalog_record_with_key(&vol, &k, &hello, &args), 0);
	hfs_unistr255_t *names = nullptr;
	uint32_t count = 7;
	hfslib_get_directory_contents(&vol, hello.file.cnid, nullptr, &names, &count, &args);
	EXPECT_EQ(count, 0u);
	free(names);
	hfslib_close_volume(&vol, &args);
}
