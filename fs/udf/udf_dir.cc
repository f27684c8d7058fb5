// UDF directory entries: adding a name (reusing a deleted slot of a
// fitting size), deleting one, repointing a moved directory's parent
// entry, and the emptiness test rmdir and rename need. Entries are read
// and written through the directory's own vnode, so its allocation and
// the FID fix-ups of the strategy apply.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"

namespace {

// One entry of a directory, found by a scan of its stream.
struct fid_pos {
	uint64_t offset;
	// Whole length in the stream, taken as the offset after the read less the offset before it, so
	// padding and any implementation-use area are included. A rewrite in place has to keep this
	// length, or a scan would miss the start of the next entry.
	uint32_t size;
};

bool
is_dotdot(const char *name, int len)
{
	return len == 2 && name[0] == '.' && name[1] == '.';
}

// Finds the live entry of a name (or the parent entry for ".."); *found
// clear when there is none. The FID is left in fid.
int
dir_find(struct vnode *dvp, const char *name, int namelen, uint8_t *fid, struct fid_pos *pos,
    int *found)
{
	struct udf_node *dir_node = VTOI_UDF(dvp);
	struct dirent *dirent = (struct dirent *)kmem_alloc(sizeof(*dirent), KM_SLEEP);
	const uint64_t size = udf_node_inflen(dir_node);
	const bool dotdot = is_dotdot(name, namelen);
	uint64_t off = 0;
	int error = 0;
	*found = 0;
	while (off < size) {
		// udf_read_fid_stream moves off past the entry, so its start is kept first. The fid buffer
		// has to hold one logical block.
		const uint64_t at = off;
		error = udf_read_fid_stream(dvp, &off, fid, dirent);
		if (error)
			break;
		const uint8_t fchar = fid[FID_CHAR];
		if (fchar & UDF_FILE_CHAR_DEL)
			continue;
		// For ".." the parent flag alone decides and no name is compared; in turn a parent entry
		// never matches an ordinary name.
		const bool par = fchar & UDF_FILE_CHAR_PAR;
		if (dotdot ? par : (!par && dirent->d_namlen == namelen &&
		    memcmp(dirent->d_name, name, (size_t)namelen) == 0)) {
			pos->offset = at;
			pos->size = (uint32_t)(off - at);
			*found = 1;
			break;
		}
	}
	kmem_free(dirent, sizeof(*dirent));
	return error;
}

// IO_NODELOCKED says that the lock on the directory's vnode is already held, so callers must hold
// it. They also recompute the tag sums before they hand over the entry.
int
dir_write(struct udf_node *dir_node, const uint8_t *data, uint32_t len, uint64_t offset)
{
	return vn_rdwr(UIO_WRITE, dir_node->vnode, const_cast<uint8_t *>(data), (int)len,
	    (off_t)offset, UIO_SYSSPACE, IO_NODELOCKED | IO_ALTSEMANTICS, FSCRED, nullptr, curlwp);
}

// The unique ID lies at a different offset in each kind of descriptor; a null fe means the node
// has an extended file entry.
uint64_t
node_unique_id(const struct udf_node *node)
{
	const uint8_t *d = udf_node_dscr(node);
	return udf_rw64(d + (node->fe != nullptr ? FE_UNIQUEID : EFE_UNIQUEID));
}

// Changes only the descriptor in memory, so the caller also has to set the node's modified flags.
// FE_LINK serves both kinds of entry.
void
set_linkcount(struct udf_node *node, int delta)
{
	uint8_t *d = udf_node_dscr(node);
	udf_wr16(d + FE_LINK, (uint16_t)(udf_rw16(d + FE_LINK) + delta));
}

// Fills a 16-byte long allocation descriptor: length at 0, block at 4, partition at 8 and the low
// 32 bits of the unique ID at 12. Bytes 10 and 11 stay zero.
void
put_icb(uint8_t *fid, const struct long_ad *icb, uint32_t unique)
{
	memset(fid + FID_ICB, 0, 16);
	udf_wr32(fid + FID_ICB, icb->len);
	udf_wr32(fid + FID_ICB + 4, icb->lb_num);
	udf_wr16(fid + FID_ICB + 8, icb->part_num);
	udf_wr32(fid + FID_ICB + 12, unique);
}

// An entry ending 1 to 15 bytes short of a block would leave the next
// entry's tag split over two blocks.
bool
ends_short_of_block(uint64_t end, uint32_t lb_size)
{
	// With 2048-byte blocks an end at 2040 leaves a gap of 8, which is too short for a tag. An end
	// at 2032 leaves 16, which just holds one, and an end at 2048 gives 0 through the outer
	// remainder.
	const uint32_t gap = (uint32_t)((lb_size - end % lb_size) % lb_size);
	return gap >= 1 && gap <= 15;
}

} // namespace

// Stops at the first entry that is neither deleted nor the parent's. A failed read leaves *empty
// at 1, so the answer counts only when the return value is 0.
int
udf_dir_isempty(struct udf_node *dir_node, int *empty)
{
	struct vnode *dvp = dir_node->vnode;
	const uint32_t lb_size = dir_node->ump->lb_size;
	uint8_t *fid = (uint8_t *)kmem_alloc(lb_size, KM_SLEEP);
	struct dirent *dirent = (struct dirent *)kmem_alloc(sizeof(*dirent), KM_SLEEP);
	const uint64_t size = udf_node_inflen(dir_node);
	uint64_t off = 0;
	int error = 0;
	*empty = 1;
	while (off < size) {
		error = udf_read_fid_stream(dvp, &off, fid, dirent);
		if (error)
			break;
		if (!(fid[FID_CHAR] & (UDF_FILE_CHAR_DEL | UDF_FILE_CHAR_PAR))) {
			*empty = 0;
			break;
		}
	}
	kmem_free(dirent, sizeof(*dirent));
	kmem_free(fid, lb_size);
	return error;
}

int
udf_dir_attach(struct udf_mount *ump, struct udf_node *dir_node, struct udf_node *node,
    struct vattr *, struct componentname *cnp)
{
	struct vnode *dvp = dir_node->vnode;
	const uint32_t lb_size = ump->lb_size;
	uint64_t unique = node_unique_id(node);
	// A node without links is getting its first name, which takes the node's own ID and is not
	// counted here. udf_dir_detach follows the same rule when the last name goes.
	if (udf_node_linkcount(node) != 0) {
		// Every name of a file carries an ID of its own.
		unique = udf_advance_uniqueid(ump);
		udf_adjust_filecount(node, 1);
	}
	uint8_t chsp[64];
	udf_osta_charset(chsp);
	uint8_t *name = (uint8_t *)kmem_zalloc(1040, KM_SLEEP);
	uint8_t l_fi = 0;
	unix_to_udf_name(name, &l_fi, cnp->cn_nameptr, (int)cnp->cn_namelen, chsp);
	if (l_fi == 0) {
		kmem_free(name, 1040);
		return ENAMETOOLONG;
	}
	// 38 fixed bytes plus the name, rounded up to a multiple of 4: a 5-byte name gives 43, so f is
	// 44.
	const uint32_t f = (38 + (uint32_t)l_fi + 3) & ~3u;

	// The tightest deleted slot that takes the entry whole.
	uint8_t *fid = (uint8_t *)kmem_zalloc(lb_size, KM_SLEEP);
	struct dirent *dirent = (struct dirent *)kmem_alloc(sizeof(*dirent), KM_SLEEP);
	uint64_t off = 0, size = udf_node_inflen(dir_node);
	bool have_slot = false;
	struct fid_pos slot = {0, 0};
	int error = 0;
	while (off < size) {
		const uint64_t at = off;
		error = udf_read_fid_stream(dvp, &off, fid, dirent);
		if (error)
			break;
		if (!(fid[FID_CHAR] & UDF_FILE_CHAR_DEL))
			continue;
		const uint32_t ssize = (uint32_t)(off - at);
		if (ssize < f)
			continue;
		// Spare bytes become the implementation-use area, which begins with a 32-byte identifier,
		// so the remainder must be 0 or at least 32. With f at 44, slots of 44 and 76 bytes fit,
		// but one of 60 leaves 16 and is passed over.
		const uint32_t left = ssize - f;
		if (left != 0 && left < 32)
			continue;
		if (lb_size - (uint32_t)((at + ssize) % lb_size) <= 15)
			continue;
		if (!have_slot || left < slot.size - f) {
			slot.offset = at;
			slot.size = ssize;
			have_slot = true;
		}
	}
	kmem_free(dirent, sizeof(*dirent));
	uint32_t fsize = f;
	uint64_t offset = 0;
	if (error == 0 && have_slot) {
		offset = slot.offset;
		fsize = slot.size;
	} else if (error == 0) {
		offset = udf_node_inflen(dir_node);
		// Data embedded in the node's descriptor has to be grown before the write. The type is
		// read again afterwards, because growing can move the data out to blocks.
		if (udf_node_addr_type(dir_node) == UDF_ICB_INTERN_ALLOC)
			error = udf_grow_node(dir_node, offset + f);
		// 32 bytes of padding carry the end over the block boundary: offset 2000 with f at 44 ends
		// at 2044 of a 2048-byte block, and a size of 76 moves the end to 2076.
		if (error == 0 && udf_node_addr_type(dir_node) != UDF_ICB_INTERN_ALLOC &&
		    ends_short_of_block(offset + f, lb_size))
			fsize = f + 32;
	}
	// The entry is built in a buffer of one logical block and cannot be longer.
	if (error == 0 && fsize > lb_size)
		error = ENAMETOOLONG;
	if (error == 0) {
		memset(fid, 0, lb_size);
		udf_inittag(ump, fid, TAGID_FID, 0);
		udf_wr16(fid + 16, 1);
		fid[FID_CHAR] = node->vnode->v_type == VDIR ? UDF_FILE_CHAR_DIR : 0;
		fid[FID_L_FI] = l_fi;
		put_icb(fid, &node->loc, (uint32_t)unique);
		const uint32_t l_iu = fsize - f;
		udf_wr16(fid + FID_L_IU, (uint16_t)l_iu);
		if (l_iu > 0) {
			uint8_t *impl = fid + FID_IU;
			udf_set_regid(impl, "*Zorvex kernel UDF");
			udf_add_impl_regid(ump, impl);
		}
		memcpy(fid + FID_IU + l_iu, name, l_fi);
		// The CRC covers everything after the 16-byte tag, and its length must be in place before
		// the sums are computed.
		udf_wr16(fid + 10, (uint16_t)(fsize - 16));
		udf_validate_tag_and_crc_sums(fid);
		error = dir_write(dir_node, fid, fsize, offset);
	}
	if (error == 0) {
		set_linkcount(node, 1);
		if (node->i_flags & NODE_DELETED) {
			printf("udf: warning, marking a file undeleted\n");
			node->i_flags &= ~NODE_DELETED;
		}
		// The parent entry of a subdirectory counts as a link to dir_node.
		if (node->vnode->v_type == VDIR) {
			set_linkcount(dir_node, 1);
			dir_node->i_flags |= NODE_CHANGE | NODE_MODIFIED;
		}
		node->i_flags |= NODE_CHANGE | NODE_MODIFY;
		(void)udf_update(node->vnode, nullptr, nullptr, nullptr, 0);
	}
	kmem_free(fid, lb_size);
	kmem_free(name, 1040);
	return error;
}

// Marks the entry deleted in place and keeps its length, so that udf_dir_attach can reuse the
// slot. Link counts drop only after the write has succeeded.
int
udf_dir_detach(struct udf_mount *ump, struct udf_node *dir_node, struct udf_node *node,
    struct componentname *cnp)
{
	const uint32_t lb_size = ump->lb_size;
	uint8_t *fid = (uint8_t *)kmem_alloc(lb_size, KM_SLEEP);
	struct fid_pos pos;
	int found;
	int error = dir_find(dir_node->vnode, cnp->cn_nameptr, (int)cnp->cn_namelen, fid, &pos,
	    &found);
	if (error || !found) {
		kmem_free(fid, lb_size);
		return ENOENT;
	}
	fid[FID_CHAR] |= UDF_FILE_CHAR_DEL;
	memset(fid + FID_ICB, 0, 16);
	udf_validate_tag_and_crc_sums(fid);
	error = dir_write(dir_node, fid, pos.size, pos.offset);
	kmem_free(fid, lb_size);
	if (error)
		return error;
	set_linkcount(node, -1);
	if (udf_node_linkcount(node) == 0)
		node->i_flags |= NODE_DELETED;
	if (node->vnode->v_type == VDIR)
		set_linkcount(dir_node, -1);
	node->i_flags |= NODE_MODIFIED | NODE_CHANGE;
	dir_node->i_flags |= NODE_MODIFIED | NODE_CHANGE;
	// The last name is counted when the node itself goes.
	if (udf_node_linkcount(node) > 0)
		udf_adjust_filecount(node, -1);
	return 0;
}

// Rewrites the ".." entry of dir_node with the ICB and ID of the new parent, at the same offset
// and length. The link counts of the old and new parent are not touched here.
int
udf_dir_update_rootentry(struct udf_mount *ump, struct udf_node *dir_node,
    struct udf_node *new_parent_node)
{
	const uint32_t lb_size = ump->lb_size;
	uint8_t *fid = (uint8_t *)kmem_alloc(lb_size, KM_SLEEP);
	struct fid_pos pos;
	int found;
	int error = dir_find(dir_node->vnode, "..", 2, fid, &pos, &found);
	if (error || !found) {
		kmem_free(fid, lb_size);
		return ENOENT;
	}
	// The parent's identity is the start of its ICB.
	put_icb(fid, &new_parent_node->loc, (uint32_t)node_unique_id(new_parent_node));
	udf_validate_tag_and_crc_sums(fid);
	error = dir_write(dir_node, fid, pos.size, pos.offset);
	kmem_free(fid, lb_size);
	return error;
}
