// The ISP core's bookkeeping: command handles, the request queue's free
// slots, packing a command's segments into its entry and continuations,
// the flush at reinitialisation, and the entries' put and get routines.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "dev/ic/ispvar.h"
#include "dev/ic/ispmbox.h"

// Handles: bits 0-12 the slot, bits 13-15 the type, bits 16-31 a rolling
// sequence number, so a stale handle never names a reused slot.

void
isp_init_handles(struct isp_adapter *isp)
{
	for (int i = 0; i < isp->isp_maxcmds; i++) {
		isp->isp_xflist[i].handle = 0;
		isp->isp_xflist[i].cmd = i + 1 < isp->isp_maxcmds ?
		    (struct scsipi_xfer *)&isp->isp_xflist[i + 1] : nullptr;
	}
	isp->isp_xffree = isp->isp_maxcmds > 0 ? &isp->isp_xflist[0] : nullptr;
}

int
isp_allocate_xs(struct isp_adapter *isp, struct scsipi_xfer *xs, uint32_t *handlep)
{
	struct isp_hdl *hdp = isp->isp_xffree;
	if (hdp == nullptr)
		return -1;
	isp->isp_xffree = (struct isp_hdl *)hdp->cmd;
	hdp->cmd = xs;
	const uint32_t idx = (uint32_t)(hdp - isp->isp_xflist);
	hdp->handle = idx | ISP_HANDLE_INITIATOR << 13 | (uint32_t)isp->isp_seqno++ << 16;
	*handlep = hdp->handle;
	return 0;
}

namespace {

bool
handle_valid(struct isp_adapter *isp, uint32_t handle)
{
	const uint32_t idx = handle & 0x1fff;
	return (handle >> 13 & 7) == ISP_HANDLE_INITIATOR && idx < isp->isp_maxcmds &&
	    isp->isp_xflist[idx].handle == handle;
}

} // namespace

struct scsipi_xfer *
isp_find_xs(struct isp_adapter *isp, uint32_t handle)
{
	if (!handle_valid(isp, handle)) {
		isp_prt(isp, ISP_LOGERR, "%s: bad handle 0x%x", "isp_find_xs", handle);
		return nullptr;
	}
	return isp->isp_xflist[handle & 0x1fff].cmd;
}

uint32_t
isp_find_handle(struct isp_adapter *isp, struct scsipi_xfer *xs)
{
	if (xs == nullptr)
		return 0;
	for (int i = 0; i < isp->isp_maxcmds; i++)
		if (isp->isp_xflist[i].handle != 0 && isp->isp_xflist[i].cmd == xs)
			return isp->isp_xflist[i].handle;
	return 0;
}

int
isp_handle_index(struct isp_adapter *isp, uint32_t handle)
{
	if (!handle_valid(isp, handle)) {
		isp_prt(isp, ISP_LOGERR, "%s: bad handle 0x%x", "isp_handle_index", handle);
		return -1;
	}
	return (int)(handle & 0x1fff);
}

void
isp_destroy_handle(struct isp_adapter *isp, uint32_t handle)
{
	if (!handle_valid(isp, handle)) {
		isp_prt(isp, ISP_LOGERR, "%s: bad handle 0x%x", "isp_destroy_handle", handle);
		return;
	}
	struct isp_hdl *hdp = &isp->isp_xflist[handle & 0x1fff];
	hdp->handle = 0;
	hdp->cmd = (struct scsipi_xfer *)isp->isp_xffree;
	isp->isp_xffree = hdp;
}

void *
isp_getrqentry(struct isp_adapter *isp)
{
	isp->isp_reqodx = (uint16_t)ISP_READ(isp, isp->isp_rqstoutrp);
	if (ISP_NXT_QENTRY(isp->isp_reqidx, RQUEST_QUEUE_LEN) == isp->isp_reqodx)
		return nullptr;
	return isp->isp_rquest + (size_t)isp->isp_reqidx * QENTRY_LEN;
}

void
isp_print_bytes(struct isp_adapter *isp, const char *msg, int n, const void *arg)
{
	const uint8_t *p = (const uint8_t *)arg;
	printf("%s: %s\n", device_xname(isp->isp_dev), msg);
	for (int i = 0; i < n; i += 16) {
		printf("  %03d:", i);
		for (int j = i; j < n && j < i + 16; j++)
			printf(" %02x", p[j]);
		printf("\n");
	}
}

namespace {

// A type-7 request: one 64-bit segment in the entry, five in each
// continuation, the direction and total length in the entry itself.
int
send_cmd_t7(struct isp_adapter *isp, ispreqt7_t *rq, const bus_dma_segment_t *segs, int nsegs,
    uint32_t totalcnt, int dir)
{
	uint8_t storage[QENTRY_LEN];
	if (dir == 2)
		nsegs = 0;
	int seg = 0;
	if (nsegs > 0) {
		rq->req_dataseg.ds_base = (uint32_t)segs[0].ds_addr;
		rq->req_dataseg.ds_basehi = 0;
		rq->req_dataseg.ds_count = (uint32_t)segs[0].ds_len;
		seg = 1;
	}
	const uint16_t first = isp->isp_reqidx;
	uint16_t nxti = ISP_NXT_QENTRY(first, RQUEST_QUEUE_LEN);
	int ncont = 0;
	while (seg < nsegs) {
		if (ISP_NXT_QENTRY(nxti, RQUEST_QUEUE_LEN) == isp->isp_reqodx)
			return CMD_EAGAIN;
		ispcontreq64_t *cq = (ispcontreq64_t *)storage;
		memset(cq, 0, sizeof(*cq));
		cq->req_header.rqs_entry_type = RQSTYPE_A64_CONT;
		cq->req_header.rqs_entry_count = 1;
		for (int i = 0; i < ISP_CDSEG64 && seg < nsegs; i++, seg++) {
			cq->req_dataseg[i].ds_base = (uint32_t)segs[seg].ds_addr;
			cq->req_dataseg[i].ds_count = (uint32_t)segs[seg].ds_len;
		}
		isp_put_cont64_req(cq, (ispcontreq64_t *)(isp->isp_rquest + (size_t)nxti * QENTRY_LEN));
		nxti = ISP_NXT_QENTRY(nxti, RQUEST_QUEUE_LEN);
		ncont++;
	}
	rq->req_header.rqs_entry_count = (uint8_t)(1 + ncont);
	rq->req_alen_datadir = dir == 1 ? FCP_CMND_DATA_READ : dir == 0 ? FCP_CMND_DATA_WRITE : 0;
	rq->req_seg_count = (uint16_t)nsegs;
	rq->req_dl = dir == 2 ? 0 : totalcnt;
	isp_put_request_t7(rq, (ispreqt7_t *)(isp->isp_rquest + (size_t)first * QENTRY_LEN));
	if (isp->isp_dblev & ISP_LOGDEBUG1)
		isp_print_bytes(isp, "first queue entry", QENTRY_LEN, rq);
	bus_dmamap_sync(isp->isp_dmatag, isp->isp_rqdmap, 0, RQUEST_QUEUE_LEN * QENTRY_LEN,
	    BUS_DMASYNC_PREWRITE);
	ISP_WRITE(isp, isp->isp_rqstinrp, nxti);
	isp->isp_reqidx = nxti;
	return CMD_QUEUED;
}

} // namespace

int
isp_send_cmd(struct isp_adapter *isp, void *fqe, const bus_dma_segment_t *segs, int nsegs,
    uint32_t totalcnt, int dir)
{
	uint8_t storage[QENTRY_LEN];
	isphdr_t *hdr = (isphdr_t *)fqe;
	isp->isp_reqodx = (uint16_t)ISP_READ(isp, isp->isp_rqstoutrp);
	if (ISP_NXT_QENTRY(isp->isp_reqidx, RQUEST_QUEUE_LEN) == isp->isp_reqodx)
		return CMD_EAGAIN;
	if (hdr->rqs_entry_type == RQSTYPE_T7RQS)
		return send_cmd_t7(isp, (ispreqt7_t *)fqe, segs, nsegs, totalcnt, dir);
	ispds_t *dsp;
	int seglim;
	switch (hdr->rqs_entry_type) {
	case RQSTYPE_REQUEST:
		dsp = ((ispreq_t *)fqe)->req_dataseg;
		seglim = ISP_RQDSEG;
		break;
	case RQSTYPE_CMDONLY:
		dsp = nullptr;
		seglim = 0;
		break;
	case RQSTYPE_T2RQS:
		dsp = ((ispreqt2_t *)fqe)->req_dataseg;
		seglim = ISP_RQDSEG_T2;
		break;
	default:
		return CMD_COMPLETE;
	}
	const uint16_t ddf = dir == 1 ? REQFLAG_DATA_IN : dir == 0 ? REQFLAG_DATA_OUT : 0;
	if (dir == 2)
		nsegs = 0;
	int seg = 0;
	for (; seg < nsegs && seg < seglim; seg++) {
		dsp[seg].ds_base = (uint32_t)segs[seg].ds_addr;
		dsp[seg].ds_count = (uint32_t)segs[seg].ds_len;
	}
	uint16_t curi = isp->isp_reqidx, nxti = ISP_NXT_QENTRY(curi, RQUEST_QUEUE_LEN);
	const uint16_t first = curi;
	int ncont = 0;
	while (seg < nsegs) {
		// The slot after the next must stay free.
		if (ISP_NXT_QENTRY(nxti, RQUEST_QUEUE_LEN) == isp->isp_reqodx)
			return CMD_EAGAIN;
		ispcontreq_t *cq = (ispcontreq_t *)storage;
		memset(cq, 0, sizeof(*cq));
		cq->req_header.rqs_entry_type = RQSTYPE_DATASEG;
		cq->req_header.rqs_entry_count = 1;
		for (int i = 0; i < ISP_CDSEG && seg < nsegs; i++, seg++) {
			cq->req_dataseg[i].ds_base = (uint32_t)segs[seg].ds_addr;
			cq->req_dataseg[i].ds_count = (uint32_t)segs[seg].ds_len;
		}
		isp_put_cont_req(cq, (ispcontreq_t *)(isp->isp_rquest + (size_t)nxti * QENTRY_LEN));
		if (isp->isp_dblev & ISP_LOGDEBUG1)
			isp_print_bytes(isp, "additional queue entry", QENTRY_LEN, cq);
		nxti = ISP_NXT_QENTRY(nxti, RQUEST_QUEUE_LEN);
		ncont++;
	}
	hdr->rqs_entry_count = (uint8_t)(1 + ncont);
	uint8_t *slot = isp->isp_rquest + (size_t)first * QENTRY_LEN;
	if (hdr->rqs_entry_type == RQSTYPE_REQUEST) {
		ispreq_t *rq = (ispreq_t *)fqe;
		rq->req_flags |= ddf;
		rq->req_seg_count = (uint16_t)(nsegs < 1 ? 1 : nsegs);
		isp_put_request(rq, (ispreq_t *)slot);
	} else if (hdr->rqs_entry_type == RQSTYPE_T2RQS) {
		ispreqt2_t *rq = (ispreqt2_t *)fqe;
		rq->req_flags |= ddf;
		rq->req_seg_count = (uint16_t)(nsegs < 1 ? 1 : nsegs);
		rq->req_totalcnt = totalcnt;
		if (dir == 2)
			rq->req_flags |= 0xc0;
		isp_put_request_t2(rq, (ispreqt2_t *)slot);
	} else {
		ispextreq_t *rq = (ispextreq_t *)fqe;
		rq->req_flags |= ddf;
		rq->req_seg_count = (uint16_t)(nsegs < 1 ? 1 : nsegs);
		isp_put_extended_request(rq, (ispextreq_t *)slot);
	}
	if (isp->isp_dblev & ISP_LOGDEBUG1)
		isp_print_bytes(isp, "first queue entry", QENTRY_LEN, fqe);
	bus_dmamap_sync(isp->isp_dmatag, isp->isp_rqdmap, 0, RQUEST_QUEUE_LEN * QENTRY_LEN,
	    BUS_DMASYNC_PREWRITE);
	ISP_WRITE(isp, isp->isp_rqstinrp, nxti);
	isp->isp_reqidx = nxti;
	return CMD_QUEUED;
}

void
isp_clear_commands(struct isp_adapter *isp)
{
	for (int i = 0; i < isp->isp_maxcmds; i++) {
		struct isp_hdl *hdp = &isp->isp_xflist[i];
		if (hdp->handle == 0)
			continue;
		struct scsipi_xfer *xs = hdp->cmd;
		const uint32_t h = hdp->handle;
		if (xs->xs_buflen != 0)
			isp->isp_mdvec->dmateardown(isp, xs, h);
		isp_destroy_handle(isp, h);
		xs->xs_leftover = xs->xs_buflen;
		xs->xs_result = XS_R_BUS_RESET;
		isp_done(xs);
	}
}

// Entries. On this little-endian system the fields copy as they are.

void
isp_put_hdr(const isphdr_t *src, isphdr_t *dst)
{
	dst->rqs_entry_type = src->rqs_entry_type;
	dst->rqs_entry_count = src->rqs_entry_count;
	dst->rqs_seqno = src->rqs_seqno;
	dst->rqs_flags = src->rqs_flags;
}

void
isp_get_hdr(const isphdr_t *src, isphdr_t *dst)
{
	isp_put_hdr(src, dst);
}

uint8_t
isp_get_response_type(const void *entry)
{
	return ((const isphdr_t *)entry)->rqs_entry_type;
}

void
isp_put_request(const ispreq_t *src, ispreq_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_extended_request(const ispextreq_t *src, ispextreq_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_cont_req(const ispcontreq_t *src, ispcontreq_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_marker(const isp_marker_t *src, isp_marker_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_response(const ispstatusreq_t *src, ispstatusreq_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_rio1(const isp_rio1_t *src, isp_rio1_t *dst)
{
	isp_get_hdr(&src->req_header, &dst->req_header);
	const int n = src->req_header.rqs_seqno < ISP_RIO1_HANDLES ? src->req_header.rqs_seqno
								   : ISP_RIO1_HANDLES;
	dst->req_header.rqs_seqno = (uint8_t)n;
	for (int i = 0; i < ISP_RIO1_HANDLES; i++)
		dst->req_handles[i] = i < n ? src->req_handles[i] : 0;
}

namespace {

// Each 32-bit word of the field with its bytes the other way round.
void
swizzle_words(const uint8_t *src, uint8_t *dst, int len)
{
	for (int i = 0; i + 4 <= len; i += 4)
		for (int b = 0; b < 4; b++)
			dst[i + b] = src[i + 3 - b];
}

} // namespace

void
isp_put_request_t7(const ispreqt7_t *src, ispreqt7_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
	swizzle_words(src->req_lun, dst->req_lun, sizeof(dst->req_lun));
	swizzle_words(src->req_cdb, dst->req_cdb, sizeof(dst->req_cdb));
}

void
isp_put_cont64_req(const ispcontreq64_t *src, ispcontreq64_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_marker_24xx(const isp_marker_24xx_t *src, isp_marker_24xx_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
	swizzle_words(src->mrk_lun, dst->mrk_lun, sizeof(dst->mrk_lun));
}

void
isp_get_24xx_response(const isp24xx_statusreq_t *src, isp24xx_statusreq_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
	swizzle_words(src->req_rsp_sense, dst->req_rsp_sense, sizeof(dst->req_rsp_sense));
}

void
isp_put_24xx_tmf(const isp24xx_tmf_t *src, isp24xx_tmf_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
	swizzle_words(src->tmf_lun, dst->tmf_lun, sizeof(dst->tmf_lun));
}

void
isp_put_24xx_abrt(const isp24xx_abrt_t *src, isp24xx_abrt_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_24xx_abrt(const isp24xx_abrt_t *src, isp24xx_abrt_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

// Fibre Channel records: little-endian fields copy as they are; the
// 16-bit fields of a CT header and the 32-bit words of FC payloads are
// big-endian on the wire and held in host order here.

namespace {

inline uint32_t
fc_word(uint32_t v)
{
	return __builtin_bswap32(v);
}

inline uint16_t
fc_half(uint16_t v)
{
	return __builtin_bswap16(v);
}

} // namespace

void
isp_get_pdb_21xx(const isp_pdb_21xx_t *src, isp_pdb_21xx_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_pdb_24xx(const isp_pdb_24xx_t *src, isp_pdb_24xx_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_plogx(const isp_plogx_t *src, isp_plogx_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_plogx(const isp_plogx_t *src, isp_plogx_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_ct_pt(const isp_ct_pt_t *src, isp_ct_pt_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_get_ct_pt(const isp_ct_pt_t *src, isp_ct_pt_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_ct_hdr(const ct_hdr_t *src, ct_hdr_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
	dst->ct_cmd_resp = fc_half(src->ct_cmd_resp);
	dst->ct_bcnt_resid = fc_half(src->ct_bcnt_resid);
}

void
isp_get_ct_hdr(const ct_hdr_t *src, ct_hdr_t *dst)
{
	isp_put_ct_hdr(src, dst);
}

void
isp_put_gid_ft_request(const sns_gid_ft_req_t *src, sns_gid_ft_req_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_sns_request(const sns_screq_t *src, sns_screq_t *dst)
{
	dst->snscb_rblen = src->snscb_rblen;
	dst->snscb_reserved0 = 0;
	for (int i = 0; i < 4; i++)
		dst->snscb_addr[i] = src->snscb_addr[i];
	dst->snscb_sblen = src->snscb_sblen;
	dst->snscb_reserved1 = 0;
	for (int i = 0; i < src->snscb_sblen; i++)
		dst->snscb_data[i] = src->snscb_data[i];
}

void
isp_get_gid_ft_response(const sns_gid_ft_rsp_t *src, sns_gid_ft_rsp_t *dst, int nwords)
{
	isp_get_ct_hdr(&src->snscb_cthdr, &dst->snscb_cthdr);
	for (int i = 0; i < nwords; i++) {
		dst->snscb_ports[i] = src->snscb_ports[i];
		if (src->snscb_ports[i].gft_ctl & GFT_LAST)
			break;
	}
}

void
isp_put_rft_id(const rft_id_t *src, rft_id_t *dst)
{
	isp_put_ct_hdr(&src->rftid_hdr, &dst->rftid_hdr);
	dst->rftid_reserved = src->rftid_reserved;
	for (int i = 0; i < 3; i++)
		dst->rftid_portid[i] = src->rftid_portid[i];
	for (int i = 0; i < 8; i++)
		dst->rftid_fc4types[i] = fc_word(src->rftid_fc4types[i]);
}

void
isp_put_vp_port_info(const vp_port_info_t *src, vp_port_info_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_vp_modify(const vp_modify_t *src, vp_modify_t *dst)
{
	isp_put_hdr(&src->vp_mod_hdr, &dst->vp_mod_hdr);
	dst->vp_mod_hdl = src->vp_mod_hdl;
	dst->vp_mod_reserved0 = src->vp_mod_reserved0;
	dst->vp_mod_status = src->vp_mod_status;
	dst->vp_mod_cmd = src->vp_mod_cmd;
	dst->vp_mod_cnt = src->vp_mod_cnt;
	dst->vp_mod_idx0 = src->vp_mod_idx0;
	dst->vp_mod_idx1 = src->vp_mod_idx1;
	for (int i = 0; i < 2; i++)
		isp_put_vp_port_info(&src->vp_mod_ports[i], &dst->vp_mod_ports[i]);
	memcpy(dst->vp_mod_reserved2, src->vp_mod_reserved2, sizeof(dst->vp_mod_reserved2));
}

void
isp_get_vp_modify(const vp_modify_t *src, vp_modify_t *dst)
{
	isp_put_vp_modify(src, dst);
}

void
isp_put_request_t2(const ispreqt2_t *src, ispreqt2_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_icb(const isp_icb_t *src, isp_icb_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

void
isp_put_icb_2400(const isp_icb_2400_t *src, isp_icb_2400_t *dst)
{
	memcpy(dst, src, sizeof(*dst));
}
