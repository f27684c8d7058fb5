// The HFS+ volume library. Everything on disk is big-endian and is read
// field by field; every length, offset and node number that comes from
// the disk is checked against what holds it before it is used, so a
// damaged volume fails the call instead of running off a buffer or round a
// loop for ever.

#include "fs/hfs/libhfs.h"

// Library-wide state shared by every volume: the callbacks, the case folding table and the keys of
// the private objects. hfslib_init sets all three groups, so it has to run before a volume is
// opened.
hfslib_callbacks hfs_gcb;
uint16_t *hfs_gcft;
hfs_catalog_key_t hfs_gMetadataDirectoryKey, hfs_gJournalInfoBlockFileKey,
    hfs_gJournalBufferFileKey;
// The nullptr at the end is what stops the loop in hfslib_is_private_file, so a new key goes in
// front of it and the array size grows by one.
hfs_catalog_key_t *hfs_gPrivateObjectKeys[4] = {&hfs_gMetadataDirectoryKey,
    &hfs_gJournalInfoBlockFileKey, &hfs_gJournalBufferFileKey, nullptr};

namespace {

// Sizes in bytes as stored on disk, not the sizes of the C++ structs, which may hold padding.
// HFS_FILEREC, for instance, is the 88 bytes of fixed fields plus two forks of 80, giving 248.
constexpr size_t HFS_NODEDESC = 14, HFS_HEADERREC = 106, HFS_FORKSIZE = 80,
    HFS_FOLDERREC = 88, HFS_FILEREC = 248, HFS_THREADMIN = 10, HFS_JIB = 308, HFS_JHDR = 44,
    HFS_EXTKEY = 10;
// A 256-entry page index followed by ten pages of 256 entries: 256 + 10 * 256 = 2816. Another byte
// in hfs_fold_pages needs 256 more entries here, or build_casefold_table writes past its
// allocation.
constexpr size_t HFS_CASEFOLD_ENTRIES = 2816;

void
zero(void *p, size_t n)
{
	__builtin_memset(p, 0, n);
}

void
copy(void *d, const void *s, size_t n)
{
	__builtin_memcpy(d, s, n);
}

void hfslib_error(const char *, const char *, int, ...) __attribute__((format(printf, 1, 4)));

// Hands the format, the place and the argument list to the client's error callback. Without a
// callback the message is dropped, and the calling function still reports failure through its
// return value. LIBERR fills in the file and line.
void
hfslib_error(const char *fmt, const char *file, int line, ...)
{
	if (hfs_gcb.cb_error == nullptr)
		return;
	va_list ap;
	va_start(ap, line);
	hfs_gcb.cb_error(fmt, file, line, ap);
	va_end(ap);
}

#define HFS_LIBERR(...) hfslib_error(__VA_ARGS__)
#define LIBERR(fmt, ...) HFS_LIBERR(fmt, __FILE__, __LINE__, ##__VA_ARGS__)

void *
hfslib_malloc(size_t size, hfslib_cbargs *cbargs)
{
	// A missing allocator looks the same to callers as a failed allocation, so the nullptr checks
	// after each allocation cover both cases.
	return hfs_gcb.cb_alloc != nullptr ? hfs_gcb.cb_alloc(size, cbargs) : nullptr;
}

void *
hfslib_realloc(void *p, size_t size, hfslib_cbargs *cbargs)
{
	return hfs_gcb.cb_realloc != nullptr ? hfs_gcb.cb_realloc(p, size, cbargs) : nullptr;
}

void
hfslib_free(void *p, hfslib_cbargs *cbargs)
{
	if (p != nullptr && hfs_gcb.cb_free != nullptr)
		hfs_gcb.cb_free(p, cbargs);
}

// Cursor readers: the value at the cursor, which moves past it.
uint8_t
be8tohp(const uint8_t **p)
{
	return *(*p)++;
}

uint16_t
be16tohp(const uint8_t **p)
{
	const uint8_t *b = *p;
	*p += 2;
	return (uint16_t)(b[0] << 8 | b[1]);
}

uint32_t
be32tohp(const uint8_t **p)
{
	const uint8_t *b = *p;
	*p += 4;
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

uint64_t
be64tohp(const uint8_t **p)
{
	// The high half is read in a statement of its own because each read moves the cursor. With
	// both calls in one expression the compiler could run them in either order and swap the
	// halves.
	const uint64_t hi = be32tohp(p);
	return hi << 32 | be32tohp(p);
}

// Moves the cursor over n bytes on disk and clears n bytes of the output in place of parsing them,
// so the caller finds zeros there and not leftover memory.
void
skip_zero(const uint8_t **p, void *out, size_t n)
{
	*p += n;
	zero(out, n);
}

// Reads the 16 bytes of ownership and mode fields and returns how far the cursor went, so that the
// caller can add the result to its own cursor. It takes no size: the record length must be checked
// before the call.
size_t
read_perms(const uint8_t *ptr, hfs_perms_t *b)
{
	const uint8_t *p = ptr;
	b->owner_id = be32tohp(&p);
	b->group_id = be32tohp(&p);
	b->admin_flags = be8tohp(&p);
	b->owner_flags = be8tohp(&p);
	b->file_mode = be16tohp(&p);
	b->special = be32tohp(&p);
	return (size_t)(p - ptr);
}

size_t
read_file_userinfo(const uint8_t *ptr, hfs_file_info_t *u)
{
	const uint8_t *p = ptr;
	u->file_type = be32tohp(&p);
	u->file_creator = be32tohp(&p);
	u->finder_flags = be16tohp(&p);
	u->location_v = (int16_t)be16tohp(&p);
	u->location_h = (int16_t)be16tohp(&p);
	u->reserved = be16tohp(&p);
	return (size_t)(p - ptr);
}

// The key's length field and the bytes it counts, checked against what
// the record holds; 0 when the key does not fit.
size_t
key_extent(const uint8_t *in, size_t avail, uint8_t keysize, uint16_t *keylen)
{
	// Two checks are needed: first that the length field itself is there, then that the bytes it
	// counts are too. With a 2-byte field holding 10, a record of 11 bytes fails and one of 12
	// gives 12.
	if (avail < keysize)
		return 0;
	const uint8_t *p = in;
	*keylen = keysize == 2 ? be16tohp(&p) : be8tohp(&p);
	if ((size_t)keysize + *keylen > avail)
		return 0;
	return (size_t)keysize + *keylen;
}

size_t
read_catalog_key(const uint8_t *in, size_t avail, hfs_catalog_key_t *key,
    const hfslib_volume *vol)
{
	uint16_t keylen;
	const size_t len = key_extent(in, avail, vol->hv_catkeysize, &keylen);
	// Six bytes is the smallest catalog key: four for the parent and two for the name length.
	// Anything shorter could not be read without running into the record's data.
	if (len == 0 || keylen < 6)
		return 0;
	const uint8_t *p = in + vol->hv_catkeysize;
	key->key_len = keylen;
	key->parent_cnid = be32tohp(&p);
	const uint16_t n = be16tohp(&p);
	// The name must fit in the key's own length, not just in the record. A name of 5 units needs a
	// keylen of at least 6 + 10 = 16.
	if (6 + 2 * (size_t)n > keylen)
		return 0;
	key->name.length = n > 255 ? 255 : n;
	for (uint16_t i = 0; i < key->name.length; i++)
		key->name.unicode[i] = be16tohp(&p);
	// The result is the whole stored key, length field included, even if the name is shorter than
	// the key allows. The record's data or the child pointer starts at that offset.
	return len;
}

// Reads the 4-byte child node number that follows the key in an index record. Zero is returned on
// failure but could also be stored on disk, so callers have to look at ok and not at the value.
uint32_t
read_child(const uint8_t *in, size_t avail, size_t keyend, bool *ok)
{
	*ok = keyend + 4 <= avail;
	if (!*ok)
		return 0;
	const uint8_t *p = in + keyend;
	return be32tohp(&p);
}

int
unistr_equal(const hfs_unistr255_t *a, const hfs_unistr255_t *b)
{
	if (a->length != b->length)
		return 0;
	for (uint16_t i = 0; i < a->length; i++)
		if (a->unicode[i] != b->unicode[i])
			return 0;
	return 1;
}

// Builds a catalog key from an 8-bit name, one UTF-16 unit per byte, with skip zero units in
// front. Names are cut at 64 units; the longest one used here takes 4 + 17 = 21.
void
make_ascii_key(uint32_t parent, const char *name, size_t skip, hfs_catalog_key_t *key)
{
	uint16_t units[64];
	uint16_t n = 0;
	for (size_t i = 0; i < skip; i++)
		units[n++] = 0;
	for (; *name != 0 && n < 64; name++)
		units[n++] = (uint8_t)*name;
	(void)hfslib_make_catalog_key(parent, n, units, key);
}

// One run of characters that fold by the same distance: count characters from first, step apart,
// each mapped to itself plus delta. A run {0x41, 26, 32, 1} would map 0x41..0x5A to 0x61..0x7A; a
// step of 2 suits alphabets where upper and lower case alternate.
struct fold_run {
	uint16_t first;
	uint16_t count;
	int16_t delta;
	uint16_t step;
};

const fold_run hfs_fold_runs[] =
#include "fs/hfs/hfs_casefold.inc"
;

// High bytes of the characters that have a page in the folding table. Every run in hfs_fold_runs
// must lie on these pages: for any other page the index entry is 0, and the run's result would be
// written into the index itself.
const uint8_t hfs_fold_pages[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x10, 0x20, 0x21, 0xFE, 0xFF};

// Builds a two-level table: the first 256 entries map a character's high byte to the start of its
// page, and the page maps the low byte to the folded character. Returns 1 if there is no memory,
// and sets hfs_gcft only once the table is complete.
int
build_casefold_table(hfslib_cbargs *cbargs)
{
	uint16_t *t = (uint16_t *)hfslib_malloc(HFS_CASEFOLD_ENTRIES * sizeof(uint16_t), cbargs);
	if (t == nullptr)
		return 1;
	// A zero index entry means the page is absent, which fold takes as "maps to itself". No page
	// can start at 0, as the index lies there.
	zero(t, 256 * sizeof(uint16_t));
	for (size_t i = 0; i < sizeof(hfs_fold_pages); i++) {
		const uint16_t base = (uint16_t)(256 * (i + 1));
		t[hfs_fold_pages[i]] = base;
		// Each page starts out mapping every character to itself, so the runs need to list only
		// the characters that change.
		for (uint16_t lo = 0; lo < 256; lo++)
			t[base + lo] = (uint16_t)(hfs_fold_pages[i] << 8 | lo);
	}
	for (const fold_run &r : hfs_fold_runs)
		for (uint16_t k = 0; k < r.count; k++) {
			const uint16_t u = (uint16_t)(r.first + k * r.step);
			t[t[u >> 8] + (u & 0xFF)] = (uint16_t)(u + r.delta);
		}
	// A folded value of 0 means "skip this character" to the comparison. The NUL character is
	// therefore mapped to 0xFFFF, so it counts in a name and sorts last; the metadata directory's
	// name relies on this, as it begins with four NULs.
	t[t[0]] = 0xFFFF;
	// These ranges fold to 0, so the comparison passes over them. All three lie on page 0x20,
	// which is in hfs_fold_pages; a range on a page without an entry would overwrite the index.
	// This has to come after the identity fill, which would undo it.
	const uint16_t ignorable[][2] = {{0x200C, 0x200F}, {0x202A, 0x202E}, {0x206A, 0x206F}};
	for (const auto &r : ignorable)
		for (uint16_t u = r[0]; u <= r[1]; u++)
			t[t[u >> 8] + (u & 0xFF)] = 0;
	hfs_gcft = t;
	return 0;
}

uint16_t
fold(uint16_t u)
{
	// Needs the table to exist: hfslib_open_volume builds it before the first lookup that uses the
	// case-folding comparison.
	const uint16_t t = hfs_gcft[u >> 8];
	return t != 0 ? hfs_gcft[t + (u & 0xFF)] : u;
}

// Reads one node of a tree through the tree's own fork.
int
read_tree_node(hfslib_volume *vol, uint8_t *buf, uint32_t nodesize, uint32_t node,
    const hfs_extent_descriptor_t *ext, size_t nexts, hfslib_cbargs *cbargs)
{
	// A read that ends early is a failure here, although hfslib_readd_with_extents returns 0 for
	// it: the node would lie partly outside the tree's extents and the buffer's tail would be
	// stale. Node 3 of a tree with 4096-byte nodes starts at byte 12288 of the fork.
	uint64_t got = 0;
	if (hfslib_readd_with_extents(vol, buf, &got, nodesize, (uint64_t)node * nodesize, ext,
	    nexts, cbargs) != 0 || got != nodesize)
		return 1;
	return 0;
}

bool
nodesize_ok(uint32_t n)
{
	// A power of two has a single bit set, so n & (n - 1) is 0: 4096 & 4095 gives 0, while 6000 &
	// 5999 does not. The lower bound also keeps out 0, which would pass that test.
	return n >= HFS_MIN_NODESIZE && n <= HFS_MAX_NODESIZE && (n & (n - 1)) == 0;
}

} // namespace

// Copies the callback table, so the caller's struct need not outlive the call. The folding table
// pointer is dropped without being freed, so a second call should follow hfslib_done.
void
hfslib_init(const hfslib_callbacks *cb)
{
	hfs_gcb = *cb;
	hfs_gcft = nullptr;
	make_ascii_key(HFS_CNID_ROOT_FOLDER, "HFS+ Private Data", 4, &hfs_gMetadataDirectoryKey);
	make_ascii_key(HFS_CNID_ROOT_FOLDER, ".journal_info_block", 0,
	    &hfs_gJournalInfoBlockFileKey);
	make_ascii_key(HFS_CNID_ROOT_FOLDER, ".journal", 0, &hfs_gJournalBufferFileKey);
}

// Frees the folding table, which all open volumes share. Volumes that compare names with case
// folding can't be searched after this, and the callbacks must still work when it is called.
void
hfslib_done(void)
{
	if (hfs_gcft != nullptr)
		hfslib_free(hfs_gcft, nullptr);
	hfs_gcft = nullptr;
}

void
hfslib_init_cbargs(hfslib_cbargs *a)
{
	zero(a, sizeof(*a));
}

// Opens the device, finds the HFS+ volume on it, and loads the header, both tree headers and the
// journal headers into vol. Returns 0 on success. On any failure after the device was opened, it
// closes the device itself, so the caller has nothing to close.
int
hfslib_open_volume(const char *devname, int readonly, hfslib_volume *vol,
    hfslib_cbargs *cbargs)
{
	if (vol == nullptr)
		return 1;
	vol->hv_readonly = readonly;
	vol->hv_offset = 0;
	vol->hv_cbdata = nullptr;
	if (hfs_gcb.cb_open == nullptr || hfs_gcb.cb_open(vol, devname, cbargs) != 0) {
		LIBERR("could not open device");
		return 1;
	}
	int result = 1;
	uint8_t *buf = (uint8_t *)hfslib_malloc(512, cbargs);
	hfs_catalog_key_t rootkey;
	hfs_thread_record_t rootthread;
	if (buf == nullptr) {
		LIBERR("could not allocate volume header");
		goto out;
	}
	// The header sits 1024 bytes into the volume. On a wrapped volume the same place holds the
	// master directory block of the outer HFS volume, so the first two bytes decide how the buffer
	// is parsed.
	if (hfslib_readd(vol, buf, 512, 1024, cbargs) != 0) {
		LIBERR("could not read volume header");
		goto out;
	}
	if (buf[0] == 0x42 && buf[1] == 0x44) {
		hfs_mdb_t mdb;
		if (hfslib_read_master_directory_block(buf, &mdb) == 0) {
			LIBERR("could not parse master directory block");
			goto out;
		}
		if (mdb.embedded_signature != HFS_SIG_HFSP) {
			LIBERR("Plain HFS volumes not currently supported");
			goto out;
		}
		// The start of the embedded volume in bytes. With embedded_start 10, block_size 4096 and
		// first_block 16 it is 40960 + 8192 = 49152.
		vol->hv_offset = (uint64_t)mdb.embedded_start * mdb.block_size +
		    (uint64_t)mdb.first_block * 512;
		// The same offset is read again, now with hv_offset set. hfslib_readd passes the offset on
		// unchanged, so it is the read callback that has to take hv_offset into account.
		if (hfslib_readd(vol, buf, 512, 1024, cbargs) != 0) {
			LIBERR("could not read volume header");
			goto out;
		}
	}
	if (hfslib_read_volume_header(buf, &vol->hv_header) == 0) {
		LIBERR("could not parse volume header");
		goto out;
	}
	// HFS+ fixes the name comparison, while HFSX states it in the catalog's header record. For
	// HFSX the choice waits until that record has been read below; any other signature ends the
	// open.
	if (vol->hv_header.signature == HFS_SIG_HFSP)
		vol->hv_keycmp = hfslib_compare_catalog_keys_cf;
	else if (vol->hv_header.signature != HFS_SIG_HFSX)
		goto out;
	// A block size that is not a power of two of at least 512 cannot
	// place a node or an extent.
	if (vol->hv_header.block_size < 512 ||
	    (vol->hv_header.block_size & (vol->hv_header.block_size - 1)) != 0) {
		LIBERR("could not parse volume header");
		goto out;
	}

	{
		const uint64_t bs = vol->hv_header.block_size;
		// The header node is node 0, at the start of the fork's first extent. Its size isn't known
		// yet, but 512 bytes are enough: the descriptor and the header record take 14 + 106 = 120.
		if (hfslib_readd(vol, buf, 512, vol->hv_header.catalog_file.extents[0].start_block * bs,
		    cbargs) != 0) {
			LIBERR("could not read catalog header node");
			goto out;
		}
		if (hfslib_read_header_node(buf + HFS_NODEDESC, 512 - HFS_NODEDESC,
		    &vol->hv_catheader) == 0 || !nodesize_ok(vol->hv_catheader.node_size)) {
			LIBERR("could not parse catalog header node");
			goto out;
		}
		if (vol->hv_header.signature == HFS_SIG_HFSX) {
			if (vol->hv_catheader.keycomp_type == HFS_KEY_CASEFOLD)
				vol->hv_keycmp = hfslib_compare_catalog_keys_cf;
			else if (vol->hv_catheader.keycomp_type == HFS_KEY_BINARY)
				vol->hv_keycmp = hfslib_compare_catalog_keys_bc;
			else {
				LIBERR("undefined key compare method");
				goto out;
			}
		}
		// The width of the length field in front of each key, in bytes. Every key parser depends
		// on it, so it must be set before the first search in the tree.
		vol->hv_catkeysize = (vol->hv_catheader.attributes & HFS_BIG_KEYS) ? 2 : 1;

		if (hfslib_readd(vol, buf, 512, vol->hv_header.extents_file.extents[0].start_block * bs,
		    cbargs) != 0) {
			LIBERR("could not read extent header node");
			goto out;
		}
		if (hfslib_read_header_node(buf + HFS_NODEDESC, 512 - HFS_NODEDESC,
		    &vol->hv_extheader) == 0 || !nodesize_ok(vol->hv_extheader.node_size)) {
			LIBERR("could not parse extent header node");
			goto out;
		}
		vol->hv_extkeysize = (vol->hv_extheader.attributes & HFS_BIG_KEYS) ? 2 : 1;

		// The journal is found in two steps: the volume header gives the block number of the info
		// block, and the info block gives the journal header's position as a byte offset.
		// hv_journaled becomes 1 only when both have been read.
		vol->hv_journaled = 0;
		if (vol->hv_header.attributes & HFS_VOL_JOURNALED) {
			uint8_t *jb = (uint8_t *)hfslib_malloc(HFS_JIB, cbargs);
			if (jb == nullptr) {
				LIBERR("could not allocate journal info block");
				goto out;
			}
			int bad = hfslib_readd(vol, jb, HFS_JIB,
			    (uint64_t)vol->hv_header.journal_info_block * bs, cbargs);
			if (bad)
				LIBERR("could not read journal info block");
			else if (hfslib_read_journal_info(jb, &vol->hv_jib) == 0) {
				LIBERR("could not parse journal info block");
				bad = 1;
			}
			hfslib_free(jb, cbargs);
			if (bad)
				goto out;
			uint8_t *jh = (uint8_t *)hfslib_malloc(HFS_JHDR, cbargs);
			if (jh == nullptr) {
				LIBERR("could not allocate journal header");
				goto out;
			}
			bad = hfslib_readd(vol, jh, HFS_JHDR, vol->hv_jib.offset, cbargs);
			if (bad)
				LIBERR("could not read journal header");
			else if (hfslib_read_journal_header(jh, &vol->hv_jheader) == 0) {
				LIBERR("could not parse journal header");
				bad = 1;
			}
			hfslib_free(jh, cbargs);
			if (bad)
				goto out;
			vol->hv_journaled = 1;
		}
	}
	// The table must be there before the root lookup below, which is the first to call hv_keycmp.
	// It is built once and kept for later volumes; volumes with binary comparison don't need it.
	if (vol->hv_keycmp == hfslib_compare_catalog_keys_cf && hfs_gcft == nullptr &&
	    build_casefold_table(cbargs) != 0) {
		LIBERR("could not allocate case folding table");
		goto out;
	}

	zero(&vol->hv_name, sizeof(vol->hv_name));
	// The volume's name is the name in the root folder's thread record, stored under the root's
	// own id with an empty name. A failed lookup is reported but doesn't fail the open: hv_name
	// then stays empty.
	if (hfslib_make_catalog_key(HFS_CNID_ROOT_FOLDER, 0, nullptr, &rootkey) == 0)
		LIBERR("could not make root search key");
	else if (hfslib_find_catalog_record_with_key(vol, &rootkey,
	    (hfs_catalog_keyed_record_t *)&rootthread, cbargs) != 0)
		LIBERR("could not find root parent");
	else if (rootthread.rec_type == HFS_REC_FLDR_THREAD)
		vol->hv_name = rootthread.name;
	result = 0;
out:
	hfslib_free(buf, cbargs);
	if (result != 0 && hfs_gcb.cb_close != nullptr)
		hfs_gcb.cb_close(vol, cbargs);
	return result;
}

void
hfslib_close_volume(hfslib_volume *vol, hfslib_cbargs *cbargs)
{
	if (vol != nullptr && hfs_gcb.cb_close != nullptr)
		hfs_gcb.cb_close(vol, cbargs);
}

// Tells whether the journal holds nothing to replay, which is the case when its start and end
// offsets meet. A volume without a journal also gives 1, and a null volume gives 0.
int
hfslib_is_journal_clean(const hfslib_volume *vol)
{
	if (vol == nullptr)
		return 0;
	if (!(vol->hv_header.attributes & HFS_VOL_JOURNALED))
		return 1;
	return vol->hv_jheader.start == vol->hv_jheader.end;
}

int
hfslib_readd(hfslib_volume *vol, void *buf, uint64_t len, uint64_t off, hfslib_cbargs *cbargs)
{
	if (hfs_gcb.cb_read == nullptr)
		return -1;
	return hfs_gcb.cb_read(vol, buf, len, off, cbargs);
}

// Reads a byte range of a fork by walking its extents in order. A range that runs past the last
// extent is not an error: the result is 0 and *bytes holds the shorter count, which callers must
// compare with len. If a read fails, *bytes stays 0.
int
hfslib_readd_with_extents(hfslib_volume *vol, void *buf, uint64_t *bytes, uint64_t len,
    uint64_t offset, const hfs_extent_descriptor_t *ext, size_t nexts, hfslib_cbargs *cbargs)
{
	const uint64_t bs = vol->hv_header.block_size;
	uint64_t pos = 0, done = 0;
	const uint64_t end = offset + len;
	*bytes = 0;
	for (size_t i = 0; i < nexts && done < len; i++) {
		if (ext[i].block_count == 0)
			continue;
		const uint64_t elen = (uint64_t)ext[i].block_count * bs;
		// pos is where the extent starts within the fork. With 4096-byte blocks, extents {100, 2}
		// and {500, 4}, offset 4096 and len 8192, the first extent covers fork bytes 0 to 8192 and
		// gives 4096 bytes from disk offset 413696; the second gives the other 4096 from 2048000.
		const uint64_t estart = pos, eend = pos + elen;
		pos = eend;
		if (eend <= offset + done || estart >= end)
			continue;
		// The read starts at the first byte still missing or at the extent's start, whichever is
		// later, and ends at the end of the request or of the extent, whichever comes first.
		const uint64_t from = offset + done > estart ? offset + done : estart;
		const uint64_t to = end < eend ? end : eend;
		const int error = hfslib_readd(vol, (uint8_t *)buf + done, to - from,
		    (uint64_t)ext[i].start_block * bs + (from - estart), cbargs);
		if (error != 0)
			return error;
		done += to - from;
	}
	*bytes = done;
	return 0;
}

// Parses the volume header field by field and returns the bytes used, or 0 for a null argument.
// There is no size argument: the buffer must hold the full header, for which hfslib_open_volume
// reads 512 bytes.
size_t
hfslib_read_volume_header(const void *in, hfs_volume_header_t *h)
{
	if (in == nullptr || h == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	h->signature = be16tohp(&p);
	h->version = be16tohp(&p);
	h->attributes = be32tohp(&p);
	h->last_mounting_version = be32tohp(&p);
	h->journal_info_block = be32tohp(&p);
	h->date_created = be32tohp(&p);
	h->date_modified = be32tohp(&p);
	h->date_backedup = be32tohp(&p);
	h->date_checked = be32tohp(&p);
	h->file_count = be32tohp(&p);
	h->folder_count = be32tohp(&p);
	h->block_size = be32tohp(&p);
	h->total_blocks = be32tohp(&p);
	h->free_blocks = be32tohp(&p);
	h->next_alloc_block = be32tohp(&p);
	h->rsrc_clump_size = be32tohp(&p);
	h->data_clump_size = be32tohp(&p);
	h->next_cnid = be32tohp(&p);
	h->write_count = be32tohp(&p);
	h->encodings = be64tohp(&p);
	for (uint32_t &w : h->finder_info)
		w = be32tohp(&p);
	// The order of this array is the order of the forks on disk. Each fork moves the cursor by 80
	// bytes, so swapping two entries would give one file the extents of another.
	hfs_fork_t *forks[] = {&h->allocation_file, &h->extents_file, &h->catalog_file,
	    &h->attributes_file, &h->startup_file};
	for (hfs_fork_t *f : forks)
		p += hfslib_read_fork_descriptor(p, f);
	return (size_t)(p - (const uint8_t *)in);
}

size_t
hfslib_read_master_directory_block(const void *in, hfs_mdb_t *m)
{
	if (in == nullptr || m == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	m->signature = be16tohp(&p);
	m->date_created = be32tohp(&p);
	m->date_modified = be32tohp(&p);
	m->attributes = be16tohp(&p);
	m->root_file_count = be16tohp(&p);
	m->volume_bitmap = be16tohp(&p);
	m->next_alloc_block = be16tohp(&p);
	m->total_blocks = be16tohp(&p);
	m->block_size = be32tohp(&p);
	m->clump_size = be32tohp(&p);
	m->first_block = be16tohp(&p);
	m->next_cnid = be32tohp(&p);
	m->free_blocks = be16tohp(&p);
	copy(m->volume_name, p, 28);
	p += 28;
	m->date_backedup = be32tohp(&p);
	m->backup_seqnum = be16tohp(&p);
	m->write_count = be32tohp(&p);
	m->extents_clump_size = be32tohp(&p);
	m->catalog_clump_size = be32tohp(&p);
	m->root_folder_count = be16tohp(&p);
	m->file_count = be32tohp(&p);
	m->folder_count = be32tohp(&p);
	for (uint32_t &w : m->finder_info)
		w = be32tohp(&p);
	m->embedded_signature = be16tohp(&p);
	m->embedded_start = be16tohp(&p);
	m->embedded_count = be16tohp(&p);
	m->extents_size = be32tohp(&p);
	for (uint16_t &w : m->extents_extents)
		w = be16tohp(&p);
	m->catalog_size = be32tohp(&p);
	for (uint16_t &w : m->catalog_extents)
		w = be16tohp(&p);
	return (size_t)(p - (const uint8_t *)in);
}

// A fork is 80 bytes: logical size 8, clump size 4, total blocks 4 and eight extents of 8 bytes
// each. total_blocks may exceed what the eight extents cover; hfslib_get_file_extents then looks
// up the rest.
size_t
hfslib_read_fork_descriptor(const void *in, hfs_fork_t *f)
{
	if (in == nullptr || f == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	f->logical_size = be64tohp(&p);
	f->clump_size = be32tohp(&p);
	f->total_blocks = be32tohp(&p);
	p += hfslib_read_extent_descriptors(p, f->extents);
	return (size_t)(p - (const uint8_t *)in);
}

size_t
hfslib_read_extent_descriptors(const void *in, hfs_extent_descriptor_t *e)
{
	if (in == nullptr || e == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	for (int i = 0; i < 8; i++) {
		e[i].start_block = be32tohp(&p);
		e[i].block_count = be32tohp(&p);
	}
	return 64;
}

// The only tree parser here that is given the header record alone, without the node descriptor
// before it. It checks the length but not the values: callers test node_size with nodesize_ok
// before using it.
size_t
hfslib_read_header_node(const void *in, size_t avail, hfs_header_record_t *h)
{
	if (in == nullptr || h == nullptr || avail < HFS_HEADERREC)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	h->tree_depth = be16tohp(&p);
	h->root_node = be32tohp(&p);
	h->leaf_recs = be32tohp(&p);
	h->first_leaf = be32tohp(&p);
	h->last_leaf = be32tohp(&p);
	h->node_size = be16tohp(&p);
	h->max_key_len = be16tohp(&p);
	h->total_nodes = be32tohp(&p);
	h->free_nodes = be32tohp(&p);
	h->reserved = be16tohp(&p);
	h->clump_size = be32tohp(&p);
	h->btree_type = be8tohp(&p);
	h->keycomp_type = be8tohp(&p);
	h->attributes = be32tohp(&p);
	for (uint32_t &w : h->reserved2)
		w = be32tohp(&p);
	return HFS_HEADERREC;
}

// The offset table at the node's end, last entry first: numrecs + 1
// offsets, the last one the free space's. They must rise from byte 14 and
// stay clear of the table itself.
size_t
hfslib_reada_node_offsets(const void *node, uint16_t *out, uint16_t numrecs, uint32_t nodesize)
{
	const size_t table = 2 * ((size_t)numrecs + 1);
	if (node == nullptr || out == nullptr || table + HFS_NODEDESC > nodesize)
		return 0;
	const uint8_t *base = (const uint8_t *)node;
	for (size_t i = 0; i <= numrecs; i++) {
		// Entry i is 2 * (i + 1) bytes before the node's end. A 512-byte node with two records has
		// its entries at 510, 508 and 506, so its table takes 6 bytes and no offset may be above
		// 506. Two equal offsets are allowed and make an empty record.
		const uint8_t *p = base + nodesize - 2 * (i + 1);
		out[i] = be16tohp(&p);
		const uint16_t lo = i == 0 ? HFS_NODEDESC : out[i - 1];
		if (out[i] < lo || out[i] > nodesize - table || (i == 0 && out[0] != HFS_NODEDESC))
			return 0;
	}
	return table;
}

size_t
hfslib_read_unistr255(const void *in, hfs_unistr255_t *s)
{
	if (in == nullptr || s == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	const uint16_t n = be16tohp(&p);
	// Keeps at most 255 units, but the result counts all that are stored: a length of 300 keeps
	// 255 units and returns 602, so the caller's cursor still lands behind the name.
	s->length = n > 255 ? 255 : n;
	for (uint16_t i = 0; i < s->length; i++)
		s->unicode[i] = be16tohp(&p);
	return 2 + 2 * (size_t)n;
}

// Parses a leaf record's key and, if rec is given, its data, picking the layout by the type in the
// first two bytes after the key. Returns the bytes used or 0 on failure; key may already be filled
// in when the data turns out to be too short.
size_t
hfslib_read_catalog_keyed_record(const void *in, size_t avail, hfs_catalog_keyed_record_t *rec,
    hfs_catalog_key_t *key, const hfslib_volume *vol)
{
	if (in == nullptr || key == nullptr || vol == nullptr)
		return 0;
	const uint8_t *base = (const uint8_t *)in;
	const size_t klen = read_catalog_key(base, avail, key, vol);
	if (klen == 0)
		return 0;
	if (rec == nullptr)
		return klen;
	const uint8_t *p = base + klen;
	const size_t left = avail - klen;
	if (left < 2)
		return 0;
	const int16_t type = (int16_t)be16tohp(&p);
	switch (type) {
	case HFS_REC_FLDR: {
		if (left < HFS_FOLDERREC)
			return 0;
		hfs_folder_record_t *f = &rec->folder;
		f->rec_type = type;
		f->flags = be16tohp(&p);
		f->valence = be32tohp(&p);
		f->cnid = be32tohp(&p);
		f->date_created = be32tohp(&p);
		f->date_content_mod = be32tohp(&p);
		f->date_attrib_mod = be32tohp(&p);
		f->date_accessed = be32tohp(&p);
		f->date_backedup = be32tohp(&p);
		p += read_perms(p, &f->perms);
		// A folder's Finder fields are passed over and zeroed, while a file's user info is parsed
		// below. The skip still has to cover all 32 bytes, or the text encoding would be read from
		// the wrong place.
		skip_zero(&p, &f->user_info, 16);
		skip_zero(&p, &f->finder_info, 16);
		f->text_encoding = be32tohp(&p);
		f->reserved = be32tohp(&p);
		break;
	}
	case HFS_REC_FILE: {
		if (left < HFS_FILEREC)
			return 0;
		hfs_file_record_t *f = &rec->file;
		f->rec_type = type;
		f->flags = be16tohp(&p);
		f->reserved = be32tohp(&p);
		f->cnid = be32tohp(&p);
		f->date_created = be32tohp(&p);
		f->date_content_mod = be32tohp(&p);
		f->date_attrib_mod = be32tohp(&p);
		f->date_accessed = be32tohp(&p);
		f->date_backedup = be32tohp(&p);
		p += read_perms(p, &f->perms);
		p += read_file_userinfo(p, &f->user_info);
		skip_zero(&p, &f->finder_info, 16);
		f->text_encoding = be32tohp(&p);
		f->reserved2 = be32tohp(&p);
		p += hfslib_read_fork_descriptor(p, &f->data_fork);
		p += hfslib_read_fork_descriptor(p, &f->rsrc_fork);
		break;
	}
	case HFS_REC_FLDR_THREAD:
	case HFS_REC_FILE_THREAD: {
		if (left < HFS_THREADMIN)
			return 0;
		hfs_thread_record_t *t = &rec->thread;
		t->rec_type = type;
		t->reserved = (int16_t)be16tohp(&p);
		t->parent_cnid = be32tohp(&p);
		const uint8_t *q = p;
		const uint16_t n = be16tohp(&q);
		if (8 + 2 * (size_t)n > left)
			return 0;
		p += hfslib_read_unistr255(p, &t->name);
		break;
	}
	// An unknown type is not an error: only the type is stored and the remaining fields of rec
	// keep their old contents. Callers must check the type before they touch any other field.
	default:
		rec->type = type;
		break;
	}
	return (size_t)(p - base);
}

// Parses a record of the extents overflow tree: the key, then a child node number in an index node
// or eight extents in a leaf. desc and child may be null, which lets the search compare keys
// without storing the data.
size_t
hfslib_read_extent_record(const void *in, size_t avail, int8_t kind, hfs_extent_key_t *key,
    hfs_extent_descriptor_t *desc, uint32_t *child, const hfslib_volume *vol)
{
	if (in == nullptr || key == nullptr || vol == nullptr)
		return 0;
	if (kind != HFS_INDEXNODE && kind != HFS_LEAFNODE)
		return 0;
	const uint8_t *base = (const uint8_t *)in;
	uint16_t keylen;
	const size_t klen = key_extent(base, avail, vol->hv_extkeysize, &keylen);
	if (klen == 0 || keylen < HFS_EXTKEY)
		return 0;
	const uint8_t *p = base + vol->hv_extkeysize;
	key->key_length = keylen;
	key->fork_type = be8tohp(&p);
	key->padding = be8tohp(&p);
	key->file_cnid = be32tohp(&p);
	key->start_block = be32tohp(&p);
	// Continues after the stored key length, not after the ten bytes just read, so a key with
	// extra bytes doesn't shift the data.
	p = base + klen;
	if (kind == HFS_INDEXNODE) {
		if (klen + 4 > avail)
			return 0;
		const uint32_t c = be32tohp(&p);
		if (child != nullptr)
			*child = c;
	} else {
		if (klen + 64 > avail)
			return 0;
		hfs_extent_descriptor_t tmp[8];
		p += hfslib_read_extent_descriptors(p, desc != nullptr ? desc : tmp);
	}
	return (size_t)(p - base);
}

size_t
hfslib_read_journal_info(const void *in, hfs_journal_info_t *j)
{
	if (in == nullptr || j == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	j->flags = be32tohp(&p);
	for (uint32_t &w : j->device_signature)
		w = be32tohp(&p);
	j->offset = be64tohp(&p);
	j->size = be64tohp(&p);
	for (uint64_t &w : j->reserved)
		w = be64tohp(&p);
	return HFS_JIB;
}

size_t
hfslib_read_journal_header(const void *in, hfs_journal_header_t *j)
{
	if (in == nullptr || j == nullptr)
		return 0;
	const uint8_t *p = (const uint8_t *)in;
	j->magic = be32tohp(&p);
	j->endian = be32tohp(&p);
	j->start = be64tohp(&p);
	j->end = be64tohp(&p);
	j->size = be64tohp(&p);
	j->blocklist_header_size = be32tohp(&p);
	j->checksum = be32tohp(&p);
	j->journal_header_size = be32tohp(&p);
	return HFS_JHDR;
}

// Splits a raw node into its descriptor and a separate copy of each record. The arrays and copies
// belong to the caller, who releases them with hfslib_free_recs and desc->num_recs; on failure
// there is nothing to free. As the records are copies, the node buffer can be reused at once.
size_t
hfslib_reada_node(const void *in, hfs_node_descriptor_t *desc, void ***recs, uint16_t **sizes,
    int tree, hfslib_volume *vol, hfslib_cbargs *cbargs)
{
	if (in == nullptr || desc == nullptr || vol == nullptr)
		return 0;
	const uint8_t *base = (const uint8_t *)in;
	const uint8_t *p = base;
	desc->flink = be32tohp(&p);
	desc->blink = be32tohp(&p);
	desc->kind = (int8_t)be8tohp(&p);
	desc->height = be8tohp(&p);
	desc->num_recs = be16tohp(&p);
	desc->reserved = be16tohp(&p);

	uint32_t nodesize;
	uint8_t keysize;
	if (tree == HFSLIB_CATALOG_TREE) {
		nodesize = vol->hv_catheader.node_size;
		keysize = vol->hv_catkeysize;
	} else if (tree == HFSLIB_EXTENTS_TREE) {
		nodesize = vol->hv_extheader.node_size;
		keysize = vol->hv_extkeysize;
	} else {
		LIBERR("invalid parent file type specified");
		return 0;
	}
	if (desc->kind == HFS_HEADERNODE) {
		if (desc->num_recs != 3) {
			LIBERR("header node does not have exactly 3 records");
			return 0;
		}
		hfs_header_record_t h;
		if (hfslib_read_header_node(p, HFS_MIN_NODESIZE - HFS_NODEDESC, &h) == 0 ||
		    !nodesize_ok(h.node_size)) {
			LIBERR("could not read header node");
			return 0;
		}
		keysize = (h.attributes & HFS_BIG_KEYS) ? 2 : 1;
		nodesize = h.node_size;
		if (tree == HFSLIB_CATALOG_TREE) {
			vol->hv_catheader = h;
			vol->hv_catkeysize = keysize;
		} else {
			vol->hv_extheader = h;
			vol->hv_extkeysize = keysize;
		}
	}
	// With neither array wanted, only the descriptor is parsed. Asking for just one of them is
	// refused, since records without their sizes can't be checked.
	if (recs == nullptr && sizes == nullptr)
		return HFS_NODEDESC;
	if (recs == nullptr || sizes == nullptr)
		return 0;
	*recs = nullptr;
	*sizes = nullptr;
	if (!nodesize_ok(nodesize))
		return 0;

	const uint16_t n = desc->num_recs;
	uint16_t *offs = (uint16_t *)hfslib_malloc(sizeof(uint16_t) * ((size_t)n + 1), cbargs);
	if (offs == nullptr) {
		LIBERR("could not allocate node record offsets");
		return 0;
	}
	if (hfslib_reada_node_offsets(base, offs, n, nodesize) == 0) {
		LIBERR("could not read node record offsets");
		hfslib_free(offs, cbargs);
		return 0;
	}
	// At least one element is requested even for an empty node, so that a null pointer can only
	// mean failure.
	void **r = (void **)hfslib_malloc(sizeof(void *) * (n ? n : 1), cbargs);
	uint16_t *s = (uint16_t *)hfslib_malloc(sizeof(uint16_t) * (n ? n : 1), cbargs);
	if (r == nullptr || s == nullptr) {
		LIBERR("could not allocate node records");
		hfslib_free(r, cbargs);
		hfslib_free(s, cbargs);
		hfslib_free(offs, cbargs);
		return 0;
	}
	// made counts the copies that exist so far. If a record fails, only these are freed; the later
	// slots of r were not written.
	uint16_t made = 0;
	size_t consumed = HFS_NODEDESC;
	bool ok = true;
	for (uint16_t i = 0; i < n; i++) {
		// A record ends where the next one starts, and the last ends at the free space offset.
		// This is why the offset table has one entry more than there are records.
		s[i] = (uint16_t)(offs[i + 1] - offs[i]);
		if (desc->kind == HFS_INDEXNODE || desc->kind == HFS_LEAFNODE) {
			uint16_t keylen;
			if (key_extent(base + offs[i], s[i], keysize, &keylen) == 0) {
				LIBERR("could not read node record");
				ok = false;
				break;
			}
			// Drops the odd byte of a record in a tree node, since keys and data there have even
			// lengths. The parsers are given the reduced size and check their fields against it
			// again.
			s[i] = (uint16_t)(s[i] & ~1u);
		}
		r[i] = hfslib_malloc(s[i] ? s[i] : 1, cbargs);
		if (r[i] == nullptr) {
			LIBERR("could not allocate node record #%i", (int)i);
			ok = false;
			break;
		}
		copy(r[i], base + offs[i], s[i]);
		consumed += s[i];
		made++;
	}
	hfslib_free(offs, cbargs);
	if (!ok) {
		hfslib_free_recs(&r, &s, made, cbargs);
		return 0;
	}
	*recs = r;
	*sizes = s;
	return consumed;
}

// Frees n record copies and both arrays, and sets the caller's pointers to null, so a second call
// does nothing. n must not be higher than the number of records that were filled in.
void
hfslib_free_recs(void ***recs, uint16_t **sizes, uint16_t n, hfslib_cbargs *cbargs)
{
	if (recs == nullptr || *recs == nullptr) {
		if (sizes != nullptr && *sizes != nullptr) {
			hfslib_free(*sizes, cbargs);
			*sizes = nullptr;
		}
		return;
	}
	for (uint16_t i = 0; i < n; i++)
		hfslib_free((*recs)[i], cbargs);
	hfslib_free(*recs, cbargs);
	*recs = nullptr;
	if (sizes != nullptr) {
		hfslib_free(*sizes, cbargs);
		*sizes = nullptr;
	}
}

// Builds a search key in memory and returns its length, or 0 if it can't be built; parent 0 is
// refused. An empty name with null units is valid and gives the key of a thread record. Longer
// names are cut to 255 units.
uint16_t
hfslib_make_catalog_key(uint32_t parent, uint16_t len, const uint16_t *units,
    hfs_catalog_key_t *key)
{
	if (parent == 0 || (units == nullptr && len != 0) || key == nullptr)
		return 0;
	if (len > 255)
		len = 255;
	key->parent_cnid = parent;
	key->name.length = len;
	for (uint16_t i = 0; i < len; i++)
		key->name.unicode[i] = units[i];
	// Six bytes for the parent and the name length, then two per unit, without the length field
	// itself: a name of 3 units gives 12.
	key->key_len = (uint16_t)(6 + 2 * len);
	return key->key_len;
}

uint16_t
hfslib_make_extent_key(uint32_t cnid, uint8_t fork, uint32_t start, hfs_extent_key_t *key)
{
	if (key == nullptr)
		return 0;
	key->key_length = HFS_EXTKEY;
	key->fork_type = fork;
	key->padding = 0;
	key->file_cnid = cnid;
	key->start_block = start;
	return HFS_EXTKEY;
}

// Compares catalog keys by parent, then by name without regard to case. The result is negative,
// zero or positive, and it must match the order in which the tree was written, or the search goes
// down the wrong branch.
int
hfslib_compare_catalog_keys_cf(const void *va, const void *vb)
{
	const hfs_catalog_key_t *a = (const hfs_catalog_key_t *)va,
	    *b = (const hfs_catalog_key_t *)vb;
	if (a->parent_cnid != b->parent_cnid)
		return (int)(int32_t)(a->parent_cnid - b->parent_cnid);
	uint16_t i = 0, j = 0;
	for (;;) {
		uint16_t ca = 0, cb = 0;
		// Fetches the next character that isn't ignored, for each name on its own, so the indexes
		// may drift apart. At the end of a name the value stays 0, which sorts before every real
		// character: "ab" comes before "abc", and a trailing U+200C makes no difference.
		while (i < a->name.length && (ca = fold(a->name.unicode[i++])) == 0)
			;
		while (j < b->name.length && (cb = fold(b->name.unicode[j++])) == 0)
			;
		if (ca != cb)
			return (int)ca - (int)cb;
		if (ca == 0)
			return 0;
	}
}

int
hfslib_compare_catalog_keys_bc(const void *va, const void *vb)
{
	const hfs_catalog_key_t *a = (const hfs_catalog_key_t *)va,
	    *b = (const hfs_catalog_key_t *)vb;
	if (a->parent_cnid != b->parent_cnid)
		return (int)(int32_t)(a->parent_cnid - b->parent_cnid);
	// Names are compared unit by unit over the shorter length, and if that part is equal the
	// shorter name comes first.
	const uint16_t n = a->name.length < b->name.length ? a->name.length : b->name.length;
	for (uint16_t i = 0; i < n; i++)
		if (a->name.unicode[i] != b->name.unicode[i])
			return (int)a->name.unicode[i] - (int)b->name.unicode[i];
	return (int)a->name.length - (int)b->name.length;
}

// Orders by file, then fork, then start block, so the extent records of one fork lie side by side
// in rising block order. Comparing instead of subtracting keeps the sign right over the full
// 32-bit range.
int
hfslib_compare_extent_keys(const void *va, const void *vb)
{
	const hfs_extent_key_t *a = (const hfs_extent_key_t *)va, *b = (const hfs_extent_key_t *)vb;
	if (a->file_cnid != b->file_cnid)
		return a->file_cnid < b->file_cnid ? -1 : 1;
	if (a->fork_type != b->fork_type)
		return a->fork_type < b->fork_type ? -1 : 1;
	if (a->start_block != b->start_block)
		return a->start_block < b->start_block ? -1 : 1;
	return 0;
}

// Tells whether a key names one of the volume's own bookkeeping objects in the root folder, which
// directory listings leave out. Names must match exactly, unit for unit, whatever comparison the
// volume uses.
int
hfslib_is_private_file(const hfs_catalog_key_t *key)
{
	if (key == nullptr || key->parent_cnid != HFS_CNID_ROOT_FOLDER)
		return 0;
	for (hfs_catalog_key_t **k = hfs_gPrivateObjectKeys; *k != nullptr; k++)
		if (unistr_equal(&key->name, &(*k)->name))
			return 1;
	return 0;
}

// Walks from the root node to a leaf. Returns 0 on an exact match, with the record in out, and 1
// on an error. It returns -1 if the key is absent; out then holds the nearest smaller record if
// the leaf had one, so callers that need the exact key must test for 0.
int
hfslib_find_catalog_record_with_key(hfslib_volume *vol, const hfs_catalog_key_t *key,
    hfs_catalog_keyed_record_t *out, hfslib_cbargs *cbargs)
{
	if (vol == nullptr || key == nullptr || out == nullptr)
		return 1;
	const uint32_t nodesize = vol->hv_catheader.node_size;
	hfs_catalog_key_t *reckey = (hfs_catalog_key_t *)hfslib_malloc(sizeof(*reckey), cbargs);
	if (reckey == nullptr) {
		LIBERR("could not allocate catalog search key");
		return 1;
	}
	uint8_t *buf = (uint8_t *)hfslib_malloc(nodesize, cbargs);
	if (buf == nullptr) {
		LIBERR("could not allocate node buffer");
		hfslib_free(reckey, cbargs);
		return 1;
	}
	hfs_extent_descriptor_t *ext = nullptr;
	const size_t nexts = hfslib_get_file_extents(vol, HFS_CNID_CATALOG, HFS_DATAFORK, &ext,
	    cbargs);
	int result = 1;
	// Remembers that the key lay beyond the last record of some node on the way down. If the first
	// record of a later node is then greater than the key, the key falls in a gap between nodes
	// and the result is -1, not an error; out isn't filled in that case.
	bool took_last = false;
	uint32_t node = vol->hv_catheader.root_node;
	if (nexts == 0) {
		LIBERR("could not locate fork extents");
		goto out;
	}
	// An index cycle or a child pointer past the tree would loop for ever:
	// the descent is as deep as the header says, and no deeper.
	for (uint32_t level = 0;; level++) {
		if (level >= vol->hv_catheader.tree_depth || node == 0 ||
		    node >= vol->hv_catheader.total_nodes) {
			LIBERR("could not read catalog node #%i", (int)node);
			goto out;
		}
		if (read_tree_node(vol, buf, nodesize, node, ext, nexts, cbargs) != 0) {
			LIBERR("could not read catalog node #%i", (int)node);
			goto out;
		}
		hfs_node_descriptor_t nd;
		void **recs;
		uint16_t *sizes;
		if (hfslib_reada_node(buf, &nd, &recs, &sizes, HFSLIB_CATALOG_TREE, vol, cbargs) == 0) {
			LIBERR("could not parse catalog node #%i", (int)node);
			goto out;
		}
		if (nd.kind != HFS_INDEXNODE && nd.kind != HFS_LEAFNODE) {
			hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
			goto out;
		}
		int taken = -1;
		bool exact = false;
		for (uint16_t i = 0; i < nd.num_recs; i++) {
			if (read_catalog_key((const uint8_t *)recs[i], sizes[i], reckey, vol) == 0) {
				LIBERR("could not read catalog record #%i", (int)i);
				taken = -2;
				break;
			}
			const int c = vol->hv_keycmp(key, reckey);
			if (c == 0) {
				taken = i;
				exact = true;
				break;
			}
			// Finds the last record not greater than the key. Among keys 10, 20 and 30, a search
			// for 25 passes 10 and 20, stops at 30 and takes 20; a search for 35 passes all three
			// and takes the last.
			if (c > 0) {
				if (i + 1 == nd.num_recs) {
					taken = i;
					took_last = true;
				}
				continue;
			}
			if (i == 0) {
				LIBERR("all records greater than key");
				taken = took_last ? -3 : -2;
			} else
				taken = i - 1;
			break;
		}
		if (taken < 0) {
			hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
			result = taken == -3 ? -1 : 1;
			goto out;
		}
		const uint8_t *rec = (const uint8_t *)recs[taken];
		const uint16_t rsize = sizes[taken];
		bool ok = true;
		if (nd.kind == HFS_INDEXNODE) {
			// The key is parsed again because the loop may have left the following record's key in
			// reckey, and the child number sits behind the key of the record that was taken.
			const size_t klen = read_catalog_key(rec, rsize, reckey, vol);
			node = read_child(rec, rsize, klen, &ok);
			hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
			if (!ok || klen == 0) {
				LIBERR("could not read catalog record #%i", taken);
				goto out;
			}
			continue;
		}
		if (hfslib_read_catalog_keyed_record(rec, rsize, out, reckey, vol) == 0) {
			LIBERR("could not read catalog record #%i", taken);
			ok = false;
		}
		hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
		// A leaf ends the search. Without an exact match the record just parsed is only the
		// nearest smaller one, hence -1.
		if (ok)
			result = exact ? 0 : -1;
		break;
	}
out:
	hfslib_free(ext, cbargs);
	hfslib_free(buf, cbargs);
	hfslib_free(reckey, cbargs);
	return result;
}

// Looks up a file's or folder's thread record, stored under its own id with an empty name. The
// thread gives the parent's id and the object's name. Returns the parent id, or 0 if there is no
// such thread or the lookup fails.
uint32_t
hfslib_find_parent_thread(hfslib_volume *vol, uint32_t cnid, hfs_thread_record_t *out,
    hfslib_cbargs *cbargs)
{
	hfs_catalog_key_t key;
	if (out == nullptr || hfslib_make_catalog_key(cnid, 0, nullptr, &key) == 0)
		return 0;
	hfs_catalog_keyed_record_t rec;
	if (hfslib_find_catalog_record_with_key(vol, &key, &rec, cbargs) != 0)
		return 0;
	if (rec.type != HFS_REC_FLDR_THREAD && rec.type != HFS_REC_FILE_THREAD)
		return 0;
	*out = rec.thread;
	return out->parent_cnid;
}

// Needs two searches, as records are sorted by parent and name and not by id. For file 25 in
// folder 20, key (25, empty) finds the thread with parent 20 and the name, and key (20, name)
// finds the file's record. outkey is set even if the second search fails.
int
hfslib_find_catalog_record_with_cnid(hfslib_volume *vol, uint32_t cnid,
    hfs_catalog_keyed_record_t *out, hfs_catalog_key_t *outkey, hfslib_cbargs *cbargs)
{
	hfs_thread_record_t thread;
	const uint32_t parent = hfslib_find_parent_thread(vol, cnid, &thread, cbargs);
	if (parent == 0) {
		LIBERR("could not find parent thread for cnid %i", (int)cnid);
		return 1;
	}
	hfs_catalog_key_t key;
	if (hfslib_make_catalog_key(parent, thread.name.length, thread.name.unicode, &key) == 0) {
		LIBERR("could not make catalog search key");
		return 1;
	}
	if (outkey != nullptr)
		*outkey = key;
	return hfslib_find_catalog_record_with_key(vol, &key, out, cbargs);
}

// Lists the files and folders whose parent is dirid. children and names are optional parallel
// arrays that the caller must free. An unknown or empty folder may give 0 with a count of 0 and
// null arrays; on failure nothing is handed over.
int
hfslib_get_directory_contents(hfslib_volume *vol, uint32_t dirid,
    hfs_catalog_keyed_record_t **children, hfs_unistr255_t **names, uint32_t *count,
    hfslib_cbargs *cbargs)
{
	if (vol == nullptr || count == nullptr)
		return 1;
	if (children != nullptr)
		*children = nullptr;
	if (names != nullptr)
		*names = nullptr;
	*count = 0;
	const uint32_t nodesize = vol->hv_catheader.node_size;
	hfs_catalog_keyed_record_t *recs_out = nullptr;
	hfs_unistr255_t *names_out = nullptr;
	uint32_t n = 0;
	int result = 1;
	hfs_catalog_key_t key;
	hfs_catalog_keyed_record_t rec;
	hfs_extent_descriptor_t *ext = nullptr;
	uint8_t *buf = (uint8_t *)hfslib_malloc(nodesize, cbargs);
	size_t nexts = 0;
	uint32_t node = vol->hv_catheader.root_node;
	uint32_t level = 0, leaves = 0;
	if (buf == nullptr) {
		LIBERR("could not allocate node buffer");
		goto out;
	}
	nexts = hfslib_get_file_extents(vol, HFS_CNID_CATALOG, HFS_DATAFORK, &ext, cbargs);
	if (nexts == 0) {
		LIBERR("could not locate fork extents");
		goto out;
	}
	for (;;) {
		// Index levels are bounded by the depth, leaves by the node count:
		// a looping forward chain ends the listing with an error.
		if (node == 0 || node >= vol->hv_catheader.total_nodes ||
		    level >= vol->hv_catheader.tree_depth || leaves >= vol->hv_catheader.total_nodes) {
			LIBERR("could not read catalog node #%i", (int)node);
			goto out;
		}
		if (read_tree_node(vol, buf, nodesize, node, ext, nexts, cbargs) != 0) {
			LIBERR("could not read catalog node #%i", (int)node);
			goto out;
		}
		hfs_node_descriptor_t nd;
		void **recs;
		uint16_t *sizes;
		if (hfslib_reada_node(buf, &nd, &recs, &sizes, HFSLIB_CATALOG_TREE, vol, cbargs) == 0) {
			LIBERR("could not parse catalog node #%i", (int)node);
			goto out;
		}
		bool fail = false, done = false;
		if (nd.kind == HFS_INDEXNODE) {
			level++;
			// Picks the child where the folder's records may begin. With parent ids 5, 9, 9 and 14
			// in the index, folder 9 takes the child under 5, since its first records may be at
			// that child's end; folder 10 takes the second child under 9; folder 20 takes the
			// last.
			uint32_t prev = 0, next = 0;
			for (uint16_t i = 0; i < nd.num_recs; i++) {
				const uint8_t *r = (const uint8_t *)recs[i];
				const size_t klen = read_catalog_key(r, sizes[i], &key, vol);
				bool ok = klen != 0;
				const uint32_t child = ok ? read_child(r, sizes[i], klen, &ok) : 0;
				if (!ok) {
					LIBERR("could not read cat record %i:%i", (int)node, (int)i);
					fail = true;
					break;
				}
				if (key.parent_cnid < dirid) {
					prev = child;
					if (i + 1 == nd.num_recs)
						next = child;
					continue;
				}
				if (key.parent_cnid == dirid)
					next = i > 0 ? prev : child;
				else if (i > 0)
					next = prev;
				else {
					LIBERR("all records greater than key");
					fail = true;
				}
				break;
			}
			node = next;
		} else if (nd.kind == HFS_LEAFNODE) {
			// From the first leaf on, the walk follows the forward links, because a folder's
			// records can run over many leaves. It ends at the first record with a greater parent
			// or at the last leaf.
			leaves++;
			for (uint16_t i = 0; i < nd.num_recs && !fail && !done; i++) {
				if (hfslib_read_catalog_keyed_record(recs[i], sizes[i], &rec, &key, vol) ==
				    0) {
					LIBERR("could not read cat record %i:%i", (int)node, (int)i);
					fail = true;
					break;
				}
				if (key.parent_cnid < dirid)
					continue;
				if (key.parent_cnid > dirid) {
					done = true;
					break;
				}
				// The folder's own thread record has the same parent id in its key as its
				// children, so the type test is what keeps it out of the list.
				if (hfslib_is_private_file(&key) ||
				    (rec.type != HFS_REC_FLDR && rec.type != HFS_REC_FILE))
					continue;
				if (children != nullptr) {
					// The result goes to a separate pointer first: if growing fails, recs_out
					// still holds the old block, which is freed at the end.
					void *p = hfslib_realloc(recs_out, sizeof(rec) * (n + 1), cbargs);
					if (p == nullptr) {
						LIBERR("could not allocate child record");
						fail = true;
						break;
					}
					recs_out = (hfs_catalog_keyed_record_t *)p;
					recs_out[n] = rec;
				}
				if (names != nullptr) {
					void *p = hfslib_realloc(names_out, sizeof(key.name) * (n + 1), cbargs);
					if (p == nullptr) {
						LIBERR("could not allocate child name");
						fail = true;
						break;
					}
					names_out = (hfs_unistr255_t *)p;
					names_out[n] = key.name;
				}
				// Counted only after both arrays have the entry, so children[i] and names[i]
				// belong to the same object.
				n++;
			}
			if (!fail && !done && nd.flink == 0)
				done = true;
			node = nd.flink;
		} else
			fail = true;
		hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
		if (fail)
			goto out;
		if (done)
			break;
	}
	result = 0;
out:
	hfslib_free(ext, cbargs);
	hfslib_free(buf, cbargs);
	if (result != 0) {
		hfslib_free(recs_out, cbargs);
		hfslib_free(names_out, cbargs);
		return 1;
	}
	if (children != nullptr)
		*children = recs_out;
	else
		hfslib_free(recs_out, cbargs);
	if (names != nullptr)
		*names = names_out;
	else
		hfslib_free(names_out, cbargs);
	*count = n;
	return 0;
}

// Collects all extents of a fork in fork order and returns how many there are. The array goes to
// the caller, who frees it; with out null only the count is returned. 0 stands for both an error
// and a fork without blocks.
size_t
hfslib_get_file_extents(hfslib_volume *vol, uint32_t cnid, uint8_t fork,
    hfs_extent_descriptor_t **out, hfslib_cbargs *cbargs)
{
	if (vol == nullptr)
		return 0;
	if (out != nullptr)
		*out = nullptr;
	hfs_fork_t f;
	// The forks of the volume's own files come from the volume header, without a catalog search.
	// This is needed for the catalog above all: each search asks for the catalog's extents first
	// and would otherwise call itself without end.
	switch (cnid) {
	case HFS_CNID_EXTENTS:
		f = vol->hv_header.extents_file;
		break;
	case HFS_CNID_CATALOG:
		f = vol->hv_header.catalog_file;
		break;
	case HFS_CNID_ALLOCATION:
		f = vol->hv_header.allocation_file;
		break;
	case HFS_CNID_STARTUP:
		f = vol->hv_header.startup_file;
		break;
	case HFS_CNID_ATTRIBUTES:
		f = vol->hv_header.attributes_file;
		break;
	default: {
		hfs_thread_record_t thread;
		const uint32_t parent = hfslib_find_parent_thread(vol, cnid, &thread, cbargs);
		hfs_catalog_key_t key;
		hfs_catalog_keyed_record_t rec;
		if (parent == 0 ||
		    hfslib_make_catalog_key(parent, thread.name.length, thread.name.unicode, &key) ==
		    0 || hfslib_find_catalog_record_with_key(vol, &key, &rec, cbargs) != 0 ||
		    rec.type != HFS_REC_FILE)
			return 0;
		if (fork == HFS_DATAFORK)
			f = rec.file.data_fork;
		else if (fork == HFS_RSRCFORK)
			f = rec.file.rsrc_fork;
		else
			return 0;
		break;
	}
	}
	hfs_extent_descriptor_t *arr = nullptr;
	size_t n = 0;
	uint64_t total = 0;
	hfs_extent_descriptor_t eight[8];
	for (int i = 0; i < 8; i++)
		eight[i] = f.extents[i];
	for (;;) {
		uint64_t added = 0;
		// A block count of 0 marks the end of a list of fewer than eight extents.
		for (int i = 0; i < 8 && eight[i].block_count != 0; i++) {
			void *p = hfslib_realloc(arr, sizeof(*arr) * (n + 1), cbargs);
			if (p == nullptr) {
				hfslib_free(arr, cbargs);
				return 0;
			}
			arr = (hfs_extent_descriptor_t *)p;
			arr[n++] = eight[i];
			added += eight[i].block_count;
		}
		total += added;
		if (total >= f.total_blocks)
			break;
		// A record that adds nothing would be looked for again with the
		// same key, for ever.
		hfs_extent_key_t key;
		// Overflow records are keyed by the fork block at which they begin, which is the number of
		// blocks collected so far. If the first eight extents cover 40 of 100 blocks, the next key
		// starts at 40; a record that adds 60 ends the loop. A missing record discards everything,
		// so no partial list is returned.
		if (added == 0 || total > 0xFFFFFFFFu ||
		    hfslib_make_extent_key(cnid, fork, (uint32_t)total, &key) == 0 ||
		    hfslib_find_extent_record_with_key(vol, &key, eight, cbargs) != 0) {
			hfslib_free(arr, cbargs);
			return 0;
		}
	}
	if (n == 0) {
		hfslib_free(arr, cbargs);
		return 0;
	}
	if (out != nullptr)
		*out = arr;
	else
		hfslib_free(arr, cbargs);
	return n;
}

// Finds the overflow record with exactly this key and copies its eight extents to out. Unlike the
// catalog search it treats a missing key as failure and returns 1; out is written only when the
// keys match.
int
hfslib_find_extent_record_with_key(hfslib_volume *vol, const hfs_extent_key_t *key,
    hfs_extent_descriptor_t *out, hfslib_cbargs *cbargs)
{
	if (vol == nullptr || key == nullptr || out == nullptr)
		return 1;
	const uint32_t nodesize = vol->hv_extheader.node_size;
	uint8_t *buf = (uint8_t *)hfslib_malloc(nodesize, cbargs);
	if (buf == nullptr) {
		LIBERR("could not allocate node buffer");
		return 1;
	}
	// The overflow tree's own fork never needs the overflow tree.
	const hfs_extent_descriptor_t *ext = vol->hv_header.extents_file.extents;
	int result = 1;
	uint32_t node = vol->hv_extheader.root_node;
	if (ext[0].block_count == 0) {
		LIBERR("could not locate fork extents");
		goto out;
	}
	for (uint32_t level = 0;; level++) {
		if (level >= vol->hv_extheader.tree_depth || node == 0 ||
		    node >= vol->hv_extheader.total_nodes ||
		    read_tree_node(vol, buf, nodesize, node, ext, 8, cbargs) != 0) {
			LIBERR("could not read extents overflow node #%i", (int)node);
			goto out;
		}
		hfs_node_descriptor_t nd;
		void **recs;
		uint16_t *sizes;
		if (hfslib_reada_node(buf, &nd, &recs, &sizes, HFSLIB_EXTENTS_TREE, vol, cbargs) == 0) {
			LIBERR("could not parse extents overflow node #%i", (int)node);
			goto out;
		}
		if (nd.kind != HFS_INDEXNODE && nd.kind != HFS_LEAFNODE) {
			LIBERR("unknwon node type for extents overflow node #%i", (int)node);
			hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
			goto out;
		}
		int taken = -1;
		bool exact = false;
		hfs_extent_key_t rk;
		// taken follows the last record that isn't greater than the key. It stays -1 if the first
		// record is already greater or the node is empty, and an unreadable record sets it back to
		// -1.
		for (uint16_t i = 0; i < nd.num_recs; i++) {
			if (hfslib_read_extent_record(recs[i], sizes[i], nd.kind, &rk, nullptr, nullptr,
			    vol) == 0) {
				LIBERR("could not read extents record #%i", (int)i);
				taken = -1;
				break;
			}
			const int c = hfslib_compare_extent_keys(key, &rk);
			if (c == 0) {
				taken = i;
				exact = true;
				break;
			}
			if (c > 0) {
				taken = i;
				continue;
			}
			if (i == 0)
				taken = -1;
			break;
		}
		bool ok = taken >= 0;
		if (ok && nd.kind == HFS_INDEXNODE) {
			// The record is parsed a second time, now with node as the place for the child number,
			// since the loop above compared keys only.
			ok = hfslib_read_extent_record(recs[taken], sizes[taken], nd.kind, &rk, nullptr,
			    &node, vol) != 0;
			hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
			if (!ok)
				goto out;
			continue;
		}
		if (ok && exact)
			ok = hfslib_read_extent_record(recs[taken], sizes[taken], nd.kind, &rk, out,
			    nullptr, vol) != 0;
		hfslib_free_recs(&recs, &sizes, nd.num_recs, cbargs);
		if (ok && exact)
			result = 0;
		break;
	}
out:
	hfslib_free(buf, cbargs);
	return result;
}

// Finds the file behind a hard link: it is stored in the metadata folder under "iNode" and the
// link's number in decimal. Returns -1 if that folder isn't found, otherwise 1 if no key can be
// made or the result of the catalog search.
int
hfslib_get_hardlink(hfslib_volume *vol, uint32_t inode, hfs_catalog_keyed_record_t *out,
    hfslib_cbargs *cbargs)
{
	hfs_catalog_keyed_record_t meta;
	if (hfslib_find_catalog_record_with_key(vol, &hfs_gMetadataDirectoryKey, &meta, cbargs) !=
	    0 || meta.type != HFS_REC_FLDR)
		return -1;
	char digits[12];
	int nd = 0;
	uint32_t v = inode;
	// Digits come out lowest first, so 4207 is stored as 7, 0, 2, 4 and copied from the back
	// below. The loop body runs at least once, so 0 gives "iNode0". A 32-bit number has at most
	// ten digits, which with the prefix makes 15 units.
	do {
		digits[nd++] = (char)('0' + v % 10);
		v /= 10;
	} while (v != 0);
	uint16_t units[16];
	const char prefix[] = "iNode";
	uint16_t n = 0;
	for (const char *c = prefix; *c != 0; c++)
		units[n++] = (uint8_t)*c;
	while (nd > 0 && n < 15)
		units[n++] = (uint8_t)digits[--nd];
	hfs_catalog_key_t key;
	if (hfslib_make_catalog_key(meta.folder.cnid, n, units, &key) == 0)
		return 1;
	return hfslib_find_catalog_record_with_key(vol, &key, out, cbargs);
}

// Builds the path from the root to an object in UTF-16 units, from the last name to the first. The
// caller frees the buffer, which has no terminator, so outlen is needed to read it. The root
// folder itself gives a null pointer, length 0 and success.
int
hfslib_path_to_cnid(hfslib_volume *vol, uint32_t cnid, uint16_t **out, uint16_t *outlen,
    hfslib_cbargs *cbargs)
{
	if (vol == nullptr || out == nullptr || outlen == nullptr)
		return 1;
	*out = nullptr;
	*outlen = 0;
	uint16_t *path = nullptr;
	size_t len = 0;
	// A thread chain longer than any real path ends the walk.
	for (int depth = 0; cnid != HFS_CNID_ROOT_FOLDER; depth++) {
		hfs_thread_record_t t;
		const uint32_t parent = hfslib_find_parent_thread(vol, cnid, &t, cbargs);
		// The parent test must come first, as t is filled in only when a thread was found. The
		// length is limited because outlen has 16 bits, and a chain of parents that loops is cut
		// off after 512 steps.
		if (parent == 0 || depth >= 512 || len + t.name.length + 1 > 0xFFFF) {
			hfslib_free(path, cbargs);
			return 1;
		}
		uint16_t *np = (uint16_t *)hfslib_malloc(sizeof(uint16_t) * (len + t.name.length + 1),
		    cbargs);
		if (np == nullptr) {
			hfslib_free(path, cbargs);
			return 1;
		}
		// Puts the new name in front of what has been collected: for b in folder a the buffer
		// first holds "/b", then "/a/b". The old buffer is copied before it is freed.
		np[0] = '/';
		copy(np + 1, t.name.unicode, sizeof(uint16_t) * t.name.length);
		if (path != nullptr)
			copy(np + 1 + t.name.length, path, sizeof(uint16_t) * len);
		hfslib_free(path, cbargs);
		path = np;
		len += t.name.length + 1u;
		cnid = parent;
	}
	*out = path;
	*outlen = (uint16_t)len;
	return 0;
}
