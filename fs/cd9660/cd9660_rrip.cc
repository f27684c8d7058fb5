// Rock Ridge entries over the System Use Sharing Protocol: detection at
// mount, and one table-driven walk of a record's System Use area (with its
// continuation areas) for attributes, names and link targets. Lengths
// written on the medium are never trusted: an entry that does not fit
// what is left of its area, or is too short for the fields its handler
// reads, ends the area; continuation areas are bounded in number, so a
// chain that names itself ends.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/cd9660/cd9660.h"
#include "kern/init_sysctl_base.h"

namespace {

// The values up to 0x80 match the flag byte of the RR entry, which cd9660_rrip_idflag masks
// straight into rr_wanted, so they cannot be renumbered; those above are private to the walk.
constexpr uint32_t RR_PX = 0x1, RR_PN = 0x2, RR_SL = 0x4, RR_NM = 0x8, RR_CL = 0x10,
    RR_PL = 0x20, RR_RE = 0x40, RR_TF = 0x80, RR_RR = 0x100, RR_ER = 0x200, RR_CE = 0x400,
    RR_ST = 0x1000;
// More continuation areas than any honest record needs.
constexpr int RR_MAXCONT = 32;

// State that cd9660_rrip_loop shares with its handlers. The entry points zero it and fill in just
// what their table's handlers use, so the other pointers are null.
struct iso_rrip_analyze {
	struct cd9660_node *rr_node;
	// Bits still sought; the walk ends when none is left.
	uint32_t rr_wanted;
	uint64_t rr_ce_block;
	uint64_t rr_ce_offset;
	uint32_t rr_ce_length;
	struct cd9660_mnt *rr_mnt;
	// Set only for a name walk, which is how cd9660_rrip_idflag tells one.
	uint64_t *rr_number;
	char	*rr_outbuf;
	uint16_t *rr_outlen;
	uint16_t rr_outmax;
	// The next component joins on with no '/' before it.
	int	rr_cont;
	const uint8_t *rr_isodir;
	int	rr_bad;		// an entry was malformed: the walk ends
	int	rr_nmfailed;	// a name piece failed: the plain name stands
};

// A handler sees the entry and its length (at least 4, inside its area);
// it returns the bits it found.
typedef int (*rrip_fn)(const uint8_t *p, int len, struct iso_rrip_analyze *);
typedef void (*rrip_deffn)(const uint8_t *isodir, struct iso_rrip_analyze *);

struct rrip_table {
	char	sig[2];
	rrip_fn func;
	rrip_deffn deffunc;
	uint32_t result;
};

// Returning 0 leaves the entry's bit out of the result, so the row's default, if it has one, can
// still replace what was half read.
int
rrip_bad(struct iso_rrip_analyze *ana)
{
	ana->rr_bad = 1;
	return 0;
}

int
cd9660_rrip_attr(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 32)
		return rrip_bad(ana);
	ana->rr_node->i_mode = isonum_731(p + 4);
	ana->rr_node->i_links = isonum_731(p + 12);
	ana->rr_node->i_uid = isonum_731(p + 20);
	ana->rr_node->i_gid = isonum_731(p + 28);
	ana->rr_wanted &= ~RR_PX;
	return RR_PX;
}

void
cd9660_rrip_defattr(const uint8_t *isodir, struct iso_rrip_analyze *ana)
{
	printf("RRIP without PX field?\n");
	cd9660_defattr(isodir, ana->rr_node, nullptr);
}

int
cd9660_rrip_device(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 16)
		return rrip_bad(ana);
	uint32_t high = isonum_731(p + 4), low = isonum_731(p + 12);
	// With both halves present the major number goes into bits 8 to 19: high 4 and low 2 give
	// 0x402.
	ana->rr_node->i_rdev = high == 0 ? (dev_t)low :
	    (dev_t)((low & 0xfff000ff) | ((high << 8) & 0x000fff00));
	ana->rr_wanted &= ~RR_PN;
	return RR_PN;
}

int
cd9660_rrip_tstamp(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 5)
		return rrip_bad(ana);
	const uint8_t flags = p[4];
	const int sz = (flags & 0x80) ? 17 : 7;
	const uint8_t *ptime = p + 5;
	const uint8_t *end = p + len;
	struct cd9660_node *ip = ana->rr_node;
	// Stamps lie in flag-bit order with absent ones left out. In the short form flags 0x0f put the
	// skipped stamp at 5, modification at 12, access at 19 and the change time at 26.
	if (flags & 0x01)
		ptime += sz;
	if (flags & 0x02) {
		if (ptime + sz > end)
			return rrip_bad(ana);
		if (sz == 7)
			cd9660_tstamp_conv7(ptime, &ip->i_mtime);
		else
			cd9660_tstamp_conv17(ptime, &ip->i_mtime);
		ptime += sz;
	} else {
		ip->i_mtime.tv_sec = 0;
		ip->i_mtime.tv_nsec = 0;
	}
	// An absent access or change time copies the modification time, which is therefore settled
	// first.
	for (int bit = 0x04; bit <= 0x08; bit <<= 1) {
		struct timespec *t = bit == 0x04 ? &ip->i_atime : &ip->i_ctime;
		if (flags & bit) {
			if (ptime + sz > end)
				return rrip_bad(ana);
			if (sz == 7)
				cd9660_tstamp_conv7(ptime, t);
			else
				cd9660_tstamp_conv17(ptime, t);
			ptime += sz;
		} else
			*t = ip->i_mtime;
	}
	ana->rr_wanted &= ~RR_TF;
	return RR_TF;
}

void
cd9660_rrip_deftstamp(const uint8_t *isodir, struct iso_rrip_analyze *ana)
{
	cd9660_deftstamp(isodir, ana->rr_node, nullptr);
}

// Appends to the output; false (and the output emptied) when it would pass
// the limit.
bool
rrip_append(struct iso_rrip_analyze *ana, const char *s, size_t n)
{
	// A total equal to the limit still fits; no terminator is written, so *rr_outlen alone bounds
	// the text.
	if (*ana->rr_outlen + n > ana->rr_outmax) {
		*ana->rr_outlen = 0;
		return false;
	}
	memcpy(ana->rr_outbuf + *ana->rr_outlen, s, n);
	*ana->rr_outlen = (uint16_t)(*ana->rr_outlen + n);
	return true;
}

int
cd9660_rrip_altname(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 5)
		return rrip_bad(ana);
	// Once a piece failed, later pieces would give a fragment of a name.
	if (ana->rr_nmfailed)
		return 0;
	const char *inbuf;
	size_t wlen;
	switch (p[4]) {
	case 0:
	case 0x01:
		inbuf = (const char *)p + 5;
		wlen = (size_t)(len - 5);
		break;
	case 0x02:
		inbuf = ".";
		wlen = 1;
		break;
	case 0x04:
		inbuf = "..";
		wlen = 2;
		break;
	case 0x20:
		inbuf = hostname;
		wlen = strlen(inbuf);
		break;
	default:
		printf("RRIP with incorrect NM flags?\n");
		wlen = (size_t)ana->rr_outmax + 1;
		inbuf = "";
		break;
	}
	if (wlen > ana->rr_outmax || !rrip_append(ana, inbuf, wlen)) {
		*ana->rr_outlen = 0;
		// The walk goes on for links and RE, but with RR_NM missing from the result
		// cd9660_rrip_defname supplies the plain name at the end.
		ana->rr_nmfailed = 1;
		ana->rr_wanted &= ~RR_NM;
		return 0;
	}
	// Flag 0x01 says that more follows: "long" with it and then "name" without it give "longname".
	// A name left unfinished is replaced by the plain one.
	if (!(p[4] & 0x01)) {
		ana->rr_wanted &= ~RR_NM;
		return RR_NM;
	}
	return 0;
}

void
cd9660_rrip_defname(const uint8_t *isodir, struct iso_rrip_analyze *ana)
{
	const int namelen = isodir[ISO_DR_NAMELEN];
	const uint8_t *name = isodir + ISO_DR_NAME;
	if (namelen == 1 && name[0] == 0) {
		strlcpy(ana->rr_outbuf, ".", 2);
		*ana->rr_outlen = 1;
	} else if (namelen == 1 && name[0] == 1) {
		strlcpy(ana->rr_outbuf, "..", 3);
		*ana->rr_outlen = 2;
	} else
		isofntrans(name, namelen, ana->rr_outbuf, ana->rr_outlen, 1, 0,
		    isodir[ISO_DR_FLAGS] & ISO_FILE_ASSOC, ana->rr_mnt->im_joliet);
}

// Block 50 with a shift of 11 gives 102400, a number in the same form as isodirino's, so the
// lookup can compare and fetch it.
int
cd9660_rrip_pclink(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 8)
		return rrip_bad(ana);
	*ana->rr_number = (uint64_t)isonum_731(p + 4) << ana->rr_mnt->im_blkshift;
	ana->rr_wanted &= ~(RR_CL | RR_PL);
	return *p == 'C' ? RR_CL : RR_PL;
}

int
cd9660_rrip_reldir(const uint8_t *, int, struct iso_rrip_analyze *ana)
{
	*ana->rr_outlen = 0;
	// Ends the walk; cd9660_lookup passes over a record whose name is empty.
	ana->rr_wanted = 0;
	// Found, so no fallback gives the record a name again.
	return RR_RE | RR_NM | RR_CL | RR_PL;
}

int
cd9660_rrip_idflag(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 5)
		return rrip_bad(ana);
	// Drops entries that the record says it lacks. Wanting PX, PN and TF is 0x83; a flag byte of
	// 0x89 leaves 0x81, so PN is no longer awaited. Bits above the byte are kept.
	ana->rr_wanted &= p[4] | ~0xffu;
	// Announcing RE hides the record from names, as RE itself does.
	if ((p[4] & RR_RE) && ana->rr_number != nullptr) {
		*ana->rr_outlen = 0;
		ana->rr_wanted = 0;
		return RR_RE | RR_NM | RR_CL | RR_PL;
	}
	return 0;
}

int
cd9660_rrip_cont(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 24)
		return rrip_bad(ana);
	// Noted only; the loop goes there once this area is done, after checking the values. A second
	// CE in the area replaces the first.
	ana->rr_ce_block = isonum_731(p + 4);
	ana->rr_ce_offset = isonum_731(p + 12);
	ana->rr_ce_length = isonum_731(p + 20);
	return RR_CE;
}

int
cd9660_rrip_stop(const uint8_t *, int, struct iso_rrip_analyze *)
{
	// Ends the current area, not the walk: a continuation noted before it is still followed.
	return RR_ST;
}

bool
rrip_extref_ok(const uint8_t *p, int len)
{
	if (len < 8 || p[7] != 1)
		return false;
	const int idlen = p[4];
	if (8 + idlen > len)
		return false;
	const char *id = (const char *)p + 8;
	return (idlen == 9 && memcmp(id, "IEEE_1282", 9) == 0) ||
	    (idlen == 10 && (memcmp(id, "IEEE_P1282", 10) == 0 || memcmp(id, "RRIP_1991A", 10) == 0));
}

int
cd9660_rrip_extref(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (!rrip_extref_ok(p, len))
		return 0;
	ana->rr_wanted &= ~RR_ER;
	return RR_ER;
}

// Builds the target from components of a flag byte, a length byte and text. A ".." component
// followed by a plain "lib" gives "..", then "/", then "lib". The output and rr_cont carry over to
// a following SL entry.
int
cd9660_rrip_slink(const uint8_t *p, int len, struct iso_rrip_analyze *ana)
{
	if (len < 5)
		return rrip_bad(ana);
	const uint8_t *pcomp = p + 5, *pend = p + len;
	struct mount *mp = ana->rr_mnt->im_mp;
	for (; pcomp < pend;) {
		if (pcomp + 2 > pend || pcomp + 2 + pcomp[1] > pend) {
			// A component past its entry: no target.
			*ana->rr_outlen = 0;
			ana->rr_wanted = 0;
			return 0;
		}
		const uint8_t cflags = pcomp[0], clen = pcomp[1];
		if (!ana->rr_cont && !rrip_append(ana, "/", 1))
			goto toolong;
		ana->rr_cont = 0;
		const char *inbuf;
		size_t wlen;
		switch (cflags) {
		case 0x01:
			ana->rr_cont = 1;
			[[fallthrough]];
		case 0:
			inbuf = (const char *)pcomp + 2;
			wlen = clen;
			break;
		case 0x02:
			inbuf = ".";
			wlen = 1;
			break;
		case 0x04:
			inbuf = "..";
			wlen = 2;
			break;
		case 0x08:
			// From the root: what came before goes, the next
			// component begins with '/'.
			*ana->rr_outlen = 0;
			ana->rr_cont = 0;
			// The continue passes by the step at the foot of the loop, so it is taken here.
			pcomp += 2 + clen;
			continue;
		case 0x10:
			*ana->rr_outlen = 0;
			inbuf = mp != nullptr ? mp->mnt_stat.f_mntonname : "";
			wlen = strlen(inbuf);
			break;
		case 0x20:
			inbuf = hostname;
			wlen = strlen(inbuf);
			break;
		default:
			printf("RRIP with incorrect flags?");
			*ana->rr_outlen = 0;
			ana->rr_wanted = 0;
			return 0;
		}
		if (!rrip_append(ana, inbuf, wlen))
			goto toolong;
		pcomp += 2 + clen;
	}
	// The target goes on in the next SL entry.
	if (p[4] != 0)
		return 0;
	// Only a final entry reports success; without it cd9660_rrip_getsymname returns 0 even if some
	// text was stored.
	ana->rr_wanted &= ~RR_SL;
	return RR_SL;
toolong:
	*ana->rr_outlen = 0;
	ana->rr_wanted = 0;
	return 0;
}

const struct rrip_table rrip_table_analyze[] = {
	{{'P', 'X'}, cd9660_rrip_attr, cd9660_rrip_defattr, RR_PX},
	{{'T', 'F'}, cd9660_rrip_tstamp, cd9660_rrip_deftstamp, RR_TF},
	{{'P', 'N'}, cd9660_rrip_device, nullptr, RR_PN},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, RR_RR},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, RR_CE},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, RR_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

// The NM row must stay first: cd9660_rrip_getname steps past it for "." and "..".
const struct rrip_table rrip_table_getname[] = {
	{{'N', 'M'}, cd9660_rrip_altname, cd9660_rrip_defname, RR_NM},
	{{'C', 'L'}, cd9660_rrip_pclink, nullptr, RR_CL | RR_PL},
	{{'P', 'L'}, cd9660_rrip_pclink, nullptr, RR_CL | RR_PL},
	{{'R', 'E'}, cd9660_rrip_reldir, nullptr, RR_RE},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, RR_RR},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, RR_CE},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, RR_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

const struct rrip_table rrip_table_getsymname[] = {
	{{'S', 'L'}, cd9660_rrip_slink, nullptr, RR_SL},
	{{'R', 'R'}, cd9660_rrip_idflag, nullptr, RR_RR},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, RR_CE},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, RR_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

const struct rrip_table rrip_table_extref[] = {
	{{'E', 'R'}, cd9660_rrip_extref, nullptr, RR_ER},
	{{'C', 'E'}, cd9660_rrip_cont, nullptr, RR_CE},
	{{'S', 'T'}, cd9660_rrip_stop, nullptr, RR_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

// Where the System Use area of a record begins; the record's end is its
// end. Null when the area is empty or the record is too short for it.
const uint8_t *
susp_start(const uint8_t *isodir, const struct cd9660_mnt *imp)
{
	const int namelen = isodir[ISO_DR_NAMELEN];
	// The name is padded so that the area starts at an even offset: a 1-byte name gives 33 + 1 =
	// 34, an 8-byte one 33 + 8 + 1 = 42.
	int off = ISO_DR_NAME + namelen + ((namelen & 1) == 0 ? 1 : 0);
	if (namelen == 1 && isodir[ISO_DR_NAME] == 0 &&
	    isonum_731(isodir + ISO_DR_EXTENT) == imp->im_rootextent)
		off += imp->im_suspskip_root;
	else
		off += imp->im_suspskip;
	return isodir + off;
}

// Walks the record's own area, then its continuations, handing entries to the table's handlers,
// and at the end runs the defaults of rows that found nothing. isodir must stay in memory
// throughout, as the defaults read it again.
int
cd9660_rrip_loop(const uint8_t *isodir, struct iso_rrip_analyze *ana,
    const struct rrip_table *table)
{
	struct cd9660_mnt *imp = ana->rr_mnt;
	const uint8_t *phead = susp_start(isodir, imp);
	const uint8_t *pend = isodir + isodir[ISO_DR_LENGTH];
	struct buf *bp = nullptr;
	int result = 0;
	int areas = 0;
	ana->rr_isodir = isodir;
	ana->rr_bad = 0;
	for (;;) {
		ana->rr_ce_length = 0;
		// A start at or past pend makes the area empty, leaving just the defaults.
		while (phead + 4 <= pend && !ana->rr_bad) {
			const int len = phead[2];
			// A length under 4 would not cover the header, and zero would loop for ever.
			if (len < 4 || len > pend - phead)
				break;
			if (phead[3] == 1) {
				const struct rrip_table *ptable;
				for (ptable = table; ptable->func != nullptr; ptable++)
					if (phead[0] == ptable->sig[0] && phead[1] == ptable->sig[1])
						break;
				if (ptable->func != nullptr) {
					result |= ptable->func(phead, len, ana);
					if (!ana->rr_wanted)
						break;
					if (result & RR_ST) {
						// Cleared so that it does not cut short the next area as well.
						result &= ~RR_ST;
						break;
					}
				}
			}
			phead += len;
		}
		if (!ana->rr_wanted || ana->rr_bad || ana->rr_ce_length == 0 ||
		    ++areas > RR_MAXCONT)
			break;
		// A continuation must lie in one block of the volume. The sum is made in 64 bits, so two
		// large 32-bit values cannot wrap past the test.
		if (ana->rr_ce_block >= imp->im_volblocks ||
		    ana->rr_ce_offset + ana->rr_ce_length > imp->im_blksize)
			break;
		if (bp != nullptr)
			brelse(bp, 0);
		int error = bread(imp->im_devvnode,
		    (daddr_t)(ana->rr_ce_block << (imp->im_blkshift - DEV_BSHIFT)),
		    (int)imp->im_blksize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			bp = nullptr;
			break;
		}
		phead = (const uint8_t *)bp->b_data + ana->rr_ce_offset;
		pend = phead + ana->rr_ce_length;
	}
	if (bp != nullptr)
		brelse(bp, 0);
	// This also runs after a malformed entry or a failed read, so a node still gets a mode and
	// times.
	for (const struct rrip_table *ptable = table; ptable->func != nullptr; ptable++)
		if (ptable->deffunc != nullptr && !(ptable->result & result))
			ptable->deffunc(isodir, ana);
	return result;
}

} // namespace

int
cd9660_rrip_offset(const uint8_t *isodir, struct cd9660_mnt *imp)
{
	static const uint8_t sp[] = {'S', 'P', 7, 1, 0xbe, 0xef};
	const int reclen = isodir[ISO_DR_LENGTH];
	const uint8_t *p;
	imp->im_suspskip_root = 0;
	// SP is sought at 34, right after a 1-byte name, or 15 bytes further on; that gap is kept as
	// the root's own skip. Seven bytes must fit, as p[6] is returned.
	if (reclen >= 34 + 7 && memcmp(isodir + 34, sp, 6) == 0)
		p = isodir + 34;
	else if (reclen >= 49 + 7 && memcmp(isodir + 49, sp, 6) == 0) {
		imp->im_suspskip_root = 15;
		p = isodir + 49;
	} else
		return -1;
	struct iso_rrip_analyze ana;
	memset(&ana, 0, sizeof(ana));
	ana.rr_mnt = imp;
	ana.rr_wanted = RR_ER;
	// The SP entry sits at the area's start: the walk sees it too.
	const int saved = imp->im_suspskip;
	imp->im_suspskip = 0;
	int result = cd9660_rrip_loop(isodir, &ana, rrip_table_extref);
	imp->im_suspskip = saved;
	// SP alone is not enough: a known ER identifier must be found too.
	if (!(result & RR_ER))
		return -1;
	return p[6];
}

int
cd9660_rrip_analyze(const uint8_t *isodir, struct cd9660_node *inop, struct cd9660_mnt *imp)
{
	struct iso_rrip_analyze ana;
	memset(&ana, 0, sizeof(ana));
	ana.rr_node = inop;
	ana.rr_mnt = imp;
	ana.rr_wanted = RR_PX | RR_PN | RR_TF;
	return cd9660_rrip_loop(isodir, &ana, rrip_table_analyze);
}

// outbuf takes up to 255 bytes of name. The caller sets *inump beforehand, since it changes only
// on a CL or PL entry.
int
cd9660_rrip_getname(const uint8_t *isodir, char *outbuf, uint16_t *outlen, uint64_t *inump,
    struct cd9660_mnt *imp)
{
	struct iso_rrip_analyze ana;
	memset(&ana, 0, sizeof(ana));
	ana.rr_outbuf = outbuf;
	ana.rr_outlen = outlen;
	ana.rr_outmax = 255;
	ana.rr_number = inump;
	ana.rr_mnt = imp;
	*outlen = 0;
	ana.rr_wanted = RR_NM | RR_CL | RR_PL | RR_RE;
	const struct rrip_table *tab = rrip_table_getname;
	const int namelen = isodir[ISO_DR_NAMELEN];
	if (namelen == 1 && (isodir[ISO_DR_NAME] == 0 || isodir[ISO_DR_NAME] == 1)) {
		// "." and "..": the plain name, but the links still apply.
		cd9660_rrip_defname(isodir, &ana);
		ana.rr_wanted &= ~RR_NM;
		tab++;
	}
	return cd9660_rrip_loop(isodir, &ana, tab);
}

// Returns RR_SL for a complete target, else 0. outbuf must hold 1024 bytes, and the text has no
// terminator.
int
cd9660_rrip_getsymname(const uint8_t *isodir, char *outbuf, uint16_t *outlen,
    struct cd9660_mnt *imp)
{
	struct iso_rrip_analyze ana;
	memset(&ana, 0, sizeof(ana));
	ana.rr_outbuf = outbuf;
	ana.rr_outlen = outlen;
	ana.rr_outmax = 1024;
	ana.rr_mnt = imp;
	ana.rr_cont = 1;	// no '/' before the first component
	*outlen = 0;
	ana.rr_wanted = RR_SL;
	return cd9660_rrip_loop(isodir, &ana, rrip_table_getsymname) & RR_SL;
}
