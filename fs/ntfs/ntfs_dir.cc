// NTFS directories and names: the $I30 index searched in order and then
// in full, enumeration with a position cache, readdir's 528-byte records,
// UTF-8 conversion and comparison, the shared upper-case table, NT times.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/dirent.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/ntfs/ntfs.h"

#include "uvm/uvm_vnode.h"

// Turns the on-disk directory index into name lookups and directory listings. A lookup goes down
// the ordered tree through ntfs_readnode, falls back to a walk of the whole tree, then fetches a
// vnode and fills it from the entry found. A listing numbers the permitted entries in storage
// order, and ntfs_readdir maps file offsets to those numbers. Both keep the directory's ntnode
// busy while they read nodes. Names are compared through the volume's conversion hooks and an
// upper-case table that mounts share by use count.
MALLOC_DECLARE(M_NTFSDIR);
MALLOC_DECLARE(M_NTFSRDATA);

namespace {

kmutex_t ntfs_toupper_lock;
int ntfs_toupper_usecount;

// Bounds both the levels pass 1 of a lookup goes down and the frames pass 2 can stack.
constexpr int NTFS_MAXDEPTH = 32;
// Sizes read from the disk bound the buffers allocated for them.
constexpr uint32_t NTFS_MAXBLSIZE = 65536;
constexpr uint64_t NTFS_MAXBITMAP = 1 << 20;

// The size is later used as a divisor, so zero must fail. The last test clears the lowest set bit:
// 4096 & 4095 is 0 and passes, while 6144 & 6143 is 4096 and fails.
bool
blsize_ok(uint32_t blsize)
{
	return blsize >= 512 && blsize <= NTFS_MAXBLSIZE && (blsize & (blsize - 1)) == 0;
}
// Offset of the name within an index entry: a 16-byte entry header, then 66 bytes of file-name
// fields. Byte 80 holds the length in units and byte 81 the name space.
constexpr size_t IE_NAME = 82;

uint16_t
ntfs_toupper(uint16_t u)
{
	// The whole unit indexes the table: its low byte alone would fold
	// U+0141 like U+0041.
	return ntfs_toupper_tab != nullptr ? ntfs_toupper_tab[u] : u;
}

// Whether the entry at off lies inside its node and can be read.
bool
ie_ok(const uint8_t *node, size_t size, size_t off)
{
	if (off + 16 > size)
		return false;
	// The walkers step by this length, so a zero would keep them on the same entry for ever.
	const size_t len = ntfs_le16(node + off + 8);
	if (len < 16 || off + len > size)
		return false;
	const uint8_t fl = node[off + 12];
	if ((fl & NTFS_IEFLAG_SUBNODE) && len < 24)
		return false;
	if (!(fl & NTFS_IEFLAG_LAST) && len < IE_NAME + 2 * (size_t)node[off + 80])
		return false;
	return true;
}

void
ie_name(const uint8_t *iep, uint16_t *u)
{
	for (size_t i = 0; i < iep[80]; i++)
		u[i] = ntfs_le16(iep + IE_NAME + 2 * i);
}

// The child's VCN fills the last 8 bytes of the entry, whatever the name's length: bytes 104 to
// 111 of a 112-byte entry. It exists only when the subnode flag is set.
uint64_t
ie_subvcn(const uint8_t *iep)
{
	return ntfs_le64(iep + ntfs_le16(iep + 8) - 8);
}

// One index node into buf: the root's value (VCN 0 stands for it) or
// the block at vcn with its fix-ups. The node's entries begin at *firstp
// and end before *sizep.
int
ntfs_readnode(struct ntfs_volume *ntmp, struct ntnode *ip, struct ntvattr *rvap, bool root,
    uint64_t byteoff, uint32_t blsize, uint8_t *buf, size_t *firstp, size_t *sizep)
{
	// The root is a resident value and carries no fix-ups. Callers have checked that it has at
	// least 32 bytes, and buf must hold va_datalen bytes.
	if (root) {
		memcpy(buf, rvap->va_data, rvap->va_datalen);
		*firstp = 32;
		*sizep = rvap->va_datalen;
		return 0;
	}
	struct ntvattr *avap;
	int error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDX, "$I30", 0, &avap);
	// A missing allocation becomes ENOTDIR, so that a lookup does not mistake a damaged index for
	// an absent name.
	if (error)
		return error == ENOENT ? ENOTDIR : error;
	const uint64_t alen = avap->va_datalen;
	ntfs_ntvattrrele(avap);
	if (byteoff + blsize > alen)
		return EINVAL;
	error = ntfs_readattr(ntmp, ip, NTFS_A_INDX, "$I30", (off_t)byteoff, blsize, buf, nullptr);
	if (error)
		return error;
	error = ntfs_procfixups(ntmp, NTFS_INDXMAGIC, buf, blsize);
	if (error)
		return error;
	// Both offsets are stored relative to byte 24, where the node header begins: a stored 40 puts
	// the first entry at byte 64.
	const size_t first = 24 + (size_t)ntfs_le32(buf + 24);
	const size_t size = 24 + (size_t)ntfs_le32(buf + 28);
	if (first >= blsize || size > blsize || first >= size)
		return EINVAL;
	*firstp = first;
	*sizep = size;
	return 0;
}

// A place to return to in pass 2. It saves the position but not the node's contents, so popping it
// means reading the node again.
struct ntfs_lookup_frame {
	size_t	lf_off;		// the next entry
	uint64_t lf_vcn;	// the node (0: the root)
	bool	lf_root;
};

// The comparison an entry's name space calls for.
int
ntfs_entrycmp(struct ntfs_volume *ntmp, const uint8_t *iep, const char *fname, size_t fnamelen)
{
	uint16_t u[255];
	ie_name(iep, u);
	if (iep[81] != 0 && (ntmp->nv_flags & NTFS_MOUNT_CASE_INSENSITIVE))
		return ntfs_uastricmp(ntmp, u, iep[80], fname, fnamelen);
	return ntfs_uastrcmp(ntmp, u, iep[80], fname, fnamelen);
}

} // namespace

// Takes one UTF-16 unit and advances the string by the bytes used; *sz must be above zero. E2 82
// AC gives U+20AC. A sequence that is cut short or malformed yields its first byte as the unit and
// uses one byte, so each call makes progress.
uint16_t
ntfs_utf8_wget(const char **str, size_t *sz)
{
	const uint8_t *s = (const uint8_t *)*str;
	const size_t left = *sz;
	const uint8_t b0 = s[0];
	size_t need;
	switch (b0 >> 4) {
	case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
		need = 1;
		break;
	case 0xC: case 0xD:
		need = 2;
		break;
	case 0xE:
		need = 3;
		break;
	default:
		need = 0;
		break;
	}
	uint16_t u = b0;
	size_t used = 1;
	if (need > 1 && need <= left) {
		bool ok = true;
		for (size_t i = 1; i < need; i++)
			ok = ok && (s[i] & 0xC0) == 0x80;
		if (ok) {
			used = need;
			u = need == 2 ? (uint16_t)(((b0 & 0x1F) << 6) | (s[1] & 0x3F)) :
			    (uint16_t)(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
		}
	}
	*str += used;
	*sz -= used;
	return u;
}

// Returns the bytes written, or 0 with s untouched when the unit does not fit. U+00E9 needs two
// bytes, C3 A9, so n of 1 gives 0.
int
ntfs_utf8_wput(char *s, size_t n, uint16_t u)
{
	uint8_t *p = (uint8_t *)s;
	if (u < 0x80) {
		if (n < 1)
			return 0;
		p[0] = (uint8_t)u;
		return 1;
	}
	if (u < 0x800) {
		if (n < 2)
			return 0;
		p[0] = (uint8_t)(0xC0 | (u >> 6));
		p[1] = (uint8_t)(0x80 | (u & 0x3F));
		return 2;
	}
	if (n < 3)
		return 0;
	p[0] = (uint8_t)(0xE0 | (u >> 12));
	p[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
	p[2] = (uint8_t)(0x80 | (u & 0x3F));
	return 3;
}

int
ntfs_utf8_wcmp(uint16_t a, uint16_t b)
{
	return (int)a - (int)b;
}

// The sign places the on-disk name relative to the string; after an equal prefix the longer one
// sorts later, so "ab" on disk against "abc" gives -1.
int
ntfs_uastrcmp(struct ntfs_volume *ntmp, const uint16_t *ustr, size_t ustrlen, const char *astr,
    size_t astrlen)
{
	size_t i = 0;
	for (; i < ustrlen && astrlen > 0; i++) {
		const uint16_t w = ntmp->nv_wget(&astr, &astrlen);
		const int r = ntmp->nv_wcmp(ustr[i], w);
		if (r != 0)
			return r;
	}
	if (i < ustrlen)
		return 1;
	return astrlen > 0 ? -1 : 0;
}

// The same walk with both sides folded. The lookup steers its descent by this sign. With no table
// loaded, units are compared unfolded.
int
ntfs_uastricmp(struct ntfs_volume *ntmp, const uint16_t *ustr, size_t ustrlen, const char *astr,
    size_t astrlen)
{
	size_t i = 0;
	for (; i < ustrlen && astrlen > 0; i++) {
		const uint16_t w = ntmp->nv_wget(&astr, &astrlen);
		const int r = ntmp->nv_wcmp(ntfs_toupper(ustr[i]), ntfs_toupper(w));
		if (r != 0)
			return r;
	}
	if (i < ustrlen)
		return 1;
	return astrlen > 0 ? -1 : 0;
}

// Type 2 is the short DOS name, hidden by default so that a file with a long name as well is not
// listed twice. ntfs_ntreaddir numbers only what this accepts, so a change here shifts directory
// offsets.
int
ntfs_isnamepermitted(struct ntfs_volume *ntmp, const uint8_t *iep)
{
	if (ntmp->nv_flags & NTFS_MOUNT_ALL_NAMES)
		return 1;
	switch (iep[81]) {
	case 0:
	case 1:
	case 3:
		return 1;
	case 2:
		return 0;
	default:
		printf("ntfs_isnamepermitted: WARNING! Unknown file name type: %d\n", iep[81]);
		return 0;
	}
}

struct timespec
ntfs_nttimetounix(uint64_t nt)
{
	struct timespec t;
	// NT time counts 100 ns units from 1601. 116444736000000015 divides into 11644473600 seconds,
	// which becomes 0, and a remainder of 15, which becomes 1500 ns. Subtracting after the cast
	// lets times before 1970 come out negative.
	t.tv_sec = (time_t)(nt / 10000000) - 11644473600LL;
	t.tv_nsec = (long)(nt % 10000000) * 100;
	return t;
}

// Looks up one name, with an optional attribute part, in directory vp. On success *vpp is either
// vp with one more reference or a vnode fetched with an exclusive lock. Each early return must
// give back the buffer, the root attribute's reference and the busy ntnode, as far as they are
// held by then.
int
ntfs_ntlookupfile(struct ntfs_volume *ntmp, struct vnode *vp, struct componentname *cnp,
    struct vnode **vpp)
{
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	const uint32_t cps = ntmp->nv_cpsize;
	struct ntvattr *rvap;
	int error;

	ntfs_ntget(ip);
	error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXROOT, "$I30", 0, &rvap);
	if (error || (rvap->va_flags & NTFS_AF_INRUN)) {
		if (error == 0)
			ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return ENOTDIR;
	}
	if (rvap->va_datalen < 32) {
		ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return EINVAL;
	}
	const uint32_t blsize = ntfs_le32(rvap->va_data + 8);
	if (!blsize_ok(blsize)) {
		ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return EINVAL;
	}

	// The file name, then the attribute part after the first ':'.
	const char *fname = cnp->cn_nameptr, *aname = nullptr;
	size_t fnamelen = cnp->cn_namelen, anamelen = 0;
	for (size_t i = 0; i < fnamelen; i++)
		if (fname[i] == ':') {
			aname = fname + i + 1;
			anamelen = fnamelen - i - 1;
			fnamelen = i;
			break;
		}

	// One buffer holds the root and the blocks in turn, so it takes the larger size. iep points
	// into it and goes stale at each ntfs_readnode.
	const size_t bufsize = MAX((size_t)rvap->va_datalen, (size_t)blsize);
	uint8_t *buf = (uint8_t *)malloc(MAX(bufsize, 1), M_TEMP, M_WAITOK);
	struct ntfs_lookup_frame frames[NTFS_MAXDEPTH];
	int depth = 0;
	size_t first, size, off;
	const uint8_t *iep = nullptr;
	bool found = false;
	const bool nocase = (ntmp->nv_flags & NTFS_MOUNT_CASE_INSENSITIVE) != 0;

	// Pass 1: the ordered descent.
	error = ntfs_readnode(ntmp, ip, rvap, true, 0, blsize, buf, &first, &size);
	for (int level = 0; error == 0 && !found; level++) {
		if (level >= NTFS_MAXDEPTH) {
			error = EINVAL;
			break;
		}
		off = first;
		for (;;) {
			if (!ie_ok(buf, size, off)) {
				error = EINVAL;
				break;
			}
			iep = buf + off;
			if (iep[12] & NTFS_IEFLAG_LAST)
				break;
			uint16_t u[255];
			ie_name(iep, u);
			const int c = ntfs_uastricmp(ntmp, u, iep[80], fname, fnamelen);
			// The first entry that sorts after the name ends the scan: its subnode holds the names
			// that sort before it.
			if (c > 0)
				break;
			// A folded match is enough only for a non-zero name space on a case-insensitive mount.
			// Otherwise "README" does not satisfy "readme", and the scan moves to the next entry.
			if (c == 0 && (!(iep[81] != 0 && nocase) ?
			    ntfs_uastrcmp(ntmp, u, iep[80], fname, fnamelen) == 0 : true)) {
				found = true;
				break;
			}
			off += ntfs_le16(iep + 8);
		}
		if (error || found)
			break;
		// Reaching a leaf does not prove the name absent; only the full walk returns ENOENT for
		// that.
		if (!(iep[12] & NTFS_IEFLAG_SUBNODE))
			break;
		error = ntfs_readnode(ntmp, ip, rvap, false, ie_subvcn(iep) * cps, blsize, buf,
		    &first, &size);
	}

	// Pass 2: every entry, depth first. A sound tree reads each block
	// once going down and once more per pop: more reads mean a cycle.
	uint64_t reads = 0, maxreads = 4;
	if (error == 0 && !found) {
		struct ntvattr *avap;
		if (blsize > 0 && ntfs_ntvattrget(ntmp, ip, NTFS_A_INDX, "$I30", 0, &avap) == 0) {
			maxreads += 2 * (avap->va_datalen / blsize);
			ntfs_ntvattrrele(avap);
		}
		error = ntfs_readnode(ntmp, ip, rvap, true, 0, blsize, buf, &first, &size);
		off = first;
		bool root = true;
		uint64_t vcn = 0;
		while (error == 0 && !found) {
			if (!ie_ok(buf, size, off) || reads > maxreads) {
				error = EINVAL;
				break;
			}
			iep = buf + off;
			const size_t next = off + ntfs_le16(iep + 8);
			if (!(iep[12] & NTFS_IEFLAG_LAST) &&
			    ntfs_entrycmp(ntmp, iep, fname, fnamelen) == 0) {
				found = true;
				break;
			}
			if (iep[12] & NTFS_IEFLAG_SUBNODE) {
				if (depth >= NTFS_MAXDEPTH) {
					error = EINVAL;
					break;
				}
				// The entry itself has been compared, so the frame resumes at the one after it.
				// Nothing follows a last entry, so its child simply replaces the node and no frame
				// is used.
				if (!(iep[12] & NTFS_IEFLAG_LAST)) {
					frames[depth].lf_off = next;
					frames[depth].lf_vcn = vcn;
					frames[depth].lf_root = root;
					depth++;
				}
				vcn = ie_subvcn(iep);
				root = false;
				reads++;
				error = ntfs_readnode(ntmp, ip, rvap, false, vcn * cps, blsize, buf, &first,
				    &size);
				off = first;
				continue;
			}
			if (!(iep[12] & NTFS_IEFLAG_LAST)) {
				off = next;
				continue;
			}
			if (depth == 0) {
				error = ENOENT;
				break;
			}
			depth--;
			vcn = frames[depth].lf_vcn;
			root = frames[depth].lf_root;
			reads++;
			// The buffer still holds the child, so the parent must be read back before the saved
			// offset means anything.
			error = ntfs_readnode(ntmp, ip, rvap, root, vcn * cps, blsize, buf, &first, &size);
			off = frames[depth].lf_off;
		}
	}
	if (error) {
		free(buf, M_TEMP);
		ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return error;
	}

	// The attribute the name asks for.
	uint32_t attrtype = NTFS_A_DATA;
	char *attrname = nullptr;
	if (aname != nullptr && anamelen > 0) {
		const char *sub = aname;
		size_t sublen = anamelen;
		// A leading '$' gives an attribute type up to the next colon: "$DATA:s" is that type with
		// the name "s", "$DATA" alone has no name, and a plain "s" keeps the default data type.
		if (aname[0] == '$') {
			size_t tl = 0;
			while (tl < anamelen && aname[tl] != ':')
				tl++;
			uint32_t i;
			for (i = 0; i < ntmp->nv_nattrdefs; i++)
				if ((size_t)ntmp->nv_attrdefs[i].de_namelen == tl &&
				    memcmp(ntmp->nv_attrdefs[i].de_name, aname, tl) == 0)
					break;
			if (i == ntmp->nv_nattrdefs) {
				free(buf, M_TEMP);
				ntfs_ntvattrrele(rvap);
				ntfs_ntput(ip);
				return ENOENT;
			}
			attrtype = ntmp->nv_attrdefs[i].de_type;
			sub = tl < anamelen ? aname + tl + 1 : nullptr;
			sublen = tl < anamelen ? anamelen - tl - 1 : 0;
		}
		if (sub != nullptr && sublen > 0) {
			attrname = (char *)malloc(sublen + 1, M_TEMP, M_WAITOK);
			memcpy(attrname, sub, sublen);
			attrname[sublen] = 0;
		}
	}

	// What the node needs of the entry, so the directory's ntnode can be
	// released before the fetch: an entry naming the directory itself
	// with another attribute must not wait for it.
	const uint64_t ino = ntfs_le32(iep);
	const uint32_t fileflags = ntfs_le32(iep + 72);
	const uint64_t parent = ntfs_le32(iep + 16);
	uint64_t times[4];
	for (int i = 0; i < 4; i++)
		times[i] = ntfs_le64(iep + 24 + 8 * i);
	const uint64_t ie_alloc = ntfs_le64(iep + 56), ie_size = ntfs_le64(iep + 64);
	// iep points into buf, so the fields above had to be copied first.
	free(buf, M_TEMP);
	ntfs_ntvattrrele(rvap);
	ntfs_ntput(ip);

	const bool samename = (attrname == nullptr && fp->fnd_attrname == nullptr) ||
	    (attrname != nullptr && fp->fnd_attrname != nullptr &&
	    strcmp(attrname, fp->fnd_attrname) == 0);
	if (ino == ip->nt_ino && attrtype == fp->fnd_attrtype && samename) {
		if (attrname != nullptr)
			free(attrname, M_TEMP);
		vref(vp);
		*vpp = vp;
		return 0;
	}
	struct vnode *nvp;
	error = ntfs_vgetex(vp->v_mount, ino, attrtype, attrname, LK_EXCLUSIVE,
	    VG_DONTLOADIN | VG_DONTVALIDFN, &nvp);
	if (error) {
		if (attrname != nullptr)
			free(attrname, M_TEMP);
		return error;
	}
	struct fnode *nfp = VTOF(nvp);
	if (attrname != nullptr)
		free(attrname, M_TEMP);
	// An fnode already marked valid keeps its own sizes and times; the entry's values are not laid
	// over them.
	if (nfp->fnd_flags & FN_VALID) {
		*vpp = nvp;
		return 0;
	}
	nfp->fnd_fileflags = fileflags;
	nfp->fnd_parent = parent;
	memcpy(nfp->fnd_times, times, sizeof(times));
	const bool unnamed_data = nfp->fnd_attrtype == NTFS_A_DATA && nfp->fnd_attrname == nullptr;
	// Only the unnamed data of a directory becomes VDIR; its other attributes open as regular
	// files.
	nvp->v_type = ((fileflags & NTFS_FFLAG_DIR) && unnamed_data) ? VDIR : VREG;
	if (unnamed_data) {
		nfp->fnd_size = ie_size;
		nfp->fnd_allocated = ie_alloc;
		nfp->fnd_flags |= FN_PRELOADED;
	} else {
		// The sizes in the index entry describe the unnamed data, so those of another attribute
		// come from the attribute itself.
		error = ntfs_filesize(ntmp, nfp, &nfp->fnd_size, &nfp->fnd_allocated);
		if (error) {
			vput(nvp);
			return error;
		}
	}
	nfp->fnd_flags |= FN_VALID;
	uvm_vnp_setsize(nvp, (off_t)nfp->fnd_size);
	*vpp = nvp;
	return 0;
}

// Finds the entry numbered num, counting permitted names from 0. A null *riep with no error means
// the end. The result points into fnd_dirbuf, which the next call on this fnode overwrites. The
// order is the root's entries, then the blocks in use by rising number, not name order.
int
ntfs_ntreaddir(struct ntfs_volume *ntmp, struct fnode *fp, uint32_t num, uint8_t **riep)
{
	struct ntnode *ip = fp->fnd_nt;
	const uint32_t cps = ntmp->nv_cpsize;
	struct ntvattr *rvap, *bmvap = nullptr, *iavap = nullptr;
	uint8_t *bmp = nullptr;
	size_t bmlen = 0;
	int error;
	*riep = nullptr;

	ntfs_ntget(ip);
	error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXROOT, "$I30", 0, &rvap);
	if (error || (rvap->va_flags & NTFS_AF_INRUN) || rvap->va_datalen < 32) {
		if (error == 0)
			ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return ENOTDIR;
	}
	const uint32_t blsize = ntfs_le32(rvap->va_data + 8);
	if (!blsize_ok(blsize)) {
		ntfs_ntvattrrele(rvap);
		ntfs_ntput(ip);
		return EINVAL;
	}
	// The root's value may have outgrown the buffer kept from an earlier call; the cached position
	// goes with it.
	if (fp->fnd_dirbuf != nullptr && fp->fnd_dirbufalloc <
	    MAX((uint32_t)rvap->va_datalen, blsize)) {
		free(fp->fnd_dirbuf, M_NTFSDIR);
		fp->fnd_dirbuf = nullptr;
		fp->fnd_lastnum = 0;
	}
	if (fp->fnd_dirbuf == nullptr) {
		fp->fnd_dirbufsize = blsize;
		fp->fnd_dirbufalloc = (uint32_t)MAX((size_t)rvap->va_datalen, (size_t)blsize);
		fp->fnd_dirbuf = (uint8_t *)malloc(MAX(fp->fnd_dirbufalloc, 1u), M_NTFSDIR, M_WAITOK);
	}
	uint8_t *buf = fp->fnd_dirbuf;
	const bool blocks = (rvap->va_data[28] & 1) != 0;
	uint32_t c = 1;
	uint64_t alen = 0;
	if (blocks) {
		error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXBITMAP, "$I30", 0, &bmvap);
		if (error == 0)
			error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDX, "$I30", 0, &iavap);
		if (error) {
			error = error == ENOENT ? ENOTDIR : error;
			goto out;
		}
		if (bmvap->va_datalen > NTFS_MAXBITMAP) {
			error = EINVAL;
			goto out;
		}
		bmlen = (size_t)bmvap->va_datalen;
		bmp = (uint8_t *)malloc(MAX(bmlen, 1), M_TEMP, M_WAITOK);
		error = ntfs_readattr(ntmp, ip, NTFS_A_INDXBITMAP, "$I30", 0, bmlen, bmp, nullptr);
		if (error)
			goto out;
		// Clusters per block, rounded up: 4096-byte blocks on 1024-byte clusters give 4, so block
		// 3 starts at byte 12288.
		c = (blsize + cps - 1) / cps;
		alen = iavap->va_datalen;
		if (blsize > fp->fnd_dirbufalloc) {
			error = EINVAL;
			goto out;
		}
	}
	{
		uint32_t attr = NTFS_A_INDXROOT, blnum = 0, cnum = 0;
		size_t off = 32;
		// The cached offset is that of entry fnd_lastnum itself. With 40 cached and 41 wanted, one
		// name is stepped over; an equal or lower number starts again from the root.
		if (fp->fnd_lastnum > 0 && fp->fnd_lastnum < num) {
			attr = fp->fnd_lastattr;
			blnum = fp->fnd_lastblock;
			off = fp->fnd_lastoff;
			cnum = fp->fnd_lastnum;
		}
		for (;;) {
			size_t first, size;
			const bool root = attr == NTFS_A_INDXROOT;
			error = ntfs_readnode(ntmp, ip, rvap, root, (uint64_t)blnum * c * cps, blsize,
			    buf, &first, &size);
			if (error)
				goto out;
			// Zero stands for the start of a block, which is known only once its header is read.
			if (off == 0)
				off = first;
			for (;;) {
				if (!ie_ok(buf, size, off)) {
					error = EINVAL;
					goto out;
				}
				const uint8_t *iep = buf + off;
				if (iep[12] & NTFS_IEFLAG_LAST)
					break;
				if (ntfs_isnamepermitted(ntmp, iep)) {
					if (cnum >= num) {
						fp->fnd_lastnum = cnum;
						fp->fnd_lastoff = (uint32_t)off;
						fp->fnd_lastblock = blnum;
						fp->fnd_lastattr = attr;
						*riep = buf + off;
						goto out;
					}
					cnum++;
				}
				off += ntfs_le16(iep + 8);
			}
			if (!blocks)
				break;
			// Blocks past the bitmap are not in use, whatever the
			// allocation's size claims.
			blnum = root ? 0 : blnum + 1;
			// One bit per block, lowest bit first: block 10 is bit 2 of byte 1.
			while ((uint64_t)blnum * c * cps < alen && (size_t)(blnum >> 3) < bmlen &&
			    !(bmp[blnum >> 3] & (1 << (blnum & 7))))
				blnum++;
			if ((uint64_t)blnum * c * cps >= alen || (size_t)(blnum >> 3) >= bmlen)
				break;
			attr = NTFS_A_INDX;
			off = 0;
		}
		fp->fnd_lastnum = 0;
	}
out:
	if (bmp != nullptr)
		free(bmp, M_TEMP);
	if (iavap != nullptr)
		ntfs_ntvattrrele(iavap);
	if (bmvap != nullptr)
		ntfs_ntvattrrele(bmvap);
	ntfs_ntvattrrele(rvap);
	ntfs_ntput(ip);
	return error;
}

// Records have a fixed size of 528 bytes, so an offset divided by 528 is a record number, and a
// later call can resume from the offset alone.
int
ntfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	struct ntfs_volume *ntmp = ip->nt_vol;
	struct uio *uio = ap->a_uio;
	const off_t off = uio->uio_offset;
	int ncookies = 0, error = 0;
	struct dirent *cde = (struct dirent *)kmem_zalloc(sizeof(*cde), KM_SLEEP);
	static_assert(sizeof(struct dirent) == NTFS_DIRENT_LEN);
	const bool isroot = ip->nt_ino == NTFS_ROOTINO;

	if (uio->uio_offset < 0)
		error = EINVAL;
	if (error == 0 && !isroot && uio->uio_offset < NTFS_DIRENT_LEN &&
	    uio->uio_resid >= NTFS_DIRENT_LEN) {
		cde->d_fileno = ip->nt_ino;
		cde->d_type = DT_DIR;
		cde->d_namlen = 1;
		strlcpy(cde->d_name, ".", sizeof(cde->d_name));
		cde->d_reclen = NTFS_DIRENT_LEN;
		error = uiomove(cde, NTFS_DIRENT_LEN, uio);
		ncookies++;
	}
	if (error == 0 && uio->uio_offset < (isroot ? 1 : 2) * NTFS_DIRENT_LEN &&
	    uio->uio_resid >= NTFS_DIRENT_LEN) {
		memset(cde, 0, sizeof(*cde));
		cde->d_fileno = NTFS_ROOTINO;
		cde->d_type = DT_DIR;
		cde->d_namlen = 2;
		strlcpy(cde->d_name, "..", sizeof(cde->d_name));
		cde->d_reclen = NTFS_DIRENT_LEN;
		error = uiomove(cde, NTFS_DIRENT_LEN, uio);
		ncookies++;
	}
	// The root's listing starts with ".." alone, so its records sit one
	// place earlier.
	const off_t base = (isroot ? 1 : 2);
	if (error == 0 && uio->uio_offset / NTFS_DIRENT_LEN >= base) {
		// Offset 5280 is record 10: entry 8 in an ordinary directory, entry 9 in the root.
		uint32_t num = (uint32_t)(uio->uio_offset / NTFS_DIRENT_LEN - base);
		while (uio->uio_resid >= NTFS_DIRENT_LEN) {
			uint8_t *iep;
			error = ntfs_ntreaddir(ntmp, fp, num, &iep);
			if (error || iep == nullptr)
				break;
			memset(cde, 0, sizeof(*cde));
			// One byte is kept back for the terminator. The name is cut before the first unit that
			// nv_wput has no room for.
			size_t room = sizeof(cde->d_name) - 1, pos = 0;
			for (size_t i = 0; i < iep[80]; i++) {
				const int k = ntmp->nv_wput(cde->d_name + pos, room,
				    ntfs_le16(iep + IE_NAME + 2 * i));
				if (k == 0)
					break;
				pos += (size_t)k;
				room -= (size_t)k;
			}
			cde->d_name[pos] = 0;
			cde->d_namlen = (uint16_t)pos;
			cde->d_fileno = ntfs_le32(iep);
			cde->d_type = (ntfs_le32(iep + 72) & NTFS_FFLAG_DIR) ? DT_DIR : DT_REG;
			cde->d_reclen = NTFS_DIRENT_LEN;
			error = uiomove(cde, NTFS_DIRENT_LEN, uio);
			if (error)
				break;
			ncookies++;
			num++;
		}
	}
	kmem_free(cde, sizeof(*cde));
	if (error == 0 && ap->a_ncookies != nullptr) {
		off_t *cookies = nullptr;
		if (ncookies > 0) {
			// Each cookie is the offset just past its record: a read from 0 gives 528, then 1056.
			// The array passes to the caller, and is null when no record was copied.
			cookies = (off_t *)kmem_alloc((size_t)ncookies * sizeof(off_t), KM_SLEEP);
			for (int i = 0; i < ncookies; i++)
				cookies[i] = (off_t)(uint32_t)(off + (off_t)NTFS_DIRENT_LEN * (i + 1));
		}
		*ap->a_ncookies = ncookies;
		*ap->a_cookies = cookies;
	}
	return error;
}

void
ntfs_toupper_init(void)
{
	ntfs_toupper_tab = nullptr;
	ntfs_toupper_usecount = 0;
	mutex_init(&ntfs_toupper_lock, MUTEX_DEFAULT, IPL_NONE);
}

int
ntfs_toupper_use(struct mount *mp, struct ntfs_volume *)
{
	int error = 0;
	// The lock is held across the disk read, so a second mount waits for the finished table
	// instead of loading another.
	mutex_enter(&ntfs_toupper_lock);
	if (ntfs_toupper_tab == nullptr) {
		uint16_t *tab = (uint16_t *)malloc(NTFS_UPCASE_UNITS * 2, M_NTFSRDATA, M_WAITOK);
		struct vnode *vp;
		error = mp->mnt_op->vfs_vget(mp, (ino_t)NTFS_UPCASEINO, &vp);
		if (error == 0) {
			error = ntfs_readattr(VFSTONTFS(mp), VTONT(vp), NTFS_A_DATA, nullptr, 0,
			    NTFS_UPCASE_UNITS * 2, tab, nullptr);
			vput(vp);
		}
		if (error) {
			free(tab, M_NTFSRDATA);
			mutex_exit(&ntfs_toupper_lock);
			return error;
		}
		// The disk's little-endian units, in place.
		uint8_t *b = (uint8_t *)tab;
		for (size_t i = 0; i < NTFS_UPCASE_UNITS; i++)
			tab[i] = ntfs_le16(b + 2 * i);
		// Set only after the conversion, so ntfs_toupper never indexes a half-made table.
		ntfs_toupper_tab = tab;
	}
	ntfs_toupper_usecount++;
	mutex_exit(&ntfs_toupper_lock);
	return error;
}

// Pairs with one successful ntfs_toupper_use. The last call clears the pointer as well, which
// makes the next use load the table again.
void
ntfs_toupper_unuse(void)
{
	mutex_enter(&ntfs_toupper_lock);
	if (--ntfs_toupper_usecount == 0) {
		free(ntfs_toupper_tab, M_NTFSRDATA);
		ntfs_toupper_tab = nullptr;
	}
	mutex_exit(&ntfs_toupper_lock);
}
