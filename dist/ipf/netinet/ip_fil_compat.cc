// Records of older control programs: each older layout is a list of byte
// ranges of the caller's record and where they sit in the current one, so
// reading in and writing out are the same walk in opposite directions.

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

// Converts control records between an older program's layout and the current one. compat_find
// picks an entry of compat_layouts by object type, version and direction, compat_size_ok checks
// the caller's stated size, and compat_walk then moves the bytes segment by segment. fr_in_compat
// copies the caller's record into a kernel buffer and spreads it over a cleared current record;
// fr_out_compat gathers into a zeroed buffer and copies that out. The tables are constants,
// checked at compile time by layouts_fit, so no state is shared between calls.
enum : uint8_t {
	SEG_COPY = 0,
	SEG_SEC = 1,	// 32-bit seconds there, 64-bit here: sign-extended in, truncated out
};

// Offsets count from the base of the piece that uses the segment. cs_len is the length in the
// older record, so a SEG_SEC segment has 4 there and fills 8 bytes in the current one.
struct compat_seg {
	uint16_t cs_old;
	uint16_t cs_cur;
	uint16_t cs_len;
	uint8_t cs_kind;
};

// A run of segments placed at a base in each record.
struct compat_piece {
	// The two bases let one segment list serve in several places: state_0 sits at 0 in a plain
	// state record and at 4 inside a state-save record.
	uint16_t cp_old;
	uint16_t cp_cur;
	const compat_seg *cp_segs;
	uint8_t cp_nsegs;
};

enum : uint8_t { CD_IN = 1, CD_OUT = 2 };

struct compat_layout {
	int cl_type;
	uint32_t cl_lo;		// versions cl_lo .. cl_hi
	uint32_t cl_hi;
	uint16_t cl_size;
	uint8_t cl_dir;
	const compat_piece *cl_pieces;
	uint8_t cl_npieces;
};

template <size_t N>
constexpr compat_piece
at(uint16_t old_base, uint16_t cur_base, const compat_seg (&segs)[N])
{
	return {old_base, cur_base, segs, (uint8_t)N};
}

// The two older 396-byte rules.
constexpr compat_seg rule_a[] = {
	{0, 0, 64, SEG_COPY}, {64, 68, 16, SEG_COPY}, {80, 84, 4, SEG_SEC},
	{84, 92, 28, SEG_COPY}, {112, 64, 4, SEG_COPY}, {116, 120, 280, SEG_COPY},
};
// Here the first 84 bytes keep their place. In rule_a the word now at 64 sat at 112, which is why
// its bytes 64 to 79 move up to 68. In both, the seconds grow from 4 to 8 bytes at 84, and 396
// bytes become 400.
constexpr compat_seg rule_b[] = {
	{0, 0, 84, SEG_COPY}, {84, 84, 4, SEG_SEC}, {88, 92, 28, SEG_COPY},
	{116, 120, 280, SEG_COPY},
};
// The 160-byte packet information: two pointer words more, no packet number.
constexpr compat_seg info_24[] = {{0, 0, 132, SEG_COPY}, {140, 136, 20, SEG_COPY}};
// The 512-byte state entry.
constexpr compat_seg state_0[] = {
	{0, 0, 48, SEG_COPY}, {56, 56, 4, SEG_COPY}, {68, 60, 444, SEG_COPY},
};
constexpr compat_seg filterstat_440[] = {
	{0, 0, 380, SEG_COPY}, {380, 384, 28, SEG_COPY}, {408, 412, 32, SEG_COPY},
};
constexpr compat_seg natrule_0[] = {{0, 20, 300, SEG_COPY}};
constexpr compat_seg head_108[] = {{0, 0, 108, SEG_COPY}};
constexpr compat_seg head_112[] = {{0, 0, 112, SEG_COPY}};
constexpr compat_seg head_116[] = {{0, 0, 116, SEG_COPY}};
constexpr compat_seg head_92[] = {{0, 0, 92, SEG_COPY}};
constexpr compat_seg head_336[] = {{0, 0, 336, SEG_COPY}};
constexpr compat_seg head_332[] = {{0, 0, 332, SEG_COPY}};
constexpr compat_seg word[] = {{0, 0, 4, SEG_COPY}};
constexpr compat_seg auth_words[] = {{0, 0, 16, SEG_COPY}};
constexpr compat_seg auth_184_tail[] = {{176, 172, 4, SEG_COPY}, {180, 176, 4, SEG_COPY}};
constexpr compat_seg auth_180_tail[] = {{176, 172, 4, SEG_COPY}};
constexpr compat_seg auth_176[] = {{0, 0, 144, SEG_COPY}, {152, 152, 24, SEG_COPY}};
constexpr compat_seg auth_172[] = {
	{0, 0, 144, SEG_COPY}, {152, 152, 4, SEG_COPY}, {156, 160, 12, SEG_COPY},
	{168, 172, 4, SEG_COPY},
};
// The part around the embedded rule. The gap from old 660 to 1056 is exactly 396 bytes and the
// current gap from 668 to 1068 is 400, which the rule piece placed at 660 and 668 fills.
constexpr compat_seg natsave_1064_ends[] = {
	{0, 0, 4, SEG_COPY}, {4, 4, 336, SEG_COPY}, {340, 348, 320, SEG_COPY},
	{1056, 1068, 4, SEG_COPY}, {1060, 1072, 4, SEG_COPY},
};
constexpr compat_seg natsave_1040_ends[] = {
	{0, 0, 4, SEG_COPY}, {4, 4, 332, SEG_COPY}, {336, 368, 300, SEG_COPY},
	{1032, 1068, 4, SEG_COPY}, {1036, 1072, 4, SEG_COPY},
};

constexpr compat_piece p_rule_a[] = {at(0, 0, rule_a)};
constexpr compat_piece p_rule_b[] = {at(0, 0, rule_b)};
constexpr compat_piece p_filterstat[] = {at(0, 0, filterstat_440)};
constexpr compat_piece p_natrule[] = {at(0, 0, natrule_0)};
constexpr compat_piece p_natstat_108[] = {at(0, 0, head_108)};
constexpr compat_piece p_natstat_112[] = {at(0, 0, head_112)};
constexpr compat_piece p_natstat_116[] = {at(0, 0, head_116)};
constexpr compat_piece p_statesave_a[] = {at(0, 0, word), at(4, 4, state_0), at(516, 508, rule_a)};
constexpr compat_piece p_statesave_b[] = {at(0, 0, word), at(4, 4, state_0), at(516, 508, rule_b)};
constexpr compat_piece p_natsave_b[] = {at(0, 0, natsave_1064_ends), at(660, 668, rule_b)};
constexpr compat_piece p_natsave_a[] = {at(0, 0, natsave_1064_ends), at(660, 668, rule_a)};
constexpr compat_piece p_natsave_1040[] = {at(0, 0, natsave_1040_ends), at(636, 668, rule_a)};
constexpr compat_piece p_state[] = {at(0, 0, state_0)};
constexpr compat_piece p_statestat[] = {at(0, 0, head_92)};
constexpr compat_piece p_auth_184[] = {at(0, 0, auth_words), at(16, 16, info_24), at(0, 0, auth_184_tail)};
constexpr compat_piece p_auth_180[] = {at(0, 0, auth_words), at(16, 16, info_24), at(0, 0, auth_180_tail)};
constexpr compat_piece p_auth_176[] = {at(0, 0, auth_176)};
constexpr compat_piece p_auth_172[] = {at(0, 0, auth_172)};
constexpr compat_piece p_natsess_336[] = {at(0, 0, head_336)};
constexpr compat_piece p_natsess_332[] = {at(0, 0, head_332)};

template <size_t N>
constexpr compat_layout
lay(int type, uint32_t lo, uint32_t hi, uint16_t size, uint8_t dir, const compat_piece (&p)[N])
{
	return {type, lo, hi, size, dir, p, (uint8_t)N};
}

constexpr uint8_t CD_BOTH = CD_IN | CD_OUT;

// A state-save record is read in too: a fetch names its entry in word 0.
constexpr compat_layout compat_layouts[] = {
	lay(OT_RULE, 0, 4011599, 396, CD_BOTH, p_rule_a),
	lay(OT_RULE, 4011600, 4013399, 396, CD_BOTH, p_rule_b),
	lay(OT_FILTERSTAT, 0, 4013299, 440, CD_BOTH, p_filterstat),
	lay(OT_NATRULE, 0, 4011399, 300, CD_BOTH, p_natrule),
	lay(OT_NATSTAT, 0, 4011599, 108, CD_OUT, p_natstat_108),
	lay(OT_NATSTAT, 4011600, 4012699, 112, CD_OUT, p_natstat_112),
	lay(OT_NATSTAT, 4012700, 4013199, 116, CD_OUT, p_natstat_116),
	lay(OT_STATESAVE, 0, 4011599, 912, CD_BOTH, p_statesave_a),
	lay(OT_STATESAVE, 4011600, 4013399, 912, CD_BOTH, p_statesave_b),
	lay(OT_NATSAVE, 4011600, 4013399, 1064, CD_BOTH, p_natsave_b),
	lay(OT_NATSAVE, 4011400, 4011599, 1064, CD_BOTH, p_natsave_a),
	lay(OT_NATSAVE, 4010300, 4011399, 1040, CD_BOTH, p_natsave_1040),
	lay(OT_STATE, 0, 4011599, 512, CD_OUT, p_state),
	lay(OT_STATESTAT, 0, 4012099, 92, CD_OUT, p_statestat),
	lay(OT_AUTHREC, 4012900, 4013199, 184, CD_BOTH, p_auth_184),
	lay(OT_AUTHREC, 4012400, 4012899, 180, CD_BOTH, p_auth_180),
	lay(OT_AUTHREC, 4012300, 4012399, 176, CD_BOTH, p_auth_176),
	lay(OT_AUTHREC, 4011100, 4012299, 172, CD_BOTH, p_auth_172),
	lay(OT_NATSESSION, 4011400, 4012499, 336, CD_BOTH, p_natsess_336),
	lay(OT_NATSESSION, 4010300, 4011399, 332, CD_BOTH, p_natsess_332),
};

// Every segment inside both records.
constexpr bool
layouts_fit(uint32_t cur_size_of_type(int))
{
	for (const compat_layout &l : compat_layouts)
		for (int p = 0; p < l.cl_npieces; p++) {
			const compat_piece &cp = l.cl_pieces[p];
			for (int s = 0; s < cp.cp_nsegs; s++) {
				const compat_seg &cs = cp.cp_segs[s];
				const uint32_t width = cs.cs_kind == SEG_SEC ? 8 : cs.cs_len;
				if (cp.cp_old + cs.cs_old + cs.cs_len > l.cl_size ||
				    cp.cp_cur + cs.cs_cur + width > cur_size_of_type(l.cl_type))
					return false;
			}
		}
	return true;
}

// Sizes of the current records, which must agree with fr_objbytes. fr_in_compat clears this many
// bytes, so the caller's object must be at least that large. A type in compat_layouts but not
// listed here gets 0 and fails the static_assert.
constexpr uint32_t
cur_size(int type)
{
	switch (type) {
	case OT_RULE: return 400;
	case OT_FILTERSTAT: return 444;
	case OT_NATRULE: return 320;
	case OT_NATSTAT: return 132;
	case OT_STATESAVE: return 908;
	case OT_NATSAVE: return 1076;
	case OT_STATE: return 504;
	case OT_STATESTAT: return 96;
	case OT_AUTHREC: return 180;
	case OT_NATSESSION: return 344;
	default: return 0;
	}
}
static_assert(layouts_fit(cur_size));

// The version ranges of one type do not overlap, so the first match settles it. A match that does
// not allow the direction gives nullptr like no match: OT_STATE at version 4011500 can be written
// out but not read in.
const compat_layout *
compat_find(const fr_objhdr *hdr, uint8_t dir)
{
	for (const compat_layout &l : compat_layouts)
		if (l.cl_type == hdr->oh_type && hdr->oh_rev >= l.cl_lo && hdr->oh_rev <= l.cl_hi)
			return (l.cl_dir & dir) != 0 ? &l : nullptr;
	return nullptr;
}

// The caller's record may be larger only where the current one may be.
bool
compat_size_ok(const compat_layout *l, const fr_objhdr *hdr)
{
	// These are the types flagged 1 in fr_objbytes. Even then just cl_size bytes cross the
	// boundary, and the caller's extra bytes stay untouched.
	const bool may_grow = l->cl_type == OT_RULE || l->cl_type == OT_NATSAVE ||
	    l->cl_type == OT_STATE;
	return may_grow ? hdr->oh_size >= l->cl_size : hdr->oh_size == l->cl_size;
}

// Both records must be kernel memory of full size, since nothing is bounds-checked here;
// layouts_fit did that for the tables. The seconds go through memcpy because they may be
// unaligned, as at offset 84 of a rule.
void
compat_walk(const compat_layout *l, uint8_t *old, uint8_t *cur, uint8_t dir)
{
	for (int p = 0; p < l->cl_npieces; p++) {
		const compat_piece &cp = l->cl_pieces[p];
		for (int s = 0; s < cp.cp_nsegs; s++) {
			const compat_seg &cs = cp.cp_segs[s];
			uint8_t *o = old + cp.cp_old + cs.cs_old;
			uint8_t *c = cur + cp.cp_cur + cs.cs_cur;
			if (cs.cs_kind == SEG_SEC) {
				int32_t s32;
				int64_t s64;
				if (dir == CD_IN) {
					memcpy(&s32, o, 4);
					// The signed assignment widens with the sign, so -1 stays -1 and does not
					// become 4294967295.
					s64 = s32;
					memcpy(c, &s64, 8);
				} else {
					memcpy(&s64, c, 8);
					s32 = (int32_t)s64;
					memcpy(o, &s32, 4);
				}
			} else if (dir == CD_IN)
				memcpy(c, o, cs.cs_len);
			else
				memcpy(o, c, cs.cs_len);
		}
	}
}

inline void *
uaddr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

}  // namespace

int
fr_in_compat(const fr_objhdr *hdr, void *obj)
{
	const compat_layout *l = compat_find(hdr, CD_IN);
	if (l == nullptr || !compat_size_ok(l, hdr))
		return EINVAL;
	uint8_t *old = (uint8_t *)kmem_zalloc(l->cl_size, KM_NOSLEEP);
	if (old == nullptr)
		return ENOMEM;
	int error = copyin(uaddr(hdr->oh_ptr), old, l->cl_size);
	if (error == 0) {
		// Cleared only once the copy has succeeded, so a failed copyin leaves obj alone. Current
		// bytes that no segment covers are then zero, not whatever obj held.
		memset(obj, 0, cur_size(l->cl_type));
		compat_walk(l, old, (uint8_t *)obj, CD_IN);
	}
	kmem_free(old, l->cl_size);
	return error != 0 ? EFAULT : 0;
}

int
fr_out_compat(const fr_objhdr *hdr, const void *obj)
{
	const compat_layout *l = compat_find(hdr, CD_OUT);
	if (l == nullptr || !compat_size_ok(l, hdr))
		return EINVAL;
	// The zero fill matters: old bytes that no segment covers, such as 48 to 55 of a state entry,
	// reach the program as zero.
	uint8_t *old = (uint8_t *)kmem_zalloc(l->cl_size, KM_NOSLEEP);
	if (old == nullptr)
		return ENOMEM;
	compat_walk(l, old, (uint8_t *)const_cast<void *>(obj), CD_OUT);
	const int error = copyout(old, uaddr(hdr->oh_ptr), l->cl_size);
	kmem_free(old, l->cl_size);
	return error != 0 ? EFAULT : 0;
}
