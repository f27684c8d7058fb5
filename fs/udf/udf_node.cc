// UDF nodes: loading a file entry with its indirect entries, strategy-4096
// chains and allocation extent descriptors; address and file-extent
// translation; the file-buffer reader; attributes; directory streams.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/stat.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"


#include "uvm/uvm_vnode.h"

namespace {

// Bounds on chains read from the medium: entries of one ICB, steps.
constexpr int UDF_ICB_MAX_STEPS = 1024;

} // namespace

// Pages about to be written get their blocks promised; the blocks
// themselves are taken when the data go out.
int
udf_gop_alloc(struct vnode *vp, off_t off, off_t len, int, struct kauth_cred *)
{
	// The block range is rounded outwards, so a partly covered block counts whole. With 2048-byte
	// blocks, off 1000 and len 3000 give first 0 and end (4000 + 2047) / 2048 = 1, plus one for
	// the remainder, so two blocks are promised.
	struct udf_node *node = VTOI_UDF(vp);
	struct udf_mount *ump = node->ump;
	const uint64_t lb = ump->lb_size;
	const uint64_t first = (uint64_t)off / lb, end = ((uint64_t)off + (uint64_t)len + lb - 1) / lb;
	// A zero length at a block boundary covers no block, and nothing is reserved for it.
	if (end <= first)
		return 0;
	const int c_type = udf_get_c_type(node);
	const uint16_t vpart = (uint16_t)(c_type == UDF_C_FIDS ? ump->fids_part : ump->data_part);
	// Only ordinary file data may be refused for lack of space: directories and system vnodes pass
	// can_fail as 0.
	const int can_fail = c_type != UDF_C_FIDS && !(vp->v_vflag & VV_SYSTEM);
	return udf_reserve_space(ump, node, c_type, vpart, (uint32_t)(end - first), can_fail);
}

// Turns the page layer's notice that pages were touched into request bits in i_flags. No time is
// written here; udf_itimes later converts the bits into timestamps and clears them.
void
udf_gop_markupdate(struct vnode *vp, int flags)
{
	struct udf_node *node = VTOI_UDF(vp);
	uint32_t mask = 0;
	if (flags & GOP_UPDATE_MODIFIED)
		mask = vp->v_type == VREG ? NODE_CHANGE | NODE_UPDATE : NODE_MODIFY;
	if (flags & GOP_UPDATE_ACCESSED)
		mask |= NODE_ACCESS;
	node->i_flags |= mask;
}

namespace {

// Hooks given to genfs_node_init for both loaded and newly created nodes, so page-cache writes on
// either kind reserve space and mark times in the same way.
const struct genfsops udf_genfsops = {
	.gop_size = genfs_size,
	.gop_alloc = udf_gop_alloc,
	.gop_write = genfs_gop_write_rwmap,
	.gop_markupdate = udf_gop_markupdate,
};

void
setvsize(struct vnode *vp, off_t size)
{
	uvm_vnp_setsize(vp, size);
}

// The ICB tag sits at the same offset in a File Entry and an Extended File Entry, so one constant
// serves both kinds.
const uint8_t *
icbtag(const struct udf_node *n)
{
	return udf_node_dscr(n) + FE_ICBTAG;
}

// The allocation-descriptor area of the node's own descriptor.
void
node_ad_area(const struct udf_node *n, const uint8_t **area, uint32_t *l_ad)
{
	// The two entry kinds put their length fields and data at different offsets, but in both the
	// descriptors follow the extended attributes. A change in the attribute length therefore moves
	// the start of the area. For embedded files the same area holds the file's bytes.
	const uint8_t *d = udf_node_dscr(n);
	if (n->fe != nullptr) {
		*area = d + FE_DATA + udf_rw32(d + FE_L_EA);
		*l_ad = udf_rw32(d + FE_L_AD);
	} else {
		*area = d + EFE_DATA + udf_rw32(d + EFE_L_EA);
		*l_ad = udf_rw32(d + EFE_L_AD);
	}
}

} // namespace

// A loaded node has exactly one of fe and efe set, and callers pick field offsets by testing fe.
// Before loading both are null and the result is null, so a descriptor must be attached before any
// of the accessors are used.
uint8_t *
udf_node_dscr(const struct udf_node *n)
{
	return n->fe != nullptr ? n->fe : n->efe;
}

uint8_t
udf_node_filetype(const struct udf_node *n)
{
	return icbtag(n)[ICB_FILETYPE];
}

// The length is read through FE_INFLEN for both entry kinds, because this field does not move
// between them. The object size is different: it exists only in the extended kind, and set_sizes
// keeps it equal to this one.
uint64_t
udf_node_inflen(const struct udf_node *n)
{
	return udf_rw64(udf_node_dscr(n) + FE_INFLEN);
}

// The low flag bits say how the allocation area is to be read: 8-byte short descriptors, 16-byte
// long ones, or the file's own bytes. Code that changes these bits must also rewrite the area,
// since the old contents mean something else under the new type.
int
udf_node_addr_type(const struct udf_node *n)
{
	return udf_rw16(icbtag(n) + ICB_FLAGS) & 3;
}

// The block number is widened before one is added, so the result is never 0: block 0 gives 1, and
// 0xFFFFFFFF gives 0x100000000 instead of wrapping. The partition does not take part in the
// number.
uint64_t
udf_get_node_id(const struct long_ad *icb)
{
	return (uint64_t)icb->lb_num + 1;
}

// Orders addresses by partition first and block second. Length and implementation bytes are
// ignored, so two references to one entry compare equal even when those fields differ;
// udf_node_lookup depends on this.
int
udf_compare_icb(const struct long_ad *a, const struct long_ad *b)
{
	if (a->part_num != b->part_num)
		return a->part_num < b->part_num ? -1 : 1;
	if (a->lb_num != b->lb_num)
		return a->lb_num < b->lb_num ? -1 : 1;
	return 0;
}

// A sleeping lock built from a flag, so it can be held across I/O and released from another
// context than the one that took it. It does not nest: a thread that locks the same node twice
// waits forever. Extra bits in flag are set together with the lock and must be passed again to
// udf_unlock_node. File and line record the latest holder for debugging.
void
udf_lock_node(struct udf_node *node, int flag, const char *fname, int lineno)
{
	mutex_enter(&node->node_mutex);
	// The wait is bounded to an eighth of a second, at least one tick, and the flag is tested
	// again after each wake-up. A timeout, a broadcast meant for another waiter and a real release
	// are all handled by the same loop.
	while (node->i_flags & NODE_LOCKED)
		cv_timedwait(&node->node_lock, &node->node_mutex, hz / 8 > 0 ? hz / 8 : 1);
	node->i_flags |= NODE_LOCKED | (uint32_t)flag;
	node->lock_file = fname;
	node->lock_line = lineno;
	mutex_exit(&node->node_mutex);
}

void
udf_unlock_node(struct udf_node *node, int flag)
{
	mutex_enter(&node->node_mutex);
	node->i_flags &= ~(NODE_LOCKED | (uint32_t)flag);
	cv_broadcast(&node->node_lock);
	mutex_exit(&node->node_mutex);
}

// Address translation.

int
udf_vat_read(struct udf_node *vat_node, uint8_t *blob, int size, uint32_t offset)
{
	// The request must end inside both the entry table and the loaded copy. The sums are made in
	// 64 bits, so a large offset cannot wrap round and pass. The caller in udf_translate_vtop
	// holds allocate_mutex while the table is read.
	struct udf_mount *ump = vat_node->ump;
	if ((uint64_t)offset + (uint64_t)size > (uint64_t)ump->vat_offset + 4 * (uint64_t)ump->vat_entries ||
	    (uint64_t)offset + (uint64_t)size > ump->vat_table_len)
		return EINVAL;
	memcpy(blob, ump->vat_table + offset, (size_t)size);
	return 0;
}

// Turns a partition-relative block into a sector number and reports in extres how many blocks from
// there may be taken as one run. Raw, physical, virtual and sparable maps answer at once. A
// metadata map only rewrites the address into another partition and goes round again, and the
// limit of three rounds stops maps that lead to each other.
int
udf_translate_vtop(struct udf_mount *ump, const struct long_ad *icb_loc, uint32_t *lb_numres,
    uint32_t *extres)
{
	struct long_ad icb = *icb_loc;
	for (int depth = 0; depth < 3; depth++) {
		const uint32_t vpart = icb.part_num;
		const uint32_t lb_num = icb.lb_num;
		if (vpart > UDF_VTOP_RAWPART)
			return EINVAL;
		// A missing partition descriptor is tolerated up to here because raw addresses need none.
		// Each other scheme that uses it tests for null itself.
		const uint8_t *pdesc = ump->partitions[ump->vtop[vpart]];
		uint32_t part_start = 0, part_len = 0;
		if (pdesc != nullptr) {
			part_start = udf_rw32(pdesc + 188);
			part_len = udf_rw32(pdesc + 192);
		}
		switch (ump->vtop_tp[vpart]) {
		case MAP_RAW:
			*lb_numres = lb_num;
			*extres = 0x7FFFFFFF;
			return 0;
		// The partition bounds the run: with part_start 1000 and part_len 500, block 20 maps to
		// sector 1020 with 480 blocks left.
		case MAP_PHYS:
			if (pdesc == nullptr || lb_num >= part_len)
				return EINVAL;
			*lb_numres = part_start + lb_num;
			*extres = part_len - lb_num;
			return 0;
		// Each virtual block has its own table entry, and neighbouring blocks need not be
		// neighbours on the disc, so the run is always 1. The entry found is relative to the
		// partition and is checked against its length again.
		case MAP_VIRT: {
			if (lb_num >= ump->vat_entries || ump->vat_node == nullptr)
				return EINVAL;
			uint8_t ent[4];
			mutex_enter(&ump->allocate_mutex);
			int error = udf_vat_read(ump->vat_node, ent, 4, ump->vat_offset + 4 * lb_num);
			mutex_exit(&ump->allocate_mutex);
			if (error)
				return error;
			const uint32_t e = udf_rw32(ent);
			if (pdesc == nullptr || e >= part_len)
				return EINVAL;
			*lb_numres = part_start + e;
			*extres = 1;
			return 0;
		}
		// Blocks are remapped by whole packets. With packets of 32 blocks, block 70 lies in packet
		// 2 at remainder 6, so the table is searched for 64. The run stops at the packet's end,
		// here after 26 blocks, because the next packet may be mapped elsewhere.
		case MAP_SPARABLE: {
			if (pdesc == nullptr || ump->sparing_table == nullptr || lb_num >= part_len)
				return EINVAL;
			const uint32_t psize = ump->sparable_packet_size;
			const uint32_t packet = lb_num / psize, r = lb_num % psize;
			const uint8_t *st = ump->sparing_table;
			const uint32_t n = udf_rw16(st + 48);
			*lb_numres = part_start + lb_num;
			for (uint32_t i = 0; i < n; i++) {
				const uint8_t *me = st + 56 + 8 * i;
				// A replacement address is used as it stands, without part_start, whereas the
				// table's key is relative to the partition.
				if (udf_rw32(me) == packet * psize) {
					*lb_numres = udf_rw32(me + 4) + r;
					break;
				}
			}
			*extres = psize - r;
			return 0;
		}
		// The block number is an offset in the metadata file, so that file's extents are walked to
		// find which block of the underlying partition holds it. A caller such as
		// udf_translate_file_extent already holds its own node's lock, so the metadata node's lock
		// nests inside it.
		case MAP_META: {
			struct udf_node *mn = ump->metadata_node;
			if (mn == nullptr)
				return EINVAL;
			const uint64_t want = (uint64_t)lb_num * ump->lb_size;
			uint64_t foffset = 0;
			struct long_ad s_ad;
			int eof = 0, found = 0;
			udf_lock_node(mn, 0, __FILE__, __LINE__);
			for (int slot = 0;; slot++) {
				udf_get_adslot(mn, slot, &s_ad, &eof);
				if (eof)
					break;
				const uint32_t flags = s_ad.len >> 30, len = s_ad.len & 0x3FFFFFFF;
				if (flags == UDF_EXT_REDIRECT)
					continue;
				// foffset is the file offset where this extent starts. With 2048-byte blocks and a
				// first extent of 8192 bytes, block 5 wants byte 10240; the second extent starts
				// at 8192, so the block is its lb_num + 1.
				if (want < foffset + len) {
					if (flags != UDF_EXT_ALLOCATED)
						break;
					icb.lb_num = s_ad.lb_num + (uint32_t)((want - foffset) / ump->lb_size);
					icb.part_num = s_ad.part_num;
					found = 1;
					break;
				}
				foffset += len;
			}
			udf_unlock_node(mn, 0);
			// An address that still names the same metadata partition would be looked up in
			// itself, so it is refused together with a block that no allocated extent covers.
			if (!found || icb.part_num == vpart)
				return EINVAL;
			continue;
		}
		default:
			printf("UDF vtop translation scheme %d unimplemented yet\n",
			    ump->vtop_tp[vpart]);
			return EINVAL;
		}
	}
	return EINVAL;
}

// Allocation descriptors.

void
udf_get_adslot(struct udf_node *node, int slot, struct long_ad *icb, int *eof)
{
	*eof = 1;
	// The result starts out as zeros with eof set, so each early return below reports the end of
	// the list. Embedded files have no descriptors and end at slot 0.
	memset(icb, 0, sizeof(*icb));
	const int addr_type = udf_node_addr_type(node);
	if (addr_type == UDF_ICB_INTERN_ALLOC || addr_type == UDF_ICB_EXT_ALLOC)
		return;
	const uint32_t adlen = addr_type == UDF_ICB_SHORT_ALLOC ? 8 : 16;
	const uint8_t *area;
	uint32_t l_ad;
	node_ad_area(node, &area, &l_ad);
	// Slots are numbered through all areas, and the continuation descriptors count as slots. With
	// short descriptors and 24 bytes in the entry, slot 2 is the continuation itself. Slot 5
	// starts at offset 40, loses the 24 bytes of the first area and is read at offset 16 of the
	// first extension. Callers must skip slots of type UDF_EXT_REDIRECT.
	uint64_t offset = (uint64_t)slot * adlen;
	int ext = 0;
	while (offset + adlen > l_ad) {
		// Go on only over a continuation into a loaded extension.
		if (l_ad < adlen || ext >= node->num_extensions)
			return;
		const uint8_t *last = area + (l_ad / adlen - 1) * adlen;
		if ((udf_rw32(last) >> 30) != UDF_EXT_REDIRECT)
			return;
		offset -= l_ad / adlen * adlen;
		const uint8_t *aed = node->ext[ext++];
		area = aed + 24;
		l_ad = udf_rw32(aed + 20);
	}
	const uint8_t *p = area + offset;
	if (addr_type == UDF_ICB_SHORT_ALLOC) {
		icb->len = udf_rw32(p);
		icb->lb_num = udf_rw32(p + 4);
		// A short descriptor carries no partition: its blocks lie in the partition of the node's
		// own entry. This is why udf_grow_node may choose the short form only when the two
		// partitions agree.
		icb->part_num = node->loc.part_num;
	} else
		*icb = udf_get_long_ad(p);
	*eof = 0;
}

namespace {

// One area of a node's allocation list: the descriptor's (k = 0) or an
// extension's (k >= 1).
struct ad_area {
	uint8_t	*dscr;		// the descriptor holding the area
	uint8_t	*base;		// first allocation descriptor
	uint8_t	*l_ad;		// its length field
	uint32_t max;		// bytes the area can hold
};

// Returns pointers into the live descriptors, so writes through them change the node. The values
// go stale when the attribute length changes or extensions are replaced, and must then be fetched
// again. Index k must not exceed num_extensions, since ext[k - 1] is used without a test.
ad_area
area_of(struct udf_node *node, int k)
{
	const uint32_t lb_size = node->ump->lb_size;
	ad_area a;
	if (k == 0) {
		a.dscr = udf_node_dscr(node);
		const bool fe = node->fe != nullptr;
		const uint32_t l_ea = udf_rw32(a.dscr + (fe ? FE_L_EA : EFE_L_EA));
		const uint32_t start = (fe ? FE_DATA : EFE_DATA) + l_ea;
		a.base = a.dscr + start;
		a.l_ad = a.dscr + (fe ? FE_L_AD : EFE_L_AD);
		// If the attributes already fill the block, the room left is 0 and not a wrapped unsigned
		// value.
		a.max = lb_size > start ? lb_size - start : 0;
	} else {
		a.dscr = node->ext[k - 1];
		a.base = a.dscr + 24;
		a.l_ad = a.dscr + 20;
		a.max = lb_size - 24;
	}
	return a;
}

// Writes the first 8 bytes in both forms and the partition and implementation bytes only in the
// long form. A caller using the short form must have made sure that the partition is the node's
// own.
void
put_ad(uint8_t *p, const struct long_ad *icb, bool is_short)
{
	udf_wr32(p, icb->len);
	udf_wr32(p + 4, icb->lb_num);
	if (!is_short) {
		udf_wr16(p + 8, icb->part_num);
		memcpy(p + 10, icb->impl, 6);
	}
}

// The count of recorded blocks is kept in step by subtracting for a replaced extent and adding for
// the new one. A negative delta works through unsigned wrap-around: 5 + (uint64_t)-2 is 3.
void
add_lbrec(struct udf_node *node, int64_t delta)
{
	uint8_t *d = udf_node_dscr(node);
	uint8_t *p = d + (node->fe != nullptr ? FE_LBREC : EFE_LBREC);
	uint64_t v = udf_rw64(p) + (uint64_t)delta;
	udf_wr32(p, (uint32_t)v);
	udf_wr32(p + 4, (uint32_t)(v >> 32));
}

// An area's length and the CRC length in its descriptor's tag grow together. Raising only the
// first would leave the new descriptor outside the bytes covered by the checksum.
void
grow_area(ad_area *a, uint32_t adsize)
{
	udf_wr32(a->l_ad, udf_rw32(a->l_ad) + adsize);
	udf_wr16(a->dscr + 10, (uint16_t)(udf_rw16(a->dscr + 10) + adsize));
}

} // namespace

// Empties the list but keeps the extension blocks attached, so that udf_append_adslot can refill
// them in order. Callers copy out what they need first, and call udf_count_alloc_exts afterwards
// to give back the extensions no longer reached. The file size is not touched.
void
udf_wipe_adslots(struct udf_node *node)
{
	const uint32_t lb_size = node->ump->lb_size;
	ad_area a = area_of(node, 0);
	memset(a.base, 0, a.max);
	udf_wr32(a.l_ad, 0);
	// Subtracting the present value brings the recorded-block count to zero, and the appends that
	// follow build it up again.
	add_lbrec(node, -(int64_t)udf_rw64(a.dscr + (node->fe != nullptr ? FE_LBREC : EFE_LBREC)));
	// The CRC length leaves out the 16-byte tag. An emptied entry covers everything up to its
	// allocation area; an emptied extension covers 24 - 16 = 8 bytes of header.
	udf_wr16(a.dscr + 10, (uint16_t)(a.base - a.dscr - 16));
	for (int k = 1; k <= node->num_extensions; k++) {
		ad_area e = area_of(node, k);
		memset(e.base, 0, lb_size - 24);
		udf_wr32(e.l_ad, 0);
		udf_wr16(e.dscr + 10, 8);
	}
	// The extensions have changed as well as the entry, and this flag makes udf_writeout_node
	// write them too.
	node->i_flags |= NODE_REBUILD;
}

// Stores a descriptor in the given slot, either replacing the one there or adding one at the end.
// When the slot falls on an area's last place, a continuation is put there and the descriptor goes
// to the start of the next extension; *slot then moves one further. Callers add 1 themselves for
// the next descriptor, and the node must be locked.
int
udf_append_adslot(struct udf_node *node, int *slot, struct long_ad *icb)
{
	struct udf_mount *ump = node->ump;
	const uint32_t lb_size = ump->lb_size;
	const int addr_type = udf_node_addr_type(node);
	if (addr_type == UDF_ICB_INTERN_ALLOC)
		panic("udf_append_adslot on UDF_ICB_INTERN_ALLOC\n");
	if (addr_type != UDF_ICB_SHORT_ALLOC && addr_type != UDF_ICB_LONG_ALLOC)
		panic("Invalid address type in udf_append_adslot\n");
	const bool is_short = addr_type == UDF_ICB_SHORT_ALLOC;
	const uint32_t adsize = is_short ? 8 : 16;
	// An extent without blocks has no address, so the number is cleared, also in the caller's
	// copy.
	if ((icb->len >> 30) == UDF_EXT_FREE)
		icb->lb_num = 0;

	// The area of the slot, moving on over continuations only.
	uint64_t offset = (uint64_t)*slot * adsize;
	int k = 0;
	ad_area a = area_of(node, 0);
	for (;;) {
		const uint32_t l_ad = udf_rw32(a.l_ad);
		if (offset < l_ad || l_ad < adsize || k >= node->num_extensions)
			break;
		const uint8_t *last = a.base + (l_ad / adsize - 1) * adsize;
		if ((udf_rw32(last) >> 30) != UDF_EXT_REDIRECT)
			break;
		offset -= l_ad / adsize * adsize;
		a = area_of(node, ++k);
	}
	uint32_t l_ad = udf_rw32(a.l_ad);
	if (offset < l_ad) {
		// Replacing an allocated extent takes its blocks off the recorded count first. Otherwise
		// rewriting a one-block extent as a two-block one would add three blocks instead of one in
		// total.
		const uint32_t old = udf_rw32(a.base + offset);
		if ((old >> 30) == UDF_EXT_ALLOCATED)
			add_lbrec(node, -(int64_t)(((old & 0x3FFFFFFF) + lb_size - 1) / lb_size));
	}
	// The last place of an area is kept for a continuation. An extension in a 2048-byte block has
	// 2024 bytes, or 253 short descriptors. At offset 2016 only one place is left, so the
	// continuation goes there and the extension itself holds 252 extents.
	if (a.max < offset || (a.max - offset) / adsize < 2) {
		// No room: on into the next extension, made when there is none.
		struct long_ad ext;
		memset(&ext, 0, sizeof(ext));
		// After a wipe the old extensions are still attached, and they are used again before a new
		// block is taken.
		if (k < node->num_extensions) {
			ext = node->ext_loc[k];
		} else {
			if (node->num_extensions >= UDF_MAX_ALLOC_EXTENTS)
				return ENOSPC;
			const uint16_t vpart = node->loc.part_num;
			// The block is reserved before it is allocated. A refusal at this point is an ordinary
			// error, while a failure after the reservation means the space accounts disagree,
			// hence the panic.
			int error = udf_reserve_space(ump, node, UDF_C_FILENODE, vpart, 1, 0);
			if (error) {
				printf("UDF: couldn't reserve space for AED!\n");
				return error;
			}
			uint64_t lmapping;
			if (udf_allocate_space(ump, node, UDF_C_FILENODE, vpart, 1, &lmapping) != 0)
				panic("UDF: couldn't allocate AED!\n");
			ext.len = lb_size;
			ext.lb_num = (uint32_t)lmapping;
			ext.part_num = vpart;
			uint8_t *aed;
			error = udf_create_logvol_dscr(ump, node, &ext, &aed);
			if (error)
				return error;
			udf_inittag(ump, aed, TAGID_ALLOCEXTENT, ext.lb_num);
			memset(aed + 16, 0, lb_size - 16);
			// The new extension starts empty: its CRC covers only the 8 header bytes behind the
			// tag, and each append raises that.
			udf_wr16(aed + 10, 8);
			node->ext[node->num_extensions] = aed;
			node->ext_loc[node->num_extensions] = ext;
			node->num_extensions++;
		}
		struct long_ad cont = ext;
		// The continuation's length is always one block, which udf_load_node_dscrs insists on when
		// it reads the chain back.
		cont.len = (uint32_t)UDF_EXT_REDIRECT << 30 | lb_size;
		put_ad(a.base + offset, &cont, is_short);
		// The length grows only when the continuation lies behind the old end. When it replaces an
		// existing descriptor, the area keeps its length.
		if (offset + adsize > l_ad)
			grow_area(&a, adsize);
		a = area_of(node, ++k);
		offset = 0;
		l_ad = udf_rw32(a.l_ad);
		(*slot)++;
	}
	put_ad(a.base + offset, icb, is_short);
	if ((icb->len >> 30) == UDF_EXT_ALLOCATED)
		add_lbrec(node, (int64_t)(((icb->len & 0x3FFFFFFF) + lb_size - 1) / lb_size));
	if (offset + adsize > l_ad)
		grow_area(&a, adsize);
	return 0;
}

// Each continuation found leads to one extension, in order, so their number is the number of
// extensions in use. Those beyond it lose both their memory and their block on the medium. It must
// run after each rewrite of the list, with the node locked; an embedded node yields no slots and
// so loses all its extensions.
void
udf_count_alloc_exts(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	int count = 0;
	for (int slot = 0;; slot++) {
		struct long_ad s_ad;
		int eof;
		udf_get_adslot(node, slot, &s_ad, &eof);
		if (eof)
			break;
		if ((s_ad.len >> 30) == UDF_EXT_REDIRECT)
			count++;
	}
	// A continuation may be present without a loaded extension behind it, so the count is kept
	// within what the node really holds.
	count = MIN(count, node->num_extensions);
	for (int i = count; i < node->num_extensions; i++) {
		udf_free_logvol_dscr(ump, &node->ext_loc[i], node->ext[i]);
		udf_free_allocated_space(ump, node->ext_loc[i].lb_num, node->ext_loc[i].part_num,
			    1);
		node->ext[i] = nullptr;
	}
	node->num_extensions = count;
}

// Moves as much of a2 into a1 as max_len allows. It returns 0 when a2 was used up entirely and 1
// when something is left, in which case the caller must store a1 and carry on with a2. Extents
// join only if they have the same type and, unless they are free, follow each other on the medium.
int
udf_ads_merge(uint32_t max_len, uint32_t lb_size, struct long_ad *a1, struct long_ad *a2)
{
	const uint32_t flags1 = a1->len >> 30, flags2 = a2->len >> 30;
	uint32_t len1 = a1->len & 0x3FFFFFFF, len2 = a2->len & 0x3FFFFFFF;
	if (flags1 != flags2)
		return 1;
	if (flags1 != UDF_EXT_FREE) {
		if (a1->part_num != a2->part_num)
			return 1;
		// The comparison is in bytes, so a1 must end on a block boundary. Block 100 with 4096
		// bytes joins block 102 at 2048-byte blocks, but with 4000 bytes it does not.
		if ((uint64_t)a1->lb_num * lb_size + len1 != (uint64_t)a2->lb_num * lb_size)
			return 1;
	}
	const uint32_t take = MIN(len2, max_len > len1 ? max_len - len1 : 0);
	len1 += take;
	len2 -= take;
	a1->len = flags1 << 30 | len1;
	a2->len = flags2 << 30 | len2;
	a2->lb_num += take / lb_size;
	return len2 > 0 ? 1 : 0;
}

namespace {

void
setwritesize(struct vnode *vp, off_t size)
{
	uvm_vnp_setwritesize(vp, size);
}

// The extended entry has an object size as well as the information length; both are set to the
// same value. The vnode's size is separate, and callers update it through setvsize or
// setwritesize.
void
set_sizes(struct udf_node *node, uint64_t size)
{
	uint8_t *d = udf_node_dscr(node);
	udf_wr32(d + FE_INFLEN, (uint32_t)size);
	udf_wr32(d + FE_INFLEN + 4, (uint32_t)(size >> 32));
	if (node->efe != nullptr) {
		udf_wr32(d + EFE_OBJSIZE, (uint32_t)size);
		udf_wr32(d + EFE_OBJSIZE + 4, (uint32_t)(size >> 32));
	}
}

// The length field has 30 bits, and the limit is rounded down to whole units so that a full extent
// ends on a block boundary and the next can follow it. With 2048-byte blocks it is 0x3FFFF800.
// Metadata files round to their larger allocation unit.
uint32_t
max_ext_len(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	uint32_t unit = ump->lb_size;
	if ((node == ump->metadata_node || node == ump->metadatamirror_node) &&
	    ump->metadata_alloc_unit_size > 0)
		unit *= ump->metadata_alloc_unit_size;
	return 0x3FFFFFFF / unit * unit;
}

} // namespace

namespace {

// Frees the blocks of an extent that lie wholly behind from_byte. With 2048-byte blocks, a
// 10000-byte extent cut at 3000 gives first 2 and end 5: blocks 2 to 4 go, and block 1, still
// partly used, stays.
void
free_blocks(struct udf_mount *ump, const struct long_ad *ad, uint64_t from_byte)
{
	const uint32_t lb_size = ump->lb_size;
	const uint64_t len = ad->len & 0x3FFFFFFF;
	const uint64_t first = (from_byte + lb_size - 1) / lb_size;
	const uint64_t end = (len + lb_size - 1) / lb_size;
	if (end > first)
		udf_free_allocated_space(ump, ad->lb_num + (uint32_t)first, ad->part_num,
		    (uint32_t)(end - first));
}

} // namespace

// Cuts a file at new_size. Embedded data are shortened in place; otherwise the extents that stay
// are copied out, the blocks behind the cut freed, and the list rebuilt from the copies. A size
// not below the present one is a successful no-op. The node lock is taken here, so the caller must
// not hold it.
int
udf_shrink_node(struct udf_node *node, uint64_t new_size)
{
	struct udf_mount *ump = node->ump;
	struct vnode *vp = node->vnode;
	const uint32_t lb_size = ump->lb_size;
	uint8_t *d = udf_node_dscr(node);
	udf_lock_node(node, 0, __FILE__, __LINE__);
	const uint64_t old_size = udf_node_inflen(node);
	if (new_size >= old_size) {
		udf_unlock_node(node, 0);
		return 0;
	}
	ad_area a = area_of(node, 0);
	if (udf_node_addr_type(node) == UDF_ICB_INTERN_ALLOC) {
		const uint32_t diff = (uint32_t)(old_size - new_size);
		// For embedded data the area length is the data length, so it drops by the same amount as
		// the file size and the CRC length.
		udf_wr32(a.l_ad, udf_rw32(a.l_ad) - diff);
		udf_wr16(d + 10, (uint16_t)(udf_rw16(d + 10) - diff));
		// The cut bytes are cleared because udf_grow_node lengthens embedded files in place
		// without clearing anything; old contents would otherwise come back into view.
		memset(a.base + new_size, 0, diff);
		set_sizes(node, new_size);
		udf_unlock_node(node, 0);
		setvsize(vp, (off_t)new_size);
		return 0;
	}
	// The descriptors that stay, the one crossing the new end cut there.
	const int max_copies = (int)(UDF_MAX_ALLOC_EXTENTS * lb_size / sizeof(struct long_ad));
	struct long_ad *copies = (struct long_ad *)kmem_alloc((size_t)max_copies * sizeof(*copies),
	    KM_SLEEP);
	int ncopies = 0, error = 0;
	uint64_t foffset = 0;
	for (int slot = 0;; slot++) {
		struct long_ad s_ad;
		int eof;
		udf_get_adslot(node, slot, &s_ad, &eof);
		if (eof) {
			// A list that ends before the new size does not describe the part that should stay,
			// and is reported as EINVAL.
			if (foffset < new_size)
				error = EINVAL;
			break;
		}
		const uint32_t flags = s_ad.len >> 30, len = s_ad.len & 0x3FFFFFFF;
		if (flags == UDF_EXT_REDIRECT)
			continue;
		if (foffset >= new_size) {
			if (flags == UDF_EXT_ALLOCATED)
				free_blocks(ump, &s_ad, 0);
		} else if (foffset + len > new_size) {
			// The extent crossing the cut keeps its type and address and only gets shorter. If it
			// starts at 4096 and the new size is 5000, keep is 904.
			const uint32_t keep = (uint32_t)(new_size - foffset);
			if (flags == UDF_EXT_ALLOCATED)
				free_blocks(ump, &s_ad, keep);
			s_ad.len = flags << 30 | keep;
			if (ncopies < max_copies)
				copies[ncopies++] = s_ad;
		} else if (ncopies < max_copies)
			copies[ncopies++] = s_ad;
		foffset += len;
	}
	// An emptied file goes back to embedded form. The type bits are changed after the wipe, and
	// udf_count_alloc_exts below then finds no slots and releases all extensions.
	if (error == 0 && new_size == 0 && a.max > 0) {
		udf_wipe_adslots(node);
		uint16_t icbflags = (udf_rw16(d + FE_ICBTAG + ICB_FLAGS) & ~3) | UDF_ICB_INTERN_ALLOC;
		udf_wr16(d + FE_ICBTAG + ICB_FLAGS, icbflags);
		set_sizes(node, 0);
	} else if (error == 0) {
		if (new_size <= a.max)
			printf("UDF_SHRINK_NODE: could convert to internal alloc!\n");
		// The list can be wiped only now, because the loop above was still reading it; from here
		// on the copies are the only record of the extents.
		udf_wipe_adslots(node);
		const uint32_t max_len = max_ext_len(node);
		int slot = 0;
		if (ncopies > 0) {
			struct long_ad cur = copies[0];
			for (int i = 1; i < ncopies && error == 0; i++) {
				struct long_ad next = copies[i];
				// cur gathers neighbours for as long as they join completely. It is stored only
				// when next has something left, which then becomes the new cur, so one extent is
				// always pending and is written after the loop.
				if (udf_ads_merge(max_len, lb_size, &cur, &next)) {
					error = udf_append_adslot(node, &slot, &cur);
					slot++;
					cur = next;
				}
			}
			if (error == 0)
				error = udf_append_adslot(node, &slot, &cur);
		}
		if (error == 0)
			set_sizes(node, new_size);
	}
	udf_count_alloc_exts(node);
	udf_unlock_node(node, 0);
	kmem_free(copies, (size_t)max_copies * sizeof(*copies));
	if (error == 0)
		setvsize(vp, (off_t)new_size);
	return error;
}

// Lengthens a file without allocating data blocks: the new range is described as free extents,
// which udf_late_allocate_buf replaces when data are written. Embedded data that no longer fit are
// saved, the node is changed to descriptors, and the data are written back through the vnode. The
// caller holds the vnode lock but not the node lock.
int
udf_grow_node(struct udf_node *node, uint64_t new_size)
{
	struct udf_mount *ump = node->ump;
	struct vnode *vp = node->vnode;
	const uint32_t lb_size = ump->lb_size;
	uint8_t *d = udf_node_dscr(node);
	udf_lock_node(node, 0, __FILE__, __LINE__);
	const uint64_t old_size = udf_node_inflen(node);
	if (new_size <= old_size) {
		udf_unlock_node(node, 0);
		return 0;
	}
	uint8_t *saved = nullptr;
	struct long_ad c_ad;
	memset(&c_ad, 0, sizeof(c_ad));
	int slot = 0;
	if (udf_node_addr_type(node) == UDF_ICB_INTERN_ALLOC) {
		ad_area a = area_of(node, 0);
		// The file stays embedded while the new size fits in what is left of the entry's block
		// after the attributes.
		if (new_size <= a.max) {
			const uint32_t diff = (uint32_t)(new_size - old_size);
			set_sizes(node, new_size);
			udf_wr32(a.l_ad, udf_rw32(a.l_ad) + diff);
			udf_wr16(d + 10, (uint16_t)(udf_rw16(d + 10) + diff));
			setwritesize(vp, (off_t)new_size);
			udf_unlock_node(node, 0);
			return 0;
		}
		// Out of the entry: the data go back through the vnode below. The
		// entry may be behind the page cache, so they are read the same
		// way, with the node unlocked for the strategy.
		saved = (uint8_t *)kmem_zalloc((size_t)MAX(old_size, (uint64_t)1), KM_SLEEP);
		if (old_size > 0) {
			udf_unlock_node(node, 0);
			int error = vn_rdwr(UIO_READ, vp, saved, (int)old_size, 0, UIO_SYSSPACE,
			    IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp);
			udf_lock_node(node, 0, __FILE__, __LINE__);
			if (error) {
				udf_unlock_node(node, 0);
				kmem_free(saved, (size_t)MAX(old_size, (uint64_t)1));
				return error;
			}
		}
		const int c_type = udf_get_c_type(node);
		const uint32_t vpart = c_type == UDF_C_FIDS ? ump->fids_part : ump->data_part;
		uint16_t icbflags = udf_rw16(d + FE_ICBTAG + ICB_FLAGS) & ~3;
		// Short descriptors are enough when the data go to the partition that holds the entry.
		// Otherwise each extent has to name its partition, which only the long form does.
		icbflags |= vpart == node->loc.part_num ? UDF_ICB_SHORT_ALLOC : UDF_ICB_LONG_ALLOC;
		udf_wr16(d + FE_ICBTAG + ICB_FLAGS, icbflags);
		udf_wipe_adslots(node);
		// The old bytes too are described as a free extent, so the write at the end gets blocks
		// for them in the same way as for new data.
		c_ad.len = (uint32_t)UDF_EXT_FREE << 30 | (uint32_t)old_size;
		c_ad.part_num = (uint16_t)vpart;
	} else {
		// The last descriptor is rewritten in its slot.
		int eof;
		struct long_ad s_ad;
		// Leaves the last real extent in c_ad and the total number of slots in slot. Continuations
		// are passed over for c_ad but still counted.
		for (;; slot++) {
			udf_get_adslot(node, slot, &s_ad, &eof);
			if (eof)
				break;
			if ((s_ad.len >> 30) != UDF_EXT_REDIRECT)
				c_ad = s_ad;
		}
		// That extent is to be replaced and not followed by another, so slot goes back to its
		// place. An empty file starts from slot 0 with a free extent of length 0.
		if (slot > 0 && old_size > 0) {
			// Back to the slot of the last one that is not a continuation.
			for (slot--; slot > 0; slot--) {
				udf_get_adslot(node, slot, &s_ad, &eof);
				if ((s_ad.len >> 30) != UDF_EXT_REDIRECT)
					break;
			}
		} else {
			slot = 0;
			memset(&c_ad, 0, sizeof(c_ad));
			c_ad.len = (uint32_t)UDF_EXT_FREE << 30;
			c_ad.part_num = node->loc.part_num;
		}
	}
	const uint32_t max_len = max_ext_len(node);
	uint64_t growth = new_size - old_size;
	const uint32_t c_len = c_ad.len & 0x3FFFFFFF;
	// The last extent is first filled to a block boundary, since new extents must start on one.
	// Growing from 100 to 5000 bytes with 2048-byte blocks adds 1948 here and leaves 2952; the
	// loop joins these to the same free extent, and one descriptor of 5000 bytes is stored.
	if (c_len % lb_size != 0) {
		const uint32_t fill = (uint32_t)MIN((uint64_t)(lb_size - c_len % lb_size), growth);
		c_ad.len += fill;
		growth -= fill;
	}
	int error = 0;
	struct long_ad s_ad;
	memset(&s_ad, 0, sizeof(s_ad));
	while (growth > 0 && error == 0) {
		memset(&s_ad, 0, sizeof(s_ad));
		// One descriptor cannot describe more than max_len, so large growth is split. When an
		// extent is full it is stored and the remainder becomes the one to fill next.
		const uint32_t n = (uint32_t)MIN(growth, (uint64_t)max_len);
		s_ad.len = (uint32_t)UDF_EXT_FREE << 30 | n;
		s_ad.part_num = c_ad.part_num;
		growth -= n;
		if (udf_ads_merge(max_len, lb_size, &c_ad, &s_ad)) {
			error = udf_append_adslot(node, &slot, &c_ad);
			slot++;
			c_ad = s_ad;
			memset(&s_ad, 0, sizeof(s_ad));
		}
	}
	if (error == 0)
		error = udf_append_adslot(node, &slot, &c_ad);
	if (error == 0 && (s_ad.len & 0x3FFFFFFF) != 0) {
		slot++;
		error = udf_append_adslot(node, &slot, &s_ad);
	}
	if (error == 0) {
		set_sizes(node, new_size);
		setwritesize(vp, (off_t)new_size);
	}
	udf_count_alloc_exts(node);
	udf_unlock_node(node, 0);
	// Writing back needs the node unlocked, because the write path takes the lock itself. The size
	// is set to the old length for the write and then raised again to the new one.
	if (error == 0 && saved != nullptr && old_size > 0) {
		setwritesize(vp, (off_t)old_size);
		error = vn_rdwr(UIO_WRITE, vp, saved, (int)old_size, 0, UIO_SYSSPACE,
		    IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp);
		setvsize(vp, (off_t)old_size);
		setwritesize(vp, (off_t)new_size);
	}
	if (saved != nullptr)
		kmem_free(saved, (size_t)MAX(old_size, (uint64_t)1));
	return error;
}

// Fills map with one entry for each of num_lb blocks starting at block from: a sector number, or
// UDF_MAP_ZEROS where nothing is recorded. For an embedded file only map[0] is set, to
// UDF_MAP_EMBEDDED, so callers must test that entry first. On an error the entries already written
// must not be used.
int
udf_translate_file_extent(struct udf_node *udf_node, uint32_t from, uint32_t num_lb,
    uint64_t *map)
{
	if (udf_node == nullptr)
		return ENOENT;
	struct udf_mount *ump = udf_node->ump;
	const uint32_t lb_size = ump->lb_size;
	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	if (udf_node_addr_type(udf_node) == UDF_ICB_INTERN_ALLOC) {
		*map = UDF_MAP_EMBEDDED;
		udf_unlock_node(udf_node, 0);
		return 0;
	}
	const uint64_t want = (uint64_t)from * lb_size;
	uint64_t foffset = 0;
	int slot = 0, eof;
	struct long_ad s_ad;
	uint32_t len = 0, flags = 0;
	// Finds the extent that holds the first block. foffset stays at that extent's start, so want -
	// foffset is the distance into it.
	for (;; slot++) {
		udf_get_adslot(udf_node, slot, &s_ad, &eof);
		if (eof) {
			udf_unlock_node(udf_node, 0);
			return EINVAL;
		}
		flags = s_ad.len >> 30;
		len = s_ad.len & 0x3FFFFFFF;
		if (flags == UDF_EXT_REDIRECT)
			continue;
		if (want < foffset + len)
			break;
		foffset += len;
	}
	uint32_t lb_in_ext = (uint32_t)((want - foffset) / lb_size);
	int error = 0;
	while (num_lb > 0) {
		if (flags != UDF_EXT_REDIRECT) {
			// A length that is not a multiple of the block size still takes up its last block:
			// 5000 bytes at 2048 a block are three blocks.
			const uint32_t ext_lbs = (uint32_t)(((uint64_t)len + lb_size - 1) / lb_size);
			while (lb_in_ext < ext_lbs && num_lb > 0) {
				if (flags == UDF_EXT_ALLOCATED) {
					struct long_ad t = s_ad;
					t.lb_num = s_ad.lb_num + lb_in_ext;
					uint32_t sector, run;
					error = udf_translate_vtop(ump, &t, &sector, &run);
					if (error)
						goto out;
					// The run reported by the partition map may go beyond this extent, and the
					// blocks behind it belong to somebody else. The next file block then comes
					// from the next descriptor.
					run = MIN(run, ext_lbs - lb_in_ext);
					if (run == 0)
						run = 1;
					while (run > 0 && num_lb > 0) {
						*map++ = sector++;
						lb_in_ext++;
						num_lb--;
						run--;
					}
				} else {
					*map++ = UDF_MAP_ZEROS;
					lb_in_ext++;
					num_lb--;
				}
			}
		}
		if (num_lb == 0)
			break;
		udf_get_adslot(udf_node, ++slot, &s_ad, &eof);
		if (eof) {
			error = EINVAL;
			break;
		}
		flags = s_ad.len >> 30;
		len = s_ad.len & 0x3FFFFFFF;
		// Only the first extent is entered in the middle; the following ones are used from their
		// first block.
		lb_in_ext = 0;
	}
out:
	udf_unlock_node(udf_node, 0);
	return error;
}

// File buffers.

int
udf_get_c_type(struct udf_node *udf_node)
{
	// The bitmap node is recognised by identity before the vnode type is looked at. Directory
	// contents are told apart from file data because they may live in another partition.
	if (udf_node == udf_node->ump->metadatabitmap_node)
		return UDF_C_SPACEMAP;
	if (udf_node->vnode->v_type == VDIR)
		return UDF_C_FIDS;
	return UDF_C_DATA;
}

// Reads one buffer: translates its blocks, copies embedded data directly, fills holes with zeros
// and queues one nested buffer for each contiguous run on the disc. b_blkno holds a block number
// within the file here, not a device address. The node must not be locked by the caller, as the
// translation locks it.
void
udf_read_filebuf(struct udf_node *udf_node, struct buf *buf)
{
	struct udf_mount *ump = udf_node->ump;
	const uint32_t ss = ump->sector_size;
	const uint32_t num_lb = (uint32_t)(((uint64_t)buf->b_bcount + ss - 1) / ss);
	// The mapping array has 128 entries, so a larger buffer would overrun it.
	if (num_lb > 128) {
		printf("udf_read_filebuf: implementation limit on bufsize\n");
		buf->b_error = EIO;
		buf->b_resid = buf->b_bcount;
		biodone(buf);
		return;
	}
	uint64_t *mapping = (uint64_t *)kmem_alloc(128 * sizeof(uint64_t), KM_SLEEP);
	const uint32_t from = (uint32_t)buf->b_blkno;
	int error = udf_translate_file_extent(udf_node, from, num_lb, mapping);
	if (error) {
		buf->b_error = error;
		buf->b_resid = buf->b_bcount;
		biodone(buf);
		kmem_free(mapping, 128 * sizeof(uint64_t));
		return;
	}
	if (mapping[0] == UDF_MAP_EMBEDDED) {
		const uint8_t *area;
		uint32_t l_ad;
		udf_lock_node(udf_node, 0, __FILE__, __LINE__);
		node_ad_area(udf_node, &area, &l_ad);
		const uint64_t inflen = udf_node_inflen(udf_node);
		// The first sector is cleared before the copy so that bytes behind the end of the file
		// read as zeros. The entry is locked meanwhile, as growing or shrinking the file rewrites
		// the same bytes.
		memset(buf->b_data, 0, MIN((uint32_t)buf->b_bcount, ss));
		// Embedded data longer than its area (damage) is not copied.
		if (from == 0 && inflen <= l_ad)
			memcpy(buf->b_data, area, (size_t)MIN(inflen, (uint64_t)buf->b_bcount));
		else if (inflen > l_ad)
			buf->b_error = EINVAL;
		udf_unlock_node(udf_node, 0);
		if (buf->b_bcount > (int)ss)
			memset((char *)buf->b_data + ss, 0, (size_t)buf->b_bcount - ss);
		buf->b_resid = 0;
		biodone(buf);
		kmem_free(mapping, 128 * sizeof(uint64_t));
		return;
	}
	// The whole count is outstanding at first. Each nested buffer takes off its share when it
	// completes, and nestiobuf_done takes off the zero-filled bytes; the parent completes when
	// nothing remains.
	buf->b_resid = buf->b_bcount;
	int skipped = 0;
	const uint32_t bcount = (uint32_t)buf->b_bcount;
	for (uint32_t lb = 0; lb < num_lb;) {
		const uint32_t off = lb * ss;
		// Values from just below UDF_MAP_ZEROS upwards are markers and not sectors. Such a block
		// is cleared in memory and counted in skipped, since no nested buffer will report it.
		if (mapping[lb] >= UDF_MAP_ZEROS - 1) {
			const uint32_t n = MIN(ss, bcount - off);
			memset((char *)buf->b_data + off, 0, n);
			skipped += (int)n;
			lb++;
			continue;
		}
		uint32_t run = 1;
		// Only ascending neighbours form a run. A mapping of 100, 101, 102, ZEROS, 200 gives one
		// transfer of three blocks, one cleared block and one transfer of a single block.
		while (lb + run < num_lb && mapping[lb + run] == mapping[lb + run - 1] + 1)
			run++;
		const uint32_t bytes = MIN(run * ss, bcount - off);
		struct buf *nestbuf = getiobuf(nullptr, true);
		nestiobuf_setup(buf, nestbuf, (int)off, bytes);
		nestbuf->b_lblkno = from + lb;
		// The block layer counts in DEV_BSIZE units: with 2048-byte sectors and 512-byte units,
		// sector 100 becomes 400.
		nestbuf->b_blkno = nestbuf->b_rawblkno =
		    (daddr_t)(uint32_t)mapping[lb] * (ss / DEV_BSIZE);
		nestbuf->b_vp = udf_node->vnode;
		udf_discstrat_queuebuf(ump, nestbuf);
		lb += run;
	}
	// This call comes after all nested buffers are queued. It accounts for the bytes that had no
	// transfer, without which a buffer containing holes would never complete.
	nestiobuf_done(buf, skipped, 0);
	if (!(buf->b_flags & B_ASYNC))
		(void)biowait(buf);
	kmem_free(mapping, 128 * sizeof(uint64_t));
}

// Writes one buffer, either into the entry itself for embedded files or as nested buffers for each
// run. Blocks not yet recorded are queued as well; their place on the disc is chosen afterwards,
// in udf_late_allocate_buf.
void
udf_write_filebuf(struct udf_node *udf_node, struct buf *buf)
{
	struct udf_mount *ump = udf_node->ump;
	const uint32_t lb = ump->lb_size;
	const uint32_t num_lb = (uint32_t)(((uint64_t)buf->b_bcount + lb - 1) / lb);
	if (num_lb > 128) {
		printf("udf_write_filebuf: implementation limit on bufsize\n");
		buf->b_error = EIO;
		buf->b_resid = buf->b_bcount;
		biodone(buf);
		return;
	}
	uint64_t *mapping = (uint64_t *)kmem_alloc(128 * sizeof(uint64_t), KM_SLEEP);
	const uint32_t from = (uint32_t)buf->b_blkno;
	int error = udf_translate_file_extent(udf_node, from, num_lb, mapping);
	if (error) {
		buf->b_error = error;
		buf->b_resid = buf->b_bcount;
		biodone(buf);
		kmem_free(mapping, 128 * sizeof(uint64_t));
		return;
	}
	if (mapping[0] == UDF_MAP_EMBEDDED) {
		uint8_t *area;
		uint32_t l_ad;
		udf_lock_node(udf_node, 0, __FILE__, __LINE__);
		node_ad_area(udf_node, (const uint8_t **)&area, &l_ad);
		const uint64_t inflen = udf_node_inflen(udf_node);
		// Embedded data longer than its area (damage) is not written.
		if (from == 0 && inflen <= l_ad && inflen <= (uint64_t)buf->b_bcount)
			memcpy(area, buf->b_data, (size_t)inflen);
		else
			buf->b_error = EINVAL;
		// The data are part of the entry now, so they reach the medium only when the entry is
		// written.
		udf_node->i_flags |= NODE_MODIFIED;
		udf_unlock_node(udf_node, 0);
		buf->b_resid = buf->b_error ? buf->b_bcount : 0;
		biodone(buf);
		kmem_free(mapping, 128 * sizeof(uint64_t));
		return;
	}
	buf->b_resid = buf->b_bcount;
	const uint32_t bcount = (uint32_t)buf->b_bcount;
	// Blocks past the end of the file (the tail of a page) are not written:
	// they would be allocated and recorded nowhere.
	const uint64_t lb_end = (udf_node_inflen(udf_node) + lb - 1) / lb;
	// With a 5000-byte file, 2048-byte blocks and an 8192-byte buffer at block 0, lb_end is 3, so
	// three blocks are written and 8192 - 6144 = 2048 bytes are counted as skipped.
	const uint32_t num_rec = (uint32_t)MIN((uint64_t)num_lb, lb_end > from ? lb_end - from : 0);
	const int skipped = (int)(bcount - MIN(bcount, num_rec * lb));
	for (uint32_t i = 0; i < num_rec;) {
		const uint32_t off = i * lb;
		// Blocks not recorded yet all map alike: one run, allocated late.
		uint32_t run = 1;
		while (i + run < num_rec && (mapping[i + run] == mapping[i + run - 1] + 1 ||
		    mapping[i + run] == mapping[i + run - 1]))
			run++;
		const uint32_t bytes = MIN(run * lb, bcount - off);
		struct buf *nestbuf = getiobuf(nullptr, true);
		nestiobuf_setup(buf, nestbuf, (int)off, bytes);
		nestbuf->b_lblkno = from + i;
		nestbuf->b_blkno = nestbuf->b_rawblkno =
		    (daddr_t)(uint32_t)mapping[i] * (ump->sector_size / DEV_BSIZE);
		nestbuf->b_vp = udf_node->vnode;
		// The counter is raised before the buffer is queued and at raised interrupt level. The
		// matching decrement in udf_late_allocate_buf may follow as soon as the strategy code has
		// the buffer.
		const int s = splbio();
		udf_node->outstanding_bufs++;
		splx(s);
		udf_discstrat_queuebuf(ump, nestbuf);
		i += run;
	}
	nestiobuf_done(buf, skipped, 0);
	if (!(buf->b_flags & B_ASYNC))
		(void)biowait(buf);
	kmem_free(mapping, 128 * sizeof(uint64_t));
}

// Gives a queued buffer its blocks and records them in the node. The extent list is rebuilt in a
// copy: what lies before the written range, the new extents, then what lies after it, with
// replaced blocks freed. The new block numbers go back through lmapping and the partition through
// vpart. The caller must not hold the node lock.
void
udf_late_allocate_buf(struct udf_mount *ump, struct buf *buf, uint64_t *lmapping,
    uint16_t *vpart)
{
	struct udf_node *node = VTOI_UDF(buf->b_vp);
	const int c_type = udf_get_c_type(node);
	const uint32_t lb_size = ump->lb_size;
	*vpart = (uint16_t)(c_type == UDF_C_FIDS ? ump->fids_part : ump->data_part);
	const uint32_t num_lb = (uint32_t)(((uint64_t)buf->b_bcount + lb_size - 1) / lb_size);
	// The space was promised by udf_gop_alloc when the pages were dirtied, so a failure here is a
	// broken account and not a full disc.
	if (udf_allocate_space(ump, node, c_type, *vpart, num_lb, lmapping) != 0)
		panic("UDF disc allocation accounting gone wrong");
	udf_lock_node(node, 0, __FILE__, __LINE__);
	if (udf_node_addr_type(node) == UDF_ICB_INTERN_ALLOC) {
		udf_unlock_node(node, 0);
		return;
	}
	const uint64_t inflen = udf_node_inflen(node);
	const uint64_t from = (uint64_t)buf->b_lblkno * lb_size;
	// The last extent ends at the file's end and not at the buffer's, so the lengths in the list
	// still add up to the file size.
	const uint64_t till = MIN(inflen, from + (uint64_t)buf->b_bcount);
	const int max_copies = (int)(UDF_MAX_ALLOC_EXTENTS * lb_size / sizeof(struct long_ad));
	struct long_ad *copies = (struct long_ad *)kmem_alloc((size_t)max_copies * sizeof(*copies),
	    KM_SLEEP);
	int ncopies = 0, error = 0;
	bool placed = false;
	auto push = [&](const struct long_ad &ad) {
		// Overflow of the copy array is recorded as an error. It ends the walk below and keeps the
		// old list from being wiped.
		if (ncopies < max_copies)
			copies[ncopies++] = ad;
		else
			error = ENOSPC;
	};
	// Adds the new extents for bytes from to till, one for each run of blocks. The type bits stay
	// 0, meaning recorded and allocated. placed makes sure that this happens once, even when the
	// written range covers several old extents.
	auto place_new = [&]() {
		placed = true;
		uint64_t pos = from;
		const uint32_t n = (uint32_t)((till - from + lb_size - 1) / lb_size);
		for (uint32_t i = 0; i < n;) {
			uint32_t run = 1;
			while (i + run < n && (lmapping[i + run] == lmapping[i + run - 1] + 1 ||
			    lmapping[i + run] == lmapping[i + run - 1]))
				run++;
			const uint64_t end = MIN(till, pos + (uint64_t)run * lb_size);
			struct long_ad ad;
			memset(&ad, 0, sizeof(ad));
			ad.len = (uint32_t)(end - pos);
			ad.lb_num = (uint32_t)lmapping[i];
			ad.part_num = *vpart;
			push(ad);
			pos = end;
			i += run;
		}
	};
	// Frees the recorded blocks of bytes [a, b) of an extent.
	auto release = [&](const struct long_ad &ad, uint64_t a, uint64_t b) {
		const uint32_t flags = ad.len >> 30;
		if (flags != UDF_EXT_ALLOCATED && flags != UDF_EXT_ALLOCATED_BUT_NOT_USED)
			return;
		// The start is rounded down and the end up. The written range begins on a block boundary
		// and ends on one or at the file's end, so this takes in exactly the replaced blocks.
		const uint64_t first = a / lb_size, end = (b + lb_size - 1) / lb_size;
		if (end > first)
			udf_free_allocated_space(ump, ad.lb_num + (uint32_t)first, ad.part_num,
			    (uint32_t)(end - first));
	};
	uint64_t foffset = 0;
	// Each old extent is kept, cut or dropped. Take one free extent of 20480 bytes, 2048-byte
	// blocks and a 4096-byte write at block 2 that got blocks 500 and 501. The result is a free
	// extent of 4096 bytes, an allocated one of 4096 at 500 and a free one of 12288.
	for (int slot = 0; error == 0; slot++) {
		struct long_ad s_ad;
		int eof;
		udf_get_adslot(node, slot, &s_ad, &eof);
		if (eof)
			break;
		const uint32_t flags = s_ad.len >> 30, len = s_ad.len & 0x3FFFFFFF;
		if (flags == UDF_EXT_REDIRECT)
			continue;
		const uint64_t s_start = foffset, s_end = foffset + len;
		foffset = s_end;
		if (s_end <= from || (placed && s_start >= till)) {
			push(s_ad);
			continue;
		}
		if (s_start < from) {
			struct long_ad head = s_ad;
			head.len = flags << 30 | (uint32_t)(from - s_start);
			push(head);
		}
		// The new extents go in just after the part that lies before the write and before any part
		// that lies after it, which keeps the list in file order.
		if (!placed)
			place_new();
		const uint64_t rs = MAX(s_start, from);
		if (s_end > till) {
			release(s_ad, rs - s_start, till - s_start);
			struct long_ad rest = s_ad;
			rest.len = flags << 30 | (uint32_t)(s_end - till);
			// The remainder of an allocated extent starts as many blocks further on as were
			// replaced; a free one has no address to move.
			rest.lb_num = flags == UDF_EXT_FREE ? 0 :
			    s_ad.lb_num + (uint32_t)((till - s_start) / lb_size);
			push(rest);
		} else
			release(s_ad, rs - s_start, s_end - s_start);
	}
	// No extent reached into the written range, so there was nowhere to record the blocks.
	if (!placed && error == 0)
		error = EINVAL;
	if (error == 0) {
		// Only a complete copy replaces the list. The extents are joined again while they are
		// stored, so that writing a file in small pieces does not leave one descriptor for each
		// piece.
		udf_wipe_adslots(node);
		const uint32_t max_len = max_ext_len(node);
		int slot = 0;
		if (ncopies > 0) {
			struct long_ad cur = copies[0];
			for (int i = 1; i < ncopies && error == 0; i++) {
				struct long_ad next = copies[i];
				if (udf_ads_merge(max_len, lb_size, &cur, &next)) {
					error = udf_append_adslot(node, &slot, &cur);
					slot++;
					cur = next;
				}
			}
			if (error == 0)
				error = udf_append_adslot(node, &slot, &cur);
		}
		node->i_flags |= NODE_MODIFIED;
	}
	// The buffer carries the failure back, as this function has no return value.
	if (error)
		buf->b_error = error;
	udf_count_alloc_exts(node);
	udf_unlock_node(node, 0);
	kmem_free(copies, (size_t)max_copies * sizeof(*copies));
	const int s = splbio();
	// Settles the count that udf_write_filebuf took before it queued the buffer.
	node->outstanding_bufs--;
	splx(s);
}

// Copies any byte range through the buffer cache, so that a caller need not care about block
// boundaries. Reading 100 bytes at offset 2000 with 2048-byte blocks takes 48 from block 0 and 52
// from block 1. The read can end in udf_read_filebuf, which locks the node, so it must be unlocked
// here. After an error dst may be partly filled.
int
udf_read_node_bytes(struct udf_node *node, uint64_t off, uint8_t *dst, uint32_t len)
{
	struct udf_mount *ump = node->ump;
	const uint32_t lb = ump->lb_size;
	while (len > 0) {
		const daddr_t lbn = (daddr_t)(off / lb);
		const uint32_t on = (uint32_t)(off % lb);
		const uint32_t n = MIN(len, lb - on);
		struct buf *bp;
		int error = bread(node->vnode, lbn, (int)lb, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		memcpy(dst, (char *)bp->b_data + on, n);
		brelse(bp, 0);
		dst += n;
		off += n;
		len -= n;
	}
	return 0;
}

// Nodes.

namespace {

// A plain walk over the mount's list of nodes. The caller holds ihash_lock, and must do something
// to keep the vnode alive before letting go of it.
struct udf_node *
udf_node_lookup(struct udf_mount *ump, const struct long_ad *icb)
{
	for (struct udf_node *n = ump->udf_nodes; n != nullptr; n = n->next)
		if (udf_compare_icb(&n->loc, icb) == 0)
			return n;
	return nullptr;
}

// Does not look for a duplicate. udf_get_node prevents one by holding get_node_lock from its
// failed lookup until the node is registered.
void
udf_register_node(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	mutex_enter(&ump->ihash_lock);
	node->next = ump->udf_nodes;
	ump->udf_nodes = node;
	mutex_exit(&ump->ihash_lock);
}

// Taking a node off that is not on the list does nothing.
void
udf_deregister_node(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	mutex_enter(&ump->ihash_lock);
	for (struct udf_node **pp = &ump->udf_nodes; *pp != nullptr; pp = &(*pp)->next)
		if (*pp == node) {
			*pp = node->next;
			break;
		}
	mutex_exit(&ump->ihash_lock);
}

// Reads the ICB chain and the allocation extent descriptors of a node.
int
udf_load_node_dscrs(struct udf_node *udf_node)
{
	struct udf_mount *ump = udf_node->ump;
	const uint32_t lb_size = ump->lb_size;
	struct long_ad icb_loc = udf_node->loc;
	// Remembers where the entry in use was read. Each further entry in the chain replaces the one
	// before it, so the node ends up with the last one.
	struct long_ad last_fe_icb_loc = icb_loc;
	bool strat4096 = false;
	int needs_indirect = 0, error = 0;
	for (int steps = 0;; steps++) {
		// The links come from the medium and may form a ring; the limit on steps ends the loop.
		if (steps >= UDF_ICB_MAX_STEPS)
			return EINVAL;
		uint8_t *dscr;
		error = udf_read_logvol_dscr(ump, &icb_loc, &dscr);
		if (error)
			return error;
		// An unwritten block ends the search only for strategy 4096, where it marks the free place
		// behind the last entry. In a strategy 4 node it means that the entry is absent.
		if (dscr == nullptr) {
			if (!strat4096)
				return EINVAL;
			break;
		}
		const uint16_t tagid = udf_tagid(dscr);
		if (tagid == TAGID_INDIRECTENTRY) {
			icb_loc = udf_get_long_ad(dscr + 36);
			needs_indirect = 0;
			udf_free_logvol_dscr(ump, &icb_loc, dscr);
			continue;
		}
		if (tagid != TAGID_FENTRY && tagid != TAGID_EXTFENTRY) {
			udf_free_logvol_dscr(ump, &icb_loc, dscr);
			return EINVAL;
		}
		if (udf_node->fe != nullptr)
			udf_free_logvol_dscr(ump, &udf_node->loc, udf_node->fe);
		if (udf_node->efe != nullptr)
			udf_free_logvol_dscr(ump, &udf_node->loc, udf_node->efe);
		udf_node->fe = udf_node->efe = nullptr;
		if (tagid == TAGID_FENTRY)
			udf_node->fe = dscr;
		else
			udf_node->efe = dscr;
		last_fe_icb_loc = icb_loc;
		const uint16_t strategy = udf_rw16(dscr + FE_ICBTAG + ICB_STRATEGY);
		// Under this strategy a newer version may follow in the next block, so reading goes on
		// there. needs_indirect stays set unless an indirect entry is met afterwards.
		if (strategy == 4096) {
			strat4096 = true;
			needs_indirect = 1;
			icb_loc.lb_num++;
			continue;
		}
		if (strategy == 4 && !strat4096) {
			needs_indirect = 0;
			break;
		}
		return EINVAL;
	}
	// For strategy 4096 the next version is written to the free place where the chain ended. For
	// strategy 4 the entry is rewritten where it was read.
	udf_node->write_loc = strat4096 ? icb_loc : last_fe_icb_loc;
	udf_node->needs_indirect = needs_indirect;
	if (udf_node->fe == nullptr && udf_node->efe == nullptr)
		return EINVAL;

	// The entry's own lengths must lie inside its block.
	const uint8_t *d = udf_node_dscr(udf_node);
	const int addr_type = udf_node_addr_type(udf_node);
	if (addr_type == UDF_ICB_EXT_ALLOC)
		return EINVAL;
	const uint8_t *area;
	uint32_t l_ad;
	node_ad_area(udf_node, &area, &l_ad);
	// The remaining code follows lengths stored in the entry, so their sum is held against the
	// block size first. An embedded file must also have all its bytes inside its area.
	if (udf_tagsize(d, 1) > lb_size)
		return EINVAL;
	if (addr_type == UDF_ICB_INTERN_ALLOC && udf_node_inflen(udf_node) > l_ad)
		return EINVAL;

	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	// The walk finds its own way on: once an extension is stored, udf_get_adslot can pass the
	// continuation leading to it, and the slots behind become visible. Extensions that point to
	// further ones are thus loaded in chain order.
	for (int slot = 0;; slot++) {
		struct long_ad s_ad;
		int eof;
		udf_get_adslot(udf_node, slot, &s_ad, &eof);
		if (eof)
			break;
		if ((s_ad.len >> 30) != UDF_EXT_REDIRECT)
			continue;
		if (udf_node->num_extensions >= UDF_MAX_ALLOC_EXTENTS ||
		    (s_ad.len & 0x3FFFFFFF) != lb_size) {
			error = EINVAL;
			break;
		}
		uint8_t *ext;
		error = udf_read_logvol_dscr(ump, &s_ad, &ext);
		if (error)
			break;
		if (ext == nullptr)
			break;
		// The extension's own length is checked before it is attached, because udf_get_adslot
		// reads up to that length without a further test.
		if (udf_tagid(ext) != TAGID_ALLOCEXTENT ||
		    24 + (uint64_t)udf_rw32(ext + 20) > lb_size) {
			udf_free_logvol_dscr(ump, &s_ad, ext);
			error = udf_tagid(ext) != TAGID_ALLOCEXTENT ? ENOENT : EINVAL;
			break;
		}
		udf_node->ext[udf_node->num_extensions] = ext;
		udf_node->ext_loc[udf_node->num_extensions] = s_ad;
		udf_node->num_extensions++;
	}
	udf_unlock_node(udf_node, 0);
	return error;
}

} // namespace

// Returns the node for an ICB address with its vnode referenced and exclusively locked. A node
// already in memory is taken from the mount's list; otherwise a vnode and node are made,
// registered and loaded. On failure the result stays null.
int
udf_get_node(struct udf_mount *ump, const struct long_ad *node_icb_loc,
    struct udf_node **udf_noderes)
{
	*udf_noderes = nullptr;
	struct vnode *nvp;
	int error;
	for (;;) {
		// get_node_lock stays held after a failed lookup until the new node is on the list, so two
		// callers cannot both create a node for one address. It is taken before ihash_lock.
		mutex_enter(&ump->get_node_lock);
		mutex_enter(&ump->ihash_lock);
		struct udf_node *found = udf_node_lookup(ump, node_icb_loc);
		if (found == nullptr) {
			mutex_exit(&ump->ihash_lock);
			break;
		}
		struct vnode *vp = found->vnode;
		// The vnode's interlock is taken while the list is still locked. udf_dispose_node must get
		// ihash_lock to unlist the node, so found cannot disappear in between.
		mutex_enter(vp->v_interlock);
		mutex_exit(&ump->ihash_lock);
		mutex_exit(&ump->get_node_lock);
		// A failure means the vnode is being reclaimed. The search starts again and in the end
		// finds the node gone or usable.
		if (vget(vp, LK_EXCLUSIVE) == 0) {
			*udf_noderes = found;
			return 0;
		}
	}
	uint32_t sector, dummy;
	// The sector is not used. The call only rejects an address that cannot be mapped before a
	// vnode is spent on it.
	error = udf_translate_vtop(ump, node_icb_loc, &sector, &dummy);
	if (error) {
		mutex_exit(&ump->get_node_lock);
		return EINVAL;
	}
	error = getnewvnode(VT_UDF, ump->vfs_mountp, udf_vnodeop_p, nullptr, &nvp);
	if (error) {
		mutex_exit(&ump->get_node_lock);
		return error;
	}
	struct udf_node *udf_node = (struct udf_node *)pool_get(&udf_node_pool, PR_WAITOK);
	memset(udf_node, 0, sizeof(*udf_node));
	nvp->v_vflag |= VV_LOCKSWORK;
	nvp->v_data = udf_node;
	udf_node->vnode = nvp;
	udf_node->ump = ump;
	udf_node->loc = *node_icb_loc;
	udf_node->write_loc = *node_icb_loc;
	mutex_init(&udf_node->node_mutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&udf_node->node_lock, "udf_nlk");
	genfs_node_init(nvp, &udf_genfsops);
	// The root is recognised by its address in the file set descriptor. While that descriptor is
	// not loaded yet, no node gets the mark.
	if (ump->fileset_desc != nullptr) {
		struct long_ad root = udf_get_long_ad(ump->fileset_desc + 400);
		if (udf_compare_icb(&root, node_icb_loc) == 0)
			nvp->v_vflag |= VV_ROOT;
	}
	// The vnode is locked before it is registered. Others can find the node from then on, but wait
	// in vget until loading has finished and the type and size are set.
	vn_lock(nvp, LK_EXCLUSIVE | LK_RETRY);
	udf_register_node(udf_node);
	mutex_exit(&ump->get_node_lock);

	error = udf_load_node_dscrs(udf_node);
	if (error) {
		// Until the type is set the vnode has nothing to write back.
		nvp->v_type = VNON;
		vput(nvp);
		return EINVAL;
	}
	// The type comes from the entry, so it can be set only after loading. Unknown file types give
	// a VNON vnode and are not an error.
	switch (udf_node_filetype(udf_node)) {
	case UDF_ICB_FILETYPE_DIRECTORY:
	case UDF_ICB_FILETYPE_STREAMDIR:
		nvp->v_type = VDIR;
		break;
	case UDF_ICB_FILETYPE_RANDOMACCESS:
	case UDF_ICB_FILETYPE_REALTIME:
		nvp->v_type = VREG;
		break;
	case UDF_ICB_FILETYPE_BLOCKDEVICE:
		nvp->v_type = VBLK;
		break;
	case UDF_ICB_FILETYPE_CHARDEVICE:
		nvp->v_type = VCHR;
		break;
	case UDF_ICB_FILETYPE_FIFO:
		nvp->v_type = VFIFO;
		break;
	case UDF_ICB_FILETYPE_SOCKET:
		nvp->v_type = VSOCK;
		break;
	case UDF_ICB_FILETYPE_SYMLINK:
		nvp->v_type = VLNK;
		break;
	default:
		nvp->v_type = VNON;
		break;
	}
	setvsize(nvp, (off_t)udf_node_inflen(udf_node));
	*udf_noderes = udf_node;
	return 0;
}

// Chooses between growing and shrinking, and tells through extended which it was. When the size is
// unchanged, extended is left as the caller set it.
int
udf_resize_node(struct udf_node *node, uint64_t new_size, int *extended)
{
	const uint64_t old_size = udf_node_inflen(node);
	if (new_size == old_size)
		return 0;
	*extended = new_size > old_size;
	return *extended ? udf_grow_node(node, new_size) : udf_shrink_node(node, new_size);
}

// Queues the node's descriptors for writing. The node is locked here and, on success, is not
// unlocked: the completion of the writes does that. A deleted node is not written and only gives
// back its reservation.
int
udf_writeout_node(struct udf_node *node, int waitfor)
{
	if (node->i_flags & NODE_DELETED) {
		udf_cleanup_reservation(node);
		return 0;
	}
	udf_lock_node(node, 0, __FILE__, __LINE__);
	udf_cleanup_reservation(node);
	// The number of descriptor writes to wait for: 1 for the entry alone, or num_extensions + 1
	// when the extensions go too. It must be set before the first write is queued, as completions
	// may come in at once.
	node->outstanding_nodedscr = 1;
	node->i_flags &= ~(NODE_MODIFIED | NODE_ACCESSED);
	// Extensions are written ahead of the entry that leads to them, and only when the list was
	// rebuilt. If one fails, NODE_REBUILD is still set, so the next attempt writes all of them
	// again.
	if (node->i_flags & NODE_REBUILD) {
		node->outstanding_nodedscr = node->num_extensions + 1;
		for (int i = 0; i < node->num_extensions; i++) {
			int error = udf_write_logvol_dscr(node, node->ext[i], &node->ext_loc[i], 0);
			if (error) {
				// The entry is not queued after a failed extension: its
				// completion would never come to release the lock.
				mutex_enter(&node->node_mutex);
				node->outstanding_nodedscr = 0;
				node->i_flags &= ~NODE_LOCKED;
				node->i_flags |= NODE_MODIFIED;
				cv_broadcast(&node->node_lock);
				mutex_exit(&node->node_mutex);
				return error;
			}
		}
		node->i_flags &= ~NODE_REBUILD;
	}
	int error = udf_write_logvol_dscr(node, udf_node_dscr(node), &node->write_loc, waitfor);
	if (error)
		node->i_flags |= NODE_MODIFIED;
	return error;
}

// Takes the node off the mount's list first, so that no lookup can return it, then frees its
// descriptors, locks and memory. A null node is accepted.
int
udf_dispose_node(struct udf_node *udf_node)
{
	if (udf_node == nullptr)
		return 0;
	struct udf_mount *ump = udf_node->ump;
	struct vnode *vp = udf_node->vnode;
	udf_deregister_node(udf_node);
	for (int i = 0; i < udf_node->num_extensions; i++) {
		udf_free_logvol_dscr(ump, &udf_node->ext_loc[i], udf_node->ext[i]);
		udf_node->ext[i] = (uint8_t *)0xDEADCCCC;
	}
	if (udf_node->fe != nullptr)
		udf_free_logvol_dscr(ump, &udf_node->loc, udf_node->fe);
	if (udf_node->efe != nullptr)
		udf_free_logvol_dscr(ump, &udf_node->loc, udf_node->efe);
	// The pointers are overwritten with recognisable bad addresses, so that a late use through a
	// kept pointer faults visibly instead of reading freed memory.
	udf_node->fe = (uint8_t *)0xDEADAAAA;
	udf_node->efe = (uint8_t *)0xDEADBBBB;
	udf_node->ump = (struct udf_mount *)0xDEADBEEF;
	cv_destroy(&udf_node->node_lock);
	mutex_destroy(&udf_node->node_mutex);
	genfs_node_destroy(vp);
	vp->v_data = nullptr;
	pool_put(&udf_node_pool, udf_node);
	return 0;
}

uint16_t
udf_node_linkcount(const struct udf_node *node)
{
	return udf_rw16(udf_node_dscr(node) + FE_LINK);
}

namespace {

// The file-times attribute (creation time) of a new File Entry, after an
// attribute header when the area is empty.
void
udf_add_creation_ea(struct udf_mount *ump, uint8_t *d, const struct timespec *now)
{
	uint32_t l_ea = udf_rw32(d + FE_L_EA);
	uint8_t *area = d + FE_DATA;
	// An empty area first needs its 24-byte header. After that and the 32-byte attribute, the area
	// is 56 bytes long.
	if (l_ea == 0) {
		memset(area, 0, 24);
		udf_inittag(ump, area, TAGID_EXTATTR_HDR, 0);
		udf_wr16(area + 10, 8);
		udf_wr32(area + 16, 24);
		udf_wr32(area + 20, 24);
		l_ea = 24;
	}
	uint8_t *a = area + l_ea;
	// The attribute is type 5 with subtype 1, 32 bytes in all. Its 12 bytes of data are a creation
	// timestamp at offset 20, exactly where udf_itimes looks for it.
	memset(a, 0, 32);
	udf_wr32(a, 5);
	a[4] = 1;
	udf_wr32(a + 8, 32);
	udf_wr32(a + 12, 12);
	udf_wr32(a + 16, 1);
	udf_timespec_to_timestamp(now, a + 20);
	l_ea += 32;
	// Attributes below 2048 move both locations to the new end.
	const uint32_t loc = ump->dscr_ver == 3 ? 0xFFFFFFFF : l_ea;
	udf_wr32(area + 16, loc);
	udf_wr32(area + 20, loc);
	// The header's checksum covers the two locations, so it is made again after they change.
	udf_validate_tag_and_crc_sums(area);
	udf_wr32(d + FE_L_EA, l_ea);
}

} // namespace

// Makes a new file, directory or symbolic link: a vnode, one block for the entry, the entry in
// embedded form, and finally its name in the parent directory. Success returns the vnode locked in
// *vpp; on failure *vpp stays null and the block is given back. Device nodes, sockets and FIFOs
// are not supported.
int
udf_create_node(struct vnode *dvp, struct vnode **vpp, struct vattr *vap,
    struct componentname *cnp)
{
	struct udf_node *dir_node = VTOI_UDF(dvp);
	struct udf_mount *ump = dir_node->ump;
	const uint32_t lb_size = ump->lb_size;
	*vpp = nullptr;
	uint8_t ftype;
	switch (vap->va_type) {
	case VREG:
		ftype = UDF_ICB_FILETYPE_RANDOMACCESS;
		break;
	case VDIR:
		ftype = UDF_ICB_FILETYPE_DIRECTORY;
		break;
	case VLNK:
		ftype = UDF_ICB_FILETYPE_SYMLINK;
		break;
	case VBLK:
	case VCHR:
	case VSOCK:
	case VFIFO:
		return ENOTSUP;
	default:
		return EINVAL;
	}
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY)
		return EROFS;
	struct vnode *nvp;
	int error = getnewvnode(VT_UDF, ump->vfs_mountp, udf_vnodeop_p, nullptr, &nvp);
	if (error)
		return error;
	const uint16_t vpart = (uint16_t)ump->node_part;
	// Space is both promised and taken at once, with a null node because none exists yet. If
	// taking fails, the promise has to be withdrawn under allocate_mutex.
	error = udf_reserve_space(ump, nullptr, UDF_C_FILENODE, vpart, 1, 1);
	uint64_t lmapping = 0;
	if (error == 0) {
		error = udf_allocate_space(ump, nullptr, UDF_C_FILENODE, vpart, 1, &lmapping);
		if (error) {
			mutex_enter(&ump->allocate_mutex);
			udf_do_unreserve_space(ump, nullptr, vpart, 1);
			mutex_exit(&ump->allocate_mutex);
		}
	}
	if (error) {
		nvp->v_type = VNON;
		ungetnewvnode(nvp);
		return error;
	}
	struct long_ad icb;
	memset(&icb, 0, sizeof(icb));
	icb.len = lb_size;
	icb.lb_num = (uint32_t)lmapping;
	icb.part_num = vpart;

	struct udf_node *node = (struct udf_node *)pool_get(&udf_node_pool, PR_WAITOK);
	memset(node, 0, sizeof(*node));
	nvp->v_vflag |= VV_LOCKSWORK;
	nvp->v_data = node;
	node->vnode = nvp;
	node->ump = ump;
	node->loc = icb;
	node->write_loc = icb;
	mutex_init(&node->node_mutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&node->node_lock, "udf_nlk");
	genfs_node_init(nvp, &udf_genfsops);
	// Locked before registering, as in udf_get_node, so that nobody can use the node before its
	// entry is filled in.
	vn_lock(nvp, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&ump->get_node_lock);
	udf_register_node(node);
	mutex_exit(&ump->get_node_lock);

	const uint8_t *pd = udf_node_dscr(dir_node);
	const uint64_t parent_unique = udf_rw64(pd + (dir_node->fe != nullptr ? FE_UNIQUEID :
	    EFE_UNIQUEID));
	uid_t puid;
	gid_t pgid;
	udf_getownership(dir_node, &puid, &pgid);

	uint8_t *d;
	error = udf_create_logvol_dscr(ump, node, &icb, &d);
	if (error == 0 && d == nullptr)
		error = ENOMEM;
	if (error) {
		udf_free_allocated_space(ump, icb.lb_num, vpart, 1);
		nvp->v_type = VNON;
		vput(nvp);
		return error;
	}
	memset(d, 0, lb_size);
	// Descriptor version 2 uses the plain File Entry. It has no field for the creation time, which
	// therefore goes into an extended attribute.
	const bool fe = ump->dscr_ver == 2;
	if (fe)
		node->fe = d;
	else
		node->efe = d;
	udf_inittag(ump, d, fe ? TAGID_FENTRY : TAGID_EXTFENTRY, icb.lb_num);
	uint8_t *it = d + FE_ICBTAG;
	udf_wr16(it + ICB_STRATEGY, 4);
	udf_wr16(it + 8, 1);
	it[ICB_FILETYPE] = ftype;
	udf_wr16(it + ICB_FLAGS, UDF_ICB_INTERN_ALLOC);
	udf_wr32(d + FE_PERM, 0x7FFF);
	udf_wr16(d + FE_LINK, 0);
	struct timespec now;
	getnanotime(&now);
	const uint64_t unique = udf_advance_uniqueid(ump);
	if (fe) {
		udf_wr32(d + 108, 1);
		udf_timespec_to_timestamp(&now, d + FE_ATIME);
		udf_timespec_to_timestamp(&now, d + FE_MTIME);
		udf_timespec_to_timestamp(&now, d + FE_ATTRTIME);
		udf_wr32(d + FE_UNIQUEID, (uint32_t)unique);
		udf_wr32(d + FE_UNIQUEID + 4, (uint32_t)(unique >> 32));
		udf_add_creation_ea(ump, d, &now);
	} else {
		udf_wr32(d + 128, 1);
		udf_timespec_to_timestamp(&now, d + EFE_ATIME);
		udf_timespec_to_timestamp(&now, d + EFE_MTIME);
		udf_timespec_to_timestamp(&now, d + EFE_CTIME);
		udf_timespec_to_timestamp(&now, d + EFE_ATTRTIME);
		udf_wr32(d + EFE_UNIQUEID, (uint32_t)unique);
		udf_wr32(d + EFE_UNIQUEID + 4, (uint32_t)(unique >> 32));
	}
	uint8_t *impl = d + (fe ? 128 : 168);
	udf_set_regid(impl, "*Zorvex kernel UDF");
	udf_add_impl_regid(ump, impl);
	// Read back from the entry because the creation attribute may have been added, which moves the
	// start of the data.
	const uint32_t l_ea = udf_rw32(d + (fe ? FE_L_EA : EFE_L_EA));
	const uint32_t data = (fe ? FE_DATA : EFE_DATA) + l_ea;
	uint32_t l_ad = 0;
	// A new directory holds one entry, for its parent, without a name. It takes 38 bytes padded to
	// 40, stored as embedded data, so the CRC length is 40 - 16 = 24.
	if (ftype == UDF_ICB_FILETYPE_DIRECTORY) {
		uint8_t *fid = d + data;
		udf_inittag(ump, fid, TAGID_FID, dir_node->loc.lb_num);
		udf_wr16(fid + 16, 1);
		fid[FID_CHAR] = UDF_FILE_CHAR_DIR | UDF_FILE_CHAR_PAR;
		fid[FID_L_FI] = 0;
		struct long_ad p = dir_node->loc;
		udf_wr32(fid + FID_ICB, p.len);
		udf_wr32(fid + FID_ICB + 4, p.lb_num);
		udf_wr16(fid + FID_ICB + 8, p.part_num);
		// The parent's unique id is put into the implementation bytes of the ICB reference, apart
		// from the address copied from its loc.
		udf_wr32(fid + FID_ICB + 12, (uint32_t)parent_unique);
		udf_wr16(fid + 10, 40 - 16);
		udf_validate_tag_and_crc_sums(fid);
		l_ad = 40;
	}
	udf_wr32(d + FE_INFLEN, l_ad);
	if (!fe)
		udf_wr32(d + EFE_OBJSIZE, l_ad);
	udf_wr32(d + (fe ? FE_L_AD : EFE_L_AD), l_ad);
	udf_wr16(d + 10, (uint16_t)(data + l_ad - 16));
	udf_validate_tag_and_crc_sums(d);

	nvp->v_type = vap->va_type;
	setvsize(nvp, (off_t)l_ad);
	udf_setaccessmode(node, vap->va_mode);
	udf_setownership(node, kauth_cred_geteuid(cnp->cn_cred), pgid);
	// Mode and owner were changed after the first checksum, so it is made again before the entry
	// can be used.
	udf_validate_tag_and_crc_sums(d);

	error = udf_dir_attach(ump, dir_node, node, vap, cnp);
	if (error) {
		udf_free_allocated_space(ump, icb.lb_num, vpart, 1);
		// Nothing on the medium names it: the vnode goes without a write.
		node->i_flags |= NODE_DELETED;
		nvp->v_type = VNON;
		vput(nvp);
		return error;
	}
	udf_adjust_filecount(node, 1);
	node->i_flags |= NODE_MODIFIED;
	*vpp = nvp;
	return 0;
}

// An entry may take up more than one block, so the number comes from its tag size; at least one
// block is freed. The descriptor must still be in memory when this is called.
void
udf_free_descriptor_space(struct udf_node *node, const struct long_ad *loc, const uint8_t *dscr)
{
	struct udf_mount *ump = node->ump;
	const uint32_t lb_size = ump->lb_size;
	const uint64_t len = udf_tagsize(dscr, 1);
	const uint32_t num = (uint32_t)((len + lb_size - 1) / lb_size);
	udf_free_allocated_space(ump, loc->lb_num, loc->part_num, MAX(num, 1u));
}

// Gives back the data first, while the extents are still known, and then the blocks of the entry
// and of any extensions left. The memory stays until udf_dispose_node; NODE_DELETED keeps
// udf_writeout_node from writing to blocks that are no longer the node's.
void
udf_delete_node(struct udf_node *node)
{
	struct udf_mount *ump = node->ump;
	if (udf_rw32(ump->logvol_integrity + 28) == 1)
		printf("\tIntegrity was CLOSED!\n");
	int extended;
	(void)udf_resize_node(node, 0, &extended);
	node->i_flags &= ~0x3Fu;
	udf_adjust_filecount(node, -1);
	udf_free_descriptor_space(node, &node->loc, udf_node_dscr(node));
	for (int i = 0; i < node->num_extensions; i++)
		udf_free_descriptor_space(node, &node->ext_loc[i], node->ext[i]);
	node->i_flags |= NODE_DELETED;
}

// Attributes.

mode_t
udf_getaccessmode(struct udf_node *udf_node)
{
	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	const uint8_t *d = udf_node_dscr(udf_node);
	const uint32_t udf_perm = udf_rw32(d + FE_PERM);
	const uint16_t icbflags = udf_rw16(d + FE_ICBTAG + ICB_FLAGS);
	const uint8_t ftype = d[FE_ICBTAG + ICB_FILETYPE];
	udf_unlock_node(udf_node, 0);
	mode_t mode = 0;
	// The medium has five permission bits for each class, and the lower three are the Unix ones.
	// 0x5884 gives 6, 4 and 4, that is 0644; the two upper bits are dropped.
	mode |= ((udf_perm >> 10) & 0x7) << 6;
	mode |= ((udf_perm >> 5) & 0x7) << 3;
	mode |= (udf_perm & 0x7);
	switch (ftype) {
	case UDF_ICB_FILETYPE_FIFO:
		mode |= S_IFIFO;
		break;
	case UDF_ICB_FILETYPE_RANDOMACCESS:
	case UDF_ICB_FILETYPE_REALTIME:
		mode |= S_IFREG;
		break;
	case UDF_ICB_FILETYPE_DIRECTORY:
	case UDF_ICB_FILETYPE_STREAMDIR:
		mode |= S_IFDIR;
		break;
	case UDF_ICB_FILETYPE_BLOCKDEVICE:
		mode |= S_IFBLK;
		break;
	case UDF_ICB_FILETYPE_CHARDEVICE:
		mode |= S_IFCHR;
		break;
	case UDF_ICB_FILETYPE_SYMLINK:
		mode |= S_IFLNK;
		break;
	case UDF_ICB_FILETYPE_SOCKET:
		mode |= S_IFSOCK;
		break;
	default:
		break;
	}
	// Set-uid, set-gid and sticky are kept in the ICB flags and not in the permission field.
	if (icbflags & 0x40)
		mode |= 04000;
	if (icbflags & 0x80)
		mode |= 02000;
	if (icbflags & 0x100)
		mode |= 01000;
	return mode;
}

void
udf_getownership(struct udf_node *udf_node, uid_t *uidp, gid_t *gidp)
{
	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	const uint8_t *d = udf_node_dscr(udf_node);
	uint32_t uid = udf_rw32(d + FE_UID), gid = udf_rw32(d + FE_GID);
	udf_unlock_node(udf_node, 0);
	// 0xFFFFFFFF means that no owner is recorded, and the mount's anonymous ids stand in for it.
	// udf_setownership stores that value for the nobody ids.
	if (uid == 0xFFFFFFFF)
		uid = udf_node->ump->mount_args.anon_uid;
	if (gid == 0xFFFFFFFF)
		gid = udf_node->ump->mount_args.anon_gid;
	*uidp = uid;
	*gidp = gid;
}

// The inverse of udf_getaccessmode. For 0644 the classes give 0x1800, 0x80 and 0x4, and owner
// write adds the delete bit 0x4000, so 0x5884 is stored. The file type bits of mode are ignored,
// as the type is kept elsewhere.
void
udf_setaccessmode(struct udf_node *udf_node, mode_t mode)
{
	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	uint8_t *d = udf_node_dscr(udf_node);
	uint32_t perm = ((uint32_t)(mode & 0700) >> 6) << 10 | ((uint32_t)(mode & 0070) >> 3) << 5 |
	    (uint32_t)(mode & 0007);
	// Whoever may write an entry may delete it.
	if (mode & 0002)
		perm |= 0x10;
	if (mode & 0020)
		perm |= 0x200;
	if (mode & 0200)
		perm |= 0x4000;
	udf_wr32(d + FE_PERM, perm);
	// Only the three special bits are cleared. The same field holds the allocation type, which
	// must survive a change of mode.
	uint16_t icbflags = udf_rw16(d + FE_ICBTAG + ICB_FLAGS) & ~0x1C0;
	if (mode & 04000)
		icbflags |= 0x40;
	if (mode & 02000)
		icbflags |= 0x80;
	if (mode & 01000)
		icbflags |= 0x100;
	udf_wr16(d + FE_ICBTAG + ICB_FLAGS, icbflags);
	udf_unlock_node(udf_node, 0);
}

void
udf_setownership(struct udf_node *udf_node, uid_t uid, gid_t gid)
{
	struct udf_mount *ump = udf_node->ump;
	if (uid == ump->mount_args.nobody_uid)
		uid = 0xFFFFFFFF;
	if (gid == ump->mount_args.nobody_gid)
		gid = 0xFFFFFFFF;
	udf_lock_node(udf_node, 0, __FILE__, __LINE__);
	uint8_t *d = udf_node_dscr(udf_node);
	udf_wr32(d + FE_UID, (uint32_t)uid);
	udf_wr32(d + FE_GID, (uint32_t)gid);
	udf_unlock_node(udf_node, 0);
}

namespace {

// Compares the converted times, since the stored form cannot be compared byte by byte. Equal times
// are not later.
bool
ts_later(struct udf_mount *ump, const uint8_t *a, const uint8_t *b)
{
	struct timespec ta, tb;
	udf_timestamp_to_timespec(ump, a, &ta);
	udf_timestamp_to_timespec(ump, b, &tb);
	return ta.tv_sec > tb.tv_sec || (ta.tv_sec == tb.tv_sec && ta.tv_nsec > tb.tv_nsec);
}

} // namespace

// Carries out the requests collected in i_flags: writes the times into the entry and turns the
// request bits into NODE_ACCESSED and NODE_MODIFIED, which decide about writing. A null acc or mod
// means the present time. Without a request nothing happens, not even for a given birth time.
void
udf_itimes(struct udf_node *udf_node, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *birth)
{
	const uint32_t req = NODE_ACCESS | NODE_CHANGE | NODE_UPDATE | NODE_MODIFY;
	if (!(udf_node->i_flags & req))
		return;
	struct udf_mount *ump = udf_node->ump;
	uint8_t *d = udf_node_dscr(udf_node);
	uint8_t scratch[12];
	// ctime starts out at a scratch buffer. A File Entry without a creation attribute has no place
	// for that time, so the code below can write it regardless and the value is dropped.
	uint8_t *atime, *mtime, *attrtime, *ctime = scratch;
	if (udf_node->fe != nullptr) {
		atime = d + FE_ATIME;
		mtime = d + FE_MTIME;
		attrtime = d + FE_ATTRTIME;
		uint32_t off, len;
		// The attribute must be at least 32 bytes, as the timestamp fills bytes 20 to 31, and bit
		// 0 must say that the creation time is present.
		if (udf_extattr_search_intern(udf_node, 5, "", &off, &len) == 0 && len >= 32 &&
		    (udf_rw32(d + FE_DATA + off + 16) & 1))
			ctime = d + FE_DATA + off + 20;
		else
			memcpy(scratch, mtime, sizeof(scratch));
	} else {
		atime = d + EFE_ATIME;
		mtime = d + EFE_MTIME;
		attrtime = d + EFE_ATTRTIME;
		ctime = d + EFE_CTIME;
	}
	struct timespec now;
	getnanotime(&now);
	const uint32_t f = udf_node->i_flags;
	if (f & NODE_ACCESS)
		udf_timespec_to_timestamp(acc != nullptr ? acc : &now, atime);
	if (f & (NODE_UPDATE | NODE_MODIFY)) {
		udf_timespec_to_timestamp(mod != nullptr ? mod : &now, mtime);
		// A file must not appear to be modified before it was created, so an earlier modification
		// time pulls the creation time back with it. An explicit birth time is applied afterwards
		// and wins.
		if (ts_later(ump, ctime, mtime))
			memcpy(ctime, mtime, 12);
	}
	if (birth != nullptr && birth->tv_sec != (time_t)VNOVAL)
		udf_timespec_to_timestamp(birth, ctime);
	if (f & (NODE_CHANGE | NODE_MODIFY))
		udf_timespec_to_timestamp(&now, attrtime);
	if (f & (NODE_ACCESS | NODE_MODIFY))
		udf_node->i_flags |= NODE_ACCESSED;
	if (f & (NODE_CHANGE | NODE_UPDATE))
		udf_node->i_flags |= NODE_MODIFIED;
	udf_node->i_flags &= ~req;
}

// Brings the times and checksum in memory up to date and, if the caller asked to wait and the node
// is dirty, writes it out. On a read-only mount it stops after the memory part.
int
udf_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *birth, int updflags)
{
	struct udf_node *udf_node = VTOI_UDF(vp);
	udf_itimes(udf_node, acc, mod, birth);
	uint8_t *d = udf_node_dscr(udf_node);
	uint8_t *impl = d + (udf_node->fe != nullptr ? 128 : 168);
	udf_set_regid(impl, "*Zorvex kernel UDF");
	udf_add_impl_regid(udf_node->ump, impl);
	// The checksum comes last, as both the times and the implementation id lie in the bytes it
	// covers.
	udf_validate_tag_and_crc_sums(d);
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return 0;
	// A changed access time alone is worth a write only on close. At other times NODE_MODIFIED
	// must be set, so reading a file does not cause a write each time.
	const bool dirty = (updflags & UPDATE_CLOSE) ?
	    (udf_node->i_flags & (NODE_MODIFIED | NODE_ACCESSED)) != 0 :
	    (udf_node->i_flags & NODE_MODIFIED) != 0;
	if (dirty && !(vp->v_mount->mnt_flag & MNT_ASYNC) &&
	    (updflags & (UPDATE_WAIT | UPDATE_DIROP)))
		return VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0);
	return 0;
}

// Only attributes whose id begins with "*UDF" carry this checksum; others are accepted without a
// check. The caller must know that the attribute reaches beyond offset 48.
int
udf_impl_extattr_check(const uint8_t *ea)
{
	if (strncmp((const char *)ea + 17, "*UDF", 4) != 0)
		return 0;
	return udf_rw16(ea + 48) == udf_ea_cksum(ea) ? 0 : EINVAL;
}

// Looks for an attribute by type and, from 2048 upwards, also by name. The offset returned counts
// from the start of the attribute area. ENOENT means absent, EINVAL a damaged area; on both,
// offsetp and lengthp are left alone.
int
udf_extattr_search_intern(struct udf_node *node, uint32_t sattr, const char *sattrname,
    uint32_t *offsetp, uint32_t *lengthp)
{
	const uint8_t *d = udf_node_dscr(node);
	const bool fe = node->fe != nullptr;
	const uint32_t l_ea = udf_rw32(d + (fe ? FE_L_EA : EFE_L_EA));
	const uint8_t *pos = d + (fe ? FE_DATA : EFE_DATA);
	const uint32_t ss = node->ump->sector_size;
	if (l_ea == 0)
		return ENOENT;
	if (l_ea < 24 || udf_check_tag(pos) != 0 || udf_tagid(pos) != TAGID_EXTATTR_HDR ||
	    udf_check_tag_payload(pos, 24) != 0)
		return EINVAL;
	uint32_t offset;
	// The header says where the types 2048 and 65536 begin, so the search can start there, with
	// 0xFFFFFFFF for none. Lower types start right behind the 24-byte header.
	if (sattr == 2048) {
		offset = udf_rw32(pos + 16);
		if (offset == 0xFFFFFFFF)
			return ENOENT;
	} else if (sattr == 65536) {
		offset = udf_rw32(pos + 20);
		if (offset == 0xFFFFFFFF)
			return ENOENT;
	} else
		offset = 24;
	if ((uint64_t)offset + l_ea >= ss - 12 || offset > l_ea)
		return EINVAL;
	while (offset + 12 <= l_ea) {
		const uint8_t *a = pos + offset;
		const uint32_t a_type = udf_rw32(a), a_l = udf_rw32(a + 8);
		// A length of 0 would keep the loop in one place, and one beyond the rest of the area
		// would lead out of it.
		if (a_l == 0 || a_l > l_ea - offset)
			return EINVAL;
		if (a_type == sattr) {
			// Below 2048 the type alone decides and sattrname is not looked at. For named types
			// the length must be at least 48, so that the 23 bytes compared from offset 17 lie
			// inside.
			if (sattr < 2048 ||
			    (a_l >= 48 && strncmp((const char *)a + 17, sattrname, 23) == 0)) {
				*offsetp = offset;
				*lengthp = a_l;
				return 0;
			}
		}
		offset += a_l;
	}
	return ENOENT;
}

// Directory streams.

int
udf_read_fid_stream(struct vnode *vp, uint64_t *offset, uint8_t *fid, struct dirent *dirent)
{
	// Reads the entry at *offset, leaving its raw form in fid and a Unix form in dirent, and moves
	// *offset to the next one. fid must have room for a whole block. *offset moves only on
	// success, so a loop over the directory must stop at an error.
	struct udf_node *dir_node = VTOI_UDF(vp);
	struct udf_mount *ump = dir_node->ump;
	const uint32_t lb_size = ump->lb_size;
	const uint64_t file_size = udf_node_inflen(dir_node);
	if (*offset >= file_size)
		return EINVAL;
	memset(dirent, 0, sizeof(struct dirent));
	memset(fid, 0, lb_size);
	const uint64_t left = file_size - *offset;
	// An entry has 38 fixed bytes, so a shorter rest cannot hold one.
	if (left < 38)
		return EIO;
	// Entries are not aligned to blocks and may cross from one to the next. Reading up to a
	// block's worth from the entry's own offset brings it in whole.
	const uint32_t n = (uint32_t)MIN(left, (uint64_t)lb_size);
	int error = udf_read_node_bytes(dir_node, *offset, fid, n);
	if (error)
		return error;
	// The entry must lie wholly inside the bytes read.
	if (udf_check_tag(fid) != 0 || udf_tagid(fid) != TAGID_FID || udf_fidsize(fid) > n ||
	    udf_check_tag_payload(fid, lb_size) != 0) {
		printf("UDF: BROKEN DIRECTORY ENTRY\n");
		return EIO;
	}
	const uint8_t fchar = fid[FID_CHAR];
	const struct long_ad icb = udf_get_long_ad(fid + FID_ICB);
	// The parent entry stores no name, so ".." is supplied here.
	if (fchar & UDF_FILE_CHAR_PAR) {
		strlcpy(dirent->d_name, "..", sizeof(dirent->d_name));
	} else {
		const uint32_t l_iu = udf_rw16(fid + FID_L_IU);
		// The name follows the implementation bytes, whose length varies from entry to entry.
		udf_to_unix_name(dirent->d_name, 511, fid + FID_IU + l_iu, fid[FID_L_FI],
		    ump->logical_vol + 20);
	}
	dirent->d_namlen = (uint16_t)strlen(dirent->d_name);
	dirent->d_fileno = udf_get_node_id(&icb);
	dirent->d_type = (fchar & UDF_FILE_CHAR_DIR) ? DT_DIR : DT_UNKNOWN;
	// Adds the fixed fields and the terminating NUL and rounds up to a multiple of 8: a
	// 2-character name gives 23 & ~7 = 16.
	dirent->d_reclen = (uint16_t)((dirent->d_namlen + 21) & ~7);
	*offset += udf_fidsize(fid);
	return 0;
}

// Searches the directory from the start, entry by entry. A name that does not exist is no error:
// the result is 0 with *found 0, so callers must look at both. The comparison is exact in length
// and bytes.
int
udf_lookup_name_in_dir(struct vnode *vp, const char *name, int namelen, struct long_ad *icb_loc,
    int *found)
{
	struct udf_node *dir_node = VTOI_UDF(vp);
	const uint32_t lb_size = dir_node->ump->lb_size;
	*found = 0;
	memset(icb_loc, 0, sizeof(*icb_loc));
	uint8_t *fid = (uint8_t *)kmem_alloc(lb_size, KM_SLEEP);
	struct dirent *dirent = (struct dirent *)kmem_alloc(sizeof(*dirent), KM_SLEEP);
	const uint64_t size = udf_node_inflen(dir_node);
	uint64_t off = 0;
	int error = 0;
	const bool dotdot = namelen == 2 && name[0] == '.' && name[1] == '.';
	while (off < size) {
		error = udf_read_fid_stream(vp, &off, fid, dirent);
		if (error)
			break;
		// Deleted entries stay in the stream. off has already moved past this one, so continuing
		// does not read it again.
		if (fid[FID_CHAR] & UDF_FILE_CHAR_DEL)
			continue;
		const bool par = fid[FID_CHAR] & UDF_FILE_CHAR_PAR;
		// ".." is matched by the parent flag and not by its text, and any other name never matches
		// the parent entry.
		if (dotdot ? par : (!par && dirent->d_namlen == namelen &&
		    memcmp(dirent->d_name, name, (size_t)namelen) == 0)) {
			*found = 1;
			*icb_loc = udf_get_long_ad(fid + FID_ICB);
			break;
		}
	}
	kmem_free(fid, lb_size);
	kmem_free(dirent, sizeof(*dirent));
	return error;
}
