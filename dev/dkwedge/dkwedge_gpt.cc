// GPT discovery: one wedge per used entry of the partition array that the
// primary header points to.

#include "dev/dkwedge/dkwedge_impl.h"
#include "sys/disklabel.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uuid.h"
#include "opencrypto/zlib/zlib_glue.h"
#include "lib/libkern/libkern.h"

namespace {

// Looks for a GUID partition table on a disk and adds a wedge for its used, in-range entries. The
// probe reads the header block, verifies it, and takes from it the place and shape of the
// partition array; the whole array is then read and checked against its own CRC before an entry is
// looked at. A header that does not verify gives ESRCH, a verified header with unusable contents
// gives EINVAL, and read errors are passed on as they are. Once the entry loop starts, trouble
// with one entry is only logged and the probe still returns 0.
constexpr uint32_t GPT_HDR_REVISION = 0x00010000;
constexpr uint32_t GPT_ENT_SIZE = 128;	// bytes read of each entry
constexpr uint32_t GPT_MAX_ENTRIES = 128;
constexpr int GPT_NAME_UNITS = 36;

// The header as it lies at LBA 1 (little-endian).
struct gpt_hdr {
	uint8_t	hdr_sig[8];
	uint32_t hdr_revision;
	uint32_t hdr_size;
	uint32_t hdr_crc_self;
	uint32_t hdr_reserved;
	uint64_t hdr_lba_self;
	uint64_t hdr_lba_alt;
	uint64_t hdr_lba_start;
	uint64_t hdr_lba_end;
	uint8_t	hdr_guid[16];
	uint64_t hdr_lba_table;
	uint32_t hdr_entries;
	uint32_t hdr_entsz;
	uint32_t hdr_crc_table;
};
// These offsets hold only if the compiler adds no padding before the asserted fields; the memcpy
// from the raw sector depends on that.
static_assert(offsetof(struct gpt_hdr, hdr_lba_start) == 40);
static_assert(offsetof(struct gpt_hdr, hdr_lba_table) == 72);
static_assert(offsetof(struct gpt_hdr, hdr_crc_table) == 88);

struct gpt_ent {
	uint8_t	ent_type[16];
	uint8_t	ent_guid[16];
	uint64_t ent_lba_start;
	uint64_t ent_lba_end;
	uint64_t ent_attr;
	uint16_t ent_name[GPT_NAME_UNITS];
};
// 56 bytes of fixed fields and 36 two-byte name units make 56 + 72 = 128, so an entry can be
// copied straight out of the array.
static_assert(sizeof(struct gpt_ent) == GPT_ENT_SIZE);
static_assert(offsetof(struct gpt_ent, ent_name) == 56);

const char gpt_hdr_sig[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// The GUID strings are matched with strcmp against uuid_snprintf output, so a new row must use the
// same lower-case, hyphenated form. Several GUIDs may map to one type.
const struct {
	const char *ptype_guid;
	const char *ptype_str;
} gpt_ptype_guid_to_str_tab[] = {
	{"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", DKW_PTYPE_MSDOS},
	{"49f48d32-b10e-11dc-b99b-0019d1879648", DKW_PTYPE_SWAP},
	{"516e7cb5-6ecf-11d6-8ff8-00022d09712b", DKW_PTYPE_SWAP},
	{"49f48d5a-b10e-11dc-b99b-0019d1879648", DKW_PTYPE_FFS},
	{"516e7cb6-6ecf-11d6-8ff8-00022d09712b", DKW_PTYPE_FFS},
	{"55465300-0000-11aa-aa11-00306543ecac", DKW_PTYPE_FFS},
	{"49f48d82-b10e-11dc-b99b-0019d1879648", DKW_PTYPE_LFS},
	{"49f48daa-b10e-11dc-b99b-0019d1879648", DKW_PTYPE_RAIDFRAME},
	{"2db519c4-b10f-11dc-b99b-0019d1879648", DKW_PTYPE_CCD},
	{"2db519ec-b10f-11dc-b99b-0019d1879648", DKW_PTYPE_CGD},
	{"48465300-0000-11aa-aa11-00306543ecac", DKW_PTYPE_APPLEHFS},
};

const char *
gpt_ptype_guid_to_str(const char *guid)
{
	for (const auto &t : gpt_ptype_guid_to_str_tab)
		if (strcmp(t.ptype_guid, guid) == 0)
			return t.ptype_str;
	// A GUID without a row is not an error: the caller adds the wedge all the same.
	return "";
}

// UTF-16 code units to UTF-8, one unit at a time, into at most len - 1
// bytes and a NUL.
void
gpt_name_to_utf8(const uint8_t *units, uint8_t *out, size_t len)
{
	// len must be at least 1, because len - 1 is unsigned and the NUL is stored unconditionally.
	size_t n = 0;
	for (int i = 0; i < GPT_NAME_UNITS; i++) {
		// Assembled from single bytes, low byte first, so the source needs no alignment.
		uint16_t c = (uint16_t)(units[2 * i] | units[2 * i + 1] << 8);
		if (c == 0)
			break;
		size_t need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
		// Stops before a character that would not fit whole, so the output never ends in a partial
		// sequence.
		if (n + need > len - 1)
			break;
		if (need == 1)
			out[n++] = (uint8_t)c;
		else if (need == 2) {
			// For example, 0x00E9 becomes 0xC3 0xA9.
			out[n++] = (uint8_t)(0xC0 | c >> 6);
			out[n++] = (uint8_t)(0x80 | (c & 0x3F));
		} else {
			// For example, 0x20AC becomes 0xE2 0x82 0xAC.
			out[n++] = (uint8_t)(0xE0 | c >> 12);
			out[n++] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
			out[n++] = (uint8_t)(0x80 | (c & 0x3F));
		}
	}
	out[n] = '\0';
}

uint32_t
crc32(const void *p, size_t len)
{
	return zglue_crc32(0, (const uint8_t *)p, (uint32_t)len);
}

} // namespace

int
dkwedge_discover_gpt(struct disk *pdk, dev_t pdev)
{
	// dkwedge_read counts in 512-byte blocks while GPT counts in device sectors, so sector numbers
	// are shifted left. With 4096-byte sectors the shift is 3, and LBA 1 is block 8.
	int shift = pdk->dk_blkshift > 0 ? pdk->dk_blkshift : 0;
	uint32_t secsize = 512u << shift;
	uint8_t *sector = (uint8_t *)malloc(secsize, M_DEVBUF, M_WAITOK);
	int error = dkwedge_read(pdk, pdev, (daddr_t)1 << shift, sector, secsize);
	if (error) {
		free(sector, M_DEVBUF);
		return error;
	}
	struct gpt_hdr hdr;
	memcpy(&hdr, sector, sizeof(hdr));
	uint32_t hdrsize = (uint32_t)(hdr.hdr_size);
	// The size limit comes before the CRC because hdr_size sets how many bytes of the sector
	// buffer are summed.
	if (memcmp(hdr.hdr_sig, gpt_hdr_sig, sizeof(gpt_hdr_sig)) != 0 ||
	    (uint32_t)(hdr.hdr_revision) != GPT_HDR_REVISION || hdrsize > secsize) {
		free(sector, M_DEVBUF);
		return ESRCH;
	}
	uint32_t stored = (uint32_t)(hdr.hdr_crc_self);
	// The header CRC is defined with its own field taken as zero. Only the sector buffer is
	// cleared; hdr was copied earlier and keeps the stored value.
	memset(sector + offsetof(struct gpt_hdr, hdr_crc_self), 0, 4);
	uint32_t computed = crc32(sector, hdrsize);
	free(sector, M_DEVBUF);
	if (computed != stored)
		return ESRCH;

	char guid[38];
	struct uuid uuid;
	uuid_dec_le(hdr.hdr_guid, &uuid);
	uuid_snprintf(guid, sizeof(guid), &uuid);
	aprint_verbose("%s: GPT GUID: %s\n", pdk->dk_name, guid);

	// Every entry is read as 128 bytes at each stride, so the stride must
	// be exactly that.
	uint32_t entsz = (uint32_t)(hdr.hdr_entsz);
	// Rounds up to a multiple of 8: sizes 121 to 128 give 128 and pass, while 120 stays 120 and is
	// refused.
	uint32_t stride = (entsz + 7) & ~7u;
	if (entsz > 0xFFFFFFF0u || stride != GPT_ENT_SIZE) {
		aprint_error("%s: bogus GPT entry size: %u\n", pdk->dk_name, entsz);
		return EINVAL;
	}
	uint32_t entries = (uint32_t)(hdr.hdr_entries);
	if (entries > GPT_MAX_ENTRIES) {
		aprint_error("%s: WARNING: clamping number of GPT entries to %u (was %u)\n",
		    pdk->dk_name, GPT_MAX_ENTRIES, entries);
		entries = GPT_MAX_ENTRIES;
	}
	int64_t lba_start = (int64_t)(uint64_t)(hdr.hdr_lba_start);
	int64_t lba_end = (int64_t)(uint64_t)(hdr.hdr_lba_end);
	int64_t lba_table = (int64_t)(uint64_t)(hdr.hdr_lba_table);
	// The last test keeps lba_table << shift from overflowing a signed 64-bit block number.
	if (lba_start < 0 || lba_end < 0 || lba_table < 0 || lba_table > (INT64_MAX >> shift)) {
		aprint_error("%s: GPT block numbers out of range\n", pdk->dk_name);
		return EINVAL;
	}

	size_t tabsize = (size_t)entries * stride;
	// Reads are made in whole sectors: 4 entries take 512 bytes, which become 4096 on a disk with
	// 4096-byte sectors. The CRC below still covers only tabsize.
	size_t readsize = (tabsize + secsize - 1) / secsize * secsize;
	// With zero entries nothing is read, and the one-byte buffer just gives the later code a
	// pointer it can free.
	uint8_t *tab = (uint8_t *)malloc(readsize != 0 ? readsize : 1, M_DEVBUF, M_WAITOK);
	error = readsize != 0 ? dkwedge_read(pdk, pdev, lba_table << shift, tab, readsize) : 0;
	if (error) {
		aprint_error("%s: unable to read GPT partition array, error = %d\n", pdk->dk_name,
		    error);
		free(tab, M_DEVBUF);
		return error;
	}
	if (crc32(tab, tabsize) != (uint32_t)(hdr.hdr_crc_table)) {
		aprint_error("%s: bad GPT partition array CRC\n", pdk->dk_name);
		free(tab, M_DEVBUF);
		return EINVAL;
	}

	// Zero means the size is unknown, and the check against the end of the disk is then left out.
	uint64_t disksize = pdk->dk_label != nullptr ? pdk->dk_label->d_secperunit : 0;
	for (uint32_t i = 0; i < entries; i++) {
		struct gpt_ent ent;
		memcpy(&ent, tab + (size_t)i * stride, sizeof(ent));
		static const uint8_t unused[16] = {};
		if (memcmp(ent.ent_type, unused, sizeof(unused)) == 0)
			continue;
		char ent_guid_str[38], ent_type_str[38];
		uuid_dec_le(ent.ent_guid, &uuid);
		uuid_snprintf(ent_guid_str, sizeof(ent_guid_str), &uuid);
		uuid_dec_le(ent.ent_type, &uuid);
		uuid_snprintf(ent_type_str, sizeof(ent_type_str), &uuid);

		struct dkwedge_desc dkw;
		memset(&dkw, 0, sizeof(dkw));
		strlcpy(dkw.dkw_ptype, gpt_ptype_guid_to_str(ent_type_str), sizeof(dkw.dkw_ptype));
		strlcpy(dkw.dkw_parent, pdk->dk_name, sizeof(dkw.dkw_parent));
		uint64_t first = (uint64_t)(ent.ent_lba_start), last = (uint64_t)(ent.ent_lba_end);
		// An entry whose blocks lie outside the usable range, the disk, or
		// run backwards describes nothing that can be read.
		if (first > last || first < (uint64_t)lba_start || last > (uint64_t)lba_end ||
		    (disksize != 0 && last >= disksize)) {
			aprint_error("%s: error %d adding entry %u (%s), type %s\n", pdk->dk_name,
			    EINVAL, i, ent_guid_str, ent_type_str);
			continue;
		}
		dkw.dkw_offset = (int64_t)first;
		// Both ends are inclusive: blocks 34 to 2081 make 2048 blocks.
		dkw.dkw_size = last - first + 1;
		if (ent.ent_name[0] == 0)
			strlcpy((char *)dkw.dkw_wname, ent_guid_str, sizeof(dkw.dkw_wname));
		else
			gpt_name_to_utf8(tab + (size_t)i * stride + offsetof(struct gpt_ent, ent_name),
			    dkw.dkw_wname, sizeof(dkw.dkw_wname));

		// A name already taken is retried once under the entry's own GUID, with the same offset
		// and size. Any error left after that is logged and the loop goes on to the next entry.
		error = dkwedge_add(&dkw);
		if (error == EEXIST) {
			aprint_error("%s: wedge named '%s' already exists, trying '%s'\n",
			    pdk->dk_name, (const char *)dkw.dkw_wname, ent_guid_str);
			memset(dkw.dkw_wname, 0, sizeof(dkw.dkw_wname));
			strlcpy((char *)dkw.dkw_wname, ent_guid_str, sizeof(dkw.dkw_wname));
			error = dkwedge_add(&dkw);
			if (error == EEXIST)
				aprint_error("%s: wedge named '%s' already exists, manual intervention "
				    "required\n", pdk->dk_name, (const char *)dkw.dkw_wname);
		}
		if (error != 0 && error != EEXIST)
			aprint_error("%s: error %d adding entry %u (%s), type %s\n", pdk->dk_name,
			    error, i, ent_guid_str, ent_type_str);
	}
	free(tab, M_DEVBUF);
	return 0;
}

// Defines the static record GPT_ddm with priority 0 and places it in the dkwedge_methods link set,
// so no explicit registration call is needed.
DKWEDGE_DISCOVERY_METHOD_DECL(GPT, 0, dkwedge_discover_gpt);
