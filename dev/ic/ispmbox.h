// The 64-byte queue entries the ISP firmware and the driver exchange:
// requests, continuations and markers going out, status and reduced
// completion lists coming back. Little-endian fields; the queue slots are
// written and read field by field through the put and get routines.
#pragma once

#include "sys/types.h"

// Fixes the byte layouts shared with the chip, so field order, widths and array lengths are part
// of the interface and static_assert guards them at compile time. Entries travelling through the
// queues start with isphdr_t, whose type byte tells which struct the rest follows. Larger or rarer
// records, such as the initialisation control blocks, port database records and name-server
// payloads, pass through the scratch area at fixed offsets. Chips before the 24xx and the 24xx
// itself have separate structs for the same job, often with fields swapped, so the one used must
// match the chip.
constexpr uint8_t RQSTYPE_REQUEST = 0x01, RQSTYPE_DATASEG = 0x02, RQSTYPE_RESPONSE = 0x03,
	RQSTYPE_MARKER = 0x04, RQSTYPE_CMDONLY = 0x05, RQSTYPE_A64_CONT = 0x0a,
	RQSTYPE_STATUS_CONT = 0x10, RQSTYPE_T2RQS = 0x11, RQSTYPE_T7RQS = 0x18,
	RQSTYPE_RIO1 = 0x21, RQSTYPE_RIO2 = 0x22, RQSTYPE_RPT_ID_ACQ = 0x32;

// Separate bits of rqs_flags, so several may be set together: 0x06 is RQSFLAG_FULL with
// RQSFLAG_BADHEADER.
constexpr uint8_t RQSFLAG_CONTINUATION = 0x01, RQSFLAG_FULL = 0x02, RQSFLAG_BADHEADER = 0x04,
	RQSFLAG_BADPACKET = 0x08, RQSFLAG_BADCOUNT = 0x10, RQSFLAG_BADORDER = 0x20;

constexpr uint16_t REQFLAG_HTAG = 0x0002, REQFLAG_STAG = 0x0008, REQFLAG_DATA_IN = 0x0020,
	REQFLAG_DATA_OUT = 0x0040;

// These lie in the high byte and the RQSTF bits in the low byte, so testing a mask against the
// wrong one of the two status words compiles but never matches its bits.
constexpr uint16_t RQSF_GOT_BUS = 0x0100, RQSF_GOT_TARGET = 0x0200, RQSF_SENT_CDB = 0x0400,
	RQSF_XFRD_DATA = 0x0800, RQSF_GOT_STATUS = 0x1000, RQSF_GOT_SENSE = 0x2000,
	RQSF_XFER_COMPLETE = 0x4000;
constexpr uint16_t RQSTF_DISCONNECT = 0x01, RQSTF_SYNCHRONOUS = 0x02, RQSTF_PARITY_ERROR = 0x04,
	RQSTF_BUS_RESET = 0x08, RQSTF_DEVICE_RESET = 0x10, RQSTF_ABORTED = 0x20,
	RQSTF_TIMEOUT = 0x40, RQSTF_NEGOTIATION = 0x80;

// Segments held by a request and by a continuation entry. A transfer of 11 segments takes 4 + 7,
// or two entries; the twelfth needs a third.
constexpr int ISP_RQDSEG = 4, ISP_CDSEG = 7, SYNC_ALL = 2;

// rqs_entry_count covers the whole group, the first entry and its continuations; a lone marker has
// 1.
struct isphdr_t {
	uint8_t rqs_entry_type;
	uint8_t rqs_entry_count;
	uint8_t rqs_seqno;
	uint8_t rqs_flags;
};
// Four bytes here put the 32-bit handle that follows in most entries at offset 4 with no padding.
static_assert(sizeof(isphdr_t) == 4);

// The base has 32 bits, so a segment described this way starts below 4 GiB; isp_ds64_t is the
// wider form.
struct ispds_t {
	uint32_t ds_base;
	uint32_t ds_count;
};
static_assert(sizeof(ispds_t) == 8);

// Request for the parallel SCSI chips: 32 bytes of fields and four 8-byte segments. A command
// block over 12 bytes does not fit and needs ispextreq_t.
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

// Fibre Channel request before the 24xx: the loop id as target, a
// 16-byte CDB, the total count and three segments.
constexpr int ISP_RQDSEG_T2 = 3;
// The longer CDB and the total count take 8 bytes more than in ispreq_t, exactly one segment.
// Offset 10 holds a LUN here, where ispreq_t has the CDB length.
struct ispreqt2_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint8_t req_lun_trn;
	uint8_t req_target;
	uint16_t req_scclun;
	uint16_t req_flags;
	uint16_t req_reserved;
	uint16_t req_time;
	uint16_t req_seg_count;
	uint8_t req_cdb[16];
	uint32_t req_totalcnt;
	ispds_t req_dataseg[ISP_RQDSEG_T2];
};
static_assert(sizeof(ispreqt2_t) == 64);
// The size check alone would miss two fields of equal width changing places, so the offsets are
// pinned as well.
static_assert(__builtin_offsetof(ispreqt2_t, req_target) == 9);
static_assert(__builtin_offsetof(ispreqt2_t, req_scclun) == 10);
static_assert(__builtin_offsetof(ispreqt2_t, req_cdb) == 20);
static_assert(__builtin_offsetof(ispreqt2_t, req_totalcnt) == 36);
static_assert(__builtin_offsetof(ispreqt2_t, req_dataseg) == 40);

// What is left of 64 bytes after the 20 bytes of fixed fields, so the entry has no room for data
// segments.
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

// Carries no handle, so only its place in the queue ties it to a request: it has to follow that
// request directly.
struct ispcontreq_t {
	isphdr_t req_header;
	ispds_t req_dataseg[ISP_CDSEG];
	uint32_t req_reserved;
};
static_assert(sizeof(ispcontreq_t) == 64);

// mrk_target keeps the bus number in its top bit, which is how the watchdog fills it, and
// mrk_modifier sets the scope, with SYNC_ALL covering everything.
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

// req_scsi_status is the target's answer, req_completion_status the chip's account of how the
// command ended; both have to be looked at. No more than 32 sense bytes fit, whatever
// req_sense_len says.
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

// The header leaves 60 bytes, hence 15 handles of 4 bytes. One entry can report that many commands
// and has no status field for them.
constexpr int ISP_RIO1_HANDLES = 15;
struct isp_rio1_t {
	isphdr_t req_header;
	uint32_t req_handles[ISP_RIO1_HANDLES];
};
static_assert(sizeof(isp_rio1_t) == 64);

// The 24xx's entries: a type-7 request, its marker and its status. The
// request's LUN and CDB, and the status's response and sense bytes, go as
// 32-bit words each byte-reversed.
struct isp_ds64_t {
	// The address is split in two words so that the struct aligns to 4 and stays 12 bytes; a
	// 64-bit member would typically pad it to 16. Address 0x123456000 is stored as base 0x23456000
	// and basehi 0x1.
	uint32_t ds_base;
	uint32_t ds_basehi;
	uint32_t ds_count;
};
static_assert(sizeof(isp_ds64_t) == 12);

// A continuation of five 64-bit segments.
constexpr int ISP_CDSEG64 = 5;
// Five segments of 12 bytes and the header fill the entry exactly, so unlike ispcontreq_t it has
// no spare word at the end.
struct ispcontreq64_t {
	isphdr_t req_header;
	isp_ds64_t req_dataseg[ISP_CDSEG64];
};
static_assert(sizeof(ispcontreq64_t) == 64);

// Only one segment fits in the request itself: 6 segments take two entries, 7 take three.
struct ispreqt7_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint16_t req_nphdl;
	uint16_t req_time;
	uint16_t req_seg_count;
	uint16_t req_reserved;
	uint8_t req_lun[8];
	uint8_t req_alen_datadir;
	uint8_t req_task_management;
	uint8_t req_task_attribute;
	uint8_t req_crn;
	// With each word byte-reversed, the command bytes 28 00 00 01 appear in the slot as 01 00 00
	// 28.
	uint8_t req_cdb[16];
	uint32_t req_dl;
	// The 24-bit port id is split: 0x010203 gives tidlo 0x0203 and tidhi 0x01.
	uint16_t req_tidlo;
	uint8_t req_tidhi;
	uint8_t req_vpidx;
	isp_ds64_t req_dataseg;
};
static_assert(sizeof(ispreqt7_t) == 64);
static_assert(offsetof(ispreqt7_t, req_nphdl) == 8 && offsetof(ispreqt7_t, req_time) == 10);
static_assert(offsetof(ispreqt7_t, req_seg_count) == 12 && offsetof(ispreqt7_t, req_lun) == 16);
static_assert(offsetof(ispreqt7_t, req_alen_datadir) == 24);
static_assert(offsetof(ispreqt7_t, req_task_attribute) == 26 && offsetof(ispreqt7_t, req_cdb) == 28);
static_assert(offsetof(ispreqt7_t, req_dl) == 44 && offsetof(ispreqt7_t, req_tidlo) == 48);
static_assert(offsetof(ispreqt7_t, req_tidhi) == 50 && offsetof(ispreqt7_t, req_vpidx) == 51);
static_assert(offsetof(ispreqt7_t, req_dataseg) == 52);
// Values for req_alen_datadir; they name the direction of the data as the initiator sees it.
constexpr uint8_t FCP_CMND_DATA_WRITE = 1, FCP_CMND_DATA_READ = 2;
constexpr uint8_t FCP_CMND_TASK_ATTR_SIMPLE = 0, FCP_CMND_TASK_ATTR_HEAD = 1;

// Names a port by its N-port handle where isp_marker_t uses a bus and target byte. The modifier
// sits at offset 10 in both, but is one byte wide here and two there.
struct isp_marker_24xx_t {
	isphdr_t mrk_header;
	uint32_t mrk_handle;
	uint16_t mrk_nphdl;
	uint8_t mrk_modifier;
	uint8_t mrk_reserved0;
	uint8_t mrk_reserved1;
	uint8_t mrk_vphdl;
	uint16_t mrk_reserved2;
	uint8_t mrk_lun[8];
	uint8_t mrk_reserved3[40];
};
static_assert(sizeof(isp_marker_24xx_t) == 64);
static_assert(offsetof(isp_marker_24xx_t, mrk_nphdl) == 8);
static_assert(offsetof(isp_marker_24xx_t, mrk_modifier) == 10);
static_assert(offsetof(isp_marker_24xx_t, mrk_vphdl) == 13);
static_assert(offsetof(isp_marker_24xx_t, mrk_lun) == 16);

// Offset 8 holds the completion status here but the SCSI status in ispstatusreq_t, so decoding
// with the wrong struct mixes the two up without any error.
struct isp24xx_statusreq_t {
	isphdr_t req_header;
	uint32_t req_handle;
	uint16_t req_completion_status;
	uint16_t req_oxid;
	uint32_t req_resid;
	uint16_t req_reserved0;
	uint16_t req_state_flags;
	uint16_t req_reserved1;
	uint16_t req_scsi_status;
	uint32_t req_fcp_residual;
	uint32_t req_sense_len;
	uint32_t req_response_len;
	// Response bytes come first and sense bytes follow them, sharing this space: with
	// req_response_len at 8, sense starts at index 8 and at most 20 bytes of it fit.
	uint8_t req_rsp_sense[28];
};
static_assert(sizeof(isp24xx_statusreq_t) == 64);
static_assert(offsetof(isp24xx_statusreq_t, req_completion_status) == 8);
static_assert(offsetof(isp24xx_statusreq_t, req_oxid) == 10);
static_assert(offsetof(isp24xx_statusreq_t, req_resid) == 12);
static_assert(offsetof(isp24xx_statusreq_t, req_state_flags) == 18);
static_assert(offsetof(isp24xx_statusreq_t, req_scsi_status) == 22);
static_assert(offsetof(isp24xx_statusreq_t, req_fcp_residual) == 24);
static_assert(offsetof(isp24xx_statusreq_t, req_sense_len) == 28);
static_assert(offsetof(isp24xx_statusreq_t, req_response_len) == 32);
static_assert(offsetof(isp24xx_statusreq_t, req_rsp_sense) == 36);

// The 24xx's task management and abort, run through EXECUTE IOCB A64;
// an abort comes back with its completion status over the N-port handle.
constexpr uint8_t RQSTYPE_TSK_MGMT = 0x14, RQSTYPE_ABORT_IO = 0x33;
constexpr uint32_t ISP24XX_TMF_TARGET_RESET = 0x2;

// The reserved run before tmf_tidlo keeps the port id at offset 48 and vpidx at 51, the same
// places as in ispreqt7_t and isp24xx_abrt_t.
struct isp24xx_tmf_t {
	isphdr_t tmf_header;
	uint32_t tmf_handle;
	uint16_t tmf_nphdl;
	uint16_t tmf_reserved0;
	uint16_t tmf_delay;
	uint16_t tmf_timeout;
	uint8_t tmf_lun[8];
	uint32_t tmf_flags;
	uint8_t tmf_reserved1[20];
	uint16_t tmf_tidlo;
	uint8_t tmf_tidhi;
	uint8_t tmf_vpidx;
	uint8_t tmf_reserved2[12];
};
static_assert(sizeof(isp24xx_tmf_t) == 64);
static_assert(offsetof(isp24xx_tmf_t, tmf_handle) == 4 && offsetof(isp24xx_tmf_t, tmf_nphdl) == 8);
static_assert(offsetof(isp24xx_tmf_t, tmf_delay) == 12 && offsetof(isp24xx_tmf_t, tmf_timeout) == 14);
static_assert(offsetof(isp24xx_tmf_t, tmf_lun) == 16 && offsetof(isp24xx_tmf_t, tmf_flags) == 24);
static_assert(offsetof(isp24xx_tmf_t, tmf_tidlo) == 48 && offsetof(isp24xx_tmf_t, tmf_tidhi) == 50);
static_assert(offsetof(isp24xx_tmf_t, tmf_vpidx) == 51);

// Holds two handles: abrt_handle belongs to this entry, abrt_cmd_handle names the command to be
// aborted.
struct isp24xx_abrt_t {
	isphdr_t abrt_header;
	uint32_t abrt_handle;
	uint16_t abrt_nphdl;	// the completion status on return
	uint16_t abrt_options;
	uint32_t abrt_cmd_handle;
	uint8_t abrt_reserved0[32];
	uint16_t abrt_tidlo;
	uint8_t abrt_tidhi;
	uint8_t abrt_vpidx;
	uint8_t abrt_reserved1[12];
};
static_assert(sizeof(isp24xx_abrt_t) == 64);
static_assert(offsetof(isp24xx_abrt_t, abrt_handle) == 4 && offsetof(isp24xx_abrt_t, abrt_nphdl) == 8);
static_assert(offsetof(isp24xx_abrt_t, abrt_options) == 10);
static_assert(offsetof(isp24xx_abrt_t, abrt_cmd_handle) == 12);
static_assert(offsetof(isp24xx_abrt_t, abrt_tidlo) == 48 && offsetof(isp24xx_abrt_t, abrt_tidhi) == 50);
static_assert(offsetof(isp24xx_abrt_t, abrt_vpidx) == 51);

// Put (record to slot) and get (slot to record) routines.
void	isp_put_hdr(const isphdr_t *, isphdr_t *);
void	isp_get_hdr(const isphdr_t *, isphdr_t *);
// Takes an untyped pointer because the right struct is known only after the type byte has been
// read.
uint8_t	isp_get_response_type(const void *);
// The source comes first and the destination second, as in isp_dog's call with the local marker
// and then the slot. Both have the same type, so swapped arguments can compile.
void	isp_put_request(const ispreq_t *, ispreq_t *);
void	isp_put_extended_request(const ispextreq_t *, ispextreq_t *);
void	isp_put_request_t2(const ispreqt2_t *, ispreqt2_t *);
void	isp_put_cont_req(const ispcontreq_t *, ispcontreq_t *);
void	isp_put_marker(const isp_marker_t *, isp_marker_t *);
void	isp_get_response(const ispstatusreq_t *, ispstatusreq_t *);
void	isp_get_rio1(const isp_rio1_t *, isp_rio1_t *);
void	isp_put_request_t7(const ispreqt7_t *, ispreqt7_t *);
void	isp_put_cont64_req(const ispcontreq64_t *, ispcontreq64_t *);
void	isp_put_marker_24xx(const isp_marker_24xx_t *, isp_marker_24xx_t *);
void	isp_get_24xx_response(const isp24xx_statusreq_t *, isp24xx_statusreq_t *);
void	isp_put_24xx_tmf(const isp24xx_tmf_t *, isp24xx_tmf_t *);
void	isp_put_24xx_abrt(const isp24xx_abrt_t *, isp24xx_abrt_t *);
void	isp_get_24xx_abrt(const isp24xx_abrt_t *, isp24xx_abrt_t *);

// Fibre Channel records exchanged through the scratch area: port database
// records, login/logout and pass-through entries, name-server requests
// and the directory-service payloads inside them. Names and port ids in
// FC payloads are big-endian; the rest is little-endian.

constexpr uint8_t RQSTYPE_CT_PASSTHRU = 0x29, RQSTYPE_VP_MODIFY = 0x31, RQSTYPE_LOGIN = 0x52;

// Scratch-area offsets.
constexpr int IGPOFF = 0, ZTXOFF = 64, OGPOFF = 128, XTXOFF = 256, DECODE_OFF = 2048,
	CTXOFF = 3904, CTPOFF = 3968, CTPRESPOFF = 4032;

// The node name comes before the port name here, at 12 and 20; the 24xx record has them the other
// way round.
struct isp_pdb_21xx_t {
	uint16_t pdb_options;
	uint8_t pdb_mstate;
	uint8_t pdb_sstate;
	uint8_t pdb_hardaddr_bits[4];
	uint8_t pdb_portid_bits[4];
	uint8_t pdb_nodename[8];
	uint8_t pdb_portname[8];
	uint16_t pdb_execthrottle;
	uint16_t pdb_exec_count;
	uint8_t pdb_retry_count;
	uint8_t pdb_reserved0;
	uint16_t pdb_resalloc[9];
	uint8_t pdb_bytes[2];
	uint16_t pdb_words[16];	// word 12 (offset 78) PRLI parameter 3, word 13 the loop id
};
static_assert(sizeof(isp_pdb_21xx_t) == 86);
static_assert(__builtin_offsetof(isp_pdb_21xx_t, pdb_nodename) == 12);
static_assert(__builtin_offsetof(isp_pdb_21xx_t, pdb_execthrottle) == 28);
static_assert(__builtin_offsetof(isp_pdb_21xx_t, pdb_bytes) == 52);
static_assert(__builtin_offsetof(isp_pdb_21xx_t, pdb_words) == 54);
// Indexes into pdb_words, not byte offsets: word 13 lies at 54 + 2 * 13 = 80.
constexpr int PDB21_PRLI_SVC3 = 12, PDB21_LOOPID = 13;

// Port name at 24 and node name at 32, the reverse of isp_pdb_21xx_t, and the port id is three
// bytes instead of four.
struct isp_pdb_24xx_t {
	uint16_t pdb_flags;
	uint8_t pdb_curstate;
	uint8_t pdb_laststate;
	uint8_t pdb_hardaddr_bits[4];
	uint8_t pdb_portid_bits[3];
	uint8_t pdb_reserved0;
	uint16_t pdb_reserved1;
	uint16_t pdb_handle;
	uint16_t pdb_words[3];
	uint16_t pdb_prli_svc3;
	uint8_t pdb_portname[8];
	uint8_t pdb_nodename[8];
	uint8_t pdb_reserved2[24];
};
static_assert(sizeof(isp_pdb_24xx_t) == 64);
static_assert(__builtin_offsetof(isp_pdb_24xx_t, pdb_handle) == 14);
static_assert(__builtin_offsetof(isp_pdb_24xx_t, pdb_prli_svc3) == 22);
static_assert(__builtin_offsetof(isp_pdb_24xx_t, pdb_portname) == 24);
// Rising stages of a login: port login done, process login done, then valid.
constexpr uint8_t PDB2400_STATE_PLOGI_DONE = 4, PDB2400_STATE_PRLI_DONE = 5,
	PDB2400_STATE_VALID = 6;

// The same layout serves both ways: the driver fills in the handle, flags and port, and
// plogx_status is read from the returned entry, which is why it has a put and a get routine.
struct isp_plogx_t {
	isphdr_t plogx_header;
	uint32_t plogx_handle;
	uint16_t plogx_status;
	uint16_t plogx_nphdl;
	uint16_t plogx_flags;
	uint16_t plogx_vphdl;
	uint16_t plogx_portlo;
	uint16_t plogx_rspsz_porthi;
	uint32_t plogx_ioparm[11];
};
static_assert(sizeof(isp_plogx_t) == 64);
static_assert(__builtin_offsetof(isp_plogx_t, plogx_ioparm) == 20);
// The command is a number in the low four bits and the options are bits above it. An implicit
// logout that frees the handle is 0x08 + 0x10 + 0x80 = 0x98. Port login is 0, so it can only be
// recognised by masking and comparing.
constexpr uint16_t PLOGX_FLG_CMD_PLOGI = 0, PLOGX_FLG_CMD_LOGO = 8, PLOGX_FLG_CMD_MASK = 0xf,
	PLOGX_FLG_IMPLICIT = 0x10, PLOGX_FLG_SKIP_PRLI = 0x20, PLOGX_FLG_FREE_NPHDL = 0x80;
constexpr uint16_t PLOGX_IOCBERR_NONE = 0, PLOGX_IOCBERR_ERROR = 0x31;


// The two segments leave room for one buffer for the command and one for the response; the count
// fields give segments and the bcnt fields give bytes.
struct isp_ct_pt_t {
	isphdr_t ctp_header;
	uint32_t ctp_handle;
	uint16_t ctp_status;
	uint16_t ctp_nphdl;
	uint16_t ctp_cmd_cnt;
	uint8_t ctp_vpidx;
	uint8_t ctp_reserved0;
	uint16_t ctp_time;
	uint16_t ctp_reserved1;
	uint16_t ctp_rsp_cnt;
	uint16_t ctp_reserved2[5];
	uint32_t ctp_rsp_bcnt;
	uint32_t ctp_cmd_bcnt;
	isp_ds64_t ctp_dataseg[2];
};
static_assert(sizeof(isp_ct_pt_t) == 64);
static_assert(__builtin_offsetof(isp_ct_pt_t, ctp_rsp_bcnt) == 32);
static_assert(__builtin_offsetof(isp_ct_pt_t, ctp_dataseg) == 40);
constexpr uint16_t RQCS_DATA_UNDERRUN = 0x15;

// ct_cmd_resp carries the request code going out and CT_ACCEPT or CT_REJECT coming back; the
// reason and explanation bytes matter on a reject.
struct ct_hdr_t {
	uint8_t ct_revision;
	uint8_t ct_in_id[3];
	uint8_t ct_fcs_type;
	uint8_t ct_fcs_subtype;
	uint8_t ct_options;
	uint8_t ct_reserved0;
	uint16_t ct_cmd_resp;
	uint16_t ct_bcnt_resid;
	uint8_t ct_reserved1;
	uint8_t ct_reason;
	uint8_t ct_explanation;
	uint8_t ct_vunique;
};
static_assert(sizeof(ct_hdr_t) == 16);
constexpr uint8_t CT_REVISION = 1, CT_FC_TYPE_FC = 0xfc, CT_FC_SUBTYPE_NS = 0x02;
constexpr uint16_t SNS_GID_FT = 0x0171, SNS_RFT_ID = 0x0217, CT_ACCEPT = 0x8002,
	CT_REJECT = 0x8001;
constexpr uint32_t FC4_SCSI = 8;
constexpr int GIDLEN = 497;

// Directory-service payloads as the 24xx pass-through carries them.
struct ct_gid_ft_req_t {
	ct_hdr_t gidft_hdr;
	uint32_t gidft_type;	// scope bytes, then the FC-4 type in the fourth
};
static_assert(sizeof(ct_gid_ft_req_t) == 20);

// One port of the name server's answer, with the port id most significant byte first: bytes 01 02
// 03 are port id 0x010203.
struct sns_gid_ft_ent_t {
	uint8_t gft_ctl;
	uint8_t gft_portid[3];
};
static_assert(sizeof(sns_gid_ft_ent_t) == 4);
// Set in gft_ctl of the final entry, so a reader of the list stops there or at the end of its
// buffer, whichever comes first.
constexpr uint8_t GFT_LAST = 0x80;

// The array is declared with one element but the list runs on past it, so sizeof does not give the
// size of an answer.
struct sns_gid_ft_rsp_t {
	ct_hdr_t snscb_cthdr;
	sns_gid_ft_ent_t snscb_ports[1];
};

struct rft_id_t {
	ct_hdr_t rftid_hdr;
	uint8_t rftid_reserved;
	uint8_t rftid_portid[3];
	// A map of 256 bits, one for each FC-4 type. FC4_SCSI is 8, so it falls in word 8 / 32 = 0 as
	// bit 8, the value 0x100.
	uint32_t rftid_fc4types[8];
};
static_assert(sizeof(rft_id_t) == 52);

// Name-server request for SEND SNS (chips before the 24xx).
struct sns_screq_t {
	// snscb_data is open-ended, so a request takes 16 + 2 * snscb_sblen bytes, not sizeof the
	// struct.
	uint16_t snscb_rblen;
	uint16_t snscb_reserved0;
	uint16_t snscb_addr[4];
	uint16_t snscb_sblen;
	uint16_t snscb_reserved1;
	uint16_t snscb_data[1];	// the subcommand: snscb_sblen words
};

// The first 16 bytes match sns_screq_t; the subcommand starts at snscb_cmd and its 12 bytes make 6
// words for snscb_sblen.
struct sns_gid_ft_req_t {
	uint16_t snscb_rblen;
	uint16_t snscb_reserved0;
	uint16_t snscb_addr[4];
	uint16_t snscb_sblen;
	uint16_t snscb_reserved1;
	uint16_t snscb_cmd;
	uint16_t snscb_mword_div_2;
	uint32_t snscb_reserved3;
	uint32_t snscb_fc4_type;
};
static_assert(sizeof(sns_gid_ft_req_t) == 28);
static_assert(__builtin_offsetof(sns_gid_ft_req_t, snscb_cmd) == 16);

// Virtual-port modify entry (24xx): two port entries of options, loop
// id and names.
struct vp_port_info_t {
	uint8_t vp_port_options;
	uint8_t vp_port_loopid;
	uint16_t vp_port_reserved;
	uint8_t vp_port_portname[8];
	uint8_t vp_port_nodename[8];
};
static_assert(sizeof(vp_port_info_t) == 20);
// Target mode is switched off by a bit while initiator mode is switched on by one, so an enabled
// initiator-only port is 0x08 + 0x10 + 0x20 = 0x38.
constexpr uint8_t ICB2400_VPOPT_ENABLED = 0x08, ICB2400_VPOPT_INI_ENABLE = 0x10,
	ICB2400_VPOPT_TGT_DISABLE = 0x20;

// The 16 bytes ahead of the ports keep vp_mod_ports at its checked offset, and two 20-byte ports
// plus 8 reserved bytes complete the 64. The status comes back in the same layout.
struct vp_modify_t {
	isphdr_t vp_mod_hdr;
	uint32_t vp_mod_hdl;
	uint16_t vp_mod_reserved0;
	uint16_t vp_mod_status;
	uint8_t vp_mod_cmd;
	uint8_t vp_mod_cnt;
	uint8_t vp_mod_idx0;
	uint8_t vp_mod_idx1;
	vp_port_info_t vp_mod_ports[2];
	uint8_t vp_mod_reserved2[8];
};
static_assert(sizeof(vp_modify_t) == 64);
static_assert(__builtin_offsetof(vp_modify_t, vp_mod_ports) == 16);
static_assert(__builtin_offsetof(vp_modify_t, vp_mod_reserved2) == 56);

// Initialisation control block of the chips before the 24xx, handed to
// INIT FIRMWARE in the scratch area.
struct isp_icb_t {
	// Queue addresses are 64 bits wide but stored as four 16-bit words each, so no member needs
	// more than 2-byte alignment and the struct has no hidden padding.
	uint8_t icb_version;
	uint8_t icb_reserved0;
	uint16_t icb_fwoptions;
	uint16_t icb_maxfrmlen;
	uint16_t icb_maxalloc;
	uint16_t icb_execthrottle;
	uint8_t icb_retry_count;
	uint8_t icb_retry_delay;
	uint8_t icb_portname[8];
	uint16_t icb_hardaddr;
	uint8_t icb_iqdevtype;
	uint8_t icb_logintime;
	uint8_t icb_nodename[8];
	uint16_t icb_rqstout;
	uint16_t icb_rspnsin;
	uint16_t icb_rqstqlen;
	uint16_t icb_rsltqlen;
	uint16_t icb_rqstaddr[4];
	uint16_t icb_respaddr[4];
	uint16_t icb_lunenables;
	uint8_t icb_ccnt;
	uint8_t icb_icnt;
	uint16_t icb_lunetimeout;
	uint16_t icb_reserved1;
	uint16_t icb_xfwoptions;
	uint8_t icb_racctimer;
	uint8_t icb_idelaytimer;
	uint16_t icb_zfwoptions;
	uint16_t icb_reserved2[13];
};
static_assert(sizeof(isp_icb_t) == 96);
static_assert(__builtin_offsetof(isp_icb_t, icb_portname) == 12);
static_assert(__builtin_offsetof(isp_icb_t, icb_hardaddr) == 20);
static_assert(__builtin_offsetof(isp_icb_t, icb_nodename) == 24);
static_assert(__builtin_offsetof(isp_icb_t, icb_rqstaddr) == 40);
static_assert(__builtin_offsetof(isp_icb_t, icb_lunenables) == 56);
static_assert(__builtin_offsetof(isp_icb_t, icb_xfwoptions) == 64);
static_assert(__builtin_offsetof(isp_icb_t, icb_zfwoptions) == 68);
// Bits for icb_fwoptions. Initiator mode is on unless ICBOPT_INI_DISABLE is set, while target mode
// is off unless ICBOPT_TGT_ENABLE is.
constexpr uint16_t ICBOPT_HARD_ADDRESS = 0x0001, ICBOPT_FAIRNESS = 0x0002,
	ICBOPT_FULL_DUPLEX = 0x0004, ICBOPT_TGT_ENABLE = 0x0010, ICBOPT_INI_DISABLE = 0x0020,
	ICBOPT_PDBCHANGE_AE = 0x0100, ICBOPT_FULL_LOGIN = 0x2000, ICBOPT_BOTH_WWNS = 0x4000,
	ICBOPT_EXTENDED = 0x8000;
// The topology choices are values of one field, not independent bits: PTP_ONLY combined with
// LOOP_2_PTP gives 0x30, which is PTP_2_LOOP. The rates work the same way, and the one-gigabit
// rate is 0, so it has to be compared under a mask.
constexpr uint16_t ICBXOPT_PTP_ONLY = 0x10, ICBXOPT_LOOP_2_PTP = 0x20, ICBXOPT_PTP_2_LOOP = 0x30,
	ICBXOPT_ZIO = 0x05, ICBZOPT_RATE_ONEGB = 0x0000, ICBZOPT_RATE_TWOGB = 0x4000,
	ICBZOPT_RATE_AUTO = 0x8000, ICBZOPT_50_OHM = 0x2000;

// Initialisation control block of the 24xx: 32-bit option words, the
// priority and ATIO queues, and the names at other offsets.
struct isp_icb_2400_t {
	// Beyond the wider fields, the queue pairs are swapped against isp_icb_t: the response index
	// and length come before the request ones here, though the queue addresses keep the request
	// first.
	uint16_t icb_version;
	uint16_t icb_reserved0;
	uint16_t icb_maxfrmlen;
	uint16_t icb_execthrottle;
	uint16_t icb_xchgcnt;
	uint16_t icb_hardaddr;
	uint8_t icb_portname[8];
	uint8_t icb_nodename[8];
	uint16_t icb_rspnsin;
	uint16_t icb_rqstout;
	uint16_t icb_retry_count;
	uint16_t icb_priout;
	uint16_t icb_rsltqlen;
	uint16_t icb_rqstqlen;
	uint16_t icb_ldn_nols;
	uint16_t icb_prqstqlen;
	uint16_t icb_rqstaddr[4];
	uint16_t icb_respaddr[4];
	uint16_t icb_priaddr[4];
	uint16_t icb_reserved1[4];
	uint16_t icb_atio_in;
	uint16_t icb_atioqlen;
	uint16_t icb_atioqaddr[4];
	uint16_t icb_idelaytimer;
	uint16_t icb_logintime;
	// The three words start at 92, a multiple of 4, so they follow the 16-bit fields without
	// padding; 12 bytes of options and 24 reserved ones bring the block to 128.
	uint32_t icb_fwoptions1;
	uint32_t icb_fwoptions2;
	uint32_t icb_fwoptions3;
	uint16_t icb_reserved2[12];
};
static_assert(sizeof(isp_icb_2400_t) == 128);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_hardaddr) == 10);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_portname) == 12);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_nodename) == 20);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_rspnsin) == 28);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_rsltqlen) == 36);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_prqstqlen) == 42);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_rqstaddr) == 44);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_respaddr) == 52);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_priaddr) == 60);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_atio_in) == 76);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_atioqaddr) == 80);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_idelaytimer) == 88);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_logintime) == 90);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_fwoptions1) == 92);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_fwoptions2) == 96);
static_assert(__builtin_offsetof(isp_icb_2400_t, icb_fwoptions3) == 100);

// The port database record in the driver's decoded form.
struct isp_pdb_t {
	// Never handed to the chip, so it has no size check. It gives callers one shape for either
	// chip's record, with names as 64-bit numbers and the port id in one word.
	uint16_t handle;
	uint16_t flags;	// the 24xx's port flags
	uint8_t prli_word3;
	uint32_t portid;
	uint64_t portname;
	uint64_t nodename;
};

// These undo the chip's byte order only and keep the chip's own layout; filling isp_pdb_t from the
// result is a separate step.
void	isp_get_pdb_21xx(const isp_pdb_21xx_t *, isp_pdb_21xx_t *);
void	isp_get_pdb_24xx(const isp_pdb_24xx_t *, isp_pdb_24xx_t *);
void	isp_put_plogx(const isp_plogx_t *, isp_plogx_t *);
void	isp_get_plogx(const isp_plogx_t *, isp_plogx_t *);
void	isp_put_ct_pt(const isp_ct_pt_t *, isp_ct_pt_t *);
void	isp_get_ct_pt(const isp_ct_pt_t *, isp_ct_pt_t *);
void	isp_put_ct_hdr(const ct_hdr_t *, ct_hdr_t *);
void	isp_get_ct_hdr(const ct_hdr_t *, ct_hdr_t *);
void	isp_put_gid_ft_request(const sns_gid_ft_req_t *, sns_gid_ft_req_t *);
void	isp_put_sns_request(const sns_screq_t *, sns_screq_t *);
// The last argument is needed because the answer's struct declares only one port entry, so the
// length of the list cannot be told from the type.
void	isp_get_gid_ft_response(const sns_gid_ft_rsp_t *, sns_gid_ft_rsp_t *, int);
void	isp_put_rft_id(const rft_id_t *, rft_id_t *);
void	isp_put_vp_port_info(const vp_port_info_t *, vp_port_info_t *);
void	isp_put_vp_modify(const vp_modify_t *, vp_modify_t *);
void	isp_get_vp_modify(const vp_modify_t *, vp_modify_t *);
// The control blocks only go to the chip, so they have no get routines.
void	isp_put_icb(const isp_icb_t *, isp_icb_t *);
void	isp_put_icb_2400(const isp_icb_2400_t *, isp_icb_2400_t *);
