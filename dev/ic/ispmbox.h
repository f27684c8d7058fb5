// The 64-byte queue entries the ISP firmware and the driver exchange:
// requests, continuations and markers going out, status and reduced
// completion lists coming back. Little-endian fields; the queue slots are
// written and read field by field through the put and get routines.
#pragma once

#include "sys/types.h"

constexpr uint8_t RQSTYPE_REQUEST = 0x01, RQSTYPE_DATASEG = 0x02, RQSTYPE_RESPONSE = 0x03,
	RQSTYPE_MARKER = 0x04, RQSTYPE_CMDONLY = 0x05, RQSTYPE_A64_CONT = 0x0a,
	RQSTYPE_STATUS_CONT = 0x10, RQSTYPE_T2RQS = 0x11, RQSTYPE_T7RQS = 0x18,
	RQSTYPE_RIO1 = 0x21, RQSTYPE_RIO2 = 0x22, RQSTYPE_RPT_ID_ACQ = 0x32;

constexpr uint8_t RQSFLAG_CONTINUATION = 0x01, RQSFLAG_FULL = 0x02, RQSFLAG_BADHEADER = 0x04,
	RQSFLAG_BADPACKET = 0x08, RQSFLAG_BADCOUNT = 0x10, RQSFLAG_BADORDER = 0x20;

constexpr uint16_t REQFLAG_HTAG = 0x0002, REQFLAG_STAG = 0x0008, REQFLAG_DATA_IN = 0x0020,
	REQFLAG_DATA_OUT = 0x0040;

constexpr uint16_t RQSF_GOT_BUS = 0x0100, RQSF_GOT_TARGET = 0x0200, RQSF_SENT_CDB = 0x0400,
	RQSF_XFRD_DATA = 0x0800, RQSF_GOT_STATUS = 0x1000, RQSF_GOT_SENSE = 0x2000,
	RQSF_XFER_COMPLETE = 0x4000;
constexpr uint16_t RQSTF_DISCONNECT = 0x01, RQSTF_SYNCHRONOUS = 0x02, RQSTF_PARITY_ERROR = 0x04,
	RQSTF_BUS_RESET = 0x08, RQSTF_DEVICE_RESET = 0x10, RQSTF_ABORTED = 0x20,
	RQSTF_TIMEOUT = 0x40, RQSTF_NEGOTIATION = 0x80;

constexpr int ISP_RQDSEG = 4, ISP_CDSEG = 7, SYNC_ALL = 2;

struct isphdr_t {
	uint8_t rqs_entry_type;
	uint8_t rqs_entry_count;
	uint8_t rqs_seqno;
	uint8_t rqs_flags;
};
static_assert(sizeof(isphdr_t) == 4);

struct ispds_t {
	uint32_t ds_base;
	uint32_t ds_count;
};
static_assert(sizeof(ispds_t) == 8);

struct ispreq_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint8_t req_lun_trn;
	uint8_t req_target;
	uint16_t req_cdblen;
	uint16_t req_flags;
	uint16_t req_reserved;
	uint16_t req_time;
	uint16_t req_seg_count;
	uint8_t req_cdb[12];
	ispds_t req_dataseg[ISP_RQDSEG];
};
static_assert(sizeof(ispreq_t) == 64);

constexpr int ISP_EXTCDB = 44;
struct ispextreq_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint8_t req_lun_trn;
	uint8_t req_target;
	uint16_t req_cdblen;
	uint16_t req_flags;
	uint16_t req_reserved;
	uint16_t req_time;
	uint16_t req_seg_count;
	uint8_t req_cdb[ISP_EXTCDB];
};
static_assert(sizeof(ispextreq_t) == 64);

struct ispcontreq_t {
	isphdr_t req_header;
	ispds_t req_dataseg[ISP_CDSEG];
	uint32_t req_reserved;
};
static_assert(sizeof(ispcontreq_t) == 64);

struct isp_marker_t {
	isphdr_t mrk_header;
	uint32_t mrk_reserved0;
	uint8_t mrk_reserved1;
	uint8_t mrk_target;
	uint16_t mrk_modifier;
	uint16_t mrk_flags;
	uint16_t mrk_lun;
	uint8_t mrk_reserved2[48];
};
static_assert(sizeof(isp_marker_t) == 64);

struct ispstatusreq_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint16_t req_scsi_status;
	uint16_t req_completion_status;
	uint16_t req_state_flags;
	uint16_t req_status_flags;
	uint16_t req_time;
	uint16_t req_sense_len;
	uint32_t req_resid;
	uint8_t req_response[8];
	uint8_t req_sense_data[32];
};
static_assert(sizeof(ispstatusreq_t) == 64);

constexpr int ISP_RIO1_HANDLES = 15;
struct isp_rio1_t {
	isphdr_t req_header;
	uint32_t req_handles[ISP_RIO1_HANDLES];
};
static_assert(sizeof(isp_rio1_t) == 64);

// Put (record to slot) and get (slot to record) routines.
void	isp_put_hdr(const isphdr_t *, isphdr_t *);
void	isp_get_hdr(const isphdr_t *, isphdr_t *);
uint8_t	isp_get_response_type(const void *);
void	isp_put_request(const ispreq_t *, ispreq_t *);
void	isp_put_extended_request(const ispextreq_t *, ispextreq_t *);
void	isp_put_cont_req(const ispcontreq_t *, ispcontreq_t *);
void	isp_put_marker(const isp_marker_t *, isp_marker_t *);
void	isp_get_response(const ispstatusreq_t *, ispstatusreq_t *);
void	isp_get_rio1(const isp_rio1_t *, isp_rio1_t *);
