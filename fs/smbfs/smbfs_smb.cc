// The file system's SMB commands: searches, attribute lookup of one name,
// open, create, close, delete, rename, directories, size and time changes
// and the share's space.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_subr.h"
#include "fs/smbfs/smbfs.h"

// Builds SMB requests for nodes of a mounted share, sends them and parses the replies into nodes,
// attributes or statvfs numbers. A command allocates a request, fills its word block and then its
// byte block, sends it, reads the reply and releases the request on success and failure alike.
// Directory searches keep their state in a smbfs_fctx between calls: smbfs_findopen sets it up,
// smbfs_findnext fetches replies and hands out one entry per call, and smbfs_findclose ends the
// search and frees it. The single-name lookup runs on that same path. Commands on an open file use
// the node's n_fid, so the open must come first.
MALLOC_DECLARE(M_SMBFSDATA);

namespace {

constexpr uint8_t SMB_DT_ASCII = 0x04;
constexpr uint16_t SMB_TRANS2_FIND_FIRST2 = 1, SMB_TRANS2_FIND_NEXT2 = 2,
    SMB_TRANS2_QUERY_FS_INFORMATION = 3, SMB_TRANS2_SET_PATH_INFORMATION = 6,
    SMB_TRANS2_SET_FILE_INFORMATION = 8;
constexpr uint16_t SMB_INFO_STANDARD = 1, SMB_SFILEINFO_BASIC_INFO = 0x101,
    SMB_SFILEINFO_END_OF_FILE_INFO = 0x104, SMB_SFILEINFO_BASIC_INFORMATION = 1004;
constexpr uint8_t SMB_COM_SET_INFORMATION2 = 0x22;
// The first size that no longer fits the 32-bit offset of a core write; 0xffffffff is the last
// that does.
constexpr uint64_t SMB_4GB = 0x100000000ULL;
constexpr uint8_t SMB_COM_OPEN = 0x02, SMB_COM_CREATE = 0x0f,
    SMB_COM_QUERY_INFORMATION_DISK = 0x80;
constexpr uint8_t SMB_DT_VARIABLE = 0x05;
// An entry is the 21-byte resume key, 1 byte of attributes, 2 of time, 2 of date, 4 of size and 13
// of name: 21 + 1 + 2 + 2 + 4 + 13 = 43.
constexpr int SMB_SEARCH_ENTRY = 43, SMB_SKEYLEN = 21;
// Longest name kept from a reply; the buffer in the search context has one byte more for the
// terminating NUL.
constexpr int SMBFS_NAMEBUF = 255;

// Gives the connection of the node's share, where the negotiated dialect, capabilities, time zone
// and transfer size are found.
struct smb_vc *
vcof(struct smbnode *np)
{
	return SSTOVC(np->n_mount->sm_share);
}

struct smb_share *
ssof(struct smbnode *np)
{
	return np->n_mount->sm_share;
}

// A request carrying the path of a node (and a name below it) as its bytes.
int
path_request(struct smbnode *np, const char *name, int nmlen, uint8_t cmd,
    const uint16_t *words, int nwords, struct smb_cred *scred, struct smb_rq **rqpp)
{
	// On success the caller owns the request and must call smb_rq_done; on failure it is already
	// released and *rqpp is left untouched.
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssof(np)), cmd, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	// The word block has to be closed before the byte block is opened, since the path belongs to
	// the byte block. With nwords 0 the loop does not run, so words may then be null.
	smb_rq_wstart(rqp);
	for (int i = 0; i < nwords; i++)
		mb_put_uint16le(mbp, words[i]);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, SMB_DT_ASCII);
	// A null name with length 0 yields the path of np itself; otherwise the name is placed below
	// np.
	error = smbfs_fullpath(mbp, vcof(np), np, name, nmlen);
	if (error) {
		smb_rq_done(rqp);
		return error;
	}
	smb_rq_bend(rqp);
	*rqpp = rqp;
	return 0;
}

// Serves commands whose reply holds nothing but a status: builds the request with path_request,
// sends it and releases it whatever the outcome.
int
simple_path_request(struct smbnode *np, const char *name, int nmlen, uint8_t cmd,
    const uint16_t *words, int nwords, struct smb_cred *scred)
{
	struct smb_rq *rqp;
	int error = path_request(np, name, nmlen, cmd, words, nwords, scred, &rqp);
	if (error)
		return error;
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter: 0x34 0x12 gives 0x1234. There is no bounds check here or in the two wider readers;
// callers compare the offset with the buffer length first.
uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
le32(const uint8_t *p)
{
	// Each byte is widened to unsigned before the shift; a top byte of 0x80 or more shifted by 24
	// as a plain int would reach the sign bit.
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int64_t
le64(const uint8_t *p)
{
	return (int64_t)((uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32);
}

// Fetches the next batch of entries with FIND_FIRST2 or FIND_NEXT2, chosen by SMBFS_RDD_FINDFIRST.
// The reply data replace f_buf, and f_ecnt and f_eofs restart for smbfs_findnext to walk. It is
// called only when f_ecnt is 0, so no unread entry is lost with the old buffer.
int
t2_request_find(struct smbfs_fctx *ctx)
{
	struct smb_vc *vcp = SSTOVC(ctx->f_ssp);
	const bool first = (ctx->f_flags & SMBFS_RDD_FINDFIRST) != 0;
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ctx->f_ssp),
	    first ? SMB_TRANS2_FIND_FIRST2 : SMB_TRANS2_FIND_NEXT2, ctx->f_scred, &t2p);
	if (error)
		return error;
	struct mbchain *mbp = &t2p->t2_tparam;
	mb_init(mbp);
	// A one-name lookup has the server close the search after its answer.
	uint16_t flags = 10;
	if (ctx->f_flags & SMBFS_RDD_FINDSINGLE) {
		flags = 11;
		// With the search closed by the server, smbfs_findclose must not send a close for it.
		ctx->f_flags |= SMBFS_RDD_NOCLOSE;
	}
	if (first) {
		mb_put_uint16le(mbp, ctx->f_attrmask);
		mb_put_uint16le(mbp, (uint16_t)ctx->f_limit);
		mb_put_uint16le(mbp, flags);
		mb_put_uint16le(mbp, ctx->f_infolevel);
		mb_put_uint32le(mbp, 0);
		error = smbfs_fullpath(mbp, vcp, ctx->f_dnp, ctx->f_wildcard, ctx->f_wclen);
		if (error) {
			smb_t2_done(t2p);
			return error;
		}
	} else {
		// The continuation puts the search id first and the flags after the level and resume key,
		// unlike the first request. The order is fixed by the protocol.
		mb_put_uint16le(mbp, ctx->f_Sid);
		mb_put_uint16le(mbp, (uint16_t)ctx->f_limit);
		mb_put_uint16le(mbp, ctx->f_infolevel);
		mb_put_uint32le(mbp, 0);
		mb_put_uint16le(mbp, flags);
		// The server resumes after the last name of the previous reply, sent with its NUL. Without
		// a saved name an empty string goes out instead.
		if (ctx->f_rname != nullptr)
			mb_put_mem(mbp, ctx->f_rname, strlen(ctx->f_rname) + 1, MB_COPY_SYSTEM);
		else
			mb_put_uint8(mbp, 0);
	}
	// The longest parameter reply is that of the first request: search id, entry count, end flag,
	// one skipped word and the last name's offset, 5 words of 2 bytes. A continuation has no
	// search id and needs 8.
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = (uint16_t)MIN(vcp->vc_txmax, 0xffff);
	error = smb_t2_request(t2p);
	if (error) {
		smb_t2_done(t2p);
		return error;
	}
	struct mdchain *mdp = &t2p->t2_rparam;
	uint16_t tw, ecnt, eos, lno;
	// Only the first reply begins with the search id; reading it on a continuation would shift the
	// fields that follow.
	if (first) {
		if ((error = md_get_uint16le(mdp, &tw)) != 0)
			goto bad;
		ctx->f_Sid = tw;
	}
	if ((error = md_get_uint16le(mdp, &ecnt)) != 0 ||
	    (error = md_get_uint16le(mdp, &eos)) != 0 ||
	    (error = md_get_uint16le(mdp, &tw)) != 0 ||
	    (error = md_get_uint16le(mdp, &lno)) != 0)
		goto bad;
	// At the end of the search there is nothing more to fetch and nothing left to close.
	// SMBFS_RDD_EOF makes later smbfs_findnext calls return ENOENT without asking the server
	// again.
	if (eos || ecnt == 0)
		ctx->f_flags |= SMBFS_RDD_EOF | SMBFS_RDD_NOCLOSE;
	if (ecnt == 0) {
		smb_t2_done(t2p);
		return ENOENT;
	}
	{
		// The entries are walked by offset: the data are kept flat.
		mdp = &t2p->t2_rdata;
		const int total = mdp->md_top != nullptr ? m_length(mdp->md_top) : 0;
		if (ctx->f_buf != nullptr)
			free(ctx->f_buf, M_SMBFSDATA);
		// The size is raised to at least 1 so that a reply without data still gets a valid buffer;
		// f_buflen stays 0, and the length checks in smbfs_findnext then reject the entry.
		ctx->f_buf = (uint8_t *)malloc((u_long)MAX(total, 1), M_SMBFSDATA, M_WAITOK);
		ctx->f_buflen = total;
		if (total > 0 && (error = md_get_mem(mdp, (char *)ctx->f_buf, (size_t)total,
				      MB_COPY_SYSTEM)) != 0)
			goto bad;
	}
	smb_t2_done(t2p);
	ctx->f_rnameofs = lno;
	ctx->f_ecnt = ecnt;
	// Clearing SMBFS_RDD_FINDFIRST turns the next fetch into a continuation. Clearing
	// SMBFS_RDD_GOTRNAME lets the walk of this batch replace the resume name, which belongs to the
	// batch before.
	ctx->f_flags &= ~(SMBFS_RDD_FINDFIRST | SMBFS_RDD_GOTRNAME);
	ctx->f_eofs = 0;
	return 0;
bad:
	smb_t2_done(t2p);
	return error == 0 ? EBADRPC : error;
}

// The core SEARCH: 43-byte entries, resumed by the last entry's key.
int
search_request(struct smbfs_fctx *ctx)
{
	struct smb_vc *vcp = SSTOVC(ctx->f_ssp);
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ctx->f_ssp), SMB_COM_SEARCH, ctx->f_scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	// Limits the request to the entries that fit one reply, but asks for at least one. With
	// vc_txmax 1024, (1024 - 35) / 43 gives 23.
	const int fit = MAX((vcp->vc_txmax - 35) / SMB_SEARCH_ENTRY, 1);
	mb_put_uint16le(mbp, (uint16_t)MIN(ctx->f_limit, fit));
	mb_put_uint16le(mbp, ctx->f_attrmask);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, SMB_DT_ASCII);
	// The first request sends the pattern and an empty key. A continuation sends an empty path and
	// the 21-byte key that search_entry saved from the last entry it consumed.
	if (ctx->f_flags & SMBFS_RDD_FINDFIRST) {
		error = smbfs_fullpath(mbp, vcp, ctx->f_dnp, ctx->f_wildcard, ctx->f_wclen);
		if (error) {
			smb_rq_done(rqp);
			return error;
		}
		mb_put_uint8(mbp, SMB_DT_VARIABLE);
		mb_put_uint16le(mbp, 0);
	} else {
		mb_put_uint8(mbp, 0);
		mb_put_uint8(mbp, SMB_DT_VARIABLE);
		mb_put_uint16le(mbp, SMB_SKEYLEN);
		mb_put_mem(mbp, (const char *)ctx->f_skey, SMB_SKEYLEN, MB_COPY_SYSTEM);
	}
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error) {
		smb_rq_done(rqp);
		// A core server may report the end of the search as an error instead of an empty reply, so
		// ENOENT is remembered as the end. Other errors leave the flag alone, and a later call may
		// ask again.
		if (error == ENOENT)
			ctx->f_flags |= SMBFS_RDD_EOF;
		return error;
	}
	struct mdchain *mdp;
	smb_rq_getreply(rqp, &mdp);
	uint8_t wc, fmt;
	uint16_t ecnt, bc, dlen;
	if (md_get_uint8(mdp, &wc) != 0 || wc != 1 || md_get_uint16le(mdp, &ecnt) != 0) {
		smb_rq_done(rqp);
		return EBADRPC;
	}
	if (ecnt == 0) {
		smb_rq_done(rqp);
		ctx->f_flags |= SMBFS_RDD_EOF;
		return ENOENT;
	}
	// The lengths must agree before anything is copied: the byte count covers one format byte, a
	// 2-byte length and the entries. Two entries give dlen 86 and bc 89. As ecnt is at least 1
	// here, the last test also rejects a dlen of 0.
	if (md_get_uint16le(mdp, &bc) != 0 || bc <= 2 || md_get_uint8(mdp, &fmt) != 0 ||
	    fmt != SMB_DT_VARIABLE || md_get_uint16le(mdp, &dlen) != 0 || dlen != bc - 3 ||
	    dlen % SMB_SEARCH_ENTRY != 0 || ecnt > dlen / SMB_SEARCH_ENTRY) {
		smb_rq_done(rqp);
		return EBADRPC;
	}
	if (ctx->f_buf != nullptr)
		free(ctx->f_buf, M_SMBFSDATA);
	ctx->f_buf = (uint8_t *)malloc((u_long)dlen, M_SMBFSDATA, M_WAITOK);
	ctx->f_buflen = dlen;
	error = md_get_mem(mdp, (char *)ctx->f_buf, dlen, MB_COPY_SYSTEM);
	smb_rq_done(rqp);
	if (error)
		return EBADRPC;
	// The entry count is set only after the copy succeeded; until then it stays 0 and no entry is
	// read from the buffer.
	ctx->f_ecnt = ecnt;
	ctx->f_eofs = 0;
	ctx->f_flags &= ~SMBFS_RDD_FINDFIRST;
	return 0;
}

// One 43-byte entry of a core search reply.
int
search_entry(struct smbfs_fctx *ctx)
{
	const uint8_t *e = ctx->f_buf + ctx->f_eofs;
	if (ctx->f_eofs + SMB_SEARCH_ENTRY > ctx->f_buflen)
		return EBADRPC;
	// The key is saved for every entry consumed, including the dot entries that smbfs_findnext
	// skips, so a continuation starts after the right one.
	memcpy(ctx->f_skey, e, SMB_SKEYLEN);
	memset(&ctx->f_attr, 0, sizeof(ctx->f_attr));
	ctx->f_attr.fa_attr = e[21];
	// The time word lies at offset 22 and the date word at 24, while the converter takes the date
	// first.
	smb_dos2unixtime(le16(e + 24), le16(e + 22), 0, SSTOVC(ctx->f_ssp)->vc_sopt.sv_tz,
	    &ctx->f_attr.fa_mtime);
	ctx->f_attr.fa_size = le32(e + 26);
	char name[13];
	memcpy(name, e + 30, 13);
	// The 13-byte field need not hold a NUL, so one is forced before strlen. Names padded with
	// blanks are then cut back, \"A.TXT   \" becoming \"A.TXT\".
	name[12] = 0;
	int n = (int)strlen(name);
	while (n > 0 && name[n - 1] == ' ')
		n--;
	ctx->f_eofs += SMB_SEARCH_ENTRY;
	ctx->f_ecnt--;
	if (n == 0)
		return EBADRPC;
	memcpy(ctx->f_name, name, (size_t)n);
	ctx->f_name[n] = 0;
	ctx->f_nmlen = n;
	return 0;
}

} // namespace

// Prepares a search without sending anything; the first request goes out from smbfs_findnext. The
// context stores the pointers to the directory, pattern and credentials rather than copies, so the
// pattern must stay valid until the first request is built. The caller releases the context with
// smbfs_findclose.
int
smbfs_findopen(struct smbnode *dnp, const char *wildcard, int wclen, int attr,
    struct smb_cred *scred, struct smbfs_fctx **ctxpp)
{
	struct smb_vc *vcp = vcof(dnp);
	// Older dialects lack the TRANS2 find calls, and a mount without long names uses the core
	// search even on a newer server.
	const bool core = vcp->vc_sopt.sv_proto < SMB_DIALECT_LANMAN2_0 ||
	    (dnp->n_mount->sm_args.flags & SMBFS_MOUNT_NO_LONG);
	struct smbfs_fctx *ctx = (struct smbfs_fctx *)malloc(sizeof(*ctx), M_SMBFSDATA,
	    M_WAITOK | M_ZERO);
	ctx->f_flags = SMBFS_RDD_FINDFIRST;
	if (core) {
		// Nothing to close at the end of a core search.
		ctx->f_flags |= SMBFS_RDD_USESEARCH | SMBFS_RDD_NOCLOSE;
		// In the 8.3 matching of the core search a lone star would miss names with an extension.
		if (wclen == 1 && wildcard[0] == '*') {
			wildcard = "*.*";
			wclen = 3;
		}
	}
	ctx->f_ssp = ssof(dnp);
	ctx->f_dnp = dnp;
	ctx->f_scred = scred;
	ctx->f_attrmask = (uint16_t)attr;
	ctx->f_wildcard = wildcard;
	ctx->f_wclen = wclen;
	ctx->f_namesz = SMBFS_NAMEBUF + 1;
	ctx->f_name = (char *)malloc((u_long)ctx->f_namesz, M_SMBFSDATA, M_WAITOK | M_ZERO);
	// Selects the entry layout that smbfs_findnext decodes: 1 has DOS dates and 32-bit sizes,
	// 0x101 has NT times and 64-bit sizes. A core search ignores it.
	ctx->f_infolevel = vcp->vc_sopt.sv_proto < SMB_DIALECT_NTLM0_12 ? 1 : 0x101;
	*ctxpp = ctx;
	return 0;
}

// Returns one entry per call in f_name, f_nmlen and f_attr, overwriting the previous one, and
// ENOENT at the end. It loops because dot entries are dropped, and dropping the last one of a
// batch means fetching another.
int
smbfs_findnext(struct smbfs_fctx *ctx, int limit, struct smb_cred *scred)
{
	// The limit is only a hint for the batch size. 0 asks for as many as the 16-bit field allows
	// (65535), 1 stays 1 for a single lookup, and 20 becomes 80, so that one request serves
	// several calls.
	if (limit == 0)
		limit = 1000000;
	else if (limit > 1)
		limit *= 4;
	ctx->f_limit = MIN(limit, 0xffff);
	ctx->f_scred = scred;
	for (;;) {
		if (ctx->f_ecnt == 0) {
			if (ctx->f_flags & SMBFS_RDD_EOF)
				return ENOENT;
			int error = (ctx->f_flags & SMBFS_RDD_USESEARCH) ? search_request(ctx) :
			    t2_request_find(ctx);
			if (error)
				return error;
		}
		if (ctx->f_flags & SMBFS_RDD_USESEARCH) {
			int error = search_entry(ctx);
			if (error)
				return error;
			if ((ctx->f_nmlen == 1 && ctx->f_name[0] == '.') ||
			    (ctx->f_nmlen == 2 && ctx->f_name[0] == '.' && ctx->f_name[1] == '.'))
				continue;
			if ((error = smbfs_fname_tolocal(SSTOVC(ctx->f_ssp), ctx->f_name,
			    &ctx->f_nmlen, ctx->f_dnp->n_mount->sm_caseopt)) != 0)
				return error;
			uint64_t ino = ctx->f_dnp->n_ino + smbfs_hash(ctx->f_name, ctx->f_nmlen);
			ctx->f_attr.fa_ino = ino < 3 ? ino + 3 : ino;
			return 0;
		}
		uint8_t *buf = ctx->f_buf;
		const int total = ctx->f_buflen;
		int error = 0;
		const int ofs = ctx->f_eofs;
		int next = 0, nmlen = 0;
		const uint8_t *e = buf + ofs;
		const int zone = SSTOVC(ctx->f_ssp)->vc_sopt.sv_tz;
		memset(&ctx->f_attr, 0, sizeof(ctx->f_attr));
		// The offset comes from the previous entry's link, so it is checked before anything is
		// read at it; the checks below cover the fixed part of the entry and then its name.
		if (ofs < 0 || ofs > total) {
			error = EBADRPC;
		} else if (ctx->f_infolevel == 1) {
			if (ofs + 23 > total) {
				error = EBADRPC;
			} else {
				smb_dos2unixtime(le16(e + 4), le16(e + 6), 0, zone, &ctx->f_attr.fa_atime);
				smb_dos2unixtime(le16(e + 8), le16(e + 10), 0, zone, &ctx->f_attr.fa_mtime);
				ctx->f_attr.fa_size = le32(e + 12);
				ctx->f_attr.fa_attr = le16(e + 20);
				nmlen = e[22];
				// The fixed part is 23 bytes and the name is followed by one NUL: an entry at 0
				// with a 5-byte name ends at 29.
				next = ofs + nmlen + 24;
				e += 23;
			}
		} else {
			if (ofs + 64 > total) {
				error = EBADRPC;
			} else {
				const uint32_t nextofs = le32(e);
				smb_time_NT2local(le64(e + 16), zone, &ctx->f_attr.fa_atime);
				smb_time_NT2local(le64(e + 24), zone, &ctx->f_attr.fa_mtime);
				smb_time_NT2local(le64(e + 32), zone, &ctx->f_attr.fa_ctime);
				ctx->f_attr.fa_size = (uint64_t)le64(e + 40);
				ctx->f_attr.fa_attr = le32(e + 56);
				const uint32_t n = le32(e + 60);
				// Clamped so that a huge length cannot turn negative as an int; 0xffff is then
				// judged by the buffer check below like other lengths.
				nmlen = n > 0xffff ? 0xffff : (int)n;
				// An offset past the reply ends the walk at the next entry.
				next = nextofs == 0 ? ofs + nmlen + 64 :
				    nextofs > (uint32_t)total ? total + 1 : ofs + (int)nextofs;
				e += 64;
			}
		}
		if (error == 0 && (nmlen == 0 || (const uint8_t *)e + nmlen > buf + total))
			error = EBADRPC;
		if (error == 0) {
			// Some servers count the terminating NUL in the length. It is dropped here, or it
			// would become part of the name and spoil comparison and hash.
			if (e[nmlen - 1] == 0)
				nmlen--;
			if (nmlen == 0)
				error = EBADRPC;
		}
		if (error)
			return error;
		// Longer names are cut to 255 bytes; the walk still goes on from next, which was computed
		// with the full length.
		const int keep = MIN(nmlen, SMBFS_NAMEBUF);
		memcpy(ctx->f_name, e, (size_t)keep);
		ctx->f_name[keep] = 0;
		ctx->f_nmlen = keep;
		// The entry whose range holds the last-name offset supplies the resume name. The offset
		// may point at the entry or at its name: for an entry from 100 to 180, both 100 and 164
		// match. The copy is taken before smbfs_fname_tolocal, since the server must get back its
		// own spelling, and before the dot entries are skipped.
		if ((ctx->f_flags & SMBFS_RDD_GOTRNAME) == 0 && ctx->f_rnameofs >= ofs &&
		    ctx->f_rnameofs < next) {
			if (ctx->f_rname != nullptr)
				free(ctx->f_rname, M_SMBFSDATA);
			ctx->f_rname = (char *)malloc((u_long)keep + 1, M_SMBFSDATA, M_WAITOK);
			memcpy(ctx->f_rname, ctx->f_name, (size_t)keep + 1);
			ctx->f_flags |= SMBFS_RDD_GOTRNAME;
		}
		// Position and count advance before the skip and the conversion, so neither a dot entry
		// nor a failed conversion is seen twice.
		ctx->f_eofs = next;
		ctx->f_ecnt--;
		if (ctx->f_nmlen == 1 && ctx->f_name[0] == '.')
			continue;
		if (ctx->f_nmlen == 2 && ctx->f_name[0] == '.' && ctx->f_name[1] == '.')
			continue;
		error = smbfs_fname_tolocal(SSTOVC(ctx->f_ssp), ctx->f_name, &ctx->f_nmlen,
		    ctx->f_dnp->n_mount->sm_caseopt);
		if (error)
			return error;
		// The server's replies are not used for inode numbers; one is made from the directory's
		// number and a hash of the local name, so the same name in the same directory gets the
		// same number again. 2 is the root, and 0 to 2 are moved to 3 to 5.
		uint64_t ino = ctx->f_dnp->n_ino + smbfs_hash(ctx->f_name, ctx->f_nmlen);
		if (ino < 3)
			ino += 3;
		ctx->f_attr.fa_ino = ino;
		return 0;
	}
}

// Ends the search and frees the context with its buffers, so ctx must not be used afterwards. A
// failed close request is ignored and the result is 0 in each case.
int
smbfs_findclose(struct smbfs_fctx *ctx, struct smb_cred *scred)
{
	if (ctx->f_buf != nullptr)
		free(ctx->f_buf, M_SMBFSDATA);
	// While SMBFS_RDD_FINDFIRST is still set no find has succeeded, and f_Sid must not be sent.
	if ((ctx->f_flags & (SMBFS_RDD_NOCLOSE | SMBFS_RDD_FINDFIRST)) == 0) {
		struct smb_rq *rqp;
		if (smb_rq_alloc(SSTOCP(ctx->f_ssp), SMB_COM_FIND_CLOSE2, scred, &rqp) == 0) {
			struct mbchain *mbp;
			smb_rq_getrequest(rqp, &mbp);
			smb_rq_wstart(rqp);
			mb_put_uint16le(mbp, ctx->f_Sid);
			smb_rq_wend(rqp);
			smb_rq_bstart(rqp);
			smb_rq_bend(rqp);
			(void)smb_rq_simple(rqp);
			smb_rq_done(rqp);
		}
	}
	if (ctx->f_name != nullptr)
		free(ctx->f_name, M_SMBFSDATA);
	if (ctx->f_rname != nullptr)
		free(ctx->f_rname, M_SMBFSDATA);
	free(ctx, M_SMBFSDATA);
	return 0;
}

// Gets attributes by searching for exactly one name. The root has no entry in a parent directory,
// so its attributes are made up here: a directory with inode 2 and zero times. A null dnp is
// treated as the root. The contents of *fap count only when 0 is returned.
int
smbfs_smb_lookup(struct smbnode *dnp, const char *name, int nmlen, struct smbfattr *fap,
    struct smb_cred *scred)
{
	if (dnp == nullptr || (dnp->n_ino == 2 && name == nullptr)) {
		memset(fap, 0, sizeof(*fap));
		fap->fa_attr = SMB_FA_DIR;
		fap->fa_ino = 2;
		return 0;
	}
	if (nmlen == 1 && name[0] == '.')
		return smbfs_smb_lookup(dnp, nullptr, 0, fap, scred);
	if (nmlen == 2 && name[0] == '.' && name[1] == '.') {
		printf("%s: knows NOTHING about '..'\n", "smbfs_smb_lookup");
		// A node without a parent passes null on, which the test at the top answers with the
		// root's attributes.
		struct smbnode *pnp = dnp->n_parent != nullptr ? VTOSMB(dnp->n_parent) : nullptr;
		return smbfs_smb_lookup(pnp, nullptr, 0, fap, scred);
	}
	// A lookup without name asks the parent for the node's own entry.
	struct smbnode *searchdir = dnp;
	const char *pat = name;
	int patlen = nmlen;
	if (name == nullptr) {
		// From here dnp is not the root, and its n_parent must be set.
		searchdir = VTOSMB(dnp->n_parent);
		pat = dnp->n_name;
		patlen = dnp->n_nmlen;
	}
	struct smbfs_fctx *ctx;
	// The mask makes the server include hidden and system entries and directories, which it would
	// otherwise leave out of the answer.
	int error = smbfs_findopen(searchdir, pat, patlen,
	    SMB_FA_SYSTEM | SMB_FA_HIDDEN | SMB_FA_DIR, scred, &ctx);
	if (error)
		return error;
	// Must be set before the first smbfs_findnext, because the flag is read while the request is
	// built.
	ctx->f_flags |= SMBFS_RDD_FINDSINGLE;
	error = smbfs_findnext(ctx, 1, scred);
	if (error == 0) {
		*fap = ctx->f_attr;
		// Keeps the number the node already has instead of the one computed from its name.
		if (name == nullptr)
			fap->fa_ino = dnp->n_ino;
		// Another name's entry (a longer one, or one differing in case)
		// is not this name's.
		if (ctx->f_nmlen != patlen || memcmp(ctx->f_name, pat, (size_t)patlen) != 0)
			error = ENOENT;
	}
	smbfs_findclose(ctx, scred);
	return error;
}

// Opens the node's own path and stores the file id and the granted access in the node. Both are
// written only after the whole reply was read, so a failed open leaves the node's old values in
// place.
int
smbfs_smb_open(struct smbnode *np, int accmode, struct smb_cred *scred)
{
	const uint16_t words[2] = {(uint16_t)accmode, SMB_FA_SYSTEM | SMB_FA_HIDDEN};
	struct smb_rq *rqp;
	int error = path_request(np, nullptr, 0, SMB_COM_OPEN, words, 2, scred, &rqp);
	if (error)
		return error;
	error = smb_rq_simple(rqp);
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		uint16_t fid, attr, grant;
		uint32_t tm, size;
		// The seven words are the id, attributes, time (2), size (2) and granted access. The
		// middle ones are read only to reach the last.
		if (md_get_uint8(mdp, &wc) != 0 || wc != 7 || md_get_uint16le(mdp, &fid) != 0 ||
		    md_get_uint16le(mdp, &attr) != 0 || md_get_uint32le(mdp, &tm) != 0 ||
		    md_get_uint32le(mdp, &size) != 0 || md_get_uint16le(mdp, &grant) != 0)
			error = EBADRPC;
		else {
			np->n_fid = fid;
			np->n_rwstate = grant;
		}
	}
	smb_rq_done(rqp);
	return error;
}

// Closes a file id; it takes the share rather than a node, so smbfs_smb_create can close a file
// that has no node yet. A null mtime or one with 0 seconds sends 0, meaning no time is given.
int
smbfs_smb_close(struct smb_share *ssp, uint16_t fid, const struct timespec *mtime,
    struct smb_cred *scred)
{
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_CLOSE, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, fid);
	mb_put_uint32le(mbp, mtime != nullptr && mtime->tv_sec != 0 ?
	    smb_time_local2server(mtime, SSTOVC(ssp)->vc_sopt.sv_tz) : 0);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

int
smbfs_smb_create(struct smbnode *dnp, const char *name, int nmlen, struct smb_cred *scred)
{
	struct timespec now;
	getnanotime(&now);
	const uint32_t tm = smb_time_local2server(&now, vcof(dnp)->vc_sopt.sv_tz);
	// The 32-bit time travels as two words, low half first: 0x12345678 is sent as 0x5678 and
	// 0x1234.
	const uint16_t words[3] = {SMB_FA_ARCHIVE, (uint16_t)tm, (uint16_t)(tm >> 16)};
	struct smb_rq *rqp;
	int error = path_request(dnp, name, nmlen, SMB_COM_CREATE, words, 3, scred, &rqp);
	if (error)
		return error;
	error = smb_rq_simple(rqp);
	uint16_t fid = 0;
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		if (md_get_uint8(mdp, &wc) != 0 || wc != 1 || md_get_uint16le(mdp, &fid) != 0)
			error = EBADRPC;
	}
	smb_rq_done(rqp);
	// The server leaves the new file open, but the caller only wants it to exist, so its id is
	// closed at once with the same time. A failed close does not undo the creation and is not
	// reported.
	if (error == 0)
		(void)smbfs_smb_close(ssof(dnp), fid, &now, scred);
	return error;
}

int
smbfs_smb_delete(struct smbnode *np, struct smb_cred *scred)
{
	// These attributes widen the match; without them the server would not find a hidden or system
	// file under this path.
	const uint16_t words[1] = {SMB_FA_SYSTEM | SMB_FA_HIDDEN};
	return simple_path_request(np, nullptr, 0, SMB_COM_DELETE, words, 1, scred);
}

// Sends both paths in one byte block, each behind its own format byte, old path first. The request
// goes to the share of src, so tdnp has to lie on the same share.
int
smbfs_smb_rename(struct smbnode *src, struct smbnode *tdnp, const char *tname, int tnmlen,
    struct smb_cred *scred)
{
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssof(src)), SMB_COM_RENAME, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, SMB_FA_SYSTEM | SMB_FA_HIDDEN);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, SMB_DT_ASCII);
	error = smbfs_fullpath(mbp, vcof(src), src, nullptr, 0);
	if (error == 0) {
		mb_put_uint8(mbp, SMB_DT_ASCII);
		error = smbfs_fullpath(mbp, vcof(src), tdnp, tname, tnmlen);
	}
	// The block is closed and sent only if both paths were built; a failure of either falls
	// through to the common release.
	if (error == 0) {
		smb_rq_bend(rqp);
		error = smb_rq_simple(rqp);
	}
	smb_rq_done(rqp);
	return error;
}

int
smbfs_smb_mkdir(struct smbnode *dnp, const char *name, int nmlen, struct smb_cred *scred)
{
	return simple_path_request(dnp, name, nmlen, SMB_COM_CREATE_DIRECTORY, nullptr, 0, scred);
}

int
smbfs_smb_rmdir(struct smbnode *np, struct smb_cred *scred)
{
	return simple_path_request(np, nullptr, 0, SMB_COM_DELETE_DIRECTORY, nullptr, 0, scred);
}

namespace {

// A TRANSACTION2 on an open file or a path whose answer carries nothing the
// caller reads.
int
t2_set_request(struct smb_t2rq *t2p)
{
	// Releases t2p whether or not the request succeeds, so callers must not touch it after this
	// call.
	t2p->t2_maxpcount = 2;
	t2p->t2_maxdcount = 0;
	int error = smb_t2_request(t2p);
	smb_t2_done(t2p);
	return error;
}

// Writes 0 for a null time or VNOVAL, which in the NT forms tells the server to leave that time
// unchanged.
void
put_nttime(struct mbchain *mbp, struct smb_vc *vcp, const struct timespec *tsp)
{
	int64_t tm = 0;
	if (tsp != nullptr && tsp->tv_sec != VNOVAL)
		smb_time_local2NT(tsp, vcp->vc_sopt.sv_tz, &tm);
	mb_put_int64le(mbp, tm);
}

// Writes the date word before the time word, and two zero words when no time is given.
void
put_dostime(struct mbchain *mbp, struct smb_vc *vcp, const struct timespec *tsp)
{
	uint16_t date = 0, time = 0;
	if (tsp != nullptr && tsp->tv_sec != VNOVAL)
		smb_time_unix2dos(tsp, vcp->vc_sopt.sv_tz, &date, &time, nullptr);
	mb_put_uint16le(mbp, date);
	mb_put_uint16le(mbp, time);
}

// The basic information record of the NT forms: creation, access, write
// and change times, attributes, a reserved word.
void
put_basic_info(struct mbchain *mbp, struct smb_vc *vcp, uint32_t attr,
    const struct timespec *mtime, const struct timespec *atime)
{
	// The creation time is sent as 0 and so is kept; the write time also serves as change time.
	// The record is 4 * 8 + 4 + 4 = 40 bytes.
	mb_put_int64le(mbp, 0);
	put_nttime(mbp, vcp, atime);
	put_nttime(mbp, vcp, mtime);
	put_nttime(mbp, vcp, mtime);
	mb_put_uint32le(mbp, attr & 0xffff);
	mb_put_uint32le(mbp, 0);
}

} // namespace

// Sets the size of an open file through n_fid, by one of two requests depending on whether the new
// size fits 32 bits.
int
smbfs_smb_setfsize(struct smbnode *np, uint64_t newsize, struct smb_cred *scred)
{
	struct smb_vc *vcp = vcof(np);
	if (newsize >= SMB_4GB) {
		// Only the end-of-file information can carry a 64-bit size.
		if ((vcp->vc_sopt.sv_caps & SMB_CAP_LARGE_FILES) == 0)
			return EFBIG;
		struct smb_t2rq *t2p;
		int error = smb_t2_alloc(SSTOCP(ssof(np)), SMB_TRANS2_SET_FILE_INFORMATION, scred,
		    &t2p);
		if (error)
			return error;
		struct mbchain *mbp = &t2p->t2_tparam;
		mb_init(mbp);
		mb_put_uint16le(mbp, np->n_fid);
		mb_put_uint16le(mbp, SMB_SFILEINFO_END_OF_FILE_INFO);
		mb_put_uint32le(mbp, 0);
		mbp = &t2p->t2_tdata;
		mb_init(mbp);
		mb_put_int64le(mbp, (int64_t)newsize);
		mb_put_uint32le(mbp, 0);
		mb_put_uint16le(mbp, 0);
		return t2_set_request(t2p);
	}
	// A core write of zero bytes sets the end of the file at its offset, so it can both shorten
	// and extend the file.
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssof(np)), SMB_COM_WRITE, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, np->n_fid);
	mb_put_uint16le(mbp, 0);
	mb_put_uint32le(mbp, (uint32_t)newsize);
	mb_put_uint16le(mbp, 0);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, 0x01);
	mb_put_uint16le(mbp, 0);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

// SET INFORMATION: attributes and the write time of a path (the core
// dialects' only way to change a time).
int
smbfs_smb_setpattr(struct smbnode *np, uint32_t attr, const struct timespec *mtime,
    struct smb_cred *scred)
{
	const uint32_t tm = mtime != nullptr && mtime->tv_sec != VNOVAL ?
	    smb_time_local2server(mtime, vcof(np)->vc_sopt.sv_tz) : 0;
	// The write time follows the attributes, low word first, and five reserved words fill up the
	// eight the command expects.
	const uint16_t words[8] = {(uint16_t)attr, (uint16_t)tm, (uint16_t)(tm >> 16), 0, 0, 0, 0, 0};
	struct smb_rq *rqp;
	int error = path_request(np, nullptr, 0, SMB_COM_SET_INFORMATION, words, 8, scred, &rqp);
	if (error)
		return error;
	// The byte block ends with an empty second string.
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	mb_put_uint8(mbp, SMB_DT_ASCII);
	mb_put_uint8(mbp, 0);
	// path_request has already closed the byte block, so it is closed again to make the byte count
	// include the two bytes just added.
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

// SET INFORMATION2: the times of an open file as DOS dates and times.
int
smbfs_smb_setftime(struct smbnode *np, const struct timespec *mtime,
    const struct timespec *atime, struct smb_cred *scred)
{
	struct smb_vc *vcp = vcof(np);
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssof(np)), SMB_COM_SET_INFORMATION2, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, np->n_fid);
	// The creation date and time are sent as zero; access and write times follow in that order,
	// though the parameters come the other way round.
	mb_put_uint32le(mbp, 0);
	put_dostime(mbp, vcp, atime);
	put_dostime(mbp, vcp, mtime);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

// SET_PATH_INFORMATION at the standard level: DOS dates and times.
int
smbfs_smb_setptime2(struct smbnode *np, const struct timespec *mtime,
    const struct timespec *atime, uint32_t attr, struct smb_cred *scred)
{
	struct smb_vc *vcp = vcof(np);
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ssof(np)), SMB_TRANS2_SET_PATH_INFORMATION, scred, &t2p);
	if (error)
		return error;
	struct mbchain *mbp = &t2p->t2_tparam;
	mb_init(mbp);
	mb_put_uint16le(mbp, SMB_INFO_STANDARD);
	mb_put_uint32le(mbp, 0);
	error = smbfs_fullpath(mbp, vcp, np, nullptr, 0);
	if (error) {
		smb_t2_done(t2p);
		return error;
	}
	mbp = &t2p->t2_tdata;
	mb_init(mbp);
	// The record is creation, access and write stamps of 4 bytes each, two 4-byte sizes, 2 bytes
	// of attributes and a last 4-byte field: 26 bytes. Creation and sizes are sent as zero.
	mb_put_uint32le(mbp, 0);
	put_dostime(mbp, vcp, atime);
	put_dostime(mbp, vcp, mtime);
	mb_put_uint32le(mbp, 0);
	mb_put_uint32le(mbp, 0);
	mb_put_uint16le(mbp, (uint16_t)attr);
	mb_put_uint32le(mbp, 0);
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = (uint16_t)MIN(vcp->vc_txmax, 0xffff);
	error = smb_t2_request(t2p);
	smb_t2_done(t2p);
	return error;
}

// SET_PATH_INFORMATION with the NT basic information, where the server
// passes the level through; else the standard level.
int
smbfs_smb_setpattrNT(struct smbnode *np, uint32_t attr, const struct timespec *mtime,
    const struct timespec *atime, struct smb_cred *scred)
{
	struct smb_vc *vcp = vcof(np);
	if ((vcp->vc_sopt.sv_caps & SMB_CAP_INFOLEVEL_PASSTHRU) == 0)
		return smbfs_smb_setptime2(np, mtime, atime, attr, scred);
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ssof(np)), SMB_TRANS2_SET_PATH_INFORMATION, scred, &t2p);
	if (error)
		return error;
	struct mbchain *mbp = &t2p->t2_tparam;
	mb_init(mbp);
	// This level number is the passed-through form, used for a path; smbfs_smb_setfattrNT sends
	// the same record under the ordinary level for an open file.
	mb_put_uint16le(mbp, SMB_SFILEINFO_BASIC_INFORMATION);
	mb_put_uint32le(mbp, 0);
	error = smbfs_fullpath(mbp, vcp, np, nullptr, 0);
	if (error) {
		smb_t2_done(t2p);
		return error;
	}
	mbp = &t2p->t2_tdata;
	mb_init(mbp);
	put_basic_info(mbp, vcp, attr, mtime, atime);
	return t2_set_request(t2p);
}

// SET_FILE_INFORMATION with the basic information of an open file.
int
smbfs_smb_setfattrNT(struct smbnode *np, uint32_t attr, const struct timespec *mtime,
    const struct timespec *atime, struct smb_cred *scred)
{
	struct smb_vc *vcp = vcof(np);
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ssof(np)), SMB_TRANS2_SET_FILE_INFORMATION, scred, &t2p);
	if (error)
		return error;
	struct mbchain *mbp = &t2p->t2_tparam;
	mb_init(mbp);
	// The file is named by its id instead of a path, so the node must be open.
	mb_put_uint16le(mbp, np->n_fid);
	mb_put_uint16le(mbp, SMB_SFILEINFO_BASIC_INFO);
	mb_put_uint32le(mbp, 0);
	mbp = &t2p->t2_tdata;
	mb_init(mbp);
	put_basic_info(mbp, vcp, attr, mtime, atime);
	return t2_set_request(t2p);
}

namespace {

// QUERY INFORMATION DISK: the space in 16-bit units of the old dialects.
int
statvfs_core(struct smb_share *ssp, struct statvfs *sbp, struct smb_cred *scred)
{
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_QUERY_INFORMATION_DISK, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	uint8_t wc;
	uint16_t units = 0, bpu = 0, bsize = 0, avail = 0;
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		// Four words are needed: total units, blocks per unit, block size and free units. A reply
		// with more words is accepted and the rest ignored.
		if (md_get_uint8(mdp, &wc) != 0 || wc < 4 || md_get_uint16le(mdp, &units) != 0 ||
		    md_get_uint16le(mdp, &bpu) != 0 || md_get_uint16le(mdp, &bsize) != 0 ||
		    md_get_uint16le(mdp, &avail) != 0)
			error = EBADRPC;
	}
	smb_rq_done(rqp);
	if (error)
		return error;
	// One allocation unit becomes the file system block, so the unit counts are block counts as
	// they stand: 8 blocks of 512 bytes give 4096.
	const u_long bs = (u_long)bpu * bsize;
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = bs;
	sbp->f_blocks = units;
	sbp->f_bfree = sbp->f_bavail = avail;
	// The reply has no file counts, so a fixed number stands in for them.
	sbp->f_files = sbp->f_ffree = sbp->f_favail = 65535;
	sbp->f_bresvd = sbp->f_fresvd = 0;
	return 0;
}

} // namespace

// Fills sbp from the server's allocation information, or through statvfs_core for dialects before
// LANMAN 2.0. sbp is written only on success.
int
smbfs_smb_statvfs(struct smb_share *ssp, struct statvfs *sbp, struct smb_cred *scred)
{
	if (SSTOVC(ssp)->vc_sopt.sv_proto < SMB_DIALECT_LANMAN2_0)
		return statvfs_core(ssp, sbp, scred);
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ssp), SMB_TRANS2_QUERY_FS_INFORMATION, scred, &t2p);
	if (error)
		return error;
	struct mbchain *mbp = &t2p->t2_tparam;
	mb_init(mbp);
	mb_put_uint16le(mbp, 1);
	t2p->t2_maxpcount = 4;
	// The answer is four 32-bit fields and one 16-bit field, 4 * 4 + 2 = 18 bytes. The first, a
	// file system id, is read only to get past it.
	t2p->t2_maxdcount = 18;
	error = smb_t2_request(t2p);
	uint32_t spu = 0, units = 0, avail = 0;
	uint16_t bps = 0;
	if (error == 0) {
		struct mdchain *mdp = &t2p->t2_rdata;
		uint32_t fsid;
		if (md_get_uint32le(mdp, &fsid) != 0 || md_get_uint32le(mdp, &spu) != 0 ||
		    md_get_uint32le(mdp, &units) != 0 || md_get_uint32le(mdp, &avail) != 0 ||
		    md_get_uint16le(mdp, &bps) != 0)
			error = EBADRPC;
	}
	smb_t2_done(t2p);
	if (error)
		return error;
	const u_long bsize = (u_long)spu * bps;
	sbp->f_bsize = bsize;
	sbp->f_frsize = bsize;
	sbp->f_iosize = bsize;
	sbp->f_blocks = units;
	sbp->f_bfree = avail;
	sbp->f_bavail = avail;
	sbp->f_files = 65535;
	sbp->f_ffree = 65535;
	sbp->f_favail = 65535;
	sbp->f_bresvd = 0;
	sbp->f_fresvd = 0;
	return 0;
}

// A byte-range lock on the open file. Both the lock and its release carry
// process id 1, so the server matches them; an explicit range sends its
// byte count, a lock to the end of the file everything from the start.
int
smbfs_smb_lock(struct smbnode *np, int op, uint16_t pid, off_t start, off_t end,
    struct smb_cred *scred)
{
	if (vcof(np)->vc_sopt.sv_proto < SMB_DIALECT_LANMAN1_0)
		return EINVAL;
	if (op != SMB_LOCK_EXCL && op != SMB_LOCK_SHARED && op != SMB_LOCK_RELEASE)
		return EINVAL;
	// end is inclusive: 100 to 199 gives 100 bytes. An end of -1 runs to the top of the 32-bit
	// range, so a start of 100 gives 4294967195.
	const uint32_t len = end == -1 ? (uint32_t)(0xffffffffu - (uint32_t)start) :
	    (uint32_t)(end - start + 1);
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssof(np)), SMB_COM_LOCKING_ANDX, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint16le(mbp, np->n_fid);
	// The type byte tells only shared from exclusive; a release is expressed by the two counts
	// below.
	mb_put_uint8(mbp, op == SMB_LOCK_SHARED ? 1 : 0);
	mb_put_uint8(mbp, 0);
	// A timeout of 0 makes the server answer at once instead of waiting for a conflicting lock to
	// go away.
	mb_put_uint32le(mbp, 0);
	// One range follows in the byte block, and these counts say whether it is an unlock (1, 0) or
	// a lock (0, 1).
	mb_put_uint16le(mbp, op == SMB_LOCK_RELEASE ? 1 : 0);
	mb_put_uint16le(mbp, op == SMB_LOCK_RELEASE ? 0 : 1);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	// The range carries the caller's pid, so a release has to pass the same pid and range as the
	// lock it ends.
	mb_put_uint16le(mbp, pid);
	mb_put_uint32le(mbp, (uint32_t)start);
	mb_put_uint32le(mbp, len);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}
