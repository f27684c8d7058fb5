// Circuit- and share-level commands: negotiation, session setup and logoff,
// tree connection and disconnection, reads and writes through a file id.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/uio.h"
#include "sys/syslog.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "netsmb/iconv.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_smb.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"

const struct smb_dialect smb_dialects[] = {
	{SMB_DIALECT_CORE, "PC NETWORK PROGRAM 1.0"},
	{SMB_DIALECT_COREPLUS, "MICROSOFT NETWORKS 1.03"},
	{SMB_DIALECT_LANMAN1_0, "MICROSOFT NETWORKS 3.0"},
	{SMB_DIALECT_LANMAN1_0, "LANMAN1.0"},
	{SMB_DIALECT_LANMAN2_0, "LM1.2X002"},
	{SMB_DIALECT_LANMAN2_0, "Samba"},
	{SMB_DIALECT_NTLM0_12, "NT LANMAN 1.0"},
	{SMB_DIALECT_NTLM0_12, "NT LM 0.12"},
	{-1, nullptr},
};

namespace {

constexpr int SMB_DIALECT_MAX = 7;
constexpr size_t SMB_MAXPASSWORDLEN = 128;
constexpr uint32_t SMB_MAXBUF_DEFAULT = 1024;
constexpr uint32_t SMB_MAXBUF_LIMIT = 63 * 1024 + 32 + 16;
constexpr int SMB_LARGE_IO = 60 * 1024;
constexpr off_t SMB_4GB = (off_t)1 << 32;

const char *
smb_share_typename(int stype)
{
	switch (stype) {
	case SMB_ST_DISK:
		return "A:";
	case SMB_ST_PIPE:
		return "IPC";
	case SMB_ST_COMM:
		return "COMM";
	case SMB_ST_PRINTER:
	default:
		return "?????";
	}
}

// The password as session setup and tree connection send it: at most 128
// bytes; the second try goes through the upper-case converter (a copy here).
void
smb_copypass(struct smb_vc *vcp, char *pbuf, const char *pass, int upper)
{
	if (upper)
		iconv_convstr(vcp->vc_toupper, pbuf, pass, SMB_MAXPASSWORDLEN + 1);
	else
		strlcpy(pbuf, pass, SMB_MAXPASSWORDLEN + 1);
}

int
smb_smb_ssnsetup1(struct smb_vc *vcp, struct smb_cred *scred, int upper)
{
	struct smb_rq *rqp;
	vcp->vc_smbuid = 0xffff;
	int error = smb_rq_alloc(VCTOCP(vcp), SMB_COM_SESSION_SETUP_ANDX, scred, &rqp);
	if (error)
		return error;
	char *pbuf = (char *)malloc(SMB_MAXPASSWORDLEN + 1, M_SMBTEMP, M_WAITOK | M_ZERO);
	uint8_t *encpass = (uint8_t *)malloc(24, M_SMBTEMP, M_WAITOK | M_ZERO);
	uint8_t *ntencpass = (uint8_t *)malloc(24, M_SMBTEMP, M_WAITOK | M_ZERO);
	const uint32_t caps = (vcp->obj.co_flags & SMBV_UNICODE) ? (uint32_t)SMB_CAP_UNICODE : 0u;
	const char *pp = "";
	const uint8_t *up = nullptr;
	int plen = 0, uniplen = 0;
	if (vcp->vc_sopt.sv_sm & SMB_SM_USER) {
		smb_copypass(vcp, pbuf, smb_vc_getpass(vcp), upper);
		if (vcp->vc_toserver != nullptr) {
			char *tmp = (char *)malloc(SMB_MAXPASSWORDLEN + 1, M_SMBTEMP, M_WAITOK);
			iconv_convstr(vcp->vc_toserver, tmp, pbuf, SMB_MAXPASSWORDLEN + 1);
			strlcpy(pbuf, tmp, SMB_MAXPASSWORDLEN + 1);
			smb_zero_secret(tmp, SMB_MAXPASSWORDLEN + 1);
			free(tmp, M_SMBTEMP);
		}
		if (vcp->obj.co_flags & SMBV_ENCRYPT) {
			smb_encrypt(pbuf, vcp->vc_ch, encpass);
			smb_ntencrypt(pbuf, vcp->vc_ch, ntencpass);
			pp = (const char *)encpass;
			plen = 24;
			up = ntencpass;
			uniplen = 24;
		} else {
			pp = pbuf;
			plen = (int)strlen(pbuf);
		}
	} else {
		pp = "";
		plen = 1;
	}
	if (vcp->vc_username[0] == '\0') {
		plen = 0;
		uniplen = 0;
	}
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint16le(mbp, (uint16_t)vcp->vc_sopt.sv_maxtx);
	mb_put_uint16le(mbp, vcp->vc_sopt.sv_maxmux);
	mb_put_uint16le(mbp, (uint16_t)vcp->vc_number);
	mb_put_uint32le(mbp, vcp->vc_sopt.sv_skey);
	mb_put_uint16le(mbp, (uint16_t)plen);
	if (vcp->vc_sopt.sv_proto < SMB_DIALECT_NTLM0_12) {
		mb_put_uint32le(mbp, 0);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		mb_put_mem(mbp, pp, (size_t)plen, MB_COPY_SYSTEM);
		smb_put_dstring(mbp, vcp, vcp->vc_username, SMB_CS_NONE);
	} else {
		mb_put_uint16le(mbp, (uint16_t)uniplen);
		mb_put_uint32le(mbp, 0);
		mb_put_uint32le(mbp, caps);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		mb_put_mem(mbp, pp, (size_t)plen, MB_COPY_SYSTEM);
		if (uniplen != 0)
			mb_put_mem(mbp, (const char *)up, (size_t)uniplen, MB_COPY_SYSTEM);
		smb_put_dstring(mbp, vcp, vcp->vc_username, SMB_CS_NONE);
		smb_put_dstring(mbp, vcp, vcp->vc_domain, SMB_CS_NONE);
		smb_put_dstring(mbp, vcp, SMB_CLIENT_OS, SMB_CS_NONE);
		smb_put_dstring(mbp, vcp, SMB_CLIENT_LM, SMB_CS_NONE);
	}
	smb_rq_bend(rqp);
	// The request holds the responses; they are not needed past the send.
	smb_zero_secret(pbuf, SMB_MAXPASSWORDLEN + 1);
	smb_zero_secret(encpass, 24);
	smb_zero_secret(ntencpass, 24);
	free(pbuf, M_SMBTEMP);
	free(encpass, M_SMBTEMP);
	free(ntencpass, M_SMBTEMP);
	error = smb_rq_simple(rqp);
	if (error == EACCES)
		error = EAUTH;
	if (error == 0)
		vcp->vc_smbuid = rqp->sr_rpuid;
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_treeconnect1(struct smb_share *ssp, struct smb_cred *scred, int upper)
{
	struct smb_vc *vcp = SSTOVC(ssp);
	struct smb_rq *rqp;
	ssp->ss_tid = 0xffff;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_TREE_CONNECT_ANDX, scred, &rqp);
	if (error)
		return error;
	char *pbuf = (char *)malloc(SMB_MAXPASSWORDLEN + 1, M_SMBTEMP, M_WAITOK | M_ZERO);
	uint8_t *encpass = (uint8_t *)malloc(24, M_SMBTEMP, M_WAITOK | M_ZERO);
	const char *pp;
	int plen;
	if (vcp->vc_sopt.sv_sm & SMB_SM_USER) {
		pp = "";
		plen = 1;
	} else {
		smb_copypass(vcp, pbuf, smb_share_getpass(ssp), upper);
		if (vcp->obj.co_flags & SMBV_ENCRYPT) {
			smb_encrypt(pbuf, vcp->vc_ch, encpass);
			pp = (const char *)encpass;
			plen = 24;
		} else {
			pp = pbuf;
			plen = (int)strlen(pbuf) + 1;
		}
	}
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint16le(mbp, 0);	// flags
	mb_put_uint16le(mbp, (uint16_t)plen);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_mem(mbp, pp, (size_t)plen, MB_COPY_SYSTEM);
	smb_put_dmem(mbp, vcp, "\\\\", 2, SMB_CS_NONE);
	smb_put_dmem(mbp, vcp, vcp->vc_srvname, strlen(vcp->vc_srvname), SMB_CS_UPPER);
	smb_put_dmem(mbp, vcp, "\\", 1, SMB_CS_NONE);
	smb_put_dstring(mbp, vcp, ssp->ss_name, SMB_CS_NONE);
	const char *svc = smb_share_typename(ssp->ss_type);
	mb_put_mem(mbp, svc, strlen(svc) + 1, MB_COPY_SYSTEM);
	smb_rq_bend(rqp);
	smb_zero_secret(pbuf, SMB_MAXPASSWORDLEN + 1);
	smb_zero_secret(encpass, 24);
	free(pbuf, M_SMBTEMP);
	free(encpass, M_SMBTEMP);
	error = smb_rq_simple(rqp);
	if (error == 0) {
		ssp->ss_tid = rqp->sr_rptid;
		ssp->ss_vcgenid = vcp->vc_genid;
		ssp->obj.co_flags |= SMBS_CONNECTED;
	}
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_readx(struct smb_share *ssp, uint16_t fid, int *len, int *rresid, struct uio *uio,
    struct smb_cred *scred)
{
	struct smb_vc *vcp = SSTOVC(ssp);
	const uint32_t caps = vcp->vc_sopt.sv_caps;
	if ((caps & SMB_CAP_LARGE_FILES) == 0 && uio->uio_offset >= SMB_4GB)
		return EFBIG;
	if ((caps & SMB_CAP_LARGE_READX) == 0)
		*len = MIN(*len, MIN(vcp->vc_txmax - 96, 0xffff));
	*len = MIN(*len, vcp->vc_rxmax);
	if (*len <= 0)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_READ_ANDX, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint16le(mbp, fid);
	mb_put_uint32le(mbp, (uint32_t)uio->uio_offset);
	mb_put_uint16le(mbp, (uint16_t)*len);	// maximum count
	mb_put_uint16le(mbp, (uint16_t)*len);	// minimum count
	mb_put_uint32le(mbp, (uint32_t)*len >> 16);
	mb_put_uint16le(mbp, (uint16_t)*len);	// remaining
	mb_put_uint32le(mbp, (uint32_t)((uint64_t)uio->uio_offset >> 32));
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		uint16_t dlen = 0, doff, dlenhigh = 0, bc;
		error = md_get_uint8(mdp, &wc);
		if (error == 0 && wc != 12)
			error = EBADRPC;
		if (error == 0)
			error = md_get_mem(mdp, nullptr, 2 + 4 * 2, MB_COPY_SYSTEM);
		if (error == 0)
			error = md_get_uint16le(mdp, &dlen);
		if (error == 0)
			error = md_get_uint16le(mdp, &doff);
		if (error == 0)
			error = md_get_uint16le(mdp, &dlenhigh);
		if (error == 0)
			error = md_get_mem(mdp, nullptr, 8, MB_COPY_SYSTEM);
		if (error == 0)
			error = md_get_uint16le(mdp, &bc);
		if (error == 0 && doff > 59)
			error = md_get_mem(mdp, nullptr, (size_t)(doff - 59), MB_COPY_SYSTEM);
		const int64_t rlen = (int64_t)dlenhigh * 65536 + dlen;
		// More than was asked for would put another offset's bytes into
		// the caller's buffer.
		if (error == 0 && rlen > *len)
			error = EBADRPC;
		if (error == 0) {
			error = md_get_uio(mdp, uio, (int)rlen);
			*rresid = (int)rlen;
		}
	}
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_read(struct smb_share *ssp, uint16_t fid, int *len, int *rresid, struct uio *uio,
    struct smb_cred *scred)
{
	struct smb_vc *vcp = SSTOVC(ssp);
	if (uio->uio_offset >= SMB_4GB)
		return EFBIG;
	*len = MIN(*len, vcp->vc_txmax - 48);
	if (*len <= 0)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_READ, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, fid);
	mb_put_uint16le(mbp, (uint16_t)*len);
	mb_put_uint32le(mbp, (uint32_t)uio->uio_offset);
	mb_put_uint16le(mbp, (uint16_t)MIN(uio->uio_resid, 0xffff));
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc, bf;
		uint16_t rlen, bc, dlen;
		error = md_get_uint8(mdp, &wc);
		if (error == 0 && wc != 5)
			error = EBADRPC;
		if (error == 0)
			error = md_get_uint16le(mdp, &rlen);
		if (error == 0)
			error = md_get_mem(mdp, nullptr, 8, MB_COPY_SYSTEM);
		if (error == 0)
			error = md_get_uint16le(mdp, &bc);
		if (error == 0)
			error = md_get_uint8(mdp, &bf);
		if (error == 0)
			error = md_get_uint16le(mdp, &dlen);
		if (error == 0 && (rlen > *len || dlen < rlen))
			error = EBADRPC;
		if (error == 0) {
			error = md_get_uio(mdp, uio, rlen);
			*rresid = rlen;
		}
	}
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_writex(struct smb_share *ssp, uint16_t fid, int *len, int *rresid, struct uio *uio,
    struct smb_cred *scred)
{
	struct smb_vc *vcp = SSTOVC(ssp);
	const uint32_t caps = vcp->vc_sopt.sv_caps;
	if ((caps & SMB_CAP_LARGE_FILES) == 0 && uio->uio_offset >= SMB_4GB)
		return EFBIG;
	if (caps & SMB_CAP_LARGE_WRITEX)
		*len = MIN(*len, vcp->vc_wxmax);
	else
		*len = MIN(*len, MIN(vcp->vc_txmax - 96, 0xffff));
	if (*len <= 0)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_WRITE_ANDX, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	mb_put_uint16le(mbp, fid);
	mb_put_uint32le(mbp, (uint32_t)uio->uio_offset);
	mb_put_uint32le(mbp, 0);	// timeout
	mb_put_uint16le(mbp, 0);	// write mode
	mb_put_uint16le(mbp, 0);	// remaining
	mb_put_uint16le(mbp, (uint16_t)((uint32_t)*len >> 16));
	mb_put_uint16le(mbp, (uint16_t)*len);
	mb_put_uint16le(mbp, 64);	// data offset
	mb_put_uint32le(mbp, (uint32_t)((uint64_t)uio->uio_offset >> 32));
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, 0xee);
	error = mb_put_uio(mbp, uio, *len);
	if (error == 0) {
		smb_rq_bend(rqp);
		error = smb_rq_simple(rqp);
	}
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		uint16_t rlen;
		error = md_get_uint8(mdp, &wc);
		if (error == 0 && wc != 6)
			error = EBADRPC;
		if (error == 0)
			error = md_get_mem(mdp, nullptr, 4, MB_COPY_SYSTEM);
		if (error == 0)
			error = md_get_uint16le(mdp, &rlen);
		if (error == 0)
			*rresid = rlen;
	}
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_write(struct smb_share *ssp, uint16_t fid, int *len, int *rresid, struct uio *uio,
    struct smb_cred *scred)
{
	struct smb_vc *vcp = SSTOVC(ssp);
	if (uio->uio_offset >= SMB_4GB)
		return EFBIG;
	*len = MIN(*len, MIN(vcp->vc_txmax - 48, 0xffff));
	if (*len <= 0)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_WRITE, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, fid);
	mb_put_uint16le(mbp, (uint16_t)*len);
	mb_put_uint32le(mbp, (uint32_t)uio->uio_offset);
	mb_put_uint16le(mbp, (uint16_t)MIN(uio->uio_resid, 0xffff));
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	mb_put_uint8(mbp, 0x01);	// buffer format: data block
	mb_put_uint16le(mbp, (uint16_t)*len);
	error = mb_put_uio(mbp, uio, *len);
	if (error == 0) {
		smb_rq_bend(rqp);
		error = smb_rq_simple(rqp);
	}
	if (error == 0) {
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		uint16_t rlen;
		error = md_get_uint8(mdp, &wc);
		if (error == 0 && wc != 1)
			error = EBADRPC;
		if (error == 0)
			error = md_get_uint16le(mdp, &rlen);
		if (error == 0)
			*rresid = rlen;
	}
	smb_rq_done(rqp);
	return error;
}

} // namespace

int
smb_smb_negotiate(struct smb_vc *vcp, struct smb_cred *scred)
{
	struct smb_sopt *sp = &vcp->vc_sopt;
	vcp->vc_hflags = 0;
	vcp->vc_hflags2 = 0;
	vcp->obj.co_flags &= ~SMBV_ENCRYPT;
	memset(sp, 0, sizeof(*sp));
	struct smb_rq *rqp;
	int error = smb_rq_alloc(VCTOCP(vcp), SMB_COM_NEGOTIATE, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	for (const struct smb_dialect *dp = smb_dialects; dp->d_id != -1; dp++) {
		mb_put_uint8(mbp, 2);
		smb_put_dstring(mbp, vcp, dp->d_name, SMB_CS_NONE);
	}
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error)
		goto bad;
	{
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc, tb;
		uint16_t dindex, tw, swlen, bc;
		if ((error = md_get_uint8(mdp, &wc)) != 0 ||
		    (error = md_get_uint16le(mdp, &dindex)) != 0)
			goto bad;
		if (dindex > SMB_DIALECT_MAX) {
			log(LOG_ERR, "Don't know how to talk with server %s (%d)\n", "xxx", dindex);
			error = EBADRPC;
			goto bad;
		}
		const struct smb_dialect *dp = smb_dialects + dindex;
		sp->sv_proto = dp->d_id;
		if (dp->d_id >= SMB_DIALECT_NTLM0_12) {
			if (wc != 17) {
				error = EBADRPC;
				goto bad;
			}
			int16_t tz;
			if ((error = md_get_uint8(mdp, &tb)) != 0)
				goto bad;
			sp->sv_sm = tb;
			if ((error = md_get_uint16le(mdp, &sp->sv_maxmux)) != 0 ||
			    (error = md_get_uint16le(mdp, &sp->sv_maxvcs)) != 0 ||
			    (error = md_get_uint32le(mdp, &sp->sv_maxtx)) != 0 ||
			    (error = md_get_uint32le(mdp, &sp->sv_rawsize)) != 0 ||
			    (error = md_get_uint32le(mdp, &sp->sv_skey)) != 0 ||
			    (error = md_get_uint32le(mdp, &sp->sv_caps)) != 0 ||
			    (error = md_get_mem(mdp, nullptr, 8, MB_COPY_SYSTEM)) != 0 ||
			    (error = md_get_uint16le(mdp, (uint16_t *)&tz)) != 0 ||
			    (error = md_get_uint8(mdp, &tb)) != 0)
				goto bad;
			sp->sv_tz = tz;
			if (tb != 0 && (sp->sv_sm & SMB_SM_ENCRYPT)) {
				if (tb != 8) {
					log(LOG_ERR, "Unexpected length of security blob (%d)\n", tb);
					error = EBADRPC;
					goto bad;
				}
				if ((error = md_get_uint16le(mdp, &bc)) != 0)
					goto bad;
				if ((sp->sv_caps & SMB_CAP_EXT_SECURITY) &&
				    (error = md_get_mem(mdp, nullptr, 16, MB_COPY_SYSTEM)) != 0)
					goto bad;
				if ((error = md_get_mem(mdp, (char *)vcp->vc_ch, 8, MB_COPY_SYSTEM)) != 0)
					goto bad;
				vcp->vc_chlen = 8;
				vcp->obj.co_flags |= SMBV_ENCRYPT;
			}
			vcp->vc_hflags2 |= SMB_FLAGS2_KNOWS_LONG_NAMES;
			if (sp->sv_maxtx < 4096 && (sp->sv_caps & SMB_CAP_NT_SMBS) == 0)
				vcp->obj.co_flags |= SMBV_WIN95;
		} else if (dp->d_id > SMB_DIALECT_CORE) {
			if ((error = md_get_uint16le(mdp, &tw)) != 0)
				goto bad;
			sp->sv_sm = tw;
			if ((error = md_get_uint16le(mdp, &tw)) != 0)
				goto bad;
			sp->sv_maxtx = tw;
			if ((error = md_get_uint16le(mdp, &sp->sv_maxmux)) != 0 ||
			    (error = md_get_uint16le(mdp, &sp->sv_maxvcs)) != 0 ||
			    (error = md_get_uint16le(mdp, &tw)) != 0 ||
			    (error = md_get_uint32le(mdp, &sp->sv_skey)) != 0)
				goto bad;
			if (wc == 13) {
				if ((error = md_get_mem(mdp, nullptr, 4, MB_COPY_SYSTEM)) != 0 ||
				    (error = md_get_uint16le(mdp, &tw)) != 0)
					goto bad;
				sp->sv_tz = (int16_t)tw;
				if ((error = md_get_uint16le(mdp, &swlen)) != 0)
					goto bad;
				if (swlen > 8) {
					error = EBADRPC;
					goto bad;
				}
				if ((error = md_get_uint16le(mdp, &tw)) != 0 ||
				    (error = md_get_uint16le(mdp, &bc)) != 0)
					goto bad;
				if (bc < swlen) {
					error = EBADRPC;
					goto bad;
				}
				if (swlen != 0 && (sp->sv_sm & SMB_SM_ENCRYPT)) {
					error = md_get_mem(mdp, (char *)vcp->vc_ch, swlen,
					    MB_COPY_SYSTEM);
					if (error)
						goto bad;
					vcp->vc_chlen = swlen;
					vcp->obj.co_flags |= SMBV_ENCRYPT;
				}
			}
			vcp->vc_hflags2 |= SMB_FLAGS2_KNOWS_LONG_NAMES;
		} else {
			sp->sv_maxmux = 1;
		}
		if (dp->d_id > SMB_DIALECT_CORE)
			vcp->vc_maxvcs = sp->sv_maxvcs > 0 ? sp->sv_maxvcs : 1;
		else
			vcp->vc_maxvcs = 1;
		// The core reply gives no buffer size: it gets the default too.
		if (sp->sv_maxtx == 0 || sp->sv_maxtx > 0xffff)
			sp->sv_maxtx = SMB_MAXBUF_DEFAULT;
		else if (sp->sv_maxtx > SMB_MAXBUF_LIMIT)
			sp->sv_maxtx = SMB_MAXBUF_LIMIT;
		int sndsz = 0, rcvsz = 0;
		SMB_TRAN_GETPARAM(vcp, SMBTP_SNDSZ, &sndsz);
		SMB_TRAN_GETPARAM(vcp, SMBTP_RCVSZ, &rcvsz);
		const int maxtx = (int)sp->sv_maxtx;
		vcp->vc_rxmax = MIN(rcvsz - 1024,
		    (sp->sv_caps & SMB_CAP_LARGE_READX) ? SMB_LARGE_IO : maxtx);
		vcp->vc_wxmax = MIN(sndsz - 1024,
		    (sp->sv_caps & SMB_CAP_LARGE_WRITEX) ? SMB_LARGE_IO : maxtx);
		vcp->vc_txmax = MIN(maxtx, sndsz);
	}
bad:
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_ssnsetup(struct smb_vc *vcp, struct smb_cred *scred)
{
	int error = smb_smb_ssnsetup1(vcp, scred, 0);
	if (error != 0 && (vcp->vc_sopt.sv_sm & SMB_SM_USER) != 0)
		error = smb_smb_ssnsetup1(vcp, scred, 1);
	return error;
}

int
smb_smb_ssnclose(struct smb_vc *vcp, struct smb_cred *scred)
{
	if (vcp->vc_smbuid == 0xffff)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(VCTOCP(vcp), SMB_COM_LOGOFF_ANDX, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint8(mbp, 0xff);
	mb_put_uint8(mbp, 0);
	mb_put_uint16le(mbp, 0);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

int
smb_smb_treeconnect(struct smb_share *ssp, struct smb_cred *scred)
{
	int error = smb_smb_treeconnect1(ssp, scred, 0);
	if (error != 0)
		error = smb_smb_treeconnect1(ssp, scred, 1);
	return error;
}

int
smb_smb_treedisconnect(struct smb_share *ssp, struct smb_cred *scred)
{
	if (ssp->ss_tid == 0xffff)
		return 0;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_TREE_DISCONNECT, scred, &rqp);
	if (error)
		return error;
	smb_rq_wstart(rqp);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	ssp->ss_tid = 0xffff;
	return error;
}

int
smb_read(struct smb_share *ssp, uint16_t fid, struct uio *uio, struct smb_cred *scred)
{
	const uint32_t caps = SSTOVC(ssp)->vc_sopt.sv_caps;
	const bool andx = (caps & (SMB_CAP_LARGE_READX | SMB_CAP_LARGE_FILES)) != 0;
	int error = 0;
	while (uio->uio_resid > 0) {
		int len = uio->uio_resid, rresid = 0;
		error = andx ? smb_smb_readx(ssp, fid, &len, &rresid, uio, scred) :
			       smb_smb_read(ssp, fid, &len, &rresid, uio, scred);
		if (error == 0 && len <= 0)
			error = EIO;	// the server's buffer holds no data at all
		if (error)
			break;
		if (rresid < len)
			break;
	}
	return error;
}

int
smb_write(struct smb_share *ssp, uint16_t fid, struct uio *uio, struct smb_cred *scred)
{
	const uint32_t caps = SSTOVC(ssp)->vc_sopt.sv_caps;
	const bool andx = (caps & (SMB_CAP_LARGE_WRITEX | SMB_CAP_LARGE_FILES)) != 0;
	int error = 0;
	while (uio->uio_resid > 0) {
		int len = uio->uio_resid, rresid = 0;
		error = andx ? smb_smb_writex(ssp, fid, &len, &rresid, uio, scred) :
			       smb_smb_write(ssp, fid, &len, &rresid, uio, scred);
		if (error == 0 && len <= 0)
			error = EIO;
		if (error)
			break;
		if (rresid < len) {
			error = EIO;
			break;
		}
	}
	return error;
}
