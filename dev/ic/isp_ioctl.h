// The ISP adapter's control requests on its SCSI bus device: what a
// program passes and gets back.
#pragma once

#include "sys/types.h"

inline constexpr unsigned long ISP_IOC_SET_LOG_MASK = 0xC0041101, ISP_IOC_RESET = 0x20001102,
	ISP_IOC_RESCAN = 0x20001103, ISP_IOC_SET_ROLE = 0xC0041104, ISP_IOC_GET_ROLE = 0x40041105,
	ISP_IOC_GET_STATS = 0x40881106, ISP_IOC_CLEAR_STATS = 0x20001107,
	ISP_IOC_SEND_LIP = 0x20001108, ISP_IOC_DEVICE_INFO = 0xC0181109,
	ISP_IOC_ADAPTER_INFO = 0xC02C110D, ISP_IOC_NAME_LIST = 0x2000110E,
	ISP_IOC_TASK_MGMT = 0xC00C1162;

struct isp_stats {
	uint8_t isp_stat_version;
	uint8_t isp_type;
	uint8_t isp_revision;
	uint8_t isp_unused[5];
	// Interrupts, bogus ones, mailbox completions, other events, response
	// queue and fast-post completions, the two high-water marks.
	uint64_t isp_stats[16];
};
static_assert(sizeof(struct isp_stats) == 136);
static_assert(offsetof(struct isp_stats, isp_stats) == 8);
constexpr int ISP_INTCNT = 0, ISP_INTBOGUS = 1, ISP_INTMBOXC = 2, ISP_INGOASYNC = 3,
	ISP_RSLTCCMPLT = 4, ISP_FPHCCMCPLT = 5, ISP_RSCCHIWAT = 6, ISP_FPCCHIWAT = 7;

struct isp_fc_device {
	uint32_t loopid;	// in: the port-database index
	uint32_t chan : 6, role : 2, portid : 24;
	uint64_t node_wwn;
	uint64_t port_wwn;
};
static_assert(sizeof(struct isp_fc_device) == 24);
static_assert(offsetof(struct isp_fc_device, node_wwn) == 8);
static_assert(offsetof(struct isp_fc_device, port_wwn) == 16);

struct isp_hba_device {
	uint8_t unused0;
	uint8_t fc_speed : 4, unused1 : 1, fc_topology : 3;	// topology + 1, 0 off a loop
	uint8_t fc_channel;
	uint8_t unused2;
	uint16_t fc_loopid;
	uint8_t fc_fw_major, fc_fw_minor, fc_fw_micro;
	uint8_t fc_nchannels;
	uint16_t fc_nchannels16;
	uint32_t nvram_node_wwn[2], nvram_port_wwn[2], active_node_wwn[2], active_port_wwn[2];
};
static_assert(sizeof(struct isp_hba_device) == 44);
static_assert(offsetof(struct isp_hba_device, fc_loopid) == 4);
static_assert(offsetof(struct isp_hba_device, fc_nchannels16) == 10);
static_assert(offsetof(struct isp_hba_device, nvram_node_wwn) == 12);
static_assert(offsetof(struct isp_hba_device, active_port_wwn) == 36);

// A name list in the program's memory: the pairs follow the head's
// count and channel, as many as the count asks for.
struct isp_fc_name_pair {
	uint32_t node_wwn[2], port_wwn[2];	// 64-bit names, low word first
};
struct isp_fc_name_list {
	uint16_t count;	// in: pairs wanted; out: pairs stored
	uint16_t chan;
	struct isp_fc_name_pair pairs[1];
};
static_assert(sizeof(struct isp_fc_name_list) == 20);
static_assert(offsetof(struct isp_fc_name_list, pairs) == 4);

enum isp_mgmt_action : uint32_t {
	IPT_CLEAR_ACA = 0, IPT_TARGET_RESET = 1, IPT_LUN_RESET = 2, IPT_CLEAR_TASK_SET = 3,
	IPT_ABORT_TASK_SET = 4,
};

struct isp_plcmd_mgmt {
	uint16_t loopid;
	uint16_t unused;
	uint16_t lun;
	uint16_t chan;
	uint32_t action;
};
static_assert(sizeof(struct isp_plcmd_mgmt) == 12);
static_assert(offsetof(struct isp_plcmd_mgmt, lun) == 4);
static_assert(offsetof(struct isp_plcmd_mgmt, chan) == 6);
static_assert(offsetof(struct isp_plcmd_mgmt, action) == 8);
