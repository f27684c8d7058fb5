// puffs wire helpers: the mount-argument checks, attribute records in both
// layouts, time-to-live ticks and the old-layout request conversion.

#include "fs/puffs/puffs_msg.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr uint32_t PUFFS_PNODEBUCKETS_DEFAULT = 256;
constexpr int32_t PUFFS_MAXPNODEBUCKETS = 8192;
constexpr size_t PUFFS_FHSIZE_MAX = 1024;
constexpr size_t PUFFS_FH_HDR = 4;

// Prints the limit without the header, so a maximum of 32 shows as 28. msg must take exactly one
// int.
bool
fh_fits(size_t total, size_t max, const char *msg)
{
	if (total <= max)
		return true;
	printf(msg, (int)(max - PUFFS_FH_HDR));
	return false;
}

// Keeps 0x20 to 0x7e and turns every other byte, 0x80 and above included, into a dot.
char
printable(char c)
{
	const unsigned char u = (unsigned char)c;
	return u < 0x20 || u > 0x7e ? '.' : c;
}

} // namespace

// Works on pa in place. A wrong version, unknown flags, nonzero spare words or an oversized handle
// fail with EINVAL, while message length and bucket count are adjusted to fit. After a failure pa
// may already be partly changed.
int
puffs_mntargs_check(struct puffs_mntargs *pa)
{
	if (pa->pa_vers != PUFFSVERSION) {
		printf("puffs_mount: development version mismatch: kernel %d, lib %d\n",
		    PUFFSVERSION, pa->pa_vers);
		return EINVAL;
	}
	if ((pa->pa_flags & ~(uint32_t)PUFFS_KFLAG_MASK) != 0) {
		printf("puffs_mount: invalid KFLAGs 0x%x\n", pa->pa_flags);
		return EINVAL;
	}
	if ((pa->pa_fhflags & ~(uint32_t)PUFFS_FHFLAG_MASK) != 0) {
		printf("puffs_mount: invalid FHFLAGs 0x%x\n", pa->pa_fhflags);
		return EINVAL;
	}
	for (int i = 0; i < 127; i++) {
		if (pa->pa_spare[i] != 0) {
			printf("puffs_mount: pa_spare[%d] = 0x%x\n", i, pa->pa_spare[i]);
			return EINVAL;
		}
	}
	// Overrides whatever size the caller gave for raw handles. The result is nonzero, so the size
	// checks still run, on a total of 4.
	if (pa->pa_fhflags & PUFFS_FHFLAG_RAWFID)
		pa->pa_fhsize = PUFFS_FH_HDR;
	// Zero skips the limits. Otherwise the header counts towards them: a size of 28 makes 32 and
	// just fits NFSv2, while 29 makes 33 and is refused.
	if (pa->pa_fhsize != 0) {
		// A raw handle's data already holds the header.
		const size_t total = (pa->pa_fhflags & PUFFS_FHFLAG_RAWFID) ? pa->pa_fhsize
		    : (size_t)pa->pa_fhsize + PUFFS_FH_HDR;
		if ((pa->pa_fhflags & PUFFS_FHFLAG_NFS2) &&
		    !fh_fits(total, 32, "puffs_mount: fhsize larger than NFSv2 max %d\n"))
			return EINVAL;
		if ((pa->pa_fhflags & PUFFS_FHFLAG_NFS3) &&
		    !fh_fits(total, 64, "puffs_mount: fhsize larger than NFSv3 max %d\n"))
			return EINVAL;
		if (total > PUFFS_FHSIZE_MAX) {
			printf("puffs_mount: handle size %zu too large\n", total);
			return EINVAL;
		}
	}
	// Zero asks for the maximum, so it has to be tested before the lower bound, which would
	// otherwise raise it to the minimum instead.
	if (pa->pa_maxmsglen == 0 || pa->pa_maxmsglen > PUFFS_MSG_MAXSIZE)
		pa->pa_maxmsglen = PUFFS_MSG_MAXSIZE;
	else if (pa->pa_maxmsglen < PUFFS_MSG_MINSIZE)
		pa->pa_maxmsglen = PUFFS_MSG_MINSIZE;
	// Zero picks 256 and 10000 is cut to 8192. The result is at least 1, as the cookie hash needs
	// a nonzero modulus.
	if (pa->pa_nhashbuckets == 0)
		pa->pa_nhashbuckets = PUFFS_PNODEBUCKETS_DEFAULT;
	else if (pa->pa_nhashbuckets < 1)
		pa->pa_nhashbuckets = 1;
	else if (pa->pa_nhashbuckets > PUFFS_MAXPNODEBUCKETS) {
		pa->pa_nhashbuckets = PUFFS_MAXPNODEBUCKETS;
		printf("puffs_mount: using %d hash buckets. adjust puffs_maxpnodebuckets "
		    "for more\n", PUFFS_MAXPNODEBUCKETS);
	}
	// Nothing the server names may put control bytes into listings.
	pa->pa_typename[PUFFS_TYPELEN - 1] = '\0';
	// Both names are terminated before the loops below, which stop only at a NUL.
	pa->pa_mntfromname[sizeof(pa->pa_mntfromname) - 1] = '\0';
	for (char *p = pa->pa_typename; *p != '\0'; p++)
		*p = printable(*p);
	for (char *p = pa->pa_mntfromname; *p != '\0'; p++)
		*p = printable(*p);
	return 0;
}

void
puffs_mntargs_typename(const struct puffs_mntargs *pa, char *buf, size_t len)
{
	// The precision bounds the read even if pa_typename has no terminator. len must exceed
	// PUFFS_TYPEPREFIX_LEN, because the loop starts there and runs to the NUL that snprintf wrote.
	snprintf(buf, len, "puffs|%.*s", (int)(PUFFS_TYPELEN - 1), pa->pa_typename);
	for (char *p = buf + PUFFS_TYPEPREFIX_LEN; *p != '\0'; p++)
		*p = printable(*p);
}

void
puffs_vattr_to_wire(const struct vattr *va, struct puffs_wirevattr *w)
{
	// Clears padding as well as fields, so no leftover memory contents travel with the record.
	memset(w, 0, sizeof(*w));
	w->va_type = va->va_type;
	w->va_mode = va->va_mode;
	w->va_nlink = (uint32_t)va->va_nlink;
	w->va_uid = va->va_uid;
	w->va_gid = va->va_gid;
	w->va_fsid = (uint64_t)va->va_fsid;
	w->va_fileid = (uint64_t)va->va_fileid;
	w->va_size = va->va_size;
	w->va_blocksize = (int32_t)va->va_blocksize;
	// Source and destination are paired by index, so both arrays must list the times in the same
	// order.
	const struct timespec *src[4] = {&va->va_atime, &va->va_mtime, &va->va_ctime,
	    &va->va_birthtime};
	struct puffs_wirets *dst[4] = {&w->va_atime, &w->va_mtime, &w->va_ctime,
	    &w->va_birthtime};
	for (int i = 0; i < 4; i++) {
		dst[i]->tv_sec = src[i]->tv_sec;
		dst[i]->tv_nsec = (int32_t)src[i]->tv_nsec;
	}
	w->va_gen = (uint32_t)va->va_gen;
	w->va_flags = (uint32_t)va->va_flags;
	w->va_rdev = (uint64_t)va->va_rdev;
	w->va_bytes = va->va_bytes;
	w->va_filerev = va->va_filerev;
	w->va_vaflags = va->va_vaflags;
}

void
puffs_vattr_from_wire(const struct puffs_wirevattr *w, struct vattr *va)
{
	// "No value" travels as all ones and comes back as the kernel's VNOVAL.
	va->va_type = (enum vtype)w->va_type;
	va->va_mode = (mode_t)w->va_mode;
	va->va_nlink = (nlink_t)w->va_nlink;
	va->va_uid = (uid_t)w->va_uid;
	va->va_gid = (gid_t)w->va_gid;
	va->va_fsid = (dev_t)w->va_fsid;
	va->va_fileid = (ino_t)w->va_fileid;
	va->va_size = w->va_size;
	va->va_blocksize = w->va_blocksize;
	const struct puffs_wirets *src[4] = {&w->va_atime, &w->va_mtime, &w->va_ctime,
	    &w->va_birthtime};
	struct timespec *dst[4] = {&va->va_atime, &va->va_mtime, &va->va_ctime,
	    &va->va_birthtime};
	for (int i = 0; i < 4; i++) {
		dst[i]->tv_sec = (time_t)src[i]->tv_sec;
		dst[i]->tv_nsec = src[i]->tv_nsec;
	}
	// Going through int32_t extends the sign. 0xffffffff becomes -1 and then all ones in a u_long,
	// which matches VNOVAL; a direct widening to 64 bits would give 0x00000000ffffffff and lose
	// the mark.
	va->va_gen = (u_long)(long)(int32_t)w->va_gen;
	va->va_flags = (u_long)(long)(int32_t)w->va_flags;
	va->va_rdev = (dev_t)w->va_rdev;
	va->va_bytes = w->va_bytes;
	va->va_filerev = w->va_filerev;
	va->va_vaflags = w->va_vaflags;
}

// The old record has narrower fields: fsid, rdev and the seconds keep only their low 32 bits. A
// seconds value of -1 is still -1 after the cut, so "no value" survives there.
void
puffs_vattr_to_old(const struct puffs_wirevattr *w, struct puffs_oldvattr *o)
{
	memset(o, 0, sizeof(*o));
	o->va_type = w->va_type;
	o->va_mode = w->va_mode;
	o->va_nlink = w->va_nlink;
	o->va_uid = w->va_uid;
	o->va_gid = w->va_gid;
	o->va_fsid = (uint32_t)w->va_fsid;
	o->va_fileid = w->va_fileid;
	o->va_size = w->va_size;
	o->va_blocksize = w->va_blocksize;
	o->va_atime = {(int32_t)w->va_atime.tv_sec, w->va_atime.tv_nsec};
	o->va_mtime = {(int32_t)w->va_mtime.tv_sec, w->va_mtime.tv_nsec};
	o->va_ctime = {(int32_t)w->va_ctime.tv_sec, w->va_ctime.tv_nsec};
	o->va_birthtime = {(int32_t)w->va_birthtime.tv_sec, w->va_birthtime.tv_nsec};
	o->va_gen = w->va_gen;
	o->va_flags = w->va_flags;
	o->va_rdev = (uint32_t)w->va_rdev;
	o->va_bytes = w->va_bytes;
	o->va_filerev = w->va_filerev;
	o->va_vaflags = w->va_vaflags;
}

void
puffs_vattr_from_old(const struct puffs_oldvattr *o, struct puffs_wirevattr *w)
{
	memset(w, 0, sizeof(*w));
	w->va_type = o->va_type;
	w->va_mode = o->va_mode;
	w->va_nlink = o->va_nlink;
	w->va_uid = o->va_uid;
	w->va_gid = o->va_gid;
	w->va_fsid = o->va_fsid;
	w->va_fileid = o->va_fileid;
	w->va_size = o->va_size;
	w->va_blocksize = o->va_blocksize;
	// Seconds widen with their sign, so -1 in the old record is -1 in the new one too.
	w->va_atime = {(int64_t)o->va_atime.tv_sec, o->va_atime.tv_nsec};
	w->va_mtime = {(int64_t)o->va_mtime.tv_sec, o->va_mtime.tv_nsec};
	w->va_ctime = {(int64_t)o->va_ctime.tv_sec, o->va_ctime.tv_nsec};
	w->va_birthtime = {(int64_t)o->va_birthtime.tv_sec, o->va_birthtime.tv_nsec};
	w->va_gen = o->va_gen;
	w->va_flags = o->va_flags;
	w->va_rdev = o->va_rdev;
	w->va_bytes = o->va_bytes;
	w->va_filerev = o->va_filerev;
	w->va_vaflags = o->va_vaflags;
}

// Converts a time-to-live to clock ticks, rounding part ticks down and stopping at UINT64_MAX. At
// hz 100, 1 s and 500000000 ns give 100 + 50 = 150, while 9999999 ns alone gives 0. Negative times
// and a hz of zero or less also give 0.
uint64_t
puffs_ttl_ticks(int64_t sec, int32_t nsec, int hz)
{
	if (sec < 0 || nsec < 0 || hz <= 0)
		return 0;
	// Split so that neither product overflows for any 64-bit seconds value.
	const uint64_t maxsec = UINT64_MAX / (uint64_t)hz;
	const uint64_t s = (uint64_t)sec > maxsec ? UINT64_MAX : (uint64_t)sec * (uint64_t)hz;
	const uint64_t n = (uint64_t)nsec * (uint64_t)hz / 1000000000u;
	return s > UINT64_MAX - n ? UINT64_MAX : s + n;
}

bool
puffs_ticks_passed(uint32_t now, uint32_t at)
{
	// The signed difference keeps this right when the counter wraps: now 5 and at 0xfffffffb
	// differ by 10, so the time has passed. Equal values count as passed. The two must lie less
	// than 2^31 ticks apart.
	return (int32_t)(now - at) >= 0;
}

size_t
puffs_msg_dataroom(uint32_t maxmsglen)
{
	// maxmsglen must be at least PUFFS_MSGSTRUCT_MAX, or the unsigned subtraction wraps to a huge
	// room.
	return maxmsglen - PUFFS_MSGSTRUCT_MAX;
}

namespace {

uint16_t
req_optype(const uint8_t *buf)
{
	return ((const struct puffs_req *)buf)->preq_optype;
}

uint16_t
req_class(const uint8_t *buf)
{
	return PUFFSOP_OPCLASS(((const struct puffs_req *)buf)->preq_opclass);
}

void
set_framelen(uint8_t *buf, size_t len)
{
	((struct puffs_req *)buf)->preq_pth.pth_framelen = len;
}

} // namespace

// Turns a request into the old layout in out (large enough for the new
// request); returns 0 and the new length, or ENOENT when the request is one
// that travels unchanged.
int
puffs_convert_request(const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen)
{
	// Read before any length test, so in must hold at least a whole puffs_req.
	const uint16_t cls = req_class(in), op = req_optype(in);
	constexpr size_t head = sizeof(struct puffs_req);
	// Header, name and credentials sit at the same offsets in both layouts and are copied as one
	// block; what follows them differs.
	constexpr size_t cnlen = head + sizeof(struct puffs_wirecn) + sizeof(struct puffs_wirecred);
	if (cls == PUFFSOP_VN && op == PUFFS_VN_LOOKUP && inlen >= sizeof(puffs_vnmsg_lookup)) {
		// Cleared first, so the result slots after the credentials go out as zeros.
		memset(out, 0, PUFFS_OLD_LOOKUP_LEN);
		memcpy(out, in, cnlen);
		*outlen = PUFFS_OLD_LOOKUP_LEN;
	} else if (cls == PUFFSOP_VN && (op == PUFFS_VN_CREATE || op == PUFFS_VN_MKNOD ||
	    op == PUFFS_VN_MKDIR) && inlen >= sizeof(puffs_vnmsg_create)) {
		const auto *c = (const struct puffs_vnmsg_create *)in;
		memset(out, 0, PUFFS_OLD_CREATE_LEN);
		memcpy(out, in, cnlen);
		puffs_vattr_to_old(&c->pvnr_va, (struct puffs_oldvattr *)(out + cnlen));
		*outlen = PUFFS_OLD_CREATE_LEN;
	} else if (cls == PUFFSOP_VN && op == PUFFS_VN_SYMLINK &&
	    inlen >= sizeof(puffs_vnmsg_symlink)) {
		const auto *s = (const struct puffs_vnmsg_symlink *)in;
		memset(out, 0, PUFFS_OLD_SYMLINK_LEN);
		memcpy(out, in, cnlen);
		puffs_vattr_to_old(&s->pvnr_va, (struct puffs_oldvattr *)(out + cnlen));
		// The old attributes are followed by the four-byte cookie slot at 1280, which puts the
		// link text at 1284.
		memcpy(out + 1284, s->pvnr_link, PUFFS_NAMELEN);
		*outlen = PUFFS_OLD_SYMLINK_LEN;
	} else if (cls == PUFFSOP_VN && (op == PUFFS_VN_GETATTR || op == PUFFS_VN_SETATTR) &&
	    inlen >= sizeof(puffs_vnmsg_getattr)) {
		// Setattr is read through getattr's struct as well, so the two requests must share one
		// layout up to the attributes.
		const auto *g = (const struct puffs_vnmsg_getattr *)in;
		memset(out, 0, PUFFS_OLD_GETATTR_LEN);
		memcpy(out, in, head + sizeof(struct puffs_wirecred));
		puffs_vattr_to_old(&g->pvnr_va, (struct puffs_oldvattr *)(out + 128));
		*outlen = PUFFS_OLD_GETATTR_LEN;
	} else if (cls == PUFFSOP_VFS && op == PUFFS_VFS_FHTOVP &&
	    inlen >= sizeof(puffs_vfsmsg_fhtonode)) {
		const auto *f = (const struct puffs_vfsmsg_fhtonode *)in;
		// The handle's length is whatever lies beyond the fixed struct. With 28 such bytes the old
		// request is 68 + 28 = 96 long: 60 copied, 4 each for rdev and data size, then the handle.
		const size_t n = inlen - sizeof(*f);
		memset(out, 0, 68 + n);
		memcpy(out, in, 60);	// header, cookie, type, size
		*(uint32_t *)(out + 60) = (uint32_t)f->pvfsr_fhrdev;
		*(uint32_t *)(out + 64) = f->pvfsr_dsize;
		memcpy(out + 68, f->pvfsr_data, n);
		*outlen = 68 + n;
	} else {
		// Neither out nor outlen has been touched here, so the caller goes on with the original
		// request. A request too short for its struct ends up here as well.
		return ENOENT;
	}
	// The copied header still carries the new layout's length, so it is set to the converted one.
	set_framelen(out, *outlen);
	return 0;
}

// Brings an old-layout reply (rlen bytes) back into the request's own
// buffer (blen bytes, the unconverted request).
int
puffs_convert_reply(const uint8_t *reply, size_t rlen, uint8_t *buf, size_t blen)
{
	constexpr size_t head = sizeof(struct puffs_req);
	if (rlen < head)
		return EINVAL;
	// Taken from the request before the reply's header overwrites it. What gets decoded thus
	// depends on what was asked, not on what the reply claims to be.
	const uint16_t cls = req_class(buf), op = req_optype(buf);
	memcpy(buf, reply, head);
	// buf stays in the new layout, so its frame length is the request's size and not the shorter
	// reply's.
	set_framelen(buf, blen);
	if (cls == PUFFSOP_VN && op == PUFFS_VN_LOOKUP) {
		// A reply with no full body still counts as success: the header has been taken over and
		// the other fields keep the request's values.
		if (rlen < PUFFS_OLD_LOOKUP_LEN)
			return 0;
		auto *l = (struct puffs_vnmsg_lookup *)buf;
		memcpy(&l->pvnr_cn, reply + head, sizeof(l->pvnr_cn));
		// The old results lie back to back: cookie at 1168, type at 1172, size at 1176 and rdev at
		// 1184. rdev goes through a 32-bit local because its old slot has only four bytes.
		memcpy(&l->pvnr_newnode, reply + 1168, 4);
		memcpy(&l->pvnr_vtype, reply + 1172, 4);
		memcpy(&l->pvnr_size, reply + 1176, 8);
		uint32_t rdev;
		memcpy(&rdev, reply + 1184, 4);
		l->pvnr_rdev = rdev;
	} else if (cls == PUFFSOP_VN && (op == PUFFS_VN_CREATE || op == PUFFS_VN_MKNOD ||
	    op == PUFFS_VN_MKDIR)) {
		// Only the new node's cookie comes back; name, credentials and attributes stay as they
		// were sent.
		if (rlen >= PUFFS_OLD_CREATE_LEN)
			memcpy(&((struct puffs_vnmsg_create *)buf)->pvnr_newnode, reply + 1280, 4);
	} else if (cls == PUFFSOP_VN && op == PUFFS_VN_SYMLINK) {
		if (rlen >= PUFFS_OLD_SYMLINK_LEN)
			memcpy(&((struct puffs_vnmsg_symlink *)buf)->pvnr_newnode, reply + 1280, 4);
	} else if (cls == PUFFSOP_VN && op == PUFFS_VN_GETATTR) {
		// Setattr has no branch here, so its reply brings back the header alone.
		if (rlen >= PUFFS_OLD_GETATTR_LEN) {
			struct puffs_oldvattr o;
			// Copied to a local first, so the old record is read with proper alignment wherever
			// the reply buffer starts.
			memcpy(&o, reply + 128, sizeof(o));
			puffs_vattr_from_old(&o, &((struct puffs_vnmsg_getattr *)buf)->pvnr_va);
		}
	} else if (cls == PUFFSOP_VFS && op == PUFFS_VFS_FHTOVP) {
		// 68 is the fixed part that the request conversion writes before the handle. The results
		// fill slots inside it, and the handle in buf is left alone.
		if (rlen >= 68) {
			auto *f = (struct puffs_vfsmsg_fhtonode *)buf;
			memcpy(&f->pvfsr_fhcookie, reply + 44, 4);
			memcpy(&f->pvfsr_fhvtype, reply + 48, 4);
			memcpy(&f->pvfsr_fhsize, reply + 52, 8);
			uint32_t rdev;
			memcpy(&rdev, reply + 60, 4);
			f->pvfsr_fhrdev = rdev;
		}
	}
	return 0;
}

bool
puffs_errno_valid(int32_t rv)
{
	// Zero, meaning success, is valid. Negative values are refused, since the kernel uses some of
	// them internally, such as ERESTART.
	return rv >= 0 && rv <= PUFFS_MAXERRNO;
}
