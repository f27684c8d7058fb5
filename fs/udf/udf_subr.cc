// UDF descriptor tags, names and timestamps, sector and descriptor I/O,
// and the bootstrap and direct disc strategies.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"


// Checks, builds and moves UDF descriptors, and sends buffers to the disc through the mount's
// strategy table. A descriptor read passes from udf_read_logvol_dscr() to the strategy, which
// translates the address, has udf_read_phys_dscr() fetch and verify the sectors and hands out a
// pool copy. A write goes the other way: location first, then embedded structures, then CRC and
// checksum, as each later step covers bytes the earlier ones change. File buffers of the direct
// strategy get their blocks only when issued, under la_lock, which guards the mount's shared
// mapping arrays. Strategies that use strategy_private need udf_discstrat_init() before other
// calls and udf_discstrat_finish() after the last.
int udf_verbose = 0;

// Descriptor buffers carry their size in front, so any holder can free them.
namespace {

// Distance from the start of an allocation to the descriptor handed out. Allocation, release and
// the pool helpers all add or subtract it, so it must stay the same for all of them and hold at
// least a size_t.
constexpr size_t DSCR_HDR = 16;
// Larger descriptors than this are not taken from the medium.
constexpr uint64_t DSCR_MAX = 64u * 1024 * 1024;

// Returns a zeroed buffer and may sleep. For size 2048 it allocates 2064 bytes, stores 2048 at the
// front and returns the address 16 bytes in; udf_free_dscr() needs that stored size because
// kmem_free() must be told the length.
uint8_t *
dscr_alloc(size_t size)
{
	uint8_t *p = (uint8_t *)kmem_zalloc(size + DSCR_HDR, KM_SLEEP);
	*(size_t *)p = size;
	return p + DSCR_HDR;
}

} // namespace

// Takes null, so error paths can call it without a test. Any other pointer must be exactly the one
// handed out, since the size is read from just before it.
void
udf_free_dscr(uint8_t *dscr)
{
	if (dscr == nullptr)
		return;
	uint8_t *p = dscr - DSCR_HDR;
	kmem_free(p, *(size_t *)p + DSCR_HDR);
}

// The caller owns the zeroed buffer and gives it back with udf_free_dscr().
uint8_t *udf_alloc_dscr(size_t size);
uint8_t *
udf_alloc_dscr(size_t size)
{
	return dscr_alloc(size);
}

// Tags.

int
udf_check_tag(const void *dscr)
{
	// The checksum is the sum, modulo 256, of the 16 tag bytes except byte 4, where it is stored
	// itself.
	const uint8_t *pos = (const uint8_t *)dscr;
	uint8_t sum = 0;
	for (int i = 0; i < 16; i++)
		if (i != 4)
			sum = (uint8_t)(sum + pos[i]);
	return sum == pos[4] ? 0 : EINVAL;
}

// Checks the CRC over the bytes that follow the 16-byte tag. A recorded length of zero passes, as
// there is nothing to compare; a length above max_length gives EIO and a mismatch EINVAL.
int
udf_check_tag_payload(const void *dscr, uint32_t max_length)
{
	const uint8_t *tag = (const uint8_t *)dscr;
	const uint32_t crc_len = udf_rw16(tag + 10);
	if (crc_len == 0)
		return 0;
	if (crc_len > max_length)
		return EIO;
	return udf_cksum(tag + 16, (int)crc_len) == udf_rw16(tag + 8) ? 0 : EINVAL;
}

// Must come after the last change to any tag byte. Byte 4 is left out of the sum, so running it
// twice gives the same result.
void
udf_validate_tag_sum(void *dscr)
{
	uint8_t *pos = (uint8_t *)dscr;
	uint8_t sum = 0;
	for (int i = 0; i < 16; i++)
		if (i != 4)
			sum = (uint8_t)(sum + pos[i]);
	pos[4] = sum;
}

// The CRC goes in first because it lies in tag bytes 8 and 9, which the checksum covers. The CRC
// length at byte 10 must already be set; with zero there the CRC field is left as it is.
void
udf_validate_tag_and_crc_sums(void *dscr)
{
	uint8_t *tag = (uint8_t *)dscr;
	const uint32_t crc_len = udf_rw16(tag + 10);
	if (crc_len > 0)
		udf_wr16(tag + 8, udf_cksum(tag + 16, (int)crc_len));
	udf_validate_tag_sum(dscr);
}

// Works out a descriptor's length from its own length fields, rounded up to a multiple of unit.
// With unit 512, a length of 600 becomes 1024; unit 1 gives the exact length and unit 0 gives 0.
// Sums are done in 64 bits, so 32-bit fields from the medium cannot wrap them; the caller still
// has to bound the result.
uint64_t
udf_tagsize(const void *dscr, uint32_t unit)
{
	const uint8_t *d = (const uint8_t *)dscr;
	uint64_t size;
	switch (udf_tagid(d)) {
	case TAGID_SPARING_TABLE:
		size = 56 + 8 * (uint64_t)udf_rw16(d + 48);
		break;
	case TAGID_LOGVOL:
		size = 440 + (uint64_t)udf_rw32(d + 264);
		break;
	case TAGID_UNALLOC_SPACE:
		size = 24 + 8 * (uint64_t)udf_rw32(d + 20);
		break;
	case TAGID_LOGVOL_INTEGRITY:
		size = 80 + 8 * (uint64_t)udf_rw32(d + 72) + (uint64_t)udf_rw32(d + 76);
		break;
	case TAGID_FID:
		// The 38 fixed bytes, implementation use and name are padded to a multiple of 4: with no
		// implementation use and a 5-byte name, 38 + 5 + 3 = 46 is cut down to 44.
		size = (38 + (uint64_t)udf_rw16(d + FID_L_IU) + d[FID_L_FI] + 3) & ~(uint64_t)3;
		break;
	case TAGID_FENTRY:
		size = FE_DATA + (uint64_t)udf_rw32(d + FE_L_EA) + udf_rw32(d + FE_L_AD);
		break;
	case TAGID_SPACE_BITMAP:
		size = 24 + (uint64_t)udf_rw32(d + 20);
		break;
	case TAGID_EXTFENTRY:
		size = EFE_DATA + (uint64_t)udf_rw32(d + EFE_L_EA) + udf_rw32(d + EFE_L_AD);
		break;
	// Tags not listed here count as one 512-byte descriptor.
	default:
		size = 512;
		break;
	}
	if (unit == 0 || size == 0)
		return 0;
	if (unit == 1)
		return size;
	return (size + unit - 1) / unit * unit;
}

// Panics on any other tag, so callers test the tag identifier first, as udf_fixup_fid_block()
// does.
uint32_t
udf_fidsize(const void *fid)
{
	if (udf_tagid((const uint8_t *)fid) != TAGID_FID)
		panic("got udf_fidsize on non FID\n");
	return (uint32_t)udf_tagsize(fid, 1);
}

// Takes the descriptor version and the serial number from the logical volume's tag, so new
// descriptors match the volume. The CRC fields are not touched and the checksum stays zero: the
// caller sets the CRC length and validates the tag once the contents are final.
void
udf_inittag(struct udf_mount *ump, void *tagp, uint16_t tagid, uint32_t loc)
{
	KASSERTMSG(ump->logical_vol != nullptr, "ump->logical_vol");
	uint8_t *tag = (uint8_t *)tagp;
	udf_wr16(tag, tagid);
	memcpy(tag + 2, ump->logical_vol + 2, 2);
	tag[4] = 0;
	tag[5] = 0;
	memcpy(tag + 6, ump->logical_vol + 6, 2);
	udf_wr32(tag + 12, loc);
}

// Names and times.

void
udf_osta_charset(uint8_t *chsp)
{
	memset(chsp, 0, 64);
	chsp[0] = 0;
	strlcpy((char *)chsp + 1, "OSTA Compressed Unicode", 63);
}

// Clears all 32 bytes, suffix included, so the udf_add_*_regid() calls that fill the suffix from
// byte 24 on must come afterwards. A name of 23 characters fills its field with no terminator.
void
udf_set_regid(uint8_t *regid, const char *name)
{
	memset(regid, 0, 32);
	strncpy((char *)regid + 1, name, 23);
}

namespace {

// The volume's minimum UDF read revision, as recorded (little-endian).
void
put_min_read_rev(struct udf_mount *ump, uint8_t *suffix)
{
	if (ump != nullptr && ump->logvol_info != nullptr)
		memcpy(suffix, ump->logvol_info + 40, 2);
	else
		suffix[0] = suffix[1] = 0;
}

} // namespace

void
udf_add_domain_regid(struct udf_mount *ump, uint8_t *regid)
{
	put_min_read_rev(ump, regid + 24);
}

void
udf_add_udf_regid(struct udf_mount *ump, uint8_t *regid)
{
	put_min_read_rev(ump, regid + 24);
	regid[26] = 4;	// operating-system class
	regid[27] = 8;	// operating-system identifier
}

// Stores the same class and identifier values as udf_add_udf_regid(), but at the start of the
// suffix, because no revision comes before them here.
void
udf_add_impl_regid(struct udf_mount *, uint8_t *regid)
{
	regid[24] = 4;
	regid[25] = 8;
}

void
udf_add_app_regid(struct udf_mount *, uint8_t *regid)
{
	regid[24] = 0;
	regid[25] = 5;
}

namespace {

// Compares just the 23 letters of the name, so what follows them in the field does not matter. A
// null charset counts as not OSTA.
bool
is_osta_cs0(const uint8_t *chsp)
{
	return chsp != nullptr && chsp[0] == 0 &&
	    strncmp((const char *)chsp + 1, "OSTA Compressed Unicode", 23) == 0;
}

} // namespace

// Converts a recorded name to UTF-8. The terminator is not counted in result_len, so result needs
// room for result_len + 1 bytes. An empty identifier gives an empty string.
void
udf_to_unix_name(char *result, int result_len, const uint8_t *id, int len,
    const uint8_t *chsp)
{
	if (len <= 0 || result_len <= 0) {
		if (result_len > 0)
			result[0] = 0;
		return;
	}
	if (is_osta_cs0(chsp)) {
		// One allocation holds two halves of 1024 characters: the decompressed name, then its
		// translation. The input is cut to 1023 bytes so that it fits.
		uint16_t *raw = (uint16_t *)kmem_alloc(2 * 1024 * sizeof(uint16_t), KM_SLEEP);
		uint16_t *trans = raw + 1024;
		int nchars = udf_UncompressUnicode(MIN(len, 1023), id, raw);
		// A negative count means the identifier could not be decompressed; it goes on as a name of
		// no characters.
		if (nchars < 0)
			nchars = 0;
		for (int i = 0; i < nchars; i++)
			if (raw[i] == 0) {
				nchars = i;
				break;
			}
		const int tlen = UDFTransName(trans, raw, nchars);
		char *out = result;
		int left = result_len;
		for (int i = 0; i < tlen; i++) {
			const uint16_t c = trans[i];
			if (c == 0)
				break;
			// Picks the UTF-8 length of the character. For example 0xE9 needs two bytes and
			// becomes 0xC3 0xA9. A character that does not fit whole is left out, so no partial
			// sequence is written, while a later, shorter one may still fit.
			const int need = c >= 0x800 ? 3 : c >= 0x80 ? 2 : 1;
			if (need > left)
				continue;
			if (need == 1)
				*out++ = (char)c;
			else if (need == 2) {
				*out++ = (char)(0xC0 | (c >> 6));
				*out++ = (char)(0x80 | (c & 0x3F));
			} else {
				*out++ = (char)(0xE0 | (c >> 12));
				*out++ = (char)(0x80 | ((c >> 6) & 0x3F));
				*out++ = (char)(0x80 | (c & 0x3F));
			}
			left -= need;
		}
		*out = 0;
		kmem_free(raw, 2 * 1024 * sizeof(uint16_t));
		return;
	}
	// Other character sets: the bytes as they are.
	int n = 0;
	// Starts at 1 because byte 0 is the compression identifier and not part of the name.
	for (int i = 1; i < len && n < MIN(result_len, 511) && id[i] != 0; i++)
		result[n++] = (char)id[i];
	result[n] = 0;
}

// Decodes UTF-8 into 16-bit characters and compresses them into the recorded form. A result_len of
// 0 tells the caller that the name does not fit.
void
unix_to_udf_name(uint8_t *result, uint8_t *result_len, const char *name, int name_len,
    const uint8_t *chsp)
{
	uint16_t *raw = (uint16_t *)kmem_alloc(512 * sizeof(uint16_t), KM_SLEEP);
	const uint8_t *s = (const uint8_t *)name;
	int n = 0, i = 0;
	while (i < name_len && n < 512) {
		const uint8_t c = s[i];
		int seq;
		// The high four bits of the first byte give the sequence length. Four-byte sequences are
		// not decoded: their bytes fall to the default and are taken singly.
		switch (c >> 4) {
		case 0xC:
		case 0xD:
			seq = 2;
			break;
		case 0xE:
			seq = 3;
			break;
		default:
			seq = 1;
			break;
		}
		bool ok = seq > 1 && i + seq <= name_len;
		for (int k = 1; ok && k < seq; k++)
			if ((s[i + k] & 0xC0) != 0x80)
				ok = false;
		// A byte that starts no complete, well-formed sequence is kept as a character with its own
		// value, so names in other encodings still convert instead of being refused.
		if (!ok) {
			raw[n++] = c;
			i++;
			continue;
		}
		// Joins the payload bits: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9.
		if (seq == 2)
			raw[n++] = (uint16_t)((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
		else
			raw[n++] = (uint16_t)((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 |
			    (s[i + 2] & 0x3F));
		i += seq;
	}
	// One byte per character is enough unless some character lies above 0xFF; then the whole name
	// is stored with 16 bits per character.
	int compid = 8;
	for (int k = 0; k < n; k++)
		if (raw[k] > 0xFF)
			compid = 16;
	if (is_osta_cs0(chsp)) {
		// A length field holds 255 at most: longer reads as 0, too long.
		const int len = udf_CompressUnicode(n, compid, raw, result);
		*result_len = (uint8_t)(len > 255 ? 0 : len);
	} else {
		printf("unix to udf name: no CHSP0 ?\n");
		result[0] = 8;
		memcpy(result + 1, name, (size_t)name_len);
		*result_len = (uint8_t)(name_len + 1 > 255 ? 0 : name_len + 1);
	}
	kmem_free(raw, 512 * sizeof(uint16_t));
}

namespace {

// Counts days from 1 January 1970 in the Gregorian calendar. Years are taken to start in March, so
// the leap day comes last, and are grouped in eras of 400 years, which are 146097 days. For
// 1970-01-01 the year becomes 1969: era 4, year 369 of the era, day 306 of the year, so 4 * 146097
// + 135080 - 719468 = 0.
int64_t
days_from_civil(int64_t y, unsigned m, unsigned d)
{
	y -= m <= 2;
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = (unsigned)(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + (int64_t)doe - 719468;
}

// The inverse of days_from_civil(). Day 0 becomes 719468, which is era 4 and day 135080 of it,
// then year 369 and day 306; month index 10 means January, and January and February add the year
// back, giving 1970-01-01.
void
civil_from_days(int64_t z, int *y, unsigned *m, unsigned *d)
{
	z += 719468;
	const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = (unsigned)(z - era * 146097);
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	*d = doy - (153 * mp + 2) / 5 + 1;
	*m = mp < 10 ? mp + 3 : mp - 9;
	*y = (int)(yoe + era * 400 + (*m <= 2));
}

} // namespace

void
udf_timestamp_to_timespec(struct udf_mount *ump, const uint8_t *ts, struct timespec *t)
{
	const uint16_t tz = udf_rw16(ts);
	const int year = udf_rw16(ts + 2);
	// A month or day out of range reads as 1. A day the month does not have simply counts on: 31
	// February of a common year is 3 March.
	const unsigned month = ts[4] < 1 || ts[4] > 12 ? 1 : ts[4];
	const unsigned day = ts[5] < 1 || ts[5] > 31 ? 1 : ts[5];
	int64_t secs = days_from_civil(year, month, day) * 86400 + ts[6] * 3600 + ts[7] * 60 +
	    ts[8];
	// The three bytes are hundredths of a second, hundreds of microseconds and microseconds: 12,
	// 34, 56 make 123456 microseconds, or 123456000 ns.
	const long nsec = ((long)ts[9] * 10000 + (long)ts[10] * 100 + ts[11]) * 1000;
	// Type 1 carries its own offset, a signed 12-bit count of minutes east of UTC. 0x1F88 holds
	// 0xF88 = 3976, less 4096 is -120, so 7200 seconds are added. The value -2047 means no offset
	// is given and the time is kept as it stands; for other types the mount's offset applies.
	if ((tz >> 12) == 1) {
		int off = tz & 0xFFF;
		if (off & 0x800)
			off -= 0x1000;
		if (off != -2047)
			secs -= (int64_t)off * 60;
	} else if (ump != nullptr)
		secs -= ump->mount_args.utc_offset;
	t->tv_sec = (time_t)(uint32_t)secs;
	t->tv_nsec = nsec;
}

void
udf_timespec_to_timestamp(const struct timespec *t, uint8_t *ts)
{
	const int64_t s = (int64_t)t->tv_sec;
	int64_t days = s / 86400, rem = s % 86400;
	// Division rounds toward zero, so times before 1970 need the remainder brought back to
	// 0..86399. Second -1 becomes day -1 with remainder 86399, that is 23:59:59 on 31 December
	// 1969.
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	int y;
	unsigned m, d;
	civil_from_days(days, &y, &m, &d);
	// Type 1 with offset zero: times are recorded in UTC.
	udf_wr16(ts, 0x1000);
	udf_wr16(ts + 2, (uint16_t)y);
	ts[4] = (uint8_t)m;
	ts[5] = (uint8_t)d;
	ts[6] = (uint8_t)(rem / 3600);
	ts[7] = (uint8_t)(rem / 60 % 60);
	ts[8] = (uint8_t)(rem % 60);
	// The reverse of the split read above: 123456789 ns is 123456 microseconds, stored as 12, 34
	// and 56.
	const long u = t->tv_nsec / 1000, h = u / 100, c = h / 100;
	ts[9] = (uint8_t)c;
	ts[10] = (uint8_t)(h - 100 * c);
	ts[11] = (uint8_t)(u - 100 * h);
}

// Sector I/O.

int
udf_read_phys_sectors(struct udf_mount *ump, int, void *blob, uint32_t start, uint32_t sectors)
{
	const uint32_t ss = ump->sector_size;
	struct vnode *devvp = ump->devvp;
	struct buf *bp = getiobuf(devvp, true);
	bp->b_flags = B_READ;
	bp->b_cflags = BC_BUSY;
	bp->b_iodone = nullptr;
	bp->b_data = blob;
	bp->b_bcount = bp->b_resid = bp->b_bufsize = (int)(sectors * ss);
	bp->b_dev = v_rdev(devvp);
	bp->b_lblkno = bp->b_blkno = bp->b_rawblkno = (daddr_t)start * (ss / DEV_BSIZE);
	bp->b_prio = 2;
	// Transfers are cut into pieces of at most 64 KB, but never less than one sector. With
	// 2048-byte sectors that is 32 sectors, so 100 sectors go out as 32, 32, 32 and 4.
	const uint32_t piece_max = MAX(65536 / ss, 1u);
	uint32_t done = 0;
	while (done < sectors) {
		const uint32_t piece = MIN(piece_max, sectors - done);
		struct buf *nbp = getiobuf(devvp, true);
		nestiobuf_setup(bp, nbp, (int)(done * ss), (size_t)piece * ss);
		nbp->b_lblkno = done;
		// The device counts in DEV_BSIZE blocks of 512 bytes: with 2048-byte sectors, sector 16 is
		// block 64.
		nbp->b_blkno = nbp->b_rawblkno = (daddr_t)(start + done) * (ss / DEV_BSIZE);
		udf_discstrat_queuebuf(ump, nbp);
		done += piece;
	}
	// The outer buffer completes once its nested pieces have covered its whole length, and it
	// carries their error.
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

// Reads one sector to learn the descriptor's length, then the rest if there is more, and checks
// the CRC over the whole. On success the caller owns the buffer. A blank sector returns 0 with
// *dstp null, so callers must test the pointer as well as the error.
int
udf_read_phys_dscr(struct udf_mount *ump, uint32_t sector, uint8_t **dstp)
{
	const uint32_t ss = ump->sector_size;
	*dstp = nullptr;
	uint8_t *dst = dscr_alloc(ss);
	int error = udf_read_phys_sectors(ump, UDF_C_DESCRIPTOR, dst, sector, 1);
	if (error) {
		udf_free_dscr(dst);
		return error;
	}
	// An all-zero sector is blank: its zero checksum would pass.
	bool blank = true;
	for (uint32_t i = 0; i < ss && blank; i++)
		blank = dst[i] == 0;
	if (blank || udf_check_tag(dst) != 0) {
		udf_free_dscr(dst);
		return blank ? 0 : EINVAL;
	}
	// The sizes come from the medium: a descriptor past the device or
	// absurdly large is refused, never allocated.
	const uint64_t dscrlen = udf_tagsize(dst, ss);
	const uint64_t lastsec = ump->discinfo.last_possible_lba;
	// A last address of 0 means the size of the device is not known, and just the fixed limit
	// applies. Otherwise the final sector must exist: three sectors from 10 need a last address of
	// at least 12, as 10 + 3 > 12 + 1 is false.
	if (dscrlen > DSCR_MAX || (lastsec != 0 && sector + dscrlen / ss > lastsec + 1)) {
		udf_free_dscr(dst);
		return EINVAL;
	}
	if (dscrlen > ss) {
		uint8_t *big = dscr_alloc((size_t)dscrlen);
		memcpy(big, dst, ss);
		udf_free_dscr(dst);
		dst = big;
		error = udf_read_phys_sectors(ump, UDF_C_DESCRIPTOR, dst + ss, sector + 1,
		    (uint32_t)(dscrlen / ss - 1));
		if (error) {
			udf_free_dscr(dst);
			return error;
		}
	}
	error = udf_check_tag_payload(dst, (uint32_t)dscrlen);
	if (error) {
		udf_free_dscr(dst);
		return error;
	}
	*dstp = dst;
	return 0;
}

// Fix-ups: what is written carries its own location.

void
udf_fixup_fid_block(uint8_t *blk, int lb_size, int first, int end, uint32_t lb_num)
{
	int pos = first;
	// The block may begin in the middle of an entry that started in the one before. Entries are
	// multiples of 4 bytes long, so the search goes in steps of 4 until a tag has the right
	// identifier and checksum.
	while (pos + 16 <= end) {
		if (udf_tagid(blk + pos) == TAGID_FID && udf_check_tag(blk + pos) == 0)
			break;
		pos += 4;
	}
	while (pos + 16 <= end && pos + 16 <= lb_size && udf_tagid(blk + pos) == TAGID_FID) {
		udf_wr32(blk + pos + 12, lb_num);
		udf_validate_tag_sum(blk + pos);
		// If the fixed part of the entry runs to the end or past it, its length fields may lie in
		// the next block, so the walk stops before reading them.
		if (pos + 38 >= end)
			break;
		pos += (int)udf_fidsize(blk + pos);
	}
}

// The extended attributes sit between the fixed part and the allocation descriptors and start with
// a tagged header, which needs the new location too. Descriptors without such an area are left
// alone; an unexpected tag panics.
void
udf_fixup_internal_extattr(uint8_t *dscr, uint32_t lb_num)
{
	uint32_t l_ea, start;
	switch (udf_tagid(dscr)) {
	case TAGID_ALLOCEXTENT:
	case TAGID_INDIRECTENTRY:
	case TAGID_EXTATTR_HDR:
		return;
	case TAGID_FENTRY:
		l_ea = udf_rw32(dscr + FE_L_EA);
		start = FE_DATA;
		break;
	case TAGID_EXTFENTRY:
		l_ea = udf_rw32(dscr + EFE_L_EA);
		start = EFE_DATA;
		break;
	default:
		panic("%s: passed bad tag\n", __func__);
	}
	if (l_ea == 0)
		return;
	uint8_t *eahdr = dscr + start;
	udf_wr32(eahdr + 12, lb_num);
	udf_validate_tag_and_crc_sums(eahdr);
}

// Makes a node descriptor consistent just before it is written. The location is read from its own
// tag, so the caller must have stored it there first. Embedded structures are fixed before the
// last line, because the outer CRC covers them.
void
udf_fixup_node_internals(struct udf_mount *ump, uint8_t *dscr, int udf_c_type)
{
	if (udf_c_type != UDF_C_FILENODE)
		return;
	const uint16_t tagid = udf_tagid(dscr);
	if (tagid == TAGID_ALLOCEXTENT && ump->logvol_info != nullptr &&
	    udf_rw16(ump->logvol_info + 40) < 0x0201)
		udf_wr16(dscr + 10, 8);	// before 2.01 the CRC covers the header only
	if (tagid != TAGID_FENTRY && tagid != TAGID_EXTFENTRY) {
		udf_validate_tag_and_crc_sums(dscr);
		return;
	}
	const bool fe = tagid == TAGID_FENTRY;
	const uint32_t l_ea = udf_rw32(dscr + (fe ? FE_L_EA : EFE_L_EA));
	const uint32_t data = (fe ? FE_DATA : EFE_DATA) + l_ea;
	const uint32_t loc = udf_rw32(dscr + 12);
	if (l_ea != 0)
		udf_fixup_internal_extattr(dscr, loc);
	const uint16_t icbflags = udf_rw16(dscr + FE_ICBTAG + ICB_FLAGS);
	const uint8_t ftype = dscr[FE_ICBTAG + ICB_FILETYPE];
	const uint32_t inflen = udf_rw32(dscr + FE_INFLEN);
	// A small directory keeps its entries inside the descriptor itself, so they carry the location
	// of that same block.
	if ((icbflags & 3) == UDF_ICB_INTERN_ALLOC && data < ump->lb_size &&
	    (ftype == UDF_ICB_FILETYPE_DIRECTORY || ftype == UDF_ICB_FILETYPE_STREAMDIR)) {
		const uint32_t end = MIN(data + inflen, ump->lb_size);
		udf_fixup_fid_block(dscr, (int)ump->lb_size, (int)data, (int)end, loc);
	}
	if ((icbflags & 3) == UDF_ICB_INTERN_ALLOC && ftype == UDF_ICB_FILETYPE_META_BITMAP &&
	    data + 16 <= ump->lb_size) {
		udf_wr32(dscr + data + 12, loc);
		udf_validate_tag_and_crc_sums(dscr + data);
	}
	udf_validate_tag_and_crc_sums(dscr);
}

// Node descriptors of the strategies that keep them in memory of their
// own: block-sized items of a pool "udf_desc_pool", each with the size
// header every descriptor carries, so that any holder can free it.

struct pool *
udf_desc_pool_create(struct udf_mount *ump)
{
	struct pool *pp = (struct pool *)kmem_zalloc(sizeof(*pp), KM_SLEEP);
	pool_init(pp, DSCR_HDR + ump->lb_size, 0, 0, 0, "udf_desc_pool", nullptr, IPL_NONE);
	return pp;
}

// All items must have been put back before this, as the pool's memory goes away with it.
void
udf_desc_pool_destroy(struct pool *pp)
{
	if (pp == nullptr)
		return;
	pool_destroy(pp);
	kmem_free(pp, sizeof(*pp));
}

uint8_t *
udf_desc_pool_get(struct pool *pp, struct udf_mount *ump)
{
	// Sleeps until an item is free rather than failing. The pool reuses items, so the old contents
	// are cleared before the size is stored.
	uint8_t *p = (uint8_t *)pool_get(pp, PR_WAITOK);
	memset(p, 0, DSCR_HDR + ump->lb_size);
	*(size_t *)p = ump->lb_size;
	return p + DSCR_HDR;
}

void
udf_desc_pool_put(struct pool *pp, uint8_t *dscr)
{
	if (dscr != nullptr)
		pool_put(pp, dscr - DSCR_HDR);
}

int
udf_desc_pool_read(struct pool *pp, struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	// Stays null on every early return. A return of 0 with a null descriptor means that the block
	// is blank.
	args->dscr = nullptr;
	uint32_t sector, dummy;
	int error = udf_translate_vtop(ump, args->icb, &sector, &dummy);
	if (error)
		return error;
	uint8_t *tmp;
	error = udf_read_phys_dscr(ump, sector, &tmp);
	if (error)
		return error;
	if (tmp == nullptr)
		return 0;
	// Node descriptors live in one block: a longer one is damage.
	if (udf_tagsize(tmp, 1) > ump->lb_size) {
		udf_free_dscr(tmp);
		return EINVAL;
	}
	// The descriptor just read lies in a kmem buffer, while the strategies release theirs with
	// udf_desc_pool_put(); so it is copied into a pool item before it is handed out.
	uint8_t *dscr = udf_desc_pool_get(pp, ump);
	memcpy(dscr, tmp, ump->lb_size);
	udf_free_dscr(tmp);
	args->dscr = dscr;
	return 0;
}

// Strategy dispatchers.

int
udf_create_logvol_dscr(struct udf_mount *ump, struct udf_node *node, struct long_ad *icb,
    uint8_t **dscrp)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	args.udf_node = node;
	args.icb = icb;
	int error = ump->strategy->create_logvol_dscr(&args);
	*dscrp = args.dscr;
	return error;
}

int
udf_read_logvol_dscr(struct udf_mount *ump, struct long_ad *icb, uint8_t **dscrp)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	args.icb = icb;
	int error = ump->strategy->read_logvol_dscr(&args);
	*dscrp = args.dscr;
	return error;
}

void
udf_free_logvol_dscr(struct udf_mount *ump, struct long_ad *icb, uint8_t *dscr)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	args.icb = icb;
	args.dscr = dscr;
	ump->strategy->free_logvol_dscr(&args);
}

// The mount comes from the node, so node must not be null here, although the strategies themselves
// accept a null one. With waitfor zero the direct strategy returns before the write is done, and a
// later error shows up only as flags on the node.
int
udf_write_logvol_dscr(struct udf_node *node, uint8_t *dscr, struct long_ad *icb, int waitfor)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = node->ump;
	args.udf_node = node;
	args.icb = icb;
	args.dscr = dscr;
	args.waitfor = waitfor;
	return node->ump->strategy->write_logvol_dscr(&args);
}

void
udf_discstrat_queuebuf(struct udf_mount *ump, struct buf *nestbuf)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	args.nestbuf = nestbuf;
	ump->strategy->queuebuf(&args);
}

// Has no result to return. If the sequential strategy cannot start its thread it leaves
// strategy_private null, which is the sign of failure a caller can test.
void
udf_discstrat_init(struct udf_mount *ump)
{
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	ump->strategy->discstrat_init(&args);
}

void
udf_discstrat_finish(struct udf_mount *ump)
{
	// A mount that never got as far as choosing a strategy has nothing to undo.
	if (ump->strategy == nullptr)
		return;
	struct udf_strat_args args;
	memset(&args, 0, sizeof(args));
	args.ump = ump;
	ump->strategy->discstrat_finish(&args);
}

// The bootstrap strategy: only raw sector reads while recognising.

namespace {

// During recognition no partition map exists to translate a logical address, so reaching any of
// these four descriptor calls is a programming error and panics.
int
udf_create_logvol_dscr_bootstrap(struct udf_strat_args *)
{
	panic("udf_create_logvol_dscr_bootstrap: not possible\n");
}

void
udf_free_logvol_dscr_bootstrap(struct udf_strat_args *)
{
	panic("udf_free_logvol_dscr_bootstrap: no node descriptor reading\n");
}

int
udf_read_logvol_dscr_bootstrap(struct udf_strat_args *)
{
	panic("udf_read_logvol_dscr_bootstrap: no node descriptor reading\n");
}

int
udf_write_logvol_dscr_bootstrap(struct udf_strat_args *)
{
	panic("udf_write_logvol_dscr_bootstrap: no writing\n");
}

// The buffer already carries its device block number and goes straight to the device.
void
udf_queuebuf_bootstrap(struct udf_strat_args *args)
{
	(void)VOP_STRATEGY(args->ump->devvp, args->nestbuf);
}

void
udf_discstrat_nothing(struct udf_strat_args *)
{
}

// The direct strategy: any sector can be written in place. Node
// descriptors come from a pool of block-sized items, each with the size
// header every descriptor carries so that any holder can free it.

struct pool *
desc_pool(struct udf_mount *ump)
{
	return (struct pool *)ump->strategy_private;
}

void
udf_discstrat_init_direct(struct udf_strat_args *args)
{
	args->ump->strategy_private = udf_desc_pool_create(args->ump);
}

void
udf_discstrat_finish_direct(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	udf_desc_pool_destroy(desc_pool(ump));
	ump->strategy_private = nullptr;
}

int
udf_getblank_nodedscr_direct(struct udf_strat_args *args)
{
	args->dscr = udf_desc_pool_get(desc_pool(args->ump), args->ump);
	return 0;
}

void
udf_free_nodedscr_direct(struct udf_strat_args *args)
{
	udf_desc_pool_put(desc_pool(args->ump), args->dscr);
}

int
udf_read_nodedscr_direct(struct udf_strat_args *args)
{
	return udf_desc_pool_read(desc_pool(args->ump), args);
}

// One descriptor of the node is down (or failed before it went out): the
// last one releases the node lock and wakes whoever waits on it.
void
nodedscr_written(struct udf_node *node)
{
	// The count is taken down only when above zero, so a write that was never counted cannot drive
	// it negative. Flag and count change under node_mutex, the same lock the waiters' condition
	// depends on.
	mutex_enter(&node->node_mutex);
	if (node->outstanding_nodedscr > 0 && --node->outstanding_nodedscr == 0) {
		node->i_flags &= ~NODE_LOCKED;
		cv_broadcast(&node->node_lock);
	}
	mutex_exit(&node->node_mutex);
}

// The vnode stays while its descriptor is in flight.
void
node_hold(struct vnode *vp)
{
	if (vp == nullptr)
		return;
	mutex_enter(vp->v_interlock);
	vholdl(vp);
	mutex_exit(vp->v_interlock);
}

void
node_unhold(struct vnode *vp)
{
	if (vp == nullptr)
		return;
	mutex_enter(vp->v_interlock);
	holdrelel(vp);
	mutex_exit(vp->v_interlock);
}

// Runs when the device is done with an asynchronous descriptor write and ends what
// udf_write_nodedscr_direct() began: the copied memory, the node's count, the hold on the vnode
// and the buffer. b_bufsize must still be the size the copy was allocated with.
void
udf_wr_nodedscr_callback(struct buf *bp)
{
	// The buffer goes to the device vnode; the node rides along with it.
	struct udf_node *node = (struct udf_node *)bp->b_private;
	kmem_free(bp->b_data, (size_t)bp->b_bufsize);
	if (node == nullptr) {
		putiobuf(bp);
		printf("udf_wr_node_callback: NULL node?\n");
		return;
	}
	// After a failed write the node is marked modified again, so that the change is not taken as
	// recorded. This comes before the lock is released, so waiters already see the flags.
	if (bp->b_error != 0) {
		mutex_enter(&node->node_mutex);
		node->i_flags |= NODE_MODIFIED | NODE_ACCESSED;
		mutex_exit(&node->node_mutex);
	}
	// Fetched before nodedscr_written(), which may let waiters go on with the node.
	struct vnode *vp = node->vnode;
	nodedscr_written(node);
	node_unhold(vp);
	putiobuf(bp);
}

// Written from a copy taken now: the times of a node are stamped into its
// descriptor without the node lock, and a change while the device still
// reads the memory would leave a block whose checksum does not match.
void
udf_write_phys_dscr_async(struct udf_mount *ump, struct udf_node *node, uint8_t *dscr,
    uint32_t sector, uint32_t loc)
{
	const uint32_t ss = ump->sector_size;
	udf_wr32(dscr + 12, loc);
	udf_validate_tag_and_crc_sums(dscr);
	const uint32_t size = roundup((uint32_t)udf_tagsize(dscr, 1), ss);
	uint8_t *copy = (uint8_t *)kmem_alloc(size, KM_SLEEP);
	memcpy(copy, dscr, size);
	struct vnode *devvp = ump->devvp;
	// The buffer belongs to the device vnode, so udf_queue_buf_direct() passes it on as it is and
	// does not take it for file data needing allocation.
	struct buf *bp = getiobuf(devvp, true);
	bp->b_flags = B_WRITE | B_ASYNC;
	bp->b_cflags = BC_BUSY;
	bp->b_iodone = udf_wr_nodedscr_callback;
	bp->b_private = node;
	bp->b_data = copy;
	bp->b_bcount = bp->b_resid = bp->b_bufsize = (int)size;
	bp->b_dev = v_rdev(devvp);
	bp->b_lblkno = bp->b_blkno = bp->b_rawblkno = (daddr_t)sector * (ss / DEV_BSIZE);
	bp->b_prio = 2;
	// Completion of a write counts v_numoutput down, so it has to be raised before the buffer is
	// queued.
	mutex_enter(devvp->v_interlock);
	devvp->v_numoutput++;
	mutex_exit(devvp->v_interlock);
	udf_discstrat_queuebuf(ump, bp);
}

// Every way out must end the node's outstanding count, or its lock would stay held: error paths
// and waiting writes do it here, asynchronous ones in the callback. Without a node the write is
// always synchronous, as the callback has nothing to work on.
int
udf_write_nodedscr_direct(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct udf_node *node = args->udf_node;
	int error = EROFS;
	uint32_t sector = 0, dummy;
	if (!(ump->vfs_mountp->mnt_flag & MNT_RDONLY))
		error = udf_translate_vtop(ump, args->icb, &sector, &dummy);
	if (error == 0 && udf_tagsize(args->dscr, 1) > ump->lb_size)
		error = EINVAL;
	if (error != 0 || node == nullptr) {
		if (error == 0) {
			udf_fixup_node_internals(ump, args->dscr, UDF_C_FILENODE);
			error = udf_write_phys_dscr_sync(ump, args->dscr, sector,
			    args->icb->lb_num);
		}
		if (node != nullptr)
			nodedscr_written(node);
		return error;
	}
	struct vnode *vp = node->vnode;
	node_hold(vp);
	// Must come before the fix-ups, which copy this location into the embedded structures.
	udf_wr32(args->dscr + 12, args->icb->lb_num);
	udf_fixup_node_internals(ump, args->dscr, UDF_C_FILENODE);
	if (!args->waitfor) {
		udf_write_phys_dscr_async(ump, node, args->dscr, sector, args->icb->lb_num);
		return 0;
	}
	error = udf_write_phys_dscr_sync(ump, args->dscr, sector, args->icb->lb_num);
	node_unhold(vp);
	nodedscr_written(node);
	return error;
}

// A file's data, a directory's stream: blocks are allocated as the buffer
// goes out, then one device request per run of consecutive sectors.
void
udf_queue_filebuf_direct(struct udf_mount *ump, struct buf *bp)
{
	const uint32_t ss = ump->sector_size;
	uint64_t *lmapping = (uint64_t *)ump->la_lmapping;
	uint64_t *pmapping = (uint64_t *)ump->la_pmapping;
	// Held until the last piece is issued, because both mapping arrays are shared by the whole
	// mount and are read up to then.
	mutex_enter(&ump->la_lock);
	uint16_t vpart;
	udf_late_allocate_buf(ump, bp, lmapping, &vpart);
	const uint32_t num = (uint32_t)(((uint64_t)bp->b_bcount + ss - 1) / ss);
	int error = bp->b_error;
	// All blocks are translated before anything is sent, so an error fails the buffer as a whole
	// and no part of it reaches the disc.
	for (uint32_t i = 0; i < num && error == 0; i++) {
		struct long_ad icb;
		memset(&icb, 0, sizeof(icb));
		icb.lb_num = (uint32_t)lmapping[i];
		icb.part_num = vpart;
		uint32_t lb_num, ext;
		error = udf_translate_vtop(ump, &icb, &lb_num, &ext);
		pmapping[i] = lb_num;
	}
	if (error) {
		mutex_exit(&ump->la_lock);
		bp->b_error = error;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	const uint32_t bcount = (uint32_t)bp->b_bcount;
	// Entries record the logical block number, so lmapping is used here and not the physical
	// address. Each block is handled separately, since neighbours in the file may lie far apart on
	// the disc.
	if (udf_get_c_type(VTOI_UDF(bp->b_vp)) == UDF_C_FIDS)
		for (uint32_t i = 0; i < num; i++) {
			const uint32_t off = i * ss, end = MIN(ss, bcount - off);
			udf_fixup_fid_block((uint8_t *)bp->b_data + off, (int)ss, 0, (int)end,
			    (uint32_t)lmapping[i]);
		}
	// Sectors 100, 101, 102 and 200 make two requests, one of three sectors and one of a single
	// sector. The last request is cut to the buffer's length: 5000 bytes in 2048-byte sectors are
	// three sectors but just 5000 bytes.
	for (uint32_t i = 0; i < num;) {
		uint32_t run = 1;
		while (i + run < num && pmapping[i + run] == pmapping[i + run - 1] + 1)
			run++;
		const uint32_t off = i * ss, bytes = MIN(run * ss, bcount - off);
		// Created without a vnode: the nested setup takes it over from the outer buffer, which the
		// assertion confirms.
		struct buf *nbp = getiobuf(nullptr, true);
		nestiobuf_setup(bp, nbp, (int)off, bytes);
		KASSERT(nbp->b_vp == bp->b_vp);
		nbp->b_lblkno = bp->b_lblkno + i;
		nbp->b_blkno = nbp->b_rawblkno = (daddr_t)(uint32_t)pmapping[i] * (ss / DEV_BSIZE);
		(void)VOP_STRATEGY(ump->devvp, nbp);
		i += run;
	}
	mutex_exit(&ump->la_lock);
}

void
udf_queue_buf_direct(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct buf *bp = args->nestbuf;
	if (bp->b_flags & B_READ) {
		(void)VOP_STRATEGY(ump->devvp, bp);
		return;
	}
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY) {
		bp->b_error = EROFS;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Only buffers of this file system's own vnodes need blocks allocated. The others, such as
	// descriptors sent to the device vnode, already have their place and go straight out.
	if (bp->b_vp != nullptr && bp->b_vp != ump->devvp && bp->b_vp->v_op == udf_vnodeop_p &&
	    bp->b_vp->v_data != nullptr) {
		udf_queue_filebuf_direct(ump, bp);
		return;
	}
	(void)VOP_STRATEGY(ump->devvp, bp);
}

} // namespace

// The entries are matched by position, so their order must follow struct udf_strategy. Starting
// and finishing do nothing here, and strategy_private is not used.
const struct udf_strategy udf_strat_bootstrap = {
	udf_create_logvol_dscr_bootstrap,
	udf_free_logvol_dscr_bootstrap,
	udf_read_logvol_dscr_bootstrap,
	udf_write_logvol_dscr_bootstrap,
	udf_queuebuf_bootstrap,
	udf_discstrat_nothing,
	udf_discstrat_nothing,
};

// Needs its init call first, since the descriptor calls take their pool from strategy_private.
const struct udf_strategy udf_strat_direct = {
	udf_getblank_nodedscr_direct,
	udf_free_nodedscr_direct,
	udf_read_nodedscr_direct,
	udf_write_nodedscr_direct,
	udf_queue_buf_direct,
	udf_discstrat_init_direct,
	udf_discstrat_finish_direct,
};
