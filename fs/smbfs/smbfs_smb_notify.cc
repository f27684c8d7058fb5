// The file system's SMB commands for watching directories: opening a
// directory with NT CREATE ANDX, the NT TRANSACT change-notification
// request and its reply, and NT CANCEL.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/event.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_iod.h"
#include "netsmb/smb_subr.h"
#include "fs/smbfs/smbfs.h"

namespace {

constexpr uint16_t NT_TRANSACT_NOTIFY_CHANGE = 4;
// File name, directory name, attributes, size, last write, creation.
constexpr uint32_t NOTIFY_FILTER = 0x5f;
constexpr uint32_t NOTIFY_MAXPARAM = 10240;

enum : uint32_t {
	FILE_ACTION_ADDED = 1,
	FILE_ACTION_REMOVED = 2,
	FILE_ACTION_MODIFIED = 3,
	FILE_ACTION_RENAMED_OLD_NAME = 4,
	FILE_ACTION_RENAMED_NEW_NAME = 5,
};

} // namespace

int
smbfs_smb_ntcreatex(struct smbnode *np, struct smb_cred *scred)
{
	struct smb_share *ssp = np->n_mount->sm_share;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_NT_CREATE_ANDX, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint8(mbp, 0);
	uint8_t *nmlenp = (uint8_t *)mb_reserve(mbp, 2);
	mb_put_uint32le(mbp, 0x10);		// flags
	mb_put_uint32le(mbp, 0);		// root directory
	mb_put_uint32le(mbp, 1);		// access: list the directory
	mb_put_int64le(mbp, 0);			// allocation size
	mb_put_uint32le(mbp, 0);		// attributes
	mb_put_uint32le(mbp, 3);		// share read and write
	mb_put_uint32le(mbp, 1);		// open existing
	mb_put_uint32le(mbp, 1);		// a directory
	mb_put_uint32le(mbp, 0);		// impersonation
	mb_put_uint8(mbp, 0);			// security flags
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	const int before = mbp->mb_count;
	error = smbfs_fullpath(mbp, SSTOVC(ssp), np, nullptr, 0);
	if (error) {
		smb_rq_done(rqp);
		return error;
	}
	le16enc(nmlenp, (uint16_t)(mbp->mb_count - before));
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc, cmd, rsv, oplock;
		uint16_t andxoff, fid;
		if (md_get_uint8(mdp, &wc) != 0 || wc < 26 || md_get_uint8(mdp, &cmd) != 0 ||
		    md_get_uint8(mdp, &rsv) != 0 || md_get_uint16le(mdp, &andxoff) != 0 ||
		    md_get_uint8(mdp, &oplock) != 0 || md_get_uint16le(mdp, &fid) != 0)
			error = EBADRPC;
		else
			np->n_fid = fid;
	}
	smb_rq_done(rqp);
	return error;
}

int
smbfs_smb_nt_dirnotify_setup(struct smbnode *dnp, struct smb_rq **rqpp, struct smb_cred *scred,
    void (*notify)(void *), void *arg)
{
	struct smb_share *ssp = dnp->n_mount->sm_share;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_NT_TRANSACT, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);		// maximum setup count
	mb_put_uint16le(mbp, 0);
	mb_put_uint32le(mbp, 0);		// total parameters
	mb_put_uint32le(mbp, 0);		// total data
	mb_put_uint32le(mbp, NOTIFY_MAXPARAM);
	mb_put_uint32le(mbp, 0);		// maximum data
	mb_put_uint32le(mbp, 0);		// parameter count, offset
	mb_put_uint32le(mbp, 0);
	mb_put_uint32le(mbp, 0);		// data count, offset
	mb_put_uint32le(mbp, 0);
	mb_put_uint8(mbp, 4);			// setup words
	mb_put_uint16le(mbp, NT_TRANSACT_NOTIFY_CHANGE);
	mb_put_uint32le(mbp, NOTIFY_FILTER);
	mb_put_uint16le(mbp, dnp->n_fid);
	mb_put_uint8(mbp, 0);			// this directory only
	mb_put_uint8(mbp, 0);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	// The server answers when something changes: no time limit.
	rqp->sr_timo = 0;
	smb_rq_setcallback(rqp, notify, arg);
	rqp->sr_flags &= ~SMBR_RESTART;
	rqp->sr_state = SMBRQ_NOTSENT;
	error = smb_rq_enqueue(rqp);
	if (error) {
		smb_rq_done(rqp);
		return error;
	}
	*rqpp = rqp;
	return 0;
}

int
smbfs_smb_nt_dirnotify_fetch(struct smb_rq *rqp, int *hint)
{
	*hint = 0;
	int error = smb_rq_reply(rqp);
	if (error == EMSGSIZE) {
		// More changes than the server could list.
		*hint = NOTE_WRITE | NOTE_ATTRIB;
		smb_rq_done(rqp);
		return 0;
	}
	if (error) {
		smb_rq_done(rqp);
		return error;
	}
	struct mdchain *mdp;
	smb_rq_getreply(rqp, &mdp);
	uint8_t sc;
	uint16_t bc;
	if (md_get_mem(mdp, nullptr, 36, MB_COPY_SYSTEM) != 0 || md_get_uint8(mdp, &sc) != 0 ||
	    md_get_mem(mdp, nullptr, 2u * sc, MB_COPY_SYSTEM) != 0 ||
	    md_get_uint16le(mdp, &bc) != 0 ||
	    md_get_mem(mdp, nullptr, (sc & 1) ? 3 : 1, MB_COPY_SYSTEM) != 0) {
		// Nothing listed: the caller looks again.
		*hint = NOTE_WRITE | NOTE_ATTRIB;
		smb_rq_done(rqp);
		return 0;
	}
	for (int records = 0;; records++) {
		uint32_t next, action;
		if (md_get_uint32le(mdp, &next) != 0 || md_get_uint32le(mdp, &action) != 0) {
			// An empty answer: more changed than the server could list.
			if (records == 0)
				*hint = NOTE_WRITE | NOTE_ATTRIB;
			break;
		}
		switch (action) {
		case FILE_ACTION_ADDED:
		case FILE_ACTION_REMOVED:
		case FILE_ACTION_RENAMED_OLD_NAME:
		case FILE_ACTION_RENAMED_NEW_NAME:
			*hint |= NOTE_WRITE | NOTE_ATTRIB;
			break;
		case FILE_ACTION_MODIFIED:
			*hint |= NOTE_ATTRIB;
			break;
		default:
			break;
		}
		// A record shorter than its own header would walk backwards.
		if (next < 8 || md_get_mem(mdp, nullptr, next - 8, MB_COPY_SYSTEM) != 0)
			break;
	}
	smb_rq_done(rqp);
	return 0;
}

int
smbfs_smb_ntcancel(struct smb_share *ssp, uint16_t mid, struct smb_cred *scred)
{
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_NT_CANCEL, scred, &rqp);
	if (error)
		return error;
	// The request to cancel is named by its multiplex id.
	rqp->sr_mid = mid;
	le16enc(mtod(rqp->sr_rq.mb_top, uint8_t *) + SMB_HDRMID_OFF, mid);
	smb_rq_wstart(rqp);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	rqp->sr_flags |= SMBR_NOREPLY;
	error = smb_rq_enqueue(rqp);
	if (error == 0)
		error = smb_iod_waitrq(rqp);
	smb_rq_done(rqp);
	return error;
}
