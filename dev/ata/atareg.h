// ATA register values and command opcodes.
#ifndef _DEV_ATA_ATAREG_H_
#define _DEV_ATA_ATAREG_H_

#include "sys/types.h"

// Status register.
constexpr uint8_t WDCS_BSY = 0x80;
// Raw commands in wd.cc put this bit in both ready_mask and data_mask.
constexpr uint8_t WDCS_DRDY = 0x40;
constexpr uint8_t WDCS_DWF = 0x20;
constexpr uint8_t WDCS_DSC = 0x10;
constexpr uint8_t WDCS_DRQ = 0x08;
constexpr uint8_t WDCS_CORR = 0x04;
constexpr uint8_t WDCS_ERR = 0x01;

// Error register.
constexpr uint8_t WDCE_BBK = 0x80;
constexpr uint8_t WDCE_UNC = 0x40;
// wd_classify masks the error register with 0xd7, which drops just this bit and WDCE_MCR (0x20 |
// 0x08 = 0x28). An error with nothing else set therefore ends the request as done.
constexpr uint8_t WDCE_MC = 0x20;
constexpr uint8_t WDCE_IDNF = 0x10;
constexpr uint8_t WDCE_MCR = 0x08;
// wd_simple_command tests for this value by equality: 0x04 alone becomes ENODEV without a message,
// while 0x44 is printed and becomes EIO.
constexpr uint8_t WDCE_ABRT = 0x04;
constexpr uint8_t WDCE_TK0NF = 0x02;
// The bit number is the index into the message tables of wdperror: 0x01 is entry 0, and WDCE_BBK,
// 0x80, is entry 7.
constexpr uint8_t WDCE_AMNF = 0x01;

// Device/head and device control.
constexpr uint8_t WDSD_IBM = 0xa0;
constexpr uint8_t WDSD_LBA = 0x40;
constexpr uint8_t WDCTL_4BIT = 0x08;
constexpr uint8_t WDCTL_RST = 0x04;
constexpr uint8_t WDCTL_IDS = 0x02;
constexpr uint8_t WDCTL_HOB = 0x80;

// Commands.
constexpr uint8_t WDCC_RECAL = 0x10;
constexpr uint8_t WDCC_READ = 0x20;
constexpr uint8_t WDCC_READ_EXT = 0x24;
constexpr uint8_t WDCC_READDMA_EXT = 0x25;
constexpr uint8_t WDCC_READMULTI_EXT = 0x29;
constexpr uint8_t WDCC_WRITE = 0x30;
constexpr uint8_t WDCC_WRITE_EXT = 0x34;
constexpr uint8_t WDCC_WRITEDMA_EXT = 0x35;
constexpr uint8_t WDCC_WRITEMULTI_EXT = 0x39;
constexpr uint8_t WDCC_IDP = 0x91;
constexpr uint8_t WDCC_SMART = 0xb0;
constexpr uint8_t WDCC_READMULTI = 0xc4;
constexpr uint8_t WDCC_WRITEMULTI = 0xc5;
constexpr uint8_t WDCC_SETMULTI = 0xc6;
constexpr uint8_t WDCC_READDMA = 0xc8;
constexpr uint8_t WDCC_WRITEDMA = 0xca;
constexpr uint8_t WDCC_STANDBY_IMMED = 0xe0;
constexpr uint8_t WDCC_IDLE_IMMED = 0xe1;
constexpr uint8_t WDCC_STANDBY = 0xe2;
constexpr uint8_t WDCC_IDLE = 0xe3;
constexpr uint8_t WDCC_CHECK_PWR = 0xe5;
constexpr uint8_t WDCC_FLUSHCACHE = 0xe7;
constexpr uint8_t WDCC_IDENTIFY = 0xec;
constexpr uint8_t WDCC_FLUSHCACHE_EXT = 0xea;
constexpr uint8_t WDCC_SETFEATURES = 0xef;
constexpr uint8_t ATAPI_IDENTIFY_DEVICE = 0xa1;

// SET FEATURES subcommands.
constexpr uint8_t WDSF_WRITE_CACHE_EN = 0x02;
constexpr uint8_t WDSF_SET_MODE = 0x03;
// This is the enabling value with the top bit added, 0x02 | 0x80; wd_setcache sends one or the
// other.
constexpr uint8_t WDSF_WRITE_CACHE_DS = 0x82;

// SMART.
constexpr uint8_t WDSM_RD_DATA = 0xd0;

// The block number from which 48-bit commands are needed.
constexpr uint64_t LBA48_THRESHOLD = 0x0FFFFFFF;

#endif
